#include "Zelkernel/Zelnotifications.h"

#include <algorithm>

#include "access/KdConsts.h"
#include "rtl/ResStrings.h"

namespace zel {

namespace {

String NormalizeEventName(const String& name) { return PgSQLInfo().NormalizeName(name, false, true); }

// The channel as one quoted identifier: no name can end the statement.
String ChannelIdentifier(const String& normalized) { return PgSQLInfo().Quote(normalized); }

}  // namespace

// ---- TPgSQLConnection's handler

TPgSQLNotificationsHandler* TPgSQLConnection::GetNotificationsHandler() {
  if (!FNotificationsHandler) FNotificationsHandler = std::make_shared<TPgSQLNotificationsHandler>(this);
  return FNotificationsHandler.get();
}

// ---- TPgSQLAlerter

TPgSQLAlerter::~TPgSQLAlerter() {
  try {
    Stop();
  } catch (...) {
    // A session that fails to UNLISTEN is left to the handler.
  }
}

bool TPgSQLAlerter::SetProp(int id, const Variant& value) { return TVqAlerter::SetProp(id, value); }

bool TPgSQLAlerter::GetProp(int id, Variant& value) const { return TVqAlerter::GetProp(id, value); }

TPgSQLConnection* TPgSQLAlerter::PgConnection() const {
  auto* conn = dynamic_cast<TPgSQLConnection*>(FConnection);
  if (!conn) throw Exception(LoadResString(SConnectionNotDefined));
  return conn;
}

void TPgSQLAlerter::SendEvent(const String& name, const String& message) {
  TPgSQLConnection* conn = PgConnection();
  String sql = "NOTIFY " + ChannelIdentifier(NormalizeEventName(name));
  if (conn->VersionIsEqualOrHigher(9, 0)) sql += ", " + PgSQLInfo().ToStringConst(message);
  conn->ExecuteSQL(sql);
}

void TPgSQLAlerter::Start() {
  if (FActive) return;
  TPgSQLNotificationsHandler* handler = PgConnection()->GetNotificationsHandler();
  handler->RegisterEvents(FEventNames, this, [this](const String& name, int32_t pid, const String& message) {
    DoOnEvent(name, pid, message);
  });
  FActive = true;
}

void TPgSQLAlerter::Stop() {
  if (!FActive) return;
  FActive = false;
  PgConnection()->GetNotificationsHandler()->UnregisterEvents(FEventNames, this);
}

void TPgSQLAlerter::DoOnEvent(const String& name, int32_t pid, const String& message) {
  if (TVqAlerter::FOnEvent) TVqAlerter::FOnEvent(name, message);
  if (FOnEvent) FOnEvent(name, pid, message);
}

// ---- TPgSQLNotificationsHandler

TPgSQLNotificationsHandler::TPgSQLNotificationsHandler(TPgSQLConnection* baseConnection)
    : FBaseConnection(baseConnection),
      FConnection(std::make_unique<TPgSQLConnection>()),
      FGate(std::make_shared<TGate>()) {
  FGate->Handler = this;
  FConnection->FOnNotification = [this](const String& name, int32_t pid, const String& message) {
    ProcessNotification(name, pid, message);
  };
}

TPgSQLNotificationsHandler::~TPgSQLNotificationsHandler() {
  // The listener refers to this object: it ends before anything goes.
  try {
    if (FThread) Stop();
  } catch (...) {
  }
  FThread.reset();
  FGate->Handler = nullptr;
}

int TPgSQLNotificationsHandler::EventIndex(const String& name) const {
  std::lock_guard<std::mutex> g(FEventsLock);
  for (size_t i = 0; i < FEvents.size(); ++i)
    if (FEvents[i].EventName == name) return static_cast<int>(i);
  return -1;
}

void TPgSQLNotificationsHandler::UnlockConnection() {
  if (!FConnectionIsLocked) return;
  FConnectionIsLocked = false;
  FLockConnection.Leave();
}

void TPgSQLNotificationsHandler::RegisterEvents(const std::vector<String>& events, const void* callbackObject,
                                                TPgSQLNotificationEvent callback) {
  try {
    // The listener's session was lost (or could not be made again): a new
    // one hears the channels already wanted as well as these.
    bool wanted;
    {
      std::lock_guard<std::mutex> g(FEventsLock);
      wanted = !FEvents.empty();
    }
    if (wanted && !ListenerAlive()) Start();
    for (const String& event : events) {
      String name = NormalizeEventName(event);
      if (EventIndex(name) < 0) {
        Listen(name);
        std::lock_guard<std::mutex> g(FEventsLock);
        FEvents.push_back(TEventInfo{name, {}});
      }
      std::lock_guard<std::mutex> g(FEventsLock);
      for (TEventInfo& info : FEvents)
        if (info.EventName == name) {
          info.Callbacks.push_back(TEventCallback{callbackObject, callback});
          break;
        }
    }
  } catch (...) {
    UnlockConnection();
    throw;
  }
  UnlockConnection();
}

void TPgSQLNotificationsHandler::UnregisterEvents(const std::vector<String>& events,
                                                  const void* callbackObject) {
  try {
    std::vector<String> removed;
    bool empty;
    {
      std::lock_guard<std::mutex> g(FEventsLock);
      for (const String& event : events) {
        String name = NormalizeEventName(event);
        auto info = std::find_if(FEvents.begin(), FEvents.end(),
                                 [&](const TEventInfo& e) { return e.EventName == name; });
        if (info == FEvents.end()) continue;
        auto cb = std::find_if(info->Callbacks.begin(), info->Callbacks.end(),
                               [&](const TEventCallback& c) { return c.Object == callbackObject; });
        if (cb == info->Callbacks.end()) continue;
        if (info->Callbacks.size() == 1) {
          FEvents.erase(info);
          removed.push_back(name);
        } else {
          info->Callbacks.erase(cb);
        }
      }
      empty = FEvents.empty();
    }
    if (empty) {
      if (FThread) Stop();
    } else {
      for (const String& name : removed) Unlisten(name);
      // A delivery running on the listener (no dispatcher installed) may
      // still hold a callback just removed: one turn of the loop ends it.
      if (FThread && !FConnectionIsLocked) LockConnection();
    }
  } catch (...) {
    UnlockConnection();
    throw;
  }
  UnlockConnection();
}

bool TPgSQLNotificationsHandler::ListenerAlive() const {
  return FThread && !FThread->Finished() && !FThread->SessionLost();
}

void TPgSQLNotificationsHandler::Listen(const String& name) {
  if (FConnection->GetConnected() && ListenerAlive()) {
    if (!FConnectionIsLocked) LockConnection();
  } else {
    Start();
  }
  FConnection->ExecuteSQL("LISTEN " + ChannelIdentifier(name));
}

void TPgSQLNotificationsHandler::Unlisten(const String& name) {
  // A lost session listens to nothing any more; the next one is told only
  // the channels still wanted.
  if (!ListenerAlive()) return;
  if (!FConnectionIsLocked) LockConnection();
  FConnection->ExecuteSQL("UNLISTEN " + ChannelIdentifier(name));
}

void TPgSQLNotificationsHandler::Start() {
  if (FThread) {
    // The listener ended (its session was lost): it is replaced.
    FThread->TerminateAndWait();
    FThread.reset();
  }
  try {
    FConnection->Disconnect();
  } catch (...) {
    // What is left of a lost session goes either way.
  }
  FConnection->Assign(*FBaseConnection);
  FConnection->Connect(String());
  FLockConnection.Enter();
  FConnectionIsLocked = true;
  FAllowLockEvent.SetEvent();
  // After a lost session: every channel still wanted is listened to again.
  std::vector<String> wanted;
  {
    std::lock_guard<std::mutex> g(FEventsLock);
    for (const TEventInfo& info : FEvents) wanted.push_back(info.EventName);
  }
  for (const String& channel : wanted) FConnection->ExecuteSQL("LISTEN " + ChannelIdentifier(channel));
  FThread = std::make_unique<TPgSQLNotificationsThread>(this);
  FThread->Resume();
}

void TPgSQLNotificationsHandler::LockConnection() {
  FAllowLockEvent.ResetEvent();
  // A listener that ended with its session waits in no message loop.
  if (ListenerAlive())
    if (TZelwire* protocol = FConnection->GetProtocol()) protocol->TerminateMessageLoop();
  FLockConnection.Enter();
  FAllowLockEvent.SetEvent();
  FConnectionIsLocked = true;
}

void TPgSQLNotificationsHandler::Stop() {
  if (FThread) FThread->Terminate();
  if (!FConnectionIsLocked) LockConnection();
  try {
    FConnection->Disconnect();
  } catch (...) {
    // The listening session is gone either way.
  }
  UnlockConnection();
  if (FThread) {
    FThread->WaitFor();
    FThread.reset();
  }
}

void TPgSQLNotificationsHandler::ProcessNotification(const String& name, int32_t pid, const String& message) {
  // Queued, not waited for: the listener holds the session's lock here,
  // and the application's thread may be waiting for it in a LISTEN.
  std::shared_ptr<TGate> gate = FGate;
  TPgSQLNotification n{pid, name, message};
  TSynchronizer::Queue([gate, n] {
    if (TPgSQLNotificationsHandler* handler = gate->Handler.load())
      handler->DoOnNotification(n.PID, n.Name, n.Message);
  });
}

void TPgSQLNotificationsHandler::ReportListenerLoss(std::exception_ptr error) {
  std::shared_ptr<TGate> gate = FGate;
  TSynchronizer::Queue([gate, error] {
    TPgSQLNotificationsHandler* handler = gate->Handler.load();
    if (!handler) return;
    try {
      std::rethrow_exception(error);
    } catch (Exception& e) {
      bool fail = true;
      handler->FBaseConnection->DoError(e, fail);
    } catch (...) {
    }
  });
}

void TPgSQLNotificationsHandler::DoOnNotification(int32_t pid, const String& name, const String& message) {
  std::vector<TEventCallback> callbacks;
  {
    std::lock_guard<std::mutex> g(FEventsLock);
    for (const TEventInfo& info : FEvents)
      if (info.EventName == name) {
        callbacks = info.Callbacks;
        break;
      }
  }
  for (const TEventCallback& c : callbacks)
    if (c.Event) c.Event(name, pid, message);
}

// ---- TPgSQLNotificationsThread

void TPgSQLNotificationsThread::Execute() {
  TPgSQLConnection& conn = *FHandler->FConnection;
  TZelwire* protocol = conn.GetProtocol();
  ZEL_ASSERT(protocol != nullptr);
  while (!Terminated()) {
    FHandler->FAllowLockEvent.WaitFor(INFINITE);
    if (Terminated()) break;
    FHandler->FLockConnection.Enter();
    // Stopped while this thread waited for the lock.
    if (Terminated() || !conn.GetConnected()) {
      FHandler->FLockConnection.Leave();
      break;
    }
    try {
      protocol->ProcessMessageQueue('\0', false, true);
    } catch (...) {
      // The session is lost: notifications stop here, and the application
      // hears of it.
      // Marked lost before anyone hears of it: whoever the report reaches
      // must not take this listener for a live one while it is still on
      // its way out, nor send on its dead session.
      std::exception_ptr error = std::current_exception();
      FSessionLost.store(true, std::memory_order_release);
      FHandler->FLockConnection.Leave();
      if (!Terminated()) FHandler->ReportListenerLoss(error);
      return;
    }
    FHandler->FLockConnection.Leave();
  }
}

}  // namespace zel
