// Number text does not depend on the C locale an application set: only the
// format settings choose the decimal separator.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>

#include "rtl/Bcd.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"
#include "rtl/Variant.h"

using namespace zel;

namespace {

// Switches the whole C locale to a comma locale for the test's duration.
class CommaLocale : public ::testing::Test {
protected:
  void SetUp() override {
    // Copied at once, since a later setlocale call may overwrite the returned text. Saving before
    // the first assertion also gives TearDown a valid name if that assertion fails.
    FSaved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing (locales-all)";
    // The C library follows it: without care the separator would leak.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 1.5);
    // Confirms that the comma is really in force. Otherwise the tests could pass without
    // exercising anything. A fatal failure here skips the test body.
    ASSERT_STREQ(probe, "1,5");
  }
  void TearDown() override { std::setlocale(LC_ALL, FSaved.c_str()); }

private:
  std::string FSaved;
};

}  // namespace

TEST_F(CommaLocale, NumberTextKeepsItsPoint) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  struct Case {
    const char* what;
    // Kept as a callable so that the conversion runs inside the loop, under its trace and try
    // block, and not while the table is built.
    std::function<String()> text;
    const char* expect;
  };
  // Cases with the comma settings sit beside default ones, showing that the separator follows the
  // settings passed in and not the C locale. In %e the precision counts significant digits:
  // 1234.56 with .4 gives 1.235E+003.
  const Case cases[] = {
      {"FloatToStr", [] { return FloatToStr(1.5); }, "1.5"},
      {"FloatToStr exponent", [] { return FloatToStr(-1.25e-10); }, "-1.25E-10"},
      {"FloatToStr digits", [] { return FloatToStr(2.0 / 3, 4, DefaultFormatSettings()); }, "0.6667"},
      {"FloatToStr settings", [&] { return FloatToStr(-1.5, comma); }, "-1,5"},
      {"%f", [] { return Format("%f", {1.5}); }, "1.50"},
      {"%.3f", [] { return Format("%.3f", {-0.0626}); }, "-0.063"},
      {"%e", [] { return Format("%.4e", {1234.56}); }, "1.235E+003"},
      {"%g", [] { return Format("%g", {0.1}); }, "0.1"},
      {"%g exponent", [] { return Format("%g", {1.5e-300}); }, "1.5E-300"},
      {"%n", [] { return Format("%n", {1234567.5}); }, "1,234,567.50"},
      {"%n settings", [&] { return Format("%n", {1234567.5}, comma); }, "1.234.567,50"},
      {"%d",
       [] {
         // Integers get no group separators here, whatever the locale's grouping is.
         return Format("%d|%x|%u", {1234567, 255, 7u});
       },
       "1234567|ff|7"},
      {"DoubleToBcd", [] { return BcdToStr(DoubleToBcd(2.5)); }, "2.5"},
      {"Variant AsBcd", [] { return BcdToStr(Variant(0.1).AsBcd()); }, "0.1"},
      {"Variant AsString", [] { return Variant(1.5).AsString(); }, "1.5"},
      {"Variant single", [] { return Variant(0.25f).AsString(); }, "0.25"},
      {"CurrToStr", [] { return CurrToStr(Currency::FromScaled(125000)); }, "12.5"},
      {"BcdToDouble", [] { return FloatToStr(BcdToDouble(StrToBcd("-7.125"))); }, "-7.125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      EXPECT_EQ(c.text(), c.expect);
    } catch (const std::exception& e) {
      // Reports an exception as a failure of this case and lets the others run.
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(CommaLocale, TextToNumberKeepsItsPoint) {
  EXPECT_EQ(StrToFloat("1.5"), 1.5);
  EXPECT_EQ(StrToFloat("-2.5e-3"), -0.0025);
  double d;
  // The comma is refused even though the C library would accept it in this locale.
  EXPECT_FALSE(TryStrToFloat("1,5", d));
  // The four decimals fill the scale exactly, so a reader that stopped at the point would give
  // 120000 instead.
  EXPECT_EQ(StrToCurr("12.3456"), Currency::FromScaled(123456));
  // Text held in a Variant is converted by the same rule, with a point.
  EXPECT_EQ(Variant("0.75").AsDouble(), 0.75);
  EXPECT_EQ(BcdToStr(StrToBcd("3.25")), "3.25");
}
