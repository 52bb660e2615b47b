// SHA-1, SHA-224 and SHA-256 (FIPS 180-4) on the 64-byte-block line of MD4.
#include "Vqdigest/Vqdigest.h"

#include <cstring>

#include "DigestUtil.h"
#include "crypto/Sha.h"

namespace zel {

// --- The big-endian finish shared by SHA-1 and SHA-256 ----------------------

void THash_SHA::Done() {
  // Must come first: it compresses the final block or blocks, and the words are turned into bytes
  // only after that.
  PadAndCompress(true);
  uint8_t bytes[sizeof FDigest];
  for (int k = 0; k < 8; ++k) StoreBE32(bytes + 4 * k, FDigest[k]);
  std::memcpy(FDigest, bytes, sizeof bytes);
}

// --- SHA-1 ------------------------------------------------------------------

THash_SHA1::THash_SHA1() { THash_SHA1::Initialize(); }

// The THash_MD4 starting state already holds the five words of SHA-1, so no others are loaded
// here.
void THash_SHA1::Initialize() {
  FRotate = true;
  THash_MD4::Initialize();
}

int THash_SHA1::GetHashSize() { return 20; }

// The one-block form, which PadAndCompress calls for the padded end; runs of whole blocks from
// HashCore go through TransformBlocks. Both pass FRotate, so a message is treated alike
// throughout.
void THash_SHA1::Transform(const uint8_t* block) { crypto::Sha1Compress(FDigest, block, 1, FRotate); }

void THash_SHA1::TransformBlocks(const uint8_t* data, size_t blocks) {
  crypto::Sha1Compress(FDigest, data, blocks, FRotate);
}

// --- SHA-256 and SHA-224 ----------------------------------------------------

THash_SHA2_256::THash_SHA2_256() { THash_SHA2_256::Initialize(); }

void THash_SHA2_256::Initialize() {
  // Resets the count and buffer, but also writes the MD4 words to FDigest, so the SHA-256 words
  // must be copied afterwards.
  THash_MD4::Initialize();
  static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(FDigest, iv, sizeof iv);
}

int THash_SHA2_256::GetHashSize() { return 32; }

THash_SHA2_224::THash_SHA2_224() { THash_SHA2_224::Initialize(); }

// SHA-224 is SHA-256 with other starting words and a shorter result. All eight words take part in
// the compression, though the 28-byte digest leaves out the last.
void THash_SHA2_224::Initialize() {
  THash_SHA2_256::Initialize();
  static constexpr uint32_t iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  std::memcpy(FDigest, iv, sizeof iv);
}

int THash_SHA2_224::GetHashSize() { return 28; }

void THash_SHA2_256::Transform(const uint8_t* block) { crypto::Sha256Compress(FDigest, block, 1); }

void THash_SHA2_256::TransformBlocks(const uint8_t* data, size_t blocks) {
  crypto::Sha256Compress(FDigest, data, blocks);
}

}  // namespace zel
