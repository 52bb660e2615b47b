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
