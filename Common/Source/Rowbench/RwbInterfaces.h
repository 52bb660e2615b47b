// The plug-in's interfaces. Each is an abstract class whose objects are
// reference counted through AddRef and Release (hold them in TIntf); the
// operations are declared in their slot order. Texts are UTF-16, out
// arguments are results.
#pragma once

#include <atomic>
#include <cstdint>

#include "Rowbench/RwbConst.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

// Both counting operations are noexcept, so references can be dropped in destructors and while an
// exception unwinds.
class IInterface {
public:
  virtual ~IInterface() = default;
  virtual void AddRef() noexcept = 0;
  virtual void Release() noexcept = 0;
};

// An alias, not a class of its own: a TIntf and a TSharedRef of the same interface are one type
// and need no conversion.
template <typename T>
using TIntf = TSharedRef<T>;

// The counted base of the classes that implement an interface I. A new
// object has no reference: hold it at once, TIntf<I>::Share(new T(...)).
template <typename I>
class TInterfacedObject : public I {
public:
  // Relaxed order is enough because taking a reference publishes no data; the ordering that
  // matters is in Release.
  void AddRef() noexcept override { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept override {
    // fetch_sub returns the count before the subtraction. With two holders the first release sees
    // 2 and the second sees 1 and deletes. The acquire-release order makes what other threads
    // wrote before their release visible to the destructor.
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // A snapshot: another thread may change the count before the caller acts on it.
  int RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

private:
  // Starts at zero, so a Release without an earlier AddRef sees 0 instead of 1, goes to -1 and
  // deletes nothing.
  std::atomic<int> FRefCount{0};
};

// This interface and the configuration interfaces below derive from IInterface without virtual,
// unlike those of the data-set model. A class that combined two of them would hold two IInterface
// bases, and its conversion to IInterface would be ambiguous.
class IRwbBindableControlInfo : public IInterface {
public:
  virtual WideString GetClassName() const = 0;
  virtual WideString GetCaption() const = 0;
  virtual void SetClassName(const WideString& value) = 0;
  virtual void SetCaption(const WideString& value) = 0;
  // The raw pointer carries no reference, so the caller must keep the source alive for the length
  // of the call.
  virtual void Assign(IRwbBindableControlInfo* source) = 0;
};

class IRwbBindableControlInfoList : public IInterface {
public:
  // index must lie in 0 .. GetCount() - 1.
  virtual TIntf<IRwbBindableControlInfo> GetItem(int index) const = 0;
  // Not const, unlike GetItem, so it cannot be called through a pointer to a const list.
  virtual TIntf<IRwbBindableControlInfo> GetDefaultItem() = 0;
  virtual void SetDefaultItem(const TIntf<IRwbBindableControlInfo>& item) = 0;
  virtual void Assign(IRwbBindableControlInfoList* source) = 0;
  virtual int IndexOf(IRwbBindableControlInfo* item) const = 0;
  virtual int IndexOf(const WideString& className) const = 0;
  virtual int GetCount() const = 0;
  virtual int Add(const TIntf<IRwbBindableControlInfo>& item) = 0;
  virtual void Delete(const WideString& className) = 0;
  virtual void Clear() = 0;
  virtual TIntf<IRwbBindableControlInfo> ItemByClassName(const WideString& className) const = 0;
};

// Named only as a reference parameter in this header, so a declaration is enough; code that uses
// the writer needs its full definition.
class TXmlTextWriter;

// The operations that take a component attribute (the default binding and
// the binding list of a data set or field, a field's binding count) come
// with the attribute interfaces of the data-set model.
class IRwbPersonalityUISettings : public IInterface {
public:
  virtual int GetDataSetCtrlCount() const = 0;
  virtual int FieldGroupCount() const = 0;
  virtual WideString GetFieldGroup(int index) const = 0;
  virtual TIntf<IRwbBindableControlInfoList> GetDataSetBindCtrlInfoList() const = 0;
  // Data sets have one binding list, fields have one for each group. GetFieldGroupIndex turns a
  // group's name into the index these operations take.
  virtual TIntf<IRwbBindableControlInfoList> GetFieldBindCtrlInfoList(int index) const = 0;
  virtual void DeleteDataSetInfo(const WideString& className) = 0;
  virtual void DeleteFieldInfo(int groupIndex, const WideString& className) = 0;
  // The caption comes before the class name. Both are WideString, so the compiler accepts them in
  // the wrong order.
  virtual void AddDataSetInfo(const WideString& caption, const WideString& className) = 0;
  virtual void AddFieldInfo(int groupIndex, const WideString& caption, const WideString& className) = 0;
  virtual void SetDefaultDataSetInfo(const WideString& className) = 0;
  virtual void SetDefaultFieldInfo(int groupIndex, const WideString& className) = 0;
  virtual bool Modified() const = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual int GetFieldGroupIndex(const WideString& name) const = 0;
  // The writer belongs to the caller. IRwbPreferences has the same operation, so both can write to
  // one document.
  virtual void InternalSave(TXmlTextWriter& writer) = 0;
  virtual void Clear() = 0;
};

// Values are text in both directions, whatever they represent, so callers do any conversion
// themselves.
class IRwbPreferences : public IInterface {
public:
  virtual WideString GetValueByName(const WideString& name) const = 0;
  virtual void SetValueByName(const WideString& name, const WideString& value) = 0;
  virtual bool Modified() const = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual void InternalSave(TXmlTextWriter& writer) = 0;
  virtual void Clear() = 0;
};

class IRwbConfigurationService : public IInterface {
public:
  virtual TIntf<IRwbPreferences> GetPreferences() const = 0;
  // Gives the settings object of a personality, whereas GetActivePersonality gives only its
  // enumeration value.
  virtual TIntf<IRwbPersonalityUISettings> GetCurrentPersonality() const = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual void Save() = 0;
  virtual bool Modified() const = 0;
  virtual void SetAcitvePersonality(TPersonality personality) = 0;
  virtual TPersonality GetActivePersonality() const = 0;
};

// ---- the data-set model

class TPersistent;
// Both classes appear here only as pointers, which are not reference counted: a TIntf cannot hold
// them.
class TForm;

// The kind of a control class or of a component.
enum TControlType { ctDataSet = 0, ctField = 1, ctComponent = 2, ctOther = 3 };
// Zero is the grid view and not ccmNone, so a mode that is merely zero-initialised asks for a
// grid. In the same way a zero TControlType is ctDataSet, not ctOther.
enum TCtrlCreationMode { ccmDataGridView = 0, ccmDetails = 1, ccmNone = 2 };
enum TSearchMode { smName = 0, smDisplayName = 1, smFieldName = 2 };
enum TRwbRefreshMode { rmAdd = 0, rmRemove = 1, rmFullRefresh = 2 };

// The pseudo controls of a control menu (their tags and indices) and a
// menu separator.
inline constexpr int CtrlIndexDetails = 2024;
// These values share one int with ordinary control positions, so a control at position 2025 could
// not be told from None.
inline constexpr int CtrlIndexNone = 2025;
inline constexpr int CtrlIndexCustomize = 2026;
inline constexpr int CtrlIndexSeparator = -1;

// Events the hub's event object can switch off (numbers above 7 are
// always on).
enum class TDisableEvent : uint8_t {
  // DisableEvents and EnableEvents take a plain uint8_t, and a scoped enumeration does not convert
  // by itself: callers need a static_cast.
  deComponentInserted = 0,
  deComponentDeleted = 1,
  deOnRefreshChildObject = 2
};

// Handlers of the data-set model that can be switched off.
enum class TDsListDisabledEvent : uint8_t {
  // The numbers overlap with those of TDisableEvent: 1 is deComponentRename here and
  // deComponentDeleted there. Both interfaces take a uint8_t, so the compiler does not notice a
  // mix-up. Values run to 17, which a byte can hold as a number but not as one bit for each event.
  deDataSetListLoad = 0,
  deComponentRename = 1,
  deComponentInsert = 2,
  deComponentDelete = 3,
  deRefreshDataSetList = 4,
  deOnItemModified = 5,
  deOnItemInserted = 6,
  deOnItemDeleted = 7,
  deRefreshFieldAttr = 8,
  deRefreshChildObject = 9,
  deRefreshFieldDefs = 10,
  deNewSessionAdded = 11,
  deFieldIndexModified = 12,
  // A separate number from deComponentRename, 13 against 1, though the names differ by one letter.
  deComponentRenamed = 13,
  dePackageInstalled = 14,
  deFileNotification = 15,
  deProjectClose = 16,
  deSelectionChanged = 17,
};

// A menu the model fills: items with a caption, a class name and a tag,
// and sub-items below the item of a tag.
class IRwbMenu : public virtual IInterface {
public:
  virtual void Clear() = 0;
  virtual void AddItem(const WideString& caption, const WideString& className, int tag) = 0;
  // The item's own tag comes first and the parent's second; both are int, so swapped arguments
  // still compile.
  virtual void AddSubItem(const WideString& caption, const WideString& className, int tag, int parentTag) = 0;
};

// Declared ahead because the interfaces refer to each other: a field names its data set, and a
// data set returns its fields.
class IRwbDataSetAttr;
class IRwbFieldAttr;
class IRwbFieldDefAttr;
class IRwbConnectionAttr;
class IRwbFormAttr;

// The attribute interfaces are siblings, not a hierarchy: each derives straight from IInterface.
// An object that implements several is reached from one to the other by dynamic_cast. The virtual
// base gives such an object a single IInterface, and therefore one count; it also rules out a
// static_cast down from IInterface.
class IRwbCustomComponentAttr : public virtual IInterface {
public:
  // Takes the class by name, so callers can ask without including the definition of the component
  // class.
  virtual bool IntfInheritsFrom(const WideString& className) = 0;
  virtual WideString IntfComponentClassName() = 0;
  virtual WideString IntfComponentName(bool qualified) = 0;
  virtual WideString IntfFormName() = 0;
  virtual WideString IntfUnitName() = 0;
  virtual TIntf<IRwbCustomComponentAttr> IntfGetOwner() = 0;
  virtual void IntfSelect(bool addToSelection) = 0;
  virtual void IntfGetCtrlMenu(IRwbMenu* menu) = 0;
  virtual int IntfGetCtrlIndex() = 0;
  virtual WideString IntfGetCurrentCtrlClassName() = 0;
  virtual void IntfSetCtrlIndex(int index) = 0;
  virtual void IntfSetCtrlCreationMode(TCtrlCreationMode mode) = 0;
  virtual TCtrlCreationMode IntfGetCtrlCreationMode() = 0;
  // Creates the component's control inside the target of the form; the
  // result is the bottom edge of what was made, 0 for nothing.
  virtual int IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                                bool withLabel) = 0;
  // This pair identifies the target by a window value, held in an integer as wide as a pointer,
  // where IntfCreateControl uses the names of target and form.
  virtual bool IntfDotNetAcceptedDragAndDrop(intptr_t window) = 0;
  virtual int IntfDotNetCreateControl(intptr_t window, int x, int y, bool withLabel) = 0;
  virtual TControlType IntfGetControlType() = 0;
  virtual void IntfGetMenu(IRwbMenu* menu) = 0;
  virtual void IntfExecuteVerb(int verbIndex, int subIndex) = 0;
  virtual void IntfEdit() = 0;
  // The result is a plain pointer and is not counted; holding the attribute's TIntf keeps the
  // attribute alive, which by itself promises nothing about the object pointed to.
  virtual TPersistent* IntfGetPersistent() = 0;
  virtual int GetGuid() = 0;
  virtual bool GetSelected() = 0;
  virtual bool IsDeleted() = 0;
  virtual bool IsInserted() = 0;
  // The inserted state can be set through this interface, while the deleted state can only be
  // read.
  virtual void SetIsInserted(bool value) = 0;
};

class IRwbCommonFieldAttr : public virtual IInterface {
public:
  virtual int GetFieldType() = 0;
  virtual bool HasChild() = 0;
  // The bool tells whether there is a parent, and the parent itself comes back through the
  // argument, so test the result before using it.
  virtual bool HasParent(TIntf<IRwbCommonFieldAttr>& parent) = 0;
  virtual int GetChildCount() = 0;
  virtual TIntf<IRwbCommonFieldAttr> GetChild(int index) = 0;
  virtual TIntf<IRwbDataSetAttr> GetDataSet() = 0;
  virtual int FieldNo() = 0;
};

class IRwbFieldAttr : public virtual IInterface {
public:
  virtual WideString IntfGetDisplayName() = 0;
  virtual int IntfGetFieldIndex() = 0;
  virtual WideString IntfGetFieldName() = 0;
  virtual void IntfSetFieldIndex(int index) = 0;
};

class IRwbFieldDefAttr : public virtual IInterface {
public:
  virtual WideString GetDisplayName(bool plain) = 0;
  virtual void SetDisplayName(const WideString& name) = 0;
  virtual int GetDefFieldType() = 0;
  virtual int GetPrecision() = 0;
  virtual int GetSize() = 0;
  virtual int GetFieldNo() = 0;
  virtual TPersistent* GetFieldDefsProxy() = 0;
  virtual bool EnableCreateControl() = 0;
};

// Has no operations beyond counting. It marks an object as a form, and anything more has to be
// reached through another of its interfaces.
class IRwbFormAttr : public virtual IInterface {};

class IRwbConnectionAttr : public virtual IInterface {
public:
  virtual WideString GetSessionName() = 0;
};

class IRwbSelectionList : public virtual IInterface {
public:
  virtual TIntf<IRwbCustomComponentAttr> GetItem(int index) = 0;
  virtual void Add(const TIntf<IRwbCustomComponentAttr>& item) = 0;
  virtual int Count() = 0;
  virtual void Clear() = 0;
};

class IRwbDataSetAttr : public virtual IInterface {
public:
  virtual WideString IntfGetSessionName() = 0;
  // The mode selects which of a field's names is compared, so the same text can find different
  // fields under different modes.
  virtual TIntf<IRwbFieldAttr> IntfFieldByName(const WideString& name, TSearchMode mode) = 0;
  virtual TIntf<IRwbFieldDefAttr> IntfFieldDefsByName(const WideString& name) = 0;
  // Takes the field's own index, where IntfGetField takes a position. To visit the fields, pair
  // IntfGetField with IntfGetFieldCount, and IntfGetFieldDef with IntfGetFieldDefCount.
  virtual TIntf<IRwbFieldAttr> IntfGetFieldByIndex(int fieldIndex) = 0;
  virtual TIntf<IRwbFieldAttr> IntfCreateFieldComponent(const WideString& fieldName) = 0;
  virtual bool AllowCreateField() = 0;
  // Expects the component's name, whereas IntfCreateFieldComponent expects the field's name; both
  // are WideString, so the compiler cannot tell them apart.
  virtual int IntfDeleteFieldComponent(const WideString& componentName) = 0;
  virtual void IntfUpdateFieldDefs() = 0;
  virtual TIntf<IRwbFieldAttr> IntfGetField(int position) = 0;
  virtual int IntfGetFieldCount() = 0;
  virtual TIntf<IRwbFieldDefAttr> IntfGetFieldDef(int position) = 0;
  virtual int IntfGetFieldDefCount() = 0;
  virtual void IntfPreviewData() = 0;
  virtual void IntfUpdateFields() = 0;
  virtual void IntfShowForm() = 0;
  virtual void IntfSelectParent(bool showForm) = 0;
  virtual void IntfSelectConnection() = 0;
  virtual void IntfExecuteConnectionVerb(int verbIndex) = 0;
  virtual void IntfGetConnectionMenu(IRwbMenu* menu) = 0;
  virtual void IntfAddAllFields() = 0;
  virtual void IntfCreateNewField() = 0;
  virtual TIntf<IRwbConnectionAttr> IntfGetConnectionAttr() = 0;
  virtual TIntf<IRwbFormAttr> IntfGetFormAttr() = 0;
  virtual TIntf<IRwbFieldDefAttr> GetFieldDefByFieldName(const WideString& name) = 0;
  virtual void ForceUpdateFieldDefs() = 0;
  virtual void SetConnection(const WideString& formName, const WideString& connectionName) = 0;
  virtual bool IsSessionChanged() = 0;
  // Lets a caller that has dealt with a changed session put the flag back to false.
  virtual void SetSessionChanged(bool value) = 0;
};

// What the model reports to the tool window.
class IRwbEvents : public virtual IInterface {
public:
  virtual void OnProjectOpened() = 0;
  virtual void OnProjectClosed() = 0;
  // Carries no argument, so a handler is not told which component went; OnComponentInsert passes
  // the attribute.
  virtual void OnComponentDelete() = 0;
  virtual void OnComponentInsert(const TIntf<IRwbCustomComponentAttr>& attr) = 0;
  // Both names are passed, so a handler can find what it stored under the old name and file it
  // under the new one.
  virtual void OnComponentRename(const WideString& oldName, const WideString& newName,
                                 const TIntf<IRwbDataSetAttr>& attr) = 0;
  virtual void OnRefreshDatasetList(const WideString& name, TRwbRefreshMode mode) = 0;
  virtual void OnRefreshChildObject(const TIntf<IRwbDataSetAttr>& attr, const WideString& name, int code) = 0;
  virtual void OnRefreshFieldDefs(const TIntf<IRwbDataSetAttr>& attr) = 0;
  virtual void OnFieldIndexModified(const TIntf<IRwbDataSetAttr>& attr, const TIntf<IRwbFieldAttr>& field,
                                    int oldIndex, int newIndex) = 0;
  virtual void OnProjectRenamed(const WideString& name) = 0;
  virtual void RegisterForm(TForm* form) = 0;
  virtual void UnRegisterForm() = 0;
  virtual void OnSessionChanged() = 0;
  virtual void OnFormRenamed(const WideString& oldName, const WideString& newName) = 0;
  virtual void OnSessionRenamed(const WideString& oldName, const WideString& newName) = 0;
  virtual void OnSelectionChanged() = 0;
  virtual void OnFormSelected(const WideString& name) = 0;
  virtual void SendRefreshMessage(const WideString& name, TRwbRefreshMode mode) = 0;
  virtual void ShowMainForm() = 0;
  virtual void DisableEvents(uint8_t event) = 0;
  virtual void EnableEvents(uint8_t event) = 0;
  // Calls belong in pairs, on error paths too. The closing call takes a value, so a guard object
  // has to know it in advance.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate(uint16_t value) = 0;
  virtual void BeginDelete() = 0;
  virtual void EndDelete() = 0;
};

class IRwbDataSetList : public virtual IInterface {
public:
  virtual TIntf<IRwbDataSetAttr> IntfGetItem(int index) = 0;
  virtual int GetCount() = 0;
  virtual void RegisterEvents(const TIntf<IRwbEvents>& events) = 0;
  virtual void BuildDataSetList(bool clear) = 0;
  virtual void SetActiveDesignerModified() = 0;
  virtual void EnableEvents(uint8_t event) = 0;
  virtual void DisableEvents(uint8_t event) = 0;
  virtual void IntfRegisterProjectNotifier() = 0;
  virtual TIntf<IRwbDataSetAttr> IntfGetMasterDataSet(const TIntf<IRwbDataSetAttr>& attr) = 0;
  virtual void SelectFieldDefs(const TIntf<IRwbFieldDefAttr>& attr, bool addToSelection) = 0;
  virtual void IntfDestroyObject() = 0;
  virtual void IntfPreferencesWasChanged() = 0;
  // The kind is returned through the second argument, which must be a TControlType variable.
  virtual void IntfGetClassTypeByName(const WideString& className, TControlType& type) = 0;
  virtual void IntfRegisterConfigurationService(const TIntf<IRwbConfigurationService>& service) = 0;
  // Start of a selection change: create a list here, fill it with Add and hand it to
  // IntfSetSelections.
  virtual TIntf<IRwbSelectionList> IntfCreateSelectionList() = 0;
  virtual void IntfSetSelections(const TIntf<IRwbSelectionList>& list) = 0;
  virtual WideString GetActiveProjectName() = 0;
  virtual bool IsModuleFromProject(const WideString& fileName) = 0;
  virtual void GoDormant() = 0;
  virtual void Resurrect() = 0;
  virtual void CreateDefaultControl(const WideString& formName, const WideString& dataSetName) = 0;
  virtual int GetConnectionCount() = 0;
  virtual TIntf<IRwbConnectionAttr> GetConnectionItem(int index) = 0;
  virtual bool IsDormant() const = 0;
};

// ---- the IDE's installed data-aware controls

class TBitmap;

// The image lives inside the item, so its pointer is valid only while a reference to the item is
// held, and callers must not delete it. GetImageByClassName of the list is the opposite case.
class IRwbIDEControlItem : public virtual IInterface {
public:
  // The control's 16 x 16 image; the item keeps it.
  virtual TBitmap* GetImage() = 0;
  virtual WideString GetControlName() = 0;
  virtual WideString GetPackageName() = 0;
};

class IRwbIDEControlList : public virtual IInterface {
public:
  // Replaces the contents of both lists. Items that callers still hold survive, because each is
  // counted on its own.
  virtual void Load() = 0;
  virtual void Clear() = 0;
  // A new 16 x 16 image of the class; the caller owns it.
  virtual TBitmap* GetImageByClassName(const WideString& className, uint8_t kind) = 0;
  virtual TIntf<IRwbIDEControlItem> GetFieldCtrl(int index) = 0;
  virtual int GetFieldCtrlCount() = 0;
  // Data-set and field controls are numbered separately, each from 0 to its own count less one.
  virtual TIntf<IRwbIDEControlItem> GetDataSetCtrl(int index) = 0;
  virtual int GetDataSetCtrlCount() = 0;
  virtual bool IsLoaded() = 0;
  virtual int ImageHeight() = 0;
  virtual int ImageWidth() = 0;
  virtual bool IsVisualControl(const WideString& className) = 0;
};

class IRwbInteropServices : public virtual IInterface {
public:
  virtual TIntf<IRwbDataSetList> GetDataSetList() = 0;
  virtual TIntf<IRwbIDEControlList> GetIDECtrlList() = 0;
  virtual TIntf<IRwbConfigurationService> GetConfigurationService() = 0;
  // Call this before CreateObjects, which hands the service held at that moment to the data-set
  // list. A later call replaces only the reference kept here.
  virtual void RegisterConfigurationService(const TIntf<IRwbConfigurationService>& service) = 0;
  virtual void CreateObjects() = 0;
};

// The operations of a personality's bindings that take a component
// attribute.
TIntf<IRwbBindableControlInfo> GetDefaultBindClassName(IRwbPersonalityUISettings* settings,
                                                       IRwbCustomComponentAttr* attr);
// The arguments are borrowed raw pointers, while the result is a counted reference that the caller
// holds.
TIntf<IRwbBindableControlInfoList> EnumBindClassList(IRwbPersonalityUISettings* settings,
                                                     IRwbCustomComponentAttr* attr);
// Inside a class with a member of this name, such as an IRwbIDEControlList, an unqualified call
// finds the member; write zel::GetFieldCtrlCount there.
int GetFieldCtrlCount(IRwbPersonalityUISettings* settings, IRwbFieldAttr* attr);

}  // namespace zel
