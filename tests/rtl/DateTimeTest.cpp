/*
 * Checks the conversions between calendar fields, day-number doubles, SQL timestamps and text,
 * then those between text and integers, floats and Currency. A date value is a double whose whole
 * part counts days from 1899-12-30 and whose fraction gives the time of day. The tests start with
 * encoding and decoding, since the later formatting and parsing tests build their expected values
 * with the same encoders. Bad input has to raise EConvertError, or make the TryStr functions
 * return false.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rtl/DateUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"

using namespace zel;

// The table pins known dates to fixed numbers, and the loop after it checks that encoding and
// decoding agree with each other. Both are needed, as a shared shift in the two functions would
// pass the loop alone.
TEST(DateTime, EncodesDaysAsPythonCountsThem) {
  // Day numbers and weekdays (1 = Sunday) from Python's datetime.
  struct Case {
    int y, m, d;
    double days;
    int weekday;
  };
  const Case cases[] = {{1, 1, 1, -693593, 2},   {100, 1, 1, -657434, 6}, {1600, 2, 29, -109512, 3},
                        {1899, 12, 30, 0, 7},    {1900, 3, 1, 61, 5},     {1970, 1, 1, 25569, 5},
                        {2000, 1, 1, 36526, 7},  {2024, 2, 29, 45351, 5}, {9999, 12, 31, 2958465, 6},
                        {1752, 9, 14, -53797, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days);
    EXPECT_EQ(DayOfWeek(c.days), c.weekday);
    uint16_t y, m, d;
    // A time of day moves away from day 0 on both sides.
    DecodeDate(c.days + (c.days < 0 ? -0.75 : 0.75), y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  EXPECT_EQ(MinDateTime, EncodeDate(100, 1, 1));
  // MaxDateTime may carry a time of day, so floor reduces it to the day before the comparison.
  EXPECT_EQ(std::floor(MaxDateTime), EncodeDate(9999, 12, 31));

  // Every day of the calendar decodes to the date that encodes it.
  double prev = EncodeDate(1, 1, 1) - 1;
  // The step of 7 years still reaches leap years, the first being year 8, because 7 and 4 share no
  // factor. DaysInAMonth then brings in 29 February.
  for (int y = 1; y <= 9999; y += 7)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= DaysInAMonth(y, m); ++d) {
        double v = EncodeDate(y, m, d);
        // Day numbers must grow strictly. The start value lies one below 0001-01-01, so the first
        // date passes too.
        ASSERT_GT(v, prev);
        prev = v;
        uint16_t yy, mm, dd;
        DecodeDate(v, yy, mm, dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
      }
}

TEST(DateTime, RejectsFieldsOutOfRange) {
  const int bad[][3] = {{0, 1, 1},    {10000, 1, 1}, {2000, 0, 1},  {2000, 13, 1},
                        {2000, 1, 0}, {2000, 4, 31}, {1900, 2, 29}, {2023, 2, 29}};
  for (const auto& b : bad) {
    // Packs the three fields into one readable number, so {2000, 13, 1} is traced as 20001301.
    SCOPED_TRACE(b[0] * 10000 + b[1] * 100 + b[2]);
    try {
      EncodeDate(b[0], b[1], b[2]);
      // Reached when no exception came. The try block is used in place of EXPECT_THROW because the
      // message text is checked as well.
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  // Each row breaks one field by the smallest step outside its range. Hour 24 is refused, so it
  // can't stand for the end of a day.
  const int badTime[][4] = {{24, 0, 0, 0}, {-1, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
  for (const auto& t : badTime) EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
  EXPECT_THROW(EncodeDateTime(2000, 1, 1, 25, 0, 0, 0), EConvertError);
  uint16_t y, m, d;
  // NaN has no day number and must raise. The next two values lie one day outside the decodable
  // range, which runs from -693593 to 2958465.
  EXPECT_THROW(DecodeDate(NAN, y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(-693594, y, m, d), EConvertError);  // 0000-12-31
  EXPECT_THROW(DecodeDate(2958466, y, m, d), EConvertError);  // 10000-01-01
}

TEST(DateTime, TimeOfDayAndNegativeValues) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // Before 1899-12-30 the time still counts forward from midnight.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(-1.25, y, mo, d, h, mi, s, ms);
  // Joins the fields as yyyymmdd so that one comparison covers all three. The uint16_t values are
  // promoted to int, so 1899 * 10000 doesn't overflow.
  EXPECT_EQ(y * 10000 + mo * 100 + d, 18991229);
  EXPECT_EQ(h, 6);

  double v = EncodeDateTime(2021, 3, 4, 23, 59, 59, 999);
  DecodeDateTime(v, y, mo, d, h, mi, s, ms);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20210304);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 235959);
  // The stored fraction is seldom a whole number of milliseconds, so decoding has to round.
  // Cutting it off could yield 998.
  EXPECT_EQ(ms, 999);
  // Rounding to the millisecond carries into the next day.
  DecodeDateTime(std::floor(v) + 0.9999999999, y, mo, d, h, mi, s, ms);
  // The fraction is about 0.009 ms short of midnight, which rounds to 24:00 and has to move the
  // date from the 4th to the 5th.
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20210305);
  // The fields are unsigned, so a zero sum means that each one is zero.
  EXPECT_EQ(h + mi + s + ms, 0);
  DecodeTime(0.5 + 1.0 / 86400000 * 0.4, h, mi, s, ms);
  // An extra 0.4 ms rounds down, leaving hour 12 and millisecond 0, hence 12000.
  EXPECT_EQ(h * 1000 + ms, 12000);

  TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_EQ(Date(), std::floor(Date()));
  EXPECT_LT(Time(), 1.0);
}

TEST(DateTime, FormatsByPattern) {
  TFormatSettings fs;  // yyyy-mm-dd, hh:nn:ss
  double v = EncodeDateTime(2000, 1, 1, 12, 34, 56, 789);
  // Hour 0 and one-digit fields show the difference between padded and unpadded patterns, and that
  // midnight reads as 12 on a 12-hour clock.
  double morning = EncodeDateTime(2021, 3, 4, 0, 5, 7, 8);
  struct Case {
    const char* format;
    double value;
    const char* out;
  };
  // An empty format acts like "c", which leaves out the time when the value falls on midnight. The
  // slash in a pattern stands for DateSeparator, so it comes out as a hyphen here. Quoted text is
  // copied without its quotes.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", v, "2000-01-01 12:34:56.789"},
      {"YYYY/MM/DD HH:MM", v, "2000-01-01 12:34"},  // m after h is minutes
      {"d.m.yy", morning, "4.3.21"},
      {"ddd dddd mmm mmmm", v, "Sat Saturday Jan January"},
      {"h:n:s z", morning, "0:5:7 8"},
      {"hh AM/PM", v, "12 PM"},
      {"h am/pm", morning, "12 am"},
      {"h:nn a/p", EncodeTime(13, 0, 0, 0), "1:00 p"},
      {"hh ampm", EncodeTime(9, 0, 0, 0), "09 AM"},
      {"'at' hh \"o'clock\"", v, "at 12 o'clock"},
      {"c", v, "2000-01-01 12:34:56"},
      {"c", EncodeDate(2000, 1, 1), "2000-01-01"},
      {"", morning, "2021-03-04 00:05:07"},
      {"ddddd t", v, "2000-01-01 12:34"},
      {"tt", v, "12:34:56"},
      {"yyyy", EncodeDate(44, 3, 15), "0044"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, c.value, fs), c.out);
  }
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dddd, d mmmm yyyy";
  // The slashes of the short format turn into the new separator, a point.
  EXPECT_EQ(DateToStr(morning, fs), "04.03.2021");
  EXPECT_EQ(FormatDateTime("dddddd", morning, fs), "Thursday, 4 March 2021");
  fs.LongDateFormat = "dddddd";  // nested too deep: expands one level only
  EXPECT_EQ(FormatDateTime("dddddd", morning, fs), "");
  EXPECT_EQ(TimeToStr(morning, fs), "00:05:07");
  EXPECT_THROW(FormatDateTime("yyyy", NAN, fs), EConvertError);
}

TEST(DateTime, ParsesByFormatSettings) {
  TFormatSettings fs;
  struct Case {
    const char* text;
    double expect;
  };
  // Outer blanks and one-digit fields are accepted. A fraction of a second is read by place value,
  // so .5 means 500 ms, and digits after the third leave the result at 123 ms.
  const Case cases[] = {
      {"2021-03-04", EncodeDate(2021, 3, 4)},
      {" 2021-3-4 10:20 ", EncodeDateTime(2021, 3, 4, 10, 20, 0, 0)},
      {"2021-03-04 10:20:30.5", EncodeDateTime(2021, 3, 4, 10, 20, 30, 500)},
      {"2021-03-04 10:20:30.123456789", EncodeDateTime(2021, 3, 4, 10, 20, 30, 123)},
      {"10:20", EncodeTime(10, 20, 0, 0)},
      {"10:20 PM", EncodeTime(22, 20, 0, 0)},
      {"12:15 am", EncodeTime(0, 15, 0, 0)},
      {"1899-12-29 06:00", -1.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no case expects, so a call that returns true without storing a result is
    // noticed.
    TDateTime v = -99;
    ASSERT_TRUE(TryStrToDateTime(c.text, v, fs));
    EXPECT_DOUBLE_EQ(v, c.expect);
  }
  // A lone "10" could be neither a date nor a time. Hour 13 contradicts PM, and a dangling colon
  // or point needs digits directly after it.
  const char* bad[] = {"",   "2021-02-30",     "2021-03-04x", "13:00 PM",    "25:00",
                       "10", "2021-03-04 10:", "10:20:30.",   "10:20:30. 5", "abc"};
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    TDateTime v;
    EXPECT_FALSE(TryStrToDateTime(s, v, fs));
  }
  try {
    StrToDateTime("nope", fs);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'nope' is not a valid date and time");
  }

  // Day-first order from the short date format; two-digit years in the window.
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '.';
  fs.TwoDigitYearCenturyWindow = 50;
  EXPECT_EQ(StrToDate("04.03.2021", fs), EncodeDate(2021, 3, 4));
  uint16_t y, m, d;
  DecodeDate(StrToDate("04.03.21", fs), y, m, d);
  EXPECT_EQ(y, 2021);
  DecodeDate(Date(), y, m, d);
  // With the year left out, the current year is used, so the expected date is built from today's.
  EXPECT_EQ(StrToDate("04.03", fs), EncodeDate(y, 3, 4));
  // The text has to use the separator that is set, and StrToTime refuses a date instead of
  // dropping it.
  EXPECT_THROW(StrToDate("2021-03-04", fs), EConvertError);
  EXPECT_THROW(StrToTime("04.03.2021", fs), EConvertError);
  EXPECT_EQ(StrToTime("10:20:30", fs), EncodeTime(10, 20, 30, 0));

  // Round trip through the text forms.
  double v = EncodeDateTime(1987, 6, 5, 4, 3, 2, 0);
  // The value has no milliseconds because the text stops at whole seconds; any would be lost on
  // the way.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(v, fs), fs), v);
}

TEST(DateTime, SQLTimeStamps) {
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(EncodeDateTime(2000, 1, 1, 12, 34, 56, 789));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(ts, (TSQLTimeStamp{2000, 1, 1, 12, 34, 56, 789}));
  EXPECT_EQ(SQLTimeStampToDateTime(ts), EncodeDateTime(2000, 1, 1, 12, 34, 56, 789));
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0.0);
  // A time of day only.
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{0, 0, 0, 18, 0, 0, 0}), 0.75);
  // Year 1 is a real date, unlike the all-zero date above, which counts as day 0.
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}), -693593.0);
  try {
    SQLTimeStampToDateTime(TSQLTimeStamp{2021, 2, 29, 0, 0, 0, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
  EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{2021, 2, 28, 0, 0, 0, 1000}), EConvertError);
  // Year, month and day must be zero together to mean "no date". A month alone raises.
  EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{0, 1, 0, 0, 0, 0, 0}), EConvertError);
  EXPECT_EQ(SQLTimeStampToStr(ts), "2000-01-01 12:34:56");
  // Parsing keeps the milliseconds that SQLTimeStampToStr leaves out.
  EXPECT_EQ(StrToSQLTimeStamp("2000-01-01 12:34:56.789"), ts);
}

TEST(NumberText, Integers) {
  int32_t i = 7;
  // A leading blank and the lowest 32-bit value are both accepted.
  EXPECT_TRUE(TryStrToInt(" -2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_TRUE(TryStrToInt("+12", i));
  EXPECT_EQ(i, 12);
  // A trailing blank is refused although a leading one is not. 2147483648 is one above INT32_MAX.
  for (const char* s : {"", "2147483648", "1.5", "12 ", "0x10", "+-1", "-", "1e3"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(TryStrToInt(s, i));
  }
  // The magnitude is one larger than INT64_MAX, so reading it as a positive int64_t and then
  // negating it would overflow.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  try {
    StrToInt("x1");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

TEST(NumberText, FloatsInGeneralFormat) {
  struct Case {
    double v;
    const char* text;
  };
  // Text has up to 15 significant digits, so 0.30000000000000004 becomes 0.3. A number with 15
  // digits before the point stays plain, while 1e15 needs 16 and gets an exponent. On the small
  // side the change comes between 0.0001 and 0.00001. Negative zero loses its sign.
  const Case cases[] = {{0.5, "0.5"},
                        {-2, "-2"},
                        {1.25, "1.25"},
                        {0.1 + 0.2, "0.3"},
                        {1.0 / 3, "0.333333333333333"},
                        {1e20, "1E20"},
                        {1e15, "1E15"},
                        {123456789012345, "123456789012345"},
                        {1.5e-10, "1.5E-10"},
                        {0.0001, "0.0001"},
                        {0.00001, "1E-5"},
                        {-0.0, "0"},
                        {NAN, "NAN"},
                        {-INFINITY, "-INF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.v), c.text);
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.5, comma), "-1,5");
  EXPECT_EQ(StrToFloat(" -1,5e2 ", comma), -150.0);
  EXPECT_EQ(StrToFloat(".5"), 0.5);
  EXPECT_EQ(StrToFloat("5."), 5.0);
  double d;
  // Overflow to infinity, the word inf and hexadecimal floats are refused, though the C library's
  // strtod takes such text.
  for (const char* s : {"", ".", "1,5", "1e", "1e+", "--1", "1.5.2", "1e999", "inf", "0x1p3", "1 2"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(TryStrToFloat(s, d));
  }
  try {
    StrToFloat("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
}

TEST(NumberText, Currency) {
  // Scaled counts ten-thousandths, so 125000 is 12.5 and trailing zeros are dropped.
  EXPECT_EQ(CurrToStr(Currency::FromScaled(125000)), "12.5");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(-1)), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(30000)), "3");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(INT64_MIN)), "-922337203685477.5808");
  EXPECT_EQ(StrToCurr("922337203685477.5807").Scaled, INT64_MAX);  // exact, beyond a double
  EXPECT_EQ(StrToCurr("-922337203685477.5808").Scaled, INT64_MIN);
  // 1.23455 is 12345.5 ten-thousandths, which rounds up to 12346.
  EXPECT_EQ(StrToCurr("1.23455").Scaled, 12346);  // half away from zero
  // A value too small for the scale becomes zero without an error, while one step above the
  // maximum raises.
  EXPECT_EQ(StrToCurr("1e-70").Scaled, 0);
  EXPECT_THROW(StrToCurr("922337203685477.5808"), EConvertError);
  EXPECT_THROW(StrToCurr("x"), EConvertError);
  EXPECT_EQ(Currency::FromDouble(2.5).Scaled, 25000);
  EXPECT_THROW(Currency::FromDouble(1e300), EConvertError);
  EXPECT_THROW(Currency::FromDouble(NAN), EConvertError);
}
