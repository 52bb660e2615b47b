/*
 * Builds and runs a modal options dialog that edits live settings objects rather than a private
 * copy. Selecting a node in the group tree sets FCntType, which decides what the two control lists
 * are filled with and which calls the add, remove and default actions make on FPersonality. The
 * check boxes write to the preference store on each click and redraw the sample texts. Nothing is
 * saved until the modal loop ends: Closing then asks the configuration service whether anything
 * changed and either saves or reloads it. Both lists draw from CtrlImageList, so the available
 * list has to be filled before the assigned one.
 */
#include "Rowbench/RwbPreferences.h"

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "Rowbench/RwbServicesProxy.h"
#include "Rowbench/RwbToolWindow.h"
#include "Rowbench/RwbUtils.h"
#include "data/DB.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// The settings interfaces use UTF-16 and the controls use UTF-8, so text passes through this pair
// whenever it crosses between them.
String U8(const WideString& w) { return Utf16ToUtf8Lenient(w); }
WideString W16(const String& s) { return Utf8ToUtf16Lenient(s); }

// Yields an empty interface when there is no proxy or no interop services, for example before a
// project is active. Callers test the result and then show no controls.
TIntf<IRwbIDEControlList> ControlList() {
  if (!RwbApiProxy || !RwbApiProxy->InteropServices()) return {};
  return RwbApiProxy->InteropServices()->GetIDECtrlList();
}

TIntf<IRwbPreferences> Store() {
  return RwbConfigurationService ? RwbConfigurationService->GetPreferences() : TIntf<IRwbPreferences>();
}

// Compares without regard to case. A stored text other than True or False gives def, but with no
// store at all the result is false even where def is true.
bool PrefBool(const TIntf<IRwbPreferences>& prefs, const char16_t* name, bool def) {
  if (!prefs) return false;
  const WideString v = prefs->GetValueByName(name);
  if (SameTextW(v, u"True")) return true;
  if (SameTextW(v, u"False")) return false;
  return def;
}

}  // namespace

// The order of drawing matters: the white fill goes under the inherited painting, while the text
// and frame go over it so that the panel cannot cover them.
void TRwbSamplePanel::Paint(TCanvas& canvas, TPoint origin) {
  const TRect r{origin.X, origin.Y, origin.X + Width, origin.Y + Height};
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Color = clWhite;
  canvas.FillRect(r);
  TPanel::Paint(canvas, origin);
  canvas.Font().Color = clBlack;
  // Centres the line vertically using the height of one sample letter. In a panel 28 pixels high
  // with 14-pixel text, the text starts (28 - 14) / 2 = 7 pixels down.
  canvas.TextOut(r.Left + 6, r.Top + (Height - canvas.TextHeight("X")) / 2, Text);
  canvas.Pen().Color = clBlack;
  canvas.MoveTo(r.Left, r.Top);
  // Right and Bottom lie one past the panel, hence the -1: a panel 228 wide starting at 0 has its
  // last visible column at 227.
  canvas.LineTo(r.Right - 1, r.Top);
  canvas.LineTo(r.Right - 1, r.Bottom - 1);
  canvas.LineTo(r.Left, r.Bottom - 1);
  canvas.LineTo(r.Left, r.Top);
}

TfmPreferences::TfmPreferences(TComponent* owner, int fieldType)
    : TForm(owner), FComponentDataType(fieldType) {
  Name = "fmPreferences";
  Caption = "Rowbench - Options";
  SetBounds(0, 0, 660, 478);
  TRwbUtils::SetIcon(Icon);
  GroupImageList = new TCustomImageList(this);
  {
    // Group, selected group, options, personality, then the action pictures.
    TBitmap strip(16 * 8, 16);
    // White is the mask colour given to AddMasked below, so the 3-pixel margin around each
    // 10-pixel square becomes transparent.
    strip.Canvas().Brush().Color = clWhite;
    strip.Canvas().FillRect(TRect{0, 0, 16 * 8, 16});
    for (int i = 0; i < 8; ++i) {
      // Each channel stays within a byte for all eight pictures: i = 0 gives (200, 120, 40) and i
      // = 7 gives (60, 190, 215). None of them is white, so no square is masked away.
      strip.Canvas().Brush().Color = RGB(200 - 20 * i, 120 + 10 * i, 40 + 25 * i);
      strip.Canvas().FillRect(TRect{16 * i + 3, 3, 16 * i + 13, 13});
    }
    GroupImageList->AddMasked(strip, clWhite);
  }
  CtrlImageList = new TCustomImageList(this);

  pcOptions = new TPageControl(this);
  pcOptions->SetParent(this);
  pcOptions->SetBounds(8, 8, 644, 420);
  tsCustomizeControls = pcOptions->AddPage("Customize controls");
  tsOptions = pcOptions->AddPage("Options");
  pcOptions->OnChange = [this](TControl*) { TabChanged(); };

  FComponentTypes = new TTreeView(this);
  FComponentTypes->SetParent(tsCustomizeControls);
  FComponentTypes->SetBounds(4, 4, 200, 390);
  FComponentTypes->Images = GroupImageList;
  // GroupChanged uses both lists and the actions, so the tree gets its nodes only near the end of
  // the constructor, when those exist.
  FComponentTypes->OnChange = [this](TTreeView*, TTreeNode* n) { GroupChanged(n); };
  auto header = [this](const char* text, int top) {
    auto* l = new TLabel(this);
    l->Text = text;
    l->SetParent(tsCustomizeControls);
    l->SetBounds(212, top, 300, 16);
  };
  header("List of assigned DB Controls", 4);
  FCurrCtrlList = new TListView(this);
  FCurrCtrlList->SetParent(tsCustomizeControls);
  FCurrCtrlList->SetBounds(212, 22, 424, 150);
  FCurrCtrlList->Columns = {"Controls", ""};
  FCurrCtrlList->ColumnWidths = {310, 87};
  FCurrCtrlList->MultiSelect = true;
  // Both lists share this image list. Clearing it invalidates the ImageIndex of rows in either
  // one.
  FCurrCtrlList->SmallImages = CtrlImageList;
  header("List of DB Controls installed in IDE", 206);
  FAviableCtrlList = new TListView(this);
  FAviableCtrlList->SetParent(tsCustomizeControls);
  FAviableCtrlList->SetBounds(212, 224, 424, 170);
  FAviableCtrlList->Columns = {"Controls", "Packages"};
  FAviableCtrlList->ColumnWidths = {209, 188};
  FAviableCtrlList->MultiSelect = true;
  FAviableCtrlList->SmallImages = CtrlImageList;

  // The options page: a tree of pages and the notebook.
  tvOptions = new TTreeView(this);
  tvOptions->SetParent(tsOptions);
  tvOptions->SetBounds(4, 4, 180, 390);
  tvOptions->Images = GroupImageList;
  tvOptions->OnChange = [this](TTreeView*, TTreeNode* n) { SelectOptionsNode(n); };
  pgDisplayOptionsGeneral = new TPanel(this);
  pgDisplayOptionsGeneral->Name = "DisplayOptionsGeneral";
  pgDisplayOptionsGeneral->SetParent(tsOptions);
  pgDisplayOptionsGeneral->SetBounds(192, 4, 444, 390);
  pgDefault = new TPanel(this);
  pgDefault->Name = "Default";
  pgDefault->SetParent(tsOptions);
  pgDefault->SetBounds(192, 4, 444, 390);
  pgDefault->Visible = false;
  auto groupCaption = [this](const char* text, int top) {
    auto* l = new TLabel(this);
    l->Text = text;
    l->SetParent(pgDisplayOptionsGeneral);
    l->SetBounds(8, top, 200, 16);
  };
  auto box = [this](const char* text, int top) {
    auto* c = new TCheckBox(this);
    c->Text = text;
    c->SetParent(pgDisplayOptionsGeneral);
    c->SetBounds(20, top, 160, 18);
    return c;
  };
  // Returns the bordered host together with the sample inside it. The sample is placed at (1, 1)
  // and is 2 pixels smaller each way, 228 by 28 in 230 by 30, which leaves the host's border
  // visible.
  auto sampleHost = [this](int top) {
    auto* l = new TLabel(this);
    l->Text = "Sample:";
    l->SetParent(pgDisplayOptionsGeneral);
    l->SetBounds(200, top, 60, 16);
    auto* host = new TPanel(this);
    host->SetParent(pgDisplayOptionsGeneral);
    host->SetBounds(200, top + 18, 230, 30);
    host->ShowBorder = true;
    auto* sample = new TRwbSamplePanel(this);
    sample->SetParent(host);
    sample->SetBounds(1, 1, 228, 28);
    return std::make_pair(host, sample);
  };
  groupCaption("Fields ", 8);
  cbFieldsType = box("Field type", 28);
  cbFieldsObjectName = box("Object name", 50);
  std::tie(pnFieldsSample, FFieldSample) = sampleHost(28);
  groupCaption("Data Fields", 96);
  cbDataFieldsType = box("Field type", 116);
  std::tie(pnDataFieldsSample, FDataFieldSample) = sampleHost(116);
  auto clicked = [this](TControl*) {
    // LoadOptions sets this flag while it changes the boxes from code. Without the test, loading
    // the first box would write all three values back before the other two had been read.
    if (FDisplayFieldsClick) return;
    RefreshSamples();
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
  // The reset keeps the dialog open. The personality is fetched again after LoadDefault, before
  // the lists and boxes are refilled from it, so that they show the default settings and not an
  // object held from before.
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
  acAdd->Caption = "Add";
  acAdd->ImageIndex = 5;
  acRemove = Actions->Add("acRemove");
  acRemove->Caption = "Remove";
  acRemove->ImageIndex = 6;
  acSetDefault = Actions->Add("acSetDefault");
  acSetDefault->Caption = "Set Default";
  acSetDefault->ImageIndex = 7;
  // Copies the selected available rows into the personality and the assigned list together,
  // keeping the two in step. The personality is changed at once; whether that lasts is decided in
  // Closing.
  acAdd->OnExecute = [this](TAction*) {
    if (!FPersonality) return;
    for (int i = 0; i < FAviableCtrlList->Count(); ++i) {
      TListItem& row = FAviableCtrlList->Items(i);
      if (!row.Selected) continue;
      // A class that is already assigned, compared without regard to case, is skipped, so adding
      // the same control twice leaves one row.
      bool present = false;
      for (int k = 0; k < FCurrCtrlList->Count(); ++k)
        if (SameText(FCurrCtrlList->Items(k).Caption, row.Caption)) present = true;
      if (present) continue;
      const WideString cls = W16(row.Caption);
      // The display caption is the class name without its first character: TDBEdit is stored with
      // the caption DBEdit. A name of one character is kept whole, so the caption does not become
      // empty.
      const WideString caption = cls.size() > 1 ? cls.substr(1) : cls;
      if (FCntType == ctDataSet)
        FPersonality->AddDataSetInfo(caption, cls);
      else if (FCntType == ctField)
        FPersonality->AddFieldInfo(GroupIndex(), caption, cls);
      else
        continue;
      AddAssignedRow(row.Caption);
    }
    UpdateActions();
  };
  acRemove->OnExecute = [this](TAction*) {
    if (!FPersonality) return;
    // Runs from the last row to the first because Delete(i) moves later rows down; going upwards
    // would skip the row after each deleted one.
    for (int i = FCurrCtrlList->Count() - 1; i >= 0; --i) {
      if (!FCurrCtrlList->Items(i).Selected) continue;
      const WideString cls = W16(FCurrCtrlList->Items(i).Caption);
      if (FCntType == ctDataSet)
        FPersonality->DeleteDataSetInfo(cls);
      else if (FCntType == ctField)
        FPersonality->DeleteFieldInfo(GroupIndex(), cls);
      FCurrCtrlList->Delete(i);
    }
    UpdateActions();
  };
  acSetDefault->OnExecute = [this](TAction*) {
    if (!FPersonality) return;
    // The list allows several selected rows but there is one default, so a single selected row is
    // taken. With nothing selected, the existing default mark stays.
    const int sel = FCurrCtrlList->NextSelected(0);
    if (sel < 0) return;
    // Wipes the mark from every row first, so that just one row carries it afterwards. Assigning
    // exactly one sub-item also keeps the second column present.
    for (int i = 0; i < FCurrCtrlList->Count(); ++i) FCurrCtrlList->Items(i).SubItems.assign(1, String());
    const WideString cls = W16(FCurrCtrlList->Items(sel).Caption);
    if (FCntType == ctDataSet)
      FPersonality->SetDefaultDataSetInfo(cls);
    else if (FCntType == ctField)
      FPersonality->SetDefaultFieldInfo(GroupIndex(), cls);
    FCurrCtrlList->Items(sel).SubItems.assign(1, LoadResString(sDefaultItem));
  };
  auto actionButton = [this](const char* name, TAction* action, int left) {
    auto* b = new TButton(this);
    b->Name = name;
    b->Action = action;
    b->Text = action->Caption;
    b->SetParent(tsCustomizeControls);
    b->SetBounds(left, 178, 90, 22);
    b->OnClick = [action](TControl*) { action->Execute(); };
    return b;
  };
  btAdd = actionButton("btAdd", acAdd, 212);
  btRemove = actionButton("btRemove", acRemove, 308);
  btSetDefault = actionButton("btSetDefault", acSetDefault, 404);

  // Double clicks, drags between the two lists, header clicks.
  FAviableCtrlList->OnDblClick = [this](TListView* l) {
    // Double clicking adds the row, and RestoreSelection then reduces the selection to the focused
    // row and refreshes the actions.
    acAdd->Execute();
    RestoreSelection(l);
  };
  FCurrCtrlList->OnDblClick = [this](TListView* l) {
    acSetDefault->Execute();
    RestoreSelection(l);
  };
  // A click on empty space leaves the focused row selected.
  for (TListView* l : {FCurrCtrlList, FAviableCtrlList})
    l->OnClick = [this](TListView* list) {
      if (list->HitIndex() < 0) RestoreSelection(list);
    };
  FCurrCtrlList->OnDragOver = [this](TListView*, TListView* source, bool& accept) {
    // Accepts rows coming from the other list only, so dragging within one list does nothing. The
    // drop runs the ordinary action, which works on the selected rows of the source list.
    accept = source == FAviableCtrlList;
  };
  FCurrCtrlList->OnDragDrop = [this](TListView*, TListView*) { acAdd->Execute(); };
  FAviableCtrlList->OnDragOver = [this](TListView*, TListView* source, bool& accept) {
    accept = source == FCurrCtrlList;
  };
  FAviableCtrlList->OnDragDrop = [this](TListView*, TListView*) { acRemove->Execute(); };
  FCurrCtrlList->OnColumnClick = [this](TListView* l, int column) {
    SortList(l, FAssignedSortOrder, column);
  };
  FAviableCtrlList->OnColumnClick = [this](TListView* l, int column) {
    SortList(l, FAviableSortOrder, column);
  };
  FCurrCtrlList->OnSelectItem = [this](TControl*) { UpdateActions(); };
  FAviableCtrlList->OnSelectItem = [this](TControl*) { UpdateActions(); };

  // The lists' popup menus, in the tool window's menu style.
  auto popup = [this](std::initializer_list<std::pair<const char*, TAction*>> items) {
    auto* menu = new TPopupMenuEx(this);
    menu->SetStyle(GetMenuStyle());
    menu->SetImages(GroupImageList);
    for (const auto& [caption, action] : items) {
      // The items keep captions of their own and run the action.
      auto* item = new TMenuItem(menu);
      item->Caption = caption;
      item->ImageIndex = action->ImageIndex;
      // The init-capture copies the pointer into the closure, since a structured binding cannot be
      // captured by its plain name in C++17.
      item->OnClick = [action = action](TMenuItem*) { action->Execute(); };
      menu->Items()->Add(item);
    }
    return menu;
  };
  FAssignedPopupMenu = popup({{"Remove Item", acRemove}, {"Set as Default", acSetDefault}});
  FAviablePopupMenu = popup({{"Add Item", acAdd}});

  // Rescans the installed controls whenever the dialog is created, so that packages added or
  // removed since the last time are reflected. This precedes the first group selection, which
  // reads the list.
  if (TIntf<IRwbIDEControlList> list = ControlList()) {
    list->Clear();
    list->Load();
  }
  FPersonality = RwbConfigurationService ? RwbConfigurationService->GetCurrentPersonality()
                                         : TIntf<IRwbPersonalityUISettings>();
  // The group tree: the personality, its data sets and its field groups.
  auto kind = [this](TControlType t) {
    // Each kind is allocated separately because the tree node keeps its raw address. Values stored
    // directly in the vector would move when it grows and leave earlier nodes pointing at freed
    // memory.
    FNodeKinds.push_back(std::make_unique<TControlType>(t));
    return static_cast<void*>(FNodeKinds.back().get());
  };
  auto pictures = [](TTreeNode* n, int image, int selected) {
    n->ImageIndex = image;
    n->SelectedIndex = selected;
  };
  static const char* personalities[] = {"prVCL", "prCLR", "prCLX"};
  const int active = RwbConfigurationService ? int(RwbConfigurationService->GetActivePersonality()) : 0;
  // Clamping keeps the index inside the three-entry array whatever number the service reports.
  // Every node here gets a kind, as GroupChanged dereferences Data without a null test.
  TTreeNode* root = FComponentTypes->Add(nullptr, personalities[std::clamp(active, 0, 2)], kind(ctOther));
  pictures(root, 3, 3);
  pictures(FComponentTypes->Add(root, "DataSets", kind(ctDataSet)), 1, 2);
  TTreeNode* types = FComponentTypes->Add(root, "Field Types", kind(ctOther));
  pictures(types, 3, 3);
  // The groups are added from last to first, so a node's position is not its group index.
  // GroupIndex therefore looks the index up by name.
  if (FPersonality)
    for (int i = FPersonality->FieldGroupCount() - 1; i >= 0; --i) {
      const String name = U8(FPersonality->GetFieldGroup(i));
      // Drops the two-character prefix for display, ftInteger becoming Integer. GroupIndex puts ft
      // back in front, so the two places must change together.
      pictures(FComponentTypes->Add(types, name.size() > 2 ? name.substr(2) : name, kind(ctField)), 1, 2);
    }
  root->Expand(true);

  // The form's creation: the first tab, the options tree, the samples.
  FPageInfos.push_back(std::make_unique<TNodeInfo>("DisplayOptionsGeneral"));
  TTreeNode* display = tvOptions->Add(nullptr, "Display Options", FPageInfos.back().get());
  pictures(display, 2, 2);
  FPageInfos.push_back(std::make_unique<TNodeInfo>("DisplayOptionsGeneral"));
  TTreeNode* general = tvOptions->Add(display, "General", FPageInfos.back().get());
  pictures(general, -1, 0);
  display->Expand(true);
  pcOptions->SetActivePageIndex(0);
  // Called directly so that the title takes the first tab's caption, giving "Rowbench - Customize
  // controls" from the start.
  TabChanged();
  LoadOptions();

  // The node of the field type given.
  TTreeNode* wanted = nullptr;
  // The first child of the root is the data set node, because it was added before the field types.
  if (FComponentDataType == -1) {
    wanted = root->Item(0);
  } else {
    // The enumeration name without its "ft".
    const String typeName = FieldTypeName(TFieldType(FComponentDataType));
    for (int i = 0; i < types->Count(); ++i)
      if (SameText(types->Item(i)->Text, typeName)) wanted = types->Item(i);
  }
  // When no group matches the field type, wanted is still null here and no group is chosen. An
  // unsupported type therefore does not fall back to another group.
  SelectGroup(wanted);
}

// The node data vectors are destroyed after this body but before the TForm base, so Destroying is
// called while the data that the tree nodes point to still exists.
TfmPreferences::~TfmPreferences() { Destroying(); }

// Returns -1 without a personality or a selected node. The result follows the current selection,
// so it has to be read while the wanted group is still selected.
int TfmPreferences::GroupIndex() const {
  TTreeNode* n = FComponentTypes->Selected();
  return FPersonality && n ? FPersonality->GetFieldGroupIndex(W16("ft" + n->Text)) : -1;
}

void TfmPreferences::SelectGroup(TTreeNode* node) { FComponentTypes->Select(node); }

// Moving between two field groups leaves the available list alone, since it depends only on the
// kind; just the assigned list changes. Moving from data sets to fields reloads both.
void TfmPreferences::GroupChanged(TTreeNode* node) {
  const TControlType k = node != nullptr ? *static_cast<TControlType*>(node->Data) : ctOther;
  if (k != FCntType) {
    // Must be set before the reload, because ReloadAviable reads FCntType to choose between field
    // and data set controls.
    FCntType = k;
    ReloadAviable();
  }
  FCntType = k;
  if (k == ctOther) {
    FCurrCtrlList->Clear();
    FAviableCtrlList->Clear();
  } else {
    // Comes after the available list is filled, since assigned rows reuse the picture indexes
    // found there.
    ReloadAssigned();
  }
  UpdateActions();
}

// Also clears the shared pictures, so rows in the assigned list keep stale indexes until
// GroupChanged clears or reloads them.
void TfmPreferences::ReloadAviable() {
  CtrlImageList->Clear();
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
    // The bitmap stays with the item and is not freed here, unlike the one that AssignedRowImage
    // gets by class name. A missing or empty picture gives the row index -1.
    TBitmap* image = item->GetImage();
    row.ImageIndex = image != nullptr && !image->Empty()
                         ? CtrlImageList->AddMasked(*image, image->TransparentColor() & 0xFFFFFF)
                         : -1;
  }
  if (FAviableCtrlList->Count() > 0) FAviableCtrlList->Select(0);
}

// Tries the picture of the matching available row first, then one looked up by class name, then
// the one for "Default". The first step avoids adding a second copy of a picture to the image
// list.
int TfmPreferences::AssignedRowImage(const String& caption) {
  for (int i = 0; i < FAviableCtrlList->Count(); ++i)
    if (SameText(FAviableCtrlList->Items(i).Caption, caption)) return FAviableCtrlList->Items(i).ImageIndex;
  TIntf<IRwbIDEControlList> list = ControlList();
  if (!list) return -1;
  auto add = [&](const String& cls) {
    // The caller owns this bitmap, and the unique_ptr frees it on every path once AddMasked has
    // been given the picture.
    std::unique_ptr<TBitmap> image(list->GetImageByClassName(W16(cls), uint8_t(FCntType)));
    if (!image || image->Empty()) return -1;
    return CtrlImageList->AddMasked(*image, image->TransparentColor() & 0xFFFFFF);
  };
  if (int k = add(caption); k >= 0) return k;
  // These two captions are pseudo rows and not control classes, so they go without a picture
  // instead of taking the default one.
  if (SameText(caption, "None") || SameText(caption, "Details")) return -1;
  return add("Default");
}

// Keeps new controls ahead of the pseudo rows. With the rows TDBEdit, None, adding TDBMemo finds
// at = 1 and produces TDBEdit, TDBMemo, None. If neither pseudo row is present, the new row stays
// at the end.
void TfmPreferences::AddAssignedRow(const String& caption) {
  int at = -1;
  for (const char* pseudo : {"None", "Details"}) {
    for (int i = 0; i < FCurrCtrlList->Count() && at < 0; ++i)
      if (SameText(FCurrCtrlList->Items(i).Caption, pseudo)) at = i;
    // None is searched for first, so when both pseudo rows exist its position is used, wherever
    // Details stands.
    if (at >= 0) break;
  }
  const int image = AssignedRowImage(caption);
  TListItem& row = FCurrCtrlList->Add();
  row.Caption = caption;
  row.SubItems.push_back(String());
  row.ImageIndex = image;
  if (at >= 0) {
    // Move the new row before the pseudo row.
    std::vector<TListItem> rows;
    for (int i = 0; i < FCurrCtrlList->Count(); ++i) rows.push_back(FCurrCtrlList->Items(i));
    TListItem last = rows.back();
    rows.pop_back();
    rows.insert(rows.begin() + at, last);
    // The rows were copied beforehand because Clear destroys them. The row reference above is
    // invalid from here on.
    FCurrCtrlList->Clear();
    for (const TListItem& r : rows) FCurrCtrlList->Add() = r;
  }
}

// Rebuilds the list from the personality. With no personality, no valid group index or no list
// from the service, it stays empty.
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
    const String cls = U8(item->GetClassName());
    TListItem& row = FCurrCtrlList->Add();
    row.Caption = cls;
    row.SubItems.push_back(
        def && SameTextW(def->GetClassName(), item->GetClassName()) ? LoadResString(sDefaultItem) : String());
    row.ImageIndex = AssignedRowImage(cls);
  }
  if (FCurrCtrlList->Count() > 0) FCurrCtrlList->Select(0);
}

void TfmPreferences::SortList(TListView* list, TSortOrder& order, int column) {
  // Flips before sorting. The members start as soAsc, so the first header click sorts descending
  // and the second ascending. The order belongs to the list, not the column, so clicking another
  // column flips it too.
  order = order == soAsc ? soDesc : soAsc;
  const int direction = order == soAsc ? 1 : -1;
  auto text = [column](const TListItem& item) -> String {
    if (column == 0) return item.Caption;
    // Column 0 is the caption, so column n reads sub-item n - 1. A row with too few sub-items
    // sorts as empty text instead of reading past the end.
    return size_t(column - 1) < item.SubItems.size() ? item.SubItems[size_t(column - 1)] : String();
  };
  list->CustomSort([&](const TListItem& a, const TListItem& b) {
    const int c = CompareText(text(a), text(b));
    // The comparison is reduced to its sign before the direction is applied, so a descending sort
    // just swaps -1 and 1.
    return direction * (c < 0 ? -1 : c > 0 ? 1 : 0);
  });
}

void TfmPreferences::RestoreSelection(TListView* list) {
  for (int i = 0; i < list->Count(); ++i) list->Items(i).Selected = list->Items(i).Focused;
  UpdateActions();
}

// Call this after any change to rows or selection. Buttons do not follow their actions by
// themselves here; their enabled state is copied across at the end.
void TfmPreferences::UpdateActions() {
  acRemove->Enabled = FCurrCtrlList->SelCount() > 0;
  acSetDefault->Enabled = acRemove->Enabled;
  acAdd->Enabled = FAviableCtrlList->SelCount() > 0;
  for (TButton* b : {btAdd, btRemove, btSetDefault})
    if (auto* a = dynamic_cast<TAction*>(b->Action)) b->Enabled = a->Enabled;
}

void TfmPreferences::TabChanged() {
  const int index = pcOptions->ActivePageIndex();
  if (index < 0) return;
  Caption = Format("Rowbench - %s", {pcOptions->Pages(index)->Caption});
  // Focus moves to the options tree only when its page is showing, because a control on a hidden
  // page cannot take the focus.
  if (pcOptions->Pages(index) == tsOptions && tsOptions->IsShowing()) SetActiveControl(tvOptions);
}

void TfmPreferences::SelectOptionsNode(TTreeNode* node) {
  // The first child of a newly selected top-level node is marked.
  for (int i = 0; i < tvOptions->RootCount(); ++i)
    for (int k = 0; k < tvOptions->Root(i)->Count(); ++k) tvOptions->Root(i)->Item(k)->ImageIndex = -1;
  // The earlier marks were cleared across the whole tree, so at most one child is marked.
  // Selecting a child, or no node, leaves none marked.
  if (node != nullptr && node->Parent() == nullptr && node->Count() > 0) node->Item(0)->ImageIndex = 0;
  const String page =
      node != nullptr && node->Data != nullptr ? static_cast<TNodeInfo*>(node->Data)->FPageName : String();
  // A node without a page name keeps the current page, instead of hiding both.
  if (page.empty()) return;
  pgDisplayOptionsGeneral->Visible = page == pgDisplayOptionsGeneral->Name;
  pgDefault->Visible = page == pgDefault->Name;
}

String TfmPreferences::ActivePage() const {
  if (pgDisplayOptionsGeneral->Visible) return pgDisplayOptionsGeneral->Name;
  return pgDefault->Visible ? pgDefault->Name : String();
}

// The guard flag is raised around the three assignments, so the samples are refreshed once at the
// end instead of once per box. Object names are shown by default; the two type options are not.
void TfmPreferences::LoadOptions() {
  FDisplayFieldsClick = true;
  TIntf<IRwbPreferences> p = Store();
  cbFieldsType->Checked = PrefBool(p, u"ShowFieldType", false);
  cbFieldsObjectName->Checked = PrefBool(p, u"ShowObjectName", true);
  cbDataFieldsType->Checked = PrefBool(p, u"ShowDataFieldType", false);
  FDisplayFieldsClick = false;
  RefreshSamples();
}

// With both field boxes checked the first sample reads DEPTNO[Integer]{Query1DEPTNO}; with neither
// it is plain DEPTNO.
void TfmPreferences::RefreshSamples() {
  FFieldSample->Text = String("DEPTNO") + (cbFieldsType->Checked ? "[Integer]" : "") +
                       (cbFieldsObjectName->Checked ? "{Query1DEPTNO}" : "");
  FDataFieldSample->Text = String("DEPTNO") + (cbDataFieldsType->Checked ? "[Integer]" : "");
}

TModalResult TfmPreferences::Execute() {
  const TModalResult result = ShowModal();
  Closing(result);
  return result;
}

// Settles edits already made to the live settings. Ok saves them; any other result asks first, so
// Cancel can still save when the answer is yes. If nothing was modified, no question appears and
// nothing is written.
void TfmPreferences::Closing(TModalResult result) {
  if (!RwbConfigurationService) return;
  FIsModified = RwbConfigurationService->Modified();
  if (result == mrOk && FIsModified) {
    RwbConfigurationService->Save();
  } else if (FIsModified) {
    if (MessageDlg(LoadResString(sCfgWasModified), 0) == mrYes) {
      RwbConfigurationService->Save();
    } else {
      // Clearing the flag before the reload also suppresses the notification below, since
      // discarded edits leave the data set list with nothing new to show.
      FIsModified = false;
      RwbConfigurationService->Load();
    }
  }
  // Reached with the flag set only after a Save, so the data set list is told about preferences
  // that have been stored.
  if (FIsModified && RwbApiProxy && RwbApiProxy->InteropServices())
    if (TIntf<IRwbDataSetList> list = RwbApiProxy->InteropServices()->GetDataSetList())
      list->IntfPreferencesWasChanged();
}

}  // namespace zel
