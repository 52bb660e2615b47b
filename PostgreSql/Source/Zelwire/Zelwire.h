// The PostgreSQL frontend/backend protocol client.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

// Server encoding name to code page: the first row of CodePages whose name
// equals Name without regard to letter case; 0 for an empty or unknown name.
uint32_t EncodingToCodePage(std::string_view name);
// Code page to server encoding name: the first row with exactly that code
// page; "" when none.
String CodePageToEncoding(uint32_t codePage);

}  // namespace zel
