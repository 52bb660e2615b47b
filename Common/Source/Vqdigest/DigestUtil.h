// Private helpers of the digest module: byte-order loads and stores and the
// block buffering that every digest shares.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "VqDECUtil/VqDECUtil.h"

namespace zel {

// Byte-order loads and stores at any alignment.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? v : SwapInteger(v);
}
inline uint32_t LoadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::big ? v : SwapInteger(v);
}
inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? v : SwapInt64(v);
}
inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::big ? v : SwapInt64(v);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  if (std::endian::native != std::endian::little) v = SwapInteger(v);
  std::memcpy(p, &v, 4);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  if (std::endian::native != std::endian::big) v = SwapInteger(v);
  std::memcpy(p, &v, 4);
}
inline void StoreLE64(uint8_t* p, uint64_t v) {
  if (std::endian::native != std::endian::little) v = SwapInt64(v);
  std::memcpy(p, &v, 8);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  if (std::endian::native != std::endian::big) v = SwapInt64(v);
  std::memcpy(p, &v, 8);
}

inline uint64_t ROR64(uint64_t v, unsigned s) { return (v >> s) | (v << (64 - s)); }
inline uint32_t ROR32(uint32_t v, unsigned s) { return (v >> s) | (v << (32 - s)); }

// Feeds Count bytes at Data into a digest of B-byte blocks whose partial
// block (Pending bytes) sits in Buffer: the partial block is filled first,
// whole blocks are compressed straight from Data, the tail is kept.
template <unsigned B, class Compress>
inline void BufferBlocks(const uint8_t* data, int count, uint8_t* buffer, unsigned pending,
                         Compress&& compress) {
  size_t n = static_cast<size_t>(count);
  if (pending > 0) {
    if (n < B - pending) {
      std::memcpy(buffer + pending, data, n);
      return;
    }
    std::memcpy(buffer + pending, data, B - pending);
    compress(buffer);
    data += B - pending;
    n -= B - pending;
  }
  while (n >= B) {
    compress(data);
    data += B;
    n -= B;
  }
  if (n > 0) std::memcpy(buffer, data, n);
}

// The Merkle-Damgard padding of a B-byte-block digest whose partial block
// (Pending bytes) sits in Buffer: 80h, zeros up to the length field of
// LengthBytes at the block's end (an extra block when it no longer fits).
// Leaves the length field for the caller to fill, then to compress.
template <unsigned B, unsigned LengthBytes, class Compress>
inline void PadToLength(uint8_t* buffer, unsigned pending, Compress&& compress) {
  buffer[pending++] = 0x80;
  if (pending > B - LengthBytes) {
    std::memset(buffer + pending, 0, B - pending);
    compress(buffer);
    pending = 0;
  }
  std::memset(buffer + pending, 0, B - LengthBytes - pending);
}

}  // namespace zel
