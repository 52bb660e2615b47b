// The stored-procedure component against the scratch cluster.
#include <gtest/gtest.h>

#include "PortalSupport.h"
#include "Zelportal/PgTable.h"

namespace zel {
namespace {

using zeltest::Configure;

TEST(PgStoredProcServer, PgStoredProcEditWithoutStatementsIsRefusedSilently) {
  ZEL_REQUIRE_SERVER(env);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  TPgStoredProc sp(nullptr);
  sp.SetConnection(&c);
  sp.SetStoredProcName("  no_such_routine ");
  EXPECT_EQ(sp.StoredProcName(), "no_such_routine");
  // A text of the application's runs as it is; no routine is looked up.
  sp.SetSQL("SELECT 1 AS v UNION ALL SELECT 2");
  sp.Open();
  EXPECT_EQ(sp.RecordCount(), 2);
  for (auto action :
       {+[](TDataSet& d) { d.Edit(); }, +[](TDataSet& d) { d.Insert(); }, +[](TDataSet& d) { d.Delete(); }}) {
    EXPECT_THROW(action(sp), EAbort);
    EXPECT_EQ(sp.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(sp.RecordCount(), 2);
  }
  sp.LocalUpdate = true;
  sp.Edit();
  sp.FieldByName("v")->SetAsInteger(5);
  sp.Post();
  EXPECT_EQ(sp.FieldByName("v")->GetAsInteger(), 5);
  sp.Delete();
  EXPECT_EQ(sp.RecordCount(), 1);
}

}  // namespace
}  // namespace zel
