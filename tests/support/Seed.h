// Seeds of the randomized tests. Each test names its own fixed seed, so a run
// repeats the last one; ZEL_TEST_SEED overrides it for every test (a number,
// or "random" for a fresh one), and the seed in use is printed, so a failure
// found with another seed can be repeated.
#pragma once

#include <cstdint>

namespace zeltest {

// The seed for the current test: ZEL_TEST_SEED when set, else fallback.
// Prints it and records it as the test's "seed" property; a malformed
// ZEL_TEST_SEED fails the test.
uint32_t TestSeed(uint32_t fallback);

}  // namespace zeltest
