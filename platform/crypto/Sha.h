// The SHA-1, SHA-256 and SHA-512 compression functions (FIPS 180-4). Where
// the CPU has the SHA instructions SHA-1 and SHA-256 run on them, else on
// portable code; both give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::crypto {

// Compresses Blocks 64-byte blocks at Data into the chaining words State[0..4]
// (SHA-1) or State[0..7] (SHA-256). Rotate false leaves out the one-bit
// rotation of SHA-1's message schedule (the original SHA); that variant
// always runs on the portable code.
void Sha1Compress(uint32_t* state, const uint8_t* data, size_t blocks, bool rotate = true);
void Sha256Compress(uint32_t* state, const uint8_t* data, size_t blocks);
// SHA-512 (and SHA-384): Blocks 128-byte blocks into State[0..7]; portable
// code everywhere.
void Sha512Compress(uint64_t* state, const uint8_t* data, size_t blocks);

// True when the CPU offers the SHA instructions (and the SSE4.1 they build on).
bool ShaExtensionsAvailable();
// True when the compressions use them: available and not turned off.
bool ShaExtensionsActive();
// Turns the SHA instructions off (false: the portable code runs everywhere)
// or back on where the CPU has them. For comparing and testing both paths;
// takes effect on the next compression of every thread.
void SetShaExtensionsEnabled(bool enabled);

}  // namespace zel::crypto
