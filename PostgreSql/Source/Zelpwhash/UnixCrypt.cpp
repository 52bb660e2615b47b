// Traditional DES-based crypt(3): 25 DES encryptions of a zero block under
// the password as key, with the salt swapping bits of the E expansion.
#include "Zelpwhash/Zelpwhash.h"

#include <array>
#include <utility>

#include "crypto/Des.h"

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

constexpr char CovToChar[65] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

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
  uint8_t roundKeys[16][8];
  crypto::des::RoundKeys(key, roundKeys);

  const uint8_t mask0 = SaltMask(s0), mask1 = SaltMask(s1);
  // The zero block after the initial permutation is still zero; between the
  // 25 encryptions the final and initial permutations cancel.
  uint32_t l = 0, r = 0;
  for (int n = 0; n < 25; ++n) {
    for (int round = 0; round < 16; ++round) {
      uint32_t t = l ^ crypto::des::Feistel(r, roundKeys[round], mask0, mask1);
      l = r;
      r = t;
    }
    std::swap(l, r);
  }
  const uint64_t block = crypto::des::FinalPermutation((uint64_t(l) << 32) | r);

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
