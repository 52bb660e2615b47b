// Commands of several threads on one engine connection: the protocol lock
// keeps each statement's exchange whole, so every statement of every thread
// runs, and the server counts them all.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "../KernelServerSupport.h"
#include "support/SqlState.h"

namespace zel {
namespace {

// Each worker runs its own command over the shared connection and writes its thread number and row
// number, so every (t, i) pair is unique. With 4 threads of 150 rows the last query must give
// "600/600"; a lost insert lowers both counts, a doubled one only the second relative to the
// first.
TEST(CommandThreads, StatementsOfSeveralThreadsShareOneConnection) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = zeltest::MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  // A temporary table is visible only to the session that created it, so the inserts can succeed
  // only on this connection.
  conn->ExecuteSQL("CREATE TEMP TABLE th(t int, i int, f float8)");
  constexpr int threads = 4, rows = 150;
  std::latch start(threads);
  std::vector<std::thread> workers;
  std::vector<std::string> errors(threads);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      try {
        TPgSQLCommand cmd;
        cmd.SetConnection(conn.get());
        // Even threads inline their values, odd ones bind them.
        cmd.SetSQL("INSERT INTO th VALUES (:t, :i, :f)");
        cmd.Params()[0]->SetDataType(dtInt32);
        cmd.Params()[1]->SetDataType(dtInt32);
        cmd.Params()[2]->SetDataType(t % 2 ? dtFloat : dtInt32);
        cmd.Params()[0]->SetValue(Variant(t));
        start.arrive_and_wait();
        for (int i = 0; i < rows; ++i) {
          cmd.Params()[1]->SetValue(Variant(i));
          cmd.Params()[2]->SetValue(t % 2 ? Variant(i + 0.5) : Variant(i));
          cmd.Execute();
          if (cmd.FRowsAffected != 1) throw Exception("rows affected " + std::to_string(cmd.FRowsAffected));
        }
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the process. Each worker writes only
        // its own preallocated slot, read after the joins, so no lock is needed.
        errors[size_t(t)] = e.what();
      }
    });
  for (std::thread& w : workers) w.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(zeltest::EngineScalar(*conn, "SELECT count(*) || '/' || count(DISTINCT (t, i)) FROM th"),
            std::to_string(threads * rows) + "/" + std::to_string(threads * rows));
}

TEST(CommandThreads, BreakExecCancelsTheRunningStatement) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = zeltest::MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  for (bool simple : {true, false}) {
    TPgSQLCommand cmd;
    cmd.SetConnection(conn.get());
    cmd.SetSQL("SELECT pg_sleep(:s)");
    cmd.Params()[0]->SetDataType(dtFloat);
    cmd.Params()[0]->SetValue(Variant(30.0));
    cmd.SetProp(prSimpleQueryExecute, simple);
    std::latch started(2);
    std::thread breaker([&] {
      started.arrive_and_wait();
      // The statement is on the server once its backend waits in pg_sleep.
      zeltest::PgOracle admin;
      // Polls for about 5 seconds (200 waits of 25 ms), then cancels regardless.
      for (int i = 0; i < 200; ++i) {
        if (admin
                .Exec("SELECT 1 FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND pid = " +
                      std::to_string(conn->GetProcessID()))
                .Rows.size() == 1)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      // Called from this thread because the main one is blocked inside Execute.
      cmd.BreakExec();
    });
    auto t0 = std::chrono::steady_clock::now();
    started.arrive_and_wait();
    // 57014 is PostgreSQL's query_canceled.
    EXPECT_THAT([&] { cmd.Execute(); }, zeltest::ThrowsSqlState<EPgError>("57014")) << simple;
    breaker.join();
    // The bound lies below the 30 second sleep, so a statement that ran to its end would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // The session must survive the cancel, as the next round reuses it.
    EXPECT_EQ(zeltest::EngineScalar(*conn, "SELECT 1"), "1");
  }
}

}  // namespace
}  // namespace zel
