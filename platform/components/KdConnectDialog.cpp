/*
 * Links a login dialog to the connection it logs in and supplies its default rows and server
 * names. SetConnection and Notification share FConnection and keep it from pointing at a freed
 * connection.
 */
#include "components/KdConnectDialog.h"

namespace zel {

TCustomConnectDialog::TCustomConnectDialog(TComponent* owner)
    : TComponent(owner), Options{{okUserName, "User Name", true}, {okPassword, "Password", true},
                                 {okServer, "Server", true},      {okPort, "Port", true},
                                 {okDatabase, "Database", true},  {okSchema, "Schema", true}} {}

TCustomConnectDialog::~TCustomConnectDialog() {
  // SetConnection(nullptr) withdraws the free notification, so a connection that outlives the
  // dialog does not call back into a destroyed object.
  Destroying();
  SetConnection(nullptr);
}

void TCustomConnectDialog::SetConnection(TCustomKdConnection* value) {
  if (value == FConnection) return;
  if (FConnection != nullptr) FConnection->RemoveFreeNotification(this);
  FConnection = value;
  if (value != nullptr) value->FreeNotification(this);
}

void TCustomConnectDialog::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FConnection) FConnection = nullptr;
}

void TCustomConnectDialog::GetServerList(TStrings& list) {
  list.Clear();
  for (int i = 0; i < ServerList.Count(); ++i) list.Add(ServerList[i]);
}

}  // namespace zel
