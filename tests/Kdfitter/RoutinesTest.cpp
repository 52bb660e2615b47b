/*
 * Tests the setup helper routines one at a time on throwaway Windows roots. A test declares a
 * TWinRoot before it touches the registry, seeds keys with Write or files with Put, calls a
 * routine and reads the result back through ReadString, TRegistry or the log of the fake tools.
 * Within a test the registry state carries over from one block to the next, so the order of the
 * statements matters. DLLs with real version data come from BuildDll, which needs the MinGW
 * binutils on the host.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "FakeTools.h"
#include "Kdfitter/VqSetupUtils.h"
#include "rtl/Exceptions.h"
#include "support/WinRoot.h"
#include "windows/WinRegistry.h"
#include "windows/WinVersion.h"

namespace zel {
namespace {

using test::RunShell;
using test::ShellQuote;
using test::TWinRoot;

// Missing things come back as marker texts, so an expectation can tell an absent key from an
// absent value, and both from a value that is present but empty.
String ReadString(HKEY hive, const String& key, const String& name) {
  TRegistry reg(hive);
  if (!reg.OpenKeyReadOnly(key)) return "<no key>";
  if (!reg.ValueExists(name)) return "<no value>";
  return reg.ReadString(name);
}

// A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
// ASSERT_TRUE also requires the void return type.
void Write(HKEY hive, const String& key, const String& name, const String& data) {
  TRegistry reg(hive);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, data);
}

// Splitting drops one empty item at the end, so ";" gives one empty item and not two, while an
// empty item in the middle stays. Joining skips the empty ones wherever they stand.
TEST(SetupRoutines, PathLists) {
  EXPECT_EQ(SplitPathList("A;"), std::vector<String>{"A"});
  EXPECT_EQ(SplitPathList("A;;B"), (std::vector<String>{"A", "", "B"}));
  EXPECT_EQ(SplitPathList(";"), std::vector<String>{""});
  EXPECT_EQ(JoinPathList({"", "A", "", "B", ""}), "A;B");

  TWinRoot root;
  struct Case {
    const char* Before;
    const char* Item;
    bool Remove;
    const char* After;
  };
  const Case cases[] = {
      {"c:\\x\\lib;D:\\Y", "C:\\X\\Lib", false, "c:\\x\\lib;D:\\Y"},  // present: nothing written
      {"c:\\x\\lib;D:\\Y", "C:\\X\\Lib", true, "D:\\Y"},
      {"A;;B", "Z", true, "A;B"},  // a removal always rewrites
      {"A;;B", "Z", false, "A;B;Z"},
      {"", "Z", false, "Z"},
      {"C:\\\xC3\xA9t\xC3\xA9", "c:\\\xC3\x89T\xC3\x89", true, ""},  // locale-aware case
  };
  // The cases share one registry value; the Write at the top sets it anew, so no case sees the
  // result of the one before.
  for (const Case& c : cases) {
    Write(HKEY_CURRENT_USER, "Software\\Ide\\Library", "Search Path", c.Before);
    UpdatePathListValue("Software\\Ide\\Library", "Search Path", c.Item, c.Remove);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Ide\\Library", "Search Path"), c.After) << c.Before;
  }
  // Adding to a list whose key does not exist creates neither the key nor the value.
  UpdatePathListValue("Software\\Ide\\Library\\Win64", "Search Path", "X", false);
  EXPECT_FALSE(TRegistry(HKEY_CURRENT_USER).KeyExists("Software\\Ide\\Library\\Win64"));
  // A removal from a list that is not there leaves it not there.
  Write(HKEY_CURRENT_USER, "Software\\Ide\\CppPaths", "Other", "x");
  UpdatePathListValue("Software\\Ide\\CppPaths", "SearchPath", "X", true);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Ide\\CppPaths", "SearchPath"), "<no value>");
}

TEST(SetupRoutines, RegistryValues) {
  TWinRoot root;
  Write(HKEY_CURRENT_USER, "K", "foo", "1");
  Write(HKEY_CURRENT_USER, "K", "Other", "2");
  // The name is matched without regard to case: "foo" is the value replaced, and the new one takes
  // the spelling "Foo" and the last place. The final two arguments ask for key creation and for
  // removal.
  UpdateRegValue("K", "Foo", "3", HKEY_CURRENT_USER, false, false);
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<String>{"Other", "Foo"}));  // deleted, then written anew
  }
  UpdateRegValue("K", "FOO", "", HKEY_CURRENT_USER, false, true);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "K", "foo"), "<no value>");
  // Keys are created only when asked, and never on removal.
  UpdateRegValue("New", "a", "b", HKEY_CURRENT_USER, false, false);
  UpdateRegValue("New", "a", "b", HKEY_CURRENT_USER, true, true);
  EXPECT_FALSE(TRegistry(HKEY_CURRENT_USER).KeyExists("New"));
  // An empty value name addresses the key's default value.
  UpdateRegValue("New\\Sub", "", "default", HKEY_CLASSES_ROOT, true, false);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "New\\Sub", ""), "default");

  // Cleanups take the values naming one package file, whatever its folder or case.
  for (const char* name :
       {"C:\\Old\\Bin\\PG240.bpl", "c:\\x\\pg240.BPL", "C:\\Other\\xpg240.bpl", "pg240.bpl.bak"})
    Write(HKEY_CURRENT_USER, "Known", name, "d");
  // The text has to be the whole last path component: the first two names go, "xpg240.bpl" stays
  // because another letter precedes the match, and "pg240.bpl.bak" because more follows it.
  DeleteValuesContaining("Known", "pg240.bpl");
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Known"));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<String>{"C:\\Other\\xpg240.bpl", "pg240.bpl.bak"}));
  }
  DeleteValuesContaining("Known", "\\XPG240.bpl");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Known", "C:\\Other\\xpg240.bpl"), "<no value>");

  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("V", true));
    reg.WriteString("s", "text");
    reg.WriteInteger("n", 60);
    reg.WriteBinaryData("b", "\x01");
    reg.WriteString("dclfmxstd240.bpl", "FireMonkey");
  }
  // A string and an integer keep their kind, binary data arrives as a string, and a missing key
  // gives a Variant that converts to empty text.
  EXPECT_EQ(ReadRegValue("V", "s", HKEY_CURRENT_USER), Variant(String("text")));
  EXPECT_EQ(ReadRegValue("V", "n", HKEY_CURRENT_USER).AsInteger(), 60);
  EXPECT_TRUE(ReadRegValue("V", "b", HKEY_CURRENT_USER).IsString());
  EXPECT_EQ(VarToStr(ReadRegValue("None", "s", HKEY_CURRENT_USER)), "");
  String name;
  Variant data;
  // Unlike DeleteValuesContaining, this search accepts the text anywhere in the name, here after
  // "dcl".
  EXPECT_TRUE(FindValueContaining("V", "fmxstd240", HKEY_CURRENT_USER, name, data));
  EXPECT_EQ(name, "dclfmxstd240.bpl");
  EXPECT_EQ(VarToStr(data), "FireMonkey");
  EXPECT_FALSE(FindValueContaining("V", "FMXSTD240", HKEY_CURRENT_USER, name, data));  // case-sensitive
  // The hit above left a name in this variable, so the empty text shows that a miss clears it.
  EXPECT_EQ(name, "");

  UpdateAssemblyFolder("Ide", "C:\\P\\Bin", "Velquor.Kdx", false);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Ide\\AssemblyFolders\\Velquor.Kdx", ""), "C:\\P\\Bin");
  // Removal takes the whole subkey, not just its default value, and works with an empty folder.
  UpdateAssemblyFolder("Ide", "", "Velquor.Kdx", true);
  EXPECT_FALSE(TRegistry(HKEY_CURRENT_USER).KeyExists("Ide\\AssemblyFolders\\Velquor.Kdx"));

  EXPECT_FALSE(IsAppmethodIDE("Ide"));
  Write(HKEY_CURRENT_USER, "Ide\\Personalities", "", "AppMethod");
  EXPECT_TRUE(IsAppmethodIDE("Ide"));
}

TEST(SetupRoutines, SharedCountsSdkRootsAndVersions) {
  TWinRoot root;
  const String shared = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  Write(HKEY_LOCAL_MACHINE, shared, "C:\\S\\a.bpl", "2");
  Write(HKEY_LOCAL_MACHINE, shared, "C:\\S\\bad.bpl", "two");
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(shared, true));
    reg.WriteInteger("C:\\S\\d.bpl", 1);
    reg.WriteBinaryData("C:\\S\\b.bpl", RawByteString("\x03\x01", 2));
    reg.WriteBinaryData("C:\\S\\long.bpl", RawByteString(5, '\x01'));
  }
  EXPECT_EQ(GetSharedDllCount("C:\\S\\a.bpl"), 2);
  EXPECT_EQ(GetSharedDllCount("C:\\S\\d.bpl"), 1);
  // Binary counts are read low byte first: 03 01 is 0x03 + 0x01 * 256 = 0x103. Five bytes do not
  // fit a 32-bit count, so the next case gives 0.
  EXPECT_EQ(GetSharedDllCount("C:\\S\\b.bpl"), 0x103);
  EXPECT_EQ(GetSharedDllCount("C:\\S\\long.bpl"), 0);
  EXPECT_EQ(GetSharedDllCount("C:\\S\\none.bpl"), 0);
  EXPECT_THROW(GetSharedDllCount("C:\\S\\bad.bpl"), EConvertError);

  const String net = "SOFTWARE\\Microsoft\\.NETFramework";
  Write(HKEY_LOCAL_MACHINE, net, "sdkInstallRootv1.1", "C:\\SDK11\\");
  Write(HKEY_LOCAL_MACHINE, net, "sdkInstallRootv2.0", "C:\\SDK20\\");
  Write(HKEY_LOCAL_MACHINE, net, "sdkInstallRootvX.0", "C:\\Bad\\");
  Write(HKEY_LOCAL_MACHINE, net, "sdkInstallRootv1.3", "C:\\SDK13\\");
  // The major version must be equal and the minor at least the one asked for: v1.1 and v1.3 both
  // qualify here, neither does for 1.4, and the "vX.0" name is passed over.
  EXPECT_EQ(FindNetSdkRoot(1, 1), "C:\\SDK13\\");  // the last match wins
  EXPECT_EQ(FindNetSdkRoot(1, 4), "");
  EXPECT_EQ(FindNetSdkRoot(2, 0), "C:\\SDK20\\");
  EXPECT_EQ(FindNetSdkRoot(3, 0), "");

  EXPECT_EQ(GetInteropAssemblyVersion(24), "13.2.1.18000");
  EXPECT_EQ(GetInteropAssemblyVersion(9), "13.2.1.3000");
  EXPECT_TRUE(IsWinHelpIDE("Delphi", 7));
  EXPECT_FALSE(IsWinHelpIDE("Delphi", 8));
  EXPECT_TRUE(IsWinHelpIDE("CBuilder", 4));
  EXPECT_FALSE(IsWinHelpIDE("CBuilder", 7));
  EXPECT_FALSE(IsWinHelpIDE("delphi", 5));
}

// A DLL with a version resource, built by the MinGW tools for a machine.
String BuildDll(const TWinRoot& root, const char* prefix, const char* emulation, const char* target) {
  // The file and product versions differ in every part, so a routine that read the wrong one would
  // show. 65535 is the largest value a 16-bit part can hold.
  root.Put("build/v.rc",
           "1 VERSIONINFO\n"
           "FILEVERSION 1,2,3,4\n"
           "PRODUCTVERSION 13,2,65535,18000\n"
           "BEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904b0\"\n  BEGIN\n"
           "   VALUE \"ProductName\", \"Velquor\\0\"\n  END\n END\nEND\n");
  String b = root.Dir() + "/build/";
  String dll = root.Dir() + "/C/P/Bin/Velquor.Gossamer.dll";
  RunShell("mkdir -p " + ShellQuote(root.Dir() + "/C/P/Bin"));
  // windres turns the script into an object file and ld links it alone into a DLL; "-e 0" gives it
  // no entry point, as there is no code to run.
  String cmd = String(prefix) + "windres --preprocessor=cpp -F " + target + " -i " + ShellQuote(b + "v.rc") +
               " -o " + ShellQuote(b + "v.o") + " && " + prefix + "ld -m " + emulation + " --dll -e 0 -o " +
               ShellQuote(dll) + " " + ShellQuote(b + "v.o");
  // A failed build is recorded but does not stop the test, and the returned path then names no
  // fresh DLL. ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(RunShell(cmd + " 2>&1"), 0) << cmd;
  return dll;
}

TEST(SetupRoutines, FileVersionEqualsPefile) {
  struct Case {
    const char* Prefix;
    const char* Emulation;
    const char* Target;
  };
  const Case cases[] = {
      {"x86_64-w64-mingw32-", "i386pep", "pe-x86-64"},
      {"i686-w64-mingw32-", "i386pe", "pe-i386"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    TWinRoot root;
    String dll = BuildDll(root, c.Prefix, c.Emulation, c.Target);
    String oracle;
    // pefile serves as an independent reader. Each 32-bit half holds two parts, the high word
    // first, so the upper half splits into 13 and 2.
    ASSERT_EQ(
        RunShell("/usr/bin/python3 -c \"import pefile,sys; pe=pefile.PE(sys.argv[1]); "
                 "f=pe.VS_FIXEDFILEINFO[0]; print('%d.%d.%d.%d' % (f.ProductVersionMS>>16, "
                 "f.ProductVersionMS&0xffff, f.ProductVersionLS>>16, f.ProductVersionLS&0xffff), end='')\" " +
                     ShellQuote(dll),
                 &oracle),
        0);
    EXPECT_EQ(oracle, "13.2.65535.18000");  // not the file version 1.2.3.4
    // The path is all lower case while the file on disk is not, so the lookup has to ignore case.
    EXPECT_EQ(GetFileVersionText("c:\\p\\bin\\velquor.gossamer.dll"), oracle);
  }
  TWinRoot root;
  // The text has the "MZ" signature but no valid headers behind it; the result is empty text, not
  // an exception.
  root.Put("C/P/plain.dll", "MZ not really a program");
  EXPECT_EQ(GetFileVersionText("C:\\P\\plain.dll"), "");
  EXPECT_EQ(GetFileVersionText("C:\\P\\missing.dll"), "");
}

TEST(SetupRoutines, AssemblyCacheTools) {
  TWinRoot root;
  // Drops SDK roots remembered from an earlier root; the call at the end does the same for tests
  // that follow.
  ClearNetSdkRoots();
  test::PutFakeTool(root, "C/SDK11/Bin/GacUtil.exe");
  test::PutFakeTool(root, "C/SDK20/Bin/GacUtil.exe");
  const String net = "SOFTWARE\\Microsoft\\.NETFramework";
  Write(HKEY_LOCAL_MACHINE, net, "sdkInstallRootv1.1", "C:\\SDK11\\");
  Write(HKEY_LOCAL_MACHINE, net, "sdkInstallRootv2.0", "C:\\SDK20\\");
  String dll = BuildDll(root, "x86_64-w64-mingw32-", "i386pep", "pe-x86-64");
  const String path = "C:\\P\\Bin\\Velquor.Gossamer.dll";

  GacRegisterAssembly("", path, 9, false);
  GacRegisterAssembly("", path, 11, true);  // another SDK than version 9's
  // Versions 9, 11 and 10 go to SDK11, SDK20 and SDK11 again, so a root wrongly kept from the
  // previous call would show in the log.
  GacRegisterAssembly("", path, 10, false);
  GacRegisterAssembly("C:\\SDK20", "C:\\P\\Bin\\Missing.dll", 9, false);  // no file: nothing
  // Installing passes the file's path, but removing passes the full assembly name, built from the
  // file name without ".dll" and the DLL's product version.
  EXPECT_EQ(test::ToolLog(root),
            "C/SDK11/Bin/GacUtil.exe [/i] [C:\\P\\Bin\\Velquor.Gossamer.dll]\n"
            "C/SDK20/Bin/GacUtil.exe [/u] [Velquor.Gossamer, Version=13.2.65535.18000, Culture=neutral, "
            "PublicKeyToken=5c3a1b9d7e2f4a60]\n"
            "C/SDK11/Bin/GacUtil.exe [/i] [C:\\P\\Bin\\Velquor.Gossamer.dll]\n");

  // The text occurs in the path argument, so the fake tool logs its call and then exits 3. It is
  // unset again before the next case, which expects a different error.
  setenv("FAKE_TOOL_FAIL_ON", "Gossamer", 1);
  try {
    GacRegisterAssembly("", path, 9, false);
    ADD_FAILURE() << "a failing tool went unnoticed";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "GacUtil.exe failed with exit code 3 for C:\\P\\Bin\\Velquor.Gossamer.dll");
  }
  unsetenv("FAKE_TOOL_FAIL_ON");
  // Without an SDK for the version, the companion tool beside the program is
  // needed; this test program does not live in the root.
  try {
    GacRegisterAssembly("", path, 24, false);
    ADD_FAILURE() << "no tool, no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can not find .Net Framework SDK");
  }
  ClearNetSdkRoots();
}

}  // namespace
}  // namespace zel
