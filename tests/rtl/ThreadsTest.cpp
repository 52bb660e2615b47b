#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtl/SharedObject.h"
#include "rtl/Threads.h"
#include "rtl/Variant.h"

using namespace zel;

namespace {

class Counted : public TSharedObject {
public:
  explicit Counted(std::atomic<int>* destroyed) : FDestroyed(destroyed) {}
  ~Counted() override { FDestroyed->fetch_add(1); }

private:
  std::atomic<int>* FDestroyed;
};

class LambdaThread : public TThread {
public:
  explicit LambdaThread(std::function<void(TThread&)> body) : FBody(std::move(body)) {}
  ~LambdaThread() override { TerminateAndWait(); }

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TThread&)> FBody;
};

// Installs a dispatcher for one test and removes it after.
struct DispatcherGuard {
  explicit DispatcherGuard(TSynchronizer::TDispatcher d) { TSynchronizer::SetDispatcher(std::move(d)); }
  ~DispatcherGuard() { TSynchronizer::SetDispatcher(nullptr); }
};

}  // namespace

// Many threads take and drop references through raw calls, smart references
// and variants; the object dies exactly once, after the last one.
TEST(SharedObjectThreads, ReferenceCountsStayExact) {
  std::atomic<int> destroyed{0};
  auto ref = TSharedRef<Counted>::Adopt(new Counted(&destroyed));
  constexpr int threads = 8, rounds = 20000;
  std::vector<std::thread> pool;
  std::latch start(threads);
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        switch ((i + t) % 3) {
          case 0:
            ref->AddRef();
            ref->Release();
            break;
          case 1: {
            TSharedRef<Counted> copy = ref;
            TSharedRef<Counted> moved = std::move(copy);
          } break;
          default: {
            Variant v = Variant::ShareObject(ref.Get());
            Variant w = v;
          }
        }
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(ref->GetRefCount(), 1);
  EXPECT_EQ(destroyed.load(), 0);

  // The last reference may go on any thread.
  std::vector<TSharedRef<Counted>> holders(threads, ref);
  ref.Reset();
  pool.clear();
  std::latch again(threads);
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&holders, &again, t] {
      again.arrive_and_wait();
      holders[size_t(t)].Reset();
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Threads, SuspendedThreadRunsOnResumeAndStopsOnTerminate) {
  std::atomic<int> loops{0};
  TEvent running;
  LambdaThread th([&](TThread& self) {
    running.SetEvent();
    while (!self.Terminated()) {
      loops.fetch_add(1);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(running.WaitFor(50), TWaitResult::wrTimeout);  // not started yet
  EXPECT_EQ(loops.load(), 0);
  th.Resume();
  EXPECT_EQ(running.WaitFor(), TWaitResult::wrSignaled);
  th.TerminateAndWait();
  EXPECT_TRUE(th.Finished());

  LambdaThread failing([](TThread&) { throw std::runtime_error("listener lost"); });
  failing.Resume();
  failing.WaitFor();
  ASSERT_TRUE(failing.FatalException());
  EXPECT_THROW(std::rethrow_exception(failing.FatalException()), std::runtime_error);
}

TEST(Threads, AutoResetEventReleasesOneWaiterPerSignal) {
  TEvent ev(false);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (ev.WaitFor(500) == TWaitResult::wrSignaled) through.fetch_add(1);
    });
  // A second signal before a waiter took the first is one signal, so wait
  // for each to be taken.
  ev.SetEvent();
  while (through.load() < 1) std::this_thread::yield();
  ev.SetEvent();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(through.load(), 2);

  TEvent manual(true);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(Synchronizer, InlineWithoutDispatcher) {
  std::thread::id ranOn;
  std::thread worker([&] { TSynchronizer::Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
  std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(ranOn, workerId);
}

// A worker's Synchronize runs on the thread that drains the queue, returns
// after the task, and re-raises its exception there.
TEST(Synchronizer, RunsOnTheApplicationThread) {
  DispatcherGuard guard(TSynchronizer::QueueDispatcher());
  std::thread::id app = std::this_thread::get_id(), ranOn, queuedOn;
  std::atomic<bool> workerDone{false};
  bool raised = false;
  std::thread worker([&] {
    TSynchronizer::Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      TSynchronizer::Synchronize([] { throw std::runtime_error("in the task"); });
    } catch (const std::runtime_error&) {
      raised = true;
    }
    TSynchronizer::Queue([&] { queuedOn = std::this_thread::get_id(); });
    workerDone = true;
  });
  while (!workerDone) TSynchronizer::CheckSynchronize(10);
  worker.join();
  TSynchronizer::CheckSynchronize();
  EXPECT_EQ(ranOn, app);
  EXPECT_EQ(queuedOn, app);
  EXPECT_TRUE(raised);
}

// A task that takes a lock the worker held just before Synchronize: the
// synchroniser holds no lock of its own while the task runs, so a task may
// synchronise or queue again.
TEST(Synchronizer, TasksRunWithoutTheSynchronizersLock) {
  DispatcherGuard guard(TSynchronizer::QueueDispatcher());
  std::atomic<bool> workerDone{false};
  int nested = 0;
  std::thread worker([&] {
    TSynchronizer::Synchronize([&] {
      TSynchronizer::Queue([&] { ++nested; });  // on the application thread: inline
      TSynchronizer::Synchronize([&] { ++nested; });
    });
    workerDone = true;
  });
  while (!workerDone) TSynchronizer::CheckSynchronize(10);
  worker.join();
  EXPECT_EQ(nested, 2);
}

TEST(Threads, ThreadListGuardsItsItems) {
  TThreadList<int> list;
  std::vector<std::thread> pool;
  std::latch start(4);
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 1000; ++i) list.Add(t * 1000 + i);
      for (int i = 0; i < 500; ++i) EXPECT_TRUE(list.Remove(t * 1000 + i));
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(list.Snapshot().size(), 2000u);
}

// Many workers queue and synchronise at once while the application thread
// drains: every task runs once, on the application thread.
TEST(Synchronizer, ManyWorkersAtOnce) {
  DispatcherGuard guard(TSynchronizer::QueueDispatcher());
  constexpr int workers = 6, each = 200;
  std::thread::id app = std::this_thread::get_id();
  int ran = 0;  // touched on the application thread only
  std::atomic<int> wrongThread{0}, done{0};
  std::latch start(workers);
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w)
    pool.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < each; ++i) {
        auto task = [&] {
          if (std::this_thread::get_id() != app) wrongThread.fetch_add(1);
          ++ran;
        };
        if ((i + w) % 2)
          TSynchronizer::Queue(task);
        else
          TSynchronizer::Synchronize(task);
      }
      done.fetch_add(1);
    });
  while (done.load() < workers) TSynchronizer::CheckSynchronize(5);
  for (auto& th : pool) th.join();
  TSynchronizer::CheckSynchronize();
  EXPECT_EQ(ran, workers * each);
  EXPECT_EQ(wrongThread.load(), 0);
}

// Removing the dispatcher runs what is still queued: a waiting worker is
// released, and work queued after runs inline.
TEST(Synchronizer, RemovingTheDispatcherReleasesWaiters) {
  std::atomic<bool> posted{false};
  TSynchronizer::SetDispatcher([queue = TSynchronizer::QueueDispatcher(), &posted](TSynchronizer::TTask t) {
    queue(std::move(t));
    posted = true;
  });
  std::thread::id app = std::this_thread::get_id(), ranOn;
  std::thread worker([&] { TSynchronizer::Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
  while (!posted) std::this_thread::yield();  // the worker now waits on the queue
  TSynchronizer::SetDispatcher(nullptr);
  worker.join();
  EXPECT_EQ(ranOn, app);
  bool inlineRan = false;
  std::thread later([&] { TSynchronizer::Queue([&] { inlineRan = true; }); });
  later.join();
  EXPECT_TRUE(inlineRan);
}
