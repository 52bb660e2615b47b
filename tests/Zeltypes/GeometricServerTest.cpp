// Geometric values against the server: our text is read as the same binary
// doubles, and the server's text of them reads back to those doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ServerValues.h"
#include "Zeltypes/Zeltypes.h"
#include "support/PgOracle.h"
#include "support/Seed.h"

using namespace zel;
using zeltest::BinFloat8;
using zeltest::BinInt32;
using zeltest::PgOracle;

namespace {

bool Same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

std::vector<double> Numbers() {
  std::vector<double> v = {0, -1, 1.5, 0.1 + 0.2, 1e-300, -2.5e300, 123456789.123456789, 1.0 / 3, 5e-324};
  std::mt19937_64 rng(zeltest::TestSeed(17));
  std::uniform_real_distribution<double> mant(-1, 1);
  std::uniform_int_distribution<int> e(-30, 30);
  for (int i = 0; i < 120; ++i) v.push_back(mant(rng) * std::pow(10.0, e(rng)));
  return v;
}

// The doubles of a binary value, with the path's closed byte and the count
// words left out.
std::vector<double> Doubles(const std::string& bin, size_t skip) {
  std::vector<double> out;
  for (size_t at = skip; at + 8 <= bin.size(); at += 8) out.push_back(BinFloat8(bin, at));
  return out;
}

std::vector<double> Ours(const TPgPointsArray& list) {
  std::vector<double> out;
  for (int i = 0; i < list.GetCount(); ++i) {
    out.push_back(list.GetPoint(i)->GetX());
    out.push_back(list.GetPoint(i)->GetY());
  }
  return out;
}

void ExpectSame(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_TRUE(Same(a[i], b[i])) << what << " [" << i << "] " << a[i] << " vs " << b[i];
}

TEST(PgGeometricServer, PointsSegmentsBoxesPathsPolygons) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto n = Numbers();
  n.push_back(INFINITY);
  n.push_back(-INFINITY);
  n.push_back(NAN);
  for (size_t i = 0; i + 3 < n.size(); ++i) {
    TPgPoint p;
    p.SetX(n[i]);
    p.SetY(n[i + 1]);
    auto r = pg.ExecBinary("SELECT $1::point, $1::point::text", {p.GetAsString()});
    ASSERT_TRUE(r.Ok) << p.GetAsString() << ": " << r.Error;
    ExpectSame(Doubles(*r.Rows[0][0], 0), {n[i], n[i + 1]}, p.GetAsString());
    TPgPoint back;
    back.SetAsString(*r.Rows[0][1]);
    ExpectSame({back.GetX(), back.GetY()}, {n[i], n[i + 1]}, *r.Rows[0][1]);
  }
  auto finite = Numbers();
  for (size_t i = 0; i + 5 < finite.size(); i += 2) {
    // Path (open and closed), polygon and segment of three or two points.
    TPgPath path;
    path.SetCount(3);
    for (int k = 0; k < 3; ++k) {
      path.GetPoint(k)->SetX(finite[i + size_t(k)]);
      path.GetPoint(k)->SetY(finite[i + size_t(k) + 1]);
    }
    path.SetIsClosed(i % 4 == 0);
    TPgPolygon polygon;
    polygon.Assign(path);
    TPgLSeg seg;
    for (int k = 0; k < 2; ++k) seg.GetPoint(k)->Assign(*path.GetPoint(k));
    TPgBox box;
    for (int k = 0; k < 2; ++k) box.GetPoint(k)->Assign(*path.GetPoint(k));

    auto r = pg.ExecBinary(
        "SELECT $1::path, $1::path::text, $2::polygon, $2::polygon::text, $3::lseg, "
        "$3::lseg::text, $4::box, $4::box::text",
        {path.GetAsString(), polygon.GetAsString(), seg.GetAsString(), box.GetAsString()});
    ASSERT_TRUE(r.Ok) << path.GetAsString() << ": " << r.Error;
    const auto& row = r.Rows[0];
    EXPECT_EQ(static_cast<uint8_t>((*row[0])[0]), path.GetIsClosed() ? 1 : 0);
    EXPECT_EQ(BinInt32(*row[0], 1), 3);
    ExpectSame(Doubles(*row[0], 5), Ours(path), path.GetAsString());
    ExpectSame(Doubles(*row[2], 4), Ours(polygon), polygon.GetAsString());
    ExpectSame(Doubles(*row[4], 0), Ours(seg), seg.GetAsString());

    TPgPath path2;
    path2.SetAsString(*row[1]);
    EXPECT_EQ(path2.GetIsClosed(), path.GetIsClosed()) << *row[1];
    ExpectSame(Ours(path2), Ours(path), *row[1]);
    TPgPolygon polygon2;
    polygon2.SetAsString(*row[3]);
    ExpectSame(Ours(polygon2), Ours(polygon), *row[3]);
    TPgLSeg seg2;
    seg2.SetAsString(*row[5]);
    ExpectSame(Ours(seg2), Ours(seg), *row[5]);
    // The server orders a box's corners: upper right first.
    TPgBox box2;
    box2.SetAsString(*row[7]);
    ExpectSame(Ours(box2), Doubles(*row[6], 0), *row[7]);
  }
}

TEST(PgGeometricServer, CirclesAndLines) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto n = Numbers();
  for (size_t i = 0; i + 3 < n.size(); ++i) {
    TPgCircle c;
    c.Center()->SetX(n[i]);
    c.Center()->SetY(n[i + 1]);
    c.SetRadius(std::fabs(n[i + 2]));
    TPgLine l;
    l.SetA(n[i]);
    l.SetB(std::fabs(n[i + 1]) < 1e-5 ? 1 : n[i + 1]);  // the server needs A or B clear of zero
    l.SetC(n[i + 2]);
    auto r = pg.ExecBinary("SELECT $1::circle, $1::circle::text, $2::line, $2::line::text",
                           {c.GetAsString(), l.GetAsString()});
    ASSERT_TRUE(r.Ok) << c.GetAsString() << " " << l.GetAsString() << ": " << r.Error;
    const auto& row = r.Rows[0];
    ExpectSame(Doubles(*row[0], 0), {c.Center()->GetX(), c.Center()->GetY(), c.GetRadius()}, c.GetAsString());
    ExpectSame(Doubles(*row[2], 0), {l.GetA(), l.GetB(), l.GetC()}, l.GetAsString());
    TPgCircle c2;
    c2.SetAsString(*row[1]);
    ExpectSame({c2.Center()->GetX(), c2.Center()->GetY(), c2.GetRadius()},
               {c.Center()->GetX(), c.Center()->GetY(), c.GetRadius()}, *row[1]);
    TPgLine l2;
    l2.SetAsString(*row[3]);
    ExpectSame({l2.GetA(), l2.GetB(), l2.GetC()}, {l.GetA(), l.GetB(), l.GetC()}, *row[3]);
  }
}

}  // namespace
