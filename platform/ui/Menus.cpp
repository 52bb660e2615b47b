/*
 * Keeps a tree of menu items in which parents delete their children, and plays popup menus into a
 * bitmap. Each item takes a command number and a handle when constructed, and the handle goes into
 * a process-wide map that lets integer-based calls find the item again. A popup runs its popup
 * hook, looks the handle up and passes it to the installed host. The host measures the rows,
 * paints them, then reports the scripted selection and click to the owner window as messages. A
 * command number comes back into the tree through DispatchCommand, which finds the item and clicks
 * it.
 */
#include <algorithm>

#include "ui/Controls.h"
#include "ui/MenuHost.h"

namespace zel {

namespace {

uint16_t gNextCommand = 1;
intptr_t gNextHandle = 0x10000;
TMenuHost* gHost = nullptr;

// A function-local static is built on first use, so an item constructed during static
// initialisation can already register itself.
std::map<intptr_t, TMenuItem*>& Handles() {
  static std::map<intptr_t, TMenuItem*> handles;
  return handles;
}

}  // namespace

TMenuItem::TMenuItem(TComponent* owner)
    : TComponent(owner), FCommand(gNextCommand++), FHandle(gNextHandle++) {
  // The 16-bit counter wraps after 65535; skipping 0 here means no item is ever numbered 0.
  if (gNextCommand == 0) gNextCommand = 1;
  Handles()[FHandle] = this;
}

// The handle goes first, so lookups stop finding this item before its children are deleted.
// Leaving the parent's list last keeps the parent from deleting it again.
TMenuItem::~TMenuItem() {
  Handles().erase(FHandle);
  Clear();
  if (FParent != nullptr) FParent->Remove(this);
}

TBitmap& TMenuItem::Bitmap() {
  if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
  return *FBitmap;
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : int(it - FItems.begin());
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

// The index is clamped: with three children, -5 inserts at the front and 10 appends. An item must
// be removed from its old parent before it can be inserted again.
void TMenuItem::Insert(int index, TMenuItem* item) {
  if (item == nullptr) throw EListError("Cannot insert a nil menu item");
  if (item->FParent != nullptr) throw EListError("Menu inserted twice");
  index = std::clamp(index, 0, Count());
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
}

// Only detaches: the item is not deleted and its caller becomes responsible for it. An item that
// is not a direct child is ignored.
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
}

// The loop ends because each child's destructor calls Remove on this item and so shortens FItems.
void TMenuItem::Clear() {
  while (!FItems.empty()) delete FItems.back();
}

// The TMenu constructor sets FMenu on its root item, so the search climbs to the top first. A
// detached subtree gives null.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* item = this;
  while (item->FParent != nullptr) item = item->FParent;
  return item->FMenu;
}

// The action's values overwrite the item's own on every call; without a TAction the item stays as
// it is.
void TMenuItem::UpdateFromAction() {
  auto* action = dynamic_cast<TAction*>(Action);
  if (action == nullptr) return;
  Caption = action->Caption;
  Hint = action->Hint;
  Visible = action->Visible;
  Enabled = action->Enabled;
  Checked = action->Checked;
  ImageIndex = action->ImageIndex;
}

// Refreshing first lets an action disabled since the last display block the click. An OnClick
// handler takes precedence, and the action is then not executed from here.
void TMenuItem::Click() {
  UpdateFromAction();
  if (!Enabled) return;
  if (OnClick)
    OnClick(this);
  else if (auto* action = dynamic_cast<TAction*>(Action))
    action->Execute();
}

TMenuItem* FindMenuByHandle(intptr_t handle) {
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second;
}

// The position counts hidden children too. A child without children of its own has no submenu and
// gives 0.
intptr_t GetSubMenu(intptr_t menu, int position) {
  TMenuItem* item = FindMenuByHandle(menu);
  if (item == nullptr || position < 0 || position >= item->Count()) return 0;
  TMenuItem* child = item->Items(position);
  return child->Count() > 0 ? child->Handle() : 0;
}

// The root item has no owner component, so the destructor of the menu must delete it.
TMenu::TMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(nullptr)) { FItems->FMenu = this; }

TMenu::~TMenu() { delete FItems; }

namespace {

// Depth first, a parent before its children, and the first match wins. A handle matches only an
// item that has children.
TMenuItem* Find(TMenuItem* item, intptr_t value, TFindItemKind kind) {
  for (int i = 0; i < item->Count(); ++i) {
    TMenuItem* child = item->Items(i);
    const bool match = (kind == fkCommand && child->Command() == value) ||
                       (kind == fkHandle && child->Count() > 0 && child->Handle() == value) ||
                       (kind == fkShortCut && child->ShortCut == value);
    if (match) return child;
    if (TMenuItem* found = Find(child, value, kind)) return found;
  }
  return nullptr;
}

}  // namespace

// Find examines descendants only, so the root's handle is tested here, and it matches even when
// the menu is empty.
TMenuItem* TMenu::FindItem(intptr_t value, TFindItemKind kind) const {
  if (kind == fkHandle && FItems->Handle() == value) return FItems;
  return Find(FItems, value, kind);
}

// True means the command belongs to this menu, even if the item was disabled and its click did
// nothing.
bool TMenu::DispatchCommand(uint16_t command) {
  TMenuItem* item = FindItem(command, fkCommand);
  if (item == nullptr) return false;
  item->Click();
  return true;
}

void TPopupMenu::Popup(int x, int y) {
  PopupPoint = TPoint{x, y};
  // Runs before tracking, so items changed by it are measured and painted in their new state.
  DoPopup(this);
  TrackPopupMenu(Handle(), 0, x, y, 0);
}

void SetMenuHost(TMenuHost* host) { gHost = host; }

// True says that the host played the menu, not that an item was chosen.
bool TrackPopupMenu(intptr_t menu, uint32_t flags, int x, int y, HWND owner) {
  if (gHost == nullptr || FindMenuByHandle(menu) == nullptr) return false;
  gHost->Track(menu, flags, x, y, owner);
  return true;
}

uint32_t TMenuHost::ItemState(const TMenuItem& item, bool selected) {
  uint32_t state = 0;
  if (selected) state |= ODS_SELECTED;
  if (!item.Enabled) state |= ODS_GRAYED | ODS_DISABLED;
  if (item.Checked) state |= ODS_CHECKED;
  if (item.Default) state |= ODS_DEFAULT;
  return state;
}

void TMenuHost::PaintPlain(TCanvas& canvas, TMenuItem& item, const TRect& r, bool selected) {
  canvas.Brush().Color = selected ? clHighlight : clMenu;
  canvas.Brush().Style = bsSolid;
  canvas.FillRect(r);
  if (item.Caption == "-") {
    // For a separator row from 20 to 29 this gives 23: the shadow line lies at 23 and the
    // highlight at 24.
    const int y = (r.Top + r.Bottom) / 2 - 1;
    for (int x = r.Left + 1; x < r.Right - 1; ++x) {
      canvas.SetPixel(x, y, clBtnShadow);
      canvas.SetPixel(x, y + 1, clBtnHighlight);
    }
    return;
  }
  // Assigning the whole font replaces colour and style, so both adjustments must follow it.
  canvas.Font() = Screen().MenuFont;
  canvas.Font().Color = !item.Enabled ? clGrayText : selected ? clHighlightText : clMenuText;
  if (item.Default) canvas.Font().Style |= fsBold;
  canvas.Brush().Style = bsClear;
  TRect text{r.Left + 18, r.Top, r.Right, r.Bottom};
  text.Top += (r.Height() - canvas.TextHeight(item.Caption)) / 2;
  canvas.DrawText(item.Caption, text, DT_SINGLELINE | DT_EXPANDTABS);
}

void TMenuHost::Track(intptr_t menu, uint32_t flags, int x, int y, HWND owner) {
  ++Tracks;
  LastFlags = flags;
  LastPoint = TPoint{x, y};
  Items.clear();
  ItemRects.clear();
  TMenuItem* root = FindMenuByHandle(menu);
  if (root == nullptr) return;
  TMenu* parentMenu = root->GetParentMenu();
  const bool ownerDraw = parentMenu != nullptr && parentMenu->OwnerDraw();
  TBitmap scratch(1, 1);
  TCanvas& measureCanvas = scratch.Canvas();
  measureCanvas.Font() = Screen().MenuFont;
  int width = 0;
  int top = 0;
  for (int i = 0; i < root->Count(); ++i) {
    TMenuItem* item = root->Items(i);
    // Must precede the visibility test, since the action may hide or show the item.
    item->UpdateFromAction();
    if (!item->Visible) continue;
    int w = 0;
    int h = 0;
    if (ownerDraw) {
      TMeasureItemStruct record;
      record.itemID = item->Command();
      SendMessage(owner, WM_MEASUREITEM, 0, reinterpret_cast<intptr_t>(&record));
      w = int(record.itemWidth);
      h = int(record.itemHeight);
    } else if (item->Caption == "-") {
      h = 9;
    } else {
      // The left 18 matches the text offset in PaintPlain; a caption 60 wide gives a row 96 wide.
      w = 18 + measureCanvas.TextWidth(StripHotkey(item->Caption)) + 18;
      h = std::max(measureCanvas.TextHeight(item->Caption) + 4, GetSystemMetrics(SM_CYMENU));
    }
    // Windows gives an owner-drawn item the room of a check mark beside it.
    if (ownerDraw) w += GetSystemMetrics(SM_CXMENUCHECK) - 1;
    Items.push_back(item);
    // The right edge stays 0 until the widest row is known; the loop below fills it in.
    ItemRects.push_back(TRect{0, top, 0, top + std::max(h, 0)});
    width = std::max(width, w);
    top += std::max(h, 0);
  }
  for (TRect& r : ItemRects) r.Right = width;
  Raster.SetSize(0, 0);
  // A menu with no visible items still gets a 1 by 1 raster.
  Raster.SetSize(std::max(width, 1), std::max(top, 1));
  Raster.Canvas().Brush().Color = clMenu;
  Raster.Canvas().Brush().Style = bsSolid;
  Raster.Canvas().FillRect(Rect(0, 0, Raster.Width(), Raster.Height()));
  for (size_t i = 0; i < Items.size(); ++i) {
    TMenuItem* item = Items[i];
    // Select counts visible rows only. A negative value becomes a huge size_t and matches none.
    const bool selected = Select.has_value() && size_t(*Select) == i;
    TCanvas& canvas = Raster.Canvas();
    // Saved per row, so that one row's clipping and font do not carry over to the next.
    const int saved = canvas.SaveDC();
    if (ownerDraw) {
      TDrawItemStruct record;
      record.itemID = item->Command();
      record.itemState = ItemState(*item, selected);
      record.hDC = &canvas;
      record.rcItem = ItemRects[i];
      SendMessage(owner, WM_DRAWITEM, 0, reinterpret_cast<intptr_t>(&record));
    } else {
      canvas.IntersectClipRect(ItemRects[i]);
      PaintPlain(canvas, *item, ItemRects[i], selected);
    }
    canvas.RestoreDC(saved);
    // The system draws the arrow of a submenu beside any item.
    if (item->Count() > 0) {
      const TRect& r = ItemRects[i];
      const bool rtl = parentMenu != nullptr && parentMenu->IsRightToLeft();
      const int mid = (r.Top + r.Bottom) / 2;
      const TColor ink = selected && !ownerDraw ? clHighlightText : clMenuText;
      // Columns of 7, 5, 3 and 1 pixels form a triangle pointing right, or left in a right-to-left
      // menu.
      for (int k = 0; k < 4; ++k)
        for (int row = mid - 3 + k; row <= mid + 3 - k; ++row)
          canvas.SetPixel(rtl ? r.Left + 8 - k : r.Right - 9 + k, row, ink);
    }
  }
  if (Select.has_value() && size_t(*Select) < Items.size()) {
    TMenuItem* item = Items[size_t(*Select)];
    uintptr_t itemFlags = MF_HILITE;
    uintptr_t id = item->Command();
    if (item->Count() > 0) {
      itemFlags |= MF_POPUP;
      // A submenu is identified by its position among all children, hidden ones included: if child
      // 0 is hidden, visible row 0 reports 1.
      id = uintptr_t(root->IndexOf(item));
    }
    SendMessage(owner, WM_MENUSELECT, (itemFlags << 16) | id, root->Handle());
  }
  // Closing the menu selects nothing.
  SendMessage(owner, WM_MENUSELECT, uintptr_t(0xFFFF) << 16, 0);
  // Click is independent of Select and also counts visible rows. Disabled items, separators and
  // submenu parents send no command.
  if (Click.has_value() && size_t(*Click) < Items.size()) {
    TMenuItem* item = Items[size_t(*Click)];
    if (item->Enabled && item->Count() == 0 && item->Caption != "-")
      SendMessage(owner, WM_COMMAND, item->Command(), 0);
  }
}

}  // namespace zel
