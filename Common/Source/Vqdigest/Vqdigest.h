// Message digests: MD2, MD4, MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512
// and BLAKE2b, each a THashAlgorithm that supplies its block processing,
// padding and finishing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "access/VqdigestAlgorithm.h"
#include "rtl/Types.h"

namespace zel {

class THash_MD2 : public THashAlgorithm {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_MD2();
  void HashCore(const uint8_t* data, int offset, int count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  int GetHashSize() override;
  int GetBlockSize() override;

private:
  void Transform(const uint8_t* block);

  int32_t FCount = 0;
  uint8_t FBuffer[16] = {};
  uint8_t FCheckSum[16] = {};
  uint8_t FX[48] = {};
};

// MD4, and the shared base of MD5 and the SHA-1/SHA-256 line. The byte count
// is 64 bits wide, so one message may be of any length the padding can state.
class THash_MD4 : public THashAlgorithm {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_MD4();
  void HashCore(const uint8_t* data, int offset, int count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  int GetHashSize() override;
  int GetBlockSize() override;

protected:
  // Compresses one 64-byte block into FDigest.
  virtual void Transform(const uint8_t* block);
  // Compresses a run of whole blocks from the caller's memory: Transform on
  // each in turn, unless the class has a faster way over a run.
  virtual void TransformBlocks(const uint8_t* data, size_t blocks);
  // Pads and compresses the last block(s); leaves the digest bytes at the
  // start of FDigest.
  virtual void Done();
  // Done's padding: 80h, zeros and the bit count, little- or big-endian.
  void PadAndCompress(bool bigEndianLength);

  uint64_t FCount = 0;
  uint8_t FBuffer[64] = {};
  uint32_t FDigest[8] = {};
};

class THash_MD5 : public THash_MD4 {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }

protected:
  void Transform(const uint8_t* block) override;
};

// Big-endian length and digest bytes: the base of SHA-1 and SHA-256.
class THash_SHA : public THash_MD4 {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }

protected:
  void Done() override;
};

class THash_SHA1 : public THash_SHA {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_SHA1();
  void Initialize() override;
  int GetHashSize() override;

protected:
  void Transform(const uint8_t* block) override;
  void TransformBlocks(const uint8_t* data, size_t blocks) override;

private:
  bool FRotate = true;
};

class THash_SHA2_256 : public THash_SHA {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_SHA2_256();
  void Initialize() override;
  int GetHashSize() override;

protected:
  void Transform(const uint8_t* block) override;
  void TransformBlocks(const uint8_t* data, size_t blocks) override;
};

class THash_SHA2_224 : public THash_SHA2_256 {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_SHA2_224();
  void Initialize() override;
  int GetHashSize() override;
};

class THash_SHA2_512 : public THashAlgorithm {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_SHA2_512();
  void HashCore(const uint8_t* data, int offset, int count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  int GetHashSize() override;
  int GetBlockSize() override;

protected:
  uint8_t FBuffer[128] = {};
  uint64_t FDigest[8] = {};
  uint64_t FCount = 0;

private:
  void Transform(const uint8_t* block);
};

class THash_SHA2_384 : public THash_SHA2_512 {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_SHA2_384();
  void Initialize() override;
  int GetHashSize() override;
};

class THash_Blake2b : public THashAlgorithm {
public:
  bool Assign(const THashAlgorithm& source) override { return AssignSameClass(*this, source); }
  THash_Blake2b();
  void HashCore(const uint8_t* data, int offset, int count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  // 64, whatever InitSize set; HashFinal returns FHashSize bytes.
  int GetHashSize() override;
  int GetBlockSize() override;

  // Digest length 1 to 64 bytes, then Initialize; other sizes raise
  // "Invalid input arguments".
  void InitSize(int hashSize);
  // Keyed BLAKE2b with a key of 0 to 64 bytes, on a fresh message only:
  // a longer key, or a key after data, after another key or after
  // HashFinal, raises "Invalid input arguments" and leaves the object as it
  // was.
  void SetKey(const TBytes& key);

private:
  void Compress(const uint8_t* block, bool last);

  int32_t FHashSize = 64;
  uint64_t FCount = 0;     // bytes compressed so far (the counter t)
  int FBufLen = 0;         // bytes waiting in FBuffer
  bool FFinished = false;  // HashFinal ran; Initialize starts the next message
  uint8_t FBuffer[128] = {};
  uint64_t FDigest[8] = {};
  uint64_t FIV[8] = {};
};

}  // namespace zel
