/*
 * Joins the components an application uses to the engine objects that talk to the server. A
 * connection builds its engine connection from its own fields when it connects and drops it when
 * it disconnects. Data sets and SQL components make record sets and commands from that engine, and
 * register as clients so that they let go of them in time. The order of closing matters: clients
 * first, then connections that borrow the session, then the default transaction, and the engine
 * last. Parameters and macros are found by scanning the SQL text and are filled in before a
 * statement runs.
 */
#include "components/KdAccess.h"

#include <algorithm>
#include <cctype>

#include "components/KdComponents.h"
#include "components/KdServices.h"
#include "net/PgError.h"
#include "net/PgSQLNet.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Tests the six ASCII blanks directly, so the answer does not change with the locale as that of
// std::isspace can, and a negative char needs no cast.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The keywords the connection string takes beyond the user, password and
// host: libpq's, so that one string serves both.
const char* const KnownKeywords[] = {
    "port",       "dbname",   "connect_timeout", "client_encoding", "options", "application_name",
    "sslmode",    "sslcert",  "sslkey",          "sslrootcert",     "sslcrl",  "target_session_attrs",
    "keepalives", "hostaddr", "gssencmode",      "channel_binding"};

// The comparison is exact, so "Port" is not taken for "port".
bool IsKnownKeyword(const String& k) {
  return std::any_of(std::begin(KnownKeywords), std::end(KnownKeywords),
                     [&](const char* n) { return k == n; });
}

}  // namespace

// ---- connection string

std::vector<std::pair<String, String>> TPgConnectionStringBuilder::Parse(const String& text) {
  // Reads keyword=value pairs separated by blanks and keeps them in the order written, duplicates
  // included. For example, host = 'a b' port=5432 gives (host, a b) and (port, 5432). Keywords are
  // not checked here; Apply does that.
  std::vector<std::pair<String, String>> out;
  size_t i = 0, n = text.size();
  // The position is counted from 1 and tells where scanning stopped, which may be after the start
  // of the faulty pair.
  auto fail = [&](const String& why) -> void {
    throw EDatabaseError("Invalid connection string at position " + std::to_string(i + 1) + ": " + why);
  };
  for (;;) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) break;
    size_t start = i;
    while (i < n && text[i] != '=' && !IsSpace(text[i])) ++i;
    String key = text.substr(start, i - start);
    if (key.empty()) fail("keyword expected");
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || text[i] != '=') fail("\"=\" expected after \"" + key + "\"");
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    // The blanks after "=" are already skipped, so "host= port=5432" gives host the value
    // "port=5432". An empty value in the middle of a string therefore has to be written as ''.
    String value;
    if (i < n && text[i] == '\'') {
      ++i;
      for (;;) {
        if (i >= n) fail("unterminated quoted value");
        char c = text[i];
        if (c == '\\' && i + 1 < n) {
          value += text[i + 1];
          i += 2;
          continue;
        }
        if (c == '\'') {
          ++i;
          break;
        }
        value += c;
        ++i;
      }
    } else {
      while (i < n && !IsSpace(text[i])) {
        if (text[i] == '\\' && i + 1 < n) {
          value += text[i + 1];
          i += 2;
          continue;
        }
        value += text[i++];
      }
    }
    out.emplace_back(key, value);
  }
  return out;
}

// The inverse of the value reading in Parse. A plain value stays as it is; an empty one becomes ''
// and a'b becomes 'a\'b', so that Parse gives back the same text.
String TPgConnectionStringBuilder::QuoteValue(const String& value) {
  bool plain = !value.empty() && std::none_of(value.begin(), value.end(),
                                              [](char c) { return IsSpace(c) || c == '\'' || c == '\\'; });
  if (plain) return value;
  String out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Duplicates are applied in order, so the last one wins. A keyword that is not in the text leaves
// its setting alone, and a changed host, user or password closes an open session through its
// setter.
void TPgConnectionStringBuilder::Apply(TCustomKdConnection& connection, const String& text) {
  auto pairs = Parse(text);
  // Every keyword is checked before anything changes.
  for (auto& p : pairs) connection.GetConnectionStringParam(p.first);
  for (auto& p : pairs) connection.SetConnectionStringParam(p.first, p.second);
}

// Writes the non-empty settings as host, the known keywords, then user. The password is left out,
// so a string read here and applied again leaves the password of the connection as it was.
String TPgConnectionStringBuilder::Build(const TCustomKdConnection& connection) const {
  String out;
  auto add = [&](const char* key) {
    String v = connection.GetConnectionStringParam(key);
    if (v.empty()) return;
    if (!out.empty()) out += ' ';
    out += String(key) + "=" + QuoteValue(v);
  };
  add("host");
  for (const char* k : KnownKeywords) add(k);
  add("user");
  return out;
}

// ---- TCustomKdConnection

TCustomKdConnection::TCustomKdConnection(TComponent* owner)
    : TComponent(owner), FSSLOptions(std::make_unique<TKdConnectionSSLOptions>(this)) {}

// Exceptions stop here, since one that leaves a destructor ends the program. Destroying comes
// first, then the session is closed, and the links to other connections are cut.
TCustomKdConnection::~TCustomKdConnection() {
  Destroying();
  try {
    Disconnect();
  } catch (const Exception&) {
    // A connection that fails to close cleanly is dropped all the same.
  }
  // Still set only if Disconnect did not get as far as DoDisconnect's unlinking. The source would
  // otherwise keep a pointer to this destroyed object.
  if (FConnectSource) {
    auto& list = FConnectSource->FBorrowers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  // The list is moved out before the walk, so nothing a borrower does while closing can change the
  // vector being walked. It is empty when DoDisconnect has already dealt with the borrowers.
  for (TCustomKdConnection* b : std::vector<TCustomKdConnection*>(std::move(FBorrowers))) {
    b->FConnectSource = nullptr;
    try {
      b->Disconnect();
    } catch (const Exception&) {
    }
    // Its engine connection borrowed this one's session.
    b->SetIConnection(nullptr);
    b->FIConnection.reset();
  }
  FDefaultTransaction.reset();
  FIConnection.reset();
}

// Both parts are needed: the engine object is absent before the first connect and after a
// disconnect, and while DoConnect is still working it exists without a session.
bool TCustomKdConnection::Connected() const { return FIConnection && FIConnection->GetConnected(); }

// While the form is loading, the value is only remembered, because the properties read after it
// may still change the user or server. Loaded then acts on it.
void TCustomKdConnection::SetConnected(bool value) {
  if (IsLoading()) {
    FStreamedConnected = value;
    return;
  }
  if (value)
    Connect();
  else
    Disconnect();
}

// Makes the connection that SetConnected put off. At design time it stays closed, whatever the
// form says.
void TCustomKdConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected && !IsDesigning()) Connect();
}

void TCustomKdConnection::CheckInactive() const {
  if (Connected()) DatabaseError(LoadResString(SConnectionOpen));
}

// An equal value returns early and so keeps the session. A different one closes it first, because
// the open session belongs to the old user; the same holds for the password and the server.
void TCustomKdConnection::SetUsername(const String& value) {
  if (value == FUsername) return;
  Disconnect();
  FUsername = value;
}

void TCustomKdConnection::SetPassword(const String& value) {
  if (value == FPassword) return;
  Disconnect();
  FPassword = value;
}

void TCustomKdConnection::SetServer(const String& value) {
  if (value == FServer) return;
  Disconnect();
  FServer = value;
}

// Unlike the login settings, this one reaches an open engine at once and needs no new session.
void TCustomKdConnection::SetAutoCommit(bool value) {
  FAutoCommit = value;
  if (FIConnection) FIConnection->FAutoCommit = value;
}

void TCustomKdConnection::GetLoginParams(TStringList& params) const {
  params.Clear();
  params.SetValue("Username", FUsername);
  params.SetValue("Password", FPassword);
  params.SetValue("Server", FServer);
}

// Writes the fields directly instead of through the setters. Connect calls it when no session is
// open, so there is nothing to close.
void TCustomKdConnection::SetLoginParams(const TStringList& params) {
  FUsername = params.GetValue("Username");
  FPassword = params.GetValue("Password");
  FServer = params.GetValue("Server");
}

// Copies the settings shared by all drivers into a new engine, before it connects. FOptions may be
// null, and both BCD flags are then off.
void TCustomKdConnection::SetBaseConnectionProps(TVqConnection& connection) {
  connection.SetUsername(FUsername);
  connection.SetPassword(FPassword);
  connection.SetServer(FServer);
  connection.FAutoCommit = FAutoCommit;
  connection.FEnableBCD = FOptions ? FOptions->EnableBCD() : false;
  connection.FEnableFMTBCD = FOptions ? FOptions->EnableFMTBCD() : false;
  // The transport reads the tunnel and proxy settings as they are when it
  // connects; the TLS files are taken as they are now.
  connection.FIOHandler = IOHandler;
  connection.FHttpOptions = FHttpOptions;
  connection.FProxyOptions = FProxyOptions;
  auto ssl = std::make_shared<TSSLOptions>();
  ssl->CACert = FSSLOptions->CA;
  ssl->ClientCert = FSSLOptions->Cert;
  ssl->ClientKey = FSSLOptions->Key;
  ssl->CipherList = FSSLOptions->CipherList;
  connection.FSSLOptions = std::move(ssl);
}

void TCustomKdConnection::SetConnectionParameters(TKdConnectionParameters& parameters) const {
  parameters.SetServer(FServer);
  parameters.SetUsername(FUsername);
  parameters.SetPassword(FPassword);
}

// Copies settings but not the session or the event handlers. The destination is written through
// its setters, so it disconnects if its user, password or server changes. The tunnel and proxy
// values are copied one by one, so each component keeps its own option objects.
void TCustomKdConnection::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TCustomKdConnection*>(&dest);
  if (!d) {
    TComponent::AssignTo(dest);
    return;
  }
  d->SetUsername(FUsername);
  d->SetPassword(FPassword);
  d->SetServer(FServer);
  d->SetAutoCommit(FAutoCommit);
  d->LoginPrompt = LoginPrompt;
  if (FOptions && d->FOptions) d->FOptions->Assign(*FOptions);
  d->FSSLOptions->Assign(*FSSLOptions);
  THttpOptions& h = *d->FHttpOptions;
  h.Enabled = FHttpOptions->Enabled;
  h.Url = FHttpOptions->Url;
  h.Username = FHttpOptions->Username;
  h.Password = FHttpOptions->Password;
  TProxyOptions& p = *d->FProxyOptions;
  p.Kind = FProxyOptions->Kind;
  p.Hostname = FProxyOptions->Hostname;
  p.Port = FProxyOptions->Port;
  p.Username = FProxyOptions->Username;
  p.Password = FProxyOptions->Password;
}

// Called after a statement has failed. False means that nothing was reconnected and the caller
// should let its own exception go on; true means that the same engine object has a new session and
// the statement may be repeated.
bool TCustomKdConnection::ReconnectAfterLoss() {
  // Inside a transaction the earlier statements are lost with the session, so repeating only the
  // last one would leave half of the work done.
  if (!FIConnection || !FIConnection->GetConnected() || InTransaction()) return false;
  if (FIConnection->CheckIsValid()) return false;
  // The default transaction belongs to the lost session; DefaultTransaction makes a new one when
  // it is next asked for.
  FDefaultTransaction.reset();
  try {
    FIConnection->Disconnect();
  } catch (const Exception&) {
    // The lost session cannot be closed cleanly.
  }
  // CheckIsValid has just answered false for this engine, which is used again, so it is marked
  // valid for the new session.
  FIConnection->FIsValid = true;
  FIConnection->Connect(String());
  // Reached only when Connect has returned without an exception.
  if (FIConnection->FReconnectSuccess) FIConnection->FReconnectSuccess();
  return true;
}

// ---- option bases

void TKdConnectionOptions::SetEnableBCD(bool value) {
  // The field serves the next connect, where SetBaseConnectionProps reads it; an engine that
  // already exists gets the value at once. An owner or engine that is null is allowed.
  FEnableBCD = value;
  if (TVqConnection* c = FOwner ? FOwner->IConnection() : nullptr) c->FEnableBCD = value;
}

void TKdConnectionOptions::SetEnableFMTBCD(bool value) {
  FEnableFMTBCD = value;
  if (TVqConnection* c = FOwner ? FOwner->IConnection() : nullptr) c->FEnableFMTBCD = value;
}

void TKdConnectionOptions::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TKdConnectionOptions*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  // The two BCD flags go through their setters so that an open engine of the destination gets them
  // too. The others are plain fields.
  d->SetEnableBCD(FEnableBCD);
  d->SetEnableFMTBCD(FEnableFMTBCD);
  d->DisconnectedMode = DisconnectedMode;
  d->KeepDesignConnected = KeepDesignConnected;
  d->LocalFailover = LocalFailover;
  d->DefaultSortType = DefaultSortType;
  d->AllowImplicitConnect = AllowImplicitConnect;
}

const TPublishedInfo& TKdConnectionOptions::StaticPublishedInfo() {
  using C = TKdConnectionOptions;
  // Makes the entry of a plain boolean field from a pointer to member. EnableBCD and EnableFMTBCD
  // are written out below because setting them must also reach the engine.
  auto flag = [](const char* name, bool C::*field, bool def) {
    return TPropInfo{name,
                     [field](const TPersistent& o) { return Variant(static_cast<const C&>(o).*field); },
                     [field](TPersistent& o, const Variant& v) { static_cast<C&>(o).*field = v.AsBoolean(); },
                     Variant(def),
                     {},
                     {}};
  };
  // Built on the first call and shared afterwards. The initialization of a local static is
  // thread-safe in C++.
  static const TPublishedInfo info{
      "TKdConnectionOptions",
      nullptr,
      {
          {"EnableBCD",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FEnableBCD); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetEnableBCD(v.AsBoolean()); },
           Variant(false),
           {},
           {}},
          {"EnableFMTBCD",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FEnableFMTBCD); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetEnableFMTBCD(v.AsBoolean()); },
           Variant(false),
           {},
           {}},
          flag("DisconnectedMode", &C::DisconnectedMode, false),
          flag("KeepDesignConnected", &C::KeepDesignConnected, true),
          flag("LocalFailover", &C::LocalFailover, false),
          {"DefaultSortType",
           [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).DefaultSortType)); },
           [](TPersistent& o, const Variant& v) {
             static_cast<C&>(o).DefaultSortType = static_cast<uint8_t>(v.AsInteger());
           },
           Variant(int32_t(0)),
           {},
           {}},
      },
      {}};
  return info;
}

const TPublishedInfo* TKdConnectionOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

void TKdConnectionSSLOptions::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TKdConnectionSSLOptions*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  d->CA = CA;
  d->Cert = Cert;
  d->Key = Key;
  d->CipherList = CipherList;
}

const TPublishedInfo& TKdConnectionSSLOptions::StaticPublishedInfo() {
  using C = TKdConnectionSSLOptions;
  auto text = [](const char* name, String C::*field) {
    return TPropInfo{name,
                     [field](const TPersistent& o) { return Variant(static_cast<const C&>(o).*field); },
                     [field](TPersistent& o, const Variant& v) { static_cast<C&>(o).*field = v.AsString(); },
                     Variant(String()),
                     {},
                     {}};
  };
  static const TPublishedInfo info{
      "TKdConnectionSSLOptions",
      nullptr,
      {text("CA", &C::CA), text("Cert", &C::Cert), text("Key", &C::Key), text("CipherList", &C::CipherList)},
      {}};
  return info;
}

const TPublishedInfo* TKdConnectionSSLOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

// Connects the engine's error callback to OnError, if a handler is assigned at that moment; one
// first assigned later is used from the next connect on. A null engine needs no work here, but
// DoConnect, AssignConnect and DoDisconnect pass it before they drop the engine, so that an
// override can let go of its pointer.
void TCustomKdConnection::SetIConnection(TVqConnection* connection) {
  if (connection && OnError)
    connection->SetOnError([this](Exception& e, bool& fail) { OnError(*this, e, fail); });
}

// Does nothing when already connected. BeforeConnect runs before the login prompt, so names it
// sets are the ones the prompt shows.
void TCustomKdConnection::Connect() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(*this);
  // The handler edits a copy of the three login values. They are taken over only when it answers
  // true; a refusal raises EAbort and leaves them unchanged.
  if (LoginPrompt && OnLogin && !FLoginPromptLocked) {
    TStringList params;
    GetLoginParams(params);
    if (!OnLogin(*this, params)) throw EAbort("Operation aborted");
    SetLoginParams(params);
  }
  PerformConnect(false);
}

// The engine connects first, then the clients are told, then AfterConnect runs, so clients and
// handler find a working session. When DoConnect throws, neither of them is called.
void TCustomKdConnection::PerformConnect(bool /*retry*/) {
  if (Connected()) return;
  DoConnect();
  NotifyClients(true);
  if (AfterConnect) AfterConnect(*this);
}

// Works on a closed connection as well: the use is counted, so a session opened only for this list
// is closed again at the end, also after an exception.
void TCustomKdConnection::GetDatabaseNames(TStrings& list) {
  InternalConnect();
  struct Done {
    TCustomKdConnection* Self;
    ~Done() { Self->InternalDisconnect(); }
  } done{this};
  TVqConnection& engine = *FIConnection;
  // Declared after done and so destroyed before it: the record buffer is freed, the record set
  // goes back to the engine, and only then may the connection close.
  struct Lease {
    TVqConnection* Conn;
    TVqRecordSet* Rs;
    uint8_t* Rec = nullptr;
    ~Lease() {
      if (Rec) Rs->FreeRecBuf(Rec);
      Conn->ReleaseRecordSet(Rs);
    }
  } lease{&engine, engine.GetRecordSet()};
  lease.Rs->SetSQL("SELECT datname FROM pg_database WHERE datallowconn ORDER BY datname");
  lease.Rs->Open();
  // The names are collected here first. The caller's list is cleared only after the last row has
  // been read, so an error on the way leaves it as it was.
  TStringList names;
  lease.Rec = lease.Rs->AllocRecBuf();
  while (lease.Rs->GetNextRecord(lease.Rec))
    names.Add(lease.Rs->GetFieldAsVariant(lease.Rs->GetField(0), lease.Rec).AsString());
  list.Clear();
  for (int i = 0; i < names.Count(); ++i) list.Add(names[i]);
}

// Builds a new engine for each connect. The shared settings go in before SetConnectionProps, so a
// driver can override them, and the error callback is in place before the connect that may need
// it.
void TCustomKdConnection::DoConnect() {
  TVqConnectionClass make = GetIConnectionClass();
  if (!make) DatabaseError(LoadResString(SNoConnection));
  std::unique_ptr<TVqConnection> engine = make();
  SetBaseConnectionProps(*engine);
  SetConnectionProps(*engine);
  SetIConnection(engine.get());
  FIConnection = std::move(engine);
  try {
    FIConnection->Connect(String());
  } catch (...) {
    // A failed connect leaves no engine behind, so IConnection does not give out one without a
    // session. The original exception goes on to the caller.
    SetIConnection(nullptr);
    FIConnection.reset();
    throw;
  }
}

// The order is BeforeDisconnect, the clients, DoDisconnect, AfterDisconnect. A closed connection
// returns at once and raises no events.
void TCustomKdConnection::Disconnect() {
  if (!Connected()) return;
  if (BeforeDisconnect) BeforeDisconnect(*this);
  // Clients close first; their internal disconnects find nothing to count.
  FInternalConnectCount = 0;
  FInternallyConnected = false;
  NotifyClients(false);
  // A client's callback may have closed this connection itself. FIConnection is then null, and
  // DoDisconnect would use it.
  if (!Connected()) return;
  DoDisconnect();
  if (AfterDisconnect) AfterDisconnect(*this);
}

// Shares the session of another component instead of logging in. A null source only disconnects,
// and this object as its own source changes nothing. The source must be open, since there is no
// session to share otherwise.
void TCustomKdConnection::AssignConnect(TCustomKdConnection* source) {
  if (source == this) return;
  Disconnect();
  if (!source) return;
  if (!source->Connected()) DatabaseError(LoadResString(SConnectionNotConnected));
  TVqConnectionClass make = GetIConnectionClass();
  if (!make) DatabaseError(LoadResString(SNoConnection));
  std::unique_ptr<TVqConnection> engine = make();
  SetIConnection(engine.get());
  FIConnection = std::move(engine);
  try {
    FIConnection->AssignConnect(source->FIConnection.get());
  } catch (...) {
    SetIConnection(nullptr);
    FIConnection.reset();
    throw;
  }
  // Each side now holds a raw pointer to the other. DoDisconnect and the destructor remove both,
  // whichever side closes first.
  FConnectSource = source;
  source->FBorrowers.push_back(this);
  NotifyClients(true);
}

void TCustomKdConnection::DoDisconnect() {
  // Connections that use this one's session close first.
  std::vector<TCustomKdConnection*> borrowers = std::move(FBorrowers);
  // A moved-from vector has no specified content, so it is cleared. Cutting FConnectSource before
  // Disconnect keeps the borrower from searching this list for itself.
  FBorrowers.clear();
  for (TCustomKdConnection* b : borrowers) {
    b->FConnectSource = nullptr;
    b->Disconnect();
  }
  if (FConnectSource) {
    auto& list = FConnectSource->FBorrowers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FConnectSource = nullptr;
  }
  // The transaction holds a raw pointer to the engine (see DefaultTransaction), so it goes first.
  FDefaultTransaction.reset();
  FIConnection->Disconnect();
  SetIConnection(nullptr);
  FIConnection.reset();
}

// Counts one use of the connection; each call must be matched by one InternalDisconnect. If two
// data sets open on a closed connection, the first one connects (count 1) and the second makes it
// 2. The count is raised after Connect, so a failed connect counts nothing.
void TCustomKdConnection::InternalConnect() {
  if (!Connected()) {
    Connect();
    FInternallyConnected = true;
  }
  ++FInternalConnectCount;
}

// The last user closes the session only if InternalConnect opened it; a session the application
// opened stays. An open transaction also keeps it, because closing would lose work not yet
// committed. A count of 0 means that Disconnect has already reset it.
void TCustomKdConnection::InternalDisconnect() {
  if (FInternalConnectCount == 0) return;
  if (--FInternalConnectCount == 0 && FInternallyConnected && !InTransaction()) Disconnect();
}

// A client has one entry: registering it again replaces its callback instead of adding a second,
// so it is told once for each change.
void TCustomKdConnection::RegisterClient(void* client, TConnectChangeEvent event) {
  std::lock_guard<std::mutex> g(FClientsLock);
  for (auto& c : FClients)
    if (c.first == client) {
      c.second = std::move(event);
      return;
    }
  FClients.emplace_back(client, std::move(event));
}

void TCustomKdConnection::UnRegisterClient(void* client) {
  std::lock_guard<std::mutex> g(FClientsLock);
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(), [&](auto& c) { return c.first == client; }),
                 FClients.end());
}

int TCustomKdConnection::ClientCount() const {
  std::lock_guard<std::mutex> g(FClientsLock);
  return int(FClients.size());
}

// The callbacks run on a copy, outside the lock. A client that registers or unregisters from its
// callback would otherwise lock the same std::mutex twice, which is not allowed, and change the
// vector during the walk.
void TCustomKdConnection::NotifyClients(bool connecting) {
  std::vector<std::pair<void*, TConnectChangeEvent>> clients;
  {
    std::lock_guard<std::mutex> g(FClientsLock);
    clients = FClients;
  }
  for (auto& c : clients)
    if (c.second) c.second(c.first, connecting);
}

// Made on first use and tied to the current engine, which is why each place that drops or
// reconnects the engine resets it first. Without a session it raises an error instead of making
// one.
TVqTransaction& TCustomKdConnection::DefaultTransaction() {
  if (!Connected()) DatabaseError(LoadResString(SConnectionNotConnected));
  if (!FDefaultTransaction) {
    FDefaultTransaction = FIConnection->NewTransaction();
    FDefaultTransaction->AddConnection(FIConnection.get());
  }
  return *FDefaultTransaction;
}

void TCustomKdConnection::StartTransaction() { DefaultTransaction().StartTransaction(); }
void TCustomKdConnection::StartTransaction(uint8_t isolationLevel, bool readOnly) {
  // The level and the read-only flag are set before the start, since they belong to the
  // transaction about to begin.
  TVqTransaction& t = DefaultTransaction();
  t.FIsolationLevel = isolationLevel;
  t.FReadOnly = readOnly;
  t.StartTransaction();
}
void TCustomKdConnection::Commit() { DefaultTransaction().Commit(); }
void TCustomKdConnection::Rollback() { DefaultTransaction().Rollback(); }
// Asks without creating: a connection that has made no default transaction simply answers false.
bool TCustomKdConnection::InTransaction() const {
  return Connected() && FDefaultTransaction && FDefaultTransaction->GetInTransaction();
}
void TCustomKdConnection::Savepoint(const String& name) { DefaultTransaction().Savepoint(name); }
void TCustomKdConnection::ReleaseSavepoint(const String& name) {
  DefaultTransaction().ReleaseSavepoint(name);
}
void TCustomKdConnection::RollbackToSavepoint(const String& name) {
  DefaultTransaction().RollbackToSavepoint(name);
}

void TCustomKdConnection::EncryptTable(const String&) {
  DatabaseError(Format(LoadResString(SNotSupported), {String("EncryptTable")}));
}

String TCustomKdConnection::ConnectString() const { return CreateConnectionStringBuilder()->Build(*this); }

void TCustomKdConnection::SetConnectString(const String& value) {
  CreateConnectionStringBuilder()->Apply(*this, value);
}

// Apply relies on the error for an unknown keyword to check a whole string before it changes
// anything. A known keyword that this class does not keep gives an empty text, which Build leaves
// out.
String TCustomKdConnection::GetConnectionStringParam(const String& keyword) const {
  if (keyword == "host") return FServer;
  if (keyword == "user") return FUsername;
  if (keyword == "password") return FPassword;
  if (IsKnownKeyword(keyword)) return String();
  DatabaseError("Unknown connection string keyword \"" + keyword + "\"");
}

// The setters close an open session when the value differs. A known keyword without a field in
// this class is accepted and has no effect here, so a string written for libpq is not refused for
// it.
void TCustomKdConnection::SetConnectionStringParam(const String& keyword, const String& value) {
  if (keyword == "host")
    SetServer(value);
  else if (keyword == "user")
    SetUsername(value);
  else if (keyword == "password")
    SetPassword(value);
  else if (!IsKnownKeyword(keyword))
    DatabaseError("Unknown connection string keyword \"" + keyword + "\"");
}

const TPublishedInfo& TCustomKdConnection::StaticPublishedInfo() {
  using C = TCustomKdConnection;
  static const TPublishedInfo info{
      "TCustomKdConnection",
      nullptr,
      {
          {"Username",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FUsername); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetUsername(v.AsString()); },
           Variant(String()),
           {},
           {}},
          // The password is never stored in a form.
          {"Password",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FPassword); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetPassword(v.AsString()); },
           Variant(String()),
           [](const TPersistent&) { return false; },
           {}},
          {"Server",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FServer); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetServer(v.AsString()); },
           Variant(String()),
           {},
           {}},
          {"AutoCommit",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FAutoCommit); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetAutoCommit(v.AsBoolean()); },
           Variant(true),
           {},
           {}},
          {"LoginPrompt",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).LoginPrompt); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).LoginPrompt = v.AsBoolean(); },
           Variant(false),
           {},
           {}},
          {"Connected",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Connected()); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetConnected(v.AsBoolean()); },
           Variant(false),
           {},
           {}},
      },
      {}};
  return info;
}

const TPublishedInfo* TCustomKdConnection::PublishedInfo() const { return &StaticPublishedInfo(); }

// ---- parameters

TSharedObject* TKdParam::GetParamObject() {
  // The value object is made on the first request, and only for the data types IsSharedObject
  // accepts. For other types the answer is null unless an object was set.
  if (!FObject && IsSharedObject()) CreateObject();
  return FObject.Get();
}

// Keeps FObject and the first value in step. A null object clears the first value only if that
// held an object; a plain value stays.
void TKdParam::SetParamObject(TSharedObject* value) {
  FObject = TSharedRef<TSharedObject>::Share(value);
  if (value)
    FValues.at(0) = Variant::ShareObject(value);
  else if (FValues.at(0).IsObject())
    FValues.at(0) = Variant::Null();
}

// The object was made for the old type, so it is dropped together with the value that refers to
// it. A plain value stays and is not converted here.
void TKdParam::SetDataType(TFieldType value) {
  if (value == DataType) return;
  FObject.Reset();
  if (FValues.at(0).IsObject()) FValues.at(0) = Variant::Null();
  DataType = value;
}

// Setting null hides the object but keeps it in FObject, so setting not-null later brings the same
// object back as the value. A parameter without an object is not changed by false.
void TKdParam::SetIsNull(bool value) {
  if (value)
    FValues.at(0) = Variant::Null();
  else if (FObject && !FValues.at(0).IsObject())
    FValues.at(0) = Variant::ShareObject(FObject.Get());
}

// An object is taken as the parameter's own only for the object data types. Null and empty both
// become null, and FObject is then kept, as in SetIsNull.
void TKdParam::SetAsVariant(const Variant& value) {
  if (value.IsObject() && IsSharedObject())
    SetParamObject(value.AsObject());
  else if (value.IsNull() || value.IsEmpty())
    FValues.at(0) = Variant::Null();
  else
    FValues.at(0) = value;
}

// A source that is a plain TParam has no object to give, so the old one is dropped; it would
// otherwise belong to a value that has been replaced.
void TKdParam::Assign(const TParam& source) {
  TParam::Assign(source);
  auto* kd = dynamic_cast<const TKdParam*>(&source);
  FObject = kd ? kd->FObject : TSharedRef<TSharedObject>();
}

// ---- macros

TMacro* TKdMacros::FindMacro(const String& name) {
  // Names match without regard to case, so &Tab and &tab are one macro.
  for (TMacro& m : FItems)
    if (SameText(m.Name, name)) return &m;
  return nullptr;
}

TMacro* TKdMacros::MacroByName(const String& name) {
  if (TMacro* m = FindMacro(name)) return m;
  DatabaseError("Macro '" + name + "' not found");
}

// Finds the places where "&" begins a macro name, in the order of the text. The dialect's lexer
// does the reading, so an "&" inside a string or comment is part of that lexeme and is not seen as
// a reference. Scan and Expand both use this list and so agree on what a macro is.
std::vector<TKdMacros::TRef> TKdMacros::References(const String& sql, const TParserMaker& makeParser) {
  std::vector<TRef> refs;
  // A text without "&" needs no lexer.
  if (sql.find('&') == String::npos) return refs;
  std::unique_ptr<TSQLParser> parser = makeParser(sql);
  String lexem;
  int before = lcBlank;  // the last lexeme that is no blank or comment
  for (;;) {
    int code = parser->GetNext(lexem);
    if (code == lcEnd) break;
    if (code == lcBlank || code == lcComment) continue;
    const size_t at = parser->PrevPos();
    // "&&" and the like are operators.
    const bool lone = code == lxAmpersand && (at == 0 || sql[at - 1] != '&') &&
                      (at + 1 >= sql.size() || sql[at + 1] != '&');
    // Whether "&" can begin a macro depends on what stands before it, since between two values it
    // may be the bitwise operator. The parser of the dialect decides from the last real lexeme.
    if (lone && parser->IsMacroAllowed(before)) {
      int next = parser->GetNext(lexem);
      const unsigned char first = lexem.empty() ? 0 : static_cast<unsigned char>(lexem[0]);
      // The name must follow "&" with nothing between, hence the position test. Keywords count as
      // names too, so &table works; a byte from 0x80 on is part of a UTF-8 letter.
      if ((next == lcIdent || next >= lxFirstKeyword) && parser->PrevPos() == at + 1 &&
          (std::isalpha(first) || first == '_' || first >= 0x80)) {
        refs.push_back({at, parser->CurrPos(), lexem});
        // The reference stands for a name, so what follows is judged as if an identifier came
        // before it.
        before = lcIdent;
        continue;
      }
      if (next == lcEnd) break;
      // The lexeme after "&" was no name, so it is given back for the loop to read as usual.
      parser->Back();
    }
    before = code;
  }
  return refs;
}

// Rebuilds the list in order of first appearance. A macro that was there before keeps its value,
// compared without case, so editing the SQL does not lose it; one no longer in the text is
// dropped.
void TKdMacros::Scan(const String& sql, const TParserMaker& parser) {
  std::vector<TMacro> old = std::move(FItems);
  FItems.clear();
  for (const TRef& r : References(sql, parser)) {
    if (FindMacro(r.Name)) continue;
    TMacro m{r.Name, String()};
    for (const TMacro& o : old)
      if (SameText(o.Name, r.Name)) m.Value = o.Value;
    FItems.push_back(std::move(m));
  }
}

// Copies the text between references and puts the values in place of them. In "select * from &t"
// the reference covers 14 to 16, so the first 14 characters are copied and the value follows.
// Values are inserted as they are and not scanned again for further macros.
String TKdMacros::Expand(const String& sql, const TParserMaker& parser) const {
  String out;
  size_t from = 0;
  for (const TRef& r : References(sql, parser)) {
    const TMacro* m = nullptr;
    for (const TMacro& i : FItems)
      if (SameText(i.Name, r.Name)) m = &i;
    // A reference without a macro stays in the text: from is not moved, so the next copy includes
    // it.
    if (!m) continue;
    out.append(sql, from, r.Start - from);
    out += m->Value;
    from = r.End;
  }
  out.append(sql, from, String::npos);
  return out;
}

// Rebuilds the list from the :name placeholders, in order of first appearance. Strings, quoted
// identifiers and comments are skipped, so a colon in them makes no parameter.
void TKdParams::ParseSQL(const String& sql) {
  std::vector<std::unique_ptr<TParam>> old = std::move(FItems);
  FItems.clear();
  // A repeated name gives one parameter. An old parameter of the same name is moved over as an
  // object, with its type and value; the old ones left at the end are destroyed.
  auto keep = [&](const String& name) {
    if (FindParam(name)) return;
    for (auto& p : old)
      if (p && SameText(p->Name, name)) {
        FItems.push_back(std::move(p));
        return;
      }
    Add(name);
  };
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    // A doubled quote needs no case of its own: 'it''s' reads as two strings side by side, and the
    // text between the outer quotes is skipped all the same.
    if (c == '\'' || c == '"') {
      char q = c;
      ++i;
      while (i < n && sql[i] != q) ++i;
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int depth = 0;
      while (i < n) {
        if (sql.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (sql.compare(i, 2, "*/") == 0) {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      // Both colons are passed at once. In x::int the second one would otherwise begin a parameter
      // named int.
      i += 2;  // a cast
    } else if (c == ':' && i + 1 < n &&
               (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) {
      // The colon is left out of the name. Names begin with a letter or underscore, so the slice
      // a[1:2] holds no parameter.
      size_t s = ++i;
      while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
      keep(sql.substr(s, i - s));
    } else {
      ++i;
    }
  }
}

// Matches by name and not by position, so the order of the two lists may differ. With a map, the
// data type is translated for the engine; a null map leaves the engine's type alone.
void TKdParams::CopyTo(TVqCommand& command, const TKdFieldTypeMap* map) const {
  TParamDescs& descs = command.Params();
  // The command keeps the parameters it found in its text (the positions
  // of its placeholders point at them): they get the values by name. A
  // command that found none gets these, in order.
  if (descs.Count() == 0)
    for (int i = 0; i < Count(); ++i) command.AddParam()->SetName(Items(i)->Name);
  for (int i = 0; i < descs.Count(); ++i) {
    TParamDesc* d = descs[i];
    TParam* p = FindParam(d->GetName());
    // A placeholder without a parameter of that name keeps what the command already has for it.
    if (!p) continue;
    d->SetParamType(TParamDirection(p->ParamType));
    if (map) d->SetDataType(map->GetDataType(p->DataType));
    // The size is set before the values, so that an array parameter has room for each of them.
    d->SetArraySize(p->ValueCount());
    // The first value answers through the parameter (a value object can
    // say it holds no value); the others are plain.
    d->SetItemValue(0, p->IsNull() ? Variant::Null() : p->GetItemValue(0));
    for (int j = 1; j < p->ValueCount(); ++j) d->SetItemValue(j, p->GetItemValue(j));
  }
}

// ---- TCustomKdDataSet

void RelinkConnectionClient(TComponent* client, TCustomKdConnection*& link, TCustomKdConnection* value,
                            std::function<void()> onDisconnect) {
  // Leaves the old connection completely before joining the new one. The free notification covers
  // the destruction of the connection, the registered client its closing; a link needs both, and a
  // null value ends with neither.
  if (link) {
    link->UnRegisterClient(client);
    link->RemoveFreeNotification(client);
  }
  link = value;
  if (link) {
    link->FreeNotification(client);
    link->RegisterClient(client, [onDisconnect = std::move(onDisconnect)](void*, bool connecting) {
      if (!connecting) onDisconnect();
    });
  }
}

// The data set is closed while the old connection is still linked, because closing gives back the
// use it counted there. One being destroyed is not closed here; the destructor of TCustomKdDataSet
// has done that already.
void RelinkConnectionClient(TDataSet* client, TCustomKdConnection*& link, TCustomKdConnection* value) {
  if (value == link) return;
  if (!client->IsDestroying()) client->Close();
  RelinkConnectionClient(client, link, value, [client] { client->Close(); });
}

TCustomKdDataSet::TCustomKdDataSet(TComponent* owner) : TDataSet(owner) {}

// The data set closes first, while the service and the connection still exist. The connection is
// unlinked last, since the steps before it may need it.
TCustomKdDataSet::~TCustomKdDataSet() {
  Destroying();
  Close();
  FCommandObject.reset();
  SetUpdateObject(nullptr);
  FDataSetService.reset();
  SetConnection(nullptr);
}

void TCustomKdDataSet::SetConnection(TCustomKdConnection* value) {
  RelinkConnectionClient(this, FConnection, value);
}

// The connection is going away by itself, so the link is only cleared; closing comes before that
// because InternalClose still uses the pointer. The update object and the encryptor are not owned,
// and their pointers must not outlive them.
void TCustomKdDataSet::Notification(TComponent* component, TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation == opRemove && component == FConnection) {
    Close();
    FConnection = nullptr;
  }
  if (operation == opRemove && component == FUpdateObject) FUpdateObject = nullptr;
  if (operation == opRemove && FEncryption && component == FEncryption->Encryptor())
    FEncryption->SetEncryptor(nullptr);
}

// ---- encryption

TKdEncryption::~TKdEncryption() {
  if (FEncryptor && FOwner) FEncryptor->RemoveFreeNotification(FOwner);
}

// Free notifications go to the owning data set, whose Notification clears the pointer when the
// encryptor is destroyed. Without an owner no notification is asked for.
void TKdEncryption::SetEncryptor(TVqEncryptor* value) {
  if (value == FEncryptor) return;
  if (FEncryptor && FOwner) FEncryptor->RemoveFreeNotification(FOwner);
  FEncryptor = value;
  if (FEncryptor && FOwner) FEncryptor->FreeNotification(FOwner);
}

void TKdEncryption::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TKdEncryption*>(&dest);
  if (!d) return TPersistent::AssignTo(dest);
  // The setter registers the destination's own data set with the encryptor, which a plain copy of
  // the pointer would not do.
  d->SetEncryptor(FEncryptor);
  d->Fields = Fields;
}

const TPublishedInfo* TKdEncryption::PublishedInfo() const {
  using E = TKdEncryption;
  static const TPublishedInfo info{
      "TKdEncryption",
      nullptr,
      {
          {"Encryptor",
           [](const TPersistent& o) {
             TVqEncryptor* e = static_cast<const E&>(o).Encryptor();
             return Variant(e ? e->Name : String());
           },
           [](TPersistent& o, const Variant& v) {
             // The encryptor is a component of the form the data set is in.
             auto& enc = static_cast<E&>(o);
             String name = v.AsString();
             // The form stores only the encryptor's name, so it is looked up among the components
             // of the data set's owner. Without such an owner the setting is left as it is; an
             // empty name clears it, and a name not found raises EReadError.
             TComponent* form = enc.Owner() ? enc.Owner()->Owner() : nullptr;
             if (!form) return;
             TVqEncryptor* found = nullptr;
             if (!name.empty()) {
               found = dynamic_cast<TVqEncryptor*>(form->FindComponent(name));
               if (!found) throw EReadError("Component " + name + " not found");
             }
             enc.SetEncryptor(found);
           },
           Variant(String()),
           {},
           {}},
          {"Fields",
           [](const TPersistent& o) { return Variant(static_cast<const E&>(o).Fields); },
           [](TPersistent& o, const Variant& v) { static_cast<E&>(o).Fields = v.AsString(); },
           Variant(String()),
           {},
           {}},
      },
      {}};
  return &info;
}

// ---- updates

String TCustomKdDataSet::GetSQLIndex(int statementType) const {
  switch (statementType) {
    case stInsert: return SQLInsert;
    case stUpdate: return SQLUpdate;
    case stDelete: return SQLDelete;
    case stLock: return SQLLock;
    case stRefresh: return SQLRefresh;
    case stRecCount: return SQLRecCount;
    default: return String();
  }
}

// Raises for a statement type it does not know, while GetSQLIndex answers an empty text. A lost
// assignment would otherwise go unnoticed.
void TCustomKdDataSet::SetSQLIndex(int statementType, const String& sql) {
  switch (statementType) {
    case stInsert: SQLInsert = sql; break;
    case stUpdate: SQLUpdate = sql; break;
    case stDelete: SQLDelete = sql; break;
    case stLock: SQLLock = sql; break;
    case stRefresh: SQLRefresh = sql; break;
    case stRecCount: SQLRecCount = sql; break;
    default:
      throw EArgumentOutOfRangeException("Statement type " + std::to_string(statementType) + " out of range");
  }
}

// The update object is not owned. The free notification lets Notification clear the pointer when
// that object is destroyed first.
void TCustomKdDataSet::SetUpdateObject(TCustomKdUpdateSQL* value) {
  if (value == FUpdateObject) return;
  if (FUpdateObject) FUpdateObject->RemoveFreeNotification(this);
  FUpdateObject = value;
  if (FUpdateObject) FUpdateObject->FreeNotification(this);
}

std::unique_ptr<TKdDataSetService> TCustomKdDataSet::CreateDataSetService() {
  return std::make_unique<TKdDataSetService>(*this);
}

// The service is made on first use. It is stored only after Initialize has succeeded, so an
// exception there leaves none behind and the next call tries again.
TKdDataSetService& TCustomKdDataSet::DataSetService() {
  if (!FDataSetService) {
    std::unique_ptr<TKdDataSetService> service = CreateDataSetService();
    service->Initialize();
    FDataSetService = std::move(service);
    SetDataSetService(*FDataSetService);
  }
  return *FDataSetService;
}

// Before the data set is open there is nothing to ask the service about, so only ReadOnly decides.
// Afterwards the service does.
bool TCustomKdDataSet::CanModify() const {
  if (!FDataSetService || !Active()) return !ReadOnly;
  return FDataSetService->DetectCanModify();
}

int64_t TCustomKdDataSet::RecordCount() const {
  // Only with QueryRecCount does the service give the count; otherwise it is the one TDataSet has.
  if (FOptions->QueryRecCount && FDataSetService && Active()) return FDataSetService->GetRecCount();
  return TDataSet::RecordCount();
}

// The service may choose a field class for its driver. A null maker from it means no preference,
// and the base decides.
TFieldClassMaker TCustomKdDataSet::GetFieldClass(TFieldType type) const {
  if (FDataSetService)
    if (TFieldClassMaker make = FDataSetService->GetFieldClass(type, dtUnknown)) return make;
  return TDataSet::GetFieldClass(type);
}

void TCustomKdDataSet::InternalFieldsCreated() { DataSetService().InitCursor(); }

// Refuses here; only a descendant that can read a cursor gives this a meaning.
void TCustomKdDataSet::SetCursor(TVqCursor*) {
  DatabaseError("The data set " + Name + " cannot read a cursor");
}

void TCustomKdDataSet::InternalInsert() {
  TDataSet::InternalInsert();
  DataSetService().Updater()->PrepareAppend();
}

// With pessimistic locking the row is locked as soon as editing starts. In the other modes no lock
// is taken here.
void TCustomKdDataSet::InternalEdit() {
  TDataSet::InternalEdit();
  if (LockMode == TLockMode::lmPessimistic) DataSetService().Updater()->PerformLock();
}

// The statement runs before the base posts the record, so when the server refuses it, the
// exception leaves the record unposted. The refresh also comes before the base call. Any state
// other than dsInsert counts as an update.
void TCustomKdDataSet::InternalPost() {
  TKdDataSetUpdater& updater = *DataSetService().Updater();
  if (FState == TDataSetState::dsInsert) {
    updater.PerformAppend();
    if (RefreshAfterInsert) updater.PerformRefreshRecord();
  } else {
    updater.PerformUpdate();
    if (RefreshAfterUpdate) updater.PerformRefreshRecord();
  }
  TDataSet::InternalPost();
}

// The row is deleted on the server first, so a failure there keeps it in the data set.
void TCustomKdDataSet::InternalDelete() {
  DataSetService().Updater()->PerformDelete();
  TDataSet::InternalDelete();
}

void TCustomKdDataSet::Lock() {
  CheckActive();
  if (!StoredRecordBuffer()) DatabaseError(LoadResString(SDataSetEmpty));
  DataSetService().Updater()->PerformLock();
}

// Allowed only in browse mode, as the values read would overwrite an edit in progress.
// ResyncCurrent then brings the current record in line with the row just read.
void TCustomKdDataSet::RefreshRecord() {
  CheckBrowseMode();
  if (!StoredRecordBuffer()) DatabaseError(LoadResString(SDataSetEmpty));
  DataSetService().Updater()->PerformRefreshRecord();
  ResyncCurrent();
}

// An equal text returns early and leaves the data set open. With ParamCheck off, the parameters
// stay as the application set them.
void TCustomKdDataSet::SetSQL(const String& value) {
  if (value == FSQL) return;
  Close();
  FSQL = value;
  if (ParamCheck) Params().ParseSQL(value);
}

// Accepts 1 to 65535. The block size is handed to the record set in InternalOpen, so a change
// counts from the next open.
void TCustomKdDataSet::SetFetchRows(int value) {
  if (value < 1 || value > 65535) throw EArgumentOutOfRangeException(LoadResString(SFetchBlockTooSmall));
  FFetchRows = value;
}

// False is accepted, being the only mode there is here; true raises an error.
void TCustomKdDataSet::SetCachedUpdates(bool value) {
  if (value) DatabaseError(Format(LoadResString(SNotSupported), {String("CachedUpdates")}));
}

const TKdFieldTypeMap& TCustomKdDataSet::FieldTypeMap() const {
  static const TKdFieldTypeMap map;
  return map;
}

// Needs a connection that is already open, since it uses the engine without a check. InternalOpen
// connects before it calls this.
std::unique_ptr<TVqRecordSet> TCustomKdDataSet::CreateIRecordSet() {
  TVqConnection* engine = FConnection->IConnection();
  std::unique_ptr<TVqRecordSet> rs = engine->NewRecordSet();
  // The application's statement: not one of the engine's own (CreateCommand),
  // which run with the engine's settings (the simple protocol, say).
  if (!rs->GetCommand()) rs->SetCommand(engine->NewCommand());
  rs->GetCommand()->SetConnection(engine);
  return rs;
}

std::unique_ptr<TCustomKdSQL> TCustomKdDataSet::CreateCommand() {
  return std::make_unique<TCustomKdSQL>(nullptr);
}

void TCustomKdDataSet::SetCommand(std::unique_ptr<TCustomKdSQL> value) {
  if (value) value->SetDataSet(this);
  FCommandObject = std::move(value);
}

// Brings the helper command up to date each time it is asked for: the text when it differs, the
// parameter values in any case. ParamCheck is copied before SetSQL, which reads it to decide
// whether to scan for parameters.
TCustomKdSQL& TCustomKdDataSet::Command() {
  if (!FCommandObject) SetCommand(CreateCommand());
  TCustomKdSQL& command = *FCommandObject;
  if (command.SQL() != FSQL) {
    command.ParamCheck = ParamCheck;
    command.SetSQL(FSQL);
  }
  command.Params().AssignValues(Params());
  return command;
}

TKdParams& TCustomKdDataSet::Params() {
  if (!FParams) FParams = CreateParamsObject();
  return *FParams;
}

void TCustomKdDataSet::SetIRecordSetText(TVqRecordSet& recordSet) {
  recordSet.SetSQL(FSQL);
  BindParams(*recordSet.GetCommand());
}

void TCustomKdDataSet::BindParams(TVqCommand& command) { Params().CopyTo(command, &FieldTypeMap()); }

// Counts one use of the connection, opens a record set on it and hands that to the data set. An
// exception undoes these steps, so a failed open leaves no record set and no counted use.
void TCustomKdDataSet::InternalOpen() {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  // The service must exist before the fields are created, because GetFieldClass asks it only when
  // it is there.
  DataSetService();
  FConnection->InternalConnect();
  FConnectedHere = true;
  // A function of its own because it may run twice. Each run makes a new record set, so nothing of
  // the failed one is carried over.
  auto open = [this] {
    FRecordSet = CreateIRecordSet();
    FRecordSet->SetProp(prFetchRows, Variant(FFetchRows));
    FRecordSet->SetProp(prFetchAll, Variant(FetchAll));
    FRecordSet->SetProp(prExtendedFieldsInfo, Variant(FOptions->ExtendedFieldsInfo));
    // The application's own properties come last, so they override the three set above.
    for (const auto& [id, value] : RecordSetProps) FRecordSet->SetProp(id, value);
    SetIRecordSetText(*FRecordSet);
    FRecordSet->Open();
  };
  try {
    try {
      open();
    } catch (const Exception&) {
      // A lost connection is made again once, and the query runs again.
      FRecordSet.reset();
      // False means that the session still works or that a transaction is open; the error then
      // came from the statement or cannot be repaired here, and goes on unchanged.
      if (!FConnection->ReconnectAfterLoss()) throw;
      open();
    }
    SetData(FRecordSet.get());
  } catch (...) {
    SetData(nullptr);
    FRecordSet.reset();
    // Cleared before InternalDisconnect, which may close the connection and so call back into this
    // data set; the use must not be given back twice.
    FConnectedHere = false;
    FConnection->InternalDisconnect();
    throw;
  }
}

// Closes in the reverse order of opening: the service's cursor, the data, the record set, then the
// counted use. Each step tests its object, so it also works on a data set that is partly open or
// already closed.
void TCustomKdDataSet::InternalClose() {
  if (FDataSetService) FDataSetService->CloseCursor();
  SetData(nullptr);
  if (FRecordSet) {
    FRecordSet->Close();
    FRecordSet.reset();
  }
  if (FConnectedHere && FConnection) {
    // Cleared first, because InternalDisconnect can lead to Disconnect, which tells the clients to
    // close, this data set among them.
    FConnectedHere = false;
    FConnection->InternalDisconnect();
  }
}

// Runs the statement without keeping a result set. The command lives inside the try block, so it
// is destroyed before InternalDisconnect may drop the engine it points to.
void TCustomKdDataSet::Execute() {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  Close();
  FConnection->InternalConnect();
  try {
    std::unique_ptr<TVqCommand> cmd = FConnection->IConnection()->NewCommand();
    cmd->SetConnection(FConnection->IConnection());
    cmd->SetSQL(FSQL);
    BindParams(*cmd);
    cmd->Execute();
    FRowsAffected = cmd->FRowsAffected;
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
}

// ---- published properties of the data set

void TKdDataSetOptions::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TKdDataSetOptions*>(&dest);
  if (!d) return TPersistent::AssignTo(dest);
  // The base's own list: a driver's options copy theirs after these.
  for (const TPropInfo* p : TKdDataSetOptions::PublishedInfo()->AllProps())
    if (p->Set && p->Get) p->Set(*d, p->Get(*this));
}

const TPublishedInfo* TKdDataSetOptions::PublishedInfo() const {
  using O = TKdDataSetOptions;
// Makes the entry from the field's name, so the published name and the field cannot differ. The
// second argument only records the default; it does not set the field.
#define ZEL_OPTION(Name, Default)                                                                \
  TPropInfo {                                                                                    \
#Name, [](const TPersistent& o) { return Variant(static_cast<const O&>(o).Name); },            \
        [](TPersistent& o, const Variant& v) { static_cast<O&>(o).Name = v.AsBoolean(); }, Variant(Default), {}, {} \
  }
  static const TPublishedInfo info{
      "TKdDataSetOptions",
      nullptr,
      {ZEL_OPTION(SetFieldsReadOnly, true),     ZEL_OPTION(RequiredFields, true),
       ZEL_OPTION(StrictUpdate, true),          ZEL_OPTION(ReturnParams, false),
       ZEL_OPTION(TrimFixedChar, true),         ZEL_OPTION(LongStrings, true),
       ZEL_OPTION(RemoveOnRefresh, true),       ZEL_OPTION(FlatBuffers, false),
       ZEL_OPTION(QueryRecCount, false),        ZEL_OPTION(AutoPrepare, false),
       ZEL_OPTION(CacheCalcFields, false),      ZEL_OPTION(FullRefresh, false),
       ZEL_OPTION(QuoteNames, false),           ZEL_OPTION(DefaultValues, false),
       ZEL_OPTION(ExtendedFieldsInfo, true),    ZEL_OPTION(EnableBCD, false),
       ZEL_OPTION(EnableFMTBCD, false),         ZEL_OPTION(FieldOrigins, false),
       ZEL_OPTION(LocalMasterDetail, false),    ZEL_OPTION(UpdateBatchSize, false),
       ZEL_OPTION(UpdateAllFields, false),      ZEL_OPTION(InsertAllSetFields, false),
       ZEL_OPTION(PrepareUpdateSQL, false),     ZEL_OPTION(NumberRange, false),
       ZEL_OPTION(CompressBlobMode, false),     ZEL_OPTION(DetailDelay, false),
       ZEL_OPTION(MasterFieldsNullable, false), ZEL_OPTION(SetEmptyStrToNull, false)},
      {}};
#undef ZEL_OPTION
  return &info;
}

const TPublishedInfo* TCustomKdDataSet::PublishedInfo() const {
  using D = TCustomKdDataSet;
  static const TPublishedInfo info{
      "TCustomKdDataSet",
      nullptr,
      {
          {"SQL",
           [](const TPersistent& o) { return Variant(static_cast<const D&>(o).FSQL); },
           [](TPersistent& o, const Variant& v) { static_cast<D&>(o).SetSQL(v.AsString()); },
           Variant(String()),
           {},
           {}},
          {"ParamCheck",
           [](const TPersistent& o) { return Variant(static_cast<const D&>(o).ParamCheck); },
           [](TPersistent& o, const Variant& v) { static_cast<D&>(o).ParamCheck = v.AsBoolean(); },
           Variant(true),
           {},
           {}},
          {"FetchRows",
           [](const TPersistent& o) { return Variant(static_cast<const D&>(o).FFetchRows); },
           [](TPersistent& o, const Variant& v) { static_cast<D&>(o).SetFetchRows(v.AsInteger()); },
           Variant(int32_t(25)),
           {},
           {}},
          {"FetchAll",
           [](const TPersistent& o) { return Variant(static_cast<const D&>(o).FetchAll); },
           [](TPersistent& o, const Variant& v) { static_cast<D&>(o).FetchAll = v.AsBoolean(); },
           Variant(false),
           {},
           {}},
          {"ReadOnly",
           [](const TPersistent& o) { return Variant(static_cast<const D&>(o).ReadOnly); },
           [](TPersistent& o, const Variant& v) { static_cast<D&>(o).ReadOnly = v.AsBoolean(); },
           Variant(false),
           {},
           {}},
          {"UniDirectional",
           [](const TPersistent& o) { return Variant(static_cast<const D&>(o).UniDirectional()); },
           [](TPersistent& o, const Variant& v) { static_cast<D&>(o).SetUniDirectional(v.AsBoolean()); },
           Variant(false),
           {},
           {}},
          {"Options",
           {},
           {},
           Variant(),
           {},
           [](TPersistent& o) -> TPersistent* { return static_cast<D&>(o).FOptions.get(); }},
      },
      {}};
  return &info;
}

// ---- TCustomKdSQL

TCustomKdSQL::~TCustomKdSQL() {
  Destroying();
  FCommand.reset();
  SetConnection(nullptr);
}

// The old command belongs to the old connection's engine, so it is dropped before the link
// changes. The callback does the same each time the linked connection closes.
void TCustomKdSQL::SetConnection(TCustomKdConnection* value) {
  if (value == FConnection) return;
  SetICommand(nullptr);
  RelinkConnectionClient(this, FConnection, value, [this] { SetICommand(nullptr); });
}

// A connection of its own goes before that of the data set. Null when there is neither.
TCustomKdConnection* TCustomKdSQL::UsedConnection() const {
  if (FConnection) return FConnection;
  return FDataSet ? FDataSet->Connection() : nullptr;
}

void TCustomKdSQL::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FConnection) {
    FCommand.reset();
    FCommandConnection = nullptr;
    FConnection = nullptr;
  }
}

TKdParams& TCustomKdSQL::Params() {
  if (!FParams) FParams = CreateParamsObject();
  return *FParams;
}

// A new text makes the engine command useless, so it is dropped and made again on the next use.
// Parameters and macros found again under the same name keep their values.
void TCustomKdSQL::SetSQL(const String& value) {
  if (value == FSQL) return;
  SetICommand(nullptr);
  FSQL = value;
  if (ParamCheck) Params().ParseSQL(value);
  FMacros.Scan(value, [this](const String& sql) { return CreateParser(sql); });
}

std::unique_ptr<TSQLParser> TCustomKdSQL::CreateParser(const String& sql) const {
  return std::make_unique<TSQLParser>(sql);
}

// Without macros the text is sent as written, with no parsing. Otherwise the macros are expanded
// anew at each call, so a changed value shows at once.
String TCustomKdSQL::FinalSQL() const {
  if (!FMacros.Count()) return FSQL;
  return FMacros.Expand(FSQL, [this](const String& sql) { return CreateParser(sql); });
}

const TKdFieldTypeMap& TCustomKdSQL::GetFieldTypeMapClass() const {
  static const TKdFieldTypeMap map;
  return map;
}

// Returns quietly when there is no connection or engine; CheckCommand turns that into an error.
void TCustomKdSQL::CreateICommand() {
  if (FCommand) return;
  TCustomKdConnection* used = UsedConnection();
  if (!used || !used->IConnection()) return;
  std::unique_ptr<TVqCommand> command = used->IConnection()->NewCommand();
  command->SetConnection(used->IConnection());
  SetICommand(std::move(command));
}

// Takes over the command, or drops the present one when given null. The engine it was made for is
// remembered, so that CheckCommand can tell when the connection has got another. The text is the
// expanded one.
void TCustomKdSQL::SetICommand(std::unique_ptr<TVqCommand> command) {
  FCommand = std::move(command);
  FCommandConnection = nullptr;
  if (!FCommand) return;
  TCustomKdConnection* used = UsedConnection();
  if (used && used->IConnection()) {
    FCommandConnection = used->IConnection();
    FCommand->SetConnection(FCommandConnection);
  }
  // Without the check, the parameters are those given (none: the text is
  // sent as written).
  FCommand->FScanParams = ParamCheck;
  FCommand->SetSQL(FinalSQL());
}

// Leaves an engine command that fits the current engine and the current text, or raises. It
// connects when needed, and that connect is not counted, so the session stays open afterwards.
void TCustomKdSQL::CheckCommand() {
  TCustomKdConnection* used = UsedConnection();
  if (!used) DatabaseError(LoadResString(SNoConnection));
  if (!used->Connected()) used->Connect();
  // A command made for another engine connection (the connection was
  // changed, or made again) is not used again; nor one made before a
  // macro's value changed.
  if (FCommand && FCommandConnection != used->IConnection()) SetICommand(nullptr);
  // The text is compared only when there are macros, since SetSQL has already dropped the command
  // for any other change.
  if (FCommand && FMacros.Count() && FCommand->GetSQL() != FinalSQL()) SetICommand(nullptr);
  if (!FCommand) CreateICommand();
  if (FCommand && !FCommandConnection) {
    FCommandConnection = used->IConnection();
    FCommand->SetConnection(FCommandConnection);
  }
  if (!FCommand) DatabaseError(LoadResString(SNoConnection));
}

// Values and types are bound before the prepare, so that the server can be told the parameter
// types.
void TCustomKdSQL::Prepare() {
  CheckCommand();
  Params().CopyTo(*FCommand, &GetFieldTypeMapClass());
  PrepareICommand();
}

void TCustomKdSQL::UnPrepare() {
  if (FCommand) FCommand->Unprepare();
}

// Binds the current values and runs the statement, repeating it once after a lost connection. Once
// BeforeExecute has returned, AfterExecute gets the outcome, true or false, and a failure is then
// raised again.
void TCustomKdSQL::Execute(int iters, int offset) {
  // Runs before the command is checked and bound, so the handler can still change macros and
  // parameters for this run.
  if (BeforeExecute) BeforeExecute(*this);
  bool ok = false;
  try {
    CheckCommand();
    Params().CopyTo(*FCommand, &GetFieldTypeMapClass());
    try {
      FCommand->Execute(iters, offset);
    } catch (const Exception& e) {
      // A lost connection is made again and the statement runs once more;
      // not after the command's time-out, when the server may still be
      // running (and then commit) the first one.
      auto* pg = dynamic_cast<const EPgError*>(&e);
      if (pg && pg->GetErrorCode() == std::to_string(PgTimeoutCode)) throw;
      TCustomKdConnection* used = UsedConnection();
      // Without a new session there is no second try: the session still works, or a transaction
      // was open, and the first error stands.
      if (!used || !used->ReconnectAfterLoss()) throw;
      // The engine object and this command survive the reconnect, but a prepared statement lives
      // only as long as its server session, so the old one must be forgotten first.
      FCommand->Unprepare();
      FCommand->Execute(iters, offset);
    }
    FRowsAffected = FCommand->FRowsAffected;
    ok = true;
  } catch (...) {
    if (AfterExecute) AfterExecute(*this, false);
    throw;
  }
  if (AfterExecute) AfterExecute(*this, ok);
}

// Asks only that a connection is assigned, not that it is open.
void TKdAccessUtils::CheckConnection(const TCustomKdDataSet& dataSet) {
  if (!dataSet.Connection()) DatabaseError(LoadResString(SNoConnection));
}

}  // namespace zel
