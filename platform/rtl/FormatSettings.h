// Format settings: separators, date and time patterns, names.
//
// The process-wide settings start as the invariant English ones (ISO-like
// separators: '.' decimal, ',' thousands, '-' date, ':' time); code that must
// follow a locale sets them explicitly. Tests may change them and restore them.
#pragma once

#include <array>

#include "rtl/Types.h"

namespace zel {

struct TFormatSettings {
  String CurrencyString = "$";
  uint8_t CurrencyFormat = 0;
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  String ShortDateFormat = "yyyy-mm-dd";
  String LongDateFormat = "dddd, mmmm d, yyyy";
  String TimeAMString = "AM";
  String TimePMString = "PM";
  String ShortTimeFormat = "hh:nn";
  String LongTimeFormat = "hh:nn:ss";
  std::array<String, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<String, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
  std::array<String, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<String, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint16_t TwoDigitYearCenturyWindow = 50;
  uint8_t NegCurrFormat = 0;

  // The invariant settings (the defaults above), never changed.
  static const TFormatSettings& Invariant();
};

// The process-wide settings. Not synchronised: set them before threads start.
TFormatSettings& DefaultFormatSettings();

}  // namespace zel
