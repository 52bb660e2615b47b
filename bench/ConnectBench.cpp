// Connect + authenticate + disconnect against the scratch cluster, for
// trust, md5 and SCRAM, in plaintext and over TLS: this library and libpq's
// PQconnectdb/PQfinish with the same settings, interleaved in one loop so
// that both see the same server and the same load. The counters give each
// side's time per connection and the ratio ours / libpq.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/ConnectBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "Zelwire/Zelwire.h"

using namespace zel;

namespace {

using namespace zel::bench;

void Connect(benchmark::State& state, const char* userVariable, bool tls) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env(userVariable), password = Env("ZEL_PGPASSWORD");
  if (port.empty() || user.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  std::string conninfo = "host=" + host + " port=" + port + " dbname=" + db + " user=" + user +
                         " password=" + password +
                         " gssencmode=disable sslmode=" + (tls ? "require" : "disable");
  auto handler = std::make_shared<TSslIOHandler>();
  auto sslOptions = std::make_shared<TSSLOptions>();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TZelwire30 wire;
      wire.SetSSLOptions(tls ? _TSSLMode::_smRequire : _TSSLMode::_smDisable, handler, nullptr, nullptr,
                         sslOptions);
      wire.Connect(host, std::atoi(port.c_str()), 10, db, user, password, "", TIPVersion::ivIPv4);
      wire.Disconnect();
    }
    auto t1 = Clock::now();
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
  state.counters["libpq_ms"] = std::chrono::duration<double, std::milli>(theirs).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}

}  // namespace

BENCHMARK_CAPTURE(Connect, trust_plain, "ZEL_PGUSER_TRUST", false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Connect, md5_plain, "ZEL_PGUSER_MD5", false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Connect, scram_plain, "ZEL_PGUSER_SCRAM", false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Connect, trust_tls, "ZEL_PGUSER_TRUST", true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Connect, md5_tls, "ZEL_PGUSER_MD5", true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Connect, scram_tls, "ZEL_PGUSER_SCRAM", true)->Unit(benchmark::kMillisecond)->MinTime(2);
