/*
 * Builds two lists of data-aware controls from the IDE's component palette, each entry with a
 * class name, a package name and a picture. Load empties the lists, lets Walk collect the
 * candidates while the palette is between BeginUpdate and EndUpdate, and sorts them with
 * GetControlType, which reads published class information. The picture of a single class takes
 * another path that needs no load: it is looked up on the palette afresh or, for a pseudo control,
 * drawn pixel by pixel.
 */
#include "Rowbench/RwbIDECntrlList.h"

#include <cmath>

#include "Rowbench/RwbUtils.h"
#include "rtl/StrUtils.h"

namespace zel {

using namespace ide;

namespace {

String ExtOf(const String& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t sep = fileName.find_last_of("\\/:");
  // A dot counts only after the last separator: in "C:\a.b\file" the dot is at 4 and the separator
  // at 6, so the result is empty; "C:\lib\x.bpl" gives ".bpl".
  if (dot == String::npos || (sep != String::npos && sep > dot)) return String();
  return fileName.substr(dot);
}

TPaletteServices& Palette() {
  TPaletteServices* p = TIDEServices::Instance().PaletteServices();
  if (p == nullptr) throw EInvalidCast("Interface not supported");
  return *p;
}

void Walk(const IOTAPaletteGroup& group, TPaletteItems& items) {
  for (int i = 0; i < group.GetCount(); ++i) {
    // This reference keeps the entry alive for the whole pass, so the raw pointers g and c stay
    // valid through the recursion.
    std::shared_ptr<IOTABasePaletteItem> item = group.GetItem(i);
    if (auto* g = dynamic_cast<const IOTAPaletteGroup*>(item.get())) {
      Walk(*g, items);
    } else if (auto* c = dynamic_cast<const IOTAComponentPaletteItem*>(item.get())) {
      if (!SameText(ExtOf(c->GetPackageName()), ".bpl")) continue;
      auto p = std::make_unique<TPaletteItem>();
      p->FClassName = c->GetComponentClass();
      p->FPackageName = c->GetPackageName();
      // The painter draws over this white ground; an entry without a painter keeps the plain white
      // square.
      p->FBitmap.Canvas().Brush().Style = bsSolid;
      p->FBitmap.Canvas().Brush().Color = clWhite;
      p->FBitmap.Canvas().FillRect(TRect{0, 0, 16, 16});
      if (c->HasIconPainter()) c->Paint(p->FBitmap.Canvas(), 0, 0);
      items.push_back(std::move(p));
    }
  }
}

// Searches depth first and returns the first match, ignoring case. The raw pointer returned is
// owned through keep, which the caller must hold for as long as it uses the result.
const IOTAComponentPaletteItem* Search(const IOTAPaletteGroup& group, const String& className,
                                       std::shared_ptr<IOTABasePaletteItem>& keep) {
  for (int i = 0; i < group.GetCount(); ++i) {
    std::shared_ptr<IOTABasePaletteItem> item = group.GetItem(i);
    if (auto* g = dynamic_cast<const IOTAPaletteGroup*>(item.get())) {
      if (const IOTAComponentPaletteItem* found = Search(*g, className, keep)) return found;
    } else if (auto* c = dynamic_cast<const IOTAComponentPaletteItem*>(item.get())) {
      if (SameText(c->GetComponentClass(), className)) {
        keep = item;
        return c;
      }
    }
  }
  return nullptr;
}

bool InfoInheritsFrom(const TPublishedInfo* info, const char* name) {
  for (; info != nullptr; info = info->Parent)
    if (SameText(info->ClassName, name)) return true;
  return false;
}

}  // namespace

std::shared_ptr<TRwbPaletteNotifier> TRwbPaletteNotifier::Create(TPaletteServices* palette) {
  auto n = std::make_shared<TRwbPaletteNotifier>(palette);
  // Registration needs a shared pointer to the notifier, which exists only once make_shared has
  // returned, so the constructor cannot do it.
  n->FIndex = palette->Notifiers.Add(n);
  return n;
}

void TRwbPaletteNotifier::Unregister() {
  if (FIndex == -1 || FPalette == nullptr) return;
  // The index is set to -1 before the call to Remove, so a second call, such as the destructor's
  // after Destroyed, returns at the check above.
  const int index = std::exchange(FIndex, -1);
  FPalette->Notifiers.Remove(index);
}

void TIDEControlItem::SetBitmap(const TBitmap& source) {
  FBitmap.Assign(&source);
  if (source.Height() <= 16 || source.Width() <= 16) return;
  // The background is turned white before shrinking and back afterwards. An area of pure
  // background averages to exact white and so regains its colour, while edge pixels are blended
  // with white and no longer match it.
  const TColor c = FBitmap.GetPixelColor(0, FBitmap.Height() - 1);
  for (int y = 0; y < FBitmap.Height(); ++y)
    for (int x = 0; x < FBitmap.Width(); ++x)
      if (FBitmap.GetPixelColor(x, y) == c) FBitmap.SetPixelColor(x, y, clWhite);
  Stretch(16, 16, rfBox, 0, &FBitmap);
  for (int y = 0; y < FBitmap.Height(); ++y)
    for (int x = 0; x < FBitmap.Width(); ++x)
      if (FBitmap.GetPixelColor(x, y) == clWhite) FBitmap.SetPixelColor(x, y, c);
}

void TIDEControlList::Load() {
  Clear();
  InternalLoad();
  // Reached only when InternalLoad returns, so a first load that throws leaves the list reporting
  // itself as not loaded.
  FLoaded = true;
}

void TIDEControlList::InternalLoad() {
  TPaletteItems items;
  TPaletteServices& palette = Palette();
  std::shared_ptr<TRwbPaletteNotifier> notifier = TRwbPaletteNotifier::Create(&palette);
  // Runs after success and failure alike. The notifier leaves the palette before FinalUpdate is
  // called.
  auto cleanUp = [&] {
    notifier->Destroyed();
    notifier.reset();
    palette.FinalUpdate();
    items.clear();
  };
  try {
    palette.BeginUpdate();
    try {
      Walk(*palette.BaseGroup, items);
      for (const auto& p : items) {
        const TControlType type = GetControlType(p->FClassName);
        if (type != ctDataSet && type != ctField) continue;
        auto* item = new TIDEControlItem();
        // A new item has a count of zero; sharing it at once means an exception in the lines below
        // still frees it.
        TIntf<IRwbIDEControlItem> ref = TIntf<IRwbIDEControlItem>::Share(item);
        item->FControlName = p->FClassName;
        item->FPackageName = p->FPackageName;
        item->SetBitmap(p->FBitmap);
        (type == ctDataSet ? FDsList : FFldList).push_back(ref);
      }
    } catch (...) {
      palette.EndUpdate();
      throw;
    }
    palette.EndUpdate();
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

TControlType TIDEControlList::GetControlType(const String& className) {
  // Decided by name alone, before any lookup, so this class needs no published information.
  if (SameText(className, "TcxGrid")) return ctDataSet;
  try {
    const TPublishedInfo* info = FindPublishedClass(className);
    if (info == nullptr) {
      TProject* p = TIDEServices::Instance().ModuleServices.GetActiveProject();
      // Activating the control class group changes nothing here: every
      // class is in the one registry.
      if (p != nullptr && p->FrameworkType != "FMX") info = FindPublishedClass(className);
    }
    if (info == nullptr) return ctOther;
    if (InfoInheritsFrom(info, "TCustomKdSQL") || InfoInheritsFrom(info, "TKdScript")) return ctComponent;
    if (!InfoInheritsFrom(info, "TControl")) return ctOther;
    bool source = false, field = false;
    // DataSource alone gives ctDataSet, DataSource with DataField gives ctField, and DataField
    // alone gives ctOther. DataBinding counts as both, so it yields ctField by itself.
    for (const TPropInfo* p : info->AllProps()) {
      if (p->Kind == pkClass && SameText(p->TypeName, "TDataSource")) source = true;
      if (p->Kind == pkClass && SameText(p->Name, "DataBinding")) source = field = true;
      if (p->Kind == pkString && SameText(p->Name, "DataField")) field = true;
      if (source && field) break;
    }
    if (source && field) return ctField;
    return source ? ctDataSet : ctOther;
  } catch (...) {
    // A class whose information cannot be read is treated as no data control, so it does not abort
    // the load of the others.
    return ctOther;
  }
}

bool TIDEControlList::IsVisualControl(const WideString& className) {
  const TPublishedInfo* info = FindPublishedClass(N(className));
  return info != nullptr && !InfoInheritsFrom(info, "TCustomKdSQL") && !InfoInheritsFrom(info, "TKdScript");
}

TIntf<IRwbIDEControlItem> TIDEControlList::GetFieldCtrl(int index) {
  if (index < 0 || index >= GetFieldCtrlCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FFldList[size_t(index)];
}

TIntf<IRwbIDEControlItem> TIDEControlList::GetDataSetCtrl(int index) {
  if (index < 0 || index >= GetDataSetCtrlCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FDsList[size_t(index)];
}

TBitmap* TIDEControlList::GetImageByClassName(const WideString& className, uint8_t) {
  // The unique pointer frees the bitmap if the lookup throws; release then passes it to the
  // caller.
  auto bitmap = std::make_unique<TBitmap>();
  GetCtrlImageByClassName(N(className), ctOther, *bitmap);
  return bitmap.release();
}

void TIDEControlList::GetCtrlImageByClassName(const String& className, TControlType, TBitmap& bitmap) {
  bitmap.FreeImage();
  // The three pseudo names are tested before the palette, so a component of the same name is not
  // looked up.
  if (SameText(className, "None")) {
    const TBitmap b = PseudoControlImage(103);
    bitmap.Assign(&b);
    return;
  }
  if (SameText(className, "Details")) {
    const TBitmap b = PseudoControlImage(104);
    bitmap.Assign(&b);
    return;
  }
  if (SameText(className, "Default")) {
    const TBitmap b = PseudoControlImage(105);
    bitmap.Assign(&b);
    return;
  }
  TBitmap temp(16, 16);
  std::shared_ptr<IOTABasePaletteItem> keep;
  if (const IOTAComponentPaletteItem* item = Search(*Palette().BaseGroup, className, keep)) {
    temp.Canvas().Brush().Style = bsSolid;
    temp.Canvas().Brush().Color = clWhite;
    temp.Canvas().FillRect(TRect{0, 0, 16, 16});
    // Unlike Walk, which accepts an entry without a painter, a match without one is an error here.
    if (!item->HasIconPainter()) throw EInvalidCast("Interface not supported");
    item->Paint(temp.Canvas(), 0, 0);
  }
  bitmap.Assign(&temp);
}

TBitmap PseudoControlImage(int resource) {
  const TColor orange = RGB(255, 153, 0), teal = RGB(0, 128, 128);
  TBitmap b(16, 16);
  // Only 105 has the teal ground. The shapes are chosen separately below, where every number but
  // 103 and 104 takes the last branch.
  const TColor back = resource == 105 ? teal : orange;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) b.SetPixelColor(x, y, back);
  auto disc = [&](double cx, double cy, double r, double inner, TColor c) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Distance is measured from the pixel's centre. For the ring of 103, pixel (8, 2) lies
        // about 5.5 from (8, 8), between 4.5 and 6.5, and is painted; pixel (8, 8) at 0.7 is not.
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= r && d >= inner) b.SetPixelColor(x, y, c);
      }
  };
  if (resource == 103) {
    const TColor grey = RGB(128, 128, 128);
    disc(8, 8, 6.5, 4.5, grey);
    for (int i = 3; i < 13; ++i) {
      b.SetPixelColor(i, i, grey);
      b.SetPixelColor(i + 1, i, grey);
    }
  } else if (resource == 104) {
    for (int y = 3; y < 13; ++y)
      for (int x = 2; x < 14; ++x)
        b.SetPixelColor(x, y, (y == 3 || y == 12 || x == 2 || x == 13) ? RGB(0, 0, 128) : clWhite);
    for (int y = 5; y < 12; y += 2)
      for (int x = 4; x < 12; ++x) b.SetPixelColor(x, y, RGB(64, 64, 64));
    for (int x = 2; x < 14; ++x) b.SetPixelColor(x, 4, RGB(0, 0, 128));
  } else {
    for (int y = 2; y < 7; ++y)
      for (int x = 2; x < 7; ++x) b.SetPixelColor(x, y, RGB(255, 0, 0));
    for (int y = 2; y < 7; ++y)
      for (int x = 12 - (y - 2); x <= 12 + (y - 2); ++x) b.SetPixelColor(x - 1, y, RGB(255, 255, 0));
    disc(8, 11.5, 3, 0, RGB(0, 0, 255));
  }
  return b;
}

}  // namespace zel
