/*
 * Measures and draws runs of UTF-8 text with one of two engines picked by a global switch:
 * fixed-size boxes, or DejaVu Sans glyphs rendered by FreeType. Runs are decoded to code points
 * first, and drawing blends pixels into the bitmap inside the clip. The FreeType paths share a
 * face cache that opens fonts on first use. Its lock must be held from fetching a face until the
 * metrics and glyphs have been read, because the next caller may resize the same face and
 * overwrite its glyph slot.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>

#include "TextEngine.h"

namespace zel {

namespace {

TTextEngine gEngine = TTextEngine::Fixed;

constexpr int kFixedWidth = 7;
constexpr int kFixedHeight = 13;

const char* const kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Code points of UTF-8 text with the byte offset of each.
std::vector<std::pair<char32_t, size_t>> Decode(const String& text) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length and the mask for its payload: for 0xC3 0xA9, n is 2, 0xC3 &
    // 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text yields its lead byte alone, which keeps the reads
    // inside the string.
    if (i + size_t(n) > text.size()) n = 1;
    char32_t cp = n == 1 ? c : char32_t(c & (0x3F >> (n - 1)));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
    out.emplace_back(cp, i);
    i += size_t(n);
  }
  return out;
}

class FaceCache {
public:
  static FaceCache& Get() {
    static FaceCache cache;
    return cache;
  }
  // The face of a font at its pixel size (points at 96 dots per inch).
  FT_Face Face(const TFont& font) {
    const bool bold = (font.Style & fsBold) != 0;
    // Bound by reference so that the face opened below stays in the cache for this weight.
    FT_Face& face = bold ? FBold : FRegular;
    if (face == nullptr) {
      if (FLibrary == nullptr && FT_Init_FreeType(&FLibrary) != 0)
        throw EGraphicError("FreeType failed to start");
      if (FT_New_Face(FLibrary, bold ? kBold : kRegular, 0, &face) != 0)
        throw EGraphicError(String("Cannot open font ") + (bold ? kBold : kRegular));
    }
    // Rounds to the nearest pixel: size 8 gives (768 + 36) / 72 = 11.
    const int px = std::max(1, (font.Size * 96 + 36) / 72);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(px)) != 0) throw EGraphicError("Cannot size font");
    return face;
  }
  std::mutex Lock;

private:
  FaceCache() = default;
  // Faces belong to the library, so they are released before it.
  ~FaceCache() {
    if (FRegular) FT_Done_Face(FRegular);
    if (FBold) FT_Done_Face(FBold);
    if (FLibrary) FT_Done_FreeType(FLibrary);
  }
  FT_Library FLibrary = nullptr;
  FT_Face FRegular = nullptr;
  FT_Face FBold = nullptr;
};

void Blend(TBitmap& target, const TRect& clip, int x, int y, TColor color, int coverage) {
  if (x < clip.Left || y < clip.Top || x >= clip.Right || y >= clip.Bottom || coverage <= 0) return;
  if (coverage >= 255) {
    target.SetPixelColor(x, y, color);
    return;
  }
  const TColor d = target.GetPixelColor(x, y);
  const TColor c = ColorToRGB(color);
  // Moves from the old channel towards the new one in integers: 255 towards 0 at coverage 128
  // gives 255 - 128 = 127.
  auto mix = [&](uint8_t a, uint8_t b) { return uint8_t(a + (int(b) - int(a)) * coverage / 255); };
  target.SetPixelColor(
      x, y,
      RGB(mix(GetRValue(d), GetRValue(c)), mix(GetGValue(d), GetGValue(c)), mix(GetBValue(d), GetBValue(c))));
}

}  // namespace

void SetTextEngine(TTextEngine engine) { gEngine = engine; }
TTextEngine GetTextEngine() { return gEngine; }

namespace gfxtext {

int LineHeight(const TFont& font) {
  if (gEngine == TTextEngine::Fixed) return kFixedHeight;
  auto& cache = FaceCache::Get();
  std::lock_guard<std::mutex> guard(cache.Lock);
  FT_Face face = cache.Face(font);
  // Metrics are in 1/64 pixel and the descender is negative below the baseline, so subtracting it
  // adds its depth; 63 rounds the sum up.
  return int((face->size->metrics.ascender - face->size->metrics.descender + 63) >> 6);
}

int RunWidth(const TFont& font, const String& text) {
  const auto cps = Decode(text);
  if (gEngine == TTextEngine::Fixed) return kFixedWidth * int(cps.size());
  auto& cache = FaceCache::Get();
  std::lock_guard<std::mutex> guard(cache.Lock);
  FT_Face face = cache.Face(font);
  long width = 0;
  for (auto [cp, at] : cps) {
    (void)at;
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0) continue;
    // Rounds each advance to whole pixels just as DrawRun does, so measured and drawn widths
    // agree: 480 / 64 = 7.5 counts as 8.
    width += (face->glyph->advance.x + 32) >> 6;
  }
  return int(width);
}

void DrawRun(TBitmap& target, const TRect& clip, int x, int y, const TFont& font, const String& text,
             ptrdiff_t underline) {
  const auto cps = Decode(text);
  const TColor color = font.Color;
  const bool underlineAll = (font.Style & fsUnderline) != 0;
  if (gEngine == TTextEngine::Fixed) {
    int pen = x;
    for (auto [cp, at] : cps) {
      if (cp != ' ' && cp != '\t')
        for (int yy = y + 3; yy < y + 11; ++yy)
          for (int xx = pen + 1; xx < pen + 6; ++xx) Blend(target, clip, xx, yy, color, 255);
      // The offset is in bytes, not characters; -1 matches no character.
      if (underlineAll || ptrdiff_t(at) == underline)
        for (int xx = pen; xx < pen + kFixedWidth; ++xx) Blend(target, clip, xx, y + 12, color, 255);
      pen += kFixedWidth;
    }
    return;
  }
  auto& cache = FaceCache::Get();
  std::lock_guard<std::mutex> guard(cache.Lock);
  FT_Face face = cache.Face(font);
  // The glyph's bitmap_top counts upwards from this line, hence the subtraction below.
  const int baseline = y + int((face->size->metrics.ascender + 63) >> 6);
  long pen = x;
  for (auto [cp, at] : cps) {
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col)
        Blend(target, clip, int(pen) + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), color,
              bm.buffer[ptrdiff_t(row) * bm.pitch + col]);
    const long advance = (g->advance.x + 32) >> 6;
    if (underlineAll || ptrdiff_t(at) == underline)
      for (long xx = pen; xx < pen + advance; ++xx) Blend(target, clip, int(xx), baseline + 1, color, 255);
    pen += advance;
  }
}

}  // namespace gfxtext
}  // namespace zel
