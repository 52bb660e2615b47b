// The text of one batch block, without a server: where the VALUES list is,
// how placeholders are numbered across rows, how values are written in, and
// how many rows one block carries.
#include <gtest/gtest.h>

#include "Zelkernel/Zelkernel.h"
#include "access/KdConsts.h"

namespace zel {
namespace {

std::unique_ptr<TPgSQLCommand> Parsed(const String& sql) {
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetSQL(sql);
  return cmd;
}

TEST(BatchText, OneInsertCarriesEveryRowOfTheBlock) {
  struct Case {
    const char* Sql;
    const char* Block;  // three rows, placeholders
    bool Batched;
  } cases[] = {
      {"INSERT INTO t (a, b) VALUES (:a, :b)", "INSERT INTO t (a, b) VALUES ($1, $2),($3, $4),($5, $6)",
       true},
      // Brackets after the VALUES list are never taken for it.
      {"INSERT INTO t (a, b) VALUES (:a, lower(:b)) RETURNING (xmax = 0) AS inserted, lower(b)",
       "INSERT INTO t (a, b) VALUES ($1, lower($2)),($3, lower($4)),($5, lower($6)) RETURNING (xmax = 0) AS "
       "inserted, lower(b)",
       true},
      {"INSERT INTO t (a) VALUES (:a) ON CONFLICT (a) DO UPDATE SET b = (excluded.b) RETURNING (a)",
       "INSERT INTO t (a) VALUES ($1),($2),($3) ON CONFLICT (a) DO UPDATE SET b = (excluded.b) RETURNING (a)",
       true},
      // Blanks around the statement are left out; the positions still fit.
      {"  \n\tINSERT INTO t VALUES (:a)\n ", "INSERT INTO t VALUES ($1),($2),($3)", true},
      {"INSERT INTO t VALUES (:a), (:a + 1)",
       "INSERT INTO t VALUES ($1), ($2 + 1),($3), ($4 + 1),($5), ($6 + 1)", true},
      // Every placeholder must be inside the VALUES list, else the rows run
      // one by one.
      {"INSERT INTO t (a) VALUES (:a) RETURNING a + :k", "", false},
      {"INSERT INTO t SELECT :a", "", false},
      {"INSERT INTO t SELECT * FROM (VALUES (:a)) v", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto cmd = Parsed(c.Sql);
    EXPECT_EQ(cmd->IsValidBatchSQL(), c.Batched);
    if (c.Batched) {
      EXPECT_EQ(cmd->GetBatchSQL(false, 3, 0), c.Block);
    }
  }
}

TEST(BatchText, OtherStatementsRepeatOncePerRowWithValuesWrittenIn) {
  auto cmd = Parsed("UPDATE t SET n = n-:d, s = :s WHERE id = :id");
  EXPECT_TRUE(cmd->IsValidBatchSQL());
  TParamDesc* d = cmd->Params()[0];
  TParamDesc* s = cmd->Params()[1];
  TParamDesc* id = cmd->Params()[2];
  d->SetDataType(dtInt32);
  s->SetDataType(dtString);
  id->SetDataType(dtInt32);
  for (TParamDesc* p : {d, s, id}) p->SetArraySize(3);
  for (int r = 0; r < 3; ++r) {
    d->SetItemValue(r, Variant(r - 1));
    s->SetItemValue(r, Variant(String(r == 1 ? "it's; --x" : "plain")));
    id->SetItemValue(r, Variant(r + 10));
  }
  s->SetItemNull(2, true);
  // Rows 1 and 2 of the arrays: the offset picks the values.
  EXPECT_EQ(
      cmd->GetBatchSQL(true, 2, 1),
      "UPDATE t SET n = n-0, s = E'it''s; --x' WHERE id = 11;UPDATE t SET n = n-1, s = null WHERE id = 12;");
  EXPECT_EQ(cmd->GetBatchSQL(true, 1, 0), "UPDATE t SET n = n- -1, s = 'plain' WHERE id = 10;");
  EXPECT_EQ(cmd->GetBatchSQL(false, 2, 0),
            "UPDATE t SET n = n-$1, s = $2 WHERE id = $3;UPDATE t SET n = n-$4, s = $5 WHERE id = $6;");
  // A statement that ends in ";" gets none more.
  auto del = Parsed("DELETE FROM t WHERE id = :id;");
  del->Params()[0]->SetDataType(dtInt32);
  del->Params()[0]->SetArraySize(2);
  del->Params()[0]->SetItemValue(0, Variant(1));
  del->Params()[0]->SetItemValue(1, Variant(2));
  EXPECT_EQ(del->GetBatchSQL(true, 2, 0), "DELETE FROM t WHERE id = 1;DELETE FROM t WHERE id = 2;");
  // An INSERT ... ON CONFLICT without RETURNING runs as one statement per
  // row, so that two rows of a block may meet the same key.
  auto upsert = Parsed("INSERT INTO t VALUES (:a) ON CONFLICT DO NOTHING");
  upsert->Params()[0]->SetDataType(dtInt32);
  upsert->Params()[0]->SetItemValue(0, Variant(7));
  EXPECT_EQ(upsert->GetBatchSQL(true, 1, 0), "INSERT INTO t VALUES (7) ON CONFLICT DO NOTHING;");
  // A cursor value is written as null.
  auto cur = Parsed("CALL p(:c)");
  cur->Params()[0]->SetDataType(dtCursor);
  cur->Params()[0]->SetItemValue(0, Variant(String("name")));
  EXPECT_EQ(cur->GetBatchSQL(true, 1, 0), "CALL p(null);");
}

TEST(BatchText, BlocksHoldAtMost65535Placeholders) {
  struct Case {
    int Placeholders;
    int Iters;
    int Block;
  } cases[] = {
      {2, 10, 10},       {2, 100000, 25000},  // 32767 rows at most; 25000 divides the rows
      {2, 65537, 32767},                      // a prime: no divisor, the limit
      {3, 21845, 21845},                      // exactly the limit
      {3, 21846, 10923},  // 2 * 10923: the largest divisor, taken (at least a fifth of the limit)
      {1, 70000, 35000}, {0, 5, 5},          {65535, 4, 1}, {65536, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Placeholders) + " placeholders, " + std::to_string(c.Iters) + " rows");
    String sql = "INSERT INTO t VALUES (";
    for (int i = 0; i < c.Placeholders; ++i) sql += i ? ",:p" : ":p";
    if (c.Placeholders == 0) sql += "1";
    sql += ")";
    auto cmd = Parsed(sql);
    ASSERT_EQ(int(cmd->ParamsInfo().size()), c.Placeholders);
    EXPECT_EQ(cmd->GetBatchIters(c.Iters), c.Block);
  }
}

}  // namespace
}  // namespace zel
