#include "rtl/Threads.h"

#include <chrono>
#include <memory>

namespace zel {

// ---- TEvent

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(FMutex);
  auto ready = [&] { return FSignaled; };
  if (timeoutMs == INFINITE)
    FCond.wait(g, ready);
  else if (!FCond.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
    return TWaitResult::wrTimeout;
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

// ---- TThread

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Resume();
}

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Resume() {
  std::lock_guard<std::mutex> g(FStartLock);
  if (FStarted) return;
  FStarted = true;
  FThread = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      FFatal = std::current_exception();
    }
    FFinished.store(true, std::memory_order_release);
  });
}

void TThread::WaitFor() {
  std::lock_guard<std::mutex> g(FStartLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// ---- TSynchronizer

namespace {

struct SyncState {
  std::mutex Mutex;
  TSynchronizer::TDispatcher Dispatcher;
  std::thread::id AppThread;
  std::condition_variable QueueCond;
  std::deque<TSynchronizer::TTask> Queue;
};

SyncState& State() {
  static SyncState s;
  return s;
}

TSynchronizer::TDispatcher CurrentDispatcher() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.Mutex);
  return s.Dispatcher;
}

}  // namespace

void TSynchronizer::SetDispatcher(TDispatcher dispatcher) {
  auto& s = State();
  bool removed;
  {
    std::lock_guard<std::mutex> g(s.Mutex);
    removed = !dispatcher;
    s.Dispatcher = std::move(dispatcher);
    s.AppThread = std::this_thread::get_id();
  }
  // Tasks still queued run now, so that no worker waits for ever.
  if (removed) CheckSynchronize();
}

TSynchronizer::TDispatcher TSynchronizer::QueueDispatcher() {
  return [](TTask task) {
    auto& s = State();
    {
      std::lock_guard<std::mutex> g(s.Mutex);
      s.Queue.push_back(std::move(task));
    }
    s.QueueCond.notify_all();
  };
}

bool TSynchronizer::CheckSynchronize(uint32_t timeoutMs) {
  auto& s = State();
  std::deque<TTask> tasks;
  {
    std::unique_lock<std::mutex> g(s.Mutex);
    if (timeoutMs > 0)
      s.QueueCond.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !s.Queue.empty(); });
    tasks.swap(s.Queue);
  }
  for (auto& t : tasks) t();
  return !tasks.empty();
}

bool TSynchronizer::IsApplicationThread() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.Mutex);
  return s.AppThread == std::this_thread::get_id();
}

void TSynchronizer::Synchronize(const TTask& task) {
  TDispatcher dispatcher = CurrentDispatcher();
  if (!dispatcher || IsApplicationThread()) {
    task();
    return;
  }
  struct Completion {
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Done = false;
    std::exception_ptr Error;
  };
  auto completion = std::make_shared<Completion>();
  dispatcher([task, completion] {
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> g(completion->Mutex);
      completion->Error = error;
      completion->Done = true;
    }
    completion->Cond.notify_all();
  });
  std::unique_lock<std::mutex> g(completion->Mutex);
  completion->Cond.wait(g, [&] { return completion->Done; });
  if (completion->Error) std::rethrow_exception(completion->Error);
}

void TSynchronizer::Queue(TTask task) {
  TDispatcher dispatcher = CurrentDispatcher();
  if (!dispatcher || IsApplicationThread()) {
    task();
    return;
  }
  dispatcher(std::move(task));
}

}  // namespace zel
