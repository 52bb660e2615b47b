// What the binary writers and readers share: the conversion errors they
// raise and the access to the value objects behind record handles.
#pragma once

#include <cstdint>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/ResStrings.h"

namespace zel::bincodec {

inline constexpr ResString SUnsupportedParamType{"SUnsupportedParamType", "unsupported parameter type"};
inline constexpr ResString SBinaryValueInvalid{"SBinaryValueInvalid", "Invalid binary %s value: %s"};
inline constexpr ResString SBinaryColumnInvalid{"SBinaryColumnInvalid", "Column \"%s\": %s"};
inline constexpr ResString SValueOutOfRange{"SValueOutOfRange", "Value %s does not fit in %s"};

// Raises EConvertError for malformed server bytes of a value of the kind.
[[noreturn]] void BadValue(const char* kind, const String& why);
// The value's byte count must be exactly expected.
inline void CheckSize(const char* kind, int32_t size, int32_t expected) {
  if (size != expected) BadValue(kind, Format("%d bytes where %d are expected", {size, expected}));
}
[[noreturn]] void OutOfRange(const String& value, const char* target);

// The shared object behind the handle at dest, as the class the field must
// hold; a field without one (or with another kind) raises.
template <typename T>
T* FieldObject(void* dest, const char* kind) {
  void* handle = Marshal::ReadPtr(dest);
  T* object = handle ? dynamic_cast<T*>(TSharedObject::GetGCHandleTarget(handle)) : nullptr;
  if (!object) BadValue(kind, "the field holds no value object of its kind");
  return object;
}

// The connection's settings with the defaults of a current server when
// there is no connection (a unit of bytes in memory).
inline bool IntegerDateTimes(const TPgSQLConnection* connection) {
  return connection ? connection->FIntegerDateTimes : true;
}
inline bool Money64(const TPgSQLConnection* connection) {
  return connection ? connection->VersionIsEqualOrHigher(8, 3) : true;
}

// Reads and drops count bytes.
void Skip(TPgBufferProvider& source, int64_t count);

}  // namespace zel::bincodec
