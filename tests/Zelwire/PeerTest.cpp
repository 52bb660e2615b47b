// The protocol object against a loopback peer of the tests' own that plays a
// server: exact start-up and password bytes, and every kind of bad reply,
// each of which must end in a clear error (or the connect time-out), never a
// crash, a hang or a leaked descriptor.
#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "LoopbackPeer.h"
#include "Zelwire/Zelwire.h"

namespace zel {
namespace {

using namespace zeltest;

// What came of one connection attempt, with exceptions turned into plain values that a test can
// compare. Class says which handler ran and stays empty on success. Code and Severity are filled
// for an EPgError alone, so after a plain Exception they keep their defaults.
struct Result {
  bool Ok = false;
  std::string Class;  // "EPgError" or "Exception"
  std::string Message;
  std::string Code;
  TPgSeverity Severity = TPgSeverity::sevUnknown;
};

// The arguments of one Connect call. A test changes the one or two fields it is about and leaves
// the rest, which by default means no TLS and a time-out of 5.
struct Client {
  _TSSLMode Mode = _TSSLMode::_smDisable;
  std::string User = "u";
  std::string Database = "d";
  std::string Password = "pw";
  std::string AppName;
  int Timeout = 5;
};

// Connects the caller's wire to the peer, so that the session can still be used or inspected after
// the return. SetSSLOptions has to come before Connect, which acts on the mode it sets. An
// exception is recorded in the Result and not passed on, so a test has to look at Ok or Class to
// notice a failure.
Result ConnectPeer(TZelwire30& wire, const LoopbackPeer& peer, const Client& c = {}) {
  Result r;
  auto handler = std::make_shared<TSslIOHandler>();
  wire.SetSSLOptions(c.Mode, handler, nullptr, nullptr, nullptr);
  try {
    wire.Connect("127.0.0.1", peer.Port(), c.Timeout, c.Database, c.User, c.Password, c.AppName,
                 TIPVersion::ivIPv4);
    r.Ok = true;
  } catch (const EPgError& e) {
    r.Class = "EPgError";
    r.Message = e.GetMessage();
    r.Code = e.SqlState();
    r.Severity = e.GetSeverity();
  } catch (const Exception& e) {
    r.Class = "Exception";
    r.Message = e.GetMessage();
  }
  return r;
}

// For tests that need just the outcome: the wire lives no longer than this call.
Result ConnectPeer(const LoopbackPeer& peer, const Client& c = {}) {
  TZelwire30 wire;
  return ConnectPeer(wire, peer, c);
}

// Counts the entries of the process's descriptor directory. The total includes "." and ".." and
// the descriptor opendir itself holds, so it is too high by a constant; compare two counts and
// don't read one as an absolute number. The peer runs in this process too, so its sockets are
// counted as well.
int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d != nullptr && ::readdir(d) != nullptr) ++n;
  if (d != nullptr) ::closedir(d);
  return n;
}

// A peer that reads the start-up packet, sends Reply, and waits for the
// client to go.
std::function<void(int, int)> Replies(Bytes reply, bool thenClose = false) {
  // Both values are captured by copy because the script runs later on the peer's thread, when the
  // parameters of Replies are gone.
  return [reply, thenClose](int fd, int) {
    if (ReadStartup(fd).empty()) return;
    SendBytes(fd, reply);
    // Without thenClose the connection stays open after the reply, so it is the client that must
    // decide to end it. With it the script returns at once and LoopbackPeer closes the descriptor.
    if (!thenClose) DrainUntilClosed(fd);
  };
}

// The characters alone, with no NUL at the end; PutStr is the one that adds it.
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Like Msg, but the length word is whatever the caller says and need not fit the body. Msg would
// write the body's size plus 4, which makes a false length impossible to express.
Bytes MsgWithLength(char type, uint32_t length, const Bytes& body = {}) {
  Bytes b{static_cast<uint8_t>(type)};
  PutInt32(b, length);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Each case gets its own peer and a fresh wire, and is checked for the error's class, text and
// severity and for descriptors left open.
TEST(WirePeer, BadRepliesEndInClearErrors) {
  // A SASL request lists mechanism names, each ended by a NUL, and closes the list with an empty
  // name, hence the extra zero byte.
  Bytes sasl;
  PutStr(sasl, "FOO-MECH");
  sasl.push_back(0);
  // Holds the plain mechanism as well as the PLUS one. The expected refusal is therefore not for
  // want of a mechanism the client could use without TLS.
  Bytes plusOnly;
  PutStr(plusOnly, "SCRAM-SHA-256-PLUS");
  PutStr(plusOnly, "SCRAM-SHA-256");
  plusOnly.push_back(0);
  // The lengths decide how a case ends. "truncated request" announces 8, so 4 bytes of body are
  // due, but 2 arrive before the close. An 'R' or 'S' that is too long is refused on its length,
  // while an 'E' of 0x3ffffff0 is waited for: it ends in the closed connection when ThenClose is
  // set and in the time-out when it is not.
  struct Case {
    const char* Name;
    Bytes Reply;
    const char* Message;  // a part of the expected text
    TPgSeverity Severity;
    // True makes the peer hang up right after the reply. The default leaves the connection open,
    // so the client can't owe its error to the peer's close.
    bool ThenClose = false;
  } cases[] = {
      {"truncated request", Bytes{'R', 0, 0, 0, 8, 0, 0}, "The server forcibly closed the connection",
       TPgSeverity::sevFatal, true},
      {"oversized request", MsgWithLength('R', 0x7fffffff), "Protocol violation", TPgSeverity::sevFatal},
      {"length below 4", MsgWithLength('R', 2), "Protocol violation", TPgSeverity::sevFatal},
      {"oversized parameter", Cat({Auth(0), MsgWithLength('S', 100000)}), "Protocol violation",
       TPgSeverity::sevFatal},
      {"string past its message", Cat({Auth(0), Msg('S', Raw("name-without-nul"))}), "Protocol violation",
       TPgSeverity::sevFatal},
      {"huge error then close", Cat({Auth(0), MsgWithLength('E', 0x3ffffff0)}), "closed the connection",
       TPgSeverity::sevFatal, true},
      {"huge error then silence", Cat({Auth(0), MsgWithLength('E', 0x3ffffff0)}), "Timeout expired",
       TPgSeverity::sevFatal},
      {"HTTP instead of PostgreSQL", Raw("HTTP/1.1 400 Bad Request\r\n\r\n"), "Unexpected server response",
       TPgSeverity::sevFatal},
      {"unknown message type", Cat({Auth(0), Msg('Q', {})}), "Unexpected server response : Q",
       TPgSeverity::sevFatal},
      {"row without a statement", Cat({Auth(0), Msg('D', Bytes{0, 0})}), "Unexpected server response : D",
       TPgSeverity::sevFatal},
      {"GSSAPI request", Auth(7), "Unknown auth method", TPgSeverity::sevFatal},
      {"Kerberos request", Auth(2), "Unknown auth method", TPgSeverity::sevFatal},
      {"unknown SASL mechanism", Auth(10, sasl), "Unknown auth method", TPgSeverity::sevFatal},
      // Channel binding offered without TLS: TLS was stripped on the way.
      {"SCRAM-PLUS in plaintext", Auth(10, plusOnly),
       "SCRAM-SHA-256-PLUS authentication over a non-SSL connection", TPgSeverity::sevFatal},
      {"old text-form error", Cat({Bytes{'E'}, Raw("FATAL:  database \"d\" does not exist\n"), Bytes{0}}),
       "database \"d\" does not exist", TPgSeverity::sevFatal},
      // The localised severity word is not English; the non-localised one
      // decides.
      {"localised fatal error",
       Cat({Auth(0),
            Fields('E', {{'S', "SCHWERWIEGEND"}, {'V', "FATAL"}, {'C', "57P01"}, {'M', "beendet"}})}),
       "beendet", TPgSeverity::sevFatal},
      {"error while authenticating",
       Fields('E', {{'S', "FATAL"}, {'V', "FATAL"}, {'C', "28P01"}, {'M', "password authentication failed"}}),
       "password authentication failed", TPgSeverity::sevFatal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Taken before the peer exists and compared after the inner block has destroyed it. The peer's
    // destructor joins its thread and closes the listener, so both ends of the connection have to
    // be gone for the counts to match.
    int before = OpenDescriptors();
    {
      LoopbackPeer peer(Replies(c.Reply, c.ThenClose));
      Client client;
      // Short, because one case runs into it. It also has to stay well below the 10 s the peer
      // waits in DrainUntilClosed, or the peer might hang up first and change the error.
      client.Timeout = 1;
      Result r = ConnectPeer(peer, client);
      EXPECT_FALSE(r.Ok);
      EXPECT_EQ(r.Class, "EPgError");
      // A substring match, since the table holds just the telling part of each text.
      EXPECT_NE(r.Message.find(c.Message), std::string::npos) << r.Message;
      EXPECT_EQ(r.Severity, c.Severity);
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Position and line come as text from the server. Text that is not wholly a number reads as 0, so
// "12x" gives 0 and not 12, while GetField still returns what was sent.
TEST(WirePeer, NonNumericPositionIsReadOn) {
  // The error is of severity ERROR and the start-up then runs on to ReadyForQuery. Connect must
  // raise the error all the same, with its severity unchanged.
  LoopbackPeer peer(Replies(
      Cat({Auth(0),
           Fields('E',
                  {{'S', "ERROR"}, {'V', "ERROR"}, {'C', "XX000"}, {'M', "odd"}, {'P', "abc"}, {'L', "12x"}}),
           KeyData(1, 2), Ready()})));
  // Set up by hand and not through ConnectPeer, because Result does not carry the position, the
  // line or the raw fields checked below.
  TZelwire30 wire;
  auto handler = std::make_shared<TSslIOHandler>();
  wire.SetSSLOptions(_TSSLMode::_smDisable, handler, nullptr, nullptr, nullptr);
  try {
    wire.Connect("127.0.0.1", peer.Port(), 5, "d", "u", "", "", TIPVersion::ivIPv4);
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetMessage(), "odd");
    EXPECT_EQ(e.GetPosition(), 0);
    EXPECT_EQ(e.GetLine(), 0);
    EXPECT_EQ(e.GetField('P'), "abc");
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
  }
}

// The time-out has to cover the start-up as a whole and not each read. The peers here are silent,
// keep sending, make the client compute, or stall the TLS handshake.
TEST(WirePeer, ConnectTimeoutBoundsTheWholeStartUp) {
  // Written by the test and read by the peer's thread, hence atomic. It ends the endless notices
  // even if the client has not closed its side.
  std::atomic<bool> stop{false};
  struct Case {
    const char* Name;
    _TSSLMode Mode;
    std::function<void(int, int)> Script;
    const char* Message;
  } cases[] = {
      {"silent after the start-up", _TSSLMode::_smDisable,
       [](int fd, int) {
         ReadStartup(fd);
         DrainUntilClosed(fd);
       },
       "Timeout expired"},
      {"notices without end", _TSSLMode::_smDisable,
       [&stop](int fd, int) {
         ReadStartup(fd);
         SendBytes(fd, Auth(0));
         Bytes notice = Fields('N', {{'S', "NOTICE"}, {'V', "NOTICE"}, {'C', "00000"}, {'M', "again"}});
         // Every read of the client succeeds as long as these notices keep coming, so a limit on
         // single reads would not end this connection. A deadline for the whole start-up does.
         while (!stop) {
           pollfd p{fd, POLLOUT | POLLIN, 0};
           if (::poll(&p, 1, 1000) <= 0) continue;
           // Readiness to read can mean data or the end of the stream. recv tells them apart: 0
           // means the client has closed and the script is done, and a byte of data is thrown
           // away. MSG_DONTWAIT keeps the call from blocking when poll reported something else.
           if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
             uint8_t b;
             if (::recv(fd, &b, 1, MSG_DONTWAIT) == 0) return;
           }
           // MSG_NOSIGNAL turns a write to a closed connection into an error return. The SIGPIPE
           // it would otherwise raise ends the whole test process by default.
           if (::send(fd, notice.data(), notice.size(), MSG_NOSIGNAL) < 0) return;
         }
       },
       "Timeout expired"},
      // The largest iteration count accepted still takes seconds to derive.
      {"slow SCRAM key derivation", _TSSLMode::_smDisable,
       [](int fd, int) {
         ReadStartup(fd);
         Bytes mechs;
         PutStr(mechs, "SCRAM-SHA-256");
         mechs.push_back(0);
         SendBytes(fd, Auth(10, mechs));
         ClientMsg first = ReadMsg(fd);
         std::string body(first.Body.begin(), first.Body.end());
         // The nonce is the last attribute of the client's first message, so everything after "r="
         // belongs to it. The reply has to begin with this nonce to be accepted, or the client
         // would stop before it starts the derivation this case is about.
         std::string nonce = body.substr(body.find("r=") + 2);
         SendBytes(fd, Auth(11, Raw("r=" + nonce + "srv,s=AAAAAAAAAAAAAAAAAAAAAA==,i=10000000")));
         DrainUntilClosed(fd);
       },
       "Timeout expired"},
      {"silent after the SSL answer", _TSSLMode::_smRequire,
       [](int fd, int) {
         // The SSL request is framed like the start-up packet, a length word and a body, so
         // ReadStartup reads it too.
         ReadStartup(fd);
         // The answer agrees to TLS, so the client begins a handshake to which no reply comes.
         SendBytes(fd, Bytes{'S'});
         DrainUntilClosed(fd);
       },
       "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int before = OpenDescriptors();
    {
      LoopbackPeer peer(c.Script);
      Client client;
      client.Mode = c.Mode;
      client.Timeout = 1;
      Result r = ConnectPeer(peer, client);
      // Must be set before the block ends: the peer's destructor joins its thread, and the notices
      // script may still be looping.
      stop = true;
      EXPECT_EQ(r.Class, "EPgError");
      EXPECT_EQ(r.Severity, TPgSeverity::sevFatal);
      EXPECT_NE(r.Message.find(c.Message), std::string::npos) << r.Message;
    }
    // Cleared again once the peer is gone, so that the script of the next case finds its loop
    // condition true. Doing it inside the block could send a running script back into its loop.
    stop = false;
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Covers the answers to the SSL request: 'S' with data behind it, 'N', and a byte that is neither.
TEST(WirePeer, SslAnswers) {
  // Plaintext bytes sent together with the 'S' would otherwise be read as
  // if they had come through TLS.
  LoopbackPeer injected([](int fd, int) {
    ReadStartup(fd);
    // One buffer, so that the authentication message follows the 'S' directly, ahead of any
    // handshake.
    SendBytes(fd, Cat({Bytes{'S'}, Auth(0)}));
    DrainUntilClosed(fd);
  });
  Client prefer;
  prefer.Mode = _TSSLMode::_smPrefer;
  Result r = ConnectPeer(injected, prefer);
  EXPECT_EQ(r.Message, "Received unencrypted data after the SSL response");
  EXPECT_EQ(r.Severity, TPgSeverity::sevFatal);

  // 'N': refused in require, plaintext in prefer.
  auto refuses = [](int fd, int) {
    Bytes req = ReadStartup(fd);
    // An SSL request is exactly 8 bytes, a length word and a code. A start-up packet is longer, so
    // a client that skipped the request is dropped here.
    if (req.size() != 8) return;
    SendBytes(fd, Bytes{'N'});
    // In require mode the client leaves after the 'N', and this read comes back empty. In prefer
    // mode the real start-up packet follows on the same connection.
    if (ReadStartup(fd).empty()) return;
    SendBytes(fd, TrustStartup());
    // Connect itself asks for the version once the server is ready, so a script that wants it to
    // succeed has to answer this query too.
    if (ReadMsg(fd).Type != 'Q') return;
    SendBytes(fd, VersionReply("PostgreSQL 12.3 on x86_64-pc-linux-gnu, compiled by gcc"));
    DrainUntilClosed(fd);
  };
  {
    LoopbackPeer peer(refuses);
    Client require;
    require.Mode = _TSSLMode::_smRequire;
    r = ConnectPeer(peer, require);
    EXPECT_EQ(r.Message, "SSL connection is not allowed");
  }
  {
    LoopbackPeer peer(refuses);
    TZelwire30 wire;
    r = ConnectPeer(wire, peer, prefer);
    EXPECT_TRUE(r.Ok) << r.Message;
    // No TLS layer remains after the refusal, and the process ID below is the one from
    // TrustStartup: the session really runs in plaintext.
    EXPECT_EQ(wire.GetSecureVio(), nullptr);
    EXPECT_EQ(wire.GetBackendPID(), 4242);
  }
  {
    LoopbackPeer peer(Replies(Bytes{'X'}));
    r = ConnectPeer(peer, prefer);
    EXPECT_NE(r.Message.find("invalid response to the SSL negotiation"), std::string::npos) << r.Message;
  }
}

// One peer serves three connections in turn and asks for the password in a different form each
// time: as it is, as MD5, and as crypt(3). Each script stores what the client sent and then ends
// the attempt with a FATAL error.
TEST(WirePeer, StartUpAndPasswordBytes) {
  Bytes startup, cleartext, md5, cryptResponse;
  LoopbackPeer peer(
      [&](int fd, int index) {
        Bytes s = ReadStartup(fd);
        // The start-up packet is the same for the three connections, so the first one stands for
        // all.
        if (index == 0) startup = s;
        if (index == 0) {
          SendBytes(fd, Auth(3));
          // ReadMsg strips the type and the length word, so what is stored is the password's bytes
          // and their NUL.
          cleartext = ReadMsg(fd).Body;
          SendBytes(fd, Fields('E', {{'S', "FATAL"}, {'C', "28P01"}, {'M', "stop"}}));
        } else if (index == 1) {
          // The four bytes after the code are the salt; the expected value below is built with the
          // same ones.
          SendBytes(fd, Auth(5, Bytes{1, 2, 3, 4}));
          md5 = ReadMsg(fd).Body;
          SendBytes(fd, Fields('E', {{'S', "FATAL"}, {'C', "28P01"}, {'M', "stop"}}));
        } else {
          SendBytes(fd, Auth(4, Bytes{'a', 'b'}));
          cryptResponse = ReadMsg(fd).Body;
          SendBytes(fd, Fields('E', {{'S', "FATAL"}, {'C', "28P01"}, {'M', "stop"}}));
        }
        DrainUntilClosed(fd);
      },
      3);
  Client c;
  // An empty name has to be sent as an empty value, not left out or replaced by the user's name.
  c.Database = "";
  c.Password = "p\xc3\xa4ss";  // UTF-8
  // The results are dropped on purpose: each attempt is meant to fail with "stop", and the bytes
  // the peer stored are what counts.
  for (int i = 0; i < 3; ++i) ConnectPeer(peer, c);
  // Length, protocol 3.0, "user" u, "database" and an empty value, the end.
  Bytes expected{0, 0, 0, 26, 0, 3, 0, 0};
  // The length 26 adds up as 4 for the length word, 4 for the version, 5 for "user", 2 for "u", 9
  // for "database", 1 for the empty value and 1 for the final NUL. The terminators are included.
  PutStr(expected, "user");
  PutStr(expected, "u");
  PutStr(expected, "database");
  PutStr(expected, "");
  expected.push_back(0);
  EXPECT_EQ(startup, expected);
  // The password goes out as the UTF-8 bytes it was given in, without conversion.
  Bytes pw = Raw(c.Password);
  pw.push_back(0);
  EXPECT_EQ(cleartext, pw);
  // MD5 as the server computes it: md5(hex(md5(password || user)) || salt).
  auto md5hex = [](const Bytes& in) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), nullptr);
    static const char* h = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
      s += h[d[i] >> 4];
      s += h[d[i] & 15];
    }
    return s;
  };
  // The inner digest enters the second round as its 32 hex digits, not as 16 raw bytes. The salt
  // is appended raw, which makes 36 bytes to hash.
  Bytes inner = Raw(md5hex(Raw(c.Password + c.User)));
  for (uint8_t b : {1, 2, 3, 4}) inner.push_back(b);
  Bytes md5Expected = Raw("md5" + md5hex(inner));
  md5Expected.push_back(0);
  EXPECT_EQ(md5, md5Expected);
  // crypt_r keeps its working state here and needs it zeroed before the first call.
  crypt_data data{};
  Bytes cryptExpected = Raw(crypt_r(c.Password.c_str(), "ab", &data));
  cryptExpected.push_back(0);
  EXPECT_EQ(cryptResponse, cryptExpected);
}

// Two reasons to connect a second time by itself: TLS mode allow after a refusal in plaintext, and
// an application_name the server rejects.
TEST(WirePeer, ConnectRetries) {
  // allow: a FATAL error in plaintext tries once more with the SSL request.
  std::vector<Bytes> firstPackets;
  // Guards firstPackets, which is filled on the peer's thread. The test reads it after the peer's
  // block has ended and the thread is joined.
  std::mutex m;
  auto allowScript = [&](int fd, int index) {
    Bytes first = ReadStartup(fd);
    {
      std::lock_guard<std::mutex> g(m);
      firstPackets.push_back(first);
    }
    if (index == 0) {
      SendBytes(fd, Fields('E', {{'S', "FATAL"}, {'V', "FATAL"}, {'C', "28000"}, {'M', "no encryption"}}));
      DrainUntilClosed(fd);
      return;
    }
    // The second attempt opens with the SSL request. It is turned down here, and the client goes
    // on in plaintext on the same connection.
    SendBytes(fd, Bytes{'N'});
    ReadStartup(fd);
    SendBytes(fd, TrustStartup());
    if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 9.6.24 on x86_64-pc-linux-gnu"));
    DrainUntilClosed(fd);
  };
  {
    // Two connections are expected. Without the retry the peer would wait up to 20 s in poll for
    // the second one before its destructor could finish.
    LoopbackPeer peer(allowScript, 2);
    TZelwire30 wire;
    Client c;
    c.Mode = _TSSLMode::_smAllow;
    Result r = ConnectPeer(wire, peer, c);
    EXPECT_TRUE(r.Ok) << r.Message;
    wire.Disconnect();
  }
  ASSERT_EQ(firstPackets.size(), 2u);
  EXPECT_GT(firstPackets[0].size(), 8u);  // the start-up itself
  // The SSL request: length 8, then the code as two halves, 0x04d2 = 1234 and 0x162f = 5679,
  // together 80877103.
  EXPECT_EQ(firstPackets[1], (Bytes{0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f}));

  // A server that does not know application_name is asked once more
  // without it.
  std::vector<std::string> startups;
  LoopbackPeer peer(
      [&](int fd, int index) {
        Bytes s = ReadStartup(fd);
        startups.emplace_back(s.begin(), s.end());
        if (index == 0) {
          // The refusal comes after authentication has succeeded, so the client must retry on an
          // error at this later point of the start-up as well.
          SendBytes(fd, Cat({Auth(0), Fields('E', {{'S', "FATAL"},
                                                   {'C', "42704"},
                                                   {'M', "unrecognized configuration parameter"}})}));
          DrainUntilClosed(fd);
          return;
        }
        SendBytes(fd, TrustStartup());
        if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 16beta1 on x86_64-pc-linux-gnu"));
        DrainUntilClosed(fd);
      },
      2);
  TZelwire30 wire;
  // The mode stays at disable, so a second connection can't come from the TLS retry tested above.
  Client c;
  c.AppName = "app";
  Result r = ConnectPeer(wire, peer, c);
  EXPECT_TRUE(r.Ok) << r.Message;
  ASSERT_EQ(startups.size(), 2u);
  EXPECT_NE(startups[0].find("application_name"), std::string::npos);
  EXPECT_EQ(startups[1].find("application_name"), std::string::npos);
  // The version text is "16beta1": the number ends where the letters begin, and without a second
  // number the minor version is 0.
  EXPECT_EQ(wire.FMajorServerVersion, 16);
  EXPECT_EQ(wire.FMinorServerVersion, 0);
}

// Bad rows are sent first in the version query's answer, where Connect must fail, and then in the
// answer to a later query, where an open connection must be given up.
TEST(WirePeer, RowsThatDisagreeWithTheirDescription) {
  // The version query's answer: a description of one column, then a row
  // of two, or a value longer than its row.
  Bytes desc;
  PutInt16(desc, 1);
  PutStr(desc, "version");
  // The column's fields after the name take 18 bytes: 4 + 2 + 4 + 2 + 4 + 2. All are zero here, so
  // writing them as 12 + 2 + 4 gives the same bytes as writing them one by one.
  for (int i = 0; i < 3; ++i) PutInt32(desc, 0);
  PutInt16(desc, 0);
  PutInt32(desc, 0);
  Bytes twoColumns;
  PutInt16(twoColumns, 2);
  PutInt32(twoColumns, 1);
  PutRaw(twoColumns, "a");
  PutInt32(twoColumns, 1);
  PutRaw(twoColumns, "b");
  // Announces a value of 1000 bytes and supplies 5.
  Bytes longValue;
  PutInt16(longValue, 1);
  PutInt32(longValue, 1000);
  PutRaw(longValue, "short");
  for (const Bytes& row : {twoColumns, longValue}) {
    LoopbackPeer peer([&](int fd, int) {
      ReadStartup(fd);
      SendBytes(fd, TrustStartup());
      if (ReadMsg(fd).Type == 'Q') SendBytes(fd, Cat({Msg('T', desc), Msg('D', row)}));
      DrainUntilClosed(fd);
    });
    Result r = ConnectPeer(peer);
    EXPECT_EQ(r.Class, "EPgError");
    EXPECT_EQ(r.Severity, TPgSeverity::sevFatal);
    // Either text is accepted, because a wrong column count and a value that overruns its row are
    // different violations.
    EXPECT_TRUE(r.Message.find("Unexpected server response : D") != std::string::npos ||
                r.Message.find("Protocol violation") != std::string::npos)
        << r.Message;
  }
  // The same rows in the answer to a later query: the connection is closed
  // with the error, and the next query is not answered with what was left
  // of the bad one.
  Bytes tag;
  PutStr(tag, "SELECT 1");
  Bytes good;
  PutInt16(good, 1);
  PutInt32(good, 2);
  PutRaw(good, "ok");
  for (const Bytes& row : {twoColumns, longValue}) {
    LoopbackPeer peer([&](int fd, int) {
      ReadStartup(fd);
      SendBytes(fd, TrustStartup());
      if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 15.0 on x"));
      // The bad row is followed by a regular end of the result. A client that just skipped the row
      // would find itself in step again and carry on, which the test would notice.
      if (ReadMsg(fd).Type == 'Q')
        SendBytes(fd, Cat({Msg('T', desc), Msg('D', row), Msg('C', tag), Ready()}));
      // A good answer is kept ready for a next query. It serves as a trap: if the client kept
      // using this connection, the second round below would succeed and be reported.
      if (ReadMsg(fd).Type == 'Q')
        SendBytes(fd, Cat({Msg('T', desc), Msg('D', good), Msg('C', tag), Ready()}));
      DrainUntilClosed(fd);
    });
    TZelwire30 wire;
    Result r = ConnectPeer(wire, peer);
    ASSERT_TRUE(r.Ok) << r.Message;
    // One round per query. The empty string stands for any message, since the first error depends
    // on the row; the second round must say exactly that the connection is not open.
    for (const char* expected : {"", "The connection is not open"}) {
      try {
        TPgSQLResultSet rs(&wire);
        rs.Open("SELECT c");
        // Reached just when Open returned without raising, that is, when a bad or left-over row
        // was accepted.
        ADD_FAILURE() << "answered with " << rs.GetRecordsCount() << " rows";
      } catch (const EPgError& e) {
        EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
        if (*expected != 0) {
          EXPECT_EQ(e.GetMessage(), expected);
        }
      }
    }
  }
}

// Rows read ahead whose values do not fill them exactly: the rows before
// come through, the bad one not, and the connection goes with the error,
// whether the consumer or the reader thread reads them.
TEST(WirePeer, ReadAheadRowsThatDisagreeWithTheirValues) {
  Bytes desc;
  PutInt16(desc, 2);
  for (const char* name : {"a", "b"}) {
    PutStr(desc, name);
    for (int i = 0; i < 3; ++i) PutInt32(desc, 0);
    PutInt16(desc, 0);
    PutInt32(desc, 0);
  }
  // Builds a row that claims two columns. The first length is free to be false, and rest holds
  // everything after it: the first value, the second length word and the second value.
  auto body = [](int32_t firstLength, const std::string& rest) {
    Bytes b;
    PutInt16(b, 2);
    PutInt32(b, static_cast<uint32_t>(firstLength));
    PutRaw(b, rest);
    return b;
  };
  // The count of 4 is needed because the literal contains NUL bytes, at which the plain
  // constructor would stop. The result is length 1 and "b".
  const std::string second = std::string("\0\0\0\1", 4) + "b";
  Bytes good = body(1, "a" + second);
  Bytes tag;
  PutStr(tag, "SELECT 3");
  // In the first case 6 bytes follow the length 5: it swallows "a" and the second length word and
  // leaves one byte where a length of four is due. -1 marks a null, so -2 is the first length with
  // no meaning. The third row has two bytes to spare, and in the last 7 bytes are announced and
  // one is there.
  struct Case {
    const char* what;
    Bytes row;
  } cases[] = {
      {"a value longer than its row", body(5, "a" + second)},
      {"a length below -1", body(-2, second)},
      {"bytes after the last value", body(1, "a" + second + "zz")},
      {"a value short of its length", body(1, "a" + std::string("\0\0\0\7", 4) + "b")},
  };
  for (const Case& c : cases) {
    for (bool thread : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (thread ? ", thread" : ", consumer"));
      LoopbackPeer peer([&](int fd, int) {
        ReadStartup(fd);
        SendBytes(fd, TrustStartup());
        if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 15.0 on x"));
        // A good row follows the bad one, to prove that reading stops there: its values must not
        // turn up in the result.
        if (ReadMsg(fd).Type == 'Q')
          SendBytes(fd, Cat({Msg('T', desc), Msg('D', good), Msg('D', c.row), Msg('D', good), Msg('C', tag),
                             Ready()}));
        DrainUntilClosed(fd);
      });
      TZelwire30 wire;
      Result r = ConnectPeer(wire, peer);
      ASSERT_TRUE(r.Ok) << r.Message;
      auto stmt = std::make_shared<TPgSQLStatement>();
      wire.ExecuteStmt(stmt, "SELECT a, b", 1);
      TPgSQLReadStream& stream = stmt->ReadStream();
      // Ties the stream to the connection before anything is read, whichever side does the
      // reading.
      stream.Reset(&wire);
      std::vector<std::string> values;
      // Called once for each value. It takes exactly size bytes from the source, which leaves the
      // source at the next value.
      TFetchFieldProc collect = [&values](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
        values.push_back(source.ReadString(size));
      };
      if (thread) {
        wire.GetReader().Run(&stream);
        // The reader's error has to reach the consumer through FetchStmt. If it were lost and the
        // result merely looked finished, the loop would end at 0 and the expectation would fail.
        EXPECT_THROW(while (stream.FetchStmt(&wire, 1, nullptr, collect) > 0){}, EPgError);
      } else {
        // Here the consumer does the reading, so the error is raised in the prefetch itself. The
        // good row read before it stays in the stream.
        EXPECT_THROW(stream.PrefetchStmt(&wire), EPgError);
        // The row before comes; asking past it meets the closed connection.
        EXPECT_THROW(stream.FetchStmt(&wire, 10, nullptr, collect), EPgError);
      }
      // One row of two values: nothing of the bad row, not even a first value that was well
      // formed.
      EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));
      EXPECT_THROW(wire.ExecuteStmt(std::make_shared<TPgSQLStatement>(), "SELECT 1", 1), EPgError);
    }
  }
}

// The background reader hands over the rows that have come while the
// server pauses in the middle of a result: the consumer gets them before
// the rest is sent (the peer waits for that, at most 5 s).
TEST(WirePeer, ReaderHandsOverRowsWhileTheServerPauses) {
  Bytes desc;
  PutInt16(desc, 1);
  PutStr(desc, "n");
  for (int i = 0; i < 3; ++i) PutInt32(desc, 0);
  PutInt16(desc, 0);
  PutInt32(desc, 0);
  auto row = [](const std::string& v) {
    Bytes b;
    PutInt16(b, 1);
    PutInt32(b, static_cast<uint32_t>(v.size()));
    PutRaw(b, v);
    return Msg('D', b);
  };
  Bytes tag;
  PutStr(tag, "SELECT 5");
  // Shared between the test and the peer's thread. The first tells the peer that the rows have
  // arrived, the second records that it gave up waiting for that.
  std::atomic<bool> handedOver{false}, waitedOut{false};
  LoopbackPeer peer([&](int fd, int) {
    ReadStartup(fd);
    SendBytes(fd, TrustStartup());
    if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 15.0 on x"));
    if (ReadMsg(fd).Type != 'Q') return;
    SendBytes(fd, Cat({Msg('T', desc), row("1"), row("2"), row("3")}));
    // 500 waits of 10 ms make the 5 s. The limit lets the test fail with a message instead of
    // hanging when the reader holds the rows back.
    for (int i = 0; i < 500 && !handedOver; ++i) ::usleep(10000);
    waitedOut = !handedOver;
    SendBytes(fd, Cat({row("4"), row("5"), Msg('C', tag), Ready()}));
    DrainUntilClosed(fd);
  });
  TZelwire30 wire;
  Result r = ConnectPeer(wire, peer);
  ASSERT_TRUE(r.Ok) << r.Message;
  auto stmt = std::make_shared<TPgSQLStatement>();
  wire.ExecuteStmt(stmt, "SELECT n", 1);
  TPgSQLReadStream& stream = stmt->ReadStream();
  stream.Reset(&wire);
  wire.GetReader().Run(&stream);
  std::string values;
  TFetchFieldProc collect = [&values](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
    values += source.ReadString(size);
  };
  // Asks for exactly the rows already sent. A reader that handed over nothing before the end of
  // the result would block here until the peer's wait ran out.
  EXPECT_EQ(stream.FetchStmt(&wire, 3, nullptr, collect), 3);
  handedOver = true;
  // Asks for more than remains; the end of the result cuts the count to the last two rows.
  EXPECT_EQ(stream.FetchStmt(&wire, 10, nullptr, collect), 2);
  EXPECT_EQ(values, "12345");
  EXPECT_FALSE(waitedOut) << "the first rows came only with the rest";
  // The reader was given a bare pointer to the stream, which belongs to stmt. stmt is destroyed
  // before wire, so the reader must have finished with it by then.
  wire.GetReader().WaitForStop();
}

// Disconnect is also the clean-up after a failure, so it may not raise when the connection it says
// goodbye on no longer works.
TEST(WirePeer, DisconnectFromABrokenConnection) {
  LoopbackPeer peer([](int fd, int) {
    ReadStartup(fd);
    SendBytes(fd, TrustStartup());
    if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 15.0 on x"));
    // Gone without a word.
  });
  TZelwire30 wire;
  Result r = ConnectPeer(wire, peer);
  ASSERT_TRUE(r.Ok) << r.Message;
  int before = OpenDescriptors();
  // A socket that can no longer send: the Terminate fails, Disconnect
  // raises nothing and still releases the transport.
  auto* socket = dynamic_cast<TVqVioSocket*>(wire.GetNet()->GetVio());
  // The cast gives null for another kind of transport; the test stops here before the pointer is
  // used.
  ASSERT_NE(socket, nullptr);
  ::shutdown(socket->GetSocket(), SHUT_WR);
  EXPECT_NO_THROW(wire.Disconnect());
  EXPECT_EQ(wire.GetNet()->GetVio(), nullptr);
  EXPECT_EQ(OpenDescriptors(), before - 1);
  // A second call finds no transport left and has to be harmless as well.
  EXPECT_NO_THROW(wire.Disconnect());
}

// Major and minor are the first two numbers of the version, so 9.6.24 gives 9 and 6, and a text
// without a second number gives minor 0. Redshift is recognised by its name further on in the
// text, while its version numbers are still those of the PostgreSQL part.
TEST(WirePeer, ServerVersionTexts) {
  struct Case {
    const char* Text;
    const char* Version;
    int Major, Minor;
    bool Redshift;
  } cases[] = {
      {"PostgreSQL 9.6.24 on x86_64-pc-linux-gnu", "9.6.24", 9, 6, false},
      {"PostgreSQL 12.3 on x86_64-pc-linux-gnu, compiled by gcc", "12.3", 12, 3, false},
      {"PostgreSQL 16beta1 on x86_64-pc-linux-gnu", "16beta1", 16, 0, false},
      {"PostgreSQL 13 on x86_64-pc-linux-gnu", "13", 13, 0, false},
      {"PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift 1.0.28422", "8.0.2", 8, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string text = c.Text;
    LoopbackPeer peer([text](int fd, int) {
      ReadStartup(fd);
      SendBytes(fd, TrustStartup());
      if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply(text));
      DrainUntilClosed(fd);
    });
    TZelwire30 wire;
    Result r = ConnectPeer(wire, peer);
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(wire.FServerVersionFull, c.Text);
    EXPECT_EQ(wire.FServerVersion, c.Version);
    EXPECT_EQ(wire.FMajorServerVersion, c.Major);
    EXPECT_EQ(wire.FMinorServerVersion, c.Minor);
    EXPECT_EQ(wire.FIsRedshiftServer, c.Redshift);
    // The parameter reported at start-up stays as the server sent it and is not replaced by the
    // version read from the query's answer.
    EXPECT_EQ(wire.GetServerParameter("server_version"), "15.0");
  }
}

// QuestDB: the start-up ends at ReadyForQuery without BackendKeyData, and
// statements and portals are never closed (it has no Close). The peer plays
// the extended query and records the messages it gets.
TEST(WirePeer, QuestDBGetsNoCloseMessages) {
  Bytes desc;
  PutInt16(desc, 1);
  PutStr(desc, "n");
  for (int i = 0; i < 3; ++i) PutInt32(desc, 0);
  PutInt16(desc, 0);
  PutInt32(desc, 0);
  auto row = [](const std::string& v) {
    Bytes b;
    PutInt16(b, 1);
    PutInt32(b, static_cast<uint32_t>(v.size()));
    PutRaw(b, v);
    return Msg('D', b);
  };
  Bytes paramDesc, tag;
  PutInt16(paramDesc, 0);
  PutStr(tag, "SELECT 2");
  // One letter for each message the client sends after the version query, with a space after each
  // Sync. It is filled on the peer's thread and read after the inner block has joined it.
  std::string got;
  {
    LoopbackPeer peer([&](int fd, int) {
      ReadStartup(fd);
      // ReadyForQuery directly after the authentication, with no key data: the client must not
      // insist on it and reports process ID 0.
      SendBytes(fd, Cat({Auth(0), Ready()}));
      if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 12.3 (questdb)"));
      for (;;) {
        ClientMsg m = ReadMsg(fd);
        if (m.Type == 0) return;
        got += m.Type;
        switch (m.Type) {
          case 'P': SendBytes(fd, Msg('1', {})); break;
          case 'D': SendBytes(fd, Cat({Msg('t', paramDesc), Msg('T', desc)})); break;
          case 'B': SendBytes(fd, Msg('2', {})); break;
          // ReadyForQuery is left out here. It is sent in answer to a Sync, so a client that
          // waited for it without sending one would hang.
          case 'E': SendBytes(fd, Cat({row("7"), row("8"), Msg('C', tag)})); break;
          // A Close is answered properly, although none is expected. If the client sent one it
          // would show as a 'C' in the record, not as a stuck connection.
          case 'C': SendBytes(fd, Msg('3', {})); break;
          case 'S':
            SendBytes(fd, Ready());
            got += ' ';
            break;
          default: break;
        }
      }
    });
    TZelwire30 wire;
    // Set before Connect, because the start-up already depends on it.
    wire.FIsQuestDBServer = true;
    Result r = ConnectPeer(wire, peer);
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(wire.GetBackendPID(), 0);
    auto stmt = std::make_shared<TPgSQLStatement>();
    // Sends Parse, Describe and Sync, the first "PDS " of the record. The execution sends Parse
    // and Describe again ahead of Bind, Execute and Sync, which gives "PDBES ".
    wire.PrepareStmt(stmt, "SELECT n FROM t", 2, {});
    wire.BindExecutePreparedStmt(stmt, {}, true);
    std::string values;
    TFetchFieldProc collect = [&values](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
      values += source.ReadString(size);
    };
    while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 10, 0, nullptr, collect);
    EXPECT_EQ(values, "78");
    EXPECT_TRUE(stmt->FStatementID.empty());
    // Sends the Terminate, recorded as 'X'. The peer's next read then meets the closed connection
    // and its loop ends.
    wire.Disconnect();
  }
  // With the peer gone: prepare, the execution, and the Sync that ends the
  // rows, without a Close; then the Terminate.
  EXPECT_EQ(got, "PDS PDBES S X");
}

// ---- protocol 2.0 ----

// 2.0 messages have no length word: a type byte and the body.
Bytes Msg20(char type, const Bytes& body = {}) {
  Bytes b{static_cast<uint8_t>(type)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// The 2.0 counterpart of Auth, with the same body but no length word.
Bytes Auth20(uint32_t code, const Bytes& extra = {}) {
  Bytes body;
  PutInt32(body, code);
  body.insert(body.end(), extra.begin(), extra.end());
  return Msg20('R', body);
}
// A description of text columns Names.
Bytes Desc20(const std::vector<std::string>& names) {
  // Each column has a name, a type, a size and a modifier. The table, the column number and the
  // format code of a 3.0 description don't exist in this version.
  Bytes b;
  PutInt16(b, static_cast<uint16_t>(names.size()));
  for (const std::string& n : names) {
    PutStr(b, n);
    PutInt32(b, 25);
    PutInt16(b, static_cast<uint16_t>(-1));
    PutInt32(b, static_cast<uint32_t>(-1));
  }
  return Msg20('T', b);
}
// A row of one column; LengthWord is the value's length word as sent (the
// value's length plus 4 when well formed).
Bytes Row20(const std::string& value, uint32_t lengthWord) {
  // The byte in front is the map of nulls, one bit for each column from the highest down, and a
  // set bit means that a value follows. 0x80 marks the first column as present and any further one
  // as null.
  Bytes b{0x80};
  PutInt32(b, lengthWord);
  PutRaw(b, value);
  return Msg20('D', b);
}
// The well-formed row: the length word counts its own 4 bytes, so "ab" is sent with 6.
Bytes Row20(const std::string& value) { return Row20(value, static_cast<uint32_t>(value.size() + 4)); }
Bytes Done20() {
  Bytes tag;
  PutStr(tag, "SELECT");
  return Cat({Msg20('C', tag), Msg20('Z')});
}
// A 2.0 server names the portal before it describes the rows; the query answers below begin with
// this message.
Bytes Portal20() {
  Bytes b;
  PutStr(b, "blank");
  return Msg20('P', b);
}
// Reads a 2.0 query ('Q', text, NUL); the text, or "" when the client went.
std::string ReadQuery20(int fd) {
  // Reads one byte at a time, because the text's end shows just by its NUL and reading further
  // could take bytes of the next message.
  uint8_t c = 0;
  if (!RecvExact(fd, &c, 1) || c != 'Q') return "";
  std::string text;
  while (RecvExact(fd, &c, 1) && c != 0) text.push_back(static_cast<char>(c));
  return text;
}
Bytes Startup20Reply() {
  // The process ID 0x1092 is 4242 and the key is 77, the same values as in TrustStartup.
  return Cat({Auth20(0), Msg20('K', Cat({Bytes{0, 0, 0x10, 0x92}, Bytes{0, 0, 0, 77}})), Msg20('Z')});
}
Bytes VersionReply20() {
  return Cat({Portal20(), Desc20({"version"}), Row20("PostgreSQL 7.4.30 on i686-pc-linux-gnu"), Done20()});
}

TEST(WirePeer20, StartUpBytesAndCryptPassword) {
  Bytes startup, password;
  std::string firstQuery;
  LoopbackPeer peer([&](int fd, int) {
    startup = ReadStartup(fd);
    SendBytes(fd, Auth20(4, Bytes{'x', 'Y'}));
    // The password packet of 2.0 has a length word but no type byte, so it is read like a start-up
    // packet and not with ReadMsg.
    password = ReadStartup(fd);
    SendBytes(fd, Startup20Reply());
    firstQuery = ReadQuery20(fd);
    SendBytes(fd, VersionReply20());
    DrainUntilClosed(fd);
  });
  TZelwire20 wire;
  auto handler = std::make_shared<TSslIOHandler>();
  wire.SetSSLOptions(_TSSLMode::_smDisable, handler, nullptr, nullptr, nullptr);
  // A database name longer than its field is cut to it; the application
  // name is not sent.
  std::string database(70, 'd');
  wire.Connect("127.0.0.1", peer.Port(), 5, database, "u\xc3\xa9", "p\xc3\xa4ss", "app", TIPVersion::ivIPv4);
  EXPECT_EQ(wire.FMajorServerVersion, 7);
  EXPECT_EQ(wire.FMinorServerVersion, 4);
  EXPECT_EQ(wire.GetBackendPID(), 0x1092);
  EXPECT_EQ(firstQuery, "SELECT VERSION()");
  // 296 bytes: length, protocol 2.0, database in 64 bytes (no terminator
  // when it fills them), user in 32, three empty fields of 64.
  Bytes expected{0, 0, 1, 0x28, 0, 2, 0, 0};
  // 70 letters were given and 64 fit. They fill the field completely, which leaves no room for a
  // NUL.
  Bytes field(64, 0);
  std::fill(field.begin(), field.end(), 'd');
  expected.insert(expected.end(), field.begin(), field.end());
  Bytes user(32, 0);
  user[0] = 'u';
  user[1] = 0xc3;
  user[2] = 0xa9;
  expected.insert(expected.end(), user.begin(), user.end());
  // The three fields left empty are sent as zeros at full width. The parts add up to 8 + 64 + 32 +
  // 192 = 296, the 0x128 of the length word.
  expected.insert(expected.end(), 3 * 64, 0);
  // The function after << runs when the comparison fails, and names the first differing byte
  // instead of leaving the reader to compare two dumps of 296 bytes.
  EXPECT_EQ(startup, expected) << [&] {
    std::string d;
    for (size_t i = 0; i < std::max(startup.size(), expected.size()); ++i)
      if (i >= startup.size() || i >= expected.size() || startup[i] != expected[i]) {
        // -1 stands for a byte the packet does not have because it is too short.
        d = "first difference at byte " + std::to_string(i) + " of " + std::to_string(startup.size()) + ": " +
            std::to_string(i < startup.size() ? startup[i] : -1);
        break;
      }
    return d;
  }();
  // The password packet: length word, crypt(3) of the password with the
  // server's salt as glibc computes it, NUL.
  crypt_data data{};
  std::string hashed = crypt_r("p\xc3\xa4ss", "xY", &data);
  Bytes packet;
  // 4 for the length word itself and 1 for the NUL; a hash of 13 characters gives 18.
  PutInt32(packet, static_cast<uint32_t>(hashed.size() + 5));
  PutStr(packet, hashed);
  EXPECT_EQ(password, packet);
}

// Without length words a 2.0 client can't skip what it does not understand, so each of these
// answers has to end in an error.
TEST(WirePeer20, BadRepliesEndInErrorsNotHangs) {
  struct Case {
    const char* Name;
    // In "closed in the middle of a row" the row itself is whole, 6 + 4 = 10; what fails to come
    // is the end of the result. The same goes for the last case, where the null map marks "b" as
    // null and the single value is enough.
    Bytes Reply;  // the answer to the query; the peer closes after it
  } cases[] = {
      {"length word below its own size", Cat({Portal20(), Desc20({"c"}), Row20("", 2), Done20()})},
      {"value longer than what is sent", Cat({Portal20(), Desc20({"c"}), Row20("ab", 0x7fffffff)})},
      {"closed in the middle of a row", Cat({Portal20(), Desc20({"c"}), Row20("abcdef", 10)})},
      {"unknown message type", Cat({Portal20(), Msg20('Y', Bytes{1, 2, 3})})},
      {"closed without an answer", {}},
      {"a description without rows' end", Cat({Portal20(), Desc20({"a", "b"}), Row20("x")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes reply = c.Reply;
    LoopbackPeer peer([reply](int fd, int) {
      ReadStartup(fd);
      SendBytes(fd, Startup20Reply());
      ReadQuery20(fd);
      SendBytes(fd, VersionReply20());
      if (ReadQuery20(fd).empty()) return;
      SendBytes(fd, reply);
      ::shutdown(fd, SHUT_WR);
      // The sending side is already shut, so the client reads the reply and then the end of the
      // stream. Keeping the descriptor open until the client leaves lets it still send without
      // having the connection reset under it.
      DrainUntilClosed(fd);
    });
    TZelwire20 wire;
    auto handler = std::make_shared<TSslIOHandler>();
    wire.SetSSLOptions(_TSSLMode::_smDisable, handler, nullptr, nullptr, nullptr);
    wire.Connect("127.0.0.1", peer.Port(), 5, "d", "u", "", "", TIPVersion::ivIPv4);
    // The peer answers a single query. The first round meets the bad reply and the second starts
    // on the connection it left behind; both have to raise and neither may wait for an answer that
    // won't come.
    for (bool stream : {false, true}) {
      SCOPED_TRACE(stream ? "read ahead" : "fetched");
      EXPECT_THROW(
          {
            auto stmt = std::make_shared<TPgSQLStatement>();
            wire.ExecuteStmt(stmt, "SELECT c", 1);
            TFetchFieldProc read = [](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
              // A null or empty value has no bytes to take.
              if (size > 0) source.ReadString(size);
            };
            if (stream) {
              TPgSQLReadStream& s = stmt->ReadStream();
              s.Reset(&wire);
              wire.GetReader().Run(&s);
              while (s.FetchStmt(&wire, 10, nullptr, read) > 0) {
              }
            } else {
              while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 10, 0, nullptr, read);
            }
          },
          EPgError);
    }
  }
}

// ---- SCRAM against a peer that checks the proof with OpenSSL ----

Bytes Hmac(const Bytes& key, const std::string& data) {
  unsigned char out[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return Bytes(out, out + n);
}

std::string B64(const Bytes& b) {
  // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
  // writes. 16 bytes need 24 + 1; the resize below drops the NUL again.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes UnB64(const std::string& s) {
  Bytes out(s.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 32-byte proof comes as 44 characters
  // ending in one '=', which decode to 33 bytes, and the one too many is cut off here.
  size_t pad = s.size() >= 2 && s[s.size() - 1] == '=' ? (s[s.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The server's half of a SCRAM-SHA-256 exchange as a script. Kind picks the one thing it does
// wrong, and ProofValid and ClientNonce keep what the test examines afterwards.
struct ScramPeer {
  enum Variant {
    Good,
    BadSignature,
    TrailingVerifier,
    ForeignNonce,
    NoIterations,
    HugeIterations,
    UnknownAttribute
  };
  Variant Kind = Good;
  std::string Password = "pencil";
  bool ProofValid = false;
  std::string ClientNonce;

  void operator()(int fd, int) {
    ReadStartup(fd);
    Bytes mechs;
    PutStr(mechs, "SCRAM-SHA-256");
    mechs.push_back(0);
    SendBytes(fd, Auth(10, mechs));
    ClientMsg first = ReadMsg(fd);
    std::string body(first.Body.begin(), first.Body.end());
    size_t nul = body.find('\0');
    // The mechanism name ends at the NUL and is followed by a four-byte length, so the client's
    // message begins 5 bytes on.
    std::string clientFirst = body.substr(nul + 5);
    std::string clientFirstBare = clientFirst.substr(3);  // after "n,,"
    ClientNonce = clientFirstBare.substr(clientFirstBare.find("r=") + 2);
    Bytes salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The combined nonce must start with the client's own, which ties the answer to this exchange.
    // The foreign one does not.
    std::string nonce = Kind == ForeignNonce ? "someone-else" : ClientNonce + "srv";
    std::string serverFirst = "r=" + nonce + ",s=" + B64(salt) + ",i=4096";
    if (Kind == NoIterations) serverFirst = "r=" + nonce + ",s=" + B64(salt);
    if (Kind == HugeIterations) serverFirst = "r=" + nonce + ",s=" + B64(salt) + ",i=2000000000";
    if (Kind == UnknownAttribute) serverFirst = "r=" + nonce + ",x=1,s=" + B64(salt) + ",i=4096";
    SendBytes(fd, Auth(11, Raw(serverFirst)));
    ClientMsg final = ReadMsg(fd);
    // A client that rejected the challenge leaves without a proof; ReadMsg then gives type 0.
    if (final.Type != 'p') return;
    std::string clientFinal(final.Body.begin(), final.Body.end());
    // The part before the proof is covered by the signature and so has to be kept exactly as
    // received.
    std::string withoutProof = clientFinal.substr(0, clientFinal.find(",p="));
    Bytes proof = UnB64(clientFinal.substr(clientFinal.find(",p=") + 3));
    Bytes salted(32);
    // Uses the 4096 iterations announced above. The kinds that announce something else are to be
    // refused by the client before it gets this far.
    PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()), salt.data(),
                      static_cast<int>(salt.size()), 4096, EVP_sha256(), 32, salted.data());
    Bytes clientKey = Hmac(salted, "Client Key");
    Bytes storedKey(32);
    SHA256(clientKey.data(), clientKey.size(), storedKey.data());
    // Both sides build this text from the messages exchanged. A changed byte in any of the three
    // parts changes both signatures.
    std::string authMessage = clientFirstBare + "," + serverFirst + "," + withoutProof;
    Bytes signature = Hmac(storedKey, authMessage);
    Bytes recovered(32);
    // The proof is the client key XORed with the signature, so the same XOR brings the key back.
    // Its hash must equal the stored key, which shows that the client knew the password without
    // sending it.
    for (size_t i = 0; i < 32 && i < proof.size(); ++i) recovered[i] = proof[i] ^ signature[i];
    Bytes check(32);
    SHA256(recovered.data(), 32, check.data());
    // The size is checked too, because a longer proof with 32 right bytes at the front would pass
    // the comparison.
    ProofValid = check == storedKey && proof.size() == 32;
    Bytes serverKey = Hmac(salted, "Server Key");
    std::string verifier = "v=" + B64(Hmac(serverKey, authMessage));
    // As long as a real signature but with other contents, so the client has to compare the value
    // and not just its form.
    if (Kind == BadSignature) verifier = "v=" + B64(Bytes(32, 7));
    // The signature in front is right; the client must refuse the verifier because of what follows
    // it.
    if (Kind == TrailingVerifier) verifier += ",x";
    SendBytes(fd, Auth(12, Raw(verifier)));
    // In the other kinds the client has to give up by itself, so no start-up follows that might
    // hide a missed check.
    if (Kind == Good) {
      SendBytes(fd, TrustStartup());
      if (ReadMsg(fd).Type == 'Q') SendBytes(fd, VersionReply("PostgreSQL 15.0 on x"));
    }
    DrainUntilClosed(fd);
  }
};

TEST(WirePeer, ScramExchange) {
  struct Case {
    ScramPeer::Variant Kind;
    bool Ok;
    const char* Message;
  } cases[] = {
      {ScramPeer::Good, true, ""},
      {ScramPeer::BadSignature, false, "Authentication failed"},
      {ScramPeer::TrailingVerifier, false, "Authentication failed"},
      {ScramPeer::ForeignNonce, false, "Authentication failed"},
      {ScramPeer::NoIterations, false, "Authentication failed"},
      {ScramPeer::HugeIterations, false, "unacceptable SCRAM iteration count"},
      {ScramPeer::UnknownAttribute, false, "Unexpected server response"},
  };
  std::vector<std::string> nonces;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    // Shared with the lambda below. Handing the object itself to the peer would copy it, and the
    // proof and nonce would be recorded in the copy.
    auto script = std::make_shared<ScramPeer>();
    script->Kind = c.Kind;
    {
      LoopbackPeer peer([script](int fd, int i) { (*script)(fd, i); });
      Client client;
      client.Password = "pencil";
      Result r = ConnectPeer(peer, client);
      EXPECT_EQ(r.Ok, c.Ok) << r.Message;
      if (!c.Ok) {
        // These failures are raised as a plain Exception, unlike the protocol errors of the other
        // tests, so code that catches EPgError alone does not see them.
        EXPECT_EQ(r.Class, "Exception");
        EXPECT_NE(r.Message.find(c.Message), std::string::npos) << r.Message;
      }
    }
    // In these two kinds the client has to answer the challenge before it can succeed or fail, so
    // the proof must have been checked and found right. The value is read after the peer's thread
    // has been joined.
    if (c.Kind == ScramPeer::Good || c.Kind == ScramPeer::BadSignature) {
      EXPECT_TRUE(script->ProofValid);
    }
    nonces.push_back(script->ClientNonce);
  }
  // Nonces are fresh for each exchange, and long enough.
  for (size_t i = 0; i < nonces.size(); ++i) {
    EXPECT_GE(nonces[i].size(), 24u);
    // Compares each nonce with all earlier ones, so a value repeated anywhere in the run is found.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(nonces[i], nonces[j]);
  }
}

TEST(WireScram, PrimitivesEqualOpenSsl) {
  // HMAC treats keys by the 64-byte block of SHA-256: up to 64 bytes they are padded, from 65 on
  // they are hashed first. The lengths lie on both sides of that limit, and the empty key is
  // included.
  for (size_t keyLength : {0u, 5u, 64u, 65u, 200u}) {
    Bytes key(keyLength, 0x5a);
    std::string data = "some data to sign";
    EXPECT_EQ(TZelwire30::CalcHMAC(key, Raw(data)), Hmac(key, data)) << keyLength;
  }
  for (int iterations : {1, 2, 4096}) {
    Bytes salt{9, 8, 7};
    // 40 bytes are more than one SHA-256 output of 32, so a second block has to be derived and cut
    // to its first 8 bytes.
    Bytes expected(40);
    PKCS5_PBKDF2_HMAC("pw", 2, salt.data(), 3, iterations, EVP_sha256(), 40, expected.data());
    EXPECT_EQ(TZelwire30::CalcPBKDF2(Raw("pw"), salt, iterations, 40), expected) << iterations;
    // Longer than the hash's block, so as an HMAC key the password is itself hashed first.
    Bytes longPassword(100, 'k');
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(longPassword.data()), 100, salt.data(), 3, iterations,
                      EVP_sha256(), 32, expected.data());
    // The call above wrote 32 bytes; the last 8 are still those of the earlier derivation and have
    // to go before the comparison.
    expected.resize(32);
    EXPECT_EQ(TZelwire30::CalcPBKDF2(longPassword, salt, iterations, 32), expected) << iterations;
  }
}

}  // namespace
}  // namespace zel
