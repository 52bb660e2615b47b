// The script component: a text of several statements run against a
// connection; what runs it comes with the driver's script classes.
#pragma once

#include "components/KdAccess.h"
#include "rtl/StringList.h"

namespace zel {

class TKdScript : public TComponent {
public:
  explicit TKdScript(TComponent* owner) : TComponent(owner) {}
  ~TKdScript() override {
    Destroying();
    SetConnection(nullptr);
  }
  String ClassName() const override { return "TKdScript"; }
  TStringList SQL;
  virtual TCustomKdConnection* GetConnection() const { return FConnection; }
  virtual void SetConnection(TCustomKdConnection* value) {
    if (value == FConnection) return;
    if (FConnection != nullptr) FConnection->RemoveFreeNotification(this);
    FConnection = value;
    if (value != nullptr) value->FreeNotification(this);
  }

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == FConnection) FConnection = nullptr;
  }

private:
  TCustomKdConnection* FConnection = nullptr;
};

}  // namespace zel
