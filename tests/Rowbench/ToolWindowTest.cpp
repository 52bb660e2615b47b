// The tool window on the scripted project: tree shapes per grouping, field
// and field-definition nodes, the grouping switch and its stored mode, the
// hub's events, messages 2025 and 2027, the exported show function, and
// the pictures of the window.
#include <filesystem>

#include "ModelFixture.h"
#include "Rowbench/RwbInteropServices.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbToolWindow.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

std::filesystem::path SnapshotDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
}

class ToolWindow : public TModelProject {
protected:
  void SetUp() override {
    TModelProject::SetUp();
    Project->Personality = "Delphi.Personality";
    Query1->Describe = [](TFieldDefs& d) {
      d.Add("ID", ftInteger);
      d.Add("NAME", ftString, 20);
      d.Add("CODE", ftString, 4);
    };
    Query1->FieldDefs().Update();
    RwbServicesProxyInitialize();
    TRwbToolWindow::CreateForm();
    FormInstance->Visible = true;
  }
  void TearDown() override {
    TRwbToolWindow::RemoveForm();
    RwbServicesProxyFinalize();
    TModelProject::TearDown();
  }
  void Open() { Ide.FileNotification(ide::ofnActiveProjectChanged, "/p/App.dproj"); }
  TRwbTreeView* Tree() { return FormInstance->DataSetView(); }
  static std::string Kind(TTreeNode* n) {
    static const char* names[] = {"ds", "field", "def", "blank", "root", "form", "conn"};
    TNodeData* d = TRwbTreeView::NodeData(n);
    return d ? names[d->GetNodeType()] : "?";
  }
  // The tree as lines: indent, caption, kind (image when asked).
  Lines Shape(bool images = false) {
    Lines out;
    for (TTreeNode* n : Tree()->AllNodes())
      out.push_back(std::string(size_t(2 * n->Level()), ' ') + n->Text + " " + Kind(n) +
                    (images ? " " + std::to_string(n->ImageIndex) : ""));
    return out;
  }
  TDataSetList* Model() { return dynamic_cast<TDataSetList*>(GetDataSetList().Get()); }
};

TEST_F(ToolWindow, NoProjectThenTheThreeGroupings) {
  EXPECT_EQ(Shape(true), (Lines{"<No active projects> root 1"}));
  Open();
  EXPECT_EQ(Shape(), (Lines{"App.dproj root", "  DM.Query2 ds", "  Form1.Query1 ds", "    Fields blank",
                            "      CODE def", "      ID def", "      NAME def", "  Form1.Table1 ds"}));
  FormInstance->acGroupByForm->Execute();
  EXPECT_EQ(Shape(), (Lines{"App.dproj root", "  DM form", "    Query2 ds", "  Form1 form", "    Query1 ds",
                            "      Fields blank", "        CODE def", "        ID def", "        NAME def",
                            "    Table1 ds"}));
  FormInstance->acGroupByConnection->Execute();
  EXPECT_EQ(Shape(), (Lines{"App.dproj root", "  Conn1 {DM} conn", "    DM.Query2 ds", "    Form1.Query1 ds",
                            "      Fields blank", "        CODE def", "        ID def", "        NAME def",
                            "  Others blank", "    Form1.Table1 ds"}));
  EXPECT_TRUE(FormInstance->acGroupByConnection->Checked);
  EXPECT_FALSE(FormInstance->acGroupByNone->Checked);
  EXPECT_EQ(N(Prefs()->GetValueByName(u"GroupMode")), "2");
  // The Others group is a blank node without data.
  TTreeNode* others = Tree()->FindNodeByName("Others", nullptr);
  ASSERT_NE(others, nullptr);
  EXPECT_FALSE(TRwbTreeView::NodeData(others)->GetDataRef());
}

TEST_F(ToolWindow, FieldsBesideDefinitionsAndRefreshes) {
  Open();
  ASSERT_NE(Model(), nullptr);
  TDataSetAttr* q = Model()->GetDataSetAttrByObj(Query1);
  ASSERT_NE(q, nullptr);
  q->IntfCreateFieldComponent(u"ID");
  q->IntfCreateFieldComponent(u"NAME");
  Advance(200);
  FormInstance->DrawDataSetView(dmLoad);
  TTreeNode* fields = Tree()->FindNodeByName("Fields", nullptr);
  ASSERT_NE(fields, nullptr);
  Lines kinds;
  for (int i = 0; i < fields->Count(); ++i)
    kinds.push_back(fields->Item(i)->Text + " " + Kind(fields->Item(i)) + " " +
                    (Kind(fields->Item(i)) == "def" ? std::to_string(fields->Item(i)->ImageIndex) : ""));
  EXPECT_EQ(kinds, (Lines{"0 - ID{Query1ID} field ", "1 - NAME{Query1NAME} field ", "CODE def 5"}));
  // A refresh for a data set without a node changes nothing.
  const Lines before = Shape();
  FormInstance->RefreshFieldDefs(nullptr, TIntf<IRwbDataSetAttr>());
  EXPECT_EQ(Shape(), before);
}

TEST_F(ToolWindow, GroupingButtonCyclesAndSaves) {
  Open();
  Lines stored;
  for (int i = 0; i < 3; ++i) {
    FormInstance->tbGrouping->Click();
    stored.push_back(N(Prefs()->GetValueByName(u"GroupMode")) +
                     std::to_string(int(FormInstance->GetGroupMode())));
  }
  EXPECT_EQ(stored, (Lines{"11", "22", "00"}));
  EXPECT_EQ(FormInstance->tbGrouping->ImageIndex, 12);
  // A new window reads the stored mode; a bad one falls back to none.
  Prefs()->SetValueByName(u"GroupMode", u"1");
  TRwbToolWindow::RemoveForm();
  TRwbToolWindow::CreateForm();
  EXPECT_EQ(FormInstance->GetGroupMode(), gmForm);
  for (const char16_t* bad : {u"x", u"7", u"-1", u""}) {
    Prefs()->SetValueByName(u"GroupMode", bad);
    TRwbToolWindow::RemoveForm();
    TRwbToolWindow::CreateForm();
    EXPECT_EQ(FormInstance->GetGroupMode(), gmNone);
  }
}

TEST_F(ToolWindow, MessagesShowAndExportedFunctions) {
  Open();
  FormInstance->Visible = false;
  ShowOnStart = false;
  FormInstance->Perform(RwbShowFormId);
  EXPECT_FALSE(FormInstance->Visible);
  ShowOnStart = true;
  FormInstance->Perform(RwbShowFormId);
  EXPECT_TRUE(FormInstance->Visible);
  EXPECT_FALSE(ShowOnStart);
  // 2025 refreshes in place: a selected node stays selected.
  TTreeNode* q = Tree()->FindNodeByName("Form1.Query1", nullptr);
  ASSERT_NE(q, nullptr);
  Tree()->Select(q);
  FormInstance->Perform(RwbRefreshMsgId);
  ASSERT_EQ(Tree()->SelectionCount(), 1);
  EXPECT_EQ(Tree()->Selections(0)->Text, "Form1.Query1");

  Tree()->ClearSelection();
  ShowRowbench(u"DM", u"Query2");
  ASSERT_NE(Tree()->GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree()->GetSelectedNode()->Text, "DM.Query2");
  FormInstance->acGroupByForm->Execute();
  ShowRowbench(u"Form1", u"query1");
  ASSERT_NE(Tree()->GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree()->GetSelectedNode()->Text, "Query1");
  EXPECT_EQ(Tree()->GetSelectedNode()->Parent()->Text, "Form1");
  ShowRowbench(nullptr, nullptr);  // no such node: only shows
  EXPECT_TRUE(FormInstance->Visible);
}

TEST_F(ToolWindow, HubEventsReachTheTree) {
  Open();
  FormInstance->acGroupByConnection->Execute();
  // A data set inserted into the designer.
  TComponent* q3 = Form1->Designer().CreateComponent("TTestQuery", Form1->GetRoot(), 0, 0, 0, 0);
  const std::string name = q3->Name;
  q3->Name.clear();
  Form1->RenameComponent(q3, name);
  Advance(200);
  EXPECT_NE(Tree()->FindNodeByName("Form1." + q3->Name, nullptr), nullptr) << q3->Name;
  // Deleted: its node goes, and the emptied blank group with it.
  // The form notifier reports a deletion as a rename to nothing.
  Form1->RenameComponent(Table1, "");
  Advance(200);
  EXPECT_EQ(Tree()->FindNodeByName("Form1.Table1", nullptr), nullptr);
  EXPECT_EQ(Tree()->FindNodeByName("Others", nullptr), nullptr);
  // The project closed: a root alone, Options off.
  FormInstance->OnProjectClosed(nullptr);
  EXPECT_EQ(Tree()->AllNodes().size(), 1u);
  EXPECT_FALSE(FormInstance->acProperties->Enabled);
}

TEST_F(ToolWindow, Snapshots) {
  SetTextEngine(TTextEngine::FreeType);
  auto* form2 = AddUnit("/p/Unit2.pas", "Form2", false, true);
  auto* q4 = new TTestQuery(form2->GetRoot());
  q4->Name = "Orders";
  q4->SetConnection(Conn1);
  q4->SetDesigning(true);
  Open();
  std::filesystem::create_directories(SnapshotDir());
  FormInstance->acGroupByForm->Execute();
  Tree()->Root(0)->Expand(true);
  RenderFormToPng(*FormInstance, (SnapshotDir() / "toolwindow-form.png").string());
  FormInstance->acGroupByConnection->Execute();
  Tree()->Root(0)->Expand(true);
  RenderFormToPng(*FormInstance, (SnapshotDir() / "toolwindow-session.png").string());
  FormInstance->acGroupByNone->Execute();
  Tree()->Root(0)->Expand(true);
  Tree()->Select(Tree()->FindNodeByName("Form1.Query1", nullptr));
  Tree()->ButtonMoveTo(Tree()->GetSelectedNode());
  RenderFormToPng(*FormInstance, (SnapshotDir() / "toolwindow-none.png").string());
  EXPECT_TRUE(std::filesystem::exists(SnapshotDir() / "toolwindow-none.png"));
}

}  // namespace
