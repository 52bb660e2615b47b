// A query's rows read through the query component's fields against libpq
// on the same query with the same conversions: an int4 to an integer, a
// text to a string, a numeric to a double and a timestamptz to a date-time.
// Ours fetches all rows at once (zel_fetchall) or in blocks of 1,000 on a
// unidirectional data set (zel_blocks); libpq runs PQexec (text) and
// converts with strtol, strtod and a fixed-format time-stamp reader. The
// rows (1,000,000 unless ZEL_BENCH_ROWS says) come from generate_series.
//
// Posting: N inserts, then N updates of one column (N = 100,000 unless
// ZEL_BENCH_POSTS says), posted through the query (zel; zel_prepared with
// the PrepareUpdateSQL option) against the same statements through
// PQexecParams (libpq_params) and PQexecPrepared (libpq_prepared).
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/PgQueryBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "Zelportal/PgDataSet.h"

using namespace zel;

namespace {

using namespace zel::bench;

// The environment is read on each call, so both read benchmarks see the same count. Text that is
// not a number makes atoi return 0, and generate_series(1, 0) then yields no rows.
int Rows() {
  std::string n = Env("ZEL_BENCH_ROWS");
  return n.empty() ? 1000000 : std::atoi(n.c_str());
}

// Both sides run this exact text. For g = 2 the row is 2, 'name 2', 2.50 and 2024-01-01
// 00:00:02+00. Column order matters, because both readers address the columns by position.
std::string Query() {
  return "SELECT g AS i, 'name ' || g AS t, (g * 1.25)::numeric(14,2) AS n, "
         "timestamptz '2024-01-01 00:00+00' + g * interval '1 second' AS ts FROM generate_series(1, " +
         std::to_string(Rows()) + ") g";
}

// On false the run is already marked as skipped, and the caller has to return before it touches
// the server.
bool HaveCluster(benchmark::State& state) {
  if (Env("ZEL_PGPORT").empty() || Env("ZEL_PGUSER_TRUST").empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return false;
  }
  return true;
}

// mode 0: every row at once; 1: blocks of 1,000, unidirectional.
void ReadZel(benchmark::State& state, int mode) {
  if (!HaveCluster(state)) return;
  TPgConnection c(nullptr);
  c.SetServer(Env("ZEL_PGHOST"));
  c.SetPort(std::atoi(Env("ZEL_PGPORT").c_str()));
  c.SetDatabase(Env("ZEL_PGDATABASE"));
  c.SetUsername(Env("ZEL_PGUSER_TRUST"));
  // The numeric column is read with GetAsFloat below, the counterpart of strtod on the libpq side.
  // The option is set before the connection opens.
  c.Options().SetEnableNumerics(false);
  c.Connect();
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL(Query());
  q.FetchAll = mode == 0;
  // Both settings have to be in place before Open, which runs inside the timed loop.
  if (mode == 1) {
    q.SetFetchRows(1000);
    q.SetUniDirectional(true);
  }
  int64_t sumI = 0;
  size_t sumT = 0;
  double sumN = 0, sumTs = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    q.Open();
    // The fields are looked up after each Open and once per pass, so the row loop measures reading
    // values and not finding columns.
    TField* fi = q.Fields(0);
    TField* ft = q.Fields(1);
    TField* fn = q.Fields(2);
    TField* fts = q.Fields(3);
    for (; !q.Eof(); q.Next()) {
      sumI += fi->GetAsInteger();
      sumT += ft->GetAsString().size();
      sumN += fn->GetAsFloat();
      sumTs += fts->GetAsDateTime();
      ++rows;
    }
    q.Close();
  }
  // The sums use every converted value, which keeps the compiler from dropping the conversions.
  benchmark::DoNotOptimize(sumI + int64_t(sumT) + int64_t(sumN) + int64_t(sumTs));
  // The row count runs over all iterations, so it is divided to give rows per query.
  state.counters["rows"] = double(rows) / double(state.iterations());
}

// Seconds since 1899-12-30 as a date-time from "YYYY-MM-DD HH:MM:SS+ZZ".
double TimeStampText(const char* s) {
  int y, mo, d, h, mi, sec;
  if (std::sscanf(s, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return 0;
  // Days from civil (proleptic Gregorian).
  y -= mo <= 2;
  // Integer division rounds toward zero, so negative years are shifted by 399 to land in the right
  // 400-year era.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // Months count from March, which puts the leap day at the end of the year. January is month 10,
  // so January 1 gives (153 * 10 + 2) / 5 = 306, the days since March 1.
  int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracting 719468 makes the count start at 1970-01-01, and 25569 is the distance from
  // 1899-12-30 to that day. For 2024-01-01 this is 19723 + 25569 = 45292.
  double days = double(era * 146097 + doe - 719468) + 25569.0;
  return days + (h * 3600 + mi * 60 + sec) / 86400.0;
}

void ReadLibpq(benchmark::State& state) {
  if (!HaveCluster(state)) return;
  PGconn* pq = PQconnectdb(("host=" + Env("ZEL_PGHOST") + " port=" + Env("ZEL_PGPORT") +
                            " dbname=" + Env("ZEL_PGDATABASE") + " user=" + Env("ZEL_PGUSER_TRUST") +
                            " gssencmode=disable sslmode=disable")
                               .c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return;
  }
  // TimeStampText ignores the offset, so the session has to print its time stamps in UTC. In
  // another zone the same instants would add up to a different sum.
  PQclear(PQexec(pq, "SET TimeZone = 'UTC'"));
  std::string sql = Query();
  int64_t sumI = 0;
  size_t sumT = 0;
  double sumN = 0, sumTs = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    // PQexec returns only when the whole result is in client memory, which makes this the
    // counterpart of the fetch-all mode rather than of the blocks.
    PGresult* r = PQexec(pq, sql.c_str());
    int n = PQntuples(r);
    for (int i = 0; i < n; ++i) {
      sumI += std::strtol(PQgetvalue(r, i, 0), nullptr, 10);
      // The string is built just to be measured, so that this side also pays for a copy of the
      // text.
      sumT += std::string(PQgetvalue(r, i, 1), size_t(PQgetlength(r, i, 1))).size();
      sumN += std::strtod(PQgetvalue(r, i, 2), nullptr);
      sumTs += TimeStampText(PQgetvalue(r, i, 3));
      ++rows;
    }
    PQclear(r);
  }
  benchmark::DoNotOptimize(sumI + int64_t(sumT) + int64_t(sumN) + int64_t(sumTs));
  state.counters["rows"] = double(rows) / double(state.iterations());
  PQfinish(pq);
}

int Posts() {
  std::string n = Env("ZEL_BENCH_POSTS");
  return n.empty() ? 100000 : std::atoi(n.c_str());
}

const char* const kPostTable = "zel_bench_post";

// Returns an open connection that the caller must finish, or null after marking the run as skipped
// and releasing the failed connection.
PGconn* LibpqConnect(benchmark::State& state) {
  PGconn* pq = PQconnectdb(("host=" + Env("ZEL_PGHOST") + " port=" + Env("ZEL_PGPORT") +
                            " dbname=" + Env("ZEL_PGDATABASE") + " user=" + Env("ZEL_PGUSER_TRUST") +
                            " gssencmode=disable sslmode=disable")
                               .c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return nullptr;
  }
  return pq;
}

// Every iteration starts from a new, empty table, so the ids from 1 up never collide with the
// primary key of rows from an earlier pass.
void ResetTable(PGconn* pq) {
  PQclear(PQexec(pq, (std::string("DROP TABLE IF EXISTS ") + kPostTable + "; CREATE TABLE " + kPostTable +
                      " (id int PRIMARY KEY, name text, qty int)")
                         .c_str()));
}

// mode 0: generated statements; 1: prepared once (PrepareUpdateSQL).
void PostZel(benchmark::State& state, int mode) {
  if (!HaveCluster(state)) return;
  // This second connection only recreates the table between iterations. The posts themselves go
  // through the component's connection.
  PGconn* pq = LibpqConnect(state);
  if (!pq) return;
  TPgConnection c(nullptr);
  c.SetServer(Env("ZEL_PGHOST"));
  c.SetPort(std::atoi(Env("ZEL_PGPORT").c_str()));
  c.SetDatabase(Env("ZEL_PGDATABASE"));
  c.SetUsername(Env("ZEL_PGUSER_TRUST"));
  c.Connect();
  const int n = Posts();
  for (auto _ : state) {
    state.PauseTiming();
    ResetTable(pq);
    state.ResumeTiming();
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.SetSQL(std::string("SELECT id, name, qty FROM ") + kPostTable);
    // The key column is the same one that the libpq side uses in its WHERE clause.
    q.KeyFields = "id";
    q.Options().PrepareUpdateSQL = mode == 1;
    q.Open();
    TField* id = q.FieldByName("id");
    TField* name = q.FieldByName("name");
    TField* qty = q.FieldByName("qty");
    for (int i = 1; i <= n; ++i) {
      q.Append();
      id->SetAsInteger(i);
      name->SetAsString("name " + std::to_string(i));
      qty->SetAsInteger(i);
      q.Post();
    }
    // The walk goes over the rows just appended, without reopening the query. Each update reads
    // the current qty and writes it back plus one, so row 5 goes from 5 to 6.
    for (q.First(); !q.Eof(); q.Next()) {
      q.Edit();
      qty->SetAsInteger(qty->GetAsInteger() + 1);
      q.Post();
    }
    q.Close();
  }
  // Each iteration posts n inserts and n updates, so the default of 100,000 reports 200,000.
  state.counters["posts"] = 2.0 * n;
  PQfinish(pq);
}

// mode 0: PQexecParams; 1: PQexecPrepared.
void PostLibpq(benchmark::State& state, int mode) {
  if (!HaveCluster(state)) return;
  PGconn* pq = LibpqConnect(state);
  if (!pq) return;
  const int n = Posts();
  std::string ins = std::string("INSERT INTO ") + kPostTable + " (id, name, qty) VALUES ($1, $2, $3)";
  std::string upd = std::string("UPDATE ") + kPostTable + " SET qty = $1 WHERE id = $2";
  for (auto _ : state) {
    state.PauseTiming();
    ResetTable(pq);
    // Statement names last as long as the session, so the ones from the previous iteration must go
    // before "ins" and "upd" can be prepared again. Preparing comes after ResetTable because the
    // statements refer to the new table, and it stays outside the timed part.
    if (mode == 1) {
      PQclear(PQexec(pq, "DEALLOCATE ALL"));
      PQclear(PQprepare(pq, "ins", ins.c_str(), 3, nullptr));
      PQclear(PQprepare(pq, "upd", upd.c_str(), 2, nullptr));
    }
    state.ResumeTiming();
    for (int i = 1; i <= n; ++i) {
      std::string a = std::to_string(i), b = "name " + a;
      // The array holds pointers into a and b, which have to outlive the call. The number text
      // serves as both id and qty, and the server infers the parameter types.
      const char* v[3] = {a.c_str(), b.c_str(), a.c_str()};
      PQclear(mode == 0 ? PQexecParams(pq, ins.c_str(), 3, nullptr, v, nullptr, nullptr, 0)
                        : PQexecPrepared(pq, "ins", 3, v, nullptr, nullptr, 0));
    }
    // As the data set does: the current value read, the new one written.
    PGresult* r = PQexec(pq, (std::string("SELECT id, qty FROM ") + kPostTable).c_str());
    // The result stays in client memory while the updates run. The id parameter points straight
    // into it, so it can be cleared only after the loop.
    for (int i = 0; i < PQntuples(r); ++i) {
      std::string q = std::to_string(std::strtol(PQgetvalue(r, i, 1), nullptr, 10) + 1);
      const char* v[2] = {q.c_str(), PQgetvalue(r, i, 0)};
      PQclear(mode == 0 ? PQexecParams(pq, upd.c_str(), 2, nullptr, v, nullptr, nullptr, 0)
                        : PQexecPrepared(pq, "upd", 2, v, nullptr, nullptr, 0));
    }
    PQclear(r);
  }
  state.counters["posts"] = 2.0 * n;
  PQfinish(pq);
}

// The initializer runs during static initialization, so the benchmarks are registered before main
// starts. The posting runs are fixed at one iteration, while the reading runs leave the count to
// the library.
const bool Registered = [] {
  benchmark::RegisterBenchmark("PgQueryRead/zel_fetchall", ReadZel, 0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PgQueryRead/zel_blocks", ReadZel, 1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PgQueryRead/libpq_pqexec", ReadLibpq)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PgQueryPost/zel", PostZel, 0)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("PgQueryPost/libpq_params", PostLibpq, 0)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("PgQueryPost/zel_prepared", PostZel, 1)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("PgQueryPost/libpq_prepared", PostLibpq, 1)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  return true;
}();

}  // namespace
