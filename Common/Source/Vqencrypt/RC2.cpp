#include "Vqencrypt/Vqencrypt.h"

#include <bit>

#include "CipherTables.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

using namespace cipher_tables;

namespace {
constexpr int kShift[4] = {1, 2, 3, 5};
}  // namespace

void TCipher_RC2::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 8, 128, 8, 1024, 8);
}

void TCipher_RC2::SetEffectiveKeySize(int value) {
  // The expansion indexes its key buffer by the effective length, which
  // therefore must lie in 1..1024 (0 keeps "take the key's length").
  if (value < 0 || value > 1024) throw Exception(LoadResString(SInvalidInputArgs));
  FEffectiveKeySize = value;
}

void TCipher_RC2::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  if (FEffectiveKeySize == 0) FEffectiveKeySize = static_cast<int32_t>(key.size() * 8);
  const int t = static_cast<int>(key.size());
  const int t1 = FEffectiveKeySize;
  const int t8 = (t1 + 7) / 8;
  const unsigned tm = 255u % (1u << (8 + t1 - 8 * t8));
  uint8_t* l = ScheduleBytes();
  std::memcpy(l, key.data(), key.size());
  for (int i = t; i < 128; ++i) l[i] = RC2PiTable[(l[i - 1] + l[i - t]) & 0xFF];
  l[128 - t8] = RC2PiTable[l[128 - t8] & tm];
  for (int i = 127 - t8; i >= 0; --i) l[i] = RC2PiTable[l[i + 1] ^ l[i + t8]];
  // The schedule holds the 64 words K[i] = L[2i] + 256 L[2i+1]: on any host
  // they are read byte-wise below, so the bytes stay as they are.
  InitEnd(iVector);
}

void TCipher_RC2::Encode(void* data, int index, int) {
  uint8_t* b = BlockAt(data, index);
  const uint8_t* kb = ScheduleBytes();
  auto k = [kb](int i) { return uint16_t(kb[2 * i] | (kb[2 * i + 1] << 8)); };
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
  int j = 0;
  auto mix = [&] {
    for (int i = 0; i < 4; ++i) {
      r[i] = uint16_t(r[i] + k(j++) + (r[(i + 3) & 3] & r[(i + 2) & 3]) + (~r[(i + 3) & 3] & r[(i + 1) & 3]));
      r[i] = std::rotl(r[i], kShift[i]);
    }
  };
  auto mash = [&] {
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(r[i] + k(r[(i + 3) & 3] & 63));
  };
  for (int n = 0; n < 5; ++n) mix();
  mash();
  for (int n = 0; n < 6; ++n) mix();
  mash();
  for (int n = 0; n < 5; ++n) mix();
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(r[i]);
    b[2 * i + 1] = uint8_t(r[i] >> 8);
  }
}

void TCipher_RC2::Decode(void* data, int index, int) {
  uint8_t* b = BlockAt(data, index);
  const uint8_t* kb = ScheduleBytes();
  auto k = [kb](int i) { return uint16_t(kb[2 * i] | (kb[2 * i + 1] << 8)); };
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
  int j = 63;
  auto rmix = [&] {
    for (int i = 3; i >= 0; --i) {
      r[i] = std::rotr(r[i], kShift[i]);
      r[i] = uint16_t(r[i] - k(j--) - (r[(i + 3) & 3] & r[(i + 2) & 3]) - (~r[(i + 3) & 3] & r[(i + 1) & 3]));
    }
  };
  auto rmash = [&] {
    for (int i = 3; i >= 0; --i) r[i] = uint16_t(r[i] - k(r[(i + 3) & 3] & 63));
  };
  for (int n = 0; n < 5; ++n) rmix();
  rmash();
  for (int n = 0; n < 6; ++n) rmix();
  rmash();
  for (int n = 0; n < 5; ++n) rmix();
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(r[i]);
    b[2 * i + 1] = uint8_t(r[i] >> 8);
  }
}

}  // namespace zel
