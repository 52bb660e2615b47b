// A headless user-interface layer: components with owners and free
// notification, menus and their items, image lists with change links,
// window procedures and messages, the Screen and Application objects,
// shortcut texts and locale flags.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "gfx/Graphics.h"
#include "rtl/Classes.h"
#include "rtl/Types.h"

namespace zel {

// An image list component; change links hear of every change.
class TCustomImageList;

class TChangeLink {
public:
  TChangeLink() = default;
  TChangeLink(const TChangeLink&) = delete;
  TChangeLink& operator=(const TChangeLink&) = delete;
  ~TChangeLink();
  TCustomImageList* Sender = nullptr;
  std::function<void(TCustomImageList* sender)> OnChange;
  void Change() {
    if (OnChange) OnChange(Sender);
  }
};

class TCustomImageList : public TComponent, public TImageList {
public:
  TCustomImageList(TComponent* owner, int width = 16, int height = 16)
      : TComponent(owner), TImageList(width, height) {}
  ~TCustomImageList() override;
  void RegisterChanges(TChangeLink* link);
  void UnRegisterChanges(TChangeLink* link);

protected:
  void Change() override;

private:
  std::vector<TChangeLink*> FLinks;
};

// Windows-style messages and the records of owner-drawn menus.
using HWND = intptr_t;
enum : uint32_t {
  WM_DRAWITEM = 43,
  WM_MEASUREITEM = 44,
  WM_HELP = 83,
  WM_COMMAND = 273,
  WM_INITMENUPOPUP = 279,
  WM_MENUSELECT = 287,
  WM_MENUCHAR = 288,
  CM_MENUCHANGED = 45077,
};
enum : uint32_t { ODT_MENU = 1 };
enum : uint32_t {
  ODS_SELECTED = 1,
  ODS_GRAYED = 2,
  ODS_DISABLED = 4,
  ODS_CHECKED = 8,
  ODS_FOCUS = 16,
  ODS_DEFAULT = 32,
  ODS_HOTLIGHT = 64,
  ODS_INACTIVE = 128,
};
enum : uint32_t { MF_POPUP = 16, MF_HILITE = 128 };
enum : uint32_t { TPM_LEFTALIGN = 0, TPM_RIGHTBUTTON = 2, TPM_CENTERALIGN = 4, TPM_RIGHTALIGN = 8 };

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

struct TMeasureItemStruct {
  uint32_t CtlType = ODT_MENU;
  uint32_t CtlID = 0;
  uint32_t itemID = 0;
  uint32_t itemWidth = 0;
  uint32_t itemHeight = 0;
  uintptr_t itemData = 0;
};

struct TDrawItemStruct {
  uint32_t CtlType = ODT_MENU;
  uint32_t CtlID = 0;
  uint32_t itemID = 0;
  uint32_t itemAction = 0;
  uint32_t itemState = 0;
  HWND hwndItem = 0;
  TCanvas* hDC = nullptr;  // the device context is the canvas of the menu window
  TRect rcItem;
  uintptr_t itemData = 0;
};

using TWndMethod = std::function<void(TMessage&)>;
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);
bool IsWindow(HWND window);
intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// The default handling of a message; the count of calls is kept for tests.
intptr_t DefWindowProc(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
int DefWindowProcCount();

// Menus.
enum TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum TPopupAlignment { paLeft, paRight, paCenter };
enum TTrackButton { tbRightButton, tbLeftButton };
enum TFindItemKind { fkCommand, fkHandle, fkShortCut };
using TShortCut = uint16_t;
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crHandPoint = -21;

class TMenu;

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  String Caption;
  TShortCut ShortCut = 0;
  bool Checked = false;
  bool RadioItem = false;
  bool Default = false;
  bool Enabled = true;
  bool Visible = true;
  int ImageIndex = -1;
  String Hint;
  TComponent* Action = nullptr;
  TCustomImageList* SubMenuImages = nullptr;
  std::function<void(TMenuItem* sender)> OnClick;
  std::function<void(TMenuItem* sender, TCanvas* canvas, const TRect& rect, bool selected)> OnDrawItem;

  // The item's own picture (none until first asked for).
  TBitmap& Bitmap();
  bool HasBitmap() const { return FBitmap != nullptr && !FBitmap->Empty(); }

  uint16_t Command() const { return FCommand; }
  intptr_t Handle() const { return FHandle; }
  int Count() const { return int(FItems.size()); }
  TMenuItem* Items(int i) const { return FItems.at(size_t(i)); }
  TMenuItem* Parent() const { return FParent; }
  int IndexOf(const TMenuItem* item) const;
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  void Clear();  // destroys the sub-items
  TMenu* GetParentMenu() const;
  // An item bound to an action shows the action's caption, hint, image and
  // states, and runs the action when clicked without a click handler of
  // its own.
  void UpdateFromAction();
  void Click();

private:
  friend class TMenu;
  uint16_t FCommand;
  intptr_t FHandle;
  TMenuItem* FParent = nullptr;
  TMenu* FMenu = nullptr;  // set on a menu's root item
  std::vector<TMenuItem*> FItems;
  std::unique_ptr<TBitmap> FBitmap;
};

// The item with the handle of a menu or submenu (none when there is no such).
TMenuItem* FindMenuByHandle(intptr_t handle);
intptr_t GetSubMenu(intptr_t menu, int position);

class TMenu : public TComponent {
public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;
  TMenuItem* Items() const { return FItems; }
  intptr_t Handle() const { return FItems->Handle(); }
  virtual bool IsMainMenu() const { return false; }

  TCustomImageList* Images() const { return FImages; }
  virtual void SetImages(TCustomImageList* images) { FImages = images; }
  bool OwnerDraw() const { return FOwnerDraw; }
  void SetOwnerDraw(bool on) { FOwnerDraw = on; }
  TBiDiMode BiDiMode = bdLeftToRight;
  bool ParentBiDiMode = true;
  int AutoHotkeys = 0;
  int AutoLineReduction = 0;

  bool IsRightToLeft() const { return BiDiMode != bdLeftToRight; }
  TMenuItem* FindItem(intptr_t value, TFindItemKind kind) const;
  bool DispatchCommand(uint16_t command);
  bool DispatchPopup(intptr_t handle) { return FindItem(handle, fkHandle) != nullptr; }
  void ProcessMenuChar(TMessage& msg) { msg.Result = 0; }
  int GetHelpContext(intptr_t, bool) const { return 0; }
  // Message dispatch of the menu object (the framework's Dispatch).
  virtual void Dispatch(TMessage& msg) { (void)msg; }

private:
  TMenuItem* FItems;
  TCustomImageList* FImages = nullptr;
  bool FOwnerDraw = false;
};

class TMainMenu : public TMenu {
public:
  using TMenu::TMenu;
  bool IsMainMenu() const override { return true; }
};

class TPopupMenu : public TMenu {
public:
  using TMenu::TMenu;
  TPoint PopupPoint{-1, -1};
  TPopupAlignment Alignment = paLeft;
  TTrackButton TrackButton = tbRightButton;
  TComponent* PopupComponent = nullptr;  // the control the menu opened for
  std::function<void(TPopupMenu* sender)> OnPopup;
  virtual void Popup(int x, int y);
  void DoPopup(TPopupMenu* sender) {
    if (OnPopup) OnPopup(sender);
  }
};

// Shows a popup menu: the current menu host plays it (nothing when none is set).
class TMenuHost;
void SetMenuHost(TMenuHost* host);
bool TrackPopupMenu(intptr_t menu, uint32_t flags, int x, int y, HWND owner);

// The screen: cursors and the menu font.
class TScreen {
public:
  TCursor Cursor = crDefault;
  // The cursor handle of a cursor identity (the identity itself here).
  intptr_t Cursors(TCursor c) const { return c; }
  TFont MenuFont;
  TComponent* ActiveForm = nullptr;
};
TScreen& Screen();
// The mouse cursor currently set (SetCursor).
void SetCursor(intptr_t cursor);
intptr_t GetCursor();

class TApplication {
public:
  String Hint;
  TBiDiMode BiDiMode = bdLeftToRight;
  bool UseRightToLeftAlignment() const { return BiDiMode == bdRightToLeft; }
  std::function<void(const std::exception& e)> OnException;
  // Hands a failure to OnException, or records its message.
  void HandleException(const std::exception& e);
  std::vector<String> ExceptionLog;
};
TApplication& Application();

// Locale and style flags of the system.
struct TSysLocale {
  bool MiddleEast = false;
};
TSysLocale& SysLocale();
extern bool NewStyleControls;

// A message box for the user; here the texts are kept for tests.
void ShowMessage(const String& text);
std::vector<String>& ShownMessages();

// Shortcuts: key code in the low byte, modifiers above.
enum : TShortCut { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };
TShortCut ShortCut(uint16_t key, TShortCut shift);
String ShortCutToText(TShortCut shortCut);
// The caption without its hot-key marker ("&&" stays a literal "&").
String StripHotkey(const String& text);

}  // namespace zel
