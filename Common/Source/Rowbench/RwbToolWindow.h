// The plug-in's dockable tool window: a toolbar, the tree of the project's
// data sets grouped by form, by connection or not at all, and a status
// bar. It follows the model through the hub's events.
#pragma once

#include <memory>
#include <vector>

#include "Rowbench/RwbImageList.h"
#include "Rowbench/RwbInterfaces.h"
#include "Rowbench/RwbMenus.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbTreeView.h"
#include "rtl/StringList.h"
#include "ui/Controls.h"

namespace zel {

// gmNone is the mode the window starts in. gmForm is the one value for which IsShowFormName
// returns false, so a new grouping value would count as showing form names unless that test is
// changed too.
enum TGroupMode { gmNone = 0, gmForm = 1, gmSession = 2 };
enum TDsTreeDrawMode { dmLoad = 0, dmRefresh = 1 };
enum TDormantMode { drmShow = 0, drmHide = 1 };
// The values are bit positions for FDisabledEvents, not ready-made masks: deSelect is 2 and stands
// for the bit 1u << 2, that is 4. A new value must be unique and smaller than the bit width of
// unsigned, or the shifts in DisableEvents, EnableEvents and IsEventEnabled are no longer valid.
enum TMainFormEvent { deRefreshFields = 0, deOnFieldIndexModified = 1, deSelect = 2 };

inline constexpr uint32_t RwbRefreshMsgId = WM_RWB_REFRESH;     // 2025
inline constexpr uint32_t RwbShowFormId = WM_RWB_SHOWMAINFORM;  // 2027

// The menu entries a component attribute hands over: caption, class name
// and tag per entry, and optional sub-entries per entry.
class TMenuItemList : public TInterfacedObject<IRwbMenu> {
public:
  TMenuItemList();
  ~TMenuItemList() override;
  void Clear() override;
  void AddItem(const WideString& caption, const WideString& className, int tag) override;
  void AddSubItem(const WideString& caption, const WideString& className, int tag, int itemIndex) override;
  // Unlike AddItem, this takes no tag, so a caller that needs a particular tag on the entry can't
  // pass it here.
  void InsertItem(int index, const WideString& caption, const WideString& className);
  int Count() const;
  int SubItemsCount(int index) const;
  WideString GetItem(int index) const;
  WideString GetSubItem(int index, int subIndex) const;
  int GetTag(int index) const;
  WideString InternalGetCaptions(int index) const;
  WideString InternalGetClassNames(int index) const;

private:
  std::unique_ptr<TStringList> FMenuList;
  // Sub-entries are held as further TMenuItemList objects, so one level has the same caption,
  // class name and tag form as the other. The position in this vector has to stay in step with the
  // entries of FMenuList when entries are inserted or cleared.
  std::vector<TIntf<TMenuItemList>> FSubItemList;
};

// The menu style of the window's popup menus.
TMenuStyle GetMenuStyle();

// The tree and the image list belong to the window through unique_ptr, while the components, menus
// and tree nodes are held as plain pointers that own nothing by themselves. The hub reaches the
// window through the IRwbToolWindowEvents base, so its overrides must keep the interface's
// signatures.
class TRwbToolWindow : public TForm, public IRwbToolWindowEvents {
public:
  explicit TRwbToolWindow(TComponent* owner);
  ~TRwbToolWindow() override;
  String ClassName() const override { return "TRwbToolWindow"; }

  // The single window, its creation, showing and removal.
  static void CreateForm();
  static void ShowForm();
  static void RemoveForm();
  static void RegisterDockableForm();
  static void UnRegisterDockableForm();

  // The form's components.
  TPanel* pnlWorkspace = nullptr;
  TToolBar* ToolBar = nullptr;
  TButton *tbRefresh = nullptr, *tbPreview = nullptr, *tbGrouping = nullptr, *tbPreferences = nullptr;
  TStatusBar* twStatusBar = nullptr;
  TActionList* ActionList = nullptr;
  TCustomImageList* ImageList = nullptr;
  TAction *acGroupByForm = nullptr, *acGroupByConnection = nullptr, *acGroupByNone = nullptr,
          *acProperties = nullptr, *acRefresh = nullptr, *acCreateField = nullptr, *acDeleteField = nullptr,
          *acDataPreview = nullptr, *acShowForm = nullptr, *acScanAll = nullptr, *acNewField = nullptr,
          *acAddAllField = nullptr, *acStayOnTop = nullptr, *acHide = nullptr, *acHelp = nullptr,
          *acDockable = nullptr, *acDescribeFields = nullptr, *acSeparator = nullptr, *acSeparator1 = nullptr;
  TPopupMenu* pmGrouping = nullptr;
  TPopupMenu* PopupMenuPrototype = nullptr;
  // The context menu (a copy of the prototype), the grouping drop-down, the
  // local menu of the last context request and the item button's menu.
  TPopupMenuEx* PopupMenu() const { return FPopupMenu; }
  TPopupMenuEx* GroupingPopupMenu() const { return FGroupingPopupMenu; }
  TPopupMenuEx* LocalMenu() const { return FMenu; }
  TPopupMenuEx* ItemMenu() const { return FItemMenu; }
  // Docked into a site (true) or floating; whether the IDE may dock it.
  bool Docked() const { return FDocked; }
  bool Dockable() const { return FDockable; }
  // Only stores the flag. It neither docks nor floats the window, and FDocked keeps its value.
  void SetDockable(bool value) { FDockable = value; }

  // The window keeps ownership: callers must not delete the result, and it is null whenever no
  // tree is held.
  TRwbTreeView* DataSetView() const { return FDataSetView.get(); }
  TTreeNode* RootNode() const { return FRootNode; }
  TRwbImageList* Images() const { return FImageList.get(); }
  TTreeNode* SelectedNode() const { return FSelectedNode; }

  TGroupMode GetGroupMode() const { return FGroupMode; }
  void SetGroupMode(TGroupMode mode);
  void InitGroupAction(TAction* sender, TGroupMode mode, bool save);
  void DrawDataSetView(TDsTreeDrawMode mode);
  // Under gmForm the data sets already sit below their form, so the form name is not needed again;
  // gmNone and gmSession both give true.
  bool IsShowFormName() const { return FGroupMode != gmForm; }
  void CleanDataSetView();
  void AddRootNode();
  TTreeNode* CreateParentNode(const String& caption, const String& before, TNodeDataType kind,
                              const TIntf<IInterface>& dataRef);
  int GetImageIndex(IRwbCustomComponentAttr* attr);
  void AddStatusText(const String& text);
  void SelectComponent();

  // Sets one bit and leaves the others alone. From 0, disabling deSelect gives 4 and then
  // deRefreshFields gives 5; enabling deSelect again leaves 1. It is not a counter: after two
  // calls for the same event, a single EnableEvents switches it back on, so nested use ends early.
  void DisableEvents(TMainFormEvent e) { FDisabledEvents |= 1u << e; }
  void EnableEvents(TMainFormEvent e) { FDisabledEvents &= ~(1u << e); }
  // The mask starts at 0, so every event is enabled at first. The bit blocks nothing by itself; a
  // handler has to ask here before it acts.
  bool IsEventEnabled(TMainFormEvent e) const { return (FDisabledEvents & (1u << e)) == 0; }

  void FormCreate();
  void FormShow();
  void FormHide();
  void ChangeDataSetListState(TDormantMode mode);
  void tbGroupingClick();

  // The hub's events.
  void OnProjectOpened(IInterface* sender) override;
  void OnProjectClosed(IInterface* sender) override;
  // No attribute is passed, unlike in ComponentInserted, so the sender is the only argument that
  // can tell which component is gone.
  void ComponentDeleted(IInterface* sender) override;
  void ComponentInserted(IInterface* sender, const TIntf<IRwbCustomComponentAttr>& attr) override;
  // Both names arrive, so a node still captioned with the old one can be found and given the new
  // one.
  void ComponentRenamed(IInterface* sender, const WideString& oldName, const WideString& newName,
                        const TIntf<IRwbDataSetAttr>& attr) override;
  void RefreshDataSetList(IInterface* sender, const WideString& name, TRwbRefreshMode mode,
                          bool force) override;
  void RefreshFields(IInterface* sender, const TIntf<IRwbDataSetAttr>& attr, const WideString& name,
                     int code) override;
  void RefreshFieldDefs(IInterface* sender, const TIntf<IRwbDataSetAttr>& attr) override;
  void OnFieldIndexModified(IInterface* sender, const TIntf<IRwbDataSetAttr>& attr,
                            const TIntf<IRwbFieldAttr>& field, int oldIndex, int newIndex) override;
  void OnProjectRenamed(IInterface* sender, const WideString& name) override;
  void OnSessionChanged() override;
  void OnFormRenamed(const WideString& oldName, const WideString& newName) override;
  void OnSessionRenamed(const WideString& oldName, const WideString& newName) override;
  void OnSelectionChanged() override;
  void OnFormSelected(const WideString& name) override;
  void BeginUpdate() override;
  void EndUpdate(uint16_t sort) override;
  // A plain flag, not a nesting count: with nested pairs, the first EndDelete already clears it
  // for the outer one.
  void BeginDelete() override { FNeedExpand = true; }
  void EndDelete() override { FNeedExpand = false; }

  // Selects the node of a data set ("form.component" or the component
  // under its form) and shows the window.
  void SelectByName(const String& formName, const String& componentName);

  // Field operations on the selected nodes.
  TIntf<IRwbFieldAttr> CreateFieldComponent();
  void acCreateFieldExecute();
  void acDeleteFieldExecute();
  void AddOrCreateField(int mode);
  void acDescribeFieldsExecute();
  void DeleteFieldDefs(TTreeNode* node);
  void SelectNode(TTreeNode* node);
  // Dragging inside the tree: fields reorder, data sets change connection.
  bool OnDataSetViewAcceptDragging(TTreeNode* source, TTreeNode* target);
  // Gets the same source and target pair that OnDataSetViewAcceptDragging judges. The two must
  // agree: a newly accepted pair of node kinds needs its handling here as well.
  void OnItemMoved(TTreeNode* source, TTreeNode* target);
  // The data set and field are passed as raw pointers, where OnFieldIndexModified gets TIntf
  // references, so the caller must keep both alive during the call.
  void InternalFieldIndexModified(TTreeNode* dataSetNode, IRwbDataSetAttr* dataSet, IRwbFieldAttr* field,
                                  int oldIndex, int newIndex);
  // Menus.
  void BuildPopupMenu(TPopupMenuEx* menu, TPopupMenu* prototype);
  TPopupMenuEx* BuildLocalMenu(TNodeData* data);
  void MergeWithPrototype(TPopupMenuEx* menu);
  void OnExecuteLocalMenu(TMenuItem* sender);
  void OnTreeViewContextPopup(TPoint mousePos, bool& handled);
  void OnTreeViewDblClick();
  void OnDataSetViewItemButtonClick(TTreeNode* node);
  TPopupMenuEx* BuildCtrlPopupMenu(IRwbCustomComponentAttr* attr);
  void OnItemMenuClick(TMenuItem* sender);
  void SetNodeImage(IRwbCustomComponentAttr* attr);
  void ShowPreferences();
  // The docking step: into a site (hides the item button) or floating.
  void DoDock(TControl* newDockSite, TRect& rect);

private:
  // The last group's name and node are passed by reference, so one call can leave them for the
  // next. A caller adding a series of data sets has to pass the same two variables throughout.
  void AddItem(const TIntf<IRwbDataSetAttr>& dataSet, TDsTreeDrawMode mode, WideString& lastGroupName,
               TTreeNode*& lastGroupNode);
  void AddDataSetNode(TTreeNode* parent, const TIntf<IRwbDataSetAttr>& dataSet, TDsTreeDrawMode mode);
  // The last step that is given the draw mode. AddDataSetFields and AddDataSetFieldDefs have no
  // such parameter, so a difference between loading and refreshing has to be settled here or
  // further up.
  void AddFieldsAndFieldDefs(TTreeNode* node, IRwbDataSetAttr* dataSet, TDsTreeDrawMode mode);
  void AddDataSetFields(TTreeNode* node, IRwbDataSetAttr* dataSet);
  void AddFieldNode(TTreeNode* parent, const TIntf<IRwbFieldAttr>& field, int before);
  void AddDataSetFieldDefs(TTreeNode* node, IRwbDataSetAttr* dataSet);
  // The selection is passed as text, which stays usable after nodes are deleted, as a TTreeNode
  // pointer does not.
  void AddFieldDefsNode(TTreeNode* container, const TIntf<IRwbFieldDefAttr>& def, IRwbDataSetAttr* dataSet,
                        const String& selectedCaption);
  void DeleteFieldDefsNodes(TTreeNode* node);
  void DeleteNode(TTreeNode* node);
  TTreeNode* AddGroupNode(TTreeNode* parent, int index, const String& caption);
  void SetImage(TTreeNode* node, int index);
  void OnTreeViewBeforeChange(TTreeNode* newNode);

  // Members are destroyed before the TForm base, so the tree no longer exists when the base
  // destructor runs.
  std::unique_ptr<TRwbTreeView> FDataSetView;
  TGroupMode FGroupMode = gmNone;
  TTreeNode* FRootNode = nullptr;
  unsigned FDisabledEvents = 0;
  std::unique_ptr<TRwbImageList> FImageList;
  // Points to a node it does not own, like FRootNode and FLastInserted. Code that deletes nodes
  // must not leave any of the three pointing at a deleted one.
  TTreeNode* FSelectedNode = nullptr;
  bool FNeedSelectNode = false;
  bool FNeedExpand = false;
  TTreeNode* FLastInserted = nullptr;
  TPopupMenuEx* FPopupMenu = nullptr;
  TPopupMenuEx* FGroupingPopupMenu = nullptr;
  TPopupMenuEx* FMenu = nullptr;
  TPopupMenuEx* FItemMenu = nullptr;
  bool FDocked = true;
  bool FDockable = true;
};

// A plain pointer that does not keep the window alive, so a copy must not be used after
// RemoveForm.
extern TRwbToolWindow* FormInstance;
extern bool ShowOnStart;

TIntf<IRwbDataSetList> GetDataSetList();
TIntf<IRwbPreferences> GetPreferences();

// The two functions offered to callers outside the plug-in (NUL-terminated
// UTF-16 texts).
extern "C" void CreateDefaultControl(const char16_t* formName, const char16_t* dataSetName);
// With C linkage the exported symbol does not carry the namespace, so the name must be unique in
// the whole program and can't be overloaded. Plain char16_t pointers keep the program's string
// classes out of the interface.
extern "C" void ShowRowbench(const char16_t* formName, const char16_t* componentName);

}  // namespace zel
