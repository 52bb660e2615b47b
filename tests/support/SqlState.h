// Matchers for failures that carry an SQLSTATE, the server's five-character
// error code:
//   EXPECT_THAT([&] { conn.Exec("SELECT 1/0"); }, ThrowsSqlState<EPgError>("22012"));
//   EXPECT_THAT(f, ThrowsSqlState<EPgError>(testing::StartsWith("23")));  // a class
// The exception class names its code by an accessor `SqlState()`; that is
// the name to give it. `GetSqlState()` and a data member `SqlState` are read
// as well. Any type with one of them will do.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <type_traits>

namespace zeltest {

template <typename E>
std::string SqlStateOf(const E& e) {
  if constexpr (requires { e.SqlState(); })
    return std::string(e.SqlState());
  else if constexpr (requires { e.GetSqlState(); })
    return std::string(e.GetSqlState());
  else if constexpr (requires { e.SqlState; })
    return std::string(e.SqlState);
  else
    static_assert(!std::is_same_v<E, E>, "the exception has no SqlState() accessor");
}

// The callable throws E (or a class derived from it) whose SQLSTATE matches.
template <typename E, typename M>
auto ThrowsSqlState(M&& matcher) {
  return ::testing::Throws<E>(::testing::ResultOf(
      "SQLSTATE", [](const E& e) { return SqlStateOf(e); }, ::testing::MatcherCast<std::string>(matcher)));
}

// The callable throws E (or a class derived from it) with exactly this SQLSTATE.
template <typename E>
auto ThrowsSqlState(const char* code) {
  return ThrowsSqlState<E>(::testing::Eq(std::string(code)));
}

}  // namespace zeltest
