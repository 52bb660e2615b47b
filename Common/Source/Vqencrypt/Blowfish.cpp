/*
 * Encrypts and decrypts 8-byte blocks with Blowfish, in a big-endian and a little-endian form that
 * share one key schedule layout: 1024 S-box words followed by 18 P words. Keying loads the fixed
 * tables, XORs the key into the P words, then overwrites the whole schedule with the output of
 * repeated encryptions. Encode and Decode read that schedule without changing it. The
 * little-endian class can also expand its schedule again with a further key, or with a key and a
 * salt.
 */
#include "Vqencrypt/Vqencrypt.h"

#include "CipherTables.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

using namespace cipher_tables;

namespace cipher_tables::blowfish {

namespace {
// Each byte of x, from the top down, indexes its own table of 256 words; the sums wrap modulo
// 2^32.
inline uint32_t F(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
}
}  // namespace

void LoadInitialState(uint32_t* schedule) {
  std::memcpy(schedule, BlowfishS, sizeof BlowfishS);
  std::memcpy(schedule + 1024, BlowfishP, sizeof BlowfishP);
}

// Takes key bytes cyclically, four to a big-endian word. A 5-byte key gives bytes 0 1 2 3, then 4
// 0 1 2. The length must be at least 1, and 18 words use no more than 72 bytes.
void XorKey(uint32_t* schedule, const uint8_t* key, size_t length) {
  uint32_t* p = schedule + 1024;
  size_t k = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) {
      w = (w << 8) | key[k];
      if (++k == length) k = 0;
    }
    p[i] ^= w;
  }
}

// Encrypts a running block that starts at zero, storing each result over the next two words. Later
// encryptions use the words already replaced, so the order, P before S, is part of the algorithm.
// It takes 9 + 512 = 521 encryptions.
void Refill(uint32_t* schedule) {
  uint32_t l = 0, r = 0;
  uint32_t* p = schedule + 1024;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(schedule, l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  for (int i = 0; i < 1024; i += 2) {
    Encrypt(schedule, l, r);
    schedule[i] = l;
    schedule[i + 1] = r;
  }
}

void Encrypt(const uint32_t* schedule, uint32_t& l, uint32_t& r) {
  const uint32_t* p = schedule + 1024;
  uint32_t a = l, b = r;
  // Two rounds per pass, with a and b trading roles instead of being swapped. The halves are
  // therefore crossed once, when they are stored at the end.
  for (int i = 0; i < 16; i += 2) {
    a ^= p[i];
    b ^= F(schedule, a);
    b ^= p[i + 1];
    a ^= F(schedule, b);
  }
  a ^= p[16];
  b ^= p[17];
  l = b;
  r = a;
}

// The same network with the P words in reverse order, from 17 down to 0.
void Decrypt(const uint32_t* schedule, uint32_t& l, uint32_t& r) {
  const uint32_t* p = schedule + 1024;
  uint32_t a = l, b = r;
  for (int i = 17; i > 1; i -= 2) {
    a ^= p[i];
    b ^= F(schedule, a);
    b ^= p[i - 1];
    a ^= F(schedule, b);
  }
  a ^= p[1];
  b ^= p[0];
  l = b;
  r = a;
}

}  // namespace cipher_tables::blowfish

namespace {

// One block through the shared state, the halves in the given byte order.
template <bool LittleEndian, bool Encrypt>
void BlowfishBlock(const uint32_t* schedule, void* data, int index) {
  // The byte order affects just the data halves; XorKey reads the key big-endian for both classes.
  uint8_t* b = BlockAt(data, index);
  uint32_t l = LittleEndian ? LoadLE32(b) : LoadBE32(b);
  uint32_t r = LittleEndian ? LoadLE32(b + 4) : LoadBE32(b + 4);
  if (Encrypt)
    blowfish::Encrypt(schedule, l, r);
  else
    blowfish::Decrypt(schedule, l, r);
  if (LittleEndian) {
    StoreLE32(b, l);
    StoreLE32(b + 4, r);
  } else {
    StoreBE32(b, l);
    StoreBE32(b + 4, r);
  }
}

}  // namespace

void TCipher_Blowfish::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  // The schedule size is (1024 + 18) words of 4 bytes = 4168. Keys run from 32 to 448 bits in
  // steps of 8.
  SetContext(blockBytes, scheduleSize, keySizes, 8, 4168, 32, 448, 8);
}

void TCipher_Blowfish::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  blowfish::LoadInitialState(Schedule());
  blowfish::XorKey(Schedule(), key.data(), key.size());
  blowfish::Refill(Schedule());
  InitEnd(iVector);
}

void TCipher_Blowfish::Encode(void* data, int index, int) {
  BlowfishBlock<false, true>(Schedule(), data, index);
}

void TCipher_Blowfish::Decode(void* data, int index, int) {
  BlowfishBlock<false, false>(Schedule(), data, index);
}

void TCipher_BlowfishLE::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  SetContext(blockBytes, scheduleSize, keySizes, 8, 4168, 32, 448, 8);
}

void TCipher_BlowfishLE::Init(const TBytes& key, const void* iVector) {
  InitBegin(KeyBytes(key));
  // InitEx does not load the tables itself, so they must be in place before it mixes in the key.
  blowfish::LoadInitialState(Schedule());
  InitEx(key);
  InitEnd(iVector);
}

void TCipher_BlowfishLE::Encode(void* data, int index, int) {
  BlowfishBlock<true, true>(Schedule(), data, index);
}

void TCipher_BlowfishLE::Decode(void* data, int index, int) {
  BlowfishBlock<true, false>(Schedule(), data, index);
}

// Works on the schedule as it stands, so a call after Init adds another expansion and does not
// start over.
void TCipher_BlowfishLE::InitEx(const TBytes& key) {
  // Key bytes are taken cyclically: an empty key has none to take.
  if (key.empty()) throw Exception(LoadResString(SInvalidInputArgs));
  blowfish::XorKey(Schedule(), key.data(), key.size());
  blowfish::Refill(Schedule());
}

void TCipher_BlowfishLE::InitEx(const TBytes& key, const TBytes& salt) {
  if (salt.empty() || salt.size() % 4 != 0) throw Exception(LoadResString(SInvalidIV));
  if (key.empty()) throw Exception(LoadResString(SInvalidInputArgs));
  // An unkeyed object starts from the fixed tables and is completed by InitEnd below; a keyed one
  // has its present schedule expanded further. The arguments are checked before this, so a
  // rejected call leaves the schedule as it was.
  const bool wasKeyed = FKeyed;
  uint32_t* s = Schedule();
  if (!wasKeyed) blowfish::LoadInitialState(s);
  blowfish::XorKey(s, key.data(), key.size());
  const size_t n = salt.size() / 4;
  std::vector<uint32_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = LoadBE32(salt.data() + 4 * i);
  uint32_t l = 0, r = 0;
  size_t k = 0;
  // Like Refill, but two salt words are XORed into the running block before each encryption. The
  // salt position carries on from the P words into the S-boxes: a 16-byte salt has n = 4, and
  // after 9 steps k is 18, so the S-boxes begin with words 2 and 3.
  auto step = [&](uint32_t* pair) {
    l ^= words[k % n];
    r ^= words[(k + 1) % n];
    k += 2;
    blowfish::Encrypt(s, l, r);
    pair[0] = l;
    pair[1] = r;
  };
  for (int i = 0; i < 18; i += 2) step(s + 1024 + i);
  for (int i = 0; i < 1024; i += 2) step(s + i);
  if (!wasKeyed) InitEnd(nullptr);
}

}  // namespace zel
