/*
 * Builds the DES tables at compile time and runs the key schedule and the two block permutations
 * on them. The bit-by-bit Permute serves the table building and RoundKeys, while whole blocks go
 * through byte-indexed tables with eight lookups each. A block passes InitialPermutation, then
 * rounds of the header's Feistel, which reads SP and one row of round keys each, then
 * FinalPermutation. The tables are constants, so calls share no mutable state.
 */
#include "crypto/Des.h"

#include <cstddef>

namespace zel::crypto::des {

namespace {

// FIPS 46-3 tables; bit numbers count from 1 at the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bits 8, 16, ... 64 do not appear, which is how the parity bits drop out. The first 28 entries
// make the half C, the last 28 the half D.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after the sixteenth round both halves are back where they started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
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

// Entry i names the input bit that becomes output bit i + 1, so the result is N bits wide and
// right-aligned. Entries must lie in 1..inWidth, or Bit shifts by an invalid amount.
template <size_t N>
constexpr uint64_t Permute(uint64_t in, int inWidth, const uint8_t (&table)[N]) {
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out = (out << 1) | Bit(in, table[i], inWidth);
  return out;
}

constexpr TSPTable MakeSP() {
  TSPTable t{};
  for (int j = 0; j < 8; ++j)
    for (int x = 0; x < 64; ++x) {
      // The outer two bits of x choose the row, the middle four the column: x = 27 (011011) gives
      // row 1, column 13, and for j = 0 the S-box value 5.
      int row = ((x >> 4) & 2) | (x & 1);
      int col = (x >> 1) & 15;
      // Each box gets its own nibble, box 0 the highest. P only moves bits, so the eight results
      // never overlap and Feistel can join them with XOR.
      uint64_t s = uint64_t(kS[j][row * 16 + col]) << (28 - 4 * j);
      t.Values[j][x] = static_cast<uint32_t>(Permute(s, 32, kP));
    }
  return t;
}

// A 64-bit permutation as eight byte-indexed tables: Values[i][v] is what
// byte i of the input (0 the most significant) holding v contributes.
struct TByteTables {
  uint64_t Values[8][256];
  constexpr explicit TByteTables(const uint8_t (&perm)[64]) : Values() {
    for (int byte = 0; byte < 8; ++byte)
      for (int v = 0; v < 256; ++v) {
        uint64_t r = 0;
        for (int i = 0; i < 64; ++i) {
          int src = perm[i] - 1;  // input bit, 0 = most significant
          // For i = 0, kIP holds 58, so src is 57: mask 40h of byte 7 sets the top output bit.
          if (src / 8 == byte && (v & (0x80 >> (src % 8)))) r |= 1ull << (63 - i);
        }
        Values[byte][v] = r;
      }
  }
  constexpr uint64_t Apply(uint64_t x) const {
    uint64_t r = 0;
    for (int byte = 0; byte < 8; ++byte) r |= Values[byte][(x >> (56 - 8 * byte)) & 0xFF];
    return r;
  }
};

// Turns "output i + 1 comes from input perm[i]" around: kIP[0] = 58 gives Values[57] = 1. The
// table must hold each of 1..64 once, since a gap would leave a 0, which is no bit number.
struct TInverse {
  uint8_t Values[64];
  constexpr explicit TInverse(const uint8_t (&perm)[64]) : Values() {
    for (int i = 0; i < 64; ++i) Values[perm[i] - 1] = static_cast<uint8_t>(i + 1);
  }
};

constexpr TByteTables kIPTables(kIP);
constexpr TInverse kFP(kIP);
constexpr TByteTables kFPTables(kFP.Values);

// Rotates a 28-bit half of the key schedule left by Shift.
constexpr uint32_t Rotl28(uint32_t v, int shift) { return ((v << shift) | (v >> (28 - shift))) & 0x0FFFFFFF; }

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it constexpr
// would keep the table local to this unit.
constexpr TSPTable SP = MakeSP();

uint64_t InitialPermutation(uint64_t block) { return kIPTables.Apply(block); }
uint64_t FinalPermutation(uint64_t block) { return kFPTables.Apply(block); }

// The caller provides sixteen rows of eight bytes. Rows are in encryption order; decryption takes
// them from last to first.
void RoundKeys(uint64_t key, uint8_t (*roundKeys)[8]) {
  const uint64_t cd = Permute(key, 64, kPC1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    // The rotations accumulate from round to round, so the rounds must be computed in order.
    c = Rotl28(c, kShifts[round]);
    d = Rotl28(d, kShifts[round]);
    const uint64_t k48 = Permute((uint64_t(c) << 28) | d, 56, kPC2);
    // Group 0 is the top six bits (shift 42), group 7 the lowest (shift 0), matching Feistel's
    // groups. The mask keeps each below 64, the size of an SP row.
    for (int g = 0; g < 8; ++g) roundKeys[round][g] = static_cast<uint8_t>((k48 >> (42 - 6 * g)) & 63);
  }
}

}  // namespace zel::crypto::des
