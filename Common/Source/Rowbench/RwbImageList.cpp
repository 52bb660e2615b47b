/*
 * Keeps one image per class name by recording the names in the order their images are appended,
 * behind the FDisp images copied in by Assign.
 */
#include "Rowbench/RwbImageList.h"

#include "rtl/StrUtils.h"

namespace zel {

int TRwbImageList::IndexByClassName(const String& className) const {
  for (size_t i = 0; i < FClassNames.size(); ++i)
    if (SameText(FClassNames[i], className)) return int(i);
  return -1;
}

int TRwbImageList::Add(const TBitmap& image, const TBitmap* mask, const String& className) {
  // A known class gets its existing image back: with FDisp 40 and the class third among the names,
  // k is 2 and the result 42.
  if (int k = IndexByClassName(className); k >= 0) return FDisp + k;
  FClassNames.push_back(className);
  return TImageList::Add(image, mask);
}

int TRwbImageList::AddMasked(const TBitmap& image, TColor maskColor, const String& className) {
  if (int k = IndexByClassName(className); k >= 0) return FDisp + k;
  FClassNames.push_back(className);
  return TImageList::AddMasked(image, maskColor);
}

void TRwbImageList::Assign(const TImageList& source) {
  // The class names belonged to images the copy replaces.
  FClassNames.clear();
  static_cast<TImageList&>(*this) = source;
  FDisp = Count();
  Change();
}

void TRwbImageList::Clear() {
  TImageList::Clear();
  FClassNames.clear();
}

}  // namespace zel
