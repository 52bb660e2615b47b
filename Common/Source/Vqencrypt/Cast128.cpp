#include "Vqencrypt/Vqencrypt.h"

#include "CipherTables.h"
#include "VqDECUtil/VqDECUtil.h"

namespace zel {

using namespace cipher_tables;

namespace {

const uint32_t* const S1 = CastS[0];
const uint32_t* const S2 = CastS[1];
const uint32_t* const S3 = CastS[2];
const uint32_t* const S4 = CastS[3];

// One step of the key schedule (RFC 2144, 2.4): Out's word w (bytes 4w..4w+3)
// := In's word Src ^ S5[a] ^ S6[b] ^ S7[c] ^ S8[d] ^ Se[f], where a..d index
// Out and f indexes In (e names the box, 5..8).
struct MixStep {
  uint8_t w, src, a, b, c, d, e, f;
};

// z from x, then x from z.
constexpr MixStep kZfromX[4] = {{0, 0, 0xD, 0xF, 0xC, 0xE, 7, 0x8},
                                {1, 2, 0x0, 0x2, 0x1, 0x3, 8, 0xA},
                                {2, 3, 0x7, 0x6, 0x5, 0x4, 5, 0x9},
                                {3, 1, 0xA, 0x9, 0xB, 0x8, 6, 0xB}};
constexpr MixStep kXfromZ[4] = {{0, 2, 0x5, 0x7, 0x4, 0x6, 7, 0x0},
                                {1, 0, 0x0, 0x2, 0x1, 0x3, 8, 0x2},
                                {2, 1, 0x7, 0x6, 0x5, 0x4, 5, 0x1},
                                {3, 3, 0xA, 0x9, 0xB, 0x8, 6, 0x3}};
// The first z step reads its S-box indexes from x, not from z.
constexpr bool kFirstFromIn = true;

// Subkey extraction: K = S5[a] ^ S6[b] ^ S7[c] ^ S8[d] ^ S(5+j)[e] over the
// bytes of the array just computed, four keys per pattern.
constexpr uint8_t kExtract[4][4][5] = {{{0x8, 0x9, 0x7, 0x6, 0x2},
                                        {0xA, 0xB, 0x5, 0x4, 0x6},
                                        {0xC, 0xD, 0x3, 0x2, 0x9},
                                        {0xE, 0xF, 0x1, 0x0, 0xC}},
                                       {{0x3, 0x2, 0xC, 0xD, 0x8},
                                        {0x1, 0x0, 0xE, 0xF, 0xD},
                                        {0x7, 0x6, 0x8, 0x9, 0x3},
                                        {0x5, 0x4, 0xA, 0xB, 0x7}},
                                       {{0x3, 0x2, 0xC, 0xD, 0x9},
                                        {0x1, 0x0, 0xE, 0xF, 0xC},
                                        {0x7, 0x6, 0x8, 0x9, 0x2},
                                        {0x5, 0x4, 0xA, 0xB, 0x6}},
                                       {{0x8, 0x9, 0x7, 0x6, 0x3},
                                        {0xA, 0xB, 0x5, 0x4, 0x7},
                                        {0xC, 0xD, 0x3, 0x2, 0x8},
                                        {0xE, 0xF, 0x1, 0x0, 0xD}}};

inline uint32_t Box(int n, uint8_t i) { return CastS[n - 1][i]; }

void Mix(const MixStep* steps, const uint8_t* in, uint8_t* out, bool firstFromIn) {
  for (int s = 0; s < 4; ++s) {
    const MixStep& m = steps[s];
    const uint8_t* idx = (s == 0 && firstFromIn) ? in : out;
    uint32_t v = LoadBE32(in + 4 * m.src) ^ Box(5, idx[m.a]) ^ Box(6, idx[m.b]) ^ Box(7, idx[m.c]) ^
                 Box(8, idx[m.d]) ^ Box(m.e, in[m.f]);
    StoreBE32(out + 4 * m.w, v);
  }
}

void Extract(int pattern, const uint8_t* t, uint32_t* k) {
  for (int j = 0; j < 4; ++j) {
    const uint8_t* e = kExtract[pattern][j];
    k[j] = Box(5, t[e[0]]) ^ Box(6, t[e[1]]) ^ Box(7, t[e[2]]) ^ Box(8, t[e[3]]) ^ Box(5 + j, t[e[4]]);
  }
}

inline uint32_t F1(uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i = ROL(km + d, int(kr));
  return ((S1[i >> 24] ^ S2[(i >> 16) & 0xFF]) - S3[(i >> 8) & 0xFF]) + S4[i & 0xFF];
}
inline uint32_t F2(uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i = ROL(km ^ d, int(kr));
  return ((S1[i >> 24] - S2[(i >> 16) & 0xFF]) + S3[(i >> 8) & 0xFF]) ^ S4[i & 0xFF];
}
inline uint32_t F3(uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i = ROL(km - d, int(kr));
  return ((S1[i >> 24] + S2[(i >> 16) & 0xFF]) ^ S3[(i >> 8) & 0xFF]) - S4[i & 0xFF];
}

inline uint32_t RoundF(int round, uint32_t d, const uint32_t* km, const uint32_t* kr) {
  switch (round % 3) {
    case 0: return F1(d, km[round], kr[round]);
    case 1: return F2(d, km[round], kr[round]);
    default: return F3(d, km[round], kr[round]);
  }
}

}  // namespace

void TCipher_Cast128::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 8, 128, 40, 128, 8);
}

void TCipher_Cast128::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  FRounds = key.size() < 11 ? 12 : 16;
  uint8_t x[16] = {}, z[16];
  std::memcpy(x, key.data(), key.size());
  uint32_t k[32];
  for (int half = 0; half < 2; ++half) {
    uint32_t* out = k + 16 * half;
    Mix(kZfromX, x, z, kFirstFromIn);
    Extract(0, z, out);
    Mix(kXfromZ, z, x, kFirstFromIn);
    Extract(1, x, out + 4);
    Mix(kZfromX, x, z, kFirstFromIn);
    Extract(2, z, out + 8);
    Mix(kXfromZ, z, x, kFirstFromIn);
    Extract(3, x, out + 12);
  }
  uint32_t* s = Schedule();
  for (int i = 0; i < 16; ++i) {
    s[i] = k[i];
    s[16 + i] = k[16 + i] & 31;
  }
  Wipe(k, sizeof k);
  Wipe(x, sizeof x);
  Wipe(z, sizeof z);
  InitEnd(iVector);
}

void TCipher_Cast128::Encode(void* data, int index, int) {
  uint8_t* b = BlockAt(data, index);
  const uint32_t* km = Schedule();
  const uint32_t* kr = Schedule() + 16;
  uint32_t l = LoadBE32(b), r = LoadBE32(b + 4);
  for (int i = 0; i < FRounds; ++i) {
    uint32_t t = l;
    l = r;
    r = t ^ RoundF(i, r, km, kr);
  }
  StoreBE32(b, r);
  StoreBE32(b + 4, l);
}

void TCipher_Cast128::Decode(void* data, int index, int) {
  uint8_t* b = BlockAt(data, index);
  const uint32_t* km = Schedule();
  const uint32_t* kr = Schedule() + 16;
  uint32_t l = LoadBE32(b), r = LoadBE32(b + 4);
  for (int i = FRounds - 1; i >= 0; --i) {
    uint32_t t = l;
    l = r;
    r = t ^ RoundF(i, r, km, kr);
  }
  StoreBE32(b, r);
  StoreBE32(b + 4, l);
}

}  // namespace zel
