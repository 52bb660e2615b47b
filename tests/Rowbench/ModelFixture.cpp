/*
 * Describes the test components to the class registry through hand-written property tables and
 * builds the project the model tests start from. SetUp registers those tables before it opens
 * modules and creates components, and TearDown unregisters the same objects, so both rely on each
 * table being one static with a fixed address. A test then calls MakeList to attach a fresh model
 * to the project and reads back what happened through the recorder and LogLines.
 */
#include "ModelFixture.h"

#include "rtl/StrUtils.h"

namespace zeltest {

namespace {

// Builds the DataSource entry for a control class C. The accessors cast statically, so the entry
// may only be used on objects that really are a C. The setter casts dynamically: an object of
// another class, or null, clears the property.
template <typename C>
TPropInfo DataSourceProp() {
  TPropInfo p;
  p.Name = "DataSource";
  p.Kind = pkClass;
  p.TypeName = "TDataSource";
  p.GetObject = [](const TPersistent& o) -> TPersistent* { return static_cast<const C&>(o).DataSource; };
  p.SetObject = [](TPersistent& o, TPersistent* v) {
    static_cast<C&>(o).DataSource = dynamic_cast<TDataSource*>(v);
  };
  return p;
}

// Common parent of the control tables. It has no Create function, as it only serves as a base.
const TPublishedInfo& ControlInfo() {
  static TPublishedInfo i{"TControl", nullptr, {}, {}};
  return i;
}

}  // namespace

const TPublishedInfo& TTestQuery::Info() {
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TTestQuery";
    TPropInfo p;
    p.Name = "MasterSource";
    p.Kind = pkClass;
    p.TypeName = "TDataSource";
    // MasterSource gets a getter only; this entry supplies no SetObject.
    p.GetObject = [](const TPersistent& o) -> TPersistent* {
      return static_cast<const TTestQuery&>(o).MasterSource;
    };
    ci.Props.push_back(p);
    ci.Create = [](TComponent* owner) -> TComponent* { return new TTestQuery(owner); };
    return ci;
  }();
  return info;
}
const TPublishedInfo* TTestQuery::PublishedInfo() const { return &Info(); }

const TPublishedInfo& GridInfo() {
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TDBGrid";
    ci.Parent = &ControlInfo();
    ci.Props.push_back(DataSourceProp<TTestGrid>());
    ci.Create = [](TComponent* owner) -> TComponent* { return new TTestGrid(owner); };
    return ci;
  }();
  return info;
}
const TPublishedInfo* TTestGrid::PublishedInfo() const { return &GridInfo(); }

const TPublishedInfo& EditInfo() {
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TDBEdit";
    ci.Parent = &ControlInfo();
    ci.Props.push_back(DataSourceProp<TTestEdit>());
    TPropInfo f;
    f.Name = "DataField";
    f.Kind = pkString;
    f.Get = [](const TPersistent& o) { return Variant(static_cast<const TTestEdit&>(o).DataField); };
    f.Set = [](TPersistent& o, const Variant& v) { static_cast<TTestEdit&>(o).DataField = v.AsString(); };
    ci.Props.push_back(f);
    ci.Create = [](TComponent* owner) -> TComponent* { return new TTestEdit(owner); };
    return ci;
  }();
  return info;
}
const TPublishedInfo* TTestEdit::PublishedInfo() const { return &EditInfo(); }

const TPublishedInfo& LabelInfo() {
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TLabel";
    ci.Parent = &ControlInfo();
    ci.Create = [](TComponent* owner) -> TComponent* { return new TTestLabel(owner); };
    return ci;
  }();
  return info;
}
const TPublishedInfo* TTestLabel::PublishedInfo() const { return &LabelInfo(); }

// Casts across from the data-set interface to the component one to reach the name. A null pointer
// or an object without that interface gives "?".
std::string TRecorder::Name(const TIntf<IRwbDataSetAttr>& a) {
  auto* c = dynamic_cast<IRwbCustomComponentAttr*>(a.Get());
  return c ? N(c->IntfComponentName(false)) : std::string("?");
}

// tagsSize changes only the size declared for TAGS. Two child definitions are added whatever it
// is, so a size of 5 still comes with TAGS[0] and TAGS[1] alone.
void DescribeTree(TFieldDefs& defs, bool unnamedAddr, int tagsSize) {
  defs.Add("ID", ftInteger);
  TFieldDef& addr = defs.Add("ADDR", ftADT);
  if (unnamedAddr) addr.Attributes |= faUnNamed;
  addr.ChildDefs().Add("CITY", ftString, 20);
  addr.ChildDefs().Add("ZIP", ftString, 5);
  TFieldDef& tags = defs.Add("TAGS", ftArray, tagsSize);
  tags.ChildDefs().Add("TAGS[0]", ftString, 10);
  tags.ChildDefs().Add("TAGS[1]", ftString, 10);
}

// A unit that is not opened is only listed in the project, and the result is null. The unit name
// must end in a four-character extension, which is swapped: "/p/Unit1.pas" gives "/p/Unit1.dfm".
ide::TFormEditor* TModelProject::AddUnit(const std::string& unit, const std::string& rootName,
                                         bool dataModule, bool open) {
  Project->ModuleInfos.push_back({unit, rootName, dataModule ? "TDataModule" : "TForm"});
  if (!open) return nullptr;
  ide::TModule* m = Ide.ModuleServices.OpenModule(unit);
  m->FormFileName = unit.substr(0, unit.size() - 4) + ".dfm";
  std::unique_ptr<TComponent> root;
  if (dataModule)
    root = std::make_unique<TDataModule>(nullptr);
  else
    root = std::make_unique<TForm>(nullptr);
  root->Name = rootName;
  return &m->SetForm(std::move(root));
}

void TModelProject::SetUp() {
  TRwbRoot::SetUp();
  Ide.Reset();
  TVirtualClock::Reset();
  Start();
  Prefs()->SetValueByName(u"DebugMode", u"True");
  RegisterPublishedClass(&TDataSource::StaticPublishedInfo());
  RegisterPublishedClass(&TTestQuery::Info());
  RegisterPublishedClass(&GridInfo());
  RegisterPublishedClass(&EditInfo());
  RegisterPublishedClass(&LabelInfo());
  Project = std::make_shared<ide::TProject>();
  Project->FileName = "/p/App.dproj";
  Ide.ModuleServices.ActiveProject = Project;
  // Contents is searched when a module loads, so a test may fill it after SetUp. A unit without an
  // entry is left as it is. The root gets no name here; the entry has to set it.
  Ide.ModuleServices.OnLoadModule = [this](ide::TModule& m) {
    auto it = Contents.find(m.FileName());
    if (it == Contents.end()) return;
    m.FormFileName = m.FileName().substr(0, m.FileName().size() - 4) + ".dfm";
    auto root = std::make_unique<TForm>(nullptr);
    it->second(*root);
    m.SetForm(std::move(root));
  };
  // The data module comes first because its root owns Conn1, which the queries of both modules
  // connect to.
  DM = AddUnit("/p/DM.pas", "DM", true, true);
  Conn1 = new TTestConnection(DM->GetRoot());
  Conn1->Name = "Conn1";
  Query2 = new TTestQuery(DM->GetRoot());
  Query2->Name = "Query2";
  Query2->SetConnection(Conn1);
  Form1 = AddUnit("/p/Unit1.pas", "Form1", false, true);
  Query1 = new TTestQuery(Form1->GetRoot());
  Query1->Name = "Query1";
  Query1->SetConnection(Conn1);
  Table1 = new TPlainTable(Form1->GetRoot());
  Table1->Name = "Table1";
  for (TComponent* c : {static_cast<TComponent*>(Conn1), static_cast<TComponent*>(Query2),
                        static_cast<TComponent*>(Query1), static_cast<TComponent*>(Table1)})
    c->SetDesigning(true);
  Events = TIntf<TRecorder>::Share(new TRecorder());
  // The result is dropped on purpose: the call moves FLogSeen past the startup messages, so a
  // test's first call returns only later ones.
  LogLines();
}

// Can be called again after a test adds components: List is replaced, but the recorder stays and
// keeps its lines until Take.
void TModelProject::MakeList() {
  List = TIntf<TDataSetList>::Share(new TDataSetList());
  List->IntfRegisterConfigurationService(RwbConfigurationService);
  List->RegisterEvents(TIntf<IRwbEvents>::Share(Events.Get()));
}

void TModelProject::TearDown() {
  List.Reset();
  Ide.Reset();
  // The handler captures this fixture, while the IDE services are a shared instance that outlives
  // it.
  Ide.ModuleServices.OnLoadModule = nullptr;
  Project.reset();
  UnRegisterPublishedClass(&LabelInfo());
  UnRegisterPublishedClass(&EditInfo());
  UnRegisterPublishedClass(&GridInfo());
  UnRegisterPublishedClass(&TTestQuery::Info());
  UnRegisterPublishedClass(&TDataSource::StaticPublishedInfo());
  TVirtualClock::Reset();
  TRwbRoot::TearDown();
}

std::vector<std::string> TModelProject::LogLines() {
  std::vector<std::string> out;
  if (!Root.Has("C/IDE/bin/Rowbench_ErrorEvents.log")) return out;
  const std::string raw = Root.Get("C/IDE/bin/Rowbench_ErrorEvents.log");
  std::string text;
  // Keeps the first byte of each two-byte unit, which is the character for little-endian ASCII
  // text: 41 00 42 00 becomes "AB". An odd last byte is ignored.
  for (size_t i = 0; i + 1 < raw.size(); i += 2) text += raw[i];
  // FLogSeen counts decoded characters, not bytes: with 40 seen and 55 present, the last 15 are
  // read. The min keeps substr from throwing when the log has become shorter.
  std::istringstream in(text.substr(std::min(FLogSeen, text.size())));
  FLogSeen = text.size();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find("\t\t");
    const bool stamped = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    // The stamp is cut only from a line that starts with a digit and has a double tab, so
    // "12:00\t\tOpened" gives "Opened". Other lines, such as the further lines of a message, stay
    // whole.
    out.push_back(stamped && tab != std::string::npos ? line.substr(tab + 2) : line);
  }
  return out;
}

}  // namespace zeltest
