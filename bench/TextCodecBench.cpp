// Column readers, values per second: the engine's text readers and its binary
// readers over an in-memory provider, per type, beside what a libpq program
// does with PQgetvalue's text (strtol, strtoll, strtod, PQunescapeBytea).
// Each benchmark reads the same 10,000 values once per iteration.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"

using namespace zel;

namespace {

constexpr size_t Count = 10000;

// One column's values, back to back, with each one's size.
struct Values {
  std::string Bytes;
  std::vector<int32_t> Sizes;
  // Nothing separates the values, so Sizes is the only way to find where one ends. Adding "12" and
  // then "-7" leaves "12-7" in Bytes and 2, 2 in Sizes.
  void Add(const std::string& v) {
    Bytes += v;
    Sizes.push_back(static_cast<int32_t>(v.size()));
  }
};

// The low n bytes of v in network order, filled from the last byte backwards while v shifts right
// by 8. Be(0x0102, 2) gives the bytes 01 02. Bits above the n bytes are dropped, which lets
// callers pass sign-extended negatives.
std::string Be(uint64_t v, int n) {
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return out;
}

// One generator with a fixed seed feeds every corpus. Each corpus is built on first use, so the
// values it gets depend on which corpora were built before it, for instance when a filter leaves
// some benchmarks out.
std::mt19937_64& Rng() {
  static std::mt19937_64 rng(14);
  return rng;
}

// Both members hold the same values in the same order, which is what makes the text and binary
// timings of a type comparable.
struct Corpus {
  Values Text, Binary;
};

Corpus MakeInt4() {
  Corpus c;
  std::uniform_int_distribution<int32_t> d(INT32_MIN, INT32_MAX);
  for (size_t i = 0; i < Count; ++i) {
    int32_t v = d(Rng());
    c.Text.Add(std::to_string(v));
    c.Binary.Add(Be(static_cast<uint32_t>(v), 4));
  }
  return c;
}

Corpus MakeInt8() {
  Corpus c;
  for (size_t i = 0; i < Count; ++i) {
    // The raw generator output is taken as signed, so the values cover the whole 64-bit range and
    // most texts are close to the longest an int8 can have.
    int64_t v = static_cast<int64_t>(Rng()());
    c.Text.Add(std::to_string(v));
    c.Binary.Add(Be(static_cast<uint64_t>(v), 8));
  }
  return c;
}

Corpus MakeFloat8() {
  Corpus c;
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  for (size_t i = 0; i < Count; ++i) {
    double v = d(Rng());
    c.Text.Add(TPgTextConverter::DoubleToText(v));
    uint64_t bits;
    // Copies the bit pattern of the double without converting its value: 1.0 becomes
    // 3FF0000000000000, which Be then writes high byte first.
    std::memcpy(&bits, &v, 8);
    c.Binary.Add(Be(bits, 8));
  }
  return c;
}

Corpus MakeNumeric() {
  Corpus c;
  std::uniform_int_distribution<int64_t> d(-99999999999, 99999999999);
  for (size_t i = 0; i < Count; ++i) {
    std::string text = std::to_string(d(Rng()));
    // The random integer is read as hundredths: -12345 becomes -123.45.
    text.insert(text.size() - 2, ".");
    // A two-digit number leaves nothing before the point, so a zero is put in after any sign: 45
    // goes through .45 to 0.45, and -45 through -.45 to -0.45.
    if (text[0] == '.' || (text[0] == '-' && text[1] == '.')) text.insert(text[0] == '-' ? 1 : 0, "0");
    c.Text.Add(text);
    TPgNumeric n{String(text)};
    // PostgreSQL's binary numeric starts with four 16-bit fields in this order: digit count,
    // weight, sign and display scale. The digit groups follow, 16 bits each. A negative weight
    // survives the cast because Be keeps its low two bytes: -1 is written as FF FF.
    std::string bin = Be(static_cast<uint32_t>(n.GetDigitCount()), 2) +
                      Be(static_cast<uint32_t>(n.GetWeight()), 2) +
                      Be(static_cast<uint32_t>(n.GetSign()), 2) + Be(static_cast<uint32_t>(n.GetScale()), 2);
    for (uint16_t g : n.GetDigits()) bin += Be(g, 2);
    c.Binary.Add(bin);
  }
  return c;
}

// A stamp is drawn as a day number, about a hundred years either side of day zero, and a tick
// within that day. The text is made from the pair, the binary form from the single count d *
// PgTicksPerDay + t. As t is never negative, a moment before day zero has a negative d and a tick
// counted forward from that day's start.
Corpus MakeTimeStamp() {
  Corpus c;
  std::uniform_int_distribution<int32_t> day(-36525, 36525);
  std::uniform_int_distribution<int64_t> tick(0, PgTicksPerDay - 1);
  for (size_t i = 0; i < Count; ++i) {
    int32_t d = day(Rng());
    int64_t t = tick(Rng());
    c.Text.Add(TCustomPgTimeStamp::ConvertToString(d, t, false, 0, PgTimeStampParamFormat,
                                                   TFormatSettings::Invariant()));
    c.Binary.Add(Be(static_cast<uint64_t>(d * PgTicksPerDay + t), 8));
  }
  return c;
}

// Each value is 100 random bytes. The binary form is those bytes as they are; the text is \x and
// two hex digits per byte, 202 characters.
Corpus MakeBytea() {
  Corpus c;
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < Count; ++i) {
    std::string raw(100, '\0');
    for (char& ch : raw) ch = static_cast<char>(Rng()());
    std::string hex = "\\x";
    // The bytes are walked as unsigned char so that both digit indexes stay within 0 to 15; a
    // negative char shifted right would index before the table.
    for (unsigned char ch : raw) {
      hex += digits[ch >> 4];
      hex += digits[ch & 15];
    }
    c.Text.Add(hex);
    c.Binary.Add(raw);
  }
  return c;
}

// The converters take their format settings from this one object, which is not opened here. The
// flags match what the corpora hold: hex bytea text and integer time stamps. The readers call this
// function for every value, so setting the flags is part of the measured time.
TPgSQLConnection& Connection() {
  static TPgSQLConnection conn;
  conn.FByteaOutputAsHex = true;
  conn.FIntegerDateTimes = true;
  return conn;
}

// Reads every value of the column into slot with the given reader.
template <typename Reader>
void ReadAll(benchmark::State& state, const Values& values, Reader read) {
  for (auto _ : state) {
    // A new provider for each pass puts reading back at the first value. Within a pass the reader
    // must consume exactly size bytes per call, since the next value starts right after.
    TPgMemoryBufferProvider src(reinterpret_cast<const uint8_t*>(values.Bytes.data()), values.Bytes.size());
    for (int32_t size : values.Sizes) read(src, size);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(values.Sizes.size()));
}

template <typename T>
void Scalar(benchmark::State& state, const Corpus& (*corpus)(), uint16_t dataType, bool binary) {
  // The corpus is fetched as an argument of ReadAll, before its timed loop starts, so building it
  // on first use is not measured.
  T slot{};
  ReadAll(state, binary ? corpus().Binary : corpus().Text, [&](TPgMemoryBufferProvider& src, int32_t size) {
    if (binary)
      TPgBinaryConverter::ReadValue(src, size, &slot, dataType, dataType, false, &Connection());
    else
      TPgTextConverter::ReadValue(src, size, &slot, dataType, dataType, false, &Connection());
    benchmark::DoNotOptimize(slot);
  });
}

template <typename T>
void Object(benchmark::State& state, const Corpus& (*corpus)(), uint16_t dataType, bool binary) {
  // One object takes every value in turn, so creating it is not timed. The reader gets the address
  // of the handle, not the object itself, and the shared reference keeps the object alive for the
  // whole run.
  auto object = MakeShared<T>();
  void* handle = object->GetGCHandle();
  ReadAll(state, binary ? corpus().Binary : corpus().Text, [&](TPgMemoryBufferProvider& src, int32_t size) {
    if (binary)
      TPgBinaryConverter::ReadValue(src, size, &handle, dataType, dataType, false, &Connection());
    else
      TPgTextConverter::ReadValue(src, size, &handle, dataType, dataType, false, &Connection());
    benchmark::DoNotOptimize(object.Get());
  });
}

// libpq hands out NUL-terminated text; the program converts it.
template <typename Convert>
void Libpq(benchmark::State& state, const Values& values, Convert convert) {
  // The values are cut apart before timing, since the C functions need a NUL after each one and
  // the packed bytes have none.
  std::vector<std::string> texts;
  size_t at = 0;
  for (int32_t size : values.Sizes) {
    texts.push_back(values.Bytes.substr(at, static_cast<size_t>(size)));
    at += static_cast<size_t>(size);
  }
  for (auto _ : state)
    for (const std::string& t : texts) convert(t.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size()));
}

// The static local builds a corpus once and keeps it, which matters because the library may call a
// benchmark function several times while it settles the iteration count. ZEL_CORPUS(Int4) defines
// Int4Corpus(), which calls MakeInt4().
#define ZEL_CORPUS(Name)                  \
  const Corpus& Name##Corpus() {          \
    static const Corpus c = Make##Name(); \
    return c;                             \
  }
ZEL_CORPUS(Int4)
ZEL_CORPUS(Int8)
ZEL_CORPUS(Float8)
ZEL_CORPUS(Numeric)
ZEL_CORPUS(TimeStamp)
ZEL_CORPUS(Bytea)

void Int4Text(benchmark::State& s) { Scalar<int32_t>(s, Int4Corpus, dtInt32, false); }
void Int4Binary(benchmark::State& s) { Scalar<int32_t>(s, Int4Corpus, dtInt32, true); }
void Int4Libpq(benchmark::State& s) {
  Libpq(s, Int4Corpus().Text, [](const char* t) { benchmark::DoNotOptimize(std::strtol(t, nullptr, 10)); });
}
void Int8Text(benchmark::State& s) { Scalar<int64_t>(s, Int8Corpus, dtInt64, false); }
void Int8Binary(benchmark::State& s) { Scalar<int64_t>(s, Int8Corpus, dtInt64, true); }
void Int8Libpq(benchmark::State& s) {
  Libpq(s, Int8Corpus().Text, [](const char* t) { benchmark::DoNotOptimize(std::strtoll(t, nullptr, 10)); });
}
void Float8Text(benchmark::State& s) { Scalar<double>(s, Float8Corpus, dtFloat, false); }
void Float8Binary(benchmark::State& s) { Scalar<double>(s, Float8Corpus, dtFloat, true); }
void Float8Libpq(benchmark::State& s) {
  Libpq(s, Float8Corpus().Text, [](const char* t) { benchmark::DoNotOptimize(std::strtod(t, nullptr)); });
}
void NumericText(benchmark::State& s) { Object<TPgNumeric>(s, NumericCorpus, dtPgNumeric, false); }
void NumericBinary(benchmark::State& s) { Object<TPgNumeric>(s, NumericCorpus, dtPgNumeric, true); }
void NumericLibpq(benchmark::State& s) {
  // What a libpq program usually does with NUMERIC text: a double.
  Libpq(s, NumericCorpus().Text, [](const char* t) { benchmark::DoNotOptimize(std::strtod(t, nullptr)); });
}
void TimeStampText(benchmark::State& s) { Object<TPgTimeStamp>(s, TimeStampCorpus, dtPgTimeStamp, false); }
void TimeStampBinary(benchmark::State& s) { Object<TPgTimeStamp>(s, TimeStampCorpus, dtPgTimeStamp, true); }
// Written out instead of using Object because the blob is emptied after each value; that Clear is
// inside the timed loop and counts towards the result.
void ByteaText(benchmark::State& s) {
  auto blob = MakeShared<TCompressedBlob>();
  void* handle = blob->GetGCHandle();
  ReadAll(s, ByteaCorpus().Text, [&](TPgMemoryBufferProvider& src, int32_t size) {
    TPgTextConverter::ReadValue(src, size, &handle, dtBlob, dtBlob, false, &Connection());
    blob->Clear();
  });
}
void ByteaLibpq(benchmark::State& s) {
  Libpq(s, ByteaCorpus().Text, [](const char* t) {
    size_t n = 0;
    // libpq allocates the result, so each value pays for an allocation and for the PQfreemem that
    // has to release it.
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(t), &n);
    benchmark::DoNotOptimize(bytes);
    PQfreemem(bytes);
  });
}

}  // namespace

// Names have the form type/reader, so a filter such as Int4/ runs all readers of one type side by
// side.
BENCHMARK(Int4Text)->Name("Int4/zel_text");
BENCHMARK(Int4Binary)->Name("Int4/zel_binary");
BENCHMARK(Int4Libpq)->Name("Int4/libpq_strtol");
BENCHMARK(Int8Text)->Name("Int8/zel_text");
BENCHMARK(Int8Binary)->Name("Int8/zel_binary");
BENCHMARK(Int8Libpq)->Name("Int8/libpq_strtoll");
BENCHMARK(Float8Text)->Name("Float8/zel_text");
BENCHMARK(Float8Binary)->Name("Float8/zel_binary");
BENCHMARK(Float8Libpq)->Name("Float8/libpq_strtod");
BENCHMARK(NumericText)->Name("Numeric/zel_text");
BENCHMARK(NumericBinary)->Name("Numeric/zel_binary");
BENCHMARK(NumericLibpq)->Name("Numeric/libpq_strtod");
BENCHMARK(TimeStampText)->Name("TimeStamp/zel_text");
BENCHMARK(TimeStampBinary)->Name("TimeStamp/zel_binary");
BENCHMARK(ByteaText)->Name("Bytea/zel_text");
BENCHMARK(ByteaLibpq)->Name("Bytea/libpq_unescape");
