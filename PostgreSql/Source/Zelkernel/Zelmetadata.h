// Catalog metadata of a PostgreSQL connection: a kind (Tables, Columns,
// Procedures, ...) and restrictions in name=value form go in, the catalog's
// rows come out as an open record set (or, for procedure parameters, as an
// in-memory data built from the routine's description).
//
// Restriction values are exact catalog names (no folding, no unquoting),
// except PROCEDURE_SCHEMA and PROCEDURE_NAME of ProcedureParameters, which
// are SQL identifiers. Every value reaches the SQL text only as a string
// literal, so no value can change what the query does.
#pragma once

#include <memory>
#include <vector>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "access/VqAccess.h"
#include "access/VqMemData.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"

namespace zel {

class TPgSQLMetaData : public TVqMetaData {
public:
  // Databases, DataTypes, Users, Sequences, Schemas beside the layer's
  // kinds, sorted.
  std::vector<String> GetMetaDataKinds() const override;
  std::vector<String> GetRestrictions(const String& kind) const override;

  // The connection the queries run on.
  TPgSQLConnection* GetConnection() const;

  std::unique_ptr<TMemData> GetTables(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetColumns(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetProcedures(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetProcedureParameters(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetIndexes(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetIndexColumns(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetConstraints(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetConstraintColumns(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetDatabases(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetDataTypes(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetUsers(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetSequences(const TStringList& restrictions);
  std::unique_ptr<TMemData> GetSchemas(const TStringList& restrictions);

  // The record set of the catalog queries: OIDs as integers, no extended
  // field information, the simple protocol.
  std::unique_ptr<TPgSQLRecordSet> CreateRecordSet() const;

protected:
  std::unique_ptr<TMemData> InternalGetMetaData(const String& kind, const TStringList& restrictions) override;
  const TSQLInfo& SQLInfo() const override { return PgSQLInfo(); }

private:
  TPgSQLConnection& Connection() const;
  std::unique_ptr<TMemData> RunQuery(const String& sql) const;
  // The schema condition of the kinds that know SCOPE: the given schema, or
  // with SCOPE LOCAL the connection's search path.
  void AddSchemaFilter(String& where, const TStringList& restrictions, const String& schemaName);
  static void CreateProcedureParametersFields(TDataHelper& helper);
};

// The metadata kinds' answers for the value types' catalog requests
// (installed by every engine connection).
void InstallPgMetaDataServices();

}  // namespace zel
