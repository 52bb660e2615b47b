// Connect + disconnect of an engine connection (start-up, authentication
// and the session set-up: one version query, one "show bytea_output" on
// servers that do not report it) against a bare protocol connect and
// libpq's PQconnectdb/PQfinish, interleaved in one loop on the trust role.
// The counters give each side's time per connection and the ratios.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/EngineConnectBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "Zelkernel/Zelkernel.h"

using namespace zel;

namespace {

using namespace zel::bench;

void EngineConnect(benchmark::State& state) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env("ZEL_PGUSER_TRUST");
  if (port.empty() || user.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  std::string conninfo = "host=" + host + " port=" + port + " dbname=" + db + " user=" + user +
                         " gssencmode=disable sslmode=disable";
  using Clock = std::chrono::steady_clock;
  Clock::duration engine{}, wire{}, libpq{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TPgSQLConnection conn;
      conn.SetServer(host);
      conn.SetUsername(user);
      conn.SetProp(prPort, std::atoi(port.c_str()));
      conn.SetProp(prDatabase, String(db));
      conn.Connect("");
      conn.Disconnect();
    }
    auto t1 = Clock::now();
    {
      TZelwire30 bare;
      bare.SetSSLOptions(_TSSLMode::_smDisable, nullptr, nullptr, nullptr, nullptr);
      bare.Connect(host, std::atoi(port.c_str()), 10, db, user, "", "", TIPVersion::ivIPv4);
      bare.Disconnect();
    }
    auto t2 = Clock::now();
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    auto t3 = Clock::now();
    engine += t1 - t0;
    wire += t2 - t1;
    libpq += t3 - t2;
  }
  double n = static_cast<double>(state.iterations());
  auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  state.counters["engine_ms"] = ms(engine);
  state.counters["wire_ms"] = ms(wire);
  state.counters["libpq_ms"] = ms(libpq);
  state.counters["engine_vs_wire"] = ms(engine) / ms(wire);
  state.counters["engine_vs_libpq"] = ms(engine) / ms(libpq);
}

}  // namespace

BENCHMARK(EngineConnect)->Unit(benchmark::kMillisecond)->MinTime(2);
