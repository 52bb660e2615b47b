/*
 * Computes an MD5 digest in one call: ComputeHash resets the state, feeds the whole input through
 * Calc and closes it in Done, and these steps have to run in that order.
 */
#include "Zelpwhash/Zelpwhash.h"

#include <cstring>

#include "crypto/Blocks.h"
#include "crypto/Bytes.h"
#include "crypto/Md5.h"

namespace zel {

TMD5::TMD5() { Init(); }

TBytes TMD5::ComputeHash(const TBytes& data) {
  Init();
  Calc(data.data(), 0, static_cast<int64_t>(data.size()));
  Done();
  TBytes result(16);
  for (int i = 0; i < 4; ++i) crypto::StoreLE32(result.data() + 4 * i, FDigest[i]);
  return result;
}

void TMD5::Init() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
}

void TMD5::Calc(const uint8_t* data, int64_t offset, int64_t count) {
  if (count <= 0) return;
  // Read before FCount grows: this is the number of bytes still waiting in FBuffer, for example 6
  // after 70 bytes.
  const unsigned pending = static_cast<unsigned>(FCount % 64);
  FCount += static_cast<uint64_t>(count);
  crypto::BufferBlocks<64>(data + offset, static_cast<size_t>(count), FBuffer, pending,
                           [this](const uint8_t* blocks, size_t n) {
                             for (; n > 0; --n, blocks += 64) Transform(blocks);
                           });
}

void TMD5::Done() {
  crypto::PadToLength<64, 8>(FBuffer, static_cast<unsigned>(FCount % 64),
                             [this](const uint8_t* block, size_t) { Transform(block); });
  // The length field counts bits, so a 3-byte input stores 24. It takes the last 8 bytes of the
  // block.
  crypto::StoreLE64(FBuffer + 56, FCount << 3);
  Transform(FBuffer);
  std::memset(FBuffer, 0, sizeof FBuffer);
}

void TMD5::Transform(const uint8_t* block) { crypto::Md5Compress(FDigest, block); }

}  // namespace zel
