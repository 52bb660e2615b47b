/*
 * Turns a BCD record into a signed binary integer by feeding its digits one at a time into 32-bit
 * limbs, and gives the magnitude back as little-endian bytes.
 */
#include "access/VqBigInteger.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace zel {

TBigInteger::TBigInteger(const TBcd& bcd) {
  int places = bcd.Places();
  if (bcd.Precision > MaxFMTBcdDigits || places > bcd.Precision)
    throw EConvertError(Format("Invalid BCD record (precision %d, places %d)", {int(bcd.Precision), places}));
  for (int i = 0; i < bcd.Precision; ++i) {
    uint8_t b = bcd.Fraction[i / 2];
    uint32_t digit = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    if (digit > 9) throw EConvertError("Invalid BCD record (digit out of range)");
    // FMagnitude := FMagnitude * 10 + digit
    uint64_t carry = digit;
    for (uint32_t& limb : FMagnitude) {
      uint64_t v = uint64_t(limb) * 10 + carry;
      limb = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    // A new limb is added just for a nonzero carry, so leading zero digits add none and zero keeps
    // an empty magnitude; digits 4, 2 give 4, then 4 * 10 + 2 = 42.
    if (carry != 0) FMagnitude.push_back(static_cast<uint32_t>(carry));
  }
  FNegative = bcd.IsNegative() && !FMagnitude.empty();
}

TBytes TBigInteger::GetBytesLE() const {
  TBytes out;
  out.reserve(FMagnitude.size() * 4);
  for (uint32_t limb : FMagnitude)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(limb >> (8 * k)));
  while (out.size() > 1 && out.back() == 0) out.pop_back();
  if (out.empty()) out.push_back(0);
  return out;
}

}  // namespace zel
