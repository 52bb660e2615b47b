// The data-aware controls installed in the IDE: a walk of the component
// palette that keeps the controls of design packages bound to a data
// source (data-set controls) or to a data source and a field (field
// controls), each with a 16 x 16 image.
#pragma once

#include <memory>
#include <vector>

#include "Rowbench/RwbClasses.h"
#include "Rowbench/RwbInterfaces.h"
#include "gfx/Graphics.h"
#include "ide/Ide.h"

namespace zel {

class TIDEControlItem : public TInterfacedObject<IRwbIDEControlItem> {
public:
  TBitmap* GetImage() override { return &FBitmap; }
  WideString GetControlName() override { return W(FControlName); }
  WideString GetPackageName() override { return W(FPackageName); }
  // A copy of the source; a source larger than 16 x 16 both ways is shrunk
  // to 16 x 16, the colour of its lower-left pixel kept where it was.
  void SetBitmap(const TBitmap& source);

  TBitmap FBitmap;
  String FControlName;
  String FPackageName;
};

// One component found on the palette during a load.
struct TPaletteItem {
  TPaletteItem() : FBitmap(16, 16) {}
  String FClassName;
  String FPackageName;
  TBitmap FBitmap;
};
using TPaletteItems = std::vector<std::unique_ptr<TPaletteItem>>;

// Registered with the palette for the time of one load.
class TRwbPaletteNotifier : public TRwbCustomNotifier, public ide::IOTAPaletteNotifier {
public:
  static std::shared_ptr<TRwbPaletteNotifier> Create(ide::TPaletteServices* palette);
  explicit TRwbPaletteNotifier(ide::TPaletteServices* palette)
      : TRwbCustomNotifier("TRwbPaletteNotifier"), FPalette(palette) {}
  ~TRwbPaletteNotifier() override { Unregister(); }
  void ItemAdded(const ide::IOTABasePaletteItem&) override {}
  void ItemRemoved(const ide::IOTABasePaletteItem&) override {}
  void Destroyed() override { Unregister(); }
  void EraseCallback() override {}

private:
  void Unregister();
  ide::TPaletteServices* FPalette;
};

class TIDEControlList : public TInterfacedObject<IRwbIDEControlList> {
public:
  ~TIDEControlList() override { Clear(); }
  void Load() override;
  void Clear() override {
    FDsList.clear();
    FFldList.clear();
  }
  TBitmap* GetImageByClassName(const WideString& className, uint8_t kind) override;
  TIntf<IRwbIDEControlItem> GetFieldCtrl(int index) override;
  int GetFieldCtrlCount() override { return int(FFldList.size()); }
  TIntf<IRwbIDEControlItem> GetDataSetCtrl(int index) override;
  int GetDataSetCtrlCount() override { return int(FDsList.size()); }
  bool IsLoaded() override { return FLoaded; }
  int ImageHeight() override { return 16; }
  int ImageWidth() override { return 16; }
  bool IsVisualControl(const WideString& className) override;

  static TControlType GetControlType(const String& className);
  static void GetCtrlImageByClassName(const String& className, TControlType type, TBitmap& bitmap);

private:
  void InternalLoad();
  std::vector<TIntf<IRwbIDEControlItem>> FDsList;
  std::vector<TIntf<IRwbIDEControlItem>> FFldList;
  bool FLoaded = false;
};

// The module's own 16 x 16 pictures of the pseudo controls: 103 "None",
// 104 "Details", 105 "Default".
TBitmap PseudoControlImage(int resource);

}  // namespace zel
