/*
 * Drives a digest through three states: fresh, hashing and finished. The array entries check their
 * range and pass to the pointer entries, which feed HashCore, and TransformFinalBlock ends the
 * message with HashFinal and keeps the result. StartData runs before bytes are fed, so a block
 * that follows a finished message begins a new one.
 */
#include "access/VqdigestAlgorithm.h"

#include <climits>

#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

// Offset is tested first, so the subtraction cannot wrap. With 10 bytes, offset 4 and count 7 fail
// (7 > 6), while offset 10 and count 0 pass.
void CheckRange(const TBytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > buffer.size() ||
      static_cast<size_t>(count) > buffer.size() - static_cast<size_t>(offset))
    throw Exception(LoadResString(SInvalidInputArgs));
}

}  // namespace

THashAlgorithm::~THashAlgorithm() = default;

int THashAlgorithm::Get_HashSize() { return GetHashSize(); }

void THashAlgorithm::Initialize() { FState = TState::Fresh; }

int THashAlgorithm::GetBlockSize() { return 0; }

bool THashAlgorithm::Assign(const THashAlgorithm&) { return false; }

void THashAlgorithm::StartData() {
  if (FState == TState::Finished) Initialize();
  FState = TState::Hashing;
}

TBytes THashAlgorithm::ComputeHash(const TBytes& buffer) {
  if (buffer.size() <= static_cast<size_t>(INT_MAX))
    return ComputeHash(buffer, 0, static_cast<int>(buffer.size()));
  // An array beyond the range of a count goes in pieces.
  if (FState != TState::Fresh) Initialize();
  constexpr size_t piece = size_t{1} << 30;
  const uint8_t* data = buffer.data();
  size_t left = buffer.size();
  // The loop stops at one piece or less, so the final block gets the rest: 3 GiB is two blocks
  // here and one final.
  for (; left > piece; left -= piece, data += piece) TransformBlock(data, static_cast<int>(piece));
  return TransformFinalBlock(data, static_cast<int>(left));
}

TBytes THashAlgorithm::ComputeHash(const TBytes& buffer, int offset, int count) {
  CheckRange(buffer, offset, count);
  if (FState != TState::Fresh) Initialize();
  return TransformFinalBlock(buffer.data() + offset, count);
}

int THashAlgorithm::TransformBlock(const TBytes& input, int offset, int count) {
  CheckRange(input, offset, count);
  return TransformBlock(input.data() + offset, count);
}

int THashAlgorithm::TransformBlock(const uint8_t* data, int count) {
  if (count < 0 || (data == nullptr && count > 0)) throw Exception(LoadResString(SInvalidInputArgs));
  StartData();
  HashCore(data, 0, count);
  return count;
}

const TBytes& THashAlgorithm::TransformFinalBlock(const TBytes& input, int offset, int count) {
  CheckRange(input, offset, count);
  return TransformFinalBlock(input.data() + offset, count);
}

const TBytes& THashAlgorithm::TransformFinalBlock(const uint8_t* data, int count) {
  // Null with a count of 0 is allowed, since an empty vector's data may be null.
  if (count < 0 || (data == nullptr && count > 0)) throw Exception(LoadResString(SInvalidInputArgs));
  StartData();
  HashCore(data, 0, count);
  FHashValue = HashFinal();
  FState = TState::Finished;
  return FHashValue;
}

}  // namespace zel
