/*
 * Low-level drawing on top of GDI canvases: lines, bitmaps with a see-through colour, embossed
 * images for disabled items, cells cut from a strip, and gradient fills. DrawBitmapTransparent
 * hands over to StretchBitmapTransparent, which settles sizes and the key colour, and that in turn
 * to StretchBltTransparent, which builds the masks and composes the result. The two disabled-image
 * routines instead reduce the picture to one bit and let the canvas brush supply the ink. Canvas
 * attributes are shared with the caller: some routines put them back, while DrawLine and the
 * stretch mode setting leave their values behind.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "RwbMenus.h"

namespace zel {

void DrawLine(TCanvas& canvas, TColor color, int x1, int y1, int x2, int y2) {
  canvas.Pen().Color = color;
  canvas.Pen().Style = psSolid;
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
}

int RectWidth(const TRect& r) { return std::abs(r.Right - r.Left); }
int RectHeight(const TRect& r) { return std::abs(r.Bottom - r.Top); }

// Sets the high byte to 2, the GDI mark for a palette-relative RGB value; the colour itself is
// unchanged, so 0x00C0C0C0 becomes 0x02C0C0C0.
TColor PaletteColor(TColor color) { return ColorToRGB(color) | 0x02000000u; }

void DrawBitmapTransparent(TCanvas& dest, int x, int y, TBitmap& bitmap, TColor transparentColor) {
  StretchBitmapTransparent(dest, bitmap, transparentColor, x, y, bitmap.Width(), bitmap.Height(), 0, 0,
                           bitmap.Width(), bitmap.Height());
}

void StretchBitmapTransparent(TCanvas& dest, TBitmap& bitmap, TColor transparentColor, int dstX, int dstY,
                              int dstW, int dstH, int srcX, int srcY, int srcW, int srcH) {
  // A destination size of zero or less means the bitmap's own size. For the source, one bad extent
  // discards the whole rectangle, origin included, because the origin belongs to an extent that is
  // no longer used.
  if (dstW <= 0) dstW = bitmap.Width();
  if (dstH <= 0) dstH = bitmap.Height();
  if (srcW <= 0 || srcH <= 0) {
    srcX = 0;
    srcY = 0;
    srcW = bitmap.Width();
    srcH = bitmap.Height();
  }
  // Dropping surplus rows and columns keeps the pixels' own colours, whereas the default mode
  // combines them with AND. The mode stays set on dest after return.
  if (!bitmap.Monochrome()) dest.SetStretchBltMode(STRETCH_DELETESCANS);
  if (transparentColor == clNone) {
    StretchBlt(dest, dstX, dstY, dstW, dstH, &bitmap.Canvas(), srcX, srcY, srcW, srcH,
               uint32_t(dest.CopyMode));
    return;
  }
  // clDefault takes the key from the bottom-left pixel. A monochrome bitmap then uses white as its
  // key, whatever the caller passed.
  if (transparentColor == clDefault) transparentColor = bitmap.GetPixelColor(0, bitmap.Height() - 1);
  transparentColor = bitmap.Monochrome() ? clWhite : ColorToRGB(transparentColor);
  StretchBltTransparent(dest, dstX, dstY, dstW, dstH, bitmap.Canvas(), srcX, srcY, srcW, srcH, nullptr,
                        transparentColor);
}

void StretchBltTransparent(TCanvas& dstDC, int dstX, int dstY, int dstW, int dstH, TCanvas& srcDC, int srcX,
                           int srcY, int srcW, int srcH, const void* /*palette*/, TColor transparentColor) {
  if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0) return;
  TBitmap mask(srcW, srcH, pf1bit);
  TBitmap inverse(srcW, srcH, pf1bit);
  TBitmap work(dstW, dstH);
  TBitmap copy(srcW, srcH);
  BitBlt(copy.Canvas(), 0, 0, srcW, srcH, &srcDC, srcX, srcY, SRCCOPY);
  // The mask is 1 exactly where the copy has the transparent colour.
  const TColor back = copy.Canvas().GetBkColor();
  // A blit from colour to one bit compares each pixel with the source's background colour, so the
  // key has to sit there for this blit; the old value returns straight after.
  copy.Canvas().SetBkColor(PaletteColor(transparentColor));
  BitBlt(mask.Canvas(), 0, 0, srcW, srcH, &copy.Canvas(), 0, 0, SRCCOPY);
  copy.Canvas().SetBkColor(back);
  BitBlt(inverse.Canvas(), 0, 0, srcW, srcH, &mask.Canvas(), 0, 0, NOTSRCCOPY);
  // Composition happens on a copy of the destination, so the target changes in one final blit and
  // shows no half-masked stage.
  BitBlt(work.Canvas(), 0, 0, dstW, dstH, &dstDC, dstX, dstY, SRCCOPY);
  // AND with the mask keeps the destination where the mask is 1 and blackens it elsewhere; AND
  // with the inverse does the opposite to the picture. Each pixel is then black on one side, so
  // the closing OR yields the other side: a key pixel gives destination OR 0, a picture pixel
  // gives 0 OR picture.
  StretchBlt(work.Canvas(), 0, 0, dstW, dstH, &mask.Canvas(), 0, 0, srcW, srcH, SRCAND);
  BitBlt(copy.Canvas(), 0, 0, srcW, srcH, &inverse.Canvas(), 0, 0, SRCAND);
  StretchBlt(work.Canvas(), 0, 0, dstW, dstH, &copy.Canvas(), 0, 0, srcW, srcH, SRCPAINT);
  BitBlt(dstDC, dstX, dstY, dstW, dstH, &work.Canvas(), 0, 0, SRCCOPY);
}

std::unique_ptr<TBitmap> CreateDisabledBitmapEx(TBitmap& source, TColor outlineColor, TColor backColor,
                                                TColor highlightColor, TColor shadowColor,
                                                bool drawHighlight) {
  const TRect r = Rect(0, 0, source.Width(), source.Height());
  auto result = std::make_unique<TBitmap>(source.Width(), source.Height());
  TBitmap mask(source.Width(), source.Height(), source.PixelFormat());
  // The work is done on a copy, so the caller's source keeps its pixels and format.
  mask.Canvas().CopyRect(r, source.Canvas(), r);
  mask.Canvas().Brush().Color = outlineColor;
  if (mask.Monochrome()) {
    mask.Canvas().Font().Color = clWhite;
    mask.SetMonochrome(false);
    mask.Canvas().Brush().Color = clWhite;
  }
  mask.SetMonochrome(true);
  TCanvas& canvas = result->Canvas();
  canvas.Brush().Color = backColor;
  canvas.FillRect(r);
  canvas.SetTextColor(clBlack);
  canvas.SetBkColor(clWhite);
  // The highlight goes down first, one pixel right and down. The shadow pass at the origin then
  // covers the overlap, leaving a light edge along the lower right.
  if (drawHighlight) {
    canvas.Brush().Color = highlightColor;
    BitBlt(canvas, 1, 1, RectWidth(r), RectHeight(r), &mask.Canvas(), 0, 0, ROP_PSDPXAX);
  }
  canvas.Brush().Color = shadowColor;
  BitBlt(canvas, 0, 0, RectWidth(r), RectHeight(r), &mask.Canvas(), 0, 0, ROP_PSDPXAX);
  return result;
}

void ImageListDrawDisabled(const TImageList* images, TCanvas& canvas, int x, int y, int index,
                           TColor highlightColor, TColor grayColor, bool drawHighlight) {
  if (images == nullptr) return;
  const TColor brush = canvas.Brush().Color;
  const TColor text = canvas.GetTextColor();
  const TColor back = canvas.GetBkColor();
  try {
    TBitmap bitmap(images->Width(), images->Height());
    // The list's mask is drawn rather than its colours, so the emboss follows the shape of the
    // image.
    bitmap.Canvas().Brush().Color = clWhite;
    bitmap.Canvas().FillRect(Rect(0, 0, bitmap.Width(), bitmap.Height()));
    images->Draw(bitmap.Canvas(), 0, 0, index, ILD_MASK);
    bitmap.SetMonochrome(true);
    canvas.SetTextColor(clWhite);
    canvas.SetBkColor(clBlack);
    if (drawHighlight) {
      canvas.Brush().Color = highlightColor;
      BitBlt(canvas, x + 1, y + 1, bitmap.Width(), bitmap.Height(), &bitmap.Canvas(), 0, 0, ROP_PSDPXAX);
    }
    canvas.Brush().Color = grayColor;
    BitBlt(canvas, x, y, bitmap.Width(), bitmap.Height(), &bitmap.Canvas(), 0, 0, ROP_PSDPXAX);
  } catch (...) {
    canvas.Brush().Color = brush;
    throw;
  }
  canvas.Brush().Color = brush;
  canvas.SetTextColor(text);
  canvas.SetBkColor(back);
}

void AssignBitmapCell(TGraphic* source, TBitmap* dest, int cols, int rows, int index) {
  if (source == nullptr || dest == nullptr) return;
  if (cols <= 0) cols = 1;
  if (rows <= 0) rows = 1;
  if (index < 0) index = 0;
  const int cellWidth = source->Width() / cols;
  const int cellHeight = source->Height() / rows;
  dest->SetSize(cellWidth, cellHeight);
  // Cells count left to right, then down. A 64 by 32 picture with 4 columns and 2 rows has 16 by
  // 16 cells, and index 6 gives left = 2 * 16 = 32 and top = 1 * 16 = 16. Pixels left over from
  // the divisions belong to no cell.
  const int left = (index % cols) * cellWidth;
  // A row past the picture is off it however far: kept in range of int.
  const int top = int(std::min<int64_t>(int64_t(index / cols) * cellHeight, source->Height()));
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    dest->Canvas().CopyRect(Rect(0, 0, cellWidth, cellHeight), bitmap->Canvas(),
                            Rect(left, top, left + cellWidth, top + cellHeight));
    dest->SetTransparentColor(bitmap->TransparentColor());
  } else {
    // Other graphics offer no source rectangle here, so the whole picture is drawn shifted by the
    // cell's origin and the small bitmap clips the rest. Silver shows wherever the picture draws
    // nothing.
    dest->Canvas().Brush().Color = clSilver;
    dest->Canvas().Brush().Style = bsSolid;
    dest->Canvas().FillRect(Rect(0, 0, cellWidth, cellHeight));
    dest->Canvas().Draw(-left, -top, *source);
  }
  dest->SetTransparent(source->Transparent());
}

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  // A zero divisor gives -1, as the Win32 function of this name does.
  if (c == 0) return -1;
  // The product is taken in 64 bits so it can't overflow. For 1 * -255 / 2 the sizes give (255 +
  // 1) / 2 = 128, and the differing signs make it -128.
  const int64_t p = int64_t(a) * b;
  const int64_t half = std::abs(c) / 2;
  const int64_t q =
      ((p >= 0) == (c > 0)) ? (std::abs(p) + half) / std::abs(c) : -((std::abs(p) + half) / std::abs(c));
  return int(q);
}

}  // namespace

void GradientFillRect(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor,
                      TFillDirection direction, uint8_t colors) {
  if (startColor == clNone && endColor == clNone) return;
  if (rect.IsEmpty()) return;
  TColor from = ColorToRGB(startColor);
  TColor to = ColorToRGB(endColor);
  // Swapping the ends turns the two reversed directions into the forward ones, so the band code
  // below handles just two cases.
  if (direction == fdBottomToTop || direction == fdRightToLeft) {
    std::swap(from, to);
    direction = direction == fdBottomToTop ? fdTopToBottom : fdLeftToRight;
  }
  const TBrush saved = canvas.Brush();
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Pattern.reset();
  if (colors < 2 || from == to) {
    canvas.Brush().Color = from;
    canvas.FillRect(rect);
    canvas.Brush() = saved;
    return;
  }
  const bool vertical = direction == fdTopToBottom;
  const int extent = vertical ? RectHeight(rect) : RectWidth(rect);
  // There are no more bands than pixels, and at least 2 because the colour step divides by n - 1.
  // With an extent of 1, step becomes 0, the loop is skipped and the remainder code paints the
  // single pixel.
  int n = std::min(int(colors), extent);
  n = std::max(n, 2);
  const int step = extent / n;
  canvas.Pen().Style = psSolid;
  auto band = [&](int a, int b) {
    return vertical ? Rect(rect.Left, rect.Top + a, rect.Right, rect.Top + b)
                    : Rect(rect.Left + a, rect.Top, rect.Left + b, rect.Bottom);
  };
  if (step > 0)
    for (int i = 0; i < n; ++i) {
      // Band 0 gets exactly the start colour and band n - 1 exactly the end colour. Going from 0
      // to 255 in 32 bands, band 1 is 255 / 31, rounded to 8.
      auto part = [&](uint8_t s, uint8_t e) { return uint8_t(s + MulDiv(i, int(e) - int(s), n - 1)); };
      canvas.Brush().Color = RGB(part(GetRValue(from), GetRValue(to)), part(GetGValue(from), GetGValue(to)),
                                 part(GetBValue(from), GetBValue(to)));
      canvas.FillRect(band(i * step, (i + 1) * step));
    }
  // Equal bands rarely fill the extent: 100 pixels in 32 bands give a step of 3 and cover 96, and
  // the last 4 take the end colour.
  const int remainder = extent % n;
  if (remainder > 0) {
    canvas.Brush().Color = to;
    canvas.FillRect(band(extent - remainder, extent));
  }
  canvas.Brush() = saved;
}

}  // namespace zel
