/*
 * Measures and paints the items of an owner-drawn popup menu in several visual styles. The base
 * class holds the sequence: PreparePaint loads the item, its state, glyph and margins into fields,
 * Paint derives the cells from the virtual metrics, then virtual hooks draw backgrounds,
 * selection, check or image, and text. Styles change the look by overriding metrics and hooks,
 * while the owner-draw style passes both jobs to the menu's events. The fields describe the item
 * prepared last, so measuring another item replaces them. The base Measure and Paint need a menu
 * from SetMenu first, since they use its canvas without a test.
 */
#include "RwbMenus.h"

namespace zel {

namespace {

constexpr uint32_t kTextFlags = DT_EXPANDTABS | DT_SINGLELINE;
constexpr uint32_t kMeasureFlags = DT_CALCRECT | DT_EXPANDTABS | DT_SINGLELINE;

// A caption of a single hyphen marks a separator.
bool IsSeparator(const TMenuItem* item) { return item != nullptr && item->Caption == "-"; }

// The range test also turns away the index -1, and a list without an allocated handle counts as
// unusable.
bool UsableList(const TCustomImageList* list, int index) {
  return list != nullptr && index >= 0 && index < list->Count() && list->HandleAllocated();
}

}  // namespace

TCustomMenuItemPainter::TCustomMenuItemPainter(TComponent* owner) : TComponent(owner) {}
TCustomMenuItemPainter::~TCustomMenuItemPainter() { Destroying(); }

// A menu of another class fails the cast and leaves the field null; the getters below then answer
// with null, zero, false or middle alignment.
void TCustomMenuItemPainter::SetMenu(TMenu* menu) { FPopupMenu = dynamic_cast<TPopupMenuEx*>(menu); }

TCanvas* TCustomMenuItemPainter::GetCanvas() const {
  return FPopupMenu != nullptr ? FPopupMenu->GetCanvas() : nullptr;
}

TCustomImageList* TCustomMenuItemPainter::GetImages() const {
  // The search starts at the item's parent, and the nearest ancestor with its own list wins over
  // those further up. The menu's list is the last resort.
  for (const TMenuItem* item = FItem != nullptr ? FItem->Parent() : nullptr; item != nullptr;
       item = item->Parent())
    if (item->SubMenuImages != nullptr) return item->SubMenuImages;
  return FPopupMenu != nullptr ? FPopupMenu->Images() : nullptr;
}

TCustomImageList* TCustomMenuItemPainter::GetDisabledImages() const {
  return FPopupMenu != nullptr ? FPopupMenu->DisabledImages() : nullptr;
}
TCustomImageList* TCustomMenuItemPainter::GetHotImages() const {
  return FPopupMenu != nullptr ? FPopupMenu->HotImages() : nullptr;
}
bool TCustomMenuItemPainter::GetShowCheckMarks() const {
  return FPopupMenu != nullptr && FPopupMenu->ShowCheckMarks;
}
TVerticalAlignment TCustomMenuItemPainter::GetTextVAlignment() const {
  return FPopupMenu != nullptr ? FPopupMenu->TextVAlignment : vaMiddle;
}
uint32_t TCustomMenuItemPainter::GetComponentState() const {
  return FPopupMenu != nullptr ? FPopupMenu->ComponentState() : 0;
}
bool TCustomMenuItemPainter::UseImages() const { return UsableList(GetImages(), FImageIndex); }
bool TCustomMenuItemPainter::UseHotImages() const { return UsableList(GetHotImages(), FImageIndex); }
bool TCustomMenuItemPainter::UseDisabledImages() const {
  return UsableList(GetDisabledImages(), FImageIndex);
}
bool TCustomMenuItemPainter::GetIsPopup() const { return IsItemPopup(FItem); }

bool TCustomMenuItemPainter::GetIsRightToLeft() const {
  const TMenu* menu = FItem != nullptr ? FItem->GetParentMenu() : nullptr;
  // Any mode other than plain left to right mirrors the layout.
  return menu != nullptr && menu->BiDiMode != bdLeftToRight;
}

int TCustomMenuItemPainter::GetCheckMarkWidth() {
  return GetShowCheckMarks() ? GetSystemMetrics(SM_CXMENUCHECK) : 0;
}
int TCustomMenuItemPainter::GetCheckMarkHeight() {
  return GetShowCheckMarks() ? GetSystemMetrics(SM_CYMENUCHECK) : 0;
}

int TCustomMenuItemPainter::GetImageWidth() {
  // The list's size takes precedence even when the item ends up showing its own glyph. Without a
  // list, a configured size of 0 becomes 16 as soon as there is a glyph, so the glyph isn't scaled
  // away to nothing.
  if (const TCustomImageList* images = GetImages()) return images->Width();
  if (FImageSize.Width == 0 && !FGlyph.Empty()) return 16;
  return FImageSize.Width;
}

int TCustomMenuItemPainter::GetImageHeight() {
  if (const TCustomImageList* images = GetImages()) return images->Height();
  if (FImageSize.Height == 0 && !FGlyph.Empty()) return 16;
  return FImageSize.Height;
}

int TCustomMenuItemPainter::GetTextMargin() { return FPopupMenu != nullptr ? FPopupMenu->TextMargin : 0; }

TColor TCustomMenuItemPainter::GetGrayColor() { return (FState & mdSelected) ? clGrayText : clBtnShadow; }

namespace {

// Both colours are resolved to RGB first, because two different system colour constants can stand
// for the same shade.
bool SameNearestColour(TColor a, TColor b) { return ColorToRGB(a) == ColorToRGB(b); }

}  // namespace

bool TCustomMenuItemPainter::GetDrawHighlight() {
  if (!NewStyleControls) return false;
  // On a selected item the light copy is dropped, unless grey text has the same colour as the
  // selection, where the text would vanish without an edge.
  if (!(FState & mdSelected)) return true;
  return SameNearestColour(clGrayText, clHighlight);
}

void TCustomMenuItemPainter::UpdateFieldsFromMenu() {
  if (FPopupMenu == nullptr) return;
  // Margins and size are copied afresh for each item, so what derived styles add after this call
  // doesn't pile up from item to item.
  FImageMargin.Assign(FPopupMenu->ImageMargin());
  FImageSize.Assign(FPopupMenu->ImageSize());
}

// Gives the width of the whole text column, not of one item, so siblings measure alike. With
// captions of 40 and 70, a shortcut of 30 and a gap of 24, each of them gets 70 + 30 + 24 = 124.
// Hidden siblings still count for the caption width, but their shortcuts don't.
int TCustomMenuItemPainter::GetTextWidth(TMenuItem* item) {
  TCanvas* canvas = GetCanvas();
  if (canvas == nullptr || item == nullptr) return 0;
  auto width = [&](const String& text) {
    TRect r{};
    // The calculate flag makes the call fill in r instead of drawing, using the font now on the
    // canvas.
    canvas->DrawText(text, r, kMeasureFlags);
    return r.Right - r.Left;
  };
  int captionWidth = width(item->Caption);
  int shortcutWidth = 0;
  bool anyShortcut = false;
  bool anySubItems = false;
  if (TMenuItem* parent = item->Parent()) {
    for (int i = 0; i < parent->Count(); ++i) {
      TMenuItem* sibling = parent->Items(i);
      captionWidth = std::max(captionWidth, width(sibling->Caption));
      if (sibling->Count() > 0) anySubItems = true;
      if (sibling->Visible && sibling->ShortCut != 0) {
        anyShortcut = true;
        shortcutWidth = std::max(shortcutWidth, width(ShortCutToText(sibling->ShortCut)));
      }
    }
  }
  if (anyShortcut) return captionWidth + shortcutWidth + canvas->TextWidth("        ");
  if (anySubItems) return captionWidth + canvas->TextWidth("  ");
  return captionWidth;
}

void TCustomMenuItemPainter::DrawGlyphCheck(TRect rect) {
  TCanvas& canvas = *GetCanvas();
  // Shrinks the by-value copy, so the caller's cell keeps its size.
  InflateRect(rect, -1, -1);
  const TColor saved = canvas.Brush().Color;
  // An unselected check gets a two-colour pattern that reads as pressed in; a selected one gets
  // flat menu colour.
  if (!(FState & mdSelected)) {
    canvas.Brush().Style = bsPattern;
    canvas.Brush().Pattern = AllocPatternBitmap(clMenu, clBtnHighlight);
  } else {
    canvas.Brush().Color = clMenu;
  }
  canvas.FillRect(rect);
  canvas.Brush().Style = bsSolid;
  // The pattern must go before the canvas is used again, or later fills could still pick it up.
  canvas.Brush().Pattern.reset();
  canvas.Brush().Color = saved;
  // Dark at top left and light at bottom right makes the frame look sunken.
  Frame3D(canvas, rect, GetGrayColor(), clBtnHighlight, 1);
}

void TCustomMenuItemPainter::PreparePaint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state,
                                          bool measuring) {
  // The order matters: GetImageWidth and GetImageHeight below read the image size, FItem and
  // FGlyph, so all of these must be current before the glyph is scaled. The item must not be null.
  UpdateFieldsFromMenu();
  FItem = item;
  FState = state;
  FGlyph.Assign(item->HasBitmap() ? &item->Bitmap() : nullptr);
  TCanvas& canvas = *GetCanvas();
  TColor backColor = canvas.Brush().Color;
  FNumGlyphs = 1;
  const TGraphic* graphic = nullptr;
  // The menu may change the font, back colour, picture and number of glyphs here. It runs before
  // the scaling, so a picture supplied by the menu is fitted as well.
  FPopupMenu->GetItemParams(item, state, canvas.Font(), backColor, graphic, FNumGlyphs);
  if (graphic != nullptr) FGlyph.Assign(graphic);
  // A strip of 2 to 5 glyphs is scaled so that each cell gets the image
  // size; a single glyph is scaled to it.
  const int cells = FNumGlyphs >= 2 && FNumGlyphs <= 5 ? FNumGlyphs : 1;
  // Three glyphs at an image width of 16 need a strip 48 wide. A count outside 2 to 5 is treated
  // as one picture.
  const int glyphWidth = GetImageWidth() * cells;
  if (!FGlyph.Empty() && (FGlyph.Width() != glyphWidth || FGlyph.Height() != GetImageHeight())) {
    // The stretch goes through a second bitmap, because FGlyph is the source and can't be resized
    // until it has been read.
    TBitmap scaled(glyphWidth, GetImageHeight());
    scaled.Canvas().StretchDraw(Rect(0, 0, scaled.Width(), scaled.Height()), FGlyph);
    FGlyph.SetSize(scaled.Width(), scaled.Height());
    FGlyph.Canvas().Draw(0, 0, scaled);
  }
  // Measuring must not touch the canvas surface, and clNone means that no fill is wanted.
  if (!measuring && backColor != clNone) {
    canvas.Brush().Color = backColor;
    canvas.FillRect(itemRect);
  }
  FImageIndex = item->ImageIndex;
  FPopupMenu->GetImageIndex(item, state, FImageIndex);
}

// The base style draws nothing in these hooks, so a derived style overrides just those it needs.
void TCustomMenuItemPainter::DrawItemBackground(const TRect&) {}
void TCustomMenuItemPainter::DrawCheckMarkBackground(const TRect&) {}
void TCustomMenuItemPainter::DrawImageBackground(const TRect&) {}
void TCustomMenuItemPainter::DrawTextBackground(const TRect&) {}
void TCustomMenuItemPainter::DrawSelectedFrame(const TRect&) {}
void TCustomMenuItemPainter::DrawCheckedImageBack(const TRect&) {}
void TCustomMenuItemPainter::DrawNotCheckedImageBack(const TRect&) {}

void TCustomMenuItemPainter::DrawDisabledBitmap(int x, int y, TBitmap& bitmap) {
  TCanvas& canvas = *GetCanvas();
  const bool selected = (FState & mdSelected) != 0;
  const TColor shadow = selected ? clGrayText : clBtnShadow;
  // Shade and highlight are worked out here from the state, so a style's overrides of GetGrayColor
  // and GetDrawHighlight affect text and list images but not bitmaps.
  const bool highlight = NewStyleControls && (!selected || SameNearestColour(clGrayText, clHighlight));
  if (bitmap.Monochrome()) {
    const TColor brush = canvas.Brush().Color;
    // One-bit bitmaps need no conversion: the two canvas colours expand their bits and the brush
    // gives the ink. The brush colour is put back afterwards; the text and background colours are
    // not.
    canvas.SetTextColor(clWhite);
    canvas.SetBkColor(clBlack);
    if (highlight) {
      canvas.Brush().Color = clBtnHighlight;
      BitBlt(canvas, x + 1, y + 1, bitmap.Width(), bitmap.Height(), &bitmap.Canvas(), 0, 0, ROP_PSDPXAX);
    }
    canvas.Brush().Color = shadow;
    BitBlt(canvas, x, y, bitmap.Width(), bitmap.Height(), &bitmap.Canvas(), 0, 0, ROP_PSDPXAX);
    canvas.Brush().Color = brush;
    return;
  }
  // The embossed copy is built on menu colour, which then serves as the key, so the row's own
  // background shows around the shape.
  auto copy = CreateDisabledBitmapEx(bitmap, clBlack, clMenu, clBtnHighlight, shadow, highlight);
  DrawBitmapTransparent(canvas, x, y, *copy, clMenu);
}

void TCustomMenuItemPainter::DrawMenuBitmap(int x, int y, TBitmap& bitmap) {
  TCanvas& canvas = *GetCanvas();
  if (FState & mdDisabled) {
    DrawDisabledBitmap(x, y, bitmap);
    return;
  }
  // A checked item without a check mark column has a special background behind its image. It skips
  // this opaque blit and takes the transparent path below, where white is the key of a one-bit
  // bitmap and the background survives.
  if (bitmap.Monochrome() && (!FItem->Checked || GetShowCheckMarks())) {
    // The device context colours its two values: text in the font colour
    // on the brush colour.
    canvas.SetTextColor(canvas.Font().Color);
    canvas.SetBkColor(canvas.Brush().Color);
    BitBlt(canvas, x, y, bitmap.Width(), bitmap.Height(), &bitmap.Canvas(), 0, 0, SRCCOPY);
    return;
  }
  // Clears the palette mark so the key is plain RGB: 0x02C0C0C0 becomes 0x00C0C0C0.
  DrawBitmapTransparent(canvas, x, y, bitmap, bitmap.TransparentColor() & ~0x02000000u);
}

void TCustomMenuItemPainter::DrawEnabledImage(int x, int y) {
  // Hot images need both a selected item and a usable index in the hot list; otherwise the normal
  // list is drawn.
  const TCustomImageList* list = (UseHotImages() && (FState & mdSelected)) ? GetHotImages() : GetImages();
  if (list != nullptr) list->Draw(*GetCanvas(), x, y, FImageIndex, ILD_NORMAL);
}

void TCustomMenuItemPainter::DrawDisabledImage(int x, int y) {
  // A dedicated disabled image wins; without one, the normal image is embossed.
  if (UseDisabledImages()) {
    GetDisabledImages()->Draw(*GetCanvas(), x, y, FImageIndex, ILD_NORMAL);
    return;
  }
  ImageListDrawDisabled(GetImages(), *GetCanvas(), x, y, FImageIndex, clBtnHighlight, GetGrayColor(),
                        GetDrawHighlight());
}

void TCustomMenuItemPainter::DrawCheckImage(TRect rect) {
  TBitmap bitmap(GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK));
  DrawMenuGlyph(bitmap, FItem->RadioItem ? DFCS_MENUBULLET : DFCS_MENUCHECK);
  bitmap.Canvas().Brush().Color = clWhite;
  // One bit per pixel lets DrawMenuBitmap recolour the mark with the current font colour.
  bitmap.SetMonochrome(true);
  if (FItem->RadioItem) ++rect.Top;
  const int hb = bitmap.Height();
  const int wb = bitmap.Width();
  // Middle alignment rounds with the extra 1: a cell from 0 to 18 and a mark 13 high give (18 + 1
  // - 13) / 2 = 3. Top alignment leaves the value as it is.
  if (GetTextVAlignment() == vaMiddle)
    rect.Top += (rect.Bottom - rect.Top + 1 - hb) / 2;
  else if (GetTextVAlignment() == vaBottom)
    rect.Top = rect.Bottom - hb;
  // The call is virtual, so the mark gets the same disabled and selected treatment as a glyph in
  // the current style.
  DrawMenuBitmap(rect.Left + (rect.Right - rect.Left + 1 - wb) / 2, rect.Top, bitmap);
}

void TCustomMenuItemPainter::DrawSeparator(const TRect& rect) {
  TCanvas& canvas = *GetCanvas();
  // Two adjoining lines, dark over light, look like a groove. For a row from 0 to 9, y is 9 / 2 -
  // 1 = 3, so they lie at 3 and 4.
  const int y = (rect.Top + rect.Bottom) / 2 - 1;
  if (NewStyleControls) {
    canvas.Pen().Width = 1;
    DrawLine(canvas, clBtnShadow, rect.Left - 1, y, rect.Right, y);
    DrawLine(canvas, clBtnHighlight, rect.Left, y + 1, rect.Right, y + 1);
  } else {
    canvas.Pen().Width = 2;
    DrawLine(canvas, clMenuText, rect.Left, y + 1, rect.Right, y + 1);
  }
}

void TCustomMenuItemPainter::DrawItemText(TRect rect, const String& text, uint32_t flags) {
  if (text.empty()) return;
  TCanvas& canvas = *GetCanvas();
  // FParentMenu is set by Paint before any text is drawn; while it is null, text runs left to
  // right.
  if (FParentMenu != nullptr && FParentMenu->IsRightToLeft()) flags |= DT_RIGHT | DT_RTLREADING;
  // The hotkey marker is stripped before measuring. The rectangle's top is then moved by hand to
  // get the vertical alignment.
  const int h = canvas.TextHeight(StripHotkey(text));
  switch (GetTextVAlignment()) {
    case vaMiddle: rect.Top += (rect.Bottom - rect.Top + 1 - h) / 2; break;
    case vaBottom: rect.Top = rect.Bottom - h; break;
    case vaTop: break;
  }
  if (FState & mdDisabled) {
    // The light copy must come first, one pixel right and down, so the grey text lands on top of
    // it. The font keeps the grey colour after return.
    if (GetDrawHighlight()) {
      const TColor saved = canvas.Font().Color;
      canvas.Font().Color = clBtnHighlight;
      TRect moved = rect;
      OffsetRect(moved, 1, 1);
      canvas.DrawText(text, moved, flags);
      canvas.Font().Color = saved;
    }
    canvas.Font().Color = GetGrayColor();
  }
  canvas.DrawText(text, rect, flags);
}

void TCustomMenuItemPainter::DefaultDrawLeftMargin(const TRect& rect, TColor startColor, TColor endColor) {
  TCanvas& canvas = *GetCanvas();
  if (GetIsRightToLeft()) {
    // Mirrored: the edge lines face the text on the band's left.
    GradientFillRect(canvas, Rect(rect.Left + 3, rect.Top, rect.Right, rect.Bottom), startColor, endColor,
                     fdTopToBottom, 32);
    DrawLine(canvas, clBtnFace, rect.Left + 2, rect.Top, rect.Left + 2, rect.Bottom);
    DrawLine(canvas, clBtnShadow, rect.Left + 1, rect.Top, rect.Left + 1, rect.Bottom);
    DrawLine(canvas, clBtnHighlight, rect.Left, rect.Top, rect.Left, rect.Bottom);
    return;
  }
  // The three columns nearest the text are left out of the gradient for the edge lines: a band
  // from 0 to 20 is filled up to 17, with lines at 17, 18 and 19.
  GradientFillRect(canvas, Rect(rect.Left, rect.Top, rect.Right - 3, rect.Bottom), startColor, endColor,
                   fdTopToBottom, 32);
  DrawLine(canvas, clBtnFace, rect.Right - 3, rect.Top, rect.Right - 3, rect.Bottom);
  DrawLine(canvas, clBtnShadow, rect.Right - 2, rect.Top, rect.Right - 2, rect.Bottom);
  DrawLine(canvas, clBtnHighlight, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom);
}

void TCustomMenuItemPainter::DrawLeftMargin(const TRect& rect) {
  // A handler replaces the default band completely.
  if (OnDrawLeftMargin) {
    OnDrawLeftMargin(FItem != nullptr ? FItem->GetParentMenu() : nullptr, rect);
    return;
  }
  // The blend runs from full blue down to a blue of 255 >> 2 = 63.
  DefaultDrawLeftMargin(rect, clBlue, RGB(0, 0, 0xFF >> 2));
}

void TCustomMenuItemPainter::Measure(TMenuItem* item, int& width, int& height) {
  // The empty rectangle and the measuring flag keep this from painting, but FItem, FState and the
  // glyph now belong to the measured item.
  PreparePaint(item, TRect{}, 0, true);
  TCanvas& canvas = *GetCanvas();
  // Adds up the same columns that Paint lays out: check mark, image with its margins, text margin,
  // text and side band.
  width = GetCheckMarkWidth() + FImageMargin.Left + GetImageWidth() + FImageMargin.Right + GetTextMargin() +
          GetTextWidth(item) + int(FLeftMargin);
  if (IsSeparator(item)) {
    // A separator takes half a text line but at least 9 pixels: a text height of 16 gives 8, so 9
    // is used.
    height = std::max(canvas.TextHeight("-") / 2, 9);
    return;
  }
  height = std::max({canvas.TextHeight(item->Caption), GetSystemMetrics(SM_CYMENU), GetCheckMarkHeight(),
                     GetImageHeight() + FImageMargin.Top + FImageMargin.Bottom});
}

void TCustomMenuItemPainter::Paint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state) {
  if (item == nullptr) {
    ShowMessage("!!! asked to draw nil item !!!\r\nerror in menu painter");
    return;
  }
  // Replaces any draw handler the item had with one that does nothing.
  item->OnDrawItem = [](TMenuItem*, TCanvas*, const TRect&, bool) {};
  TMenuItem* parent = item->Parent();
  // The side band spans the whole menu, so its height is the sum of all item heights. It is worked
  // out when the first item is painted, and later items reuse it.
  if (FLeftMargin > 0 && parent != nullptr && parent->IndexOf(item) == 0) {
    int total = 0;
    for (int i = 0; i < parent->Count(); ++i) {
      int w = 0, h = 0;
      Measure(parent->Items(i), w, h);
      total += h;
    }
    FMenuHeight = total;
  }
  // Must follow the loop above, since each Measure call loads another item into the fields.
  PreparePaint(item, itemRect, state, false);

  const int l = itemRect.Left, t = itemRect.Top, r = itemRect.Right, b = itemRect.Bottom;
  const int cw = GetCheckMarkWidth();
  const int iw = GetImageWidth();
  const TImageMargin m = FImageMargin;
  const int lm = int(FLeftMargin);
  TLayout& lay = FLayout;
  if (!GetIsRightToLeft()) {
    // Right edges stop one short of the next cell. With l = 0, a check width of 15, margins of 2
    // and 2, an image width of 16 and a band of 20, the check cell is 0 to 14, the image cell 15
    // to 34 and the text starts at 35; the shift by 20 then clears the band.
    lay.CheckCell = Rect(l, t, l + cw - 1, b);
    lay.ImageCell = Rect(l + cw, t, l + cw + m.Left + iw + m.Right - 1, b);
    lay.TextCell = Rect(lay.ImageCell.Right + 1, t, r, b);
    lay.FrameRect = Rect(l + lm, t, r, b);
    OffsetRect(lay.CheckCell, lm, 0);
    OffsetRect(lay.ImageCell, lm, 0);
    OffsetRect(lay.TextCell, lm, 0);
    // Starts at 0 rather than at the item's top, because the band belongs to the menu as a whole.
    lay.BandRect = Rect(l, 0, l + lm, FMenuHeight);
  } else {
    // The mirror image: cells are laid out from the right edge inwards, then shifted left to clear
    // the band.
    lay.CheckCell = Rect(r - cw + 1, t, r, b);
    lay.ImageCell = Rect(lay.CheckCell.Left - 1 - m.Left - iw - m.Right, t, lay.CheckCell.Left - 1, b);
    lay.TextCell = Rect(l, t, lay.ImageCell.Left - 1, b);
    lay.FrameRect = Rect(l, t, r - lm, b);
    OffsetRect(lay.CheckCell, -lm, 0);
    OffsetRect(lay.ImageCell, -lm, 0);
    OffsetRect(lay.TextCell, -lm, 0);
    // The band along the right edge, the mirror of the left-to-right one.
    lay.BandRect = Rect(r - lm, 0, r, FMenuHeight);
  }
  lay.ImageInner = Rect(lay.ImageCell.Left + m.Left, lay.ImageCell.Top + m.Top, lay.ImageCell.Right - m.Right,
                        lay.ImageCell.Bottom - m.Bottom);
  lay.TextRect = lay.TextCell;
  lay.TextRect.Left += GetTextMargin();
  // The drawing below reads this copy, so a hook or event that alters FLayout can't move the cells
  // halfway through.
  const TLayout cells = lay;

  // Backgrounds come first, then the selection, then marks, images and text. Some styles fill the
  // whole row for the selection, which would cover anything drawn earlier.
  DrawItemBackground(itemRect);
  if (lm > 0) DrawLeftMargin(cells.BandRect);
  if (GetShowCheckMarks()) DrawCheckMarkBackground(cells.CheckCell);
  DrawImageBackground(cells.ImageCell);
  DrawTextBackground(cells.TextCell);
  if (state & mdSelected) DrawSelectedFrame(cells.FrameRect);
  FParentMenu = item->GetParentMenu();
  // With a check mark column the mark goes there. Without one, the checked state shows in the
  // image cell: as a special background behind an image, or as the mark itself when there is no
  // image.
  if (item->Checked && GetShowCheckMarks()) DrawCheckImage(cells.CheckCell);

  auto imageBack = [&] {
    if (item->Checked && !GetShowCheckMarks())
      DrawCheckedImageBack(cells.ImageCell);
    else
      DrawNotCheckedImageBack(cells.ImageCell);
  };
  if (UseImages()) {
    imageBack();
    if (state & mdDisabled)
      DrawDisabledImage(cells.ImageInner.Left, cells.ImageInner.Top);
    else
      DrawEnabledImage(cells.ImageInner.Left, cells.ImageInner.Top);
  } else if (!FGlyph.Empty() && !IsSeparator(item)) {
    imageBack();
    if (FNumGlyphs >= 2 && FNumGlyphs <= 5) {
      // Cells are 0 normal, 1 disabled, 2 selected and 3 checked, with disabled tested first and
      // checked ahead of selected. A strip too short for the state falls back to 0: a selected
      // item with 2 glyphs asks for cell 2 and gets 0.
      int index = (state & mdDisabled) ? 1 : (state & mdChecked) ? 3 : (state & mdSelected) ? 2 : 0;
      if (index >= FNumGlyphs) index = 0;
      TBitmap cell;
      AssignBitmapCell(&FGlyph, &cell, FNumGlyphs, 1, index);
      DrawMenuBitmap(cells.ImageInner.Left, cells.ImageInner.Top, cell);
    } else {
      DrawMenuBitmap(cells.ImageInner.Left, cells.ImageInner.Top, FGlyph);
    }
  } else if (item->Checked && !GetShowCheckMarks()) {
    DrawCheckedImageBack(cells.ImageCell);
    DrawCheckImage(cells.ImageInner);
  }

  // Leaves before the text step, which would otherwise print the hyphen.
  if (IsSeparator(item)) {
    DrawSeparator(cells.FrameRect);
    return;
  }
  TCanvas& canvas = *GetCanvas();
  // A clear brush lets the text sit on the backgrounds already painted.
  canvas.Brush().Style = bsClear;
  DrawItemText(cells.TextRect, item->Caption, kTextFlags);
  // An item with a submenu shows no shortcut, even if one is set.
  if (item->ShortCut != 0 && item->Count() == 0) {
    auto width = [&](const String& text) {
      TRect rr{};
      canvas.DrawText(text, rr, kMeasureFlags);
      return rr.Right - rr.Left;
    };
    // Shortcuts line up because the offset comes from the widest sibling caption plus eight
    // spaces: 70 + 24 puts each of them 94 from the start of the text.
    int offset = width(item->Caption);
    if (parent != nullptr)
      for (int i = 0; i < parent->Count(); ++i)
        offset = std::max(offset, width(parent->Items(i)->Caption + "        "));
    TRect shortcutRect = cells.TextRect;
    // Right to left the column is mirrored: right-aligned shortcuts end
    // the offset short of the text's right edge, clear of the captions.
    if (FParentMenu != nullptr && FParentMenu->IsRightToLeft())
      shortcutRect.Right -= offset;
    else
      shortcutRect.Left += offset;
    DrawItemText(shortcutRect, ShortCutToText(item->ShortCut), kTextFlags);
  }
}

// Standard style.
int TStandardMenuItemPainter::GetTextMargin() { return TCustomMenuItemPainter::GetTextMargin() + 2; }

// One checked sibling widens the image column for all of them to at least the system check mark,
// so a mark drawn there fits and the captions stay aligned.
int TStandardMenuItemPainter::GetImageWidth() {
  int width = TCustomMenuItemPainter::GetImageWidth();
  if (FItem != nullptr && FItem->Parent() != nullptr) {
    const TMenuItem* parent = FItem->Parent();
    for (int i = 0; i < parent->Count(); ++i)
      if (parent->Items(i)->Checked) return std::max(width, GetSystemMetrics(SM_CXMENUCHECK));
  }
  return width;
}

// Owner-draw style: the menu's own events do everything.
void TOwnerDrawMenuItemPainter::Measure(TMenuItem* item, int& width, int& height) {
  // Without a handler, width and height keep the values the caller passed in.
  if (FPopupMenu != nullptr && FPopupMenu->OnMeasureItem)
    FPopupMenu->OnMeasureItem(FPopupMenu, item, width, height);
}

void TOwnerDrawMenuItemPainter::Paint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state) {
  if (FPopupMenu != nullptr && FPopupMenu->OnDrawItem)
    FPopupMenu->OnDrawItem(FPopupMenu, item, itemRect, state);
}

// Button styles.
void TBtnMenuItemPainter::UpdateFieldsFromMenu() {
  // The base call overwrites the margins, so the additions have to come after it.
  TCustomMenuItemPainter::UpdateFieldsFromMenu();
  FImageMargin.Top += 1;
  FImageMargin.Bottom += 1;
}

TColor TBtnMenuItemPainter::GetGrayColor() { return clBtnShadow; }
// The light edge is kept on selected items too, since selection in this style is a frame rather
// than a fill.
bool TBtnMenuItemPainter::GetDrawHighlight() { return NewStyleControls; }

void TBtnMenuItemPainter::DrawSelectedFrame(const TRect& rect) {
  TRect r = rect;
  // Swapping the light and dark sides turns the raised frame into a sunken one.
  if (FLowered)
    Frame3D(*GetCanvas(), r, clBtnShadow, clBtnHighlight, 1);
  else
    Frame3D(*GetCanvas(), r, clBtnHighlight, clBtnShadow, 1);
}

// Office style.
void TOfficeMenuItemPainter::CleanupGlyph(const TRect& rect) {
  TCanvas& canvas = *GetCanvas();
  canvas.Brush().Color = FImageBackgroundColor;
  // One pixel wider on each side than the cell, so a strip of background sets the glyph off from
  // its surroundings.
  canvas.FillRect(Rect(rect.Left - 1, rect.Top, rect.Right + 1, rect.Bottom));
}

void TOfficeMenuItemPainter::DrawFrame(TRect rect) {
  CleanupGlyph(rect);
  Frame3D(*GetCanvas(), rect, clBtnHighlight, clBtnShadow, 1);
}

void TOfficeMenuItemPainter::UpdateFieldsFromMenu() {
  TCustomMenuItemPainter::UpdateFieldsFromMenu();
  FImageMargin.Left += 2;
  FImageMargin.Top += 2;
  FImageMargin.Right += 3;
  FImageMargin.Bottom += 2;
}

int TOfficeMenuItemPainter::GetTextMargin() { return TCustomMenuItemPainter::GetTextMargin() + 3; }
// The row itself gets no frame; selection shows as a raised frame around the image cell, drawn by
// DrawNotCheckedImageBack.
void TOfficeMenuItemPainter::DrawSelectedFrame(const TRect&) {}

void TOfficeMenuItemPainter::DrawCheckedImageBack(const TRect& rect) {
  // The cell is wiped first, because the check background is one pixel smaller on each side and
  // doesn't cover it all.
  CleanupGlyph(rect);
  DrawGlyphCheck(rect);
}

void TOfficeMenuItemPainter::DrawNotCheckedImageBack(const TRect& rect) {
  if (FState & mdSelected) DrawFrame(rect);
}

void TOfficeMenuItemPainter::DrawCheckImage(TRect rect) {
  // Moving the left edge by 2 shifts the centred mark right by about 1: in a cell 20 wide, a 13
  // wide mark starts at 2 + 3 = 5 instead of 4.
  TCustomMenuItemPainter::DrawCheckImage(Rect(rect.Left + 2, rect.Top, rect.Right, rect.Bottom - 1));
}

void TOfficeMenuItemPainter::DrawItemText(TRect rect, const String& text, uint32_t flags) {
  TCustomMenuItemPainter::DrawItemText(Rect(rect.Left, rect.Top, rect.Right, rect.Bottom - 1), text, flags);
}

// XP style.
TXPMenuItemPainter::TXPMenuItemPainter(TComponent* owner) : TCustomMenuItemPainter(owner) {
  // These values hold blue in the high byte and red in the low one: 0xD1D8D8 is red 0xD8, green
  // 0xD8, blue 0xD1.
  FImageBackgroundColor = 0xD1D8D8;
  FSelectionFrameBrush.Style = bsSolid;
  FSelectionFrameBrush.Color = 0xD2BDB6;
  FSelectionFramePen.Style = psSolid;
  FSelectionFramePen.Color = 0x6A240A;
}

void TXPMenuItemPainter::DrawBitmapShadow(int x, int y, TBitmap& bitmap) {
  // An empty bitmap has no bottom-left pixel to take as the key.
  if (bitmap.Empty()) return;
  TCanvas& canvas = *GetCanvas();
  const TColor key = bitmap.GetPixelColor(0, bitmap.Height() - 1);
  // Each pixel that differs from the key is set singly, so the cost grows with the area; this
  // suits icon-sized bitmaps.
  for (int yy = 0; yy < bitmap.Height(); ++yy)
    for (int xx = 0; xx < bitmap.Width(); ++xx)
      if (bitmap.GetPixelColor(xx, yy) != key) canvas.SetPixel(x + xx, y + yy, ShadowColor);
}

void TXPMenuItemPainter::UpdateFieldsFromMenu() {
  TCustomMenuItemPainter::UpdateFieldsFromMenu();
  FImageMargin.Left += 6;
  FImageMargin.Top += 4;
  FImageMargin.Right += 4;
  FImageMargin.Bottom += 4;
}

int TXPMenuItemPainter::GetTextMargin() { return TCustomMenuItemPainter::GetTextMargin() + 2; }

void TXPMenuItemPainter::Measure(TMenuItem* item, int& width, int& height) {
  TCustomMenuItemPainter::Measure(item, width, height);
  // The width from the base stays. Three rows leave one free above and below the line that
  // DrawSeparator puts at top + 1.
  if (IsSeparator(item)) height = 3;
}

void TXPMenuItemPainter::PreparePaint(TMenuItem* item, const TRect& itemRect, TMenuOwnerDrawState state,
                                      bool measuring) {
  // The base takes the brush colour as its starting back colour, so clNone suppresses its fill
  // unless the menu's event picks a colour. The row is filled by DrawItemBackground instead.
  GetCanvas()->Brush().Color = clNone;
  TCustomMenuItemPainter::PreparePaint(item, itemRect, state, measuring);
}

void TXPMenuItemPainter::DrawItemBackground(const TRect& rect) {
  TCanvas& canvas = *GetCanvas();
  canvas.Brush().Color = clWindow;
  canvas.Brush().Style = bsSolid;
  canvas.FillRect(rect);
}

void TXPMenuItemPainter::DrawCheckMarkBackground(const TRect& rect) { DrawImageBackground(rect); }

void TXPMenuItemPainter::DrawImageBackground(const TRect& rect) {
  TCanvas& canvas = *GetCanvas();
  canvas.Brush().Color = FImageBackgroundColor;
  canvas.Brush().Style = bsSolid;
  canvas.Pen().Style = psClear;
  // With no visible pen, Rectangle stops one pixel earlier at the right and bottom; the extra 1
  // makes up for that at the bottom, so no gap shows between rows.
  canvas.Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom + 1);
}

void TXPMenuItemPainter::DrawSelectedFrame(const TRect& rect) {
  TCanvas& canvas = *GetCanvas();
  canvas.Font().Color = clMenuText;
  // Assigning the whole brush also sets its style. It turns clear further down so the frame lines
  // are the last thing drawn, but the selection fill stays.
  canvas.Brush() = FSelectionFrameBrush;
  canvas.Pen().Style = psClear;
  // The fill starts at the canvas edge, not at rect.Left, and reaches past the frame lines drawn
  // below.
  canvas.Rectangle(0, rect.Top, rect.Right + 2, rect.Bottom + 4);
  canvas.Pen() = FSelectionFramePen;
  canvas.Brush().Style = bsClear;
  auto line = [&](int x1, int y1, int x2, int y2) {
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  };
  line(0, rect.Top, rect.Right, rect.Top);
  line(0, rect.Bottom - 2, rect.Right, rect.Bottom - 2);
  line(rect.Left, rect.Top, rect.Left, rect.Bottom - 1);
  line(rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom - 1);
}

void TXPMenuItemPainter::DrawCheckedImageBack(const TRect& rect) {
  TCanvas& canvas = *GetCanvas();
  canvas.Pen() = FSelectionFramePen;
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Color = (FState & mdSelected) ? CheckedImageBackColorSelected : CheckedImageBackColor;
  canvas.Rectangle(rect.Left, rect.Top + 1, rect.Right - 3, rect.Bottom - 2);
}

void TXPMenuItemPainter::DrawCheckImage(TRect rect) {
  // Both edges move by the same 2 pixels, so the mark shifts left without changing how it is
  // centred.
  TCustomMenuItemPainter::DrawCheckImage(Rect(rect.Left - 2, rect.Top, rect.Right - 2, rect.Bottom - 1));
}

void TXPMenuItemPainter::DrawItemText(TRect rect, const String& text, uint32_t flags) {
  TCustomMenuItemPainter::DrawItemText(Rect(rect.Left, rect.Top, rect.Right, rect.Bottom - 1), text, flags);
}

void TXPMenuItemPainter::DrawSeparator(const TRect& rect) {
  // The same columns that Measure adds up before the text, so the line begins level with the
  // captions and leaves the image strip unbroken. The side band is already outside rect.
  const int k =
      GetCheckMarkWidth() + FImageMargin.Left + GetImageWidth() + FImageMargin.Right + GetTextMargin();
  const int y = rect.Top + 1;
  if (!GetIsRightToLeft())
    DrawLine(*GetCanvas(), SeparatorColor, rect.Left + k, y, rect.Right, y);
  else
    DrawLine(*GetCanvas(), SeparatorColor, rect.Left, y, rect.Right - k, y);
}

void TXPMenuItemPainter::DrawMenuBitmap(int x, int y, TBitmap& bitmap) {
  if (FState & mdDisabled) {
    DrawDisabledBitmap(x, y, bitmap);
    return;
  }
  // The shadow lands one pixel right and down while the picture moves one pixel left and up. The
  // two end up 2 pixels apart, and the glyph seems to float.
  if (FState & mdSelected) {
    DrawBitmapShadow(x + 1, y + 1, bitmap);
    --x;
    --y;
  }
  TCanvas& canvas = *GetCanvas();
  if (bitmap.Monochrome() && (!FItem->Checked || GetShowCheckMarks())) {
    canvas.SetTextColor(canvas.Font().Color);
    canvas.SetBkColor(canvas.Brush().Color);
    BitBlt(canvas, x, y, bitmap.Width(), bitmap.Height(), &bitmap.Canvas(), 0, 0, SRCCOPY);
    return;
  }
  DrawBitmapTransparent(canvas, x, y, bitmap, bitmap.TransparentColor() & ~0x02000000u);
}

void TXPMenuItemPainter::DrawEnabledImage(int x, int y) {
  // Moves the image 3 pixels towards the outer edge, which is the right one in a mirrored menu.
  x += GetIsRightToLeft() ? 3 : -3;
  if (FState & mdSelected) {
    const TCustomImageList* list = UseHotImages() ? GetHotImages() : GetImages();
    if (list != nullptr) {
      TBitmap bitmap(list->Width(), list->Height());
      // The scratch bitmap gets a flat fill because DrawBitmapShadow takes its bottom-left pixel
      // as background; as long as the image leaves that corner open, just its shape casts a
      // shadow.
      bitmap.Canvas().Brush().Color = GetCanvas()->Brush().Color;
      bitmap.Canvas().FillRect(Rect(0, 0, bitmap.Width(), bitmap.Height()));
      list->Draw(bitmap.Canvas(), 0, 0, FImageIndex, ILD_TRANSPARENT);
      DrawBitmapShadow(x + 1, y + 1, bitmap);
    }
    --x;
    --y;
  }
  // The base picks the list by the same test, so picture and shadow match.
  TCustomMenuItemPainter::DrawEnabledImage(x, y);
}

void TXPMenuItemPainter::DrawDisabledImage(int x, int y) {
  // The same sideways shift as for enabled images, but without lift or shadow.
  x += GetIsRightToLeft() ? 3 : -3;
  TCustomMenuItemPainter::DrawDisabledImage(x, y);
}

}  // namespace zel
