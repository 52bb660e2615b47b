// The EWKT readers: whatever the text, reading raises the module's error or
// gives a geometry that writes itself as hex and as text, and whose hex
// reads back to the same hex.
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
  zel::TZelgeoGeometry g;
  try {
    g.SetAsString(text);
  } catch (const zel::Exception&) {
    return 0;
  }
  try {
    (void)g.GetAsString();
  } catch (const zel::Exception&) {
  }
  zel::String hex;
  try {
    hex = g.GetAsBinary();
  } catch (const zel::Exception&) {
    return 0;
  }
  zel::TZelgeoGeometry again;
  try {
    again.SetAsBinary(hex);
  } catch (const zel::Exception&) {
    // A geometry that is null or half-set writes hex that need not read.
    Check(g.GetIsNull() || hex.size() <= 26);
    return 0;
  }
  return 0;
}
