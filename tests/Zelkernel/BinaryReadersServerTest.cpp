// The binary readers against the server: each value's binary result bytes
// (the server's send form) are read from memory into a field of its data
// type, and what the field then holds must equal what the server itself
// says of the value (its text, or a number it computes from the value).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zeltypemap.h"
#include "rtl/FormatSettings.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;

// Non-finite values are spelled out by hand because to_chars would give "nan" and "inf", while the
// server's text has "NaN", "Infinity" and "-Infinity". Finite values get the shortest digits that
// read back as the same double, so two equal doubles give equal text.
std::string Shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // The longest shortest form of a double takes 24 characters, as in "-1.7976931348623157e+308",
  // so 32 are enough and the error code of to_chars goes unchecked. to_chars writes no terminating
  // zero, hence the string is built up to r.ptr.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A record slot big enough for any plain field, and the value object of a
// complex field behind its handle.
struct Field {
  // A plain field keeps its value in these bytes, and a complex field keeps only the handle at
  // offset 0. The alignment lets the slot hold 64-bit integers, doubles and pointers.
  alignas(8) uint8_t Slot[256] = {};
  // This reference keeps the value object alive while the slot holds nothing but its handle.
  TSharedRef<TSharedObject> Object;

  // Creates the value object and puts its handle where the reader looks for it, so this must run
  // before the read. The returned pointer is borrowed: it holds as long as the Field does, and a
  // second call would replace the object behind it.
  template <typename T>
  T* Make() {
    auto object = MakeShared<T>();
    Object = object;
    Marshal::WritePtr(Slot, 0, object->GetGCHandle());
    return object.Get();
  }
};

// What a field of the data type holds, as text to compare with the
// server's.
std::string Render(Field& f, uint16_t dataType) {
  // The data type must be the one the value was read with, because it alone decides how the slot's
  // bytes are taken. The texts are shaped to match the server expressions in the case table, so a
  // change of format here needs the same change there.
  switch (dataType) {
    case dtInt16: return std::to_string(Marshal::ReadInt16(f.Slot));
    case dtInt32: return std::to_string(Marshal::ReadInt32(f.Slot));
    case dtInt64: return std::to_string(Marshal::ReadInt64(f.Slot));
    case dtFloat:
    case dtCurrency:
    case dtDate:
    case dtTime:
    // Dates and times in these field types are doubles counted in days, so 18:00 is expected as
    // 0.75 and not as a clock time.
    case dtDateTime: return Shortest(Marshal::Read<double>(f.Slot));
    // The field is 16 bits wide and true must be stored as 1, since the expected text comes from
    // bool::int.
    case dtBoolean: return std::to_string(Marshal::ReadInt16(f.Slot));
    case dtBCD: {
      int64_t v = Marshal::ReadInt64(f.Slot);
      // The magnitude is formed in unsigned arithmetic because the smallest int64 has no positive
      // counterpart. For -922337203685477.5808 the slot holds -9223372036854775808, m becomes
      // 9223372036854775808, and the parts are 922337203685477 and 5808.
      uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
      std::string frac = std::to_string(m % 10000);
      // The four decimals are padded with zeros on the left: 0.0001 is stored as 1, frac is "1",
      // and the text must be "0.0001" and not "0.1".
      return (v < 0 ? "-" : "") + std::to_string(m / 10000) + "." + std::string(4 - frac.size(), '0') + frac;
    }
    case dtFMTBCD: {
      TBcd bcd;
      std::memcpy(&bcd, f.Slot, sizeof bcd);
      return BcdToStr(bcd, TFormatSettings::Invariant());
    }
    case dtSQLTimeStamp: {
      TSQLTimeStamp s;
      std::memcpy(&s, f.Slot, sizeof s);
      char buf[64];
      // Fractions holds milliseconds, so three digits are printed, as with MS in the server's
      // to_char.
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", s.Year, s.Month, s.Day, s.Hour,
                    s.Minute, s.Second, unsigned(s.Fractions));
      return buf;
    }
    // This relies on the reader ending the text with a zero byte inside the slot.
    case dtString: return reinterpret_cast<const char*>(f.Slot);
    case dtBlob: {
      std::string text = dynamic_cast<TBlob*>(f.Object.Get())->GetAsString();
      static const char hex[] = "0123456789abcdef";
      std::string out;
      // The bytes are taken as unsigned so that both halves index the table within 0 to 15. A byte
      // such as 0xff in a signed char would give a negative index.
      for (unsigned char c : text) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return out;
    }
    case dtMemo: return dynamic_cast<TBlob*>(f.Object.Get())->GetAsString();
    case dtPgNumeric: {
      // The value and the display scale it came with.
      auto* n = dynamic_cast<TPgNumeric*>(f.Object.Get());
      // The scale is shown apart from the digits so that a lost display scale is noticed:
      // -12345.678900 must come with "/6". NumericAndScale builds the same form on the server.
      return n->ToText(TFormatSettings::Invariant()) + "/" + std::to_string(n->GetScale());
    }
    case dtPgDate: {
      auto* d = dynamic_cast<TCustomPgTimeStamp*>(f.Object.Get());
      return TPgDate::ConvertToString(d->GetDays(), PgDateParamFormat, TFormatSettings::Invariant());
    }
    case dtPgTime:
    case dtPgTimeStamp: {
      auto* t = dynamic_cast<TCustomPgTimeStamp*>(f.Object.Get());
      // The value is printed from its days and ticks alone, without a zone, so a timestamptz shows
      // the local time it was converted to.
      return TCustomPgTimeStamp::ConvertToString(
          t->GetDays(), t->GetTicks(), false, 0,
          dataType == dtPgTime ? PgTimeParamFormat : PgTimeStampParamFormat, TFormatSettings::Invariant());
    }
    case dtPgInterval: {
      auto* i = dynamic_cast<TPgInterval*>(f.Object.Get());
      // Months, days and seconds are kept apart because an interval's parts do not convert into
      // each other. "1 year 2 mons 3 days 04:05:06.789" gives 14/3/14706.789, the form
      // IntervalParts computes.
      return std::to_string(i->GetMonthsFull()) + "/" + std::to_string(i->GetDays()) + "/" +
             Shortest(i->GetSecondsFull());
    }
    case dtPgLSeg:
    case dtPgBox: {
      auto* p = dynamic_cast<TPgPointsArray*>(f.Object.Get());
      // The two corners or ends are joined without outer brackets. The server prints a box that
      // way already, while the text of an lseg has its square brackets trimmed in the case table.
      return p->GetPoint(0)->GetAsString() + "," + p->GetPoint(1)->GetAsString();
    }
    case dtPgPoint:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine: return dynamic_cast<TPgSharedObject*>(f.Object.Get())->GetAsString();
    case dtZelgeo: return dynamic_cast<TZelgeoGeometry*>(f.Object.Get())->GetAsBinary();
    // A data type without a case gives a text that no expectation equals, so a forgotten case
    // fails and cannot pass unnoticed.
    default: return "?";
  }
}

// Gives the field the object its data type calls for, and must run before the read. Types that
// fall to the default keep their value in the slot itself, so a new object type needs a line here
// as well as in Render.
void MakeObject(Field& f, uint16_t dataType) {
  switch (dataType) {
    case dtBlob:
    case dtMemo: f.Make<TCompressedBlob>(); break;
    case dtPgNumeric: f.Make<TPgNumeric>(); break;
    case dtPgDate: f.Make<TPgDate>(); break;
    case dtPgTime: f.Make<TPgTime>(); break;
    case dtPgTimeStamp: f.Make<TPgTimeStamp>(); break;
    case dtPgInterval: f.Make<TPgInterval>(); break;
    case dtPgPoint: f.Make<TPgPoint>(); break;
    case dtPgLSeg: f.Make<TPgLSeg>(); break;
    case dtPgBox: f.Make<TPgBox>(); break;
    case dtPgPath: f.Make<TPgPath>(); break;
    case dtPgPolygon: f.Make<TPgPolygon>(); break;
    case dtPgCircle: f.Make<TPgCircle>(); break;
    case dtPgLine: f.Make<TPgLine>(); break;
    case dtZelgeo: f.Make<TZelgeoGeometry>(); break;
    default: break;
  }
}

// Two connections serve each test. FOracle supplies the binary bytes and the server's own view of
// a value, and FConn supplies the settings the readers depend on, such as the time kind. Both
// sides have to work in the same time zone for local times to agree.
class BinaryReaders : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    // The process and the server session are set to the same zone, because local times are
    // compared between them. A zone with summer time is needed for the cases around the clock
    // changes, and tzset makes the C library take up the new value.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    FConn = MakeConnection(*env, env->Admin);
    FConn->Connect("");
    FOracle = std::make_unique<PgOracle>();
    FOracle->Exec("SET TimeZone = 'Europe/Berlin'");
    FOracle->Exec("SET IntervalStyle = postgres");
  }

  // The literal travels as parameter $1, so the statement has to cast it, as in "SELECT $1::int4".
  // The cast decides which binary form comes back.
  std::string ServerBytes(const std::string& sql, const std::string& literal) {
    return zeltest::BinaryScalar(*FOracle, sql, {literal});
  }

  // Reads the bytes into a field; all of them must be taken.
  void Read(const std::string& bytes, Field& f, uint16_t dataType, uint16_t subDataType) {
    TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    int32_t size = static_cast<int32_t>(bytes.size());
    // The size is passed as a variable because the reader may change it to the length of what it
    // stored. The limit of 200 for the field stays below the 256 bytes of the slot.
    TPgBinaryConverter::ReadValue(source, size, f.Slot, dataType, subDataType, false, FConn.get(), 200, "c");
    // In a row the next value follows directly, so a reader that leaves bytes behind would spoil
    // the values after it.
    EXPECT_EQ(source.Remaining(), 0u);
  }

  std::unique_ptr<TPgSQLConnection> FConn;
  std::unique_ptr<PgOracle> FOracle;
};

// DataType is the kind of field that is filled and SubDataType the kind of value the server sent.
// They differ where a value is converted on the way, for example an int4 read into a 64-bit field.
struct Case {
  const char* Type;
  const char* Literal;
  uint16_t DataType;
  uint16_t SubDataType;
  // The server's text of the value ($1 is the value); its own text when empty.
  const char* Expected = "";
};

// A date-time double counts days from 1899-12-30, its fraction the time of
// day forward from midnight also before that day (1899-12-29 06:00 is -1.25).
constexpr const char* AsDateTime =
    "(($1::timestamp::date - '1899-12-30'::date) + CASE WHEN $1::timestamp < '1899-12-30' THEN -1 ELSE 1 END "
    "* "
    "extract(epoch FROM $1::timestamp::time) / 86400)::float8::text";
// scale() is NULL for NaN and the infinities, and joining a NULL would make the whole text NULL.
// With coalesce these values give "NaN/0" and the like.
constexpr const char* NumericAndScale = "$1::numeric::text || '/' || coalesce(scale($1::numeric), 0)";
// The time part is what remains of the epoch once years, months and days are taken off, at the
// lengths the server counts for them: a year of 365.25 days (31557600 seconds), a month of 30 days
// (2592000) and a day of 86400. Dividing the epoch alone could not tell 1 day from 24 hours.
constexpr const char* IntervalParts =
    "(extract(year FROM $1::interval) * 12 + extract(month FROM $1::interval))::int || '/' || "
    "extract(day FROM $1::interval)::int || '/' || (extract(epoch FROM $1::interval) - "
    "extract(year FROM $1::interval) * 31557600 - extract(month FROM $1::interval) * 2592000 - "
    "extract(day FROM $1::interval) * 86400)::float8";
// Only " AD" is removed, so years before our era keep their " BC". An infinite value has no date
// parts to format and is taken as its plain text, "infinity" or "-infinity".
constexpr const char* IsoStamp =
    "CASE WHEN isfinite($1::timestamp) THEN replace(to_char($1::timestamp, 'YYYY-MM-DD HH24:MI:SS.US BC'), ' "
    "AD', "
    "'') ELSE $1::timestamp::text END";
// to_char shows a timestamptz in the session's time zone, which is why SetUp sets it. Infinities
// are not handled here, so the infinite timestamptz case leaves Expected empty and compares the
// plain text.
constexpr const char* IsoStampTZ =
    "replace(to_char($1::timestamptz, 'YYYY-MM-DD HH24:MI:SS.US BC'), ' AD', '')";

TEST_F(BinaryReaders, WideFixtureEqualsTheServersValues) {
  // These two strings are named variables because the table keeps only their c_str() pointers,
  // which must stay valid for the whole loop.
  std::string thousandDigits = "-" + std::string(1000, '9');
  std::string tiny = "0." + std::string(400, '0') + "1";
  // Some rows sit on a limit. The oid 4294967295 has all 32 bits set and so reads as -1 from a
  // signed field. 9007199254740993 is 2^53 + 1, which a double cannot hold, so both sides must
  // round it alike. -922337203685477.5808 is the smallest int64 divided by 10000. The timestamptz
  // values 00:30 and 01:30 UTC on 2024-10-27 both show as 02:30 in Berlin. Field types without an
  // infinity expect a fixed limit value in its place.
  const Case cases[] = {
      {"int2", "-1", dtInt16, dtInt16},
      {"int2", "32767", dtInt32, dtInt16},
      {"int4", "-2147483648", dtInt32, dtInt32},
      {"int4", "7", dtInt64, dtInt32},
      {"int8", "-9223372036854775808", dtInt64, dtInt64},
      {"oid", "4294967295", dtInt32, dtPgOID, "-1"},
      {"float8", "1", dtFloat, dtFloat},
      {"float8", "-1.7976931348623157e+308", dtFloat, dtFloat},
      {"float8", "NaN", dtFloat, dtFloat},
      {"float4", "1.5", dtFloat, dtPgSingle},
      {"float4", "0.1", dtFloat, dtPgSingle, "$1::float4::float8::text"},
      {"numeric", "12345.6789", dtFloat, dtPgNumeric, "$1::numeric::float8::text"},
      {"numeric", "0.1", dtFloat, dtPgNumeric, "$1::numeric::float8::text"},
      {"numeric", "123456789012.3456", dtFloat, dtPgNumeric, "$1::numeric::float8::text"},
      {"numeric", "9007199254740993", dtFloat, dtPgNumeric, "$1::numeric::float8::text"},
      {"numeric", "-1e-30", dtFloat, dtPgNumeric, "$1::numeric::float8::text"},
      {"numeric", "Infinity", dtFloat, dtPgNumeric, "$1::numeric::float8::text"},
      {"numeric", "-32768", dtInt16, dtPgNumeric},
      {"numeric", "2147483647", dtInt32, dtPgNumeric},
      {"numeric", "-9223372036854775808", dtInt64, dtPgNumeric},
      {"money", "12.34", dtCurrency, dtCurrency, "$1::money::numeric::float8::text"},
      {"bool", "true", dtBoolean, dtBoolean, "$1::bool::int::text"},
      {"bytea", "\\x00ff8001", dtBlob, dtBlob, "encode($1::bytea, 'hex')"},
      {"bytea", "\\x", dtBlob, dtBlob, "encode($1::bytea, 'hex')"},
      {"text", "h\xc3\xa9llo", dtString, dtString},
      // NUMERIC into its object, BCD and FMT-BCD.
      {"numeric", "0", dtPgNumeric, dtPgNumeric, NumericAndScale},
      {"numeric", "NaN", dtPgNumeric, dtPgNumeric, NumericAndScale},
      {"numeric", "Infinity", dtPgNumeric, dtPgNumeric, NumericAndScale},
      {"numeric", "-Infinity", dtPgNumeric, dtPgNumeric, NumericAndScale},
      {"numeric", "-12345.678900", dtPgNumeric, dtPgNumeric, NumericAndScale},
      {"numeric", thousandDigits.c_str(), dtPgNumeric, dtPgNumeric, NumericAndScale},
      {"numeric", tiny.c_str(), dtPgNumeric, dtPgNumericUnbounded, NumericAndScale},
      {"numeric", "12345.6789", dtBCD, dtPgNumeric, "$1::numeric(30,4)::text"},
      {"numeric", "-922337203685477.5808", dtBCD, dtPgNumeric, "$1::numeric(30,4)::text"},
      {"numeric", "0.0001", dtBCD, dtPgNumeric, "$1::numeric(30,4)::text"},
      {"numeric", "100000000", dtBCD, dtPgNumeric, "$1::numeric(30,4)::text"},
      {"numeric", "12345.6789", dtFMTBCD, dtPgNumeric, "trim_scale($1::numeric)::text"},
      {"numeric", "0.00001234", dtFMTBCD, dtPgNumeric, "trim_scale($1::numeric)::text"},
      {"numeric", "-1.50", dtFMTBCD, dtPgNumeric, "trim_scale($1::numeric)::text"},
      {"numeric", "10000", dtFMTBCD, dtPgNumeric, "trim_scale($1::numeric)::text"},
      {"numeric", "0", dtFMTBCD, dtPgNumeric, "trim_scale($1::numeric)::text"},
      {"numeric", "123456789012345678901234567890.1234567890123456789012345678901234", dtFMTBCD, dtPgNumeric,
       "trim_scale($1::numeric)::text"},
      // Dates and times into date-time doubles and SQL time stamps.
      {"date", "2000-01-01", dtDate, dtPgDate, "($1::date - '1899-12-30'::date)::float8::text"},
      {"date", "1899-12-29", dtDate, dtPgDate, "($1::date - '1899-12-30'::date)::float8::text"},
      {"date", "infinity", dtDate, dtPgDate, "2958465.99999999"},
      {"date", "-infinity", dtDate, dtPgDate, "-657434"},
      {"time", "18:00", dtTime, dtPgTime, "0.75"},
      {"timestamp", "2000-01-02 06:00:00", dtDateTime, dtPgTimeStamp, AsDateTime},
      {"timestamp", "1850-06-01 18:00:00", dtDateTime, dtPgTimeStamp, AsDateTime},
      {"timestamp", "infinity", dtDateTime, dtPgTimeStamp, "2958465.99999999"},
      {"timestamp", "-infinity", dtDateTime, dtPgTimeStamp, "-657434"},
      {"timestamptz", "2024-03-31 00:30:00+00", dtDateTime, dtPgTimeStampTZ,
       "(extract(epoch FROM ($1::timestamptz AT TIME ZONE 'Europe/Berlin') - '1899-12-30') / "
       "86400)::float8::text"},
      {"timestamp", "2024-02-29 23:59:59.123", dtSQLTimeStamp, dtPgTimeStamp,
       "to_char($1::timestamp, 'YYYY-MM-DD HH24:MI:SS.MS')"},
      {"timestamp", "1999-12-31 23:59:59.999999", dtSQLTimeStamp, dtPgTimeStamp, "'1999-12-31 23:59:59.999'"},
      {"timestamp", "infinity", dtSQLTimeStamp, dtPgTimeStamp, "'9999-12-31 23:59:59.999'"},
      {"timestamp", "-infinity", dtSQLTimeStamp, dtPgTimeStamp, "'0001-01-01 00:00:00.000'"},
      {"timestamptz", "2024-10-27 00:30:00+00", dtSQLTimeStamp, dtPgTimeStampTZ,
       "to_char($1::timestamptz, 'YYYY-MM-DD HH24:MI:SS.MS')"},
      {"timestamptz", "2024-10-27 01:30:00+00", dtSQLTimeStamp, dtPgTimeStampTZ,
       "to_char($1::timestamptz, 'YYYY-MM-DD HH24:MI:SS.MS')"},
      // Dates and times into their value objects.
      {"date", "2024-02-29", dtPgDate, dtPgDate},
      {"date", "0044-03-15 BC", dtPgDate, dtPgDate},
      {"date", "infinity", dtPgDate, dtPgDate},
      {"date", "-infinity", dtPgDate, dtPgDate},
      {"time", "13:45:56.123456", dtPgTime, dtPgTime},
      {"timestamp", "2024-02-29 13:45:56.000001", dtPgTimeStamp, dtPgTimeStamp, IsoStamp},
      {"timestamp", "4713-01-01 00:00:00 BC", dtPgTimeStamp, dtPgTimeStamp, IsoStamp},
      {"timestamp", "0001-12-31 23:59:59.999999 BC", dtPgTimeStamp, dtPgTimeStamp, IsoStamp},
      {"timestamp", "294276-12-31 23:59:59.999999", dtPgTimeStamp, dtPgTimeStamp, IsoStamp},
      {"timestamp", "infinity", dtPgTimeStamp, dtPgTimeStamp},
      {"timestamp", "-infinity", dtPgTimeStamp, dtPgTimeStamp},
      // Local time (Europe/Berlin) on both sides of both changes of 2024.
      {"timestamptz", "2024-03-31 00:59:59+00", dtPgTimeStamp, dtPgTimeStampTZ, IsoStampTZ},
      {"timestamptz", "2024-03-31 01:00:00+00", dtPgTimeStamp, dtPgTimeStampTZ, IsoStampTZ},
      {"timestamptz", "2024-10-27 00:59:59+00", dtPgTimeStamp, dtPgTimeStampTZ, IsoStampTZ},
      {"timestamptz", "2024-10-27 01:00:00+00", dtPgTimeStamp, dtPgTimeStampTZ, IsoStampTZ},
      {"timestamptz", "1900-01-01 12:00:00+00", dtPgTimeStamp, dtPgTimeStampTZ, IsoStampTZ},
      {"timestamptz", "infinity", dtPgTimeStamp, dtPgTimeStampTZ},
      {"interval", "1 year 2 mons 3 days 04:05:06.789", dtPgInterval, dtPgInterval, IntervalParts},
      {"interval", "-1 days +00:00:00.000001", dtPgInterval, dtPgInterval, IntervalParts},
      {"interval", "00:00:00", dtPgInterval, dtPgInterval, IntervalParts},
      // Geometric values.
      {"point", "(1.5,-2)", dtPgPoint, dtPgPoint},
      {"lseg", "[(1,2),(3,4)]", dtPgLSeg, dtPgLSeg, "trim($1::lseg::text, '[]')"},
      {"box", "(3,4),(1,2)", dtPgBox, dtPgBox},
      {"path", "[(1,2),(3,4),(5,6)]", dtPgPath, dtPgPath},
      {"path", "((1,2),(3,4))", dtPgPath, dtPgPath},
      {"polygon", "((0,0),(1,0),(0.5,1e-300))", dtPgPolygon, dtPgPolygon},
      {"circle", "<(1,2),3>", dtPgCircle, dtPgCircle},
      {"line", "{1,-1,0.5}", dtPgLine, dtPgLine},
      // A geometry's binary form (as inside a binary composite).
      {"geometry", "SRID=4326;POLYGON((0 0,1 0,1 1,0 0))", dtZelgeo, dtZelgeo, "ST_AsHEXEWKB($1::geometry)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Literal + " as " + std::to_string(c.DataType));
    std::string bytes = ServerBytes("SELECT $1::" + std::string(c.Type), c.Literal);
    // An expectation is always an SQL expression that the server evaluates, even when it is a
    // constant. A text constant therefore needs its own quotes, as in "'1999-12-31 23:59:59.999'",
    // while 0.75 does not.
    std::string expectedSql = *c.Expected ? std::string(c.Expected) : "$1::" + std::string(c.Type) + "::text";
    // This statement is sent without parameters, so each $1 is replaced by the quoted literal. The
    // literals must contain neither a quote, which would end the string early, nor "$1", which
    // would keep the loop running.
    if (expectedSql.find("$1") != std::string::npos)
      for (size_t at; (at = expectedSql.find("$1")) != std::string::npos;)
        expectedSql.replace(at, 2, "'" + std::string(c.Literal) + "'");
    std::string expected = FOracle->Exec("SELECT " + expectedSql).Scalar();
    Field f;
    MakeObject(f, c.DataType);
    // A conversion error is recorded and the loop goes on, so one bad case does not hide the
    // results of the rest.
    try {
      Read(bytes, f, c.DataType, c.SubDataType);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.GetMessage();
      continue;
    }
    // For dtFloat a difference in text alone is accepted if the server's text parses to exactly
    // the same double. NaN is kept out of that branch because it never equals itself, and is
    // compared as text.
    std::string ours = Render(f, c.DataType);
    // Doubles by value (the server writes large ones with an exponent).
    if (c.DataType == dtFloat && ours != expected && expected != "NaN")
      EXPECT_EQ(Marshal::Read<double>(f.Slot), std::strtod(expected.c_str(), nullptr)) << expected;
    else
      EXPECT_EQ(ours, expected);
  }
}

// Each time kind is checked by the seconds of the day together with the stored zone offset,
// because either one alone could be right while the instant is wrong.
TEST_F(BinaryReaders, TimeZonesFollowTheTimeKind) {
  // timetz 10:00+02: as sent (the zone kept), in UTC, and in local time
  // today, each as the server converts it.
  std::string bytes = ServerBytes("SELECT $1::timetz", "10:00:00+02");
  // Sets the kind on the shared connection, where the reader looks it up, and leaves it set. The
  // ticks are microseconds, so the division gives whole seconds since midnight.
  auto readTime = [&](uint8_t kind) {
    FConn->FTimeKind = static_cast<TTimeKind>(kind);
    Field f;
    auto* t = f.Make<TPgTime>();
    Read(bytes, f, dtPgTime, dtPgTimeTZ);
    return std::to_string(t->GetTicks() / 1000000) + "/" + std::to_string(t->GetStoredTimeZoneOffset());
  };
  // Forms the same "seconds/offset" text on the server. The cast to time drops the zone first, so
  // the epoch is the clock time as shown: 10:00:00+02 gives 36000/7200, and its UTC form 28800/0.
  auto expected = [&](const std::string& sql) {
    return FOracle
        ->Exec(
            "SELECT (extract(epoch FROM x::time)::int8)::text || '/' || extract(timezone FROM x)::int "
            "FROM (SELECT " +
            sql + " AS x) s")
        .Scalar();
  };
  EXPECT_EQ(readTime(2), expected("'10:00:00+02'::timetz"));
  EXPECT_EQ(readTime(1), expected("'10:00:00+02'::timetz AT TIME ZONE 'UTC'"));
  // The offset of Berlin depends on today's date, so the server has to compute the expectation:
  // 09:00+01 in winter, 10:00+02 in summer.
  EXPECT_EQ(readTime(0), expected("'10:00:00+02'::timetz AT TIME ZONE 'Europe/Berlin'"));
  FConn->FTimeKind = TTimeKind::tkLocal;
}

// The values 00:30 and 01:30 UTC both become 02:30 in local time, so date and clock time alone
// cannot lead back to the right one. The offset found while reading must stay with the stamp until
// it is written.
TEST_F(BinaryReaders, TimeStampsWithZoneGoBackAsTheSameInstant) {
  // 02:30 local happens twice on 2024-10-27 in Berlin: each value read in
  // local time (or kept in UTC) is written back as its own instant.
  for (uint8_t kind : {0, 1}) {
    FConn->FTimeKind = static_cast<TTimeKind>(kind);
    for (const char* literal :
         {"2024-10-27 00:30:00+00", "2024-10-27 01:30:00+00", "2024-03-31 01:30:00+00"}) {
      SCOPED_TRACE(std::string(literal) + " kind " + std::to_string(kind));
      std::string bytes = ServerBytes("SELECT $1::timestamptz", literal);
      Field f;
      auto* stamp = f.Make<TPgTimeStamp>();
      Read(bytes, f, dtPgTimeStamp, dtPgTimeStampTZ);
      TPgSQLNet net;
      TPgBinaryConverter::WriteValue(Variant::ShareObject(stamp), net, dtPgTimeStampTZ, dtPgTimeStampTZ,
                                     nullptr, FConn.get(), true);
      // The written value starts with its length in 4 bytes, which the bytes fetched from the
      // server do not include, so they are skipped.
      EXPECT_EQ(std::string(net.GetWriteBuffer().begin() + 4, net.GetWriteBuffer().end()), bytes);
    }
  }
  FConn->FTimeKind = TTimeKind::tkLocal;
}

// The oid is above 2147483647, so any step through a signed 32-bit number would show. Loading an
// oid from a row must not mark it as changed either, since that flag is for a new oid set on the
// object.
TEST_F(BinaryReaders, LargeObjectOidIsNoChange) {
  std::string bytes = ServerBytes("SELECT $1::oid", "4000000000");
  Field f;
  auto* lo = f.Make<TPgSQLLargeObject>();
  Read(bytes, f, dtPgLargeObject, dtPgOID);
  EXPECT_EQ(lo->GetOID(), 4000000000u);
  EXPECT_FALSE(TZeltypesUtils::GetLargeObjectOIDChanged(lo));
}

TEST_F(BinaryReaders, NumericIntoDoubleIsTheNearestAndIntoFmtBcdExact) {
  // Random values of every size and scale: the double read from the binary
  // form is the server's own conversion, the FMT-BCD its digits (text in
  // binary is its bytes).
  FOracle->Exec("SELECT setseed(0.25)");
  // The seed set just before makes random() repeat its sequence in this session, so a mismatch can
  // be seen again. All columns come back in binary: the number in the form the readers take, the
  // other two as plain text bytes.
  zeltest::PgResult r = FOracle->ExecBinary(
      "SELECT n, n::float8::text, trim_scale(n)::text FROM (SELECT round((random() - 0.5)::numeric * "
      "10::numeric ^ (random() * 40 "
      "- "
      "20)::int, (random() * 24)::int) AS n FROM generate_series(1, 3000)) s");
  ASSERT_TRUE(r.Ok) << r.Error;
  int mismatches = 0;
  for (const auto& row : r.Rows) {
    Field f;
    Read(*row[0], f, dtFloat, dtPgNumeric);
    // strtod turns the server's text into a double again, and the two are compared for exact
    // equality, without a tolerance.
    double ours = Marshal::Read<double>(f.Slot), server = std::strtod(row[1]->c_str(), nullptr);
    // Every mismatch is counted but only the first four are reported, so a broken reader does not
    // flood the output with 3000 rows. The count is shared with the FMT-BCD check below.
    if (ours != server && ++mismatches < 5) ADD_FAILURE() << Shortest(ours) << " vs " << *row[1];
    // Every digit into FMT-BCD.
    Field bcd;
    Read(*row[0], bcd, dtFMTBCD, dtPgNumeric);
    if (Render(bcd, dtFMTBCD) != *row[2] && ++mismatches < 5)
      ADD_FAILURE() << Render(bcd, dtFMTBCD) << " vs " << *row[2];
  }
  // This also fails the test for mismatches that were counted but not printed.
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zel
