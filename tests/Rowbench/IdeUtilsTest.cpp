// The plug-in's helpers for components, connections, selections, the
// palette, tree nodes and menus, against a scripted project in the IDE
// stand-in (two forms, a data module and a frame).
#include <gtest/gtest.h>

#include "Rowbench/RwbUtils.h"
#include "components/KdAccess.h"
#include "components/KdScript.h"
#include "ide/Ide.h"

using namespace zel;
using namespace zel::ide;

// A tag for CreateNodeData in the tree test, which looks at the payload and not at the type. The
// cast gives it a valid enum type without tying the test to one of the named kinds.
const auto ndtTest = static_cast<zel::TNodeDataType>(1);

namespace {

// The least that can be instantiated as a connection. It has no driver class behind it, so the
// tests use its name, its owner and its identity and do not open it.
class TestConnection : public TCustomKdConnection {
public:
  using TCustomKdConnection::TCustomKdConnection;
  String ClassName() const override { return "TTestConnection"; }

protected:
  TVqConnectionClass GetIConnectionClass() const override { return nullptr; }
};

// A data-aware control with a data-source and a connection property, and
// the data source it binds to, as the class registry describes them.
class TTestSource : public TComponent {
public:
  using TComponent::TComponent;
  // Returns the name under which the class is registered, not the C++ name. Lookups by class name,
  // such as for component editors, depend on it.
  String ClassName() const override { return "TDataSource"; }
  // Defined further down, because it needs SourceInfo(), whose creator in turn needs this class to
  // be complete.
  const TPublishedInfo* PublishedInfo() const override;
};
class TTestGrid : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TDBGrid"; }
  const TPublishedInfo* PublishedInfo() const override;
};

// Describes a property by its name and declared type alone. That is enough for scans that look at
// types and do not read a value from the object.
TPropInfo ClassProp(const char* name, const char* type) {
  TPropInfo p;
  p.Name = name;
  p.Kind = pkClass;
  p.TypeName = type;
  return p;
}

// The root of the class chain, with no parent, properties or creator. As in the functions below,
// the description is a static local: its address stays the same from registration to removal, and
// a parent is built before the first child that points to it.
const TPublishedInfo& ComponentInfo() {
  static TPublishedInfo i{"TComponent", nullptr, {}, {}};
  return i;
}
// The last member is the creator, which lets the designer turn the string "TDataSource" into an
// object. The new component is handed its owner at construction.
const TPublishedInfo& SourceInfo() {
  static TPublishedInfo i{
      "TDataSource", &ComponentInfo(), {}, [](TComponent* o) { return new TTestSource(o); }};
  return i;
}
// A descendant of TDataSource without a creator, so it can be the type of a property but is not
// meant to be placed on a form.
const TPublishedInfo& SubSourceInfo() {
  static TPublishedInfo i{"TSubSource", &SourceInfo(), {}, {}};
  return i;
}
// The order of the properties matters. Source, whose type is a descendant of TDataSource, stands
// before DataSource, so a scan that accepted descendants in order of declaration would answer
// "Source" when asked for TDataSource.
const TPublishedInfo& GridInfo() {
  static TPublishedInfo i{
      "TDBGrid",
      &ComponentInfo(),
      {ClassProp("PopupMenu", "TPopupMenu"), ClassProp("Source", "TSubSource"),
       ClassProp("Connection", "TCustomKdConnection"), ClassProp("DataSource", "TDataSource")},
      [](TComponent* o) { return new TTestGrid(o); }};
  return i;
}
// Objects return the same descriptions that the fixture registers, so a lookup through an instance
// and one through the registry agree.
const TPublishedInfo* TTestSource::PublishedInfo() const { return &SourceInfo(); }
const TPublishedInfo* TTestGrid::PublishedInfo() const { return &GridInfo(); }

// One class serves the IDE's, a module's and a form's notifier list, with Tag telling in the
// shared log which of them was called. Log is a borrowed pointer and must outlive the notifier,
// whose Destroyed writes to it too.
struct Notes : IOTAIDENotifier, IOTAModuleNotifier, IOTAFormNotifier {
  std::vector<String>* Log;
  String Tag;
  Notes(std::vector<String>* log, String tag) : Log(log), Tag(std::move(tag)) {}
  void FileNotification(TOTAFileNotification code, const String& fileName, bool&) override {
    Log->push_back(Tag + " file " + std::to_string(int(code)) + " " + fileName);
  }
  void ModuleRenamed(const String& newName) override { Log->push_back(Tag + " renamed " + newName); }
  void ComponentRenamed(TComponent*, const String& oldName, const String& newName) override {
    Log->push_back(Tag + " component " + oldName + "->" + newName);
  }
  void Destroyed() override { Log->push_back(Tag + " destroyed"); }
};

// Records what designers report. Unlike Notes it holds its log itself, so the log lives exactly as
// long as the object.
struct DesignLog : IDesignNotification {
  std::vector<String> Log;
  void ItemDeleted(IDesigner*, TPersistent*) override { Log.push_back("deleted"); }
  void ItemInserted(IDesigner*, TPersistent* item) override {
    // The cast is unchecked. It holds because the tests insert nothing but components.
    Log.push_back("inserted " + static_cast<TComponent*>(item)->Name);
  }
  void ItemsModified(IDesigner*) override { Log.push_back("modified"); }
  void SelectionChanged(IDesigner*, const IDesignerSelections& s) override {
    // Records the size of the selection the designer really took, which can be smaller than the
    // list it was given.
    Log.push_back("selection " + std::to_string(s.GetCount()));
  }
  void DesignerOpened(IDesigner*, bool) override { Log.push_back("opened"); }
  void DesignerClosed(IDesigner*, bool) override { Log.push_back("closed"); }
};

// The scripted project: Main (form), Second (form), Data (data module), Bar (frame).
struct Project : ::testing::Test {
  // The services are a single global object, so whatever one test leaves would reach the next.
  // That is why both SetUp and TearDown reset it.
  TIDEServices& Ide = TIDEServices::Instance();
  // The editors are borrowed from their modules. They are valid until the module closes or the IDE
  // is reset.
  TFormEditor* Main = nullptr;
  TFormEditor* Second = nullptr;
  TFormEditor* Data = nullptr;
  TFormEditor* Bar = nullptr;
  TestConnection* Conn = nullptr;
  void SetUp() override {
    Ide.Reset();
    // The designer creates components by class name, so the descriptions must be registered before
    // a test asks for a "TDataSource".
    RegisterPublishedClass(&SourceInfo());
    RegisterPublishedClass(&SubSourceInfo());
    RegisterPublishedClass(&GridInfo());
    auto project = std::make_shared<TProject>();
    project->FileName = "/p/App.dproj";
    Ide.ModuleServices.ActiveProject = project;
    auto add = [&](const char* unit, const char* root, const char* kind) {
      project->ModuleInfos.push_back({unit, root, kind});
      TModule* m = Ide.ModuleServices.OpenModule(unit);
      // Swaps the extension by cutting four characters: "/p/Main.pas" becomes "/p/Main" and then
      // "/p/Main.dfm". A unit passed in here must therefore end in a three-letter extension.
      m->FormFileName = String(unit).substr(0, String(unit).size() - 4) + ".dfm";
      auto r = std::make_unique<TComponent>(nullptr);
      // The root gets its name while it is still held here, because SetForm takes it over on the
      // next line.
      r->Name = root;
      return &m->SetForm(std::move(r));
    };
    Main = add("/p/Main.pas", "MainForm", "TForm");
    Second = add("/p/Second.pas", "SecondForm", "TForm");
    Data = add("/p/Data.pas", "DataModule1", "TDataModule");
    Bar = add("/p/Bar.pas", "BarFrame", "TFrame");
    // Marks the root as a frame instance, which is what makes its designer refuse new components.
    Bar->GetRoot()->SetInline(true);
    // Owned by the data module's root, not by the fixture. The other forms use it as a component
    // that belongs elsewhere.
    Conn = new TestConnection(Data->GetRoot());
    Conn->Name = "Connection1";
  }
  void TearDown() override {
    // The components go before the class descriptions they were made from, and the descriptions
    // leave in the reverse order of registration, descendants before their parent.
    Ide.Reset();
    UnRegisterPublishedClass(&GridInfo());
    UnRegisterPublishedClass(&SubSourceInfo());
    UnRegisterPublishedClass(&SourceInfo());
  }
};

}  // namespace

TEST_F(Project, NotifiersAreRemovedByIndexAndHearDestroyedFirst) {
  std::vector<String> log;
  const int a = Ide.Notifiers.Add(std::make_shared<Notes>(&log, "a"));
  const int b = Ide.Notifiers.Add(std::make_shared<Notes>(&log, "b"));
  // The module is found although the path is in upper case: module names are matched without
  // regard to case.
  const int m =
      Ide.ModuleServices.FindModule("/P/SECOND.PAS")->Notifiers.Add(std::make_shared<Notes>(&log, "m"));
  const int f = Main->Notifiers.Add(std::make_shared<Notes>(&log, "f"));
  EXPECT_NE(a, b);
  Ide.FileNotification(ofnFileOpened, "/p/Main.pas");
  // Removal calls Destroyed at once, which puts "a destroyed" in the log ahead of the closing
  // notification that only b hears.
  Ide.Notifiers.Remove(a);
  Ide.Notifiers.Remove(a);  // a second removal does nothing
  Ide.FileNotification(ofnFileClosing, "/p/Main.pas");
  // From here on the module is known by its new name, which the CloseModule call below has to use.
  Ide.ModuleServices.FindModule("/p/Second.pas")->Rename("/p/Other.pas");
  Main->RenameComponent(Conn, "Conn");  // any component goes to the notifiers
  Main->Notifiers.Remove(f);
  // The form's notifier is gone by now, so this rename, which restores the old name, leaves no
  // trace in the log.
  Main->RenameComponent(Conn, "Connection1");
  Ide.ModuleServices.CloseModule(Ide.ModuleServices.FindModule("/p/Other.pas"));
  (void)m;
  // The numbers are the notification codes: 1 for the opened file, 2 for the closing one. The
  // notifier m was not removed by hand; closing its module ended it.
  EXPECT_EQ(log, (std::vector<String>{"a file 1 /p/Main.pas", "b file 1 /p/Main.pas", "a destroyed",
                                      "b file 2 /p/Main.pas", "m renamed /p/Other.pas",
                                      "f component Connection1->Conn", "f destroyed", "m destroyed"}));
  // Reset ends the remaining notifier b. It must happen inside the test, because b writes to the
  // local log, which no longer exists when TearDown runs.
  Ide.Reset();
  EXPECT_EQ(log.back(), "b destroyed");
}

TEST_F(Project, TheDesignerCreatesSelectsAndReports) {
  auto notes = std::make_shared<DesignLog>();
  RegisterDesignNotification(notes);
  TDesigner& d = Main->Designer();
  TComponent* s1 = d.CreateComponent("TDataSource", nullptr, 18, 23, 30, 30);
  // The class name is matched without regard to case. The component's name comes from the
  // registered one: "TDataSource" loses its T and gets the first free number, here 2.
  TComponent* s2 = d.CreateComponent("tdatasource", nullptr, 0, 0, 30, 30);
  EXPECT_EQ(s1->Name, "DataSource1");
  EXPECT_EQ(s2->Name, "DataSource2");
  // Without a parent given, the new component belongs to the root of the form.
  EXPECT_EQ(s1->Owner(), Main->GetRoot());
  EXPECT_TRUE(s1->IsDesigning());
  EXPECT_THROW(d.CreateComponent("TNoSuchClass", nullptr, 0, 0, 1, 1), EIdeError);
  // A frame instance takes no new components.
  EXPECT_THROW(Bar->Designer().CreateComponent("TDataSource", nullptr, 0, 0, 1, 1), EIdeError);

  // Selections: the designer takes what its root owns.
  TDesignerSelections list;
  list.Add(s1);
  list.Add(Conn);  // owned by the data module
  d.SetSelections(list);
  // Conn is dropped from the selection without an error, and the single event below reports 1
  // item, not 2.
  EXPECT_EQ(d.Selection(), (std::vector<TPersistent*>{s1}));
  d.Modified();
  d.DeleteComponent(s2);
  // The two refused creations left nothing here: a component is reported after it has been made.
  EXPECT_EQ(notes->Log, (std::vector<String>{"inserted DataSource1", "inserted DataSource2", "selection 1",
                                             "modified", "deleted"}));
  String impl, header, form;
  d.ModuleFileNames(impl, header, form);
  EXPECT_EQ(impl, "/p/Main.pas");
  EXPECT_EQ(form, "/p/Main.dfm");
  // A component of another module cannot be linked to until the designer is told to make it
  // reachable.
  EXPECT_FALSE(d.IsComponentLinkable(Conn));
  d.MakeComponentLinkable(Conn);
  EXPECT_TRUE(d.IsComponentLinkable(Conn));
}

TEST_F(Project, SelectComponentSelectsAcrossOwnersAndRestoresTheState) {
  TRwbUtils::SelectComponent(nullptr, Conn, false);  // nothing happens
  TDesigner& d = Main->Designer();
  auto* s1 = d.CreateComponent("TDataSource", nullptr, 0, 0, 1, 1);
  TRwbUtils::SelectComponent(&d, s1, false);
  // A component of another root, inherited field: selected, state kept.
  auto* field = new TField(Second->GetRoot());
  field->SetDesigning(true);
  field->SetAncestor(true);
  // Taken after both flags are set, so that the comparison also notices a lost designing or
  // ancestor flag.
  const uint32_t state = field->ComponentState();
  TRwbUtils::SelectComponent(&d, field, true);
  // The last argument decides whether the selection grows: true keeps s1 and adds the field, while
  // false, below, replaces both with Conn.
  EXPECT_EQ(d.Selection(), (std::vector<TPersistent*>{s1, field}));
  EXPECT_EQ(field->ComponentState(), state);
  EXPECT_EQ(field->Owner(), Second->GetRoot());
  TRwbUtils::SelectComponent(&d, Conn, false);
  EXPECT_EQ(d.Selection(), (std::vector<TPersistent*>{Conn}));

  TDesignerSelections one, same;
  one.Add(Conn);
  same.Add(Conn);
  // Equality means the same list object. Two lists with the same content are not equal, so Equals
  // cannot tell whether a selection has changed.
  EXPECT_TRUE(one.Equals(&one));
  EXPECT_FALSE(one.Equals(&same));
}

TEST_F(Project, ConnectionsOfDataSetsSqlAndScriptComponents) {
  TCustomKdDataSet ds(nullptr);
  TCustomKdSQL sql(nullptr);
  TKdScript script(nullptr);
  TComponent other(nullptr);
  other.Name = "Other1";
  // The casts give the three unrelated types the common element type that the braced list needs.
  // Each then goes through the same round: no connection, assign, read back by object and by name.
  for (TComponent* c :
       {static_cast<TComponent*>(&ds), static_cast<TComponent*>(&sql), static_cast<TComponent*>(&script)}) {
    EXPECT_EQ(TRwbUtils::ExtractConnection(c), nullptr);
    TRwbUtils::AssignConnections(c, Conn);
    EXPECT_EQ(TRwbUtils::ExtractConnection(c), Conn);
    EXPECT_EQ(TRwbUtils::ExtractConnectionName(c), "Connection1");
  }
  EXPECT_EQ(TRwbUtils::ExtractConnection(&other), nullptr);
  EXPECT_EQ(TRwbUtils::ExtractConnectionName(&other), "");
  // Written out with try and catch because the exception's text and file are examined too. FAIL
  // covers the case where nothing is thrown.
  try {
    TRwbUtils::AssignConnections(&other, Conn);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // Searches for the text instead of comparing it whole, which leaves room for other details in
    // the message.
    EXPECT_NE(String(e.what()).find(
                  "Component Other1 is not descendant TCustomKdDataSet or TCustomKdSQL or TKdScript"),
              String::npos);
    EXPECT_EQ(e.GetFile(), "RwbUtils");
  }
  EXPECT_EQ(TRwbUtils::GetOwnerName(Conn), "DataModule1");
  EXPECT_EQ(TRwbUtils::GetOwnerName(&other), "");
  EXPECT_EQ(TRwbUtils::GetOwnerName(nullptr), "");
  // The unit is found through the owner: Conn sits in the data module, hence Data.pas. A component
  // without an owner gives an empty string.
  EXPECT_EQ(TRwbUtils::ExtractUnitName(Conn), "/p/Data.pas");
  EXPECT_EQ(TRwbUtils::ExtractUnitName(&other), "");
}

TEST_F(Project, PropertyScansFindTheFirstMatchingClassPropertyByName) {
  TTestGrid grid(nullptr);
  EXPECT_EQ(TRwbUtils::GetPropNameByClassType(grid, "TDataSource"), "DataSource");  // before "Source"
  EXPECT_EQ(TRwbUtils::GetPropNameByClassType(grid, "TSubSource"), "Source");
  EXPECT_EQ(TRwbUtils::GetPropNameByClassType(grid, "TTimer"), "");
  // A plain component has none of these properties, and the scan answers with an empty string
  // instead of failing.
  EXPECT_EQ(TRwbUtils::GetPropNameByClassType(TComponent(nullptr), "TDataSource"), "");
}

TEST_F(Project, ThePaletteWalkLoadsThePackageOfTheFirstMatchingItem) {
  TPaletteServices& palette = *Ide.PaletteServices();
  // Two items offer TPgQuery: one two groups deep, the other directly in the base group. Only the
  // package of the nested one may be loaded, which pins both the order of the walk and that it
  // stops at the first match.
  auto access = palette.BaseGroup->AddGroup("Data Access");
  auto nested = access->AddGroup("More");
  palette.AddItem(*nested, std::make_shared<TPaletteComponentItem>("TPgQuery", "zelpg240"));
  palette.AddItem(*palette.BaseGroup, std::make_shared<TPaletteComponentItem>("TPgQuery", "other240"));
  // The class is found in spite of its lower-case spelling.
  TRwbUtils::EnsurePackageLoaded("tpgquery");
  EXPECT_EQ(palette.LoadedPackages, (std::vector<String>{"zelpg240"}));
  TRwbUtils::EnsurePackageLoaded("TNobody");
  // The size is still 1, so a class that no item offers loads nothing.
  EXPECT_EQ(palette.LoadedPackages.size(), 1u);
  Ide.SetPaletteAvailable(false);
  TRwbUtils::EnsurePackageLoaded("TPgQuery");  // no palette: nothing
  Ide.SetPaletteAvailable(true);
  // The icon painter paints where it is asked.
  TBitmap b(40, 40);
  nested->GetItem(0);
  static_cast<IOTAComponentPaletteItem&>(*nested->GetItem(0)).Paint(b.Canvas(), 8, 8);
  // The painter starts exactly at the point asked: (8, 8) has its grey, and (7, 7), one pixel up
  // and left, is untouched.
  EXPECT_EQ(b.GetPixelColor(8, 8), clGray);
  EXPECT_NE(b.GetPixelColor(7, 7), clGray);
}

TEST_F(Project, ComponentEditorsAndTheFieldDesigner) {
  struct Editor : IComponentEditor {
    std::vector<int>* Ran;
    explicit Editor(std::vector<int>* ran) : Ran(ran) {}
    int GetVerbCount() const override { return 2; }
    String GetVerb(int i) const override { return i == 0 ? "Fields Editor..." : "Connect"; }
    void ExecuteVerb(int i) override { Ran->push_back(i); }
    // Edit records -1, a value no verb index can have, so the two ways into the editor stay apart
    // in the list.
    void Edit() override { Ran->push_back(-1); }
  };
  std::vector<int> ran;
  // Registered in lower case and found for a TDataSource. The factory refers to the local vector,
  // so editors may be made by it only while this test runs.
  RegisterComponentEditor("tdatasource",
                          [&](TComponent*, IDesigner*) { return std::make_unique<Editor>(&ran); });
  TComponent* s = Main->Designer().CreateComponent("TDataSource", nullptr, 0, 0, 1, 1);
  auto editor = GetComponentEditor(s, &Main->Designer());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetVerb(1), "Connect");
  editor->ExecuteVerb(1);
  editor->Edit();
  EXPECT_EQ(ran, (std::vector<int>{1, -1}));
  // A class without a registered editor gives null, which callers must expect.
  EXPECT_EQ(GetComponentEditor(Conn, nullptr), nullptr);

  // The data set lives on the stack although it has an owner. It ends with the test body, before
  // TearDown frees that owner.
  TCustomKdDataSet ds(Data->GetRoot());
  ds.Name = "Query1";
  TDSDesigner fields(&ds);
  fields.BeginDesign();
  EXPECT_TRUE(fields.Designing());
  // The field's name joins the data set's name and the field name, "Query1" and "ID". It goes to
  // the data set's owner, so that it sits on the module like a field made by hand.
  TField* f = fields.DoCreateField("ID", "");
  fields.EndDesign();
  EXPECT_EQ(f->FieldName, "ID");
  EXPECT_EQ(f->Name, "Query1ID");
  EXPECT_EQ(f->Owner(), Data->GetRoot());
  // Queues one answer, which the next dialog uses up.
  ScriptNewFieldDialog(TNewFieldResult{"Total", ftFloat, 0});
  auto answer = ShowNewFieldDialog(ds);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->FieldName, "Total");
  EXPECT_FALSE(ShowNewFieldDialog(ds).has_value());  // the next one is cancelled
}

TEST(TreeNodes, DeleteNodeFreesPayloadsDeepestLastFirstAndCollapsesTheParent) {
  TTreeView tree(nullptr);
  // A reference-counted payload that logs its name when destroyed, so the order of freeing can be
  // read from the vector.
  struct Counted : TInterfacedObject<IInterface> {
    std::vector<String>* Log;
    String Name;
    Counted(std::vector<String>* log, String name) : Log(log), Name(std::move(name)) {}
    ~Counted() override { Log->push_back(Name); }
  };
  std::vector<String> freed;
  auto node = [&](TTreeNode* parent, const char* name) {
    TTreeNode* n = tree.Add(parent, name);
    // The test keeps no reference of its own, so the payload dies the moment its node data is
    // freed.
    n->Data = TRwbUtils::CreateNodeData(ndtTest, TIntf<IInterface>::Share(new Counted(&freed, name)));
    return n;
  };
  TTreeNode* root = node(nullptr, "root");
  TTreeNode* only = node(root, "only");
  TTreeNode* a = node(only, "a");
  node(a, "a1");
  node(a, "a2");
  node(only, "b");
  root->Expand(true);
  TRwbUtils::DeleteNode(only);
  // Children go before their parent and the last sibling first. Under "only", b goes before a;
  // within a, a2 before a1; then a itself and finally "only".
  EXPECT_EQ(freed, (std::vector<String>{"b", "a2", "a1", "a", "only"}));
  // The root was expanded and has just lost its one child, so it must not stay marked as expanded.
  EXPECT_FALSE(root->Expanded);
  EXPECT_EQ(root->Count(), 0);
  TRwbUtils::FreeNodeData(root);
  // Freeing the data leaves the node in the tree and clears its pointer, so the same payload
  // cannot be freed a second time through it.
  EXPECT_EQ(root->Data, nullptr);
  EXPECT_EQ(freed.back(), "root");
}

TEST(Menus, AssignMenuItemsCopiesTheTree) {
  TPopupMenu source(nullptr), target(nullptr);
  TAction action(nullptr);
  // The menu owns the item, while the parent decides where it hangs. The copies are checked on
  // both counts, so the two are set separately here.
  auto item = [](TMenu* owner, TMenuItem* parent, const char* caption, const char* name) {
    auto* i = new TMenuItem(owner);
    i->Caption = caption;
    i->Name = name;
    parent->Add(i);
    return i;
  };
  TMenuItem* file = item(&source, source.Items(), "&File", "miFile");
  TMenuItem* open = item(&source, file, "&Open", "miOpen");
  open->ShortCut = ShortCut('O', scCtrl);
  open->Action = &action;
  item(&source, open, "Recent", "miRecent");
  item(&source, source.Items(), "&Help", "miHelp");
  item(&target, target.Items(), "Old", "miOld");
  TRwbUtils::AssignMenuItems(&source, &target, nullptr, nullptr);
  // Two items, not three: copying from menu to menu replaces what the target held, and "Old" is
  // gone.
  ASSERT_EQ(target.Items()->Count(), 2);
  TMenuItem* copy = target.Items()->Items(0);
  EXPECT_EQ(copy->Caption, "&File");
  EXPECT_EQ(copy->Owner(), &target);
  ASSERT_EQ(copy->Count(), 1);
  TMenuItem* openCopy = copy->Items(0);
  EXPECT_EQ(openCopy->Name, "miOpen");
  EXPECT_EQ(openCopy->ShortCut, open->ShortCut);
  // The copy shares the action of the original, so the action must outlive both menus.
  EXPECT_EQ(openCopy->Action, &action);
  EXPECT_EQ(openCopy->Owner(), nullptr);  // below the first level: no owner
  ASSERT_EQ(openCopy->Count(), 1);
  EXPECT_EQ(openCopy->Items(0)->Caption, "Recent");
  // Item to item: the children are appended.
  TRwbUtils::AssignMenuItems(nullptr, nullptr, file, target.Items()->Items(1));
  // The children of File are appended to Help, not File itself, so Help gains one item, Open.
  EXPECT_EQ(target.Items()->Items(1)->Count(), 1);
}

TEST_F(Project, WizardsPaletteNotifiersDropsAndTheAboutBox) {
  std::vector<String> log;
  struct Wizard : IOTAWizard {
    std::vector<String>* Log;
    explicit Wizard(std::vector<String>* l) : Log(l) {}
    String GetIDString() const override { return "Test.Wizard"; }
    String GetName() const override { return "Wizard"; }
    void Execute() override { Log->push_back("execute"); }
    void Destroyed() override { Log->push_back("wizard destroyed"); }
  };
  struct PaletteNotes : IOTAPaletteNotifier {
    std::vector<String>* Log;
    explicit PaletteNotes(std::vector<String>* l) : Log(l) {}
    void ItemAdded(const IOTABasePaletteItem& item) override { Log->push_back("added " + item.GetName()); }
    void ItemRemoved(const IOTABasePaletteItem&) override {}
    void Destroyed() override { Log->push_back("palette notifier destroyed"); }
  };
  struct Target : TDragTarget {
    std::vector<String>* Log;
    Target(IDesigner* d, std::vector<String>* l) : TDragTarget(d), Log(l) {}
    // A negative x means refusal. SimulateDrop then returns false and DragDrop is not run, so
    // nothing is logged.
    bool DragOver(void*, void*, int x, int) override { return x >= 0; }
    void DragDrop(void*, void*, int x, int y) override {
      // The name of the root shows that the target was made for the designer dropped on, here
      // SecondForm.
      Log->push_back("drop " + std::to_string(x) + "," + std::to_string(y) + " on " +
                     Designer()->GetRoot()->Name);
    }
  };
  RegisterPackageWizard(std::make_shared<Wizard>(&log));
  Ide.Wizards[0]->Execute();
  const int n = Ide.PaletteServices()->Notifiers.Add(std::make_shared<PaletteNotes>(&log));
  Ide.PaletteServices()->AddItem(*Ide.PaletteServices()->BaseGroup,
                                 std::make_shared<TPaletteComponentItem>("TPgTable", "zelpg240"));
  // The removal itself logs the notifier's end, which is why that line stands before the drop.
  Ide.PaletteServices()->Notifiers.Remove(n);
  RegisterDragTarget("TRwbDragDBControl", [&](IDesigner* d) { return std::make_unique<Target>(d, &log); });
  EXPECT_TRUE(SimulateDrop(Second->Designer(), "trwbdragdbcontrol", nullptr, nullptr, 10, 20));
  EXPECT_FALSE(SimulateDrop(Second->Designer(), "TRwbDragDBControl", nullptr, nullptr, -1, 0));  // refused
  // No target is registered for this class, so the drop fails without a call to any.
  EXPECT_FALSE(SimulateDrop(Second->Designer(), "TOther", nullptr, nullptr, 1, 1));
  Ide.AddProductInfo({"Rowbench", "", 0});
  Ide.HasAboutBox = false;
  // Product details need an about box to go into. The first call succeeded while there was one;
  // without it the same call throws.
  EXPECT_THROW(Ide.AddProductInfo({"Rowbench", "", 0}), EIdeError);
  // The wizard lives until the reset and logs its end into the local vector, so the reset is done
  // here and not left to TearDown.
  Ide.Reset();  // unload: the IDE lets go of its wizards
  EXPECT_EQ(log, (std::vector<String>{"execute", "added TPgTable", "palette notifier destroyed",
                                      "drop 10,20 on SecondForm", "wizard destroyed"}));
}
