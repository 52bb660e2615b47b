/*
 * Converts PostgreSQL dates, times and timestamps between their stored form and calendar fields,
 * TDateTime and TSQLTimeStamp. The stored form is a day count from 2000-01-01 in FDays and the
 * microseconds of the day in FTicks, with reserved values for the two infinities. Static helpers
 * do the arithmetic on these bare numbers, and the getters and setters of the value classes wrap
 * them and keep the null flag. The zone functions at the end shift a pair of days and ticks in
 * place by an offset in seconds, where local time is UTC plus the offset.
 */
#include "Zeltypes/DateTimeValues.h"

#include <cmath>

#include "VqFunctions/VqFunctions.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

// Julian day number of 2000-01-01, which is day 0 of the stored count.
constexpr int32_t JulianOf2000 = 2451545;
// TDateTime counts days from 1899-12-30, which puts 2000-01-01 at 36526.
constexpr TDateTime DateTimeOf2000 = 36526.0;

[[noreturn]] void RangeError(const char* text) { throw EConvertError(text); }

// Takes years with a year 0, as InternalEncodeDate passes them: year 0 stands for 1 BC and is a
// leap year.
bool IsGregorianLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must already be known to lie in 1 to 12.
int MonthLength(int64_t year, int month) {
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsGregorianLeap(year) ? 29 : lengths[month - 1];
}

}  // namespace

// ---- TPgSharedObject -----------------------------------------------------------

void TPgSharedObject::SetAsString(const String&) { FIsNull = false; }

void TPgSharedObject::Assign(const TPgSharedObject& source) { FIsNull = source.FIsNull; }

// ---- Calendar ------------------------------------------------------------------

void TCustomPgTimeStamp::InternalDecodeDate(int32_t days, int& year, int& month, int& day) {
  // The arithmetic below is unsigned and starts at Julian day 0, so an earlier day cannot be
  // decoded.
  ZEL_ASSERT(days >= -JulianOf2000);
  uint32_t julian = static_cast<uint32_t>(static_cast<int64_t>(days) + JulianOf2000 + 32044);
  // A 400-year Gregorian cycle has 146097 days, and the added 32044 lines the count up with the
  // start of such a cycle. Day 0 gives 2483589, which is 16 full cycles and 146037 days.
  uint32_t quad = julian / 146097;
  uint32_t extra = (julian - quad * 146097) * 4 + 3;
  // Puts back the leap days the calendar leaves out, three for each full cycle and one for each
  // full century in the current one, so that each four-year block has 1461 days. Day 0 becomes
  // 2483700, exactly 1700 blocks.
  julian += 60 + quad * 3 + extra / 146097;
  quad = julian / 1461;
  julian -= quad * 1461;
  int64_t y = julian * 4 / 1461;
  // Turns the day of the year so that it counts from 1 March, which moves the leap day to the end.
  // The first year of a block is the leap year, hence 366 there. For day 0 this gives 306 + 123 =
  // 429.
  julian = ((y != 0) ? ((julian + 305) % 365) : ((julian + 306) % 366)) + 123;
  y += quad * 4;
  int64_t yr = y - 4800;
  // Both fractions stand for an average month of about 30.6 days. For 429 the month index is 14,
  // the day is 429 - 428 = 1 and the month (14 + 10) % 12 + 1 = 1, so day 0 reads 2000-01-01.
  quad = julian * 2141 / 65536;
  day = static_cast<int>(julian - 7834 * quad / 256);
  month = static_cast<int>((quad + 10) % 12 + 1);
  // The calendar has no year 0: 1 BC comes out as -1, 2 BC as -2.
  if (yr <= 0) --yr;
  year = static_cast<int>(yr);
}

void TCustomPgTimeStamp::InternalEncodeDate(int32_t& days, int year, int month, int day) {
  int64_t y = year;
  // Undoes the missing year 0 of InternalDecodeDate, so that leap years and the formula work on an
  // unbroken count.
  if (y < 0) ++y;
  // The lower bound, 24 November of year -4713 in this count, is Julian day 0, the earliest day
  // InternalDecodeDate accepts.
  bool inRange = (y > -4713 || (y == -4713 && (month > 11 || (month == 11 && day >= 24)))) && y < 5874898;
  if (!inRange) RangeError("Value is either too large or too small for PgTimeStamp");
  if (month < 1 || month > 12) RangeError("Month is out of range");
  if (day < 1 || day > MonthLength(y, month)) RangeError("Day is out of range");
  int64_t m = month;
  // January and February count as months 14 and 15 of the year before, so the leap day falls at
  // the end of the counted year.
  if (m > 2) {
    m += 1;
    y += 4800;
  } else {
    m += 13;
    y += 4799;
  }
  int64_t century = y / 100;
  // For 2000-01-01, y is 6799 and m is 14: 2481635 - 32167 + 1699 - 67 + 16 + 428 + 1 = 2451545,
  // which is day 0.
  int64_t julian = y * 365 - 32167 + y / 4 - century + century / 4 + 7834 * m / 256 + day;
  days = static_cast<int32_t>(julian - JulianOf2000);
}

void TCustomPgTimeStamp::InternalDecodeTimeUs(int64_t ticks, int& hour, int& minute, int& second, int& usec) {
  // The hour is not reduced to a day, so 86400000000 ticks read as hour 24. As an example,
  // 3723000004 ticks are 01:02:03 and 4 microseconds.
  hour = static_cast<int>(ticks / 3600000000);
  int64_t r = ticks % 3600000000;
  minute = static_cast<int>(r / 60000000);
  r %= 60000000;
  second = static_cast<int>(r / 1000000);
  usec = static_cast<int>(r % 1000000);
}

void TCustomPgTimeStamp::InternalDecodeTime(int64_t ticks, int& hour, int& minute, int& second, int& msec) {
  InternalDecodeTimeUs(ticks, hour, minute, second, msec);
  // Until here msec holds microseconds; the division cuts and does not round, so 999999 becomes
  // 999.
  msec /= 1000;
}

void TCustomPgTimeStamp::InternalDecodeDateTime(int32_t days, int64_t ticks, int& year, int& month, int& day,
                                                int& hour, int& minute, int& second, int& msec) {
  InternalDecodeDate(days, year, month, day);
  InternalDecodeTime(ticks, hour, minute, second, msec);
}

void TCustomPgTimeStamp::InternalEncodeTimeUs(int64_t& ticks, int hour, int minute, int second, int usec) {
  if (hour < 0 || hour > 23) RangeError("Hour is out of range");
  if (minute < 0 || minute > 59) RangeError("Minute is out of range");
  if (second < 0 || second > 59) RangeError("Second is out of range");
  if (usec < 0 || usec > 999999) RangeError("Microsecond is out of range");
  // Reached after all checks, so ticks keeps its old value when a field is refused. The highest
  // result is 86399999999, since hour 24 is not accepted.
  ticks = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000000 + usec;
}

void TCustomPgTimeStamp::InternalEncodeTime(int64_t& ticks, int hour, int minute, int second, int msec) {
  if (msec < 0 || msec > 999) {
    // Checked after the clock fields, as the microsecond form does.
    int64_t probe = 0;
    InternalEncodeTimeUs(probe, hour, minute, second, 0);
    RangeError("Microsecond is out of range");
  }
  InternalEncodeTimeUs(ticks, hour, minute, second, msec * 1000);
}

void TCustomPgTimeStamp::InternalEncodeDateTime(int32_t& days, int64_t& ticks, int year, int month, int day,
                                                int hour, int minute, int second, int msec) {
  InternalEncodeDate(days, year, month, day);
  InternalEncodeTime(ticks, hour, minute, second, msec);
}

// ---- TCustomPgTimeStamp --------------------------------------------------------

void TCustomPgTimeStamp::SetAsDateTime(TDateTime) { FIsNull = false; }
// The base setters just mark the value as not null; the derived classes call them and then write
// the days and ticks.
void TCustomPgTimeStamp::SetAsSQLTimeStamp(const TSQLTimeStamp&) { FIsNull = false; }

// The offset follows from the value's own moment, not from a stored one, so a summer and a winter
// value can differ. It is 0 without a time zone.
int32_t TCustomPgTimeStamp::GetTimeZoneOffset() const {
  if (!FHasTimeZone) return 0;
  return GetUTCOffset(GetAsDateTime(), true);
}

void TCustomPgTimeStamp::Assign(const TCustomPgTimeStamp& source) {
  TPgSharedObject::Assign(source);
  FDays = source.FDays;
  FTicks = source.FTicks;
  FHasTimeZone = source.FHasTimeZone;
}

void TCustomPgTimeStamp::SetDays(int32_t value) {
  FDays = value;
  FIsNull = false;
}

void TCustomPgTimeStamp::SetTicks(int64_t value) {
  FTicks = value;
  FIsNull = false;
}

// Either field is enough: a date is recognised by its day count, a timestamp by its ticks.
bool TCustomPgTimeStamp::GetIsPosInfinity() const {
  return FTicks == PgTicksPosInfinity || FDays == PgDaysPosInfinity;
}

bool TCustomPgTimeStamp::GetIsNegInfinity() const {
  return FTicks == PgTicksNegInfinity || FDays == PgDaysNegInfinity;
}

void TCustomPgTimeStamp::SetIsPosInfinity(bool value) {
  if (value) {
    FTicks = PgTicksPosInfinity;
    // A date keeps its infinity in the day count.
    if (dynamic_cast<TPgDate*>(this)) FDays = PgDaysPosInfinity;
    FIsNull = false;
  } else if (GetIsPosInfinity()) {
    // Clearing an infinity leaves 2000-01-01 00:00. A finite value is not touched by a false
    // argument.
    FDays = 0;
    FTicks = 0;
  }
}

void TCustomPgTimeStamp::SetIsNegInfinity(bool value) {
  if (value) {
    FTicks = PgTicksNegInfinity;
    if (dynamic_cast<TPgDate*>(this)) FDays = PgDaysNegInfinity;
    FIsNull = false;
  } else if (GetIsNegInfinity()) {
    FDays = 0;
    FTicks = 0;
  }
}

void TCustomPgTimeStamp::DecodeDate(int& year, int& month, int& day) const {
  InternalDecodeDate(FDays, year, month, day);
}

// The last argument receives whole milliseconds, the unit InternalDecodeTime returns.
void TCustomPgTimeStamp::DecodeTime(int& hour, int& minute, int& second, int& microsecond) const {
  InternalDecodeTime(FTicks, hour, minute, second, microsecond);
}

void TCustomPgTimeStamp::DecodeDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                                        int& microsecond) const {
  InternalDecodeDateTime(FDays, FTicks, year, month, day, hour, minute, second, microsecond);
}

void TCustomPgTimeStamp::EncodeDate(int year, int month, int day) {
  InternalEncodeDate(FDays, year, month, day);
}

// Replaces the time of day and leaves FDays alone. The last argument is in milliseconds, 0 to 999.
void TCustomPgTimeStamp::EncodeTime(int hour, int minute, int second, int microsecond) {
  InternalEncodeTime(FTicks, hour, minute, second, microsecond);
}

void TCustomPgTimeStamp::EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                        int microsecond) {
  InternalEncodeDateTime(FDays, FTicks, year, month, day, hour, minute, second, microsecond);
}

// ---- TPgTimeStamp --------------------------------------------------------------

TDateTime TPgTimeStamp::ToDateTime(int32_t days, int64_t ticks) {
  if (ticks == PgTicksPosInfinity) return MaxDateTime;
  if (ticks == PgTicksNegInfinity) return MinDateTime;
  // Noon on 2000-01-02 is day 1 with 43200000000 ticks, a span of 1.5 days, and gives 36527.5.
  TDateTime result = AddTimeSpan(
      DateTimeOf2000, static_cast<double>(days) + static_cast<double>(ticks) / double(PgTicksPerDay));
  // A day outside the TDateTime range is pulled to the nearest limit and raises no error.
  if (result < MinDateTime) return MinDateTime;
  if (result > MaxDateTime) return MaxDateTime;
  return result;
}

void TPgTimeStamp::FromDateTime(TDateTime value, int32_t& days, int64_t& ticks) {
  uint16_t h, m, s, ms;
  // The qualifier is needed because the member DecodeTime hides the free function. The time is
  // read in milliseconds, so finer parts of the value are lost.
  zel::DecodeTime(value, h, m, s, ms);
  // Cutting toward zero fits TDateTime, whose fraction counts forward from midnight even in
  // negative values: -1.25 is 06:00 on day -1, 1899-12-29.
  days = static_cast<int32_t>(std::trunc(value)) - 36526;
  ticks = int64_t(h) * 3600000000 + int64_t(m) * 60000000 + int64_t(s) * 1000000 + int64_t(ms) * 1000;
}

void TPgTimeStamp::FromSQLTimeStamp(const TSQLTimeStamp& value, int32_t& days, int64_t& ticks) {
  // Fractions are milliseconds. The cap keeps the cast to int in range and is itself too large, so
  // an oversized fraction still ends in a range error.
  InternalEncodeDateTime(days, ticks, value.Year, value.Month, value.Day, value.Hour, value.Minute,
                         value.Second, static_cast<int>(value.Fractions > 100000 ? 100000 : value.Fractions));
}

void TPgTimeStamp::ToSQLTimeStamp(int32_t days, int64_t ticks, TSQLTimeStamp& value) {
  int year = 0, month = 0, day = 0;
  bool finite = ticks != PgTicksPosInfinity && ticks != PgTicksNegInfinity;
  if (finite) InternalDecodeDate(days, year, month, day);
  // The year is decoded for finite values only and stays 0 for an infinity, so it has to be tested
  // together with finite; otherwise positive infinity would land on the lower limit.
  if (ticks == PgTicksNegInfinity || (finite && year < 1)) {
    value = TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0};
  } else if (ticks == PgTicksPosInfinity || year >= 10000) {
    value = TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999};
  } else {
    int h, n, s, ms;
    InternalDecodeTime(ticks, h, n, s, ms);
    value =
        TSQLTimeStamp{static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                      static_cast<uint16_t>(h),    static_cast<uint16_t>(n),     static_cast<uint16_t>(s),
                      static_cast<uint32_t>(ms)};
  }
}

TDateTime TPgTimeStamp::GetAsDateTime() const { return ToDateTime(FDays, FTicks); }

void TPgTimeStamp::SetAsDateTime(TDateTime value) {
  TCustomPgTimeStamp::SetAsDateTime(value);
  FromDateTime(value, FDays, FTicks);
}

TSQLTimeStamp TPgTimeStamp::GetAsSQLTimeStamp() const {
  TSQLTimeStamp result;
  ToSQLTimeStamp(FDays, FTicks, result);
  return result;
}

void TPgTimeStamp::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  TCustomPgTimeStamp::SetAsSQLTimeStamp(value);
  FromSQLTimeStamp(value, FDays, FTicks);
}

void TPgTimeStamp::Assign(const TCustomPgTimeStamp& source) {
  TCustomPgTimeStamp::Assign(source);
  // Only another timestamp brings an offset along; after assigning a date or a time the old offset
  // stays.
  if (auto* ts = dynamic_cast<const TPgTimeStamp*>(&source)) FTimeZoneOffset = ts->FTimeZoneOffset;
}

int TPgTimeStamp::Compare(const TCustomPgTimeStamp& value) const {
  bool otherPos = value.GetTicks() == PgTicksPosInfinity, otherNeg = value.GetTicks() == PgTicksNegInfinity;
  // Infinities are settled by the ticks before the days are compared, because SetIsPosInfinity and
  // SetIsNegInfinity leave the day count of a timestamp as it was.
  if (FTicks == PgTicksPosInfinity) return otherPos ? 0 : 1;
  if (FTicks == PgTicksNegInfinity) return otherNeg ? 0 : -1;
  if (otherPos) return -1;
  if (otherNeg) return 1;
  if (FDays != value.GetDays()) return FDays < value.GetDays() ? -1 : 1;
  if (FTicks != value.GetTicks()) return FTicks < value.GetTicks() ? -1 : 1;
  return 0;
}

// ---- TPgDate -------------------------------------------------------------------

TDateTime TPgDate::ToDateTime(int32_t days) {
  double result = static_cast<double>(days) + DateTimeOf2000;
  if (result < MinDateTime) return MinDateTime;
  if (result > MaxDateTime) return MaxDateTime;
  return result;
}

void TPgDate::FromDateTime(TDateTime value, int32_t& days) {
  days = static_cast<int32_t>(std::trunc(value)) - 36526;
}

void TPgDate::FromSQLTimeStamp(const TSQLTimeStamp& value, int32_t& days) {
  InternalEncodeDate(days, value.Year, value.Month, value.Day);
}

TDateTime TPgDate::GetAsDateTime() const { return ToDateTime(FDays); }

void TPgDate::SetAsDateTime(TDateTime value) {
  TCustomPgTimeStamp::SetAsDateTime(value);
  FromDateTime(value, FDays);
}

TSQLTimeStamp TPgDate::GetAsSQLTimeStamp() const {
  // The reserved day counts are no real dates and must not reach InternalDecodeDate. The upper
  // limit has time 00:00 here, while a timestamp gets 23:59:59.999.
  if (FDays == PgDaysNegInfinity) return TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0};
  if (FDays == PgDaysPosInfinity) return TSQLTimeStamp{9999, 12, 31, 0, 0, 0, 0};
  int year, month, day;
  InternalDecodeDate(FDays, year, month, day);
  if (year < 1) return TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0};
  if (year >= 10000) return TSQLTimeStamp{9999, 12, 31, 0, 0, 0, 0};
  return TSQLTimeStamp{
      static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), 0, 0, 0, 0};
}

void TPgDate::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  TCustomPgTimeStamp::SetAsSQLTimeStamp(value);
  FromSQLTimeStamp(value, FDays);
}

// Only the days count, since a date keeps even its infinity there; ticks left in the value have no
// influence.
int TPgDate::Compare(const TCustomPgTimeStamp& value) const {
  if (FDays != value.GetDays()) return FDays < value.GetDays() ? -1 : 1;
  return 0;
}

// ---- TPgTime -------------------------------------------------------------------

TDateTime TPgTime::ToDateTime(int64_t ticks) { return static_cast<double>(ticks) / double(PgTicksPerDay); }

void TPgTime::FromDateTime(TDateTime value, int64_t& ticks) {
  double whole;
  double frac = std::modf(value, &whole);
  // The time is the size of the fraction whatever its sign, so -1.25 gives 21600000000 ticks,
  // 06:00. Rounding removes the small error of the double.
  ticks = static_cast<int64_t>(std::llround(std::fabs(frac) * double(PgTicksPerDay)));
}

void TPgTime::FromSQLTimeStamp(const TSQLTimeStamp& value, int64_t& ticks) {
  InternalEncodeTime(ticks, value.Hour, value.Minute, value.Second,
                     static_cast<int>(value.Fractions > 100000 ? 100000 : value.Fractions));
}

TDateTime TPgTime::GetAsDateTime() const { return ToDateTime(FTicks); }

void TPgTime::SetAsDateTime(TDateTime value) {
  TCustomPgTimeStamp::SetAsDateTime(value);
  FromDateTime(value, FTicks);
}

TSQLTimeStamp TPgTime::GetAsSQLTimeStamp() const {
  int h, n, s, ms;
  InternalDecodeTime(FTicks, h, n, s, ms);
  return TSQLTimeStamp{0,
                       0,
                       0,
                       static_cast<uint16_t>(h),
                       static_cast<uint16_t>(n),
                       static_cast<uint16_t>(s),
                       static_cast<uint32_t>(ms)};
}

void TPgTime::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  TCustomPgTimeStamp::SetAsSQLTimeStamp(value);
  FromSQLTimeStamp(value, FTicks);
}

void TPgTime::Assign(const TCustomPgTimeStamp& source) {
  TCustomPgTimeStamp::Assign(source);
  if (auto* t = dynamic_cast<const TPgTime*>(&source)) FTimeZoneOffset = t->FTimeZoneOffset;
}

int TPgTime::Compare(const TCustomPgTimeStamp& value) const {
  if (FTicks != value.GetTicks()) return FTicks < value.GetTicks() ? -1 : 1;
  return 0;
}

// A time has no date to look an offset up by, so the current one is used.
int32_t TPgTime::GetTimeZoneOffset() const {
  if (!FHasTimeZone) return 0;
  return GetCurrentUTCOffset();
}

// ---- Zone shifts -----------------------------------------------------------------

void AddTimeSpan(int32_t& days, int64_t& ticks, int64_t span) {
  // Carries at most one day, so the ticks must lie within a day and the span must not exceed one.
  // 22:00 plus three hours is 90000000000 ticks and becomes 01:00, 3600000000 ticks, on the next
  // day.
  ticks += span;
  if (ticks < 0) {
    days -= 1;
    ticks += PgTicksPerDay;
  } else if (ticks >= PgTicksPerDay) {
    days += 1;
    ticks -= PgTicksPerDay;
  }
}

void UTCTimeToLocalTime(int32_t& days, int64_t& ticks, int32_t offset) {
  AddTimeSpan(days, ticks, int64_t(offset) * 1000000);
}

void UTCTimeToLocalTime(int32_t& days, int64_t& ticks) {
  // The lookup goes by UTC time because the pair is still UTC here; LocalTimeToUTCTime without an
  // offset looks up by local time instead.
  int32_t offset = GetUTCOffsetByUTCTime(TPgTimeStamp::ToDateTime(days, ticks), true);
  UTCTimeToLocalTime(days, ticks, offset);
}

void LocalTimeToUTCTime(int32_t& days, int64_t& ticks, int32_t offset) {
  AddTimeSpan(days, ticks, -int64_t(offset) * 1000000);
}

void LocalTimeToUTCTime(int32_t& days, int64_t& ticks) {
  int32_t offset = GetUTCOffset(TPgTimeStamp::ToDateTime(days, ticks), true);
  LocalTimeToUTCTime(days, ticks, offset);
}

TDateTime LocalTimeToUTCTime(TDateTime value) {
  // The offset in seconds becomes a fraction of a day; a result before MinDateTime is raised to
  // it.
  TDateTime result = AddTimeSpan(value, -GetUTCOffset(value, true) / 86400.0);
  return result < MinDateTime ? MinDateTime : result;
}

void ServerTimeToLocalTime(int32_t& days, int64_t& ticks, int32_t& timeZoneOffset) {
  // The offset comes in as the server's and goes out as the local one. The step through UTC has to
  // come first, as the local offset depends on that moment: 12:00 at 7200 is 10:00 UTC, and with a
  // local offset of -18000 it becomes 05:00.
  LocalTimeToUTCTime(days, ticks, timeZoneOffset);
  timeZoneOffset = GetUTCOffsetByUTCTime(TPgTimeStamp::ToDateTime(days, ticks), true);
  UTCTimeToLocalTime(days, ticks, timeZoneOffset);
}

void ServerTimeToUTCTime(int32_t& days, int64_t& ticks, int32_t& timeZoneOffset) {
  // The offset is passed by reference but not changed, so it still holds the server's offset
  // afterwards.
  LocalTimeToUTCTime(days, ticks, timeZoneOffset);
}

}  // namespace zel
