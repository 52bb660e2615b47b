// TPgNumeric: one NUMERIC value exactly, in the server's layout: a sign word,
// a weight (the power of 10000 of the first group), a display scale and the
// base-10000 digit groups, most significant first. The binary wire form is
// these fields in the order DigitCount, Weight, Sign, Scale, Digits.
#pragma once

#include <cstdint>
#include <vector>

#include "Zeltypes/DateTimeValues.h"
#include "rtl/Bcd.h"

namespace zel {

using TDigitArray = std::vector<uint16_t>;

inline constexpr int32_t NumericPositive = 0x0000;
inline constexpr int32_t NumericNegative = 0x4000;
inline constexpr int32_t NumericNaN = 0xC000;
inline constexpr int32_t NumericPosInfinity = 0xD000;
inline constexpr int32_t NumericNegInfinity = 0xF000;
// A setter gives a value at most this many groups (1,000 decimal digits).
inline constexpr int32_t NumericMaxGroups = 250;

// Powers of 10000 for the conversions (index e: 10000^e), and for the
// engine's reader into four-decimal fixed point (index k: 10^(4(k+1))).
extern const double DecimalArray[8];
extern const int64_t DecimalArrayInt[5];
extern const int64_t DecimalArrayBCD[4];
extern const uint16_t DecMultiplier[4];

class TPgNumeric : public TPgSharedObject {
public:
  using TPgSharedObject::Assign;

  // A NULL value with no groups.
  TPgNumeric();
  explicit TPgNumeric(const String& value);
  explicit TPgNumeric(double value);
  explicit TPgNumeric(int64_t value);
  explicit TPgNumeric(int32_t value) : TPgNumeric(int64_t(value)) {}
  // For the engine's binary reader: groups of 0 to be filled through Digits,
  // not NULL; no limit on the count.
  TPgNumeric(int32_t digitCount, int32_t weight, int32_t scale, int32_t sign);
  TPgNumeric(int32_t weight, int32_t scale, int32_t sign, const TDigitArray& digits);
  ~TPgNumeric() override;

  // Text with the local decimal separator; ToText with the separator of the
  // given settings (the invariant ones give the server's form). The fraction
  // is padded with zeros to the display scale, as the server prints it, so
  // that the text reads back as the same NUMERIC (1.50, not 1.5).
  String GetAsString() const override;
  String ToText(const TFormatSettings& fs) const;
  // Reads the server's NUMERIC text (either '.' or the local separator);
  // "NaN", "Infinity" and "-Infinity" exactly. Raises EConvertError
  // "Invalid NUMERIC string: '<text>'", or "Invalid numeric value" past 250
  // groups.
  void SetAsString(const String& value) override;

  // Integer conversions raise EConvertError for a value with a fraction
  // (SCannotConvertType) and for one out of the target's range.
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t GetAsLargeint() const;
  void SetAsLargeint(int64_t value);
  // The nearest double; NaN and the infinities as such.
  double GetAsFloat() const;
  // 15 significant digits when the value has a fraction, 18 when it has
  // none; NaN and the infinities as the special values.
  void SetAsFloat(double value);
  TBcd GetAsBCD() const;
  void SetAsBCD(const TBcd& value);

  // -1, 0 or 1; NumericNaN (0xC000) when either is NaN.
  static int32_t Compare(const TPgNumeric& numeric1, const TPgNumeric& numeric2);
  void Assign(const TPgNumeric& source);
  void Clear();

  bool GetIsNaN() const { return FDigitCount == 0 && FSign == NumericNaN; }
  bool GetIsInfinity() const { return FDigitCount == 0 && FSign == NumericPosInfinity; }
  bool GetIsNegInfinity() const { return FDigitCount == 0 && FSign == NumericNegInfinity; }

  int32_t GetDigitCount() const { return FDigitCount; }
  int32_t GetWeight() const { return FWeight; }
  int32_t GetSign() const { return FSign; }
  int32_t GetScale() const { return FScale; }
  const TDigitArray& GetDigits() const { return FDigits; }
  TDigitArray& Digits() { return FDigits; }

private:
  void Strip();
  void SetDigitCount(int32_t value);
  [[noreturn]] static void InvalidText(const String& value);

  int32_t FDigitCount = 0;
  int32_t FWeight = 0;
  int32_t FSign = 0;
  int32_t FScale = 0;
  TDigitArray FDigits;
};

}  // namespace zel
