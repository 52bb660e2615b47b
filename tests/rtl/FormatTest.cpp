/*
 * Checks Format on text, integer and float conversions, on separators taken from settings, and on
 * bad formats or arguments. Results are compared with literals or, for float digits, with what
 * snprintf prints for the same value. Arguments are used in order unless an index such as %1:s
 * picks one, and a star takes its number from the list before the value. A mismatch has to raise
 * EConvertError.
 */
#include "rtl/Format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

using namespace zel;

TEST(Format, ConversionsAgreeWithPrintf) {
  // fmt is a label for the failure message and may differ from the format used. The calls run
  // while the table is built, so an exception in one ends the whole test. Without a precision, %f
  // and %n give two decimals. The precision of %d counts digits without the sign, so -42 with .5
  // becomes -00042.
  struct Case {
    const char* fmt;
    String got;
    const char* expect;
  } cases[] = {
      {"%s", Format("%s", {"abc"}), "abc"},
      {"%5s|%-5s|", Format("%5s|%-5s|", {"ab", "cd"}), "   ab|cd   |"},
      {"%.2s", Format("%.2s", {"abcdef"}), "ab"},
      {"%d", Format("%d", {-42}), "-42"},
      {"%d min", Format("%d", {static_cast<long long>(INT64_MIN)}), "-9223372036854775808"},
      {"%u", Format("%u", {4294967295u}), "4294967295"},
      {"%.5d", Format("%.5d", {-42}), "-00042"},
      {"%x", Format("%x", {255}), "ff"},
      {"%X", Format("%X", {0xDEADu}), "DEAD"},
      {"%.8X", Format("%.8X", {0xABCu}), "00000ABC"},
      {"%.3f", Format("%.3f", {3.14159}), "3.142"},
      {"%f", Format("%f", {2.5}), "2.50"},
      {"%n", Format("%n", {1234567.891}), "1,234,567.89"},
      {"%n neg", Format("%.0n", {-1234.0}), "-1,234"},
      {"%%", Format("100%%", {}), "100%"},
      {"%1:s %0:s", Format("%1:s %0:s", {"a", "b"}), "b a"},
      {"%*d", Format("%*d", {4, 7}), "   7"},
      {"%g", Format("%g", {0.1}), "0.1"},
      {"%e", Format("%e", {12345.678}), "1.23456780000000E+004"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.fmt;
}

TEST(Format, FloatDigitsAgreeWithTheCLibrary) {
  // In the C locale printf's digits are the oracle, at the extremes too.
  const double values[] = {-DBL_MAX, DBL_MIN, 5e-324, 0.1, 2.5, 0.125, 1e22, -123.456, 9.999999999999999e15};
  for (double v : values) {
    for (int prec : {0, 1, 2, 7, 15, 18}) {
      // The longest text is -DBL_MAX with 18 decimals: a sign, 309 digits, a point and 18 more,
      // 329 characters in all.
      char expect[512];
      std::snprintf(expect, sizeof expect, "%.*f", prec, v);
      EXPECT_EQ(Format("%.*f", {prec, v}), expect) << v << " " << prec;
      if (prec > 15) continue;
      // C treats precision 0 as 1 for %G.
      std::snprintf(expect, sizeof expect, "%.*G", prec == 0 ? 1 : prec, v);
      EXPECT_EQ(Format("%.*g", {prec, v}), expect) << v << " " << prec;
    }
  }
  EXPECT_EQ(Format("%g|%f|%e", {NAN, -INFINITY, INFINITY}), "NAN|-inf|INF");
}

TEST(Format, FloatTextFollowsSettings) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  EXPECT_EQ(Format("%.2f", {1.5}, fs), "1,50");
  EXPECT_EQ(Format("%n", {1234.5}, fs), "1.234,50");
}

TEST(Format, MismatchAndMissingArgumentsRaise) {
  struct Case {
    const char* fmt;
    // Chooses between an integer and a text argument. An integer isn't converted for %f, and "%d
    // %d" runs out of arguments.
    bool withInt;
  } cases[] = {{"%d", false}, {"%s", true}, {"%f", true}, {"%d %d", true}, {"%", true}, {"%q", true}};
  for (const auto& c : cases) {
    try {
      if (c.withInt)
        Format(c.fmt, {1});
      else
        Format(c.fmt, {"text"});
      // Records the failure without leaving the test, so the remaining formats still run.
      ADD_FAILURE() << c.fmt << " did not raise";
    } catch (const EConvertError& e) {
      EXPECT_EQ(String(e.what()), String("Format '") + c.fmt + "' invalid or incompatible with argument");
    }
  }
}

TEST(Format, StarWidthAndPrecisionAreBounded) {
  // A negative star width means left-aligned, so -3 pads 7 on the right.
  EXPECT_EQ(Format("%*d|%.*d", {-3, 7, 3, 7}), "7  |007");
  struct Case {
    const char* fmt;
    long long star;
  } cases[] = {{"%*d", INT64_MIN}, {"%*d", INT32_MIN},  {"%*d", 1LL << 32},
               {"%*d", 100001},    {"%.*d", 1LL << 40}, {"%*x", -100001}};
  for (const auto& c : cases) {
    try {
      Format(c.fmt, {c.star, 1});
      ADD_FAILURE() << c.fmt << " " << c.star << " did not raise";
    } catch (const EConvertError&) {
    }
  }
  // Read as a signed 32-bit number this would be -1, a valid width.
  EXPECT_THROW(Format("%*d", {4294967295u, 1}), EConvertError);
}
