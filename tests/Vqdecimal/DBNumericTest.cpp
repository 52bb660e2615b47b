// DB_NUMERIC conversions. The random cases come from Python's decimal module
// (a table generated at test time); the rest are the layout's edge cases.
#include "Vqdecimal/Vqdecimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "support/Python.h"
#include "support/Seed.h"

namespace zel {
namespace {

__extension__ typedef unsigned __int128 u128;

DB_NUMERIC Make(u128 magnitude, uint8_t scale, uint8_t sign = 1, uint8_t precision = 0) {
  DB_NUMERIC v{precision, scale, sign, {}};
  v.SetValLow(static_cast<uint64_t>(magnitude));
  v.SetValHigh(static_cast<uint64_t>(magnitude >> 64));
  return v;
}

String Nibbles(const TBcd& b) {
  String s;
  for (int i = 0; i < b.Precision; ++i)
    s += static_cast<char>('0' + ((i % 2 == 0) ? b.Fraction[i / 2] >> 4 : b.Fraction[i / 2] & 15));
  return s;
}

bool SameRecord(const DB_NUMERIC& a, const DB_NUMERIC& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Distance in units in the last place between two finite doubles.
int64_t UlpDistance(double a, double b) {
  auto key = [](double d) {
    int64_t i;
    std::memcpy(&i, &d, sizeof i);
    return i < 0 ? INT64_MIN - i : i;
  };
  int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

void ExpectNumericOverflow(const std::function<void()>& f, const char* what) {
  try {
    f();
    ADD_FAILURE() << what << ": no exception";
  } catch (const EConvertError& e) {
    ADD_FAILURE() << what << ": EConvertError " << e.what();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), LoadResString(SNumericOverflow)) << what;
  }
}

// ---- Python's decimal as the oracle ----

const char* kOracle = R"PY(
import random, sys
from decimal import Decimal, getcontext
getcontext().prec = 200
rnd = random.Random(int(sys.argv[2]))
for _ in range(int(sys.argv[3])):
    bits = rnd.randint(0, 128)
    n = rnd.getrandbits(bits) if bits else 0
    s = rnd.randint(0, 40)
    sign = rnd.choice([0, 1, 1, 2])
    neg = sign != 1 and n != 0
    d = Decimal(n).scaleb(-s)
    if neg: d = -d
    text = format(d, 'f')
    print(n.to_bytes(16, 'little').hex(), s, sign, str(n), text, repr(float(d)))
)PY";

struct OracleCase {
  DB_NUMERIC Value;
  String Digits;  // the unscaled magnitude in decimal
  String Text;
  double Double;
};

std::vector<OracleCase> LoadOracle(uint32_t seed, int count) {
  std::vector<OracleCase> cases;
  for (const std::string& line :
       zeltest::Lines(zeltest::RunPython(kOracle, "", {std::to_string(seed), std::to_string(count)}))) {
    std::istringstream in(line);
    std::string hex, digits, text, dbl;
    int scale, sign;
    in >> hex >> scale >> sign >> digits >> text >> dbl;
    OracleCase c{};
    c.Value.scale = static_cast<uint8_t>(scale);
    c.Value.sign = static_cast<uint8_t>(sign);
    for (int i = 0; i < 16; ++i)
      c.Value.Val[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    c.Digits = digits;
    c.Text = text;
    c.Double = std::strtod(dbl.c_str(), nullptr);
    cases.push_back(c);
  }
  return cases;
}

TEST(DBNumeric, AgreesWithPythonDecimal) {
  std::vector<OracleCase> cases = LoadOracle(zeltest::TestSeed(20261221), 5000);
  ASSERT_EQ(cases.size(), 5000u) << "python3 oracle did not run";
  int64_t worstUlp = 0;
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.Digits + " scale " + std::to_string(c.Value.scale) + " sign " +
                 std::to_string(c.Value.sign));
    EXPECT_EQ(DBNumericToStr(c.Value), c.Text);

    const double d = DBNumericToDouble(c.Value);
    if (c.Digits != "0") {
      int64_t ulp = UlpDistance(d, c.Double);
      worstUlp = std::max(worstUlp, ulp);
      EXPECT_LE(ulp, 4) << d << " vs " << c.Double;
    }

    // BCD: precision 0 (the digit count), and a wider precision of 40.
    for (uint8_t precision : {uint8_t(0), uint8_t(40)}) {
      DB_NUMERIC v = c.Value;
      v.precision = precision;
      TBcd bcd = DBNumericToBCD(v);
      if (c.Digits == "0") {
        EXPECT_EQ(bcd.Precision, 8);
        EXPECT_EQ(bcd.SignSpecialPlaces, 2);
        continue;
      }
      size_t width = std::max<size_t>({precision, v.scale, c.Digits.size()});
      EXPECT_EQ(Nibbles(bcd), String(width - c.Digits.size(), '0') + c.Digits);
      EXPECT_EQ(bcd.Places(), v.scale);
      EXPECT_EQ(bcd.IsNegative(), v.sign != 1);
      // Round trip: the record comes back, with sign 0 for any negative.
      DB_NUMERIC back = BcdToDBNumeric(bcd);
      DB_NUMERIC expected = v;
      expected.precision = static_cast<uint8_t>(width);
      expected.sign = v.sign == 1 ? 1 : 0;
      EXPECT_TRUE(SameRecord(back, expected));
      // The BCD's own text says the same number as Python.
      DB_NUMERIC viaText = BcdToDBNumeric(StrToBcd(c.Text));
      EXPECT_EQ(DBNumericToStr(viaText), c.Text);
    }
  }
  RecordProperty("worst_ulp", static_cast<int>(worstUlp));
}

// ---- Edge cases of the layout ----

TEST(DBNumeric, TextCases) {
  const u128 all = ~static_cast<u128>(0);
  struct {
    DB_NUMERIC Value;
    const char* Text;
  } cases[] = {
      {Make(12345, 2), "123.45"},
      {Make(12345, 5), "0.12345"},
      {Make(12345, 7), "0.0012345"},
      {Make(12345, 0, 0), "-12345"},
      {Make(12345, 1, 2), "-1234.5"},  // a sign byte other than 1 is negative
      {Make(0, 3), "0.000"},
      {Make(0, 0, 0), "0"},
      {Make(0, 2, 0), "0.00"},
      {Make(7, 0), "7"},
      {Make(100, 1), "10.0"},
      {Make(all, 0), "340282366920938463463374607431768211455"},
      {Make(all, 39, 0), "-0.340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) EXPECT_EQ(DBNumericToStr(c.Value), c.Text) << c.Text;

  // The process's decimal separator.
  TFormatSettings& fs = DefaultFormatSettings();
  const char saved = fs.DecimalSeparator;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(DBNumericToStr(Make(12345, 2)), "123,45");
  EXPECT_EQ(DBNumericToStr(Make(0, 1)), "0,0");
  fs.DecimalSeparator = saved;
}

TEST(DBNumeric, BcdCases) {
  TBcd b = DBNumericToBCD(Make(12345, 2, 1, 5));
  EXPECT_EQ(b.Precision, 5);
  EXPECT_EQ(Nibbles(b), "12345");
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[2], 0x50);
  EXPECT_EQ(b.SignSpecialPlaces, 2);
  b = DBNumericToBCD(Make(12345, 0, 0, 6));
  EXPECT_EQ(Nibbles(b), "012345");
  EXPECT_EQ(b.SignSpecialPlaces, 0x80);
  EXPECT_EQ(b.Fraction[3], 0);
  b = DBNumericToBCD(Make(0, 5, 0, 20));
  EXPECT_EQ(b.Precision, 8);
  EXPECT_EQ(b.SignSpecialPlaces, 2);
  EXPECT_EQ(Nibbles(b), "00000000");
  // Precision 0 takes the value's digit count; a scale above the precision
  // widens it.
  EXPECT_EQ(DBNumericToBCD(Make(12345, 0, 1, 0)).Precision, 5);
  b = DBNumericToBCD(Make(12345, 7, 1, 5));
  EXPECT_EQ(Nibbles(b), "0012345");
  EXPECT_EQ(BcdToStr(b), "0.0012345");
  // Sign 2 is negative here too, as in the text.
  EXPECT_TRUE(DBNumericToBCD(Make(5, 0, 2, 1)).IsNegative());
}

TEST(DBNumeric, OverflowAndPrecisionMisuse) {
  ExpectNumericOverflow([] { DBNumericToBCD(Make(12345, 0, 1, 3)); }, "digits lost");
  ExpectNumericOverflow([] { DBNumericToBCD(Make(12345, 0, 1, 65)); }, "precision 65");
  ExpectNumericOverflow([] { DBNumericToBCD(Make(12345, 64, 1, 64)); }, "scale 64");

  const char* twoTo128 = "340282366920938463463374607431768211456";
  ExpectNumericOverflow([&] { BcdToDBNumeric(StrToBcd(twoTo128)); }, "2^128");
  ExpectNumericOverflow([&] { BcdToDBNumeric(StrToBcd(String("-") + twoTo128 + "0")); }, "-2^128*10");
  DB_NUMERIC top = BcdToDBNumeric(StrToBcd("340282366920938463463374607431768211455"));
  EXPECT_EQ(top.GetValLow(), UINT64_MAX);
  EXPECT_EQ(top.GetValHigh(), UINT64_MAX);
  EXPECT_EQ(top.precision, 39);

  ExpectNumericOverflow([] { DoubleToDBNumeric(1e40, 0, 2); }, "1e40");
  ExpectNumericOverflow([] { DoubleToDBNumeric(1.0, 10, 64); }, "scale 64");
  EXPECT_THROW(DoubleToDBNumeric(1.0, -1, 2), Exception);
  EXPECT_THROW(DoubleToDBNumeric(std::nan(""), 0, 0), EConvertError);
  EXPECT_THROW(DoubleToDBNumeric(INFINITY, 10, 2), EConvertError);
}

TEST(DBNumeric, DoubleCases) {
  // 20 digits: 18 kept before rounding, scaled by the two dropped ones,
  // whatever the precision field says.
  const u128 twenty = static_cast<u128>(12345678901234567890ull) * 10 + 9;
  for (uint8_t precision : {uint8_t(0), uint8_t(5), uint8_t(21)}) {
    double d = DBNumericToDouble(Make(twenty, 3, 1, precision));
    EXPECT_LE(UlpDistance(d, 123456789012345678.909), 2) << int(precision) << " " << d;
  }
  EXPECT_EQ(DBNumericToDouble(Make(12345, 2)), 123.45);
  EXPECT_EQ(DBNumericToDouble(Make(12345, 2, 0)), -123.45);
  EXPECT_EQ(DBNumericToDouble(Make(0, 0)), 0.0);
}

TEST(DBNumeric, FromDouble) {
  struct {
    double Value;
    int Precision, Scale;
    uint8_t ExpScale, ExpSign;
    uint64_t ExpVal;
  } cases[] = {
      {2.5, 10, 3, 3, 1, 2500},
      {2.5, 0, 0, 1, 1, 25},
      {-2.5, 0, 0, 1, 0, 25},
      {0.1, 0, 0, 1, 1, 1},
      {1.0 / 3, 0, 0, 15, 1, 333333333333333},
      {-1.005, 5, 2, 2, 0, 100},
      {123456789.0, 0, 0, 0, 1, 123456789},
      {0.0, 4, 2, 2, 1, 0},
  };
  for (const auto& c : cases) {
    DB_NUMERIC n = DoubleToDBNumeric(c.Value, c.Precision, c.Scale);
    EXPECT_EQ(n.scale, c.ExpScale) << c.Value;
    EXPECT_EQ(n.sign, c.ExpSign) << c.Value;
    EXPECT_EQ(n.GetValLow(), c.ExpVal) << c.Value;
    EXPECT_EQ(n.GetValHigh(), 0u) << c.Value;
  }
  // A locale with another separator does not change the result.
  TFormatSettings& fs = DefaultFormatSettings();
  const char saved = fs.DecimalSeparator;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(DoubleToDBNumeric(2.5, 10, 3).GetValLow(), 2500u);
  fs.DecimalSeparator = saved;
}

TEST(DBNumeric, LayoutAndLookup) {
  DB_NUMERIC v{};
  v.SetValLow(0x0807060504030201ull);
  v.SetValHigh(0x100F0E0D0C0B0A09ull);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v.Val[i], i + 1);
  EXPECT_EQ(offsetof(DB_NUMERIC, Val), 3u);
  EXPECT_EQ(TwoDigitLookup[0][0], u'0');
  EXPECT_EQ(TwoDigitLookup[7][1], u'7');
  EXPECT_EQ(TwoDigitLookup[99][0], u'9');
  EXPECT_EQ(TwoDigitLookup[42][0], u'4');
}

}  // namespace
}  // namespace zel
