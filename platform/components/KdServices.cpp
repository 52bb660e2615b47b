/*
 * Writes the changes of a data set's records back to the database, and reads rows or single values
 * through the same internal query. The service works out the target table, the key fields and the
 * data fields from the data set's properties and SQL. The updater takes custom SQL or has the
 * generator build a statement, binds values from the old and new record buffers, executes it and
 * checks the row count. Both keep a reference to what they serve: the updater to its service, the
 * service to its data set. The update query is made on first need and shared by later calls, so
 * the text, parameters and result it holds belong to the last statement run.
 */
#include "components/KdServices.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// One instance is built at the first call and shared by the generators and by GetUpdatingTable,
// which needs a parser even when no generator is set.
const TSQLInfo& CommonSQLInfo() {
  static const TSQLInfo info;
  return info;
}

// PerformSQL uses the answer to choose between opening the query and executing the command, and
// between counting fetched rows and taking the command's affected rows.
bool ReturnsRows(uint8_t parsedSQLType) {
  switch (parsedSQLType) {
    case qtSelect:
    case qtInsertReturning:
    case qtUpdateReturning:
    case qtDeleteReturning:
    case qtInsertOnConflictReturning: return true;
    default: return false;
  }
}

String Trim(const String& text) {
  size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  // Text of blanks alone gives an empty string; the test on b must come first, because substr
  // raises when it starts past the end.
  return b == String::npos ? String() : text.substr(b, e - b + 1);
}

// Semicolons and commas both separate names, and empty pieces are dropped: "id; code,," gives "id"
// and "code".
std::vector<String> SplitNames(const String& text) {
  std::vector<String> out;
  String cur;
  auto flush = [&] {
    String name = Trim(cur);
    if (!name.empty()) out.push_back(name);
    cur.clear();
  };
  for (char c : text) {
    if (c == ';' || c == ',')
      flush();
    else
      cur += c;
  }
  // The last name has no separator after it, so it is added here.
  flush();
  return out;
}

}  // namespace

// Returns the lowest type set in the mask, since the scan runs upwards: with bits 2 and 3 set the
// result is TStatementType(2). Bit 0 is not tested, and a mask with no higher bit gives stCustom.
TStatementType FirstStatementType(TStatementTypes types) {
  for (int t = 1; t < 32; ++t)
    if (types & (TStatementTypes(1) << t)) return TStatementType(t);
  return stCustom;
}

// ---- the record

bool TKdRecordBuffers::IsNull(const TFieldDesc& field, bool oldValue) const {
  // A record that does not exist, such as the old one of an insert, reads as null in all its
  // fields.
  const uint8_t* buf = Buffer(oldValue);
  return !buf || FData.GetNull(&field, buf);
}

bool TKdRecordBuffers::IsModified(const TFieldDesc& field) const {
  // Without an old record there is nothing to compare with, so a field counts as modified once it
  // holds a value.
  if (!FOld) return !IsNull(field, false);
  bool oldNull = IsNull(field, true), newNull = IsNull(field, false);
  // Nulls are settled before any value is read: null to null is unchanged, null to a value or back
  // is a change.
  if (oldNull || newNull) return oldNull != newNull;
  Variant a = FData.GetMappedFieldAsVariant(&field, FOld);
  Variant b = FData.GetMappedFieldAsVariant(&field, FNew);
  // An object the edit buffer holds a copy of cannot be compared by
  // reference: it counts as changed.
  if (a.IsObject() || b.IsObject()) return true;
  return !(a == b);
}

// Gives nullptr for a missing record, a nested field, a type not held as a shared object, or an
// object that is not a TBlob. The pointer refers to the object in the record, so the caller does
// not own it.
TBlob* TKdRecordBuffers::GetBlob(const TFieldDesc& field, bool oldValue) const {
  const uint8_t* buf = Buffer(oldValue);
  if (!buf || field.HasParent() || !FData.IsSharedObjectDataType(field.DataType)) return nullptr;
  return dynamic_cast<TBlob*>(FData.GetFieldObject(&field, buf));
}

// ---- the service

TKdDataSetService::TKdDataSetService(TCustomKdDataSet& dataSet) : FDataSet(dataSet) {}

TKdDataSetService::~TKdDataSetService() {
  // The updater goes first: it refers to the service.
  FUpdater.reset();
}

void TKdDataSetService::Initialize() {
  CreateSQLGenerator();
  CreateDataSetUpdater();
}

void TKdDataSetService::CreateDataSetUpdater() {
  SetDataSetUpdater(std::make_unique<TKdDataSetUpdater>(*this));
}

// Takes ownership and destroys the updater set before, together with its query.
void TKdDataSetService::SetDataSetUpdater(std::unique_ptr<TKdDataSetUpdater> updater) {
  FUpdater = std::move(updater);
}

bool TKdDataSetService::SetProp(int, const Variant&) { return false; }
bool TKdDataSetService::GetProp(int, Variant&) const { return false; }

void TKdDataSetService::CreateSQLGenerator() {
  SetSQLGenerator(
      std::make_unique<TKdSQLGenerator>(std::make_unique<TKdSQLGeneratorService>(), CommonSQLInfo()));
}

void TKdDataSetService::SetSQLGenerator(std::unique_ptr<TKdSQLGenerator> generator) {
  FSQLGenerator = std::move(generator);
  // A null generator is accepted: GetUpdatingTable then parses with the common SQL information and
  // GetKeyGeneratorField finds no field.
  if (!FSQLGenerator) return;
  TCustomKdDataSet* dataSet = &FDataSet;
  // The SQL is read when the generator asks for it, not copied here, so a later change of the data
  // set's text is seen.
  FSQLGenerator->Service().BaseSQLSource = [dataSet] { return dataSet->SQL(); };
}

// The data set counts as modifiable if a table to update is known, if one of its own statements
// from stInsert to stDelete has text, or if an update object is attached. One of them is enough,
// because custom SQL needs no table name.
void TKdDataSetService::InitCursor() {
  FCanModify = !GetUpdatingTable().empty();
  for (int t = stInsert; t <= stDelete; ++t)
    if (!FDataSet.GetSQLIndex(t).empty()) FCanModify = true;
  if (FDataSet.UpdateObject()) FCanModify = true;
}

void TKdDataSetService::CloseCursor() {
  if (!FUpdater) return;
  // The command's parameter information is cleared while the query still exists; the next line
  // destroys the query.
  FUpdater->ClearParamsInfo();
  FUpdater->FreeUpdateQuery();
}

// FCanModify is worked out by InitCursor, while ReadOnly is looked at on each call and so takes
// effect without reopening.
bool TKdDataSetService::DetectCanModify() { return !FDataSet.ReadOnly && FCanModify; }

bool TKdDataSetService::DetectCanDelete() { return DetectCanModify(); }

int64_t TKdDataSetService::GetRecCount() {
  TMemData* data = FDataSet.RecordData();
  return data ? data->GetRecordCount() : 0;
}

String TKdDataSetService::GetCurrentSchema() { return String(); }

bool TKdDataSetService::OpenNext() { return false; }

// An explicit UpdatingTable wins; otherwise the first table the parser finds in the SQL is taken.
// An empty result means no table is known, and PerformStatement then raises an error for a
// statement it would have to generate.
String TKdDataSetService::GetUpdatingTable() const {
  if (!FDataSet.UpdatingTable.empty()) return FDataSet.UpdatingTable;
  const TSQLInfo& info = FSQLGenerator ? FSQLGenerator->SQLInfo() : CommonSQLInfo();
  TVqTablesInfo tables;
  info.ParseTablesInfo(FDataSet.SQL(), tables);
  return tables.Count() > 0 ? tables[0]->TableName : String();
}

// Three sources are tried in order: the names in KeyFields, the top-level fields marked as key,
// then all the data fields. The order of the result matters, because GetKeyGeneratorField takes
// the first one.
std::vector<TFieldDesc*> TKdDataSetService::GetKeyFieldDescs() const {
  std::vector<TFieldDesc*> out;
  TMemData* data = FDataSet.RecordData();
  if (!data) return out;
  if (!FDataSet.KeyFields.empty()) {
    for (const String& name : SplitNames(FDataSet.KeyFields)) out.push_back(data->FieldByName(name));
    return out;
  }
  for (int i = 0; i < data->FieldCount(); ++i)
    if (TFieldDesc* f = data->GetField(i); f->IsKey && !f->HasParent()) out.push_back(f);
  if (!out.empty()) return out;
  // With no key known, the whole row identifies the record; fields held as shared objects, such as
  // blobs, are left out of it.
  for (TFieldDesc* f : GetDataFieldDescs())
    if (!data->IsSharedObjectDataType(f->DataType)) out.push_back(f);
  return out;
}

std::vector<TFieldDesc*> TKdDataSetService::GetDataFieldDescs() const {
  std::vector<TFieldDesc*> out;
  TMemData* data = FDataSet.RecordData();
  if (!data) return out;
  bool anyTableColumn = false;
  // A first pass finds out whether any field is marked as a table column, because the filter below
  // may only apply then. For "SELECT id, a + b" with id marked, the sum is left out; if nothing is
  // marked, both fields stay.
  for (int i = 0; i < data->FieldCount(); ++i) anyTableColumn |= data->GetField(i)->IsTableColumn;
  for (int i = 0; i < data->FieldCount(); ++i) {
    TFieldDesc* f = data->GetField(i);
    if (f->HasParent() || f->Hidden || f->FieldDescKind != TFieldKind::fkData) continue;
    if (anyTableColumn && !f->IsTableColumn) continue;  // an expression of the query
    out.push_back(f);
  }
  return out;
}

// Only the first key field gets a value from the sequence, also when the key has several fields.
// Without a KeySequence there is no such field.
TFieldDesc* TKdDataSetService::GetKeyGeneratorField() const {
  if (!FSQLGenerator || FSQLGenerator->KeySequence.empty()) return nullptr;
  std::vector<TFieldDesc*> keys = GetKeyFieldDescs();
  return keys.empty() ? nullptr : keys.front();
}

// Writes into the record being edited, and does nothing when no record is in edit or no key field
// takes a generated value.
void TKdDataSetService::SetKeyGeneratorValue(const Variant& value) {
  TFieldDesc* field = GetKeyGeneratorField();
  uint8_t* buf = FDataSet.EditRecordBuffer();
  TMemData* data = FDataSet.RecordData();
  if (!field || !buf || !data) return;
  if (value.IsNull() || value.IsEmpty())
    data->SetNull(field, buf, true);
  else
    data->PutFieldAsVariant(field, buf, value);
}

// ---- the updater

TKdDataSetUpdater::TKdDataSetUpdater(TKdDataSetService& service) : FService(service) {}

TKdDataSetUpdater::~TKdDataSetUpdater() = default;

// With no edit buffer, as when deleting or refreshing a browsed record, the stored record serves
// as both old and new. The result refers to the live buffers, so it is built anew for each use.
TKdRecordBuffers TKdDataSetUpdater::Record() const {
  TCustomKdDataSet& ds = DataSet();
  const uint8_t* stored = ds.StoredRecordBuffer();
  const uint8_t* edit = ds.EditRecordBuffer();
  return TKdRecordBuffers(*ds.RecordData(), stored, edit ? edit : stored);
}

String TKdDataSetUpdater::TableNameForMessage() const { return Service().GetUpdatingTable(); }

// The data set's own text goes before that of the update object. Both are trimmed, so text of
// blanks alone counts as none and leads to a generated statement.
String TKdDataSetUpdater::CustomSQL(TStatementType statementType) const {
  String sql = Trim(DataSet().GetSQLIndex(statementType));
  if (sql.empty() && statementType >= stInsert && statementType <= stRefresh)
    if (TCustomKdUpdateSQL* update = GetUpdateObject()) sql = Trim(update->GetSQLIndex(statementType));
  return sql;
}

// Must come before any use of UpdateCommand() in a run. It makes the query at the first call and
// afterwards only closes what an earlier run left open, which lets a prepared statement survive
// between posts.
void TKdDataSetUpdater::CheckUpdateQuery(TStatementType statementType) {
  if (!FUpdateQuery) {
    TCustomKdConnection* connection = DataSet().Connection();
    if (!connection || !connection->IConnection()) DatabaseError(LoadResString(SNoConnection));
    TVqConnection* engine = connection->IConnection();
    std::unique_ptr<TVqRecordSet> rs = engine->NewRecordSet();
    if (!rs->GetCommand()) rs->SetCommand(engine->CreateCommand());
    rs->GetCommand()->SetConnection(engine);
    // The number of rows in the query is later taken as the number of rows affected, so the result
    // has to be complete.
    rs->SetProp(prFetchAll, Variant(true));
    FUpdateQuery = std::move(rs);
  }
  if (FUpdateQuery->Active()) FUpdateQuery->Close();
  SetUpdateQueryOptions(statementType);
}

void TKdDataSetUpdater::SetUpdateQueryOptions(TStatementType) {}

void TKdDataSetUpdater::FreeUpdateQuery() {
  // The entries hold pointers to the parameters of the command, so they are dropped before the
  // query is.
  FParamsInfo.clear();
  FGeneratedTypes = 0;
  FUpdateQuery.reset();
}

void TKdDataSetUpdater::ClearParamsInfo() {
  if (TVqCommand* cmd = UpdateCommand()) cmd->ParamsInfo().clear();
}

// Copies the list as it is at this moment, so the caller must have set the ParamRef of its entries
// first. Custom statements get no such list.
void TKdDataSetUpdater::CheckUpdateSQL(const String&, TStatementTypes statementTypes, bool generated) {
  if (!generated || !UseSQLGeneratorParams(statementTypes)) return;
  TVqCommand& cmd = *UpdateCommand();
  cmd.ParamsInfo() = FParamsInfo;
}

// Pairs the generator's parameters with the command's by position. With valuesOnly the command
// already has them and only values are set; otherwise they are appended, so the command's list
// must be empty beforehand.
void TKdDataSetUpdater::BindGeneratedParams(TVqCommand& command, bool valuesOnly) const {
  TKdRecordBuffers rec = Record();
  TMemData& data = *DataSet().RecordData();
  const std::vector<TKdGeneratedParam>& params = Service().SQLGenerator()->Params();
  for (size_t i = 0; i < params.size(); ++i) {
    const TKdGeneratedParam& gp = params[i];
    TParamDesc* p = valuesOnly ? command.Params()[int(i)] : command.AddParam();
    if (!valuesOnly) {
      p->SetName(gp.Name);
      p->SetParamType(pdInput);
      p->SetDataType(gp.Field->DataType);
      // UseParamType is asked after the field's type is set, since it judges the parameter as it
      // then stands; a refused type is sent as unknown.
      if (!UseParamType(*p)) p->SetDataType(dtUnknown);
    }
    // A parameter marked Old, such as a key value in a WHERE clause, is read from the record as
    // stored, even if the user has edited that field.
    const uint8_t* buf = rec.Buffer(gp.Old);
    if (!buf || data.GetNull(gp.Field, buf))
      p->SetNull(true);
    else
      SetParamValue(*p, *gp.Field, buf);
  }
}

void TKdDataSetUpdater::SetParamValue(TParamDesc& param, const TFieldDesc& field,
                                      const uint8_t* recBuf) const {
  param.SetValue(DataSet().RecordData()->GetFieldAsVariant(&field, recBuf));
}

// Resolves the names found in a custom statement: "OLD_ID" takes field ID from the old record,
// "ID" takes it from the new one. A name that fits no field is looked up in the data set's own
// parameters, and one found nowhere raises an error.
void TKdDataSetUpdater::BindCustomParams(TVqCommand& command) const {
  TKdRecordBuffers rec = Record();
  TCustomKdDataSet& ds = DataSet();
  TMemData& data = *ds.RecordData();
  TParamDescs& params = command.Params();
  for (int i = 0; i < params.Count(); ++i) {
    TParamDesc* p = params[i];
    String name = p->GetName();
    bool old = name.size() > 4 && SameText(name.substr(0, 4), "OLD_");
    TFieldDesc* field = data.FindField(old ? name.substr(4) : name);
    // The field's name may itself begin with the prefix, so the full name is tried when the
    // shortened one finds nothing.
    if (!field && old) field = data.FindField(name);
    p->SetParamType(pdInput);
    if (field) {
      p->SetDataType(field->DataType);
      if (!UseParamType(*p)) p->SetDataType(dtUnknown);
      const uint8_t* buf = rec.Buffer(old);
      // When the wanted record does not exist, the other one supplies the value: in an insert,
      // "OLD_ID" reads the new ID.
      if (!buf) buf = rec.Buffer(!old);
      if (!buf || data.GetNull(field, buf))
        p->SetNull(true);
      else
        SetParamValue(*p, *field, buf);
      continue;
    }
    // A parameter of the data set's own.
    if (TParam* own = ds.Params().FindParam(name)) {
      if (own->IsNull())
        p->SetNull(true);
      else
        p->SetValue(own->Value());
      continue;
    }
    DatabaseError("Parameter '" + name + "' names no field of the data set");
  }
}

namespace {

// Makes one statement all or nothing: an internal transaction, or a
// savepoint inside the open one. Undone unless Done() is called.
class TStatementScope {
public:
  TStatementScope(TVqConnection& engine, bool inTransaction) : FEngine(engine), FSavepoint(inTransaction) {
    // Without AutoCommit the statement opens the transaction it then stays
    // in, as every other statement of the connection does.
    if (!FSavepoint && !FEngine.FAutoCommit) {
      FEngine.GetInternalTransaction()->StartTransaction();
      // From here on the scope owns just the savepoint, so Done and the destructor leave the
      // transaction just started open.
      FSavepoint = true;
    }
    if (FSavepoint)
      FEngine.ExecuteSQL("SAVEPOINT zel_post");
    else
      FEngine.GetInternalTransaction()->StartTransaction();
  }
  ~TStatementScope() {
    // Exceptions are swallowed because the destructor may run while another one is being raised,
    // and a second one leaving it would end the program.
    if (FOpen) try {
        if (FSavepoint) {
          FEngine.ExecuteSQL("ROLLBACK TO SAVEPOINT zel_post");
          // Rolling back to a savepoint keeps it defined in PostgreSQL, so it is released as well.
          FEngine.ExecuteSQL("RELEASE SAVEPOINT zel_post");
        } else {
          FEngine.GetInternalTransaction()->Rollback();
        }
      } catch (...) {
      }
  }
  void Done() {
    // Cleared before the call, so the destructor does not try to undo a scope whose release or
    // commit has already been requested.
    FOpen = false;
    if (FSavepoint)
      FEngine.ExecuteSQL("RELEASE SAVEPOINT zel_post");
    else
      FEngine.GetInternalTransaction()->Commit();
  }

private:
  TVqConnection& FEngine;
  bool FSavepoint;
  bool FOpen = true;
};

}  // namespace

// Runs one statement for the current record by one of three routes: a component of the update
// object, custom SQL, or generated SQL. False means only that the generator had nothing to write;
// failures are raised.
bool TKdDataSetUpdater::PerformStatement(TStatementType statementType) {
  TCustomKdDataSet& ds = DataSet();
  // A component the update object runs the statement with.
  if (TCustomKdUpdateSQL* update = GetUpdateObject();
      update && statementType >= stInsert && statementType <= stRefresh)
    if (auto* sqlObject = dynamic_cast<TCustomKdSQL*>(update->GetObjectIndex(statementType))) {
      TKdRecordBuffers rec = Record();
      TMemData& data = *ds.RecordData();
      for (int i = 0; i < sqlObject->Params().Count(); ++i) {
        TKdParam* p = sqlObject->Params().Items(i);
        bool old = p->Name.size() > 4 && SameText(p->Name.substr(0, 4), "OLD_");
        TFieldDesc* field = data.FindField(old ? p->Name.substr(4) : p->Name);
        // A parameter that matches no field keeps the value it was given beforehand.
        if (!field) continue;
        const uint8_t* buf = rec.Buffer(old);
        p->SetValue(!buf || data.GetNull(field, buf) ? Variant::Null() : data.GetFieldAsVariant(field, buf));
      }
      bool strict = ds.Options().StrictUpdate && (statementType == stUpdate || statementType == stDelete);
      std::unique_ptr<TStatementScope> scope;
      if (strict) scope = std::make_unique<TStatementScope>(*ds.Connection()->IConnection(), InTransaction());
      sqlObject->Execute();
      FRowsAffected = sqlObject->RowsAffected();
      // Zero rows, because the record is gone, or two, because the key is not unique, both raise
      // an error. The scope is then left without Done, which undoes the statement.
      if (strict && FRowsAffected != 1)
        DatabaseError(Format(LoadResString(SUpdateFailed),
                             {static_cast<long long>(FRowsAffected), TableNameForMessage()}));
      if (scope) scope->Done();
      return true;
    }

  String sql = CustomSQL(statementType);
  bool generated = sql.empty();
  FParamsInfo.clear();
  FGeneratedTypes = 0;
  if (generated) {
    TKdSQLGenerator& gen = *Service().SQLGenerator();
    // The generator keeps these settings between calls, so they are set again from the data set
    // each time and follow its current options.
    gen.UpdatingTable = Service().GetUpdatingTable();
    if (gen.UpdatingTable.empty()) DatabaseError(LoadResString(SNoUpdatingTable));
    gen.QuoteNames = ds.Options().QuoteNames;
    gen.DMLRefresh = ds.DMLRefresh;
    gen.InsertAllSetFields = ds.Options().InsertAllSetFields;
    gen.UpdateAllFields = ds.Options().UpdateAllFields;
    gen.KeyGeneratorField = Service().GetKeyGeneratorField();
    TKeyAndDataFields fields{Service().GetKeyFieldDescs(), Service().GetDataFieldDescs()};
    TKdRecordBuffers rec = Record();
    sql = gen.GenerateSQL(statementType, FParamsInfo, fields, rec);
    // An update in which no field changed can end here, before the query is touched.
    if (sql.empty()) return false;  // nothing to write
    FGeneratedTypes = StatementTypes(statementType);
  }
  // With StrictUpdate and no transaction open, an UPDATE or DELETE that
  // checks its own row count runs alone (one round trip instead of three).
  bool writes = statementType == stInsert || statementType == stUpdate || statementType == stDelete;
  bool selfChecking = false;
  // The self-checking form reports a wrong count as a server error. Inside an open PostgreSQL
  // transaction such an error would block all further statements until a rollback, so this form is
  // used only where the statement commits by itself.
  if (generated && (statementType == stUpdate || statementType == stDelete) && ds.Options().StrictUpdate &&
      !InTransaction() && ds.Connection() && ds.Connection()->IConnection() &&
      ds.Connection()->IConnection()->FAutoCommit) {
    String checking = SelfCheckingSQL(sql, statementType, FParamsInfo);
    if (!checking.empty()) {
      sql = checking;
      selfChecking = true;
    }
  }
  CheckUpdateQuery(statementType);
  TVqCommand& cmd = *UpdateCommand();
  // A generated statement stays prepared while its text stays the same:
  // the next post only binds new values.
  bool reuse = generated && writes && FUpdateQuery->GetPrepared() && cmd.GetSQL() == sql &&
               cmd.Params().Count() == int(Service().SQLGenerator()->Params().size());
  if (reuse) {
    BindGeneratedParams(cmd, true);
  } else {
    // Generated statements bring their own parameters, so a colon in their text must not be read
    // as one. Custom text is scanned, and BindCustomParams relies on the parameters found. The
    // flag has to be set before SetSQL.
    cmd.FScanParams = !generated;
    cmd.Params().Clear();
    FUpdateQuery->SetSQL(sql);
    if (generated)
      BindGeneratedParams(cmd);
    else
      BindCustomParams(cmd);
  }
  // Done on reuse too, because the generator has just filled FParamsInfo afresh and its entries do
  // not yet point to the command's parameters.
  if (generated)
    for (size_t i = 0; i < FParamsInfo.size() && int(i) < cmd.Params().Count(); ++i)
      FParamsInfo[i].ParamRef = cmd.Params()[int(i)];
  if (!reuse) {
    CheckUpdateSQL(sql, StatementTypes(statementType), generated);
    if (generated && writes) FUpdateQuery->Prepare();
  }
  if (!selfChecking) {
    PerformSQL(sql, StatementTypes(statementType));
    return true;
  }
  try {
    // Tells PerformSQL not to open a scope of its own. It is reset on both ways out, since the
    // second run below depends on it being off.
    FSelfChecking = true;
    PerformSQL(sql, StatementTypes(statementType));
    FSelfChecking = false;
    return true;
  } catch (const std::exception& e) {
    FSelfChecking = false;
    // Only the failure of the check itself leads to a second run; a constraint violation, for
    // instance, goes on to the caller.
    if (!IsSelfCheckFailure(e)) throw;
  }
  // Another row count than one (or a form the server refused): nothing was
  // changed; the statement runs again inside a transaction of its own,
  // which tells the count and undoes it unless it is one.
  String plain = CustomSQL(statementType);
  // The self-checking form is built from generated statements only, so there can be no custom text
  // here.
  ZEL_ASSERT(plain.empty());
  FParamsInfo.clear();
  TKdSQLGenerator& gen = *Service().SQLGenerator();
  TKeyAndDataFields fields{Service().GetKeyFieldDescs(), Service().GetDataFieldDescs()};
  TKdRecordBuffers rec = Record();
  // Generating again also renews the generator's parameter list, which BindGeneratedParams reads.
  plain = gen.GenerateSQL(statementType, FParamsInfo, fields, rec);
  CheckUpdateQuery(statementType);
  cmd.FScanParams = false;
  cmd.Params().Clear();
  FUpdateQuery->SetSQL(plain);
  BindGeneratedParams(cmd);
  for (size_t i = 0; i < FParamsInfo.size() && int(i) < cmd.Params().Count(); ++i)
    FParamsInfo[i].ParamRef = cmd.Params()[int(i)];
  CheckUpdateSQL(plain, StatementTypes(statementType), true);
  // With the flag off, PerformSQL opens a scope and counts: if the row has vanished it sees 0,
  // raises the update error with that number, and the scope rolls back.
  PerformSQL(plain, StatementTypes(statementType));
  return true;
}

// Depends on FReturnsRows, which PerformSQL sets from the parsed statement just before the call.
void TKdDataSetUpdater::UpdateExecute(TStatementTypes) {
  if (FReturnsRows) {
    FUpdateQuery->Open();
    FUpdateQuery->FetchAll();
  } else {
    UpdateCommand()->Execute();
    // Ends the run, so that a statement kept prepared runs again next time.
    UpdateCommand()->Close();
  }
}

bool TKdDataSetUpdater::InTransaction() const {
  TCustomKdConnection* connection = DataSet().Connection();
  return connection && connection->InTransaction();
}

// Runs the statement already set and bound in the update query; the sql argument serves only the
// monitor. After the run it checks the count, ends the scope and then copies a returned row into
// the record.
void TKdDataSetUpdater::PerformSQL(const String& sql, TStatementTypes statementTypes) {
  TCustomKdDataSet& ds = DataSet();
  TStatementType type = FirstStatementType(statementTypes);
  TVqCommand& cmd = *UpdateCommand();
  FReturnsRows = ReturnsRows(cmd.GetParsedSQLType());
  bool strict = ds.Options().StrictUpdate && (type == stUpdate || type == stDelete);
  std::unique_ptr<TStatementScope> scope;
  // A self-checking statement fails by itself unless it hits one row.
  if (strict && !FSelfChecking)
    scope = std::make_unique<TStatementScope>(*ds.Connection()->IConnection(), InTransaction());
  bool monitor = TCustomKdSQLMonitor::HasMonitor() || ds.Debug;
  if (monitor) TCustomKdSQLMonitor::SQLExecute(&ds, sql, {}, String(), true);
  // Closes the query however the method is left. It is declared after the scope and so destroyed
  // before it: on an error the result is closed before the rollback runs.
  struct CloseQuery {
    TVqRecordSet* Rs;
    ~CloseQuery() {
      if (Rs->Active()) Rs->Close();
    }
  } closeQuery{FUpdateQuery.get()};
  UpdateExecute(statementTypes);
  if (monitor) TCustomKdSQLMonitor::SQLExecute(&ds, sql, {}, String(), false);
  FRowsAffected = FReturnsRows ? FUpdateQuery->GetRecordCount() : cmd.FRowsAffected;
  if (strict && FRowsAffected != 1)
    DatabaseError(
        Format(LoadResString(SUpdateFailed), {static_cast<long long>(FRowsAffected), TableNameForMessage()}));
  // A refresh must find exactly one row whether or not StrictUpdate is set.
  if (type == stRefresh && FRowsAffected != 1)
    DatabaseError(Format(LoadResString(SRefreshFailed),
                         {static_cast<long long>(FRowsAffected), TableNameForMessage()}));
  if (scope) scope->Done();
  if (!FReturnsRows || FRowsAffected < 1) return;
  bool intoRecord =
      type == stRefresh || ((type == stInsert || type == stUpdate) &&
                            (ds.Options().ReturnParams || ds.DMLRefresh || ReturnParamsAsFields()));
  // Without an edit buffer there is no record in edit, so the returned values go into the stored
  // record.
  if (intoRecord) ReadReturnedRow(ds.EditRecordBuffer() == nullptr);
}

// Copies the first returned row into the record, matching columns by name; columns the data set
// does not have are passed over.
void TKdDataSetUpdater::ReadReturnedRow(bool intoStoredRecord) {
  TCustomKdDataSet& ds = DataSet();
  TMemData& data = *ds.RecordData();
  TVqRecordSet& rs = *FUpdateQuery;
  uint8_t* row = rs.AllocRecBuf();
  uint8_t* target = intoStoredRecord ? data.AllocRecBuf() : ds.EditRecordBuffer();
  try {
    // The stored record is changed by way of a full copy, so fields the statement did not return
    // keep their values and a failure halfway leaves the record as it was.
    if (intoStoredRecord) data.CopyRecord(data.CurrentRecord(), target);
    rs.SetToBegin();
    if (rs.GetNextRecord(row)) {
      for (int i = 0; i < rs.FieldCount(); ++i) {
        TFieldDesc* src = rs.GetField(i);
        if (src->HasParent()) continue;
        TFieldDesc* dest = data.FindField(src->Name);
        if (!dest || dest->HasParent()) continue;
        if (rs.GetNull(src, row)) {
          data.SetNull(dest, target, true);
        } else if (data.IsSharedObjectDataType(dest->DataType) && dest->DataType == src->DataType) {
          // Objects of the same type are handed over directly instead of through a Variant. The
          // null flag is separate and has to be cleared as well.
          data.SetFieldObject(dest, target, rs.GetFieldObject(src, row));
          data.SetNull(dest, target, false);
        } else {
          data.PutFieldAsVariant(dest, target, rs.GetFieldAsVariant(src, row));
        }
      }
    }
    if (intoStoredRecord) data.UpdateCurrentRecord(target);
  } catch (...) {
    rs.FreeRecBuf(row);
    if (intoStoredRecord) data.FreeRecBuf(target);
    throw;
  }
  rs.FreeRecBuf(row);
  if (intoStoredRecord) data.FreeRecBuf(target);
}

// Returns the first column of the first row, or null when there is no row. It puts its own text
// into the shared query, so the next generated statement no longer matches and is prepared again.
Variant TKdDataSetUpdater::SelectDbValue(const String& operation, const String& sql) {
  CheckUpdateQuery(stCustom);
  TVqCommand& cmd = *UpdateCommand();
  cmd.FScanParams = false;
  cmd.Params().Clear();
  FUpdateQuery->SetSQL(sql);
  bool monitor = TCustomKdSQLMonitor::HasMonitor() || DataSet().Debug;
  if (monitor) TCustomKdSQLMonitor::SQLExecute(&DataSet(), sql, {}, operation, true);
  Variant result = Variant::Null();
  FUpdateQuery->Open();
  try {
    uint8_t* row = FUpdateQuery->AllocRecBuf();
    FUpdateQuery->SetToBegin();
    if (FUpdateQuery->FieldCount() > 0 && FUpdateQuery->GetNextRecord(row))
      result = FUpdateQuery->GetFieldAsVariant(FUpdateQuery->GetField(0), row);
    FUpdateQuery->FreeRecBuf(row);
  } catch (...) {
    FUpdateQuery->Close();
    throw;
  }
  FUpdateQuery->Close();
  if (monitor) TCustomKdSQLMonitor::SQLExecute(&DataSet(), sql, {}, operation, false);
  return result;
}

// For this and the four below, False means there was nothing to write.
bool TKdDataSetUpdater::PerformAppend() { return PerformStatement(stInsert); }
bool TKdDataSetUpdater::PerformUpdate() { return PerformStatement(stUpdate); }
bool TKdDataSetUpdater::PerformDelete() { return PerformStatement(stDelete); }
bool TKdDataSetUpdater::PerformLock() { return PerformStatement(stLock); }
bool TKdDataSetUpdater::PerformRefreshRecord() { return PerformStatement(stRefresh); }

}  // namespace zel
