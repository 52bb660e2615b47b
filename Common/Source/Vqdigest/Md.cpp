// MD2 (RFC 1319), MD4 (RFC 1320) and MD5 (RFC 1321), and the 64-byte-block
// buffering and padding that MD4 shares with MD5 and the SHA-1/SHA-256 line.
#include "Vqdigest/Vqdigest.h"

#include <bit>
#include <cstring>

#include "DigestUtil.h"
#include "crypto/Md5.h"

namespace zel {

namespace {

// RFC 1319's substitution of the bytes, built from the digits of pi.
constexpr uint8_t MD2_S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

}  // namespace

// --- MD2 -------------------------------------------------------------------

THash_MD2::THash_MD2() { THash_MD2::Initialize(); }

// FX and FCheckSum carry over from block to block, so both must be zero before a new message.
void THash_MD2::Initialize() {
  THashAlgorithm::Initialize();
  FCount = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(FCheckSum, 0, sizeof FCheckSum);
  std::memset(FX, 0, sizeof FX);
}

int THash_MD2::GetHashSize() { return 16; }
int THash_MD2::GetBlockSize() { return 16; }

// Works on 48 bytes: the running state, the block, and the XOR of the two. The first 16 bytes of
// FX are the state passed on to the next block and, at the end, the digest.
void THash_MD2::Transform(const uint8_t* block) {
  for (int k = 0; k < 16; ++k) {
    FX[16 + k] = block[k];
    FX[32 + k] = static_cast<uint8_t>(FX[k] ^ block[k]);
  }
  // Each substituted byte selects the table entry for the next one, and t carries on from one pass
  // to the next, so the order of the loops matters. The mask keeps t a valid index into the 256
  // entries after j is added.
  unsigned t = 0;
  for (unsigned j = 0; j < 18; ++j) {
    for (int k = 0; k < 48; ++k) t = FX[k] ^= MD2_S[t];
    t = (t + j) & 0xFF;
  }
  // The checksum is chained as well: l starts as the last checksum byte of the previous block and
  // then follows the byte just written.
  uint8_t l = FCheckSum[15];
  for (int k = 0; k < 16; ++k) l = FCheckSum[k] ^= MD2_S[block[k] ^ l];
}

void THash_MD2::HashCore(const uint8_t* data, int offset, int count) {
  if (data == nullptr || count <= 0) return;
  BufferBlocks<16>(data + offset, static_cast<size_t>(count), FBuffer, static_cast<unsigned>(FCount) % 16,
                   [this](const uint8_t* b, size_t n) {
                     for (; n > 0; --n, b += 16) Transform(b);
                   });
  // MD2 puts no message length in its padding, so just the fill of FBuffer is kept. With 10 bytes
  // waiting and 25 more, FCount becomes 35 & 15 = 3.
  FCount = static_cast<int32_t>((static_cast<uint32_t>(FCount) + static_cast<uint32_t>(count)) & 15u);
}

TBytes THash_MD2::HashFinal() {
  unsigned i = static_cast<unsigned>(FCount) % 16;
  // The padding is n bytes of value n, from 1 to 16. With 4 bytes waiting, twelve bytes of value
  // 12 are added; with none waiting, a whole block of 16s, so there is always padding.
  uint8_t n = static_cast<uint8_t>(16 - i);
  std::memset(FBuffer + i, n, n);
  Transform(FBuffer);
  uint8_t check[16];
  // The checksum is itself the final block. It goes in as a copy because Transform updates
  // FCheckSum while reading its block.
  std::memcpy(check, FCheckSum, 16);
  Transform(check);
  std::memset(FBuffer, 0, sizeof FBuffer);
  return TBytes(FX, FX + 16);
}

// --- MD4 and the shared 64-byte-block line ----------------------------------

THash_MD4::THash_MD4() { THash_MD4::Initialize(); }

// Four words are the starting state of MD4 and MD5. The fifth is there for SHA-1, which starts
// from the same four and adds this one; the MD4 Transform leaves it alone.
void THash_MD4::Initialize() {
  THashAlgorithm::Initialize();
  FCount = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(FDigest, 0, sizeof FDigest);
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
  FDigest[4] = 0xC3D2E1F0;
}

int THash_MD4::GetHashSize() { return 16; }
int THash_MD4::GetBlockSize() { return 64; }

void THash_MD4::HashCore(const uint8_t* data, int offset, int count) {
  if (data == nullptr || count <= 0) return;
  // The fill of FBuffer follows from the byte count, so it has to be taken before count is added.
  // With FCount at 100 and 50 new bytes, i is 36 and FCount becomes 150.
  unsigned i = static_cast<unsigned>(FCount % 64);
  FCount += static_cast<uint64_t>(count);
  BufferBlocks<64>(data + offset, static_cast<size_t>(count), FBuffer, i,
                   [this](const uint8_t* b, size_t n) { TransformBlocks(b, n); });
}

void THash_MD4::TransformBlocks(const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) Transform(data);
}

// Padding is written straight into FBuffer and not through HashCore, so FCount still holds the
// message length when the bit count is formed. The last 8 bytes are reserved for it: a fill of up
// to 55 bytes takes one final block, 56 or more takes two.
void THash_MD4::PadAndCompress(bool bigEndianLength) {
  PadToLength<64, 8>(FBuffer, static_cast<unsigned>(FCount % 64),
                     [this](const uint8_t* b, size_t) { Transform(b); });
  // Bytes to bits, modulo 2^64. For a 3-byte message the value is 24, stored in byte 63 when
  // big-endian and in byte 56 when little-endian.
  uint64_t bits = FCount << 3;
  if (bigEndianLength)
    StoreBE64(FBuffer + 56, bits);
  else
    StoreLE64(FBuffer + 56, bits);
  Transform(FBuffer);
  std::memset(FBuffer, 0, sizeof FBuffer);
}

// Replaces the chaining words in FDigest by output bytes, so no more data can be hashed until
// Initialize runs.
void THash_MD4::Done() {
  PadAndCompress(false);
  // The digest bytes are the words in little-endian order.
  uint8_t bytes[sizeof FDigest];
  for (int k = 0; k < 8; ++k) StoreLE32(bytes + 4 * k, FDigest[k]);
  std::memcpy(FDigest, bytes, sizeof bytes);
}

// Done is virtual, which lets the SHA classes reuse this method with their own byte order. The
// digest is cut from the front of the 32 bytes of FDigest.
TBytes THash_MD4::HashFinal() {
  Done();
  auto* p = reinterpret_cast<const uint8_t*>(FDigest);
  return TBytes(p, p + Get_HashSize());
}

// F picks y where a bit of x is set and z elsewhere, G is the majority of the three bits, and H is
// their parity.
#define MD4_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD4_G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
// A step assigns its first argument alone. The calls below rotate the argument order instead of
// moving values between variables, so a, d, c and b are updated in turn.
#define MD4_R1(a, b, c, d, k, s) a = std::rotl(a + MD4_F(b, c, d) + x[k], s)
#define MD4_R2(a, b, c, d, k, s) a = std::rotl(a + MD4_G(b, c, d) + x[k] + 0x5A827999u, s)
#define MD4_R3(a, b, c, d, k, s) a = std::rotl(a + MD4_H(b, c, d) + x[k] + 0x6ED9EBA1u, s)

void THash_MD4::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = LoadLE32(block + 4 * k);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  MD4_R1(a, b, c, d, 0, 3);
  MD4_R1(d, a, b, c, 1, 7);
  MD4_R1(c, d, a, b, 2, 11);
  MD4_R1(b, c, d, a, 3, 19);
  MD4_R1(a, b, c, d, 4, 3);
  MD4_R1(d, a, b, c, 5, 7);
  MD4_R1(c, d, a, b, 6, 11);
  MD4_R1(b, c, d, a, 7, 19);
  MD4_R1(a, b, c, d, 8, 3);
  MD4_R1(d, a, b, c, 9, 7);
  MD4_R1(c, d, a, b, 10, 11);
  MD4_R1(b, c, d, a, 11, 19);
  MD4_R1(a, b, c, d, 12, 3);
  MD4_R1(d, a, b, c, 13, 7);
  MD4_R1(c, d, a, b, 14, 11);
  MD4_R1(b, c, d, a, 15, 19);
  // Round 2 takes the message words in steps of four: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
  MD4_R2(a, b, c, d, 0, 3);
  MD4_R2(d, a, b, c, 4, 5);
  MD4_R2(c, d, a, b, 8, 9);
  MD4_R2(b, c, d, a, 12, 13);
  MD4_R2(a, b, c, d, 1, 3);
  MD4_R2(d, a, b, c, 5, 5);
  MD4_R2(c, d, a, b, 9, 9);
  MD4_R2(b, c, d, a, 13, 13);
  MD4_R2(a, b, c, d, 2, 3);
  MD4_R2(d, a, b, c, 6, 5);
  MD4_R2(c, d, a, b, 10, 9);
  MD4_R2(b, c, d, a, 14, 13);
  MD4_R2(a, b, c, d, 3, 3);
  MD4_R2(d, a, b, c, 7, 5);
  MD4_R2(c, d, a, b, 11, 9);
  MD4_R2(b, c, d, a, 15, 13);
  // Round 3 takes the words by the reversed bits of their position: position 1 (0001) uses word 8
  // (1000), position 3 (0011) uses word 12 (1100).
  MD4_R3(a, b, c, d, 0, 3);
  MD4_R3(d, a, b, c, 8, 9);
  MD4_R3(c, d, a, b, 4, 11);
  MD4_R3(b, c, d, a, 12, 15);
  MD4_R3(a, b, c, d, 2, 3);
  MD4_R3(d, a, b, c, 10, 9);
  MD4_R3(c, d, a, b, 6, 11);
  MD4_R3(b, c, d, a, 14, 15);
  MD4_R3(a, b, c, d, 1, 3);
  MD4_R3(d, a, b, c, 9, 9);
  MD4_R3(c, d, a, b, 5, 11);
  MD4_R3(b, c, d, a, 13, 15);
  MD4_R3(a, b, c, d, 3, 3);
  MD4_R3(d, a, b, c, 11, 9);
  MD4_R3(c, d, a, b, 7, 11);
  MD4_R3(b, c, d, a, 15, 15);
  // Adding the old state back keeps the block step from being run in reverse; the sums wrap modulo
  // 2^32.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// --- MD5 --------------------------------------------------------------------

void THash_MD5::Transform(const uint8_t* block) { crypto::Md5Compress(FDigest, block); }

}  // namespace zel
