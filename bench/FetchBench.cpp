// This library's protocol object against libpq on the scratch cluster, the
// same server and queries in the same run (each side a benchmark of its
// own, so that the shared main measures its CPU time and peak RSS apart):
//   FetchAll_*   a simple-query fetch of every row against PQexec;
//   Reader_*     the background reader and its read stream against
//                single-row mode;
//   Cursor_*     DECLARE and FETCH FORWARD 1000 against a libpq FETCH loop;
//   Binary_*     the extended query with binary results against
//                PQexecParams with binary results;
// each over a million rows of (int4, text 100 B, numeric, timestamptz) and
// of one int4, every consumer touching every value; then
//   Prepared_*   10,000 small prepared queries against PQexecPrepared: a
//                SELECT of one row (prepared again for every execution,
//                since its names are closed when its rows end) and an
//                INSERT (prepared once);
//   CopyIn       a million rows through COPY FROM STDIN, in blocks of 1,000
//                rows, against PQputCopyData.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/FetchBench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "Zelwire/Zelwire.h"

using namespace zel;

namespace {

using namespace zel::bench;

const char* const WideSQL =
    "SELECT g::int4, repeat('t', 100), (g * 1.25)::numeric, '2024-01-01'::timestamptz + g * interval '1 s' "
    "FROM generate_series(1, 1000000) g";
const char* const NarrowSQL = "SELECT g::int4 FROM generate_series(1, 1000000) g";

enum class Mode { FetchAll, Reader, Cursor, Binary };

// Null when there is no scratch cluster (the benchmark is then skipped).
bool HaveServer(benchmark::State& state) {
  if (!Env("ZEL_PGPORT").empty()) return true;
  state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
  return false;
}

void ConnectOurs(TZelwire30& wire) {
  wire.Connect(Env("ZEL_PGHOST"), std::atoi(Env("ZEL_PGPORT").c_str()), 10, Env("ZEL_PGDATABASE"),
               Env("ZEL_PGUSER_TRUST"), "", "", TIPVersion::ivIPv4);
}

PGconn* ConnectLibpq() {
  return PQconnectdb(("host=" + Env("ZEL_PGHOST") + " port=" + Env("ZEL_PGPORT") +
                      " dbname=" + Env("ZEL_PGDATABASE") + " user=" + Env("ZEL_PGUSER_TRUST"))
                         .c_str());
}

void Simple(TZelwire30& wire, const std::string& sql) {
  auto stmt = std::make_shared<TPgSQLStatement>();
  wire.ExecuteStmt(stmt, sql, 1);
  while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 1000, 0, nullptr, nullptr);
}

void PqCommand(PGconn* pq, const char* sql) { PQclear(PQexec(pq, sql)); }

uint64_t Sink = 0;

// Every value touched: its bytes read, its first byte and length summed.
const TFetchFieldProc Touch = [](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
  uint8_t buffer[256];
  if (size > 0) {
    source.ReadBytes(buffer, 0, size);
    Sink += buffer[0] + static_cast<uint64_t>(size);
  }
};

void Visit(PGresult* r) {
  int rows = PQntuples(r), cols = PQnfields(r);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      Sink += static_cast<uint8_t>(PQgetvalue(r, i, j)[0]) + PQgetlength(r, i, j);
}

void Ours(benchmark::State& state, const char* sql, Mode mode) {
  if (!HaveServer(state)) return;
  TZelwire30 wire;
  ConnectOurs(wire);
  for (auto _ : state) {
    switch (mode) {
      case Mode::FetchAll: {
        auto stmt = std::make_shared<TPgSQLStatement>();
        wire.ExecuteStmt(stmt, sql, 1);
        while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 1000, 0, nullptr, Touch);
        break;
      }
      case Mode::Reader: {
        auto stmt = std::make_shared<TPgSQLStatement>();
        wire.ExecuteStmt(stmt, sql, 1);
        TPgSQLReadStream& s = stmt->ReadStream();
        s.Reset(&wire);
        wire.GetReader().Run(&s);
        while (s.FetchStmt(&wire, 1000, nullptr, Touch) > 0) {
        }
        break;
      }
      case Mode::Cursor: {
        Simple(wire, "BEGIN");
        auto stmt = std::make_shared<TPgSQLStatement>();
        stmt->FFetchAll = false;
        stmt->FFetchSize = 1000;
        wire.ExecuteStmt(stmt, sql, 2);
        while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 1000, 0, nullptr, Touch);
        wire.CloseStmt(stmt);
        Simple(wire, "COMMIT");
        break;
      }
      case Mode::Binary: {
        auto stmt = std::make_shared<TPgSQLStatement>();
        wire.PrepareStmt(stmt, sql, 1, {});
        for (size_t i = 0; i < stmt->FFields.Length(); ++i) stmt->FFields[i].FormatCode = 1;
        wire.BindExecutePreparedStmt(
            stmt, [](TPgSQLNet&, int32_t, TPgSQLItemDesc&) {}, false);
        while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 1000, 0, nullptr, Touch);
        wire.UnPrepareStmt(stmt);
        break;
      }
    }
  }
  benchmark::DoNotOptimize(Sink);
}

void Libpq(benchmark::State& state, const char* sql, Mode mode) {
  if (!HaveServer(state)) return;
  PGconn* pq = ConnectLibpq();
  for (auto _ : state) {
    switch (mode) {
      case Mode::FetchAll: {
        PGresult* r = PQexec(pq, sql);
        Visit(r);
        PQclear(r);
        break;
      }
      case Mode::Reader:
        PQsendQuery(pq, sql);
        PQsetSingleRowMode(pq);
        while (PGresult* r = PQgetResult(pq)) {
          Visit(r);
          PQclear(r);
        }
        break;
      case Mode::Cursor: {
        PqCommand(pq, "BEGIN");
        PqCommand(pq, (std::string("DECLARE zel_bench_cursor CURSOR FOR ") + sql).c_str());
        for (;;) {
          PGresult* r = PQexec(pq, "FETCH FORWARD 1000 FROM zel_bench_cursor");
          int rows = PQntuples(r);
          Visit(r);
          PQclear(r);
          if (rows < 1000) break;
        }
        PqCommand(pq, "CLOSE zel_bench_cursor");
        PqCommand(pq, "COMMIT");
        break;
      }
      case Mode::Binary: {
        PGresult* r = PQexecParams(pq, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
        Visit(r);
        PQclear(r);
        break;
      }
    }
  }
  benchmark::DoNotOptimize(Sink);
  PQfinish(pq);
}

constexpr int PreparedCount = 10000;
const char* const SmallSQL = "SELECT $1::int4 + 1";

std::string ScratchTable(const char* stem) { return std::string(stem) + std::to_string(getpid()); }

// Select: the statement's portal and name are closed when its rows end, so
// each query goes out as Parse, Describe, Bind, Execute and Sync at once
// (the cursor-style execution of a statement prepared once) and its names
// are closed after its row. Insert: no rows, so one statement prepared once
// is bound and executed every time.
void PreparedOurs(benchmark::State& state, bool select) {
  if (!HaveServer(state)) return;
  TZelwire30 wire;
  ConnectOurs(wire);
  const std::string table = ScratchTable("zel_bench_insert_");
  std::string sql = select ? SmallSQL : "INSERT INTO " + table + " VALUES ($1)";
  if (!select) Simple(wire, "CREATE UNLOGGED TABLE " + table + " (id int4)");
  int32_t value = 0;
  TBindParamProc bind = [&value](TPgSQLNet& net, int32_t, TPgSQLItemDesc&) {
    std::string text = std::to_string(value);
    net.WriteInt32(static_cast<int32_t>(text.size()));
    net.WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
  };
  auto stmt = std::make_shared<TPgSQLStatement>();
  wire.PrepareStmt(stmt, sql, select ? 2 : 1, {23});
  for (auto _ : state) {
    for (value = 0; value < PreparedCount; ++value) {
      wire.BindExecutePreparedStmt(stmt, bind, select);
      if (select)
        while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 1000, 0, nullptr, Touch);
    }
  }
  wire.UnPrepareStmt(stmt);
  if (!select) Simple(wire, "DROP TABLE " + table);
  benchmark::DoNotOptimize(Sink);
}

void PreparedLibpq(benchmark::State& state, bool select) {
  if (!HaveServer(state)) return;
  PGconn* pq = ConnectLibpq();
  const std::string table = ScratchTable("zel_bench_insert_");
  std::string sql = select ? SmallSQL : "INSERT INTO " + table + " VALUES ($1)";
  if (!select) PqCommand(pq, ("CREATE UNLOGGED TABLE " + table + " (id int4)").c_str());
  Oid type = 23;
  PQclear(PQprepare(pq, "zel_bench_small", sql.c_str(), 1, &type));
  for (auto _ : state) {
    for (int value = 0; value < PreparedCount; ++value) {
      std::string text = std::to_string(value);
      const char* values[] = {text.c_str()};
      PGresult* r = PQexecPrepared(pq, "zel_bench_small", 1, values, nullptr, nullptr, 0);
      Visit(r);
      PQclear(r);
    }
  }
  if (!select) PqCommand(pq, ("DROP TABLE " + table).c_str());
  benchmark::DoNotOptimize(Sink);
  PQfinish(pq);
}

// A thousand rows of (int4, text 32 B), sent a thousand times.
std::string CopyBlock() {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += std::to_string(i) + "\t0123456789abcdef0123456789abcdef\n";
  return block;
}

void CopyInOurs(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TZelwire30 wire;
  ConnectOurs(wire);
  const std::string block = CopyBlock(), table = ScratchTable("zel_bench_copy_");
  Simple(wire, "CREATE UNLOGGED TABLE " + table + " (id int4, t text)");
  for (auto _ : state) {
    auto stmt = std::make_shared<TPgSQLStatement>();
    wire.ExecuteStmt(stmt, "COPY " + table + " FROM STDIN", 4);
    for (int i = 0; i < 1000; ++i) {
      TPgSQLNet* net = nullptr;
      wire.BeginCopyDataBlock(net);
      net->WriteBytes(reinterpret_cast<const uint8_t*>(block.data()), 0, static_cast<int32_t>(block.size()));
      wire.EndCopyDataBlock();
    }
    wire.PutCopyEnd();
    Simple(wire, "TRUNCATE " + table);
  }
  Simple(wire, "DROP TABLE " + table);
}

void CopyInLibpq(benchmark::State& state) {
  if (!HaveServer(state)) return;
  PGconn* pq = ConnectLibpq();
  const std::string block = CopyBlock(), table = ScratchTable("zel_bench_copy_");
  PqCommand(pq, ("CREATE UNLOGGED TABLE " + table + " (id int4, t text)").c_str());
  for (auto _ : state) {
    PqCommand(pq, ("COPY " + table + " FROM STDIN").c_str());
    for (int i = 0; i < 1000; ++i) PQputCopyData(pq, block.data(), static_cast<int>(block.size()));
    PQputCopyEnd(pq, nullptr);
    while (PGresult* r = PQgetResult(pq)) PQclear(r);
    PqCommand(pq, ("TRUNCATE " + table).c_str());
  }
  PqCommand(pq, ("DROP TABLE " + table).c_str());
  PQfinish(pq);
}

}  // namespace

#define ZEL_FETCH_PAIR(family, sql, mode)     \
  BENCHMARK_CAPTURE(Ours, family, sql, mode)  \
      ->Name(#family "/zel")                  \
      ->Unit(benchmark::kMillisecond)         \
      ->Iterations(1);                        \
  BENCHMARK_CAPTURE(Libpq, family, sql, mode) \
      ->Name(#family "/libpq")                \
      ->Unit(benchmark::kMillisecond)         \
      ->Iterations(1)

ZEL_FETCH_PAIR(FetchAll_wide, WideSQL, Mode::FetchAll);
ZEL_FETCH_PAIR(FetchAll_int4, NarrowSQL, Mode::FetchAll);
ZEL_FETCH_PAIR(Reader_wide, WideSQL, Mode::Reader);
ZEL_FETCH_PAIR(Reader_int4, NarrowSQL, Mode::Reader);
ZEL_FETCH_PAIR(Cursor_wide, WideSQL, Mode::Cursor);
ZEL_FETCH_PAIR(Cursor_int4, NarrowSQL, Mode::Cursor);
ZEL_FETCH_PAIR(Binary_wide, WideSQL, Mode::Binary);
ZEL_FETCH_PAIR(Binary_int4, NarrowSQL, Mode::Binary);
BENCHMARK_CAPTURE(PreparedOurs, select, true)
    ->Name("Prepared_select/zel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(PreparedLibpq, select, true)
    ->Name("Prepared_select/libpq")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(PreparedOurs, insert, false)
    ->Name("Prepared_insert/zel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(PreparedLibpq, insert, false)
    ->Name("Prepared_insert/libpq")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(CopyInOurs)->Name("CopyIn/zel")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CopyInLibpq)->Name("CopyIn/libpq")->Unit(benchmark::kMillisecond)->Iterations(1);
