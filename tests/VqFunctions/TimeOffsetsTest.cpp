// Local offsets from UTC at a local wall-clock time and at a UTC instant,
// around the changes of daylight saving time, and date-time spans.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "VqFunctions/VqFunctions.h"
#include "rtl/DateUtils.h"

using namespace zel;

namespace {

class BerlinTime : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(BerlinTime, OffsetAtLocalTimeAndAtUTCInstant) {
  struct Case {
    int Month, Day, Hour, Minute;
    int32_t AtLocal, AtUTC;
  } cases[] = {
      {1, 15, 12, 0, 3600, 3600},
      {7, 15, 12, 0, 7200, 7200},
      // 2021-03-28: 02:00 local does not exist; 01:30 UTC is 03:30 local.
      {3, 28, 1, 30, 3600, 7200},
      {3, 28, 2, 30, 3600, 7200},
      {3, 28, 3, 30, 7200, 7200},
      // 2021-10-31: 02:30 local happens twice (taken at its first time);
      // 00:30 UTC is still summer time, 01:30 UTC no longer.
      {10, 31, 0, 30, 7200, 7200},
      {10, 31, 1, 30, 7200, 3600},
      {10, 31, 2, 30, 7200, 3600},
      {10, 31, 3, 30, 3600, 3600},
  };
  for (const auto& c : cases) {
    TDateTime t = EncodeDateTime(2021, c.Month, c.Day, c.Hour, c.Minute, 0, 0);
    EXPECT_EQ(GetUTCOffset(t, true), c.AtLocal)
        << c.Month << "-" << c.Day << " " << c.Hour << ":" << c.Minute;
    EXPECT_EQ(GetUTCOffsetByUTCTime(t, true), c.AtUTC)
        << c.Month << "-" << c.Day << " " << c.Hour << ":" << c.Minute;
  }
  // Before standard time existed the zone kept local mean time.
  EXPECT_EQ(GetUTCOffsetByUTCTime(EncodeDate(1850, 1, 1), true), 3208);
  EXPECT_EQ(GetCurrentUTCOffset(),
            GetUTCOffsetByUTCTime(AddTimeSpan(Now(), -GetCurrentUTCOffset() / 86400.0)));
}

TEST(TimeSpans, AddAcrossTheStartOfTheScale) {
  // Before 1899-12-30 the fraction counts forward from midnight of the day.
  EXPECT_DOUBLE_EQ(AddTimeSpan(0.25, -0.5), -1.75);
  EXPECT_DOUBLE_EQ(AddTimeSpan(-1.75, 0.5), 0.25);
  EXPECT_DOUBLE_EQ(AddTimeSpan(-1.25, -1.0), -2.25);
  EXPECT_DOUBLE_EQ(AddTimeSpan(36526.5, 1.25), 36527.75);
}

}  // namespace
