#include "Zelpwhash/Zelpwhash.h"

#include <cstring>

namespace zel {

namespace {

constexpr uint32_t Rotl(uint32_t v, unsigned s) { return (v << s) | (v >> (32 - s)); }

// Per step of RFC 1321: the sine-derived constant, the rotation and the
// message word.
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint8_t Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

TMD5::TMD5() { Init(); }

TBytes TMD5::ComputeHash(const TBytes& data) {
  Init();
  Calc(data.data(), 0, static_cast<int64_t>(data.size()));
  Done();
  TBytes result(16);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) result[4 * i + b] = static_cast<uint8_t>(FDigest[i] >> (8 * b));
  return result;
}

void TMD5::Init() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
}

void TMD5::Calc(const uint8_t* data, int64_t offset, int64_t count) {
  if (count <= 0) return;
  data += offset;
  size_t index = static_cast<size_t>(FCount % 64);
  FCount += static_cast<uint64_t>(count);
  size_t n = static_cast<size_t>(count);
  if (index > 0) {
    size_t fill = 64 - index;
    if (n < fill) {
      std::memcpy(FBuffer + index, data, n);
      return;
    }
    std::memcpy(FBuffer + index, data, fill);
    Transform(FBuffer);
    data += fill;
    n -= fill;
  }
  for (; n >= 64; n -= 64, data += 64) Transform(data);
  if (n > 0) std::memcpy(FBuffer, data, n);
}

void TMD5::Done() {
  size_t index = static_cast<size_t>(FCount % 64);
  FBuffer[index++] = 0x80;
  if (index > 56) {
    std::memset(FBuffer + index, 0, 64 - index);
    Transform(FBuffer);
    index = 0;
  }
  std::memset(FBuffer + index, 0, 56 - index);
  uint64_t bits = FCount << 3;
  for (int b = 0; b < 8; ++b) FBuffer[56 + b] = static_cast<uint8_t>(bits >> (8 * b));
  Transform(FBuffer);
  std::memset(FBuffer, 0, sizeof FBuffer);
}

void TMD5::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    switch (i / 16) {
      case 0:
        f = d ^ (b & (c ^ d));
        g = i;
        break;
      case 1:
        f = c ^ (d & (b ^ c));
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + K[i] + x[g], Shift[i / 16][i % 4]);
    a = t;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

}  // namespace zel
