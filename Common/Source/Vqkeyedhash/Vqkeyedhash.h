// Keyed hashing: HMAC (RFC 2104) over any hash of the THashAlgorithm family.
#pragma once

#include <cstdint>
#include <memory>

#include "access/VqdigestAlgorithm.h"
#include "rtl/Types.h"

namespace zel {

// A hash with a key; the hashing itself stays with the descendants.
class TKeyedHashAlgorithm : public THashAlgorithm {
public:
  const TBytes& GetKey() const { return FKeyValue; }

protected:
  TBytes FKeyValue;
};

// HMAC: H((K xor 5Ch) || H((K xor 36h) || message)), K the key zero-filled to
// the inner hash's block (a key longer than the block is hashed first). It is
// driven like any hash: ComputeHash, or TransformBlock and
// TransformFinalBlock, with Initialize before each further message.
class THMAC : public TKeyedHashAlgorithm {
public:
  // HashAlgorithmClass null raises "Invalid input arguments". Any key length
  // is accepted, the empty key included.
  THMAC(THashAlgorithmClass hashAlgorithmClass, const TBytes& rgbKey);
  ~THMAC() override;

  void HashCore(const uint8_t* data, int offset, int count) override;
  TBytes HashFinal() override;
  // The inner algorithm's digest length.
  int Get_HashSize() override;
  void Initialize() override;
  int GetHashSize() override;
  int GetBlockSize() override;
  bool Assign(const THashAlgorithm& source) override;

private:
  // Sets the inner algorithm to Start's state, or, without one, to a fresh
  // message with Pad fed.
  void StartWith(const std::unique_ptr<THashAlgorithm>& start, const TBytes& pad);

  std::unique_ptr<THashAlgorithm> FHashAlgorithm;
  // The inner algorithm just after the inner and after the outer pad, when
  // it can take over another's state: each message starts from these.
  std::unique_ptr<THashAlgorithm> FInnerStart;
  std::unique_ptr<THashAlgorithm> FOuterStart;
  bool FIsHashing = false;
  TBytes FPadded36;
  TBytes FPadded5C;
  int32_t FBlockSize = 64;
};

}  // namespace zel
