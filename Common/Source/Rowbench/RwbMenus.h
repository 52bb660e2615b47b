// Owner-drawn popup menus: the menu with its styles, image lists and hooks,
// the item painters that measure and paint its items, and the drawing
// helpers they share.
#pragma once

#include <functional>
#include <memory>

#include "gfx/Graphics.h"
#include "ui/Ui.h"

namespace zel {

// The values up to msXP each have a built-in painter made by CreateStylePainter, while
// msItemPainter stands for one supplied from outside. All but msStandard make the menu
// owner-drawn, so a new style needs a case in that switch or it gets the standard painter.
enum TMenuStyle { msStandard, msOwnerDraw, msBtnLowered, msBtnRaised, msOffice, msXP, msItemPainter };
enum TVerticalAlignment { vaTop, vaMiddle, vaBottom };

// Item state: one bit each, equal to the owner-draw item-state flags.
using TMenuOwnerDrawState = uint8_t;
// Bits combine by OR: a selected, checked item has 1 + 8 = 9. The eight values fill the byte, so
// another flag would need a wider type and a wider mask in WMDrawItem.
enum : TMenuOwnerDrawState {
  mdSelected = 1,
  mdGrayed = 2,
  mdDisabled = 4,
  mdChecked = 8,
  mdFocused = 16,
  mdDefault = 32,
  mdHotlight = 64,
  mdInactive = 128,
};

enum TFillDirection { fdTopToBottom, fdBottomToTop, fdLeftToRight, fdRightToLeft };

// Declared ahead because the painter points to its menu and the menu holds its painter.
class TPopupMenuEx;
class TCustomMenuItemPainter;

using TDrawMenuItemEvent =
    std::function<void(TMenu* sender, TMenuItem* item, const TRect& rect, TMenuOwnerDrawState state)>;
using TMeasureMenuItemEvent = std::function<void(TMenu* sender, TMenuItem* item, int& width, int& height)>;
using TItemParamsEvent =
    std::function<void(TMenu* sender, TMenuItem* item, TMenuOwnerDrawState state, TFont& font, TColor& color,
                       const TGraphic*& graphic, int& numGlyphs)>;
using TItemImageEvent =
    std::function<void(TMenu* sender, TMenuItem* item, TMenuOwnerDrawState state, int& imageIndex)>;
using TDrawLeftMarginEvent = std::function<void(TMenu* sender, const TRect& rect)>;

// The space round an image inside its cell.
struct TImageMargin {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  void Assign(const TImageMargin& source) { *this = source; }
};

// The image size used when no image list serves an item.
struct TMenuImageSize {
  int Height = 0;
  int Width = 0;
  void Assign(const TMenuImageSize& source) { *this = source; }
};

// Drawing helpers.
void DrawLine(TCanvas& canvas, TColor color, int x1, int y1, int x2, int y2);
int RectWidth(const TRect& r);
int RectHeight(const TRect& r);
TColor PaletteColor(TColor color);
void DrawBitmapTransparent(TCanvas& dest, int x, int y, TBitmap& bitmap, TColor transparentColor);
void StretchBitmapTransparent(TCanvas& dest, TBitmap& bitmap, TColor transparentColor, int dstX, int dstY,
                              int dstW, int dstH, int srcX, int srcY, int srcW, int srcH);
void StretchBltTransparent(TCanvas& dstDC, int dstX, int dstY, int dstW, int dstH, TCanvas& srcDC, int srcX,
                           int srcY, int srcW, int srcH, const void* palette, TColor transparentColor);
// The caller owns the returned bitmap.
std::unique_ptr<TBitmap> CreateDisabledBitmapEx(TBitmap& source, TColor outlineColor, TColor backColor,
                                                TColor highlightColor, TColor shadowColor,
                                                bool drawHighlight);
void ImageListDrawDisabled(const TImageList* images, TCanvas& canvas, int x, int y, int index,
                           TColor highlightColor, TColor grayColor, bool drawHighlight);
void AssignBitmapCell(TGraphic* source, TBitmap* dest, int cols, int rows, int index);
void GradientFillRect(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor,
                      TFillDirection direction, uint8_t colors);

// Measures and paints the items of a popup menu; the styles override steps.
class TCustomMenuItemPainter : public TComponent {
public:
  explicit TCustomMenuItemPainter(TComponent* owner);
  ~TCustomMenuItemPainter() override;

  // The menu passes itself before each measure and paint, and null when it lets an outside painter
  // go, so null has to be accepted.
  void SetMenu(TMenu* menu);
  // Can be null: a painter has no menu until SetMenu is called.
  TPopupMenuEx* GetMenu() const { return FPopupMenu; }
  TCanvas* GetCanvas() const;
  TCustomImageList* GetImages() const;
  TCustomImageList* GetDisabledImages() const;
  TCustomImageList* GetHotImages() const;
  bool GetShowCheckMarks() const;
  TVerticalAlignment GetTextVAlignment() const;
  uint32_t GetComponentState() const;
  bool UseImages() const;
  bool UseHotImages() const;
  bool UseDisabledImages() const;
  bool GetIsPopup() const;
  bool GetIsRightToLeft() const;
  int GetTextWidth(TMenuItem* item);
  void DefaultDrawLeftMargin(const TRect& rect, TColor startColor, TColor endColor);

  uint32_t LeftMargin() const { return FLeftMargin; }
  void SetLeftMargin(uint32_t value) { FLeftMargin = value; }
  TColor ImageBackgroundColor() const { return FImageBackgroundColor; }
  void SetImageBackgroundColor(TColor value) { FImageBackgroundColor = value; }
  TDrawLeftMarginEvent OnDrawLeftMargin;

  virtual int GetCheckMarkHeight();
  virtual int GetCheckMarkWidth();
  virtual bool GetDrawHighlight();
  virtual TColor GetGrayColor();
  virtual int GetImageHeight();
  virtual int GetImageWidth();
  virtual int GetTextMargin();
  virtual void UpdateFieldsFromMenu();
  // The rectangle comes by value here, as in DrawCheckImage and DrawItemText, so an override may
  // shrink or shift it without changing the caller's copy.
  virtual void DrawGlyphCheck(TRect rect);
  virtual void PreparePaint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state,
                            bool measuring);
  virtual void DrawItemBackground(const TRect& rect);
  virtual void DrawCheckMarkBackground(const TRect& rect);
  virtual void DrawImageBackground(const TRect& rect);
  virtual void DrawTextBackground(const TRect& rect);
  virtual void DrawSelectedFrame(const TRect& rect);
  virtual void DrawDisabledBitmap(int x, int y, TBitmap& bitmap);
  virtual void DrawMenuBitmap(int x, int y, TBitmap& bitmap);
  virtual void DrawDisabledImage(int x, int y);
  virtual void DrawEnabledImage(int x, int y);
  virtual void DrawCheckImage(TRect rect);
  virtual void DrawCheckedImageBack(const TRect& rect);
  virtual void DrawNotCheckedImageBack(const TRect& rect);
  virtual void DrawSeparator(const TRect& rect);
  virtual void DrawItemText(TRect rect, const String& text, uint32_t flags);
  virtual void DrawLeftMargin(const TRect& rect);
  // Width and height come in with the sizes from the system's request and go out as the result.
  // The menu turns negative results into 0.
  virtual void Measure(TMenuItem* item, int& width, int& height);
  // Along with Measure this is the entry point the menu calls. By then the canvas has its font and
  // colours, set for a default or selected item, and is clipped to the item's rectangle.
  virtual void Paint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state);

  // What the last Paint laid out (for inspection).
  struct TLayout {
    TRect CheckCell, ImageCell, TextCell, FrameRect, BandRect, ImageInner, TextRect;
  };
  // Refers to the live member, so a reader that compares two paints has to copy the first layout.
  const TLayout& LastLayout() const { return FLayout; }

protected:
  TColor FImageBackgroundColor = clBtnFace;
  uint32_t FLeftMargin = 0;
  // Not owned. The menu owns its built-in painter and detaches an outside one when it is replaced.
  TPopupMenuEx* FPopupMenu = nullptr;
  TImageMargin FImageMargin;
  TMenuImageSize FImageSize;
  int FMenuHeight = 0;
  TMenuItem* FItem = nullptr;
  TMenuOwnerDrawState FState = 0;
  // Starts at -1 because 0 is a valid image index.
  int FImageIndex = -1;
  TBitmap FGlyph;
  int FNumGlyphs = 1;
  TMenu* FParentMenu = nullptr;
  TLayout FLayout;
};

// Changes only the text margin and the image width; the rest is the base behaviour. It also serves
// as the fallback for a menu set to msItemPainter that has had no other style.
class TStandardMenuItemPainter : public TCustomMenuItemPainter {
public:
  using TCustomMenuItemPainter::TCustomMenuItemPainter;
  int GetTextMargin() override;
  int GetImageWidth() override;
};

// Replaces both entry points instead of single steps, so the base order of drawing applies only
// where these two call it.
class TOwnerDrawMenuItemPainter : public TCustomMenuItemPainter {
public:
  using TCustomMenuItemPainter::TCustomMenuItemPainter;
  void Measure(TMenuItem* item, int& width, int& height) override;
  void Paint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state) override;
};

// One class serves two styles: CreateStylePainter passes true for msBtnLowered and false for
// msBtnRaised.
class TBtnMenuItemPainter : public TCustomMenuItemPainter {
public:
  // Passes true on, so a painter made with just an owner acts as for msBtnLowered.
  explicit TBtnMenuItemPainter(TComponent* owner) : TBtnMenuItemPainter(owner, true) {}
  TBtnMenuItemPainter(TComponent* owner, bool lowered) : TCustomMenuItemPainter(owner), FLowered(lowered) {}
  bool Lowered() const { return FLowered; }
  // Sets the flag alone: nothing is redrawn, and the Style of the menu keeps its old value.
  void SetLowered(bool value) { FLowered = value; }
  void UpdateFieldsFromMenu() override;
  TColor GetGrayColor() override;
  bool GetDrawHighlight() override;
  void DrawSelectedFrame(const TRect& rect) override;

private:
  bool FLowered;
};

// Measure and Paint are inherited, so item size and the order of steps follow the base; only the
// way single parts look is replaced.
class TOfficeMenuItemPainter : public TCustomMenuItemPainter {
public:
  using TCustomMenuItemPainter::TCustomMenuItemPainter;
  void CleanupGlyph(const TRect& rect);
  void DrawFrame(TRect rect);
  void UpdateFieldsFromMenu() override;
  int GetTextMargin() override;
  void DrawSelectedFrame(const TRect& rect) override;
  void DrawCheckedImageBack(const TRect& rect) override;
  void DrawNotCheckedImageBack(const TRect& rect) override;
  void DrawCheckImage(TRect rect) override;
  void DrawItemText(TRect rect, const String& text, uint32_t flags) override;
};

// Has its own Measure and PreparePaint but inherits Paint, so a change to the base Paint reaches
// this style too.
class TXPMenuItemPainter : public TCustomMenuItemPainter {
public:
  explicit TXPMenuItemPainter(TComponent* owner);
  // Gives out the member itself, so a caller changes the brush in place and no refresh follows.
  // The pen works the same way.
  TBrush& SelectionFrameBrush() { return FSelectionFrameBrush; }
  TPen& SelectionFramePen() { return FSelectionFramePen; }
  // The four colours are plain fields without a setter, so assigning one does not redraw a menu
  // that is already open.
  TColor ShadowColor = 0x9D8D88;
  TColor SeparatorColor = 0xA6A6A6;
  TColor CheckedImageBackColorSelected = 0xB59285;
  TColor CheckedImageBackColor = 0xD8D5D4;

  void DrawBitmapShadow(int x, int y, TBitmap& bitmap);
  void UpdateFieldsFromMenu() override;
  int GetTextMargin() override;
  void Measure(TMenuItem* item, int& width, int& height) override;
  void PreparePaint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state,
                    bool measuring) override;
  void DrawItemBackground(const TRect& rect) override;
  void DrawCheckMarkBackground(const TRect& rect) override;
  void DrawImageBackground(const TRect& rect) override;
  void DrawSelectedFrame(const TRect& rect) override;
  void DrawCheckedImageBack(const TRect& rect) override;
  void DrawCheckImage(TRect rect) override;
  void DrawItemText(TRect rect, const String& text, uint32_t flags) override;
  void DrawSeparator(const TRect& rect) override;
  void DrawMenuBitmap(int x, int y, TBitmap& bitmap) override;
  void DrawEnabledImage(int x, int y) override;
  void DrawDisabledImage(int x, int y) override;

private:
  TBrush FSelectionFrameBrush;
  TPen FSelectionFramePen;
};

// A popup menu that draws its items through an item painter.
class TPopupMenuEx : public TPopupMenu {
public:
  explicit TPopupMenuEx(TComponent* owner);
  ~TPopupMenuEx() override;

  // The menu passed in becomes both the owner and the bound menu of the new painter, and the
  // caller holds the result.
  static std::unique_ptr<TCustomMenuItemPainter> CreateStylePainter(TMenuStyle style, TPopupMenuEx* menu);

  TMenuStyle Style() const { return FStyle; }
  void SetStyle(TMenuStyle value);
  // The outside painter, or null. It is not owned; a free notification clears the pointer when the
  // painter goes away.
  TCustomMenuItemPainter* ItemPainter() const { return FItemPainter; }
  void SetItemPainter(TCustomMenuItemPainter* value);
  TCustomMenuItemPainter* GetActiveItemPainter() const;
  // Owned by the menu. SetStyle with a different built-in style destroys it, so the pointer must
  // not be kept across such a call.
  TCustomMenuItemPainter* StyleItemPainter() const { return FStyleItemPainter.get(); }

  bool IsOwnerDrawMenu() const;
  virtual void RefreshMenu(bool ownerDraw);
  // Works out the owner-draw state afresh; SetItemPainter relies on it when the style was
  // msItemPainter already and SetStyle returns early.
  void Refresh() { RefreshMenu(IsOwnerDrawMenu()); }
  void Loaded() override;

  void SetImages(TCustomImageList* value) override;
  TCustomImageList* DisabledImages() const { return FDisabledImages; }
  void SetDisabledImages(TCustomImageList* value);
  TCustomImageList* HotImages() const { return FHotImages; }
  void SetHotImages(TCustomImageList* value);
  void Notification(TComponent* component, TOperation operation) override;

  void AssignMenuItems(TMenuItem* source, TMenuItem* dest);
  void Assign(const TPopupMenuEx& source);

  // An override that does not call this version loses both the OnGetItemParams event and the rule
  // for separators.
  virtual void GetItemParams(TMenuItem* item, TMenuOwnerDrawState state, TFont& font, TColor& color,
                             const TGraphic*& graphic, int& numGlyphs);
  // Leaves imageIndex as the caller set it for separators, for a menu without images and when no
  // handler is assigned.
  virtual void GetImageIndex(TMenuItem* item, TMenuOwnerDrawState state, int& imageIndex);
  virtual void MeasureItem(TMenuItem* item, int& width, int& height);

  // The hook for subclasses: an override can draw its own items and call DefaultDrawItem for the
  // others.
  virtual void DrawItem(TMenuItem* item, const TRect& rect, TMenuOwnerDrawState state);
  void DefaultDrawItem(TMenuItem* item, const TRect& rect, TMenuOwnerDrawState state);
  // Valid only while a draw or measure message is handled and null at other times, so it must not
  // be stored.
  TCanvas* GetCanvas() const { return FCanvas; }
  // Sets handled to true on success and never to false, so the caller clears it first. The sender
  // is ignored.
  void WndMessage(void* sender, TMessage& msg, bool& handled);
  // Expects LParam to hold a valid record for the draw and measure messages, which WndMessage has
  // checked; other messages are dropped.
  void Dispatch(TMessage& msg) override;

  void Popup(int x, int y) override;
  void SetBiDiModeFromPopupControl();
  bool UseRightToLeftAlignment() const;

  TCursor Cursor = crDefault;
  // Edited in place, so a changed margin or image size does not refresh the menu by itself.
  TImageMargin& ImageMargin() { return FImageMargin; }
  TMenuImageSize& ImageSize() { return FImageSize; }
  bool ShowCheckMarks = false;
  int TextMargin = 0;
  TVerticalAlignment TextVAlignment = vaMiddle;
  TDrawMenuItemEvent OnDrawItem;
  TMeasureMenuItemEvent OnMeasureItem;
  TItemParamsEvent OnGetItemParams;
  TItemImageEvent OnGetImageIndex;

private:
  void WMDrawItem(TMessage& msg);
  void WMMeasureItem(TMessage& msg);
  void ImageListChange(TCustomImageList* sender);
  void DisabledImageListChange(TCustomImageList* sender);
  void HotImageListChange(TCustomImageList* sender);

  // The image lists are not owned. Notification clears the pointer when a list is freed.
  TCustomImageList* FDisabledImages = nullptr;
  TCustomImageList* FHotImages = nullptr;
  TImageMargin FImageMargin;
  TMenuImageSize FImageSize;
  TMenuStyle FStyle = msStandard;
  // One link per list, so that a change reaches the handler for that role. The lists keep the
  // address of the link, so a menu must stay at its address while registered.
  TChangeLink FImageChangeLink;
  TChangeLink FDisabledImageChangeLink;
  TChangeLink FHotImageChangeLink;
  // The value of ParentBiDiMode when Popup began, put back after tracking ends.
  bool FParentBiDiMode = true;
  TCanvas* FCanvas = nullptr;
  // Kept while an outside painter is in use, so there is something to fall back on.
  std::unique_ptr<TCustomMenuItemPainter> FStyleItemPainter;
  TCustomMenuItemPainter* FItemPainter = nullptr;
};

// The popup menus that share the hidden message window.
class TPopupList {
public:
  // 0 while no menu is registered. Popup gives it to TrackPopupMenu as the window that receives
  // the menu's messages.
  HWND Window = 0;
  void Add(TPopupMenuEx* popup);
  void Remove(TPopupMenuEx* popup);
  int Count() const { return int(FMenus.size()); }
  void WndProc(TMessage& msg);

private:
  // Not owned: a menu adds itself in its constructor and removes itself in its destructor. The
  // order is that of creation, which decides who is asked first when a message arrives.
  std::vector<TPopupMenuEx*> FMenus;
};

// The module's list; none until the first menu is made.
TPopupList* PopupList();
// Frees the list at unload.
void FinalizeMenus();

bool IsItemPopup(const TMenuItem* item);
bool UseFlatMenubars();
void SetDefaultMenuFont(TFont& font);

}  // namespace zel
