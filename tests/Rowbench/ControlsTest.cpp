// Controls the model creates on a form for a data set, its fields and
// field definitions; control choices; component-editor verbs and the menu
// items handed to them; persistent fields; the preview.
#include "ModelFixture.h"
#include "ui/Controls.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

// Fixture for the control tests: a built list in which Query1 on Form1 has two field definitions
// and no persistent fields. The tests compare exact positions, so they rely on nothing having been
// created on the form beforehand.
class Controls : public TModelProject {
protected:
  // The definitions are filled in before the list is built, so the build already finds ID and
  // NAME. Taking the events and clearing the driver at the end leaves each test with nothing but
  // what it causes itself.
  void SetUp() override {
    TModelProject::SetUp();
    Query1->Describe = [](TFieldDefs& d) {
      d.Add("ID", ftInteger);
      d.Add("NAME", ftString, 20);
    };
    Query1->FieldDefs().Update();
    MakeList();
    List->BuildDataSetList(true);
    Events->Take();
    TUiDriver::Instance().Clear();
  }
  // The driver is one instance shared by the tests, so a scripted answer left unused here would
  // otherwise be given to a question of the next test.
  void TearDown() override {
    TUiDriver::Instance().Clear();
    TModelProject::TearDown();
  }
  // Compares the exact class name, so a control of a derived class with another name is not
  // counted. Results come in the root's component order, which lets a test pair labels[0] with
  // edits[0]. The pointers stay owned by the root.
  std::vector<TControl*> ControlsOf(TComponent* root, const std::string& cls) {
    std::vector<TControl*> out;
    for (int i = 0; i < root->ComponentCount(); ++i)
      if (auto* c = dynamic_cast<TControl*>(root->Components(i)); c != nullptr && c->ClassName() == cls)
        out.push_back(c);
    return out;
  }
  // Looks at what was passed to the designer, not at the controls that resulted. That allows
  // checking a request such as (-1, -1, 0, 0) as it was made.
  bool MadeAt(const std::string& cls, int left, int top, int width, int height) {
    for (const auto& c : Form1->Designer().Created)
      if (c.ClassName == cls && c.Left == left && c.Top == top && c.Width == width && c.Height == height)
        return true;
    return false;
  }
  std::vector<TDataSource*> SourcesOf(TComponent* root) {
    std::vector<TDataSource*> out;
    for (int i = 0; i < root->ComponentCount(); ++i)
      if (auto* s = dynamic_cast<TDataSource*>(root->Components(i))) out.push_back(s);
    return out;
  }
};

// With labels, each field takes a label, a gap of 3, the edit and a gap of 5. Only the top of the
// first label is fixed by the caller; the rest follows from the heights above it.
TEST_F(Controls, DetailsOfFieldDefinitionsWithAndWithoutLabels) {
  TDataSetAttr* a = Attr(Query1);
  a->IntfSetCtrlIndex(CtrlIndexDetails);
  EXPECT_EQ(N(a->IntfGetCurrentCtrlClassName()), "Details");
  EXPECT_EQ(a->IntfGetCtrlCreationMode(), ccmDetails);
  // The result is the bottom edge of the last control, so a caller can place further controls
  // below it.
  const int bottom = a->IntfCreateControl(u"Form1", u"Form1", 40, 100, true);
  auto labels = ControlsOf(Form1->GetRoot(), "TLabel");
  auto edits = ControlsOf(Form1->GetRoot(), "TDBEdit");
  ASSERT_EQ(labels.size(), 2u);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(labels[0]->Left, 40);
  EXPECT_EQ(labels[0]->Top, 100);
  EXPECT_EQ(static_cast<TLabel*>(labels[0])->Text, "ID");
  EXPECT_EQ(edits[0]->Top, 100 + labels[0]->Height + 3);
  EXPECT_EQ(edits[0]->Width, 121);  // the class's default size
  EXPECT_EQ(labels[1]->Top, edits[0]->Top + edits[0]->Height + 5);
  EXPECT_EQ(edits[1]->Top, labels[1]->Top + labels[1]->Height + 3);
  EXPECT_EQ(bottom, edits[1]->Top + edits[1]->Height);
  EXPECT_EQ(static_cast<TTestEdit*>(edits[1])->DataField, "NAME");
  // One data source, made beside the first control and used by both.
  auto sources = SourcesOf(Form1->GetRoot());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]->DataSet(), Query1);
  // The data source is put 18 right of and 23 below the given point: 40 + 18 = 58 and 100 + 23 =
  // 123.
  EXPECT_TRUE(MadeAt("TDataSource", 58, 123, 30, 30));
  EXPECT_EQ(static_cast<TTestEdit*>(edits[0])->DataSource, sources[0]);
  EXPECT_EQ(static_cast<TTestEdit*>(edits[1])->DataSource, sources[0]);

  // Without labels: the control at (X, Y).
  const int next = a->IntfCreateControl(u"Form1", u"Form1", 300, 10, false);
  edits = ControlsOf(Form1->GetRoot(), "TDBEdit");
  ASSERT_EQ(edits.size(), 4u);
  EXPECT_EQ(edits[2]->Top, 10);
  EXPECT_EQ(edits[3]->Top, 10 + 21 + 5);
  EXPECT_EQ(next, edits[3]->Top + 21);
  // Still one: the second call finds the data source of the first, since it already points to
  // Query1.
  EXPECT_EQ(SourcesOf(Form1->GetRoot()).size(), 1u);
}

// A data set starts with the grid as its control, without any choice being set. One call makes
// both the grid and the data source it needs.
TEST_F(Controls, GridWithANewDataSourceThenTheOneItFinds) {
  TDataSetAttr* a = Attr(Query1);
  EXPECT_EQ(N(a->IntfGetCurrentCtrlClassName()), "TDBGrid");
  const int bottom = a->IntfCreateControl(u"Form1", u"Form1", 40, 100, false);
  auto grids = ControlsOf(Form1->GetRoot(), "TDBGrid");
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0]->Width, 320);
  // Again the bottom edge: top 100 plus the grid's height of 120.
  EXPECT_EQ(bottom, 100 + 120);
  auto sources = SourcesOf(Form1->GetRoot());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(static_cast<TTestGrid*>(grids[0])->DataSource, sources[0]);
  EXPECT_GE(Form1->Designer().ModifiedCount, 1);
  EXPECT_TRUE(MadeAt("TDataSource", 58, 123, 30, 30));
  EXPECT_TRUE(MadeAt("TDBGrid", 40, 100, 320, 120));
  // At -1, -1 the designer gets no size; the data source is reused.
  a->IntfCreateControl(u"Form1", u"Form1", -1, -1, false);
  grids = ControlsOf(Form1->GetRoot(), "TDBGrid");
  ASSERT_EQ(grids.size(), 2u);
  // The width stays 0 instead of the 320 used at a real position, because the size handed to the
  // designer is zero in this case.
  EXPECT_EQ(grids[1]->Width, 0);
  EXPECT_EQ(grids[1]->Height, 0);
  EXPECT_TRUE(MadeAt("TDBGrid", -1, -1, 0, 0));
  EXPECT_EQ(SourcesOf(Form1->GetRoot()).size(), 1u);
}

// Query2 lives on DM and the control goes to Form1, so the two forms must be linked first. The
// answer to that question decides whether anything is created.
TEST_F(Controls, ADataSetOfAnotherFormAsksToLinkAndPrefersItsOwnSource) {
  TDataSetAttr* q2 = Attr(Query2);
  TUiDriver::Instance().AnswerMessage(mrNo);
  // Refusing the link gives 0, the same result as when there is nothing to create, and leaves the
  // form as it was.
  EXPECT_EQ(q2->IntfCreateControl(u"Form1", u"Form1", 10, 10, false), 0);
  ASSERT_FALSE(AskedMessages().empty());
  EXPECT_EQ(AskedMessages().back(), "The form 'Form1' does not reference the form 'DM'. Add a reference?");
  EXPECT_TRUE(ControlsOf(Form1->GetRoot(), "TDBGrid").empty());
  // A data source on the data set's own form is used before one of the target.
  auto* own = new TDataSource(DM->GetRoot());
  own->Name = "Src2";
  own->SetDataSet(Query2);
  TUiDriver::Instance().AnswerMessage(mrYes);
  EXPECT_GT(q2->IntfCreateControl(u"Form1", u"Form1", 10, 10, false), 0);
  auto grids = ControlsOf(Form1->GetRoot(), "TDBGrid");
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(static_cast<TTestGrid*>(grids[0])->DataSource, own);
  // No source was added to Form1, because the one on DM already serves the grid.
  EXPECT_TRUE(SourcesOf(Form1->GetRoot()).empty());
}

TEST_F(Controls, DataSourceMadeBesideTheDroppedPoint) {
  TDataSource* s = List->GetDataSource(&Form1->Designer(), Query1, Form1->GetRoot(), 40, 100);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Owner(), Form1->GetRoot());
  // The same source comes back although the point differs: the coordinates matter only when a
  // source has to be created. A null data set is a broken precondition and raises an assertion.
  EXPECT_EQ(List->GetDataSource(&Form1->Designer(), Query1, Form1->GetRoot(), 0, 0), s);
  EXPECT_THROW(List->GetDataSource(&Form1->Designer(), nullptr, Form1->GetRoot(), 0, 0), EAssertionFailed);
}

TEST_F(Controls, AControlClassThatIsNotInstalled) {
  TIntf<IRwbPersonalityUISettings> p = RwbConfigurationService->GetCurrentPersonality();
  // Adds a class name that no installed control stands for. The control list of the attribute has
  // to be enumerated again before the name gets an index in it.
  p->AddDataSetInfo(u"Nowhere", u"TNoGrid");
  TDataSetAttr* a = Attr(Query1);
  a->EnumDBControlList(false);
  const int index = a->FCtrlMenuItems->IndexOf(u"TNoGrid");
  ASSERT_GE(index, 0);
  a->IntfSetCtrlIndex(index);
  // Written out as try and catch because the message is compared too, which names the missing
  // class. FAIL ends the test if the call returns normally.
  try {
    a->IntfCreateControl(u"Form1", u"Form1", 1, 1, false);
    FAIL() << "no error";
  } catch (const ERwbhubException& e) {
    EXPECT_STREQ(e.what(), "Visual control TNoGrid is not installed in IDE");
  }
  // "None" ends before a control class is needed: the result is 0 and no error is raised.
  a->IntfSetCtrlIndex(CtrlIndexNone);
  EXPECT_EQ(a->IntfCreateControl(u"Form1", u"Form1", 1, 1, false), 0);
}

TEST_F(Controls, ControlChoices) {
  TDataSetAttr* a = Attr(Query1);
  // An index outside the list counts as "None".
  for (int index : {-7, 9999, CtrlIndexCustomize}) {
    a->IntfSetCtrlIndex(index);
    EXPECT_EQ(a->IntfGetCtrlIndex(), CtrlIndexNone) << index;
    EXPECT_EQ(N(a->IntfGetCurrentCtrlClassName()), "None");
    EXPECT_EQ(a->IntfGetCtrlCreationMode(), ccmNone);
  }
  a->IntfSetCtrlIndex(0);
  EXPECT_EQ(a->IntfGetCtrlCreationMode(), ccmDataGridView);
  // An SQL component reports its marker until asked for its control.
  auto* sql = new TCustomKdSQL(Form1->GetRoot());
  sql->Name = "SQL1";
  // The component was added after the fixture built its list, so the list must be built again
  // before Attr can find it.
  List->BuildDataSetList(true);
  TDataSetAttr* s = Attr(sql);
  EXPECT_EQ(s->FCtrlClassName, "TCustomKdSQL");
  EXPECT_EQ(s->IntfGetControlType(), ctComponent);
  // The control menu lists the bindings with their positions as tags.
  struct TMenu : TInterfacedObject<IRwbMenu> {
    Lines Items;
    void Clear() override { Items.clear(); }
    void AddItem(const WideString& c, const WideString& cls, int tag) override {
      Items.push_back(N(c) + "|" + N(cls) + "|" + std::to_string(tag));
    }
    void AddSubItem(const WideString& c, const WideString&, int tag, int parent) override {
      Items.push_back("  " + N(c) + "|" + std::to_string(tag) + "<" + std::to_string(parent));
    }
  };
  TIntf<TMenu> menu = TIntf<TMenu>::Share(new TMenu());
  Attr(Query1)->IntfGetCtrlMenu(menu.Get());
  ASSERT_GE(menu->Items.size(), 3u);
  // Cutting from the first bar drops the caption and leaves class and tag. The last two entries
  // are the fixed kinds, whose tags lie far above the list positions used for the bindings.
  EXPECT_EQ(menu->Items[menu->Items.size() - 2].substr(menu->Items[menu->Items.size() - 2].find('|')),
            "|Details|2024");
  EXPECT_EQ(menu->Items.back().substr(menu->Items.back().find('|')), "|None|2025");
  // Cutting from the last bar leaves the tag alone: the first binding has position 0, whatever its
  // caption and class are.
  EXPECT_EQ(menu->Items[0].substr(menu->Items[0].rfind('|')), "|0");
}

TEST_F(Controls, VerbsAndTheMenuItemsOfAComponentEditor) {
  // An editor with three verbs that writes to a log outside itself, so the entries remain after
  // the editor is destroyed.
  struct Editor : ide::IComponentEditor {
    std::vector<std::string>* Log;
    TAction* Action;
    explicit Editor(std::vector<std::string>* log, TAction* action) : Log(log), Action(action) {}
    int GetVerbCount() const override { return 3; }
    String GetVerb(int i) const override {
      return i == 0 ? "Show in Rowbench" : i == 1 ? "Edit SQL" : "Options";
    }
    // Adds sub-items to verb 2 alone. The first carries its own click handler, the second takes
    // its caption and behaviour from an action; the test tells the two apart when they are
    // executed.
    void PrepareItem(int i, ide::IMenuItem& item) override {
      if (i != 2) return;
      item.AddItem(
          "Plain", 0, false, true, [this](TMenuItem*) { Log->push_back("clicked"); }, 0, "");
      item.AddItem(Action, "");
    }
    void ExecuteVerb(int i) override { Log->push_back("verb " + std::to_string(i)); }
    void Edit() override { Log->push_back("edit"); }
  };
  std::vector<std::string> log;
  TAction action(nullptr);
  action.Caption = "Fetch all";
  action.OnExecute = [&](TAction*) { log.push_back("action"); };
  // The factory refers to the local log and action, so it must be removed again at the end of the
  // test, before those two go out of scope.
  ide::RegisterComponentEditor(
      "TTestQuery", [&](TComponent*, ide::IDesigner*) { return std::make_unique<Editor>(&log, &action); });
  struct TMenu : TInterfacedObject<IRwbMenu> {
    Lines Items;
    void Clear() override { Items.clear(); }
    void AddItem(const WideString& c, const WideString&, int tag) override {
      Items.push_back(N(c) + " " + std::to_string(tag));
    }
    void AddSubItem(const WideString& c, const WideString&, int tag, int parent) override {
      Items.push_back("  " + N(c) + " " + std::to_string(tag) + " of " + std::to_string(parent));
    }
  };
  TIntf<TMenu> menu = TIntf<TMenu>::Share(new TMenu());
  Attr(Query1)->IntfGetMenu(menu.Get());
  // Verb 0 is left out of the menu, but the others keep their verb numbers, so a tag can be passed
  // straight to the execute call. Sub-items are counted from 0 within their parent.
  EXPECT_EQ(menu->Items, (Lines{"Edit SQL 1", "Options 2", "  Plain 0 of 2", "  Fetch all 1 of 2"}));
  // The first number is the verb, the second the sub-item. The verb runs first and then the action
  // of sub-item 1, which gives "verb 2" followed by "action".
  Attr(Query1)->IntfExecuteVerb(2, 1);
  Attr(Query1)->IntfExecuteVerb(2, 0);  // a caption item's own click does not run
  Attr(Query1)->IntfEdit();
  EXPECT_EQ(log, (Lines{"verb 2", "action", "verb 2", "edit"}));
  ide::RegisterComponentEditor("TTestQuery", nullptr);
}

// Items are reference counted: the parent holds one reference to each sub-item and gives no way
// back from child to parent. A child may therefore outlive it without pointing to freed memory.
TEST_F(Controls, DesignerMenuItemsAreOwnedByTheirReferences) {
  TIntf<TDesignerMenuItem> item = TIntf<TDesignerMenuItem>::Share(new TDesignerMenuItem());
  item->AddItem("B", 0, false, true, nullptr, 0, "");
  item->AddItem("C", 0, false, true, nullptr, 0, "");
  // Inserting at 0 moves B and C to positions 1 and 2; the line is appended behind them, which
  // makes four items.
  item->InsertItem(0, "A", 0, true, true, nullptr, 7, "");
  ide::IMenuItem* line = item->AddLine("");
  EXPECT_EQ(item->Count(), 4);
  EXPECT_EQ(item->GetItem(0)->GetCaption(), "A");
  EXPECT_TRUE(item->GetItem(0)->GetChecked());
  EXPECT_TRUE(line->IsLine());
  // Searching answers null even for a caption that is present, and a sub-item reports neither
  // parent nor menu index. Callers have to go through positions.
  EXPECT_EQ(item->Find("B"), nullptr);
  EXPECT_EQ(item->FindByName("B"), nullptr);
  EXPECT_EQ(item->GetItem(1)->Parent(), nullptr);
  EXPECT_EQ(item->GetItem(0)->GetHelpContext(), 7);
  item->GetItem(1)->SetHint("hint");
  EXPECT_EQ(item->GetItem(1)->GetHint(), "hint");
  EXPECT_EQ(item->GetItem(1)->MenuIndex(), -1);
  EXPECT_FALSE(item->GetItem(1)->HasParent());
  EXPECT_TRUE(item->SameAs(static_cast<IInterface*>(item.Get())));
  // A sub-item kept beyond its parent lives on; the last release frees it.
  TIntf<TDesignerMenuItem> kept =
      TIntf<TDesignerMenuItem>::Share(static_cast<TDesignerMenuItem*>(item->GetItem(2)));
  item.Reset();
  EXPECT_EQ(kept->GetCaption(), "C");
  EXPECT_EQ(kept->RefCount(), 1);
  kept.Reset();
}

// Follows a persistent field from creation to deletion. The component gets the data set's name
// followed by the field's, as in Query1ID.
TEST_F(Controls, PersistentFieldsThroughTheFieldDesigner) {
  TDataSetAttr* a = Attr(Query1);
  TIntf<IRwbFieldAttr> id = a->IntfCreateFieldComponent(u"ID");
  ASSERT_TRUE(id);
  EXPECT_EQ(N(id->IntfGetFieldName()), "ID");
  EXPECT_EQ(a->GetFieldCount(), 1);
  // Asking again finds the field made.
  EXPECT_EQ(a->IntfCreateFieldComponent(u"id").Get(), id.Get());
  // NAME has no persistent field of its own, but once the data set has one for ID, its definitions
  // stop offering controls.
  EXPECT_FALSE(a->FieldDefsByName(u"NAME")->EnableCreateControl());
  // Add all fields creates the missing ones only.
  a->IntfAddAllFields();
  EXPECT_EQ(Query1->FieldCount(), 2);
  a->IntfAddAllFields();
  EXPECT_EQ(Query1->FieldCount(), 2);
  // Deleting goes through the designer; the model removes the attribute after the batch.
  EXPECT_EQ(a->IntfDeleteFieldComponent(u"Query1ID"), 0);
  EXPECT_EQ(Query1->FieldCount(), 1);
  Advance(50);
  EXPECT_EQ(a->FieldByName("Query1ID", smName), nullptr);
  // A field of an ancestor form is not deleted.
  Query1->Fields(0)->SetAncestor(true);
  EXPECT_EQ(a->DeleteFieldComponent(Query1->Fields(0)), 1);
  EXPECT_EQ(Query1->FieldCount(), 1);
}

// An inline root stands for a frame. The call raises an exception and no half-made field stays
// behind in the data set.
TEST_F(Controls, FieldsCannotBeAddedToAFrame) {
  Form1->GetRoot()->SetInline(true);
  String error;
  EXPECT_THROW(Attr(Query1)->CreateFieldComponent("ID", true, error), Exception);
  EXPECT_EQ(Query1->FieldCount(), 0);
}

TEST_F(Controls, PreviewReusesItsWindow) {
  TDataSetAttr* a = Attr(Query1);
  // The test query cannot open: the failure reaches the caller, the window stays.
  EXPECT_THROW(a->IntfPreviewData(), Exception);
  TfmDataPreview* window = a->FDataPreview.get();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption, "Data Preview {Form1.Query1}");
  // The caption is built anew at each preview, so the next call shows the new name in the same
  // window. Each call shows the window again, which brings the count to 2.
  Form1->RenameComponent(Query1, "Orders");
  EXPECT_THROW(a->IntfPreviewData(), Exception);
  EXPECT_EQ(a->FDataPreview.get(), window);
  EXPECT_EQ(window->Caption, "Data Preview {Form1.Orders}");
  EXPECT_EQ(window->ShowCount(), 2);
  EXPECT_EQ(window->DataSet(), Query1);
}

TEST_F(Controls, DefaultControlOfADataSetOnTheActiveForm) {
  // The call names a data set but no target form: the control goes to the active designer, so one
  // must be set first.
  ide::SetActiveRoot(&Form1->Designer());
  List->CreateDefaultControl(u"Form1", u"Query1");
  EXPECT_EQ(ControlsOf(Form1->GetRoot(), "TDBGrid").size(), 1u);
  List->CreateDefaultControl(u"Form1", u"NoSuchQuery");
  EXPECT_EQ(ControlsOf(Form1->GetRoot(), "TDBGrid").size(), 1u);
  // A failure is logged and goes no further.
  Attr(Query1)->IntfSetCtrlIndex(Attr(Query1)->FCtrlMenuItems->IndexOf(u"TVqDBGrid"));
  // Empties the log, so the comparison below sees just the two lines of this failure.
  LogLines();
  EXPECT_NO_THROW(List->CreateDefaultControl(u"Form1", u"Query1"));
  EXPECT_EQ(LogLines(), (Lines{"TDataSetList.CreateDefaultControl - failed!",
                               "Exception.Message is 'Visual control TVqDBGrid is not installed in IDE'"}));
}

// Query1 has two definitions as well as two persistent fields here. Using both sets would give
// four edits; exactly two show that the fields replace the definitions.
TEST_F(Controls, DetailsOfPersistentFieldsLeaveTheDefinitionsAlone) {
  for (const char* name : {"ID", "NAME"}) {
    auto* f = new TStringField(Form1->GetRoot());
    f->FieldName = name;
    f->Name = std::string("Query1") + name;
    f->SetDesigning(true);
    f->SetDataSet(Query1);
  }
  // The fields were attached behind the model's back, so the list is built again to give them
  // attributes.
  List->BuildDataSetList(true);
  TDataSetAttr* a = Attr(Query1);
  ASSERT_EQ(a->GetFieldCount(), 2);
  a->IntfSetCtrlIndex(CtrlIndexDetails);
  const int bottom = a->IntfCreateControl(u"Form1", u"Form1", 20, 30, true);
  auto labels = ControlsOf(Form1->GetRoot(), "TLabel");
  auto edits = ControlsOf(Form1->GetRoot(), "TDBEdit");
  ASSERT_EQ(edits.size(), 2u);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->Top, 30);
  EXPECT_EQ(edits[0]->Top, 30 + labels[0]->Height + 3);
  EXPECT_EQ(labels[1]->Top, edits[0]->Top + edits[0]->Height + 5);
  EXPECT_EQ(bottom, edits[1]->Top + edits[1]->Height);
  EXPECT_EQ(static_cast<TTestEdit*>(edits[1])->DataField, "NAME");
  auto sources = SourcesOf(Form1->GetRoot());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(static_cast<TTestEdit*>(edits[0])->DataSource, sources[0]);
  // A field whose kind is "None" makes nothing.
  a->GetField(0)->IntfSetCtrlIndex(CtrlIndexNone);
  a->IntfCreateControl(u"Form1", u"Form1", 20, 300, false);
  EXPECT_EQ(ControlsOf(Form1->GetRoot(), "TDBEdit").size(), 3u);
}

TEST_F(Controls, TheNewFieldDialog) {
  // Scripts one answer for the dialog. The second call further down finds no answer left, which
  // counts as cancelling.
  ide::ScriptNewFieldDialog(ide::TNewFieldResult{"TOTAL", ftFloat, 0});
  ide::SetActiveRoot(&Form1->Designer());
  Attr(Query1)->IntfCreateNewField();
  ASSERT_NE(ide::LastDefineField(), nullptr);
  EXPECT_EQ(ide::LastDefineField()->Columns, 3);
  ASSERT_EQ(Query1->FieldCount(), 1);
  EXPECT_EQ(Query1->Fields(0)->FieldName, "TOTAL");
  // The new field becomes the designer's selection, so its properties are at hand right after the
  // dialog.
  EXPECT_EQ(Form1->Designer().Selection(), (std::vector<TPersistent*>{Query1->Fields(0)}));
  // Cancel: nothing made.
  Attr(Query1)->IntfCreateNewField();
  EXPECT_EQ(Query1->FieldCount(), 1);
}

TEST_F(Controls, ConnectionsOfADataSet) {
  auto* conn2 = new TTestConnection(DM->GetRoot());
  conn2->Name = "Conn2";
  // The new connection must be known to the list, because SetConnection looks it up by form and
  // name.
  List->BuildDataSetList(true);
  Events->Take();
  TDataSetAttr* a = Attr(Query1);
  // An unknown name is ignored: the old connection stays and the attribute is not marked as
  // changed.
  a->SetConnection(u"DM", u"NoSuchConnection");
  EXPECT_FALSE(a->IsSessionChanged());
  EXPECT_EQ(Query1->Connection(), Conn1);
  // Both names are matched without regard to case. A real change sets the connection, marks the
  // attribute and sends a single event.
  a->SetConnection(u"dm", u"conn2");
  EXPECT_EQ(Query1->Connection(), conn2);
  EXPECT_TRUE(a->IsSessionChanged());
  EXPECT_EQ(Events->Take(), (Lines{"SessionChanged"}));
  // The connection's verbs; none for a data set without connection.
  struct Editor : ide::IComponentEditor {
    std::vector<std::string>* Log;
    explicit Editor(std::vector<std::string>* log) : Log(log) {}
    int GetVerbCount() const override { return 2; }
    String GetVerb(int i) const override { return i == 0 ? "Connect" : "Disconnect"; }
    void ExecuteVerb(int i) override { Log->push_back("verb " + std::to_string(i)); }
    void Edit() override { Log->push_back("edit"); }
  };
  std::vector<std::string> log;
  ide::RegisterComponentEditor("TTestConnection",
                               [&](TComponent*, ide::IDesigner*) { return std::make_unique<Editor>(&log); });
  struct TMenu : TInterfacedObject<IRwbMenu> {
    // Starts with an entry on purpose: the menu for Table1 can end up empty only if it is cleared
    // even without a connection.
    Lines Items{"stale"};
    void Clear() override { Items.clear(); }
    void AddItem(const WideString& c, const WideString&, int tag) override {
      Items.push_back(N(c) + " " + std::to_string(tag));
    }
    void AddSubItem(const WideString&, const WideString&, int, int) override {}
  };
  TIntf<TMenu> menu = TIntf<TMenu>::Share(new TMenu());
  a->IntfGetConnectionMenu(menu.Get());
  EXPECT_EQ(menu->Items, (Lines{"Connect 0", "Disconnect 1"}));
  a->IntfExecuteConnectionVerb(1);
  // -1 stands for no particular verb and opens the editor itself, which logs "edit". The call for
  // Table1 below adds nothing, as there is no connection to act on.
  a->IntfExecuteConnectionVerb(-1);
  TIntf<TMenu> none = TIntf<TMenu>::Share(new TMenu());
  Attr(Table1)->IntfGetConnectionMenu(none.Get());
  EXPECT_TRUE(none->Items.empty());
  Attr(Table1)->IntfExecuteConnectionVerb(0);
  EXPECT_EQ(log, (Lines{"verb 1", "edit"}));
  // Removes the factory before the local log it refers to is destroyed.
  ide::RegisterComponentEditor("TTestConnection", nullptr);
}

// An empty value counts as off and "1" as on, while text that is no truth value raises a
// conversion error instead of falling back to off. A missing service is an assertion.
TEST_F(Controls, ScanAllPreference) {
  Prefs()->SetValueByName(u"ScanAllForms", u"");
  EXPECT_FALSE(_GetScanAll(RwbConfigurationService.Get()));
  Prefs()->SetValueByName(u"ScanAllForms", u"1");
  EXPECT_TRUE(_GetScanAll(RwbConfigurationService.Get()));
  Prefs()->SetValueByName(u"ScanAllForms", u"maybe");
  EXPECT_THROW(_GetScanAll(RwbConfigurationService.Get()), EConvertError);
  EXPECT_THROW(_GetPreferences(nullptr), EAssertionFailed);
}

}  // namespace
