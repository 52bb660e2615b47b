// The data-set model over the real components against the scratch
// cluster: a connection's attribute follows its Connected state, and the
// field definitions of a query read from the server name its columns as
// the server does.
#include <filesystem>

#include "ModelFixture.h"
#include "Rowbench/RwbDragAndDropIntf.h"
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
          "DO $$ BEGIN IF to_regtype('zel_rwb_place') IS NULL THEN "
          "CREATE TYPE zel_rwb_place AS (label text, at zel_rwb_addr, n int); END IF; END $$",
          "CREATE TABLE IF NOT EXISTS zel_rwb_places (id int, place zel_rwb_place, addr zel_rwb_addr)",
          "GRANT SELECT ON zel_rwb_places TO PUBLIC", "GRANT SELECT ON zel_rwb_orders TO PUBLIC",
          "SELECT pg_advisory_unlock(3030)"}) {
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
  // Every column, and under "column.attribute" the attributes of a composite
  // column, depth first, as the catalog gives them.
  auto catalogNames = [](const std::string& table) {
    PgOracle admin;
    auto r = admin.Exec(
        "WITH RECURSIVE t(name, typ, path) AS ("
        " SELECT a.attname::text, a.atttypid, ARRAY[a.attnum::int] FROM pg_attribute a"
        " WHERE a.attrelid = '" +
        table +
        "'::regclass AND a.attnum > 0 AND NOT a.attisdropped"
        " UNION ALL"
        " SELECT t.name || '.' || c.attname, c.atttypid, t.path || c.attnum::int FROM t"
        " JOIN pg_type ty ON ty.oid = t.typ AND ty.typtype = 'c'"
        " JOIN pg_attribute c ON c.attrelid = ty.typrelid AND c.attnum > 0 AND NOT c.attisdropped)"
        " SELECT name, array_length(path, 1) FROM t ORDER BY path");
    EXPECT_TRUE(r.Ok) << r.Error;
    std::pair<Lines, Lines> out;  // all names; the columns alone
    for (const auto& row : r.Rows) {
      out.first.push_back(*row[0]);
      if (*row[1] == "1") out.second.push_back(*row[0]);
    }
    return out;
  };
  auto* places = new TPgQuery(DM->GetRoot());
  places->Name = "Places";
  places->SetConnection(Pg);
  places->SetSQL("SELECT * FROM zel_rwb_places");
  MakeList();
  List->BuildDataSetList(true);
  for (auto [query, table] : {std::pair<TPgQuery*, std::string>{Orders, "zel_rwb_orders"},
                              std::pair<TPgQuery*, std::string>{places, "zel_rwb_places"}}) {
    SCOPED_TRACE(table);
    query->Open();
    TDataSetAttr* a = Attr(query);
    ASSERT_NE(a, nullptr);
    Modified(query);
    Lines names;
    for (int i = 0; i < a->GetFieldDefsCount(); ++i)
      names.push_back(N(a->GetFieldDefs(i)->GetDisplayName(true)));
    const auto [expected, columns] = catalogNames(table);
    // The top-level definitions are the server's columns, in its order.
    Lines top;
    for (int i = 0; i < query->FieldDefs().Count(); ++i) top.push_back(query->FieldDefs()[i].Name);
    EXPECT_EQ(top, columns);
    // A composite's attributes are child definitions of its column.
    EXPECT_EQ(names, expected);
    // Persistent fields keep to the top level.
    EXPECT_EQ(query->FieldCount(), int(columns.size()));
    query->Close();
  }
  TFieldDef* addr = Orders->FieldDefList().Find("addr");
  ASSERT_NE(addr, nullptr);
  EXPECT_EQ(addr->DataType, ftADT);
  ASSERT_TRUE(addr->HasChildDefs());
  EXPECT_EQ(addr->ChildDefs()[1].Name, "zip");
  EXPECT_EQ(addr->ChildDefs()[1].ParentDef(), addr);
  EXPECT_EQ(Orders->FieldDefList().Find("addr.city"), &addr->ChildDefs()[0]);
  // An int[] column is one value: the server declares no length for it.
  const TFieldDef* tags = Orders->FieldDefList().Find("tags");
  ASSERT_NE(tags, nullptr);
  EXPECT_FALSE(tags->HasChildDefs());
}

}  // namespace

namespace {

// The preview and the drop of a real query on the scratch cluster.
TEST_F(DataSetListServer, PreviewCountsTheServersRowsAndDroppedFieldsBindToTheQuery) {
  const char* sql = "SELECT g AS id, 'n' || g AS name FROM generate_series(1, 37) g";
  // A query on the form the controls go to.
  auto* q = new TPgQuery(Form1->GetRoot());
  q->Name = "Preview";
  q->SetConnection(Pg);
  q->SetSQL(sql);
  q->SetDesigning(true);
  MakeList();
  List->BuildDataSetList(true);
  PgOracle admin;
  auto r = admin.Exec(std::string("SELECT count(*) FROM (") + sql + ") s");
  ASSERT_TRUE(r.Ok) << r.Error;
  const std::string count = *r.Rows.at(0).at(0);
  q->Open();
  q->Close();
  TDataSetAttr* a = Attr(q);
  ASSERT_NE(a, nullptr);
  const int modifiedBefore = Form1->Designer().ModifiedCount;
  a->IntfPreviewData();
  TfmDataPreview* preview = a->FDataPreview.get();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(preview->StatusBar->Panels[0], "Record count: " + count);
  EXPECT_EQ(preview->StatusBar->Panels[1], "RecordNo: 1");
  EXPECT_EQ(std::to_string(preview->Grid()->Count()), count);
  EXPECT_FALSE(preview->acOpenDataSet->Enabled);
  EXPECT_TRUE(preview->acCloseDataSet->Enabled);
  // The navigator on the toolbar moves the query and the status follows.
  TDBNavigator* nav = preview->DBNavigator1;
  ASSERT_EQ(nav->Parent(), preview->ToolBar);
  EXPECT_GE(nav->Left, preview->tbExit->Left + preview->tbExit->Width);
  EXPECT_FALSE(nav->ButtonEnabled(nbPrior));
  nav->BtnClick(nbNext);
  EXPECT_EQ(q->RecNo(), 2);
  EXPECT_EQ(preview->StatusBar->Panels[1], "RecordNo: 2");
  nav->BtnClick(nbLast);
  EXPECT_EQ(std::to_string(q->RecNo()), count);
  nav->BtnClick(nbNext);
  EXPECT_EQ(std::to_string(q->RecNo()), count);
  EXPECT_FALSE(nav->ButtonEnabled(nbNext));
  nav->BtnClick(nbFirst);
  EXPECT_EQ(q->RecNo(), 1);
  nav->BtnClick(nbNext);
  SetTextEngine(TTextEngine::FreeType);
  const auto dir =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
  std::filesystem::create_directories(dir);
  RenderFormToPng(*preview, (dir / "preview.png").string());
  preview->acExit->Execute();
  // Closed before the preview: closed again; the designer heard of it.
  EXPECT_FALSE(q->Active());
  EXPECT_FALSE(preview->Visible);
  EXPECT_EQ(Form1->Designer().ModifiedCount, modifiedBefore + 1);

  // Persistent fields dragged onto the form: edits bound to the query.
  ide::RegisterDragTarget(TRwbDragDBControl::ClassName(),
                          [](ide::IDesigner* d) { return std::make_unique<TDBControlTarget>(d); });
  TInterfaceList items;
  for (const char16_t* n : {u"id", u"name"}) {
    TIntf<IRwbFieldAttr> f = a->IntfCreateFieldComponent(n);
    ASSERT_TRUE(f) << N(n);
    items.push_back(TIntf<IInterface>(f));
  }
  TRwbDragDBControl drag(nullptr, items);
  ASSERT_TRUE(
      ide::SimulateDrop(Form1->Designer(), TRwbDragDBControl::ClassName(), &drag, Form1->GetRoot(), 40, 100));
  ide::RegisterDragTarget(TRwbDragDBControl::ClassName(), nullptr);
  std::vector<TTestEdit*> edits;
  for (int i = 0; i < Form1->GetRoot()->ComponentCount(); ++i)
    if (auto* e = dynamic_cast<TTestEdit*>(Form1->GetRoot()->Components(i))) edits.push_back(e);
  std::string made;
  for (int i = 0; i < Form1->GetRoot()->ComponentCount(); ++i)
    made += Form1->GetRoot()->Components(i)->ClassName() + " ";
  ASSERT_EQ(edits.size(), 2u) << made;
  for (TTestEdit* e : edits) {
    ASSERT_NE(e->DataSource, nullptr);
    EXPECT_EQ(e->DataSource->DataSet(), q);
  }
  EXPECT_EQ(edits[0]->DataField, "id");
  EXPECT_EQ(edits[1]->DataField, "name");
}

}  // namespace
