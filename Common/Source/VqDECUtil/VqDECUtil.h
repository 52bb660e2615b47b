// Bit and byte routines shared by the ciphers and the digests.
#pragma once

#include <bit>
#include <cstdint>

namespace zel {

// 32-bit rotate left by Shift mod 32.
constexpr uint32_t ROL(uint32_t value, int shift) { return std::rotl(value, shift); }

// The four low bits of Value in reverse order (0 to 15).
constexpr uint32_t ReverseInt4(uint32_t value) {
  return ((value & 1u) << 3) | ((value & 2u) << 1) | ((value & 4u) >> 1) | ((value & 8u) >> 3);
}

constexpr uint32_t SwapInteger(uint32_t value) { return __builtin_bswap32(value); }
constexpr uint64_t SwapInt64(uint64_t value) { return __builtin_bswap64(value); }

// Count 32-bit (64-bit) words byte-swapped from Source into Dest; Source and
// Dest may be the same buffer. Neither needs to be aligned.
void SwapIntegerBuffer(const void* source, void* dest, int count);
void SwapInt64Buffer(const void* source, void* dest, int count);

// Xors Count bytes of Source into Buffer starting at byte 4 * Index.
void XORBuffers(void* buffer, int index, const void* source, int count);

// 0 when the Count bytes are equal, else the first differing byte of A minus
// that of B (as unsigned bytes).
int DiffBytes(const void* a, const void* b, int count);

// Stores Value big-endian in the four bytes at Buffer + Offset.
void PutIntBE(uint32_t value, void* buffer, int offset);

}  // namespace zel
