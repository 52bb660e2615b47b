// An image list that remembers, for each image appended to it, the class
// name it stands for, so that one image per component or control class is
// added and found again by that name.
#pragma once

#include <vector>

#include "ui/Ui.h"

namespace zel {

class TRwbImageList : public TCustomImageList {
public:
  explicit TRwbImageList(TComponent* owner, int width = 16, int height = 16)
      : TCustomImageList(owner, width, height) {}
  String ClassName() const override { return "TRwbImageList"; }

  using TImageList::Add;
  using TImageList::AddMasked;
  // The index of the class's image: the one it has, else a new one.
  int Add(const TBitmap& image, const TBitmap* mask, const String& className);
  int AddMasked(const TBitmap& image, TColor maskColor, const String& className);
  // The class's position among the class-named images, or -1.
  int IndexByClassName(const String& className) const;
  // A copy of the source's images; they precede the class-named ones, and
  // the class names of earlier images are dropped.
  void Assign(const TImageList& source);
  void Clear();
  int Disp() const { return FDisp; }

private:
  std::vector<String> FClassNames;
  int FDisp = 0;
};

}  // namespace zel
