// NUMERIC groups, text, integer, double and BCD conversions on fixed cases.
#include <gtest/gtest.h>

#include <cmath>

#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// Checks NUMERIC values on fixed cases, without a server. A value is a list of base-10000 groups
// with a weight, a sign word and a display scale; the tests enter through text, raw groups,
// integers, doubles or BCD and inspect the groups, the printed text or the converted result.
// ErrorOf gives the message of an EConvertError, or an empty string when nothing is raised, and
// lets other exceptions escape. The layout test changes the global decimal separator and restores
// it.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.GetMessage();
  }
  return "";
}

// Groups run from the most significant down, and Weight is the power of 10000 of the first one.
// For 123456.78 the groups 12, 3456, 7800 at weight 1 mean 12 * 10000 + 3456 + 7800 / 10000. Scale
// is the number of decimals shown.
struct TextCase {
  const char* Text;
  TDigitArray Groups;
  int32_t Weight, Sign, Scale;
  const char* Printed;
};

TEST(PgNumericText, ParsesToTheServersGroups) {
  // A written zero before the point keeps a units group, so 0.05 and .05 differ in layout but not
  // in value. An exponent shifts the scale: -12.50e1 goes from two decimals to one and prints
  // -125.0. Zero groups at the end are dropped, leaving 1e20 as a single 1 at weight 5, and -0
  // loses its sign.
  const TextCase cases[] = {
      {"100", {100}, 0, 0, 0, "100"},
      {"10000", {1}, 1, 0, 0, "10000"},
      {"0.05", {0, 500}, 0, 0, 2, "0.05"},
      {".05", {500}, -1, 0, 2, "0.05"},
      {"  -12.50e1  ", {125}, 0, 0x4000, 1, "-125.0"},
      {"-0", {}, 0, 0, 0, "0"},
      {"0.000", {}, 0, 0, 3, "0.000"},
      {"+1.5", {1, 5000}, 0, 0, 1, "1.5"},
      {"123456.78", {12, 3456, 7800}, 1, 0, 2, "123456.78"},
      {"5e-8", {5}, -2, 0, 8, "0.00000005"},
      {"1e20", {1}, 5, 0, 0, "100000000000000000000"},
      {"NaN", {}, 0, 0xC000, 0, "NaN"},
      {"Infinity", {}, 0, 0xD000, 0, "Infinity"},
      {"-Infinity", {}, 0, 0xF000, 0, "-Infinity"},
  };
  for (const auto& c : cases) {
    TPgNumeric n;
    n.SetAsString(c.Text);
    EXPECT_EQ(n.GetDigits(), c.Groups) << c.Text;
    EXPECT_EQ(n.GetWeight(), c.Weight) << c.Text;
    EXPECT_EQ(n.GetSign(), c.Sign) << c.Text;
    EXPECT_EQ(n.GetScale(), c.Scale) << c.Text;
    EXPECT_EQ(n.GetAsString(), c.Printed) << c.Text;
    EXPECT_FALSE(n.IsNull());
  }
}

TEST(PgNumericText, PrintsEveryGroupLayout) {
  struct Case {
    TDigitArray Groups;
    int32_t Weight;
    const char* Text;
  } cases[] = {
      {{1, 5000}, 0, "1.5"}, {{100}, 0, "100"},       {{500}, -1, "0.05"},
      {{0, 500}, 0, "0.05"}, {{5}, -2, "0.00000005"}, {{12, 3456, 7800}, 1, "123456.78"},
      {{1}, 1, "10000"},     {{1, 2345}, 1, "12345"},
  };
  // The scale passed is 0, yet the fractions still print: the digits held in the groups set the
  // least that is shown.
  for (const auto& c : cases) EXPECT_EQ(TPgNumeric(c.Weight, 0, 0, c.Groups).GetAsString(), c.Text);
  // The display scale pads the fraction; a scale below what the groups hold
  // drops no digit, and zero groups past the point print nothing.
  struct ScaleCase {
    TDigitArray Groups;
    int32_t Weight, Scale, Sign;
    const char* Text;
  } scaled[] = {
      {{123, 4500}, 0, 4, 0x4000, "-123.4500"},
      {{1}, 1, 2, 0, "10000.00"},
      {{500}, -1, 6, 0, "0.050000"},
      {{1, 2345}, 0, 2, 0, "1.2345"},
      {{1, 0}, 0, 0, 0, "1"},
      {{}, 0, 3, 0, "0.000"},
      {{}, 0, 2, 0xC000, "NaN"},
      {{7}, 0, -3, 0, "7"},
  };
  for (const auto& c : scaled)
    EXPECT_EQ(TPgNumeric(c.Weight, c.Scale, c.Sign, c.Groups).GetAsString(), c.Text) << c.Text;
  // A new value prints as empty text, while a cleared one prints 0.
  TPgNumeric fresh;
  EXPECT_EQ(fresh.GetAsString(), "");
  TPgNumeric one(int64_t(1));
  one.Clear();
  EXPECT_EQ(one.GetAsString(), "0");
  TFormatSettings saved = DefaultFormatSettings();
  DefaultFormatSettings().DecimalSeparator = ',';
  TPgNumeric local;
  // With a comma as the default separator both 1,25 and 2.5 are read. GetAsString follows the
  // default; ToText follows the settings it is given.
  local.SetAsString("1,25");
  EXPECT_EQ(local.GetAsString(), "1,25");
  EXPECT_EQ(local.ToText(TFormatSettings::Invariant()), "1.25");
  local.SetAsString("2.5");
  EXPECT_EQ(local.ToText(TFormatSettings::Invariant()), "2.5");
  // Restored because the separator is global and the tests that follow expect a dot.
  DefaultFormatSettings() = saved;
}

TEST(PgNumericText, RefusesBadText) {
  for (const char* text :
       {"1.2.3", "e5", "1e", "abc", "+", "1 2", "", "   ", "+Infinity", "nan", "1e1001", "1x", "--1", "."}) {
    // The message quotes the input as given, blanks included. NaN is matched by case, so nan is
    // refused, and 1e1001 is refused although 1e1000 is read elsewhere in these tests.
    EXPECT_EQ(ErrorOf([&] { TPgNumeric().SetAsString(text); }),
              std::string("Invalid NUMERIC string: '") + text + "'")
        << text;
  }
  // An exponent of only a sign fails in the integer parser, hence the different message.
  EXPECT_EQ(ErrorOf([] { TPgNumeric().SetAsString("1e+"); }), "'+' is not a valid integer value");
  // 1,000 significant digits fit in 250 groups when aligned, not in 251.
  std::string digits(1000, '7');
  EXPECT_EQ(ErrorOf([&] { TPgNumeric().SetAsString(digits); }), "");
  // 1,001 whole digits make one group of a single digit and 250 full ones, 251 in all.
  EXPECT_EQ(ErrorOf([&] { TPgNumeric().SetAsString("7" + digits.substr(1) + "7"); }),
            "Invalid numeric value");
  // The 1,000 whole digits fill 250 groups exactly, and the digit after the point opens one more.
  EXPECT_EQ(ErrorOf([&] { TPgNumeric().SetAsString("77" + digits.substr(2) + ".7"); }),
            "Invalid numeric value");
  // Zeros around the significant digits do not count.
  EXPECT_EQ(ErrorOf([&] { TPgNumeric().SetAsString("0." + std::string(2000, '0') + "1e1000"); }), "");
  // Only the leading 1 is significant here, so the value needs a single group.
  EXPECT_EQ(ErrorOf([&] { TPgNumeric().SetAsString("1" + std::string(999, '0') + ".000"); }), "");
}

TEST(PgNumericConversions, Integers) {
  TPgNumeric n;
  // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so it cannot simply be
  // negated. The middle group 0368 is held as 368, and printing must put the zero back.
  n.SetAsLargeint(INT64_MIN);
  EXPECT_EQ(n.GetDigits(), (TDigitArray{922, 3372, 368, 5477, 5808}));
  EXPECT_EQ(n.GetWeight(), 4);
  EXPECT_EQ(n.GetSign(), 0x4000);
  EXPECT_EQ(n.GetAsString(), "-9223372036854775808");
  EXPECT_EQ(n.GetAsLargeint(), INT64_MIN);
  // 3000000000 is 30 * 10000 * 10000, so the zero groups are dropped and the weight of 2 carries
  // the size.
  n.SetAsLargeint(3000000000);
  EXPECT_EQ(n.GetDigits(), (TDigitArray{30}));
  EXPECT_EQ(n.GetWeight(), 2);
  n.SetAsInteger(0);
  EXPECT_EQ(n.GetDigitCount(), 0);
  EXPECT_EQ(n.GetAsString(), "0");

  // An empty error means the conversion succeeds. The 64-bit range is checked first even for a
  // 32-bit result, so 9223372036854775808 gives the 64-bit message from both getters. A fraction
  // is refused, not rounded.
  struct Case {
    const char* Text;
    const char* Int64Error;
    const char* Int32Error;
  } cases[] = {
      {"123456", "", ""},
      {"-2147483648", "", ""},
      {"2147483648", "", "NUMERIC value 2147483648 is out of the range of a 32-bit integer"},
      {"9223372036854775807", "",
       "NUMERIC value 9223372036854775807 is out of the range of a 32-bit integer"},
      {"9223372036854775808", "NUMERIC value 9223372036854775808 is out of the range of a 64-bit integer",
       "NUMERIC value 9223372036854775808 is out of the range of a 64-bit integer"},
      {"-9223372036854775809", "NUMERIC value -9223372036854775809 is out of the range of a 64-bit integer",
       "NUMERIC value -9223372036854775809 is out of the range of a 64-bit integer"},
      {"1e30", "NUMERIC value 1000000000000000000000000000000 is out of the range of a 64-bit integer",
       "NUMERIC value 1000000000000000000000000000000 is out of the range of a 64-bit integer"},
      {"1.5", "Cannot convert type", "Cannot convert type"},
      {"NaN", "Cannot convert NUMERIC NaN to an integer", "Cannot convert NUMERIC NaN to an integer"},
  };
  for (const auto& c : cases) {
    TPgNumeric v(String(c.Text));
    EXPECT_EQ(ErrorOf([&] { (void)v.GetAsLargeint(); }), c.Int64Error) << c.Text;
    EXPECT_EQ(ErrorOf([&] { (void)v.GetAsInteger(); }), c.Int32Error) << c.Text;
  }
  EXPECT_EQ(TPgNumeric(String("-123456")).GetAsLargeint(), -123456);
}

TEST(PgNumericConversions, DoublesAndBcd) {
  EXPECT_TRUE(std::isnan(TPgNumeric(String("NaN")).GetAsFloat()));
  EXPECT_EQ(TPgNumeric(String("-Infinity")).GetAsFloat(), -INFINITY);
  // The first argument is the weight: 1 * 10000^12 is 1e48.
  EXPECT_EQ(TPgNumeric(12, 0, 0, TDigitArray{1}).GetAsFloat(), 1e48);
  EXPECT_EQ(TPgNumeric(String("0.1")).GetAsFloat(), 0.1);
  // Unlike the integer getters, the double getter does not raise outside its range: too small
  // gives zero, too large gives infinity with the sign kept.
  EXPECT_EQ(TPgNumeric(String("1e-1000")).GetAsFloat(), 0.0);
  EXPECT_EQ(TPgNumeric(String("-1e1000")).GetAsFloat(), -INFINITY);

  // Whole doubles keep all their digits: the double nearest to 123456789012345678 is exactly
  // 123456789012345680. Values with a fraction are cut to 15 significant digits, as 1/3 shows.
  struct Case {
    double Value;
    const char* Text;
  } cases[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {1.0 / 3, "0.333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(TPgNumeric(c.Value).GetAsString(), c.Text) << c.Value;
  // 5e-324 becomes the smallest positive double, about 4.94065645841247e-324, so 323 zeros come
  // before its 15 digits.
  TPgNumeric tiny(5e-324);
  EXPECT_EQ(tiny.GetAsString(), "0." + std::string(323, '0') + "494065645841247");
  TPgNumeric special(NAN);
  EXPECT_TRUE(special.GetIsNaN());
  special.SetAsFloat(-INFINITY);
  EXPECT_TRUE(special.GetIsNegInfinity());

  TBcd bcd = StrToBcd("-12.50", TFormatSettings::Invariant());
  TPgNumeric b;
  // The scale comes in with the BCD, so the final zero is kept. On the way back the text is -12.5:
  // the same value without that zero.
  b.SetAsBCD(bcd);
  EXPECT_EQ(b.GetAsString(), "-12.50");
  EXPECT_EQ(b.GetScale(), 2);
  EXPECT_EQ(BcdToStr(b.GetAsBCD(), TFormatSettings::Invariant()), "-12.5");
}

TEST(PgNumericCompare, ByValueWhateverTheLayout) {
  // Result is -1, 0 or 1, or 0xC000 when either side is NaN. That number is positive, so a caller
  // that tests only for greater than zero would take NaN for the larger value.
  struct Case {
    const char* A;
    const char* B;
    int32_t Result;
  } cases[] = {
      {"1.5", "1.50001", -1},    {"NaN", "1", 0xC000},          {"1", "NaN", 0xC000}, {"-Infinity", "-5", -1},
      {"Infinity", "1e1000", 1}, {"-Infinity", "-Infinity", 0}, {"-1", "0", -1},      {"0", "0.000", 0},
      {"-2", "-1", -1},          {"10000", "9999.9999", 1},     {"0.05", ".05", 0},   {"-0.05", "-0.5", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPgNumeric::Compare(TPgNumeric(String(c.A)), TPgNumeric(String(c.B))), c.Result)
        << c.A << " " << c.B;
  // The server's form of 0.05 (no units group) equals ours.
  EXPECT_EQ(TPgNumeric::Compare(TPgNumeric(-1, 2, 0, TDigitArray{500}), TPgNumeric(String("0.05"))), 0);
  TPgNumeric a, b(String("42.5"));
  // Assign must leave the two values independent: changing a afterwards may not reach the groups
  // of b.
  a.Assign(b);
  a.SetAsString("7");
  EXPECT_EQ(b.GetAsString(), "42.5");
  EXPECT_EQ(a.GetAsString(), "7");
}

}  // namespace
