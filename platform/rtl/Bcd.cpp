/*
 * Converts between the packed TBcd record and text, doubles and 64-bit integers, and compares and
 * lays out such records. The work is done on an open form, a string of ASCII digits with a count
 * of decimals: Unpack checks a record and opens it, Pack closes it again. Pack checks nothing, so
 * digits must first pass Fit or a layout check unless their number is known to be small. Reading a
 * record goes through Unpack, which raises EConvertError for a malformed one. No state is kept
 * between calls.
 */
#include "rtl/Bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"

namespace zel {

namespace {

// A decimal in the open: ASCII digits, the last Places of them decimals.
struct Decimal {
  bool Negative = false;
  String Digits;
  int Places = 0;

  // Not negative as long as Places is at most the digit count, which Unpack and ParseDecimal
  // ensure. It is 0 for .05, held as "05" with 2 places.
  int IntDigits() const { return static_cast<int>(Digits.size()) - Places; }
  // True for an empty string too, which is how ParseDecimal leaves "000".
  bool IsZero() const { return Digits.find_first_not_of('0') == String::npos; }
};

int Nibble(const TBcd& bcd, int i) {
  uint8_t b = bcd.Fraction[i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

Decimal Unpack(const TBcd& bcd) {
  int places = bcd.Places();
  // Precision is a byte and could say 255, while Fraction holds 64 digits. The check keeps Nibble
  // inside the array and IntDigits from going negative.
  if (bcd.Precision > MaxFMTBcdDigits || places > bcd.Precision)
    throw EConvertError(Format("Invalid BCD record (precision %d, places %d)", {int(bcd.Precision), places}));
  Decimal d;
  d.Negative = bcd.IsNegative();
  d.Places = places;
  d.Digits.reserve(bcd.Precision);
  for (int i = 0; i < bcd.Precision; ++i) {
    int n = Nibble(bcd, i);
    if (n > 9) throw EConvertError("Invalid BCD record (digit out of range)");
    d.Digits += static_cast<char>('0' + n);
  }
  return d;
}

// Drops leading integer zeros, then trailing decimal zeros while the value
// needs more room than the record has. False when it still does not fit.
bool Fit(Decimal& d) {
  size_t lead = 0;
  while (lead < d.Digits.size() && static_cast<int>(lead) < d.IntDigits() && d.Digits[lead] == '0') ++lead;
  d.Digits.erase(0, lead);
  // Only decimal zeros go, so the value is unchanged: 1.5 written with 69 decimals stops at 63
  // places and 64 digits. Places above 0 means that back() has a digit to read.
  while (d.Places > 0 && d.Digits.back() == '0' &&
         (d.Places > MaxFMTBcdPlaces || d.Digits.size() > size_t(MaxFMTBcdDigits))) {
    d.Digits.pop_back();
    --d.Places;
  }
  return d.Places <= MaxFMTBcdPlaces && d.Digits.size() <= size_t(MaxFMTBcdDigits);
}

// Packs a decimal that fits; zero becomes one digit 0 (keeping its places).
TBcd Pack(Decimal d) {
  if (d.Digits.empty()) d.Digits.push_back('0');
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(d.Digits.size());
  // Zero is packed without a sign: "-0.00" gives a clear sign bit and 2 places.
  bool negative = d.Negative && !d.IsZero();
  bcd.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | d.Places);
  for (size_t i = 0; i < d.Digits.size(); ++i) {
    uint8_t n = static_cast<uint8_t>(d.Digits[i] - '0');
    // Fraction starts zeroed, so OR-ing in each half is enough: the digits 1, 2, 3 become the
    // bytes 0x12, 0x30.
    bcd.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(n << 4) : n;
  }
  return bcd;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses the text of a decimal; see TryStrToBcd.
bool ParseDecimal(std::string_view s, char separator, Decimal& out) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.Negative = s[i++] == '-';
  bool seenSeparator = false, seenDigit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      seenDigit = true;
      // Leading integer zeros carry no value; keep the text short.
      if (!seenSeparator && c == '0' && d.Digits.empty()) continue;
      d.Digits += c;
      if (seenSeparator) ++d.Places;
    } else if (c == separator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  if (!seenDigit) return false;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negExp = s[i++] == '-';
    if (i == s.size()) return false;
    long exp = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // Stops growing at six digits, so a long exponent cannot overflow, yet it still ends above
      // the limit of 1000 tested below.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    if (negExp) exp = -exp;
    if (d.IsZero()) {
      exp = 0;  // zero in any scale
    } else if (exp > 1000 || exp < -1000) {
      return false;
    }
    // Shift the point: positive exponents consume places, then append zeros.
    long places = d.Places - exp;
    // 1.5e3 has 1 - 3 = -2 places, so "15" grows to "1500".
    if (places < 0) {
      d.Digits.append(static_cast<size_t>(-places), '0');
      places = 0;
    }
    // 12e-5 has 5 places but two digits, so three zeros in front make "00012", that is 0.00012.
    if (places > static_cast<long>(d.Digits.size()))
      d.Digits.insert(0, static_cast<size_t>(places) - d.Digits.size(), '0');
    d.Places = static_cast<int>(places);
  }
  out = std::move(d);
  return true;
}

// Trims by moving two bounds, leaving d as it is: "00750" with 2 places starts at index 2 and ends
// before the last 0, giving "7.5".
String DecimalText(const Decimal& d, char separator) {
  int intDigits = d.IntDigits();
  size_t first = 0;
  while (static_cast<int>(first) < intDigits && d.Digits[first] == '0') ++first;
  String out;
  if (d.Negative && !d.IsZero()) out += '-';
  if (static_cast<int>(first) == intDigits)
    out += '0';
  else
    out.append(d.Digits, first, static_cast<size_t>(intDigits) - first);
  size_t end = d.Digits.size();
  while (static_cast<int>(end) > intDigits && d.Digits[end - 1] == '0') --end;
  if (static_cast<int>(end) > intDigits) {
    out += separator;
    out.append(d.Digits, static_cast<size_t>(intDigits), end - static_cast<size_t>(intDigits));
  }
  return out;
}

// Adds one unit in the last place of a non-negative digit string; a carry
// out of the first digit prepends a 1.
void Increment(String& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  // Also right for an empty string, which RoundTo passes when .5 is rounded to no places: the
  // result is "1".
  digits.push_back('0');
  digits[0] = '1';  // all nines: 99 + 1 = 100
}

// Rounds to the given number of places, half away from zero.
void RoundTo(Decimal& d, int places) {
  if (d.Places <= places) {
    d.Digits.append(static_cast<size_t>(places - d.Places), '0');
    d.Places = places;
    return;
  }
  // Index of the first dropped digit, which alone decides the rounding: 1.255 to 2 places keeps
  // three digits, sees a 5 and turns 125 into 126. The sign plays no part, so -1.255 becomes
  // -1.26.
  size_t keep = d.Digits.size() - static_cast<size_t>(d.Places - places);
  bool up = d.Digits[keep] >= '5';
  d.Digits.erase(keep);
  d.Places = places;
  if (up) Increment(d.Digits);
}

int CompareDecimals(const Decimal& a, const Decimal& b) {
  bool az = a.IsZero(), bz = b.IsZero();
  // A zero counts as unsigned, so -0 and 0 compare equal.
  bool an = a.Negative && !az, bn = b.Negative && !bz;
  if (an != bn) return an ? -1 : 1;
  // Same sign: compare magnitudes aligned on the point.
  auto significant = [](const Decimal& d) {
    int lead = 0;
    while (lead < d.IntDigits() && d.Digits[static_cast<size_t>(lead)] == '0') ++lead;
    return d.IntDigits() - lead;
  };
  int ai = significant(a), bi = significant(b);
  int mag = 0;
  // More significant integer digits mean a larger magnitude; stored leading zeros are not counted.
  if (ai != bi) {
    mag = ai < bi ? -1 : 1;
  } else {
    // The digit of weight 10^k sits at index IntDigits - 1 - k.
    auto digitAt = [](const Decimal& d, int k) {
      int index = d.IntDigits() - 1 - k;
      // Positions a number does not store read as 0, so 1.5 and 1.50 compare equal.
      if (index < 0 || index >= static_cast<int>(d.Digits.size())) return 0;
      return d.Digits[static_cast<size_t>(index)] - '0';
    };
    int maxPlaces = std::max(a.Places, b.Places);
    for (int k = ai - 1; k >= -maxPlaces && mag == 0; --k) {
      int da = digitAt(a, k), db = digitAt(b, k);
      if (da != db) mag = da < db ? -1 : 1;
    }
  }
  // Among negatives the larger magnitude is the smaller value.
  return an ? -mag : mag;
}

}  // namespace

bool TryStrToBcd(std::string_view s, TBcd& out) { return TryStrToBcd(s, out, DefaultFormatSettings()); }

bool TryStrToBcd(std::string_view s, TBcd& out, const TFormatSettings& fs) {
  Decimal d;
  // Both steps work on the local d, so out keeps its old value when either fails.
  if (!ParseDecimal(s, fs.DecimalSeparator, d) || !Fit(d)) return false;
  out = Pack(std::move(d));
  return true;
}

TBcd StrToBcd(std::string_view s) { return StrToBcd(s, DefaultFormatSettings()); }

TBcd StrToBcd(std::string_view s, const TFormatSettings& fs) {
  TBcd out;
  if (!TryStrToBcd(s, out, fs)) throw EConvertError(Format("'%s' is not a valid BCD value", {s}));
  return out;
}

String BcdToStr(const TBcd& bcd) { return BcdToStr(bcd, DefaultFormatSettings()); }

String BcdToStr(const TBcd& bcd, const TFormatSettings& fs) {
  return DecimalText(Unpack(bcd), fs.DecimalSeparator);
}

double BcdToDouble(const TBcd& bcd) {
  // A fixed '.', because from_chars expects one whatever the format settings say.
  String text = DecimalText(Unpack(bcd), '.');
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc()) throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
  return value;
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value)) throw EConvertError(Format("'%g' is not a valid BCD value", {value}));
  char buf[64];
  // to_chars, not the C library: its text does not follow the C locale.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  ZEL_ASSERT(r.ec == std::errc());
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  Decimal d;
  ZEL_ASSERT(ParseDecimal(text, '.', d));
  // Must come before Fit, which drops only zeros: 1e-70 opens to 70 places and is rounded to zero
  // instead of being refused. 1e300 is still refused, for its integer digits.
  if (d.Places > MaxFMTBcdPlaces) RoundTo(d, MaxFMTBcdPlaces);
  if (!Fit(d)) throw EConvertError(Format("'%s' is not a valid BCD value", {text}));
  return Pack(std::move(d));
}

TBcd IntegerToBcd(int64_t value) {
  // Unsigned subtraction also gives the magnitude of the lowest int64_t, which has no positive
  // counterpart. At most 19 digits result, so Pack needs no Fit here.
  uint64_t mag = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  Decimal d;
  d.Negative = value < 0;
  d.Digits = std::to_string(mag);
  return Pack(std::move(d));
}

int BcdPrecision(const TBcd& bcd) {
  Decimal d = Unpack(bcd);
  int lead = 0;
  while (lead < d.IntDigits() && d.Digits[static_cast<size_t>(lead)] == '0') ++lead;
  // 0.05 stored as "005" with 2 places loses one zero and gives 2. A plain 0 has nothing left,
  // hence the minimum of 1 below.
  int p = static_cast<int>(d.Digits.size()) - lead;
  return p < 1 ? 1 : p;
}

int BcdScale(const TBcd& bcd) { return Unpack(bcd).Places; }

int BcdCompare(const TBcd& a, const TBcd& b) { return CompareDecimals(Unpack(a), Unpack(b)); }

bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places) {
  if (precision < 1 || precision > MaxFMTBcdDigits || places < 0 || places > MaxFMTBcdPlaces ||
      places > precision)
    throw EConvertError(Format("Invalid BCD precision or scale (%d, %d)", {precision, places}));
  Decimal d = Unpack(in);
  // Rounding first lets a carry count against the room: 9.99 at precision 2 with 1 place becomes
  // 10.0, needs two integer digits and is refused.
  RoundTo(d, places);
  // Strip the integer part to its significant digits, then pad it out.
  int lead = 0;
  while (lead < d.IntDigits() && d.Digits[static_cast<size_t>(lead)] == '0') ++lead;
  d.Digits.erase(0, static_cast<size_t>(lead));
  int room = precision - places;
  if (d.IntDigits() > room) return false;
  // Brings the length to exactly precision digits: 7.5 at precision 5 with 2 places is stored as
  // 00750.
  d.Digits.insert(0, static_cast<size_t>(room - d.IntDigits()), '0');
  out = Pack(std::move(d));
  return true;
}

}  // namespace zel
