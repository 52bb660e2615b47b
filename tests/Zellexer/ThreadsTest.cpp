// Lexers on several threads at once: the shared tables are built on first
// use by whichever thread comes first and only read afterwards, so every
// thread reads the text exactly as one thread alone does.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "LexemList.h"
#include "Zellexer/Zellexer.h"

using namespace zel;
using zeltest::LexAll;
using zeltest::Lexeme;

namespace {

const char* const Texts[] = {
    "SELECT a::int4, b FROM ONLY t CROSS JOIN u WHERE s = E'it\\'s' AND #tmp.x = $1 WINDOW w AS ()",
    "CREATE FUNCTION f() RETURNS text AS $fn$ SELECT 'a'\n'b' $fn$ LANGUAGE sql; CALL p(:x, arr[1:2])",
    "/* a /* nested */ comment */ SHOW search_path; select 6 #E'\\'', ':x' -- done",
};

std::vector<Lexeme> Lex(const char* text, bool uppered) {
  TZellexer p(text);
  p.OmitBlank = true;
  p.Uppered = uppered;
  return LexAll(p);
}

}  // namespace

TEST(ZellexerThreads, LexersOnManyThreadsShareTheTables) {
  constexpr int threadCount = 8;
  std::vector<std::vector<std::vector<Lexeme>>> results(threadCount);
  std::latch start(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all at once, so that the first use of the tables races
      for (int round = 0; round < 50; ++round)
        for (const char* text : Texts) results[static_cast<size_t>(t)].push_back(Lex(text, (t + round) % 2));
    });
  for (auto& th : threads) th.join();

  for (int t = 0; t < threadCount; ++t) {
    size_t i = 0;
    for (int round = 0; round < 50; ++round)
      for (const char* text : Texts)
        ASSERT_EQ(results[static_cast<size_t>(t)][i++], Lex(text, (t + round) % 2));
  }
  EXPECT_EQ(Lex(Texts[0], false)[0], (Lexeme{lxSELECT, "SELECT"}));
}
