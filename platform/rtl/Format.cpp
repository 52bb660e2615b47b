/*
 * Expands a format string with % specifiers, checking each argument's kind so that a mismatch
 * raises EConvertError. One left-to-right scan copies literal text and reads each specifier as
 * index, left flag, width, precision and type letter. Two lambdas share the scan position and the
 * next-argument cursor with the loop, so a '*' consumes its argument before the value it applies
 * to. Each value becomes an unpadded body, and the width is applied last. Arguments left over are
 * ignored.
 */
#include "rtl/Format.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

[[noreturn]] void FormatError(std::string_view fmt) {
  throw EConvertError("Format '" + String(fmt) + "' invalid or incompatible with argument");
}

String Pad(String body, int width, bool left) {
  if (width > 0 && static_cast<int>(body.size()) < width) {
    String fill(static_cast<size_t>(width) - body.size(), ' ');
    body = left ? body + fill : fill + body;
  }
  return body;
}

// Inserts the thousands separator into the integer part of a fixed text.
String Group(const String& fixed, char thousand, char decimal) {
  size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t end = fixed.find(decimal, start);
  if (end == String::npos) end = fixed.size();
  String out = fixed.substr(0, start);
  size_t digits = end - start;
  // A separator goes in wherever the digits still to come are a multiple of three, except at the
  // front: -1234567.89 has 7 digits, so separators land before i = 1 and i = 4, giving
  // -1,234,567.89. A zero separator turns grouping off.
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0 && thousand != 0) out += thousand;
    out += fixed[start + i];
  }
  out += fixed.substr(end);
  return out;
}

String Digits(unsigned long long v, int base, bool upper) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  String s(buf, r.ptr);
  if (upper)
    for (auto& c : s) c = UpCaseAscii(c);
  return s;
}

// The C library's float output follows the C locale's decimal point;
// to_chars does not, so the text is the same whatever locale the
// application chose. The precision rules are printf's.
String FloatText(double v, char type, int prec, const TFormatSettings& fs) {
  char buf[512];  // the longest fixed text: 309 integer digits, point, 18 decimals
  std::to_chars_result r;
  if (type == 'g') {
    if (prec < 0 || prec > 15) prec = 15;
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, prec == 0 ? 1 : prec);
  } else if (type == 'e') {
    if (prec < 0 || prec > 18) prec = 15;
    // d.ddddE+ddd with prec significant digits.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, prec > 0 ? prec - 1 : 0);
  } else {  // f, n
    if (prec < 0) prec = 2;
    if (prec > 18) prec = 18;
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  }
  ZEL_ASSERT(r.ec == std::errc());
  String s(buf, r.ptr);
  if (type != 'f' && type != 'n') {
    for (auto& c : s) c = UpCaseAscii(c);  // "E", "INF", "NAN"
  }
  if (type == 'e') {
    // The exponent has at least three digits.
    auto digits = s.find('E');
    // In 1.5E+05 the exponent digits start at index 5 of 7 characters, so one zero goes in:
    // 1.5E+005. INF and NAN contain no E and stay as they are.
    if (digits != String::npos && digits + 2 < s.size()) {
      digits += 2;
      if (s.size() - digits < 3) s.insert(digits, 3 - (s.size() - digits), '0');
    }
  }
  if (fs.DecimalSeparator != '.') {
    for (auto& c : s)
      if (c == '.') c = fs.DecimalSeparator;
  }
  // Grouping must follow the swap of the point, because Group searches for the settings' decimal
  // separator: with ',' for decimals and '.' for thousands, 1234.50 becomes 1234,50 and then
  // 1.234,50.
  if (type == 'n') s = Group(s, fs.ThousandSeparator, fs.DecimalSeparator);
  return s;
}

}  // namespace

String Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return Format(fmt, args, DefaultFormatSettings());
}

String Format(std::string_view fmt, std::initializer_list<FormatArg> argList, const TFormatSettings& fs) {
  std::vector<const FormatArg*> args;
  args.reserve(argList.size());
  for (const auto& a : argList) args.push_back(&a);

  String out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  auto take = [&]() -> const FormatArg& {
    if (next >= args.size()) FormatError(fmt);
    return *args[next++];
  };
  auto number = [&](int& value) {
    if (i < fmt.size() && fmt[i] == '*') {
      const FormatArg& a = take();
      // The same bound as a written-out number: a wider value would wrap in
      // the int (and INT_MIN cannot be negated) or ask for gigabytes of fill.
      long long v;
      if (a.GetKind() == FormatArg::Kind::Int)
        v = a.AsInt();
      else if (a.GetKind() == FormatArg::Kind::UInt && a.AsUInt() <= 100000)
        v = static_cast<long long>(a.AsUInt());
      else
        FormatError(fmt);
      if (v < -100000 || v > 100000) FormatError(fmt);
      value = static_cast<int>(v);
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      value = value * 10 + (fmt[i] - '0');
      // Checked after every digit, so value never passes 1000009 and the multiplication cannot
      // overflow int.
      if (value > 100000) FormatError(fmt);
      ++i;
      any = true;
    }
    return any;
  };

  while (i < fmt.size()) {
    char c = fmt[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= fmt.size()) FormatError(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:]
    size_t save = i;
    // Leading digits may be an index or a width, and only a following ':' decides. For %8d the
    // position goes back to the 8, which is then read again as the width.
    int index = 0;
    bool digits = fmt[i] >= '0' && fmt[i] <= '9';
    if (digits && number(index) && i < fmt.size() && fmt[i] == ':') {
      if (index < 0 || static_cast<size_t>(index) >= args.size()) FormatError(fmt);
      // Later specifiers continue from here: with arguments a, b, c, "%1:s %s" gives "b c".
      next = static_cast<size_t>(index);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    number(width);
    // Only '*' can yield a negative width; it means left alignment, as in printf.
    if (width < 0) {
      left = true;
      width = -width;
    }
    int prec = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A bare '.' means precision 0, while -1 means none was given. A negative precision from '*'
      // acts like none.
      if (!number(prec)) prec = 0;
    }
    if (i >= fmt.size()) FormatError(fmt);
    char type = static_cast<char>(fmt[i++] | 0x20);
    bool upper = fmt[i - 1] == 'X';
    const FormatArg& a = take();
    String body;
    switch (type) {
      case 'd':
      case 'u': {
        bool neg = false;
        unsigned long long mag;
        if (a.GetKind() == FormatArg::Kind::Int) {
          if (type == 'u' && a.AsInt() < 0) {
            // A negative Int keeps its two's-complement bits under %u, so -1 prints as
            // 18446744073709551615.
            mag = static_cast<unsigned long long>(a.AsInt());
          } else {
            neg = a.AsInt() < 0;
            // Negating in unsigned arithmetic also handles the most negative value, whose
            // magnitude does not fit the signed type.
            mag = neg ? 0ULL - static_cast<unsigned long long>(a.AsInt())
                      : static_cast<unsigned long long>(a.AsInt());
          }
        } else if (a.GetKind() == FormatArg::Kind::UInt) {
          mag = a.AsUInt();
        } else {
          FormatError(fmt);
        }
        body = Digits(mag, 10, false);
        // Precision is the least number of digits, and the sign is added afterwards: -42 with
        // precision 5 gives -00042.
        if (prec > 0 && static_cast<int>(body.size()) < prec)
          body = String(static_cast<size_t>(prec) - body.size(), '0') + body;
        if (neg) body = "-" + body;
        break;
      }
      case 'x': {
        unsigned long long v;
        if (a.GetKind() == FormatArg::Kind::Int)
          v = static_cast<unsigned long long>(a.AsInt());
        else if (a.GetKind() == FormatArg::Kind::UInt)
          v = a.AsUInt();
        else
          FormatError(fmt);
        body = Digits(v, 16, upper);
        if (prec > 0 && static_cast<int>(body.size()) < prec)
          body = String(static_cast<size_t>(prec) - body.size(), '0') + body;
        break;
      }
      case 's':
        if (a.GetKind() != FormatArg::Kind::Text) FormatError(fmt);
        body = String(a.AsText());
        // For text the precision is an upper limit: %.3s cuts abcdef to abc.
        if (prec >= 0 && static_cast<size_t>(prec) < body.size()) body.resize(static_cast<size_t>(prec));
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        // Integers are not converted here: an Int argument to %f raises the error.
        double v;
        if (a.GetKind() == FormatArg::Kind::Float)
          v = a.AsFloat();
        else
          FormatError(fmt);
        body = FloatText(v, type, prec, fs);
        break;
      }
      case 'p':
        if (a.GetKind() != FormatArg::Kind::Pointer) FormatError(fmt);
        body = Digits(reinterpret_cast<uintptr_t>(a.AsPointer()), 16, true);
        body.insert(0, 16 - body.size(), '0');
        break;
      default: FormatError(fmt);
    }
    out += Pad(std::move(body), width, left);
  }
  return out;
}

}  // namespace zel
