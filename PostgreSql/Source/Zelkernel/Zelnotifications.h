// LISTEN/NOTIFY: the engine alerter, and the handler that keeps one
// dedicated session per engine connection listening on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "Zelkernel/Zelkernel.h"
#include "access/VqAccess.h"
#include "rtl/Threads.h"
#include "rtl/Types.h"

namespace zel {

// The alerter the layer's alerter component drives: its event names are
// subscribed through the connection's notification handler.
class TPgSQLAlerter : public TVqAlerter {
public:
  ~TPgSQLAlerter() override;
  bool SetProp(int id, const Variant& value) override;
  bool GetProp(int id, Variant& value) const override;
  // NOTIFY on the alerter's own connection (not the listening one); the
  // payload is dropped on servers before 9.0.
  void SendEvent(const String& name, const String& message) override;
  void Start() override;
  void Stop() override;

  // Called for each notification of a subscribed channel: the layer's
  // event with (name, message), then FOnEvent.
  void DoOnEvent(const String& name, int32_t pid, const String& message);
  TPgSQLNotificationEvent FOnEvent;

private:
  TPgSQLConnection* PgConnection() const;
};

// One notification as the server sent it.
struct TPgSQLNotification {
  int32_t PID = 0;
  String Name;
  String Message;
};

struct TEventCallback {
  const void* Object = nullptr;  // who registered it
  TPgSQLNotificationEvent Event;
};

// One subscribed channel and the callbacks of the alerters that want it.
struct TEventInfo {
  String EventName;
  std::vector<TEventCallback> Callbacks;
};

class TPgSQLNotificationsThread;

// The subscriptions of all alerters of one engine connection, over a second
// session that only listens. Registration happens on the caller's thread;
// notifications are handed to the application's thread (TSynchronizer)
// without the listener waiting for them, so a LISTEN issued while a
// notification is being delivered cannot block on the listener.
class TPgSQLNotificationsHandler {
public:
  explicit TPgSQLNotificationsHandler(TPgSQLConnection* baseConnection);
  ~TPgSQLNotificationsHandler();
  TPgSQLNotificationsHandler(const TPgSQLNotificationsHandler&) = delete;
  TPgSQLNotificationsHandler& operator=(const TPgSQLNotificationsHandler&) = delete;

  // Subscribes Callback (of CallbackObject) to each name; a channel heard
  // for the first time gets its LISTEN. Names are SQL identifiers: folded
  // to lower case unless quoted.
  void RegisterEvents(const std::vector<String>& events, const void* callbackObject,
                      TPgSQLNotificationEvent callback);
  // Removes CallbackObject's callbacks of those names; a channel nobody
  // wants any more gets its UNLISTEN, and when no channel is left the
  // listening session is closed instead.
  void UnregisterEvents(const std::vector<String>& events, const void* callbackObject);
  // The entry of a normalised channel name, or -1.
  int EventIndex(const String& name) const;
  // Calls the callbacks of the channel Name (on the application's thread).
  void DoOnNotification(int32_t pid, const String& name, const String& message);

  bool Listening() const { return FThread != nullptr; }
  // The listening session (its backend is the one that LISTENs).
  TPgSQLConnection& GetConnection() { return *FConnection; }

private:
  friend class TPgSQLNotificationsThread;

  void Start();
  void Stop();
  // Whether the listener still waits for notifications (false as soon as
  // it found its session lost, before the loss is reported).
  bool ListenerAlive() const;
  void LockConnection();
  void UnlockConnection();
  void Listen(const String& name);
  void Unlisten(const String& name);
  // On the listener thread, inside the message loop.
  void ProcessNotification(const String& name, int32_t pid, const String& message);
  // On the listener thread when its session is lost: the error goes to the
  // base connection's error hook on the application's thread, so that the
  // end of the notifications is not silent.
  void ReportListenerLoss(std::exception_ptr error);

  // Lets a delivery queued for the application's thread find out that the
  // handler is gone.
  struct TGate {
    std::atomic<TPgSQLNotificationsHandler*> Handler;
  };

  TPgSQLConnection* FBaseConnection;
  std::unique_ptr<TPgSQLConnection> FConnection;
  mutable std::mutex FEventsLock;
  std::vector<TEventInfo> FEvents;
  std::unique_ptr<TPgSQLNotificationsThread> FThread;
  TCriticalSection FLockConnection;
  bool FConnectionIsLocked = false;
  TEvent FAllowLockEvent{true, true};
  std::shared_ptr<TGate> FGate;
};

// Waits in the listening session's message loop, one turn at a time.
class TPgSQLNotificationsThread : public TThread {
public:
  explicit TPgSQLNotificationsThread(TPgSQLNotificationsHandler* handler)
      : TThread(true), FHandler(handler) {}
  ~TPgSQLNotificationsThread() override { TerminateAndWait(); }
  // Whether the session was lost: set before the loss is reported, so
  // true from then on even while the thread is still ending.
  bool SessionLost() const noexcept { return FSessionLost.load(std::memory_order_acquire); }

protected:
  void Execute() override;

private:
  TPgSQLNotificationsHandler* FHandler;
  std::atomic<bool> FSessionLost{false};
};

}  // namespace zel
