// The product's Lib, Bin and Include folders in the IDE's per-platform path
// lists (registry and EnvOptions.proj).
#include "Kdfitter/KdfitterUtils.h"
#include "Kdfitter/VqSetupUtils.h"
#include "SetupRow.h"
#include "rtl/Format.h"
#include "windows/WinRegistry.h"

namespace zel {

namespace {

// One platform's keys and folders (folders relative to the product root;
// empty where the platform has none).
struct TPlatformPaths {
  // CompilerKey is empty as well where Paths gets no compiler name. CompilerPaths must not be
  // called with such a value; those platforms go through LibThenBin alone.
  String LibraryKey, CompilerKey, Lib, Bin, Include;
};

// The leading backslash belongs to the result, so "Lib" + Sub gives "Lib\Delphi22" with "-S" and
// plain "Lib" without it. The word "Delphi" is used for CBuilder rows too.
String Sub(const TIDE& ide) {
  return RunState().VersionSubfolders ? Format("\\Delphi%d", {ide.Version}) : String();
}

// From version 16 on, keys and folders carry a platform level; earlier versions have neither. With
// "-S", version 22 gives "Lib\Delphi22\Win32" under "\Library\Win32", while version 10 gives
// "Lib\Delphi10" under "\Library".
TPlatformPaths Win32Paths(const TIDE& ide) {
  const String s = Sub(ide);
  if (ide.Version >= 16)
    return {"\\Library\\Win32", "\\C++\\Paths\\Win32", "Lib" + s + "\\Win32", "Bin" + s + "\\Win32",
            "Include" + s + "\\Win32"};
  return {"\\Library", ide.Version == 10 ? "\\CppPaths" : "\\C++\\Paths", "Lib" + s, "Bin" + s,
          "Include" + s};
}

// Takes the library key, compiler key and folder names separately because they can differ for one
// platform, as Android32Paths shows.
TPlatformPaths Paths(const TIDE& ide, const String& libraryName, const String& compilerName,
                     const String& folder, bool bin, bool include) {
  const String s = Sub(ide);
  return {"\\Library\\" + libraryName, compilerName.empty() ? String() : "\\C++\\Paths\\" + compilerName,
          "Lib" + s + "\\" + folder, bin ? "Bin" + s + "\\" + folder : String(),
          include ? "Include" + s + "\\" + folder : String()};
}

TPlatformPaths IOSDevice32Paths(const TIDE& ide) {
  // Version 22 is the first with a 64-bit device as well, and from there the 32-bit one carries
  // its width in both keys and in the folder.
  const char* name = ide.Version < 22 ? "iOSDevice" : "iOSDevice32";
  return Paths(ide, name, name, name, false, true);
}

TPlatformPaths Android32Paths(const TIDE& ide) {
  // Only the folder changes with the version: 25 uses "Lib\Android", 26 uses "Lib\Android32", next
  // to the "Android64" folder that starts there. The two registry names stay the same.
  return Paths(ide, "Android32", "Android", ide.Version < 26 ? "Android" : "Android32", false, true);
}

void Add(const TRow& row, const String& key, const String& valueName, const String& folder) {
  row.ListItem(key, valueName, row.R + folder);
}

// "Search Path" gets Lib, then Bin (where the platform has one).
void LibThenBin(const TRow& row, const TPlatformPaths& p) {
  Add(row, p.LibraryKey, "Search Path", p.Lib);
  if (!p.Bin.empty()) Add(row, p.LibraryKey, "Search Path", p.Bin);
}

void CompilerPaths(const TRow& row, const TPlatformPaths& p) {
  Add(row, p.CompilerKey, "LibraryPath", p.Lib);
  Add(row, p.CompilerKey, "IncludePath", p.Include);
}

// The IDE's note that EnvOptions.proj changed; never removed, and an
// uninstall writes it only where it is already.
void ForceEnvOptionsUpdate(const TRow& row) {
  if (!row.U) {
    UpdateRegValue(row.K + "\\Globals", "ForceEnvOptionsUpdate", "1", HKEY_CURRENT_USER, true, false);
    return;
  }
  // Opening with false does not create the key, so looking for the value leaves no empty "Globals"
  // behind.
  TRegistry reg(HKEY_CURRENT_USER);
  if (reg.OpenKey(row.K + "\\Globals", false) && reg.ValueExists("ForceEnvOptionsUpdate"))
    UpdateRegValue(row.K + "\\Globals", "ForceEnvOptionsUpdate", "1", HKEY_CURRENT_USER, false, false);
}

// The iOS simulator's library key for the row, or empty.
String SimulatorKey(const TIDE& ide) {
  // The ARM64 simulator replaces the older one instead of joining it: version 27 gives
  // "iOSSimulator", 28 gives "iOSSimARM64". UpdatePlatformLibraryPaths makes the same choice, and
  // the two must stay in step.
  if (ide.IOSSimARM64) return "\\Library\\iOSSimARM64";
  if (ide.IOSDevice32 || ide.IOSDevice64) return "\\Library\\iOSSimulator";
  return "";
}

}  // namespace

// Defined here so that it shares Win32Paths with the path lists and cannot drift from the folder
// they use.
String TRow::Win32Bin() const { return Win32Paths(Ide).Bin; }

// Uses the plain "Bin" and "Lib" folders, without a version or platform level even when "-S" is
// given. Only version 11 also gets them in EnvOptions.proj.
void UpdateNetLibraryPaths(const TIDE& ide) {
  const TRow row(ide);
  Add(row, row.NetLib, "Search Path", "Bin");
  Add(row, row.NetLib, "Search Path", "Lib");
  if (ide.Version == 11) UpdateEnvOptionsNetLibrary(ide.Version, row.R + "Bin", row.R + "Lib", row.U);
}

void UpdateWin32LibraryPaths(const TIDE& ide) {
  const TRow row(ide);
  const TPlatformPaths p = Win32Paths(ide);
  LibThenBin(row, p);
  if (ide.Version >= 11) ForceEnvOptionsUpdate(row);
  // CBuilder finds its headers through the search path itself, so Include joins Lib and Bin there.
  if (ide.Name == "CBuilder") Add(row, p.LibraryKey, "Search Path", p.Include);
  // Version 10 has its own compiler key and a value named "SearchPath", without the space, that
  // takes both folders. CompilerPaths writes "LibraryPath" and "IncludePath" and so serves only
  // the later versions.
  if (ide.Name == "Delphi" && ide.Version == 10) {
    Add(row, "\\CppPaths", "SearchPath", p.Include);
    Add(row, "\\CppPaths", "SearchPath", p.Lib);
  }
  if (ide.Name == "Delphi" && ide.Version >= 11) {
    UpdateEnvOptionsWin32(ide.Version, row.R + p.Bin, row.R + p.Lib, row.R + p.Include, row.U);
    CompilerPaths(row, p);
  }
}

// A platform is handled only if the IDE supports it and the command line selects it. Blocks with a
// compiler key update the library list, EnvOptions.proj and the compiler paths; the others touch
// the library list alone.
void UpdatePlatformLibraryPaths(const TIDE& ide) {
  const TRow row(ide);
  const TRunState& st = row.St;
  const int v = ide.Version;
  // "-G" naming Win64 is enough on its own here; the platforms below look at "-P" only.
  if (ide.Win64 && (st.P.Win64 || st.G.Win64)) {
    const TPlatformPaths p = Paths(ide, "Win64", "Win64", "Win64", true, true);
    LibThenBin(row, p);
    UpdateEnvOptionsWin64(v, row.R + p.Bin, row.R + p.Lib, row.R + p.Include, row.U);
    CompilerPaths(row, p);
  }
  if (st.P.OSX) {
    if (ide.OSX32) {
      const TPlatformPaths p = Paths(ide, "OSX32", "OSX32", "OSX32", true, true);
      LibThenBin(row, p);
      UpdateEnvOptionsOSX32(v, row.R + p.Bin, row.R + p.Lib, row.R + p.Include, row.U);
      CompilerPaths(row, p);
    }
    if (ide.OSX64) LibThenBin(row, Paths(ide, "OSX64", "", "OSX64", true, false));
    if (ide.OSXARM64) LibThenBin(row, Paths(ide, "OSXARM64", "", "OSXARM64", true, false));
  }
  if (st.P.Linux64 && ide.Linux64) LibThenBin(row, Paths(ide, "Linux64", "", "Linux64", true, false));
  if (st.P.iOS) {
    if (ide.IOSSimARM64)
      LibThenBin(row, Paths(ide, "iOSSimARM64", "", "iOSSimARM64", false, false));
    else if (ide.IOSDevice32 || ide.IOSDevice64)
      LibThenBin(row, Paths(ide, "iOSSimulator", "", "iOSSimulator", false, false));
    // Versions 22 to 26 have both device widths, so this block and the next both run for them.
    if (ide.IOSDevice32) {
      const TPlatformPaths p = IOSDevice32Paths(ide);
      LibThenBin(row, p);
      // Version 18 gets the search path only; EnvOptions.proj and the compiler paths follow from
      // 19. Android below has the same step between 19 and 20.
      if (v >= 19) {
        UpdateEnvOptionsIOSDevice32(v, row.R + p.Lib, row.R + p.Include, row.U);
        CompilerPaths(row, p);
      }
    }
    if (ide.IOSDevice64) {
      const TPlatformPaths p = Paths(ide, "iOSDevice64", "iOSDevice64", "iOSDevice64", false, true);
      LibThenBin(row, p);
      UpdateEnvOptionsIOSDevice64(v, row.R + p.Lib, row.R + p.Include, row.U);
      CompilerPaths(row, p);
    }
  }
  if (st.P.Android) {
    if (ide.Android32) {
      const TPlatformPaths p = Android32Paths(ide);
      LibThenBin(row, p);
      if (v >= 20) {
        UpdateEnvOptionsAndroid(v, row.R + p.Lib, row.R + p.Include, row.U);
        CompilerPaths(row, p);
      }
    }
    if (ide.Android64) LibThenBin(row, Paths(ide, "Android64", "", "Android64", false, false));
  }
}

// Puts the one flat "Lib" folder into the list of each platform it handles, with no version or
// platform level. Bin, Include, the compiler paths and EnvOptions.proj are left alone, and "-G"
// plays no part.
void UpdatePlainLibFolders(const TIDE& ide) {
  const TRow row(ide);
  const TRunState& st = row.St;
  auto plain = [&](const String& key) { Add(row, key, "Search Path", "Lib"); };
  // No IDE flag is tested because InitIDE sets Win32 for each row it accepts.
  if (st.P.Win32) plain(Win32Paths(ide).LibraryKey);
  if (st.P.Win64 && ide.Win64) plain("\\Library\\Win64");
  if (st.P.OSX) {
    if (ide.OSX32) plain("\\Library\\OSX32");
    if (ide.OSX64) plain("\\Library\\OSX64");
  }
  if (st.P.Linux64 && ide.Linux64) plain("\\Library\\Linux64");
  if (st.P.iOS) {
    if (!SimulatorKey(ide).empty()) plain(SimulatorKey(ide));
    // The key comes from IOSDevice32Paths since its name depends on the version; a literal would
    // miss it on one side of version 22.
    if (ide.IOSDevice32) plain(IOSDevice32Paths(ide).LibraryKey);
    if (ide.IOSDevice64) plain("\\Library\\iOSDevice64");
  }
  if (st.P.Android) {
    if (ide.Android32) plain("\\Library\\Android32");
    if (ide.Android64) plain("\\Library\\Android64");
  }
}

}  // namespace zel
