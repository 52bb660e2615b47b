// A program file's fixed version information (VS_FIXEDFILEINFO), read from
// the version resource of a PE image.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

inline constexpr uint32_t VS_FFI_SIGNATURE = 0xFEEF04BDu;

struct TVSFixedFileInfo {
  uint32_t dwSignature = 0;
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};

// Walks the image's headers, section table and resource tree to the first
// RT_VERSION resource; false when the image is not a PE file or has no
// version resource with a fixed part. Every offset is checked against the
// image, so any bytes at all may be given.
bool FindFixedFileInfo(std::string_view image, TVSFixedFileInfo& info);

// The same for a file (a Windows path); false also when it cannot be read.
bool GetFileFixedInfo(const String& winPath, TVSFixedFileInfo& info);

}  // namespace zel

namespace zel {

// The running system's version as the system's version query reports it.
// There is no such system here: the answer is a setting, 10.0 until changed,
// and a major version of 0 makes the query fail.
struct TOSVersionInfo {
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
};
bool GetVersionEx(TOSVersionInfo& info);
void SetSystemVersion(uint32_t major, uint32_t minor, uint32_t build = 0);

}  // namespace zel
