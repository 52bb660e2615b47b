// TGUID: a 128-bit globally unique identifier.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A random (version 4, RFC 4122 variant) GUID from the secure random source.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
String GUIDToString(const TGUID& guid);
// The braced form above, in either case; raises EConvertError
// "'<s>' is not a valid GUID value" otherwise.
TGUID StringToGUID(std::string_view s);

}  // namespace zel
