// SHA-1, SHA-224 and SHA-256 (FIPS 180-4) on the 64-byte-block line of MD4.
#include "Vqdigest/Vqdigest.h"

#include <cstring>

#include "DigestUtil.h"
#include "VqDECUtil/VqDECUtil.h"

namespace zel {

namespace {

// The SHA-1 message schedule (SHABuffer): W[0..15] are the block's words
// read big-endian, W[t] = W[t-3] xor W[t-8] xor W[t-14] xor W[t-16] for t
// from 16 to 79, rotated left by one bit when Rotate is set. The
// compression keeps the last sixteen words only and expands as it goes.
template <bool Rotate>
inline uint32_t SHABuffer(uint32_t* w, int t) {
  uint32_t x = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
  return w[t & 15] = Rotate ? ROL(x, 1) : x;
}

constexpr uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

// --- The big-endian finish shared by SHA-1 and SHA-256 ----------------------

void THash_SHA::Done() {
  PadAndCompress(true);
  uint8_t bytes[sizeof FDigest];
  for (int k = 0; k < 8; ++k) StoreBE32(bytes + 4 * k, FDigest[k]);
  std::memcpy(FDigest, bytes, sizeof bytes);
}

// --- SHA-1 ------------------------------------------------------------------

THash_SHA1::THash_SHA1() { THash_SHA1::Initialize(); }

void THash_SHA1::Initialize() {
  FRotate = true;
  THash_MD4::Initialize();
}

int THash_SHA1::GetHashSize() { return 20; }

#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// One step: W from the block for the first sixteen, expanded after that.
#define SHA1_W(i) ((i) < 16 ? w[i] : SHABuffer<Rotate>(w, i))
#define SHA1_STEP(f, k, a, b, c, d, e, i)        \
  e += ROL(a, 5) + f(b, c, d) + (k) + SHA1_W(i); \
  b = ROL(b, 30)
#define SHA1_FIVE(f, k, i)               \
  SHA1_STEP(f, k, a, b, c, d, e, i);     \
  SHA1_STEP(f, k, e, a, b, c, d, i + 1); \
  SHA1_STEP(f, k, d, e, a, b, c, i + 2); \
  SHA1_STEP(f, k, c, d, e, a, b, i + 3); \
  SHA1_STEP(f, k, b, c, d, e, a, i + 4)

namespace {

template <bool Rotate>
void Sha1Compress(uint32_t* digest, const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
  uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 0);
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 5);
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 10);
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 15);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 20);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 25);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 30);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 35);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 40);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 45);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 50);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 55);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 60);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 65);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 70);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 75);
  digest[0] += a;
  digest[1] += b;
  digest[2] += c;
  digest[3] += d;
  digest[4] += e;
}

}  // namespace

void THash_SHA1::Transform(const uint8_t* block) {
  if (FRotate)
    Sha1Compress<true>(FDigest, block);
  else
    Sha1Compress<false>(FDigest, block);
}

// --- SHA-256 and SHA-224 ----------------------------------------------------

THash_SHA2_256::THash_SHA2_256() { THash_SHA2_256::Initialize(); }

void THash_SHA2_256::Initialize() {
  THash_MD4::Initialize();
  static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(FDigest, iv, sizeof iv);
}

int THash_SHA2_256::GetHashSize() { return 32; }

THash_SHA2_224::THash_SHA2_224() { THash_SHA2_224::Initialize(); }

void THash_SHA2_224::Initialize() {
  THash_MD4::Initialize();
  static constexpr uint32_t iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  std::memcpy(FDigest, iv, sizeof iv);
}

int THash_SHA2_224::GetHashSize() { return 28; }

#define SHA256_S0(x) (ROR32(x, 2) ^ ROR32(x, 13) ^ ROR32(x, 22))
#define SHA256_S1(x) (ROR32(x, 6) ^ ROR32(x, 11) ^ ROR32(x, 25))
#define SHA256_s0(x) (ROR32(x, 7) ^ ROR32(x, 18) ^ ((x) >> 3))
#define SHA256_s1(x) (ROR32(x, 17) ^ ROR32(x, 19) ^ ((x) >> 10))
#define SHA256_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA256_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                    \
  do {                                                                             \
    uint32_t t1 = h + SHA256_S1(e) + SHA256_CH(e, f, g) + SHA256_K[i] + w[(i)&15]; \
    d += t1;                                                                       \
    h = t1 + SHA256_S0(a) + SHA256_MAJ(a, b, c);                                   \
  } while (0)
#define SHA256_EXPAND(i) \
  w[(i)&15] += SHA256_s1(w[((i)-2) & 15]) + w[((i)-7) & 15] + SHA256_s0(w[((i)-15) & 15])
#define SHA256_EIGHT(i)                          \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0); \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7)
#define SHA256_EXPAND8(i) \
  SHA256_EXPAND((i) + 0); \
  SHA256_EXPAND((i) + 1); \
  SHA256_EXPAND((i) + 2); \
  SHA256_EXPAND((i) + 3); \
  SHA256_EXPAND((i) + 4); \
  SHA256_EXPAND((i) + 5); \
  SHA256_EXPAND((i) + 6); \
  SHA256_EXPAND((i) + 7)

void THash_SHA2_256::Transform(const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  uint32_t e = FDigest[4], f = FDigest[5], g = FDigest[6], h = FDigest[7];
  SHA256_EIGHT(0);
  SHA256_EIGHT(8);
  for (int i = 16; i < 64; i += 16) {
    SHA256_EXPAND8(i);
    SHA256_EIGHT(i);
    SHA256_EXPAND8(i + 8);
    SHA256_EIGHT(i + 8);
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
  FDigest[5] += f;
  FDigest[6] += g;
  FDigest[7] += h;
}

}  // namespace zel
