/*
 * Combines source, brush and destination pixels by a ternary raster operation, and draws bevelled
 * frames. StretchBlt maps each destination pixel back to the source, converts between one-bit and
 * colour values, and leaves the mixing to ApplyRop3. Coordinates come in relative to each canvas's
 * origin and are checked as device positions against the clip and the source bounds, because the
 * pixel buffers are indexed directly.
 */
#include "gfx/Graphics.h"

namespace zel {

uint32_t ApplyRop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) {
  // Bit i of this byte is the result for P, S and D equal to the three bits of i. SRCCOPY has
  // 0xCC, bits 2, 3, 6 and 7, which are the cases with S set, so the result is s.
  const uint32_t table = (rop >> 16) & 0xFF;
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((table >> i) & 1)) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

namespace {

bool UsesSource(uint32_t rop) {
  const uint32_t t = (rop >> 16) & 0xFF;
  // Compares each table entry for S = 0 with its partner for S = 1, two bits higher. For PATCOPY,
  // 0xF0, the partners agree and the result is false; for 0xCC they all differ.
  return (((t >> 2) ^ t) & 0x33) != 0;
}

// The brush word at a device pixel, in the destination's format.
uint32_t BrushPixel(const TBrush& brush, bool mono, int dx, int dy) {
  uint32_t p = 0;
  if (brush.Style == bsPattern && brush.Pattern && !brush.Pattern->Empty()) {
    const TBitmap& pat = *brush.Pattern;
    // Adding the width turns a negative remainder positive: -3 with width 8 gives 5. The pattern
    // is anchored at the device origin, so adjoining fills line up.
    const int px = ((dx % pat.Width()) + pat.Width()) % pat.Width();
    const int py = ((dy % pat.Height()) + pat.Height()) % pat.Height();
    p = pat.Bits()[size_t(py) * pat.Width() + px];
  } else if (brush.Style != bsClear) {
    p = ColorToPixel(brush.Color);
  }
  return mono ? MonoPixel(p) : p;
}

}  // namespace

void StretchBlt(TCanvas& dest, int x, int y, int w, int h, TCanvas* source, int sx, int sy, int sw, int sh,
                uint32_t rop) {
  TBitmap* target = dest.Target();
  if (target == nullptr || w <= 0 || h <= 0) return;
  const bool needSource = UsesSource(rop);
  TBitmap* from = source != nullptr ? source->Target() : nullptr;
  // A missing source matters only to operations that read it; FillRect passes none with PATCOPY.
  if (needSource && (from == nullptr || sw <= 0 || sh <= 0)) return;
  const bool destMono = target->Monochrome();
  const bool srcMono = from != nullptr && from->Monochrome();
  const uint32_t textPixel = ColorToPixel(dest.GetTextColor());
  const uint32_t backPixel = ColorToPixel(dest.GetBkColor());
  const uint32_t srcBack = source != nullptr ? ColorToPixel(source->GetBkColor()) : 0;
  const TPoint org = dest.State().Origin;
  const TPoint srcOrg = source != nullptr ? source->State().Origin : TPoint{};
  const TRect clip = dest.ClipRect();
  const TBrush& brush = dest.Brush();
  uint32_t* bits = target->Bits();
  const int tw = target->Width();
  for (int j = 0; j < h; ++j) {
    // Device and source places in 64 bits: positions near the ends of the
    // range of int lie off the bitmaps, they do not wrap onto them.
    const int64_t dy = int64_t(y) + j + org.Y;
    if (dy < clip.Top || dy >= clip.Bottom) continue;
    const int64_t srcY = int64_t(sy) + srcOrg.Y + int64_t(j) * sh / h;
    if (needSource && (srcY < 0 || srcY >= from->Height())) continue;
    for (int i = 0; i < w; ++i) {
      const int64_t dx = int64_t(x) + i + org.X;
      if (dx < clip.Left || dx >= clip.Right) continue;
      uint32_t s = 0;
      if (needSource) {
        const int64_t srcX = int64_t(sx) + srcOrg.X + int64_t(i) * sw / w;
        // Places outside the source bitmap leave the destination pixel unchanged.
        if (srcX < 0 || srcX >= from->Width()) continue;
        s = from->Bits()[size_t(srcY) * from->Width() + srcX];
        // From one bit to colour, 1 becomes the destination's background colour and 0 its text
        // colour. The other way, only the source canvas's background colour becomes 1.
        if (srcMono && !destMono)
          s = s != 0 ? backPixel : textPixel;
        else if (!srcMono && destMono)
          s = s == srcBack ? 0xFFFFFFu : 0u;
      }
      uint32_t& d = bits[size_t(dy) * tw + dx];
      const uint32_t p = BrushPixel(brush, destMono, int(dx), int(dy));
      // ApplyRop3 inverts whole words, so the top byte is cleared to keep later comparisons of
      // pixels exact.
      d = ApplyRop3(rop, p, s, d) & 0xFFFFFFu;
    }
  }
}

void BitBlt(TCanvas& dest, int x, int y, int w, int h, TCanvas* source, int sx, int sy, uint32_t rop) {
  StretchBlt(dest, x, y, w, h, source, sx, sy, w, h, rop);
}

void Frame3D(TCanvas& canvas, TRect& rect, TColor topLeft, TColor bottomRight, int width) {
  for (int k = 0; k < width; ++k) {
    const int l = rect.Left;
    const int t = rect.Top;
    const int r = rect.Right - 1;
    const int b = rect.Bottom - 1;
    if (r < l || b < t) break;
    for (int yy = t; yy < b; ++yy) canvas.SetPixel(l, yy, topLeft);
    for (int xx = l; xx < r; ++xx) canvas.SetPixel(xx, t, topLeft);
    // Drawn last and over the full length, so the top-right and bottom-left corners take this
    // colour.
    for (int yy = t; yy <= b; ++yy) canvas.SetPixel(r, yy, bottomRight);
    for (int xx = l; xx <= r; ++xx) canvas.SetPixel(xx, b, bottomRight);
    // The caller's rectangle shrinks with each ring: width 2 turns (0, 0, 10, 10) into (2, 2, 8,
    // 8).
    InflateRect(rect, -1, -1);
  }
}

}  // namespace zel
