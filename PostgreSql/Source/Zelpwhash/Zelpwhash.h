// The password hashes of crypt and MD5 password authentication: the MD5
// digest (RFC 1321) and the traditional DES-based Unix crypt(3).
#pragma once

#include <cstdint>

#include "rtl/Types.h"

namespace zel {

// One running MD5 digest; any number of digests one after the other.
class TMD5 {
public:
  TMD5();
  // The 16-byte RFC 1321 digest of Data, from a fresh state.
  TBytes ComputeHash(const TBytes& data);

private:
  void Init();
  void Calc(const uint8_t* data, int64_t offset, int64_t count);
  void Done();
  void Transform(const uint8_t* block);

  uint64_t FCount = 0;  // bytes fed so far
  uint8_t FBuffer[64] = {};
  uint32_t FDigest[4] = {};
};

class TUnixCrypt {
public:
  // The 13-byte crypt(3) result of Password under Salt: the first two salt
  // bytes as they stand ("A" for each one missing), then eleven characters
  // of "./0-9A-Za-z". Bytes of the password past the eighth are ignored.
  static TBytes Crypt(const TBytes& salt, const TBytes& password);
};

}  // namespace zel
