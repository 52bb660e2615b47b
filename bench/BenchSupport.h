// Helpers the benchmark programs share.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace zel::bench {

// An environment variable, empty when unset.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// CPU time of the whole process (all threads), in seconds.
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Wall and CPU time summed over the runs of one side of a comparison.
struct Side {
  double Wall = 0, Cpu = 0;
  template <typename F>
  void Run(F&& f) {
    auto w0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds();
    f();
    Cpu += CpuSeconds() - c0;
    Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
};

}  // namespace zel::bench
