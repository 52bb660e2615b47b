/*
 * Exercises the base classes of the access layer without a server, through small fakes that record
 * what they are asked to do. FakeConnection is the factory: its commands write each executed row
 * into the connection's Log, its record sets answer a query with the query's own text, and its
 * transaction keeps a separate Log of BEGIN, COMMIT and savepoint calls. The tests call the base
 * class methods and compare these logs, so the order of entries matters and logs are cleared
 * between steps. EchoRecordSet::Described is static and thus shared by all tests in the process.
 */
#include <gtest/gtest.h>

#include "access/KdConsts.h"
#include "access/VqAccess.h"

using namespace zel;

namespace {

// Stands in for a driver's command: one Execute call is one row of a batch, and offset is the
// index of that row in the parameter arrays.
class NoRowsCommand : public TVqCommand {
public:
  // Points into the FakeConnection that made the command, which must therefore outlive it; null
  // for a command built on its own, which then logs nothing.
  std::vector<String>* Log = nullptr;
  int FailAt = -1;
  void Execute(int, int offset) override {
    // Thrown before the row is logged or counted, so a failed row leaves no entry. The default
    // FailAt of -1 matches no row.
    if (offset == FailAt) throw Exception("row failed");
    if (Log) Log->push_back(FSQL + " @" + std::to_string(offset));
    // One per row, so that a batch's total equals its number of rows.
    FRowsAffected = 1;
  }
};

// Answers every query with one row: the query's text. A query of no rows
// ("... WHERE false") describes two columns.
class EchoRecordSet : public TVqRecordSet {
protected:
  void CreateFieldDescs() override {
    String sql = GetCommand()->GetFinalSQL();
    // The suffix " WHERE false" is 12 characters long, blank included. Such a query is recorded in
    // Described and later fetches no row.
    if (sql.size() > 12 && sql.substr(sql.size() - 12) == " WHERE false") {
      FNoRows = true;
      Described.push_back(sql);
      AddField("a", dtInt32);
      AddField("b", dtString, 20);
    } else {
      FNoRows = false;
      AddField("echo", dtExtString);
    }
  }

public:
  static inline std::vector<String> Described;

protected:
  int FetchBlock(TBlockHeader* block, bool) override {
    // The one row is handed out once, and the next call returns 0 to end the result. "SELECT
    // nothing" plays a query with an empty result.
    if (FDone || FNoRows || GetCommand()->GetFinalSQL() == "SELECT nothing") return 0;
    FDone = true;
    PutFieldAsVariant(GetField(0), RecordOf(block, 0), Variant(GetCommand()->GetFinalSQL()));
    return 1;
  }
  // Executing again rearms the single row; without this a record set reused from the pool would
  // look empty.
  void ExecCommand(int, int) override { FDone = false; }

private:
  bool FDone = false;
  bool FNoRows = false;
};

// Keeps FActive in step with the calls, since the base class's checks depend on it; savepoint
// calls leave it alone.
class FakeTransaction : public TVqTransaction {
public:
  std::vector<String> Log;
  void StartTransaction() override {
    FActive = true;
    Log.push_back("BEGIN");
  }
  void Commit() override {
    FActive = false;
    Log.push_back("COMMIT");
  }
  void Rollback() override {
    FActive = false;
    Log.push_back("ROLLBACK");
  }
  void Savepoint(const String& n) override { Log.push_back("SAVEPOINT " + n); }
  void ReleaseSavepoint(const String& n) override { Log.push_back("RELEASE " + n); }
  void RollbackToSavepoint(const String& n) override { Log.push_back("ROLLBACK TO " + n); }
};

class FakeConnection : public TVqConnection {
public:
  std::vector<String> Log;
  // Counts the record sets created, so a test can tell reuse from the pool from a new one.
  int RecordSetsMade = 0;
  std::unique_ptr<TVqCommand> NewCommand() override {
    auto c = std::make_unique<NoRowsCommand>();
    c->Log = &Log;
    return c;
  }
  std::unique_ptr<TVqRecordSet> NewRecordSet() override {
    ++RecordSetsMade;
    return std::make_unique<EchoRecordSet>();
  }
  std::unique_ptr<TVqTransaction> NewTransaction() override { return std::make_unique<FakeTransaction>(); }
};

}  // namespace

// The result is the largest divisor of iters that is not above limit: 100 with limit 30 gives 25,
// and the prime 97 with limit 50 gives 1. A zero or negative argument gives 0.
TEST(Access, MaxDevider) {
  struct Case {
    int iters, limit, expect;
  };
  const Case cases[] = {{100, 30, 25}, {100, 100, 100}, {100, 1000, 100}, {97, 50, 1}, {1, 10, 1},
                        {12, 5, 4},    {0, 10, 0},      {10, 0, 0},       {-3, 5, 0},  {65536, 65535, 32768}};
  for (const auto& c : cases)
    EXPECT_EQ(GetMaxDevider(c.iters, c.limit), c.expect) << c.iters << " " << c.limit;
}

// One command takes all the texts in turn, so SetSQL must also make it forget the kind found for
// the text before.
TEST(Access, StatementKinds) {
  NoRowsCommand cmd;
  struct Case {
    const char* sql;
    uint8_t kind;
  };
  const Case cases[] = {
      {"SELECT 1", qtSelect},
      {"  /* c */ select 1", qtSelect},
      {"((SELECT 1))", qtSelect},
      {"VALUES (1)", qtSelect},
      {"TABLE t", qtSelect},
      {"EXPLAIN SELECT 1", qtSelect},
      {"show search_path", qtSelect},
      {"INSERT INTO t VALUES (1)", qtInsert},
      {"INSERT INTO t VALUES (1) RETURNING id", qtInsertReturning},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", qtInsertOnConflict},
      {"INSERT INTO t VALUES (1) ON CONFLICT (a) DO UPDATE SET b = 1 RETURNING a",
       qtInsertOnConflictReturning},
      {"UPDATE t SET a = 1", qtUpdate},
      {"update t set a = 1 returning a", qtUpdateReturning},
      {"DELETE FROM t", qtDelete},
      {"DELETE FROM t RETURNING *", qtDeleteReturning},
      {"INSERT INTO t SELECT 'RETURNING'", qtInsert},  // a word in a string is no clause
      {"DO $$ BEGIN END $$", qtSimpleOnly},
      {"CREATE TABLE t (a int)", qtUnknown},
      {"", qtUnknown},
  };
  for (const auto& c : cases) {
    cmd.SetSQL(c.sql);
    EXPECT_EQ(int(cmd.GetParsedSQLType()), int(c.kind)) << c.sql;
  }
}

TEST(Access, ParamDescValuesAndArrays) {
  TParamDesc p;
  p.SetName("p");
  EXPECT_TRUE(p.GetNull());
  p.SetValue(Variant(5));
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetValue().AsInteger(), 5);
  p.SetNull(true);
  EXPECT_TRUE(p.GetValue().IsNull());
  // Items are numbered from 0, so size 3 allows 0 to 2, and both 3 and -1 are refused. Shrinking
  // to 1 makes item 2 unreachable, and size 0 is not allowed.
  p.SetArraySize(3);
  p.SetItemValue(2, Variant("x"));
  EXPECT_TRUE(p.GetItemNull(1));
  EXPECT_EQ(p.GetItemValue(2).AsString(), "x");
  EXPECT_EQ(p.GetItemPtr(2)->AsString(), "x");
  EXPECT_THROW(p.GetItemValue(3), EArgumentOutOfRangeException);
  EXPECT_THROW(p.SetItemValue(-1, Variant(1)), EArgumentOutOfRangeException);
  EXPECT_THROW(p.SetArraySize(0), EArgumentOutOfRangeException);
  p.SetArraySize(1);
  EXPECT_THROW(p.GetItemValue(2), EArgumentOutOfRangeException);

  auto* cursor = new TVqCursor;
  p.SetObject(cursor);
  EXPECT_EQ(p.GetObject(), cursor);
  // One reference is the test's from new, the other the parameter's. After Release the parameter
  // alone keeps the cursor alive, so the pointer may be used only until SetValue replaces the
  // object below.
  EXPECT_EQ(cursor->GetRefCount(), 2);
  cursor->Release();
  EXPECT_FALSE(cursor->CanFetch());
  for (uint8_t s = 0; s <= 11; ++s) {
    cursor->SetState(s);
    // States 1 to 9 allow fetching; 0, 10 and 11 do not.
    EXPECT_EQ(cursor->CanFetch(), s >= 1 && s <= 9) << int(s);
  }
  p.SetValue(Variant());
  EXPECT_EQ(p.GetObject(), nullptr);

  TParamDescs list;
  list.Add(std::make_unique<TParamDesc>())->SetName("Alpha");
  EXPECT_NE(list.FindParam("ALPHA"), nullptr);
  EXPECT_EQ(list.FindParam("beta"), nullptr);
}

TEST(Access, TransactionChecks) {
  FakeTransaction tx;
  EXPECT_THROW(tx.CheckActive(), Exception);
  FakeConnection conn;
  tx.AddConnection(&conn);
  // Adding the same connection twice must count once.
  tx.AddConnection(&conn);
  EXPECT_EQ(tx.ConnectionsCount(), 1);
  // The failures share the type Exception, so the message tells which check refused: here the
  // connection is present but not connected.
  try {
    tx.CheckActive();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), LoadResString(SConnectionInTransactionNotActive));
  }
  conn.Connect("");
  EXPECT_THROW(tx.CheckActive(), Exception);  // not started
  tx.StartTransaction();
  EXPECT_NO_THROW(tx.CheckActive());
  // The transaction is still started at this point, so the error can only come from the empty
  // connection list.
  tx.RemoveConnection(&conn);
  try {
    tx.CheckActive();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), LoadResString(SNoConnectionsInTransaction));
  }
}

TEST(Access, InternalQueriesAndBatches) {
  FakeConnection conn;
  conn.Connect("");
  conn.ExecuteSQL("SET x TO 1");
  ASSERT_EQ(conn.Log.size(), 1u);
  EXPECT_EQ(conn.Log[0], "SET x TO 1 @0");

  auto v = conn.QueryFirstValue("SELECT 42");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AsString(), "SELECT 42");
  EXPECT_FALSE(conn.QueryFirstValue("SELECT nothing"));
  // Record sets come back to the pool.
  EXPECT_EQ(conn.QueryFirstValue("SELECT 1")->AsString(), "SELECT 1");
  // Three queries have run, one of them without rows, and the same record set served them all.
  EXPECT_EQ(conn.RecordSetsMade, 1);
  EXPECT_THROW(conn.QueryFirstValue(""), Exception);  // empty SQL
  EXPECT_EQ(conn.RecordSetsMade, 1);

  // The property bag: the layer's ids handled, others left to the driver.
  Variant got;
  EXPECT_TRUE(conn.SetProp(prUuidWithBraces, Variant(false)));
  EXPECT_TRUE(conn.GetProp(prUuidWithBraces, got));
  EXPECT_FALSE(got.AsBoolean());
  EXPECT_FALSE(conn.SetProp(1003, Variant("UTF8")));
  EXPECT_FALSE(conn.GetProp(1003, got));
  // Assign carries the connection's settings over, here the false set through the property bag.
  FakeConnection copy;
  copy.Assign(conn);
  EXPECT_FALSE(copy.FUuidWithBraces);

  EXPECT_EQ(conn.GetInternalTransaction(), conn.GetInternalTransaction());
  EXPECT_EQ(conn.GetInternalTransaction()->GetConnection(0), &conn);

  bool swallowed = false;
  conn.SetOnError([&](Exception&, bool& fail) {
    fail = false;
    swallowed = true;
  });
  // The handler gets fail by reference and can clear it, which tells the caller of DoError not to
  // raise the exception.
  Exception e("boom");
  bool fail = true;
  conn.DoError(e, fail);
  EXPECT_TRUE(swallowed);
  EXPECT_FALSE(fail);

  auto cmd = conn.CreateCommand();
  cmd->SetSQL("INSERT INTO t VALUES ($1)");
  cmd->AddParam()->SetArraySize(5);
  conn.Log.clear();
  // The arguments are row count and first row: 3 from 2 runs rows 2, 3 and 4 of the 5. A count of
  // 4 from 2 would need row 5 and is refused.
  cmd->ExecuteBatch(3, 2);
  EXPECT_EQ(conn.Log, (std::vector<String>{"INSERT INTO t VALUES ($1) @2", "INSERT INTO t VALUES ($1) @3",
                                           "INSERT INTO t VALUES ($1) @4"}));
  EXPECT_EQ(cmd->FRowsAffected, 3);
  EXPECT_THROW(cmd->ExecuteBatch(4, 2), EArgumentOutOfRangeException);  // beyond the arrays
  EXPECT_THROW(cmd->ExecuteBatch(0, 0), EArgumentOutOfRangeException);
}

TEST(Access, MetaDataWhereUsesSafeLiterals) {
  class Meta : public TVqMetaData {
  public:
    std::vector<String> GetMetaDataKinds() const override { return {"tables"}; }

  protected:
    std::unique_ptr<TMemData> InternalGetMetaData(const String& kind, const TStringList&) override {
      // The field is named after the kind received, which lets the test see that "TABLES" arrives
      // here as "tables".
      auto d = std::make_unique<TMemData>();
      d->AddField(kind, dtInt32);
      return d;
    }
  } meta;
  String where;
  // The value is a'b\c. The quote and the backslash are doubled and the literal gets the E prefix,
  // while plain "public" stays an ordinary literal. An empty value adds no condition, and AND is
  // put only between conditions.
  meta.AddWhere(where, "c.relname", "a'b\\c");
  meta.AddWhere(where, "n.nspname", "");
  meta.AddWhere(where, "n.nspname", "public");
  EXPECT_EQ(where, "c.relname = E'a''b\\\\c' AND n.nspname = 'public'");
  TStringList none;
  EXPECT_EQ(meta.GetMetaData(nullptr, nullptr, "TABLES", none)->GetField(0)->Name, "tables");
  EXPECT_THROW(meta.GetMetaData(nullptr, nullptr, "columns", none), Exception);
}

TEST(Access, LoaderTakesRowsInOrder) {
  class Loader : public TVqLoader {
  public:
    int Rows = 0;

  protected:
    void LoadRow() override { ++Rows; }
  } loader;
  loader.AddColumn("a", dtInt32);
  loader.AddColumn("b", dtString);
  loader.Prepare();
  loader.PutColumnData(0, 0, Variant(1));
  loader.PutColumnData(1, 0, Variant("x"));
  loader.PutColumnData(0, 1, Variant(2));
  // Row 0 is handed to LoadRow when the first value for row 1 arrives; row 1 itself is still open.
  EXPECT_EQ(loader.Rows, 1);
  // With row 1 open, row 3 would skip one, row 0 is already gone, and column 2 lies outside the
  // two columns 0 and 1.
  EXPECT_THROW(loader.PutColumnData(0, 3, Variant(1)), EArgumentOutOfRangeException);
  EXPECT_THROW(loader.PutColumnData(0, 0, Variant(1)), EArgumentOutOfRangeException);
  EXPECT_THROW(loader.PutColumnData(2, 1, Variant(1)), EArgumentOutOfRangeException);

  EXPECT_THROW(loader.CreateColumns(), Exception);  // no connection
  FakeConnection conn;
  conn.Connect("");
  loader.SetConnection(&conn);
  // Only the dot separates schema and table; the rest, semicolon included, must end up inside one
  // quoted identifier.
  loader.FTableName = "s.T; DROP TABLE x";
  loader.CreateColumns();
  ASSERT_EQ(loader.ColumnsCount(), 2);
  EXPECT_EQ(loader.GetColumn(1)->Name, "b");
  EXPECT_EQ(loader.GetColumn(1)->DataType, dtString);
  // Size 20 comes from the described query, as AddColumn above was given no size.
  EXPECT_EQ(loader.GetColumn(1)->Size, 20);
  // The record set ran one query naming one table (quoted as needed).
  EXPECT_EQ(EchoRecordSet::Described,
            (std::vector<String>{"SELECT * FROM s.\"T; DROP TABLE x\" WHERE false"}));
  auto v = conn.QueryFirstValue("SELECT 1");
  EXPECT_EQ(conn.RecordSetsMade, 1);  // the loader's record set went back to the pool
}

// A batch runs whole or not at all: in a transaction of its own under
// AutoCommit, in a savepoint inside an open transaction.
TEST(Access, BatchesAreAllOrNothing) {
  FakeConnection conn;
  conn.Connect("");
  // The cast holds because FakeConnection::NewTransaction makes nothing but FakeTransaction
  // objects.
  auto* tx = static_cast<FakeTransaction*>(conn.GetInternalTransaction());
  auto cmd = conn.CreateCommand();
  auto* raw = static_cast<NoRowsCommand*>(cmd.get());
  cmd->SetSQL("UPDATE t SET a = $1");
  cmd->AddParam()->SetArraySize(4);

  cmd->ExecuteBatch(4, 0);
  EXPECT_EQ(tx->Log, (std::vector<String>{"BEGIN", "COMMIT"}));
  EXPECT_EQ(cmd->FRowsAffected, 4);

  tx->Log.clear();
  // Rows 0 and 1 run and row 2 throws, so the work of the first two has to be rolled back.
  raw->FailAt = 2;
  EXPECT_THROW(cmd->ExecuteBatch(4, 0), Exception);
  EXPECT_EQ(tx->Log, (std::vector<String>{"BEGIN", "ROLLBACK"}));
  EXPECT_FALSE(tx->GetInTransaction());

  tx->Log.clear();
  tx->StartTransaction();
  EXPECT_THROW(cmd->ExecuteBatch(4, 0), Exception);
  // The first BEGIN is the test's own. Rolling back to a savepoint leaves it defined, so the
  // RELEASE after it is needed to remove it.
  EXPECT_EQ(tx->Log, (std::vector<String>{"BEGIN", "SAVEPOINT zel_batch", "ROLLBACK TO zel_batch",
                                          "RELEASE zel_batch"}));
  EXPECT_TRUE(tx->GetInTransaction());  // the application's transaction goes on
  tx->Log.clear();
  raw->FailAt = -1;
  cmd->ExecuteBatch(2, 1);
  EXPECT_EQ(tx->Log, (std::vector<String>{"SAVEPOINT zel_batch", "RELEASE zel_batch"}));
  tx->Commit();

  // AutoCommit off: the application owns the transaction.
  tx->Log.clear();
  conn.FAutoCommit = false;
  cmd->ExecuteBatch(1, 0);
  EXPECT_TRUE(tx->Log.empty());
  conn.FAutoCommit = true;

  // A statement that cannot be batched runs once per row, without either.
  tx->Log.clear();
  conn.Log.clear();
  // CREATE TABLE is of kind qtUnknown, and each of its two runs leaves its own entry in the
  // connection's log.
  cmd->SetSQL("CREATE TABLE x (a int)");
  cmd->ExecuteBatch(2, 0);
  EXPECT_TRUE(tx->Log.empty());
  EXPECT_EQ(conn.Log.size(), 2u);

  // The batch command is made once and returned again on later calls; it points back to its owner
  // and uses the same connection.
  TVqCommand* batch = cmd->GetBatchCommand();
  EXPECT_EQ(batch, cmd->GetBatchCommand());
  EXPECT_EQ(batch->FBatchOwner, cmd.get());
  EXPECT_EQ(batch->GetConnection(), &conn);
}
