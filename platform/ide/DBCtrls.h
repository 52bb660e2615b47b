// The data navigator: a row of buttons that move the data set of a data
// source to its first, prior, next or last record.
#pragma once

#include <functional>

#include "data/DB.h"
#include "ui/Controls.h"

namespace zel {

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast };

class TDBNavigator : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TDBNavigator"; }
  static constexpr int ButtonCount = 4;

  TDataSource* DataSource = nullptr;  // not owned
  bool Flat = false;
  // Whether a button would move the data set now: an active data set, and
  // First and Prior off its first record, Next and Last off its last one.
  bool ButtonEnabled(TNavigateBtn button) const;
  // Presses a button: moves the data set when the button is enabled, then
  // OnClick (also for a disabled button, which does nothing).
  void BtnClick(TNavigateBtn button);
  std::function<void(TDBNavigator* sender, TNavigateBtn button)> OnClick;
  // The button's rectangle in the navigator's client area.
  TRect ButtonRect(TNavigateBtn button) const;
  void Paint(TCanvas& canvas, TPoint origin) override;
};

}  // namespace zel
