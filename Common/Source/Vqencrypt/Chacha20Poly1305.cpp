#include "Vqencrypt/Vqencrypt.h"

#include "CipherTables.h"
#include "VqDECUtil/VqDECUtil.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

using namespace cipher_tables;

namespace {

inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d = ROL(d ^ a, 16);
  c += d;
  b = ROL(b ^ c, 12);
  a += b;
  d = ROL(d ^ a, 8);
  c += d;
  b = ROL(b ^ c, 7);
}

// "expand 32-byte k"
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574};

}  // namespace

TCipher_Chacha20Poly1305::~TCipher_Chacha20Poly1305() { Wipe(&FPoly1305, sizeof FPoly1305); }

void TCipher_Chacha20Poly1305::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 64, 64, 256, 256, 0);
}

void TCipher_Chacha20Poly1305::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  uint8_t* st = IVBytes();
  for (int i = 0; i < 4; ++i) StoreLE32(st + 4 * i, kSigma[i]);
  std::memcpy(st + 16, key.data(), 32);
  // The state is the vector block itself: a foreign vector is taken as the
  // 12-byte nonce, none leaves counter and nonce at zero.
  InitEnd(FIVBlock.data());
  if (iVector != nullptr && iVector != FIVBlock.data()) std::memcpy(st + 52, iVector, 12);
}

void TCipher_Chacha20Poly1305::SetIV(const void* value, int offset, int count) {
  if (count < 12 || offset < 0 || value == nullptr) throw Exception(LoadResString(SInvalidIV));
  std::memcpy(IVBytes() + 52, static_cast<const uint8_t*>(value) + offset, 12);
}

void TCipher_Chacha20Poly1305::IncVector() {
  uint8_t* st = IVBytes();
  StoreLE32(st + 48, LoadLE32(st + 48) + 1);
}

void TCipher_Chacha20Poly1305::Encode(void* data, int index, int) {
  uint8_t* b = BlockAt(data, index);
  const uint8_t* st = IVBytes();
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(b + 4 * i);
  for (int round = 0; round < 10; ++round) {
    QuarterRound(x[0], x[4], x[8], x[12]);
    QuarterRound(x[1], x[5], x[9], x[13]);
    QuarterRound(x[2], x[6], x[10], x[14]);
    QuarterRound(x[3], x[7], x[11], x[15]);
    QuarterRound(x[0], x[5], x[10], x[15]);
    QuarterRound(x[1], x[6], x[11], x[12]);
    QuarterRound(x[2], x[7], x[8], x[13]);
    QuarterRound(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) StoreLE32(b + 4 * i, x[i] + LoadLE32(st + 4 * i));
  Wipe(x, sizeof x);
}

void TCipher_Chacha20Poly1305::Decode(void* data, int index, int count) { Encode(data, index, count); }

void TCipher_Chacha20Poly1305::PrepareAAD() {
  uint8_t* st = IVBytes();
  StoreLE32(st + 48, 0);
  uint8_t* w = WorkBytes();
  std::memcpy(w, st, 64);
  Encode(w, 0, 0);
  TPoly1305Data& p = FPoly1305;
  p.r0 = LoadLE32(w) & 0x0FFFFFFF;
  p.r1 = LoadLE32(w + 4) & 0x0FFFFFFC;
  p.r2 = LoadLE32(w + 8) & 0x0FFFFFFC;
  p.r3 = LoadLE32(w + 12) & 0x0FFFFFFC;
  p.nonce0 = LoadLE32(w + 16);
  p.nonce1 = LoadLE32(w + 20);
  p.nonce2 = LoadLE32(w + 24);
  p.nonce3 = LoadLE32(w + 28);
  p.h0 = p.h1 = p.h2 = p.h3 = p.h4 = 0;
  Wipe(w, 64);
  // Pieces of 16 bytes, the last one zero-padded.
  CalcAAD(FAssocData.data(), FAssocData.size());
}

void TCipher_Chacha20Poly1305::CalcAAD(const void* data, size_t count) {
  TPoly1305Data& p = FPoly1305;
  const uint32_t s1 = p.r1 + (p.r1 >> 2), s2 = p.r2 + (p.r2 >> 2), s3 = p.r3 + (p.r3 >> 2);
  const auto* m = static_cast<const uint8_t*>(data);
  uint32_t h0 = p.h0, h1 = p.h1, h2 = p.h2, h3 = p.h3, h4 = p.h4;
  for (size_t off = 0; off < count; off += 16) {
    uint8_t piece[16] = {};
    const uint8_t* q = m + off;
    if (count - off < 16) {
      std::memcpy(piece, q, count - off);
      q = piece;
    }
    // h += piece + 2^128
    uint64_t t = uint64_t(h0) + LoadLE32(q);
    h0 = uint32_t(t);
    t = uint64_t(h1) + LoadLE32(q + 4) + (t >> 32);
    h1 = uint32_t(t);
    t = uint64_t(h2) + LoadLE32(q + 8) + (t >> 32);
    h2 = uint32_t(t);
    t = uint64_t(h3) + LoadLE32(q + 12) + (t >> 32);
    h3 = uint32_t(t);
    h4 += uint32_t(t >> 32) + 1;
    // h *= r, folding 2^130 back as 5 (the products above 2^128 carry 5/4 r).
    uint64_t d0 = uint64_t(h0) * p.r0 + uint64_t(h1) * s3 + uint64_t(h2) * s2 + uint64_t(h3) * s1;
    uint64_t d1 =
        uint64_t(h0) * p.r1 + uint64_t(h1) * p.r0 + uint64_t(h2) * s3 + uint64_t(h3) * s2 + uint64_t(h4) * s1;
    uint64_t d2 = uint64_t(h0) * p.r2 + uint64_t(h1) * p.r1 + uint64_t(h2) * p.r0 + uint64_t(h3) * s3 +
                  uint64_t(h4) * s2;
    uint64_t d3 = uint64_t(h0) * p.r3 + uint64_t(h1) * p.r2 + uint64_t(h2) * p.r1 + uint64_t(h3) * p.r0 +
                  uint64_t(h4) * s3;
    uint32_t top = h4 * p.r0;
    h0 = uint32_t(d0);
    d1 += d0 >> 32;
    h1 = uint32_t(d1);
    d2 += d1 >> 32;
    h2 = uint32_t(d2);
    d3 += d2 >> 32;
    h3 = uint32_t(d3);
    top += uint32_t(d3 >> 32);
    // Partial reduction: the bits from 2^130 up, times 5, go back to the bottom.
    uint64_t c = (top >> 2) + (top & ~3u);
    h4 = top & 3;
    t = uint64_t(h0) + c;
    h0 = uint32_t(t);
    t = uint64_t(h1) + (t >> 32);
    h1 = uint32_t(t);
    t = uint64_t(h2) + (t >> 32);
    h2 = uint32_t(t);
    t = uint64_t(h3) + (t >> 32);
    h3 = uint32_t(t);
    h4 += uint32_t(t >> 32);
    Wipe(piece, sizeof piece);
  }
  p.h0 = h0;
  p.h1 = h1;
  p.h2 = h2;
  p.h3 = h3;
  p.h4 = h4;
}

void TCipher_Chacha20Poly1305::EmitAAD(uint64_t count) {
  uint8_t lengths[16];
  const uint64_t ad = FAssocData.size();
  for (int i = 0; i < 8; ++i) {
    lengths[i] = uint8_t(ad >> (8 * i));
    lengths[8 + i] = uint8_t(count >> (8 * i));
  }
  CalcAAD(lengths, 16);
  TPoly1305Data& p = FPoly1305;
  // Full reduction: g = h + 5 - 2^130 is taken when it does not borrow,
  // chosen by a mask rather than a branch.
  uint64_t t = uint64_t(p.h0) + 5;
  uint32_t g0 = uint32_t(t);
  t = uint64_t(p.h1) + (t >> 32);
  uint32_t g1 = uint32_t(t);
  t = uint64_t(p.h2) + (t >> 32);
  uint32_t g2 = uint32_t(t);
  t = uint64_t(p.h3) + (t >> 32);
  uint32_t g3 = uint32_t(t);
  uint32_t g4 = p.h4 + uint32_t(t >> 32);
  uint32_t mask = 0u - (g4 >> 2);  // all ones when h + 5 reached 2^130
  uint32_t h0 = (p.h0 & ~mask) | (g0 & mask);
  uint32_t h1 = (p.h1 & ~mask) | (g1 & mask);
  uint32_t h2 = (p.h2 & ~mask) | (g2 & mask);
  uint32_t h3 = (p.h3 & ~mask) | (g3 & mask);
  t = uint64_t(h0) + p.nonce0;
  StoreLE32(FTag, uint32_t(t));
  t = uint64_t(h1) + p.nonce1 + (t >> 32);
  StoreLE32(FTag + 4, uint32_t(t));
  t = uint64_t(h2) + p.nonce2 + (t >> 32);
  StoreLE32(FTag + 8, uint32_t(t));
  t = uint64_t(h3) + p.nonce3 + (t >> 32);
  StoreLE32(FTag + 12, uint32_t(t));
  Wipe(&FPoly1305, sizeof FPoly1305);
}

}  // namespace zel
