// The SHA compressions on both paths: the SHA instructions where the CPU
// has them and the portable code, against each other and against libcrypto.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/Blocks.h"
#include "crypto/Bytes.h"
#include "crypto/Sha.h"
#include "support/Seed.h"
#include "support/TestBytes.h"

using namespace zel;
using zeltest::Hex;

namespace {

// Restores the default path when a test ends, whatever it set.
struct ShaPathGuard {
  ~ShaPathGuard() { crypto::SetShaExtensionsEnabled(true); }
};

// The kernel's view of the CPU: whether its flags list every word given.
bool CpuFlags(std::initializer_list<const char*> wanted) {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::vector<std::string> flags;
    for (std::string w; words >> w;) flags.push_back(w);
    for (const char* w : wanted)
      if (std::find(flags.begin(), flags.end(), w) == flags.end()) return false;
    return true;
  }
  ADD_FAILURE() << "/proc/cpuinfo has no flags line";
  return false;
}

constexpr uint32_t kSha1Iv[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr uint32_t kSha256Iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

struct Algorithm {
  const char* Name;
  const uint32_t* Iv;
  size_t Words;
  void (*Compress)(uint32_t*, const uint8_t*, size_t);
};

void Sha1(uint32_t* state, const uint8_t* data, size_t blocks) { crypto::Sha1Compress(state, data, blocks); }

const Algorithm kAlgorithms[] = {
    {"SHA1", kSha1Iv, 5, Sha1},
    {"SHA256", kSha256Iv, 8, crypto::Sha256Compress},
};

// The whole digest of Data from the compression alone: padded here, the
// message placed one byte into its buffer so that no block is aligned.
std::vector<uint8_t> Digest(const Algorithm& a, const std::vector<uint8_t>& data) {
  std::vector<uint32_t> state(a.Iv, a.Iv + a.Words);
  std::vector<uint8_t> shifted(data.size() + 1);
  std::copy(data.begin(), data.end(), shifted.begin() + 1);
  const size_t whole = data.size() / 64;
  a.Compress(state.data(), shifted.data() + 1, whole);
  uint8_t last[64];
  const unsigned pending = static_cast<unsigned>(data.size() % 64);
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(64 * whole), data.end(), last);
  crypto::PadToLength<64, 8>(last, pending,
                             [&](const uint8_t* b, size_t n) { a.Compress(state.data(), b, n); });
  crypto::StoreBE64(last + 56, uint64_t(data.size()) * 8);
  a.Compress(state.data(), last, 1);
  std::vector<uint8_t> out(4 * a.Words);
  for (size_t i = 0; i < a.Words; ++i) crypto::StoreBE32(out.data() + 4 * i, state[i]);
  return out;
}

}  // namespace

TEST(ShaExtensions, DetectedAsTheKernelReportsThem) {
  ShaPathGuard guard;
#if defined(__x86_64__) || defined(__i386__)
  const bool expected = CpuFlags({"sha_ni", "sse4_1", "ssse3"});
#else
  const bool expected = false;
#endif
  EXPECT_EQ(crypto::ShaExtensionsAvailable(), expected);
  EXPECT_EQ(crypto::ShaExtensionsActive(), expected);
  crypto::SetShaExtensionsEnabled(false);
  EXPECT_FALSE(crypto::ShaExtensionsActive());
  crypto::SetShaExtensionsEnabled(true);
  EXPECT_EQ(crypto::ShaExtensionsActive(), expected);
}

// Both paths equal libcrypto over lengths around the block borders and
// runs of many blocks in one call.
TEST(ShaCompress, BothPathsEqualLibcrypto) {
  ShaPathGuard guard;
  std::mt19937 rng(zeltest::TestSeed(20261226));
  std::vector<size_t> lengths;
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4096, 100000}) lengths.push_back(n);
  for (bool extensions : {true, false}) {
    crypto::SetShaExtensionsEnabled(extensions);
    for (const auto& a : kAlgorithms)
      for (size_t n : lengths) {
        auto data = zeltest::RandomBytes(rng, n);
        EXPECT_EQ(Hex(Digest(a, data)), Hex(zeltest::EvpDigest(a.Name, data)))
            << a.Name << " length " << n << (extensions ? " on the SHA instructions" : " portable");
      }
  }
}

// From any state, a run of blocks in one call equals one block at a time,
// and the two paths agree.
TEST(ShaCompress, PathsAgreeFromAnyStateAndRun) {
  ShaPathGuard guard;
  std::mt19937 rng(zeltest::TestSeed(7));
  for (const auto& a : kAlgorithms)
    for (size_t blocks : {1, 2, 3, 8, 17}) {
      std::vector<uint32_t> start(a.Words);
      for (auto& w : start) w = static_cast<uint32_t>(rng());
      auto data = zeltest::RandomBytes(rng, 64 * blocks);
      std::vector<std::vector<uint32_t>> results;
      for (bool extensions : {true, false}) {
        crypto::SetShaExtensionsEnabled(extensions);
        auto run = start, single = start;
        a.Compress(run.data(), data.data(), blocks);
        for (size_t b = 0; b < blocks; ++b) a.Compress(single.data(), data.data() + 64 * b, 1);
        EXPECT_EQ(run, single) << a.Name << " " << blocks << " blocks";
        results.push_back(run);
      }
      EXPECT_EQ(results[0], results[1]) << a.Name << " " << blocks << " blocks";
      // No blocks leave the state alone.
      auto none = start;
      a.Compress(none.data(), data.data(), 0);
      EXPECT_EQ(none, start) << a.Name;
    }
}
