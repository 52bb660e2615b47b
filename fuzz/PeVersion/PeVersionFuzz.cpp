// The version-resource walk on any bytes: no read outside the image, and a
// result only with the fixed part's signature.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "windows/WinVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TVSFixedFileInfo info;
  if (zel::FindFixedFileInfo(std::string_view(reinterpret_cast<const char*>(data), size), info) &&
      info.dwSignature != zel::VS_FFI_SIGNATURE)
    std::abort();
  return 0;
}
