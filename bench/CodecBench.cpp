// The value codecs, in values per second: each type's send form read from
// memory into its field (TPgBinaryConverter::ReadValue over the in-memory
// provider) and written (WriteValue into a message buffer), the server's
// text of the same values read by the text readers, and libpq's way to a
// number: PQgetvalue on a text result and strtol / strtod (PQunescapeBytea
// for bytea). The text and libpq sides need the scratch cluster's PG*
// variables (the values come from the server); without them they are left
// out.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zeltypemap.h"

using namespace zel;

namespace {

constexpr int Count = 10000;

struct Column {
  const char* Name;
  const char* Sql;  // Count values, as "SELECT ... FROM generate_series(1, Count) i"
  uint16_t DataType;
  uint16_t SubDataType;
  Variant (*Value)(int i);
};

const Column Columns[] = {
    {"int4", "(i * 7919 - 5000000)::int4", dtInt32, dtInt32,
     [](int i) { return Variant(i * 7919 - 5000000); }},
    {"int8", "(i::int8 * 1000000007)", dtInt64, dtInt64,
     [](int i) { return Variant(int64_t(i) * 1000000007); }},
    {"float8", "(i / 7.0)::float8", dtFloat, dtFloat, [](int i) { return Variant(i / 7.0); }},
    {"bool", "(i % 2 = 0)", dtBoolean, dtBoolean, [](int i) { return Variant(i % 2 == 0); }},
    {"numeric_as_double", "(i * 12.345)::numeric", dtFloat, dtPgNumeric,
     [](int i) {
       return Variant(std::to_string(i * 12345 / 1000) + "." + std::to_string(i * 12345 % 1000));
     }},
    {"numeric_object", "(i * 12.345)::numeric", dtPgNumeric, dtPgNumeric,
     [](int i) {
       return Variant(std::to_string(i * 12345 / 1000) + "." + std::to_string(i * 12345 % 1000));
     }},
    {"numeric_fmtbcd", "(i * 12.345)::numeric", dtFMTBCD, dtPgNumeric,
     [](int i) {
       return Variant(std::to_string(i * 12345 / 1000) + "." + std::to_string(i * 12345 % 1000));
     }},
    {"timestamp_as_datetime", "'2000-01-01'::timestamp + i * interval '1 hour 1.5 sec'", dtDateTime,
     dtPgTimeStamp,
     [](int i) { return Variant(TPgTimeStamp::ToDateTime(i / 24, int64_t(i % 24) * 3600000000)); }},
    {"timestamp_object", "'2000-01-01'::timestamp + i * interval '1 hour 1.5 sec'", dtPgTimeStamp,
     dtPgTimeStamp,
     [](int i) { return Variant(TPgTimeStamp::ToDateTime(i / 24, int64_t(i % 24) * 3600000000)); }},
    {"text", "'value ' || i", dtString, dtString,
     [](int i) { return Variant("value " + std::to_string(i)); }},
    // 100 bytes a value; the server sends the text in its hex form.
    {"bytea", "decode(repeat(md5(i::text), 6) || left(md5(i::text), 8), 'hex')", dtBlob, dtBlob,
     [](int i) { return Variant(std::string(100, char(i * 37))); }},
};

// The values' send forms, one after the other, with their sizes.
struct Encoded {
  TBytes Bytes;
  std::vector<int32_t> Sizes;
};

const Encoded& EncodedOf(const Column& c) {
  static std::vector<Encoded> all(std::size(Columns));
  Encoded& e = all[size_t(&c - Columns)];
  if (e.Sizes.empty()) {
    TPgSQLNet net;
    for (int i = 1; i <= Count; ++i) {
      size_t before = net.GetWriteBuffer().size();
      TPgBinaryConverter::WriteValue(c.Value(i), net, c.DataType, c.SubDataType, nullptr, nullptr, true);
      e.Sizes.push_back(int32_t(net.GetWriteBuffer().size() - before - 4));
    }
    const TBytes& buf = net.GetWriteBuffer();
    size_t at = 0;
    for (int32_t size : e.Sizes) {
      e.Bytes.insert(e.Bytes.end(), buf.begin() + long(at + 4), buf.begin() + long(at + 4 + size_t(size)));
      at += 4 + size_t(size);
    }
  }
  return e;
}

TSharedRef<TSharedObject> FieldObjectFor(uint16_t dataType) {
  switch (dataType) {
    case dtPgNumeric: return MakeShared<TPgNumeric>();
    case dtPgTimeStamp: return MakeShared<TPgTimeStamp>();
    case dtBlob: return MakeShared<TCompressedBlob>();
    default: return nullptr;
  }
}

void BM_BinaryRead(benchmark::State& state, const Column* c) {
  const Encoded& e = EncodedOf(*c);
  alignas(8) uint8_t slot[64] = {};
  TSharedRef<TSharedObject> object = FieldObjectFor(c->DataType);
  if (object) Marshal::WritePtr(slot, 0, object->GetGCHandle());
  auto* blob = dynamic_cast<TCompressedBlob*>(object.Get());
  TPgMemoryBufferProvider source(e.Bytes.data(), e.Bytes.size());
  for (auto _ : state) {
    source.Reset(e.Bytes.data(), e.Bytes.size());
    for (int32_t size : e.Sizes) {
      int32_t n = size;
      TPgBinaryConverter::ReadValue(source, n, slot, c->DataType, c->SubDataType, false, nullptr, 63);
      benchmark::DoNotOptimize(slot);
      if (blob) blob->Clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * Count);
}

void BM_BinaryWrite(benchmark::State& state, const Column* c) {
  std::vector<Variant> values;
  for (int i = 1; i <= Count; ++i) values.push_back(c->Value(i));
  TPgSQLNet net;
  for (auto _ : state) {
    net.ClearWriteBuffer();
    for (const Variant& v : values)
      TPgBinaryConverter::WriteValue(v, net, c->DataType, c->SubDataType, nullptr, nullptr, true);
    benchmark::DoNotOptimize(net.GetWriteBuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * Count);
}

// libpq: the same values as a text result, to a number.
PGresult* TextResult(const Column& c) {
  static PGconn* conn = [] {
    if (!std::getenv("PGPORT")) return static_cast<PGconn*>(nullptr);
    PGconn* pq = PQconnectdb("");
    if (PQstatus(pq) != CONNECTION_OK) {
      std::fprintf(stderr, "no server (%s): libpq left out\n", PQerrorMessage(pq));
      PQfinish(pq);
      return static_cast<PGconn*>(nullptr);
    }
    return pq;
  }();
  if (!conn) return nullptr;
  std::string sql =
      "SELECT " + std::string(c.Sql) + " FROM generate_series(1, " + std::to_string(Count) + ") i";
  return PQexec(conn, sql.c_str());
}

void BM_LibpqText(benchmark::State& state, const Column* c) {
  PGresult* r = TextResult(*c);
  if (!r || PQresultStatus(r) != PGRES_TUPLES_OK) {
    state.SkipWithError("no server");
    return;
  }
  const bool integer = c->DataType == dtInt32 || c->DataType == dtInt64;
  const bool bytea = c->DataType == dtBlob;
  for (auto _ : state) {
    for (int i = 0; i < Count; ++i) {
      const char* text = PQgetvalue(r, i, 0);
      if (bytea) {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        benchmark::DoNotOptimize(bytes);
        PQfreemem(bytes);
      } else if (integer) {
        long long v = std::strtoll(text, nullptr, 10);
        benchmark::DoNotOptimize(v);
      } else {
        double v = std::strtod(text, nullptr);
        benchmark::DoNotOptimize(v);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * Count);
  PQclear(r);
}

void BM_TextRead(benchmark::State& state, const Column* c) {
  PGresult* r = TextResult(*c);
  if (!r || PQresultStatus(r) != PGRES_TUPLES_OK) {
    state.SkipWithError("no server");
    return;
  }
  std::string all;
  std::vector<int32_t> sizes;
  for (int i = 0; i < Count; ++i) {
    all += PQgetvalue(r, i, 0);
    sizes.push_back(PQgetlength(r, i, 0));
  }
  PQclear(r);
  alignas(8) uint8_t slot[64] = {};
  TSharedRef<TSharedObject> object = FieldObjectFor(c->DataType);
  if (object) Marshal::WritePtr(slot, 0, object->GetGCHandle());
  auto* blob = dynamic_cast<TCompressedBlob*>(object.Get());
  const auto* data = reinterpret_cast<const uint8_t*>(all.data());
  TPgMemoryBufferProvider source(data, all.size());
  // The session facts of a current server in ISO DateStyle, as the readers
  // use them.
  TPgSQLConnection session;
  session.FByteaOutputAsHex = true;
  for (auto _ : state) {
    source.Reset(data, all.size());
    for (int32_t size : sizes) {
      int32_t n = size;
      TPgTextConverter::ReadValue(source, n, slot, c->DataType, c->SubDataType, false, &session, 63);
      benchmark::DoNotOptimize(slot);
      if (blob) blob->Clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * Count);
}

// Named Family/ours and Family/peer for bench/ratios.py: Read_<type>/zel_binary,
// Read_<type>/zel_text and Read_<type>/libpq_strto; Write_<type>/zel_binary.
const bool Registered = [] {
  for (const Column& c : Columns) {
    std::string read = std::string("Read_") + c.Name, write = std::string("Write_") + c.Name;
    benchmark::RegisterBenchmark((read + "/zel_binary").c_str(), BM_BinaryRead, &c);
    benchmark::RegisterBenchmark((read + "/zel_text").c_str(), BM_TextRead, &c);
    benchmark::RegisterBenchmark((write + "/zel_binary").c_str(), BM_BinaryWrite, &c);
    // NUMERIC as a libpq program usually takes it: a double.
    if (c.DataType == dtInt32 || c.DataType == dtInt64 || c.DataType == dtFloat || c.DataType == dtPgNumeric)
      benchmark::RegisterBenchmark((read + "/libpq_strto").c_str(), BM_LibpqText, &c);
    if (c.DataType == dtBlob)
      benchmark::RegisterBenchmark((read + "/libpq_unescape").c_str(), BM_LibpqText, &c);
  }
  return true;
}();

}  // namespace
