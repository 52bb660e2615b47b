#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Rowbench/RwbMenus.h"
#include "ui/MenuHost.h"

namespace zel {
namespace {

constexpr TShortCut kCtrlO = scCtrl | 'O';

// A painter of a style that records the texts it draws.
template <class Base>
class Spy : public Base {
public:
  using Base::Base;
  struct Text {
    TRect Rect;
    String Value;
  };
  std::vector<Text> Texts;
  void DrawItemText(TRect rect, const String& text, uint32_t flags) override {
    Texts.push_back({rect, text});
    Base::DrawItemText(rect, text, flags);
  }
  const typename Base::TLayout& Layout() const { return this->LastLayout(); }
};

class MenuTest : public testing::Test {
protected:
  void SetUp() override {
    SetTextEngine(TTextEngine::Fixed);
    NewStyleControls = true;
    SetMenuHost(&Host);
    Owner = std::make_unique<TComponent>(nullptr);
    Menu = new TPopupMenuEx(Owner.get());
    Images = new TCustomImageList(Owner.get(), 16, 16);
    TBitmap image(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        image.SetPixelColor(x, y, (x >= 3 && x < 13 && y >= 3 && y < 13) ? clRed : kKey);
    Images->AddMasked(image, kKey);
  }
  void TearDown() override {
    SetMenuHost(nullptr);
    Owner.reset();
  }
  TMenuItem* Add(const String& caption, TShortCut shortCut = 0, TMenuItem* parent = nullptr) {
    auto* item = new TMenuItem(Menu);
    item->Caption = caption;
    item->ShortCut = shortCut;
    (parent != nullptr ? parent : Menu->Items())->Add(item);
    return item;
  }
  // Open (Ctrl+O), a separator, Close.
  void Basic() {
    Add("&Open", kCtrlO);
    Add("-");
    Add("Close");
  }
  std::vector<std::pair<int, int>> Measured() {
    std::vector<std::pair<int, int>> sizes;
    TBitmap scratch(1, 1);
    for (int i = 0; i < Menu->Items()->Count(); ++i) {
      TMeasureItemStruct record;
      record.itemID = Menu->Items()->Items(i)->Command();
      SendMessage(PopupList()->Window, WM_MEASUREITEM, 0, reinterpret_cast<intptr_t>(&record));
      sizes.emplace_back(int(record.itemWidth), int(record.itemHeight));
    }
    return sizes;
  }
  static constexpr TColor kKey = RGB(255, 0, 255);
  TMenuHost Host;
  std::unique_ptr<TComponent> Owner;
  TPopupMenuEx* Menu = nullptr;
  TCustomImageList* Images = nullptr;
};

// With 7 x 13 characters the text column of Open/-/Close with the shortcut
// Ctrl+O is 35 (Close) + 42 (Ctrl+O) + 56 (eight spaces) = 133 wide; an
// item is at least 19 (the menu-bar height) high, a separator 9.
TEST_F(MenuTest, MeasurePerStyle) {
  Basic();
  struct Case {
    TMenuStyle Style;
    bool WithImages;
    bool CheckMarks;
    int Width, Height, SeparatorHeight;
  };
  const Case cases[] = {
      {msStandard, false, false, 0, 0, 0},                   // drawn by the host: no painter measures
      {msStandard, true, false, 16 + 2 + 133, 19, 9},        // image column 16
      {msStandard, true, true, 13 + 16 + 2 + 133, 19, 9},    // check column 13
      {msBtnLowered, true, false, 16 + 133, 19, 9},          // margins 0, 1, 0, 1
      {msOffice, false, false, 2 + 3 + 3 + 133, 19, 9},      // margins 2, 2, 3, 2; text margin 3
      {msOffice, true, false, 2 + 16 + 3 + 3 + 133, 20, 9},  // image cell 16 + 4 high
      {msXP, false, false, 6 + 4 + 2 + 133, 19, 3},          // margins 6, 4, 4, 4; separator 3
      {msXP, true, false, 6 + 16 + 4 + 2 + 133, 24, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.Style << " images " << c.WithImages << " checks "
                                    << c.CheckMarks);
    Menu->SetStyle(c.Style);
    Menu->SetImages(c.WithImages ? Images : nullptr);
    Menu->ShowCheckMarks = c.CheckMarks;
    const auto sizes = Measured();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], std::make_pair(c.Width, c.Height));
    EXPECT_EQ(sizes[1].second, c.SeparatorHeight);
    EXPECT_EQ(sizes[2], std::make_pair(c.Width, c.Height));
  }
}

TEST_F(MenuTest, TextColumnRules) {
  // Without shortcuts but with a submenu: two spaces wider.
  TMenuItem* open = Add("Open");
  TMenuItem* recent = Add("Recent");
  Add("x", 0, recent);
  Menu->SetStyle(msOffice);
  EXPECT_EQ(Measured()[0].first, 2 + 3 + 3 + 42 + 14);
  // A checked sibling widens the standard image column to the check size.
  Menu->SetItemPainter(new Spy<TStandardMenuItemPainter>(Owner.get()));
  EXPECT_EQ(Measured()[1].first, 2 + 42 + 14);
  open->Checked = true;
  EXPECT_EQ(Measured()[1].first, 13 + 2 + 42 + 14);
  // A hidden shortcut does not count.
  open->ShortCut = kCtrlO;
  open->Visible = false;
  EXPECT_EQ(Measured()[1].first, 13 + 2 + 42 + 14);
  open->Visible = true;
  EXPECT_EQ(Measured()[1].first, 13 + 2 + 42 + 42 + 56);
}

// Paints the menu through the host and returns the rectangles of the items.
TEST_F(MenuTest, PaintLayoutBothWays) {
  Basic();
  Menu->Items()->Items(0)->ImageIndex = 0;
  Menu->SetImages(Images);
  struct Case {
    TMenuStyle Style;
    bool RightToLeft;
    uint32_t Band;
    int ImageLeft, ImageRight, InnerLeft, InnerTopOffset, TextLeft;
  };
  // Left to right: image cell from L + band to L + band + M.Left + 16 +
  // M.Right - 1, text from the next pixel plus the text margin.
  const Case cases[] = {
      {msStandard, false, 0, 0, 15, 0, 0, 18},  {msStandard, false, 20, 20, 35, 20, 0, 38},
      {msOffice, false, 0, 0, 20, 2, 2, 24},    {msXP, false, 0, 0, 25, 6, 4, 28},
      {msBtnRaised, false, 0, 0, 15, 0, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.Style << " band " << c.Band);
    Menu->SetStyle(c.Style);
    Menu->GetActiveItemPainter()->SetLeftMargin(c.Band);
    Host.Select.reset();
    Menu->Popup(10, 10);
    ASSERT_EQ(Host.Items.size(), 3u);
    const auto& lay = Menu->GetActiveItemPainter()->LastLayout();  // the last item, Close
    const TRect r = Host.ItemRects[2];
    EXPECT_EQ(lay.ImageCell, Rect(c.ImageLeft, r.Top, c.ImageRight, r.Bottom));
    EXPECT_EQ(lay.ImageInner.Left, c.InnerLeft);
    EXPECT_EQ(lay.ImageInner.Top, r.Top + c.InnerTopOffset);
    EXPECT_EQ(lay.TextRect.Left, c.TextLeft);
    EXPECT_EQ(lay.FrameRect, Rect(int(c.Band), r.Top, r.Right, r.Bottom));
    EXPECT_EQ(lay.BandRect, Rect(0, 0, int(c.Band), c.Band ? Host.Raster.Height() : 0));
    Menu->GetActiveItemPainter()->SetLeftMargin(0);
  }
  // Right to left: the check cell at the right edge, the image left of it,
  // the band (normalised) along the right edge, text right-aligned.
  Menu->SetStyle(msStandard);
  Menu->ShowCheckMarks = true;
  Menu->BiDiMode = bdRightToLeft;
  Menu->GetActiveItemPainter()->SetLeftMargin(20);
  Menu->Popup(0, 0);
  const auto& lay = Menu->GetActiveItemPainter()->LastLayout();
  const TRect r = Host.ItemRects[2];
  const int R = r.Right;
  EXPECT_EQ(lay.CheckCell, Rect(R - 13 + 1 - 20, r.Top, R - 20, r.Bottom));
  EXPECT_EQ(lay.ImageCell, Rect(R - 13 - 20 - 16, r.Top, R - 13 - 20, r.Bottom));
  EXPECT_EQ(lay.TextCell, Rect(-20, r.Top, R - 13 - 20 - 16 - 1, r.Bottom));
  EXPECT_EQ(lay.FrameRect, Rect(0, r.Top, R - 20, r.Bottom));
  EXPECT_EQ(lay.BandRect, Rect(R - 20, 0, R, Host.Raster.Height()));
  // The band is painted inside the raster: blue at its top, not beside it.
  EXPECT_EQ(Host.Raster.GetPixelColor(R - 5, 0), clBlue);
  EXPECT_NE(Host.Raster.GetPixelColor(R - 25, 0), clBlue);
}

TEST_F(MenuTest, ShortcutsShareOneColumn) {
  Add("&Open", kCtrlO);
  Add("Close all", scCtrl | scShift | 'W');
  TMenuItem* sub = Add("Recent", kCtrlO);
  Add("x", 0, sub);
  auto* spy = new Spy<TOfficeMenuItemPainter>(Owner.get());
  Menu->SetItemPainter(spy);
  Menu->Popup(0, 0);
  // Offset: the widest caption plus eight spaces, "Close all" = 17 * 7.
  std::vector<std::pair<int, String>> shortcuts;
  for (const auto& t : spy->Texts)
    if (t.Value.find('+') != String::npos) shortcuts.emplace_back(t.Rect.Left, t.Value);
  ASSERT_EQ(shortcuts.size(), 2u);  // the submenu item shows none
  const int textLeft = 0 + 2 + 0 + 3 + 3;
  EXPECT_EQ(shortcuts[0], std::make_pair(textLeft + 119, String("Ctrl+O")));
  EXPECT_EQ(shortcuts[1], std::make_pair(textLeft + 119, String("Shift+Ctrl+W")));
  // Right to left, the column is mirrored: the shortcuts end 119 short of
  // the text's right edge and so never cover the right-aligned captions.
  Menu->BiDiMode = bdRightToLeft;
  spy->Texts.clear();
  Menu->Popup(0, 0);
  const TRect text = spy->LastLayout().TextRect;
  int seen = 0;
  for (const auto& t : spy->Texts)
    if (t.Value.find('+') != String::npos) {
      EXPECT_EQ(t.Rect.Right, text.Right - 119) << t.Value;
      EXPECT_EQ(t.Rect.Left, text.Left) << t.Value;
      ++seen;
    }
  EXPECT_EQ(seen, 2);
}

TEST_F(MenuTest, XPSeparatorShiftsAndShadows) {
  TMenuItem* image = Add("Image");
  image->ImageIndex = 0;
  Add("-");
  Menu->SetImages(Images);
  Menu->SetStyle(msXP);
  auto* xp = static_cast<TXPMenuItemPainter*>(Menu->GetActiveItemPainter());
  Menu->Popup(0, 0);
  const TBitmap& b = Host.Raster;
  const TRect sep = Host.ItemRects[1];
  EXPECT_EQ(sep.Height(), 3);
  // The line starts after the image column: K = 6 + 16 + 4 + 2 = 28.
  EXPECT_EQ(b.GetPixelColor(28, sep.Top + 1), xp->SeparatorColor);
  EXPECT_NE(b.GetPixelColor(27, sep.Top + 1), xp->SeparatorColor);
  // Normal image: 3 pixels left of the inner rectangle (6, 4): red from x 6.
  const int top = Host.ItemRects[0].Top + 4;
  EXPECT_EQ(b.GetPixelColor(6, top + 3), clRed);
  EXPECT_NE(b.GetPixelColor(5, top + 3), clRed);
  // Selected: lifted one up and left, with the shadow one down and right
  // of the normal place.
  Host.Select = 0;
  Menu->Popup(0, 0);
  EXPECT_EQ(Host.Raster.GetPixelColor(5, top + 2), clRed);
  EXPECT_EQ(Host.Raster.GetPixelColor(15, top + 4), xp->ShadowColor);
  EXPECT_EQ(Host.Raster.GetPixelColor(16, top + 4), xp->ShadowColor);
  EXPECT_NE(Host.Raster.GetPixelColor(17, top + 4), xp->ShadowColor);
}

// Glyph strips: 4 cells give cell 1 disabled, 3 checked, 2 selected, else 0;
// 2 cells give cell 0 for checked or selected.
TEST_F(MenuTest, GlyphStripCells) {
  const TColor cellColour[] = {clRed, clGreen, clBlue, clYellow};
  TBitmap strip(64, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      const int cell = x / 16;
      const bool border = x % 16 == 0 || y == 15;
      // Cell 1 carries black in its middle: the disabled picture embosses it.
      strip.SetPixelColor(x, y,
                          border                                     ? kKey
                          : (cell == 1 && x % 16 > 4 && x % 16 < 12) ? clBlack
                                                                     : cellColour[cell]);
    }
  int glyphs = 4;
  Menu->OnGetItemParams = [&](TMenu*, TMenuItem*, TMenuOwnerDrawState, TFont&, TColor&, const TGraphic*& g,
                              int& n) {
    g = &strip;
    n = glyphs;
  };
  TMenuItem* item = Add("Glyph");
  Menu->SetStyle(msOffice);
  struct Case {
    int Glyphs;
    bool Enabled, Checked, Selected;
    TColor Centre;
    int X;  // where in the cell to look
  };
  // A strip is scaled so that each cell is 16 x 16: the 2-cell strip's
  // cell 0 holds the red and green quarters of the picture.
  const Case cases[] = {
      {4, true, false, false, clRed, 1},   {4, true, false, true, clBlue, 1},
      {4, true, true, false, clYellow, 1}, {4, false, false, false, clBtnShadow, 8},
      {2, true, true, false, clRed, 1},    {2, true, false, true, clRed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Glyphs << " cells, enabled " << c.Enabled << " checked " << c.Checked
                                    << " selected " << c.Selected);
    glyphs = c.Glyphs;
    item->Enabled = c.Enabled;
    item->Checked = c.Checked;
    if (c.Selected)
      Host.Select = 0;
    else
      Host.Select.reset();
    Menu->Popup(0, 0);
    const auto& lay = Menu->GetActiveItemPainter()->LastLayout();
    // The inner rectangle's top-left corner holds the cell.
    EXPECT_EQ(ColorToRGB(Host.Raster.GetPixelColor(lay.ImageInner.Left + c.X, lay.ImageInner.Top + 6)),
              ColorToRGB(c.Centre));
  }
}

TEST_F(MenuTest, OwnerDrawFlagFollowsStyleAndImages) {
  Basic();
  EXPECT_FALSE(Menu->IsOwnerDrawMenu());
  TCustomImageList empty(nullptr);
  Menu->SetImages(&empty);
  EXPECT_FALSE(Menu->OwnerDraw());
  Menu->SetImages(Images);
  EXPECT_TRUE(Menu->OwnerDraw());
  delete Images;  // removal from the form turns it off again
  Images = nullptr;
  EXPECT_EQ(Menu->Images(), nullptr);
  EXPECT_FALSE(Menu->OwnerDraw());
  Menu->SetImages(nullptr);
  Menu->SetStyle(msOffice);
  EXPECT_TRUE(Menu->OwnerDraw());
  Menu->SetDesigning(true);
  Menu->Refresh();
  EXPECT_FALSE(Menu->OwnerDraw());
  Menu->SetDesigning(false);
  // A standard menu without images is drawn by the host, never a painter.
  Menu->SetStyle(msStandard);
  int params = 0;
  Menu->OnGetItemParams = [&](TMenu*, TMenuItem*, TMenuOwnerDrawState, TFont&, TColor&, const TGraphic*&,
                              int&) { ++params; };
  Menu->Popup(0, 0);
  EXPECT_EQ(params, 0);
  Menu->SetStyle(msBtnLowered);
  Menu->Popup(0, 0);
  EXPECT_GT(params, 0);
  empty.Clear();
}

TEST_F(MenuTest, ItemPainterAndStyleSwitching) {
  auto* outside = new TXPMenuItemPainter(Owner.get());
  TCustomMenuItemPainter* standard = Menu->GetActiveItemPainter();
  Menu->SetItemPainter(outside);
  EXPECT_EQ(Menu->Style(), msItemPainter);
  EXPECT_EQ(Menu->GetActiveItemPainter(), outside);
  Menu->SetItemPainter(nullptr);
  EXPECT_EQ(Menu->Style(), msItemPainter);
  EXPECT_EQ(Menu->GetActiveItemPainter(), standard);  // the fallback of the former style
  Menu->SetItemPainter(outside);
  Menu->SetStyle(msOffice);
  EXPECT_EQ(Menu->ItemPainter(), nullptr);
  EXPECT_NE(dynamic_cast<TOfficeMenuItemPainter*>(Menu->GetActiveItemPainter()), nullptr);
  Menu->SetItemPainter(outside);
  delete outside;  // its removal clears the reference
  EXPECT_EQ(Menu->ItemPainter(), nullptr);
  EXPECT_NE(Menu->GetActiveItemPainter(), nullptr);
}

TEST_F(MenuTest, HotImageListReplacedTwiceNotifiesOnlyTheNewest) {
  TCustomImageList a(nullptr), b(nullptr);
  Menu->SetStyle(msOffice);
  Menu->SetHotImages(&a);
  Menu->SetHotImages(&b);
  Menu->SetStyle(msStandard);  // owner draw off; a change of a list refreshes it
  Menu->SetOwnerDraw(true);
  TBitmap image(16, 16);
  a.AddMasked(image, clWhite);
  EXPECT_TRUE(Menu->OwnerDraw());  // a no longer notifies
  b.AddMasked(image, clWhite);
  EXPECT_FALSE(Menu->OwnerDraw());
  Menu->SetHotImages(nullptr);
}

TEST_F(MenuTest, SelectedColoursBoldDefaultAndCommands) {
  TMenuItem* open = Add("Open");
  TMenuItem* bold = Add("Bold");
  bold->Default = true;
  open->Hint = "Opens a file";
  int clicks = 0;
  open->OnClick = [&](TMenuItem*) { ++clicks; };
  TColor brush = 0, font = 0;
  uint32_t style = 0;
  Menu->OnGetItemParams = [&](TMenu*, TMenuItem* item, TMenuOwnerDrawState state, TFont& f, TColor& c,
                              const TGraphic*&, int&) {
    if (item == open && (state & mdSelected)) {
      brush = c;
      font = f.Color;
    }
    if (item == bold) style = f.Style;
  };
  struct Case {
    TMenuStyle Style;
    TColor Brush, Font;
  };
  const Case cases[] = {{msOffice, clHighlight, clHighlightText},
                        {msBtnLowered, clMenu, clMenuText},
                        {msBtnRaised, clMenu, clMenuText},
                        {msXP, clNone, clHighlightText}};
  for (const Case& c : cases) {
    Menu->SetStyle(c.Style);
    Host.Select = 0;
    Host.Click = 0;
    Menu->Popup(0, 0);
    EXPECT_EQ(brush, c.Brush) << c.Style;
    EXPECT_EQ(font, c.Font) << c.Style;
    EXPECT_TRUE(style & fsBold);
  }
  EXPECT_EQ(clicks, 4);
  // The hint is set on selection and cleared when the menu closes.
  EXPECT_EQ(Application().Hint, "");
  Host.Click.reset();
  Menu->Cursor = crHandPoint;
  SetCursor(0);
  SendMessage(PopupList()->Window, WM_MENUSELECT, (uintptr_t(MF_HILITE) << 16) | open->Command(),
              Menu->Handle());
  EXPECT_EQ(Application().Hint, "Opens a file");
  EXPECT_EQ(GetCursor(), crHandPoint);
  const int defs = DefWindowProcCount();
  SendMessage(PopupList()->Window, WM_MENUSELECT, 0xFFFF, 0);
  EXPECT_EQ(Application().Hint, "");
  EXPECT_EQ(DefWindowProcCount(), defs + 1);
  EXPECT_EQ(GetCursor(), crHandPoint);  // no item: the cursor is left alone
  Menu->Cursor = crDefault;
  SetCursor(77);
  SendMessage(PopupList()->Window, WM_MENUSELECT, (uintptr_t(MF_HILITE) << 16) | open->Command(),
              Menu->Handle());
  EXPECT_EQ(GetCursor(), 77);
}

// Disabled text: a highlight copy one pixel lower right, then grey; the
// copy only when new-style controls are drawn.
TEST_F(MenuTest, DisabledTextHighlightCopy) {
  TMenuItem* item = Add("W");
  item->Enabled = false;
  Menu->SetStyle(msOffice);
  auto* spy = new Spy<TOfficeMenuItemPainter>(Owner.get());
  Menu->SetItemPainter(spy);
  for (bool newStyle : {true, false}) {
    SCOPED_TRACE(newStyle);
    NewStyleControls = newStyle;
    spy->Texts.clear();
    Menu->Popup(0, 0);
    // The fixed metric draws a character as a box from (1, 3) to (5, 10).
    const TRect text = spy->Layout().TextRect;
    const int top = text.Top + (text.Bottom - 1 - text.Top + 1 - 13) / 2;
    EXPECT_EQ(Host.Raster.GetPixelColor(text.Left + 1, top + 3), ColorToRGB(clBtnShadow));
    EXPECT_EQ(Host.Raster.GetPixelColor(text.Left + 6, top + 11),
              newStyle ? ColorToRGB(clBtnHighlight) : ColorToRGB(clMenu));
  }
  NewStyleControls = true;
}

// Without images the standard image cell is the check size when a sibling
// is checked: the check mark and the radio bullet (one pixel lower) are
// drawn there; with check marks shown, a checked item with an image shows
// both. Item bitmaps are scaled to the image size, the item-params graphic
// replaces them, and separators never get one.
TEST_F(MenuTest, ImageColumnChecksAndGlyphs) {
  TMenuItem* check = Add("Check");
  check->Checked = true;
  TMenuItem* radio = Add("Radio");
  radio->Checked = true;
  radio->RadioItem = true;
  TMenuItem* own = Add("Own");
  TMenuItem* sep = Add("-");
  TBitmap big(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) big.SetPixelColor(x, y, (x > 1 && y < 30) ? clGreen : kKey);
  own->Bitmap().Assign(&big);
  Menu->SetItemPainter(new Spy<TStandardMenuItemPainter>(Owner.get()));
  Menu->Popup(0, 0);
  const TBitmap& b = Host.Raster;
  const int t0 = Host.ItemRects[0].Top, t1 = Host.ItemRects[1].Top, t2 = Host.ItemRects[2].Top;
  // The 13 x 13 glyphs sit 3 rows down in the 19-pixel items; the disc's top
  // row is its row 3, the radio one pixel lower.
  EXPECT_EQ(b.GetPixelColor(3, t0 + 3 + 5), clBlack);
  EXPECT_NE(b.GetPixelColor(6, t1 + 4 + 2), clBlack);
  EXPECT_EQ(b.GetPixelColor(6, t1 + 4 + 3), clBlack);
  // The 32 x 32 bitmap scaled to 16 x 16 at the inner rectangle (0, top).
  EXPECT_EQ(b.GetPixelColor(8, t2 + 8), clGreen);
  EXPECT_EQ(b.GetPixelColor(0, t2 + 8), ColorToRGB(clMenu));  // its transparent border
  // The hook's graphic wins, but not on separators.
  TBitmap red(16, 16);
  for (int i = 0; i < 256; ++i) red.Bits()[i] = ColorToPixel(clRed);
  red.SetPixelColor(0, 15, kKey);
  Menu->OnGetItemParams = [&](TMenu*, TMenuItem* item, TMenuOwnerDrawState, TFont&, TColor&,
                              const TGraphic*& g, int&) {
    if (item == own || item == sep) g = &red;
  };
  Menu->Popup(0, 0);
  EXPECT_EQ(Host.Raster.GetPixelColor(8, t2 + 8), clRed);
  const TRect s = Host.ItemRects[3];
  for (int y = s.Top; y < s.Bottom; ++y) EXPECT_NE(Host.Raster.GetPixelColor(8, y), clRed) << y;
  TFont font;
  TColor colour = clMenu;
  const TGraphic* graphic = nullptr;
  int glyphs = 1;
  Menu->GetItemParams(sep, 0, font, colour, graphic, glyphs);
  EXPECT_EQ(graphic, nullptr);
  Menu->GetItemParams(own, 0, font, colour, graphic, glyphs);
  EXPECT_EQ(graphic, &red);
  // Check marks shown: the check column precedes the image cell.
  Menu->OnGetItemParams = nullptr;
  Menu->ShowCheckMarks = true;
  Menu->SetImages(Images);
  check->ImageIndex = 0;
  Menu->Popup(0, 0);
  EXPECT_EQ(Host.Raster.GetPixelColor(3, t0 + 3 + 5), clBlack);
  EXPECT_EQ(Host.Raster.GetPixelColor(13 + 5, t0 + 5), clRed);
}

// The frames and boxes of the styles, at their corners.
TEST_F(MenuTest, StyleFramesAndBoxes) {
  TMenuItem* item = Add("Item");
  item->ImageIndex = 0;
  Menu->SetImages(Images);
  struct Case {
    const char* Name;
    TMenuStyle Style;
    bool Checked, Selected;
    int X, Y;  // from the item's top-left corner; negative: from its bottom-right
    TColor Expected;
  };
  const TColor xpPen = 0x6A240A, xpBrush = 0xD2BDB6, xpChecked = 0xD8D5D4;
  const Case cases[] = {
      {"lowered: sunken", msBtnLowered, false, true, 0, 0, clBtnShadow},
      {"lowered: sunken", msBtnLowered, false, true, -1, -1, clBtnHighlight},
      {"raised: raised", msBtnRaised, false, true, 0, 0, clBtnHighlight},
      {"raised: raised", msBtnRaised, false, true, -1, -1, clBtnShadow},
      {"button keeps menu colours", msBtnRaised, false, true, 40, 2, clMenu},
      {"office: raised image cell", msOffice, false, true, 0, 0, clBtnHighlight},
      {"office: raised image cell", msOffice, false, true, 19, -1, clBtnShadow},
      {"office: bar", msOffice, false, true, 40, 2, clHighlight},
      {"office: sunken checked cell", msOffice, true, false, 1, 1, clBtnShadow},
      {"office: sunken checked cell", msOffice, true, false, 18, -2, clBtnHighlight},
      {"xp: selection box line", msXP, false, true, 0, 0, xpPen},
      {"xp: selection box", msXP, false, true, 1, 1, xpBrush},
      {"xp: selection box bottom line", msXP, false, true, 5, -2, xpPen},
      {"xp: checked box outline", msXP, true, false, 0, 1, xpPen},
      {"xp: checked box", msXP, true, false, 1, 2, xpChecked},
      {"xp: item background", msXP, false, false, 40, 2, clWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Menu->SetStyle(c.Style);
    item->Checked = c.Checked;
    if (c.Selected)
      Host.Select = 0;
    else
      Host.Select.reset();
    Menu->Popup(0, 0);
    const TRect r = Host.ItemRects[0];
    const int x = c.X >= 0 ? r.Left + c.X : r.Right + c.X;
    const int y = c.Y >= 0 ? r.Top + c.Y : r.Bottom + c.Y;
    EXPECT_EQ(Host.Raster.GetPixelColor(x, y), ColorToRGB(c.Expected)) << x << "," << y;
  }
  // The office dither alternates its two colours.
  Menu->SetStyle(msOffice);
  item->Checked = true;
  Host.Select.reset();
  Menu->Popup(0, 0);
  EXPECT_NE(Host.Raster.GetPixelColor(2, 2), Host.Raster.GetPixelColor(3, 2));
}

// The base separator: a shadow line and a highlight line below it in the
// middle of the item, or one two-pixel line in the text colour without
// new-style controls.
TEST_F(MenuTest, BaseSeparatorLines) {
  Add("Item");
  Add("-");
  Menu->SetStyle(msOffice);
  Menu->Popup(0, 0);
  const TRect r = Host.ItemRects[1];
  ASSERT_EQ(r.Height(), 9);
  const int y = (r.Top + r.Bottom) / 2 - 1;
  EXPECT_EQ(Host.Raster.GetPixelColor(5, y), ColorToRGB(clBtnShadow));
  EXPECT_EQ(Host.Raster.GetPixelColor(5, y + 1), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(Host.Raster.GetPixelColor(5, y + 2), ColorToRGB(clMenu));
  NewStyleControls = false;
  Menu->Popup(0, 0);
  EXPECT_EQ(Host.Raster.GetPixelColor(5, y + 1), ColorToRGB(clMenuText));
  EXPECT_EQ(Host.Raster.GetPixelColor(5, y + 2), ColorToRGB(clMenu));
  NewStyleControls = true;
}

TEST_F(MenuTest, OwnerDrawStyleUsesTheMenusEvents) {
  Basic();
  Menu->SetStyle(msOwnerDraw);
  int draws = 0;
  Menu->OnMeasureItem = [](TMenu*, TMenuItem*, int& w, int& h) {
    w = 50;
    h = 7;
  };
  Menu->OnDrawItem = [&](TMenu*, TMenuItem*, const TRect& r, TMenuOwnerDrawState) {
    ++draws;
    EXPECT_EQ(r.Height(), 7);
  };
  Menu->Popup(0, 0);
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(Host.Raster.Height(), 21);
  // Without the events nothing is measured or painted by the painter.
  Menu->OnMeasureItem = nullptr;
  Menu->OnDrawItem = nullptr;
  EXPECT_EQ(Measured()[0], std::make_pair(0, 0));
}

TEST_F(MenuTest, PopupFlagsAndTheSharedWindow) {
  Basic();
  struct Case {
    bool MiddleEast;
    TBiDiMode Mode;
    TPopupAlignment Alignment;
    TTrackButton Button;
    uint32_t Flags;
  };
  const Case cases[] = {
      {false, bdRightToLeft, paLeft, tbRightButton, TPM_LEFTALIGN | TPM_RIGHTBUTTON},
      {false, bdLeftToRight, paRight, tbLeftButton, TPM_RIGHTALIGN},
      {false, bdLeftToRight, paCenter, tbLeftButton, TPM_CENTERALIGN},
      {true, bdRightToLeft, paLeft, tbLeftButton, TPM_RIGHTALIGN},
      {true, bdRightToLeft, paRight, tbLeftButton, TPM_LEFTALIGN},
      {true, bdLeftToRight, paLeft, tbLeftButton, TPM_LEFTALIGN},
  };
  Menu->ParentBiDiMode = false;
  for (const Case& c : cases) {
    SysLocale().MiddleEast = c.MiddleEast;
    Menu->BiDiMode = c.Mode;
    Menu->Alignment = c.Alignment;
    Menu->TrackButton = c.Button;
    Menu->Popup(3, 4);
    EXPECT_EQ(Host.LastFlags, c.Flags) << c.MiddleEast << c.Mode << c.Alignment;
    EXPECT_EQ(Host.LastPoint, (TPoint{3, 4}));
  }
  SysLocale().MiddleEast = false;
  // One hidden window while any menu lives; gone with the last.
  const HWND window = PopupList()->Window;
  EXPECT_TRUE(IsWindow(window));
  auto* second = new TPopupMenuEx(nullptr);
  EXPECT_EQ(PopupList()->Window, window);
  delete second;
  EXPECT_TRUE(IsWindow(window));
  Owner.reset();
  EXPECT_EQ(PopupList()->Count(), 0);
  EXPECT_FALSE(IsWindow(window));
  FinalizeMenus();
  EXPECT_EQ(PopupList(), nullptr);
}

TEST_F(MenuTest, AssignCopiesTheSettings) {
  TPopupMenuEx source(nullptr);
  source.SetStyle(msXP);
  source.Cursor = crHandPoint;
  source.SetImages(Images);
  source.SetHotImages(Images);
  source.ImageMargin().Left = 4;
  source.ImageSize().Width = 20;
  source.ShowCheckMarks = true;
  source.TextMargin = 5;
  source.TextVAlignment = vaBottom;
  source.Tag = 9;
  source.OnDrawItem = [](TMenu*, TMenuItem*, const TRect&, TMenuOwnerDrawState) {};
  Menu->Assign(source);
  EXPECT_EQ(Menu->Style(), msXP);
  EXPECT_EQ(Menu->Cursor, crHandPoint);
  EXPECT_EQ(Menu->Images(), Images);
  EXPECT_EQ(Menu->HotImages(), Images);
  EXPECT_EQ(Menu->ImageMargin().Left, 4);
  EXPECT_EQ(Menu->ImageSize().Width, 20);
  EXPECT_TRUE(Menu->ShowCheckMarks);
  EXPECT_EQ(Menu->TextMargin, 5);
  EXPECT_EQ(Menu->TextVAlignment, vaBottom);
  EXPECT_EQ(Menu->Tag, 9);
  EXPECT_FALSE(Menu->OnDrawItem);  // events are not copied
  source.SetImages(nullptr);
  source.SetHotImages(nullptr);
}

TEST_F(MenuTest, AssignMenuItemsCopiesTheTree) {
  TPopupMenuEx source(nullptr);
  auto* a = new TMenuItem(&source);
  a->Caption = "A";
  a->Name = "miA";
  a->ShortCut = kCtrlO;
  a->Checked = true;
  source.Items()->Add(a);
  auto* b = new TMenuItem(&source);
  b->Caption = "B";
  a->Add(b);
  auto* c = new TMenuItem(&source);
  c->Caption = "C";
  b->Add(c);
  Add("old");
  Menu->AssignMenuItems(source.Items(), nullptr);
  ASSERT_EQ(Menu->Items()->Count(), 1);
  TMenuItem* copy = Menu->Items()->Items(0);
  EXPECT_EQ(copy->Caption, "A");
  EXPECT_EQ(copy->Name, "miA");
  EXPECT_EQ(copy->ShortCut, kCtrlO);
  EXPECT_FALSE(copy->Checked);
  ASSERT_EQ(copy->Count(), 1);
  ASSERT_EQ(copy->Items(0)->Count(), 1);
  EXPECT_EQ(copy->Items(0)->Items(0)->Caption, "C");
  Menu->AssignMenuItems(source.Items(), copy);
  EXPECT_EQ(copy->Count(), 2);
}

TEST_F(MenuTest, FailuresGoToTheApplication) {
  Basic();
  Menu->SetStyle(msOffice);
  Menu->OnGetItemParams = [](TMenu*, TMenuItem*, TMenuOwnerDrawState, TFont&, TColor&, const TGraphic*&,
                             int&) { throw EGraphicError("broken hook"); };
  Application().ExceptionLog.clear();
  Menu->Popup(0, 0);
  ASSERT_FALSE(Application().ExceptionLog.empty());
  EXPECT_EQ(Application().ExceptionLog[0], "broken hook");
  // A nil item is refused with a message, nothing painted.
  ShownMessages().clear();
  Menu->GetActiveItemPainter()->Paint(nullptr, Rect(0, 0, 10, 10), 0);
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0], "!!! asked to draw nil item !!!\r\nerror in menu painter");
  // Draw and measure requests for items the menu does not hold are ignored.
  TMeasureItemStruct record;
  record.itemID = 0xFFFF;
  const int defs = DefWindowProcCount();
  SendMessage(PopupList()->Window, WM_MEASUREITEM, 0, reinterpret_cast<intptr_t>(&record));
  EXPECT_EQ(DefWindowProcCount(), defs + 1);
  EXPECT_EQ(record.itemWidth, 0u);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

std::filesystem::path SnapshotDir() {
  // The test runs from build/<preset>/tests/Rowbench.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
}

// One menu of every kind of item, painted per style with real glyphs.
TEST_F(MenuTest, Snapshots) {
  SetTextEngine(TTextEngine::FreeType);
  TBitmap second(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      second.SetPixelColor(x, y, std::abs(x - 8) + std::abs(y - 8) < 7 ? clGreen : kKey);
  Images->AddMasked(second, kKey);
  TBitmap strip(64, 16);
  const TColor colours[] = {clTeal, clGray, clBlue, clRed};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      const int cx = x % 16;
      const bool inside = cx >= 2 && cx < 14 && y >= 2 && y < 14;
      strip.SetPixelColor(x, y, inside ? colours[x / 16] : kKey);
    }
  TMenuItem* open = Add("&Open", kCtrlO);
  open->Default = true;
  open->ImageIndex = 0;
  TMenuItem* grid = Add("Show &grid");
  grid->Checked = true;
  TMenuItem* radio = Add("By &form");
  radio->RadioItem = true;
  radio->Checked = true;
  TMenuItem* disabled = Add("&Delete", ShortCut(0x2E, 0));
  disabled->Enabled = false;
  disabled->ImageIndex = 1;
  TMenuItem* glyph = Add("Glyph strip");
  Add("-");
  TMenuItem* sub = Add("&Recent");
  Add("one", 0, sub);
  TMenuItem* selected = Add("&Save", scCtrl | 'S');
  selected->ImageIndex = 1;
  Menu->SetImages(Images);
  Menu->OnGetItemParams = [&](TMenu*, TMenuItem* item, TMenuOwnerDrawState, TFont&, TColor&,
                              const TGraphic*& g, int& n) {
    if (item == glyph) {
      g = &strip;
      n = 4;
    }
  };
  std::filesystem::create_directories(SnapshotDir());
  const std::pair<TMenuStyle, const char*> styles[] = {{msStandard, "standard"},
                                                       {msBtnLowered, "btnlowered"},
                                                       {msBtnRaised, "btnraised"},
                                                       {msOffice, "office"},
                                                       {msXP, "xp"},
                                                       {msXP, "xp-rtl"}};
  Host.Select = Menu->Items()->IndexOf(selected);
  for (auto [style, name] : styles) {
    SCOPED_TRACE(name);
    Menu->SetStyle(style);
    Menu->BiDiMode = String(name) == "xp-rtl" ? bdRightToLeft : bdLeftToRight;
    Menu->GetActiveItemPainter()->SetLeftMargin(20);
    Menu->Popup(0, 0);
    ASSERT_EQ(Host.Items.size(), size_t(Menu->Items()->Count()));
    const auto path = SnapshotDir() / (std::string("menu-") + name + ".png");
    WritePng(Host.Raster, path.string());
    EXPECT_EQ(std::system(("pngfix -q " + path.string()).c_str()), 0);
  }
  SetTextEngine(TTextEngine::Fixed);
}

}  // namespace
}  // namespace zel
