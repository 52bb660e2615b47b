// The binary readers of NUMERIC, date, time, timestamp and interval values,
// into the value objects or the plain fields their data types ask for. A
// value that the field cannot hold as it is (a NUMERIC beyond an integer or
// the BCD scale, a special NUMERIC in a plain number) raises a conversion
// error instead of being cut.
#include "Zelkernel/Zelconverters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "VqFunctions/VqFunctions.h"
#include "Zelbinarycodec.h"
#include "Zelkernel/Zelkernel.h"

namespace zel {

using namespace bincodec;

namespace {

struct TNumericHeader {
  int32_t Count;
  int32_t Weight;
  int32_t Sign;
  int32_t Scale;
};

// The header of a NUMERIC value, checked as the server checks what it
// receives: a known sign, a display scale in range, as many digit groups as
// the value's size holds.
TNumericHeader ReadNumericHeader(TPgBufferProvider& source, int32_t size) {
  if (size < 8) BadValue("numeric", Format("%d bytes", {size}));
  TNumericHeader h;
  h.Count = source.ReadWord();
  h.Weight = source.ReadInt16();
  h.Sign = source.ReadWord();
  h.Scale = source.ReadWord();
  if (int64_t(size) != 8 + 2 * int64_t(h.Count))
    BadValue("numeric", Format("%d digit groups in %d bytes", {h.Count, size}));
  switch (h.Sign) {
    case NumericPositive:
    case NumericNegative: break;
    case NumericNaN:
    case NumericPosInfinity:
    case NumericNegInfinity:
      if (h.Count != 0) BadValue("numeric", "a special value with digits");
      break;
    default: BadValue("numeric", Format("unknown sign %d", {h.Sign}));
  }
  if (h.Scale > 0x3FFF) BadValue("numeric", Format("display scale %d", {h.Scale}));
  return h;
}

uint16_t ReadNumericDigit(TPgBufferProvider& source) {
  uint16_t d = source.ReadWord();
  if (d > 9999) BadValue("numeric", Format("digit group %d", {int(d)}));
  return d;
}

bool IsSpecial(const TNumericHeader& h) { return h.Sign >= NumericNaN; }

[[noreturn]] void SpecialInto(const TNumericHeader& h, const char* target) {
  OutOfRange(h.Sign == NumericNaN ? "NaN" : h.Sign == NumericPosInfinity ? "Infinity" : "-Infinity", target);
}

// Days and ticks of a timestamp count; the infinity markers come back in
// ticks (days 0).
void SplitTimeStamp(TPgBufferProvider& source, bool integerDateTimes, int32_t& days, int64_t& ticks) {
  days = 0;
  if (integerDateTimes) {
    int64_t v = source.ReadInt64();
    if (v == PgTicksPosInfinity || v == PgTicksNegInfinity) {
      ticks = v;
      return;
    }
    ticks = v % PgTicksPerDay;
    if (ticks < 0) ticks += PgTicksPerDay;
    days = static_cast<int32_t>((v - ticks) / PgTicksPerDay);
  } else {
    double d = source.ReadDouble();
    if (std::isinf(d)) {
      ticks = d > 0 ? PgTicksPosInfinity : PgTicksNegInfinity;
      return;
    }
    if (!std::isfinite(d) || std::fabs(d) > 9.2e12) BadValue("timestamp", "out of range");
    double whole = std::floor(d / 86400.0);
    days = static_cast<int32_t>(whole);
    ticks = std::llround((d - whole * 86400.0) * 1e6);
  }
}

int64_t ReadTimeTicks(TPgBufferProvider& source, bool integerDateTimes) {
  return integerDateTimes ? source.ReadInt64() : std::llround(source.ReadDouble() * 1e6);
}

// Today's day number (the local offset of a time depends on the date).
int32_t Today() {
  int32_t days;
  int64_t ticks;
  TPgTimeStamp::FromDateTime(Now(), days, ticks);
  return days;
}

}  // namespace

// ---- NUMERIC -------------------------------------------------------------------------------

namespace {

// A NUMERIC of at most four digit groups, a value below 2^53 and a decimal
// exponent within 22 as the nearest double: one exact integer and one
// correctly rounded multiplication or division by an exact power of ten.
bool FastNumericDouble(const TNumericHeader& h, const uint16_t* groups, double& result) {
  static constexpr double Pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int32_t exponent = 4 * (h.Weight - h.Count + 1);
  if (exponent < -22 || exponent > 22) return false;
  uint64_t mantissa = 0;
  for (int32_t i = 0; i < h.Count; ++i) mantissa = mantissa * 10000 + groups[i];
  if (mantissa > (uint64_t(1) << 53)) return false;
  double m = static_cast<double>(mantissa);
  result = exponent >= 0 ? m * Pow10[exponent] : m / Pow10[-exponent];
  if (h.Sign == NumericNegative) result = -result;
  return true;
}

}  // namespace

void TPgBinaryConverter::ReadPgNumeric(TPgBufferProvider& source, int32_t size, void* dest,
                                       uint16_t dataType) {
  TNumericHeader h = ReadNumericHeader(source, size);
  // Short values into a double need no value object.
  uint16_t few[4];
  const bool short4 = h.Count > 0 && h.Count <= 4 && !IsSpecial(h);
  if (short4) {
    for (int32_t i = 0; i < h.Count; ++i) few[i] = ReadNumericDigit(source);
    double fast;
    if (dataType == dtFloat && FastNumericDouble(h, few, fast)) {
      Marshal::Write<double>(dest, 0, fast);
      return;
    }
  }
  // The display-scale bits of a special value mean nothing.
  TSharedRef<TPgNumeric> num = MakeShared<TPgNumeric>(h.Count, h.Weight, IsSpecial(h) ? 0 : h.Scale, h.Sign);
  for (int32_t i = 0; i < h.Count; ++i) num->Digits()[size_t(i)] = short4 ? few[i] : ReadNumericDigit(source);
  switch (dataType) {
    case dtPgNumeric:
    case dtPgNumericUnbounded: FieldObject<TPgNumeric>(dest, "numeric")->Assign(*num); break;
    case dtFloat: Marshal::Write<double>(dest, 0, num->GetAsFloat()); break;
    case dtInt16: {
      if (IsSpecial(h)) SpecialInto(h, "a 16-bit integer");
      int64_t v = num->GetAsLargeint();
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
        OutOfRange(std::to_string(v), "a 16-bit integer");
      Marshal::WriteInt16(dest, 0, static_cast<int16_t>(v));
      break;
    }
    case dtInt32:
      if (IsSpecial(h)) SpecialInto(h, "a 32-bit integer");
      Marshal::WriteInt32(dest, 0, num->GetAsInteger());
      break;
    case dtInt64:
      if (IsSpecial(h)) SpecialInto(h, "a 64-bit integer");
      Marshal::WriteInt64(dest, 0, num->GetAsLargeint());
      break;
    default: break;
  }
}

void TPgBinaryConverter::ReadBCD(TPgBufferProvider& source, int32_t size, void* dest) {
  // The field holds the value times 10000 in 64 bits: the group of weight
  // w is worth 10000^(w + 1) there. Digits below the fourth decimal and
  // values beyond the 64 bits do not fit and are refused.
  TNumericHeader h = ReadNumericHeader(source, size);
  if (IsSpecial(h)) SpecialInto(h, "a BCD field");
  uint64_t magnitude = 0;
  bool fits = true;
  for (int32_t i = 0; i < h.Count; ++i) {
    uint16_t d = ReadNumericDigit(source);
    int32_t power = h.Weight - i + 1;
    if (d == 0) continue;
    if (power < 0 || power > 4) {
      fits = false;
      continue;
    }
    uint64_t term = d;
    for (int32_t k = 0; k < power && fits; ++k) fits = !__builtin_mul_overflow(term, uint64_t(10000), &term);
    if (fits) fits = !__builtin_add_overflow(magnitude, term, &magnitude);
  }
  const uint64_t limit = uint64_t(1) << 63;
  const bool negative = h.Sign == NumericNegative;
  if (!fits || magnitude > limit || (!negative && magnitude == limit))
    OutOfRange("NUMERIC", "a BCD field (four decimals, 64 bits)");
  int64_t result = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  Marshal::WriteInt64(dest, 0, result);
}

void TPgBinaryConverter::ReadFMTBCD(TPgBufferProvider& source, int32_t size, void* dest) {
  TNumericHeader h = ReadNumericHeader(source, size);
  if (IsSpecial(h)) SpecialInto(h, "an FMT-BCD field");
  // The decimal digits as they come, groups in order from the highest
  // weight: the integer part without its leading zeros, then the fraction
  // without its trailing ones. A digit that does not fit the 64 (or the 63
  // places) is refused; zeros past them are not digits of the value.
  uint8_t digits[MaxFMTBcdDigits];
  int32_t n = 0, lastNonZero = -1;
  bool overflow = false;
  auto group = [&](int32_t weight) -> uint16_t {
    int64_t index = int64_t(h.Weight) - weight;
    return index >= 0 && index < h.Count ? ReadNumericDigit(source) : 0;
  };
  auto put = [&](uint8_t d, bool fraction) {
    if (!fraction && n == 0 && d == 0) return;  // a leading zero
    if (n < MaxFMTBcdDigits) {
      if (d != 0) lastNonZero = n;
      digits[n++] = d;
    } else if (d != 0) {
      overflow = true;
    }
  };
  auto put4 = [&](uint16_t g, bool fraction) {
    put(uint8_t(g / 1000), fraction);
    put(uint8_t(g / 100 % 10), fraction);
    put(uint8_t(g / 10 % 10), fraction);
    put(uint8_t(g % 10), fraction);
  };
  for (int32_t w = h.Weight; w >= 0 && !overflow; --w) put4(group(w), false);
  int32_t intDigits = n;
  const int32_t lowest = h.Weight - h.Count + 1;
  for (int32_t w = -1; w >= lowest && !overflow; --w) put4(group(w), true);
  if (overflow) OutOfRange("NUMERIC", "an FMT-BCD field (64 digits)");
  n = std::max(intDigits, lastNonZero + 1);
  if (n - intDigits > MaxFMTBcdPlaces) OutOfRange("NUMERIC", "an FMT-BCD field (63 places)");
  if (n == 0) {
    // Zero: one integer digit.
    digits[n++] = 0;
    intDigits = 1;
  }

  TBcd bcd;
  for (int32_t k = 0; k < n; ++k) {
    if (k % 2 == 0)
      bcd.Fraction[k / 2] = static_cast<uint8_t>(digits[k] << 4);
    else
      bcd.Fraction[k / 2] = static_cast<uint8_t>(bcd.Fraction[k / 2] | digits[k]);
  }
  bcd.Precision = static_cast<uint8_t>(n);
  bcd.SignSpecialPlaces = static_cast<uint8_t>((n - intDigits) | (h.Sign == NumericNegative ? 0x80 : 0));
  std::memcpy(dest, &bcd, sizeof bcd);
}

// ---- Dates and times into date-time fields -------------------------------------------------------

void TPgBinaryConverter::ReadDate(TPgBufferProvider& source, int32_t size, void* dest) {
  CheckSize("date", size, 4);
  int32_t days = source.ReadInt32();
  double result = double(365260000 + int64_t(days) * 10000) / 10000.0;
  // Both infinities, and any date beyond the date-time range, end at its
  // bounds.
  if (result < MinDateTime) result = MinDateTime;
  if (result > MaxDateTime) result = MaxDateTime;
  Marshal::Write<double>(dest, 0, result);
}

void TPgBinaryConverter::ReadTime(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes,
                                  bool withTimeZone) {
  CheckSize(withTimeZone ? "timetz" : "time", size, withTimeZone ? 12 : 8);
  int64_t ticks = ReadTimeTicks(source, integerDateTimes);
  if (withTimeZone) source.ReadInt32();  // the time as its zone shows it
  Marshal::Write<double>(dest, 0, static_cast<double>(ticks) / double(PgTicksPerDay));
}

void TPgBinaryConverter::ReadDateTime(TPgBufferProvider& source, int32_t size, void* dest,
                                      bool integerDateTimes, bool withTimeZone) {
  CheckSize(withTimeZone ? "timestamptz" : "timestamp", size, 8);
  int32_t days;
  int64_t ticks;
  SplitTimeStamp(source, integerDateTimes, days, ticks);
  bool infinite = ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity;
  if (withTimeZone && !infinite) UTCTimeToLocalTime(days, ticks);
  Marshal::Write<double>(dest, 0, TPgTimeStamp::ToDateTime(days, ticks));
}

void TPgBinaryConverter::ReadSQLTimeStamp(TPgBufferProvider& source, int32_t size, void* dest,
                                          bool integerDateTimes, uint16_t subDataType) {
  const bool isTime = subDataType == dtTime || subDataType == dtPgTime || subDataType == dtPgTimeTZ;
  int32_t days = 0;
  int64_t ticks;
  if (isTime) {
    CheckSize("time", size, subDataType == dtPgTimeTZ ? 12 : 8);
    ticks = ReadTimeTicks(source, integerDateTimes);
    if (subDataType == dtPgTimeTZ) {
      // The time is the zone's wall clock: UTC is that plus the zone's
      // seconds west.
      AddTimeSpan(days, ticks, int64_t(source.ReadInt32()) * 1000000);
      UTCTimeToLocalTime(days, ticks);
      days = 0;
    }
  } else {
    CheckSize("timestamp", size, 8);
    SplitTimeStamp(source, integerDateTimes, days, ticks);
    bool infinite = ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity;
    if (subDataType == dtPgTimeStampTZ && !infinite) UTCTimeToLocalTime(days, ticks);
  }
  TSQLTimeStamp stamp;
  if (ticks == PgTicksPosInfinity)
    stamp = TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999};
  else if (ticks == PgTicksNegInfinity)
    stamp = TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0};
  else
    TPgTimeStamp::ToSQLTimeStamp(days, ticks, stamp);
  std::memcpy(dest, &stamp, sizeof stamp);
}

// ---- Dates and times into value objects ------------------------------------------------------------

void TPgBinaryConverter::ReadPgDate(TPgBufferProvider& source, int32_t size, void* dest) {
  CheckSize("date", size, 4);
  FieldObject<TCustomPgTimeStamp>(dest, "date")->SetDays(source.ReadInt32());
}

void TPgBinaryConverter::ReadPgTime(TPgBufferProvider& source, int32_t size, void* dest,
                                    bool integerDateTimes, bool withTimeZone, TTimeKind timeKind) {
  CheckSize(withTimeZone ? "timetz" : "time", size, withTimeZone ? 12 : 8);
  auto* time = FieldObject<TCustomPgTimeStamp>(dest, "time");
  time->SetTicks(ReadTimeTicks(source, integerDateTimes));
  if (!withTimeZone) return;
  int32_t zone = -source.ReadInt32();  // seconds east
  time->SetHasTimeZone(true);
  auto* pgTime = dynamic_cast<TPgTime*>(time);
  int32_t days = Today();
  int64_t ticks = time->GetTicks();
  switch (static_cast<uint8_t>(timeKind)) {
    case uint8_t(TTimeKind::tkLocal):
      ServerTimeToLocalTime(days, ticks, zone);
      time->SetTicks(ticks);
      if (pgTime) pgTime->SetTimeZoneOffset(zone);
      break;
    case uint8_t(TTimeKind::tkUTC):
      ServerTimeToUTCTime(days, ticks, zone);
      time->SetTicks(ticks);
      if (pgTime) pgTime->SetTimeZoneOffset(0);
      break;
    default:
      // As the server sent it: the wall clock of its zone, and the zone.
      if (pgTime) pgTime->SetTimeZoneOffset(zone);
      break;
  }
}

void TPgBinaryConverter::ReadPgTimeStamp(TPgBufferProvider& source, int32_t size, void* dest,
                                         bool integerDateTimes, bool withTimeZone, TTimeKind timeKind) {
  CheckSize(withTimeZone ? "timestamptz" : "timestamp", size, 8);
  auto* stamp = FieldObject<TCustomPgTimeStamp>(dest, "timestamp");
  int32_t days;
  int64_t ticks;
  SplitTimeStamp(source, integerDateTimes, days, ticks);
  bool infinite = ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity;
  if (!infinite) stamp->SetDays(days);
  stamp->SetTicks(ticks);
  if (!withTimeZone) return;
  stamp->SetHasTimeZone(true);
  auto* pgStamp = dynamic_cast<TPgTimeStamp*>(stamp);
  if (infinite) return;
  if (timeKind == TTimeKind::tkLocal) {
    int32_t offset = GetUTCOffsetByUTCTime(TPgTimeStamp::ToDateTime(days, ticks), true);
    if (pgStamp) pgStamp->SetTimeZoneOffset(offset);
    UTCTimeToLocalTime(days, ticks, offset);
    stamp->SetDays(days);
    stamp->SetTicks(ticks);
  } else if (pgStamp) {
    // Kept in UTC.
    pgStamp->SetTimeZoneOffset(0);
  }
}

void TPgBinaryConverter::ReadPgInterval(TPgBufferProvider& source, int32_t size, void* dest,
                                        bool integerDateTimes) {
  CheckSize("interval", size, 16);
  auto* interval = FieldObject<TPgInterval>(dest, "interval");
  double seconds = integerDateTimes ? static_cast<double>(source.ReadInt64()) / 1e6 : source.ReadDouble();
  int32_t days = source.ReadInt32();
  int32_t months = source.ReadInt32();
  interval->SetSeconds(seconds);
  interval->SetDays(days);
  interval->SetMonths(months);
  // A zero interval is a value too.
  interval->SetIsNull(false);
}

}  // namespace zel
