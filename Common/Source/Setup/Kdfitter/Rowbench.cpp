// The IDE plug-in's registration: its package, its settings key, the COM
// class of its interop assembly and its tool window in the desktop layouts.
#include <cfenv>
#include <cmath>

#include "Kdfitter/KdfitterUtils.h"
#include "Kdfitter/VqSetupUtils.h"
#include "SetupRow.h"
#include "rtl/Format.h"
#include "rtl/NumberText.h"
#include "windows/WinFiles.h"
#include "windows/WinMessages.h"

namespace zel {

namespace {

const char* const kCategoryKey = "\\Implemented Categories\\{62C8FE65-4EBB-45E7-B440-6E39B2CDBF29}";
const char* const kInteropClass = "Velquor.Kdx.Rwbhub.TRwbInteropServices";

// The interop class identifier of each IDE version that has one.
const char* InteropClassId(int version) {
  // Indexed by version minus 9, so version 14 reads entry 5. The null entry for 13 keeps later
  // versions in their places, and a new version must be appended together with the upper bound
  // below.
  static const char* const kIds[] = {
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B901}",  // 9
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B902}",  // 10
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B903}",  // 11
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B904}",  // 12
      nullptr,                                   // 13: no such IDE
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B914}",  // 14
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B915}",  // 15
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B916}",  // 16
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B917}",  // 17
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B918}",  // 18
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B919}",  // 19
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B920}",  // 20
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B921}",  // 21
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B922}",  // 22
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B923}",  // 23
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B924}",  // 24
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B925}",  // 25
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B926}",  // 26
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B927}",  // 27
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B928}",  // 28
      "{3B7E2A90-6C41-4F0D-9E25-81A4C6D0B929}",  // 29
  };
  // The range test guards the index. Callers get null both for a version outside it and for 13.
  if (version < 9 || version > 29) return nullptr;
  return kIds[version - 9];
}

// Examples are 7 giving "Delphi\7.0", 12 giving "BDS\6.0", 14 giving "BDS\7.0" and 20 giving
// "BDS\14.0". The tests run from the highest version down, so their order matters.
String SettingsKeyPart(int version) {
  if (version >= 20) return Format("BDS\\%d.0", {version - 6});
  if (version >= 14) return Format("BDS\\%d.0", {version - 7});
  if (version >= 9) return Format("BDS\\%d.0", {version - 6});
  return Format("Delphi\\%d.0", {version});
}

// From version 11 on the folder belongs to the user, under the application data folder: 12 ends in
// "\CodeGear\BDS\6.0\". The result ends in a backslash because callers append file names directly.
String SettingsFolder(const TRow& row) {
  const int v = row.Ide.Version;
  if (v < 11) return row.I + "Bin\\";
  const char* vendor = v >= 15 ? "\\Embarcadero\\" : v >= 12 ? "\\CodeGear\\" : "\\Borland\\";
  return ExcludeTrailingPathDelimiter(GetSpecialFolder(CSIDL_APPDATA)) + vendor + SettingsKeyPart(v) + "\\";
}

// The dock sizes may be stored as a number or as text; text is converted through StrToInt.
int RegInteger(const Variant& v) {
  if (v.IsNumeric()) return v.AsInteger();
  return StrToInt(VarToStr(v));
}

// Nearest integer, halves to even.
int RoundEven(double x) {
  // nearbyint follows the current rounding mode, so the mode is set first. It stays set after the
  // return.
  std::fesetround(FE_TONEAREST);
  return static_cast<int>(std::nearbyint(x));
}

// One list of values serves both directions: put passes the row's own flag on, so a value added
// here is also covered when the product is removed.
void RegisterInteropClass(const TRow& row) {
  const int v = row.Ide.Version;
  const char* id = InteropClassId(v);
  if (!id) AssertionFailed("No interop class identifier for this IDE version", "KdfitterUtils", 591);
  // The number comes from the version and not from Suffix, so version 11 gives
  // "InteropServices110" although its package suffix is "105".
  const String progId = Format("Velquor.Kdx.Rwbhub.InteropServices%d0", {v});
  const String version = GetInteropAssemblyVersion(v);
  const String assembly =
      "Velquor.Kdx.Rwbhub, Version=" + version + ", Culture=neutral, PublicKeyToken=" + kPublicKeyToken;
  const String x = String("CLSID\\") + id;
  const String server = x + "\\InprocServer32";
  auto put = [&](const String& key, const String& name, const String& data) {
    UpdateRegValue(key, name, data, HKEY_CLASSES_ROOT, true, row.U);
  };
  put(progId, "", kInteropClass);
  put(progId + "\\CLSID", "", id);
  put(x, "", kInteropClass);
  // COM loads the .NET runtime's mscoree.dll, which then finds the managed class through the Class
  // and Assembly values written below.
  put(server, "", "mscoree.dll");
  put(server, "ThreadingModel", "Both");
  // The same three values go under the server key and under a subkey named after the assembly
  // version, as .NET assemblies are registered for COM.
  for (const String& key : {server, server + "\\" + version}) {
    put(key, "Class", kInteropClass);
    put(key, "Assembly", assembly);
    put(key, "RuntimeVersion", "v1.1.4322");
  }
  put(x + "\\ProgId", "", progId);
  put(x + kCategoryKey, "", "");
}

}  // namespace

// Stacks the windows below the top dock. For version 7, screen height 768 and dock height 78: d is
// 680, e is 227 - 15 = 212 and c is 105, so the object tree starts at 105, the tool window at 317
// and the inspector at 529, each 212 high.
String DesktopTemplate(int ideVersion, int screenWidth, int screenHeight, int topDockHeight,
                       int topDockWidth) {
  int h = screenHeight;
  // Version 5 uses 73 percent of the height and two panes. With the same sizes h is 561, d is 473
  // and e is 236, since 236.5 rounds to even; the tool window starts at 105 and the inspector at
  // 341.
  if (ideVersion == 5) h = RoundEven(h * 0.73);
  const int d = h - topDockHeight - 10;
  const int e = ideVersion == 5 ? RoundEven(d / 2.0) : RoundEven(d / 3.0) - 15;
  const int c = topDockHeight + 27;
  const int inspectorTop = ideVersion == 5 ? e + c : 2 * e + c;
  const int toolTop = ideVersion == 5 ? c : e + c;
  auto n = [](int x) { return Format("%d", {x}); };
  const std::vector<std::vector<String>> sections = {
      {"[Main Window]", "Create=1", "Visible=1", "State=0", "Left=0", "Top=0", "Width=" + n(screenWidth),
       "Height=105", "MaxLeft=-1", "MaxTop=-1", "ClientWidth=" + n(topDockWidth),
       "ClientHeight=" + n(topDockHeight)},
      {"[PropertyInspector]",
       "Create=1",
       "Visible=1",
       "State=0",
       "Left=0",
       "Top=" + n(inspectorTop),
       "Width=189",
       "Height=" + n(e),
       "MaxLeft=-1",
       "MaxTop=-1",
       "ClientWidth=181",
       "ClientHeight=357",
       "TBDockHeight=413",
       "LRDockWidth=181",
       "Dockable=1",
       "SplitPos=85",
       "ArrangeBy=Name",
       "SelectedItem=Caption",
       "ExpandedItems=",
       "HiddenCategories="},
      {"[ObjectTree]", "Create=1", "Visible=1", "State=0", "Left=0", "Top=" + n(c), "Width=190",
       "Height=" + n(e), "MaxLeft=-1", "MaxTop=-1", "ClientWidth=182", "ClientHeight=203", "TBDockHeight=354",
       "LRDockWidth=190", "Dockable=1"},
      {"[RwbToolWindow]", "Create=1", "Visible=1", "State=0", "Left=0", "Top=" + n(toolTop), "Width=190",
       "Height=" + n(e), "MaxLeft=-1", "MaxTop=-1", "ClientWidth=184", "ClientHeight=248", "TBDockHeight=280",
       "LRDockWidth=181", "Dockable=1"},
      {"[DockHosts]", "DockHostCount=0"},
  };
  String out;
  for (size_t s = 0; s < sections.size(); ++s) {
    // The blank line separates sections, so none follows the last one; each text line still ends
    // in CR LF.
    if (s > 0) out += "\r\n";
    for (const String& line : sections[s]) out += line + "\r\n";
  }
  return out;
}

void RegisterRowbench(const TIDE& ide) {
  const TRow row(ide);
  const int v = ide.Version;
  const String package = row.I + "Bin\\Rowbench" + row.Sfx + ".bpl";
  const String settingsKey = "Software\\Velquor\\Rowbench\\" + SettingsKeyPart(v);
  const String settingsFolder = SettingsFolder(row);

  row.Cleanup("\\Disabled Packages", "Rowbench" + row.Sfx + ".bpl");
  // The package, its settings key and the interop class are touched only at a shared count of
  // exactly 1. At 2 or more the file has other users, and neither an install nor an uninstall
  // changes those entries. The disabled-packages cleanup above runs at any count.
  const bool registered = GetSharedDllCount(package) == 1;
  if (registered) {
    row.Cleanup(row.Known, "Rowbench" + row.Sfx + ".bpl");
    row.Package(package, "Velquor Rowbench");
    UpdateRegValue(settingsKey, "ConfigFilePath", settingsFolder, HKEY_CURRENT_USER, true, row.U);
    // Version 9 is the lowest with an interop class identifier, so the test also keeps
    // RegisterInteropClass within its table.
    if (v >= 9 && row.St.P.Net) {
      row.CacheAssembly(row.R + "Bin\\Velquor.Kdx.Rwbhub.dll");
      RegisterInteropClass(row);
    }
  }

  if (v < 9) {
    // The layout file and the desktop name stay; the setting goes.
    const String layout = row.I + "Bin\\Rowbench.dst";
    if (row.U) {
      // Clears ShowOnStart whatever the shared count, since this branch does not look at
      // registered.
      UpdateRegValue(settingsKey, "ShowOnStart", "", HKEY_CURRENT_USER, false, true);
    } else if (!FileExists(layout)) {
      const int ht =
          RegInteger(ReadRegValue(row.K + "\\Main Window", "TopDockSiteHeight", HKEY_CURRENT_USER));
      const int wt = RegInteger(ReadRegValue(row.K + "\\Main Window", "TopDockSiteWidth", HKEY_CURRENT_USER));
      WriteFileBytes(
          layout, DesktopTemplate(v, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), ht, wt));
      // A desktop the user already chose is left selected, and ShowOnStart becomes "True". With
      // none chosen, the new layout is selected; it already lists the tool window as visible, and
      // ShowOnStart is "False".
      if (VarToStr(ReadRegValue(row.K + "\\Session", "DesktopName", HKEY_CURRENT_USER)).empty()) {
        UpdateRegValue(row.K + "\\Session", "DesktopName", "Rowbench", HKEY_CURRENT_USER, true, false);
        UpdateRegValue(settingsKey, "ShowOnStart", "False", HKEY_CURRENT_USER, true, false);
      } else {
        UpdateRegValue(settingsKey, "ShowOnStart", "True", HKEY_CURRENT_USER, true, false);
      }
    }
    return;
  }

  // Stays empty for version 11 or later when the package was not registered, and the layouts are
  // then left alone. Versions 9 and 10 edit the files in the IDE's Bin folder at any count.
  String folder;
  if (v < 11) {
    folder = row.I + "Bin\\";
  } else if (registered) {
    folder = settingsFolder;
    // The IDE's layouts are copied to the user's folder before they are edited there. The last
    // argument, as in the Windows call, refuses to overwrite, so a layout the user already has is
    // kept and only gains the tool window.
    if (!row.U)
      for (const char* file : {"Default Layout.dst", "Classic Undocked.dst"})
        CopyFile(row.I + "Bin\\" + file, folder + file, true);
  }
  if (folder.empty()) return;
  for (const char* file : {"Default Layout.dst", "Classic Undocked.dst"}) {
    if (row.U)
      RemoveToolWindowFromDesktop(folder + file, "RwbToolWindow");
    else
      AddToolWindowToDesktop(folder + file, "StructureView", "RwbToolWindow");
  }
}

}  // namespace zel
