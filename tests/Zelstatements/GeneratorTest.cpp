// The generator's statement texts as the dialect writes them.
#include <gtest/gtest.h>

#include "TestRecord.h"
#include "Zelstatements/Zelstatements.h"
#include "Zeltypes/LargeObjects.h"

using namespace zel;
using zeltest::MakeField;
using zeltest::TestRecord;

namespace {

// Compares the generator's statement texts character by character, line breaks included, so a
// changed space or bracket fails a test. In the fixture tests the field lists and the record go
// into GenerateSQL, which returns the text and fills both the info list and Params(). The
// generator and record live through a whole test, so a flag or value set early still holds in
// later checks there. The plain tests build their own generators for table selects, emptying,
// counting, ordering and name quoting.
struct GeneratorFixture : ::testing::Test {
  TCustomZelstatements gen;
  std::unique_ptr<zeltest::GenField> id = MakeField("id", 3), name = MakeField("Name"),
                                     gencol = MakeField("g", 3, true), blob = MakeField("b", 31);
  TKeyAndDataFields fields;
  TestRecord rec;
  TKdParamsInfo info;
  void SetUp() override {
    gen.UpdatingTable = "\"Mixed Case\"";
    // The key is listed here and again among the data fields: the WHERE clauses are built from
    // this list, the column and RETURNING lists from the other. Both hold raw pointers, so the
    // fixture's unique_ptrs must keep the fields alive.
    fields.KeyFieldDescs = {id.get()};
    fields.DataFieldDescs = {id.get(), name.get(), gencol.get(), blob.get()};
  }
};

TEST_F(GeneratorFixture, GeneratorInsertNumbersParamsAndWritesDefault) {
  rec.Set(id.get(), std::nullopt, "1");
  rec.Set(name.get(), std::nullopt, "x");
  rec.Set(gencol.get(), std::nullopt, "5");
  rec.Set(blob.get(), std::nullopt, "bytes");
  // The generated column is written as DEFAULT although the record holds "5" for it, and it uses
  // up no number. Four columns therefore give three parameters, and the blob after it is $3.
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\"\r\n  (id, \"Name\", g, b)\r\nVALUES\r\n  ($1, $2, DEFAULT, $3)");
  ASSERT_EQ(gen.Params().size(), 3u);
  EXPECT_EQ(gen.Params()[2].Name, "$3");
  EXPECT_EQ(gen.Params()[2].Field, blob.get());
  ASSERT_EQ(info.size(), 3u);
  // Positions are 1-based and point at the placeholder in the text.
  std::string sql = gen.GenerateSQL(stInsert, info, fields, rec);
  // StartPosition is 1-based, hence the minus 1 for substr. EndPosition is exclusive: for "$3" the
  // difference of the two is 2, the length of the placeholder.
  EXPECT_EQ(
      sql.substr(size_t(info[2].StartPosition - 1), size_t(info[2].EndPosition - info[2].StartPosition)),
      "$3");
}

TEST_F(GeneratorFixture, GeneratorInsertWithSequenceAndReturning) {
  // The key is left unset, so the record reports it as null and the sequence can supply it.
  // NEXTVAL is written into the text and takes no parameter, which makes the name $1.
  rec.Set(name.get(), std::nullopt, "x");
  gen.KeySequence = "it's_seq";
  gen.KeyGeneratorField = id.get();
  gen.SetSequenceRequestUseReturning(true);
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\"\r\n  (id, \"Name\")\r\nVALUES\r\n  (NEXTVAL('it''s_seq'), $1)"
            "\r\nRETURNING\r\n  id");
  // Refreshing widens RETURNING from the key alone to the data fields, generated column included,
  // but without the blob.
  gen.DMLRefresh = true;
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\"\r\n  (id, \"Name\")\r\nVALUES\r\n  (NEXTVAL('it''s_seq'), $1)"
            "\r\nRETURNING\r\n  id, \"Name\", g");
  // With both settings off the null key drops out of the column list. KeyGeneratorField is still
  // set, yet KeyGeneratorFieldOfInsert gives null because this insert draws no sequence value.
  gen.SetSequenceRequestUseReturning(false);
  gen.DMLRefresh = false;
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\"\r\n  (\"Name\")\r\nVALUES\r\n  ($1)");
  EXPECT_EQ(gen.KeyGeneratorFieldOfInsert(), nullptr);
}

TEST_F(GeneratorFixture, GeneratorInsertOfNoColumnIsDefaultValues) {
  // With an empty record every field is null and left out. PostgreSQL accepts no empty column
  // list, so the text needs this separate form.
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec), "INSERT INTO \"Mixed Case\" DEFAULT VALUES");
  EXPECT_TRUE(info.empty());
  gen.DMLRefresh = true;
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\" DEFAULT VALUES\r\nRETURNING\r\n  id, \"Name\", g");
}

TEST_F(GeneratorFixture, GeneratorUpdateDeleteLockRefresh) {
  // Equal old and new values leave the key unmodified, so only the name enters SET. Numbering runs
  // on into WHERE, where the key is $2 and bound to its old value, the one the stored row still
  // has.
  rec.Set(id.get(), "7", "7");
  rec.Set(name.get(), "a", "b");
  gen.DMLRefresh = true;
  EXPECT_EQ(gen.GenerateSQL(stUpdate, info, fields, rec),
            "UPDATE \"Mixed Case\"\r\nSET\r\n  \"Name\" = $1\r\nWHERE\r\n  id = $2\r\nRETURNING\r\n  id, "
            "\"Name\", g");
  EXPECT_TRUE(gen.Params()[1].Old);
  EXPECT_EQ(gen.GenerateSQL(stDelete, info, fields, rec), "DELETE FROM \"Mixed Case\"\r\nWHERE\r\n  id = $1");
  EXPECT_EQ(gen.GenerateSQL(stLock, info, fields, rec),
            "SELECT * FROM \"Mixed Case\"\r\nWHERE\r\n  id = $1\r\nFOR UPDATE NOWAIT");
  // The quick refresh leaves the blob out; the check for a deleted record
  // reads the key alone.
  EXPECT_EQ(gen.GenerateSQL(stRefreshQuick, info, fields, rec),
            "SELECT id, \"Name\", g FROM \"Mixed Case\"\r\nWHERE\r\n  id = $1");
  EXPECT_EQ(gen.GenerateSQL(stRefreshCheckDeleted, info, fields, rec),
            "SELECT id FROM \"Mixed Case\"\r\nWHERE\r\n  id = $1");
  // An old NULL key is compared with IS NULL.
  rec.Set(id.get(), std::nullopt, std::nullopt);
  // IS NULL needs no placeholder, so the info list must come back empty and not keep the entry of
  // the statement before.
  EXPECT_EQ(gen.GenerateSQL(stDelete, info, fields, rec),
            "DELETE FROM \"Mixed Case\"\r\nWHERE\r\n  id IS NULL");
  EXPECT_TRUE(info.empty());
  // Nothing modified: no UPDATE at all.
  rec.Set(name.get(), "a", "a");
  EXPECT_EQ(gen.GenerateSQL(stUpdate, info, fields, rec), "");
}

// A large-object column is judged by its object: an empty value with an
// object is not null, and a replaced object is a change. It never appears in
// a RETURNING list.
TEST_F(GeneratorFixture, GeneratorLargeObjectByOID) {
  auto lo = MakeField("lo", 108);
  fields.DataFieldDescs = {id.get(), lo.get()};
  TPgSQLLargeObject obj;
  rec.Set(id.get(), "1", "1");
  // The record keeps a pointer to the object, so later calls on obj change what the generator sees
  // without another SetBlob.
  rec.SetBlob(lo.get(), &obj);
  gen.DMLRefresh = true;
  // An object with no OID set yet counts as null and unchanged: the insert omits the column and
  // the update has nothing to write.
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\"\r\n  (id)\r\nVALUES\r\n  ($1)\r\nRETURNING\r\n  id");
  EXPECT_EQ(gen.GenerateSQL(stUpdate, info, fields, rec), "");
  obj.SetOID(4711);
  EXPECT_EQ(gen.GenerateSQL(stInsert, info, fields, rec),
            "INSERT INTO \"Mixed Case\"\r\n  (id, lo)\r\nVALUES\r\n  ($1, $2)\r\nRETURNING\r\n  id");
  EXPECT_EQ(gen.GenerateSQL(stUpdate, info, fields, rec),
            "UPDATE \"Mixed Case\"\r\nSET\r\n  lo = $1\r\nWHERE\r\n  id = $2\r\nRETURNING\r\n  id");
  // After this the current OID is also the old one, so the column no longer counts as changed.
  obj.ResetOldOID();
  EXPECT_EQ(gen.GenerateSQL(stUpdate, info, fields, rec), "");
  // Only blob columns: no RETURNING at all rather than an empty one.
  fields.DataFieldDescs = {lo.get(), blob.get()};
  obj.SetOID(4712);
  // The key is still found for WHERE though it is no longer a data field.
  EXPECT_EQ(gen.GenerateSQL(stUpdate, info, fields, rec),
            "UPDATE \"Mixed Case\"\r\nSET\r\n  lo = $1\r\nWHERE\r\n  id = $2");
}

TEST(Generator, TableSQLLimitOffset) {
  struct Case {
    int limit, offset;
    const char* tail;
  } cases[] = {{-1, 0, ""},
               {0, 0, " LIMIT 0"},
               {-1, 5, " OFFSET 5"},
               {10, 5, " LIMIT 10 OFFSET 5"},
               {3, -2, " LIMIT 3"}};
  for (const Case& c : cases) {
    TCustomZelstatements gen;
    gen.SetLimit(c.limit);
    gen.SetOffset(c.offset);
    EXPECT_EQ(gen.GenerateTableSQL("public.\"a\"\"b\"", "id DESC"),
              std::string("SELECT * FROM public.\"a\"\"b\"\r\nORDER BY id DESC") + c.tail);
  }
}

TEST(Generator, EmptyTableWritesTheNormalisedName) {
  TCustomZelstatements gen;
  EXPECT_EQ(gen.GenerateEmptyTableSQL("\"Mixed Case\""), "TRUNCATE TABLE \"Mixed Case\"");
  // A bare name that is no plain identifier gets quoted, so the semicolon stays part of the name;
  // names already quoted are not quoted twice.
  EXPECT_EQ(gen.GenerateEmptyTableSQL("x;y"), "TRUNCATE TABLE \"x;y\"");
  EXPECT_EQ(gen.GenerateEmptyTableSQL("s.\"t\"\"u\""), "TRUNCATE TABLE s.\"t\"\"u\"");
}

TEST(Generator, RecordCountText) {
  // Sorting cannot alter a count, so ORDER BY goes, while LIMIT can and stays. A locking clause is
  // cut at its keyword, leaving the space before it. Only the outer level is touched: the same
  // words inside brackets, quotes or a window stay. A closing semicolon must go because the text
  // becomes a subquery.
  struct Case {
    const char* sql;
    const char* counted;
  } cases[] = {
      {"SELECT * FROM t ORDER BY a", "SELECT * FROM t"},
      {"SELECT * FROM t ORDER BY a LIMIT 3", "SELECT * FROM t LIMIT 3"},
      {"SELECT * FROM t FOR UPDATE", "SELECT * FROM t "},
      {"SELECT * FROM t ORDER BY a FOR UPDATE", "SELECT * FROM t "},
      {"SELECT substring(x from 1 for 2) FROM t", "SELECT substring(x from 1 for 2) FROM t"},
      {"SELECT * FROM (SELECT * FROM t FOR SHARE) s", "SELECT * FROM (SELECT * FROM t FOR SHARE) s"},
      {"SELECT 'for', \"for\" FROM t;", "SELECT 'for', \"for\" FROM t"},
      {"SELECT * FROM t ORDER BY a;  ", "SELECT * FROM t"},
      {"SELECT rank() OVER (ORDER BY a) FROM t", "SELECT rank() OVER (ORDER BY a) FROM t"},
  };
  for (const Case& c : cases) {
    TCustomZelstatements gen;
    gen.Service().BaseSQL = c.sql;
    EXPECT_EQ(gen.GenerateRecCountSQL(true), std::string("SELECT count(*) FROM (\r") + c.counted + "\r) t")
        << c.sql;
  }
}

TEST(Generator, RecordCountTakesTheCurrentOrBaseText) {
  TCustomZelstatements gen;
  gen.Service().BaseSQL = "SELECT 1";
  gen.Service().SQL = "SELECT 2";
  // True selects BaseSQL, false the current SQL.
  EXPECT_EQ(gen.GenerateRecCountSQL(true), "SELECT count(*) FROM (\rSELECT 1\r) t");
  EXPECT_EQ(gen.GenerateRecCountSQL(false), "SELECT count(*) FROM (\rSELECT 2\r) t");
}

TEST(Generator, SetOrderBy) {
  TCustomZelstatements gen;
  EXPECT_EQ(gen.SQLSetOrderBy("SELECT * FROM t ORDER BY a, b LIMIT 2", "c"),
            "SELECT * FROM t ORDER BY c LIMIT 2");
  EXPECT_EQ(gen.SQLSetOrderBy("SELECT * FROM t", "c"), "SELECT * FROM t ORDER BY c");
  // The clause goes before the semicolon; after it, it would lie outside the statement.
  EXPECT_EQ(gen.SQLSetOrderBy("SELECT * FROM t;", "c"), "SELECT * FROM t ORDER BY c;");
}

TEST(Generator, ColumnNamesAreQuotedFromTheCatalogName) {
  TCustomZelstatements gen;
  // The input is the raw name, so quotes in it are ordinary characters: "q" with its quotes has
  // each one doubled and a new pair put around.
  struct Case {
    const char* name;
    const char* written;
  } cases[] = {{"plain", "plain"},       {"a\"b", "\"a\"\"b\""},     {"x;y", "\"x;y\""},
               {"select", "\"select\""}, {"\"q\"", "\"\"\"q\"\"\""}, {"Mixed Case", "\"Mixed Case\""}};
  for (const Case& c : cases) {
    auto f = MakeField(c.name);
    EXPECT_EQ(gen.ActualNameQuoted(*f), c.written) << c.name;
  }
  gen.QuoteNames = true;
  EXPECT_EQ(gen.ActualNameQuoted(*MakeField("plain")), "\"plain\"");
}

}  // namespace
