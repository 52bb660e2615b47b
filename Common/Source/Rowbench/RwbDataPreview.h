// The data preview: a window that opens one data set of the designed form,
// shows its rows with the record count and number, and puts the data set
// back into its former state when it closes.
#pragma once

#include <memory>

#include "data/DB.h"
#include "ide/DBCtrls.h"
#include "ui/Controls.h"

namespace zel {

class TfmDataPreview : public TForm {
public:
  explicit TfmDataPreview(TComponent* owner = nullptr);
  ~TfmDataPreview() override;
  String ClassName() const override { return "TfmDataPreview"; }

  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return DataSource->DataSet(); }
  // Shows the window (not modal) and opens the data set.
  void Show();
  // Closes the window: the data set's state as it was, the designer told.
  void Close();
  int ShowCount() const { return FShowCount; }
  // The grid rows again and the status panels (after a move in the data set).
  void DataChanged();

  TStatusBar* StatusBar = nullptr;
  TToolBar* ToolBar = nullptr;
  TActionList* acDataPreview = nullptr;
  TAction *acOpenDataSet = nullptr, *acCloseDataSet = nullptr, *acExit = nullptr;
  TButton *tbOpenDataSet = nullptr, *tbCloseDataSet = nullptr, *tbExit = nullptr;
  TDBNavigator* DBNavigator1 = nullptr;
  TDataSource* DataSource = nullptr;
  TListView* Grid() const { return FDBGrid.get(); }

private:
  void UpdateActions();
  void DrawStatus();
  void FillGrid();
  std::unique_ptr<TListView> FDBGrid;
  bool FDataSetIsOpened = false;
  int FShowCount = 0;
};

}  // namespace zel
