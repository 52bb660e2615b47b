/*
 * Draws on small bitmaps through their canvas and compares pixels, so an expected picture can be
 * checked by eye; the limits of a bitmap's size and rows are tested as well. Pen, brush and font
 * are set on the canvas before the call that uses them. Picture turns a bitmap into rows of marks
 * for one colour. The text engine is chosen outside the canvas, so the tests that draw text set it
 * first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gfx/Graphics.h"

namespace zel {
namespace {

// Marks the painted pixels of a bitmap as a picture of rows.
std::vector<std::string> Picture(const TBitmap& b, TColor ink) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.Height(); ++y) {
    std::string row;
    // Any colour other than ink becomes a dot, so a test takes one picture per colour.
    for (int x = 0; x < b.Width(); ++x) row += b.GetPixelColor(x, y) == ink ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(Canvas, LinesLeaveOutTheEndPoint) {
  TBitmap b(5, 3);
  b.Canvas().Pen().Color = clWhite;
  b.Canvas().MoveTo(0, 1);
  b.Canvas().LineTo(4, 1);
  // The corner (4, 1) ends both lines, so neither paints it: the first covers x 0 to 3 of row 1,
  // the second just (4, 0).
  b.Canvas().MoveTo(4, 0);
  b.Canvas().LineTo(4, 1);
  EXPECT_EQ(Picture(b, clWhite), (std::vector<std::string>{"....#", "####.", "....."}));
}

TEST(Canvas, RectangleWithAndWithoutPen) {
  TBitmap b(5, 4);
  b.Canvas().Pen().Color = clWhite;
  b.Canvas().Brush().Color = clRed;
  b.Canvas().Rectangle(0, 0, 5, 4);
  EXPECT_EQ(Picture(b, clWhite), (std::vector<std::string>{"#####", "#...#", "#...#", "#####"}));
  EXPECT_EQ(Picture(b, clRed), (std::vector<std::string>{".....", ".###.", ".###.", "....."}));
  TBitmap n(5, 4);
  n.Canvas().Pen().Style = psClear;
  n.Canvas().Brush().Color = clRed;
  n.Canvas().Rectangle(0, 0, 5, 4);
  // Without a pen the right column and bottom row stay out.
  EXPECT_EQ(Picture(n, clRed), (std::vector<std::string>{"####.", "####.", "####.", "....."}));
}

TEST(Canvas, Frame3DPaintsTopLeftAndBottomRight) {
  TBitmap b(4, 3);
  TRect r = Rect(0, 0, 4, 3);
  // The bottom right colour takes both shared corners, (3, 0) and (0, 2). The rectangle comes back
  // one pixel smaller on each side, as (1, 1, 3, 2).
  Frame3D(b.Canvas(), r, clWhite, clRed, 1);
  EXPECT_EQ(Picture(b, clWhite), (std::vector<std::string>{"###.", "#...", "...."}));
  EXPECT_EQ(Picture(b, clRed), (std::vector<std::string>{"...#", "...#", "####"}));
  EXPECT_EQ(r, Rect(1, 1, 3, 2));
}

TEST(Canvas, FixedMetricTextAndHotKeys) {
  SetTextEngine(TTextEngine::Fixed);
  TBitmap b(100, 20);
  TCanvas& c = b.Canvas();
  EXPECT_EQ(c.TextWidth("abc"), 21);
  EXPECT_EQ(c.TextHeight("abc"), 13);
  struct Case {
    const char* Text;
    uint32_t Flags;
    int Width;
  };
  // Fixed cells are 7 wide and 13 high. A single ampersand takes no cell (4 * 7 = 28), a doubled
  // one takes one (3 * 7 = 21), and DT_NOPREFIX counts it (5 * 7 = 35). The tab runs to column 8,
  // so b ends at 9 * 7 = 63.
  const Case cases[] = {
      {"&Open", DT_CALCRECT | DT_SINGLELINE, 28}, {"a&&b", DT_CALCRECT | DT_SINGLELINE, 21},
      {"&Open", DT_CALCRECT | DT_NOPREFIX, 35},   {"a\tb", DT_CALCRECT | DT_EXPANDTABS, 63},
      {"", DT_CALCRECT | DT_SINGLELINE, 0},
  };
  for (const Case& k : cases) {
    TRect r = Rect(3, 4, 3, 4);
    EXPECT_EQ(c.DrawText(k.Text, r, k.Flags), 13) << k.Text;
    EXPECT_EQ(r, Rect(3, 4, 3 + k.Width, 17)) << k.Text;
  }
  // The hot key is underlined on the text's last row.
  c.Font().Color = clWhite;
  c.Brush().Style = bsClear;
  TRect r = Rect(0, 0, 100, 20);
  c.DrawText("a&b", r, DT_SINGLELINE);
  EXPECT_EQ(b.GetPixelColor(7, 12), clWhite);
  EXPECT_EQ(b.GetPixelColor(6, 12), clBlack);
  // Right alignment ends the text at the rectangle's right edge.
  TBitmap rb(30, 13);
  rb.Canvas().Font().Color = clWhite;
  rb.Canvas().Brush().Style = bsClear;
  TRect rr = Rect(0, 0, 30, 13);
  rb.Canvas().DrawText("x", rr, DT_RIGHT | DT_SINGLELINE);
  EXPECT_EQ(rb.GetPixelColor(28, 5), clWhite);
  EXPECT_EQ(rb.GetPixelColor(22, 5), clBlack);
}

TEST(Canvas, MonochromeConversionKeysOnTheBrushColour) {
  TBitmap b(2, 1);
  b.SetPixelColor(0, 0, clRed);
  b.SetPixelColor(1, 0, clBlue);
  // The conversion reads the brush, so its colour is set first: red matches and turns white, blue
  // turns black.
  b.Canvas().Brush().Color = clRed;
  b.SetMonochrome(true);
  EXPECT_EQ(b.GetPixelColor(0, 0), clWhite);
  EXPECT_EQ(b.GetPixelColor(1, 0), clBlack);
}

TEST(Canvas, PngIsAcceptedByPngfix) {
  SetTextEngine(TTextEngine::FreeType);
  TBitmap b(60, 20);
  b.Canvas().Brush().Color = clMenu;
  b.Canvas().FillRect(Rect(0, 0, 60, 20));
  b.Canvas().Font().Color = clMenuText;
  TRect r = Rect(2, 2, 60, 20);
  b.Canvas().DrawText("&Menu", r, DT_SINGLELINE);
  SetTextEngine(TTextEngine::Fixed);
  int inked = 0;
  for (int i = 0; i < 60 * 20; ++i) inked += b.Bits()[i] == 0;
  EXPECT_GT(inked, 10);  // FreeType drew glyphs
  const auto path = std::filesystem::temp_directory_path() / "zel-gfx-test.png";
  WritePng(b, path.string());
  EXPECT_EQ(std::system(("pngfix -q " + path.string()).c_str()), 0);
  std::filesystem::remove(path);
  EXPECT_THROW(WritePng(TBitmap(), path.string()), EGraphicError);
}

TEST(Bitmap, HugeSizesAreRefusedAndScanLinesRangeChecked) {
  TBitmap b;
  EXPECT_THROW(b.SetSize(1 << 20, 1 << 20), EGraphicError);
  EXPECT_TRUE(b.Empty());
  b.SetSize(3, 1);
  EXPECT_NO_THROW(b.ScanLine(0));
  EXPECT_THROW(b.ScanLine(1), EGraphicError);
  // Three pixels of four bytes each.
  EXPECT_EQ(b.LineStride(), 12);
}

}  // namespace
}  // namespace zel
