/*
 * Byte-order, XOR and comparison helpers that work on raw buffers, whose sizes the caller must
 * guarantee.
 */
#include "VqDECUtil/VqDECUtil.h"

#include <cstddef>
#include <cstring>

namespace zel {

void SwapIntegerBuffer(const void* source, void* dest, int count) {
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int i = 0; i < count; ++i) {
    uint32_t w;
    // Copying through a local word allows unaligned buffers, and lets source and dest be the same
    // buffer.
    std::memcpy(&w, s + 4 * i, 4);
    w = SwapInteger(w);
    std::memcpy(d + 4 * i, &w, 4);
  }
}

void SwapInt64Buffer(const void* source, void* dest, int count) {
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int i = 0; i < count; ++i) {
    uint64_t w;
    std::memcpy(&w, s + 8 * i, 8);
    w = SwapInt64(w);
    std::memcpy(d + 8 * i, &w, 8);
  }
}

void XORBuffers(void* buffer, int index, const void* source, int count) {
  if (count <= 0) return;
  // index counts 4-byte words while count is in bytes: index 2 starts at byte 8.
  auto* b = static_cast<uint8_t*>(buffer) + 4 * static_cast<ptrdiff_t>(index);
  auto* s = static_cast<const uint8_t*>(source);
  for (int i = 0; i < count; ++i) b[i] ^= s[i];
}

int DiffBytes(const void* a, const void* b, int count) {
  auto* pa = static_cast<const uint8_t*>(a);
  auto* pb = static_cast<const uint8_t*>(b);
  // The first differing pair decides, compared as unsigned bytes: 0x01 against 0xFF gives -254.
  for (int i = 0; i < count; ++i)
    if (pa[i] != pb[i]) return static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
  return 0;
}

void PutIntBE(uint32_t value, void* buffer, int offset) {
  auto* p = static_cast<uint8_t*>(buffer) + offset;
  // Highest byte first, so 0x01020304 is stored as 01 02 03 04 on any host; offset is in bytes.
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace zel
