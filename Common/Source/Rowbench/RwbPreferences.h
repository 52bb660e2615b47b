// The options dialog: the control classes bound to data sets and to each
// field group of the active personality, their defaults, and the display
// options of the tool window's field nodes.
#pragma once

#include <memory>
#include <vector>

#include "Rowbench/RwbInterfaces.h"
#include "Rowbench/RwbMenus.h"
#include "ui/Controls.h"

namespace zel {

enum TSortOrder { soNone = 0, soAsc = 1, soDesc = 2 };

// The data of an options-tree node: the notebook page it shows.
class TNodeInfo {
public:
  explicit TNodeInfo(String pageName) : FPageName(std::move(pageName)) {}
  String FPageName;
};

// A panel that frames its client area with a one-pixel black rectangle
// after its normal painting; it shows one line of sample text.
class TRwbSamplePanel : public TPanel {
public:
  using TPanel::TPanel;
  String ClassName() const override { return "TRwbSamplePanel"; }
  String Text;
  void Paint(TCanvas& canvas, TPoint origin) override;
};

class TfmPreferences : public TForm {
public:
  // fieldType: the field type of the selected field, -1 for data sets.
  TfmPreferences(TComponent* owner, int fieldType);
  ~TfmPreferences() override;
  String ClassName() const override { return "TfmPreferences"; }

  TPageControl* pcOptions = nullptr;
  TTabSheet *tsCustomizeControls = nullptr, *tsOptions = nullptr;
  TTreeView* FComponentTypes = nullptr;
  TListView* FCurrCtrlList = nullptr;
  TListView* FAviableCtrlList = nullptr;
  TTreeView* tvOptions = nullptr;
  TPanel *pgDisplayOptionsGeneral = nullptr, *pgDefault = nullptr;  // the notebook's pages
  TCheckBox *cbFieldsType = nullptr, *cbFieldsObjectName = nullptr, *cbDataFieldsType = nullptr;
  TPanel *pnFieldsSample = nullptr, *pnDataFieldsSample = nullptr;
  TRwbSamplePanel *FFieldSample = nullptr, *FDataFieldSample = nullptr;
  TButton *bbOk = nullptr, *bbCancel = nullptr, *bbReset = nullptr, *bbHelp = nullptr;
  TButton *btAdd = nullptr, *btRemove = nullptr, *btSetDefault = nullptr;
  TActionList* Actions = nullptr;
  TAction *acAdd = nullptr, *acRemove = nullptr, *acSetDefault = nullptr;
  TCustomImageList *GroupImageList = nullptr, *CtrlImageList = nullptr;
  TPopupMenuEx *FAssignedPopupMenu = nullptr, *FAviablePopupMenu = nullptr;
  bool FIsModified = false;
  TControlType FCntType = ctOther;
  TSortOrder FAssignedSortOrder = soAsc, FAviableSortOrder = soAsc;

  // Shows the dialog modally and runs the closing rules.
  TModalResult Execute();
  void SelectGroup(TTreeNode* node);
  void LoadOptions();
  void RefreshSamples();
  // The notebook page shown ("DisplayOptionsGeneral" or "Default").
  String ActivePage() const;
  void SelectOptionsNode(TTreeNode* node);
  // Row selection changed or emptied: the actions follow.
  void UpdateActions();
  // Every row's selected state becomes its focused state.
  void RestoreSelection(TListView* list);

private:
  void GroupChanged(TTreeNode* node);
  void ReloadAviable();
  void ReloadAssigned();
  void AddAssignedRow(const String& caption);
  int AssignedRowImage(const String& caption);
  int GroupIndex() const;
  void Closing(TModalResult result);
  void SortList(TListView* list, TSortOrder& order, int column);
  void TabChanged();
  TIntf<IRwbPersonalityUISettings> FPersonality;
  int FComponentDataType;
  bool FDisplayFieldsClick = false;
  std::vector<std::unique_ptr<TControlType>> FNodeKinds;
  std::vector<std::unique_ptr<TNodeInfo>> FPageInfos;
};

}  // namespace zel
