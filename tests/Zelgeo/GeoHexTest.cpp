// Hex EWKB: the frame, ordinates and SRIDs, and hostile or broken hex.
#include <gtest/gtest.h>

#include <cmath>

#include "Zelgeo/Zelgeo.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// The bits of 1.0 are 3FF0000000000000; with the lowest byte first they read 000000000000F03F. The
// cases below join such 16-digit pieces into ordinates.
const std::string kOne = "000000000000F03F";  // 1.0, little-endian
const std::string kTwo = "0000000000000040";  // 2.0

// Gives the message of the refusal, or an empty string when the hex is accepted. An exception
// outside the Exception family is not caught here and fails the calling test.
std::string SetAsBinaryError(const std::string& hex) {
  try {
    TZelgeoGeometry g;
    g.SetAsBinary(hex);
    return "";
  } catch (const Exception& e) {
    return e.GetMessage();
  }
}

// The same through the text setter, which has to recognise the hex by itself, so that the two
// paths can be compared message for message.
std::string SetAsStringError(const std::string& hex) {
  try {
    TZelgeoGeometry g;
    g.SetAsString(hex);
    return "";
  } catch (const Exception& e) {
    return e.GetMessage();
  }
}

}  // namespace

// A null geometry still has a binary form: byte order 01 and a type word of zero. A null point
// writes NaN for both ordinates, the same bytes that the next test reads as POINT EMPTY.
TEST(GeoHex, NewValueAndFrames) {
  TZelgeoGeometry g;
  EXPECT_TRUE(g.GetIsNull());
  EXPECT_EQ(g.GetAsString(), "[null]");
  EXPECT_EQ(g.GetAsBinary(), "0100000000");
  TZelgeoPoint2D p;
  EXPECT_EQ(p.GetAsString(), "[null]");
  EXPECT_EQ(p.GetAsBinary(), "0101000000000000000000F87F000000000000F87F");
}

TEST(GeoHex, ReadsTheServersHex) {
  // After byte order 01 comes the type word, lowest byte first: 010000E0 is E0000001, kind 1 with
  // flags 80 for Z, 40 for M and 20 for SRID. E6100000 is then 10E6, or 4326. A Z line with points
  // is written without its Z, since three ordinates show it; the M line and the empty Z line have
  // to name theirs.
  const std::pair<std::string, const char*> cases[] = {
      {"0101000000" + kOne + kTwo, "POINT(1 2)"},
      {"0101000020E6100000" + kOne + kTwo, "SRID=4326;POINT(1 2)"},
      {"0101000080" + kOne + kTwo + kOne, "POINTZ(1 2 1)"},
      {"0101000040" + kOne + kTwo + kOne, "POINTM(1 2 1)"},
      {"01010000C0" + kOne + kTwo + kOne + kTwo, "POINTZM(1 2 1 2)"},
      {"01010000E0E6100000" + kOne + kTwo + kOne + kTwo, "SRID=4326;POINTZM(1 2 1 2)"},
      {"0101000000000000000000F87F000000000000F87F", "POINT EMPTY"},
      {"010200004002000000" + kOne + kTwo + kOne + kTwo + kOne + kTwo, "LINESTRINGM(1 2 1,2 1 2)"},
      {"010200008002000000" + kOne + kTwo + kOne + kTwo + kOne + kTwo, "LINESTRING(1 2 1,2 1 2)"},
      {"010200000000000000", "LINESTRING EMPTY"},
      {"0102000020E610000000000000", "SRID=4326;LINESTRING EMPTY"},
      {"010200008000000000", "LINESTRINGZ EMPTY"},
      {"010700000000000000", "GEOMETRYCOLLECTION EMPTY"},
      {"010400000000000000", "MULTIPOINT EMPTY"},
      {"011100000000000000", "TRIANGLE EMPTY"},
  };
  for (const auto& [hex, text] : cases) {
    SCOPED_TRACE(hex);
    // Both setters: EMPTY collections stay EMPTY, not null, either way.
    TZelgeoGeometry a, b;
    ASSERT_NO_THROW(a.SetAsString(hex));
    ASSERT_NO_THROW(b.SetAsBinary(hex));
    EXPECT_EQ(a.GetAsString(), text);
    EXPECT_EQ(b.GetAsString(), text);
    EXPECT_FALSE(b.GetIsNull());
    // Writing must give back the very digits that were read, flags and SRID included.
    EXPECT_EQ(a.GetAsBinary(), hex);
    EXPECT_EQ(b.GetAsBinary(), hex);
  }
}

TEST(GeoHex, RefusesBrokenHexWithItsMessage) {
  const std::string point = "0101000000" + kOne + kTwo;
  // The messages quote the field refused or the digits still unread. In "010100" the byte order
  // takes 01, and the 0100 left is too short for an eight-digit type word. FFFFFFFF claims
  // 4294967295 members, which the few digits after it cannot hold.
  const std::pair<std::string, std::string> cases[] = {
      {"0001000000" + kOne + kTwo, "Invalid variable value: 00"},
      {"00000000013FF00000000000004000000000000000", "Invalid variable value: 00000001"},
      {"01E9030000" + kOne + kTwo, "Invalid variable value: E9030000"},
      {"010100", "Invalid value length: 0100"},
      {"0101000010" + kOne + kTwo, "Invalid variable value: 01000010"},
      {"0101000000" + kOne, "Invalid variable value: " + kOne},
      {point + "0", "Invalid variable value: " + kOne + kTwo + "0"},
      {"0101000080" + kOne + kTwo + kOne + "00", "Invalid value length: " + kOne + kTwo + kOne + "00"},
      {"0102000000020000", "Invalid value length: 0200"},
      {"0102000000010000000" + kOne, "Invalid variable value: 0" + kOne},
      {"0101000020E610", "Invalid value length: E610"},
      {"0102000000FFFFFFFF" + kOne + kTwo, "Invalid variable value: "},
      {"0107000000FFFFFFFF" + point, "Invalid value length: "},
      {"0103000000FFFFFFFF", "Invalid value length: "},
      {"010300000001000000030000000000000000000000000000000000000000" + kOne + kOne + "0000000000000000" +
           kOne + kOne,
       "The first and last points must be equal"},
      {"01070000800100000001010000000000000000000000000000000000F03F", "Invalid type of variable"},
      {"010700000001000000" + point + "00", "Invalid value length: " + point + "00"},
  };
  for (const auto& [hex, message] : cases) {
    std::string viaBinary = SetAsBinaryError(hex), viaString = SetAsStringError(hex);
    // Only the start is compared, because the rows with huge counts give just the fixed part of
    // the message. Accepted hex yields an empty string and fails here.
    EXPECT_EQ(viaBinary.substr(0, message.size()), message) << hex;
    EXPECT_EQ(viaString, viaBinary) << hex;
  }
  // A geometry object itself refuses a big-endian text by its first byte.
  TZelgeoPoint2D p;
  try {
    // The table holds this same text, where the geometry wrapper complains of 00000001; the point
    // stops earlier, at the two digits of the byte order.
    p.SetAsBinary("00000000013FF00000000000004000000000000000");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), "Invalid variable value: 00");
  }
}

TEST(GeoHex, APartReadLeavesOnlyWholeMembers) {
  TZelgeoGeometry g("MULTIPOINT((5 6))");
  const std::string member = "0101000000" + kOne + kTwo;
  // The header promises three members. The first is whole, the second breaks off after one of its
  // three ordinates, and the third is absent.
  EXPECT_THROW(g.SetAsBinary("010400000003000000" + member + "0101000080" + kOne), Exception);
  // The cast is unchecked; it relies on the value being a multipoint, as both the text and the hex
  // say.
  auto* mp = static_cast<TZelgeoBaseCollection*>(g.GetValue());
  // One member, not the three promised: the failed read must leave no unfilled places, or the
  // write below would meet them.
  ASSERT_EQ(mp->GetCount(), 1u);
  EXPECT_NE(mp->GetGeom(0), nullptr);
  EXPECT_NO_THROW(g.GetAsBinary());
}

TEST(GeoHex, NestingDeeperThanTheLimitIsRefused) {
  // Wraps one point in the given number of collections, each an 18-digit header with a count of 1.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "010700000001000000";
    return s + "0101000000" + kOne + kTwo;
  };
  // The limit itself is still accepted and one level more is refused. At 200000 levels, some 3.6
  // million digits, the reader must answer with a message and not run out of stack.
  EXPECT_EQ(SetAsStringError(nested(ZelgeoMaxDepth)), "");
  EXPECT_EQ(SetAsStringError(nested(ZelgeoMaxDepth + 1)).rfind("Invalid variable value: ", 0), 0u);
  EXPECT_NE(SetAsBinaryError(nested(200000)), "");
}

TEST(GeoHex, CoordinatesAndSRIDs) {
  TZelgeoCoordinate c;
  EXPECT_TRUE(c.GetIsNull());
  c.SetAsEWKB("000000000000F03F");
  EXPECT_EQ(c.GetAsDouble(), 1.0);
  // SetAsHex takes the highest byte first, SetAsEWKB the lowest first, so these two different
  // texts both mean 1.0.
  c.SetAsHex("3FF0000000000000");
  EXPECT_EQ(c.GetAsDouble(), 1.0);
  EXPECT_EQ(c.GetAsEWKB(), "000000000000F03F");
  EXPECT_EQ(c.GetAsWKB(), "3FF0000000000000");
  try {
    // Fifteen digits, one short of a double.
    c.SetAsHex("3FF000000000000");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), "Invalid value length: 3FF000000000000");
  }
  EXPECT_THROW(c.SetAsEWKB("000000000000F0XF"), EConvertError);
  // Blank text clears the 1.0 held before and makes the coordinate null; reading it as a number
  // then raises instead of giving 0.
  c.SetAsWKT("  ");
  EXPECT_TRUE(c.GetIsNull());
  try {
    c.GetAsDouble();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), "Variable not allow the null value");
  }
  // This value needs 17 significant digits; cut to 15 it would read back as 0.3 and the sum below
  // would differ.
  c.SetAsWKT("0.30000000000000004");
  EXPECT_EQ(c.GetAsWKT(), "0.30000000000000004");
  EXPECT_EQ(c.GetAsDouble(), 0.1 + 0.2);
  // NaN means empty, which is a state apart from null, and a later number ends it.
  c.SetAsDouble(std::nan(""));
  EXPECT_TRUE(c.GetIsEmpty());
  c.SetAsDouble(5);
  EXPECT_FALSE(c.GetIsEmpty());

  TZelgeoSRID srid(4326);
  EXPECT_EQ(srid.GetAsString(), "4326");
  // 4326 is 10E6 in hex: 000010E6 with the highest byte first, E6100000 with the lowest first.
  EXPECT_EQ(srid.GetAsWKB(), "000010E6");
  EXPECT_EQ(srid.GetAsEWKB(), "E6100000");
  srid.SetAsEWKB("E6100000");
  EXPECT_EQ(srid.GetAsCardinal(), 4326u);
  srid.SetAsWKB("000010E6");
  EXPECT_EQ(srid.GetAsCardinal(), 4326u);
  // Seven decimal digits are refused, and so are nine hex digits where eight are due. Empty text,
  // however, is accepted and resets the SRID to 0.
  EXPECT_THROW(srid.SetAsWKT("1234567"), Exception);
  EXPECT_THROW(srid.SetAsEWKB("E61000000"), Exception);
  srid.SetAsWKT("");
  EXPECT_EQ(srid.GetAsCardinal(), 0u);
}
