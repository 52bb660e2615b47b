// The binary writers against the server: for a corpus of values of every
// type that has a writer, the bytes written equal the server's own send
// form of the same value (a binary result of "SELECT $1::type").
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zeltypemap.h"
#include "support/TestBytes.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;

// Encodes values with the binary writers and compares the bytes, shown as hex, with those the
// server sends for the same value. A case passes through Written, which has WriteValue frame the
// value, checks the length in front and returns the payload. ServerBytes gets the expected payload
// by casting a literal on a second connection, FOracle, while FConn is the connection handed to
// the writers. Process, writer and server session must share one time zone, so the fixture sets it
// before any value is converted. The last cases cover text format, refusals and the NULL frame.
std::string Hex(const std::string& bytes) { return zeltest::Hex(zeltest::Bytes(bytes)); }

// The value as WriteValue frames it: the Int32 length, then the bytes.
std::string Written(const Variant& value, uint16_t dataType, uint16_t subDataType, TPgSQLConnection* conn,
                    bool binary = true) {
  // The net object serves as a byte buffer here: WriteValue appends to it and the bytes are read
  // back from it.
  TPgSQLNet net;
  TPgBinaryConverter::WriteValue(value, net, dataType, subDataType, nullptr, conn, binary);
  const TBytes& buf = net.GetWriteBuffer();
  std::string bytes(buf.begin(), buf.end());
  EXPECT_GE(bytes.size(), 4u);
  // The length is big-endian. Each char goes through uint8_t first, because a signed char such as
  // 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the higher bytes.
  int32_t length =
      static_cast<int32_t>(uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16 |
                           uint32_t(uint8_t(bytes[2])) << 8 | uint32_t(uint8_t(bytes[3])));
  // The length does not count its own four bytes: an int4 makes a buffer of 8 and a length of 4. A
  // NULL frame would fail here, with -1 against 0, so the NULL case below reads the buffer itself.
  EXPECT_EQ(length, static_cast<int32_t>(bytes.size()) - 4);
  return bytes.substr(4);
}

class BinaryWriters : public ::testing::Test {
protected:
  void SetUp() override {
    // This has to come first, since it also introduces env, from which the connection is made.
    ZEL_REQUIRE_SERVER(env);
    // The local zone of the conversions and the server's session zone agree.
    setenv("TZ", "Europe/Berlin", 1);
    // setenv alone changes only the environment. tzset makes the C library take up the new zone,
    // without which local time conversions could go on using the old one.
    tzset();
    FConn = MakeConnection(*env, env->Admin);
    FConn->Connect("");
    // The expected bytes of times and timestamps are 64-bit integers only when the server uses
    // integer date-times, so the cases stop here if the connection says otherwise.
    ASSERT_TRUE(FConn->FIntegerDateTimes);
    FOracle = std::make_unique<PgOracle>();
    FOracle->Exec("SET TimeZone = 'Europe/Berlin'");
  }

  // The server's send form of literal as type.
  std::string ServerBytes(const std::string& type, const std::string& literal) {
    // The literal travels as parameter $1 and needs no quoting. The type name is pasted into the
    // SQL, so it must be valid there as written.
    return zeltest::BinaryScalar(*FOracle, "SELECT $1::" + type, {literal});
  }

  std::unique_ptr<TPgSQLConnection> FConn;
  std::unique_ptr<PgOracle> FOracle;
};

// One value in two forms: Literal is what the server parses, Value is what the writer gets. They
// may look quite different, as with money, where "12.34" stands beside a Currency scaled by 10000,
// 123400. DataType and SubDataType together select how the value is written.
struct Case {
  const char* Type;
  // Not owned: text built at run time must outlive the table that points to it.
  const char* Literal;
  Variant Value;
  uint16_t DataType;
  uint16_t SubDataType;
};

TEST_F(BinaryWriters, EqualTheServersSendFormForEveryType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A thousand digits fill exactly 250 of numeric's base-10000 groups. The string is a named local
  // because the table keeps its c_str().
  std::string thousandDigits = "1" + std::string(999, '7');
  // 998 decimals do not divide by four: 249 full groups, then a last "33" that has to be padded on
  // the right to 3300.
  std::string longFraction = "0." + std::string(998, '3');
  // Several rows give one server type through different inputs. An unsigned 16-bit 65535 is
  // compared as int4 because int2 ends at 32767, and an unsigned 32-bit value as int8 for the same
  // reason. The timestamptz "2024-03-31 01:30:00" has no offset, so the local zone must supply
  // +01; summer time in Berlin starts half an hour later. A date-time of 0.0 is 1899-12-30, and a
  // fraction of 0.75 is 18:00.
  const Case cases[] = {
      {"int2", "32767", Variant(32767), dtInt16, dtInt16},
      {"int2", "-1", Variant(int16_t(-1)), dtInt16, dtInt16},
      {"int2", "-100", Variant(int8_t(-100)), dtInt8, dtInt8},
      {"int4", "-2147483648", Variant(std::numeric_limits<int32_t>::min()), dtInt32, dtInt32},
      {"int4", "65535", Variant(uint16_t(65535)), dtUInt16, dtUInt16},
      {"oid", "4294967295", Variant(int64_t(4294967295)), dtInt32, dtPgOID},
      {"int8", "9223372036854775807", Variant(std::numeric_limits<int64_t>::max()), dtInt64, dtInt64},
      {"int8", "4294967295", Variant(uint32_t(4294967295u)), dtUInt32, dtUInt32},
      {"float8", "0.1", Variant(0.1), dtFloat, dtFloat},
      {"float8", "-1e308", Variant(-1e308), dtFloat, dtFloat},
      {"float8", "NaN", Variant(nan), dtFloat, dtFloat},
      {"float8", "-Infinity", Variant(-inf), dtFloat, dtFloat},
      {"float4", "1.5", Variant(1.5), dtFloat, dtPgSingle},
      {"float4", "0.1", Variant(0.1), dtFloat, dtPgSingle},
      {"numeric", "0", Variant("0"), dtPgNumeric, dtPgNumeric},
      {"numeric", "-12345.678900", Variant("-12345.678900"), dtPgNumeric, dtPgNumeric},
      {"numeric", "0.00001234", Variant("0.00001234"), dtFMTBCD, dtPgNumeric},
      {"numeric", "10000", Variant(int64_t(10000)), dtPgNumeric, dtPgNumericUnbounded},
      {"numeric", "NaN", Variant("NaN"), dtPgNumeric, dtPgNumeric},
      {"numeric", "Infinity", Variant("Infinity"), dtPgNumeric, dtPgNumeric},
      {"numeric", "-Infinity", Variant("-Infinity"), dtPgNumeric, dtPgNumeric},
      {"numeric", thousandDigits.c_str(), Variant(thousandDigits), dtPgNumeric, dtPgNumeric},
      {"numeric", longFraction.c_str(), Variant(longFraction), dtPgNumeric, dtPgNumeric},
      {"money", "12.34", Variant(Currency::FromScaled(123400)), dtCurrency, dtCurrency},
      {"money", "-0.01", Variant(Currency::FromScaled(-100)), dtCurrency, dtCurrency},
      {"bool", "true", Variant(true), dtBoolean, dtBoolean},
      {"bool", "false", Variant(false), dtBoolean, dtBoolean},
      {"date", "2024-02-29", Variant("2024-02-29"), dtDate, dtPgDate},
      {"date", "0044-03-15 BC", Variant("0044-03-15 BC"), dtPgDate, dtPgDate},
      {"date", "infinity", Variant("infinity"), dtPgDate, dtPgDate},
      {"time", "13:45:56.123456", Variant("13:45:56.123456"), dtTime, dtPgTime},
      {"timetz", "10:00:00+02", Variant("10:00:00+02"), dtTime, dtPgTimeTZ},
      {"timetz", "23:59:59.5-05:30", Variant("23:59:59.5-05:30"), dtPgTimeTZ, dtPgTimeTZ},
      {"timestamp", "2000-01-02 00:00:01", Variant("2000-01-02 00:00:01"), dtDateTime, dtPgTimeStamp},
      {"timestamp", "1999-12-31 23:59:59.999999", Variant("1999-12-31 23:59:59.999999"), dtPgTimeStamp,
       dtPgTimeStamp},
      {"timestamp", "0001-01-01 00:00:00 BC", Variant("0001-01-01 00:00:00 BC"), dtDateTime, dtPgTimeStamp},
      {"timestamp", "infinity", Variant("infinity"), dtDateTime, dtPgTimeStamp},
      {"timestamp", "2024-02-29 13:45:56.123", Variant(TSQLTimeStamp{2024, 2, 29, 13, 45, 56, 123}),
       dtSQLTimeStamp, dtPgTimeStamp},
      {"timestamp", "2024-02-29 18:00", VarFromDateTime(EncodeDate(2024, 2, 29) + 0.75), dtDateTime,
       dtPgTimeStamp},
      {"date", "1899-12-30", VarFromDateTime(0.0), dtDate, dtPgDate},
      {"time", "06:00", Variant(TSQLTimeStamp{0, 0, 0, 6, 0, 0, 0}), dtSQLTimeStamp, dtPgTime},
      {"timestamp", "-infinity", Variant("-infinity"), dtPgTimeStamp, dtPgTimeStamp},
      {"timestamptz", "2024-03-31 01:30:00+01", Variant("2024-03-31 01:30:00"), dtPgTimeStampTZ,
       dtPgTimeStampTZ},
      {"timestamptz", "2024-07-01 12:00:00+00", Variant("2024-07-01 12:00:00+00"), dtDateTime,
       dtPgTimeStampTZ},
      {"timestamptz", "infinity", Variant("infinity"), dtDateTime, dtPgTimeStampTZ},
      {"interval", "1 mon 2 days 00:00:03.5", Variant("1 mon 2 days 00:00:03.5"), dtPgInterval, dtPgInterval},
      {"interval", "-178000000 years", Variant("-178000000 years"), dtPgInterval, dtPgInterval},
      {"uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", Variant("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
       dtGuid, dtGuid},
      {"uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", Variant("{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}"),
       dtGuid, dtGuid},
      {"point", "(1.5,-2)", Variant("(1.5,-2)"), dtPgPoint, dtPgPoint},
      {"lseg", "[(1,2),(3,4)]", Variant("[(1,2),(3,4)]"), dtPgLSeg, dtPgLSeg},
      {"box", "(3,4),(1,2)", Variant("(3,4),(1,2)"), dtPgBox, dtPgBox},
      {"path", "[(1,2),(3,4),(5,6)]", Variant("[(1,2),(3,4),(5,6)]"), dtPgPath, dtPgPath},
      {"path", "((1,2),(3,4))", Variant("((1,2),(3,4))"), dtPgPath, dtPgPath},
      {"polygon", "((0,0),(1,0),(0,1))", Variant("((0,0),(1,0),(0,1))"), dtPgPolygon, dtPgPolygon},
      {"circle", "<(1,2),3>", Variant("<(1,2),3>"), dtPgCircle, dtPgCircle},
      {"line", "{1,-1,0.5}", Variant("{1,-1,0.5}"), dtPgLine, dtPgLine},
      {"text", "h\xc3\xa9llo", Variant("h\xc3\xa9llo"), dtString, dtString},
      {"text", "", Variant(""), dtMemo, dtString},
      {"text", "wide \xe2\x82\xac", Variant(WideString(u"wide \u20ac")), dtWideMemo, dtString},
      {"bytea", "\\x0001ff80", Variant(TBytes{0, 1, 0xff, 0x80}), dtBlob, dtBlob},
      {"jsonb", "{\"a\": 1}", Variant("{\"a\": 1}"), dtMemo, dtPgJsonb},
      {"jsonb", "\"x\"", Variant("\"x\""), dtMemo, dtPgJsonb},
      {"jsonb", "5", Variant("5"), dtWideMemo, dtPgJsonb},
      {"jsonb", "null", Variant("null"), dtMemo, dtPgJsonb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Literal);
    std::string ours;
    // A writer that throws fails its own row only. The continue then skips the comparison, which
    // would just report an empty string as a second failure.
    try {
      ours = Written(c.Value, c.DataType, c.SubDataType, FConn.get());
    } catch (const Exception& e) {
      ADD_FAILURE() << e.GetMessage();
      continue;
    }
    EXPECT_EQ(Hex(ours), Hex(ServerBytes(c.Type, c.Literal)));
  }
}

TEST_F(BinaryWriters, ComplexValuesAndTextFormsTheServerReads) {
  // A float4 or a UUID parameter sent in text format, and a geometry (always
  // sent as text): the text the server reads back as the value.
  EXPECT_EQ(Written(Variant(0.1f), dtFloat, dtPgSingle, FConn.get(), false), "0.10000000149011612");
  // Infinity must carry the server's own spelling, not the "-inf" that C formatting gives.
  EXPECT_EQ(
      Written(Variant(-std::numeric_limits<double>::infinity()), dtFloat, dtPgSingle, FConn.get(), false),
      "-Infinity");
  // The input is WKT with an SRID, but the text sent is the hex of the EWKB, which is also what
  // the server prints for a geometry.
  std::string geo = Written(Variant("SRID=4326;POINT(1 2)"), dtZelgeo, dtZelgeo, FConn.get(), false);
  EXPECT_EQ(geo, FOracle->Exec("SELECT 'SRID=4326;POINT(1 2)'::geometry::text").Scalar());
  // A binary COPY field of a geometry is its EWKB.
  std::string raw = Written(Variant("SRID=4326;LINESTRING(0 0,1 1)"), dtZelgeo, dtZelgeo, FConn.get(), true);
  EXPECT_EQ(Hex(raw), Hex(ServerBytes("geometry", "SRID=4326;LINESTRING(0 0,1 1)")));
  // A timestamp object given for a date keeps its infinity.
  auto stamp = MakeShared<TPgTimeStamp>();
  // No date is set on the object, so the flag alone must decide the result. The server's date
  // -infinity is the smallest int32, 80000000 in hex.
  stamp->SetIsNegInfinity(true);
  EXPECT_EQ(Hex(Written(Variant(stamp), dtDate, dtPgDate, FConn.get())),
            Hex(ServerBytes("date", "-infinity")));
  // A jsonb value in text format has no version byte.
  EXPECT_EQ(Written(Variant("[1]"), dtMemo, dtPgJsonb, FConn.get(), false), "[1]");
}

TEST_F(BinaryWriters, RefuseWhatTheyCannotWriteAsGiven) {
  TPgSQLNet net;
  // A value of a type without a writer never goes out as an empty value.
  try {
    // dtPgOID has no writer as a data type. An oid is written as dtInt32 with dtPgOID as the
    // subtype, as in the table above.
    TPgBinaryConverter::WriteValue(Variant(5), net, dtPgOID, dtPgOID, nullptr, FConn.get(), true);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.GetMessage(), "unsupported parameter type");
  }
  EXPECT_THROW(
      TPgBinaryConverter::WriteValue(Variant(1), net, dtUnknown, dtUnknown, nullptr, FConn.get(), true),
      EConvertError);
  // Both refused calls shared this buffer. Even a length left behind without its bytes would shift
  // everything written after it.
  EXPECT_EQ(net.GetWriteBufferSize(), 0);
  // Numbers beyond the wire's width are refused, never cut.
  EXPECT_THROW(Written(Variant(70000), dtInt16, dtInt16, FConn.get()), EVariantError);
  // The low 32 bits of this value are all zero, so cutting it would send 0 without any error.
  EXPECT_THROW(Written(Variant(int64_t(1) << 40), dtInt32, dtInt32, FConn.get()), EVariantError);
  // NULL and any cursor: the NULL frame.
  TPgSQLNet nulls;
  // The type codes are 0 here, so NULL has to be recognised before a writer is chosen by type.
  TPgBinaryConverter::WriteValue(Variant::Null(), nulls, 0, 0, nullptr, FConn.get(), false);
  TPgBinaryConverter::WriteValue(Variant("c1"), nulls, dtCursor, dtCursor, nullptr, FConn.get(), true);
  // Two frames of length -1, each FF FF FF FF with no bytes after it. The cursor's name "c1" is
  // not sent.
  EXPECT_EQ(nulls.GetWriteBuffer(), TBytes(8, 0xFF));
}

}  // namespace
}  // namespace zel
