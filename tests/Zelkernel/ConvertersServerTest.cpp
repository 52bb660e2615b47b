// The value objects the converters make from application values, checked
// against the server's own casts: the text of each object must read back on
// the server as the same value as the input text does.
#include <gtest/gtest.h>

#include <cmath>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelconverters.h"
#include "Zeltypes/ZoneSetting.h"
#include "rtl/FormatSettings.h"

namespace zel {
namespace {

using zeltest::PgOracle;

// Turns application values into the engine's value objects, writes those as text and lets a live
// server judge the result. For the table of text inputs, TextOf picks the converter by type name
// and ExpectSameValue casts both texts in one query. The other tests compare zones and day counts
// in the same way, or feed bytes fetched from the server to the buffer readers. Where zones
// matter, the process and the server session must both be set to Europe/Berlin, since local times
// come from each side's own setting.
struct Case {
  const char* Type;
  const char* Input;
};

// Whether the server reads both texts as one value of the type.
void ExpectSameValue(PgOracle& db, const std::string& type, const std::string& input,
                     const std::string& ours) {
  // NUMERIC by value: the value object keeps no display scale ('1.50' is 1.5).
  std::string sql = type == "geometry"  ? "SELECT ST_AsEWKT($1::geometry), ST_AsEWKT($2::geometry)"
                    : type == "numeric" ? "SELECT $1::numeric = $2::numeric, true"
                                        : "SELECT ($1::" + type + ")::text, ($2::" + type + ")::text";
  // Our text is $1 and the input $2, so the first column is ours. For numeric the columns are the
  // comparison and the constant true, which agree only when the values are equal; PostgreSQL
  // counts numeric NaN as equal to NaN.
  zeltest::PgResult r = db.Exec(sql, {ours, input});
  // Text the server cannot parse fails here with its message, before the rows are read.
  ASSERT_TRUE(r.Ok) << type << " '" << ours << "': " << r.Error;
  EXPECT_EQ(*r.Rows[0][0], *r.Rows[0][1]) << type << ": ours '" << ours << "', input '" << input << "'";
}

// Chooses the converter by the type's name and returns the object's text. made receives the
// converter's needFree flag, which is true when a new object was built and false when the
// Variant's own object was passed through.
String TextOf(const Case& c, bool& made) {
  std::string type = c.Type;
  Variant v(c.Input);
  bool needFree = false;
  String text;
  // Dates and times in the parameter forms, to the microsecond.
  const TFormatSettings& fs = TFormatSettings::Invariant();
  if (type == "date") {
    auto date = TPgBufferConverter::VarToPgDate(v, &needFree);
    text = TPgDate::ConvertToString(date->GetDays(), PgDateParamFormat, fs);
  } else if (type == "time") {
    auto time = TPgBufferConverter::VarToPgTime(v, false, &needFree);
    text = TPgTime::ConvertToString(time->GetTicks(), false, 0, PgTimeParamFormat, fs);
  } else if (type == "timestamp") {
    auto stamp = TPgBufferConverter::VarToPgTimeStamp(v, &needFree);
    text = TCustomPgTimeStamp::ConvertToString(stamp->GetDays(), stamp->GetTicks(), false, 0,
                                               PgTimeStampParamFormat, fs);
  } else if (type == "interval") {
    // The temporary object lives until the end of the full expression, so its text is copied into
    // the result before it is released.
    text = TPgBufferConverter::VarToPgInterval(v, &needFree)->GetAsString();
  } else if (type == "numeric") {
    text = TPgBufferConverter::VarToPgNumeric(v, &needFree)->ToText(TFormatSettings::Invariant());
  } else if (type == "geometry") {
    text = TPgBufferConverter::VarToZelgeo(v, dtZelgeo, &needFree)->GetAsString();
  } else {
    // Any name not matched above ends up as dtPgLine, so a new type in the table needs a branch of
    // its own or it will be parsed as a line.
    uint16_t dataType = type == "point"     ? dtPgPoint
                        : type == "lseg"    ? dtPgLSeg
                        : type == "box"     ? dtPgBox
                        : type == "path"    ? dtPgPath
                        : type == "polygon" ? dtPgPolygon
                        : type == "circle"  ? dtPgCircle
                                            : dtPgLine;
    text = TPgBufferConverter::VarToPgGeometric(v, dataType, &needFree)->GetAsString();
  }
  made = needFree;
  return text;
}

TEST(KernelVarToServer, TextValuesReadBackAsTheServersCasts) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle db;
  zeltest::ScopedTZ zone("Europe/Berlin");
  // SET lasts for the session, so the comparisons must run on this same oracle. The zone matches
  // the one ScopedTZ gives the process.
  ASSERT_TRUE(db.Exec("SET TimeZone = 'Europe/Berlin'").Ok);
  ASSERT_TRUE(db.Exec("SET DateStyle = 'ISO, YMD'").Ok);
  // The rows favour the edges: a leap day, years BC, the last date PostgreSQL accepts
  // (5874897-12-31), single microseconds, intervals of mixed sign, numerics with more digits than
  // a double holds, and both open and closed paths.
  const Case cases[] = {
      {"date", "2024-02-29"},
      {"date", "1999-12-31"},
      {"date", "0044-03-15 BC"},
      {"date", "5874897-12-31"},
      {"time", "00:00:00"},
      {"time", "23:59:59.999999"},
      {"time", "12:34:56.5"},
      {"timestamp", "2000-01-01 00:00:00"},
      {"timestamp", "1970-01-01 00:00:00.000001"},
      {"timestamp", "2024-02-29 12:34:56.789"},
      {"timestamp", "0100-03-01 10:00:00 BC"},
      {"interval", "1 year 2 mons 3 days 04:05:06.5"},
      {"interval", "-1 days +02:00:00"},
      {"interval", "00:00:00.000001"},
      {"interval", "-3 years -1 mons"},
      {"numeric", "0"},
      {"numeric", "-123.4500"},
      {"numeric", "0.00000000000000000001"},
      {"numeric", "12345678901234567890.0987654321"},
      {"numeric", "NaN"},
      {"numeric", "-Infinity"},
      {"point", "(1.5,-2)"},
      {"lseg", "[(0,0),(1,1)]"},
      {"box", "(2,2),(0,0)"},
      {"path", "[(0,0),(1,1),(2,0)]"},
      {"path", "((0,0),(1,1),(2,0))"},
      {"polygon", "((0,0),(1,0),(1,1))"},
      {"circle", "<(1,2),3>"},
      {"line", "{1,-1,0}"},
      {"geometry", "SRID=4326;POINT(1 2)"},
      {"geometry", "LINESTRING(0 0,1 1,2 0.5)"},
      {"geometry", "0101000020E6100000000000000000F03F0000000000000040"},
  };
  for (const Case& c : cases) {
    bool made = false;
    String text = TextOf(c, made);
    // The inputs are all text, so a new object has to be built each time.
    EXPECT_TRUE(made) << c.Input;
    ExpectSameValue(db, c.Type, c.Input, text);
  }
}

TEST(KernelVarToServer, ZonesOfTimesAndTimestamps) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle db;
  zeltest::ScopedTZ zone("Europe/Berlin");
  ASSERT_TRUE(db.Exec("SET TimeZone = 'Europe/Berlin'").Ok);
  // A timestamp naming a zone is that instant in local time (around both
  // changes of offset).
  for (const char* input :
       {"2024-03-31 00:59:59+00", "2024-03-31 01:00:00+00", "2024-10-27 00:30:00+00",
        "2024-10-27 01:30:00+00", "2000-06-15 12:00:00-07", "1999-12-31 23:00:00+05:30"}) {
    // At the spring change 00:59:59 UTC is 01:59:59 in Berlin and one second later is 03:00:00. In
    // October 00:30 and 01:30 UTC both become 02:30 local time, so the two inputs must give the
    // same timestamp.
    auto stamp = TPgBufferConverter::VarToPgTimeStamp(Variant(input));
    String ours = TCustomPgTimeStamp::ConvertToString(stamp->GetDays(), stamp->GetTicks(), false, 0,
                                                      PgTimeStampParamFormat, TFormatSettings::Invariant());
    // Casting timestamptz to timestamp yields local time in the session's zone, so the first
    // column is the server's own conversion and the second is ours read back unchanged.
    zeltest::PgResult r =
        db.Exec("SELECT ($1::timestamptz)::timestamp::text, ($2::timestamp)::text", {input, ours});
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(*r.Rows[0][1], *r.Rows[0][0]) << input;
  }
  // A time keeps the zone it names, as the server does.
  for (const char* input : {"10:00:00+02", "23:30:00-05:30", "00:00:01+14"}) {
    auto time = TPgBufferConverter::VarToPgTime(Variant(input), false);
    zeltest::PgResult r = db.Exec("SELECT extract(timezone FROM $1::timetz)::int", {input});
    ASSERT_TRUE(r.Ok) << r.Error;
    // The converter returns the common base class, so the cast is needed to reach the stored
    // offset. Both sides count seconds east of UTC: +02 is 7200 and -05:30 is -19800.
    EXPECT_EQ(dynamic_cast<TPgTime*>(time.Get())->GetStoredTimeZoneOffset(), std::stoi(*r.Rows[0][0]))
        << input;
  }
}

TEST(KernelVarToServer, DateTimesCountDaysAsTheServer) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle db;
  // The platform's date-times count days from 1899-12-30.
  for (double dt : {0.0, 36526.0, 36526.5, 45351.75, -700000.0, 2958465.0}) {
    // 36526 is 2000-01-01, 45351.75 is 2024-02-29 at 18:00 and 2958465 is 9999-12-31, while
    // -700000 lies before year 1. The fraction is the time of day and must not move the date.
    auto date = TPgBufferConverter::VarToPgDate(Variant::FromDateTime(dt));
    auto stamp = TPgBufferConverter::VarToPgTimeStamp(Variant::FromDateTime(dt));
    // The server adds whole days, so the fraction is cut off first: 36526.5 becomes 36526.
    std::string d = std::to_string(int64_t(std::floor(dt)));
    zeltest::PgResult r =
        db.Exec("SELECT (DATE '1899-12-30' + $1::int)::text, ($2::date)::text, ($3::date)::text",
                {d, TPgDate::ConvertToString(date->GetDays(), PgDateParamFormat),
                 TPgDate::ConvertToString(stamp->GetDays(), PgDateParamFormat)});
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(*r.Rows[0][1], *r.Rows[0][0]) << dt;
    EXPECT_EQ(*r.Rows[0][2], *r.Rows[0][0]) << dt;
  }
}

// The shared readers on the server's own bytes: a jsonb value in binary
// (with its version byte), text in both formats, a padded char and a UUID.
TEST(KernelBufferReadersServer, ServerBytesReadAsTheServerPrintsThem) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle db;
  const std::string json = "{\"a\": [1, 2.5, \"\xC3\xA9\"], \"b\": null}";
  zeltest::PgResult bin = db.ExecBinary("SELECT $1::jsonb, $2::text", {json, "na\xC3\xAFve \xE2\x80\x93 x"});
  zeltest::PgResult txt = db.Exec("SELECT $1::jsonb::text, $2::text", {json, "na\xC3\xAFve \xE2\x80\x93 x"});
  ASSERT_TRUE(bin.Ok && txt.Ok) << bin.Error << txt.Error;
  for (bool wide : {false, true}) {
    const std::string& raw = *bin.Rows[0][0];
    // Binary jsonb starts with a version byte of 1. If it were missing, the readers would drop the
    // first character of the document instead.
    ASSERT_EQ(raw[0], '\x01');
    TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    TSharedRef<TCompressedBlob> blob = MakeShared<TCompressedBlob>(wide);
    // The readers take the address of a handle rather than the blob itself, as they would find it
    // in a record. blob keeps the object alive while the handle is in use.
    void* handle = blob->GetGCHandle();
    if (wide)
      TPgBufferConverter::ReadWideMemo(source, int32_t(raw.size()), &handle, true);
    else
      TPgBufferConverter::ReadMemo(source, int32_t(raw.size()), &handle, true);
    EXPECT_EQ(blob->GetAsString(), *txt.Rows[0][0]) << (wide ? "wide" : "8-bit");
  }
  // Text has the same bytes in both formats.
  EXPECT_EQ(*bin.Rows[0][1], *txt.Rows[0][1]);
  {
    const std::string& raw = *bin.Rows[0][1];
    TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so the byte count plus one leaves
    // room for the text and its terminator.
    std::vector<char16_t> slot(raw.size() + 1);
    int32_t size = int32_t(raw.size());
    // size goes in as bytes and comes back as UTF-16 units: here 12 bytes become 9 units, because
    // the accented letter takes two bytes and the dash three.
    TPgBufferConverter::ReadWideString(source, size, slot.data(), false, int32_t(raw.size()));
    EXPECT_EQ(std::u16string(slot.data(), size_t(size)), u"na\u00EFve \u2013 x");
  }

  // char(6) arrives padded to six characters, while the server's cast to text strips the blanks.
  // The third column is therefore the expected result of trimming the first.
  zeltest::PgResult r = db.Exec("SELECT 'ab'::char(6), gen_random_uuid()::text, 'ab'::char(6)::text");
  ASSERT_TRUE(r.Ok) << r.Error;
  {
    const std::string& raw = *r.Rows[0][0];
    EXPECT_EQ(raw, "ab    ");
    TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    std::vector<char> slot(raw.size() + 1);
    int32_t size = int32_t(raw.size());
    TPgBufferConverter::ReadString(source, size, slot.data(), true, int32_t(raw.size()));
    EXPECT_EQ(std::string(slot.data(), size_t(size)), *r.Rows[0][2]);
  }
  {
    const std::string& raw = *r.Rows[0][1];
    TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    // A UUID has 36 characters; two braces make 38, the capacity passed below, and the last byte
    // is for the terminator.
    char slot[39];
    int32_t size = int32_t(raw.size());
    TPgBufferConverter::ReadGuid(source, size, slot, true, 38);
    EXPECT_EQ(std::string(slot, size_t(size)), "{" + raw + "}");
  }
}

}  // namespace
}  // namespace zel
