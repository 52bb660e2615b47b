/*
 * Opens, configures and ends a PostgreSQL session held by a wire protocol object, which is either
 * owned or borrowed from another connection. Connect logs in, checks the server kind, marks the
 * session connected, and only then settles the encoding, date and bytea formats and search path,
 * because those steps run statements and test the server version. Session facts come from
 * parameters the server reported where present, otherwise from SHOW queries. Property setters
 * store options and push some of them into a live session. One spare connection for fetches is
 * kept under its own lock and dropped once the main connection is closed.
 */
#include "Zelkernel/Zelkernel.h"

#include <cctype>

#include "Zelcharsets/Zelcharsets.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "access/KdConsts.h"
#include "rtl/CodePages.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

// Read in the connection's constructor, so a later change reaches only connections created
// afterwards. Malformed text makes that constructor raise EConvertError.
String BCDPrecision;

namespace {

// Holds the protocol lock for a scope (Lock takes it once).
class TProtocolGuard {
public:
  explicit TProtocolGuard(TZelwire* protocol) : FLock(protocol->Lock()) {}
  ~TProtocolGuard() { FLock.Leave(); }
  TProtocolGuard(const TProtocolGuard&) = delete;
  TProtocolGuard& operator=(const TProtocolGuard&) = delete;

private:
  TPgSQLCriticalSection& FLock;
};

// Narrows the half-open range [b, e) from both ends, so all-blank text ends with b == e and gives
// "". The casts to unsigned char matter because isspace is undefined for negative char values.
String TrimText(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

String UpperText(String s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

String LowerText(String s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts an optional sign and one to nine digits, with blanks around them. The limit of nine
// keeps std::stoi from overflowing, since 999999999 still fits an int. Leading zeros count too, so
// a ten-digit "0000000001" is refused, as are empty text and a lone sign.
int ToInt(const String& text) {
  String t = TrimText(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size() || t.size() - i > 9) throw EConvertError("'" + text + "' is not a valid integer value");
  for (size_t j = i; j < t.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(t[j])))
      throw EConvertError("'" + text + "' is not a valid integer value");
  return std::stoi(t);
}

bool Contains(const String& s, const char* part) { return s.find(part) != String::npos; }

// The name of an encoding of the table, in the letter case given; "" when
// the table has no such name.
bool IsKnownEncoding(const String& name) {
  if (name.empty()) return false;
  for (const TPgCodePageRec& rec : CodePages)
    if (SameText(name, rec.Name)) return true;
  // SetClientEncoding picks this name for servers before 8.1, so it has to pass even without an
  // entry in the table.
  return SameText(name, "UNICODE");
}

}  // namespace

// Both results are zeroed first, so blank text gives 0 and 0. "18" gives 18 and 0, and "18, 4"
// gives 18 and 4 because ToInt trims each part. The split is at the first comma, so "18," and
// "1,2,3" raise from the second ToInt.
void GetPrecAndScale(const String& value, int& precision, int& scale) {
  precision = 0;
  scale = 0;
  String v = TrimText(value);
  if (v.empty()) return;
  size_t comma = v.find(',');
  if (comma == String::npos) {
    precision = ToInt(v);
    return;
  }
  precision = ToInt(v.substr(0, comma));
  scale = ToInt(v.substr(comma + 1));
}

// Works in two passes: the order is read from the text first, then the style keeps or overrides
// it. "SQL, DMY" stays doDMY, plain "POSTGRES" falls from doYMD to doMDY, and "ISO, DMY" ends as
// doYMD. The search is case-sensitive, which is why callers pass the text through UpperText.
void ParseDateStyle(const String& s, TDateStyle& style, TDateOrder& order) {
  if (Contains(s, "DMY"))
    order = TDateOrder::doDMY;
  else if (Contains(s, "MDY"))
    order = TDateOrder::doMDY;
  else if (Contains(s, "HIDE_TIME"))
    order = TDateOrder::doHideTime;
  else if (Contains(s, "SHOW_TIME"))
    order = TDateOrder::doShowTime;
  else
    order = TDateOrder::doYMD;
  if (Contains(s, "ISO")) {
    style = TDateStyle::dsISO;
    // The ISO style fixes the order, whatever order word the setting also carries.
    order = TDateOrder::doYMD;
  } else if (Contains(s, "SQL") || Contains(s, "POSTGRES")) {
    style = Contains(s, "SQL") ? TDateStyle::dsSQL : TDateStyle::dsPostgres;
    if (order != TDateOrder::doMDY && order != TDateOrder::doDMY) order = TDateOrder::doMDY;
  } else if (Contains(s, "GERMAN")) {
    style = TDateStyle::dsGerman;
    order = TDateOrder::doDMY;
  } else if (Contains(s, "REDWOOD")) {
    style = TDateStyle::dsRedwood;
    // This style also keeps the two time-display orders, which the SQL and POSTGRES branch above
    // would replace with doMDY.
    if (order != TDateOrder::doDMY && order != TDateOrder::doShowTime && order != TDateOrder::doHideTime)
      order = TDateOrder::doDMY;
  } else {
    // The order found in the first pass is left as it is here.
    style = TDateStyle::dsUnknown;
  }
}

// ---- TPgSQLConnection

TPgSQLConnection::TPgSQLConnection() : FTypes(std::make_unique<TPgSQLTypes>(this)) {
  InstallPgValueServices();
  InstallTextLiteralServices();
  GetPrecAndScale(BCDPrecision, FBCDPrecision, FBCDScale);
  FAutoCommit = true;
}

TPgSQLConnection::~TPgSQLConnection() {
  // The commands of pooled record sets and of the internal transaction go
  // while the protocol they may still use is there.
  FRecordSetPool.clear();
  // The transaction must forget this connection before the reference to it is given up, or it
  // could keep a pointer to a destroyed object.
  if (FInternalTransaction) FInternalTransaction->RemoveConnection(this);
  FInternalTransaction.reset();
  // Destructors are noexcept by default, so an exception leaving this one would end the process. A
  // failed goodbye to the server is therefore dropped.
  try {
    Disconnect();
  } catch (...) {
  }
  // Disconnect returns at once on a connection that is already closed, so the spare connection is
  // released here as well.
  std::lock_guard<TCriticalSection> guard(FSwapLock);
  FSwapConnection.reset();
}

void TPgSQLConnection::InitCommandProp(TVqCommand& command) {
  command.SetProp(prSimpleQueryExecute, true);
  if (auto* cmd = dynamic_cast<TPgSQLCommand*>(&command)) cmd->FEngineStatement = true;
}

void TPgSQLConnection::InitRecordSetProp(TVqRecordSet& recordSet) {
  recordSet.SetProp(prSimpleQueryExecute, true);
  recordSet.SetProp(prExtendedFieldsInfo, false);
  // The engine's own queries read every column as text.
  recordSet.SetProp(prFieldsAsText, true);
}

// An explicit port wins and 0 stands for "not set". The QuestDB flag is tested before the Redshift
// one.
int32_t TPgSQLConnection::ConnectPort() const {
  if (FPort != 0) return FPort;
  if (FQuestDBConnection) return 8812;
  if (FRedshiftConnection) return 5439;
  return 5432;
}

// Automatic selection uses the 3.0 protocol, the same as pv30. There is no fall back to 2.0, which
// has to be chosen explicitly.
std::unique_ptr<TZelwire> TPgSQLConnection::NewProtocol() const {
  switch (FProtocolVersion) {
    case TProtocolVersion::pv30:
    case TProtocolVersion::pvAuto: return std::make_unique<TZelwire30>();
    case TProtocolVersion::pv20: return std::make_unique<TZelwire20>();
  }
  ZEL_ASSERT(false);
  return nullptr;
}

void TPgSQLConnection::InternalConnect() {
  try {
    // An owned protocol object is reused after a Reset. A new one is made on the first connect, or
    // when the connection had been borrowing another session, which turns it back into a native
    // one.
    if (!FOwnProtocol || !FNativeConnection) {
      FOwnProtocol = NewProtocol();
      FBorrowedProtocol = nullptr;
      FNativeConnection = true;
    } else {
      FOwnProtocol->Reset();
    }
    FOwnProtocol->SetUseUnicode(FUseUnicode);
    FOwnProtocol->SetMessagesCharset(FMessagesCharset);
    FOwnProtocol->SetSSLOptions(FSSLMode, FIOHandler, FHttpOptions, FProxyOptions, FSSLOptions);
    FOwnProtocol->FIsQuestDBServer = FQuestDBConnection;
    FOwnProtocol->Connect(FServer, ConnectPort(), FConnectionTimeout, FDatabase, FUsername, FPassword,
                          FApplicationName, FIPVersion);
  } catch (const EPgError& e) {
    // The object is dropped on failure, so the next attempt starts with a new one. During the
    // error hook Protocol() therefore returns null. ProcessInternalException does not return.
    FOwnProtocol.reset();
    ProcessInternalException(e);
  } catch (...) {
    FOwnProtocol.reset();
    throw;
  }
}

void TPgSQLConnection::Connect(const String& connectString) {
  if (FConnected) return;
  try {
    InternalConnect();
    TZelwire* protocol = FOwnProtocol.get();
    // The server kind is known only after login. On a mismatch FConnected is still false, so the
    // Disconnect in the handler below does nothing and the network session is closed by the block
    // after it.
    if (FRedshiftConnection != protocol->FIsRedshiftServer)
      throw Exception(LoadResString(FRedshiftConnection ? SPostreSQLNotSupported : SRedshiftNotSupported));
    // Has to be set before the steps below: the version getters report 0 and SetCurrentSchema
    // raises while it is false.
    FConnected = true;
    protocol->SetImmediateNotices(FImmediateNotices);
    // The hooks capture this connection, so notices on a protocol lent out through AssignConnect
    // still arrive at the lender.
    protocol->FOnNotice = [this](TPgErrors& errors) { DoOnNotice(errors); };
    protocol->FOnNotification = [this](const String& name, int32_t pid, const String& message) {
      DoOnNotification(name, pid, message);
    };
    SetClientEncoding();
    // These server kinds get fixed formats and are not asked for the settings.
    if (FRedshiftConnection || FQuestDBConnection) {
      FIntegerDateTimes = true;
      FByteaOutputAsHex = true;
    } else {
      // An empty string means the server reported no such parameter, and only then is a query
      // spent on it. The same pattern serves bytea_output and datestyle below.
      String s = protocol->GetServerParameter("integer_datetimes");
      if (!s.empty())
        FIntegerDateTimes = LowerText(s) == "on";
      else
        GetIntegerDateTimes();
      s = protocol->GetServerParameter("bytea_output");
      if (!s.empty())
        FByteaOutputAsHex = LowerText(s) == "hex";
      else
        GetByteaOutput();
    }
    String ds = protocol->GetServerParameter("datestyle");
    if (!ds.empty())
      ParseDateStyle(UpperText(ds), FDateStyle, FDateOrder);
    else if (!FRedshiftConnection && !FQuestDBConnection)
      GetDateStyle();
    if (!FSchema.empty()) SetCurrentSchema(FSchema);
    TVqConnection::Connect(connectString);
  } catch (const EFailOver&) {
    // A fail-over ends Connect without an error and without the Disconnect that other exceptions
    // get.
    return;
  } catch (...) {
    Disconnect();
    // A session refused before it was marked connected (the server kind)
    // is ended here, not left open until the next Connect.
    if (!FConnected && FNativeConnection && FOwnProtocol && FOwnProtocol->GetNet()) {
      try {
        FOwnProtocol->Disconnect();
      } catch (...) {
      }
    }
    throw;
  }
}

// Closes an owned session but keeps its protocol object, which InternalConnect can then Reset and
// reuse. A borrowed protocol is only forgotten, so the lender's session stays open. Calling this
// on a closed connection does nothing.
void TPgSQLConnection::Disconnect() {
  if (!FConnected) return;
  // The next session may have a different search path, so the remembered schema must not carry
  // over.
  FCachedSchema.clear();
  TVqConnection::Disconnect();
  FInTransaction = false;
  if (FNativeConnection && FOwnProtocol && FOwnProtocol->GetNet()) {
    try {
      FOwnProtocol->Disconnect();
    } catch (...) {
      // The spare connection is released on the failing path too, before the error goes on to the
      // caller.
      ReleaseSwapConnection();
      throw;
    }
  }
  if (!FNativeConnection) FBorrowedProtocol = nullptr;
  ReleaseSwapConnection();
}

void TPgSQLConnection::Ping() {
  TZelwire* protocol = Protocol();
  if (!protocol || !FConnected) throw Exception(LoadResString(SConnectionIsClosed));
  TProtocolGuard guard(protocol);
  protocol->Ping(true);
}

// Once FIsValid is false this method answers false without contacting the server. Ping errors are
// turned into that flag, which ReturnSwapConnection later reads to decide whether a connection is
// worth keeping.
bool TPgSQLConnection::CheckIsValid() {
  if (!FIsValid) return false;
  TZelwire* protocol = Protocol();
  if (!protocol || !FConnected) {
    FIsValid = false;
    return false;
  }
  try {
    TProtocolGuard guard(protocol);
    protocol->Ping(true);
  } catch (...) {
    FIsValid = false;
  }
  return FIsValid;
}

// Takes no protocol lock, unlike Ping: waiting for the lock could delay the cancel until the
// exchange it should interrupt has finished.
void TPgSQLConnection::BreakExec() {
  if (TZelwire* protocol = Protocol()) protocol->RequestCancel();
}

// Copies options, not the session. FSchemas is not copied, because Connect rebuilds it from
// FSchema, and the notice and notification handlers are left to GetNewConnection. A source of
// another class passes on only what the layer's Assign copies.
void TPgSQLConnection::Assign(const TVqConnection& source) {
  TVqConnection::Assign(source);
  const auto* src = dynamic_cast<const TPgSQLConnection*>(&source);
  if (!src) return;
  FDatabase = src->FDatabase;
  FPort = src->FPort;
  FProtocolVersion = src->FProtocolVersion;
  FConnectionTimeout = src->FConnectionTimeout;
  FSSLMode = src->FSSLMode;
  FUseUnicode = src->FUseUnicode;
  FCharset = src->FCharset;
  FMessagesCharset = src->FMessagesCharset;
  FSchema = src->FSchema;
  FEnablePgTimeStamps = src->FEnablePgTimeStamps;
  FIntervalAsString = src->FIntervalAsString;
  FEnableGeometrics = src->FEnableGeometrics;
  FEnableComposites = src->FEnableComposites;
  FEnableDomains = src->FEnableDomains;
  FEnableNumerics = src->FEnableNumerics;
  FEnableZelgeo = src->FEnableZelgeo;
  FBCDPrecision = src->FBCDPrecision;
  FBCDScale = src->FBCDScale;
  FApplicationName = src->FApplicationName;
  FIPVersion = src->FIPVersion;
  FIntegerDateTimes = src->FIntegerDateTimes;
  FImmediateNotices = src->FImmediateNotices;
  FRedshiftConnection = src->FRedshiftConnection;
  FQuestDBConnection = src->FQuestDBConnection;
  FMultipleConnections = src->FMultipleConnections;
}

// Makes this connection share the source's session. The protocol is held as a plain pointer, so
// the source must keep it alive while it is borrowed. A null source or one of another class just
// detaches, and assigning a connection to itself is ignored because the Disconnect would close its
// own session.
void TPgSQLConnection::AssignConnect(TVqConnection* source) {
  if (source == this) return;
  Disconnect();
  auto* src = dynamic_cast<TPgSQLConnection*>(source);
  if (!src) {
    TVqConnection::AssignConnect(nullptr);
    FBorrowedProtocol = nullptr;
    return;
  }
  Assign(*src);
  FBorrowedProtocol = src->Protocol();
  GetInternalTransaction()->AssignConnect(src->GetInternalTransaction());
  FNativeConnection = false;
  // The connection counts as connected only if the lender has a live network session at this
  // moment.
  FConnected = FBorrowedProtocol && FBorrowedProtocol->GetNet();
}

void TPgSQLConnection::SetServer(const String& value) {
  if (value == FServer) return;
  TVqConnection::SetServer(value);
  // Full verification compares against the host name, so the expected name has to follow the
  // server when it changes after the mode was set.
  if (FSSLMode == TSSLMode::_smVerifyFull && FSSLOptions) FSSLOptions->ExpectedHostName = FServer;
}

void TPgSQLConnection::AdjustSSLOptions() {
  if (!FSSLOptions) FSSLOptions = std::make_shared<TSSLOptions>();
  // Only the two verify modes turn validation on, and they also clear AcceptAnyCertificate. The
  // other modes turn validation off and leave that switch as it was.
  bool verifies = FSSLMode == TSSLMode::_smVerifyCA || FSSLMode == TSSLMode::_smVerifyFull;
  if (verifies) FSSLOptions->AcceptAnyCertificate = false;
  FSSLOptions->ValidateCertificate = verifies;
  if (FSSLMode == TSSLMode::_smVerifyFull) FSSLOptions->ExpectedHostName = FServer;
}

void TPgSQLConnection::ReturnToPool() {
  // The layer detaches the notice and notification hooks.
  TVqConnection::ReturnToPool();
}

String TPgSQLConnection::GetSessionParameter(const String& name) const {
  TZelwire* protocol = Protocol();
  return protocol ? protocol->GetServerParameter(name) : String();
}

String TPgSQLConnection::GetServerVersion() const {
  TZelwire* protocol = Protocol();
  return protocol ? protocol->FServerVersion : String();
}

String TPgSQLConnection::GetServerVersionFull() const {
  TZelwire* protocol = Protocol();
  return protocol ? protocol->FServerVersionFull : String();
}

int TPgSQLConnection::GetMajorServerVersion() const {
  TZelwire* protocol = Protocol();
  // Reports 0 while not connected, so VersionIsEqualOrHigher is then false for the versions tested
  // here.
  return FConnected && protocol ? protocol->FMajorServerVersion : 0;
}

int TPgSQLConnection::GetMinorServerVersion() const {
  TZelwire* protocol = Protocol();
  return FConnected && protocol ? protocol->FMinorServerVersion : 0;
}

bool TPgSQLConnection::VersionIsEqualOrHigher(int majorVer, int minorVer) const {
  int major = GetMajorServerVersion();
  return major > majorVer || (major == majorVer && GetMinorServerVersion() >= minorVer);
}

int32_t TPgSQLConnection::GetProcessID() const {
  TZelwire* protocol = Protocol();
  ZEL_ASSERT(protocol != nullptr);
  return protocol->GetBackendPID();
}

void TPgSQLConnection::DoOnNotice(TPgErrors& errors) {
  if (FOnNotice) FOnNotice(errors);
}

void TPgSQLConnection::DoOnNotification(const String& name, int32_t pid, const String& message) {
  if (FOnNotification) FOnNotification(name, pid, message);
}

void TPgSQLConnection::ProcessInternalException(const EPgError& e) { ProcessInternalException(e, FOwner); }

void TPgSQLConnection::ProcessInternalException(const EPgError& e, std::weak_ptr<void> component) {
  // The component is set on a copy, as the caller's exception is const.
  EPgError copy(e);
  copy.SetComponent(std::move(component));
  bool fail = true;
  DoError(copy, fail);
  if (fail) throw copy;
  throw EAbort("Operation aborted");
}

// ---- session set-up

String TPgSQLConnection::SessionValue(const String& sql) {
  // No row and a NULL both come back as "", which callers read as "unknown".
  std::optional<Variant> v = QueryFirstValue(sql);
  return v && !v->IsNull() ? v->AsString() : String();
}

void TPgSQLConnection::GetIntegerDateTimes() {
  if (!VersionIsEqualOrHigher(8, 0)) {
    FIntegerDateTimes = false;
    return;
  }
  FIntegerDateTimes = LowerText(SessionValue("show integer_datetimes")) == "on";
}

void TPgSQLConnection::GetByteaOutput() {
  // The bytea_output setting exists from 9.0 on. Older servers write bytea in the escape form.
  if (!VersionIsEqualOrHigher(9, 0)) {
    FByteaOutputAsHex = false;
    return;
  }
  FByteaOutputAsHex = LowerText(SessionValue("show bytea_output")) == "hex";
}

void TPgSQLConnection::GetDateStyle() {
  // For older servers the style and order keep the values they had.
  if (!VersionIsEqualOrHigher(8, 0)) return;
  String s = SessionValue("show datestyle");
  if (s.empty()) {
    FDateStyle = TDateStyle::dsUnknown;
    FDateOrder = TDateOrder::doYMD;
    return;
  }
  ParseDateStyle(UpperText(s), FDateStyle, FDateOrder);
}

String TPgSQLConnection::GetServerEncoding() { return SessionValue("show server_encoding"); }

void TPgSQLConnection::SetClientEncoding() {
  TZelwire* protocol = Protocol();
  String serverEnc = UpperText(protocol->GetServerParameter("server_encoding"));
  if (serverEnc.empty() && !FRedshiftConnection && !FQuestDBConnection) serverEnc = GetServerEncoding();
  if (serverEnc.empty()) serverEnc = FCharset;
  String clientEnc = UpperText(protocol->GetServerParameter("client_encoding"));
  String newEnc = FCharset;
  // Remembered because newEnc may be replaced by the server's name below. A charset option must be
  // in the encoding table even when it equals the server's own encoding, while a name taken from
  // the server need not be.
  bool fromCaller = !newEnc.empty();
  if (newEnc.empty()) {
    if (!serverEnc.empty())
      newEnc = serverEnc;
    else if (FUseUnicode)
      newEnc = "UTF8";
  }
  // Servers from 8.1 on call this encoding UTF8 and older ones UNICODE, so "UTF8" on an 8.0 server
  // is sent as "UNICODE".
  if (newEnc == "UTF8" || newEnc == "UNICODE") newEnc = VersionIsEqualOrHigher(8, 1) ? "UTF8" : "UNICODE";
  if (protocol->FIsRedshiftServer) newEnc = "UTF8";
  // No statement is sent when no encoding could be determined or the session already uses the
  // wanted one.
  if (!newEnc.empty() && UpperText(newEnc) != clientEnc) {
    // Only names of the encoding table reach the statement; the server's
    // own encoding name (SQL_ASCII, say) is taken as it reported it.
    bool serverName = !fromCaller && SameText(newEnc, serverEnc);
    if (!IsKnownEncoding(newEnc) && !serverName) throw Exception("Unknown client encoding: '" + newEnc + "'");
    // The name is placed between quotes in the statement text, so only letters, digits and
    // underscores may pass, including in a name the server reported.
    for (char c : newEnc)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        throw Exception("Unknown client encoding: '" + newEnc + "'");
    ExecuteSQL("SET client_encoding='" + newEnc + "'");
  }
  uint32_t codePage = EncodingToCodePage(SameText(newEnc, "UNICODE") ? String("UTF8") : newEnc);
  // Bytes per character: 1 in Unicode mode, otherwise the widest character of the code page, and 1
  // again when the code page is 0.
  FCharLength = FUseUnicode ? 1 : (codePage ? CodePageMaxCharSize(codePage) : 1);
  FEncoding = codePage;
  // An undetermined server encoding counts as Unicode.
  FUnicodeServer = serverEnc.empty() || serverEnc == "UTF8" || serverEnc == "UNICODE";
  protocol->SetClientEncoding(FEncoding);
}

// ---- schemas

String TPgSQLConnection::GetCurrentSchema() {
  if (!FConnected) throw Exception(LoadResString(SConnectionIsClosed));
  return SessionValue("SELECT CURRENT_SCHEMA()");
}

void TPgSQLConnection::SetCurrentSchema(const String& value) {
  if (!FConnected) throw Exception(LoadResString(SConnectionIsClosed));
  String text;
  if (TrimText(value).empty()) {
    text = "public";
    FSchemas = {"public"};
  } else {
    // Besides returning the quoted text, this call fills FSchemas with the individual names that
    // GetCachedSchema and GetSchemaNamesForSQL use.
    text = PgSQLInfo().QuoteSchemasIfNeed(value, FSchemas);
  }
  ExecuteSQL("SET search_path TO " + text);
  // Stored only after the server has accepted the path. The cached schema is cleared for the same
  // change, so the next GetCachedSchema works it out anew.
  FSchema = text;
  FCachedSchema.clear();
  FMultipleSchema = FSchemas.size() > 1;
}

String TPgSQLConnection::GetCachedSchema() {
  // An empty string doubles as "not cached", so a server answer of "" is asked for again on the
  // next call.
  if (FCachedSchema.empty()) {
    // One schema, unquoted: the first of the search path set here, else
    // the server's answer.
    if (!FSchema.empty() && !FSchemas.empty())
      FCachedSchema = FSchemas.front();
    else
      FCachedSchema = GetCurrentSchema();
  }
  return FCachedSchema;
}

// Mode 0 gives a comma-separated list, other modes give CASE arms. With schemas a and b that is
// 'a','b' or WHEN 'a' THEN 0 WHEN 'b' THEN 1, so the number is the position in the search path. An
// empty list gives empty text.
String TPgSQLConnection::GetSchemaNamesForSQL(int mode) const {
  String out;
  for (size_t i = 0; i < FSchemas.size(); ++i) {
    String literal = PgSQLInfo().ToStringConst(FSchemas[i]);
    if (mode == 0) {
      if (i) out += ",";
      out += literal;
    } else {
      if (i) out += " ";
      out += "WHEN " + literal + " THEN " + std::to_string(i);
    }
  }
  return out;
}

// ---- fetch connections

TPgSQLConnection* TPgSQLConnection::GetNewConnection() {
  // QuerySwapConnection already holds this lock when it calls here, so the lock must allow the
  // same thread to enter twice.
  std::lock_guard<TCriticalSection> guard(FSwapLock);
  TPgSQLConnection* conn = FConnectionFactory ? FConnectionFactory() : new TPgSQLConnection();
  // A factory may hand out a connection that is already open. It keeps its own settings and
  // handlers.
  if (!conn->GetConnected()) {
    conn->Assign(*this);
    conn->FOnNotice = FOnNotice;
    conn->FOnNotification = FOnNotification;
  }
  return conn;
}

// Hands the spare connection to the caller, who owns it until ReturnSwapConnection. The slot is
// empty meanwhile, so a second request gets another connection. If Connect raises, the unique_ptr
// destroys the new object.
TPgSQLConnection* TPgSQLConnection::QuerySwapConnection() {
  std::lock_guard<TCriticalSection> guard(FSwapLock);
  std::unique_ptr<TPgSQLConnection> conn = std::move(FSwapConnection);
  if (!conn) conn.reset(GetNewConnection());
  if (!conn->GetConnected()) conn->Connect(String());
  return conn.release();
}

// Takes ownership back and clears the caller's pointer. A pooled connection goes to its pool, a
// valid one fills the empty slot, and one that fits neither case is destroyed when owned leaves
// scope.
void TPgSQLConnection::ReturnSwapConnection(TPgSQLConnection*& conn) {
  if (!conn) return;
  std::lock_guard<TCriticalSection> guard(FSwapLock);
  std::unique_ptr<TPgSQLConnection> owned(conn);
  conn = nullptr;
  if (owned->FPool) {
    owned.release()->ReturnToPool();
  } else if (owned->FIsValid && !FSwapConnection) {
    FSwapConnection = std::move(owned);
  }
  // If this connection was closed while the other was lent out, the one just stored is dropped
  // again.
  ReleaseSwapConnection();
}

void TPgSQLConnection::ReleaseSwapConnection() {
  std::lock_guard<TCriticalSection> guard(FSwapLock);
  if (!FConnected) FSwapConnection.reset();
}

// ---- properties

bool TPgSQLConnection::SetProp(int id, const Variant& value) {
  switch (id) {
    case prConnectionTimeout:
      FConnectionTimeout = value.AsInteger();
      if (FConnected && Protocol()) Protocol()->SetTimeout(FConnectionTimeout);
      return true;
    case prDatabase: FDatabase = value.AsString(); return true;
    case prPort: FPort = value.AsInteger(); return true;
    case prLastInsertId: FLastInsertId = value.AsInt64(); return true;
    case prMultipleConnections: FMultipleConnections = value.AsBoolean(); return true;
    case prIPVersion: {
      int v = value.AsInteger();
      if (v < 0 || v > 2) throw EArgumentOutOfRangeException("IP version out of range");
      FIPVersion = static_cast<TIPVersion>(v);
      return true;
    }
    case prUseUnicode: {
      bool v = value.AsBoolean();
      if (v == FUseUnicode) return true;
      // Redshift connections use Unicode whatever value is asked for.
      FUseUnicode = FRedshiftConnection ? true : v;
      if (FConnected) {
        Protocol()->SetUseUnicode(FUseUnicode);
        SetClientEncoding();
      }
      return true;
    }
    case prSchema: {
      String v = value.AsString();
      if (FRedshiftConnection) {
        FSchema.clear();
        return true;
      }
      if (v == FSchema) return true;
      // The statement runs first: when it fails, the option keeps its value.
      if (FConnected) SetCurrentSchema(v);
      // SetCurrentSchema has stored the quoted text, and this puts back the caller's own. For a
      // blank value the session's path is public while the option still reads back as given.
      FSchema = v;
      return true;
    }
    case prCharset: {
      String v = value.AsString();
      if (v == FCharset) return true;
      FCharset = TrimText(v);
      if (FConnected) SetClientEncoding();
      return true;
    }
    case prEnablePgTimeStamps: FEnablePgTimeStamps = value.AsBoolean(); return true;
    case prIntervalAsString: FIntervalAsString = value.AsBoolean(); return true;
    case prEnableGeometrics: FEnableGeometrics = value.AsBoolean(); return true;
    case prEnableComposites: FEnableComposites = value.AsBoolean(); return true;
    case prProtocolVersion: {
      int v = value.AsInteger();
      if (v < 0 || v > 2) throw EArgumentOutOfRangeException("Protocol version out of range");
      auto pv = static_cast<TProtocolVersion>(v);
      if (pv == FProtocolVersion) return true;
      // The protocol object is built for one version, so the session ends and the object is
      // dropped. InternalConnect then makes one of the new kind. Setting the current version again
      // returns earlier and keeps the session.
      Disconnect();
      if (FNativeConnection) FOwnProtocol.reset();
      FProtocolVersion = FRedshiftConnection ? TProtocolVersion::pv30 : pv;
      return true;
    }
    case prSSLMode: {
      int v = value.AsInteger();
      if (v < 0 || v > 5) throw EArgumentOutOfRangeException("SSL mode out of range");
      FSSLMode = static_cast<TSSLMode>(v);
      AdjustSSLOptions();
      return true;
    }
    case prApplicationName: FApplicationName = value.AsString(); return true;
    case prBCDPrecision: GetPrecAndScale(value.AsString(), FBCDPrecision, FBCDScale); return true;
    case prEnableDomains: FEnableDomains = value.AsBoolean(); return true;
    case prImmediateNotices:
      FImmediateNotices = value.AsBoolean();
      if (FConnected && Protocol()) Protocol()->SetImmediateNotices(FImmediateNotices);
      return true;
    case prMessagesCharset: {
      String v = value.AsString();
      if (v == FMessagesCharset) return true;
      FMessagesCharset = TrimText(v);
      // Passed on whenever a protocol object exists, even before login, unlike the options that
      // also require FConnected.
      if (Protocol()) Protocol()->SetMessagesCharset(FMessagesCharset);
      return true;
    }
    case prRedshiftConnection: FRedshiftConnection = value.AsBoolean(); return true;
    case prQuestDBConnection: FQuestDBConnection = value.AsBoolean(); return true;
    case prEnableZelgeo: FEnableZelgeo = value.AsBoolean(); return true;
    case prEnableNumerics: FEnableNumerics = value.AsBoolean(); return true;
    default: return TVqConnection::SetProp(id, value);
  }
}

bool TPgSQLConnection::GetProp(int id, Variant& value) const {
  switch (id) {
    case prConnectionTimeout: value = Variant(FConnectionTimeout); return true;
    case prDatabase: value = Variant(FDatabase); return true;
    case prPort: value = Variant(FPort); return true;
    case prLastInsertId: value = Variant(FLastInsertId); return true;
    case prMultipleConnections: value = Variant(FMultipleConnections); return true;
    // Enum options are returned as numbers, the form in which SetProp takes them.
    case prIPVersion: value = Variant(static_cast<uint8_t>(FIPVersion)); return true;
    case prUseUnicode: value = Variant(FUseUnicode); return true;
    case prSchema: value = Variant(FSchema); return true;
    case prCharset: value = Variant(FCharset); return true;
    case prEnablePgTimeStamps: value = Variant(FEnablePgTimeStamps); return true;
    case prIntervalAsString: value = Variant(FIntervalAsString); return true;
    case prEnableGeometrics: value = Variant(FEnableGeometrics); return true;
    case prEnableComposites: value = Variant(FEnableComposites); return true;
    case prProtocolVersion: value = Variant(static_cast<uint8_t>(FProtocolVersion)); return true;
    case prSSLMode: value = Variant(static_cast<int32_t>(FSSLMode)); return true;
    case prEnableDomains: value = Variant(FEnableDomains); return true;
    case prImmediateNotices: value = Variant(FImmediateNotices); return true;
    case prMessagesCharset: value = Variant(FMessagesCharset); return true;
    case prRedshiftConnection: value = Variant(FRedshiftConnection); return true;
    case prQuestDBConnection: value = Variant(FQuestDBConnection); return true;
    case prEnableZelgeo: value = Variant(FEnableZelgeo); return true;
    case prEnableNumerics: value = Variant(FEnableNumerics); return true;
    // Cleared first, so an id that the layer does not fill in leaves no stale value behind.
    default: value = Variant(); return TVqConnection::GetProp(id, value);
  }
}

}  // namespace zel
