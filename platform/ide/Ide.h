// The IDE's design-time interfaces as the plug-in sees them, and one IDE
// behind them that tests script: services with notifiers removed by index
// (Destroyed comes first), projects and their modules, form editors and
// designers, design notifications, the component palette, the main menu,
// the about box, wizards, drag targets, desktop forms, component editors
// and the database designer with its New Field dialog.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "components/KdAccess.h"
#include "data/DB.h"
#include "gfx/Graphics.h"
#include "rtl/Classes.h"
#include "ui/Controls.h"
#include "ui/Ui.h"

namespace zel::ide {

ZEL_DECLARE_EXCEPTION(EIdeError, Exception);

// ---- notifiers: every notifier hears Destroyed before the IDE lets go of it.
class IOTANotifier {
public:
  virtual ~IOTANotifier() = default;
  virtual void AfterSave() {}
  virtual void BeforeSave() {}
  virtual void Destroyed() {}
  virtual void Modified() {}
};

enum TOTAFileNotification {
  ofnFileOpening,
  ofnFileOpened,
  ofnFileClosing,
  ofnDefaultDesktopLoad,
  ofnDefaultDesktopSave,
  ofnProjectDesktopLoad,
  ofnProjectDesktopSave,
  ofnPackageInstalled,
  ofnPackageUninstalled,
  ofnActiveProjectChanged,
};

class IOTAIDENotifier : public IOTANotifier {
public:
  virtual void FileNotification(TOTAFileNotification code, const String& fileName, bool& cancel) = 0;
  virtual void BeforeCompile(bool& /*cancel*/) {}
  virtual void AfterCompile(bool /*succeeded*/) {}
};

class IOTAWizard : public IOTANotifier {
public:
  virtual String GetIDString() const = 0;
  virtual String GetName() const = 0;
  virtual bool GetState() const { return true; }  // enabled
  virtual void Execute() = 0;
};

class IOTAModuleNotifier : public IOTANotifier {
public:
  virtual bool CheckOverwrite() { return true; }
  virtual void ModuleRenamed(const String& newName) = 0;
};

class IOTAFormNotifier : public IOTANotifier {
public:
  virtual void FormActivated() {}
  virtual void FormSaving() {}
  virtual void ComponentRenamed(TComponent* component, const String& oldName, const String& newName) = 0;
};

// A list of notifiers whose indices stay valid until removed.
template <class N>
class TNotifierTable {
public:
  int Add(std::shared_ptr<N> notifier) {
    if (!notifier) throw EIdeError("No notifier to add");
    const int index = FNext++;
    FItems.emplace(index, std::move(notifier));
    return index;
  }
  // Tells the notifier it goes, then forgets it; an unknown index does nothing.
  void Remove(int index) {
    auto it = FItems.find(index);
    if (it == FItems.end()) return;
    std::shared_ptr<N> n = it->second;
    FItems.erase(it);
    n->Destroyed();
  }
  void RemoveAll() {
    while (!FItems.empty()) Remove(FItems.begin()->first);
  }
  // Calls f on every notifier present now; a notifier removed meanwhile is skipped.
  void ForEach(const std::function<void(N&)>& f) {
    std::vector<int> indices;
    for (auto& [i, n] : FItems) indices.push_back(i);
    for (int i : indices) {
      auto it = FItems.find(i);
      if (it != FItems.end()) {
        std::shared_ptr<N> keep = it->second;
        f(*keep);
      }
    }
  }
  int Count() const { return int(FItems.size()); }

private:
  int FNext = 0;
  std::map<int, std::shared_ptr<N>> FItems;
};

// ---- designer selections
class IDesignerSelections {
public:
  virtual ~IDesignerSelections() = default;
  virtual int Add(TPersistent* item) = 0;
  virtual bool Equals(const IDesignerSelections* other) const = 0;
  virtual TPersistent* Get(int index) const = 0;
  virtual int GetCount() const = 0;
};

// A plain selection list (the IDE's CreateSelectionList).
class TSelectionList : public IDesignerSelections {
public:
  int Add(TPersistent* item) override {
    FItems.push_back(item);
    return int(FItems.size()) - 1;
  }
  bool Equals(const IDesignerSelections* other) const override;
  TPersistent* Get(int index) const override { return FItems.at(size_t(index)); }
  int GetCount() const override { return int(FItems.size()); }

private:
  std::vector<TPersistent*> FItems;
};
std::shared_ptr<IDesignerSelections> CreateSelectionList();

class TFormEditor;
class TModule;

// The designer of one root (form, data module or frame).
class IDesigner {
public:
  virtual ~IDesigner() = default;
  virtual TComponent* GetRoot() const = 0;
  virtual IDesigner* GetAncestorDesigner() const = 0;
  virtual void GetSelections(IDesignerSelections& list) const = 0;
  virtual void SetSelections(const IDesignerSelections& list) = 0;
  // A new component of a registered class, owned by the root, inside parent
  // (a control) or on the root; the name is made unique ("DataSource1").
  virtual TComponent* CreateComponent(const String& className, TComponent* parent, int left, int top,
                                      int width, int height) = 0;
  virtual void Modified() = 0;
  virtual bool IsComponentLinkable(TComponent* component) const = 0;
  virtual void MakeComponentLinkable(TComponent* component) = 0;
  virtual void NoSelection() = 0;
  virtual void Activate() = 0;
  virtual bool IsDormant() const = 0;
  // Brings a dormant designer back.
  virtual void Resurrect() = 0;
  // The unit, header and form file names of the module.
  virtual void ModuleFileNames(String& implementation, String& header, String& form) const = 0;
  // Selects a component whatever its owner (a field of an inherited data
  // set among them); the owner and the component state are left as found.
  virtual void SelectWithoutOwner(TComponent* component, bool add) = 0;
};

// ---- design notifications
class IDesignNotification {
public:
  virtual ~IDesignNotification() = default;
  virtual void ItemDeleted(IDesigner* designer, TPersistent* item) = 0;
  virtual void ItemInserted(IDesigner* designer, TPersistent* item) = 0;
  virtual void ItemsModified(IDesigner* designer) = 0;
  virtual void SelectionChanged(IDesigner* designer, const IDesignerSelections& selection) = 0;
  virtual void DesignerOpened(IDesigner* designer, bool resurrecting) = 0;
  virtual void DesignerClosed(IDesigner* designer, bool goingDormant) = 0;
};
void RegisterDesignNotification(std::shared_ptr<IDesignNotification> notification);
void UnregisterDesignNotification(const std::shared_ptr<IDesignNotification>& notification);

// ---- palette
class IOTABasePaletteItem {
public:
  virtual ~IOTABasePaletteItem() = default;
  virtual String GetName() const = 0;
  virtual bool IsGroup() const { return false; }
};
class IOTAPaletteGroup : public IOTABasePaletteItem {
public:
  bool IsGroup() const override { return true; }
  virtual int GetCount() const = 0;
  virtual std::shared_ptr<IOTABasePaletteItem> GetItem(int index) const = 0;
};
class IOTAComponentPaletteItem : public IOTABasePaletteItem {
public:
  virtual String GetComponentClass() const = 0;
  virtual String GetPackageName() const = 0;
  // Paints the item's icon with its top-left at (x, y).
  virtual void Paint(TCanvas& canvas, int x, int y) const = 0;
  // Whether the item offers its icon painter.
  virtual bool HasIconPainter() const { return true; }
};
class IOTAPaletteNotifier : public IOTANotifier {
public:
  virtual void ItemAdded(const IOTABasePaletteItem& item) = 0;
  virtual void ItemRemoved(const IOTABasePaletteItem& item) = 0;
  virtual void SelectedUpdated() {}
};

class TPaletteGroup : public IOTAPaletteGroup {
public:
  explicit TPaletteGroup(String name) : FName(std::move(name)) {}
  String GetName() const override { return FName; }
  int GetCount() const override { return int(Items.size()); }
  std::shared_ptr<IOTABasePaletteItem> GetItem(int index) const override { return Items.at(size_t(index)); }
  std::vector<std::shared_ptr<IOTABasePaletteItem>> Items;
  std::shared_ptr<TPaletteGroup> AddGroup(const String& name);

private:
  String FName;
};

class TPaletteComponentItem : public IOTAComponentPaletteItem {
public:
  TPaletteComponentItem(String className, String packageName, TColor iconColor = clGray)
      : FClass(std::move(className)), FPackage(std::move(packageName)), FIcon(iconColor) {}
  String GetName() const override { return FClass; }
  String GetComponentClass() const override { return FClass; }
  String GetPackageName() const override { return FPackage; }
  void Paint(TCanvas& canvas, int x, int y) const override;

private:
  String FClass, FPackage;
  TColor FIcon;
};

class TPaletteServices {
public:
  // The palette's opening, closing and final calls of a walk (counted).
  void BeginUpdate() { ++BeginCount; }
  void EndUpdate() { ++EndCount; }
  void FinalUpdate() { ++FinalCount; }
  int BeginCount = 0, EndCount = 0, FinalCount = 0;
  std::shared_ptr<TPaletteGroup> BaseGroup = std::make_shared<TPaletteGroup>("Palette");
  TNotifierTable<IOTAPaletteNotifier> Notifiers;
  // Adds an item to a group and tells the notifiers.
  void AddItem(TPaletteGroup& group, std::shared_ptr<IOTABasePaletteItem> item);
  // Loads the design package that registers the item's component.
  void EnsurePackageLoaded(const IOTABasePaletteItem& item);
  std::vector<String> LoadedPackages;
};

// ---- projects, modules, form editors
struct TModuleInfo {
  String FileName;     // the unit's file name
  String FormName;     // empty for a unit without form
  String DesignClass;  // "TForm", "TDataModule", "TFrame"
  // The IDE's module type: 0 form (and frame), 1 data module, 3 plain unit.
  int ModuleType() const;
};

class TProject {
public:
  String FileName;
  String Personality = "Delphi.Personality";
  String FrameworkType = "VCL";
  std::vector<TModuleInfo> ModuleInfos;
};

class TDesigner;

class TFormEditor {
public:
  TFormEditor(TModule* module, std::unique_ptr<TComponent> root);
  ~TFormEditor();
  String FileName() const;
  TComponent* GetRoot() const { return FRoot.get(); }
  TComponent* FindComponent(const String& name) const;
  void Show() { ++FShown; }
  int ShownCount() const { return FShown; }
  TDesigner& Designer() const { return *FDesigner; }
  TNotifierTable<IOTAFormNotifier> Notifiers;
  TModule* Module() const { return FModule; }
  // Renames a component as the object inspector does; the notifiers hear it.
  void RenameComponent(TComponent* component, const String& newName);

private:
  TModule* FModule;
  std::unique_ptr<TComponent> FRoot;
  std::unique_ptr<TDesigner> FDesigner;
  int FShown = 0;
};

class TModule {
public:
  explicit TModule(String fileName) : FFileName(std::move(fileName)) {}
  ~TModule();
  const String& FileName() const { return FFileName; }
  String HeaderFileName, FormFileName;
  TFormEditor* FormEditor() const { return FEditor.get(); }
  TFormEditor& SetForm(std::unique_ptr<TComponent> root);
  TNotifierTable<IOTAModuleNotifier> Notifiers;
  void Rename(const String& newName);

private:
  String FFileName;
  std::unique_ptr<TFormEditor> FEditor;
};

// The designer of a form editor's root.
class TDesigner : public IDesigner {
public:
  TDesigner(TFormEditor* editor) : FEditor(editor) {}
  TComponent* GetRoot() const override { return FEditor->GetRoot(); }
  IDesigner* GetAncestorDesigner() const override { return Ancestor; }
  void GetSelections(IDesignerSelections& list) const override;
  void SetSelections(const IDesignerSelections& list) override;
  TComponent* CreateComponent(const String& className, TComponent* parent, int left, int top, int width,
                              int height) override;
  void Modified() override;
  bool IsComponentLinkable(TComponent* component) const override;
  void MakeComponentLinkable(TComponent* component) override;
  void NoSelection() override;
  void Activate() override { ++ActivateCount; }
  bool IsDormant() const override { return Dormant; }
  void Resurrect() override;
  void ModuleFileNames(String& implementation, String& header, String& form) const override;
  void SelectWithoutOwner(TComponent* component, bool add) override;
  // Deletes a component as the developer does; design notifications hear it.
  void DeleteComponent(TComponent* component);

  IDesigner* Ancestor = nullptr;
  bool Dormant = false;
  // Every component made, with the class asked for and the bounds given.
  struct TCreated {
    String ClassName;
    int Left, Top, Width, Height;
  };
  std::vector<TCreated> Created;
  int ModifiedCount = 0, ActivateCount = 0;
  std::vector<TComponent*> Linked;  // components of other roots made linkable
  const std::vector<TPersistent*>& Selection() const { return FSelection; }

private:
  TFormEditor* FEditor;
  std::vector<TPersistent*> FSelection;
};

class TModuleServices {
public:
  TProject* GetActiveProject() const { return ActiveProject.get(); }
  std::shared_ptr<TProject> ActiveProject;
  int ModuleCount() const { return int(FModules.size()); }
  TModule* Modules(int i) const { return FModules.at(size_t(i)).get(); }
  TModule* FindModule(const String& fileName) const;
  // Opens the module of a project entry (a new one the first time).
  TModule* OpenModule(const String& fileName);
  TModule* CurrentModule = nullptr;
  // The open module whose form's root carries that name (any case).
  TModule* FindFormModule(const String& formName) const;
  // Loads what a module opened from its file holds (its form); tests set it.
  std::function<void(TModule& module)> OnLoadModule;
  // Opens a module from a project entry: OpenModule, and its form loaded.
  TModule* OpenModuleFromInfo(const TModuleInfo& info);
  // Closes a module: its notifiers hear Destroyed, its designer closes.
  void CloseModule(TModule* module);
  void CloseAll();

private:
  std::vector<std::unique_ptr<TModule>> FModules;
};

// ---- menu items a component editor prepares for a verb
class IMenuItem {
public:
  virtual ~IMenuItem() = default;
  virtual int Count() const = 0;
  virtual IMenuItem* GetItem(int index) const = 0;
  virtual void Clear() = 0;
  virtual IMenuItem* AddItem(const String& caption, TShortCut shortCut, bool checked, bool enabled,
                             std::function<void(TMenuItem*)> onClick, int helpContext,
                             const String& name) = 0;
  virtual IMenuItem* AddItem(TAction* action, const String& name) = 0;
  virtual IMenuItem* InsertItem(int index, const String& caption, TShortCut shortCut, bool checked,
                                bool enabled, std::function<void(TMenuItem*)> onClick, int helpContext,
                                const String& name) = 0;
  virtual IMenuItem* InsertItem(int index, TAction* action, const String& name) = 0;
  virtual IMenuItem* AddLine(const String& name) = 0;
  virtual IMenuItem* InsertLine(int index, const String& name) = 0;
  virtual IMenuItem* Find(const String& caption) const = 0;
  virtual IMenuItem* FindByName(const String& name) const = 0;
  virtual IMenuItem* Parent() const = 0;
  virtual String GetCaption() const = 0;
  virtual void SetCaption(const String& caption) = 0;
  virtual bool GetChecked() const = 0;
  virtual void SetChecked(bool value) = 0;
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual bool GetVisible() const = 0;
  virtual void SetVisible(bool value) = 0;
  virtual int GetTag() const = 0;
  virtual void SetTag(int value) = 0;
  virtual uint8_t GetGroupIndex() const = 0;
  virtual void SetGroupIndex(uint8_t value) = 0;
  virtual int GetHelpContext() const = 0;
  virtual void SetHelpContext(int value) = 0;
  virtual String GetHint() const = 0;
  virtual void SetHint(const String& value) = 0;
  virtual bool GetRadioItem() const = 0;
  virtual void SetRadioItem(bool value) = 0;
  virtual TShortCut GetShortCut() const = 0;
  virtual void SetShortCut(TShortCut value) = 0;
  virtual String GetName() const = 0;
  virtual int MenuIndex() const = 0;
  virtual bool HasParent() const = 0;
  virtual bool IsLine() const = 0;
};

// ---- component editors
class IComponentEditor {
public:
  virtual ~IComponentEditor() = default;
  virtual int GetVerbCount() const = 0;
  virtual String GetVerb(int index) const = 0;
  virtual void PrepareItem(int /*index*/, IMenuItem& /*item*/) {}
  virtual void ExecuteVerb(int index) = 0;
  virtual void Edit() = 0;
};
using TComponentEditorFactory =
    std::function<std::unique_ptr<IComponentEditor>(TComponent* component, IDesigner* designer)>;
// Editors by class name; a component takes that of its nearest class (an
// empty factory removes the editor).
void RegisterComponentEditor(const String& className, TComponentEditorFactory make);
std::unique_ptr<IComponentEditor> GetComponentEditor(TComponent* component, IDesigner* designer);

// ---- drag targets
class TDragTarget {
public:
  explicit TDragTarget(IDesigner* designer) : FDesigner(designer) {}
  virtual ~TDragTarget() = default;
  IDesigner* Designer() const { return FDesigner; }
  virtual bool DragOver(void* target, void* source, int x, int y) = 0;
  virtual void DragDrop(void* target, void* source, int x, int y) = 0;

private:
  IDesigner* FDesigner;
};
using TDragTargetFactory = std::function<std::unique_ptr<TDragTarget>(IDesigner* designer)>;
void RegisterDragTarget(const String& sourceClassName, TDragTargetFactory make);
// Plays a drop of source (of that class name) onto (x, y) of a designer's
// target control; true when the target accepted it.
bool SimulateDrop(IDesigner& designer, const String& sourceClassName, void* source, void* target, int x,
                  int y);

// ---- the services object
struct TAboutEntry {
  String Title, Description;
  intptr_t Image = 0;
};

class TIDEServices {
public:
  static TIDEServices& Instance();
  // Back to an empty IDE: every notifier told, every wizard released.
  void Reset();

  TNotifierTable<IOTAIDENotifier> Notifiers;
  // Tells the IDE notifiers of a file event; returns the cancel flag.
  bool FileNotification(TOTAFileNotification code, const String& fileName);
  TModuleServices ModuleServices;
  TPaletteServices* PaletteServices() { return FHasPalette ? &FPalette : nullptr; }
  void SetPaletteAvailable(bool on) { FHasPalette = on; }
  TMainMenu* MainMenu() const { return FMainMenu.get(); }
  void SetMainMenu(std::unique_ptr<TMainMenu> menu) { FMainMenu = std::move(menu); }
  TCustomImageList* MenuImages() const { return FMenuImages.get(); }
  bool HasAboutBox = true;
  std::vector<TAboutEntry> AboutEntries;
  void AddProductInfo(const TAboutEntry& entry);
  std::vector<std::shared_ptr<IOTAWizard>> Wizards;
  // Desktop forms: "class form section" per registration; the windows the
  // IDE was asked to bring to the front inside their dock sites.
  std::vector<String> DesktopFormClasses;
  std::vector<String> FocusedWindows;
  String ExecutableFolder = "/opt/ide/bin/";

private:
  TIDEServices();
  TPaletteServices FPalette;
  bool FHasPalette = true;
  std::unique_ptr<TMainMenu> FMainMenu;
  std::unique_ptr<TCustomImageList> FMenuImages;
};

int RegisterPackageWizard(std::shared_ptr<IOTAWizard> wizard);
// The desktop stores a registered form's place, size and dock state in the
// section of that name.
void RegisterDesktopFormClass(const String& className, const String& formName, const String& sectionName);
// The desktop's optional hooks that know the variable holding a form (none
// until a test or host sets them).
extern std::function<void(const String& formName, void* address)> RegisterFieldAddress;
extern std::function<void(void* address)> UnregisterFieldAddress;
// A docked form made visible inside its dock site and given the focus.
void FocusWindow(TForm* form);
// The designer of the form that is active in the IDE (none when there is none).
IDesigner* ActiveRoot();
void SetActiveRoot(IDesigner* designer);
// The designer of the open form whose root owns the component (or is it).
TDesigner* FindRootDesigner(const TComponent* component);

// ---- the database designer: a field designer per data set and the New Field dialog
struct TNewFieldResult {
  String FieldName;
  TFieldType DataType = ftString;
  int Size = 0;
};

class TDSDesigner : public TDataSetDesigner {
public:
  explicit TDSDesigner(TDataSet* dataSet) : FDataSet(dataSet) {}
  virtual ~TDSDesigner() = default;
  TDataSet* DataSet() const { return FDataSet; }
  void BeginDesign() { ++FDesignDepth; }
  void EndDesign() {
    if (FDesignDepth > 0) --FDesignDepth;
  }
  bool Designing() const { return FDesignDepth > 0; }
  // A persistent field of a field definition, owned by the data set's owner.
  virtual TField* DoCreateField(const String& fieldName, const String& origin);
  virtual void DataEvent(int event, intptr_t info) { Events.emplace_back(event, info); }
  bool SupportsAggregates() const { return false; }
  bool SupportsInternalCalc() const { return false; }
  std::vector<std::pair<int, intptr_t>> Events;

private:
  TDataSet* FDataSet;
  int FDesignDepth = 0;
};

// The New Field dialog answers from its script: a result, or none (Cancel).
void ScriptNewFieldDialog(std::optional<TNewFieldResult> answer);
std::optional<TNewFieldResult> ShowNewFieldDialog(TDataSet& dataSet);

// Data-aware control classes per field class, as the database designer knows them.
void RegisterFieldControl(const String& fieldClassName, const String& controlClassName);
String CreateControlClass(const String& fieldClassName);
// The control class for a field (by its full name) of a data set: the
// class asked for when it is registered, else the one registered for the
// field's class, else "TDBEdit".
String CreateControlClass(TDataSet* dataSet, const String& fieldName, const String& controlClassName);
// Sets an object property of an instance; false when it has no such
// class property.
bool SetClassProp(TPersistent* instance, const String& propName, TPersistent* value);
// The object a class property of an instance refers to, or none.
TPersistent* GetClassProp(const TPersistent* instance, const String& propName);
// Creates a data-aware control of className for a field inside target at
// (x, y): with a caption label first (the control goes below it, 3 apart);
// the control is bound to the data source of the field's data set found
// among the designer root's components, and to the field.
TControl* CreateFieldControl(IDesigner* designer, TField* field, const String& className, TComponent* target,
                             int x, int y, bool withLabel);

// The New Field dialog: the field kinds it offers and the field it made.
class TDefineField {
public:
  TDefineField(TDSDesigner* dsDesigner, IDesigner* designer) : DSDesigner(dsDesigner), Designer(designer) {}
  void SetDataset(TDataSet* dataSet) { FDataSet = dataSet; }
  TDataSet* DataSet() const { return FDataSet; }
  std::vector<String> FieldKinds{"Data", "Calculated", "Lookup"};
  int Columns = 3;
  // Runs the dialog from its script; OK makes the field.
  int ShowModal();
  TField* CreatedField = nullptr;
  TDSDesigner* DSDesigner;
  IDesigner* Designer;

private:
  TDataSet* FDataSet = nullptr;
};
// The last New Field dialog shown (its kinds and columns), for tests.
const TDefineField* LastDefineField();

inline const char* SFKAggregate = "Aggregate";
inline const char* SFKInternalCalc = "InternalCalc";
inline const char* SDSLinkForms = "The form '%s' does not reference the form '%s'. Add a reference?";
inline const char* SCantAddToFrame = "New components cannot be added to frame instances.";
inline const char* SCantDeleteAncestor =
    "Selection contains a component introduced in an ancestor form which cannot be deleted.";

}  // namespace zel::ide
