// The stored-procedure component against the scratch cluster.
#include <gtest/gtest.h>

#include "PortalSupport.h"
#include "Zelportal/PgTable.h"

namespace zel {
namespace {

using zeltest::Configure;

TEST(PgStoredProcServer, PgStoredProcEditWithoutStatementsIsRefusedSilently) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle admin;
  ASSERT_TRUE(admin
                  .Exec("DROP TABLE IF EXISTS zel_sp_edit; CREATE TABLE zel_sp_edit (v int PRIMARY KEY); "
                        "INSERT INTO zel_sp_edit VALUES (1), (2); GRANT ALL ON zel_sp_edit TO " +
                        env->TrustUser)
                  .Ok);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  TPgStoredProc sp(nullptr);
  sp.SetConnection(&c);
  sp.SetStoredProcName("  no_such_routine ");
  EXPECT_EQ(sp.StoredProcName(), "no_such_routine");
  // A text of the application's runs as it is; no routine is looked up.
  sp.SetSQL("SELECT v FROM zel_sp_edit ORDER BY v");
  sp.Open();
  EXPECT_EQ(sp.RecordCount(), 2);
  for (auto action :
       {+[](TDataSet& d) { d.Edit(); }, +[](TDataSet& d) { d.Insert(); }, +[](TDataSet& d) { d.Delete(); }}) {
    EXPECT_THROW(action(sp), EAbort);
    EXPECT_EQ(sp.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(sp.RecordCount(), 2);
  }
  // With a statement of its own, the action goes on.
  sp.SQLUpdate = "UPDATE zel_sp_edit SET v = :v WHERE v = :OLD_v";
  sp.Edit();
  sp.Cancel();
  sp.SQLUpdate.clear();
  sp.LocalUpdate = true;
  sp.Edit();
  sp.FieldByName("v")->SetAsInteger(5);
  sp.Post();
  EXPECT_EQ(sp.FieldByName("v")->GetAsInteger(), 5);
  sp.Delete();
  EXPECT_EQ(sp.RecordCount(), 1);
  // Nothing reached the server.
  EXPECT_EQ(admin.Exec("SELECT string_agg(v::text, ',' ORDER BY v) FROM zel_sp_edit").Scalar(), "1,2");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

class PgStoredProcRoutines : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    FEnv = env;
    ASSERT_TRUE(
        admin
            .Exec("DROP SCHEMA IF EXISTS zel_sp CASCADE; CREATE SCHEMA zel_sp; "
                  "GRANT ALL ON SCHEMA zel_sp TO " +
                  env->TrustUser +
                  "; "
                  "CREATE FUNCTION zel_sp.ov(a int) RETURNS text LANGUAGE sql AS $$SELECT 'int ' || a$$; "
                  "CREATE FUNCTION zel_sp.ov(a text) RETURNS text LANGUAGE sql AS $$SELECT 'text ' || a$$; "
                  "CREATE PROCEDURE zel_sp.p(IN a int, INOUT b int, OUT c text) LANGUAGE plpgsql AS "
                  "$$BEGIN b := a + b; c := 'sum ' || b; END$$; "
                  "CREATE FUNCTION zel_sp.srf(n int) RETURNS TABLE(i int, s text) LANGUAGE sql AS "
                  "$$SELECT g, 'row ' || g FROM generate_series(1, n) g$$")
            .Ok);
    zeltest::Configure(c, *env, env->TrustUser);
    c.Connect();
    sp.SetConnection(&c);
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  zeltest::PgOracle admin;
  TPgConnection c{nullptr};
  TPgStoredProc sp{nullptr};
};

// Overload k is the catalog's k-th routine of the name, called with its
// own argument type.
TEST_F(PgStoredProcRoutines, PgStoredProcOverloadsCallThoseRoutines) {
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    std::string argType =
        admin
            .Exec(
                "SELECT format_type(p.proargtypes[0], NULL) FROM pg_proc p JOIN pg_namespace n "
                "ON n.oid = p.pronamespace WHERE n.nspname = 'zel_sp' AND p.proname = 'ov' "
                "OFFSET " +
                std::to_string(k - 1) + " LIMIT 1")
            .Scalar();
    TPgStoredProc call(nullptr);
    call.SetConnection(&c);
    call.SetStoredProcName("zel_sp.ov");
    call.SetOverload(k);
    call.PrepareSQL();
    ASSERT_NE(call.FindParam("a"), nullptr);
    if (argType == "integer")
      call.ParamByName("a")->SetAsInteger(7);
    else
      call.ParamByName("a")->SetAsString("7");
    call.ExecProc();
    ASSERT_NE(call.FindParam("result"), nullptr) << call.SQL();
    EXPECT_EQ(call.ParamByName("result")->AsString(), (argType == "integer" ? "int 7" : "text 7"));
  }
}

TEST_F(PgStoredProcRoutines, PgStoredProcOutAndInOutEqualPsqlsCall) {
  zeltest::PgResult want = admin.Exec("CALL zel_sp.p(2, 3, NULL)");
  ASSERT_TRUE(want.Ok) << want.Error;
  sp.SetStoredProcName("zel_sp.p");
  sp.PrepareSQL();
  EXPECT_EQ(sp.SQL().rfind("CALL ", 0), 0u) << sp.SQL();
  sp.ParamByName("a")->SetAsInteger(2);
  sp.ParamByName("b")->SetAsInteger(3);
  sp.ExecProc();
  EXPECT_EQ(sp.ParamByName("b")->AsString(), *want.Rows[0][0]);
  EXPECT_EQ(sp.ParamByName("c")->AsString(), *want.Rows[0][1]);
}

TEST_F(PgStoredProcRoutines, PgStoredProcSetReturningRowsEqualPsqls) {
  zeltest::PgResult want = admin.Exec("SELECT * FROM zel_sp.srf(3)");
  sp.SetStoredProcName("zel_sp.srf");
  sp.PrepareSQL();
  sp.ParamByName("n")->SetAsInteger(3);
  sp.Open();
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (; !sp.Eof(); sp.Next())
    rows.push_back({sp.FieldByName("i")->GetAsString(), sp.FieldByName("s")->GetAsString()});
  EXPECT_EQ(rows, want.Rows);
}

}  // namespace
}  // namespace zel
