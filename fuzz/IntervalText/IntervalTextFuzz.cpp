// The interval parser on arbitrary text. Bad text may only raise
// EConvertError; text that parses must come back as the same parts through
// the text we write.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t months = 0, days = 0;
  double seconds = 0;
  try {
    TPgInterval::FromString(text, months, days, seconds);
  } catch (const EConvertError&) {
    return 0;
  }
  // Within the range where a double holds every microsecond.
  if (!(std::fabs(seconds) < 1e9)) return 0;
  std::string back = TPgInterval::ConvertToString(months, days, seconds);
  int32_t months2 = 0, days2 = 0;
  double seconds2 = 0;
  TPgInterval::FromString(back, months2, days2, seconds2);
  if (months2 != months || days2 != days || std::llround(seconds2 * 1e6) != std::llround(seconds * 1e6))
    abort();
  return 0;
}
