// Members: editing collections, the shape rules on stores, copies and the
// typed getters.
#include <gtest/gtest.h>

#include <cmath>

#include "Zelgeo/Zelgeo.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// Runs the callable and gives the message it raised, or an empty string if it raised none, so a
// refusal can be checked in one expression and the test goes on to inspect the object afterwards.
template <typename F>
std::string Error(F f) {
  try {
    f();
    return "";
  } catch (const Exception& e) {
    return e.GetMessage();
  }
}

// Calls such as Add(Point(1, 2).Get()) pass a pointer out of a temporary reference, so the
// collection must not depend on that pointer once the statement ends.
TSharedRef<TZelgeoPoint2D> Point(double x, double y) {
  auto p = MakeShared<TZelgeoPoint2D>();
  p->CreateXY(x, y, "POINT");
  return p;
}

// Builds the concrete type through its own reader, without the TZelgeoGeometry wrapper, so the
// tests can call its member methods directly. Text that is refused raises out of here and fails
// the test.
template <typename T>
TSharedRef<T> Read(const char* text) {
  auto g = MakeShared<T>();
  g->CreateFromString(text);
  return g;
}

}  // namespace

TEST(GeoMembers, SplittingMemberTexts) {
  // Keep says whether the outer brackets of a member stay in the result. An empty Error means the
  // split must succeed.
  struct Case {
    const char* Text;
    bool Keep;
    std::vector<std::string> Members;
    const char* Error;
  };
  // Only commas outside all brackets split: " ( (0 0) , (1 1) ) , (2 2)" gives two members, loses
  // one outer pair on each and is trimmed at the ends. Without Keep a kind name runs into its
  // first ordinate, as in "LINESTRING1 2", so texts with names need Keep. Text after the last
  // closing bracket is dropped.
  const Case cases[] = {
      {"(0 0,1 1),(2 2,3 3)", true, {"(0 0,1 1)", "(2 2,3 3)"}, ""},
      {"(0 0,1 1),(2 2,3 3)", false, {"0 0,1 1", "2 2,3 3"}, ""},
      {" ( (0 0) , (1 1) ) , (2 2)", false, {"(0 0) , (1 1)", "2 2"}, ""},
      {"POINT(2 3),LINESTRING(2 3,3 4)", true, {"POINT(2 3)", "LINESTRING(2 3,3 4)"}, ""},
      {"LINESTRING(1 2)", false, {"LINESTRING1 2"}, ""},
      {"(1 2) trailing", true, {"(1 2)"}, ""},
      {"1 2,3 4", true, {}, "Invalid count of commas"},
      {"(1 2),,(3 4)", true, {}, "Invalid count of commas"},
      {"(1 2)(3 4)", true, {}, "Invalid count of commas"},
      {"POINT EMPTY", true, {"POINT EMPTY"}, ""},
      {"EMPTY,(1 2), POINT EMPTY ", true, {"EMPTY", "(1 2)", "POINT EMPTY"}, ""},
      {"(1 2),EMPTY", false, {"1 2", "EMPTY"}, ""},
  };
  for (const auto& c : cases) {
    TStringList list;
    EXPECT_EQ(Error([&] { TZelgeoBaseCollection::SplitStringToSLGeom(c.Text, list, c.Keep); }), c.Error)
        << c.Text;
    // After a refusal the content of the list is not checked, so nothing here promises what it
    // holds.
    if (*c.Error) continue;
    ASSERT_EQ(list.Count(), static_cast<int>(c.Members.size())) << c.Text;
    for (int i = 0; i < list.Count(); ++i)
      EXPECT_EQ(list.Get(i), c.Members[static_cast<size_t>(i)]) << c.Text;
  }
}

TEST(GeoMembers, EditingACollection) {
  auto mp = Read<TZelgeoMultiPoint>("MULTIPOINT((1 2))");
  // Removing the last member leaves an EMPTY collection, not a null one.
  mp->Delete(0);
  EXPECT_EQ(mp->GetAsString(), "MULTIPOINT EMPTY");
  // Insert needs an existing member to go in front of. Index 0 of an empty list and index 2 of a
  // list of two are both out of range; appending is the task of Add.
  EXPECT_EQ(Error([&] { mp->Insert(0, Point(1, 2).Get()); }), "Index out of range");
  mp->Add(Point(1, 2).Get());
  mp->Add(Point(3, 4).Get());
  EXPECT_EQ(Error([&] { mp->Insert(2, Point(5, 6).Get()); }), "Index out of range");
  mp->Insert(1, Point(5, 6).Get());
  EXPECT_EQ(mp->GetAsString(), "MULTIPOINT((1 2),(5 6),(3 4))");
  // The count of 3 as four bytes, lowest first.
  EXPECT_EQ(mp->GetBinaryCount(), "03000000");

  // A member of another dimension, or of another kind, leaves the list as
  // it was, and writable.
  auto line = Read<TZelgeoLineString>("LINESTRING(1 2,3 4)");
  auto z = MakeShared<TZelgeoPoint3DZ>();
  z->CreateXYZ(1, 2, 3, "POINTZ");
  EXPECT_EQ(Error([&] { line->Add(z.Get()); }), "Invalid type of variable");
  EXPECT_EQ(Error([&] { line->Add(Read<TZelgeoLineString>("LINESTRING(0 0,1 1)").Get()); }),
            "Invalid type of variable");
  EXPECT_EQ(Error([&] { line->Insert(0, Read<TZelgeoLineString>("LINESTRING(0 0,1 1)").Get()); }),
            "Invalid type of variable");
  // All three refusals must come before any change to the list: a bad member left inside would
  // spoil the text and the count.
  EXPECT_EQ(line->GetCount(), 2u);
  EXPECT_EQ(line->GetAsString(), "LINESTRING(1 2,3 4)");

  // Stores copy: the caller's point stays its own.
  auto p = Point(7, 8);
  line->SetGeom(0, p.Get());
  p->SetX(100);
  EXPECT_EQ(line->GetAsString(), "LINESTRING(7 8,3 4)");
  EXPECT_NE(line->GetGeom(0), p.Get());
  line->SetCount(0);
  EXPECT_EQ(line->GetAsString(), "LINESTRING EMPTY");

  auto polygon = Read<TZelgeoPolygon>("POLYGON((0 0,1 0,1 1,0 0))");
  // A polygon holds rings, so a plain line is refused as a replacement too, and the old ring
  // stays.
  EXPECT_EQ(Error([&] { polygon->SetGeom(0, Read<TZelgeoLineString>("LINESTRING(0 0,1 1)").Get()); }),
            "Invalid type of variable");
  EXPECT_EQ(polygon->GetAsString(), "POLYGON((0 0,1 0,1 1,0 0))");
}

TEST(GeoMembers, ShapeRulesOfRingsTrianglesAndCurves) {
  auto ring = MakeShared<TZelgeoLinearRing>();
  // A ring is read from bare points, without a kind name or brackets.
  ring->CreateFromString("0 0,1 0,1 1,0 0");
  EXPECT_EQ(ring->GetDataAsString(), "0 0,1 0,1 1,0 0");
  // Points 0 and 3 are the same corner, which closes the ring; removing either one alone would
  // open it. Add is refused as well, since a new last point would no longer match the first.
  EXPECT_EQ(Error([&] { ring->Delete(0); }), "You cannot work with last and first element");
  EXPECT_EQ(Error([&] { ring->Delete(3); }), "You cannot work with last and first element");
  EXPECT_EQ(Error([&] { ring->Insert(3, Point(5, 5).Get()); }),
            "You cannot work with last and first element");
  EXPECT_EQ(Error([&] { ring->Add(Point(5, 5).Get()); }), "Operation not supported");
  // Replacing the first point also replaces the last, so the ring stays closed: 9 9 appears at
  // both ends.
  ring->SetGeom(0, Point(9, 9).Get());
  EXPECT_EQ(ring->GetDataAsString(), "9 9,1 0,1 1,9 9");
  EXPECT_EQ(Error([&] { MakeShared<TZelgeoLinearRing>()->CreateFromString("0 0,1 0,1 1"); }),
            "The first and last points must be equal");

  auto circular = Read<TZelgeoCircularString>("CIRCULARSTRING(0 0,1 1,2 0)");
  // An arc of three points does not take a fourth on its own, and the refused Add leaves the count
  // at 3.
  EXPECT_EQ(Error([&] { circular->Add(Point(1, 1).Get()); }), "Operation not supported");
  EXPECT_EQ(circular->GetCount(), 3u);
  auto triangle = Read<TZelgeoTriangle>("TRIANGLE((0 0,1 0,0 1,0 0))");
  // A triangle has a fixed number of points, so its corners can be replaced but not removed. As
  // with the ring, a new first point is copied to the last.
  EXPECT_EQ(Error([&] { triangle->Delete(0); }), "Operation not supported");
  triangle->SetGeom(0, Point(5, 5).Get());
  EXPECT_EQ(triangle->GetAsString(), "TRIANGLE((5 5,1 0,0 1,5 5))");

  auto curve = Read<TZelgeoCompoundCurve>("COMPOUNDCURVE((0 0,1 1),(1 1,2 2),(2 2,3 3))");
  // Without the middle member, a line ending at 1 1 would be followed by one starting at 2 2. The
  // check comes before the removal, so the count stays 3.
  EXPECT_EQ(Error([&] { curve->Delete(1); }),
            "The last point of the previos line must be equal to the first point of the next line");
  EXPECT_EQ(curve->GetCount(), 3u);
  EXPECT_EQ(Error([&] { curve->Add(Read<TZelgeoLineString>("LINESTRING(9 9,4 4)").Get()); }),
            "The last point of the previos line must be equal to the first point of the next line");
  // This line would fit, as it starts at 3 3 where the curve ends, but index 3 equals the count,
  // and Insert does not append.
  EXPECT_EQ(Error([&] { curve->Insert(3, Read<TZelgeoLineString>("LINESTRING(3 3,4 4)").Get()); }),
            "Index out of range");
  curve->Add(Read<TZelgeoLineString>("LINESTRING(3 3,4 4)").Get());
  // An end member has one neighbour only, so it can go without breaking the chain. After the first
  // removal three members are left, and index 2 is the last.
  curve->Delete(0);
  curve->Delete(2);
  EXPECT_EQ(curve->GetAsString(), "COMPOUNDCURVE((1 1,2 2),(2 2,3 3))");
  // The middle member goes when its neighbours meet.
  auto joined = Read<TZelgeoCompoundCurve>("COMPOUNDCURVE((0 0,1 1),(1 1,1 1),(1 1,3 3))");
  joined->Delete(1);
  EXPECT_EQ(joined->GetAsString(), "COMPOUNDCURVE((0 0,1 1),(1 1,3 3))");

  auto cp = Read<TZelgeoCurvePolygon>("CURVEPOLYGON((0 0,1 1,1 0,0 0))");
  // The line ends at 1 1 and not at its start, so it cannot bound a surface.
  EXPECT_EQ(Error([&] { cp->Add(Read<TZelgeoLineString>("LINESTRING(0 0,1 1)").Get()); }),
            "The first and last points must be equal");

  // Points that differ only by a NaN ordinate count as equal.
  auto a = Point(1, 2), b = Point(1, std::nan(""));
  EXPECT_TRUE(TZelgeoBaseCollection::IsPointsEquals(a.Get(), b.Get()));
  auto m = MakeShared<TZelgeoPoint3DM>();
  m->CreateXYM(1, 2, 3, "POINTM");
  EXPECT_FALSE(TZelgeoBaseCollection::IsPointsEquals(a.Get(), m.Get()));
  auto srid = Point(1, 2);
  srid->GetSRID().SetAsCardinal(4326);
  EXPECT_FALSE(TZelgeoBaseCollection::IsPointsEquals(a.Get(), srid.Get()));
}

TEST(GeoMembers, PointOrdinates) {
  TZelgeoPoint2D p;
  p.SetX(5);
  // With X set and Y still null the point is neither null nor whole, and asking raises instead of
  // picking an answer.
  EXPECT_EQ(Error([&] { p.GetIsNull(); }), "Variable not allow the null value");
  p.SetY(6);
  EXPECT_FALSE(p.GetIsNull());
  EXPECT_FALSE(p.GetIsEmpty());
  // A NaN given to SetX is ignored without an error, so the 5 stays.
  p.SetX(std::nan(""));
  EXPECT_EQ(p.GetX(), 5);
  EXPECT_EQ(p.GetAsString(), "POINT(5 6)");
  // A null coordinate argument raises before anything is stored.
  TZelgeoCoordinate one(1.0), none;
  TZelgeoPoint4DZM zm;
  // The null comes last of the four; the three good ordinates before it must not be kept, or the
  // point would be left half filled.
  EXPECT_EQ(Error([&] { zm.CreateXYZM(one, one, one, none, "POINTZM"); }),
            "Variable not allow the null value");
  EXPECT_EQ(zm.GetAsString(), "[null]");
  zm.CreateXYZM(one, one, one, one, "POINTZM");
  EXPECT_EQ(zm.GetAsString(), "POINTZM(1 1 1 1)");
  TZelgeoPoint3D p3;
  // The type word 01000040 carries the M flag, which this point does not take; the message quotes
  // its last four digits. Below, 01000080 has Z alone, too little for a point that needs both Z
  // and M.
  EXPECT_EQ(Error([&] { p3.SetAsBinary("0101000040000000000000F03F000000000000F03F000000000000F03F"); }),
            "Invalid variable value: 0040");
  TZelgeoPoint4DZM p4;
  EXPECT_EQ(Error([&] { p4.SetAsBinary("0101000080000000000000F03F000000000000F03F000000000000F03F"); }),
            "Invalid variable value: 0080");
}

TEST(GeoMembers, CopiesAndTypedGetters) {
  TZelgeoGeometry polygon("SRID=3857;POLYGON((0 0,1 0,1 1,0 0))");
  TZelgeoGeometry copy;
  // An empty geometry takes over the kind and SRID of the source, but as an object of its own.
  copy.Assign(&polygon);
  EXPECT_EQ(copy.GetAsString(), "SRID=3857;POLYGON((0 0,1 0,1 1,0 0))");
  EXPECT_NE(copy.GetValue(), polygon.GetValue());
  EXPECT_NO_THROW(copy.GetAsPolygon());
  EXPECT_EQ(Error([&] { copy.GetAsMultiPolygon(); }), "Invalid type of variable");
  TZelgeoGeometry point("POINT(1 2)");
  // Once a geometry holds a point, Assign does not turn it into a polygon. A null source into a
  // null target is accepted.
  EXPECT_EQ(Error([&] { point.Assign(&polygon); }), "Invalid type of variable");
  TZelgeoGeometry nullCopy;
  TZelgeoGeometry empty;
  nullCopy.Assign(&empty);
  EXPECT_EQ(nullCopy.GetAsString(), "[null]");

  auto m3 = MakeShared<TZelgeoPoint3DM>();
  m3->CreateXYM(1, 2, 3, "POINTM");
  TZelgeoPoint3D p3;
  EXPECT_EQ(Error([&] { p3.Assign(m3.Get()); }), "Invalid type of variable");

  auto gc = Read<TZelgeoCollection>("GEOMETRYCOLLECTION(POINT(1 2))");
  // Both types are collections, but Assign wants the same kind, not just a related one.
  EXPECT_EQ(Error([&] { gc->Assign(Read<TZelgeoMultiPoint>("MULTIPOINT((1 2))").Get()); }),
            "Invalid type of variable");

  TZelgeoGeometry value;
  // SetValue copies what it is given, so the two geometries do not share one object. Unlike Assign
  // above, it refuses a null value.
  value.SetValue(polygon.GetValue());
  EXPECT_EQ(value.GetAsString(), polygon.GetAsString());
  EXPECT_NE(value.GetValue(), polygon.GetValue());
  TZelgeoPoint2D nullPoint;
  EXPECT_EQ(Error([&] { value.SetValue(&nullPoint); }), "Variable not allow the null value");
  TZelgeoGeometry nothing;
  // A geometry without a value has no kind to match, so the typed getter raises here and does not
  // return a null point.
  EXPECT_EQ(Error([&] { nothing.GetAsPoint2D(); }), "Invalid type of variable");
}
