/*
 * Writes a PostgreSQL or Redshift database as an SQL script by reading the system catalogs and the
 * table rows. Backup puts the whole run into one transaction, AddSettings switches the session to
 * fixed output formats and saves the old ones, and BackupObjects then calls the sections in an
 * order that suits a restore. The sections share FQuery for their outer loop and open separate
 * data sets for details, because reopening FQuery would lose the loop's place. They also share
 * FCurSchema, which lets SwitchSchema write a search_path line just when the schema changes, so
 * object names can mostly stay unqualified. Names read from the catalogs go into the script as
 * received, but pass through ServerText before they are used in a further query.
 */
#include "Zelassist/Zeldump.h"

#include <charconv>
#include <map>
#include <string_view>

#include "Zeldumprows.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelwire/Zelwire.h"
#include "access/KdConsts.h"
#include "access/VqSQLInfo.h"
#include "components/KdComponents.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"

namespace zel {

namespace {

constexpr const char* SchemaExclusion =
    "  AND NOT (n.nspname IN ('information_schema') OR n.nspname LIKE 'pg\\_%') ";

using dumprows::Bool;
using dumprows::Int;
using dumprows::NotExtensionMember;
using dumprows::Num;
using dumprows::Str;

// One identity column of a table, from information_schema.columns.
struct TIdentityInfo {
  // The numbers stay text as the catalog gives them and are copied into the identity clause
  // without conversion.
  String Generation;  // "ALWAYS" or "BY DEFAULT"
  String Increment, Start, Minimum, Maximum;
  bool Cycle = false;
};

// A text value as a literal that a restore reads as the same text whatever
// its database's encoding: bytes from 128 up stay as they are (the header's
// client_encoding names their encoding, and the restoring server converts
// them), where an escape would stand for a byte of the restoring server's
// own encoding. Quotes are doubled; backslashes and control characters are
// escaped in ASCII, which makes it an E'' literal when escapeSign is set.
void AppendTextLiteral(String& out, const char* data, size_t count, bool escapeSign) {
  // The literal's start is remembered because the need for an E prefix is known only after the
  // last byte; the prefix is then inserted in front of the opening quote.
  const size_t head = out.size();
  out += '\'';
  bool escaped = false;
  // Start of the bytes not yet copied. Ordinary bytes just extend the run, which is appended in
  // one piece when a special byte or the end is reached.
  size_t run = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    if (b >= 32 && b != '\\' && b != '\'' && b != 127) continue;
    out.append(data + run, i - run);
    run = i + 1;
    // A doubled quote is valid in plain and E'' literals alike, so it does not set the escaped
    // flag: it's becomes 'it''s' with no prefix.
    if (b == '\'') {
      out += "''";
      continue;
    }
    escaped = true;
    if (b == '\\') {
      out += "\\\\";
    } else {
      // Three octal digits, always all written so that a digit following in the text is not taken
      // as part of the escape. A line feed (10) gives 0, 1, 2 and is written as \012; byte 127 is
      // written as \177.
      const char octal[4] = {'\\', char('0' + (b >> 6)), char('0' + ((b >> 3) & 7)), char('0' + (b & 7))};
      out.append(octal, 4);
    }
  }
  out.append(data + run, count - run);
  out += '\'';
  if (escaped && escapeSign) out.insert(out.begin() + static_cast<ptrdiff_t>(head), 'E');
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

TCustomPgDumpProcessor::TCustomPgDumpProcessor(TKdDump* owner) : TKdDumpProcessor(owner) {
  TPgSQLConnection* connection = GetIConnection();
  if (!connection) DatabaseError(LoadResString(SConnectionNotConnected));
  if (TZelwire* protocol = connection->GetProtocol()) FIsRedshiftServer = protocol->FIsRedshiftServer;
}

TCustomPgDumpProcessor::~TCustomPgDumpProcessor() = default;

TPgSQLConnection* TCustomPgDumpProcessor::GetIConnection() const {
  TVqConnection* connection = TKdAccessUtils::GetIConnection(*GetConnection());
  return dynamic_cast<TPgSQLConnection*>(connection);
}

const TSQLInfo& TCustomPgDumpProcessor::SQLInfo() const { return PgSQLInfo(); }

bool TCustomPgDumpProcessor::Has10() const { return GetIConnection()->VersionIsEqualOrHigher(10, 0); }

// Returns true for a property handled here and otherwise leaves the answer to the base class. A
// property added here needs its counterpart in GetProp.
bool TCustomPgDumpProcessor::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prUseIdentity: FUseIdentity = value.AsBoolean(); return true;
    case prAddDelete: FAddDelete = value.AsBoolean(); return true;
    case prDumpMode: FMode = static_cast<_TPgDumpMode>(value.AsInteger()); return true;
    case prCreateConstraints: FCreateConstraints = value.AsBoolean(); return true;
    case prDumpDatabase: FDumpDatabase = value.AsBoolean(); return true;
    case prDumpSchemas: FDumpSchemas = value.AsBoolean(); return true;
    case prDumpLanguages: FDumpLanguages = value.AsBoolean(); return true;
    case prDumpDomains: FDumpDomains = value.AsBoolean(); return true;
    case prDumpTypes: FDumpTypes = value.AsBoolean(); return true;
    case prDumpTables: FDumpTables = value.AsBoolean(); return true;
    case prDumpViews: FDumpViews = value.AsBoolean(); return true;
    case prDumpSequences: FDumpSequences = value.AsBoolean(); return true;
    case prDumpProcs: FDumpProcs = value.AsBoolean(); return true;
    case prDumpTriggers: FDumpTriggers = value.AsBoolean(); return true;
    case prDumpIndexes: FDumpIndexes = value.AsBoolean(); return true;
    case prDumpSchemaNames:
    case prDumpObjectNames: {
      TStringList& list = prop == prDumpSchemaNames ? FSchemas : FObjects;
      // A new value replaces the former list. The names are kept as written, and GetListForSQL
      // normalises them when the filters are built.
      list.Clear();
      for (const String& name : PgSQLInfo().NamesFromList(value.AsString())) list.Add(name);
      return true;
    }
    default: return TKdDumpProcessor::SetProp(prop, value);
  }
}

bool TCustomPgDumpProcessor::GetProp(int prop, Variant& value) const {
  switch (prop) {
    case prUseIdentity: value = Variant(FUseIdentity); return true;
    case prAddDelete: value = Variant(FAddDelete); return true;
    case prDumpMode: value = Variant(int32_t(FMode)); return true;
    case prCreateConstraints: value = Variant(FCreateConstraints); return true;
    case prDumpDatabase: value = Variant(FDumpDatabase); return true;
    case prDumpSchemas: value = Variant(FDumpSchemas); return true;
    case prDumpLanguages: value = Variant(FDumpLanguages); return true;
    case prDumpDomains: value = Variant(FDumpDomains); return true;
    case prDumpTypes: value = Variant(FDumpTypes); return true;
    case prDumpTables: value = Variant(FDumpTables); return true;
    case prDumpViews: value = Variant(FDumpViews); return true;
    case prDumpSequences: value = Variant(FDumpSequences); return true;
    case prDumpProcs: value = Variant(FDumpProcs); return true;
    case prDumpTriggers: value = Variant(FDumpTriggers); return true;
    case prDumpIndexes: value = Variant(FDumpIndexes); return true;
    case prDumpSchemaNames:
    case prDumpObjectNames: {
      const TStringList& list = prop == prDumpSchemaNames ? FSchemas : FObjects;
      // The names as written: reading them again gives the same names (a
      // name quoted here would no longer be folded to lower case).
      String text;
      for (int i = 0; i < list.Count(); ++i) text += (i > 0 ? "," : "") + list[i];
      value = Variant(text);
      return true;
    }
    default: return TKdDumpProcessor::GetProp(prop, value);
  }
}

void TCustomPgDumpProcessor::Add(const String& line) {
  // Text reaches the script in the bytes the session gave it; the header's
  // client_encoding line names their encoding.
  TKdDumpProcessor::Add(line);
}

// Runs the dump inside one transaction and gives the session back its settings on success and on
// failure. A transaction the caller already opened is used as it is and is neither committed nor
// rolled back here.
void TCustomPgDumpProcessor::Backup(const String& query) {
  if (TStream* stream = GetStream()) {
    Variant unicode;
    GetIConnection()->GetProp(prUseUnicode, unicode);
    // The byte order mark has to be the first thing in the stream, so it is written before the
    // base class produces a line. Output that does not go to a stream gets none.
    if (unicode.AsBoolean()) {
      static const uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
      stream->WriteBuffer(bom, 3);
    }
  }
  // One snapshot for the whole script, and every query on this session:
  // statements outside a transaction may run on another connection, which
  // has none of the settings the dump makes.
  TCustomKdConnection* connection = GetConnection();
  const bool ownTransaction = !connection->InTransaction();
  if (ownTransaction)
    connection->StartTransaction(TPgTransaction::EngineIsolationLevel(TPgIsolationLevel::pilRepeatableRead),
                                 true);
  try {
    TKdDumpProcessor::Backup(query);
  } catch (...) {
    // Clean-up errors are swallowed here so that the rethrow below still reports the original one.
    // In the caller's transaction there is no rollback to undo the settings, so they are set back
    // by a query, which can itself fail if the transaction is already aborted.
    try {
      if (ownTransaction) {
        // The rollback gives the session back its settings.
        FSessionChanged = false;
        connection->Rollback();
      } else {
        RestoreSession();
      }
    } catch (const Exception&) {
      // The first error is the one to report.
    }
    throw;
  }
  // The settings were made for the session and not just for the transaction, so a commit alone
  // would leave them in force. They are put back while the transaction still holds the session.
  RestoreSession();
  if (ownTransaction) connection->Commit();
}

void TCustomPgDumpProcessor::RestoreSession() {
  if (!FSessionChanged) return;
  // Cleared before the query runs, so a failing restore is not tried a second time from the error
  // path in Backup.
  FSessionChanged = false;
  RunSelect(SetConfigSelect(FSavedSettings));
}

// Builds one SELECT that applies all the settings in a single round trip. The false argument makes
// each value last beyond the transaction. The list must not be empty, or the statement has no
// columns; AddSettings passes three or four entries.
String TCustomPgDumpProcessor::SetConfigSelect(const std::vector<std::pair<String, String>>& settings) {
  String sql = "SELECT ";
  for (size_t i = 0; i < settings.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "pg_catalog.set_config(" + PgSQLInfo().ToStringConst(settings[i].first) + ", " +
           PgSQLInfo().ToStringConst(settings[i].second) + ", false) AS s" + Num(int64_t(i));
  }
  return sql;
}

// Gives the names as a comma-separated list of string literals for an IN condition. With
// ExactNames a name only loses its quotes; otherwise it is normalised as the server would read it.
// An empty list gives an empty string, which the sections take as no filter.
String TCustomPgDumpProcessor::GetListForSQL(const TStrings& list) const {
  String result;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) result += ", ";
    String name =
        Owner()->ExactNames ? PgSQLInfo().UnQuote(list[i]) : PgSQLInfo().NormalizeName(list[i], false, true);
    result += PgSQLInfo().ToStringConst(name);
  }
  return result;
}

// Turns the requested names into the filter lists used by the sections. With a query the lists are
// narrowed to the one table it reads, because its rows are written as INSERTs into that table.
void TCustomPgDumpProcessor::CheckTables(const String& query) {
  CheckQuery();
  TStringList tables;
  Owner()->GetTables(tables);
  if (!query.empty()) {
    if (tables.Count() >= 2) DatabaseError(LoadResString(SWrongTblCount));
    TVqTablesInfo info;
    PgSQLInfo().ParseTablesInfo(query, info);
    // A join or a query without a table names no single target for the INSERT statements, so it is
    // refused.
    if (info.Count() != 1) DatabaseError(LoadResString(SBackupQueryWrongTableCount));
    String schema, table;
    PgSQLInfo().SplitObjectName(info[0]->TableName, schema, table);
    FTableList = PgSQLInfo().ToStringConst(PgSQLInfo().NormalizeName(table, false, true));
    // A table without a schema is looked for in the session's current schema. Without this filter,
    // tables of the same name in other schemas would be dumped with the query's rows too.
    if (!schema.empty())
      FSchemaList = PgSQLInfo().ToStringConst(PgSQLInfo().NormalizeName(schema, false, true));
    else
      FSchemaList = PgSQLInfo().ToStringConst(GetIConnection()->GetCachedSchema());
  } else {
    FSchemaList = GetListForSQL(FSchemas);
    FTableList = GetListForSQL(tables);
    FObjectList = GetListForSQL(FObjects);
  }
}

// Gives a read-only data set for catalog queries, owned by the caller. Each nested loop needs its
// own, since opening another statement on a data set ends the loop running over it.
std::unique_ptr<TCustomKdDataSet> TCustomPgDumpProcessor::CreateQuery() {
  std::unique_ptr<TCustomKdDataSet> query(GetConnection()->CreateDataSet(nullptr));
  if (!query) DatabaseError(LoadResString(SNoDumpProcessor));
  query->ReadOnly = true;
  // Rows are passed once, forwards, except under protocol 2.0. The sections rely on nothing more:
  // they take every field they need before calling Next.
  if (GetIConnection()->GetProtocolVersion() != TProtocolVersion::pv20) query->SetUniDirectional(true);
  TKdAccessUtils::CheckConnection(*query);
  query->Options().ExtendedFieldsInfo = false;
  // Everything is fetched at once only when the record count was asked for, as the progress calls
  // then report it.
  query->FetchAll = Owner()->QueryRecCount;
  query->RecordSetProps.emplace_back(prOIDAsInt, Variant(true));
  if (!Owner()->QueryRecCount && !GetIConnection()->VersionIsEqualOrHigher(8, 3))
    query->RecordSetProps.emplace_back(prCursorWithHold, Variant(true));
  return query;
}

String TCustomPgDumpProcessor::ServerText(const String& text) const {
  // Without Unicode the session's text arrives in the client encoding's
  // bytes, while statements are sent from UTF-8.
  TPgSQLConnection* connection = GetIConnection();
  if (connection->FUseUnicode || connection->FEncoding == 0 || connection->FEncoding == CP_UTF8) return text;
  return CodePageToUtf8(connection->FEncoding, text);
}

void TCustomPgDumpProcessor::RunCommand(const String& sql) { GetIConnection()->ExecuteSQL(sql); }

// Runs a SELECT for its side effect, such as set_config, and drops the row it returns.
void TCustomPgDumpProcessor::RunSelect(const String& sql) {
  std::unique_ptr<TCustomKdDataSet> q = CreateQuery();
  q->SetSQL(sql);
  q->Open();
  q->Close();
}

// Changes the path for the whole session. The value found before the dump is kept in
// FSavedSettings, so the final RestoreSession also undoes this change.
void TCustomPgDumpProcessor::SetSearchPath(const String& value) {
  RunSelect("SELECT pg_catalog.set_config('search_path', " + PgSQLInfo().ToStringConst(value) +
            ", false) AS a");
}

void TCustomPgDumpProcessor::AddSettings() {
  // The session writes values in forms every restore reads the same way;
  // catalog text names everything outside pg_catalog with its schema.
  // IntervalStyle from server 8.4 on (Redshift has none).
  std::vector<std::pair<String, String>> settings = {
      {"DateStyle", "ISO"}, {"extra_float_digits", "3"}, {"search_path", "pg_catalog"}};
  // Inserted second, which makes four entries instead of three. The end of this method uses that
  // count to decide whether the script gets an intervalstyle line.
  if (!FIsRedshiftServer && GetIConnection()->VersionIsEqualOrHigher(8, 4))
    settings.insert(settings.begin() + 1, {"IntervalStyle", "postgres"});
  String sql = "SELECT ";
  for (size_t i = 0; i < settings.size(); ++i)
    sql += (i > 0 ? ", pg_catalog.current_setting(" : "pg_catalog.current_setting(") +
           PgSQLInfo().ToStringConst(settings[i].first) + ") AS s" + Num(int64_t(i));
  FQuery->Close();
  FQuery->SetSQL(sql);
  FQuery->Open();
  // The old values are read in the order of the settings list, so column i belongs to entry i.
  // This has to happen before the new values are applied, or the dump's own values would be
  // restored at the end.
  FSavedSettings.clear();
  for (size_t i = 0; i < settings.size(); ++i) {
    FSavedSettings.emplace_back(settings[i].first, Str(*FQuery, int(i)));
    // Kept separately because BackupData returns to this path while it opens a query written by
    // the user.
    if (settings[i].first == "search_path") FSavedSearchPath = FSavedSettings.back().second;
  }
  FQuery->Close();
  // Set before the settings are changed, so an error during the change still leads to their
  // restoration.
  FSessionChanged = true;
  RunSelect(SetConfigSelect(settings));
  if (FIsRedshiftServer) {
    FQuery->SetSQL("SELECT pg_catalog.current_setting('client_encoding') AS enc");
    FQuery->Open();
    String encoding = Str(*FQuery, 0);
    FQuery->Close();
    Add("SET client_encoding = " + PgSQLInfo().ToStringConst(encoding) + ";");
    return;
  }
  // Read after the change above, so DateStyle here is the combination the rows will be written in:
  // ISO output together with the day and month order the session already had.
  FQuery->SetSQL(
      "SELECT pg_catalog.current_setting('client_encoding') AS enc, "
      "pg_catalog.current_setting('standard_conforming_strings') AS scs, "
      "pg_catalog.current_setting('DateStyle') AS ds");
  FQuery->Open();
  String encoding = Str(*FQuery, 0), standard = Str(*FQuery, 1), dateStyle = Str(*FQuery, 2);
  FQuery->Close();

  Add("SET client_encoding = " + PgSQLInfo().ToStringConst(encoding) + ";");
  // Anything but "off" is written as on. The restoring session thus reads backslashes in plain
  // literals the way this session does.
  Add("SET standard_conforming_strings = " + String(standard == "off" ? "off" : "on") + ";");
  // Lets a function be created before the tables or functions its body mentions.
  Add("SET check_function_bodies = false;");
  Add("SET client_min_messages = warning;");
  Add("SET escape_string_warning = off;");
  Add("SET default_tablespace = '';");
  // Tables then get OIDs only where BackupTables writes WITH OIDS.
  Add("SET default_with_oids = false;");
  Add("SET datestyle = " + PgSQLInfo().ToStringConst(dateStyle) + ";");
  if (settings.size() == 4) Add("SET intervalstyle = 'postgres';");
}

// Calls the sections so that objects come after those they are built from: schemas, extensions and
// types before tables, sequences and functions before the column defaults that may call them.
// Constraints, triggers and indexes follow the rows, so triggers do not fire for the restored
// INSERTs. A data-only dump runs the table section alone.
void TCustomPgDumpProcessor::BackupObjects(const String& query) {
  CheckQuery();
  // Forgets the schema of an earlier run, so the first object writes its search_path line again.
  FCurSchema.clear();
  const bool dataOnly = FMode == _TPgDumpMode::_dmData;
  if (!dataOnly) {
    if (FDumpDatabase) BackupDatabase();
    if (FDumpSchemas) BackupSchemas();
    // Extensions are needed by more than one section, because a type from an extension can appear
    // in a domain, a composite type or a table column. Members of extensions are left out of those
    // sections and are created by this step.
    if (FDumpSchemas || FDumpLanguages || FDumpDomains || FDumpTypes || FDumpTables) BackupExtensions();
    if (FDumpLanguages) BackupLanguages();
    if (FDumpDomains) BackupDomains();
    if (FDumpTypes) BackupTypes();
  }
  if (FDumpTables) BackupTables(query);
  if (dataOnly) return;
  if (FDumpViews) BackupViews();
  if (FDumpSequences || FDumpTables) BackupSequences();
  if (FDumpProcs) BackupProcedures();
  // BackupTables writes a column without its default, so this step has to follow for the table to
  // be complete.
  if (FDumpTables) BackupDefaults();
  if (FDumpTables && FCreateConstraints) BackupConstraints();
  if (FDumpTriggers) BackupTriggers();
  if (FDumpIndexes) BackupIndexes();
}

// Directs the unqualified names that follow to the given schema. It expects the name already
// quoted, as the text is compared and written unchanged. Sections must call it before the first
// statement about an object; repeated calls for the same schema write nothing.
void TCustomPgDumpProcessor::SwitchSchema(const String& quotedSchema) {
  if (quotedSchema == FCurSchema) return;
  FCurSchema = quotedSchema;
  Add(String());
  Add("SET search_path = " + quotedSchema + ", pg_catalog;");
}

// Opens the outer query of a section on the shared FQuery, ending any loop still running on it,
// and separates the section from the one before by a blank line.
void TCustomPgDumpProcessor::OpenQuery(const String& sql) {
  FQuery->Close();
  FQuery->SetSQL(sql);
  FQuery->Open();
  Add(String());
}

// ---------------------------------------------------------------------------
// Types

String TCustomPgDumpProcessor::TypeModToStr(uint32_t typeOid, int32_t typeMod) {
  if (typeMod == -1) return String();
  int32_t length = 0, scale = 0;
  TPgSQLTypes::DecodeTypeLength(typeOid, typeMod, length, scale);
  switch (typeOid) {
    // Taking the low 11 bits, flipping the top one and subtracting 400h extends the sign: 2046
    // becomes 1022 and then -2, while 2 becomes 1026 and then 2 again.
    case 1700:
      // The scale is a signed 11-bit number (negative from server 15 on).
      scale = ((scale & 0x7FF) ^ 0x400) - 0x400;
      return "(" + Num(length) + "," + Num(scale) + ")";
    case 1083:
    case 1114:
    case 1184:
    case 1266: return "(" + Num(scale + 6) + ")";
    default: return "(" + Num(length) + ")";
  }
}

// Catalog names that mean something else in SQL. The catalog's "char" is a one-byte type and needs
// its quotes, as plain char is the blank-padded type, which the catalog in turn calls bpchar.
String TCustomPgDumpProcessor::ConvertType(const String& typeName) {
  if (typeName == "char") return "\"char\"";
  if (typeName == "bpchar") return "char";
  return typeName;
}

// Chooses between a type name built here and the text of format_type. The own form is used for
// pg_catalog types that have no modifier or whose modifier TypeModToStr can write; the rest take
// the server's text, which names the schema because search_path holds pg_catalog alone. For an
// array, elemOid is not 0 and baseName is the element's name: element text without a modifier
// gives text[].
String TCustomPgDumpProcessor::TypeText(uint32_t typeOid, int32_t typeMod, const String& baseName,
                                        uint32_t elemOid, bool inPgCatalog, const String& formatted) {
  // An array column carries the modifier of its elements, so it has to be decoded by the element
  // type's rules.
  uint32_t modOid = elemOid != 0 ? elemOid : typeOid;
  bool exactMod = typeMod == -1;
  switch (modOid) {
    case 1042:
    case 1043:
    case 1560:
    case 1562:
    case 1700:
    case 1083:
    case 1114:
    case 1184:
    case 1266: exactMod = true; break;
    default: break;
  }
  if (!inPgCatalog || !exactMod) return formatted;
  // A bpchar without length is of any length; "char" would be char(1).
  String name = baseName == "bpchar" && typeMod == -1 ? String("bpchar") : ConvertType(baseName);
  return name + TypeModToStr(modOid, typeMod) + (elemOid != 0 ? "[]" : "");
}

// ---------------------------------------------------------------------------
// Sections

void TCustomPgDumpProcessor::BackupDatabase() {
  TPgSQLConnection* connection = GetIConnection();
  // Servers before 8.1 lack the column, so a constant takes its place and the result keeps four
  // columns. It reads as no limit, and the clause is then left out below.
  String limitExpr = connection->VersionIsEqualOrHigher(8, 1) ? "datconnlimit" : "-1";
  Variant dbValue;
  connection->GetProp(prDatabase, dbValue);
  String database = dbValue.AsString();
  FQuery->Close();
  OpenQuery(
      "SELECT pg_get_userbyid(d.datdba) AS owner, pg_encoding_to_char(encoding) AS encoding,   ts.spcname AS "
      "tablespace, " +
      limitExpr +
      " As datconnlimit FROM pg_database d   INNER JOIN pg_tablespace ts ON (ts.oid = d.dattablespace) WHERE "
      "d.datname = " +
      PgSQLInfo().ToStringConst(PgSQLInfo().NormalizeName(database, false, true)) + " ");
  if (!FQuery->Eof()) {
    String owner = QuoteName(Str(*FQuery, 0)), encoding = Str(*FQuery, 1),
           tablespace = QuoteName(Str(*FQuery, 2));
    int64_t limit = Int(*FQuery, 3);
    String name = PgSQLInfo().QuoteIfNeed(database);
    if (Owner()->AddDrop) {
      Add(String());
      Add((FIsRedshiftServer ? "DROP DATABASE " : "DROP DATABASE IF EXISTS ") + name + ";");
    }
    Add(String());
    // Template0 is named because the server accepts an encoding different from the template's only
    // when copying from it.
    String text = "CREATE DATABASE " + name +
                  " WITH TEMPLATE = template0\r\nENCODING = " + PgSQLInfo().ToStringConst(encoding) +
                  "\r\nTABLESPACE = " + tablespace;
    if (limit >= 0) text += "\r\nCONNECTION LIMIT = " + Num(limit);
    AddLineToSQL(text + ";");
    Add(String());
    Add("ALTER DATABASE " + name + " OWNER TO " + owner + ";");
  }
  FQuery->Close();
}

// Leaves out public and the system schemas, which a new database has already, and schemas created
// by an extension.
void TCustomPgDumpProcessor::BackupSchemas() {
  String sql =
      "SELECT n.nspname, pg_get_userbyid(nspowner) AS owner FROM pg_namespace n WHERE NOT (n.nspname IN "
      "('public', 'information_schema') OR n.nspname LIKE 'pg\\_%') " +
      NotExtensionMember("pg_namespace", "n.oid");
  if (!FSchemaList.empty()) sql += "\r\nAND n.nspname IN (" + FSchemaList + ")";
  OpenQuery(sql);
  while (!FQuery->Eof()) {
    String name = QuoteName(Str(*FQuery, 0)), owner = QuoteName(Str(*FQuery, 1));
    if (Owner()->AddDrop) {
      Add(String());
      Add((FIsRedshiftServer ? "DROP SCHEMA " : "DROP SCHEMA IF EXISTS ") + name + ";");
    }
    Add(String());
    Add("CREATE SCHEMA " + name + ";");
    Add(String());
    Add("ALTER SCHEMA " + name + " OWNER TO " + owner + ";");
    DoBackupProgress(name, FQuery->RecNo(), FQuery->RecordCount(), 0);
    FQuery->Next();
  }
  FQuery->Close();
}

// Written before domains, types and tables, which may use an extension's types. Extensions in
// pg_catalog are kept even under a schema filter, as objects of the chosen schemas can depend on
// them too.
void TCustomPgDumpProcessor::BackupExtensions() {
  if (FIsRedshiftServer) return;
  String sql =
      "SELECT x.extname, n.nspname FROM pg_extension x   INNER JOIN pg_namespace n ON n.oid = x.extnamespace "
      "WHERE true ";
  if (!FSchemaList.empty()) sql += "\r\nAND (n.nspname IN (" + FSchemaList + ") OR n.nspname = 'pg_catalog')";
  // OIDs normally rise with creation, so an extension comes after those it was built on.
  sql += "\r\nORDER BY x.oid";
  OpenQuery(sql);
  while (!FQuery->Eof()) {
    String name = QuoteName(Str(*FQuery, 0)), schema = QuoteName(Str(*FQuery, 1));
    Add("CREATE EXTENSION IF NOT EXISTS " + name + " WITH SCHEMA " + schema + ";");
    FQuery->Next();
  }
  FQuery->Close();
}

void TCustomPgDumpProcessor::BackupLanguages() {
  if (FIsRedshiftServer) return;
  // The outer joins keep a language that has no handler or validator function. Its name then
  // arrives empty and the clause is omitted.
  String sql =
      "SELECT l.lanname, l.lanpltrusted, c.proname AS handler, v.proname AS validator FROM pg_language l   "
      "LEFT "
      "JOIN pg_proc c ON c.oid = l.lanplcallfoid   LEFT JOIN pg_proc v ON v.oid = l.lanvalidator WHERE "
      "l.lanispl " +
      NotExtensionMember("pg_language", "l.oid");
  if (!FObjectList.empty()) sql += "\r\nAND l.lanname IN (" + FObjectList + ")";
  OpenQuery(sql);
  while (!FQuery->Eof()) {
    String name = QuoteName(Str(*FQuery, 0));
    bool trusted = Bool(*FQuery, 1);
    String handler = Str(*FQuery, 2), validator = Str(*FQuery, 3);
    if (!handler.empty()) handler = QuoteName(handler);
    if (!validator.empty()) validator = QuoteName(validator);
    if (Owner()->AddDrop) {
      Add(String());
      Add("DROP PROCEDURAL LANGUAGE IF EXISTS " + name + ";");
    }
    Add(String());
    String text = String("CREATE ") + (trusted ? "TRUSTED " : "") + "PROCEDURAL LANGUAGE " + name;
    if (!handler.empty()) text += "\r\nHANDLER " + handler;
    if (!validator.empty()) text += "\r\nVALIDATOR " + validator;
    AddLineToSQL(text + ";");
    DoBackupProgress(name, FQuery->RecNo(), FQuery->RecordCount(), 0);
    FQuery->Next();
  }
  FQuery->Close();
}

// The query returns one row for each check constraint of a domain, and one row with a null
// constraint name for a domain without any. Rows of one domain are gathered into a single CREATE
// DOMAIN: two constraints mean two rows but one statement.
void TCustomPgDumpProcessor::BackupDomains() {
  String sql =
      "SELECT t.typname, n.nspname, pg_get_userbyid(t.typowner) AS owner,   t.typnotnull, t.typbasetype, "
      "t.typtypmod, t.typdefault,   COALESCE(art.typname, bt.typname) AS basetype, bt.typelem,   "
      "con.conname, "
      "pg_get_constraintdef(con.oid) AS condef, t.oid, format_type(t.typbasetype, t.typtypmod) AS formatted, "
      "(SELECT tn.nspname FROM pg_namespace tn WHERE tn.oid = COALESCE(art.typnamespace, bt.typnamespace)) = "
      "'pg_catalog' AS incatalog, (bt.typlen = -1 AND bt.typelem <> 0) AS isarray "
      "FROM pg_type t   INNER JOIN pg_type bt ON bt.oid = t.typbasetype   INNER JOIN pg_namespace n ON n.oid "
      "= "
      "t.typnamespace   LEFT JOIN pg_type art ON art.oid = bt.typelem AND bt.typlen = -1   LEFT JOIN "
      "pg_constraint con ON con.contypid = t.oid AND con.contype = 'c' WHERE t.typtype = 'd' " +
      String(SchemaExclusion) + NotExtensionMember("pg_type", "t.oid");
  if (!FSchemaList.empty()) sql += "\r\nAND n.nspname IN (" + FSchemaList + ")";
  if (!FObjectList.empty()) sql += "\r\nAND t.typname IN (" + FObjectList + ")";
  // The OID in the order keeps a domain's rows together, which the gathering loop below depends
  // on.
  sql += "\r\nORDER BY n.nspname, t.typname, t.oid, con.conname ";
  OpenQuery(sql);
  while (!FQuery->Eof()) {
    String name = QuoteName(Str(*FQuery, 0)), schema = QuoteName(Str(*FQuery, 1)),
           owner = QuoteName(Str(*FQuery, 2));
    bool notNull = Bool(*FQuery, 3);
    uint32_t baseOid = uint32_t(Int(*FQuery, 4));
    int32_t typMod = int32_t(Int(*FQuery, 5));
    String def = Str(*FQuery, 6), baseName = Str(*FQuery, 7);
    // A nonzero typelem alone does not make an array: point is a fixed-length type that has one.
    // The isarray column also asks for variable length, and 0 tells TypeText that this is no
    // array.
    uint32_t elem = Bool(*FQuery, 14) ? uint32_t(Int(*FQuery, 8)) : 0;
    int64_t oid = Int(*FQuery, 11);
    String type = TypeText(baseOid, typMod, baseName, elem, Bool(*FQuery, 13), Str(*FQuery, 12));
    // All constraints of the domain in one statement.
    String constraints;
    // Taken before the inner loop, which moves on to the next domain's first row. For the same
    // reason the outer loop has no Next of its own and every field of the domain is read above
    // this point.
    int64_t recNo = FQuery->RecNo(), recCount = FQuery->RecordCount();
    while (!FQuery->Eof() && Int(*FQuery, 11) == oid) {
      if (!FQuery->Fields(9)->IsNull())
        constraints += " CONSTRAINT " + QuoteName(Str(*FQuery, 9)) + " " + Str(*FQuery, 10);
      FQuery->Next();
    }
    SwitchSchema(schema);
    if (Owner()->AddDrop) {
      Add(String());
      Add((FIsRedshiftServer ? "DROP DOMAIN " : "DROP DOMAIN IF EXISTS ") + name + ";");
    }
    Add(String());
    String line = "CREATE DOMAIN " + name + " AS " + type;
    if (notNull) line += " NOT NULL";
    if (!def.empty()) line += " DEFAULT " + def;
    AddLineToSQL(line + constraints + ";");
    Add(String());
    Add("ALTER DOMAIN " + name + " OWNER TO " + owner + ";");
    DoBackupProgress(name, recNo, recCount, 0);
  }
  FQuery->Close();
}

// Writes composite and enum types. Every table also has a composite row type; the pg_depend
// condition drops these, since such a type depends internally on its table, while a type made by
// CREATE TYPE does not.
void TCustomPgDumpProcessor::BackupTypes() {
  String sql =
      "SELECT t.typname, n.nspname, pg_get_userbyid(t.typowner) AS owner, case t.typtype   when 'c' then "
      "t.typrelid   when 'e' then t.oid end AS typrelid, t.typtype FROM pg_type t   INNER JOIN pg_namespace "
      "n ON "
      "n.oid = t.typnamespace WHERE t.typtype in ('c', 'e') " +
      String(SchemaExclusion) +
      "  AND NOT EXISTS (     SELECT 1 FROM pg_depend     WHERE objid = t.oid AND refobjid = t.typrelid AND "
      "deptype = 'i'   ) " +
      NotExtensionMember("pg_type", "t.oid");
  if (!FSchemaList.empty()) sql += "\r\nAND n.nspname IN (" + FSchemaList + ")";
  if (!FObjectList.empty()) sql += "\r\nAND t.typname IN (" + FObjectList + ")";
  sql += "\r\nORDER BY n.nspname, t.typname ";
  std::unique_ptr<TCustomKdDataSet> detail = CreateQuery();
  OpenQuery(sql);
  while (!FQuery->Eof()) {
    String name = QuoteName(Str(*FQuery, 0)), schema = QuoteName(Str(*FQuery, 1)),
           owner = QuoteName(Str(*FQuery, 2));
    // The key of the detail query: for a composite type the relation that holds its attributes,
    // for an enum the type itself.
    String oid = Num(Int(*FQuery, 3));
    bool composite = Str(*FQuery, 4) == "c";
    SwitchSchema(schema);
    if (Owner()->AddDrop) {
      Add(String());
      Add((FIsRedshiftServer ? "DROP TYPE " : "DROP TYPE IF EXISTS ") + name + " cascade;");
    }
    Add(String());
    String body;
    detail->Close();
    if (composite) {
      Add("CREATE TYPE " + name + " AS (");
      detail->SetSQL(
          "SELECT a.attname, COALESCE(art.typname, t.typname) AS basetype, a.atttypid, a.atttypmod, "
          "a.attnotnull,   "
          "pg_get_expr(ad.adbin, ad.adrelid) AS defval, t.typelem, format_type(a.atttypid, a.atttypmod) AS "
          "formatted, "
          "(SELECT tn.nspname FROM pg_namespace tn WHERE tn.oid = COALESCE(art.typnamespace, "
          "t.typnamespace)) = 'pg_catalog' AS incatalog, "
          "(t.typlen = -1 AND t.typelem <> 0) AS isarray FROM "
          "pg_attribute a   INNER JOIN pg_type t ON a.atttypid = t.oid   LEFT JOIN pg_type art ON art.oid = "
          "t.typelem AND t.typlen = -1   LEFT JOIN pg_attrdef ad ON a.attrelid = ad.adrelid and a.attnum = "
          "ad.adnum WHERE a.attrelid "
          "= " +
          oid + " AND a.attnum > 0 AND not a.attisdropped ORDER BY a.attnum ");
      detail->Open();
      while (!detail->Eof()) {
        if (!body.empty()) body += ",\r\n";
        bool isArray = Bool(*detail, 9);
        String type = TypeText(uint32_t(Int(*detail, 2)), int32_t(Int(*detail, 3)), Str(*detail, 1),
                               isArray ? uint32_t(Int(*detail, 6)) : 0, Bool(*detail, 8), Str(*detail, 7));
        body += "    " + QuoteName(Str(*detail, 0)) + " " + type;
        if (Bool(*detail, 4)) body += " NOT NULL";
        String def = Str(*detail, 5);
        if (!def.empty()) body += " DEFAULT " + def;
        detail->Next();
      }
    } else {
      Add("CREATE TYPE " + name + " AS ENUM(");
      // The sort order decides how enum values compare, so the labels are listed by it and not by
      // name.
      detail->SetSQL("SELECT enumlabel FROM pg_enum where enumtypid = " + oid + " ORDER BY enumsortorder ");
      detail->Open();
      while (!detail->Eof()) {
        if (!body.empty()) body += ",\r\n";
        body += PgSQLInfo().ToStringConst(Str(*detail, 0));
        detail->Next();
      }
    }
    detail->Close();
    // A type without attributes or labels has an empty body, and the statement closes directly
    // after its opening line.
    if (!body.empty()) AddLineToSQL(body);
    AddLineToSQL(");");
    Add(String());
    Add("ALTER TYPE " + name + " OWNER TO " + owner + ";");
    DoBackupProgress(name, FQuery->RecNo(), FQuery->RecordCount(), 0);
    FQuery->Next();
  }
  FQuery->Close();
}

// Writes each table's definition and, unless only the schema is wanted, its rows straight after
// it. The catalog query is assembled from parts for the server's version, and every variant gives
// the same eleven columns in the same order, so the reads by index below hold for all of them.
void TCustomPgDumpProcessor::BackupTables(const String& query) {
  TPgSQLConnection* connection = GetIConnection();
  // Server 12 removed the relhasoids column, so the query supplies false in its place.
  const bool has12 = connection->VersionIsEqualOrHigher(12, 0);
  // Partitioned tables and partitions from server 10 on; a table that
  // inherits from others comes after them (the length of its longest chain
  // of parents first).
  const bool partitions = !FIsRedshiftServer && Has10();
  const bool inheritance = !FIsRedshiftServer && connection->VersionIsEqualOrHigher(8, 4);
  String sql =
      String(has12 ? "SELECT c.oid, pg_get_userbyid(relowner) AS owner, n.nspname, ts.spcname, c.relname, "
                     "false as relhasoids "
                   : "SELECT c.oid, pg_get_userbyid(relowner) AS owner, n.nspname, ts.spcname, c.relname, "
                     "c.relhasoids ") +
      (partitions ? ", c.relkind, CASE WHEN c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END AS partkey, "
                    "CASE WHEN c.relispartition THEN pg_get_expr(c.relpartbound, c.oid) END AS partbound "
                  : ", c.relkind, NULL AS partkey, NULL AS partbound ") +
      (inheritance
           ? ", EXISTS (SELECT 1 FROM pg_inherits i WHERE i.inhrelid = c.oid) AS hasparents, (WITH "
             "RECURSIVE up(rel, lvl) AS (SELECT c.oid, 0 UNION ALL SELECT i.inhparent, up.lvl + 1 FROM "
             "pg_inherits i INNER JOIN up ON i.inhrelid = up.rel) SELECT max(lvl) FROM up) AS depth "
           : ", false AS hasparents, 0 AS depth ") +
      "FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace   LEFT JOIN pg_tablespace "
      "ts ON ts.oid = c.reltablespace WHERE c.relkind " +
      (partitions ? "IN ('r', 'p') " : "= 'r' ") + SchemaExclusion + NotExtensionMember("pg_class", "c.oid");
  if (!FSchemaList.empty()) sql += "\r\nAND n.nspname IN (" + FSchemaList + ")";
  if (!FTableList.empty()) sql += "\r\nAND c.relname IN (" + FTableList + ")";
  // A table with no parents has depth 0. If B inherits from A, and C from both A and B, then C
  // gets 0, 1 and 2 along its chains and takes the largest, so it follows B as well as A.
  sql += "\r\nORDER BY depth, n.nspname, c.relname ";
  const bool identity = FUseIdentity && Has10();
  const bool dataOnly = FMode == _TPgDumpMode::_dmData;
  // The helper data sets exist only when their part is needed and are null otherwise. The parent
  // query can be used without a test because hasParents is true only where inheritance is
  // supported.
  std::unique_ptr<TCustomKdDataSet> columns = dataOnly ? nullptr : CreateQuery();
  std::unique_ptr<TCustomKdDataSet> identityQuery = dataOnly || !identity ? nullptr : CreateQuery();
  std::unique_ptr<TCustomKdDataSet> keys = dataOnly || !FIsRedshiftServer ? nullptr : CreateQuery();
  std::unique_ptr<TCustomKdDataSet> parentQuery = dataOnly || !inheritance ? nullptr : CreateQuery();
  OpenQuery(sql);
  while (!FQuery->Eof()) {
    String rawSchema = Str(*FQuery, 2), rawTable = Str(*FQuery, 4);
    String schema = QuoteName(rawSchema), table = QuoteName(rawTable);
    const bool partitioned = Str(*FQuery, 6) == "p";
    SwitchSchema(schema);
    if (!dataOnly) {
      String oid = Num(Int(*FQuery, 0));
      String owner = QuoteName(Str(*FQuery, 1));
      String tablespace = FQuery->Fields(3)->IsNull() ? String() : QuoteName(Str(*FQuery, 3));
      bool hasOids = !FIsRedshiftServer && Bool(*FQuery, 5);
      const String partitionKey = Str(*FQuery, 7), partitionBound = Str(*FQuery, 8);
      const bool hasParents = Bool(*FQuery, 9);
      // The tables it inherits from (or the one it is a partition of), with
      // their schemas.
      String parents;
      if (hasParents) {
        parentQuery->Close();
        // The parents are listed in their original order, which determines how inherited columns
        // are merged. They are written with their schemas, because search_path covers only the
        // schema of the table itself.
        parentQuery->SetSQL(
            "SELECT n.nspname, c.relname FROM pg_inherits i   INNER JOIN pg_class c ON c.oid = i.inhparent   "
            "INNER JOIN pg_namespace n ON n.oid = c.relnamespace WHERE i.inhrelid = " +
            oid + " ORDER BY i.inhseqno ");
        parentQuery->Open();
        while (!parentQuery->Eof()) {
          if (!parents.empty()) parents += ", ";
          parents += QuoteName(Str(*parentQuery, 0)) + "." + QuoteName(Str(*parentQuery, 1));
          parentQuery->Next();
        }
        parentQuery->Close();
      }
      if (Owner()->AddDrop) {
        Add(String());
        // Cascade also removes tables that inherit from this one. As parents come first in the
        // script, those are created again further down.
        Add((FIsRedshiftServer ? "DROP TABLE " : "DROP TABLE IF EXISTS ") + table + " cascade;");
      }
      Add(String());
      if (!partitionBound.empty()) {
        // A partition takes its columns from the partitioned table.
        String text = "CREATE TABLE " + table + " PARTITION OF " + parents + "\r\n" + partitionBound;
        // A partition can itself be divided further, in which case it needs its own partition key.
        if (partitioned) text += "\r\nPARTITION BY " + partitionKey;
        if (!tablespace.empty()) text += "\r\nTABLESPACE " + tablespace;
        AddLineToSQL(text + ";");
      } else {
        Add("CREATE TABLE " + table + " (");
        // Looked up by raw column name in the column loop. The map stays empty when identity is
        // not in use, and no identity clause is written then.
        std::map<String, TIdentityInfo> identities;
        if (identityQuery) {
          identityQuery->Close();
          identityQuery->SetSQL(
              "SELECT is_identity, identity_generation, identity_increment, identity_start, "
              "identity_minimum, "
              "identity_maximum, column_name, identity_cycle FROM information_schema.columns WHERE "
              "table_name "
              "= " +
              PgSQLInfo().ToStringConst(ServerText(rawTable)) +
              " and table_schema = " + PgSQLInfo().ToStringConst(ServerText(rawSchema)));
          identityQuery->Open();
          while (!identityQuery->Eof()) {
            // Ordinary columns have no generation kind and are skipped, so an entry in the map is
            // itself the sign of an identity column.
            if (!identityQuery->Fields(1)->IsNull()) {
              TIdentityInfo& info = identities[Str(*identityQuery, 6)];
              info.Generation = Str(*identityQuery, 1);
              info.Increment = Str(*identityQuery, 2);
              info.Start = Str(*identityQuery, 3);
              info.Minimum = Str(*identityQuery, 4);
              info.Maximum = Str(*identityQuery, 5);
              info.Cycle = Str(*identityQuery, 7) == "YES";
            }
            identityQuery->Next();
          }
          identityQuery->Close();
        }
        columns->Close();
        columns->SetSQL(
            String("SELECT a.attname, a.atttypid, a.atttypmod, a.attnotnull,   COALESCE(art.typname, "
                   "t.typname) AS "
                   "basetype, t.typelem, format_type(a.atttypid, a.atttypmod) AS formatted, "
                   "(SELECT tn.nspname FROM pg_namespace tn WHERE tn.oid = COALESCE(art.typnamespace, "
                   "t.typnamespace)) = 'pg_catalog' AS incatalog, "
                   "(t.typlen = -1 AND t.typelem <> 0) AS isarray, ") +
            (has12 ? "a.attgenerated, " : "'' AS attgenerated, ") +
            "pg_get_expr(ad.adbin, ad.adrelid) AS expr, a.attislocal FROM pg_attribute a   INNER JOIN "
            "pg_type "
            "t ON "
            "a.atttypid = t.oid   "
            "LEFT JOIN pg_type art ON art.oid = t.typelem AND t.typlen = -1   LEFT JOIN pg_attrdef ad ON "
            "ad.adrelid = a.attrelid AND ad.adnum = a.attnum WHERE a.attrelid = " +
            oid + " AND a.attnum > 0 AND not a.attisdropped ORDER BY a.attnum ");
        columns->Open();
        String list;
        while (!columns->Eof()) {
          // Columns that come only from the parents are theirs to create.
          if (hasParents && !Bool(*columns, 11)) {
            columns->Next();
            continue;
          }
          if (!list.empty()) list += ",\r\n";
          String rawName = Str(*columns, 0);
          bool isArray = Bool(*columns, 8);
          String type =
              TypeText(uint32_t(Int(*columns, 1)), int32_t(Int(*columns, 2)), Str(*columns, 4),
                       isArray ? uint32_t(Int(*columns, 5)) : 0, Bool(*columns, 7), Str(*columns, 6));
          list += "    " + QuoteName(rawName) + " " + type;
          String generated = Str(*columns, 9);
          // The expression is written only for generated columns. An ordinary default comes from
          // the same catalog table but is left to BackupDefaults, since it may call a sequence or
          // function not created yet.
          if (generated == "s") list += " GENERATED ALWAYS AS (" + Str(*columns, 10) + ") STORED";
          if (generated == "v") list += " GENERATED ALWAYS AS (" + Str(*columns, 10) + ") VIRTUAL";
          if (Bool(*columns, 3)) list += " NOT NULL";
          auto it = identities.find(rawName);
          if (it != identities.end()) {
            const TIdentityInfo& info = it->second;
            list += String(info.Generation.find("ALWAYS") != String::npos ? " GENERATED ALWAYS"
                                                                          : " GENERATED BY DEFAULT") +
                    " AS IDENTITY ( INCREMENT " + info.Increment + " START " + info.Start + " MINVALUE " +
                    info.Minimum + " MAXVALUE " + info.Maximum + (info.Cycle ? " CYCLE" : "") + ")";
          }
          columns->Next();
        }
        columns->Close();
        // A table can have no columns of its own, for instance when all come from its parents. The
        // parentheses then stay empty.
        if (!list.empty()) AddLineToSQL(list);
        // For Redshift the primary key goes inside the CREATE TABLE statement.
        if (keys) {
          keys->Close();
          keys->SetSQL(
              "SELECT  t.table_catalog, t.table_schema, t.table_name,  kcu.constraint_name, kcu.column_name, "
              "kcu.ordinal_position  FROM INFORMATION_SCHEMA.TABLES t  LEFT JOIN "
              "INFORMATION_SCHEMA.TABLE_CONSTRAINTS "
              "tc ON  tc.table_catalog = t.table_catalog AND tc.table_schema = t.table_schema  AND "
              "tc.table_name = "
              "t.table_name AND tc.constraint_type = 'PRIMARY KEY'  LEFT JOIN "
              "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu "
              "ON  kcu.table_catalog = tc.table_catalog AND kcu.table_schema = tc.table_schema  AND "
              "kcu.table_name = "
              "tc.table_name AND kcu.constraint_name = tc.constraint_name  WHERE t.table_name = " +
              PgSQLInfo().ToStringConst(ServerText(rawTable)) +
              " and t.table_schema = " + PgSQLInfo().ToStringConst(ServerText(rawSchema)) +
              "  ORDER BY t.table_catalog, t.table_schema, t.table_name, kcu.constraint_name, "
              "kcu.ordinal_position;");
          keys->Open();
          String pk;
          while (!keys->Eof()) {
            String column = Str(*keys, 4);
            // The outer joins return a row with a null column for a table without a key, which
            // adds nothing. The first key column opens the clause with a comma after the column
            // list, later ones continue it: columns a and b give PRIMARY KEY (a, b), closed after
            // the loop.
            if (!column.empty()) pk += (pk.empty() ? ",\r\nPRIMARY KEY (" : ",\r\n") + QuoteName(column);
            keys->Next();
          }
          keys->Close();
          if (!pk.empty()) AddLineToSQL(pk + ")");
        }
        // The clauses follow the order of the CREATE TABLE grammar: INHERITS, PARTITION BY, WITH
        // OIDS, TABLESPACE. The server rejects them in another order.
        String tail = ")";
        if (!parents.empty()) tail += "\r\nINHERITS (" + parents + ")";
        if (partitioned) tail += "\r\nPARTITION BY " + partitionKey;
        if (hasOids) tail += "\r\nWITH OIDS";
        if (!tablespace.empty()) tail += "\r\nTABLESPACE " + tablespace;
        AddLineToSQL(tail + ";");
      }
      Add(String());
      Add("ALTER TABLE " + table + " OWNER TO " + owner + ";");
    }
    int64_t tableNo = FQuery->RecNo(), tableCount = FQuery->RecordCount();
    DoBackupProgress(table, tableNo, tableCount, 0);
    // A partitioned table's rows are its partitions'.
    if (FMode != _TPgDumpMode::_dmSchema && !partitioned)
      BackupData(schema, table, query, tableNo, tableCount);
    FQuery->Next();
  }
  FQuery->Close();
}

// Writes one INSERT for each row of the table, or of the query when one is given. It needs an open
// transaction, because the cursor it reads from ends with the transaction. Schema and table arrive
// quoted, as the script needs them, and are unquoted for comparison with catalog names.
void TCustomPgDumpProcessor::BackupData(const String& schema, const String& table, const String& query,
                                        int64_t tableNo, int64_t tableCount) {
  TPgSQLConnection* connection = GetIConnection();
  const bool identity = FUseIdentity && Has10();
  const String rawSchema = PgSQLInfo().UnQuote(schema), rawTable = PgSQLInfo().UnQuote(table);

  // The columns that take values: stored generated ones are computed by the
  // restore; identity columns generated ALWAYS keep their values.
  std::vector<String> identityColumns;
  bool always = false;
  std::map<String, bool> generated;
  {
    std::unique_ptr<TCustomKdDataSet> info = CreateQuery();
    info->SetSQL(
        String("SELECT a.attname, ") +
        (connection->VersionIsEqualOrHigher(12, 0) ? "a.attgenerated <> '' AS gen" : "false AS gen") + ", " +
        (Has10() ? "a.attidentity" : "'' AS attidentity") +
        " FROM pg_attribute a INNER JOIN pg_class c ON c.oid = a.attrelid INNER JOIN pg_namespace n ON "
        "n.oid = c.relnamespace WHERE c.relname = " +
        PgSQLInfo().ToStringConst(ServerText(rawTable)) + " AND n.nspname = " +
        PgSQLInfo().ToStringConst(ServerText(rawSchema)) + " AND a.attnum > 0 AND NOT a.attisdropped");
    info->Open();
    while (!info->Eof()) {
      String name = Str(*info, 0);
      if (Bool(*info, 1)) generated[name] = true;
      String kind = Str(*info, 2);
      // Without the identity option the columns are treated as plain ones: no override clause and
      // no sequence position are written.
      if (identity && (kind == "a" || kind == "d")) {
        identityColumns.push_back(name);
        if (kind == "a") always = true;
      }
      info->Next();
    }
  }

  // The rows come through a cursor of this transaction, a chunk per open of
  // the data set, so that a table of any size needs the memory of one chunk.
  String select = query.empty() ? String(FIsRedshiftServer ? "SELECT * FROM " : "SELECT * FROM ONLY ") +
                                      ServerText(schema) + "." + ServerText(table)
                                : query;
  // The text is placed inside parentheses for the count and at the end of DECLARE, and a trailing
  // semicolon would break the first of these.
  while (!select.empty() && (select.back() == ';' || select.back() == ' ' || select.back() == '\n' ||
                             select.back() == '\r' || select.back() == '\t'))
    select.pop_back();
  std::unique_ptr<TCustomKdDataSet> data = CreateDataQuery();
  data->RecordSetProps.emplace_back(prFieldsAsText, Variant(true));
  // The whole chunk has to be in memory for RecordCount to be its size, which the loop compares
  // with DataChunkRows to find the end.
  data->FetchAll = true;
  int64_t total = -1;
  // A user's query may name tables without a schema, so the path from before the dump applies
  // while it is counted and its cursor is declared. The names are resolved at that point, and
  // later fetches work under pg_catalog again.
  if (!query.empty()) SetSearchPath(FSavedSearchPath);
  try {
    if (Owner()->QueryRecCount) {
      std::unique_ptr<TCustomKdDataSet> count = CreateQuery();
      count->SetSQL("SELECT count(*) AS n FROM (" + select + ") t");
      count->Open();
      total = Int(*count, 0);
    }
    RunCommand(String(FIsRedshiftServer ? "DECLARE zel_dump_rows CURSOR FOR "
                                        : "DECLARE zel_dump_rows NO SCROLL CURSOR FOR ") +
               select);
  } catch (...) {
    if (!query.empty()) SetSearchPath("pg_catalog");
    throw;
  }
  if (!query.empty()) SetSearchPath("pg_catalog");
  // Closes the cursor when an exception leaves the method; otherwise, in a transaction owned by
  // the caller, the name would remain taken for the next table. It must not throw, as another
  // exception is already on its way.
  struct TCursorCloser {
    TCustomPgDumpProcessor* Self;
    bool Open = true;
    ~TCursorCloser() {
      if (!Open) return;
      try {
        Self->RunCommand("CLOSE zel_dump_rows");
      } catch (const Exception&) {
        // The transaction failed already; its end closes the cursor.
      }
    }
  } closer{this};
  // Every open of this statement continues where the cursor stands, so closing and opening the
  // data set again reads the next chunk.
  data->SetSQL("FETCH FORWARD " + Num(DataChunkRows) + " FROM zel_dump_rows");
  data->Open();

  const bool escape = connection->VersionIsEqualOrHigher(8, 2);

  // Written even for a table without rows, so the restored table ends up empty as well.
  if (FAddDelete) {
    Add(String());
    Add("DELETE FROM " + table + ";");
  }
  Add(String());
  if (!data->Eof()) {
    // Positions of the columns that are written. Generated columns are left out, as the server
    // refuses explicit values for them.
    std::vector<int> fields;
    for (int i = 0; i < data->FieldCount(); ++i)
      if (!generated.count(data->Fields(i)->FieldName)) fields.push_back(i);
    String head = "INSERT INTO " + table;
    // Values are matched by position, so once a generated column is missing the names must be
    // listed even if the caller did not ask for them.
    if (Owner()->CompleteInsert || identity || !generated.empty()) {
      String list;
      for (int i : fields) {
        if (!list.empty()) list += ", ";
        list += QuoteName(data->Fields(i)->FieldName);
      }
      head += "(" + list + ")";
    }
    // The server rejects explicit values for a GENERATED ALWAYS identity column without this
    // clause.
    if (always) head += " OVERRIDING SYSTEM VALUE";
    head += " VALUES (";
    int64_t recNo = 0, fetched = 0;
    String line;
    for (;;) {
      fetched += data->RecordCount();
      while (!data->Eof()) {
        line = head;
        bool first = true;
        for (int i : fields) {
          if (!first) line += ", ";
          first = false;
          const TField* field = data->Fields(i);
          std::string_view text;
          bool isNull = false;
          // The text is taken directly from the record where the data set can supply it. Otherwise
          // the field object is asked for its null state and its string form. Both ways end in the
          // same literal, and NULL is written without quotes.
          if (!data->GetFieldText(*field, text, isNull)) {
            isNull = field->IsNull();
            if (!isNull) {
              const String value = field->GetAsString();
              AppendTextLiteral(line, value.data(), value.size(), escape);
            }
          } else if (!isNull) {
            AppendTextLiteral(line, text.data(), text.size(), escape);
          }
          if (isNull) line += "NULL";
        }
        line += ");";
        Add(line);
        ++recNo;
        // Of all rows with the record count, else of the rows read so far.
        int64_t count = total >= 0 ? total : fetched;
        // With a total of 200, row 50 gives 25 percent. Without a total the value reaches 100 at
        // the end of each chunk and falls back when the next one is opened.
        int percent = count > 0 ? int(recNo * 100 / count) : 100;
        if (percent > 100) percent = 100;
        DoBackupProgress(table, tableNo, tableCount, percent);
        data->Next();
      }
      // A chunk that is not full was the last. If the row count is an exact multiple of the chunk
      // size, the final chunk looks full, and the next open returns no row and ends the loop.
      if (data->RecordCount() < DataChunkRows) break;
      data->Close();
      data->Open();
      if (data->Eof()) break;
    }
  }
  data->Close();
  // From here the cursor is closed explicitly, so that an error is reported and not swallowed. The
  // flag is cleared first to keep the destructor from closing it a second time.
  closer.Open = false;
  RunCommand("CLOSE zel_dump_rows");

  // Identity sequences go on from where the source's stand.
  if (!identityColumns.empty() && query.empty()) {
    std::unique_ptr<TCustomKdDataSet> seq = CreateQuery();
    // The function reads its first argument as an SQL identifier, so schema and table are quoted;
    // the column name is taken literally and stays unquoted.
    const String qualified = PgSQLInfo().Quote(rawSchema) + "." + PgSQLInfo().Quote(rawTable);
    const String tableLiteral = PgSQLInfo().ToStringConst(qualified);
    for (const String& column : identityColumns) {
      seq->Close();
      seq->SetSQL("SELECT pg_get_serial_sequence(" + PgSQLInfo().ToStringConst(ServerText(qualified)) + ", " +
                  PgSQLInfo().ToStringConst(ServerText(column)) + ") AS s");
      seq->Open();
      String sequence = Str(*seq, 0);
      seq->Close();
      // No sequence belongs to the column, so there is no position to carry over.
      if (sequence.empty()) continue;
      // The function returns the sequence's name already qualified and quoted where needed, so it
      // can stand in the statement as it is.
      seq->SetSQL("SELECT last_value, is_called FROM " + ServerText(sequence));
      seq->Open();
      String last = Num(Int(*seq, 0));
      // Tells whether last_value was already handed out. With 5 and true the next value is 6; with
      // 1 and false, an unused sequence, it is 1 itself.
      bool called = Bool(*seq, 1);
      seq->Close();
      Add(String());
      // The sequence is looked up again during the restore, since its name there may differ. These
      // literals use the names as received, to match the script's client_encoding, whereas the
      // queries above needed ServerText.
      Add("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence(" + tableLiteral + ", " +
          PgSQLInfo().ToStringConst(column) + "), " + last + ", " + (called ? "true" : "false") + ");");
    }
  }
}

}  // namespace zel
