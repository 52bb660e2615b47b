#include "Vqencrypt/Vqencrypt.h"

#include "CipherTables.h"
#include "crypto/Des.h"

namespace zel {

using namespace cipher_tables;

namespace {

// Sixteen rounds with the given subkeys on (L, R) after IP; leaves the
// pre-output R16 L16 in (l, r).
void Rounds(const uint8_t* k, uint32_t& l, uint32_t& r) {
  uint32_t a = l, b = r;
  for (int round = 0; round < 16; ++round, k += 8) {
    uint32_t next = a ^ crypto::des::Feistel(b, k);
    a = b;
    b = next;
  }
  l = b;
  r = a;
}

void CryptBlock(uint8_t* block, const uint8_t* const* schedules, int count) {
  uint64_t x = crypto::des::InitialPermutation(LoadBE64(block));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  for (int i = 0; i < count; ++i) Rounds(schedules[i], l, r);
  StoreBE64(block, crypto::des::FinalPermutation((uint64_t(l) << 32) | r));
}

}  // namespace

void TCipher_1DES::MakeSubkeys(const uint8_t* key8, uint8_t* enc, uint8_t* dec) {
  uint8_t keys[16][8];
  crypto::des::RoundKeys(LoadBE64(key8), keys);
  for (int round = 0; round < 16; ++round) {
    std::memcpy(enc + 8 * round, keys[round], 8);
    std::memcpy(dec + 8 * round, keys[15 - round], 8);
  }
  TSymmetricAlgorithm::Wipe(keys, sizeof keys);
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
