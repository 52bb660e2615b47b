// The PostgreSQL SQL component (statements that return no rows, and the
// command of the PostgreSQL data sets), the update-SQL holder, the data
// source, and the component halves of the data-set services.
#pragma once

#include <memory>

#include "Zelkernel/Zelcommand.h"
#include "Zelportal/PgFields.h"
#include "Zelportal/PgParams.h"
#include "Zelportal/Zelportal.h"
#include "components/KdAccess.h"
#include "components/KdComponents.h"

namespace zel {

// Runs SQL through an engine TPgSQLCommand. The settings are kept until the
// command exists, handed to it when it is made, and pushed at once after.
class TPgSQL : public TCustomKdSQL {
public:
  explicit TPgSQL(TComponent* owner);
  String ClassName() const override { return "TPgSQL"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

  // The component's own connection; when it has none and it serves a data
  // set as its command, that data set's connection.
  TPgConnection* Connection() const { return static_cast<TPgConnection*>(UsedConnection()); }
  void SetConnection(TPgConnection* value) { TCustomKdSQL::SetConnection(value); }
  TCustomKdConnection* UsedConnection() const override { return TCustomKdSQL::UsedConnection(); }

  int32_t CommandTimeout() const { return FCommandTimeout; }
  void SetCommandTimeout(int32_t value);
  bool UnpreparedExecute() const { return FUnpreparedExecute; }
  void SetUnpreparedExecute(bool value);
  bool UseParamTypes() const { return FUseParamTypes; }
  void SetUseParamTypes(bool value);
  bool DistinctParams() const { return FDistinctParams; }
  void SetDistinctParams(bool value);

  TPgParams& Params() { return static_cast<TPgParams&>(TCustomKdSQL::Params()); }
  TPgParam* FindParam(const String& name) { return Params().FindParam(name); }
  TPgParam* ParamByName(const String& name) { return Params().ParamByName(name); }
  // The OID of the row the last INSERT made (0 when none).
  int64_t LastInsertOID() const;

protected:
  void CreateICommand() override;
  void SetICommand(std::unique_ptr<TVqCommand> command) override;
  std::unique_ptr<TKdParams> CreateParamsObject() override { return std::make_unique<TPgParams>(this); }
  const TKdFieldTypeMap& GetFieldTypeMapClass() const override;
  // An explicit Prepare prepares the statement on the server, whatever its
  // parameters (as a data set's explicit Prepare does).
  void PrepareICommand() override;
  // PostgreSQL's lexer finds the macros (dollar quotes, E'' strings).
  std::unique_ptr<TSQLParser> CreateParser(const String& sql) const override;

private:
  void Push(int id, const Variant& value);

  int32_t FCommandTimeout = 0;
  bool FUnpreparedExecute = false;
  bool FUseParamTypes = false;
  bool FDistinctParams;
};

// The statements an application writes for a PostgreSQL data set's
// updates; ":name" is the field's new value, ":OLD_name" its old one.
class TPgUpdateSQL : public TCustomKdUpdateSQL {
public:
  explicit TPgUpdateSQL(TComponent* owner) : TCustomKdUpdateSQL(owner) {}
  String ClassName() const override { return "TPgUpdateSQL"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  // TCustomPgDataSet (PgServices.cpp).
  TComponentClass DataSetClass() const override;
  TComponentClass SQLClass() const override;
};

// The data source of the PostgreSQL data sets.
class TPgDataSource : public TVqDataSource {
public:
  explicit TPgDataSource(TComponent* owner) : TVqDataSource(owner) {}
  String ClassName() const override { return "TPgDataSource"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
};

// A published reference to another component, stored as its name; reading
// finds the name in the reader's owner (or the owner itself) once the whole
// form is read, so it may name a component written after it, and raises
// for a name it does not hold; a component read alone keeps its reference.
TPropInfo PgComponentRefProp(const String& name, std::function<TComponent*(const TPersistent&)> get,
                             std::function<void(TPersistent&, TComponent*)> set);

}  // namespace zel
