// Threads and the objects they synchronise with: a re-entrant critical
// section, a manual- or auto-reset event, a thread that starts suspended, a
// lockable list, and the synchroniser that runs work on the application's
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {

// A re-entrant lock. Enter/Leave pair up on one thread; lock/unlock let
// std::lock_guard and std::unique_lock hold it.
class TCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex FMutex;
};

enum class TWaitResult { wrSignaled, wrTimeout };

inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

// A manual-reset event stays signalled until ResetEvent; an auto-reset event
// lets one waiter through and resets itself.
class TEvent {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}

  void SetEvent();
  void ResetEvent();
  // Waits up to timeoutMs milliseconds (INFINITE: without limit).
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
};

// A thread whose body is Execute. It is created suspended: nothing runs until
// Resume. Terminate only asks the body to stop (it polls Terminated); WaitFor
// joins. The destructor of a derived class must call TerminateAndWait
// before its own members go, since Execute may still use them.
class TThread {
public:
  explicit TThread(bool createSuspended = true);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  void Resume();
  void Start() { Resume(); }
  void Terminate() noexcept { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  // Joins the thread (at once when it never started).
  void WaitFor();
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }
  bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
  // The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const { return FFatal; }

protected:
  virtual void Execute() = 0;

private:
  std::thread FThread;
  std::mutex FStartLock;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatal;
};

// A list guarded by its own lock; callers work on it inside Locked or on a
// copy.
template <typename T>
class TThreadList {
public:
  void Add(const T& item) {
    std::lock_guard<std::mutex> g(FMutex);
    FItems.push_back(item);
  }
  bool Remove(const T& item) {
    std::lock_guard<std::mutex> g(FMutex);
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (*it == item) {
        FItems.erase(it);
        return true;
      }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FMutex);
    FItems.clear();
  }
  std::vector<T> Snapshot() const {
    std::lock_guard<std::mutex> g(FMutex);
    return FItems;
  }
  template <typename F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> g(FMutex);
    return f(FItems);
  }

private:
  mutable std::mutex FMutex;
  std::vector<T> FItems;
};

// Runs work on the application's thread. The application installs a
// dispatcher: a function that hands a task to its own thread (its event
// loop, or the built-in queue that CheckSynchronize drains). With no
// dispatcher installed, and on the application's thread itself, work runs
// inline. Synchronize waits for the task and re-raises its exception; Queue
// returns at once. No lock of the synchroniser is held while a task runs.
class TSynchronizer {
public:
  using TTask = std::function<void()>;
  using TDispatcher = std::function<void(TTask)>;

  // Empty: run inline (tasks still in the built-in queue run at once). The
  // thread that installs it counts as the application's thread.
  static void SetDispatcher(TDispatcher dispatcher);
  // A dispatcher that puts tasks in the built-in queue.
  static TDispatcher QueueDispatcher();
  // Runs the queued tasks (on the application's thread); waits up to
  // timeoutMs for the first one. Answers whether any ran.
  static bool CheckSynchronize(uint32_t timeoutMs = 0);

  static void Synchronize(const TTask& task);
  static void Queue(TTask task);
  static bool IsApplicationThread();
};

}  // namespace zel
