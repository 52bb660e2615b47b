/*
 * Implements the in-memory bitmap behind the canvases, along with rectangle arithmetic, fixed
 * system colours and metrics, and makers of small glyphs and patterns. A pixel takes one 32-bit
 * word in rows from the top down, whatever the pixel format; SetPixelColor reduces it to 0 or
 * 0xFFFFFF for a one-bit bitmap. Each bitmap holds a canvas tied to it, whose brush and font
 * colours steer format changes. Drawing onto another canvas ends in SetPixel or StretchBlt, which
 * apply that canvas's clip.
 */
#include "gfx/Graphics.h"

#include <algorithm>

namespace zel {

// The colours are constants, not those of the running desktop; an index without a case gives
// black.
TColor GetSysColor(int index) {
  switch (index) {
    case COLOR_MENU:
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT: return clWhite;
    case COLOR_MENUTEXT:
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT: return clBlack;
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    default: return clBlack;
  }
}

// A top byte of 0xFF marks a system colour with its index in the low byte, so 0xFF000005 asks for
// index 5. Other values just lose their top byte.
TColor ColorToRGB(TColor color) {
  if ((color & 0xFF000000u) == 0xFF000000u) return GetSysColor(int(color & 0xFF));
  return color & 0xFFFFFF;
}

// An overlap that counts as empty becomes the all-zero rectangle rather than keeping its edges.
TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}

// Negative amounts shrink the rectangle, and nothing here stops the edges from crossing; Frame3D
// checks for that itself.
void InflateRect(TRect& r, int dx, int dy) {
  r.Left -= dx;
  r.Top -= dy;
  r.Right += dx;
  r.Bottom += dy;
}

void OffsetRect(TRect& r, int dx, int dy) {
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
}

namespace {

// Largest side a bitmap may have; larger requests are refused rather
// than allocated.
constexpr int kMaxSide = 1 << 15;

}  // namespace

String SizeText(const char* what, int64_t width, int64_t height) {
  String text(what);
  text.append(std::to_string(width)).append(" x ").append(std::to_string(height));
  return text;
}

uint32_t MonoPixel(uint32_t p) {
  // The sum runs from 0 to 765: grey 128 gives 384 and turns white, grey 127 gives 381 and turns
  // black.
  const int sum = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
  return sum >= 384 ? 0xFFFFFFu : 0u;
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : FFormat(format), FCanvas(this) {
  SetSize(width, height);
}

// The canvas is bound to the new bitmap and not copied, so that drawing lands in this one.
TBitmap::TBitmap(const TBitmap& other) : TGraphic(), FCanvas(this) { *this = other; }

// FCanvas is left as it is: it keeps its own target, brush and font.
TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this == &other) return *this;
  FWidth = other.FWidth;
  FHeight = other.FHeight;
  FFormat = other.FFormat;
  FTransparent = other.FTransparent;
  FTransparentMode = other.FTransparentMode;
  FTransparentColor = other.FTransparentColor;
  FPixels = other.FPixels;
  ++FModifiedCount;
  return *this;
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Both limits apply: 32768 x 2048 is exactly 2^26 pixels and passes, 32768 x 32768 has permitted
  // sides but is refused.
  if (width > kMaxSide || height > kMaxSide || int64_t(width) * height > (int64_t(1) << 26))
    throw EGraphicError(SizeText("Bitmap too large: ", width, height));
  if (width == FWidth && height == FHeight) return;
  // The new buffer is allocated before a member changes, so a failed allocation leaves the bitmap
  // intact. Rows are copied singly because the row length changes with the width; added area
  // starts as 0, which is black.
  std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
  const int w = std::min(width, FWidth);
  const int h = std::min(height, FHeight);
  for (int y = 0; y < h; ++y)
    std::copy_n(FPixels.begin() + ptrdiff_t(y) * FWidth, w, pixels.begin() + ptrdiff_t(y) * width);
  FPixels.swap(pixels);
  FWidth = width;
  FHeight = height;
  ++FModifiedCount;
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const {
  if (Empty()) return;
  TBitmap& self = const_cast<TBitmap&>(*this);
  if (FTransparent) {
    // The mask drops the flag bit that TransparentColor may add, leaving only the 24 colour bits
    // to compare.
    const uint32_t key = ColorToPixel(TransparentColor() & 0xFFFFFF);
    const int w = rect.Width();
    const int h = rect.Height();
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        // Takes the source pixel rounded down: stretching 5 columns to 10 reads column 4 for i = 8
        // and 9. As i < w, the result stays below FWidth.
        const int sx = int(int64_t(i) * FWidth / w);
        const int sy = int(int64_t(j) * FHeight / h);
        const uint32_t p = FPixels[size_t(sy) * FWidth + sx];
        if (p != key) canvas.SetPixel(rect.Left + i, rect.Top + j, PixelToColor(p));
      }
    return;
  }
  const TColor text = canvas.GetTextColor();
  const TColor back = canvas.GetBkColor();
  // StretchBlt paints 0 in the text colour and 1 in the background colour of a colour canvas, so
  // black and white are set for the copy and the canvas's own colours put back after it.
  if (Monochrome()) {
    canvas.SetTextColor(clBlack);
    canvas.SetBkColor(clWhite);
  }
  StretchBlt(canvas, rect.Left, rect.Top, rect.Width(), rect.Height(), &self.Canvas(), 0, 0, FWidth, FHeight,
             uint32_t(canvas.CopyMode));
  canvas.SetTextColor(text);
  canvas.SetBkColor(back);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == FFormat) return;
  if (format == pf1bit) {
    // Only pixels equal to the brush colour become 1; a nearly equal shade becomes 0, unlike
    // MonoPixel, which goes by brightness.
    const uint32_t back = ColorToPixel(FCanvas.Brush().Color);
    for (uint32_t& p : FPixels) p = p == back ? 0xFFFFFFu : 0u;
  } else {
    // Back to colour: 0 takes the font colour, 1 the brush colour.
    const uint32_t zero = ColorToPixel(FCanvas.Font().Color);
    const uint32_t one = ColorToPixel(FCanvas.Brush().Color);
    for (uint32_t& p : FPixels) p = p != 0 ? one : zero;
  }
  FFormat = format;
  ++FModifiedCount;
}

TColor TBitmap::TransparentColor() const {
  if (FTransparentMode == tmFixed) return FTransparentColor;
  if (Empty()) return clDefault;
  // In automatic mode the bottom-left pixel names the transparent colour.
  const TColor c = GetPixelColor(0, FHeight - 1);
  return Monochrome() ? c : (c | 0x02000000u);
}

// Passing clDefault returns to automatic mode; another colour fixes the choice.
void TBitmap::SetTransparentColor(TColor c) {
  FTransparentColor = c;
  FTransparentMode = c == clDefault ? tmAuto : tmFixed;
}

// A row has FWidth words of four bytes in every format. The pointer is good only until SetSize or
// an assignment replaces the buffer.
uint8_t* TBitmap::ScanLine(int y) {
  if (y < 0 || y >= FHeight) throw EGraphicError("Scan line index out of range");
  return reinterpret_cast<uint8_t*>(FPixels.data() + ptrdiff_t(y) * FWidth);
}

const uint8_t* TBitmap::ScanLine(int y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

TColor TBitmap::GetPixelColor(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clBlack;
  return PixelToColor(FPixels[size_t(y) * FWidth + x]);
}

void TBitmap::SetPixelColor(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  uint32_t p = ColorToPixel(color);
  if (Monochrome()) p = MonoPixel(p);
  FPixels[size_t(y) * FWidth + x] = p;
}

void TBitmap::Assign(const TGraphic* source) {
  if (source == this) return;
  if (source == nullptr) {
    FreeImage();
    return;
  }
  if (auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    *this = *bitmap;
    return;
  }
  // The format is set without converting, since all pixels are overwritten with white below. White
  // then shows wherever the source draws nothing.
  FFormat = pf32bit;
  SetSize(source->Width(), source->Height());
  std::fill(FPixels.begin(), FPixels.end(), 0xFFFFFFu);
  source->Draw(FCanvas, Rect(0, 0, FWidth, FHeight));
  FTransparent = source->Transparent();
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CYMENU: return 19;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 13;
    default: return 0;
  }
}

void DrawMenuGlyph(TBitmap& bitmap, int kind) {
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitmap.SetPixelColor(x, y, clWhite);
  if (kind == DFCS_MENUBULLET) {
    // A disc of diameter 6 in the middle.
    const double cx = (w - 1) / 2.0;
    // Distances run between pixel centres: a 13 by 13 cell has its middle at 6.0, and its middle
    // row is black from x = 3 to 9.
    const double cy = (h - 1) / 2.0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 3.0 * 3.0) bitmap.SetPixelColor(x, y, clBlack);
    return;
  }
  // A tick three pixels thick: down from (3, 5) to (5, 7), then up to (9, 3),
  // placed for a 13 by 13 cell and scaled for others.
  auto put = [&](int x, int y) {
    // Each point blackens three rows downward: put(3, 5) covers rows 5, 6 and 7 of column 3 in a
    // 13 by 13 cell.
    for (int t = 0; t < 3; ++t) bitmap.SetPixelColor(x * w / 13, (y + t) * h / 13, clBlack);
  };
  for (int i = 0; i <= 2; ++i) put(3 + i, 5 + i);
  // Starts at 1 because the first loop has already drawn the corner at (5, 7).
  for (int i = 1; i <= 4; ++i) put(5 + i, 7 - i);
}

// A checkerboard with back at (0, 0). The even side lets copies join without a seam when a pattern
// brush repeats it.
std::shared_ptr<TBitmap> AllocPatternBitmap(TColor back, TColor fore) {
  auto bitmap = std::make_shared<TBitmap>(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bitmap->SetPixelColor(x, y, ((x + y) & 1) ? fore : back);
  return bitmap;
}

}  // namespace zel
