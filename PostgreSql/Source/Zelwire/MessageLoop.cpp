// The message loop, the protocol 3.0 dispatch, errors, notices and
// notifications.
#include <charconv>
#include <cstring>

#include "Zelmessages/Zelmessages.h"
#include "Zelwire/Zelwire.h"
#include "access/KdConsts.h"
#include "rtl/CodePages.h"

namespace zel {

TPgSeverity StringToSeverity(std::string_view s) {
  static constexpr std::pair<std::string_view, TPgSeverity> words[] = {
      {"ERROR", TPgSeverity::sevError},   {"FATAL", TPgSeverity::sevFatal},
      {"PANIC", TPgSeverity::sevPanic},   {"WARNING", TPgSeverity::sevWarning},
      {"NOTICE", TPgSeverity::sevNotice}, {"DEBUG", TPgSeverity::sevDebug},
      {"INFO", TPgSeverity::sevInfo},     {"LOG", TPgSeverity::sevLog}};
  for (const auto& [word, severity] : words)
    if (s == word) return severity;
  return TPgSeverity::sevUnknown;
}

TPgSeverity ErrorCodeToSeverity(std::string_view code) {
  return code == "28000" ? TPgSeverity::sevFatal : TPgSeverity::sevUnknown;
}

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

String Trim(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Decimal text to a number; 0 for text that is none (a peer's bad field
// must not stop the message from being read to its end).
int32_t LenientInt(const String& s) {
  int32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}

String DecodeWith(uint32_t codePage, const TBytes& bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return DecodeServerText(codePage, raw);
}

// Message types whose body may be long; the others are refused above the
// limit libpq uses for them. A parameter description ('t') carries four
// bytes for each of up to 65535 placeholders.
bool IsLongMessageType(char type) {
  return type == 'T' || type == 'D' || type == 'd' || type == 'V' || type == 'E' || type == 'N' ||
         type == 'A' || type == 't';
}

constexpr int32_t ShortMessageLimit = 30000;
constexpr int32_t LongMessageLimit = 0x3fffffff;

}  // namespace

void SplitErrorMsg(String& msg, TPgSeverity& severity) {
  size_t p = msg.find(':');
  if (p == String::npos) {
    msg = Trim(msg);
    severity = TPgSeverity::sevError;
    return;
  }
  severity = StringToSeverity(Trim(msg.substr(0, p)));
  msg = Trim(msg.substr(p + 1));
}

void TZelwire::RaiseError(const String& msg) { throw EPgError(TPgSeverity::sevFatal, msg); }

void TZelwire::RaiseError(std::unique_ptr<EPgError> error) {
  EPgError copy(*error);
  throw copy;
}

void TZelwire::SetProtocolState(TPgProtocolState state, const TPgSQLStatementRef& stmt) {
  FProtocolState = state;
  if (state == TPgProtocolState::psIsReadyForQuery || state == TPgProtocolState::psStmtPreparing ||
      state == TPgProtocolState::psStmtExecuting)
    FActiveStmt = stmt;
  if (state == TPgProtocolState::psStmtFetching && FActiveStmt) FActiveStmt->FNoData = false;
}

char TZelwire::ReadMsgType() {
  if (FNet->IsBounded()) FNet->SkipMessageRest();
  char type = FNet->ReadAnsiChar();
  FCurrentMsgType = type;
  return type;
}

int32_t TZelwire::CheckSize(int32_t length, char type) {
  int32_t limit = IsLongMessageType(type) ? LongMessageLimit : ShortMessageLimit;
  if (length < 4 || length > limit) {
    FNet->ClearMessageBound();
    RaiseError(LoadResString(SMessageBoundExceeded));
  }
  FNet->SetMessageBound(length - 4);
  return length;
}

bool TZelwire::ProcessMessage(char msgType) {
  RaiseError(LoadResString(sUnexpectedServerResponse) + " : " + String(1, msgType));
}

void TZelwire::AbandonLoop(bool closeConnection) {
  FActiveNotices.reset();
  FActiveError.reset();
  if (closeConnection) DropTransport();
}

void TZelwire::ProcessMessageQueue(char requiredResponse, bool whileEqual, bool wait) {
  ZEL_ASSERT(FActiveError == nullptr && FActiveNotices == nullptr);
  if (FNet->GetVio() == nullptr) return;
  char last = whileEqual ? requiredResponse : static_cast<char>(255);
  bool terminated = false;
  try {
    for (;;) {
      // A terminate request is looked at on every turn, not only after a
      // wait, so that a ReadyForQuery buffered with other messages ends the
      // loop as well.
      if (wait && FTerminated.load()) {
        terminated = true;
        wait = false;
      }
      if (!wait && ((last == requiredResponse) != whileEqual)) break;
      if (wait) {
        if (FNet->GetReadBufferAvailable() <= 0) FNet->GetVio()->WaitForData(-1);
        if (FTerminated.load()) {
          terminated = true;
          wait = false;
        }
      }
      last = ReadMsgType();
      if (last == 'Z' && !wait && !terminated && ConsumePendingSync()) {
        // The answer to a terminate request's Sync that no waiting loop read
        // (it was sent while none waited): not this command's own end, which
        // follows it. Its state change is not this command's either.
        TPgProtocolState state = FProtocolState;
        auto stmt = FActiveStmt;
        ProcessMessage(last);
        FProtocolState = state;
        FActiveStmt = std::move(stmt);
        last = static_cast<char>(255);
        continue;
      }
      bool goOn = ProcessMessage(last);
      if (!goOn) {
        if (!wait) {
          // A loop ended by a terminate request ends on that request's answer.
          if (terminated && last == 'Z') ConsumePendingSync();
          break;
        }
        // Waiting: the ReadyForQuery of the terminate request's Sync, or an
        // error after which the server closes the connection, ends it.
        if (FTerminated.load()) {
          if (last == 'Z') ConsumePendingSync();
          terminated = true;
          break;
        }
        if (FActiveError && FActiveError->IsFatalError()) break;
      }
    }
  } catch (const EPgError& e) {
    if (terminated) FTerminated = false;
    // The server's own error explains a connection it closed after it.
    std::unique_ptr<EPgError> pending = std::move(FActiveError);
    AbandonLoop(true);
    if (pending && (e.GetErrorCode() == std::to_string(PgConnectionLostCode))) RaiseError(std::move(pending));
    throw;
  } catch (...) {
    if (terminated) FTerminated = false;
    AbandonLoop(true);
    throw;
  }
  if (terminated) FTerminated = false;
  if (FActiveNotices) {
    std::unique_ptr<TPgErrors> notices = std::move(FActiveNotices);
    if (!FImmediateNotices && FOnNotice) {
      try {
        FOnNotice(*notices);
      } catch (...) {
        FActiveError.reset();
        throw;
      }
    }
  }
  if (FActiveError) {
    std::unique_ptr<EPgError> error = std::move(FActiveError);
    RaiseError(std::move(error));
  }
}

void TZelwire::TerminateMessageLoop() {
  FTerminated = true;
  ++FPendingSyncs;
  try {
    Ping(false);
  } catch (...) {
    // Nothing went out, so no answer will come.
    --FPendingSyncs;
  }
}

void TZelwire::SendOwedSync() {
  if (!FSyncOwed) return;
  FSyncOwed = false;
  FNet->WriteAnsiChar('S');
  FNet->WriteInt32(4);
  Flush();
}

bool TZelwire::ConsumePendingSync() {
  int n = FPendingSyncs.load();
  while (n > 0 && !FPendingSyncs.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return false;
  // The request is answered: no later loop is to end on it.
  if (n == 1) FTerminated = false;
  return true;
}

// ---- TZelwire30 ----

// The reader thread calls this object's virtual operations: it stops
// before any part of the object is destroyed.
TZelwire30::~TZelwire30() { StopReaderForDestruction(); }

void TZelwire30::PutMsgStart(char type) {
  TZelwire::PutMsgStart(type);
  FNet->EnterSizeBlock();
}

void TZelwire30::PutMsgEnd() { FNet->LeaveSizeBlock(true); }

int32_t TZelwire30::GetSize() { return CheckSize(FNet->ReadInt32(), FCurrentMsgType); }

bool TZelwire30::ProcessMessage(char msgType) {
  switch (msgType) {
    case 't': ReadParamDescs(); return true;
    case 'G':
      // The COPY's own end sends the Sync.
      FSyncOwed = false;
      ReadCopyInResponse();
      break;
    default: return DispatchMessage(msgType);
  }
  SetProtocolState(TPgProtocolState::psCopyIn);
  return false;
}

bool TZelwire::DispatchMessage(char msgType) {
  switch (msgType) {
    case 'R': return true;
    case 'K':
      GetSize();
      FProcessID = FNet->ReadInt32();
      FKey = FNet->ReadInt32();
      return true;
    case 'S': {
      GetSize();
      String name = FNet->ReadString(-1);
      String value = FNet->ReadString(-1);
      FServerDefaults.SetValue(name, value);
      return true;
    }
    case 'Z':
      FSyncOwed = false;
      // Protocol 2.0 has no transaction status byte.
      if (GetSize() > 0) FtxnStatus = FNet->ReadByte();
      SetProtocolState(TPgProtocolState::psIsReadyForQuery);
      return false;
    case 'E': {
      bool authenticating = FProtocolState == TPgProtocolState::psAuthenticating ||
                            FProtocolState == TPgProtocolState::psAuthenticated;
      FActiveError = ReadError(true, !authenticating);
      if (FActiveError->IsFatalError()) return false;
      // The server skips to the Sync: it must come for the loop to end.
      SendOwedSync();
      return true;
    }
    case 'N': {
      if (!FActiveNotices) FActiveNotices = std::make_unique<TPgErrors>();
      FActiveNotices->Add(ReadError(false, true));
      if (FImmediateNotices && FOnNotice) {
        FOnNotice(*FActiveNotices);
        FActiveNotices->Clear();
      }
      return true;
    }
    case 'A': ReadNotifications(); return true;
    case 'I':
      GetSize();
      SendOwedSync();
      FActiveError = std::make_unique<EPgError>(TPgSeverity::sevError, LoadResString(SEmptySQLStatement));
      return true;
    case 'T':
      FHasMoreResultSets = FProtocolState == TPgProtocolState::psStmtFetching;
      ReadColDescs();
      return FActiveStmt && FActiveStmt->FSimpleQueryExecute;
    case 'D':
      // Rows belong to a statement; one the client did not ask for is the
      // peer's fault.
      if (!FActiveStmt) RaiseError(LoadResString(sUnexpectedServerResponse) + " : D");
      SetProtocolState(TPgProtocolState::psStmtFetching);
      return false;
    case 'C':
      ReadCompleteStatus();
      SendOwedSync();
      return true;
    case 'G':
      // A 2.0 CopyInResponse has no body.
      SetProtocolState(TPgProtocolState::psCopyIn);
      return false;
    case 'V': SetProtocolState(TPgProtocolState::psFunctionExecuted); return false;
    case '1':
    case '2':
    case 'n': GetSize(); return false;
    case '3': GetSize(); return true;
    case 's': {
      GetSize();
      bool simple = FActiveStmt && FActiveStmt->FSimpleQueryExecute;
      SetProtocolState(TPgProtocolState::psIsReadyForQuery);
      // With the Sync still owed no ReadyForQuery follows.
      return !simple && !FSyncOwed;
    }
    default: return TZelwire::ProcessMessage(msgType);
  }
}

std::unique_ptr<EPgError> TZelwire30::ReadError(bool isError, bool useClientEncoding) {
  int32_t len = FNet->ReadInt32();
  if (len == 1178686529) {
    // "FATA": a server that does not speak 3.0 answered in its old text form.
    FNet->ClearMessageBound();
    String text = "FATA" + FNet->ReadString(-1);
    TPgSeverity severity = TPgSeverity::sevError;
    SplitErrorMsg(text, severity);
    if (isError) FProtocolState = TPgProtocolState::psError;
    return std::make_unique<EPgError>(severity, text);
  }
  CheckSize(len, isError ? 'E' : 'N');
  String code, message, detail, hint, where, fileName, routine, severityText, severityWord;
  int32_t position = 0, line = 0;
  std::vector<std::pair<char, String>> fields;
  uint32_t encoding = FNet->GetUseUnicode() ? CP_UTF8 : FNet->GetEncoding();
  if (!useClientEncoding && !FMessagesCharset.empty()) encoding = EncodingToCodePage(FMessagesCharset);
  FMessagesEncoding = encoding;
  for (;;) {
    auto type = static_cast<char>(FNet->ReadByte());
    if (type == 0) break;
    int32_t n = -1;
    String value = DecodeWith(encoding, FNet->ReadStringAsBytes(n));
    switch (type) {
      case 'S': severityText = value; break;
      case 'V': severityWord = value; break;
      case 'C': code = value; break;
      case 'M': message = value; break;
      case 'D': detail = value; break;
      case 'H': hint = value; break;
      case 'P': position = LenientInt(value); break;
      case 'W': where = value; break;
      case 'F': fileName = value; break;
      case 'L': line = LenientInt(value); break;
      case 'R': routine = value; break;
      default: break;
    }
    fields.emplace_back(type, std::move(value));
  }
  // The non-localised severity, when the server sends it, decides; the
  // localised one only when it is a known English word.
  TPgSeverity severity = TPgSeverity::sevUnknown;
  if (!severityWord.empty()) severity = StringToSeverity(severityWord);
  if (severity == TPgSeverity::sevUnknown) severity = StringToSeverity(severityText);
  if (severity == TPgSeverity::sevUnknown) severity = ErrorCodeToSeverity(code);
  if (severity == TPgSeverity::sevUnknown) severity = TPgSeverity::sevError;
  auto error = std::make_unique<EPgError>(severity, code, message, detail, hint, where, fileName, routine,
                                          position, line);
  error->SetFields(std::move(fields));
  if (isError) FProtocolState = TPgProtocolState::psError;
  return error;
}

void TZelwire30::ReadNotifications() {
  GetSize();
  int32_t pid = FNet->ReadInt32();
  String name = FNet->ReadString(-1);
  String payload = FNet->ReadString(-1);
  if (FOnNotification) FOnNotification(name, pid, payload);
}

void TZelwire30::Ping(bool processResponse) {
  {
    // Written straight to the transport, apart from the send buffer: this
    // may run on another thread than the one that owns the buffer.
    static const uint8_t sync[5] = {'S', 0, 0, 0, 4};
    std::lock_guard<std::mutex> guard(FWriteLock);
    TVqVio* vio = FNet->GetVio();
    if (vio == nullptr)
      throw EPgError(TPgSeverity::sevFatal, PgConnectionLostCode, LoadResString(SNoTransport));
    if (vio->Write(sync, 0, 5) != 5)
      throw EPgError(TPgSeverity::sevFatal, vio->GetLastErrorCode(), vio->GetLastError());
  }
  if (processResponse) ProcessMessageQueue(0, false, false);
}

}  // namespace zel
