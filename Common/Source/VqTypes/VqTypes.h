// The common modules' copy of the locale's format settings.
#pragma once

#include "rtl/FormatSettings.h"

namespace zel {

// Taken from the process format settings at first use: the date and time
// formats, the date, time and decimal separators, the AM and PM strings and
// the month and day names. The currency fields, the thousands and list
// separators and the century window stay empty (zero).
const TFormatSettings& LocaleFormatSettings();

// The same copy made from the given settings.
TFormatSettings CopyLocaleFormatSettings(const TFormatSettings& source);

}  // namespace zel
