/*
 * Checks BitBlt, StretchBlt and FillRect on small bitmaps whose pixels are written and read
 * directly. The first test recomputes each colour bit from copies of the inputs; the others
 * compare with fixed colours for format conversion, clipping and stretching. Random input comes
 * from seeded generators.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gfx/Graphics.h"
#include "support/Seed.h"

namespace zel {
namespace {

// Both formats use one 32-bit word a pixel. Colour pixels get 24 random bits; monochrome ones are
// first zeroed and then set to all ones or all zeros, the two values such a bitmap holds.
void Fill(TBitmap& b, std::mt19937& rng) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      b.Bits()[y * b.Width() + x] = rng() & (b.Monochrome() ? 0 : 0xFFFFFFu);
  if (b.Monochrome())
    for (int i = 0; i < b.Width() * b.Height(); ++i) b.Bits()[i] = (rng() & 1) ? 0xFFFFFFu : 0;
}

// Every bit of the result is the raster code's truth-table bit at index
// pattern * 4 + source * 2 + destination.
TEST(Blit, EachBitFollowsTheTruthTableOfTheRasterCode) {
  std::mt19937 rng(zeltest::TestSeed(19));
  std::vector<uint32_t> rops = {SRCCOPY,   SRCAND,    SRCPAINT,  NOTSRCCOPY, ROP_PSDPXAX, PATCOPY, PATINVERT,
                                SRCINVERT, DSTINVERT, BLACKNESS, WHITENESS,  MERGECOPY,   0xB8074A};
  // The truth table is the byte in bits 16 to 23, so random bytes there add operations that have
  // no name.
  for (int i = 0; i < 8; ++i) rops.push_back((rng() & 0xFF) << 16);
  for (uint32_t rop : rops) {
    SCOPED_TRACE(testing::Message() << "rop 0x" << std::hex << rop);
    TBitmap dest(9, 7), src(9, 7);
    Fill(dest, rng);
    Fill(src, rng);
    // The blit overwrites the destination, which is itself an input, so its old pixels are kept.
    const TBitmap before = dest;
    auto pattern = std::make_shared<TBitmap>(8, 8);
    Fill(*pattern, rng);
    dest.Canvas().Brush().Style = bsPattern;
    dest.Canvas().Brush().Pattern = pattern;
    BitBlt(dest.Canvas(), 0, 0, 9, 7, &src.Canvas(), 0, 0, rop);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        // The pattern repeats every 8 pixels from the origin; column 8 of the 9 wide bitmap takes
        // pattern column 0 again.
        const uint32_t p = pattern->Bits()[(y % 8) * 8 + x % 8];
        const uint32_t s = src.Bits()[y * 9 + x];
        const uint32_t d = before.Bits()[y * 9 + x];
        const uint32_t got = dest.Bits()[y * 9 + x];
        for (int bit = 0; bit < 24; ++bit) {
          // For SRCCOPY the table is 0xCC, binary 11001100. Pattern 0, source 1 and destination 0
          // give index 2, whose bit is 1; with source 0 the index is 0 and the bit is 0, so the
          // result follows the source.
          const unsigned index = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
          ASSERT_EQ((got >> bit) & 1, (rop >> (16 + index)) & 1)
              << "pixel " << x << "," << y << " bit " << bit;
        }
      }
  }
}

// Between monochrome and colour: a 0 bit takes the destination's text
// colour and a 1 its background colour; a colour pixel equal to the
// source's background colour becomes 1.
TEST(Blit, MonochromeAndColourConversions) {
  const TColor a = RGB(10, 20, 30), b = RGB(200, 100, 50), key = RGB(1, 2, 3);
  struct Case {
    const char* Name;
    TPixelFormat From, To;
    TColor SourcePixel, SourceBk, DestText, DestBk;
    TColor Expected;
  };
  // In the last two cases the formats match and no colour is converted: white stays white although
  // the source background is black.
  const Case cases[] = {
      {"mono 0 on colour", pf1bit, pf32bit, clBlack, clWhite, a, b, a},
      {"mono 1 on colour", pf1bit, pf32bit, clWhite, clWhite, a, b, b},
      {"colour = bk on mono", pf32bit, pf1bit, key, key, a, b, clWhite},
      {"colour <> bk on mono", pf32bit, pf1bit, clWhite, key, a, b, clBlack},
      {"mono on mono", pf1bit, pf1bit, clWhite, clBlack, a, b, clWhite},
      {"colour on colour", pf32bit, pf32bit, key, clWhite, a, b, key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap src(2, 2, c.From), dest(2, 2, c.To);
    // Only this pixel is set, and only this one is checked.
    src.SetPixelColor(1, 1, c.SourcePixel);
    src.Canvas().SetBkColor(c.SourceBk);
    dest.Canvas().SetTextColor(c.DestText);
    dest.Canvas().SetBkColor(c.DestBk);
    BitBlt(dest.Canvas(), 0, 0, 2, 2, &src.Canvas(), 0, 0, SRCCOPY);
    EXPECT_EQ(dest.GetPixelColor(1, 1), c.Expected);
  }
}

// Parts of a blit that fall outside either bitmap or the clip are dropped.
TEST(Blit, ClipsToBothBitmapsAndTheClipRectangle) {
  TBitmap dest(4, 4), src(2, 2);
  for (int i = 0; i < 4; ++i) src.Bits()[i] = 0xFFFFFF;
  // Both rectangles start at -1, so source and destination coordinates stay equal, and only the
  // part inside the 2 by 2 source is copied.
  BitBlt(dest.Canvas(), -1, -1, 6, 6, &src.Canvas(), -1, -1, SRCCOPY);
  // Source pixels (0..1, 0..1) land at (0..1, 0..1); the rest stays black.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dest.GetPixelColor(x, y), (x < 2 && y < 2) ? clWhite : clBlack) << x << y;
  TBitmap clipped(4, 4);
  clipped.Canvas().IntersectClipRect(Rect(1, 1, 3, 3));
  clipped.Canvas().Brush().Color = clWhite;
  clipped.Canvas().FillRect(Rect(-100, -100, 100, 100));
  int white = 0;
  for (int i = 0; i < 16; ++i) white += clipped.Bits()[i] == 0xFFFFFF;
  // The right and bottom edges of a rectangle are excluded, so 1 to 3 covers two pixels each way,
  // 4 in all.
  EXPECT_EQ(white, 4);
  // Huge and inverted sizes draw nothing and write nowhere.
  StretchBlt(dest.Canvas(), 0, 0, -5, 3, &src.Canvas(), 0, 0, 2, 2, SRCCOPY);
  StretchBlt(dest.Canvas(), 0, 0, 1 << 30, 1, &src.Canvas(), 0, 0, 2, 2, BLACKNESS);
  EXPECT_EQ(dest.GetPixelColor(3, 0), clBlack);
  // Places at the end of the range of int: off both bitmaps, no wrap.
  const TBitmap before = dest;
  // Adding the width of 4 to the first value would exceed the range of int.
  for (int far : {2147483647 - 1, -2147483647})
    for (bool onSource : {false, true}) {
      // One side is far away while the other stays at 0, so each bitmap's bounds are tested alone.
      const int dx = onSource ? 0 : far, sx = onSource ? far : 0;
      BitBlt(dest.Canvas(), dx, dx, 4, 4, &src.Canvas(), sx, sx, SRCCOPY);
      StretchBlt(dest.Canvas(), dx, 0, 4, 4, &src.Canvas(), sx, 0, 2, 2, NOTSRCCOPY);
    }
  EXPECT_TRUE(std::equal(before.Bits(), before.Bits() + 16, dest.Bits()));
}

TEST(Blit, StretchTakesTheNearestSourcePixel) {
  TBitmap src(2, 1), dest(4, 2);
  src.SetPixelColor(0, 0, clRed);
  src.SetPixelColor(1, 0, clBlue);
  // Doubling the width maps columns 0 and 1 to source pixel 0 and columns 2 and 3 to pixel 1,
  // without blending; the single source row fills both rows.
  StretchBlt(dest.Canvas(), 0, 0, 4, 2, &src.Canvas(), 0, 0, 2, 1, SRCCOPY);
  const TColor expected[] = {clRed, clRed, clBlue, clBlue};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dest.GetPixelColor(x, y), expected[x]);
}

}  // namespace
}  // namespace zel
