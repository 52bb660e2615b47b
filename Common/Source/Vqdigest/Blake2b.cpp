// BLAKE2b (RFC 7693): digests of 1 to 64 bytes, optionally keyed.
#include "Vqdigest/Vqdigest.h"

#include <bit>
#include <cstring>

#include "DigestUtil.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

// The eight starting words, equal to those of SHA-512. They are used twice: Initialize copies them
// by way of FIV into FDigest, and Compress loads them afresh into v8 to v15 for each block.
constexpr uint64_t BLAKE2B_IV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                    0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                    0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// Row r gives the order in which round r takes the sixteen message words, two per mixing step.
// There are ten distinct permutations for 12 rounds, so rows 10 and 11 repeat rows 0 and 1 and
// Compress can index by the round number without a modulo.
constexpr uint8_t SIGMA[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                   {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                   {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                   {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                   {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                   {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                   {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                   {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                   {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                   {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                   {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

[[noreturn]] void InvalidArgs() { throw Exception(LoadResString(SInvalidInputArgs)); }

}  // namespace

THash_Blake2b::THash_Blake2b() {
  // FHashSize and FIV must be in place before Initialize, which builds the starting state from
  // both.
  FHashSize = 64;
  std::memcpy(FIV, BLAKE2B_IV, sizeof FIV);
  THash_Blake2b::Initialize();
}

void THash_Blake2b::Initialize() {
  THashAlgorithm::Initialize();
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  FBufLen = 0;
  FFinished = false;
  std::memcpy(FDigest, FIV, sizeof FDigest);
  // Mixes in the first parameter word: digest length in byte 0, key length in byte 1, then fanout
  // 1 and depth 1. A 32-byte digest XORs in 0x01010020, so its result is not a prefix of the
  // 64-byte digest. The key length stays zero until SetKey adds it.
  FDigest[0] ^= 0x01010000u ^ static_cast<uint32_t>(FHashSize);
}

int THash_Blake2b::GetHashSize() { return 64; }
int THash_Blake2b::GetBlockSize() { return 128; }

// Initialize starts an unkeyed message, so a key set earlier is lost: call InitSize first, then
// SetKey, then feed the data.
void THash_Blake2b::InitSize(int hashSize) {
  if (hashSize < 1 || hashSize > 64) InvalidArgs();
  FHashSize = hashSize;
  Initialize();
}

void THash_Blake2b::SetKey(const TBytes& key) {
  if (key.size() > 64) InvalidArgs();
  if (key.empty()) return;
  // The key is the first input block: only a message that has taken no
  // data and no key yet can become keyed.
  if (FCount != 0 || FBufLen != 0 || FFinished) InvalidArgs();
  // Adds the key length to the parameter word that Initialize mixed in; a 32-byte key XORs in
  // 0x2000.
  FDigest[0] ^= static_cast<uint64_t>(key.size()) << 8;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memcpy(FBuffer, key.data(), key.size());
  // The zero-padded key counts as a full block but waits uncompressed, so that HashFinal can still
  // flag it as the last one when no message follows.
  FBufLen = 128;
}

void THash_Blake2b::HashCore(const uint8_t* data, int offset, int count) {
  if (data == nullptr || count <= 0) return;
  data += offset;
  size_t n = static_cast<size_t>(count);
  // A full block is compressed only once more input follows it: the last
  // block of the message is compressed by HashFinal, flagged as the last.
  if (FBufLen > 0) {
    size_t fill = 128 - static_cast<size_t>(FBufLen);
    if (n <= fill) {
      std::memcpy(FBuffer + FBufLen, data, n);
      FBufLen += static_cast<int>(n);
      return;
    }
    std::memcpy(FBuffer + FBufLen, data, fill);
    // Compress reads FCount, so the counter has to include the block before the call.
    FCount += 128;
    Compress(FBuffer, false);
    FBufLen = 0;
    data += fill;
    n -= fill;
  }
  // Strictly greater, so 1 to 128 bytes are left for FBuffer. With an empty buffer, 300 bytes
  // compress two blocks and leave 44, with FCount at 256.
  while (n > 128) {
    FCount += 128;
    Compress(data, false);
    data += 128;
    n -= 128;
  }
  std::memcpy(FBuffer, data, n);
  FBufLen = static_cast<int>(n);
}

TBytes THash_Blake2b::HashFinal() {
  // Counts the waiting bytes but not the zero fill: 256 becomes 300 in the case above. An empty
  // unkeyed message compresses one zero block with a count of 0.
  FCount += static_cast<uint64_t>(FBufLen);
  std::memset(FBuffer + FBufLen, 0, 128 - static_cast<size_t>(FBufLen));
  Compress(FBuffer, true);
  std::memset(FBuffer, 0, sizeof FBuffer);
  FBufLen = 0;
  FFinished = true;
  uint8_t out[64];
  for (int k = 0; k < 8; ++k) StoreLE64(out + 8 * k, FDigest[k]);
  return TBytes(out, out + FHashSize);
}

// Expands to eight statements that assign a, b, c and d, so it needs variables there and cannot be
// the unbraced body of an if or a loop.
#define B2B_G(a, b, c, d, x, y) \
  a = a + b + (x);              \
  d = std::rotr(d ^ a, 32);     \
  c = c + d;                    \
  b = std::rotr(b ^ c, 24);     \
  a = a + b + (y);              \
  d = std::rotr(d ^ a, 16);     \
  c = c + d;                    \
  b = std::rotr(b ^ c, 63)

void THash_Blake2b::Compress(const uint8_t* block, bool last) {
  uint64_t m[16];
  for (int k = 0; k < 16; ++k) m[k] = LoadLE64(block + 8 * k);
  uint64_t v0 = FDigest[0], v1 = FDigest[1], v2 = FDigest[2], v3 = FDigest[3];
  uint64_t v4 = FDigest[4], v5 = FDigest[5], v6 = FDigest[6], v7 = FDigest[7];
  uint64_t v8 = BLAKE2B_IV[0], v9 = BLAKE2B_IV[1], v10 = BLAKE2B_IV[2], v11 = BLAKE2B_IV[3];
  uint64_t v12 = BLAKE2B_IV[4] ^ FCount, v13 = BLAKE2B_IV[5];
  // Inverting this word sets the last block apart from the others.
  uint64_t v14 = last ? ~BLAKE2B_IV[6] : BLAKE2B_IV[6], v15 = BLAKE2B_IV[7];
  for (int r = 0; r < 12; ++r) {
    const uint8_t* s = SIGMA[r];
    B2B_G(v0, v4, v8, v12, m[s[0]], m[s[1]]);
    B2B_G(v1, v5, v9, v13, m[s[2]], m[s[3]]);
    B2B_G(v2, v6, v10, v14, m[s[4]], m[s[5]]);
    B2B_G(v3, v7, v11, v15, m[s[6]], m[s[7]]);
    // The four steps above mix the columns of the 4 by 4 state; these four mix its diagonals.
    B2B_G(v0, v5, v10, v15, m[s[8]], m[s[9]]);
    B2B_G(v1, v6, v11, v12, m[s[10]], m[s[11]]);
    B2B_G(v2, v7, v8, v13, m[s[12]], m[s[13]]);
    B2B_G(v3, v4, v9, v14, m[s[14]], m[s[15]]);
  }
  FDigest[0] ^= v0 ^ v8;
  FDigest[1] ^= v1 ^ v9;
  FDigest[2] ^= v2 ^ v10;
  FDigest[3] ^= v3 ^ v11;
  FDigest[4] ^= v4 ^ v12;
  FDigest[5] ^= v5 ^ v13;
  FDigest[6] ^= v6 ^ v14;
  FDigest[7] ^= v7 ^ v15;
}

}  // namespace zel
