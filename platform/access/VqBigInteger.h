// TBigInteger: a signed integer of any size, as far as the modules need one.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/Bcd.h"
#include "rtl/Types.h"

namespace zel {

class TBigInteger {
public:
  TBigInteger() = default;
  // The unscaled integer of Bcd: its digits without the decimal point, with
  // its sign. An invalid record (precision above 64, places above the
  // precision, a digit above 9) raises EConvertError.
  explicit TBigInteger(const TBcd& bcd);

  bool IsZero() const { return FMagnitude.empty(); }
  bool IsNegative() const { return FNegative; }
  // The magnitude's bytes, least significant first, without high zero bytes
  // (zero gives one zero byte).
  TBytes GetBytesLE() const;

private:
  bool FNegative = false;
  std::vector<uint32_t> FMagnitude;  // 32-bit limbs, least significant first
};

}  // namespace zel
