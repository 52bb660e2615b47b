// Rows of a query into the engine record set (every value decoded into its
// typed record field) against libpq on the same query in the same loop:
// PQexec (text) and PQexecParams (binary), each value touched. Two results:
// a narrow one (one int4 column) and a 10-column mixed one. Counters: wall
// time and client CPU per row of each side, their ratios, and the
// process's peak RSS.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/RecordSetBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "Zelkernel/Zelkernel.h"

using namespace zel;

namespace {

using namespace zel::bench;

const char* Query(int shape) {
  return shape == 0 ? "SELECT g FROM generate_series(1, 200000) g"
                    : "SELECT g, g::int8 * 7, (g % 100)::int2, 'name ' || g, g / 3.0::float8, g % 2 = 0, "
                      "(g * 1.25)::numeric(12,2), date '2024-01-01' + g % 365, "
                      "timestamptz '2024-01-01 00:00+00' + g * interval '1 minute', md5(g::text) "
                      "FROM generate_series(1, 50000) g";
}

// shape 0: narrow; 1: mixed.
void FetchAllRows(benchmark::State& state) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env("ZEL_PGUSER_TRUST");
  if (port.empty() || user.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  const int shape = static_cast<int>(state.range(0));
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
  TPgSQLRecordSet rs;
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetConnection(&conn);
  rs.SetCommand(std::move(cmd));
  rs.SetSQL(Query(shape));
  rs.SetProp(prFetchRows, 1000);
  Side engine, text, binary;
  int64_t rows = 0;
  size_t touched = 0;
  for (auto _ : state) {
    engine.Run([&] {
      rs.Open();
      rows += rs.GetRecordCount();
      rs.Close();
    });
    auto touch = [&](PGresult* r) {
      for (int i = 0; i < PQntuples(r); ++i)
        for (int j = 0; j < PQnfields(r); ++j)
          touched += size_t(PQgetlength(r, i, j)) + (PQgetvalue(r, i, j)[0] != 0);
      PQclear(r);
    };
    text.Run([&] { touch(PQexec(pq, Query(shape))); });
    binary.Run([&] { touch(PQexecParams(pq, Query(shape), 0, nullptr, nullptr, nullptr, nullptr, 1)); });
  }
  benchmark::DoNotOptimize(touched);
  double perRow = double(rows);
  state.counters["engine_cpu_ns_row"] = engine.Cpu / perRow * 1e9;
  state.counters["pqexec_cpu_ns_row"] = text.Cpu / perRow * 1e9;
  state.counters["pqbinary_cpu_ns_row"] = binary.Cpu / perRow * 1e9;
  state.counters["engine_wall_ns_row"] = engine.Wall / perRow * 1e9;
  state.counters["pqexec_wall_ns_row"] = text.Wall / perRow * 1e9;
  state.counters["cpu_ratio_vs_pqexec"] = engine.Cpu / text.Cpu;
  state.counters["cpu_ratio_vs_binary"] = engine.Cpu / binary.Cpu;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mb"] = double(ru.ru_maxrss) / 1024.0;
  PQfinish(pq);
}

}  // namespace

BENCHMARK(FetchAllRows)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
