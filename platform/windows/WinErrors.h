// The Windows-style last-error code of the calling thread, and the
// operating-system error raised from it.
#pragma once

#include <cstdint>

#include "rtl/Types.h"

namespace zel {

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_FLAGS = 1004;
inline constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;

uint32_t GetLastError();
void SetLastError(uint32_t errorCode);

// The system's text of one of the codes above.
String Win32ErrorMessage(uint32_t errorCode);

// Raises EOSError for GetLastError() (or the given code), worded as the class
// library words an operating-system error.
[[noreturn]] void RaiseLastWin32Error();
[[noreturn]] void RaiseLastWin32Error(uint32_t errorCode);

}  // namespace zel
