/*
 * Implements the PostgreSQL connection component with its options, and the published table of its
 * metadata component. An option setter stores the value and pushes it to the engine connection if
 * there is one; SetBaseConnectionProps and SetConnectionProps hand over the stored values to an
 * engine connection made later. SetIConnection hooks the engine's notices, notifications and
 * reconnects back into the component, which restarts its active alerters after a reconnect.
 * Connection strings, by number or by keyword, end in the same setters, and the lists of tables
 * and routines are read through a temporary metadata component.
 */
#include "Zelportal/Zelportal.h"

#include <algorithm>
#include <map>
#include <optional>

#include "Zelkernel/Zelmetadata.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zelportal/PgSQL.h"
#include "access/KdConsts.h"
#include "net/VqVioTcp.h"
#include "rtl/NumberText.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

// A hook for supplying the login dialog. It stays null until other code sets it, and
// ConnectDialogClass then returns an empty class.
TConnectDialogClass (*DefConnectDialogClassProc)() = nullptr;

namespace {

// Member pointers let one helper serve all the boolean options below. The casts are unchecked, so
// the entry belongs in the table of TPgConnectionOptions alone.
TPropInfo BoolProp(const char* name, bool (TPgConnectionOptions::*get)() const,
                   void (TPgConnectionOptions::*set)(bool), bool def) {
  using C = TPgConnectionOptions;
  return TPropInfo{name,
                   [get](const TPersistent& o) { return Variant((static_cast<const C&>(o).*get)()); },
                   [set](TPersistent& o, const Variant& v) { (static_cast<C&>(o).*set)(v.AsBoolean()); },
                   Variant(def),
                   {},
                   {}};
}

TPropInfo TextProp(const char* name, const String& (TPgConnectionOptions::*get)() const,
                   void (TPgConnectionOptions::*set)(const String&)) {
  using C = TPgConnectionOptions;
  return TPropInfo{name,
                   [get](const TPersistent& o) { return Variant((static_cast<const C&>(o).*get)()); },
                   [set](TPersistent& o, const Variant& v) { (static_cast<C&>(o).*set)(v.AsString()); },
                   Variant(String()),
                   {},
                   {}};
}

const TPropInfo& BaseProp(const char* name) {
  // Reusing the base class's entry keeps its getter, setter and default in one place. The
  // assertion catches a wrong name when the table is first built, and the reference stays valid
  // because it points into a static table.
  const TPropInfo* p = TCustomKdConnection::StaticPublishedInfo().FindProp(name);
  ZEL_ASSERT(p != nullptr);
  return *p;
}

String QuoteIfNeeded(const String& name) {
  return PgSQLInfo().QuotesNeeded(name) ? PgSQLInfo().Quote(name) : name;
}

String LowerCase(String s) {
  // Just ASCII letters change; other bytes, such as those of UTF-8 letters, stay as they are.
  for (char& c : s) c = LowCaseAscii(c);
  return s;
}

String Trim(const String& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Blank text must leave here, before the positions are used. For " 5432\n" the first kept
  // position is 1 and the last is 4, so 4 characters are taken.
  if (b == String::npos) return String();
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A name's position is the number of its TSSLMode: 0 is disable, 1 is require, 5 is verify-full.
// The keyword getter indexes this array with the mode and the setter casts the position back, so
// the order must follow the enumeration.
const char* const SslModeNames[] = {"disable", "require", "prefer", "allow", "verify-ca", "verify-full"};

}  // namespace

// ---- TPgConnectionOptions

TPgConnectionOptions::TPgConnectionOptions(TCustomKdConnection* owner) : TKdConnectionOptions(owner) {}

void TPgConnectionOptions::Push(int id, const Variant& value) {
  // With no owner or no engine connection the value is just kept in the option's field, from which
  // the connection hands it over later.
  if (TVqConnection* c = FOwner ? FOwner->IConnection() : nullptr) c->SetProp(id, value);
}

// Most setters here store and push without asking whether the connection is open. SetIPVersion and
// SetMultipleConnections are the two that check first.
void TPgConnectionOptions::SetApplicationName(const String& value) {
  FApplicationName = value;
  Push(prApplicationName, Variant(value));
}
void TPgConnectionOptions::SetCharset(const String& value) {
  FCharset = value;
  Push(prCharset, Variant(value));
}
void TPgConnectionOptions::SetMessagesCharset(const String& value) {
  FMessagesCharset = value;
  Push(prMessagesCharset, Variant(value));
}
void TPgConnectionOptions::SetUseUnicode(bool value) {
  FUseUnicode = value;
  Push(prUseUnicode, Variant(value));
}
void TPgConnectionOptions::SetEnablePgTimeStamps(bool value) {
  FEnablePgTimeStamps = value;
  Push(prEnablePgTimeStamps, Variant(value));
}
void TPgConnectionOptions::SetEnableGeometrics(bool value) {
  FEnableGeometrics = value;
  Push(prEnableGeometrics, Variant(value));
}
void TPgConnectionOptions::SetEnableComposites(bool value) {
  FEnableComposites = value;
  Push(prEnableComposites, Variant(value));
}
void TPgConnectionOptions::SetEnableDomains(bool value) {
  FEnableDomains = value;
  Push(prEnableDomains, Variant(value));
}
void TPgConnectionOptions::SetEnableZelgeo(bool value) {
  FEnableZelgeo = value;
  Push(prEnableZelgeo, Variant(value));
}
void TPgConnectionOptions::SetEnableNumerics(bool value) {
  FEnableNumerics = value;
  Push(prEnableNumerics, Variant(value));
}
void TPgConnectionOptions::SetIPVersion(TIPVersion value) {
  // An equal value returns before the check, so repeating the current setting does no harm on an
  // open connection.
  if (value == FIPVersion) return;
  // The check stands before the assignment, so if it raises, the field and the engine both keep
  // the old value.
  if (FOwner) FOwner->CheckInactive();
  FIPVersion = value;
  Push(prIPVersion, Variant(static_cast<uint8_t>(value)));
}
void TPgConnectionOptions::SetImmediateNotices(bool value) {
  FImmediateNotices = value;
  Push(prImmediateNotices, Variant(value));
}
void TPgConnectionOptions::SetUuidWithBraces(bool value) {
  FUuidWithBraces = value;
  Push(prUuidWithBraces, Variant(value));
}
void TPgConnectionOptions::SetMultipleConnections(bool value) {
  if (value == FMultipleConnections) return;
  // As with IPVersion, a refused change leaves both the stored and the engine's value as they
  // were.
  if (FOwner) FOwner->CheckInactive();
  FMultipleConnections = value;
  Push(prMultipleConnections, Variant(value));
}

void TPgConnectionOptions::AssignTo(TPersistent& dest) const {
  // The values go through the setters and not straight into the fields, so that an engine
  // connection of the destination receives them too. The two checked options can raise there and
  // end the copying. A destination of another class skips this block and gets what the base class
  // copies.
  if (auto* d = dynamic_cast<TPgConnectionOptions*>(&dest)) {
    d->SetApplicationName(FApplicationName);
    d->SetCharset(FCharset);
    d->SetMessagesCharset(FMessagesCharset);
    d->SetUseUnicode(FUseUnicode);
    d->SetEnablePgTimeStamps(FEnablePgTimeStamps);
    d->SetEnableGeometrics(FEnableGeometrics);
    d->SetEnableComposites(FEnableComposites);
    d->SetEnableDomains(FEnableDomains);
    d->SetEnableZelgeo(FEnableZelgeo);
    d->SetEnableNumerics(FEnableNumerics);
    d->SetIPVersion(FIPVersion);
    d->SetImmediateNotices(FImmediateNotices);
    d->SetUuidWithBraces(FUuidWithBraces);
    d->SetMultipleConnections(FMultipleConnections);
  }
  TKdConnectionOptions::AssignTo(dest);
}

const TPublishedInfo& TPgConnectionOptions::StaticPublishedInfo() {
  using C = TPgConnectionOptions;
  // The defaults here must match the options' initial values, or a reader of the table would take
  // a changed setting for an unchanged one. IPVersion has its own entry because the enumeration
  // travels as a 32-bit integer.
  static const TPublishedInfo info{
      "TPgConnectionOptions",
      &TKdConnectionOptions::StaticPublishedInfo(),
      {
          TextProp("ApplicationName", &C::ApplicationName, &C::SetApplicationName),
          TextProp("Charset", &C::Charset, &C::SetCharset),
          TextProp("MessagesCharset", &C::MessagesCharset, &C::SetMessagesCharset),
          BoolProp("UseUnicode", &C::UseUnicode, &C::SetUseUnicode, false),
          BoolProp("EnablePgTimeStamps", &C::EnablePgTimeStamps, &C::SetEnablePgTimeStamps, false),
          BoolProp("EnableGeometrics", &C::EnableGeometrics, &C::SetEnableGeometrics, true),
          BoolProp("EnableComposites", &C::EnableComposites, &C::SetEnableComposites, true),
          BoolProp("EnableDomains", &C::EnableDomains, &C::SetEnableDomains, true),
          BoolProp("EnableZelgeo", &C::EnableZelgeo, &C::SetEnableZelgeo, true),
          BoolProp("EnableNumerics", &C::EnableNumerics, &C::SetEnableNumerics, false),
          {"IPVersion",
           [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).IPVersion())); },
           [](TPersistent& o, const Variant& v) {
             static_cast<C&>(o).SetIPVersion(static_cast<TIPVersion>(v.AsInteger()));
           },
           Variant(int32_t(0)),
           {},
           {}},
          BoolProp("ImmediateNotices", &C::ImmediateNotices, &C::SetImmediateNotices, false),
          BoolProp("UuidWithBraces", &C::UuidWithBraces, &C::SetUuidWithBraces, true),
          BoolProp("MultipleConnections", &C::MultipleConnections, &C::SetMultipleConnections, true),
      },
      {}};
  return info;
}

const TPublishedInfo* TPgConnectionOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

// ---- TPgConnectionSSLOptions

void TPgConnectionSSLOptions::SetMode(TSSLMode value) {
  if (value == FMode) return;
  // The mode takes effect when a connection is made, so it is checked before anything changes. An
  // equal mode has already returned above.
  if (FOwner) FOwner->CheckInactive();
  FMode = value;
  if (TVqConnection* c = FOwner ? FOwner->IConnection() : nullptr)
    c->SetProp(prSSLMode, Variant(static_cast<int32_t>(value)));
}

void TPgConnectionSSLOptions::AssignTo(TPersistent& dest) const {
  // SetMode is used so that the destination's own connection is checked and informed. It comes
  // before the base class copies the remaining SSL options.
  if (auto* d = dynamic_cast<TPgConnectionSSLOptions*>(&dest)) d->SetMode(FMode);
  TKdConnectionSSLOptions::AssignTo(dest);
}

const TPublishedInfo& TPgConnectionSSLOptions::StaticPublishedInfo() {
  using C = TPgConnectionSSLOptions;
  static const TPublishedInfo info{
      "TPgConnectionSSLOptions",
      &TKdConnectionSSLOptions::StaticPublishedInfo(),
      {{"Mode",
        [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).Mode())); },
        [](TPersistent& o, const Variant& v) {
          int32_t m = v.AsInteger();
          // The range matches the six names in SslModeNames. It is tested before the cast, which
          // would accept any number without complaint.
          if (m < 0 || m > 5) throw EArgumentOutOfRangeException("SSL mode out of range");
          static_cast<C&>(o).SetMode(static_cast<TSSLMode>(m));
        },
        Variant(int32_t(0)),
        {},
        {}}},
      {}};
  return info;
}

const TPublishedInfo* TPgConnectionSSLOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

// ---- TPgHttpOptions

const TPublishedInfo& TPgHttpOptions::StaticPublishedInfo() {
  using C = TPgHttpOptions;
  static const TPublishedInfo info{
      "TPgHttpOptions",
      &THttpOptions::StaticPublishedInfo(),
      {{"Enabled",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Enabled); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).Enabled = v.AsBoolean(); },
        Variant(false),
        {},
        {}}},
      {}};
  return info;
}

const TPublishedInfo* TPgHttpOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

// ---- TPgConnection

TPgConnection::TPgConnection(TComponent* owner) : TCustomKdConnection(owner) {
  // Called from a constructor, this runs the CreateOptions of this class even when a descendant
  // has its own. Options() relies on the object being a TPgConnectionOptions.
  FOptions = CreateOptions();
  FSSLOptions = std::make_unique<TPgConnectionSSLOptions>(this);
  FHttpOptions = std::make_shared<TPgHttpOptions>();
}

TPgConnection::~TPgConnection() {
  Destroying();
  // An exception leaving a destructor would end the program, so a failed disconnect is swallowed
  // here.
  try {
    Disconnect();
  } catch (const Exception&) {
    // Dropped all the same.
  }
}

std::unique_ptr<TKdConnectionOptions> TPgConnection::CreateOptions() {
  return std::make_unique<TPgConnectionOptions>(this);
}

// This and the similar methods below return factories, not objects, so that the framework can make
// the PostgreSQL engine classes whenever it needs one, without knowing their types.
TVqConnectionClass TPgConnection::GetIConnectionClass() const {
  return [] { return std::make_unique<TPgSQLConnection>(); };
}

std::function<std::unique_ptr<TVqMetaData>()> TPgConnection::GetIMetaDataClass() {
  return [] { return std::make_unique<TPgSQLMetaData>(); };
}

std::unique_ptr<TVqMetaData> TPgConnection::CreateIMetaData() const { return GetIMetaDataClass()(); }

std::function<std::unique_ptr<TVqCommand>()> TPgConnection::GetICommandClass() {
  return [] { return std::make_unique<TPgSQLCommand>(); };
}

std::function<std::unique_ptr<TVqRecordSet>()> TPgConnection::GetIRecordSetClass() {
  return [] { return std::make_unique<TPgSQLRecordSet>(); };
}

std::function<std::unique_ptr<TVqTransaction>()> TPgConnection::GetITransactionClass() {
  return [] { return std::make_unique<TPgSQLTransaction>(); };
}

std::function<std::unique_ptr<TCustomKdSQLMonitor>(TComponent*)> TPgConnection::SQLMonitorClass() {
  return [](TComponent* owner) { return std::make_unique<TPgSQLMonitor>(owner); };
}

TVqAlerterClass TPgConnection::GetIAlerterClass() const {
  return [] { return std::make_unique<TPgSQLAlerter>(); };
}

TConnectDialogClass TPgConnection::ConnectDialogClass() const {
  // Callers must be ready for an empty class, which is what they get when no dialog has been
  // hooked in.
  return DefConnectDialogClassProc ? DefConnectDialogClassProc() : nullptr;
}

std::unique_ptr<TPgTransaction> TPgConnection::CreateTransaction() {
  // No owner component is given, because the returned unique_ptr is the owner; a second owner
  // would delete the object twice. CreateSQL and CreateMetaData follow the same rule.
  auto t = std::make_unique<TPgTransaction>(nullptr);
  t->SetConnection(this);
  return t;
}

std::unique_ptr<TPgSQL> TPgConnection::CreateSQL() {
  auto s = std::make_unique<TPgSQL>(nullptr);
  s->SetConnection(this);
  return s;
}

std::unique_ptr<TPgMetaData> TPgConnection::CreateMetaData() {
  auto m = std::make_unique<TPgMetaData>(nullptr);
  m->SetConnection(this);
  return m;
}

const TPublishedInfo& TPgMetaData::StaticPublishedInfo() {
  using C = TPgMetaData;
  // Active stands ahead of MetaDataKind, Restrictions and Connection, which an open depends on, so
  // its setter is the one meant for streaming, SetActiveStreamed. Sort order, filter and events
  // are listed here because no parent table is named.
  static const TPublishedInfo info{
      "TPgMetaData",
      nullptr,
      {{"Active",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Active()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetActiveStreamed(v.AsBoolean()); },
        Variant(false),
        {},
        {}},
       {"Filtered",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Filtered()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetFiltered(v.AsBoolean()); },
        Variant(false),
        {},
        {}},
       {"Filter",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Filter()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetFilter(v.AsString()); },
        Variant(String()),
        {},
        {}},
       {"FilterOptions",
        [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).FilterOptions())); },
        [](TPersistent& o, const Variant& v) {
          int32_t options = v.AsInteger();
          // The upper bound is both flags together. A number outside the range raises here and
          // does not reach SetFilterOptions.
          if (options < 0 || options > (foCaseInsensitive | foNoPartialCompare))
            throw EReadError("Invalid FilterOptions " + std::to_string(options));
          static_cast<C&>(o).SetFilterOptions(TFilterOptions(options));
        },
        Variant(int32_t(0)),
        {},
        {},
        pkSet},
       {"IndexFieldNames",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).IndexFieldNames()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetIndexFieldNames(v.AsString()); },
        Variant(String()),
        {},
        {}},
       EventProp("BeforeOpen", &TDataSet::BeforeOpen),
       EventProp("AfterOpen", &TDataSet::AfterOpen),
       EventProp("BeforeClose", &TDataSet::BeforeClose),
       EventProp("AfterClose", &TDataSet::AfterClose),
       EventProp("BeforeScroll", &TDataSet::BeforeScroll),
       EventProp("AfterScroll", &TDataSet::AfterScroll),
       EventProp("OnFilterRecord", &TKdMetaData::OnFilterRecord),
       {"MetaDataKind",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).MetaDataKind); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).MetaDataKind = v.AsString(); },
        Variant(String()),
        {},
        {}},
       {"Restrictions",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Restrictions.GetText()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).Restrictions.SetText(v.AsString()); },
        Variant(String()),
        {},
        {}},
       PgComponentRefProp(
           "Connection", [](const TPersistent& o) { return static_cast<const C&>(o).Connection(); },
           [](TPersistent& o, TComponent* c) {
             static_cast<C&>(o).SetConnection(dynamic_cast<TPgConnection*>(c));
           })},
      [](TComponent* owner) -> TComponent* { return new TPgMetaData(owner); }};
  return info;
}

const TPublishedInfo* TPgMetaData::PublishedInfo() const { return &StaticPublishedInfo(); }

void TPgConnection::SetBaseConnectionProps(TVqConnection& connection) {
  // The base class writes its properties first, and the settings below are added to them. Options
  // set before the engine connection existed reach it here or in SetConnectionProps.
  TCustomKdConnection::SetBaseConnectionProps(connection);
  TPgConnectionOptions& o = Options();
  connection.SetProp(prDatabase, Variant(FDatabase));
  connection.SetProp(prPort, Variant(FPort));
  connection.SetProp(prProtocolVersion, Variant(static_cast<uint8_t>(FProtocolVersion)));
  connection.SetProp(prApplicationName, Variant(o.ApplicationName()));
  connection.SetProp(prCharset, Variant(o.Charset()));
  connection.SetProp(prMessagesCharset, Variant(o.MessagesCharset()));
  connection.SetProp(prUseUnicode, Variant(o.UseUnicode()));
  connection.SetProp(prSchema, Variant(FSchema));
  connection.SetProp(prConnectionTimeout, Variant(FConnectionTimeout));
  // The number types match those of the option setters: a byte for IPVersion, and 32 bits for the
  // SSL mode below. The engine thus sees the same kind of value by either route.
  connection.SetProp(prIPVersion, Variant(static_cast<uint8_t>(o.IPVersion())));
  connection.SetProp(prMultipleConnections, Variant(o.MultipleConnections()));
  connection.SetProp(prSSLMode, Variant(static_cast<int32_t>(SSLOptions().Mode())));
  // TLS without a handler of the application's: the built-in one, as
  // libpq has its own.
  if (!connection.FIOHandler && SSLOptions().Mode() != TSSLMode::_smDisable)
    connection.FIOHandler = std::make_shared<TSslIOHandler>();
}

void TPgConnection::SetConnectionProps(TVqConnection& connection) {
  // Together with SetBaseConnectionProps this covers the options that have a Push in their setter.
  // A new option needs a line in one of the two, or a value set before the engine connection
  // exists would not reach it.
  TCustomKdConnection::SetConnectionProps(connection);
  TPgConnectionOptions& o = Options();
  connection.SetProp(prEnablePgTimeStamps, Variant(o.EnablePgTimeStamps()));
  connection.SetProp(prEnableGeometrics, Variant(o.EnableGeometrics()));
  connection.SetProp(prEnableComposites, Variant(o.EnableComposites()));
  connection.SetProp(prEnableDomains, Variant(o.EnableDomains()));
  connection.SetProp(prEnableZelgeo, Variant(o.EnableZelgeo()));
  connection.SetProp(prEnableNumerics, Variant(o.EnableNumerics()));
  connection.SetProp(prImmediateNotices, Variant(o.ImmediateNotices()));
  connection.SetProp(prUuidWithBraces, Variant(o.UuidWithBraces()));
}

void TPgConnection::SetIConnection(TVqConnection* connection) {
  TCustomKdConnection::SetIConnection(connection);
  auto* pg = dynamic_cast<TPgSQLConnection*>(connection);
  // Null is accepted and detaches the component; an engine connection of another class raises.
  if (connection && !pg) throw EInvalidCast("Invalid class typecast");
  FIConnection = pg;
  if (!FIConnection) return;
  // The callbacks hold a bare pointer to this component, so they must not be called once it is
  // gone.
  FIConnection->FOnNotice = [this](TPgErrors& errors) { DoOnNotice(errors); };
  FIConnection->FOnNotification = [this](const String& name, int32_t pid, const String& message) {
    DoOnNotification(name, pid, message);
  };
  // The handler already there is saved before it is replaced, and DoAfterReconnect calls it at its
  // end. Saved after the replacement, it would be the component's own handler, and a reconnect
  // would call itself without end.
  FOldReconnectSuccess = FIConnection->FReconnectSuccess;
  FIConnection->FReconnectSuccess = [this] { DoAfterReconnect(); };
  // AutoCommit is a field of the engine connection and not a numbered property, so it is copied
  // here with its present value.
  FIConnection->FAutoCommit = AutoCommit();
}

void TPgConnection::SetDatabase(const String& value) {
  // An equal value returns first, so that setting the same database again does not drop a live
  // session.
  if (value == FDatabase) return;
  // A session belongs to one database, so it is ended before the new name is stored. If the
  // disconnect raises, the old name stays in place both here and in the engine. SetPort and
  // SetProtocolVersion keep the same order.
  Disconnect();
  if (FIConnection) FIConnection->SetProp(prDatabase, Variant(value));
  FDatabase = value;
}

void TPgConnection::SetPort(int32_t value) {
  if (value == FPort) return;
  Disconnect();
  if (FIConnection) FIConnection->SetProp(prPort, Variant(value));
  FPort = value;
}

void TPgConnection::SetProtocolVersion(TProtocolVersion value) {
  if (value == FProtocolVersion) return;
  Disconnect();
  if (FIConnection) FIConnection->SetProp(prProtocolVersion, Variant(static_cast<uint8_t>(value)));
  FProtocolVersion = value;
}

void TPgConnection::SetSchema(const String& value) {
  if (value == FSchema) return;
  // Unlike the database and the port, the schema can change within a session, so it is handed to
  // the engine without a disconnect.
  if (FIConnection) FIConnection->SetProp(prSchema, Variant(value));
  FSchema = value;
}

String TPgConnection::GetSchema() {
  // While connected at run time the answer is the schema the session has cached, which may differ
  // from the one set here. In the designer, or when disconnected, it is the stored setting.
  if (Connected() && !IsDesigning()) return FIConnection->GetCachedSchema();
  return FSchema;
}

void TPgConnection::SetConnectionTimeout(int32_t value) {
  if (value == FConnectionTimeout) return;
  // A new timeout needs no disconnect either, since it governs how a connection is made and not
  // the session that is open.
  if (FIConnection) FIConnection->SetProp(prConnectionTimeout, Variant(value));
  FConnectionTimeout = value;
}

void TPgConnection::CheckConnected() const {
  // Callers use FIConnection straight after this check, so both the state and the pointer are
  // tested.
  if (!Connected() || !FIConnection) throw Exception(LoadResString(SConnectionNotConnected));
}

// Without arguments a transaction is read committed and may write.
void TPgConnection::StartTransaction() { StartTransaction(TPgIsolationLevel::pilReadCommitted, false); }

void TPgConnection::StartTransaction(TPgIsolationLevel isolationLevel, bool readOnly) {
  CheckConnected();
  // The component has its own list of isolation levels, while the base class works with the
  // engine's, so the level is translated on the way.
  TCustomKdConnection::StartTransaction(TPgTransaction::EngineIsolationLevel(isolationLevel), readOnly);
}

void TPgConnection::BreakExec() {
  CheckConnected();
  FIConnection->BreakExec();
}

String TPgConnection::GetServerVersion() const {
  CheckConnected();
  return FIConnection->GetServerVersion();
}

String TPgConnection::GetServerVersionFull() const {
  CheckConnected();
  return FIConnection->GetServerVersionFull();
}

int32_t TPgConnection::GetProcessID() const {
  CheckConnected();
  return FIConnection->GetProcessID();
}

TPgRowType* TPgConnection::GetRowType(const String& typeName) {
  // The types are looked up through the engine connection, so a row type can be asked for only
  // while connected. The lookup by OID below has the same condition.
  CheckConnected();
  return FIConnection->GetTypes()->GetRowType(typeName);
}

TPgRowType* TPgConnection::GetRowType(uint32_t typeOID) {
  CheckConnected();
  return FIConnection->GetTypes()->GetRowType(typeOID);
}

void TPgConnection::DoOnNotice(TPgErrors& errors) {
  // A notice is dropped when the application has set no handler; calling an empty std::function
  // would raise.
  if (OnNotice) OnNotice(*this, errors);
}

void TPgConnection::DoOnNotification(const String& eventName, int32_t pid, const String& eventMessage) {
  if (OnNotification) OnNotification(*this, eventName, pid, eventMessage);
}

void TPgConnection::DoAfterReconnect() {
  if (FIConnection && FIConnection->GetConnected()) {
    std::vector<TPgAlerter*> alerters;
    {
      // The list is copied under the lock and walked outside it. Stop and Start may then take
      // their time, or register and unregister clients, without holding or needing this lock.
      std::lock_guard<TCriticalSection> g(hRegisterClient);
      alerters = FAlerters;
    }
    for (TPgAlerter* a : alerters)
      if (a->Active()) {
        // PostgreSQL ties a LISTEN to the session that issued it, so after a reconnect an active
        // alerter is stopped and started again on the new session. Inactive ones are left alone.
        a->Stop();
        a->Start();
      }
  }
  // The handler saved in SetIConnection runs last, after the alerters are back, and also when the
  // engine reports no connection.
  if (FOldReconnectSuccess) FOldReconnectSuccess();
}

void TPgConnection::RegisterClient(void* client, TConnectChangeEvent event) {
  TCustomKdConnection::RegisterClient(client, std::move(event));
  // Clients of other kinds register here too and arrive as plain pointers, so the kind must be
  // known before the cast below.
  if (!TPgAlerter::IsAlerter(client)) return;
  std::lock_guard<TCriticalSection> g(hRegisterClient);
  auto* a = static_cast<TPgAlerter*>(client);
  // An alerter registered twice is kept once; otherwise a reconnect would restart it twice.
  if (std::find(FAlerters.begin(), FAlerters.end(), a) == FAlerters.end()) FAlerters.push_back(a);
}

void TPgConnection::UnRegisterClient(void* client) {
  TCustomKdConnection::UnRegisterClient(client);
  std::lock_guard<TCriticalSection> g(hRegisterClient);
  // The pointer is compared and not followed, so the cast does no harm for a client that is no
  // alerter. Such a client matches nothing and the list stays as it is.
  FAlerters.erase(std::remove(FAlerters.begin(), FAlerters.end(), static_cast<TPgAlerter*>(client)),
                  FAlerters.end());
}

void TPgConnection::SetConnectionParameters(TKdConnectionParameters& parameters) const {
  TCustomKdConnection::SetConnectionParameters(parameters);
  auto* p = dynamic_cast<TPgConnectionParameters*>(&parameters);
  if (!p) throw EInvalidCast("Invalid class typecast");
  // Options() and SSLOptions() are not const, so the const is cast away here; the settings are
  // just read.
  auto& self = const_cast<TPgConnection&>(*this);
  const TPgConnectionOptions& o = self.Options();
  // These are the same twelve settings that SetBaseConnectionProps gives the engine, so a setting
  // added there belongs here as well.
  p->SetDatabase(FDatabase);
  p->SetPort(FPort);
  p->SetProtocolVersion(static_cast<uint8_t>(FProtocolVersion));
  p->SetApplicationName(o.ApplicationName());
  p->SetCharset(o.Charset());
  p->SetMessagesCharset(o.MessagesCharset());
  p->SetUseUnicode(o.UseUnicode());
  p->SetSchema(FSchema);
  p->SetConnectionTimeout(FConnectionTimeout);
  p->SetIPVersion(static_cast<uint8_t>(o.IPVersion()));
  p->SetMultipleConnections(o.MultipleConnections());
  p->SetSSLMode(static_cast<uint8_t>(self.SSLOptions().Mode()));
}

void TPgConnection::GetLoginParams(TStringList& params) const {
  TCustomKdConnection::GetLoginParams(params);
  // SetLoginParams reads back these same two keys, so the spelling must stay the same in both.
  params.Add("PORT=" + std::to_string(FPort));
  params.Add("DATABASE=" + FDatabase);
}

void TPgConnection::SetLoginParams(const TStringList& params) {
  TCustomKdConnection::SetLoginParams(params);
  int32_t port = 0;
  // A port text that is no number leaves the present port in place. A port or database that
  // differs ends the session through its setter.
  if (TryStrToInt(params.GetValue("PORT"), port)) SetPort(port);
  SetDatabase(params.GetValue("DATABASE"));
}

void TPgConnection::AssignConnect(TPgConnection* source) { TCustomKdConnection::AssignConnect(source); }

void TPgConnection::AssignConnectOptions(const TCustomKdConnection& source) {
  const auto* src = dynamic_cast<const TPgConnection*>(&source);
  // A connection of another kind has none of these settings, and nothing is copied from it.
  if (!src) return;
  // Because the setters are used, a differing database, port or protocol version disconnects this
  // connection first, while equal values leave it alone.
  SetDatabase(src->FDatabase);
  SetPort(src->FPort);
  SetSchema(src->FSchema);
  SetProtocolVersion(src->FProtocolVersion);
}

void TPgConnection::AssignTo(TPersistent& dest) const {
  TCustomKdConnection::AssignTo(dest);
  auto* d = dynamic_cast<TPgConnection*>(&dest);
  if (!d) return;
  d->SetDatabase(FDatabase);
  d->SetPort(FPort);
  d->SetProtocolVersion(FProtocolVersion);
  // GetSchema is used and not the field, so a copy made from a live connection gets the schema the
  // session is using. Disconnected, it is the stored setting.
  d->SetSchema(const_cast<TPgConnection*>(this)->GetSchema());
  d->SetConnectionTimeout(FConnectionTimeout);
  d->OnNotice = OnNotice;
  d->OnNotification = OnNotification;
}

// ---- connection string

Variant TPgConnection::GetConnectionStringParam(int param) const {
  const TPgConnectionOptions& o = const_cast<TPgConnection*>(this)->Options();
  switch (param) {
    // The numbers 1 to 4 are the user name, password, server and connection timeout; the others
    // are engine property numbers. The setter below handles the same set, and a new parameter has
    // to be added to both.
    case 1: return Variant(Username());
    case 2: return Variant(Password());
    case 3: return Variant(Server());
    case 4: return Variant(FConnectionTimeout);
    case prDatabase: return Variant(FDatabase);
    case prPort: return Variant(FPort);
    case prMultipleConnections: return Variant(o.MultipleConnections());
    case prUuidWithBraces: return Variant(o.UuidWithBraces());
    case prIPVersion: return Variant(static_cast<uint8_t>(o.IPVersion()));
    case prUseUnicode: return Variant(o.UseUnicode());
    case prSchema: return Variant(const_cast<TPgConnection*>(this)->GetSchema());
    case prCharset: return Variant(o.Charset());
    case prProtocolVersion: return Variant(static_cast<uint8_t>(FProtocolVersion));
    case prSSLMode:
      return Variant(static_cast<uint8_t>(const_cast<TPgConnection*>(this)->SSLOptions().Mode()));
    case prMessagesCharset: return Variant(o.MessagesCharset());
    case prApplicationName: return Variant(o.ApplicationName());
    // An unknown number raises, so a gap in the table of parameters shows at once and does not
    // pass as an empty value.
    default: DatabaseError("Unknown connection string parameter " + std::to_string(param));
  }
}

void TPgConnection::SetConnectionStringParam(int param, const Variant& value) {
  TPgConnectionOptions& o = Options();
  switch (param) {
    case 1: SetUsername(value.AsString()); return;
    case 2: SetPassword(value.AsString()); return;
    case 3: SetServer(value.AsString()); return;
    // The setters do the rest, including a disconnect where the new value differs and requires
    // one.
    case 4: SetConnectionTimeout(value.AsInteger()); return;
    case prDatabase: SetDatabase(value.AsString()); return;
    case prPort: SetPort(value.AsInteger()); return;
    case prMultipleConnections: o.SetMultipleConnections(value.AsBoolean()); return;
    case prUuidWithBraces: o.SetUuidWithBraces(value.AsBoolean()); return;
    case prIPVersion: {
      int32_t v = value.AsInteger();
      // The number comes from text and may be anything, so it is tested before the cast. A 3
      // raises and the option keeps its value.
      if (v < 0 || v > 2) throw EArgumentOutOfRangeException("IP version out of range");
      o.SetIPVersion(static_cast<TIPVersion>(v));
      return;
    }
    case prUseUnicode: o.SetUseUnicode(value.AsBoolean()); return;
    case prSchema: SetSchema(value.AsString()); return;
    case prCharset: o.SetCharset(value.AsString()); return;
    case prProtocolVersion: {
      int32_t v = value.AsInteger();
      if (v < 0 || v > 2) throw EArgumentOutOfRangeException("Protocol version out of range");
      SetProtocolVersion(static_cast<TProtocolVersion>(v));
      return;
    }
    case prSSLMode: {
      int32_t v = value.AsInteger();
      // The six modes are 0 to 5, in the order of SslModeNames.
      if (v < 0 || v > 5) throw EArgumentOutOfRangeException("SSL mode out of range");
      SSLOptions().SetMode(static_cast<TSSLMode>(v));
      return;
    }
    case prMessagesCharset: o.SetMessagesCharset(value.AsString()); return;
    case prApplicationName: o.SetApplicationName(value.AsString()); return;
    default: DatabaseError("Unknown connection string parameter " + std::to_string(param));
  }
}

String TPgConnection::GetConnectionStringParam(const String& keyword) const {
  // The keywords are those of libpq and are compared exactly, in lower case. What is not found
  // here is left to the base class.
  if (keyword == "port") return std::to_string(FPort);
  if (keyword == "dbname") return FDatabase;
  if (keyword == "connect_timeout") return std::to_string(FConnectionTimeout);
  if (keyword == "application_name") return GetConnectionStringParam(prApplicationName).AsString();
  if (keyword == "client_encoding") return GetConnectionStringParam(prCharset).AsString();
  // Mode 4, for example, reads as "verify-ca". The setters that take a number test its range
  // before the cast, which keeps the index inside the array.
  if (keyword == "sslmode") return SslModeNames[GetConnectionStringParam(prSSLMode).AsInteger()];
  auto& ssl = const_cast<TPgConnection*>(this)->SSLOptions();
  if (keyword == "sslrootcert") return ssl.CA;
  if (keyword == "sslcert") return ssl.Cert;
  if (keyword == "sslkey") return ssl.Key;
  return TCustomKdConnection::GetConnectionStringParam(keyword);
}

void TPgConnection::SetConnectionStringParam(const String& keyword, const String& value) {
  auto integer = [&](const String& text) {
    int32_t v = 0;
    // Blanks around the number are allowed, so " 5432 " gives 5432, but the message quotes the
    // text as it was given. DatabaseError raises, so the initial 0 is not returned for bad text.
    if (!TryStrToInt(Trim(text), v)) DatabaseError("Invalid value for \"" + keyword + "\": \"" + text + "\"");
    return v;
  };
  if (keyword == "port") {
    SetPort(integer(value));
  } else if (keyword == "dbname") {
    SetDatabase(value);
  } else if (keyword == "connect_timeout") {
    SetConnectionTimeout(integer(value));
  } else if (keyword == "application_name") {
    Options().SetApplicationName(value);
  } else if (keyword == "client_encoding") {
    Options().SetCharset(value);
  } else if (keyword == "sslmode") {
    // The name must match exactly, and its position is the mode: "require" is found at 1,
    // "verify-full" at 5. No range test is needed, since a name not found has raised before the
    // cast.
    auto it = std::find(std::begin(SslModeNames), std::end(SslModeNames), value);
    if (it == std::end(SslModeNames)) DatabaseError("Invalid sslmode value: \"" + value + "\"");
    SSLOptions().SetMode(static_cast<TSSLMode>(it - std::begin(SslModeNames)));
  } else if (keyword == "sslrootcert") {
    // The certificate and key settings are plain fields, so they are stored without a push and
    // without a check for an open connection.
    SSLOptions().CA = value;
  } else if (keyword == "sslcert") {
    SSLOptions().Cert = value;
  } else if (keyword == "sslkey") {
    SSLOptions().Key = value;
  } else {
    TCustomKdConnection::SetConnectionStringParam(keyword, value);
  }
}

// ---- tables and routines

void TPgConnection::GetTableNames(TStringList& list, bool allTables, bool onlyTables) {
  // The short form leaves the catalog out and puts in the schema, which for "public" still gives a
  // bare name unless all tables are asked for.
  GetTableNames(list, allTables, onlyTables, false, true);
}

void TPgConnection::GetTableNames(TStringList& list, bool allTables, bool onlyTables, bool includeCatalog,
                                  bool includeSchema) {
  std::unique_ptr<TPgMetaData> meta = CreateMetaData();
  // The destructor gives the connection back however the method ends, after a full list or after
  // an exception while reading.
  struct Done {
    TPgConnection* Self;
    ~Done() { Self->InternalDisconnect(); }
  } done{this};
  InternalConnect();
  meta->MetaDataKind = "tables";
  // The restrictions narrow the query, so they have to be added before Open.
  if (!allTables) meta->Restrictions.Add("SCOPE=LOCAL");
  if (onlyTables) meta->Restrictions.Add("TABLE_TYPE=TABLE");
  meta->Open();
  TField* nameField = meta->FindField("TABLE_NAME");
  TField* schemaField = meta->FindField("TABLE_SCHEMA");
  TField* catalogField = meta->FindField("TABLE_CATALOG");
  if (!catalogField) DatabaseError("Field 'TABLE_CATALOG' not found");
  // FindField gives null for a column that is absent, and such a column then reads as empty text.
  // The catalog column is the exception and has raised above.
  auto text = [](TField* f) { return f ? f->GetAsString() : String(); };
  // Asking for all tables overrides both arguments, since names from many schemas would be
  // ambiguous without their prefixes.
  if (allTables) includeCatalog = includeSchema = true;
  list.Clear();
  String defaultSchema = DefaultTableSchema();
  for (meta->First(); !meta->Eof(); meta->Next()) {
    String name = QuoteIfNeeded(text(nameField));
    String schema = text(schemaField);
    if (allTables || includeCatalog || includeSchema) {
      // The schema goes in front before the catalog, so the parts come out in the right order.
      // Table emp in schema sales gives sales.emp; in public it gives emp, but with allTables and
      // catalog db it gives db.public.emp. Each part is quoted by itself, leaving the dots outside
      // the quotes.
      if (includeSchema && !schema.empty() && (schema != "public" || allTables))
        name = QuoteIfNeeded(schema) + "." + name;
      String catalog = text(catalogField);
      if (includeCatalog && !catalog.empty()) name = QuoteIfNeeded(catalog) + "." + name;
    } else if (!defaultSchema.empty() && !schema.empty() && LowerCase(schema) != defaultSchema) {
      // Quoted as in the branch above, so that the name resolves.
      name = QuoteIfNeeded(schema) + "." + name;
    }
    list.Add(name);
  }
}

void TPgConnection::GetStoredProcNames(TStringList& list, bool allProcs) {
  // As for tables, the short form gives the schema but not the catalog.
  GetStoredProcNames(list, allProcs, false, true);
}

void TPgConnection::GetStoredProcNames(TStringList& list, bool allProcs, bool includeCatalog,
                                       bool includeSchema) {
  std::unique_ptr<TPgMetaData> meta = CreateMetaData();
  struct Done {
    TPgConnection* Self;
    ~Done() { Self->InternalDisconnect(); }
  } done{this};
  InternalConnect();
  meta->MetaDataKind = "procedures";
  if (!allProcs) meta->Restrictions.Add("SCOPE=LOCAL");
  meta->Open();
  TField* nameField = meta->FindField("PROCEDURE_NAME");
  TField* schemaField = meta->FindField("PROCEDURE_SCHEMA");
  TField* catalogField = meta->FindField("PROCEDURE_CATALOG");
  TField* packageField = meta->FindField("PROCEDURE_PACKAGE");
  TField* overloadField = meta->FindField("OVERLOAD");
  auto text = [](TField* f) { return f ? f->GetAsString() : String(); };
  struct TEntry {
    String Name, Schema, Catalog, Package, Overload;
  };
  // The rows are copied out before any name is built, because whether a routine needs a number
  // depends on the rows that follow it.
  std::vector<TEntry> entries;
  for (meta->First(); !meta->Eof(); meta->Next())
    entries.push_back(
        {text(nameField), text(schemaField), text(catalogField), text(packageField), text(overloadField)});
  // Without an overload column the routines of one name in a schema are
  // numbered from 1, in the order the list gives them (their OIDs): the
  // number a call takes after the separator to mean that routine.
  if (!overloadField) {
    for (size_t i = 0; i < entries.size();) {
      size_t j = i;
      // Here i is the first routine of a group and j ends one past its last, so equal names must
      // stand next to each other. For f, f, g in one schema, i is 0 and j becomes 2, giving f the
      // numbers 1 and 2; g is alone and keeps an empty overload. Entry i equals itself, so j moves
      // on and the outer loop ends.
      while (j < entries.size() && entries[j].Name == entries[i].Name &&
             entries[j].Schema == entries[i].Schema)
        ++j;
      if (j - i > 1)
        for (size_t k = i; k < j; ++k) entries[k].Overload = std::to_string(k - i + 1);
      i = j;
    }
  }
  if (allProcs) includeCatalog = includeSchema = true;
  list.Clear();
  for (const TEntry& e : entries) {
    String name = QuoteIfNeeded(e.Name);
    // The prefixes are put on from the inside out: package, then schema, then catalog.
    if (!e.Package.empty()) name = QuoteIfNeeded(e.Package) + "." + name;
    if (allProcs || includeCatalog || includeSchema) {
      if (includeSchema && !e.Schema.empty() && (e.Schema != "public" || allProcs))
        name = QuoteIfNeeded(e.Schema) + "." + name;
      if (includeCatalog && !e.Catalog.empty()) name = QuoteIfNeeded(e.Catalog) + "." + name;
    }
    // The overload is added last, after the quoting, so that the separator and the number stay
    // outside the quotes.
    if (!e.Overload.empty()) name += PgSQLInfo().ProcedureOverloadSeparator() + e.Overload;
    list.Add(name);
  }
}

// ---- published properties

const TPublishedInfo& TPgConnection::StaticPublishedInfo() {
  using C = TPgConnection;
  // Such an entry has no getter or setter for a value. It leads to an object inside the
  // connection, whose own table describes the properties below it.
  auto sub = [](const char* name, TPersistent* (*get)(TPersistent&)) {
    return TPropInfo{name, {}, {}, Variant(), {}, get};
  };
  // Schema reads the field and not GetSchema, so that the schema of a live session does not get
  // into a stored form. Connected stands last, so the settings it depends on have been read before
  // a connection is opened. The default port 5432 is PostgreSQL's usual one.
  static const TPublishedInfo info{
      "TPgConnection",
      nullptr,
      {
          BaseProp("Username"),
          BaseProp("Password"),
          BaseProp("Server"),
          BaseProp("LoginPrompt"),
          BaseProp("AutoCommit"),
          {"Database",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FDatabase); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetDatabase(v.AsString()); },
           Variant(String()),
           {},
           {}},
          {"Port",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FPort); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetPort(v.AsInteger()); },
           Variant(int32_t(5432)),
           {},
           {}},
          {"ProtocolVersion",
           [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).FProtocolVersion)); },
           [](TPersistent& o, const Variant& v) {
             int32_t pv = v.AsInteger();
             // A stored form can hold any number, so the range is tested before the cast to the
             // enumeration.
             if (pv < 0 || pv > 2) throw EArgumentOutOfRangeException("Protocol version out of range");
             static_cast<C&>(o).SetProtocolVersion(static_cast<TProtocolVersion>(pv));
           },
           Variant(int32_t(2)),
           {},
           {}},
          sub("Options", [](TPersistent& o) -> TPersistent* { return &static_cast<C&>(o).Options(); }),
          {"Schema",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FSchema); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetSchema(v.AsString()); },
           Variant(String()),
           [](const TPersistent& o) { return !static_cast<const C&>(o).FSchema.empty(); },
           {}},
          {"ConnectionTimeout",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FConnectionTimeout); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetConnectionTimeout(v.AsInteger()); },
           Variant(int32_t(15)),
           {},
           {}},
          sub("SSLOptions", [](TPersistent& o) -> TPersistent* { return &static_cast<C&>(o).SSLOptions(); }),
          sub("HttpOptions",
              [](TPersistent& o) -> TPersistent* { return &static_cast<C&>(o).HttpOptions(); }),
          sub("ProxyOptions",
              [](TPersistent& o) -> TPersistent* { return &static_cast<C&>(o).ProxyOptions(); }),
          // The connection string holds the password: never stored.
          {"ConnectString",
           [](const TPersistent& o) { return Variant(static_cast<const C&>(o).ConnectString()); },
           [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetConnectString(v.AsString()); },
           Variant(String()),
           [](const TPersistent&) { return false; },
           {}},
          BaseProp("Connected"),
      },
      [](TComponent* owner) -> TComponent* { return new TPgConnection(owner); }};
  return info;
}

const TPublishedInfo* TPgConnection::PublishedInfo() const { return &StaticPublishedInfo(); }

namespace {
// The form stream makes connections by class name.
const bool Registered = [] {
  // The SQL component, the update-SQL holder and the data source are registered here along with
  // the connection and its metadata. Their tables are statics inside functions, built on the first
  // call, so registration works in whatever order the source files are initialised.
  RegisterPublishedClass(&TPgConnection::StaticPublishedInfo());
  RegisterPublishedClass(&TPgMetaData::StaticPublishedInfo());
  RegisterPublishedClass(&TPgSQL::StaticPublishedInfo());
  RegisterPublishedClass(&TPgUpdateSQL::StaticPublishedInfo());
  RegisterPublishedClass(&TPgDataSource::StaticPublishedInfo());
  return true;
}();
}  // namespace

}  // namespace zel
