// TDateTime: days since 1899-12-30 as a double, the fraction the time of day.
//
// For values before 1899-12-30 the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00. Decoding rounds to the millisecond.
// Calendar arithmetic is proleptic Gregorian, years 1 to 9999.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

struct TFormatSettings;

using TDateTime = double;

// 0100-01-01 00:00:00.000 and 9999-12-31 23:59:59.999.
inline constexpr TDateTime MinDateTime = -657434.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerDay = 24 * 60;
inline constexpr int SecsPerDay = 24 * 60 * 60;
inline constexpr int64_t MSecsPerDay = int64_t(SecsPerDay) * 1000;
// Days from 0001-01-01 to 1899-12-30.
inline constexpr int DateDelta = 693594;

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

// Encoders raise EConvertError "Invalid argument to date encode" / "Invalid
// argument to time encode" (EncodeDateTime either) on a field out of range:
// year 1..9999, month 1..12, day within the month, hour 0..23, minute and
// second 0..59, millisecond 0..999.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// Decoders raise EConvertError "Invalid date value" for a value that is not
// a number or lies outside years 1..9999 (DecodeTime takes any finite value).
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& msec);
void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& minute, uint16_t& second, uint16_t& msec);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

// The local date and time, the local date (midnight) and the time of day.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formats by pattern, letters in either case:
//   c  short date format, and the long time format unless the time is 0:00
//   d dd      day; ddd dddd short/long day name; ddddd dddddd short/long date format
//   m mm      month; mmm mmmm short/long month name (minute right after an h)
//   yy yyyy   year in 2 / 4 digits
//   h hh n nn s ss     hour, minute, second (1 or 2 digits)
//   z zzz     milliseconds (1 or 3 digits)
//   t tt      short / long time format
//   am/pm a/p ampm     12-hour clock with the marker; ampm uses the settings' strings
//   /  :      the date and time separators; 'x' "x" quoted text
// An empty pattern means "c".
String FormatDateTime(std::string_view format, TDateTime value);
String FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs);
String DateTimeToStr(TDateTime value);
String DateTimeToStr(TDateTime value, const TFormatSettings& fs);
String DateToStr(TDateTime value);
String DateToStr(TDateTime value, const TFormatSettings& fs);
String TimeToStr(TDateTime value);
String TimeToStr(TDateTime value, const TFormatSettings& fs);

// Parses a date in the order of the short date format (numbers separated by
// the date separator; a missing year is the current one; years of up to two
// digits fall in the century window), a time (hours, optional minutes,
// seconds and milliseconds after the decimal separator or '.', with the time
// separator; optional AM/PM marker), or a date followed by a time. Blanks
// around are allowed. StrTo... raise EConvertError "'<s>' is not a valid
// date and time" / "... valid date" / "... valid time".
bool TryStrToDateTime(std::string_view s, TDateTime& out);
bool TryStrToDateTime(std::string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);

// The SQL time stamp record. A record whose year, month and day are all 0
// holds a time of day only.
struct TSQLTimeStamp {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds

  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};

inline constexpr TSQLTimeStamp NullSQLTimeStamp{};

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// Raises EConvertError as EncodeDateTime does for fields out of range
// (Fractions above 999 included); the all-zero record gives 0.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& value, TDateTime& out);
// "yyyy-mm-dd hh:nn:ss.zzz" style text by the settings (DateTimeToStr of
// the value); StrToSQLTimeStamp parses as StrToDateTime.
String SQLTimeStampToStr(const TSQLTimeStamp& value);
TSQLTimeStamp StrToSQLTimeStamp(std::string_view s);

}  // namespace zel
