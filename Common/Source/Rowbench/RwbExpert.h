// The plug-in's start and stop, its registration with the IDE and the
// wizard whose Tools-menu item shows the tool window.
#pragma once

#include <memory>

#include "ide/Ide.h"
#include "ui/Ui.h"

namespace zel {

class TRwbExpert : public ide::IOTAWizard {
public:
  TRwbExpert() = default;
  ~TRwbExpert() override;
  String GetIDString() const override { return "Ostrel.Rowbench"; }
  String GetName() const override { return "Rowbench"; }
  bool GetState() const override { return true; }
  void Execute() override;
  void Destroyed() override {}
  String GetMenuText() const { return "Rowbench"; }
  void OnExecute(TMenuItem*) { Execute(); }
  void AddToolsMenuItem();
  TMenuItem* MenuItem() const { return FMenuItem.get(); }

private:
  std::unique_ptr<TMenuItem> FMenuItem;
};

extern std::weak_ptr<TRwbExpert> DockFrmExpert;

// The floating-point control word set while the plug-in is loaded.
inline constexpr uint16_t MCW_EM = 0x133F;
uint16_t GetFpuControlWord();
void SetFpuControlWord(uint16_t word);

// The modules' start in link order and their stop in reverse; each step is
// guarded and logged.
void RwbModulesStart();
void RwbModulesStop();
// The registration the IDE calls once after the start.
void Register();

}  // namespace zel
