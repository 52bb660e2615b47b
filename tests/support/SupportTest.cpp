// The test helpers: the SQLSTATE matcher, the seeds and the Python oracle.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/Python.h"
#include "support/Seed.h"
#include "support/SqlState.h"

using ::testing::Not;
using zeltest::ThrowsSqlState;

namespace {

// The three ways an exception may show its code.
struct ByAccessor : std::runtime_error {
  explicit ByAccessor(const char* code) : std::runtime_error("by accessor"), FCode(code) {}
  const std::string& SqlState() const { return FCode; }
  std::string FCode;
};
struct ByGetter : std::runtime_error {
  explicit ByGetter(const char* code) : std::runtime_error("by getter"), FCode(code) {}
  std::string GetSqlState() const { return FCode; }
  std::string FCode;
};
// Here SqlState is a string, so e.SqlState() does not compile and SqlStateOf falls through to its
// data member branch.
struct ByField : std::runtime_error {
  explicit ByField(const char* code) : std::runtime_error("by field"), SqlState(code) {}
  std::string SqlState;
};
// Lets a test throw a subclass and match it as ByAccessor.
struct Derived : ByAccessor {
  using ByAccessor::ByAccessor;
};

template <typename E>
auto Thrower(const char* code) {
  // Captures the pointer, not the text, so code must outlive the callable; string literals do.
  return [code] { throw E(code); };
}

// Sets an environment variable for one scope.
class EnvVar {
public:
  EnvVar(const char* name, const char* value) : FName(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. FHad tells a
    // variable set to "" from one that was not set.
    if (const char* old = std::getenv(name)) FOld = old, FHad = true;
    setenv(name, value, 1);
  }
  ~EnvVar() {
    if (FHad)
      setenv(FName, FOld.c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

}  // namespace

TEST(ThrowsSqlState, MatchesTheCodeByAnyAccessor) {
  EXPECT_THAT(Thrower<ByAccessor>("22012"), ThrowsSqlState<ByAccessor>("22012"));
  EXPECT_THAT(Thrower<ByGetter>("42P01"), ThrowsSqlState<ByGetter>("42P01"));
  EXPECT_THAT(Thrower<ByField>("23505"), ThrowsSqlState<ByField>("23505"));
  // Covers two things at once: a derived exception caught by its base, and a matcher in place of
  // an exact code.
  EXPECT_THAT(Thrower<Derived>("23505"), ThrowsSqlState<ByAccessor>(::testing::StartsWith("23")));
}

TEST(ThrowsSqlState, RejectsAnotherCodeAnotherTypeOrNoThrow) {
  EXPECT_THAT(Thrower<ByAccessor>("22012"), Not(ThrowsSqlState<ByAccessor>("22013")));
  EXPECT_THAT(Thrower<ByAccessor>("22012"), Not(ThrowsSqlState<ByAccessor>(::testing::StartsWith("23"))));
  // The code is the same, so the type alone must cause the mismatch.
  EXPECT_THAT(Thrower<ByGetter>("22012"), Not(ThrowsSqlState<ByAccessor>("22012")));
  EXPECT_THAT([] {}, Not(ThrowsSqlState<ByAccessor>("22012")));
  // The explanation names the code that came.
  ::testing::StringMatchResultListener listener;
  EXPECT_FALSE(::testing::ExplainMatchResult(ThrowsSqlState<ByAccessor>("22013"),
                                             Thrower<ByAccessor>("22012"), &listener));
  EXPECT_THAT(listener.str(), ::testing::HasSubstr("22012"));
}

TEST(TestSeed, TheVariableOverridesTheTestsOwnSeed) {
  {
    // TestSeed treats an empty value as unset; setting it also hides a seed given to the whole
    // run.
    EnvVar unset("ZEL_TEST_SEED", "");
    EXPECT_EQ(zeltest::TestSeed(15), 15u);
  }
  {
    // The largest 32-bit value, still accepted.
    EnvVar seed("ZEL_TEST_SEED", "4294967295");
    EXPECT_EQ(zeltest::TestSeed(15), 4294967295u);
  }
  {
    EnvVar seed("ZEL_TEST_SEED", "0x10");
    EXPECT_EQ(zeltest::TestSeed(15), 16u);
  }
  // In order: no digits, a trailing space left unparsed, a minus sign, and one more than the
  // 32-bit maximum.
  for (const char* bad : {"x1", "12 ", "-1", "4294967296"}) {
    SCOPED_TRACE(bad);
    EnvVar seed("ZEL_TEST_SEED", bad);
    // The macro expects exactly one failure, so the inner EXPECT_EQ must hold: the bad value is
    // reported and the fallback 15 returned.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(zeltest::TestSeed(15), 15u), "ZEL_TEST_SEED");
  }
}

TEST(RunPython, ReturnsTheOutputAndFailsWhenPythonFails) {
  // The apostrophe in the argument checks the shell quoting.
  EXPECT_EQ(zeltest::RunPython("import sys\nsys.stdout.write(open(sys.argv[1]).read().upper() + sys.argv[2])",
                               "abc\n", {"it's"}),
            "ABC\nit's");
  // Every byte value, zero and newline included, must come through the pipe unchanged.
  EXPECT_EQ(zeltest::RunPython("import sys\nsys.stdout.buffer.write(bytes(range(256)))").size(), 256u);
  // The text written to standard error must appear in the failure message.
  EXPECT_NONFATAL_FAILURE(zeltest::RunPython("import sys\nsys.stderr.write('boom')\nsys.exit(3)"), "boom");
  // The \r goes with its line end, the empty line between b and c is kept, and the last line needs
  // no newline.
  EXPECT_EQ(zeltest::Lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}
