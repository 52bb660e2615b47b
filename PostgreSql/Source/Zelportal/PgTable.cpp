/*
 * Turns a table name or a routine name into the SQL text that a PostgreSQL data set runs. The text
 * in FSQL acts as a cache: changing the name, order, bounds or overload clears it, and PrepareSQL
 * writes it again before an open or an execute, leaving text that is already there alone. The
 * table class can also splice a WHERE condition into its generated statement for a caller that
 * passes parameters. The routine class remembers the call it generated, so that it can tell it
 * from SQL written by the application.
 */
#include "Zelportal/PgTable.h"

#include <cctype>

#include "Zelassist/Zelservice.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zelstatements/Zelstatements.h"
#include "rtl/Format.h"

namespace zel {

namespace {

// Blanks and control characters cut from both ends.
String TrimmedName(const String& s) {
  // For " emp \n" b stops at 1 and e at 4, which gives "emp". A name of blanks alone ends with b
  // equal to e and gives an empty string. The unsigned casts keep bytes above 127 from comparing
  // as negative and being cut off as blanks.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A name the parameter scan reads as one ":name": a letter or "_", then
// letters, digits and "_".
bool IsParamName(const String& name) {
  // The empty name has to go first, because name[0] is read next. "p1" and "_x" pass; "1p" fails
  // on its first character and "a-b" on the dash.
  if (name.empty()) return false;
  // The character functions are defined for unsigned char values, so a plain char that may be
  // negative is converted before the test.
  auto c0 = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(c0) && c0 != '_') return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

std::vector<TPropInfo> TablePublished(const std::vector<TPropInfo>& own) {
  return PgDataSetPublished(
      {"AggregatesActive", "Aggregates",  "TableName",  "OrderFields",    "Offset",       "Limit",
       "CommandTimeout",   "DataTypeMap", "Encryption", "SmartFetch",     "MasterFields", "DetailFields",
       "MasterSource",     "ReadOnly",    "KeyFields",  "KeySequence",    "SequenceMode", "DMLRefresh",
       "Connection",       "FilterSQL",   "Debug",      "FetchRows",      "FetchAll",     "UniDirectional",
       "CachedUpdates",    "AutoCommit",  "LockMode",   "RefreshOptions", "Options",      "LocalConstraints",
       "UpdateObject"},
      own);
}

std::vector<TPropInfo> StoredProcPublished(const std::vector<TPropInfo>& own) {
  std::vector<TPropInfo> props =
      PgDataSetPublished({"StoredProcName", "Overload",       "SQLInsert",   "SQLDelete",
                          "SQLUpdate",      "SQLLock",        "SQLRefresh",  "SQLRecCount",
                          "LocalUpdate",    "CommandTimeout", "DataTypeMap", "Encryption",
                          "SmartFetch",     "Connection",     "ParamCheck",  "SQL",
                          "Debug",          "FetchRows",      "FetchAll",    "ReadOnly",
                          "UniDirectional", "CachedUpdates",  "AutoCommit",  "LockMode",
                          "RefreshOptions", "Options",        "UpdateObject"},
                         own);
  // The call writes its own parameters: ParamCheck is not kept.
  for (TPropInfo& p : props)
    if (p.Name == "ParamCheck") p.Stored = [](const TPersistent&) { return false; };
  return props;
}

}  // namespace

// Minus one means no limit, and it must match the default published for Limit below.
TCustomPgTable::TCustomPgTable(TComponent* owner) : TCustomPgDataSet(owner) { FLimit = -1; }

TCustomPgTable::~TCustomPgTable() {
  // Closing happens here, while the object is still a TCustomPgTable: once this body has ended,
  // virtual calls reach the base classes' versions.
  Destroying();
  Close();
}

TCustomZelstatements& TCustomPgTable::Generator() {
  // The cast is unchecked, so the data-set service has to be a TCustomPgDataSetService.
  return static_cast<TCustomPgDataSetService&>(DataSetService()).Generator();
}

void TCustomPgTable::SetTableName(const String& value) {
  // The value is compared before trimming, so " emp" given over a stored "emp" still clears the
  // statement, although the name ends up the same.
  if (value == FTableName) return;
  // While the component is being loaded the SQL is left alone; afterwards a new name makes the old
  // statement void.
  if (!IsLoading()) SetSQL(String());
  FTableName = TrimmedName(value);
}

void TCustomPgTable::SetOrderFields(const String& value) {
  if (value != FOrderFields) SetTableParam(0, Variant(value));
}
void TCustomPgTable::SetOffset(int32_t value) {
  if (value != FOffset) SetTableParam(1, Variant(value));
}
void TCustomPgTable::SetLimit(int32_t value) {
  if (value != FLimit) SetTableParam(2, Variant(value));
}

void TCustomPgTable::SetTableParam(int index, const Variant& value) {
  // Read before anything changes, because whether to reopen depends on the state at entry. For
  // SetOffset(20) on an open table the offset is stored, the statement is cleared, and Open has it
  // written again with the new offset.
  bool wasActive = Active();
  switch (index) {
    case 0: FOrderFields = value.AsString(); break;
    case 1: FOffset = value.AsInteger(); break;
    default: FLimit = value.AsInteger(); break;
  }
  if (!IsLoading()) SetSQL(String());
  if (wasActive) Open();
}

void TCustomPgTable::PrepareSQL() {
  // Text that is present wins, whether generated or assigned. Code that changes what the statement
  // depends on must therefore clear FSQL, or the old text keeps running.
  if (!FSQL.empty()) return;
  if (FTableName.empty()) DatabaseError(LoadResString(STableNameNotDefined));
  TCustomZelstatements& g = Generator();
  // The generator keeps its bounds between calls, and PSSetParams resets them to -1 and 0, so both
  // are set again before the statement is generated.
  g.SetLimit(FLimit);
  g.SetOffset(FOffset);
  FSQL = g.GenerateTableSQL(FTableName, FOrderFields);
  // FSQL was assigned directly, not through SetSQL, so the parameters are gathered here.
  if (ParamCheck) Params().ParseSQL(FSQL);
}

void TCustomPgTable::InternalOpen() {
  PrepareSQL();
  TCustomPgDataSet::InternalOpen();
}

void TCustomPgTable::Execute() {
  PrepareSQL();
  TCustomPgDataSet::Execute();
}

void TCustomPgTable::EmptyTable() {
  if (FTableName.empty()) DatabaseError(LoadResString(STableNameNotDefined));
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  String sql = Generator().GenerateEmptyTableSQL(FTableName);
  // The connect is matched by one InternalDisconnect on either path, after success or before the
  // exception is passed on.
  FConnection->InternalConnect();
  try {
    FConnection->IConnection()->ExecuteSQL(sql);
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
  // An open table still holds the rows it read before, so it is closed and opened to show the
  // emptied table.
  if (Active()) {
    Close();
    Open();
  }
}

void TCustomPgTable::PSSetCommandText(const String& text) {
  if (!text.empty()) SetTableName(text);
}

void TCustomPgTable::PSSetParams(const TParams& params) {
  // With equal counts the present statement is kept and just the values change. Otherwise the
  // statement is rebuilt: for parameters id and dept the condition becomes id = :id AND dept =
  // :dept.
  if (params.Count() != Params().Count()) {
    // Without this, PrepareSQL below would keep the old text, and a condition added earlier would
    // stay in it. With no parameters passed, the plain table statement remains.
    SetSQL(String());
    // Column names are quoted where they need it; the parameter beside each
    // must be one the statement's parameter scan reads as it stands.
    const TSQLInfo& info = PgSQLInfo();
    String condition;
    for (int i = 0; i < params.Count(); ++i) {
      const String& name = params[i]->Name;
      if (!IsParamName(name)) DatabaseError(Format("Invalid parameter name: '%s'", {name}));
      if (!condition.empty()) condition += " AND ";
      condition += info.QuoteIfNeed(name) + " = :" + name;
    }
    PrepareSQL();
    if (!condition.empty()) {
      // The condition goes after FROM, before ORDER BY, LIMIT and OFFSET.
      TCustomZelstatements& g = Generator();
      // Asked again without order, limit and offset, the generator gives the leading part of FSQL,
      // whose length is the place to insert the condition.
      g.SetLimit(-1);
      g.SetOffset(0);
      String head = g.GenerateTableSQL(FTableName, String());
      // The splice holds only if the full statement starts with exactly this text; a change to the
      // generator that breaks this would put WHERE in the wrong place.
      ZEL_ASSERT(FSQL.compare(0, head.size(), head) == 0);
      FSQL = head + "\r\nWHERE " + condition + FSQL.substr(head.size());
      if (ParamCheck) Params().ParseSQL(FSQL);
    }
  }
  // Values come last, once the parameters of a rebuilt statement have been parsed.
  Params().AssignValues(params);
}

void TCustomPgTable::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TCustomPgTable*>(&dest);
  if (!d) return TCustomPgDataSet::AssignTo(dest);
  d->SetSQL(FSQL);
  d->SetTableName(FTableName);
  d->SetOrderFields(FOrderFields);
  d->SetOffset(FOffset);
  d->SetLimit(FLimit);
}

const TPublishedInfo* TCustomPgTable::PublishedInfo() const {
  using T = TCustomPgTable;
  static const std::vector<TPropInfo> own{
      {"TableName",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).TableName()); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).SetTableName(v.AsString()); },
       Variant(String()),
       {},
       {}},
      {"OrderFields",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).OrderFields()); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).SetOrderFields(v.AsString()); },
       Variant(String()),
       {},
       {}},
      {"Offset",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).Offset()); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).SetOffset(v.AsInteger()); },
       Variant(int32_t(0)),
       {},
       {}},
      {"Limit",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).Limit()); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).SetLimit(v.AsInteger()); },
       Variant(int32_t(-1)),
       {},
       {}},
  };
  static const TPublishedInfo info{"TCustomPgTable", &PgDataSetClassChain(), TablePublished(own), {}};
  return &info;
}

// ---- TCustomPgStoredProc

TCustomPgStoredProc::~TCustomPgStoredProc() {
  Destroying();
  Close();
}

void TCustomPgStoredProc::SetStoredProcName(const String& value) {
  if (value == FStoredProcName) return;
  // A name read from a form leaves the SQL alone, since the form may carry its own text. A name
  // set later drops it.
  if (!(ComponentState() & csReading)) SetSQL(String());
  FStoredProcName = TrimmedName(value);
  // In the designer, with an open connection, the call is written at once and does not wait for an
  // open or an execute.
  if (IsDesigning() && !FStoredProcName.empty() && FConnection && FConnection->Connected()) PrepareSQL();
}

void TCustomPgStoredProc::SetOverload(int32_t value) {
  if (value == FOverload) return;
  // Text written for the former overload is dropped, so the next PrepareSQL writes the call anew.
  SetSQL(String());
  FOverload = value;
}

void TCustomPgStoredProc::PSSetCommandText(const String& text) {
  if (!text.empty()) SetStoredProcName(text);
}

void TCustomPgStoredProc::PrepareSQL() {
  if (!FSQL.empty()) return;
  // The generated text is kept beside FSQL, so that SetIRecordSetText can see whether the
  // application has replaced it since.
  FGeneratedSQL = InternalCreateProcCall(CallName(), Params().Count() == 0);
}

void TCustomPgStoredProc::InternalOpen() {
  PrepareSQL();
  TCustomPgDataSet::InternalOpen();
}

void TCustomPgStoredProc::ExecProc() {
  // With SQL already present PrepareSQL returns at once, so a statement written by the application
  // runs as it stands.
  PrepareSQL();
  Execute();
}

void TCustomPgStoredProc::SetIRecordSetText(TVqRecordSet& recordSet) {
  // An empty FGeneratedSQL means no call was generated; a difference means the text was changed
  // afterwards. In both cases the SQL text itself is used.
  if (FGeneratedSQL.empty() || FSQL != FGeneratedSQL) return TCustomPgDataSet::SetIRecordSetText(recordSet);
  // The engine writes the call from the routine's description (so that
  // the overload asked for is the one called), then the parameters get
  // their values by name.
  TVqCommand* cmd = recordSet.GetCommand();
  cmd->CreateProcCall(CallName(), true, false);
  BindParams(*cmd);
  InstallCursor(*cmd);
}

// The callers pass 1 for insert, 2 for edit and 3 for delete. An action is let through when
// updates stay local, when the component has a statement for it, or when the update object has a
// statement or an object for it.
void TCustomPgStoredProc::CheckUpdateStatement(int statementType) {
  if (LocalUpdate || !GetSQLIndex(statementType).empty()) return;
  if (TCustomKdUpdateSQL* u = UpdateObject())
    if (!u->GetSQLIndex(statementType).empty() || u->GetObjectIndex(statementType)) return;
  // No statement for the action, and the component writes none itself.
  throw EAbort(String());
}

void TCustomPgStoredProc::DoBeforeInsert() {
  TCustomPgDataSet::DoBeforeInsert();
  // The check follows the base class, so its work for the insert is done before the action can be
  // aborted. Edit and delete keep the same order.
  CheckUpdateStatement(1);
}
void TCustomPgStoredProc::DoBeforeEdit() {
  TCustomPgDataSet::DoBeforeEdit();
  CheckUpdateStatement(2);
}
void TCustomPgStoredProc::DoBeforeDelete() {
  TCustomPgDataSet::DoBeforeDelete();
  CheckUpdateStatement(3);
}

void TCustomPgStoredProc::InternalPost() {
  // Local updates call TDataSet directly and pass over TCustomPgDataSet's posting, which matches
  // CheckUpdateStatement asking for no statement in that case. InternalDelete does the same.
  if (LocalUpdate)
    TDataSet::InternalPost();
  else
    TCustomPgDataSet::InternalPost();
}

void TCustomPgStoredProc::InternalDelete() {
  if (LocalUpdate)
    TDataSet::InternalDelete();
  else
    TCustomPgDataSet::InternalDelete();
}

void TCustomPgStoredProc::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TCustomPgStoredProc*>(&dest);
  if (!d) return TCustomPgDataSet::AssignTo(dest);
  d->SetStoredProcName(FStoredProcName);
  d->SetOverload(FOverload);
}

const TPublishedInfo* TCustomPgStoredProc::PublishedInfo() const {
  using T = TCustomPgStoredProc;
  static const std::vector<TPropInfo> own{
      {"StoredProcName",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).StoredProcName()); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).SetStoredProcName(v.AsString()); },
       Variant(String()),
       {},
       {}},
      {"Overload",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).Overload()); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).SetOverload(v.AsInteger()); },
       Variant(int32_t(0)),
       {},
       {}},
      {"LocalUpdate",
       [](const TPersistent& o) { return Variant(static_cast<const T&>(o).LocalUpdate); },
       [](TPersistent& o, const Variant& v) { static_cast<T&>(o).LocalUpdate = v.AsBoolean(); },
       Variant(false),
       {},
       {}},
  };
  static const TPublishedInfo info{
      "TCustomPgStoredProc", &PgDataSetClassChain(), StoredProcPublished(own), {}};
  return &info;
}

const TPublishedInfo& TPgStoredProc::StaticPublishedInfo() {
  // A temporary without an owner is made just to call the virtual PublishedInfo. The result lives
  // in a static of that method, so it outlasts the temporary, and its parent and properties are
  // copied into this table.
  static const TPublishedInfo info{"TPgStoredProc", TCustomPgStoredProc(nullptr).PublishedInfo()->Parent,
                                   TCustomPgStoredProc(nullptr).PublishedInfo()->Props,
                                   [](TComponent* owner) -> TComponent* { return new TPgStoredProc(owner); }};
  return info;
}

const TPublishedInfo* TPgStoredProc::PublishedInfo() const { return &StaticPublishedInfo(); }

const TPublishedInfo& TPgTable::StaticPublishedInfo() {
  static const TPublishedInfo info{"TPgTable", TCustomPgTable(nullptr).PublishedInfo()->Parent,
                                   TCustomPgTable(nullptr).PublishedInfo()->Props,
                                   [](TComponent* owner) -> TComponent* { return new TPgTable(owner); }};
  return info;
}

const TPublishedInfo* TPgTable::PublishedInfo() const { return &StaticPublishedInfo(); }

namespace {
// The initialiser runs while the program starts. The tables are statics inside functions, built
// when first asked for, so they are ready whatever the order of initialisation.
const bool Registered = [] {
  RegisterPublishedClass(&TPgTable::StaticPublishedInfo());
  RegisterPublishedClass(&TPgStoredProc::StaticPublishedInfo());
  return true;
}();
}  // namespace

}  // namespace zel
