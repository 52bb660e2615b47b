/*
 * Turns the command line into one shared run state, then starts the walk over the IDEs.
 * KdfitterMain stores the arguments with SetParams, and ParseCommandLine looks up switches through
 * FindParam, builds the IDE table and fills the state that RunState hands out by reference. The
 * parse reads the registry but does not write to it, so a malformed value, an unknown IDE or a
 * missing switch ends the run before ProcessIDEs is called. Parameters must be set before the
 * parse, and the parse must finish before the state is used.
 */
#include "Kdfitter/KdfitterUtils.h"

#include <algorithm>
#include <cstdio>

#include "AsciiCase.h"
#include "Kdfitter/VqSetupUtils.h"
#include "rtl/Format.h"
#include "rtl/NumberText.h"
#include "windows/WinFiles.h"
#include "windows/WinMessages.h"
#include "windows/WinNls.h"
#include "windows/WinRegistry.h"

namespace zel {

namespace {

// A function static is built on first use, so the list exists whenever SetParams or a lookup first
// asks for it. ResetRunState does not empty it.
std::vector<String>& ParamList() {
  static std::vector<String> params;
  return params;
}

bool HasQuoteOrControl(const String& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and count as below
    // 0x20. The cast lets non-ASCII letters through.
    auto u = static_cast<unsigned char>(c);
    return c == '"' || u < 0x20 || u == 0x7F;
  });
}

// A base name that goes into file, assembly and registry value names: a
// plain file name, no folder, no wildcard, no quote.
bool IsPlainName(const String& s) {
  if (s.empty() || s == "." || s == ".." || HasQuoteOrControl(s)) return false;
  return s.find_first_of("\\/:*?<>|") == String::npos;
}

void RequirePlainName(const String& value, const char* what) {
  if (!IsPlainName(value))
    throw Exception(Format("Invalid %s \"%s\": a plain file name is required", {what, value}));
}

void RequireFolder(const String& value, const char* what) {
  // The length is tested before the characters are indexed, so short input is refused without
  // reading past its end. "C:\" is the shortest value that passes; "\\server\share" and "C:temp"
  // fail.
  if (HasQuoteOrControl(value) || value.size() < 3 || value[1] != ':' || value[2] != '\\' ||
      !isalpha(static_cast<unsigned char>(value[0])))
    throw Exception(Format("Invalid %s \"%s\": a full folder path is required", {what, value}));
}

}  // namespace

TRunState& RunState() {
  static TRunState state;
  return state;
}

void ResetRunState() { RunState() = TRunState{}; }

void SetParams(std::vector<String> params) { ParamList() = std::move(params); }
const std::vector<String>& Params() { return ParamList(); }

// The first match wins, so a repeated switch is ignored. The return value tells presence and the
// value tells content: a bare "-S" is found with an empty value, just like "-S=".
bool FindParam(const String& name, String& value) {
  value.clear();
  const String upper = UpperAscii(name);
  // The "=" belongs to the prefix, which keeps "-P" from matching "-PATH=C:\X" or "-PL=abc".
  const String prefix = upper + "=";
  for (const String& p : ParamList()) {
    if (p == upper) return true;
    if (p.size() >= prefix.size() && UpperAscii(p.substr(0, prefix.size())) == prefix) {
      value = p.substr(prefix.size(), 9999);
      return true;
    }
  }
  return false;
}

String GetParamValue(const String& name) {
  String value;
  FindParam(name, value);
  return value;
}

bool ParamExists(const String& name) {
  String value;
  return FindParam(name, value);
}

// Callers can pass "N/A" to leave a switch out explicitly; it then counts the same as an absent
// one.
bool IsParamGiven(const String& value) { return !value.empty() && value != "N/A"; }

// A "|" at the very end adds no item, but one in the middle does: "7|6|" gives "7" and "6", while
// "7||6" gives "7", "" and "6". Empty text gives one empty item, so the result is never an empty
// list.
std::vector<String> SplitIDEParam(const String& text) {
  std::vector<String> items;
  size_t i = 0;
  do {
    size_t j = text.find('|', i);
    if (j == String::npos) {
      items.push_back(text.substr(i));
      break;
    }
    items.push_back(text.substr(i, j - i));
    i = j + 1;
  } while (i < text.size());
  return items;
}

bool ListContains(const std::vector<String>& list, const String& word) {
  return std::any_of(list.begin(), list.end(), [&](const String& item) { return AnsiSameText(item, word); });
}

// Without "-P" the list holds one empty item, which matches no word, so each platform ends up
// false. Words match regardless of case and unknown ones are ignored.
void ParsePlatforms() {
  std::vector<String> items = SplitIDEParam(GetParamValue("-P"));
  TPlatformSelection& p = RunState().P;
  bool all = ListContains(items, "All");
  p.Win32 = all || ListContains(items, "Win32");
  p.Win64 = all || ListContains(items, "Win64");
  p.OSX = all || ListContains(items, "OSX");
  p.Linux64 = all || ListContains(items, "Linux64");
  p.iOS = all || ListContains(items, "iOS");
  p.Android = all || ListContains(items, "Android");
  p.Net = all || ListContains(items, "Net");
}

// "All" has no special meaning here, unlike in "-P"; each platform must be named.
void ParseControlsPlatforms() {
  std::vector<String> items = SplitIDEParam(GetParamValue("-G"));
  TControlsSelection& g = RunState().G;
  g.Win32 = ListContains(items, "Win32");
  g.Win64 = ListContains(items, "Win64");
  g.Net = ListContains(items, "Net");
}

// Expects Name and Version to be set and derives the rest. Name is compared with exact case, so
// "delphi" gets no registry key and is refused below.
void InitIDE(TIDE& ide) {
  const int v = ide.Version;
  const bool delphi = ide.Name == "Delphi";
  // Win32 is set for both families. The other flags keep their false default for CBuilder, which
  // limits such a row to the Win32 paths.
  ide.Win32 = true;
  if (delphi) {
    ide.NET = v >= 8 && v <= 11;
    ide.Win64 = ide.OSX32 = v >= 16;
    ide.OSX64 = v >= 26;
    ide.OSXARM64 = v >= 28;
    ide.Linux64 = v >= 25;
    ide.IOSDevice32 = v >= 18 && v <= 26;
    ide.IOSDevice64 = v >= 22;
    ide.IOSSimARM64 = v >= 28;
    ide.Android32 = v >= 19;
    ide.Android64 = v >= 26;
  }
  // Version 7 gives "70" and 12 gives "120"; 11 is the exception with "105".
  ide.Suffix = v == 11 ? "105" : Format("%d0", {v});

  ide.RegKey = ide.HelpFile = ide.VclHelpFile = "";
  if (delphi) {
    if (v == 5) {
      ide.RegKey = "Software\\Borland\\Delphi\\5.0";
      ide.HelpFile = "delphi5.cnt";
    } else if (v == 6) {
      ide.RegKey = "Software\\Borland\\Delphi\\6.0";
      ide.HelpFile = "delphi6.cnt";
      ide.VclHelpFile = "del6vcl.cnt";
    } else if (v == 7) {
      ide.RegKey = "Software\\Borland\\Delphi\\7.0";
      ide.HelpFile = "d7.cnt";
      ide.VclHelpFile = "d7vcl.cnt";
    } else if (v >= 8 && v <= 11) {
      ide.RegKey = Format("Software\\Borland\\BDS\\%d.0", {v - 6});
    } else if (v == 12) {
      ide.RegKey = "Software\\CodeGear\\BDS\\6.0";
    } else if (v == 14) {
      ide.RegKey = "Software\\CodeGear\\BDS\\7.0";
    } else if (v >= 15 && v <= 19) {
      // The key number lags the version by 7 up to 19 and by 6 from 20 on, so 19 maps to 12.0 and
      // 20 to 14.0, with 13.0 skipped. SettingsKeyPart in Rowbench.cpp follows the same step and
      // must change along with this.
      ide.RegKey = Format("Software\\Embarcadero\\BDS\\%d.0", {v - 7});
    } else if (v >= 20 && v <= 29) {
      ide.RegKey = Format("Software\\Embarcadero\\BDS\\%d.0", {v - 6});
    }
  } else if (ide.Name == "CBuilder") {
    if (v == 5) {
      ide.RegKey = "Software\\Borland\\C++Builder\\5.0";
      ide.HelpFile = "bcb5.cnt";
    } else if (v == 6) {
      ide.RegKey = "Software\\Borland\\C++Builder\\6.0";
      ide.HelpFile = "bcb6.cnt";
      ide.VclHelpFile = "bcb6vcl.cnt";
    }
  }

  // A row without a key is no installation this utility knows: it is refused
  // like a missing one, before anything is changed.
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (ide.RegKey.empty() || !reg.OpenKeyReadOnly(ide.RegKey)) {
    MessageBox(Format("%s is not installed.", {ide.Name + " " + Format("%d", {v})}), "Warning", MB_OK);
    throw EAbort("Aborted");
  }
  ide.RootDir = IncludeTrailingPathDelimiter(reg.ReadString("RootDir"));
  // An empty or relative RootDir stops the run here, since later file paths are built on it.
  RequireFolder(ide.RootDir, "IDE folder");
}

// Pairs the two lists by position: "Delphi|CBuilder" with "7|6" gives Delphi 7 and CBuilder 6. The
// first row that InitIDE refuses ends the whole run, even if other rows are valid.
void BuildIDEList(const String& families, const String& versions) {
  std::vector<String> names = SplitIDEParam(families);
  std::vector<String> numbers = SplitIDEParam(versions);
  if (names.size() != numbers.size()) throw Exception("Invalid IDE parameters list");
  std::vector<TIDE>& ides = RunState().IDEs;
  ides.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    TIDE ide;
    ide.Name = names[i];
    ide.Version = StrToInt(numbers[i]);
    InitIDE(ide);
    ides.push_back(std::move(ide));
  }
}

void ParseCommandLine() {
  TRunState& st = RunState();
  st.Outcome = TParseOutcome::poNothing;
  String families = GetParamValue("-CN");
  if (!IsParamGiven(families)) return;
  String versions = GetParamValue("-CV");
  if (!IsParamGiven(versions)) return;
  // The table comes before the required switches, so an IDE that is not installed is reported even
  // when "-N" is missing too.
  BuildIDEList(families, versions);

  st.Outcome = TParseOutcome::poIncomplete;
  st.ProductName = GetParamValue("-N");
  if (st.ProductName.empty()) {
    st.MissingSwitch = "-N";
    return;
  }
  st.PackageDescription = GetParamValue("-FN");
  if (st.PackageDescription.empty()) {
    st.MissingSwitch = "-FN";
    return;
  }
  st.PackageBase = GetParamValue("-PL");
  if (!IsParamGiven(st.PackageBase)) st.PackageBase = LowerAscii(st.ProductName);
  st.ExpertBase = GetParamValue("-MWN");
  st.IndyBase = GetParamValue("-INDYN");
  String root = GetParamValue("-PATH");
  if (!IsParamGiven(root)) {
    st.MissingSwitch = "-PATH";
    return;
  }
  st.RootFolder = IncludeTrailingPathDelimiter(root);

  st.Uninstall = ParamExists("-U");
  st.VersionSubfolders = ParamExists("-S");
  st.Kdx = ParamExists("-KDX");
  st.Fmx = ParamExists("-FMX");
  st.Help = ParamExists("-H");
  st.Expert = ParamExists("-MW");
  st.Plugin = ParamExists("-DM");
  st.OP = ParamExists("-OP");
  st.OPW = ParamExists("-OPW");
  st.UDT = ParamExists("-UDT");
  st.Indy = ParamExists("-INDY");
  ParsePlatforms();
  ParseControlsPlatforms();
  st.SystemFolder = IncludeTrailingPathDelimiter(GetSystemDirectory().substr(0, MAX_PATH));

  const String product = AnsiUpperCase(st.ProductName);
  // These two names, in any case, skip the checks on names and folder. "N/A" could not pass as a
  // plain name because of its slash.
  if (product != "N/A" && product != "DUMMY") {
    RequirePlainName(st.ProductName, "product name");
    RequirePlainName(st.PackageBase, "package base name");
    RequireFolder(st.RootFolder, "product folder");
    if (st.Expert) RequirePlainName(st.ExpertBase, "expert base name (-MWN)");
    if (st.Indy) RequirePlainName(st.IndyBase, "Indy wrapper base name (-INDYN)");
  }
  st.Outcome = TParseOutcome::poComplete;
}

int KdfitterMain(int argc, char** argv) {
  std::vector<String> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  SetParams(std::move(params));
  // Must precede the parse, because InitIDE already opens the registry.
  if (!WinRootGiven()) {
    std::fprintf(stderr,
                 "kdfitter: ZEL_WINROOT is not set: there is no Windows root to work on; nothing was done\n");
    return 2;
  }
  try {
    ParseCommandLine();
  } catch (const EAbort&) {
    return 1;
  } catch (const std::exception& e) {
    MessageBox(e.what(), "Kdfitter.exe", MB_OK);
    return 1;
  }
  const TRunState& st = RunState();
  if (st.Outcome == TParseOutcome::poNothing) return 0;
  if (st.Outcome == TParseOutcome::poIncomplete) {
    std::fprintf(stderr, "kdfitter: %s is not given; nothing was done\n", st.MissingSwitch.c_str());
    return 2;
  }
  return ProcessIDEs() ? 0 : 1;
}

}  // namespace zel
