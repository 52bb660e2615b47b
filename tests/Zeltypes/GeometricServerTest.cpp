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

// Negative zero, numbers near the ends of the double range and the server's
// special words, in every kind: our text is read by the server as the same
// doubles, bit for bit, and its text reads back to them. Segments and boxes
// keep their closed text form ("((x,y),(x,y))"), which the server reads as
// well as its own.
TEST(PgGeometricServer, SpecialNumbersInEveryKind) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    const char* Type;
    std::vector<double> Numbers;  // x, y pairs; a circle's radius or a line's C last
  } cases[] = {
      {"point", {-0.0, -0.0}},
      {"point", {1e300, -1e300}},
      {"point", {nan, 5e-324}},
      {"point", {inf, -inf}},
      {"lseg", {-0.0, 1e300, nan, -1e-300}},
      {"lseg", {inf, -0.0, 1.7976931348623157e308, -inf}},
      {"box", {1e300, -0.0, -1e300, -5e-324}},
      {"box", {-0.0, -0.0, -0.0, -0.0}},
      {"box", {inf, 1, -inf, 0}},
      {"path", {-0.0, 1e300, nan, -0.0, inf, -inf}},
      {"polygon", {-0.0, -0.0, 1e300, nan, -1e-300, 2.5e-308}},
      {"circle", {-0.0, 1e300, 0.0}},
      {"circle", {nan, -0.0, 1e300}},
      {"circle", {-1e300, inf, nan}},
      {"line", {-0.0, 1e300, nan}},
      {"line", {1, -0.0, -inf}},
  };
  for (const Case& c : cases) {
    std::string type = c.Type;
    const auto& v = c.Numbers;
    std::vector<double> ours;
    std::string text, what;
    TPgPoint point;
    TPgLSeg seg;
    TPgBox box;
    TPgPath path;
    TPgPolygon polygon;
    TPgCircle circle;
    TPgLine line;
    TPgPointsArray* list = type == "lseg"      ? static_cast<TPgPointsArray*>(&seg)
                           : type == "box"     ? static_cast<TPgPointsArray*>(&box)
                           : type == "path"    ? static_cast<TPgPointsArray*>(&path)
                           : type == "polygon" ? static_cast<TPgPointsArray*>(&polygon)
                                               : nullptr;
    if (type == "point") {
      point.SetX(v[0]);
      point.SetY(v[1]);
      text = point.GetAsString();
    } else if (list) {
      list->SetCount(static_cast<int>(v.size() / 2));
      for (size_t k = 0; k + 1 < v.size(); k += 2) {
        list->GetPoint(int(k / 2))->SetX(v[k]);
        list->GetPoint(int(k / 2))->SetY(v[k + 1]);
      }
      text = list->GetAsString();
    } else if (type == "circle") {
      circle.Center()->SetX(v[0]);
      circle.Center()->SetY(v[1]);
      circle.SetRadius(v[2]);
      text = circle.GetAsString();
    } else {
      line.SetA(v[0]);
      line.SetB(v[1]);
      line.SetC(v[2]);
      text = line.GetAsString();
    }
    what = type + " " + text;
    auto r = pg.ExecBinary("SELECT $1::" + type + ", $1::" + type + "::text", {text});
    ASSERT_TRUE(r.Ok) << what << ": " << r.Error;
    const std::string &bin = *r.Rows[0][0], &serverText = *r.Rows[0][1];
    // The binary doubles (a path has its closed byte and count first, a
    // polygon its count); the server puts a box's upper right corner first.
    auto server = Doubles(bin, type == "path" ? 5 : type == "polygon" ? 4 : 0);
    if (type != "box") ExpectSame(server, v, what);
    std::vector<double> back;
    if (type == "point") {
      TPgPoint p;
      p.SetAsString(serverText);
      back = {p.GetX(), p.GetY()};
    } else if (list) {
      TPgPath p;  // any list reads every form
      p.SetAsString(serverText);
      back = Ours(p);
      if (type == "path") {
        EXPECT_FALSE(p.GetIsClosed()) << serverText;
      }
    } else if (type == "circle") {
      TPgCircle p;
      p.SetAsString(serverText);
      back = {p.Center()->GetX(), p.Center()->GetY(), p.GetRadius()};
    } else {
      TPgLine p;
      p.SetAsString(serverText);
      back = {p.GetA(), p.GetB(), p.GetC()};
    }
    ExpectSame(back, server, serverText);
    if (type == "box") {
      // Our box text of the server's corners is read back as those corners.
      TPgBox b;
      b.SetAsString(serverText);
      auto again = pg.ExecBinary("SELECT $1::box", {b.GetAsString()});
      ASSERT_TRUE(again.Ok) << again.Error;
      ExpectSame(Doubles(*again.Rows[0][0], 0), server, b.GetAsString());
    }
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
