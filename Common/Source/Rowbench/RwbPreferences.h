// The options dialog: the control classes bound to data sets and to each
// field group of the active personality, their defaults, and the display
// options of the tool window's field nodes.
#pragma once

#include "Rowbench/RwbInterfaces.h"
#include "ui/Controls.h"

namespace zel {

class TfmPreferences : public TForm {
public:
  // fieldType: the field type of the selected field, -1 for data sets.
  TfmPreferences(TComponent* owner, int fieldType);
  ~TfmPreferences() override;
  String ClassName() const override { return "TfmPreferences"; }

  TTreeView* FComponentTypes = nullptr;
  TListView* FCurrCtrlList = nullptr;
  TListView* FAviableCtrlList = nullptr;
  TCheckBox *cbFieldsType = nullptr, *cbFieldsObjectName = nullptr, *cbDataFieldsType = nullptr;
  TButton *bbOk = nullptr, *bbCancel = nullptr, *bbReset = nullptr, *bbHelp = nullptr;
  TActionList* Actions = nullptr;
  TAction *acAdd = nullptr, *acRemove = nullptr, *acSetDefault = nullptr;
  bool FIsModified = false;
  TControlType FCntType = ctOther;

  // Shows the dialog modally and runs the closing rules.
  TModalResult Execute();
  void SelectGroup(TTreeNode* node);
  void LoadOptions();

private:
  void ReloadAviable();
  void ReloadAssigned();
  void AddAssignedRow(const String& caption);
  int GroupIndex() const;
  void Closing(TModalResult result);
  TIntf<IRwbPersonalityUISettings> FPersonality;
  int FComponentDataType;
  bool FDisplayFieldsClick = false;
  std::vector<std::unique_ptr<TControlType>> FNodeKinds;
};

}  // namespace zel
