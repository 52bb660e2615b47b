// The kdfitter program end to end, on seeded Windows roots: three IDEs of
// one family and one of the other, with every switch, and fake cache tools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "FakeTools.h"
#include "Kdfitter/KdfitterUtils.h"
#include "support/HivexOracle.h"
#include "support/WinRoot.h"
#include "windows/WinRegistry.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::RunShell;
using test::ShellQuote;
using test::TWinRoot;

// Folders are written relative to the root, with the drive letter as first component and a slash
// at the end, so a file name can be appended directly. Win turns them into the form the registry
// holds.
const char* const kD7 = "C/Program Files/Borland/Delphi7/";
const char* const kD10 = "C/Program Files/Borland/BDS/4.0/";
const char* const kD24 = "C/Program Files (x86)/Embarcadero/Studio/18.0/";
const char* const kB6 = "C/Program Files/Borland/CBuilder6/";
const char* const kProduct = "C/Program Files/Velquor/Gossamer/";
const char* const kAppData24 = "C/Users/kd/AppData/Roaming/Embarcadero/BDS/18.0/";

// Used both for the layouts in the IDEs' Bin folders and, with leftovers, for the per-user copies,
// which are therefore equal byte for byte.
const String kDesktopFile =
    "[Main Window]\r\nCreate=1\r\nVisible=1\r\n\r\n[StructureView]\r\nCreate=1\r\nVisible=1\r\nLeft=0\r\n\r\n"
    "[DockSite0]\r\nHostDockSite=DockRightPanel\r\nTabDockClients=StructureView,ToolForm\r\n";

// The Win32 group has text in all three paths, while Win64 and Android have empty C++ ones, so the
// seed covers lists that already hold something as well as lists that start empty.
const String kEnvOptions =
    "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\r\n"
    "  <PropertyGroup Condition=\"'$(Platform)'=='Win32'\">\r\n"
    "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release</DelphiLibraryPath>\r\n"
    "    <CBuilderLibraryPath>$(BDSLIB)\\$(Platform)\\release</CBuilderLibraryPath>\r\n"
    "    <CBuilderIncludePath>$(BDSINCLUDE)</CBuilderIncludePath>\r\n"
    "  </PropertyGroup>\r\n"
    "  <PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\r\n"
    "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release</DelphiLibraryPath>\r\n"
    "    <CBuilderLibraryPath></CBuilderLibraryPath>\r\n"
    "    <CBuilderIncludePath></CBuilderIncludePath>\r\n"
    "  </PropertyGroup>\r\n"
    "  <PropertyGroup Condition=\"'$(Platform)'=='Android'\">\r\n"
    "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release</DelphiLibraryPath>\r\n"
    "    <CBuilderLibraryPath></CBuilderLibraryPath>\r\n"
    "    <CBuilderIncludePath></CBuilderIncludePath>\r\n"
    "  </PropertyGroup>\r\n"
    "</Project>\r\n";

const String kBpr =
    "<?xml version='1.0' encoding='utf-8' ?>\r\n<PROJECT>\r\n  <MACROS>\r\n"
    "    <INCLUDEPATH value=\"$(BCB)\\include;$(BCB)\\include\\vcl\"/>\r\n"
    "    <LIBPATH value=\"$(BCB)\\lib\\obj;$(BCB)\\lib\"/>\r\n  </MACROS>\r\n</PROJECT>\r\n";

// Creates the key if needed and adds to what it holds; values not named here stay. Seed relies on
// this when it writes to one Known Packages key more than once. A failed ASSERT leaves only this
// helper.
void Values(HKEY hive, const String& key, std::initializer_list<std::pair<String, String>> values) {
  TRegistry reg(hive);
  ASSERT_TRUE(reg.OpenKey(key, true));
  for (const auto& [name, data] : values) reg.WriteString(name, data);
}

// Stores a count of 1 for each path as an integer, one of the forms GetSharedDllCount reads.
void Counts(std::initializer_list<String> paths) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", true));
  for (const String& p : paths) reg.WriteInteger(p, 1);
}

// Turns "C/Users/kd/" into "C:\Users\kd\": the first character becomes the drive, a colon follows,
// and the remaining slashes are flipped. The input must start with the drive letter; a slash at
// the end is kept as a backslash.
String Win(const char* rel) {
  String w = String(1, rel[0]) + ":" + String(rel + 1);
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

// A seed of four IDEs. With leftovers it also holds what an install leaves
// behind after its uninstall (the layout copies, ForceEnvOptionsUpdate, the
// old IDE's desktop file and name), so that install + uninstall must give it
// back exactly; without, it holds stale entries for the cleanups to find.
class Seeded : public ::testing::Test {
protected:
  // googletest builds a new fixture object for each test, so every test starts from a root of its
  // own.
  TWinRoot Root;

  // Has to run before a test takes its Files and HiveText snapshots, since these are the state
  // that later comparisons go back to. A failed ASSERT in here ends the seeding but not the test.
  void Seed(bool leftovers) {
    // Only the BDS 4.0 entry keeps the backslash at the end of RootDir, so the program meets both
    // spellings. Comparing the pointers is enough, as the loop runs over the same constants.
    for (const char* ide : {kD7, kD10, kD24, kB6})
      Values(HKEY_LOCAL_MACHINE,
             ide == kD7    ? "Software\\Borland\\Delphi\\7.0"
             : ide == kD10 ? "Software\\Borland\\BDS\\4.0"
             : ide == kD24 ? "Software\\Embarcadero\\BDS\\18.0"
                           : "Software\\Borland\\C++Builder\\6.0",
             {{"RootDir", ide == kD10 ? Win(ide) : ExcludeSlash(Win(ide))}});
    // Only a 1.1 SDK is registered. Version 24 finds none that suits it and falls back to
    // VqGacUtil.exe beside the program, which the failing-tool test depends on.
    Values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\.NETFramework", {{"sdkInstallRootv1.1", "C:\\SDK11\\"}});
    // These counts are in HKLM, which the uninstall test compares as a whole with its seeded text,
    // so a run that altered one would fail there.
    Counts({Win(kD7) + "Bin\\Rowbench70.bpl", Win(kD10) + "Bin\\Rowbench100.bpl",
            Win(kD24) + "Bin\\Rowbench240.bpl", Win(kB6) + "Bin\\Rowbench60.bpl",
            Win(kD10) + "Bin\\Velquor.Kdx.dll", "C:\\Windows\\System32\\kdx70.bpl",
            "C:\\Windows\\System32\\kdx100.bpl", "C:\\Windows\\System32\\kdx240.bpl",
            "C:\\Windows\\System32\\vqcontrols240.bpl"});

    const String d7 = "Software\\Borland\\Delphi\\7.0", d10 = "Software\\Borland\\BDS\\4.0",
                 d24 = "Software\\Embarcadero\\BDS\\18.0", b6 = "Software\\Borland\\C++Builder\\6.0";
    for (const String& k : {d7, d10, d24, b6}) {
      // Packages that belong to the IDEs themselves: they have to come through an install and an
      // uninstall unharmed.
      Values(HKEY_CURRENT_USER, k + "\\Known Packages", {{"$(BDS)\\Bin\\dclstd.bpl", "Standard Components"}});
      Values(HKEY_CURRENT_USER, k + "\\Disabled Packages", {{"$(BDS)\\Bin\\dclsmp.bpl", "Samples"}});
      Values(HKEY_CURRENT_USER, k + "\\Main Window", {{"TopDockSiteHeight", "60"}});
    }
    {
      // Delphi 7 gets its dock sizes as integers, the height replacing the text "60" written by
      // the loop above, while C++Builder 6 keeps both as text. The two ways of storing a size are
      // thus both read.
      TRegistry reg(HKEY_CURRENT_USER);
      ASSERT_TRUE(reg.OpenKey(d7 + "\\Main Window", true));
      reg.WriteInteger("TopDockSiteHeight", 60);
      reg.WriteInteger("TopDockSiteWidth", 1024);
      ASSERT_TRUE(reg.OpenKey(b6 + "\\Main Window", true));
      reg.WriteString("TopDockSiteWidth", "800");
    }
    Values(HKEY_CURRENT_USER, d7 + "\\Library", {{"Search Path", "$(DELPHI)\\Lib;$(DELPHI)\\Bin"}});
    Values(HKEY_CURRENT_USER, b6 + "\\Library", {{"Search Path", "$(BCB)\\Lib"}});
    Values(HKEY_CURRENT_USER, d10 + "\\Library", {{"Search Path", "$(BDS)\\Lib"}});
    Values(HKEY_CURRENT_USER, d10 + "\\Library .NET",
           {{"Search Path", "$(BDS)\\lib\\net"}, {"Namespace Search Path", "Borland.Vcl"}});
    Values(HKEY_CURRENT_USER, d10 + "\\CppPaths", {{"SearchPath", "$(BDS)\\include"}});
    Values(HKEY_CURRENT_USER, d10 + "\\Known Assemblies", {{"$(BDS)\\Bin\\Borland.Studio.dll", "Studio"}});
    for (const char* p :
         {"Win32", "Win64", "OSX32", "Linux64", "iOSSimulator", "iOSDevice32", "iOSDevice64", "Android32"})
      Values(HKEY_CURRENT_USER, d24 + "\\Library\\" + p,
             {{"Search Path", String("$(BDSLIB)\\") + p + "\\release"}});
    // The platform names differ between the two lists: the C++ paths, like EnvOptions.proj, say
    // "Android" where the Library keys say "Android32".
    for (const char* p : {"Win32", "Win64", "Android"})
      Values(HKEY_CURRENT_USER, d24 + "\\C++\\Paths\\" + p,
             {{"LibraryPath", "$(BDSLIB)"}, {"IncludePath", ""}});
    Values(HKEY_CURRENT_USER, d24 + "\\Known Packages",
           {{"$(BDS)\\Bin\\dclfmxstd240.bpl", "FireMonkey Standard"}});
    // Stale entries for the cleanups: two name goss packages in another folder, one of them in
    // capitals, and "xgoss240.bpl" merely ends in the same text. They are seeded only without
    // leftovers, because an uninstall could not bring back what an install cleaned away.
    if (!leftovers) {
      Values(
          HKEY_CURRENT_USER, d24 + "\\Known Packages",
          {{"C:\\Old\\Gossamer\\DCLGOSS240.BPL", "Old Gossamer"}, {"C:\\Other\\xgoss240.bpl", "Not ours"}});
      Values(HKEY_CURRENT_USER, d24 + "\\Disabled Packages", {{"C:\\Old\\goss240.bpl", "Disabled Gossamer"}});
    }

    // Files lists regular files only, so these folders never appear in a comparison.
    for (const char* ide : {kD7, kD10, kD24, kB6}) fs::create_directories(Root.Dir() + "/" + ide + "Bin");
    Root.Put(String(kD7) + "Help/d7.cnt", ":Base d7.hlp\r\n1 Delphi Help\r\n");
    Root.Put(String(kD7) + "Help/d7vcl.cnt", ":Base d7vcl.hlp\r\n1 VCL Reference\r\n");
    Root.Put(String(kB6) + "Help/bcb6.cnt", ":Base bcb6.hlp\r\n");
    Root.Put(String(kB6) + "Help/bcb6vcl.cnt", ":Base bcb6vcl.hlp\r\n");
    Root.Put(String(kB6) + "Bin/default.bpr", kBpr);
    for (const char* ide : {kD10, kD24})
      for (const char* f : {"Default Layout.dst", "Classic Undocked.dst"})
        Root.Put(String(ide) + "Bin/" + f, kDesktopFile);
    Root.Put(String(kAppData24) + "EnvOptions.proj", kEnvOptions);
    if (leftovers) {
      for (const char* f : {"Default Layout.dst", "Classic Undocked.dst"})
        Root.Put(String(kAppData24) + f, kDesktopFile);
      Values(HKEY_CURRENT_USER, d24 + "\\Globals", {{"ForceEnvOptionsUpdate", "1"}});
      // The uninstall leaves a desktop file in place, so it must be in the seed for the before and
      // after states to agree. Contents are compared too, so a changed file would show as well as
      // a missing one.
      Root.Put(String(kD7) + "Bin/Rowbench.dst", "[Main Window]\r\nCreate=1\r\n");
      Root.Put(String(kB6) + "Bin/Rowbench.dst", "[Main Window]\r\nCreate=1\r\n");
      Values(HKEY_CURRENT_USER, d7 + "\\Session", {{"DesktopName", "Rowbench"}});
      Values(HKEY_CURRENT_USER, b6 + "\\Session", {{"DesktopName", "Rowbench"}});
    } else {
      fs::create_directories(Root.Dir() + "/" + kAppData24);
    }

    // The assemblies: one real DLL with version information, copied.
    Root.Put("build/v.rc",
             "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nPRODUCTVERSION 7,1,0,42\nBEGIN\nBLOCK "
             "\"StringFileInfo\"\nBEGIN\n"
             "BLOCK \"040904b0\"\nBEGIN\nVALUE \"ProductName\", \"Velquor\\0\"\nEND\nEND\nEND\n");
    String b = Root.Dir() + "/build/";
    // Compiles the version script and links the result into a DLL without an entry point. If the
    // host lacks these tools, seeding stops here and no assembly is put in place.
    ASSERT_EQ(RunShell("x86_64-w64-mingw32-windres --preprocessor=cpp -i " + ShellQuote(b + "v.rc") + " -o " +
                       ShellQuote(b + "v.o") + " && x86_64-w64-mingw32-ld --dll -e 0 -o " +
                       ShellQuote(b + "v.dll") + " " + ShellQuote(b + "v.o")),
              0);
    // Read into memory once and written under eight names, so all the assemblies carry the product
    // version 7.1.0.42.
    String dll = TWinRoot::ReadFile(b + "v.dll");
    for (const char* f : {"Velquor.Gossamer.dll", "Velquor.Gossamer.AdoNet.dll", "Velquor.Kdx.Rwbhub.dll",
                          "Velquor.Tamsin.UDTProxy.dll"})
      Root.Put(String(kProduct) + "Bin/" + f, dll);
    for (const char* f :
         {"Velquor.Kdx.dll", "Velquor.Kdx.AdoNet.dll", "Velquor.Vcl.dll", "Velquor.Larkspur.Indy10.dll"})
      Root.Put(String(kD10) + "Bin/" + f, dll);
    // The build folder goes before any test calls Files, which would otherwise list it.
    fs::remove_all(Root.Dir() + "/build");

    fs::create_directories(Root.Dir() + "/C/Setup");
    // The program is copied into the root because it looks for its companion tool in its own
    // folder; here that is C/Setup, where the next line puts the fake VqGacUtil.exe.
    fs::copy_file(ZEL_KDFITTER_EXE, Root.Dir() + "/C/Setup/kdfitter");
    test::PutFakeTool(Root, "C/Setup/VqGacUtil.exe");
    test::PutFakeTool(Root, "C/SDK11/Bin/GacUtil.exe");
  }

  // Takes off one backslash at most. The text must not be empty, since back() needs a character.
  static String ExcludeSlash(const String& s) { return s.back() == '\\' ? s.substr(0, s.size() - 1) : s; }

  // Runs the program; its exit code, with stderr in err.
  int Kdfitter(const std::vector<String>& args, String* err = nullptr) {
    // Every argument is quoted for the shell: the lists contain "|", which would otherwise start a
    // pipeline, and the paths contain spaces. The program inherits the environment, which is how
    // ZEL_WINROOT and FAKE_TOOL_FAIL_ON reach it and the tools.
    String cmd = ShellQuote(Root.Dir() + "/C/Setup/kdfitter");
    for (const String& a : args) cmd += " " + ShellQuote(a);
    int code = RunShell(cmd + " 2> " + ShellQuote(Root.Dir() + "/stderr"));
    if (err) *err = Root.Get("stderr");
    // The captured text lies inside the root, so it is removed before a later Files call could
    // count it as a file the program made.
    fs::remove(Root.Dir() + "/stderr");
    return code;
  }

  // Every file of the root but the program, the tools and their log.
  std::map<String, String> Files() const {
    // Maps each path relative to the root to its content, sorted by path. The hives are left out
    // because the tests compare them separately through HiveText; rfind with position 0 is a test
    // for a prefix.
    std::map<String, String> files;
    for (const auto& e : fs::recursive_directory_iterator(Root.Dir())) {
      if (!e.is_regular_file()) continue;
      String rel = fs::relative(e.path(), Root.Dir()).string();
      if (rel.rfind("C/Setup/", 0) == 0 || rel.rfind("C/SDK11/", 0) == 0 || rel.rfind("registry/", 0) == 0 ||
          rel.rfind("oracle/", 0) == 0 || rel == "tools.log")
        continue;
      files[rel] = TWinRoot::ReadFile(e.path().string());
    }
    return files;
  }
};

// The entries of -CN and -CV pair up by position: Delphi 7, Delphi 10, Delphi 24, then CBuilder 6.
// The lists must be equally long, and the failing-tool test counts on this order.
const std::vector<String> kAll = {"-CN=Delphi|Delphi|Delphi|CBuilder",
                                  "-CV=7|10|24|6",
                                  "-N=Gossamer",
                                  "-FN=Gossamer Components",
                                  "-PL=goss",
                                  "-MWN=gossexpert",
                                  "-INDYN=gossindy",
                                  "-PATH=C:\\Program Files\\Velquor\\Gossamer",
                                  "-S",
                                  "-KDX",
                                  "-FMX",
                                  "-H",
                                  "-MW",
                                  "-DM",
                                  "-OP",
                                  "-OPW",
                                  "-UDT",
                                  "-INDY",
                                  "-P=All",
                                  "-G=Win32|Net"};

// The files that differ between two snapshots of the root.
std::vector<String> Changed(const std::map<String, String>& a, const std::map<String, String>& b) {
  // Marks a path found only in a with "-", one found only in b with "+", and one whose content
  // differs with "~". The tests pass the later state first, so in their failure messages "-" is a
  // file that has appeared and "+" one that has gone.
  std::vector<String> out;
  for (const auto& [rel, content] : a) {
    auto it = b.find(rel);
    if (it == b.end())
      out.push_back("-" + rel);
    else if (it->second != content)
      out.push_back("~" + rel);
  }
  for (const auto& [rel, content] : b)
    if (!a.count(rel)) out.push_back("+" + rel);
  return out;
}

// The list is taken by value, so kAll itself stays an install command and the uninstall runs with
// the very same switches plus -U.
std::vector<String> Uninstall(std::vector<String> args) {
  args.push_back("-U");
  return args;
}

// A hive without its empty keys, as text.
String Pruned(const RawByteString& text, const char* hiveName) {
  // An uninstall may leave keys with nothing in them, which would make a plain text comparison
  // fail, so both sides are put through this first.
  TRegHive hive = TRegHive::Parse(text, hiveName);
  std::function<bool(TRegKeyNode&)> prune = [&](TRegKeyNode& node) {
    auto& subs = node.SubKeys;
    // The children are pruned before the node is judged, so a chain of empty keys goes completely:
    // once the innermost is erased its parent is empty too. The root itself stays, as the result
    // for it is ignored.
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](auto& k) { return !prune(*k); }), subs.end());
    return !node.Values.empty() || !subs.empty();
  };
  prune(hive.Root());
  return hive.Serialize(hiveName);
}

// A hive that has no file reads as empty text, so a snapshot can be taken before anything has been
// written to it.
String HiveText(const TWinRoot& root, const char* file) {
  return root.Has(String("registry/") + file) ? root.Get(String("registry/") + file) : "";
}

// Compares with (or, with ZEL_UPDATE_SNAPSHOTS set, writes) a reviewed
// snapshot in tests/Kdfitter/snapshots.
void MatchSnapshot(const String& name, const String& actual) {
  String path = String(ZEL_TEST_DIR) + "/snapshots/" + name;
  // In this mode the file is written and nothing is compared, so the test passes whatever the
  // program did. Otherwise a snapshot that does not exist is a failure and is not created.
  if (getenv("ZEL_UPDATE_SNAPSHOTS")) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(actual, TWinRoot::ReadFile(path)) << "snapshot " << name;
}

TEST_F(Seeded, InstallMatchesTheSnapshotAndASecondRunChangesNothing) {
  Seed(false);
  std::map<String, String> before = Files();
  String err;
  ASSERT_EQ(Kdfitter(kAll, &err), 0) << err;
  EXPECT_EQ(err, "");
  String snapshot = "== tools\n" + test::ToolLog(Root);
  for (const char* hive : {"HKCU.reg", "HKCR.reg"})
    snapshot += String("== ") + hive + "\n" + HiveText(Root, hive);
  // Adds each file that is new or has other content than in the seed. Files returns a sorted map,
  // so the order of the sections is the same from run to run.
  for (const auto& [rel, content] : Files())
    if (!before.count(rel) || before[rel] != content) snapshot += "== " + rel + "\n" + content;
  MatchSnapshot("install.txt", snapshot);
  // What the program wrote reads the same through hivex.
  for (auto [file, hive] :
       {std::pair{"HKCU.reg", "HKEY_CURRENT_USER"}, std::pair{"HKCR.reg", "HKEY_CLASSES_ROOT"}}) {
    // The text is passed through hivex and parsed again, then compared with a direct parse.
    // Flattened keys and values are compared, not the raw text.
    String ours = HiveText(Root, file);
    EXPECT_EQ(test::Flatten(TRegHive::Parse(test::ThroughHivex(Root, ours, hive), hive).Root()),
              test::Flatten(TRegHive::Parse(ours, hive).Root()))
        << file;
  }

  // Taken between the two runs. The hives are compared as raw text, without Pruned, while the tool
  // log is outside the comparison because Files skips it.
  std::map<String, String> once = Files();
  String hkcu = HiveText(Root, "HKCU.reg"), hkcr = HiveText(Root, "HKCR.reg");
  ASSERT_EQ(Kdfitter(kAll, &err), 0) << err;
  EXPECT_EQ(Changed(Files(), once), std::vector<String>{});
  EXPECT_EQ(HiveText(Root, "HKCU.reg"), hkcu);
  EXPECT_EQ(HiveText(Root, "HKCR.reg"), hkcr);

  // The uninstall leaves the old IDEs' layout file and desktop name, and
  // takes the plug-in's settings.
  ASSERT_EQ(Kdfitter(Uninstall(kAll), &err), 0) << err;
  TRegistry reg(HKEY_CURRENT_USER);
  // The keys themselves must still open but hold no values, which is the kind of remainder Pruned
  // removes in the next test. The 6.0 one is for the CBuilder 6 row, the only version 6 in kAll.
  for (const char* key :
       {"Software\\Velquor\\Rowbench\\Delphi\\7.0", "Software\\Velquor\\Rowbench\\Delphi\\6.0"}) {
    ASSERT_TRUE(reg.OpenKeyReadOnly(key));
    EXPECT_EQ(reg.GetValueNames(), std::vector<String>{}) << key;
  }
  // This seed had no desktop name and no Rowbench.dst, so what is found here was made by the
  // install and kept by the uninstall.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Borland\\Delphi\\7.0\\Session"));
  EXPECT_EQ(reg.ReadString("DesktopName"), "Rowbench");
  EXPECT_TRUE(Root.Has(String(kD7) + "Bin/Rowbench.dst"));
  EXPECT_TRUE(Root.Has(String(kB6) + "Bin/Rowbench.dst"));
}

TEST_F(Seeded, UninstallGivesTheSeedBack) {
  Seed(true);
  std::map<String, String> files = Files();
  String hkcu = HiveText(Root, "HKCU.reg"), hkcr = HiveText(Root, "HKCR.reg"),
         hklm = HiveText(Root, "HKLM.reg");
  String err;
  ASSERT_EQ(Kdfitter(kAll, &err), 0) << err;
  // Makes sure the install did change the user hive; otherwise a program that did nothing at all
  // would pass the comparisons below.
  ASSERT_NE(HiveText(Root, "HKCU.reg"), hkcu);
  ASSERT_EQ(Kdfitter(Uninstall(kAll), &err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Changed(Files(), files), std::vector<String>{});
  EXPECT_EQ(Pruned(HiveText(Root, "HKCU.reg"), "HKEY_CURRENT_USER"), Pruned(hkcu, "HKEY_CURRENT_USER"));
  EXPECT_EQ(Pruned(HiveText(Root, "HKCR.reg"), "HKEY_CLASSES_ROOT"), Pruned(hkcr, "HKEY_CLASSES_ROOT"));
  // This hive is compared without pruning: not even an empty key may be left in it.
  EXPECT_EQ(HiveText(Root, "HKLM.reg"), hklm);
  // The log was never cleared, so it holds the calls of the install followed by those of the
  // uninstall.
  MatchSnapshot("uninstall-tools.txt", test::ToolLog(Root));
}

TEST_F(Seeded, AFailingToolEndsTheWalkAtItsRow) {
  Seed(true);
  std::map<String, String> files = Files();
  String hkcu = HiveText(Root, "HKCU.reg");
  // The fake tool compares this text with its own path too, so every call of VqGacUtil.exe fails
  // whatever its arguments, while GacUtil.exe keeps working.
  setenv("FAKE_TOOL_FAIL_ON", "VqGacUtil", 1);  // only the third row has no SDK of its own
  String err;
  int code = Kdfitter(kAll, &err);
  unsetenv("FAKE_TOOL_FAIL_ON");
  EXPECT_EQ(code, 1);
  // The same tool fails twice with different results: in the COM proxy step the failure is
  // reported and the run goes on, and at the next assembly it ends the program with code 1.
  EXPECT_EQ(
      err,
      "kdfitter: the COM proxy step failed (ignored): VqGacUtil.exe failed with exit code 3 for C:\\Program "
      "Files\\Velquor\\Gossamer\\Bin\\Velquor.Tamsin.UDTProxy.dll\n"
      "Kdfitter.exe: VqGacUtil.exe failed with exit code 3 for C:\\Program Files\\Velquor\\Gossamer\\Bin\\"
      "Velquor.Kdx.Rwbhub.dll\n");
  TRegistry reg(HKEY_CURRENT_USER);
  // One TRegistry is reused for the different IDEs. A key that does not open counts as an unknown
  // package, because the value is then not looked up.
  auto known = [&](const String& key, const String& value) {
    return reg.OpenKeyReadOnly(key + "\\Known Packages") && reg.ValueExists(value);
  };
  // What was done before the failure stays: the first two rows keep their entries, and so does the
  // part of the third that precedes its tool call. Nothing is rolled back.
  EXPECT_TRUE(known("Software\\Borland\\Delphi\\7.0", Win(kD7) + "Bin\\dclgoss70.bpl"));
  EXPECT_TRUE(known("Software\\Borland\\BDS\\4.0", Win(kD10) + "Bin\\Rowbench100.bpl"));
  EXPECT_TRUE(
      known("Software\\Embarcadero\\BDS\\18.0", Win(kD24) + "Bin\\Rowbench240.bpl"));  // before the tool
  // The fourth row is untouched: its key and its files are as seeded.
  auto subtree = [](const RawByteString& text) {
    TRegHive hive = TRegHive::Parse(text, "HKEY_CURRENT_USER");
    // Writes a key's path, its values and then its subkeys recursively, so two subtrees are equal
    // exactly when their texts are. It is a std::function because a lambda cannot call itself by
    // name.
    std::function<String(const TRegKeyNode&, const String&)> dump = [&](const TRegKeyNode& k,
                                                                        const String& path) {
      String out = path + "\n";
      for (const auto& v : k.Values) out += "  " + v.Name + "=" + v.Data + "\n";
      for (const auto& s : k.SubKeys) out += dump(*s, path + "\\" + s->Name);
      return out;
    };
    // Software and Borland are taken to exist, as the seed creates them; only the last step is
    // checked for null. The node belongs to the local hive, so it is turned into text before that
    // goes away.
    const TRegKeyNode* n =
        hive.Root().FindSubKey("Software")->FindSubKey("Borland")->FindSubKey("C++Builder");
    return n ? dump(*n, "C++Builder") : String();
  };
  EXPECT_EQ(subtree(HiveText(Root, "HKCU.reg")), subtree(hkcu));
  std::map<String, String> now = Files();
  for (const auto& [rel, content] : files)
    if (rel.rfind(kB6, 0) == 0) {
      // A seeded file that has been deleted fails here as well, since operator[] then yields empty
      // text in place of its content.
      EXPECT_EQ(now[rel], content) << rel;
    }
}

TEST_F(Seeded, CommandLinesThatDoNothing) {
  Seed(true);
  std::map<String, String> files = Files();
  String hkcu = HiveText(Root, "HKCU.reg");
  struct Case {
    std::vector<String> Args;
    // The cases expect 0 when there is nothing to do, 2 for a required switch or environment
    // variable that is missing, and 1 for an error raised while the IDE list is examined.
    int Code;
    const char* Err;
  };
  // In the last case Delphi 24 is installed and comes first, yet the checks at the end find
  // nothing changed: the whole list is examined before the first IDE is fitted.
  const Case cases[] = {
      {{}, 0, ""},
      {{"-CN=N/A", "-CV=24", "-N=x", "-FN=y", "-PATH=C:\\x"}, 0, ""},
      {{"-CN=Delphi", "-CV=24", "-N=DUMMY", "-FN=y", "-PATH=C:\\x"}, 0, ""},
      {{"-CN=Delphi", "-CV=24", "-N=x", "-FN=y"}, 2, "kdfitter: -PATH is not given; nothing was done\n"},
      {{"-CN=Delphi", "-CV=24", "-FN=y", "-PATH=C:\\x"}, 2, "kdfitter: -N is not given; nothing was done\n"},
      {{"-CN=Delphi|Delphi", "-CV=24", "-N=x", "-FN=y", "-PATH=C:\\x"},
       1,
       "Kdfitter.exe: Invalid IDE parameters list\n"},
      {{"-CN=Delphi|Delphi", "-CV=24|8", "-N=x", "-FN=y", "-PATH=C:\\x"},
       1,
       "Warning: Delphi 8 is not installed.\n"},
  };
  for (const Case& c : cases) {
    String err;
    EXPECT_EQ(Kdfitter(c.Args, &err), c.Code) << testing::PrintToString(c.Args);
    EXPECT_EQ(err, c.Err);
  }
  // Copied into a String because the pointer from getenv may no longer be good after unsetenv. It
  // must not be null, so the variable has to be set when the test gets here.
  String saved = getenv("ZEL_WINROOT");
  unsetenv("ZEL_WINROOT");
  String err;
  EXPECT_EQ(Kdfitter(kAll, &err), 2);
  EXPECT_NE(err.find("ZEL_WINROOT is not set"), String::npos);
  setenv("ZEL_WINROOT", saved.c_str(), 1);
  // One check for all the runs above, including the one without a root: no file, no user setting
  // and no tool call may result from any of them.
  EXPECT_EQ(Changed(Files(), files), std::vector<String>{});
  EXPECT_EQ(HiveText(Root, "HKCU.reg"), hkcu);
  EXPECT_EQ(test::ToolLog(Root), "");
}

TEST_F(Seeded, AnOldIdeWithoutItsDockSizesStopsTheRun) {
  Seed(true);
  // With the seeded desktop file gone, the run has to build one and so needs the dock sizes. The
  // next line replaces the integer 60 by a text that is not a number.
  fs::remove(Root.Dir() + "/" + kD7 + "Bin/Rowbench.dst");
  Values(HKEY_CURRENT_USER, "Software\\Borland\\Delphi\\7.0\\Main Window", {{"TopDockSiteHeight", "sixty"}});
  String err;
  EXPECT_EQ(Kdfitter({"-CN=Delphi", "-CV=7", "-N=Gossamer", "-FN=Gossamer Components", "-PATH=C:\\G", "-DM",
                      "-P=Win32"},
                     &err),
            1);
  EXPECT_EQ(err.rfind("Kdfitter.exe: ", 0), 0u) << err;
  // The message has to quote the offending text, so the user can find the bad value.
  EXPECT_NE(err.find("sixty"), String::npos) << err;
  // The sizes are read before the file is written, so the failure leaves no half-made layout
  // behind.
  EXPECT_FALSE(Root.Has(String(kD7) + "Bin/Rowbench.dst"));
}

TEST(DesktopTemplate, NumbersWorkedByHand) {
  struct Case {
    // The main window takes W as its Width, while Ht and Wt go out unchanged as ClientHeight and
    // ClientWidth.
    int Version, W, H, Ht, Wt;
    const char* Lines;  // inspector top and height, object tree top, tool window top
  };
  // d = H - Ht - 10; version 5: H = round(0.73 H), e = round(d / 2); else e = round(d / 3) - 15; c = Ht + 27.
  const Case cases[] = {
      {7, 1024, 768, 60, 1024, "Top=523 Height=218 Top=87 Top=305"},  // d 698, e 218, c 87
      {5, 1024, 768, 60, 1024, "Top=333 Height=246 Top=87 Top=87"},   // H 561, d 491, e 245.5 -> 246
      {5, 1024, 768, 62, 1024, "Top=333 Height=244 Top=89 Top=89"},   // d 489, e 244.5 -> 244 (to even)
      {6, 800, 600, 40, 800, "Top=403 Height=168 Top=67 Top=235"},    // d 550, e 183.3 -> 183 - 15
  };
  for (const Case& c : cases) {
    String t = DesktopTemplate(c.Version, c.W, c.H, c.Ht, c.Wt);
    // Returns "key=value" without its line end. The line break searched for before the key keeps
    // "Width" from matching inside "ClientWidth". The key must be in the section, since the search
    // does not stop at the next header.
    auto field = [&](const String& section, const String& key) {
      size_t s = t.find("[" + section + "]");
      size_t k = t.find("\r\n" + key + "=", s);
      size_t e = t.find("\r\n", k + 2);
      return t.substr(k + 2, e - k - 2);
    };
    String got = field("PropertyInspector", "Top") + " " + field("PropertyInspector", "Height") + " " +
                 field("ObjectTree", "Top") + " " + field("RwbToolWindow", "Top");
    EXPECT_EQ(got, c.Lines) << c.Version << " " << c.Ht;
    EXPECT_EQ(field("Main Window", "Width"), "Width=" + std::to_string(c.W));
    EXPECT_EQ(field("Main Window", "ClientWidth"), "ClientWidth=" + std::to_string(c.Wt));
    EXPECT_EQ(field("Main Window", "ClientHeight"), "ClientHeight=" + std::to_string(c.Ht));
    EXPECT_TRUE(t.ends_with("\r\n\r\n[DockHosts]\r\nDockHostCount=0\r\n"));
  }
}

}  // namespace
}  // namespace zel
