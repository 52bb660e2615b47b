// The data-set model over the real components against the scratch
// cluster: a connection's attribute follows its Connected state, and the
// field definitions of a query read from the server name its columns as
// the server does.
#include "ModelFixture.h"
#include "Zelportal/PgDataSet.h"
#include "Zelportal/Zelportal.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

class DataSetListServer : public TModelProject {
protected:
  const ServerEnv* Env = nullptr;
  TPgConnection* Pg = nullptr;
  TPgQuery* Orders = nullptr;
  void SetUp() override {
    TModelProject::SetUp();
    Env = Server();
    ASSERT_NE(Env, nullptr) << "no scratch cluster: run the tests through scripts/test";
    PgOracle admin;
    // The cases run in parallel processes: the fixture is made once, one process at a time, and
    // never dropped under another case's query.
    for (const char* sql :
         {"SELECT pg_advisory_lock(3030)",
          "DO $$ BEGIN IF to_regtype('zel_rwb_addr') IS NULL THEN "
          "CREATE TYPE zel_rwb_addr AS (city text, zip varchar(5)); END IF; END $$",
          "CREATE TABLE IF NOT EXISTS zel_rwb_orders (id int, addr zel_rwb_addr, tags int[], \"Note\" text)",
          "GRANT SELECT ON zel_rwb_orders TO PUBLIC", "SELECT pg_advisory_unlock(3030)"}) {
      auto r = admin.Exec(sql);
      ASSERT_TRUE(r.Ok) << sql << ": " << r.Error;
    }
    Pg = new TPgConnection(DM->GetRoot());
    Pg->Name = "PgConn";
    Pg->SetServer(Env->Host);
    Pg->SetPort(Env->Port);
    Pg->SetUsername(Env->TrustUser);
    Pg->SetDatabase(Env->Database);
    Pg->LoginPrompt = false;
    Orders = new TPgQuery(DM->GetRoot());
    Orders->Name = "Orders";
    Orders->SetConnection(Pg);
    Orders->SetSQL("SELECT * FROM zel_rwb_orders");
    MakeList();
    List->BuildDataSetList(true);
    Events->Take();
  }
  void Modified(TComponent* selected) {
    TDesignerSelections s;
    s.Add(selected);
    DM->Designer().SetSelections(s);
    Events->Take();
    DM->Designer().Modified();
  }
};

TEST_F(DataSetListServer, AConnectionAttributeFollowsConnected) {
  TConnectionAttr* c = List->GetConnectionAttrByObj(Pg);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->FConnected);
  Pg->Connect();
  Modified(Pg);
  EXPECT_TRUE(c->FConnected);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "RefreshChild Orders 0", "EndUpdate true"}));
  Modified(Pg);  // nothing changed: nothing sent
  EXPECT_TRUE(Events->Take().empty());
  Pg->Disconnect();
  Modified(Pg);
  EXPECT_FALSE(c->FConnected);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "RefreshChild Orders 0", "EndUpdate true"}));
}

TEST_F(DataSetListServer, FieldDefinitionsNameTheServersColumns) {
  Orders->Open();
  TDataSetAttr* a = Attr(Orders);
  ASSERT_NE(a, nullptr);
  Modified(Orders);
  Lines names;
  for (int i = 0; i < a->GetFieldDefsCount(); ++i)
    names.push_back(N(a->GetFieldDefs(i)->GetDisplayName(true)));
  PgOracle admin;
  auto r = admin.Exec(
      "SELECT attname FROM pg_attribute WHERE attrelid = 'zel_rwb_orders'::regclass AND attnum > 0 "
      "ORDER BY attnum");
  ASSERT_TRUE(r.Ok) << r.Error;
  Lines columns;
  for (const auto& row : r.Rows) columns.push_back(*row[0]);
  // The top-level definitions are the server's columns, in its order.
  Lines top;
  for (int i = 0; i < Orders->FieldDefs().Count(); ++i) top.push_back(Orders->FieldDefs()[i].Name);
  EXPECT_EQ(top, columns);
  for (const std::string& c : columns) EXPECT_NE(std::find(names.begin(), names.end(), c), names.end()) << c;
  Orders->Close();
}

}  // namespace
