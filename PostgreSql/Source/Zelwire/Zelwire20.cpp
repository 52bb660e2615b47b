// Protocol 2.0: what differs from 3.0.
#include "Vqdigest/Vqdigest.h"
#include "Zelmessages/Zelmessages.h"
#include "Zelpwhash/Zelpwhash.h"
#include "Zelwire/Zelwire.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"

namespace zel {

namespace {

// Copies the bytes as they are, with no conversion, so the text passed in must already be UTF-8.
TBytes Utf8Bytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

// Value's bytes cut to Width and padded with zero bytes to it.
void WriteField(TPgSQLNet& net, std::string_view value, size_t width) {
  // The zero fill supplies the padding and the min cuts the text: with width 32, a 5-byte name is
  // followed by 27 zeros, while a 40-byte name loses its last 8 bytes and has no terminating zero.
  TBytes field(width, 0);
  std::copy_n(value.begin(), std::min(width, value.size()), field.begin());
  net.WriteBytes(field);
}

}  // namespace

// As for 3.0: the reader stops before any part of the object goes.
TZelwire20::~TZelwire20() { StopReaderForDestruction(); }

bool TZelwire20::ProcessMessage(char msgType) {
  switch (msgType) {
    case 'I':
      // The empty string's NUL, then the 'Z' a 2.0 server always sends next.
      FNet->ReadByte();
      FNet->ReadByte();
      return false;
    case 'P': FNet->ReadAnsiString(); return true;
    case 'B':
    case 'S':
    case '1':
    case '2':
    case '3':
    case 'n':
    case 's':
    // The qualified name matters: a plain ProcessMessage call here would enter this method again
    // and recurse without end.
    case 't': return TZelwire::ProcessMessage(msgType);
    default: return DispatchMessage(msgType);
  }
}

// Reads the text as raw bytes because the encoding to decode it with is chosen here. A known
// messages charset wins unless the caller asks for the client encoding. With isError false the
// protocol state stays as it was. The exception is returned, not thrown, so the caller decides
// what to do with it.
std::unique_ptr<EPgError> TZelwire20::ReadError(bool isError, bool useClientEncoding) {
  uint32_t encoding = FNet->GetUseUnicode() ? CP_UTF8 : FNet->GetEncoding();
  if (!useClientEncoding && !FMessagesCharset.empty()) encoding = EncodingToCodePage(FMessagesCharset);
  FMessagesEncoding = encoding;
  int32_t n = -1;
  TBytes raw = FNet->ReadStringAsBytes(n);
  String text =
      DecodeServerText(encoding, std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  TPgSeverity severity = TPgSeverity::sevError;
  SplitErrorMsg(text, severity);
  if (isError) FProtocolState = TPgProtocolState::psError;
  return std::make_unique<EPgError>(severity, text);
}

void TZelwire20::SendStartUpMsg(const String& database, const String& userName, const String&) {
  FNet->EnterSizeBlock();
  // 131072 is 2 * 65536: major version 2 in the high 16 bits, minor 0 in the low ones. With the
  // five fixed-width fields below, the body is always 4 + 64 + 32 + 3 * 64 = 292 bytes.
  FNet->WriteInt32(131072);
  WriteField(*FNet, database, 64);
  WriteField(*FNet, userName, 32);
  WriteField(*FNet, "", 64);
  WriteField(*FNet, "", 64);
  WriteField(*FNet, "", 64);
  FNet->LeaveSizeBlock(true);
  Flush();
}

// Shared by the clear text, crypt and MD5 replies. No message letter precedes the size block.
void TZelwire20::SendPassword(const TBytes& password) {
  FNet->EnterSizeBlock();
  FNet->WriteStringAsBytes(password);
  FNet->LeaveSizeBlock(true);
  Flush();
}

void TZelwire20::AuthenticateClearText(const String& password) { SendPassword(Utf8Bytes(password)); }

void TZelwire20::AuthenticateCrypt(const String& password) {
  TBytes salt(2);
  // The salt follows the authentication request on the wire, so it has to be consumed before the
  // reply is sent.
  FNet->ReadBytes(salt.data(), 0, 2);
  SendPassword(TUnixCrypt::Crypt(salt, Utf8Bytes(password)));
}

void TZelwire20::AuthenticateMD5(const String& userName, const String& password) {
  TBytes salt(4);
  FNet->ReadBytes(salt.data(), 0, 4);
  SendPassword(CalMD5PasswordHash(userName, password, salt));
}

void TZelwire20::AuthenticateScram(const String&, const String&, TScramAuthType) {
  RaiseError(LoadResString(sUnexpectedServerResponse) + " : R");
}

void TZelwire20::ReadColDescs() {
  if (!FActiveStmt) RaiseError(LoadResString(sUnexpectedServerResponse) + " : T");
  TPgSQLStatement& stmt = *FActiveStmt;
  uint16_t count = FNet->ReadWord();
  stmt.FFieldsCount = count;
  // One bit per column, rounded up to whole bytes: 9 columns take (9 + 7) / 8 = 2 bytes. FetchRow
  // and PreFetchRow read exactly this many bytes before each row's values, so the size must match
  // the column count.
  stmt.FFieldNulls.assign((count + 7u) / 8u, 0);
  stmt.FFields.SetLength(count);
  // Another holder may still share this array; copying it first keeps the loop below from
  // overwriting the descriptions that holder sees.
  if (count > 0 && stmt.FFields.UseCount() > 1) stmt.FFields = stmt.FFields.Copy();
  for (size_t i = 0; i < count; ++i) {
    TPgSQLItemDesc& d = stmt.FFields[i];
    d.FieldName = FNet->ReadString(-1);
    d.TypeOid = FNet->ReadCardinal();
    d.TypeSize = FNet->ReadInt16();
    d.TypeModifier = FNet->ReadInt32();
  }
}

void TZelwire20::ReadNotifications() {
  int32_t pid = FNet->ReadInt32();
  String name = FNet->ReadString(-1);
  if (FOnNotification) FOnNotification(name, pid, String());
}

// Returns -1 for NULL, otherwise the number of value bytes that follow. It consumes the length
// from the wire, so call it once per column, in order, after the row's bitmap has been read and
// the previous value consumed.
int32_t TZelwire20::ReadFieldLength(const TPgSQLStatement& stmt, int32_t i) {
  auto bit = static_cast<size_t>(i);
  // The highest bit is the first column and a set bit means a value is present: 0xA0 gives values
  // for columns 0 and 2 and NULL for column 1. A NULL has no length on the wire, so nothing is
  // read for it.
  if ((stmt.FFieldNulls[bit / 8] & (0x80u >> (bit % 8))) == 0) return -1;
  // The length on the wire counts its own 4 bytes: 9 means 5 bytes of value and 4 an empty one.
  // Anything below 4 is refused, since 3 would otherwise come out as -1 and pass for NULL.
  int32_t length = FNet->ReadInt32() - 4;
  if (length < 0) RaiseError(LoadResString(SMessageBoundExceeded));
  return length;
}

void TZelwire20::FetchRow(TPgSQLStatement& stmt, int32_t rowNo, void* fetchBlock,
                          const TFetchFieldProc& fetchFieldProc) {
  if (!stmt.FFieldNulls.empty())
    FNet->ReadBytes(stmt.FFieldNulls.data(), 0, static_cast<int32_t>(stmt.FFieldNulls.size()));
  for (int32_t i = 0; i < stmt.FFieldsCount; ++i) {
    int32_t length = ReadFieldLength(stmt, i);
    if (fetchFieldProc) {
      // A message has no length here: the reads of the value are counted
      // through a bound of its own.
      FNet->SetMessageBound(length < 0 ? 0 : length);
      try {
        fetchFieldProc(*FBufferProvider, length, fetchBlock, rowNo, i);
      } catch (const EPgError& e) {
        // After a fatal error the rest of the row is not read; only the bound is removed before
        // the error goes on.
        if (e.IsFatalError()) {
          FNet->ClearMessageBound();
          throw;
        }
        SkipFailedRow(stmt, i);
        throw;
      } catch (...) {
        SkipFailedRow(stmt, i);
        throw;
      }
      // The callback may read less than the whole value: if it takes 4 bytes of 10, the other 6
      // are dropped here so that the next column's length is read from the right place. The
      // remainder must be taken before the bound is cleared.
      int64_t rest = FNet->GetMessageRemaining();
      FNet->ClearMessageBound();
      if (rest > 0) FNet->FlushReceive(static_cast<int32_t>(rest));
    } else if (length > 0) {
      FNet->FlushReceive(length);
    }
  }
}

void TZelwire20::SkipFailedRow(const TPgSQLStatement& stmt, int32_t failed) {
  // A row has no length of its own here: the rest of it is found by reading
  // each later column's length, as a whole row would be read. A server
  // error met after the row comes second to the value's own.
  try {
    int64_t rest = FNet->GetMessageRemaining();
    FNet->ClearMessageBound();
    if (rest > 0) FNet->FlushReceive(static_cast<int32_t>(rest));
    for (int32_t i = failed + 1; i < stmt.FFieldsCount; ++i) {
      int32_t length = ReadFieldLength(stmt, i);
      if (length > 0) FNet->FlushReceive(length);
    }
    // Reads on past the failed row so that the connection is left in step for the next command.
    ProcessMessageQueue(0, false, false);
  } catch (const EPgError& e) {
    // Swallowing a non-fatal error lets FetchRow rethrow the value's own; a fatal one replaces it.
    if (e.IsFatalError()) throw;
  }
}

void TZelwire20::PreFetchRow(TPgSQLStatement& stmt, TPgSQLReadStream& stream) {
  if (!stmt.FFieldNulls.empty())
    FNet->ReadBytes(stmt.FFieldNulls.data(), 0, static_cast<int32_t>(stmt.FFieldNulls.size()));
  for (int32_t i = 0; i < stmt.FFieldsCount; ++i) {
    int32_t length = ReadFieldLength(stmt, i);
    // The stream gets the length without its own 4 bytes, and the bitmap is not stored: a NULL
    // survives only as the length -1, whose bytes are the same in either order.
    int32_t wire = FastSwap(length);
    stream.WriteData(reinterpret_cast<const uint8_t*>(&wire), 4);
    if (length > 0) stream.WriteNetData(this, length);
  }
}

void TZelwire20::Ping(bool processResponse) {
  auto stmt = std::make_shared<TPgSQLStatement>();
  InternalExecuteStmt(stmt, String(), processResponse);
}

void TZelwire20::CallServerFunc(uint32_t funcOID, const TPgSQLFuncParams& params, TPgSQLFuncParam& result) {
  SkipPendingRows();
  SetProtocolState(TPgProtocolState::psFunctionExecuting);
  FNet->WriteAnsiChar('F');
  FNet->WriteStringAsBytes({' '});
  FNet->WriteCardinal(funcOID);
  FNet->WriteInt32(static_cast<int32_t>(params.size()));
  for (const TPgSQLFuncParam& p : params) {
    if (p.IsNull) {
      FNet->WriteInt32(-1);
    } else if (p.DataType == TPgSQLFuncDataType::fdtInteger) {
      FNet->WriteInt32(4);
      FNet->WriteInt32(p.VInteger);
    } else {
      FNet->WriteInt32(p.Size);
      FNet->WriteBytes(static_cast<const uint8_t*>(p.VPointer), 0, p.Size);
    }
  }
  Flush();
  ProcessMessageQueue(0, false, false);
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psFunctionExecuted);
  int32_t tooLong = 0;
  // The reply has no overall length: each 'G' brings a size and a value, and '0' ends it.
  for (;;) {
    char b = FNet->ReadAnsiChar();
    if (b == '0') break;
    if (b != 'G') RaiseError(LoadResString(sUnexpectedServerResponse));
    result.Size = FNet->ReadInt32();
    if (result.DataType == TPgSQLFuncDataType::fdtInteger) {
      if (result.Size == 4)
        result.VInteger = FNet->ReadInt32();
      else if (result.Size > 0)
        FNet->FlushReceive(result.Size);
    } else if (result.Size > 0) {
      // Stores what fits and drops the rest: with Capacity 100 and a 250-byte result, 100 bytes
      // are kept, 150 flushed, and Size still reports 250.
      int32_t n = std::min(result.Size, std::max(result.Capacity, 0));
      if (n > 0) FNet->ReadBytes(static_cast<uint8_t*>(result.VPointer), 0, n);
      if (n < result.Size) {
        FNet->FlushReceive(result.Size - n);
        tooLong = result.Size;
      }
    }
  }
  SetProtocolState(TPgProtocolState::psIsReadyForQuery);
  ProcessMessageQueue(0, false, false);
  // Raised only after the whole reply has been read, so the connection stays usable after the
  // error.
  if (tooLong > 0)
    throw EPgError(TPgSeverity::sevError,
                   Format(LoadResString(SFuncResultTooLong), {tooLong, result.Capacity}));
}

void TZelwire20::EndCopyDataBlock() {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  // Copy data carries no message length in 2.0, so there is no block to close, only buffered bytes
  // to send.
  Flush();
}

void TZelwire20::PutCopyEnd() {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  Flush();
  ProcessMessageQueue(0, false, false);
}

}  // namespace zel
