#include "Vqencrypt/Vqencrypt.h"

#include <bit>
#include <memory>

#include "CipherTables.h"
#include "VqDECUtil/VqDECUtil.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace zel {

using namespace cipher_tables;

namespace {

// The AES tables, built once from the field arithmetic of FIPS 197: the S-box
// and its inverse, four round tables for each direction, and the table that
// derives the decryption round keys (InvMixColumns of an S-box output).
struct AesTables {
  uint8_t S[256];
  uint8_t InvS[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
  uint32_t KeyMix[256];

  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
      if (b & 1) r ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
      b >>= 1;
    }
    return r;
  }

  AesTables() {
    // Multiplicative inverses through the generator 3.
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = static_cast<uint8_t>(i);
      x = Mul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
      uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
      uint8_t s = inv;
      for (int k = 1; k <= 4; ++k) s ^= std::rotl(inv, k);
      s ^= 0x63;
      S[i] = s;
      InvS[s] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {
      uint8_t s = S[i];
      uint32_t e = (uint32_t(Mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | Mul(s, 3);
      uint8_t v = InvS[i];
      uint32_t d = (uint32_t(Mul(v, 14)) << 24) | (uint32_t(Mul(v, 9)) << 16) | (uint32_t(Mul(v, 13)) << 8) |
                   Mul(v, 11);
      for (int t = 0; t < 4; ++t) {
        Te[t][i] = std::rotr(e, 8 * t);
        Td[t][i] = std::rotr(d, 8 * t);
      }
    }
    for (int i = 0; i < 256; ++i) KeyMix[i] = Td[0][S[i]];
  }

  uint32_t InvMixColumn(uint32_t w) const {
    return KeyMix[w >> 24] ^ std::rotr(KeyMix[(w >> 16) & 0xFF], 8) ^ std::rotr(KeyMix[(w >> 8) & 0xFF], 16) ^
           std::rotr(KeyMix[w & 0xFF], 24);
  }
};

const AesTables& Aes() {
  static const AesTables tables;
  return tables;
}

// The reduction of the four bits that a 4-bit shift moves out of a GHASH
// value, as a multiple of the GCM polynomial (in the high half).
constexpr uint64_t GcmReduction(unsigned rem) {
  uint64_t r = 0;
  for (int j = 0; j < 4; ++j)
    if (rem & (1u << j)) r ^= 0xE100000000000000ull >> (3 - j);
  return r;
}

struct GcmReductionTable {
  uint64_t R[16];
  constexpr GcmReductionTable() : R() {
    for (unsigned i = 0; i < 16; ++i) R[i] = GcmReduction(i);
  }
};
constexpr GcmReductionTable kGcmReduction;

}  // namespace

TCipher_Rijndael::~TCipher_Rijndael() {
  Wipe(FGcmPreCalc, sizeof FGcmPreCalc);
  if (FGHASH) Wipe(FGHASH.get(), 16);
}

void TCipher_Rijndael::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 16, 480, 128, 256, 64);
}

void TCipher_Rijndael::Protect() {
  TSymmetricAlgorithm::Protect();
  Wipe(FGcmPreCalc, sizeof FGcmPreCalc);
  if (FGHASH) Wipe(FGHASH.get(), 16);
}

void TCipher_Rijndael::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  const AesTables& t = Aes();
  const int nk = static_cast<int>(key.size()) / 4;
  FRounds = nk + 6;
  uint8_t area[32] = {};
  std::memcpy(area, key.data(), key.size());
  uint32_t* ek = Schedule();
  uint32_t* dk = Schedule() + 60;
  const int total = 4 * (FRounds + 1);
  for (int i = 0; i < nk; ++i) ek[i] = LoadBE32(area + 4 * i);
  uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t w = ek[i - 1];
    if (i % nk == 0) {
      w = std::rotl(w, 8);
      w = (uint32_t(t.S[w >> 24]) << 24) | (uint32_t(t.S[(w >> 16) & 0xFF]) << 16) |
          (uint32_t(t.S[(w >> 8) & 0xFF]) << 8) | t.S[w & 0xFF];
      w ^= rcon << 24;
      rcon = AesTables::Mul(static_cast<uint8_t>(rcon), 2);
    } else if (nk > 6 && i % nk == 4) {
      w = (uint32_t(t.S[w >> 24]) << 24) | (uint32_t(t.S[(w >> 16) & 0xFF]) << 16) |
          (uint32_t(t.S[(w >> 8) & 0xFF]) << 8) | t.S[w & 0xFF];
    }
    ek[i] = ek[i - nk] ^ w;
  }
  // The equivalent inverse cipher: round keys in reverse order, the inner
  // ones through InvMixColumns.
  for (int r = 0; r <= FRounds; ++r)
    for (int c = 0; c < 4; ++c) {
      uint32_t w = ek[4 * (FRounds - r) + c];
      dk[4 * r + c] = (r == 0 || r == FRounds) ? w : t.InvMixColumn(w);
    }
  Wipe(area, sizeof area);
  InitEnd(iVector);
}

void TCipher_Rijndael::Encode(void* data, int index, int) {
  const AesTables& t = Aes();
  uint8_t* b = BlockAt(data, index);
  const uint32_t* rk = Schedule();
  uint32_t s0 = LoadBE32(b) ^ rk[0], s1 = LoadBE32(b + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(b + 8) ^ rk[2], s3 = LoadBE32(b + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    uint32_t t0 = t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 0xFF] ^ t.Te[2][(s2 >> 8) & 0xFF] ^
                  t.Te[3][s3 & 0xFF] ^ rk[0];
    uint32_t t1 = t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 0xFF] ^ t.Te[2][(s3 >> 8) & 0xFF] ^
                  t.Te[3][s0 & 0xFF] ^ rk[1];
    uint32_t t2 = t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 0xFF] ^ t.Te[2][(s0 >> 8) & 0xFF] ^
                  t.Te[3][s1 & 0xFF] ^ rk[2];
    uint32_t t3 = t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 0xFF] ^ t.Te[2][(s1 >> 8) & 0xFF] ^
                  t.Te[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t bb, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(t.S[a >> 24]) << 24) | (uint32_t(t.S[(bb >> 16) & 0xFF]) << 16) |
            (uint32_t(t.S[(c >> 8) & 0xFF]) << 8) | t.S[d & 0xFF]) ^
           k;
  };
  StoreBE32(b, last(s0, s1, s2, s3, rk[0]));
  StoreBE32(b + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBE32(b + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBE32(b + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::Decode(void* data, int index, int) {
  const AesTables& t = Aes();
  uint8_t* b = BlockAt(data, index);
  const uint32_t* rk = Schedule() + 60;
  uint32_t s0 = LoadBE32(b) ^ rk[0], s1 = LoadBE32(b + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(b + 8) ^ rk[2], s3 = LoadBE32(b + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    uint32_t t0 = t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 0xFF] ^ t.Td[2][(s2 >> 8) & 0xFF] ^
                  t.Td[3][s1 & 0xFF] ^ rk[0];
    uint32_t t1 = t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 0xFF] ^ t.Td[2][(s3 >> 8) & 0xFF] ^
                  t.Td[3][s2 & 0xFF] ^ rk[1];
    uint32_t t2 = t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 0xFF] ^ t.Td[2][(s0 >> 8) & 0xFF] ^
                  t.Td[3][s3 & 0xFF] ^ rk[2];
    uint32_t t3 = t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 0xFF] ^ t.Td[2][(s1 >> 8) & 0xFF] ^
                  t.Td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t bb, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(t.InvS[a >> 24]) << 24) | (uint32_t(t.InvS[(bb >> 16) & 0xFF]) << 16) |
            (uint32_t(t.InvS[(c >> 8) & 0xFF]) << 8) | t.InvS[d & 0xFF]) ^
           k;
  };
  StoreBE32(b, last(s0, s3, s2, s1, rk[0]));
  StoreBE32(b + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBE32(b + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBE32(b + 12, last(s3, s2, s1, s0, rk[3]));
}

// GCM --------------------------------------------------------------------

void TCipher_Rijndael::IncVector() {
  if (FChainMode != modeAEAD) {
    TSymmetricAlgorithm::IncVector();
    return;
  }
  // inc32: the last four bytes as a big-endian counter modulo 2^32.
  uint8_t* iv = IVBytes();
  StoreBE32(iv + 12, LoadBE32(iv + 12) + 1);
}

void TCipher_Rijndael::InitAEAD() {
  if (!FKeyed) throw Exception(Format(LoadResString(SNotInitialized), {ClassName()}));
  if (!FGHASH) FGHASH = std::make_unique<uint8_t[]>(16);
  uint8_t h[16] = {};
  Encode(h, 0, 0);
  // Entry 8 is H; 4, 2 and 1 are H times x, x^2 and x^3; the others are sums.
  uint64_t(*m)[2] = FGcmPreCalc;
  m[0][0] = m[0][1] = 0;
  m[8][0] = LoadBE64(h);
  m[8][1] = LoadBE64(h + 8);
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t hi = m[2 * i][0], lo = m[2 * i][1];
    uint64_t carry = lo & 1;
    lo = (lo >> 1) | (hi << 63);
    hi = (hi >> 1) ^ (carry ? 0xE100000000000000ull : 0);
    m[i][0] = hi;
    m[i][1] = lo;
  }
  for (int i = 2; i < 16; i <<= 1)
    for (int j = 1; j < i; ++j) {
      m[i + j][0] = m[i][0] ^ m[j][0];
      m[i + j][1] = m[i][1] ^ m[j][1];
    }
  Wipe(h, sizeof h);
}

void TCipher_Rijndael::GcmMulH(uint8_t* block) {
  uint64_t zh = 0, zl = 0;
  for (int i = 15; i >= 0; --i) {
    for (int half = 0; half < 2; ++half) {
      unsigned nib = half == 0 ? (block[i] & 0x0F) : (block[i] >> 4);
      unsigned rem = static_cast<unsigned>(zl & 0x0F);
      zl = (zl >> 4) | (zh << 60);
      zh = (zh >> 4) ^ kGcmReduction.R[rem];
      zh ^= FGcmPreCalc[nib][0];
      zl ^= FGcmPreCalc[nib][1];
    }
  }
  StoreBE64(block, zh);
  StoreBE64(block + 8, zl);
}

void TCipher_Rijndael::SetIV(const void* value, int offset, int count) {
  if (count <= 0 || count > 16 || offset < 0 || value == nullptr) throw Exception(LoadResString(SInvalidIV));
  if (FChainMode != modeAEAD) {
    TSymmetricAlgorithm::SetIV(value, offset, count);
    return;
  }
  const auto* v = static_cast<const uint8_t*>(value) + offset;
  uint8_t* iv = IVBytes();
  if (count == 12) {
    std::memcpy(iv, v, 12);
    StoreBE32(iv + 12, 1);
  } else {
    // J0 = GHASH(IV, zero padding, 64-bit bit length): needs H, so a key.
    if (!FKeyed || !FGHASH) throw Exception(Format(LoadResString(SNotInitialized), {ClassName()}));
    std::memset(iv, 0, 16);
    XORBuffers(iv, 0, v, count);
    GcmMulH(iv);
    uint8_t len[16] = {};
    StoreBE64(len + 8, uint64_t(count) * 8);
    XORBuffers(iv, 0, len, 16);
    GcmMulH(iv);
  }
  FChain = FIVBlock;
}

void TCipher_Rijndael::PrepareAAD() {
  if (!FGHASH) InitAEAD();
  std::memcpy(FTag, IVBytes(), 16);
  Encode(FTag, 0, 0);
  std::memset(FGHASH.get(), 0, 16);
  const uint8_t* ad = FAssocData.data();
  for (size_t off = 0; off < FAssocData.size(); off += 16)
    CalcAAD(ad + off, FAssocData.size() - off < 16 ? FAssocData.size() - off : 16);
}

void TCipher_Rijndael::CalcAAD(const void* data, size_t count) {
  // Called on its own before any message: H first (or the error without a key).
  if (!FGHASH) InitAEAD();
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t off = 0; off < count; off += 16) {
    XORBuffers(FGHASH.get(), 0, p + off, static_cast<int>(count - off < 16 ? count - off : 16));
    GcmMulH(FGHASH.get());
  }
}

void TCipher_Rijndael::EmitAAD(uint64_t count) {
  // The length block holds both bit lengths as 64-bit numbers.
  uint8_t* w = WorkBytes();
  StoreBE64(w, uint64_t(FAssocData.size()) * 8);
  StoreBE64(w + 8, count * 8);
  CalcAAD(w, 16);
  XORBuffers(FTag, 0, FGHASH.get(), 16);
}

}  // namespace zel
