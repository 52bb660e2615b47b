/*
 * Converts the DB_NUMERIC record, a sign, a scale and a little-endian binary magnitude, to text,
 * BCD and double, and builds it from BCD and double. The outward conversions share ToBase100,
 * which splits the magnitude into base-100 digits; text and BCD then work on the decimal string
 * made from them, while the double is computed from the digits directly. The inward path always
 * ends in BcdToDBNumeric, with a double turned into BCD first. Values that do not fit the target's
 * digits or bytes raise the overflow exception instead of being cut.
 */
#include "Vqdecimal/Vqdecimal.h"

#include <algorithm>
#include <cmath>

#include "access/KdConsts.h"
#include "access/VqBigInteger.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"

namespace zel {

namespace {

[[noreturn]] void NumericOverflow() { throw Exception(LoadResString(SNumericOverflow)); }

bool IsPositive(const DB_NUMERIC& v) { return v.sign == 1; }

// The magnitude in base 100, least significant digit first: repeated long
// division by 100 over the eight 16-bit words of Val. The number of digits
// (0 for zero, at most 20).
int ToBase100(const DB_NUMERIC& v, uint8_t (&digits)[20]) {
  uint16_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(v.Val[2 * i] | (v.Val[2 * i + 1] << 8));
  int top = 7;
  while (top >= 0 && words[top] == 0) --top;
  int n = 0;
  // Each pass divides the whole number by 100 and keeps the remainder: 12345 gives 45, then 23,
  // then 1, so digits is {45, 23, 1} and n is 3.
  while (top >= 0) {
    uint32_t rem = 0;
    for (int i = top; i >= 0; --i) {
      // The remainder is at most 99, so cur stays below 6,553,600 and its quotient by 100 fits
      // back into 16 bits.
      uint32_t cur = (rem << 16) | words[i];
      words[i] = static_cast<uint16_t>(cur / 100);
      rem = cur % 100;
    }
    digits[n++] = static_cast<uint8_t>(rem);
    while (top >= 0 && words[top] == 0) --top;
  }
  return n;
}

// The magnitude's decimal digits without leading zeros ("" for zero).
String MagnitudeDigits(const DB_NUMERIC& v) {
  uint8_t b100[20];
  int n = ToBase100(v, b100);
  String d;
  d.reserve(40);
  for (int i = n - 1; i >= 0; --i) {
    const auto& pair = TwoDigitLookup[b100[i]];
    // Only the top pair may lose its leading zero; inner pairs keep theirs, so {5, 1} becomes
    // "105" and not "15".
    if (i != n - 1 || pair[0] != u'0') d += static_cast<char>(pair[0]);
    d += static_cast<char>(pair[1]);
  }
  return d;
}

double Exponent10(int n) {
  static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // 1e22 is the largest power of ten that a double holds exactly; beyond it pow gives an
  // approximation.
  if (n >= 0 && n <= 22) return exact[n];
  return std::pow(10.0, n);
}

}  // namespace

String DBNumericToStr(const DB_NUMERIC& value) {
  const char sep = DefaultFormatSettings().DecimalSeparator;
  String d = MagnitudeDigits(value);
  const size_t scale = value.scale;
  // Zero keeps its places but never shows a sign: scale 2 gives "0.00".
  if (d.empty()) {
    String zero = "0";
    if (scale > 0) {
      zero += sep;
      zero.append(scale, '0');
    }
    return zero;
  }
  String out = IsPositive(value) ? "" : "-";
  const size_t len = d.size();
  if (scale == 0) {
    out += d;
  } else if (scale < len) {
    // With digits "12345" and scale 2 this writes "123", the separator and "45".
    out.append(d, 0, len - scale);
    out += sep;
    out.append(d, len - scale, scale);
  } else {
    // With digits "5" and scale 3 there is no whole part, so two zeros are put in before the
    // digit: "0.005".
    out += '0';
    out += sep;
    out.append(scale - len, '0');
    out += d;
  }
  return out;
}

TBcd DBNumericToBCD(const DB_NUMERIC& value) {
  TBcd bcd;
  String d = MagnitudeDigits(value);
  if (d.empty()) {
    // Zero gets a fixed precision of 8 and 2 places, whatever the source's own precision, scale
    // and sign.
    bcd.Precision = 8;
    bcd.SignSpecialPlaces = 2;
    return bcd;
  }
  const int len = static_cast<int>(d.size());
  if (value.scale > MaxFMTBcdPlaces) NumericOverflow();
  // Precision 0 means "as many digits as the value has"; the places must fit
  // in the precision; no digit may be lost.
  int precision = value.precision == 0 ? len : value.precision;
  precision = std::max<int>(precision, value.scale);
  if (precision < len || precision > MaxFMTBcdDigits) NumericOverflow();
  bcd.Precision = static_cast<uint8_t>(precision);
  // The places fill the low bits and 0x80 marks a negative value: scale 3 and negative gives 0x83.
  bcd.SignSpecialPlaces = static_cast<uint8_t>(value.scale | (IsPositive(value) ? 0 : 0x80));
  // Shorter values are padded with leading zero digits. For 12345 at precision 7, lead is 2 and
  // the bytes become 00 12 34 50, the even positions taking the high half. Digits are merged with
  // OR, so the fraction must start as zeros.
  const int lead = precision - len;
  for (int i = 0; i < len; ++i) {
    int pos = lead + i;
    uint8_t digit = static_cast<uint8_t>(d[i] - '0');
    bcd.Fraction[pos / 2] |= (pos % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
  }
  return bcd;
}

double DBNumericToDouble(const DB_NUMERIC& value) {
  uint8_t b100[20];
  const int n = ToBase100(value, b100);
  // The (up to) eight most significant base-100 digits, exact in 64 bits.
  const int used = std::min(n, 8);
  int64_t exact = 0;
  // Eight base-100 digits stay below 1e16, well inside int64_t.
  for (int i = n - 1; i >= n - used; --i) exact = exact * 100 + b100[i];
  double result = static_cast<double>(exact);
  const int below = n - used;
  if (below > 0) result += b100[below - 1] / 100.0;
  // Scaled by the digits actually left out, whatever `precision` says.
  const int e = 2 * below - value.scale;
  if (e > 0)
    result *= Exponent10(e);
  else if (e < 0)
    result /= Exponent10(-e);
  return IsPositive(value) ? result : -result;
}

DB_NUMERIC BcdToDBNumeric(const TBcd& bcd) {
  TBigInteger unscaled(bcd);
  TBytes bytes = unscaled.GetBytesLE();
  if (bytes.size() > sizeof(DB_NUMERIC::Val)) NumericOverflow();
  // The record starts as zeros, so a magnitude shorter than Val leaves its high bytes zero.
  DB_NUMERIC out{};
  out.precision = bcd.Precision;
  out.scale = static_cast<uint8_t>(bcd.Places());
  out.sign = bcd.IsNegative() ? 0 : 1;
  std::copy(bytes.begin(), bytes.end(), out.Val);
  return out;
}

DB_NUMERIC DoubleToDBNumeric(double value, int32_t precision, int32_t scale) {
  if (precision < 0 || scale < 0) throw Exception(LoadResString(SInvalidInputArgs));
  if (scale > MaxFMTBcdPlaces) NumericOverflow();
  const TFormatSettings& fs = TFormatSettings::Invariant();
  // Both arguments 0 means the double's own digits are kept. Otherwise the value is rounded to
  // Scale places as text, 2.5 with scale 2 becoming "2.50". Writing and parsing use the same
  // invariant settings, so the locale's separator cannot interfere.
  TBcd bcd =
      precision == 0 && scale == 0 ? DoubleToBcd(value) : StrToBcd(Format("%.*f", {scale, value}, fs), fs);
  return BcdToDBNumeric(bcd);
}

}  // namespace zel
