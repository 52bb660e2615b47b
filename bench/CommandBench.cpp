// Small statements through the engine command against libpq on the same
// table, interleaved in one loop: an UPDATE by key with an int parameter
// (the engine inlines it in a simple query), the same with a float8
// parameter (extended protocol, prepared and released inside the run), and
// that UPDATE explicitly prepared once (Bind/Execute only) against
// PQexecPrepared. Counters: wall time and client CPU time per statement of
// each side, their ratios, and the round trips per statement of each side
// (counted at the socket).
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/CommandBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "RoundTrips.h"
#include "Zelkernel/Zelkernel.h"

using namespace zel;

namespace {

using namespace zel::bench;

void Report(benchmark::State& state, const Side& engine, const Side& libpq, int64_t engineTrips,
            int64_t libpqTrips) {
  double n = static_cast<double>(state.iterations());
  state.counters["engine_round_trips"] = double(engineTrips) / n;
  state.counters["libpq_round_trips"] = double(libpqTrips) / n;
  state.counters["engine_us"] = engine.Wall / n * 1e6;
  state.counters["libpq_us"] = libpq.Wall / n * 1e6;
  state.counters["engine_cpu_us"] = engine.Cpu / n * 1e6;
  state.counters["libpq_cpu_us"] = libpq.Cpu / n * 1e6;
  state.counters["latency_ratio"] = engine.Wall / libpq.Wall;
  state.counters["cpu_ratio"] = engine.Cpu / libpq.Cpu;
}

// mode 0: int parameter, unprepared; 1: float8, unprepared; 2: float8,
// prepared once.
void SmallUpdate(benchmark::State& state) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env("ZEL_PGUSER_TRUST");
  if (port.empty() || user.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  TPgSQLConnection conn;
  conn.SetServer(host);
  conn.SetUsername(user);
  conn.SetProp(prPort, std::atoi(port.c_str()));
  conn.SetProp(prDatabase, String(db));
  conn.Connect("");
  PGconn* pq = PQconnectdb(("host=" + host + " port=" + port + " dbname=" + db + " user=" + user +
                            " gssencmode=disable sslmode=disable")
                               .c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return;
  }
  conn.ExecuteSQL(
      "CREATE TEMP TABLE cb(id int PRIMARY KEY, a int, f float8); INSERT INTO cb VALUES (1, 0, 0)");
  PQclear(PQexec(
      pq, "CREATE TEMP TABLE cb(id int PRIMARY KEY, a int, f float8); INSERT INTO cb VALUES (1, 0, 0)"));

  const char* sqlNamed =
      mode == 0 ? "UPDATE cb SET a = :v WHERE id = 1" : "UPDATE cb SET f = :v WHERE id = 1";
  const char* sqlPositional =
      mode == 0 ? "UPDATE cb SET a = $1 WHERE id = 1" : "UPDATE cb SET f = $1 WHERE id = 1";
  TPgSQLCommand cmd;
  cmd.SetConnection(&conn);
  cmd.SetSQL(sqlNamed);
  cmd.Params()[0]->SetDataType(mode == 0 ? dtInt32 : dtFloat);
  if (mode == 2) {
    cmd.Params()[0]->SetValue(Variant(0.5));
    cmd.Prepare();
    PQclear(PQprepare(pq, "cb_upd", sqlPositional, 0, nullptr));
  }
  Side engine, libpq;
  int64_t engineTrips = 0, libpqTrips = 0;
  int i = 0;
  for (auto _ : state) {
    ++i;
    int64_t t0 = RoundTrips.load();
    engine.Run([&] {
      if (mode == 0)
        cmd.Params()[0]->SetValue(Variant(i));
      else
        cmd.Params()[0]->SetValue(Variant(i + 0.5));
      cmd.Execute();
    });
    int64_t t1 = RoundTrips.load();
    engineTrips += t1 - t0;
    libpq.Run([&] {
      std::string v = mode == 0 ? std::to_string(i) : std::to_string(i) + ".5";
      const char* values[] = {v.c_str()};
      PGresult* r = mode == 2 ? PQexecPrepared(pq, "cb_upd", 1, values, nullptr, nullptr, 0)
                              : PQexecParams(pq, sqlPositional, 1, nullptr, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
      PQclear(r);
    });
    libpqTrips += RoundTrips.load() - t1;
  }
  if (mode == 2) cmd.Unprepare();
  PQfinish(pq);
  Report(state, engine, libpq, engineTrips, libpqTrips);
}

}  // namespace

BENCHMARK(SmallUpdate)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(1);
