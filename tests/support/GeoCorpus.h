// Random geometries as EWKT, for the geometry tests and benchmarks: every
// kind in 2D, Z, M and ZM, with and without SRID, EMPTY forms and nested
// collections. Coordinates are written in their shortest exact text, so the
// server reads exactly the doubles drawn here. Test and benchmark code only.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// g++ 12 sees an overlap in the optimised inline code of string
// concatenation that cannot happen (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace zeltest {

class GeoCorpus {
public:
  // The kinds, by their EWKT keyword.
  static const std::vector<std::string>& Kinds() {
    static const std::vector<std::string> kinds = {
        "POINT",         "LINESTRING",      "CIRCULARSTRING", "TRIANGLE",     "POLYGON",
        "MULTIPOINT",    "MULTILINESTRING", "MULTIPOLYGON",   "TIN",          "POLYHEDRALSURFACE",
        "COMPOUNDCURVE", "MULTICURVE",      "CURVEPOLYGON",   "MULTISURFACE", "GEOMETRYCOLLECTION"};
    return kinds;
  }

  // plain: ordinates of map coordinates only (uniform in -180..180), for
  // readers that cannot take the extremes.
  explicit GeoCorpus(uint64_t seed, bool plain = false) : FRng(seed), FPlain(plain) {}

  // One geometry of that kind and dimension (0 XY, 1 Z, 2 M, 3 ZM); srid 0
  // for none.
  std::string Make(const std::string& kind, int dim, uint32_t srid, bool empty = false) {
    FDim = dim;
    std::string out;
    if (srid) out += "SRID=" + std::to_string(srid) + ";";
    out += kind + Letters();
    if (empty)
      out += " EMPTY";
    else
      out += Body(kind, 0);
    return out;
  }

  // A random kind, dimension and SRID; sometimes EMPTY.
  std::string Any() {
    const auto& kinds = Kinds();
    std::string kind = kinds[Pick(kinds.size())];
    int dim = static_cast<int>(Pick(4));
    uint32_t srid = Pick(2) ? static_cast<uint32_t>(1 + Pick(999999)) : 0;
    return Make(kind, dim, srid, Pick(20) == 0);
  }

  std::mt19937_64& Rng() { return FRng; }

private:
  size_t Pick(size_t n) { return static_cast<size_t>(FRng() % n); }

  std::string Letters() const {
    static const char* letters[] = {"", " Z", " M", " ZM"};
    return letters[FDim];
  }

  static std::string Text(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }

  double Ordinate() {
    if (FPlain) return std::uniform_real_distribution<double>(-180, 180)(FRng);
    switch (Pick(8)) {
      case 0: return static_cast<double>(static_cast<int>(Pick(2001)) - 1000);
      case 1: return std::uniform_real_distribution<double>(-1e-6, 1e-6)(FRng);
      case 2: return std::uniform_real_distribution<double>(-1e300, 1e300)(FRng);
      case 3: {
        // Any finite bit pattern, subnormals included.
        for (;;) {
          double d = std::bit_cast<double>(FRng());
          if (std::isfinite(d)) return d;
        }
      }
      case 4: return Pick(2) ? -0.0 : 0.1 + 0.2;
      default: return std::uniform_real_distribution<double>(-180, 180)(FRng);
    }
  }

  std::string Point() {
    int n = FDim == 0 ? 2 : FDim == 3 ? 4 : 3;
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += Text(Ordinate());
    }
    return out;
  }

  // n points joined by ",", from first (when given) on.
  std::string Points(size_t n, const std::string& first = "", const std::string& last = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      if (i == 0 && !first.empty())
        out += first;
      else if (i + 1 == n && !last.empty())
        out += last;
      else
        out += Point();
    }
    return out;
  }

  std::string Ring(size_t minPoints = 4) {
    std::string a = Point();
    return "(" + Points(minPoints + Pick(3), a, a) + ")";
  }

  std::string Polygon() {
    std::string out = "(";
    size_t rings = 1 + Pick(3);
    for (size_t i = 0; i < rings; ++i) out += (i ? "," : "") + Ring();
    return out + ")";
  }

  std::string Triangle() {
    std::string a = Point();
    return "((" + Points(4, a, a) + "))";
  }

  std::string Circular(const std::string& first = "", const std::string& last = "") {
    return "(" + Points(3 + 2 * Pick(3), first, last) + ")";
  }

  // A compound curve's members, from start (when given) back to end (when
  // given): each member begins where the one before it ends.
  std::string CompoundMembers(const std::string& start = "", const std::string& end = "") {
    size_t members = 1 + Pick(3);
    std::string at = start.empty() ? Point() : start;
    std::string out = "(";
    for (size_t i = 0; i < members; ++i) {
      std::string to = (i + 1 == members && !end.empty()) ? end : Point();
      if (i) out += ',';
      if (Pick(2))
        out += "CIRCULARSTRING" + Letters() + "(" + at + "," + Point() + "," + to + ")";
      else
        out += "(" + at + (Pick(2) ? "," + Point() : std::string()) + "," + to + ")";
      at = to;
    }
    return out + ")";
  }

  std::string ClosedCurve() {
    std::string a = Point();
    switch (Pick(3)) {
      case 0: return Ring();
      case 1: return "CIRCULARSTRING" + Letters() + Circular(a, a);
      default: {
        // A circular arc out and a line back.
        std::string c = Point();
        return "COMPOUNDCURVE" + Letters() + "(CIRCULARSTRING" + Letters() + "(" + a + "," + Point() + "," +
               c + "),(" + c + "," + Point() + "," + a + "))";
      }
    }
  }

  std::string Body(const std::string& kind, int depth) {
    size_t n = 1 + Pick(3);
    std::string out = "(";
    auto list = [&](auto member) {
      for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + member();
      out += ")";
      return out;
    };
    if (kind == "POINT") return "(" + Point() + ")";
    if (kind == "LINESTRING") return "(" + Points(2 + Pick(5)) + ")";
    if (kind == "CIRCULARSTRING") return Circular();
    if (kind == "TRIANGLE") return Triangle();
    if (kind == "POLYGON") return Polygon();
    if (kind == "MULTIPOINT") return list([&] { return "(" + Point() + ")"; });
    if (kind == "MULTILINESTRING") return list([&] { return "(" + Points(2 + Pick(4)) + ")"; });
    if (kind == "MULTIPOLYGON" || kind == "POLYHEDRALSURFACE") return list([&] { return Polygon(); });
    if (kind == "TIN") return list([&] { return Triangle(); });
    if (kind == "COMPOUNDCURVE") return CompoundMembers();
    if (kind == "MULTICURVE")
      return list([&]() -> std::string {
        switch (Pick(3)) {
          case 0: return "(" + Points(2 + Pick(3)) + ")";
          case 1: return "CIRCULARSTRING" + Letters() + Circular();
          default: return "COMPOUNDCURVE" + Letters() + CompoundMembers();
        }
      });
    if (kind == "CURVEPOLYGON") return list([&] { return ClosedCurve(); });
    if (kind == "MULTISURFACE")
      return list([&]() -> std::string {
        if (Pick(2)) return Polygon();
        return "CURVEPOLYGON" + Letters() + "(" + ClosedCurve() + ")";
      });
    // Geometry collection: members of any kind, EMPTY ones and nested
    // collections among them.
    return list([&]() -> std::string {
      const auto& kinds = Kinds();
      std::string member = kinds[Pick(depth < 2 ? kinds.size() : kinds.size() - 1)];
      if (Pick(8) == 0) return member + Letters() + " EMPTY";
      return member + Letters() + Body(member, depth + 1);
    });
  }

  std::mt19937_64 FRng;
  bool FPlain = false;
  int FDim = 0;
};

}  // namespace zeltest

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
