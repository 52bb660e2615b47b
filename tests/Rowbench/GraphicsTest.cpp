#include <gtest/gtest.h>

#include <cmath>

#include "Rowbench/RwbMenus.h"

namespace zel {
namespace {

// The colour of each row (or column) of a bitmap after a gradient fill.
std::vector<TColor> Rows(const TBitmap& b) {
  std::vector<TColor> rows;
  for (int y = 0; y < b.Height(); ++y) rows.push_back(b.GetPixelColor(0, y));
  return rows;
}

int Bands(const std::vector<TColor>& rows) {
  int n = rows.empty() ? 0 : 1;
  for (size_t i = 1; i < rows.size(); ++i) n += rows[i] != rows[i - 1];
  return n;
}

TEST(MenuGraphics, GradientBands) {
  const TColor start = RGB(0, 0, 0), end = RGB(0, 0, 250);
  {
    TBitmap b(2, 10);
    GradientFillRect(b.Canvas(), Rect(0, 0, 2, 10), start, end, fdTopToBottom, 32);
    EXPECT_EQ(Bands(Rows(b)), 10);
    EXPECT_EQ(Rows(b).front(), start);
    EXPECT_EQ(Rows(b).back(), end);
  }
  {
    TBitmap b(2, 100);
    GradientFillRect(b.Canvas(), Rect(0, 0, 2, 100), start, end, fdTopToBottom, 32);
    const auto rows = Rows(b);
    EXPECT_EQ(Bands(rows), 32);
    // 32 bands of 3 rows: band i has blue 250 i / 31, rounded.
    for (int i = 0; i < 32; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(rows[size_t(i * 3 + k)], RGB(0, 0, uint8_t(std::lround(250.0 * i / 31)))) << i;
    for (int y = 96; y < 100; ++y) EXPECT_EQ(rows[size_t(y)], end);
  }
  struct Case {
    TColor A, B;
    TFillDirection Direction;
    uint8_t Colors;
    TColor Top;
    int Bands;
  };
  const Case cases[] = {
      {clRed, clRed, fdTopToBottom, 32, clRed, 1}, {start, end, fdTopToBottom, 1, start, 1},
      {start, end, fdTopToBottom, 0, start, 1},    {start, end, fdBottomToTop, 32, end, 20},
      {start, end, fdLeftToRight, 32, start, 1},
  };
  for (const Case& c : cases) {
    TBitmap b(3, 20);
    GradientFillRect(b.Canvas(), Rect(0, 0, 3, 20), c.A, c.B, c.Direction, c.Colors);
    EXPECT_EQ(Rows(b).front(), c.Top);
    EXPECT_EQ(Bands(Rows(b)), c.Bands);
  }
  // Nothing for an empty rectangle or two clNone colours.
  TBitmap b(3, 3);
  GradientFillRect(b.Canvas(), Rect(2, 2, 1, 1), clWhite, clRed, fdTopToBottom, 32);
  GradientFillRect(b.Canvas(), Rect(0, 0, 3, 3), clNone, clNone, fdTopToBottom, 32);
  EXPECT_EQ(b.GetPixelColor(1, 1), clBlack);
}

TEST(MenuGraphics, StretchBitmapTransparent) {
  TBitmap glyph(2, 2);
  glyph.SetPixelColor(0, 0, clRed);
  glyph.SetPixelColor(1, 0, clBlue);
  glyph.SetPixelColor(0, 1, clGreen);  // the bottom-left pixel
  glyph.SetPixelColor(1, 1, clBlue);
  struct Case {
    TColor Transparent;
    TColor Expected[4];
  };
  const TColor d = clYellow;
  const Case cases[] = {
      {clNone, {clRed, clBlue, clGreen, clBlue}},
      {clDefault, {clRed, clBlue, d, clBlue}},
      {clBlue, {clRed, d, clGreen, d}},
  };
  for (const Case& c : cases) {
    TBitmap dest(2, 2);
    dest.Canvas().Brush().Color = d;
    dest.Canvas().FillRect(Rect(0, 0, 2, 2));
    DrawBitmapTransparent(dest.Canvas(), 0, 0, glyph, c.Transparent);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(dest.GetPixelColor(i % 2, i / 2), c.Expected[i]) << c.Transparent << " " << i;
  }
  // Stretched to twice the size.
  TBitmap dest(4, 4);
  StretchBitmapTransparent(dest.Canvas(), glyph, clBlue, 0, 0, 4, 4, 0, 0, 2, 2);
  EXPECT_EQ(dest.GetPixelColor(1, 1), clRed);
  EXPECT_EQ(dest.GetPixelColor(3, 0), clBlack);
  EXPECT_EQ(dest.GetPixelColor(0, 3), clGreen);
  // A monochrome bitmap keeps white transparent whatever colour is asked.
  TBitmap mono(2, 1, pf1bit);
  mono.SetPixelColor(0, 0, clWhite);
  TBitmap on(2, 1);
  on.Canvas().Brush().Color = clRed;
  on.Canvas().FillRect(Rect(0, 0, 2, 1));
  on.Canvas().SetTextColor(clBlue);
  DrawBitmapTransparent(on.Canvas(), 0, 0, mono, clBlack);
  EXPECT_EQ(on.GetPixelColor(0, 0), clRed);
  EXPECT_EQ(on.GetPixelColor(1, 0), clBlack);  // the source copy's own colours
}

TEST(MenuGraphics, AssignBitmapCell) {
  TBitmap strip(8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) strip.SetPixelColor(x, y, RGB(uint8_t(x), uint8_t(y), 0));
  strip.SetTransparent(true);
  struct Case {
    int Cols, Rows, Index;
    int W, H, Left, Top;
  };
  const Case cases[] = {
      {4, 2, 5, 2, 2, 2, 2},   // column 1 of row 1
      {0, 1, 0, 8, 4, 0, 0},   // Cols 0: one column
      {4, 2, -3, 2, 2, 0, 0},  // a negative index is 0
      {2, 0, 1, 4, 4, 4, 0},
  };
  for (const Case& c : cases) {
    TBitmap cell;
    AssignBitmapCell(&strip, &cell, c.Cols, c.Rows, c.Index);
    ASSERT_EQ(cell.Width(), c.W);
    ASSERT_EQ(cell.Height(), c.H);
    EXPECT_EQ(cell.GetPixelColor(0, 0), RGB(uint8_t(c.Left), uint8_t(c.Top), 0));
    EXPECT_TRUE(cell.Transparent());
  }
  // Far beyond the grid or null: nothing written outside either bitmap.
  TBitmap cell;
  AssignBitmapCell(&strip, &cell, 4, 2, 1000);
  AssignBitmapCell(nullptr, &cell, 4, 2, 0);
  AssignBitmapCell(&strip, nullptr, 4, 2, 0);
  AssignBitmapCell(&strip, &cell, 100, 100, 3);
  EXPECT_TRUE(cell.Empty());
  // An index whose row lies past the range of int is as far off as any
  // other index beyond the grid.
  TBitmap beyond, farBeyond;
  AssignBitmapCell(&strip, &beyond, 1, 1, 1000);
  AssignBitmapCell(&strip, &farBeyond, 1, 1, 1 << 30);
  ASSERT_EQ(farBeyond.Width(), 8);
  EXPECT_NE(beyond.GetPixelColor(1, 0), strip.GetPixelColor(1, 0));
  EXPECT_EQ(farBeyond.GetPixelColor(1, 0), beyond.GetPixelColor(1, 0));
}

TEST(MenuGraphics, DisabledPictures) {
  // No outline pixel: the back colour only.
  TBitmap plain(3, 3);
  plain.Canvas().Brush().Color = clRed;
  plain.Canvas().FillRect(Rect(0, 0, 3, 3));
  auto result = CreateDisabledBitmapEx(plain, clBlack, clMenu, clBtnHighlight, clBtnShadow, true);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(result->GetPixelColor(x, y), ColorToRGB(clMenu));
  // One outline pixel: shadow on it, highlight one lower right.
  plain.SetPixelColor(1, 1, clBlack);
  result = CreateDisabledBitmapEx(plain, clBlack, clMenu, clBtnHighlight, clBtnShadow, true);
  EXPECT_EQ(result->GetPixelColor(1, 1), ColorToRGB(clBtnShadow));
  EXPECT_EQ(result->GetPixelColor(2, 2), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(result->GetPixelColor(0, 0), ColorToRGB(clMenu));
  result = CreateDisabledBitmapEx(plain, clBlack, clMenu, clBtnHighlight, clBtnShadow, false);
  EXPECT_EQ(result->GetPixelColor(2, 2), ColorToRGB(clMenu));
  // A monochrome source: the outline is where its bits are 0.
  TBitmap mono(2, 1, pf1bit);
  mono.SetPixelColor(1, 0, clWhite);
  result = CreateDisabledBitmapEx(mono, clRed, clMenu, clBtnHighlight, clBtnShadow, false);
  EXPECT_EQ(result->GetPixelColor(0, 0), ColorToRGB(clBtnShadow));
  EXPECT_EQ(result->GetPixelColor(1, 0), ColorToRGB(clMenu));
  // An image-list image: its opaque pixels in grey, the rest untouched.
  TImageList list(2, 1);
  TBitmap image(2, 1);
  image.SetPixelColor(0, 0, clRed);
  image.SetPixelColor(1, 0, clWhite);
  list.AddMasked(image, clWhite);
  TBitmap dest(4, 2);
  dest.Canvas().Brush().Color = clYellow;
  ImageListDrawDisabled(&list, dest.Canvas(), 1, 0, 0, clBtnHighlight, clGray, true);
  EXPECT_EQ(dest.GetPixelColor(1, 0), clGray);
  EXPECT_EQ(dest.GetPixelColor(2, 1), clWhite);
  EXPECT_EQ(dest.GetPixelColor(2, 0), clBlack);
  EXPECT_EQ(dest.Canvas().Brush().Color, clYellow);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Zero, inverted and out-of-range arguments draw nothing outside the
// bitmaps (the sanitizer build watches every write); sizes too large to
// allocate are refused.
TEST(MenuGraphics, BadInputStaysInside) {
  TBitmap dest(4, 4), glyph(2, 2);
  dest.Canvas().Brush().Color = clYellow;
  StretchBitmapTransparent(dest.Canvas(), glyph, clRed, -3, -3, 0, 0, -1, -1, 0, 0);
  StretchBitmapTransparent(dest.Canvas(), glyph, clRed, 2, 2, 9, 9, 5, 5, 9, 9);
  StretchBltTransparent(dest.Canvas(), 0, 0, -2, 2, glyph.Canvas(), 0, 0, 2, 2, nullptr, clRed);
  EXPECT_THROW(StretchBitmapTransparent(dest.Canvas(), glyph, clRed, 0, 0, 1 << 20, 1 << 20, 0, 0, 2, 2),
               EGraphicError);
  GradientFillRect(dest.Canvas(), Rect(10, 10, -10, -10), clRed, clBlue, fdLeftToRight, 255);
  GradientFillRect(dest.Canvas(), Rect(-100, -100, 100, 100), clRed, clBlue, fdRightToLeft, 255);
  TImageList list(16, 16);
  ImageListDrawDisabled(nullptr, dest.Canvas(), 0, 0, 0, clWhite, clGray, true);
  ImageListDrawDisabled(&list, dest.Canvas(), 0, 0, 7, clWhite, clGray, true);
  ImageListDrawDisabled(&list, dest.Canvas(), -20, 30, -1, clWhite, clGray, true);
  TBitmap empty;
  auto copy = CreateDisabledBitmapEx(empty, clBlack, clMenu, clWhite, clGray, true);
  EXPECT_TRUE(copy->Empty());
  DrawBitmapTransparent(dest.Canvas(), 1, 1, empty, clDefault);
  EXPECT_EQ(dest.Width(), 4);
}

}  // namespace
}  // namespace zel
