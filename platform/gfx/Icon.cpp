/*
 * Keeps an icon as a picture with a same-sized 1-bit mask and paints it pixel by pixel, leaving
 * the canvas alone wherever the mask is not black.
 */
#include "gfx/Graphics.h"

#include "rtl/Exceptions.h"

namespace zel {

void TIcon::SetBitmaps(const TBitmap& mask, const TBitmap& image) {
  ZEL_ASSERT_MSG(mask.Width() == image.Width() && mask.Height() == image.Height(),
                 "TIcon: mask and image differ in size");
  TBitmap m(mask);
  m.SetMonochrome(true);
  FMask = m;
  FImage = image;
  FImage.SetTransparent(false);
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) const {
  if (Empty()) return;
  const int w = rect.Width();
  const int h = rect.Height();
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // Nearest source pixel: for a 16-wide icon on a 32-wide rectangle, i = 15 reads column 7.
      const int sx = int(int64_t(i) * Width() / w);
      const int sy = int(int64_t(j) * Height() / h);
      if (FMask.GetPixelColor(sx, sy) == clBlack)
        canvas.SetPixel(rect.Left + i, rect.Top + j, FImage.GetPixelColor(sx, sy));
    }
}

}  // namespace zel
