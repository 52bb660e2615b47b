// The Windows code-page and time-zone services beneath this module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "VqFunctions/VqFunctions.h"
#include "rtl/Exceptions.h"
#include "windows/WinErrors.h"
#include "windows/WinNls.h"
#include "windows/WinTimeZone.h"

using namespace zel;

TEST(CodePageServices, ActiveCodePageIsSettable) {
  // The active code page is shared by the whole process, so the test has to hand it back as it
  // found it.
  uint32_t saved = GetACP();
  SetACP(932);
  EXPECT_EQ(GetACP(), 932u);
  TCPInfo info;
  // CP_ACP stands for whichever page is active, so this describes page 932 and not a fixed
  // default.
  ASSERT_TRUE(GetCPInfo(CP_ACP, info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  // An unknown page is refused before anything changes: 932 is still active afterwards.
  EXPECT_THROW(SetACP(12345), EArgumentException);
  EXPECT_EQ(GetACP(), 932u);
  SetACP(saved);
  EXPECT_EQ(GetACP(), saved);
}

TEST(CodePageServices, MaxCharSize) {
  struct Case {
    uint32_t cp;
    uint32_t max;
  } cases[] = {{1252, 1}, {20127, 1}, {20866, 1}, {932, 2},  {936, 2},
               {949, 2},  {950, 2},   {54936, 4}, {65001, 4}};
  // MaxCharSize is the longest encoding of one character in bytes, which callers can use to size a
  // buffer.
  for (const auto& c : cases) {
    TCPInfo info;
    ASSERT_TRUE(GetCPInfo(c.cp, info)) << c.cp;
    EXPECT_EQ(info.MaxCharSize, c.max) << c.cp;
    EXPECT_EQ(info.DefaultChar[0], '?');
  }
  TCPInfo info;
  // Unlike SetACP, an unknown page does not throw here; the reason is left in the last error.
  EXPECT_FALSE(GetCPInfo(12345, info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePageServices, ConversionSizesAndFailures) {
  // In UTF-8 this takes 1 + 2 + 4 = 7 bytes; in UTF-16 it is 1 + 1 + 2 = 4 units, since the last
  // character needs a surrogate pair.
  const std::u16string text = u"a\u00e9\U0001F600";
  const int n = static_cast<int>(text.size());
  // Size needed, then exactly that room.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0), 7);
  std::string out(7, '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.data(), n, out.data(), 7), 7);
  EXPECT_EQ(out, "a\xc3\xa9\xf0\x9f\x98\x80");
  // Too little room: 0, the reason, nothing written.
  std::string small(6, '_');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.data(), n, small.data(), 6), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, "______");
  // -1: up to and including the terminating zero.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);

  // The way back counts UTF-16 units, not bytes or characters: seven bytes need room for four
  // units, and three are refused.
  std::u16string wide(4, u'_');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, out.data(), 7, wide.data(), 4), 4);
  EXPECT_EQ(wide, text);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, out.data(), 7, wide.data(), 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Each call is wrapped in a function so that it runs inside the loop, after the last error has
  // been cleared, and not while the table is built.
  struct Bad {
    std::function<int()> call;
    uint32_t error;
  } bad[] = {
      {[] { return MultiByteToWideChar(12345, 0, "a", 1, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {[] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {[] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {[] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 5); }, ERROR_INVALID_PARAMETER},
      {[] { return MultiByteToWideChar(CP_UTF8, 0x1000, "a", 1, nullptr, 0); }, ERROR_INVALID_FLAGS},
      {[] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xff", 1, nullptr, 0); },
       ERROR_NO_UNICODE_TRANSLATION},
      {[] { return WideCharToMultiByte(12345, 0, u"a", 1, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {[] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -2, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {[] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xdc00", 1, nullptr, 0); },
       ERROR_NO_UNICODE_TRANSLATION},
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    // Neighbouring cases expect the same code. Without the reset, a call that failed but set no
    // error could pass on the one left by the case before.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(bad[i].call(), 0) << i;
    EXPECT_EQ(GetLastError(), bad[i].error) << i;
  }
  // The error number passed in becomes both the exception's code and the source of its message.
  // FAIL is reached only if nothing is thrown.
  try {
    RaiseLastWin32Error(ERROR_INSUFFICIENT_BUFFER);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.GetErrorCode(), 122);
    EXPECT_STREQ(e.what(), "System Error.  Code: 122.\nThe data area passed to a system call is too small.");
  }
}

TEST(CodePageServices, ReplacesWhatCannotBeConverted) {
  // A code page without the character gives one "?" for it, even when it takes two UTF-16 units.
  // UTF-8 writes U+FFFD instead, three bytes for each lone surrogate.
  struct Case {
    uint32_t cp;
    std::u16string text;
    std::string bytes;
  } toBytes[] = {
      {1252, u"a\u0416b", "a?b"},  // not in 1252
      {1252, u"\U0001F600", "?"},  // one character, one "?"
      {1252, u"\xd800x", "?x"},    // lone surrogate
      {CP_UTF8, u"a\xdc00\xd800", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {932, u"\u65e5\u0416\u00e9", "\x93\xfa\x84\x47?"},
  };
  for (const auto& c : toBytes) {
    AnsiString out = WideToAnsi(c.text, c.cp);
    EXPECT_EQ(out, c.bytes) << c.cp;
  }
  // Reading resumes right after the bad part. The ten bytes for page 1200 are the units 0041 D800
  // 0042 D83D DE00: D800 has no partner and is replaced, while the last two make one character.
  struct Back {
    uint32_t cp;
    std::string bytes;
    std::u16string text;
  } toText[] = {
      {CP_UTF8,
       "a\xff"
       "b",
       u"a\xfffd"
       u"b"},
      {CP_UTF8, "\xc3", u"\xfffd"},  // cut short
      {CP_UTF8, "\xe2\x82\xac\x80\xe2\x82\xac", u"\u20ac\xfffd\u20ac"},
      {932, "\x93\xfa\xff\x93\xfa", u"\u65e5\xfffd\u65e5"},
      // UTF-16: a lone high surrogate is one unit long; a pair is read whole.
      {1200,
       std::string("A\0\0\xd8"
                   "B\0\x3d\xd8\0\xde",
                   10),
       u"A\xfffd"
       u"B\U0001F600"},
      {1201, std::string("\xd8\0\0A", 4),
       u"\xfffd"
       u"A"},
  };
  for (const auto& c : toText) EXPECT_EQ(AnsiToWide(c.bytes, c.cp), c.text) << c.cp;
}

namespace {

// Sets TZ for one test and restores it.
class ZoneScope {
public:
  // The old value is copied into a string because setenv may invalidate the pointer from getenv.
  // The C library takes up the new zone at tzset.
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    if (FHad) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // An unset TZ and an empty one mean different things to the C library, so FHad decides between
  // setting and unsetting.
  ~ZoneScope() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool FHad = false;
  std::string FOld;
};

// In these rules wDay holds the occurrence of the weekday within the month, with 5 for the last
// one: "3/0/5 2:0" is the last Sunday in March at 2:00.
std::string Date(const TSystemTime& t) {
  return std::to_string(t.wMonth) + "/" + std::to_string(t.wDayOfWeek) + "/" + std::to_string(t.wDay) + " " +
         std::to_string(t.wHour) + ":" + std::to_string(t.wMinute);
}

}  // namespace

TEST(TimeZoneServices, ZoneInformationFromTheCLibrary) {
  struct Case {
    const char* tz;
    int bias;
    int daylightBias;
    std::u16string standardName, daylightName;
    std::string daylightDate, standardDate;  // month/weekday/occurrence h:m
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, u"CET", u"CEST", "3/0/5 2:0", "10/0/5 3:0"},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, u"EST", u"EDT", "3/0/2 2:0", "11/0/1 2:0"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, u"AEST", u"AEDT", "10/0/1 2:0", "4/0/1 3:0"},
      {"<+0530>-5:30", -330, 0, u"+0530", u"+0530", "0/0/0 0:0", "0/0/0 0:0"},
      {"UTC0", 0, 0, u"UTC", u"UTC", "0/0/0 0:0", "0/0/0 0:0"},
  };
  // The bias is in minutes and is what must be added to local time to get UTC, the same direction
  // as in a POSIX zone string: CET-1 gives -60 and EST5 gives 300. The daylight bias comes on top,
  // so CEST is at -120 in all.
  for (const auto& c : cases) {
    ZoneScope zone(c.tz);
    TTimeZoneInformation info;
    uint32_t id = GetTimeZoneInformation(info);
    EXPECT_EQ(info.Bias, c.bias) << c.tz;
    EXPECT_EQ(info.StandardBias, 0) << c.tz;
    EXPECT_EQ(info.DaylightBias, c.daylightBias) << c.tz;
    EXPECT_EQ(std::u16string(info.StandardName), c.standardName) << c.tz;
    EXPECT_EQ(std::u16string(info.DaylightName), c.daylightName) << c.tz;
    EXPECT_EQ(Date(info.DaylightDate), c.daylightDate) << c.tz;
    EXPECT_EQ(Date(info.StandardDate), c.standardDate) << c.tz;
    // A zone without daylight saving time has no changeover dates, and its id says neither
    // standard nor daylight.
    if (c.daylightBias == 0) {
      EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN) << c.tz;
    } else {
      // The right id depends on the day the test runs, so the C library is asked whether daylight
      // saving time holds now.
      time_t now = time(nullptr);
      struct tm tm {};
      localtime_r(&now, &tm);
      EXPECT_EQ(id, tm.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD) << c.tz;
    }
  }
  // The module keeps the information of the zone it started in.
  EXPECT_EQ(&TimeZoneInfo(), &TimeZoneInfo());
}
