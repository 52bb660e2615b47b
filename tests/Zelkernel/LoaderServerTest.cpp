// The COPY loader against the scratch cluster, with libpq's own COPY as the
// oracle: the server's binary COPY output for the same rows, and the table
// a PQputCopyData load of the same rows leaves.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelloader.h"
#include "Zelkernel/Zeltypemap.h"
#include "net/PgSQLNet.h"

namespace zel {
namespace {

using zeltest::PgOracle;
using zeltest::PgResult;

// A COPY through libpq: data in (CopyIn) or the server's output (CopyOut).
struct RawPq {
  explicit RawPq(const std::string& connInfo) : Conn(PQconnectdb(connInfo.c_str())) {
    EXPECT_EQ(PQstatus(Conn), CONNECTION_OK) << PQerrorMessage(Conn);
  }
  ~RawPq() { PQfinish(Conn); }
  void CopyIn(const std::string& sql, const std::string& data) {
    PGresult* r = PQexec(Conn, sql.c_str());
    ASSERT_EQ(PQresultStatus(r), PGRES_COPY_IN) << PQerrorMessage(Conn);
    PQclear(r);
    ASSERT_EQ(PQputCopyData(Conn, data.data(), static_cast<int>(data.size())), 1);
    ASSERT_EQ(PQputCopyEnd(Conn, nullptr), 1);
    r = PQgetResult(Conn);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(Conn);
    PQclear(r);
    while ((r = PQgetResult(Conn))) PQclear(r);
  }
  std::string CopyOut(const std::string& sql) {
    PGresult* r = PQexec(Conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COPY_OUT) << PQerrorMessage(Conn);
    PQclear(r);
    std::string out;
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(Conn, &buf, 0)) > 0) {
      out.append(buf, size_t(n));
      PQfreemem(buf);
    }
    while ((r = PQgetResult(Conn))) PQclear(r);
    return out;
  }
  PGconn* Conn;
};

constexpr const char* MixedColumns =
    "id int4, n numeric, ts timestamp, d date, b bytea, t text, v varchar(20), f float8, ok bool, p point, "
    "big int8, u uuid";

// The rows in COPY text form (the libpq load) and as the application's values.
const std::string MixedText =
    "1\t12345.6789\t2024-05-06 12:00:00\t2024-05-06\t\\\\x00ff5c0a\ta\\tb\\nc\\\\d\tvarchar\t1.5\tt\t(1.5,-2)"
    "\t9000000000\ta0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\n"
    "2\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
    "3\t-0.0001\t1999-12-31 00:00:00\t1970-01-01\t\\\\x\t\tx\t-1e+300\tf\t(0,0)\t-1\t"
    "00000000-0000-0000-0000-000000000000\n";

struct ColumnSpec {
  const char* name;
  uint16_t dataType;
  uint16_t subDataType;
};

// The columns as the type map describes them.
const std::vector<ColumnSpec> MixedSpecs = {
    {"id", dtInt32, dtInt32},    {"n", dtFMTBCD, dtPgNumeric}, {"ts", dtDateTime, dtPgTimeStamp},
    {"d", dtDate, dtPgDate},     {"b", dtBlob, dtBlob},        {"t", dtMemo, dtMemo},
    {"v", dtString, dtString},   {"f", dtFloat, dtFloat},      {"ok", dtBoolean, dtBoolean},
    {"p", dtPgPoint, dtPgPoint}, {"big", dtInt64, dtInt64},    {"u", dtGuid, dtGuid},
};

std::vector<std::vector<Variant>> MixedValues() {
  return {
      {Variant(1), Variant("12345.6789"), Variant::FromDateTime(45418.5), Variant::FromDateTime(45418.0),
       Variant(TBytes{0x00, 0xff, 0x5c, 0x0a}), Variant("a\tb\nc\\d"), Variant("varchar"), Variant(1.5),
       Variant(true), Variant("(1.5,-2)"), Variant(int64_t(9000000000)),
       Variant("{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}")},
      {Variant(2), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
       Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant()},
      {Variant(3), Variant("-0.0001"), Variant::FromDateTime(36525.0), Variant::FromDateTime(25569.0),
       Variant(TBytes{}), Variant(""), Variant("x"), Variant(-1e300), Variant(false), Variant("(0,0)"),
       Variant(int64_t(-1)), Variant("{00000000-0000-0000-0000-000000000000}")},
  };
}

class LoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = zeltest::Server();
    if (!env) GTEST_SKIP();
    conn = zeltest::MakeConnection(*env, env->Admin);
    conn->Connect("");
    pq = std::make_unique<RawPq>(env->AdminConnInfo());
  }
  // A table named Name with Columns, empty.
  void Table(const std::string& name, const std::string& columns) {
    admin.Exec("DROP TABLE IF EXISTS " + name);
    PgResult r = admin.Exec("CREATE TABLE " + name + " (" + columns + ")");
    ASSERT_TRUE(r.Ok) << r.Error;
  }
  std::unique_ptr<TPgSQLLoader> MakeLoader(const String& table, bool textMode,
                                           const std::vector<ColumnSpec>& specs) {
    // The connection hands out its loader.
    std::unique_ptr<TPgSQLLoader> loader(dynamic_cast<TPgSQLLoader*>(conn->NewLoader().release()));
    EXPECT_NE(loader, nullptr);
    loader->SetConnection(conn.get());
    loader->FTableName = table;
    AddColumns(*loader, specs);
    loader->SetProp(prLoaderTextMode, Variant(textMode));
    return loader;
  }
  static void AddColumns(TPgSQLLoader& loader, const std::vector<ColumnSpec>& specs) {
    for (const ColumnSpec& spec : specs)
      static_cast<TPgSQLLoaderColumn*>(loader.AddColumn(spec.name, spec.dataType))->FSubDataType =
          spec.subDataType;
  }
  static void Put(TPgSQLLoader& loader, const std::vector<std::vector<Variant>>& rows) {
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c) loader.PutColumnData(int(c), int(r), rows[r][c]);
  }
  std::string Contents(const std::string& table) {
    return pq->CopyOut("COPY (SELECT * FROM " + table + " ORDER BY 1) TO STDOUT");
  }
  void ExpectUsable() { EXPECT_EQ(zeltest::EngineScalar(*conn, "SELECT 6 * 7"), "42"); }

  const zeltest::ServerEnv* env = nullptr;
  PgOracle admin;
  std::unique_ptr<TPgSQLConnection> conn;
  std::unique_ptr<RawPq> pq;
};

TEST_F(LoaderTest, BinaryPayloadIsTheServersOwnBinaryCopy) {
  Table("zl_bin_ref", MixedColumns);
  Table("zl_bin", MixedColumns);
  pq->CopyIn("COPY zl_bin_ref FROM STDIN", MixedText);
  std::string expected = pq->CopyOut("COPY (SELECT * FROM zl_bin_ref ORDER BY id) TO STDOUT (FORMAT binary)");

  auto loader = MakeLoader("zl_bin", false, MixedSpecs);
  loader->SetProp(prLoaderBufferSize, Variant(1 << 30));  // everything stays in one message
  loader->Prepare();
  ASSERT_FALSE(loader->FIsTextMode);
  Put(*loader, MixedValues());
  loader->DoLoad();
  const TBytes& sent = loader->FNet->GetWriteBuffer();
  ASSERT_GT(sent.size(), 5u);
  EXPECT_EQ(sent[0], 'd');
  std::string ours(sent.begin() + 5, sent.end());
  ours += "\xff\xff";
  ASSERT_EQ(ours.size(), expected.size());
  EXPECT_EQ(ours.substr(0, 19), expected.substr(0, 19));
  for (size_t i = 19; i < ours.size(); ++i)
    ASSERT_EQ(uint8_t(ours[i]), uint8_t(expected[i])) << "first difference at byte " << i;
  loader->Finish();
  EXPECT_EQ(Contents("zl_bin"), Contents("zl_bin_ref"));
  ExpectUsable();
}

TEST_F(LoaderTest, ContentsEqualALibpqLoadInEitherFormat) {
  Table("zl_mix_ref", MixedColumns);
  pq->CopyIn("COPY zl_mix_ref FROM STDIN", MixedText);
  for (bool text : {false, true}) {
    for (int bufferSize : {1, 8192}) {
      SCOPED_TRACE(std::string(text ? "text" : "binary") + " buffer " + std::to_string(bufferSize));
      Table("zl_mix", MixedColumns);
      auto loader = MakeLoader("zl_mix", text, MixedSpecs);
      loader->SetProp(prLoaderBufferSize, Variant(bufferSize));
      loader->Prepare();
      EXPECT_EQ(loader->FIsTextMode, text);
      Put(*loader, MixedValues());
      loader->Finish();
      EXPECT_EQ(Contents("zl_mix"), Contents("zl_mix_ref"));
    }
  }
  ExpectUsable();
}

TEST_F(LoaderTest, ColumnsWithoutABinaryWriterLoadAsText) {
  const char* columns = "id int4, a int4[], addr inet, bits bit(3), r int4range";
  Table("zl_txt_ref", columns);
  Table("zl_txt", columns);
  const std::string text = "1\t{1,NULL,3}\t10.1.2.3/8\t101\t[1,5)\n2\t{}\t::1\t000\tempty\n";
  pq->CopyIn("COPY zl_txt_ref FROM STDIN", text);
  // Read as text by the type map: strings of no text type, or bit strings.
  auto loader = MakeLoader("zl_txt", false,
                           {{"id", dtInt32, dtInt32},
                            {"a", dtString, dtUnknown},
                            {"addr", dtString, dtUnknown},
                            {"bits", dtString, dtPgBit},
                            {"r", dtString, dtUnknown}});
  loader->Prepare();
  EXPECT_TRUE(loader->FIsTextMode);
  Put(*loader, {{Variant(1), Variant("{1,NULL,3}"), Variant("10.1.2.3/8"), Variant("101"), Variant("[1,5)")},
                {Variant(2), Variant("{}"), Variant("::1"), Variant("000"), Variant("empty")}});
  loader->Finish();
  EXPECT_EQ(Contents("zl_txt"), Contents("zl_txt_ref"));
}

// A failure while loading ends the COPY (nothing of it lands) and the
// connection goes on: a value the writer refuses, a value the server
// refuses, a constraint the rows break.
TEST_F(LoaderTest, AFailedLoadEndsTheCopyAndTheConnectionGoesOn) {
  struct Case {
    const char* name;
    bool text;
    std::vector<std::vector<Variant>> rows;
    const char* sqlState;      // "" for a client-side failure
    uint16_t sType = dtInt16;  // the type the loader is told for s
  };
  std::vector<Case> cases = {
      {"int2 out of range (client)", false, {{Variant(1), Variant(70000)}}, ""},
      {"bad value (server, text)", true, {{Variant(2), Variant("x")}}, "22P02", dtMemo},
      {"bad value (client, text)", true, {{Variant(1), Variant("x")}}, ""},
      {"duplicate key (binary)", false, {{Variant(1), Variant(1)}, {Variant(1), Variant(2)}}, "23505"},
      {"check violation (text)", true, {{Variant(1), Variant(-5)}}, "23514"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::streamoff from = 0;
    zeltest::ServerLogSince(admin, 0, &from);
    Table("zl_fail", "id int4 PRIMARY KEY, s int2 CHECK (s >= 0)");
    const std::vector<ColumnSpec> specs = {{"id", dtInt32, dtInt32}, {"s", c.sType, c.sType}};
    auto loader = MakeLoader("zl_fail", c.text, specs);
    // Small blocks: rows reach the server before the failure.
    loader->SetProp(prLoaderBufferSize, Variant(1));
    loader->Prepare();
    // A row that goes out before the failure is dropped with the rest.
    std::vector<std::vector<Variant>> rows = c.rows;
    auto sValue = [&](int v) { return c.sType == dtMemo ? Variant(std::to_string(v)) : Variant(v); };
    rows.insert(rows.begin(), {Variant(100), sValue(1)});
    try {
      Put(*loader, rows);
      loader->Finish();
      ADD_FAILURE() << "the load succeeded";
    } catch (const EPgError& e) {
      EXPECT_EQ(e.SqlState(), c.sqlState);
    } catch (const Exception& e) {
      EXPECT_STREQ(c.sqlState, "") << e.what();
    }
    // The server was told why the COPY ended when the client gave up.
    if (!*c.sqlState) {
      EXPECT_NE(zeltest::ServerLogSince(admin, from).find("COPY from stdin failed"), std::string::npos);
    }
    EXPECT_EQ(conn->GetProtocol()->GetProtocolState(), TPgProtocolState::psIsReadyForQuery);
    ExpectUsable();
    EXPECT_EQ(admin.Exec("SELECT count(*) FROM zl_fail").Scalar(), "0");
    // The loader is reusable on the same connection.
    loader->Reset();
    loader->FTableName = "zl_fail";
    AddColumns(*loader, specs);
    loader->Prepare();
    Put(*loader, {{Variant(7), sValue(7)}});
    loader->Finish();
    EXPECT_EQ(admin.Exec("SELECT count(*) FROM zl_fail").Scalar(), "1");
  }
}

// Names are identifiers whatever they hold: the server runs the one COPY.
TEST_F(LoaderTest, HostileNamesNeverChangeTheStatement) {
  const std::string table = "zl \"q\"; DROP TABLE zl_victim; --\nx";
  const std::string column = "c\"); DROP TABLE zl_victim; --";
  admin.Exec("CREATE TABLE IF NOT EXISTS zl_victim (i int)");
  admin.Exec("DROP TABLE IF EXISTS \"zl \"\"q\"\"; DROP TABLE zl_victim; --\nx\"");
  PgResult r = admin.Exec(
      "CREATE TABLE \"zl \"\"q\"\"; DROP TABLE zl_victim; --\nx\" (\"c\"\"); DROP TABLE "
      "zl_victim; --\" text, \"Upper\" int)");
  ASSERT_TRUE(r.Ok) << r.Error;
  conn->ExecuteSQL("SET log_statement = 'all'");
  // Only this session's lines: other tests log their own DDL beside it.
  const std::string pid = zeltest::EngineScalar(*conn, "SELECT pg_backend_pid()");
  std::streamoff from = 0;
  zeltest::ServerLogSince(admin, 0, &from);
  // Another session's DDL in the same stretch of the log is not this one's.
  admin.Exec("SET log_statement = 'all'");
  admin.Exec("DROP TABLE IF EXISTS zl_not_a_table");
  for (bool text : {false, true}) {
    auto loader = std::make_unique<TPgSQLLoader>();
    loader->SetConnection(conn.get());
    loader->FTableName = PgSQLInfo().Quote(table);  // a name with a dot or blank is given quoted
    loader->AddColumn(column, dtMemo)->Name = column;
    static_cast<TPgSQLLoaderColumn*>(loader->AddColumn("Upper", dtInt32))->FSubDataType = dtInt32;
    static_cast<TPgSQLLoaderColumn*>(loader->GetColumn(0))->FSubDataType = dtMemo;
    loader->SetProp(prLoaderTextMode, Variant(text));
    loader->Prepare();
    Put(*loader, {{Variant("v"), Variant(1)}});
    loader->Finish();
  }
  EXPECT_EQ(admin.Exec("SELECT count(*) FROM \"zl \"\"q\"\"; DROP TABLE zl_victim; --\nx\"").Scalar(), "2");
  EXPECT_TRUE(admin.Exec("SELECT 1 FROM zl_victim").Ok);
  std::string log = zeltest::BackendLogSince(admin, from, pid);
  // The log indents the lines of a statement after its first.
  const std::string names =
      "\"zl \"\"q\"\"; DROP TABLE zl_victim; --\n\tx\"(\"c\"\"); DROP TABLE zl_victim; --\", "
      "\"Upper\") FROM STDIN";
  EXPECT_NE(log.find(": COPY BINARY " + names), std::string::npos) << log;
  EXPECT_NE(log.find(": COPY " + names), std::string::npos) << log;
  EXPECT_EQ(log.find("statement: DROP"), std::string::npos);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

std::string PqScalar(PGconn* pq, const char* sql) {
  PGresult* r = PQexec(pq, sql);
  std::string v = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

// Protocol 2.0 (a 13 server): the load is text whatever TextMode says, and
// a load that fails on the client still ends the COPY without a row of it.
// Row numbers may leap: the row being filled is sent once, the rows between
// never existed, and a column the new row leaves unset sends the value
// before (the values are kept unless cleared).
TEST_F(LoaderTest, ARowNumberThatLeapsSendsTheFilledRowOnce) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text);
    Table("zl_leap", "id int4, t text");
    auto loader = MakeLoader("zl_leap", text, {{"id", dtInt32, dtInt32}, {"t", dtMemo, dtMemo}});
    loader->Prepare();
    loader->PutColumnData(0, 0, Variant(10));
    loader->PutColumnData(1, 0, Variant("a"));
    loader->PutColumnData(0, 1, Variant(11));
    loader->PutColumnData(1, 1, Variant("b"));
    loader->PutColumnData(0, 3, Variant(13));
    loader->DoLoad();
    loader->Finish();
    EXPECT_EQ(Contents("zl_leap"), "10\ta\n11\tb\n13\tb\n");
    ExpectUsable();
  }
}

TEST(LoaderProto20, LoadsTextAndAFailedLoadLeavesTheConnectionUsable) {
  ZEL_REQUIRE_SERVER(env);
  const char* port = std::getenv("ZEL_PG13_PORT");
  ASSERT_NE(port, nullptr) << "ZEL_PG13_PORT is not set: run the tests through scripts/test";
  zeltest::ServerEnv other = *env;
  other.Port = std::atoi(port);
  RawPq pq("host=" + env->Host + " port=" + port + " dbname=" + env->Database + " user=" + env->Admin);
  PQclear(PQexec(pq.Conn, "DROP TABLE IF EXISTS zl_20; DROP TABLE IF EXISTS zl_20_ref"));
  PQclear(PQexec(pq.Conn,
                 "CREATE TABLE zl_20 (id int4, s int2, t text); CREATE TABLE zl_20_ref (LIKE zl_20); "
                 "GRANT ALL ON zl_20 TO PUBLIC"));
  pq.CopyIn("COPY zl_20_ref FROM STDIN", "1\t2\ta\\tb\\\\c\n2\t\\N\t\\N\n");

  auto conn = zeltest::MakeConnection(other, env->Md5User);
  conn->SetProp(prProtocolVersion, 0);
  conn->Connect("");
  ASSERT_EQ(conn->GetProtocolVersion(), TProtocolVersion::pv20);
  auto load = [&](const std::vector<std::vector<Variant>>& rows) {
    TPgSQLLoader loader;
    loader.SetConnection(conn.get());
    loader.FTableName = "zl_20";
    for (auto [name, type] : {std::pair{"id", dtInt32}, {"s", dtInt16}, {"t", dtMemo}})
      static_cast<TPgSQLLoaderColumn*>(loader.AddColumn(name, type))->FSubDataType = type;
    loader.SetProp(prLoaderBufferSize, Variant(1));
    loader.Prepare();
    EXPECT_TRUE(loader.FIsTextMode);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c) loader.PutColumnData(int(c), int(r), rows[r][c]);
    loader.Finish();
  };
  // A value the client cannot encode, after a row that went out.
  EXPECT_THROW(load({{Variant(9), Variant(1), Variant("x")}, {Variant(9), Variant(70000), Variant("y")}}),
               Exception);
  // 2.0 cannot take a COPY back: the session ends with it, and nothing
  // lands.
  EXPECT_FALSE(conn->GetConnected());
  EXPECT_EQ(PqScalar(pq.Conn, "SELECT count(*) FROM zl_20"), "0");
  conn->Connect("");
  load({{Variant(1), Variant(2), Variant("a\tb\\c")}, {Variant(2), Variant::Null(), Variant::Null()}});
  EXPECT_EQ(pq.CopyOut("COPY zl_20 TO STDOUT"), pq.CopyOut("COPY zl_20_ref TO STDOUT"));
}

}  // namespace
}  // namespace zel
