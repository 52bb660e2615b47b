#include "VqTypes/VqTypes.h"

namespace zel {

TFormatSettings CopyLocaleFormatSettings(const TFormatSettings& source) {
  TFormatSettings fs;
  fs.CurrencyString.clear();
  fs.CurrencyFormat = 0;
  fs.CurrencyDecimals = 0;
  fs.NegCurrFormat = 0;
  fs.ThousandSeparator = '\0';
  fs.ListSeparator = '\0';
  fs.TwoDigitYearCenturyWindow = 0;
  fs.LongDateFormat = source.LongDateFormat;
  fs.ShortDateFormat = source.ShortDateFormat;
  fs.LongTimeFormat = source.LongTimeFormat;
  fs.ShortTimeFormat = source.ShortTimeFormat;
  fs.DateSeparator = source.DateSeparator;
  fs.TimeSeparator = source.TimeSeparator;
  fs.DecimalSeparator = source.DecimalSeparator;
  fs.TimeAMString = source.TimeAMString;
  fs.TimePMString = source.TimePMString;
  fs.ShortMonthNames = source.ShortMonthNames;
  fs.LongMonthNames = source.LongMonthNames;
  fs.ShortDayNames = source.ShortDayNames;
  fs.LongDayNames = source.LongDayNames;
  return fs;
}

const TFormatSettings& LocaleFormatSettings() {
  static const TFormatSettings settings = CopyLocaleFormatSettings(DefaultFormatSettings());
  return settings;
}

}  // namespace zel
