/*
 * Checks how command line parameters become run state, and how that state ends up as library paths
 * in the registry. The parser tests load parameters with SetParams, run a parse function and read
 * the result from RunState, one shared object that has to be reset between runs. InitIDE fills a
 * TIDE from its family and version and needs that IDE's registry key, so keys are installed first.
 * Message boxes go to a collector, so a test can tell a thrown error from a warning box. The last
 * part compares a registry dump per IDE version.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Kdfitter/KdfitterUtils.h"
#include "rtl/Exceptions.h"
#include "support/WinRoot.h"
#include "windows/WinMessages.h"
#include "windows/WinRegistry.h"

namespace zel {
namespace {

using test::TWinRoot;

// A Windows root whose HKLM knows the given IDE keys, with message boxes
// collected.
class CommandLine : public ::testing::Test {
protected:
  TWinRoot Root;
  // Each entry is the caption, a colon and the text in one string, such as "Warning: Delphi 7 is
  // not installed."
  std::vector<String> Boxes;
  TMessageBoxSink OldSink;

  // The sink holds this fixture's address and appends to Boxes, so it must not stay installed
  // after the fixture is gone.
  void SetUp() override {
    ResetRunState();
    OldSink = SetMessageBoxSink(
        [this](const String& t, const String& c, uint32_t) { Boxes.push_back(c + ": " + t); });
  }
  // Runs before the members are destroyed, so the old sink is back while Boxes still exists.
  // Parameters and run state are global and would otherwise leak into the next test.
  void TearDown() override {
    SetMessageBoxSink(OldSink);
    SetParams({});
    ResetRunState();
  }
  // A failed ASSERT leaves this helper but not the test that called it. The second argument of
  // OpenKey lets it create the key, which a fresh root does not have.
  static void Install(const String& key, const String& rootDir) {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("RootDir", rootDir);
  }
};

// A switch with "=value" is matched whatever its case, while a bare switch must match exactly. The
// long -h value holds 12000 characters to reach the length limit: 9999 of them come back.
TEST_F(CommandLine, SwitchLookup) {
  SetParams({"-u", "-cn=Delphi|CBuilder", "-PL=first", "-PL=second", "-PATH=C:\\x", "-U", "-Sx",
             "-KDX=anything", "-h=" + String(12000, 'v')});
  struct Case {
    const char* Name;
    bool Found;
    String Value;
  };
  const Case cases[] = {
      {"-CN", true, "Delphi|CBuilder"},  // value switches ignore case and keep the value's
      {"-cn", true, "Delphi|CBuilder"},
      {"-PL", true, "first"},  // the first wins
      {"-P", false, ""},       // -PL=... and -PATH=... are other switches
      {"-U", true, ""},        // bare -U; the bare -u before it does not count
      {"-S", false, ""},       // -Sx is no -S
      {"-KDX", true, "anything"},
      {"-H", true, String(9999, 'v')},
      {"-DM", false, ""},
  };
  for (const Case& c : cases) {
    // The junk shows that FindParam writes the value even when it finds nothing: -DM must leave an
    // empty string here.
    String value = "junk";
    EXPECT_EQ(FindParam(c.Name, value), c.Found) << c.Name;
    EXPECT_EQ(value, c.Value) << c.Name;
  }
  // With no "-U" beside it, a bare "-u" is not found. Given as "-u=1" it is a value switch, and
  // the case no longer matters.
  SetParams({"-u"});
  EXPECT_FALSE(ParamExists("-U"));
  SetParams({"-u=1"});
  EXPECT_TRUE(ParamExists("-U"));
  // Just the upper-case "N/A" and the empty string count as not given. A lower-case "n/a" is an
  // ordinary value.
  EXPECT_TRUE(IsParamGiven("n/a"));
  EXPECT_FALSE(IsParamGiven("N/A"));
  EXPECT_FALSE(IsParamGiven(""));
}

// An empty text still yields one empty item, and leading or doubled bars keep their empty items,
// but one bar at the end adds none: "a|" is {"a"}. Blanks are kept, so " a | b " does not match
// "a". This matters where two lists are paired by position.
TEST_F(CommandLine, ListsSplitAtBars) {
  struct Case {
    const char* Text;
    std::vector<String> Items;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a|", {"a"}},
      {"|a", {"", "a"}},
      {"a||b", {"a", "", "b"}},
      {" a | b ", {" a ", " b "}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitIDEParam(c.Text), c.Items) << c.Text;
  // The comparison ignores case but does not trim, so a trailing blank makes a different item.
  EXPECT_TRUE(ListContains({"x", "WIN32"}, "win32"));
  EXPECT_FALSE(ListContains({"win32 "}, "win32"));

  // The unknown name "bogus" is passed over without an error, and the names beside it still take
  // effect.
  SetParams({"-P=win32|NET|bogus", "-G=all|Win64"});
  ParsePlatforms();
  ParseControlsPlatforms();
  // A reference to the shared state, so the second ParsePlatforms below shows through it without
  // being fetched again.
  const TRunState& st = RunState();
  EXPECT_TRUE(st.P.Win32 && st.P.Net);
  EXPECT_FALSE(st.P.Win64 || st.P.OSX || st.P.Linux64 || st.P.iOS || st.P.Android);
  EXPECT_TRUE(st.G.Win64);
  EXPECT_FALSE(st.G.Win32 || st.G.Net);  // -G has no "All"
  SetParams({"-P=aLL"});
  ParsePlatforms();
  EXPECT_TRUE(st.P.Win32 && st.P.Win64 && st.P.OSX && st.P.Linux64 && st.P.iOS && st.P.Android && st.P.Net);
}

// One row per IDE. InitIDE gets just the family and version and must derive the other columns from
// them, apart from the root folder, which it reads from the registry key.
TEST_F(CommandLine, IdeTable) {
  struct Case {
    const char* Family;
    // The number in a BDS key is not a fixed distance from this one. Version 12 maps to 6.0 (6
    // less), 14 to 7.0 and 19 to 12.0 (7 less), and 20 to 14.0 (6 less again).
    int Version;
    // Ten times the version, except for version 11, whose suffix is 105.
    const char* Suffix;
    const char* Key;
    // Filled for the rows up to version 7. Later rows expect an empty name, and version 5 has no
    // separate VCL contents file.
    const char* Help;
    const char* VclHelp;
    // One digit per flag, so a wrong platform shows by its position. For version 16,
    // "011100000000" means Win32, Win64 and OSX32. A new flag needs a digit in each row and a
    // place in the loop below.
    const char* Flags;  // NET Win32 Win64 OSX32 OSX64 OSXARM64 Linux64 IOS32 IOS64 IOSSimARM64 And32 And64
  };
  const Case cases[] = {
      {"Delphi", 5, "50", "Software\\Borland\\Delphi\\5.0", "delphi5.cnt", "", "010000000000"},
      {"Delphi", 6, "60", "Software\\Borland\\Delphi\\6.0", "delphi6.cnt", "del6vcl.cnt", "010000000000"},
      {"Delphi", 7, "70", "Software\\Borland\\Delphi\\7.0", "d7.cnt", "d7vcl.cnt", "010000000000"},
      {"Delphi", 8, "80", "Software\\Borland\\BDS\\2.0", "", "", "110000000000"},
      {"Delphi", 11, "105", "Software\\Borland\\BDS\\5.0", "", "", "110000000000"},
      {"Delphi", 12, "120", "Software\\CodeGear\\BDS\\6.0", "", "", "010000000000"},
      {"Delphi", 14, "140", "Software\\CodeGear\\BDS\\7.0", "", "", "010000000000"},
      {"Delphi", 15, "150", "Software\\Embarcadero\\BDS\\8.0", "", "", "010000000000"},
      {"Delphi", 16, "160", "Software\\Embarcadero\\BDS\\9.0", "", "", "011100000000"},
      {"Delphi", 18, "180", "Software\\Embarcadero\\BDS\\11.0", "", "", "011100010000"},
      {"Delphi", 19, "190", "Software\\Embarcadero\\BDS\\12.0", "", "", "011100010010"},
      {"Delphi", 20, "200", "Software\\Embarcadero\\BDS\\14.0", "", "", "011100010010"},
      {"Delphi", 22, "220", "Software\\Embarcadero\\BDS\\16.0", "", "", "011100011010"},
      {"Delphi", 24, "240", "Software\\Embarcadero\\BDS\\18.0", "", "", "011100011010"},
      {"Delphi", 25, "250", "Software\\Embarcadero\\BDS\\19.0", "", "", "011100111010"},
      {"Delphi", 26, "260", "Software\\Embarcadero\\BDS\\20.0", "", "", "011110111011"},
      {"Delphi", 27, "270", "Software\\Embarcadero\\BDS\\21.0", "", "", "011110101011"},
      {"Delphi", 28, "280", "Software\\Embarcadero\\BDS\\22.0", "", "", "011111101111"},
      {"Delphi", 29, "290", "Software\\Embarcadero\\BDS\\23.0", "", "", "011111101111"},
      {"CBuilder", 5, "50", "Software\\Borland\\C++Builder\\5.0", "bcb5.cnt", "", "010000000000"},
      {"CBuilder", 6, "60", "Software\\Borland\\C++Builder\\6.0", "bcb6.cnt", "bcb6vcl.cnt", "010000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.Family) + " " + std::to_string(c.Version));
    Install(c.Key, "C:\\IDE\\" + std::to_string(c.Version));
    // A new TIDE for each row, so that no flag set for one version can survive into the next.
    TIDE ide;
    ide.Name = c.Family;
    ide.Version = c.Version;
    InitIDE(ide);
    EXPECT_EQ(ide.Suffix, c.Suffix);
    EXPECT_EQ(ide.RegKey, c.Key);
    EXPECT_EQ(ide.HelpFile, c.Help);
    EXPECT_EQ(ide.VclHelpFile, c.VclHelp);
    EXPECT_EQ(ide.RootDir, "C:\\IDE\\" + std::to_string(c.Version) + "\\");  // a "\" added
    String flags;
    // The order of this list must stay that of the digits in Flags, since the string is compared
    // as a whole.
    for (bool f : {ide.NET, ide.Win32, ide.Win64, ide.OSX32, ide.OSX64, ide.OSXARM64, ide.Linux64,
                   ide.IOSDevice32, ide.IOSDevice64, ide.IOSSimARM64, ide.Android32, ide.Android64})
      flags += f ? '1' : '0';
    EXPECT_EQ(flags, c.Flags);
  }
  // Each row had its key installed, so no warning about a missing IDE may have been shown.
  EXPECT_TRUE(Boxes.empty());
}

// Takes one complete command line and drops or adds a single switch per row, to see which absences
// end the run quietly and which are reported by name.
TEST_F(CommandLine, ParseOutcomes) {
  // One root folder is written with its closing backslash and the other without. The parsed state
  // must hold exactly one in both cases.
  Install("Software\\Embarcadero\\BDS\\18.0", "C:\\IDE\\24\\");
  Install("Software\\Borland\\Delphi\\7.0", "C:\\IDE\\7");
  // -CN and -CV are parallel lists: the first family goes with the first version. This line asks
  // for Delphi 24 and Delphi 7, in that order.
  const std::vector<String> full = {"-CN=Delphi|Delphi",       "-CV=24|7",           "-N=Gossamer",
                                    "-FN=Gossamer Components", "-PATH=C:\\Gossamer", "-P=Win32"};
  struct Case {
    std::vector<String> Params;
    TParseOutcome Outcome;
    // Filled for poIncomplete alone. With poNothing the name stays empty, even though -CN or -CV
    // is absent.
    const char* Missing;
  };
  // The "=" is part of the comparison, so a short name cannot take a longer switch with it:
  // dropping "-P" would leave "-PATH=..." in place.
  auto without = [&](const String& sw) {
    std::vector<String> p;
    for (const String& s : full)
      if (s.rfind(sw + "=", 0) != 0) p.push_back(s);
    return p;
  };
  auto with = [&](const String& extra) {
    std::vector<String> p = full;
    p.push_back(extra);
    return p;
  };
  // Without usable -CN and -CV there is nothing to do, and "N/A" counts as absent there. Once both
  // are given, a missing -N, -FN or -PATH makes the run incomplete. The last row must stay a
  // complete one, because the checks after the loop read the state it leaves behind.
  const Case cases[] = {
      {full, TParseOutcome::poComplete, ""},
      {without("-CN"), TParseOutcome::poNothing, ""},
      {{"-CN=N/A", "-CV=24", "-N=x", "-FN=y", "-PATH=C:\\x"}, TParseOutcome::poNothing, ""},
      {without("-CV"), TParseOutcome::poNothing, ""},
      {without("-N"), TParseOutcome::poIncomplete, "-N"},
      {without("-FN"), TParseOutcome::poIncomplete, "-FN"},
      {without("-PATH"), TParseOutcome::poIncomplete, "-PATH"},
      {with("-PL=N/A"), TParseOutcome::poComplete, ""},
  };
  for (const Case& c : cases) {
    ResetRunState();
    SetParams(c.Params);
    ParseCommandLine();
    EXPECT_EQ(RunState().Outcome, c.Outcome) << testing::PrintToString(c.Params);
    EXPECT_EQ(RunState().MissingSwitch, c.Missing);
  }
  EXPECT_TRUE(Boxes.empty());

  // The last case passed -PL=N/A, which counts as not given, so the package base is taken from the
  // product name.
  const TRunState& st = RunState();
  EXPECT_EQ(st.PackageBase, "gossamer");  // lower-cased product name
  EXPECT_EQ(st.RootFolder, "C:\\Gossamer\\");
  EXPECT_EQ(st.SystemFolder, "C:\\Windows\\System32\\");
  // An ASSERT, because the next lines index both elements.
  ASSERT_EQ(st.IDEs.size(), 2u);
  EXPECT_EQ(st.IDEs[0].Version, 24);
  EXPECT_EQ(st.IDEs[1].RootDir, "C:\\IDE\\7\\");
}

// Bad values must raise an error with a message, unlike a missing IDE, which shows a box and
// raises EAbort.
TEST_F(CommandLine, MalformedCommandLinesAreRefused) {
  Install("Software\\Embarcadero\\BDS\\18.0", "C:\\IDE\\24\\");
  struct Case {
    std::vector<String> Params;
    const char* Message;
  };
  // Has no -N, so each row can add its own. Rows that need a bad -CN, -CV or -PATH are written out
  // in full, because the first of two equal switches wins and an added one would be ignored.
  const std::vector<String> base = {"-CV=24", "-CN=Delphi", "-FN=d", "-PATH=C:\\P"};
  auto plus = [&](std::initializer_list<String> extra) {
    std::vector<String> p = base;
    p.insert(p.end(), extra);
    return p;
  };
  const Case cases[] = {
      {{"-CN=Delphi|CBuilder", "-CV=24", "-N=p", "-FN=d", "-PATH=C:\\P"}, "Invalid IDE parameters list"},
      {{"-CN=Delphi", "-CV=x24", "-N=p", "-FN=d", "-PATH=C:\\P"}, "not a valid integer"},
      {plus({"-N=..\\evil"}), "Invalid product name"},
      {plus({"-N=p", "-PL=a/b"}), "Invalid package base name"},
      {plus({"-N=p", "-MW"}), "Invalid expert base name"},  // the flag without its base name
      {plus({"-N=p", "-INDY", "-INDYN=x\"y"}), "Invalid Indy wrapper base name"},
      {{"-CV=24", "-CN=Delphi", "-FN=d", "-N=p", "-PATH=C:\\P\"; x"}, "Invalid product folder"},
      {{"-CV=24", "-CN=Delphi", "-FN=d", "-N=p", "-PATH=relative"}, "Invalid product folder"},
  };
  for (const Case& c : cases) {
    ResetRunState();
    SetParams(c.Params);
    // EAbort is caught ahead of Exception, so that an abort cannot pass for a refusal with a
    // message.
    try {
      ParseCommandLine();
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.Params);
    } catch (const EAbort&) {
      ADD_FAILURE() << "aborted";
    } catch (const Exception& e) {
      // Looks for a part of the message, which leaves room for the offending value in the text.
      EXPECT_NE(String(e.what()).find(c.Message), String::npos) << e.what();
    }
  }
  // "N/A" and "DUMMY" are names that mean "do nothing": not refused.
  for (const char* name : {"N/A", "dummy"}) {
    // With -N, "N/A" is not treated as a missing switch: the outcome is poComplete rather than
    // poIncomplete, and ProcessIDEs still reports success.
    ResetRunState();
    SetParams(plus({String("-N=") + name}));
    EXPECT_NO_THROW(ParseCommandLine());
    EXPECT_EQ(RunState().Outcome, TParseOutcome::poComplete);
    EXPECT_TRUE(ProcessIDEs());
  }
}

// Just version 24 is installed. In the first row the installed IDE does not save the run: the box
// names Delphi 7 and the whole parse ends with EAbort.
TEST_F(CommandLine, AnIdeWithoutItsKeyAbortsBeforeAnything) {
  Install("Software\\Embarcadero\\BDS\\18.0", "C:\\IDE\\24\\");
  struct Case {
    const char* Families;
    const char* Versions;
    const char* Box;
  };
  const Case cases[] = {
      {"Delphi|Delphi", "24|7", "Warning: Delphi 7 is not installed."},
      {"Delphi", "13", "Warning: Delphi 13 is not installed."},  // no key at all
      {"Delphi", "30", "Warning: Delphi 30 is not installed."},
      {"delphi", "24", "Warning: delphi 24 is not installed."},  // families are case-sensitive
      {"Kylix", "24", "Warning: Kylix 24 is not installed."},
  };
  for (const Case& c : cases) {
    ResetRunState();
    // Cleared for each row, so comparing the whole list proves that exactly one box was shown.
    Boxes.clear();
    SetParams({String("-CN=") + c.Families, String("-CV=") + c.Versions, "-N=p", "-FN=d", "-PATH=C:\\P"});
    EXPECT_THROW(ParseCommandLine(), EAbort);
    EXPECT_EQ(Boxes, std::vector<String>{c.Box});
  }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Every non-empty value under a key, as "subkey|name=data" lines.
std::vector<String> DumpValues(const String& key) {
  std::vector<String> out;
  // A std::function, because the lambda calls itself and needs a name it can capture.
  std::function<void(const String&)> walk = [&](const String& sub) {
    TRegistry reg(HKEY_CURRENT_USER);
    // A key that cannot be opened adds no lines, so a wrong path gives an empty dump instead of an
    // error.
    if (!reg.OpenKeyReadOnly(key + sub)) return;
    for (const String& name : reg.GetValueNames()) {
      String data = reg.ReadString(name);
      if (!data.empty()) out.push_back(sub + "|" + name + "=" + data);
    }
    for (const String& k : reg.GetKeyNames()) walk(sub + "\\" + k);
  };
  // Starts with an empty subkey, so each level adds its own backslash and the lines begin like
  // "\Library\Android32|".
  walk("");
  return out;
}

// Sets just iOS and Android in the run state, so a line for any other platform would be an error.
TEST(LibraryPaths, MobilePlatformsByVersion) {
  struct Case {
    int Version;
    std::vector<String> Expected;
  };
  // The layout changes with the version. Version 21 has one iOSDevice key, 22 splits it into 32
  // and 64, and 25 still matches 22. Version 26 splits Android in the Library keys, while the one
  // C++ Android key takes the Android32 folders. Version 28 drops iOSDevice32 and replaces
  // iOSSimulator with iOSSimARM64.
  const Case cases[] = {
      {21,
       {"\\Library\\iOSSimulator|Search Path=C:\\R\\Lib\\iOSSimulator",
        "\\Library\\iOSDevice|Search Path=C:\\R\\Lib\\iOSDevice",
        "\\Library\\Android32|Search Path=C:\\R\\Lib\\Android",
        "\\C++\\Paths\\iOSDevice|LibraryPath=C:\\R\\Lib\\iOSDevice",
        "\\C++\\Paths\\iOSDevice|IncludePath=C:\\R\\Include\\iOSDevice",
        "\\C++\\Paths\\Android|LibraryPath=C:\\R\\Lib\\Android",
        "\\C++\\Paths\\Android|IncludePath=C:\\R\\Include\\Android"}},
      {22,
       {"\\Library\\iOSSimulator|Search Path=C:\\R\\Lib\\iOSSimulator",
        "\\Library\\iOSDevice32|Search Path=C:\\R\\Lib\\iOSDevice32",
        "\\Library\\iOSDevice64|Search Path=C:\\R\\Lib\\iOSDevice64",
        "\\Library\\Android32|Search Path=C:\\R\\Lib\\Android",
        "\\C++\\Paths\\iOSDevice32|LibraryPath=C:\\R\\Lib\\iOSDevice32",
        "\\C++\\Paths\\iOSDevice32|IncludePath=C:\\R\\Include\\iOSDevice32",
        "\\C++\\Paths\\iOSDevice64|LibraryPath=C:\\R\\Lib\\iOSDevice64",
        "\\C++\\Paths\\iOSDevice64|IncludePath=C:\\R\\Include\\iOSDevice64",
        "\\C++\\Paths\\Android|LibraryPath=C:\\R\\Lib\\Android",
        "\\C++\\Paths\\Android|IncludePath=C:\\R\\Include\\Android"}},
      {25,
       {"\\Library\\iOSSimulator|Search Path=C:\\R\\Lib\\iOSSimulator",
        "\\Library\\iOSDevice32|Search Path=C:\\R\\Lib\\iOSDevice32",
        "\\Library\\iOSDevice64|Search Path=C:\\R\\Lib\\iOSDevice64",
        "\\Library\\Android32|Search Path=C:\\R\\Lib\\Android",
        "\\C++\\Paths\\iOSDevice32|LibraryPath=C:\\R\\Lib\\iOSDevice32",
        "\\C++\\Paths\\iOSDevice32|IncludePath=C:\\R\\Include\\iOSDevice32",
        "\\C++\\Paths\\iOSDevice64|LibraryPath=C:\\R\\Lib\\iOSDevice64",
        "\\C++\\Paths\\iOSDevice64|IncludePath=C:\\R\\Include\\iOSDevice64",
        "\\C++\\Paths\\Android|LibraryPath=C:\\R\\Lib\\Android",
        "\\C++\\Paths\\Android|IncludePath=C:\\R\\Include\\Android"}},
      {26,
       {"\\Library\\iOSSimulator|Search Path=C:\\R\\Lib\\iOSSimulator",
        "\\Library\\iOSDevice32|Search Path=C:\\R\\Lib\\iOSDevice32",
        "\\Library\\iOSDevice64|Search Path=C:\\R\\Lib\\iOSDevice64",
        "\\Library\\Android32|Search Path=C:\\R\\Lib\\Android32",
        "\\Library\\Android64|Search Path=C:\\R\\Lib\\Android64",
        "\\C++\\Paths\\iOSDevice32|LibraryPath=C:\\R\\Lib\\iOSDevice32",
        "\\C++\\Paths\\iOSDevice32|IncludePath=C:\\R\\Include\\iOSDevice32",
        "\\C++\\Paths\\iOSDevice64|LibraryPath=C:\\R\\Lib\\iOSDevice64",
        "\\C++\\Paths\\iOSDevice64|IncludePath=C:\\R\\Include\\iOSDevice64",
        "\\C++\\Paths\\Android|LibraryPath=C:\\R\\Lib\\Android32",
        "\\C++\\Paths\\Android|IncludePath=C:\\R\\Include\\Android32"}},
      {28,
       {"\\Library\\iOSSimARM64|Search Path=C:\\R\\Lib\\iOSSimARM64",
        "\\Library\\iOSDevice64|Search Path=C:\\R\\Lib\\iOSDevice64",
        "\\Library\\Android32|Search Path=C:\\R\\Lib\\Android32",
        "\\Library\\Android64|Search Path=C:\\R\\Lib\\Android64",
        "\\C++\\Paths\\iOSDevice64|LibraryPath=C:\\R\\Lib\\iOSDevice64",
        "\\C++\\Paths\\iOSDevice64|IncludePath=C:\\R\\Include\\iOSDevice64",
        "\\C++\\Paths\\Android|LibraryPath=C:\\R\\Lib\\Android32",
        "\\C++\\Paths\\Android|IncludePath=C:\\R\\Include\\Android32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    test::TWinRoot root;
    const String key = "Software\\Ide";
    // The keys of all the layouts exist for each version, so a path written to a key that this
    // version should leave alone turns up in the dump.
    for (const char* sub : {"\\Library\\iOSSimulator", "\\Library\\iOSSimARM64", "\\Library\\iOSDevice",
                            "\\Library\\iOSDevice32", "\\Library\\iOSDevice64", "\\Library\\Android32",
                            "\\Library\\Android64", "\\C++\\Paths\\iOSDevice", "\\C++\\Paths\\iOSDevice32",
                            "\\C++\\Paths\\iOSDevice64", "\\C++\\Paths\\Android"}) {
      TRegistry reg(HKEY_CURRENT_USER);
      ASSERT_TRUE(reg.OpenKey(key + sub, true));
    }
    ResetRunState();
    TRunState& st = RunState();
    st.RootFolder = "C:\\R\\";
    st.P.iOS = st.P.Android = true;
    TIDE ide;
    ide.Name = "Delphi";
    ide.Version = c.Version;
    {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      // For the versions used here the key number is the version less 6: 21 gives 15.0 and 28
      // gives 22.0.
      ASSERT_TRUE(reg.OpenKey("Software\\Embarcadero\\BDS\\" + std::to_string(c.Version - 6) + ".0", true));
      reg.WriteString("RootDir", "C:\\Ide");
    }
    InitIDE(ide);
    // Must come after InitIDE, which sets RegKey itself. The update then works below the short key
    // that was prepared above.
    ide.RegKey = key;
    UpdatePlatformLibraryPaths(ide);
    std::vector<String> got = DumpValues(key), expected = c.Expected;
    // Both lists are sorted, so the order in which the registry names its keys and values does not
    // matter.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    ResetRunState();
  }
}

}  // namespace
}  // namespace zel
