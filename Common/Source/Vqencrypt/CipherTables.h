// Private to Vqencrypt: the published constant tables and the byte-order
// helpers the cipher sources share.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VqSymmetricAlgorithm/VqSymmetricAlgorithm.h"
#include "rtl/Types.h"

namespace zel::cipher_tables {

extern const uint32_t BlowfishP[18];
extern const uint32_t BlowfishS[4][256];
extern const uint32_t CastS[8][256];
extern const uint8_t RC2PiTable[256];

inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, uint32_t(v >> 32));
  StoreBE32(p + 4, uint32_t(v));
}
inline uint64_t LoadBE64(const uint8_t* p) { return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4); }

// The key length as InitBegin takes it; a key too long for an int counts as
// the longest int, which no cipher accepts, rather than as its low bits.
inline int KeyBytes(const TBytes& key) {
  return key.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(key.size());
}

// Fills GetContext's answers.
inline void SetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes, int32_t block,
                       int32_t schedule, int32_t minBits, int32_t maxBits, int32_t stepBits) {
  blockBytes = block;
  scheduleSize = schedule;
  keySizes.MinBits = minBits;
  keySizes.MaxBits = maxBits;
  keySizes.StepBits = stepBits;
}

// The block at Data + 4 * Index.
inline uint8_t* BlockAt(void* data, int index) {
  return static_cast<uint8_t*>(data) + 4 * static_cast<std::ptrdiff_t>(index);
}

// Blowfish's state, shared by both byte orders: S-boxes (4 x 256 words), then
// the P-array (18 words).
namespace blowfish {
void LoadInitialState(uint32_t* schedule);
// P[i] xor= the key words (big-endian, key bytes taken cyclically).
void XorKey(uint32_t* schedule, const uint8_t* key, size_t length);
// Refills P and the S-boxes with the chain of encryptions from a zero block.
void Refill(uint32_t* schedule);
void Encrypt(const uint32_t* schedule, uint32_t& l, uint32_t& r);
void Decrypt(const uint32_t* schedule, uint32_t& l, uint32_t& r);
}  // namespace blowfish

}  // namespace zel::cipher_tables
