// The hub that follows the IDE's projects: it attaches to the active
// project when the plug-in serves its personality, owns the per-project
// services, and fans the model's events out to the tool window.
#pragma once

#include <memory>

#include "Rowbench/RwbClasses.h"
#include "Rowbench/RwbInterfaces.h"
#include "ide/Ide.h"
#include "ui/Controls.h"

namespace zel {

// The tool window's handlers of the model's events; the window registers
// itself (a form that offers them) with the hub.
class IRwbToolWindowEvents {
public:
  virtual ~IRwbToolWindowEvents() = default;
  virtual void OnProjectOpened(IInterface* sender) = 0;
  virtual void OnProjectClosed(IInterface* sender) = 0;
  // No component is passed: the tool window looks for nodes whose attribute object reports
  // IsDeleted, so the flag must be set before this event is sent.
  virtual void ComponentDeleted(IInterface* sender) = 0;
  virtual void ComponentInserted(IInterface* sender, const TIntf<IRwbCustomComponentAttr>& attr) = 0;
  virtual void ComponentRenamed(IInterface* sender, const WideString& oldName, const WideString& newName,
                                const TIntf<IRwbDataSetAttr>& attr) = 0;
  // The tool window reads name as a unit name for rmAdd and rmRemove and ignores it for
  // rmFullRefresh, where force asks for the data set list to be rebuilt before the redraw.
  virtual void RefreshDataSetList(IInterface* sender, const WideString& name, TRwbRefreshMode mode,
                                  bool force) = 0;
  // In the tool window, code 0 inserts the named field, 1 refreshes it and inserts it if it has no
  // node, 2 and 4 refresh the nodes under "Fields" and drop that group once empty, and 3 adds the
  // fields marked as inserted.
  virtual void RefreshFields(IInterface* sender, const TIntf<IRwbDataSetAttr>& attr, const WideString& name,
                             int code) = 0;
  virtual void RefreshFieldDefs(IInterface* sender, const TIntf<IRwbDataSetAttr>& attr) = 0;
  virtual void OnFieldIndexModified(IInterface* sender, const TIntf<IRwbDataSetAttr>& attr,
                                    const TIntf<IRwbFieldAttr>& field, int oldIndex, int newIndex) = 0;
  virtual void OnProjectRenamed(IInterface* sender, const WideString& name) = 0;
  virtual void OnSessionChanged() = 0;
  virtual void OnFormRenamed(const WideString& oldName, const WideString& newName) = 0;
  virtual void OnSessionRenamed(const WideString& oldName, const WideString& newName) = 0;
  virtual void OnSelectionChanged() = 0;
  virtual void OnFormSelected(const WideString& name) = 0;
  virtual void BeginUpdate() = 0;
  // A value other than zero makes the tool window sort its tree before it redraws. Each call must
  // match an earlier BeginUpdate.
  virtual void EndUpdate(uint16_t value) = 0;
  virtual void BeginDelete() = 0;
  virtual void EndDelete() = 0;
};

// The tool window's messages: refresh the tree, show the window.
inline constexpr uint32_t WM_USER = 1024;
inline constexpr uint32_t WM_RWB_REFRESH = WM_USER + 1001;
inline constexpr uint32_t WM_RWB_SHOWMAINFORM = WM_USER + 1003;

class TEvents : public TInterfacedObject<IRwbEvents> {
public:
  void OnProjectOpened() override;
  void OnProjectClosed() override;
  void OnComponentDelete() override;
  void OnComponentInsert(const TIntf<IRwbCustomComponentAttr>& attr) override;
  void OnComponentRename(const WideString& oldName, const WideString& newName,
                         const TIntf<IRwbDataSetAttr>& attr) override;
  void OnRefreshDatasetList(const WideString& name, TRwbRefreshMode mode) override;
  void OnRefreshChildObject(const TIntf<IRwbDataSetAttr>& attr, const WideString& name, int code) override;
  void OnRefreshFieldDefs(const TIntf<IRwbDataSetAttr>& attr) override;
  void OnFieldIndexModified(const TIntf<IRwbDataSetAttr>& attr, const TIntf<IRwbFieldAttr>& field,
                            int oldIndex, int newIndex) override;
  void OnProjectRenamed(const WideString& name) override;
  // The form is held by a plain pointer and is not owned, so it has to be unregistered before it
  // is destroyed. A second registration replaces the first.
  void RegisterForm(TForm* form) override { FOwner = form; }
  void UnRegisterForm() override { FOwner = nullptr; }
  void OnSessionChanged() override;
  void OnFormRenamed(const WideString& oldName, const WideString& newName) override;
  void OnSessionRenamed(const WideString& oldName, const WideString& newName) override;
  void OnSelectionChanged() override;
  void OnFormSelected(const WideString& name) override;
  void SendRefreshMessage(const WideString& name, TRwbRefreshMode mode) override;
  void ShowMainForm() override;
  // The argument is a bit number, not a mask: 3 sets bit value 8. Numbers above 7 have no bit in
  // the byte and are ignored. Calls are not counted, so one EnableEvents undoes several
  // DisableEvents of the same number.
  void DisableEvents(uint8_t event) override {
    if (event <= 7) FDisabledEvents = uint8_t(FDisabledEvents | (1u << event));
  }
  void EnableEvents(uint8_t event) override {
    if (event <= 7) FDisabledEvents = uint8_t(FDisabledEvents & ~(1u << event));
  }
  void BeginUpdate() override;
  void EndUpdate(uint16_t value) override;
  void BeginDelete() override;
  void EndDelete() override;

  // With FDisabledEvents at 8, event 3 is off and event 2 is on. Numbers above 7 can't be disabled
  // and read as enabled.
  bool IsEventEnabled(uint8_t event) const { return event > 7 || (FDisabledEvents & (1u << event)) == 0; }
  TForm* Owner() const { return FOwner; }

private:
  // A cross-cast from the form to its handler interface. It gives null when no form is registered
  // or the form does not offer the interface, so the result needs a test before use.
  IRwbToolWindowEvents* Window() const { return dynamic_cast<IRwbToolWindowEvents*>(FOwner); }
  TForm* FOwner = nullptr;
  uint8_t FDisabledEvents = 0;
};

class TRwbApiProxy {
public:
  TRwbApiProxy();
  ~TRwbApiProxy();
  // Copying is barred because a copy would share the plain notifier and tool window pointers.
  TRwbApiProxy(const TRwbApiProxy&) = delete;
  TRwbApiProxy& operator=(const TRwbApiProxy&) = delete;

  void OnFileNotification(ide::TOTAFileNotification code, const String& fileName, bool& cancel);
  void RegisterForm(TForm* form);
  void UnRegisterForm();
  WideString GetActiveProjectName();
  String GetProjectPersonality() const;
  bool GetIsProjectOpened() const { return FIsProjectOpened; }
  void AttachToProject();
  void UnloadAssembly();

  const TIntf<IRwbInteropServices>& InteropServices() const { return FRwbInteropServices; }
  const TIntf<IRwbEvents>& Events() const { return FEvents; }
  const String& ProjectPersonality() const { return FProjectPersonality; }

private:
  TIntf<IRwbInteropServices> FRwbInteropServices;
  TIntf<IRwbEvents> FEvents;
  TIdeNotifier* FIDENotifier = nullptr;
  String FProjectPersonality;
  bool FIsProjectOpened = false;
  TForm* FToolWindow = nullptr;
};

// The hub, from the module's start to its stop.
extern std::unique_ptr<TRwbApiProxy> RwbApiProxy;
void RwbServicesProxyInitialize();
void RwbServicesProxyFinalize();

}  // namespace zel
