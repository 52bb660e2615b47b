// The PostgreSQL script component: runs a script of several statements on a
// PostgreSQL connection, statement by statement.
#pragma once

#include <memory>

#include "Zelportal/PgDataSet.h"
#include "Zelportal/Zelportal.h"
#include "components/KdScript.h"

namespace zel {

class TZelbatch : public TKdScript {
public:
  // The processor (a TZelbatchrunner) is there from the start.
  explicit TZelbatch(TComponent* owner);
  String ClassName() const override { return "TZelbatch"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

  using TKdScript::SetConnection;
  TPgConnection* GetConnection() const override {
    return static_cast<TPgConnection*>(TKdScript::GetConnection());
  }
  void SetConnection(TPgConnection* value) { TKdScript::SetConnection(value); }
  TCustomPgDataSet* GetDataSet() const { return static_cast<TCustomPgDataSet*>(TKdScript::GetDataSet()); }
  void SetDataSet(TCustomPgDataSet* value) { TKdScript::SetDataSet(value); }

protected:
  TKdScriptProcessorClass GetProcessorClass() const override;
  // The command component of each statement: a TPgSQL.
  std::unique_ptr<TCustomKdSQL> CreateCommand() override;
};

}  // namespace zel
