// The walk over the IDE table: packages, assemblies, experts, help, the
// plug-in and the library paths of every named IDE.
#include <cstdio>

#include "AsciiCase.h"
#include "Kdfitter/KdfitterUtils.h"
#include "Kdfitter/VqSetupUtils.h"
#include "SetupRow.h"
#include "rtl/Format.h"
#include "windows/WinFiles.h"
#include "windows/WinMessages.h"
#include "windows/WinNls.h"

namespace zel {

namespace {

// The COM proxy of the sibling product (switch "-UDT").
const char* const kUDTProxyClassId = "{8E3C1F62-5B7A-4D19-A3E4-2C6F0B9D7A15}";
// Starts with a backslash because it is appended straight to the class's own key.
const char* const kCategoryKey = "\\Implemented Categories\\{62C8FE65-4EBB-45E7-B440-6E39B2CDBF29}";

// Fixes the root to HKEY_CLASSES_ROOT and lets the key be created; UpdateRegValue still creates
// nothing while removing.
void ClassesValue(const String& key, const String& name, const String& data, bool remove) {
  UpdateRegValue(key, name, data, HKEY_CLASSES_ROOT, true, remove);
}

// Each block below repeats one pattern: assembly folder, namespace search path, clean-up of the
// design-time entry, its new entry, then the assembly cache. The same calls serve install and
// uninstall, since row.U turns every one except Cleanup into a removal; Cleanup deletes in both
// directions.
void NetAssemblies(const TRow& row) {
  const TRunState& st = row.St;
  const int v = row.Ide.Version;
  auto nameSpace = [&](const String& item) {
    row.ListItem(row.NetLib, "Namespace Search Path", item);
    if (v == 11) UpdateEnvOptionsNetNamespace(v, item, row.U);
  };
  // A shared assembly is handled only while its reference count is exactly 1. With a count of 2
  // another installation also holds the file, so neither an install nor an uninstall touches the
  // shared entries.
  const bool kdxShared = GetSharedDllCount(row.I + "Bin\\Velquor.Kdx.dll") == 1;
  if (st.Kdx && st.P.Net && kdxShared) {
    UpdateAssemblyFolder(row.K, row.R + "Bin", "Velquor.Kdx", row.U);
    nameSpace("Velquor.Kdx");
    // Cleanup matches on the file name alone, so it drops entries left by any folder. It has to
    // come before the new entry is written, or it would delete that one too.
    row.Cleanup("\\Known Assemblies", "Velquor.Kdx.Design.dll");
    row.Assembly(row.R + "Bin\\Velquor.Kdx.Design.dll", "Velquor.Kdx.Design");
    row.CacheAssembly(row.I + "Bin\\Velquor.Kdx.dll");
    row.CacheAssembly(row.I + "Bin\\Velquor.Kdx.AdoNet.dll");
  }
  // This product needs the shared namespace whatever the reference count is. If the block above
  // has already added it, the list editor finds it present and changes nothing.
  if (st.P.Net && LowerAscii(st.ProductName) == "gossamer") nameSpace("Velquor.Kdx");
  if (st.G.Net && kdxShared) {
    UpdateAssemblyFolder(row.K, row.R + "Bin", "Velquor.Vcl", row.U);
    nameSpace("Velquor.Vcl");
    row.Cleanup("\\Known Assemblies", "Velquor.Vcl.dll");
    row.Assembly(row.R + "Bin\\Velquor.Vcl.dll", "Velquor.Vcl");
    row.CacheAssembly(row.I + "Bin\\Velquor.Vcl.dll");
  }
  if (st.P.Net) {
    const String a = "Velquor." + st.ProductName;
    UpdateAssemblyFolder(row.K, row.R + "Bin", a, row.U);
    nameSpace(a);
    row.Cleanup("\\Known Assemblies", a + ".Design.dll");
    row.Assembly(row.R + "Bin\\" + a + ".Design.dll", a + ".Design");
    row.CacheAssembly(row.R + "Bin\\" + a + ".dll");
    if (st.Kdx) row.CacheAssembly(row.R + "Bin\\" + a + ".AdoNet.dll");
  }
  if (st.Indy) {
    row.Cleanup("\\Known Assemblies", "Velquor.Larkspur.Indy10.dll");
    row.Assembly(row.R + "Bin\\Velquor.Larkspur.Indy10.dll", "Velquor Indy wrapper");
    row.CacheAssembly(row.I + "Bin\\Velquor.Larkspur.Indy10.dll");
  }
  if (st.P.Net || st.G.Net) UpdateNetLibraryPaths(row.Ide);
}

// For each package group, entries under Disabled Packages are deleted first, so that an IDE which
// had switched a package off can load it again. The Known Packages entries are then deleted by
// file name, and only the "dcl" package is written back through Package.
void Win32Packages(const TRow& row) {
  const TRunState& st = row.St;
  const String& sfx = row.Sfx;
  const String dp = "\\Disabled Packages";
  if (st.Kdx && st.P.Win32) {
    std::vector<String> files{"\\kdx" + sfx + ".bpl", "\\kdxvcl" + sfx + ".bpl"};
    if (st.Fmx) files.push_back("\\kdxfmx" + sfx + ".bpl");
    files.push_back("\\dclkdx" + sfx + ".bpl");
    for (const String& f : files) row.Cleanup(dp, f);
    // The count of the runtime package decides for the whole group. At 2, for example, the Known
    // Packages entries stay as they are, although the disabled ones were already cleared above.
    if (GetSharedDllCount(st.SystemFolder + "kdx" + sfx + ".bpl") == 1) {
      for (const String& f : files) row.Cleanup(row.Known, f);
      row.Package(row.I + "Bin\\dclkdx" + sfx + ".bpl", "Velquor Data Access");
    }
  }
  if (st.G.Win32) {
    const String f = "\\dclvqcontrols" + sfx + ".bpl";
    row.Cleanup(dp, f);
    if (GetSharedDllCount(st.SystemFolder + "vqcontrols" + sfx + ".bpl") == 1) {
      row.Cleanup(row.Known, f);
      row.Package(row.I + "Bin\\dclvqcontrols" + sfx + ".bpl", "Velquor controls");
    }
  }
  if (st.P.Win32) {
    const String& pl = st.PackageBase;
    row.Cleanup(dp, pl + sfx + ".bpl");
    row.Cleanup(dp, pl + "vcl" + sfx + ".bpl");
    if (st.Fmx) row.Cleanup(dp, pl + "fmx" + sfx + ".bpl");
    row.Cleanup(dp, "dcl" + pl + sfx + ".bpl");
    // Of the product packages only "gossfind" is treated as shared: unless its count is 1, its
    // Known Packages entries are left alone.
    const bool skip = pl == "gossfind" && GetSharedDllCount(st.SystemFolder + "gossfind" + sfx + ".bpl") != 1;
    if (!skip) {
      row.Cleanup(row.Known, pl + sfx + ".bpl");
      row.Cleanup(row.Known, pl + "vcl" + sfx + ".bpl");
      if (st.Fmx) {
        row.Cleanup(row.Known, pl + "fmx" + sfx + ".bpl");
        // Removes the FireMonkey design package here because the step that writes it may not run;
        // without dclfmxstd in the IDE no entry remains.
        row.Cleanup(row.Known, "dcl" + pl + "fmx" + sfx + ".bpl");
      }
      row.Cleanup(row.Known, "dcl" + pl + sfx + ".bpl");
      row.Package(row.I + "Bin\\dcl" + pl + sfx + ".bpl", st.PackageDescription);
    }
    if (st.Fmx) {
      String name;
      Variant data;
      // The FireMonkey design package is registered only where the IDE lists its own dclfmxstd
      // package with a non-empty description. The search is case-sensitive and matches part of the
      // value name, which is a full path.
      if (FindValueContaining(row.K + row.Known, "dclfmxstd" + sfx + ".bpl", HKEY_CURRENT_USER, name, data) &&
          !VarToStr(data).empty() && pl != "gossbase" && pl != "gossfind") {
        String description = st.PackageDescription;
        // Gives the second package its own description: "X Components" becomes "X GUI FireMonkey
        // related Components". The 10 is the length of "Components"; a description without that
        // word is used unchanged.
        size_t at = description.find("Components");
        if (at != String::npos) description.replace(at, 10, "GUI FireMonkey related Components");
        row.Package(row.I + "Bin\\dcl" + pl + "fmx" + sfx + ".bpl", description);
      }
    }
  }
  if (st.Indy) {
    const String f = st.IndyBase + sfx + ".bpl";
    row.Cleanup(dp, f);
    row.Cleanup(row.Known, f);
    row.Package(row.I + "Bin\\" + f, "Velquor Indy wrapper");
  }
  if (st.OP) {
    const String f = "dclsorrelmid" + sfx + ".bpl";
    row.Cleanup(dp, f);
    row.Cleanup(row.Known, f);
    row.Package(row.I + "Bin\\" + f, "Sorrel support for MIDAS");
  }
  if (st.PackageBase == "brindle") {
    const String f = "dclbrindlewatch" + sfx + ".bpl";
    row.Cleanup(dp, f);
    row.Cleanup(row.Known, f);
    row.Package(row.I + "Bin\\" + f, "Brindle Components - TBrindleWatch");
  }
  if (st.P.Win32 || st.G.Win32 || st.OP) UpdateWin32LibraryPaths(row.Ide);
}

// Runs the steps for one IDE. Apart from the COM proxy, an exception in a step skips the remaining
// ones and reaches ProcessIDEs.
void ProcessRow(const TIDE& ide) {
  const TRow row(ide);
  const TRunState& st = row.St;
  if (ide.NET) NetAssemblies(row);
  Win32Packages(row);
  UpdatePlatformLibraryPaths(ide);

  if (st.Expert && ide.Name == "Delphi")
    UpdateRegValue(row.K + "\\Experts", st.ExpertBase,
                   row.R + row.Win32Bin() + "\\" + st.ExpertBase + row.Sfx + ".dll", HKEY_CURRENT_USER, true,
                   row.U);
  if (st.OPW)
    UpdateRegValue(row.K + "\\Experts", "Sorrel Package Wizard",
                   row.R + row.Win32Bin() + "\\packagewizard" + row.Sfx + ".dll", HKEY_CURRENT_USER, true,
                   row.U);
  if (st.Plugin) RegisterRowbench(ide);
  if (st.UDT) {
    // Registering the proxy is optional: its failure goes to stderr and the help and library steps
    // below still run.
    try {
      RegisterUDTProxy(ide);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kdfitter: the COM proxy step failed (ignored): %s\n", e.what());
    }
  }
  // Only IDEs with WinHelp contents files get this. The product's block asks for an include line
  // as well as an index line, the controls' block for the index line only.
  if (IsWinHelpIDE(ide.Name, ide.Version) && st.Help) {
    if (st.P.Win32)
      RegisterHelpContents(row.I, ide.Name, ide.Version, true, true, ide.HelpFile, ide.VclHelpFile,
                           st.ProductName, row.U);
    if (st.G.Win32 || st.G.Net)
      RegisterHelpContents(row.I, ide.Name, ide.Version, true, false, ide.HelpFile, ide.VclHelpFile,
                           "VqControls", row.U);
  }
  if (ide.Name == "CBuilder") UpdateDefaultBpr(row.I, row.R, ide.Version, row.U);
  if (st.VersionSubfolders) UpdatePlainLibFolders(ide);
}

}  // namespace

// Ide and St are references, so the row must not outlive the IDE table entry or the run state.
// Known needs a registry lookup, which is why it is worked out once per row.
TRow::TRow(const TIDE& ide)
    : Ide(ide),
      St(RunState()),
      K(ide.RegKey),
      I(ide.RootDir),
      R(RunState().RootFolder),
      Sfx(ide.Suffix),
      Known(IsAppmethodIDE(ide.RegKey) ? "\\Known Appmethod Packages" : "\\Known Packages"),
      NetLib(ide.Version < 9 ? "\\Library" : "\\Library .NET"),
      U(RunState().Uninstall) {}

void TRow::Cleanup(const String& key, const String& fileName) const {
  DeleteValuesContaining(K + key, fileName);
}

// The package path is the value's name and the description its data. The key is not created, so an
// IDE without it is passed over.
void TRow::Package(const String& path, const String& description) const {
  UpdateRegValue(K + Known, path, description, HKEY_CURRENT_USER, false, U);
}

void TRow::Assembly(const String& path, const String& description) const {
  UpdateRegValue(K + "\\Known Assemblies", path, description, HKEY_CURRENT_USER, false, U);
}

void TRow::ListItem(const String& key, const String& valueName, const String& item) const {
  UpdatePathListValue(K + key, valueName, item, U);
}

// The empty SDK root makes GacRegisterAssembly choose the tool from the IDE version.
void TRow::CacheAssembly(const String& path) const { GacRegisterAssembly("", path, Ide.Version, U); }

// Returns false after showing the message of the first exception. The walk stops there, and rows
// already processed keep their changes.
bool ProcessIDEs() {
  const TRunState& st = RunState();
  const String product = AnsiUpperCase(st.ProductName);
  // These placeholder product names, in any letter case, count as success without touching an IDE.
  if (product == "N/A" || product == "DUMMY") return true;
  try {
    for (const TIDE& ide : st.IDEs) ProcessRow(ide);
  } catch (const std::exception& e) {
    MessageBox(e.what(), "Kdfitter.exe", MB_OK);
    return false;
  }
  return true;
}

void RegisterUDTProxy(const TIDE& ide) {
  const TRunState& st = RunState();
  if (!st.P.Win32) return;
  const bool u = st.Uninstall;
  // Asks for a 2.x SDK whatever the IDE version is. If none is registered the root is empty and
  // the choice falls back to the IDE version. This runs first, so a failing tool leaves the class
  // entries unwritten.
  GacRegisterAssembly(FindNetSdkRoot(2, 0), st.RootFolder + "Bin\\Velquor.Tamsin.UDTProxy.dll", ide.Version,
                      u);
  const String name = "Velquor.Tamsin.UDTProxy";
  const String x = String("CLSID\\") + kUDTProxyClassId;
  const String server = x + "\\InprocServer32";
  const String assembly = name + ", Version=1.0.0.0, Culture=neutral, PublicKeyToken=" + kPublicKeyToken;
  ClassesValue(name, "", name, u);
  ClassesValue(name + "\\CLSID", "", kUDTProxyClassId, u);
  ClassesValue(x, "", name, u);
  ClassesValue(server, "", "mscoree.dll", u);
  ClassesValue(server, "ThreadingModel", "Both", u);
  for (const String& key : {server, server + "\\1.0.0.0"}) {
    ClassesValue(key, "Class", name, u);
    ClassesValue(key, "Assembly", assembly, u);
    ClassesValue(key, "RuntimeVersion", "v2.0.50727", u);
  }
  ClassesValue(x + "\\ProgId", "", name, u);
  // With name and data both empty UpdateRegValue writes no value, but opening the key creates it
  // on install, and the key's presence is what counts.
  ClassesValue(x + kCategoryKey, "", "", u);
}

}  // namespace zel
