// UTF-8 and code-page conversion through the encodings, beside iconv called
// directly on the same text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>

#include "CLRClasses/CLRClasses.h"
#include "VqFunctions/VqFunctions.h"
#include "Zelcharsets/Zelcharsets.h"
#include "rtl/CodePages.h"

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

// Japanese text as an application sends it: ASCII words between kana and
// kanji, all of them in code page 932 and in the server's SJIS.
std::u16string JapaneseText(size_t units) {
  const std::u16string words[] = {
      u"SELECT ",     u"\u65e5\u672c\u8a9e",       u"\u3072\u3089\u304c\u306a",
      u" 42, ",       u"\u30ab\u30bf\u30ab\u30ca", u"\u6587\u5b57\u5217\u5909\u63db",
      u"\uff21\uff22"};
  std::mt19937 rng(3);
  std::u16string s;
  while (s.size() < units) s += words[std::uniform_int_distribution<size_t>(0, std::size(words) - 1)(rng)];
  s.resize(units);
  return s;
}

// The code page through the kept converter.
void BM_CodePage932FromUnicode(benchmark::State& state) {
  auto text = JapaneseText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(UnicodeToCodePage(932, text));
  SetBytes(state, text.size());
}

// The same by the server encoding's name, as the wire converts.
void BM_ServerSjisFromUnicode(benchmark::State& state) {
  auto text = JapaneseText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(UnicodeToServerEncoding("SJIS", text));
  SetBytes(state, text.size());
}

void BM_ServerSjisToUnicode(benchmark::State& state) {
  auto text = JapaneseText(static_cast<size_t>(state.range(0)));
  auto bytes = UnicodeToServerEncoding("SJIS", text);
  for (auto _ : state) benchmark::DoNotOptimize(ServerEncodingToUnicode("SJIS", bytes));
  SetBytes(state, text.size());
}

// Peer: glibc alone, UTF-16 to CP932 through one descriptor opened before
// the loop, into a buffer of the largest size.
void BM_IconvKeptUtf16To932(benchmark::State& state) {
  auto text = JapaneseText(static_cast<size_t>(state.range(0)));
  std::string out(text.size() * 2, '\0');
  iconv_t cd = iconv_open("CP932", "UTF-16LE");
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = reinterpret_cast<char*>(text.data());
    size_t left = text.size() * 2;
    char* dst = out.data();
    size_t room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  SetBytes(state, text.size());
}

}  // namespace

BENCHMARK(BM_CodePage932FromUnicode)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ServerSjisFromUnicode)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ServerSjisToUnicode)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_IconvKeptUtf16To932)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_EncodeUtf8)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_DecodeUtf8)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_IconvUtf16ToUtf8)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_CodePage1252GetBytes)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_CodePage1252GetBytesWithReplacement)->Arg(1024)->Arg(65536);
