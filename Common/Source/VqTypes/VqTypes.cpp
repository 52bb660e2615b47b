/*
 * Copies the date, time and decimal parts of the process format settings into a record that is
 * made once and shared by later callers, and moves strings between UTF-8 and the ANSI code page,
 * with or without a Variant.
 */
#include "VqTypes/VqTypes.h"

#include "VqFunctions/VqFunctions.h"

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
  // The copy is made on the first call, by the language's one-time initialisation of local
  // statics, so later changes to the process settings do not reach it.
  static const TFormatSettings settings = CopyLocaleFormatSettings(DefaultFormatSettings());
  return settings;
}

String AnsiStringToString(const AnsiString& value) { return AnsiToUtf8Text(value); }

AnsiString StringToAnsiString(const String& value) { return Utf8ToAnsiText(value); }

Variant AnsiStringToVariant(const AnsiString& value) { return Variant::FromAnsiString(value); }

AnsiString VariantToAnsiString(const Variant& value) {
  // These bytes are already in the code page; StringToAnsiString would read them as UTF-8.
  if (value.VarType() == varString) return value.AsString();
  return StringToAnsiString(value.AsString());
}

}  // namespace zel
