// Private to Vqencrypt: the published constant tables and the byte-order
// helpers the cipher sources share.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VqSymmetricAlgorithm/VqSymmetricAlgorithm.h"
#include "crypto/Bytes.h"
#include "rtl/Types.h"

namespace zel::cipher_tables {

extern const uint32_t BlowfishP[18];
extern const uint32_t BlowfishS[4][256];
extern const uint32_t CastS[8][256];
extern const uint8_t RC2PiTable[256];

using crypto::LoadBE32;
using crypto::LoadBE64;
using crypto::LoadLE32;
using crypto::StoreBE32;
using crypto::StoreBE64;
using crypto::StoreLE32;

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
