/*
 * Keeps the state of an in-memory IDE and tells listeners as it changes. TIDEServices::Instance is
 * the hub: its TModuleServices owns modules, a module owns a form editor, and the editor owns both
 * the root component and its designer. Selecting, creating, deleting and modifying go through
 * TDesigner, which reports to the design notifications, a list shared by all designers in this
 * process. Other registries map class names to component editors, drag targets and field controls.
 * Teardown order matters: listeners hear of a closing while the objects they are told about still
 * exist.
 */
#include "ide/Ide.h"

#include <algorithm>

#include "rtl/StrUtils.h"

namespace zel::ide {

namespace {
// Names of classes match without regard to case.
String Key(String name) {
  // Folds ASCII letters only; other bytes stay as they are, so "tButton" and "TBUTTON" share a
  // key.
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return name;
}
}  // namespace

// Compares identity, not contents: two lists holding the same items are not equal.
bool TSelectionList::Equals(const IDesignerSelections* other) const { return other == this; }

std::shared_ptr<IDesignerSelections> CreateSelectionList() { return std::make_shared<TSelectionList>(); }

// ---- design notifications

namespace {
// Function-local static, so the list exists as soon as the first caller needs it, even during
// static initialization.
std::vector<std::shared_ptr<IDesignNotification>>& DesignNotifications() {
  static std::vector<std::shared_ptr<IDesignNotification>> list;
  return list;
}
// Walks a copy of the list, so a notification may register or unregister others while being
// called. The copy shares ownership: one unregistered midway stays alive and is still called in
// this round, unlike in TNotifierTable::ForEach.
void EachDesignNotification(const std::function<void(IDesignNotification&)>& f) {
  for (auto n : std::vector<std::shared_ptr<IDesignNotification>>(DesignNotifications())) f(*n);
}
}  // namespace

void RegisterDesignNotification(std::shared_ptr<IDesignNotification> notification) {
  if (notification) DesignNotifications().push_back(std::move(notification));
}

// Drops every registration of this pointer, and does nothing for an unknown one. The notification
// itself is not told.
void UnregisterDesignNotification(const std::shared_ptr<IDesignNotification>& notification) {
  auto& l = DesignNotifications();
  l.erase(std::remove(l.begin(), l.end(), notification), l.end());
}

// ---- palette

std::shared_ptr<TPaletteGroup> TPaletteGroup::AddGroup(const String& name) {
  // Unlike TPaletteServices::AddItem, this tells no palette notifier.
  auto g = std::make_shared<TPaletteGroup>(name);
  Items.push_back(g);
  return g;
}

void TPaletteComponentItem::Paint(TCanvas& canvas, int x, int y) const {
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Color = FIcon;
  canvas.FillRect(TRect{x, y, x + 24, y + 24});
}

void TPaletteServices::AddItem(TPaletteGroup& group, std::shared_ptr<IOTABasePaletteItem> item) {
  // Stored before the notifiers are called, so ItemAdded already finds the item in its group.
  group.Items.push_back(item);
  Notifiers.ForEach([&](IOTAPaletteNotifier& n) { n.ItemAdded(*item); });
}

// Loading amounts to recording the package name, once per name. Groups and other items that are
// not component items carry no package and are ignored.
void TPaletteServices::EnsurePackageLoaded(const IOTABasePaletteItem& item) {
  auto* c = dynamic_cast<const IOTAComponentPaletteItem*>(&item);
  if (c == nullptr) return;
  if (std::find(LoadedPackages.begin(), LoadedPackages.end(), c->GetPackageName()) == LoadedPackages.end())
    LoadedPackages.push_back(c->GetPackageName());
}

// ---- form editors, modules, designers

TFormEditor::TFormEditor(TModule* module, std::unique_ptr<TComponent> root)
    : FModule(module), FRoot(std::move(root)), FDesigner(std::make_unique<TDesigner>(this)) {
  // Sent from the body because the designer reads its root through this editor: by now FRoot is
  // set and GetRoot works for the listeners.
  EachDesignNotification([&](IDesignNotification& n) { n.DesignerOpened(FDesigner.get(), false); });
}

// The order is deliberate. Form notifiers and then design notifications are told while root and
// designer are both alive; the active root is cleared so that it can't point to a dead designer.
// FRoot is reset by hand because members die in reverse order of declaration, which would destroy
// the designer before the components.
TFormEditor::~TFormEditor() {
  Notifiers.RemoveAll();
  EachDesignNotification([&](IDesignNotification& n) { n.DesignerClosed(FDesigner.get(), false); });
  if (ActiveRoot() == FDesigner.get()) SetActiveRoot(nullptr);
  FRoot.reset();
}

String TFormEditor::FileName() const { return FModule->FormFileName; }

// Looks at the root and the components it owns directly, not at what those own in turn. Case is
// ignored.
TComponent* TFormEditor::FindComponent(const String& name) const {
  if (SameText(FRoot->Name, name)) return FRoot.get();
  for (int i = 0; i < FRoot->ComponentCount(); ++i)
    if (SameText(FRoot->Components(i)->Name, name)) return FRoot->Components(i);
  return nullptr;
}

void TFormEditor::RenameComponent(TComponent* component, const String& newName) {
  // Copied before the assignment, since the notifiers need the old name after it is gone.
  const String oldName = component->Name;
  component->Name = newName;
  Notifiers.ForEach([&](IOTAFormNotifier& n) { n.ComponentRenamed(component, oldName, newName); });
}

TModule::~TModule() {
  // The editor goes first: its closing calls still find a module with its file names and
  // notifiers, and the module's own notifiers hear Destroyed last.
  FEditor.reset();
  Notifiers.RemoveAll();
}

TFormEditor& TModule::SetForm(std::unique_ptr<TComponent> root) {
  // Root and components are switched to design state before the editor exists, because its
  // constructor already announces the designer.
  root->SetDesigning(true);
  for (int i = 0; i < root->ComponentCount(); ++i) root->Components(i)->SetDesigning(true);
  // The new editor is built in full before it replaces the old one. Listeners therefore hear
  // DesignerOpened for the new designer before DesignerClosed for the old, and during
  // DesignerOpened FormEditor() still returns the previous editor, or null the first time.
  FEditor = std::make_unique<TFormEditor>(this, std::move(root));
  return *FEditor;
}

void TModule::Rename(const String& newName) {
  // Changed before the notifiers run, so a lookup by file name from ModuleRenamed needs the new
  // name.
  FFileName = newName;
  Notifiers.ForEach([&](IOTAModuleNotifier& n) { n.ModuleRenamed(newName); });
}

void TDesigner::GetSelections(IDesignerSelections& list) const {
  for (TPersistent* p : FSelection) list.Add(p);
}

// Replaces the selection, silently dropping components that belong to another root; items that are
// not components pass unfiltered. Listeners get the filtered result, and they are told even when
// nothing changed.
void TDesigner::SetSelections(const IDesignerSelections& list) {
  std::vector<TPersistent*> next;
  TComponent* root = GetRoot();
  for (int i = 0; i < list.GetCount(); ++i) {
    TPersistent* p = list.Get(i);
    // The designer selects what its root owns (or the root itself).
    auto* c = dynamic_cast<TComponent*>(p);
    if (c != nullptr && c != root && c->Owner() != root) continue;
    next.push_back(p);
  }
  FSelection = std::move(next);
  // A separate list, so a listener that changes the selection does not alter the one being
  // reported.
  TSelectionList report;
  for (TPersistent* p : FSelection) report.Add(p);
  EachDesignNotification([&](IDesignNotification& n) { n.SelectionChanged(this, report); });
}

// Skips the owner test of SetSelections. With add false the component becomes the whole selection;
// with add true it joins, but a component already selected is not entered twice.
void TDesigner::SelectWithoutOwner(TComponent* component, bool add) {
  if (!add) FSelection.clear();
  if (std::find(FSelection.begin(), FSelection.end(), component) == FSelection.end())
    FSelection.push_back(component);
  TSelectionList report;
  for (TPersistent* p : FSelection) report.Add(p);
  EachDesignNotification([&](IDesignNotification& n) { n.SelectionChanged(this, report); });
}

TComponent* TDesigner::CreateComponent(const String& className, TComponent* parent, int left, int top,
                                       int width, int height) {
  const TPublishedInfo* info = FindPublishedClass(className);
  if (info == nullptr || !info->Create) throw EIdeError("Class " + className + " not found");
  TComponent* root = GetRoot();
  // Tested before anything is created, so a refusal leaves neither a component nor an entry in
  // Created.
  if (root->ComponentState() & csInline) throw EIdeError(SCantAddToFrame);
  TComponent* c = info->Create(root);
  Created.push_back({className, left, top, width, height});
  // Named after the class as registered, not as asked for.
  const String& registered = info->ClassName;
  // Strips the leading T, so "TDataSource" gives the base "DataSource"; a name that is just "T" is
  // kept whole.
  String base = registered.size() > 1 && registered[0] == 'T' ? registered.substr(1) : registered;
  // Takes the first free number. With "Button1" and "button2" present the result is "Button3",
  // since FindComponent ignores case; a gap left by a deleted component is filled again.
  for (int n = 1;; ++n) {
    String name = base + std::to_string(n);
    if (FEditor->FindComponent(name) == nullptr) {
      c->Name = name;
      break;
    }
  }
  c->SetDesigning(true);
  // Bounds apply only to controls, and a parent is set only when both sides are controls. A
  // non-visual component such as a data source gets neither; its position survives only in
  // Created.
  if (auto* control = dynamic_cast<TControl*>(c)) {
    control->SetBounds(left, top, width, height);
    if (auto* p = dynamic_cast<TControl*>(parent)) control->SetParent(p);
  }
  // Comes last, so listeners see the component with its name, design state, bounds and parent in
  // place.
  EachDesignNotification([&](IDesignNotification& n) { n.ItemInserted(this, c); });
  return c;
}

// An inherited component is refused before any state changes. Otherwise it leaves the selection
// first, so no listener finds it there, then ItemDeleted is sent while the pointer is still valid,
// and only then is it destroyed.
void TDesigner::DeleteComponent(TComponent* component) {
  if (component->ComponentState() & csAncestor) throw EIdeError(SCantDeleteAncestor);
  FSelection.erase(std::remove(FSelection.begin(), FSelection.end(), component), FSelection.end());
  EachDesignNotification([&](IDesignNotification& n) { n.ItemDeleted(this, component); });
  delete component;
}

void TDesigner::Modified() {
  ++ModifiedCount;
  EachDesignNotification([&](IDesignNotification& n) { n.ItemsModified(this); });
}

// True for the root, for what the root owns directly, and for components admitted through
// MakeComponentLinkable.
bool TDesigner::IsComponentLinkable(TComponent* component) const {
  if (component == nullptr) return false;
  TComponent* root = GetRoot();
  return component->Owner() == root || component == root ||
         std::find(Linked.begin(), Linked.end(), component) != Linked.end();
}

void TDesigner::MakeComponentLinkable(TComponent* component) {
  // The test keeps Linked free of duplicates and of components that are linkable anyway.
  if (!IsComponentLinkable(component)) Linked.push_back(component);
}

void TDesigner::NoSelection() {
  FSelection.clear();
  TSelectionList report;
  EachDesignNotification([&](IDesignNotification& n) { n.SelectionChanged(this, report); });
}

void TDesigner::Resurrect() {
  // A designer that is awake stays silent, so listeners get one DesignerOpened per revival.
  if (!Dormant) return;
  Dormant = false;
  EachDesignNotification([&](IDesignNotification& n) { n.DesignerOpened(this, true); });
}

void TDesigner::ModuleFileNames(String& implementation, String& header, String& form) const {
  implementation = FEditor->Module()->FileName();
  header = FEditor->Module()->HeaderFileName;
  form = FEditor->Module()->FormFileName;
}

TModule* TModuleServices::FindModule(const String& fileName) const {
  for (const auto& m : FModules)
    if (SameText(m->FileName(), fileName)) return m.get();
  return nullptr;
}

// One module per file name, ignoring case: a second call returns the module already open. Modules
// are held by pointer, so theirs stay valid when the vector grows.
TModule* TModuleServices::OpenModule(const String& fileName) {
  if (TModule* m = FindModule(fileName)) return m;
  FModules.push_back(std::make_unique<TModule>(fileName));
  return FModules.back().get();
}

// A pointer that is not in the list closes nothing.
void TModuleServices::CloseModule(TModule* module) {
  if (CurrentModule == module) CurrentModule = nullptr;
  auto it = std::find_if(FModules.begin(), FModules.end(), [&](const auto& m) { return m.get() == module; });
  if (it == FModules.end()) return;
  // Taken out of the list before it is destroyed, so notifiers called from its destructor no
  // longer find it through FindModule or ModuleCount and may open or close other modules without
  // disturbing an iterator in use.
  std::unique_ptr<TModule> keep = std::move(*it);
  FModules.erase(it);
  keep.reset();
}

void TModuleServices::CloseAll() {
  while (!FModules.empty()) CloseModule(FModules.back().get());
  ActiveProject.reset();
}

// ---- component editors and drag targets

namespace {
std::map<String, TComponentEditorFactory>& Editors() {
  static std::map<String, TComponentEditorFactory> editors;
  return editors;
}
std::map<String, TDragTargetFactory>& DragTargets() {
  static std::map<String, TDragTargetFactory> targets;
  return targets;
}
// Not owned. The destructor of a form editor clears it when it refers to that editor's designer.
IDesigner* gActiveRoot = nullptr;
}  // namespace

void RegisterComponentEditor(const String& className, TComponentEditorFactory make) {
  Editors()[Key(className)] = std::move(make);
}

// Walks from the component's own published class up through its parents and takes the first
// factory that is not empty. An empty factory does not stop the walk: the parent's editor applies
// then.
std::unique_ptr<IComponentEditor> GetComponentEditor(TComponent* component, IDesigner* designer) {
  if (component == nullptr) return nullptr;
  for (const TPublishedInfo* c = component->PublishedInfo(); c != nullptr; c = c->Parent) {
    auto it = Editors().find(Key(c->ClassName));
    if (it != Editors().end() && it->second) return it->second(component, designer);
  }
  // Reached when the walk found nothing, for instance for a class without published info;
  // ClassName() is then tried on its own. Null means no editor.
  auto it = Editors().find(Key(component->ClassName()));
  return it != Editors().end() && it->second ? it->second(component, designer) : nullptr;
}

void RegisterDragTarget(const String& sourceClassName, TDragTargetFactory make) {
  DragTargets()[Key(sourceClassName)] = std::move(make);
}

// Looks up the exact source class only, without trying its parents. A new drag target is made for
// each drop, and DragDrop runs only after DragOver has accepted.
bool SimulateDrop(IDesigner& designer, const String& sourceClassName, void* source, void* target, int x,
                  int y) {
  auto it = DragTargets().find(Key(sourceClassName));
  if (it == DragTargets().end()) return false;
  std::unique_ptr<TDragTarget> t = it->second(&designer);
  if (!t->DragOver(target, source, x, y)) return false;
  t->DragDrop(target, source, x, y);
  return true;
}

// ---- services

TIDEServices::TIDEServices()
    : FMainMenu(std::make_unique<TMainMenu>(nullptr)),
      FMenuImages(std::make_unique<TCustomImageList>(nullptr)) {
  FMainMenu->SetImages(FMenuImages.get());
}

TIDEServices& TIDEServices::Instance() {
  static TIDEServices services;
  return services;
}

void TIDEServices::Reset() {
  // Modules close while the design notifications are still registered, so those hear
  // DesignerClosed; their list is cleared further down.
  ModuleServices.CloseAll();
  Notifiers.RemoveAll();
  FPalette.Notifiers.RemoveAll();
  FPalette.BaseGroup = std::make_shared<TPaletteGroup>("Palette");
  FPalette.LoadedPackages.clear();
  FPalette.BeginCount = FPalette.EndCount = FPalette.FinalCount = 0;
  FHasPalette = true;
  // The IDE lets go of its wizards at unload.
  for (auto& w : std::vector<std::shared_ptr<IOTAWizard>>(Wizards)) w->Destroyed();
  Wizards.clear();
  // The old menu refers to the old image list, so the menu is replaced first and the list after
  // it.
  FMainMenu = std::make_unique<TMainMenu>(nullptr);
  FMenuImages = std::make_unique<TCustomImageList>(nullptr);
  FMainMenu->SetImages(FMenuImages.get());
  HasAboutBox = true;
  AboutEntries.clear();
  DesktopFormClasses.clear();
  FocusedWindows.clear();
  DesignNotifications().clear();
  gActiveRoot = nullptr;
}

// All notifiers share one flag: each sees what earlier ones set and may change it, so the last
// value written is returned.
bool TIDEServices::FileNotification(TOTAFileNotification code, const String& fileName) {
  bool cancel = false;
  Notifiers.ForEach([&](IOTAIDENotifier& n) { n.FileNotification(code, fileName, cancel); });
  return cancel;
}

void TIDEServices::AddProductInfo(const TAboutEntry& entry) {
  if (!HasAboutBox) throw EIdeError("Interface not supported");
  AboutEntries.push_back(entry);
}

// Returns the wizard's position in Wizards.
int RegisterPackageWizard(std::shared_ptr<IOTAWizard> wizard) {
  if (!wizard) throw EIdeError("No wizard to register");
  auto& w = TIDEServices::Instance().Wizards;
  w.push_back(std::move(wizard));
  return int(w.size()) - 1;
}

void RegisterDesktopFormClass(const String& className, const String& formName, const String& sectionName) {
  TIDEServices::Instance().DesktopFormClasses.push_back(className + " " + formName + " " + sectionName);
}

// Empty until set; calling an empty std::function throws, so callers test these two first.
std::function<void(const String& formName, void* address)> RegisterFieldAddress;
std::function<void(void* address)> UnregisterFieldAddress;

void FocusWindow(TForm* form) {
  if (form == nullptr) return;
  form->Show();
  TIDEServices::Instance().FocusedWindows.push_back(form->Name);
}

IDesigner* ActiveRoot() { return gActiveRoot; }
void SetActiveRoot(IDesigner* designer) { gActiveRoot = designer; }

// ---- database designer

TField* TDSDesigner::DoCreateField(const String& fieldName, const String& /*origin*/) {
  if (FDataSet == nullptr) throw EIdeError("No data set");
  TComponent* owner = FDataSet->Owner() != nullptr ? FDataSet->Owner() : FDataSet;
  auto* f = new TField(owner);
  f->FieldName = fieldName;
  f->Name = FDataSet->Name + fieldName;
  f->SetDesigning(true);
  f->SetDataSet(FDataSet);
  return f;
}

namespace {
std::optional<TNewFieldResult> gNewField;
std::map<String, String>& FieldControls() {
  static std::map<String, String> map;
  return map;
}
}  // namespace

void ScriptNewFieldDialog(std::optional<TNewFieldResult> answer) { gNewField = std::move(answer); }

std::optional<TNewFieldResult> ShowNewFieldDialog(TDataSet& /*dataSet*/) {
  std::optional<TNewFieldResult> answer = std::move(gNewField);
  // Needed because a moved-from optional still counts as holding a value. Each scripted answer
  // serves one dialog; the next one without a new script reports Cancel.
  gNewField.reset();
  return answer;
}

void RegisterFieldControl(const String& fieldClassName, const String& controlClassName) {
  FieldControls()[Key(fieldClassName)] = controlClassName;
}

// Matches the exact field class, without regard to case; an unregistered class gets the default.
String CreateControlClass(const String& fieldClassName) {
  auto it = FieldControls().find(Key(fieldClassName));
  return it != FieldControls().end() ? it->second : String("TDBEdit");
}

}  // namespace zel::ide

namespace zel::ide {

// Decided by DesignClass alone: empty gives 3, "TDataModule" gives 1, and anything else, "TFrame"
// included, gives 0.
int TModuleInfo::ModuleType() const {
  if (DesignClass.empty()) return 3;
  return SameText(DesignClass, "TDataModule") ? 1 : 0;
}

TModule* TModuleServices::FindFormModule(const String& formName) const {
  // Without this, an empty name would match a form whose root has no name.
  if (formName.empty()) return nullptr;
  for (const auto& m : FModules)
    if (m->FormEditor() != nullptr && m->FormEditor()->GetRoot() != nullptr &&
        SameText(m->FormEditor()->GetRoot()->Name, formName))
      return m.get();
  return nullptr;
}

TModule* TModuleServices::OpenModuleFromInfo(const TModuleInfo& info) {
  // An open module is returned as it is, so OnLoadModule runs only when this call opens the
  // module. The new module is already listed by then, and the hook can find it.
  if (TModule* m = FindModule(info.FileName)) return m;
  TModule* m = OpenModule(info.FileName);
  if (OnLoadModule) OnLoadModule(*m);
  return m;
}

// Climbs from the component through its owners and stops at the first that is the root of an open
// form, so the nearest open root wins over an outer one.
TDesigner* FindRootDesigner(const TComponent* component) {
  if (component == nullptr) return nullptr;
  const TComponent* root = component;
  TModuleServices& ms = TIDEServices::Instance().ModuleServices;
  for (; root != nullptr; root = root->Owner())
    for (int i = 0; i < ms.ModuleCount(); ++i)
      if (TFormEditor* e = ms.Modules(i)->FormEditor(); e != nullptr && e->GetRoot() == root)
        return &e->Designer();
  return nullptr;
}

namespace {
// Finds a published property only if it is of class kind; null covers a missing instance, missing
// published info, an unknown name and other kinds alike.
const TPropInfo* ClassPropOf(const TPersistent* instance, const String& propName) {
  if (instance == nullptr || instance->PublishedInfo() == nullptr) return nullptr;
  const TPropInfo* p = instance->PublishedInfo()->FindProp(propName);
  return p != nullptr && p->Kind == pkClass ? p : nullptr;
}
}  // namespace

bool SetClassProp(TPersistent* instance, const String& propName, TPersistent* value) {
  const TPropInfo* p = ClassPropOf(instance, propName);
  if (p == nullptr || !p->SetObject) return false;
  p->SetObject(*instance, value);
  return true;
}

TPersistent* GetClassProp(const TPersistent* instance, const String& propName) {
  const TPropInfo* p = ClassPropOf(instance, propName);
  return p != nullptr && p->GetObject ? p->GetObject(*instance) : nullptr;
}

// The requested class counts only if it is registered; otherwise the field's class decides, and a
// missing data set or field leads to the default.
String CreateControlClass(TDataSet* dataSet, const String& fieldName, const String& controlClassName) {
  if (!controlClassName.empty() && FindPublishedClass(controlClassName) != nullptr) return controlClassName;
  if (dataSet != nullptr)
    if (TField* f = dataSet->FindField(fieldName)) return CreateControlClass(f->ClassName());
  return "TDBEdit";
}

TControl* CreateFieldControl(IDesigner* designer, TField* field, const String& className, TComponent* target,
                             int x, int y, bool withLabel) {
  if (designer == nullptr || field == nullptr) throw EIdeError("No designer or field for the control");
  int offset = 0;
  if (withLabel) {
    auto* label = dynamic_cast<TLabel*>(designer->CreateComponent("TLabel", target, x, y, 10, 10));
    if (label != nullptr) {
      label->Text = field->DisplayName();
      // Read after the text is set, so a height changed by the text counts. With a label 10 high
      // and y = 40, the control lands at 53.
      offset = label->Height + 3;
    }
  }
  auto* control =
      dynamic_cast<TControl*>(designer->CreateComponent(className, target, x, y + offset, 100, 21));
  if (control == nullptr) throw EIdeError("Class " + className + " is not a control");
  TComponent* root = designer->GetRoot();
  // The first data source on the same data set wins. If none matches, DataSource is left untouched
  // and the control is still returned.
  for (int i = 0; root != nullptr && i < root->ComponentCount(); ++i)
    if (auto* s = dynamic_cast<TDataSource*>(root->Components(i));
        s != nullptr && s->DataSet() == field->DataSet()) {
      SetClassProp(control, "DataSource", s);
      break;
    }
  if (const TPublishedInfo* info = control->PublishedInfo())
    if (const TPropInfo* p = info->FindProp("DataField"); p != nullptr && p->Set)
      p->Set(*control, Variant(field->FieldName));
  return control;
}

namespace {
const TDefineField* gLastDefineField = nullptr;
std::optional<TDefineField> gDefineFieldCopy;
}  // namespace

int TDefineField::ShowModal() {
  // Keeps a copy, so LastDefineField stays valid after this object is gone; the next ShowModal
  // overwrites it. It is taken before the early returns, so a cancelled dialog is recorded too.
  // The data set and the created field are not copied.
  gDefineFieldCopy.emplace(DSDesigner, Designer);
  gDefineFieldCopy->FieldKinds = FieldKinds;
  gDefineFieldCopy->Columns = Columns;
  gLastDefineField = &*gDefineFieldCopy;
  if (FDataSet == nullptr) return mrCancel;
  std::optional<TNewFieldResult> answer = ShowNewFieldDialog(*FDataSet);
  if (!answer) return mrCancel;
  // Stands in when no field designer was given. A given one creates the field on its own data set,
  // not on FDataSet.
  TDSDesigner fallback(FDataSet);
  TDSDesigner* d = DSDesigner != nullptr ? DSDesigner : &fallback;
  CreatedField = d->DoCreateField(answer->FieldName, String());
  if (CreatedField != nullptr) CreatedField->SetDataType(answer->DataType);
  return mrOk;
}

// Null until the first ShowModal.
const TDefineField* LastDefineField() { return gLastDefineField; }

}  // namespace zel::ide
