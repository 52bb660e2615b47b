/*
 * Popup menus register themselves in one module-wide list, whose hidden window receives the
 * messages a tracked menu sends. Popup hands that window to TrackPopupMenu, and
 * TPopupList::WndProc offers the messages it knows to the registered menus until one recognises
 * the item or menu handle. Draw and measure requests go on through WndMessage and Dispatch to
 * WMDrawItem or WMMeasureItem, which lend the menu a canvas through FCanvas and call the active
 * item painter. Changes of style, painter or main image list lead to RefreshMenu where owner
 * drawing has to be switched.
 */
#include "RwbMenus.h"

#include <algorithm>

namespace zel {

namespace {

std::unique_ptr<TPopupList> gPopupList;

uint16_t LoWord(uintptr_t v) { return uint16_t(v & 0xFFFF); }
// For 0x00900002 this gives 0x0090 and LoWord gives 0x0002; the mask drops anything above bit 31
// of a 64-bit value.
uint16_t HiWord(uintptr_t v) { return uint16_t((v >> 16) & 0xFFFF); }

}  // namespace

TPopupList* PopupList() { return gPopupList.get(); }

// Menus may outlive the list: their destructor tests gPopupList before removing itself, and Popup
// passes window 0 once the list is gone.
void FinalizeMenus() { gPopupList.reset(); }

void TPopupList::Add(TPopupMenuEx* popup) {
  // The window exists only while a menu is registered, so the first one creates it. The callback
  // captures this, so the list has to stay at one address; gPopupList keeps it on the heap.
  if (FMenus.empty()) Window = AllocateHWnd([this](TMessage& msg) { WndProc(msg); });
  FMenus.push_back(popup);
}

void TPopupList::Remove(TPopupMenuEx* popup) {
  // std::remove only moves the kept pointers forward and erase cuts the tail. A menu that is not
  // in the list changes nothing.
  FMenus.erase(std::remove(FMenus.begin(), FMenus.end(), popup), FMenus.end());
  if (FMenus.empty() && Window != 0) {
    DeallocateHWnd(Window);
    Window = 0;
  }
}

// Menus are asked in the order they were added and the first match ends the search. If none
// matches, done stays false and DefWindowProc supplies the result.
void TPopupList::WndProc(TMessage& msg) {
  try {
    // The loops walk a copy because a handler may create or remove menus, which would invalidate
    // iterators into FMenus.
    const std::vector<TPopupMenuEx*> menus = FMenus;
    bool done = false;
    switch (msg.Msg) {
      case WM_DRAWITEM:
      case WM_MEASUREITEM:
        for (TPopupMenuEx* menu : menus) {
          bool handled = false;
          menu->WndMessage(nullptr, msg, handled);
          if (handled) {
            done = true;
            break;
          }
        }
        break;
      case WM_COMMAND:
        for (TPopupMenuEx* menu : menus)
          if (menu->DispatchCommand(LoWord(msg.WParam))) {
            done = true;
            break;
          }
        break;
      case WM_INITMENUPOPUP:
        for (TPopupMenuEx* menu : menus)
          if (menu->DispatchPopup(intptr_t(msg.WParam))) {
            done = true;
            break;
          }
        break;
      case WM_MENUSELECT: {
        const uint16_t flags = HiWord(msg.WParam);
        intptr_t id = LoWord(msg.WParam);
        TFindItemKind kind = fkCommand;
        // For an item that opens a submenu the low word is a position in the menu given by LParam,
        // not a command id. With WParam 0x00900002, flags is 0x0090, which holds MF_POPUP (0x10)
        // and MF_HILITE (0x80), so the submenu at position 2 is looked up and the search goes by
        // handle.
        if (flags & MF_POPUP) {
          kind = fkHandle;
          id = GetSubMenu(msg.LParam, LoWord(msg.WParam));
        }
        for (TPopupMenuEx* menu : menus) {
          TMenuItem* item = menu->FindItem(id, kind);
          if (item == nullptr) continue;
          Application().Hint = item->Hint;
          // A menu left at crDefault does not touch the pointer; any other cursor shows while the
          // item is highlighted and gives way to the default one otherwise.
          if (menu->Cursor != crDefault)
            SetCursor((flags & MF_HILITE) ? Screen().Cursors(menu->Cursor) : Screen().Cursors(crDefault));
          done = true;
          break;
        }
        // No menu owns the selected item, so the hint of the item before it must not stay on
        // display.
        if (!done) Application().Hint = String();
        break;
      }
      case WM_MENUCHAR:
        // LParam is the handle of the active menu, which can be the popup itself or one of its
        // submenus, so both are compared.
        for (TPopupMenuEx* menu : menus)
          if (menu->Handle() == msg.LParam || menu->FindItem(msg.LParam, fkHandle) != nullptr) {
            menu->ProcessMenuChar(msg);
            done = true;
            break;
          }
        break;
      case WM_HELP:
        // Without an active form there is no help to show; a menu that holds
        // the item still takes the message.
        for (TPopupMenuEx* menu : menus)
          if (menu->FindItem(msg.LParam, fkHandle) != nullptr || menu->Handle() == msg.LParam) {
            done = true;
            break;
          }
        break;
      default: return;
    }
    if (!done) msg.Result = DefWindowProc(Window, msg.Msg, msg.WParam, msg.LParam);
  } catch (const std::exception& e) {
    // An exception must not leave through the window callback, so it is reported here;
    // DefWindowProc is then skipped.
    Application().HandleException(e);
  }
}

// False for null and for a direct child of a main menu's root, true otherwise. An item on the bar
// has the root as parent, and the root has no parent, so the menu type decides; an entry one level
// below has a grandparent and returns true at once.
bool IsItemPopup(const TMenuItem* item) {
  if (item == nullptr) return false;
  const TMenuItem* parent = item->Parent();
  if (parent == nullptr || parent->Parent() != nullptr) return true;
  const TMenu* menu = parent->GetParentMenu();
  return menu == nullptr || !menu->IsMainMenu();
}

bool UseFlatMenubars() { return false; }

// With new style controls the colour is left as it was, so a caller that needs a certain colour
// sets it afterwards, as WMDrawItem does.
void SetDefaultMenuFont(TFont& font) {
  if (NewStyleControls) {
    const TFont& menuFont = Screen().MenuFont;
    font.Name = menuFont.Name;
    font.Size = menuFont.Size;
    font.Style = menuFont.Style;
    return;
  }
  font.Name = "System";
  font.Size = 8;
  font.Color = clMenuText;
  font.Style = 0;
}

TPopupMenuEx::TPopupMenuEx(TComponent* owner) : TPopupMenu(owner) {
  if (!gPopupList) gPopupList = std::make_unique<TPopupList>();
  // FStyle already starts as msStandard, so SetStyle(msStandard) would return early; the matching
  // painter is made directly.
  FStyleItemPainter = CreateStylePainter(msStandard, this);
  gPopupList->Add(this);
  FImageChangeLink.OnChange = [this](TCustomImageList* sender) { ImageListChange(sender); };
  FDisabledImageChangeLink.OnChange = [this](TCustomImageList* sender) { DisabledImageListChange(sender); };
  FHotImageChangeLink.OnChange = [this](TCustomImageList* sender) { HotImageListChange(sender); };
  PopupPoint = TPoint{-1, -1};
}

TPopupMenuEx::~TPopupMenuEx() {
  Destroying();
  // Each image list holds the address of a link inside this object, so the links come off before
  // the members are destroyed.
  if (Images() != nullptr) Images()->UnRegisterChanges(&FImageChangeLink);
  if (FDisabledImages != nullptr) FDisabledImages->UnRegisterChanges(&FDisabledImageChangeLink);
  if (FHotImages != nullptr) FHotImages->UnRegisterChanges(&FHotImageChangeLink);
  if (FItemPainter != nullptr) FItemPainter->RemoveFreeNotification(this);
  FStyleItemPainter.reset();
  if (gPopupList) gPopupList->Remove(this);
}

std::unique_ptr<TCustomMenuItemPainter> TPopupMenuEx::CreateStylePainter(TMenuStyle style,
                                                                         TPopupMenuEx* menu) {
  std::unique_ptr<TCustomMenuItemPainter> painter;
  switch (style) {
    case msOwnerDraw: painter = std::make_unique<TOwnerDrawMenuItemPainter>(menu); break;
    case msBtnLowered: painter = std::make_unique<TBtnMenuItemPainter>(menu, true); break;
    case msBtnRaised: painter = std::make_unique<TBtnMenuItemPainter>(menu, false); break;
    case msOffice: painter = std::make_unique<TOfficeMenuItemPainter>(menu); break;
    case msXP: painter = std::make_unique<TXPMenuItemPainter>(menu); break;
    // msStandard lands here and so does msItemPainter, so the result is never null.
    default: painter = std::make_unique<TStandardMenuItemPainter>(menu); break;
  }
  painter->SetMenu(menu);
  return painter;
}

void TPopupMenuEx::SetStyle(TMenuStyle value) {
  if (value == FStyle) return;
  // Stored before SetItemPainter(nullptr), because that call refreshes the menu and the refresh
  // reads the style. With msItemPainter the existing built-in painter is kept as a fallback.
  FStyle = value;
  if (value != msItemPainter) {
    SetItemPainter(nullptr);
    FStyleItemPainter.reset();
    FStyleItemPainter = CreateStylePainter(value, this);
  }
  RefreshMenu(IsOwnerDrawMenu());
}

void TPopupMenuEx::SetItemPainter(TCustomMenuItemPainter* value) {
  if (value == FItemPainter) return;
  if (FItemPainter != nullptr) {
    FItemPainter->SetMenu(nullptr);
    FItemPainter->RemoveFreeNotification(this);
  }
  FItemPainter = value;
  if (value != nullptr) {
    // This cannot loop: SetStyle calls back only for a built-in style, and then with null, which
    // skips this branch.
    SetStyle(msItemPainter);
    value->FreeNotification(this);
    value->SetMenu(this);
  }
  Refresh();
}

TCustomMenuItemPainter* TPopupMenuEx::GetActiveItemPainter() const {
  // Under msItemPainter without a painter, for example after it was removed, the last built-in
  // painter takes over.
  if (FStyle == msItemPainter && FItemPainter != nullptr) return FItemPainter;
  return FStyleItemPainter.get();
}

// A standard menu is drawn by the system until it gets a non-empty image list: msStandard with an
// empty list gives false, with one image true.
bool TPopupMenuEx::IsOwnerDrawMenu() const {
  return FStyle != msStandard || (Images() != nullptr && Images()->Count() > 0);
}

void TPopupMenuEx::RefreshMenu(bool ownerDraw) {
  // At design time owner drawing stays off whatever the style asks for.
  SetOwnerDraw(ownerDraw && !(ComponentState() & csDesigning));
}

void TPopupMenuEx::Loaded() {
  TPopupMenu::Loaded();
  if (IsOwnerDrawMenu()) RefreshMenu(true);
}

void TPopupMenuEx::SetImages(TCustomImageList* value) {
  // Taken before the list changes. A standard menu going from no list to one with three images has
  // false here and true below, so RefreshMenu gets !before, which is the new state.
  const bool before = IsOwnerDrawMenu();
  if (Images() != nullptr) Images()->UnRegisterChanges(&FImageChangeLink);
  TPopupMenu::SetImages(value);
  if (value != nullptr) {
    value->RegisterChanges(&FImageChangeLink);
    value->FreeNotification(this);
  }
  if (IsOwnerDrawMenu() != before) RefreshMenu(!before);
}

void TPopupMenuEx::SetDisabledImages(TCustomImageList* value) {
  const bool before = IsOwnerDrawMenu();
  // The link leaves the old list while the pointer to it is still known.
  if (FDisabledImages != nullptr) FDisabledImages->UnRegisterChanges(&FDisabledImageChangeLink);
  FDisabledImages = value;
  if (value != nullptr) {
    value->RegisterChanges(&FDisabledImageChangeLink);
    value->FreeNotification(this);
  }
  if (IsOwnerDrawMenu() != before) RefreshMenu(!before);
}

void TPopupMenuEx::SetHotImages(TCustomImageList* value) {
  const bool before = IsOwnerDrawMenu();
  if (FHotImages != nullptr) FHotImages->UnRegisterChanges(&FHotImageChangeLink);
  FHotImages = value;
  if (value != nullptr) {
    value->RegisterChanges(&FHotImageChangeLink);
    value->FreeNotification(this);
  }
  if (IsOwnerDrawMenu() != before) RefreshMenu(!before);
}

void TPopupMenuEx::ImageListChange(TCustomImageList* sender) {
  // A list can gain its first image or lose its last, which switches owner drawing for a standard
  // menu. Calls from a list no longer in use are ignored.
  if (sender == Images()) RefreshMenu(IsOwnerDrawMenu());
}
void TPopupMenuEx::DisabledImageListChange(TCustomImageList* sender) {
  if (sender == FDisabledImages) RefreshMenu(IsOwnerDrawMenu());
}
void TPopupMenuEx::HotImageListChange(TCustomImageList* sender) {
  if (sender == FHotImages) RefreshMenu(IsOwnerDrawMenu());
}

void TPopupMenuEx::Notification(TComponent* component, TOperation operation) {
  TPopupMenu::Notification(component, operation);
  // A removed component may fill several roles at once, so each pointer is tested separately and
  // cleared through its setter, which also undoes the registration.
  if (operation != opRemove || component == nullptr) return;
  if (Images() != nullptr && component == static_cast<TComponent*>(Images())) SetImages(nullptr);
  if (FDisabledImages != nullptr && component == static_cast<TComponent*>(FDisabledImages))
    SetDisabledImages(nullptr);
  if (FHotImages != nullptr && component == static_cast<TComponent*>(FHotImages)) SetHotImages(nullptr);
  if (FItemPainter != nullptr && component == FItemPainter) SetItemPainter(nullptr);
}

// Copies the children of source, level by level, not source itself. With a null dest this menu's
// own items are cleared first, so source must not be its own root then. Only action, shortcut,
// caption and name are carried over.
void TPopupMenuEx::AssignMenuItems(TMenuItem* source, TMenuItem* dest) {
  if (source == nullptr) return;
  if (dest == nullptr) {
    Items()->Clear();
    dest = Items();
  }
  for (int i = 0; i < source->Count(); ++i) {
    TMenuItem* child = source->Items(i);
    auto* copy = new TMenuItem(this);
    copy->Action = child->Action;
    copy->ShortCut = child->ShortCut;
    copy->Caption = child->Caption;
    copy->Name = child->Name;
    dest->Add(copy);
    if (child->Count() > 0) AssignMenuItems(child, copy);
  }
}

void TPopupMenuEx::Assign(const TPopupMenuEx& source) {
  // Image lists are shared by pointer and menu items are not copied. From a source with an outside
  // painter only the style msItemPainter is taken over, so drawing falls back to this menu's
  // built-in painter.
  if (&source == this) return;
  AutoHotkeys = source.AutoHotkeys;
  AutoLineReduction = source.AutoLineReduction;
  BiDiMode = source.BiDiMode;
  Cursor = source.Cursor;
  SetDisabledImages(source.FDisabledImages);
  SetHotImages(source.FHotImages);
  FImageMargin.Assign(source.FImageMargin);
  SetImages(source.Images());
  FImageSize.Assign(source.FImageSize);
  ParentBiDiMode = source.ParentBiDiMode;
  ShowCheckMarks = source.ShowCheckMarks;
  SetStyle(source.FStyle);
  Tag = source.Tag;
  TextMargin = source.TextMargin;
  TextVAlignment = source.TextVAlignment;
}

void TPopupMenuEx::GetItemParams(TMenuItem* item, TMenuOwnerDrawState state, TFont& font, TColor& color,
                                 const TGraphic*& graphic, int& numGlyphs) {
  if (OnGetItemParams) OnGetItemParams(this, item, state, font, color, graphic, numGlyphs);
  // Runs after the handler, so a separator never gets a graphic even if the handler supplied one.
  if (item != nullptr && item->Caption == "-") graphic = nullptr;
}

void TPopupMenuEx::GetImageIndex(TMenuItem* item, TMenuOwnerDrawState state, int& imageIndex) {
  if (Images() != nullptr && item != nullptr && item->Caption != "-" && OnGetImageIndex)
    OnGetImageIndex(this, item, state, imageIndex);
}

void TPopupMenuEx::MeasureItem(TMenuItem* item, int& width, int& height) {
  if (OnMeasureItem) OnMeasureItem(this, item, width, height);
}

void TPopupMenuEx::DrawItem(TMenuItem* item, const TRect& rect, TMenuOwnerDrawState state) {
  DefaultDrawItem(item, rect, state);
}

void TPopupMenuEx::DefaultDrawItem(TMenuItem* item, const TRect& rect, TMenuOwnerDrawState state) {
  // FCanvas is set only while a draw or measure message is being handled; outside that there is
  // nothing to paint on.
  if (FCanvas == nullptr) return;
  TCustomMenuItemPainter* painter = GetActiveItemPainter();
  // Bound again on each paint, since a painter assigned to two menus may last have served the
  // other one.
  painter->SetMenu(this);
  painter->Paint(item, rect, state);
}

void TPopupMenuEx::WndMessage(void*, TMessage& msg, bool& handled) {
  // Returning with handled untouched lets the list try its next menu.
  if (!IsOwnerDrawMenu()) return;
  switch (msg.Msg) {
    case WM_DRAWITEM: {
      auto* record = reinterpret_cast<TDrawItemStruct*>(msg.LParam);
      if (record == nullptr || record->CtlType != ODT_MENU) return;
      TMenuItem* item = FindItem(record->itemID, fkCommand);
      if (item == nullptr) return;
      // WMDrawItem takes the item from itemData, so the pointer has to be stored before Dispatch.
      record->itemData = reinterpret_cast<uintptr_t>(item);
      Dispatch(msg);
      msg.Result = 1;
      handled = true;
      return;
    }
    case WM_MEASUREITEM: {
      auto* record = reinterpret_cast<TMeasureItemStruct*>(msg.LParam);
      if (record == nullptr || record->CtlType != ODT_MENU) return;
      TMenuItem* item = FindItem(record->itemID, fkCommand);
      if (item == nullptr) return;
      record->itemData = reinterpret_cast<uintptr_t>(item);
      Dispatch(msg);
      msg.Result = 1;
      handled = true;
      return;
    }
    case WM_MENUSELECT:
    case CM_MENUCHANGED: Dispatch(msg); return;
    case WM_MENUCHAR: ProcessMenuChar(msg); return;
    default: return;
  }
}

void TPopupMenuEx::Dispatch(TMessage& msg) {
  if (msg.Msg == WM_DRAWITEM)
    WMDrawItem(msg);
  else if (msg.Msg == WM_MEASUREITEM)
    WMMeasureItem(msg);
}

void TPopupMenuEx::WMDrawItem(TMessage& msg) {
  auto* record = reinterpret_cast<TDrawItemStruct*>(msg.LParam);
  auto* item = reinterpret_cast<TMenuItem*>(record->itemData);
  // The item is read before FindItem confirms it, so itemData must hold null or a live item. The
  // lookup then rejects an item that belongs to another menu.
  if (item == nullptr || FindItem(item->Command(), fkCommand) != item || record->hDC == nullptr) return;
  TCanvas& canvas = *record->hDC;
  const int saved = canvas.SaveDC();
  // The destructor undoes the canvas changes and clears FCanvas on every way out, also when a
  // painter throws.
  struct Restore {
    TCanvas& C;
    int S;
    TCanvas*& Owner;
    ~Restore() {
      C.RestoreDC(S);
      Owner = nullptr;
    }
  } restore{canvas, saved, FCanvas};
  FCanvas = &canvas;
  canvas.Pen() = TPen{};
  canvas.Brush() = TBrush{};
  SetDefaultMenuFont(canvas.Font());
  canvas.Font().Color = clMenuText;
  canvas.Brush().Color = clMenu;
  // The low eight flags match the md constants. An itemState of 0x121 becomes 0x21, mdSelected
  // with mdDefault: bold text in highlight colours.
  const auto state = TMenuOwnerDrawState(record->itemState & 0xFF);
  if (state & mdDefault) canvas.Font().Style |= fsBold;
  // The two button styles keep the plain menu colours for a selected item.
  if ((state & mdSelected) && FStyle != msBtnLowered && FStyle != msBtnRaised) {
    canvas.Brush().Color = clHighlight;
    canvas.Font().Color = clHighlightText;
  }
  canvas.IntersectClipRect(record->rcItem);
  DrawItem(item, record->rcItem, state);
}

void TPopupMenuEx::WMMeasureItem(TMessage& msg) {
  auto* record = reinterpret_cast<TMeasureItemStruct*>(msg.LParam);
  TMenuItem* item = FindItem(record->itemID, fkCommand);
  if (item == nullptr) return;
  // The screen's device context: a scratch raster measures as well.
  TBitmap screen(1, 1);
  TCanvas& canvas = screen.Canvas();
  // Declared after the bitmap, so FCanvas is cleared before the canvas it points to is destroyed.
  struct Restore {
    TCanvas*& Owner;
    ~Restore() { Owner = nullptr; }
  } restore{FCanvas};
  FCanvas = &canvas;
  canvas.Font() = Screen().MenuFont;
  // A default item is drawn bold, so it is measured bold too; otherwise its text could be wider
  // than the cell.
  if (item->Default) canvas.Font().Style |= fsBold;
  TCustomMenuItemPainter* painter = GetActiveItemPainter();
  painter->SetMenu(this);
  int width = int(record->itemWidth);
  int height = int(record->itemHeight);
  painter->Measure(item, width, height);
  // The fields are unsigned: a width of -3 would turn into 4294967293 without the clamp.
  record->itemWidth = uint32_t(std::max(width, 0));
  record->itemHeight = uint32_t(std::max(height, 0));
}

void TPopupMenuEx::Popup(int x, int y) {
  PopupPoint = TPoint{x, y};
  // Saved first, because the two direction methods below read the saved value.
  FParentBiDiMode = ParentBiDiMode;
  SetBiDiModeFromPopupControl();
  DoPopup(this);
  // DoPopup comes first, so a style or image list changed while it runs still counts here.
  if (IsOwnerDrawMenu()) RefreshMenu(true);
  uint32_t flags = 0;
  const bool rtl = UseRightToLeftAlignment();
  switch (Alignment) {
    // Right-to-left layout swaps the sides: paLeft becomes TPM_RIGHTALIGN, while centred menus are
    // unaffected.
    case paLeft: flags = rtl ? TPM_RIGHTALIGN : TPM_LEFTALIGN; break;
    case paRight: flags = rtl ? TPM_LEFTALIGN : TPM_RIGHTALIGN; break;
    case paCenter: flags = TPM_CENTERALIGN; break;
  }
  if (TrackButton == tbRightButton) flags |= TPM_RIGHTBUTTON;
  struct Restore {
    TPopupMenuEx& M;
    ~Restore() { M.ParentBiDiMode = M.FParentBiDiMode; }
  } restore{*this};
  // Blocks until the menu closes; meanwhile its messages arrive in TPopupList::WndProc.
  TrackPopupMenu(Items()->Handle(), flags, x, y, gPopupList ? gPopupList->Window : 0);
}

void TPopupMenuEx::SetBiDiModeFromPopupControl() {
  // No control owns a screen point here, so the application's mode holds.
  if (SysLocale().MiddleEast && FParentBiDiMode) BiDiMode = Application().BiDiMode;
}

// Without Middle East support this is false even if BiDiMode asks for right to left. Otherwise the
// application decides for an inheriting menu, and the menu's own mode for the rest.
bool TPopupMenuEx::UseRightToLeftAlignment() const {
  if (!SysLocale().MiddleEast) return false;
  if (FParentBiDiMode) return Application().UseRightToLeftAlignment();
  return BiDiMode != bdLeftToRight;
}

}  // namespace zel
