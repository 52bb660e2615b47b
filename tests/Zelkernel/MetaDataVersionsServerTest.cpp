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
        s + ".t (other); CREATE TABLE " + s + ".u (a integer, b integer, PRIMARY KEY (b, a)); CREATE TABLE " +
        s + ".w (id integer NOT NULL DEFAULT 7); CREATE FUNCTION " + s +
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
    EXPECT_EQ(Column(*tables, "TABLE_NAME"), (std::vector<std::string>{"t", "u", "w"}));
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
    rs->Close();

    // Two tables with a column of one name: each field gets its own table's.
    auto join = rstest::NewRecordSet(*conn, "SELECT x.id, y.id AS wid FROM " + s + ".t x, " + s + ".w y");
    join->SetProp(prExtendedFieldsInfo, true);
    join->Open();
    ASSERT_EQ(join->FieldCount(), 2);
    const TFieldDesc* wid = join->GetField(1);
    EXPECT_EQ(wid->ActualName, "id");
    EXPECT_EQ(wid->DefaultExpr, "7");
    EXPECT_TRUE(wid->Required);
    EXPECT_FALSE(wid->IsAutoIncrement);
    ASSERT_NE(wid->TableInfo, nullptr);
    EXPECT_EQ(wid->TableInfo->TableName, s + ".w");
    EXPECT_TRUE(join->GetField(0)->IsAutoIncrement);
  }
}

// The texts for servers before 8.0, 8.1, 8.3, 10 and 11 and for Redshift,
// run by the current server on a connection told that other version: each
// gives the rows of today's text, less what that server would not know.
TEST(KernelMetaDataVersions, OlderServersTextsGiveTheCurrentRows) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  const std::string schema = "Zo \xc3\xbc'", s = "\"Zo \xc3\xbc'\"";
  zeltest::PgResult made = admin.Exec(
      "DROP SCHEMA IF EXISTS " + s + " CASCADE; CREATE SCHEMA " + s + "; CREATE TABLE " + s +
      ".t (id serial PRIMARY KEY, name text NOT NULL DEFAULT 'n', other integer, ident bigint GENERATED "
      "ALWAYS AS IDENTITY, gen integer GENERATED ALWAYS AS (other * 2) STORED); CREATE INDEX ix ON " +
      s + ".t (other DESC, name); CREATE FUNCTION " + s +
      ".g(a integer, \"b c\" text, OUT r text) LANGUAGE sql AS 'SELECT ''x'''; CREATE PROCEDURE " + s +
      ".pr(a integer) LANGUAGE sql AS 'SELECT 1'");
  ASSERT_TRUE(made.Ok) << made.Error;
  auto conn = zeltest::MakeConnection(*env, env->Admin);
  conn->Connect("");
  TZelwire* protocol = conn->GetProtocol();
  const int major = protocol->FMajorServerVersion, minor = protocol->FMinorServerVersion;
  SCOPED_TRACE("server " + std::to_string(major));
  // The connection tells version v while f runs.
  auto as = [&](int v, int vMinor, const auto& f) {
    protocol->FMajorServerVersion = v;
    protocol->FMinorServerVersion = vMinor;
    struct Restore {
      TZelwire* P;
      int Major, Minor;
      ~Restore() {
        P->FMajorServerVersion = Major;
        P->FMinorServerVersion = Minor;
      }
    } restore{protocol, major, minor};
    return f();
  };
  using Rows = std::vector<std::vector<std::string>>;
  auto at = [&](int v, int vMinor, const char* kind, const std::string& restrictions) {
    return as(v, vMinor, [&] {
      TStringList list;
      list.SetText(restrictions);
      TPgSQLMetaData meta;
      std::unique_ptr<TMemData> data = meta.GetMetaData(conn.get(), nullptr, kind, list);
      Rows out;
      uint8_t* rec = data->AllocRecBuf();
      data->SetToBegin();
      while (data->GetNextRecord(rec)) {
        out.emplace_back();
        for (int i = 0; i < data->FieldCount(); ++i) {
          const TFieldDesc* f = data->GetField(i);
          out.back().push_back(
              data->GetNull(f, rec) ? "NULL" : std::string(data->GetFieldAsVariant(f, rec).AsString()));
        }
      }
      data->FreeRecBuf(rec);
      return out;
    });
  };
  const std::string table = "TABLE_SCHEMA=" + schema + "\nTABLE_NAME=t\n";
  EXPECT_EQ(at(7, 4, "Columns", table), at(major, minor, "Columns", table));
  EXPECT_EQ(at(8, 0, "Indexes", table), at(major, minor, "Indexes", table));
  // Index columns: before 8.3 no column is known as descending.
  Rows indexColumns = at(major, minor, "IndexColumns", table);
  ASSERT_EQ(indexColumns.size(), 3u);
  EXPECT_EQ(indexColumns[1][8], "other");
  EXPECT_EQ(indexColumns[1][10], "1");
  // (older servers list an index's columns in the table's order)
  std::swap(indexColumns[1], indexColumns[2]);
  for (auto& r : indexColumns) r[10] = "0";
  EXPECT_EQ(at(8, 2, "IndexColumns", table), indexColumns);
  EXPECT_EQ(at(8, 0, "IndexColumns", table), indexColumns);
  // Before 11 every routine is a function and the type restriction counts
  // for nothing.
  const std::string routines = "PROCEDURE_SCHEMA=" + schema + "\n";
  Rows procs = at(major, minor, "Procedures", routines);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[1][3], "PROCEDURE");
  procs[1][3] = "FUNCTION";
  EXPECT_EQ(at(10, 0, "Procedures", routines), procs);
  EXPECT_EQ(at(10, 0, "Procedures", routines + "PROCEDURE_TYPE=PROCEDURE\n"), procs);
  EXPECT_EQ(at(major, minor, "Procedures", routines + "PROCEDURE_TYPE=PROCEDURE\n").size(), 1u);

  // Parameters: today's modes and names; before 8.1 inputs only, named p1,
  // p2, and the result as the return value; Redshift's names without modes.
  const std::string g = "PROCEDURE_SCHEMA=" + s + "\nPROCEDURE_NAME=g\n";
  auto params = [](const Rows& r) {
    std::vector<std::string> out;
    for (const auto& row : r) out.push_back(row[3] + " " + row[4] + " " + row[5] + " " + row[6]);
    return out;
  };
  EXPECT_EQ(params(at(major, minor, "ProcedureParameters", g)),
            (std::vector<std::string>{"a 1 IN 23", "b c 2 IN 25", "r 3 OUT 25"}));
  EXPECT_EQ(params(at(8, 0, "ProcedureParameters", g)),
            (std::vector<std::string>{"NULL 0 OUT 25", "p1 1 IN 23", "p2 2 IN 25"}));
  protocol->FIsRedshiftServer = true;
  Rows redshift = at(major, minor, "ProcedureParameters", g);
  protocol->FIsRedshiftServer = false;
  EXPECT_EQ(params(redshift), (std::vector<std::string>{"NULL 0 OUT 25", "a 1 IN 23", "b c 2 IN 25"}));

  // Extended field information before 10 knows no identity or generated
  // columns, before 8.1 it finds the key through the first sixteen key
  // positions; on Redshift a column of no table gets the only table.
  auto open = [&](int v, int vMinor, const std::string& sql) {
    return as(v, vMinor, [&] {
      auto rs = rstest::NewRecordSet(*conn, sql);
      rs->SetProp(prExtendedFieldsInfo, true);
      rs->Open();
      return rs;
    });
  };
  auto flags = [&](int v, int vMinor) {
    auto rs = open(v, vMinor, "SELECT id, name, ident, gen FROM " + s + ".t");
    std::vector<std::string> out;
    for (int i = 0; i < rs->FieldCount(); ++i) {
      auto* f = static_cast<TPgSQLFieldDesc*>(rs->GetField(i));
      out.push_back(std::string(f->IsKey ? "key " : "") + (f->IsAutoIncrement ? "auto " : "") +
                    (f->Required ? "required " : "") + (f->FIsGenerated ? "generated" : ""));
    }
    return out;
  };
  EXPECT_EQ(flags(major, minor), (std::vector<std::string>{"key auto ", "required ", "auto ", "generated"}));
  EXPECT_EQ(flags(9, 6), (std::vector<std::string>{"key auto ", "required ", "required ", ""}));
  EXPECT_EQ(flags(8, 0), (std::vector<std::string>{"key auto ", "required ", "required ", ""}));
  const std::string noTable = "SELECT other + 1 AS e, id FROM " + s + ".t";
  EXPECT_EQ(open(major, minor, noTable)->GetField(0)->TableInfo, nullptr);
  // (no fetch connection: it would find no Redshift server)
  conn->FMultipleConnections = false;
  conn->FRedshiftConnection = true;
  auto onRedshift = open(major, minor, noTable);
  conn->FRedshiftConnection = false;
  ASSERT_NE(onRedshift->GetField(0)->TableInfo, nullptr);
  EXPECT_EQ(onRedshift->GetField(0)->TableInfo->TableName, s + ".t");
}

}  // namespace
}  // namespace zel
