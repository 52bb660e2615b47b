// DB_NUMERIC conversions: the packed exact-numeric record (a scaled integer of
// up to 128 bits with a separate sign) to text, to TBcd and to a double, and
// back from a TBcd or a double.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "rtl/Bcd.h"
#include "rtl/Types.h"

namespace zel {

#pragma pack(push, 1)
struct DB_NUMERIC {
  uint8_t precision;  // number of decimal digits
  uint8_t scale;      // digits after the decimal point
  uint8_t sign;       // 1 positive; any other value negative
  uint8_t Val[16];    // magnitude of the unscaled integer, little-endian

  // Val as two 64-bit halves (bytes 0-7 and 8-15 of Val).
  uint64_t GetValLow() const { return Half(0); }
  uint64_t GetValHigh() const { return Half(8); }
  void SetValLow(uint64_t v) { SetHalf(0, v); }
  void SetValHigh(uint64_t v) { SetHalf(8, v); }

private:
  uint64_t Half(int at) const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | Val[at + i];
    return v;
  }
  void SetHalf(int at, uint64_t v) {
    for (int i = 0; i < 8; ++i) Val[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};
#pragma pack(pop)
static_assert(sizeof(DB_NUMERIC) == 19, "DB_NUMERIC is 19 packed bytes");

using PDBNumeric = DB_NUMERIC*;

// Entry k: the two characters of k in decimal, with a leading zero.
inline constexpr std::array<std::array<char16_t, 2>, 100> TwoDigitLookup = [] {
  std::array<std::array<char16_t, 2>, 100> t{};
  for (int k = 0; k < 100; ++k)
    t[k] = {static_cast<char16_t>(u'0' + k / 10), static_cast<char16_t>(u'0' + k % 10)};
  return t;
}();

// The value in decimal, with the process's decimal separator; exactly
// `scale` decimals; zero never has a sign.
String DBNumericToStr(const DB_NUMERIC& value);
// The value as a BCD of `precision` digits (0: as many as the value has;
// raised to `scale` when that is larger). Zero gives precision 8, places 2.
// Digits that do not fit, a precision above 64 or a scale above 63 raise
// SNumericOverflow.
TBcd DBNumericToBCD(const DB_NUMERIC& value);
// The value as a double (the 16 leading digits exact, then one more pair).
double DBNumericToDouble(const DB_NUMERIC& value);
// The BCD's unscaled integer, precision and places; a magnitude above 16
// bytes raises SNumericOverflow.
DB_NUMERIC BcdToDBNumeric(const TBcd& bcd);
// Value as text (its general form when Precision and Scale are both 0, else
// with exactly Scale decimals), then as BcdToDBNumeric.
DB_NUMERIC DoubleToDBNumeric(double value, int32_t precision, int32_t scale);

}  // namespace zel
