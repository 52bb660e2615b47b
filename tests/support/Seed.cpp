/*
 * Picks a test's seed from the environment or the fallback, then prints and records it. A
 * malformed value fails the test but still leaves the fallback in use.
 */
#include "support/Seed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace zeltest {

uint32_t TestSeed(uint32_t fallback) {
  uint32_t seed = fallback;
  const char* text = std::getenv("ZEL_TEST_SEED");
  if (text && *text) {
    if (std::string(text) == "random") {
      seed = std::random_device{}();
    } else {
      char* end = nullptr;
      errno = 0;
      // Base 0 also takes hexadecimal and octal: "0x10" is 16.
      unsigned long long n = std::strtoull(text, &end, 0);
      // strtoull accepts a minus sign and wraps, so "-18446744073709551615" would otherwise pass
      // as 1.
      if (*end != '\0' || errno != 0 || n > UINT32_MAX || *text == '-')
        ADD_FAILURE() << "ZEL_TEST_SEED=" << text << " is neither a 32-bit number nor \"random\"";
      else
        seed = static_cast<uint32_t>(n);
    }
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("[     SEED ] %s%s%s: %u (ZEL_TEST_SEED=%u repeats it)\n", info ? info->test_suite_name() : "",
              info ? "." : "", info ? info->name() : "", seed, seed);
  // Flushed now so the seed is visible even if the test crashes.
  std::fflush(stdout);
  if (info) ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace zeltest
