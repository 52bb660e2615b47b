// UTF-8 and code-page conversion through the encodings, beside iconv called
// directly on the same text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>

#include "CLRClasses/CLRClasses.h"
#include "VqFunctions/VqFunctions.h"

using namespace zel;

namespace {

// Mixed text: mostly ASCII, some Latin-1 and CJK, a few astral characters.
std::u16string MixedText(size_t units) {
  std::mt19937 rng(1);
  std::u16string s;
  while (s.size() < units) {
    int k = std::uniform_int_distribution<int>(0, 19)(rng);
    if (k < 14)
      s += static_cast<char16_t>(std::uniform_int_distribution<int>(0x20, 0x7E)(rng));
    else if (k < 17)
      s += static_cast<char16_t>(std::uniform_int_distribution<int>(0xC0, 0xFF)(rng));
    else if (k < 19)
      s += static_cast<char16_t>(std::uniform_int_distribution<int>(0x4E00, 0x9FFF)(rng));
    else
      s += u"\U0001F600";
  }
  s.resize(units);
  if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.back() = u'x';
  return s;
}

// Latin-1 only, so that 1252 holds all of it.
std::u16string LatinText(size_t units) {
  std::mt19937 rng(2);
  std::u16string s;
  while (s.size() < units) s += static_cast<char16_t>(std::uniform_int_distribution<int>(0x20, 0xFF)(rng));
  for (auto& c : s)
    if (c >= 0x7F && c < 0xA0) c = u'a';
  return s;
}

void SetBytes(benchmark::State& state, size_t units) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(units * 2));
}

void BM_EncodeUtf8(benchmark::State& state) {
  auto text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(EncodeUtf8(text));
  SetBytes(state, text.size());
}

void BM_DecodeUtf8(benchmark::State& state) {
  auto utf8 = EncodeUtf8(MixedText(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(DecodeUtf8(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(utf8.size()));
}

void BM_CodePage1252GetBytes(benchmark::State& state) {
  auto text = LatinText(static_cast<size_t>(state.range(0)));
  CodePageEncoding cp1252(1252);
  for (auto _ : state) benchmark::DoNotOptimize(cp1252.GetBytes(text));
  SetBytes(state, text.size());
}

// The same with one character 1252 lacks, which takes the replacing path.
void BM_CodePage1252GetBytesWithReplacement(benchmark::State& state) {
  auto text = LatinText(static_cast<size_t>(state.range(0)));
  text[text.size() / 2] = u'\u0416';
  CodePageEncoding cp1252(1252);
  for (auto _ : state) benchmark::DoNotOptimize(cp1252.GetBytes(text));
  SetBytes(state, text.size());
}

// Baseline: one iconv_open, conversion into a buffer of the largest size,
// iconv_close, as the least a conversion through iconv costs.
void BM_IconvUtf16ToUtf8(benchmark::State& state) {
  auto text = MixedText(static_cast<size_t>(state.range(0)));
  std::string out(text.size() * 3, '\0');
  for (auto _ : state) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    char* src = reinterpret_cast<char*>(text.data());
    size_t left = text.size() * 2;
    char* dst = out.data();
    size_t room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.size());
}

}  // namespace

BENCHMARK(BM_EncodeUtf8)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_DecodeUtf8)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_IconvUtf16ToUtf8)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_CodePage1252GetBytes)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_CodePage1252GetBytesWithReplacement)->Arg(1024)->Arg(65536);
