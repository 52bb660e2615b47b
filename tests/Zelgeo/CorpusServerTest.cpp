// The server as the oracle: PostGIS makes the hex EWKB of random
// geometries of every kind, dimension and SRID; our hex must be the same
// bytes, and PostGIS must read our EWKT back as the same geometry, every
// coordinate bit for bit.
#include <gtest/gtest.h>

#include "Zelgeo/Zelgeo.h"
#include "support/GeoCorpus.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

using namespace zel;

namespace {

struct Sample {
  std::string Source;  // the EWKT given to the server
  std::string Hex;     // the server's hex EWKB of it
};

// PostGIS's hex EWKB for each text, read in one query.
std::vector<Sample> ServerSamples(zeltest::PgOracle& pg, const std::vector<std::string>& texts) {
  std::vector<Sample> out;
  for (const auto& text : texts) {
    auto r = pg.Exec("SELECT ST_GeomFromEWKT($1)::text", {text});
    EXPECT_TRUE(r.Ok) << text << ": " << r.Error;
    if (r.Ok) out.push_back({text, r.Scalar()});
  }
  return out;
}

std::vector<std::string> CorpusTexts(uint64_t seed) {
  zeltest::GeoCorpus corpus(seed);
  std::vector<std::string> texts;
  for (const auto& kind : zeltest::GeoCorpus::Kinds())
    for (int dim = 0; dim < 4; ++dim)
      for (uint32_t srid : {0u, 4326u, 999999u}) {
        texts.push_back(corpus.Make(kind, dim, srid, true));
        for (int i = 0; i < 4; ++i) texts.push_back(corpus.Make(kind, dim, srid));
      }
  for (int i = 0; i < 200; ++i) texts.push_back(corpus.Any());
  return texts;
}

}  // namespace

TEST(GeoCorpusServer, HexIsTheServersAndTheServerReadsOurTextBackExactly) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto samples = ServerSamples(pg, CorpusTexts(20261226));
  ASSERT_GT(samples.size(), 700u);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.Source);
    // Read through the text setter (hex sniffed) and through the hex setter.
    TZelgeoGeometry fromText;
    ASSERT_NO_THROW(fromText.SetAsString(s.Hex));
    EXPECT_EQ(fromText.GetAsBinary(), s.Hex);
    TZelgeoGeometry fromHex;
    ASSERT_NO_THROW(fromHex.SetAsBinary(s.Hex));
    EXPECT_EQ(fromHex.GetAsBinary(), s.Hex);
    EXPECT_FALSE(fromHex.GetIsNull());

    String ewkt;
    ASSERT_NO_THROW(ewkt = fromText.GetAsString());
    EXPECT_EQ(fromHex.GetAsString(), ewkt);
    auto r = pg.Exec(
        "SELECT ST_OrderingEquals(a, b), a::text FROM "
        "(SELECT ST_GeomFromEWKT($1) a, $2::geometry b) t",
        {ewkt, s.Hex});
    ASSERT_TRUE(r.Ok) << ewkt << ": " << r.Error;
    EXPECT_EQ(r.Rows[0][0].value_or(""), "t") << ewkt;
    // Bit-exact: the server's hex of our text is the hex we started from.
    EXPECT_EQ(r.Rows[0][1].value_or(""), s.Hex) << ewkt;

    // Our own reader takes our text back too.
    TZelgeoGeometry again;
    ASSERT_NO_THROW(again.SetAsString(ewkt)) << ewkt;
    EXPECT_EQ(again.GetAsBinary(), s.Hex);
  }
}

// Values whose text tells little of them: EMPTY members (no ordinates to
// count for the dimension), NaN and infinite ordinates. For each, from the
// server's own hex: our hex is the server's, the server reads our text back
// as the same geometry, and our reader takes the server's texts (extended and
// ISO) to the same hex. "Infinity" the server writes but does not read: there
// our text must be the server's.
TEST(GeoCorpusServer, EmptyMembersAndSpecialOrdinatesMatchTheServer) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  const char* texts[] = {
      "MULTIPOINT Z (EMPTY,(1 2 3))",
      "MULTIPOINT ZM (EMPTY,(1 2 3 4))",
      "MULTIPOINT Z (EMPTY)",
      "MULTIPOINT(EMPTY,(1 2))",
      "SRID=4326;MULTIPOLYGON M (EMPTY)",
      "MULTILINESTRING Z (EMPTY,(1 2 3,4 5 6))",
      "MULTICURVE Z (EMPTY,CIRCULARSTRING EMPTY,(1 2 3,4 5 6))",
      "MULTISURFACE(EMPTY,CURVEPOLYGON EMPTY)",
      "GEOMETRYCOLLECTION Z (POINT EMPTY)",
      "GEOMETRYCOLLECTION ZM (POINT EMPTY,LINESTRING EMPTY)",
      "GEOMETRYCOLLECTION Z (MULTIPOINT Z (EMPTY,(1 2 3)),POINT(4 5 6))",
      "GEOMETRYCOLLECTION(POINT EMPTY,LINESTRING(1 2,3 4))",
      "GEOMETRYCOLLECTION(TRIANGLE EMPTY,GEOMETRYCOLLECTION EMPTY)",
      "TRIANGLE EMPTY",
      "SRID=3857;TRIANGLE Z EMPTY",
      "POINT(NaN 2)",
      "POINT Z (1 2 NaN)",
      "LINESTRING(NaN 1,2 3)",
      "MULTIPOINT((NaN 1),(2 3))",
      "POINT(1e400 -1e400)",
      "LINESTRING M (0 0 1e400,1 1 2)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto server = pg.Exec(
        "SELECT g::text, ST_AsEWKT(g), ST_AsText(g), ST_SetSRID(g, 0)::text FROM ST_GeomFromEWKT($1) g",
        {std::string(text)});
    ASSERT_TRUE(server.Ok) << server.Error;
    const std::string hex = server.Rows[0][0].value_or(""), ewkt = server.Rows[0][1].value_or("");
    const std::string iso = server.Rows[0][2].value_or(""), isoHex = server.Rows[0][3].value_or("");

    TZelgeoGeometry g;
    ASSERT_NO_THROW(g.SetAsBinary(hex));
    EXPECT_EQ(g.GetAsBinary(), hex);
    String ours;
    ASSERT_NO_THROW(ours = g.GetAsString());
    if (ewkt.find("Infinity") != std::string::npos) {
      EXPECT_EQ(ours, ewkt);
    } else {
      auto back = pg.Exec("SELECT ST_OrderingEquals(b, $2::geometry), b::text FROM ST_GeomFromEWKT($1) b",
                          {ours, hex});
      ASSERT_TRUE(back.Ok) << "written as " << ours << ": " << back.Error;
      EXPECT_EQ(back.Rows[0][0].value_or(""), "t") << ours;
      EXPECT_EQ(back.Rows[0][1].value_or(""), hex) << ours;
    }

    // The server's own texts. Its extended text writes a multipoint's members
    // without brackets, which is not read here, and drops the Z that an
    // EMPTY member would need, so that it cannot read that text itself.
    TZelgeoGeometry fromIso;
    ASSERT_NO_THROW(fromIso.SetAsString(iso)) << iso;
    EXPECT_EQ(fromIso.GetAsBinary(), isoHex) << iso;
    auto readable = pg.Exec("SELECT ST_GeomFromEWKT($1)::text = $2", {ewkt, hex});
    if (ewkt.find("MULTIPOINT") == std::string::npos && readable.Ok && readable.Scalar() == "t") {
      TZelgeoGeometry fromEwkt;
      ASSERT_NO_THROW(fromEwkt.SetAsString(ewkt)) << ewkt;
      EXPECT_EQ(fromEwkt.GetAsBinary(), hex) << ewkt;
    }
  }
}

// Shortest exact text: digits that 15 significant digits would drop reach
// the server.
TEST(GeoCorpusServer, OrdinatesKeepEveryDigit) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  TZelgeoGeometry g("POINT(0.30000000000000004 -1.7976931348623157e+308)");
  auto r = pg.Exec(
      "SELECT ST_X(g) = 0.1::float8 + 0.2::float8, ST_Y(g) = -1.7976931348623157e+308::float8 "
      "FROM ST_GeomFromEWKT($1) g",
      {g.GetAsString()});
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Rows[0][0].value_or(""), "t") << g.GetAsString();
  EXPECT_EQ(r.Rows[0][1].value_or(""), "t") << g.GetAsString();
}

// Members that are EMPTY inside a value the server holds: our text must name
// them EMPTY, as the server writes them, so that the server reads it back.
TEST(GeoCorpusServer, EmptyMembersAreWrittenSoTheServerReadsThem) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  const char* texts[] = {
      "MULTIPOINT(EMPTY,(1 2))",
      "MULTILINESTRING(EMPTY,(1 2,3 4))",
      "SRID=4326;MULTIPOLYGON(((0 0,1 0,1 1,0 0)),EMPTY)",
      "MULTICURVE(CIRCULARSTRING EMPTY,(0 0,1 1))",
      "MULTICURVE(EMPTY)",
      "MULTISURFACE(EMPTY,CURVEPOLYGON EMPTY)",
      "GEOMETRYCOLLECTION(POINT EMPTY,MULTIPOINT(EMPTY),LINESTRING(1 2,3 4))",
  };
  for (const char* text : texts) {
    auto server = pg.Exec("SELECT ST_GeomFromEWKT($1)::text", {std::string(text)});
    ASSERT_TRUE(server.Ok) << text << ": " << server.Error;
    TZelgeoGeometry g;
    ASSERT_NO_THROW(g.SetAsBinary(server.Scalar())) << text;
    String ewkt;
    ASSERT_NO_THROW(ewkt = g.GetAsString()) << text;
    auto back = pg.Exec("SELECT ST_GeomFromEWKT($1)::text", {ewkt});
    ASSERT_TRUE(back.Ok) << text << " written as " << ewkt << ": " << back.Error;
    EXPECT_EQ(back.Scalar(), server.Scalar()) << text << " written as " << ewkt;
  }
}
