// The plug-in's shared library loaded by rwbhost into the IDE stand-in:
// the setup utility's registration, then a load that writes the default
// configuration into the registered folder, and with the debug log on the
// lines of the load, registration and unload in their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RwbFixture.h"
#include "windows/WinFiles.h"
#include "windows/WinRegistry.h"

namespace {

using namespace zel;
using zel::test::RunShell;
using zel::test::ShellQuote;
using zeltest::TRwbRoot;

// The log file is UTF-16LE; its lines without the time stamp.
std::vector<std::string> LogFileLines(const std::string& path) {
  // Binary mode keeps the bytes as they are, which the pairing below relies on.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  // Keeps the low byte of each two-byte unit, which is enough for the ASCII text compared here:
  // 'R', 0 becomes 'R'. The i + 1 bound ignores an odd last byte.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i];
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // A last line without a line break runs to the end of the text; pos then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Two tabs end the time stamp. A line without them is kept whole.
    size_t tab = line.find("\t\t");
    out.push_back(tab == std::string::npos ? line : line.substr(tab + 2));
    pos = end + 2;
  }
  return out;
}

// Runs three processes in turn on one root: the setup utility registers the package, the first
// host run writes the default configuration, and the second runs with the log switched on in that
// file. Each step needs what the one before it left on disk or in the registry.
TEST_F(TRwbRoot, RwbhostLoadsRegistersAndUnloadsThePlugIn) {
  const std::string ide = "C/Program Files (x86)/Embarcadero/Studio/18.0/";
  Root.Put(ide + "Bin/Rowbench240.bpl", "");
  Root.Put(ide + "Bin/bds.exe", "");
  Root.Put("C/Setup/kdfitter", zel::test::TWinRoot::ReadFile(ZEL_KDFITTER_EXE));
  // Put wrote only the contents, so the copy has to be made executable before the shell can start
  // it.
  std::filesystem::permissions(Root.Dir() + "/C/Setup/kdfitter", std::filesystem::perms::owner_all);
  {
    // The block ends the registry object's life before the setup utility starts.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Embarcadero\\BDS\\18.0", true));
    reg.WriteString("RootDir", "C:\\Program Files (x86)\\Embarcadero\\Studio\\18.0");
    ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", true));
    // The value's name is the full path of the package put in place above.
    reg.WriteInteger("C:\\Program Files (x86)\\Embarcadero\\Studio\\18.0\\Bin\\Rowbench240.bpl", 1);
  }
  std::string out;
  ASSERT_EQ(RunShell(ShellQuote(Root.Dir() + "/C/Setup/kdfitter") +
                         " -CN=Delphi -CV=24 -N=Gossamer '-FN=Gossamer Components' '-PATH=C:\\Program "
                         "Files\\G' -DM 2>&1",
                     &out),
            0)
      << out;
  String folder;
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Velquor\\Rowbench\\BDS\\18.0"));
    // The folder is read from what the utility registered, not assumed, and has to exist before
    // the host runs.
    folder = reg.ReadString("ConfigFilePath");
  }
  ASSERT_FALSE(folder.empty());
  std::filesystem::create_directories(WinPathToHost(folder));
  // The whole option is quoted as one word because its path holds spaces, parentheses and
  // backslashes that the shell would otherwise interpret.
  const std::string host = ShellQuote(ZEL_RWBHOST_EXE) +
                           " '--exe=C:\\Program Files (x86)\\Embarcadero\\Studio\\18.0\\Bin\\bds.exe'";
  ASSERT_EQ(RunShell(host + " 2>&1", &out), 0) << out;
  const std::string cfg = WinPathToHost(IncludeTrailingPathDelimiter(folder) + "Rowbench.cfg");
  // The test has not written this file itself, so the host run must have made it.
  ASSERT_TRUE(std::filesystem::exists(cfg));
  std::string text = zel::test::TWinRoot::ReadFile(cfg);
  EXPECT_NE(text.find("<GroupMode>0</GroupMode>"), std::string::npos);

  // The log on, into a folder of its own; the Tools menu is found.
  std::filesystem::create_directories(Root.Dir() + "/C/Logs");
  const size_t at = text.find("<Preferences>");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "<Preferences>", so the new elements become its first children.
  text.insert(at + 13, "<DebugMode>True</DebugMode><DebugPath>C:\\Logs</DebugPath>");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host starts again.
  std::ofstream(cfg, std::ios::binary) << text;
  ASSERT_EQ(RunShell(host + " 2>&1", &out), 0) << out;
  const std::vector<std::string> log = LogFileLines(Root.Dir() + "/C/Logs/Rowbench_ErrorEvents.log");
  const std::vector<std::string> order = {
      "RwbServicesProxy.Initialization - Try create TRwbApiProxy",
      "RwbServicesProxy.Initialization - success",
      "RwbDragAndDropIntf.Initialization - Try Register DragTarget",
      "RwbDragAndDropIntf.Initialization - success",
      "RwbExpert.Initialization - Try create TRwbToolWindow",
      "RwbExpert.Initialization - success",
      "procedure Register - Enter",
      "procedure Register - Try add product info",
      "procedure Register - Try create TRwbExpert",
      "procedure Register - Try call RegisterPackageWizard",
      "procedure Register - Try DockFrmExpert.AddToolsMeniItem",
      "TRwbExpert.AddToolsMenuItem - Try get IDE TMain menu object",
      "TRwbExpert.AddToolsMenuItem - try find tools menu",
      "TRwbExpert.AddToolsMenuItem - try add Rwb icon in IDE image list",
      "TRwbExpert.AddToolsMenuItem - Create custom menu item",
      "TRwbExpert.AddToolsMenuItem - try insert custom menu item in IDE main menu",
      "TRwbExpert.AddToolsMenuItem - success",
      "procedure Register - success",
      "***** Rowbench prepare to destroy *****",
      "RwbExpert.finalization: Try remove tool window...",
      "RwbExpert.finalization: success",
      "RwbServicesProxy.finalization: Try free RwbApiProxy object",
      "RwbServicesProxy.finalization: success",
  };
  size_t next = 0;
  // Walks the log once and moves on at each expected line, so other lines may stand between them.
  // For A, B expected, the log A, X, B gives 2, while B, A gives only 1.
  for (const std::string& line : log)
    if (next < order.size() && line == order[next]) ++next;
  EXPECT_EQ(next, order.size()) << "missing or out of order: " << (next < order.size() ? order[next] : "");
  // Covers the whole log, including lines the ordered list doesn't name. The search is
  // case-sensitive, hence both spellings.
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("RwbInterfaces."), std::string::npos) << line;
    EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
  }
}

}  // namespace
