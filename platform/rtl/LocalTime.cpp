// UTC offsets of the process time zone, through the C library's zone data.
#include "rtl/DateUtils.h"

#include <cmath>
#include <ctime>

#include "rtl/Exceptions.h"

namespace zel {

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t UnixDateDelta = 25569;

// A date-time as milliseconds since 1899-12-30, and back. Before that day the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
int64_t ToMSecs(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid date value");
  double day = std::trunc(value);
  double frac = std::fabs(value - day);
  return static_cast<int64_t>(day) * MSecsPerDay + static_cast<int64_t>(std::llround(frac * MSecsPerDay));
}

TDateTime FromMSecs(int64_t ms) {
  int64_t day = ms / MSecsPerDay, rest = ms % MSecsPerDay;
  if (rest < 0) {
    --day;
    rest += MSecsPerDay;
  }
  double frac = double(rest) / double(MSecsPerDay);
  return day >= 0 ? double(day) + frac : double(day) - frac;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int32_t OffsetAtUnix(int64_t unixSecs) {
  tzset();
  time_t t = static_cast<time_t>(unixSecs);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

int64_t UnixSecsOf(TDateTime value) { return FloorDiv(ToMSecs(value), 1000) - UnixDateDelta * SecsPerDay; }

}  // namespace

int32_t GetUTCOffsetByUTCTime(TDateTime utc) { return OffsetAtUnix(UnixSecsOf(utc)); }

int32_t GetUTCOffset(TDateTime local) {
  // The local fields read as if they were UTC; the true instant is that
  // minus the offset, and the offset must be the one in force there.
  int64_t asUtc = UnixSecsOf(local);
  int32_t before = OffsetAtUnix(asUtc - SecsPerDay);
  int32_t after = OffsetAtUnix(asUtc + SecsPerDay);
  if (OffsetAtUnix(asUtc - before) == before) return before;
  if (OffsetAtUnix(asUtc - after) == after) return after;
  return before;  // inside a gap
}

TDateTime IncSecondsOf(TDateTime value, int64_t seconds) {
  return FromMSecs(ToMSecs(value) + seconds * 1000);
}

TDateTime UTCTimeToLocalTime(TDateTime utc) { return IncSecondsOf(utc, GetUTCOffsetByUTCTime(utc)); }

TDateTime LocalTimeToUTCTime(TDateTime local) { return IncSecondsOf(local, -int64_t(GetUTCOffset(local))); }

}  // namespace zel
