/*
 * Shows the active project's data sets, fields and field definitions as a tree, and passes the
 * user's selections and commands on to the data set list. DrawDataSetView fills the tree through
 * AddItem and AddDataSetNode, and the hub's events then patch single nodes or groups. A node owns
 * a TNodeData with a reference to its attribute object, which must be freed before the node goes;
 * DeleteNode and CleanDataSetView do that and also clear the plain pointers FSelectedNode and
 * FLastInserted. One data set can have several nodes, since it also appears under "Master DataSet"
 * of its details.
 */
#include "Rowbench/RwbToolWindow.h"

#include <algorithm>

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "Rowbench/RwbPreferences.h"
#include "Rowbench/RwbUtils.h"
#include "rtl/CodePages.h"
#include "rtl/StrUtils.h"

namespace zel {

// The single window. CreateForm fills it, RemoveForm and the destructor clear it, and
// RegisterDockableForm hands the address of this variable itself to the IDE.
TRwbToolWindow* FormInstance = nullptr;
// A one-time request: the RwbShowFormId message shows the window if this is set and then resets
// it.
bool ShowOnStart = false;

namespace {

String U8(const WideString& w) { return Utf16ToUtf8Lenient(w); }

// A node without data counts as ndtBlank, the same kind as caption nodes such as "Fields", so
// callers can compare kinds without a null test on the data.
TNodeDataType KindOf(const TTreeNode* node) {
  TNodeData* d = TRwbTreeView::NodeData(node);
  return d != nullptr ? d->GetNodeType() : ndtBlank;
}

// Cross-casts the node's attribute object to another of its interfaces; null when the node has no
// data or the object lacks that interface. The pointer is borrowed: the node's data holds the
// reference, so don't use it after the node is deleted.
template <typename I>
I* RefAs(const TTreeNode* node) {
  TNodeData* d = TRwbTreeView::NodeData(node);
  return d != nullptr ? dynamic_cast<I*>(d->GetDataRef().Get()) : nullptr;
}

template <typename I>
TIntf<IInterface> AsRef(const TIntf<I>& p) {
  return TIntf<IInterface>(p);
}

// True for the two placeholder groups, which stand for no real connection. OnSessionChanged
// removes such a group once it is empty but keeps a real connection's group.
bool IsBlankGroupName(const WideString& name) {
  return SameText(U8(name), LoadResString(sConnectionUnassigned)) ||
         SameText(U8(name), LoadResString(sDefaultNode));
}

}  // namespace

// Empty while there is no hub or the hub has no services, which is normal around start and stop.
// Callers test the result.
TIntf<IRwbDataSetList> GetDataSetList() {
  if (!RwbApiProxy || !RwbApiProxy->InteropServices()) return {};
  return RwbApiProxy->InteropServices()->GetDataSetList();
}

TIntf<IRwbPreferences> GetPreferences() {
  return RwbConfigurationService ? RwbConfigurationService->GetPreferences() : TIntf<IRwbPreferences>();
}

// ---- the window

TRwbToolWindow::TRwbToolWindow(TComponent* owner) : TForm(owner) {
  // RegisterDockableForm registers the window with the IDE under this name, so it must be set
  // before that call.
  Name = "RwbToolWindow";
  Caption = "Rowbench";
  TRwbUtils::SetIcon(Icon);
  SetBounds(373, 252, 334, 515);
  ImageList = new TCustomImageList(this);
  {
    // The fixed images: 15 cells with a mark each, so that the roles have pictures.
    TBitmap strip(16 * 15, 16);
    // White is the mask colour: AddMasked below turns it transparent, so just the marks remain. A
    // mark is 10 by 10 pixels inside a 16-pixel cell; cell 2 has its mark at x = 35 to 45. The
    // last cell, i = 14, gets RGB(222, 90, 74), so the colour formula stays within a byte.
    strip.Canvas().Brush().Color = clWhite;
    strip.Canvas().FillRect(TRect{0, 0, 16 * 15, 16});
    for (int i = 0; i < 15; ++i) {
      strip.Canvas().Brush().Color = RGB(40 + 13 * i, 90, 200 - 9 * i);
      strip.Canvas().FillRect(TRect{16 * i + 3, 3, 16 * i + 13, 13});
    }
    ImageList->AddMasked(strip, clWhite);
  }
  ActionList = new TActionList(this);
  auto act = [&](const char* name, const char* caption, const char* hint, int image) {
    TAction* a = ActionList->Add(name);
    a->Caption = caption;
    a->Hint = hint;
    a->ImageIndex = image;
    return a;
  };
  // The picture numbers 10 to 12 also reach the tree: InitGroupAction copies the number to the
  // tbGrouping button, and CreateParentNode takes it from there for the group nodes.
  acGroupByForm = act("acGroupByForm", "Group DataSets by Form", "Group DataSets by form", 10);
  acGroupByConnection =
      act("acGroupByConnection", "Group DataSets by Connection", "Group DataSets by connection", 11);
  acGroupByNone = act("acGroupByNone", "No grouping", "No grouping", 12);
  acGroupByNone->Checked = true;
  acProperties = act("acProperties", "Options", "Options", 7);
  // Off until a project is open. OnProjectOpened and OnProjectClosed switch it, and the
  // constructor enables it when the project was opened before the window existed.
  acProperties->Enabled = false;
  acRefresh = act("acRefresh", "Refresh", "Refresh", 2);
  acCreateField = act("acCreateField", "Create field", "", 7);
  acDeleteField = act("acDeleteField", "Delete field", "", 9);
  acDataPreview = act("acDataPreview", "Preview Data", "Preview data", 8);
  acShowForm = act("acShowForm", "Show Form", "", 13);
  acScanAll = act("acScanAll", "Scan All", "Extract DataSets from all forms in project", 14);
  acNewField = act("acNewField", "New field", "Add new field", -1);
  // The tag is the argument of AddOrCreateField; it tells this action (1) from acAddAllField (2),
  // as their handlers are otherwise the same.
  acNewField->Tag = 1;
  acAddAllField = act("acAddAllField", "Add all fields", "Add all fields", -1);
  acAddAllField->Tag = 2;
  acStayOnTop = act("acStayOnTop", "Stay on Top", "", -1);
  acHide = act("acHide", "Hide", "", -1);
  acHelp = act("acHelp", "Help", "", -1);
  acDockable = act("acDockable", "Dockable", "", -1);
  acDockable->Checked = true;
  acDescribeFields = act("acDescribeFields", "Describe fields", "", -1);
  acSeparator = act("acSeparator", "-", "", -1);
  acSeparator1 = act("acSeparator1", "-", "", -1);

  acGroupByForm->OnExecute = [this](TAction* a) { InitGroupAction(a, gmForm, true); };
  acGroupByConnection->OnExecute = [this](TAction* a) { InitGroupAction(a, gmSession, true); };
  acGroupByNone->OnExecute = [this](TAction* a) { InitGroupAction(a, gmNone, true); };
  acRefresh->OnExecute = [this](TAction*) {
    // With force set, the data set list is rebuilt before the redraw. The RwbRefreshMsgId message
    // takes the same path without force and redraws from the list as it stands.
    RefreshDataSetList(nullptr, WideString(), rmFullRefresh, true);
    FDataSetView->ButtonMoveTo(FDataSetView->GetSelectedNode());
  };
  acScanAll->OnExecute = [this](TAction*) {
    // The preference is on just while the refresh runs. Both ways out set it to False, so a scan
    // that throws does not leave it on for later refreshes. Without preferences this is a plain
    // refresh.
    TIntf<IRwbPreferences> prefs = GetPreferences();
    if (prefs) prefs->SetValueByName(u"ScanAllForms", u"True");
    try {
      acRefresh->OnExecute(acRefresh);
    } catch (...) {
      if (prefs) prefs->SetValueByName(u"ScanAllForms", u"False");
      throw;
    }
    if (prefs) prefs->SetValueByName(u"ScanAllForms", u"False");
  };
  acHide->OnExecute = [this](TAction*) { Hide(); };
  acProperties->OnExecute = [this](TAction*) { ShowPreferences(); };
  acCreateField->OnExecute = [this](TAction*) { acCreateFieldExecute(); };
  acDeleteField->OnExecute = [this](TAction*) { acDeleteFieldExecute(); };
  acNewField->OnExecute = [this](TAction* a) { AddOrCreateField(int(a->Tag)); };
  acAddAllField->OnExecute = [this](TAction* a) { AddOrCreateField(int(a->Tag)); };
  acDescribeFields->OnExecute = [this](TAction*) { acDescribeFieldsExecute(); };
  acHelp->OnExecute = [](TAction*) { TRwbUtils::ShowHelp(10001); };
  acStayOnTop->OnExecute = [this](TAction* a) {
    a->Checked = !a->Checked;
    FormStyle = a->Checked ? fsStayOnTop : fsNormal;
  };
  acDockable->OnExecute = [this](TAction* a) {
    a->Checked = !a->Checked;
    SetDockable(a->Checked);
  };
  acShowForm->OnExecute = [this](TAction*) {
    TTreeNode* node = FDataSetView->GetSelectedNode();
    if (node == nullptr) return;
    if (KindOf(node) == ndtDataSet) {
      if (auto* ds = RefAs<IRwbDataSetAttr>(node)) ds->IntfShowForm();
    } else if ((KindOf(node) == ndtForm || KindOf(node) == ndtConnection) && node->Count() > 0) {
      // A form or connection node has no data set of its own, so its first child stands in for it
      // to open the form. Selecting the node again afterwards leaves the selection on the group
      // and not on that child.
      if (auto* ds = RefAs<IRwbDataSetAttr>(node->Item(0))) {
        ds->IntfShowForm();
        if (KindOf(node) == ndtConnection) ds->IntfSelectConnection();
      }
      FDataSetView->Select(node);
    }
  };
  acDataPreview->OnExecute = [this](TAction*) {
    // Works on FSelectedNode, which OnTreeViewBeforeChange sets, while acShowForm asks the tree
    // for its selected node.
    if (FSelectedNode != nullptr && KindOf(FSelectedNode) == ndtDataSet)
      if (auto* ds = RefAs<IRwbDataSetAttr>(FSelectedNode)) ds->IntfPreviewData();
  };

  pmGrouping = new TPopupMenu(this);
  // The order must match the values of TGroupMode: FormCreate and tbGroupingClick use the mode as
  // an index into the menu built from these items.
  for (TAction* a : {acGroupByNone, acGroupByForm, acGroupByConnection}) {
    auto* item = new TMenuItem(this);
    item->Caption = a->Caption;
    item->Action = a;
    item->OnClick = [a](TMenuItem*) { a->Execute(); };
    pmGrouping->Items()->Add(item);
  }
  // The context menu's prototype.
  PopupMenuPrototype = new TPopupMenu(this);
  {
    auto add = [this](TMenuItem* parent, const char* name, TAction* action, TShortCut shortCut = 0) {
      auto* item = new TMenuItem(this);
      item->Name = name;
      item->Action = action;
      item->ShortCut = shortCut;
      item->UpdateFromAction();
      parent->Add(item);
      return item;
    };
    auto line = [this](TMenuItem* parent, const char* name) {
      auto* item = new TMenuItem(this);
      item->Name = name;
      item->Caption = "-";
      parent->Add(item);
    };
    TMenuItem* root = PopupMenuPrototype->Items();
    add(root, "miCreateField", acCreateField, ShortCut(VK_INSERT, 0));
    add(root, "miDeletefield", acDeleteField, ShortCut(VK_DELETE, 0));
    add(root, "N2", acSeparator1);
    add(root, "Addallfields1", acAddAllField);
    add(root, "NewField1", acNewField, ShortCut(VK_INSERT, scCtrl));
    add(root, "miSeparator", acSeparator);
    add(root, "RetrieveFields1", acDescribeFields);
    add(root, "miDatapreview", acDataPreview);
    add(root, "miShowForm", acShowForm);
    auto* groupBy = new TMenuItem(this);
    groupBy->Name = "miGroupby";
    groupBy->Caption = "Group by";
    groupBy->ImageIndex = 6;
    root->Add(groupBy);
    add(groupBy, "miNone", acGroupByNone);
    add(groupBy, "miForm", acGroupByForm);
    add(groupBy, "miConnection", acGroupByConnection);
    line(root, "N3");
    add(root, "StayonTop1", acStayOnTop);
    add(root, "Hide1", acHide);
    add(root, "Help1", acHelp);
    add(root, "Dockable1", acDockable);
    line(root, "N1");
    add(root, "miProperties", acProperties);
  }

  pnlWorkspace = new TPanel(this);
  pnlWorkspace->SetParent(this);
  pnlWorkspace->SetBounds(0, 0, Width, Height - 19);
  ToolBar = new TToolBar(this);
  ToolBar->SetParent(pnlWorkspace);
  ToolBar->SetBounds(0, 0, Width, 25);
  ToolBar->Images = ImageList;
  tbRefresh = ToolBar->AddButton("tbRefresh", acRefresh);
  tbPreview = ToolBar->AddButton("tbPreview", acScanAll);
  tbGrouping = ToolBar->AddButton("tbGrouping");
  tbGrouping->Hint = "Grouping mode";
  tbGrouping->ImageIndex = 12;
  FPopupMenu = new TPopupMenuEx(this);
  FPopupMenu->SetStyle(GetMenuStyle());
  FPopupMenu->SetImages(ImageList);
  // BuildPopupMenu reads the prototype, so its items have to be in place by now. The same holds
  // for pmGrouping below.
  BuildPopupMenu(FPopupMenu, PopupMenuPrototype);
  FGroupingPopupMenu = new TPopupMenuEx(this);
  FGroupingPopupMenu->SetStyle(GetMenuStyle());
  FGroupingPopupMenu->SetImages(ImageList);
  BuildPopupMenu(FGroupingPopupMenu, pmGrouping);
  tbGrouping->DropDownMenu = FGroupingPopupMenu;
  tbGrouping->OnClick = [this](TControl*) { tbGroupingClick(); };
  tbPreferences = ToolBar->AddButton("tbPreferences", acProperties);
  twStatusBar = new TStatusBar(this);
  twStatusBar->SetParent(this);
  twStatusBar->SetBounds(0, Height - 19, Width, 19);
  twStatusBar->Panels.assign(1, String());

  FNeedExpand = FNeedSelectNode = false;
  if (RwbApiProxy) {
    // From here on the hub can deliver events to this form; the destructor withdraws it first of
    // all.
    RwbApiProxy->RegisterForm(this);
    // For a project that was opened earlier no OnProjectOpened will follow, so the state is asked
    // for here.
    if (RwbApiProxy->GetIsProjectOpened()) acProperties->Enabled = true;
  }
  // The tree draws from this copy and not from ImageList, and DrawDataSetView resets it to the
  // fixed images. It has no component owner: the unique_ptr frees it, after the tree that points
  // to it.
  FImageList = std::make_unique<TRwbImageList>(nullptr);
  FImageList->Assign(*ImageList);

  FDataSetView = std::make_unique<TRwbTreeView>(nullptr, pnlWorkspace);
  FDataSetView->SetBounds(0, 25, Width, pnlWorkspace->Height - 25);
  FDataSetView->Images = FImageList.get();
  FDataSetView->FOnDblClickEvent = [this](TRwbTreeView*) { OnTreeViewDblClick(); };
  FDataSetView->OnContextPopup = [this](TRwbTreeView*, TPoint p, bool& handled) {
    OnTreeViewContextPopup(p, handled);
  };
  FDataSetView->PopupMenu = FPopupMenu;
  FDataSetView->FOnItemButtonClick = [this](TControl*, TTreeNode* n) { OnDataSetViewItemButtonClick(n); };
  // Runs before the selection moves and gets the old and the new node; just the new one is used,
  // to set FSelectedNode and the two actions that depend on it.
  FDataSetView->FOnBeforeChange = [this](TRwbTreeView*, TTreeNode*, TTreeNode* n) {
    OnTreeViewBeforeChange(n);
  };
  FDataSetView->FOnSelectComponent = [this](TRwbTreeView*) { SelectComponent(); };
  FDataSetView->FOnActions = [](TRwbTreeView*, uint16_t key, TShiftState) {
    if (key == VK_F1) TRwbUtils::ShowHelp(10001);
  };
  FDataSetView->FOnAcceptDragging = [this](TRwbTreeView*, TTreeNode* s, TTreeNode* t) {
    return OnDataSetViewAcceptDragging(s, t);
  };
  FDataSetView->FOnItemMoved = [this](TRwbTreeView*, TTreeNode* s, TTreeNode* t) { OnItemMoved(s, t); };
  SetActiveControl(FDataSetView.get());
  // A placeholder root, so the tree is not empty before the first draw. CleanDataSetView throws it
  // away when a list is loaded.
  FRootNode =
      FDataSetView->Add(nullptr, LoadResString(sNoActiveProject), TRwbUtils::CreateNodeData(ndtRoot, {}));
  SetImage(FRootNode, 1);

  SetMessageHandler(RwbRefreshMsgId,
                    [this](TMessage&) { RefreshDataSetList(nullptr, WideString(), rmFullRefresh, false); });
  SetMessageHandler(RwbShowFormId, [this](TMessage&) {
    if (ShowOnStart) {
      Show();
      ShowOnStart = false;
    }
  });
  OnShow = [this](TForm*) { FormShow(); };
  OnHide = [this](TForm*) { FormHide(); };
  // Must stay last: it restores the grouping mode, which draws the tree and uses the menus, the
  // tbGrouping button and FDataSetView made above.
  FormCreate();
}

TRwbToolWindow::~TRwbToolWindow() {
  // The order matters. The hub lets go of the form first, so no event reaches a window half torn
  // down. Node data is freed while the nodes still exist, and the tree goes before the image list
  // it points to.
  if (RwbApiProxy) RwbApiProxy->UnRegisterForm();
  delete FMenu;
  FMenu = nullptr;
  delete FItemMenu;
  FItemMenu = nullptr;
  if (FDataSetView) {
    for (TTreeNode* n : FDataSetView->AllNodes()) TRwbTreeView::FreeNodeData(n);
    FDataSetView->Clear();
  }
  FDataSetView.reset();
  FImageList.reset();
  // Covers a window that is destroyed by something other than RemoveForm, so CreateForm can make a
  // new one later.
  if (FormInstance == this) FormInstance = nullptr;
}

void TRwbToolWindow::CreateForm() {
  // Calling this again is harmless: an existing window is kept and is not registered twice.
  // ShowRowbench relies on that, as it calls CreateForm and then ShowForm, which calls it again.
  if (FormInstance != nullptr) return;
  FormInstance = new TRwbToolWindow(nullptr);
  RegisterDockableForm();
}

void TRwbToolWindow::RegisterDockableForm() {
  // RegisterFieldAddress is a function pointer that may be null, so it is tested before the call;
  // the desktop class is registered either way.
  if (ide::RegisterFieldAddress) ide::RegisterFieldAddress(FormInstance->Name, &FormInstance);
  ide::RegisterDesktopFormClass(FormInstance->ClassName(), FormInstance->Name, FormInstance->Name);
}

void TRwbToolWindow::UnRegisterDockableForm() {
  if (FormInstance != nullptr && ide::UnregisterFieldAddress) ide::UnregisterFieldAddress(&FormInstance);
}

void TRwbToolWindow::ShowForm() {
  CreateForm();
  // A docked window is part of its host, so the IDE is asked to bring it forward; a floating one
  // is just shown. The active control is set after that, so typing goes to the tree.
  if (FormInstance->Docked()) {
    ide::FocusWindow(FormInstance);
  } else {
    FormInstance->Show();
  }
  FormInstance->SetActiveControl(FormInstance->FDataSetView.get());
}

void TRwbToolWindow::RemoveForm() {
  // The IDE holds the address of FormInstance, and UnRegisterDockableForm does nothing once the
  // pointer is null. It therefore has to run before the delete.
  UnRegisterDockableForm();
  delete FormInstance;
  FormInstance = nullptr;
}

void TRwbToolWindow::FormCreate() {
  // Any failure here, from a bad stored value to an error while drawing, ends in gmNone, so the
  // window can still be created.
  try {
    TIntf<IRwbPreferences> prefs = GetPreferences();
    const String value = prefs ? U8(prefs->GetValueByName(u"GroupMode")) : String("0");
    size_t used = 0;
    const int mode = std::stoi(value, &used);
    // The whole text must be a number that has a menu item: "2" passes, "2x" fails because just
    // one of its two characters was used, and "7" fails because the menu has three items. An empty
    // text already fails in std::stoi.
    if (used != value.size() || mode < 0 || mode >= FGroupingPopupMenu->Items()->Count())
      throw EConvertError(value);
    FGroupMode = TGroupMode(mode);
    // save is false because the mode was just read from the preferences.
    InitGroupAction(static_cast<TAction*>(FGroupingPopupMenu->Items()->Items(mode)->Action), GetGroupMode(),
                    false);
  } catch (...) {
    FGroupMode = gmNone;
  }
}

void TRwbToolWindow::FormShow() { ChangeDataSetListState(drmShow); }
void TRwbToolWindow::FormHide() { ChangeDataSetListState(drmHide); }

void TRwbToolWindow::ChangeDataSetListState(TDormantMode mode) {
  // Tells the list whether the tree is visible: it is woken when the window is shown and goes
  // dormant when it is hidden. Without a list there is nothing to switch.
  TIntf<IRwbDataSetList> list = GetDataSetList();
  if (!list) return;
  ZEL_ASSERT_MSG(mode == drmShow || mode == drmHide, "ChangeDataSetListState: unknown mode");
  if (mode == drmShow)
    list->Resurrect();
  else
    list->GoDormant();
}

void TRwbToolWindow::tbGroupingClick() {
  // Steps through the modes in a circle: 0, 1, 2 and back to 0, as (2 + 1) % 3 is 0. The choice is
  // saved, unlike the one made in FormCreate.
  const int next = (int(FGroupMode) + 1) % 3;
  InitGroupAction(static_cast<TAction*>(FGroupingPopupMenu->Items()->Items(next)->Action), TGroupMode(next),
                  true);
}

// ---- building the tree

void TRwbToolWindow::SetImage(TTreeNode* node, int index) {
  // Both numbers are set so that the picture does not change when the node is selected.
  node->ImageIndex = index;
  node->SelectedIndex = index;
}

// A negative index appends the node, otherwise it goes before the child at that index. "Fields" is
// mostly inserted at 0 to stand above "Master DataSet". The kind is ndtBlank, so the actions for
// data sets and forms stay off on it.
TTreeNode* TRwbToolWindow::AddGroupNode(TTreeNode* parent, int index, const String& caption) {
  TNodeData* data = TRwbUtils::CreateNodeData(ndtBlank, {});
  TTreeNode* n = index >= 0 ? FDataSetView->Insert(parent, index, caption, data)
                            : FDataSetView->Add(parent, caption, data);
  // "Fields" and "Master DataSet" show the tree's default picture.
  SetImage(n, 0);
  return n;
}

void TRwbToolWindow::DeleteNode(TTreeNode* node) {
  if (node == nullptr) return;
  // Walks up from the remembered node to the root. If the node to delete lies on that path, the
  // remembered node goes with it, and the pointer is cleared so that it can't dangle.
  // FLastInserted gets the same check. FRootNode does not, so the root itself should go through
  // CleanDataSetView.
  if (FSelectedNode != nullptr) {
    for (TTreeNode* p = FSelectedNode; p != nullptr; p = p->Parent())
      if (p == node) FSelectedNode = nullptr;
  }
  if (FLastInserted != nullptr)
    for (TTreeNode* p = FLastInserted; p != nullptr; p = p->Parent())
      if (p == node) FLastInserted = nullptr;
  // The subtree is collected first, because deleting the node takes its children along and their
  // data could no longer be reached.
  std::vector<TTreeNode*> sub;
  std::function<void(TTreeNode*)> walk = [&](TTreeNode* n) {
    sub.push_back(n);
    for (int i = 0; i < n->Count(); ++i) walk(n->Item(i));
  };
  walk(node);
  for (TTreeNode* n : sub) TRwbTreeView::FreeNodeData(n);
  node->Delete();
}

void TRwbToolWindow::CleanDataSetView() {
  // Takes the tree's button off its node before the nodes disappear.
  FDataSetView->ButtonMoveTo(nullptr);
  for (TTreeNode* n : FDataSetView->AllNodes()) TRwbTreeView::FreeNodeData(n);
  FDataSetView->Clear();
  FRootNode = nullptr;
  FSelectedNode = nullptr;
  FLastInserted = nullptr;
}

void TRwbToolWindow::AddRootNode() {
  const String caption =
      RwbApiProxy ? U8(RwbApiProxy->GetActiveProjectName()) : LoadResString(sNoActiveProject);
  // A refresh keeps the root and its subtree and just updates the caption; after CleanDataSetView
  // there is none and a new one is made. FRootNode is set in both cases, and DrawDataSetView
  // relies on it right after this call.
  TTreeNode* root = FDataSetView->FindNodeByType(ndtRoot, nullptr);
  if (root == nullptr) {
    root = FDataSetView->Add(nullptr, caption, TRwbUtils::CreateNodeData(ndtRoot, {}));
    SetImage(root, 1);
    root->Expand();
  } else {
    root->Text = caption;
  }
  FRootNode = root;
}

TTreeNode* TRwbToolWindow::CreateParentNode(const String& caption, const String& before, TNodeDataType kind,
                                            const TIntf<IInterface>& dataRef) {
  // Without an attribute object the node becomes ndtBlank, whatever kind was asked for. A form
  // group with an empty reference is therefore not an ndtForm node, and acShowForm stays disabled
  // on it.
  TNodeData* data =
      dataRef ? TRwbUtils::CreateNodeData(kind, dataRef) : TRwbUtils::CreateNodeData(ndtBlank, {});
  TTreeNode* node;
  // If a node with the caption in before exists, the new group goes in front of it under the same
  // parent; otherwise it is appended to the root.
  if (TTreeNode* sibling = FDataSetView->FindNodeByName(before, nullptr))
    node = FDataSetView->Insert(sibling->Parent(), sibling->Index(), caption, data);
  else
    node = FDataSetView->Add(FDataSetView->FindNodeByType(ndtRoot, nullptr), caption, data);
  SetImage(node, tbGrouping->ImageIndex);
  return node;
}

void TRwbToolWindow::SetGroupMode(TGroupMode mode) {
  FGroupMode = mode;
  DrawDataSetView(dmLoad);
}

void TRwbToolWindow::InitGroupAction(TAction* sender, TGroupMode mode, bool save) {
  // The button's picture is set before SetGroupMode, because that call draws the tree and
  // CreateParentNode copies the picture from the button.
  if (sender != nullptr) tbGrouping->ImageIndex = sender->ImageIndex;
  SetGroupMode(mode);
  acGroupByForm->Checked = mode == gmForm;
  acGroupByNone->Checked = mode == gmNone;
  acGroupByConnection->Checked = mode == gmSession;
  if (FDataSetView->RootCount() > 0) FDataSetView->Root(0)->Expand();
  if (save) {
    if (TIntf<IRwbPreferences> prefs = GetPreferences()) {
      // Stored as the number that FormCreate parses. RwbConfigurationService needs no test here,
      // since GetPreferences returns nothing without it.
      prefs->SetValueByName(u"GroupMode", W(std::to_string(int(mode))));
      RwbConfigurationService->Save();
    }
  }
  // The redraw replaced the nodes, so the selection starts empty, and SelectComponent passes that
  // state on.
  FDataSetView->ClearSelection();
  SelectComponent();
}

// dmLoad throws the tree away and builds it anew, while dmRefresh keeps the nodes, finds them
// again by their attribute objects and updates them in place. Without a hub or a list the tree is
// left as it is.
void TRwbToolWindow::DrawDataSetView(TDsTreeDrawMode mode) {
  if (!RwbApiProxy) return;
  TIntf<IRwbDataSetList> list = GetDataSetList();
  if (!list) return;
  FImageList->Assign(*ImageList);
  if (mode == dmRefresh) {
    FDataSetView->SaveSelections();
  } else {
    CleanDataSetView();
    // No node is selected after the tree was emptied, so the actions that need one are off until
    // OnTreeViewBeforeChange enables them.
    acDataPreview->Enabled = false;
    acShowForm->Enabled = false;
  }
  AddRootNode();
  AddStatusText("");
  try {
    // These two carry the last group from one AddItem call to the next, which saves a search when
    // neighbouring data sets share a group. Without grouping, lastNode is the root from the start
    // and becomes the parent of the data sets.
    WideString lastName;
    TTreeNode* lastNode = FGroupMode == gmNone ? FRootNode : nullptr;
    if (FGroupMode == gmSession) {
      // Connections get their groups before the data sets are added, so one that no data set uses
      // is shown too. Connections with the same session name share one node.
      for (int i = 0; i < list->GetConnectionCount(); ++i) {
        TIntf<IRwbConnectionAttr> c = list->GetConnectionItem(i);
        if (!c) continue;
        const String name = U8(c->GetSessionName());
        if (FDataSetView->FindNodeByName(name, nullptr) == nullptr)
          CreateParentNode(name, LoadResString(sConnectionUnassigned), ndtConnection, AsRef(c));
      }
    }
    for (int i = 0; i < list->GetCount(); ++i) AddItem(list->IntfGetItem(i), mode, lastName, lastNode);
  } catch (...) {
    // The same closing steps as after a success: a list that fails halfway still leaves a sorted,
    // opened tree, and the selections saved for a refresh are restored before the error goes on.
    FDataSetView->Sort();
    if (FDataSetView->RootCount() > 0) FDataSetView->Root(0)->Expand();
    if (mode == dmRefresh) FDataSetView->RestoreSelections();
    throw;
  }
  FDataSetView->Sort();
  if (FDataSetView->RootCount() > 0) FDataSetView->Root(0)->Expand();
  if (mode == dmRefresh) FDataSetView->RestoreSelections();
}

void TRwbToolWindow::AddItem(const TIntf<IRwbDataSetAttr>& dataSet, TDsTreeDrawMode mode,
                             WideString& lastGroupName, TTreeNode*& lastGroupNode) {
  if (!dataSet) return;
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(dataSet.Get());
  if (FGroupMode == gmForm || FGroupMode == gmSession) {
    TIntf<IInterface> groupAttr;
    WideString groupName;
    if (FGroupMode == gmForm) {
      groupAttr = AsRef(dataSet->IntfGetFormAttr());
      groupName = component != nullptr ? component->IntfFormName() : WideString();
    } else {
      groupAttr = AsRef(dataSet->IntfGetConnectionAttr());
      groupName = dataSet->IntfGetSessionName();
    }
    TTreeNode* group = nullptr;
    // For three data sets of Form1 in a row, the first finds or creates the group and the other
    // two take it from lastGroupNode without a search.
    if (lastGroupNode != nullptr && SameText(lastGroupNode->Text, U8(groupName)))
      group = lastGroupNode;
    else
      group = FDataSetView->FindNodeByName(U8(groupName), nullptr);
    if (groupName != lastGroupName) {
      lastGroupName = groupName;
      if (group == nullptr) {
        if (FGroupMode == gmForm)
          group = CreateParentNode(U8(groupName), LoadResString(sConnectionUnassigned), ndtForm, groupAttr);
        else if (IsBlankGroupName(groupName))
          group = CreateParentNode(U8(groupName), LoadResString(sConnectionUnassigned), ndtBlank, {});
        else
          group =
              CreateParentNode(U8(groupName), LoadResString(sConnectionUnassigned), ndtConnection, groupAttr);
      }
      lastGroupNode = group;
    }
    AddDataSetNode(group, dataSet, mode);
    return;
  }
  AddDataSetNode(lastGroupNode, dataSet, mode);
}

void TRwbToolWindow::AddDataSetNode(TTreeNode* parent, const TIntf<IRwbDataSetAttr>& dataSet,
                                    TDsTreeDrawMode mode) {
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(dataSet.Get());
  if (component == nullptr) return;
  // Looks just under the given parent, so the node of the same data set under another one's
  // "Master DataSet" is not mistaken for this one. A dmLoad skips the search and adds a node.
  TTreeNode* node = mode == dmRefresh ? FDataSetView->FindChildNodeByDataRef(parent, component) : nullptr;
  const String caption = U8(component->IntfComponentName(IsShowFormName()));
  if (node == nullptr)
    node = FDataSetView->Add(parent, caption, TRwbUtils::CreateNodeData(ndtDataSet, AsRef(dataSet)));
  else
    node->Text = caption;
  SetImage(node, GetImageIndex(component));
  AddFieldsAndFieldDefs(node, dataSet.Get(), mode);
  TIntf<IRwbDataSetList> list = GetDataSetList();
  // The master is shown one level deep: it gets its fields here but not a master group of its own.
  // Two data sets that name each other as master therefore do not lead to endless nesting.
  TIntf<IRwbDataSetAttr> master = list ? list->IntfGetMasterDataSet(dataSet) : TIntf<IRwbDataSetAttr>();
  TTreeNode* masterGroup = FDataSetView->FindChildNodeByName(node, LoadResString(sMasterDataSet));
  if (master) {
    auto* masterComponent = dynamic_cast<IRwbCustomComponentAttr*>(master.Get());
    if (masterGroup == nullptr) masterGroup = AddGroupNode(node, -1, LoadResString(sMasterDataSet));
    TTreeNode* masterNode = FDataSetView->FindChildNodeByDataRef(masterGroup, masterComponent);
    if (masterNode == nullptr)
      masterNode = FDataSetView->Add(masterGroup, U8(masterComponent->IntfComponentName(IsShowFormName())),
                                     TRwbUtils::CreateNodeData(ndtDataSet, AsRef(master)));
    SetImage(masterNode, GetImageIndex(masterComponent));
    AddFieldsAndFieldDefs(masterNode, master.Get(), mode);
  } else if (masterGroup != nullptr) {
    // The data set has no master now, so the group from an earlier draw goes with its subtree.
    DeleteNode(masterGroup);
  }
}

// ---- fields and field definitions

void TRwbToolWindow::AddFieldsAndFieldDefs(TTreeNode* node, IRwbDataSetAttr* dataSet, TDsTreeDrawMode) {
  // Fields come first. AddDataSetFields empties the "Fields" group, definitions included, and the
  // definitions are then added for names that have no field.
  AddDataSetFields(node, dataSet);
  AddDataSetFieldDefs(node, dataSet);
}

void TRwbToolWindow::AddFieldNode(TTreeNode* parent, const TIntf<IRwbFieldAttr>& field, int before) {
  if (!field) return;
  TNodeData* data = TRwbUtils::CreateNodeData(ndtField, AsRef(field));
  // A position outside the existing children appends. With three children, 1 makes the new node
  // the second one, while 3 or -1 puts it at the end.
  TTreeNode* n = before >= 0 && before < parent->Count()
                     ? FDataSetView->Insert(parent, before, U8(field->IntfGetDisplayName()), data)
                     : FDataSetView->Add(parent, U8(field->IntfGetDisplayName()), data);
  // Fields nested in this one become its children by recursion, in their own order. Share turns
  // the plain pointer from the cast into a counted reference for the call.
  if (auto* common = dynamic_cast<IRwbCommonFieldAttr*>(field.Get()); common != nullptr && common->HasChild())
    for (int i = 0; i < common->GetChildCount(); ++i) {
      TIntf<IRwbCommonFieldAttr> child = common->GetChild(i);
      AddFieldNode(
          n, TIntf<IRwbFieldAttr>(TIntf<IRwbFieldAttr>::Share(dynamic_cast<IRwbFieldAttr*>(child.Get()))),
          -1);
    }
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(field.Get());
  SetImage(n, GetImageIndex(component));
  // Clears the mark that RefreshFields looks for with code 3, so the field is not added once more
  // by a later event.
  if (component != nullptr) component->SetIsInserted(false);
  // Set after the recursion, so it names this field and not the last of its nested ones.
  FLastInserted = n;
}

void TRwbToolWindow::AddDataSetFields(TTreeNode* node, IRwbDataSetAttr* dataSet) {
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(dataSet);
  if (component == nullptr || !component->IntfInheritsFrom(u"TDataSet") || dataSet->IntfGetFieldCount() <= 0)
    return;
  TTreeNode* fields = FDataSetView->FindChildNodeByName(node, LoadResString(sFields));
  // The children are rebuilt, not compared. Taking item 0 until none is left works because the
  // rest move up after a deletion.
  if (fields == nullptr) {
    fields = AddGroupNode(node, 0, LoadResString(sFields));
  } else {
    while (fields->Count() > 0) DeleteNode(fields->Item(0));
  }
  for (int i = 0; i < dataSet->IntfGetFieldCount(); ++i) AddFieldNode(fields, dataSet->IntfGetField(i), -1);
}

void TRwbToolWindow::DeleteFieldDefsNodes(TTreeNode* node) {
  // Runs backwards so that a deletion does not shift the nodes still to be visited.
  for (int i = node->Count() - 1; i >= 0; --i)
    if (KindOf(node->Item(i)) == ndtFieldDef) DeleteNode(node->Item(i));
}

void TRwbToolWindow::AddFieldDefsNode(TTreeNode* container, const TIntf<IRwbFieldDefAttr>& def,
                                      IRwbDataSetAttr* dataSet, const String& selectedCaption) {
  const WideString name = def->GetDisplayName(false);
  // A definition is listed just as long as no field uses its name; once one does, the field's node
  // stands for it.
  if (dataSet->IntfFieldByName(name, smFieldName)) return;
  TTreeNode* n = FDataSetView->Add(container, U8(name), TRwbUtils::CreateNodeData(ndtFieldDef, AsRef(def)));
  // A definition node may have been replaced by a new one, so the selection is carried over by
  // caption.
  if (!selectedCaption.empty() && SameText(n->Text, selectedCaption)) FDataSetView->Select(n);
  // Picture 5 is for a definition in a data set that already has fields. If it has none, the
  // definition gets the picture of its own component.
  SetImage(n, dataSet->IntfGetFieldCount() == 0
                  ? GetImageIndex(dynamic_cast<IRwbCustomComponentAttr*>(def.Get()))
                  : 5);
}

void TRwbToolWindow::AddDataSetFieldDefs(TTreeNode* node, IRwbDataSetAttr* dataSet) {
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(dataSet);
  if (node == nullptr || component == nullptr || !component->IntfInheritsFrom(u"TDataSet")) return;
  const int count = dataSet->IntfGetFieldDefCount();
  const String fieldsCaption = LoadResString(sFields);
  // The caller may pass the data set's node or its "Fields" node; RefreshFields does the latter.
  // The caption decides which one it is.
  TTreeNode* container =
      SameText(node->Text, fieldsCaption) ? node : FDataSetView->FindChildNodeByName(node, fieldsCaption);
  // Kept as text, because the selected node may be gone by the time the definitions are added.
  const String selected = FDataSetView->GetSelectedNode() ? FDataSetView->GetSelectedNode()->Text : String();
  if (container != nullptr && count == 0) {
    DeleteFieldDefsNodes(container);
    return;
  }
  if (count <= 0) return;
  if (container == nullptr) container = AddGroupNode(node, 0, fieldsCaption);
  for (int i = 0; i < count; ++i) {
    TIntf<IRwbFieldDefAttr> def = dataSet->IntfGetFieldDef(i);
    if (!def) continue;
    auto* defComponent = dynamic_cast<IRwbCustomComponentAttr*>(def.Get());
    // Each definition is matched to its node by object, so a changed name updates the caption. A
    // definition with neither node nor field gets a node, and one with both loses its node. If
    // "ID" was listed as a definition and a field "ID" is then created, its definition node
    // disappears. The other two cases need no change.
    TTreeNode* existing = FDataSetView->FindChildNodeByDataRef(container, defComponent);
    if (existing != nullptr && KindOf(existing) != ndtFieldDef) existing = nullptr;
    if (existing != nullptr && !SameText(existing->Text, U8(def->GetDisplayName(false))))
      existing->Text = U8(def->GetDisplayName(false));
    const bool hasField = bool(dataSet->IntfFieldByName(def->GetDisplayName(true), smFieldName));
    if (existing == nullptr && !hasField)
      AddFieldDefsNode(container, def, dataSet, selected);
    else if (existing != nullptr && hasField)
      DeleteNode(existing);
  }
  if (FNeedExpand) {
    node->Expand();
    container->Expand();
  }
  // The picture depends on whether the data set has fields at all, so nodes that stayed in place
  // also have to be set again.
  for (int i = 0; i < container->Count(); ++i)
    if (KindOf(container->Item(i)) == ndtFieldDef)
      SetImage(container->Item(i), dataSet->IntfGetFieldCount() == 0
                                       ? GetImageIndex(RefAs<IRwbCustomComponentAttr>(container->Item(i)))
                                       : 5);
}

void TRwbToolWindow::RefreshFields(IInterface*, const TIntf<IRwbDataSetAttr>& attr, const WideString& name,
                                   int code) {
  if (!IsEventEnabled(deRefreshFields) || !attr) return;
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(attr.Get());
  if (component == nullptr) return;
  // The nodes are collected first, because the work below adds and deletes nodes and would upset a
  // running search. There can be several, as the data set may also be shown as a master. The form
  // name has to match too.
  std::vector<TTreeNode*> nodes;
  for (TTreeNode* n = FDataSetView->FindNodeByDataRef(component, nullptr); n != nullptr;
       n = FDataSetView->FindNodeByDataRef(component, n)) {
    auto* c = RefAs<IRwbCustomComponentAttr>(n);
    if ((KindOf(n) == ndtDataSet || KindOf(n) == ndtField) && c != nullptr &&
        c->IntfFormName() == component->IntfFormName())
      nodes.push_back(n);
  }
  const String fieldsCaption = LoadResString(sFields);
  for (TTreeNode* node : nodes) {
    TTreeNode* fields = FDataSetView->FindChildNodeByName(node, fieldsCaption);
    // Kept because the children are replaced below and the group may be deleted and made again. A
    // group created here counts as expanded, so new fields are visible at once.
    bool expanded = fields != nullptr && fields->Expanded;
    if (attr->IntfGetFieldCount() > 0 || attr->IntfGetFieldDefCount() > 0) {
      if (fields == nullptr) {
        fields = AddGroupNode(node, 0, fieldsCaption);
        expanded = true;
      }
      // Codes 2 and 4 leave the definitions to RefreshChildNodes below, while the others rebuild
      // them here.
      if (code != 2 && code != 4) {
        DeleteFieldDefsNodes(fields);
        AddDataSetFieldDefs(fields, attr.Get());
      }
    } else {
      if (fields != nullptr) DeleteNode(fields);
      fields = nullptr;
    }
    // Codes 3 and 4 work without a name. For the others an empty name ends the work on this node,
    // apart from opening it again.
    if (!(name.empty() && code != 3 && code != 4)) {
      TIntf<IRwbFieldAttr> field;
      if (code == 0 || code == 1 || code == 2) field = attr->IntfFieldByName(name, smName);
      switch (code) {
        case 0:
          // The field's own index is its place in the group, so the tree follows the order of the
          // data set.
          if (fields != nullptr && field) AddFieldNode(fields, field, field->IntfGetFieldIndex());
          break;
        case 1:
          // A field without a node is inserted by a nested call with code 0. That call does not
          // come back to this case, so the nesting stops after one level.
          if (field && FDataSetView->FindNodeByDataRef(dynamic_cast<IRwbCustomComponentAttr*>(field.Get()),
                                                       node) == nullptr)
            RefreshFields(nullptr, attr, name, 0);
          // Looked up again, as the nested call may have created or replaced the group.
          fields = FDataSetView->FindChildNodeByName(node, fieldsCaption);
          if (fields != nullptr) FDataSetView->RefreshChildNodes(fields);
          attr->IntfUpdateFieldDefs();
          if (FDataSetView->FindChildNodeByName(node, fieldsCaption) == nullptr)
            AddGroupNode(node, -1, fieldsCaption);
          break;
        case 2:
        case 4:
          if (fields != nullptr) {
            FDataSetView->RefreshChildNodes(fields);
            if (fields->Count() == 0) {
              DeleteNode(fields);
              fields = nullptr;
            }
          }
          break;
        case 3: {
          TTreeNode* last = nullptr;
          for (int i = 0; fields != nullptr && i < attr->IntfGetFieldCount(); ++i) {
            TIntf<IRwbFieldAttr> f = attr->IntfGetField(i);
            auto* fc = dynamic_cast<IRwbCustomComponentAttr*>(f.Get());
            // Code 3 names no field: the ones to add carry the inserted mark, which AddFieldNode
            // clears again.
            if (fc != nullptr && fc->IsInserted()) {
              AddFieldNode(fields, f, f->IntfGetFieldIndex());
              last = FLastInserted;
            }
          }
          // A one-time request to select what was just added. It is reset before the selection,
          // and SelectComponent then passes the choice on to the designer.
          if (FNeedSelectNode) {
            FNeedSelectNode = false;
            if (last != nullptr) FDataSetView->Select(last);
            SelectComponent();
          }
          break;
        }
        default: break;
      }
    }
    // The pointer may be out of date after the cases above, so the group is searched for once more
    // before it is opened.
    fields = FDataSetView->FindChildNodeByName(node, fieldsCaption);
    if (expanded && fields != nullptr) {
      node->Expand();
      fields->Expand();
    }
  }
}

void TRwbToolWindow::RefreshFieldDefs(IInterface*, const TIntf<IRwbDataSetAttr>& attr) {
  // A data set without a node has nothing to synchronise.
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(attr.Get());
  // An empty attr gives a null component and ends here without a search. Just the first node found
  // for the data set is brought up to date.
  TTreeNode* node = component != nullptr ? FDataSetView->FindNodeByDataRef(component, nullptr) : nullptr;
  if (node != nullptr) AddDataSetFieldDefs(node, attr.Get());
}

// ---- the hub's events

void TRwbToolWindow::OnProjectOpened(IInterface*) {
  DrawDataSetView(dmLoad);
  if (FDataSetView->RootCount() > 0) FDataSetView->Root(0)->Expand();
  acProperties->Enabled = true;
}

void TRwbToolWindow::OnProjectClosed(IInterface*) {
  CleanDataSetView();
  // The other methods expect a root, so one is made again right after the tree was emptied.
  AddRootNode();
  acProperties->Enabled = false;
}

void TRwbToolWindow::ComponentDeleted(IInterface*) {
  std::vector<TTreeNode*> emptied;
  // A snapshot of the nodes, walked from the end. Deleted entries are set to null further down,
  // not removed, so the iterator stays valid.
  auto all = FDataSetView->AllNodes();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    TTreeNode* n = *it;
    if (n == nullptr) continue;
    const TNodeDataType k = KindOf(n);
    auto* c = RefAs<IRwbCustomComponentAttr>(n);
    if ((k != ndtDataSet && k != ndtConnection) || c == nullptr || !c->IsDeleted()) continue;
    TTreeNode* parent = n->Parent();
    // Decides which parent may go once it is empty. By form, it is the form's group. By
    // connection, the unassigned group qualifies, while a real connection keeps its node without
    // data sets. Beyond these, a group captioned with the default name qualifies.
    TTreeNode* check = nullptr;
    if (FGroupMode == gmForm)
      check = parent;
    else if (FGroupMode == gmSession && k == ndtDataSet && parent != nullptr &&
             SameText(parent->Text, LoadResString(sConnectionUnassigned)))
      check = parent;
    else if (parent != nullptr && SameText(parent->Text, LoadResString(sDefaultNode)))
      check = parent;
    // Nodes later in the walk may lie inside this subtree: forget them.
    std::vector<TTreeNode*> sub;
    std::function<void(TTreeNode*)> walk = [&](TTreeNode* x) {
      sub.push_back(x);
      for (int i = 0; i < x->Count(); ++i) walk(x->Item(i));
    };
    walk(n);
    DeleteNode(n);
    for (TTreeNode* x : sub) std::replace(all.begin(), all.end(), x, static_cast<TTreeNode*>(nullptr));
    // The group is just noted here, and once, even if several of its children are deleted.
    // Deleting it at once would leave its pointer in the snapshot.
    if (check != nullptr && check->Count() == 0 &&
        std::find(emptied.begin(), emptied.end(), check) == emptied.end())
      emptied.push_back(check);
  }
  for (TTreeNode* g : emptied) DeleteNode(g);
}

void TRwbToolWindow::ComponentInserted(IInterface*, const TIntf<IRwbCustomComponentAttr>& attr) {
  if (!attr) return;
  const String unassigned = LoadResString(sConnectionUnassigned);
  // Connections come first because they are not data sets: they get a group of their own, and just
  // when the tree is grouped by connection.
  if (auto* connection = dynamic_cast<IRwbConnectionAttr*>(attr.Get())) {
    if (FGroupMode == gmSession)
      CreateParentNode(U8(connection->GetSessionName()), unassigned, ndtConnection, AsRef(attr));
    FDataSetView->Sort();
    return;
  }
  auto* ds = dynamic_cast<IRwbDataSetAttr*>(attr.Get());
  TTreeNode* parent = FDataSetView->RootCount() > 0 ? FDataSetView->Root(0) : nullptr;
  if (FGroupMode != gmNone) {
    const String group =
        FGroupMode == gmForm ? U8(attr->IntfFormName()) : (ds ? U8(ds->IntfGetSessionName()) : String());
    // The group is made if this is its first member. Without a data set interface there is no
    // attribute object to pass, and CreateParentNode then makes a blank node.
    parent = FDataSetView->FindNodeByName(group, nullptr);
    if (parent == nullptr) {
      if (FGroupMode == gmSession)
        parent = CreateParentNode(group, unassigned, ndtConnection,
                                  ds ? AsRef(ds->IntfGetConnectionAttr()) : TIntf<IInterface>());
      else
        parent = CreateParentNode(group, unassigned, ndtForm,
                                  ds ? AsRef(ds->IntfGetFormAttr()) : TIntf<IInterface>());
    }
  }
  TTreeNode* n = FDataSetView->Add(parent, U8(attr->IntfComponentName(IsShowFormName())),
                                   TRwbUtils::CreateNodeData(ndtDataSet, AsRef(attr)));
  SetImage(n, GetImageIndex(attr.Get()));
  FDataSetView->Sort();
}

void TRwbToolWindow::ComponentRenamed(IInterface*, const WideString&, const WideString& newName,
                                      const TIntf<IRwbDataSetAttr>& attr) {
  String caption = U8(newName);
  if (!IsShowFormName()) {
    // Cuts the form's name off at the first dot: "Form1.Query1" becomes "Query1". When form names
    // are shown, the name is used whole.
    size_t dot = caption.find('.');
    if (dot != String::npos) caption = caption.substr(dot + 1);
  }
  auto* c = dynamic_cast<IRwbCustomComponentAttr*>(attr.Get());
  // Searches on from the last hit, so the node under a "Master DataSet" group is renamed as well.
  for (TTreeNode* n = FDataSetView->FindNodeByDataRef(c, nullptr); n != nullptr;
       n = FDataSetView->FindNodeByDataRef(c, n))
    n->Text = caption;
  FDataSetView->Sort();
  // Sorting may have moved the selected node, so the button is put next to it again.
  FDataSetView->ButtonMoveTo(FDataSetView->GetSelectedNode());
}

void TRwbToolWindow::RefreshDataSetList(IInterface*, const WideString& name, TRwbRefreshMode mode,
                                        bool force) {
  if (!RwbApiProxy) return;
  // Without an open project the call just tries to attach to one and draws nothing itself.
  if (!RwbApiProxy->GetIsProjectOpened()) {
    RwbApiProxy->AttachToProject();
    return;
  }
  TIntf<IRwbDataSetList> list = GetDataSetList();
  // Keeps the list from reporting its own loading back to this window while the tree is being
  // changed. finish has to run on both ways out, or the event would stay off and the tree would
  // stay frozen.
  if (list) list->DisableEvents(uint8_t(TDsListDisabledEvent::deDataSetListLoad));
  FDataSetView->BeginUpdate();
  auto finish = [&]() {
    FDataSetView->EndUpdate();
    if (list) list->EnableEvents(uint8_t(TDsListDisabledEvent::deDataSetListLoad));
  };
  try {
    if (mode == rmAdd && list) {
      WideString lastName;
      TTreeNode* lastNode = FRootNode;
      for (int i = 0; i < list->GetCount(); ++i) {
        TIntf<IRwbDataSetAttr> ds = list->IntfGetItem(i);
        auto* c = dynamic_cast<IRwbCustomComponentAttr*>(ds.Get());
        // name is the unit that was added, and data sets of other units are skipped. AddItem runs
        // with dmLoad, so it adds nodes without looking for existing ones.
        if (c != nullptr && SameText(U8(c->IntfUnitName()), U8(name)))
          AddItem(ds, dmLoad, lastName, lastNode);
      }
      FDataSetView->Sort();
      if (FDataSetView->RootCount() > 0) FDataSetView->Root(0)->Expand();
    } else if (mode == rmRemove) {
      if (FGroupMode == gmNone) {
        // Starts over with a fresh node list after each deletion, because the old list may still
        // hold nodes of the deleted subtree. It ends with a pass that finds nothing to delete.
        for (bool again = true; again;) {
          again = false;
          auto all = FDataSetView->AllNodes();
          for (auto it = all.rbegin(); it != all.rend(); ++it) {
            auto* c = RefAs<IRwbCustomComponentAttr>(*it);
            if (KindOf(*it) == ndtDataSet && c != nullptr && c->IsDeleted()) {
              DeleteNode(*it);
              again = true;
              break;
            }
          }
        }
      } else if (list) {
        for (int i = 0; i < list->GetCount(); ++i) {
          TIntf<IRwbDataSetAttr> ds = list->IntfGetItem(i);
          auto* c = dynamic_cast<IRwbCustomComponentAttr*>(ds.Get());
          if (c == nullptr || !SameText(U8(c->IntfUnitName()), U8(name))) continue;
          const String group = FGroupMode == gmForm ? U8(c->IntfFormName()) : U8(ds->IntfGetSessionName());
          // Removes the whole group that a data set of this unit belongs to. A second data set of
          // the same group finds nothing left to delete.
          if (TTreeNode* g = FDataSetView->FindChildNodeByName(FRootNode, group)) DeleteNode(g);
        }
      }
    } else if (mode == rmFullRefresh) {
      // force decides whether the list is built again or the tree is redrawn from what the list
      // already holds.
      if (force && list) list->BuildDataSetList(false);
      DrawDataSetView(dmRefresh);
    }
    SelectComponent();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TRwbToolWindow::OnProjectRenamed(IInterface*, const WideString&) {
  if (TTreeNode* root = FDataSetView->FindNodeByType(ndtRoot, nullptr)) {
    // The caption is asked from the hub, and the name passed in is not used.
    root->Text = RwbApiProxy ? U8(RwbApiProxy->GetActiveProjectName()) : LoadResString(sNoActiveProject);
  } else {
    FRootNode =
        FDataSetView->Add(nullptr, LoadResString(sNoActiveProject), TRwbUtils::CreateNodeData(ndtRoot, {}));
    SetImage(FRootNode, 1);
  }
}

void TRwbToolWindow::OnSessionChanged() {
  if (FGroupMode != gmSession) return;
  TIntf<IRwbDataSetList> list = GetDataSetList();
  if (!list) return;
  // Nodes that were selected before their move. They are selected again at the very end, after the
  // sort and the last redraw.
  std::vector<TTreeNode*> reselect;
  FDataSetView->BeginUpdate();
  // Runs on every way out, an exception included. It is declared after reselect and so is
  // destroyed before it. An error from Sort is swallowed, because an exception leaving a
  // destructor would end the program, and EndUpdate must still follow.
  struct Finish {
    TRwbTreeView& Tree;
    std::vector<TTreeNode*>& Reselect;
    ~Finish() {
      try {
        Tree.Sort();
      } catch (...) {
      }
      Tree.EndUpdate();
      for (TTreeNode* n : Reselect) Tree.Select(n, true);
    }
  } finish{*FDataSetView, reselect};
  for (int i = 0; i < list->GetCount(); ++i) {
    TIntf<IRwbDataSetAttr> ds = list->IntfGetItem(i);
    auto* c = dynamic_cast<IRwbCustomComponentAttr*>(ds.Get());
    // The event names no data set; the changed ones carry a flag. It is cleared below whether or
    // not the move works, so a failing one is not tried again at the next event.
    if (c == nullptr || c->IsDeleted() || !ds->IsSessionChanged()) continue;
    TTreeNode* node = FDataSetView->FindNodeByDataRef(c, nullptr);
    if (node == nullptr) continue;
    try {
      const WideString session = ds->IntfGetSessionName();
      TTreeNode* oldGroup = node->Parent();
      if (oldGroup != nullptr && !SameText(oldGroup->Text, U8(session))) {
        TTreeNode* group = FDataSetView->FindNodeByName(U8(session), nullptr);
        if (group == nullptr)
          group = CreateParentNode(U8(session), LoadResString(sConnectionUnassigned), ndtConnection,
                                   AsRef(ds->IntfGetConnectionAttr()));
        // Saved before the move and set again after it, so an open data set stays open in its new
        // group.
        const bool wasExpanded = node->Expanded;
        if (node->Selected()) reselect.push_back(node);
        FDataSetView->MoveNode(node, group, group->Count());
        node->Expanded = wasExpanded;
        // Just the placeholder groups disappear when empty. A real connection remains, as it does
        // in DrawDataSetView.
        if (oldGroup->Count() == 0 && IsBlankGroupName(W(oldGroup->Text))) DeleteNode(oldGroup);
      }
    } catch (...) {
      ds->SetSessionChanged(false);
      throw;
    }
    ds->SetSessionChanged(false);
  }
}

void TRwbToolWindow::OnFormRenamed(const WideString& oldName, const WideString& newName) {
  FDataSetView->BeginUpdate();
  struct End {
    TRwbTreeView& Tree;
    ~End() { Tree.EndUpdate(); }
  } end{*FDataSetView};
  try {
    if (FGroupMode == gmForm) {
      // Grouped by form, the form names are captions of their own and can be replaced directly. In
      // the other modes they are part of the data set captions, which are therefore read again
      // from the attribute objects.
      FDataSetView->RenameNodes(U8(oldName), U8(newName));
    } else {
      for (TTreeNode* n : FDataSetView->AllNodes()) {
        if (n == FRootNode) continue;
        String caption;
        if (KindOf(n) == ndtDataSet) {
          if (auto* c = RefAs<IRwbCustomComponentAttr>(n)) caption = U8(c->IntfComponentName(true));
        } else if (KindOf(n) == ndtConnection) {
          if (auto* c = RefAs<IRwbConnectionAttr>(n)) caption = U8(c->GetSessionName());
        }
        // A node of another kind, or one whose object gives no name, keeps its caption.
        if (!caption.empty()) n->Text = caption;
      }
    }
  } catch (...) {
    FDataSetView->Sort();
    throw;
  }
  FDataSetView->Sort();
}

void TRwbToolWindow::OnSessionRenamed(const WideString& oldName, const WideString& newName) {
  if (FGroupMode == gmSession) FDataSetView->RenameNodes(U8(oldName), U8(newName));
}

void TRwbToolWindow::OnSelectionChanged() {
  FDataSetView->ClearSelection();
  int added = 0;
  // The counterpart of the BeginUpdate in the loop, which is called at the second selection. With
  // none or one selected neither is called, so the pair stays balanced, even if the loop throws.
  struct Finish {
    TRwbTreeView& Tree;
    int& Added;
    ~Finish() {
      if (Added >= 2) Tree.EndUpdate();
    }
  } finish{*FDataSetView, added};
  for (TTreeNode* n : FDataSetView->AllNodes()) {
    const TNodeDataType k = KindOf(n);
    if (k != ndtDataSet && k != ndtField && k != ndtConnection) continue;
    auto* c = RefAs<IRwbCustomComponentAttr>(n);
    if (c != nullptr && c->GetSelected() && !c->IsDeleted() && !n->Selected()) {
      FDataSetView->Select(n, true);
      // Only the first selection is drawn at once.
      if (++added == 2) FDataSetView->BeginUpdate();
    }
  }
}

void TRwbToolWindow::OnFormSelected(const WideString& name) {
  if (TTreeNode* n = FDataSetView->FindNodeByName(U8(name), nullptr)) FDataSetView->Select(n);
}

void TRwbToolWindow::BeginUpdate() { FDataSetView->BeginUpdate(); }

void TRwbToolWindow::EndUpdate(uint16_t sort) {
  // The guard ends the update even when Sort throws, so the tree can't stay frozen.
  struct End {
    TRwbTreeView& Tree;
    ~End() { Tree.EndUpdate(); }
  } end{*FDataSetView};
  if (sort) FDataSetView->Sort();
}

void TRwbToolWindow::OnTreeViewBeforeChange(TTreeNode* newNode) {
  FSelectedNode = newNode;
  if (newNode != nullptr) {
    const TNodeDataType k = KindOf(newNode);
    // The kind is tested first: a node without data is ndtBlank, so NodeData is not used when it
    // is null. A data set node can be previewed just if its object descends from a data set.
    acDataPreview->Enabled = k == ndtDataSet && TRwbUtils::IsDataSetDescendant(
                                                    TRwbTreeView::NodeData(newNode)->GetDataRef().Get());
    acShowForm->Enabled = k == ndtDataSet || k == ndtForm || k == ndtConnection;
  } else {
    acDataPreview->Enabled = acShowForm->Enabled = false;
  }
}

void TRwbToolWindow::SelectComponent() {
  // The designer follows the tree; the tree does not hear of it again.
  TIntf<IRwbDataSetList> list = GetDataSetList();
  if (!list) return;
  TIntf<IRwbSelectionList> selection = list->IntfCreateSelectionList();
  if (!selection) return;
  std::vector<TTreeNode*> taken;
  // Several selected nodes count as a group; with none in the list, the tree's current node is
  // used. Captions such as "Fields" and form groups are skipped below, as they have no component
  // to select.
  if (FDataSetView->SelectionCount() > 0)
    for (int i = 0; i < FDataSetView->SelectionCount(); ++i) taken.push_back(FDataSetView->Selections(i));
  else if (TTreeNode* n = FDataSetView->GetSelectedNode())
    taken.push_back(n);
  for (TTreeNode* n : taken) {
    const TNodeDataType k = KindOf(n);
    if (k != ndtDataSet && k != ndtField && k != ndtFieldDef && k != ndtConnection) continue;
    // The cast gives a borrowed pointer, and Share adds the reference that the selection list
    // receives.
    if (auto* c = RefAs<IRwbCustomComponentAttr>(n)) selection->Add(TIntf<IRwbCustomComponentAttr>::Share(c));
  }
  // One data set or field: the control a drop would create.
  if (taken.size() == 1 && (KindOf(taken[0]) == ndtDataSet || KindOf(taken[0]) == ndtField)) {
    auto* c = RefAs<IRwbCustomComponentAttr>(taken[0]);
    if (c != nullptr && !c->IsDeleted()) AddStatusText(U8(c->IntfGetCurrentCtrlClassName()));
  } else if (!taken.empty()) {
    AddStatusText("");
  }
  // Off during IntfSetSelections, and on again on both ways out. Otherwise the change would come
  // back through OnSelectionChanged, which clears and rebuilds the selection in the tree.
  list->DisableEvents(uint8_t(TDsListDisabledEvent::deSelectionChanged));
  try {
    list->IntfSetSelections(selection);
  } catch (...) {
    list->EnableEvents(uint8_t(TDsListDisabledEvent::deSelectionChanged));
    throw;
  }
  list->EnableEvents(uint8_t(TDsListDisabledEvent::deSelectionChanged));
}

void TRwbToolWindow::SelectByName(const String& formName, const String& componentName) {
  TTreeNode* node = nullptr;
  if (FGroupMode == gmForm) {
    // Under a form's group the component is searched by its own name. In the other modes the
    // search is for a caption such as "Form1.Query1", so it finds a node when captions carry the
    // form's name.
    if (TTreeNode* form = FDataSetView->FindNodeByName(formName, nullptr))
      node = FDataSetView->FindChildNodeByName(form, componentName);
  } else {
    node = FDataSetView->FindNodeByName(formName + "." + componentName, nullptr);
  }
  if (node != nullptr) FDataSetView->Select(node);
}

// ---- exported

namespace {
// Callers of the exported functions may pass null, which then counts as an empty name.
WideString FromPointer(const char16_t* text) { return text != nullptr ? WideString(text) : WideString(); }
}  // namespace

extern "C" void CreateDefaultControl(const char16_t* formName, const char16_t* dataSetName) {
  // Standard exceptions end here and go to the log, because callers use a C interface and can't be
  // expected to handle them. Without a list the call does nothing.
  try {
    if (TIntf<IRwbDataSetList> list = GetDataSetList())
      list->CreateDefaultControl(FromPointer(formName), FromPointer(dataSetName));
  } catch (const std::exception& e) {
    TRwbUtils::AddLogMessage(u"CreateDefaultControl - failed!");
    TRwbUtils::AddLogMessage(u"Exception.Message is '" + TRwbUtils::Wide(e.what()) + u"'");
  }
}

extern "C" void ShowRowbench(const char16_t* formName, const char16_t* componentName) {
  try {
    if (!GetDataSetList()) return;
    // The window must exist before SelectByName uses FormInstance, and the selection is made
    // before the window appears. ShowForm then finds the window already created.
    TRwbToolWindow::CreateForm();
    FormInstance->SelectByName(U8(FromPointer(formName)), U8(FromPointer(componentName)));
    TRwbToolWindow::ShowForm();
  } catch (const std::exception& e) {
    TRwbUtils::AddLogMessage(u"ShowRowbench - failed!");
    TRwbUtils::AddLogMessage(u"Exception.Message is '" + TRwbUtils::Wide(e.what()) + u"'");
  }
}

}  // namespace zel
