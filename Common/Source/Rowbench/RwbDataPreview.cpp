/*
 * Builds the preview window in code and drives one data set through it. SetDataSet notes whether
 * the data set is open, Show opens it and copies its rows into the grid, and Close puts the noted
 * state back and lets go of the data set. The Open and Close actions share the path through
 * UpdateActions and DataChanged, so buttons, grid and status panels follow the same data set.
 * SetDataSet has to come before Show, or there is nothing to open.
 */
#include "Rowbench/RwbDataPreview.h"

#include "Rowbench/RwbConst.h"
#include "ide/Ide.h"
#include "rtl/Format.h"

namespace zel {

TfmDataPreview::TfmDataPreview(TComponent* owner) : TForm(owner) {
  Name = "fmDataPreview";
  Caption = "Data preview";
  SetBounds(0, 0, 656, 411);
  DataSource = new TDataSource(this);
  acDataPreview = new TActionList(this);
  acOpenDataSet = acDataPreview->Add("acOpenDataSet");
  acOpenDataSet->Caption = "Open";
  acOpenDataSet->Hint = "Open DataSet";
  acCloseDataSet = acDataPreview->Add("acCloseDataSet");
  acCloseDataSet->Caption = "Close";
  acCloseDataSet->Hint = "Close DataSet";
  acExit = acDataPreview->Add("acExit");
  acExit->Caption = "      Exit      ";
  acExit->Hint = "Exit";
  // Show calls this handler directly as well. Without a data set it still refreshes, which leaves
  // an empty grid and zero counts.
  acOpenDataSet->OnExecute = [this](TAction*) {
    if (DataSet() != nullptr) DataSet()->Open();
    UpdateActions();
    DataChanged();
  };
  acCloseDataSet->OnExecute = [this](TAction*) {
    if (DataSet() != nullptr) DataSet()->Close();
    UpdateActions();
    DataChanged();
  };
  acExit->OnExecute = [this](TAction*) { Close(); };
  ToolBar = new TToolBar(this);
  ToolBar->SetParent(this);
  ToolBar->SetBounds(0, 0, Width, 24);
  tbOpenDataSet = ToolBar->AddButton("tbOpenDataSet", acOpenDataSet);
  tbCloseDataSet = ToolBar->AddButton("tbCloseDataSet", acCloseDataSet);
  tbExit = ToolBar->AddButton("tbExit", acExit);
  for (TButton* b : {tbOpenDataSet, tbCloseDataSet, tbExit}) b->Width = 60;
  tbCloseDataSet->Left = tbOpenDataSet->Left + 60;
  // 60 for the Close button plus a gap of 8: with Open at 0, Close starts at 60 and Exit at 128.
  tbExit->Left = tbCloseDataSet->Left + 68;
  // After the second separator: the navigator over the data source.
  DBNavigator1 = new TDBNavigator(this);
  DBNavigator1->Name = "DBNavigator1";
  DBNavigator1->Flat = true;
  DBNavigator1->DataSource = DataSource;
  DBNavigator1->SetBounds(tbExit->Left + tbExit->Width + 8, 0, 4 * 23, 22);
  DBNavigator1->SetParent(ToolBar);
  DBNavigator1->OnClick = [this](TDBNavigator*, TNavigateBtn) { DrawStatus(); };
  StatusBar = new TStatusBar(this);
  StatusBar->SetParent(this);
  StatusBar->SetBounds(0, Height - 19, Width, 19);
  // DrawStatus writes panels 0 and 1 by index, so they must exist before its first call.
  StatusBar->Panels.assign(3, String());
  // The grid: made here, not by the form, and freed with the window.
  FDBGrid = std::make_unique<TListView>(nullptr);
  FDBGrid->SetParent(this);
  FDBGrid->SetBounds(0, 24, Width, Height - 24 - 19);
  UpdateActions();
}

TfmDataPreview::~TfmDataPreview() {
  // The grid has no owner, so this pointer alone frees it, here while the form it is parented to
  // still exists.
  FDBGrid.reset();
  Destroying();
}

void TfmDataPreview::SetDataSet(TDataSet* dataSet) {
  DataSource->SetDataSet(dataSet);
  // Taken at the time of the call: made after Show, it would record the opened state as the one to
  // restore.
  FDataSetIsOpened = dataSet != nullptr && dataSet->Active();
  UpdateActions();
}

void TfmDataPreview::Show() {
  ++FShowCount;
  TForm::Show();
  acOpenDataSet->OnExecute(acOpenDataSet);
  DrawStatus();
}

void TfmDataPreview::Close() {
  TDataSet* ds = DataSet();
  if (ds != nullptr) {
    // A data set that was closed before the preview is closed again; one that was open ends open,
    // even if the Close button was used meanwhile.
    ds->SetActive(FDataSetIsOpened);
    if (ide::TDesigner* designer = ide::FindRootDesigner(ds)) designer->Modified();
  }
  // Detached only after the restore. A second Close then finds no data set and skips the restore
  // and the designer.
  DataSource->SetDataSet(nullptr);
  FDBGrid->Clear();
  UpdateActions();
  Hide();
}

void TfmDataPreview::UpdateActions() {
  const bool active = DataSet() != nullptr && DataSet()->Active();
  acOpenDataSet->Enabled = !active;
  acCloseDataSet->Enabled = active;
}

void TfmDataPreview::DataChanged() {
  FillGrid();
  DrawStatus();
}

void TfmDataPreview::FillGrid() {
  FDBGrid->Clear();
  FDBGrid->Columns.clear();
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active()) return;
  for (int i = 0; i < ds->FieldCount(); ++i) FDBGrid->Columns.push_back(ds->Fields(i)->DisplayName());
  // The loop below moves the data set's own cursor to the end, so the position is kept to return
  // to it.
  const int64_t keep = ds->RecNo();
  ds->First();
  while (!ds->Eof()) {
    TListItem& row = FDBGrid->Add();
    for (int i = 0; i < ds->FieldCount(); ++i) {
      // The first field is the row's caption and the others its subitems: fields A, B, C give
      // caption A and subitems B, C, so column i matches subitem i - 1.
      if (i == 0)
        row.Caption = ds->Fields(i)->GetAsString();
      else
        row.SubItems.push_back(ds->Fields(i)->GetAsString());
    }
    ds->Next();
  }
  // With a record number of zero or less there is no row to return to, and the cursor stays at the
  // end.
  if (keep > 0) ds->SetRecNo(keep);
}

void TfmDataPreview::DrawStatus() {
  TDataSet* ds = DataSet();
  const bool active = ds != nullptr && ds->Active();
  const int64_t count = active ? ds->RecordCount() : 0;
  const int64_t number = active ? ds->RecNo() : 0;
  StatusBar->Panels[0] = Format(LoadResString(sRecordCount), {count});
  // A closed or absent data set shows number 0; a negative number from an open one blanks the
  // panel.
  StatusBar->Panels[1] = number >= 0 ? Format(LoadResString(sRecordNo), {number}) : String();
}

}  // namespace zel
