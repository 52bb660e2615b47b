// Intervals against the server: our text is read as the same binary value,
// the server's "postgres" text reads back to it, and the text of the other
// interval styles is refused or read right, never misread.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

struct Value {
  int32_t Months, Days;
  int64_t Micro;
};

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
  std::uniform_int_distribution<int64_t> micro(-1000000000000000, 1000000000000000),
      small(-86400000000, 86400000000);
  for (int i = 0; i < 400; ++i) {
    int k = i % 4;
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
  EXPECT_EQ(std::llround(s * 1e6), want.Micro) << text;
}

TEST(PgIntervalServer, TextAndBinaryRoundTrip) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ASSERT_TRUE(pg.Exec("SET IntervalStyle = 'postgres'").Ok);
  for (const auto& v : Corpus()) {
    std::string ours = TPgInterval::ConvertToString(v.Months, v.Days, static_cast<double>(v.Micro) / 1e6);
    auto r = pg.ExecBinary("SELECT $1::interval, $1::interval::text", {ours});
    ASSERT_TRUE(r.Ok) << ours << ": " << r.Error;
    const std::string& bin = *r.Rows[0][0];
    EXPECT_EQ(BinInt64(bin, 0), v.Micro) << ours;
    EXPECT_EQ(BinInt32(bin, 8), v.Days) << ours;
    EXPECT_EQ(BinInt32(bin, 12), v.Months) << ours;
    ExpectValue(*r.Rows[0][1], v);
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
        ++refused;
        continue;
      }
      EXPECT_TRUE(m == v.Months && d == v.Days && std::llround(s * 1e6) == v.Micro)
          << style << ": " << r.Scalar() << " read as " << m << " months " << d << " days " << s << " s";
    }
    EXPECT_GT(refused, 0) << style;
  }
}

}  // namespace
