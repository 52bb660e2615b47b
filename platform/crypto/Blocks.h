// The block buffering and the Merkle-Damgard padding that the digests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel::crypto {

// Feeds Count bytes at Data into a digest of B-byte blocks whose partial
// block (Pending bytes) sits in Buffer: the partial block is filled first,
// the run of whole blocks is compressed straight from Data in one call, the
// tail is kept. Compress(Blocks, N) compresses N blocks.
template <unsigned B, class Compress>
inline void BufferBlocks(const uint8_t* data, size_t count, uint8_t* buffer, unsigned pending,
                         Compress&& compress) {
  if (pending > 0) {
    if (count < B - pending) {
      std::memcpy(buffer + pending, data, count);
      return;
    }
    std::memcpy(buffer + pending, data, B - pending);
    compress(static_cast<const uint8_t*>(buffer), size_t{1});
    data += B - pending;
    count -= B - pending;
  }
  if (count >= B) {
    compress(data, count / B);
    data += count - count % B;
    count %= B;
  }
  if (count > 0) std::memcpy(buffer, data, count);
}

// The padding of a B-byte-block digest whose partial block (Pending bytes)
// sits in Buffer: 80h, zeros up to the length field of LengthBytes at the
// block's end (an extra block when it no longer fits, compressed as
// Compress(Buffer, 1)). Leaves the length field for the caller to fill, then
// to compress.
template <unsigned B, unsigned LengthBytes, class Compress>
inline void PadToLength(uint8_t* buffer, unsigned pending, Compress&& compress) {
  buffer[pending++] = 0x80;
  if (pending > B - LengthBytes) {
    std::memset(buffer + pending, 0, B - pending);
    compress(static_cast<const uint8_t*>(buffer), size_t{1});
    pending = 0;
  }
  std::memset(buffer + pending, 0, B - LengthBytes - pending);
}

}  // namespace zel::crypto
