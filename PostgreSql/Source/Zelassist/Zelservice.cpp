#include "Zelassist/Zelservice.h"

#include <vector>

#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zeltypes/CursorValues.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/RowValues.h"

namespace zel {

// ---- the service

TCustomPgDataSetService::TCustomPgDataSetService(TCustomKdDataSet& dataSet) : TKdDataSetService(dataSet) {}

TCustomPgDataSetService::~TCustomPgDataSetService() {
  FPgUpdater = nullptr;
  FUpdater.reset();
}

void TCustomPgDataSetService::CreateDataSetUpdater() {
  SetDataSetUpdater(std::make_unique<TCustomPgDataSetUpdater>(*this));
}

void TCustomPgDataSetService::SetDataSetUpdater(std::unique_ptr<TKdDataSetUpdater> updater) {
  TKdDataSetService::SetDataSetUpdater(std::move(updater));
  FPgUpdater = dynamic_cast<TCustomPgDataSetUpdater*>(FUpdater.get());
}

bool TCustomPgDataSetService::SetProp(int id, const Variant& value) {
  switch (id) {
    case prAutoDeleteBlob: FAutoDeleteBlob = value.AsBoolean(); return true;
    case prSequenceMode: {
      int mode = value.AsInteger();
      if (mode != _smInsert && mode != _smPost)
        throw EArgumentOutOfRangeException("Sequence mode " + std::to_string(mode) + " out of range");
      Generator().SetSequenceMode(static_cast<_TSequenceMode>(mode));
      return true;
    }
    default: return TKdDataSetService::SetProp(id, value);
  }
}

void TCustomPgDataSetService::CreateSQLGenerator() {
  SetSQLGenerator(std::make_unique<TCustomZelstatements>(std::make_unique<TKdSQLGeneratorService>()));
}

void TCustomPgDataSetService::InitCursor() {
  TKdDataSetService::InitCursor();
  if (!FOpeningNext) {
    // An open of the data set's own: the statement's cursors start anew.
    FReadingNext = false;
    FFollowingCursors.clear();
  }
  // The key generator field takes its value from the sequence: a
  // required key is not missing while the record waits for it.
  if (TFieldDesc* key = GetKeyGeneratorField())
    if (TField* field = FDataSet.FindField(key->Name)) field->AutoGenerateValue = TAutoRefreshFlag::arAutoInc;
  TVqRecordSet* rs = GetIRecordSet();
  if (!rs) return;
  for (int i = 0; i < rs->FieldCount(); ++i) {
    TFieldDesc* desc = rs->GetField(i);
    if (!desc->IsAutoIncrement) continue;
    if (TField* field = FDataSet.FindField(desc->Name))
      field->AutoGenerateValue = TAutoRefreshFlag::arAutoInc;
  }
}

bool TCustomPgDataSetService::DetectCanModify() {
  if (TKdDataSetService::DetectCanModify()) return true;
  if (FDataSet.ReadOnly) return false;
  return FCanModify;
}

bool TCustomPgDataSetService::DetectCanDelete() {
  if (TKdDataSetService::DetectCanDelete()) return true;
  return !FDataSet.ReadOnly;
}

int64_t TCustomPgDataSetService::GetRecCount() {
  String sql = FDataSet.SQLRecCount;
  size_t b = sql.find_first_not_of(" \t\r\n"), e = sql.find_last_not_of(" \t\r\n");
  sql = b == String::npos ? String() : sql.substr(b, e - b + 1);
  if (sql.empty()) sql = Generator().GenerateRecCountSQL(false);
  TCustomPgDataSetUpdater& updater = *FPgUpdater;
  updater.CheckUpdateQuery(stCustom);
  TVqRecordSet& query = *updater.UpdateQuery();
  TVqCommand& cmd = *query.GetCommand();
  cmd.FScanParams = true;
  query.SetSQL(sql);
  FDataSet.Params().CopyTo(cmd);
  bool monitor = TCustomKdSQLMonitor::HasMonitor() || FDataSet.Debug;
  std::vector<String> params;
  if (monitor)
    for (int i = 0; i < FDataSet.Params().Count(); ++i) {
      TKdParam* p = FDataSet.Params().Items(i);
      params.push_back(p->Name + "=" + (p->IsNull() ? String("NULL") : p->AsString()));
    }
  if (monitor) TCustomKdSQLMonitor::SQLExecute(&updater, sql, params, "Get RecordCount", true);
  int64_t count = 0;
  query.Open();
  try {
    uint8_t* row = query.AllocRecBuf();
    query.SetToBegin();
    // The count is 64-bit: a table may hold more rows than an int counts.
    if (query.FieldCount() > 0 && query.GetNextRecord(row)) {
      Variant v = query.GetFieldAsVariant(query.GetField(0), row);
      if (!v.IsNull()) count = v.AsInt64();
    }
    query.FreeRecBuf(row);
  } catch (...) {
    query.Close();
    throw;
  }
  query.Close();
  if (monitor) TCustomKdSQLMonitor::SQLExecute(&updater, sql, params, "Get RecordCount", false);
  return count;
}

TPgSQLConnection* TCustomPgDataSetService::EngineConnection() const {
  TCustomKdConnection* connection = UsedConnection();
  return connection ? dynamic_cast<TPgSQLConnection*>(connection->IConnection()) : nullptr;
}

String TCustomPgDataSetService::GetCurrentSchema() {
  TPgSQLConnection* engine = EngineConnection();
  if (!engine) DatabaseError(LoadResString(SNoConnection));
  // Quoted as an identifier: a double quote inside the name is doubled.
  return PgSQLInfo().Quote(engine->GetCachedSchema());
}

bool TCustomPgDataSetService::OpenNext() {
  if (!FDataSet.Active()) {
    FDataSet.Open();
    return true;
  }
  TSharedRef<TPgCursor> next;
  if (FReadingNext) {
    // The record set reads a cursor handed over before: the statement's
    // following ones were kept then.
    if (FFollowingCursors.empty()) return false;
    next = FFollowingCursors.front();
    FFollowingCursors.erase(FFollowingCursors.begin());
  } else {
    TVqRecordSet* rs = GetIRecordSet();
    auto* command = rs ? dynamic_cast<TPgSQLCommand*>(rs->GetCommand()) : nullptr;
    TPgCursor* cursor = command ? command->GetNextCursor() : nullptr;
    if (!cursor) return false;
    next = TSharedRef<TPgCursor>::Share(cursor);
    // The command goes with the close: keep the cursors after this one.
    std::vector<TSharedRef<TPgCursor>> following;
    while (TPgCursor* more = command->GetNextCursor())
      following.push_back(TSharedRef<TPgCursor>::Share(more));
    FFollowingCursors = std::move(following);
  }
  FOpeningNext = true;
  try {
    FDataSet.Close();
    FDataSet.SetCursor(next.Get());
    FDataSet.Open();
  } catch (...) {
    FOpeningNext = false;
    throw;
  }
  FOpeningNext = false;
  FReadingNext = true;
  return true;
}

bool TCustomPgDataSetService::SequenceRequestOnInsert() const {
  return HasKeyGeneratorField() && Generator().SequenceMode() == _smInsert;
}

bool TCustomPgDataSetService::SequenceRequestOnPost() const {
  return HasKeyGeneratorField() && Generator().SequenceMode() == _smPost;
}

bool TCustomPgDataSetService::SequenceRequestUseReturning() const {
  if (!SequenceRequestOnPost()) return false;
  if (!FDataSet.SQLInsert.empty()) return false;
  if (TCustomKdUpdateSQL* update = FDataSet.UpdateObject())
    if (update->GetObjectIndex(stInsert) || !update->GetSQLIndex(stInsert).empty()) return false;
  TPgSQLConnection* engine = EngineConnection();
  return engine && engine->VersionIsEqualOrHigher(8, 2);
}

// ---- the updater

TCustomPgDataSetUpdater::TCustomPgDataSetUpdater(TCustomPgDataSetService& service)
    : TKdDataSetUpdater(service), FPgService(service) {}

void TCustomPgDataSetUpdater::GetSequenceNextVal() {
  String sql = "SELECT NEXTVAL(" + PgSQLInfo().ToStringConst(FPgService.Generator().KeySequence) + ")";
  FPgService.SetKeyGeneratorValue(SelectDbValue("Get sequence value", sql));
}

void TCustomPgDataSetUpdater::PrepareAppend() {
  if (FPgService.SequenceRequestOnInsert()) GetSequenceNextVal();
}

bool TCustomPgDataSetUpdater::PerformAppend() {
  TKdDataSetOptions& options = DataSet().Options();
  bool returnParams = options.ReturnParams;
  bool onPost = FPgService.SequenceRequestOnPost();
  bool useReturning = FPgService.SequenceRequestUseReturning();
  FPgService.Generator().SetSequenceRequestUseReturning(useReturning);
  if (useReturning) options.ReturnParams = true;
  struct Restore {
    TKdDataSetOptions& Options;
    bool Value;
    bool Active;
    ~Restore() {
      if (Active) Options.ReturnParams = Value;
    }
  } restore{options, returnParams, useReturning};
  if (onPost && !useReturning) GetSequenceNextVal();
  return TKdDataSetUpdater::PerformAppend();
}

bool TCustomPgDataSetUpdater::UseParamType(const TParamDesc&) const { return true; }

void TCustomPgDataSetUpdater::CheckUpdateQuery(TStatementType statementType) {
  TKdDataSetUpdater::CheckUpdateQuery(statementType);
  if (statementType == stRefresh || statementType == stRefreshQuick || statementType == stRefreshCheckDeleted)
    if (TVqRecordSet* rs = UpdateQuery()) rs->SetProp(prSimpleQueryExecute, Variant(true));
}

void TCustomPgDataSetUpdater::SetUpdateQueryOptions(TStatementType) {
  TVqRecordSet* source = DataSet().IRecordSet();
  if (!source) DatabaseError(LoadResString(SDataSetClosed));
  TVqRecordSet* dest = UpdateQuery();
  for (int id : {prOIDAsInt, prCacheBlobs, prCommandTimeout, prUnknownAsString, prSimpleQueryExecute,
                 prUseParamTypes}) {
    Variant value;
    if (source->GetProp(id, value)) dest->SetProp(id, value);
  }
  dest->SetProp(prExtendedFieldsInfo, Variant(false));
}

void TCustomPgDataSetUpdater::ClearParamsInfo() {
  if (TVqCommand* cmd = UpdateCommand()) cmd->ParamsInfo().clear();
}

void TCustomPgDataSetUpdater::CheckUpdateSQL(const String& sql, TStatementTypes statementTypes,
                                             bool generated) {
  TKdDataSetUpdater::CheckUpdateSQL(sql, statementTypes, generated);
  if (Holds(statementTypes, stRefresh))
    if (TVqRecordSet* rs = UpdateQuery()) rs->SetProp(prExtendedFieldsInfo, Variant(true));
  if (FParamsInfo.empty() || !UseSQLGeneratorParams(statementTypes)) return;
  ClearParamsInfo();
  TKdSQLGenerator& gen = *FPgService.SQLGenerator();
  TKdParamsInfo moved = FParamsInfo;
  int offset = gen.GetParamOffset(FirstStatementType(statementTypes));
  for (TKdParamsInfoItem& item : moved) {
    item.StartPosition += offset;
    item.EndPosition += offset;
  }
  UpdateCommand()->ParamsInfo() = moved;
}

void TCustomPgDataSetUpdater::UpdateExecute(TStatementTypes statementTypes) {
  TVqCommand* dataSetCommand = DataSet().IRecordSet() ? DataSet().IRecordSet()->GetCommand() : nullptr;
  TVqCommand* updateCommand = UpdateCommand();
  if ((!Holds(statementTypes, stLock) && !Holds(statementTypes, stRefresh)) || !dataSetCommand ||
      !updateCommand) {
    TKdDataSetUpdater::UpdateExecute(statementTypes);
    return;
  }
  // Lock and refresh speak the protocol of the query that read the record.
  Variant simple;
  dataSetCommand->GetProp(prUseSimpleProtocol, simple);
  TProtocolVersion forced = !simple.IsNull() && !simple.IsEmpty() && simple.AsBoolean()
                                ? TProtocolVersion::pv20
                                : TProtocolVersion::pv30;
  updateCommand->SetProp(prForceProtocol, Variant(int32_t(forced)));
  struct Restore {
    TVqCommand* Cmd;
    ~Restore() { Cmd->SetProp(prForceProtocol, Variant(int32_t(TProtocolVersion::pvAuto))); }
  } restore{updateCommand};
  TKdDataSetUpdater::UpdateExecute(statementTypes);
}

bool TCustomPgDataSetUpdater::InTransaction() const {
  TPgSQLConnection* engine = FPgService.EngineConnection();
  return engine ? engine->GetInTransaction() : TKdDataSetUpdater::InTransaction();
}

String TCustomPgDataSetUpdater::SelfCheckingSQL(const String& sql, TStatementType statementType,
                                                TKdParamsInfo& paramsInfo) const {
  // A DELETE that unlinks the record's large objects runs in a transaction
  // anyway.
  if (statementType == stDelete && FPgService.AutoDeleteBlob()) {
    TMemData& data = *DataSet().RecordData();
    for (int i = 0; i < data.FieldCount(); ++i)
      if (data.GetField(i)->DataType == dtPgLargeObject) return String();
  }
  TPgSQLConnection* engine = FPgService.EngineConnection();
  if (!engine || engine->GetProtocolVersion() == TProtocolVersion::pv20) return String();
  // The simple protocol writes values in place of the placeholders by their
  // positions: the condition's copy would keep its "$n".
  Variant simple;
  if (TVqRecordSet* source = DataSet().IRecordSet())
    if (source->GetProp(prSimpleQueryExecute, simple) && !simple.IsNull() && !simple.IsEmpty() &&
        simple.AsBoolean())
      return String();
  const TKdSQLGenerator& gen = *FPgService.SQLGenerator();
  const String& condition = gen.LastCondition();
  if (condition.empty() || sql.size() < condition.size() ||
      sql.compare(sql.size() - condition.size(), condition.size(), condition) != 0)
    return String();
  // The statement stays an UPDATE or DELETE (prepared once, run in one round
  // trip); the count over the same condition, in the same snapshot, comes
  // first.
  String head = "WITH zel_one AS (SELECT 1 / CAST(count(*) = 1 AS integer) AS ok FROM " +
                gen.NormalizedTableName() + " WHERE " + condition + ")\r\n";
  String text = head + sql.substr(0, sql.size() - condition.size()) + "(" + condition +
                ")\r\n  AND (SELECT ok FROM zel_one) = 1";
  int conditionStart = int(sql.size() - condition.size()) + 1;
  for (TKdParamsInfoItem& item : paramsInfo) {
    int moved = int(head.size()) + (item.StartPosition >= conditionStart ? 1 : 0);
    item.StartPosition += moved;
    item.EndPosition += moved;
  }
  (void)statementType;
  return text;
}

bool TCustomPgDataSetUpdater::IsSelfCheckFailure(const std::exception& error) const {
  auto* e = dynamic_cast<const EPgError*>(&error);
  if (!e) return false;
  // Division by zero: not one row. Feature not supported or a syntax error:
  // the statement cannot stand in WITH (a rule on the table, a text of its
  // own form).
  const String& code = e->GetErrorCode();
  return code == "22012" || code == "0A000" || code == "42601";
}

void TCustomPgDataSetUpdater::SetParamValue(TParamDesc& param, const TFieldDesc& field,
                                            const uint8_t* recBuf) const {
  if (field.DataType == dtPgLargeObject && !field.HasParent())
    if (auto* obj =
            dynamic_cast<TPgSQLLargeObject*>(DataSet().RecordData()->GetFieldObject(&field, recBuf))) {
      param.SetObject(obj);
      return;
    }
  TKdDataSetUpdater::SetParamValue(param, field, recBuf);
}

void TCustomPgDataSetUpdater::PerformSQL(const String& sql, TStatementTypes statementTypes) {
  // The large objects of the record that go with a DELETE: those that
  // exist on the server.
  std::vector<TSharedRef<TPgSQLLargeObject>> unlinked;
  if (Holds(statementTypes, stDelete) && FPgService.AutoDeleteBlob()) {
    TMemData& data = *DataSet().RecordData();
    const uint8_t* record = DataSet().StoredRecordBuffer();
    for (int i = 0; record && i < data.FieldCount(); ++i) {
      TFieldDesc* field = data.GetField(i);
      if (field->DataType != dtPgLargeObject || field->HasParent()) continue;
      auto* obj = dynamic_cast<TPgSQLLargeObject*>(data.GetFieldObject(field, record));
      if (obj && obj->IsCreated()) unlinked.push_back(TSharedRef<TPgSQLLargeObject>::Share(obj));
    }
  }
  // The large objects the statement names, whose content the command
  // writes first; those not on the server yet are made by this statement.
  std::vector<TSharedRef<TPgSQLLargeObject>> written, made;
  if (TVqCommand* cmd = UpdateCommand())
    for (int i = 0; i < cmd->Params().Count(); ++i) {
      TParamDesc* p = cmd->Params()[i];
      if (p->GetDataType() != dtPgLargeObject || p->GetNull()) continue;
      if (auto* obj = dynamic_cast<TPgSQLLargeObject*>(p->GetObject()); obj && obj->GetCached()) {
        written.push_back(TSharedRef<TPgSQLLargeObject>::Share(obj));
        if (!obj->IsCreated()) made.push_back(written.back());
      }
    }
  if (unlinked.empty() && written.empty()) {
    TKdDataSetUpdater::PerformSQL(sql, statementTypes);
    return;
  }
  // Large-object work runs in the statement's transaction: an internal one
  // when none is open. An object goes only with the row that held it.
  TPgSQLConnection* engine = FPgService.EngineConnection();
  if (!engine) DatabaseError(LoadResString(SNoConnection));
  TVqTransaction* transaction = engine->GetInternalTransaction();
  bool own = false;
  if (!engine->GetInTransaction()) {
    transaction->StartTransaction();
    // Without AutoCommit the transaction stays open, as after any statement.
    own = engine->FAutoCommit;
  }
  try {
    TKdDataSetUpdater::PerformSQL(sql, statementTypes);
    if (RowsAffected() >= 1)
      for (auto& obj : unlinked) {
        // The object may have been read on a fetch connection; it goes on
        // the DELETE's own.
        obj->SetConnection(engine);
        obj->UnlinkObject();
      }
    if (own) transaction->Commit();
  } catch (...) {
    if (own) {
      try {
        transaction->Rollback();
      } catch (...) {
      }
    }
    // An object this statement made went with it: the record's object is
    // a new one again, made by the next post.
    for (auto& obj : made) obj->SetOID(0);
    throw;
  }
}

}  // namespace zel
