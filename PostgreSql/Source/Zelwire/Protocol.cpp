// The protocol object's life cycle, connection set-up, disconnect and
// cancel.
#include "Zelwire/Zelwire.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "Zelmessages/Zelmessages.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"

namespace zel {

namespace {

bool IsConnectionLost(const EPgError& e) {
  return e.GetErrorCode() == std::to_string(PgConnectionLostCode) &&
         e.GetMessage() == LoadResString(SConnectionLost);
}

bool TriesSSLFirst(_TSSLMode mode) {
  return mode == _TSSLMode::_smRequire || mode == _TSSLMode::_smPrefer || mode == _TSSLMode::_smVerifyCA ||
         mode == _TSSLMode::_smVerifyFull;
}

bool RequiresSSL(_TSSLMode mode) {
  return mode == _TSSLMode::_smRequire || mode == _TSSLMode::_smVerifyCA || mode == _TSSLMode::_smVerifyFull;
}

bool FileExists(const String& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Runs a callable when the scope ends.
template <class F>
class TScopeExit {
public:
  explicit TScopeExit(F f) : FF(std::move(f)) {}
  ~TScopeExit() { FF(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  F FF;
};

}  // namespace

TZelwire::TZelwire() { Init(); }

TZelwire::~TZelwire() { Finalize(); }

void TZelwire::StopReaderForDestruction() noexcept {
  try {
    if (FReader) FReader->Stop();
  } catch (...) {
  }
}

void TZelwire::Init() {
  FNet = std::make_unique<TPgSQLNet>();
  FNet->SetTimeoutCancel([this] { RequestCancel(); });
  FBufferProvider = std::make_unique<TPgNetBufferProvider>(FNet.get());
  FReader = std::make_unique<TPgSQLReader>(this);
}

void TZelwire::Finalize() {
  FReader.reset();
  FBufferProvider.reset();
  FNet.reset();
}

void TZelwire::Reset() {
  bool useUnicode = FNet ? FNet->GetUseUnicode() : false;
  uint32_t encoding = FNet ? FNet->GetEncoding() : 0;
  auto converter = FNet ? FNet->GetTextConverter() : nullptr;
  Finalize();
  Init();
  FNet->SetUseUnicode(useUnicode);
  FNet->SetEncoding(encoding);
  FNet->SetTextConverter(converter);
  // A loop that ended in an exception may have left these; the next loop
  // must start without them.
  FActiveError.reset();
  FActiveNotices.reset();
  FTerminated = false;
  FPendingSyncs = 0;
  FSyncOwed = false;
  FProtocolState = TPgProtocolState::psNone;
  FActiveStmt.reset();
}

TPgSQLCriticalSection& TZelwire::Lock() {
  FLock.Enter();
  // No exchange starts while the reader owns the connection.
  if (FReader) FReader->WaitForStop();
  return FLock;
}

void TZelwire::Unlock() { FLock.Leave(); }

void TZelwire::SetSSLOptions(_TSSLMode sslMode, const std::shared_ptr<TVqIOHandler>& ioHandler,
                             const std::shared_ptr<THttpOptions>& httpOptions,
                             const std::shared_ptr<TProxyOptions>& proxyOptions,
                             const std::shared_ptr<TSSLOptions>& sslOptions) {
  FSSLMode = sslMode;
  FIOHandler = ioHandler;
  FHttpOptions = httpOptions;
  FProxyOptions = proxyOptions;
  FSSLOptions = sslOptions;
}

void TZelwire::PutMsgStart(char type) { FNet->WriteAnsiChar(type); }

void TZelwire::Flush() {
  std::lock_guard<std::mutex> guard(FWriteLock);
  FNet->FlushSend();
}

String TZelwire::GetServerParameter(const String& name) const {
  int i = FServerDefaults.IndexOfName(name);
  return i < 0 ? String() : FServerDefaults.GetValueFromIndex(i);
}

void TZelwire::SetTimeout(int32_t value) {
  ZEL_ASSERT(FNet != nullptr && FNet->GetVio() != nullptr);
  FNet->GetVio()->SetTimeout(value);
  // Each statement's time-out may cancel it once.
  FNet->ArmTimeoutCancel();
}

void TZelwire::SetUseUnicode(bool value) {
  FNet->SetUseUnicode(value);
  if (FNet->GetEncoding() == 0) FNet->SetEncoding(CP_UTF8);  // the platform's default is UTF-8 as well
}

void TZelwire::SetClientEncoding(uint32_t encoding) {
  FNet->SetEncoding(encoding);
  // The code page only names the encoding: its own conversion differs from
  // the server's for several of them, so text converts by the server name.
  FNet->SetTextConverter(ServerEncodingConverter(encoding));
}

void TZelwire::SetMessagesCharset(const String& value) {
  if (FMessagesCharset != value) FMessagesCharset = value;
}

void TZelwire::DropTransport() {
  // Under the write lock: a terminate request may be writing through it.
  std::lock_guard<std::mutex> guard(FWriteLock);
  if (FNet) FNet->SetVio(nullptr);
}

TVqVioHandler* TZelwire::GetSecureVio() const {
  auto* vio = FNet ? dynamic_cast<TVqVioHandler*>(FNet->GetVio()) : nullptr;
  return vio != nullptr && vio->GetIsSecure() ? vio : nullptr;
}

// ---- connect ----

std::unique_ptr<TVqVio> TZelwire::CreateVio(TVqVio::TDeadline deadline) {
  std::shared_ptr<TVqIOHandler> ioHandler = FIOHandler.lock();
  std::shared_ptr<THttpOptions> httpOptions = FHttpOptions.lock();
  std::shared_ptr<TProxyOptions> proxyOptions = FProxyOptions.lock();
  std::shared_ptr<TSSLOptions> sslOptions = FSSLOptions.lock();
  bool tunnel = httpOptions && httpOptions->Enabled;
  std::unique_ptr<TVqVio> vio;
  bool sslHandler = ioHandler && ioHandler->GetHandlerType() == "ssl";
  if ((ioHandler && !sslHandler) || (sslHandler && FSSLMode != _TSSLMode::_smDisable)) {
    auto handler = std::make_unique<TVqVioHandler>(FServer, FPort, ioHandler, httpOptions, proxyOptions,
                                                   sslOptions, FSSHOptions.lock(), FIPVersion);
    // The certificate checks: verify-full checks chain and host, verify-ca
    // the chain; the other modes check the chain when a root certificate is
    // there to check it against (as libpq does), and the host never.
    // The options' switches add the chain check (Validate) or drop the
    // root-file rule (AcceptAny) in the modes that do not verify.
    TVqSslVerify verify = TVqSslVerify::svNone;
    if (FSSLMode == _TSSLMode::_smVerifyFull)
      verify = TVqSslVerify::svFull;
    else if (FSSLMode == _TSSLMode::_smVerifyCA || (sslOptions && sslOptions->ValidateCertificate))
      verify = TVqSslVerify::svCA;
    else if (!sslOptions || !sslOptions->AcceptAnyCertificate) {
      const char* home = std::getenv("HOME");
      if ((sslOptions && FileExists(sslOptions->CACert)) ||
          ((!sslOptions || sslOptions->CACert.empty()) &&
           FileExists(String(home ? home : "") + "/.postgresql/root.crt")))
        verify = TVqSslVerify::svCA;
    }
    handler->SetVerify(verify);
    vio = std::move(handler);
  } else if (FSSLMode == _TSSLMode::_smDisable) {
    if (tunnel)
      vio = std::make_unique<TVqVioHttp>(ioHandler, httpOptions, proxyOptions, FServer, FPort, FIPVersion);
    else
      vio = std::make_unique<TVqVioTcp>(proxyOptions, "", FServer, FPort, FIPVersion);
  } else {
    throw EPgError(TPgSeverity::sevError,
                   LoadResString(tunnel ? SCantCreateSSLConnectionViaHttp : SCantCreateSSLConnection));
  }
  try {
    vio->SetConnectionTimeout(FConnectionTimeout);
    vio->SetDeadline(deadline);
    vio->SetTimeout(FConnectionTimeout);
    vio->Connect();
  } catch (const SocketException& e) {
    String text = vio->GetLastError().empty() ? e.GetMessage() : vio->GetLastError();
    int32_t code = vio->GetLastErrorCode();
    vio.reset();
    throw EPgError(TPgSeverity::sevFatal, code, text);
  }
  return vio;
}

void TZelwire::TryToInitiateSSL(TPgSQLNet& net) {
  net.WriteInt32(8);
  net.WriteInt32(80877103);
  net.FlushSend();
  char answer = net.ReadAnsiChar();
  if (answer == 'S') {
    // Anything the server sent after its 'S' came in plaintext, before the
    // handshake: it cannot be trusted as part of the secured session.
    if (net.GetReadBufferAvailable() > 0) RaiseError(LoadResString(SUnencryptedDataAfterSSL));
    auto* vio = dynamic_cast<TVqVioHandler*>(net.GetVio());
    ZEL_ASSERT(vio != nullptr);
    try {
      vio->SetIsSecure(true);
    } catch (const SocketException& e) {
      throw EPgError(TPgSeverity::sevFatal, vio->GetLastErrorCode(), e.GetMessage());
    }
    return;
  }
  if (answer == 'N') {
    if (RequiresSSL(FSSLMode)) RaiseError(LoadResString(SSSLConnectionNotAllowed));
    return;
  }
  if (answer == 'E' && &net == FNet.get()) {
    // A server that fails before it negotiates (out of processes, say)
    // answers with an error, as libpq reads it.
    RaiseError(ReadError(true, false));
  }
  RaiseError(Format(LoadResString(SInvalidSSLResponse), {String(1, answer)}));
}

void TZelwire::StartConnection(bool trySSL, const String& database, const String& userName,
                               const String& applicationName) {
  DropTransport();
  std::unique_ptr<TVqVio> vio = CreateVio(FConnectDeadline);
  {
    std::lock_guard<std::mutex> guard(FWriteLock);
    FNet->SetVio(std::move(vio));
  }
  FNet->SetDeadline(FConnectDeadline);
  if (TriesSSLFirst(FSSLMode) || trySSL) TryToInitiateSSL(*FNet);
  SendStartUpMsg(database, userName, applicationName);
}

void TZelwire::Connect(const String& server, int32_t port, int32_t connectionTimeout, const String& database,
                       const String& userName, const String& password, const String& applicationName,
                       TIPVersion ipVersion) {
  FServer = server;
  FPort = port;
  FConnectionTimeout = connectionTimeout;
  FIPVersion = ipVersion;
  bool trySSL = false;
  String appName = applicationName;
  if (connectionTimeout > 0)
    FConnectDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectionTimeout);
  else
    FConnectDeadline.reset();
  TScopeExit clearDeadline([this] {
    FConnectDeadline.reset();
    if (FNet) FNet->SetDeadline(std::nullopt);
  });
  // A failed attempt leaves no transport open behind it.
  try {
    for (;;) {
      StartConnection(trySSL, database, userName, appName);
      try {
        Authenticate(userName, password);
      } catch (const EPgError& e) {
        if (!trySSL && FSSLMode == _TSSLMode::_smAllow && e.GetSeverity() == TPgSeverity::sevFatal) {
          trySSL = true;
          continue;
        }
        if (!e.GetMessage().empty() && !IsConnectionLost(e)) throw;
        String msg = LoadResString(SServerClosedTheConnection);
        if (database.empty()) msg += ". " + LoadResString(STryToSpecifyDatabase);
        int32_t code = std::atoi(e.GetErrorCode().c_str());
        throw EPgError(TPgSeverity::sevFatal, code, msg);
      } catch (const Exception& e) {
        if (!trySSL && FSSLMode == _TSSLMode::_smAllow) {
          trySSL = true;
          continue;
        }
        if (!e.GetMessage().empty()) throw;
        String msg = LoadResString(SServerClosedTheConnection);
        if (database.empty()) msg += ". " + LoadResString(STryToSpecifyDatabase);
        throw Exception(msg);
      }
      if (FProtocolState != TPgProtocolState::psAuthenticated) return;
      try {
        ProcessMessageQueue(FIsQuestDBServer ? 'Z' : 'K', false, false);
      } catch (const EPgError& e) {
        if (e.GetSeverity() == TPgSeverity::sevFatal && e.GetErrorCode() == "42704" && !appName.empty()) {
          appName.clear();
          continue;
        }
        throw;
      }
      if (!FIsQuestDBServer) ProcessMessageQueue('N', true, false);
      RequestServerVersion();
      return;
    }
  } catch (...) {
    DropTransport();
    throw;
  }
}

void TZelwire::RequestServerVersion() {
  TPgSQLResultSet rs(this);
  rs.Open("SELECT VERSION()");
  // The answer is the server's: one that is not a single row is its fault,
  // reported as a protocol failure rather than as an impossible state.
  if (rs.GetRecordsCount() != 1 || rs.GetFieldsCount() < 1) RaiseError("Unable to get server version");
  FServerVersionFull = rs.GetValue(0, 0);
  const String& full = FServerVersionFull;
  size_t first = full.find_first_of(" ,");
  if (first != String::npos) {
    size_t second = full.find_first_of(" ,", first + 1);
    if (second != String::npos) FServerVersion = full.substr(first + 1, second - first - 1);
  }
  const String& v = FServerVersion;
  size_t nonDigit = 0;
  while (nonDigit < v.size() && v[nonDigit] >= '0' && v[nonDigit] <= '9') ++nonDigit;
  auto number = [](const String& s, size_t from, size_t to) {
    int64_t n = 0;
    for (size_t i = from; i < to && n < INT32_MAX; ++i) n = n * 10 + (s[i] - '0');
    return static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n);
  };
  if (nonDigit < v.size()) {
    FMajorServerVersion = number(v, 0, nonDigit);
    size_t end = nonDigit + 1;
    while (end < v.size() && v[end] >= '0' && v[end] <= '9') ++end;
    FMinorServerVersion = number(v, nonDigit + 1, end);
  } else if (!v.empty()) {
    FMajorServerVersion = number(v, 0, v.size());
  }
  FIsRedshiftServer = full.find("Redshift") != String::npos;
}

void TZelwire::Disconnect() {
  if (!FNet) return;
  // The transport goes whatever the flush does.
  TScopeExit release([this] { DropTransport(); });
  if (FNet->GetVio() == nullptr) return;
  try {
    FNet->ClearWriteBuffer();
    FNet->WriteAnsiChar('X');
    FNet->WriteInt32(4);
    Flush();
  } catch (const EPgError&) {
  }
}

void TZelwire::RequestCancel() {
  TPgSQLNet net;
  TVqVio::TDeadline deadline;
  if (FConnectionTimeout > 0)
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FConnectionTimeout);
  std::unique_ptr<TVqVio> vio = CreateVio(deadline);
  net.SetVio(std::move(vio));
  net.SetDeadline(deadline);
  if (TriesSSLFirst(FSSLMode)) TryToInitiateSSL(net);
  net.WriteInt32(16);
  net.WriteInt32(80877102);
  net.WriteInt32(FProcessID);
  net.WriteInt32(FKey);
  net.FlushSend();
}

}  // namespace zel
