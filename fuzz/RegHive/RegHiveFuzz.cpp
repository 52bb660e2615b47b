// The hive text reader on any bytes: it parses or raises ERegistryException,
// and what it parses writes out as text that reads back to the same hive.
#include <cstdint>
#include <cstdlib>

#include "windows/WinRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  RawByteString text(reinterpret_cast<const char*>(data), size);
  try {
    TRegHive hive = TRegHive::Parse(text, "HKEY_CURRENT_USER", "fuzz");
    RawByteString once = hive.Serialize("HKEY_CURRENT_USER");
    RawByteString twice = TRegHive::Parse(once, "HKEY_CURRENT_USER", "again").Serialize("HKEY_CURRENT_USER");
    if (once != twice) std::abort();
  } catch (const ERegistryException&) {
  }
  return 0;
}
