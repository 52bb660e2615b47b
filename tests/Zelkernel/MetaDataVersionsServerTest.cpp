// Catalog metadata and extended field information on the older and newer
// releases that scripts/test starts beside the main cluster, and over
// protocol 2.0 (the 13 server), where the select list is completed from the
// catalog.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KernelServerSupport.h"
#include "RecordSetSupport.h"
#include "Zelkernel/Zelmetadata.h"
#include "rtl/StringList.h"

namespace zel {
namespace {

using zeltest::PgOracle;

struct Release {
  const char* PortVariable;
  bool Protocol20;
};

Release Releases[] = {{"ZEL_PG10_PORT", false}, {"ZEL_PG18_PORT", false}, {"ZEL_PG13_PORT", true}};

std::vector<std::string> Column(TMemData& data, const char* name) {
  std::vector<std::string> out;
  uint8_t* rec = data.AllocRecBuf();
  data.SetToBegin();
  while (data.GetNextRecord(rec)) {
    const TFieldDesc* f = data.FieldByName(name);
    out.push_back(data.GetNull(f, rec) ? "NULL" : std::string(data.GetFieldAsVariant(f, rec).AsString()));
  }
  data.FreeRecBuf(rec);
  return out;
}

TEST(KernelMetaDataVersions, KindsAndFieldInfoOnOtherReleases) {
  ZEL_REQUIRE_SERVER(env);
  const std::string schema = "Zv \xc3\xbc'";
  for (const Release& release : Releases) {
    SCOPED_TRACE(release.PortVariable);
    const char* port = std::getenv(release.PortVariable);
    ASSERT_NE(port, nullptr) << release.PortVariable << " is not set: run the tests through scripts/test";
    PgOracle admin("host=" + env->Host + " port=" + port + " dbname=" + env->Database +
                   " user=" + env->Admin);
    std::string s = "\"Zv \xc3\xbc'\"";
    zeltest::PgResult made = admin.Exec(
        "DROP SCHEMA IF EXISTS " + s + " CASCADE; CREATE SCHEMA " + s + "; CREATE TABLE " + s +
        ".t (id serial PRIMARY KEY, name text NOT NULL DEFAULT 'n', other integer); CREATE UNIQUE INDEX ON " +
        s + ".t (other); CREATE TABLE " + s +
        ".u (a integer, b integer, PRIMARY KEY (b, a)); CREATE FUNCTION " + s +
        ".fn(x integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'; GRANT USAGE ON SCHEMA " + s +
        " TO PUBLIC; GRANT SELECT ON ALL TABLES IN SCHEMA " + s + " TO PUBLIC");
    ASSERT_TRUE(made.Ok) << made.Error;
    zeltest::ServerEnv other = *env;
    other.Port = std::atoi(port);
    // Protocol 2.0 has no SCRAM: the MD5 role logs in there.
    auto conn = zeltest::MakeConnection(other, release.Protocol20 ? env->Md5User : env->Admin);
    if (release.Protocol20) conn->SetProp(prProtocolVersion, 0);
    conn->Connect("");
    ASSERT_EQ(conn->GetProtocolVersion() == TProtocolVersion::pv20, release.Protocol20);

    TPgSQLMetaData meta;
    auto get = [&](const char* kind, const std::string& restrictions) {
      TStringList list;
      list.SetText(restrictions);
      return meta.GetMetaData(conn.get(), nullptr, kind, list);
    };
    const std::string where = "TABLE_SCHEMA=" + schema + "\n";
    auto tables = get("Tables", where);
    EXPECT_EQ(Column(*tables, "TABLE_NAME"), (std::vector<std::string>{"t", "u"}));
    auto procs = get("Procedures", "PROCEDURE_SCHEMA=" + schema + "\n");
    EXPECT_EQ(Column(*procs, "PROCEDURE_TYPE"), (std::vector<std::string>{"FUNCTION"}));
    // (18 keeps NOT NULL constraints in the catalog as well: the key is named.)
    auto keys = get("ConstraintColumns", where + "TABLE_NAME=u\nCONSTRAINT_NAME=u_pkey\n");
    EXPECT_EQ(Column(*keys, "COLUMN_NAME"), (std::vector<std::string>{"b", "a"}));
    auto indexColumns = get("IndexColumns", where + "TABLE_NAME=t\nUNIQUE=1\n");
    EXPECT_EQ(Column(*indexColumns, "COLUMN_NAME"), (std::vector<std::string>{"id", "other"}));
    auto params = get("ProcedureParameters", "PROCEDURE_SCHEMA=\"" + schema + "\"\nPROCEDURE_NAME=fn\n");
    EXPECT_EQ(Column(*params, "DIRECTION"), (std::vector<std::string>{"OUT", "IN"}));

    // The extended field information, a star over the table included.
    auto rs = rstest::NewRecordSet(*conn, "SELECT other AS o, * FROM " + s + ".t");
    rs->SetProp(prExtendedFieldsInfo, true);
    rs->Open();
    ASSERT_EQ(rs->FieldCount(), 4);
    const TFieldDesc* o = rs->GetField(0);
    const TFieldDesc* id = rs->GetField(1);
    const TFieldDesc* name = rs->GetField(2);
    EXPECT_EQ(o->ActualName, "other");
    EXPECT_FALSE(o->IsKey);
    EXPECT_FALSE(o->Required);
    EXPECT_EQ(id->ActualName, "id");
    EXPECT_TRUE(id->IsAutoIncrement);
    EXPECT_FALSE(id->Required);
    EXPECT_EQ(name->DefaultExpr, "'n'::text");
    EXPECT_TRUE(name->Required);
    ASSERT_NE(name->TableInfo, nullptr);
    EXPECT_EQ(name->TableInfo->TableName, s + ".t");
    // Protocol 2.0 tells no column origins: the key is known over 3.0 only.
    EXPECT_EQ(id->IsKey, !release.Protocol20);
  }
}

}  // namespace
}  // namespace zel
