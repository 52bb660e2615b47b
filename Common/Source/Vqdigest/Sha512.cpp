// SHA-512 and SHA-384 (FIPS 180-4): 128-byte blocks, 64-bit words.
#include "Vqdigest/Vqdigest.h"

#include <cstring>

#include "DigestUtil.h"
#include "crypto/Sha.h"

namespace zel {

THash_SHA2_512::THash_SHA2_512() { THash_SHA2_512::Initialize(); }

// The count and the buffer are reset together because HashCore derives the fill of FBuffer from
// FCount.
void THash_SHA2_512::Initialize() {
  THashAlgorithm::Initialize();
  static constexpr uint64_t iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::memcpy(FDigest, iv, sizeof iv);
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
}

int THash_SHA2_512::GetHashSize() { return 64; }
int THash_SHA2_512::GetBlockSize() { return 128; }

THash_SHA2_384::THash_SHA2_384() { THash_SHA2_384::Initialize(); }

// The base call loads the SHA-512 words, so the SHA-384 words have to replace them after it.
void THash_SHA2_384::Initialize() {
  THash_SHA2_512::Initialize();
  static constexpr uint64_t iv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  std::memcpy(FDigest, iv, sizeof iv);
}

int THash_SHA2_384::GetHashSize() { return 48; }

void THash_SHA2_512::HashCore(const uint8_t* data, int offset, int count) {
  if (data == nullptr || count <= 0) return;
  // Taken before FCount grows: with 120 bytes counted and 20 more, i is 120 and FCount becomes
  // 140.
  unsigned i = static_cast<unsigned>(FCount % 128);
  FCount += static_cast<uint64_t>(count);
  BufferBlocks<128>(data + offset, static_cast<size_t>(count), FBuffer, i,
                    [this](const uint8_t* b, size_t n) { crypto::Sha512Compress(FDigest, b, n); });
}

TBytes THash_SHA2_512::HashFinal() {
  // Reserves 16 bytes for the length, so a fill of up to 111 bytes ends in one block and 112 or
  // more needs two.
  PadToLength<128, 16>(FBuffer, static_cast<unsigned>(FCount % 128),
                       [this](const uint8_t* b, size_t) { Transform(b); });
  // The length is a 128-bit count of bits in two halves. These are the three bits that the shift
  // by 3 below pushes out: 2^61 bytes give 1 here and 0 there.
  StoreBE64(FBuffer + 112, FCount >> 61);
  StoreBE64(FBuffer + 120, FCount << 3);
  Transform(FBuffer);
  std::memset(FBuffer, 0, sizeof FBuffer);
  TBytes out(64);
  for (int k = 0; k < 8; ++k) StoreBE64(out.data() + 8 * k, FDigest[k]);
  // Keeps the front of the 64 bytes, which is how SHA-384 shares this method. FDigest stays in its
  // finished state, so Initialize must precede another message.
  out.resize(static_cast<size_t>(Get_HashSize()));
  return out;
}

void THash_SHA2_512::Transform(const uint8_t* block) { crypto::Sha512Compress(FDigest, block, 1); }

}  // namespace zel
