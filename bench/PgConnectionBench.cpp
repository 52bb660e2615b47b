// Connect + disconnect through the connection component against the bare
// engine connection and libpq's PQconnectdb/PQfinish, interleaved in one
// loop on the trust role. The component adds its pushes and hook-up to the
// engine's work and no round trip of its own.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/PgConnectionBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "Zelportal/Zelportal.h"

using namespace zel;

namespace {

using namespace zel::bench;

void PgConnectionConnect(benchmark::State& state) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env("ZEL_PGUSER_TRUST");
  if (port.empty() || user.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  std::string conninfo = "host=" + host + " port=" + port + " dbname=" + db + " user=" + user +
                         " gssencmode=disable sslmode=disable";
  TPgConnection component(nullptr);
  component.SetServer(host);
  component.SetUsername(user);
  component.SetPort(std::atoi(port.c_str()));
  component.SetDatabase(db);
  using Clock = std::chrono::steady_clock;
  Clock::duration comp{}, engine{}, libpq{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    component.Connect();
    component.Disconnect();
    auto t1 = Clock::now();
    {
      TPgSQLConnection conn;
      conn.SetServer(host);
      conn.SetUsername(user);
      conn.SetProp(prPort, std::atoi(port.c_str()));
      conn.SetProp(prDatabase, String(db));
      conn.Connect("");
      conn.Disconnect();
    }
    auto t2 = Clock::now();
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    auto t3 = Clock::now();
    comp += t1 - t0;
    engine += t2 - t1;
    libpq += t3 - t2;
  }
  double n = static_cast<double>(state.iterations());
  auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  state.counters["component_ms"] = ms(comp);
  state.counters["engine_ms"] = ms(engine);
  state.counters["libpq_ms"] = ms(libpq);
  state.counters["component_vs_engine"] = ms(comp) / ms(engine);
  state.counters["component_vs_libpq"] = ms(comp) / ms(libpq);
}

}  // namespace

BENCHMARK(PgConnectionConnect)->Unit(benchmark::kMillisecond)->MinTime(2);
