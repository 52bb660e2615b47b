// The frame's data set over the engine's own record set against the scratch
// cluster: a mixed query read as libpq reads it, and the edit buffer's value
// objects (rows, large objects, blobs) undone by Cancel and kept by Post.
#include <gtest/gtest.h>

#include <type_traits>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/RowValues.h"
#include "access/Blob.h"
#include "components/KdAccess.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

namespace zel {
namespace {

using zeltest::PgOracle;

// A connection component of the frame that names the engine's connection.
class TTestPgConnection : public TCustomKdConnection {
public:
  explicit TTestPgConnection(const zeltest::ServerEnv& env) : TCustomKdConnection(nullptr), FEnv(env) {
    SetServer(env.Host);
    SetUsername(env.Admin);
    LoginPrompt = false;
  }
  ~TTestPgConnection() override { Destroying(); }
  bool Composites = false;
  // The extended protocol: parameters go apart from the statement.
  bool Extended = false;

protected:
  TVqConnectionClass GetIConnectionClass() const override {
    return [] { return std::make_unique<TPgSQLConnection>(); };
  }
  void SetConnectionProps(TVqConnection& c) override {
    c.SetProp(prDatabase, Variant(String(FEnv.Database)));
    c.SetProp(prPort, Variant(int32_t(FEnv.Port)));
    c.SetProp(prEnableComposites, Variant(Composites));
    if (Extended) c.SetProp(prProtocolVersion, Variant(int32_t(TProtocolVersion::pv30)));
  }

private:
  const zeltest::ServerEnv& FEnv;
};

// The frame's map, and the engine's large objects as blob fields.
class TTestPgFieldTypeMap : public TKdFieldTypeMap {
public:
  TFieldType GetFieldType(uint16_t dataType) const override {
    return dataType == dtPgLargeObject ? ftBlob : TKdFieldTypeMap::GetFieldType(dataType);
  }
};

// A data set of the frame that names the engine's record set.
class TTestPgDataSet : public TCustomKdDataSet {
public:
  using TCustomKdDataSet::TCustomKdDataSet;
  ~TTestPgDataSet() override { Destroying(); }
  // Posts into the records only: writing to the server is the updater's.
  bool LocalPost = false;
  // The engine declares the parameters' types to the server.
  bool ParamTypes = false;
  bool CanModify() const override { return LocalPost || TCustomKdDataSet::CanModify(); }

protected:
  void InternalPost() override {
    if (LocalPost)
      TDataSet::InternalPost();
    else
      TCustomKdDataSet::InternalPost();
  }
  const TKdFieldTypeMap& FieldTypeMap() const override {
    static const TTestPgFieldTypeMap map;
    return map;
  }
  std::unique_ptr<TVqRecordSet> CreateIRecordSet() override {
    std::unique_ptr<TVqRecordSet> rs = TCustomKdDataSet::CreateIRecordSet();
    EXPECT_NE(dynamic_cast<TPgSQLRecordSet*>(rs.get()), nullptr);
    EXPECT_NE(dynamic_cast<TPgSQLCommand*>(rs->GetCommand()), nullptr);
    rs->SetProp(prUseParamTypes, Variant(ParamTypes));
    return rs;
  }
};

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\\x";
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class DataSetServer : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    FEnv = env;
    pg = std::make_unique<PgOracle>();
    ASSERT_TRUE(pg->Connected());
  }
  // True when the server reads ours and its own text of type as one value.
  bool SameValue(const std::string& type, const std::string& ours, const std::string& server) {
    if (ours == server) return true;
    return pg->Exec("SELECT ($1::" + type + ") IS NOT DISTINCT FROM ($2::" + type + ")", {ours, server})
               .Scalar() == "t";
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> pg;
};

// Row for row, in blocks smaller than the result: every value as libpq
// reads it, NULLs where libpq has them, and the count of the rows so far.
TEST_F(DataSetServer, DataSetOverTheEngineReadsAMixedQueryAsLibpq) {
  static_assert(std::is_same_v<decltype(std::declval<TDataSet&>().RecordCount()), int64_t>);
  const std::vector<std::string> types = {"int2",   "int4",    "int8", "text",  "bool",
                                          "float8", "numeric", "date", "bytea", "varchar"};
  const std::string sql =
      "SELECT (g - 30)::int2 AS a, CASE WHEN g % 7 = 0 THEN NULL ELSE g * 1000003 END::int4 AS b,"
      " (g::int8 << 40) * (CASE WHEN g % 2 = 0 THEN -1 ELSE 1 END) AS c,"
      " CASE WHEN g % 5 = 0 THEN NULL ELSE repeat('x''y;', g % 4) || g END AS d, g % 3 = 0 AS e,"
      " g / 7.0::float8 AS f, (g * 12345.678)::numeric(12,3) AS h, DATE '2000-02-27' + g AS i,"
      " CASE WHEN g % 6 = 0 THEN NULL ELSE decode(md5(g::text), 'hex') END AS j,"
      " ''::varchar AS k FROM generate_series(1, 61) g ORDER BY g";
  zeltest::PgResult want = pg->Exec(sql);
  ASSERT_TRUE(want.Ok) << want.Error;
  ASSERT_EQ(want.Rows.size(), 61u);

  TTestPgConnection c(*FEnv);
  TTestPgDataSet ds(nullptr);
  ds.SetConnection(&c);
  ds.SetSQL(sql);
  ds.SetFetchRows(8);
  ds.Open();
  ASSERT_EQ(ds.FieldCount(), int(types.size()));
  size_t row = 0;
  for (; !ds.Eof(); ds.Next(), ++row) {
    ASSERT_LT(row, want.Rows.size());
    EXPECT_GE(ds.RecordCount(), int64_t(row + 1)) << "the rows so far";
    for (size_t i = 0; i < types.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(row + 1) + " " + types[i]);
      TField* f = ds.Fields(int(i));
      const std::optional<std::string>& w = want.Rows[row][i];
      ASSERT_EQ(f->IsNull(), !w.has_value());
      if (!w) continue;
      if (types[i] == "float8") {  // the field's text has 15 digits; its value is exact
        EXPECT_EQ(f->GetAsFloat(), std::stod(*w)) << "libpq: " << *w;
        continue;
      }
      std::string ours;
      if (types[i] == "bytea") {
        TBytes bytes = f->GetAsVariant().AsBytes();
        ours = Hex(std::string(bytes.begin(), bytes.end()));
      } else {
        ours = f->GetAsString();
      }
      EXPECT_TRUE(SameValue(types[i], ours, *w)) << "ours: " << ours << " libpq: " << *w;
    }
  }
  EXPECT_EQ(row, want.Rows.size());
  EXPECT_EQ(ds.RecordCount(), int64_t(want.Rows.size()));
  EXPECT_LT(ds.IRecordSet()->GetRecordCount(), 62);
}

// A parameter's field type reaches the server through the data set's type
// map: over the extended protocol with declared types, the server types
// each placeholder as the map says.
TEST_F(DataSetServer, DataSetParameterTypesComeFromTheFieldTypeMap) {
  struct Case {
    TFieldType type;
    Variant value;
    const char* server;  // pg_typeof
  };
  const std::vector<Case> cases = {
      {ftSmallint, Variant(int32_t(-7)), "smallint"},
      {ftInteger, Variant(int32_t(7)), "integer"},
      {ftLargeint, Variant(int64_t(1) << 40), "bigint"},
      {ftFloat, Variant(2.5), "double precision"},
      {ftBoolean, Variant(true), "boolean"},
      {ftString, Variant(String("7")), "character varying"},
  };
  std::string sql = "SELECT ";
  for (size_t i = 0; i < cases.size(); ++i)
    sql += (i ? ", " : "") + std::string("pg_typeof(:p") + std::to_string(i) + ")::text AS t" +
           std::to_string(i);
  TTestPgConnection c(*FEnv);
  c.Extended = true;
  TTestPgDataSet ds(nullptr);
  ds.SetConnection(&c);
  ds.SetSQL(sql);
  ds.ParamTypes = true;
  for (size_t i = 0; i < cases.size(); ++i) {
    TKdParam* p = ds.Params().Items(int(i));
    p->SetDataType(cases[i].type);
    p->SetAsVariant(cases[i].value);
  }
  ds.Open();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ds.Fields(int(i))->GetAsString(), cases[i].server) << i;
}

// Each kind of value object changed in place in the edit buffer: Cancel
// brings the stored value back, Post keeps the change.
TEST_F(DataSetServer, EditCycleOwnsRowLargeObjectAndBlobCopies) {
  ASSERT_TRUE(pg->Exec("DROP TYPE IF EXISTS zel_editcycle_pair CASCADE").Ok);
  ASSERT_TRUE(pg->Exec("CREATE TYPE zel_editcycle_pair AS (n int4, s text)").Ok);
  zeltest::PgResult lo = pg->Exec("SELECT lo_from_bytea(0, 'stored')");
  ASSERT_TRUE(lo.Ok) << lo.Error;
  TTestPgConnection c(*FEnv);
  c.Composites = true;
  c.Connect();
  c.StartTransaction();  // large objects are read inside a transaction
  TTestPgDataSet ds(nullptr);
  ds.SetConnection(&c);
  ds.SetSQL("SELECT ROW(1, 'one')::zel_editcycle_pair AS r, " + lo.Scalar() +
            "::oid AS o, 'stored'::bytea AS b");
  ds.LocalPost = true;
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  struct Kind {
    const char* name;
    std::function<std::string()> read;
    std::function<void(const std::string&)> change;
  };
  auto row = [&] { return static_cast<TPgRow*>(ds.Fields(0)->GetAsObject()); };
  auto blob = [&](int i) { return dynamic_cast<TCompressedBlob*>(ds.Fields(i)->GetAsObject()); };
  const Kind kinds[] = {
      {"row", [&] { return std::string(row()->GetAttrAsString("s")); },
       [&](const std::string& v) { row()->SetAttrAsString("s", v); }},
      {"large object", [&] { return std::string(blob(1)->GetAsString()); },
       [&](const std::string& v) { blob(1)->SetAsString(v); }},
      {"blob", [&] { return std::string(blob(2)->GetAsString()); },
       [&](const std::string& v) { blob(2)->SetAsString(v); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(ds.Fields(&k - kinds)->GetAsObject(), nullptr);
    std::string before = k.read();
    ds.Edit();
    k.change("changed");
    EXPECT_EQ(k.read(), "changed");
    ds.Cancel();
    EXPECT_EQ(k.read(), before);
    ds.Edit();
    k.change("kept");
    ds.Post();
    EXPECT_EQ(k.read(), "kept");
  }
  ds.Close();
  c.Rollback();
  pg->Exec("SELECT lo_unlink(" + lo.Scalar() + ")");
  pg->Exec("DROP TYPE zel_editcycle_pair");
}

}  // namespace
}  // namespace zel
