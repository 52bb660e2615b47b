// Catalog metadata against the scratch cluster: every kind's rows equal a
// query of information_schema (or of pg_catalog, written another way) over
// a fixture schema whose names hold quotes, mixed case and non-ASCII
// letters; hostile restriction values find only what is named so.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <set>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelmetadata.h"
#include "net/PgError.h"
#include "rtl/StringList.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Turns any name into a quoted SQL identifier: wraps it in double quotes and doubles each double
// quote inside, so Tab'le "A" becomes "Tab'le ""A""". Single quotes and backslashes pass through
// as they are, since neither is special inside a quoted identifier. Use it for names that are
// pasted into SQL text or into a schema list; names that are bound as parameters stay raw.
std::string Ident(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The raw name as the catalog stores it. MakeFixture quotes it with Ident; the restrictions and
// the oracle's $2 take it unquoted.
const std::string TableA = "Tab'le \"A\" \xc3\xbc";  // Tab'le "A" ü

// The fixture: tables with a serial key, a generated column, a check, a
// unique and a descending index; a key whose column order is not the
// table's; a foreign key over it; a view, sequences, overloaded functions,
// a procedure with OUT and INOUT, and user types.
void MakeFixture(PgOracle& admin, const std::string& schema) {
  // Both names are already quoted here, and a carries its schema, so the script doesn't depend on
  // the search path.
  std::string s = Ident(schema), a = s + "." + Ident(TableA);
  // The drop comes first so that a schema left by an earlier run doesn't break the create. Some
  // literals are cut right after a hex escape: in V\xc3\xaf followed by "ew", the e is a hex digit
  // and would be read as part of the escape if the pieces were joined. The order of the two f
  // functions matters too: the one with two parameters is created first, and the tests number
  // overloads by OID.
  std::string sql =
      "DROP SCHEMA IF EXISTS " + s + " CASCADE; CREATE SCHEMA " + s + ";" + "CREATE TABLE " + a +
      " (id serial PRIMARY KEY, \"N\xc3\xa4me\" text NOT NULL DEFAULT 'x', \"MiXed\" integer,"
      " gen integer GENERATED ALWAYS AS (id * 2) STORED, note varchar(20) CHECK (note <> ''));"
      "CREATE UNIQUE INDEX \"uq N\xc3\xa4me\" ON " +
      a + " (\"N\xc3\xa4me\"); CREATE INDEX \"ix desc\" ON " + a + " (\"MiXed\" DESC, id);" +
      "CREATE TABLE " + s + ".b (k1 integer, k2 text, PRIMARY KEY (k2, k1));" + "CREATE TABLE " + s +
      ".c (c2 text, c1 integer, ident bigint GENERATED ALWAYS AS IDENTITY,"
      " FOREIGN KEY (c2, c1) REFERENCES " +
      s + ".b (k2, k1));" + "CREATE TABLE " + s + ".\"back\\slash'\" (v integer);" + "CREATE VIEW " + s +
      ".\"V\xc3\xaf"
      "ew\" AS SELECT id FROM " +
      a + ";" + "CREATE SEQUENCE " + s + ".\"seq;x\";" + "CREATE FUNCTION " + s +
      ".f(a integer, b text) RETURNS integer LANGUAGE sql AS 'SELECT 1';" + "CREATE FUNCTION " + s +
      ".f(x integer) RETURNS text LANGUAGE sql AS 'SELECT ''a''';" + "CREATE FUNCTION " + s +
      ".g(integer, \"Ou,t\" text, OUT r text) LANGUAGE sql AS 'SELECT ''a''';" + "CREATE FUNCTION " + s +
      ".v(VARIADIC n integer[]) RETURNS integer LANGUAGE sql AS 'SELECT 1';" + "CREATE PROCEDURE " + s +
      ".\"Pr\xc3\xb8"
      "c\"(INOUT a integer, OUT b text) LANGUAGE plpgsql AS $$BEGIN b := 'x'; END$$;" +
      "CREATE TYPE " + s + ".\"C\xc3\xb6mp\" AS (x integer, y text);" + "CREATE DOMAIN " + s +
      ".dom AS integer CHECK (VALUE > 0);" + "CREATE TYPE " + s + ".en AS ENUM ('a', 'b');";
  // ASSERT_TRUE ends just this function, which must return void for it; the calling test goes on,
  // already marked as failed.
  zeltest::PgResult r = admin.Exec(sql);
  ASSERT_TRUE(r.Ok) << r.Error;
}

// Builds the NAME=value lines that GetMetaData takes, in the order given. Values go in raw,
// without quoting or escaping, so whatever a test passes reaches the metadata code unchanged.
TStringList Restrictions(std::initializer_list<std::pair<std::string, std::string>> items) {
  TStringList list;
  for (const auto& [k, v] : items) list.Add(k + "=" + v);
  return list;
}

// Copies a whole data set into plain rows, using one record buffer that each GetNextRecord call
// refills. Values are compared as text, so an integer field holding 1 matches the "1" the server
// sends.
Rows ReadAll(TMemData& data) {
  Rows rows;
  uint8_t* rec = data.AllocRecBuf();
  data.SetToBegin();
  while (data.GetNextRecord(rec)) {
    rows.emplace_back();
    for (int i = 0; i < data.FieldCount(); ++i) {
      const TFieldDesc* f = data.GetField(i);
      // NULL must be told apart before the value is read: it becomes nullopt, which differs from
      // an empty string when rows are compared.
      if (data.GetNull(f, rec))
        rows.back().emplace_back(std::nullopt);
      else
        rows.back().emplace_back(std::string(data.GetFieldAsVariant(f, rec).AsString()));
    }
  }
  // The rows hold their own strings by now, so nothing refers to the buffer any more.
  data.FreeRecBuf(rec);
  return rows;
}

// Names come in field order with their case kept, so a comparison also checks the order and
// spelling of the columns.
std::vector<std::string> FieldNames(TMemData& data) {
  std::vector<std::string> names;
  for (int i = 0; i < data.FieldCount(); ++i) names.push_back(data.GetField(i)->Name);
  return names;
}

// Runs one metadata request from start to end. Each call makes a new TPgSQLMetaData, so no state
// passes from one request to the next through that object. Exceptions aren't caught here; the
// tests for bad kinds and bad restrictions rely on that.
Rows Meta(TPgSQLConnection& conn, const std::string& kind, const TStringList& restrictions,
          std::vector<std::string>* names = nullptr) {
  TPgSQLMetaData meta;
  std::unique_ptr<TMemData> data = meta.GetMetaData(&conn, nullptr, kind, restrictions);
  // Names and rows are both copied out before the data set is destroyed on return.
  if (names) *names = FieldNames(*data);
  return ReadAll(*data);
}

// Runs the expected-value query with bound parameters, so odd names never become part of its SQL
// text. It uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value; the SQL is printed on failure.
Rows Oracle(PgOracle& db, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  zeltest::PgResult r = db.Exec(sql, params);
  EXPECT_TRUE(r.Ok) << r.Error << "\n" << sql;
  return r.Rows;
}

std::string Lower(std::string s) {
  // The cast matters for bytes from 0x80 up: where char is signed they would be negative, and
  // std::tolower is undefined for those.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every kind over the fixture equals the catalog's own answer.
TEST(KernelMetaData, EveryKindEqualsTheCatalog) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // Each test builds its own schemas under names no other test here uses, so one test's drop
  // doesn't remove another's fixture.
  const std::string schema = "Zm \"Q'; \xc3\xa9 kinds";
  MakeFixture(admin, schema);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  const std::string oid = "::oid::text";
  auto rel = [&](const std::string& sch, const std::string& name) {
    return "to_regclass(format('%I.%I', " + sch + ", " + name + "))" + oid;
  };
  // Both $1 and $2 are bound for each case, and the server refuses more values than a statement
  // uses. Queries with no need of the table name therefore carry $2 <> '', which is true because
  // TableA isn't empty. Empty Columns means the field names aren't checked for that case. Type
  // values such as "vIeW" or "Primary Key" are in mixed case to show that their case doesn't
  // matter.
  struct Case {
    std::string Kind;
    TStringList Restrictions;
    std::vector<std::string> Columns;
    std::string OracleSQL;  // $1 the schema, $2 table A's name
  } cases[] = {
      {"Tables",
       Restrictions({{"TABLE_SCHEMA", schema}}),
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "TABLE_TYPE"},
       "SELECT table_catalog, table_schema, table_name, " + rel("table_schema", "table_name") +
           ", CASE table_type WHEN 'BASE TABLE' THEN 'TABLE' ELSE 'VIEW' END FROM information_schema.tables "
           "WHERE table_schema = $1 AND table_type IN ('BASE TABLE', 'VIEW') AND $2 <> '' "
           "ORDER BY table_name COLLATE \"C\""},
      {"Tables",
       Restrictions({{"TABLE_SCHEMA", schema}, {"TABLE_TYPE", "vIeW"}}),
       {},
       "SELECT table_catalog, table_schema, table_name, " + rel("table_schema", "table_name") +
           ", 'VIEW' FROM information_schema.views WHERE table_schema = $1 AND $2 <> ''"},
      {"Columns",
       Restrictions({{"TABLE_SCHEMA", schema}, {"TABLE_NAME", TableA}}),
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "COLUMN_NAME", "POSITION", "DATA_TYPE",
        "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "TYPE_MODIFIER", "NULLABLE", "DEFAULT_VALUE"},
       "SELECT c.table_catalog, c.table_schema, c.table_name, " + rel("c.table_schema", "c.table_name") +
           ", c.column_name, c.ordinal_position, t.oid::text, t.typlen, 0, 0, "
           "COALESCE(c.character_maximum_length + 4, -1), CASE c.is_nullable WHEN 'YES' THEN 1 ELSE 0 END, "
           "COALESCE(c.column_default, c.generation_expression) FROM information_schema.columns c "
           "JOIN pg_type t ON t.oid = to_regtype(format('%I.%I', c.udt_schema, c.udt_name)) "
           "WHERE c.table_schema = $1 AND c.table_name = $2 ORDER BY c.ordinal_position"},
      {"Procedures",
       Restrictions({{"PROCEDURE_SCHEMA", schema}}),
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"},
       "SELECT routine_catalog, routine_schema, routine_name, routine_type FROM information_schema.routines "
       "WHERE routine_schema = $1 AND $2 <> '' ORDER BY routine_name COLLATE \"C\", "
       "substring(specific_name from '_([0-9]+)$')::oid"},
      // The overload number counts from 0 in the routines' fixed order.
      {"Procedures",
       Restrictions({{"PROCEDURE_SCHEMA", schema}, {"PROCEDURE_NAME", "f"}, {"PROCEDURE_OVERLOAD", "1"}}),
       {},
       "SELECT routine_catalog, routine_schema, routine_name, routine_type FROM information_schema.routines "
       "WHERE routine_schema = $1 AND routine_name = 'f' AND $2 <> '' "
       "ORDER BY substring(specific_name from '_([0-9]+)$')::oid OFFSET 1 LIMIT 1"},
      {"Procedures",
       Restrictions({{"PROCEDURE_SCHEMA", schema}, {"PROCEDURE_TYPE", "procedure"}}),
       {},
       "SELECT routine_catalog, routine_schema, routine_name, routine_type FROM information_schema.routines "
       "WHERE routine_schema = $1 AND routine_type = 'PROCEDURE' AND $2 <> ''"},
      {"Indexes",
       Restrictions({{"TABLE_SCHEMA", schema}}),
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "INDEX_CATALOG", "INDEX_SCHEMA",
        "INDEX_NAME", "INDEX_OID", "UNIQUE"},
       "SELECT current_database(), schemaname, tablename, " + rel("schemaname", "tablename") +
           ", current_database(), schemaname, indexname, " + rel("schemaname", "indexname") +
           ", CASE WHEN indexdef LIKE 'CREATE UNIQUE INDEX%' THEN 1 ELSE 0 END FROM pg_indexes "
           "WHERE schemaname = $1 AND $2 <> '' ORDER BY tablename COLLATE \"C\", indexname COLLATE \"C\""},
      {"IndexColumns",
       Restrictions({{"TABLE_SCHEMA", schema}, {"TABLE_NAME", TableA}, {"UNIQUE", "0"}}),
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "INDEX_CATALOG", "INDEX_SCHEMA",
        "INDEX_NAME", "INDEX_OID", "COLUMN_NAME", "COLUMN_POSITION", "DESCENDING"},
       "SELECT current_database(), x.schemaname, x.tablename, " + rel("x.schemaname", "x.tablename") +
           ", current_database(), x.schemaname, x.indexname, " + rel("x.schemaname", "x.indexname") +
           ", a.attname, a.attnum, CASE WHEN pg_index_column_has_property(" +
           rel("x.schemaname", "x.indexname") +
           "::oid, k, 'desc') THEN 1 ELSE 0 END FROM pg_indexes x "
           "CROSS JOIN LATERAL generate_series(1, 8) k "
           "JOIN pg_attribute a ON a.attrelid = " +
           rel("x.schemaname", "x.tablename") +
           "::oid AND a.attname = "
           "(SELECT attname FROM pg_attribute WHERE attrelid = " +
           rel("x.schemaname", "x.tablename") +
           "::oid AND attnum = (SELECT indkey[k - 1] FROM pg_index WHERE indexrelid = " +
           rel("x.schemaname", "x.indexname") +
           "::oid)) "
           "WHERE x.schemaname = $1 AND x.tablename = $2 AND x.indexdef NOT LIKE 'CREATE UNIQUE%' "
           "ORDER BY x.indexname COLLATE \"C\", k"},
      {"Constraints",
       Restrictions({{"TABLE_SCHEMA", schema}}),
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"},
       "SELECT constraint_catalog, table_schema, table_name, " + rel("table_schema", "table_name") +
           ", constraint_name, constraint_type FROM information_schema.table_constraints "
           "WHERE table_schema = $1 AND constraint_name !~ '^[0-9]+_[0-9]+_[0-9]+_not_null$' AND $2 <> '' "
           "ORDER BY table_name COLLATE \"C\", constraint_name COLLATE \"C\""},
      {"Constraints",
       Restrictions({{"TABLE_SCHEMA", schema}, {"CONSTRAINT_TYPE", "Primary Key"}}),
       {},
       "SELECT constraint_catalog, table_schema, table_name, " + rel("table_schema", "table_name") +
           ", constraint_name, constraint_type FROM information_schema.table_constraints "
           "WHERE table_schema = $1 AND constraint_type = 'PRIMARY KEY' AND $2 <> '' "
           "ORDER BY table_name COLLATE \"C\", constraint_name COLLATE \"C\""},
      // Columns of a key in the key's order, not the table's.
      {"ConstraintColumns",
       Restrictions({{"TABLE_SCHEMA", schema}}),
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_OID", "CONSTRAINT_NAME", "COLUMN_NAME"},
       "SELECT current_database(), table_schema, table_name, " + rel("table_schema", "table_name") +
           ", constraint_name, column_name FROM ("
           "SELECT table_schema, table_name, constraint_name, column_name, ordinal_position AS pos "
           "FROM information_schema.key_column_usage WHERE table_schema = $1 "
           "UNION ALL SELECT u.table_schema, u.table_name, u.constraint_name, u.column_name, 1 "
           "FROM information_schema.constraint_column_usage u JOIN information_schema.table_constraints t "
           "ON t.constraint_schema = u.constraint_schema AND t.constraint_name = u.constraint_name "
           "WHERE t.constraint_type = 'CHECK' AND u.table_schema = $1) x WHERE $2 <> '' "
           "ORDER BY table_name COLLATE \"C\", constraint_name COLLATE \"C\", pos"},
      {"DataTypes",
       Restrictions({{"DATATYPE_SCHEMA", schema}}),
       {"DATATYPE_CATALOG", "DATATYPE_SCHEMA", "DATATYPE_NAME", "DATATYPE_OID", "DATATYPE_LENGTH",
        "DATATYPE_TYPE", "TABLE_OID", "DATATYPE_BASETYPE"},
       "SELECT current_database(), $1, t.typname, t.oid::text, t.typlen, k.name, t.typrelid::text, "
       "t.typbasetype::text FROM pg_type t JOIN (VALUES ('b', 'base'), ('c', 'composite'), ('d', 'domain'), "
       "('e', 'enum'), ('p', 'pseudo')) k(code, name) ON k.code = t.typtype::text "
       "WHERE t.typnamespace = to_regnamespace(quote_ident($1))::oid AND $2 <> '' ORDER BY t.typname COLLATE "
       "\"C\""},
      {"DataTypes",
       Restrictions({{"DATATYPE_SCHEMA", schema}, {"DATATYPE_TYPE", "Domain"}}),
       {},
       "SELECT current_database(), domain_schema, domain_name, to_regtype(format('%I.%I', domain_schema, "
       "domain_name))::oid::text, 4, 'domain', '0', 'integer'::regtype::oid::text FROM "
       "information_schema.domains "
       "WHERE domain_schema = $1 AND $2 <> ''"},
      {"Sequences",
       Restrictions({{"SEQUENCE_SCHEMA", schema}}),
       {"TABLE_CATALOG", "SEQUENCE_SCHEMA", "SEQUENCE_NAME", "SEQUENCE_OID"},
       // (information_schema leaves out the sequences of identity columns)
       "SELECT current_database(), schemaname, sequencename, " + rel("schemaname", "sequencename") +
           " FROM pg_sequences WHERE schemaname = $1 AND $2 <> '' ORDER BY sequencename COLLATE \"C\""},
  };
  // In the routine queries, specific_name is the routine's name, an underscore and its OID, so the
  // pattern takes 16412 from f_16412. The cast to oid makes the order numeric: as text, 10000
  // would come before 9999. The name sorts use COLLATE "C", plain byte order, so they don't depend
  // on the database's locale: Tab'le "A" ü, Vïew, b, back\slash', c.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind + " " + c.Restrictions.GetText());
    std::vector<std::string> names;
    // For IndexColumns, COLUMN_POSITION is the column's number in the table, not its place in the
    // index. The index "ix desc" gives "MiXed" with position 3 and DESCENDING 1, then id with 1
    // and 0. The query reads indkey[k - 1] because that vector counts from 0 while k counts from
    // 1; a k beyond the index yields NULL and joins to nothing.
    Rows got = Meta(*conn, c.Kind, c.Restrictions, &names);
    // For Columns, the modifier of a varchar is its length plus 4, so note, a varchar(20), has 24,
    // and columns without a length have -1. The generated column has no default, so its expression
    // stands in DEFAULT_VALUE.
    Rows want = Oracle(admin, c.OracleSQL, {schema, TableA});
    // Two empty results would compare equal, so each case must find something for the comparison
    // to mean anything.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    // These kinds return their field names in lower case, while the table above lists them in
    // capitals, so the expected names are lowered first. ProcedureParameters keeps capitals and is
    // compared as it is.
    if (!c.Columns.empty()) {
      std::vector<std::string> lowered;
      for (const std::string& n : c.Columns) lowered.push_back(Lower(n));
      EXPECT_EQ(names, lowered);
    }
  }

  // Kinds without restrictions, over what other tests leave alone.
  auto only = [](Rows rows, size_t column, const std::set<std::string>& keep) {
    // Drops the rows whose value in the column is NULL or not in the set. The rest keep their
    // order, so the comparison still checks sorting. The rows come by value, so the caller's copy
    // isn't touched.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const auto& r) { return !r[column] || !keep.count(*r[column]); }),
               rows.end());
    return rows;
  };
  // Other schemas may come and go on the cluster between the two queries, so both sides are cut
  // down to these names, found in column 1.
  std::set<std::string> schemas{schema, "public", "pg_catalog", "information_schema"};
  EXPECT_EQ(
      only(Meta(*conn, "schemas", {}), 1, schemas),
      only(Oracle(admin,
                  "SELECT catalog_name, schema_name, to_regnamespace(quote_ident(schema_name))::oid::text "
                  "FROM information_schema.schemata ORDER BY schema_name COLLATE \"C\"",
                  {}),
           1, schemas));
  std::set<std::string> dbs{env->Database, "postgres", "template1"};
  EXPECT_EQ(only(Meta(*conn, "Databases", {}), 0, dbs),
            only(Oracle(admin,
                        "SELECT datname, pg_encoding_to_char(encoding) "
                        "FROM pg_database ORDER BY datname COLLATE \"C\"",
                        {}),
                 0, dbs));
  // A set, so two settings that name the same user count once, as they do in the catalog.
  std::set<std::string> users{env->Admin, env->TrustUser, env->Md5User, env->ScramUser};
  Rows gotUsers = only(Meta(*conn, "Users", {}), 0, users);
  // Without this, a user that both sides left out would go unnoticed.
  EXPECT_EQ(gotUsers.size(), users.size());
  EXPECT_EQ(
      gotUsers,
      only(Oracle(admin, "SELECT rolname FROM pg_roles WHERE rolcanlogin ORDER BY rolname COLLATE \"C\"", {}),
           0, users));
  EXPECT_THROW(Meta(*conn, "NoSuchKind", {}), Exception);
  // Roles, UDTs and Packages are no kinds of this catalog: asked for, they
  // say so.
  for (const char* kind : {"Roles", "UDTs", "Packages"}) {
    // A try block rather than EXPECT_THROW, because the message is checked as well; ADD_FAILURE is
    // reached only when nothing was thrown.
    try {
      Meta(*conn, kind, {});
      ADD_FAILURE() << kind;
    } catch (const Exception& e) {
      // The message repeats the kind in the caller's own spelling.
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported metadata kind: ") + kind);
    }
  }

  // The lists of kinds and restrictions, as data too.
  Rows kinds = Meta(*conn, "MetaDataKinds", {});
  // Must stop the test on a mismatch, since front() and back() are undefined on an empty vector. A
  // kind added to or removed from the list changes this count.
  ASSERT_EQ(kinds.size(), 15u);
  EXPECT_EQ(kinds.front()[0], "Columns");
  EXPECT_EQ(kinds.back()[0], "Users");
  // The kind is asked for in lower case and comes back in its listed spelling, one row for each
  // restriction, in a fixed order.
  EXPECT_EQ(
      Meta(*conn, "Restrictions", Restrictions({{"METADATA_NAME", "sequences"}})),
      (Rows{
          {"Sequences", "SEQUENCE_SCHEMA"}, {"Sequences", "SEQUENCE_NAME"}, {"Sequences", "SEQUENCE_OID"}}));
}

// Every value of a restriction is one literal: hostile text finds only a
// name spelt so, with standard_conforming_strings on and off.
TEST(KernelMetaData, HostileRestrictionsFindOnlyTheirExactName) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  const std::string schema = "Zm \"Q'; \xc3\xa9 hostile";
  MakeFixture(admin, schema);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  const std::vector<std::string> values = {"x' OR '1'='1",
                                           "x\\' OR true --",
                                           "a\"; DROP TABLE b; --",
                                           "b') OR (1=1",
                                           "back\\slash'",
                                           TableA,
                                           "B",
                                           "b"};
  // The setting decides whether a backslash is an escape in a plain literal. Take x\' OR true --
  // with just its quote doubled: 'x\'' OR true --'. With the setting on, that is one literal. With
  // it off, \' is a quote character, the next quote ends the literal and OR true becomes SQL. The
  // escaping must therefore hold in both modes.
  for (const char* scs : {"on", "off"}) {
    conn->ExecuteSQL(String("SET standard_conforming_strings = ") + scs);
    for (const std::string& v : values) {
      SCOPED_TRACE(std::string(scs) + ": " + v);
      Rows tables = Meta(*conn, "Tables", Restrictions({{"TABLE_SCHEMA", schema}, {"TABLE_NAME", v}}));
      // The expected count comes from the admin connection, which binds the value as a parameter.
      // It is 1 for back\slash', TableA and b, and 0 for the others, including B, because catalog
      // names are matched with their case.
      std::string want = admin
                             .Exec(
                                 "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                 "c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind = 'r'",
                                 {schema, v})
                             .Scalar();
      // Scalar gives the count as text, so the row count is turned into text too.
      EXPECT_EQ(std::to_string(tables.size()), want);
      for (const auto& row : tables) EXPECT_EQ(row[2], v);
      // The same value in every other kind's restriction is just a name.
      EXPECT_TRUE(
          Meta(*conn, "Columns", Restrictions({{"TABLE_SCHEMA", schema}, {"COLUMN_NAME", v}})).empty());
      EXPECT_TRUE(Meta(*conn, "Constraints", Restrictions({{"TABLE_SCHEMA", schema}, {"CONSTRAINT_TYPE", v}}))
                      .empty());
      // Here the value takes the schema's place, so the fixture's types must not show up at all.
      EXPECT_TRUE(Meta(*conn, "DataTypes", Restrictions({{"DATATYPE_SCHEMA", v}})).empty());
    }
  }
  // One of the values contains DROP TABLE b; b must still be there after both rounds.
  EXPECT_EQ(admin
                .Exec("SELECT count(*) FROM pg_class WHERE relnamespace = to_regnamespace(quote_ident($1))"
                      " AND relname = 'b'",
                      {schema})
                .Scalar(),
            "1");
}

// SCOPE LOCAL follows the search path (every schema of it; for sequences
// only the current one), whatever names the schemas have.
TEST(KernelMetaData, LocalScopeFollowsTheSearchPath) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  const std::string first = "Zm \"Q'; \xc3\xa9 local", second = "Zm back\\slash' local2";
  MakeFixture(admin, first);
  MakeFixture(admin, second);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  // The property takes a comma-separated list of SQL identifiers, so each schema name is quoted
  // first; raw, these names would not parse.
  conn->SetProp(prSchema, String(Ident(first) + ", " + Ident(second)));
  // The second schema's name holds a backslash and a quote, so with this setting off its escaping
  // is put to the test as well.
  conn->ExecuteSQL("SET standard_conforming_strings = off");
  // A precondition of what follows: if the connection didn't see several schemas, the checks below
  // would not exercise the route over a whole path.
  ASSERT_TRUE(conn->FMultipleSchema);
  // For Tables, local scope overrides the given schema: pg_catalog is asked for, yet the rows are
  // those of the two path schemas. The scope's value is in lower case here and in capitals below.
  Rows tables = Meta(*conn, "Tables", Restrictions({{"SCOPE", "local"}, {"TABLE_SCHEMA", "pg_catalog"}}));
  EXPECT_EQ(tables,
            Oracle(admin,
                   "SELECT table_catalog, table_schema, table_name, to_regclass(format('%I.%I', "
                   "table_schema, table_name))::oid::text, CASE table_type WHEN 'BASE TABLE' THEN 'TABLE' "
                   "ELSE 'VIEW' END FROM information_schema.tables WHERE table_schema IN ($1, $2) "
                   "ORDER BY table_schema COLLATE \"C\", table_name COLLATE \"C\"",
                   {first, second}));
  // A given schema narrows the path for constraints.
  Rows constraints = Meta(*conn, "Constraints",
                          Restrictions({{"SCOPE", "LOCAL"}, {"TABLE_SCHEMA", second}, {"TABLE_NAME", "b"}}));
  // Both schemas have a table b with a primary key, so without the narrowing there would be two
  // rows. The assertion also guards the index on the next line.
  ASSERT_EQ(constraints.size(), 1u);
  EXPECT_EQ(constraints[0][1], second);
  // Sequences: the current schema only.
  Rows sequences = Meta(*conn, "Sequences", Restrictions({{"SCOPE", "LOCAL"}}));
  EXPECT_EQ(sequences,
            Oracle(admin,
                   "SELECT current_database(), schemaname, sequencename, to_regclass(format('%I.%I', "
                   "schemaname, sequencename))::oid::text FROM pg_sequences WHERE "
                   "schemaname = $1 ORDER BY sequencename COLLATE \"C\"",
                   {first}));
  // Guards against a match between two empty results.
  EXPECT_FALSE(sequences.empty());
}

// With SCOPE LOCAL over several schemas, the routines of one name come in
// the search path's order, and overload k of the list is the routine whose
// parameters overload k + 1 describes (the one a call of that number runs).
TEST(KernelMetaData, LocalOverloadsFollowTheSearchPath) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // The path's first schema sorts after its second.
  const std::string first = "Zm sp \xc3\xbc second", second = "Zm sp a first";
  MakeFixture(admin, first);
  MakeFixture(admin, second);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  conn->SetProp(prSchema, String(Ident(first) + ", " + Ident(second)));
  ASSERT_TRUE(conn->FMultipleSchema);
  // The server's own order of the path, then the routines' OIDs.
  Rows want = Oracle(admin,
                     "SELECT n.nspname, (p.pronargs + 1)::text FROM pg_proc p JOIN pg_namespace n ON n.oid = "
                     "p.pronamespace WHERE p.proname = 'f' AND n.nspname::text IN ($1::text, $2::text) "
                     "ORDER BY array_position(ARRAY[$1::text, $2::text], n.nspname::text), p.oid",
                     {first, second});
  // Two overloads of f in each of two schemas. The second column is the number of parameter rows
  // expected: the input arguments plus one row for the return value, so 3 for f(a, b) and 2 for
  // f(x).
  ASSERT_EQ(want.size(), 4u);
  Rows all = Meta(*conn, "Procedures", Restrictions({{"SCOPE", "LOCAL"}, {"PROCEDURE_NAME", "f"}}));
  ASSERT_EQ(all.size(), want.size());
  // The two kinds count differently: Procedures takes k from 0, ProcedureParameters takes k + 1.
  // With k = 2, overload "2" of the first and "3" of the second both mean the first f of the
  // second schema.
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(all[k][1], want[k][0]);
    Rows one =
        Meta(*conn, "Procedures",
             Restrictions(
                 {{"SCOPE", "LOCAL"}, {"PROCEDURE_NAME", "f"}, {"PROCEDURE_OVERLOAD", std::to_string(k)}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][1], want[k][0]);
    Rows params =
        Meta(*conn, "ProcedureParameters",
             Restrictions({{"PROCEDURE_NAME", "f"}, {"PROCEDURE_OVERLOAD", std::to_string(k + 1)}}));
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(params[0][1], want[k][0]);
    // The schema alone can't tell its two overloads apart; the number of rows can, being 3 for one
    // and 2 for the other.
    EXPECT_EQ(std::to_string(params.size()), want[k][1]);
  }
  // Without SCOPE the list keeps the schemas' name order.
  Rows named = Meta(*conn, "Procedures", Restrictions({{"PROCEDURE_NAME", "f"}}));
  std::vector<std::string> schemas;
  // Without a scope or schema the list covers the whole database, where other tests' fixtures have
  // an f too, so the rest is left out.
  for (const auto& r : named)
    if (*r[1] == first || *r[1] == second) schemas.push_back(*r[1]);
  EXPECT_EQ(schemas, (std::vector<std::string>{second, second, first, first}));
}

// Procedure parameters equal information_schema.parameters, with the
// return value first when every parameter is an input.
TEST(KernelMetaData, ProcedureParametersEqualTheCatalog) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  const std::string schema = "Zm \"Q'; \xc3\xa9 params";
  MakeFixture(admin, schema);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  // The oracle: parameters of overload k (1-based, in OID order), the
  // return value as position 0 when there is no output parameter.
  auto oracle = [&](const std::string& name, int overload) {
    // The WITH part picks one routine: overload 2 becomes OFFSET 1. The first SELECT adds a return
    // row at position 0 if no parameter has a mode other than IN; the second adds the parameters,
    // and ORDER BY 5 sorts by position. So f(x) gives positions 0 and 1, while g, which has an OUT
    // parameter, gives 1, 2 and 3 without a return row. A VARIADIC parameter counts as IN, so v
    // has a return row.
    return Oracle(
        admin,
        "WITH r AS (SELECT specific_name, type_udt_schema, type_udt_name FROM information_schema.routines "
        "WHERE routine_schema = $1 AND routine_name = $2 ORDER BY substring(specific_name from "
        "'_([0-9]+)$')::oid OFFSET $3::int - 1 LIMIT 1) "
        "SELECT current_database(), $1, $2, NULL, 0, 'OUT', to_regtype(format('%I.%I', type_udt_schema, "
        "type_udt_name))::oid::text, NULL, NULL, NULL FROM r WHERE NOT EXISTS (SELECT 1 FROM "
        "information_schema.parameters p WHERE p.specific_name = r.specific_name AND p.parameter_mode <> "
        "'IN') UNION ALL SELECT current_database(), $1, $2, p.parameter_name, p.ordinal_position, CASE "
        "p.parameter_mode WHEN 'INOUT' THEN 'IN/OUT' ELSE p.parameter_mode END, "
        "to_regtype(format('%I.%I', p.udt_schema, p.udt_name))::oid::text, NULL, NULL, NULL FROM r JOIN "
        "information_schema.parameters p ON p.specific_name = r.specific_name AND p.specific_schema = $1 "
        "ORDER BY 5",
        {schema, name, std::to_string(overload)});
  };
  // This kind reads the name as SQL does: F is folded to f, and a name with capitals needs its
  // quotes. The kinds that list the catalog take names literally instead. An empty Overload means
  // the restriction isn't sent at all; that and "0" both select the first overload.
  struct Case {
    std::string Name;  // as an SQL identifier
    std::string CatalogName;
    std::string Overload;
    int OracleOverload;
  } cases[] = {{"f", "f", "", 1},
               {"F", "f", "2", 2},
               {"f", "f", "0", 1},
               {"g", "g", "", 1},
               {"v", "v", "", 1},
               {"\"Pr\xc3\xb8"
                "c\"",
                "Pr\xc3\xb8"
                "c",
                "1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + ":" + c.Overload);
    // The schema is given as a quoted identifier too, unlike the raw TABLE_SCHEMA and
    // PROCEDURE_SCHEMA values of the catalog lists.
    TStringList r = Restrictions({{"PROCEDURE_SCHEMA", Ident(schema)}, {"PROCEDURE_NAME", c.Name}});
    if (!c.Overload.empty()) r.Add("PROCEDURE_OVERLOAD=" + c.Overload);
    std::vector<std::string> names;
    Rows got = Meta(*conn, "ProcedureParameters", r, &names);
    Rows want = oracle(c.CatalogName, c.OracleOverload);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    EXPECT_EQ(names, (std::vector<std::string>{"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME",
                                               "PARAMETER_NAME", "POSITION", "DIRECTION", "DATA_TYPE",
                                               "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}));
  }
  // Without a schema the connection's current one is searched.
  conn->SetProp(prSchema, String(Ident(schema)));
  EXPECT_EQ(Meta(*conn, "ProcedureParameters", Restrictions({{"PROCEDURE_NAME", "g"}})), oracle("g", 1));

  // The name is required even when an overload number is given, and the caller sees this exact
  // text.
  try {
    Meta(*conn, "ProcedureParameters", Restrictions({{"PROCEDURE_OVERLOAD", "1"}}));
    ADD_FAILURE() << "no error without a name";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "PROCEDURE_NAME restriction must be set");
  }
  // An overload that isn't a number is an error; it isn't taken as the first one.
  EXPECT_THROW(Meta(*conn, "ProcedureParameters",
                    Restrictions({{"PROCEDURE_NAME", "f"}, {"PROCEDURE_OVERLOAD", "x"}})),
               Exception);
  // The fixture's schema has two overloads of f, so number 3 must throw rather than return an
  // empty list.
  EXPECT_THROW(Meta(*conn, "ProcedureParameters",
                    Restrictions({{"PROCEDURE_NAME", "f"}, {"PROCEDURE_OVERLOAD", "3"}})),
               Exception);
}

// A server error of a catalog query arrives with the server's fields.
TEST(KernelMetaData, ServerErrorsCarryTheServersFields) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  // A plain libpq connection supplies the expected error fields, so no server text or source name
  // is written into the test. The result is declared after the connection and so is cleared before
  // it is closed.
  std::unique_ptr<PGconn, void (*)(PGconn*)> pq(PQconnectdb(env->AdminConnInfo().c_str()), PQfinish);
  std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQexec(pq.get(), "SELECT 'no number'::oid"), PQclear);
  // The fields read below exist just on a failed result, so the test can't go on without one.
  ASSERT_EQ(PQresultStatus(res.get()), PGRES_FATAL_ERROR);
  try {
    // The restriction reaches the server as text and fails there in the same cast to oid as the
    // statement above, so both errors come from the same server routine.
    Meta(*conn, "Tables", Restrictions({{"TABLE_OID", "no number"}}));
    ADD_FAILURE() << "no error";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.SqlState(), PQresultErrorField(res.get(), PG_DIAG_SQLSTATE));
    EXPECT_EQ(std::string(e.what()), PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY));
    EXPECT_EQ(e.GetRoutine(), PQresultErrorField(res.get(), PG_DIAG_SOURCE_FUNCTION));
    EXPECT_EQ(e.GetFileName(), PQresultErrorField(res.get(), PG_DIAG_SOURCE_FILE));
    // The position depends on the text of the query, which differs between the two statements, so
    // it is checked for being set and not for equality.
    EXPECT_GT(e.GetPosition(), 0);
  }
  // A connection that is not open: a clear error, for every road.
  auto closed = MakeConnection(*env, env->Admin);
  // A procedure name is passed along so that ProcedureParameters doesn't fail merely for want of
  // one. This connection was never opened with Connect.
  for (const char* kind : {"Tables", "ProcedureParameters", "Sequences"})
    EXPECT_THROW(Meta(*closed, kind, Restrictions({{"SCOPE", "LOCAL"}, {"PROCEDURE_NAME", "f"}})), Exception)
        << kind;
  // The connection goes on.
  EXPECT_EQ(Meta(*conn, "Tables", Restrictions({{"TABLE_SCHEMA", "pg_catalog"}, {"TABLE_NAME", "pg_class"}}))
                .size(),
            1u);
}

}  // namespace
}  // namespace zel
