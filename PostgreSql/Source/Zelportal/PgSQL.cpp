/*
 * Keeps the statement settings of the SQL component and carries them to the engine command that
 * runs the SQL. A setter stores the value in the component first and then pushes it if a command
 * exists; a command that arrives later receives the stored values in SetICommand before the base
 * class takes it over. The rest supplies the PostgreSQL parser and field type map, reads back the
 * OID of the last insert, and describes the SQL component, the update-SQL holder and the data
 * source through tables of published properties.
 */
#include "Zelportal/PgSQL.h"

#include "Zellexer/Zellexer.h"
#include "rtl/StrUtils.h"

namespace zel {

// The class declaration gives FDistinctParams no initial value, so this assignment is what defines
// it. It must agree with the default of true published for DistinctParams below.
TPgSQL::TPgSQL(TComponent* owner) : TCustomKdSQL(owner) { FDistinctParams = true; }

// Without a command this does nothing: the calling setter has already stored the value, and
// SetICommand delivers it later.
void TPgSQL::Push(int id, const Variant& value) {
  if (FCommand) FCommand->SetProp(id, value);
}

void TPgSQL::SetCommandTimeout(int32_t value) {
  FCommandTimeout = value;
  Push(prCommandTimeout, Variant(value));
}

void TPgSQL::SetUnpreparedExecute(bool value) {
  FUnpreparedExecute = value;
  Push(prSimpleQueryExecute, Variant(value));
}

void TPgSQL::SetUseParamTypes(bool value) {
  FUseParamTypes = value;
  Push(prUseParamTypes, Variant(value));
}

void TPgSQL::SetDistinctParams(bool value) {
  FDistinctParams = value;
  Push(prDistinctParams, Variant(value));
}

void TPgSQL::CreateICommand() {
  TCustomKdSQL::CreateICommand();
  // Used when the base class has supplied no command. Going through SetICommand, not assigning
  // FCommand, is what gives the new command the stored settings.
  if (!FCommand) SetICommand(std::make_unique<TPgSQLCommand>());
}

void TPgSQL::SetICommand(std::unique_ptr<TVqCommand> command) {
  // The settings must be written before the move below, which leaves command empty. A null pointer
  // skips them and is passed on as it is.
  if (command) {
    command->SetProp(prCommandTimeout, Variant(FCommandTimeout));
    command->SetProp(prSimpleQueryExecute, Variant(FUnpreparedExecute));
    command->SetProp(prUseParamTypes, Variant(FUseParamTypes));
    command->SetProp(prDistinctParams, Variant(FDistinctParams));
  }
  TCustomKdSQL::SetICommand(std::move(command));
}

void TPgSQL::PrepareICommand() {
  // The flag goes on before the base class prepares, so that it is already in place during the
  // preparation. A command that is prepared already keeps the flag it has.
  if (auto* pg = dynamic_cast<TPgSQLCommand*>(FCommand.get()); pg && !pg->GetPrepared())
    pg->FExplicitlyPrepared = true;
  TCustomKdSQL::PrepareICommand();
}

std::unique_ptr<TSQLParser> TPgSQL::CreateParser(const String& sql) const {
  return std::make_unique<TZellexer>(sql);
}

const TKdFieldTypeMap& TPgSQL::GetFieldTypeMapClass() const {
  static const TPgFieldTypeMap map;
  return map;
}

int64_t TPgSQL::LastInsertOID() const {
  Variant v;
  // Zero covers a missing command, a property the command does not supply, and a null or empty
  // value.
  if (FCommand && FCommand->GetProp(prLastInsertOID, v) && !v.IsNull() && !v.IsEmpty()) return v.AsInt64();
  return 0;
}

TPropInfo PgComponentRefProp(const String& name, std::function<TComponent*(const TPersistent&)> get,
                             std::function<void(TPersistent&, TComponent*)> set) {
  return ComponentRefProp(name, "TComponent", std::move(get), std::move(set));
}

namespace {

// The casts are unchecked, so the resulting entry may be used with objects of class C or its
// descendants and no others.
template <typename C>
TPropInfo BoolProp(const char* name, bool (C::*get)() const, void (C::*set)(bool), bool def) {
  return TPropInfo{name,
                   [get](const TPersistent& o) { return Variant((static_cast<const C&>(o).*get)()); },
                   [set](TPersistent& o, const Variant& v) { (static_cast<C&>(o).*set)(v.AsBoolean()); },
                   Variant(def),
                   {},
                   {}};
}

}  // namespace

const TPublishedInfo& TPgSQL::StaticPublishedInfo() {
  using C = TPgSQL;
  // No parent table is named, so inherited properties such as SQL, ParamCheck and Debug are listed
  // here as well.
  static const TPublishedInfo info{
      "TPgSQL",
      nullptr,
      {PgComponentRefProp(
           "Connection",
           [](const TPersistent& o) { return static_cast<const C&>(o).TCustomKdSQL::Connection(); },
           [](TPersistent& o, TComponent* c) {
             // A component of another class turns into null in the cast, so assigning one clears
             // the connection.
             static_cast<C&>(o).SetConnection(dynamic_cast<TPgConnection*>(c));
           }),
       {"CommandTimeout",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).FCommandTimeout); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetCommandTimeout(v.AsInteger()); },
        Variant(int32_t(0)),
        {},
        {}},
       BoolProp<C>("UnpreparedExecute", &C::UnpreparedExecute, &C::SetUnpreparedExecute, false),
       BoolProp<C>("UseParamTypes", &C::UseParamTypes, &C::SetUseParamTypes, false),
       BoolProp<C>("DistinctParams", &C::DistinctParams, &C::SetDistinctParams, true),
       {"ParamCheck",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).ParamCheck); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).ParamCheck = v.AsBoolean(); },
        Variant(true),
        {},
        {}},
       {"SQL",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).SQL()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetSQL(v.AsString()); },
        Variant(String()),
        {},
        {}},
       {"Debug",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Debug); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).Debug = v.AsBoolean(); },
        Variant(false),
        {},
        {}},
       EventProp("BeforeExecute", &TCustomKdSQL::BeforeExecute),
       EventProp("AfterExecute", &TCustomKdSQL::AfterExecute)},
      [](TComponent* owner) -> TComponent* { return new TPgSQL(owner); }};
  return info;
}

const TPublishedInfo* TPgSQL::PublishedInfo() const { return &StaticPublishedInfo(); }

// ---- update SQL and data source

TCustomKdUpdateSQL::TComponentClass TPgUpdateSQL::SQLClass() const {
  return [](TComponent* owner) -> TComponent* { return new TPgSQL(owner); };
}

const TPublishedInfo& TPgUpdateSQL::StaticPublishedInfo() {
  // The holder adds no properties of its own; they come from the parent's table.
  static const TPublishedInfo info{
      "TPgUpdateSQL", &TCustomKdUpdateSQL::StaticPublishedInfo(), {}, [](TComponent* owner) -> TComponent* {
        return new TPgUpdateSQL(owner);
      }};
  return info;
}

const TPublishedInfo* TPgUpdateSQL::PublishedInfo() const { return &StaticPublishedInfo(); }

const TPublishedInfo& TPgDataSource::StaticPublishedInfo() {
  using C = TPgDataSource;
  static const TPublishedInfo info{
      "TPgDataSource",
      nullptr,
      {PgComponentRefProp(
          "DataSet", [](const TPersistent& o) { return static_cast<const C&>(o).DataSet(); },
          [](TPersistent& o, TComponent* c) { static_cast<C&>(o).SetDataSet(dynamic_cast<TDataSet*>(c)); })},
      [](TComponent* owner) -> TComponent* { return new TPgDataSource(owner); }};
  return info;
}

const TPublishedInfo* TPgDataSource::PublishedInfo() const { return &StaticPublishedInfo(); }

}  // namespace zel
