// Helpers for comparing values with the scratch server's binary results.
#pragma once

#include <cstdint>
#include <string>

namespace zeltest {

// Decodes big-endian numbers from raw bytes: BigEndian gathers n bytes, at most 8 to fit the
// result, and the typed readers reinterpret them, so FF FF becomes -1 as an int16. Input that is
// too short throws from at().
inline uint64_t BigEndian(const std::string& bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return v;
}
inline int16_t BinInt16(const std::string& b, size_t at = 0) {
  return static_cast<int16_t>(BigEndian(b, at, 2));
}
inline int32_t BinInt32(const std::string& b, size_t at = 0) {
  return static_cast<int32_t>(BigEndian(b, at, 4));
}
inline int64_t BinInt64(const std::string& b, size_t at = 0) {
  return static_cast<int64_t>(BigEndian(b, at, 8));
}
inline double BinFloat8(const std::string& b, size_t at = 0) {
  uint64_t bits = BigEndian(b, at, 8);
  double d;
  static_assert(sizeof d == sizeof bits);
  // Copies the bit pattern; a cast would convert the integer's value.
  __builtin_memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace zeltest
