// The component halves of the data-set services against the scratch
// cluster: the field classes, user-written update statements run on post in
// place of generated ones, and the update query's settings taken from the
// data set (seen in the server log).
#include <gtest/gtest.h>

#include "PortalSupport.h"
#include "Zelportal/PgSQL.h"
#include "Zelportal/PgServices.h"
#include "support/PgOracle.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;

const char* const Db = "zel_pgsvc";

// A query whose service is the PostgreSQL component service.
class ServicedQuery : public TPgQuery {
public:
  using TPgQuery::TPgQuery;
  TPgDataSetService& Service() { return static_cast<TPgDataSetService&>(DataSetService()); }

protected:
  std::unique_ptr<TKdDataSetService> CreateDataSetService() override {
    return std::make_unique<TPgDataSetService>(*this);
  }
};

class PgSQLServices : public ::testing::Test {
protected:
  void SetUp() override {
    FEnv = zeltest::Server();
    ASSERT_NE(FEnv, nullptr) << "no scratch cluster: run the tests through scripts/test";
    PgOracle admin;
    // The cases run in parallel processes: one of them sets the database
    // and the role's logging up at a time.
    ASSERT_TRUE(admin.Exec("SELECT pg_advisory_lock(7123)").Ok);
    zeltest::EnsureDatabase(admin, Db);
    ASSERT_TRUE(admin
                    .ExecSerialized("ALTER ROLE " + FEnv->TrustUser + " IN DATABASE " + Db +
                                    " SET log_statement = 'all'")
                    .Ok);
    ASSERT_TRUE(admin.Exec("SELECT pg_advisory_unlock(7123)").Ok);
    pg = std::make_unique<PgOracle>(FEnv->AdminConnInfo() + " dbname=" + Db);
    conn = std::make_unique<TPgConnection>(nullptr);
    Configure(*conn, *FEnv, FEnv->TrustUser, Db);
    conn->Connect();
  }
  std::string Text(const std::string& sql) {
    auto r = pg->Exec(sql);
    EXPECT_TRUE(r.Ok) << sql << ": " << r.Error;
    return r.Ok && !r.Rows.empty() && r.Rows[0][0] ? *r.Rows[0][0] : std::string("<null>");
  }

  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> pg;
  std::unique_ptr<TPgConnection> conn;
};

TEST_F(PgSQLServices, PgSQLServiceFieldClasses) {
  ServicedQuery q(nullptr);
  TPgDataSetService& service = q.Service();
  struct Case {
    TFieldType Type;
    const char* Class;  // nullptr: the base's answer
  };
  const Case cases[] = {{ftCursor, "TPgCursorField"},
                        {ftPgNumeric, "TPgNumericField"},
                        {ftPgDate, "TPgDateField"},
                        {ftPgTime, "TPgTimeField"},
                        {ftPgTimeTZ, nullptr},
                        {ftPgTimeStamp, "TPgTimeStampField"},
                        {ftPgTimeStampTZ, "TPgTimeStampField"},
                        {ftPgInterval, "TPgIntervalField"},
                        {ftPgLargeObject, "TPgLargeObjectField"},
                        {ftPgPoint, "TPgGeometricField"},
                        {ftPgLine, "TPgGeometricField"},
                        {ftZelgeo, "TZelgeoField"},
                        {ftInteger, nullptr},
                        {ftString, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Type));
    TFieldClassMaker make = service.GetFieldClass(c.Type, dtUnknown);
    if (!c.Class) {
      // The base's answer: none, so that the data set's own class serves.
      EXPECT_FALSE(make);
      continue;
    }
    ASSERT_TRUE(make);
    std::unique_ptr<TField> f(make(nullptr));
    EXPECT_EQ(f->ClassName(), c.Class);
  }
  EXPECT_NE(dynamic_cast<TPgDataSetUpdater*>(service.PgUpdater()), nullptr);
}

// The update object's statements, with :name and :OLD_name, run on post in
// place of the generated ones; the update query has the data set's
// OIDAsInt and asks for no extended field information (no catalog query in
// the server log), even for a statement that returns rows.
TEST_F(PgSQLServices, PgSQLUpdateObjectRunsOnPost) {
  ASSERT_TRUE(pg->Exec("DROP TABLE IF EXISTS zel_svc_items").Ok);
  ASSERT_TRUE(pg->Exec("CREATE TABLE zel_svc_items (id int PRIMARY KEY, name text, seen text)").Ok);
  ASSERT_TRUE(pg->Exec("ALTER TABLE zel_svc_items OWNER TO " + FEnv->TrustUser).Ok);
  ASSERT_TRUE(pg->Exec("INSERT INTO zel_svc_items VALUES (1, 'one', NULL), (2, 'two', NULL)").Ok);
  PgOracle admin;
  ServicedQuery q(nullptr);
  q.SetConnection(conn.get());
  TPgUpdateSQL update(nullptr);
  update.ModifySQL =
      "UPDATE zel_svc_items SET name = :name, seen = 'by update object: ' || :OLD_name WHERE id = :OLD_id "
      "RETURNING id, name";
  update.DeleteSQL = "UPDATE zel_svc_items SET seen = 'kept' WHERE id = :OLD_id";
  q.SetUpdateObject(&update);
  q.Options().SetOIDAsInt(true);
  q.SetCommandTimeout(17);
  q.SetSQL("SELECT id, name FROM zel_svc_items ORDER BY id");
  q.KeyFields = "id";
  q.Open();
  std::streamoff mark = 0;
  zeltest::ServerLogSince(admin, 0, &mark);
  q.Edit();
  q.FieldByName("name")->SetAsString("uno");
  q.Post();
  q.Next();
  q.Delete();
  // The lines of this database's sessions (other tests log beside them).
  std::string log;
  {
    std::istringstream all(zeltest::ServerLogSince(admin, mark));
    for (std::string line; std::getline(all, line);)
      if (line.find("@" + std::string(Db) + " ") != std::string::npos) log += line + "\n";
  }

  EXPECT_EQ(Text("SELECT name || '|' || seen FROM zel_svc_items WHERE id = 1"), "uno|by update object: one");
  EXPECT_EQ(Text("SELECT name || '|' || seen FROM zel_svc_items WHERE id = 2"), "two|kept");
  EXPECT_NE(log.find("UPDATE zel_svc_items SET name = "), std::string::npos) << log;
  EXPECT_EQ(log.find("DELETE"), std::string::npos) << "no generated DELETE ran:\n" << log;
  EXPECT_EQ(log.find("pg_attribute"), std::string::npos) << "no extended field information:\n" << log;

  TVqRecordSet* query = q.Service().PgUpdater()->UpdateQuery();
  ASSERT_NE(query, nullptr);
  Variant v;
  ASSERT_TRUE(query->GetProp(prOIDAsInt, v));
  EXPECT_TRUE(v.AsBoolean());
  ASSERT_TRUE(query->GetProp(prExtendedFieldsInfo, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(query->GetProp(prCommandTimeout, v));
  EXPECT_EQ(v.AsInteger(), 17);
  ASSERT_TRUE(update.DataSetClass());
  std::unique_ptr<TComponent> made(update.DataSetClass()(nullptr));
  EXPECT_NE(dynamic_cast<TCustomPgDataSet*>(made.get()), nullptr);
}

}  // namespace
}  // namespace zel
