// Dates, times and time stamps against the server: its binary values are the
// oracle for our calendar and for what our parsers make of its text in every
// DateStyle and field order; our parameter text must read back equal.
#include <gtest/gtest.h>

#include <random>

#include "ServerValues.h"
#include "Zeltypes/Zeltypes.h"
#include "ZoneSetting.h"
#include "rtl/Exceptions.h"
#include "support/PgOracle.h"
#include "support/Seed.h"

using namespace zel;
using zeltest::BinInt32;
using zeltest::BinInt64;
using zeltest::PgOracle;
using zeltest::ScopedTZ;

namespace {

constexpr int32_t MinDay = -2451545;        // 4714-11-24 BC
constexpr int32_t MaxDate = 2145031948;     // 5874897-12-31
constexpr int32_t MaxStampDay = 106741026;  // 294276-12-31

std::string Join(const std::vector<int64_t>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "}";
}

std::vector<int64_t> DayCorpus(int32_t max, int count) {
  std::mt19937_64 rng(zeltest::TestSeed(7));
  std::vector<int64_t> days = {MinDay, MinDay + 1, -730120, -730119, -1, 0, 59, 60, max - 1, max};
  std::uniform_int_distribution<int32_t> any(MinDay, max), near(-800000, 80000);
  for (int i = 0; i < count; ++i) days.push_back(i % 2 ? any(rng) : near(rng));
  return days;
}

TEST(PgDateServer, CalendarEqualsTheServersOverTheWholeRange) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto days = DayCorpus(MaxDate, 3000);
  auto r = pg.ExecBinary(
      "SELECT d, d::text FROM (SELECT date '2000-01-01' + n::int AS d FROM unnest($1::int8[]) n) s",
      {Join(days)});
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(r.Rows.size(), days.size());
  for (const auto& row : r.Rows) {
    int32_t serverDays = BinInt32(*row[0]);
    const std::string& text = *row[1];
    // Our decoding of the server's day number prints its text...
    EXPECT_EQ(TPgDate::ConvertToString(serverDays, PgDateParamFormat, TFormatSettings::Invariant()), text);
    // ...and our parse of its text gives its day number back.
    int32_t parsed = 0;
    TPgDate::FromString(text, parsed, dsISO, doYMD);
    EXPECT_EQ(parsed, serverDays) << text;
  }
}

TEST(PgDateServer, InfinityAndTheEndOfTheDay) {
  PgOracle pg;
  auto r = pg.ExecBinary(
      "SELECT 'infinity'::date, '-infinity'::date, 'infinity'::timestamp, '-infinity'::timestamptz, "
      "'24:00'::time");
  ASSERT_TRUE(r.Ok) << r.Error;
  const auto& row = r.Rows[0];
  int32_t days = 0;
  TPgDate::FromString("infinity", days, dsISO, doYMD);
  EXPECT_EQ(days, BinInt32(*row[0]));
  TPgDate::FromString("-infinity", days, dsISO, doYMD);
  EXPECT_EQ(days, BinInt32(*row[1]));
  int64_t ticks = 0;
  int32_t zone;
  TPgTimeStamp::FromString("infinity", days, ticks, zone, dsISO, doYMD);
  EXPECT_EQ(ticks, BinInt64(*row[2]));
  TPgTimeStamp::FromString("-infinity", days, ticks, zone, dsISO, doYMD);
  EXPECT_EQ(ticks, BinInt64(*row[3]));
  TPgTime::FromString("24:00:00", ticks, zone, dsISO, doYMD);
  EXPECT_EQ(ticks, BinInt64(*row[4]));
  // And our text of each is read back by the server as the same value.
  TPgDate date;
  date.SetDays(PgDaysNegInfinity);
  auto back = pg.Exec("SELECT $1::date = '-infinity', $2::time = '24:00'",
                      {date.GetAsString(), TPgTime::ConvertToString(ticks, false, 0, PgTimeParamFormat)});
  ASSERT_TRUE(back.Ok) << back.Error;
  EXPECT_EQ(*back.Rows[0][0], "t");
  EXPECT_EQ(*back.Rows[0][1], "t");
}

struct StampValue {
  int32_t Days;
  int64_t Ticks;
};

std::vector<StampValue> StampCorpus(int32_t minDay, int32_t maxDay, int count) {
  std::mt19937_64 rng(zeltest::TestSeed(11));
  std::uniform_int_distribution<int32_t> day(minDay, maxDay);
  std::uniform_int_distribution<int64_t> tick(0, PgTicksPerDay - 1);
  std::vector<StampValue> v = {{minDay, 0}, {maxDay, PgTicksPerDay - 1}, {0, 0}, {-1, 1}, {-730120, 123456}};
  for (int i = 0; i < count; ++i) {
    int64_t t = tick(rng);
    if (i % 3 == 0) t -= t % 1000000;  // some whole seconds
    v.push_back({day(rng), t});
  }
  return v;
}

// Our parameter text, sent as timestamp, must be the same binary value; the
// server's text of it, in every style and order, must parse back to it.
TEST(PgTimeStampServer, ParameterTextAndServerTextInEveryStyle) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ScopedTZ tz("UTC");
  auto corpus = StampCorpus(MinDay, MaxStampDay, 300);
  const std::pair<const char*, TDateStyle> styles[] = {
      {"ISO", dsISO}, {"SQL", dsSQL}, {"Postgres", dsPostgres}, {"German", dsGerman}};
  const std::pair<const char*, TDateOrder> orders[] = {{"MDY", doMDY}, {"DMY", doDMY}, {"YMD", doYMD}};
  for (const auto& [styleName, style] : styles) {
    for (const auto& [orderName, order] : orders) {
      ASSERT_TRUE(pg.Exec(std::string("SET DateStyle = '") + styleName + ", " + orderName + "'").Ok);
      for (const auto& v : corpus) {
        std::string param = TCustomPgTimeStamp::ConvertToString(
            v.Days, v.Ticks, false, 0, PgTimeStampParamFormat, TFormatSettings::Invariant());
        auto r = pg.ExecBinary("SELECT $1::timestamp, $1::timestamp::text", {param});
        ASSERT_TRUE(r.Ok) << param << ": " << r.Error;
        EXPECT_EQ(BinInt64(*r.Rows[0][0]), int64_t(v.Days) * PgTicksPerDay + v.Ticks) << param;
        const std::string& text = *r.Rows[0][1];
        int32_t days = 0, zone = 0;
        int64_t ticks = 0;
        TPgTimeStamp::FromString(text, days, ticks, zone, style, order);
        EXPECT_EQ(days, v.Days) << styleName << " " << orderName << ": " << text;
        EXPECT_EQ(ticks, v.Ticks) << styleName << " " << orderName << ": " << text;
      }
    }
  }
}

// timestamptz text names the server's zone; parsed in a UTC process it must
// be the server's instant. Abbreviations are read only where the zone has
// them in our table (1970 on, in these zones).
TEST(PgTimeStampServer, ZonedTextInSeveralZonesAndStyles) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ScopedTZ tz("UTC");
  std::vector<StampValue> corpus;
  for (const auto& v : StampCorpus(-10957, 13879, 200))  // 1970 .. 2037
    if (v.Days >= -10957) corpus.push_back(v);
  // Around the changes of 2021 in Europe and America.
  for (int h = -3; h <= 3; ++h) {
    for (int32_t day : {7757, 7974, 7744, 7982}) {  // 2021-03-28, 2021-10-31, 2021-03-14, 2021-11-07
      corpus.push_back({day, (int64_t(h + 3) * 3600 + 1800) * 1000000 + 7});
    }
  }
  const char* zones[] = {"UTC",
                         "Europe/Berlin",
                         "America/New_York",
                         "Asia/Kathmandu",
                         "Australia/Lord_Howe",
                         "Pacific/Marquesas"};
  const std::pair<const char*, TDateStyle> styles[] = {
      {"ISO, MDY", dsISO}, {"SQL, DMY", dsSQL}, {"Postgres, MDY", dsPostgres}, {"German, DMY", dsGerman}};
  for (const char* zoneName : zones) {
    ASSERT_TRUE(pg.Exec(std::string("SET TimeZone = '") + zoneName + "'").Ok);
    for (const auto& [styleName, style] : styles) {
      ASSERT_TRUE(pg.Exec(std::string("SET DateStyle = '") + styleName + "'").Ok);
      TDateOrder order = std::string(styleName).find("DMY") != std::string::npos ? doDMY : doMDY;
      for (const auto& v : corpus) {
        std::string param = TCustomPgTimeStamp::ConvertToString(
            v.Days, v.Ticks, true, 0, PgTimeStampParamFormat, TFormatSettings::Invariant());
        auto r = pg.ExecBinary("SELECT $1::timestamptz, $1::timestamptz::text", {param});
        ASSERT_TRUE(r.Ok) << param << ": " << r.Error;
        EXPECT_EQ(BinInt64(*r.Rows[0][0]), int64_t(v.Days) * PgTicksPerDay + v.Ticks) << param;
        int32_t days = 0, zone = 0;
        int64_t ticks = 0;
        TPgTimeStamp::FromString(*r.Rows[0][1], days, ticks, zone, style, order);
        EXPECT_EQ(int64_t(days) * PgTicksPerDay + ticks, int64_t(v.Days) * PgTicksPerDay + v.Ticks)
            << zoneName << " " << styleName << ": " << *r.Rows[0][1];
      }
    }
  }
}

// Before its zone had standard time the server writes a time stamp in the
// local mean time of the place, named "LMT" in the SQL, Postgres and German
// styles; the name carries no offset, so such a text is refused, never read
// as if it were UTC. ISO text gives the offset in figures and is read.
TEST(PgTimeStampServer, LocalMeanTimeIsRefusedNotMisread) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ScopedTZ tz("UTC");
  const std::pair<const char*, TDateStyle> styles[] = {
      {"ISO, MDY", dsISO}, {"SQL, DMY", dsSQL}, {"Postgres, MDY", dsPostgres}, {"German, DMY", dsGerman}};
  for (const char* zoneName : {"Asia/Tokyo", "America/Sao_Paulo", "Asia/Kathmandu"}) {
    ASSERT_TRUE(pg.Exec(std::string("SET TimeZone = '") + zoneName + "'").Ok);
    for (const auto& [styleName, style] : styles) {
      ASSERT_TRUE(pg.Exec(std::string("SET DateStyle = '") + styleName + "'").Ok);
      TDateOrder order = std::string(styleName).find("DMY") != std::string::npos ? doDMY : doMDY;
      for (const char* utc :
           {"1000-01-01 00:00:00.25+00", "1880-06-01 12:00:00+00", "0044-03-15 12:00:00+00 BC"}) {
        auto r = pg.ExecBinary("SELECT $1::timestamptz, $1::timestamptz::text", {std::string(utc)});
        ASSERT_TRUE(r.Ok) << utc << ": " << r.Error;
        const std::string& text = *r.Rows[0][1];
        bool named = text.find("LMT") != std::string::npos;
        EXPECT_EQ(named, style != dsISO) << zoneName << " " << styleName << ": " << text;
        int32_t days = 0, zone = 0;
        int64_t ticks = 0;
        if (named) {
          EXPECT_THROW(TPgTimeStamp::FromString(text, days, ticks, zone, style, order), EConvertError)
              << zoneName << " " << styleName << ": " << text;
        } else {
          TPgTimeStamp::FromString(text, days, ticks, zone, style, order);
          EXPECT_EQ(int64_t(days) * PgTicksPerDay + ticks, BinInt64(*r.Rows[0][0]))
              << zoneName << ": " << text;
        }
      }
    }
  }
}

// In a process whose own zone changes its offset, a zoned text lands on the
// local wall-clock time of that instant, also in the hours around a change.
TEST(PgTimeStampServer, LocalTimeAroundDaylightSavingChanges) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ScopedTZ tz("Europe/Berlin");
  ASSERT_TRUE(pg.Exec("SET DateStyle = 'ISO, YMD'").Ok);
  for (const char* serverZone : {"UTC", "America/New_York"}) {
    ASSERT_TRUE(pg.Exec(std::string("SET TimeZone = '") + serverZone + "'").Ok);
    for (int32_t day : {7757, 7974}) {
      for (int quarter = -12; quarter <= 12; ++quarter) {
        int64_t utc = int64_t(day) * PgTicksPerDay + 3600000000 + quarter * 900000000LL;
        auto r = pg.ExecBinary(
            "SELECT x::text, x AT TIME ZONE 'Europe/Berlin' FROM (SELECT timestamptz '2000-01-01 00:00+00' + "
            "$1::int8 * interval '1 microsecond' AS x) s",
            {std::to_string(utc)});
        ASSERT_TRUE(r.Ok) << r.Error;
        int32_t days = 0, zone = 0;
        int64_t ticks = 0;
        TPgTimeStamp::FromString(*r.Rows[0][0], days, ticks, zone, dsISO, doYMD);
        EXPECT_EQ(int64_t(days) * PgTicksPerDay + ticks, BinInt64(*r.Rows[0][1])) << *r.Rows[0][0];
      }
    }
  }
}

TEST(PgTimeServer, TimesAndZonedTimes) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  std::mt19937_64 rng(zeltest::TestSeed(5));
  std::uniform_int_distribution<int64_t> tick(0, PgTicksPerDay);
  std::uniform_int_distribution<int32_t> zoneMinutes(-15 * 60, 15 * 60);
  for (int i = 0; i < 300; ++i) {
    int64_t t = tick(rng);
    int32_t offset = zoneMinutes(rng) * 60 + (i % 7 == 0 ? 17 : 0);
    if (t == PgTicksPerDay) offset = 0;
    std::string param =
        TPgTime::ConvertToString(t, true, offset, PgTimeParamFormat, TFormatSettings::Invariant());
    auto r = pg.ExecBinary("SELECT $1::timetz, $1::timetz::text, $1::time::text", {param});
    ASSERT_TRUE(r.Ok) << param << ": " << r.Error;
    EXPECT_EQ(BinInt64(*r.Rows[0][0]), t) << param;
    EXPECT_EQ(BinInt32(*r.Rows[0][0], 8), -offset) << param;  // seconds west on the wire
    int64_t ticks = 0;
    int32_t zone = 0;
    TPgTime::FromString(*r.Rows[0][1], ticks, zone, dsISO, doYMD);
    EXPECT_EQ(ticks, t) << *r.Rows[0][1];
    EXPECT_EQ(zone, offset) << *r.Rows[0][1];
    TPgTime::FromString(*r.Rows[0][2], ticks, zone, dsISO, doYMD);
    EXPECT_EQ(ticks, t) << *r.Rows[0][2];
    EXPECT_EQ(zone, PgNoTimeZone);
  }
}

// The value's display text (AsString, by the default local formats, which
// are the server's ISO forms) is the server's own text of the same binary
// value, fraction of the second included, and reads back as that value, in
// the process's zone and the session's alike.
TEST(PgTimeStampServer, DisplayTextIsTheServersText) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ASSERT_TRUE(pg.Exec("SET DateStyle = 'ISO, YMD'").Ok);
  auto split = [](int64_t us, TCustomPgTimeStamp& v) {
    if (us == INT64_MAX || us == INT64_MIN) {
      v.SetDays(0);
      v.SetTicks(us == INT64_MAX ? PgTicksPosInfinity : PgTicksNegInfinity);
      return;
    }
    int64_t days = us / PgTicksPerDay - (us % PgTicksPerDay < 0 ? 1 : 0);
    v.SetDays(static_cast<int32_t>(days));
    v.SetTicks(us - days * PgTicksPerDay);
  };
  struct Case {
    const char* Type;
    const char* Input;
    bool AnyZone;  // else only where the process zone is UTC (old dates)
  } cases[] = {
      {"timestamp", "2021-03-04 05:06:07.5", true},
      {"timestamp", "2021-03-04 05:06:07.000001", true},
      {"timestamp", "1999-12-31 23:59:59.999999", true},
      {"timestamp", "2021-03-04 05:06:07.12345", true},
      {"timestamp", "2021-03-04 00:00:00", true},
      {"timestamp", "0044-03-15 12:00:00.25 BC", true},
      {"timestamp", "4714-11-24 00:00:00.000001 BC", true},
      {"timestamp", "294276-12-31 23:59:59.999999", true},
      {"timestamp", "infinity", true},
      {"timestamp", "-infinity", true},
      {"timestamptz", "2021-03-04 05:06:07.5+02", true},
      {"timestamptz", "2021-07-01 23:59:59.999999-07", true},
      {"timestamptz", "2021-03-04 05:06:07+00", true},
      {"timestamptz", "0044-03-15 12:00:00.25+00 BC", false},
      {"timestamptz", "infinity", true},
      {"timestamptz", "-infinity", true},
      {"time", "00:00:00.000001", true},
      {"time", "12:34:56.5", true},
      {"time", "23:59:59.999999", true},
      {"time", "12:00:00", true},
      {"time", "24:00:00", true},
      {"timetz", "12:34:56.25+02", true},
      {"timetz", "00:00:00.000001-05:30", true},
      {"timetz", "23:59:59.999999+05:53:28", true},
      {"timetz", "24:00:00-00", true},
      {"date", "2021-03-04", true},
      {"date", "0044-03-15 BC", true},
      {"date", "5874897-12-31", true},
      {"date", "infinity", true},
      {"date", "-infinity", true},
  };
  for (const char* zoneName : {"UTC", "Asia/Kolkata", "America/Sao_Paulo"}) {
    ScopedTZ tz(zoneName);
    ASSERT_TRUE(pg.Exec(std::string("SET TimeZone = '") + zoneName + "'").Ok);
    for (const Case& c : cases) {
      if (!c.AnyZone && std::string(zoneName) != "UTC") continue;
      std::string type = c.Type, what = std::string(zoneName) + " " + c.Type + " " + c.Input;
      auto r = pg.ExecBinary("SELECT $1::" + type + ", $1::" + type + "::text", {std::string(c.Input)});
      ASSERT_TRUE(r.Ok) << what << ": " << r.Error;
      const std::string &bin = *r.Rows[0][0], &serverText = *r.Rows[0][1];
      if (type == "date") {
        TPgDate d;
        d.SetDays(BinInt32(bin));
        EXPECT_EQ(d.GetAsString(), serverText) << what;
        TPgDate back;
        back.SetAsString(d.GetAsString());
        EXPECT_EQ(back.GetDays(), d.GetDays()) << what;
      } else if (type == "time" || type == "timetz") {
        // A zoned time keeps the zone it came in (seconds west on the wire).
        TPgTime t;
        t.SetTicks(BinInt64(bin));
        if (type == "timetz") {
          t.SetHasTimeZone(true);
          t.SetTimeZoneOffset(-BinInt32(bin, 8));
        }
        EXPECT_EQ(t.GetAsString(), serverText) << what;
        TPgTime back;
        back.SetAsString(t.GetAsString());
        EXPECT_EQ(back.GetTicks(), t.GetTicks()) << what;
        if (type == "timetz") {
          EXPECT_EQ(back.GetStoredTimeZoneOffset(), t.GetStoredTimeZoneOffset()) << what;
        }
      } else {
        TPgTimeStamp ts;
        split(BinInt64(bin), ts);
        ts.SetHasTimeZone(type == "timestamptz");
        if (type == "timestamptz" && !ts.GetIsInfinity()) {
          int32_t days = ts.GetDays();
          int64_t ticks = ts.GetTicks();
          UTCTimeToLocalTime(days, ticks);
          ts.SetDays(days);
          ts.SetTicks(ticks);
        }
        EXPECT_EQ(ts.GetAsString(), serverText) << what;
        TPgTimeStamp back;
        back.SetAsString(ts.GetAsString());
        EXPECT_EQ(back.GetTicks(), ts.GetTicks()) << what;
        if (!ts.GetIsInfinity()) {
          EXPECT_EQ(back.GetDays(), ts.GetDays()) << what;
        }
      }
    }
  }
}

// Parameter text does not follow the local separators.
TEST(PgTimeStampServer, ParameterTextIgnoresTheLocale) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  TFormatSettings saved = DefaultFormatSettings();
  DefaultFormatSettings().TimeSeparator = '.';
  DefaultFormatSettings().DateSeparator = '/';
  std::string param = TCustomPgTimeStamp::ConvertToString(
      7757, 3723000042, true, 3600, PgTimeStampParamFormat, TFormatSettings::Invariant());
  DefaultFormatSettings() = saved;
  EXPECT_EQ(param, "2021-03-28 01:02:03.000042+01");
  auto r = pg.ExecBinary("SELECT $1::timestamptz", {param});
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(BinInt64(*r.Rows[0][0]), int64_t(7757) * PgTicksPerDay + 3723000042 - 3600000000LL);
}

}  // namespace
