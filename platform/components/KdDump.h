// The dump component: writes a database (or chosen schemas, tables and
// objects, or the rows of one query) as an SQL script. The component holds
// the connection, the options and the output (its SQL list, a stream or a
// file); the processor, which the connection's driver supplies, reads the
// catalog and writes the script's lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "components/KdAccess.h"
#include "components/KdScript.h"
#include "rtl/Streams.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

inline constexpr ResString SWrongTblCount{"SWrongTblCount", "Only one table may be given for a query backup"};
inline constexpr ResString SBackupQueryWrongTableCount{"SBackupQueryWrongTableCount",
                                                       "The backup query must read exactly one table"};
inline constexpr ResString SNoDumpProcessor{"SNoDumpProcessor",
                                            "The connection's driver has no dump processor"};
inline constexpr ResString SDumpFileOpen{"SDumpFileOpen", "Cannot open the dump file \"%s\": %s"};

// Dump property ids the component pushes into its processor.
inline constexpr int prUseIdentity = 1037;
inline constexpr int prAddDelete = 1039;
inline constexpr int prDumpMode = 1044;
inline constexpr int prCreateConstraints = 1045;
inline constexpr int prDumpDatabase = 1046;
inline constexpr int prDumpSchemas = 1047;
inline constexpr int prDumpLanguages = 1048;
inline constexpr int prDumpDomains = 1049;
inline constexpr int prDumpTypes = 1050;
inline constexpr int prDumpTables = 1051;
inline constexpr int prDumpViews = 1052;
inline constexpr int prDumpSequences = 1053;
inline constexpr int prDumpProcs = 1054;
inline constexpr int prDumpTriggers = 1055;
inline constexpr int prDumpIndexes = 1056;
inline constexpr int prDumpSchemaNames = 1057;
inline constexpr int prDumpObjectNames = 1058;

// What a backup writes: everything, the rows only, or the definitions only.
enum class TDumpMode : uint8_t { dmAll = 0, dmData = 1, dmSchema = 2 };

// The kinds of objects a backup writes (each one a switch).
enum TDumpObject : uint16_t {
  doDatabase = 1 << 0,
  doSchemas = 1 << 1,
  doLanguages = 1 << 2,
  doDomains = 1 << 3,
  doTypes = 1 << 4,
  doTables = 1 << 5,
  doViews = 1 << 6,
  doSequences = 1 << 7,
  doProcs = 1 << 8,
  doTriggers = 1 << 9,
  doIndexes = 1 << 10,
};
using TDumpObjects = uint16_t;
inline constexpr TDumpObjects AllDumpObjectsButDatabase = 0x7FE;

class TKdDump;

// The driver's half of a backup. The component makes it (through its
// connection's GetDumpProcessorClass), pushes its options with SetProp and
// runs Backup; a driver overrides the steps.
class TKdDumpProcessor {
public:
  explicit TKdDumpProcessor(TKdDump* owner);
  virtual ~TKdDumpProcessor();
  TKdDumpProcessor(const TKdDumpProcessor&) = delete;
  TKdDumpProcessor& operator=(const TKdDumpProcessor&) = delete;

  TKdDump* Owner() const { return FOwner; }

  // Writes one line of the script.
  virtual void Add(const String& line);
  // The whole backup: CheckQuery, CheckTables, AddSettings, BackupObjects,
  // RestoreSettings. query is the text of a query backup, or empty.
  virtual void Backup(const String& query);
  // Builds the processor's filters.
  virtual void CheckTables(const String& /*query*/) {}
  // A new catalog data set on the dump's connection (owned by the caller).
  virtual std::unique_ptr<TCustomKdDataSet> CreateQuery();
  // A new data set for a table's rows.
  virtual std::unique_ptr<TCustomKdDataSet> CreateDataQuery() { return CreateQuery(); }
  // The script's header and trailer.
  virtual void AddSettings() {}
  virtual void RestoreSettings() {}
  virtual void BackupObjects(const String& /*query*/) {}
  // The rows of one table as INSERT statements (the common form).
  virtual void BackupData(const String& tableName, const String& query, int64_t tableNum, int64_t tableCount);
  // A value of the rows as an SQL literal.
  virtual String GetFieldValueForDump(const TField& field);
  // The SQL helper of the connection's dialect.
  virtual const TSQLInfo& SQLInfo() const;
  // A catalog name as the script writes it: quoted where needed, always
  // quoted with the component's QuoteNames.
  virtual String QuoteName(const String& name) const;
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value) const;

  // Writes a text of several lines (CRLF inside) as one piece.
  void AddLineToSQL(const String& text);
  void DoBackupProgress(const String& objectName, int64_t objectNum, int64_t objectCount, int percent);
  // Raises when the component has no connection, or it is not connected.
  void CheckQuery();
  // The output stream; nullptr when the script goes to the SQL list.
  TStream* GetStream() const;
  TCustomKdConnection* GetConnection() const;

protected:
  TKdDump* FOwner;
  // The internal catalog query of the sections.
  std::unique_ptr<TCustomKdDataSet> FQuery;
};

using TKdDumpProcessorClass = std::function<std::unique_ptr<TKdDumpProcessor>(TKdDump* owner)>;

// (object name, object number, object count, percentage)
using TDumpProgressEvent = std::function<void(TKdDump& sender, const String& objectName, int64_t objectNum,
                                              int64_t objectCount, int percent)>;

class TKdDump : public TComponent {
public:
  explicit TKdDump(TComponent* owner);
  ~TKdDump() override;
  String ClassName() const override { return "TKdDump"; }

  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);

  // The script of the last backup to the list (Backup, BackupQuery).
  TStringList SQL;
  // The tables to write, separated by commas or semicolons; empty: all.
  String TableNames;
  // The table names as a list, each as written.
  void GetTables(TStrings& list) const;

  // Options.
  TDumpMode Mode = TDumpMode::dmAll;
  TDumpObjects ObjectTypes = AllDumpObjectsButDatabase;
  // Schema and object names to keep to (commas or semicolons); empty: all.
  String Schemas;
  String Objects;
  // DROP statements before each CREATE.
  bool AddDrop = false;
  // Names always quoted.
  bool QuoteNames = false;
  // INSERT statements name their columns.
  bool CompleteInsert = false;
  // The record count of each table's rows is queried first.
  bool QueryRecCount = false;
  // Filter names as written (unquoted), not normalised.
  bool ExactNames = false;
  bool UseIdentity = false;
  bool AddDelete = false;
  bool CreateConstraints = true;

  TDumpProgressEvent OnBackupProgress;

  // The script into SQL.
  void Backup();
  void BackupQuery(const String& query);
  // The script into a stream or a file; SQL is left as it was.
  void BackupToStream(TStream& stream, const String& query = String());
  void BackupToFile(const String& fileName, const String& query = String());

  // Runs a script (SQL, a stream or a file, as a backup wrote it) on the
  // connection, statement by statement, split as the connection's driver
  // splits scripts; the first failing statement stops it and raises.
  void Restore();
  void RestoreFromStream(TStream& stream);
  void RestoreFromFile(const String& fileName);

  TKdDumpProcessor& Processor();
  TStream* Stream() const { return FStream; }

  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The script component a restore runs, on the connection.
  virtual std::unique_ptr<TKdScript> CreateScript();
  // The processor class: the connection's driver's.
  virtual TKdDumpProcessorClass GetProcessorClass() const;
  // Pushes the options into the processor.
  virtual void SetProcessorProps(TKdDumpProcessor& processor);

private:
  void InternalBackup(const String& query);

  TCustomKdConnection* FConnection = nullptr;
  std::unique_ptr<TKdDumpProcessor> FProcessor;
  TCustomKdConnection* FProcessorConnection = nullptr;
  TStream* FStream = nullptr;
};

}  // namespace zel
