#include "rtl/Random.h"

#include <sys/random.h>

#include <cerrno>

#include "rtl/Exceptions.h"

namespace zel {

void SecureRandomBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
}

TBytes SecureRandomBytes(size_t count) {
  TBytes out(count);
  SecureRandomBytes(out.data(), count);
  return out;
}

}  // namespace zel
