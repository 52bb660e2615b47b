/*
 * Provides the supporting components around a connection and its data sets: type lookups, update
 * statements, statement tracing, transactions, event alerts, comparison of pool parameters and
 * catalog reading. The transaction, alerter and metadata components hold a connection they do not
 * own, link to it through RelinkConnectionClient, and create their engine object when started or
 * opened. When an opRemove notification names that connection, they release the engine object
 * first and forget the pointer second. Monitors and alerters also stay in process-wide lists from
 * constructor to destructor, each list under its own mutex. Metadata rows are filtered and sorted
 * once, while opening, so a changed filter or order takes effect through a close and an open.
 */
#include "components/KdComponents.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

// ---- field types

TFieldType TKdFieldTypeMap::GetFieldType(uint16_t dataType) const { return DefaultFieldType(dataType); }

// The subtype counts only for the two string types: ftString with dtExtString stays dtExtString,
// and with any other subtype it becomes dtString. Types without a case, such as ftArray, give
// dtUnknown.
uint16_t TKdFieldTypeMap::GetDataType(TFieldType fieldType, uint16_t subDataType) const {
  switch (fieldType) {
    case ftString: return subDataType == dtExtString ? dtExtString : dtString;
    case ftWideString: return subDataType == dtExtWideString ? dtExtWideString : dtWideString;
    case ftFixedChar: return dtFixedChar;
    case ftSmallint: return dtInt16;
    case ftInteger:
    case ftAutoInc: return dtInt32;
    case ftWord: return dtUInt16;
    case ftLargeint: return dtInt64;
    case ftFloat: return dtFloat;
    case ftCurrency: return dtCurrency;
    case ftBCD: return dtBCD;
    case ftFMTBcd: return dtFMTBCD;
    case ftDate: return dtDate;
    case ftTime: return dtTime;
    case ftDateTime: return dtDateTime;
    case ftTimeStamp: return dtSQLTimeStamp;
    case ftTimeStampOffset: return dtSQLTimeStampOffset;
    case ftBoolean: return dtBoolean;
    case ftBytes: return dtBytes;
    case ftVarBytes: return dtVarBytes;
    case ftBlob: return dtBlob;
    case ftMemo: return dtMemo;
    case ftWideMemo: return dtWideMemo;
    case ftADT: return dtObject;
    case ftGuid: return dtGuid;
    case ftCursor: return dtCursor;
    default: return dtUnknown;
  }
}

void TFieldTypeInfos::Add(TFieldType fieldType, const String& name, bool isObject, bool isBlob) {
  // Replacing in place keeps one entry per type, so a second Add for a type changes its name and
  // flags but not Count.
  for (TEntry& e : FEntries)
    if (e.FieldType == fieldType) {
      e = TEntry{fieldType, name, isObject, isBlob};
      return;
    }
  FEntries.push_back(TEntry{fieldType, name, isObject, isBlob});
}

// The pointer leads into FEntries. A later Add can move the vector's storage, so use the result
// before registering more types.
const TFieldTypeInfos::TEntry* TFieldTypeInfos::FindRegistered(TFieldType fieldType) const {
  for (const TEntry& e : FEntries)
    if (e.FieldType == fieldType) return &e;
  return nullptr;
}

String TFieldTypeInfos::GetName(TFieldType fieldType) const {
  const TEntry* e = FindRegistered(fieldType);
  return e ? e->Name : String();
}

// The table is separate from the names given to Add and lives as long as the program, so its
// pointers stay valid. Some types have no row, ftTimeStampOffset among them, so callers must be
// ready for nullptr.
const TFieldTypeInfo* TFieldTypeInfos::Find(TFieldType type) {
  static const TFieldTypeInfo infos[] = {
      {ftString, "String", false},
      {ftSmallint, "Smallint", false},
      {ftInteger, "Integer", false},
      {ftWord, "Word", false},
      {ftBoolean, "Boolean", false},
      {ftFloat, "Float", false},
      {ftCurrency, "Currency", false},
      {ftBCD, "BCD", false},
      {ftDate, "Date", false},
      {ftTime, "Time", false},
      {ftDateTime, "DateTime", false},
      {ftBytes, "Bytes", false},
      {ftVarBytes, "VarBytes", false},
      {ftAutoInc, "AutoInc", false},
      {ftBlob, "Blob", true},
      {ftMemo, "Memo", true},
      {ftCursor, "Cursor", true},
      {ftFixedChar, "FixedChar", false},
      {ftWideString, "WideString", false},
      {ftLargeint, "Largeint", false},
      {ftADT, "ADT", true},
      {ftArray, "Array", true},
      {ftOraBlob, "OraBlob", true},
      {ftGuid, "Guid", false},
      {ftTimeStamp, "TimeStamp", false},
      {ftFMTBcd, "FMTBcd", false},
      {ftWideMemo, "WideMemo", true},
  };
  for (const TFieldTypeInfo& i : infos)
    if (i.FieldType == type) return &i;
  return nullptr;
}

// ---- update SQL

namespace {
// Guards the arrays of six that are indexed directly by statement type. Slot 0 is a placeholder,
// so 0 is refused just like 6.
void CheckStatementType(int type) {
  if (type < 1 || type > 5)
    throw EArgumentOutOfRangeException("Statement type " + std::to_string(type) + " out of range");
}
}  // namespace

TCustomKdUpdateSQL::~TCustomKdUpdateSQL() {
  Destroying();
  for (TComponent* o : FObjects)
    if (o) o->RemoveFreeNotification(this);
}

String TCustomKdUpdateSQL::GetSQLIndex(int statementType) const {
  CheckStatementType(statementType);
  // The leading nullptr lets the type serve as the index without subtracting one: 3 picks
  // DeleteSQL. The check above keeps that nullptr from being dereferenced.
  const String* texts[] = {nullptr, &InsertSQL, &ModifySQL, &DeleteSQL, &LockSQL, &RefreshSQL};
  return *texts[statementType];
}

void TCustomKdUpdateSQL::SetSQLIndex(int statementType, const String& sql) {
  CheckStatementType(statementType);
  String* texts[] = {nullptr, &InsertSQL, &ModifySQL, &DeleteSQL, &LockSQL, &RefreshSQL};
  *texts[statementType] = sql;
}

TComponent* TCustomKdUpdateSQL::GetObjectIndex(int statementType) const {
  CheckStatementType(statementType);
  return FObjects[statementType];
}

void TCustomKdUpdateSQL::SetObjectIndex(int statementType, TComponent* object) {
  CheckStatementType(statementType);
  // Unlinking comes before linking, so setting the object a slot already holds still ends with the
  // notification registered.
  if (FObjects[statementType]) FObjects[statementType]->RemoveFreeNotification(this);
  FObjects[statementType] = object;
  if (object) object->FreeNotification(this);
}

void TCustomKdUpdateSQL::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The loop goes on after a match because one component may serve several statement types, and
  // each such slot has to be cleared.
  if (operation == opRemove)
    for (TComponent*& o : FObjects)
      if (o == component) o = nullptr;
}

// ---- data source

const TPublishedInfo& TCustomKdUpdateSQL::StaticPublishedInfo() {
  using C = TCustomKdUpdateSQL;
  // Builds one published property from a pointer to a String member. The accessors capture that
  // pointer by value, so they stay usable in the static table after this lambda is gone.
  auto text = [](const char* name, String C::*member) {
    return TPropInfo{
        name,
        [member](const TPersistent& o) { return Variant(static_cast<const C&>(o).*member); },
        [member](TPersistent& o, const Variant& v) { static_cast<C&>(o).*member = v.AsString(); },
        Variant(String()),
        {},
        {}};
  };
  static const TPublishedInfo info{
      "TCustomKdUpdateSQL",
      nullptr,
      {text("InsertSQL", &C::InsertSQL), text("ModifySQL", &C::ModifySQL), text("DeleteSQL", &C::DeleteSQL),
       text("LockSQL", &C::LockSQL), text("RefreshSQL", &C::RefreshSQL)},
      {}};
  return info;
}

const TPublishedInfo* TCustomKdUpdateSQL::PublishedInfo() const { return &StaticPublishedInfo(); }

void TVqDataSource::SetDataSet(TDataSet* value) {
  if (FDataSet) FDataSet->RemoveFreeNotification(this);
  FDataSet = value;
  if (FDataSet) FDataSet->FreeNotification(this);
}

void TVqDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FDataSet) FDataSet = nullptr;
}

// ---- monitor

namespace {
// Function-local statics are created on first use, so a monitor constructed during static
// initialization of another source file still finds the mutex and the list ready.
std::mutex& MonitorsLock() {
  static std::mutex m;
  return m;
}
std::vector<TCustomKdSQLMonitor*>& Monitors() {
  static std::vector<TCustomKdSQLMonitor*> v;
  return v;
}
}  // namespace

TCustomKdSQLMonitor::TCustomKdSQLMonitor(TComponent* owner) : TComponent(owner) {
  std::lock_guard<std::mutex> g(MonitorsLock());
  Monitors().push_back(this);
}

TCustomKdSQLMonitor::~TCustomKdSQLMonitor() {
  Destroying();
  std::lock_guard<std::mutex> g(MonitorsLock());
  auto& v = Monitors();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Looks at Active alone, while SQLExecute also requires OnSQL. A true result therefore does not
// promise that a text will be delivered.
bool TCustomKdSQLMonitor::HasMonitor() {
  std::lock_guard<std::mutex> g(MonitorsLock());
  return std::any_of(Monitors().begin(), Monitors().end(), [](auto* m) { return m->Active; });
}

// Copies the text piece by piece and puts *** in place of each password value. For example,
// PASSWORD 'a''b' x becomes PASSWORD *** x, because the doubled quote is skipped as part of the
// value, and password=abc;port=1 becomes password=***;port=1.
String TCustomKdSQLMonitor::HidePasswords(const String& text) {
  String lower = text;
  // Lowering byte by byte keeps the length, so a position found in lower is also valid in text.
  // The cast matters because std::tolower is undefined for negative char values.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  String out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = lower.find("password", i);
    if (at == String::npos) break;
    size_t j = at + 8;
    while (j < text.size() && text[j] == ' ') ++j;
    bool eq = j < text.size() && text[j] == '=';
    if (eq) ++j;
    while (j < text.size() && text[j] == ' ') ++j;
    // Without an equals sign only a quote marks a value, so a column definition such as password
    // varchar is copied unchanged. The position moves past the word in either case, which
    // guarantees that the search ends.
    if (j >= text.size() || (!eq && text[j] != '\'')) {
      out += text.substr(i, j - i);
      i = j;
      continue;
    }
    out += text.substr(i, j - i) + "***";
    if (text[j] == '\'') {
      // A quoted value ends at a quote that is not doubled or escaped.
      ++j;
      while (j < text.size()) {
        // The test for a following character keeps j within the text, as a pair is skipped only
        // when both halves exist. If the closing quote is missing, everything up to the end counts
        // as the value.
        if (text[j] == '\\' && j + 1 < text.size()) {
          j += 2;
        } else if (text[j] == '\'' && j + 1 < text.size() && text[j + 1] == '\'') {
          j += 2;
        } else if (text[j] == '\'') {
          ++j;
          break;
        } else {
          ++j;
        }
      }
    } else {
      while (j < text.size() && text[j] != ' ' && text[j] != ';' && text[j] != '\n') ++j;
    }
    // A closing quote has been consumed with its value, but the space, semicolon or newline that
    // ends an unquoted value has not. It is copied with the next piece.
    i = j;
  }
  return out + text.substr(std::min(i, text.size()));
}

void TCustomKdSQLMonitor::SQLExecute(void*, const String& sql, const std::vector<String>& params,
                                     const String& text, bool before) {
  // The receivers are collected under the lock and called after it is released. The mutex is not
  // recursive, so a handler that calls HasMonitor or creates a monitor would otherwise block on
  // itself.
  std::vector<TCustomKdSQLMonitor*> active;
  {
    std::lock_guard<std::mutex> g(MonitorsLock());
    for (auto* m : Monitors())
      if (m->Active && m->OnSQL) active.push_back(m);
  }
  if (active.empty()) return;
  String line = (text.empty() ? String() : text + ": ") + sql;
  for (const String& p : params) line += "\n  " + p;
  if (!before) line += "\n  (done)";
  // Masking runs on the assembled line, so a parameter text such as password=abc is covered as
  // well as the statement.
  line = HidePasswords(line);
  for (auto* m : active) m->OnSQL(*m, line);
}

// ---- transaction

TPgTransaction::~TPgTransaction() {
  Destroying();
  SetConnection(nullptr);
}

void TPgTransaction::SetConnection(TCustomKdConnection* value) {
  if (value == FConnection) return;
  // The old transaction is ended while its connection is still linked. The engine object was tied
  // to that connection's engine connection, so it is dropped too, and the next StartTransaction
  // makes a new one for the new connection.
  if (Active()) Rollback();
  FTransaction.reset();
  RelinkConnectionClient(this, FConnection, value, [this] { FTransaction.reset(); });
}

void TPgTransaction::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FConnection) {
    // Unlike SetConnection, this does not call Rollback: the connection is being removed, so the
    // engine transaction is just released.
    FTransaction.reset();
    FConnection = nullptr;
  }
}

// Connects when needed and creates the engine transaction on the first start; later starts on the
// same connection reuse it.
void TPgTransaction::StartTransaction() {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  if (!FConnection->Connected()) FConnection->Connect();
  if (!FTransaction) {
    FTransaction = FConnection->IConnection()->NewTransaction();
    FTransaction->AddConnection(FConnection->IConnection());
  }
  // The settings are handed over at each start, so changing IsolationLevel or ReadOnly during a
  // transaction affects the next one, not the running one.
  FTransaction->FIsolationLevel = EngineIsolationLevel(IsolationLevel);
  FTransaction->FReadOnly = ReadOnly;
  FTransaction->StartTransaction();
}

void TPgTransaction::Commit() {
  // Active is also false when no engine transaction exists, so this check protects the dereference
  // below as well.
  if (!Active()) DatabaseError(LoadResString(STransactionNotActive));
  FTransaction->Commit();
}

void TPgTransaction::Rollback() {
  if (!Active()) DatabaseError(LoadResString(STransactionNotActive));
  FTransaction->Rollback();
}

// The two enumerations number the levels differently, so a plain cast would be wrong:
// pilSerializable is 1 here but 3 for the engine, and pilReadUncommitted is 3 here but 1 there. An
// unlisted level 4 comes out as 20, outside the four known codes.
uint8_t TPgTransaction::EngineIsolationLevel(TPgIsolationLevel level) {
  switch (level) {
    case TPgIsolationLevel::pilReadCommitted: return 0;
    case TPgIsolationLevel::pilReadUncommitted: return 1;
    case TPgIsolationLevel::pilRepeatableRead: return 2;
    case TPgIsolationLevel::pilSerializable: return 3;
  }
  // Any other code reaches the engine, which refuses it.
  return static_cast<uint8_t>(level) + 16;
}

// ---- pool parameters

bool TPgConnectionParameters::Equals(const TKdConnectionParameters& other) const {
  // Parameters of another kind fail the cast and are never equal. A setting added to the class
  // must be added to this comparison too, or connections that differ in it would count as
  // interchangeable.
  const auto* o = dynamic_cast<const TPgConnectionParameters*>(&other);
  return o && TKdConnectionParameters::Equals(other) && Database == o->Database && Port == o->Port &&
         ProtocolVersion == o->ProtocolVersion && ApplicationName == o->ApplicationName &&
         Charset == o->Charset && MessagesCharset == o->MessagesCharset && UseUnicode == o->UseUnicode &&
         Schema == o->Schema && ConnectionTimeout == o->ConnectionTimeout && IPVersion == o->IPVersion &&
         MultipleConnections == o->MultipleConnections && SSLMode == o->SSLMode;
}

// ---- alerter

namespace {
std::mutex& AlertersLock() {
  static std::mutex m;
  return m;
}
std::vector<const void*>& LiveAlerters() {
  static std::vector<const void*> v;
  return v;
}
}  // namespace

TPgAlerter::TPgAlerter(TComponent* owner) : TComponent(owner) {
  std::lock_guard<std::mutex> g(AlertersLock());
  LiveAlerters().push_back(static_cast<void*>(this));
}

TPgAlerter::~TPgAlerter() {
  Destroying();
  // Stops the engine alerter while the members its event callback uses still exist.
  SetConnection(nullptr);
  std::lock_guard<std::mutex> g(AlertersLock());
  auto& v = LiveAlerters();
  v.erase(std::remove(v.begin(), v.end(), static_cast<const void*>(this)), v.end());
}

// The pointer is only compared with the listed addresses and never followed, so it may belong to
// another kind of client or to an alerter already destroyed.
bool TPgAlerter::IsAlerter(const void* client) {
  std::lock_guard<std::mutex> g(AlertersLock());
  auto& v = LiveAlerters();
  return std::find(v.begin(), v.end(), client) != v.end();
}

void TPgAlerter::SetConnection(TCustomKdConnection* value) {
  if (value == FConnection) return;
  // A running alerter holds the old engine connection, so it is stopped before the link changes.
  // It is not restarted on the new connection; that takes another Start.
  Stop();
  RelinkConnectionClient(this, FConnection, value, [this] { Stop(); });
}

void TPgAlerter::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FConnection) {
    Stop();
    FConnection = nullptr;
  }
}

void TPgAlerter::Start() {
  if (Active()) return;
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  // The component's own AlerterClass wins over the connection's. The class is checked before
  // connecting, so an unsupported driver raises an error without a connection being opened for it.
  TVqAlerterClass make = AlerterClass ? AlerterClass : FConnection->GetIAlerterClass();
  if (!make) DatabaseError(Format(LoadResString(SNotSupported), {String("Alerter")}));
  if (!FConnection->Connected()) FConnection->Connect();
  FAlerter = make();
  FAlerter->FConnection = FConnection->IConnection();
  // Events is passed on only here, so names added while the alerter runs need a Stop and a Start.
  FAlerter->FEventNames = Events;
  // OnEvent is looked up when an event arrives, so a handler may be set or replaced after Start.
  // The callback captures this, hence the engine alerter must not outlive the component.
  FAlerter->FOnEvent = [this](const String& name, const String& message) {
    if (OnEvent) OnEvent(*this, name, message);
  };
  FAlerter->Start();
}

// Does nothing without an engine alerter, so the destructor, SetConnection and Notification can
// call it in any state.
void TPgAlerter::Stop() {
  if (!FAlerter) return;
  if (FAlerter->IsActive()) FAlerter->Stop();
  FAlerter.reset();
}

void TPgAlerter::SendEvent(const String& name, const String& message) {
  // Sending does not require Start. Without an engine alerter a temporary one is made for this
  // message and destroyed on return, while a connection opened for it stays open.
  if (!FAlerter) {
    if (!FConnection) DatabaseError(LoadResString(SNoConnection));
    TVqAlerterClass make = AlerterClass ? AlerterClass : FConnection->GetIAlerterClass();
    if (!make) DatabaseError(Format(LoadResString(SNotSupported), {String("Alerter")}));
    if (!FConnection->Connected()) FConnection->Connect();
    std::unique_ptr<TVqAlerter> a = make();
    a->FConnection = FConnection->IConnection();
    a->SendEvent(name, message);
    return;
  }
  FAlerter->SendEvent(name, message);
}

}  // namespace zel

namespace zel {

TKdMetaData::~TKdMetaData() {
  Destroying();
  // Closing comes before unlinking because InternalClose needs FConnection to give back its
  // InternalConnect. It also has to happen in this destructor, since the base destructor would no
  // longer reach this class's InternalClose.
  Close();
  SetConnection(nullptr);
}

void TKdMetaData::SetConnection(TCustomKdConnection* value) {
  RelinkConnectionClient(this, FConnection, value);
}

void TKdMetaData::Notification(TComponent* component, TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation == opRemove && component == FConnection) {
    Close();
    FConnection = nullptr;
  }
}

void TKdMetaData::InternalOpen() {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  std::unique_ptr<TVqMetaData> reader = FConnection->CreateIMetaData();
  if (!reader) DatabaseError(Format(LoadResString(SNotSupported), {String("Metadata")}));
  // Each InternalConnect is matched by one InternalDisconnect, and FConnectedHere records that one
  // is owed. It is set only after the connect succeeds; the catch block below clears it when it
  // settles the debt, so InternalClose does not release twice.
  FConnection->InternalConnect();
  FConnectedHere = true;
  try {
    FMeta = reader->GetMetaData(FConnection->IConnection(), nullptr, MetaDataKind, Restrictions);
    if (!FMeta) DatabaseError(Format(LoadResString(SNotSupported), {"Metadata kind " + MetaDataKind}));
    SetData(FMeta.get());
  } catch (...) {
    FMeta.reset();
    FConnectedHere = false;
    FConnection->InternalDisconnect();
    throw;
  }
}

void TKdMetaData::SetActiveStreamed(bool value) {
  if (IsLoading())
    FStreamedActive = value;
  else
    SetActive(value);
}

void TKdMetaData::Loaded() {
  TDataSet::Loaded();
  if (FStreamedActive) {
    // Cleared before Open, so an open that raises is not tried again by a later Loaded.
    FStreamedActive = false;
    Open();
  }
}

// Refused rows are deleted from the data in memory, so a wider filter cannot bring them back
// without reading the catalog again.
void TKdMetaData::Reopen(bool needed) {
  if (!needed || !Active() || IsLoading()) return;
  Close();
  Open();
}

void TKdMetaData::SetFiltered(bool value) {
  if (value == FFiltered) return;
  FFiltered = value;
  Reopen(true);
}

void TKdMetaData::SetFilter(const String& value) {
  // Parses the text only for the error it may raise, before FFilter changes. Blank text is
  // accepted without parsing and means no expression.
  if (value.find_first_not_of(" \t\r\n") != String::npos) TFilterExpression check(value, FFilterOptions);
  if (value == FFilter) return;
  FFilter = value;
  Reopen(FFiltered);
}

void TKdMetaData::SetFilterOptions(TFilterOptions value) {
  if (value == FFilterOptions) return;
  FFilterOptions = value;
  Reopen(FFiltered);
}

void TKdMetaData::SetIndexFieldNames(const String& value) {
  // The result is dropped; the call is here to raise on a bad list before the stored order
  // changes.
  ParseIndexFieldNames(value);
  if (value == FIndexFieldNames) return;
  FIndexFieldNames = value;
  Reopen(true);
}

void TKdMetaData::InternalFieldsCreated() {
  TDataSet::InternalFieldsCreated();
  TMemData* data = Data();
  std::unique_ptr<TFilterExpression> expression;
  if (FFiltered && FFilter.find_first_not_of(" \t\r\n") != String::npos) {
    expression = std::make_unique<TFilterExpression>(FFilter, FFilterOptions);
    // Looks up each name the expression uses before the first row is examined, so an unknown field
    // raises even when there are no rows.
    for (const String& name : expression->FieldNames()) FieldByName(name);
  }
  if (expression || (FFiltered && OnFilterRecord)) {
    // The fields read the row being looked at; the data set counts as open
    // meanwhile.
    const TDataSetState state = FState;
    FState = TDataSetState::dsBrowse;
    auto restore = [&] {
      SetFilterRecord(nullptr);
      FState = state;
    };
    try {
      data->SetToBegin();
      bool more = data->GetNextRecord(nullptr);
      // Deleting a row is expected to make its successor current, so only an accepted row is
      // stepped over. With rows 1, 2, 3 and a filter refusing 2, the walk accepts 1, steps to 2,
      // deletes it and judges 3 next; a further step there would skip 3 unexamined.
      while (more) {
        SetFilterRecord(data->CurrentRecord());
        bool accept = !expression ||
                      expression->Evaluate([this](const String& name) { return FieldByName(name)->Value(); });
        // The handler is asked only with accept already true, so it can refuse more rows but not
        // bring back one the expression refused.
        if (accept && OnFilterRecord) OnFilterRecord(*this, accept);
        if (accept) {
          more = data->GetNextRecord(nullptr);
        } else {
          data->DeleteCurrentRecord();
          more = data->CurrentRecord() != nullptr;
        }
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }
  std::vector<TIndexKey> keys = ParseIndexFieldNames(FIndexFieldNames);
  if (!keys.empty()) {
    std::vector<std::pair<TFieldDesc*, bool>> order;
    for (const TIndexKey& k : keys) {
      // Descriptors are resolved once, before sorting, because the comparison below runs many
      // times. A field without a descriptor has no stored value to sort by and raises.
      TFieldDesc* desc = FieldByName(k.FieldName)->FieldDesc();
      if (!desc) DatabaseError("Field '" + k.FieldName + "' has no data");
      order.emplace_back(desc, k.Descending);
    }
    auto value = [data](TFieldDesc* d, const uint8_t* rec) {
      return data->GetNull(d, rec) ? Variant::Null() : data->GetMappedFieldAsVariant(d, rec);
    };
    // Later keys decide only when earlier ones tie, and full equality gives false, as a strict
    // ordering requires. With A ascending and B descending, rows (1,5) and (1,7) tie on A;
    // comparing 5 with 7 gives a negative result, which descending order turns into false, so
    // (1,7) comes first.
    data->SortRecords([&](const uint8_t* a, const uint8_t* b) {
      for (const auto& [desc, descending] : order) {
        int c = CompareIndexValues(value(desc, a), value(desc, b));
        if (c != 0) return descending ? c > 0 : c < 0;
      }
      return false;
    });
  }
  data->SetToBegin();
}

void TKdMetaData::InternalClose() {
  // The data set is detached before FMeta is freed, as SetData was given only a raw pointer to it.
  SetData(nullptr);
  FMeta.reset();
  if (FConnectedHere && FConnection) {
    // Clearing the flag first keeps the release to a single one even if the disconnect raises and
    // closing is tried again.
    FConnectedHere = false;
    FConnection->InternalDisconnect();
  }
}

}  // namespace zel
