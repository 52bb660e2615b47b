// Every statement the generator writes is run on the scratch cluster through
// libpq with its parameter values; the table is then read back with libpq.
// Tables and columns carry names that only survive correct quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "TestRecord.h"
#include "Zelstatements/Zelstatements.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

using namespace zel;
using zeltest::PgOracle;
using zeltest::PgResult;
using zeltest::TestRecord;

namespace {

using Row = std::vector<std::optional<std::string>>;

// Each test works in a schema of its own, so tests may run side by side.
std::string& Schema() {
  static std::string schema;
  return schema;
}

// Names that break unquoted or badly quoted SQL.
const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {"a\"b",
                                                 "x;y",
                                                 "Mixed Case",
                                                 "select",
                                                 "it's",
                                                 "Gr\xc3\xbc"
                                                 "\xc3\x9f"
                                                 "e"};
  return names;
}

std::string Ident(PgOracle& pg, const std::string& name) {
  PgResult r = pg.Exec("SELECT quote_ident($1)", {name});
  EXPECT_TRUE(r.Ok) << r.Error;
  return r.Scalar();
}

// A table named `base` with a serial key named `base`, a text column, a
// generated column and a column with a server default; the field
// descriptors come from the server's catalog.
struct CatalogTable {
  std::string Qualified;  // schema.table as the server quotes it
  std::string Sequence;   // the key's sequence as the server names it
  std::vector<std::unique_ptr<zeltest::GenField>> Fields;
  TKeyAndDataFields KeyAndData;
  zeltest::GenField* Key = nullptr;
  zeltest::GenField* Val = nullptr;
};

CatalogTable MakeTable(PgOracle& pg, const std::string& base) {
  CatalogTable t;
  std::string tbl = Ident(pg, base), key = tbl, val = Ident(pg, base + " val"), gen = Ident(pg, base + "_g"),
              def = Ident(pg, "d" + base);
  t.Qualified = Schema() + "." + tbl;
  PgResult r =
      pg.Exec("CREATE TABLE " + t.Qualified + " (" + key + " serial PRIMARY KEY, " + val + " text, " + gen +
              " integer GENERATED ALWAYS AS (length(" + val + ")) STORED, " + def + " integer DEFAULT 42)");
  EXPECT_TRUE(r.Ok) << r.Error;
  t.Sequence = pg.Exec("SELECT pg_get_serial_sequence($1, $2)", {t.Qualified, base}).Scalar();
  r = pg.Exec(
      "SELECT a.attname, a.attgenerated <> '', a.attnum = ANY(coalesce(i.indkey::int2[], '{}')) "
      "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
      "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      {t.Qualified});
  EXPECT_TRUE(r.Ok) << r.Error;
  for (const Row& row : r.Rows) {
    auto f = zeltest::MakeField(*row[0], 1, *row[1] == "t");
    f->IsKey = *row[2] == "t";
    t.KeyAndData.DataFieldDescs.push_back(f.get());
    if (f->IsKey) {
      t.KeyAndData.KeyFieldDescs.push_back(f.get());
      t.Key = f.get();
    }
    if (f->ActualName == base + " val") t.Val = f.get();
    t.Fields.push_back(std::move(f));
  }
  EXPECT_EQ(t.Fields.size(), 4u);
  EXPECT_NE(t.Key, nullptr);
  return t;
}

struct GeneratorServer : ::testing::Test {
  void SetUp() override {
    const zeltest::ServerEnv* env = zeltest::Server();
    ASSERT_NE(env, nullptr) << "no scratch cluster: run the tests through scripts/test";
    pg = std::make_unique<PgOracle>(env->AdminConnInfo());
    ASSERT_TRUE(pg->Connected());
    Schema() = std::string("zel_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : Schema()) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(pg->Exec(std::string("DROP SCHEMA IF EXISTS ") + Schema() + " CASCADE").Ok);
    ASSERT_TRUE(pg->Exec(std::string("CREATE SCHEMA ") + Schema()).Ok);
  }
  void TearDown() override {
    if (pg) pg->Exec(std::string("DROP SCHEMA IF EXISTS ") + Schema() + " CASCADE");
  }
  // Runs a generated statement with its parameter values.
  PgResult Run(const TCustomZelstatements& gen, const std::string& sql, const TestRecord& rec) {
    PgResult r = pg->Exec(sql, rec.Bind(gen.Params()));
    EXPECT_TRUE(r.Ok) << sql << "\n" << r.Error;
    return r;
  }
  // The table's rows (key, text, generated, default) in key order.
  std::vector<Row> Rows(const CatalogTable& t) {
    PgResult r = pg->Exec("SELECT * FROM " + t.Qualified + " ORDER BY 1");
    EXPECT_TRUE(r.Ok) << r.Error;
    return r.Rows;
  }
  std::unique_ptr<PgOracle> pg;
};

TEST_F(GeneratorServer, GeneratorStatementsRunOnHostileNames) {
  for (const std::string& base : HostileNames()) {
    SCOPED_TRACE(base);
    CatalogTable t = MakeTable(*pg, base);
    ASSERT_NE(t.Val, nullptr);
    TCustomZelstatements gen;
    gen.UpdatingTable = t.Qualified;
    gen.KeySequence = t.Sequence;
    TKdParamsInfo info;

    // A plain INSERT with the key given; the generated column takes DEFAULT.
    TestRecord rec;
    rec.Set(t.Key, std::nullopt, "100");
    rec.Set(t.Val, std::nullopt, "one");
    for (auto& f : t.Fields)
      if (f->FIsGenerated) rec.Set(f.get(), std::nullopt, "999");
    std::string sql = gen.GenerateSQL(stInsert, info, t.KeyAndData, rec);
    EXPECT_NE(sql.find("DEFAULT"), std::string::npos) << sql;
    Run(gen, sql, rec);
    EXPECT_EQ(Rows(t), (std::vector<Row>{{"100", "one", "3", "42"}}));

    // INSERT taking its key from the sequence, read back with RETURNING
    // together with the server's values.
    TestRecord rec2;
    rec2.Set(t.Val, std::nullopt, "four");
    gen.KeyGeneratorField = t.Key;
    gen.SetSequenceRequestUseReturning(true);
    gen.DMLRefresh = true;
    sql = gen.GenerateSQL(stInsert, info, t.KeyAndData, rec2);
    EXPECT_NE(sql.find("NEXTVAL("), std::string::npos) << sql;
    PgResult r = Run(gen, sql, rec2);
    std::string lastValue = pg->Exec("SELECT last_value FROM " + t.Sequence).Scalar();
    EXPECT_EQ(r.Rows, (std::vector<Row>{{lastValue, "four", "4", "42"}}));
    EXPECT_EQ(Rows(t), (std::vector<Row>{{lastValue, "four", "4", "42"}, {"100", "one", "3", "42"}}));

    // No column to write: DEFAULT VALUES, the key from the column default.
    gen.SetSequenceRequestUseReturning(false);
    TestRecord empty;
    sql = gen.GenerateSQL(stInsert, info, t.KeyAndData, empty);
    EXPECT_NE(sql.find("DEFAULT VALUES"), std::string::npos) << sql;
    r = Run(gen, sql, empty);
    ASSERT_EQ(r.Rows.size(), 1u);
    std::string third = *r.Rows[0][0];
    EXPECT_EQ(r.Rows[0], (Row{third, std::nullopt, std::nullopt, "42"}));

    // UPDATE with RETURNING.
    TestRecord upd;
    upd.Set(t.Key, "100", "100");
    upd.Set(t.Val, "one", "eleven");
    sql = gen.GenerateSQL(stUpdate, info, t.KeyAndData, upd);
    r = Run(gen, sql, upd);
    EXPECT_EQ(r.Rows, (std::vector<Row>{{"100", "eleven", "6", "42"}}));

    // Refresh reads the record by its key.
    upd.Set(t.Key, "100", "100");
    sql = gen.GenerateSQL(stRefresh, info, t.KeyAndData, upd);
    r = Run(gen, sql, upd);
    EXPECT_EQ(r.Rows, (std::vector<Row>{{"100", "eleven", "6", "42"}}));

    // Lock: inside a transaction it locks the one row.
    ASSERT_TRUE(pg->Exec("BEGIN").Ok);
    sql = gen.GenerateSQL(stLock, info, t.KeyAndData, upd);
    r = Run(gen, sql, upd);
    EXPECT_EQ(r.Rows.size(), 1u);
    ASSERT_TRUE(pg->Exec("COMMIT").Ok);

    // Count over the data set's text, ORDER BY and FOR UPDATE included.
    gen.Service().BaseSQL = "SELECT * FROM " + t.Qualified + " ORDER BY 1 FOR UPDATE;";
    r = pg->Exec(gen.GenerateRecCountSQL(true));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Scalar(), "3");

    // Table SQL pages through the rows in order.
    gen.SetLimit(1);
    gen.SetOffset(1);
    r = pg->Exec(gen.GenerateTableSQL(t.Qualified, "1"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Rows, (std::vector<Row>{Rows(t)[1]}));

    // DELETE removes exactly the record.
    sql = gen.GenerateSQL(stDelete, info, t.KeyAndData, upd);
    Run(gen, sql, upd);
    std::vector<Row> left = Rows(t);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const Row& row) { return row[0] == "100"; }));

    // TRUNCATE empties this table and no other.
    r = pg->Exec(gen.GenerateEmptyTableSQL(t.Qualified));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(Rows(t).empty());
  }
  // Every table is still there: no name ended a statement early.
  EXPECT_EQ(
      pg->Exec(std::string("SELECT count(*) FROM pg_tables WHERE schemaname = '") + Schema() + "'").Scalar(),
      std::to_string(HostileNames().size()));
}

TEST_F(GeneratorServer, GeneratorLockFailsAtOnceWhenHeld) {
  CatalogTable t = MakeTable(*pg, "Mixed Case");
  ASSERT_TRUE(pg->Exec("INSERT INTO " + t.Qualified + " DEFAULT VALUES").Ok);
  PgOracle other(zeltest::Server()->AdminConnInfo());
  ASSERT_TRUE(other.Exec("BEGIN").Ok);
  ASSERT_TRUE(other.Exec("SELECT * FROM " + t.Qualified + " FOR UPDATE").Ok);
  // A lock that waited would end in this time-out, with its own message.
  ASSERT_TRUE(pg->Exec("SET lock_timeout = '5s'").Ok);
  TCustomZelstatements gen;
  gen.UpdatingTable = t.Qualified;
  TestRecord rec;
  rec.Set(t.Key, "1", "1");
  TKdParamsInfo info;
  std::string sql = gen.GenerateSQL(stLock, info, t.KeyAndData, rec);
  PgResult r = pg->Exec(sql, rec.Bind(gen.Params()));
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.SqlState, "55P03");
  EXPECT_NE(r.Error.find("could not obtain lock on row"), std::string::npos) << r.Error;
  other.Exec("ROLLBACK");
}

// The count equals libpq's number of rows of the query itself.
TEST_F(GeneratorServer, GeneratorCountMatchesTheQuery) {
  ASSERT_TRUE(pg->Exec(std::string("CREATE TABLE ") + Schema() +
                       ".c AS SELECT g AS n, 'abc' || g AS x FROM generate_series(1, 7) g")
                  .Ok);
  const std::string c = Schema() + ".c";
  const std::string queries[] = {
      "SELECT * FROM " + c + " ORDER BY n DESC",
      "SELECT * FROM " + c + " ORDER BY n FOR UPDATE",
      "SELECT substring(x from 1 for 2) FROM " + c + " WHERE n > 2",
      "SELECT * FROM (SELECT * FROM " + c + " WHERE n < 5 FOR SHARE) s",
      "SELECT * FROM " + c + " WHERE n IN (SELECT n FROM " + c + " ORDER BY n LIMIT 3);",
      "SELECT * FROM " + c + " ORDER BY n LIMIT 4 ;  ",
  };
  for (const std::string& q : queries) {
    TCustomZelstatements gen;
    gen.Service().SQL = q;
    PgResult count = pg->Exec(gen.GenerateRecCountSQL(false));
    PgResult rows = pg->Exec(q);
    ASSERT_TRUE(count.Ok) << q << "\n" << count.Error;
    ASSERT_TRUE(rows.Ok) << q << "\n" << rows.Error;
    EXPECT_EQ(count.Scalar(), std::to_string(rows.Rows.size())) << q;
  }
}

}  // namespace
