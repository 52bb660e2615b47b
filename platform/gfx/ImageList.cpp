/*
 * Cuts pictures into cells of one fixed size, keeps each cell with its own 1-bit mask, and draws a
 * cell through that mask. A colour-keyed picture is first turned into a mask and then cut like one
 * that came with an explicit mask. The Change hook runs after the list has been updated.
 */
#include "gfx/Graphics.h"

namespace zel {

int TImageList::Add(const TBitmap& image, const TBitmap* mask) {
  if (image.Empty()) return -1;
  const int first = Count();
  // A leftover strip on the right is dropped, but a narrow picture still makes one cell: at cell
  // width 16, 40 pixels give 2 cells and 10 give 1.
  const int cells = std::max(1, image.Width() / FWidth);
  for (int c = 0; c < cells; ++c) {
    Entry e;
    e.Image.SetSize(FWidth, FHeight);
    e.Mask.SetSize(FWidth, FHeight);
    e.Mask.SetPixelFormat(pf1bit);
    for (int y = 0; y < FHeight; ++y)
      for (int x = 0; x < FWidth; ++x) {
        const int sx = c * FWidth + x;
        const bool inside = sx < image.Width() && y < image.Height();
        e.Image.SetPixelColor(x, y, inside ? image.GetPixelColor(sx, y) : clBlack);
        const bool clear = !inside || (mask != nullptr && mask->GetPixelColor(sx, y) == clWhite);
        e.Mask.SetPixelColor(x, y, clear ? clWhite : clBlack);
      }
    FImages.push_back(std::move(e));
  }
  Change();
  return first;
}

int TImageList::AddMasked(const TBitmap& image, TColor maskColor) {
  TBitmap mask(image.Width(), image.Height(), pf1bit);
  // Pixels read back as plain RGB, so a system colour has to be resolved before the comparison.
  const TColor key = ColorToRGB(maskColor);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      mask.SetPixelColor(x, y, image.GetPixelColor(x, y) == key ? clWhite : clBlack);
  return Add(image, &mask);
}

void TImageList::Clear() {
  FImages.clear();
  Change();
}

void TImageList::Draw(TCanvas& canvas, int x, int y, int index, uint32_t style) const {
  if (index < 0 || index >= Count()) return;
  const Entry& e = FImages[size_t(index)];
  for (int yy = 0; yy < FHeight; ++yy)
    for (int xx = 0; xx < FWidth; ++xx) {
      const bool clear = e.Mask.GetPixelColor(xx, yy) == clWhite;
      if (style & ILD_MASK)
        canvas.SetPixel(x + xx, y + yy, clear ? clWhite : clBlack);
      else if (!clear)
        canvas.SetPixel(x + xx, y + yy, e.Image.GetPixelColor(xx, yy));
    }
}

}  // namespace zel
