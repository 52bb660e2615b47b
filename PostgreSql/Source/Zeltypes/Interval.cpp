/*
 * Converts an interval between its three stored parts (months, days, seconds) and text, and
 * copies, compares, splits and builds such values. ConvertToString writes months, days and clock
 * in that order. FromString scans the text once, adding number-and-unit pairs to 64-bit sums and
 * the clock time to a separate double, and narrows them only at the end. The string accessors hand
 * the three fields to these two functions. Years exist only as twelve months, and hours and
 * minutes only as seconds, so they are derived on request.
 */
#include "Zeltypes/IntervalValue.h"

#include <cmath>
#include <limits>

#include "rtl/Exceptions.h"
#include "rtl/NumberText.h"

namespace zel {

namespace {

[[noreturn]] void Invalid() { throw EConvertError("Invalid interval string"); }

[[noreturn]] void OtherStyle(const String& value) {
  throw EConvertError("Invalid interval string: '" + value + "' is not in the postgres interval style");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// acc + factor * n, refusing what leaves the 64-bit range.
void AddScaled(int64_t& acc, int64_t factor, int64_t n) {
  int64_t product;
  // The builtins report an overflow instead of letting signed arithmetic run into undefined
  // behaviour, so a huge count with a unit ends as an invalid interval.
  if (__builtin_mul_overflow(factor, n, &product) || __builtin_add_overflow(acc, product, &acc)) Invalid();
}

// The conversion to double comes before the absolute value, because the lowest 64-bit integer has
// no positive counterpart.
double Magnitude(int64_t v) { return std::fabs(static_cast<double>(v)); }

// Pads to two digits at least; 100 hours still print as 100. Callers must pass no negative value,
// which would get a zero in front of its minus.
void Two(String& out, int64_t v) {
  if (v <= 9) out += '0';
  out += std::to_string(v);
}

}  // namespace

String TPgInterval::ConvertToString(int32_t months, int32_t days, double seconds) {
  String out;
  // Both divisions truncate toward zero, so each part carries the sign of months: -14 gives -1
  // years and -2 mons.
  int32_t years = months / 12, m = months % 12;
  if (years != 0) out += std::to_string(years) + " years ";
  if (m != 0) out += std::to_string(m) + " mons ";
  if (days != 0) {
    // A positive part after a negative one gets an explicit plus, as in "-1 mons +3 days".
    if (months < 0 && days > 0) out += '+';
    out += std::to_string(days) + " days ";
  }
  // A NaN counts as no clock part: beside other parts it prints nothing, alone it prints 00:00:00.
  bool clock = seconds != 0 && !std::isnan(seconds);
  if (clock || out.empty()) {
    // One sign covers the whole clock. The plus depends on the nearest nonzero part before it, so
    // -1 month and 2 days leave a positive clock unsigned.
    if (seconds < 0)
      out += '-';
    else if (clock && (days < 0 || (days == 0 && months < 0)))
      out += '+';
    double a = clock ? std::fabs(seconds) : 0.0;
    double whole = std::trunc(a);
    // Rounding can reach a full second: 1.9999996 gives whole 1 and micro 1000000, which the carry
    // below turns into 2 and 0.
    int64_t micro = std::llround((a - whole) * 1e6);
    // Casting a double beyond the 64-bit range is undefined, so larger values are capped first.
    int64_t s = whole >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(whole);
    if (micro >= 1000000) {
      ++s;
      micro -= 1000000;
    }
    Two(out, s / 3600);
    out += ':';
    Two(out, s % 3600 / 60);
    out += ':';
    Two(out, s % 60);
    if (micro != 0) {
      // Adding 1000000 and dropping the leading 1 keeps the inner zeros: 50000 becomes "050000",
      // trimmed to "05".
      String frac = std::to_string(micro + 1000000).substr(1);
      while (frac.back() == '0') frac.pop_back();
      out += '.' + frac;
    }
  }
  return out;
}

void TPgInterval::FromString(const String& value, int32_t& months, int32_t& days, double& seconds) {
  const size_t n = value.size();
  size_t first = 0;
  while (first < n && value[first] == ' ') ++first;
  // The iso_8601 ("P1Y2M") and postgres_verbose ("@ 1 year") styles.
  if (first < n && (value[first] == 'P' || value[first] == 'p' || value[first] == '@')) OtherStyle(value);

  int64_t monthSum = 0, daySum = 0;
  months = 0;
  days = 0;
  // pending means that a number has begun and awaits its unit, ended that its last character has
  // been passed. lastUnit decides how a final number without a unit is read.
  bool pending = false, ended = false;
  size_t start = 0, end = 0;
  char lastUnit = 0;
  int colons = 0;
  bool negativeClock = false;
  int64_t wholeSeconds = 0, microseconds = 0;
  double clockSeconds = 0;

  auto number = [&]() -> int64_t {
    int64_t v = 0;
    if (!TryStrToInt64(std::string_view(value).substr(start, end - start), v))
      throw EConvertError("'" + value.substr(start, end - start) + "' is not a valid integer value");
    return v;
  };
  // Looks at the character and not at the value, so "-00:30:00" is negative although its hours
  // parse to 0.
  auto negative = [&]() { return value[start] == '-'; };

  for (size_t i = 0; i < n; ++i) {
    char c = value[i];
    if (IsDigit(c) || c == '+' || c == '-') {
      if (!pending) {
        pending = true;
        ended = false;
        start = i;
      } else if (c == '+' || c == '-') {
        // A sign may only open a number, so "1-2" is refused.
        Invalid();
      } else if (ended) {
        // Two numbers with no unit between them: the sql_standard style.
        OtherStyle(value);
      }
      continue;
    }
    // The first character after the digits fixes the number's end, be it a space or the unit
    // itself, so "3 days" and "3days" read alike.
    if (pending && !ended) {
      end = i;
      ended = true;
    }
    if (c == ' ' || c == '\t') continue;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!pending) {
      // Only the rest of a unit word may follow a unit ("years" after its 'y'): a word of its own
      // or a stray sign means the text is no interval.
      const char prev = value[i - (i > 0 ? 1 : 0)];
      if (!letter || i == 0 || !((prev >= 'a' && prev <= 'z') || (prev >= 'A' && prev <= 'Z'))) Invalid();
      lastUnit = c;
      continue;
    }
    char before = lastUnit;
    lastUnit = c;
    // A fraction of a second ends the text ("1.5 days" is not read).
    if (before == '.') Invalid();
    switch (c) {
      case 'Y':
      case 'y': AddScaled(monthSum, 12, number()); break;
      case 'M':
      case 'm':
        // Several units share this letter, so the longer prefixes are tested first: "mil", "mic",
        // then any other "mi" as minutes, and the rest as months. The remaining letters of the
        // word are passed over in later rounds.
        if (i + 2 < n && value[i + 1] == 'i' && value[i + 2] == 'l')
          AddScaled(microseconds, 1000, number());
        else if (i + 2 < n && value[i + 1] == 'i' && value[i + 2] == 'c')
          AddScaled(microseconds, 1, number());
        else if (i + 1 < n && value[i + 1] == 'i')
          AddScaled(wholeSeconds, 60, number());
        else
          AddScaled(monthSum, 1, number());
        break;
      case 'W':
      case 'w': AddScaled(daySum, 7, number()); break;
      case 'D':
      case 'd': AddScaled(daySum, 1, number()); break;
      case 'H':
      case 'h': AddScaled(wholeSeconds, 3600, number()); break;
      case 'S':
      case 's': AddScaled(wholeSeconds, 1, number()); break;
      case '.':
        // A minus belongs to the first clock number and is applied to the whole clock at the end,
        // so the seconds may not bring their own.
        if (negative()) Invalid();
        clockSeconds += static_cast<double>(number());
        break;
      case ':':
        if (colons == 0) {
          // "04:05:06.5" builds up as 14400, 14700, 14706 at the point and 14706.5 with the final
          // fraction.
          clockSeconds = 3600.0 * Magnitude(number());
          negativeClock = negative();
        } else if (colons == 1) {
          if (negative()) Invalid();
          clockSeconds += 60.0 * static_cast<double>(number());
        } else {
          Invalid();
        }
        ++colons;
        break;
      default: Invalid();  // "2 parsecs" is no interval of 2 seconds
    }
    pending = false;
    // Checked after each unit, so the casts to 32 bits at the end lose nothing.
    if (monthSum < INT32_MIN || monthSum > INT32_MAX || daySum < INT32_MIN || daySum > INT32_MAX) Invalid();
  }
  // A number still waiting here has no unit: after a point it is the fraction, after colons
  // minutes or seconds, and with no colon plain seconds.
  if (pending) {
    if (!ended) end = n;
    if (lastUnit == '.') {
      if (negative()) Invalid();
      // The fraction of the seconds, kept to the microsecond.
      int64_t micro = 0;
      size_t digits = 0;
      // Digits after the sixth are dropped without rounding and short fractions are filled with
      // zeros: ".5" gives 500000 and ".0000019" gives 1.
      for (size_t k = start; k < end && digits < 6; ++k, ++digits) {
        if (!IsDigit(value[k])) Invalid();
        micro = micro * 10 + (value[k] - '0');
      }
      for (; digits < 6; ++digits) micro *= 10;
      clockSeconds += static_cast<double>(micro) / 1e6;
    } else if (colons == 0) {
      clockSeconds += Magnitude(number());
      negativeClock = negative();
    } else {
      if (negative()) Invalid();
      clockSeconds += (colons == 1 ? 60.0 : 1.0) * static_cast<double>(number());
    }
  }
  if (negativeClock) clockSeconds = -clockSeconds;
  months = static_cast<int32_t>(monthSum);
  days = static_cast<int32_t>(daySum);
  seconds = static_cast<double>(wholeSeconds) + clockSeconds + static_cast<double>(microseconds) / 1e6;
}

String TPgInterval::GetAsString() const { return ConvertToString(FMonths, FDays, FSeconds); }

void TPgInterval::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  FromString(value, FMonths, FDays, FSeconds);
}

void TPgInterval::SetMonths(int32_t value) {
  if (value == FMonths) return;
  FMonths = value;
  FIsNull = false;
}

void TPgInterval::SetDays(int32_t value) {
  if (value == FDays) return;
  FDays = value;
  FIsNull = false;
}

void TPgInterval::SetSeconds(double value) {
  if (std::isnan(value) || std::isnan(FSeconds) || value == FSeconds) return;
  FSeconds = value;
  FIsNull = false;
}

void TPgInterval::Assign(const TPgInterval& source) {
  TPgSharedObject::Assign(source);
  FMonths = source.FMonths;
  FDays = source.FDays;
  FSeconds = source.FSeconds;
}

// The parts are compared in turn and never converted into each other, so 1 month ranks above 40
// days.
int TPgInterval::Compare(const TPgInterval& value) const {
  if (FMonths != value.FMonths) return FMonths < value.FMonths ? -1 : 1;
  if (FDays != value.FDays) return FDays < value.FDays ? -1 : 1;
  if (FSeconds != value.FSeconds) return FSeconds < value.FSeconds ? -1 : 1;
  return 0;
}

// Truncation gives every field the sign of its part: -3661.5 seconds yield hours -1, minutes -1,
// seconds -1 and microseconds -500000.
void TPgInterval::DecodeInterval(int& years, int& months, int& days, int64_t& hours, int& minutes,
                                 int& seconds, int& microseconds) const {
  years = FMonths / 12;
  months = FMonths % 12;
  days = FDays;
  double whole = std::trunc(FSeconds);
  int64_t micro = std::llround((FSeconds - whole) * 1e6);
  int64_t s = static_cast<int64_t>(whole);
  // A fraction that rounds to a whole second is carried into the seconds.
  if (micro >= 1000000 || micro <= -1000000) {
    s += micro / 1000000;
    micro %= 1000000;
  }
  microseconds = static_cast<int>(micro);
  hours = s / 3600;
  minutes = static_cast<int>(s % 3600 / 60);
  seconds = static_cast<int>(s % 60);
}

// Signed fields are simply summed, so what DecodeInterval returns builds the same value again, to
// the microsecond.
void TPgInterval::EncodeInterval(int years, int months, int days, int64_t hours, int minutes, int seconds,
                                 int microseconds) {
  FMonths = years * 12 + months;
  FDays = days;
  FSeconds = static_cast<double>(hours * 3600 + int64_t(minutes) * 60 + seconds) + microseconds / 1e6;
}

}  // namespace zel
