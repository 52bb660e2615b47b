// The hash base class of the common layer: a digest fed block by block
// (HashCore) and finished once (HashFinal), with the convenience entries
// ComputeHash, TransformBlock and TransformFinalBlock on top.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "rtl/Types.h"

namespace zel {

class THashAlgorithm {
public:
  THashAlgorithm() = default;
  virtual ~THashAlgorithm();

  // Hashes Count bytes at Data + Offset; nothing for a null Data or a
  // Count of zero or less.
  virtual void HashCore(const uint8_t* data, int offset, int count) = 0;
  // Finishes the message and returns the digest.
  virtual TBytes HashFinal() = 0;
  // The digest length in bytes; answers GetHashSize unless overridden.
  virtual int Get_HashSize();
  // Starts a new message. Overrides call this base version first: it resets
  // the progress state kept here.
  virtual void Initialize();
  virtual int GetHashSize() = 0;
  // The algorithm's input block in bytes, or 0 where it has none to offer.
  virtual int GetBlockSize();
  // Takes over the whole state of Source (a message in progress included)
  // when Source is of this very class; false, changing nothing, otherwise or
  // when the class cannot copy its state. Keyed hashing uses it to start
  // each message from the state after its pad instead of hashing the pad
  // again.
  virtual bool Assign(const THashAlgorithm& source);

  // The digest of the whole array (or of Count bytes from Offset). A
  // message in progress or finished is dropped first; a fresh object (for
  // example a keyed BLAKE2b) is used as it stands.
  TBytes ComputeHash(const TBytes& buffer);
  TBytes ComputeHash(const TBytes& buffer, int offset, int count);
  // Feeds Count bytes of Input from Offset; returns Count. After a finished
  // message this starts a new one.
  int TransformBlock(const TBytes& input, int offset, int count);
  int TransformBlock(const uint8_t* data, int count);
  // Feeds the last bytes, finishes the message and keeps the digest (Hash);
  // returns the kept digest.
  const TBytes& TransformFinalBlock(const TBytes& input, int offset, int count);
  const TBytes& TransformFinalBlock(const uint8_t* data, int count);

  // The digest of the last finished message (empty before the first).
  const TBytes& GetHash() const { return FHashValue; }

protected:
  // For Assign: descendants copy their state with the base's.
  THashAlgorithm(const THashAlgorithm&) = default;
  THashAlgorithm& operator=(const THashAlgorithm&) = default;

  // Assign for a class whose state is its copyable fields.
  template <class T>
  static bool AssignSameClass(T& self, const THashAlgorithm& source) {
    if (typeid(self) != typeid(T) || typeid(source) != typeid(T)) return false;
    self = static_cast<const T&>(source);
    return true;
  }

  TBytes FHashValue;

private:
  enum class TState { Fresh, Hashing, Finished };
  void StartData();
  TState FState = TState::Fresh;
};

// A class of the THashAlgorithm family: a factory for a new object of it
// (the virtual constructor).
using THashAlgorithmClass = std::unique_ptr<THashAlgorithm> (*)();

template <class T>
std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() {
  return std::make_unique<T>();
}

// The class reference of T, for THMAC and other callers that take one.
template <class T>
constexpr THashAlgorithmClass HashClass() {
  return &CreateHashAlgorithm<T>;
}

}  // namespace zel
