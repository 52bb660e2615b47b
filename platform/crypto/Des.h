// The DES primitives (FIPS 46-3) shared by the DES ciphers and crypt(3): the
// key schedule, the round function on the tables that combine the S-boxes
// with P, and the initial and final permutations.
#pragma once

#include <bit>
#include <cstdint>

namespace zel::crypto::des {

// SP.Values[j][x]: P applied to the output of S-box j + 1 for the six E-output bits
// x (in the order E delivers them), in its place among the 32 bits.
struct TSPTable {
  uint32_t Values[8][64];
};
extern const TSPTable SP;

// The sixteen round keys of the 64-bit Key (bit 1 of FIPS 46-3 the most
// significant; PC-1 drops the parity bits), each as eight 6-bit groups.
void RoundKeys(uint64_t key, uint8_t (*roundKeys)[8]);

// The initial permutation and its inverse on a block read big-endian.
uint64_t InitialPermutation(uint64_t block);
uint64_t FinalPermutation(uint64_t block);

// The round function f(R, K) on the round key K (eight 6-bit groups).
// Swap0 and Swap1 are crypt(3)'s salt: their bits exchange the E-output bits
// of groups 1 and 5, and of groups 2 and 6; zero for plain DES.
inline uint32_t Feistel(uint32_t r, const uint8_t* k, uint8_t swap0 = 0, uint8_t swap1 = 0) {
  const uint32_t e = std::rotr(r, 1);  // bit 32 first, as E takes it
  uint8_t g[8];
  for (int j = 0; j < 7; ++j) g[j] = static_cast<uint8_t>((e >> (26 - 4 * j)) & 63);
  g[7] = static_cast<uint8_t>(std::rotl(e, 2) & 63);
  uint8_t t = static_cast<uint8_t>((g[0] ^ g[4]) & swap0);
  g[0] ^= t;
  g[4] ^= t;
  t = static_cast<uint8_t>((g[1] ^ g[5]) & swap1);
  g[1] ^= t;
  g[5] ^= t;
  const auto& sp = SP.Values;
  return sp[0][g[0] ^ k[0]] ^ sp[1][g[1] ^ k[1]] ^ sp[2][g[2] ^ k[2]] ^ sp[3][g[3] ^ k[3]] ^
         sp[4][g[4] ^ k[4]] ^ sp[5][g[5] ^ k[5]] ^ sp[6][g[6] ^ k[6]] ^ sp[7][g[7] ^ k[7]];
}

}  // namespace zel::crypto::des
