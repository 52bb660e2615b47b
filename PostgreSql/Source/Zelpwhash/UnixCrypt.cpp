// Traditional DES-based crypt(3): 25 DES encryptions of a zero block under
// the password as key, with the salt swapping bits of the E expansion.
#include "Zelpwhash/Zelpwhash.h"

#include <array>

namespace zel {

namespace {

// Salt character code -> 6-bit salt value. Codes outside the alphabet take
// the values the classic formula gives them (":" to "@" 5 to 11, "[" to "`"
// 32 to 37); every other code, and every byte of 128 or more, is 0.
constexpr std::array<int32_t, 128> MakeConSalt() {
  std::array<int32_t, 128> t{};
  for (int c = '.'; c <= 'z'; ++c) {
    int v = c;
    if (v > 'Z') v -= 6;
    if (v > '9') v -= 7;
    t[c] = v - '.';
  }
  return t;
}
constexpr std::array<int32_t, 128> ConSalt = MakeConSalt();

// Key-schedule rotations: False by one bit, True by two.
constexpr bool Shifts2[16] = {false, false, true, true, true, true, true, true,
                              false, true,  true, true, true, true, true, false};

constexpr char CovToChar[65] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// FIPS 46-3 tables; bit 1 is the most significant bit of the block.
constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t FP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                            38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                            36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                            34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t SBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit Pos (1 = most significant) of a Width-bit value.
constexpr uint64_t Bit(uint64_t v, int pos, int width) { return (v >> (width - pos)) & 1u; }

template <size_t N>
constexpr uint64_t Permute(uint64_t in, int inWidth, const uint8_t (&table)[N]) {
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out = (out << 1) | Bit(in, table[i], inWidth);
  return out;
}

// The S-boxes combined with P: SPtrans[j][x] is P applied to the output of
// S-box j + 1 for the 6-bit input x, in its place among the 32 bits.
struct TSPtrans {
  uint32_t Values[8][64];
  constexpr TSPtrans() : Values() {
    for (int j = 0; j < 8; ++j)
      for (int x = 0; x < 64; ++x) {
        int row = ((x >> 4) & 2) | (x & 1);
        int col = (x >> 1) & 15;
        uint64_t s = uint64_t(SBox[j][row * 16 + col]) << (28 - 4 * j);
        Values[j][x] = static_cast<uint32_t>(Permute(s, 32, P));
      }
  }
};
constexpr TSPtrans SPtrans;

constexpr uint32_t Rotl32(uint32_t v, unsigned s) { return s == 0 ? v : (v << s) | (v >> (32 - s)); }

uint32_t Feistel(uint32_t r, const uint8_t* k, uint8_t mask0, uint8_t mask1) {
  uint8_t e[8];
  for (unsigned j = 0; j < 8; ++j) e[j] = static_cast<uint8_t>(Rotl32(r, (4 * j + 31) % 32) >> 26);
  uint8_t t = static_cast<uint8_t>((e[0] ^ e[4]) & mask0);
  e[0] ^= t;
  e[4] ^= t;
  t = static_cast<uint8_t>((e[1] ^ e[5]) & mask1);
  e[1] ^= t;
  e[5] ^= t;
  return SPtrans.Values[0][e[0] ^ k[0]] ^ SPtrans.Values[1][e[1] ^ k[1]] ^ SPtrans.Values[2][e[2] ^ k[2]] ^
         SPtrans.Values[3][e[3] ^ k[3]] ^ SPtrans.Values[4][e[4] ^ k[4]] ^ SPtrans.Values[5][e[5] ^ k[5]] ^
         SPtrans.Values[6][e[6] ^ k[6]] ^ SPtrans.Values[7][e[7] ^ k[7]];
}

// Salt value bit j swaps E output bit j of its 6-bit group with the bit 24
// places on; as a mask over the group's value, bit j sits at 5 - j.
uint8_t SaltMask(uint8_t c) {
  int v = c < 128 ? ConSalt[c] : 0;
  uint8_t m = 0;
  for (int j = 0; j < 6; ++j)
    if ((v >> j) & 1) m = static_cast<uint8_t>(m | (1u << (5 - j)));
  return m;
}

}  // namespace

TBytes TUnixCrypt::Crypt(const TBytes& salt, const TBytes& password) {
  uint8_t s0 = salt.size() > 0 ? salt[0] : uint8_t('A');
  uint8_t s1 = salt.size() > 1 ? salt[1] : uint8_t('A');

  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i)
    key = (key << 8) | static_cast<uint8_t>(i < password.size() ? password[i] << 1 : 0);

  // Sixteen round keys, each as eight 6-bit groups.
  uint8_t roundKeys[16][8];
  uint64_t cd = Permute(key, 64, PC1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int r = 0; r < 16; ++r) {
    int shift = Shifts2[r] ? 2 : 1;
    c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFF;
    d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFF;
    uint64_t k48 = Permute((uint64_t(c) << 28) | d, 56, PC2);
    for (int j = 0; j < 8; ++j) roundKeys[r][j] = static_cast<uint8_t>((k48 >> (42 - 6 * j)) & 63);
  }

  uint8_t mask0 = SaltMask(s0), mask1 = SaltMask(s1);
  // The zero block after the initial permutation is still zero; between the
  // 25 encryptions the final and initial permutations cancel.
  uint32_t l = 0, r = 0;
  for (int n = 0; n < 25; ++n) {
    for (int round = 0; round < 16; ++round) {
      uint32_t t = l ^ Feistel(r, roundKeys[round], mask0, mask1);
      l = r;
      r = t;
    }
    uint32_t t = l;
    l = r;
    r = t;
  }
  uint64_t block = Permute((uint64_t(l) << 32) | r, 64, FP);

  uint8_t bytes[9];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(block >> (56 - 8 * i));
  bytes[8] = 0;
  TBytes result(13);
  result[0] = s0;
  result[1] = s1;
  for (int i = 0; i < 11; ++i) {
    int bit = 6 * i;
    unsigned pair = (unsigned(bytes[bit / 8]) << 8) | bytes[bit / 8 + 1];
    result[2 + i] = static_cast<uint8_t>(CovToChar[(pair >> (10 - bit % 8)) & 63]);
  }
  return result;
}

}  // namespace zel
