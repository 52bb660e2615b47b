// Fetching a million rows from the scratch cluster, this library against
// libpq on the same server and query in the same run: (a) a simple
// fetch-all against PQexec, (b) the background reader against single-row
// mode. Every consumer touches every value. Counters give wall and CPU
// (user + sys) seconds per side and their ratios ours / libpq.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/FetchBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Zelwire/Zelwire.h"

using namespace zel;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

const char* const WideSQL =
    "SELECT g::int4, repeat('t', 100), (g * 1.25)::numeric, '2024-01-01'::timestamptz + g * interval '1 s' "
    "FROM generate_series(1, 1000000) g";
const char* const NarrowSQL = "SELECT g::int4 FROM generate_series(1, 1000000) g";

struct Side {
  double Wall = 0, Cpu = 0;
};

template <class F>
void Measure(Side& side, F f) {
  double c0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  f();
  side.Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  side.Cpu += CpuSeconds() - c0;
}

void Fetch(benchmark::State& state, const char* sql, bool reader) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env("ZEL_PGUSER_TRUST");
  if (port.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  TZelwire30 wire;
  wire.Connect(host, std::atoi(port.c_str()), 10, db, user, "", "", TIPVersion::ivIPv4);
  PGconn* pq = PQconnectdb(("host=" + host + " port=" + port + " dbname=" + db + " user=" + user).c_str());
  Side ours, theirs;
  uint64_t sink = 0;
  TFetchFieldProc touch = [&sink](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
    uint8_t buffer[256];
    if (size > 0) {
      source.ReadBytes(buffer, 0, size);
      sink += buffer[0] + static_cast<uint64_t>(size);
    }
  };
  for (auto _ : state) {
    Measure(ours, [&] {
      auto stmt = std::make_shared<TPgSQLStatement>();
      wire.ExecuteStmt(stmt, sql, 1);
      if (reader) {
        TPgSQLReadStream& s = stmt->ReadStream();
        s.Reset(&wire);
        wire.GetReader().Run(&s);
        while (s.FetchStmt(&wire, 1000, nullptr, touch) > 0) {
        }
      } else {
        while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 1000, 0, nullptr, touch);
      }
    });
    Measure(theirs, [&] {
      auto visit = [&sink](PGresult* r) {
        int rows = PQntuples(r), cols = PQnfields(r);
        for (int i = 0; i < rows; ++i)
          for (int j = 0; j < cols; ++j)
            sink += static_cast<uint8_t>(PQgetvalue(r, i, j)[0]) + PQgetlength(r, i, j);
      };
      if (reader) {
        PQsendQuery(pq, sql);
        PQsetSingleRowMode(pq);
        while (PGresult* r = PQgetResult(pq)) {
          visit(r);
          PQclear(r);
        }
      } else {
        PGresult* r = PQexec(pq, sql);
        visit(r);
        PQclear(r);
      }
    });
  }
  benchmark::DoNotOptimize(sink);
  PQfinish(pq);
  double n = static_cast<double>(state.iterations());
  state.counters["ours_wall_s"] = ours.Wall / n;
  state.counters["libpq_wall_s"] = theirs.Wall / n;
  state.counters["ours_cpu_s"] = ours.Cpu / n;
  state.counters["libpq_cpu_s"] = theirs.Cpu / n;
  state.counters["wall_ratio"] = ours.Wall / theirs.Wall;
  state.counters["cpu_ratio"] = ours.Cpu / theirs.Cpu;
}

}  // namespace

BENCHMARK_CAPTURE(Fetch, wide_fetch_all, WideSQL, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Fetch, wide_reader, WideSQL, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Fetch, int4_fetch_all, NarrowSQL, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Fetch, int4_reader, NarrowSQL, true)->Unit(benchmark::kMillisecond)->Iterations(2);
