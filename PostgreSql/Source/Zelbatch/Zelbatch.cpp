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
        {}}},
      [](TComponent* owner) -> TComponent* { return new TZelbatch(owner); }};
  return info;
}

const TPublishedInfo* TZelbatch::PublishedInfo() const { return &StaticPublishedInfo(); }

}  // namespace zel
