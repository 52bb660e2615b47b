// The dump of a pgbench database (pgbench -i -s ZEL_DUMP_SCALE, 16 unless
// set; made once in the database zel_dump_bench_<scale>) to a file: our
// dump component against pg_dump --inserts (the same INSERT statements)
// and pg_dump's own form (COPY). pg_dump runs as a child process; the
// "cpu_s" counter of every benchmark is the user + sys seconds of this
// process and its children per iteration, so that the peer's CPU counts too.
//   source scripts/lib.sh; zel_cluster_start; build/bench/bench/DumpBench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "Zelportal/Zelportal.h"
#include "components/KdDump.h"

using namespace zel;

namespace {

using namespace zel::bench;

int Scale() {
  std::string s = Env("ZEL_DUMP_SCALE");
  return s.empty() ? 16 : std::atoi(s.c_str());
}

std::string Database() { return "zel_dump_bench_" + std::to_string(Scale()); }

std::string PgBin() { return "/usr/lib/postgresql/15/bin/"; }

std::string ConnArgs(const std::string& db) {
  return "-h " + Env("ZEL_PGHOST") + " -p " + Env("ZEL_PGPORT") + " -U " + Env("ZEL_PGADMIN") + " -d " + db;
}

int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double AllCpu() {
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

const std::string OutFile = "/tmp/zel_dump_bench.sql";

bool Ready(benchmark::State& state) {
  if (Env("ZEL_PGPORT").empty()) {
    state.SkipWithError("no scratch cluster: source scripts/lib.sh; zel_cluster_start");
    return false;
  }
  return true;
}

void DumpZel(benchmark::State& state) {
  if (!Ready(state)) return;
  TPgConnection connection(nullptr);
  connection.SetServer(Env("ZEL_PGHOST"));
  connection.SetPort(std::atoi(Env("ZEL_PGPORT").c_str()));
  connection.SetUsername(Env("ZEL_PGADMIN"));
  connection.SetDatabase(Database());
  connection.Connect();
  double cpu = 0;
  for (auto _ : state) {
    double c0 = AllCpu();
    TKdDump dump(nullptr);
    dump.SetConnection(&connection);
    dump.UseIdentity = true;
    dump.BackupToFile(OutFile);
    cpu += AllCpu() - c0;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu / double(state.iterations()));
}

void DumpPg(benchmark::State& state, const char* options) {
  if (!Ready(state)) return;
  const std::string command = PgBin() + "pg_dump " + options + " -f " + OutFile + " " + ConnArgs(Database());
  double cpu = 0;
  for (auto _ : state) {
    double c0 = AllCpu();
    if (Shell(command) != 0) {
      state.SkipWithError("pg_dump failed");
      return;
    }
    cpu += AllCpu() - c0;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu / double(state.iterations()));
}

void DumpPgInserts(benchmark::State& state) { DumpPg(state, "--inserts"); }
void DumpPgCopy(benchmark::State& state) { DumpPg(state, ""); }

}  // namespace

// The pgbench database, made once.
void ZelBenchSetUp() {
  if (Env("ZEL_PGPORT").empty()) return;
  const std::string admin = PgBin() + "psql -X -q -At " + ConnArgs("zeltest") + " -c ";
  if (Shell(admin + "\"SELECT 1 FROM pg_database WHERE datname = '" + Database() + "'\" | grep -q 1") == 0)
    return;
  Shell(admin + "\"CREATE DATABASE " + Database() + "\"");
  Shell(PgBin() + "pgbench -i -q -s " + std::to_string(Scale()) + " " + ConnArgs(Database()) +
        " >/dev/null 2>&1");
}

BENCHMARK(DumpZel)->Name("Dump/zel")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DumpPgInserts)->Name("Dump/pgdump_inserts")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DumpPgCopy)->Name("Dump/pgdump_copy")->Unit(benchmark::kMillisecond)->Iterations(1);
