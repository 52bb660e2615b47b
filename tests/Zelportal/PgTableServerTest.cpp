// The table component against the scratch cluster: rows as libpq reads
// the same SELECT, reopening on a new limit, and a hostile table name.
#include <gtest/gtest.h>

#include "PortalSupport.h"
#include "Zelportal/PgTable.h"
#include "rtl/ResStrings.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;

// Runs TPgTable against a real server and compares it with what a second, plain libpq session
// reads from the same table. SetUp creates and grants a 50-row table through admin, then logs c in
// as the trusted role and hangs t on it, so a test only sets properties and opens t. The table has
// to exist before t opens. Since t is declared after c, it is destroyed first, while its
// connection still exists.
class PgTableServer : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    FEnv = env;
    admin = std::make_unique<PgOracle>();
    ASSERT_TRUE(admin->Connected());
    // One table per test: the tests run side by side.
    for (char ch : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
      table += char(std::tolower(static_cast<unsigned char>(ch)));
    // The DROP clears what an earlier run left behind. Names repeat every seven rows: ids 3, 10
    // and 17 all carry n3.
    ASSERT_TRUE(admin
                    ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                           " (id int, name text); " + "INSERT INTO " + table +
                           " SELECT g, 'n' || (g % 7) FROM generate_series(1, 50) g; " + "GRANT ALL ON " +
                           table + " TO " + env->TrustUser)
                    .Ok);
    Configure(c, *env, env->TrustUser);
    c.Connect();
    t.SetConnection(&c);
  }
  // Starts from First, so the cursor may stand anywhere beforehand; afterwards it is at the end.
  // Ids are read as strings to match libpq's text values.
  std::vector<std::string> Ids(TDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("id")->GetAsString());
    return out;
  }
  std::vector<std::string> PsqlIds(const std::string& tail) {
    std::vector<std::string> out;
    for (auto& row : admin->Exec("SELECT id FROM " + table + " " + tail).Rows) out.push_back(*row[0]);
    return out;
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> admin;
  std::string table = "zel_pgt_";
  TPgConnection c{nullptr};
  TPgTable t{nullptr};
};

TEST_F(PgTableServer, PgTableRowsEqualTheSameSelect) {
  // A limit of -1 means no limit, while 0 is a real limit that yields no rows. LIMIT 10 OFFSET 20
  // gives ids 21 to 30.
  struct Case {
    const char* order;
    int limit, offset;
    const char* tail;
  } cases[] = {
      {"", -1, 0, "ORDER BY id"},  // the table as stored, compared in id order
      {"name DESC, id", -1, 0, "ORDER BY name DESC, id"},
      {"id", 10, 20, "ORDER BY id LIMIT 10 OFFSET 20"},
      {"id DESC", 0, 0, "ORDER BY id DESC LIMIT 0"},
      {"id", -1, 45, "ORDER BY id OFFSET 45"},
  };
  t.SetTableName("  " + table + "\t ");
  EXPECT_EQ(t.TableName(), table);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tail);
    t.SetOrderFields(k.order);
    t.SetLimit(k.limit);
    t.SetOffset(k.offset);
    t.Open();
    std::vector<std::string> ours = Ids(t);
    // Without ORDER BY the server promises no order, so the ids are sorted here, and by number: as
    // strings "10" would come before "2".
    if (!*k.order)
      std::sort(ours.begin(), ours.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(ours, PsqlIds(k.tail));
    // The text is checked too, because the rows alone would not reveal a needless OFFSET 0.
    EXPECT_EQ(t.SQL().find("OFFSET") != String::npos, k.offset >= 1) << t.SQL();
    EXPECT_EQ(t.SQL().find("LIMIT") != String::npos, k.limit >= 0) << t.SQL();
    t.Close();
  }
}

TEST_F(PgTableServer, PgTableNewLimitReopensAnOpenTable) {
  t.SetTableName(table);
  t.SetOrderFields("id");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 50);
  t.SetLimit(3);
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(Ids(t), (std::vector<std::string>{"1", "2", "3"}));
  // The limit of 3 still holds, but only two rows follow the first 48.
  t.SetOffset(48);
  EXPECT_EQ(Ids(t), (std::vector<std::string>{"49", "50"}));
  t.SetLimit(1);
  EXPECT_EQ(Ids(t), (std::vector<std::string>{"49"}));
  // Counting down from 50, skipping 48 leaves 2 and 1, and the limit of 1 keeps the 2.
  t.SetOrderFields("id DESC");
  EXPECT_EQ(Ids(t), (std::vector<std::string>{"2"}));
}

TEST_F(PgTableServer, PgTableWithoutANameRefuses) {
  try {
    t.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(String(e.what()), LoadResString(STableNameNotDefined));
  }
}

TEST_F(PgTableServer, PgTableEmptyTableOfAHostileNameEmptiesOnlyIt) {
  // "Ab" and d are what the name would fall apart into at its quote and semicolon. Each holds a
  // row, so a statement straying onto them would show as a count of 0.
  ASSERT_TRUE(
      admin
          ->Exec(
              "DROP TABLE IF EXISTS \"Ab\"\"c;d\", \"Ab\", d; "
              "CREATE TABLE \"Ab\"\"c;d\" (id int); CREATE TABLE \"Ab\" (id int); CREATE TABLE d (id int); "
              "INSERT INTO \"Ab\"\"c;d\" VALUES (1), (2); INSERT INTO \"Ab\" VALUES (1); "
              "INSERT INTO d VALUES (1); GRANT ALL ON \"Ab\"\"c;d\", \"Ab\", d TO " +
              FEnv->TrustUser)
          .Ok);
  // The name as SQL writes it: quoted, the inner quote doubled.
  t.SetTableName("\"Ab\"\"c;d\"");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  t.EmptyTable();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM \"Ab\"\"c;d\"").Scalar(), "0");
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM \"Ab\"").Scalar(), "1");
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM d").Scalar(), "1");
  t.Close();
  // Written bare, the name is one identifier still (folded as the server
  // folds bare names): no such table, and nothing else is touched.
  ASSERT_TRUE(admin->Exec("INSERT INTO \"Ab\"\"c;d\" VALUES (3)").Ok);
  t.SetTableName("Ab\"c;d");
  EXPECT_THROW(t.EmptyTable(), EPgError);
  // The one row is the 3 inserted above; without it the table would already be empty and a
  // truncation would go unnoticed.
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM \"Ab\"\"c;d\"").Scalar(), "1");
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM \"Ab\"").Scalar(), "1");
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM d").Scalar(), "1");
}

TEST_F(PgTableServer, PgTableProviderParamsFilterTheRows) {
  t.SetTableName(table);
  t.SetOrderFields("id");
  t.SetLimit(2);
  TParams given;
  given.Add("name")->SetAsString("n3");
  t.PSSetParams(given);
  EXPECT_NE(t.SQL().find("WHERE name = :name"), String::npos) << t.SQL();
  t.Open();
  // The filter applies before the limit, giving ids 3 and 10; the first two rows of the table hold
  // no n3 at all.
  EXPECT_EQ(Ids(t), PsqlIds("WHERE name = 'n3' ORDER BY id LIMIT 2"));
  t.Close();
  // A name that is no parameter name never becomes SQL.
  TParams hostile;
  hostile.Add("id = 1 OR true; --")->SetAsInteger(1);
  hostile.Add("x")->SetAsInteger(1);
  EXPECT_THROW(t.PSSetParams(hostile), EDatabaseError);
}

}  // namespace
}  // namespace zel
