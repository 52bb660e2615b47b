// The script component's client-side cost per statement when a script is
// run statement by statement (ExecuteNext) against running it whole
// (Execute), for scripts of growing length. Nothing reaches a server: every
// statement is left out in BeforeExecute, so what is measured is the
// splitting and the component's own bookkeeping. The cost per statement
// should not grow with the length of the script.
#include <benchmark/benchmark.h>

#include <string>

#include "components/KdScript.h"

using namespace zel;

namespace {

String MakeScript(int64_t statements) {
  String s;
  for (int64_t i = 0; i < statements; ++i)
    s += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
  return s;
}

void Omit(TKdScript&, String&, bool& omit) { omit = true; }

void BM_ExecuteNext(benchmark::State& state) {
  TKdScript script(nullptr);
  script.SQL.SetText(MakeScript(state.range(0)));
  script.BeforeExecute = Omit;
  int64_t n = 0;
  for (auto _ : state) {
    while (script.ExecuteNext()) ++n;
  }
  state.SetItemsProcessed(n);
  state.counters["per_statement"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Execute(benchmark::State& state) {
  TKdScript script(nullptr);
  script.SQL.SetText(MakeScript(state.range(0)));
  script.BeforeExecute = Omit;
  for (auto _ : state) script.Execute();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_statement"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ExecuteNext)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Execute)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Unit(benchmark::kMillisecond);
