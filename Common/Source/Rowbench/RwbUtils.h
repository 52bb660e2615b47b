// What every module of the plug-in leans on: the debug log, the table of IDE
// versions, tree-node payloads, the counted attribute list, the static
// helpers of TRwbUtils and the filtered bitmap resampler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Rowbench/RwbInterfaces.h"
#include "gfx/Graphics.h"
#include "ide/Ide.h"
#include "rtl/DateUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Types.h"
#include "ui/Controls.h"

namespace zel {

enum TIDEVer {
  ivLazarus,
  ivCB5,
  ivCB6,
  ivD5,
  ivD6,
  ivD7,
  ivD2005,
  ivD2006,
  ivD2007,
  ivD2009,
  ivD2010,
  ivDXE,
  ivDXE2,
  ivDXE3,
  ivDXE4,
  ivDXE5,
  ivDXE6,
  ivDXE7,
  ivDXE8,
  ivDXE10,
  ivDXE10_1,
  ivDXE10_2,
  ivDXE10_3,
  ivDXE10_4,
  ivDXE11,
  ivDXE12
};
inline constexpr int IDEVerCount = ivDXE12 + 1;

struct TIDEInfo {
  const char* Name;
  int32_t Version;
  int32_t BdsVersion;
  const char* PackageSuffix;
  const char* RegistryKey;
  const char* RwbhubRegistryKey;
};

extern const TIDEInfo IDEInfos[IDEVerCount];
// The IDE this build serves.
inline constexpr TIDEVer IDEVer = ivDXE10_1;

// The kinds of tree nodes; their members come with the tool window.
enum TNodeDataType : int;

// The payload of a tree node: its kind and a counted reference to what the
// node shows.
class TNodeData {
public:
  TNodeData(TNodeDataType nodeType, TIntf<IInterface> dataRef)
      : FNodeType(nodeType), FDataRef(std::move(dataRef)) {}
  TNodeDataType GetNodeType() const { return FNodeType; }
  TIntf<IInterface> GetDataRef() const { return FDataRef; }

private:
  TNodeDataType FNodeType;
  TIntf<IInterface> FDataRef;
};

// The counted list of the data-set model's attributes. T offers AddRef,
// Release, a public int FIndex and ComponentIdentity(), the address of the
// component it stands for.
template <typename T>
class TRwbObjectList {
public:
  TRwbObjectList() = default;
  TRwbObjectList(const TRwbObjectList&) = delete;
  TRwbObjectList& operator=(const TRwbObjectList&) = delete;
  ~TRwbObjectList() { Clear(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  T* Get(int index) const {
    ZEL_ASSERT_MSG(index >= 0 && index < Count(), "TRwbObjectList: index out of range");
    return FItems[size_t(index)];
  }

  int Add(T* item) {
    FItems.push_back(item);
    int position = Count() - 1;
    if (item) {
      item->AddRef();
      item->FIndex = position;
    }
    return position;
  }

  // Releases every item, in order, each under its own guard, then empties
  // the list.
  void Clear();

  // Later items keep their FIndex until ResyncIndex or Sort.
  void Delete(int index) {
    T* item = Get(index);
    FItems.erase(FItems.begin() + index);
    if (item) item->Release();
  }

  // By component identity, then FIndex renumbered from 0.
  void Sort() {
    std::stable_sort(FItems.begin(), FItems.end(), [](T* a, T* b) {
      return std::less<const void*>()(a ? a->ComponentIdentity() : nullptr,
                                      b ? b->ComponentIdentity() : nullptr);
    });
    ResyncIndex(0);
  }

  void ResyncIndex(int from) {
    for (int i = std::max(from, 0); i < Count(); ++i)
      if (FItems[size_t(i)]) FItems[size_t(i)]->FIndex = i;
  }

  // Replaces the pointer alone: no reference counts, no FIndex.
  void Put(int index, T* item) {
    Get(index);
    FItems[size_t(index)] = item;
  }

private:
  std::vector<T*> FItems;
};

class TCustomKdConnection;

// A selection list handed to the form designer; equal only to itself.
class TDesignerSelections : public ide::IDesignerSelections {
public:
  int Add(TPersistent* item) override {
    FList.push_back(item);
    return int(FList.size()) - 1;
  }
  bool Equals(const ide::IDesignerSelections* other) const override { return other == this; }
  TPersistent* Get(int index) const override { return FList.at(size_t(index)); }
  int GetCount() const override { return int(FList.size()); }
  TPersistent* GetDesignObject(int index) const { return Get(index); }

private:
  std::vector<TPersistent*> FList;
};

class TRwbUtils {
public:
  TRwbUtils() = delete;

  // The name of the component's owner; empty without either.
  static String GetOwnerName(const TComponent* component);
  // The connection a data set, SQL or script component is assigned to
  // (tested in that order, a later match replacing an earlier one).
  static TCustomKdConnection* ExtractConnection(TComponent* component);
  static String ExtractConnectionName(TComponent* component);
  // Assigns the connection of a data set, SQL or script component; any
  // other component fails an assertion naming it.
  static void AssignConnections(TComponent* component, TCustomKdConnection* connection);
  // The unit file of the module whose designer holds the component.
  static String ExtractUnitName(TComponent* component);
  // Selects the object in the designer; a component is selected whatever
  // its owner, a field inherited from an ancestor as a designed one, and
  // the component's state is as before afterwards.
  static void SelectComponent(ide::IDesigner* designer, TPersistent* object, bool add);
  // The published property of the instance (by name order) whose class
  // type is the given class or derives from it; empty for none.
  static String GetPropNameByClassType(const TPersistent& instance, const String& className);
  // Makes the IDE load the package that puts the class on the palette.
  static void EnsurePackageLoaded(const String& componentClassName);
  // Frees a tree node's payload and clears its data.
  static void FreeNodeData(TTreeNode* node);
  // Deletes a node with its subtree, deepest and last children first,
  // freeing every payload; a parent left without children collapses.
  static void DeleteNode(TTreeNode* node);
  // Copies a menu tree: the children of sourceItem under targetItem when
  // both are given, else the source menu's top level into the target's.
  static void AssignMenuItems(TMenu* sourceMenu, TMenu* targetMenu, TMenuItem* sourceItem,
                              TMenuItem* targetItem);

  // One line to the debug log when the "DebugMode" preference is "True";
  // never fails.
  static void AddLogMessage(const WideString& message) noexcept;

  // UTF-8 to UTF-16, ill-formed bytes as U+FFFD.
  static WideString Wide(std::string_view text);

  static TNodeData* CreateNodeData(TNodeDataType nodeType, TIntf<IInterface> dataRef) {
    return new TNodeData(nodeType, std::move(dataRef));
  }
  // A live attribute that is neither an SQL nor a script component's.
  static bool IsDataSetDescendant(IInterface* attr);
  // Every control class counts as installed.
  static bool ClassIsPresent(const WideString&) { return true; }
  // ".dpr", ".bdsproj", ".dproj" or ".dpk", in any case.
  static bool IsProject(const WideString& fileName);
  // The value of a decimal integer text, else the default.
  static int32_t StrToInt(const WideString& text, int32_t defaultValue);
  // Opens the plug-in's help page with the help opener.
  static void ShowHelp(int helpContext);

  // A new icon of the system's icon size showing the bitmap stretched, the
  // pixels of the bitmap's transparent colour transparent (and black in the
  // icon's picture).
  static std::unique_ptr<TIcon> BitmapToIcon(const TBitmap& bitmap);
  // The package's menu picture (16 x 16, a small grid on a transparent
  // colour) as the given icon.
  static void SetIcon(TIcon& icon);
  static void LoadMenuBitmap(TBitmap& bitmap);

  // The package information of a module: a 32-bit flags word, a 32-bit
  // count of required packages, then per package a hash byte and a
  // zero-terminated name. Reports each name; raises EPackageError naming
  // the module's file when the block is missing or does not hold what it
  // counts.
  using TPackageInfoProc = std::function<void(const String& name, int nameType, int flags, void* param)>;
  static void GetPackageInfo(const RawByteString* packageInfo, const String& moduleFileName, void* param,
                             uint32_t& flags, const TPackageInfoProc& infoProc);
};

ZEL_DECLARE_EXCEPTION(EPackageError, Exception);
// The name kind that GetPackageInfo reports for a required package.
inline constexpr int ntRequiresPackage = 1;

// The common layer's help opener, given the namespace and the topic
// address; the host installs it (none: the call does nothing).
using THelpOpener = std::function<void(const WideString& helpNamespace, const WideString& topic)>;
void SetHelpOpener(THelpOpener opener);

// The clock of the debug log; the host may replace it (tests do).
using TLogClock = std::function<TDateTime()>;
void SetLogClock(TLogClock clock);

enum TResamplingFilter { rfBox, rfTriangle, rfHermite, rfBell, rfSpline, rfLanczos3, rfMitchell };

// The reconstruction filter's value at distance x from the sample centre,
// and its default radius.
float ResamplingFilterValue(TResamplingFilter filter, float x);
float ResamplingFilterRadius(TResamplingFilter filter);

// Resizes the picture of source into target (32 bits per pixel, transparent
// in automatic mode) in two separable passes, rows first. A radius of 0 is
// the filter's default. An empty source changes nothing; a width or height
// of 0 leaves the target empty.
void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             const TGraphic* source, TBitmap* target);
// The same with the bitmap as source and target.
void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius, TBitmap* bitmap);

template <typename T>
void TRwbObjectList<T>::Clear() {
  for (T* item : FItems) {
    if (!item) continue;
    try {
      item->Release();
    } catch (const std::exception& e) {
      TRwbUtils::AddLogMessage(u"TRwbObjectList.Clear - failed!");
      TRwbUtils::AddLogMessage(u"Exception.Message is '" + TRwbUtils::Wide(e.what()) + u"'");
    } catch (...) {
      TRwbUtils::AddLogMessage(u"TRwbObjectList.Clear - failed!");
    }
  }
  FItems.clear();
}

}  // namespace zel
