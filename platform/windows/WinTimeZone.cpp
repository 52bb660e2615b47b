#include "windows/WinTimeZone.h"

#include <time.h>

#include <cstring>

namespace zel {

namespace {

struct ZoneState {
  bool Dst;
  long Offset;  // seconds east of UTC
  char Name[16];
};

ZoneState StateAt(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  ZoneState s{tm.tm_isdst > 0, tm.tm_gmtoff, {}};
  if (tm.tm_zone) std::strncpy(s.Name, tm.tm_zone, sizeof s.Name - 1);
  return s;
}

void CopyName(char16_t (&dest)[32], const char* name) {
  for (size_t i = 0; i < 31 && name[i]; ++i) dest[i] = static_cast<unsigned char>(name[i]);
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The change-over at instant t, in the local time in force before it.
TSystemTime ChangeOver(time_t t, long offsetBefore) {
  time_t local = t + offsetBefore;
  struct tm tm {};
  gmtime_r(&local, &tm);
  TSystemTime st;
  st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  int occurrence = (tm.tm_mday - 1) / 7 + 1;
  if (tm.tm_mday + 7 > DaysInMonth(tm.tm_year + 1900, tm.tm_mon + 1)) occurrence = 5;
  st.wDay = static_cast<uint16_t>(occurrence);
  st.wHour = static_cast<uint16_t>(tm.tm_hour);
  st.wMinute = static_cast<uint16_t>(tm.tm_min);
  return st;
}

// The first second after `from` whose summer-time flag differs from that at
// `from`, given that it differs at `to`.
time_t FindChange(time_t from, time_t to) {
  bool dst = StateAt(from).Dst;
  while (to - from > 1) {
    time_t mid = from + (to - from) / 2;
    if (StateAt(mid).Dst == dst)
      from = mid;
    else
      to = mid;
  }
  return to;
}

}  // namespace

uint32_t GetTimeZoneInformation(TTimeZoneInformation& info) {
  info = TTimeZoneInformation{};
  tzset();
  time_t now = time(nullptr);
  ZoneState current = StateAt(now);

  // Walk this year a day at a time for the change-overs.
  struct tm start {};
  localtime_r(&now, &start);
  start.tm_mon = 0;
  start.tm_mday = 1;
  start.tm_hour = 0;
  start.tm_min = 0;
  start.tm_sec = 0;
  start.tm_isdst = -1;
  time_t t = mktime(&start);
  constexpr time_t kDay = 24 * 60 * 60;
  time_t toDaylight = 0, toStandard = 0;
  ZoneState standard = current, daylight = current;
  bool haveStandard = !current.Dst, haveDaylight = current.Dst;
  ZoneState prev = StateAt(t);
  for (int day = 1; day <= 366; ++day) {
    time_t next = t + kDay;
    ZoneState s = StateAt(next);
    if (s.Dst != prev.Dst) {
      time_t at = FindChange(t, next);
      if (s.Dst) {
        if (!toDaylight) toDaylight = at;
      } else if (!toStandard) {
        toStandard = at;
      }
    }
    if (s.Dst && !haveDaylight) {
      daylight = s;
      haveDaylight = true;
    }
    if (!s.Dst && !haveStandard) {
      standard = s;
      haveStandard = true;
    }
    prev = s;
    t = next;
  }

  info.Bias = static_cast<int32_t>(-standard.Offset / 60);
  CopyName(info.StandardName, standard.Name);
  if (!toDaylight || !toStandard || !haveDaylight) {
    CopyName(info.DaylightName, standard.Name);
    return TIME_ZONE_ID_UNKNOWN;
  }
  CopyName(info.DaylightName, daylight.Name);
  info.DaylightBias = static_cast<int32_t>(-(daylight.Offset - standard.Offset) / 60);
  info.DaylightDate = ChangeOver(toDaylight, standard.Offset);
  info.StandardDate = ChangeOver(toStandard, daylight.Offset);
  return current.Dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace zel
