// The common modules' copy of the locale's format settings, and the 8-bit
// string type with its conversions.
#pragma once

#include "rtl/FormatSettings.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

// Taken from the process format settings at first use: the date and time
// formats, the date, time and decimal separators, the AM and PM strings and
// the month and day names. The currency fields, the thousands and list
// separators and the century window stay empty (zero).
const TFormatSettings& LocaleFormatSettings();

// The same copy made from the given settings.
TFormatSettings CopyLocaleFormatSettings(const TFormatSettings& source);

// AnsiString (rtl/Types.h) is the library's 8-bit string type: bytes in the
// system ANSI code page, where String holds UTF-8. These convert between
// the two; a character the code page lacks becomes its default character
// ("?" in the single-byte pages).
String AnsiStringToString(const AnsiString& value);
AnsiString StringToAnsiString(const String& value);
// A Variant of type varString holding the bytes as they are.
Variant AnsiStringToVariant(const AnsiString& value);
// An 8-bit string Variant gives its bytes, any other kind its text
// (Variant::AsString) converted to the code page.
AnsiString VariantToAnsiString(const Variant& value);

}  // namespace zel
