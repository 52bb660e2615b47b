// Case mapping of ASCII letters only, byte for byte, for switches, tags and
// the fixed names the run compares with (private to the setup utility).
#pragma once

#include <string_view>

#include "rtl/StrUtils.h"
#include "rtl/Types.h"

namespace zel {

inline String UpperAscii(std::string_view s) {
  String out(s);
  for (char& c : out) c = UpCaseAscii(c);
  return out;
}

inline String LowerAscii(std::string_view s) {
  String out(s);
  for (char& c : out) c = LowCaseAscii(c);
  return out;
}

}  // namespace zel
