// Rows of a query into the engine record set (every value decoded into its
// typed record field) against libpq and libpqxx reading the same table with
// the same decoding into typed values: PQexec (text), PQexecParams
// (binary), single-row mode, a DECLARE/FETCH 1000 loop, pqxx exec and pqxx
// stream_from (COPY). Each side is a benchmark of its own, so the shared
// main measures its CPU time and peak RSS apart. Two tables: a narrow one
// (one int4, a million rows) and a 10-column mixed one (200,000 rows).
// Engine sides: fetch-all in binary (zel), fetch-all forced to text
// (zel_text), blocks of 1,000 on a fetch connection (zel_blocks) and the
// background reader on the main connection (zel_reader). Counters: rows,
// client CPU per row, and round trips per query (counted at the socket).
//   source scripts/lib.sh; zel_cluster_start;
//   build/bench/bench/RecordSetBench --benchmark_out=rs.json; bench/ratios.py rs.json
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <pqxx/pqxx>
#include <string>
#include <tuple>
#include <vector>

#include "BenchSupport.h"
#include "RoundTrips.h"
#include "Zelkernel/Zelkernel.h"

using namespace zel;

namespace {

using namespace zel::bench;

const char* const NarrowTable = "zel_bench_rs_narrow";
const char* const MixedTable = "zel_bench_rs_mixed";
const char* const MixedColumns = "a, b, c, d, e, f, g, h, i, j";

// Shape 0 is the narrow table and any other value the mixed one. The mixed columns are named in
// the order in which the decoders index them, 0 to 9.
std::string Select(int shape) {
  return shape == 0 ? std::string("SELECT g FROM ") + NarrowTable
                    : std::string("SELECT ") + MixedColumns + " FROM " + MixedTable;
}

std::string LibpqConninfo() {
  return "host=" + Env("ZEL_PGHOST") + " port=" + Env("ZEL_PGPORT") + " dbname=" + Env("ZEL_PGDATABASE") +
         " user=" + Env("ZEL_PGUSER_TRUST") + " gssencmode=disable sslmode=disable";
}

bool HaveServer(benchmark::State& state) {
  if (!Env("ZEL_PGPORT").empty()) return true;
  state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
  return false;
}

// The two tables, made once per cluster.
void MakeTables() {
  // Without a cluster this returns quietly, and each benchmark then reports the skip itself
  // through HaveServer.
  if (Env("ZEL_PGPORT").empty()) return;
  PGconn* pq = PQconnectdb(LibpqConninfo().c_str());
  const char* sql =
      "CREATE UNLOGGED TABLE IF NOT EXISTS zel_bench_rs_narrow AS "
      "SELECT g::int4 AS g FROM generate_series(1, 1000000) g; "
      "CREATE UNLOGGED TABLE IF NOT EXISTS zel_bench_rs_mixed AS "
      "SELECT g::int4 AS a, g::int8 * 7 AS b, (g % 100)::int2 AS c, 'name ' || g AS d, g / 3.0::float8 AS e, "
      "g % 2 = 0 AS f, (g * 1.25)::numeric(12,2) AS g, date '2024-01-01' + g % 365 AS h, "
      "timestamptz '2024-01-01 00:00+00' + g * interval '1 minute' AS i, md5(g::text) AS j "
      "FROM generate_series(1, 200000) g";
  // On later runs the tables exist already, and IF NOT EXISTS would otherwise print a notice for
  // each.
  PQclear(PQexec(pq, "SET client_min_messages = warning"));
  PQclear(PQexec(pq, sql));
  PQfinish(pq);
}

// ---- the typed values every side decodes into

struct MixedRow {
  int32_t A = 0;
  int64_t B = 0;
  int16_t C = 0;
  std::string D;
  double E = 0;
  bool F = false;
  double G = 0;
  int32_t H = 0;  // days from 2000-01-01
  int64_t I = 0;  // microseconds from 2000-01-01 UTC
  std::string J;
};

// Decoded values are added here so that the compiler cannot discard the decoding. It is unsigned,
// so overflow simply wraps.
uint64_t Sink = 0;

// Reads exactly n characters without looking for an end or checking that they are digits. This
// suits fixed-width parts such as the "2024" in a date.
int64_t Digits(const char* s, int n) {
  int64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// January and February count as months of the previous year, which puts the leap day last.
// 2024-01-01 becomes day 739191 of the internal count, and subtracting 730425 leaves 8766.
int32_t DaysFrom2000(int64_t y, int64_t m, int64_t d) {
  // Days from civil (proleptic Gregorian), shifted to 2000-01-01.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int32_t>(era * 146097 + doe - 730425);
}

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS+00" as the server writes them in
// ISO style for these tables.
int32_t TextDate(const char* s) { return DaysFrom2000(Digits(s, 4), Digits(s + 5, 2), Digits(s + 8, 2)); }
// The parts sit at fixed offsets, and nothing after the seconds is read. "2024-01-01 00:01:00+00"
// gives (8766 * 86400 + 60) * 1000000 = 757382460000000. The day count is widened first, because
// the microseconds do not fit in 32 bits.
int64_t TextTimestamp(const char* s) {
  return (int64_t(TextDate(s)) * 86400 + Digits(s + 11, 2) * 3600 + Digits(s + 14, 2) * 60 +
          Digits(s + 17, 2)) *
         1000000;
}

// Expects ten null-terminated strings in column order. The text sides and both libpqxx sides share
// it, so they pay the same decoding cost.
void FromText(MixedRow& r, const char* const v[10]) {
  r.A = static_cast<int32_t>(std::strtol(v[0], nullptr, 10));
  r.B = std::strtoll(v[1], nullptr, 10);
  r.C = static_cast<int16_t>(std::strtol(v[2], nullptr, 10));
  r.D.assign(v[3]);
  r.E = std::strtod(v[4], nullptr);
  // The server writes booleans in text as 't' or 'f'.
  r.F = v[5][0] == 't';
  r.G = std::strtod(v[6], nullptr);
  r.H = TextDate(v[7]);
  r.I = TextTimestamp(v[8]);
  r.J.assign(v[9]);
}

// Adds up a few fields only. The signed ones are converted to unsigned first, so a negative value
// wraps instead of overflowing.
void Consume(const MixedRow& r) { Sink += uint64_t(r.A) + uint64_t(r.H) + r.D.size() + r.J.size() + r.F; }

// Every row of a text result, decoded.
void DecodeText(PGresult* res, int shape) {
  int rows = PQntuples(res);
  MixedRow row;
  for (int i = 0; i < rows; ++i) {
    if (shape == 0) {
      Sink += static_cast<uint64_t>(std::strtol(PQgetvalue(res, i, 0), nullptr, 10));
      continue;
    }
    // The pointers refer to the result's own memory, so nothing is copied until FromText assigns
    // the strings.
    const char* v[10];
    for (int j = 0; j < 10; ++j) v[j] = PQgetvalue(res, i, j);
    FromText(row, v);
    Consume(row);
  }
}

// The bytes arrive in network order and possibly unaligned, so they are copied out before they are
// swapped.
uint32_t Be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}
// The high half comes first on the wire, so it is shifted into the upper 32 bits.
uint64_t Be64(const char* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

// NUMERIC in binary: base-10000 digits with weight, sign and scale.
double BinaryNumeric(const char* p) {
  // The header is four 16-bit numbers: digit count, weight, sign and display scale. The digits
  // therefore start at byte 8, and the scale at byte 6 is not needed for a double.
  int16_t n = static_cast<int16_t>(ntohs(*reinterpret_cast<const uint16_t*>(p)));
  int16_t weight = static_cast<int16_t>(ntohs(*reinterpret_cast<const uint16_t*>(p + 2)));
  uint16_t sign = ntohs(*reinterpret_cast<const uint16_t*>(p + 4));
  double v = 0;
  for (int i = 0; i < n; ++i) {
    uint16_t d = ntohs(*reinterpret_cast<const uint16_t*>(p + 8 + 2 * i));
    double scale = 1;
    // The weight is the power of 10000 of the first digit, and each following digit is one power
    // lower. At most one of the two loops runs for a digit. 1.25 has weight 0 and digits 1 and
    // 2500, which gives 1 + 2500 / 10000.
    for (int k = 0; k < weight - i; ++k) scale *= 10000;
    for (int k = 0; k < i - weight; ++k) scale /= 10000;
    v += d * scale;
  }
  return sign == 0x4000 ? -v : v;
}

// The fixed-width reads rely on the exact column types that MakeTables creates. A column of
// another width would be misread, since only the two text columns use their length.
void DecodeBinary(PGresult* res, int shape) {
  int rows = PQntuples(res);
  MixedRow r;
  for (int i = 0; i < rows; ++i) {
    if (shape == 0) {
      Sink += Be32(PQgetvalue(res, i, 0));
      continue;
    }
    r.A = static_cast<int32_t>(Be32(PQgetvalue(res, i, 0)));
    r.B = static_cast<int64_t>(Be64(PQgetvalue(res, i, 1)));
    r.C = static_cast<int16_t>(ntohs(*reinterpret_cast<const uint16_t*>(PQgetvalue(res, i, 2))));
    r.D.assign(PQgetvalue(res, i, 3), size_t(PQgetlength(res, i, 3)));
    // A float8 travels as its IEEE bits in network order, so it is swapped as an integer and then
    // copied bit for bit into the double.
    uint64_t bits = Be64(PQgetvalue(res, i, 4));
    std::memcpy(&r.E, &bits, 8);
    r.F = PQgetvalue(res, i, 5)[0] != 0;
    r.G = BinaryNumeric(PQgetvalue(res, i, 6));
    // Binary dates are already days from 2000-01-01, and the time stamp below is microseconds from
    // the same day. The calendar arithmetic of the text path is not needed here.
    r.H = static_cast<int32_t>(Be32(PQgetvalue(res, i, 7)));
    r.I = static_cast<int64_t>(Be64(PQgetvalue(res, i, 8)));
    r.J.assign(PQgetvalue(res, i, 9), size_t(PQgetlength(res, i, 9)));
    Consume(r);
  }
}

// The totals cover all iterations, so rows and round trips are divided per query, while CPU time
// is divided per row. With no rows the last counter is 0 instead of a division by zero.
void Report(benchmark::State& state, int64_t rows, int64_t roundTrips, double cpu) {
  double queries = static_cast<double>(state.iterations());
  state.counters["rows"] = double(rows) / queries;
  state.counters["round_trips"] = double(roundTrips) / queries;
  state.counters["cpu_ns_row"] = rows ? cpu / double(rows) * 1e9 : 0;
}

enum class Engine { FetchAll, Text, Blocks, Reader };

void Ours(benchmark::State& state, int shape, Engine mode) {
  if (!HaveServer(state)) return;
  TPgSQLConnection conn;
  conn.SetServer(Env("ZEL_PGHOST"));
  conn.SetUsername(Env("ZEL_PGUSER_TRUST"));
  conn.SetProp(prPort, std::atoi(Env("ZEL_PGPORT").c_str()));
  conn.SetProp(prDatabase, String(Env("ZEL_PGDATABASE")));
  // Only the reader mode stays on the main connection. The other modes allow further ones, which
  // the block mode uses for its fetch connection.
  conn.SetProp(prMultipleConnections, mode != Engine::Reader);
  conn.Connect("");
  TPgSQLRecordSet rs;
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetConnection(&conn);
  rs.SetCommand(std::move(cmd));
  // The text mode also fetches everything at once, so it differs from the first mode only in the
  // simple query setting below.
  rs.FFetchAll = mode == Engine::FetchAll || mode == Engine::Text;
  rs.SetProp(prFetchRows, 1000);
  rs.SetProp(prSimpleQueryExecute, mode == Engine::Text);
  if (mode == Engine::Blocks) {
    // The fetch connection is connected once, before the measured runs.
    rs.SetSQL("SELECT 1");
    rs.Open();
    rs.Close();
  }
  rs.SetSQL(Select(shape));
  int64_t rows = 0, trips = 0;
  double cpu = 0;
  for (auto _ : state) {
    // Both counters are sampled before Open and again after Close, so executing, fetching and
    // closing all count.
    int64_t t0 = RoundTrips.load();
    double c0 = CpuSeconds();
    rs.Open();
    // Blocks and reader modes do not have all rows after Open. Fetching the rest here makes
    // GetRecordCount cover the whole table in every mode.
    rs.FetchAll();
    rows += rs.GetRecordCount();
    rs.Close();
    cpu += CpuSeconds() - c0;
    trips += RoundTrips.load() - t0;
  }
  Report(state, rows, trips, cpu);
}

enum class Peer { Exec, Binary, SingleRow, FetchLoop, PqxxExec, PqxxStream };

void Theirs(benchmark::State& state, int shape, Peer mode) {
  if (!HaveServer(state)) return;
  const std::string sql = Select(shape);
  int64_t rows = 0, trips = 0;
  double cpu = 0;
  if (mode == Peer::PqxxExec || mode == Peer::PqxxStream) {
    // The connection opens before the loop, so logging in counts toward neither CPU time nor round
    // trips.
    pqxx::connection c(LibpqConninfo());
    for (auto _ : state) {
      int64_t t0 = RoundTrips.load();
      double c0 = CpuSeconds();
      // The transaction begins and commits inside the measured span, so its own statements are
      // part of the libpqxx figures.
      pqxx::work w(c);
      if (mode == Peer::PqxxExec) {
        pqxx::result r = w.exec(sql);
        MixedRow row;
        for (const auto& f : r) {
          ++rows;
          if (shape == 0) {
            Sink += uint64_t(f[0].as<int32_t>());
            continue;
          }
          const char* v[10];
          for (int j = 0; j < 10; ++j) v[j] = f[j].c_str();
          FromText(row, v);
          Consume(row);
        }
      } else {
        // The stream's lines, split and decoded as the text sides decode
        // (libpqxx 6.4's tuple extraction fails on this program's first
        // line, so the fields are cut here; none of them needs unescaping).
        pqxx::stream_from s(w, shape == 0 ? NarrowTable : MixedTable,
                            shape == 0
                                ? std::vector<std::string>{"g"}
                                : std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
        std::string line;
        MixedRow row;
        while (s.get_raw_line(line)) {
          ++rows;
          if (shape == 0) {
            Sink += static_cast<uint64_t>(std::strtol(line.c_str(), nullptr, 10));
            continue;
          }
          const char* v[10];
          // The line is cut in place: each tab becomes a null, and the pointers in v mark the
          // starts of the fields. They are valid only until the next line is read into the same
          // string.
          char* p = line.data();
          for (int j = 0; j < 10; ++j) {
            v[j] = p;
            while (*p && *p != '\t' && *p != '\n') ++p;
            // The last field ends at the string's own terminator, where p stays put instead of
            // running past the end.
            if (*p) *p++ = 0;
          }
          FromText(row, v);
          Consume(row);
        }
        // The COPY has to be finished before the transaction can commit on the same connection.
        s.complete();
      }
      w.commit();
      cpu += CpuSeconds() - c0;
      trips += RoundTrips.load() - t0;
    }
    Report(state, rows, trips, cpu);
    return;
  }
  PGconn* pq = PQconnectdb(LibpqConninfo().c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return;
  }
  for (auto _ : state) {
    int64_t t0 = RoundTrips.load();
    double c0 = CpuSeconds();
    switch (mode) {
      case Peer::Exec: {
        PGresult* r = PQexec(pq, sql.c_str());
        rows += PQntuples(r);
        DecodeText(r, shape);
        PQclear(r);
        break;
      }
      case Peer::Binary: {
        // The final 1 asks for binary results. Only PQexecParams can request that here, so it is
        // used even though the query has no parameters.
        PGresult* r = PQexecParams(pq, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        rows += PQntuples(r);
        DecodeBinary(r, shape);
        PQclear(r);
        break;
      }
      case Peer::SingleRow:
        PQsendQuery(pq, sql.c_str());
        // Single-row mode can be chosen only right after sending, before the first result is
        // fetched.
        PQsetSingleRowMode(pq);
        // Each row arrives as a result of its own, followed by one with no rows that adds 0 to the
        // count. Reading on to null is required before the connection accepts the next query.
        while (PGresult* r = PQgetResult(pq)) {
          rows += PQntuples(r);
          DecodeText(r, shape);
          PQclear(r);
        }
        break;
      case Peer::FetchLoop: {
        // A cursor declared without WITH HOLD exists only inside a transaction, so the loop needs
        // this BEGIN and the COMMIT at its end.
        PQclear(PQexec(pq, "BEGIN"));
        PQclear(PQexec(pq, ("DECLARE zel_bench_rs CURSOR FOR " + sql).c_str()));
        for (;;) {
          PGresult* r = PQexec(pq, "FETCH FORWARD 1000 FROM zel_bench_rs");
          int n = PQntuples(r);
          rows += n;
          DecodeText(r, shape);
          PQclear(r);
          // A short block marks the end. Both row counts are multiples of 1000, so one empty fetch
          // always follows: the narrow table takes 1001 fetches and the mixed one 201.
          if (n < 1000) break;
        }
        PQclear(PQexec(pq, "CLOSE zel_bench_rs"));
        PQclear(PQexec(pq, "COMMIT"));
        break;
      }
      default: break;
    }
    cpu += CpuSeconds() - c0;
    trips += RoundTrips.load() - t0;
  }
  benchmark::DoNotOptimize(Sink);
  PQfinish(pq);
  Report(state, rows, trips, cpu);
}

}  // namespace

// Sits outside the unnamed namespace because it needs external linkage to be called from another
// source file.
void ZelBenchSetUp() { MakeTables(); }

// Pasting family and name gives each capture its own identifier, while the strings form the
// reported name, such as "Narrow/zel". One iteration means that the counters describe a single
// query.
#define ZEL_RS_OURS(family, shape, mode, name)       \
  BENCHMARK_CAPTURE(Ours, family##name, shape, mode) \
      ->Name(#family "/" #name)                      \
      ->Unit(benchmark::kMillisecond)                \
      ->Iterations(1)
#define ZEL_RS_THEIRS(family, shape, mode, name)       \
  BENCHMARK_CAPTURE(Theirs, family##name, shape, mode) \
      ->Name(#family "/" #name)                        \
      ->Unit(benchmark::kMillisecond)                  \
      ->Iterations(1)
// Registers the engine modes and then the peers for one table. The last entry has no semicolon, so
// the line that uses the macro supplies it.
#define ZEL_RS_FAMILY(family, shape)                               \
  ZEL_RS_OURS(family, shape, Engine::FetchAll, zel);               \
  ZEL_RS_OURS(family, shape, Engine::Text, zel_text);              \
  ZEL_RS_OURS(family, shape, Engine::Blocks, zel_blocks);          \
  ZEL_RS_OURS(family, shape, Engine::Reader, zel_reader);          \
  ZEL_RS_THEIRS(family, shape, Peer::Exec, pqexec);                \
  ZEL_RS_THEIRS(family, shape, Peer::Binary, pqexecparams_binary); \
  ZEL_RS_THEIRS(family, shape, Peer::SingleRow, pq_singlerow);     \
  ZEL_RS_THEIRS(family, shape, Peer::FetchLoop, pq_fetchloop);     \
  ZEL_RS_THEIRS(family, shape, Peer::PqxxExec, pqxx_exec);         \
  ZEL_RS_THEIRS(family, shape, Peer::PqxxStream, pqxx_stream_from)

// The number picks both the query and the decoder, so it has to agree with the family name: 0 for
// the single int4 column, 1 for the ten mixed ones.
ZEL_RS_FAMILY(Narrow, 0);
ZEL_RS_FAMILY(Mixed, 1);
