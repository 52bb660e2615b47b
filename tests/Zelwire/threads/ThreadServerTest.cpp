// The operations meant for a second thread: ending a waiting message loop
// and cancelling a running statement.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../WireTestSupport.h"
#include "support/PgOracle.h"

namespace zel {
namespace {

using zeltest::ConnOptions;
using zeltest::ConnSettings;

class WireThreads : public ::testing::Test {
protected:
  void SetUp() override {
    Env = zeltest::Server();
    ASSERT_NE(Env, nullptr);
    ConnSettings s = zeltest::Settings(*Env, Env->TrustUser);
    zeltest::ConnectWire(Wire, *Env, s, Options);
  }
  void Run(const std::string& sql) {
    TPgSQLResultSet rs(&Wire);
    rs.Open(sql);
  }

  const zeltest::ServerEnv* Env = nullptr;
  TZelwire30 Wire;
  ConnOptions Options;
};

struct Notification {
  std::string Name, Payload;
  int32_t Pid = 0;
};

// LISTEN, then rounds of NOTIFY from libpq while another thread waits in
// the message loop, each ended by the terminate request.
void ListenAndTerminate(TZelwire30& Wire, const zeltest::ServerEnv* Env) {
  auto Run = [&Wire](const std::string& sql) {
    TPgSQLResultSet rs(&Wire);
    rs.Open(sql);
  };
  // A channel of this connection's own: tests run side by side.
  std::string channel = "zel_chan_" + std::to_string(Wire.GetBackendPID());
  Run("LISTEN " + channel);
  std::mutex m;
  std::condition_variable cv;
  std::vector<Notification> got;
  Wire.FOnNotification = [&](const String& name, int32_t pid, const String& payload) {
    std::lock_guard<std::mutex> g(m);
    got.push_back({name, payload, pid});
    cv.notify_all();
  };
  zeltest::PqConn sender(
      PQconnectdb(zeltest::LibpqConnInfo(*Env, zeltest::Settings(*Env, Env->TrustUser)).c_str()));
  ASSERT_EQ(PQstatus(sender.get()), CONNECTION_OK);
  for (int round = 0; round < 40; ++round) {
    auto loop = std::async(std::launch::async, [&] { Wire.ProcessMessageQueue(0, false, true); });
    std::string payload = "payload " + std::to_string(round) + " \xc3\xa9";
    PQclear(PQexec(sender.get(), ("NOTIFY " + channel + ", '" + payload + "'").c_str()));
    if (round % 2 == 0) {
      // Wait for the notification, then end the loop.
      std::unique_lock<std::mutex> lock(m);
      // Every notification sent so far arrives, in order, this one last.
      // (EXPECT: the loop below must still be ended.)
      EXPECT_TRUE(
          cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() == size_t(round + 1); }));
    }
    // Odd rounds end the loop while the notification may still be on its way.
    Wire.TerminateMessageLoop();
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    loop.get();
    // What that loop did not read is read by a later one.
    if (round % 2 == 1) Run("SELECT 1");
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].Name, channel);
  EXPECT_EQ(got[0].Payload, "payload 0 \xc3\xa9");
  EXPECT_EQ(got[0].Pid, PQbackendPID(sender.get()));
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 'still fine'"), "still fine");
}

TEST_F(WireThreads, ListenNotifyAndTerminateFromAnotherThread) { ListenAndTerminate(Wire, Env); }

TEST_F(WireThreads, ListenNotifyAndTerminateOverTls) {
  ConnSettings s = zeltest::Settings(*Env, Env->ScramUser);
  s.Mode = _TSSLMode::_smRequire;
  TZelwire30 wire;
  ConnOptions options;
  zeltest::ConnectWire(wire, *Env, s, options);
  ASSERT_NE(wire.GetSecureVio(), nullptr);
  ListenAndTerminate(wire, Env);
}

void WaitUntilSleeping(zeltest::PgOracle& admin, int32_t pid) {
  std::string q = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                  " AND state = 'active' AND query LIKE '%pg_sleep%'";
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until;)
    if (admin.Exec(q).Scalar() == "1") return;
  ADD_FAILURE() << "the query never started";
}

TEST(WireCancel, CancelStopsASleepWithPlainAndTls) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle admin;
  for (_TSSLMode mode : {_TSSLMode::_smDisable, _TSSLMode::_smRequire}) {
    ConnSettings s = zeltest::Settings(*env, env->ScramUser);
    s.Mode = mode;
    TZelwire30 wire;
    ConnOptions options;
    zeltest::ConnectWire(wire, *env, s, options);
    auto sleeper = std::async(std::launch::async, [&]() -> std::string {
      try {
        zeltest::WireScalar(wire, "SELECT pg_sleep(30)");
        return "no error";
      } catch (const EPgError& e) {
        return e.SqlState();
      }
    });
    WaitUntilSleeping(admin, wire.GetBackendPID());
    wire.RequestCancel();
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(sleeper.get(), "57014");
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT 'usable'"), "usable");
  }
}

}  // namespace
}  // namespace zel
