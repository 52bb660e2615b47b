// Intervals against the server: our text is read as the same binary value,
// the server's "postgres" text reads back to it, and the text of the other
// interval styles is refused or read right, never misread.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "ServerValues.h"
#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"
#include "support/PgOracle.h"
#include "support/Seed.h"

using namespace zel;
using zeltest::BinInt32;
using zeltest::BinInt64;
using zeltest::PgOracle;

namespace {

// Compares interval text with a live server in both directions. Corpus supplies values split into
// months, days and microseconds, the same three parts the server's binary form holds;
// ConvertToString writes each as text, the server parses it, and its binary value or its own text
// is checked against the start value. The server's output depends on the session's IntervalStyle,
// so each test sets the style on its connection before it reads any interval text back.
struct Value {
  int32_t Months, Days;
  int64_t Micro;
};

// Fixed edge values come first, with mixed signs, single microseconds and very large months or
// days, followed by 400 random ones.
std::vector<Value> Corpus() {
  std::vector<Value> v = {{0, 0, 0},
                          {14, 3, 3723500000},
                          {-14, 3, -14706000000},
                          {0, -3, 7200000000},
                          {-1, 0, 60000000},
                          {0, 0, 1},
                          {0, 0, -1},
                          {0, 5, 0},
                          {0, 0, 999999},
                          {178000000, 0, 0},
                          {-178000000, 0, 0},
                          {0, 2147483647, 0},
                          {0, -2147483647, 0},
                          {0, 0, 3600000000000},
                          {1, -1, 1}};
  std::mt19937_64 rng(zeltest::TestSeed(21));
  std::uniform_int_distribution<int32_t> months(-3000, 3000), days(-40000, 40000);
  // The wide range is 1e9 seconds either way. Doubles of that size are about 0.00000012 apart, so
  // a microsecond survives being carried as seconds. The small range is one day either way.
  std::uniform_int_distribution<int64_t> micro(-1000000000000000, 1000000000000000),
      small(-86400000000, 86400000000);
  for (int i = 0; i < 400; ++i) {
    int k = i % 4;
    // The cases rotate by k: 0 has no months, 1 no days, 2 a clock part within a day, 3 no clock
    // part. Values in braces are evaluated left to right, so a given seed always yields the same
    // corpus.
    v.push_back({k == 0 ? 0 : months(rng), k == 1 ? 0 : days(rng),
                 k == 2   ? small(rng)
                 : k == 3 ? 0
                          : micro(rng)});
  }
  return v;
}

void ExpectValue(const std::string& text, const Value& want) {
  int32_t m = 0, d = 0;
  double s = 0;
  TPgInterval::FromString(text, m, d, s);
  EXPECT_EQ(m, want.Months) << text;
  EXPECT_EQ(d, want.Days) << text;
  // Seconds come back as a double, so they are rounded to whole microseconds before comparing; the
  // product with 1e6 need not be exact.
  EXPECT_EQ(std::llround(s * 1e6), want.Micro) << text;
}

TEST(PgIntervalServer, TextAndBinaryRoundTrip) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ASSERT_TRUE(pg.Exec("SET IntervalStyle = 'postgres'").Ok);
  for (const auto& v : Corpus()) {
    std::string ours = TPgInterval::ConvertToString(v.Months, v.Days, static_cast<double>(v.Micro) / 1e6);
    // One parameter is cast twice, so the binary value and the text in the row come from the same
    // input. In binary results a text column is simply its bytes.
    auto r = pg.ExecBinary("SELECT $1::interval, $1::interval::text", {ours});
    ASSERT_TRUE(r.Ok) << ours << ": " << r.Error;
    const std::string& bin = *r.Rows[0][0];
    // The binary interval is 16 bytes: microseconds in the first eight, days at offset 8, months
    // at offset 12.
    EXPECT_EQ(BinInt64(bin, 0), v.Micro) << ours;
    EXPECT_EQ(BinInt32(bin, 8), v.Days) << ours;
    EXPECT_EQ(BinInt32(bin, 12), v.Months) << ours;
    ExpectValue(*r.Rows[0][1], v);
  }
}

// Fractions of a second at the edges: our text of the server's binary value
// is its postgres text (in our spelling of the unit words: "1 years", and a
// blank after a text without a clock part), and its text reads back to the
// same microseconds.
TEST(PgIntervalServer, FractionsOfASecond) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ASSERT_TRUE(pg.Exec("SET IntervalStyle = 'postgres'").Ok);
  // Some inputs are finer than a microsecond, so the expected value is taken from the server's
  // rounded binary, not from the literal. 596523:14:07 is 2147483647 seconds, the top of a 32-bit
  // integer, and the two-million-hour cases lie well beyond it.
  const char* cases[] = {
      "00:00:00.000001",
      "-00:00:00.000001",
      "00:00:00.5",
      "00:00:00.999999",
      "-1 days +00:00:00.999999",
      "1 day -00:00:00.000001",
      "1 mon -1 days 00:00:00.1",
      "-1 year +23:59:59.999999",
      "0.0000005 seconds",
      "1.9999999 seconds",
      "596523:14:07.000001",
      "-596523:14:08.000001",
      "2000000:00:00.000001",
      "-2000000:00:00.999999",
      "1 year 2 mons 3 days 04:05:06.07",
      "00:00:00",
      "7 days",
      "-1 years",
      "59.9999994 seconds",
      "3 days 0.25 seconds",
  };
  // Matches a lone 1 before a singular unit. The leading group keeps it from matching the end of
  // 11 or the 1 in -1.
  std::regex one("(^|[ +])1 (year|mon|day)( |$)");
  for (const char* input : cases) {
    auto r = pg.ExecBinary("SELECT $1::interval, $1::interval::text", {std::string(input)});
    ASSERT_TRUE(r.Ok) << input << ": " << r.Error;
    const std::string &bin = *r.Rows[0][0], &serverText = *r.Rows[0][1];
    int64_t micro = BinInt64(bin, 0);
    int32_t days = BinInt32(bin, 8), months = BinInt32(bin, 12);
    std::string ours = TPgInterval::ConvertToString(months, days, static_cast<double>(micro) / 1e6);
    // The two-digit form $01 is needed because a literal 1 follows; $11 would mean group 11.
    std::string expected = std::regex_replace(serverText, one, "$011 $02s$03");
    // A match consumes the blank after it, which the next unit needs as its leading blank. The
    // first pass therefore turns 1 year 1 mon into 1 years 1 mon, and the second gives 1 years 1
    // mons.
    expected = std::regex_replace(expected, one, "$011 $02s$03");  // "1 year 1 mon"
    if (expected.find(':') == std::string::npos) expected += ' ';
    EXPECT_EQ(ours, expected) << input;
    ExpectValue(serverText, {months, days, micro});
  }
}

TEST(PgIntervalServer, OtherStylesAreRefusedOrReadRight) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto corpus = Corpus();
  for (const char* style : {"sql_standard", "iso_8601", "postgres_verbose"}) {
    ASSERT_TRUE(pg.Exec(std::string("SET IntervalStyle = '") + style + "'").Ok);
    int refused = 0;
    for (const auto& v : corpus) {
      std::string ours = TPgInterval::ConvertToString(v.Months, v.Days, static_cast<double>(v.Micro) / 1e6);
      auto r = pg.Exec("SELECT $1::interval::text", {ours});
      ASSERT_TRUE(r.Ok) << r.Error;
      int32_t m = 0, d = 0;
      double s = 0;
      try {
        TPgInterval::FromString(r.Scalar(), m, d, s);
      } catch (const EConvertError&) {
        // A refusal is an accepted outcome here; only a text that is read to the wrong value fails
        // the test.
        ++refused;
        continue;
      }
      EXPECT_TRUE(m == v.Months && d == v.Days && std::llround(s * 1e6) == v.Micro)
          << style << ": " << r.Scalar() << " read as " << m << " months " << d << " days " << s << " s";
    }
    // Keeps the loop from passing for nothing: had the style change no effect, every text would be
    // read correctly and the count would stay 0.
    EXPECT_GT(refused, 0) << style;
  }
}

}  // namespace
