// Cryptographically secure random bytes from the operating system.
#pragma once

#include <cstddef>

#include "rtl/Types.h"

namespace zel {

// Fills count bytes at buffer; raises EOSError if the system source fails.
void SecureRandomBytes(void* buffer, size_t count);
TBytes SecureRandomBytes(size_t count);

}  // namespace zel
