#include "Rowbench/RwbPreferences.h"

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbUtils.h"
#include "data/DB.h"
#include "rtl/CodePages.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

String U8(const WideString& w) { return Utf16ToUtf8Lenient(w); }
WideString W16(const String& s) { return Utf8ToUtf16Lenient(s); }

TIntf<IRwbIDEControlList> ControlList() {
  if (!RwbApiProxy || !RwbApiProxy->InteropServices()) return {};
  return RwbApiProxy->InteropServices()->GetIDECtrlList();
}

TIntf<IRwbPreferences> Store() {
  return RwbConfigurationService ? RwbConfigurationService->GetPreferences() : TIntf<IRwbPreferences>();
}

bool PrefBool(const TIntf<IRwbPreferences>& prefs, const char16_t* name, bool def) {
  if (!prefs) return false;
  const WideString v = prefs->GetValueByName(name);
  if (SameTextW(v, u"True")) return true;
  if (SameTextW(v, u"False")) return false;
  return def;
}

}  // namespace

TfmPreferences::TfmPreferences(TComponent* owner, int fieldType)
    : TForm(owner), FComponentDataType(fieldType) {
  Name = "fmPreferences";
  Caption = "Rowbench - Customize controls";
  SetBounds(0, 0, 660, 478);
  FComponentTypes = new TTreeView(this);
  FComponentTypes->SetParent(this);
  FComponentTypes->SetBounds(8, 8, 200, 400);
  FCurrCtrlList = new TListView(this);
  FCurrCtrlList->SetParent(this);
  FCurrCtrlList->SetBounds(216, 8, 436, 196);
  FCurrCtrlList->Columns = {"Controls", ""};
  FCurrCtrlList->MultiSelect = true;
  FAviableCtrlList = new TListView(this);
  FAviableCtrlList->SetParent(this);
  FAviableCtrlList->SetBounds(216, 212, 436, 196);
  FAviableCtrlList->Columns = {"Controls", "Package"};
  FAviableCtrlList->MultiSelect = true;
  cbFieldsType = new TCheckBox(this);
  cbFieldsType->Text = "Field type";
  cbFieldsObjectName = new TCheckBox(this);
  cbFieldsObjectName->Text = "Object name";
  cbDataFieldsType = new TCheckBox(this);
  cbDataFieldsType->Text = "Field type";
  auto clicked = [this](TControl*) {
    if (FDisplayFieldsClick) return;
    if (TIntf<IRwbPreferences> p = Store()) {
      p->SetValueByName(u"ShowFieldType", cbFieldsType->Checked ? u"True" : u"False");
      p->SetValueByName(u"ShowObjectName", cbFieldsObjectName->Checked ? u"True" : u"False");
      p->SetValueByName(u"ShowDataFieldType", cbDataFieldsType->Checked ? u"True" : u"False");
    }
  };
  for (TCheckBox* c : {cbFieldsType, cbFieldsObjectName, cbDataFieldsType}) c->OnClick = clicked;
  auto button = [this](const char* name, const char* text, const char* hint, TModalResult result, int left) {
    auto* b = new TButton(this);
    b->Name = name;
    b->Text = text;
    b->Hint = hint;
    b->ModalResult = result;
    b->SetParent(this);
    b->SetBounds(left, 440, 75, 25);
    return b;
  };
  bbOk = button("bbOk", "Ok", "Save changes and close the dialog", mrOk, 332);
  bbOk->Default = true;
  bbCancel = button("bbCancel", "Cancel", "Discard changes and close the dialog", mrCancel, 412);
  bbCancel->Cancel = true;
  bbReset = button("bbReset", "Reset", "Load default settings", mrNone, 492);
  bbHelp = button("bbHelp", "Help", "Show Help", mrNone, 572);
  bbReset->OnClick = [this](TControl*) {
    if (RwbConfigurationService) RwbConfigurationService->LoadDefault();
    FPersonality = RwbConfigurationService ? RwbConfigurationService->GetCurrentPersonality()
                                           : TIntf<IRwbPersonalityUISettings>();
    ReloadAssigned();
    LoadOptions();
  };
  bbHelp->OnClick = [](TControl*) { TRwbUtils::ShowHelp(10002); };
  Actions = new TActionList(this);
  acAdd = Actions->Add("acAdd");
  acAdd->Caption = "Add Item";
  acRemove = Actions->Add("acRemove");
  acRemove->Caption = "Remove Item";
  acSetDefault = Actions->Add("acSetDefault");
  acSetDefault->Caption = "Set as Default";
  acAdd->OnExecute = [this](TAction*) {
    if (!FPersonality) return;
    for (int i = 0; i < FAviableCtrlList->Count(); ++i) {
      TListItem& row = FAviableCtrlList->Items(i);
      if (!row.Selected) continue;
      bool present = false;
      for (int k = 0; k < FCurrCtrlList->Count(); ++k)
        if (SameText(FCurrCtrlList->Items(k).Caption, row.Caption)) present = true;
      if (present) continue;
      const WideString cls = W16(row.Caption);
      const WideString caption = cls.size() > 1 ? cls.substr(1) : cls;
      if (FCntType == ctDataSet)
        FPersonality->AddDataSetInfo(caption, cls);
      else if (FCntType == ctField)
        FPersonality->AddFieldInfo(GroupIndex(), caption, cls);
      else
        continue;
      AddAssignedRow(row.Caption);
    }
  };
  acRemove->OnExecute = [this](TAction*) {
    if (!FPersonality) return;
    for (int i = FCurrCtrlList->Count() - 1; i >= 0; --i) {
      if (!FCurrCtrlList->Items(i).Selected) continue;
      const WideString cls = W16(FCurrCtrlList->Items(i).Caption);
      if (FCntType == ctDataSet)
        FPersonality->DeleteDataSetInfo(cls);
      else if (FCntType == ctField)
        FPersonality->DeleteFieldInfo(GroupIndex(), cls);
      FCurrCtrlList->Delete(i);
    }
  };
  acSetDefault->OnExecute = [this](TAction*) {
    if (!FPersonality) return;
    const int sel = FCurrCtrlList->NextSelected(0);
    if (sel < 0) return;
    for (int i = 0; i < FCurrCtrlList->Count(); ++i) FCurrCtrlList->Items(i).SubItems.assign(1, String());
    const WideString cls = W16(FCurrCtrlList->Items(sel).Caption);
    if (FCntType == ctDataSet)
      FPersonality->SetDefaultDataSetInfo(cls);
    else if (FCntType == ctField)
      FPersonality->SetDefaultFieldInfo(GroupIndex(), cls);
    FCurrCtrlList->Items(sel).SubItems.assign(1, LoadResString(sDefaultItem));
  };

  if (TIntf<IRwbIDEControlList> list = ControlList()) {
    list->Clear();
    list->Load();
  }
  FPersonality = RwbConfigurationService ? RwbConfigurationService->GetCurrentPersonality()
                                         : TIntf<IRwbPersonalityUISettings>();
  // The group tree: the personality, its data sets and its field groups.
  auto kind = [this](TControlType t) {
    FNodeKinds.push_back(std::make_unique<TControlType>(t));
    return static_cast<void*>(FNodeKinds.back().get());
  };
  static const char* personalities[] = {"prVCL", "prCLR", "prCLX"};
  const int active = RwbConfigurationService ? int(RwbConfigurationService->GetActivePersonality()) : 0;
  TTreeNode* root = FComponentTypes->Add(nullptr, personalities[std::clamp(active, 0, 2)], kind(ctOther));
  FComponentTypes->Add(root, "DataSets", kind(ctDataSet));
  TTreeNode* types = FComponentTypes->Add(root, "Field Types", kind(ctOther));
  if (FPersonality)
    for (int i = FPersonality->FieldGroupCount() - 1; i >= 0; --i) {
      const String name = U8(FPersonality->GetFieldGroup(i));
      FComponentTypes->Add(types, name.size() > 2 ? name.substr(2) : name, kind(ctField));
    }
  root->Expand(true);
  LoadOptions();

  // The node of the field type given.
  TTreeNode* wanted = nullptr;
  if (FComponentDataType == -1) {
    wanted = root->Item(0);
  } else {
    // The enumeration name without its "ft".
    const String typeName = FieldTypeName(TFieldType(FComponentDataType));
    for (int i = 0; i < types->Count(); ++i)
      if (SameText(types->Item(i)->Text, typeName)) wanted = types->Item(i);
  }
  SelectGroup(wanted);
}

TfmPreferences::~TfmPreferences() { Destroying(); }

int TfmPreferences::GroupIndex() const {
  TTreeNode* n = FComponentTypes->Selected();
  return FPersonality && n ? FPersonality->GetFieldGroupIndex(W16("ft" + n->Text)) : -1;
}

void TfmPreferences::SelectGroup(TTreeNode* node) {
  FComponentTypes->Select(node);
  const TControlType k = node != nullptr ? *static_cast<TControlType*>(node->Data) : ctOther;
  if (k != FCntType) {
    FCntType = k;
    ReloadAviable();
  }
  FCntType = k;
  if (k == ctOther) {
    FCurrCtrlList->Clear();
    FAviableCtrlList->Clear();
  } else {
    ReloadAssigned();
  }
}

void TfmPreferences::ReloadAviable() {
  FAviableCtrlList->Clear();
  TIntf<IRwbIDEControlList> list = ControlList();
  if (!list || FCntType == ctOther) return;
  if (!list->IsLoaded()) list->Load();
  const int count = FCntType == ctField ? list->GetFieldCtrlCount() : list->GetDataSetCtrlCount();
  for (int i = 0; i < count; ++i) {
    TIntf<IRwbIDEControlItem> item = FCntType == ctField ? list->GetFieldCtrl(i) : list->GetDataSetCtrl(i);
    if (!item) continue;
    TListItem& row = FAviableCtrlList->Add();
    row.Caption = U8(item->GetControlName());
    row.SubItems.push_back(U8(item->GetPackageName()));
  }
  if (FAviableCtrlList->Count() > 0) FAviableCtrlList->Select(0);
}

void TfmPreferences::AddAssignedRow(const String& caption) {
  int at = -1;
  for (const char* pseudo : {"None", "Details"}) {
    for (int i = 0; i < FCurrCtrlList->Count() && at < 0; ++i)
      if (SameText(FCurrCtrlList->Items(i).Caption, pseudo)) at = i;
    if (at >= 0) break;
  }
  TListItem& row = FCurrCtrlList->Add();
  row.Caption = caption;
  if (at >= 0) {
    // Move the new row before the pseudo row.
    std::vector<std::pair<String, std::vector<String>>> rows;
    for (int i = 0; i < FCurrCtrlList->Count(); ++i)
      rows.emplace_back(FCurrCtrlList->Items(i).Caption, FCurrCtrlList->Items(i).SubItems);
    auto last = rows.back();
    rows.pop_back();
    rows.insert(rows.begin() + at, last);
    FCurrCtrlList->Clear();
    for (auto& [c, sub] : rows) {
      TListItem& r = FCurrCtrlList->Add();
      r.Caption = c;
      r.SubItems = sub;
    }
  }
}

void TfmPreferences::ReloadAssigned() {
  FCurrCtrlList->Clear();
  if (!FPersonality) return;
  TIntf<IRwbBindableControlInfoList> list;
  if (FCntType == ctDataSet)
    list = FPersonality->GetDataSetBindCtrlInfoList();
  else if (FCntType == ctField && GroupIndex() >= 0)
    list = FPersonality->GetFieldBindCtrlInfoList(GroupIndex());
  if (!list) return;
  TIntf<IRwbBindableControlInfo> def = list->GetDefaultItem();
  for (int i = 0; i < list->GetCount(); ++i) {
    TIntf<IRwbBindableControlInfo> item = list->GetItem(i);
    TListItem& row = FCurrCtrlList->Add();
    row.Caption = U8(item->GetClassName());
    row.SubItems.push_back(
        def && SameTextW(def->GetClassName(), item->GetClassName()) ? LoadResString(sDefaultItem) : String());
  }
  if (FCurrCtrlList->Count() > 0) FCurrCtrlList->Select(0);
}

void TfmPreferences::LoadOptions() {
  FDisplayFieldsClick = true;
  TIntf<IRwbPreferences> p = Store();
  cbFieldsType->Checked = PrefBool(p, u"ShowFieldType", false);
  cbFieldsObjectName->Checked = PrefBool(p, u"ShowObjectName", true);
  cbDataFieldsType->Checked = PrefBool(p, u"ShowDataFieldType", false);
  FDisplayFieldsClick = false;
}

TModalResult TfmPreferences::Execute() {
  const TModalResult result = ShowModal();
  Closing(result);
  return result;
}

void TfmPreferences::Closing(TModalResult result) {
  if (!RwbConfigurationService) return;
  FIsModified = RwbConfigurationService->Modified();
  if (result == mrOk && FIsModified) {
    RwbConfigurationService->Save();
  } else if (FIsModified) {
    if (MessageDlg(LoadResString(sCfgWasModified), 0) == mrYes) {
      RwbConfigurationService->Save();
    } else {
      FIsModified = false;
      RwbConfigurationService->Load();
    }
  }
  if (FIsModified && RwbApiProxy && RwbApiProxy->InteropServices())
    if (TIntf<IRwbDataSetList> list = RwbApiProxy->InteropServices()->GetDataSetList())
      list->IntfPreferencesWasChanged();
}

}  // namespace zel
