#include "rtl/Guid.h"

#include <cstdio>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Random.h"

namespace zel {

TGUID CreateGUID() {
  uint8_t b[16];
  SecureRandomBytes(b, sizeof b);
  TGUID g;
  g.D1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  g.D2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.D3 = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

String GUIDToString(const TGUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

TGUID StringToGUID(std::string_view s) {
  auto fail = [&]() -> TGUID { throw EConvertError(Format("'%s' is not a valid GUID value", {s})); };
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return fail();
  uint8_t bytes[16];
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
      if (s[pos] != '-') return fail();
      ++pos;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = s[pos++];
      int n = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (n < 0) return fail();
      v = v * 16 + n;
    }
    bytes[i] = static_cast<uint8_t>(v);
  }
  TGUID g;
  g.D1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  return g;
}

}  // namespace zel
