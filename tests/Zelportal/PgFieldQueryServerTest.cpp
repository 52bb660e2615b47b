// The PostgreSQL field classes as a query over a table of every kind gives
// them: the class per column, the server's text, writes only while editing,
// the same value object changed in place, and Cancel giving the old value
// back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "PortalSupport.h"
#include "Zelportal/PgDataSet.h"
#include "access/KdConsts.h"
#include "rtl/ResStrings.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;

struct Column {
  const char* Type;
  const char* Literal;  // the stored value
  const char* Good;     // a value the field takes while editing
  const char* Bad;      // a text the value refuses
  TFieldType FieldType;
  const char* ClassName;
};

const std::vector<Column>& Columns() {
  static const std::vector<Column> c = {
      {"numeric", "-12345678901234567890.125", "0.5", "12x", ftPgNumeric, "TPgNumericField"},
      {"date", "2024-02-29", "1999-12-31", "2024-13-45", ftPgDate, "TPgDateField"},
      {"time", "12:34:56", "01:02:03", "25:99", ftPgTime, "TPgTimeField"},
      {"timestamp", "2001-02-03 04:05:06", "2010-05-06 07:08:09", "not a time", ftPgTimeStamp,
       "TPgTimeStampField"},
      {"timestamptz", "2001-02-03 04:05:06+00", "2020-01-01 00:00:00+00", "x", ftPgTimeStamp,
       "TPgTimeStampField"},
      {"interval", "1 year 2 mons 3 days 04:05:06", "-1 days +02:00:00", "one day", ftPgInterval,
       "TPgIntervalField"},
      {"point", "(1,2)", "(3,4)", "(1,", ftPgPoint, "TPgGeometricField"},
      {"lseg", "[(0,0),(1,1.5)]", "[(2,2),(3,3)]", "[(0,0)", ftPgLSeg, "TPgGeometricField"},
      {"box", "(3,4),(1,2)", "(9,9),(0,0)", "(1,x),(3,4)", ftPgBox, "TPgGeometricField"},
      {"path", "[(0,0),(1,1),(2,0)]", "((0,0),(5,5))", "[(0,0),(1", ftPgPath, "TPgGeometricField"},
      {"polygon", "((0,0),(1,1),(2,0))", "((0,0),(4,4),(4,0))", "((0,0),(1,y))", ftPgPolygon,
       "TPgGeometricField"},
      {"circle", "<(1,2),3.5>", "<(0,0),1>", "<(1,2)", ftPgCircle, "TPgGeometricField"},
      {"line", "{1,-1,0.5}", "{2,-1,0}", "{1,z,0}", ftPgLine, "TPgGeometricField"},
  };
  return c;
}

class PgFieldQuery : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    FEnv = env;
    admin = std::make_unique<PgOracle>();
    ASSERT_TRUE(admin->Connected());
    ASSERT_TRUE(admin->Exec("SET DateStyle = ISO, YMD").Ok);
    ASSERT_TRUE(admin->Exec("SET IntervalStyle = postgres").Ok);
    ASSERT_TRUE(admin->Exec("SET TimeZone = 'UTC'").Ok);
    ASSERT_TRUE(admin->Exec("SET extra_float_digits = 1").Ok);
    std::string create = "CREATE TABLE " + FTable + " (k int PRIMARY KEY";
    std::string insert = "INSERT INTO " + FTable + " VALUES (1";
    for (size_t i = 0; i < Columns().size(); ++i) {
      create += ", c" + std::to_string(i) + " " + Columns()[i].Type;
      insert += std::string(", '") + Columns()[i].Literal + "'";
    }
    admin->Exec("DROP TABLE IF EXISTS " + FTable);
    auto r = admin->Exec(create + ", lo oid)");
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_TRUE(admin->Exec("GRANT ALL ON " + FTable + " TO " + FEnv->TrustUser).Ok);
    auto lo = admin->Exec("SELECT lo_from_bytea(0, '\\x0102')::int8");
    ASSERT_TRUE(lo.Ok) << lo.Error;
    FOid = lo.Scalar();
    ASSERT_TRUE(admin->Exec("ALTER LARGE OBJECT " + FOid + " OWNER TO " + FEnv->TrustUser).Ok);
    r = admin->Exec(insert + ", " + FOid + ")");
    ASSERT_TRUE(r.Ok) << r.Error;
    // The second row is all NULL.
    ASSERT_TRUE(admin->Exec("INSERT INTO " + FTable + " (k) VALUES (2)").Ok);

    Configure(conn, *FEnv, FEnv->TrustUser);
    conn.Options().SetEnablePgTimeStamps(true);
    conn.Options().SetEnableNumerics(true);
    conn.Connect();
    conn.PgIConnection()->ExecuteSQL("SET TimeZone = 'UTC'");
    query.SetConnection(&conn);
    query.SetSQL("SELECT * FROM " + FTable + " ORDER BY k");
    query.Open();
  }
  void TearDown() override {
    if (!admin) return;
    query.Close();
    conn.Disconnect();
    if (!FOid.empty()) admin->Exec("SELECT lo_unlink(" + FOid + ")");
    admin->Exec("DROP TABLE IF EXISTS " + FTable);
  }
  TField* Col(size_t i) { return query.FieldByName("c" + std::to_string(i)); }
  // Whether the server reads our text as the value it writes as want.
  bool SameValue(const Column& c, const String& ours, const std::string& want) {
    auto r = admin->Exec(std::string("SELECT ($1::") + c.Type + ")::text = $2", {ours, want});
    return r.Ok && r.Scalar() == "t";
  }
  std::string ServerText(const Column& c, const std::string& value) {
    auto r = admin->Exec(std::string("SELECT $1::") + c.Type + "::text", {value});
    EXPECT_TRUE(r.Ok) << r.Error;
    return r.Ok ? r.Scalar() : std::string();
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> admin;
  // Each case runs in a process of its own, beside the others.
  const std::string FTable = "zel_pgfield_query_" + std::to_string(getpid());
  std::string FOid;
  TPgConnection conn{nullptr};
  TPgQuery query{nullptr};
};

TEST_F(PgFieldQuery, PgFieldQueryGivesTheClassesAndTheServersText) {
  for (size_t i = 0; i < Columns().size(); ++i) {
    const Column& c = Columns()[i];
    SCOPED_TRACE(c.Type);
    TField* f = Col(i);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ClassName(), c.ClassName);
    EXPECT_EQ(f->DataType(), c.FieldType);
    EXPECT_FALSE(f->IsNull());
    EXPECT_TRUE(SameValue(c, f->GetAsString(), ServerText(c, c.Literal))) << f->GetAsString();
    EXPECT_TRUE(f->GetAsVariant().IsString());
  }
  auto* lo = dynamic_cast<TPgLargeObjectField*>(query.FieldByName("lo"));
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->DataType(), ftPgLargeObject);
  EXPECT_EQ(std::to_string(uint32_t(lo->GetAsInteger())), FOid);
  EXPECT_FALSE(lo->IsNull());
  ASSERT_NE(lo->GetAsLargeObject(), nullptr);
  EXPECT_EQ(lo->GetAsLargeObject()->GetConnection(), conn.IConnection());

  // The all-NULL row.
  query.Next();
  for (size_t i = 0; i < Columns().size(); ++i) {
    SCOPED_TRACE(Columns()[i].Type);
    TField* f = Col(i);
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->GetAsVariant().IsNull());
    if (f->DataType() != ftPgInterval) {
      EXPECT_EQ(f->GetAsString(), "");
    }
  }
  auto* n = static_cast<TPgNumericField*>(Col(0));
  EXPECT_EQ(n->GetAsFloat(), 0.0);
  EXPECT_EQ(n->GetAsLargeInt(), 0);
  EXPECT_EQ(BcdToStr(n->GetAsBCD()), "0");
  EXPECT_TRUE(lo->IsNull());
  EXPECT_EQ(lo->GetAsInteger(), 0);
}

TEST_F(PgFieldQuery, PgFieldQueryWritesOnlyWhileEditingAndCancelRestores) {
  for (size_t i = 0; i < Columns().size(); ++i) {
    const Column& c = Columns()[i];
    SCOPED_TRACE(c.Type);
    query.First();
    TField* f = Col(i);
    const String before = f->GetAsString();
    TSharedObject* object = f->GetAsObject();

    // Browse state: refused, and the record's object is untouched.
    try {
      f->SetAsString(c.Good);
      ADD_FAILURE() << "a setter wrote outside editing";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(String(e.what()), LoadResString(SNotEditing));
    }
    EXPECT_EQ(f->GetAsString(), before);
    EXPECT_THROW(f->SetAsString(""), EDatabaseError);
    EXPECT_FALSE(f->IsNull());

    query.Edit();
    // Bad text and a variant of the wrong kind: the value and the modified
    // flag stay.
    EXPECT_THROW(f->SetAsString(c.Bad), Exception);
    EXPECT_EQ(f->GetAsString(), before);
    EXPECT_FALSE(query.Modified());
    // A Boolean is an ordinal to a NUMERIC field, a date to a time stamp.
    const Variant wrong = f->DataType() == ftPgNumeric ? Variant::FromDateTime(1.0) : Variant(true);
    try {
      f->SetValue(wrong);
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(String(e.what()), LoadResString(SCannotConvertType));
    }
    EXPECT_EQ(f->GetAsString(), before);
    EXPECT_FALSE(query.Modified());

    // A good value: the same object, changed, the record modified.
    TSharedObject* handle = f->GetAsObject();
    f->SetAsString(c.Good);
    EXPECT_EQ(f->GetAsObject(), handle);
    EXPECT_TRUE(query.Modified());
    EXPECT_TRUE(SameValue(c, f->GetAsString(), ServerText(c, c.Good))) << f->GetAsString();
    // The empty text clears it; a refused text leaves it null; a good one
    // gives it a value again.
    f->SetAsString("");
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->GetAsVariant().IsNull());
    EXPECT_THROW(f->SetAsString(c.Bad), Exception);
    EXPECT_TRUE(f->IsNull());
    f->SetAsString(c.Good);
    EXPECT_FALSE(f->IsNull());
    EXPECT_TRUE(SameValue(c, f->GetAsString(), ServerText(c, c.Good))) << f->GetAsString();

    // Cancel gives the stored value back, in the record's own object.
    query.Cancel();
    EXPECT_FALSE(f->IsNull());
    EXPECT_EQ(f->GetAsString(), before);
    EXPECT_EQ(f->GetAsObject(), object);
    // The other record is not touched either.
    query.Next();
    EXPECT_TRUE(f->IsNull());
  }
}

TEST_F(PgFieldQuery, PgFieldQueryLargeObjectOidOnlyWhileEditing) {
  auto* lo = static_cast<TPgLargeObjectField*>(query.FieldByName("lo"));
  const int32_t oid = lo->GetAsInteger();
  EXPECT_THROW(lo->SetAsInteger(oid + 1), EDatabaseError);
  EXPECT_EQ(lo->GetAsInteger(), oid);
  query.Edit();
  lo->SetAsInteger(oid + 1);
  EXPECT_EQ(lo->GetAsInteger(), oid + 1);
  EXPECT_TRUE(query.Modified());
  query.Cancel();
  EXPECT_EQ(lo->GetAsInteger(), oid);
}

// A refcursor column gives the cursor field with its cursor typed.
TEST_F(PgFieldQuery, PgFieldQueryCursorColumn) {
  const std::string fn = FTable + "_cursor";
  auto r = admin->Exec("CREATE OR REPLACE FUNCTION " + fn +
                       "() RETURNS refcursor LANGUAGE plpgsql AS $$ DECLARE c refcursor; BEGIN OPEN c FOR "
                       "SELECT 1; RETURN c; END $$");
  ASSERT_TRUE(r.Ok) << r.Error;
  conn.StartTransaction();
  TPgQuery q(nullptr);
  q.SetConnection(&conn);
  q.SetSQL("SELECT " + fn + "() AS c");
  q.Open();
  auto* f = dynamic_cast<TPgCursorField*>(q.FieldByName("c"));
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->GetAsCursor(), nullptr);
  EXPECT_EQ(static_cast<TSharedObject*>(f->GetAsCursor()), f->GetAsObject());
  q.Close();
  conn.Rollback();
  admin->Exec("DROP FUNCTION " + fn + "()");
}

// PostGIS geometries through a query: the field class, the server's EWKT,
// a refused text keeping the geometry, Cancel restoring it.
TEST(PgFieldQueryPostGis, PgFieldQueryZelgeoKeepsItsGeometry) {
  ZEL_REQUIRE_SERVER(env);
  // A database of its own: two sessions creating the extension at once
  // collide.
  const std::string db = "zel_pgfield_query_gis";
  PgOracle admin;
  zeltest::EnsureDatabase(admin, db);
  PgOracle gis(env->AdminConnInfo() + " dbname=" + db);
  ASSERT_TRUE(gis.Exec("SET client_min_messages = warning").Ok);
  auto r = gis.Exec("CREATE EXTENSION IF NOT EXISTS postgis");
  ASSERT_TRUE(r.Ok) << r.Error;
  const std::string table = "zel_pgfield_geo_" + std::to_string(getpid());
  gis.Exec("DROP TABLE IF EXISTS " + table);
  ASSERT_TRUE(gis.Exec("CREATE TABLE " + table + " (k int PRIMARY KEY, g geometry)").Ok);
  ASSERT_TRUE(gis.Exec("GRANT ALL ON " + table + " TO " + env->TrustUser).Ok);
  r = gis.Exec("INSERT INTO " + table +
               " VALUES (1, 'SRID=4326;POINT(1 2)'), (2, 'SRID=3857;POLYGON((0 0,4 0,4 4,0 0))'), (3, NULL)");
  ASSERT_TRUE(r.Ok) << r.Error;
  auto want = gis.Exec("SELECT ST_AsEWKT(g) FROM " + table + " ORDER BY k");
  ASSERT_TRUE(want.Ok) << want.Error;

  TPgConnection conn(nullptr);
  Configure(conn, *env, env->TrustUser, db);
  conn.Connect();
  TPgQuery query(nullptr);
  query.SetConnection(&conn);
  query.SetSQL("SELECT * FROM " + table + " ORDER BY k");
  query.Open();
  auto* f = dynamic_cast<TZelgeoField*>(query.FieldByName("g"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->DataType(), ftZelgeo);
  for (int row = 0; row < 2; ++row) {
    String ours = f->GetAsString();
    auto same = gis.Exec(
        "SELECT ST_Equals($1::geometry, $2::geometry) AND ST_SRID($1::geometry) = ST_SRID($2::geometry)",
        {ours, *want.Rows[size_t(row)][0]});
    EXPECT_EQ(same.Scalar(), "t") << ours << " " << same.Error;
    query.Next();
  }
  // NULL: the geometry's own text stays readable, the value is Null.
  EXPECT_TRUE(f->IsNull());
  EXPECT_TRUE(f->GetAsVariant().IsNull());

  query.First();
  const String before = f->GetAsString();
  EXPECT_THROW(f->SetAsString("SRID=4326;POINT(5 6)"), EDatabaseError);
  query.Edit();
  for (const char* bad : {"POINT(1 2) trailing", "POINT(1", "NOTAGEOMETRY(1 2)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(f->SetAsString(bad), Exception);
    EXPECT_EQ(f->GetAsString(), before);
    EXPECT_FALSE(query.Modified());
  }
  f->SetAsString("SRID=4326;POINT(5 6)");
  EXPECT_TRUE(query.Modified());
  EXPECT_EQ(gis.Exec("SELECT ST_AsEWKT($1::geometry)", {f->GetAsString()}).Scalar(), "SRID=4326;POINT(5 6)");
  query.Cancel();
  EXPECT_EQ(f->GetAsString(), before);
  query.Close();
  conn.Disconnect();
  gis.Exec("DROP TABLE IF EXISTS " + table);
}

}  // namespace
}  // namespace zel
