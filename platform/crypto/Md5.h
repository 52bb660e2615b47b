// The MD5 compression function (RFC 1321).
#pragma once

#include <cstdint>

namespace zel::crypto {

// Compresses one 64-byte block, read as sixteen little-endian words, into
// the chaining words State[0..3] (A, B, C, D).
void Md5Compress(uint32_t* state, const uint8_t* block);

}  // namespace zel::crypto
