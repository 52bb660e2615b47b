// The main of every benchmark program: this machine's run-to-run noise is
// large, so by default each benchmark runs nine times, interleaved at random
// with the others (ours and the peer's alike), and only the aggregates
// (mean, median, standard deviation, coefficient of variation) are
// reported. Flags on the command line come after these and win.
#include <benchmark/benchmark.h>

#include <vector>

// A program that must prepare something first (a server-side reference
// figure, say) defines its own ZelBenchSetUp.
__attribute__((weak)) void ZelBenchSetUp() {}

int main(int argc, char** argv) {
  ZelBenchSetUp();
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args{argv[0], repetitions, interleaving, aggregates};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
