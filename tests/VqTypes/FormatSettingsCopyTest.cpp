/*
 * Checks that copying format settings carries over the date, time and name fields together with
 * the decimal separator, and leaves the currency, thousands, list and century fields empty. The
 * source gets a distinct value in the fields of both groups before the copy, so a field missed or
 * copied too much shows. The settings the module keeps are then compared with those of the
 * process.
 */
#include "VqTypes/VqTypes.h"

#include <gtest/gtest.h>

using namespace zel;

TEST(LocaleFormatSettings, CopiesDatesTimesAndNamesOnly) {
  TFormatSettings source;
  source.LongDateFormat = "dddd d. mmmm yyyy";
  source.ShortDateFormat = "dd.mm.yyyy";
  source.LongTimeFormat = "hh:nn:ss";
  source.ShortTimeFormat = "hh:nn";
  source.DateSeparator = '.';
  source.TimeSeparator = ':';
  source.DecimalSeparator = ',';
  source.TimeAMString = "vorm.";
  source.TimePMString = "nachm.";
  // The name arrays count from 0, so index 2 is March.
  source.ShortMonthNames[2] = "Mrz";
  source.LongMonthNames[2] = "M\xc3\xa4rz";
  source.ShortDayNames[0] = "So";
  source.LongDayNames[0] = "Sonntag";
  // These fields need values other than zero here; otherwise the zeros expected below would not
  // prove that the copy left them out.
  source.CurrencyString = "EUR";
  source.CurrencyDecimals = 2;
  source.CurrencyFormat = 3;
  source.NegCurrFormat = 8;
  source.ThousandSeparator = '.';
  source.ListSeparator = ';';
  source.TwoDigitYearCenturyWindow = 50;

  TFormatSettings copy = CopyLocaleFormatSettings(source);
  EXPECT_EQ(copy.LongDateFormat, source.LongDateFormat);
  EXPECT_EQ(copy.ShortDateFormat, source.ShortDateFormat);
  EXPECT_EQ(copy.LongTimeFormat, source.LongTimeFormat);
  EXPECT_EQ(copy.ShortTimeFormat, source.ShortTimeFormat);
  EXPECT_EQ(copy.DateSeparator, '.');
  EXPECT_EQ(copy.TimeSeparator, ':');
  EXPECT_EQ(copy.DecimalSeparator, ',');
  EXPECT_EQ(copy.TimeAMString, "vorm.");
  EXPECT_EQ(copy.TimePMString, "nachm.");
  EXPECT_EQ(copy.ShortMonthNames, source.ShortMonthNames);
  EXPECT_EQ(copy.LongMonthNames, source.LongMonthNames);
  EXPECT_EQ(copy.ShortDayNames, source.ShortDayNames);
  EXPECT_EQ(copy.LongDayNames, source.LongDayNames);
  // What the copy leaves empty.
  EXPECT_EQ(copy.CurrencyString, "");
  EXPECT_EQ(copy.CurrencyDecimals, 0);
  EXPECT_EQ(copy.CurrencyFormat, 0);
  EXPECT_EQ(copy.NegCurrFormat, 0);
  EXPECT_EQ(copy.ThousandSeparator, '\0');
  EXPECT_EQ(copy.ListSeparator, '\0');
  EXPECT_EQ(copy.TwoDigitYearCenturyWindow, 0);

  // The module's copy is taken once, from the process settings.
  const TFormatSettings& kept = LocaleFormatSettings();
  // The same address from both calls shows one kept object instead of a new copy for each caller.
  EXPECT_EQ(&kept, &LocaleFormatSettings());
  EXPECT_EQ(kept.ShortDateFormat, DefaultFormatSettings().ShortDateFormat);
  EXPECT_EQ(kept.ThousandSeparator, '\0');
}
