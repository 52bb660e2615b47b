// The connection component's threads: a cancel from another thread, the
// alerters' listener, and the reconnect after the server ended the backends.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "../PortalSupport.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;
using zeltest::Scalar;
using zeltest::TestPgConnection;

// Builds a libpq connection string for the trusted role. The values are pasted in unquoted, so
// none may be empty or contain blanks, quotes or backslashes.
std::string LibpqInfo(const zeltest::ServerEnv& env) {
  return "host=" + env.Host + " port=" + std::to_string(env.Port) + " dbname=" + env.Database +
         " user=" + env.TrustUser;
}

// Notifications are handed to this (the test's) thread.
struct ApplicationThread {
  // With the queue dispatcher set, event handlers run inside CheckSynchronize on the test's
  // thread, which is why they can change plain counters and vectors without a lock. Tests declare
  // this object before their connection and alerters, so it outlives them.
  ApplicationThread() { TSynchronizer::SetDispatcher(TSynchronizer::QueueDispatcher()); }
  ~ApplicationThread() {
    // Empties the queue without waiting before the dispatcher is taken away.
    while (TSynchronizer::CheckSynchronize(0)) {
    }
    TSynchronizer::SetDispatcher(nullptr);
  }
  // Runs queued deliveries until done() holds (or 20 s pass).
  bool Until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any delivery.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      TSynchronizer::CheckSynchronize(50);
    }
    return true;
  }
  // Runs what arrives within ms.
  void Drain(int ms) {
    // Takes the whole time even when nothing arrives, which suits checks that something does not
    // happen.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) TSynchronizer::CheckSynchronize(20);
  }
};

TEST(PgConnectionThreads, BreakExecCancelsARunningStatement) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  // Read before the thread starts, so the canceller touches c only for BreakExec.
  int pid = c.GetProcessID();
  std::latch start(2);
  std::thread canceller([&] {
    start.arrive_and_wait();
    // A cancel that reaches an idle session has no effect, and the sleep would then run its full
    // 30 seconds. So the thread polls until the server shows the statement as active. The pid
    // condition matters because the polling query contains the same pg_sleep text and is itself
    // active. After 20 seconds it cancels regardless.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           admin
               .Exec("SELECT 1 FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                     " AND query LIKE '%pg_sleep(30)%' AND state = 'active'")
               .Rows.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.BreakExec();
  });
  start.arrive_and_wait();
  // 57014 is the server's query_canceled state, which tells the cancel apart from a lost
  // connection.
  EXPECT_THAT([&] { c.PgIConnection()->ExecuteSQL("SELECT pg_sleep(30)"); },
              zeltest::ThrowsSqlState<EPgError>("57014"));
  // Joining first makes sure BreakExec has returned before c is used again.
  canceller.join();
  // The session goes on.
  EXPECT_EQ(Scalar(c, "SELECT 7"), "7");
}

TEST(PgConnectionThreads, AlertersShareOneListenerAndItsStatements) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  PgOracle admin;
  // A database of its own keeps other tests' statements out of the log lines picked by user and
  // database.
  const std::string user = env->TrustUser, db = "zel_p_alertdb";
  zeltest::EnsureDatabase(admin, db);
  // Role settings take effect when a session starts, so this has to come before c connects.
  ASSERT_TRUE(
      admin.ExecSerialized("ALTER ROLE " + user + " IN DATABASE " + db + " SET log_statement = 'all'").Ok);
  std::streamoff mark = 0;
  // Remembers the log's present size, so that the later read begins with this test's own
  // statements.
  zeltest::ServerLogSince(admin, 0, &mark);

  TPgConnection c(nullptr);
  Configure(c, *env, user, db);
  c.Connect();
  TPgAlerter a(nullptr), b(nullptr);
  std::vector<std::string> gotA, gotB;
  a.SetConnection(&c);
  b.SetConnection(&c);
  // The bare name folds to portal_ch, the channel b asks for, while the quoted one keeps its case
  // and stands for Odd"Name.
  a.Events = {"Portal_Ch", "\"Odd\"\"Name\""};
  b.Events = {"portal_ch"};
  a.OnEvent = [&](TPgAlerter&, const String& name, const String& message) {
    gotA.push_back(name + "=" + message);
  };
  b.OnEvent = [&](TPgAlerter&, const String& name, const String& message) {
    gotB.push_back(name + "=" + message);
  };
  a.Start();
  b.Start();
  ASSERT_TRUE(a.Active() && b.Active());
  TPgSQLNotificationsHandler* handler = c.PgIConnection()->GetNotificationsHandler();
  // The listener is a session of its own with its own backend. Its pid is saved now because the
  // last Stop ends that session.
  int listenerPid = handler->GetConnection().GetProcessID();

  // Another role, so that the log holds only the connection's statements.
  PgOracle sender("host=" + env->Host + " port=" + std::to_string(env->Port) + " dbname=" + db +
                  " user=" + env->Admin);
  ASSERT_TRUE(sender.Exec("NOTIFY portal_ch, 'one'").Ok);
  ASSERT_TRUE(sender.Exec("NOTIFY \"Odd\"\"Name\", 'two'").Ok);
  // 'one' reaches both alerters and 'two' only a, hence two messages against one.
  ASSERT_TRUE(app.Until([&] { return gotA.size() == 2 && gotB.size() == 1; }));
  EXPECT_EQ(gotA, (std::vector<std::string>{"portal_ch=one", "Odd\"Name=two"}));
  EXPECT_EQ(gotB, (std::vector<std::string>{"portal_ch=one"}));

  // Stopping the one with two channels: UNLISTEN only for the channel
  // nobody else wants; the other alerter still hears the shared one.
  a.Stop();
  b.SendEvent("portal_ch", "three");
  ASSERT_TRUE(app.Until([&] { return gotB.size() == 2; }));
  EXPECT_EQ(gotA.size(), 2u);
  // The last one closes the listening session without UNLISTEN.
  b.Stop();
  EXPECT_TRUE(zeltest::BackendGone(admin, listenerPid));
  EXPECT_FALSE(handler->Listening());

  std::vector<std::string> sent = zeltest::StatementsOf(zeltest::ServerLogSince(admin, mark), user, db);
  // The opening pair of queries appears twice, once for the main session and once for the
  // listener. portal_ch is listened to once although two alerters want it, and no UNLISTEN for it
  // follows, since closing the session ends the subscription.
  EXPECT_EQ(sent,
            (std::vector<std::string>{"SELECT VERSION()", "show bytea_output", "SELECT VERSION()",
                                      "show bytea_output", "LISTEN \"portal_ch\"", "LISTEN \"Odd\"\"Name\"",
                                      "UNLISTEN \"Odd\"\"Name\"", "NOTIFY \"portal_ch\", 'three'"}));
}

TEST(PgConnectionThreads, ListenWhileNotificationsArrive) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  std::atomic<bool> stop{false};
  std::latch start(2);
  std::thread sender([&] {
    // The sender opens its own connection inside the thread, as one libpq connection must not be
    // used by two threads at once.
    PgOracle pq(LibpqInfo(*env));
    start.arrive_and_wait();
    while (!stop.load()) pq.Exec("NOTIFY portal_busy, 'x'");
  });
  TPgAlerter busy(nullptr);
  busy.SetConnection(&c);
  busy.Events = {"portal_busy"};
  int heard = 0;
  busy.OnEvent = [&](TPgAlerter&, const String&, const String&) { ++heard; };
  start.arrive_and_wait();
  busy.Start();
  // Channels come and go while notifications are being delivered.
  for (int i = 0; i < 20; ++i) {
    // Every round adds a channel to the listener and drops it again, while busy stays started and
    // keeps its own channel in use.
    TPgAlerter other(nullptr);
    other.SetConnection(&c);
    other.Events = {"portal_busy_" + std::to_string(i)};
    other.Start();
    app.Drain(5);
    other.Stop();
  }
  // EXPECT rather than ASSERT: an early return here would destroy a thread that is still joinable
  // and end the whole program.
  EXPECT_TRUE(app.Until([&] { return heard > 0; }));
  // Must be set before the join, or the sender would loop forever.
  stop = true;
  sender.join();
  busy.Stop();
}

TEST(PgConnectionThreads, ReconnectRestartsOnlyTheActiveAlerters) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  PgOracle admin;
  int earlierCallback = 0;
  TestPgConnection c;
  c.Make = [&] {
    auto e = std::make_unique<TPgSQLConnection>();
    // Set before the component receives the engine connection. The count of 1 further down shows
    // that a callback already in place is still called, and called once, when the component
    // handles the reconnect.
    e->FReconnectSuccess = [&] { ++earlierCallback; };
    return e;
  };
  Configure(c, *env, env->TrustUser);
  c.Connect();
  TPgAlerter active(nullptr), stopped(nullptr);
  int heardActive = 0, heardStopped = 0;
  active.SetConnection(&c);
  stopped.SetConnection(&c);
  active.Events = {"portal_rc"};
  stopped.Events = {"portal_rc"};
  active.OnEvent = [&](TPgAlerter&, const String&, const String&) { ++heardActive; };
  stopped.OnEvent = [&](TPgAlerter&, const String&, const String&) { ++heardStopped; };
  active.Start();
  stopped.Start();
  // Started and then stopped, so this alerter is known to the connection but must stay silent
  // after the reconnect, although it names the same channel as the active one.
  stopped.Stop();
  int mainPid = c.GetProcessID();
  int listenerPid = c.PgIConnection()->GetNotificationsHandler()->GetConnection().GetProcessID();
  ASSERT_TRUE(admin
                  .Exec("SELECT pg_terminate_backend(" + std::to_string(mainPid) +
                        "), pg_terminate_backend(" + std::to_string(listenerPid) + ")")
                  .Ok);
  // pg_terminate_backend only sends a signal, so the test waits until both sessions have really
  // gone.
  ASSERT_TRUE(zeltest::BackendGone(admin, mainPid));
  ASSERT_TRUE(zeltest::BackendGone(admin, listenerPid));

  // The next statement finds the session lost, reconnects and runs.
  TCustomKdSQL sql(nullptr);
  sql.SetConnection(&c);
  sql.SetSQL("SELECT 1");
  sql.Execute();
  EXPECT_NE(c.GetProcessID(), mainPid);
  EXPECT_EQ(earlierCallback, 1);
  EXPECT_TRUE(active.Active());
  EXPECT_FALSE(stopped.Active());

  PgOracle sender(LibpqInfo(*env));
  // The server keeps no notification for a session that is not yet listening, so this arrives only
  // if the reconnect has already issued LISTEN again.
  ASSERT_TRUE(sender.Exec("NOTIFY portal_rc, 'again'").Ok);
  ASSERT_TRUE(app.Until([&] { return heardActive == 1; }));
  // Gives a duplicate or misdirected delivery time to turn up before the stopped alerter's count
  // is checked.
  app.Drain(100);
  EXPECT_EQ(heardStopped, 0);
  active.Stop();
}

TEST(PgConnectionThreads, ALostListenerIsReported) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  PgOracle admin;
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  std::vector<std::string> errors;
  c.OnError = [&](TCustomKdConnection&, Exception& e, bool&) { errors.push_back(e.what()); };
  c.Connect();
  TPgAlerter a(nullptr);
  a.SetConnection(&c);
  a.Events = {"portal_lost"};
  a.Start();
  int listenerPid = c.PgIConnection()->GetNotificationsHandler()->GetConnection().GetProcessID();
  // Ends only the listener's backend; the main session is left alone and is used again below.
  ASSERT_TRUE(admin.Exec("SELECT pg_terminate_backend(" + std::to_string(listenerPid) + ")").Ok);
  ASSERT_TRUE(app.Until([&] { return !errors.empty(); }));
  // The fragment fits both the server's "terminating connection" and libpq's "terminated
  // abnormally", whichever reaches the handler.
  EXPECT_NE(errors[0].find("terminat"), std::string::npos) << errors[0];
  // The connection itself goes on; stopping the alerter is clean.
  EXPECT_EQ(Scalar(c, "SELECT 1"), "1");
  a.Stop();
}

TEST(PgConnectionThreads, EngineAlerterGivesTheSendersPid) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  // Uses the engine's alerter directly on the engine connection, because its event also passes the
  // sender's pid, which the component's event does not.
  TPgSQLAlerter alerter;
  alerter.FConnection = c.PgIConnection();
  alerter.FEventNames = {"portal_pid"};
  int pid = 0;
  std::string message;
  alerter.FOnEvent = [&](const String&, int32_t p, const String& m) {
    pid = p;
    message = m;
  };
  alerter.Start();
  PgOracle sender(LibpqInfo(*env));
  // Asked on the same session that sends the NOTIFY, so the two pids must agree.
  int senderPid = std::stoi(sender.Exec("SELECT pg_backend_pid()").Scalar());
  // In the SQL literal the doubled quote stands for one and the backslash for itself, so the
  // payload is a\b'c.
  ASSERT_TRUE(sender.Exec("NOTIFY portal_pid, 'a\\b''c'").Ok);
  // A backend's pid is never 0, so 0 can mean "nothing received yet".
  ASSERT_TRUE(app.Until([&] { return pid != 0; }));
  EXPECT_EQ(pid, senderPid);
  EXPECT_EQ(message, "a\\b'c");
  alerter.Stop();
}

}  // namespace
}  // namespace zel
