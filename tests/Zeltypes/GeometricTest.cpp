// Geometric values: their text forms, ownership of points, NULL rules.
#include <gtest/gtest.h>

#include <cmath>

#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// Checks the geometric value types by setting them from text or through setters, then comparing
// what they print, their NULL flag and their error messages. ErrorOf runs a callable and turns a
// library Exception into its message; an empty string means nothing was raised, so refusals can be
// compared with EXPECT_EQ. Exceptions of another type pass through it and fail the test. The tests
// share no values; the only process-wide state they touch is DefaultFormatSettings, which the
// Points test puts back.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.GetMessage();
  }
  return "";
}

TEST(PgGeometricText, Points) {
  TPgPoint p;
  EXPECT_EQ(p.GetAsString(), "(0,0)");
  EXPECT_TRUE(p.IsNull());
  // Setting a coordinate ends NULL even when the number does not change: x was already 0 here.
  p.SetX(0);
  EXPECT_FALSE(p.IsNull());
  p.SetAsString(" ( 1.5 , -2 ) ");
  EXPECT_EQ(p.GetX(), 1.5);
  EXPECT_EQ(p.GetY(), -2);
  EXPECT_EQ(p.GetAsString(), "(1.5,-2)");
  p.SetAsString("3,4");
  EXPECT_EQ(p.GetAsString(), "(3,4)");
  // In doubles 0.1 + 0.2 is 0.30000000000000004, which takes 17 significant digits; a shorter
  // print such as 0.3 would read back as a different number.
  p.SetAsString("(0.30000000000000004,1e-300)");
  EXPECT_EQ(p.GetX(), 0.1 + 0.2);
  EXPECT_EQ(p.GetAsString(), "(0.30000000000000004,1e-300)");
  p.SetAsString("(Infinity,-Infinity)");
  EXPECT_EQ(p.GetAsString(), "(Infinity,-Infinity)");
  p.SetAsString("(NaN,1)");
  EXPECT_TRUE(std::isnan(p.GetX()));
  EXPECT_EQ(p.GetAsString(), "(NaN,1)");
  for (const char* bad : {"(3,4", "(34)", "", "  "})
    EXPECT_EQ(ErrorOf([&] { TPgPoint().SetAsString(bad); }), "Invalid POINT string") << bad;
  // The shape of the text is right here, so the failure comes from reading the number and names
  // the bad part instead of the whole point.
  EXPECT_EQ(ErrorOf([&] { TPgPoint().SetAsString("(1,x)"); }), "'x' is not a valid floating point value");
  EXPECT_EQ(ErrorOf([&] { TPgPoint().SetAsString("(1,inf)"); }), "'inf' is not a valid floating point value");

  TFormatSettings saved = DefaultFormatSettings();
  // The comma already separates the coordinates, so point text must keep the dot whatever the
  // defaults say; otherwise this point would print as (0,5,1).
  DefaultFormatSettings().DecimalSeparator = ',';
  p.SetAsString("(0.5,1)");
  EXPECT_EQ(p.GetAsString(), "(0.5,1)");
  // The settings are global, so a comma left here would reach the tests that run later in the same
  // process.
  DefaultFormatSettings() = saved;
}

TEST(PgGeometricText, ListsOfPoints) {
  TPgPath path;
  EXPECT_EQ(path.GetAsString(), "[]");
  EXPECT_TRUE(path.IsNull());
  // The outer brackets decide the closed flag, round for closed and square for open, and printing
  // picks them from the same flag.
  path.SetAsString("((0,0),(1,1),(2,0))");
  EXPECT_TRUE(path.GetIsClosed());
  EXPECT_EQ(path.GetCount(), 3);
  EXPECT_EQ(path.GetAsString(), "((0,0),(1,1),(2,0))");
  path.SetAsString("[(0,0),(1,1)]");
  EXPECT_FALSE(path.GetIsClosed());
  EXPECT_EQ(path.GetAsString(), "[(0,0),(1,1)]");

  TPgPolygon polygon;
  // A polygon reads square brackets too but has no open form, so it prints round ones.
  polygon.SetAsString("[(0,0),(1,1)]");
  EXPECT_EQ(polygon.GetAsString(), "((0,0),(1,1))");

  TPgBox box;
  // The outer brackets may be left out on input, but they are always printed.
  box.SetAsString("(3,4),(1,2)");
  EXPECT_EQ(box.UpperRight()->GetAsString(), "(3,4)");
  EXPECT_EQ(box.LowerLeft()->GetAsString(), "(1,2)");
  EXPECT_EQ(box.GetAsString(), "((3,4),(1,2))");
  TPgLSeg seg;
  EXPECT_EQ(seg.GetAsString(), "((0,0),(0,0))");
  EXPECT_TRUE(seg.IsNull());

  EXPECT_EQ(ErrorOf([] { TPgPath().SetAsString("[(1,2),(3,4)"); }), "Invalid geometric string");
  // Points are stored as they are read: the second one fails on x, yet the first is already in the
  // path. A caller that catches the error holds a partly changed value.
  TPgPath bad;
  EXPECT_EQ(ErrorOf([&] { bad.SetAsString("((1,2),(3,x))"); }), "'x' is not a valid floating point value");
  EXPECT_EQ(bad.GetPoint(0)->GetAsString(), "(1,2)");
  EXPECT_EQ(ErrorOf([&] { bad.GetPoint(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([&] { bad.GetPoint(-1); }), "List index out of bounds (-1)");

  TPgPolygon three;
  three.SetAsString("((1,2),(3,4),(5,6))");
  // Shrinking discards the tail for good. Growing back to three gives new NULL points at (0,0),
  // not the old (3,4) and (5,6).
  three.SetCount(1);
  EXPECT_EQ(three.GetAsString(), "((1,2))");
  three.SetCount(3);
  EXPECT_EQ(three.GetAsString(), "((1,2),(0,0),(0,0))");
  EXPECT_TRUE(three.GetPoint(2)->IsNull());
}

TEST(PgGeometricText, CirclesAndLines) {
  TPgCircle c;
  // The radius alone does not end NULL, unlike a coordinate set on a point.
  c.SetRadius(5);
  EXPECT_TRUE(c.IsNull());
  c.SetAsString("<(1,2),3>");
  EXPECT_EQ(c.Center()->GetAsString(), "(1,2)");
  EXPECT_EQ(c.GetRadius(), 3);
  EXPECT_EQ(c.GetAsString(), "<(1,2),3>");
  EXPECT_FALSE(c.IsNull());
  EXPECT_EQ(ErrorOf([] { TPgCircle().SetAsString("<(,2),3>"); }), "'' is not a valid floating point value");
  // Every form the server reads gives the same circle; anything else raises and sets nothing.
  for (const char* text : {"((1,2),3)", " ( 1 , 2 ) , 3 ", "1,2,3", "< ( 1, 2 ), 3 >"}) {
    TPgCircle d;
    d.SetAsString(text);
    EXPECT_EQ(d.GetAsString(), "<(1,2),3>") << text;
  }
  for (const char* text : {"abc", "", "<(1,2),3", "(1,2)", "1,2", "<(1,2),3,4>", "((1,2),3", "<(1,2)),3>"}) {
    TPgCircle d;
    EXPECT_NE(ErrorOf([&] { d.SetAsString(text); }), "") << text;
    // The circle must still be NULL, so a text such as <(1,2),3,4> may not store its centre before
    // the surplus number is noticed.
    EXPECT_TRUE(d.IsNull()) << text;
  }

  TPgLine l;
  l.SetAsString("{1,-1,0}");
  EXPECT_EQ((std::vector<double>{l.GetA(), l.GetB(), l.GetC()}), (std::vector<double>{1, -1, 0}));
  EXPECT_EQ(l.GetAsString(), "{1,-1,0}");
  // Text cut short or running on is refused and leaves the value as it was.
  for (const char* text : {"{1,2,3,4}", "{1,-1", "{1,2}", "1,2,3"}) {
    // The same line is used for every bad text. Had {1,2,3,4} stored its first numbers before
    // failing, the next check would no longer print {1,-1,0}.
    EXPECT_EQ(ErrorOf([&] { l.SetAsString(text); }), "Invalid LINE string") << text;
    EXPECT_EQ(l.GetAsString(), "{1,-1,0}") << text;
  }
  for (const char* text : {"(1,2),", "((0,0)", "(1,2),(3,4))", "((1,2),(3)"}) {
    TPgBox box;
    EXPECT_EQ(ErrorOf([&] { box.SetAsString(text); }), "Invalid geometric string") << text;
    TPgPolygon polygon;
    EXPECT_EQ(ErrorOf([&] { polygon.SetAsString(text); }), "Invalid geometric string") << text;
  }
}

TEST(PgGeometricValue, AssignCopiesOnlyItsOwnKind) {
  TPgPoint p;
  p.SetAsString("(7,8)");
  TPgCircle c;
  // Assigning a different kind raises nothing and changes nothing, in either direction.
  c.Assign(p);
  EXPECT_TRUE(c.IsNull());
  p.Assign(c);
  EXPECT_EQ(p.GetAsString(), "(7,8)");

  TPgPath open, copy;
  open.SetAsString("[(1,2),(3,4)]");
  // A new path is open, so the target is closed first; otherwise an Assign that forgot the flag
  // would still pass.
  copy.SetIsClosed(true);
  copy.Assign(open);
  EXPECT_EQ(copy.GetAsString(), "[(1,2),(3,4)]");
  // The copy owns its points.
  open.GetPoint(0)->SetX(9);
  EXPECT_EQ(copy.GetPoint(0)->GetX(), 1);
  TPgPolygon polygon;
  // A polygon does take points from a path. It runs after the SetX above, so it sees the 9.
  polygon.Assign(open);
  EXPECT_EQ(polygon.GetAsString(), "((9,2),(3,4))");
}

}  // namespace
