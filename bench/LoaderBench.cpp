// Bulk loading: the engine loader against libpq's PQputCopyData of the same
// bytes (the server's own COPY output of the same rows) and libpqxx's
// stream_to of the same values (text format only), 1M rows of
// (int4, int8, float8, text), binary and text format. Each iteration loads
// the rows into an empty unlogged table; bytes processed are the payload.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/LoaderBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <pqxx/pqxx>

#include <cstdlib>
#include <string>
#include <tuple>

#include "BenchSupport.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelloader.h"
#include "Zelkernel/Zeltypemap.h"

using namespace zel;

namespace {

using namespace zel::bench;

constexpr int Rows = 1000000;

std::string ConnInfo() {
  return "host=" + Env("ZEL_PGHOST") + " port=" + Env("ZEL_PGPORT") + " dbname=" + Env("ZEL_PGDATABASE") +
         " user=" + Env("ZEL_PGADMIN") + " gssencmode=disable sslmode=disable";
}

void Exec(PGconn* pq, const std::string& sql) { PQclear(PQexec(pq, sql.c_str())); }

// The table the rows come from, and the server's COPY output of it.
std::string Payload(PGconn* pq, bool binary) {
  Exec(pq,
       "CREATE UNLOGGED TABLE IF NOT EXISTS zl_bench_src AS SELECT g AS i, g::int8 * 1000 AS b, g / "
       "7.0::float8 "
       "AS f, 'row ' || g || E'\\tx' AS t FROM generate_series(1, " +
           std::to_string(Rows) + ") g");
  Exec(pq, "CREATE UNLOGGED TABLE IF NOT EXISTS zl_bench (i int4, b int8, f float8, t text)");
  PQclear(PQexec(pq, binary ? "COPY zl_bench_src TO STDOUT (FORMAT binary)" : "COPY zl_bench_src TO STDOUT"));
  std::string out;
  char* buf = nullptr;
  int n;
  while ((n = PQgetCopyData(pq, &buf, 0)) > 0) {
    out.append(buf, size_t(n));
    PQfreemem(buf);
  }
  PGresult* r;
  while ((r = PQgetResult(pq))) PQclear(r);
  return out;
}

bool Connect(benchmark::State& state, PGconn*& pq) {
  if (Env("ZEL_PGPORT").empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return false;
  }
  pq = PQconnectdb(ConnInfo().c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return false;
  }
  return true;
}

void CopyZel(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  PGconn* pq = nullptr;
  if (!Connect(state, pq)) return;
  const size_t bytes = Payload(pq, !text).size();
  TPgSQLConnection conn;
  conn.SetServer(Env("ZEL_PGHOST"));
  conn.SetUsername(Env("ZEL_PGADMIN"));
  conn.SetProp(prPort, std::atoi(Env("ZEL_PGPORT").c_str()));
  conn.SetProp(prDatabase, String(Env("ZEL_PGDATABASE")));
  conn.Connect("");
  for (auto _ : state) {
    state.PauseTiming();
    Exec(pq, "TRUNCATE zl_bench");
    state.ResumeTiming();
    TPgSQLLoader loader;
    loader.SetConnection(&conn);
    loader.FTableName = "zl_bench";
    static_cast<TPgSQLLoaderColumn*>(loader.AddColumn("i", dtInt32))->FSubDataType = dtInt32;
    static_cast<TPgSQLLoaderColumn*>(loader.AddColumn("b", dtInt64))->FSubDataType = dtInt64;
    static_cast<TPgSQLLoaderColumn*>(loader.AddColumn("f", dtFloat))->FSubDataType = dtFloat;
    static_cast<TPgSQLLoaderColumn*>(loader.AddColumn("t", dtMemo))->FSubDataType = dtMemo;
    loader.SetProp(prLoaderTextMode, Variant(text));
    loader.Prepare();
    for (int g = 1; g <= Rows; ++g) {
      loader.PutColumnData(0, g - 1, Variant(g));
      loader.PutColumnData(1, g - 1, Variant(int64_t(g) * 1000));
      loader.PutColumnData(2, g - 1, Variant(g / 7.0));
      loader.PutColumnData(3, g - 1, Variant("row " + std::to_string(g) + "\tx"));
    }
    loader.Finish();
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  PQfinish(pq);
}

void CopyLibpq(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  PGconn* pq = nullptr;
  if (!Connect(state, pq)) return;
  const std::string data = Payload(pq, !text);
  for (auto _ : state) {
    state.PauseTiming();
    Exec(pq, "TRUNCATE zl_bench");
    state.ResumeTiming();
    PQclear(PQexec(pq, text ? "COPY zl_bench FROM STDIN" : "COPY zl_bench FROM STDIN (FORMAT binary)"));
    // The same blocks the loader sends by default.
    for (size_t at = 0; at < data.size(); at += 8192)
      PQputCopyData(pq, data.data() + at, int(std::min<size_t>(8192, data.size() - at)));
    PQputCopyEnd(pq, nullptr);
    PGresult* r;
    while ((r = PQgetResult(pq))) PQclear(r);
  }
  state.SetBytesProcessed(int64_t(data.size()) * state.iterations());
  PQfinish(pq);
}

// libpqxx writes COPY text only: the same values as the engine's rows.
void CopyPqxx(benchmark::State& state) {
  PGconn* pq = nullptr;
  if (!Connect(state, pq)) return;
  const size_t bytes = Payload(pq, false).size();
  pqxx::connection c(ConnInfo());
  for (auto _ : state) {
    state.PauseTiming();
    Exec(pq, "TRUNCATE zl_bench");
    state.ResumeTiming();
    pqxx::work w(c);
    pqxx::stream_to stream(w, "zl_bench", std::vector<std::string>{"i", "b", "f", "t"});
    for (int g = 1; g <= Rows; ++g)
      stream << std::make_tuple(g, int64_t(g) * 1000, g / 7.0, "row " + std::to_string(g) + "\tx");
    stream.complete();
    w.commit();
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  PQfinish(pq);
}

}  // namespace

// Argument: 0 binary, 1 text. Rates are of wall time.
BENCHMARK(CopyZel)
    ->Name("Copy/zel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(CopyLibpq)
    ->Name("Copy/libpq")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(CopyPqxx)->Name("Copy/pqxx")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
