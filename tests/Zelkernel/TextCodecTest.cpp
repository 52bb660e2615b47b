// The text codecs without a server: literals and COPY fields for the cases
// whose bytes are fixed, and the text readers on hand-made column bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "Zeltypes/DateTimeValues.h"
#include "access/Blob.h"
#include "rtl/CodePages.h"
#include "rtl/DateUtils.h"
#include "rtl/FormatSettings.h"

namespace zel {
namespace {

constexpr uint32_t CP_LATIN1 = 28591;
constexpr uint32_t CP_WIN1251 = 1251;

struct Flags {
  bool UseUnicode = false;
  bool UnicodeServer = true;
  bool Quote = true;
  bool LoaderQuote = false;
  bool EscapeSign = true;
  bool ForceTimezone = false;
  uint32_t ClientEncoding = CP_UTF8;
};

String Lit(const Variant& v, uint16_t dataType, Flags f = {}, uint16_t subDataType = 0) {
  return TPgTextConverter::ValueToText(v, dataType, subDataType, f.UseUnicode, f.UnicodeServer, f.Quote,
                                       f.LoaderQuote, f.EscapeSign, f.ForceTimezone, f.ClientEncoding);
}

Flags Copy() {
  Flags f;
  f.Quote = false;
  f.LoaderQuote = true;
  return f;
}

// A decimal comma in the process settings for the length of a test.
class CommaLocale {
public:
  CommaLocale() : FSaved(DefaultFormatSettings()) {
    DefaultFormatSettings().DecimalSeparator = ',';
    DefaultFormatSettings().ThousandSeparator = '.';
  }
  ~CommaLocale() { DefaultFormatSettings() = FSaved; }

private:
  TFormatSettings FSaved;
};

TEST(TextLiterals, NumbersAreBareLocaleFreeAndExact) {
  CommaLocale comma;
  struct Case {
    Variant Value;
    uint16_t DataType;
    const char* Expected;
  } cases[] = {
      {42, dtInt32, "42"},
      {int64_t(9007199254740993), dtInt64, "9007199254740993"},
      {70000, dtUInt32, "70000"},
      {1.5, dtFloat, "1.5"},
      {0.1, dtFloat, "0.1"},
      {1.0 / 3.0, dtFloat, "0.3333333333333333"},  // 16 digits: 15 would not read back equal
      {1e300, dtFloat, "1e+300"},
      {0.1f, dtSingle, "0.1"},
      {Currency::FromScaled(123400), dtBCD, "12.34"},
      {StrToBcd("123.4500", TFormatSettings::Invariant()), dtFMTBCD, "123.45"},
      {12.5, dtCurrency, "'12.50'"},  // money stays a quoted literal
      // A currency value keeps every cent, also where a double no longer holds them.
      {Currency::FromScaled(9223372036854775807), dtCurrency, "'922337203685477.58'"},
      {Currency::FromScaled(-1234550), dtCurrency, "'-123.46'"},
      {Currency::FromScaled(-49), dtCurrency, "'0.00'"},
      {true, dtBoolean, "'t'"},
      // Numbers given for a string column: the same locale-free text.
      {-1.5, dtString, "'-1.5'"},
      {Currency::FromScaled(25000), dtWideString, "'2.5'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lit(c.Value, c.DataType), c.Expected) << c.Expected;
}

TEST(TextLiterals, InlinedNegativeNumbersStartWithABlank) {
  // "a = a-:d" with d = -1 must not become "a = a--1", a comment.
  EXPECT_EQ(Lit(-1, dtInt32), " -1");
  EXPECT_EQ(Lit(int16_t(-32768), dtInt16), " -32768");
  EXPECT_EQ(Lit(std::numeric_limits<int64_t>::min(), dtInt64), " -9223372036854775808");
  EXPECT_EQ(Lit(-2.5, dtFloat), " -2.5");
  EXPECT_EQ(Lit(String("-1.25"), dtFMTBCD), " -1.25");
  // Quoted kinds and COPY fields need none.
  EXPECT_EQ(Lit(-3.456, dtCurrency), "'-3.46'");
  EXPECT_EQ(Lit(-1, dtInt32, Copy()), "-1");
}

TEST(TextLiterals, FloatSpecialsAreQuoted) {
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Lit(std::nan(""), dtFloat), "'NaN'");
  EXPECT_EQ(Lit(inf, dtFloat), "'Infinity'");
  EXPECT_EQ(Lit(-inf, dtFloat), "'-Infinity'");
  EXPECT_EQ(Lit(-inf, dtSingle), "'-Infinity'");
  EXPECT_EQ(Lit(std::nan(""), dtFloat, Copy()), "NaN");
}

TEST(TextLiterals, ValuesOutOfTheirTypeRaiseInsteadOfLosingBits) {
  EXPECT_THROW(Lit(70000, dtInt16), EVariantOverflowError);
  EXPECT_THROW(Lit(70000, dtUInt16), EVariantOverflowError);
  EXPECT_THROW(Lit(300, dtUInt8), EVariantOverflowError);
  EXPECT_THROW(Lit(int64_t(1) << 40, dtInt32), EVariantOverflowError);
  EXPECT_THROW(Lit(-1, dtUInt32), EVariantOverflowError);
  EXPECT_THROW(Lit(1e300, dtSingle), EVariantOverflowError);
}

TEST(TextLiterals, StringsQuoteAndEscape) {
  struct Case {
    const char* Value;
    Flags F;
    const char* Expected;
  } cases[] = {
      {"O'Reilly", {}, "E'O''Reilly'"},
      {"O'Reilly", {.EscapeSign = false}, "'O''Reilly'"},
      {"a\\b", {}, "E'a\\\\b'"},
      {"", {}, "''"},
      {"plain", {}, "'plain'"},
      {"a\tb\x7f", {}, "E'a\\011b\\177'"},
      {"a\tb", {.UnicodeServer = false, .ClientEncoding = CP_LATIN1}, "E'a\\x09b'"},
      // Client and server both UTF-8: octal escapes of the UTF-8 bytes.
      {"\xc3\xa9", {.UseUnicode = true}, "E'\\303\\251'"},
      // A LATIN1 or WIN1251 client on a UTF-8 server: an escape would hand
      // the server a lone UTF-8 byte, so the text goes as it is.
      {"\xc3\xa9", {.UseUnicode = true, .ClientEncoding = CP_LATIN1}, "'\xc3\xa9'"},
      {"\xd0\xb6", {.ClientEncoding = CP_WIN1251}, "'\xd0\xb6'"},
      // A UTF-8 client on a server of another encoding: the same.
      {"\xc3\xa9", {.UseUnicode = true, .UnicodeServer = false}, "'\xc3\xa9'"},
      // A WIN1251 client on a WIN1251 server: hex escapes of its bytes.
      {"\xd0\xb6", {.UseUnicode = true, .UnicodeServer = false, .ClientEncoding = CP_WIN1251}, "E'\\xE6'"},
      // Neither Unicode client nor server: bytes above 127 pass.
      {"\xc3\xa9", {.UnicodeServer = false, .ClientEncoding = CP_LATIN1}, "'\xc3\xa9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lit(String(c.Value), dtString, c.F), c.Expected) << c.Expected;
  Flags copy = Copy();
  EXPECT_EQ(Lit(String("a\tb'\\"), dtMemo, copy), "a\\011b'\\\\");
  EXPECT_EQ(TPgTextConverter::EscapeString("x", false, true, false, false, false, true, CP_UTF8), "x");
}

TEST(TextLiterals, ByteaIsEscapedInOctalForLiteralsAndCopy) {
  Variant bytes(TBytes{0x00, 0x41, 0x5C, 0xFF});
  EXPECT_EQ(Lit(bytes, dtBlob), "E'\\\\000A\\\\\\\\\\\\377'");
  // Not UTF-8: "\\x" escapes per byte are no bytea input, octal is.
  EXPECT_EQ(Lit(bytes, dtBlob, {.UnicodeServer = false}), "E'\\\\000A\\\\\\\\\\\\377'");
  EXPECT_EQ(Lit(bytes, dtBlob, Copy()), "\\\\000A\\\\\\\\\\\\377");
  // Byte arrays of the fixed and varying byte types are bytea as well.
  EXPECT_EQ(Lit(bytes, dtBytes), Lit(bytes, dtBlob));
  EXPECT_EQ(Lit(bytes, dtVarBytes), Lit(bytes, dtBlob));
  EXPECT_EQ(TPgTextConverter::EscapeBuffer(TBytes{0x00, 0x41, 0x5C}, false, true, true, true, false, true),
            "E'\\\\000A\\\\\\\\'");
  EXPECT_EQ(TPgTextConverter::EscapeBuffer(TBytes{0x00, 0x41, 0x5C}, false, false, true, true, false, true),
            "E'\\\\000A\\\\\\\\'");
  EXPECT_THROW(Lit(42, dtBlob), Exception);
}

TEST(TextLiterals, FixedCharHasARenderer) { EXPECT_EQ(Lit(String("ab "), dtFixedChar), "'ab '"); }

TEST(TextLiterals, ObjectsAndAssertions) {
  CommaLocale comma;
  auto numeric = MakeShared<TPgNumeric>(String("1234.5"));
  EXPECT_EQ(Lit(Variant(numeric), dtPgNumeric), "'1234.5'");
  auto nan = MakeShared<TPgNumeric>(String("NaN"));
  EXPECT_EQ(Lit(Variant(nan), dtPgNumeric), "'NaN'");
  // Plain values for a numeric, a row or a geometry are converted, never taken for objects;
  // text keeps its scale.
  EXPECT_EQ(Lit(1.5, dtPgNumeric), "'1.5'");
  EXPECT_EQ(Lit(String("1.500"), dtPgNumeric), "'1.500'");
  EXPECT_EQ(Lit(String("1.500"), dtFMTBCD), "1.500");
  EXPECT_EQ(Lit(String("-0.0100"), dtFMTBCD), " -0.0100");
  EXPECT_THROW(Lit(String("1.5x"), dtFMTBCD), EConvertError);
  EXPECT_THROW(Lit(String("1.5x"), dtPgNumeric), EConvertError);
  EXPECT_EQ(Lit(String("(1,'x')"), dtObject), "E'(1,''x'')'");
  EXPECT_THROW(Lit(42, dtObject), Exception);

  auto stamp = MakeShared<TPgTimeStamp>();
  stamp->SetIsPosInfinity(true);
  EXPECT_EQ(Lit(Variant(stamp), dtPgTimeStamp, {}, dtPgTimeStamp), "'infinity'");
  stamp->SetIsNegInfinity(true);
  EXPECT_EQ(Lit(Variant(stamp), dtPgTimeStamp, {}, dtPgTimeStampTZ), "'-infinity'");
  try {
    Lit(1, 6);
    FAIL() << "data type 6 has no renderer";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(String(e.what()).substr(0, 2), "6 ");
  }
}

TEST(TextLiterals, TimeStampsKeepTheOffsetTheyWereReadWithWhileItFits) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto stamp = MakeShared<TPgTimeStamp>();
  int32_t days = 0, offset = 0;
  int64_t ticks = 0;
  // 02:30 on 2024-10-27 comes twice in Berlin: first at +02, then at +01.
  TPgTimeStamp::FromString("2024-10-27 02:30:00", days, ticks, offset, dsISO, doYMD);
  stamp->SetDays(days);
  stamp->SetTicks(ticks);
  stamp->SetHasTimeZone(true);
  for (int32_t stored : {7200, 3600}) {
    stamp->SetTimeZoneOffset(stored);
    EXPECT_EQ(Lit(Variant(stamp), dtPgTimeStamp, {}, dtPgTimeStampTZ),
              stored == 7200 ? "'2024-10-27 02:30:00.000000+02'" : "'2024-10-27 02:30:00.000000+01'");
  }
  // Moved to winter since it was read: the offset of summer no longer fits.
  stamp->SetTimeZoneOffset(7200);
  TPgTimeStamp::FromString("2024-01-15 12:00:00", days, ticks, offset, dsISO, doYMD);
  stamp->SetDays(days);
  stamp->SetTicks(ticks);
  EXPECT_EQ(Lit(Variant(stamp), dtPgTimeStamp, {}, dtPgTimeStampTZ), "'2024-01-15 12:00:00.000000+01'");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// ---- text readers -------------------------------------------------------------

struct Column {
  explicit Column(const String& text) : Bytes(text) {}
  TPgMemoryBufferProvider Source() const {
    return TPgMemoryBufferProvider(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  String Bytes;
};

template <typename T>
T Read(const String& text, uint16_t dataType, const String& name = String(), uint16_t subDataType = 0) {
  TPgSQLConnection conn;
  Column c(text);
  TPgMemoryBufferProvider src = c.Source();
  alignas(16) uint8_t slot[64] = {};
  int32_t size = static_cast<int32_t>(text.size());
  TPgTextConverter::ReadValue(src, size, slot, dataType, subDataType ? subDataType : dataType, false, &conn,
                              -1, name);
  EXPECT_EQ(src.Remaining(), 0u);
  T value;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

TEST(TextReaders, Integers) {
  EXPECT_EQ(Read<int16_t>("-32768", dtInt16), -32768);
  EXPECT_EQ(Read<int32_t>("2147483647", dtInt32), 2147483647);
  EXPECT_EQ(Read<int64_t>("-9223372036854775808", dtInt64), std::numeric_limits<int64_t>::min());
  // Out of the field's range: an error naming the column, never 4464.
  try {
    Read<int16_t>("70000", dtInt16, "qty");
    FAIL() << "70000 does not fit a 16-bit field";
  } catch (const EConvertError& e) {
    EXPECT_NE(String(e.what()).find("Column \"qty\""), String::npos) << e.what();
  }
  EXPECT_THROW(Read<int32_t>("3000000000", dtInt32), EConvertError);
  // An OID read as an integer keeps its bits, as the server's oid::int4.
  EXPECT_EQ(Read<int32_t>("4294967295", dtInt32, String(), dtPgOID), -1);
  EXPECT_THROW(Read<int32_t>("4294967296", dtInt32, String(), dtPgOID), EConvertError);
  EXPECT_THROW(Read<int32_t>("12a", dtInt32), EConvertError);
  EXPECT_THROW(Read<int64_t>("", dtInt64), EConvertError);
}

TEST(TextReaders, FloatsAndDecimals) {
  EXPECT_EQ(Read<double>("0.1", dtFloat), 0.1);
  EXPECT_EQ(Read<double>("1.7976931348623157e+308", dtFloat), 1.7976931348623157e+308);
  EXPECT_EQ(Read<double>("5e-324", dtFloat), 5e-324);
  EXPECT_TRUE(std::isnan(Read<double>("NaN", dtFloat)));
  EXPECT_EQ(Read<double>("-Infinity", dtFloat), -std::numeric_limits<double>::infinity());
  EXPECT_THROW(Read<double>("1,5", dtFloat), EConvertError);
  EXPECT_EQ(Read<int64_t>("-12.3456", dtBCD), -123456);
  EXPECT_THROW(Read<int64_t>("NaN", dtBCD), EConvertError);
  // BCD keeps four decimals: a fifth is refused, not cut; zeros past them fit.
  EXPECT_EQ(Read<int64_t>("1.23450000", dtBCD), 12345);
  EXPECT_THROW(Read<int64_t>("1.00001", dtBCD), EConvertError);
  EXPECT_THROW(Read<int64_t>("-0.00009", dtBCD), EConvertError);
  TBcd bcd = Read<TBcd>("123456789012345678901234567890.0123456789", dtFMTBCD);
  EXPECT_EQ(BcdToStr(bcd, TFormatSettings::Invariant()), "123456789012345678901234567890.0123456789");
  EXPECT_THROW(Read<TBcd>(String(1000, '9'), dtFMTBCD), EConvertError);
}

TEST(TextReaders, MoneyAndBoolean) {
  struct Case {
    const char* Text;
    double Expected;
  } money[] = {{"$1,234.56", 1234.56}, {"-$0.50", -0.5}, {"($0.50)", -0.5}, {"n/a", 0}, {"$0.00", 0}};
  for (const Case& c : money) EXPECT_EQ(Read<double>(c.Text, dtCurrency), c.Expected) << c.Text;
  EXPECT_THROW(Read<double>("$99999999999999999999.00", dtCurrency), EConvertError);
  EXPECT_EQ(Read<uint16_t>("t", dtBoolean), 1);
  EXPECT_EQ(Read<uint16_t>("f", dtBoolean), 0);
  EXPECT_EQ(Read<uint16_t>("true", dtBoolean), 0);
}

String ReadBytea(const String& text, bool hex) {
  TPgSQLConnection conn;
  conn.FByteaOutputAsHex = hex;
  auto blob = MakeShared<TCompressedBlob>();
  void* slot = blob->GetGCHandle();
  Column c(text);
  TPgMemoryBufferProvider src = c.Source();
  int32_t size = static_cast<int32_t>(text.size());
  TPgTextConverter::ReadValue(src, size, &slot, dtBlob, dtBlob, false, &conn);
  EXPECT_EQ(src.Remaining(), 0u);
  return blob->GetAsString();
}

TEST(TextReaders, ByteaInBothOutputForms) {
  EXPECT_EQ(ReadBytea("ab\\\\c\\001", false), String("ab\\c\x01"));
  EXPECT_EQ(ReadBytea("\\000\\377", false), String("\x00\xff", 2));
  EXPECT_EQ(ReadBytea("", false), "");
  EXPECT_EQ(ReadBytea("\\x4142ff", true), "AB\xff");
  EXPECT_EQ(ReadBytea("\\x", true), "");
  EXPECT_EQ(ReadBytea("", true), "");
  for (const char* bad : {"a\\9", "a\\", "a\\01", "a\\400"})
    EXPECT_THROW(ReadBytea(bad, false), EConvertError) << bad;
  for (const char* bad : {"\\x4", "\\x4g", "4142", "\\x41:0"})
    EXPECT_THROW(ReadBytea(bad, true), EConvertError) << bad;
}

TEST(TextReaders, StringsStayInsideTheirSlot) {
  TPgSQLConnection conn;
  // Two values back to back: the first is longer than its slot.
  Column c(
      "abcdefghij"
      "xy   ");
  TPgMemoryBufferProvider src = c.Source();
  char slot[5 + 1];
  char guard[8];
  std::memset(guard, 0x5A, sizeof guard);
  int32_t size = 10;
  TPgTextConverter::ReadValue(src, size, slot, dtString, dtString, false, &conn, 5);
  EXPECT_EQ(size, 5);
  EXPECT_STREQ(slot, "abcde");
  size = 5;
  TPgTextConverter::ReadValue(src, size, slot, dtString, dtString, true, &conn, 5);
  EXPECT_EQ(size, 2);
  EXPECT_STREQ(slot, "xy");
  EXPECT_EQ(src.Remaining(), 0u);
  EXPECT_EQ(guard[0], 0x5A);
}

TEST(TextReaders, WithoutAConnectionTheServerDefaultsHold) {
  // No connection: ISO dates, year first, local time.
  struct Case {
    const char* Text;
    uint16_t DataType;
    double Expected;
  } cases[] = {{"2024-01-02", dtDate, EncodeDate(2024, 1, 2)},
               {"2024-01-02 03:04:05", dtDateTime, EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)}};
  for (const Case& c : cases) {
    Column col(c.Text);
    TPgMemoryBufferProvider src = col.Source();
    alignas(8) uint8_t slot[16] = {};
    int32_t size = static_cast<int32_t>(std::strlen(c.Text));
    TPgTextConverter::ReadValue(src, size, slot, c.DataType, c.DataType, false, nullptr);
    double value;
    std::memcpy(&value, slot, sizeof value);
    EXPECT_DOUBLE_EQ(value, c.Expected) << c.Text;
  }
  auto stamp = MakeShared<TPgTimeStamp>();
  void* handle = stamp->GetGCHandle();
  Column col("2024-01-02 03:04:05");
  TPgMemoryBufferProvider src = col.Source();
  int32_t size = 19;
  TPgTextConverter::ReadValue(src, size, &handle, dtPgTimeStamp, dtPgTimeStamp, false, nullptr);
  EXPECT_DOUBLE_EQ(stamp->GetAsDateTime(), EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
  auto blob = MakeShared<TCompressedBlob>();
  handle = blob->GetGCHandle();
  Column bytes("\\x00ff");
  TPgMemoryBufferProvider byteSource = bytes.Source();
  size = 6;
  TPgTextConverter::ReadValue(byteSource, size, &handle, dtBlob, dtBlob, false, nullptr);
  EXPECT_EQ(blob->GetAsString(), String("\x00\xff", 2));
}

TEST(TextReaders, MemosOfPackedSlotsReachTheirBlob) {
  // Row slots are packed: a handle need not be aligned.
  auto blob = MakeShared<TCompressedBlob>();
  void* handle = blob->GetGCHandle();
  alignas(8) uint8_t slot[1 + sizeof(void*)];
  std::memcpy(slot + 1, &handle, sizeof handle);
  Column col("hello");
  TPgMemoryBufferProvider src = col.Source();
  int32_t size = 5;
  TPgTextConverter::ReadValue(src, size, slot + 1, dtMemo, dtMemo, false, nullptr);
  EXPECT_EQ(blob->GetAsString(), "hello");
}

TEST(TextReaders, DataTypesWithoutAReaderPassTheValueOver) {
  TPgSQLConnection conn;
  Column c("1.5");
  TPgMemoryBufferProvider src = c.Source();
  uint8_t slot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t size = 3;
  TPgTextConverter::ReadValue(src, size, slot, dtPgSingle, dtPgSingle, false, &conn);
  EXPECT_EQ(src.Remaining(), 0u);
  EXPECT_EQ(slot[0], 1);
}

}  // namespace
}  // namespace zel
