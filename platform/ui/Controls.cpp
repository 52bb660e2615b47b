/*
 * Implements a set of form controls that keep their own state, paint onto a canvas and take input
 * through method calls. Controls form a parent tree: keys enter at the form, reach its active
 * control first and come back up, while painting runs from the form down with an origin passed
 * along. Time and input are scripted too. Timers fire when the virtual clock is advanced, and a
 * modal loop takes its steps from a driver queue. The timer list, the current time, the form
 * registry, the recorded messages and the driver are shared by the whole process, so state left in
 * them carries over from one form to the next.
 */
#include "ui/Controls.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "ui/MenuHost.h"

namespace zel {

// ---- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {}

// The loop runs over a copy because each SetParent(nullptr) erases the child from FControls.
// Children are detached here, not deleted.
TControl::~TControl() {
  Destroying();
  for (TControl* child : std::vector<TControl*>(FControls)) child->SetParent(nullptr);
  SetParent(nullptr);
}

// Moves the control between parents and keeps both directions of the link in step: FParent here
// and FControls there. The free notification lets Notification drop the link if the parent goes
// first.
void TControl::SetParent(TControl* parent) {
  if (parent == FParent) return;
  // The walk starts at the new parent itself, so it also catches a control being given to itself.
  // It runs before anything changes, so a throw leaves the tree as it was. A loop in the parent
  // chain would hang the upward walks below.
  for (TControl* p = parent; p != nullptr; p = p->FParent)
    if (p == this) throw EUiError("A control cannot be its own parent");
  if (FParent != nullptr) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The form is looked up through the old parent while that link still stands, so the form does
    // not keep its focus on a control that is leaving it.
    if (TForm* form = FParent->GetParentForm())
      if (form->ActiveControl() == this) form->SetActiveControl(nullptr);
    FParent->RemoveFreeNotification(this);
  }
  FParent = parent;
  if (parent != nullptr) {
    parent->FControls.push_back(this);
    parent->FreeNotification(this);
  }
}

// Only pointers are dropped here. The component being removed may be the parent or one of the
// children, so both links are checked.
void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FParent) FParent = nullptr;
  FControls.erase(std::remove(FControls.begin(), FControls.end(), component), FControls.end());
}

void TControl::SetBounds(int left, int top, int width, int height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
}

// Adds up the offsets from this control up to, but not including, the form. A button at (5, 3) in
// a panel at (10, 20) gives (15, 23).
TPoint TControl::FormOrigin() const {
  TPoint p{0, 0};
  for (const TControl* c = this; c != nullptr && dynamic_cast<const TForm*>(c) == nullptr; c = c->FParent) {
    p.X += c->Left;
    p.Y += c->Top;
  }
  return p;
}

// The walk ends with true on reaching a form, before that form's own Visible is looked at, so
// controls of a hidden form can count as showing. A control with no form above it is not showing.
bool TControl::IsShowing() const {
  for (const TControl* c = this; c != nullptr; c = c->FParent) {
    if (dynamic_cast<const TForm*>(c) != nullptr) return true;
    if (!c->Visible) return false;
  }
  return false;
}

// One disabled ancestor is enough to disable the control. Unlike IsShowing, this walk takes in the
// form's own flag as well.
bool TControl::IsEnabled() const {
  for (const TControl* c = this; c != nullptr; c = c->FParent)
    if (!c->Enabled) return false;
  return true;
}

// The search starts at the control itself, so a form returns itself.
TForm* TControl::GetParentForm() const {
  for (TControl* c = const_cast<TControl*>(this); c != nullptr; c = c->FParent)
    if (auto* f = dynamic_cast<TForm*>(c)) return f;
  return nullptr;
}

// Sorts a copy, so FControls keeps its paint order. The stable sort leaves controls with equal
// TabOrder in the order they were added to the parent.
std::vector<TControl*> TControl::TabList() const {
  std::vector<TControl*> list(FControls);
  std::stable_sort(list.begin(), list.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
  return list;
}

// The origin is this control's own top left corner on the canvas, and each child gets it shifted
// by its Left and Top. Later children are painted over earlier ones.
void TControl::Paint(TCanvas& canvas, TPoint origin) {
  for (TControl* child : FControls)
    if (child->Visible) child->Paint(canvas, TPoint{origin.X + child->Left, origin.Y + child->Top});
}

// The key goes by reference: a handler that sets it to 0 has used it up, and TForm::KeyDown then
// stops.
void TControl::KeyDown(uint16_t& key) {
  if (OnKeyDown) OnKeyDown(this, key);
}

namespace {

constexpr TColor kFace = RGB(240, 240, 240);
constexpr TColor kBorder = RGB(122, 122, 122);
constexpr TColor kText = RGB(0, 0, 0);
constexpr TColor kDisabledText = RGB(109, 109, 109);

// The clear brush makes Rectangle draw the outline alone, so a Fill done before it stays visible.
// Callers therefore fill first and frame second.
void Frame(TCanvas& canvas, const TRect& r, TColor color) {
  canvas.Brush().Style = bsClear;
  canvas.Pen().Color = color;
  canvas.Pen().Style = psSolid;
  canvas.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
}

void Fill(TCanvas& canvas, const TRect& r, TColor color) {
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Color = color;
  canvas.FillRect(r);
}

// With a solid brush TextOut would paint a box behind the letters; the clear one keeps the
// background.
void DrawTextAt(TCanvas& canvas, int x, int y, const String& text, TColor color) {
  canvas.Brush().Style = bsClear;
  canvas.Font().Color = color;
  canvas.TextOut(x, y, text);
}

// The text's top for a row of height h starting at top.
int Middle(TCanvas& canvas, int top, int h, const String& text) {
  // Empty text is measured as "X" so that it still has a line height. A 14 pixel high text in a 20
  // pixel row starting at 10 gets 10 + (20 - 14) / 2 = 13.
  return top + (h - canvas.TextHeight(text.empty() ? String("X") : text)) / 2;
}

}  // namespace

void TPanel::Paint(TCanvas& canvas, TPoint origin) {
  if (ShowBorder) Frame(canvas, TRect{origin.X, origin.Y, origin.X + Width, origin.Y + Height}, kBorder);
  TControl::Paint(canvas, origin);
}

void TLabel::Paint(TCanvas& canvas, TPoint origin) {
  // The clip region stays on the canvas until it is restored, so without the save and restore pair
  // it would cut off whatever is painted next.
  int saved = canvas.SaveDC();
  canvas.IntersectClipRect(TRect{origin.X, origin.Y, origin.X + Width, origin.Y + Height});
  DrawTextAt(canvas, origin.X, Middle(canvas, origin.Y, Height, Text), Text,
             IsEnabled() ? kText : kDisabledText);
  canvas.RestoreDC(saved);
}

// ---- TEdit

TEdit::TEdit(TComponent* owner) : TControl(owner) { Cursor = crIBeam; }

// Setting the same text again is no change and fires no OnChange, so a handler may write back an
// equal value without starting a loop.
void TEdit::SetText(const String& text) {
  if (text == Text) return;
  Text = text;
  if (OnChange) OnChange(this);
}

// Builds the new value in a local and hands it to SetText once, so OnChange fires at most once for
// the whole input. With the mask "00/00", typing "1234" gives "12/34": the slash is added when the
// 3 arrives. Typing "12/34" gives the same, since the typed slash then meets a digit place and is
// skipped.
void TEdit::TypeText(const String& text) {
  if (ReadOnly) return;
  String value = Text;
  for (char c : text) {
    if (MaxLength > 0 && int(value.size()) >= MaxLength) break;
    if (!EditMask.empty()) {
      if (value.size() >= EditMask.size()) break;
      // Literal characters of the mask come in by themselves.
      while (value.size() < EditMask.size() && EditMask[value.size()] != '0' && EditMask[value.size()] != 'L')
        value += EditMask[value.size()];
      // The literals may have used up the rest of the mask, which leaves no place for this
      // character.
      if (value.size() >= EditMask.size()) break;
      const char m = EditMask[value.size()];
      // The character class functions are undefined for negative values, which a plain char can
      // hold, hence the cast.
      const auto u = static_cast<unsigned char>(c);
      // A character that does not fit its place is dropped and the next one is tried at the same
      // place. Literals already added stay.
      if ((m == '0' && !std::isdigit(u)) || (m == 'L' && !std::isalpha(u))) continue;
    }
    value += c;
  }
  SetText(value);
}

// OnKeyDown runs first and may change or clear the key. Backspace in an empty or read-only edit is
// left unconsumed, so the form still gets it.
void TEdit::KeyDown(uint16_t& key) {
  TControl::KeyDown(key);
  if (key == VK_BACK && !ReadOnly && !Text.empty()) {
    SetText(Text.substr(0, Text.size() - 1));
    key = 0;
  }
}

void TEdit::PaintText(TCanvas& canvas, const TRect& r) {
  // One star stands for each char of the text, and the width and height are worked out from the
  // stars too.
  const String shown = Password ? String(Text.size(), '*') : Text;
  int saved = canvas.SaveDC();
  canvas.IntersectClipRect(TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1});
  DrawTextAt(canvas, r.Left + 4, Middle(canvas, r.Top, r.Height(), shown), shown,
             IsEnabled() ? kText : kDisabledText);
  canvas.RestoreDC(saved);
}

void TEdit::Paint(TCanvas& canvas, TPoint origin) {
  const TRect r{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Fill(canvas, r, clWhite);
  Frame(canvas, r, kBorder);
  PaintText(canvas, r);
}

// ---- TComboEdit

TComboEdit::TComboEdit(TComponent* owner) : TEdit(owner) {}

// OnPopup runs before the list counts as open, which gives a handler the chance to fill Items. A
// second call while it is open does nothing.
void TComboEdit::DropDown() {
  if (FDroppedDown) return;
  if (OnPopup) OnPopup(this);
  FDroppedDown = true;
}

void TComboEdit::CloseUp() { FDroppedDown = false; }

// The index is checked before anything changes, and ItemIndex is set before SetText so that an
// OnChange handler already sees the new index. Picking an item with the current text closes the
// list without an OnChange.
void TComboEdit::PickItem(int index) {
  if (index < 0 || index >= Items.Count())
    throw EUiError("List index out of bounds (" + std::to_string(index) + ")");
  ItemIndex = index;
  SetText(Items[index]);
  CloseUp();
}

void TComboEdit::KeyDown(uint16_t& key) {
  // These keys are used up before the base class sees them, so OnKeyDown does not fire for them.
  if (key == VK_F4 || key == VK_DOWN) {
    DropDown();
    key = 0;
    return;
  }
  TEdit::KeyDown(key);
}

void TComboEdit::Paint(TCanvas& canvas, TPoint origin) {
  const TRect r{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Fill(canvas, r, clWhite);
  Frame(canvas, r, kBorder);
  // The text area stops Height pixels short of the right edge, which leaves a square for the
  // button.
  PaintText(canvas, TRect{r.Left, r.Top, r.Right - Height, r.Bottom});
  // The drop-down button: a small triangle.
  const int cx = r.Right - Height / 2 - 1, cy = r.Top + Height / 2 - 1;
  canvas.Pen().Color = kText;
  // Each line starts one pixel further in and ends one pixel earlier, giving spans of 7, 5, 3 and
  // 1 that form a triangle pointing down.
  for (int i = 0; i < 4; ++i) {
    canvas.MoveTo(cx - 3 + i, cy - 1 + i);
    canvas.LineTo(cx + 4 - i, cy - 1 + i);
  }
}

// ---- buttons and check boxes

TButton::TButton(TComponent* owner) : TControl(owner) {}

// An Action takes the place of OnClick; the two do not both run. The result of Execute is not
// looked at, so a button with a ModalResult passes it on even if its action declined to run.
void TButton::Click() {
  if (!IsEnabled()) return;
  TForm* form = GetParentForm();
  if (Action != nullptr)
    Action->Execute();
  else if (OnClick)
    OnClick(this);
  // Setting the form's ModalResult is what ends the loop in ShowModal. It comes after the handler,
  // so it replaces a result the handler set on the form.
  if (ModalResult != mrNone && form != nullptr) form->ModalResult = ModalResult;
}

void TButton::KeyDown(uint16_t& key) {
  TControl::KeyDown(key);
  if (key == ' ') {
    // The key is marked as used before the handlers behind Click run.
    key = 0;
    Click();
  }
}

void TButton::Paint(TCanvas& canvas, TPoint origin) {
  const TRect r{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Fill(canvas, r, RGB(225, 225, 225));
  TForm* form = GetParentForm();
  const bool focused = form != nullptr && form->ActiveControl() == this;
  Frame(canvas, r, focused || Default ? RGB(0, 120, 215) : RGB(173, 173, 173));
  // A tool button with a picture shows the picture alone.
  auto* bar = dynamic_cast<TToolBar*>(Parent());
  // An index outside the image list falls through to the caption, so such a button still shows
  // something.
  if (bar != nullptr && bar->Images != nullptr && ImageIndex >= 0 && ImageIndex < bar->Images->Count()) {
    bar->Images->Draw(canvas, r.Left + (Width - bar->Images->Width()) / 2,
                      r.Top + (Height - bar->Images->Height()) / 2, ImageIndex, ILD_TRANSPARENT);
    return;
  }
  const String text = StripHotkey(Text);
  const int x = r.Left + (Width - canvas.TextWidth(text)) / 2;
  DrawTextAt(canvas, x, Middle(canvas, r.Top, Height, text), text, IsEnabled() ? kText : kDisabledText);
}

TCheckBox::TCheckBox(TComponent* owner) : TControl(owner) {}

// Checked flips before OnClick, so the handler reads the new state. Setting the field directly
// fires nothing.
void TCheckBox::Click() {
  if (!IsEnabled()) return;
  Checked = !Checked;
  if (OnClick) OnClick(this);
}

void TCheckBox::Paint(TCanvas& canvas, TPoint origin) {
  // The box is 13 pixels square and centred in the height: a control 17 high puts it 2 pixels
  // down.
  const int box = 13, top = origin.Y + (Height - box) / 2;
  const TRect r{origin.X, top, origin.X + box, top + box};
  Fill(canvas, r, clWhite);
  Frame(canvas, r, kText);
  if (Checked) {
    canvas.Pen().Color = kText;
    for (int i = 0; i < 2; ++i) {
      canvas.MoveTo(r.Left + 3, r.Top + 6 + i);
      canvas.LineTo(r.Left + 5, r.Top + 8 + i);
      canvas.LineTo(r.Left + 10, r.Top + 3 + i);
    }
  }
  DrawTextAt(canvas, origin.X + box + 4, Middle(canvas, origin.Y, Height, Text), Text,
             IsEnabled() ? kText : kDisabledText);
}

// ---- actions

bool TAction::Execute() {
  // Update comes first so that a change it makes to Enabled counts for this call. The return value
  // tells whether OnExecute ran.
  Update();
  if (!Enabled || !OnExecute) return false;
  OnExecute(this);
  return true;
}

TAction* TActionList::Add(const String& name) {
  auto* a = new TAction(this);
  a->Name = name;
  Actions.push_back(a);
  return a;
}

// ---- page control

TTabSheet* TPageControl::AddPage(const String& caption) {
  // The page gets the same owner as the page control, or the page control itself if that has none.
  // The parent, set below, is the page control in both cases.
  auto* page = new TTabSheet(Owner() != nullptr ? Owner() : this);
  page->Caption = caption;
  page->SetParent(this);
  // The top 20 pixels are kept for the tabs. A control lower than that gives its page height 0,
  // not a negative one.
  page->SetBounds(0, 20, Width, std::max(0, Height - 20));
  FPages.push_back(page);
  // The first page becomes active, which also fires OnChange; later ones start hidden. The page
  // has to be in FPages by now, or index 0 would fail the range check.
  if (FActive < 0)
    SetActivePageIndex(0);
  else
    page->Visible = false;
  return page;
}

// An index of -1 is allowed and hides all pages. FActive and the Visible flags are both updated
// before OnChange, and choosing the current page again fires nothing.
void TPageControl::SetActivePageIndex(int index) {
  if (index < -1 || index >= PageCount())
    throw EUiError("Page index out of bounds (" + std::to_string(index) + ")");
  if (index == FActive) return;
  FActive = index;
  for (int i = 0; i < PageCount(); ++i) FPages[size_t(i)]->Visible = i == index;
  if (OnChange) OnChange(this);
}

void TPageControl::Paint(TCanvas& canvas, TPoint origin) {
  int x = origin.X + 2;
  for (int i = 0; i < PageCount(); ++i) {
    const String& text = FPages[size_t(i)]->Caption;
    const int w = canvas.TextWidth(text) + 12;
    // The active tab starts 2 pixels higher than the others, so it stands out.
    const TRect tab{x, origin.Y + (i == FActive ? 0 : 2), x + w, origin.Y + 20};
    Fill(canvas, tab, i == FActive ? clWhite : kFace);
    Frame(canvas, tab, kBorder);
    DrawTextAt(canvas, x + 6, Middle(canvas, tab.Top, tab.Bottom - tab.Top, text), text, kText);
    x += w;
  }
  Frame(canvas, TRect{origin.X, origin.Y + 19, origin.X + Width, origin.Y + Height}, kBorder);
  TControl::Paint(canvas, origin);
}

// ---- list view

bool TListView::DragTo(TListView& target) {
  // The drag needs a selection and the target's consent. As accept starts false, a target without
  // an OnDragOver handler refuses. The items themselves are not moved here; that is left to the
  // target's OnDragDrop.
  if (SelCount() == 0) return false;
  bool accept = false;
  if (target.OnDragOver) target.OnDragOver(&target, this, accept);
  if (!accept) return false;
  if (target.OnDragDrop) target.OnDragDrop(&target, this);
  return true;
}

void TListView::Paint(TCanvas& canvas, TPoint origin) {
  const TRect all{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Fill(canvas, all, clWhite);
  Frame(canvas, all, kBorder);
  int saved = canvas.SaveDC();
  canvas.IntersectClipRect(TRect{all.Left + 1, all.Top + 1, all.Right - 1, all.Bottom - 1});
  // Columns with no width of their own are 100 wide. The index may lie past both lists, as with
  // width(0) when there are no columns.
  auto width = [this](size_t i) { return i < ColumnWidths.size() ? ColumnWidths[i] : 100; };
  int x = all.Left + 1;
  for (size_t c = 0; c < Columns.size(); ++c) {
    const TRect h{x, all.Top + 1, x + width(c), all.Top + 1 + HeaderHeight};
    Fill(canvas, h, kFace);
    Frame(canvas, h, kBorder);
    DrawTextAt(canvas, x + 4, Middle(canvas, h.Top, HeaderHeight, Columns[c]), Columns[c], kText);
    x += width(c);
  }
  int y = all.Top + 1 + HeaderHeight;
  for (const auto& item : FItems) {
    if (y >= all.Bottom) break;
    const TRect row{all.Left + 1, y, all.Right - 1, y + RowHeight};
    if (item->Selected) Fill(canvas, row, RGB(204, 232, 255));
    int cx = all.Left + 3;
    if (SmallImages != nullptr) {
      if (item->ImageIndex >= 0)
        SmallImages->Draw(canvas, cx, y + (RowHeight - SmallImages->Height()) / 2, item->ImageIndex,
                          ILD_TRANSPARENT);
      // The space for a picture is kept even for an item that has none, so the captions line up.
      cx += SmallImages->Width() + 2;
    }
    DrawTextAt(canvas, cx, Middle(canvas, y, RowHeight, item->Caption), item->Caption, kText);
    int sx = all.Left + 1 + width(0);
    // The caption fills column 0, so sub-item k belongs under column k + 1. With three columns the
    // sub-items 0 and 1 are drawn; with no columns the limit becomes 1 and none are.
    for (size_t k = 0; k < item->SubItems.size() && k + 1 < std::max<size_t>(Columns.size(), 1); ++k) {
      DrawTextAt(canvas, sx + 4, Middle(canvas, y, RowHeight, item->SubItems[k]), item->SubItems[k], kText);
      sx += width(k + 1);
    }
    y += RowHeight;
  }
  canvas.RestoreDC(saved);
}

// Each item has its own allocation, so the returned reference stays valid while the list grows or
// is sorted, until that item is deleted.
TListItem& TListView::Add() {
  FItems.push_back(std::make_unique<TListItem>());
  return *FItems.back();
}

void TListView::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EUiError("List index out of bounds (" + std::to_string(index) + ")");
  FItems.erase(FItems.begin() + index);
}

// The old selection is kept only if extend and MultiSelect are both set. OnSelectItem fires even
// when the item was already selected.
void TListView::Select(int index, bool extend) {
  if (index < 0 || index >= Count())
    throw EUiError("List index out of bounds (" + std::to_string(index) + ")");
  if (!(extend && MultiSelect))
    for (auto& item : FItems) item->Selected = false;
  FItems[size_t(index)]->Selected = true;
  if (OnSelectItem) OnSelectItem(this);
}

int TListView::ItemFocused() const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[size_t(i)]->Focused) return i;
  return -1;
}

// Rewriting the flag on the whole list keeps at most one item focused, and -1 leaves none.
void TListView::SetItemFocused(int index) {
  if (index < -1 || index >= Count())
    throw EUiError("List index out of bounds (" + std::to_string(index) + ")");
  for (int i = 0; i < Count(); ++i) FItems[size_t(i)]->Focused = i == index;
}

// The point is relative to the list, with a one pixel border around it. With HeaderHeight 20 and
// RowHeight 16, the rows start at 21 and y = 40 gives (40 - 21) / 16 = row 1. The RowHeight test
// also guards the division.
int TListView::ItemAt(int x, int y) const {
  const int top = 1 + HeaderHeight;
  if (x < 1 || x >= Width - 1 || y < top || y >= Height - 1 || RowHeight <= 0) return -1;
  const int row = (y - top) / RowHeight;
  return row < Count() ? row : -1;
}

// FHit is stored first, so it is up to date for the handlers called below. A click beside the rows
// clears the selection but leaves the focused item, and OnSelectItem then fires only if something
// was selected.
void TListView::MouseClick(int x, int y, bool extend, bool doubleClick) {
  FHit = ItemAt(x, y);
  if (FHit >= 0) {
    SetItemFocused(FHit);
    Select(FHit, extend);
  } else if (SelCount() > 0) {
    for (auto& item : FItems) item->Selected = false;
    if (OnSelectItem) OnSelectItem(this);
  }
  if (OnClick) OnClick(this);
  if (doubleClick && OnDblClick) OnDblClick(this);
}

void TListView::KeyDown(uint16_t& key) {
  if ((key == VK_UP || key == VK_DOWN) && Count() > 0) {
    const int from = ItemFocused();
    // With no focused item either arrow goes to row 0. At both ends the clamp keeps the row, and
    // the key still counts as used.
    const int to = from < 0 ? 0 : std::clamp(from + (key == VK_DOWN ? 1 : -1), 0, Count() - 1);
    SetItemFocused(to);
    Select(to);
    key = 0;
    return;
  }
  TControl::KeyDown(key);
}

int TListView::SelCount() const {
  return int(std::count_if(FItems.begin(), FItems.end(), [](const auto& i) { return i->Selected; }));
}

// The search includes from itself, so a loop goes on with the found index plus one. With rows 1
// and 4 selected, 0 gives 1, 2 gives 4 and 5 gives -1.
int TListView::NextSelected(int from) const {
  for (int i = std::max(0, from); i < Count(); ++i)
    if (FItems[size_t(i)]->Selected) return i;
  return -1;
}

// Only the owning pointers change places, so selection and focus travel with their items. Equal
// items keep their order.
void TListView::CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare) {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [&](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
}

// ---- tree view

int TTreeNode::Index() const {
  // Root nodes have no parent, so their siblings are in the tree's own list.
  const auto& list = FParent != nullptr ? FParent->FChildren : FOwner->FRoots;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return int(i);
  return -1;
}

int TTreeNode::Level() const {
  int level = 0;
  for (TTreeNode* p = FParent; p != nullptr; p = p->FParent) ++level;
  return level;
}

// OnExpanded fires only on a real change. The children are walked after it, so those added by the
// handler are included, and the walk goes on below a node that was already open.
void TTreeNode::Expand(bool recursive) {
  if (HasChildren() && !Expanded) {
    Expanded = true;
    if (FOwner->OnExpanded) FOwner->OnExpanded(FOwner, this);
  }
  if (recursive)
    for (auto& c : FChildren) c->Expand(true);
}

void TTreeNode::Collapse(bool recursive) {
  if (Expanded) {
    Expanded = false;
    if (FOwner->OnCollapsed) FOwner->OnCollapsed(FOwner, this);
  }
  if (recursive)
    for (auto& c : FChildren) c->Collapse(true);
}

bool TTreeNode::Selected() const {
  const auto& s = FOwner->FSelection;
  return std::find(s.begin(), s.end(), this) != s.end();
}

void TTreeNode::Delete() { FOwner->DeleteNode(this); }

// Tells whether the ancestors are all open. It does not say whether the row is scrolled into view.
bool TTreeNode::IsVisible() const {
  for (TTreeNode* p = FParent; p != nullptr; p = p->FParent)
    if (!p->Expanded) return false;
  return true;
}

// The rectangle is relative to the tree view, not the canvas. A node under a closed parent has no
// row and gives an empty rectangle.
TRect TTreeNode::DisplayRect(bool textOnly) const {
  const auto rows = FOwner->ShownRows();
  auto it = std::find(rows.begin(), rows.end(), this);
  if (it == rows.end()) return TRect{};
  // Rows count from TopItem, so those scrolled off the top get a negative position. With row 5,
  // TopItem 2 and RowHeight 16, the top is 48 and the bottom 64.
  const int row = int(it - rows.begin()) - FOwner->TopItem;
  TRect r{0, row * FOwner->RowHeight, FOwner->Width, (row + 1) * FOwner->RowHeight};
  if (textOnly) {
    // The extra indent step is the column of the expand mark. No canvas is at hand here, so the
    // width is reckoned at 7 pixels per char: five of them give 39. Hit testing and painting both
    // use this rectangle and so agree.
    r.Left = (Level() + 1) * FOwner->Indent + (ImageIndex >= 0 ? FOwner->ImageWidth : 0);
    r.Right = r.Left + 7 * int(Text.size()) + 4;
  }
  return r;
}

TTreeView::TTreeView(TComponent* owner) : TControl(owner) {}

TTreeView::~TTreeView() {
  Destroying();
  // With this flag set, Forget no longer calls OnDeletion.
  FClearing = true;
  FRoots.clear();
}

// An index out of range is clamped, so 5 in a list of two appends. The sibling list owns the node,
// and the returned pointer is valid until the node is deleted.
TTreeNode* TTreeView::Insert(TTreeNode* parent, int index, const String& text, void* data) {
  auto& list = parent != nullptr ? parent->FChildren : FRoots;
  index = std::clamp(index, 0, int(list.size()));
  auto node = std::make_unique<TTreeNode>(this, parent);
  node->Text = text;
  node->Data = data;
  TTreeNode* raw = node.get();
  list.insert(list.begin() + index, std::move(node));
  return raw;
}

TTreeNode* TTreeView::Add(TTreeNode* parent, const String& text, void* data) {
  return Insert(parent, parent != nullptr ? parent->Count() : RootCount(), text, data);
}

// Prepares a subtree for deletion without freeing anything. Children go before their parent, and
// each node is out of the selection, but still alive, when OnDeletion gets it.
void TTreeView::Forget(TTreeNode* node) {
  for (auto& c : node->FChildren) Forget(c.get());
  FSelection.erase(std::remove(FSelection.begin(), FSelection.end(), node), FSelection.end());
  if (OnDeletion && !FClearing) OnDeletion(this, node);
}

// Forget has to come first, as the erase frees the node and everything below it. Pointers to any
// of them are invalid afterwards.
void TTreeView::DeleteNode(TTreeNode* node) {
  Forget(node);
  auto& list = node->FParent != nullptr ? node->FParent->FChildren : FRoots;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == node; }),
             list.end());
}

void TTreeView::MoveNode(TTreeNode* node, TTreeNode* parent, int index) {
  // Moving a node below itself would cut the subtree off from the roots in a cycle. The check runs
  // before the node is taken out, so a throw changes nothing.
  for (TTreeNode* p = parent; p != nullptr; p = p->FParent)
    if (p == node) throw EUiError("A node cannot move into its own subtree");
  auto& from = node->FParent != nullptr ? node->FParent->FChildren : FRoots;
  auto it = std::find_if(from.begin(), from.end(), [&](const auto& p) { return p.get() == node; });
  const bool sameList = node->FParent == parent;
  const int oldIndex = int(it - from.begin());
  // Ownership moves to a local first, so erasing the emptied slot does not free the node. Its
  // address stays the same, which keeps the selection valid.
  std::unique_ptr<TTreeNode> owned = std::move(*it);
  from.erase(it);
  // The index refers to the list before the removal, which shifts later siblings down by one.
  // Moving A to index 2 in A, B, C becomes index 1 in B, C and gives B, A, C.
  if (sameList && oldIndex < index) --index;
  auto& to = parent != nullptr ? parent->FChildren : FRoots;
  index = std::clamp(index, 0, int(to.size()));
  owned->FParent = parent;
  to.insert(to.begin() + index, std::move(owned));
}

void TTreeView::Clear() {
  // Handlers are told about all nodes before any is freed, so they can still read the others.
  for (auto& r : FRoots) Forget(r.get());
  FRoots.clear();
  FSelection.clear();
}

// Lists each node ahead of its children, open or not. AbsoluteIndex is the position in this order.
std::vector<TTreeNode*> TTreeView::AllNodes() const {
  std::vector<TTreeNode*> out;
  std::function<void(TTreeNode*)> visit = [&](TTreeNode* n) {
    out.push_back(n);
    for (int i = 0; i < n->Count(); ++i) visit(n->Item(i));
  };
  for (const auto& r : FRoots) visit(r.get());
  return out;
}

int TTreeView::AbsoluteIndex(const TTreeNode* node) const {
  const auto all = AllNodes();
  auto it = std::find(all.begin(), all.end(), node);
  return it == all.end() ? -1 : int(it - all.begin());
}

// Like AllNodes, but it does not go below closed nodes. DisplayRect, GetNodeAt and Paint all take
// their row numbers from this list, so they agree on which node is in which row.
std::vector<TTreeNode*> TTreeView::ShownRows() const {
  std::vector<TTreeNode*> out;
  std::function<void(TTreeNode*)> visit = [&](TTreeNode* n) {
    out.push_back(n);
    if (n->Expanded)
      for (int i = 0; i < n->Count(); ++i) visit(n->Item(i));
  };
  for (const auto& r : FRoots) visit(r.get());
  return out;
}

TTreeNode* TTreeView::GetNodeAt(int x, int y) const {
  if (x < 0 || x >= Width || y < 0) return nullptr;
  const auto rows = ShownRows();
  // With RowHeight 16 and TopItem 3, y = 40 gives 40 / 16 + 3 = row 5.
  const int row = y / RowHeight + TopItem;
  return row < int(rows.size()) ? rows[size_t(row)] : nullptr;
}

uint32_t TTreeView::GetHitTestInfoAt(int x, int y) const {
  TTreeNode* node = GetNodeAt(x, y);
  if (node == nullptr) return htNowhere;
  // The zones run from left to right. At level 1 with Indent 20, x below 20 is indent, 20 to 39 is
  // the mark (or indent for a node without children), and from 40 on come the picture, if there is
  // one, and the label.
  const int indentEnd = node->Level() * Indent;
  if (x < indentEnd) return htOnIndent;
  if (x < indentEnd + Indent) return node->HasChildren() ? htOnButton : htOnIndent;
  const TRect text = node->DisplayRect(true);
  if (node->ImageIndex >= 0 && x < text.Left) return htOnItem | htOnIcon;
  if (x < text.Right) return htOnItem | htOnLabel;
  return htNowhere;
}

// Null clears the selection. Extending to a node that is already selected keeps it selected once,
// and OnChange fires in each case.
void TTreeView::Select(TTreeNode* node, bool extend) {
  if (node == nullptr) {
    FSelection.clear();
  } else if (extend && MultiSelect) {
    if (!node->Selected()) FSelection.push_back(node);
  } else {
    FSelection.assign(1, node);
  }
  if (OnChange) OnChange(this, node);
}

// Updates can be nested; only the end that brings the count back to zero adds a repaint.
void TTreeView::EndUpdate() {
  // An end without a begin is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) ++FRepaints;
}

// A null parent sorts the roots. Only the owning pointers move, so node pointers and the selection
// stay valid.
void TTreeView::CustomSort(TTreeNode* parent, const std::function<int(TTreeNode*, TTreeNode*)>& compare,
                           bool recursive) {
  auto& list = parent != nullptr ? parent->FChildren : FRoots;
  std::stable_sort(list.begin(), list.end(),
                   [&](const auto& a, const auto& b) { return compare(a.get(), b.get()) < 0; });
  if (recursive)
    for (auto& n : list) CustomSort(n.get(), compare, true);
}

bool TTreeView::DragTo(TTreeNode* node, TTreeView& target, int x, int y) {
  // OnStartDrag fires even if the target then refuses. The tree is not changed here: a drop
  // handler has to do that itself, for instance with MoveNode.
  if (OnStartDrag) OnStartDrag(this, node);
  bool accept = false;
  if (target.OnDragOver) target.OnDragOver(&target, node, x, y, accept);
  if (!accept) return false;
  if (target.OnDragDrop) target.OnDragDrop(&target, node, x, y);
  return true;
}

void TTreeView::Paint(TCanvas& canvas, TPoint origin) {
  const TRect all{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Fill(canvas, all, clWhite);
  Frame(canvas, all, kBorder);
  int saved = canvas.SaveDC();
  canvas.IntersectClipRect(TRect{all.Left + 1, all.Top + 1, all.Right - 1, all.Bottom - 1});
  const auto rows = ShownRows();
  for (size_t i = size_t(std::max(0, TopItem)); i < rows.size(); ++i) {
    TTreeNode* n = rows[i];
    TRect r = n->DisplayRect(false);
    // DisplayRect is relative to the tree, so the origin is added to get canvas positions.
    r.Left += origin.X;
    r.Right += origin.X;
    r.Top += origin.Y;
    r.Bottom += origin.Y;
    if (r.Top >= all.Bottom) break;
    bool defaultDraw = true;
    if (OnCustomDrawItem) OnCustomDrawItem(this, n, canvas, r, defaultDraw);
    // A handler that clears defaultDraw takes over the row: no picture, highlight or text is drawn
    // here.
    if (!defaultDraw) continue;
    TRect t = n->DisplayRect(true);
    // A selected node without a SelectedIndex of its own keeps its normal picture.
    const int image = n->Selected() && n->SelectedIndex >= 0 ? n->SelectedIndex : n->ImageIndex;
    if (Images != nullptr && image >= 0)
      Images->Draw(canvas, origin.X + t.Left - ImageWidth, r.Top + (RowHeight - Images->Height()) / 2, image,
                   ILD_TRANSPARENT);
    if (n->Selected())
      Fill(canvas, TRect{origin.X + t.Left, r.Top, origin.X + t.Right, r.Bottom}, RGB(204, 232, 255));
    // Both marks are placed by the height of "+", so the mark does not jump when a node opens.
    if (n->HasChildren())
      DrawTextAt(canvas, r.Left + n->Level() * Indent + 4, Middle(canvas, r.Top, RowHeight, "+"),
                 n->Expanded ? "-" : "+", kText);
    DrawTextAt(canvas, origin.X + t.Left + 2, Middle(canvas, r.Top, RowHeight, n->Text), n->Text, kText);
  }
  canvas.RestoreDC(saved);
}

// ---- status bar and tool bar

void TStatusBar::Paint(TCanvas& canvas, TPoint origin) {
  const TRect r{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  Fill(canvas, r, kFace);
  canvas.Pen().Color = kBorder;
  canvas.MoveTo(r.Left, r.Top);
  canvas.LineTo(r.Right, r.Top);
  // Without panels the bar shows SimpleText. Returning here also keeps the division below from
  // having a zero divisor.
  if (Panels.empty()) {
    DrawTextAt(canvas, r.Left + 4, Middle(canvas, r.Top, Height, SimpleText), SimpleText, kText);
    return;
  }
  const int w = Width / int(Panels.size());
  for (size_t i = 0; i < Panels.size(); ++i)
    DrawTextAt(canvas, r.Left + int(i) * w + 4, Middle(canvas, r.Top, Height, Panels[i]), Panels[i], kText);
}

TButton* TToolBar::AddButton(const String& name, TAction* action) {
  auto* b = new TButton(Owner() != nullptr ? Owner() : this);
  b->Name = name;
  b->Action = action;
  if (action != nullptr) {
    b->Text = action->Caption;
    b->ImageIndex = action->ImageIndex;
  }
  int left = 0;
  // The new button goes at the right edge of the furthest control. It is not a child yet, so its
  // own bounds do not count. After two buttons 23 wide the third starts at 46.
  for (int i = 0; i < ControlCount(); ++i) left = std::max(left, Controls(i)->Left + Controls(i)->Width);
  b->SetBounds(left, 0, 23, Height > 0 ? Height : 22);
  // Tool buttons are left out of the Tab order built by FocusOrder.
  b->TabStop = false;
  b->SetParent(this);
  return b;
}

// ---- timers on the virtual clock

namespace {
// The current virtual time, which only Advance and Reset change. Real time plays no part.
int64_t gNow = 0;
// The list is created on first use, so a timer built during static initialisation finds it ready.
// It does not own the timers; they add and remove themselves.
std::vector<TTimer*>& Timers() {
  static std::vector<TTimer*> timers;
  return timers;
}
}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  Timers().push_back(this);
  Restart();
}

TTimer::~TTimer() {
  Destroying();
  auto& t = Timers();
  t.erase(std::remove(t.begin(), t.end(), this), t.end());
}

void TTimer::Restart() { FDueAt = gNow + FInterval; }

// A new interval counts from now; time already waited is lost.
void TTimer::SetInterval(uint32_t ms) {
  FInterval = ms;
  Restart();
}

void TTimer::SetEnabled(bool on) {
  // Enabling a timer that is already running does not put off its next tick.
  if (on && !FEnabled) Restart();
  FEnabled = on;
}

int64_t TVirtualClock::Now() { return gNow; }

// Steps from one due time to the next, so each handler sees its own moment as Now. From 0 with an
// interval of 100, Advance(250) fires at 100 and 200 and ends at 250, with the next tick due at
// 300. A negative step counts as 0. Of timers due at the same time, the one registered first fires
// first.
void TVirtualClock::Advance(int64_t ms) {
  const int64_t end = gNow + std::max<int64_t>(ms, 0);
  for (;;) {
    // The earliest due timer that fires by the end; the list is looked at
    // afresh each time, as a handler may add, stop or free timers.
    TTimer* next = nullptr;
    for (TTimer* t : Timers())
      if (t->FEnabled && t->FInterval > 0 && t->OnTimer && t->FDueAt <= end &&
          (next == nullptr || t->FDueAt < next->FDueAt))
        next = t;
    if (next == nullptr) break;
    // A timer can be overdue, for example when OnTimer was set late. The maximum keeps the clock
    // from running backwards for it.
    gNow = std::max(gNow, next->FDueAt);
    // The next due time is set before the handler runs, so a change made there stands. The timer
    // is not touched after the call, as the handler may have freed it.
    next->FDueAt = gNow + next->FInterval;
    next->OnTimer(next);
  }
  gNow = end;
}

void TVirtualClock::Reset() {
  gNow = 0;
  // Due times are absolute, so without a restart the timers would wait for the clock to climb back
  // to its old value.
  for (TTimer* t : Timers()) t->Restart();
}

// ---- forms

TForm::TForm(TComponent* owner) : TControl(owner) { Visible = false; }

TForm::~TForm() {
  Destroying();
  if (Screen().ActiveForm == this) Screen().ActiveForm = nullptr;
}

void TForm::Notification(TComponent* component, TOperation operation) {
  TControl::Notification(component, operation);
  // The control is on its way out, so the pointer is dropped without an OnExit.
  if (operation == opRemove && component == FActive) FActive = nullptr;
}

// Moves the focus in a fixed order: OnExit of the old control, then OnEnter of the new one. Null
// takes the focus away. A control that cannot take it or belongs to another form is refused before
// anything changes.
void TForm::SetActiveControl(TControl* control) {
  if (control != nullptr && (!control->CanFocus() || control->GetParentForm() != this))
    throw EUiError("Cannot focus a disabled or invisible window");
  if (control == FActive) return;
  // A hidden form only notes the control; the events come with a shown one.
  TControl* old = FActive;
  // During OnExit the form has no active control, so a handler does not see the old one as still
  // focused.
  FActive = nullptr;
  if (old != nullptr) {
    old->RemoveFreeNotification(this);
    if (Visible && old->OnExit) old->OnExit(old);
  }
  FActive = control;
  if (control != nullptr) {
    // This is how Notification learns that the focused control is being destroyed.
    control->FreeNotification(this);
    if (Visible && control->OnEnter) control->OnEnter(control);
  }
}

// Walks the tree depth first, with a container ahead of its children. A hidden or disabled control
// drops out with everything inside it, while one that merely is no tab stop still has its children
// visited.
std::vector<TControl*> TForm::FocusOrder() const {
  std::vector<TControl*> out;
  std::function<void(const TControl*)> visit = [&](const TControl* c) {
    for (TControl* child : c->TabList()) {
      if (!child->Visible || !child->Enabled) continue;
      if (child->CanFocus() && child->TabStop) out.push_back(child);
      visit(child);
    }
  };
  visit(this);
  return out;
}

void TForm::SelectNext(bool forward) {
  const auto order = FocusOrder();
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), FActive);
  size_t i;
  if (it == order.end())
    i = forward ? 0 : order.size() - 1;
  else {
    const size_t pos = size_t(it - order.begin());
    // Wraps around at both ends. Adding the size before taking off one keeps the unsigned value
    // from going below zero: with three controls, back from 0 gives (0 + 3 - 1) % 3 = 2.
    i = forward ? (pos + 1) % order.size() : (pos + order.size() - 1) % order.size();
  }
  SetActiveControl(order[i]);
}

namespace {
// Returns the first match, depth first. A button inside a hidden container is not found, and a
// disabled one is passed over.
TButton* FindButton(const TControl& c, bool cancel) {
  for (int i = 0; i < c.ControlCount(); ++i) {
    TControl* child = c.Controls(i);
    if (!child->Visible) continue;
    if (auto* b = dynamic_cast<TButton*>(child))
      if (b->Enabled && (cancel ? b->Cancel : b->Default)) return b;
    if (TButton* b = FindButton(*child, cancel)) return b;
  }
  return nullptr;
}
}  // namespace

// The key goes to the active control, then to the form's OnKeyDown, and only then to the form's
// own use of Escape, Enter and Tab. Setting it to 0 at an earlier stage stops the rest.
void TForm::KeyDown(uint16_t& key) {
  if (FActive != nullptr) FActive->KeyDown(key);
  if (key == 0) return;
  TControl::KeyDown(key);
  if (key == VK_ESCAPE || key == VK_RETURN) {
    if (TButton* b = FindButton(*this, key == VK_ESCAPE)) {
      key = 0;
      b->Click();
    }
  } else if (key == VK_TAB) {
    key = 0;
    SelectNext(true);
  }
}

void TForm::Show() {
  if (Visible) return;
  Visible = true;
  // Set before OnShow, so the handler already finds this form active.
  Screen().ActiveForm = this;
  if (OnShow) OnShow(this);
}

void TForm::Hide() {
  if (!Visible) return;
  Visible = false;
  if (Screen().ActiveForm == this) Screen().ActiveForm = nullptr;
  if (OnHide) OnHide(this);
}

void TForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  // For a modal form Close only sets a result. The loop in ShowModal sees it, fires OnClose and
  // hides the form.
  if (FModal) {
    if (ModalResult == mrNone) ModalResult = mrCancel;
    return;
  }
  if (OnClose) OnClose(this);
  Hide();
}

TModalResult TForm::ShowModal() {
  if (FModal) throw EUiError("Cannot make a visible window modal");
  ModalResult = mrNone;
  FModal = true;
  // The modal form is the active one while its loop runs.
  struct Done {
    TForm* Self;
    TComponent* Before;
    // Runs on a normal return and on an exception alike. Hide clears ActiveForm if it is this
    // form, so the earlier form has to be put back after it.
    ~Done() {
      Self->FModal = false;
      Self->Hide();
      Screen().ActiveForm = Before;
    }
  } done{this, Screen().ActiveForm};
  Screen().ActiveForm = this;
  Show();
  // A failing handler is reported and the loop goes on, as in the
  // application's own loop.
  auto guarded = [this](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      Application().HandleException(e);
    }
    // Checked after a failed handler too. OnCloseQuery can refuse the result, which sets it back
    // to mrNone and keeps the loop going.
    if (ModalResult != mrNone) {
      bool canClose = true;
      if (OnCloseQuery) OnCloseQuery(this, canClose);
      if (!canClose) ModalResult = mrNone;
    }
  };
  // Each turn handles the posted messages first and then takes one step from the driver.
  while (ModalResult == mrNone) {
    guarded([this] { ProcessMessages(); });
    if (ModalResult != mrNone) break;
    std::function<void()> step = TUiDriver::Instance().NextStep();
    // With no step left the form could not be closed, so the loop throws instead of spinning. This
    // is outside guarded, so the exception leaves ShowModal, and OnClose does not fire.
    if (!step) throw EUiError("The modal loop of " + Name + " has no more input");
    guarded(step);
  }
  if (OnClose) OnClose(this);
  return ModalResult;
}

// An empty handler removes the entry for the message.
void TForm::SetMessageHandler(uint32_t msg, std::function<void(TMessage&)> handler) {
  if (handler)
    FHandlers[msg] = std::move(handler);
  else
    FHandlers.erase(msg);
}

intptr_t TForm::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TMessage m{msg, wParam, lParam, 0};
  auto it = FHandlers.find(msg);
  if (it != FHandlers.end()) {
    // The handler is copied so that it can replace or remove its own entry while it runs. A
    // message without a handler gives the result 0.
    auto handler = it->second;
    handler(m);
  }
  return m.Result;
}

// Only queues the message; it is handled when ProcessMessages runs.
void TForm::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  FPosted.push_back(TMessage{msg, wParam, lParam, 0});
}

int TForm::ProcessMessages() {
  int n = 0;
  // Messages posted while the queue runs wait for the next turn.
  for (size_t count = FPosted.size(); count > 0 && !FPosted.empty(); --count) {
    TMessage m = FPosted.front();
    // Taken off the queue before it is handled, so a handler that calls ProcessMessages itself
    // does not get it again. Such a nested call can empty the queue, hence the second test in the
    // loop.
    FPosted.pop_front();
    Perform(m.Msg, m.WParam, m.LParam);
    ++n;
  }
  return n;
}

void TForm::Paint(TCanvas& canvas, TPoint origin) {
  // The background goes first, as it would cover the children otherwise.
  Fill(canvas, TRect{origin.X, origin.Y, origin.X + Width, origin.Y + Height}, kFace);
  TControl::Paint(canvas, origin);
}

// ---- the class registry of forms

namespace {
// Created on first use, so classes can be registered during static initialisation.
std::map<String, TFormFactory>& FormClasses() {
  static std::map<String, TFormFactory> classes;
  return classes;
}
}  // namespace

// A second registration under the same name throws and leaves the first one in place.
void RegisterFormClass(const String& className, TFormFactory make) {
  if (FormClassRegistered(className)) throw EUiError("Class " + className + " is already registered");
  FormClasses()[className] = std::move(make);
}

bool FormClassRegistered(const String& className) { return FormClasses().count(className) != 0; }

TForm* CreateFormByClassName(const String& className, TComponent* owner) {
  auto it = FormClasses().find(className);
  if (it == FormClasses().end()) throw EClassNotFound("Class " + className + " not found");
  return it->second(owner);
}

TCursor GetScreenCursor() { return Screen().Cursor; }
void SetScreenCursor(TCursor cursor) { Screen().Cursor = cursor; }

// Collects the texts passed to MessageDlg. The reference lets a caller read the list and empty it.
std::vector<String>& AskedMessages() {
  static std::vector<String> asked;
  return asked;
}

// Does not wait for anyone: it records the text and takes the next queued answer, or mrCancel if
// there is none.
TModalResult MessageDlg(const String& text, uint32_t /*buttons*/) {
  AskedMessages().push_back(text);
  return TUiDriver::Instance().NextAnswer().value_or(mrCancel);
}

// ---- the driver

TUiDriver& TUiDriver::Instance() {
  static TUiDriver driver;
  return driver;
}

// An empty function means that no steps are left. The step is off the queue before it runs, so if
// it opens another modal form, that loop goes on with the steps after it.
std::function<void()> TUiDriver::NextStep() {
  if (FSteps.empty()) return nullptr;
  auto step = std::move(FSteps.front());
  FSteps.pop_front();
  return step;
}

std::optional<TModalResult> TUiDriver::NextAnswer() {
  if (FAnswers.empty()) return std::nullopt;
  TModalResult a = FAnswers.front();
  FAnswers.pop_front();
  return a;
}

namespace {
// Throws for a control the user could not reach. One that is reachable but cannot take the focus
// passes, and the focus stays where it was.
void FocusFor(TControl& control) {
  if (!control.IsShowing() || !control.IsEnabled())
    throw EUiError("Cannot focus a disabled or invisible window");
  if (TForm* form = control.GetParentForm())
    if (control.CanFocus()) form->SetActiveControl(&control);
}
}  // namespace

// Replaces the old text as a user would. OnChange can fire twice, once for the clearing and once
// for the new text.
void TUiDriver::Type(TEdit& edit, const String& text) {
  FocusFor(edit);
  edit.SetText(String());
  edit.TypeText(text);
}

// A control that is neither a button nor a check box only gets the focus.
void TUiDriver::Click(TControl& control) {
  FocusFor(control);
  if (auto* b = dynamic_cast<TButton*>(&control))
    b->Click();
  else if (auto* c = dynamic_cast<TCheckBox*>(&control))
    c->Click();
}

void TUiDriver::ClickAt(TListView& list, int x, int y, bool extend) {
  FocusFor(list);
  list.MouseClick(x, y, extend);
}

// Sent as two clicks, so OnClick fires twice and OnDblClick once, after the second.
void TUiDriver::DblClickAt(TListView& list, int x, int y) {
  FocusFor(list);
  list.MouseClick(x, y, false, false);
  list.MouseClick(x, y, false, true);
}

void TUiDriver::Key(TForm& form, uint16_t key) { form.KeyDown(key); }

void TUiDriver::ChooseMenuItem(std::optional<int> position) {
  // Static, so the address handed to SetMenuHost stays valid after this call returns.
  static TMenuHost host;
  SetMenuHost(&host);
  host.Select = position;
  host.Click = position;
}

void TUiDriver::DropDown(TComboEdit& combo) {
  FocusFor(combo);
  combo.DropDown();
}

// ---- the renderer

TBitmap RenderForm(TForm& form) {
  // The bitmap has the size of the client area and the form is painted from its corner. The form's
  // own Visible is not checked, so a form that was not shown can be rendered too.
  TBitmap bitmap(form.ClientWidth(), form.ClientHeight());
  form.Paint(bitmap.Canvas(), TPoint{0, 0});
  return bitmap;
}

void RenderFormToPng(TForm& form, const String& path) { WritePng(RenderForm(form), path); }

}  // namespace zel
