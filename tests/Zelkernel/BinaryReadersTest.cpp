// The binary readers on bytes no server would send, and on values a field
// cannot hold: a conversion error that names the column, nothing read past
// the value, nothing written past the field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zeltypemap.h"
#include "rtl/FormatSettings.h"
#include "support/TestBytes.h"

namespace zel {
namespace {

TBytes FromHex(const std::string& hex) { return zeltest::Unhex(hex); }

// One value that must be refused. DataType is the field to fill and SubDataType tells the reader
// how to take the bytes, so a case can be wrong in its bytes or merely too large for its field.
struct Bad {
  const char* What;
  const char* Hex;  // the value's bytes
  uint16_t DataType;
  uint16_t SubDataType;
};

TEST(BinaryReaders, MalformedOrUnfitValuesRaiseNamingTheColumn) {
  // A numeric starts with four 16-bit words: the number of digit groups, the weight of the first
  // group, the sign and the display scale. Each group holds 0 to 9999, so 2710 (10000) is invalid.
  // "0002 0001 0000 0000 0007 0000" is 7 * 10000 + 0 = 70000, beyond 32767. The path claims 0x3e8
  // = 1000 points and brings one.
  const Bad cases[] = {
      {"int4 of 3 bytes", "000001", dtInt32, dtInt32},
      {"int8 beyond a 32-bit field", "0000010000000000", dtInt32, dtInt64},
      {"int4 beyond a 16-bit field", "00010000", dtInt16, dtInt32},
      {"float8 of 4 bytes", "3ff00000", dtFloat, dtFloat},
      {"bool of 2 bytes", "0001", dtBoolean, dtBoolean},
      {"numeric groups past the value",
       "0005000000000000"
       "00010002",
       dtPgNumeric, dtPgNumeric},
      {"numeric header cut short", "000100", dtPgNumeric, dtPgNumeric},
      {"numeric of an unknown sign",
       "0001000080000000"
       "0001",
       dtPgNumeric, dtPgNumeric},
      {"numeric digit group above 9999",
       "0001000000000000"
       "2710",
       dtPgNumeric, dtPgNumeric},
      {"numeric NaN with digits",
       "00010000c0000000"
       "0001",
       dtPgNumeric, dtPgNumeric},
      {"numeric display scale too large", "000000004000ffff", dtPgNumeric, dtPgNumeric},
      {"numeric 70000 into int2",
       "0002000100000000"
       "00070000",
       dtInt16, dtPgNumeric},
      {"numeric NaN into int4", "00000000c0000000", dtInt32, dtPgNumeric},
      {"numeric 1.00001 into BCD",
       "0003000000000005"
       "000100000001",
       dtBCD, dtPgNumeric},
      {"numeric 1e15 into BCD",
       "0001000300000000"
       "03e8",
       dtBCD, dtPgNumeric},
      {"numeric Infinity into BCD", "00000000d0000020", dtBCD, dtPgNumeric},
      {"numeric -Infinity into FMT-BCD", "00000000f0000020", dtFMTBCD, dtPgNumeric},
      {"numeric of 68 digits into FMT-BCD",
       "0011001000000000"
       "0001000100010001000100010001000100010001000100010001000100010001"
       "0001",
       dtFMTBCD, dtPgNumeric},
      {"numeric 64 decimals into FMT-BCD",
       "0001fff000000040"
       "0001",
       dtFMTBCD, dtPgNumeric},
      {"timestamp of 7 bytes", "00000000000000", dtDateTime, dtPgTimeStamp},
      {"timetz without its zone", "0000000000000000", dtTime, dtPgTimeTZ},
      {"interval of 12 bytes", "000000000000000000000001", dtPgInterval, dtPgInterval},
      {"point of 15 bytes", "3ff00000000000003ff000000000", dtPgPoint, dtPgPoint},
      {"path claiming more points than it has",
       "01000003e8"
       "3ff00000000000003ff0000000000000",
       dtPgPath, dtPgPath},
      {"polygon of a negative count", "ffffffff", dtPgPolygon, dtPgPolygon},
      {"polygon count past the value",
       "00000002"
       "3ff00000000000003ff0000000000000",
       dtPgPolygon, dtPgPolygon},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.What);
    TBytes bytes = FromHex(c.Hex);
    // The true length is taken before the filler is added, because both the size given to the
    // reader and the limit checked at the end depend on it.
    const size_t valueSize = bytes.size();
    // What follows the value in the row: a reader must not take it.
    bytes.insert(bytes.end(), 64, 0x7F);
    // The source covers the filler too, so it will not stop a reader that trusts a wrong count.
    // Only the reader's own check against the size can.
    TPgMemoryBufferProvider source(bytes.data(), bytes.size());
    alignas(8) uint8_t slot[64] = {};
    TSharedRef<TSharedObject> object;
    // Only the object types that occur in the table are created here. A case with another one
    // needs its own line, or the slot would hold a null handle.
    if (c.DataType == dtPgNumeric) object = MakeShared<TPgNumeric>();
    if (c.DataType == dtPgInterval) object = MakeShared<TPgInterval>();
    if (c.DataType == dtPgPoint) object = MakeShared<TPgPoint>();
    if (c.DataType == dtPgPath) object = MakeShared<TPgPath>();
    if (c.DataType == dtPgPolygon) object = MakeShared<TPgPolygon>();
    if (object) Marshal::WritePtr(slot, 0, object->GetGCHandle());
    int32_t size = static_cast<int32_t>(valueSize);
    // Only EConvertError is accepted. An exception of another type leaves the test and fails it,
    // and a read that succeeds is reported as a failure.
    try {
      TPgBinaryConverter::ReadValue(source, size, slot, c.DataType, c.SubDataType, false, nullptr, -1,
                                    "amount");
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_THAT(e.GetMessage(), ::testing::StartsWith("Column \"amount\": ")) << e.GetMessage();
    }
    // Stopping early is allowed, since an error may be found before all bytes are taken. Going
    // beyond the value is not.
    EXPECT_LE(source.Position(), valueSize);
  }
}

// Looks at the packed number itself and not at its text, so a wrong precision or stray zeros show
// even where the printed value would be the same.
TEST(BinaryReaders, FmtBcdHoldsTheDigitsAsSent) {
  struct Case {
    const char* Hex;
    uint8_t Precision, Places;
    const char* Digits;  // packed, two a byte
  } cases[] = {
      {"0001fffe00000008"
       "04d2",
       8, 8, "00001234"},  // 0.00001234: no integer digit
      {"0002000000000002"
       "00011388",
       2, 1, "15"},  // 1.50: trailing zeros dropped
      {"0001000100000000"
       "0001",
       5, 0, "10000"},  // 10000: the zeros of the weight
      {"0001000000000000"
       "0064",
       3, 0, "100"},                    // 100: no leading zeros
      {"0000000000000000", 1, 0, "0"},  // zero
  };
  // In the first case the group 04d2 is 1234 with weight -2, so 1234 / 10000^2 = 0.00001234; its
  // four leading zeros after the point count as digits, giving 8 digits with 8 places. For 10000
  // the single group 1 has weight 1, and the four zeros have to be added although they were not
  // sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hex);
    TBytes bytes = FromHex(c.Hex);
    TPgMemoryBufferProvider source(bytes.data(), bytes.size());
    int32_t size = static_cast<int32_t>(bytes.size());
    alignas(8) uint8_t slot[64] = {};
    TPgBinaryConverter::ReadValue(source, size, slot, dtFMTBCD, dtPgNumeric, false, nullptr);
    TBcd bcd;
    std::memcpy(&bcd, slot, sizeof bcd);
    EXPECT_EQ(bcd.Precision, c.Precision);
    // The whole byte is compared, so for these positive numbers it must hold the count of decimals
    // and nothing else.
    EXPECT_EQ(bcd.SignSpecialPlaces, c.Places);
    std::string digits;
    // Each byte holds two digits with the first in the upper half, so "15" is the single byte
    // 0x15.
    for (int k = 0; k < bcd.Precision; ++k)
      digits += char('0' + (k % 2 == 0 ? bcd.Fraction[k / 2] >> 4 : bcd.Fraction[k / 2] & 15));
    EXPECT_EQ(digits, c.Digits);
  }
}

TEST(BinaryReaders, TextNeverPassesItsSlot) {
  // A value longer than the field: what fits is stored, the rest is read
  // and dropped.
  std::string text = "a value far longer than its field";
  TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  char slot[8];
  // The filler shows how far the reader writes: with a limit of 6, six characters and the ending
  // zero fill slot[0] to slot[6], and slot[7] must still be 'X'.
  std::memset(slot, 'X', sizeof slot);
  int32_t size = static_cast<int32_t>(text.size());
  TPgBinaryConverter::ReadValue(source, size, slot, dtString, dtString, false, nullptr, 6);
  EXPECT_STREQ(slot, "a valu");
  EXPECT_EQ(slot[7], 'X');
  // The dropped part of the text must be read all the same, or the next value in a row would start
  // in the middle of this one.
  EXPECT_EQ(source.Remaining(), 0u);
  // A UUID's 16 bytes (inside a binary composite) become its text, bounded
  // the same way.
  TBytes uuid = FromHex("a0eebc999c0b4ef8bb6d6bb9bd380a11");
  TPgMemoryBufferProvider u(uuid.data(), uuid.size());
  char guid[40];
  // The size goes in as the 16 bytes of the value and comes back as the 36 characters of the text,
  // which fit the limit of 38.
  size = 16;
  TPgBinaryConverter::ReadValue(u, size, guid, dtGuid, dtGuid, false, nullptr, 38);
  EXPECT_STREQ(guid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_EQ(size, 36);
}

TEST(BinaryCodecs, FloatDateTimesBothWays) {
  // Servers built with float date-times count seconds in a double, the
  // infinities as IEEE infinities.
  TPgSQLConnection floats;
  // This connection is never opened. It only carries the setting that makes the codecs use doubles
  // in place of 64-bit microseconds.
  floats.FIntegerDateTimes = false;
  // Returns the value's bytes without the 4-byte length that WriteValue puts in front.
  auto written = [&](const Variant& v, uint16_t dataType) {
    TPgSQLNet net;
    TPgBinaryConverter::WriteValue(v, net, dataType, dataType, nullptr, &floats, true);
    return TBytes(net.GetWriteBuffer().begin() + 4, net.GetWriteBuffer().end());
  };
  // Time stamps count from 2000-01-01, so one day and one second later is 86400 + 1 = 86401.
  EXPECT_EQ(zeltest::Hex(written(Variant("2000-01-02 00:00:01"), dtPgTimeStamp)),
            "40f5181000000000");  // 86401.0
  EXPECT_EQ(zeltest::Hex(written(Variant("infinity"), dtPgTimeStamp)), "7ff0000000000000");
  EXPECT_EQ(zeltest::Hex(written(Variant("-infinity"), dtPgTimeStamp)), "fff0000000000000");
  EXPECT_EQ(zeltest::Hex(written(Variant("10:00:00.5"), dtPgTime)), "40e1941000000000");  // 36000.5
  // An interval is sent as its time part, then days, then months: 3.5 seconds as a double, 2 and
  // 1.
  EXPECT_EQ(zeltest::Hex(written(Variant("1 mon 2 days 00:00:03.5"), dtPgInterval)),
            "400c000000000000"
            "00000002"
            "00000001");

  // The shared reference keeps the stamp alive while the slot holds its handle, and the result is
  // printed from the days and ticks the reader stored.
  auto readStamp = [&](const std::string& hex) {
    TBytes bytes = FromHex(hex);
    TPgMemoryBufferProvider source(bytes.data(), bytes.size());
    auto stamp = MakeShared<TPgTimeStamp>();
    alignas(8) uint8_t slot[8];
    Marshal::WritePtr(slot, 0, stamp->GetGCHandle());
    int32_t size = 8;
    TPgBinaryConverter::ReadValue(source, size, slot, dtPgTimeStamp, dtPgTimeStamp, false, &floats);
    return TCustomPgTimeStamp::ConvertToString(stamp->GetDays(), stamp->GetTicks(), false, 0,
                                               PgTimeStampParamFormat, TFormatSettings::Invariant());
  };
  EXPECT_EQ(readStamp("40f5181000000000"), "2000-01-02 00:00:01.000000");
  // Before 2000 the seconds are negative, but the time of day still runs forward from midnight:
  // -86399 is one day back plus 1 second, not 23:59:59 counted backwards.
  EXPECT_EQ(readStamp("c0f517f000000000"), "1999-12-31 00:00:01.000000");  // -86399.0
  // IEEE infinities must be recognised before any arithmetic, as they cannot be split into days
  // and ticks.
  EXPECT_EQ(readStamp("7ff0000000000000"), "infinity");
  EXPECT_EQ(readStamp("fff0000000000000"), "-infinity");
}

}  // namespace
}  // namespace zel
