// DB_NUMERIC conversions: text, BCD and double of full-width values, and back
// from BCD and double.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Vqdecimal/Vqdecimal.h"

namespace {

// Times the DB_NUMERIC conversions over a pool of 256 pseudo-random values built before the timed
// loop. The generator's seed is fixed, so repeated runs convert the same numbers, and the
// benchmark argument, 8 or 16, sets how many leading Val bytes are random. The double-to-numeric
// case converts one constant instead.
std::vector<zel::DB_NUMERIC> Values(int bytes) {
  std::mt19937_64 rng(42);
  std::vector<zel::DB_NUMERIC> v(256);
  for (auto& n : v) {
    n = zel::DB_NUMERIC{0, 6, 1, {}};
    for (int i = 0; i < bytes; ++i) n.Val[i] = static_cast<uint8_t>(rng());
  }
  return v;
}

void BM_DBNumericToStr(benchmark::State& state) {
  auto v = Values(static_cast<int>(state.range(0)));
  size_t i = 0;
  // The mask walks the pool in a circle, since 256 & 255 is 0, so it must stay the pool size minus
  // one.
  for (auto _ : state) benchmark::DoNotOptimize(zel::DBNumericToStr(v[i++ & 255]));
}
BENCHMARK(BM_DBNumericToStr)->Arg(8)->Arg(16);

void BM_DBNumericToDouble(benchmark::State& state) {
  auto v = Values(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zel::DBNumericToDouble(v[i++ & 255]));
}
BENCHMARK(BM_DBNumericToDouble)->Arg(8)->Arg(16);

void BM_BcdRoundTrip(benchmark::State& state) {
  auto v = Values(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zel::BcdToDBNumeric(zel::DBNumericToBCD(v[i++ & 255])));
}
BENCHMARK(BM_BcdRoundTrip)->Arg(8)->Arg(16);

void BM_DoubleToDBNumeric(benchmark::State& state) {
  double x = 12345.678901;
  for (auto _ : state) benchmark::DoNotOptimize(zel::DoubleToDBNumeric(x, 18, 6));
}
BENCHMARK(BM_DoubleToDBNumeric);

}  // namespace
