// TBcd: a packed binary-coded decimal of up to 64 digits.
//
// Precision is the number of digits held; SignSpecialPlaces holds the sign in
// bit 7 (set for negative), bit 6 for a special (blank) value, and the number
// of decimal places in bits 0..5. Fraction holds the digits two to a byte,
// most significant first, the first digit in the high nibble of byte 0.
// The last Places() of the Precision digits are the decimals.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

struct TFormatSettings;

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};

  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
  int Places() const { return SignSpecialPlaces & 0x3F; }
};

constexpr int MaxFMTBcdDigits = 64;
constexpr int MaxFMTBcdPlaces = 63;

// Text to BCD: optional blanks, an optional sign, digits with at most one
// decimal separator (the settings' DecimalSeparator; the default settings
// when none are given), an optional exponent (E or e, optional sign, digits).
// Decimals are kept as written ("1.50" has two places). False when the text is
// not a number or needs more than 64 digits or 63 places.
bool TryStrToBcd(std::string_view s, TBcd& out);
bool TryStrToBcd(std::string_view s, TBcd& out, const TFormatSettings& fs);
// As TryStrToBcd; raises EConvertError "'<s>' is not a valid BCD value".
TBcd StrToBcd(std::string_view s);
TBcd StrToBcd(std::string_view s, const TFormatSettings& fs);

// The shortest text of the value: no leading zeros before the integer digit,
// no trailing zeros after the separator, "-" for negatives, "0" for zero.
String BcdToStr(const TBcd& bcd);
String BcdToStr(const TBcd& bcd, const TFormatSettings& fs);

// The nearest double (correctly rounded).
double BcdToDouble(const TBcd& bcd);
// The value's general text with 15 significant digits, as BCD; decimals past
// 63 places are rounded off. NaN and infinities raise EConvertError.
TBcd DoubleToBcd(double value);
TBcd IntegerToBcd(int64_t value);

// Significant digits: the integer digits without leading zeros plus the
// places (at least 1). BcdScale is the number of places.
int BcdPrecision(const TBcd& bcd);
int BcdScale(const TBcd& bcd);

// -1, 0 or 1 as a is less than, equal to or greater than b, by value.
int BcdCompare(const TBcd& a, const TBcd& b);

// Sets out to the value laid out with exactly precision digits and places
// decimals; extra decimals are rounded half away from zero. False (out left
// unchanged) when the integer part does not fit in precision - places digits.
// A precision outside 1..64 or places outside 0..min(63, precision) raise
// EConvertError.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);

// A record whose Precision exceeds 64, whose Places exceed its Precision or
// whose digits are not decimal raises EConvertError in every operation above.

}  // namespace zel
