// The calendar, the date/time parsers and the formatter on fixed cases.
#include <gtest/gtest.h>

#include "Zeltypes/Zeltypes.h"
#include "ZoneSetting.h"
#include "rtl/Exceptions.h"

using namespace zel;
using zeltest::ScopedTZ;

namespace {

// These tests turn days counted from 2000-01-01 and microseconds of the day into fields, text and
// other date types and back, and compare the results with fixed numbers. Parser cases usually
// state their expectation as calendar fields, which the encoder turns into numbers, so a broken
// encoder makes parser tests fail as well. Local time depends on the process time zone, which
// ScopedTZ sets before any zone-dependent conversion. Error cases go through ErrorOf, which turns
// the exception into its message and gives an empty string when nothing was raised.
template <typename F>
std::string ErrorOf(F&& f) {
  // Only EConvertError becomes text. Any other exception leaves this helper and fails the test, so
  // a wrong exception type cannot pass for a wrong message.
  try {
    f();
  } catch (const EConvertError& e) {
    return e.GetMessage();
  }
  return "";
}

// Year has no zero: -1 is 1 BC, so day -730120 is -1-12-31 and the next day, -730119, is 1-01-01.
struct DayCase {
  int32_t Days;
  int Year, Month, Day;
};

TEST(PgCalendar, DecodesAndEncodesTheServersDayNumbers) {
  // The rows include both ends of the range, -4714-11-24 and 5874897-12-31, the step between BC
  // and AD, and a 29 February in a century year that is a leap year.
  const DayCase cases[] = {
      {0, 2000, 1, 1},       {-1, 1999, 12, 31},        {-730119, 1, 1, 1},
      {-730120, -1, 12, 31}, {-2451545, -4714, 11, 24}, {2914, 2007, 12, 24},
      {-36889, 1899, 1, 1},  {59, 2000, 2, 29},         {2145031948, 5874897, 12, 31},
  };
  for (const auto& c : cases) {
    int y, m, d;
    TCustomPgTimeStamp::InternalDecodeDate(c.Days, y, m, d);
    EXPECT_EQ(y, c.Year) << c.Days;
    EXPECT_EQ(m, c.Month) << c.Days;
    EXPECT_EQ(d, c.Day) << c.Days;
    // A start value that no row expects, so an encoder that writes nothing is noticed.
    int32_t back = 12345;
    TCustomPgTimeStamp::InternalEncodeDate(back, c.Year, c.Month, c.Day);
    EXPECT_EQ(back, c.Days) << c.Year << "-" << c.Month << "-" << c.Day;
  }
  int y, m, d;
  // One day below the lowest day is an assertion failure here, not the EConvertError that the
  // encoder raises for bad fields.
  EXPECT_THROW(TCustomPgTimeStamp::InternalDecodeDate(-2451546, y, m, d), EAssertionFailed);
}

TEST(PgCalendar, EncodeRangeErrorsLeaveTheTargetAlone) {
  // An empty Error means the date is valid. Leap years follow the count without a year zero: -1
  // stands for astronomical year 0, which divides by 400 and so has a 29 February, while 1900
  // divides by 100 but not by 400 and has none. The two range rows lie just outside the limits:
  // one day before -4714-11-24 and one day after 5874897-12-31.
  struct Case {
    int Year, Month, Day;
    const char* Error;
  } cases[] = {
      {-1, 2, 29, ""},
      {1900, 2, 29, "Day is out of range"},
      {2000, 2, 29, ""},
      {-4714, 11, 23, "Value is either too large or too small for PgTimeStamp"},
      {5874898, 1, 1, "Value is either too large or too small for PgTimeStamp"},
      {2000, 13, 1, "Month is out of range"},
      {2000, 0, 1, "Month is out of range"},
      {2000, 4, 31, "Day is out of range"},
  };
  for (const auto& c : cases) {
    int32_t days = 777;
    EXPECT_EQ(ErrorOf([&] { TCustomPgTimeStamp::InternalEncodeDate(days, c.Year, c.Month, c.Day); }), c.Error)
        << c.Year << "-" << c.Month << "-" << c.Day;
    // Rows that succeed do overwrite days, so the check for the untouched 777 applies to failing
    // rows only.
    if (*c.Error) {
      EXPECT_EQ(days, 777);
    }
  }
  int64_t ticks = 5;
  EXPECT_EQ(ErrorOf([&] { TCustomPgTimeStamp::InternalEncodeTime(ticks, 24, 0, 0, 0); }),
            "Hour is out of range");
  EXPECT_EQ(ErrorOf([&] { TCustomPgTimeStamp::InternalEncodeTime(ticks, 1, 60, 0, 0); }),
            "Minute is out of range");
  EXPECT_EQ(ErrorOf([&] { TCustomPgTimeStamp::InternalEncodeTime(ticks, 1, 0, 60, 0); }),
            "Second is out of range");
  EXPECT_EQ(ErrorOf([&] { TCustomPgTimeStamp::InternalEncodeTime(ticks, 1, 0, 0, 1000); }),
            "Microsecond is out of range");
  // Four failed calls in a row must leave the original 5, so the fields are checked before the
  // target is written.
  EXPECT_EQ(ticks, 5);
  int h, n, s, ms;
  // The input is 23:59:59.999999. The last three digits are cut off; rounding would give 1000
  // milliseconds, which is out of range.
  TCustomPgTimeStamp::InternalDecodeTime(86399999999, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{h, n, s, ms}), (std::vector<int>{23, 59, 59, 999}));
}

TEST(PgTimeStampModel, DateTimeAndSQLTimeStampConversions) {
  // TDateTime counts from 1899-12-30, which is 36526 days before 2000-01-01.
  EXPECT_EQ(TPgTimeStamp::ToDateTime(0, 0), 36526.0);
  EXPECT_EQ(TPgTimeStamp::ToDateTime(0, PgTicksPosInfinity), MaxDateTime);
  // Day -800000 lies before year 1, where TDateTime ends, so the result is held at the minimum
  // instead of raising an error.
  EXPECT_EQ(TPgTimeStamp::ToDateTime(-800000, 0), MinDateTime);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  EXPECT_DOUBLE_EQ(TPgTimeStamp::ToDateTime(-36526 - 1, 21600000000), -1.25);
  int32_t d;
  int64_t t;
  // The whole part -1 is 1899-12-29 and the fraction .25 is 06:00 on that day, so the day is
  // -36526 - 1 and the ticks are 6 * 3600 * 1000000.
  TPgTimeStamp::FromDateTime(-1.25, d, t);
  EXPECT_EQ(d, -36527);
  EXPECT_EQ(t, 21600000000);

  TSQLTimeStamp st;
  // TSQLTimeStamp gets no BC date: 1 BC is raised to the first day of year 1, and infinity becomes
  // the last millisecond of 9999.
  TPgTimeStamp::ToSQLTimeStamp(-730120, 0, st);
  EXPECT_EQ(st, (TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}));
  TPgTimeStamp::ToSQLTimeStamp(0, PgTicksPosInfinity, st);
  EXPECT_EQ(st, (TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999}));
  TPgTimeStamp::ToSQLTimeStamp(0, 45296789123, st);
  EXPECT_EQ(st, (TSQLTimeStamp{2000, 1, 1, 12, 34, 56, 789}));

  TPgTimeStamp a, b;
  // The infinity marker decides the order whatever the day number is. Once both sides are negative
  // infinity they compare equal, although a was given a day number and b was positive infinity
  // before.
  a.SetDays(-5000000);
  b.SetIsPosInfinity(true);
  EXPECT_EQ(a.Compare(b), -1);
  a.SetIsNegInfinity(true);
  b.SetIsNegInfinity(true);
  EXPECT_EQ(a.Compare(b), 0);

  TPgDate date;
  // EncodeDate alone does not end the null state; SetDays does.
  date.EncodeDate(2020, 1, 1);
  EXPECT_TRUE(date.IsNull());
  date.SetDays(10);
  EXPECT_FALSE(date.IsNull());
}

TEST(PgTimeStampModel, ZoneShifts) {
  int32_t d = 5;
  int64_t t = 3600000000;
  // 01:00 less two hours is -1 hour, so the ticks wrap to 23:00 and the day goes down by one.
  // Ticks must come out within the day, never negative.
  AddTimeSpan(d, t, -7200000000);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(t, 82800000000);

  ScopedTZ tz("Europe/Berlin");
  d = 0;  // 2000-01-01, UTC+1 in winter
  t = 36000000000;
  // The offset goes in as that of the given time and comes out as the local one. 10:00 at +02:00
  // is 08:00 UTC, which is 09:00 in Berlin in January, so ticks become 9 hours and offset 3600.
  int32_t offset = 7200;
  ServerTimeToLocalTime(d, t, offset);
  EXPECT_EQ(t, 32400000000);
  EXPECT_EQ(offset, 3600);
}

// The fields hold the expected result after the shift to UTC, not the digits of the text:
// 05:06:07.5+02 is expected as 03:06:07.5. Zone is in seconds east of UTC, and 0x7FFFFFFF marks a
// text without a zone.
struct ParseCase {
  const char* Text;
  TDateStyle Style;
  TDateOrder Order;
  int Year, Month, Day, Hour, Minute, Second, Usec;
  int32_t Zone;  // offset the text named
};

// Server text in UTC: every style and order the server writes.
TEST(PgTimeStampText, ParsesEveryServerStyle) {
  ScopedTZ tz("UTC");
  const ParseCase cases[] = {
      {"2021-03-04 05:06:07.5+02", dsISO, doYMD, 2021, 3, 4, 3, 6, 7, 500000, 7200},
      {"2021-03-04 05:06:07.123456-05:30", dsISO, doMDY, 2021, 3, 4, 10, 36, 7, 123456, -19800},
      {"1890-01-01 00:00:00+00:53:28", dsISO, doDMY, 1889, 12, 31, 23, 6, 32, 0, 3208},
      {"0044-03-15 10:00:00+00 BC", dsISO, doYMD, -44, 3, 15, 10, 0, 0, 0, 0},
      {"294276-12-31 23:59:59.999999+00", dsISO, doYMD, 294276, 12, 31, 23, 59, 59, 999999, 0},
      {"03/04/2021 05:06:07.25 EST", dsSQL, doMDY, 2021, 3, 4, 10, 6, 7, 250000, -18000},
      {"04/03/2021 05:06:07 CET", dsSQL, doDMY, 2021, 3, 4, 4, 6, 7, 0, 3600},
      {"26/12/2026 22:35:35.81914 +0545", dsSQL, doDMY, 2026, 12, 26, 16, 50, 35, 819140, 20700},
      {"04.03.2021 05:06:07 CEST", dsGerman, doMDY, 2021, 3, 4, 3, 6, 7, 0, 7200},
      {"Thu Mar 04 03:06:07.5 2021 UTC", dsPostgres, doMDY, 2021, 3, 4, 3, 6, 7, 500000, 0},
      {"Thu 04 Mar 03:06:07 2021 PST", dsPostgres, doDMY, 2021, 3, 4, 11, 6, 7, 0, -28800},
      {"Fri Mar 15 10:00:00 0044 UTC BC", dsPostgres, doYMD, -44, 3, 15, 10, 0, 0, 0, 0},
      {"Mon Dec 31 23:00:00 2001 -0930", dsPostgres, doMDY, 2002, 1, 1, 8, 30, 0, 0, -34200},
      {"2021-03-04 24:00:00", dsISO, doYMD, 2021, 3, 5, 0, 0, 0, 0, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    int32_t days = 0, zone = 0;
    int64_t ticks = 0;
    TPgTimeStamp::FromString(c.Text, days, ticks, zone, c.Style, c.Order);
    int32_t want;
    int64_t wantTicks;
    TCustomPgTimeStamp::InternalEncodeDate(want, c.Year, c.Month, c.Day);
    TCustomPgTimeStamp::InternalEncodeTimeUs(wantTicks, c.Hour, c.Minute, c.Second, c.Usec);
    EXPECT_EQ(days, want) << c.Text;
    EXPECT_EQ(ticks, wantTicks) << c.Text;
    // For a text without a zone only the date and time are checked.
    if (c.Zone != 0x7FFFFFFF) {
      EXPECT_EQ(zone, c.Zone) << c.Text;
    }
  }
}

TEST(PgTimeStampText, LocalTimeOfAZonedText) {
  ScopedTZ tz("Europe/Berlin");
  int32_t days = 0, zone = 0;
  int64_t ticks = 0;
  TPgTimeStamp::FromString("2021-03-04 05:06:07.5+02", days, ticks, zone, dsISO, doYMD);
  EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(days, ticks, false, 0, "yyyy-mm-dd hh:nn:ss.zzz"),
            "2021-03-04 04:06:07.500");
  // The zone handed back is the one the text named, while days and ticks are already in local
  // time: 05:06:07.5+02 is 03:06:07.5 UTC and 04:06:07.5 in Berlin.
  EXPECT_EQ(zone, 7200);
  // The local offset is the one in force at the instant, here in summer.
  TPgTimeStamp::FromString("2021-03-28 00:30:00+00", days, ticks, zone, dsISO, doYMD);
  int h, n, s, ms;
  TCustomPgTimeStamp::InternalDecodeTime(ticks, h, n, s, ms);
  EXPECT_EQ(h, 1);
  // Berlin changes to summer time at 01:00 UTC on this day. The instant before it, 00:30 UTC,
  // gives 01:30 local time, and this one gives 03:30; hour 2 does not exist.
  TPgTimeStamp::FromString("2021-03-28 01:30:00+00", days, ticks, zone, dsISO, doYMD);
  TCustomPgTimeStamp::InternalDecodeTime(ticks, h, n, s, ms);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(zone, 0);
}

TEST(PgTimeStampText, DatesByStyleAndOrder) {
  // Order matters only where the style leaves it open. SQL and Postgres dates take the day first
  // for doDMY and the month first for doYMD; German dates have the day first and ISO dates the
  // year first whatever the order. Two-digit years are widened, 21 to 2021 and 70 to 1970.
  struct Case {
    const char* Text;
    TDateStyle Style;
    TDateOrder Order;
    int Year, Month, Day;
  } cases[] = {
      {"03/04/2021", dsSQL, doMDY, 2021, 3, 4},        {"03/04/2021", dsSQL, doDMY, 2021, 4, 3},
      {"03/04/2021", dsSQL, doYMD, 2021, 3, 4},        {"04.03.2021", dsGerman, doDMY, 2021, 3, 4},
      {"04.03.2021", dsGerman, doMDY, 2021, 3, 4},     {"15-Mar-21", dsPostgres, doDMY, 2021, 3, 15},
      {"15-Mar-70", dsPostgres, doDMY, 1970, 3, 15},   {"03-15-0044 BC", dsPostgres, doMDY, -44, 3, 15},
      {"03-15-2021", dsPostgres, doYMD, 2021, 3, 15},  {"2021-03-15", dsISO, doDMY, 2021, 3, 15},
      {"0044-03-15 BC", dsUnknown, doYMD, -44, 3, 15},
  };
  for (const auto& c : cases) {
    int32_t days = 0, want;
    TPgDate::FromString(c.Text, days, c.Style, c.Order);
    TCustomPgTimeStamp::InternalEncodeDate(want, c.Year, c.Month, c.Day);
    EXPECT_EQ(days, want) << c.Text;
  }
  int32_t days = 0;
  // With a server style, empty text is accepted and gives day 0. With dsUnknown the same text is
  // an error, as the next test shows.
  TPgDate::FromString("", days, dsISO, doYMD);
  EXPECT_EQ(days, 0);
  TPgDate::FromString("infinity", days, dsISO, doYMD);
  EXPECT_EQ(days, PgDaysPosInfinity);
  TPgDate::FromString("-infinity", days, dsISO, doYMD);
  EXPECT_EQ(days, PgDaysNegInfinity);
  // An infinite date is written as a word and the format is not used.
  EXPECT_EQ(TPgDate::ConvertToString(days, "YYYY-MM-DD"), "-infinity");
}

TEST(PgTimeStampText, InfinityAndInvalidText) {
  int32_t days = 0, zone = 0;
  int64_t ticks = 0;
  // The word is found in any case, with spaces around it and with a plus sign. Only ticks carry
  // the marker for a timestamp, so days is not checked.
  const std::pair<const char*, int64_t> infinities[] = {{"infinity", PgTicksPosInfinity},
                                                        {" +Infinity ", PgTicksPosInfinity},
                                                        {"-INFINITY", PgTicksNegInfinity}};
  for (const auto& [text, marker] : infinities) {
    TPgTimeStamp::FromString(text, days, ticks, zone, dsUnknown, doYMD);
    EXPECT_EQ(ticks, marker) << text;
  }
  // Hour 24 is valid only as exactly 24:00:00, so 24:00:01 is refused. Text left over after a
  // complete value is an error, as in "infinity x", and a year too large for an int32 gives the
  // range error rather than a wrapped number.
  struct Case {
    const char* Text;
    int Kind;  // 0 timestamp, 1 date, 2 time
    TDateStyle Style;
    const char* Error;
  } cases[] = {
      {"15-March-2021", 1, dsPostgres, "Month is out of range"},
      {"13:00 PM", 2, dsUnknown, "Invalid TIME string"},
      {"12:00:00 Mars/Base", 2, dsUnknown, "Invalid TIME string"},
      {"", 0, dsUnknown, "Invalid TIMESTAMP string"},
      {"", 1, dsUnknown, "Invalid DATE string"},
      {"", 2, dsUnknown, "Invalid TIME string"},
      {"infinity x", 0, dsUnknown, "Invalid TIMESTAMP string"},
      {"2021-02-30", 1, dsISO, "Day is out of range"},
      {"2021-13-01", 1, dsISO, "Month is out of range"},
      {"2021-03-04 12:", 0, dsISO, "Invalid TIMESTAMP string"},
      {"2021-03-04 25:00", 0, dsISO, "Hour is out of range"},
      {"2021-03-04 24:00:01", 0, dsISO, "Hour is out of range"},
      {"2021-03-04 12:00 +99999999", 0, dsISO, "Invalid TIMESTAMP string"},
      {"Thu Mar 04 03:06:07.5 2021 UTC junk", 0, dsPostgres, "Invalid TIMESTAMP string"},
      // A zone abbreviation the table does not hold is refused, not ignored.
      {"01/15/2021 12:00:00 AEDT", 0, dsSQL, "Invalid TIMESTAMP string"},
      {"99999999999-01-01", 1, dsISO, "Value is either too large or too small for PgTimeStamp"},
  };
  for (const auto& c : cases) {
    std::string error = ErrorOf([&] {
      int64_t t = 0;
      int32_t d = 0, z = 0;
      if (c.Kind == 0) TPgTimeStamp::FromString(c.Text, d, t, z, c.Style, doYMD);
      if (c.Kind == 1) TPgDate::FromString(c.Text, d, c.Style, doDMY);
      if (c.Kind == 2) TPgTime::FromString(c.Text, t, z, c.Style, doYMD);
    });
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

TEST(PgTimeText, LocalTextWithMarkersAndZones) {
  // 12 AM is hour 0, so 12:15 AM is 15 minutes, and the marker may also come first. Digits past
  // the microsecond are cut, not rounded: .1234567 gives 123456. A named zone does not shift the
  // time, and 24:00:00 stays a full day of ticks, where a timestamp would move on to the next day.
  struct Case {
    const char* Text;
    int64_t Ticks;
  } cases[] = {
      {"10:30 PM", 81000000000},
      {"12:15 AM", 900000000},
      {"PM 1:00", 46800000000},
      {"12:00:00.1234567", 43200123456},
      {"12:00:00 Europe/Berlin", 43200000000},
      {"24:00:00", 86400000000},
  };
  for (const auto& c : cases) {
    TPgTime t;
    t.SetAsString(c.Text);
    EXPECT_EQ(t.GetTicks(), c.Ticks) << c.Text;
    EXPECT_FALSE(t.IsNull());
  }
  int64_t ticks;
  int32_t zone;
  TPgTime::FromString("12:00:00 europe/berlin", ticks, zone, dsUnknown, doYMD);
  EXPECT_EQ(zone, 7200);
  TPgTime::FromString("12:00:00", ticks, zone, dsISO, doYMD);
  // A time without a zone gives PgNoTimeZone, so it can be told apart from a zone with offset 0.
  EXPECT_EQ(zone, PgNoTimeZone);
  TPgTime::FromString("10:00:00+05:45", ticks, zone, dsISO, doYMD);
  EXPECT_EQ(zone, 20700);
  EXPECT_EQ(TPgTime::ConvertToString(86400000000, false, 0, PgTimeParamFormat), "24:00:00.000000");
}

TEST(PgTimeStampFormat, TokensAndSettings) {
  TFormatSettings fs = TFormatSettings::Invariant();
  // Separators unlike those in the formats show that ':' and '/' are placeholders replaced by the
  // settings. '-' is copied as it is.
  fs.TimeSeparator = '.';
  fs.DateSeparator = '/';
  // MM means minutes right after hours and months elsewhere, so "HH:MM" gives 12.34. 300000000
  // ticks are 00:05, which the 12-hour clock shows as 12. " BC" is added to a date before year 1
  // though the format has no token for it.
  struct Case {
    int32_t Days;
    int64_t Ticks;
    const char* Format;
    const char* Text;
  } cases[] = {
      {0, 45296789000, "YYYY/MM/DD HH:NN:SS.ZZZZZZ", "2000/01/01 12.34.56.789000"},
      {0, 45296789123, "YYYY/MM/DD HH:NN:SS.ZZZZZZ", "2000/01/01 12.34.56.789123"},
      {0, 45296789000, "HH:MM", "12.34"},
      {0, 45296789000, "Z", "789"},
      {0, 45296789000, "hh AM/PM", "12 PM"},
      {0, 300000000, "h am/pm", "12 am"},
      {0, 300000000, "h:nn a/p", "12.05 a"},
      {0, 0, "dddd d mmmm yy", "Saturday 1 January 00"},
      {1, 0, "ddd aaaa", "Sun Sunday"},
      {0, 0, "yyyy/mm/dd 'hh' \"x\"", "2000/01/01 hh x"},
      {-730120, 0, "YYYY-MM-DD", "0001-12-31 BC"},
      {2145031948, 0, "yyyy", "5874897"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(c.Days, c.Ticks, false, 0, c.Format, fs), c.Text)
        << c.Format;
  // The zone uses the time separator too, and its seconds appear only when they are not zero:
  // -19800 is -05.30, while 21168 is 5 * 3600 + 52 * 60 + 48 and needs all three parts.
  EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(0, 0, true, -19800, "hh", fs), "00-05.30");
  EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(0, 0, true, 21168, "hh", TFormatSettings::Invariant()),
            "00+05:52:48");
  EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(0, PgTicksNegInfinity, false, 0, "yyyy"), "-infinity");
  // The parameter formats have a path of their own; it writes what the
  // tokens do.
  for (int32_t days : {-2451545, -730120, -1, 0, 7757, 2145031948}) {
    for (int64_t ticks : {int64_t(0), int64_t(1), int64_t(45296789123), PgTicksPerDay - 1, PgTicksPerDay}) {
      for (int32_t zone : {0, -19800, 21168}) {
        EXPECT_EQ(
            TCustomPgTimeStamp::ConvertToString(days, ticks, true, zone, PgTimeStampParamFormat, fs),
            TCustomPgTimeStamp::ConvertToString(days, ticks, true, zone, "yyyy-mm-dd hh:nn:ss.zzzzzz", fs));
        EXPECT_EQ(TPgDate::ConvertToString(days, PgDateParamFormat, fs),
                  TPgDate::ConvertToString(days, "yyyy-mm-dd", fs));
        EXPECT_EQ(TPgTime::ConvertToString(ticks, true, zone, PgTimeParamFormat, fs),
                  TPgTime::ConvertToString(ticks, true, zone, "hh:nn:ss.zzzzzz", fs));
      }
    }
  }
  // Formats nest one level only.
  fs.LongDateFormat = "yyyy|DDDDD";
  fs.ShortDateFormat = "mm";
  EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(0, 0, false, 0, "DDDDDD", fs), "2000|");
  EXPECT_EQ(TCustomPgTimeStamp::ConvertToString(0, 0, false, 0, "DDDDD", fs), "01");
}

TEST(PgTimeStampText, LocalSettingsAndCenturyWindow) {
  // saved is a copy while fs refers to the shared settings, so each assignment below changes them
  // for the whole process until the last line puts them back. The checks are EXPECT, not ASSERT,
  // so a failed one still reaches that line.
  TFormatSettings saved = DefaultFormatSettings();
  TFormatSettings& fs = DefaultFormatSettings();
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd.mm.yyyy";
  fs.TimeSeparator = ':';
  fs.DecimalSeparator = ',';
  // With a window of 0 the year 21 is read as 2021.
  fs.TwoDigitYearCenturyWindow = 0;
  TPgTimeStamp ts;
  ts.SetAsString("04.03.21 10:11:12,5");
  int y, m, d, h, n, s, ms;
  ts.DecodeDateTime(y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{2021, 3, 4, 10, 11, 12, 500}));
  // The display adds the fraction by itself, with the decimal separator and without trailing
  // zeros, so the text can be parsed back to the same value.
  EXPECT_EQ(ts.GetAsString(), "04.03.2021 10:11:12,5");
  TPgTimeStamp back;
  back.SetAsString(ts.GetAsString());
  EXPECT_EQ(back.Compare(ts), 0);
  // A fraction token of the format replaces the one the display adds.
  fs.LongTimeFormat = "hh:nn:ss.zzz";
  EXPECT_EQ(ts.GetAsString(), "04.03.2021 10:11:12.500");
  DefaultFormatSettings() = saved;
}

}  // namespace

namespace {

TEST(PgTimeZones, LookupIgnoresCaseAndFindsTheFirstRow) {
  // The size is fixed on purpose: adding or removing a zone row means changing both counts here.
  EXPECT_EQ(PgTimeZoneRecs().size(), 676u);
  EXPECT_EQ(PgTimeZones().Count(), 676);
  for (const char* name : {"europe/berlin", "EUROPE/BERLIN", "Europe/Berlin"}) {
    int i = FindPgTimeZone(name);
    // ASSERT, because a name that is not found gives -1, which must not be used as an index below.
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(PgTimeZoneAt(i)->Offset, 7200);
    EXPECT_STREQ(PgTimeZoneAt(i)->Name, "Europe/Berlin");
  }
  for (const char* name : {"GMT", "UTC", "Zulu"})
    EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone(name))->Offset, 0) << name;
  // Offsets are in seconds and need not be whole minutes: 7324 is 2:02:04.
  EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone("KMT"))->Offset, 7324);
  EXPECT_EQ(FindPgTimeZone("Mars/Base"), -1);
  // Names listed twice: the abbreviation's own offset.
  EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone("cet"))->Offset, 3600);
  EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone("EET"))->Offset, 7200);
  EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone("IST"))->Offset, 19800);
  // Each row holds one fixed offset and no rule for summer time. New York has its daylight offset
  // of -4 hours, Sydney its standard one of +10, so these values do not depend on the date.
  EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone("America/New_York"))->Offset, -14400);
  EXPECT_EQ(PgTimeZoneAt(FindPgTimeZone("Australia/Sydney"))->Offset, 36000);
}

}  // namespace
