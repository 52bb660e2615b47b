/*
 * The code mirrors the data sets, connections, fields and forms of an open IDE project in wrapper
 * objects and keeps them in step with the form designer. Notifiers registered with the IDE report
 * to TSvcManager, which hands renames, file events and selections on to TDataSetList; the list
 * finds or creates the wrapper concerned, changes it and tells the registered events interface.
 * Data sets are found by binary search on component identity, so their list must be sorted again
 * when an identity changes. Deletions and field changes are gathered and handled a little later by
 * timers. Wrappers are reference counted, and code that may set off a refresh first takes a
 * reference to what it still needs.
 */
#include "Rowbench/RwbClasses.h"

#include <algorithm>

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

using namespace ide;

namespace {

// A null e stands for a thrown object that is not a std::exception; it has no text to offer, so
// the second log line then reads "unknown error".
void LogFailure(const char* line, const std::exception* e) {
  TRwbUtils::AddLogMessage(TRwbUtils::Wide(line));
  TRwbUtils::AddLogMessage(u"Exception.Message is '" + TRwbUtils::Wide(e ? e->what() : "unknown error") +
                           u"'");
}

// Runs f; a failure writes the two log lines and goes no further.
template <typename F>
void Guarded(const char* failLine, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    LogFailure(failLine, &e);
  } catch (...) {
    LogFailure(failLine, nullptr);
  }
}

inline constexpr ResString SListIndexError{"SListIndexError", "List index out of bounds (%d)"};

// A failed check becomes an exception carrying the fixed unit name and the caller's line, so it
// can be caught and logged by Guarded like any other error. Since it is marked noreturn, a
// function that ends in a call to it needs no return value.
[[noreturn]] void Assert(const String& message, int line) {
  throw EAssertionFailed(message, "RwbClasses", line);
}
// This is a macro and not a function so that __LINE__ gives the line of the check itself. The
// do/while wrapper makes it one statement, which keeps an unbraced if/else around it intact.
#define RWB_ASSERT(cond, msg)           \
  do {                                  \
    if (!(cond)) Assert(msg, __LINE__); \
  } while (0)

// The result includes the dot. A dot that stands before the last separator belongs to a folder
// name: in "C:\a.b\Unit1" the last dot is at 4 and the last separator at 6, so the result is
// empty, while "Unit1.pas" gives ".pas".
String ExtractFileExt(const String& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t sep = fileName.find_last_of("\\/:");
  if (dot == String::npos || (sep != String::npos && sep > dot)) return String();
  return fileName.substr(dot);
}

// ext must bring its own dot. "Unit1.dfm" with ".pas" becomes "Unit1.pas"; a name without an
// extension just gets ext appended, because the part cut off is then empty.
String ChangeFileExt(const String& fileName, const String& ext) {
  const String e = ExtractFileExt(fileName);
  return fileName.substr(0, fileName.size() - e.size()) + ext;
}

String ExtractFileName(const String& fileName) {
  const size_t sep = fileName.find_last_of("\\/:");
  return sep == String::npos ? fileName : fileName.substr(sep + 1);
}

bool IsUnitExt(const String& fileName) {
  const String e = ExtractFileExt(fileName);
  return SameText(e, LoadResString(sPAS)) || SameText(e, LoadResString(sCPP));
}

// Accepts "True" and "False" in either case and whole numbers, where 0 is false and the rest true.
// Empty text and anything else yields def: for "12x" stol uses 2 of 3 characters, so the number is
// not taken. A preference that was not set therefore keeps the default its caller chose.
bool StrToBoolDef(const WideString& text, bool def) {
  const String t = N(text);
  if (SameText(t, "True")) return true;
  if (SameText(t, "False")) return false;
  if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')) {
    // stol throws for a number too large for a long and for a lone "-"; both end in the default as
    // well.
    try {
      size_t used = 0;
      const long v = std::stol(t, &used);
      if (used == t.size()) return v != 0;
    } catch (...) {
    }
  }
  return def;
}

}  // namespace

WideString W(const String& text) { return TRwbUtils::Wide(text); }
String N(const WideString& text) { return RwbToUtf8(text); }

// The names in the table count as registered even if no published class of that name exists,
// because ObjectInheritsFrom can test them by cast. Other names depend on the published class
// registry.
bool ClassIsRegistered(const String& name) {
  static const char* known[] = {"TPersistent",  "TComponent", "TControl",           "TForm",
                                "TDataModule",  "TFrame",     "TDataSet",           "TField",
                                "TObjectField", "TFieldDef",  "TDataSource",        "TCustomKdDataSet",
                                "TCustomKdSQL", "TKdScript",  "TCustomKdConnection"};
  for (const char* k : known)
    if (SameText(name, k)) return true;
  return FindPublishedClass(name) != nullptr;
}

// Three tests run in turn: a C++ cast for the names in the table, the chain of published class
// infos, and last the object's own class name. Names are compared without regard to case, and a
// null object inherits from nothing.
bool ObjectInheritsFrom(const TPersistent* o, const String& name) {
  if (o == nullptr) return false;
  struct Known {
    const char* Name;
    bool (*Test)(const TPersistent*);
  };
  static const Known known[] = {
      {"TComponent", [](const TPersistent* p) { return dynamic_cast<const TComponent*>(p) != nullptr; }},
      {"TControl", [](const TPersistent* p) { return dynamic_cast<const TControl*>(p) != nullptr; }},
      {"TForm", [](const TPersistent* p) { return dynamic_cast<const TForm*>(p) != nullptr; }},
      {"TDataModule", [](const TPersistent* p) { return dynamic_cast<const TDataModule*>(p) != nullptr; }},
      {"TFrame", [](const TPersistent* p) { return dynamic_cast<const TFrame*>(p) != nullptr; }},
      {"TDataSet", [](const TPersistent* p) { return dynamic_cast<const TDataSet*>(p) != nullptr; }},
      {"TField", [](const TPersistent* p) { return dynamic_cast<const TField*>(p) != nullptr; }},
      {"TObjectField", [](const TPersistent* p) { return dynamic_cast<const TObjectField*>(p) != nullptr; }},
      {"TFieldDef", [](const TPersistent* p) { return dynamic_cast<const TFieldDef*>(p) != nullptr; }},
      {"TDataSource", [](const TPersistent* p) { return dynamic_cast<const TDataSource*>(p) != nullptr; }},
      {"TCustomKdDataSet",
       [](const TPersistent* p) { return dynamic_cast<const TCustomKdDataSet*>(p) != nullptr; }},
      {"TCustomKdSQL", [](const TPersistent* p) { return dynamic_cast<const TCustomKdSQL*>(p) != nullptr; }},
      {"TKdScript", [](const TPersistent* p) { return dynamic_cast<const TKdScript*>(p) != nullptr; }},
      {"TCustomKdConnection",
       [](const TPersistent* p) { return dynamic_cast<const TCustomKdConnection*>(p) != nullptr; }},
  };
  // A table name whose cast fails does not settle the answer; the published chain below may still
  // contain that name.
  for (const Known& k : known)
    if (SameText(name, k.Name) && k.Test(o)) return true;
  // The walk starts with the object's own class and climbs through Parent. An object without
  // published info skips it and is judged by ClassName alone.
  for (const TPublishedInfo* i = o->PublishedInfo(); i != nullptr; i = i->Parent)
    if (SameText(i->ClassName, name)) return true;
  return SameText(o->ClassName(), name);
}

// These three kinds share the wrapper TDataSetAttr, but the last two are tested apart from
// TDataSet. Code that wants fields or definitions must still cast to TDataSet and expect null. A
// null object gives false.
bool IsDataSetKind(const TPersistent* o) {
  return dynamic_cast<const TDataSet*>(o) != nullptr || dynamic_cast<const TCustomKdSQL*>(o) != nullptr ||
         dynamic_cast<const TKdScript*>(o) != nullptr;
}
bool IsConnectionKind(const TPersistent* o) { return dynamic_cast<const TCustomKdConnection*>(o) != nullptr; }
// Data modules own data sets just as forms do, so they are treated as forms here.
bool IsFormKind(const TPersistent* o) {
  return dynamic_cast<const TForm*>(o) != nullptr || dynamic_cast<const TDataModule*>(o) != nullptr;
}

// A missing service raises an assertion, but the preferences returned may themselves be null, so
// callers test the result before they read a value.
TIntf<IRwbPreferences> _GetPreferences(IRwbConfigurationService* service) {
  RWB_ASSERT(service != nullptr, "Configuration services is not registered");
  return service->GetPreferences();
}

// Stricter than StrToBoolDef: an unset value means false, "2" means true, but text such as "yes"
// raises EConvertError instead of falling back to a default.
bool _GetScanAll(IRwbConfigurationService* service) {
  TIntf<IRwbPreferences> prefs = _GetPreferences(service);
  const WideString v = prefs ? prefs->GetValueByName(u"ScanAllForms") : WideString();
  if (v.empty()) return false;
  const String t = N(v);
  if (SameText(t, "True")) return true;
  if (SameText(t, "False")) return false;
  size_t used = 0;
  long n = 0;
  try {
    n = std::stol(t, &used);
  } catch (...) {
    used = 0;
  }
  // used is 0 when stol failed and smaller than the length when only the beginning was a number,
  // as in "1x"; neither passes as a value.
  if (used == 0 || used != t.size()) throw EConvertError("'" + t + "' is not a valid boolean value");
  return n != 0;
}

// ---- the bindings of a personality for an attribute

namespace {
// The settings know their field groups by name, while an attribute knows a type number; the table
// from FieldGroups links the two. The index handed to GetFieldBindCtrlInfoList is the one within
// the settings, not within the table. Without a matching group the result is null, which callers
// read as "no controls".
TIntf<IRwbBindableControlInfoList> GroupListOfType(IRwbPersonalityUISettings* settings, int fieldType) {
  if (settings == nullptr) return nullptr;
  for (int i = 0; i < settings->FieldGroupCount(); ++i) {
    const WideString name = settings->GetFieldGroup(i);
    for (const TFieldGroup& g : FieldGroups())
      if (SameTextW(g.Name, name)) {
        if (g.Number == fieldType) return settings->GetFieldBindCtrlInfoList(i);
        // The name has been resolved to another type, so the rest of the table cannot help; the
        // search goes on with the next group of the settings.
        break;
      }
  }
  return nullptr;
}
// The cast goes sideways from one interface of the object to another. Attributes without a field
// type, and a null attr, give -1.
int FieldTypeOf(IRwbCustomComponentAttr* attr) {
  auto* f = dynamic_cast<IRwbCommonFieldAttr*>(attr);
  return f != nullptr ? f->GetFieldType() : -1;
}
}  // namespace

// Data sets take the default of the data set list, fields the default of the group for their type.
// Null comes back when settings, attribute or list is missing, and callers turn that into "None".
TIntf<IRwbBindableControlInfo> GetDefaultBindClassName(IRwbPersonalityUISettings* settings,
                                                       IRwbCustomComponentAttr* attr) {
  if (settings == nullptr || attr == nullptr) return nullptr;
  if (dynamic_cast<IRwbDataSetAttr*>(attr) != nullptr) {
    // For these two kinds an entry is built on the spot from the component's own class name
    // instead of being taken from the settings. The test goes through GetComponent and may
    // therefore open the form.
    if (attr->IntfInheritsFrom(u"TCustomKdSQL") || attr->IntfInheritsFrom(u"TKdScript"))
      return TBindableControlInfo::Create(WideString(), attr->IntfComponentClassName());
    TIntf<IRwbBindableControlInfoList> list = settings->GetDataSetBindCtrlInfoList();
    return list ? list->GetDefaultItem() : nullptr;
  }
  TIntf<IRwbBindableControlInfoList> list = GroupListOfType(settings, FieldTypeOf(attr));
  return list ? list->GetDefaultItem() : nullptr;
}

// Makes the same choice as GetDefaultBindClassName but returns the whole list. TKdScript and
// TCustomKdSQL get no special treatment here; TDataSetAttr::EnumDBControlList does not ask for
// them.
TIntf<IRwbBindableControlInfoList> EnumBindClassList(IRwbPersonalityUISettings* settings,
                                                     IRwbCustomComponentAttr* attr) {
  if (settings == nullptr || attr == nullptr) return nullptr;
  if (dynamic_cast<IRwbDataSetAttr*>(attr) != nullptr) return settings->GetDataSetBindCtrlInfoList();
  return GroupListOfType(settings, FieldTypeOf(attr));
}

// The cast to the other interface may give null, which leads to type -1 and normally to no list. A
// count of 0 makes TFieldAttr::CreateControl give up before it touches the designer's form.
int GetFieldCtrlCount(IRwbPersonalityUISettings* settings, IRwbFieldAttr* attr) {
  TIntf<IRwbBindableControlInfoList> list =
      GroupListOfType(settings, FieldTypeOf(dynamic_cast<IRwbCustomComponentAttr*>(attr)));
  return list ? list->GetCount() : 0;
}

// ---- TCustomComponentAttr

// Clears the attribute's component when the component goes.
class TCustomComponentAttr::TWatch : public TComponent {
public:
  explicit TWatch(TCustomComponentAttr* attr) : TComponent(nullptr), FAttr(attr) {}
  ~TWatch() override { Destroying(); }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // ComponentFreed compares the component with the one being watched, so notices about other
    // components have no effect.
    if (operation == opRemove) FAttr->ComponentFreed(component);
  }

private:
  // A plain back pointer is enough, because the attribute owns its watch and so outlives it.
  TCustomComponentAttr* FAttr;
};

// classOf is read only for its class name and kind. The component is not attached here: the
// creator sets form name, unit and component afterwards, so a fresh wrapper has no component yet.
TCustomComponentAttr::TCustomComponentAttr(TCustomComponentAttr* owner, const TPersistent* classOf,
                                           TSvcManager* svcManager, TDataSetList* dataSetList)
    : FSvcManager(svcManager),
      FDataSetList(dataSetList),
      FOwner(owner),
      FWatch(std::make_unique<TWatch>(this)) {
  FClassName = classOf != nullptr ? classOf->ClassName() : String();
  TRwbUtils::AddLogMessage(u"Try Create " + W(FClassName) + u" wrapper...");
  // The personality is read once, at creation. A wrapper made before the configuration service was
  // registered has none, and the binding lookups then return null.
  if (dataSetList != nullptr && dataSetList->ConfigurationService())
    FPersonalitySettings = dataSetList->ConfigurationService()->GetCurrentPersonality();
  if (dynamic_cast<const TCustomKdSQL*>(classOf) != nullptr)
    FCtrlClassName = "TCustomKdSQL";
  else if (dynamic_cast<const TKdScript*>(classOf) != nullptr)
    FCtrlClassName = "TKdScript";
  if (svcManager != nullptr) FGuid = svcManager->GetUniqueValue();
  TRwbUtils::AddLogMessage(u"Wrapper created");
}

TCustomComponentAttr::~TCustomComponentAttr() {
  TRwbUtils::AddLogMessage(u"Destroy " + W(FClassName) + u" wrapper");
  // The component must forget the watch before FWatch is freed with the members; otherwise its
  // later destruction would notify an object that no longer exists.
  Watch(nullptr);
}

// Moves the free notification from the old component to the new one, so at most one component has
// this watch registered. The early return keeps a repeated call from registering twice.
void TCustomComponentAttr::Watch(TComponent* component) {
  if (FComponent == component) return;
  if (FComponent != nullptr) FComponent->RemoveFreeNotification(FWatch.get());
  FComponent = component;
  if (component != nullptr) component->FreeNotification(FWatch.get());
}

// Only FComponent is cleared. FIdentity keeps the old address, so the order of a list sorted by
// identity stays as it was until the wrapper is removed.
void TCustomComponentAttr::ComponentFreed(TComponent* component) {
  if (component == FComponent) FComponent = nullptr;
}

// Null detaches the component but leaves the identity alone, since UpdateIdentity ignores null.
void TCustomComponentAttr::SetComponent(TComponent* component) {
  Watch(component);
  UpdateIdentity(component);
}

// The list is told only when the address really differs, because each report can cost a new sort.
// For a wrapper that is not in the data set list, ItemComponentChanged finds nothing and does
// nothing.
void TCustomComponentAttr::UpdateIdentity(TComponent* component) {
  if (component != nullptr && component != FIdentity) {
    FIdentity = component;
    if (FDataSetList != nullptr) FDataSetList->ItemComponentChanged(this);
  }
}

// Looks the component up by name in the IDE: the module by form name, its form editor, then the
// component. A form that is not loaded is searched for in the project and opened, so merely
// reading a component can open a module and fire its notifications. If one of the steps fails the
// result is null.
TComponent* TCustomComponentAttr::GetOTAComponent() {
  TModuleServices* ms = FSvcManager ? FSvcManager->GetModuleSvc() : nullptr;
  if (ms == nullptr) return nullptr;
  TModule* module = ms->FindFormModule(GetFormName());
  if (module == nullptr) {
    if (const TModuleInfo* info = FSvcManager->FindModuleInfo(GetFormName(), FUnitName))
      module = FDataSetList ? FDataSetList->OpenModule(*info) : FSvcManager->OpenModule(*info);
  }
  TFormEditor* editor = module ? FSvcManager->GetFormEditor(module) : nullptr;
  return editor ? editor->FindComponent(FComponentName) : nullptr;
}

// The name lookup comes first, so a component recreated under the same name replaces the old
// pointer. If the lookup finds nothing, the component watched so far is returned, and that is null
// once it has been freed. Callers must expect null.
TComponent* TCustomComponentAttr::GetComponent() {
  if (TComponent* c = GetOTAComponent()) {
    Watch(c);
    // A component found anew (its form was opened again) is the one the
    // model's lists are sorted by from now on.
    UpdateIdentity(c);
  }
  return FComponent;
}

TIntf<IRwbBindableControlInfo> TCustomComponentAttr::GetDefaultMenuItem() {
  return GetDefaultBindClassName(FPersonalitySettings.Get(), this);
}

String TCustomComponentAttr::GetComponentClassName() {
  TComponent* c = GetComponent();
  return c ? c->ClassName() : String();
}

// Second half of a pair: the overrides fill FCtrlMenuItems and then call this to settle class name
// and creation mode. "Details" and "None" are reserved words, not classes. With an empty name and
// a list of three entries, the default entry's class is taken and the mode becomes
// ccmDataGridView; with "Details" the mode is ccmDetails.
void TCustomComponentAttr::EnumDBControlList(bool clearCurrent) {
  if (!FCtrlMenuItems) {
    FCtrlCreationMode = ccmNone;
    return;
  }
  // Forgetting the name makes the block below choose the default again.
  if (clearCurrent) FCtrlClassName.clear();
  if (FCtrlClassName != "Details" && FCtrlClassName != "None") {
    // A class name kept from before is dropped too when the list is empty, since no entry could
    // supply it; the result is then "None".
    if (FCtrlClassName.empty() || FCtrlMenuItems->GetCount() == 0) {
      TIntf<IRwbBindableControlInfo> def = FCtrlMenuItems->GetCount() > 0 ? FCtrlMenuItems->GetDefaultItem()
                                                                          : TIntf<IRwbBindableControlInfo>();
      FCtrlClassName = def ? N(def->GetClassName()) : String("None");
    }
  }
  FCtrlCreationMode = FCtrlClassName == "Details" ? ccmDetails
                      : FCtrlClassName == "None"  ? ccmNone
                                                  : ccmDataGridView;
}

void TCustomComponentAttr::GetCtrlMenu(IRwbMenu* menu) {
  NeedCtrlMenuItems();
  if (menu == nullptr) return;
  menu->Clear();
  if (!FCtrlMenuItems) return;
  for (int i = 0; i < FCtrlMenuItems->GetCount(); ++i) {
    TIntf<IRwbBindableControlInfo> item = FCtrlMenuItems->GetItem(i);
    const WideString cls = item->GetClassName();
    // The tag is the position in FCtrlMenuItems, not in the menu. If the second of three classes
    // is not present, the menu holds two entries with the tags 0 and 2, and IntfSetCtrlIndex still
    // picks the right class.
    if (!TRwbUtils::ClassIsPresent(cls)) continue;
    const int tag = cls == u"Details" ? CtrlIndexDetails : cls == u"None" ? CtrlIndexNone : i;
    menu->AddItem(item->GetCaption(), cls, tag);
  }
}

// The lookup may have to open a module and can fail; callers of the interface get false instead of
// an exception.
bool TCustomComponentAttr::IntfInheritsFrom(const WideString& className) {
  try {
    return InheritsFrom(N(className));
  } catch (...) {
    return false;
  }
}

// An unknown class name is turned down before GetComponent is called, so it does not cause a form
// to be opened.
bool TCustomComponentAttr::InheritsFrom(const String& className) {
  if (!ClassIsRegistered(className)) return false;
  TComponent* c = GetComponent();
  return c != nullptr && ObjectInheritsFrom(c, className);
}

WideString TCustomComponentAttr::IntfComponentName(bool) { return W(FComponentName); }

TIntf<IRwbCustomComponentAttr> TCustomComponentAttr::IntfGetOwner() {
  return TIntf<IRwbCustomComponentAttr>::Share(FOwner);
}

// While the designer takes the new selection, OnSelectionChanged of the list must not react to it.
// The event has to be switched on again on both ways out, or later selections by the user would go
// unnoticed.
void TCustomComponentAttr::IntfSelect(bool addToSelection) {
  if (FDataSetList != nullptr) FDataSetList->DisableEvent(TDsListDisabledEvent::deSelectionChanged);
  try {
    if (TComponent* c = GetComponent()) TRwbUtils::SelectComponent(GetDesigner(), c, addToSelection);
  } catch (...) {
    if (FDataSetList != nullptr) FDataSetList->EnableEvent(TDsListDisabledEvent::deSelectionChanged);
    throw;
  }
  if (FDataSetList != nullptr) FDataSetList->EnableEvent(TDsListDisabledEvent::deSelectionChanged);
}

// Resolves the chosen class to an entry of the list and brings FCtrlClassName and FCtrlIndex into
// line with it. A real class name is looked up; an empty one, or one of the two preset names, is
// replaced by the default. The call therefore changes state even though it reads like a getter.
TIntf<IRwbBindableControlInfo> TCustomComponentAttr::GetCurrentMenuItem() {
  NeedCtrlMenuItems();
  int index = -1;
  if (FCtrlMenuItems) {
    if (FCtrlClassName == "Details")
      index = CtrlIndexDetails;
    else if (FCtrlClassName == "None")
      index = CtrlIndexNone;
    else
      index = FCtrlMenuItems->IndexOf(W(FCtrlClassName));
  }
  TIntf<IRwbBindableControlInfo> result;
  // The two preset names only mark the kind of component, so they are not searched for among the
  // control classes.
  const bool real =
      !FCtrlClassName.empty() && FCtrlClassName != "TCustomKdSQL" && FCtrlClassName != "TKdScript";
  if (real && FCtrlMenuItems) {
    result = FCtrlMenuItems->ItemByClassName(W(FCtrlClassName));
    FCtrlIndex = index;
  } else {
    result = GetDefaultMenuItem();
    if (result) {
      FCtrlClassName = N(result->GetClassName());
      if (FCtrlClassName == "Details")
        FCtrlIndex = CtrlIndexDetails;
      else if (FCtrlClassName == "None")
        FCtrlIndex = CtrlIndexNone;
      else if (FCtrlMenuItems)
        FCtrlIndex = FCtrlMenuItems->IndexOf(result->GetClassName());
    } else {
      FCtrlClassName = "None";
      FCtrlIndex = CtrlIndexNone;
    }
  }
  // The class is not in the list, for example after the settings changed. Name, index and result
  // all fall back to "None" together, so they cannot contradict each other.
  if (FCtrlIndex == -1) {
    FCtrlClassName = "None";
    FCtrlIndex = CtrlIndexNone;
    result.Reset();
  }
  return result;
}

// The reserved words are returned as they are; anything else goes through GetCurrentMenuItem, and
// the class found there is written back, so a name that no longer resolves turns into "None".
WideString TCustomComponentAttr::IntfGetCurrentCtrlClassName() {
  if (FCtrlClassName == "None" || FCtrlClassName == "Details") return W(FCtrlClassName);
  TIntf<IRwbBindableControlInfo> item = GetCurrentMenuItem();
  FCtrlClassName = item ? N(item->GetClassName()) : String("None");
  return W(FCtrlClassName);
}

// With an empty list only "Details" can still be meant; every other index is corrected to "None"
// and stored.
int TCustomComponentAttr::IntfGetCtrlIndex() {
  NeedCtrlMenuItems();
  if (FCtrlMenuItems && FCtrlMenuItems->GetCount() == 0 && FCtrlIndex != CtrlIndexDetails)
    FCtrlIndex = CtrlIndexNone;
  return FCtrlIndex;
}

// Class name, creation mode and index are set together, because other methods rely on them
// matching. With four entries, index 2 takes the class of entry 2 and ccmDataGridView, while index
// 4 lies outside and ends as "None". The Details index is tested before the range check.
void TCustomComponentAttr::IntfSetCtrlIndex(int index) {
  NeedCtrlMenuItems();
  if (index == CtrlIndexDetails) {
    FCtrlClassName = "Details";
    SetCtrlCreationMode(ccmDetails);
  } else if (index == CtrlIndexNone || !FCtrlMenuItems || index < 0 || index >= FCtrlMenuItems->GetCount()) {
    // An index outside the list counts as "None".
    index = CtrlIndexNone;
    FCtrlClassName = "None";
    SetCtrlCreationMode(ccmNone);
  } else {
    FCtrlClassName = N(FCtrlMenuItems->GetItem(index)->GetClassName());
    SetCtrlCreationMode(ccmDataGridView);
  }
  FCtrlIndex = index;
}

// The base version only brings the target form to the front and returns 0. The overrides call it
// first and then place their control.
int TCustomComponentAttr::IntfCreateControl(const WideString&, const WideString& formName, int, int, bool) {
  if (TModuleServices* ms = FSvcManager ? FSvcManager->GetModuleSvc() : nullptr)
    if (TModule* m = ms->FindFormModule(N(formName)))
      if (TFormEditor* e = FSvcManager->GetFormEditor(m)) e->Show();
  return 0;
}

TControlType TCustomComponentAttr::IntfGetControlType() {
  TComponent* c = GetComponent();
  if (c == nullptr) return ctOther;
  if (dynamic_cast<TDataSet*>(c) != nullptr) return ctDataSet;
  if (dynamic_cast<TField*>(c) != nullptr) return ctField;
  if (dynamic_cast<TCustomKdSQL*>(c) != nullptr || dynamic_cast<TKdScript*>(c) != nullptr) return ctComponent;
  return ctOther;
}

// This is the designer active in the IDE. GetComponentDesigner below asks for the one that belongs
// to the component's own root; the two differ when another form is in front.
IDesigner* TCustomComponentAttr::GetDesigner() const {
  return FSvcManager ? FSvcManager->GetActiveDesigner() : nullptr;
}

IDesigner* TCustomComponentAttr::GetComponentDesigner() { return FindRootDesigner(GetComponent()); }

// A new editor is made for each call and belongs to the caller, so none is kept beyond the
// component it was made for.
std::unique_ptr<IComponentEditor> TCustomComponentAttr::RwbGetComponentEditor() {
  TComponent* c = GetComponent();
  return c ? ide::GetComponentEditor(c, GetComponentDesigner()) : nullptr;
}

// Offers the verbs of the component's editor, with the editor's own verb number as tag. One
// scratch item is cleared and refilled for each verb to learn its submenu; sub-entries carry their
// position and the number of the parent verb.
void TCustomComponentAttr::IntfGetMenu(IRwbMenu* menu) {
  if (menu == nullptr) return;
  menu->Clear();
  std::unique_ptr<IComponentEditor> editor = RwbGetComponentEditor();
  if (!editor) return;
  TIntf<TDesignerMenuItem> item = TIntf<TDesignerMenuItem>::Share(new TDesignerMenuItem());
  for (int i = 0; i < editor->GetVerbCount(); ++i) {
    const String verb = editor->GetVerb(i);
    // These two are left out of the menu, but numbering goes on with i, so the tags after them
    // still match what IntfExecuteVerb passes to the editor.
    if (verb == "Show in Rowbench" || verb == "Create default control") continue;
    menu->AddItem(W(verb), WideString(), i);
    item->Clear();
    editor->PrepareItem(i, *item);
    for (int j = 0; j < item->Count(); ++j)
      menu->AddSubItem(W(item->GetItem(j)->GetCaption()), WideString(), j, i);
  }
}

// Expects the numbers given out by IntfGetMenu. The component's designer is activated first, then
// the verb runs, and a submenu is built again to click the wanted entry. A subIndex outside the
// submenu means the verb alone is run.
void TCustomComponentAttr::IntfExecuteVerb(int verbIndex, int subIndex) {
  std::unique_ptr<IComponentEditor> editor = RwbGetComponentEditor();
  if (!editor) return;
  if (IDesigner* d = GetComponentDesigner()) d->Activate();
  TIntf<TDesignerMenuItem> item = TIntf<TDesignerMenuItem>::Share(new TDesignerMenuItem());
  editor->ExecuteVerb(verbIndex);
  editor->PrepareItem(verbIndex, *item);
  // The cast holds because the insert methods of TDesignerMenuItem put only items of this same
  // class into the list.
  if (item->Count() > 0 && subIndex >= 0 && subIndex < item->Count())
    static_cast<TDesignerMenuItem*>(item->GetItem(subIndex))->ClickItem();
}

void TCustomComponentAttr::IntfEdit() {
  if (std::unique_ptr<IComponentEditor> editor = RwbGetComponentEditor()) editor->Edit();
}

// Asks the form editor found by unit file name and neither changes FComponent nor opens a module
// through the project's module list, unlike GetComponent.
bool TCustomComponentAttr::IsValid() const {
  TFormEditor* e = FSvcManager ? FSvcManager->GetEditorByFileName(FUnitName) : nullptr;
  return e != nullptr && e->FindComponent(FComponentName) != nullptr;
}

// Searches the forms of the IDE's modules. With name "Panel1" and form "Form1" it returns Panel1
// on Form1; with name "Form1" it returns the form itself. If nothing fits, the root of the active
// form is used, so a control can land on the active form; without one the result is null.
TComponent* TCustomComponentAttr::GetTargetComponent(const String& name, const String& formName) const {
  TModuleServices* ms = FSvcManager ? FSvcManager->GetModuleSvc() : nullptr;
  for (int i = 0; ms != nullptr && i < ms->ModuleCount(); ++i) {
    TFormEditor* e = FSvcManager->GetFormEditor(ms->Modules(i));
    if (e == nullptr || e->GetRoot() == nullptr) continue;
    const String rootName = e->GetRoot()->Name;
    TComponent* candidate = nullptr;
    if (!formName.empty() && formName == rootName) candidate = e->FindComponent(name);
    // The form's own name also counts as a target, because the root is not necessarily found among
    // its own components.
    if (candidate == nullptr && name == rootName) candidate = e->GetRoot();
    if (candidate != nullptr) return candidate;
  }
  TFormEditor* active = FSvcManager ? FSvcManager->GetActiveFormEditor() : nullptr;
  return active ? active->GetRoot() : nullptr;
}

// ---- field and field-definition attributes

TCommonFieldAttr::TCommonFieldAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr,
                                   const TPersistent* classOf, TSvcManager* svc, TDataSetList* list)
    : TCustomComponentAttr(owner, classOf, svc, list), FDataSetAttr(dataSetAttr) {
  // The data set attribute is used later without a null test, for instance when children are added
  // or controls created, so a missing one is refused at once.
  RWB_ASSERT(dataSetAttr != nullptr, "Assertion failure");
}

TCommonFieldAttr::~TCommonFieldAttr() = default;

// Derived classes must supply the type. Reaching this version throws.
int TCommonFieldAttr::GetFieldType() { Assert("Must be overriden", __LINE__); }

TIntf<IRwbCommonFieldAttr> TCommonFieldAttr::GetChild(int index) {
  return TIntf<IRwbCommonFieldAttr>::Share(dynamic_cast<IRwbCommonFieldAttr*>(FChildList.Get(index)));
}

TIntf<IRwbDataSetAttr> TCommonFieldAttr::GetDataSet() {
  return TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(FDataSetAttr));
}

// Some codes stand as plain numbers in the table. A type that is not listed is returned as its
// number in text, so the result is not empty.
String TCommonFieldAttr::DataTypeToStr(TFieldType type) {
  static const std::pair<TFieldType, const char*> names[] = {{ftUnknown, "Unknown"},
                                                             {ftString, "String"},
                                                             {ftSmallint, "Smallint"},
                                                             {ftInteger, "Integer"},
                                                             {ftWord, "Word"},
                                                             {ftBoolean, "Boolean"},
                                                             {ftFloat, "Float"},
                                                             {ftCurrency, "Currency"},
                                                             {ftBCD, "BCD"},
                                                             {ftDate, "Date"},
                                                             {ftTime, "Time"},
                                                             {ftDateTime, "DateTime"},
                                                             {ftBytes, "Bytes"},
                                                             {ftVarBytes, "VarBytes"},
                                                             {ftAutoInc, "AutoInc"},
                                                             {ftBlob, "Blob"},
                                                             {ftMemo, "Memo"},
                                                             {ftGraphic, "Graphic"},
                                                             {ftFmtMemo, "FmtMemo"},
                                                             {19, "ParadoxOle"},
                                                             {20, "DBaseOle"},
                                                             {ftTypedBinary, "TypedBinary"},
                                                             {ftCursor, "Cursor"},
                                                             {ftFixedChar, "FixedChar"},
                                                             {ftWideString, "WideString"},
                                                             {ftLargeint, "Largeint"},
                                                             {ftADT, "ADT"},
                                                             {ftArray, "Array"},
                                                             {ftReference, "Reference"},
                                                             {ftDataSet, "DataSet"},
                                                             {ftOraBlob, "OraBlob"},
                                                             {ftOraClob, "OraClob"},
                                                             {ftVariant, "Variant"},
                                                             {33, "Interface"},
                                                             {34, "IDispatch"},
                                                             {ftGuid, "Guid"},
                                                             {ftTimeStamp, "TimeStamp"},
                                                             {ftFMTBcd, "FMTBcd"},
                                                             {ftFixedWideChar, "FixedWideChar"},
                                                             {ftWideMemo, "WideMemo"},
                                                             {ftOraTimeStamp, "OraTimeStamp"},
                                                             {41, "OraInterval"},
                                                             {ftLongWord, "LongWord"},
                                                             {ftShortint, "Shortint"},
                                                             {ftByte, "Byte"},
                                                             {ftExtended, "Extended"},
                                                             {46, "Connection"},
                                                             {ftTimeStampOffset, "TimeStampOffset"},
                                                             {48, "Object"},
                                                             {ftSingle, "Single"}};
  for (const auto& [t, n] : names)
    if (t == type) return n;
  return std::to_string(int(type));
}

void TFieldAttr::SetComponent(TComponent* component) { TCustomComponentAttr::SetComponent(component); }

// Null covers three cases: no component, a component that is not a field, and an error while
// looking it up.
TField* TFieldAttr::GetFieldComponent() {
  try {
    return dynamic_cast<TField*>(GetComponent());
  } catch (...) {
    return nullptr;
  }
}

int TFieldAttr::GetFieldType() {
  TField* f = GetFieldComponent();
  return f ? int(f->DataType()) : int(ftUnknown);
}

// The live index wins and is remembered. If the field is gone or reports -1, the last known value
// is returned, so the order of a closed form's fields survives.
int TFieldAttr::GetFieldIndex() {
  TField* f = GetFieldComponent();
  if (f != nullptr && f->Index() != -1) FFieldIndex = f->Index();
  return FFieldIndex;
}

// Moves the real field only if it has a position and that position differs; the remembered index
// is set in either case.
void TFieldAttr::SetFieldIndex(int index) {
  TField* f = GetFieldComponent();
  if (f != nullptr && f->Index() != index && f->Index() != -1) f->SetIndex(index);
  FFieldIndex = index;
}

WideString TFieldAttr::IntfGetFieldName() {
  TField* f = GetFieldComponent();
  return f ? W(f->FieldName) : WideString();
}

// Builds text such as "2 - CITY[String]{Query1CITY}" from index, field name, type and component
// name. The type is left out and the component name shown unless the preferences say otherwise.
// Since FieldByName can search by this text, it changes meaning when those preferences change.
String TFieldAttr::GetDisplayName() {
  bool showType = false, showName = true;
  if (FDataSetList != nullptr && FDataSetList->ConfigurationService()) {
    if (TIntf<IRwbPreferences> prefs = _GetPreferences(FDataSetList->ConfigurationService().Get())) {
      showType = StrToBoolDef(prefs->GetValueByName(u"ShowFieldType"), false);
      showName = StrToBoolDef(prefs->GetValueByName(u"ShowObjectName"), true);
    }
  }
  TField* f = GetFieldComponent();
  String text = std::to_string(GetFieldIndex()) + " - " + (f ? f->FieldName : String());
  if (showType) text += "[" + DataTypeToStr(f ? f->DataType() : ftUnknown) + "]";
  if (showName) text += "{" + FComponentName + "}";
  return text;
}

// Only a nested field is owned by another field attribute; for the rest the owner is the data set
// attribute, and parent is reset.
bool TFieldAttr::IsHasParent(TIntf<IRwbCommonFieldAttr>& parent) {
  if (auto* p = dynamic_cast<TFieldAttr*>(FOwner)) {
    parent = TIntf<IRwbCommonFieldAttr>::Share(static_cast<IRwbCommonFieldAttr*>(p));
    return true;
  }
  parent.Reset();
  return false;
}

int TFieldAttr::IsGetFieldNo() {
  TField* f = GetFieldComponent();
  return f ? f->FieldNo() : -1;
}

// InternalAddField enters the new wrapper in the data set's flat list, and this adds it to the
// field's own children too. Something that is not a field gives null and changes nothing.
TCustomComponentAttr* TFieldAttr::AddChild(TPersistent* persistent) {
  auto* field = dynamic_cast<TField*>(persistent);
  TFieldAttr* a = FDataSetAttr->InternalAddField(this, field, field ? field->Name : String());
  if (a != nullptr) FChildList.Add(a);
  return a;
}

void TFieldAttr::EnumDBControlList(bool clearCurrent) {
  // The list has to be in place before the base method runs, which picks the class and the
  // creation mode from it.
  FCtrlMenuItems = EnumBindClassList(FPersonalitySettings.Get(), this);
  TCustomComponentAttr::EnumDBControlList(clearCurrent);
}

TControl* TFieldAttr::CreateControl(TComponent* target, IDesigner* designer, int x, int y, bool withLabel) {
  TField* field = GetFieldComponent();
  if (field == nullptr || designer == nullptr) return nullptr;
  // A field on another form can be used only after the two units are linked. The user is asked,
  // and a refusal ends the call before the target form has been changed.
  if (!designer->IsComponentLinkable(field->Owner())) {
    const String rootName = designer->GetRoot() ? designer->GetRoot()->Name : String();
    const String ownerName = field->Owner() ? field->Owner()->Name : String();
    if (MessageDlg(Format(SDSLinkForms, {rootName, ownerName}), 0) != mrYes) return nullptr;
    designer->MakeComponentLinkable(field->Owner());
  }
  if (GetFieldCtrlCount(FPersonalitySettings.Get(), this) <= 0 || FCtrlCreationMode == ccmNone)
    return nullptr;
  TIntf<IRwbBindableControlInfo> item = GetCurrentMenuItem();
  const String className = item ? N(item->GetClassName()) : String();
  if (className.empty()) return nullptr;
  // The data source is found or created before the control, because the binding step at the end
  // needs it.
  TDataSource* source = FDataSetList->GetDataSource(designer, field->DataSet(), target, x, y);
  RegisterFieldControl(field->ClassName(), className);
  TControl* control = ide::CreateFieldControl(designer, field, className, target, x, y, withLabel);
  SupportDataBindingEditors(control, source, field->FieldName);
  return control;
}

int TFieldAttr::IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                                  bool withLabel) {
  TCustomComponentAttr::IntfCreateControl(targetName, formName, x, y, withLabel);
  TComponent* target = GetTargetComponent(N(targetName), N(formName));
  TControl* c = CreateControl(target, FindRootDesigner(target), x, y, withLabel);
  // The bottom edge tells the caller where the next control may start; 0 means that none was made.
  return c ? c->Top + c->Height : 0;
}

const TPublishedInfo* TFieldPrototype::PublishedInfo() const {
  // Built once, on the first call, and shared by all instances. Each getter therefore receives the
  // object to read as an argument instead of holding on to one.
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TFieldPrototype";
    auto prop = [](const char* name, TPropKind kind, std::function<Variant(const TFieldPrototype&)> get) {
      TPropInfo p;
      p.Name = name;
      p.Kind = kind;
      // The cast relies on this table being reached only through a TFieldPrototype.
      p.Get = [get](const TPersistent& o) { return get(static_cast<const TFieldPrototype&>(o)); };
      p.Set = [](TPersistent&, const Variant&) {};  // read-only: edits are ignored
      return p;
    };
    ci.Props = {prop("DataType", pkEnumeration,
                     [](const TFieldPrototype& o) { return Variant(int32_t(o.FDataType)); }),
                prop("Precision", pkInteger, [](const TFieldPrototype& o) { return Variant(o.FPrecision); }),
                prop("Size", pkInteger, [](const TFieldPrototype& o) { return Variant(o.FSize); }),
                prop("Name", pkString, [](const TFieldPrototype& o) { return Variant(o.FName); }),
                prop("Tag", pkInteger, [](const TFieldPrototype&) { return Variant(int32_t(0)); })};
    return ci;
  }();
  return &info;
}

// Copies the definition's present values, so the prototype does not follow later changes by
// itself. The plain form of the name is used, without the type suffix that the preferences can
// add.
void TFieldPrototype::AssignData(IRwbFieldDefAttr* attr) {
  FDataType = TFieldType(attr->GetDefFieldType());
  FPrecision = attr->GetPrecision();
  FSize = attr->GetSize();
  FName = N(attr->GetDisplayName(true));
}

// A definition is not a component, so no class is passed to the base, the class name is set by
// hand, and form and unit are copied from the owner.
TFieldDefsAttr::TFieldDefsAttr(TCustomComponentAttr* owner, TDataSetAttr* dataSetAttr, TSvcManager* svc,
                               TDataSetList* list)
    : TCommonFieldAttr(owner, dataSetAttr, nullptr, svc, list),
      FFieldDefProxy(std::make_unique<TFieldPrototype>()) {
  FClassName = "TFieldDef";
  if (owner != nullptr) {
    FFormName = owner->GetFormName();
    FUnitName = owner->FUnitName;
  }
}

bool TFieldDefsAttr::IsHasChild() { return FPersistent != nullptr && FPersistent->HasChildDefs(); }

// Both sides must agree: the definition has a parent, and this attribute was created under another
// definition attribute.
bool TFieldDefsAttr::IsHasParent(TIntf<IRwbCommonFieldAttr>& parent) {
  if (FPersistent != nullptr && FPersistent->ParentDef() != nullptr) {
    if (auto* p = dynamic_cast<TFieldDefsAttr*>(FOwner)) {
      parent = TIntf<IRwbCommonFieldAttr>::Share(static_cast<IRwbCommonFieldAttr*>(p));
      return true;
    }
  }
  parent.Reset();
  return false;
}

// FPersistent may be null. The four getters then answer -1, unknown, 0 and 0 instead of failing.
int TFieldDefsAttr::IsGetFieldNo() { return FPersistent ? FPersistent->FieldNo : -1; }
int TFieldDefsAttr::GetFieldType() { return FPersistent ? int(FPersistent->DataType) : int(ftUnknown); }
int TFieldDefsAttr::GetPrecision() { return FPersistent ? FPersistent->Precision : 0; }
int TFieldDefsAttr::GetSize() { return FPersistent ? FPersistent->Size : 0; }

// Something other than a field definition still gets an attribute, with a null FPersistent that
// the getters can deal with. The child is kept in this attribute's own list.
TCustomComponentAttr* TFieldDefsAttr::AddChild(TPersistent* persistent) {
  auto* a = new TFieldDefsAttr(this, FDataSetAttr, FSvcManager, FDataSetList);
  a->FPersistent = dynamic_cast<TFieldDef*>(persistent);
  FChildList.Add(a);
  return a;
}

// plain gives the bare name needed for data binding and comparison. Otherwise the type may follow,
// as in "CITY[String]", if the preferences ask for it.
WideString TFieldDefsAttr::GetDisplayName(bool plain) {
  WideString text = FDisplayName;
  if (!plain && FDataSetList != nullptr && FDataSetList->ConfigurationService())
    if (TIntf<IRwbPreferences> prefs = _GetPreferences(FDataSetList->ConfigurationService().Get()))
      if (StrToBoolDef(prefs->GetValueByName(u"ShowDataFieldType"), false))
        text += W("[" + DataTypeToStr(TFieldType(GetFieldType())) + "]");
  return text;
}

// The proxy is refilled on each call and stays owned by this attribute, so the pointer must not be
// kept longer than the attribute.
TPersistent* TFieldDefsAttr::GetFieldDefsProxy() {
  FFieldDefProxy->AssignData(this);
  return FFieldDefProxy.get();
}

bool TFieldDefsAttr::EnableCreateControl() { return FDataSetAttr->GetFieldCount() == 0; }

void TFieldDefsAttr::EnumDBControlList(bool clearCurrent) {
  FCtrlMenuItems = EnumBindClassList(FPersonalitySettings.Get(), this);
  TCustomComponentAttr::EnumDBControlList(clearCurrent);
}

int TFieldDefsAttr::CreateControl(const String& targetName, const String& formName, IDesigner* designer,
                                  int x, int y, bool withLabel) {
  if (FCtrlCreationMode == ccmNone) return 0;
  TDataSet* dataSet = FDataSetAttr->GetDataSetComponent();
  RWB_ASSERT(dataSet != nullptr, "Assertion failure");
  RWB_ASSERT(designer != nullptr, "Assertion failure");
  // Creating a control for a definition can close the data set, so its state is noted here and put
  // back in finish.
  const bool wasActive = dataSet->Active();
  FDataSetList->DisableEvent(TDsListDisabledEvent::deSelectionChanged);
  if (FDataSetList->Events())
    FDataSetList->Events()->DisableEvents(uint8_t(TDisableEvent::deOnRefreshChildObject));
  int result = 0;
  // Runs after success and after failure. The events come on again first, then the data set is
  // reopened, and only then are the definitions refreshed and the control choices restored, which
  // needs both events and current definitions. A failure to reopen is ignored.
  auto finish = [&] {
    if (FDataSetList->Events())
      FDataSetList->Events()->EnableEvents(uint8_t(TDisableEvent::deOnRefreshChildObject));
    FDataSetList->EnableEvent(TDsListDisabledEvent::deSelectionChanged);
    if (wasActive) {
      try {
        dataSet->SetActive(true);
      } catch (...) {
      }
    }
    FDataSetList->InternalUpdateFieldDefs(FDataSetAttr, false, false);
    FDataSetAttr->RestoreFieldDefsInfo();
  };
  // The data set attribute outlives this attribute's refresh.
  TIntf<IRwbDataSetAttr> keep = TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(FDataSetAttr));
  // The refresh in finish may drop this attribute from its lists; the reference keeps the object
  // alive until the method has returned.
  TIntf<IRwbFieldDefAttr> self = TIntf<IRwbFieldDefAttr>::Share(this);
  try {
    // Remembers the control chosen for each definition, because the refresh may replace the
    // attributes that hold it.
    FDataSetAttr->SaveFieldDefsInfo();
    const String display = N(FDisplayName);
    const String className = ide::CreateControlClass(dataSet, display, FCtrlClassName);
    int width = 0, height = 0;
    if (const TPublishedInfo* info = FindPublishedClass(className); info != nullptr && info->Create) {
      // A throwaway instance without owner or parent is made just to read the class's default
      // size. If the class cannot be created or is not a control, the size stays 0 by 0.
      std::unique_ptr<TComponent> probe(info->Create(nullptr));
      if (auto* c = dynamic_cast<TControl*>(probe.get())) {
        width = c->Width;
        height = c->Height;
      }
    }
    TComponent* target = GetTargetComponent(targetName, formName);
    int offset = 0;
    // The label goes first and pushes the control down by its height plus 3: with y = 40 and a
    // label 13 high, the control is placed at 56.
    if (withLabel) {
      auto* label = dynamic_cast<TLabel*>(designer->CreateComponent("TLabel", target, x, y, 10, 10));
      if (label != nullptr) {
        label->Text = display;
        offset = label->Height + 3;
      }
    }
    TDataSource* source = FDataSetList->GetDataSource(designer, dataSet, target, x, y);
    TComponent* made = designer->CreateComponent(className, target, x, y + offset, width, height);
    // A class without these properties may make the calls throw. The control is kept all the same,
    // and the DataBinding route below still gets its turn.
    try {
      SetClassProp(made, "DataSource", source);
      if (const TPublishedInfo* info = made->PublishedInfo())
        if (const TPropInfo* p = info->FindProp("DataField"); p != nullptr && p->Set)
          p->Set(*made, Variant(display));
    } catch (...) {
    }
    SupportDataBindingEditors(made, source, display);
    if (auto* c = dynamic_cast<TControl*>(made)) result = c->Top + c->Height;
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

int TFieldDefsAttr::IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                                      bool withLabel) {
  TCustomComponentAttr::IntfCreateControl(targetName, formName, x, y, withLabel);
  TComponent* target = GetTargetComponent(N(targetName), N(formName));
  return CreateControl(N(targetName), N(formName), FindRootDesigner(target), x, y, withLabel);
}

// ---- controls whose data binding is a sub-object

void SupportDataBindingEditors(TComponent* control, TDataSource* source, const String& fieldName) {
  // Some controls keep data source and field name in a sub-object called DataBinding. For controls
  // without one there is nothing to do here, so callers can pass whatever control they made.
  TPersistent* binding = GetClassProp(control, "DataBinding");
  if (binding == nullptr) return;
  try {
    SetClassProp(binding, "DataSource", source);
    if (const TPublishedInfo* info = binding->PublishedInfo())
      if (const TPropInfo* p = info->FindProp("DataField"); p != nullptr && p->Set)
        p->Set(*binding, Variant(fieldName));
  } catch (...) {
  }
}

// ---- TDataSetAttr

TDataSetAttr::TDataSetAttr(TCustomComponentAttr* owner, const TPersistent* classOf, TSvcManager* svc,
                           TDataSetList* list)
    : TCustomComponentAttr(owner, classOf, svc, list) {
  SetCtrlCreationMode(ccmDataGridView);
}

// Ancestor and descendant point at each other with plain pointers. Each is cleared only if it
// still points here, since it may have been linked to another wrapper in the meantime.
TDataSetAttr::~TDataSetAttr() {
  ClearFieldDefs();
  if (FDescendant != nullptr && FDescendant->FAncestor == this) FDescendant->FAncestor = nullptr;
  if (FAncestor != nullptr && FAncestor->FDescendant == this) FAncestor->FDescendant = nullptr;
}

TDataSet* TDataSetAttr::GetDataSetComponent() { return dynamic_cast<TDataSet*>(GetComponent()); }

// Also finds the wrapper of the same component on the ancestor form and links the two. This needs
// FComponent, so SetComponent has to be called first; without a component there is no ancestor.
// The session name is inherited once only, after which the flag blocks it.
void TDataSetAttr::SetComponentName(const String& name) {
  TCustomComponentAttr::SetComponentName(name);
  FAncestor = FDataSetList ? FDataSetList->FindDataSetAncestor(FComponent, name) : nullptr;
  if (FAncestor != nullptr && FAncestor != this) {
    FAncestor->FDescendant = this;
    if (FTryExtractAncestorProp) {
      FSessionName = FAncestor->FSessionName;
      FTryExtractAncestorProp = false;
    }
  }
}

// The fields live on the same form as the data set, so their form name has to change along with it
// for later lookups by name to work.
void TDataSetAttr::SetFormName(const String& name) {
  for (int i = 0; i < FFieldsList.Count(); ++i) FFieldsList.Get(i)->SetFormName(name);
  TCustomComponentAttr::SetFormName(name);
}

// The two calls are made for their side effect: they create the wrappers of the owning form and of
// the connection if the list does not have them yet.
void TDataSetAttr::SetComponent(TComponent* component) {
  TCustomComponentAttr::SetComponent(component);
  IntfGetFormAttr();
  IntfGetConnectionAttr();
}

// The qualified name reads "Form1.Query1" and tells apart data sets of the same name on different
// forms.
WideString TDataSetAttr::IntfComponentName(bool qualified) {
  return W(qualified ? GetFormName() + "." + FComponentName : FComponentName);
}

void TDataSetAttr::EnumDBControlList(bool clearCurrent) {
  // For TCustomKdSQL and TKdScript no list of controls is fetched. If there is none from before,
  // the base method then sets the mode to ccmNone.
  TComponent* c = GetComponent();
  if (dynamic_cast<TCustomKdSQL*>(c) != nullptr)
    FCtrlClassName = "TCustomKdSQL";
  else if (dynamic_cast<TKdScript*>(c) != nullptr)
    FCtrlClassName = "TKdScript";
  else
    FCtrlMenuItems = EnumBindClassList(FPersonalitySettings.Get(), this);
  TCustomComponentAttr::EnumDBControlList(clearCurrent);
}

TIntf<IRwbFieldDefAttr> TDataSetAttr::GetFieldDefs(int position) const {
  return TIntf<IRwbFieldDefAttr>::Share(FFieldDefsList.Get(position));
}

// Once the component has been freed, or if it is not a TDataSet, the count is 0 even while
// attributes are still in the list. The cached pointer is used, so asking for the count does not
// open a form.
int TDataSetAttr::GetFieldDefsCount() {
  return dynamic_cast<TDataSet*>(FComponent) != nullptr ? FFieldDefsList.Count() : 0;
}

TIntf<IRwbFieldAttr> TDataSetAttr::IntfGetField(int position) {
  return TIntf<IRwbFieldAttr>::Share(FFieldsList.Get(position));
}

// Creates and fills a field wrapper and puts it into FFieldsList, the flat list that the searches
// use. The caller adds it to a second list: AddField to FFields, TFieldAttr::AddChild to the
// children of the parent.
TFieldAttr* TDataSetAttr::InternalAddField(TCustomComponentAttr* parent, TField* field,
                                           const String& componentName) {
  if (field == nullptr) return nullptr;
  auto* a = new TFieldAttr(parent, this, field, FSvcManager, FDataSetList);
  // Until the list takes the wrapper over, this reference is its owner, so an exception on the way
  // does not leak it.
  TIntf<IRwbFieldAttr> hold = TIntf<IRwbFieldAttr>::Share(a);
  a->SetComponentName(componentName);
  a->SetFormName(TRwbUtils::GetOwnerName(field));
  a->FUnitName = FUnitName;
  a->SetComponent(field);
  a->FFieldName = field->FieldName;
  a->FIsInserted = true;
  int index = field->Index();
  // An inherited field that has not joined its data set yet reports -1. It is given the next free
  // position, which is 3 if its parent already has three entries.
  if (index == -1 && (field->ComponentState() & csAncestor)) {
    if (auto* pf = dynamic_cast<TFieldAttr*>(parent))
      index = pf->FChildList.Count();
    else
      index = GetFieldCount();
  }
  a->FFieldIndex = index;
  FFieldsList.Add(a);
  return a;
}

TFieldAttr* TDataSetAttr::AddField(TField* field, const String& name) {
  RWB_ASSERT(field != nullptr, "Assertion failure");
  TFieldAttr* a = InternalAddField(this, field, name);
  if (a != nullptr) FFields.Add(a);
  return a;
}

void TDataSetAttr::AddFields(const std::vector<TField*>& fields, TDataSet* dataSet) {
  for (TField* f : fields) {
    // Fields being destroyed are passed over, and so are fields whose owner is not the owner of
    // the data set, since those are not components of the form.
    if (f == nullptr || f->IsDestroying() || f->Owner() != dataSet->Owner()) continue;
    AddField(f, f->Name);
    // Nested fields are added right after the object field that contains them, to whatever depth
    // they go.
    if (auto* of = dynamic_cast<TObjectField*>(f); of != nullptr && of->SubFieldCount() > 0)
      AddFields(of->SubFieldList(), dataSet);
  }
}

// Rebuilds the wrappers from scratch. Field attributes obtained earlier survive only if someone
// holds a reference. Without a data set component the old list is left as it is.
void TDataSetAttr::IntfUpdateFields() {
  TDataSet* ds = GetDataSetComponent();
  if (ds == nullptr) return;
  ClearFields();
  std::vector<TField*> fields;
  for (int i = 0; i < ds->FieldCount(); ++i) fields.push_back(ds->Fields(i));
  AddFields(fields, ds);
}

void TDataSetAttr::ClearFields() {
  FFields.Clear();
  FFieldsList.Clear();
}

void TDataSetAttr::ClearFieldDefs() {
  FFieldDefs.Clear();
  FFieldDefsList.Clear();
}

void TDataSetAttr::DeleteField(int position) {
  // The position is one of the data set's own fields; the attribute goes
  // from both lists by identity.
  if (position < 0 || position >= FFields.Count())
    throw ERwbhubException(Format(LoadResString(SListIndexError), {position}));
  DeleteField(FFields.Get(position));
}

void TDataSetAttr::DeleteField(TFieldAttr* attr) {
  if (attr == nullptr) return;
  // The two lists may hold the last references, and attr is still compared after the first
  // removal; this reference keeps the object alive until the end. The loops run backwards, so a
  // deletion does not shift entries still to be visited.
  TIntf<IRwbFieldAttr> hold = TIntf<IRwbFieldAttr>::Share(attr);
  for (int i = FFields.Count() - 1; i >= 0; --i)
    if (FFields.Get(i) == attr) FFields.Delete(i);
  for (int i = FFieldsList.Count() - 1; i >= 0; --i)
    if (FFieldsList.Get(i) == attr) FFieldsList.Delete(i);
}

void TDataSetAttr::DeleteField(TField* field) { DeleteField(FieldAttrByObject(field)); }

// Compares with the pointer held, without a name lookup. That opens no form and works for a field
// that is just being deleted, because only addresses are compared.
TFieldAttr* TDataSetAttr::FieldAttrByObject(const TComponent* component) const {
  if (component == nullptr) return nullptr;
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (FFieldsList.Get(i)->FComponent == component) return FFieldsList.Get(i);
  return nullptr;
}

int TDataSetAttr::FieldIndexByObject(const TField* field) {
  if (field == nullptr) return -1;
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (FFieldsList.Get(i)->GetFieldIndex() == field->Index()) return i;
  return -1;
}

// The mode chooses the key: component name, display text or full field name. Other modes raise an
// assertion. Comparison ignores case, and the first match wins.
TFieldAttr* TDataSetAttr::FieldByName(const String& name, TSearchMode mode) {
  if (mode != smName && mode != smDisplayName && mode != smFieldName)
    Assert(LoadResString(sUnknownSearchMode), __LINE__);
  for (int i = 0; i < FFieldsList.Count(); ++i) {
    TFieldAttr* a = FFieldsList.Get(i);
    String key;
    if (a->FDeleted) {
      // A wrapper marked as deleted waits in the list until the timer removes it. The substitute
      // text keeps it from matching, so a new field of the same name can be added in the meantime.
      key = "Object was deleted!";
    } else if (mode == smName) {
      key = a->FComponentName;
    } else if (mode == smDisplayName) {
      key = a->GetDisplayName();
    } else {
      TField* f = a->GetFieldComponent();
      key = f ? f->FullName() : String();
    }
    if (SameText(key, name)) return a;
  }
  return nullptr;
}

// Similar to the search with smFieldName, but it uses the pointer held and so opens no form, and
// it does not leave out wrappers marked as deleted.
TFieldAttr* TDataSetAttr::GetFieldAttrByFieldName(const String& fullName) const {
  for (int i = 0; i < FFieldsList.Count(); ++i) {
    TFieldAttr* a = FFieldsList.Get(i);
    if (auto* f = dynamic_cast<TField*>(a->FComponent); f != nullptr && SameText(f->FullName(), fullName))
      return a;
  }
  return nullptr;
}

// The object field is asked for a sub-field of that name, and the answer must be this very object;
// a field of the same name in another place is not mistaken for it.
TFieldAttr* TDataSetAttr::GetParentFieldAttr(TField* field) const {
  if (field == nullptr) return nullptr;
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (auto* of = dynamic_cast<TObjectField*>(FFieldsList.Get(i)->FComponent))
      if (of->FindSubField(field->FieldName) == field) return FFieldsList.Get(i);
  return nullptr;
}

void TDataSetAttr::SetField(int position, TFieldAttr* attr) {
  // Only a position of an entry that exists can be replaced.
  if (position < 0 || position >= FFields.Count())
    throw ERwbhubException(Format(LoadResString(SListIndexError), {position}));
  FFields.Put(position, attr);
}

TFieldAttr* TDataSetAttr::GetFieldByIndex(int fieldIndex) {
  if (fieldIndex < 0 || fieldIndex > GetFieldCount())
    throw ERwbhubException(Format(LoadResString(SListIndexError), {fieldIndex}));
  for (int i = 0; i < FFieldsList.Count(); ++i)
    if (FFieldsList.Get(i)->GetFieldIndex() == fieldIndex) return FFieldsList.Get(i);
  return nullptr;
}

TIntf<IRwbFieldAttr> TDataSetAttr::IntfFieldByName(const WideString& name, TSearchMode mode) {
  return TIntf<IRwbFieldAttr>::Share(FieldByName(N(name), mode));
}

TIntf<IRwbFieldDefAttr> TDataSetAttr::IntfFieldDefsByName(const WideString& name) {
  return TIntf<IRwbFieldDefAttr>::Share(FieldDefsByName(name));
}

TIntf<IRwbFieldAttr> TDataSetAttr::IntfGetFieldByIndex(int fieldIndex) {
  return TIntf<IRwbFieldAttr>::Share(GetFieldByIndex(fieldIndex));
}

TIntf<IRwbFieldDefAttr> TDataSetAttr::GetFieldDefByFieldName(const WideString& name) {
  return TIntf<IRwbFieldDefAttr>::Share(GetFieldDefAttrByFieldName(name));
}

// While the data set's definitions are current they are merged into the list, and true means that
// an attribute was created. Otherwise the list is emptied, and true means there was something to
// remove.
bool TDataSetAttr::UpdateFieldDefs(bool) {
  TDataSet* ds = dynamic_cast<TDataSet*>(GetComponent());
  if (ds != nullptr && ds->FieldDefs().Updated) return AddFieldDefsAttr(String(), ds->FieldDefs());
  const bool had = FFieldDefsList.Count() > 0;
  ClearFieldDefs();
  return had;
}

TFieldDefsAttr* TDataSetAttr::GetFieldDefAttrByFieldName(const WideString& displayName) const {
  for (int i = 0; i < FFieldDefsList.Count(); ++i)
    if (SameTextW(FFieldDefsList.Get(i)->FDisplayName, displayName)) return FFieldDefsList.Get(i);
  return nullptr;
}

// Compares with the display text, which may include the type suffix; GetFieldDefAttrByFieldName
// above compares with the bare name.
TFieldDefsAttr* TDataSetAttr::FieldDefsByName(const WideString& displayName) const {
  for (int i = 0; i < FFieldDefsList.Count(); ++i)
    if (SameTextW(FFieldDefsList.Get(i)->GetDisplayName(false), displayName)) return FFieldDefsList.Get(i);
  return nullptr;
}

// Only object and array definitions can be parents here. The child is recognised by address, so
// equal names in different parents do no harm.
TFieldDefsAttr* TDataSetAttr::GetParentFieldDefAttr(const TFieldDef* def) const {
  if (def == nullptr) return nullptr;
  for (int i = 0; i < FFieldDefsList.Count(); ++i) {
    TFieldDef* d = FFieldDefsList.Get(i)->FPersistent;
    if (d == nullptr || (d->DataType != ftADT && d->DataType != ftArray) || !d->HasChildDefs()) continue;
    TFieldDefs& children = d->ChildDefs();
    for (int j = 0; j < children.Count(); ++j)
      if (&children[j] == def) return FFieldDefsList.Get(i);
  }
  return nullptr;
}

// Brings the attributes into line with a tree of definitions and calls itself for nested ones. A
// child CITY of an object ADDR is named "ADDR.CITY", the elements of an array TEL "TEL[0]",
// "TEL[1]" and so on. FMet collects what was seen in the whole walk, and FWalkDepth tells the
// outermost call, which does the cleaning up.
bool TDataSetAttr::AddFieldDefsAttr(const String& prefix, TFieldDefs& defs) {
  const bool outermost = FWalkDepth == 0;
  if (outermost) {
    FMet.clear();
    FCreated = false;
  }
  ++FWalkDepth;
  auto enter = [&](TFieldDef& def, const String& name) {
    // An attribute known by name is used again, which preserves the control chosen for it.
    TFieldDefsAttr* a = GetFieldDefAttrByFieldName(W(name));
    const bool isNew = a == nullptr;
    if (isNew) {
      a = new TFieldDefsAttr(this, this, FSvcManager, FDataSetList);
      FFieldDefs.Add(a);
      FCreated = true;
    }
    // Set for known attributes too, since the data set may have rebuilt its definitions and the
    // old pointer would then lead nowhere.
    a->FPersistent = &def;
    a->SetDisplayName(W(name));
    FMet.push_back(a);
    if (isNew) FFieldDefsList.Add(a);
  };
  try {
    for (int i = 0; i < defs.Count(); ++i) {
      TFieldDef& def = defs[i];
      const String name = prefix + def.Name;
      enter(def, name);
      if (!def.HasChildDefs()) continue;
      TFieldDefs& children = def.ChildDefs();
      if (def.DataType == ftArray) {
        // The elements are bounded by the children that exist.
        const int n = std::min(def.Size, children.Count());
        for (int j = 0; j < n; ++j) {
          const String element = Format("%s[%d]", {name, j});
          enter(children[j], element);
          if (children[j].DataType == ftADT && children[j].HasChildDefs())
            AddFieldDefsAttr(element + ".", children[j].ChildDefs());
        }
      } else {
        // The children of an unnamed parent get no prefix at all, so they appear under their bare
        // names.
        AddFieldDefsAttr((def.Attributes & faUnNamed) ? String() : prefix + def.Name + ".", children);
      }
    }
  } catch (...) {
    // Without this, the next call would not take itself for the outermost one and would neither
    // reset FMet nor remove what is gone.
    --FWalkDepth;
    throw;
  }
  --FWalkDepth;
  // FMet is complete only when the outermost call has finished; an inner call that removed
  // attributes would throw out ones not reached yet.
  if (!outermost) return FCreated;
  for (int i = FFieldDefsList.Count() - 1; i >= 0; --i)
    if (std::find(FMet.begin(), FMet.end(), FFieldDefsList.Get(i)) == FMet.end()) FFieldDefsList.Delete(i);
  FFieldDefsList.ResyncIndex(0);
  FMet.clear();
  return FCreated;
}

// Removes attributes whose name no longer occurs in the flat list of the data set's definitions,
// which contains the nested ones as well. If there are no definitions, everything goes. The events
// interface hears of it only if something changed.
void TDataSetAttr::ValidateFieldDefs() {
  TDataSet* ds = dynamic_cast<TDataSet*>(GetComponent());
  bool changed = false;
  if (ds != nullptr && ds->FieldDefs().Count() > 0) {
    TFieldDefList list = ds->FieldDefList();
    for (int i = FFieldDefsList.Count() - 1; i >= 0; --i) {
      TFieldDefsAttr* a = FFieldDefsList.Get(i);
      if (list.Find(N(a->FDisplayName)) != nullptr) continue;
      TIntf<IRwbFieldDefAttr> hold = TIntf<IRwbFieldDefAttr>::Share(a);
      // The name is copied because it is needed for the search in the second list after the
      // attribute has left the first.
      const WideString name = a->FDisplayName;
      FFieldDefsList.Delete(i);
      for (int j = 0; j < FFieldDefs.Count(); ++j)
        if (SameTextW(FFieldDefs.Get(j)->FDisplayName, name)) {
          FFieldDefs.Delete(j);
          break;
        }
      changed = true;
    }
    FFieldDefsList.ResyncIndex(0);
  } else {
    changed = FFieldDefsList.Count() > 0;
    ClearFieldDefs();
  }
  if (ds != nullptr && changed && FDataSetList != nullptr && FDataSetList->Events())
    FDataSetList->Events()->OnRefreshChildObject(TIntf<IRwbDataSetAttr>::Share(this), WideString(), 0);
}

void TDataSetAttr::ForceUpdateFieldDefs() {
  if (TDataSet* ds = GetDataSetComponent()) {
    ds->FieldDefs().Update();
    FDataSetList->InternalUpdateFieldDefs(this, false, false);
  }
}

// Notes the chosen control of each definition under its display text. Each call starts a new
// record, so saves cannot be nested.
void TDataSetAttr::SaveFieldDefsInfo() {
  FList.clear();
  for (int i = 0; i < FFieldDefsList.Count(); ++i) {
    TFieldDefsAttr* a = FFieldDefsList.Get(i);
    FList.push_back({a->GetDisplayName(false), a->IntfGetCtrlIndex()});
  }
}

void TDataSetAttr::RestoreFieldDefsInfo() {
  // The record is moved into a local variable first, so it is used up even if one of the calls
  // below throws. Definitions that no longer exist are passed over, and so is an index of -1.
  std::vector<TFieldDefsCache> saved = std::move(FList);
  FList.clear();
  for (const TFieldDefsCache& c : saved)
    if (TFieldDefsAttr* a = FieldDefsByName(c.FName); a != nullptr && c.FImageIndex != -1)
      a->IntfSetCtrlIndex(c.FImageIndex);
  if (FDataSetList != nullptr && FDataSetList->Events())
    FDataSetList->Events()->OnRefreshChildObject(TIntf<IRwbDataSetAttr>::Share(this), WideString(), 0);
}

// Gives the heading under which the data set is listed: the default node for other kinds of data
// set, the "unassigned" text for one without a usable connection, and otherwise a name such as
// "Session1 {DataModule1}", where the braces hold the connection's owner.
String TDataSetAttr::GetSessionName() {
  TComponent* c = GetComponent();
  if (c == nullptr || c->IsDestroying() ||
      (dynamic_cast<TCustomKdSQL*>(c) == nullptr && dynamic_cast<TCustomKdDataSet*>(c) == nullptr &&
       dynamic_cast<TKdScript*>(c) == nullptr))
    return LoadResString(sDefaultNode);
  String text;
  TCustomKdConnection* conn = TRwbUtils::ExtractConnection(c);
  if (conn != nullptr && conn->Owner() != nullptr)
    text = FDataSetList->MakeSessionName(FSessionName, conn->Owner()->Name);
  return text.empty() ? LoadResString(sConnectionUnassigned) : text;
}

TIntf<IRwbConnectionAttr> TDataSetAttr::IntfGetConnectionAttr() {
  TCustomKdConnection* conn = TRwbUtils::ExtractConnection(FComponent);
  if (conn == nullptr || FDataSetList == nullptr) return nullptr;
  // The connection's attribute is found by the form that owns the
  // connection, so that data sets of other forms share it.
  TConnectionAttr* a = FDataSetList->GetConnectionAttr(TRwbUtils::GetOwnerName(conn), conn->Name);
  if (a == nullptr) a = FDataSetList->CreateConnectionAttr(conn);
  return TIntf<IRwbConnectionAttr>::Share(a);
}

TIntf<IRwbFormAttr> TDataSetAttr::IntfGetFormAttr() {
  if (FComponent == nullptr || FComponent->Owner() == nullptr || FDataSetList == nullptr) return nullptr;
  TFormAttr* a = FDataSetList->GetFormAttr(FComponent->Owner()->Name);
  if (a == nullptr) a = FDataSetList->CreateFormAttr(FComponent->Owner());
  return TIntf<IRwbFormAttr>::Share(a);
}

// The connection is looked up in the model by form and name, and its component must be available.
// The designer is marked as modified so that the form counts as changed, and the session event is
// sent at once, without the timer.
void TDataSetAttr::SetConnection(const WideString& formName, const WideString& connectionName) {
  TComponent* c = GetComponent();
  if (dynamic_cast<TCustomKdDataSet*>(c) == nullptr && dynamic_cast<TCustomKdSQL*>(c) == nullptr &&
      dynamic_cast<TKdScript*>(c) == nullptr)
    return;
  TConnectionAttr* a = FDataSetList->GetConnectionAttr(N(formName), N(connectionName));
  if (a == nullptr || a->GetComponent() == nullptr) return;
  TRwbUtils::AssignConnections(c, dynamic_cast<TCustomKdConnection*>(a->GetComponent()));
  if (IDesigner* d = FindRootDesigner(c)) d->Modified();
  FSessionChanged = true;
  if (FDataSetList->Events()) FDataSetList->Events()->OnSessionChanged();
}

void TDataSetAttr::IntfSelectConnection() {
  TComponent* c = GetComponent();
  TCustomKdConnection* conn = TRwbUtils::ExtractConnection(c);
  IDesigner* d = GetDesigner();
  if (conn != nullptr && d != nullptr) TRwbUtils::SelectComponent(d, conn, false);
}

void TDataSetAttr::IntfGetConnectionMenu(IRwbMenu* menu) {
  if (menu == nullptr) return;
  menu->Clear();
  TComponent* c = GetComponent();
  TCustomKdConnection* conn = TRwbUtils::ExtractConnection(c);
  if (conn == nullptr) return;
  // The editor belongs to the connection but works with the designer of the data set's form.
  // IntfExecuteConnectionVerb creates it the same way, so the verb numbers put into this menu fit
  // there.
  std::unique_ptr<IComponentEditor> editor = ide::GetComponentEditor(conn, FindRootDesigner(c));
  if (!editor) return;
  for (int i = 0; i < editor->GetVerbCount(); ++i) menu->AddItem(W(editor->GetVerb(i)), WideString(), i);
}

void TDataSetAttr::IntfExecuteConnectionVerb(int verbIndex) {
  TComponent* c = GetComponent();
  TCustomKdConnection* conn = TRwbUtils::ExtractConnection(c);
  if (conn == nullptr) return;
  std::unique_ptr<IComponentEditor> editor = ide::GetComponentEditor(conn, FindRootDesigner(c));
  if (!editor) return;
  // -1 is not a verb number but asks for the editor's default action.
  if (verbIndex == -1)
    editor->Edit();
  else
    editor->ExecuteVerb(verbIndex);
}

// The form has to be opened and shown before the selection, because IntfSelect goes to the
// designer that is active at that moment.
void TDataSetAttr::IntfShowForm() {
  if (const TModuleInfo* info = FSvcManager->GetModuleInfo(FUnitName))
    if (TModule* m = FDataSetList->OpenModule(*info))
      if (TFormEditor* e = FSvcManager->GetFormEditor(m)) e->Show();
  IntfSelect(false);
}

void TDataSetAttr::IntfSelectParent(bool showForm) {
  TComponent* c = GetComponent();
  IDesigner* d = GetDesigner();
  if (c == nullptr || c->Owner() == nullptr || d == nullptr) return;
  if (showForm) IntfShowForm();
  TRwbUtils::SelectComponent(d, c->Owner(), false);
}

void TDataSetAttr::SetIsMasterSourcePresent(bool value) {
  if (value == FIsMasterSourcePresent) return;
  FIsMasterSourcePresent = value;
  if (FDataSetList != nullptr && FDataSetList->Events())
    FDataSetList->Events()->OnRefreshDatasetList(W(FUnitName), rmAdd);
}

// ---- persistent fields, controls and preview of a data set

void TDataSetAttr::CheckFieldAdd(TDataSet* dataSet) {
  // A data set inside a frame that is embedded in another form must not be given new fields there;
  // the attempt ends with an exception.
  if (dataSet != nullptr && dataSet->Owner() != nullptr && (dataSet->Owner()->ComponentState() & csInline))
    throw Exception(SCantAddToFrame);
}

// A field inherited from an ancestor form cannot be deleted on the descendant. Null passes the
// test.
bool TDataSetAttr::CheckFieldDelete(TField* field) {
  return field == nullptr || (field->ComponentState() & csAncestor) == 0;
}

// Uses the designer the data set already has, or makes a temporary one. In that case made owns it,
// so the returned pointer is good only as long as the caller keeps made.
TDSDesigner* TDataSetAttr::FieldDesigner(std::unique_ptr<TDSDesigner>& made) {
  TDataSet* ds = GetDataSetComponent();
  if (auto* d = dynamic_cast<TDSDesigner*>(ds ? ds->Designer() : nullptr)) return d;
  made = std::make_unique<TRwbDataSetDesigner>(ds);
  return made.get();
}

// Returns the wrapper of the new field or null. With quiet set, an error goes into errorText, so a
// caller that creates many fields can decide when to stop; otherwise it is shown in a dialog.
TIntf<IRwbFieldAttr> TDataSetAttr::CreateFieldComponent(const String& fieldName, bool quiet,
                                                        String& errorText) {
  errorText.clear();
  TDataSet* ds = GetDataSetComponent();
  RWB_ASSERT(ds != nullptr, "DataSet component not found");
  CheckFieldAdd(ds);
  TIntf<IRwbDataSetAttr> self = TIntf<IRwbDataSetAttr>::Share(this);
  std::unique_ptr<TDSDesigner> made;
  TDSDesigner* designer = FieldDesigner(made);
  TField* field = nullptr;
  try {
    designer->BeginDesign();
    // The inner try ensures that EndDesign follows BeginDesign on the error path as well, before
    // the error is reported outside.
    try {
      field = designer->DoCreateField(fieldName, String());
    } catch (...) {
      designer->EndDesign();
      throw;
    }
    designer->EndDesign();
  } catch (const std::exception& e) {
    if (quiet)
      errorText = e.what();
    else
      MessageDlg(e.what(), 0);
  }
  if (field != nullptr) {
    if (IDesigner* d = FindRootDesigner(field)) {
      d->NoSelection();
      d->Modified();
    }
    designer->DataEvent(deFieldListChange, 0);
  }
  // A temporary designer is released before the refresh; the designer pointer must not be used
  // after this line.
  made.reset();
  FDataSetList->InternalUpdateFieldDefs(this, false, false);
  if (field == nullptr) return nullptr;
  // The wrapper was not created here but by the refresh above, which adds wrappers for named
  // fields it does not know yet; now it can be found by component name.
  return TIntf<IRwbFieldAttr>::Share(FieldByName(field->Name, smName));
}

TIntf<IRwbFieldAttr> TDataSetAttr::IntfCreateFieldComponent(const WideString& fieldName) {
  if (TFieldAttr* a = GetFieldAttrByFieldName(N(fieldName))) return TIntf<IRwbFieldAttr>::Share(a);
  // For data sets other than TCustomKdDataSet, the control choices are saved before the field is
  // created and put back after the refresh.
  const bool plain = dynamic_cast<TCustomKdDataSet*>(GetComponent()) == nullptr;
  if (plain) SaveFieldDefsInfo();
  String error;
  TIntf<IRwbFieldAttr> result = CreateFieldComponent(N(fieldName), false, error);
  if (plain) {
    FDataSetList->InternalUpdateFieldDefs(this, false, true);
    RestoreFieldDefsInfo();
  }
  return result;
}

void TDataSetAttr::IntfAddAllFields() {
  TDataSet* ds = GetDataSetComponent();
  if (ds == nullptr) return;
  FDataSetList->IntfSetSelections(FDataSetList->IntfCreateSelectionList());
  // The names first: creating fields refreshes the definitions.
  std::vector<String> names;
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) names.push_back(ds->FieldDefs()[i].Name);
  for (const String& name : names) {
    // Fields that already exist are left alone. The first error is shown and ends the loop, so the
    // user does not get the same message for each remaining field.
    if (FieldByName(name, smFieldName) != nullptr) continue;
    String error;
    CreateFieldComponent(name, true, error);
    if (!error.empty()) {
      MessageDlg(error, 0);
      break;
    }
  }
}

void TDataSetAttr::IntfCreateNewField() {
  TDataSet* ds = GetDataSetComponent();
  if (ds == nullptr) return;
  std::unique_ptr<TDSDesigner> made;
  TDSDesigner* fieldDesigner = FieldDesigner(made);
  IDesigner* root = FindRootDesigner(ds);
  TDefineField dialog(fieldDesigner, root);
  dialog.SetDataset(ds);
  // Three kinds of field are offered at all times, and each further kind the designer supports
  // adds a column; with both supported there are five.
  dialog.Columns = 3;
  if (fieldDesigner->SupportsInternalCalc()) {
    dialog.FieldKinds.push_back(SFKInternalCalc);
    ++dialog.Columns;
  }
  if (fieldDesigner->SupportsAggregates()) {
    dialog.FieldKinds.push_back(SFKAggregate);
    ++dialog.Columns;
  }
  if (dialog.ShowModal() == mrOk) {
    if (root != nullptr) {
      TRwbUtils::SelectComponent(root, ds, false);
      root->Modified();
      if (dialog.CreatedField != nullptr) TRwbUtils::SelectComponent(root, dialog.CreatedField, false);
    }
    fieldDesigner->DataEvent(deFieldListChange, 0);
  }
}

// Returns 1 if the field is inherited and was refused, otherwise 0. An error during the deletion
// is shown to the user and does not change the 0.
int TDataSetAttr::DeleteFieldComponent(TField* field) {
  if (!CheckFieldDelete(field)) return 1;
  TDataSet* ds = GetDataSetComponent();
  RWB_ASSERT(ds != nullptr, "DataSetComponent is nil");
  std::unique_ptr<TDSDesigner> made;
  TDSDesigner* designer = FieldDesigner(made);
  IDesigner* root = FindRootDesigner(ds);
  try {
    designer->BeginDesign();
    try {
      // Where a form designer exists it has to do the deletion, so that it can handle its own
      // records of the component; a plain delete is left for fields without one.
      if (auto* d = dynamic_cast<TDesigner*>(root); d != nullptr && field != nullptr)
        d->DeleteComponent(field);
      else
        delete field;
    } catch (...) {
      designer->EndDesign();
      throw;
    }
    designer->EndDesign();
  } catch (const std::exception& e) {
    MessageDlg(e.what(), 0);
  }
  if (root != nullptr) root->Modified();
  designer->DataEvent(deFieldListChange, 0);
  return 0;
}

int TDataSetAttr::IntfDeleteFieldComponent(const WideString& componentName) {
  const bool plain = dynamic_cast<TCustomKdDataSet*>(GetComponent()) == nullptr;
  if (plain) SaveFieldDefsInfo();
  int result = 0;
  if (TFieldAttr* a = FieldByName(N(componentName), smName)) {
    TIntf<IRwbFieldAttr> hold = TIntf<IRwbFieldAttr>::Share(a);
    // Forgetting the pointer forces the next line to find the field again by name on its form.
    // Only a field that is really there gets deleted, not one remembered from earlier.
    a->ComponentFreed(a->FComponent);
    result = DeleteFieldComponent(a->GetFieldComponent());
  }
  if (plain) RestoreFieldDefsInfo();
  return result;
}

int TDataSetAttr::IntfCreateControl(const WideString& targetName, const WideString& formName, int x, int y,
                                    bool withLabel) {
  TCustomComponentAttr::IntfCreateControl(targetName, formName, x, y, withLabel);
  TComponent* target = GetTargetComponent(N(targetName), N(formName));
  return InternalCreateControl(target, FindRootDesigner(target), x, y, withLabel);
}

int TDataSetAttr::InternalCreateControl(TComponent* target, IDesigner* designer, int x, int y,
                                        bool withLabel) {
  TComponent* c = GetComponent();
  TDataSet* ds = dynamic_cast<TDataSet*>(c);
  if (c == nullptr || designer == nullptr) return 0;
  // As for single fields, the units must be linked before a control on one form can use a data set
  // on another; a refusal returns 0.
  if (!designer->IsComponentLinkable(c->Owner())) {
    const String rootName = designer->GetRoot() ? designer->GetRoot()->Name : String();
    const String ownerName = c->Owner() ? c->Owner()->Name : String();
    if (MessageDlg(Format(SDSLinkForms, {rootName, ownerName}), 0) != mrYes) return 0;
    designer->MakeComponentLinkable(c->Owner());
  }
  TIntf<IRwbDataSetAttr> self = TIntf<IRwbDataSetAttr>::Share(this);
  int result = 0;
  switch (FCtrlCreationMode) {
    case ccmDataGridView: {
      TIntf<IRwbBindableControlInfo> item = GetCurrentMenuItem();
      const String className = item ? N(item->GetClassName()) : String();
      // The request comes before the class lookup, because a class can be found only once it is
      // registered.
      TRwbUtils::EnsurePackageLoaded(className);
      if (className.empty()) return 0;
      const TPublishedInfo* info = FindPublishedClass(className);
      if (info == nullptr) throw ERwbhubException(Format(LoadResString(sControlNotInstalled), {className}));
      int width = 0, height = 0;
      // -1 for both coordinates means that the designer is to choose the place. The size then
      // stays 0; otherwise a throwaway instance supplies the class's default size.
      if (!(x == -1 && y == -1) && info->Create) {
        std::unique_ptr<TComponent> probe(info->Create(nullptr));
        if (auto* pc = dynamic_cast<TControl*>(probe.get())) {
          width = pc->Width;
          height = pc->Height;
        }
      }
      TComponent* made = designer->CreateComponent(className, target, x, y, width, height);
      auto* control = dynamic_cast<TControl*>(made);
      if (control != nullptr) {
        // The designer may have placed the control elsewhere, so the real position is read back
        // before a data source is put near it.
        x = control->Left;
        y = control->Top;
      }
      TDataSource* source = FDataSetList->GetDataSource(designer, ds, target, x, y);
      // Some grids keep their data in a view of their own, found here by the grid's name plus a
      // fixed ending. The data source must then go to the view's DataController and not only to
      // the grid.
      if (TComponent* root = designer->GetRoot())
        if (TComponent* view = root->FindComponent(made->Name + "DBTableView1"))
          if (TPersistent* controller = GetClassProp(view, "DataController"))
            SetClassProp(controller, "DataSource", source);
      // The property is found by its type, so controls that call it something other than
      // "DataSource" are bound as well.
      const String prop = TRwbUtils::GetPropNameByClassType(*made, "TDataSource");
      if (!prop.empty()) SetClassProp(made, prop, source);
      result = control ? control->Top + control->Height : 0;
      break;
    }
    // One control per field, placed one below the other with a gap of 5: a control at 10 with
    // height 21 ends at 31, and the next starts at 36. Existing field components take precedence;
    // the definitions are used only when there are none.
    case ccmDetails: {
      if (GetFieldCount() > 0) {
        for (int i = 0; i < GetFieldCount(); ++i) {
          TIntf<IRwbFieldAttr> hold = TIntf<IRwbFieldAttr>::Share(GetField(i));
          if (TControl* made = GetField(i)->CreateControl(target, designer, x, y, withLabel)) {
            result = made->Top + made->Height;
            y = result + 5;
          }
        }
      } else {
        for (int i = 0; i < FFieldDefsList.Count(); ++i) {
          TIntf<IRwbFieldDefAttr> hold = TIntf<IRwbFieldDefAttr>::Share(FFieldDefsList.Get(i));
          const String targetName = target ? target->Name : String();
          // The other CreateControl takes names instead of pointers. A target without an owner is
          // a root, so its own name also serves as the form name.
          const String ownerName = target && target->Owner() ? target->Owner()->Name : targetName;
          const int bottom =
              FFieldDefsList.Get(i)->CreateControl(targetName, ownerName, designer, x, y, withLabel);
          if (bottom != 0) {
            result = bottom;
            y = result + 5;
          }
          if (i >= FFieldDefsList.Count()) break;
        }
      }
      break;
    }
    case ccmNone: return 0;
  }
  return result;
}

void TDataSetAttr::IntfPreviewData() {
  TDataSet* ds = GetDataSetComponent();
  if (ds == nullptr) return;
  // The preview window is created on first use and kept, so later calls show the same window with
  // the current data set.
  if (!FDataPreview) FDataPreview = std::make_unique<TfmDataPreview>();
  FDataPreview->SetDataSet(ds);
  FDataPreview->Caption = Format("Data Preview {%s.%s}", {TRwbUtils::GetOwnerName(ds), ds->Name});
  FDataPreview->Show();
}

// ---- form and connection attributes, menu items

void TFormAttr::IntfEdit() {
  if (TFormEditor* e = FSvcManager ? FSvcManager->GetEditorByFileName(FUnitName) : nullptr) e->Show();
}

void TConnectionAttr::SetComponent(TComponent* component) {
  TCustomComponentAttr::SetComponent(component);
  if (component == nullptr) return;
  auto* conn = dynamic_cast<TCustomKdConnection*>(component);
  if (conn == nullptr) throw EInvalidCast("Invalid class typecast");
  // The state is remembered so that InternalOnItemModified can tell a change of connection state
  // from other modifications.
  FConnected = conn->Connected();
}

// The live component's names are preferred; the stored names step in when the component or its
// owner is missing or has no name.
WideString TConnectionAttr::GetSessionName() {
  TComponent* c = GetComponent();
  if (c != nullptr && c->Owner() != nullptr && !c->Name.empty() && !c->Owner()->Name.empty())
    return W(FDataSetList->MakeSessionName(c->Name, c->Owner()->Name));
  return W(FDataSetList->MakeSessionName(FComponentName, FFormName));
}

TDesignerMenuItem::~TDesignerMenuItem() { FItemList.clear(); }

IMenuItem* TDesignerMenuItem::GetItem(int index) const { return FItemList.at(size_t(index)).Get(); }

// The list takes a reference to the item, and the returned pointer is merely borrowed. An index
// outside the list appends: with three entries, 1 inserts before the second, while -1 or 7 goes to
// the end. AddItem and AddLine rely on -1 for this.
IMenuItem* TDesignerMenuItem::Put(int index, TDesignerMenuItem* item) {
  TIntf<TDesignerMenuItem> ref = TIntf<TDesignerMenuItem>::Share(item);
  if (index < 0 || index > int(FItemList.size())) index = int(FItemList.size());
  FItemList.insert(FItemList.begin() + index, ref);
  return item;
}

IMenuItem* TDesignerMenuItem::AddItem(const String& caption, TShortCut shortCut, bool checked, bool enabled,
                                      std::function<void(TMenuItem*)> onClick, int helpContext,
                                      const String& name) {
  return InsertItem(-1, caption, shortCut, checked, enabled, std::move(onClick), helpContext, name);
}

IMenuItem* TDesignerMenuItem::AddItem(TAction* action, const String& name) {
  return InsertItem(-1, action, name);
}

IMenuItem* TDesignerMenuItem::InsertItem(int index, const String& caption, TShortCut shortCut, bool checked,
                                         bool enabled, std::function<void(TMenuItem*)> onClick,
                                         int helpContext, const String&) {
  auto* item = new TDesignerMenuItem();
  item->Caption = caption;
  item->ShortCut = shortCut;
  item->Checked = checked;
  item->Enabled = enabled;
  item->OnClick = std::move(onClick);
  item->HelpContext = helpContext;
  return Put(index, item);
}

IMenuItem* TDesignerMenuItem::InsertItem(int index, TAction* action, const String&) {
  auto* item = new TDesignerMenuItem();
  item->Action = action;
  return Put(index, item);
}

IMenuItem* TDesignerMenuItem::AddLine(const String& name) { return InsertLine(-1, name); }

IMenuItem* TDesignerMenuItem::InsertLine(int index, const String&) {
  auto* item = new TDesignerMenuItem();
  item->Caption = "-";
  return Put(index, item);
}

// An attached action overrides the item's own caption, so a change to the action shows without
// touching the item.
String TDesignerMenuItem::GetCaption() const {
  if (auto* a = dynamic_cast<TAction*>(Action)) return a->Caption;
  return Caption;
}

void TDesignerMenuItem::ClickItem() {
  if (auto* a = dynamic_cast<TAction*>(Action); a != nullptr && a->OnExecute) a->OnExecute(a);
}

// ---- TComponentList

TRwbObjectList<TCustomComponentAttr>& TComponentList::BuildComponentList(
    TFormEditor* formEditor, const std::vector<TClassTest>& classes) {
  // Set first, because StrProc derives the unit name from it.
  FFormEditor = formEditor;
  Clear();
  if (formEditor == nullptr) return FItem;
  TComponent* root = formEditor->GetRoot();
  // A dormant designer has to be brought back before its components can be read, and the root must
  // then be asked for again because the earlier one may be missing.
  if (root == nullptr || formEditor->Designer().IsDormant()) {
    formEditor->Designer().Resurrect();
    root = formEditor->GetRoot();
  }
  if (root == nullptr) return FItem;
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    // The tests are tried in order, and the first hit ends the loop, so a component gets one
    // wrapper even if several tests accept it.
    for (const TClassTest& test : classes)
      if (test(c)) {
        StrProc(c);
        break;
      }
  }
  return FItem;
}

void TComponentList::StrProc(TComponent* component) {
  RWB_ASSERT(bool(FCustomComponentAttrClass), "Assertion failure");
  TCustomComponentAttr* a = FCustomComponentAttrClass(component, FSvcManager, FDataSetList);
  // The list becomes the owner at once, so the wrapper is not lost if a later step throws.
  FItem.Add(a);
  // The order matters: form and unit names let the wrapper find its component, SetComponent
  // attaches it, and SetComponentName comes last because the search for an ancestor needs the
  // component.
  a->SetFormName(TRwbUtils::GetOwnerName(component));
  TProject* project = FSvcManager ? FSvcManager->GetActivePrj() : nullptr;
  const bool cpp = project != nullptr && SameText(project->Personality, "CPlusPlusBuilder.Personality");
  // The editor reports the name of the form file, but wrappers are keyed by unit: "Unit1.dfm"
  // becomes "Unit1.pas", or "Unit1.CPP" in a C++ project. Later comparisons with module names
  // mostly ignore case.
  a->FUnitName = ChangeFileExt(FFormEditor ? FFormEditor->FileName() : String(), cpp ? ".CPP" : ".pas");
  a->SetComponent(component);
  a->SetComponentName(component->Name);
  if (auto* ds = dynamic_cast<TDataSetAttr*>(a)) {
    ds->FSessionName = TRwbUtils::ExtractConnectionName(component);
    // Fields and definitions exist only for real data sets, not for the other two kinds that share
    // the wrapper.
    if (dynamic_cast<TDataSet*>(component) != nullptr) {
      ds->IntfUpdateFields();
      ds->IntfUpdateFieldDefs();
    }
  }
}

// ---- notifiers

TRwbCustomNotifier::TRwbCustomNotifier(const String& className) : FClass(className) {
  TRwbUtils::AddLogMessage(W("Notifier " + className + ".Create"));
}

TRwbCustomNotifier::~TRwbCustomNotifier() { TRwbUtils::AddLogMessage(W("Notifier " + FClass + ".Destroy")); }

// The owner list is asked to clear the position, which keeps the indexes of the other notifiers
// valid. Once FOwner is null, a second call does nothing.
void TRwbCustomNotifier::ClearSlot() {
  if (FOwner != nullptr) FOwner->ClearSlot(FOwnerIndex);
  FOwner = nullptr;
}

int TNotifierList::IndexOfName(const String& name) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[size_t(i)] != nullptr && FItems[size_t(i)]->FName == name) return i;
  return -1;
}

// The callbacks are erased before Destroyed is called, so no handler runs during shutdown.
// Destroyed then unregisters the notifier, which can free it, so n is not used afterwards. The
// loop goes by index, because the notifier clears its own slot on the way.
void TNotifierList::Clear() {
  for (int i = 0; i < Count(); ++i) {
    TRwbCustomNotifier* n = FItems[size_t(i)];
    if (n == nullptr) continue;
    n->EraseCallback();
    if (auto* o = dynamic_cast<IOTANotifier*>(n)) o->Destroyed();
  }
  FItems.clear();
}

namespace {
template <typename N>
void Attach(N* n, TNotifierList* owner) {
  // The list stores a plain pointer, and the notifier remembers its position so that ClearSlot can
  // take it out before the object goes.
  n->FOwner = owner;
  n->FOwnerIndex = owner ? owner->Add(n) : -1;
}
}  // namespace

TFormNotifier* TFormNotifier::Create(TFormEditor* formEditor, TNotifierList* owner) {
  // The shared pointer given to the form editor is what keeps the notifier alive after this
  // function returns; the pointer handed back is borrowed and ends when the editor lets go.
  auto n = std::make_shared<TFormNotifier>(formEditor);
  n->FName = formEditor->FileName();
  n->FIndex = formEditor->Notifiers.Add(n);
  Attach(n.get(), owner);
  return n.get();
}

TFormNotifier::~TFormNotifier() {
  if (FIndex >= 0 && FFormEditor != nullptr) {
    // The index is reset before Remove, so a call coming back into this object finds it already
    // unregistered.
    const int index = std::exchange(FIndex, -1);
    FFormEditor->Notifiers.Remove(index);
  }
}

void TFormNotifier::FormActivated() {
  if (FOnFormActivated) FOnFormActivated(this);
}
void TFormNotifier::FormSaving() {
  if (FOnFormSaving) FOnFormSaving(this);
}
void TFormNotifier::Modified() {
  if (FOnModified) FOnModified(this);
}
void TFormNotifier::ComponentRenamed(TComponent* component, const String& oldName, const String& newName) {
  if (FOnComponentRenamed) FOnComponentRenamed(this, component, oldName, newName);
}

void TFormNotifier::Destroyed() {
  if (FIndex < 0 || FFormEditor == nullptr) return;
  // The handler must run while FFormEditor is still set, because TSvcManager reads the editor from
  // the sender to drop its own pointers to it.
  if (FOnDestroyed) FOnDestroyed(this);
  const int index = std::exchange(FIndex, -1);
  TFormEditor* editor = std::exchange(FFormEditor, nullptr);
  ClearSlot();
  // Removal can release the last reference to this notifier, so it comes last and uses local
  // copies only.
  editor->Notifiers.Remove(index);
}

void TFormNotifier::EraseCallback() {
  FOnComponentRenamed = nullptr;
  FOnDestroyed = FOnFormActivated = FOnFormSaving = FOnModified = nullptr;
  TRwbUtils::AddLogMessage(W("Notifier " + FClass + ".EraseCallBack"));
}

TIdeNotifier* TIdeNotifier::Create(TIDEServices* services, TNotifierList* owner) {
  auto n = std::make_shared<TIdeNotifier>(services);
  n->FName = "IDENotifier";
  if (services != nullptr) n->FIndex = services->Notifiers.Add(n);
  Attach(n.get(), owner);
  return n.get();
}

TIdeNotifier::~TIdeNotifier() {
  if (FIndex >= 0 && FServices != nullptr) FServices->Notifiers.Remove(std::exchange(FIndex, -1));
}

void TIdeNotifier::FileNotification(TOTAFileNotification code, const String& fileName, bool& cancel) {
  if (FOnFileNotification) FOnFileNotification(this, code, fileName, cancel);
}
void TIdeNotifier::BeforeCompile(bool& cancel) {
  if (FOnBeforeCompile) FOnBeforeCompile(this, cancel);
}
void TIdeNotifier::AfterCompile(bool succeeded) {
  if (FOnAfterCompile) FOnAfterCompile(this, succeeded);
}

void TIdeNotifier::Destroyed() {
  if (FIndex < 0 || FServices == nullptr) return;
  const int index = std::exchange(FIndex, -1);
  TIDEServices* services = std::exchange(FServices, nullptr);
  // The handler is copied and the notifier detached first, so the handler meets an object that is
  // already unregistered from the list. As with the form notifier, Remove stands last because it
  // may free this object.
  auto onDestroyed = FOnDestroyed;
  ClearSlot();
  if (onDestroyed) onDestroyed(this);
  services->Notifiers.Remove(index);
}

void TIdeNotifier::EraseCallback() {
  FOnFileNotification = nullptr;
  FOnDestroyed = nullptr;
  FOnBeforeCompile = nullptr;
  FOnAfterCompile = nullptr;
  TRwbUtils::AddLogMessage(W("Notifier " + FClass + ".EraseCallBack"));
}

TModuleNotifier* TModuleNotifier::Create(TModule* module, TNotifierList* owner) {
  auto n = std::make_shared<TModuleNotifier>(module);
  n->FName = module->FileName();
  n->FIndex = module->Notifiers.Add(n);
  Attach(n.get(), owner);
  return n.get();
}

TModuleNotifier::~TModuleNotifier() {
  if (FIndex >= 0 && FModule != nullptr) FModule->Notifiers.Remove(std::exchange(FIndex, -1));
}

// The handler receives the old name before it is overwritten. FName must follow the module, since
// IndexOfName uses it to prevent a second notifier for the same file.
void TModuleNotifier::ModuleRenamed(const String& newName) {
  if (FOnModuleRenamed) FOnModuleRenamed(this, FName, newName);
  FName = newName;
}

void TModuleNotifier::Destroyed() {
  if (FIndex < 0 || FModule == nullptr) return;
  const int index = std::exchange(FIndex, -1);
  TModule* module = std::exchange(FModule, nullptr);
  // The handler is moved to a local variable because the members are cleared before it runs. FName
  // is still intact, and TSvcManager needs it to see whether the module was a project.
  auto onDestroyed = FOnDestroyed;
  FOnDestroyed = nullptr;
  FOnModuleRenamed = nullptr;
  ClearSlot();
  if (onDestroyed) onDestroyed(this);
  module->Notifiers.Remove(index);
}

void TModuleNotifier::EraseCallback() {
  FOnDestroyed = nullptr;
  FOnModuleRenamed = nullptr;
  TRwbUtils::AddLogMessage(W("Notifier " + FClass + ".EraseCallBack"));
}

void TDesignNotification::ItemDeleted(IDesigner* designer, TPersistent* item) {
  if (FOnItemDeleted) FOnItemDeleted(this, designer, item);
}
void TDesignNotification::ItemInserted(IDesigner* designer, TPersistent* item) {
  if (FOnItemInserted) FOnItemInserted(this, designer, item);
}
void TDesignNotification::ItemsModified(IDesigner* designer) {
  if (FOnItemsModified) FOnItemsModified(this, designer);
}
// The designer is remembered even if no handler is set; GetActiveDesigner falls back on it when
// there is no active root.
void TDesignNotification::SelectionChanged(IDesigner* designer, const IDesignerSelections& selection) {
  FDesigner = designer;
  if (FOnSelectionChanged) FOnSelectionChanged(this, selection);
}
void TDesignNotification::DesignerOpened(IDesigner* designer, bool) {
  FDesigner = designer;
  if (FOnDesignerInitialized) FOnDesignerInitialized(this, designer);
}
void TDesignNotification::DesignerClosed(IDesigner* designer, bool) {
  // The designer held goes: it is not asked for anything any more.
  if (FDesigner == designer) FDesigner = nullptr;
  if (FOnDesignerClosed) FOnDesignerClosed(this, designer);
}

const char* FileNotificationName(TOTAFileNotification code) {
  // The names are looked up by the number of the code, so their order must match the enumeration.
  // Codes beyond the table come out as "ofnUnknown" in the log.
  static const char* names[] = {"ofnFileOpening",         "ofnFileOpened",         "ofnFileClosing",
                                "ofnDefaultDesktopLoad",  "ofnDefaultDesktopSave", "ofnProjectDesktopLoad",
                                "ofnProjectDesktopSave",  "ofnPackageInstalled",   "ofnPackageUninstalled",
                                "ofnActiveProjectChanged"};
  const int i = int(code);
  return i >= 0 && i < int(std::size(names)) ? names[i] : "ofnUnknown";
}

// ---- TSvcManager

TSvcManager::TSvcManager(TIntf<IRwbEvents> events, TDataSetList* owner)
    : FServices(&TIDEServices::Instance()),
      FEvents(std::move(events)),
      FDataSetList(owner),
      FNotifierList(std::make_unique<TNotifierList>()) {
  TRwbUtils::AddLogMessage(u"Try create TSvcManager instance...");
  TIdeNotifier* n = TIdeNotifier::Create(FServices, FNotifierList.get());
  n->FOnFileNotification = [this](TIdeNotifier* s, TOTAFileNotification c, const String& f, bool& cancel) {
    FileNotification(s, c, f, cancel);
  };
  FDesignNotification = std::make_shared<TDesignNotification>();
  RegisterDesignNotification(FDesignNotification);
  FDesignNotification->FOnDesignerInitialized = [](TDesignNotification*, IDesigner*) {};
  // The manager holds plain pointers to form editors. They are dropped when the designer closes,
  // before somebody could follow them.
  FDesignNotification->FOnDesignerClosed = [this](TDesignNotification*, IDesigner* d) {
    if (FActiveFormEditor != nullptr && &FActiveFormEditor->Designer() == d) FActiveFormEditor = nullptr;
    if (FOldActiveFormEditor != nullptr && &FOldActiveFormEditor->Designer() == d)
      FOldActiveFormEditor = nullptr;
  };
  FDesignNotification->FOnSelectionChanged = [this](TDesignNotification*, const IDesignerSelections& s) {
    // The member is read at the time of the event, so TDataSetList can set its handler after this
    // constructor has finished.
    if (FOnSelectionChanged) FOnSelectionChanged(this, s);
  };
  TRwbUtils::AddLogMessage(u"TSvcManager instance created.");
}

TSvcManager::~TSvcManager() {
  // The notifiers still registered go first: none may call into a freed
  // services wrapper.
  FNotifierList->Clear();
  UnregisterDesignNotification(FDesignNotification);
  FDesignNotification.reset();
}

TModuleServices* TSvcManager::GetModuleSvc() const {
  return FServices ? &FServices->ModuleServices : nullptr;
}

// Besides returning the project this refreshes FProjectName, and GetActiveProjectName calls it for
// just that reason. Without a project the name becomes empty.
TProject* TSvcManager::GetActivePrj() {
  TModuleServices* ms = GetModuleSvc();
  TProject* p = ms ? ms->GetActiveProject() : nullptr;
  FProjectName = p ? ExtractFileName(p->FileName) : String();
  return p;
}

bool TSvcManager::IsModuleFromProject(const String& fileName) { return GetModuleInfo(fileName) != nullptr; }

// The pointer leads into the project's own list of modules and should be used at once, before
// modules are added or removed. File names are compared without regard to case.
const TModuleInfo* TSvcManager::GetModuleInfo(const String& fileName) {
  TModuleServices* ms = GetModuleSvc();
  TProject* p = ms ? ms->GetActiveProject() : nullptr;
  if (p == nullptr) return nullptr;
  for (const TModuleInfo& m : p->ModuleInfos)
    if (SameText(m.FileName, fileName)) return &m;
  return nullptr;
}

// Either the form name or the file name is enough here, and both must match exactly, including
// case.
const TModuleInfo* TSvcManager::FindModuleInfo(const String& formName, const String& fileName) {
  TModuleServices* ms = GetModuleSvc();
  TProject* p = ms ? ms->GetActiveProject() : nullptr;
  if (p == nullptr) return nullptr;
  for (const TModuleInfo& m : p->ModuleInfos)
    if (m.FormName == formName || m.FileName == fileName) return &m;
  return nullptr;
}

// An error while opening becomes a null result. A module that could be opened gets its notifier
// here, so callers need not add one.
TModule* TSvcManager::OpenModule(const TModuleInfo& info) {
  TModule* m = nullptr;
  try {
    if (TModuleServices* ms = GetModuleSvc()) m = ms->OpenModuleFromInfo(info);
  } catch (...) {
    m = nullptr;
  }
  if (m != nullptr) AddModuleNotifier(m);
  return m;
}

// Modules of the active project are opened if need be; other files are only found with FindModule.
TModule* TSvcManager::OpenModule(const String& fileName) {
  if (const TModuleInfo* info = GetModuleInfo(fileName)) return OpenModule(*info);
  TModule* m = nullptr;
  try {
    if (TModuleServices* ms = GetModuleSvc()) m = ms->FindModule(fileName);
  } catch (...) {
    m = nullptr;
  }
  if (m != nullptr) AddModuleNotifier(m);
  return m;
}

TFormEditor* TSvcManager::GetFormEditor(TModule* module) const {
  return module ? module->FormEditor() : nullptr;
}

TFormEditor* TSvcManager::GetEditorByFileName(const String& fileName) const {
  TModuleServices* ms = GetModuleSvc();
  return ms ? GetFormEditor(ms->FindModule(fileName)) : nullptr;
}

// Setting null keeps the former editor in FOldActiveFormEditor untouched, so it is not lost when
// the active one merely goes away.
void TSvcManager::SetActiveFormEditor(TFormEditor* editor) {
  if (editor != nullptr) FOldActiveFormEditor = FActiveFormEditor;
  FActiveFormEditor = editor;
}

void TSvcManager::FormEditorGone(TFormEditor* editor) {
  if (FActiveFormEditor == editor) FActiveFormEditor = nullptr;
  if (FOldActiveFormEditor == editor) FOldActiveFormEditor = nullptr;
}

void TSvcManager::SearchValidFormEditor() {
  TModuleServices* ms = GetModuleSvc();
  TFormEditor* found = nullptr;
  const String current = ms && ms->CurrentModule ? ms->CurrentModule->FileName() : String();
  // The first module other than the current one that has a form wins; modules without a form leave
  // found at null and the loop goes on. If none qualifies, the active editor becomes null.
  for (int i = 0; ms != nullptr && i < ms->ModuleCount() && found == nullptr; ++i) {
    if (ms->Modules(i)->FileName() == current) continue;
    found = ms->Modules(i)->FormEditor();
  }
  SetActiveFormEditor(found);
}

TComponent* TSvcManager::FindComponent(const String& name, TFormEditor* formEditor) const {
  TFormEditor* e = formEditor ? formEditor : FActiveFormEditor;
  return e ? e->FindComponent(name) : nullptr;
}

IDesigner* TSvcManager::GetActiveDesigner() const {
  if (IDesigner* d = ActiveRoot()) return d;
  return FDesignNotification ? FDesignNotification->FDesigner : nullptr;
}

void TSvcManager::AddFormNotifier(TModule* module) {
  TFormEditor* e = GetFormEditor(module);
  // One notifier per file name. The check lets callers ask again for modules they have already
  // met.
  if (e == nullptr || FNotifierList->IndexOfName(e->FileName()) != -1) return;
  TFormNotifier* n = TFormNotifier::Create(e, FNotifierList.get());
  n->FOnComponentRenamed = [this](TFormNotifier* s, TComponent* c, const String& o, const String& nn) {
    if (FComponentRenamed) FComponentRenamed(s, c, o, nn);
  };
  n->FOnFormActivated = [this](TFormNotifier* s) { FormActivated(s); };
  n->FOnDestroyed = [this](TFormNotifier* s) { FormEditorGone(s->FFormEditor); };
}

void TSvcManager::AddModuleNotifier(TModule* module) {
  if (module == nullptr) return;
  // Form files get no module notifier; the unit that belongs to the form is watched instead.
  if (SameText(ExtractFileExt(module->FileName()), LoadResString(sDFM))) return;
  if (FNotifierList->IndexOfName(module->FileName()) != -1) return;
  TModuleNotifier* n = TModuleNotifier::Create(module, FNotifierList.get());
  n->FOnModuleRenamed = [this](TModuleNotifier* s, const String& o, const String& nn) {
    ModuleRenamed(s, o, nn);
  };
  n->FOnDestroyed = [this](TModuleNotifier* s) { ModuleDestroyed(s); };
}

void TSvcManager::RegisterProjectNotifier() {
  // The flag must be reset when a project opens, because the deferred callbacks do not start their
  // timers while it is set.
  FProjectDestroyed = false;
  TModuleServices* ms = GetModuleSvc();
  TProject* p = GetActivePrj();
  if (ms == nullptr || p == nullptr) return;
  TModule* m = ms->FindModule(p->FileName);
  if (m == nullptr) m = ms->OpenModule(p->FileName);
  AddModuleNotifier(m);
}

void TSvcManager::FormActivated(TFormNotifier* sender) {
  SetActiveFormEditor(sender->FFormEditor);
  if (FEvents) FEvents->ShowMainForm();
  if (FFormActivated) FFormActivated(sender);
}

// A renamed project changes the stored project name and goes straight to the events interface;
// other modules go to the handler that corrects the unit names in the model.
void TSvcManager::ModuleRenamed(TModuleNotifier* sender, const String& oldName, const String& newName) {
  if (TRwbUtils::IsProject(W(newName))) {
    FProjectName = ExtractFileName(newName);
    if (FEvents) FEvents->OnProjectRenamed(W(newName));
  } else if (FOnModuleRenamed) {
    FOnModuleRenamed(sender, oldName, newName);
  }
}

void TSvcManager::ModuleDestroyed(TModuleNotifier* sender) {
  // Other modules also end up here, but only the end of the project matters. The flag is set
  // before the handler runs, so that no new timer starts while the model is being emptied.
  if (!TRwbUtils::IsProject(W(sender->FName))) return;
  FProjectDestroyed = true;
  if (FOnProjectDestroyed) FOnProjectDestroyed(sender);
  FProjectName.clear();
  if (FEvents) FEvents->OnProjectRenamed(WideString());
}

void TSvcManager::FileNotification(TIdeNotifier* sender, TOTAFileNotification code, const String& fileName,
                                   bool& cancel) {
  Guarded("TSvcManager.FileNotification - failed!", [&] {
    const bool dormant = FDataSetList != nullptr && FDataSetList->IsDormant();
    TRwbUtils::AddLogMessage(
        W(Format("File Notification: FileName: %s,\r\n\t\t\t\t NotifyCode: %s, Dormant status: %s",
                 {fileName, String(FileNotificationName(code)), String(dormant ? "True" : "False")})));
    // The notice has been logged already; in these two states it has no further effect.
    if (dormant || FDisableFileNotifications) return;
    if (FProjectDestroyed) SetActiveFormEditor(nullptr);
    TModuleServices* ms = GetModuleSvc();
    if (code == ofnFileOpened && ms != nullptr) {
      TModule* module = nullptr;
      // An opened unit is taken directly. For an opened form file, the project is asked for a unit
      // of the same name in either language, and the personality decides which one to use.
      if (IsModuleFromProject(fileName) && IsUnitExt(fileName)) {
        module = ms->FindModule(fileName);
      } else if (ExtractFileExt(fileName) == LoadResString(sDFM)) {
        const String pas = ChangeFileExt(fileName, LoadResString(sPAS));
        const String cpp = ChangeFileExt(fileName, LoadResString(sCPP));
        if (IsModuleFromProject(pas) || IsModuleFromProject(cpp)) {
          TProject* p = GetActivePrj();
          const bool isCpp = p != nullptr && p->Personality == "CPlusPlusBuilder.Personality";
          module = ms->FindModule(isCpp ? cpp : pas);
        }
      }
      if (module != nullptr) {
        AddFormNotifier(module);
        AddModuleNotifier(module);
      }
    }
    if (code == ofnFileClosing && IsUnitExt(fileName) && !FProjectDestroyed) {
      if (ms != nullptr && ms->CurrentModule != nullptr) SetActiveFormEditor(ms->CurrentModule->FormEditor());
      if (FConfigurationService && _GetScanAll(FConfigurationService.Get()))
        if (const TModuleInfo* info = GetModuleInfo(fileName)) OpenModule(*info);
      // Three steps in fixed order: the data sets of the file are marked, the events interface is
      // told while they still exist, and only then are they removed.
      if (FDataSetList != nullptr) FDataSetList->PrepareDelete(fileName);
      if (FEvents) FEvents->OnRefreshDatasetList(W(fileName), rmRemove);
      if (FDataSetList != nullptr) FDataSetList->DeleteItems();
    }
    if (code == ofnPackageInstalled && FOnPackageInstalled) FOnPackageInstalled(sender);
    if (FFileNotification) FFileNotification(sender, code, fileName, cancel);
  });
}

// ---- deferred callbacks

TDefferedCallback::TDefferedCallback(TDataSetList* list, uint32_t interval)
    : FDataSetList(list), FTimer(std::make_unique<TTimer>(nullptr)) {
  // The timer is created switched off; it first runs when ResetTimer is called by an added item.
  FTimer->SetEnabled(false);
  FTimer->SetInterval(interval);
  FTimer->OnTimer = [this](TTimer*) { OnTimer(); };
}

TDefferedCallback::~TDefferedCallback() = default;

// Switching the timer off and on restarts its interval, so a burst of changes leads to a single
// run after the last one. When the project has been destroyed the timer stays off.
void TDefferedCallback::ResetTimer() {
  FTimer->SetEnabled(false);
  if (!FDataSetList->SvcManager().ProjectDestroyed()) FTimer->SetEnabled(true);
}

void TDefferdDeleteDataSet::AddItem(TCustomComponentAttr* attr, bool) {
  ResetTimer();
  // Only a mark is set here; the wrapper stays in the list until the timer runs. A null attr still
  // counts, so the run takes place.
  if (attr != nullptr) attr->FDeleted = true;
  ++FCount;
}

void TDefferdDeleteDataSet::OnTimer() {
  FTimer->SetEnabled(false);
  Guarded("TDefferdDeleteDataSet.Timer - failed!", [&] {
    try {
      if (FCount > 0) {
        // The event comes before the removal, so its receiver can still read the marked wrappers.
        // The counter is reset even after an error, so the same batch is not tried again.
        if (FDataSetList->Events()) FDataSetList->Events()->OnComponentDelete();
        FDataSetList->DeleteItems();
      }
    } catch (...) {
      FCount = 0;
      throw;
    }
    FCount = 0;
  });
}

void TDefferedFieldCallback::AddItem(TCustomComponentAttr* attr, bool) {
  ResetTimer();
  auto* ds = dynamic_cast<TDataSetAttr*>(attr);
  if (ds == nullptr) return;
  // Each data set is listed once, however many of its fields change before the timer runs. The
  // reference keeps the wrapper alive for that time.
  for (const auto& a : FDataSetAttrList)
    if (a.Get() == ds) return;
  FDataSetAttrList.push_back(TIntf<TDataSetAttr>::Share(ds));
}

// Called when a data set leaves the model, so that no refresh is sent for one that has been
// removed.
void TDefferedFieldCallback::Forget(TDataSetAttr* attr) {
  FDataSetAttrList.erase(std::remove_if(FDataSetAttrList.begin(), FDataSetAttrList.end(),
                                        [&](const TIntf<TDataSetAttr>& a) { return a.Get() == attr; }),
                         FDataSetAttrList.end());
}

void TDefferedFieldCallback::OnTimer() {
  FTimer->SetEnabled(false);
  Guarded("TDefferedAddField.Timer - failed!", [&] {
    TIntf<IRwbEvents> events = FDataSetList->Events();
    if (!events || FDataSetAttrList.empty()) return;
    // The batch is taken out before it is processed. Data sets added by a reaction to the events
    // below go into the empty list and wait for the next run instead of disturbing this loop.
    std::vector<TIntf<TDataSetAttr>> pending = std::move(FDataSetAttrList);
    FDataSetAttrList.clear();
    auto finish = [&] {
      // The end of the update must also be reported after an error, or the receiver would stay in
      // its update state. Actions 0 and 3 pass 1, the others 0.
      if (FNeedBeginUpdate) events->EndUpdate((FAction == 0 || FAction == 3) ? 1 : 0);
    };
    if (FNeedBeginUpdate) events->BeginUpdate();
    try {
      for (const TIntf<TDataSetAttr>& a : pending) {
        TIntf<IRwbDataSetAttr> intf = TIntf<IRwbDataSetAttr>::Share(a.Get());
        events->OnRefreshChildObject(intf, WideString(), FAction);
        // Only the list created with action 4 goes on to remove fields; for the others the refresh
        // event was all.
        if (FAction != 4) continue;
        events->BeginDelete();
        try {
          // Goes backwards because DeleteField shortens the list, and tests the position again in
          // case more than one entry has gone.
          for (int i = a->GetFieldCount() - 1; i >= 0; --i)
            if (i < a->GetFieldCount() && a->GetField(i)->FDeleted) a->DeleteField(a->GetField(i));
        } catch (...) {
          events->EndDelete();
          throw;
        }
        events->EndDelete();
        // The definitions are compared once the deleted fields are out, and the last event then
        // shows the final state.
        a->UpdateFieldDefs(false);
        events->OnRefreshFieldDefs(intf);
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
}

void TDefferedOnSessionChange::AddItem(TCustomComponentAttr* attr, bool immediate) {
  auto* ds = dynamic_cast<TDataSetAttr*>(attr);
  if (ds == nullptr) return;
  ds->FSessionChanged = true;
  // With immediate set the event is sent now; otherwise several data sets that change together
  // share one event.
  if (immediate)
    OnTimer();
  else
    ResetTimer();
}

void TDefferedOnSessionChange::OnTimer() {
  FTimer->SetEnabled(false);
  Guarded("TDefferedOnSessionChange.OnTimer - failed!", [&] {
    if (FDataSetList->Events()) FDataSetList->Events()->OnSessionChanged();
    FDataSetList->EnableEvent(TDsListDisabledEvent::deOnItemModified);
  });
}

// Takes a field out of the pending list when it is freed.
class TDefferedDescendantFieldCallBack::TFieldWatch : public TComponent {
public:
  explicit TFieldWatch(TDefferedDescendantFieldCallBack* owner)
      : TComponent(nullptr), FOwnerCallback(owner) {}
  ~TFieldWatch() override { Destroying(); }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation != opRemove) return;
    // The two vectors run in parallel, the mode at i belonging to the field at i, so entries must
    // be erased from both at the same position.
    auto& fields = FOwnerCallback->FFieldList;
    auto& modes = FOwnerCallback->FActionList;
    for (size_t i = fields.size(); i-- > 0;)
      if (fields[i] == component) {
        fields.erase(fields.begin() + long(i));
        modes.erase(modes.begin() + long(i));
      }
  }

private:
  TDefferedDescendantFieldCallBack* FOwnerCallback;
};

TDefferedDescendantFieldCallBack::~TDefferedDescendantFieldCallBack() {
  // The fields still listed are alive, since freed ones were taken out by the watch. They must
  // forget it before it is destroyed.
  if (FWatch)
    for (TField* f : FFieldList) f->RemoveFreeNotification(FWatch.get());
}

void TDefferedDescendantFieldCallBack::AddField(TField* field, int mode) {
  if (field == nullptr) return;
  if (!FWatch) FWatch = std::make_unique<TFieldWatch>(this);
  // Registered before the field is stored, so there is no moment at which a listed field could be
  // freed unnoticed.
  field->FreeNotification(FWatch.get());
  FFieldList.push_back(field);
  FActionList.push_back(mode);
  ResetTimer();
}

void TDefferedDescendantFieldCallBack::OnTimer() {
  FTimer->SetEnabled(false);
  Guarded("TDefferedDescendantFieldCallBack.OnTimer - failed!", [&] {
    TIntf<IRwbEvents> events = FDataSetList->Events();
    if (!events) return;
    events->BeginUpdate();
    auto finish = [&] {
      events->EndUpdate(0);
      if (FWatch)
        for (TField* f : FFieldList) f->RemoveFreeNotification(FWatch.get());
      FFieldList.clear();
      FActionList.clear();
    };
    try {
      // The size is read anew on each round, because the watch may shorten the vectors if a field
      // is freed while the events are handled. Fields whose data set is not in the model are
      // passed over.
      for (size_t i = 0; i < FFieldList.size(); ++i) {
        TField* f = FFieldList[i];
        if (TDataSetAttr* a = FDataSetList->GetDataSetAttrByObj(f->DataSet()))
          FDataSetList->DoRefreshChildObject(a, f, f->Name, FActionList[i]);
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
}

// ---- TDataSetList

TDataSetList::TDataSetList() {
  TRwbUtils::AddLogMessage(u"Try create TDataSetList instance...");
  FDefferdDeleteDataSet = std::make_unique<TDefferdDeleteDataSet>(this);
  // The two lists share a class and differ by the number alone: 3 reports added fields, 4 also
  // removes the fields marked as deleted.
  FDefferedAddField = std::make_unique<TDefferedFieldCallback>(this, 3);
  FDefferedDeleteField = std::make_unique<TDefferedFieldCallback>(this, 4);
  FDefferedOnSessionChange = std::make_unique<TDefferedOnSessionChange>(this);
  FDefferedDescendantFieldCallBack = std::make_unique<TDefferedDescendantFieldCallBack>(this);
  // The events interface is not known yet, hence the null; RegisterEvents supplies it later. The
  // handlers below capture this object, which is why Destroy releases the manager before the list
  // is gone.
  FSvcManager = std::make_unique<TSvcManager>(nullptr, this);
  TSvcManager& svc = *FSvcManager;
  svc.FComponentRenamed = [this](TFormNotifier* s, TComponent* c, const String& o, const String& n) {
    OnComponentRenamed(s, c, o, n);
  };
  svc.FOnPackageInstalled = [this](TIdeNotifier*) { OnPackageInstalled(); };
  svc.FFileNotification = [this](TIdeNotifier*, TOTAFileNotification c, const String& f, bool& cancel) {
    OnFileNotification(c, f, cancel);
  };
  svc.FOnProjectDestroyed = [this](TModuleNotifier*) { OnProjectClose(); };
  svc.FOnModuleRenamed = [this](TModuleNotifier*, const String& o, const String& n) {
    OnModuleRenamed(o, n);
  };
  svc.FOnSelectionChanged = [this](TSvcManager*, const IDesignerSelections& s) { OnSelectionChanged(s); };
  svc.FDesignNotification->FOnItemsModified = [this](TDesignNotification*, IDesigner* d) {
    OnItemModified(d);
  };
  svc.FDesignNotification->FOnItemDeleted = [this](TDesignNotification*, IDesigner* d, TPersistent* item) {
    OnItemDeleted(d, item);
  };
  svc.FDesignNotification->FOnItemInserted = [this](TDesignNotification*, IDesigner* d, TPersistent* item) {
    OnItemInserted(d, item);
  };
  TRwbUtils::AddLogMessage(u"TDataSetList instance created");
}

TDataSetList::~TDataSetList() { Destroy(); }

// May be called directly and again by the destructor; the flag makes the second call do nothing.
// The timers go first so none can fire into a half-emptied list, and the services manager goes
// last because wrappers hold a plain pointer to it.
void TDataSetList::Destroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  Guarded("TDataSetList.Destroy - failed", [&] {
    FDefferdDeleteDataSet.reset();
    FDefferedAddField.reset();
    FDefferedDeleteField.reset();
    FDefferedOnSessionChange.reset();
    FSelectionCache.Clear();
    FDefferedDescendantFieldCallBack.reset();
    Clear();
    FSvcManager.reset();
  });
}

void TDataSetList::IntfDestroyObject() {
  // Others may still hold the list: it is emptied and let go, and freed
  // when the last reference goes.
  Clear();
  FDormant = true;
}

TIntf<IRwbDataSetAttr> TDataSetList::IntfGetItem(int index) {
  return TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(FItem.Get(index)));
}

TIntf<IRwbConnectionAttr> TDataSetList::GetConnectionItem(int index) {
  return TIntf<IRwbConnectionAttr>::Share(static_cast<IRwbConnectionAttr*>(FConnectionItem.Get(index)));
}

// The manager sends some events itself, so both objects must have the same receiver.
void TDataSetList::RegisterEvents(const TIntf<IRwbEvents>& events) {
  FEvents = events;
  FSvcManager->RegisterEvents(events);
}

void TDataSetList::IntfRegisterConfigurationService(const TIntf<IRwbConfigurationService>& service) {
  FConfigurationService = service;
  FSvcManager->FConfigurationService = service;
}

void TDataSetList::EnableEvents(uint8_t event) {
  // Each event has one bit: event 3 is switched off by the mask 8. There is no counting, so after
  // two calls to disable, one call to enable is enough to bring it back. Numbers from 32 on have
  // no bit and count as enabled.
  if (event < 32) FDisabledEvents &= ~(1u << event);
}

void TDataSetList::DisableEvents(uint8_t event) {
  if (event < 32) FDisabledEvents |= 1u << event;
}

bool TDataSetList::IsEventEnabled(TDsListDisabledEvent event) const {
  const unsigned e = unsigned(event);
  return e >= 32 || (FDisabledEvents & (1u << e)) == 0;
}

void TDataSetList::SetActiveDesignerModified() {
  if (IDesigner* d = FSvcManager->GetActiveDesigner()) d->Modified();
}

void TDataSetList::BuildDataSetList(bool clear) {
  if (FDormant) return;
  if (clear) Clear();
  TProject* project = FSvcManager->GetActivePrj();
  if (project == nullptr) return;
  TComponentList list(FSvcManager.get(), this);
  FSvcManager->ClearActiveFormEditor();
  // Opening modules sends file notifications, and OnFileNotification would load the same module a
  // second time; the flag holds it back. It has to be reset after an error too.
  FBuildInProgress = true;
  try {
    RWB_ASSERT(bool(FConfigurationService), "Configuration services is not registered");
    bool scanAll = false;
    if (TIntf<IRwbPreferences> prefs = FConfigurationService->GetPreferences()) {
      const WideString v = prefs->GetValueByName(u"ScanAllForms");
      scanAll = !v.empty() && StrToBoolDef(v, false);
    }
    TModuleServices* ms = FSvcManager->GetModuleSvc();
    if (scanAll) {
      // Works on a copy, because opening a module may change the project's own list during the
      // loop.
      const std::vector<TModuleInfo> infos = project->ModuleInfos;
      for (const TModuleInfo& info : infos) {
        if (info.ModuleType() != 0 && info.ModuleType() != 1) continue;
        if (!IsUnitExt(info.FileName)) continue;
        TModule* module = ms->FindModule(info.FileName);
        if (module != nullptr) {
          // A module that is already open still needs its notifiers; repeated calls are filtered
          // out by file name.
          FSvcManager->AddFormNotifier(module);
          FSvcManager->AddModuleNotifier(module);
        } else {
          module = OpenModule(info);
        }
        if (module != nullptr) GetDsListFromModule(module, list);
      }
    } else {
      std::vector<TModule*> modules;
      // The list is copied for the same reason as above: reading a form may add or close modules
      // while the loop runs.
      for (int i = 0; i < ms->ModuleCount(); ++i) modules.push_back(ms->Modules(i));
      for (TModule* module : modules) {
        if (!FSvcManager->IsModuleFromProject(module->FileName())) continue;
        FSvcManager->AddModuleNotifier(module);
        FSvcManager->AddFormNotifier(module);
        GetDsListFromModule(module, list);
      }
    }
  } catch (...) {
    FBuildInProgress = false;
    throw;
  }
  FBuildInProgress = false;
  list.Clear();
  if (IsEventEnabled(TDsListDisabledEvent::deDataSetListLoad) && FEvents) FEvents->OnProjectOpened();
}

void TDataSetList::GetDsListFromModule(TModule* module, TComponentList& list) {
  TFormEditor* editor = FSvcManager->GetFormEditor(module);
  // The first module with a form becomes the active one; as long as only modules without a form
  // have come by, the value stays null and the next one tries.
  if (FSvcManager->GetActiveFormEditor() == nullptr) FSvcManager->SetActiveFormEditor(editor);
  if (editor == nullptr) return;
  list.Clear();
  // The factory decides which wrapper the helper list creates. The form is read twice, first for
  // data sets and then for connections, each time with its own factory and test.
  list.FCustomComponentAttrClass = [](TComponent* c, TSvcManager* svc,
                                      TDataSetList* l) -> TCustomComponentAttr* {
    return new TDataSetAttr(nullptr, c, svc, l);
  };
  list.BuildComponentList(editor, {[](const TComponent* c) { return IsDataSetKind(c); }});
  list.AddOrReplace(FItem);
  // The binary search in GetDataSetAttrByObj needs the order after each addition. The connections
  // are searched one by one and are not sorted.
  FItem.Sort();
  list.Clear();
  list.FCustomComponentAttrClass = [](TComponent* c, TSvcManager* svc,
                                      TDataSetList* l) -> TCustomComponentAttr* {
    return new TConnectionAttr(nullptr, c, svc, l);
  };
  list.BuildComponentList(editor, {[](const TComponent* c) { return IsConnectionKind(c); }});
  list.AddOrReplace(FConnectionItem);
  list.Clear();
}

TDataSetAttr* TDataSetList::GetDataSetAttrByObj(const TComponent* component) const {
  if (component == nullptr) return nullptr;
  // The search compares the identity the list was sorted by.
  int lo = 0, hi = FItem.Count() - 1;
  // std::less gives a valid order even for pointers to unrelated objects, which the plain <
  // operator does not promise. The sort must use the same order.
  std::less<const void*> less;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const void* id = FItem.Get(mid)->ComponentIdentity();
    if (id == component) return FItem.Get(mid);
    if (less(id, component))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// An identity has changed in place, so the list is no longer in order. Wrappers that are not part
// of it, such as fields or ones still being built, are not found and cause no sort.
void TDataSetList::ItemComponentChanged(TCustomComponentAttr* attr) {
  for (int i = 0; i < FItem.Count(); ++i)
    if (FItem.Get(i) == attr) {
      FItem.Sort();
      return;
    }
}

void TDataSetList::ItemLeaving(TDataSetAttr* attr) {
  // The pointers can be null, because Destroy releases the callbacks before it empties the list.
  if (FDefferedAddField) FDefferedAddField->Forget(attr);
  if (FDefferedDeleteField) FDefferedDeleteField->Forget(attr);
}

TDataSetAttr* TDataSetList::GetDataSetAttrByFieldDefObj(const TFieldDef* def) const {
  for (int i = 0; i < FItem.Count(); ++i)
    for (int j = 0; j < FItem.Get(i)->FFieldDefsList.Count(); ++j)
      if (FItem.Get(i)->FFieldDefsList.Get(j)->FPersistent == def) return FItem.Get(i);
  return nullptr;
}

TConnectionAttr* TDataSetList::GetConnectionAttrByObj(const TComponent* component) const {
  if (component == nullptr) return nullptr;
  for (int i = 0; i < FConnectionItem.Count(); ++i)
    if (FConnectionItem.Get(i)->ComponentIdentity() == component) return FConnectionItem.Get(i);
  return nullptr;
}

TFieldAttr* TDataSetList::GetFieldAttrByObj(const TComponent* component) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (TFieldAttr* f = FItem.Get(i)->FieldAttrByObject(component)) return f;
  return nullptr;
}

// position receives the place of the data set in the list and is -1 if no data set has a wrapper
// for the field.
TDataSetAttr* TDataSetList::FindDataSetByFieldObj(const TComponent* component, int& position) const {
  position = -1;
  for (int i = 0; i < FItem.Count(); ++i)
    if (FItem.Get(i)->FieldAttrByObject(component) != nullptr) {
      position = i;
      return FItem.Get(i);
    }
  return nullptr;
}

int TDataSetList::IndexOfObject(const TComponent* component) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (component != nullptr && FItem.Get(i)->ComponentIdentity() == component) return i;
  return -1;
}

// Translates an interface pointer back to the wrapper by comparing it with the entries, so an
// attribute that is no longer in the model gives null instead of a doubtful cast.
TDataSetAttr* TDataSetList::IndexOfIntf(IRwbDataSetAttr* attr) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (static_cast<IRwbDataSetAttr*>(FItem.Get(i)) == attr) return FItem.Get(i);
  return nullptr;
}

int TDataSetList::IndexOfName(const String& formName, const String& dataSetName) const {
  for (int i = 0; i < FItem.Count(); ++i)
    if (FItem.Get(i)->FComponentName == dataSetName && FItem.Get(i)->FFormName == formName) return i;
  return -1;
}

TFormAttr* TDataSetList::GetFormAttr(const String& name) const {
  for (int i = 0; i < FFormItem.Count(); ++i)
    if (SameText(FFormItem.Get(i)->FFormName, name)) return FFormItem.Get(i);
  return nullptr;
}

TFormAttr* TDataSetList::GetFormAttr(const TComponent* component) const {
  for (int i = 0; i < FFormItem.Count(); ++i)
    if (component != nullptr && FFormItem.Get(i)->ComponentIdentity() == component) return FFormItem.Get(i);
  return nullptr;
}

TConnectionAttr* TDataSetList::GetConnectionAttr(const String& formName, const String& connectionName) const {
  for (int i = 0; i < FConnectionItem.Count(); ++i) {
    TConnectionAttr* a = FConnectionItem.Get(i);
    if (SameText(a->FComponentName, connectionName) && SameText(a->FFormName, formName)) return a;
  }
  return nullptr;
}

// Makes no check for an existing wrapper; callers try GetFormAttr first, or there would be two for
// the same form.
TFormAttr* TDataSetList::CreateFormAttr(TComponent* component) {
  if (component == nullptr) return nullptr;
  auto* a = new TFormAttr(nullptr, component, FSvcManager.get(), this);
  FFormItem.Add(a);
  a->SetComponent(component);
  a->FUnitName = TRwbUtils::ExtractUnitName(component);
  a->SetFormName(component->Name);
  a->SetComponentName(component->Name);
  return a;
}

TConnectionAttr* TDataSetList::CreateConnectionAttr(TComponent* component) {
  if (component == nullptr) return nullptr;
  auto* a = new TConnectionAttr(nullptr, component, FSvcManager.get(), this);
  FConnectionItem.Add(a);
  a->SetFormName(TRwbUtils::GetOwnerName(component));
  a->FUnitName = TRwbUtils::ExtractUnitName(component);
  a->SetComponent(component);
  a->SetComponentName(component->Name);
  return a;
}

// Follows the chain from the data set through its data source to the data set behind it, and
// returns that one's wrapper. Null at one of the links means there is no master, or that it is not
// in the model.
TIntf<IRwbDataSetAttr> TDataSetList::GetMasterDataSet(const TIntf<IRwbDataSetAttr>& attr) const {
  TDataSetAttr* a = IndexOfIntf(attr.Get());
  if (a == nullptr) return nullptr;
  auto* ds = dynamic_cast<TCustomKdDataSet*>(a->GetComponent());
  if (ds == nullptr) return nullptr;
  TDataSource* source = ds->GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr) return nullptr;
  const int i = IndexOfObject(source->DataSet());
  return i < 0 ? nullptr : TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(FItem.Get(i)));
}

// Looks for an existing data source first on the data set's own form, then on the form of the
// target, and creates one only if both fail. The new one is offset from the control: for 100, 50
// it is placed at 118, 73.
TDataSource* TDataSetList::GetDataSource(IDesigner* designer, TDataSet* dataSet, TComponent* destination,
                                         int x, int y) {
  IDesigner* own = FindRootDesigner(dataSet);
  RWB_ASSERT(own != nullptr, "Assertion failure");
  auto find = [&](IDesigner* d) -> TDataSource* {
    TComponent* root = d ? d->GetRoot() : nullptr;
    for (int i = 0; root != nullptr && i < root->ComponentCount(); ++i)
      if (auto* s = dynamic_cast<TDataSource*>(root->Components(i)); s != nullptr && s->DataSet() == dataSet)
        return s;
    return nullptr;
  };
  if (TDataSource* s = find(own)) return s;
  if (TDataSource* s = find(designer)) return s;
  RWB_ASSERT(designer != nullptr, "Assertion failure");
  auto* s = dynamic_cast<TDataSource*>(
      designer->CreateComponent("TDataSource", destination, x + 18, y + 23, 30, 30));
  RWB_ASSERT(s != nullptr, "Assertion failure");
  s->SetDataSet(dataSet);
  designer->Modified();
  return s;
}

TDataSetAttr* TDataSetList::FindDataSetAncestor(TComponent* component, const String& name) const {
  // Only a component inherited from another form has an ancestor. It is found under the same name
  // on the ancestor form, and that form's data set must already be in the model.
  if (component == nullptr || (component->ComponentState() & csAncestor) == 0) return nullptr;
  IDesigner* d = FindRootDesigner(component);
  IDesigner* ancestor = d ? d->GetAncestorDesigner() : nullptr;
  TComponent* root = ancestor ? ancestor->GetRoot() : nullptr;
  return root ? GetDataSetAttrByObj(root->FindComponent(name)) : nullptr;
}

// Marks only; DeleteItems does the removal, so that the events interface can be informed in
// between.
void TDataSetList::PrepareDelete(const String& fileName) {
  for (int i = 0; i < FItem.Count(); ++i)
    if (SameText(FItem.Get(i)->FUnitName, fileName)) FItem.Get(i)->FDeleted = true;
}

// Runs backwards because entries are removed during the loop. Each data set is first taken out of
// the pending callbacks, which would otherwise keep it alive and report on it later.
void TDataSetList::DeleteItems() {
  for (int i = FItem.Count() - 1; i >= 0; --i)
    if (FItem.Get(i)->FDeleted) {
      ItemLeaving(FItem.Get(i));
      FItem.Delete(i);
    }
  FItem.ResyncIndex(0);
  for (int i = FConnectionItem.Count() - 1; i >= 0; --i)
    if (FConnectionItem.Get(i)->FDeleted) FConnectionItem.Delete(i);
}

void TDataSetList::Clear() {
  // The cache refers to wrappers in the lists below, so it is emptied before them.
  FSelectionCache.Clear();
  for (int i = 0; i < FItem.Count(); ++i) ItemLeaving(FItem.Get(i));
  FItem.Clear();
  FConnectionItem.Clear();
  FFormItem.Clear();
}

String TDataSetList::MakeSessionName(const TComponent* connection) const {
  if (connection == nullptr) return String();
  return MakeSessionName(connection->Name, TRwbUtils::GetOwnerName(connection));
}

// Gives "Session1 {DataModule1}" for these two names. If either is empty the result is empty,
// which callers read as "no session".
String TDataSetList::MakeSessionName(const String& name, const String& ownerName) const {
  if (name.empty() || ownerName.empty()) return String();
  return Format("%s {%s}", {name, ownerName});
}

void TDataSetList::Select(TPersistent* object, bool add) {
  DisableEvent(TDsListDisabledEvent::deSelectionChanged);
  try {
    TRwbUtils::SelectComponent(FSvcManager->GetActiveDesigner(), object, add);
  } catch (...) {
    EnableEvent(TDsListDisabledEvent::deSelectionChanged);
    throw;
  }
  EnableEvent(TDsListDisabledEvent::deSelectionChanged);
}

void TDataSetList::SelectFieldDefs(const TIntf<IRwbFieldDefAttr>& attr, bool addToSelection) {
  // A definition cannot be selected in the designer, so its read-only proxy is selected in its
  // place and shows the values in the inspector.
  if (!attr) return;
  Select(attr->GetFieldDefsProxy(), addToSelection);
  SetActiveDesignerModified();
}

// The settings may offer other classes now, so with true each field, definition and data set drops
// its present choice and takes the default again.
void TDataSetList::IntfPreferencesWasChanged() {
  for (int i = 0; i < FItem.Count(); ++i) {
    TDataSetAttr* a = FItem.Get(i);
    for (int j = 0; j < a->FFieldsList.Count(); ++j) a->FFieldsList.Get(j)->EnumDBControlList(true);
    for (int j = 0; j < a->FFieldDefsList.Count(); ++j) a->FFieldDefsList.Get(j)->EnumDBControlList(true);
    a->EnumDBControlList(true);
  }
}

void TDataSetList::IntfGetClassTypeByName(const WideString& className, TControlType& type) {
  try {
    // Climbs from the class to its parents until it meets one of the two names. If neither occurs
    // or an error arises, type keeps the value the caller gave it.
    for (const TPublishedInfo* c = FindPublishedClass(N(className)); c != nullptr; c = c->Parent) {
      if (SameText(c->ClassName, "TDataSet")) {
        type = ctDataSet;
        return;
      }
      if (SameText(c->ClassName, "TField")) {
        type = ctField;
        return;
      }
    }
  } catch (...) {
  }
}

TIntf<IRwbSelectionList> TDataSetList::IntfCreateSelectionList() {
  return TIntf<IRwbSelectionList>::Share(new TRwbSelectionList());
}

void TDataSetList::IntfSetSelections(const TIntf<IRwbSelectionList>& list) {
  IDesigner* active = FSvcManager->GetActiveDesigner();
  if (active == nullptr || !list) return;
  // A single object is selected on its own form, whose designer is activated first. Several
  // objects are handed together to the designer that is active now.
  if (list->Count() == 1) {
    TIntf<IRwbCustomComponentAttr> a = list->GetItem(0);
    if (!a || a->IsDeleted()) return;
    TPersistent* object = a->IntfGetPersistent();
    IDesigner* d = FindRootDesigner(dynamic_cast<TComponent*>(object));
    if (d == nullptr) d = active;
    d->Activate();
    TRwbUtils::SelectComponent(d, object, false);
    return;
  }
  try {
    TDesignerSelections selection;
    for (int i = 0; i < list->Count(); ++i) {
      TIntf<IRwbCustomComponentAttr> a = list->GetItem(i);
      if (a && !a->IsDeleted()) selection.Add(a->IntfGetPersistent());
    }
    DisableEvent(TDsListDisabledEvent::deSelectionChanged);
    try {
      if (selection.GetCount() > 0) active->SetSelections(selection);
    } catch (...) {
    }
    EnableEvent(TDsListDisabledEvent::deSelectionChanged);
  } catch (...) {
    EnableEvent(TDsListDisabledEvent::deSelectionChanged);
  }
}

WideString TDataSetList::GetActiveProjectName() {
  FSvcManager->GetActivePrj();
  return W(FSvcManager->ProjectName());
}

void TDataSetList::Resurrect() {
  if (!FDormant) return;
  // The flag must be cleared before the build, which returns at once for a dormant list.
  FDormant = false;
  BuildDataSetList(true);
  if (FEvents) FEvents->OnRefreshDatasetList(WideString(), rmFullRefresh);
}

void TDataSetList::CreateDefaultControl(const WideString& formName, const WideString& dataSetName) {
  Guarded("TDataSetList.CreateDefaultControl - failed!", [&] {
    IDesigner* d = FSvcManager->GetActiveDesigner();
    TComponent* root = d ? d->GetRoot() : nullptr;
    TComponent* c = root ? root->FindComponent(N(dataSetName)) : nullptr;
    TIntf<IRwbDataSetAttr> keep;
    if (TDataSetAttr* a = GetDataSetAttrByObj(c)) {
      keep = TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(a));
      // The form name serves as target too, which leads to the form itself, and -1, -1 leaves the
      // position to the designer. The reference held in keep protects the wrapper while the
      // control is created.
      a->IntfCreateControl(formName, formName, -1, -1, true);
    }
  });
}

// ---- designer synchronisation

void TDataSetList::OnComponentRenamed(TFormNotifier* sender, TComponent* component, const String& oldName,
                                      const String& newName) {
  Guarded("TDataSetList.OnComponentRenamed - failed!", [&] {
    if (!IsEventEnabled(TDsListDisabledEvent::deComponentRenamed) || FDormant) return;
    // The two names tell what happened: both given is a renaming, an empty new name a deletion, an
    // empty old name an insertion.
    if (oldName.empty() && newName.empty()) return;
    // The IDE's component of the handle, found again on the sender's form.
    TComponent* c = component;
    if (sender != nullptr && sender->FFormEditor != nullptr && c != nullptr && !c->Name.empty())
      if (TComponent* found = sender->FFormEditor->FindComponent(c->Name)) c = found;
    if (!oldName.empty() && !newName.empty())
      DoComponentRename(c, oldName, newName);
    else if (newName.empty())
      DoComponentDelete(c);
    else
      DoComponentInserted(
          c, newName, sender && sender->FFormEditor ? sender->FFormEditor->Module()->FileName() : String());
  });
}

void TDataSetList::DoComponentRename(TComponent* component, const String& oldName, const String& newName) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentRename) || !FEvents) return;
  if (IsDataSetKind(component)) {
    if (TDataSetAttr* a = GetDataSetAttrByObj(component)) {
      TIntf<IRwbDataSetAttr> keep = TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(a));
      // The event goes out while the wrapper still has its old name. It carries the bare old name
      // and the new one with its form, such as "Query1" and "Form1.Query2".
      FEvents->OnComponentRename(W(oldName), W(Format("%s.%s", {a->GetFormName(), newName})), keep);
      a->SetComponentName(newName);
    }
  }
  if (auto* f = dynamic_cast<TField*>(component))
    if (TDataSetAttr* a = GetDataSetAttrByObj(f->DataSet())) DoRefreshChildObject(a, f, newName, 1);
}

void TDataSetList::DoComponentDelete(TComponent* component) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentDelete)) return;
  // The selection may include the component that is going, so the marks are cleared and the cache
  // emptied before anything else.
  for (int i = 0; i < FSelectionCache.Count(); ++i)
    if (FSelectionCache.Get(i)) FSelectionCache.Get(i)->FSelected = false;
  FSelectionCache.Clear();
  if (IsDataSetKind(component)) {
    FItem.ResyncIndex(0);
    // The wrapper is only marked and removed by the timer, so deleting many components leads to
    // one pass.
    if (TDataSetAttr* a = GetDataSetAttrByObj(component)) FDefferdDeleteDataSet->AddItem(a, false);
  } else if (IsConnectionKind(component)) {
    if (TConnectionAttr* c = GetConnectionAttrByObj(component)) {
      for (int i = 0; i < FItem.Count(); ++i) {
        TDataSetAttr* a = FItem.Get(i);
        // Data sets that used the deleted connection are known by its name and form. They lose
        // their session name, and the change is reported later in one event.
        if (SameText(a->FSessionName, c->FComponentName) && SameText(a->FFormName, c->FFormName)) {
          FDefferedOnSessionChange->AddItem(a, false);
          a->FSessionName.clear();
        }
      }
      FDefferdDeleteDataSet->AddItem(c, false);
    }
  }
}

TCustomComponentAttr* TDataSetList::DoComponentInserted(TComponent* component, const String& name,
                                                        const String& unitName) {
  if (!IsEventEnabled(TDsListDisabledEvent::deComponentInsert) || !FEvents || component == nullptr)
    return nullptr;
  if (IsDataSetKind(component)) {
    if (FSvcManager->GetActivePrj() == nullptr) return nullptr;
    auto* a = new TDataSetAttr(nullptr, component, FSvcManager.get(), this);
    // The wrapper has no other owner until FItem takes it, so this reference protects it through
    // the steps in between.
    TIntf<IRwbDataSetAttr> keep = TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(a));
    a->SetFormName(TRwbUtils::GetOwnerName(component));
    a->FUnitName = unitName;
    a->SetComponent(component);
    a->FSessionName = TRwbUtils::ExtractConnectionName(component);
    a->SetComponentName(name);
    a->FSelected = true;
    a->FIsInserted = true;
    FItem.Add(a);
    // Sorted before the event is sent, because its receiver may already look the new component up.
    FItem.Sort();
    FEvents->OnComponentInsert(TIntf<IRwbCustomComponentAttr>::Share(a));
    return a;
  }
  if (IsConnectionKind(component)) {
    if (FSvcManager->GetActivePrj() == nullptr) return nullptr;
    auto* a = new TConnectionAttr(nullptr, component, FSvcManager.get(), this);
    TIntf<IRwbConnectionAttr> keep = TIntf<IRwbConnectionAttr>::Share(static_cast<IRwbConnectionAttr*>(a));
    a->SetFormName(TRwbUtils::GetOwnerName(component));
    a->FUnitName = unitName;
    a->SetComponent(component);
    a->SetComponentName(name);
    a->FSelected = true;
    a->FIsInserted = true;
    FConnectionItem.Add(a);
    FEvents->OnComponentInsert(TIntf<IRwbCustomComponentAttr>::Share(a));
    return a;
  }
  if (auto* f = dynamic_cast<TField*>(component)) {
    // An inherited field is put on the deferred list with mode 5, since its data set may not be
    // ready for it yet. Other fields are added at once. In both cases the method returns null, as
    // it does for kinds it does not know.
    if (f->ComponentState() & csAncestor)
      FDefferedDescendantFieldCallBack->AddField(f, 5);
    else if (TDataSetAttr* a = GetDataSetAttrByObj(f->DataSet()))
      DoRefreshChildObject(a, f, name, 0);
  }
  return nullptr;
}

void TDataSetList::DoRefreshChildObject(TDataSetAttr* attr, TComponent* component, const String& name,
                                        int mode) {
  // The mode selects the action for a field: 0 and 5 add it, 1 renames it, 2 deletes it. Without
  // attr only a deletion is possible; the owner is then searched for through the field itself.
  if (!IsEventEnabled(TDsListDisabledEvent::deRefreshChildObject) || !FEvents) return;
  if (auto* f = dynamic_cast<TField*>(component)) {
    auto markDeleted = [&](TDataSetAttr* a) {
      if (TFieldAttr* fa = a->FieldAttrByObject(f)) {
        // The wrapper is marked here and taken out when the timer of the delete list runs.
        fa->FDeleted = true;
        FDefferedDeleteField->AddItem(a, false);
      }
    };
    if (attr != nullptr) {
      if (mode == 0 || mode == 5) {
        if (TFieldAttr* fa = attr->AddField(f, name)) {
          fa->SetComponentName(name);
          FDefferedAddField->AddItem(attr, mode == 5);
        }
      } else if (mode == 1) {
        if (TFieldAttr* fa = attr->FieldAttrByObject(f)) {
          fa->SetComponentName(name);
          FEvents->OnRefreshChildObject(TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(attr)),
                                        W(name), 1);
        }
      } else if (mode == 2) {
        markDeleted(attr);
      }
    } else if (mode == 2) {
      int position = -1;
      if (TDataSetAttr* a = FindDataSetByFieldObj(f, position)) markDeleted(a);
    }
  } else if (IsDataSetKind(component) && mode != 2) {
    if (TDataSetAttr* a = GetDataSetAttrByObj(component))
      FEvents->OnRefreshFieldDefs(TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(a)));
  }
}

void TDataSetList::RefreshFieldAttr(TDataSet* dataSet, TDataSetAttr* attr, TRefreshMode mode) {
  if (!IsEventEnabled(TDsListDisabledEvent::deRefreshFieldAttr) || !FEvents || dataSet == nullptr ||
      attr == nullptr)
    return;
  // Copied first, because the events below can lead to changes in the data set's fields.
  std::vector<TField*> fields;
  for (int i = 0; i < dataSet->FieldCount(); ++i) fields.push_back(dataSet->Fields(i));
  for (TField* f : fields) {
    TFieldAttr* fa = attr->FieldByName(f->Name, smName);
    if (fa != nullptr) {
      const int old = fa->FFieldIndex;
      // The event gets the old and the new position, so it has to come before SetFieldIndex
      // overwrites the old one.
      if (f->Index() != old) {
        FEvents->OnFieldIndexModified(TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(attr)),
                                      TIntf<IRwbFieldAttr>::Share(fa), old, f->Index());
        fa->SetFieldIndex(f->Index());
      }
      fa->SetComponentName(f->Name);
    } else if (mode == rmInclude && !f->Name.empty()) {
      DoRefreshChildObject(attr, f, f->Name, 0);
    }
  }
}

void TDataSetList::InternalUpdateFieldDefs(TDataSetAttr* attr, bool force, bool flag) {
  RWB_ASSERT(attr != nullptr, "Assertion failure");
  FItem.ResyncIndex(0);
  TDataSet* ds = dynamic_cast<TDataSet*>(attr->GetComponent());
  // A data set on its way out is left alone. A null one goes on: the field step does nothing for
  // it, and the definitions are cleared.
  if (ds != nullptr && ds->IsDestroying()) return;
  // The field components are matched first, then the definitions. The receiver is told to redraw
  // only if the definitions changed or the caller insists with force.
  RefreshFieldAttr(ds, attr, rmInclude);
  const bool changed = attr->UpdateFieldDefs(flag);
  if ((changed || force) && FEvents)
    FEvents->OnRefreshChildObject(TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(attr)),
                                  WideString(), 0);
}

void TDataSetList::UpdateFieldsInfo(TDataSetAttr* attr) {
  RefreshFieldAttr(attr->GetDataSetComponent(), attr, rmInclude);
  for (int i = 0; i < attr->GetFieldCount(); ++i) {
    TFieldAttr* fa = attr->GetField(i);
    if (TField* f = fa->GetFieldComponent()) DoRefreshChildObject(attr, f, f->Name, 1);
  }
}

// Many classes have no such property; null covers that as well as an unassigned one.
TDataSource* TDataSetList::GetMasterSource(TComponent* component) {
  try {
    return dynamic_cast<TDataSource*>(GetClassProp(component, "MasterSource"));
  } catch (...) {
    return nullptr;
  }
}

void TDataSetList::OnItemModified(IDesigner* designer) {
  Guarded("TDataSetList.OnItemModified - failed!", [&] {
    if (FSvcManager->GetActivePrj() == nullptr || !IsEventEnabled(TDsListDisabledEvent::deOnItemModified) ||
        designer == nullptr || FDormant)
      return;
    TSelectionList selections;
    designer->GetSelections(selections);
    InternalOnItemModified(designer, selections);
  });
}

// A data set not seen before is entered as if it had just been inserted, with the file names
// supplied by the designer. The result can still be null, for instance while insertion events are
// disabled.
TDataSetAttr* TDataSetList::FindOrInsert(IDesigner* designer, TComponent* dataSet) {
  if (TDataSetAttr* a = GetDataSetAttrByObj(dataSet)) return a;
  String impl, header, form;
  if (designer != nullptr) designer->ModuleFileNames(impl, header, form);
  DoComponentInserted(dataSet, dataSet ? dataSet->Name : String(), impl);
  return GetDataSetAttrByObj(dataSet);
}

void TDataSetList::InternalOnItemModified(IDesigner* designer, const IDesignerSelections& selections) {
  if (!FEvents) return;
  // A local reference keeps the receiver alive and unchanged through the loop, even if another one
  // is registered meanwhile.
  TIntf<IRwbEvents> events = FEvents;
  bool bracket = false;
  auto close = [&] {
    // The update bracket is opened only when a connection changes its state, so its end is
    // reported only in that case, after success and after failure.
    if (bracket) events->EndUpdate(1);
  };
  try {
    for (int i = 0; i < selections.GetCount(); ++i) {
      TPersistent* item = selections.Get(i);
      if (auto* def = dynamic_cast<TFieldDef*>(item)) {
        TDataSet* ds = def->Collection() ? def->Collection()->DataSet() : nullptr;
        TDataSetAttr* a = FindOrInsert(designer, ds);
        if (a == nullptr) break;
        InternalUpdateFieldDefs(a, false, false);
      } else if (IsDataSetKind(item)) {
        auto* c = static_cast<TComponent*>(dynamic_cast<TComponent*>(item));
        TDataSetAttr* a = FindOrInsert(designer, c);
        if (a == nullptr) break;
        TIntf<IRwbDataSetAttr> keep = TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(a));
        const String session = TRwbUtils::ExtractConnectionName(c);
        if (dynamic_cast<TDataSet*>(c) != nullptr) {
          InternalUpdateFieldDefs(a, false, false);
          a->ValidateFieldDefs();
          a->SetIsMasterSourcePresent(GetMasterSource(c) != nullptr);
          TDataSetAttr* ancestor = a;
          // Follows the data sets on descendant forms one after another, with ancestor staying one
          // step behind. The test against a ends the walk if the chain closes on itself.
          for (TDataSetAttr* d = a->GetDescendant(); d != nullptr && d != a;
               ancestor = d, d = d->GetDescendant()) {
            TComponent* dc = d->GetComponent();
            if (dynamic_cast<TCustomKdDataSet*>(dc) || dynamic_cast<TCustomKdSQL*>(dc) ||
                dynamic_cast<TKdScript*>(dc)) {
              TCustomKdConnection* ac = TRwbUtils::ExtractConnection(ancestor->GetComponent());
              TCustomKdConnection* dcn = TRwbUtils::ExtractConnection(dc);
              const bool same = SameText(d->FSessionName, session);
              // A descendant follows its ancestor only if it has no connection of its own or
              // already carries the new session name. The connection assigned is the one of the
              // same name known on the descendant's own form, if there is one.
              if (ac != nullptr && (dcn == nullptr || same)) {
                if (TConnectionAttr* ca = GetConnectionAttr(d->GetFormName(), ac->Name))
                  TRwbUtils::AssignConnections(dc, dynamic_cast<TCustomKdConnection*>(ca->GetComponent()));
              } else if (ac == nullptr && same) {
                TRwbUtils::AssignConnections(dc, nullptr);
              }
            }
            // The name is adopted in any case, and the change is reported by the timer, so a long
            // chain leads to one event.
            if (!SameText(d->FSessionName, session)) {
              d->FSessionName = session;
              FDefferedOnSessionChange->AddItem(d, false);
            }
          }
        }
        // A data set whose session did not change needs no report, except for the first time after
        // its insertion.
        if (!a->FIsInserted && SameText(a->FSessionName, session)) continue;
        a->FSessionName = session;
        FDefferedOnSessionChange->AddItem(a, false);
        a->FIsInserted = false;
      } else if (auto* f = dynamic_cast<TField*>(item)) {
        TDataSetAttr* a = FindOrInsert(designer, f->DataSet());
        if (a == nullptr) break;
        if (TFieldAttr* fa = a->FieldAttrByObject(f)) {
          // rmNone limits the call to known fields: positions are corrected, but nothing is added.
          if (fa->FFieldIndex != f->Index()) RefreshFieldAttr(f->DataSet(), a, rmNone);
          if (fa->GetFieldName() != f->FieldName) {
            fa->SetFieldName(f->FieldName);
            DoRefreshChildObject(a, f, f->Name, 1);
          }
        } else {
          DoRefreshChildObject(a, f, f->Name, 0);
        }
      } else if (IsFormKind(item)) {
        auto* form = dynamic_cast<TComponent*>(item);
        TFormAttr* fa = GetFormAttr(form);
        if (fa == nullptr)
          fa = CreateFormAttr(form);
        else if (SameText(fa->FComponentName, form->Name))
          continue;
        fa->SetComponentName(form->Name);
        String oldName;
        for (int j = 0; j < FItem.Count(); ++j) {
          TDataSetAttr* a = FItem.Get(j);
          // The data sets are found by their owner and not by form name, since that is the very
          // thing that has changed. The event is sent only if at least one of them was affected.
          if (a->FComponent != nullptr && a->FComponent->Owner() == form &&
              !SameText(a->FFormName, form->Name)) {
            oldName = a->FFormName;
            a->SetFormName(form->Name);
          }
        }
        if (!oldName.empty()) events->OnFormRenamed(W(oldName), W(form->Name));
      } else if (IsConnectionKind(item)) {
        auto* conn = dynamic_cast<TCustomKdConnection*>(item);
        TConnectionAttr* ca = GetConnectionAttrByObj(conn);
        if (ca == nullptr) continue;
        if (conn->Connected() != ca->FConnected) {
          ca->FConnected = conn->Connected();
          if (!bracket) {
            events->BeginUpdate();
            bracket = true;
          }
          // Connecting or disconnecting can change what a data set knows about its fields, so each
          // one on this connection is refreshed with force, inside a single update bracket.
          for (int j = 0; j < FItem.Count(); ++j)
            if (TRwbUtils::ExtractConnection(FItem.Get(j)->FComponent) == conn)
              InternalUpdateFieldDefs(FItem.Get(j), true, false);
        }
        // The first change after the insertion only clears the mark and is not checked for a new
        // name.
        if (ca->FIsInserted) {
          ca->FIsInserted = false;
        } else if (!SameText(ca->FComponentName, conn->Name)) {
          const String old = ca->FComponentName;
          // The receiver is told first, while the data sets still have the old session name. If it
          // throws, the names are changed all the same, so the model matches the designer, and the
          // error is then passed on.
          try {
            events->OnSessionRenamed(W(MakeSessionName(old, TRwbUtils::GetOwnerName(conn))),
                                     W(MakeSessionName(conn)));
          } catch (...) {
            for (int j = 0; j < FItem.Count(); ++j)
              if (SameText(FItem.Get(j)->FSessionName, old)) FItem.Get(j)->FSessionName = conn->Name;
            ca->SetComponentName(conn->Name);
            throw;
          }
          for (int j = 0; j < FItem.Count(); ++j)
            if (SameText(FItem.Get(j)->FSessionName, old)) FItem.Get(j)->FSessionName = conn->Name;
          ca->SetComponentName(conn->Name);
        }
      }
    }
  } catch (...) {
    close();
    throw;
  }
  close();
}

void TDataSetList::OnItemDeleted(IDesigner* designer, TPersistent* item) {
  if (item == nullptr || !FEvents) return;
  if (!IsDataSetKind(item) && dynamic_cast<TField*>(item) == nullptr && !IsConnectionKind(item) &&
      dynamic_cast<TFieldDef*>(item) == nullptr)
    return;
  if (designer != nullptr) {
    TSelectionList selection;
    designer->GetSelections(selection);
    // When several objects are deleted together, the receiver is held in one update. With three
    // selected, the counts 3 and 2 begin the update and keep it open, and the count 1 ends it.
    // FNeedEndUpdate prevents a second BeginUpdate.
    if (selection.GetCount() > 1) {
      DisableEvent(TDsListDisabledEvent::deSelectionChanged);
      if (!FNeedEndUpdate) FEvents->BeginUpdate();
      FNeedEndUpdate = true;
    } else {
      EnableEvent(TDsListDisabledEvent::deSelectionChanged);
      if (FNeedEndUpdate) {
        FNeedEndUpdate = false;
        FEvents->EndUpdate(0);
      }
    }
  }
  // Tested only after the bracket above has been handled, so an update that was begun can still be
  // ended while the event is switched off.
  if (!IsEventEnabled(TDsListDisabledEvent::deOnItemDeleted) || FDormant) return;
  try {
    if (auto* def = dynamic_cast<TFieldDef*>(item)) {
      TDataSetAttr* a = GetDataSetAttrByFieldDefObj(def);
      // For definitions, only data sets of this one class are refreshed at the moment of deletion.
      if (a != nullptr && a->GetComponent() != nullptr && a->GetComponent()->ClassName() == MemTableClassName)
        InternalUpdateFieldDefs(a, true, false);
    } else if (auto* f = dynamic_cast<TField*>(item)) {
      if (TDataSetAttr* a = GetDataSetAttrByObj(f->DataSet())) {
        if (f->ComponentState() & csAncestor) {
          FItem.ResyncIndex(0);
          if (a->GetFieldCount() > 0) UpdateFieldsInfo(a);
        }
        DoRefreshChildObject(a, f, f->Name, 2);
      }
    }
  } catch (const std::exception& e) {
    // Logged here instead of through Guarded, because the class name of the item is added as a
    // third line.
    LogFailure("TDataSetList.OnItemDeleted failed!", &e);
    TRwbUtils::AddLogMessage(W("AItem class name is " + item->ClassName()));
  } catch (...) {
    LogFailure("TDataSetList.OnItemDeleted failed!", nullptr);
    TRwbUtils::AddLogMessage(W("AItem class name is " + item->ClassName()));
  }
}

void TDataSetList::OnItemInserted(IDesigner*, TPersistent*) {
  Guarded("TDataSetList.OnItemInserted - failed!", [] {});
}

void TDataSetList::OnSelectionChanged(const IDesignerSelections& selections) {
  if (!IsEventEnabled(TDsListDisabledEvent::deSelectionChanged) || !FEvents) return;
  // The marks of the former selection are removed before the new ones are set, so FSelected is
  // true for the current selection alone.
  for (int i = 0; i < FSelectionCache.Count(); ++i)
    if (FSelectionCache.Get(i)) FSelectionCache.Get(i)->FSelected = false;
  FSelectionCache.Clear();
  for (int i = 0; i < selections.GetCount(); ++i) {
    TPersistent* item = selections.Get(i);
    TCustomComponentAttr* a = nullptr;
    if (auto* f = dynamic_cast<TField*>(item))
      a = GetFieldAttrByObj(f);
    else if (IsConnectionKind(item))
      a = GetConnectionAttrByObj(dynamic_cast<TComponent*>(item));
    else if (IsDataSetKind(item))
      a = GetDataSetAttrByObj(dynamic_cast<TComponent*>(item));
    // Objects without a wrapper, such as ordinary controls, are passed over. The event below is
    // still sent, so the receiver learns that the selection is now empty for it.
    if (a == nullptr) continue;
    a->FSelected = true;
    const int keep = a->FIndex;
    FSelectionCache.Add(a);
    a->FIndex = keep;  // the model's own position stays
  }
  FEvents->OnSelectionChanged();
}

void TDataSetList::OnFileNotification(TOTAFileNotification code, const String& fileName, bool&) {
  if (!IsEventEnabled(TDsListDisabledEvent::deFileNotification) || !FEvents || code != ofnFileOpened) return;
  if (!IsUnitExt(fileName) || !FSvcManager->IsModuleFromProject(fileName)) return;
  TModuleServices* ms = FSvcManager->GetModuleSvc();
  TModule* module = ms ? ms->FindModule(fileName) : nullptr;
  if (module == nullptr) return;
  TComponentList list(FSvcManager.get(), this);
  // During a build the modules are read by BuildDataSetList itself, which opened them; only
  // modules opened by the user are added from here.
  if (!FBuildInProgress) {
    GetDsListFromModule(module, list);
    FEvents->OnRefreshDatasetList(W(fileName), rmAdd);
  }
}

void TDataSetList::OnProjectClose() {
  if (!IsEventEnabled(TDsListDisabledEvent::deProjectClose) || !FEvents) return;
  // Emptied before the event, so the receiver finds no wrappers of the closed project.
  Clear();
  FEvents->OnProjectClosed();
}

void TDataSetList::OnModuleRenamed(const String& oldName, const String& newName) {
  // Wrappers refer to their unit by file name. Without this step, closing the renamed file would
  // not find its data sets, and they would stay in the list.
  for (int i = 0; i < FItem.Count(); ++i)
    if (FItem.Get(i)->FUnitName == oldName) FItem.Get(i)->FUnitName = newName;
}

}  // namespace zel
