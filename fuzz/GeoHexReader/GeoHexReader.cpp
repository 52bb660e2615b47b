// The hex EWKB readers: whatever the text, reading either raises the
// module's error or gives a geometry whose own hex reads back to the same
// hex.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Zelgeo/Zelgeo.h"
#include "rtl/Exceptions.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int setter = 0; setter < 2; ++setter) {
    zel::TZelgeoGeometry g;
    try {
      if (setter == 0)
        g.SetAsBinary(text);
      else
        g.SetAsString(text);
    } catch (const zel::Exception&) {
      continue;
    }
    zel::String hex;
    try {
      hex = g.GetAsBinary();
    } catch (const zel::Exception&) {
      continue;
    }
    zel::TZelgeoGeometry again;
    again.SetAsBinary(hex);
    Check(again.GetAsBinary() == hex);
    try {
      (void)g.GetAsString();
    } catch (const zel::Exception&) {
    }
  }
  return 0;
}
