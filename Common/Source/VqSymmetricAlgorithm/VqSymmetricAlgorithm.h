// TSymmetricAlgorithm: the base of every symmetric cipher. It owns the
// buffers, the key-length rule, the initialisation vector, the chaining modes
// (ECB, CBC, CTR and the authenticated counter mode), the in-place and copying
// encrypt and decrypt operations and the hooks through which an authenticated
// mode computes and checks its tag. A cipher supplies its sizes, its key
// schedule and its block function.
//
// Objects are counted (TSharedObject: a new object holds one reference, owned
// by its creator); a C++ owner may equally hold one in a std::unique_ptr as
// long as nobody takes references through the transform interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "access/CryptoTransform.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

// The legal key lengths of a cipher, in bits: MinBits, MinBits + StepBits, ...
// up to MaxBits (StepBits 0: MinBits only).
class TKeySizes {
public:
  int32_t MaxBits = 0;
  int32_t MinBits = 0;
  int32_t StepBits = 0;
};

// Chaining modes.
inline constexpr uint8_t modeECB = 0;
inline constexpr uint8_t modeCBC = 1;
inline constexpr uint8_t modeCTR = 2;
inline constexpr uint8_t modeAEAD = 3;

// The routine that the transform interface forwards to: (Input, InputOffset,
// Count, Output, OutputOffset).
using TTransformMethod =
    std::function<void(const void* input, int inputOffset, int count, void* output, int outputOffset)>;

class TSymmetricAlgorithm : public TSharedObject, public ICryptoTransform {
public:
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  ~TSymmetricAlgorithm() override;

  // The cipher's class name, as messages show it.
  virtual const char* ClassName() const = 0;

  // Increments FIVBlock as a big-endian number over its bytes FBlockBytes - 1
  // down to 1; byte 0 never changes.
  virtual void IncVector();
  // Authenticated-mode hooks: prepare once a key is set; start a message
  // (tag state reset, associated data absorbed); absorb Count ciphertext
  // bytes; finish the tag for a message of Count bytes into FTag.
  virtual void InitAEAD() {}
  virtual void PrepareAAD() {}
  virtual void CalcAAD(const void* data, size_t count);
  virtual void EmitAAD(uint64_t count);
  // Ends a message so that the next one starts from the vector again.
  virtual void Done();
  // The cipher's sizes: block and schedule bytes, legal key lengths.
  virtual void GetContext(int32_t& blockBytes, int32_t& scheduleSize, TKeySizes& keySizes);
  // Block function on the block at Data + 4 * Index, in place. Count is 0 for
  // a whole block, else the byte count of a tail.
  virtual void Encode(void* data, int index, int count);
  virtual void Decode(void* data, int index, int count);
  // The key set-up: InitBegin first, InitEnd last. IVector may be null (the
  // vector becomes the encryption of the zero block) or point to
  // FBlockBytes bytes.
  virtual void Init(const TBytes& key, const void* iVector);
  // Wipes the key material and the blocks; the object is no longer keyed.
  virtual void Protect();
  int GetOutputBlockSize() override;
  virtual void GenerateIV();
  virtual void GenerateKey();
  void SetIV(const void* value, int offset, int count) override;

  void InitBegin(int keyLength);
  void InitEnd(const void* iVector);
  bool KeySizeValid(int bits) const;

  uint8_t GetChainMode() const { return FChainMode; }
  void SetChainMode(uint8_t mode);

  void LoadKey(const TBytes& key);
  void LoadIV(const TBytes& iv);

  void EncryptInPlace(void* data, size_t count);
  void DecryptInPlace(void* data, size_t count);
  // Copy Count bytes from Source to Dest (when they differ), then transform
  // Dest in place.
  void EncryptBlocks(const void* source, void* dest, size_t count);
  void DecryptBlocks(const void* source, void* dest, size_t count);

  // Authenticated mode: the associated data of the next message, the tag the
  // next decryption must reproduce, and the tag of the last message.
  const TBytes& GetAssocData() const { return FAssocData; }
  void SetAssocData(TBytes value) { FAssocData = std::move(value); }
  const TBytes& GetExpectedTag() const { return FExpectedTag; }
  void SetExpectedTag(TBytes value) { FExpectedTag = std::move(value); }
  TBytes GetTag() const;

  bool GetKeyed() const { return FKeyed; }
  int GetKeyLength() const { return FKeyLength; }
  int GetBlockBytes() const { return FBlockBytes; }
  const TKeySizes& GetKeyRange() const { return FKeyRange; }

  // The transform interface. Its operations forward to the installed
  // routine; without one they raise.
  const TTransformMethod& GetTransform() const { return FTransform; }
  void SetTransform(TTransformMethod value) { FTransform = std::move(value); }
  void AddRef() noexcept override { TSharedObject::AddRef(); }
  void Release() noexcept override { TSharedObject::Release(); }
  void Transform(void* buffer, int offset, int count) override;
  int TransformBlock(const void* input, int inputOffset, int count, void* output, int outputOffset) override;
  void TransformFinalBlock(void* buffer, int offset, int count) override;

  // Overwrites Count bytes with zeros in a way the compiler keeps.
  static void Wipe(void* data, size_t count) noexcept;

protected:
  TSymmetricAlgorithm() = default;
  // The construction proper: asks GetContext for the sizes and allocates the
  // blocks. Every concrete class calls it from its constructor (a derived
  // class calls it again, which reallocates for its own sizes).
  void Create();

  uint8_t* IVBytes() { return reinterpret_cast<uint8_t*>(FIVBlock.data()); }
  uint8_t* ChainBytes() { return reinterpret_cast<uint8_t*>(FChain.data()); }
  uint8_t* WorkBytes() { return reinterpret_cast<uint8_t*>(FWork.data()); }
  uint8_t* ScheduleBytes() { return reinterpret_cast<uint8_t*>(FKeySchedule.data()); }
  uint32_t* Schedule() { return FKeySchedule.data(); }

  TTransformMethod FTransform;
  uint8_t FChainMode = modeCBC;
  TKeySizes FKeyRange;
  // Blocks are held as 32-bit words so that ciphers may address them as words.
  std::vector<uint32_t> FChain;
  bool FKeyed = false;
  std::vector<uint32_t> FKeySchedule;
  int32_t FScheduleSize = 0;
  int32_t FKeyLength = 0;
  int32_t FBlockBytes = 0;
  int32_t FBlockWords = 0;
  std::vector<uint32_t> FWork;
  std::vector<uint32_t> FIVBlock;
  uint8_t FTag[16] = {};
  TBytes FAssocData;
  TBytes FExpectedTag;

  // False for a cipher whose block function is a keystream generator with no
  // inverse (ChaCha20): it works in the counter and authenticated modes only.
  virtual bool HasInverse() const { return true; }

private:
  void CheckKeyed() const;
  void CheckInvertible() const;
  void CheckTail(size_t count) const;
  uint8_t* CheckData(void* data, size_t count) const;
  void EncryptBlockCopy(uint8_t* w);
  void StreamTail(uint8_t* p, int n);
  void ChainTail(uint8_t* p, int n);
  void CounterMode(uint8_t* p, size_t count);
  [[noreturn]] void RaiseNoTransform() const;
};

}  // namespace zel
