#include "rtl/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"

namespace zel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

template <typename T>
bool TryParseInt(std::string_view s, T& out) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  T value{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = value;
  return true;
}

// The text of a decimal number with '.' as separator; false when the text
// does not follow the grammar of TryStrToFloat.
bool NormalizeFloatText(std::string_view s, char separator, String& out) {
  s = Trim(s);
  out.clear();
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      out += c;
    } else if (c == separator && !point) {
      point = true;
      out += '.';
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    out += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out += s[i];
    }
  }
  return true;
}

[[noreturn]] void InvalidFloat(std::string_view s) {
  throw EConvertError(Format("'%s' is not a valid floating point value", {s}));
}

}  // namespace

Currency Currency::FromDouble(double value) {
  double scaled = std::round(value * 10000.0);
  // 2^63 is exactly representable; anything at or beyond it is out of range.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EConvertError(Format("%g is out of the currency range", {value}));
  return Currency{static_cast<int64_t>(scaled)};
}

bool TryStrToInt(std::string_view s, int32_t& out) { return TryParseInt(s, out); }
bool TryStrToInt64(std::string_view s, int64_t& out) { return TryParseInt(s, out); }

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", {s}));
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", {s}));
  return v;
}

String FloatToStr(double value) { return FloatToStr(value, DefaultFormatSettings()); }

String FloatToStr(double value, const TFormatSettings& fs) { return FloatToStr(value, 15, fs); }

String FloatToStr(double value, int digits, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  char buf[64];
  // to_chars, not the C library: its text does not follow the C locale.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
  ZEL_ASSERT(r.ec == std::errc());
  String s(buf, r.ptr);
  String out;
  auto e = s.find('e');
  String mantissa = e == String::npos ? s : s.substr(0, e);
  for (auto& c : mantissa)
    if (c == '.') c = fs.DecimalSeparator;
  if (mantissa == "-0") mantissa = "0";
  out = mantissa;
  if (e != String::npos) {
    // "e+20" -> "E20", "e-07" -> "E-7"
    out += 'E';
    size_t i = e + 1;
    if (s[i] == '-') out += '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    out += s.substr(i);
  }
  return out;
}

bool TryStrToFloat(std::string_view s, double& out) { return TryStrToFloat(s, out, DefaultFormatSettings()); }

bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& fs) {
  String text;
  if (!NormalizeFloatText(s, fs.DecimalSeparator, text)) return false;
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, DefaultFormatSettings()); }

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) InvalidFloat(s);
  return v;
}

String CurrToStr(Currency value) { return CurrToStr(value, DefaultFormatSettings()); }

String CurrToStr(Currency value, const TFormatSettings& fs) {
  uint64_t mag = value.Scaled < 0 ? uint64_t(0) - static_cast<uint64_t>(value.Scaled)
                                  : static_cast<uint64_t>(value.Scaled);
  String out = value.Scaled < 0 ? "-" : "";
  out += std::to_string(mag / 10000);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    String digits(4, '0');
    for (size_t i = 4; frac != 0; frac /= 10) digits[--i] = static_cast<char>('0' + frac % 10);
    while (digits.back() == '0') digits.pop_back();
    out += fs.DecimalSeparator;
    out += digits;
  }
  return out;
}

bool TryStrToCurr(std::string_view s, Currency& out, const TFormatSettings& fs) {
  // Exactly through BCD where the text allows it, so that amounts beyond a
  // double's 15 to 17 digits keep their last decimals.
  TBcd bcd, fixed;
  if (TryStrToBcd(s, bcd, fs) && NormalizeBcd(bcd, fixed, 24, 4)) {
    uint64_t mag = 0;
    for (int i = 0; i < fixed.Precision; ++i) {
      int n = (i % 2 == 0) ? fixed.Fraction[i / 2] >> 4 : fixed.Fraction[i / 2] & 0x0F;
      if (mag > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
      mag = mag * 10 + static_cast<uint64_t>(n);
    }
    uint64_t limit = fixed.IsNegative() ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    if (mag > limit) return false;
    out = Currency{fixed.IsNegative() ? static_cast<int64_t>(uint64_t(0) - mag) : static_cast<int64_t>(mag)};
    return true;
  }
  double v;
  if (!TryStrToFloat(s, v, fs)) return false;
  double scaled = std::round(v * 10000.0);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
  out = Currency{static_cast<int64_t>(scaled)};
  return true;
}

Currency StrToCurr(std::string_view s) { return StrToCurr(s, DefaultFormatSettings()); }

Currency StrToCurr(std::string_view s, const TFormatSettings& fs) {
  Currency c;
  if (!TryStrToCurr(s, c, fs)) InvalidFloat(s);
  return c;
}

}  // namespace zel
