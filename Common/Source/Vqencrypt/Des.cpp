#include "Vqencrypt/Vqencrypt.h"

#include "CipherTables.h"

namespace zel {

using namespace cipher_tables;

namespace {

// FIPS 46-3 tables; bit numbers count from 1 at the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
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

// Built once: the eight S-boxes combined with P (indexed by the six input
// bits in the order E delivers them), and the initial and final permutations
// as byte-indexed tables.
struct DesTables {
  uint32_t SP[8][64];
  uint64_t IP[8][256];
  uint64_t FP[8][256];

  static void PermTable(const uint8_t* perm, uint64_t (*out)[256]) {
    for (int byte = 0; byte < 8; ++byte)
      for (int v = 0; v < 256; ++v) {
        uint64_t r = 0;
        for (int i = 0; i < 64; ++i) {
          int src = perm[i] - 1;  // input bit, 0 = most significant
          if (src / 8 == byte && (v & (0x80 >> (src % 8)))) r |= 1ull << (63 - i);
        }
        out[byte][v] = r;
      }
  }

  DesTables() {
    for (int box = 0; box < 8; ++box)
      for (int x = 0; x < 64; ++x) {
        int row = ((x >> 4) & 2) | (x & 1);
        int col = (x >> 1) & 15;
        uint32_t s = uint32_t(kS[box][row * 16 + col]) << (28 - 4 * box);
        uint32_t p = 0;
        for (int i = 0; i < 32; ++i)
          if (s & (0x80000000u >> (kP[i] - 1))) p |= 0x80000000u >> i;
        SP[box][x] = p;
      }
    uint8_t fp[64];
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
    PermTable(kIP, IP);
    PermTable(fp, FP);
  }
};

const DesTables& Des() {
  static const DesTables tables;
  return tables;
}

uint64_t Permute(const uint64_t (*t)[256], uint64_t x) {
  uint64_t r = 0;
  for (int byte = 0; byte < 8; ++byte) r |= t[byte][(x >> (56 - 8 * byte)) & 0xFF];
  return r;
}

// Sixteen rounds with the given subkeys on (L, R) after IP; leaves the
// pre-output R16 L16 in (l, r).
void Rounds(const DesTables& t, const uint8_t* k, uint32_t& l, uint32_t& r) {
  uint32_t a = l, b = r;
  for (int round = 0; round < 16; ++round, k += 8) {
    uint32_t e = (b >> 1) | (b << 31);  // bit 32 first, as E takes it
    uint32_t f = 0;
    for (int box = 0; box < 7; ++box) f ^= t.SP[box][((e >> (26 - 4 * box)) & 63) ^ k[box]];
    f ^= t.SP[7][(((e << 2) | (e >> 30)) & 63) ^ k[7]];
    uint32_t next = a ^ f;
    a = b;
    b = next;
  }
  l = b;
  r = a;
}

void CryptBlock(uint8_t* block, const uint8_t* const* schedules, int count) {
  const DesTables& t = Des();
  uint64_t x = Permute(t.IP, LoadBE64(block));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  for (int i = 0; i < count; ++i) Rounds(t, schedules[i], l, r);
  StoreBE64(block, Permute(t.FP, (uint64_t(l) << 32) | r));
}

}  // namespace

void TCipher_1DES::MakeSubkeys(const uint8_t* key8, uint8_t* enc, uint8_t* dec) {
  uint64_t key = LoadBE64(key8);
  uint32_t c = 0, d = 0;  // 28 bits each
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | uint32_t((key >> (64 - kPC1[i])) & 1);
    d = (d << 1) | uint32_t((key >> (64 - kPC1[28 + i])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t cd = (uint64_t(c) << 28) | d;  // bit 1 of CD at bit 55
    uint8_t* k = enc + 8 * round;
    for (int g = 0; g < 8; ++g) {
      uint8_t v = 0;
      for (int j = 0; j < 6; ++j) v = uint8_t((v << 1) | ((cd >> (56 - kPC2[6 * g + j])) & 1));
      k[g] = v;
    }
  }
  for (int round = 0; round < 16; ++round) std::memcpy(dec + 8 * round, enc + 8 * (15 - round), 8);
}

void TCipher_1DES::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 8, 256, 64, 64, 0);
}

void TCipher_1DES::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  MakeSubkeys(key.data(), ScheduleBytes(), ScheduleBytes() + 128);
  InitEnd(iVector);
}

void TCipher_1DES::Encode(void* data, int index, int) {
  const uint8_t* s[1] = {ScheduleBytes()};
  CryptBlock(BlockAt(data, index), s, 1);
}

void TCipher_1DES::Decode(void* data, int index, int) {
  const uint8_t* s[1] = {ScheduleBytes() + 128};
  CryptBlock(BlockAt(data, index), s, 1);
}

void TCipher_3DES::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 8, 768, 128, 192, 64);
}

void TCipher_3DES::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  const uint8_t* k1 = key.data();
  const uint8_t* k2 = key.data() + 8;
  const uint8_t* k3 = key.size() == 24 ? key.data() + 16 : k1;
  uint8_t* s = ScheduleBytes();
  // Encrypt K1, decrypt K2, encrypt K3, decrypt K3, encrypt K2, decrypt K1.
  MakeSubkeys(k1, s, s + 5 * 128);
  MakeSubkeys(k2, s + 4 * 128, s + 1 * 128);
  MakeSubkeys(k3, s + 2 * 128, s + 3 * 128);
  InitEnd(iVector);
}

void TCipher_3DES::Encode(void* data, int index, int) {
  const uint8_t* b = ScheduleBytes();
  const uint8_t* s[3] = {b, b + 128, b + 256};
  CryptBlock(BlockAt(data, index), s, 3);
}

void TCipher_3DES::Decode(void* data, int index, int) {
  const uint8_t* b = ScheduleBytes();
  const uint8_t* s[3] = {b + 384, b + 512, b + 640};
  CryptBlock(BlockAt(data, index), s, 3);
}

}  // namespace zel
