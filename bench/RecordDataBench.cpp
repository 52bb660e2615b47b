// The record layer's hot paths: filling fetched blocks the way a driver's
// readers do (raw slot writes), walking the records, and field reads as
// variants.
#include <benchmark/benchmark.h>

#include <memory>

#include "access/VqAccess.h"

using namespace zel;

namespace {

// The rows are made in FetchBlock, so the command has nothing to execute.
class NullCommand : public TVqCommand {
public:
  void Execute(int, int) override {}
};

// Rows of an int4, an int8, a float8 and a short text, made in place.
class SyntheticRecordSet : public TVqRecordSet {
public:
  int Total = 0;

  SyntheticRecordSet() { SetCommand(std::make_unique<NullCommand>()); }

protected:
  void CreateFieldDescs() override {
    AddField("i", dtInt32);
    AddField("l", dtInt64);
    AddField("d", dtFloat);
    AddField("s", dtString, 20);
  }
  // Starting the counter over makes each execution produce the same rows from 0.
  void ExecCommand(int, int) override { FNext = 0; }
  // Fills at most ItemCount records and returns how many it wrote. Once FNext reaches Total it
  // returns 0. The counter carries over between calls, so each block continues where the last one
  // stopped.
  int FetchBlock(TBlockHeader* block, bool) override {
    int rows = 0;
    static const char text[] = "row text 0123456789";
    while (rows < block->ItemCount && FNext < Total) {
      uint8_t* rec = RecordOf(block, rows);
      int32_t i = FNext;
      int64_t l = int64_t(FNext) << 20;
      double d = FNext * 0.5;
      PutFieldData(GetField(0), rec, &i, 4);
      PutFieldData(GetField(1), rec, &l, 8);
      PutFieldData(GetField(2), rec, &d, 8);
      // The length cycles through 0 to 19 and the text has 19 characters, so the copy stays inside
      // it and empty strings occur too.
      PutFieldData(GetField(3), rec, text, uint32_t(FNext % 20));
      ++rows;
      ++FNext;
    }
    return rows;
  }

private:
  int FNext = 0;
};

}  // namespace

static void RecordSetFetchAll(benchmark::State& state) {
  const int rows = 100000;
  for (auto _ : state) {
    // A new record set per iteration keeps setup, opening and the filling of all blocks inside the
    // measurement. The argument sets the fetch size.
    SyntheticRecordSet rs;
    rs.Total = rows;
    rs.FFetchRows = int(state.range(0));
    rs.FFetchAll = true;
    rs.SetSQL("SELECT");
    rs.Open();
    benchmark::DoNotOptimize(rs.GetRecordCount());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(RecordSetFetchAll)->Arg(25)->Arg(500)->Arg(5000);

static void RecordSetWalkAndRead(benchmark::State& state) {
  SyntheticRecordSet rs;
  rs.Total = 100000;
  rs.FFetchAll = true;
  rs.SetSQL("SELECT");
  // Opened once before the loop, so only walking and reading are timed.
  rs.Open();
  uint8_t* rec = rs.AllocRecBuf();
  for (auto _ : state) {
    // The previous pass ended behind the last record, so each pass has to rewind first.
    rs.SetToBegin();
    int64_t sum = 0;
    while (rs.GetNextRecord(rec)) {
      sum += rs.GetFieldAsVariant(rs.GetField(0), rec).AsInt64();
      sum += int64_t(rs.GetFieldAsVariant(rs.GetField(3), rec).AsString().size());
    }
    benchmark::DoNotOptimize(sum);
  }
  rs.FreeRecBuf(rec);
  state.SetItemsProcessed(state.iterations() * rs.Total);
}
BENCHMARK(RecordSetWalkAndRead);
