#include "Zelportal/PgDataSet.h"

#include "Zelassist/Zeldump.h"
#include "Zelassist/Zelservice.h"
#include "Zelbatchrunner/Zelbatchrunner.h"
#include "Zelmessages/Zelmessages.h"
#include "Zelportal/PgServices.h"
#include "rtl/Format.h"

namespace zel {

namespace {

template <typename C>
TPropInfo OptionProp(const char* name, bool (C::*get)() const, void (C::*set)(bool), bool def) {
  return {name,
          [get](const TPersistent& o) { return Variant((static_cast<const C&>(o).*get)()); },
          [set](TPersistent& o, const Variant& v) { (static_cast<C&>(o).*set)(v.AsBoolean()); },
          Variant(def),
          {},
          {}};
}

bool IsPgFieldType(TFieldType type) {
  return type == 100 || type == 101 || type == 102 || (type >= 104 && type <= 115);
}

// Without the blanks and control characters at either end.
String TrimBlanks(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

String FieldClassName(const TFieldClassMaker& make) {
  if (!make) return "TField";
  std::unique_ptr<TField> f(make(nullptr));
  return f->ClassName();
}

}  // namespace

// ---- TPgDataSetOptions

TPgDataSetOptions::TPgDataSetOptions(TCustomPgDataSet* owner) : FOwner(owner) {
  SetFieldsReadOnly = true;
  ExtendedFieldsInfo = true;
}

void TPgDataSetOptions::SetRecordSetPropInactive(int prop, const Variant& value) {
  if (!FOwner) return;
  FOwner->CheckInactive();
  if (TPgSQLRecordSet* rs = FOwner->PgIRecordSet()) rs->SetProp(prop, value);
}

void TPgDataSetOptions::SetOIDAsInt(bool value) {
  SetRecordSetPropInactive(prOIDAsInt, Variant(value));
  FOIDAsInt = value;
}
void TPgDataSetOptions::SetCacheBlobs(bool value) {
  SetRecordSetPropInactive(prCacheBlobs, Variant(value));
  FCacheBlobs = value;
}
void TPgDataSetOptions::SetDeferredBlobRead(bool value) {
  SetRecordSetPropInactive(prDeferredBlobRead, Variant(value));
  FDeferredBlobRead = value;
}
void TPgDataSetOptions::SetUnknownAsString(bool value) {
  SetRecordSetPropInactive(prUnknownAsString, Variant(value));
  FUnknownAsString = value;
}
void TPgDataSetOptions::SetUnpreparedExecute(bool value) {
  SetRecordSetPropInactive(prSimpleQueryExecute, Variant(value));
  FUnpreparedExecute = value;
}
void TPgDataSetOptions::SetCursorWithHold(bool value) {
  SetRecordSetPropInactive(prCursorWithHold, Variant(value));
  FCursorWithHold = value;
}
void TPgDataSetOptions::SetDistinctParams(bool value) {
  SetRecordSetPropInactive(prDistinctParams, Variant(value));
  FDistinctParams = value;
}

void TPgDataSetOptions::SetAutoDeleteBlob(bool value) {
  FAutoDeleteBlob = value;
  if (FOwner && FOwner->HasDataSetService())
    FOwner->DataSetService().SetProp(prAutoDeleteBlob, Variant(value));
}

void TPgDataSetOptions::SetUseParamTypes(bool value) {
  if (value == FUseParamTypes) return;
  if (FOwner)
    if (TPgSQLRecordSet* rs = FOwner->PgIRecordSet()) rs->SetProp(prUseParamTypes, Variant(value));
  FUseParamTypes = value;
}

void TPgDataSetOptions::SetPrefetchRows(int32_t value) {
  FPrefetchRows = value;
  if (FOwner)
    if (TPgSQLRecordSet* rs = FOwner->PgIRecordSet()) rs->SetProp(prPrefetchRows, Variant(value));
}

void TPgDataSetOptions::AssignTo(TPersistent& dest) const {
  TKdDataSetOptions::AssignTo(dest);
  auto* d = dynamic_cast<TPgDataSetOptions*>(&dest);
  if (!d) return;
  d->SetOIDAsInt(FOIDAsInt);
  d->SetCacheBlobs(FCacheBlobs);
  d->SetDeferredBlobRead(FDeferredBlobRead);
  d->SetAutoDeleteBlob(FAutoDeleteBlob);
  d->SetUnknownAsString(FUnknownAsString);
  d->SetUnpreparedExecute(FUnpreparedExecute);
  d->SetUseParamTypes(FUseParamTypes);
  d->SetCursorWithHold(FCursorWithHold);
  d->SetDistinctParams(FDistinctParams);
  d->SetPrefetchRows(FPrefetchRows);
}

const TPublishedInfo* TPgDataSetOptions::PublishedInfo() const {
  using O = TPgDataSetOptions;
  static const std::vector<TPropInfo> own{
      OptionProp<O>("OIDAsInt", &O::OIDAsInt, &O::SetOIDAsInt, false),
      OptionProp<O>("CacheBlobs", &O::CacheBlobs, &O::SetCacheBlobs, true),
      OptionProp<O>("DeferredBlobRead", &O::DeferredBlobRead, &O::SetDeferredBlobRead, true),
      OptionProp<O>("AutoDeleteBlob", &O::AutoDeleteBlob, &O::SetAutoDeleteBlob, true),
      OptionProp<O>("UnknownAsString", &O::UnknownAsString, &O::SetUnknownAsString, false),
      OptionProp<O>("UnpreparedExecute", &O::UnpreparedExecute, &O::SetUnpreparedExecute, false),
      OptionProp<O>("UseParamTypes", &O::UseParamTypes, &O::SetUseParamTypes, false),
      OptionProp<O>("CursorWithHold", &O::CursorWithHold, &O::SetCursorWithHold, false),
      OptionProp<O>("DistinctParams", &O::DistinctParams, &O::SetDistinctParams, true),
      {"PrefetchRows",
       [](const TPersistent& o) { return Variant(static_cast<const O&>(o).PrefetchRows()); },
       [](TPersistent& o, const Variant& v) { static_cast<O&>(o).SetPrefetchRows(v.AsInteger()); },
       Variant(int32_t(0)),
       {},
       {}},
  };
  // The layer's options with the own ones between FullRefresh and
  // MasterFieldsNullable, in published order.
  static const TPublishedInfo info = [] {
    static const TPublishedInfo base{"TKdDataSetOptions", nullptr, {}, {}};
    TPublishedInfo pi{"TPgDataSetOptions", &base, {}, {}};
    TPgDataSetOptions sample(nullptr);
    std::vector<const TPropInfo*> layer = sample.TKdDataSetOptions::PublishedInfo()->AllProps();
    auto add = [&](const char* name) {
      for (const TPropInfo* p : layer)
        if (p->Name == name) pi.Props.push_back(*p);
    };
    for (const char* name :
         {"SetFieldsReadOnly", "RequiredFields",   "StrictUpdate",  "NumberRange",        "QueryRecCount",
          "AutoPrepare",       "ReturnParams",     "TrimFixedChar", "SetEmptyStrToNull",  "LongStrings",
          "FlatBuffers",       "RemoveOnRefresh",  "QuoteNames",    "DetailDelay",        "CompressBlobMode",
          "LocalMasterDetail", "CacheCalcFields",  "FieldOrigins",  "DefaultValues",      "UpdateAllFields",
          "EnableBCD",         "PrepareUpdateSQL", "EnableFMTBCD",  "ExtendedFieldsInfo", "FullRefresh"})
      add(name);
    for (const TPropInfo& p : own) pi.Props.push_back(p);
    for (const char* name : {"MasterFieldsNullable", "InsertAllSetFields", "UpdateBatchSize"}) add(name);
    return pi;
  }();
  return &info;
}

// ---- TCustomPgDataSet

TPgEncryption::TPgEncryption(TCustomPgDataSet* owner) : TKdEncryption(owner) {}

const TPublishedInfo& TPgEncryptor::StaticPublishedInfo() {
  static const TPublishedInfo info{
      "TPgEncryptor", nullptr, {}, [](TComponent* owner) -> TComponent* { return new TPgEncryptor(owner); }};
  return info;
}

TCustomPgDataSet::TCustomPgDataSet(TComponent* owner) : TCustomKdDataSet(owner) {
  FOptions = std::make_unique<TPgDataSetOptions>(this);
  FEncryption = std::make_unique<TPgEncryption>(this);
  FetchAll = true;
  FSequenceMode = TSequenceMode::smPost;
}

TCustomPgDataSet::~TCustomPgDataSet() {
  Destroying();
  Close();
}

void TCustomPgDataSet::SetCommandTimeout(int32_t value) {
  FCommandTimeout = value;
  if (FIRecordSet) FIRecordSet->SetProp(prCommandTimeout, Variant(value));
}

void TCustomPgDataSet::SetKeySequence(const String& value) {
  FKeySequence = TrimBlanks(value);
  if (FDataSetService)
    if (TKdSQLGenerator* g = FDataSetService->SQLGenerator()) g->KeySequence = FKeySequence;
}

void TCustomPgDataSet::SetSequenceMode(TSequenceMode value) {
  FSequenceMode = value;
  if (FDataSetService) FDataSetService->SetProp(prSequenceMode, Variant(int32_t(value)));
}

std::unique_ptr<TCustomKdSQL> TCustomPgDataSet::CreateCommand() { return std::make_unique<TPgSQL>(nullptr); }

std::unique_ptr<TKdDataSetService> TCustomPgDataSet::CreateDataSetService() {
  return std::make_unique<TPgDataSetService>(*this);
}

void TCustomPgDataSet::SetDataSetService(TKdDataSetService& service) {
  service.SetProp(prAutoDeleteBlob, Variant(Options().AutoDeleteBlob()));
  service.SetProp(prSequenceMode, Variant(int32_t(FSequenceMode)));
  if (TKdSQLGenerator* g = service.SQLGenerator()) g->KeySequence = FKeySequence;
}

int64_t TCustomPgDataSet::LastInsertOID() const {
  if (FICommand) return FICommand->FLastInsertOID;
  return FLastInsertOID;
}

std::unique_ptr<TVqRecordSet> TCustomPgDataSet::CreateIRecordSet() {
  TVqConnection* engine = FConnection->IConnection();
  // A record set of the application's: none of the engine's own settings
  // (simple protocol, columns as text) that its internal queries use.
  auto rs = std::make_unique<TPgSQLRecordSet>();
  std::unique_ptr<TVqCommand> cmd = engine->NewCommand();
  cmd->SetConnection(engine);
  rs->SetCommand(std::move(cmd));
  SetIRecordSet(rs.get());
  return rs;
}

void TCustomPgDataSet::SetIRecordSet(TPgSQLRecordSet* value) {
  FIRecordSet = value;
  FICommand = value ? value->GetPgCommand() : nullptr;
  if (!value) return;
  const TPgDataSetOptions& o = Options();
  value->SetProp(prCommandTimeout, Variant(FCommandTimeout));
  value->SetProp(prOIDAsInt, Variant(o.OIDAsInt()));
  value->SetProp(prCacheBlobs, Variant(o.CacheBlobs()));
  value->SetProp(prDeferredBlobRead, Variant(o.DeferredBlobRead()));
  value->SetProp(prUnknownAsString, Variant(o.UnknownAsString()));
  value->SetProp(prSimpleQueryExecute, Variant(o.UnpreparedExecute()));
  value->SetProp(prUseParamTypes, Variant(o.UseParamTypes()));
  value->SetProp(prDistinctParams, Variant(o.DistinctParams()));
  // A record set lives for one open here, so the options that reach an
  // existing one at once (hold and prefetch) are given to each new one.
  value->SetProp(prCursorWithHold, Variant(o.CursorWithHold()));
  value->SetProp(prPrefetchRows, Variant(o.PrefetchRows()));
  value->FCreateFieldObjectFunc = [this](uint16_t dataType) { return CreateFieldObject(dataType); };
}

void TCustomPgDataSet::SetCursor(TPgRefCursor* value) {
  Close();
  FCursor = TSharedRef<TPgCursor>::Share(value);
  FNextCursors.clear();
}

void TCustomPgDataSet::SetCursor(TVqCursor* value) {
  auto* cursor = dynamic_cast<TPgCursor*>(value);
  if (value && !cursor) DatabaseError("The cursor is not one of a PostgreSQL statement");
  Close();
  FCursor = TSharedRef<TPgCursor>::Share(cursor);
  FNextCursors.clear();
}

void TCustomPgDataSet::InstallCursor(TVqCommand& command) {
  if (FCursor) static_cast<TPgSQLCommand&>(command).SetCursor(FCursor.Get());
}

void TCustomPgDataSet::SetIRecordSetText(TVqRecordSet& recordSet) {
  TCustomKdDataSet::SetIRecordSetText(recordSet);
  InstallCursor(*recordSet.GetCommand());
}

void TCustomPgDataSet::InternalOpen() {
  if (!FOpeningNext && FCursorFromNext) {
    // An open of its own runs the statement again.
    FCursor = nullptr;
    FCursorFromNext = false;
  }
  try {
    TCustomKdDataSet::InternalOpen();
  } catch (...) {
    // The failed open dropped its record set.
    FIRecordSet = nullptr;
    FICommand = nullptr;
    throw;
  }
  if (FOpeningNext || !FICommand) return;
  // The cursors after the first that the statement returned.
  FNextCursors.clear();
  while (TPgCursor* next = FICommand->GetNextCursor())
    FNextCursors.push_back(TSharedRef<TPgCursor>::Share(next));
}

bool TCustomPgDataSet::OpenNext() {
  if (!Active()) {
    Open();
    return true;
  }
  if (FNextCursors.empty()) return false;
  TSharedRef<TPgCursor> next = FNextCursors.front();
  FNextCursors.erase(FNextCursors.begin());
  Close();
  FCursor = next;
  FCursorFromNext = true;
  FOpeningNext = true;
  try {
    Open();
  } catch (...) {
    FOpeningNext = false;
    throw;
  }
  FOpeningNext = false;
  return true;
}

void TCustomPgDataSet::InternalClose() {
  if (FICommand && FRecordSet) FLastInsertOID = FICommand->FLastInsertOID;
  TCustomKdDataSet::InternalClose();
  FIRecordSet = nullptr;
  FICommand = nullptr;
}

TSharedObject* TCustomPgDataSet::CreateFieldObject(uint16_t dataType) {
  if (dataType == dtPgLargeObject) return new TPgLargeObject(Connection());
  return nullptr;
}

const TKdFieldTypeMap& TCustomPgDataSet::FieldTypeMap() const {
  static const TPgFieldTypeMap map;
  return map;
}

TFieldClassMaker TCustomPgDataSet::GetFieldClass(TFieldType type) const {
  if (TFieldClassMaker make = PgFieldClass(type)) return make;
  return TCustomKdDataSet::GetFieldClass(type);
}

void TCustomPgDataSet::CheckFieldCompatibility(const TField& field, const TFieldDef& def) const {
  if (!IsPgFieldType(field.DataType()) && !IsPgFieldType(def.DataType))
    return TCustomKdDataSet::CheckFieldCompatibility(field, def);
  if (field.DataType() != def.DataType)
    DatabaseError(Format(LoadResString(SFieldTypeMismatch),
                         {field.DisplayName(), FieldClassName(GetFieldClass(field.DataType())),
                          FieldClassName(GetFieldClass(def.DataType))}));
}

TSharedObject* TCustomPgDataSet::GetFieldObject(const String& fieldName, uint16_t dataType) const {
  const uint8_t* rec = Active() ? ActiveRecordBuffer() : nullptr;
  if (!rec || !FIRecordSet) return nullptr;
  TFieldDesc* desc = FIRecordSet->FieldByName(fieldName);
  if (desc->DataType != dataType) DatabaseError(LoadResString(SInvalidFieldType));
  return FIRecordSet->GetFieldObject(desc, rec);
}

TPgDate* TCustomPgDataSet::GetPgDate(const String& n) const {
  return static_cast<TPgDate*>(GetFieldObject(n, dtPgDate));
}
TPgTime* TCustomPgDataSet::GetPgTime(const String& n) const {
  return static_cast<TPgTime*>(GetFieldObject(n, dtPgTime));
}
TPgTimeStamp* TCustomPgDataSet::GetPgTimeStamp(const String& n) const {
  return static_cast<TPgTimeStamp*>(GetFieldObject(n, dtPgTimeStamp));
}
TPgInterval* TCustomPgDataSet::GetPgInterval(const String& n) const {
  return static_cast<TPgInterval*>(GetFieldObject(n, dtPgInterval));
}
TPgRow* TCustomPgDataSet::GetPgRow(const String& n) const {
  return static_cast<TPgRow*>(GetFieldObject(n, dtObject));
}
TZelgeoGeometry* TCustomPgDataSet::GetZelgeo(const String& n) const {
  return static_cast<TZelgeoGeometry*>(GetFieldObject(n, dtZelgeo));
}
TPgRefCursor* TCustomPgDataSet::GetPgCursor(const String& n) const {
  return dynamic_cast<TPgRefCursor*>(GetFieldObject(n, dtCursor));
}
TPgLargeObject* TCustomPgDataSet::GetPgLargeObject(const String& n) const {
  return dynamic_cast<TPgLargeObject*>(GetFieldObject(n, dtPgLargeObject));
}
TPgNumeric* TCustomPgDataSet::GetPgNumeric(const String& n) const {
  return static_cast<TPgNumeric*>(GetFieldObject(n, dtPgNumeric));
}

bool TCustomPgDataSet::ChangeAutocommit() {
  if (!FConnection || !FConnection->AutoCommit() || AutoCommit) return false;
  FConnection->SetAutoCommit(false);
  return true;
}

void TCustomPgDataSet::RunExecute(int iters, int offset) {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  Close();
  FConnection->InternalConnect();
  try {
    std::unique_ptr<TVqRecordSet> rs = CreateIRecordSet();
    TPgSQLCommand* cmd = FICommand;
    SetIRecordSetText(*rs);
    try {
      cmd->Execute(iters, offset);
      FRowsAffected = cmd->FRowsAffected;
      FLastInsertOID = cmd->FLastInsertOID;
      ReadOutParams(*cmd);
      cmd->Unprepare();
    } catch (...) {
      FIRecordSet = nullptr;
      FICommand = nullptr;
      throw;
    }
    FIRecordSet = nullptr;
    FICommand = nullptr;
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
}

void TCustomPgDataSet::ReadOutParams(TVqCommand& command) {
  TParamDescs& descs = command.Params();
  for (int i = 0; i < descs.Count(); ++i) {
    TParamDesc* d = descs[i];
    if (d->GetParamType() < pdOutput) continue;
    TParam* p = Params().FindParam(d->GetName());
    if (!p) continue;
    p->SetValueCount(d->GetArraySize() > 1 ? d->GetArraySize() : 1);
    for (int j = 0; j < p->ValueCount(); ++j)
      p->SetItemValue(j, d->GetItemNull(j) ? Variant::Null() : d->GetItemValue(j));
  }
}

String TCustomPgDataSet::InternalCreateProcCall(const String& callName, bool needDescribe) {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  Close();
  FConnection->InternalConnect();
  String sql;
  try {
    TVqConnection* engine = FConnection->IConnection();
    std::unique_ptr<TVqCommand> command = engine->NewCommand();
    command->SetConnection(engine);
    TVqCommand* cmd = command.get();
    if (!needDescribe) BindParams(*cmd);
    sql = cmd->CreateProcCall(callName, needDescribe, false);
    if (needDescribe) {
      Params().Clear();
      TParamDescs& descs = cmd->Params();
      for (int i = 0; i < descs.Count(); ++i) {
        TParam* p = Params().Add(descs[i]->GetName());
        p->ParamType = TParamType(descs[i]->GetParamType());
        p->DataType = FieldTypeMap().GetFieldType(descs[i]->GetDataType());
      }
    }
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
  FSQL = sql;
  return sql;
}

void TCustomPgDataSet::CreateProcCall(const String& name, int overload) {
  InternalCreateProcCall(name + ":" + std::to_string(overload), true);
}

void TCustomPgDataSet::Execute() { Execute(1, 0); }

void TCustomPgDataSet::Execute(int iters, int offset) {
  bool changed = ChangeAutocommit();
  try {
    RunExecute(iters, offset);
  } catch (...) {
    if (changed) FConnection->SetAutoCommit(true);
    throw;
  }
  if (changed) FConnection->SetAutoCommit(true);
}

namespace {

template <typename T>
TPropInfo ValueProp(const char* name, std::function<Variant(const T&)> get,
                    std::function<void(T&, const Variant&)> set, Variant def) {
  return {name,
          [get](const TPersistent& o) { return get(static_cast<const T&>(o)); },
          [set](TPersistent& o, const Variant& v) { set(static_cast<T&>(o), v); },
          std::move(def),
          {},
          {}};
}

TPropInfo StringField(const char* name, String TCustomKdDataSet::*field) {
  return ValueProp<TCustomKdDataSet>(
      name, [field](const TCustomKdDataSet& d) { return Variant(d.*field); },
      [field](TCustomKdDataSet& d, const Variant& v) { d.*field = v.AsString(); }, Variant(String()));
}

TPropInfo BoolField(const char* name, bool TCustomKdDataSet::*field, bool def) {
  return ValueProp<TCustomKdDataSet>(
      name, [field](const TCustomKdDataSet& d) { return Variant(d.*field); },
      [field](TCustomKdDataSet& d, const Variant& v) { d.*field = v.AsBoolean(); }, Variant(def));
}

// Every property a PostgreSQL data set may publish, by name; each component
// publishes its own choice of them, in its own order.
const std::vector<TPropInfo>& DataSetProps() {
  using D = TCustomPgDataSet;
  using K = TCustomKdDataSet;
  static const std::vector<TPropInfo> props = [] {
    std::vector<TPropInfo> v;
    // The layer's own, as it publishes them.
    TPgQuery sample(nullptr);
    for (const TPropInfo* p : sample.TCustomKdDataSet::PublishedInfo()->AllProps()) v.push_back(*p);
    for (TPropInfo& p : v)
      if (p.Name == "FetchAll") p.Default = Variant(true);
    v.push_back({"Encryption", {}, {}, Variant(), {}, [](TPersistent& o) -> TPersistent* {
                   return &static_cast<D&>(o).Encryption();
                 }});
    v.push_back(StringField("UpdatingTable", &K::UpdatingTable));
    v.push_back(StringField("KeyFields", &K::KeyFields));
    v.push_back(ValueProp<D>(
        "KeySequence", [](const D& d) { return Variant(d.KeySequence()); },
        [](D& d, const Variant& x) { d.SetKeySequence(x.AsString()); }, Variant(String())));
    v.push_back(ValueProp<D>(
        "SequenceMode", [](const D& d) { return Variant(int32_t(d.SequenceMode())); },
        [](D& d, const Variant& x) {
          int32_t m = x.AsInteger();
          if (m < 0 || m > 1) throw EArgumentOutOfRangeException("SequenceMode out of range");
          d.SetSequenceMode(static_cast<TSequenceMode>(m));
        },
        Variant(int32_t(1))));
    v.push_back(BoolField("DMLRefresh", &K::DMLRefresh, false));
    v.push_back(ValueProp<D>(
        "CommandTimeout", [](const D& d) { return Variant(d.CommandTimeout()); },
        [](D& d, const Variant& x) { d.SetCommandTimeout(x.AsInteger()); }, Variant(int32_t(0))));
    v.push_back(StringField("SQLInsert", &K::SQLInsert));
    v.push_back(StringField("SQLDelete", &K::SQLDelete));
    v.push_back(StringField("SQLUpdate", &K::SQLUpdate));
    v.push_back(StringField("SQLRefresh", &K::SQLRefresh));
    v.push_back(StringField("SQLLock", &K::SQLLock));
    v.push_back(StringField("SQLRecCount", &K::SQLRecCount));
    v.push_back(PgComponentRefProp(
        "Connection",
        [](const TPersistent& o) { return static_cast<const D&>(o).TCustomKdDataSet::Connection(); },
        [](TPersistent& o, TComponent* c) {
          static_cast<D&>(o).SetConnection(dynamic_cast<TPgConnection*>(c));
        }));
    v.push_back(BoolField("Debug", &K::Debug, false));
    v.push_back(ValueProp<D>(
        "CachedUpdates", [](const D& d) { return Variant(d.CachedUpdates()); },
        [](D& d, const Variant& x) { d.SetCachedUpdates(x.AsBoolean()); }, Variant(false)));
    v.push_back(BoolField("AutoCommit", &K::AutoCommit, true));
    v.push_back(ValueProp<D>(
        "LockMode", [](const D& d) { return Variant(int32_t(d.LockMode)); },
        [](D& d, const Variant& x) {
          int32_t m = x.AsInteger();
          if (m < 0 || m > 1) throw EArgumentOutOfRangeException("LockMode out of range");
          d.LockMode = static_cast<TLockMode>(m);
        },
        Variant(int32_t(0))));
    v.push_back(PgComponentRefProp(
        "UpdateObject",
        [](const TPersistent& o) -> TComponent* { return static_cast<const D&>(o).UpdateObject(); },
        [](TPersistent& o, TComponent* c) {
          static_cast<D&>(o).SetUpdateObject(dynamic_cast<TCustomKdUpdateSQL*>(c));
        }));
    return v;
  }();
  return props;
}

}  // namespace

std::vector<TPropInfo> PgDataSetPublished(std::initializer_list<const char*> names,
                                          const std::vector<TPropInfo>& own) {
  std::vector<TPropInfo> out;
  for (const char* name : names) {
    auto pick = [&](const std::vector<TPropInfo>& from) {
      for (const TPropInfo& p : from)
        if (p.Name == name) {
          out.push_back(p);
          return true;
        }
      return false;
    };
    if (!pick(own)) pick(DataSetProps());
  }
  return out;
}

const TPublishedInfo& PgDataSetClassChain() {
  // The class names of the data set's ancestors, for InheritsFrom; each
  // component lists every property it publishes itself.
  static const TPublishedInfo kd{"TCustomKdDataSet", nullptr, {}, {}};
  static const TPublishedInfo pg{"TCustomPgDataSet", &kd, {}, {}};
  return pg;
}

const TPublishedInfo* TCustomPgDataSet::PublishedInfo() const {
  static const TPublishedInfo info{
      "TCustomPgDataSet",
      PgDataSetClassChain().Parent,
      PgDataSetPublished({"UpdatingTable",  "KeyFields",   "KeySequence", "SequenceMode", "DMLRefresh",
                          "CommandTimeout", "SQLInsert",   "SQLDelete",   "SQLUpdate",    "SQLRefresh",
                          "SQLLock",        "SQLRecCount", "Connection",  "ParamCheck",   "SQL",
                          "Debug",          "FetchRows",   "FetchAll",    "ReadOnly",     "UniDirectional",
                          "CachedUpdates",  "AutoCommit",  "LockMode",    "Options",      "UpdateObject"}),
      {}};
  return &info;
}

const TPublishedInfo& TPgQuery::StaticPublishedInfo() {
  static const TPublishedInfo info{
      "TPgQuery", &PgDataSetClassChain(),
      PgDataSetPublished(
          {"AggregatesActive", "Aggregates",   "UpdatingTable",  "KeyFields",      "KeySequence",
           "SequenceMode",     "DMLRefresh",   "CommandTimeout", "DataTypeMap",    "Encryption",
           "SmartFetch",       "SQLInsert",    "SQLDelete",      "SQLUpdate",      "SQLRefresh",
           "SQLLock",          "SQLRecCount",  "Connection",     "ParamCheck",     "SQL",
           "MasterFields",     "DetailFields", "MasterSource",   "Debug",          "Macros",
           "FetchRows",        "FetchAll",     "ReadOnly",       "UniDirectional", "CachedUpdates",
           "AutoCommit",       "FilterSQL",    "LockMode",       "RefreshOptions", "Options",
           "LocalConstraints", "ObjectView",   "UpdateObject"}),
      [](TComponent* owner) -> TComponent* { return new TPgQuery(owner); }};
  return info;
}

const TPublishedInfo* TPgQuery::PublishedInfo() const { return &StaticPublishedInfo(); }

TCustomKdDataSet* TPgConnection::CreateDataSet(TComponent* owner) {
  auto* q = new TPgQuery(owner);
  q->SetConnection(this);
  return q;
}

std::function<std::unique_ptr<TKdDumpProcessor>(TKdDump*)> TPgConnection::GetDumpProcessorClass() const {
  return [](TKdDump* owner) -> std::unique_ptr<TKdDumpProcessor> {
    return std::make_unique<TCustomPgDumpProcessor>(owner);
  };
}

std::function<std::unique_ptr<TKdScriptProcessor>(TKdScript*)> TPgConnection::GetScriptProcessorClass()
    const {
  return [](TKdScript* owner) -> std::unique_ptr<TKdScriptProcessor> {
    return std::make_unique<TZelbatchrunner>(owner);
  };
}

namespace {
const bool Registered = [] {
  RegisterPublishedClass(&TPgQuery::StaticPublishedInfo());
  RegisterPublishedClass(&TPgEncryptor::StaticPublishedInfo());
  return true;
}();
}  // namespace

}  // namespace zel
