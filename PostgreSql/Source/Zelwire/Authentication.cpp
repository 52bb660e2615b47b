// Authentication: the request dispatch, the password messages and SCRAM.
#include <charconv>
#include <cstring>

#include "Vqdigest/Vqdigest.h"
#include "Vqradix/Vqradix.h"
#include "Zelmessages/Zelmessages.h"
#include "Zelpwhash/Zelpwhash.h"
#include "Zelwire/Zelwire.h"
#include "rtl/Random.h"

namespace zel {

namespace {

TBytes ToBytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

// The high half of each byte comes first and small values keep their zero: 0x0f gives 0f, and the
// text is twice as long as the input.
String HexLower(const TBytes& bytes) {
  static const char* digits = "0123456789abcdef";
  String s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

String Base64Text(const TBytes& data) {
  TBytes e = TBase64::Encode(data);
  return String(e.begin(), e.end());
}

[[noreturn]] void ScramFailed() { throw Exception(LoadResString(SAuthenticationFailed)); }

}  // namespace

// ---- BytesBuilder ----

BytesBuilder::BytesBuilder(int32_t capacity) : FBuffer(static_cast<size_t>(capacity)) {}

// FBuffer.size() is the room and FActualLength the part in use. When the free room is too small,
// the buffer grows by the new data plus the length in use: with 1000 of 1024 bytes used, appending
// 100 resizes to 1024 + 100 + 1000 = 2124.
void BytesBuilder::Append(const TBytes& data) {
  auto count = static_cast<int32_t>(data.size());
  if (static_cast<int32_t>(FBuffer.size()) - FActualLength < count)
    FBuffer.resize(FBuffer.size() + static_cast<size_t>(count) + static_cast<size_t>(FActualLength));
  std::copy(data.begin(), data.end(), FBuffer.begin() + FActualLength);
  FActualLength += count;
}

void BytesBuilder::Append(uint8_t value) { Append(TBytes{value}); }

void BytesBuilder::Append(std::string_view text) { Append(zel::ToBytes(text)); }

// Copies only the part in use; the rest of the buffer is spare room.
TBytes BytesBuilder::ToBytes() const { return TBytes(FBuffer.begin(), FBuffer.begin() + FActualLength); }

// ---- dispatch ----

void TZelwire::Authenticate(const String& userName, const String& password) {
  SetProtocolState(TPgProtocolState::psAuthenticating);
  // Each pass handles one server message. A method answers its request and breaks back here for
  // the next one; code 0 is the one normal way out.
  for (;;) {
    char type = ReadMsgType();
    if (type == 'E') RaiseError(ReadError(true, false));
    if (type != 'R') RaiseError(LoadResString(sUnexpectedServerResponse));
    GetSize();
    int32_t code = FNet->ReadInt32();
    switch (code) {
      case 0: SetProtocolState(TPgProtocolState::psAuthenticated); return;
      case 3: AuthenticateClearText(password); break;
      case 4: AuthenticateCrypt(password); break;
      case 5: AuthenticateMD5(userName, password); break;
      case 10: {
        std::vector<String> names;
        // An empty name ends the list. The whole list is read before a mechanism is chosen,
        // because the server's order does not decide the choice.
        for (;;) {
          int32_t n = -1;
          TBytes name = FNet->ReadStringAsBytes(n);
          if (name.empty()) break;
          names.emplace_back(name.begin(), name.end());
        }
        bool plusOffered = false, plainOffered = false;
        for (const String& n : names) {
          plusOffered |= n == AuthMechanismName[1];
          plainOffered |= n == AuthMechanismName[0];
        }
        TVqVioHandler* secure = GetSecureVio();
        // Channel binding whenever the server offers it over TLS; offered
        // over a plain connection it is refused, as libpq refuses it (a
        // proxy may have stripped TLS).
        if (plusOffered && secure == nullptr)
          RaiseError("The server offered SCRAM-SHA-256-PLUS authentication over a non-SSL connection");
        // A TLS handler without end point data cannot bind the channel, so the plain mechanism is
        // used then, if the server offered it too.
        if (plusOffered && !secure->GetServerEndPoint().empty())
          AuthenticateScram(userName, password, TScramAuthType::stSha256Plus);
        else if (plainOffered)
          AuthenticateScram(userName, password, TScramAuthType::stSha256);
        else
          RaiseError(LoadResString(sUnknownAuthMethod));
        break;
      }
      default: RaiseError(LoadResString(sUnknownAuthMethod));
    }
  }
}

// The password comes before the user name, and the second hash runs over the 32 lower-case hex
// characters of the first, not its 16 bytes, followed by the raw salt. The result has 35
// characters: md5 and 32 hex digits.
TBytes TZelwire::CalMD5PasswordHash(const String& userName, const String& password, const TBytes& salt) {
  TMD5 md5;
  TBytes inner = md5.ComputeHash(ToBytes(password + userName));
  TBytes outerInput = ToBytes(HexLower(inner));
  outerInput.insert(outerInput.end(), salt.begin(), salt.end());
  return ToBytes("md5" + HexLower(md5.ComputeHash(outerInput)));
}

void TZelwire30::AuthenticateClearText(const String& password) {
  PutMsgStart('p');
  FNet->WriteStringAsBytes(ToBytes(password));
  PutMsgEnd();
  Flush();
}

void TZelwire30::AuthenticateCrypt(const String& password) {
  // The two salt bytes belong to the request, so they are taken off the stream before the reply is
  // written.
  TBytes salt(2);
  FNet->ReadBytes(salt.data(), 0, 2);
  PutMsgStart('p');
  FNet->WriteStringAsBytes(TUnixCrypt::Crypt(salt, ToBytes(password)));
  PutMsgEnd();
  Flush();
}

void TZelwire30::AuthenticateMD5(const String& userName, const String& password) {
  TBytes salt(4);
  FNet->ReadBytes(salt.data(), 0, 4);
  PutMsgStart('p');
  FNet->WriteStringAsBytes(CalMD5PasswordHash(userName, password, salt));
  PutMsgEnd();
  Flush();
}

// ---- SCRAM ----

TBytes TZelwire30::CalcSHA256Hash(const TBytes& data) {
  THash_SHA2_256 hash;
  return hash.ComputeHash(data);
}

// A key longer than the 64-byte hash block is replaced by its hash, a shorter one is filled up
// with zeros.
TBytes TZelwire30::CalcHMAC(const TBytes& key, const TBytes& data) {
  TBytes k = key.size() > 64 ? CalcSHA256Hash(key) : key;
  k.resize(64, 0);
  TBytes inner(64), outer(64);
  for (size_t i = 0; i < 64; ++i) {
    inner[i] = static_cast<uint8_t>(k[i] ^ 0x36);
    outer[i] = static_cast<uint8_t>(k[i] ^ 0x5c);
  }
  inner.insert(inner.end(), data.begin(), data.end());
  TBytes innerHash = CalcSHA256Hash(inner);
  outer.insert(outer.end(), innerHash.begin(), innerHash.end());
  return CalcSHA256Hash(outer);
}

// Each block yields 32 bytes; blocks are added until keyLength is reached and the surplus is cut
// off. The SCRAM call asks for 32, so one block does. The count includes the first HMAC: 4096
// means that one and 4095 passes of the inner loop.
TBytes TZelwire30::CalcPBKDF2(const TBytes& password, const TBytes& salt, int32_t iterations,
                              int32_t keyLength, TVqVio::TDeadline deadline) {
  // HMAC-SHA-256 with the two pad states computed once: each iteration then
  // hashes only its own 32 bytes.
  TBytes k = password.size() > 64 ? CalcSHA256Hash(password) : password;
  k.resize(64, 0);
  uint8_t ipad[64], opad[64];
  for (size_t i = 0; i < 64; ++i) {
    ipad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
    opad[i] = static_cast<uint8_t>(k[i] ^ 0x5c);
  }
  THash_SHA2_256 innerBase, outerBase, work;
  innerBase.TransformBlock(ipad, 64);
  outerBase.TransformBlock(opad, 64);
  auto hmac = [&](const uint8_t* data, int count) {
    // Assign restores the state after the pad block, so the two bases stay unchanged and serve
    // every call.
    work.Assign(innerBase);
    TBytes innerHash = work.TransformFinalBlock(data, count);
    work.Assign(outerBase);
    return work.TransformFinalBlock(innerHash.data(), static_cast<int>(innerHash.size()));
  };
  TBytes result;
  for (uint32_t block = 1; static_cast<int32_t>(result.size()) < keyLength; ++block) {
    TBytes first = salt;
    // The block number follows the salt as four bytes, highest first: block 1 adds 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<uint8_t>(block >> shift));
    TBytes u = hmac(first.data(), static_cast<int>(first.size()));
    TBytes t = u;
    for (int32_t i = 1; i < iterations; ++i) {
      // The clock is read only at every 1024th pass, to keep its cost out of the others. 4096
      // iterations check it at 1024, 2048 and 3072; a count of 1024 or less never does.
      if (deadline && (i & 1023) == 0 && std::chrono::steady_clock::now() >= *deadline)
        throw EPgError(TPgSeverity::sevFatal, PgTimeoutCode, LoadResString(STimeoutExpired));
      u = hmac(u.data(), static_cast<int>(u.size()));
      for (size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
    }
    result.insert(result.end(), t.begin(), t.end());
  }
  result.resize(static_cast<size_t>(keyLength));
  return result;
}

TBytes TZelwire30::AwaitScramReply() {
  ProcessMessageQueue('R', false, false);
  int32_t size = GetSize();
  FNet->ReadInt32();  // 11 or 12; not examined
  // The size counts its own four bytes and the four of the code, so a size of 92 leaves 84 bytes
  // of SCRAM text. Below 8 the length would be negative.
  int32_t length = size - 8;
  if (length < 0) RaiseError(LoadResString(SMessageBoundExceeded));
  return FNet->ReadStringAsBytes(length);
}

// Runs the whole exchange: first message, server challenge, proof, and the check of the server's
// signature. It returns only when that check has passed, and Authenticate then reads the server's
// next message.
void TZelwire30::AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) {
  (void)userName;  // the server takes the start-up user
  auto t = static_cast<size_t>(authType);
  // The client nonce: 18 bytes of the system's secure random source.
  String clientNonce = FNonceSource ? FNonceSource() : Base64Text(SecureRandomBytes(18));
  // The header goes out in front of the first message and again, base64-coded, in the c= field. It
  // is kept apart from clientFirstBare because the signed text starts without it.
  String gs2Header = String(ChannelBindingFlag[t]) + ",,";
  String clientFirstBare = "n=,r=" + clientNonce;

  String mechanism = AuthMechanismName[t];
  FNet->WriteAnsiChar('p');
  // The length covers itself, the mechanism with its closing zero, the response's length field and
  // the response. A 13-character mechanism, a 3-character header and a bare message of 29 give 4 +
  // 13 + 1 + 4 + 3 + 29 = 54.
  FNet->WriteInt32(
      static_cast<int32_t>(4 + mechanism.size() + 1 + 4 + gs2Header.size() + clientFirstBare.size()));
  FNet->WriteStringAsBytes(ToBytes(mechanism));
  FNet->WriteInt32(static_cast<int32_t>(gs2Header.size() + clientFirstBare.size()));
  FNet->WriteBytes(ToBytes(gs2Header + clientFirstBare));
  Flush();

  TBytes serverFirstBytes = AwaitScramReply();
  String serverFirst(serverFirstBytes.begin(), serverFirstBytes.end());

  String serverNonce, saltText;
  int64_t iterations = 0;
  bool haveIterations = false;
  size_t pos = 0;
  // Walks the comma-separated fields, each a letter, an equals sign and a value. For
  // r=abc,s=QUJD,i=4096 the fields start at 0, 6 and 13. The count ends the walk, so it has to
  // come last.
  while (pos < serverFirst.size()) {
    char letter = serverFirst[pos];
    size_t valueStart = pos + 2;
    if (letter == 'i') {
      String rest = valueStart <= serverFirst.size() ? serverFirst.substr(valueStart) : String();
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), iterations);
      // The digits must reach the end of the message, so an extension after the count fails here.
      // A minus sign is accepted by from_chars and caught by the range check below.
      if (rest.empty() || r.ec != std::errc() || r.ptr != rest.data() + rest.size()) ScramFailed();
      haveIterations = true;
      break;
    }
    if (letter != 'r' && letter != 's') throw Exception(LoadResString(sUnexpectedServerResponse));
    size_t comma = serverFirst.find(',', valueStart);
    String value =
        valueStart <= serverFirst.size()
            ? serverFirst.substr(valueStart, comma == String::npos ? String::npos : comma - valueStart)
            : String();
    (letter == 'r' ? serverNonce : saltText) = value;
    if (comma == String::npos) break;
    pos = comma + 1;
  }
  // The server's nonce must begin with the one sent, which ties this challenge to this exchange.
  if (serverNonce.size() < clientNonce.size() ||
      serverNonce.compare(0, clientNonce.size(), clientNonce) != 0 || saltText.empty() || !haveIterations ||
      iterations == 0)
    ScramFailed();
  // A negative count, or one so large that computing it would hold the
  // client for minutes, is not something a server may ask.
  if (iterations < 0 || iterations > MaxScramIterations)
    throw Exception(LoadResString(SScramIterationsRefused));

  // The field holds the header alone or, with channel binding, the header followed by the end
  // point data of this TLS connection.
  TBytes cbindInput = ToBytes(gs2Header);
  if (authType == TScramAuthType::stSha256Plus) {
    TVqVioHandler* secure = GetSecureVio();
    TBytes endPoint = secure ? secure->GetServerEndPoint() : TBytes();
    if (endPoint.empty()) ScramFailed();
    cbindInput.insert(cbindInput.end(), endPoint.begin(), endPoint.end());
  }
  String cbind = Base64Text(cbindInput);

  TBytes salt = TBase64::Decode(ToBytes(saltText));
  // Narrowing the count to 32 bits relies on the range check above.
  TBytes saltedPassword =
      CalcPBKDF2(ToBytes(password), salt, static_cast<int32_t>(iterations), 32, FConnectDeadline);
  TBytes clientKey = CalcHMAC(saltedPassword, ToBytes("Client Key"));
  TBytes storedKey = CalcSHA256Hash(clientKey);

  BytesBuilder authMessage(1024);
  authMessage.Append(clientFirstBare);
  authMessage.Append(static_cast<uint8_t>(','));
  // Both sides sign the same text: the bare first message, the server's message and the final
  // message without its proof. The server's bytes go in as received, since one changed byte would
  // alter both signatures.
  authMessage.Append(serverFirstBytes);
  authMessage.Append(",c=" + cbind + ",r=" + serverNonce);
  TBytes authBytes = authMessage.ToBytes();

  TBytes clientSignature = CalcHMAC(storedKey, authBytes);
  TBytes clientProof(32);
  // The server, which can compute the same signature, gets the client key back by a second XOR and
  // compares its hash with the stored key; the password itself is not sent.
  for (size_t i = 0; i < 32; ++i) clientProof[i] = static_cast<uint8_t>(clientKey[i] ^ clientSignature[i]);

  String clientFinal = "c=" + cbind + ",r=" + serverNonce + ",p=" + Base64Text(clientProof);
  FNet->WriteAnsiChar('p');
  FNet->WriteInt32(static_cast<int32_t>(clientFinal.size() + 4));
  FNet->WriteBytes(ToBytes(clientFinal));
  Flush();

  TBytes serverFinal;
  // Whatever goes wrong while waiting, a server error included, is reported as failed
  // authentication.
  try {
    serverFinal = AwaitScramReply();
  } catch (...) {
    ScramFailed();
  }
  // The server's turn to prove itself: this signature takes a key derived from the password, so a
  // server without it is refused here.
  TBytes serverKey = CalcHMAC(saltedPassword, ToBytes("Server Key"));
  TBytes serverSignature = CalcHMAC(serverKey, authBytes);
  String expected = "v=" + Base64Text(serverSignature);
  if (String(serverFinal.begin(), serverFinal.end()) != expected) ScramFailed();
}

}  // namespace zel
