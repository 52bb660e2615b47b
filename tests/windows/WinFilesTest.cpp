/*
 * Checks the Windows file, process and message box calls against real files in a temporary folder.
 * Each file test makes a TWinRoot, which points ZEL_WINROOT at that folder; calls then take
 * Windows paths, and the results are checked through host paths. Several tests change state of the
 * whole process, such as the current folder, the file size limit or the message box sink, and put
 * it back before they end, because later tests share it.
 */
#include "windows/WinFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include <filesystem>

#include "support/WinRoot.h"
#include "windows/WinMessages.h"
#include "windows/WinProcess.h"

namespace zel {
namespace {

using test::TWinRoot;

TEST(WinFiles, PathsMapUnderTheRootIgnoringCase) {
  TWinRoot root;
  root.Put("C/Program Files/Ide/Bin/Default.BPR", "x");
  const String r = root.Dir();
  struct Case {
    const char* Win;
    String Host;
  };
  // Parts that exist take the spelling found on disk, while parts that do not, like New and
  // File.txt, keep the one given. Doubled slashes and "." vanish, and a rooted path without a
  // drive lands on C.
  const Case cases[] = {
      {"C:\\Program Files\\Ide\\Bin\\Default.BPR", r + "/C/Program Files/Ide/Bin/Default.BPR"},
      {"c:\\PROGRAM FILES\\ide\\bin\\default.bpr", r + "/C/Program Files/Ide/Bin/Default.BPR"},
      {"C:/program files//ide\\.\\Bin\\New\\File.txt", r + "/C/Program Files/Ide/Bin/New/File.txt"},
      {"\\Program Files", r + "/C/Program Files"},
      {"D:\\x", r + "/D/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(WinPathToHost(c.Win), c.Host) << c.Win;
  EXPECT_TRUE(FileExists("c:\\program files\\IDE\\BIN\\DEFAULT.bpr"));
  EXPECT_TRUE(DirectoryExists("C:\\PROGRAM FILES"));
  EXPECT_FALSE(FileExists("C:\\Program Files"));
  // Refused are a relative path, a server share, a path that climbs above its drive (one ".."
  // undoes "a", the second leaves C:), and names holding a quote, a line break or a second colon.
  for (const char* bad :
       {"relative\\x", "\\\\server\\share", "C:\\a\\..\\..\\etc", "C:\\a\"b", "C:\\a\nb", "C:\\a:b"})
    EXPECT_THROW(WinPathToHost(bad), EWinPathError) << bad;
  EXPECT_EQ(HostPathToWin(r + "/C/Program Files/Ide"), "C:\\Program Files\\Ide");
  // A host path outside the root has no Windows form and gives empty text, not an error.
  EXPECT_EQ(HostPathToWin("/etc/passwd"), "");
}

TEST(WinFiles, NoRootIsAClearError) {
  // The root object is made even though its variable is removed at once: its destructor restores
  // whatever ZEL_WINROOT held before the test.
  TWinRoot root;
  unsetenv("ZEL_WINROOT");
  EXPECT_FALSE(WinRootGiven());
  EXPECT_THROW(WinPathToHost("C:\\x"), EWinPathError);
}

TEST(WinFiles, ReadWriteCopyAndReadOnly) {
  TWinRoot root;
  root.Put("C/d/a.txt", "alpha");
  EXPECT_EQ(ReadFileBytes("C:\\D\\A.TXT"), "alpha");
  // The differently spelled name must reach the existing a.txt. On a case-sensitive file system a
  // plain open would create a second file beside it.
  WriteFileBytes("C:\\d\\A.txt", "be");
  EXPECT_EQ(root.Get("C/d/a.txt"), "be");
  EXPECT_TRUE(CopyFile("C:\\d\\a.txt", "C:\\d\\b.txt", true));
  EXPECT_FALSE(CopyFile("C:\\d\\a.txt", "C:\\d\\B.TXT", true));  // never overwritten
  EXPECT_FALSE(CopyFile("C:\\d\\none.txt", "C:\\d\\c.txt", true));
  EXPECT_THROW(ReadFileBytes("C:\\d\\none.txt"), EInOutError);
  // A file without write permission counts as read-only here, and writing to it fails until
  // ClearFileReadOnly is called.
  chmod((root.Dir() + "/C/d/a.txt").c_str(), 0444);
  EXPECT_TRUE(IsFileReadOnly("C:\\d\\a.txt"));
  EXPECT_THROW(WriteFileBytes("C:\\d\\a.txt", "x"), EInOutError);
  ClearFileReadOnly("C:\\d\\a.txt");
  WriteFileBytes("C:\\d\\a.txt", "x");
  EXPECT_EQ(root.Get("C/d/a.txt"), "x");
}

TEST(WinFiles, CurrentFolderAndRelativeNames) {
  TWinRoot root;
  SetApplicationExeName("C:\\IDE\\bin\\bds.exe");
  // An empty current folder stands for the folder of the program, here C:\IDE\bin. A name with a
  // drive or a leading backslash is already rooted and comes back unchanged.
  SetCurrentDir("");
  const struct {
    const char* Current;
    const char* Name;
    const char* Expanded;
  } cases[] = {{"", "Rowbench.cfg", "C:\\IDE\\bin\\Rowbench.cfg"},
               {"C:\\Work\\", "a\\b.txt", "C:\\Work\\a\\b.txt"},
               {"D:\\W", "x", "D:\\W\\x"},
               {"C:\\Work", "C:\\abs", "C:\\abs"},
               {"C:\\Work", "\\rooted", "\\rooted"}};
  for (const auto& c : cases) {
    SetCurrentDir(c.Current);
    EXPECT_EQ(ExpandFileName(c.Name), c.Expanded) << c.Name;
  }
  SetCurrentDir("");
  EXPECT_EQ(GetCurrentDir(), "C:\\IDE\\bin");
  SetApplicationExeName("");
}

TEST(WinFiles, AtomicReplaceAndAppend) {
  TWinRoot root;
  root.Put("C/d/f", "old");
  WriteFileAtomic("C:\\D\\F", "new content");
  EXPECT_EQ(root.Get("C/d/f"), "new content");
  // A target that cannot be replaced (a folder of that name) stays, and no
  // temporary file is left.
  std::filesystem::create_directories(root.Dir() + "/C/d/g/sub");
  EXPECT_THROW(WriteFileAtomic("C:\\d\\g", "x"), EInOutError);
  EXPECT_TRUE(std::filesystem::is_directory(root.Dir() + "/C/d/g"));
  // Only the file f and the folder g may be there. A leftover temporary file would make three.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.Dir() + "/C/d"))
    entries += bool(e.path().c_str());
  EXPECT_EQ(entries, 2);
  AppendFileBytes("C:\\d\\log", "a");
  AppendFileBytes("C:\\d\\log", "bc");
  EXPECT_EQ(root.Get("C/d/log"), "abc");
  EXPECT_THROW(AppendFileBytes("C:\\d\\g", "x"), EInOutError);
}

TEST(WinFiles, AFailedRewriteLeavesTheFileAsItWas) {
  TWinRoot root;
  root.Put("C/d/a.txt", "the old text");
  // An unusual mode, so that the last check can tell kept permissions from those a new file would
  // get.
  chmod((root.Dir() + "/C/d/a.txt").c_str(), 0640);
  // A file size limit makes the write fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 4096;
  // Crossing the limit raises SIGXFSZ, which ends the process by default. Once ignored, the write
  // itself fails and the error can be tested.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(WriteFileBytes("C:\\d\\a.txt", String(100000, 'n')), EInOutError);
  // The limit is lifted before the signal handler is restored, so no write in between can kill the
  // test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(root.Get("C/d/a.txt"), "the old text");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Dir() + "/C/d"),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
  // A rewrite keeps the file's permissions.
  WriteFileBytes("C:\\d\\a.txt", "new");
  EXPECT_EQ(root.Get("C/d/a.txt"), "new");
  struct stat st {};
  ASSERT_EQ(stat((root.Dir() + "/C/d/a.txt").c_str(), &st), 0);
  // The mask leaves only the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WinProcess, RunsAnArgvAndGivesTheExitCode) {
  TWinRoot root;
  String log = root.Dir() + "/log";
  root.Put("C/Tools/t.exe",
           "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + log + "\nexit 7\n");
  chmod((root.Dir() + "/C/Tools/t.exe").c_str(), 0755);
  // Arguments arrive one by one and no shell reads them: the quotes, spaces and semicolon stay
  // inside one argument, and the empty one is kept.
  EXPECT_EQ(RunProcessAndWait("C:\\TOOLS\\T.EXE", {"/i", "a \"b\" c; rm -rf /", ""}, SW_HIDE), 7);
  EXPECT_EQ(TWinRoot::ReadFile(log), "[/i]\n[a \"b\" c; rm -rf /]\n[]\n");
  // A program that cannot be found gives -1.
  EXPECT_EQ(RunProcessAndWait("C:\\Tools\\missing.exe", {}, SW_HIDE), -1);
}

TEST(WinMessages, BoxesReachTheSink) {
  String seen;
  // The sink is process-wide and this one refers to the local string, so the old sink goes back
  // before the test ends.
  TMessageBoxSink old =
      SetMessageBoxSink([&](const String& t, const String& c, uint32_t) { seen = c + "|" + t; });
  EXPECT_EQ(MessageBox("Delphi 24 is not installed.", "Warning", MB_OK), IDOK);
  SetMessageBoxSink(old);
  EXPECT_EQ(seen, "Warning|Delphi 24 is not installed.");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

}  // namespace
}  // namespace zel
