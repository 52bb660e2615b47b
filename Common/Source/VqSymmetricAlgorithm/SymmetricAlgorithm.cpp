/*
 * Runs the chaining modes ECB, CBC, CTR and AEAD around the block function that a derived cipher
 * supplies through Encode and Decode. Create sizes the buffers from GetContext; InitBegin and
 * InitEnd bracket the building of a key schedule, and data is refused until InitEnd has marked the
 * object as keyed. FIVBlock holds the start vector and also serves as the running counter in CTR
 * and AEAD, FChain carries the CBC state from call to call, and FWork is scratch space. The
 * in-place routines do the work, and the two-buffer routines copy first and then call them.
 */
#include "VqSymmetricAlgorithm/VqSymmetricAlgorithm.h"

#include <cstring>

#include "VqDECUtil/VqDECUtil.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Random.h"

namespace zel {

namespace {

[[noreturn]] void Raise(const ResString& res) { throw Exception(LoadResString(res)); }

// Equality of two 16-byte tags in time independent of where they differ.
bool TagsEqual(const uint8_t* a, const uint8_t* b) {
  uint8_t diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void TSymmetricAlgorithm::Wipe(void* data, size_t count) noexcept {
  // An empty vector may have a null data pointer, which must not reach memset.
  if (count == 0) return;
  // Calling through a volatile pointer keeps the compiler from dropping the clearing of memory
  // that is not read again.
  static void* (*const volatile clear)(void*, int, size_t) = std::memset;
  clear(data, 0, count);
}

void TSymmetricAlgorithm::Create() {
  FKeyRange = TKeySizes();
  int32_t blockBytes = 0, scheduleSize = 0;
  GetContext(blockBytes, scheduleSize, FKeyRange);
  // The base GetContext reports a block of 0 bytes, which does not satisfy this, so a cipher has
  // to override it.
  ZEL_ASSERT(blockBytes > 0 && blockBytes % 4 == 0 && scheduleSize >= 0);
  FBlockBytes = blockBytes;
  FScheduleSize = scheduleSize;
  // The longest key is the default length for GenerateKey until LoadKey records another.
  FKeyLength = FKeyRange.MaxBits / 8;
  FBlockWords = FBlockBytes / 4;
  FIVBlock.assign(FBlockWords, 0);
  FChain.assign(FBlockWords, 0);
  FWork.assign(FBlockWords, 0);
  // The size in bytes is rounded up to whole words: 10 bytes take 3 words.
  FKeySchedule.assign((FScheduleSize + 3) / 4, 0);
  Wipe(FTag, sizeof FTag);
  FKeyed = false;
  FChainMode = modeCBC;
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  // The destructor runs after the cipher's own parts are gone, so only the
  // base's blocks are wiped here.
  FKeyed = false;
  Wipe(FIVBlock.data(), FIVBlock.size() * 4);
  Wipe(FChain.data(), FChain.size() * 4);
  Wipe(FWork.data(), FWork.size() * 4);
  Wipe(FKeySchedule.data(), FKeySchedule.size() * 4);
  Wipe(FTag, sizeof FTag);
}

void TSymmetricAlgorithm::IncVector() {
  uint8_t* iv = IVBytes();
  // The block counts as a big-endian number: a tail of 00 FF becomes 01 00, and the loop stops at
  // the first byte that does not wrap to zero. Byte 0 never changes.
  for (int i = FBlockBytes - 1; i >= 1; --i)
    if (++iv[i] != 0) break;
}

// Hooks for ciphers with a tag: CalcAAD receives the ciphertext piece by piece, and EmitAAD the
// total length once at the end.
void TSymmetricAlgorithm::CalcAAD(const void*, size_t) {}
void TSymmetricAlgorithm::EmitAAD(uint64_t) {}

void TSymmetricAlgorithm::Done() {
  // Ends a CBC message: the last chain value stays readable in FWork, and the next message starts
  // again from the vector. The in-place routines do not call this, so successive calls continue
  // one chain. A counter is not rewound, because CTR and AEAD advance FIVBlock itself.
  FWork = FChain;
  FChain = FIVBlock;
}

void TSymmetricAlgorithm::GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes) {
  blockBytes = 0;
  scheduleSize = 0;
  keySizes.MaxBits = keySizes.MinBits = keySizes.StepBits = 0;
}

void TSymmetricAlgorithm::Encode(void*, int, int) {}
void TSymmetricAlgorithm::Decode(void*, int, int) {}
void TSymmetricAlgorithm::Init(const TBytes&, const void*) {}

void TSymmetricAlgorithm::Protect() {
  FKeyed = false;
  Wipe(FIVBlock.data(), FIVBlock.size() * 4);
  Wipe(FChain.data(), FChain.size() * 4);
  Wipe(FWork.data(), FWork.size() * 4);
  Wipe(FKeySchedule.data(), FKeySchedule.size() * 4);
  Wipe(FTag, sizeof FTag);
}

int TSymmetricAlgorithm::GetOutputBlockSize() { return FBlockBytes; }

void TSymmetricAlgorithm::GenerateIV() {
  TBytes iv = SecureRandomBytes(static_cast<size_t>(FBlockBytes));
  LoadIV(iv);
  Wipe(iv.data(), iv.size());
}

void TSymmetricAlgorithm::GenerateKey() {
  TBytes key = SecureRandomBytes(static_cast<size_t>(FKeyLength));
  LoadKey(key);
  Wipe(key.data(), key.size());
}

void TSymmetricAlgorithm::SetIV(const void* value, int offset, int count) {
  // A cipher with an output block of 1 may go without a vector; an empty one leaves the state as
  // it is.
  if (GetOutputBlockSize() == 1 && count == 0) return;
  if (count <= 0 || count > FBlockBytes || offset < 0 || value == nullptr) Raise(SInvalidIV);
  // A shorter value replaces only the leading bytes: 12 bytes in a 16-byte block leave the last 4
  // as they were.
  std::memcpy(IVBytes(), static_cast<const uint8_t*>(value) + offset, static_cast<size_t>(count));
  // Without this, CBC would go on from the old chain.
  FChain = FIVBlock;
}

// Must run before the cipher fills its key schedule, since Protect wipes the schedule along with
// the vector. The length is tested before it is multiplied because 536870928 bytes times 8 would
// wrap to 128 bits in 32-bit arithmetic.
void TSymmetricAlgorithm::InitBegin(int keyLength) {
  FKeyed = false;
  Protect();
  // A length beyond the longest key is refused before it is counted in bits,
  // where a huge one would wrap round to a legal size.
  if (keyLength < 0 || keyLength > FKeyRange.MaxBits / 8 || !KeySizeValid(keyLength * 8))
    throw Exception(
        Format(LoadResString(SInvalidKeySize), {ClassName(), FKeyRange.MinBits / 8, FKeyRange.MaxBits / 8}));
}

// Call this once the schedule is complete, because a null vector is replaced by the encryption of
// FIVBlock, which InitBegin has zeroed. A pointer to FIVBlock itself means that the vector is
// already in place.
void TSymmetricAlgorithm::InitEnd(const void* iVector) {
  if (iVector == nullptr)
    Encode(FIVBlock.data(), 0, 0);
  else if (iVector != FIVBlock.data())
    std::memcpy(IVBytes(), iVector, static_cast<size_t>(FBlockBytes));
  FChain = FIVBlock;
  FKeyed = true;
  if (FChainMode == modeAEAD) InitAEAD();
}

bool TSymmetricAlgorithm::KeySizeValid(int bits) const {
  // A step of 0 allows a single size and would keep the loop below from advancing.
  if (FKeyRange.StepBits <= 0) return bits == FKeyRange.MinBits;
  // With a range of 128 to 256 in steps of 64, 192 is met on the second pass, while 160 is refused
  // as soon as 192 exceeds it.
  for (int b = FKeyRange.MinBits; b <= FKeyRange.MaxBits; b += FKeyRange.StepBits) {
    if (b == bits) return true;
    if (b > bits) return false;
  }
  return false;
}

void TSymmetricAlgorithm::SetChainMode(uint8_t mode) {
  if (mode == FChainMode) return;
  if (mode == modeAEAD) {
    // A stream cipher (output block 1) has no tag of its own: its tag would
    // stay zero and every message would pass the check.
    if (FBlockBytes % 16 != 0 || GetOutputBlockSize() == 1) Raise(SGCMBlockSize);
    // Without a key this set-up waits for InitEnd, which performs it when the mode is already
    // AEAD.
    if (FKeyed) InitAEAD();
  }
  FChainMode = mode;
}

void TSymmetricAlgorithm::LoadKey(const TBytes& key) {
  FKeyLength = static_cast<int32_t>(key.size());
  // The vector passed is the object's own block, which InitBegin clears through Protect. Where
  // Init goes through InitBegin, load the vector after the key.
  Init(key, FIVBlock.data());
}

void TSymmetricAlgorithm::LoadIV(const TBytes& iv) { SetIV(iv.data(), 0, static_cast<int>(iv.size())); }

TBytes TSymmetricAlgorithm::GetTag() const { return TBytes(FTag, FTag + sizeof FTag); }

void TSymmetricAlgorithm::CheckKeyed() const {
  if (!FKeyed) throw Exception(Format(LoadResString(SNotInitialized), {ClassName()}));
}

// A block cipher in ECB mode cannot give back a tail: its whole-block Encode
// would leave bytes that no Decode can restore.
void TSymmetricAlgorithm::CheckTail(size_t count) const {
  if (FChainMode != modeECB || count % static_cast<size_t>(FBlockBytes) == 0) return;
  // GetOutputBlockSize is not a const method, hence the cast.
  if (const_cast<TSymmetricAlgorithm*>(this)->GetOutputBlockSize() > 1)
    throw Exception(Format(LoadResString(SWholeBlocksOnly), {ClassName(), FBlockBytes}));
}

// ECB and CBC run data through the block function itself: without an inverse
// nothing could be decrypted again.
void TSymmetricAlgorithm::CheckInvertible() const {
  if ((FChainMode == modeECB || FChainMode == modeCBC) && !HasInverse())
    throw Exception(Format(LoadResString(SKeystreamModesOnly), {ClassName()}));
}

// The checks before any transformation; answers the data as bytes.
uint8_t* TSymmetricAlgorithm::CheckData(void* data, size_t count) const {
  // These checks come before the data is touched, so a refusal leaves the buffer unchanged. A null
  // pointer is accepted when the count is 0.
  CheckKeyed();
  CheckInvertible();
  CheckTail(count);
  if (count > 0 && data == nullptr) Raise(SInvalidInputArgs);
  return static_cast<uint8_t*>(data);
}

// W := FIVBlock encrypted, into w.
void TSymmetricAlgorithm::EncryptBlockCopy(uint8_t* w) {
  std::memcpy(w, IVBytes(), static_cast<size_t>(FBlockBytes));
  Encode(w, 0, 0);
}

// ECB tail: through FWork with Encode of its own length (a stream cipher
// transforms exactly those bytes).
void TSymmetricAlgorithm::StreamTail(uint8_t* p, int n) {
  uint8_t* w = WorkBytes();
  std::memcpy(w, p, static_cast<size_t>(n));
  // Encode serves decryption as well, since CheckTail lets a tail through in ECB only for an
  // output block of 1. A length of 0, as used elsewhere, stands for a whole block.
  Encode(w, 0, n);
  std::memcpy(p, w, static_cast<size_t>(n));
}

// CBC tail, the same both ways: W := FChain encrypted; tail xor= W;
// FChain xor= W.
void TSymmetricAlgorithm::ChainTail(uint8_t* p, int n) {
  uint8_t* w = WorkBytes();
  std::memcpy(w, ChainBytes(), static_cast<size_t>(FBlockBytes));
  // The mask depends on the chain alone, and after the whole blocks both directions hold the same
  // last ciphertext there, so one routine undoes the other.
  Encode(w, 0, 0);
  XORBuffers(p, 0, w, n);
  XORBuffers(ChainBytes(), 0, w, FBlockBytes);
}

// CTR, the same both ways: each block and the tail take a whole counter block.
void TSymmetricAlgorithm::CounterMode(uint8_t* p, size_t count) {
  const size_t b = static_cast<size_t>(FBlockBytes);
  uint8_t* w = WorkBytes();
  for (size_t off = 0; off < count; off += b) {
    EncryptBlockCopy(w);
    // With 16-byte blocks, 20 bytes use two counter values and discard 12 bytes of the second
    // mask. Splitting a message between calls therefore gives the same result only at block
    // boundaries.
    XORBuffers(p + off, 0, w, static_cast<int>(count - off < b ? count - off : b));
    IncVector();
  }
}

void TSymmetricAlgorithm::EncryptInPlace(void* data, size_t count) {
  uint8_t* p = CheckData(data, count);
  const size_t b = static_cast<size_t>(FBlockBytes);
  // For 20 bytes and a block of 16, whole is 16 and the tail n is 4.
  const size_t whole = count - count % b;
  const int n = static_cast<int>(count % b);
  uint8_t* w = WorkBytes();
  switch (FChainMode) {
    case modeECB:
      for (size_t off = 0; off < whole; off += b) Encode(p + off, 0, 0);
      if (n > 0) StreamTail(p + whole, n);
      break;
    case modeCBC: {
      // The previous ciphertext is read from the data itself, which saves a copy for each block.
      const uint8_t* prev = ChainBytes();
      for (size_t off = 0; off < whole; off += b) {
        XORBuffers(p + off, 0, prev, FBlockBytes);
        Encode(p + off, 0, 0);
        prev = p + off;
      }
      // Keeps the last ciphertext block for the tail and the next call; with no whole block the
      // chain is already right.
      if (prev != ChainBytes()) std::memcpy(ChainBytes(), prev, b);
      if (n > 0) ChainTail(p + whole, n);
      break;
    }
    case modeCTR: CounterMode(p, count); break;
    case modeAEAD:
      PrepareAAD();
      for (size_t off = 0; off < count; off += b) {
        size_t len = count - off < b ? count - off : b;
        // The counter advances before it is used, unlike in CTR, so the block's starting value
        // never masks data.
        IncVector();
        EncryptBlockCopy(w);
        XORBuffers(p + off, 0, w, static_cast<int>(len));
        // Runs after the xor so that it sees ciphertext.
        CalcAAD(p + off, len);
      }
      // Closes the tag over this call's length, so a call handles one complete message.
      EmitAAD(count);
      break;
    default: break;
  }
}

void TSymmetricAlgorithm::DecryptInPlace(void* data, size_t count) {
  uint8_t* p = CheckData(data, count);
  const size_t b = static_cast<size_t>(FBlockBytes);
  const size_t whole = count - count % b;
  const int n = static_cast<int>(count % b);
  uint8_t* w = WorkBytes();
  switch (FChainMode) {
    case modeECB:
      for (size_t off = 0; off < whole; off += b) Decode(p + off, 0, 0);
      if (n > 0) StreamTail(p + whole, n);
      break;
    case modeCBC: {
      // FWork keeps each ciphertext block until it becomes the chain.
      for (size_t off = 0; off < whole; off += b) {
        // Decode overwrites the ciphertext in place, so it has to be saved first.
        std::memcpy(w, p + off, b);
        Decode(p + off, 0, 0);
        XORBuffers(p + off, 0, ChainBytes(), FBlockBytes);
        std::memcpy(ChainBytes(), w, b);
      }
      if (n > 0) ChainTail(p + whole, n);
      break;
    }
    case modeCTR: CounterMode(p, count); break;
    case modeAEAD:
      PrepareAAD();
      for (size_t off = 0; off < count; off += b) {
        size_t len = count - off < b ? count - off : b;
        // Runs before the xor, while the data is still ciphertext, to match the encrypting side.
        CalcAAD(p + off, len);
        IncVector();
        EncryptBlockCopy(w);
        XORBuffers(p + off, 0, w, static_cast<int>(len));
      }
      EmitAAD(count);
      // The expected tag has to be set beforehand and have the full length. The data is already
      // decrypted here, so a mismatch costs an in-place caller the ciphertext as well.
      if (FExpectedTag.size() != sizeof FTag || !TagsEqual(FExpectedTag.data(), FTag)) {
        // The plaintext of a message that fails its check is not released.
        Wipe(p, count);
        Raise(SEncryptedDataCorrupt);
      }
      break;
    default: break;
  }
}

void TSymmetricAlgorithm::EncryptBlocks(const void* source, void* dest, size_t count) {
  if (count > 0 && (source == nullptr || dest == nullptr)) Raise(SInvalidInputArgs);
  // memmove allows the two buffers to overlap.
  if (source != dest && count > 0) std::memmove(dest, source, count);
  EncryptInPlace(dest, count);
}

void TSymmetricAlgorithm::DecryptBlocks(const void* source, void* dest, size_t count) {
  if (count > 0 && (source == nullptr || dest == nullptr)) Raise(SInvalidInputArgs);
  if (source != dest && count > 0) std::memmove(dest, source, count);
  DecryptInPlace(dest, count);
}

void TSymmetricAlgorithm::RaiseNoTransform() const {
  throw Exception(Format(LoadResString(SNoTransform), {ClassName()}));
}

void TSymmetricAlgorithm::Transform(void* buffer, int offset, int count) {
  if (!FTransform) RaiseNoTransform();
  if (offset < 0 || count < 0) Raise(SInvalidInputArgs);
  // Input and output are the same range, so the selected transformation has to work in place.
  FTransform(buffer, offset, count, buffer, offset);
}

int TSymmetricAlgorithm::TransformBlock(const void* input, int inputOffset, int count, void* output,
                                        int outputOffset) {
  if (!FTransform) RaiseNoTransform();
  if (inputOffset < 0 || outputOffset < 0 || count < 0) Raise(SInvalidInputArgs);
  FTransform(input, inputOffset, count, output, outputOffset);
  // The output is as long as the input.
  return count;
}

void TSymmetricAlgorithm::TransformFinalBlock(void* buffer, int offset, int count) {
  Transform(buffer, offset, count);
}

}  // namespace zel
