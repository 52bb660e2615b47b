// The SQL component against the scratch cluster: PostgreSQL-typed
// parameters stored and read back by libpq as the server's text, the
// settings the engine command gets (seen in the server log, in
// pg_prepared_statements and in a cancelled sleep), the connection of a
// served data set, and a refused value.
#include <gtest/gtest.h>

#include <algorithm>

#include "PortalSupport.h"
#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgSQL.h"
#include "rtl/Exceptions.h"
#include "support/PgOracle.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;

const char* const Db = "zel_pgsql";

class PgSQLServer : public ::testing::Test {
protected:
  void SetUp() override {
    FEnv = zeltest::Server();
    ASSERT_NE(FEnv, nullptr) << "no scratch cluster: run the tests through scripts/test";
    PgOracle admin;
    // The cases run in parallel processes: one of them sets the database
    // and the role's logging up at a time.
    ASSERT_TRUE(admin.Exec("SELECT pg_advisory_lock(7123)").Ok);
    zeltest::EnsureDatabase(admin, Db);
    ASSERT_TRUE(admin
                    .ExecSerialized("ALTER ROLE " + FEnv->TrustUser + " IN DATABASE " + Db +
                                    " SET log_statement = 'all'")
                    .Ok);
    ASSERT_TRUE(admin.Exec("SELECT pg_advisory_unlock(7123)").Ok);
    pg = std::make_unique<PgOracle>(FEnv->AdminConnInfo() + " dbname=" + Db);
    ASSERT_TRUE(pg->Exec("SET client_min_messages = warning").Ok);
    // The cases run in parallel processes: one of them creates the extension at a time.
    ASSERT_TRUE(pg->Exec("SELECT pg_advisory_lock(7124)").Ok);
    auto r = pg->Exec("CREATE EXTENSION IF NOT EXISTS postgis");
    ASSERT_TRUE(pg->Exec("SELECT pg_advisory_unlock(7124)").Ok);
    ASSERT_TRUE(r.Ok) << r.Error;
    conn = std::make_unique<TPgConnection>(nullptr);
    Configure(*conn, *FEnv, FEnv->TrustUser, Db);
    conn->Connect();
  }

  // A fresh table of the test's role.
  void Table(const std::string& name, const std::string& columns) {
    Exec("DROP TABLE IF EXISTS " + name);
    Exec("CREATE TABLE " + name + " (" + columns + ")");
    Exec("ALTER TABLE " + name + " OWNER TO " + FEnv->TrustUser);
  }
  void Exec(const std::string& sql) {
    auto r = pg->Exec(sql);
    ASSERT_TRUE(r.Ok) << sql << ": " << r.Error;
  }
  std::string Text(const std::string& sql) {
    auto r = pg->Exec(sql);
    EXPECT_TRUE(r.Ok) << sql << ": " << r.Error;
    return r.Ok && !r.Rows.empty() && r.Rows[0][0] ? *r.Rows[0][0] : std::string("<null>");
  }

  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> pg;
  std::unique_ptr<TPgConnection> conn;
};

// One INSERT with one parameter of every kind that holds a value object:
// each stored value reads back as the server's own text of the text set.
TEST_F(PgSQLServer, PgSQLInsertsEveryParameterKind) {
  Exec("DROP TABLE IF EXISTS zel_pgsql_kinds");
  Exec("DROP TYPE IF EXISTS zel_pgsql_pair");
  Exec("CREATE TYPE zel_pgsql_pair AS (a int, b text)");
  Table(
      "zel_pgsql_kinds",
      "n numeric, d date, t time, ts timestamp, iv interval, pt point, ls lseg, bx box, pa path, pg polygon, "
      "ci circle, li line, g geometry, r zel_pgsql_pair, lo oid");
  struct Kind {
    const char* Column;
    const char* Type;
    const char* Text;
    std::function<TPgSharedObject*(TPgParam&)> Object;
  };
  const std::vector<Kind> kinds = {
      {"n", "numeric", "-98765432109876543210.0123456789", [](TPgParam& p) { return p.GetAsPgNumeric(); }},
      {"d", "date", "2024-02-29", [](TPgParam& p) { return p.GetAsPgDate(); }},
      {"t", "time", "23:59:58", [](TPgParam& p) { return p.GetAsPgTime(); }},
      {"ts", "timestamp", "1999-12-31 23:59:59", [](TPgParam& p) { return p.GetAsPgTimeStamp(); }},
      {"iv", "interval", "1 year 2 mons 3 days 04:05:06", [](TPgParam& p) { return p.GetAsPgInterval(); }},
      {"pt", "point", "(1.5,-2)", [](TPgParam& p) { return p.GetAsPgPoint(); }},
      {"ls", "lseg", "[(0,0),(1,1.5)]", [](TPgParam& p) { return p.GetAsPgLSeg(); }},
      {"bx", "box", "(2,2),(0,0)", [](TPgParam& p) { return p.GetAsPgBox(); }},
      {"pa", "path", "[(0,0),(1,1),(2,0)]", [](TPgParam& p) { return p.GetAsPgPath(); }},
      {"pg", "polygon", "((0,0),(1,1),(1,0))", [](TPgParam& p) { return p.GetAsPgPolygon(); }},
      {"ci", "circle", "<(1,2),3>", [](TPgParam& p) { return p.GetAsPgCircle(); }},
      {"li", "line", "{1,-1,0}", [](TPgParam& p) { return p.GetAsPgLine(); }},
  };
  TPgSQL sql(nullptr);
  sql.SetConnection(conn.get());
  sql.SetSQL(
      "INSERT INTO zel_pgsql_kinds VALUES (:n, :d, :t, :ts, :iv, :pt, :ls, :bx, :pa, :pg, :ci, :li, :g, :r, "
      ":lo)");
  ASSERT_EQ(sql.Params().Count(), 15);
  for (const Kind& k : kinds) {
    TPgSharedObject* obj = k.Object(*sql.ParamByName(k.Column));
    ASSERT_NE(obj, nullptr) << k.Column;
    obj->SetAsString(k.Text);
  }
  sql.ParamByName("g")->GetAsZelgeo()->SetAsString("SRID=4326;LINESTRING(0 0,1 1)");
  TPgRowType* pair = conn->GetRowType("zel_pgsql_pair");
  ASSERT_NE(pair, nullptr);
  auto row = TSharedRef<TPgRow>::Adopt(new TPgRow(pair));
  row->SetAsString("(7,\"x y\")");
  sql.ParamByName("r")->SetAsPgRow(row.Get());
  // A large object goes to the server (and gets its OID) inside the
  // transaction of the statement.
  TPgLargeObject* lo = sql.ParamByName("lo")->GetAsPgLargeObject();
  ASSERT_NE(lo, nullptr);
  const std::string content = "large object bytes";
  lo->Write(0, int64_t(content.size()), content.data());
  conn->StartTransaction();
  sql.Execute();
  conn->Commit();
  EXPECT_EQ(sql.RowsAffected(), 1);

  auto check = [&] {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.Column);
      EXPECT_EQ(Text(std::string("SELECT ") + k.Column + "::text FROM zel_pgsql_kinds"),
                Text(std::string("SELECT '") + k.Text + "'::" + k.Type + "::text"));
    }
    EXPECT_EQ(Text("SELECT ST_AsEWKT(g) FROM zel_pgsql_kinds"), "SRID=4326;LINESTRING(0 0,1 1)");
    EXPECT_EQ(Text("SELECT r::text FROM zel_pgsql_kinds"), "(7,\"x y\")");
    EXPECT_EQ(Text("SELECT convert_from(lo_get(lo), 'UTF8') FROM zel_pgsql_kinds"), content);
    EXPECT_EQ(Text("SELECT lo::text FROM zel_pgsql_kinds"), std::to_string(lo->GetOID()));
  };
  check();
  // The same values bound on a statement prepared on the server (each
  // value in its binary or text format) instead of written into the text.
  Exec("TRUNCATE zel_pgsql_kinds");
  conn->StartTransaction();
  sql.Prepare();
  sql.Execute();
  conn->Commit();
  {
    SCOPED_TRACE("prepared");
    check();
  }
  Exec("SELECT lo_unlink(lo) FROM zel_pgsql_kinds");
}

// Text given as the value parses into the object; a Null value stores NULL
// and keeps the object; an object read but never given a value stores NULL,
// not its zero value.
TEST_F(PgSQLServer, PgSQLValueTextNullAndUnsetObjects) {
  Table("zel_pgsql_values", "k int, d date, pt point, n numeric, iv interval");
  TPgSQL sql(nullptr);
  sql.SetConnection(conn.get());
  sql.SetSQL("INSERT INTO zel_pgsql_values VALUES (:k, :d, :pt, :n, :iv)");
  TPgParam* d = sql.ParamByName("d");
  TPgParam* pt = sql.ParamByName("pt");
  d->SetDataType(ftPgDate);
  pt->SetDataType(ftPgPoint);
  sql.ParamByName("k")->SetAsInteger(1);
  d->SetValue(Variant("2001-02-03"));
  pt->SetValue(Variant("(4,5)"));
  ASSERT_NE(sql.ParamByName("n")->GetAsPgNumeric(), nullptr);    // made, never set
  ASSERT_NE(sql.ParamByName("iv")->GetAsPgInterval(), nullptr);  // made, never set
  sql.Execute();
  TPgDate* date = d->GetAsPgDate();
  d->SetValue(Variant::Null());
  pt->SetValue(Variant::Null());
  sql.ParamByName("k")->SetAsInteger(2);
  sql.Execute();
  EXPECT_EQ(d->GetAsPgDate(), date);
  EXPECT_EQ(date->GetAsString(), "2001-02-03");

  auto r = pg->Exec("SELECT k, d::text, pt::text, n::text, iv::text FROM zel_pgsql_values ORDER BY k");
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0][1], std::optional<std::string>("2001-02-03"));
  EXPECT_EQ(r.Rows[0][2], std::optional<std::string>("(4,5)"));
  EXPECT_EQ(r.Rows[0][3], std::nullopt) << "a numeric never set is NULL, not 0";
  EXPECT_EQ(r.Rows[0][4], std::nullopt) << "an interval never set is NULL, not 00:00:00";
  EXPECT_EQ(r.Rows[1][1], std::nullopt);
  EXPECT_EQ(r.Rows[1][2], std::nullopt);
}

// The settings reach the engine command when it is made and at once after.
TEST_F(PgSQLServer, PgSQLSettingsReachTheCommand) {
  PgOracle admin;
  std::streamoff mark = 0;
  zeltest::ServerLogSince(admin, 0, &mark);
  TPgSQL sql(nullptr);
  EXPECT_TRUE(sql.DistinctParams());
  EXPECT_FALSE(sql.UnpreparedExecute());
  EXPECT_FALSE(sql.UseParamTypes());
  EXPECT_EQ(sql.CommandTimeout(), 0);
  sql.SetConnection(conn.get());
  // A float parameter takes the extended protocol, unless the command is
  // told to run unprepared.
  sql.SetSQL("SELECT /* zel_pgsql_distinct */ :a::float8 + :a::float8");
  sql.ParamByName("a")->SetAsFloat(1.5);
  sql.SetCommandTimeout(7);
  EXPECT_EQ(sql.GetICommand(), nullptr);
  sql.Execute();
  ASSERT_NE(sql.GetICommand(), nullptr);
  Variant v;
  ASSERT_TRUE(sql.GetICommand()->GetProp(prDistinctParams, v));
  EXPECT_TRUE(v.AsBoolean()) << "the first execution sees DistinctParams";
  ASSERT_TRUE(sql.GetICommand()->GetProp(prCommandTimeout, v));
  EXPECT_EQ(v.AsInteger(), 7);
  sql.SetDistinctParams(false);  // pushed at once: the text is parsed again
  sql.Execute();
  sql.SetUnpreparedExecute(true);
  sql.Execute();
  std::string log = zeltest::ServerLogSince(admin, mark);
  EXPECT_NE(log.find(": SELECT /* zel_pgsql_distinct */ $1::float8 + $1::float8\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(": SELECT /* zel_pgsql_distinct */ $1::float8 + $2::float8\n"), std::string::npos);
  EXPECT_NE(log.find("statement: SELECT /* zel_pgsql_distinct */ 1.5::float8 + 1.5::float8"),
            std::string::npos);

  // The declared types of the parameters, as the server keeps them while
  // the statement runs (a float parameter takes the extended protocol;
  // without declared types the server takes untyped placeholders as text).
  Table("zel_pgsql_types_seen", "use boolean, types text");
  auto types = [&](bool use) {
    TPgSQL q(nullptr);
    q.SetConnection(conn.get());
    q.SetUseParamTypes(use);
    q.SetSQL(
        "INSERT INTO zel_pgsql_types_seen SELECT :use, parameter_types::text FROM pg_prepared_statements "
        "WHERE statement LIKE '%zel_pgsql_types_seen SELECT%' AND :f::text IS NOT NULL");
    q.ParamByName("f")->SetAsFloat(0.5);
    q.ParamByName("use")->SetAsBoolean(use);
    q.Execute();
    return Text("SELECT types FROM zel_pgsql_types_seen WHERE use = " + std::string(use ? "true" : "false"));
  };
  EXPECT_EQ(types(true), "{boolean,\"double precision\"}");
  EXPECT_EQ(types(false), "{boolean,text}");
}

// An explicit Prepare prepares on the server even when every parameter
// could be written into the text: each run is a Bind and Execute.
TEST_F(PgSQLServer, PgSQLExplicitPrepareUsesTheServersStatement) {
  Table("zel_pgsql_prepared", "k int");
  PgOracle admin;
  std::streamoff mark = 0;
  zeltest::ServerLogSince(admin, 0, &mark);
  TPgSQL sql(nullptr);
  sql.SetConnection(conn.get());
  sql.SetSQL("INSERT INTO zel_pgsql_prepared VALUES (:k)");
  sql.ParamByName("k")->SetAsInteger(1);
  sql.Prepare();
  sql.Execute();
  sql.ParamByName("k")->SetAsInteger(2);
  sql.Execute();
  sql.UnPrepare();
  EXPECT_EQ(Text("SELECT string_agg(k::text, ',' ORDER BY k) FROM zel_pgsql_prepared"), "1,2");
  std::string log = zeltest::ServerLogSince(admin, mark);
  size_t first = log.find(": INSERT INTO zel_pgsql_prepared VALUES ($1)\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(": INSERT INTO zel_pgsql_prepared VALUES ($1)\n", first + 1), std::string::npos);
  EXPECT_EQ(log.find("statement: INSERT INTO zel_pgsql_prepared"), std::string::npos) << log;
}

// A time-out given to a command that exists already ends the statement,
// and the statement is not run a second time (the server goes on with the
// first one and commits it).
TEST_F(PgSQLServer, PgSQLCommandTimeoutEndsTheStatementOnce) {
  Table("zel_pgsql_slow", "k int");
  auto backend = [&] {
    TPgQuery q(nullptr);
    q.SetConnection(conn.get());
    q.SetSQL("SELECT pg_backend_pid()");
    q.Open();
    return q.Fields(0)->GetAsString();
  };
  const std::string before = backend();
  TPgSQL slow(nullptr);
  slow.SetConnection(conn.get());
  slow.SetSQL("INSERT INTO zel_pgsql_slow SELECT 1 FROM pg_sleep(5)");
  slow.Prepare();
  slow.SetCommandTimeout(1);
  auto start = std::chrono::steady_clock::now();
  // The server cancels the statement: 57014, nothing stored, and the same
  // session goes on.
  try {
    slow.Execute();
    ADD_FAILURE() << "no time-out";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetErrorCode(), "57014") << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(Text("SELECT count(*) FROM zel_pgsql_slow"), "0");
  EXPECT_EQ(backend(), before);
  slow.SetSQL("INSERT INTO zel_pgsql_slow VALUES (2)");
  slow.Execute();
  EXPECT_EQ(Text("SELECT count(*) FROM zel_pgsql_slow"), "1");
}

TEST_F(PgSQLServer, PgSQLServingADataSetUsesItsConnection) {
  Table("zel_pgsql_served", "k int");
  TCustomKdDataSet ds(nullptr);
  ds.SetConnection(conn.get());
  TPgSQL sql(nullptr);
  sql.SetDataSet(&ds);
  EXPECT_EQ(sql.Connection(), conn.get());
  sql.SetSQL("INSERT INTO zel_pgsql_served VALUES (:k)");
  sql.ParamByName("k")->SetAsInteger(3);
  sql.Execute();
  EXPECT_EQ(Text("SELECT k FROM zel_pgsql_served"), "3");
  sql.SetDataSet(nullptr);
  EXPECT_EQ(sql.Connection(), nullptr);
  EXPECT_THROW(sql.Execute(), Exception);
  auto made = conn->CreateSQL();
  EXPECT_EQ(made->Connection(), conn.get());
  EXPECT_EQ(made->Owner(), nullptr);
}

// A value the server refuses comes back with every field; the connection
// goes on.
TEST_F(PgSQLServer, PgSQLRefusedValueKeepsTheConnection) {
  Table("zel_pgsql_refused", "s smallint");
  auto libpq = pg->Exec("INSERT INTO zel_pgsql_refused VALUES ($1)", {"99999"});
  ASSERT_FALSE(libpq.Ok);
  TPgSQL sql(nullptr);
  sql.SetConnection(conn.get());
  sql.SetSQL("INSERT INTO zel_pgsql_refused VALUES (:s)");
  sql.ParamByName("s")->GetAsPgNumeric()->SetAsString("99999");
  try {
    sql.Execute();
    ADD_FAILURE() << "the server took 99999 as a smallint";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.SqlState(), libpq.SqlState);
    EXPECT_NE(libpq.Error.find(e.what()), std::string::npos) << libpq.Error;
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
    EXPECT_FALSE(e.GetFileName().empty());
    EXPECT_FALSE(e.GetRoutine().empty());
  }
  sql.ParamByName("s")->GetAsPgNumeric()->SetAsString("12");
  sql.Execute();
  EXPECT_EQ(Text("SELECT s FROM zel_pgsql_refused"), "12");
}

// A row parameter given text it refuses keeps its row as it was, though
// the text's first attributes would read; good text then stores as the
// server reads it.
TEST_F(PgSQLServer, PgParamRefusedRowTextKeepsTheRow) {
  Exec("DROP TABLE IF EXISTS zel_pgparam_rows");
  Exec("DROP TYPE IF EXISTS zel_pgparam_row");
  Exec("CREATE TYPE zel_pgparam_row AS (a int, b text, c date)");
  Table("zel_pgparam_rows", "r zel_pgparam_row");
  TPgRowType* type = conn->GetRowType("zel_pgparam_row");
  ASSERT_NE(type, nullptr);
  TPgSQL sql(nullptr);
  sql.SetConnection(conn.get());
  sql.SetSQL("INSERT INTO zel_pgparam_rows VALUES (:r)");
  TPgParam* r = sql.ParamByName("r");
  auto row = TSharedRef<TPgRow>::Adopt(new TPgRow(type));
  r->SetAsPgRow(row.Get());
  r->SetValue(Variant("(1,\"one, two\",2024-02-29)"));
  const String before = r->Value().AsString();
  for (const char* bad : {"(5,", "(5,x,not a date)", "(5,x,2024-01-01,extra)", "(x,y,2024-01-01)"}) {
    EXPECT_ANY_THROW(r->SetValue(Variant(bad))) << bad;
    EXPECT_EQ(r->GetAsPgRow(), row.Get()) << bad;
    EXPECT_EQ(r->Value().AsString(), before) << bad;
  }
  sql.Execute();
  EXPECT_EQ(Text("SELECT r::text FROM zel_pgparam_rows"), "(1,\"one, two\",2024-02-29)");
}

// The statement runs with the macros' values as they are at each Execute:
// a changed value makes the text again, even after Prepare.
TEST_F(PgSQLServer, PgSQLMacrosReachTheServer) {
  Table("zel_pgsql_macro_a", "k int");
  Table("zel_pgsql_macro_b", "k int");
  TPgSQL sql(nullptr);
  sql.SetConnection(conn.get());
  sql.SetSQL("INSERT INTO &Target SELECT :k WHERE &Cond");
  sql.Macros().MacroByName("Target")->Value = "zel_pgsql_macro_a";
  sql.Macros().MacroByName("Cond")->Value = "true";
  sql.ParamByName("k")->SetAsInteger(1);
  sql.Prepare();
  sql.Execute();
  sql.Macros().MacroByName("Target")->Value = "zel_pgsql_macro_b";
  sql.ParamByName("k")->SetAsInteger(2);
  sql.Execute();
  sql.Macros().MacroByName("Cond")->Value = "false";
  sql.Execute();
  EXPECT_EQ(Text("SELECT string_agg(k::text, ',') FROM zel_pgsql_macro_a"), "1");
  EXPECT_EQ(Text("SELECT string_agg(k::text, ',') FROM zel_pgsql_macro_b"), "2");
}

// The metadata component's Filter, FilterOptions, OnFilterRecord and
// IndexFieldNames against the catalog as the server lists it.
TEST_F(PgSQLServer, PgSQLMetaDataFiltersAndOrdersItsRows) {
  Table("zel_pgsql_meta", "id int NOT NULL, \"Name\" text, bb boolean, aa smallint, zz text, ab int8");
  TPgMetaData meta(nullptr);
  meta.SetConnection(conn.get());
  meta.MetaDataKind = "Columns";
  meta.Restrictions.SetText("TABLE_NAME=zel_pgsql_meta\n");
  auto names = [&] {
    std::string out;
    for (meta.First(); !meta.Eof(); meta.Next())
      out += (out.empty() ? "" : ",") + meta.FieldByName("COLUMN_NAME")->GetAsString();
    EXPECT_EQ(meta.RecordCount(), int64_t(std::count(out.begin(), out.end(), ',') + (out.empty() ? 0 : 1)));
    return out;
  };
  auto server = [&](const std::string& where, const std::string& order) {
    std::string r = Text(
        "SELECT string_agg(attname, ',' ORDER BY " + order +
        ") FROM pg_attribute WHERE attrelid = 'zel_pgsql_meta'::regclass AND attnum > 0 AND (" + where + ")");
    return r == "<null>" ? std::string() : r;
  };
  struct Case {
    const char* Filter;
    TFilterOptions Options;
    const char* Index;
    std::string Where, Order;
  };
  const Case cases[] = {
      {"", 0, "", "true", "attnum"},
      {"NULLABLE = 1 AND DATA_LENGTH < 0", 0, "COLUMN_NAME DESC", "NOT attnotnull AND attlen < 0",
       "attname COLLATE \"C\" DESC"},
      {"COLUMN_NAME = 'a*'", 0, "COLUMN_NAME", "attname LIKE 'a%'", "attname COLLATE \"C\""},
      {"COLUMN_NAME = 'a*'", foNoPartialCompare, "", "attname = 'a*'", "attnum"},
      {"COLUMN_NAME = 'NAME' or [COLUMN_NAME] = 'ID'", foCaseInsensitive, "",
       "lower(attname) IN ('name', 'id')", "attnum"},
      {"COLUMN_NAME = 'NAME'", 0, "", "attname = 'NAME'", "attnum"},
      {"POSITION >= 2 and not (COLUMN_NAME = 'bb' or DEFAULT_VALUE is not null)", 0,
       "DATA_LENGTH; POSITION DESC", "attnum >= 2 AND attname <> 'bb'", "attlen, attnum DESC"},
      {"DATA_TYPE = 23 or DATA_TYPE = '20'", 0, "", "atttypid IN (20, 23)", "attnum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    meta.Close();
    meta.SetFilterOptions(c.Options);
    meta.SetFilter(c.Filter);
    meta.SetFiltered(true);
    meta.SetIndexFieldNames(c.Index);
    meta.Open();
    EXPECT_EQ(names(), server(c.Where, c.Order));
  }
  // Changes while open read the catalog again.
  meta.SetFilter("DATA_LENGTH = 2");
  EXPECT_EQ(names(), "aa");
  meta.SetIndexFieldNames("DATA_LENGTH; POSITION DESC");
  meta.SetFiltered(false);
  EXPECT_EQ(names(), server("true", "attlen, attnum DESC"));
  // OnFilterRecord sees each row the filter lets through, its fields on it.
  meta.SetFilter("NULLABLE = 1");
  meta.SetIndexFieldNames("");
  std::string seen;
  meta.OnFilterRecord = [&](TDataSet& ds, bool& accept) {
    String name = ds.FieldByName("COLUMN_NAME")->GetAsString();
    seen += name + ";";
    accept = name != "zz";
  };
  meta.SetFiltered(true);
  EXPECT_EQ(seen, "Name;bb;aa;zz;ab;");
  EXPECT_EQ(names(), "Name,bb,aa,ab");

  // Bad input: the filter and the order stay as they were.
  for (const char* bad : {"COLUMN_NAME = ", "COLUMN_NAME = 'x", "(a = 1", "a = 1 b", "a ! 1", "AND"})
    EXPECT_THROW(meta.SetFilter(bad), EDatabaseError) << bad;
  EXPECT_EQ(meta.Filter(), "NULLABLE = 1");
  EXPECT_THROW(meta.SetIndexFieldNames("COLUMN_NAME UP"), EDatabaseError);
  EXPECT_THROW(meta.SetIndexFieldNames("a;;b"), EDatabaseError);
  EXPECT_EQ(meta.IndexFieldNames(), "");
  EXPECT_TRUE(meta.Active());
  // A field the rows do not have: the open fails and the data set stays closed.
  meta.OnFilterRecord = nullptr;
  EXPECT_THROW(meta.SetFilter("NO_SUCH_FIELD = 1"), EDatabaseError);
  EXPECT_FALSE(meta.Active());
  meta.SetFiltered(false);
  meta.SetIndexFieldNames("NO_SUCH_FIELD");
  EXPECT_THROW(meta.Open(), EDatabaseError);
  EXPECT_FALSE(meta.Active());

  // Read from a form, the component opens once it is read (its connection
  // comes after Active), filtered and ordered.
  TPgConnection form(nullptr);
  Configure(form, *FEnv, FEnv->TrustUser, Db);
  form.Name = "Conn";
  ReadComponentText(form,
                    "object Conn: TPgConnection\n"
                    "  object M: TPgMetaData\n"
                    "    Active = True\n"
                    "    Filtered = True\n"
                    "    Filter = 'DATA_LENGTH < 0 or COLUMN_NAME = ''A*'''\n"
                    "    FilterOptions = 1\n"
                    "    IndexFieldNames = 'COLUMN_NAME DESC'\n"
                    "    MetaDataKind = 'Columns'\n"
                    "    Restrictions = 'TABLE_NAME=zel_pgsql_meta'#13#10\n"
                    "    Connection = 'Conn'\n"
                    "  end\n"
                    "end\n");
  auto* read = dynamic_cast<TPgMetaData*>(form.FindComponent("M"));
  ASSERT_NE(read, nullptr);
  ASSERT_TRUE(read->Active());
  std::string list;
  for (read->First(); !read->Eof(); read->Next())
    list += (list.empty() ? "" : ",") + read->FieldByName("COLUMN_NAME")->GetAsString();
  EXPECT_EQ(list, server("attlen < 0 OR attname LIKE 'a%'", "attname COLLATE \"C\" DESC"));
}

}  // namespace
}  // namespace zel
