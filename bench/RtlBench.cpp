// The runtime core's hot paths: variants as the engine moves field values,
// BCD text, delimited string lists and date-time text.
#include <benchmark/benchmark.h>

#include <vector>

#include "rtl/Bcd.h"
#include "rtl/DateUtils.h"
#include "rtl/StringList.h"
#include "rtl/Variant.h"

using namespace zel;

// Each iteration copies the whole vector, so the time covers its allocation and release as well as
// the six element copies. The item count is scaled by row.size(), so the reported rate is per
// variant, not per vector.
static void VariantCopyScalars(benchmark::State& state) {
  std::vector<Variant> row = {Variant(int32_t(42)),
                              Variant(3.25),
                              Variant(true),
                              Variant(Currency::FromScaled(12345)),
                              Variant(StrToBcd("123.45")),
                              Variant::FromDateTime(45000.5)};
  for (auto _ : state) {
    std::vector<Variant> copy = row;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}
BENCHMARK(VariantCopyScalars);

// The sum is carried over all iterations and handed to DoNotOptimize, so that no conversion can be
// dropped as unused.
static void VariantToInt64(benchmark::State& state) {
  Variant values[] = {Variant(int16_t(7)), Variant(2.5), Variant("12345"), Variant(StrToBcd("99.5"))};
  int64_t sum = 0;
  for (auto _ : state) {
    for (const auto& v : values) sum += v.AsInt64();
    benchmark::DoNotOptimize(sum);
  }
  // The 4 must match the number of entries in values, or the rate per conversion is wrong.
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(VariantToInt64);

static void VariantToString(benchmark::State& state) {
  Variant values[] = {Variant(int64_t(-1234567890123)), Variant(0.1 + 0.2), Variant(StrToBcd("-12.5"))};
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(v.AsString());
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(VariantToString);

// One item is a parse and a format together, so the rate is of whole round trips.
static void BcdTextRoundTrip(benchmark::State& state) {
  const char* text = "-1234567890123456789.0123456789";
  for (auto _ : state) {
    TBcd b = StrToBcd(text);
    benchmark::DoNotOptimize(BcdToStr(b));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BcdTextRoundTrip);

static void StringListCommaText(benchmark::State& state) {
  // Every tenth item holds a space and is therefore quoted: i = 0 gives "a b0" in quotes, i = 1
  // gives plain item1.
  String text;
  for (int i = 0; i < 100; ++i) {
    if (i) text += ',';
    text += i % 10 == 0 ? "\"a b" : "item";
    text += std::to_string(i);
    if (i % 10 == 0) text += '"';
  }
  TStringList list;
  for (auto _ : state) {
    list.SetCommaText(text);
    benchmark::DoNotOptimize(list.GetCommaText());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(StringListCommaText);

// The text is formatted inside the loop, so one item is a format followed by a parse.
static void DateTimeText(benchmark::State& state) {
  TDateTime v = EncodeDateTime(2021, 3, 4, 5, 6, 7, 8);
  for (auto _ : state) {
    String s = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v);
    benchmark::DoNotOptimize(StrToDateTime(s));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DateTimeText);
