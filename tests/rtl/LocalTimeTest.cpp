/*
 * Checks UTC offsets and the shifts between UTC and local time around daylight saving changes.
 * Each test sets TZ through ZoneGuard before it calls the conversions, which therefore depend on
 * process-wide state and must not run beside other code that uses the zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "rtl/DateUtils.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// Sets TZ for the life of the guard, then puts the old value back.
class ZoneGuard {
public:
  explicit ZoneGuard(const char* zone) {
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone, 1);
  }
  ~ZoneGuard() {
    // An unset TZ is removed again instead of being set to empty text, as the two can mean
    // different zones.
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
  }

private:
  std::optional<std::string> FOld;
};

TDateTime At(int y, int mo, int d, int h, int mi, int s) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }

}  // namespace

// Transition instants from the tz database: Berlin 2024-03-31 01:00 UTC and
// 2024-10-27 01:00 UTC, New York 2024-03-10 07:00 UTC and 2024-11-03 06:00
// UTC, Lord Howe (half-hour shift) 2024-04-06 15:00 UTC.
TEST(LocalTime, OffsetsAroundDaylightSavingChanges) {
  struct Case {
    const char* zone;
    TDateTime at;
    bool isUtc;  // else a local time
    int32_t offset;
  };
  // Rows come in pairs one second apart around a change. A local time in the skipped hour takes
  // the offset from before the change, and one in the repeated hour takes the offset of its first
  // pass: 02:30 in Berlin on 27 October gives 7200, not 3600.
  const Case cases[] = {
      {"Europe/Berlin", At(2024, 3, 31, 0, 59, 59), true, 3600},
      {"Europe/Berlin", At(2024, 3, 31, 1, 0, 0), true, 7200},
      {"Europe/Berlin", At(2024, 3, 31, 1, 59, 59), false, 3600},
      {"Europe/Berlin", At(2024, 3, 31, 2, 30, 0), false, 3600},  // skipped hour
      {"Europe/Berlin", At(2024, 3, 31, 3, 0, 0), false, 7200},
      {"Europe/Berlin", At(2024, 10, 27, 0, 59, 59), true, 7200},
      {"Europe/Berlin", At(2024, 10, 27, 1, 0, 0), true, 3600},
      {"Europe/Berlin", At(2024, 10, 27, 1, 59, 59), false, 7200},
      {"Europe/Berlin", At(2024, 10, 27, 2, 30, 0), false, 7200},  // repeated hour: the first
      {"Europe/Berlin", At(2024, 10, 27, 3, 0, 0), false, 3600},
      {"Europe/Berlin", At(1890, 6, 1, 12, 0, 0), true, 3208},  // local mean time, before 1899-12-30
      {"America/New_York", At(2024, 3, 10, 6, 59, 59), true, -18000},
      {"America/New_York", At(2024, 3, 10, 7, 0, 0), true, -14400},
      {"America/New_York", At(2024, 3, 10, 1, 59, 59), false, -18000},
      {"America/New_York", At(2024, 3, 10, 3, 0, 0), false, -14400},
      {"America/New_York", At(2024, 11, 3, 1, 30, 0), false, -14400},
      {"America/New_York", At(2024, 11, 3, 6, 0, 0), true, -18000},
      {"Australia/Lord_Howe", At(2024, 4, 6, 14, 59, 59), true, 39600},
      {"Australia/Lord_Howe", At(2024, 4, 6, 15, 0, 0), true, 37800},
      {"UTC", At(2024, 7, 1, 12, 0, 0), false, 0},
  };
  for (const auto& c : cases) {
    // Destroyed at the end of each round, so the old zone is back before the next one is set.
    ZoneGuard zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + DateTimeToStr(c.at) + (c.isUtc ? " UTC" : " local"));
    EXPECT_EQ(c.isUtc ? GetUTCOffsetByUTCTime(c.at) : GetUTCOffset(c.at), c.offset);
  }
}

TEST(LocalTime, ShiftsBetweenUtcAndLocal) {
  ZoneGuard zone("Europe/Berlin");
  EXPECT_EQ(UTCTimeToLocalTime(At(2024, 3, 31, 0, 59, 59)), At(2024, 3, 31, 1, 59, 59));
  // One second later in UTC, the local clock jumps from 01:59:59 to 03:00:00.
  EXPECT_EQ(UTCTimeToLocalTime(At(2024, 3, 31, 1, 0, 0)), At(2024, 3, 31, 3, 0, 0));
  // 02:30 occurs twice on this day; the first pass is two hours ahead of UTC, giving 00:30.
  EXPECT_EQ(LocalTimeToUTCTime(At(2024, 10, 27, 2, 30, 0)), At(2024, 10, 27, 0, 30, 0));
  EXPECT_EQ(LocalTimeToUTCTime(At(2024, 12, 31, 23, 30, 0)), At(2024, 12, 31, 22, 30, 0));
  // Across midnight before 1899-12-30, where the fraction counts forward.
  EXPECT_EQ(UTCTimeToLocalTime(At(1890, 6, 1, 23, 30, 0)), At(1890, 6, 2, 0, 23, 28));
  EXPECT_EQ(LocalTimeToUTCTime(At(1890, 6, 2, 0, 23, 28)), At(1890, 6, 1, 23, 30, 0));
  // -1.25 is 06:00 on 1899-12-29. Six hours earlier is midnight of the same day, -1.0, so the
  // number rises although time goes back. Plain addition would give -1.5.
  EXPECT_EQ(IncSecondsOf(-1.25, -6 * 3600), -1.0);
  EXPECT_EQ(IncSecondsOf(-1.0, -1), At(1899, 12, 28, 23, 59, 59));
  EXPECT_THROW(GetUTCOffset(std::nan("")), EConvertError);
}
