/*
 * Answers questions about a PostgreSQL server's catalog by turning a kind and its named
 * restrictions into one SELECT over the pg_ system tables and returning the opened result. A
 * request enters through InternalGetMetaData, which picks a builder by kind; the builder collects
 * conditions in a string, places them in the query text with Format and passes it to RunQuery.
 * Routine parameters are described by a command instead, and the lists of kinds and restrictions
 * come from constants, so these are written row by row into in-memory tables. The query text
 * depends on the server version, and the SCOPE restriction can replace a named schema with the
 * connection's own.
 */
#include "Zelkernel/Zelmetadata.h"

#include <algorithm>

#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/ValueServices.h"
#include "access/KdConsts.h"
#include "rtl/Format.h"
#include "rtl/NumberText.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Drops spaces and control characters (codes up to 32) at both ends: " a b\n" gives "a b", and a
// text of blanks only gives an empty string. The casts matter where char is signed: a UTF-8 byte
// above 127 would be negative there and would be cut off as a blank.
String Trimmed(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Changes its own copy, so the caller's text keeps its case. In this code it is applied to
// keywords such as SCOPE and TABLE_TYPE, not to the names of database objects, whose case must
// reach the catalog unchanged.
String Upper(String s) {
  for (char& c : s) c = UpCaseAscii(c);
  return s;
}

// The lower case twin of Upper, used for kind names and for the type words of constraints and data
// types.
String Lower(String s) {
  for (char& c : s) c = LowCaseAscii(c);
  return s;
}

// A restriction's value, blanks around it dropped.
String Restriction(const TStringList& restrictions, const String& name) {
  // A restriction of blanks only becomes empty here, so the tests for an empty value treat it like
  // one that was not given.
  return Trimmed(restrictions.GetValue(name));
}

// Call it just before appending a hand-written condition. The first condition gets nothing in
// front, so the clause cannot start with AND; after "x = 1" the text becomes "x = 1 AND ".
void AddAnd(String& where) {
  if (!where.empty()) where += " AND ";
}

// For queries that have no fixed condition: with no restrictions the whole WHERE disappears.
// Queries with a fixed condition write WHERE in their own text and add a trailing AND to the
// restrictions instead, so the two ways must not be mixed.
String WhereClause(const String& where) { return where.empty() ? String() : "WHERE " + where; }

}  // namespace

// ---- kinds and restrictions

std::vector<String> TPgSQLMetaData::GetMetaDataKinds() const {
  std::vector<String> kinds = {"MetaDataKinds", "Restrictions",        "Tables",    "Columns",
                               "Procedures",    "ProcedureParameters", "Indexes",   "IndexColumns",
                               "Constraints",   "ConstraintColumns",   "Databases", "DataTypes",
                               "Users",         "Sequences",           "Schemas"};
  // The list above is not in alphabetical order; this sort sets the order in which the
  // MetaDataKinds and Restrictions results show the kinds.
  std::sort(kinds.begin(), kinds.end(),
            [](const String& a, const String& b) { return CompareText(a, b) < 0; });
  return kinds;
}

// The kind matches in any letter case. An unknown kind gives an empty list, and so does a kind
// without an entry here, such as Users or Schemas, which therefore adds no rows to the
// Restrictions result. The query builders read their restrictions by name without consulting these
// lists, so a new restriction has to be added in both places.
std::vector<String> TPgSQLMetaData::GetRestrictions(const String& kind) const {
  String k = Lower(kind);
  if (k == "datatypes") return {"DATATYPE_SCHEMA", "DATATYPE_NAME", "DATATYPE_OID", "DATATYPE_TYPE"};
  if (k == "sequences") return {"SEQUENCE_SCHEMA", "SEQUENCE_NAME", "SEQUENCE_OID"};
  if (k == "procedures")
    return {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE",
            "PROCEDURE_OVERLOAD"};
  if (k == "tables") return {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "TABLE_TYPE", "SCOPE"};
  if (k == "columns") return {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "COLUMN_NAME", "SCOPE"};
  if (k == "procedureparameters") return {"PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_OVERLOAD"};
  if (k == "indexes") return {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "INDEX_NAME", "INDEX_OID"};
  if (k == "indexcolumns")
    return {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "INDEX_NAME", "INDEX_OID", "UNIQUE"};
  if (k == "constraints")
    return {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "CONSTRAINT_NAME", "CONSTRAINT_TYPE", "SCOPE"};
  if (k == "constraintcolumns")
    return {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "CONSTRAINT_NAME", "COLUMN_NAME", "SCOPE"};
  return {};
}

// For code that cannot go on without a PostgreSQL connection: a null or foreign connection fails
// the assertion. GetConnection makes the same cast but returns null in that case.
TPgSQLConnection& TPgSQLMetaData::Connection() const {
  auto* conn = dynamic_cast<TPgSQLConnection*>(FConnection);
  ZEL_ASSERT(conn != nullptr);
  return *conn;
}

TPgSQLConnection* TPgSQLMetaData::GetConnection() const {
  return dynamic_cast<TPgSQLConnection*>(FConnection);
}

// Builds the record set behind a catalog query. It gets a command of its own, which must be in
// place before the connection and transaction are set through GetCommand.
std::unique_ptr<TPgSQLRecordSet> TPgSQLMetaData::CreateRecordSet() const {
  TPgSQLConnection& conn = Connection();
  auto rs = std::make_unique<TPgSQLRecordSet>();
  rs->SetCommand(conn.CreateCommand());
  rs->GetCommand()->SetConnection(&conn);
  // Without a transaction of its own, the request runs in the connection's internal one.
  rs->GetCommand()->SetTransaction(FTransaction ? FTransaction : conn.GetInternalTransaction());
  // These properties are set before RunQuery gives the record set its SQL and opens it, so they
  // hold for the query from the start.
  rs->SetProp(prOIDAsInt, true);
  rs->SetProp(prExtendedFieldsInfo, false);
  rs->SetProp(prSimpleQueryExecute, true);
  return rs;
}

// The result is already open and belongs to the caller. If Open throws, the record set is freed on
// the way out and the exception reaches whoever asked for the metadata.
std::unique_ptr<TMemData> TPgSQLMetaData::RunQuery(const String& sql) const {
  std::unique_ptr<TPgSQLRecordSet> rs = CreateRecordSet();
  rs->SetSQL(sql);
  rs->Open();
  return rs;
}

// Kinds are compared exactly, in lower case: "tables" finds its builder, while "Tables" would run
// through to the exception at the end. A new kind needs a branch here as well as its entry in
// GetMetaDataKinds.
std::unique_ptr<TMemData> TPgSQLMetaData::InternalGetMetaData(const String& kind,
                                                              const TStringList& restrictions) {
  ZEL_ASSERT(FConnection != nullptr);
  if (kind == "sequences") return GetSequences(restrictions);
  if (kind == "schemas") return GetSchemas(restrictions);
  if (kind == "databases") return GetDatabases(restrictions);
  if (kind == "tables") return GetTables(restrictions);
  if (kind == "columns") return GetColumns(restrictions);
  if (kind == "procedures") return GetProcedures(restrictions);
  if (kind == "procedureparameters") return GetProcedureParameters(restrictions);
  if (kind == "indexes") return GetIndexes(restrictions);
  if (kind == "indexcolumns") return GetIndexColumns(restrictions);
  if (kind == "constraints") return GetConstraints(restrictions);
  if (kind == "constraintcolumns") return GetConstraintColumns(restrictions);
  if (kind == "datatypes") return GetDataTypes(restrictions);
  if (kind == "users") return GetUsers(restrictions);
  // These two kinds describe this class rather than the server, so they are filled from the
  // constant lists without a query.
  if (kind == "metadatakinds" || kind == "restrictions") {
    auto data = std::make_unique<TMemData>();
    TDataHelper helper(*data);
    if (kind == "metadatakinds") {
      helper.AddField("METADATA_NAME", dtString, 50);
      data->Open();
      for (const String& k : GetMetaDataKinds()) {
        helper.InitRecord();
        helper.SetFieldValue(0, Variant(k));
        helper.AppendRecord();
      }
    } else {
      helper.AddField("METADATA_NAME", dtString, 50);
      helper.AddField("RESTRICTION_NAME", dtString, 50);
      data->Open();
      // Without METADATA_NAME the restrictions of all kinds are listed; with it, the others are
      // skipped in the loop, whatever the letter case.
      String of = Restriction(restrictions, "METADATA_NAME");
      for (const String& k : GetMetaDataKinds()) {
        if (!of.empty() && !SameText(of, k)) continue;
        for (const String& r : GetRestrictions(k)) {
          helper.InitRecord();
          helper.SetFieldValue(0, Variant(k));
          helper.SetFieldValue(1, Variant(r));
          helper.AppendRecord();
        }
      }
    }
    // Appending leaves the position at the rows just written; going back to the start lets the
    // caller read from the first one.
    data->SetToBegin();
    return data;
  }
  throw Exception(Format("Unsupported metadata kind: %s", {kind}));
}

// ---- common steps

void TPgSQLMetaData::AddSchemaFilter(String& where, const TStringList& restrictions,
                                     const String& schemaName) {
  // Unless SCOPE is LOCAL, the schema comes from the restriction the caller named. With LOCAL that
  // restriction is not looked at, and the connection's own schema or schemas take its place.
  if (Upper(Restriction(restrictions, "SCOPE")) != "LOCAL") {
    AddWhere(where, "n.nspname", Restriction(restrictions, schemaName));
    return;
  }
  TPgSQLConnection& conn = Connection();
  // With several schemas the condition is an IN list. The argument 0 asks for names in a form that
  // fits inside the parentheses; GetProcedures passes 1 to get the branches of a CASE from the
  // same method.
  if (conn.FMultipleSchema) {
    AddAnd(where);
    where += "(n.nspname in (" + conn.GetSchemaNamesForSQL(0) + "))";
  } else {
    AddWhere(where, "n.nspname", conn.GetCachedSchema());
  }
}

// ---- the kinds

std::unique_ptr<TMemData> TPgSQLMetaData::GetTables(const TStringList& restrictions) {
  String where;
  AddSchemaFilter(where, restrictions, "TABLE_SCHEMA");
  AddWhere(where, "c.relname", Restriction(restrictions, "TABLE_NAME"));
  AddWhere(where, "c.oid", Restriction(restrictions, "TABLE_OID"));
  // The query has a fixed condition right after the placeholder, so the restrictions must end in
  // AND. With none, the placeholder is empty and the text reads "WHERE c.relkind IN ...".
  if (!where.empty()) where += " AND ";
  String type = Upper(Restriction(restrictions, "TABLE_TYPE"));
  // Both kinds are listed when TABLE_TYPE is empty or is neither TABLE nor VIEW. The pair is
  // written with its quotes, since ToStringConst makes one literal from one value. Other relation
  // kinds, such as materialized views ('m') or partitioned tables ('p'), are outside both lists.
  String kinds = type == "TABLE"  ? SQLInfo().ToStringConst("r")
                 : type == "VIEW" ? SQLInfo().ToStringConst("v")
                                  : String("'r', 'v'");
  return RunQuery(Format(
      "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, "
      "c.oid AS TABLE_OID, CASE   WHEN c.relkind = 'r' THEN 'TABLE'   WHEN c.relkind = 'v' THEN 'VIEW' "
      "END::varchar(5) AS TABLE_TYPE FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE %s c.relkind IN (%s) ORDER BY n.nspname, c.relname",
      {where, kinds}));
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetColumns(const TStringList& restrictions) {
  TPgSQLConnection& conn = Connection();
  String where;
  AddSchemaFilter(where, restrictions, "TABLE_SCHEMA");
  AddWhere(where, "c.relname", Restriction(restrictions, "TABLE_NAME"));
  AddWhere(where, "c.oid", Restriction(restrictions, "TABLE_OID"));
  AddWhere(where, "a.attname", Restriction(restrictions, "COLUMN_NAME"));
  // As in GetTables, the joint to the fixed conditions on attnum and attisdropped that follow the
  // placeholder.
  if (!where.empty()) where += " AND ";
  // The sizes are raw catalog values: attlen is -1 for a type of variable length, and precision
  // and scale are constant zeros. The declared size has to be worked out from TYPE_MODIFIER:
  // varchar(20) has 24 there (20 + 4), and numeric(10,2) has 655366, which is 10 * 65536 + 2 + 4.
  String sql =
      "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, "
      "c.oid AS TABLE_OID, a.attname AS COLUMN_NAME, a.attnum AS POSITION, a.atttypid AS DATA_TYPE, "
      "a.attlen AS DATA_LENGTH, 0 AS DATA_PRECISION, 0 AS DATA_SCALE, a.atttypmod AS TYPE_MODIFIER ";
  // NULLABLE is 1 for a column that takes NULL, on every server.
  sql += conn.VersionIsEqualOrHigher(8, 0) ? ", (not a.attnotnull)::integer AS NULLABLE, "
                                           : ", CASE WHEN a.attnotnull=TRUE THEN 0 ELSE 1 END AS NULLABLE, ";
  // The LEFT JOIN keeps columns that have no default. System columns have negative numbers, and a
  // dropped column keeps its pg_attribute row, so both must be filtered out. There is no condition
  // on relkind, so columns of views and indexes are listed too.
  sql +=
      "pg_get_expr(ad.adbin, ad.adrelid) AS DEFAULT_VALUE FROM pg_class c   INNER JOIN pg_namespace n ON "
      "n.oid = c.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = c.oid   LEFT JOIN pg_attrdef ad ON "
      "a.attrelid = ad.adrelid and a.attnum = ad.adnum WHERE %s a.attnum > 0 AND not a.attisdropped ORDER BY "
      "n.nspname, c.relname, a.attnum";
  return RunQuery(Format(sql, {where}));
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetProcedures(const TStringList& restrictions) {
  TPgSQLConnection& conn = Connection();
  // The prokind column exists from server 11 on. Before that a query naming it would fail, so
  // PROCEDURE_TYPE is ignored there and each routine is reported as a FUNCTION.
  bool v11 = conn.VersionIsEqualOrHigher(11, 0);
  String where;
  AddSchemaFilter(where, restrictions, "PROCEDURE_SCHEMA");
  AddWhere(where, "p.proname", Restriction(restrictions, "PROCEDURE_NAME"));
  String type = Upper(Restriction(restrictions, "PROCEDURE_TYPE"));
  // A type other than PROCEDURE or FUNCTION adds no condition, so it does not narrow the list.
  if (!type.empty() && v11) {
    if (type == "PROCEDURE")
      AddWhere(where, "p.prokind", "p");
    else if (type == "FUNCTION")
      AddWhere(where, "p.prokind", "f");
  }
  where = WhereClause(where);
  // Routines of one name are in the order of their OIDs, and with SCOPE
  // LOCAL over several schemas the schemas in the search path's order, so
  // that an overload number means the same routine here, in the routine's
  // parameters and in a call.
  String order = "n.nspname";
  if (Upper(Restriction(restrictions, "SCOPE")) == "LOCAL" && conn.FMultipleSchema)
    order = "CASE n.nspname " + conn.GetSchemaNamesForSQL(1) + " END";
  String sql =
      v11 ? "SELECT current_database() AS PROCEDURE_CATALOG, n.nspname AS PROCEDURE_SCHEMA, p.proname AS "
            "PROCEDURE_NAME, case when p.prokind = 'f' then 'FUNCTION' else 'PROCEDURE' end::CHARACTER "
            "VARYING(50) as PROCEDURE_TYPE FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = "
            "p.pronamespace "
            "%s ORDER BY %s, p.proname, p.oid"
          : "SELECT current_database() AS PROCEDURE_CATALOG, n.nspname AS PROCEDURE_SCHEMA, p.proname AS "
            "PROCEDURE_NAME, 'FUNCTION'::CHARACTER VARYING(50) AS PROCEDURE_TYPE FROM pg_proc p   INNER JOIN "
            "pg_namespace n ON n.oid = p.pronamespace %s ORDER BY %s, p.proname, p.oid";
  // Both query texts take the conditions first and the sort order second, so one call fills either
  // of them.
  sql = Format(sql, {where, order});
  int32_t overload = -1;
  // Text that is not a number puts the value back to -1, and a negative number also skips the
  // suffix below, so the whole list is returned.
  if (!TryStrToInt(Restriction(restrictions, "PROCEDURE_OVERLOAD"), overload)) overload = -1;
  if (overload >= 0) sql += Format(" OFFSET %d LIMIT 1", {overload});
  return RunQuery(sql);
}

// The order of the fields is fixed: GetProcedureParameters writes them by index, 0 to 6. It leaves
// the last three (length, precision and scale) unset, so a field inserted in the middle would
// shift the values.
void TPgSQLMetaData::CreateProcedureParametersFields(TDataHelper& helper) {
  helper.AddField("PROCEDURE_CATALOG", dtString, 100);
  helper.AddField("PROCEDURE_SCHEMA", dtString, 100);
  helper.AddField("PROCEDURE_NAME", dtString, 100);
  helper.AddField("PARAMETER_NAME", dtString, 100);
  helper.AddField("POSITION", dtInt32);
  helper.AddField("DIRECTION", dtString, 10);
  helper.AddField("DATA_TYPE", dtInt32);
  helper.AddField("DATA_LENGTH", dtInt32);
  helper.AddField("DATA_PRECISION", dtInt32);
  helper.AddField("DATA_SCALE", dtInt32);
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetProcedureParameters(const TStringList& restrictions) {
  TPgSQLConnection& conn = Connection();
  const TPgSQLInfo& sqlInfo = PgSQLInfo();
  String schema = Restriction(restrictions, "PROCEDURE_SCHEMA");
  if (!schema.empty()) schema = sqlInfo.NormalizeName(schema, false, true);
  String name = Restriction(restrictions, "PROCEDURE_NAME");
  if (!name.empty()) name = sqlInfo.NormalizeName(name, false, true);
  // The other kinds list everything when no name is given; this one describes a single routine, so
  // the name is required.
  if (name.empty()) throw Exception("PROCEDURE_NAME restriction must be set");
  // Overloads count from 1 here. A missing number means the first one, and zero or a negative
  // number is raised to 1.
  int overload = 1;
  String overloadText = Restriction(restrictions, "PROCEDURE_OVERLOAD");
  if (!overloadText.empty()) {
    overload = StrToInt(overloadText);
    if (overload <= 0) overload = 1;
  }
  // The routine as a call would describe it: the same catalog query and
  // the same order of overloads. Without a schema, the search path (all of
  // it when it names several schemas) is searched.
  if (schema.empty() && !conn.FMultipleSchema) schema = conn.GetCachedSchema();
  TProcParamsInfo info;
  {
    // The inner block releases the command as soon as the description is read; info is declared
    // outside it because the rows are built from it afterwards.
    std::unique_ptr<TVqCommand> command = conn.CreateCommand();
    auto* pgCommand = dynamic_cast<TPgSQLCommand*>(command.get());
    ZEL_ASSERT(pgCommand != nullptr);
    pgCommand->SetConnection(&conn);
    pgCommand->GetProcParamsInfo(schema, name, overload, info);
  }

  auto data = std::make_unique<TMemData>();
  TDataHelper helper(*data);
  CreateProcedureParametersFields(helper);
  data->Open();
  // With inputs only, the result comes as the return value (position 0);
  // any output parameter carries it instead. Variadic arguments are inputs.
  bool onlyInputs = std::all_of(info.Modes.begin(), info.Modes.end(),
                                [](const String& m) { return m.empty() || m[0] == 'i' || m[0] == 'v'; });
  // Starting at -1 adds a row for the return value. For f(a, b) with two inputs, k runs over -1, 0
  // and 1, giving positions 0, 1 and 2, the first one OUT. An empty list of modes also counts as
  // inputs only, so a routine without arguments gives just the return row.
  int start = onlyInputs ? -1 : 0;
  // The size is cast to int because k can be -1: compared with an unsigned size, -1 would become a
  // huge number and the loop would not run at all.
  for (int k = start; k < int(info.TypeOIDs.size()); ++k) {
    helper.InitRecord();
    helper.SetFieldValue(0, Variant(conn.FDatabase));
    helper.SetFieldValue(1, Variant(info.Schema));
    helper.SetFieldValue(2, Variant(name));
    // An unnamed parameter (an empty element of the names) stays null.
    if (k >= 0 && k < int(info.Names.size()) && !info.Names[size_t(k)].empty() &&
        info.Names[size_t(k)] != "\"\"")
      helper.SetFieldValue(3, Variant(info.Names[size_t(k)]));
    helper.SetFieldValue(4, Variant(int32_t(k + 1)));
    // The catalog keeps no modes when all the arguments are inputs, so a missing or empty entry
    // means 'i'. The return row has no entry and is an output by definition.
    char mode = 'i';
    if (k < 0)
      mode = 'o';
    else if (k < int(info.Modes.size()) && !info.Modes[size_t(k)].empty())
      mode = info.Modes[size_t(k)][0];
    const char* direction = "IN";
    switch (mode) {
      case 'o':
      case 't': direction = "OUT"; break;  // columns of a table result
      case 'b': direction = "IN/OUT"; break;
      default: direction = "IN"; break;  // i and v (variadic)
    }
    helper.SetFieldValue(5, Variant(String(direction)));
    // The return row must not index TypeOIDs, as k is -1 there; its type is held apart in
    // RetTypeOID.
    helper.SetFieldValue(6, Variant(int32_t(k < 0 ? info.RetTypeOID : info.TypeOIDs[size_t(k)])));
    helper.AppendRecord();
  }
  data->SetToBegin();
  return data;
}

namespace {

void AddIndexConditions(const TVqMetaData& meta, String& where, const TStringList& restrictions) {
  meta.AddWhere(where, "n.nspname", Restriction(restrictions, "TABLE_SCHEMA"));
  meta.AddWhere(where, "t.relname", Restriction(restrictions, "TABLE_NAME"));
  meta.AddWhere(where, "i.indrelid", Restriction(restrictions, "TABLE_OID"));
  meta.AddWhere(where, "c.relname", Restriction(restrictions, "INDEX_NAME"));
  meta.AddWhere(where, "i.indexrelid", Restriction(restrictions, "INDEX_OID"));
}

}  // namespace

std::unique_ptr<TMemData> TPgSQLMetaData::GetIndexes(const TStringList& restrictions) {
  TPgSQLConnection& conn = Connection();
  String where;
  AddIndexConditions(*this, where, restrictions);
  where = WhereClause(where);
  // The index schema repeats the table's schema, because PostgreSQL puts an index in the schema of
  // its table.
  String sql =
      "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, t.oid "
      "AS "
      "TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS INDEX_NAME, "
      "c.oid AS INDEX_OID ";
  // Both forms give 1 or 0; servers before 8.1 get the CASE instead of the cast from boolean to
  // integer.
  sql += conn.VersionIsEqualOrHigher(8, 1) ? ", i.indisunique::integer AS UNIQUE "
                                           : ", CASE WHEN i.indisunique=TRUE THEN 1 ELSE 0 END AS UNIQUE ";
  sql +=
      "FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = "
      "i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace %s ORDER BY n.nspname, t.relname, "
      "c.relname";
  return RunQuery(Format(sql, {where}));
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetIndexColumns(const TStringList& restrictions) {
  // The version decides how the key columns are found. Before 8.3 the rows come in table column
  // order with DESCENDING fixed at 0, and before 8.1 the key positions are compared one by one, 0
  // to 15, instead of with any().
  TPgSQLConnection& conn = Connection();
  String where;
  AddIndexConditions(*this, where, restrictions);
  String unique = Restriction(restrictions, "UNIQUE");
  // Values other than 0 and 1 are ignored and leave both unique and plain indexes in the result.
  if (unique == "0" || unique == "1") {
    AddAnd(where);
    where += unique == "1" ? "i.indisunique" : "not i.indisunique";
  }
  where = WhereClause(where);
  // The 8.3 query makes a row for each position in the index. Over table (a, b), an index on (b
  // DESC, a) has indkey "2 1": position 0 finds column 2, b, with the low bit of indoption set,
  // and position 1 finds a with that bit clear. An expression in an index has 0 in indkey and
  // matches no column, so it gives no row. COLUMN_POSITION is the column's number in the table,
  // not its place in the index.
  String sql;
  // From 8.3 an index's columns come in the index's order (a key over
  // (b, a) lists b first), as its DESCENDING flags do.
  if (conn.VersionIsEqualOrHigher(8, 3))
    sql =
        "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, "
        "t.oid "
        "AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS "
        "INDEX_NAME, "
        "c.oid AS INDEX_OID, a.attname AS COLUMN_NAME, a.attnum AS COLUMN_POSITION,indoption[index] & 1 AS "
        "DESCENDING FROM   (SELECT generate_series(0, indnatts - 1), indrelid, indexrelid, indkey,   "
        "indoption, "
        "indisunique, indisprimary FROM pg_index i)   i(index, indrelid, indexrelid, indkey, indoption, "
        "indisunique, indisprimary)  INNER JOIN pg_class c ON c.oid = indexrelid   INNER JOIN pg_class t ON "
        "t.oid = indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a "
        "ON "
        "a.attrelid = indrelid and a.attnum = indkey[index] %s ORDER BY indisprimary::integer DESC, "
        "n.nspname, "
        "t.relname, c.relname, index";
  else if (conn.VersionIsEqualOrHigher(8, 1))
    sql =
        "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, "
        "t.oid "
        "AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS "
        "INDEX_NAME, "
        "c.oid AS INDEX_OID, a.attname AS COLUMN_NAME, a.attnum AS COLUMN_POSITION, 0 AS DESCENDING FROM "
        "pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = "
        "i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON "
        "a.attrelid = i.indrelid and a.attnum = any(i.indkey) %s ORDER BY indisprimary::integer DESC, "
        "n.nspname, t.relname, c.relname, a.attnum";
  else
    sql =
        "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, "
        "t.oid "
        "AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS "
        "INDEX_NAME, "
        "c.oid AS INDEX_OID, a.attname AS COLUMN_NAME, a.attnum AS COLUMN_POSITION, 0 AS DESCENDING FROM "
        "pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = "
        "i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON "
        "a.attrelid = i.indrelid and   a.attnum in (i.indkey[0], i.indkey[1], i.indkey[2], i.indkey[3], "
        "i.indkey[4], i.indkey[5], i.indkey[6], i.indkey[7],                i.indkey[8], i.indkey[9], "
        "i.indkey[10], i.indkey[11], i.indkey[12], i.indkey[13], i.indkey[14], i.indkey[15]) %s ORDER BY "
        "CASE "
        "WHEN indisprimary THEN 0 ELSE 1 END, n.nspname, t.relname, c.relname, a.attnum";
  return RunQuery(Format(sql, {where}));
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetConstraints(const TStringList& restrictions) {
  String where;
  AddSchemaFilter(where, restrictions, "TABLE_SCHEMA");
  // With SCOPE LOCAL the helper above does not look at TABLE_SCHEMA, so this line is what applies
  // it then: a schema outside the local ones gives no rows.
  AddWhere(where, "n.nspname", Restriction(restrictions, "TABLE_SCHEMA"));
  AddWhere(where, "c.relname", Restriction(restrictions, "TABLE_NAME"));
  AddWhere(where, "con.conrelid", Restriction(restrictions, "TABLE_OID"));
  AddWhere(where, "con.conname", Restriction(restrictions, "CONSTRAINT_NAME"));
  // The words shown in the result are turned into the catalog's one-letter codes: "Primary Key"
  // becomes "p". Text that is none of these words goes through in lower case, so a code can be
  // given directly, such as "x" for exclusion constraints.
  String type = Lower(Restriction(restrictions, "CONSTRAINT_TYPE"));
  if (!type.empty()) {
    if (type == "check")
      type = "c";
    else if (type == "foreign key")
      type = "f";
    else if (type == "primary key")
      type = "p";
    else if (type == "unique")
      type = "u";
    AddAnd(where);
    where += "con.contype = " + SQLInfo().ToStringConst(type);
  }
  where = WhereClause(where);
  // The CASE has no ELSE, so a constraint of another type is listed with a null CONSTRAINT_TYPE.
  // Constraints of domains belong to no table and drop out in the join with pg_class.
  return RunQuery(Format(
      "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, c.oid "
      "AS "
      "TABLE_OID, con.conname AS CONSTRAINT_NAME, CASE con.contype   WHEN 'c' THEN 'CHECK'   WHEN 'f' THEN "
      "'FOREIGN KEY'   WHEN 'p' THEN 'PRIMARY KEY'   WHEN 'u' THEN 'UNIQUE' END::varchar(11) AS "
      "CONSTRAINT_TYPE "
      "FROM pg_constraint con   INNER JOIN pg_class c ON c.oid = con.conrelid   INNER JOIN pg_namespace n ON "
      "n.oid = c.relnamespace %s ORDER BY n.nspname, c.relname, con.conname ",
      {where}));
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetConstraintColumns(const TStringList& restrictions) {
  String where;
  AddSchemaFilter(where, restrictions, "TABLE_SCHEMA");
  AddWhere(where, "n.nspname", Restriction(restrictions, "TABLE_SCHEMA"));
  AddWhere(where, "c.relname", Restriction(restrictions, "TABLE_NAME"));
  AddWhere(where, "con.conrelid", Restriction(restrictions, "TABLE_OID"));
  AddWhere(where, "con.conname", Restriction(restrictions, "CONSTRAINT_NAME"));
  AddWhere(where, "a.attname", Restriction(restrictions, "COLUMN_NAME"));
  where = WhereClause(where);
  // The columns of a constraint keep the constraint's order (a foreign key
  // pairs its columns by position).
  String order =
      Connection().VersionIsEqualOrHigher(9, 5) ? ", array_position(con.conkey, a.attnum)" : ", a.attnum";
  // One row for each column of a constraint. With conkey {2,1}, array_position gives 1 for column
  // 2 and 2 for column 1, so column 2 comes first; before 9.5 they come as 1, 2. The order text
  // follows conname directly, which is why it starts with a comma.
  return RunQuery(Format(
      "SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, c.oid "
      "AS "
      "TABLE_OID, con.conname AS CONSTRAINT_NAME, a.attname  AS COLUMN_NAME FROM pg_constraint con INNER "
      "JOIN "
      "pg_class c ON c.oid = con.conrelid INNER JOIN pg_namespace n ON n.oid = c.relnamespace INNER JOIN "
      "pg_attribute a ON (con.conrelid = a.attrelid AND (a.attnum = any(con.conkey)))  %s ORDER BY "
      "n.nspname, "
      "c.relname, con.conname%s ",
      {where, order}));
}

// Restrictions are not read. pg_database is shared by the whole server, so the list goes beyond
// the connected database and includes the templates.
std::unique_ptr<TMemData> TPgSQLMetaData::GetDatabases(const TStringList&) {
  return RunQuery(
      "SELECT datname AS DATABASE_NAME, pg_encoding_to_char(encoding) AS DATABASE_CHARSET FROM pg_database "
      "ORDER BY datname");
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetDataTypes(const TStringList& restrictions) {
  String where;
  AddWhere(where, "n.nspname", Restriction(restrictions, "DATATYPE_SCHEMA"));
  AddWhere(where, "t.typname", Restriction(restrictions, "DATATYPE_NAME"));
  AddWhere(where, "t.oid", Restriction(restrictions, "DATATYPE_OID"));
  // Works like the constraint types: a known word becomes its letter, and a single letter such as
  // "r" for range types passes through. The CASE in the query has no text for such a type, so its
  // DATATYPE_TYPE is null.
  String type = Lower(Restriction(restrictions, "DATATYPE_TYPE"));
  if (!type.empty()) {
    if (type == "base")
      type = "b";
    else if (type == "composite")
      type = "c";
    else if (type == "domain")
      type = "d";
    else if (type == "enum")
      type = "e";
    else if (type == "pseudo")
      type = "p";
    AddAnd(where);
    where += "t.typtype = " + SQLInfo().ToStringConst(type);
  }
  where = WhereClause(where);
  // The length is -1 for types of variable length. TABLE_OID is nonzero only for composite types
  // and DATATYPE_BASETYPE only for domains, so a zero means there is nothing to look up.
  return RunQuery(Format(
      "SELECT current_database() AS DATATYPE_CATALOG, n.nspname AS DATATYPE_SCHEMA, t.typname AS "
      "DATATYPE_NAME, "
      "t.oid AS DATATYPE_OID, t.typlen AS DATATYPE_LENGTH, CASE   WHEN t.typtype = 'b' THEN 'base'   WHEN "
      "t.typtype = 'c' THEN 'composite'   WHEN t.typtype = 'd' THEN 'domain'   WHEN t.typtype = 'e' THEN "
      "'enum'   "
      "WHEN t.typtype = 'p' THEN 'pseudo' END::varchar(9) AS DATATYPE_TYPE, t.typrelid AS TABLE_OID, "
      "t.typbasetype as DATATYPE_BASETYPE FROM pg_type t   INNER JOIN pg_namespace n ON n.oid = "
      "t.typnamespace "
      "%s ORDER BY n.nspname, t.typname",
      {where}));
}

// pg_user shows the roles that may log in, so group roles without that right are not listed.
std::unique_ptr<TMemData> TPgSQLMetaData::GetUsers(const TStringList&) {
  return RunQuery("SELECT usename AS USER_NAME FROM pg_user ORDER BY usename");
}

std::unique_ptr<TMemData> TPgSQLMetaData::GetSequences(const TStringList& restrictions) {
  String where;
  // AddSchemaFilter is not used here: with SCOPE LOCAL just the one cached schema is searched,
  // even when the connection has several.
  if (Upper(Restriction(restrictions, "SCOPE")) != "LOCAL")
    AddWhere(where, "n.nspname", Restriction(restrictions, "SEQUENCE_SCHEMA"));
  else
    // The current schema only, as the catalog spells it.
    AddWhere(where, "n.nspname", Connection().GetCachedSchema());
  AddWhere(where, "c.relname", Restriction(restrictions, "SEQUENCE_NAME"));
  AddWhere(where, "c.oid", Restriction(restrictions, "SEQUENCE_OID"));
  // The joint to the fixed relkind condition, as in GetTables.
  if (!where.empty()) where += " AND ";
  return RunQuery(Format(
      "SELECT current_database() AS TABLE_CATALOG, n.nspname AS SEQUENCE_SCHEMA, c.relname AS SEQUENCE_NAME, "
      "c.oid AS SEQUENCE_OID FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace WHERE %s "
      "c.relkind = 'S' ORDER BY n.nspname, c.relname",
      {where}));
}

// Restrictions are not read, and the system schemas, such as pg_catalog, are part of the list.
std::unique_ptr<TMemData> TPgSQLMetaData::GetSchemas(const TStringList&) {
  return RunQuery(
      "SELECT current_database() AS SCHEMA_CATALOG, n.nspname AS SCHEMA_NAME, n.oid AS SCHEMA_OID FROM "
      "pg_namespace n ORDER BY n.nspname");
}

// ---- the value types' catalog requests

void InstallPgMetaDataServices() {
  // Lets the value types query the catalog through a registered function. Each call makes its own
  // TPgSQLMetaData, so no state passes between calls; the lambda captures nothing and stays valid
  // after this function returns. The metadata object is gone when the caller reads the result, so
  // a result must not refer back to it.
  TPgTypeServices services;
  services.GetMetaData = [](TVqConnection& connection, const String& kind, const TStringList& restrictions) {
    TPgSQLMetaData meta;
    return meta.GetMetaData(&connection, nullptr, kind, restrictions);
  };
  SetPgTypeServices(std::move(services));
}

}  // namespace zel
