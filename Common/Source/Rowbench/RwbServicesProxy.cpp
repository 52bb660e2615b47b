/*
 * Connects IDE file notifications to the tool window through one global proxy object. A change of
 * active project drops the old interop services, creates new ones where the personality is native,
 * and registers FEvents with their data set list. Events raised on FEvents are then passed on to
 * the registered tool window, with exceptions caught and logged on the way. Closing a project
 * releases the services again. RegisterForm has to supply the window before forwarded events can
 * reach it.
 */
#include "Rowbench/RwbServicesProxy.h"

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "Rowbench/RwbInteropServices.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

using namespace ide;

// Null before initialization, after finalization and when construction failed, so code that uses
// it has to test it first.
std::unique_ptr<TRwbApiProxy> RwbApiProxy;

namespace {

void Log(const String& line) { TRwbUtils::AddLogMessage(TRwbUtils::Wide(line)); }

// Runs one event handler and turns an exception into log lines, so a failing window handler does
// not disturb whoever raised the event. For example, it logs "TEvents.OnProjectOpened - failed!"
// followed by the exception's message.
template <typename F>
void Guard(const char* operation, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log(String("TEvents.") + operation + " - failed!");
    Log(String("Exception.Message is '") + e.what() + "'");
  } catch (...) {
    Log(String("TEvents.") + operation + " - failed!");
  }
}

// Cuts after the last backslash, slash or colon, so both C:\Lib\a.bpl and C:a.bpl give a.bpl.
String FileNameOnly(const String& fileName) {
  const size_t sep = fileName.find_last_of("\\/:");
  return sep == String::npos ? fileName : fileName.substr(sep + 1);
}

// Decides who provides the services: for these two personalities this module creates them itself,
// and only for others does UnloadAssembly call IntfDestroyObject.
bool IsNative(const String& personality) {
  return SameText(personality, "Delphi.Personality") || SameText(personality, "CPlusPlusBuilder.Personality");
}

}  // namespace

// ---- TEvents

#define RWB_FORWARD(op, call)                        \
  Guard(op, [&] {                                    \
    if (IRwbToolWindowEvents* w = Window()) w->call; \
  })

// The forwarding macro looks the window up afresh for each event. With no window the event is
// dropped silently and not queued.
void TEvents::OnProjectOpened() { RWB_FORWARD("OnProjectOpened", OnProjectOpened(this)); }
void TEvents::OnProjectClosed() { RWB_FORWARD("OnProjectClosed", OnProjectClosed(this)); }
// Deletion, insertion and child refresh can be switched off through IsEventEnabled; the other
// forwarded events go through without that test.
void TEvents::OnComponentDelete() {
  if (IsEventEnabled(uint8_t(TDisableEvent::deComponentDeleted)))
    RWB_FORWARD("OnComponentDelete", ComponentDeleted(this));
}
void TEvents::OnComponentInsert(const TIntf<IRwbCustomComponentAttr>& attr) {
  if (IsEventEnabled(uint8_t(TDisableEvent::deComponentInserted)))
    RWB_FORWARD("OnComponentInsert", ComponentInserted(this, attr));
}
void TEvents::OnComponentRename(const WideString& oldName, const WideString& newName,
                                const TIntf<IRwbDataSetAttr>& attr) {
  RWB_FORWARD("OnComponentRename", ComponentRenamed(this, oldName, newName, attr));
}
void TEvents::OnRefreshDatasetList(const WideString& name, TRwbRefreshMode mode) {
  RWB_FORWARD("OnRefreshDatasetList", RefreshDataSetList(this, name, mode, false));
}
void TEvents::OnRefreshChildObject(const TIntf<IRwbDataSetAttr>& attr, const WideString& name, int code) {
  if (IsEventEnabled(uint8_t(TDisableEvent::deOnRefreshChildObject)))
    RWB_FORWARD("OnRefershChildObject", RefreshFields(this, attr, name, code));
}
void TEvents::OnRefreshFieldDefs(const TIntf<IRwbDataSetAttr>& attr) {
  RWB_FORWARD("OnRefreshFieldDefs", RefreshFieldDefs(this, attr));
}
void TEvents::OnFieldIndexModified(const TIntf<IRwbDataSetAttr>& attr, const TIntf<IRwbFieldAttr>& field,
                                   int oldIndex, int newIndex) {
  RWB_FORWARD("OnFieldIndexModified", OnFieldIndexModified(this, attr, field, oldIndex, newIndex));
}
void TEvents::OnProjectRenamed(const WideString& name) {
  RWB_FORWARD("OnProjectRenamed", OnProjectRenamed(this, name));
}
void TEvents::OnSessionChanged() { RWB_FORWARD("OnSessionChanged", OnSessionChanged()); }
void TEvents::OnFormRenamed(const WideString& oldName, const WideString& newName) {
  RWB_FORWARD("OnFormRenamed", OnFormRenamed(oldName, newName));
}
void TEvents::OnSessionRenamed(const WideString& oldName, const WideString& newName) {
  RWB_FORWARD("OnSessionRenamed", OnSessionRenamed(oldName, newName));
}
void TEvents::OnSelectionChanged() { RWB_FORWARD("OnSelectionChanged", OnSelectionChanged()); }
void TEvents::OnFormSelected(const WideString& name) { RWB_FORWARD("OnFormSelected", OnFormSelected(name)); }
// Posts a message instead of calling the window, so this returns before the refresh happens. Name
// and mode are not carried along, so the receiver cannot tell what prompted it.
void TEvents::SendRefreshMessage(const WideString&, TRwbRefreshMode) {
  Guard("SendRefreshMessage", [&] {
    if (FOwner) FOwner->PostMessage(WM_RWB_REFRESH, 0, 0);
  });
}
void TEvents::ShowMainForm() {
  Guard("ShowMainForm", [&] {
    if (FOwner) FOwner->PostMessage(WM_RWB_SHOWMAINFORM, 0, 0);
  });
}
void TEvents::BeginUpdate() { RWB_FORWARD("BeginUpdate", BeginUpdate()); }
void TEvents::EndUpdate(uint16_t value) { RWB_FORWARD("EndUpdate", EndUpdate(value)); }
void TEvents::BeginDelete() { RWB_FORWARD("BeginDelete", BeginDelete()); }
void TEvents::EndDelete() { RWB_FORWARD("EndDelete", EndDelete()); }

#undef RWB_FORWARD

// ---- TRwbApiProxy

TRwbApiProxy::TRwbApiProxy() : FEvents(TIntf<IRwbEvents>::Share(new TEvents())) {
  TIDEServices* services = &TIDEServices::Instance();
  Log("***** Rowbench is started *****");
  FIDENotifier = TIdeNotifier::Create(services, nullptr);
  // The callbacks capture this, so the proxy must detach them before it goes away; the destructor
  // does so with EraseCallback.
  FIDENotifier->FOnFileNotification = [this](TIdeNotifier*, TOTAFileNotification c, const String& f,
                                             bool& cancel) { OnFileNotification(c, f, cancel); };
  // The IDE lets go of the notifier: the hub forgets it.
  FIDENotifier->FOnDestroyed = [this](TIdeNotifier*) { FIDENotifier = nullptr; };
  FProjectPersonality = "Delphi.Personality";
}

// The order is deliberate: the assembly is unloaded while the services still exist, then services
// and events are released, and the notifier goes last.
TRwbApiProxy::~TRwbApiProxy() {
  Log("Try destroy TRwbApiProxy object");
  try {
    // An exception leaving a destructor would terminate the process, so a failed unload is
    // swallowed and the remaining cleanup still runs.
    UnloadAssembly();
  } catch (...) {
  }
  FRwbInteropServices.Reset();
  FEvents.Reset();
  // The member is emptied before the notifier is touched, so anything these calls lead back to
  // finds no notifier to release twice. If the IDE has already let go of it, the pointer is null
  // and the block is skipped.
  if (TIdeNotifier* n = std::exchange(FIDENotifier, nullptr)) {
    n->EraseCallback();
    n->Destroyed();
  }
}

// The form is kept in two places: FEvents needs it as the target of events, and FToolWindow is
// used to check visibility when a project opens.
void TRwbApiProxy::RegisterForm(TForm* form) {
  FToolWindow = form;
  FEvents->RegisterForm(form);
}

void TRwbApiProxy::UnRegisterForm() {
  FEvents->UnRegisterForm();
  FToolWindow = nullptr;
}

// Gives the "no active project" text both when there are no services and when the list reports an
// empty name. Services without a data set list break an invariant and raise an assertion error.
WideString TRwbApiProxy::GetActiveProjectName() {
  if (!FRwbInteropServices) return TRwbUtils::Wide(LoadResString(sNoActiveProject));
  TIntf<IRwbDataSetList> list = FRwbInteropServices->GetDataSetList();
  if (!list) throw EAssertionFailed("Assertion failure", "RwbServicesProxy", 608);
  WideString name = list->GetActiveProjectName();
  return name.empty() ? TRwbUtils::Wide(LoadResString(sNoActiveProject)) : name;
}

String TRwbApiProxy::GetProjectPersonality() const {
  TProject* p = TIDEServices::Instance().ModuleServices.GetActiveProject();
  return p ? p->Personality : String();
}

// Replays the project-changed notification for a project that was open before the package was
// installed, which otherwise would not be announced. A project without a file name is ignored. The
// cancel variable only satisfies the signature.
void TRwbApiProxy::AttachToProject() {
  TProject* p = TIDEServices::Instance().ModuleServices.GetActiveProject();
  if (p == nullptr || p->FileName.empty()) return;
  bool cancel = false;
  OnFileNotification(ofnActiveProjectChanged, p->FileName, cancel);
}

// Judges by FProjectPersonality, so it must run before that member is switched to the next
// project. It does not release the services; the callers reset them afterwards.
void TRwbApiProxy::UnloadAssembly() {
  if (!FRwbInteropServices) return;
  TIntf<IRwbDataSetList> list = FRwbInteropServices->GetDataSetList();
  if (list && !IsNative(FProjectPersonality)) list->IntfDestroyObject();
}

void TRwbApiProxy::OnFileNotification(TOTAFileNotification code, const String& fileName, bool&) {
  try {
    // The package's own file name is built from the running IDE version's suffix, so notifications
    // about other packages are ignored.
    const String own = String("Rowbench") + IDEInfos[IDEVer].PackageSuffix + ".bpl";
    TProject* active = TIDEServices::Instance().ModuleServices.GetActiveProject();
    if (code == ofnPackageInstalled && SameText(FileNameOnly(fileName), own) && active != nullptr)
      AttachToProject();
    if (code == ofnPackageUninstalled && SameText(FileNameOnly(fileName), own))
      Log("***** Uninstal Rowbench *****");
    if (code == ofnFileClosing && TRwbUtils::IsProject(TRwbUtils::Wide(fileName))) {
      UnloadAssembly();
      // Sent before the services are reset, so the window can still reach them while it handles
      // the closing.
      FEvents->OnProjectClosed();
      FRwbInteropServices.Reset();
      FIsProjectOpened = false;
    }
    if (code == ofnActiveProjectChanged) {
      Log("");
      Log("***** Project opening: " + FileNameOnly(fileName) + " *****");
      Log("Try unload assembly...");
      // The old project is torn down completely before the new one is examined, so switching to no
      // project still releases the services.
      UnloadAssembly();
      FRwbInteropServices.Reset();
      if (TIDEServices::Instance().ModuleServices.GetActiveProject() == nullptr) return;
      FProjectPersonality = GetProjectPersonality();
      if (IsNative(FProjectPersonality)) {
        Log("Try create win32 instances of TRwbInteropServices");
        // The active personality is set before the services exist, because they receive this
        // configuration service before creating their objects.
        if (RwbConfigurationService) RwbConfigurationService->SetAcitvePersonality(prVCL);
        FRwbInteropServices = TIntf<IRwbInteropServices>::Share(new TRwbInteropServices());
      } else {
        Log("Try create CLR instances of TRwbInteropServices");
        try {
          // A failure here is only logged, and control goes on to the check below, which marks the
          // project as not opened if there are no services.
          if (RwbConfigurationService) RwbConfigurationService->SetAcitvePersonality(prCLR);
        } catch (const std::exception& e) {
          Log(String("Failed to create Ole object: ") + e.what());
        }
      }
      if (FRwbInteropServices) {
        Log("Try register configuration service in TRwbInteropService");
        FRwbInteropServices->RegisterConfigurationService(RwbConfigurationService);
        FRwbInteropServices->CreateObjects();
        TIntf<IRwbDataSetList> list = FRwbInteropServices->GetDataSetList();
        if (!list) throw EAssertionFailed("Assertion failure", "RwbServicesProxy", 560);
        // A hidden tool window puts the list to sleep before events are registered and the list is
        // built. With no registered window this step is skipped.
        if (FToolWindow != nullptr && !FToolWindow->Visible) list->GoDormant();
        Log("Try register events");
        list->RegisterEvents(FEvents);
        Log("Try register configuration service in DataSet List");
        // An exact comparison with one personality, narrower than IsNative: the other native
        // personality gets its services and events but no list build at this point.
        if (FProjectPersonality == "Delphi.Personality") {
          Log("Try build DataSet list");
          list->BuildDataSetList(true);
        }
        Log("Try register project notifier");
        list->IntfRegisterProjectNotifier();
        // Set before the events go out, so handlers that ask about the project already see it as
        // open. The name follows as a separate rename event.
        FIsProjectOpened = true;
        FEvents->OnProjectOpened();
        FEvents->OnProjectRenamed(GetActiveProjectName());
      } else {
        FIsProjectOpened = false;
      }
    }
  } catch (const std::exception& e) {
    Log("TRwbApiProxy.OnFileNotification - failed!");
    Log(Format("File Notification: FileName: %s,\r\n\t\t\t\t NotifyCode: %s",
               {fileName, String(FileNotificationName(code))}));
    Log(String("Exception.Message is '") + e.what() + "'");
  }
}

// A constructor failure is logged and leaves the global pointer null, so loading continues without
// the proxy.
void RwbServicesProxyInitialize() {
  try {
    RwbApiProxy = std::make_unique<TRwbApiProxy>();
  } catch (const std::exception& e) {
    Log("RwbServicesProxy initialization - failed!");
    Log(String("Exception.Message is '") + e.what() + "'");
  }
}

void RwbServicesProxyFinalize() {
  try {
    // The unique_ptr is emptied before the destructor runs, so code reached during the teardown
    // sees a null RwbApiProxy and not a half-destroyed object.
    RwbApiProxy.reset();
  } catch (const std::exception& e) {
    Log(String("Exception.Message is '") + e.what() + "'");
  }
}

}  // namespace zel
