// The tool window on the scripted project: tree shapes per grouping, field
// and field-definition nodes, the grouping switch and its stored mode, the
// hub's events, messages 2025 and 2027, the exported show function, and
// the pictures of the window.
#include <filesystem>

#include "FakeAttr.h"
#include "ModelFixture.h"
#include "Rowbench/RwbInteropServices.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbToolWindow.h"
#include "rtl/StrUtils.h"
#include "ui/MenuHost.h"
#include "windows/WinVersion.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

// Walks up three levels from the running executable, so the pictures land outside the build's own
// folders: for /w/build/tests/run the result is /w/snapshots. It reads /proc/self/exe and
// therefore works only where that link exists, as on Linux; canonical throws if the path cannot be
// resolved.
std::filesystem::path SnapshotDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
}

// SetUp leaves the window created and visible but with no project opened. A test first adds the
// components it needs to the project and then calls Open, so the first drawing of the tree already
// contains them. Node pointers taken from the tree hold only until it is redrawn, which is why the
// tests look nodes up again after a grouping switch or a change of the model.
class ToolWindow : public TModelProject {
protected:
  // The base SetUp comes first because it makes the Project and Query1 used below. Describe must
  // be in place before FieldDefs().Update() asks for the definitions, and these three definitions
  // are what later appears as the ID, NAME and CODE nodes.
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
  // Undoes SetUp in reverse order. The menu host is detached first because Host is a member of the
  // fixture and dies with it, while the pointer given to SetMenuHost is kept outside.
  void TearDown() override {
    SetMenuHost(nullptr);
    TRwbToolWindow::RemoveForm();
    RwbServicesProxyFinalize();
    TModelProject::TearDown();
  }
  // Stands in for the IDE: the notification that the active project changed is what makes the
  // window leave its "<No active projects>" state.
  void Open() { Ide.FileNotification(ide::ofnActiveProjectChanged, "/p/App.dproj"); }
  TRwbTreeView* Tree() { return FormInstance->DataSetView(); }
  // The node type is used directly as an index into names, so the array must keep the order of the
  // enumeration and have an entry for each type a node can carry. A node without data gives "?".
  static std::string Kind(TTreeNode* n) {
    static const char* names[] = {"ds", "field", "def", "blank", "root", "form", "conn"};
    TNodeData* d = TRwbTreeView::NodeData(n);
    return d ? names[d->GetNodeType()] : "?";
  }
  // The tree as lines: indent, caption, kind (image when asked).
  Lines Shape(bool images = false) {
    // Two spaces stand for one level, so a blank "Fields" node at level 2 becomes "    Fields
    // blank". With images the picture number follows, as in "<No active projects> root 1". One
    // comparison of these lines thus checks order, nesting, captions and kinds together.
    Lines out;
    for (TTreeNode* n : Tree()->AllNodes())
      out.push_back(std::string(size_t(2 * n->Level()), ' ') + n->Text + " " + Kind(n) +
                    (images ? " " + std::to_string(n->ImageIndex) : ""));
    return out;
  }
  // Gives null when the list behind the interface is not a TDataSetList, so tests assert on it or
  // on what they fetch through it.
  TDataSetList* Model() { return dynamic_cast<TDataSetList*>(GetDataSetList().Get()); }
  TTreeNode* Node(const String& caption, TTreeNode* start = nullptr) {
    return Tree()->FindNodeByName(caption, start);
  }
  // The captions of a data set's "Fields" node.
  Lines FieldCaptions(TTreeNode* dataSet) {
    // A data set without a "Fields" node gives an empty list, so a comparison fails with a
    // readable difference instead of following a null pointer.
    Lines out;
    TTreeNode* f = Tree()->FindChildNodeByName(dataSet, "Fields");
    for (int i = 0; f != nullptr && i < f->Count(); ++i) out.push_back(f->Item(i)->Text);
    return out;
  }
  // Reads the order from the data set itself, not from the tree, so a test can check that a
  // command changed the components and not merely their nodes.
  Lines FieldNames(TDataSet* ds) {
    Lines out;
    for (int i = 0; i < ds->FieldCount(); ++i) out.push_back(ds->Fields(i)->FieldName);
    return out;
  }
  // The menus shown next go to this host; click: the visible item to choose.
  TMenuHost Host;
  // Without a value the menu opens and nothing is chosen, which is enough to fill Host.Items. To
  // choose an entry by caption, a test opens the menu once this way, gets the position from
  // IndexOf, calls Choose with it and opens the menu again. Host.Items is left alone here, so
  // IndexOf can still be used on the menu shown last.
  void Choose(std::optional<int> click) {
    Host.Click = click;
    Host.Select.reset();
    SetMenuHost(&Host);
  }
  // A checked entry gets " *" behind its caption, so "Dockable *" means the Dockable entry was
  // ticked when the menu opened.
  Lines Shown() {
    Lines out;
    for (TMenuItem* i : Host.Items) out.push_back(i->Caption + (i->Checked ? " *" : ""));
    return out;
  }
  // Compares with the bare caption, without the " *" that Shown adds, and gives the first match.
  // The result is -1 when the entry is missing; it must be checked before it is passed to Choose,
  // where an index is expected.
  int IndexOf(const std::string& caption) {
    for (size_t i = 0; i < Host.Items.size(); ++i)
      if (Host.Items[i]->Caption == caption) return int(i);
    return -1;
  }
  // A right click on a node (the context request at its label).
  void RightClick(TTreeNode* n) {
    // The point lies two pixels inside the label. A mouse message carries y in the upper 16 bits
    // and x in the lower 16: for a label at Left 40, Top 20 the point is 42, 22 and the parameter
    // is 22 * 65536 + 42 = 1441834. The cast to uint16_t keeps a negative x from spilling into the
    // y half.
    const TRect r = n->DisplayRect(true);
    const intptr_t at = intptr_t((uint32_t(uint16_t(r.Top + 2)) << 16) | uint16_t(r.Left + 2));
    TMessage m{WM_RBUTTONDOWN, 0, at, 0};
    // The button press goes to the tree before the context request, in the order a real right
    // click delivers them.
    Tree()->WndProc(m);
    Tree()->DoContextPopup(TPoint{r.Left + 2, r.Top + 2});
  }
};

TEST_F(ToolWindow, NoProjectThenTheThreeGroupings) {
  EXPECT_EQ(Shape(true), (Lines{"<No active projects> root 1"}));
  Open();
  // Definitions are sorted by name here, although Describe lists them as ID, NAME, CODE. Query2
  // and Table1 have no definitions and so get no "Fields" node at all.
  EXPECT_EQ(Shape(), (Lines{"App.dproj root", "  DM.Query2 ds", "  Form1.Query1 ds", "    Fields blank",
                            "      CODE def", "      ID def", "      NAME def", "  Form1.Table1 ds"}));
  // Below a form node the data sets lose their "Form1." prefix, as the parent already says it.
  // Tests that look up a node by caption must therefore know which grouping is active.
  FormInstance->acGroupByForm->Execute();
  EXPECT_EQ(Shape(), (Lines{"App.dproj root", "  DM form", "    Query2 ds", "  Form1 form", "    Query1 ds",
                            "      Fields blank", "        CODE def", "        ID def", "        NAME def",
                            "    Table1 ds"}));
  // This grouping can put data sets of different forms under one connection, so the captions carry
  // the form name again.
  FormInstance->acGroupByConnection->Execute();
  EXPECT_EQ(Shape(), (Lines{"App.dproj root", "  Conn1 {DM} conn", "    DM.Query2 ds", "    Form1.Query1 ds",
                            "      Fields blank", "        CODE def", "        ID def", "        NAME def",
                            "  Others blank", "    Form1.Table1 ds"}));
  EXPECT_TRUE(FormInstance->acGroupByConnection->Checked);
  EXPECT_FALSE(FormInstance->acGroupByNone->Checked);
  // The mode is stored as the plain number of the enumeration value, here 2 for the connection
  // grouping.
  EXPECT_EQ(N(Prefs()->GetValueByName(u"GroupMode")), "2");
  // The Others group is a blank node without data.
  TTreeNode* others = Tree()->FindNodeByName("Others", nullptr);
  // Even a blank node has a TNodeData; only the reference inside it is empty. That is why NodeData
  // can be dereferenced below without a check of its own.
  ASSERT_NE(others, nullptr);
  EXPECT_FALSE(TRwbTreeView::NodeData(others)->GetDataRef());
}

TEST_F(ToolWindow, FieldsBesideDefinitionsAndRefreshes) {
  Open();
  ASSERT_NE(Model(), nullptr);
  TDataSetAttr* q = Model()->GetDataSetAttrByObj(Query1);
  ASSERT_NE(q, nullptr);
  // Two of the three definitions get a field component, so the "Fields" node must show both kinds
  // side by side: components first, by index, then the definition that has none yet.
  q->IntfCreateFieldComponent(u"ID");
  q->IntfCreateFieldComponent(u"NAME");
  Advance(200);
  FormInstance->DrawDataSetView(dmLoad);
  TTreeNode* fields = Tree()->FindNodeByName("Fields", nullptr);
  ASSERT_NE(fields, nullptr);
  Lines kinds;
  // The image number is written for definitions only. A field's line therefore ends in a space, as
  // in "0 - ID{Query1ID} field ", where 0 is the field's index and Query1ID the name of its
  // component.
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
    // Two digits per click: the stored mode, then the window's current one. "11" after the first
    // click shows that both moved from 0 to 1 together, and the third click wraps from 2 back to
    // 0.
    stored.push_back(N(Prefs()->GetValueByName(u"GroupMode")) +
                     std::to_string(int(FormInstance->GetGroupMode())));
  }
  EXPECT_EQ(stored, (Lines{"11", "22", "00"}));
  EXPECT_EQ(FormInstance->tbGrouping->ImageIndex, 12);
  // A new window reads the stored mode; a bad one falls back to none.
  Prefs()->SetValueByName(u"GroupMode", u"1");
  // The mode is read when the window is created, so a changed preference shows only after the form
  // has been removed and made again.
  TRwbToolWindow::RemoveForm();
  TRwbToolWindow::CreateForm();
  EXPECT_EQ(FormInstance->GetGroupMode(), gmForm);
  // Not a number, above the range, below the range and empty: the four ways a stored text can fail
  // to name one of the modes 0 to 2.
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
  // The message alone does not show the window; it acts only while ShowOnStart is set. It also
  // uses the flag up, so a second message would find it false again.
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

  // Emptied first, so that the node found selected afterwards can only come from ShowRowbench.
  Tree()->ClearSelection();
  ShowRowbench(u"DM", u"Query2");
  ASSERT_NE(Tree()->GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree()->GetSelectedNode()->Text, "DM.Query2");
  FormInstance->acGroupByForm->Execute();
  // Written in lower case on purpose: the component is found whatever the case of its name. It is
  // also found under its short caption "Query1" below "Form1", where the call before had to find
  // "DM.Query2".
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
  // The new component already has a name. It is taken away and given back through RenameComponent,
  // because an insertion is reported as a rename from nothing to the name, the mirror image of the
  // deletion below.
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
  // The installed controls give the nodes their pictures: a shape on the
  // white the control list paints them on.
  struct TShapeItem : ide::TPaletteComponentItem {
    TColor Color;
    TShapeItem(const char* cls, TColor color) : ide::TPaletteComponentItem(cls, "dbrtl"), Color(color) {}
    void Paint(TCanvas& canvas, int x, int y) const override {
      canvas.Brush().Color = Color;
      canvas.FillRect(TRect{x + 2, y + 3, x + 14, y + 13});
    }
  };
  // The palette is filled before Open, so the controls are already known when the tree is drawn
  // and its nodes get their pictures.
  auto controls = Ide.PaletteServices()->BaseGroup->AddGroup("Data Controls");
  controls->Items.push_back(std::make_shared<TShapeItem>("TDBGrid", RGB(0, 128, 0)));
  controls->Items.push_back(std::make_shared<TShapeItem>("TDBEdit", RGB(200, 120, 0)));
  auto* form2 = AddUnit("/p/Unit2.pas", "Form2", false, true);
  // The component is not deleted here: the root passed to the constructor becomes its owner and
  // frees it, the usual rule for components. The same holds for the other queries, connections and
  // data sources the tests create with new.
  auto* q4 = new TTestQuery(form2->GetRoot());
  q4->Name = "Orders";
  q4->SetConnection(Conn1);
  q4->SetDesigning(true);
  Open();
  std::filesystem::create_directories(SnapshotDir());
  FormInstance->acGroupByForm->Execute();
  // Repeated after each grouping switch, because the switch builds new nodes and the picture
  // should show all levels open.
  Tree()->Root(0)->Expand(true);
  RenderFormToPng(*FormInstance, (SnapshotDir() / "toolwindow-form.png").string());
  FormInstance->acGroupByConnection->Execute();
  Tree()->Root(0)->Expand(true);
  // The picture of the connection grouping is the one stored under the name "toolwindow-session".
  RenderFormToPng(*FormInstance, (SnapshotDir() / "toolwindow-session.png").string());
  FormInstance->acGroupByNone->Execute();
  Tree()->Root(0)->Expand(true);
  Tree()->Select(Tree()->FindNodeByName("Form1.Query1", nullptr));
  // Puts the item button beside the selected node, so that it appears in this picture too.
  Tree()->ButtonMoveTo(Tree()->GetSelectedNode());
  RenderFormToPng(*FormInstance, (SnapshotDir() / "toolwindow-none.png").string());
  EXPECT_TRUE(std::filesystem::exists(SnapshotDir() / "toolwindow-none.png"));
  // The context menu of a data set, open over the window.
  ide::RegisterComponentEditor("TTestQuery", [](TComponent*, ide::IDesigner*) {
    struct Editor : ide::IComponentEditor {
      int GetVerbCount() const override { return 2; }
      String GetVerb(int i) const override { return i == 0 ? "Edit SQL..." : "Fetch all"; }
      void ExecuteVerb(int) override {}
      void Edit() override {}
    };
    return std::make_unique<Editor>();
  });
  // No entry is chosen: only the drawn menu is wanted, and the host keeps it in Raster together
  // with the point where it opened.
  Choose(std::nullopt);
  Tree()->Change(Tree()->FindNodeByName("Form1.Query1", nullptr));
  RightClick(Tree()->FindNodeByName("Form1.Query1", nullptr));
  ide::RegisterComponentEditor("TTestQuery", nullptr);
  ASSERT_FALSE(Host.Raster.Empty());
  const TBitmap window = RenderForm(*FormInstance);
  // The host's point counts from the screen's corner, the window picture from the window's. With
  // the window at Left 100 and the menu at 160, the menu is drawn at 60.
  const int mx = Host.LastPoint.X - FormInstance->Left;
  const int my = Host.LastPoint.Y - FormInstance->Top;
  // The picture must hold both parts even where the menu sticks out. With a window 300 wide and a
  // menu 150 wide at 260, the width is max(300, 260 + 150 + 4) = 414.
  TBitmap shot(std::max(window.Width(), mx + Host.Raster.Width() + 4),
               std::max(window.Height(), my + Host.Raster.Height() + 4));
  shot.Canvas().Brush().Color = RGB(96, 96, 96);
  // Grey fills the corners that neither picture covers when the menu reaches past the window.
  shot.Canvas().FillRect(TRect{0, 0, shot.Width(), shot.Height()});
  shot.Canvas().Draw(0, 0, window);
  // Drawn after the window, since the later picture covers the earlier one.
  shot.Canvas().Draw(mx, my, Host.Raster);
  WritePng(shot, (SnapshotDir() / "toolwindow-menu.png").string());
  EXPECT_TRUE(std::filesystem::exists(SnapshotDir() / "toolwindow-menu.png"));
}

TEST_F(ToolWindow, CreateFieldsInSelectionOrderAndSelectTheLast) {
  Open();
  TTreeNode* q = Node("Form1.Query1");
  ASSERT_NE(q, nullptr);
  // The order NAME, CODE, ID is neither that of the definitions nor the alphabet, so the expected
  // field order can only come from the selection. The second argument true adds to the selection
  // instead of replacing it.
  Tree()->Select(Node("NAME", q));
  Tree()->Select(Node("CODE", q), true);
  Tree()->Select(Node("ID", q), true);
  FormInstance->acCreateField->Execute();
  Advance(200);
  EXPECT_EQ(FieldNames(Query1), (Lines{"NAME", "CODE", "ID"}));
  // Creating fields changes the tree, so the data set's node is looked up again rather than used
  // from before.
  q = Node("Form1.Query1");
  EXPECT_EQ(FieldCaptions(q), (Lines{"0 - NAME{Query1NAME}", "1 - CODE{Query1CODE}", "2 - ID{Query1ID}"}));
  ASSERT_NE(Tree()->GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree()->GetSelectedNode()->Text, "2 - ID{Query1ID}");
  // While the command runs it may hold back the move button, the selection event and the tree's
  // drawing. These three checks make sure that each is back to normal afterwards; an update count
  // above 0 would leave the tree frozen.
  EXPECT_TRUE(Tree()->FEnabledMoveButton);
  EXPECT_TRUE(Model()->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));
  EXPECT_EQ(Tree()->UpdateCount(), 0);
  // Only field definitions create fields.
  Tree()->Select(q);
  EXPECT_FALSE(FormInstance->CreateFieldComponent());
}

// A tree of fakes: root, data set, Fields with fields F0..F7 and a
// "Master DataSet" node; creation and deletion answered by the test.
class ToolWindowFakes : public ToolWindow {
protected:
  // DataSet and Items hold references of their own, so the tests can read logs and bindings after
  // the tree has let go of a node. DsNode and FieldsNode are plain pointers into the tree and end
  // with their nodes.
  TIntf<TFakeDataSet> DataSet;
  std::vector<TIntf<TFakeField>> Items;
  TTreeNode *DsNode = nullptr, *FieldsNode = nullptr;
  void SetUp() override {
    ToolWindow::SetUp();
    // Open gives the window a model, which some of these tests ask about its events. The project's
    // own nodes are then cleared away, so the tree holds nothing but the fakes and its indexes are
    // known.
    Open();
    FormInstance->CleanDataSetView();
    DataSet = TIntf<TFakeDataSet>::Share(new TFakeDataSet(500, u"Fake1"));
    TTreeNode* root = Tree()->Add(nullptr, "P", TRwbUtils::CreateNodeData(ndtRoot, {}));
    // The cast picks the data set interface before the pointer becomes a plain IInterface. A fake
    // may have several such bases, and the node must refer to the intended one.
    DsNode = Add(root, "Fake1", ndtDataSet, static_cast<IRwbDataSetAttr*>(DataSet.Get()));
    FieldsNode = Tree()->Add(DsNode, "Fields", TRwbUtils::CreateNodeData(ndtBlank, {}));
    Tree()->Add(DsNode, "Master DataSet", TRwbUtils::CreateNodeData(ndtBlank, {}));
  }
  TTreeNode* Add(TTreeNode* parent, const String& caption, TNodeDataType kind, IInterface* ref) {
    return Tree()->Add(parent, caption, TRwbUtils::CreateNodeData(kind, TIntf<IInterface>::Share(ref)));
  }
  // The returned pointer stays valid while Items holds the field; growing the vector moves the
  // references, not the fields.
  TFakeField* Field(TTreeNode* parent, const String& name, TNodeDataType kind) {
    // Number and index both follow the count of fields made so far: the third one gets 602 and
    // index 2. The name is widened character by character, which is right for plain ASCII names
    // only.
    Items.push_back(TIntf<TFakeField>::Share(new TFakeField(
        600 + int(Items.size()), WideString(name.begin(), name.end()), int(Items.size()), DataSet.Get())));
    Add(parent, name, kind, static_cast<IRwbCommonFieldAttr*>(Items.back().Get()));
    return Items.back().Get();
  }
};

TEST_F(ToolWindowFakes, CreationRefusedOrFailingStopsQuietly) {
  // The names are out of alphabetical order, so "create C" in the log shows that the first
  // selected definition was tried and not the first by name.
  for (const char* n : {"C", "A", "B"}) Field(FieldsNode, n, ndtFieldDef);
  Tree()->Select(FieldsNode->Item(0));
  Tree()->Select(FieldsNode->Item(1), true);
  Tree()->Select(FieldsNode->Item(2), true);
  AskedMessages().clear();
  // With Allow off the command must stop before it asks for a field, hence the empty log and not
  // just a false result.
  DataSet->Allow = false;
  EXPECT_FALSE(FormInstance->CreateFieldComponent());
  EXPECT_TRUE(DataSet->Log.empty());
  // The first creation that gives nothing ends the command.
  DataSet->Allow = true;
  // OnCreate is not set yet, so the fake gives no field back. A and B are selected as well, but
  // their creation is not attempted after C gave nothing.
  FormInstance->CreateFieldComponent();
  EXPECT_EQ(DataSet->Log, (Lines{"create C"}));
  // A made field keeps the definition's control binding.
  auto made = TIntf<TFakeField>::Share(new TFakeField(700, u"made", 0, DataSet.Get()));
  // Shares the field instead of handing it over: the test keeps its own reference in made and can
  // read CtrlIndex after the command.
  DataSet->OnCreate = [&](const WideString&) { return TIntf<IRwbFieldAttr>::Share(made.Get()); };
  // Items[1] is the definition "A", the same entry as FieldsNode->Item(1). Its binding 3 must be
  // carried over to the made field, which nothing else in the test sets.
  Items[1]->CtrlIndex = 3;
  Tree()->Select(FieldsNode->Item(1));
  EXPECT_TRUE(FormInstance->CreateFieldComponent());
  EXPECT_EQ(made->CtrlIndex, 3);
  EXPECT_TRUE(AskedMessages().empty());
  EXPECT_TRUE(Tree()->FEnabledMoveButton);
  EXPECT_EQ(Tree()->UpdateCount(), 0);
}

TEST_F(ToolWindowFakes, DeletionFromTheHighestIndexAncestorsAndFailures) {
  for (int i = 0; i < 8; ++i) Field(FieldsNode, "F" + std::to_string(i), ndtField);
  // Absolute indexes: P 0, Fake1 1, Fields 2, F0 3 ... F7 10.
  ASSERT_EQ(Tree()->AbsoluteIndex(FieldsNode->Item(4)), 7);
  // Selected as F4, F6, F1, with absolute indexes 7, 9 and 4. Deletion runs 9, 7, 4: removing a
  // node shifts only those behind it, so the indexes still to come stay right. Starting with 4
  // would move F4 and F6 up by one.
  Tree()->Select(FieldsNode->Item(4));
  Tree()->Select(FieldsNode->Item(6), true);
  Tree()->Select(FieldsNode->Item(1), true);
  AskedMessages().clear();
  // The result tells the command what happened: 0 for a deleted field, 1 for one that belongs to
  // an ancestor. An exception must not end the loop, and with F1 last in the order the log shows
  // that the two before it were handled.
  DataSet->OnDelete = [&](const WideString& name) {
    if (name == u"F1") throw Exception("locked");  // skipped, written to the log
    return name == u"F4" ? 1 : 0;                  // F4 comes from an ancestor form
  };
  // Called for its effect alone: it takes out what was logged so far, so the next call gives the
  // lines of the deletion.
  LogLines();
  FormInstance->acDeleteFieldExecute();
  EXPECT_EQ(DataSet->Log, (Lines{"delete F6", "delete F4", "delete F1"}));
  // Just one message, the one for F4. The failure on F1 is not shown to the user.
  EXPECT_EQ(AskedMessages(), (std::vector<String>{ide::SCantDeleteAncestor}));
  const Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Exception.Message is 'locked'"), log.end()) << log.size();
  // The ancestor's field is selected again.
  ASSERT_NE(Tree()->GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree()->GetSelectedNode()->Text, "F4");
  EXPECT_TRUE(Model()->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));
  EXPECT_EQ(Tree()->UpdateCount(), 0);
}

TEST_F(ToolWindowFakes, AnEmptiedFieldsGroupGoesWhileTheDataSetKeepsChildren) {
  Field(FieldsNode, "F0", ndtField);
  Field(FieldsNode, "F1", ndtField);
  // Deleting a field removes its node at once, as the designer reports it.
  DataSet->OnDelete = [&](const WideString& name) {
    for (int i = 0; i < FieldsNode->Count(); ++i)
      if (FieldsNode->Item(i)->Text == U8(name)) {
        // The data must be freed while the node still exists to lead to it. The loop ends straight
        // after the deletion because the positions behind the node have shifted.
        TRwbTreeView::FreeNodeData(FieldsNode->Item(i));
        FieldsNode->Item(i)->Delete();
        break;
      }
    return 0;
  };
  Tree()->Select(FieldsNode->Item(0));
  Tree()->Select(FieldsNode->Item(1), true);
  FormInstance->acDeleteFieldExecute();
  // The "Fields" node itself is gone by now, so FieldsNode must not be used from here on. The data
  // set stays because "Master DataSet" is still below it, and it takes over the selection.
  EXPECT_EQ(Shape(), (Lines{"P root", "  Fake1 ds", "    Master DataSet blank"}));
  ASSERT_NE(Tree()->GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree()->GetSelectedNode()->Text, "Fake1");
}

TEST_F(ToolWindowFakes, NewFieldAllFieldsAndDescribe) {
  Field(FieldsNode, "F0", ndtField);
  Field(FieldsNode, "D0", ndtFieldDef);
  // From a field, a definition, the data set and the Fields node alike.
  for (TTreeNode* from : {FieldsNode->Item(0), FieldsNode->Item(1), DsNode, FieldsNode}) {
    Tree()->Select(from);
    FormInstance->acNewField->Execute();
  }
  EXPECT_EQ(DataSet->Log, (Lines{"new field", "new field", "new field", "new field"}));
  DataSet->Log.clear();
  Tree()->Select(FieldsNode->Item(0));
  FormInstance->acAddAllField->Execute();
  EXPECT_EQ(DataSet->Log, (Lines{"add all"}));
  // The fake only logs the request and adds no node, so the last child is still the definition D0.
  // The selection moved there from F0, which shows that the command itself selects the last entry.
  EXPECT_EQ(Tree()->GetSelectedNode(), FieldsNode->GetLastChild());
  // A kind of field outside those the two commands pass is a programming error and ends in an
  // assertion, not in a silent return.
  EXPECT_THROW(FormInstance->AddOrCreateField(3), EAssertionFailed);
  DataSet->Log.clear();
  for (TTreeNode* from : {FieldsNode, DsNode, FieldsNode->Item(0)}) {
    Tree()->Select(from);
    FormInstance->acDescribeFields->Execute();
  }
  // Three tries leave two entries: the "Fields" node and the data set can be described, a single
  // field cannot.
  EXPECT_EQ(DataSet->Log, (Lines{"describe", "describe"}));
}

TEST_F(ToolWindow, DraggedFieldReordersEveryNodeOfItsDataSet) {
  // Query3 shows Query1 as its master: Query1's fields appear twice.
  auto* source = new TDataSource(Form1->GetRoot());
  source->Name = "DataSource1";
  source->SetDataSet(Query1);
  auto* q3 = new TTestQuery(Form1->GetRoot());
  q3->Name = "Query3";
  // The link runs from Query3 through the data source to Query1. It puts a second Query1 node,
  // with fields of its own, below Query3.
  q3->MasterSource = source;
  for (TComponent* c : {static_cast<TComponent*>(source), static_cast<TComponent*>(q3)})
    c->SetDesigning(true);
  Open();
  TDataSetAttr* q = Model()->GetDataSetAttrByObj(Query1);
  ASSERT_NE(q, nullptr);
  Query1->Describe = [](TFieldDefs& d) {
    for (const char* n : {"A", "B", "C", "D"}) d.Add(n, ftInteger);
  };
  // Replaces the three definitions from SetUp by four, so that a field can be moved across more
  // than one neighbour.
  Query1->FieldDefs().Update();
  for (const char16_t* f : {u"A", u"B", u"C", u"D"}) q->IntfCreateFieldComponent(f);
  Advance(200);
  FormInstance->DrawDataSetView(dmLoad);
  TTreeNode* own = Node("Form1.Query1");
  // The search starts at Query3's node and so reaches the copy below it. Without a start it would
  // give the data set's own node, which comes earlier in the tree.
  TTreeNode* master = Node("Form1.Query1", Node("Form1.Query3"));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(master, nullptr);
  ASSERT_NE(master, own);
  const Lines before{"0 - A{Query1A}", "1 - B{Query1B}", "2 - C{Query1C}", "3 - D{Query1D}"};
  ASSERT_EQ(FieldCaptions(own), before);
  ASSERT_EQ(FieldCaptions(master), before);
  TTreeNode* fields = Tree()->FindChildNodeByName(own, "Fields");
  // The drag works with positions on the screen, so both levels are opened to give the field nodes
  // a place there.
  fields->Expand();
  own->Expand();
  Tree()->Select(fields->Item(1));
  TRwbDragDBControl* drag = Tree()->StartDrag();
  ASSERT_NE(drag, nullptr);
  const TRect r = fields->Item(3)->DisplayRect(true);
  // The drop follows only an accepted drag, as it would with the mouse.
  ASSERT_TRUE(Tree()->DragOverTree(drag, r.Left + 2, r.Top + 2));
  Tree()->DragDropTree(drag, r.Left + 2, r.Top + 2);
  // B moves from index 1 to the index of its target D, which is 3. C and D each go down by one,
  // giving A, C, D, B, and the numbers in the captions must follow in both places.
  EXPECT_EQ(FieldNames(Query1), (Lines{"A", "C", "D", "B"}));
  const Lines after{"0 - A{Query1A}", "1 - C{Query1C}", "2 - D{Query1D}", "3 - B{Query1B}"};
  EXPECT_EQ(FieldCaptions(own), after);
  EXPECT_EQ(FieldCaptions(master), after);
  // Moving a field raises events of its own that the window holds back meanwhile; both must be
  // enabled again at the end.
  EXPECT_TRUE(FormInstance->IsEventEnabled(deOnFieldIndexModified));
  EXPECT_TRUE(FormInstance->IsEventEnabled(deRefreshFields));
  // Fields of another parent, or the field itself, are refused.
  EXPECT_FALSE(FormInstance->OnDataSetViewAcceptDragging(fields->Item(0), fields->Item(0)));
  EXPECT_FALSE(FormInstance->OnDataSetViewAcceptDragging(
      fields->Item(0), Tree()->FindChildNodeByName(master, "Fields")->Item(1)));
}

TEST_F(ToolWindow, DataSetDroppedOnAnotherConnection) {
  auto* conn2 = new TTestConnection(DM->GetRoot());
  conn2->Name = "Conn2";
  conn2->SetDesigning(true);
  // Query4 gives the second connection a member, so there is a data set to drop on as well as the
  // group node itself.
  auto* q4 = new TTestQuery(DM->GetRoot());
  q4->Name = "Query4";
  q4->SetConnection(conn2);
  q4->SetDesigning(true);
  Open();
  FormInstance->acGroupByForm->Execute();
  TTreeNode* query1 = Node("Query1");
  // Grouped by form, a drop has no connection to assign, so it is refused even between data sets
  // of different connections.
  EXPECT_FALSE(FormInstance->OnDataSetViewAcceptDragging(query1, Node("Query4")));
  FormInstance->acGroupByConnection->Execute();
  query1 = Node("Form1.Query1");
  TTreeNode* group2 = Node("Conn2 {DM}");
  ASSERT_NE(group2, nullptr) << ::testing::PrintToString(Shape());
  // Not into its own group, not onto the root, not a plain table.
  EXPECT_FALSE(FormInstance->OnDataSetViewAcceptDragging(query1, Node("DM.Query2")));
  EXPECT_FALSE(FormInstance->OnDataSetViewAcceptDragging(query1, Tree()->Root(0)));
  EXPECT_FALSE(FormInstance->OnDataSetViewAcceptDragging(Node("Form1.Table1"), group2));
  // A data set as the target stands for the group it is in.
  ASSERT_TRUE(FormInstance->OnDataSetViewAcceptDragging(query1, Node("DM.Query4")));
  // Dragged as the designer's selection.
  ide::SetActiveRoot(&Form1->Designer());
  Tree()->Select(query1);
  FormInstance->SelectComponent();
  FormInstance->OnItemMoved(query1, Node("DM.Query4"));
  EXPECT_EQ(Query1->Connection(), conn2);
  Advance(200);
  // The move rebuilds the groups, so the old pointer is replaced. The node must have changed its
  // parent and kept its selection.
  query1 = Node("Form1.Query1");
  ASSERT_NE(query1, nullptr);
  EXPECT_EQ(query1->Parent()->Text, "Conn2 {DM}");
  EXPECT_TRUE(query1->Selected());
  // Onto the group node itself, back to the first connection.
  FormInstance->OnItemMoved(query1, Node("Conn1 {DM}"));
  EXPECT_EQ(Query1->Connection(), Conn1);
  Advance(200);
  EXPECT_EQ(Node("Form1.Query1")->Parent()->Text, "Conn1 {DM}");
  EXPECT_EQ(Tree()->UpdateCount(), 0);
}

TEST_F(ToolWindow, ContextMenuPerNodeKind) {
  // The node is given as a function because the list is built before the tree is expanded or
  // regrouped. Each case looks its node up at the moment it is played.
  struct Case {
    std::function<TTreeNode*()> node;
    Lines shown;  // the menu that opened (empty: none)
  };
  Open();
  ide::RegisterComponentEditor("TTestQuery", [](TComponent*, ide::IDesigner*) {
    struct Editor : ide::IComponentEditor {
      int GetVerbCount() const override { return 2; }
      String GetVerb(int i) const override { return i == 0 ? "Edit SQL" : "Fetch"; }
      void ExecuteVerb(int) override {}
      void Edit() override {}
    };
    return std::make_unique<Editor>();
  });
  const Lines windowItems{"Group by", "-", "Stay on Top", "Hide", "Help", "Dockable *", "-", "Options"};
  // Takes head by value, so each case gets a fresh list with the window's common entries behind
  // its own.
  auto with = [&](Lines head) {
    head.insert(head.end(), windowItems.begin(), windowItems.end());
    return head;
  };
  const std::vector<Case> cases{
      {[&] { return Tree()->Root(0); }, with({})},
      {[&] { return Node("Form1.Query1"); },
       Lines{"Edit SQL", "Fetch", "-", "Describe fields", "Preview Data", "Show Form", "Group by", "-",
             "Stay on Top", "Hide", "Help", "Dockable *", "-", "Options"}},
      {[&] { return Node("Fields"); }, with({"Add all fields", "New field", "-", "Describe fields"})},
      {[&] { return Node("CODE"); }, with({"Create field", "-", "Add all fields", "New field", "-"})},
  };
  // A failed ASSERT inside this lambda leaves only the lambda; the test goes on with the next
  // group of cases.
  auto play = [&](const std::vector<Case>& list) {
    Tree()->Root(0)->Expand(true);
    for (const Case& c : list) {
      TTreeNode* n = c.node();
      ASSERT_NE(n, nullptr);
      Choose(std::nullopt);
      // Cleared by hand because a node without a menu does not touch the host. Otherwise the
      // "Others" case would see the entries of the menu before it.
      Host.Items.clear();
      RightClick(n);
      EXPECT_EQ(Shown(), c.shown) << n->Text;
    }
  };
  play(cases);
  FormInstance->acGroupByConnection->Execute();
  play({{[&] { return Node("Others"); }, Lines{}},
        {[&] { return Node("Conn1 {DM}"); }, with({"-", "Preview Data", "Show Form"})}});
  ide::RegisterComponentEditor("TTestQuery", nullptr);
}

TEST_F(ToolWindow, ControlMenuBindingImageAndStatusText) {
  Open();
  TDataSetAttr* q = Model()->GetDataSetAttrByObj(Query1);
  q->IntfCreateFieldComponent(u"NAME");
  Advance(200);
  FormInstance->DrawDataSetView(dmLoad);
  Tree()->Root(0)->Expand(true);
  TTreeNode* name = Node("0 - NAME{Query1NAME}");
  ASSERT_NE(name, nullptr);
  auto* attr = dynamic_cast<IRwbCustomComponentAttr*>(TRwbTreeView::NodeData(name)->GetDataRef().Get());
  ASSERT_NE(attr, nullptr);
  Tree()->Select(name);
  Choose(std::nullopt);
  FormInstance->OnDataSetViewItemButtonClick(name);
  // The string field's bindings in list order, then the two own entries.
  const Lines menu = Shown();
  // Guards the fixed positions and the two iterators from the end used below.
  ASSERT_GE(menu.size(), 4u);
  // TDBEdit is ticked although nothing has been chosen yet, so it is the binding a string field
  // starts with.
  EXPECT_EQ(menu[0], "TDBEdit *");
  EXPECT_EQ(menu[1], "TDBText");
  EXPECT_EQ(Lines(menu.end() - 2, menu.end()), (Lines{"-", "Customize"}));
  EXPECT_NE(std::find(menu.begin(), menu.end(), "None"), menu.end());
  // The menu stands under the node's label.
  const TRect r = name->DisplayRect(true);
  // Adds up three origins: the window on the screen, the tree inside the window and the label
  // inside the tree, plus one pixel.
  EXPECT_EQ(Host.LastPoint.X, FormInstance->Left + Tree()->FormOrigin().X + r.Left + 1);
  struct Pick {
    TTreeNode* node;
    std::string caption;
    std::string status;
    TCtrlCreationMode mode;
  };
  TTreeNode* query = Node("Form1.Query1");
  // The last three rows work on the same field and build on each other, so their order matters.
  // "Details" and "None" are modes of their own; choosing a class name brings the mode back to
  // ccmDataGridView.
  const std::vector<Pick> picks{{query, "Details", "Drag'n'Drop control: <Details>", ccmDetails},
                                {query, "TDBGrid", "Drag'n'Drop control: TDBGrid", ccmDataGridView},
                                {name, "None", "Drag'n'Drop control: <None>", ccmNone},
                                {name, "TDBText", "Drag'n'Drop control: <None>", ccmDataGridView},
                                {name, "TDBEdit", "Drag'n'Drop control: TDBEdit", ccmDataGridView}};
  for (const Pick& p : picks) {
    auto* a = dynamic_cast<IRwbCustomComponentAttr*>(TRwbTreeView::NodeData(p.node)->GetDataRef().Get());
    Tree()->Select(p.node);
    // The first opening only fills the host's list, since an entry's position depends on the node.
    // The second one makes the choice at the position found.
    Choose(std::nullopt);
    FormInstance->OnDataSetViewItemButtonClick(p.node);
    const int at = IndexOf(p.caption);
    ASSERT_GE(at, 0) << p.caption << " " << ::testing::PrintToString(Shown());
    Choose(at);
    FormInstance->OnDataSetViewItemButtonClick(p.node);
    EXPECT_EQ(FormInstance->twStatusBar->Panels.at(0), p.status);
    EXPECT_EQ(a->IntfGetCtrlCreationMode(), p.mode);
    EXPECT_EQ(p.node->ImageIndex, FormInstance->GetImageIndex(a)) << p.caption;
  }
  EXPECT_NE(name->ImageIndex, -1);
  // Customize opens the options dialog and leaves the binding as it was.
  const int index = attr->IntfGetCtrlIndex();
  // Uses the menu left in the host by the last pick, which was for this same node. "Customize"
  // below is found in the same way.
  Choose(IndexOf("None"));
  FormInstance->OnDataSetViewItemButtonClick(name);
  ASSERT_EQ(attr->IntfGetCtrlCreationMode(), ccmNone);
  std::string opened;
  TUiDriver::Instance().Clear();
  // The dialog is modal, so the click does not return until it is closed. What happens inside it
  // must be queued before the click, and setting ModalResult is what closes the dialog.
  TUiDriver::Instance().Queue([&] {
    auto* dialog = dynamic_cast<TForm*>(Screen().ActiveForm);
    ASSERT_NE(dialog, nullptr);
    opened = dialog->ClassName();
    dialog->ModalResult = mrCancel;
  });
  const int none = attr->IntfGetCtrlIndex();
  Choose(IndexOf("Customize"));
  FormInstance->OnDataSetViewItemButtonClick(name);
  EXPECT_EQ(opened, "TfmPreferences");
  EXPECT_EQ(attr->IntfGetCtrlCreationMode(), ccmNone);
  EXPECT_EQ(attr->IntfGetCtrlIndex(), none);
  EXPECT_NE(none, index);
  TUiDriver::Instance().Clear();
  // SQL components and nodes without a component have no control menu.
  EXPECT_EQ(FormInstance->BuildCtrlPopupMenu(nullptr), nullptr);
}

TEST_F(ToolWindow, SelectionStatusTextAndUpdateBrackets) {
  Open();
  Tree()->Select(Node("Form1.Query1"));
  // The status text names a control for a single selected data set. With two selected there is no
  // one answer, so the text becomes empty.
  FormInstance->SelectComponent();
  EXPECT_EQ(FormInstance->twStatusBar->Panels.at(0), "Drag'n'Drop control: TDBGrid");
  Tree()->Select(Node("DM.Query2"), true);
  FormInstance->SelectComponent();
  EXPECT_EQ(FormInstance->twStatusBar->Panels.at(0), "");
  // The hub's brackets nest; the window draws once at the outer end.
  const int before = Tree()->Repaints();
  FormInstance->BeginUpdate();
  FormInstance->BeginUpdate();
  FormInstance->EndUpdate(0);
  EXPECT_EQ(Tree()->Repaints(), before);
  FormInstance->EndUpdate(1);
  EXPECT_EQ(Tree()->Repaints(), before + 1);
  EXPECT_EQ(Tree()->UpdateCount(), 0);
}

TEST_F(ToolWindow, MenuStyleFollowsTheSystemVersion) {
  struct Case {
    uint32_t major;
    TMenuStyle style;
  };
  // Only major version 6 gives the Office style. The values around it, 5 and 10, and an unknown 0
  // all give the XP style, so the choice is not a simple "6 or later".
  for (const Case& c : {Case{6, msOffice}, Case{5, msXP}, Case{10, msXP}, Case{0, msXP}}) {
    SetSystemVersion(c.major, 1);
    EXPECT_EQ(GetMenuStyle(), c.style) << c.major;
  }
  SetSystemVersion(10, 0, 19045);
  EXPECT_EQ(FormInstance->PopupMenu()->Style(), msXP);
}

TEST_F(ToolWindow, DockingHidesTheItemButtonFloatingPlacesIt) {
  Open();
  Tree()->Select(Node("Form1.Query1"));
  TRect site{0, 0, 200, 300};
  // A site means docked, a null site means floating. The item button follows in both directions,
  // hidden on docking and visible again afterwards.
  FormInstance->DoDock(FormInstance, site);
  EXPECT_TRUE(FormInstance->Docked());
  EXPECT_FALSE(Tree()->ItemButton()->Visible);
  TRect none{};
  FormInstance->DoDock(nullptr, none);
  EXPECT_FALSE(FormInstance->Docked());
  EXPECT_TRUE(Tree()->ItemButton()->Visible);
  // The action toggles: the window starts out dockable, so one execution turns it off.
  FormInstance->acDockable->Execute();
  EXPECT_FALSE(FormInstance->acDockable->Checked);
  EXPECT_FALSE(FormInstance->Dockable());
}

TEST(MenuItemList, EntriesTagsAndSubEntries) {
  auto list = TIntf<TMenuItemList>::Share(new TMenuItemList());
  list->InsertItem(0, u"First", u"TFirst");  // on an empty list: appended, tag 0
  list->AddItem(u"Edit", u"TDBEdit", 2024);
  // Both entries stay in the list and keep their own tags, but the class name is looked up by
  // caption. The row with tag 7 therefore reports TDBEdit and not TOther.
  list->AddItem(u"Edit", u"TOther", 7);  // a caption twice: the first class wins
  // Inserted behind "First", which moves the two "Edit" entries to positions 2 and 3.
  list->InsertItem(1, u"Mid", u"TMid");
  // The last argument is the position of the parent entry. After the insertion above, 2 is the
  // first "Edit", whose row ends in |1 for its one sub-entry.
  list->AddSubItem(u"Sub", u"", 5, 2);
  ASSERT_EQ(list->Count(), 4);
  Lines rows;
  for (int i = 0; i < list->Count(); ++i)
    rows.push_back(U8(list->GetItem(i)) + "|" + U8(list->InternalGetClassNames(i)) + "|" +
                   std::to_string(list->GetTag(i)) + "|" + std::to_string(list->SubItemsCount(i)));
  EXPECT_EQ(rows, (Lines{"First|TFirst|0|0", "Mid|TMid|0|0", "Edit|TDBEdit|2024|1", "Edit|TDBEdit|7|0"}));
  EXPECT_EQ(U8(list->GetSubItem(2, 0)), "Sub");
  EXPECT_THROW(list->GetSubItem(0, 0), EAssertionFailed);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
}

TEST_F(ToolWindow, DesktopRegistrationAndShowingDockedOrFloating) {
  // The window made by SetUp goes first, so that the next CreateForm runs with the recording hooks
  // in place and with an empty list of desktop forms.
  TRwbToolWindow::RemoveForm();
  Ide.DesktopFormClasses.clear();
  Lines hooks;
  void* registered = nullptr;
  ide::RegisterFieldAddress = [&](const String& name, void* address) {
    hooks.push_back("register " + name);
    registered = address;
  };
  // Compares with the address seen at registration, since the IDE can drop an entry only by the
  // address it was given.
  ide::UnregisterFieldAddress = [&](void* address) {
    hooks.push_back(std::string("unregister ") + (address == registered ? "same" : "other"));
  };
  TRwbToolWindow::CreateForm();
  // What is registered is the address of the variable FormInstance, not of the form. It stays the
  // same while forms come and go.
  EXPECT_EQ(registered, static_cast<void*>(&FormInstance));
  EXPECT_EQ(Ide.DesktopFormClasses, (std::vector<String>{"TRwbToolWindow RwbToolWindow RwbToolWindow"}));
  EXPECT_FALSE(FormInstance->Icon.Image().Empty());
  FormInstance->Visible = false;
  TRwbToolWindow::ShowForm();  // docked: brought up inside its site
  EXPECT_EQ(Ide.FocusedWindows, (std::vector<String>{"RwbToolWindow"}));
  EXPECT_TRUE(FormInstance->Visible);
  TRect none{};
  FormInstance->DoDock(nullptr, none);
  FormInstance->Visible = false;
  TRwbToolWindow::ShowForm();  // floating: shown
  EXPECT_TRUE(FormInstance->Visible);
  // The list still holds the one entry from the docked case: a floating window is shown without
  // asking the IDE to focus it.
  EXPECT_EQ(Ide.FocusedWindows.size(), 1u);
  TRwbToolWindow::RemoveForm();
  EXPECT_EQ(hooks, (Lines{"register RwbToolWindow", "unregister same"}));
  // The hooks refer to local variables of this test and must be gone before it ends. They are
  // cleared before the new CreateForm, which gives TearDown a window to remove.
  ide::RegisterFieldAddress = nullptr;
  ide::UnregisterFieldAddress = nullptr;
  TRwbToolWindow::CreateForm();
  FormInstance->Visible = true;
}

TEST_F(ToolWindow, DoubleClickEditsDataSetsAndConnectionsOnly) {
  Lines log;
  ide::RegisterComponentEditor("TTestQuery", [&](TComponent*, ide::IDesigner*) {
    // The editor writes through a pointer to the test's log, so the registration must be taken
    // back before log goes out of scope.
    struct Editor : ide::IComponentEditor {
      Lines* Log;
      explicit Editor(Lines* l) : Log(l) {}
      int GetVerbCount() const override { return 0; }
      String GetVerb(int) const override { return ""; }
      void ExecuteVerb(int) override {}
      void Edit() override { Log->push_back("edit"); }
    };
    return std::make_unique<Editor>(&log);
  });
  Open();
  Tree()->Root(0)->Expand(true);
  for (const char* caption : {"Form1.Query1", "CODE", "Fields"}) {
    Tree()->Select(Node(caption));
    FormInstance->OnTreeViewDblClick();
  }
  ide::RegisterComponentEditor("TTestQuery", nullptr);
  // Three double clicks give one entry: the definition and the blank node do not reach the editor
  // of the data set they belong to.
  EXPECT_EQ(log, (Lines{"edit"}));
  EXPECT_TRUE(Model()->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));
}

TEST_F(ToolWindow, GroupsOfTwoConnectionsUnassignedAfterZAndOneMasterLevel) {
  // A second connection on Form1; a query without connection; a detail of
  // a detail: only its own master is shown below it.
  auto* conn2 = new TTestConnection(Form1->GetRoot());
  conn2->Name = "ZConn";
  auto* loose = new TTestQuery(Form1->GetRoot());
  loose->Name = "Loose";
  auto* s1 = new TDataSource(Form1->GetRoot());
  s1->Name = "Src1";
  s1->SetDataSet(Query1);
  auto* detail = new TTestQuery(Form1->GetRoot());
  detail->Name = "Detail";
  detail->SetConnection(conn2);
  detail->MasterSource = s1;
  auto* s2 = new TDataSource(Form1->GetRoot());
  s2->Name = "Src2";
  // Makes a chain: Sub takes its master from Src2, which shows Detail, and Detail takes its own
  // from Src1, which shows Query1.
  s2->SetDataSet(detail);
  auto* sub = new TTestQuery(Form1->GetRoot());
  sub->Name = "Sub";
  sub->SetConnection(conn2);
  sub->MasterSource = s2;
  for (TComponent* c : std::initializer_list<TComponent*>{conn2, loose, s1, detail, s2, sub})
    c->SetDesigning(true);
  Open();
  FormInstance->acGroupByConnection->Execute();
  Lines groups;
  for (int i = 0; i < Tree()->Root(0)->Count(); ++i) groups.push_back(Tree()->Root(0)->Item(i)->Text);
  // The groups are sorted by caption, and "{" (123) comes after "Z" (90), so "{Unassigned}" stands
  // last without special treatment. It takes the query without a connection, while the plain table
  // goes to "Others".
  EXPECT_EQ(groups, (Lines{"Conn1 {DM}", "Others", "ZConn {Form1}", "{Unassigned}"}));
  TTreeNode* subNode = Node("Form1.Sub");
  ASSERT_NE(subNode, nullptr);
  TTreeNode* masters = Tree()->FindChildNodeByName(subNode, "Master DataSet");
  ASSERT_NE(masters, nullptr);
  ASSERT_EQ(masters->Count(), 1);
  EXPECT_EQ(masters->Item(0)->Text, "Form1.Detail");
  // The master shown below a detail has no master level of its own.
  EXPECT_EQ(Tree()->FindChildNodeByName(masters->Item(0), "Master DataSet"), nullptr);
  EXPECT_EQ(masters->ImageIndex, 0);
}

TEST_F(ToolWindow, HiddenWindowLeavesTheModelDormantShownRebuildsOnce) {
  Open();
  // Shown once before hiding, so that the window goes through a real change from visible to
  // hidden, which puts the model to sleep.
  FormInstance->Show();
  FormInstance->Hide();
  ASSERT_TRUE(Model()->IsDormant());
  // The designer changes while hidden: the tree does not follow.
  auto* q5 = new TTestQuery(Form1->GetRoot());
  q5->Name = "Query5";
  q5->SetDesigning(true);
  // Reports the new component as the designer would. A window in view would have added the node by
  // the time of the check below.
  Form1->RenameComponent(q5, "Query5");
  Advance(200);
  EXPECT_EQ(Node("Form1.Query5"), nullptr);
  const int before = Tree()->Repaints();
  FormInstance->Show();
  // The rebuild waits in the message queue after Show, so the queue is worked off before the tree
  // is checked.
  FormInstance->ProcessMessages();
  EXPECT_FALSE(Model()->IsDormant());
  EXPECT_NE(Node("Form1.Query5"), nullptr);
  // One full refresh: one outer update of the tree.
  EXPECT_EQ(Tree()->Repaints(), before + 1);
}

TEST_F(ToolWindow, DesignerSelectionMirroredAndDrawnOnceAfterTheSecond) {
  Open();
  // The window reads the selection from the active designer, so Form1's must be the active one.
  ide::SetActiveRoot(&Form1->Designer());
  ide::TSelectionList three;
  three.Add(Query1);
  three.Add(Table1);
  Form1->Designer().SetSelections(three);
  const int before = Tree()->Repaints();
  FormInstance->OnSelectionChanged();
  Lines selected;
  for (int i = 0; i < Tree()->SelectionCount(); ++i) selected.push_back(Tree()->Selections(i)->Text);
  EXPECT_EQ(selected, (Lines{"Form1.Query1", "Form1.Table1"}));
  // Two nodes are selected but the tree is drawn once, because the changes are bracketed in one
  // update.
  EXPECT_EQ(Tree()->Repaints(), before + 1);
  EXPECT_EQ(Tree()->UpdateCount(), 0);
  // A single selection needs no bracket.
  ide::TSelectionList one;
  one.Add(Query1);
  Form1->Designer().SetSelections(one);
  FormInstance->OnSelectionChanged();
  EXPECT_EQ(Tree()->SelectionCount(), 1);
  EXPECT_EQ(Tree()->Repaints(), before + 1);
}

TEST(RwbImageList, ClassNamedImagesFollowTheFixedOnes) {
  TCustomImageList fixed(nullptr);
  // A strip of 240 by 16 pixels is cut into 15 pictures of 16 by 16.
  TBitmap strip(16 * 15, 16);
  strip.Canvas().Brush().Color = clRed;
  strip.Canvas().FillRect(TRect{0, 0, 16 * 15, 16});
  fixed.AddMasked(strip, clWhite);
  ASSERT_EQ(fixed.Count(), 15);
  TRwbImageList list(nullptr);
  TBitmap picture(16, 16);
  picture.Canvas().Brush().Color = clBlue;
  picture.Canvas().FillRect(TRect{0, 0, 16, 16});
  list.AddMasked(picture, clWhite, "TOld");
  list.Clear();
  list.Assign(fixed);
  // Disp is the number of fixed images and so the offset of the first class-named one. TOld was
  // added before the fixed images came and must be gone.
  EXPECT_EQ(list.Disp(), 15);
  EXPECT_EQ(list.IndexByClassName("TOld"), -1);
  // AddMasked gives the position in the whole list, 15 + 0. IndexByClassName below counts among
  // the class-named images only and gives 0 for the same picture, so Disp has to be added to use
  // its result as an image index.
  EXPECT_EQ(list.AddMasked(picture, clWhite, "TDBEdit"), 15);
  EXPECT_EQ(list.AddMasked(picture, clWhite, "tdbedit"), 15);  // once per class, any case
  EXPECT_EQ(list.Count(), 16);
  EXPECT_EQ(list.IndexByClassName("TDBEDIT"), 0);
  // The second class takes 15 + 1, as the repeated "tdbedit" used no place.
  EXPECT_EQ(list.AddMasked(picture, clWhite, "TDBGrid"), 16);
  // A new copy of the fixed images drops the class names with their images.
  list.Assign(fixed);
  EXPECT_EQ(list.IndexByClassName("TDBEdit"), -1);
  EXPECT_EQ(list.AddMasked(picture, clWhite, "TDBGrid"), 15);
}

TEST_F(ToolWindow, AGroupNamedLikeThePreviousOneIgnoringCaseIsReused) {
  // Only Form1's and FORM1's data sets: whatever their order in the list,
  // each follows one of a group named alike, and joins it; a search of the
  // whole tree alone would have made a second group.
  delete Query2;
  Query2 = nullptr;
  auto* upper = AddUnit("/p/Unit3.pas", "FORM1", false, true);
  auto* q = new TTestQuery(upper->GetRoot());
  q->Name = "Upper";
  q->SetDesigning(true);
  Open();
  FormInstance->acGroupByForm->Execute();
  ASSERT_EQ(Model()->GetCount(), 3);
  TTreeNode* root = Tree()->Root(0);
  std::vector<TTreeNode*> groups;
  for (int i = 0; i < root->Count(); ++i)
    if (SameText(root->Item(i)->Text, "Form1")) groups.push_back(root->Item(i));
  ASSERT_EQ(groups.size(), 1u) << ::testing::PrintToString(Shape());
  TTreeNode* group = groups[0];
  Lines members;
  for (int i = 0; i < group->Count(); ++i) members.push_back(group->Item(i)->Text);
  EXPECT_EQ(members, (Lines{"Query1", "Table1", "Upper"}));
}

}  // namespace
