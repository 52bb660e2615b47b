// The hub that attaches the plug-in to the IDE's projects, its event
// object, and the IDE services wrapper's notifiers.
#include "ModelFixture.h"
#include "Rowbench/RwbInteropServices.h"
#include "Rowbench/RwbServicesProxy.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

// Compares whole lines for equality and ignores their position, so a check passes whatever else is
// logged around the line. A line with one more space or a different case counts as absent.
bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A tool window that records what reaches it.
class TRecordingWindow : public TForm, public IRwbToolWindowEvents {
public:
  TRecordingWindow() : TForm(nullptr) {
    // The two handlers record just the message number. The test of the event gates shows which
    // call posts which: SendRefreshMessage leads to 2025 and ShowMainForm to 2027, and neither is
    // recorded until the window processes its queue.
    SetMessageHandler(2025, [this](TMessage&) { Calls.push_back("message 2025"); });
    SetMessageHandler(2027, [this](TMessage&) { Calls.push_back("message 2027"); });
  }
  // Holds the calls in the order they arrive. Several tests compare the whole vector, so they
  // clear it just before the step they examine.
  Lines Calls;
  void OnProjectOpened(IInterface*) override { Calls.push_back("OnProjectOpened"); }
  void OnProjectClosed(IInterface*) override { Calls.push_back("OnProjectClosed"); }
  void ComponentDeleted(IInterface*) override { Calls.push_back("ComponentDeleted"); }
  void ComponentInserted(IInterface*, const TIntf<IRwbCustomComponentAttr>&) override {
    Calls.push_back("ComponentInserted");
  }
  void ComponentRenamed(IInterface*, const WideString&, const WideString&,
                        const TIntf<IRwbDataSetAttr>&) override {
    Calls.push_back("ComponentRenamed");
  }
  // Writes the name and then the mode as a number. An empty name leaves two spaces in a row, as in
  // "RefreshDataSetList  2".
  void RefreshDataSetList(IInterface*, const WideString& name, TRwbRefreshMode mode, bool) override {
    Calls.push_back("RefreshDataSetList " + N(name) + " " + std::to_string(int(mode)));
  }
  void RefreshFields(IInterface*, const TIntf<IRwbDataSetAttr>&, const WideString&, int code) override {
    Calls.push_back("RefreshFields " + std::to_string(code));
    // The call is recorded before the exception leaves, so a failing refresh still shows up in
    // Calls.
    if (FailRefresh) throw Exception("tree gone");
  }
  void RefreshFieldDefs(IInterface*, const TIntf<IRwbDataSetAttr>&) override {
    Calls.push_back("RefreshFieldDefs");
  }
  void OnFieldIndexModified(IInterface*, const TIntf<IRwbDataSetAttr>&, const TIntf<IRwbFieldAttr>&, int,
                            int) override {
    Calls.push_back("OnFieldIndexModified");
  }
  void OnProjectRenamed(IInterface*, const WideString& name) override {
    Calls.push_back("OnProjectRenamed " + N(name));
  }
  void OnSessionChanged() override { Calls.push_back("OnSessionChanged"); }
  void OnFormRenamed(const WideString&, const WideString&) override { Calls.push_back("OnFormRenamed"); }
  void OnSessionRenamed(const WideString&, const WideString&) override {
    Calls.push_back("OnSessionRenamed");
  }
  void OnSelectionChanged() override { Calls.push_back("OnSelectionChanged"); }
  void OnFormSelected(const WideString&) override { Calls.push_back("OnFormSelected"); }
  void BeginUpdate() override { Calls.push_back("BeginUpdate"); }
  void EndUpdate(uint16_t) override { Calls.push_back("EndUpdate"); }
  void BeginDelete() override { Calls.push_back("BeginDelete"); }
  void EndDelete() override { Calls.push_back("EndDelete"); }
  // Makes RefreshFields throw. The other handlers ignore it.
  bool FailRefresh = false;
};

// Adds the global services proxy and a registered recording window to the model project, so a test
// can drive the whole chain: IDE notification, proxy, model, event object, window.
class Hub : public TModelProject {
protected:
  std::unique_ptr<TRecordingWindow> Window = std::make_unique<TRecordingWindow>();
  void SetUp() override {
    TModelProject::SetUp();
    // Visibility has to be set before a project is attached: with a hidden window the model is
    // created dormant and holds no data sets.
    Window->Visible = true;
    RwbServicesProxyInitialize();
    RwbApiProxy->RegisterForm(Window.get());
    // Reading the log also empties it. This call throws away what the set-up has written, so that
    // a later exact comparison sees the lines of its own test.
    LogLines();
  }
  void TearDown() override {
    // The proxy was given a bare pointer to the window, so it is shut down while the window still
    // exists. The base fixture goes last, the reverse of SetUp.
    RwbServicesProxyFinalize();
    Window.reset();
    TModelProject::TearDown();
  }
  // Gives null while no interop services are attached, and also when the list is of another class.
  // Tests that dereference the result must first know that a project is attached.
  TDataSetList* Model() {
    if (!RwbApiProxy->InteropServices()) return nullptr;
    return dynamic_cast<TDataSetList*>(RwbApiProxy->InteropServices()->GetDataSetList().Get());
  }
};

// The cases run in this order against one project. Delphi attaches and builds the list, C++Builder
// attaches but leaves it at 0 data sets, and .NET gets no services at all, so the last case also
// proves that the services of the one before are dropped.
TEST_F(Hub, AttachesPerPersonality) {
  struct Case {
    const char* Personality;
    bool Services, Built;
    const char* LogLine;
  } cases[] = {
      {"Delphi.Personality", true, true, "Try create win32 instances of TRwbInteropServices"},
      {"cplusplusbuilder.personality", true, false, "Try create win32 instances of TRwbInteropServices"},
      {"Delphi.NET.Personality", false, false, "Try create CLR instances of TRwbInteropServices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Personality);
    Project->Personality = c.Personality;
    // The .NET case expects no window call whatever, so the calls of the previous case must be
    // gone.
    Window->Calls.clear();
    Ide.FileNotification(ide::ofnActiveProjectChanged, "/p/App.dproj");
    const Lines log = LogLines();
    EXPECT_TRUE(Has(log, "***** Project opening: App.dproj *****"));
    EXPECT_TRUE(Has(log, c.LogLine));
    EXPECT_EQ(bool(RwbApiProxy->InteropServices()), c.Services);
    EXPECT_EQ(RwbApiProxy->GetIsProjectOpened(), c.Services);
    EXPECT_EQ(Has(log, "Try build DataSet list"), c.Built);
    if (c.Services) {
      EXPECT_EQ(Model()->GetCount(), c.Built ? 3 : 0);
      EXPECT_TRUE(Has(log, "Try register project notifier"));
      EXPECT_EQ(N(RwbApiProxy->GetActiveProjectName()), "App.dproj");
      // Looking at the last entry pins the order: the project's name reaches the window after the
      // other calls made while attaching.
      EXPECT_EQ(Window->Calls.back(), "OnProjectRenamed App.dproj");
      EXPECT_TRUE(RwbApiProxy->InteropServices()->GetIDECtrlList()->IsLoaded());
    } else {
      // Without an attached project the name is this placeholder text, not an empty string.
      EXPECT_EQ(N(RwbApiProxy->GetActiveProjectName()), "<No active projects>");
      EXPECT_TRUE(Window->Calls.empty());
    }
  }
  // The loop ended on the .NET case, so the personality is recorded even where no services were
  // created for it.
  EXPECT_EQ(RwbConfigurationService->GetActivePersonality(), prCLR);
}

TEST_F(Hub, FilesClosingAndPackages) {
  Ide.FileNotification(ide::ofnActiveProjectChanged, "/p/App.dproj");
  ASSERT_TRUE(RwbApiProxy->GetIsProjectOpened());
  Window->Calls.clear();
  // A closing file detaches the model when it is the project file. Any other file, like this one,
  // leaves the project open.
  Ide.FileNotification(ide::ofnFileClosing, "/p/Readme.txt");
  EXPECT_TRUE(RwbApiProxy->GetIsProjectOpened());
  // The file name is in upper case here and in mixed case when the package is installed below;
  // both spellings count as the own package.
  Ide.FileNotification(ide::ofnPackageUninstalled, "/ide/bpl/ROWBENCH240.BPL");
  EXPECT_TRUE(Has(LogLines(), "***** Uninstal Rowbench *****"));
  Ide.FileNotification(ide::ofnFileClosing, "/p/App.dproj");
  EXPECT_FALSE(RwbApiProxy->GetIsProjectOpened());
  EXPECT_FALSE(RwbApiProxy->InteropServices());
  EXPECT_TRUE(Has(Window->Calls, "OnProjectClosed"));
  // Installing the own package while a project is active attaches again.
  Ide.FileNotification(ide::ofnPackageInstalled, "/ide/bpl/Rowbench240.bpl");
  EXPECT_TRUE(RwbApiProxy->GetIsProjectOpened());
  // Another package being installed must not disturb the attachment that already exists.
  Ide.FileNotification(ide::ofnPackageInstalled, "/ide/bpl/Other240.bpl");
  EXPECT_TRUE(RwbApiProxy->GetIsProjectOpened());
}

// Attaching with a hidden window still creates the model, but puts off the scan. Resurrect does it
// later, finding the 3 data sets and then telling the window, with an empty name and mode 2.
TEST_F(Hub, AHiddenToolWindowLeavesTheModelDormant) {
  Window->Visible = false;
  RwbApiProxy->AttachToProject();
  ASSERT_NE(Model(), nullptr);
  EXPECT_TRUE(Model()->IsDormant());
  EXPECT_EQ(Model()->GetCount(), 0);
  Window->Calls.clear();
  Model()->Resurrect();
  EXPECT_EQ(Model()->GetCount(), 3);
  EXPECT_EQ(Window->Calls, (Lines{"OnProjectOpened", "RefreshDataSetList  2"}));
}

TEST_F(Hub, EventGatesMessagesAndGuards) {
  TIntf<IRwbEvents> events = RwbApiProxy->Events();
  // A gate is chosen by the number of its event. Numbers 0 to 7 can be switched off and on again.
  events->DisableEvents(uint8_t(TDisableEvent::deComponentDeleted));
  events->OnComponentDelete();
  events->DisableEvents(9);  // above 7: always on
  events->OnRefreshFieldDefs(nullptr);
  events->EnableEvents(uint8_t(TDisableEvent::deComponentDeleted));
  events->OnComponentDelete();
  events->DisableEvents(uint8_t(TDisableEvent::deOnRefreshChildObject));
  events->OnRefreshChildObject(nullptr, u"", 3);
  events->EnableEvents(uint8_t(TDisableEvent::deOnRefreshChildObject));
  // Of the four events raised, two arrive: the first delete falls to its gate, the field
  // definitions pass because 9 cannot be disabled, the second delete passes once enabled, and the
  // child refresh is gated.
  EXPECT_EQ(Window->Calls, (Lines{"RefreshFieldDefs", "ComponentDeleted"}));
  EXPECT_TRUE(static_cast<TEvents*>(events.Get())->IsEventEnabled(9));

  // Posted, not sent: the window handles them in its own loop.
  Window->Calls.clear();
  events->SendRefreshMessage(u"any", rmRemove);
  events->SendRefreshMessage(u"", rmAdd);
  events->ShowMainForm();
  EXPECT_TRUE(Window->Calls.empty());
  EXPECT_EQ(Window->PendingMessages(), 3u);
  Window->ProcessMessages();
  EXPECT_EQ(Window->Calls, (Lines{"message 2025", "message 2025", "message 2027"}));

  // A failing window handler is logged and goes no further.
  Window->FailRefresh = true;
  // Empties the log so that the comparison below sees the two lines of the failure and nothing
  // earlier.
  LogLines();
  // The event object forwards this call to the window's RefreshFields, which throws "tree gone".
  // The exception must stop there, since the caller may be the IDE.
  EXPECT_NO_THROW(events->OnRefreshChildObject(nullptr, u"", 0));
  EXPECT_EQ(LogLines(),
            (Lines{"TEvents.OnRefershChildObject - failed!", "Exception.Message is 'tree gone'"}));
  // Without a window nothing is forwarded.
  RwbApiProxy->UnRegisterForm();
  Window->Calls.clear();
  events->OnProjectOpened();
  events->ShowMainForm();
  EXPECT_TRUE(Window->Calls.empty());
  // ShowMainForm posts its message, so an empty Calls would prove nothing about it; the queue has
  // to be checked as well.
  EXPECT_EQ(Window->PendingMessages(), 0u);
}

class Notifiers : public TModelProject {
protected:
  // Counts the live entries registered under exactly this name. Slots can be null after a removal,
  // hence the test before the name is read.
  int Count(const std::string& name) {
    TNotifierList& l = List->SvcManager().Notifiers();
    int n = 0;
    for (int i = 0; i < l.Count(); ++i)
      if (l.Get(i) != nullptr && l.Get(i)->FName == name) ++n;
    return n;
  }
};

// The form file is announced twice and the unit once, yet form and module end with one notifier
// each. A duplicate would make each later change arrive twice.
TEST_F(Notifiers, OneFormAndOneModuleNotifierPerUnit) {
  MakeList();
  Ide.FileNotification(ide::ofnFileOpened, "/p/Unit1.DFM");  // the form extension's case counts
  EXPECT_EQ(Form1->Notifiers.Count(), 0);
  Ide.FileNotification(ide::ofnFileOpened, "/p/Unit1.dfm");
  Ide.FileNotification(ide::ofnFileOpened, "/p/Unit1.dfm");
  Ide.FileNotification(ide::ofnFileOpened, "/p/Unit1.pas");
  EXPECT_EQ(Form1->Notifiers.Count(), 1);
  EXPECT_EQ(Ide.ModuleServices.FindModule("/p/Unit1.pas")->Notifiers.Count(), 1);
  EXPECT_EQ(Count("/p/Unit1.dfm"), 1);
  EXPECT_EQ(Count("/p/Unit1.pas"), 1);
  // A unit opened is read into the model and announced.
  EXPECT_EQ(Events->Take(), (Lines{"RefreshDatasetList /p/Unit1.pas 0"}));
  EXPECT_NE(Attr(Query1), nullptr);

  // A module that closes leaves empty slots behind.
  const int slots = List->SvcManager().Notifiers().Count();
  Ide.ModuleServices.CloseModule(Ide.ModuleServices.FindModule("/p/Unit1.pas"));
  EXPECT_EQ(List->SvcManager().Notifiers().Count(), slots);
  EXPECT_EQ(List->SvcManager().Notifiers().IndexOfName("/p/Unit1.pas"), -1);
  EXPECT_EQ(List->SvcManager().Notifiers().IndexOfName("/p/Unit1.dfm"), -1);
}

TEST_F(Notifiers, ADormantModelOnlyLogs) {
  MakeList();
  List->GoDormant();
  LogLines();
  Ide.FileNotification(ide::ofnFileOpened, "/p/Unit1.dfm");
  EXPECT_EQ(Form1->Notifiers.Count(), 0);
  EXPECT_EQ(LogLines(), (Lines{"File Notification: FileName: /p/Unit1.dfm,",
                               "\t\t\t\t NotifyCode: ofnFileOpened, Dormant status: True"}));
  EXPECT_TRUE(Events->Take().empty());
}

TEST_F(Notifiers, ProjectAndUnitRenames) {
  MakeList();
  List->BuildDataSetList(true);
  List->IntfRegisterProjectNotifier();
  // Discards the announcements made while the list was built, so the rename is compared on its
  // own.
  Events->Take();
  Ide.ModuleServices.FindModule("/p/App.dproj")->Rename("/p/Shop.dproj");
  EXPECT_EQ(Events->Take(), (Lines{"ProjectRenamed /p/Shop.dproj"}));
  // The event carries the full path, whereas the stored project name keeps the file name alone.
  EXPECT_EQ(List->SvcManager().ProjectName(), "Shop.dproj");
  Ide.ModuleServices.FindModule("/p/Unit1.pas")->Rename("/p/Orders.pas");
  // Renaming a unit raises no event. The model quietly updates the attributes of that unit's
  // components: Query1 follows to Orders.pas, while Query2 lives in DM.pas and keeps its path.
  EXPECT_TRUE(Events->Take().empty());
  EXPECT_EQ(Attr(Query1)->FUnitName, "/p/Orders.pas");
  EXPECT_EQ(Attr(Query2)->FUnitName, "/p/DM.pas");
}

TEST_F(Notifiers, TheModelFreedLeavesNoNotifierBehind) {
  MakeList();
  List->BuildDataSetList(true);
  List->IntfRegisterProjectNotifier();
  // Taken while the model is alive. The count must fall by exactly one afterwards, the model's own
  // IDE notifier, leaving those of others in place.
  const int ide = Ide.Notifiers.Count();
  EXPECT_GE(Form1->Notifiers.Count(), 1);
  List.Reset();
  EXPECT_EQ(Form1->Notifiers.Count(), 0);
  EXPECT_EQ(Ide.Notifiers.Count(), ide - 1);
  // The IDE goes on without calling into the freed model.
  Form1->RenameComponent(Query1, "Orders");
  Ide.FileNotification(ide::ofnFileOpened, "/p/Unit1.pas");
}

}  // namespace
