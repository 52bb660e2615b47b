// The PostgreSQL dump processor: reads the server catalog through data sets
// of the dump's connection and writes the script that recreates a database,
// chosen schemas, tables and objects, or the rows of one query.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Zelkernel/Zelkernel.h"
#include "components/KdDump.h"
#include "rtl/StringList.h"

namespace zel {

enum class _TPgDumpMode : uint8_t { _dmAll = 0, _dmData = 1, _dmSchema = 2 };

class TCustomPgDumpProcessor : public TKdDumpProcessor {
public:
  // The dump's connection must be connected.
  explicit TCustomPgDumpProcessor(TKdDump* owner);
  ~TCustomPgDumpProcessor() override;

  using TKdDumpProcessor::BackupData;

  void Add(const String& line) override;
  void Backup(const String& query) override;
  void CheckTables(const String& query) override;
  std::unique_ptr<TCustomKdDataSet> CreateQuery() override;
  void AddSettings() override;
  void BackupObjects(const String& query) override;
  const TSQLInfo& SQLInfo() const override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;

  TPgSQLConnection* GetIConnection() const;
  // The names as an SQL list of string literals ("'a', 'b'").
  String GetListForSQL(const TStrings& list) const;
  // The type-modifier suffix of a column or domain type ("(10,2)").
  static String TypeModToStr(uint32_t typeOid, int32_t typeMod);
  // Catalog type names as DDL writes them.
  static String ConvertType(const String& typeName);
  // A column's, attribute's or domain's type for DDL: the catalog's name
  // with its modifier where that form is exact, else the server's
  // format_type text (qualified outside pg_catalog). baseName and elemOid
  // are the element's for an array.
  static String TypeText(uint32_t typeOid, int32_t typeMod, const String& baseName, uint32_t elemOid,
                         bool inPgCatalog, const String& formatted);

  // The sections, in the order BackupObjects runs them.
  virtual void BackupDatabase();
  virtual void BackupSchemas();
  virtual void BackupLanguages();
  virtual void BackupDomains();
  virtual void BackupTypes();
  virtual void BackupTables(const String& query);
  virtual void BackupData(const String& schema, const String& table, const String& query, int64_t tableNo,
                          int64_t tableCount);
  virtual void BackupViews();
  virtual void BackupSequences();
  virtual void BackupProcedures();
  virtual void BackupDefaults();
  virtual void BackupConstraints();
  virtual void BackupTriggers();
  virtual void BackupIndexes();

  const TStringList& Schemas() const { return FSchemas; }
  const TStringList& Objects() const { return FObjects; }
  const String& SchemaList() const { return FSchemaList; }
  const String& TableList() const { return FTableList; }
  const String& ObjectList() const { return FObjectList; }

protected:
  // The extensions (CREATE EXTENSION IF NOT EXISTS); their members are left
  // to them in every section.
  void BackupExtensions();
  // An empty line and the search_path line when the object's schema (quoted)
  // is not the current one.
  void SwitchSchema(const String& quotedSchema);
  // Sets the session's search_path (catalog queries run with pg_catalog).
  void SetSearchPath(const String& value);
  // Catalog text for a statement sent to the server.
  String ServerText(const String& text) const;
  // Runs a statement that returns no rows.
  void RunCommand(const String& sql);
  // Rows of a table read per open of the data query.
  static constexpr int DataChunkRows = 2000;
  // Runs a query for its effect on the session.
  void RunSelect(const String& sql);
  // Gives the session back the settings the backup changed.
  void RestoreSession();
  // Runs the internal query on sql and writes the separator line.
  void OpenQuery(const String& sql);
  bool Has10() const;
  // The sequences section's work; BackupViews runs it first when views are
  // dumped, since a view may call nextval.
  void WriteSequences();

  String FCurSchema;
  String FSchemaList;
  String FTableList;
  String FObjectList;
  bool FCreateConstraints = false;
  bool FUseIdentity = false;
  bool FAddDelete = false;
  _TPgDumpMode FMode = _TPgDumpMode::_dmAll;
  bool FDumpDatabase = false;
  bool FDumpSchemas = false;
  bool FDumpLanguages = false;
  bool FDumpDomains = false;
  bool FDumpTypes = false;
  bool FDumpTables = false;
  bool FDumpViews = false;
  bool FDumpSequences = false;
  bool FDumpProcs = false;
  bool FDumpTriggers = false;
  bool FDumpIndexes = false;
  bool FIsRedshiftServer = false;
  TStringList FSchemas;
  TStringList FObjects;

private:
  // SELECT set_config(...) of the settings (name, value).
  static String SetConfigSelect(const std::vector<std::pair<String, String>>& settings);
  // The session's settings before the backup changed them.
  std::vector<std::pair<String, String>> FSavedSettings;
  String FSavedSearchPath;
  bool FSessionChanged = false;
};

}  // namespace zel
