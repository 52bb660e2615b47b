// Value text: NUMERIC and time-stamp text parsed and formatted, in values per
// second, beside the server's own input and output functions on the same
// values. With the scratch cluster's PG* variables set, each benchmark also
// reports ratio_to_server: our rate over the server's, which is timed inside
// the server with clock_timestamp() (the conversion alone: a pass over the
// same rows without it is subtracted).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Zeltypes/Zeltypes.h"

using namespace zel;

namespace {

// Also the number of rows in the server's table, and the numerator of its rates in MeasureServer,
// so both text lists must have exactly this many entries.
constexpr size_t Count = 100000;

// The fixed seed gives the same texts on every run, and the static keeps one list for the parse
// and format benchmarks and for the server.
const std::vector<std::string>& NumericTexts() {
  static const std::vector<std::string> v = [] {
    std::mt19937_64 rng(1);
    std::uniform_int_distribution<int> len(1, 24), digit(0, 9), scale(0, 8);
    std::vector<std::string> out;
    for (size_t i = 0; i < Count; ++i) {
      std::string s = i % 5 == 0 ? "-" : "";
      // The point goes before digit number point. With n = 5 and a scale of 2 it is 3, giving
      // three digits, a point and two digits. With a scale of 0, or one not smaller than n, the
      // test below never holds and the number stays an integer.
      int n = len(rng), point = n - scale(rng);
      for (int k = 0; k < n; ++k) {
        if (k == point && k > 0) s += '.';
        // The first digit is mapped to 1 to 9, with a drawn 9 becoming 1, so no number starts with
        // a zero.
        s += static_cast<char>('0' + (k == 0 ? 1 + digit(rng) % 9 : digit(rng)));
      }
      out.push_back(s);
    }
    return out;
  }();
  return v;
}

// The texts come from the engine's own formatter, so its parser and the server's read the same
// layout.
const std::vector<std::string>& StampTexts() {
  static const std::vector<std::string> v = [] {
    std::mt19937_64 rng(2);
    std::uniform_int_distribution<int32_t> day(-36525, 36525);
    std::uniform_int_distribution<int64_t> tick(0, PgTicksPerDay - 1);
    std::vector<std::string> out;
    for (size_t i = 0; i < Count; ++i)
      out.push_back(TCustomPgTimeStamp::ConvertToString(day(rng), tick(rng), false, 0, PgTimeStampParamFormat,
                                                        TFormatSettings::Invariant()));
    return out;
  }();
  return v;
}

// Values per second of the server's conversion, by name; empty without a
// server.
std::map<std::string, double>& ServerRates() {
  static std::map<std::string, double> rates;
  return rates;
}

// An empty connection string makes libpq use the PG* variables and its defaults. Everything runs
// on one connection because the temporary table and the pg_temp function exist only in that
// session. Without a server the rates stay empty and Finish leaves the ratio out.
void MeasureServer() {
  PGconn* c = PQconnectdb("");
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "no server (%s): ratios left out\n", PQerrorMessage(c));
    // PQconnectdb returns an object even when connecting fails, and it still has to be released.
    PQfinish(c);
    return;
  }
  auto exec = [c](const std::string& sql, std::vector<const char*> params = {}) {
    PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(),
                               nullptr, nullptr, 0);
    // The first field of the first row, or an empty string if there is none. It is copied here
    // because PQgetvalue's memory belongs to the result, which is cleared below.
    std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
      std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
    PQclear(r);
    return out;
  };
  // Writes an array literal such as {"1.5","-2"}. Nothing is escaped, so the texts must not
  // contain quotes or backslashes.
  auto array = [](const std::vector<std::string>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ",\"" : "\"") + v[i] + "\"";
    return s + "}";
  };
  exec("CREATE TEMP TABLE bench_values (n_text text, n numeric, ts_text text, ts timestamp)");
  std::string nums = array(NumericTexts()), stamps = array(StampTexts());
  // unnest pairs the two arrays by position, one row per index. Each value is stored both as text
  // and converted, so that parsing and formatting each have their input ready.
  exec(
      "INSERT INTO bench_values SELECT a, a::numeric, b, b::timestamp FROM unnest($1::text[], $2::text[]) AS "
      "u(a, b)",
      {nums.c_str(), stamps.c_str()});
  exec("ANALYZE bench_values");
  // Runs the query five times and returns the shortest time in seconds, which keeps passing load
  // on the server out of the figure.
  exec(
      "CREATE FUNCTION pg_temp.timeit(q text) RETURNS float8 LANGUAGE plpgsql AS $$ "
      "DECLARE t0 timestamptz; best float8 := 1e9; BEGIN "
      "FOR i IN 1..5 LOOP t0 := clock_timestamp(); EXECUTE q; "
      "best := least(best, extract(epoch FROM clock_timestamp() - t0)); END LOOP; RETURN best; END $$");
  // count(expr) has to evaluate the expression for every row but returns a single number, so
  // almost no time goes into output.
  auto seconds = [&](const std::string& expr) {
    return std::stod(
        exec("SELECT pg_temp.timeit($1)", {("SELECT count(" + expr + ") FROM bench_values").c_str()}));
  };
  // The pass without the conversion is subtracted: 0.06 s less 0.01 s for 100,000 rows gives
  // 2,000,000 values/s. A difference of zero or less is stored as 0, which Finish treats as no
  // rate.
  auto rate = [&](const std::string& name, const std::string& with, const std::string& without) {
    double t = seconds(with) - seconds(without);
    ServerRates()[name] = t > 0 ? double(Count) / t : 0;
    std::fprintf(stderr, "server %-22s %12.0f values/s\n", name.c_str(), ServerRates()[name]);
  };
  rate("NumericParse", "n_text::numeric", "n_text");
  rate("NumericFormat", "n::text", "n");
  rate("TimeStampParse", "ts_text::timestamp", "ts_text");
  rate("TimeStampFormat", "ts::text", "ts");
  PQfinish(c);
}

// The name must be one that MeasureServer passed to rate. kIsRate divides the counter by the
// elapsed time, so items over the server's rate becomes our rate over the server's: 4,000,000
// items in one second against 2,000,000 per second shows 2.
void Finish(benchmark::State& state, const char* name) {
  double items = double(state.iterations());
  state.SetItemsProcessed(state.iterations());
  auto it = ServerRates().find(name);
  if (it != ServerRates().end() && it->second > 0)
    state.counters["ratio_to_server"] = benchmark::Counter(items / it->second, benchmark::Counter::kIsRate);
}

void BM_NumericParse(benchmark::State& state) {
  const auto& v = NumericTexts();
  // One object is parsed into again and again, so its construction is not measured.
  TPgNumeric n;
  size_t i = 0;
  for (auto _ : state) {
    n.SetAsString(v[i]);
    benchmark::DoNotOptimize(n.GetDigitCount());
    if (++i == v.size()) i = 0;
  }
  Finish(state, "NumericParse");
}
BENCHMARK(BM_NumericParse);

void BM_NumericFormat(benchmark::State& state) {
  const auto& v = NumericTexts();
  std::vector<TSharedRef<TPgNumeric>> values;
  // All values are parsed before the loop, which leaves only the formatting in the timing.
  for (const auto& s : v) values.push_back(MakeShared<TPgNumeric>(s));
  const TFormatSettings& inv = TFormatSettings::Invariant();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(values[i]->ToText(inv));
    if (++i == values.size()) i = 0;
  }
  Finish(state, "NumericFormat");
}
BENCHMARK(BM_NumericFormat);

void BM_TimeStampParse(benchmark::State& state) {
  const auto& v = StampTexts();
  int32_t days = 0, zone = 0;
  int64_t ticks = 0;
  size_t i = 0;
  for (auto _ : state) {
    TPgTimeStamp::FromString(v[i], days, ticks, zone, dsISO, doYMD);
    benchmark::DoNotOptimize(ticks);
    if (++i == v.size()) i = 0;
  }
  Finish(state, "TimeStampParse");
}
BENCHMARK(BM_TimeStampParse);

void BM_TimeStampFormat(benchmark::State& state) {
  // Uses the seed and ranges of StampTexts but keeps the numbers instead of text. 4096 pairs are
  // enough because the ratio compares rates per value, not totals.
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<int32_t> day(-36525, 36525);
  std::uniform_int_distribution<int64_t> tick(0, PgTicksPerDay - 1);
  std::vector<std::pair<int32_t, int64_t>> values;
  for (size_t k = 0; k < 4096; ++k) values.emplace_back(day(rng), tick(rng));
  const TFormatSettings& inv = TFormatSettings::Invariant();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TCustomPgTimeStamp::ConvertToString(values[i].first, values[i].second, false, 0,
                                                                 PgTimeStampParamFormat, inv));
    if (++i == values.size()) i = 0;
  }
  Finish(state, "TimeStampFormat");
}
BENCHMARK(BM_TimeStampFormat);

}  // namespace

// The server's own rates are measured once, before the benchmarks run.
void ZelBenchSetUp() { MeasureServer(); }
