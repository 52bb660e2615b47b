#include "Vqkeyedhash/Vqkeyedhash.h"

#include <algorithm>

#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

THMAC::THMAC(THashAlgorithmClass hashAlgorithmClass, const TBytes& rgbKey) {
  if (hashAlgorithmClass == nullptr) throw Exception(LoadResString(SInvalidInputArgs));
  FHashAlgorithm = hashAlgorithmClass();
  if (!FHashAlgorithm) throw Exception(LoadResString(SInvalidInputArgs));
  // The pads are as long as the inner hash's input block (RFC 2104's B).
  // A hash that does not tell its block gets 64 bytes for digests of up to
  // 32 bytes and 128 above.
  FBlockSize = FHashAlgorithm->GetBlockSize();
  if (FBlockSize <= 0) FBlockSize = FHashAlgorithm->Get_HashSize() <= 32 ? 64 : 128;
  FKeyValue = rgbKey;

  TBytes keyBlock;
  if (rgbKey.size() > static_cast<size_t>(FBlockSize)) {
    FHashAlgorithm->Initialize();
    keyBlock = FHashAlgorithm->ComputeHash(rgbKey);
  } else {
    keyBlock = rgbKey;
  }
  keyBlock.resize(static_cast<size_t>(FBlockSize), 0);
  FPadded36.resize(keyBlock.size());
  FPadded5C.resize(keyBlock.size());
  for (size_t i = 0; i < keyBlock.size(); ++i) {
    FPadded36[i] = static_cast<uint8_t>(keyBlock[i] ^ 0x36);
    FPadded5C[i] = static_cast<uint8_t>(keyBlock[i] ^ 0x5C);
  }
  std::fill(keyBlock.begin(), keyBlock.end(), 0);

  // The inner algorithm's states after each pad, kept when it can copy them.
  FInnerStart = hashAlgorithmClass();
  FOuterStart = hashAlgorithmClass();
  if (FInnerStart && FOuterStart && FInnerStart->Assign(*FOuterStart)) {
    FInnerStart->Initialize();
    FInnerStart->TransformBlock(FPadded36, 0, static_cast<int>(FPadded36.size()));
    FOuterStart->Initialize();
    FOuterStart->TransformBlock(FPadded5C, 0, static_cast<int>(FPadded5C.size()));
  } else {
    FInnerStart.reset();
    FOuterStart.reset();
  }
  THMAC::Initialize();
}

THMAC::~THMAC() {
  std::fill(FPadded36.begin(), FPadded36.end(), 0);
  std::fill(FPadded5C.begin(), FPadded5C.end(), 0);
  std::fill(FKeyValue.begin(), FKeyValue.end(), 0);
}

void THMAC::Initialize() {
  THashAlgorithm::Initialize();
  // With a kept start state the next message takes it over whole.
  if (!FInnerStart) FHashAlgorithm->Initialize();
  FIsHashing = false;
}

bool THMAC::Assign(const THashAlgorithm&) {
  // Its state holds objects of the inner class; it is not copied.
  return false;
}

int THMAC::Get_HashSize() { return FHashAlgorithm->Get_HashSize(); }
int THMAC::GetHashSize() { return FHashAlgorithm->Get_HashSize(); }
int THMAC::GetBlockSize() { return FBlockSize; }

// The inner algorithm is private and restarted before each use, so it is
// driven through its block interface directly.
void THMAC::StartWith(const std::unique_ptr<THashAlgorithm>& start, const TBytes& pad) {
  if (!start || !FHashAlgorithm->Assign(*start)) {
    FHashAlgorithm->Initialize();
    FHashAlgorithm->HashCore(pad.data(), 0, static_cast<int>(pad.size()));
  }
}

void THMAC::HashCore(const uint8_t* data, int offset, int count) {
  if (!FIsHashing) {
    StartWith(FInnerStart, FPadded36);
    FIsHashing = true;
  }
  if (data == nullptr || count <= 0) return;
  FHashAlgorithm->HashCore(data, offset, count);
}

TBytes THMAC::HashFinal() {
  if (!FIsHashing) StartWith(FInnerStart, FPadded36);
  TBytes digest = FHashAlgorithm->HashFinal();
  StartWith(FOuterStart, FPadded5C);
  FHashAlgorithm->HashCore(digest.data(), 0, static_cast<int>(digest.size()));
  digest = FHashAlgorithm->HashFinal();
  FIsHashing = false;
  return digest;
}

}  // namespace zel
