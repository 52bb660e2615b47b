// Row literal text: composite values read from and written as the server's
// row literal, in rows per second, for a row of an int4, an inline
// varchar(20), a text, a Boolean and a nested (int4, text) row, with text
// that needs quoting in a third of the rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Zeltypes/RowValues.h"

using namespace zel;

namespace {

constexpr size_t Count = 10000;

TPgAttributeTypeInfo Info(uint16_t dataType, int32_t length = 0, TObjectType* objectType = nullptr) {
  TPgAttributeTypeInfo info;
  info.DataType = info.SubDataType = dataType;
  info.Length = length;
  info.Size = GetBufferSize(dataType, length);
  info.ObjectType = TSharedRef<TObjectType>::Share(objectType);
  return info;
}

TPgRowType* RowType() {
  static TPgRowType* type = [] {
    auto* inner = new TPgRowType(2u);
    inner->AddPgAttribute("x", 23, Info(dtInt32));
    inner->AddPgAttribute("y", 25, Info(dtMemo));
    auto* outer = new TPgRowType(1u);
    outer->AddPgAttribute("i", 23, Info(dtInt32));
    outer->AddPgAttribute("v", 1043, Info(dtString, 20));
    outer->AddPgAttribute("t", 25, Info(dtMemo));
    outer->AddPgAttribute("b", 16, Info(dtBoolean));
    outer->AddPgAttribute("r", 2, Info(dtObject, 0, inner));
    inner->Release();
    return outer;
  }();
  return type;
}

const std::vector<std::string>& Literals() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (size_t i = 0; i < Count; ++i) {
      std::string text =
          i % 3 == 0 ? "\"say \\\"hi\\\", (" + std::to_string(i) + ")\"" : "word" + std::to_string(i);
      out.push_back("(" + std::to_string(i) + ",v" + std::to_string(i % 1000) + "," + text + "," +
                    (i % 2 ? "t" : "f") + ",\"(" + std::to_string(i * 7) + ",\"\"nested " +
                    std::to_string(i) + "\"\")\")");
    }
    return out;
  }();
  return v;
}

void BM_RowLiteralRead(benchmark::State& state) {
  auto row = MakeShared<TPgRow>(RowType());
  const auto& texts = Literals();
  size_t i = 0;
  for (auto _ : state) {
    row->SetAsString(texts[i]);
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RowLiteralRead);

void BM_RowLiteralWrite(benchmark::State& state) {
  const auto& texts = Literals();
  std::vector<TSharedRef<TPgRow>> rows;
  for (size_t k = 0; k < 1000; ++k) {
    rows.push_back(MakeShared<TPgRow>(RowType()));
    rows.back()->SetAsString(texts[k]);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rows[i]->GetAsString());
    if (++i == rows.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RowLiteralWrite);

}  // namespace
