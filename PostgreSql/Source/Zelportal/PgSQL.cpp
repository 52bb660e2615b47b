#include "Zelportal/PgSQL.h"

namespace zel {

TPgSQL::TPgSQL(TComponent* owner) : TCustomKdSQL(owner) { FDistinctParams = true; }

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
  if (!FCommand) SetICommand(std::make_unique<TPgSQLCommand>());
}

void TPgSQL::SetICommand(std::unique_ptr<TVqCommand> command) {
  if (command) {
    command->SetProp(prCommandTimeout, Variant(FCommandTimeout));
    command->SetProp(prSimpleQueryExecute, Variant(FUnpreparedExecute));
    command->SetProp(prUseParamTypes, Variant(FUseParamTypes));
    command->SetProp(prDistinctParams, Variant(FDistinctParams));
  }
  TCustomKdSQL::SetICommand(std::move(command));
}

const TKdFieldTypeMap& TPgSQL::GetFieldTypeMapClass() const {
  static const TPgFieldTypeMap map;
  return map;
}

int64_t TPgSQL::LastInsertOID() const {
  Variant v;
  if (FCommand && FCommand->GetProp(prLastInsertOID, v) && !v.IsNull() && !v.IsEmpty()) return v.AsInt64();
  return 0;
}

namespace {

// A component reference is stored as the component's name; reading looks
// the name up among the components of the reader's owner.
template <typename C, typename Target>
TPropInfo ConnectionProp() {
  return TPropInfo{"Connection",
                   [](const TPersistent& o) {
                     const auto* c = static_cast<const C&>(o).TCustomKdSQL::Connection();
                     return Variant(c ? c->Name : String());
                   },
                   [](TPersistent& o, const Variant& v) {
                     auto& self = static_cast<C&>(o);
                     String name = v.AsString();
                     TComponent* found =
                         name.empty() || !self.Owner() ? nullptr : self.Owner()->FindComponent(name);
                     self.SetConnection(dynamic_cast<Target*>(found));
                   },
                   Variant(String()),
                   {},
                   {}};
}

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
  static const TPublishedInfo info{
      "TPgSQL",
      nullptr,
      {ConnectionProp<C, TPgConnection>(),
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
        {}}},
      [](TComponent* owner) -> TComponent* { return new TPgSQL(owner); }};
  return info;
}

const TPublishedInfo* TPgSQL::PublishedInfo() const { return &StaticPublishedInfo(); }

}  // namespace zel
