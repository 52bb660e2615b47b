// EWKT: what reads, what it writes back, and the error of what does not.
#include <gtest/gtest.h>

#include "Zelgeo/Zelgeo.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// The message of what text does when read into a new value, or "" when it
// reads.
std::string ReadError(const std::string& text) {
  // Reading happens in the constructor, so a refused text leaves no object behind and only the
  // message comes out. The catch takes Exception and what derives from it; anything else thrown
  // escapes to the test that called.
  try {
    TZelgeoGeometry g(text);
    // An empty answer means success, so an Exception whose message is empty would look like a text
    // that reads.
    return "";
  } catch (const Exception& e) {
    return e.GetMessage();
  }
}

}  // namespace

// Each text is read into a fresh value, written, and the written form is read once more. The
// second pass shows that the written spelling is stable: "POINT M (1 2 3)" becomes "POINTM(1 2
// 3)", which must then come back unchanged in both text and binary.
TEST(GeoText, ReadsAndWritesBack) {
  // Input on the left, the one spelling written for it on the right. Keywords come out in capitals
  // with Z, M or ZM joined on, and commas or colons between the numbers of a point become one
  // blank, so "LINESTRING(1:2,3::4)" gives "LINESTRING(1 2,3 4)". Three plain numbers stay
  // "POINT(1 2 3)" and do not turn into POINTZ. An SRID of 0 or -1 is not written. A member may
  // drop its keyword, be given as hex, or take on its parent's M, as "POINT EMPTY" inside
  // GEOMETRYCOLLECTION M does.
  const std::pair<const char*, const char*> cases[] = {
      {"POINT(1 2)", "POINT(1 2)"},
      {"SRID=4326;POINT(1 2)", "SRID=4326;POINT(1 2)"},
      {"  srid=4326; POINT(1 2)", "SRID=4326;POINT(1 2)"},
      {"SRID=0;POINT(1 2)", "POINT(1 2)"},
      {"SRID=-1;POINT(1 2)", "POINT(1 2)"},  // the server's unknown SRID, as it reads it
      {"POINT(1,2)", "POINT(1 2)"},
      {"POINT(1 2 3)", "POINT(1 2 3)"},
      {"POINT Z (1 2 3)", "POINTZ(1 2 3)"},
      {"pointz (1 2 3)", "POINTZ(1 2 3)"},
      {"POINT M (1 2 3)", "POINTM(1 2 3)"},
      {"POINT ZM (1 2 3 4)", "POINTZM(1 2 3 4)"},
      {"POINT(1.5 -2.25e-300)", "POINT(1.5 -2.25e-300)"},
      {"POINT(0.30000000000000004 1e+20)", "POINT(0.30000000000000004 1e+20)"},
      {"POINT EMPTY", "POINT EMPTY"},
      {"point empty", "POINT EMPTY"},
      {"POINT Z EMPTY", "POINTZ EMPTY"},
      {"LINESTRING(1 2,3 4)", "LINESTRING(1 2,3 4)"},
      {"LINESTRING(1 2 3,4 5 6)", "LINESTRING(1 2 3,4 5 6)"},
      {"LINESTRING M (1 2 3,4 5 6)", "LINESTRINGM(1 2 3,4 5 6)"},
      {"LINESTRING Z EMPTY", "LINESTRINGZ EMPTY"},
      {"LINESTRING(1:2,3::4)", "LINESTRING(1 2,3 4)"},
      {"CIRCULARSTRING(0 0,1 1,2 0)", "CIRCULARSTRING(0 0,1 1,2 0)"},
      {"TRIANGLE((0 0,1 0,0 1,0 0))", "TRIANGLE((0 0,1 0,0 1,0 0))"},
      {"MULTIPOINT((1 2),(3 4))", "MULTIPOINT((1 2),(3 4))"},
      {"MULTIPOINT EMPTY", "MULTIPOINT EMPTY"},
      {"POLYGON((0 0,1 0,1 1,0 0),(0.2 0.2,0.4 0.2,0.4 0.4,0.2 0.2))",
       "POLYGON((0 0,1 0,1 1,0 0),(0.2 0.2,0.4 0.2,0.4 0.4,0.2 0.2))"},
      {"MULTILINESTRING((0 0,1 1),LINESTRING(2 2,3 3))", "MULTILINESTRING((0 0,1 1),(2 2,3 3))"},
      {"MULTILINESTRING((0 0 0,1 1 1))", "MULTILINESTRING((0 0 0,1 1 1))"},
      {"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
       "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))"},
      {"TIN(((0 0,0 1,1 0,0 0)))", "TIN(((0 0,0 1,1 0,0 0)))"},
      {"MULTIPOLYGON((0103000000010000000400000000000000000000000000000000000000000000000000F03F000000000000"
       "0000000000000000F03F000000000000F03F00000000000000000000000000000000))",
       "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))"},
      {"POLYHEDRALSURFACE(((0 0 0,0 1 0,1 1 0,0 0 0)))", "POLYHEDRALSURFACE(((0 0 0,0 1 0,1 1 0,0 0 0)))"},
      {"COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(1 0,0 1))",
       "COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(1 0,0 1))"},
      {"COMPOUNDCURVE((0 0,1 1),LINESTRING(1 1,2 0))", "COMPOUNDCURVE((0 0,1 1),(1 1,2 0))"},
      {"COMPOUNDCURVEM(CIRCULARSTRINGM(0 0 1,1 1 1,1 0 1),(1 0 1,0 1 1))",
       "COMPOUNDCURVEM(CIRCULARSTRINGM(0 0 1,1 1 1,1 0 1),(1 0 1,0 1 1))"},
      {"MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))",
       "MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))"},
      {"MULTICURVE(COMPOUNDCURVE((0 0,1 1),(1 1,2 2)))", "MULTICURVE(COMPOUNDCURVE((0 0,1 1),(1 1,2 2)))"},
      {"CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))",
       "CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))"},
      {"MULTISURFACE(((0 0,1 0,1 1,0 0)),CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)))",
       "MULTISURFACE(((0 0,1 0,1 1,0 0)),CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)))"},
      {"GEOMETRYCOLLECTION(POINT(2 3),LINESTRING(2 3,3 4))",
       "GEOMETRYCOLLECTION(POINT(2 3),LINESTRING(2 3,3 4))"},
      {"GEOMETRYCOLLECTION(GEOMETRYCOLLECTION(POINT(1 2)))",
       "GEOMETRYCOLLECTION(GEOMETRYCOLLECTION(POINT(1 2)))"},
      {"GEOMETRYCOLLECTION EMPTY", "GEOMETRYCOLLECTION EMPTY"},
      // EMPTY members, and the words for NaN and the infinities, as the
      // server writes them.
      {"TRIANGLE EMPTY", "TRIANGLE EMPTY"},
      {"MULTIPOINT(EMPTY)", "MULTIPOINT(EMPTY)"},
      {"MULTIPOINT Z (EMPTY,(1 2 3))", "MULTIPOINTZ(EMPTY,(1 2 3))"},
      {"MULTILINESTRING((1 2,3 4),EMPTY)", "MULTILINESTRING((1 2,3 4),EMPTY)"},
      {"GEOMETRYCOLLECTION(POINT EMPTY,TRIANGLE EMPTY,POINT(1 2))",
       "GEOMETRYCOLLECTION(POINT EMPTY,TRIANGLE EMPTY,POINT(1 2))"},
      {"GEOMETRYCOLLECTION M (POINT EMPTY)", "GEOMETRYCOLLECTIONM(POINTM EMPTY)"},
      {"POINT(NaN -Infinity)", "POINT(NaN -Infinity)"},
      {"POINT(nan inf 1)", "POINT(NaN Infinity 1)"},
  };
  for (const auto& [text, written] : cases) {
    // The checks below print only the results, so the trace is what names the input that failed.
    SCOPED_TRACE(text);
    TZelgeoGeometry g;
    // An ASSERT here, because the checks after it mean nothing for a text that did not read. It
    // leaves the whole test, so the cases after the failing one are not run.
    ASSERT_NO_THROW(g.SetAsString(text));
    EXPECT_FALSE(g.GetIsNull());
    EXPECT_EQ(g.GetAsString(), written);
    // What it writes reads back to the same thing.
    TZelgeoGeometry again(g.GetAsString());
    EXPECT_EQ(again.GetAsString(), written);
    // Compares the stored value as well as its spelling, so a difference that the text form does
    // not show still fails.
    EXPECT_EQ(again.GetAsBinary(), g.GetAsBinary());
  }
}

// Messages are compared whole, including the part they quote, which depends on the step that
// refuses: an unknown keyword quotes the entire text, an overlong SRID just its digits, and a
// badly formed body the keyword alone. Rewording a message or moving a check ahead of another can
// therefore break cases here.
TEST(GeoText, RefusesWithTheMessageOfItsFault) {
  // No expected message is empty, so a text that wrongly reads, for which ReadError answers "",
  // fails its case. Where the fault could be named in more than one way, the case fixes which
  // check speaks: "LINESTRING(1 2,3 4)junk" is reported as a bracket fault, not as a bad number or
  // keyword.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Invalid value length: "},
      {"XPOINT(1 2)", "Invalid variable value: XPOINT(1 2)"},
      {"MULTI(1)", "Invalid value length: MULTI(1)"},
      {"C", "Invalid value length: C"},
      {"SRID4326;POINT(1 2)", "Invalid variable value: SRID4326;POINT(1 2)"},
      {"SRID=4326 POINT(1 2)", "Invalid variable value: SRID=4326 POINT(1 2)"},
      {"SRID=1234567;POINT(1 2)", "Invalid value length: 1234567"},
      {"POINTEMPTY", "Invalid variable value: POINTEMPTY"},
      {"POINT(1 2", "Invalid count of bracket"},
      {"POINT(1 2))", "Invalid count of bracket"},
      {"POINT(1 2 3 4 5)", "Invalid command format: POINT"},
      {"POINT( 1 2 )", "Invalid command format: POINT"},
      {"POINT(1,)", "Invalid command format: POINT"},
      {"POINT(1 x)", "'x' is not a valid floating point value"},
      {"POINTM(1 2)", "Invalid command format: POINTM"},
      {"LINESTRING(1 2,,3 4)", "Invalid command format: LINESTRING"},
      {"LINESTRING(1 2,)", "Invalid command format: LINESTRING"},
      {"LINESTRING(1)", "Invalid command format: LINESTRING"},
      {"LINESTRING(1 2,3 4 5)", "Invalid type of variable"},
      {"LINESTRINGM(1 2,3 4)", "Invalid type of variable"},
      {"CIRCULARSTRING(0 0)", "There must be an odd number of points greater than one"},
      {"CIRCULARSTRING(0 0,1 1)", "There must be an odd number of points greater than one"},
      {"CIRCULARSTRING(0 0,1 1,2 2,3 3)", "There must be an odd number of points greater than one"},
      {"TRIANGLE((0 0,1 0,0 0))", "Index out of range"},
      {"TRIANGLE((0 0,1 0,0 1,1 1))", "The first and last points must be equal"},
      {"MULTIPOINT(1 2,3 4)", "Invalid count of commas"},
      {"POLYGON((0 0,1 0,1 1,0 0)(0 0,1 0,1 1,0 0))", "Invalid count of commas"},
      {"POLYGON()", "Invalid count of commas"},
      {"POLYGON((0 0,1 0,1 1))", "The first and last points must be equal"},
      {"MULTIPOLYGON(POLYGON((0 0,1 0,1 1,0 0)))", "Invalid count of commas"},
      {"MULTILINESTRING((0 0,1 1),(0 0 0,1 1 1))", "Invalid type of variable"},
      {"MULTILINESTRING(LINESTRINGM(0 0 0,1 1 1))", "Invalid command format: LINESTRINGM(0 0 0,1 1 1)"},
      {"COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(2 0,0 1))",
       "The last point of the previos line must be equal to the first point of the next line"},
      {"COMPOUNDCURVE(POINT(1 1))", "Invalid variable value: POINT(1 1)"},
      {"MULTICURVE(CX(0 0))", "Invalid variable value: CX(0 0)"},
      {"CURVEPOLYGON((0 0,1 1,1 0))", "The first and last points must be equal"},
      {"GEOMETRYCOLLECTION(POINT(2 3),LINESTRING(2 3 4,3 4 5))", "Invalid type of variable"},
      // EMPTY members where the server takes none, or of another dimension
      // than the members before them.
      {"POLYGON(EMPTY)", "'EMPTY' is not a valid floating point value"},
      {"COMPOUNDCURVE(EMPTY)", "Invalid variable value: EMPTY"},
      {"GEOMETRYCOLLECTION(EMPTY)", "Invalid variable value: EMPTY"},
      {"MULTIPOINT((1 2 3),EMPTY)", "Invalid type of variable"},
      {"GEOMETRYCOLLECTION(POINT(1 2 3),POINT EMPTY)", "Invalid type of variable"},
      {"POINT(1 Infinityx)", "'Infinityx' is not a valid floating point value"},
      {"LINESTRING(1 2,3 4)junk", "Invalid count of bracket"},
      // An M polygon record as a member: hex gives it the keyword "POLYGONM".
      {"MULTIPOLYGON(("
       "01030000400100000004000000000000000000000000000000000000000000000000000000000000000000F03F"
       "00000000000000000000000000000000000000000000F03F000000000000F03F0000000000000000000000000000000000000"
       "000000000000000000000000000))",
       "Invalid command format: POLYGON"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ReadError(text), message) << text;
}

// What a failed SetAsString leaves behind depends on how far it got. Once the keyword is
// recognised the old geometry is given up, and a fault in the body leaves null; a text refused at
// its keyword changes nothing.
TEST(GeoText, AFailedReadLeavesANullValue) {
  TZelgeoGeometry g("POINT(1 2)");
  // The keyword is good and the second number is not, so the failure comes from the number
  // conversion. The exact class matters here, where ReadError would accept any Exception.
  EXPECT_THROW(g.SetAsString("POINT(1 x)"), EConvertError);
  EXPECT_TRUE(g.GetIsNull());
  EXPECT_EQ(g.GetAsString(), "[null]");
  // A sniffing error keeps the geometry held.
  TZelgeoGeometry h("POINT(1 2)");
  // The unknown keyword is refused before the value held is touched.
  EXPECT_THROW(h.SetAsString("XPOINT(1 2)"), Exception);
  EXPECT_EQ(h.GetAsString(), "POINT(1 2)");
}

TEST(GeoText, NestingDeeperThanTheLimitIsRefused) {
  // Builds depth collections around one point, closed by as many brackets: nested(2) is
  // "GEOMETRYCOLLECTION(GEOMETRYCOLLECTION(POINT(1 2)))". The brackets must balance, or the text
  // would be refused for their count and not for its depth.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "GEOMETRYCOLLECTION(";
    return s + "POINT(1 2)" + std::string(static_cast<size_t>(depth), ')');
  };
  // The limit itself is still allowed, and the innermost point does not count towards it.
  EXPECT_EQ(ReadError(nested(ZelgeoMaxDepth)), "");
  // A search from the end limited to position 0 finds the prefix only at the very start, so this
  // asks whether the message begins with it. The rest of the message is left open.
  EXPECT_EQ(ReadError(nested(ZelgeoMaxDepth + 1)).rfind("Invalid variable value: ", 0), 0u);
  // Far past the limit it is enough that an error comes back: a reader that recursed through every
  // level before checking could run out of stack.
  EXPECT_NE(ReadError(nested(100000)), "");
}

// The first half calls CheckStringType alone, with no value built; the second half reads points
// and asks which typed accessors they answer to.
TEST(GeoText, SniffingPicksTheClass) {
  struct Case {
    const char* Text;
    // The number the call should return, and what it should leave in its flag argument.
    uint16_t Types, Flag;
  };
  // Only plain POINT cases expect a flag other than 0: two numbers give 0, three give 1 and four
  // give 3, while Z, M and ZM have type numbers of their own. "POINT( 1 2 )" gives 3 like four
  // numbers, having as many blanks inside its brackets; sniffing takes it although a full read
  // refuses it. A bare keyword is enough for the other types, so a sniffed type does not mean that
  // the text reads.
  const Case cases[] = {{"POINT(1 2)", 201, 0},        {"POINT(1 2 3)", 201, 1},
                        {"POINT(1 2 3 4)", 201, 3},    {"POINT EMPTY", 201, 0},
                        {"POINT( 1 2 )", 201, 3},      {"POINTZ(1 2 3)", 202, 0},
                        {"POINT M (1 2 3)", 203, 0},   {"POINT ZM (1 2 3 4)", 204, 0},
                        {"LINESTRING", 206, 0},        {"LINEARRING", 209, 0},
                        {"CIRCULARSTRING", 207, 0},    {"COMPOUNDCURVE", 217, 0},
                        {"CURVEPOLYGON", 219, 0},      {"TIN", 215, 0},
                        {"TRIANGLE", 208, 0},          {"MULTIPOINT", 210, 0},
                        {"MULTILINESTRING", 212, 0},   {"MULTIPOLYGON", 213, 0},
                        {"MULTICURVE", 218, 0},        {"MULTISURFACE", 220, 0},
                        {"POLYGON", 211, 0},           {"POLYHEDRALSURFACE", 216, 0},
                        {"GEOMETRYCOLLECTION", 214, 0}};
  for (const auto& c : cases) {
    // No case expects 99, so a call that leaves the flag unset fails the check below.
    uint16_t flag = 99;
    EXPECT_EQ(TZelgeoGeometry::CheckStringType(c.Text, flag), c.Types) << c.Text;
    EXPECT_EQ(flag, c.Flag) << c.Text;
  }
  TZelgeoGeometry p3("POINT(1 2 3)");
  EXPECT_NO_THROW(p3.GetAsPoint3D());
  // Three plain numbers do not make a Z point. The reverse does hold: the POINTZ value below
  // answers to both accessors.
  EXPECT_THROW(p3.GetAsPoint3DZ(), Exception);
  TZelgeoGeometry p3z("POINTZ(1 2 3)");
  EXPECT_NO_THROW(p3z.GetAsPoint3DZ());
  EXPECT_NO_THROW(p3z.GetAsPoint3D());
  TZelgeoGeometry p2("SRID=4326;POINT(1 2)");
  // The SRID prefix has to reach the point object itself, not just the text written back.
  EXPECT_EQ(p2.GetAsPoint2D()->GetSRID().GetAsCardinal(), 4326u);
  EXPECT_EQ(p2.GetAsPoint2D()->GetX(), 1.0);
}
