// Batches against the scratch cluster, with libpq as the oracle: the same
// rows inserted, updated or upserted one by one through libpq give the same
// table contents and counts; RETURNING rows reach the record set; a failed
// block leaves nothing half done; cursors a function returns are read.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "RecordSetSupport.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using rstest::Libpq;
using rstest::PqConn;
using rstest::PqRes;
using zeltest::EngineScalar;
using zeltest::MakeConnection;

std::unique_ptr<TPgSQLCommand> NewCommand(TPgSQLConnection& conn, const String& sql) {
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetConnection(&conn);
  cmd->SetSQL(sql);
  return cmd;
}

// Text that must reach the table as it is.
std::optional<std::string> Hostile(int i) {
  static const char* const texts[] = {"it's",
                                      "semi;colon); DROP TABLE x; --",
                                      "new\nline",
                                      "back\\slash\\'",
                                      "\xc3\xbc\xe2\x82\xac",
                                      "$$dollar$$",
                                      "-- comment",
                                      "plain"};
  if (i % 11 == 0) return std::nullopt;
  return std::string(texts[i % 8]) + std::to_string(i);
}

struct Column {
  uint16_t DataType;
  std::function<std::optional<std::string>(int)> Value;  // nullopt is NULL
};

// Fills the command's parameters, in order, with rows of the columns.
void Fill(TPgSQLCommand& cmd, const std::vector<Column>& cols, int rows) {
  ASSERT_EQ(cmd.Params().Count(), int(cols.size()));
  for (size_t c = 0; c < cols.size(); ++c) {
    TParamDesc* p = cmd.Params()[int(c)];
    p->SetDataType(cols[c].DataType);
    p->SetArraySize(rows);
    for (int r = 0; r < rows; ++r) {
      std::optional<std::string> v = cols[c].Value(r);
      if (!v)
        p->SetItemNull(r, true);
      else if (cols[c].DataType == dtInt32)
        p->SetItemValue(r, Variant(std::stoi(*v)));
      else if (cols[c].DataType == dtFloat)
        p->SetItemValue(r, Variant(std::stod(*v)));
      else
        p->SetItemValue(r, Variant(String(*v)));
    }
  }
}

// Runs sql ($1..$n) once per row through libpq inside one transaction;
// answers the sum of the rows each reported.
long LibpqRows(PGconn* pq, const std::string& sql, const std::vector<Column>& cols, int rows) {
  PqRes(PQexec(pq, "BEGIN"));
  PqRes prep(PQprepare(pq, "z", sql.c_str(), 0, nullptr));
  EXPECT_EQ(PQresultStatus(prep.get()), PGRES_COMMAND_OK) << PQerrorMessage(pq);
  long total = 0;
  std::vector<std::optional<std::string>> vals(cols.size());
  std::vector<const char*> ptrs(cols.size());
  for (int r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols.size(); ++c) {
      vals[c] = cols[c].Value(r);
      ptrs[c] = vals[c] ? vals[c]->c_str() : nullptr;
    }
    PqRes res(PQexecPrepared(pq, "z", int(cols.size()), ptrs.data(), nullptr, nullptr, 0));
    EXPECT_EQ(PQresultStatus(res.get()),
              PQresultStatus(res.get()) == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)
        << PQerrorMessage(pq);
    total += std::atol(PQcmdTuples(res.get()));
  }
  PqRes(PQexec(pq, "DEALLOCATE z"));
  PqRes(PQexec(pq, "COMMIT"));
  return total;
}

// Rows of one table missing from the other, both ways, and both counts.
std::string Difference(TPgSQLConnection& conn, const std::string& ours, const std::string& theirs) {
  return EngineScalar(conn, "SELECT (SELECT count(*) FROM (TABLE " + ours + " EXCEPT ALL TABLE " + theirs +
                                ") x) || '/' || (SELECT count(*) FROM (TABLE " + theirs +
                                " EXCEPT ALL TABLE " + ours + ") y) || '/' || (SELECT count(*) FROM " + ours +
                                ") || '/' || " + "(SELECT count(*) FROM " + theirs + ")");
}

// The record set with a batch of iters rows behind its open.
class BatchRecordSet : public TPgSQLRecordSet {
public:
  int FIters = 1;

protected:
  void ExecCommand(int, int) override { TPgSQLRecordSet::ExecCommand(FIters, 0); }
};

const std::vector<Column>& InsertColumns() {
  static const std::vector<Column> cols = {
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(i)); }},
      {dtString, Hostile},
      {dtFloat, [](int i) {
         return i % 13 == 0 ? std::nullopt
                            : std::optional<std::string>(std::to_string(i % 1000 - 500) + ".25");
       }}};
  return cols;
}

TEST(BatchServer, InsertOfManyRowsEqualsLibpqRowByRow) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  PqConn pq = Libpq(*env);
  conn->ExecuteSQL(
      "DROP TABLE IF EXISTS zb_ins_e, zb_ins_l; CREATE TABLE zb_ins_e(a int PRIMARY KEY, b text, c float8);"
      "CREATE TABLE zb_ins_l(a int PRIMARY KEY, b text, c float8)");
  // A prime number of rows: blocks of 21845 rows (3 placeholders each) and
  // a shorter last one.
  const int rows = 100003;
  auto cmd = NewCommand(*conn, "INSERT INTO zb_ins_e (a, b, c) VALUES (:a, :b, :c)");
  Fill(*cmd, InsertColumns(), rows);
  cmd->Execute(rows, 0);
  long theirs =
      LibpqRows(pq.get(), "INSERT INTO zb_ins_l (a, b, c) VALUES ($1, $2, $3)", InsertColumns(), rows);
  EXPECT_EQ(cmd->FRowsAffected, theirs);
  EXPECT_EQ(cmd->FRowsDone, rows);
  EXPECT_EQ(Difference(*conn, "zb_ins_e", "zb_ins_l"), "0/0/100003/100003");
  EXPECT_EQ(rstest::Leftovers(*conn), "0/0");
  // The command still runs single rows and refuses rows it does not hold.
  conn->ExecuteSQL("TRUNCATE zb_ins_e");
  cmd->Execute(1, 5);
  cmd->Execute(2, 0);
  EXPECT_THROW(cmd->Execute(2, rows - 1), Exception);
  EXPECT_EQ(EngineScalar(*conn, "SELECT string_agg(a::text, ',' ORDER BY a) FROM zb_ins_e"), "0,1,5");
}

TEST(BatchServer, PreparedInsertKeepsItsBlockStatementAndRunsBothProtocols) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->ExecuteSQL("DROP TABLE IF EXISTS zb_prep; CREATE TABLE zb_prep(a int, b text, c float8)");
  auto cmd = NewCommand(*conn, "INSERT INTO zb_prep (a, b, c) VALUES (:a, :b, :c)");
  Fill(*cmd, InsertColumns(), 300);
  cmd->Prepare();
  cmd->Execute(100, 0);
  cmd->Execute(100, 100);
  // The single-row statement and the one block statement stay prepared.
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM pg_prepared_statements"), "2");
  cmd->Unprepare();
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM pg_prepared_statements"), "0");
  // Unprepared, the block statement lives for the one run.
  cmd->Execute(100, 200);
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM pg_prepared_statements"), "0");
  EXPECT_EQ(
      EngineScalar(*conn,
                   "SELECT count(*) || '/' || count(DISTINCT a) || '/' || count(b) || '/' || count(c) FROM "
                   "zb_prep"),
      "300/300/272/276");
  PqConn pq = Libpq(*env);
  PqRes(PQexec(pq.get(), "DROP TABLE IF EXISTS zb_prep_l; CREATE TABLE zb_prep_l(a int, b text, c float8)"));
  LibpqRows(pq.get(), "INSERT INTO zb_prep_l VALUES ($1, $2, $3)", InsertColumns(), 300);
  EXPECT_EQ(Difference(*conn, "zb_prep", "zb_prep_l"), "0/0/300/300");
}

TEST(BatchServer, UpdateAndUpsertBatchesEqualLibpqRowByRow) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  PqConn pq = Libpq(*env);
  for (const char* t : {"zb_upd_e", "zb_upd_l"})
    conn->ExecuteSQL(String("DROP TABLE IF EXISTS ") + t + "; CREATE TABLE " + t +
                     "(a int PRIMARY KEY, b text, n int); INSERT INTO " + t +
                     " SELECT g, 'x', g FROM generate_series(0, 2999) g");
  // Negative deltas after a "-", hostile text, ids that hit no row.
  const std::vector<Column> upd = {
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(i % 7 - 3)); }},
      {dtString, Hostile},
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(i * 2)); }}};
  const int rows = 2500;
  auto cmd = NewCommand(*conn, "UPDATE zb_upd_e SET n = n-:d, b = :b WHERE a = :a");
  Fill(*cmd, upd, rows);
  cmd->Execute(rows, 0);
  long theirs = LibpqRows(pq.get(), "UPDATE zb_upd_l SET n = n-$1, b = $2 WHERE a = $3", upd, rows);
  EXPECT_EQ(theirs, 1500);
  EXPECT_EQ(cmd->FRowsAffected, theirs);
  EXPECT_EQ(Difference(*conn, "zb_upd_e", "zb_upd_l"), "0/0/3000/3000");

  // An upsert whose rows meet the same key again inside one block.
  for (const char* t : {"zb_ups_e", "zb_ups_l"})
    conn->ExecuteSQL(String("DROP TABLE IF EXISTS ") + t + "; CREATE TABLE " + t +
                     "(k int PRIMARY KEY, v text NOT NULL DEFAULT '')");
  const std::vector<Column> ups = {
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(i % 97)); }},
      {dtString, [](int i) { return std::optional<std::string>(Hostile(i).value_or("n") + "|"); }}};
  auto up = NewCommand(*conn,
                       "INSERT INTO zb_ups_e (k, v) VALUES (:k, :v) ON CONFLICT (k) DO UPDATE SET v = "
                       "zb_ups_e.v || excluded.v");
  Fill(*up, ups, 1000);
  up->Execute(1000, 0);
  long upTheirs = LibpqRows(pq.get(),
                            "INSERT INTO zb_ups_l (k, v) VALUES ($1, $2) ON CONFLICT (k) DO UPDATE SET v = "
                            "zb_ups_l.v || excluded.v",
                            ups, 1000);
  EXPECT_EQ(up->FRowsAffected, upTheirs);
  EXPECT_EQ(Difference(*conn, "zb_ups_e", "zb_ups_l"), "0/0/97/97");
}

TEST(BatchServer, ReturningRowsReachTheRecordSet) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  PqConn pq = Libpq(*env);
  conn->ExecuteSQL(
      "DROP TABLE IF EXISTS zb_ret; CREATE TABLE zb_ret(k int PRIMARY KEY, v text);"
      "INSERT INTO zb_ret SELECT g, 'old' FROM generate_series(0, 2000, 10) g");
  const int rows = 1500;
  const std::vector<Column> cols = {
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(i)); }},
      {dtString, [](int i) { return std::optional<std::string>("V" + Hostile(i).value_or("null")); }}};
  // Brackets in RETURNING: never taken for the VALUES list.
  BatchRecordSet rs;
  auto owned = std::make_unique<TPgSQLCommand>();
  owned->SetConnection(conn.get());
  rs.SetCommand(std::move(owned));
  rs.SetSQL(
      "INSERT INTO zb_ret (k, v) VALUES (:k, :v) ON CONFLICT (k) DO UPDATE SET v = excluded.v "
      "RETURNING k, lower(v) AS lv, (xmax = 0) AS inserted");
  Fill(*rs.GetPgCommand(), cols, rows);
  rs.FIters = rows;
  rs.FFetchAll = true;
  rs.Open();
  rstest::Rows ours = rstest::ReadAll(rs);
  rs.Close();
  rstest::Rows theirs = rstest::LibpqRows(
      pq.get(),
      "SELECT k, lower(v), CASE WHEN k % 10 = 0 AND k <= 2000 THEN 'f' ELSE 't' END FROM zb_ret "
      "WHERE k < 1500 ORDER BY k");
  std::sort(ours.begin(), ours.end(),
            [](const auto& x, const auto& y) { return std::stoi(*x[0]) < std::stoi(*y[0]); });
  rstest::ExpectSameRows(ours, theirs, {false, false, false});
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_ret"), "1551");

  const std::vector<Column> far = {
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(100000 + i)); }}, cols[1]};
  // Run while the record set describes its columns (the simple protocol),
  // rows that would take several blocks travel as one text with the values
  // written in: every row reaches the record set.
  {
    const std::vector<Column> farther = {
        {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(200000 + i)); }}, cols[1]};
    BatchRecordSet described;
    auto describedCmd = std::make_unique<TPgSQLCommand>();
    describedCmd->SetConnection(conn.get());
    described.SetCommand(std::move(describedCmd));
    described.SetSQL("INSERT INTO zb_ret (k, v) VALUES (:k, :v) RETURNING k, v");
    Fill(*described.GetPgCommand(), farther, 40000);
    described.FIters = 40000;
    described.FFetchAll = true;
    described.Open();
    rstest::Rows got = rstest::ReadAll(described);
    described.Close();
    described.Unprepare();
    EXPECT_EQ(got, rstest::LibpqRows(pq.get(), "SELECT k, v FROM zb_ret WHERE k >= 200000 ORDER BY k"));
    EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_ret"), "41551");
  }
  // Described first (the extended protocol), every row of several blocks
  // (20000 rows of 2 placeholders each) reaches the record set, each
  // block's rows read before the next block runs.
  BatchRecordSet big;
  auto bigCmd = std::make_unique<TPgSQLCommand>();
  bigCmd->SetConnection(conn.get());
  bigCmd->SetProp(prForceProtocol, 1);
  big.SetCommand(std::move(bigCmd));
  big.SetSQL("INSERT INTO zb_ret (k, v) VALUES (:k, :v) RETURNING k, v");
  Fill(*big.GetPgCommand(), far, 40000);
  big.FIters = 40000;
  big.Open();
  EXPECT_EQ(big.GetPgCommand()->FRowsAffected, 40000);
  rstest::Rows bigRows = rstest::ReadAll(big);
  big.Close();
  EXPECT_EQ(bigRows, rstest::LibpqRows(
                         pq.get(), "SELECT k, v FROM zb_ret WHERE k >= 100000 AND k < 200000 ORDER BY k"));
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_ret"), "81551");

  // An UPDATE or DELETE ... RETURNING gives one result per row (a key in
  // the middle matches none): every row reaches the record set, described
  // first (the extended protocol: the formats it was described with) or
  // while it describes its columns (the simple protocol).
  const std::vector<Column> keys = {
      {dtInt32,
       [](int i) { return std::optional<std::string>(std::to_string(i == 10 ? 999999 : 1000 + i)); }}};
  for (int forced : {1, 0}) {
    SCOPED_TRACE(forced);
    {
      BatchRecordSet upd;
      auto updCmd = std::make_unique<TPgSQLCommand>();
      updCmd->SetConnection(conn.get());
      updCmd->SetProp(prForceProtocol, forced);
      upd.SetCommand(std::move(updCmd));
      upd.SetSQL("UPDATE zb_ret SET v = v || '+' WHERE k = :k RETURNING k, v, length(v)");
      Fill(*upd.GetPgCommand(), keys, 30);
      upd.FIters = 30;
      upd.FFetchAll = true;
      upd.Open();
      rstest::Rows got = rstest::ReadAll(upd);
      upd.Close();
      upd.Unprepare();
      // Counted as each row's result is read (described first).
      if (forced) {
        EXPECT_EQ(upd.GetPgCommand()->FRowsAffected, 29);
      }
      EXPECT_EQ(got, rstest::LibpqRows(pq.get(),
                                       "SELECT k, v, length(v) FROM zb_ret WHERE k >= 1000 AND k < 1030 AND "
                                       "k <> 1010 ORDER BY k"));
    }
  }
  {
    rstest::Rows before = rstest::LibpqRows(
        pq.get(), "SELECT k, v FROM zb_ret WHERE k >= 1000 AND k < 1030 AND k <> 1010 ORDER BY k");
    BatchRecordSet del;
    auto delCmd = std::make_unique<TPgSQLCommand>();
    delCmd->SetConnection(conn.get());
    del.SetCommand(std::move(delCmd));
    del.SetSQL("DELETE FROM zb_ret WHERE k = :k RETURNING k, v");
    Fill(*del.GetPgCommand(), keys, 30);
    del.FIters = 30;
    del.FFetchAll = true;
    del.Open();
    rstest::Rows got = rstest::ReadAll(del);
    del.Close();
    del.Unprepare();
    EXPECT_EQ(got, before);
    EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_ret WHERE k >= 1000 AND k < 1030"), "1");
  }
  rs.Unprepare();
  big.Unprepare();
  EXPECT_EQ(rstest::Leftovers(*conn), "0/0");
}

TEST(BatchServer, AFailedBlockLeavesNothingHalfDone) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->ExecuteSQL("DROP TABLE IF EXISTS zb_fail; CREATE TABLE zb_fail(a int PRIMARY KEY, b text)");
  // Row 50000 repeats a key: the third block of 20000 rows fails.
  const std::vector<Column> cols = {
      {dtInt32, [](int i) { return std::optional<std::string>(std::to_string(i == 50000 ? 7 : i)); }},
      {dtString, Hostile},
      {dtInt32, [](int) { return std::optional<std::string>("1"); }}};
  auto cmd = NewCommand(*conn, "INSERT INTO zb_fail (a, b) VALUES (:a, :b || :x::text)");
  Fill(*cmd, cols, 60000);
  try {
    cmd->Execute(60000, 0);
    ADD_FAILURE() << "no error";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.SqlState(), "23505");
    EXPECT_EQ(e.GetField('n'), "zb_fail_pkey");
    EXPECT_EQ(e.GetField('t'), "zb_fail");
    EXPECT_NE(e.GetDetailMsg().find("(a)=(7)"), String::npos) << e.GetDetailMsg();
  }
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_fail"), "0");
  // Inside the application's transaction only the batch is undone.
  TVqTransaction* tx = conn->GetInternalTransaction();
  tx->StartTransaction();
  conn->ExecuteSQL("INSERT INTO zb_fail VALUES (-1, 'kept')");
  EXPECT_THROW(cmd->Execute(60000, 0), EPgError);
  conn->ExecuteSQL("INSERT INTO zb_fail VALUES (-2, 'kept')");
  tx->Commit();
  EXPECT_EQ(EngineScalar(*conn, "SELECT string_agg(a::text, ',' ORDER BY a) FROM zb_fail"), "-2,-1");

  // More placeholders than one statement may carry: refused, no hang.
  String sql = "INSERT INTO zb_fail (a) VALUES (0";
  for (int i = 0; i < 65536; ++i) sql += "+:p";
  sql += ")";
  auto wide = NewCommand(*conn, sql);
  wide->Params()[0]->SetDataType(dtInt32);
  wide->Params()[0]->SetArraySize(2);
  wide->Params()[0]->SetItemValue(0, Variant(0));
  wide->Params()[0]->SetItemValue(1, Variant(0));
  EXPECT_THROW(wide->Execute(2, 0), Exception);
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_fail"), "2");
  EXPECT_EQ(rstest::Leftovers(*conn), "0/0");
}

TEST(BatchServer, OlderAndNewerServersAndProtocol20) {
  ZEL_REQUIRE_SERVER(env);
  struct Server {
    const char* Variable;
    int Protocol;  // the connection's protocol option
  } servers[] = {{"ZEL_PG10_PORT", 2}, {"ZEL_PG13_PORT", 0}, {"ZEL_PG18_PORT", 2}};
  for (const Server& s : servers) {
    SCOPED_TRACE(s.Variable);
    const char* port = std::getenv(s.Variable);
    ASSERT_NE(port, nullptr) << s.Variable << " is not set: run the tests through scripts/test";
    zeltest::ServerEnv other = *env;
    other.Port = std::atoi(port);
    auto conn = MakeConnection(other, env->Md5User);
    conn->SetProp(prProtocolVersion, s.Protocol);
    conn->Connect("");
    conn->ExecuteSQL("DROP TABLE IF EXISTS zb_ver; CREATE TABLE zb_ver(a int PRIMARY KEY, b text, c float8)");
    auto ins = NewCommand(*conn, "INSERT INTO zb_ver (a, b, c) VALUES (:a, :b, :c) ON CONFLICT DO NOTHING");
    Fill(*ins, InsertColumns(), 3000);
    ins->Execute(3000, 0);
    EXPECT_EQ(ins->FRowsAffected, 3000);
    ins->Execute(3000, 0);
    EXPECT_EQ(ins->FRowsAffected, 0);
    auto upd = NewCommand(*conn, "UPDATE zb_ver SET c = -c WHERE a = :a");
    Fill(*upd, {InsertColumns()[0]}, 3000);
    upd->Execute(1500, 1500);
    EXPECT_EQ(upd->FRowsAffected, 1500);
    // The server's own view of the rows the columns describe.
    EXPECT_EQ(
        EngineScalar(*conn,
                     "SELECT count(*) || '/' || count(b) || '/' || sum(CASE WHEN a >= 1500 THEN -c ELSE c "
                     "END)::text FROM zb_ver"),
        EngineScalar(*conn,
                     "SELECT count(*) || '/' || count(*) FILTER (WHERE g % 11 <> 0) || '/' || "
                     "sum(((g % 1000 - 500)::text || '.25')::float8) FILTER (WHERE g % 13 <> 0)::text "
                     "FROM generate_series(0, 2999) g"));
    auto same = NewCommand(*conn, "INSERT INTO zb_ver (a, b) VALUES (:a, :b) RETURNING (a)");
    Fill(*same, {InsertColumns()[0], InsertColumns()[1]}, 3);
    EXPECT_THROW(same->Execute(3, 0), EPgError);  // the keys are there: nothing lands
    EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zb_ver"), "3000");
  }
}

}  // namespace
}  // namespace zel
