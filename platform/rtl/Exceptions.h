// The exception family: every failure of the library derives from Exception.
#pragma once

#include <exception>
#include <string>

#include "rtl/Types.h"

namespace zel {

class Exception : public std::exception {
public:
  explicit Exception(String message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return FMessage.c_str(); }
  const String& GetMessage() const noexcept { return FMessage; }
  void SetMessage(String message) { FMessage = std::move(message); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  String FMessage;
};

// Declares a class derived from Exception that keeps the base constructors
// and reports its own class name.
#define ZEL_DECLARE_EXCEPTION(Name, Base)                             \
  class Name : public Base {                                          \
  public:                                                             \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

ZEL_DECLARE_EXCEPTION(EConvertError, Exception);
ZEL_DECLARE_EXCEPTION(EArgumentException, Exception);
ZEL_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
ZEL_DECLARE_EXCEPTION(EStreamError, Exception);
ZEL_DECLARE_EXCEPTION(EListError, Exception);
ZEL_DECLARE_EXCEPTION(EVariantError, Exception);
ZEL_DECLARE_EXCEPTION(EOverflow, Exception);
ZEL_DECLARE_EXCEPTION(EInvalidCast, Exception);
// A data-access error that components report (the server's errors among
// them); a login form counts a failed attempt by it.
ZEL_DECLARE_EXCEPTION(EKdError, Exception);

// An operating-system call failed; ErrorCode is errno (or the system's code).
class EOSError : public Exception {
public:
  EOSError(String message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  int GetErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EOSError"; }

private:
  int FErrorCode;
};

// A state that cannot arise in correct use. The message reads
// "<text> (<file>, line <n>)"; the text defaults to "Assertion failure".
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(String text, String file, int line);
  const String& GetFile() const noexcept { return FFile; }
  int GetLine() const noexcept { return FLine; }
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }

private:
  String FFile;
  int FLine;
};

[[noreturn]] void AssertionFailed(const char* text, const char* file, int line);

// Raises EOSError for errno (or the given code) with the system's text.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
String SysErrorMessage(int errorCode);

}  // namespace zel

// ZEL_ASSERT(cond) / ZEL_ASSERT_MSG(cond, text): raise EAssertionFailed naming
// this source file and line when cond is false. Always on.
#define ZEL_ASSERT(cond)                                                          \
  do {                                                                            \
    if (!(cond)) ::zel::AssertionFailed("Assertion failure", __FILE__, __LINE__); \
  } while (0)
#define ZEL_ASSERT_MSG(cond, text)                                   \
  do {                                                               \
    if (!(cond)) ::zel::AssertionFailed((text), __FILE__, __LINE__); \
  } while (0)
