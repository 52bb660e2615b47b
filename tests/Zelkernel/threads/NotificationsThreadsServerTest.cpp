// Notifications of the engine against the scratch cluster: what libpq
// sends arrives whole with the sender's PID, and channels subscribed and
// dropped while notifications pour in never block either side.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "../KernelServerSupport.h"
#include "Zelkernel/Zelnotifications.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;

std::string LibpqInfo(const zeltest::ServerEnv& env) {
  return "host=" + env.Host + " port=" + std::to_string(env.Port) + " dbname=" + env.Database +
         " user=" + env.TrustUser;
}

// Deliveries run on this (the test's) thread while it lives.
struct ApplicationThread {
  ApplicationThread() { TSynchronizer::SetDispatcher(TSynchronizer::QueueDispatcher()); }
  ~ApplicationThread() {
    while (TSynchronizer::CheckSynchronize(0)) {
    }
    TSynchronizer::SetDispatcher(nullptr);
  }
  bool Until(const std::function<bool()>& done, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      TSynchronizer::CheckSynchronize(20);
    }
    return true;
  }
  void Drain(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) TSynchronizer::CheckSynchronize(10);
  }
};

struct Heard {
  String Name;
  int32_t PID;
  String Message;
};

TEST(KernelNotifications, LibpqPayloadsArriveWholeUntilUnlisten) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  // The largest payload the server takes: 7999 bytes, multi-byte
  // characters across the whole of it.
  std::string longest;
  while (longest.size() + 3 <= 7999) longest += "\xe6\x97\xa5";  // 日
  while (longest.size() < 7999) longest += 'x';
  const std::string channel =
      "K Not\xc3\xa4"
      "fy \"q\"";  // K Notäfy "q"
  TPgSQLAlerter alerter;
  alerter.FConnection = conn.get();
  alerter.FEventNames = {
      "\"K Not\xc3\xa4"
      "fy \"\"q\"\"\""};
  std::vector<Heard> heard;
  alerter.FOnEvent = [&](const String& name, int32_t pid, const String& message) {
    heard.push_back({name, pid, message});
  };
  alerter.Start();
  int listener = conn->GetNotificationsHandler()->GetConnection().GetProcessID();

  PgOracle sender(LibpqInfo(*env));
  int senderPid = std::stoi(sender.Exec("SELECT pg_backend_pid()").Scalar());
  const std::vector<std::string> payloads = {"", "plain", "quo'te \"dq\" back\\slash \\x41 $$",
                                             "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", longest};
  for (const std::string& p : payloads) {
    zeltest::PgResult r = sender.Exec("SELECT pg_notify($1, $2)", {channel, p});
    ASSERT_TRUE(r.Ok) << r.Error;
  }
  ASSERT_TRUE(app.Until([&] { return heard.size() >= payloads.size(); }));
  ASSERT_EQ(heard.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].Name, channel);
    EXPECT_EQ(heard[i].PID, senderPid);
    EXPECT_EQ(heard[i].Message.size(), payloads[i].size());
    EXPECT_EQ(heard[i].Message, payloads[i]);
  }
  // A payload one byte longer is the server's to refuse.
  EXPECT_FALSE(sender.Exec("SELECT pg_notify($1, $2)", {channel, longest + "x"}).Ok);

  // After the last alerter stops, nothing more arrives and the listening
  // session is gone.
  alerter.Stop();
  ASSERT_TRUE(sender.Exec("SELECT pg_notify($1, 'late')", {channel}).Ok);
  app.Drain(300);
  EXPECT_EQ(heard.size(), payloads.size());
  PgOracle admin;
  auto gone = [&] {
    return admin.Exec("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(listener))
               .Scalar() == "0";
  };
  EXPECT_TRUE(app.Until(gone));
}

// Senders keep notifying on four channels while the application's thread
// subscribes and drops them over and over; deliveries run queued for that
// thread, or inline on the listener with no dispatcher. Every round ends
// (the case has a time-out of its own) and a last notification still
// arrives.
TEST(KernelNotifications, ListenAndUnlistenWhileNotificationsPourIn) {
  ZEL_REQUIRE_SERVER(env);
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued for the application" : "inline on the listener");
    std::unique_ptr<ApplicationThread> app;
    if (queued) app = std::make_unique<ApplicationThread>();
    auto conn = MakeConnection(*env, env->TrustUser);
    conn->Connect("");
    const std::string prefix = queued ? "kstress_q" : "kstress_i";
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> heard{0};
    constexpr int senders = 3;
    std::latch start(senders + 1);
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
      threads.emplace_back([&, s] {
        PgOracle pq(LibpqInfo(*env));
        start.arrive_and_wait();
        for (int i = 0; !stop.load(); ++i) {
          pq.Exec("SELECT pg_notify('" + prefix + std::to_string((i + s) % 4) + "', 'payload " +
                  std::to_string(i) + "')");
          ++sent;
        }
      });
    start.arrive_and_wait();
    auto counter = [&](const String&, int32_t, const String&) { ++heard; };
    TPgSQLAlerter steady;
    steady.FConnection = conn.get();
    steady.FEventNames = {prefix + "0"};
    steady.FOnEvent = counter;
    steady.Start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
      TPgSQLAlerter a, b;
      a.FConnection = b.FConnection = conn.get();
      a.FEventNames = {prefix + std::to_string(1 + round % 3)};
      b.FEventNames = {prefix + "1", prefix + "2", prefix + "3"};
      a.FOnEvent = b.FOnEvent = counter;
      a.Start();
      b.Start();
      if (app) app->Drain(2);
      a.Stop();
      if (app) app->Drain(1);
      b.Stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "rounds did not finish";
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_GT(sent.load(), 0);

    // The listener still delivers.
    int before = heard.load();
    PgOracle pq(LibpqInfo(*env));
    ASSERT_TRUE(pq.Exec("SELECT pg_notify('" + prefix + "0', 'last')").Ok);
    auto arrived = [&] { return heard.load() > before; };
    if (app) {
      EXPECT_TRUE(app->Until(arrived));
    } else {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!arrived() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(arrived());
    }
    steady.Stop();
  }
}

// NOTIFY as libpq hears it: the channel folded or quoted as an identifier
// is, the payload as given; a server before 9.0 takes no payload, so none
// is sent.
TEST(KernelNotifications, SendEventAsLibpqHearsIt) {
  ZEL_REQUIRE_SERVER(env);
  std::unique_ptr<PGconn, void (*)(PGconn*)> pq(PQconnectdb(LibpqInfo(*env).c_str()), PQfinish);
  ASSERT_EQ(PQstatus(pq.get()), CONNECTION_OK);
  PQclear(PQexec(pq.get(), "LISTEN k_send; LISTEN \"K Send\"\"d\"; LISTEN \"k_send, 'x'; select 1\""));
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  TPgSQLAlerter alerter;
  alerter.FConnection = conn.get();
  const std::string payload = "it's \\ \"x\" \xc3\xa9";
  alerter.SendEvent("K_Send", payload);
  alerter.SendEvent("\"K Send\"\"d\"", payload);
  // A channel name is one identifier, whatever it holds.
  alerter.SendEvent("k_send, 'X'; SELECT 1", "p");
  TZelwire* protocol = conn->GetProtocol();
  const int major = protocol->FMajorServerVersion;
  protocol->FMajorServerVersion = 8;
  protocol->FMinorServerVersion = 4;
  alerter.SendEvent("k_send", payload);
  protocol->FMajorServerVersion = major;
  std::vector<std::string> heard;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (heard.size() < 4 && std::chrono::steady_clock::now() < until) {
    PQconsumeInput(pq.get());
    while (PGnotify* n = PQnotifies(pq.get())) {
      EXPECT_EQ(n->be_pid, conn->GetProcessID());
      heard.push_back(std::string(n->relname) + "=" + n->extra);
      PQfreemem(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"k_send=" + payload, "K Send\"d=" + payload,
                                             "k_send, 'x'; select 1=p", "k_send="}));
}

// After the server ended the listening session, the next subscription
// listens again on a new one: to every channel still wanted, not only the
// new one. It is made as soon as the loss is heard of, while the old
// listener may still be on its way out.
TEST(KernelNotifications, ANewListenerHearsEveryChannelStillWanted) {
  ZEL_REQUIRE_SERVER(env);
  ApplicationThread app;
  auto conn = MakeConnection(*env, env->TrustUser);
  std::vector<std::string> errors;
  conn->SetOnError([&](Exception& e, bool&) { errors.push_back(e.what()); });
  conn->Connect("");
  std::vector<std::string> heard;
  auto keep = [&](const String& name, int32_t, const String& message) {
    heard.push_back(name + "=" + message);
  };
  TPgSQLAlerter first, second;
  first.FConnection = second.FConnection = conn.get();
  first.FEventNames = {"klost_a"};
  second.FEventNames = {"klost_b"};
  first.FOnEvent = second.FOnEvent = keep;
  first.Start();
  int listener = conn->GetNotificationsHandler()->GetConnection().GetProcessID();
  PgOracle admin;
  ASSERT_TRUE(admin.Exec("SELECT pg_terminate_backend(" + std::to_string(listener) + ")").Ok);
  ASSERT_TRUE(app.Until([&] { return !errors.empty(); }));
  // Also a channel already wanted, by another alerter.
  TPgSQLAlerter third;
  third.FConnection = conn.get();
  third.FEventNames = {"klost_a"};
  third.FOnEvent = keep;
  third.Start();
  second.Start();
  EXPECT_NE(conn->GetNotificationsHandler()->GetConnection().GetProcessID(), listener);
  PgOracle sender(LibpqInfo(*env));
  ASSERT_TRUE(sender.Exec("NOTIFY klost_a, 'a'").Ok);
  ASSERT_TRUE(sender.Exec("NOTIFY klost_b, 'b'").Ok);
  EXPECT_TRUE(app.Until([&] { return heard.size() >= 3; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"klost_a=a", "klost_a=a", "klost_b=b"}));
  third.Stop();
  second.Stop();
  first.Stop();
  EXPECT_FALSE(conn->GetNotificationsHandler()->Listening());
}

}  // namespace
}  // namespace zel
