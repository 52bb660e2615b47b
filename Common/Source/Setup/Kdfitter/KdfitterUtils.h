// The setup utility's run: its command line, the table of IDE installations
// it names, and the walk that registers the product with each of them (or,
// with "-U", removes it again).
#pragma once

#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

// Ends the program without a further message (after "... is not installed.").
ZEL_DECLARE_EXCEPTION(EAbort, Exception);

// One IDE installation.
struct TIDE {
  String Name;  // "Delphi" or "CBuilder"
  int Version = 0;
  String Suffix;
  String RegKey;
  String RootDir;
  String HelpFile;
  String VclHelpFile;
  bool NET = false, Win32 = false, Win64 = false, OSX32 = false, OSX64 = false, OSXARM64 = false,
       Linux64 = false, IOSDevice32 = false, IOSDevice64 = false, IOSSimARM64 = false, Android32 = false,
       Android64 = false;
};

struct TPlatformSelection {
  bool Win32 = false, Win64 = false, OSX = false, Linux64 = false, iOS = false, Android = false, Net = false;
};

struct TControlsSelection {
  bool Win32 = false, Win64 = false, Net = false;
};

enum class TParseOutcome {
  poNothing,     // "-CN" or "-CV" not given: nothing to do
  poIncomplete,  // the table was built but a required switch is missing
  poComplete,
};

struct TRunState {
  String ProductName, PackageDescription, PackageBase, ExpertBase, IndyBase, RootFolder;
  bool Uninstall = false, VersionSubfolders = false, Kdx = false, Fmx = false, Help = false, Expert = false,
       Plugin = false, OP = false, OPW = false, UDT = false, Indy = false;
  TPlatformSelection P;
  TControlsSelection G;
  String SystemFolder;
  std::vector<TIDE> IDEs;
  TParseOutcome Outcome = TParseOutcome::poNothing;
  String MissingSwitch;  // with poIncomplete: the switch that is missing
};

TRunState& RunState();
void ResetRunState();

// The process's parameters (without the program name), as the command line
// gives them.
void SetParams(std::vector<String> params);
const std::vector<String>& Params();

bool FindParam(const String& name, String& value);
String GetParamValue(const String& name);
bool ParamExists(const String& name);
bool IsParamGiven(const String& value);
std::vector<String> SplitIDEParam(const String& text);
bool ListContains(const std::vector<String>& list, const String& word);
void ParsePlatforms();
void ParseControlsPlatforms();
void InitIDE(TIDE& ide);
void BuildIDEList(const String& families, const String& versions);
// The whole parse. Raises EAbort after the "not installed" warning, and
// Exception for a malformed command line.
void ParseCommandLine();

// The walk over the IDE table; false when a step failed (its message shown).
bool ProcessIDEs();
void RegisterRowbench(const TIDE& ide);
void RegisterUDTProxy(const TIDE& ide);

// The per-platform library paths of one row.
void UpdateNetLibraryPaths(const TIDE& ide);
void UpdateWin32LibraryPaths(const TIDE& ide);
void UpdatePlatformLibraryPaths(const TIDE& ide);
void UpdatePlainLibFolders(const TIDE& ide);

// The desktop template of old IDEs with its nine numbers filled in.
String DesktopTemplate(int ideVersion, int screenWidth, int screenHeight, int topDockHeight,
                       int topDockWidth);

// The program: 0 done (or nothing to do), 1 a failure was shown, 2 the
// command line or the environment lacks what the run needs.
int KdfitterMain(int argc, char** argv);

}  // namespace zel
