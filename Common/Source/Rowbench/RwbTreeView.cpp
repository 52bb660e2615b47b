/*
 * Keeps a payload-carrying tree, its selection and a floating item button in step with mouse, key
 * and drag input. WndProc turns each message into a selection change, then notifies the handlers
 * and moves the button; drawing an item repositions the button too. GetSelectedNode is the shared
 * answer to which node is current, while FFocused remembers where arrow keys start. A drag runs
 * from StartDrag, which records FDragedItem, through DragOverTree to DragDropTree, which relies on
 * that record. Payloads hang on untyped node data, so they must be freed through FreeNodeData
 * before a node goes.
 */
#include "Rowbench/RwbTreeView.h"

#include <algorithm>

#include "rtl/CodePages.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// The cast through int16_t keeps the sign, so a position left of the client area stays negative: a
// low word of 0xFFFF gives -1, not 65535.
int XOf(intptr_t lParam) { return int(int16_t(uint16_t(uintptr_t(lParam) & 0xFFFF))); }
int YOf(intptr_t lParam) { return int(int16_t(uint16_t((uintptr_t(lParam) >> 16) & 0xFFFF))); }

TShiftState MouseShift(uintptr_t wParam) {
  TShiftState s = 0;
  if (wParam & MK_SHIFT) s |= ssShift;
  if (wParam & MK_CONTROL) s |= ssCtrl;
  return s;
}

bool ShiftOrCtrl(TShiftState s) { return (s & (ssShift | ssCtrl)) != 0; }

// Zero stands for no identity: a missing payload, a blank or root node, or data without the
// attribute interface.
int IdentityOf(const TTreeNode* node) {
  TNodeData* data = TRwbTreeView::NodeData(node);
  if (data == nullptr) return 0;
  if (data->GetNodeType() == ndtBlank || data->GetNodeType() == ndtRoot) return 0;
  auto* attr = dynamic_cast<IRwbCustomComponentAttr*>(data->GetDataRef().Get());
  return attr != nullptr ? attr->GetGuid() : 0;
}

bool IsKind(const TTreeNode* node, TNodeDataType kind) {
  TNodeData* data = TRwbTreeView::NodeData(node);
  return data != nullptr && data->GetNodeType() == kind;
}

bool FieldDefAllowsControl(const TTreeNode* node) {
  TNodeData* data = TRwbTreeView::NodeData(node);
  auto* def = data != nullptr ? dynamic_cast<IRwbFieldDefAttr*>(data->GetDataRef().Get()) : nullptr;
  return def != nullptr && def->EnableCreateControl();
}

// A null start means the whole tree, but a start that is not in the tree gives an empty list, so a
// search from such a node finds nothing.
std::vector<TTreeNode*> AfterOrFrom(const TTreeView& tree, const TTreeNode* start, bool includeStart) {
  auto all = tree.AllNodes();
  if (start == nullptr) return all;
  auto it = std::find(all.begin(), all.end(), start);
  if (it == all.end()) return {};
  if (!includeStart) ++it;
  return std::vector<TTreeNode*>(it, all.end());
}

}  // namespace

TRwbTreeView::TRwbTreeView(TComponent* owner, TControl* parent) : TTreeView(owner) {
  FEnabledMoveButton = true;
  // The font style is reset for each item because the canvas is shared; without that, the bold of
  // a root would carry over to the next node. ItemDrawn then lets the button follow the selection
  // as part of drawing.
  OnCustomDrawItem = [this](TTreeView*, TTreeNode* node, TCanvas& canvas, const TRect&, bool& defaultDraw) {
    defaultDraw = true;
    canvas.Font().Style = 0;
    if (IsKind(node, ndtFieldDef)) canvas.Font().Color = RGB(128, 128, 128);
    if (IsKind(node, ndtRoot)) canvas.Font().Style = fsBold;
    ItemDrawn(node);
  };
  SetParent(parent);
  MultiSelect = true;
  FSpeedButton = new TButton(this);
  FSpeedButton->Visible = false;
  FSpeedButton->SetParent(this);
  FSpeedButton->OnClick = [this](TControl*) {
    if (FOnItemButtonClick) FOnItemButtonClick(FSpeedButton, GetSelectedNode());
  };
  FSpeedButton->Height = 17;
  FSpeedButton->Width = 16;
  FSpeedButton->Text = "...";
}

TRwbTreeView::~TRwbTreeView() {
  // The nodes still exist here, since the base destructor runs after this body. It sees only an
  // untyped pointer, so the payloads have to be deleted now.
  auto all = AllNodes();
  for (auto it = all.rbegin(); it != all.rend(); ++it) FreeNodeData(*it);
  FSelections.clear();
  FDragObject.reset();
}

void TRwbTreeView::FreeNodeData(TTreeNode* node) {
  if (node == nullptr) return;
  delete static_cast<TNodeData*>(node->Data);
  // Clearing the pointer makes a second call for the same node harmless, as deleting null does
  // nothing.
  node->Data = nullptr;
}

IRwbCustomComponentAttr* TRwbTreeView::NodeAttr(const TTreeNode* node) {
  TNodeData* data = NodeData(node);
  return data != nullptr ? dynamic_cast<IRwbCustomComponentAttr*>(data->GetDataRef().Get()) : nullptr;
}

// ---- searches

TTreeNode* TRwbTreeView::FindChildNodeByName(TTreeNode* parent, const String& caption) const {
  const int count = parent != nullptr ? parent->Count() : RootCount();
  for (int i = 0; i < count; ++i) {
    TTreeNode* n = parent != nullptr ? parent->Item(i) : Root(i);
    if (SameText(n->Text, caption)) return n;
  }
  return nullptr;
}

TTreeNode* TRwbTreeView::FindChildNodeByDataRef(TTreeNode* parent, IInterface* dataRef) const {
  auto* attr = dynamic_cast<IRwbCustomComponentAttr*>(dataRef);
  // A reference without the attribute interface searches for 0 and so matches the first child that
  // has no identity either.
  const int wanted = attr != nullptr ? attr->GetGuid() : 0;
  const int count = parent != nullptr ? parent->Count() : RootCount();
  for (int i = 0; i < count; ++i) {
    TTreeNode* n = parent != nullptr ? parent->Item(i) : Root(i);
    if (IdentityOf(n) == wanted) return n;
  }
  return nullptr;
}

TTreeNode* TRwbTreeView::FindChildNodeByType(TTreeNode* parent, TNodeDataType kind) const {
  const int count = parent != nullptr ? parent->Count() : RootCount();
  for (int i = 0; i < count; ++i) {
    TTreeNode* n = parent != nullptr ? parent->Item(i) : Root(i);
    if (IsKind(n, kind)) return n;
  }
  return nullptr;
}

// The search begins after start, not at it, so passing the previous hit back in steps to the next
// node with the same identity. RestoreSelections loops this way.
TTreeNode* TRwbTreeView::FindNodeByDataRef(IInterface* dataRef, TTreeNode* start) const {
  auto* attr = dynamic_cast<IRwbCustomComponentAttr*>(dataRef);
  if (attr == nullptr) return nullptr;
  const int wanted = attr->GetGuid();
  for (TTreeNode* n : AfterOrFrom(*this, start, false))
    if (NodeAttr(n) != nullptr && NodeAttr(n)->GetGuid() == wanted) return n;
  return nullptr;
}

TTreeNode* TRwbTreeView::FindNodeByType(TNodeDataType kind, TTreeNode* start) const {
  for (TTreeNode* n : AfterOrFrom(*this, start, true))
    if (IsKind(n, kind)) return n;
  return nullptr;
}

// Start itself is tested as well, and the comparison is exact, whereas FindChildNodeByName ignores
// case.
TTreeNode* TRwbTreeView::FindNodeByName(const String& caption, TTreeNode* start) const {
  for (TTreeNode* n : AfterOrFrom(*this, start, true))
    if (n->Text == caption) return n;
  return nullptr;
}

// ---- changes of the nodes

void TRwbTreeView::RefreshChildNodes(TTreeNode* node) {
  if (node == nullptr) return;
  // Deleted fields are collected first and removed after the loop, because deleting a child inside
  // it would shift the indexes and skip the next sibling.
  std::vector<TTreeNode*> gone;
  for (int i = 0; i < node->Count(); ++i) {
    TTreeNode* child = node->Item(i);
    if (!IsKind(child, ndtField)) continue;
    IRwbCustomComponentAttr* attr = NodeAttr(child);
    if (attr != nullptr && attr->IsDeleted()) {
      gone.push_back(child);
    } else if (auto* field = dynamic_cast<IRwbFieldAttr*>(attr)) {
      child->Text = Utf16ToUtf8Lenient(field->IntfGetDisplayName());
    }
  }
  for (TTreeNode* child : gone) {
    FreeNodeData(child);
    child->Delete();
  }
}

void TRwbTreeView::RenameNodes(const String& oldCaption, const String& newCaption) {
  // Each search resumes at the node just renamed, which must no longer match. With equal captions
  // the same node would be found again and again and the loop would not end.
  ZEL_ASSERT_MSG(!SameText(oldCaption, newCaption), "RenameNodes: the captions differ only in case");
  TTreeNode* n = FindNodeByName(oldCaption, nullptr);
  while (n != nullptr) {
    n->Text = newCaption;
    n = FindNodeByName(oldCaption, n);
  }
}

void TRwbTreeView::MoveItem(TTreeNode* node, TTreeNode* target) {
  if (node == nullptr || target == nullptr || node == target) return;
  TTreeNode* parent = target->Parent();
  TTreeNode* next = nullptr;
  // A root target has no parent and therefore no next here, which sends the node to position
  // RootCount.
  if (parent != nullptr && target->Index() + 1 < parent->Count()) next = parent->Item(target->Index() + 1);
  int position;
  // The position depends on the direction of the move. Among five siblings, moving index 1 onto
  // index 3 gives position 4, the place after the target; moving index 3 onto index 1 gives 1, the
  // target's own place. Without a next sibling the node goes to the end.
  if (node->Index() < target->Index() && next != nullptr)
    position = next->Index();
  else if (node->Index() > target->Index() && next != nullptr)
    position = target->Index();
  else
    position = parent != nullptr ? parent->Count() : RootCount();
  MoveNode(node, parent, position);
}

void TRwbTreeView::Sort() {
  // One key for every pair, so that the order is a strict weak one also
  // where fields and field definitions share a parent: fields first, by
  // their index, then the other nodes by caption (ignoring case).
  auto fieldOf = [](TTreeNode* n) -> IRwbFieldAttr* {
    // IsKind is false for a node without a payload, so NodeData is dereferenced only when there is
    // one.
    return IsKind(n, ndtField) ? dynamic_cast<IRwbFieldAttr*>(NodeData(n)->GetDataRef().Get()) : nullptr;
  };
  CustomSort(
      nullptr,
      [&](TTreeNode* a, TTreeNode* b) {
        IRwbFieldAttr* fa = fieldOf(a);
        IRwbFieldAttr* fb = fieldOf(b);
        if (fa != nullptr && fb != nullptr) {
          const int ia = fa->IntfGetFieldIndex();
          const int ib = fb->IntfGetFieldIndex();
          return ia < ib ? -1 : ia > ib ? 1 : 0;
        }
        if ((fa != nullptr) != (fb != nullptr)) return fa != nullptr ? -1 : 1;
        return CompareText(a->Text, b->Text);
      },
      true);
}

// Data references are kept instead of node pointers, so the selection can be found again even if
// the nodes were replaced in between. Nodes without a reference are left out.
void TRwbTreeView::SaveSelections() {
  FSelections.clear();
  for (int i = 0; i < SelectionCount(); ++i)
    if (TNodeData* data = NodeData(Selections(i)); data != nullptr && data->GetDataRef())
      FSelections.push_back(data->GetDataRef());
}

// One reference can match several nodes, and all of them are selected. Two saved references can
// also share an identity, hence the duplicate check. The old selection is cleared only after the
// search is complete.
void TRwbTreeView::RestoreSelections() {
  std::vector<TTreeNode*> found;
  for (const auto& ref : FSelections)
    for (TTreeNode* n = FindNodeByDataRef(ref.Get(), nullptr); n != nullptr;
         n = FindNodeByDataRef(ref.Get(), n))
      if (std::find(found.begin(), found.end(), n) == found.end()) found.push_back(n);
  ClearSelection();
  for (TTreeNode* n : found) Select(n, true);
}

// ---- the item button

void TRwbTreeView::ButtonMoveTo(TTreeNode* node) {
  TButton* b = FSpeedButton;
  if (node == nullptr || !FEnabledMoveButton) {
    b->Visible = false;
    return;
  }
  const TRect r = node->DisplayRect(true);
  const int w = Width;
  // These two tests leave a button alone that already stands in place, either at the label's right
  // edge or pushed against the tree's right edge. Drawing calls this method often, and they avoid
  // hiding and showing it each time.
  if (b->Visible && b->Left == r.Right && b->Top == r.Top - 1 && b->Width + r.Right < w) return;
  if (b->Left + b->Width == w && b->Top == r.Top - 1 && b->Left <= r.Right && b->Visible) return;
  b->Visible = false;
  // In a tree 200 wide with a button 16 wide, a label ending at 150 puts the button at 150. A
  // label ending at 190 would need 206, so the button moves back to 184 and overlaps the label.
  b->Left = b->Width + r.Right < w ? r.Right : w - b->Width;
  b->Top = r.Top - 1;
  TNodeData* data = NodeData(node);
  if (data == nullptr) return;
  const TNodeDataType kind = data->GetNodeType();
  const bool allowed = kind != ndtFieldDef || FieldDefAllowsControl(node);
  // The button also needs more than 20 pixels between the label's start and itself; otherwise it
  // would cover nearly the whole caption. Deleted components fail the first test and get no
  // button.
  if (TRwbUtils::IsDataSetDescendant(data->GetDataRef().Get()) &&
      (kind == ndtDataSet || kind == ndtField || kind == ndtFieldDef) && allowed && r.Left + 20 < b->Left)
    b->Visible = true;
}

// The drawn node is ignored, as only the selection matters: one selected node gets the button,
// none or several hide it.
void TRwbTreeView::ItemDrawn(TTreeNode*) {
  if (SelectionCount() < 2) {
    if (SelectionCount() == 0) {
      if (FSpeedButton->Visible) FSpeedButton->Visible = false;
    } else {
      ButtonMoveTo(SelectionCount() == 1 ? Selections(0) : GetSelectedNode());
    }
  } else {
    FSpeedButton->Visible = false;
  }
}

void TRwbTreeView::Paint(TCanvas& canvas, TPoint origin) {
  TTreeView::Paint(canvas, origin);
  // Visibility is read after the tree has painted, because drawing items can show, hide or move
  // the button. Painting it last puts it on top of the rows.
  if (FSpeedButton->Visible)
    FSpeedButton->Paint(canvas, TPoint{origin.X + FSpeedButton->Left, origin.Y + FSpeedButton->Top});
}

// The button's place depends on the tree's width, so it is worked out again.
void TRwbTreeView::Resize() { ButtonMoveTo(GetSelectedNode()); }

// ---- selection, mouse and keys

TTreeNode* TRwbTreeView::InternalGetNodeAt(int x, int y) const {
  const uint32_t hit = GetHitTestInfoAt(x, y);
  // A row's empty area counts as no node for left clicks and drags. The right button calls
  // GetNodeAt directly and skips this filter.
  if ((hit & (htOnIcon | htOnLabel | 64u)) == 0) return nullptr;
  return GetNodeAt(x, y);
}

// Without a primary node a sole selected one stands in; with several selected and no primary the
// result is null.
TTreeNode* TRwbTreeView::GetSelectedNode() const {
  if (Selected() != nullptr) return Selected();
  return SelectionCount() == 1 ? Selections(0) : nullptr;
}

void TRwbTreeView::SelectAndFocus(TTreeNode* node) {
  if (node == nullptr) return;
  if (!node->Selected()) Select(node, true);
  FFocused = node;
}

void TRwbTreeView::KeepPrimaryOnly() {
  if (TTreeNode* primary = Selected()) Select(primary, false);
}

void TRwbTreeView::TakeFocus() {
  if (!IsShowing()) return;
  if (TForm* form = GetParentForm()) form->SetActiveControl(this);
}

void TRwbTreeView::Change(TTreeNode* node) {
  // An exception from a handler ends the sequence without reaching the caller, so the later
  // handlers are skipped. The focus is updated before FOnAfterChange, which can therefore rely on
  // it.
  try {
    if (FOnBeforeChange) FOnBeforeChange(this, GetSelectedNode(), node);
    if (OnChange) OnChange(this, node);
    if (node != nullptr && node->Selected()) FFocused = node;
    if (FOnAfterChange) FOnAfterChange(this, GetSelectedNode(), node);
  } catch (...) {
  }
}

// DragDropTree returns at once when FDragedItem is null. The drag object itself stays until the
// next StartDrag.
void TRwbTreeView::DblClick() {
  // A drag in progress ends without a drop.
  FDragedItem = nullptr;
}

void TRwbTreeView::DoContextPopup(TPoint mousePos) {
  if (TTreeNode* node = GetSelectedNode()) {
    SelectAndFocus(node);
    // The null old node tells the handler that no earlier node is being left.
    if (FOnAfterChange) FOnAfterChange(this, nullptr, node);
  }
  ButtonMoveTo(GetSelectedNode());
  bool handled = false;
  if (OnContextPopup) OnContextPopup(this, mousePos, handled);
  if (handled || PopupMenu == nullptr) return;
  // The menu opens at the mouse, in screen coordinates.
  TPoint at = FormOrigin();
  if (TForm* form = GetParentForm()) {
    at.X += form->Left;
    at.Y += form->Top;
  }
  PopupMenu->PopupComponent = this;
  PopupMenu->Popup(at.X + mousePos.X, at.Y + mousePos.Y);
}

void TRwbTreeView::DefaultKey(uint16_t key) {
  if (key != VK_UP && key != VK_DOWN) return;
  const auto rows = ShownRows();
  TTreeNode* current = FFocused != nullptr ? FFocused : Selected();
  // A current node that is null or not among the shown rows ends the move. At the first or last
  // row the iterator stays put, so no change is reported.
  auto it = std::find(rows.begin(), rows.end(), current);
  if (it == rows.end()) return;
  if (key == VK_UP && it != rows.begin()) --it;
  if (key == VK_DOWN && it + 1 != rows.end()) ++it;
  if (*it == current) return;
  Select(*it, false);
  FFocused = *it;
  Change(*it);
}

void TRwbTreeView::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case WM_LBUTTONDOWN: {
      const TShiftState shift = MouseShift(msg.WParam);
      const int x = XOf(msg.LParam), y = YOf(msg.LParam);
      TTreeNode* node = InternalGetNodeAt(x, y);
      if (node != nullptr) {
        TTreeNode* old = GetSelectedNode();
        FFocused = node;
        // A plain click on a node other than a field or field definition first drops the extra
        // selections. Fields keep theirs, so that several can be dragged together.
        if (!ShiftOrCtrl(shift) && !IsKind(node, ndtField) && !IsKind(node, ndtFieldDef)) KeepPrimaryOnly();
        // The standard click: Ctrl toggles, Shift extends over the shown
        // rows, a plain click on a selected node keeps the selection (to
        // drag it), elsewhere it selects the node alone.
        if (shift & ssCtrl) {
          // The toggle rebuilds the selection without the clicked node. If it is the only selected
          // node it stays selected, so Ctrl cannot empty the selection.
          if (node->Selected() && SelectionCount() > 1) {
            std::vector<TTreeNode*> keep;
            for (int i = 0; i < SelectionCount(); ++i)
              if (Selections(i) != node) keep.push_back(Selections(i));
            ClearSelection();
            for (TTreeNode* n : keep) Select(n, true);
          } else {
            Select(node, true);
          }
        } else if (shift & ssShift) {
          const auto rows = ShownRows();
          auto a = std::find(rows.begin(), rows.end(), Selected() != nullptr ? Selected() : node);
          auto b = std::find(rows.begin(), rows.end(), node);
          // A click above the anchor reverses the range: with the anchor on row 5 and a click on
          // row 2, the swap makes it run from 2 to 5.
          if (a > b) std::swap(a, b);
          TTreeNode* primary = Selected() != nullptr ? Selected() : node;
          Select(primary, false);
          for (auto it = a; it != rows.end() && it <= b; ++it) Select(*it, true);
        } else if (!node->Selected()) {
          Select(node, false);
        }
        ButtonMoveTo(SelectionCount() == 1 ? Selections(0) : nullptr);
        // Change is reported only if the current node differs from the one taken before the click,
        // so a repeated click on it stays quiet.
        if (old != GetSelectedNode()) Change(node);
      } else {
        // A click beside the nodes leaves the selection as it is and hides the button, unless
        // Shift or Ctrl is held with one node selected.
        ButtonMoveTo(ShiftOrCtrl(shift) && SelectionCount() == 1 ? Selections(0) : nullptr);
      }
      if (FOnSelectComponent) FOnSelectComponent(this);
      TakeFocus();
      break;
    }
    case WM_LBUTTONDBLCLK: {
      TTreeNode* node = InternalGetNodeAt(CursorPos.X, CursorPos.Y);
      // A handler replaces the built-in reaction, so the node then neither expands nor collapses.
      if (node != nullptr && FOnDblClickEvent) {
        FOnDblClickEvent(this);
      } else {
        DblClick();
        if (node != nullptr) node->Expanded ? node->Collapse() : node->Expand();
      }
      TakeFocus();
      break;
    }
    case WM_RBUTTONDOWN: {
      // The selection is cleared before the node is looked up, so a right click beside the nodes
      // leaves nothing selected.
      ClearSelection();
      TTreeNode* node = GetNodeAt(XOf(msg.LParam), YOf(msg.LParam));
      if (node != nullptr) {
        Select(node, false);
        FFocused = node;
      }
      if (FOnSelectComponent) FOnSelectComponent(this);
      TakeFocus();
      break;
    }
    case WM_KEYDOWN: {
      const auto key = uint16_t(msg.WParam);
      if (key != VK_F1) DefaultKey(key);
      if (SelectionCount() > 0 && !ShiftOrCtrl(KeyboardShift)) KeepPrimaryOnly();
      break;
    }
    case WM_KEYUP: {
      const auto key = uint16_t(msg.WParam);
      // Notifying on release means that a held arrow key, which repeats WM_KEYDOWN, reports the
      // selection once at the end.
      if ((key == VK_UP || key == VK_DOWN) && FOnSelectComponent) FOnSelectComponent(this);
      TakeFocus();
      break;
    }
    case WM_HSCROLL:
    case WM_MOUSEWHEEL: ButtonMoveTo(GetSelectedNode()); break;
    case WM_VSCROLL: break;
    case WM_HELP: TRwbUtils::ShowHelp(10001); break;
    default: break;
  }
}

// ---- dragging

TRwbDragDBControl* TRwbTreeView::StartDrag() {
  // The tree owns the drag object, so a pointer returned by an earlier call becomes invalid here.
  FDragObject.reset();
  FDragedItem = GetSelectedNode();
  TInterfaceList items;
  // Every refusal also forgets the dragged node, so that a later drop does nothing.
  auto cancel = [this]() -> TRwbDragDBControl* {
    FDragedItem = nullptr;
    return nullptr;
  };
  if (IsKind(FDragedItem, ndtBlank) || IsKind(FDragedItem, ndtForm) || IsKind(FDragedItem, ndtConnection))
    return cancel();
  if (SelectionCount() <= 1) {
    TTreeNode* node = SelectionCount() == 1 ? Selections(0) : FDragedItem;
    TNodeData* data = NodeData(node);
    if (data == nullptr) return cancel();
    switch (data->GetNodeType()) {
      case ndtDataSet:
      case ndtField: items.push_back(data->GetDataRef()); break;
      case ndtFieldDef:
        if (!FieldDefAllowsControl(node)) return cancel();
        items.push_back(data->GetDataRef());
        break;
      default: return cancel();
    }
  } else {
    // Walking all nodes puts the items in the order of AllNodes, not in the order they were
    // selected. A data set among several selected nodes refuses the whole drag.
    for (TTreeNode* node : AllNodes()) {
      if (!node->Selected()) continue;
      TNodeData* data = NodeData(node);
      if (data == nullptr) return cancel();
      switch (data->GetNodeType()) {
        case ndtField: items.push_back(data->GetDataRef()); break;
        case ndtFieldDef:
          // In a multiple selection a field definition that allows no control is left out; dragged
          // alone, it cancels the drag.
          if (FieldDefAllowsControl(node)) items.push_back(data->GetDataRef());
          break;
        case ndtRoot: break;
        default: return cancel();
      }
    }
  }
  FDragObject = std::make_unique<TRwbDragDBControl>(this, std::move(items));
  return FDragObject.get();
}

bool TRwbTreeView::DragOverTree(TRwbDragDBControl* source, int x, int y) {
  if (source == nullptr) return false;
  TTreeNode* node = InternalGetNodeAt(x, y);
  // Without an FOnAcceptDragging handler no drop is accepted.
  return node != nullptr && FOnAcceptDragging && FOnAcceptDragging(this, FDragedItem, node);
}

void TRwbTreeView::DragDropTree(TRwbDragDBControl*, int x, int y) {
  TTreeNode* node = InternalGetNodeAt(x, y);
  if (node == nullptr || FDragedItem == nullptr) return;
  // A data set is not moved here; its drop is only reported. Other nodes are moved first, so the
  // handler finds them in their new place.
  if (!IsKind(FDragedItem, ndtDataSet)) MoveItem(FDragedItem, node);
  if (FOnItemMoved) FOnItemMoved(this, FDragedItem, node);
}

}  // namespace zel
