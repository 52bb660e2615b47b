// The PostgreSQL script component.
#include "Zelbatch/Zelbatch.h"

#include "Zelbatchrunner/Zelbatchrunner.h"
#include "Zelportal/PgSQL.h"

namespace zel {

TZelbatch::TZelbatch(TComponent* owner) : TKdScript(owner) { CheckProcessor(); }

TKdScriptProcessorClass TZelbatch::GetProcessorClass() const {
  return [](TKdScript* owner) -> std::unique_ptr<TKdScriptProcessor> {
    return std::make_unique<TZelbatchrunner>(owner);
  };
}

// Each statement of a script runs once: it goes as a simple query, as the
// terminal sends it, with no statement prepared for it (parameter values,
// with ScanParams, become literals of the text).
std::unique_ptr<TCustomKdSQL> TZelbatch::CreateCommand() {
  auto command = std::make_unique<TPgSQL>(nullptr);
  command->SetUnpreparedExecute(true);
  return command;
}

namespace {
// A referenced component of the class a property takes; another one is
// refused by name.
template <typename T>
T* As(TComponent* c, const char* className) {
  if (c == nullptr) return nullptr;
  auto* typed = dynamic_cast<T*>(c);
  if (typed == nullptr)
    throw EReadError("Component " + c->Name + " is a " + c->ClassName() + ", not a " + className);
  return typed;
}
}  // namespace

const TPublishedInfo& TZelbatch::StaticPublishedInfo() {
  using C = TZelbatch;
  static const TPublishedInfo info{
      "TZelbatch",
      nullptr,
      {{"SQL",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).SQL.GetText()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SQL.SetText(v.AsString()); },
        Variant(String()),
        {},
        {}},
       {"Delimiter",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Delimiter()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SetDelimiter(v.AsString()); },
        Variant(String(";")),
        {},
        {}},
       {"ScanParams",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).ScanParams); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).ScanParams = v.AsBoolean(); },
        Variant(false),
        {},
        {}},
       ComponentRefProp(
           "Connection", "TPgConnection",
           [](const TPersistent& o) -> TComponent* { return static_cast<const C&>(o).GetConnection(); },
           [](TPersistent& o, TComponent* c) {
             static_cast<C&>(o).SetConnection(As<TPgConnection>(c, "TPgConnection"));
           }),
       ComponentRefProp(
           "DataSet", "TCustomPgDataSet",
           [](const TPersistent& o) -> TComponent* { return static_cast<const C&>(o).GetDataSet(); },
           [](TPersistent& o, TComponent* c) {
             static_cast<C&>(o).SetDataSet(As<TCustomPgDataSet>(c, "TCustomPgDataSet"));
           }),
       EventProp("BeforeExecute", &TKdScript::BeforeExecute),
       EventProp("AfterExecute", &TKdScript::AfterExecute),
       EventProp("OnError", &TKdScript::OnError)},
      [](TComponent* owner) -> TComponent* { return new TZelbatch(owner); }};
  return info;
}

const TPublishedInfo* TZelbatch::PublishedInfo() const { return &StaticPublishedInfo(); }

namespace {
// The form stream makes script components by class name.
const bool Registered = [] {
  RegisterPublishedClass(&TZelbatch::StaticPublishedInfo());
  return true;
}();
}  // namespace

}  // namespace zel
