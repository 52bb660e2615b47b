#include "Vqencrypt/Vqencrypt.h"

#include "CipherTables.h"

namespace zel {

using namespace cipher_tables;

void TCipher_RC4::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 32, 512, 40, 2048, 8);
}

void TCipher_RC4::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  FI = FJ = 0;
  uint8_t* s = ScheduleBytes();
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % key.size()]);
    std::swap(s[i], s[j]);
  }
  // A stream cipher has no vector to derive: without one, the vector block is
  // left as it is rather than consuming keystream before the first byte.
  InitEnd(iVector ? iVector : FIVBlock.data());
  std::memcpy(s + 256, s, 256);
  FSI = FI;
  FSJ = FJ;
}

void TCipher_RC4::Encode(void* data, int index, int count) {
  uint8_t* p = BlockAt(data, index);
  const int n = count == 0 ? FBlockBytes : count;
  uint8_t* s = ScheduleBytes();
  uint8_t i = FI, j = FJ;
  for (int k = 0; k < n; ++k) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    p[k] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
  FI = i;
  FJ = j;
}

void TCipher_RC4::Decode(void* data, int index, int count) { Encode(data, index, count); }

void TCipher_RC4::Done() {
  TSymmetricAlgorithm::Done();
  uint8_t* s = ScheduleBytes();
  std::memcpy(s, s + 256, 256);
  FI = FSI;
  FJ = FSJ;
}

}  // namespace zel
