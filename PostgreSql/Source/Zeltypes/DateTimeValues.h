// The value-object base and the date, time and time-stamp values.
//
// A date/time value keeps the server's binary form: a day count since
// 2000-01-01 (Days) and microseconds since midnight (Ticks). The infinities
// are markers: +-infinity time stamps in Ticks, +-infinity dates in Days.
// Calendar arithmetic is the server's own (Julian day numbers, proleptic
// Gregorian calendar), from 4714-11-24 BC on. Years before 1 AD are negative
// with no year 0: -1 is 1 BC.
//
// Texts: the class parsers read the server's output in every DateStyle and
// field order (and, with dsUnknown, application text by the process format
// settings); fractions keep up to six digits (microseconds). The formatter
// turns a day/tick pair into text by a format of letter tokens; the Encode and
// Decode operations work in milliseconds. The display texts (AsString) use
// the local default formats and add the fraction of the second after the
// seconds, so that they read back as the same value.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/DateUtils.h"
#include "rtl/FormatSettings.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

// The server's DateStyle and its field order, as the engine has determined
// them.
enum TDateStyle : uint8_t { dsUnknown, dsISO, dsSQL, dsPostgres, dsGerman, dsRedwood };
enum TDateOrder : uint8_t { doMDY, doDMY, doYMD, doShowTime, doHideTime };

inline constexpr int64_t PgTicksPosInfinity = INT64_MAX;
inline constexpr int64_t PgTicksNegInfinity = INT64_MIN;
inline constexpr int32_t PgDaysPosInfinity = INT32_MAX;
inline constexpr int32_t PgDaysNegInfinity = INT32_MIN;
inline constexpr int64_t PgTicksPerDay = 86400000000;
// A zone offset of this value means "no zone in the text".
inline constexpr int32_t PgNoTimeZone = 0x7FFFFFFF;

// The formats of parameter text; format them with the invariant settings
// (TFormatSettings::Invariant()) so that they read the same in every locale.
inline constexpr const char* PgDateParamFormat = "YYYY-MM-DD";
inline constexpr const char* PgTimeParamFormat = "HH:NN:SS.ZZZZZZ";
inline constexpr const char* PgTimeStampParamFormat = "YYYY-MM-DD HH:NN:SS.ZZZZZZ";

// The base of the value objects: a reference-counted shared object with a
// NULL flag beside the value. A new object is NULL with all fields zero.
class TPgSharedObject : public TSharedObject {
public:
  TPgSharedObject() = default;

  virtual bool GetIsNull() const { return FIsNull; }
  virtual String GetAsString() const = 0;
  // Clears the NULL flag; the text setters of the values call it, then parse.
  virtual void SetAsString(const String& value);
  virtual void Assign(const TPgSharedObject& source);

  bool IsNull() const { return GetIsNull(); }
  void SetIsNull(bool value) { FIsNull = value; }

protected:
  bool FIsNull = true;
};

class TCustomPgTimeStamp : public TPgSharedObject {
public:
  using TPgSharedObject::Assign;

  virtual TDateTime GetAsDateTime() const = 0;
  virtual void SetAsDateTime(TDateTime value);
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const = 0;
  virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  // 0 without time zone, else the local offset in force at the value.
  virtual int32_t GetTimeZoneOffset() const;
  virtual void Assign(const TCustomPgTimeStamp& source);
  virtual int Compare(const TCustomPgTimeStamp& value) const = 0;

  int32_t GetDays() const { return FDays; }
  void SetDays(int32_t value);
  int64_t GetTicks() const { return FTicks; }
  void SetTicks(int64_t value);
  bool GetHasTimeZone() const { return FHasTimeZone; }
  void SetHasTimeZone(bool value) { FHasTimeZone = value; }

  bool GetIsPosInfinity() const;
  bool GetIsNegInfinity() const;
  bool GetIsInfinity() const { return GetIsPosInfinity() || GetIsNegInfinity(); }
  // True sets the marker (and clears NULL); False puts a value back at the
  // start of day 0 when it was that infinity.
  void SetIsPosInfinity(bool value);
  void SetIsNegInfinity(bool value);
  void SetIsInfinity(bool value) { SetIsPosInfinity(value); }

  // Milliseconds in Microsecond, as the names have it.
  void DecodeDate(int& year, int& month, int& day) const;
  void DecodeTime(int& hour, int& minute, int& second, int& microsecond) const;
  void DecodeDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                      int& microsecond) const;
  void EncodeDate(int year, int month, int day);
  void EncodeTime(int hour, int minute, int second, int microsecond);
  void EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond);

  // The calendar on raw values. Decoding a day count before 4714-11-24 BC is
  // an assertion failure; encoding raises EConvertError for a field out of
  // range and leaves the target as it was. MSec is milliseconds; the Us forms
  // take microseconds.
  static void InternalDecodeDate(int32_t days, int& year, int& month, int& day);
  static void InternalDecodeTime(int64_t ticks, int& hour, int& minute, int& second, int& msec);
  static void InternalDecodeTimeUs(int64_t ticks, int& hour, int& minute, int& second, int& usec);
  static void InternalDecodeDateTime(int32_t days, int64_t ticks, int& year, int& month, int& day, int& hour,
                                     int& minute, int& second, int& msec);
  static void InternalEncodeDate(int32_t& days, int year, int month, int day);
  static void InternalEncodeTime(int64_t& ticks, int hour, int minute, int second, int msec);
  static void InternalEncodeTimeUs(int64_t& ticks, int hour, int minute, int second, int usec);
  static void InternalEncodeDateTime(int32_t& days, int64_t& ticks, int year, int month, int day, int hour,
                                     int minute, int second, int msec);

  // Parses text into Days, Ticks and a zone offset (PgNoTimeZone when the text
  // names none); see the class parsers.
  static void FromString(const String& value, int32_t& days, int64_t& ticks, int32_t& timeZoneOffset,
                         bool dateUsed, bool timeUsed, bool useDateStyle, TDateStyle dateStyle,
                         TDateOrder dateOrder);
  // The server-style path: a date by the style and order, then a time with
  // '.' and ':', a zone and the era. Pos is left after what was read.
  static void InternalParseDateTime(const String& value, TDateStyle dateStyle, TDateOrder dateOrder,
                                    int& year, int& month, int& day, int& hour, int& minute, int& second,
                                    int& usec, size_t& pos, int32_t& timeZoneOffset, bool& dateFound,
                                    bool& timeFound);
  // Text of the value by format (an empty format is "C"); the settings give
  // the separators, names and default formats (the process settings unless
  // given).
  static String ConvertToString(int32_t days, int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                                std::string_view format);
  static String ConvertToString(int32_t days, int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                                std::string_view format, const TFormatSettings& fs);

protected:
  int32_t FDays = 0;
  int64_t FTicks = 0;
  bool FHasTimeZone = false;
};

class TPgTimeStamp : public TCustomPgTimeStamp {
public:
  using TCustomPgTimeStamp::Assign;

  String GetAsString() const override;
  void SetAsString(const String& value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
  void Assign(const TCustomPgTimeStamp& source) override;
  int Compare(const TCustomPgTimeStamp& value) const override;

  // The stored offset (seconds east) of the zone the text named.
  int32_t GetStoredTimeZoneOffset() const { return FTimeZoneOffset; }
  void SetTimeZoneOffset(int32_t value) { FTimeZoneOffset = value; }

  static TDateTime ToDateTime(int32_t days, int64_t ticks);
  static void FromDateTime(TDateTime value, int32_t& days, int64_t& ticks);
  static void FromSQLTimeStamp(const TSQLTimeStamp& value, int32_t& days, int64_t& ticks);
  static void ToSQLTimeStamp(int32_t days, int64_t ticks, TSQLTimeStamp& value);
  // Date and time; a text with a zone is moved to local time.
  static void FromString(const String& value, int32_t& days, int64_t& ticks, int32_t& timeZoneOffset,
                         TDateStyle dateStyle, TDateOrder dateOrder);

protected:
  int32_t FTimeZoneOffset = 0;
};

class TPgDate : public TCustomPgTimeStamp {
public:
  String GetAsString() const override;
  void SetAsString(const String& value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
  int Compare(const TCustomPgTimeStamp& value) const override;

  static TDateTime ToDateTime(int32_t days);
  static void FromDateTime(TDateTime value, int32_t& days);
  static void FromSQLTimeStamp(const TSQLTimeStamp& value, int32_t& days);
  static void FromString(const String& value, int32_t& days, TDateStyle dateStyle, TDateOrder dateOrder);
  static String ConvertToString(int32_t days, std::string_view format);
  static String ConvertToString(int32_t days, std::string_view format, const TFormatSettings& fs);
};

class TPgTime : public TCustomPgTimeStamp {
public:
  using TCustomPgTimeStamp::Assign;

  String GetAsString() const override;
  void SetAsString(const String& value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
  void Assign(const TCustomPgTimeStamp& source) override;
  int Compare(const TCustomPgTimeStamp& value) const override;
  int32_t GetTimeZoneOffset() const override;

  int32_t GetStoredTimeZoneOffset() const { return FTimeZoneOffset; }
  void SetTimeZoneOffset(int32_t value) { FTimeZoneOffset = value; }

  static TDateTime ToDateTime(int64_t ticks);
  static void FromDateTime(TDateTime value, int64_t& ticks);
  static void FromSQLTimeStamp(const TSQLTimeStamp& value, int64_t& ticks);
  // A time of day; 24:00:00 is accepted as the end of the day.
  static void FromString(const String& value, int64_t& ticks, int32_t& timeZoneOffset, TDateStyle dateStyle,
                         TDateOrder dateOrder);
  static String ConvertToString(int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                                std::string_view format);
  static String ConvertToString(int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                                std::string_view format, const TFormatSettings& fs);

protected:
  int32_t FTimeZoneOffset = 0;
};

// Moves a day/tick pair (never an infinity) by span microseconds, with one
// carry into the day count.
void AddTimeSpan(int32_t& days, int64_t& ticks, int64_t span);
// Zone shifts; offsets are seconds east of UTC. Without an offset the local
// zone's is used: at the UTC instant, or at the local wall-clock time.
void UTCTimeToLocalTime(int32_t& days, int64_t& ticks);
void UTCTimeToLocalTime(int32_t& days, int64_t& ticks, int32_t offset);
void LocalTimeToUTCTime(int32_t& days, int64_t& ticks);
void LocalTimeToUTCTime(int32_t& days, int64_t& ticks, int32_t offset);
TDateTime LocalTimeToUTCTime(TDateTime value);
// A value in a server zone to local time; timeZoneOffset becomes the local one.
void ServerTimeToLocalTime(int32_t& days, int64_t& ticks, int32_t& timeZoneOffset);
void ServerTimeToUTCTime(int32_t& days, int64_t& ticks, int32_t& timeZoneOffset);

// Scanner primitives over text; positions count from 0 and move past what is
// read. Blanks are spaces.
void ScanBlanks(const String& s, size_t& pos);
bool ScanNumber(const String& s, size_t& pos, int& n, int& len);
bool ScanNumberToString(const String& s, size_t& pos, String& text, int& len);
bool ScanString(const String& s, size_t& pos, const String& word);
bool ScanChar(const String& s, size_t& pos, char c);
bool ScanToChar(const String& s, size_t& pos, char c);
char GetDateSeparator(TDateStyle dateStyle);
TDateOrder GetDateOrder(const String& format);
bool ScanDate(const String& s, size_t& pos, int& year, int& month, int& day, TDateStyle dateStyle,
              TDateOrder dateOrder);
// Microseconds in usec (a fraction keeps up to six digits).
bool ScanTime(const String& s, size_t& pos, int& hour, int& minute, int& second, int& usec,
              int32_t& timeZoneOffset, bool serverFormat);

}  // namespace zel
