// The resampler on a shrink of a large picture with the box filter and an
// enlargement with Lanczos3. Counters: megapixels per second of the source
// and of the target.
#include <benchmark/benchmark.h>

#include <random>

#include "Rowbench/RwbUtils.h"

namespace {

zel::TBitmap Picture(int w, int h) {
  zel::TBitmap b(w, h);
  std::mt19937 rng(7);
  for (int i = 0; i < w * h; ++i) b.Bits()[i] = rng() & 0xFFFFFF;
  return b;
}

void Run(benchmark::State& state, int sw, int dw, zel::TResamplingFilter filter) {
  const zel::TBitmap src = Picture(sw, sw);
  zel::TBitmap dst;
  for (auto _ : state) {
    zel::Stretch(uint32_t(dw), uint32_t(dw), filter, 0, &src, &dst);
    benchmark::DoNotOptimize(dst.Bits());
  }
  state.counters["src_Mpx/s"] =
      benchmark::Counter(double(sw) * sw * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["dst_Mpx/s"] =
      benchmark::Counter(double(dw) * dw * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BoxShrink1024To16(benchmark::State& state) { Run(state, 1024, 16, zel::rfBox); }
void Lanczos3Grow256To1024(benchmark::State& state) { Run(state, 256, 1024, zel::rfLanczos3); }

}  // namespace

BENCHMARK(BoxShrink1024To16)->Unit(benchmark::kMillisecond);
BENCHMARK(Lanczos3Grow256To1024)->Unit(benchmark::kMillisecond);
