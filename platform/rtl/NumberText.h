// Integer, float and currency text, under format settings.
//
// Float text in general format: at most 15 significant digits, the shortest
// form (no trailing zeros, no point for whole numbers, no thousands
// separator), scientific form "1.5E-10" / "1E20" when the decimal exponent is
// below -4 or 15 and above; "NAN", "INF" and "-INF" for the special values.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

struct TFormatSettings;

// A fixed-point amount: Scaled is the value times 10000.
struct Currency {
  int64_t Scaled = 0;

  static Currency FromScaled(int64_t scaled) { return Currency{scaled}; }
  // Rounds to four decimals (half away from zero); EConvertError when the
  // value is out of range or not a number.
  static Currency FromDouble(double value);
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  friend bool operator==(Currency a, Currency b) { return a.Scaled == b.Scaled; }
};

// Decimal integers: optional blanks before, an optional sign, digits. Out of
// range or anything else fails; StrTo... raise EConvertError
// "'<s>' is not a valid integer value".
bool TryStrToInt(std::string_view s, int32_t& out);
bool TryStrToInt64(std::string_view s, int64_t& out);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);

String FloatToStr(double value);
String FloatToStr(double value, const TFormatSettings& fs);
// The same general format with at most digits (1..17) significant digits.
String FloatToStr(double value, int digits, const TFormatSettings& fs);
// Optional blanks around, an optional sign, digits with at most one decimal
// separator (at least one digit), an optional exponent. Out of the double
// range fails. StrToFloat raises EConvertError
// "'<s>' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& out);
bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& fs);
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);

// Up to four decimals, trailing zeros dropped ("12.5", "-0.0001", "3").
String CurrToStr(Currency value);
String CurrToStr(Currency value, const TFormatSettings& fs);
// As StrToFloat's text, rounded to four decimals; raises EConvertError
// "'<s>' is not a valid floating point value" on bad text or overflow.
bool TryStrToCurr(std::string_view s, Currency& out, const TFormatSettings& fs);
Currency StrToCurr(std::string_view s);
Currency StrToCurr(std::string_view s, const TFormatSettings& fs);

}  // namespace zel
