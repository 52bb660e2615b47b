// The main of every benchmark program.
//
// Each benchmark runs in a process of its own, so that its CPU time and its
// peak resident set are its own and not its neighbours': the program starts
// itself once per benchmark and repetition (posix_spawn, which shares no
// pages with the parent, so the child's peak RSS is that of a fresh process
// running one benchmark). This machine's run-to-run noise is large, so by
// default every benchmark runs nine times, and each repetition runs the
// benchmarks (ours and the peer's alike) in a fresh random order; the
// report gives per benchmark the medians of
//   wall  the time per iteration, as Google Benchmark measures it;
//   cpu   user + sys seconds of the whole process (every thread) per
//         iteration: the process's CPU time over its benchmark runs, in the
//         proportion the reported run's wall time has to theirs;
//   rss   the child's peak resident set (wait4's ru_maxrss), which includes
//         the floor printed in the header: the same program running no
//         benchmark;
// and the coefficient of variation of wall, then, for every benchmark named
// Family/zel...[/args] and its peer Family/<other>[/args], the ratios of the
// medians ours / peer for wall, cpu and rss.
//
// Flags: --benchmark_filter and --benchmark_repetitions as usual;
// --benchmark_out=FILE writes the medians and CVs as JSON (bench/ratios.py
// reads it); other flags go to every child. --zel_in_process runs the
// benchmarks in this process as plain Google Benchmark does (no CPU or RSS
// columns).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// A program that must prepare something first (a server-side reference
// figure, say) defines its own ZelBenchSetUp.
__attribute__((weak)) void ZelBenchSetUp() {}

namespace {

constexpr const char* ChildVariable = "ZEL_BENCH_CHILD";

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

// In a child: one line per run, for the parent to read.
class LineReporter : public benchmark::BenchmarkReporter {
public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred) {
        std::printf("@error\t%s\t%s\n", r.benchmark_name().c_str(), r.error_message.c_str());
        continue;
      }
      std::printf("@run\t%s\t%lld\t%.9g", r.benchmark_name().c_str(), static_cast<long long>(r.iterations),
                  r.real_accumulated_time);
      for (const auto& [name, counter] : r.counters) std::printf("\t%s=%.9g", name.c_str(), counter.value);
      std::printf("\n");
    }
  }
};

int RunChild(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ZelBenchSetUp();
  LineReporter reporter;
  double c0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("@process\t%.9g\t%.9g\n", CpuSeconds() - c0, wall);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}

int RunInProcess(std::vector<char*> args, bool setUp) {
  if (setUp) ZelBenchSetUp();
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

struct ChildResult {
  std::string Out;
  int Status = -1;
  long PeakRssKiB = 0;
};

ChildResult Spawn(const std::string& exe, const std::vector<std::string>& args, const char* mode,
                  bool quiet = false) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, ChildVariable, std::strlen(ChildVariable)) != 0) env.emplace_back(*e);
  env.push_back(std::string(ChildVariable) + "=" + mode);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.Out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (rc != 0) return result;
  rusage usage{};
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.Status = status;
  result.PeakRssKiB = usage.ru_maxrss;
  return result;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream s(line);
  std::string part;
  while (std::getline(s, part, '\t')) f.push_back(part);
  return f;
}

std::string RegexQuote(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Cv(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double var = 0;
  for (double x : v) var += (x - mean) * (x - mean);
  var /= static_cast<double>(v.size() - 1);
  return mean > 0 ? std::sqrt(var) / mean : 0;
}

std::string Seconds(double s) {
  char b[32];
  if (std::isnan(s)) return "-";
  if (s >= 1)
    std::snprintf(b, sizeof b, "%.3f s", s);
  else if (s >= 1e-3)
    std::snprintf(b, sizeof b, "%.3f ms", s * 1e3);
  else if (s >= 1e-6)
    std::snprintf(b, sizeof b, "%.3f us", s * 1e6);
  else
    std::snprintf(b, sizeof b, "%.1f ns", s * 1e9);
  return b;
}

struct Samples {
  std::vector<double> Wall, Cpu, Rss;
  std::map<std::string, std::vector<double>> Counters;
  std::string Error;
};

int RunParent(int argc, char** argv) {
  std::string exe = "/proc/self/exe";
  {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) exe.assign(path, static_cast<size_t>(n));
  }
  std::string filter = ".", outFile;
  int repetitions = 9;
  std::vector<std::string> pass;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* flag) -> const char* {
      size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--benchmark_filter="))
      filter = v;
    else if (const char* r = value("--benchmark_repetitions="))
      repetitions = std::max(1, std::atoi(r));
    else if (const char* o = value("--benchmark_out="))
      outFile = o;
    else if (value("--benchmark_out_format=") || value("--benchmark_enable_random_interleaving") ||
             value("--benchmark_report_aggregates_only") || value("--benchmark_display_aggregates_only") ||
             value("--benchmark_format="))
      continue;
    else
      pass.push_back(a);
  }

  ChildResult list = Spawn(exe, {"--benchmark_list_tests=true", "--benchmark_filter=" + filter}, "list");
  std::vector<std::string> names;
  {
    std::stringstream s(list.Out);
    std::string line;
    while (std::getline(s, line))
      if (!line.empty()) names.push_back(line);
  }
  if (names.empty()) {
    std::fprintf(stderr, "no benchmark matches %s\n", filter.c_str());
    return 1;
  }
  ChildResult floor = Spawn(exe, {"--benchmark_filter=^$"}, "run", true);
  std::printf(
      "%zu benchmarks, %d repetitions, one process each, random order per repetition; "
      "process floor %.1f MiB peak RSS\n",
      names.size(), repetitions, static_cast<double>(floor.PeakRssKiB) / 1024);
  std::fflush(stdout);

  std::map<std::string, Samples> samples;
  std::mt19937 random(std::random_device{}());
  for (int rep = 0; rep < repetitions; ++rep) {
    std::vector<std::string> order = names;
    std::shuffle(order.begin(), order.end(), random);
    for (const std::string& name : order) {
      std::vector<std::string> args{"--benchmark_filter=^" + RegexQuote(name) + "$",
                                    "--benchmark_repetitions=1"};
      args.insert(args.end(), pass.begin(), pass.end());
      ChildResult r = Spawn(exe, args, "run");
      Samples& s = samples[name];
      double processCpu = NAN, processWall = NAN;
      long long iterations = 0;
      double realAccumulated = NAN;
      std::map<std::string, double> counters;
      std::stringstream lines(r.Out);
      std::string line;
      while (std::getline(lines, line)) {
        auto f = Fields(line);
        if (f.size() >= 3 && f[0] == "@error") s.Error = f[2];
        if (f.size() >= 4 && f[0] == "@run" && f[1] == name) {
          iterations = std::atoll(f[2].c_str());
          realAccumulated = std::atof(f[3].c_str());
          for (size_t i = 4; i < f.size(); ++i) {
            size_t eq = f[i].find('=');
            if (eq != std::string::npos) counters[f[i].substr(0, eq)] = std::atof(f[i].c_str() + eq + 1);
          }
        }
        if (f.size() == 3 && f[0] == "@process") {
          processCpu = std::atof(f[1].c_str());
          processWall = std::atof(f[2].c_str());
        }
      }
      if (iterations <= 0 || !WIFEXITED(r.Status) || WEXITSTATUS(r.Status) != 0) {
        if (s.Error.empty())
          s.Error = "the benchmark's process failed (status " + std::to_string(r.Status) + ")";
        continue;
      }
      double n = static_cast<double>(iterations);
      s.Wall.push_back(realAccumulated / n);
      s.Cpu.push_back(processWall > 0 ? processCpu * (realAccumulated / processWall) / n : NAN);
      s.Rss.push_back(static_cast<double>(r.PeakRssKiB));
      for (auto& [k, v] : counters) s.Counters[k].push_back(v);
    }
  }

  std::printf("%-52s %12s %7s %12s %10s\n", "benchmark", "wall", "cv", "cpu", "peak RSS");
  for (const std::string& name : names) {
    const Samples& s = samples[name];
    if (s.Wall.empty()) {
      std::printf("%-52s ERROR: %s\n", name.c_str(), s.Error.c_str());
      continue;
    }
    std::printf("%-52s %12s %6.1f%% %12s %7.1f MiB", name.c_str(), Seconds(Median(s.Wall)).c_str(),
                100 * Cv(s.Wall), Seconds(Median(s.Cpu)).c_str(), Median(s.Rss) / 1024);
    for (const auto& [k, v] : s.Counters) std::printf("  %s=%.4g", k.c_str(), Median(v));
    std::printf("\n");
  }

  // Pairs: Family/zel...[/args] against Family/<peer>[/args].
  auto split = [](const std::string& n) {
    std::vector<std::string> parts;
    std::stringstream s(n);
    std::string p;
    while (std::getline(s, p, '/')) parts.push_back(p);
    return parts;
  };
  bool header = false;
  for (const std::string& ours : names) {
    auto a = split(ours);
    if (a.size() < 2 || a[1].rfind("zel", 0) != 0 || samples[ours].Wall.empty()) continue;
    for (const std::string& peer : names) {
      auto b = split(peer);
      if (b.size() != a.size() || b[0] != a[0] || b[1].rfind("zel", 0) == 0 || samples[peer].Wall.empty())
        continue;
      if (!std::equal(a.begin() + 2, a.end(), b.begin() + 2)) continue;
      if (!header) {
        std::printf("\n%-52s %-22s %8s %8s %8s\n", "ours", "peer", "wall", "cpu", "rss");
        header = true;
      }
      const Samples &x = samples[ours], &y = samples[peer];
      std::printf("%-52s %-22s %8.2f %8.2f %8.2f\n", ours.c_str(), b[1].c_str(),
                  Median(x.Wall) / Median(y.Wall), Median(x.Cpu) / Median(y.Cpu),
                  Median(x.Rss) / Median(y.Rss));
    }
  }

  if (!outFile.empty()) {
    std::ofstream out(outFile);
    out << "{\n  \"floor_peak_rss_kib\": " << floor.PeakRssKiB << ",\n  \"benchmarks\": [";
    bool first = true;
    for (const std::string& name : names) {
      const Samples& s = samples[name];
      if (s.Wall.empty()) continue;
      for (const char* aggregate : {"median", "cv"}) {
        bool median = std::strcmp(aggregate, "median") == 0;
        auto pick = [&](const std::vector<double>& v) { return median ? Median(v) : Cv(v); };
        out << (first ? "\n" : ",\n") << "    {\"run_name\": \"" << name
            << "\", \"run_type\": \"aggregate\", "
            << "\"aggregate_name\": \"" << aggregate
            << "\", \"time_unit\": \"s\", \"real_time\": " << pick(s.Wall)
            << ", \"cpu_time\": " << pick(s.Cpu) << ", \"peak_rss_kib\": " << pick(s.Rss) << "}";
        first = false;
      }
    }
    out << "\n  ]\n}\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv(ChildVariable);
  if (mode && std::strcmp(mode, "list") == 0) {
    std::vector<char*> args(argv, argv + argc);
    return RunInProcess(args, false);
  }
  if (mode) return RunChild(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--zel_in_process") == 0 ||
        std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0) {
      std::vector<char*> args;
      for (int j = 0; j < argc; ++j)
        if (std::strcmp(argv[j], "--zel_in_process") != 0) args.push_back(argv[j]);
      static char repetitions[] = "--benchmark_repetitions=9";
      static char interleaving[] = "--benchmark_enable_random_interleaving=true";
      static char aggregates[] = "--benchmark_report_aggregates_only=true";
      args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
      return RunInProcess(args, true);
    }
  return RunParent(argc, argv);
}
