// Small parameterised statements through the SQL component against libpq
// on the same table, interleaved in one loop of 10,000: an UPDATE by key
// with an int and a date parameter (the date as a value object), run as
// the component chooses (mode 0, against PQexecParams), and prepared once
// (mode 1, against PQexecPrepared). Counters: wall time and client CPU
// time per execute of each side, and their ratios.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/PgSQLBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "Zelportal/PgSQL.h"

using namespace zel;

namespace {

using namespace zel::bench;

void Report(benchmark::State& state, const Side& ours, const Side& libpq) {
  double n = static_cast<double>(state.iterations());
  state.counters["pgsql_us"] = ours.Wall / n * 1e6;
  state.counters["libpq_us"] = libpq.Wall / n * 1e6;
  state.counters["pgsql_cpu_us"] = ours.Cpu / n * 1e6;
  state.counters["libpq_cpu_us"] = libpq.Cpu / n * 1e6;
  state.counters["latency_ratio"] = ours.Wall / libpq.Wall;
  state.counters["cpu_ratio"] = ours.Cpu / libpq.Cpu;
}

void PgSQLExecute(benchmark::State& state) {
  std::string host = Env("ZEL_PGHOST"), port = Env("ZEL_PGPORT"), db = Env("ZEL_PGDATABASE");
  std::string user = Env("ZEL_PGUSER_TRUST");
  if (port.empty() || user.empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return;
  }
  const bool prepared = state.range(0) == 1;
  TPgConnection conn(nullptr);
  conn.SetServer(host);
  conn.SetUsername(user);
  conn.SetPort(std::atoi(port.c_str()));
  conn.SetDatabase(db);
  conn.LoginPrompt = false;
  conn.Connect();
  PGconn* pq = PQconnectdb(("host=" + host + " port=" + port + " dbname=" + db + " user=" + user +
                            " gssencmode=disable sslmode=disable")
                               .c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return;
  }
  const char* setup =
      "CREATE TEMP TABLE sb(id int PRIMARY KEY, a int, d date); INSERT INTO sb VALUES (1, 0, '2000-01-01')";
  conn.PgIConnection()->ExecuteSQL(setup);
  PQclear(PQexec(pq, setup));

  const char* positional = "UPDATE sb SET a = $1, d = $2 WHERE id = 1";
  TPgSQL sql(nullptr);
  sql.SetConnection(&conn);
  sql.SetSQL("UPDATE sb SET a = :a, d = :d WHERE id = 1");
  TPgParam* a = sql.ParamByName("a");
  TPgDate* d = sql.ParamByName("d")->GetAsPgDate();
  a->SetAsInteger(0);
  d->SetAsString("2000-01-01");
  if (prepared) {
    sql.Prepare();
    PQclear(PQprepare(pq, "sb_upd", positional, 0, nullptr));
  }
  Side ours, libpq;
  int i = 0;
  for (auto _ : state) {
    ++i;
    std::string day = "2001-01-" + std::to_string(1 + i % 28);
    ours.Run([&] {
      a->SetAsInteger(i);
      d->SetAsString(day);
      sql.Execute();
    });
    libpq.Run([&] {
      std::string v = std::to_string(i);
      const char* values[] = {v.c_str(), day.c_str()};
      PGresult* r = prepared ? PQexecPrepared(pq, "sb_upd", 2, values, nullptr, nullptr, 0)
                             : PQexecParams(pq, positional, 2, nullptr, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
      PQclear(r);
    });
  }
  if (prepared) sql.UnPrepare();
  PQfinish(pq);
  Report(state, ours, libpq);
}

}  // namespace

BENCHMARK(PgSQLExecute)
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10000);
