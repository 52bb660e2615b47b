// Geometry text and hex: reading and writing 100k mixed geometries, side by
// side with GEOS (its C API: WKB reader and writer in hex, WKT reader and
// writer) over the same geometries. Each library reads and writes its own
// text form of them; hex is the same bytes for both. Counters: geometries/s
// (items_per_second) and MB/s of text or hex (bytes_per_second).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Zelgeo/Zelgeo.h"
#include "rtl/Exceptions.h"
#include "support/GeoCorpus.h"

using namespace zel;

namespace {

// Times four jobs, hex read, hex write, text read and text write, once through TZelgeoGeometry and
// once through the GEOS C API. Both sides draw on one shared Corpus, built on the first call to
// Data() and kept until the process ends. Each benchmark fetches it and makes its reader or writer
// before the timed loop, so set-up is not measured. One iteration is a pass over all kCount
// geometries, and Count turns passes into rates.
constexpr size_t kCount = 100000;

// Drops the text of GEOS errors and notices. A refusal still shows as the null that the
// constructor tests for, so nothing is printed while unsuitable geometries are sifted out.
void GeosMessage(const char*, void*) {}

// The vectors run in parallel: index i is the same geometry in each, and all hold exactly kCount
// entries once the constructor is done. There is no destructor, so the context and the GEOS
// geometries last as long as the process.
struct Corpus {
  GEOSContextHandle_t Geos = nullptr;
  std::vector<std::string> Hex;      // PostGIS-form hex EWKB
  std::vector<std::string> Ewkt;     // our EWKT of the same geometries
  std::vector<std::string> GeosWkt;  // GEOS's WKT of them
  std::vector<TSharedRef<TZelgeoGeometry>> Values;
  // Raw pointers made under Geos; they may only be used with that context, and the write
  // benchmarks borrow them without destroying them.
  std::vector<GEOSGeometry*> GeosValues;
  size_t HexBytes = 0, EwktBytes = 0, GeosWktBytes = 0;

  Corpus() {
    Geos = GEOS_init_r();
    GEOSContext_setErrorMessageHandler_r(Geos, GeosMessage, nullptr);
    GEOSContext_setNoticeMessageHandler_r(Geos, GeosMessage, nullptr);
    // The kinds both libraries know, in 2D and Z, with map coordinates.
    const char* kinds[] = {"POINT",           "LINESTRING",   "POLYGON",           "MULTIPOINT",
                           "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
    zeltest::GeoCorpus corpus(42, true);
    GEOSWKBReader* wkbReader = GEOSWKBReader_create_r(Geos);
    GEOSWKTWriter* wktWriter = NewWktWriter();
    // Counts accepted geometries, not attempts: a rejected one is replaced by another draw.
    while (Hex.size() < kCount) {
      std::string text = corpus.Make(kinds[corpus.Rng()() % 7], static_cast<int>(corpus.Rng()() % 2), 0);
      auto value = MakeShared<TZelgeoGeometry>();
      std::string hex, ewkt;
      try {
        value->SetAsString(text);
        hex = value->GetAsBinary();
        ewkt = value->GetAsString();
        // Built only for its parse, which throws if our own EWKT cannot be read; BM_TextRead_Zel
        // has no handler for that.
        TZelgeoGeometry again(ewkt);
      } catch (const Exception&) {
        continue;  // a geometry whose text does not read back
      }
      GEOSGeometry* g = GEOSWKBReader_readHEX_r(
          Geos, wkbReader, reinterpret_cast<const unsigned char*>(hex.data()), hex.size());
      if (!g) continue;  // a geometry GEOS refuses (an empty member, say) is left out
      char* wkt = GEOSWKTWriter_write_r(Geos, wktWriter, g);
      // Copied first, because the string belongs to GEOS and is freed on the next line.
      GeosWkt.emplace_back(wkt);
      GEOSFree_r(Geos, wkt);
      GeosValues.push_back(g);
      // Both checks lie behind, so these pushes happen together and the vectors stay in step; a
      // skip between them would shift every later index.
      Ewkt.push_back(std::move(ewkt));
      Hex.push_back(std::move(hex));
      Values.push_back(std::move(value));
    }
    GEOSWKBReader_destroy_r(Geos, wkbReader);
    GEOSWKTWriter_destroy_r(Geos, wktWriter);
    for (size_t i = 0; i < kCount; ++i) {
      HexBytes += Hex[i].size();
      EwktBytes += Ewkt[i].size();
      GeosWktBytes += GeosWkt[i].size();
    }
  }

  // Shared by the constructor and BM_TextWrite_Geos, so the text written in the timed loop has the
  // length summed in GeosWktBytes. Output dimension 3 keeps the Z values. The caller destroys the
  // writer.
  GEOSWKTWriter* NewWktWriter() const {
    GEOSWKTWriter* w = GEOSWKTWriter_create_r(Geos);
    GEOSWKTWriter_setTrim_r(Geos, w, 1);
    GEOSWKTWriter_setRoundingPrecision_r(Geos, w, 17);
    GEOSWKTWriter_setOutputDimension_r(Geos, w, 3);
    return w;
  }
};

// A local static, so the corpus is built once even though the library may call a benchmark
// function several times while it settles the iteration count.
Corpus& Data() {
  static Corpus corpus;
  return corpus;
}

// Takes the bytes of one pass, not of the whole run: 3 iterations give 300,000 items and three
// times bytes.
void Count(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_HexRead_Zel(benchmark::State& state) {
  auto& d = Data();
  for (auto _ : state)
    for (const auto& hex : d.Hex) {
      TZelgeoGeometry g;
      g.SetAsString(hex);
      benchmark::DoNotOptimize(g.GetValue());
    }
  Count(state, d.HexBytes);
}

void BM_HexRead_Geos(benchmark::State& state) {
  auto& d = Data();
  GEOSWKBReader* r = GEOSWKBReader_create_r(d.Geos);
  for (auto _ : state)
    for (const auto& hex : d.Hex) {
      GEOSGeometry* g =
          GEOSWKBReader_readHEX_r(d.Geos, r, reinterpret_cast<const unsigned char*>(hex.data()), hex.size());
      benchmark::DoNotOptimize(g);
      // Destroying the geometry is part of the timing, as the destructor of g is in
      // BM_HexRead_Zel.
      GEOSGeom_destroy_r(d.Geos, g);
    }
  GEOSWKBReader_destroy_r(d.Geos, r);
  Count(state, d.HexBytes);
}

void BM_HexWrite_Zel(benchmark::State& state) {
  auto& d = Data();
  for (auto _ : state)
    for (const auto& v : d.Values) {
      String hex = v->GetAsBinary();
      benchmark::DoNotOptimize(hex.data());
    }
  Count(state, d.HexBytes);
}

void BM_HexWrite_Geos(benchmark::State& state) {
  auto& d = Data();
  GEOSWKBWriter* w = GEOSWKBWriter_create_r(d.Geos);
  // Z and little-endian order are set so that the output matches our hex, whose total HexBytes is
  // credited below; the returned size is not used.
  GEOSWKBWriter_setOutputDimension_r(d.Geos, w, 3);
  GEOSWKBWriter_setByteOrder_r(d.Geos, w, GEOS_WKB_NDR);
  for (auto _ : state)
    for (GEOSGeometry* g : d.GeosValues) {
      size_t size = 0;
      unsigned char* hex = GEOSWKBWriter_writeHEX_r(d.Geos, w, g, &size);
      benchmark::DoNotOptimize(hex);
      GEOSFree_r(d.Geos, hex);
    }
  GEOSWKBWriter_destroy_r(d.Geos, w);
  Count(state, d.HexBytes);
}

void BM_TextRead_Zel(benchmark::State& state) {
  auto& d = Data();
  for (auto _ : state)
    for (const auto& text : d.Ewkt) {
      TZelgeoGeometry g;
      // The same call reads hex in BM_HexRead_Zel; the form is told from the input.
      g.SetAsString(text);
      benchmark::DoNotOptimize(g.GetValue());
    }
  Count(state, d.EwktBytes);
}

void BM_TextRead_Geos(benchmark::State& state) {
  auto& d = Data();
  GEOSWKTReader* r = GEOSWKTReader_create_r(d.Geos);
  for (auto _ : state)
    for (const auto& text : d.GeosWkt) {
      GEOSGeometry* g = GEOSWKTReader_read_r(d.Geos, r, text.c_str());
      benchmark::DoNotOptimize(g);
      GEOSGeom_destroy_r(d.Geos, g);
    }
  GEOSWKTReader_destroy_r(d.Geos, r);
  // Each side is credited with its own text, whose lengths may differ, so geometries per second
  // compare more directly than MB/s.
  Count(state, d.GeosWktBytes);
}

void BM_TextWrite_Zel(benchmark::State& state) {
  auto& d = Data();
  for (auto _ : state)
    for (const auto& v : d.Values) {
      String text = v->GetAsString();
      benchmark::DoNotOptimize(text.data());
    }
  Count(state, d.EwktBytes);
}

void BM_TextWrite_Geos(benchmark::State& state) {
  auto& d = Data();
  GEOSWKTWriter* w = d.NewWktWriter();
  for (auto _ : state)
    for (GEOSGeometry* g : d.GeosValues) {
      char* text = GEOSWKTWriter_write_r(d.Geos, w, g);
      benchmark::DoNotOptimize(text);
      GEOSFree_r(d.Geos, text);
    }
  GEOSWKTWriter_destroy_r(d.Geos, w);
  Count(state, d.GeosWktBytes);
}

}  // namespace

BENCHMARK(BM_HexRead_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexRead_Geos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexWrite_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexWrite_Geos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRead_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRead_Geos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWrite_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWrite_Geos)->Unit(benchmark::kMillisecond);
