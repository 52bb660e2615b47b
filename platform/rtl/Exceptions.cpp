/*
 * Builds the messages for failed assertions and failed system calls and throws them as
 * EAssertionFailed and EOSError, with source paths cut to their last component.
 */
#include "rtl/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace zel {

static String BaseName(const String& path) {
  auto pos = path.find_last_of("/\\");
  return pos == String::npos ? path : path.substr(pos + 1);
}

// The base class is constructed before FFile and reads file too, so neither use may move from it.
EAssertionFailed::EAssertionFailed(String text, String file, int line)
    : Exception((text.empty() ? String("Assertion failure") : text) + " (" + BaseName(file) + ", line " +
                std::to_string(line) + ")"),
      FFile(BaseName(file)),
      FLine(line) {}

void AssertionFailed(const char* text, const char* file, int line) {
  throw EAssertionFailed(text ? text : "", file ? file : "", line);
}

String SysErrorMessage(int errorCode) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be in buf.
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  return text ? String(text) : String();
}

// errno is read at once, so a caller must not run anything that could change it after the failing
// call.
void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int errorCode) {
  String message = errorCode != 0 ? "System Error.  Code: " + std::to_string(errorCode) + ".\n" +
                                        SysErrorMessage(errorCode)
                                  : String("A call to an OS function failed");
  throw EOSError(message, errorCode);
}

}  // namespace zel
