// The cipher classes offered to applications: Blowfish (big- and
// little-endian blocks), AES with GCM, DES, triple DES, CAST-128, RC2, RC4 and
// ChaCha20-Poly1305. Each derives from TSymmetricAlgorithm, which provides the
// modes and the buffer operations; a class supplies its sizes, its key set-up
// and its block function.
#pragma once

#include <cstdint>
#include <memory>

#include "VqSymmetricAlgorithm/VqSymmetricAlgorithm.h"
#include "rtl/Types.h"

namespace zel {

class TCipher_Blowfish : public TSymmetricAlgorithm {
public:
  TCipher_Blowfish() { Create(); }
  const char* ClassName() const override { return "TCipher_Blowfish"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;
};

// Blowfish with the two halves of each data block read and written
// little-endian; the state and the key schedule are Blowfish's. InitEx offers
// the key mixing that the bcrypt password hash builds on.
class TCipher_BlowfishLE : public TSymmetricAlgorithm {
public:
  TCipher_BlowfishLE() { Create(); }
  const char* ClassName() const override { return "TCipher_BlowfishLE"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;

  // Mixes Key into the current state: no reset and no key-length check, but
  // an empty key is refused.
  void InitEx(const TBytes& key);
  // The salted, expensive key expansion: Salt must be a non-empty multiple of
  // 4 bytes. Loads the initial tables first when no key has been set up.
  void InitEx(const TBytes& key, const TBytes& salt);
};

class TCipher_Rijndael : public TSymmetricAlgorithm {
public:
  TCipher_Rijndael() { Create(); }
  ~TCipher_Rijndael() override;
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;
  void Protect() override;

  // GCM (mode 3).
  void IncVector() override;
  void InitAEAD() override;
  void PrepareAAD() override;
  void CalcAAD(const void* data, size_t count) override;
  void EmitAAD(uint64_t count) override;
  void SetIV(const void* value, int offset, int count) override;

  int GetRounds() const { return FRounds; }

private:
  void GcmMulH(uint8_t* block);

  int32_t FRounds = 0;
  std::unique_ptr<uint8_t[]> FGHASH;  // 16 bytes once the first InitAEAD ran
  uint64_t FGcmPreCalc[16][2] = {};   // multiples of H by 4-bit values, high and low halves
};

class TCipher_1DES : public TSymmetricAlgorithm {
public:
  TCipher_1DES() { Create(); }
  const char* ClassName() const override { return "TCipher_1DES"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;

protected:
  // 16 subkeys of 8 six-bit groups (128 bytes), in encryption order, into
  // Enc, and reversed into Dec.
  static void MakeSubkeys(const uint8_t* key8, uint8_t* enc, uint8_t* dec);
};

// Triple DES, keying options 1 (24-byte key) and 2 (16-byte key, K3 = K1).
class TCipher_3DES : public TCipher_1DES {
public:
  TCipher_3DES() { Create(); }
  const char* ClassName() const override { return "TCipher_3DES"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;
};

class TCipher_Cast128 : public TSymmetricAlgorithm {
public:
  TCipher_Cast128() { Create(); }
  const char* ClassName() const override { return "TCipher_Cast128"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;

  int GetRounds() const { return FRounds; }

private:
  int32_t FRounds = 0;
};

class TCipher_RC2 : public TSymmetricAlgorithm {
public:
  TCipher_RC2() { Create(); }
  const char* ClassName() const override { return "TCipher_RC2"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;

  // Effective key bits, 1..1024; 0 means "the length of the next key". The
  // value applies from the next key on and outlives key changes.
  int GetEffectiveKeySize() const { return FEffectiveKeySize; }
  void SetEffectiveKeySize(int value);

private:
  int32_t FEffectiveKeySize = 0;
};

class TCipher_RC4 : public TSymmetricAlgorithm {
public:
  TCipher_RC4() { Create(); }
  const char* ClassName() const override { return "TCipher_RC4"; }
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;
  // Rewinds the keystream to its beginning.
  void Done() override;
  int GetOutputBlockSize() override { return 1; }

private:
  uint8_t FI = 0, FJ = 0;
  uint8_t FSI = 0, FSJ = 0;
};

// The Poly1305 state: the 130-bit accumulator in base 2^32 (h4 holds the top
// bits), the clamped multiplier r and the value s added at the end.
struct TPoly1305Data {
  uint32_t h0, h1, h2, h3, h4;
  uint32_t r0, r1, r2, r3;
  uint32_t nonce0, nonce1, nonce2, nonce3;
};

// ChaCha20 with Poly1305 (RFC 8439) in mode 3. The cipher state lives in the
// vector block: the constant, the key, the block counter (word 12) and the
// nonce (words 13 to 15).
class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
public:
  TCipher_Chacha20Poly1305() { Create(); }
  ~TCipher_Chacha20Poly1305() override;
  const char* ClassName() const override { return "TCipher_Chacha20Poly1305"; }
  void IncVector() override;
  void PrepareAAD() override;
  void CalcAAD(const void* data, size_t count) override;
  void EmitAAD(uint64_t count) override;
  void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) override;
  void Encode(void* data, int index, int count) override;
  void Decode(void* data, int index, int count) override;
  void Init(const TBytes& key, const void* iVector) override;
  void SetIV(const void* value, int offset, int count) override;

protected:
  bool HasInverse() const override { return false; }

private:
  TPoly1305Data FPoly1305 = {};
};

}  // namespace zel
