/*
 * Keeps one last-error code per thread and turns it into text or a thrown EOSError. Failing code
 * stores its code with SetLastError; RaiseLastWin32Error without an argument reads it back, so no
 * other call may overwrite it in between.
 */
#include "windows/WinErrors.h"

#include <string>

#include "rtl/Exceptions.h"

namespace zel {

namespace {
thread_local uint32_t tLastError = ERROR_SUCCESS;
}

uint32_t GetLastError() { return tLastError; }

void SetLastError(uint32_t errorCode) { tLastError = errorCode; }

String Win32ErrorMessage(uint32_t errorCode) {
  switch (errorCode) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_FLAGS: return "Invalid flags.";
    case ERROR_NO_UNICODE_TRANSLATION:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    default: return "Unknown error " + std::to_string(errorCode) + ".";
  }
}

void RaiseLastWin32Error() { RaiseLastWin32Error(GetLastError()); }

void RaiseLastWin32Error(uint32_t errorCode) {
  // Code 5 gives "System Error.  Code: 5." and "Unknown error 5." on the next line. ERROR_SUCCESS
  // names no cause, so it gets the general sentence, but it still throws.
  String message = errorCode != ERROR_SUCCESS ? "System Error.  Code: " + std::to_string(errorCode) + ".\n" +
                                                    Win32ErrorMessage(errorCode)
                                              : String("A call to an OS function failed");
  throw EOSError(message, static_cast<int>(errorCode));
}

}  // namespace zel
