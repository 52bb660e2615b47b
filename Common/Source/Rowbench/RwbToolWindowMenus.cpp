// The tool window's commands on the tree: persistent fields created from
// field definitions and deleted, the "New field" dialog and "Add all
// fields", field definitions read again, fields reordered and data sets
// reconnected by dragging inside the tree, the local menu of data-set and
// connection nodes, the control menu behind the item button with the node
// image and status text of the chosen binding, and the options dialog.
#include "Rowbench/RwbToolWindow.h"

#include <algorithm>

#include "Rowbench/RwbConst.h"
#include "Rowbench/RwbPreferences.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbUtils.h"
#include "ide/Ide.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"
#include "windows/WinVersion.h"

namespace zel {

namespace {

String U8(const WideString& w) { return Utf16ToUtf8Lenient(w); }
WideString W16(const String& s) { return Utf8ToUtf16Lenient(s); }

// A node with no data attached reports ndtBlank, the same kind the group node above the fields
// has, so ndtBlank alone does not identify that group.
TNodeDataType KindOf(const TTreeNode* node) {
  TNodeData* d = TRwbTreeView::NodeData(node);
  return d != nullptr ? d->GetNodeType() : ndtBlank;
}

// Gives the node's data reference as interface I, or null when the node has no data or the
// referenced object does not implement I. The result is a raw pointer that adds no reference of
// its own, so it must not be kept past a point where the node or its data may go away, such as a
// refresh or a deletion.
template <typename I>
I* RefAs(const TTreeNode* node) {
  TNodeData* d = TRwbTreeView::NodeData(node);
  return d != nullptr ? dynamic_cast<I*>(d->GetDataRef().Get()) : nullptr;
}

// A message box with the error icon and one OK button.
constexpr uint32_t ErrorBoxWithOk = 0x10;

// The group node has no kind of its own: it is recognised by being ndtBlank and carrying the
// localised sFields text, compared without regard to case. Changing how that node is captioned
// therefore breaks the menu, add and describe commands that rely on this test.
bool IsFieldsNode(const TTreeNode* node) {
  return node != nullptr && KindOf(node) == ndtBlank && SameText(node->Text, LoadResString(sFields));
}

// Empty when the proxy or its interop services are not available, so callers have to test the
// result before using it.
TIntf<IRwbIDEControlList> IdeControlList() {
  if (!RwbApiProxy || !RwbApiProxy->InteropServices()) return {};
  return RwbApiProxy->InteropServices()->GetIDECtrlList();
}

// Switches one of the data-set list's events off for a scope.
class TListEventOff {
public:
  // Without a data-set list the guard does nothing. Otherwise the constructor and destructor form
  // one disable/enable pair, which holds on early returns and exceptions too.
  explicit TListEventOff(TDsListDisabledEvent e) : FList(GetDataSetList()), FEvent(uint8_t(e)) {
    if (FList) FList->DisableEvents(FEvent);
  }
  ~TListEventOff() {
    if (FList) FList->EnableEvents(FEvent);
  }
  TListEventOff(const TListEventOff&) = delete;
  TListEventOff& operator=(const TListEventOff&) = delete;

private:
  // Kept for the whole scope so that events are enabled again on the very list they were disabled
  // on, even if GetDataSetList would by then return another one.
  TIntf<IRwbDataSetList> FList;
  uint8_t FEvent;
};

// The tree's item button stays put for a scope, then moves to the
// selected node.
class TFrozenItemButton {
public:
  explicit TFrozenItemButton(TRwbTreeView& tree) : FTree(tree) { FTree.FEnabledMoveButton = false; }
  ~TFrozenItemButton() {
    FTree.FEnabledMoveButton = true;
    // The flag has to be set again first, because this move is the one that catches up with
    // whatever selection changes happened in the scope.
    FTree.ButtonMoveTo(FTree.GetSelectedNode());
  }
  TFrozenItemButton(const TFrozenItemButton&) = delete;
  TFrozenItemButton& operator=(const TFrozenItemButton&) = delete;

private:
  TRwbTreeView& FTree;
};

// Pairs BeginUpdate with exactly one EndUpdate. End may be called early when the tree has to
// repaint before the scope is over; the destructor then finds FOpen false and does nothing more.
class TTreeUpdate {
public:
  explicit TTreeUpdate(TTreeView& tree) : FTree(tree) { FTree.BeginUpdate(); }
  ~TTreeUpdate() { End(); }
  void End() {
    if (FOpen) FTree.EndUpdate();
    FOpen = false;
  }
  TTreeUpdate(const TTreeUpdate&) = delete;
  TTreeUpdate& operator=(const TTreeUpdate&) = delete;

private:
  TTreeView& FTree;
  bool FOpen = true;
};

}  // namespace

// ---- the menu entries a component attribute hands over

TMenuItemList::TMenuItemList() : FMenuList(std::make_unique<TStringList>()) {}
TMenuItemList::~TMenuItemList() = default;

// The strings and the sub-entry slots are parallel: entry i of one belongs to entry i of the
// other. Anything that adds, inserts or removes must change both.
void TMenuItemList::Clear() {
  FMenuList->Clear();
  FSubItemList.clear();
}

// Stores the entry as one "caption=class" string, for example "Grid" and "TGrid" become
// "Grid=TGrid", with the tag packed into the object pointer. The caption is read back as the part
// before the equals sign, so it must not contain one itself. An empty slot is added to keep the
// sub-entries in step.
void TMenuItemList::AddItem(const WideString& caption, const WideString& className, int tag) {
  FMenuList->AddObject(U8(caption) + "=" + U8(className), reinterpret_cast<void*>(intptr_t(tag)));
  FSubItemList.emplace_back();
}

// Hangs a sub-entry under the existing top-level entry itemIndex, whose nested list is created on
// first use. An index with no entry throws from at(), so the parent must have been added before.
void TMenuItemList::AddSubItem(const WideString& caption, const WideString& className, int tag,
                               int itemIndex) {
  TIntf<TMenuItemList>& slot = FSubItemList.at(size_t(itemIndex));
  if (!slot) slot = TIntf<TMenuItemList>::Share(new TMenuItemList());
  slot->AddItem(caption, className, tag);
}

// Inserts with tag 0 and no sub-entries. In an empty list the index is ignored and the entry is
// simply appended, so index 3 on an empty list gives entry 0.
void TMenuItemList::InsertItem(int index, const WideString& caption, const WideString& className) {
  if (Count() == 0) {
    AddItem(caption, className, 0);
    return;
  }
  FMenuList->InsertObject(index, U8(caption) + "=" + U8(className), nullptr);
  FSubItemList.insert(FSubItemList.begin() + index, TIntf<TMenuItemList>());
}

int TMenuItemList::Count() const { return FMenuList->Count(); }

// An entry that never received a sub-entry has an empty slot and counts as 0; callers use this to
// decide whether GetSubItem may be called.
int TMenuItemList::SubItemsCount(int index) const {
  const TIntf<TMenuItemList>& slot = FSubItemList.at(size_t(index));
  return slot ? slot->Count() : 0;
}

WideString TMenuItemList::GetItem(int index) const { return InternalGetCaptions(index); }

WideString TMenuItemList::GetSubItem(int index, int subIndex) const {
  const TIntf<TMenuItemList>& slot = FSubItemList.at(size_t(index));
  ZEL_ASSERT_MSG(bool(slot), "GetSubItem: the entry has no sub-entries");
  return slot->GetItem(subIndex);
}

// Reverses the cast made in AddItem; an entry made by InsertItem into a filled list holds a null
// pointer and so reads as 0.
int TMenuItemList::GetTag(int index) const {
  return int(reinterpret_cast<intptr_t>(FMenuList->GetObject(index)));
}

WideString TMenuItemList::InternalGetCaptions(int index) const { return W16(FMenuList->GetName(index)); }

// The class is looked up by the entry's caption, not by its index, so captions within one list
// need to be distinct for each to find its own class.
WideString TMenuItemList::InternalGetClassNames(int index) const {
  return W16(FMenuList->GetValue(FMenuList->GetName(index)));
}

// Windows versions with major number 6 get msOffice; other versions, and a failed version query,
// get msXP.
TMenuStyle GetMenuStyle() {
  TOSVersionInfo info;
  return GetVersionEx(info) && info.dwMajorVersion == 6 ? msOffice : msXP;
}

// ---- creating and deleting fields

TIntf<IRwbFieldAttr> TRwbToolWindow::CreateFieldComponent() {
  TIntf<IRwbFieldAttr> result;
  TTreeNode* selected = FDataSetView->GetSelectedNode();
  if (selected == nullptr || KindOf(selected) != ndtFieldDef) return result;
  // The guards unwind in reverse order: the tree update closes first, then selection events come
  // back, and last the item button moves to the node that is selected by then.
  TFrozenItemButton button(*FDataSetView);
  TListEventOff selectionOff(TDsListDisabledEvent::deSelectionChanged);
  TTreeUpdate update(*FDataSetView);
  // The references are collected before anything is created, because creating a field can change
  // the tree and its selection. Holding them also keeps the definitions alive while their nodes
  // may be replaced.
  std::vector<TIntf<IInterface>> defs;
  for (int i = 0; i < FDataSetView->SelectionCount(); ++i)
    if (TTreeNode* n = FDataSetView->Selections(i); KindOf(n) == ndtFieldDef)
      defs.push_back(TRwbTreeView::NodeData(n)->GetDataRef());
  for (const TIntf<IInterface>& ref : defs) {
    auto* common = dynamic_cast<IRwbCommonFieldAttr*>(ref.Get());
    auto* def = dynamic_cast<IRwbFieldDefAttr*>(ref.Get());
    auto* defComponent = dynamic_cast<IRwbCustomComponentAttr*>(ref.Get());
    // Definitions that lack an interface, have no data set or may not get a field are skipped, and
    // the loop goes on with the rest.
    if (common == nullptr || def == nullptr || defComponent == nullptr) continue;
    TIntf<IRwbDataSetAttr> dataSet = common->GetDataSet();
    if (!dataSet || !dataSet->AllowCreateField()) continue;
    // Name and control index are read from the definition before the field is created; the index
    // is then handed on, so the new field keeps the control chosen for its definition.
    const WideString name = def->GetDisplayName(true);
    const int ctrlIndex = defComponent->IntfGetCtrlIndex();
    TIntf<IRwbFieldAttr> field = dataSet->IntfCreateFieldComponent(name);
    // A field that cannot be made ends the command without a message.
    if (!field) break;
    if (auto* fieldComponent = dynamic_cast<IRwbCustomComponentAttr*>(field.Get())) {
      fieldComponent->IntfSetCtrlIndex(ctrlIndex);
      SetNodeImage(fieldComponent);
    }
    result = field;
  }
  if (FDataSetView->IsShowing()) SetActiveControl(FDataSetView.get());
  update.End();
  return result;
}

void TRwbToolWindow::acCreateFieldExecute() {
  FNeedSelectNode = true;
  CreateFieldComponent();
}

// Deletes the selected fields and then picks a sensible node to select. Nodes are remembered by
// absolute index rather than by pointer, since deletions change the tree while the loop runs.
void TRwbToolWindow::acDeleteFieldExecute() {
  std::vector<int> indexes;
  for (int i = 0; i < FDataSetView->SelectionCount(); ++i)
    if (TTreeNode* n = FDataSetView->Selections(i); KindOf(n) == ndtField)
      indexes.push_back(FDataSetView->AbsoluteIndex(n));
  if (indexes.empty()) return;
  TListEventOff selectionOff(TDsListDisabledEvent::deSelectionChanged);
  TTreeNode* fieldsNode = nullptr;
  TTreeNode* dataSetNode = nullptr;
  TTreeNode* candidate = nullptr;
  TIntf<IRwbDataSetAttr> dataSet;
  {
    TTreeUpdate update(*FDataSetView);
    std::sort(indexes.begin(), indexes.end());
    FDataSetView->ClearSelection();
    SelectComponent();
    // From the highest index down, so that the lower ones stay valid.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
      const int index = *it;
      try {
        // Fetched again for each field, because the previous deletion has changed the list of
        // nodes.
        const std::vector<TTreeNode*> all = FDataSetView->AllNodes();
        ZEL_ASSERT_MSG(index >= 0 && size_t(index) < all.size(), "DeleteField: no node at the index");
        TTreeNode* node = all[size_t(index)];
        fieldsNode = node->Parent();
        dataSetNode = fieldsNode != nullptr ? fieldsNode->Parent() : nullptr;
        ZEL_ASSERT_MSG(dataSetNode != nullptr, "DeleteField: a field node outside a data set");
        auto* common = RefAs<IRwbCommonFieldAttr>(node);
        auto* component = RefAs<IRwbCustomComponentAttr>(node);
        ZEL_ASSERT_MSG(common != nullptr && component != nullptr, "DeleteField: a field node without field");
        dataSet = common->GetDataSet();
        ZEL_ASSERT_MSG(bool(dataSet), "DeleteField: a field without data set");
        const WideString name = component->IntfComponentName(false);
        // A result of 1 means the field was refused as belonging to an ancestor; its node is still
        // there and becomes the candidate for selection.
        if (dataSet->IntfDeleteFieldComponent(name) == 1) {
          MessageDlg(ide::SCantDeleteAncestor, ErrorBoxWithOk);
          candidate = node;
        } else if (dataSetNode->HasChildren() && fieldsNode->GetLastChild() != nullptr) {
          const std::vector<TTreeNode*> now = FDataSetView->AllNodes();
          const int last = FDataSetView->AbsoluteIndex(fieldsNode->GetLastChild());
          // Prefers the node that moved up into the freed position, otherwise the last one in the
          // group. With fields at 5, 6 and 7, deleting 6 moves the old 7 to 6 and the last index
          // is 6, so that node is taken; deleting 7 leaves 6 as the last, and 7 > 6 selects the
          // last child.
          candidate = index <= last ? now[size_t(index)] : fieldsNode->GetLastChild();
        } else {
          candidate = dataSetNode;
        }
      } catch (const std::exception& e) {
        // The field stays; the others are still deleted.
        TRwbUtils::AddLogMessage(u"TRwbToolWindow.acDeleteFieldExecute - failed to delete a field!");
        TRwbUtils::AddLogMessage(u"Exception.Message is '" + TRwbUtils::Wide(e.what()) + u"'");
      }
    }
    // A group left without children is removed. A candidate that is the group itself is redirected
    // to the data set first, so that the selection below does not use a deleted node.
    if (dataSetNode != nullptr && dataSetNode->HasChildren()) {
      if (fieldsNode != nullptr && !fieldsNode->HasChildren()) {
        if (candidate == fieldsNode) candidate = dataSetNode;
        DeleteNode(fieldsNode);
        fieldsNode = nullptr;
      }
    } else {
      fieldsNode = nullptr;
    }
  }
  // With no persistent field left but nodes still in the group, its first child goes ahead of the
  // candidate. After that come the candidate and, failing that, the data set node.
  if (dataSet && dataSet->IntfGetFieldCount() == 0 && fieldsNode != nullptr && fieldsNode->HasChildren())
    SelectNode(fieldsNode->Item(0));
  else if (candidate != nullptr)
    SelectNode(candidate);
  else if (dataSetNode != nullptr)
    SelectNode(dataSetNode);
  SelectComponent();
  if (FDataSetView->IsShowing()) SetActiveControl(FDataSetView.get());
}

// Mode 1 opens the new-field dialog of the data set, mode 2 adds all its fields; other values trip
// the assertion. The data set is found from the selection, which may be a field, a field
// definition, the group above them or the data set itself. Any other node makes the call do
// nothing.
void TRwbToolWindow::AddOrCreateField(int mode) {
  TTreeNode* selected = FDataSetView->GetSelectedNode();
  if (selected == nullptr) return;
  TTreeNode* dataSetNode = nullptr;
  TTreeNode* fieldsParent = nullptr;
  switch (KindOf(selected)) {
    case ndtField:
    case ndtFieldDef:
      // Fields and definitions sit two levels below their data set, with the group node in
      // between.
      fieldsParent = selected->Parent();
      dataSetNode = fieldsParent != nullptr ? fieldsParent->Parent() : nullptr;
      break;
    case ndtDataSet:
      dataSetNode = selected;
      fieldsParent = selected->Count() > 0 ? selected->Item(0) : nullptr;
      break;
    default:
      if (!IsFieldsNode(selected)) return;
      dataSetNode = selected->Parent();
      fieldsParent = selected;
      break;
  }
  auto* dataSet = RefAs<IRwbDataSetAttr>(dataSetNode);
  if (dataSet == nullptr) return;
  {
    TTreeUpdate update(*FDataSetView);
    if (mode == 1) {
      // The update is closed before the dialog opens, so the tree can repaint while the user works
      // in it. The guard's own End at the scope's end is then a no-op.
      update.End();
      dataSet->IntfCreateNewField();
    } else if (mode == 2) {
      TFrozenItemButton button(*FDataSetView);
      dataSet->IntfAddAllFields();
      // A data set that had no child nodes before may have gained its group through the call
      // above, so the lookup is repeated before the last field is selected.
      if (fieldsParent == nullptr && dataSetNode->Count() > 0) fieldsParent = dataSetNode->Item(0);
      if (fieldsParent != nullptr && fieldsParent->GetLastChild() != nullptr)
        SelectNode(fieldsParent->GetLastChild());
    } else {
      ZEL_ASSERT_MSG(false, "AddOrCreateField: unknown mode");
    }
  }
  SelectComponent();
}

// Works on a data set node or on the group node directly below it, which stands for its parent;
// other selections are ignored.
void TRwbToolWindow::acDescribeFieldsExecute() {
  TTreeNode* node = FDataSetView->GetSelectedNode();
  if (IsFieldsNode(node)) node = node->Parent();
  if (node != nullptr && KindOf(node) == ndtDataSet)
    if (auto* dataSet = RefAs<IRwbDataSetAttr>(node)) dataSet->ForceUpdateFieldDefs();
}

void TRwbToolWindow::DeleteFieldDefs(TTreeNode* node) {
  if (node == nullptr) return;
  // Counts down because each deletion shifts the following children: with definitions at 0 and 1,
  // going up would delete 0, move the other to 0 and then miss it at 1.
  for (int i = node->Count() - 1; i >= 0; --i)
    if (KindOf(node->Item(i)) == ndtFieldDef) DeleteNode(node->Item(i));
}

void TRwbToolWindow::SelectNode(TTreeNode* node) {
  if (node != nullptr) FDataSetView->Select(node);
}

// ---- dragging inside the tree

bool TRwbToolWindow::OnDataSetViewAcceptDragging(TTreeNode* source, TTreeNode* target) {
  if (source == nullptr || target == nullptr) return false;
  switch (KindOf(source)) {
    case ndtField:
      return KindOf(target) == ndtField && target != source && target->Parent() == source->Parent();
    case ndtDataSet: {
      if (FGroupMode != gmSession) return false;
      auto* component = RefAs<IRwbCustomComponentAttr>(source);
      if (component == nullptr) return false;
      // Only these component families can be moved to another connection here. Dropping within the
      // same parent would change nothing, and the root offers no connection to take.
      const bool movable = component->IntfInheritsFrom(u"TCustomKdDataSet") ||
                           component->IntfInheritsFrom(u"TCustomKdSQL") ||
                           component->IntfInheritsFrom(u"TKdScript");
      return movable && target->Parent() != source->Parent() && KindOf(target) != ndtRoot;
    }
    default: return false;
  }
}

// Applies a drop to the components behind the nodes: a field takes the target's field index, a
// data set takes the target's connection. References that do not resolve end the call without a
// change.
void TRwbToolWindow::OnItemMoved(TTreeNode* source, TTreeNode* target) {
  if (source == nullptr || target == nullptr) return;
  if (KindOf(source) == ndtField) {
    // Setting the field index can raise the window's own index notification, which
    // OnFieldIndexModified would answer by moving nodes again. Both events stay off until this
    // branch is left, and Restore turns them on again on each return path.
    DisableEvents(deOnFieldIndexModified);
    DisableEvents(deRefreshFields);
    struct Restore {
      TRwbToolWindow& W;
      ~Restore() {
        W.EnableEvents(deOnFieldIndexModified);
        W.EnableEvents(deRefreshFields);
      }
    } restore{*this};
    auto* field = RefAs<IRwbFieldAttr>(source);
    auto* common = RefAs<IRwbCommonFieldAttr>(source);
    auto* targetField = RefAs<IRwbFieldAttr>(target);
    if (field == nullptr || common == nullptr || targetField == nullptr) return;
    TIntf<IRwbDataSetAttr> dataSet = common->GetDataSet();
    // Both indexes are read before the change, since setting the source's index can shift the
    // target's as well.
    const int newIndex = targetField->IntfGetFieldIndex();
    const int oldIndex = field->IntfGetFieldIndex();
    field->IntfSetFieldIndex(newIndex);
    if (TIntf<IRwbDataSetList> list = GetDataSetList()) list->SetActiveDesignerModified();
    // Reads the captions of the persistent fields in a group again from their attributes; nodes of
    // other kinds, such as field definitions, keep their text.
    auto recaption = [](TTreeNode* group) {
      for (int i = 0; group != nullptr && i < group->Count(); ++i)
        if (KindOf(group->Item(i)) == ndtField)
          if (auto* f = RefAs<IRwbFieldAttr>(group->Item(i)))
            group->Item(i)->Text = U8(f->IntfGetDisplayName());
    };
    recaption(source->Parent());
    // The same data set shown elsewhere (as another data set's master, say)
    // follows.
    auto* dataSetComponent = dynamic_cast<IRwbCustomComponentAttr*>(dataSet.Get());
    // The group the user dragged in is left out of the loop below, so only the other nodes of this
    // data set have their field moved.
    TTreeNode* own = source->Parent() != nullptr ? source->Parent()->Parent() : nullptr;
    for (TTreeNode* n = FDataSetView->FindNodeByDataRef(dataSetComponent, nullptr); n != nullptr;
         n = FDataSetView->FindNodeByDataRef(dataSetComponent, n)) {
      if (n == own) continue;
      InternalFieldIndexModified(n, dataSet.Get(), field, oldIndex, newIndex);
      recaption(n->Count() > 0 ? n->Item(0) : nullptr);
    }
    return;
  }
  if (KindOf(source) == ndtDataSet) {
    // A drop on a data set means "use the connection that one has", so its parent node is taken; a
    // drop on a connection node uses that node directly. Other targets leave this null and the
    // drop has no effect.
    IRwbCustomComponentAttr* connection = nullptr;
    if (KindOf(target) == ndtDataSet)
      connection = RefAs<IRwbCustomComponentAttr>(target->Parent());
    else if (KindOf(target) == ndtConnection)
      connection = RefAs<IRwbCustomComponentAttr>(target);
    auto* dataSet = RefAs<IRwbDataSetAttr>(source);
    if (connection == nullptr || dataSet == nullptr) return;
    dataSet->SetConnection(connection->IntfFormName(), connection->IntfComponentName(false));
  }
}

// Moves the field's node under one data set node to the place of the child now at newIndex. The
// field index is used directly as a position among the group's children; one outside 0 to Count -
// 1 is ignored, as is a data set node with no group or without this field.
void TRwbToolWindow::InternalFieldIndexModified(TTreeNode* dataSetNode, IRwbDataSetAttr*,
                                                IRwbFieldAttr* field, int, int newIndex) {
  TTreeNode* fields = FDataSetView->FindChildNodeByName(dataSetNode, LoadResString(sFields));
  auto* fieldComponent = dynamic_cast<IRwbCustomComponentAttr*>(field);
  if (fields == nullptr || fieldComponent == nullptr) return;
  TTreeNode* fieldNode = FDataSetView->FindNodeByDataRef(fieldComponent, fields);
  if (fieldNode == nullptr || newIndex < 0 || newIndex >= fields->Count()) return;
  FDataSetView->MoveItem(fieldNode, fields->Item(newIndex));
}

void TRwbToolWindow::OnFieldIndexModified(IInterface*, const TIntf<IRwbDataSetAttr>& attr,
                                          const TIntf<IRwbFieldAttr>& field, int oldIndex, int newIndex) {
  if (!IsEventEnabled(deOnFieldIndexModified) || !attr || !field) return;
  auto* component = dynamic_cast<IRwbCustomComponentAttr*>(attr.Get());
  // One data set can appear at several nodes. They are collected first, so the search is finished
  // before any node is moved.
  std::vector<TTreeNode*> nodes;
  for (TTreeNode* n = FDataSetView->FindNodeByDataRef(component, nullptr); n != nullptr;
       n = FDataSetView->FindNodeByDataRef(component, n))
    nodes.push_back(n);
  for (TTreeNode* n : nodes) InternalFieldIndexModified(n, attr.Get(), field.Get(), oldIndex, newIndex);
}

// ---- the local menu and the context menu

void TRwbToolWindow::BuildPopupMenu(TPopupMenuEx* menu, TPopupMenu* prototype) {
  menu->AssignMenuItems(prototype->Items(), nullptr);
}

// Builds the menu from the verbs the component offers, followed by copies of the window's standard
// entries. The caller receives a raw pointer and must delete the old menu before replacing it.
// Until the return, the unique_ptr frees a half-built menu if a step throws.
TPopupMenuEx* TRwbToolWindow::BuildLocalMenu(TNodeData* data) {
  ZEL_ASSERT_MSG(
      data != nullptr && (data->GetNodeType() == ndtDataSet || data->GetNodeType() == ndtConnection),
      "BuildLocalMenu: not a data-set or connection node");
  auto menu = std::make_unique<TPopupMenuEx>(this);
  menu->SetStyle(GetMenuStyle());
  TIntf<TMenuItemList> entries = TIntf<TMenuItemList>::Share(new TMenuItemList());
  if (auto* attr = dynamic_cast<IRwbCustomComponentAttr*>(data->GetDataRef().Get()))
    attr->IntfGetMenu(entries.Get());
  for (int i = 0; i < entries->Count(); ++i) {
    auto* item = new TMenuItem(menu.get());
    item->Caption = U8(entries->GetItem(i));
    // Tag carries the verb index that OnExecuteLocalMenu reads. Sub-entries get their parent's
    // index too and are told apart by position, and an entry with sub-entries gets no click
    // handler.
    item->Tag = i;
    menu->Items()->Add(item);
    if (entries->SubItemsCount(i) > 0) {
      for (int k = 0; k < entries->SubItemsCount(i); ++k) {
        auto* sub = new TMenuItem(menu.get());
        sub->Caption = U8(entries->GetSubItem(i, k));
        sub->Tag = i;
        sub->OnClick = [this](TMenuItem* s) { OnExecuteLocalMenu(s); };
        item->Add(sub);
      }
    } else {
      item->OnClick = [this](TMenuItem* s) { OnExecuteLocalMenu(s); };
    }
  }
  MergeWithPrototype(menu.get());
  return menu.release();
}

namespace {
// Copies a menu level and, by recursion, what lies below it. Shortcuts are taken over only on the
// level asked for, as the recursive call passes false. The copies belong to owner, not to the
// source menu.
void CopyItems(TMenuItem* from, TMenuItem* to, TComponent* owner, bool shortCuts) {
  for (int i = 0; i < from->Count(); ++i) {
    TMenuItem* source = from->Items(i);
    auto* copy = new TMenuItem(owner);
    copy->Action = source->Action;
    copy->Caption = source->Caption;
    copy->ImageIndex = source->ImageIndex;
    if (shortCuts) copy->ShortCut = source->ShortCut;
    copy->OnClick = source->OnClick;
    to->Add(copy);
    CopyItems(source, copy, owner, false);
  }
}
}  // namespace

void TRwbToolWindow::MergeWithPrototype(TPopupMenuEx* menu) {
  // The copied entries keep their image indexes, which are positions in the prototype's image
  // list, so the menu has to use that same list.
  menu->SetImages(FPopupMenu->Images());
  auto* separator = new TMenuItem(menu);
  separator->Caption = "-";
  menu->Items()->Add(separator);
  CopyItems(FPopupMenu->Items(), menu->Items(), menu, true);
}

// Turns a click into a verb and a sub-index. A top-level entry gives -1; a sub-entry gives its
// position under the parent. For example, the third sub-entry of verb 2 runs verb 2 with sub-index
// 2, and verb 2 without sub-entries runs with -1.
void TRwbToolWindow::OnExecuteLocalMenu(TMenuItem* sender) {
  if (sender == nullptr) return;
  const int verb = int(sender->Tag);
  TMenuItem* parent = sender->Parent();
  const bool topLevel =
      parent == nullptr || parent->GetParentMenu() == nullptr || parent == parent->GetParentMenu()->Items();
  const int subIndex = topLevel ? -1 : parent->IndexOf(sender);
  TTreeNode* node = FDataSetView->GetSelectedNode();
  if (auto* attr = RefAs<IRwbCustomComponentAttr>(node)) attr->IntfExecuteVerb(verb, subIndex);
  // The verb may have rebuilt the tree: select what is selected now.
  if (TTreeNode* now = FDataSetView->GetSelectedNode()) FDataSetView->Select(now);
}

// Sets which actions are visible for the selected node, then shows the component's own menu for
// data sets and connections. The visibility must be settled before BuildLocalMenu, because that
// menu copies entries tied to these actions.
void TRwbToolWindow::OnTreeViewContextPopup(TPoint mousePos, bool& handled) {
  for (TAction* a : {acCreateField, acDeleteField, acNewField, acAddAllField, acSeparator, acSeparator1,
                     acDataPreview, acShowForm, acDescribeFields})
    a->Visible = false;
  TTreeNode* node = FDataSetView->GetSelectedNode();
  if (node == nullptr) return;
  FSelectedNode = node;
  IInterface* ref = TRwbTreeView::NodeData(node) ? TRwbTreeView::NodeData(node)->GetDataRef().Get() : nullptr;
  bool localMenu = false;
  switch (KindOf(node)) {
    case ndtDataSet: {
      acDataPreview->Visible = TRwbUtils::IsDataSetDescendant(ref);
      acShowForm->Visible = true;
      // If asking the component for its ancestry throws, the describe command is just hidden and
      // the menu still opens.
      try {
        auto* c = dynamic_cast<IRwbCustomComponentAttr*>(ref);
        acDescribeFields->Visible = c != nullptr && c->IntfInheritsFrom(u"TDataSet");
      } catch (...) {
        acDescribeFields->Visible = false;
      }
      handled = true;
      localMenu = true;
      break;
    }
    case ndtConnection:
      acDataPreview->Visible = TRwbUtils::IsDataSetDescendant(ref);
      acShowForm->Visible = true;
      handled = true;
      localMenu = true;
      break;
    case ndtField: acDeleteField->Visible = true; break;
    case ndtFieldDef: acCreateField->Visible = acNewField->Visible = acAddAllField->Visible = true; break;
    case ndtBlank:
      if (IsFieldsNode(node))
        acNewField->Visible = acAddAllField->Visible = acDescribeFields->Visible = true;
      else
        handled = true;
      break;
    case ndtForm: acShowForm->Visible = true; break;
    default: break;
  }
  const bool fieldOps = acCreateField->Visible || acDeleteField->Visible;
  const bool addOps = acNewField->Visible || acAddAllField->Visible;
  // The first separator shows when there is a field command at all, the second only between two
  // groups. A field definition offers create as well as add commands, so both appear; a field
  // offers only delete, so just the first does.
  acSeparator->Visible = fieldOps || addOps;
  acSeparator1->Visible = fieldOps && addOps;
  if (!localMenu) return;
  // The previous menu is kept until the next popup and deleted here. The pointer is cleared before
  // building, so an exception in BuildLocalMenu cannot leave it pointing at the deleted menu.
  delete FMenu;
  FMenu = nullptr;
  FMenu = BuildLocalMenu(TRwbTreeView::NodeData(node));
  FMenu->PopupComponent = FDataSetView.get();
  const TPoint origin = FDataSetView->FormOrigin();
  FMenu->Popup(Left + origin.X + mousePos.X, Top + origin.Y + mousePos.Y + 25);
}

void TRwbToolWindow::OnTreeViewDblClick() {
  TTreeNode* node = FDataSetView->GetSelectedNode();
  const TNodeDataType k = KindOf(node);
  if (node == nullptr || (k != ndtDataSet && k != ndtForm && k != ndtConnection) || !GetDataSetList()) return;
  // Opening the component's editor may change the designer's selection; with the event off, the
  // list does not report that back during the call.
  TListEventOff selectionOff(TDsListDisabledEvent::deSelectionChanged);
  if (auto* attr = RefAs<IRwbCustomComponentAttr>(node)) attr->IntfEdit();
}

// ---- the control menu, node images and the status text

void TRwbToolWindow::OnDataSetViewItemButtonClick(TTreeNode* node) {
  // As with the local menu, the last menu lives until the next click and the pointer is cleared at
  // once, since several returns follow before a new one is built.
  delete FItemMenu;
  FItemMenu = nullptr;
  auto* attr = RefAs<IRwbCustomComponentAttr>(node);
  if (attr == nullptr) return;
  FItemMenu = BuildCtrlPopupMenu(attr);
  if (FItemMenu == nullptr) return;
  const TRect r = node->DisplayRect(true);
  TBitmap scratch(1, 1);
  const int textHeight = scratch.Canvas().TextHeight(node->Text);
  const TPoint origin = FDataSetView->FormOrigin();
  const int x = origin.X + r.Left + 1;
  // Places the menu just below the node's text. The two 25s cancel out: with an origin of 40, a
  // node top of 60 and a text height of 13, y is 118, to which the window's Top is added.
  const int y = origin.Y - 25 + r.Top + 25 + textHeight + 5;
  FItemMenu->PopupComponent = FDataSetView.get();
  FItemMenu->Popup(Left + x, Top + y);
}

// Lists the controls the component can be bound to, with the current one checked, then a separator
// and "Customize". Returns null for components that are not data-set descendants, so the caller
// has to check.
TPopupMenuEx* TRwbToolWindow::BuildCtrlPopupMenu(IRwbCustomComponentAttr* attr) {
  if (attr == nullptr || !TRwbUtils::IsDataSetDescendant(attr)) return nullptr;
  TIntf<IRwbIDEControlList> controls = IdeControlList();
  const bool fieldKind = dynamic_cast<IRwbDataSetAttr*>(attr) == nullptr;
  TIntf<TMenuItemList> entries = TIntf<TMenuItemList>::Share(new TMenuItemList());
  attr->IntfGetCtrlMenu(entries.Get());
  auto menu = std::make_unique<TPopupMenuEx>(this);
  // The image list is owned by the menu and goes away with it. The services' image size is used
  // when they are available; without them the entries have no pictures.
  auto* images = controls ? new TRwbImageList(menu.get(), controls->ImageWidth(), controls->ImageHeight())
                          : new TRwbImageList(menu.get());
  menu->SetStyle(GetMenuStyle());
  menu->SetImages(images);
  const int current = attr->IntfGetCtrlIndex();
  auto click = [this](TMenuItem* s) { OnItemMenuClick(s); };
  for (int i = 0; i < entries->Count(); ++i) {
    const String cls = U8(entries->InternalGetClassNames(i));
    const int tag = entries->GetTag(i);
    // Stays -1, meaning no picture, when the control list is missing or has no image for the
    // class. The picture is released at the end of the block, after AddMasked has run.
    int image = -1;
    if (controls) {
      std::unique_ptr<TBitmap> picture(controls->GetImageByClassName(W16(cls), fieldKind ? 1 : 0));
      if (picture && !picture->Empty()) image = images->AddMasked(*picture, picture->TransparentColor(), cls);
    }
    auto* item = new TMenuItem(menu.get());
    item->Caption = cls;
    item->Tag = tag;
    item->ImageIndex = image;
    // Tags are control indexes, so the entry matching the component's current index is the chosen
    // one. The class name serves as the caption.
    item->Checked = tag == current;
    item->OnClick = click;
    menu->Items()->Add(item);
  }
  auto* separator = new TMenuItem(menu.get());
  separator->Caption = "-";
  separator->Tag = CtrlIndexSeparator;
  separator->OnClick = click;
  menu->Items()->Add(separator);
  auto* customize = new TMenuItem(menu.get());
  customize->Caption = "Customize";
  customize->Tag = CtrlIndexCustomize;
  customize->OnClick = click;
  menu->Items()->Add(customize);
  return menu.release();
}

// Applies the chosen control to the selected node's component. The separator and "Customize" use
// reserved tags and have to be handled before the tag is taken as a control index.
void TRwbToolWindow::OnItemMenuClick(TMenuItem* sender) {
  auto* attr = RefAs<IRwbCustomComponentAttr>(FDataSetView->GetSelectedNode());
  if (sender == nullptr || attr == nullptr) return;
  const int tag = int(sender->Tag);
  if (tag == CtrlIndexSeparator) return;
  if (tag == CtrlIndexCustomize) {
    // The options dialog changes the bindings, not the component's choice.
    TIntf<IRwbCustomComponentAttr> hold = TIntf<IRwbCustomComponentAttr>::Share(attr);
    ShowPreferences();
    return;
  }
  attr->IntfSetCtrlIndex(tag);
  // The creation mode follows from the same tag: the two special indexes map to details and none,
  // and any other choice to ccmDataGridView.
  attr->IntfSetCtrlCreationMode(tag == CtrlIndexDetails ? ccmDetails
                                : tag == CtrlIndexNone  ? ccmNone
                                                        : ccmDataGridView);
  // Has to come after the new index is set, because the image and status text are derived from the
  // component's current control class.
  SetNodeImage(attr);
}

// Gives the same image to all nodes that show this component, then puts its control class in the
// status bar.
void TRwbToolWindow::SetNodeImage(IRwbCustomComponentAttr* attr) {
  if (attr == nullptr) return;
  const int image = GetImageIndex(attr);
  for (TTreeNode* n = FDataSetView->FindNodeByDataRef(attr, nullptr); n != nullptr;
       n = FDataSetView->FindNodeByDataRef(attr, n))
    SetImage(n, image);
  AddStatusText(U8(attr->IntfGetCurrentCtrlClassName()));
}

// Looks in the window's image list by class name first and asks the IDE services only on a miss.
// The picture is added under its class name, so the next lookup finds it there. Returns -1 when no
// image can be had.
int TRwbToolWindow::GetImageIndex(IRwbCustomComponentAttr* attr) {
  if (attr == nullptr) return -1;
  const String cls = U8(attr->IntfGetCurrentCtrlClassName());
  if (int k = FImageList->IndexByClassName(cls); k >= 0) return FImageList->Disp() + k;
  TIntf<IRwbIDEControlList> controls = IdeControlList();
  if (!controls) return -1;
  std::unique_ptr<TBitmap> picture(
      controls->GetImageByClassName(W16(cls), uint8_t(attr->IntfGetControlType())));
  if (!picture || picture->Empty()) return -1;
  return FImageList->AddMasked(*picture, picture->TransparentColor(), cls);
}

// An empty class name clears the panel. A known visual control is shown by its name, "Details" as
// "<Details>", and anything else as "<None>", which also covers ordinary classes while the control
// services are missing.
void TRwbToolWindow::AddStatusText(const String& className) {
  String text;
  if (!className.empty()) {
    TIntf<IRwbIDEControlList> controls = IdeControlList();
    String shown = "<None>";
    if (controls && controls->IsVisualControl(W16(className)))
      shown = className;
    else if (SameText(className, "Details"))
      shown = "<Details>";
    text = Format(LoadResString(sAssignedVisualControl), {shown});
  }
  twStatusBar->Panels.at(0) = text;
}

void TRwbToolWindow::ShowPreferences() {
  // Remains -1 when the selected node is neither a field nor a field definition; the dialog is
  // then opened without a field type.
  int fieldType = -1;
  if (auto* common = RefAs<IRwbCommonFieldAttr>(FDataSetView->GetSelectedNode()))
    fieldType = common->GetFieldType();
  auto dialog = std::make_unique<TfmPreferences>(nullptr, fieldType);
  if (dialog->Execute() == mrOk && dialog->FIsModified) {
    TTreeNode* selected = FDataSetView->GetSelectedNode();
    // Refreshing may replace the nodes, so the selection is remembered by position instead of by
    // pointer. If the tree has become shorter than that position, nothing is selected here.
    const int index = selected != nullptr ? FDataSetView->AbsoluteIndex(selected) : -1;
    acRefresh->Execute();
    const std::vector<TTreeNode*> all = FDataSetView->AllNodes();
    if (index != -1 && size_t(index) < all.size()) FDataSetView->Select(all[size_t(index)]);
  }
}

// ---- docking

void TRwbToolWindow::DoDock(TControl* newDockSite, TRect& rect) {
  FDocked = newDockSite != nullptr;
  if (newDockSite != nullptr) {
    SetBounds(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
    FDataSetView->ItemButton()->Visible = false;
  } else {
    FDataSetView->ButtonMoveTo(FDataSetView->GetSelectedNode());
  }
}

}  // namespace zel
