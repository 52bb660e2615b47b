// The debug log: its line format, the preferences that switch it and place
// it, appending and creating, failures, and two processes at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "Rowbench/RwbUtils.h"
#include "RwbFixture.h"
#include "rtl/DateUtils.h"

namespace {

using namespace zel;
using zel::test::RunShell;
using zel::test::ShellQuote;
using zeltest::TRwbRoot;

// The tests write through TRwbUtils::AddLogMessage and then inspect the resulting file under the
// fixture's root, where a path such as C:\Logs appears as C/Logs. SetUp starts the configuration
// service, pins the log clock and switches logging on, so expected lines can be compared as exact
// text. Tests change preferences through Prefs(), which needs the service and so cannot be used
// after the service is reset. The two-process test gets its lines from child programs with their
// own clocks and therefore matches a pattern.
class RwbLog : public TRwbRoot {
protected:
  void SetUp() override {
    TRwbRoot::SetUp();
    Start();
    // The 250 milliseconds do not show in the log: the expected stamp is 13:39:05.
    SetLogClock([] { return EncodeDate(2026, 12, 19) + EncodeTime(13, 39, 5, 250); });
    Prefs()->SetValueByName(u"DebugMode", u"True");
  }
  TIntf<IRwbPreferences> Prefs() { return RwbConfigurationService->GetPreferences(); }
  // The log decoded by iconv.
  std::string Decoded(const std::string& rel) {
    std::string out;
    // iconv exits non-zero on an odd byte or an unpaired surrogate, so this also checks that the
    // file is well-formed UTF-16.
    EXPECT_EQ(RunShell("iconv -f UTF-16LE -t UTF-8 " + ShellQuote(Root.Dir() + "/" + rel), &out), 0);
    return out;
  }
};

TEST_F(RwbLog, LineFormat) {
  TRwbUtils::AddLogMessage(u"TEvents.OnComponentDelete - failed!");
  TRwbUtils::AddLogMessage(u"");
  // The second character lies outside the 16-bit range, so it takes a surrogate pair in the file
  // and four bytes once decoded.
  TRwbUtils::AddLogMessage(u"\u00e9\U0001F600");
  EXPECT_EQ(Decoded("C/IDE/bin/Rowbench_ErrorEvents.log"),
            "19.12.2026 13:39:05 -\t\tTEvents.OnComponentDelete - failed!\r\n"
            "19.12.2026 13:39:05 -\t\t\r\n"
            "19.12.2026 13:39:05 -\t\t\xC3\xA9\xF0\x9F\x98\x80\r\n");
  std::string raw = Root.Get("C/IDE/bin/Rowbench_ErrorEvents.log");
  // An octal escape ends after three digits, so "\0009" is a NUL followed by '9'.
  EXPECT_EQ(raw.substr(0, 4), std::string("1\0009\000", 4)) << "no byte-order mark";
}

TEST_F(RwbLog, DebugModeValues) {
  const struct {
    const char16_t* Value;
    bool On;
  } cases[] = {{u"True", true}, {u"TRUE", true}, {u"true", true},   {u"1", false},
               {u"yes", false}, {u"", false},    {u"False", false}, {u" True", false}};
  for (const auto& c : cases) {
    // Without this, a file left by an earlier "on" case would make a later "off" case fail.
    std::filesystem::remove(Root.Dir() + "/C/IDE/bin/Rowbench_ErrorEvents.log");
    Prefs()->SetValueByName(u"DebugMode", c.Value);
    TRwbUtils::AddLogMessage(u"x");
    EXPECT_EQ(Root.Has("C/IDE/bin/Rowbench_ErrorEvents.log"), c.On) << zeltest::U8(c.Value);
  }
}

TEST_F(RwbLog, DebugPathValues) {
  // Putting a file there makes the folder exist before the log is directed to it.
  Root.Put("C/Logs/keep", "");
  const struct {
    const char16_t* Value;
    const char* File;
  } cases[] = {{u"C:\\Logs", "C/Logs/Rowbench_ErrorEvents.log"},
               {u"C:\\Logs\\", "C/Logs/Rowbench_ErrorEvents.log"},
               {u"c:\\LOGS", "C/Logs/Rowbench_ErrorEvents.log"},
               {u"", "C/IDE/bin/Rowbench_ErrorEvents.log"}};
  for (const auto& c : cases) {
    Prefs()->SetValueByName(u"DebugPath", c.Value);
    TRwbUtils::AddLogMessage(u"here");
    EXPECT_EQ(Decoded(c.File), "19.12.2026 13:39:05 -\t\there\r\n") << zeltest::U8(c.Value);
    std::filesystem::remove(Root.Dir() + "/" + c.File);
  }
}

TEST_F(RwbLog, AppendsAndNeverTruncates) {
  // The explicit length keeps the embedded NULs: five characters of two bytes each.
  Root.Put("C/IDE/bin/Rowbench_ErrorEvents.log", std::string("o\0l\0d\0\r\0\n\0", 10));
  TRwbUtils::AddLogMessage(u"new");
  EXPECT_EQ(Decoded("C/IDE/bin/Rowbench_ErrorEvents.log"), "old\r\n19.12.2026 13:39:05 -\t\tnew\r\n");
  // A write that fails leaves the file as it was and the caller unharmed.
  const std::string before = Root.Get("C/IDE/bin/Rowbench_ErrorEvents.log");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal kills the process; ignored, it lets the write fail with an error
  // instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = saved;
  // With the soft limit at the current size, not even one more byte fits. The hard limit stays, so
  // the soft one can be raised again.
  low.rlim_cur = before.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  TRwbUtils::AddLogMessage(u"lost");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(Root.Get("C/IDE/bin/Rowbench_ErrorEvents.log"), before);
  // A log that cannot be opened (a folder of that name) ends the call quietly.
  Prefs()->SetValueByName(u"DebugPath", u"C:\\Dir");
  std::filesystem::create_directories(Root.Dir() + "/C/Dir/Rowbench_ErrorEvents.log");
  TRwbUtils::AddLogMessage(u"lost");
  EXPECT_TRUE(std::filesystem::is_directory(Root.Dir() + "/C/Dir/Rowbench_ErrorEvents.log"));
  // Without a service nothing is written.
  RwbConfigurationService.Reset();

  TRwbUtils::AddLogMessage(u"lost");
  EXPECT_EQ(Root.Get("C/IDE/bin/Rowbench_ErrorEvents.log"), before);
}

TEST_F(RwbLog, TwoProcessesAppendWholeLines) {
  Prefs()->SetValueByName(u"DebugMode", u"True");
  // The children share no memory with this process, so DebugMode must be saved for them to see it.
  RwbConfigurationService->Save();
  const std::string child = ShellQuote(ZEL_LOG_CHILD_EXE) + " 'C:\\IDE\\bin\\bds.exe' ";
  // A bare wait returns 0 even if a child fails; the counts below reveal that.
  ASSERT_EQ(RunShell(child + "A 1000 & " + child + "B 1000 & wait"), 0);
  std::string text = Decoded("C/IDE/bin/Rowbench_ErrorEvents.log");
  std::istringstream in(text);
  std::string line;
  int a = 0, b = 0, bad = 0;
  // getline strips only the \n, so the pattern has to include the \r.
  const std::regex whole(
      R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d -\t\t([AB]) line \d+ with some text to make the line longer than a few bytes\r)");
  std::smatch m;
  while (std::getline(in, line)) {
    // The whole line must match, so two interleaved messages count as bad.
    if (std::regex_match(line, m, whole))
      (m[1] == "A" ? a : b)++;
    else
      ++bad;
  }
  EXPECT_EQ(a, 1000);
  EXPECT_EQ(b, 1000);
  EXPECT_EQ(bad, 0);
}

}  // namespace
