// The plug-in's model of the open project: one attribute object per data
// set, field, field definition, connection and form of the forms open in
// the designer, the IDE services wrapper with its notifiers, the list that
// keeps it all in step with the designer, and the deferred callbacks that
// batch bursts of designer notifications.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Rowbench/RwbDataPreview.h"
#include "Rowbench/RwbInterfaces.h"
#include "Rowbench/RwbUtils.h"
#include "components/KdAccess.h"
#include "components/KdScript.h"
#include "data/DB.h"
#include "ide/Ide.h"
#include "ui/Controls.h"

namespace zel {

ZEL_DECLARE_EXCEPTION(ERwbhubException, Exception);

// The attributes, the list and the services wrapper point at one another, so the names have to be
// known before the first class body.
class TDataSetList;
class TSvcManager;
class TCustomComponentAttr;
class TDataSetAttr;
class TFieldAttr;
class TFieldDefsAttr;
class TFormAttr;
class TConnectionAttr;

// Class tests by name: the framework's classes the model knows, then the
// published class chain, then the class name itself (any case).
bool ObjectInheritsFrom(const TPersistent* object, const String& className);
// A class of that name is known to the framework or registered.
bool ClassIsRegistered(const String& className);
bool IsDataSetKind(const TPersistent* object);  // TDataSet, TCustomKdSQL, TKdScript
bool IsConnectionKind(const TPersistent* object);
bool IsFormKind(const TPersistent* object);  // TForm, TDataModule

// The interfaces speak WideString and the model speaks String. Overrides that face the interfaces
// pass results out through W and names in through N, as IntfFormName and
// TDataSetList::IsModuleFromProject do.
WideString W(const String& text);
String N(const WideString& text);

// The attributes of a component: its names, its form and unit, the
// component as last found through the IDE, and the chosen control.
class TCustomComponentAttr : public TInterfacedObject<IRwbCustomComponentAttr> {
public:
  // classOf: the component (or object) whose class the attribute stands for.
  TCustomComponentAttr(TCustomComponentAttr* owner, const TPersistent* classOf, TSvcManager* svcManager,
                       TDataSetList* dataSetList);
  // Has to be defined where TWatch is a complete type, because destroying FWatch there needs its
  // destructor. An inline or defaulted destructor here would not compile for users of the header.
  ~TCustomComponentAttr() override;

  // Change the name through this call rather than by writing FComponentName: TDataSetAttr
  // overrides it, and a direct write skips that override. The same holds for SetFormName and
  // FFormName.
  virtual void SetComponentName(const String& name) { FComponentName = name; }
  // The pointer, the free notification and the sort address belong to the same component, so a new
  // component goes in here and not by assigning FComponent. Fields, data sets and connections
  // override this to do their own part.
  virtual void SetComponent(TComponent* component);
  // Re-resolves the component through the IDE; the last one found when
  // the IDE finds nothing (none once it was freed).
  virtual TComponent* GetComponent();
  virtual TComponent* GetOTAComponent();
  virtual TIntf<IRwbBindableControlInfo> GetDefaultMenuItem();
  virtual void SetCtrlCreationMode(TCtrlCreationMode mode) { FCtrlCreationMode = mode; }
  virtual String GetComponentClassName();
  virtual void EnumDBControlList(bool clearCurrent);
  virtual String GetFormName() { return FFormName; }
  virtual void SetFormName(const String& name) { FFormName = name; }
  virtual void GetCtrlMenu(IRwbMenu* menu);
  // Passes false for clearCurrent. The call is virtual, so on a data set, a field or a field
  // definition it runs that class's own enumeration.
  void NeedCtrlMenuItems() { EnumDBControlList(false); }

  // IRwbCustomComponentAttr
  bool IntfInheritsFrom(const WideString& className) override;
  WideString IntfComponentClassName() override { return W(GetComponentClassName()); }
  WideString IntfComponentName(bool qualified) override;
  WideString IntfFormName() override { return W(GetFormName()); }
  WideString IntfUnitName() override { return W(FUnitName); }
  TIntf<IRwbCustomComponentAttr> IntfGetOwner() override;
  void IntfSelect(bool addToSelection) override;
  void IntfGetCtrlMenu(IRwbMenu* menu) override { GetCtrlMenu(menu); }
  int IntfGetCtrlIndex() override;
  WideString IntfGetCurrentCtrlClassName() override;
  void IntfSetCtrlIndex(int index) override;
  void IntfSetCtrlCreationMode(TCtrlCreationMode mode) override { SetCtrlCreationMode(mode); }
  TCtrlCreationMode IntfGetCtrlCreationMode() override { return FCtrlCreationMode; }
  int IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                        bool withLabel) override;
  // The two .NET entry points are constant answers: no drag is accepted and creation returns 0,
  // whatever the arguments. None of the attribute classes below overrides them.
  bool IntfDotNetAcceptedDragAndDrop(intptr_t) override { return false; }
  int IntfDotNetCreateControl(intptr_t, int, int, bool) override { return 0; }
  TControlType IntfGetControlType() override;
  void IntfGetMenu(IRwbMenu* menu) override;
  void IntfExecuteVerb(int verbIndex, int subIndex) override;
  void IntfEdit() override;
  // Goes through the virtual GetComponent, so asking for the object also resolves it again through
  // the IDE, and the answer can be null. TFieldDefsAttr overrides this because its GetComponent
  // has nothing to return.
  TPersistent* IntfGetPersistent() override { return GetComponent(); }
  int GetGuid() override { return FGuid; }
  bool GetSelected() override { return FSelected; }
  // TDataSetList::PrepareDelete sets the mark without removing anything, so an attribute can still
  // be reached through a list or a counted reference when this is already true. Test it before
  // acting on an attribute held for some time.
  bool IsDeleted() override { return FDeleted; }
  bool IsInserted() override { return FIsInserted; }
  void SetIsInserted(bool value) override { FIsInserted = value; }

  const String& GetComponentName() const { return FComponentName; }
  ide::IDesigner* GetDesigner() const;
  ide::IDesigner* GetComponentDesigner();
  // The caller owns the editor and it is destroyed with the returned pointer, so keep that pointer
  // in a variable for as long as the editor's verbs are being listed or run.
  std::unique_ptr<ide::IComponentEditor> RwbGetComponentEditor();
  bool InheritsFrom(const String& className);
  bool IsValid() const;
  TIntf<IRwbBindableControlInfo> GetCurrentMenuItem();
  TComponent* GetTargetComponent(const String& name, const String& formName) const;
  // No component is found from a window of another designer.
  bool GetComponentFromWindowHandle(intptr_t /*window*/, TComponent*& component) const {
    // The out parameter is cleared as well as false returned, so a caller that looks at the
    // pointer alone does not go on with an old one.
    component = nullptr;
    return false;
  }
  // The address the model's lists are sorted by: the component last set.
  const void* ComponentIdentity() const { return FIdentity; }
  // The component went away (free notification).
  virtual void ComponentFreed(TComponent* component);

  // The form name and the component name together identify an attribute: component names are
  // unique within one owner only. A Table1 on Form1 and a Table1 on Form2 are two attributes, and
  // TComponentList::AddOrReplace compares both names for that reason.
  String FComponentName;
  String FFormName;
  String FUnitName;
  String FClassName;  // the class the attribute was made for
  // Not owned. The designer can free the component at any time, and ComponentFreed is the place
  // where the attribute learns of it.
  TComponent* FComponent = nullptr;
  // This pointer and the two after it are plain and uncounted. The services wrapper, the list and
  // the owner attribute must still exist whenever the attribute uses them.
  TSvcManager* FSvcManager;
  TDataSetList* FDataSetList;
  TCustomComponentAttr* FOwner;
  TCtrlCreationMode FCtrlCreationMode = ccmDataGridView;
  TIntf<IRwbPersonalityUISettings> FPersonalitySettings;
  TIntf<IRwbBindableControlInfoList> FCtrlMenuItems;
  String FCtrlClassName;
  int FCtrlIndex = 0;
  int FGuid = 0;
  int FIndex = 0;
  bool FSelected = false;
  bool FDeleted = false;
  bool FIsInserted = false;

protected:
  void Watch(TComponent* component);
  void UpdateIdentity(TComponent* component);

private:
  class TWatch;
  std::unique_ptr<TWatch> FWatch;
  // Held as an untyped address because it is compared and not followed: it may still hold the
  // address of a component that is gone. If it changes while the attribute stands in a sorted
  // list, that list is out of order until TDataSetList::ItemComponentChanged has dealt with the
  // attribute.
  const void* FIdentity = nullptr;
};

// Makes the attribute of a component for a component list.
using TAttrFactory =
    std::function<TCustomComponentAttr*(TComponent* component, TSvcManager* svc, TDataSetList* list)>;

// The shared half of fields and field definitions. The interface calls HasChild, HasParent and
// FieldNo forward to the pure virtual Is methods, which each subclass answers from its own object,
// while the child attributes and the link to the data set are kept here. A new kind of field has
// to supply AddChild and the three Is methods.
class TCommonFieldAttr : public TCustomComponentAttr, public IRwbCommonFieldAttr {
public:
  TCommonFieldAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr, const TPersistent* classOf,
                   TSvcManager* svc, TDataSetList* list);
  ~TCommonFieldAttr() override;

  virtual TCustomComponentAttr* AddChild(TPersistent* persistent) = 0;
  virtual bool IsHasChild() = 0;
  // The result tells whether there is a parent, and the parent itself comes back through the
  // reference parameter. Use it only after a true result.
  virtual bool IsHasParent(TIntf<IRwbCommonFieldAttr>& parent) = 0;
  virtual int IsGetFieldNo() = 0;

  // IRwbCommonFieldAttr
  int GetFieldType() override;
  bool HasChild() override { return IsHasChild(); }
  bool HasParent(TIntf<IRwbCommonFieldAttr>& parent) override { return IsHasParent(parent); }
  // Counts the attributes that are in FChildList now, whereas HasChild asks the subclass. Bound a
  // loop over GetChild by this count and not by HasChild.
  int GetChildCount() override { return FChildList.Count(); }
  TIntf<IRwbCommonFieldAttr> GetChild(int index) override;
  TIntf<IRwbDataSetAttr> GetDataSet() override;
  int FieldNo() override { return IsGetFieldNo(); }

  // An uncounted pointer for use inside the model. GetDataSet gives a counted reference instead,
  // which is the one to hold across calls that may delete attributes.
  TDataSetAttr* GetDataSetAttr() const { return FDataSetAttr; }
  TCustomComponentAttr* GetChildAttr(int index) const { return FChildList.Get(index); }
  void DeleteChild(int index) { FChildList.Delete(index); }
  static String DataTypeToStr(TFieldType type);

  TRwbObjectList<TCustomComponentAttr> FChildList;
  TDataSetAttr* FDataSetAttr;
};

// Stands for a field component that exists on the form, unlike TFieldDefsAttr, which stands for a
// definition without one. It can therefore be resolved through the IDE, selected and renamed like
// other components, and the component's Index has to be followed in FFieldIndex.
class TFieldAttr : public TCommonFieldAttr, public IRwbFieldAttr {
public:
  TFieldAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr, const TPersistent* classOf,
             TSvcManager* svc, TDataSetList* list)
      : TCommonFieldAttr(owner, dataSetAttr, classOf, svc, list) {}

  TCustomComponentAttr* AddChild(TPersistent* persistent) override;
  bool IsHasChild() override { return FChildList.Count() > 0; }
  bool IsHasParent(TIntf<IRwbCommonFieldAttr>& parent) override;
  int IsGetFieldNo() override;
  int GetFieldType() override;
  void EnumDBControlList(bool clearCurrent) override;
  int IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                        bool withLabel) override;
  void SetComponent(TComponent* component) override;

  // IRwbFieldAttr
  WideString IntfGetDisplayName() override { return W(GetDisplayName()); }
  int IntfGetFieldIndex() override { return GetFieldIndex(); }
  WideString IntfGetFieldName() override;
  void IntfSetFieldIndex(int index) override { SetFieldIndex(index); }

  String GetDisplayName();
  TField* GetFieldComponent();
  int GetFieldIndex();
  void SetFieldIndex(int index);
  const String& GetFieldName() const { return FFieldName; }
  void SetFieldName(const String& name) { FFieldName = name; }
  // Takes the target and its designer already resolved, where IntfCreateControl receives them as
  // names. Code that has the objects at hand calls this and avoids a second lookup.
  TControl* CreateControl(TComponent* target, ide::IDesigner* designer, int x, int y, bool withLabel);

  int FFieldIndex = 0;  // the field's last known Index
  String FFieldName;
};

// The read-only stand-in of a field definition in the object inspector.
class TFieldPrototype : public TPersistent {
public:
  String ClassName() const override { return "TFieldPrototype"; }
  const TPublishedInfo* PublishedInfo() const override;
  // The members below are plain values, so they show the definition as it was at this call. After
  // the definition changes the inspector shows the old values until AssignData runs again.
  void AssignData(IRwbFieldDefAttr* attr);
  int32_t FPrecision = 0;
  int32_t FSize = 0;
  TFieldType FDataType = ftUnknown;
  String FName;
};

// Stands for a TFieldDef, which is no component: the constructor takes no classOf, GetComponent
// returns null and the inspector is given a TFieldPrototype instead. Code that works on any
// TCustomComponentAttr must accept null from GetComponent because of this class.
class TFieldDefsAttr : public TCommonFieldAttr, public IRwbFieldDefAttr {
public:
  TFieldDefsAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr, TSvcManager* svc,
                 TDataSetList* list);

  TCustomComponentAttr* AddChild(TPersistent* persistent) override;
  bool IsHasChild() override;
  bool IsHasParent(TIntf<IRwbCommonFieldAttr>& parent) override;
  int IsGetFieldNo() override;
  int GetFieldType() override;
  void EnumDBControlList(bool clearCurrent) override;
  int IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                        bool withLabel) override;
  // A fixed answer, since there is no component behind the attribute whose class could be tested.
  TControlType IntfGetControlType() override { return ctField; }
  TPersistent* IntfGetPersistent() override { return GetFieldDefsProxy(); }
  TComponent* GetComponent() override { return nullptr; }

  // IRwbFieldDefAttr
  WideString GetDisplayName(bool plain) override;
  void SetDisplayName(const WideString& name) override { FDisplayName = name; }
  // This method and GetFieldNo forward to the answers that the common field interface gives, so
  // that a caller gets the same type and number through either interface. Change GetFieldType or
  // IsGetFieldNo, not the forwarding methods.
  int GetDefFieldType() override { return GetFieldType(); }
  int GetPrecision() override;
  int GetSize() override;
  int GetFieldNo() override { return IsGetFieldNo(); }
  TPersistent* GetFieldDefsProxy() override;
  bool EnableCreateControl() override;

  TFieldDef* GetFieldDefComponent() const { return FPersistent; }
  int CreateControl(const String& targetName, const String& formName, ide::IDesigner* designer, int x, int y,
                    bool withLabel);

  // Also the name under which TFieldDefsCache keeps the control choice, so a changed display name
  // cuts the link to a choice saved earlier.
  WideString FDisplayName;
  // Owned here: the pointer that GetFieldDefsProxy and IntfGetPersistent hand out must not be
  // deleted by the caller and is invalid once the attribute is gone.
  std::unique_ptr<TFieldPrototype> FFieldDefProxy;
  // Not owned, and null until a definition has been assigned, so test it before use.
  TFieldDef* FPersistent = nullptr;
};

// A saved control choice of a field definition, by its display name.
struct TFieldDefsCache {
  WideString FName;
  // Starts at -1, outside the range of list positions, so an entry that was never filled differs
  // from one that holds position 0.
  int FImageIndex = -1;
};

// Binds a control whose data binding is a sub-object ("DataBinding").
void SupportDataBindingEditors(TComponent* control, TDataSource* source, const String& fieldName);

// The data preview window of a data set (a stand-in that records what it
// was given until the preview dialog exists).
class TDataSetAttr : public TCustomComponentAttr, public IRwbDataSetAttr {
public:
  TDataSetAttr(TCustomComponentAttr* owner, const TPersistent* classOf, TSvcManager* svc, TDataSetList* list);
  ~TDataSetAttr() override;

  void SetComponentName(const String& name) override;
  void SetComponent(TComponent* component) override;
  void EnumDBControlList(bool clearCurrent) override;
  void SetFormName(const String& name) override;
  WideString IntfComponentName(bool qualified) override;
  int IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                        bool withLabel) override;

  // IRwbDataSetAttr
  WideString IntfGetSessionName() override { return W(GetSessionName()); }
  TIntf<IRwbFieldAttr> IntfFieldByName(const WideString& name, TSearchMode mode) override;
  TIntf<IRwbFieldDefAttr> IntfFieldDefsByName(const WideString& name) override;
  // Looks for the field's own Index, while IntfGetField takes a position in the attribute list. If
  // the attribute at position 0 belongs to a field whose Index is 3, it is found with 3 here and
  // with 0 there.
  TIntf<IRwbFieldAttr> IntfGetFieldByIndex(int fieldIndex) override;
  TIntf<IRwbFieldAttr> IntfCreateFieldComponent(const WideString& fieldName) override;
  bool AllowCreateField() override { return true; }
  int IntfDeleteFieldComponent(const WideString& componentName) override;
  void IntfUpdateFieldDefs() override { UpdateFieldDefs(false); }
  TIntf<IRwbFieldAttr> IntfGetField(int position) override;
  int IntfGetFieldCount() override { return GetFieldCount(); }
  TIntf<IRwbFieldDefAttr> IntfGetFieldDef(int position) override { return GetFieldDefs(position); }
  int IntfGetFieldDefCount() override { return GetFieldDefsCount(); }
  void IntfPreviewData() override;
  void IntfUpdateFields() override;
  void IntfShowForm() override;
  void IntfSelectParent(bool showForm) override;
  void IntfSelectConnection() override;
  void IntfExecuteConnectionVerb(int verbIndex) override;
  void IntfGetConnectionMenu(IRwbMenu* menu) override;
  void IntfAddAllFields() override;
  void IntfCreateNewField() override;
  TIntf<IRwbConnectionAttr> IntfGetConnectionAttr() override;
  TIntf<IRwbFormAttr> IntfGetFormAttr() override;
  TIntf<IRwbFieldDefAttr> GetFieldDefByFieldName(const WideString& name) override;
  void ForceUpdateFieldDefs() override;
  void SetConnection(const WideString& formName, const WideString& connectionName) override;
  bool IsSessionChanged() override { return FSessionChanged; }
  void SetSessionChanged(bool value) override { FSessionChanged = value; }

  TDataSet* GetDataSetComponent();
  // Positions refer to FFieldsList, here as in GetFieldCount. Do not use a position taken from
  // FFields with this method, since the two lists need not agree in order or length.
  TFieldAttr* GetField(int position) const { return FFieldsList.Get(position); }
  int GetFieldCount() const { return FFieldsList.Count(); }
  TIntf<IRwbFieldDefAttr> GetFieldDefs(int position) const;
  int GetFieldDefsCount();
  TFieldAttr* InternalAddField(TCustomComponentAttr* parent, TField* field, const String& componentName);
  TFieldAttr* AddField(TField* field, const String& name);
  void AddFields(const std::vector<TField*>& fields, TDataSet* dataSet);
  void ClearFields();
  void ClearFieldDefs();
  // Removes the entry at that position of the data set's own fields (and
  // the same attribute from the list of all fields).
  void DeleteField(int position);
  // Removes the attribute of the field from both lists.
  void DeleteField(TField* field);
  // With three overloads the argument type decides. A literal 0 picks the position overload, and a
  // bare nullptr does not compile because it fits both pointer overloads, so pass a typed pointer.
  void DeleteField(TFieldAttr* attr);
  TFieldAttr* FieldAttrByObject(const TComponent* component) const;
  int FieldIndexByObject(const TField* field);
  TFieldAttr* FieldByName(const String& name, TSearchMode mode);
  TFieldAttr* GetFieldAttrByFieldName(const String& fullName) const;
  TFieldAttr* GetParentFieldAttr(TField* field) const;
  // Puts an attribute in place by position; any position remembered from before an add or delete
  // has to be looked up again first.
  void SetField(int position, TFieldAttr* attr);
  TFieldAttr* GetFieldByIndex(int fieldIndex);
  bool UpdateFieldDefs(bool flag);
  void ValidateFieldDefs();
  bool AddFieldDefsAttr(const String& prefix, TFieldDefs& defs);
  TFieldDefsAttr* GetFieldDefAttrByFieldName(const WideString& displayName) const;
  TFieldDefsAttr* GetParentFieldDefAttr(const TFieldDef* def) const;
  TFieldDefsAttr* FieldDefsByName(const WideString& displayName) const;
  // Call this before the definition attributes are cleared, and RestoreFieldDefsInfo after they
  // have been built again. In between the control choices live in FList under their display names,
  // because the attributes that held them are gone. In the opposite order there is nothing left to
  // save.
  void SaveFieldDefsInfo();
  void RestoreFieldDefsInfo();
  // A failure can be reported through errorText, which is a reference, so the caller passes a
  // string of its own and has to check both it and the returned reference.
  TIntf<IRwbFieldAttr> CreateFieldComponent(const String& fieldName, bool quiet, String& errorText);
  int DeleteFieldComponent(TField* field);
  void CheckFieldAdd(TDataSet* dataSet);
  bool CheckFieldDelete(TField* field);
  String GetSessionName();
  TDataSetAttr* GetDescendant() const { return FDescendant; }
  void SetIsMasterSourcePresent(bool value);
  int InternalCreateControl(TComponent* target, ide::IDesigner* designer, int x, int y, bool withLabel);

  // The attribute owns its preview window, so the window goes away with the attribute and no other
  // object may delete it.
  std::unique_ptr<TfmDataPreview> FDataPreview;
  // One attribute can stand in both FFields and FFieldsList. Remove it through DeleteField, which
  // takes it out of both; deleting from one list directly would leave the other with an attribute
  // the data set no longer has.
  TRwbObjectList<TFieldAttr> FFields;
  TRwbObjectList<TFieldDefsAttr> FFieldDefs;
  TRwbObjectList<TFieldAttr> FFieldsList;
  TRwbObjectList<TFieldDefsAttr> FFieldDefsList;
  String FSessionName;
  bool FIsMasterSourcePresent = false;
  // The two links join the attributes of a data set on an ancestor form and on a form derived from
  // it. They are plain pointers in both directions, so when one attribute goes its partner's
  // pointer has to be cleared first, or it would point at freed memory.
  TDataSetAttr* FDescendant = nullptr;
  TDataSetAttr* FAncestor = nullptr;
  std::vector<TFieldDefsCache> FList;
  bool FTryExtractAncestorProp = true;
  bool FSessionChanged = false;

private:
  std::vector<TFieldDefsAttr*> FMet;  // met during one AddFieldDefsAttr walk
  int FWalkDepth = 0;
  bool FCreated = false;
  // Returns the designer to use for one field operation. When the data set has none, the designer
  // made for the purpose is held by the caller's pointer, so that pointer has to live until the
  // caller has finished with the returned one.
  ide::TDSDesigner* FieldDesigner(std::unique_ptr<ide::TDSDesigner>& made);
};

// Adds nothing to the state of a component attribute: the constructors are the base's, and editing
// is the one behaviour that differs.
class TFormAttr : public TCustomComponentAttr, public IRwbFormAttr {
public:
  using TCustomComponentAttr::TCustomComponentAttr;
  void IntfEdit() override;
};

// Data sets are grouped by the session name of their connection, which is why this attribute
// supplies one and reacts when its component is set. TDataSetList::MakeSessionName builds such
// names from a connection or from its name and owner.
class TConnectionAttr : public TCustomComponentAttr, public IRwbConnectionAttr {
public:
  using TCustomComponentAttr::TCustomComponentAttr;
  void SetComponent(TComponent* component) override;
  WideString GetSessionName() override;
  bool FConnected = false;
};

// Carries a selection across the interface in the order of the Add calls, duplicates included. The
// counted references keep the attributes alive while the list exists, even when the model drops
// them meanwhile. A bad index throws std::out_of_range: GetItem(-1) turns into the largest size_t
// and fails the check in at().
class TRwbSelectionList : public TInterfacedObject<IRwbSelectionList> {
public:
  TIntf<IRwbCustomComponentAttr> GetItem(int index) override { return FList.at(size_t(index)); }
  void Add(const TIntf<IRwbCustomComponentAttr>& item) override { FList.push_back(item); }
  int Count() override { return int(FList.size()); }
  void Clear() override { FList.clear(); }

private:
  std::vector<TIntf<IRwbCustomComponentAttr>> FList;
};

// A field designer the plug-in makes for one field operation of a data
// set that has none; the data events go to FOnDataEvent only.
class TRwbDataSetDesigner : public ide::TDSDesigner {
public:
  using ide::TDSDesigner::TDSDesigner;
  void DataEvent(int event, intptr_t info) override {
    // Calling an empty std::function would throw, hence the test. An event that arrives before the
    // handler is set is dropped, so set it before the field operation starts.
    if (FOnDataEvent) FOnDataEvent(this, event, info);
  }
  std::function<void(TRwbDataSetDesigner*, int, intptr_t)> FOnDataEvent;
};

// The in-memory table class whose field definitions are read again at once
// when one of them is deleted.
inline constexpr const char* MemTableClassName = "TVqMemTable";

// The data event a field designer hears when the field list changed.
inline constexpr int deFieldListChange = 4;

// A menu item handed to component editors: owned by its counted
// references; its sub-items live in its own list only.
class TDesignerMenuItem : public TMenuItem, public ide::IMenuItem, public IInterface {
public:
  // Made without an owner component, so no owner frees it and the count alone decides its life.
  // Create it with new and put it into a TIntf at once: the count starts at 0 and an item that is
  // never referenced is never released.
  TDesignerMenuItem() : TMenuItem(nullptr) {}
  ~TDesignerMenuItem() override;
  // Relaxed order is enough here, because whoever adds a reference already holds one and needs
  // nothing but an atomic increment.
  void AddRef() noexcept override { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept override {
    // fetch_sub returns the value before the subtraction, so 1 means that this was the last
    // reference. With two holders the first release sees 2 and does nothing, and the second sees 1
    // and deletes. The acquire-release order makes the work of other threads on the item visible
    // before the destructor runs.
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int RefCount() const { return FRefCount.load(); }
  // Runs the action's execute handler with this item as sender.
  void ClickItem();
  // The item has several base classes, and each may lie at a different address in the same object.
  // Converting this to IInterface first compares like with like. A null argument gives false.
  bool SameAs(const IInterface* other) const { return other == static_cast<const IInterface*>(this); }

  int Count() const override { return int(FItemList.size()); }
  ide::IMenuItem* GetItem(int index) const override;
  // Drops the list's references to the sub-items. The pointers returned by AddItem, InsertItem and
  // AddLine are not counted, so they are invalid afterwards unless someone else holds a reference
  // to the item.
  void Clear() override { FItemList.clear(); }
  ide::IMenuItem* AddItem(const String& caption, TShortCut shortCut, bool checked, bool enabled,
                          std::function<void(TMenuItem*)> onClick, int helpContext,
                          const String& name) override;
  ide::IMenuItem* AddItem(TAction* action, const String& name) override;
  ide::IMenuItem* InsertItem(int index, const String& caption, TShortCut shortCut, bool checked, bool enabled,
                             std::function<void(TMenuItem*)> onClick, int helpContext,
                             const String& name) override;
  ide::IMenuItem* InsertItem(int index, TAction* action, const String& name) override;
  ide::IMenuItem* AddLine(const String& name) override;
  ide::IMenuItem* InsertLine(int index, const String& name) override;
  // Neither search looks at the sub-items, so null does not mean that there is no such item. Walk
  // Count and GetItem to look for one.
  ide::IMenuItem* Find(const String&) const override { return nullptr; }
  ide::IMenuItem* FindByName(const String&) const override { return nullptr; }
  // Hides TMenuItem::Parent inside this class. MenuIndex and HasParent therefore name that method
  // with its class, since a bare Parent() would give them null for every item.
  ide::IMenuItem* Parent() const override { return nullptr; }
  String GetCaption() const override;
  void SetCaption(const String& caption) override { Caption = caption; }
  bool GetChecked() const override { return Checked; }
  void SetChecked(bool value) override { Checked = value; }
  bool GetEnabled() const override { return Enabled; }
  void SetEnabled(bool value) override { Enabled = value; }
  bool GetVisible() const override { return Visible; }
  void SetVisible(bool value) override { Visible = value; }
  int GetTag() const override { return int(Tag); }
  void SetTag(int value) override { Tag = value; }
  uint8_t GetGroupIndex() const override { return GroupIndex; }
  void SetGroupIndex(uint8_t value) override { GroupIndex = value; }
  int GetHelpContext() const override { return HelpContext; }
  void SetHelpContext(int value) override { HelpContext = value; }
  String GetHint() const override { return Hint; }
  void SetHint(const String& value) override { Hint = value; }
  bool GetRadioItem() const override { return RadioItem; }
  void SetRadioItem(bool value) override { RadioItem = value; }
  TShortCut GetShortCut() const override { return ShortCut; }
  void SetShortCut(TShortCut value) override { ShortCut = value; }
  String GetName() const override { return Name; }
  // The position among the sub-items of the platform menu item it is in
  // (-1 when it is in none: sub-items made here live in the list only).
  int MenuIndex() const override { return TMenuItem::Parent() ? TMenuItem::Parent()->IndexOf(this) : -1; }
  bool HasParent() const override { return TMenuItem::Parent() != nullptr; }
  // A separator is known by its caption alone, so SetCaption with a single dash turns an item into
  // a line, and any other caption turns a line back into an item.
  bool IsLine() const override { return Caption == "-"; }
  int HelpContext = 0;
  uint8_t GroupIndex = 0;

private:
  ide::IMenuItem* Put(int index, TDesignerMenuItem* item);
  std::vector<TIntf<TDesignerMenuItem>> FItemList;
  std::atomic<int> FRefCount{0};
};

TIntf<IRwbPreferences> _GetPreferences(IRwbConfigurationService* service);
bool _GetScanAll(IRwbConfigurationService* service);

// Collects the attributes of one form's components of given kinds.
class TComponentList {
public:
  TComponentList(TSvcManager* svcManager, TDataSetList* dataSetList)
      : FSvcManager(svcManager), FDataSetList(dataSetList) {}
  // Empties the collecting list. Attributes that are wanted longer have to be handed to a target
  // list with AddOrReplace or AddToExisting before the collector goes out of scope.
  ~TComponentList() { Clear(); }
  void Clear() { FItem.Clear(); }
  using TClassTest = std::function<bool(const TComponent*)>;
  // Fills the list that AddOrReplace and AddToExisting read, so those come after it. The factory
  // in FCustomComponentAttrClass has to be set beforehand, because it makes the attributes. The
  // result is a reference into this object and must not be used after the object is gone.
  TRwbObjectList<TCustomComponentAttr>& BuildComponentList(ide::TFormEditor* formEditor,
                                                           const std::vector<TClassTest>& classes);
  void StrProc(TComponent* component);
  template <typename T>
  void AddOrReplace(TRwbObjectList<T>& target);
  // Appends every collected attribute without looking for one of the same names in the target. It
  // suits a form that the target does not hold yet; for a form read again use AddOrReplace.
  template <typename T>
  void AddToExisting(TRwbObjectList<T>& target) {
    for (int i = 0; i < FItem.Count(); ++i) target.Add(static_cast<T*>(FItem.Get(i)));
  }

  TRwbObjectList<TCustomComponentAttr> FItem;
  TSvcManager* FSvcManager;
  TDataSetList* FDataSetList;
  ide::TFormEditor* FFormEditor = nullptr;
  // Empty until the caller assigns it. It must make objects of the type that the target list
  // holds: the merge methods use static_cast, which does not check, so a factory for connections
  // combined with a list of data sets would corrupt memory and raise no error.
  TAttrFactory FCustomComponentAttrClass;
};

// ---- the IDE services wrapper and its notifiers

class TNotifierList;

// A notifier sits in a slot of a TNotifierList, and FOwner and FOwnerIndex say which one.
// TNotifierList::Clear destroys what is still there, so a notifier that dies earlier, as when the
// IDE closes its form, has to null its slot first or it would be destroyed twice.
class TRwbCustomNotifier {
public:
  TRwbCustomNotifier(const String& className);
  virtual ~TRwbCustomNotifier();
  // Drops the handlers of the subclass, so that whatever its destruction still triggers reaches no
  // listener. A handler field added to a subclass has to be added to its override as well.
  virtual void EraseCallback() = 0;
  String FName;
  String FClass;
  TNotifierList* FOwner = nullptr;
  int FOwnerIndex = -1;
  int FIndex = -1;
  void ClearSlot();
};

class TNotifierList {
public:
  // The returned position stays valid until Clear, because ClearSlot writes null and never closes
  // the gap. With notifiers in slots 0, 1 and 2, clearing slot 1 leaves Count at 3, Get(1) gives
  // null, and the next Add returns 3.
  int Add(TRwbCustomNotifier* notifier) {
    FItems.push_back(notifier);
    return int(FItems.size()) - 1;
  }
  int Count() const { return int(FItems.size()); }
  // Gives null for a cleared slot, so a walk over the list has to test each entry. An index
  // outside the list throws std::out_of_range.
  TRwbCustomNotifier* Get(int i) const { return FItems.at(size_t(i)); }
  void ClearSlot(int i) {
    // The range test also lets a notifier that was never added, whose FOwnerIndex is still -1,
    // clear its slot without effect.
    if (i >= 0 && i < Count()) FItems[size_t(i)] = nullptr;
  }
  int IndexOfName(const String& name) const;
  // Every notifier left is told to erase its handlers and is destroyed.
  void Clear();

private:
  std::vector<TRwbCustomNotifier*> FItems;
};

// The IDE calls the overrides, and each has a matching handler field that receives the notifier
// itself as sender, so one listener can serve many forms and read FFormEditor to see which one it
// was. The editor is not owned and is no longer usable once Destroyed has been reported.
class TFormNotifier : public TRwbCustomNotifier, public ide::IOTAFormNotifier {
public:
  static TFormNotifier* Create(ide::TFormEditor* formEditor, TNotifierList* owner);
  explicit TFormNotifier(ide::TFormEditor* editor)
      : TRwbCustomNotifier("TFormNotifier"), FFormEditor(editor) {}
  ~TFormNotifier() override;
  void FormActivated() override;
  void FormSaving() override;
  void Modified() override;
  void ComponentRenamed(TComponent* component, const String& oldName, const String& newName) override;
  void Destroyed() override;
  void EraseCallback() override;
  ide::TFormEditor* FFormEditor;
  std::function<void(TFormNotifier*, TComponent*, const String&, const String&)> FOnComponentRenamed;
  std::function<void(TFormNotifier*)> FOnDestroyed, FOnFormActivated, FOnFormSaving, FOnModified;
};

class TIdeNotifier : public TRwbCustomNotifier, public ide::IOTAIDENotifier {
public:
  static TIdeNotifier* Create(ide::TIDEServices* services, TNotifierList* owner);
  explicit TIdeNotifier(ide::TIDEServices* services)
      : TRwbCustomNotifier("TIdeNotifier"), FServices(services) {}
  ~TIdeNotifier() override;
  // The cancel flag is a reference and is handed on by reference in FOnFileNotification and in the
  // services wrapper, so a listener that sets it answers the IDE directly. Leave it untouched to
  // let the operation go on.
  void FileNotification(ide::TOTAFileNotification code, const String& fileName, bool& cancel) override;
  void BeforeCompile(bool& cancel) override;
  void AfterCompile(bool succeeded) override;
  void Destroyed() override;
  void EraseCallback() override;
  ide::TIDEServices* FServices;
  std::function<void(TIdeNotifier*, ide::TOTAFileNotification, const String&, bool&)> FOnFileNotification;
  std::function<void(TIdeNotifier*)> FOnDestroyed;
  std::function<void(TIdeNotifier*, bool&)> FOnBeforeCompile;
  std::function<void(TIdeNotifier*, bool)> FOnAfterCompile;
};

class TModuleNotifier : public TRwbCustomNotifier, public ide::IOTAModuleNotifier {
public:
  static TModuleNotifier* Create(ide::TModule* module, TNotifierList* owner);
  explicit TModuleNotifier(ide::TModule* module) : TRwbCustomNotifier("TModuleNotifier"), FModule(module) {}
  ~TModuleNotifier() override;
  // Never objects, so the plug-in does not hold up a save that would overwrite a file.
  bool CheckOverwrite() override { return true; }
  void ModuleRenamed(const String& newName) override;
  void Destroyed() override;
  void EraseCallback() override;
  ide::TModule* FModule;
  std::function<void(TModuleNotifier*)> FOnDestroyed;
  // Takes the old name and then the new one, although the IDE passes just the new name to
  // ModuleRenamed. The old name has to be known on this side before it is replaced.
  std::function<void(TModuleNotifier*, const String&, const String&)> FOnModuleRenamed;
};

// One object hears the notifications of the designers, in contrast to the form and module
// notifiers, which are made per editor or module. For item events the handlers receive the
// designer concerned, so a listener need not assume that it is the active one.
class TDesignNotification : public ide::IDesignNotification {
public:
  void ItemDeleted(ide::IDesigner* designer, TPersistent* item) override;
  void ItemInserted(ide::IDesigner* designer, TPersistent* item) override;
  void ItemsModified(ide::IDesigner* designer) override;
  void SelectionChanged(ide::IDesigner* designer, const ide::IDesignerSelections& selection) override;
  void DesignerOpened(ide::IDesigner* designer, bool resurrecting) override;
  void DesignerClosed(ide::IDesigner* designer, bool goingDormant) override;
  void SetActiveDesigner(ide::IDesigner* designer) { FDesigner = designer; }
  ide::IDesigner* FDesigner = nullptr;
  std::function<void(TDesignNotification*, ide::IDesigner*, TPersistent*)> FOnItemDeleted, FOnItemInserted;
  std::function<void(TDesignNotification*, ide::IDesigner*)> FOnItemsModified, FOnDesignerInitialized,
      FOnDesignerClosed;
  // Passes the selection without its designer, unlike the item handlers. A listener that needs one
  // has to take it from elsewhere, such as FDesigner.
  std::function<void(TDesignNotification*, const ide::IDesignerSelections&)> FOnSelectionChanged;
  bool FEnableFieldSelections = true;
};

// Stands between the IDE and the model. Its private handlers take what the notifiers report, its
// own state follows the active form editor and the project, and the public handler fields pass
// events on to whoever set them. TDataSetList owns this object, which points back with a plain
// pointer, and so do the attributes; neither side may outlive the model.
class TSvcManager {
public:
  TSvcManager(TIntf<IRwbEvents> events, TDataSetList* owner);
  ~TSvcManager();
  // Attributes keep the address of this object, so it has to stay one object in one place.
  TSvcManager(const TSvcManager&) = delete;
  TSvcManager& operator=(const TSvcManager&) = delete;

  void RegisterEvents(TIntf<IRwbEvents> events) { FEvents = std::move(events); }
  // A flag and not a counter: after two calls to disable, a single call to enable turns the
  // notifications on again. Nested users have to agree on who switches them back.
  void DisableFileNotifications() { FDisableFileNotifications = true; }
  void EnableFileNotifications() { FDisableFileNotifications = false; }
  // Increments before it returns, so the first value is 1, and 0, the initial value of an
  // attribute's FGuid, is not handed out. The values are unique within this object and not across
  // runs or instances.
  int GetUniqueValue() { return ++FUniqueValue; }
  ide::TModuleServices* GetModuleSvc() const;
  ide::TProject* GetActivePrj();
  bool IsModuleFromProject(const String& fileName);
  const ide::TModuleInfo* GetModuleInfo(const String& fileName);
  const ide::TModuleInfo* FindModuleInfo(const String& formName, const String& fileName);
  ide::TModule* OpenModule(const ide::TModuleInfo& info);
  ide::TModule* OpenModule(const String& fileName);
  ide::TFormEditor* GetFormEditor(ide::TModule* module) const;
  ide::TFormEditor* GetEditorByFileName(const String& fileName) const;
  ide::TFormEditor* GetActiveFormEditor() const { return FActiveFormEditor; }
  void SetActiveFormEditor(ide::TFormEditor* editor);
  // The previous editor is forgotten together with the active one; if it stayed, a later search
  // could come back to an editor that has closed.
  void ClearActiveFormEditor() { FActiveFormEditor = FOldActiveFormEditor = nullptr; }
  void SearchValidFormEditor();
  TComponent* FindComponent(const String& name, ide::TFormEditor* formEditor) const;
  ide::IDesigner* GetActiveDesigner() const;
  void AddFormNotifier(ide::TModule* module);
  void AddModuleNotifier(ide::TModule* module);
  void RegisterProjectNotifier();
  bool ProjectDestroyed() const { return FProjectDestroyed; }
  const String& ProjectName() const { return FProjectName; }
  TNotifierList& Notifiers() { return *FNotifierList; }
  // A form editor that closed: forget it.
  void FormEditorGone(ide::TFormEditor* editor);

  // The fields from here to FOnSelectionChanged are empty until a listener assigns them, and
  // assigning replaces the former listener. Each has one listener at a time.
  std::function<void(TIdeNotifier*, ide::TOTAFileNotification, const String&, bool&)> FFileNotification;
  std::function<void(TFormNotifier*)> FFormActivated;
  std::function<void(TFormNotifier*, TComponent*, const String&, const String&)> FComponentRenamed;
  std::function<void(TIdeNotifier*)> FOnPackageInstalled;
  std::function<void(TModuleNotifier*)> FOnProjectDestroyed;
  std::function<void(TModuleNotifier*, const String&, const String&)> FOnModuleRenamed;
  std::function<void(TSvcManager*, const ide::IDesignerSelections&)> FOnSelectionChanged;
  TIntf<IRwbConfigurationService> FConfigurationService;
  std::shared_ptr<TDesignNotification> FDesignNotification;

private:
  void FileNotification(TIdeNotifier* sender, ide::TOTAFileNotification code, const String& fileName,
                        bool& cancel);
  void FormActivated(TFormNotifier* sender);
  void ModuleRenamed(TModuleNotifier* sender, const String& oldName, const String& newName);
  void ModuleDestroyed(TModuleNotifier* sender);

  ide::TIDEServices* FServices;
  ide::TFormEditor* FActiveFormEditor = nullptr;
  ide::TFormEditor* FOldActiveFormEditor = nullptr;
  bool FProjectDestroyed = false;
  String FProjectName;
  bool FDisableFileNotifications = false;
  TIntf<IRwbEvents> FEvents;
  TDataSetList* FDataSetList;
  std::unique_ptr<TNotifierList> FNotifierList;
  int FUniqueValue = 0;
};

// The name of a file notification code.
const char* FileNotificationName(ide::TOTAFileNotification code);

// ---- deferred callbacks

class TDefferedCallback {
public:
  // The base of work that waits for a burst of notifications to end: AddItem notes what is due,
  // ResetTimer arms the wait, and OnTimer handles what was gathered in one pass. The interval is
  // 50 unless a subclass passes another.
  TDefferedCallback(TDataSetList* list, uint32_t interval = 50);
  virtual ~TDefferedCallback();
  TDefferedCallback(const TDefferedCallback&) = delete;
  TDefferedCallback& operator=(const TDefferedCallback&) = delete;
  virtual void OnTimer() = 0;
  // Does nothing by default because TDefferedDescendantFieldCallBack does not use it: that class
  // is fed through AddField, and an attribute given to it here is not queued.
  virtual void AddItem(TCustomComponentAttr* /*attr*/, bool /*immediate*/) {}
  void ResetTimer();
  // The timer is the only state asked, so a callback counts as pending exactly as long as its
  // timer is enabled.
  bool Pending() const { return FTimer->Enabled(); }

protected:
  TDataSetList* FDataSetList;
  std::unique_ptr<TTimer> FTimer;
};

// Waits 100, twice the default. It keeps a count and no attributes; the mark that tells which ones
// are to go is FDeleted on the attribute itself.
class TDefferdDeleteDataSet : public TDefferedCallback {
public:
  explicit TDefferdDeleteDataSet(TDataSetList* list) : TDefferedCallback(list, 100) {}
  void OnTimer() override;
  void AddItem(TCustomComponentAttr* attr, bool immediate) override;
  int FCount = 0;
};

class TDefferedFieldCallback : public TDefferedCallback {
public:
  // One class serves adding and deleting fields. The action fixed here tells OnTimer which of the
  // two this object stands for, and TDataSetList keeps one object for each, so the two queues stay
  // apart.
  TDefferedFieldCallback(TDataSetList* list, int action) : TDefferedCallback(list), FAction(action) {}
  void OnTimer() override;
  void AddItem(TCustomComponentAttr* attr, bool immediate) override;
  // Forgets a data set attribute that leaves the model.
  void Forget(TDataSetAttr* attr);
  // Counted references, so a queued data set attribute cannot be destroyed before OnTimer gets to
  // it. For the same reason an attribute that leaves the model has to be taken out with Forget, or
  // the queue would keep it alive and work on a data set the model has dropped.
  std::vector<TIntf<TDataSetAttr>> FDataSetAttrList;
  int FAction;
  bool FNeedBeginUpdate = true;
};

// Has no queue of its own, so OnTimer has to find what changed from the attributes, where
// FSessionChanged can be marked. It inherits the constructors and with them the default interval.
class TDefferedOnSessionChange : public TDefferedCallback {
public:
  using TDefferedCallback::TDefferedCallback;
  void OnTimer() override;
  void AddItem(TCustomComponentAttr* attr, bool immediate) override;
};

class TDefferedDescendantFieldCallBack : public TDefferedCallback {
public:
  using TDefferedCallback::TDefferedCallback;
  // Declared here and defined elsewhere because TFieldWatch is incomplete at this point and FWatch
  // needs its full type to be destroyed.
  ~TDefferedDescendantFieldCallBack() override;
  void OnTimer() override;
  void AddField(TField* field, int mode);
  int PendingCount() const { return int(FFieldList.size()); }

private:
  class TFieldWatch;
  // Plain pointers to fields that the designer may free while the timer runs, which is why a watch
  // goes with the queue. A field that is freed has to leave the queue before OnTimer follows the
  // pointer.
  std::vector<TField*> FFieldList;
  // Runs parallel to FFieldList: entry i is the mode of field i, so add to and erase from both
  // together. If field A at position 0 left without its mode, field B would move to position 0 and
  // be handled with A's mode.
  std::vector<int> FActionList;
  std::unique_ptr<TFieldWatch> FWatch;
};

// ---- the model

class TDataSetList : public TInterfacedObject<IRwbDataSetList> {
public:
  TDataSetList();
  ~TDataSetList() override;

  // IRwbDataSetList
  TIntf<IRwbDataSetAttr> IntfGetItem(int index) override;
  int GetCount() override { return FItem.Count(); }
  void RegisterEvents(const TIntf<IRwbEvents>& events) override;
  void BuildDataSetList(bool clear) override;
  void SetActiveDesignerModified() override;
  void EnableEvents(uint8_t event) override;
  void DisableEvents(uint8_t event) override;
  void IntfRegisterProjectNotifier() override { FSvcManager->RegisterProjectNotifier(); }
  TIntf<IRwbDataSetAttr> IntfGetMasterDataSet(const TIntf<IRwbDataSetAttr>& attr) override {
    return GetMasterDataSet(attr);
  }
  void SelectFieldDefs(const TIntf<IRwbFieldDefAttr>& attr, bool addToSelection) override;
  void IntfDestroyObject() override;
  void IntfPreferencesWasChanged() override;
  void IntfGetClassTypeByName(const WideString& className, TControlType& type) override;
  void IntfRegisterConfigurationService(const TIntf<IRwbConfigurationService>& service) override;
  TIntf<IRwbSelectionList> IntfCreateSelectionList() override;
  void IntfSetSelections(const TIntf<IRwbSelectionList>& list) override;
  WideString GetActiveProjectName() override;
  bool IsModuleFromProject(const WideString& fileName) override {
    return FSvcManager->IsModuleFromProject(N(fileName));
  }
  // Sets the flag and leaves the lists and timers as they are. Code that must rest while the model
  // is dormant has to ask IsDormant itself.
  void GoDormant() override { FDormant = true; }
  void Resurrect() override;
  void CreateDefaultControl(const WideString& formName, const WideString& dataSetName) override;
  int GetConnectionCount() override { return FConnectionItem.Count(); }
  TIntf<IRwbConnectionAttr> GetConnectionItem(int index) override;
  bool IsDormant() const override { return FDormant; }

  // An uncounted pointer, good while the attribute stays in the list. IntfGetItem returns a
  // counted reference for callers that hold on to it.
  TDataSetAttr* GetItem(int index) const { return FItem.Get(index); }
  TConnectionAttr* GetConnection(int index) const { return FConnectionItem.Get(index); }
  TFormAttr* GetFormItem(int index) const { return FFormItem.Get(index); }
  int GetFormCount() const { return FFormItem.Count(); }
  TDataSetAttr* GetDataSetAttrByObj(const TComponent* component) const;
  TDataSetAttr* GetDataSetAttrByFieldDefObj(const TFieldDef* def) const;
  TConnectionAttr* GetConnectionAttrByObj(const TComponent* component) const;
  TFieldAttr* GetFieldAttrByObj(const TComponent* component) const;
  TDataSetAttr* FindDataSetByFieldObj(const TComponent* component, int& position) const;
  int IndexOfObject(const TComponent* component) const;
  TDataSetAttr* IndexOfIntf(IRwbDataSetAttr* attr) const;
  int IndexOfName(const String& formName, const String& dataSetName) const;
  TFormAttr* GetFormAttr(const String& name) const;
  TFormAttr* GetFormAttr(const TComponent* component) const;
  TConnectionAttr* GetConnectionAttr(const String& formName, const String& connectionName) const;
  TFormAttr* CreateFormAttr(TComponent* component);
  TConnectionAttr* CreateConnectionAttr(TComponent* component);
  TIntf<IRwbDataSetAttr> GetMasterDataSet(const TIntf<IRwbDataSetAttr>& attr) const;
  TDataSource* GetDataSource(ide::IDesigner* designer, TDataSet* dataSet, TComponent* destination, int x,
                             int y);
  TDataSetAttr* FindDataSetAncestor(TComponent* component, const String& name) const;
  ide::TModule* OpenModule(const ide::TModuleInfo& info) { return FSvcManager->OpenModule(info); }
  ide::TModule* OpenModule(const String& fileName) { return FSvcManager->OpenModule(fileName); }
  void GetDsListFromModule(ide::TModule* module, TComponentList& list);
  void PrepareDelete(const String& fileName);
  // Marks the attribute and leaves it in its list, where GetCount still counts it, until
  // DeleteItems takes the marked ones out. Marking first means that positions do not shift under a
  // loop that is choosing what to delete. The attribute must not be null.
  void PrepareDelete(TCustomComponentAttr* attr) { attr->FDeleted = true; }
  void DeleteItems();
  bool IsEventEnabled(TDsListDisabledEvent event) const;
  // Typed forms for callers in the model. The interface takes a byte, so a value of
  // TDsListDisabledEvent has to stay below 256; 256 itself would arrive as 0 and switch another
  // event.
  void DisableEvent(TDsListDisabledEvent e) { DisableEvents(uint8_t(e)); }
  void EnableEvent(TDsListDisabledEvent e) { EnableEvents(uint8_t(e)); }
  void Select(TPersistent* object, bool add);
  void Clear();
  String MakeSessionName(const TComponent* connection) const;
  // Takes the component's name first and its owner second, the reverse of IndexOfName and
  // GetConnectionAttr, where the form comes first. Both are strings, so the compiler does not
  // notice a swap.
  String MakeSessionName(const String& name, const String& ownerName) const;
  // An attribute in the data-set list whose component changed: sorted anew.
  void ItemComponentChanged(TCustomComponentAttr* attr);
  // A data set attribute leaves the model: no callback keeps it queued.
  void ItemLeaving(TDataSetAttr* attr);

  // Designer synchronisation.
  void OnComponentRenamed(TFormNotifier* sender, TComponent* component, const String& oldName,
                          const String& newName);
  void OnItemModified(ide::IDesigner* designer);
  void OnItemDeleted(ide::IDesigner* designer, TPersistent* item);
  void OnItemInserted(ide::IDesigner* designer, TPersistent* item);
  void OnSelectionChanged(const ide::IDesignerSelections& selections);
  void OnFileNotification(ide::TOTAFileNotification code, const String& fileName, bool& cancel);
  void OnProjectClose();
  void OnModuleRenamed(const String& oldName, const String& newName);
  void OnPackageInstalled() {}

  // The Do methods work on one component already picked out and need no notifier or designer, in
  // contrast to the On methods above, which take the arguments of the IDE's notifications.
  void DoComponentRename(TComponent* component, const String& oldName, const String& newName);
  void DoComponentDelete(TComponent* component);
  TCustomComponentAttr* DoComponentInserted(TComponent* component, const String& name,
                                            const String& unitName);
  void DoRefreshChildObject(TDataSetAttr* attr, TComponent* component, const String& name, int mode);
  enum TRefreshMode { rmNone, rmInclude };
  void RefreshFieldAttr(TDataSet* dataSet, TDataSetAttr* attr, TRefreshMode mode);
  void InternalUpdateFieldDefs(TDataSetAttr* attr, bool force, bool flag);
  void UpdateFieldsInfo(TDataSetAttr* attr);
  void InternalOnItemModified(ide::IDesigner* designer, const ide::IDesignerSelections& selections);
  static TDataSource* GetMasterSource(TComponent* component);

  TSvcManager& SvcManager() { return *FSvcManager; }
  const TIntf<IRwbEvents>& Events() const { return FEvents; }
  const TIntf<IRwbConfigurationService>& ConfigurationService() const { return FConfigurationService; }
  // This accessor and the ones beside it dereference their pointers without a test, so they may be
  // used only while the model is alive and its callbacks exist.
  TDefferdDeleteDataSet& DeferredDelete() { return *FDefferdDeleteDataSet; }
  TDefferedFieldCallback& DeferredAddField() { return *FDefferedAddField; }
  TDefferedFieldCallback& DeferredDeleteField() { return *FDefferedDeleteField; }
  TDefferedOnSessionChange& DeferredSessionChange() { return *FDefferedOnSessionChange; }
  TDefferedDescendantFieldCallBack& DeferredDescendantField() { return *FDefferedDescendantFieldCallBack; }
  bool NeedEndUpdate() const { return FNeedEndUpdate; }
  bool BuildInProgress() const { return FBuildInProgress; }

  // Kept in the order of the component addresses, so a position says nothing about the order on
  // the form. It can also change when a component is resolved anew or an entry is added; keep the
  // attribute and not its index.
  TRwbObjectList<TDataSetAttr> FItem;
  TRwbObjectList<TFormAttr> FFormItem;
  TRwbObjectList<TConnectionAttr> FConnectionItem;
  TRwbObjectList<TCustomComponentAttr> FSelectionCache;

private:
  TDataSetAttr* FindOrInsert(ide::IDesigner* designer, TComponent* dataSet);
  void Destroy();

  // Members are destroyed in reverse order of declaration, so this goes before the attribute lists
  // above. The attributes hold plain pointers to it, so the lists have to be emptied first during
  // teardown.
  std::unique_ptr<TSvcManager> FSvcManager;
  uint32_t FDisabledEvents = 0;
  TIntf<IRwbEvents> FEvents;
  bool FBuildInProgress = false;
  TIntf<IRwbConfigurationService> FConfigurationService;
  bool FDormant = false;
  bool FDestroyed = false;
  // The callbacks are declared after the lists and the services wrapper, so they are destroyed
  // before these and their timers end while the objects they work on still exist.
  std::unique_ptr<TDefferdDeleteDataSet> FDefferdDeleteDataSet;
  std::unique_ptr<TDefferedFieldCallback> FDefferedAddField;
  std::unique_ptr<TDefferedFieldCallback> FDefferedDeleteField;
  std::unique_ptr<TDefferedOnSessionChange> FDefferedOnSessionChange;
  std::unique_ptr<TDefferedDescendantFieldCallBack> FDefferedDescendantFieldCallBack;
  bool FNeedEndUpdate = false;
};

template <typename T>
void TComponentList::AddOrReplace(TRwbObjectList<T>& target) {
  // Read once, before anything is added. With 2 entries in the target and 3 collected ones, each
  // search covers positions 0 and 1, however many entries the loop has added by then.
  const int count = target.Count();
  for (int i = 0; i < FItem.Count(); ++i) {
    TCustomComponentAttr* a = FItem.Get(i);
    T* found = nullptr;
    for (int j = 0; j < count && found == nullptr; ++j) {
      T* b = target.Get(j);
      // Null entries are passed over. Both names have to agree, and the loop condition ends the
      // search at the first match.
      if (b != nullptr && b->FFormName == a->FFormName && b->FComponentName == a->FComponentName) found = b;
    }
    // The existing attribute stays and the newly collected one is not put into the target.
    // References that others hold, the control choice and the flags therefore survive a rebuild.
    if (found != nullptr) {
      // The name is already equal, since that is how the entry was found. The call matters for
      // what an override of SetComponentName does besides storing the name.
      found->SetComponentName(a->FComponentName);
      // The detour over the base class lets the same template compile for lists of other
      // attributes, where the cast gives null and nothing is refreshed. The second test is needed
      // because IsDataSetKind also admits TCustomKdSQL and TKdScript, so the component behind a
      // data set attribute need not be a TDataSet with field definitions.
      if (auto* ds = dynamic_cast<TDataSetAttr*>(static_cast<TCustomComponentAttr*>(found)))
        if (dynamic_cast<TDataSet*>(ds->GetComponent()) != nullptr) ds->UpdateFieldDefs(false);
    } else {
      // An unchecked downcast that relies on the factory having made a T. The attribute now stands
      // in both the target and the collecting list, until the latter is cleared.
      target.Add(static_cast<T*>(a));
    }
  }
}

}  // namespace zel
