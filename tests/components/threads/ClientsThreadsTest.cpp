/*
 * Eight threads register clients on one connection and drop every second one while the main thread
 * connects; the clients left and the callbacks of a disconnect are then counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "../FakeEngine.h"

using namespace zel;
using namespace zeltest;

TEST(DataSetClients, RegisterFromManyThreadsWhileConnecting) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  constexpr int kThreads = 8, kEach = 200;
  std::atomic<int> heard{0};
  // The extra place is the main thread's, so Connect races the registrations.
  std::latch start(kThreads + 1);
  std::vector<std::thread> threads;
  std::vector<int> tokens(kThreads * kEach);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        int* token = &tokens[size_t(t * kEach + i)];
        c.RegisterClient(token, [&](void*, bool) { heard.fetch_add(1, std::memory_order_relaxed); });
        if (i % 2) c.UnRegisterClient(token);
      }
    });
  start.arrive_and_wait();
  c.Connect();  // notifies whoever is registered at that moment
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.ClientCount(), kThreads * kEach / 2);
  // Connect may have reached any number of clients, so counting restarts.
  heard = 0;
  c.Disconnect();
  EXPECT_EQ(heard.load(), kThreads * kEach / 2);
}
