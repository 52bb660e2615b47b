/*
 * Checks packed decimal numbers of up to 64 digits and 63 places: reading and writing text,
 * conversion from and to integers and doubles, comparison, and fitting to a given precision and
 * scale. Tables of worked cases cover the edges, and Digits unpacks a record so that stored zeros
 * show which the text form drops. The last test gives random values to Python's decimal module and
 * compares its answers with those of the same functions, so it needs a Python that can be run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "support/Python.h"
#include "support/Seed.h"

using namespace zel;

namespace {

String Digits(const TBcd& b) {
  String s;
  for (int i = 0; i < b.Precision; ++i) {
    // Two digits share a byte, the earlier one in the high nibble: digit 0 is Fraction[0] >> 4,
    // digit 1 its low half.
    int n = (i % 2 == 0) ? b.Fraction[i / 2] >> 4 : b.Fraction[i / 2] & 0x0F;
    s += static_cast<char>('0' + n);
  }
  return s;
}

}  // namespace

TEST(Bcd, TextRoundTripAndLayout) {
  struct Case {
    const char* in;
    const char* digits;  // the packed nibbles
    int places;
    bool negative;
    const char* out;  // BcdToStr
  };
  // The record keeps trailing decimal zeros and the text drops them: 007.100 is stored as 7100
  // with 3 places and prints 7.1. A zero before the point takes no digit, so +0.05 is stored as
  // 05. An exponent moves the point: 1.5E-3 has 1 + 3 = 4 places and is padded to 0015, since a
  // record needs at least as many digits as places.
  const Case cases[] = {
      {"0", "0", 0, false, "0"},
      {"-0", "0", 0, false, "0"},
      {"000", "0", 0, false, "0"},
      {"12345", "12345", 0, false, "12345"},
      {"  -12.50 ", "1250", 2, true, "-12.5"},
      {"+0.05", "05", 2, false, "0.05"},
      {".5", "5", 1, false, "0.5"},
      {"5.", "5", 0, false, "5"},
      {"007.100", "7100", 3, false, "7.1"},
      {"1.5e3", "1500", 0, false, "1500"},
      {"1.5E-3", "0015", 4, false, "0.0015"},
      {"-2e+2", "200", 0, true, "-200"},
      {"0.000", "000", 3, false, "0"},
      {"1234567890123456789012345678901234567890123456789012345678901234",
       "1234567890123456789012345678901234567890123456789012345678901234", 0, false,
       "1234567890123456789012345678901234567890123456789012345678901234"},
      {"0.123456789012345678901234567890123456789012345678901234567890123",
       "123456789012345678901234567890123456789012345678901234567890123", 63, false,
       "0.123456789012345678901234567890123456789012345678901234567890123"},
      // Trailing decimal zeros give way when the record is full.
      {"1.0000000000000000000000000000000000000000000000000000000000000000000",
       "1000000000000000000000000000000000000000000000000000000000000000", 63, false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    TBcd b;
    ASSERT_TRUE(TryStrToBcd(c.in, b));
    EXPECT_EQ(Digits(b), c.digits);
    EXPECT_EQ(b.Places(), c.places);
    EXPECT_EQ(b.IsNegative(), c.negative);
    EXPECT_EQ(BcdToStr(b), c.out);
    EXPECT_EQ(BcdToStr(StrToBcd(BcdToStr(b))), c.out);
  }
}

TEST(Bcd, RejectsBadText) {
  const char* bad[] = {"", " ", "-", "+.", "1.2.3", "1,5", "abc", "1e", "1e+", "12a", "1 2", "--1", "0x10",
                       "1e5000",
                       // 65 digits, 64 places.
                       "12345678901234567890123456789012345678901234567890123456789012345",
                       "0.1234567890123456789012345678901234567890123456789012345678901234"};
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    TBcd b;
    EXPECT_FALSE(TryStrToBcd(s, b));
  }
  try {
    StrToBcd("1x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1x' is not a valid BCD value");
  }
}

TEST(Bcd, DecimalSeparatorComesFromSettings) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  TBcd b;
  ASSERT_TRUE(TryStrToBcd("-3,25", b, fs));
  EXPECT_EQ(BcdToStr(b, fs), "-3,25");
  EXPECT_EQ(BcdToStr(b), "-3.25");
  EXPECT_FALSE(TryStrToBcd("3.25", b, fs));
}

TEST(Bcd, NumbersInAndOut) {
  EXPECT_EQ(BcdToStr(IntegerToBcd(0)), "0");
  // The smallest int64 has no positive counterpart in that type, so its digits cannot come from a
  // plain negation.
  EXPECT_EQ(BcdToStr(IntegerToBcd(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(BcdToStr(IntegerToBcd(std::numeric_limits<int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(IntegerToBcd(-42).Precision, 2);

  // Fifteen significant digits, as the general float text gives them.
  EXPECT_EQ(BcdToStr(DoubleToBcd(0.1 + 0.2)), "0.3");
  EXPECT_EQ(BcdToStr(DoubleToBcd(-1.0 / 3)), "-0.333333333333333");
  EXPECT_EQ(BcdToStr(DoubleToBcd(1e20)), "100000000000000000000");
  EXPECT_EQ(BcdToStr(DoubleToBcd(1.5e-10)), "0.00000000015");
  EXPECT_EQ(BcdToStr(DoubleToBcd(-0.0)), "0");
  EXPECT_EQ(BcdToStr(DoubleToBcd(1e-70)), "0");  // below 63 places
  // The 5 of 1.25e-62 would sit in place 64, so it is rounded away and 125 becomes 13 in places 62
  // and 63.
  EXPECT_EQ(BcdToStr(DoubleToBcd(1.25e-62)),
            "0.000000000000000000000000000000000000000000000000000000000000013");
  EXPECT_THROW(DoubleToBcd(1e100), EConvertError);  // more than 64 digits
  EXPECT_THROW(DoubleToBcd(std::nan("")), EConvertError);
  EXPECT_THROW(DoubleToBcd(INFINITY), EConvertError);

  EXPECT_EQ(BcdToDouble(StrToBcd("0.1")), 0.1);
  EXPECT_EQ(BcdToDouble(StrToBcd("-123456.789")), -123456.789);
  // 2^53 + 1 has no double of its own and lies midway between 2^53 and 2^53 + 2.
  EXPECT_EQ(BcdToDouble(StrToBcd("9007199254740993")), 9007199254740992.0);  // nearest even
  EXPECT_EQ(BcdToDouble(StrToBcd("0")), 0.0);
}

TEST(Bcd, PrecisionScaleAndCompare) {
  struct Case {
    const char* s;
    int precision, scale;
  };
  const Case cases[] = {{"0", 1, 0}, {"0.05", 2, 2}, {"123.450", 6, 3}, {"-7", 1, 0}, {"0.000", 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(BcdPrecision(StrToBcd(c.s)), c.precision);
    EXPECT_EQ(BcdScale(StrToBcd(c.s)), c.scale);
  }
  // Padded records (leading integer zeros) count only significant digits.
  TBcd padded;
  // Ten digits with 4 places are stored as 0000125000; without the four leading zeros 6 remain.
  ASSERT_TRUE(NormalizeBcd(StrToBcd("12.5"), padded, 10, 4));
  EXPECT_EQ(BcdPrecision(padded), 6);

  // Ordered ascending; equal neighbours are marked.
  const char* order[] = {"-1000", "-999.99", "-1", "-0.5",      "0", "0.000", "0.001", "0.01",
                         "0.1",   "0.10",    "1",  "1.0000001", "2", "10",    "99.9",  "100"};
  for (const char* a : order)
    for (const char* b : order) {
      SCOPED_TRACE(String(a) + " vs " + b);
      double da = std::stod(a), db = std::stod(b);
      int expect = da < db ? -1 : da > db ? 1 : 0;
      EXPECT_EQ(BcdCompare(StrToBcd(a), StrToBcd(b)), expect);
    }
  EXPECT_EQ(BcdCompare(padded, StrToBcd("12.5")), 0);
}

TEST(Bcd, Normalize) {
  struct Case {
    const char* in;
    int precision, places;
    bool ok;
    const char* digits;
    const char* out;
  };
  // Precision less places is the room for whole digits. 12.5 at 6 and 2 fills 0012 and 50. 9.96 at
  // 2 and 1 rounds to 10.0, which needs three digits, and 9.99 at 2 and 2 has no room for the 9. A
  // negative value that rounds to zero loses its sign.
  const Case cases[] = {
      {"12.5", 6, 2, true, "001250", "12.5"},
      {"12.345", 5, 2, true, "01235", "12.35"},  // half away from zero
      {"-12.345", 5, 2, true, "01235", "-12.35"},
      {"12.344", 4, 2, true, "1234", "12.34"},
      {"9.99", 3, 1, true, "100", "10"},
      {"9.96", 2, 1, false, "", ""},  // rounds up to 10.0
      {"9.99", 2, 2, false, "", ""},
      {"123", 3, 1, false, "", ""},
      {"0.004", 3, 2, true, "000", "0"},
      {"-0.004", 3, 2, true, "000", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // A recognisable old value shows that a refused call leaves the output untouched.
    TBcd out = IntegerToBcd(777);
    bool ok = NormalizeBcd(StrToBcd(c.in), out, c.precision, c.places);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(out.Precision, c.precision);
      EXPECT_EQ(out.Places(), c.places);
      EXPECT_EQ(Digits(out), c.digits);
      EXPECT_EQ(BcdToStr(out), c.out);
    } else {
      EXPECT_EQ(BcdToStr(out), "777");
    }
  }
  TBcd out;
  // Impossible limits raise instead of returning false: precision runs from 1 to 64, and places
  // may not exceed it.
  EXPECT_THROW(NormalizeBcd(StrToBcd("1"), out, 0, 0), EConvertError);
  EXPECT_THROW(NormalizeBcd(StrToBcd("1"), out, 65, 0), EConvertError);
  EXPECT_THROW(NormalizeBcd(StrToBcd("1"), out, 4, 5), EConvertError);
}

TEST(Bcd, CorruptRecordsRaise) {
  TBcd b;
  b.Precision = 65;
  EXPECT_THROW(BcdToStr(b), EConvertError);
  b.Precision = 2;
  b.SignSpecialPlaces = 3;
  EXPECT_THROW(BcdToDouble(b), EConvertError);
  // The places are valid again, so the low nibble 0xA, which is no decimal digit, is the one thing
  // left to refuse.
  b.SignSpecialPlaces = 0;
  b.Fraction[0] = 0x1A;
  EXPECT_THROW(BcdCompare(b, b), EConvertError);
}

// Python's decimal module as the oracle: text, order, rounding to four places
// and the nearest double of random values of up to 60 digits.
TEST(Bcd, AgreesWithPythonDecimal) {
  std::mt19937_64 rng(zeltest::TestSeed(20240601));
  auto digits = [&](int n) {
    String s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  std::vector<String> values;
  for (int i = 0; i < 400; ++i) {
    String s = (rng() % 2) ? "-" : "";
    // At most 30 whole digits, 29 places and the extra 5 make 60 digits, inside the record's 64.
    int intDigits = static_cast<int>(rng() % 31), places = static_cast<int>(rng() % 30);
    s += intDigits ? digits(intDigits) : "0";
    if (places) s += "." + digits(places);
    if (i % 50 == 0) s = (rng() % 2 ? "-0.0" : "0");  // zeros now and then
    if (i % 7 == 0) s += "5";                         // ties for the rounding
    values.push_back(s);
  }
  String input;
  for (const auto& v : values) input += v + "\n";
  // For each value the script prints its plain text, its order against the next value (the last
  // against the first), the value at four places, and its double. The context precision of 200
  // keeps decimal from rounding before quantize, and its ROUND_HALF_UP takes ties away from zero
  // as NormalizeBcd does.
  String script =
      "import sys\n"
      "from decimal import Decimal, getcontext, ROUND_HALF_UP\n"
      "getcontext().prec = 200\n"
      "vals = [Decimal(l) for l in open(sys.argv[1]).read().split()]\n"
      "def text(d):\n"
      "    t = format(d.normalize(), 'f')\n"
      "    return '0' if Decimal(t) == 0 else t\n"
      "for i, v in enumerate(vals):\n"
      "    w = vals[(i + 1) % len(vals)]\n"
      "    r = v.quantize(Decimal('0.0001'), rounding=ROUND_HALF_UP)\n"
      "    print(text(v), (v > w) - (v < w), text(r), repr(float(v)))\n";
  std::vector<std::string> lines = zeltest::Lines(zeltest::RunPython(script, input));
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    char expectText[128], expectRounded[128], expectDouble[64];
    int expectOrder = 0;
    // Each width is one less than its buffer, to leave room for the closing zero.
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%127s %d %127s %63s", expectText, &expectOrder, expectRounded,
                          expectDouble),
              4);
    TBcd v = StrToBcd(values[i]);
    TBcd w = StrToBcd(values[(i + 1) % values.size()]);
    EXPECT_EQ(BcdToStr(v), expectText);
    EXPECT_EQ(BcdCompare(v, w), expectOrder);
    TBcd rounded;
    // Forty digits with 4 places leave 36 for the whole part; the values have at most 31, so even
    // a carry fits.
    ASSERT_TRUE(NormalizeBcd(v, rounded, 40, 4));
    EXPECT_EQ(BcdToStr(rounded), expectRounded);
    // Python's repr gives text that reads back as the same double, so exact equality is right
    // here.
    EXPECT_EQ(BcdToDouble(v), std::strtod(expectDouble, nullptr));
  }
}
