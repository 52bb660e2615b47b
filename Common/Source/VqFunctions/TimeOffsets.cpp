#include "VqFunctions/VqFunctions.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace zel {

namespace {

constexpr double UnixEpoch = 25569.0;  // 1970-01-01 as a TDateTime

// TDateTime to a continuous count of days (the fraction no longer mirrored
// before 1899-12-30) and back.
double ToLinear(TDateTime value) {
  if (value >= 0) return value;
  double day = std::trunc(value);
  return day + (day - value);
}

TDateTime FromLinear(double linear) {
  if (linear >= 0) return linear;
  double day = std::floor(linear);
  return day - (linear - day);
}

int32_t OffsetAt(time_t t) {
  struct tm parts {};
  if (!localtime_r(&t, &parts)) return 0;
  return static_cast<int32_t>(parts.tm_gmtoff);
}

}  // namespace

int32_t GetUTCOffset(TDateTime localTime, bool) {
  // Split the wall-clock time into seconds since 1970 as if it were UTC, then
  // look for the offset that maps some instant onto it.
  double linear = ToLinear(localTime);
  double secs = std::floor((linear - UnixEpoch) * 86400.0 + 0.0005);
  if (!(secs > -9.0e15 && secs < 9.0e15)) return 0;
  auto wall = static_cast<time_t>(secs);
  // The offset before and after: try the offset in force an instant earlier
  // first, so a repeated hour is taken at its first occurrence.
  int32_t before = OffsetAt(wall - 86400 / 2);
  int32_t after = OffsetAt(wall + 86400 / 2);
  if (OffsetAt(wall - before) == before) return before;
  if (OffsetAt(wall - after) == after) return after;
  return before;  // skipped wall-clock time
}

int32_t GetUTCOffsetByUTCTime(TDateTime utcTime, bool) {
  double linear = ToLinear(utcTime);
  double secs = std::floor((linear - UnixEpoch) * 86400.0 + 0.0005);
  if (!(secs > -9.0e15 && secs < 9.0e15)) return 0;
  return OffsetAt(static_cast<time_t>(secs));
}

int32_t GetCurrentUTCOffset() {
  // The offset can change only from one second to the next, or with the
  // process's zone setting.
  struct Cache {
    time_t Second = -1;
    std::string Zone;
    int32_t Offset = 0;
  };
  thread_local Cache cache;
  time_t now = time(nullptr);
  const char* zone = getenv("TZ");
  if (now != cache.Second || cache.Zone != (zone ? zone : "")) {
    cache.Offset = OffsetAt(now);
    cache.Second = now;
    cache.Zone = zone ? zone : "";
  }
  return cache.Offset;
}

TDateTime AddTimeSpan(TDateTime value, double days) { return FromLinear(ToLinear(value) + days); }

}  // namespace zel
