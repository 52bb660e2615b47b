// Engine transactions against the scratch cluster: the server's
// current_setting inside each transaction, savepoints by table contents,
// and failures that must leave the session and the flags right.
#include <gtest/gtest.h>

#include "KernelServerSupport.h"

namespace zel {
namespace {

using zeltest::EngineScalar;
using zeltest::MakeConnection;

// Runs ten transactions on one connection, the five level numbers once read-write and once
// read-only, and asks the server for its settings inside each. A setting left over from the round
// before would therefore show.
TEST(KernelTransaction, EveryLevelReadOnlyAndDeferrable) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  // Indexed by FIsolationLevel. Levels 3 and 4 both arrive as serializable; what separates them is
  // the deferrable check below, which expects "on" for a read-only transaction of level 3 and
  // "off" for one of level 4.
  const char* expectedLevel[] = {"read committed", "read uncommitted", "repeatable read", "serializable",
                                 "serializable"};
  for (uint8_t level = 0; level <= 4; ++level)
    for (bool readOnly : {false, true}) {
      TPgSQLTransaction* t = static_cast<TPgSQLTransaction*>(conn->GetInternalTransaction());
      t->FIsolationLevel = level;
      t->FReadOnly = readOnly;
      t->StartTransaction();
      EXPECT_TRUE(t->GetInTransaction());
      EXPECT_TRUE(conn->GetInTransaction());
      EXPECT_EQ(EngineScalar(*conn, "SELECT current_setting('transaction_isolation')"), expectedLevel[level]);
      EXPECT_EQ(EngineScalar(*conn, "SELECT current_setting('transaction_read_only')"),
                readOnly ? "on" : "off");
      EXPECT_EQ(EngineScalar(*conn, "SELECT current_setting('transaction_deferrable')"),
                readOnly && level == 3 ? "on" : "off")
          << int(level);
      // Read-only rounds end by rollback and the others by commit, so both ways out must clear the
      // two flags and bring the protocol back to idle, 'I'.
      if (readOnly)
        t->Rollback();
      else
        t->Commit();
      EXPECT_FALSE(t->GetInTransaction());
      EXPECT_FALSE(conn->GetInTransaction());
      EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'I');
    }
}

TEST(KernelTransaction, SavepointsByName) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->ExecuteSQL("CREATE TEMP TABLE t(i int)");
  TVqTransaction* t = conn->GetInternalTransaction();
  t->StartTransaction();
  conn->ExecuteSQL("INSERT INTO t VALUES (1)");
  t->Savepoint("Sp One");  // any text is one name
  conn->ExecuteSQL("INSERT INTO t VALUES (2)");
  // Sent unquoted, the ROLLBACK after the semicolon would end the transaction and lose row 1, and
  // the "1,2" below could not come out.
  t->Savepoint("b; ROLLBACK");
  conn->ExecuteSQL("INSERT INTO t VALUES (3)");
  t->RollbackToSavepoint("b; ROLLBACK");
  EXPECT_EQ(EngineScalar(*conn, "SELECT string_agg(i::text, ',' ORDER BY i) FROM t"), "1,2");
  // Releasing forgets the savepoint but keeps row 2; the rollback to the older savepoint is what
  // removes it and leaves row 1.
  t->ReleaseSavepoint("b; ROLLBACK");
  t->RollbackToSavepoint("Sp One");
  EXPECT_EQ(EngineScalar(*conn, "SELECT string_agg(i::text, ',' ORDER BY i) FROM t"), "1");
  EXPECT_THROW(t->RollbackToSavepoint("b; ROLLBACK"), EPgError);  // released
  t->Rollback();
  // The table was created before StartTransaction, so it outlives the rollback and can still be
  // counted.
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM t"), "0");
  EXPECT_THROW(t->Savepoint("x"), Exception);  // inactive
}

TEST(KernelTransaction, FailedCommitAndStartLeaveTheSessionUsable) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  // The deferred foreign key accepts a row in c without its parent in p and is checked at COMMIT,
  // which makes Commit itself fail, with SQLSTATE 23503.
  conn->ExecuteSQL(
      "CREATE TEMP TABLE p(i int PRIMARY KEY); "
      "CREATE TEMP TABLE c(i int REFERENCES p DEFERRABLE INITIALLY DEFERRED)");
  TVqTransaction* t = conn->GetInternalTransaction();
  t->StartTransaction();
  conn->ExecuteSQL("INSERT INTO c VALUES (1)");
  try {
    t->Commit();
    ADD_FAILURE();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.SqlState(), "23503");
  }
  EXPECT_FALSE(t->GetInTransaction());
  EXPECT_FALSE(conn->GetInTransaction());
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM c"), "0");
  // A start whose SET fails (inside a transaction already open on the
  // server) ends the block it began.
  conn->ExecuteSQL("BEGIN; SELECT 1");
  // This block was opened by plain SQL, not by StartTransaction.
  EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'T');
  t->FIsolationLevel = 2;
  conn->ExecuteSQL("SELECT count(*) FROM c");  // takes the snapshot: SET TRANSACTION must now fail
  EXPECT_THROW(t->StartTransaction(), EPgError);
  EXPECT_FALSE(t->GetInTransaction());
  EXPECT_FALSE(conn->GetInTransaction());
  EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'I');
  EXPECT_EQ(EngineScalar(*conn, "SELECT 1"), "1");
}

}  // namespace
}  // namespace zel
