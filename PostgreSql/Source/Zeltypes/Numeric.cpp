/*
 * Holds a NUMERIC as groups of four decimal digits with the weight of the first group, a display
 * scale and a sign code, and converts it to and from text, integers, doubles and BCD. SetAsString
 * is the central parser: doubles and BCD records are first written as decimal text and passed to
 * it, while integers fill the groups directly. ToText gives the exact decimal form from which the
 * double and BCD getters work. An empty group list stands for zero, NaN or an infinity, told apart
 * by FSign, and FDigitCount must match the size of FDigits.
 */
#include "Zeltypes/NumericValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Zelmessages/Zelmessages.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/NumberText.h"
#include "rtl/ResStrings.h"

namespace zel {

// Entry i is 10000 to the power i, 10000 being the base of a digit group. The entries from 1e24 on
// are the nearest doubles, not exact powers.
const double DecimalArray[8] = {1, 1e4, 1e8, 1e12, 1e16, 1e20, 1e24, 1e28};
const int64_t DecimalArrayInt[5] = {1, 10000, 100000000, 1000000000000, 10000000000000000};
// Starts one power higher than DecimalArrayInt, so the same index means a different power in the
// two tables.
const int64_t DecimalArrayBCD[4] = {10000, 100000000, 1000000000000, 10000000000000000};
const uint16_t DecMultiplier[4] = {1, 10, 100, 1000};

namespace {

// A server NUMERIC exponent beyond this is refused, as the server does.
constexpr int64_t MaxExponent = 1000;
// The largest display scale the server keeps.
constexpr int32_t MaxDisplayScale = 16383;

// Any code from 1 up counts as negative. The callers use it only for values that have groups,
// after the special codes have been dealt with.
bool IsNegativeSign(int32_t sign) { return sign >= 1; }

String Concat(const char* a, const String& b, const char* c) { return String(a).append(b).append(c); }

}  // namespace

TPgNumeric::TPgNumeric() { Clear(); }

TPgNumeric::TPgNumeric(const String& value) : TPgNumeric() { SetAsString(value); }

TPgNumeric::TPgNumeric(double value) : TPgNumeric() { SetAsFloat(value); }

TPgNumeric::TPgNumeric(int64_t value) : TPgNumeric() { SetAsLargeint(value); }

// Makes digitCount zero groups to be filled in later, a negative count being taken as 0. The value
// stops being NULL at once, before any group is filled.
TPgNumeric::TPgNumeric(int32_t digitCount, int32_t weight, int32_t scale, int32_t sign) : TPgNumeric() {
  FWeight = weight;
  FScale = scale;
  FSign = sign;
  FDigitCount = digitCount < 0 ? 0 : digitCount;
  FDigits.assign(static_cast<size_t>(FDigitCount), 0);
  FIsNull = false;
}

// The groups are taken as given, without Strip, so zero groups at either end stay. Compare allows
// for leading ones.
TPgNumeric::TPgNumeric(int32_t weight, int32_t scale, int32_t sign, const TDigitArray& digits)
    : TPgNumeric() {
  FWeight = weight;
  FScale = scale;
  FSign = sign;
  FDigitCount = static_cast<int32_t>(digits.size());
  FDigits = digits;
  FIsNull = false;
}

TPgNumeric::~TPgNumeric() { Clear(); }

// FIsNull is left alone, which is why SetAsFloat clears it itself after storing a special value.
void TPgNumeric::Clear() {
  FDigitCount = 0;
  FDigits.clear();
  FWeight = FSign = FScale = 0;
}

void TPgNumeric::Assign(const TPgNumeric& source) {
  TPgSharedObject::Assign(source);
  FDigitCount = source.FDigitCount;
  FWeight = source.FWeight;
  FSign = source.FSign;
  FScale = source.FScale;
  FDigits = source.FDigits;
}

// Growing adds zero groups at the low-order end and shrinking drops groups there. FWeight is not
// adjusted, so the caller sets it. The value must not be negative, as it is cast to an unsigned
// size.
void TPgNumeric::SetDigitCount(int32_t value) {
  if (value == FDigitCount) return;
  if (value > NumericMaxGroups) throw EConvertError(LoadResString(SInvalidNumericValue));
  FDigitCount = value;
  FDigits.resize(static_cast<size_t>(value), 0);
}

// Brings the groups to normal form. Leading zero groups are dropped only while a whole-number
// group remains behind them, each one lowering FWeight; trailing ones go without touching it.
// Groups {0, 12, 0} with weight 1 become {12} with weight 0.
void TPgNumeric::Strip() {
  int32_t count = FDigitCount;
  int32_t i = 0;
  while (i < FDigitCount && i < FWeight && FDigits[static_cast<size_t>(i)] == 0) ++i;
  if (i >= 1) {
    FDigits.erase(FDigits.begin(), FDigits.begin() + i);
    FWeight -= i;
    FDigitCount -= i;
  }
  while (FDigitCount >= 1 && FDigits[static_cast<size_t>(FDigitCount - 1)] == 0) --FDigitCount;
  if (FDigitCount != count) FDigits.resize(static_cast<size_t>(FDigitCount));
  // Zero has neither sign nor weight, so "-0.00" ends as 0 while FScale keeps its two places. A
  // special value must not come through here, since its sign code would be lost.
  if (FDigitCount == 0) {
    FSign = 0;
    FWeight = 0;
  }
}

// ---- Text --------------------------------------------------------------------------

String TPgNumeric::ToText(const TFormatSettings& fs) const {
  // The fraction has as many digits as the display scale says (the server
  // keeps and prints them: 1.50 is not the NUMERIC 1.5), and never fewer than
  // the stored groups need.
  const size_t scale = static_cast<size_t>(std::clamp(FScale, 0, MaxDisplayScale));
  if (FDigitCount == 0) {
    if (FIsNull) return "";
    switch (FSign) {
      case NumericNaN: return "NaN";
      case NumericPosInfinity: return "Infinity";
      case NumericNegInfinity: return "-Infinity";
      default: break;
    }
    // A zero shows its scale too: scale 2 gives 0.00.
    String zero(1, '0');
    if (scale > 0) zero.append(1, fs.DecimalSeparator).append(scale, '0');
    return zero;
  }
  String out;
  out.reserve(static_cast<size_t>(FDigitCount) * 4 + 8 + scale + (FWeight < 0 ? size_t(-FWeight) * 4 : 0) +
              (FWeight > FDigitCount ? size_t(FWeight - FDigitCount) * 4 : 0));
  if (FSign != 0) out += '-';
  // Groups after the first need all four digits, so 7 prints as 0007. The first whole-number group
  // goes through to_chars, which writes no leading zeros.
  auto four = [&out](uint16_t g) {
    char b[4] = {char('0' + g / 1000), char('0' + g / 100 % 10), char('0' + g / 10 % 10), char('0' + g % 10)};
    out.append(b, 4);
  };
  // Strip removes trailing zero groups even before the point, so absent ones read as zero: 50000
  // is stored as {5} with weight 1 and prints as 5 followed by 0000.
  auto groupAt = [this](int64_t i) -> uint16_t {
    return i < FDigitCount ? FDigits[static_cast<size_t>(i)] : 0;
  };
  if (FWeight < 0) {
    out += '0';
  } else {
    char b[8];
    auto [end, ec] = std::to_chars(b, b + sizeof b, groupAt(0));
    out.append(b, end);
    for (int64_t i = 1; i <= FWeight; ++i) four(groupAt(i));
  }
  if (FDigitCount > int64_t(FWeight) + 1 || scale > 0) {
    out += fs.DecimalSeparator;
    size_t point = out.size();
    if (FDigitCount > int64_t(FWeight) + 1) {
      // A weight below -1 means whole zero groups right after the point: group 5 with weight -2
      // gives 0.0000 and then 0005.
      for (int64_t i = FWeight; i < -1; ++i) out.append("0000");
      for (int64_t i = FWeight < 0 ? 0 : int64_t(FWeight) + 1; i < FDigitCount; ++i) four(FDigits[size_t(i)]);
    }
    // Zeros are cut down to the scale and no further, and a shorter fraction is filled up to it.
    // Groups {1, 5000} with weight 0 give 1.50 at scale 2 and 1.5 at scale 0.
    size_t e = out.size();
    while (e > point + scale && out[e - 1] == '0') --e;
    out.resize(e);
    if (e < point + scale) out.append(point + scale - e, '0');
    if (out.size() == point) out.pop_back();  // zero groups after the point, no scale
  }
  return out;
}

String TPgNumeric::GetAsString() const { return ToText(DefaultFormatSettings()); }

void TPgNumeric::InvalidText(const String& value) {
  throw EConvertError(Concat("Invalid NUMERIC string: '", value, "'"));
}

void TPgNumeric::SetAsString(const String& value) {
  // The three words must match exactly, letter case included. They are stored without groups, the
  // sign code alone carrying the meaning.
  if (value == "NaN" || value == "Infinity" || value == "-Infinity") {
    FDigitCount = FWeight = FScale = 0;
    FDigits.clear();
    FSign = value == "NaN" ? NumericNaN : value == "Infinity" ? NumericPosInfinity : NumericNegInfinity;
    TPgSharedObject::SetAsString(value);
    return;
  }
  // The point and the local separator are both accepted, so with a local comma "1,5" and "1.5"
  // read alike.
  const char localSep = DefaultFormatSettings().DecimalSeparator;
  const size_t n = value.size();
  size_t i = 0;
  while (i < n && value[i] == ' ') ++i;
  if (i >= n) InvalidText(value);
  int32_t sign = 0;
  if (value[i] == '+') {
    ++i;
  } else if (value[i] == '-') {
    sign = NumericNegative;
    ++i;
  }
  if (i >= n) InvalidText(value);
  bool point = false;
  if (value[i] == '.' || value[i] == localSep) {
    point = true;
    ++i;
  }
  if (i >= n) InvalidText(value);
  // A digit must follow the sign or a leading point: ".5" is read, "e5" and ".e5" are refused.
  if (value[i] < '0' || value[i] > '9') InvalidText(value);

  // The digits, with room for the alignment zeros before and after them.
  thread_local String digits;
  digits.assign(4, '\0');
  // dweight is the power of ten of the first digit and dscale the number of places after the
  // point: 12345.67 ends with 4 and 2.
  int64_t dweight = -1, dscale = 0;
  for (; i < n; ++i) {
    char c = value[i];
    if (c >= '0' && c <= '9') {
      digits += static_cast<char>(c - '0');
      if (point)
        ++dscale;
      else
        ++dweight;
    } else if (c == '.' || c == localSep) {
      if (point) InvalidText(value);
      point = true;
    } else {
      break;
    }
  }
  int64_t ddigits = static_cast<int64_t>(digits.size()) - 4;
  digits.append(3, '\0');

  if (i < n && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    size_t j = i;
    if (j < n && (value[j] == '+' || value[j] == '-')) ++j;
    while (j < n && value[j] >= '0' && value[j] <= '9') ++j;
    if (j == i) InvalidText(value);
    int32_t exponent = StrToInt(std::string_view(value).substr(i, j - i));
    if (exponent > MaxExponent || exponent < -MaxExponent) InvalidText(value);
    i = j;
    // The exponent only moves the point. 1.5e-3 turns dweight 0 and dscale 1 into -3 and 4; for
    // 1.5e3 the scale would be -2 and is set to 0.
    dweight += exponent;
    dscale -= exponent;
    if (dscale < 0) dscale = 0;
  }
  for (; i < n; ++i)
    if (value[i] != ' ') InvalidText(value);

  // Groups have to line up with the decimal point, so weight is dweight divided by 4 and rounded
  // down, and offset is the count of zeros needed before the first digit. 12345.67 has dweight 4,
  // hence weight 1, offset 3 and ndigits 3: the groups 0001, 2345 and 6700.
  int64_t weight = dweight >= 0 ? (dweight + 4) / 4 - 1 : -((-dweight - 1) / 4 + 1);
  int64_t offset = (weight + 1) * 4 - (dweight + 1);
  int64_t ndigits = (ddigits + offset + 3) / 4;
  thread_local TDigitArray groups;
  groups.resize(static_cast<size_t>(ndigits));
  // offset lies between 0 and 3, so the start falls within the four zeros put in front, and the
  // three appended zeros let the last group be read in full.
  const char* p = digits.data() + 4 - offset;
  for (int64_t k = 0; k < ndigits; ++k, p += 4)
    groups[size_t(k)] = static_cast<uint16_t>(((p[0] * 10 + p[1]) * 10 + p[2]) * 10 + p[3]);
  // The normal form (see Strip); a value below one whose zero groups after
  // the point would pass the limit drops them, as the server's form does.
  size_t last = groups.size();
  while (last > 0 && groups[last - 1] == 0) --last;
  size_t first = 0;
  while (first < last && int64_t(first) < weight && groups[first] == 0) ++first;
  if (last - first > size_t(NumericMaxGroups))
    while (first < last && groups[first] == 0) ++first;
  // This check and the syntax errors above come before the first field is changed, so a refused
  // number leaves the old value in place.
  if (last - first > size_t(NumericMaxGroups)) throw EConvertError(LoadResString(SInvalidNumericValue));
  FSign = sign;
  FScale = static_cast<int32_t>(dscale);
  if (first == last) {
    FWeight = 0;
    FDigitCount = 0;
    FDigits.clear();
  } else {
    FWeight = static_cast<int32_t>(weight - int64_t(first));
    FDigitCount = static_cast<int32_t>(last - first);
    FDigits.assign(groups.begin() + std::ptrdiff_t(first), groups.begin() + std::ptrdiff_t(last));
  }
  Strip();
  TPgSharedObject::SetAsString(value);
}

// ---- Integers -----------------------------------------------------------------------

void TPgNumeric::SetAsLargeint(int64_t value) {
  FSign = value < 0 ? NumericNegative : 0;
  // The magnitude is formed in unsigned arithmetic because the lowest 64-bit value cannot be
  // negated as a signed one.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint16_t groups[6];
  int k = 0;
  do {
    groups[k++] = static_cast<uint16_t>(magnitude % 10000);
    magnitude /= 10000;
  } while (magnitude != 0);
  SetDigitCount(k);
  // The division yields the lowest group first, while FDigits starts with the highest: 70001 gives
  // 1 and then 7, stored as {7, 1} with weight 1.
  for (int i = 0; i < k; ++i) FDigits[size_t(i)] = groups[k - 1 - i];
  FScale = 0;
  FWeight = k - 1;
  Strip();
  FIsNull = false;
}

void TPgNumeric::SetAsInteger(int32_t value) { SetAsLargeint(value); }

int64_t TPgNumeric::GetAsLargeint() const {
  if (FDigitCount == 0) {
    if (FSign == NumericNaN || FSign == NumericPosInfinity || FSign == NumericNegInfinity)
      throw EConvertError(
          Concat("Cannot convert NUMERIC ", ToText(TFormatSettings::Invariant()), " to an integer"));
    return 0;
  }
  // More groups than FWeight + 1 means that some stand after the point; such a value is refused,
  // not rounded.
  if (FDigitCount > int64_t(FWeight) + 1) throw EConvertError(LoadResString(SCannotConvertType));
  // The magnitude as an unsigned 64-bit number, then the sign; anything that
  // does not fit is refused.
  const uint64_t limit = uint64_t(1) << 63;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (int64_t i = 0; i <= FWeight && !overflow; ++i) {
    uint16_t g = i < FDigitCount ? FDigits[size_t(i)] : 0;
    // Written as a division so that the test itself cannot overflow. It lets 2^63 through, which
    // only a negative value may have; the check after the loop refuses it for a positive one.
    if (magnitude > (limit - g) / 10000)
      overflow = true;
    else
      magnitude = magnitude * 10000 + g;
  }
  bool negative = IsNegativeSign(FSign);
  if (overflow || (!negative && magnitude == limit))
    throw EConvertError(Concat("NUMERIC value ", ToText(TFormatSettings::Invariant()),
                               " is out of the range of a 64-bit integer"));
  uint64_t m = magnitude;
  return negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

int32_t TPgNumeric::GetAsInteger() const {
  int64_t v = GetAsLargeint();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError(Concat("NUMERIC value ", ToText(TFormatSettings::Invariant()),
                               " is out of the range of a 32-bit integer"));
  return static_cast<int32_t>(v);
}

// ---- Doubles -------------------------------------------------------------------------

double TPgNumeric::GetAsFloat() const {
  if (FDigitCount == 0) {
    switch (FSign) {
      case NumericNaN: return std::numeric_limits<double>::quiet_NaN();
      case NumericPosInfinity: return std::numeric_limits<double>::infinity();
      case NumericNegInfinity: return -std::numeric_limits<double>::infinity();
      default: return 0.0;
    }
  }
  // Through the exact text: the nearest double, correctly rounded.
  String text = ToText(TFormatSettings::Invariant());
  double result = 0;
  // from_chars ignores the locale and expects a point, which is why the text is made with the
  // invariant settings.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (ec == std::errc::result_out_of_range) {
    // The error covers both ends of the range. A negative weight means a magnitude below one, so
    // the value was too small and becomes 0; otherwise it was too large and becomes infinite.
    bool tiny = FWeight < 0;
    bool negative = IsNegativeSign(FSign);
    result = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) result = -result;
  }
  return result;
}

void TPgNumeric::SetAsFloat(double value) {
  if (std::isnan(value) || std::isinf(value)) {
    // Clear also resets FSign, so the special code has to be set after it.
    Clear();
    FSign = std::isnan(value) ? NumericNaN : value > 0 ? NumericPosInfinity : NumericNegInfinity;
    FIsNull = false;
    return;
  }
  // Decimal digits: 15 significant ones for a value with a fraction, 18 for
  // a whole number.
  double whole;
  bool integral = std::modf(value, &whole) == 0.0;
  char buf[64];
  // In scientific form the precision counts the digits after the first, hence 17 and 14. At 15
  // digits 0.1 comes out as 1 followed by zeros, without the tail of its binary form.
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, integral ? 17 : 14);
  String sci(buf, end);
  size_t e = sci.find('e');
  bool negative = sci[0] == '-';
  String digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  // to_chars puts the point after the first digit, the layouts below in front of it, hence the +
  // 1: 12.5 gives digits 125 and exponent 2.
  int exponent = std::stoi(sci.substr(e + 1)) + 1;  // value = 0.d1d2... x 10^exponent
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  String text = negative ? "-" : "";
  int nd = static_cast<int>(digits.size());
  if (digits == "0") {
    // The assignment replaces a minus already in text, so -0.0 is stored as plain 0.
    text.assign(1, '0');
  } else if (exponent <= 0) {
    // The layouts by example: 0.00125 has digits 125 and exponent -2, so two zeros follow the
    // point; 1200 has digits 12 and exponent 4, so two zeros are appended; 12.5 is split after its
    // second digit.
    text.append("0.").append(size_t(-exponent), '0').append(digits);
  } else if (exponent >= nd) {
    text.append(digits).append(size_t(exponent - nd), '0');
  } else {
    text.append(digits, 0, size_t(exponent)).append(1, '.').append(digits, size_t(exponent));
  }
  SetAsString(text);
}

// ---- BCD --------------------------------------------------------------------------------

TBcd TPgNumeric::GetAsBCD() const {
  // Without groups the result is 0, which takes in NULL, NaN and the infinities as well as zero.
  if (FDigitCount == 0) return StrToBcd("0", TFormatSettings::Invariant());
  return StrToBcd(ToText(TFormatSettings::Invariant()), TFormatSettings::Invariant());
}

void TPgNumeric::SetAsBCD(const TBcd& value) {
  // Every digit of the record counts, trailing zeros of the places included
  // (they make the scale).
  int precision = value.Precision;
  int places = value.Places();
  // The cap keeps integerDigits from falling below 0, where the fraction loop would start at a
  // negative digit index.
  if (places > precision) places = precision;
  String text = value.IsNegative() ? "-" : "";
  auto nibble = [&value](int i) {
    uint8_t b = value.Fraction[i / 2];
    // Two digits share a byte, the earlier one in its high half.
    return static_cast<char>('0' + ((i % 2) ? (b & 0x0F) : (b >> 4)));
  };
  // With precision 4 and 2 places the digits 1250 become "12.50", from which SetAsString takes
  // scale 2.
  int integerDigits = precision - places;
  if (integerDigits <= 0) text += '0';
  for (int i = 0; i < integerDigits; ++i) text += nibble(i);
  if (places > 0) {
    text += '.';
    for (int i = integerDigits; i < precision; ++i) text += nibble(i);
  }
  SetAsString(text);
}

// ---- Comparison ---------------------------------------------------------------------------

int32_t TPgNumeric::Compare(const TPgNumeric& numeric1, const TPgNumeric& numeric2) {
  // A NaN has no order here, not even against another NaN: the code NumericNaN is returned, so
  // callers must test for it before using the result as an order.
  if (numeric1.GetIsNaN() || numeric2.GetIsNaN()) return NumericNaN;
  // Separates zero and positive values from the rest. When two values fall on different sides, the
  // order is settled without looking at their groups.
  auto upper = [](const TPgNumeric& n) {
    return n.FDigitCount == 0 ? (n.FSign == 0 || n.FSign == NumericPosInfinity) : !IsNegativeSign(n.FSign);
  };
  bool up1 = upper(numeric1), up2 = upper(numeric2);
  if (up1 != up2) return up1 ? 1 : -1;
  bool inf1 = numeric1.FDigitCount == 0 &&
              (numeric1.FSign == NumericPosInfinity || numeric1.FSign == NumericNegInfinity);
  bool inf2 = numeric2.FDigitCount == 0 &&
              (numeric2.FSign == NumericPosInfinity || numeric2.FSign == NumericNegInfinity);
  if (inf1 || inf2) {
    // Both values are on the same side by now, so two infinities have the same sign and are equal.
    if (inf1 && inf2) return 0;
    // +Infinity above, -Infinity below every finite value of its class.
    int r = inf1 ? 1 : -1;
    return up1 ? r : -r;
  }
  // Magnitudes: leading zero groups set aside, then weight, then groups.
  auto first = [](const TPgNumeric& n) {
    int32_t i = 0;
    while (i < n.FDigitCount && n.FDigits[size_t(i)] == 0) ++i;
    return i;
  };
  int32_t f1 = first(numeric1), f2 = first(numeric2);
  int result = 0;
  bool zero1 = f1 == numeric1.FDigitCount, zero2 = f2 == numeric2.FDigitCount;
  if (zero1 || zero2) {
    // Groups that are all zero count as zero, whatever their number or weight.
    result = zero1 == zero2 ? 0 : (zero1 ? -1 : 1);
  } else {
    // Subtracting the skipped groups gives the weight of the first nonzero one, so {0, 7} with
    // weight 1 equals {7} with weight 0.
    int64_t w1 = int64_t(numeric1.FWeight) - f1, w2 = int64_t(numeric2.FWeight) - f2;
    if (w1 != w2) {
      result = w1 < w2 ? -1 : 1;
    } else {
      int32_t n1 = numeric1.FDigitCount - f1, n2 = numeric2.FDigitCount - f2;
      for (int32_t k = 0; k < std::max(n1, n2) && result == 0; ++k) {
        // Absent groups read as zero and the scale is not consulted, so 1.5 and 1.50 are equal.
        uint16_t a = k < n1 ? numeric1.FDigits[size_t(f1 + k)] : 0;
        uint16_t b = k < n2 ? numeric2.FDigits[size_t(f2 + k)] : 0;
        if (a != b) result = a < b ? -1 : 1;
      }
    }
  }
  // Among negative values the larger magnitude is the smaller number: -5 against -3 has result 1
  // and returns -1.
  return up1 ? result : -result;
}

}  // namespace zel
