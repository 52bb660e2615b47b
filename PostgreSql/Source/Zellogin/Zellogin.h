// The login form of PostgreSQL connections: one row per option of the
// connect dialog (user name, password, server, port, database, schema),
// filled from the connection and written back to it; connects with a
// bounded number of attempts and lists the server's databases.
#pragma once

#include "Zelportal/Zelportal.h"
#include "components/KdConnectDialog.h"
#include "ui/Controls.h"

namespace zel {

class TPgConnectForm : public TForm {
public:
  explicit TPgConnectForm(TComponent* owner);
  String ClassName() const override { return "TPgConnectForm"; }

  TCustomConnectDialog* ConnectDialog() const { return FConnectDialog; }
  void SetConnectDialog(TCustomConnectDialog* value);

  virtual void DoInit();
  virtual void DoConnect();

  void btConnectClick(TControl* sender);
  void edExit(TControl* sender);
  void edServerPopup(TControl* sender);
  void edDatabasePopup(TControl* sender);
  void InitDummyCombo(TComboEdit* combo, std::function<void(TControl*)> popup);

  int Retries() const { return FRetries; }
  bool Retry() const { return FRetry; }

  TPanel* Panel;
  TPanel *pUserName, *pPassword, *pServer, *pPort, *pDatabase, *pSchema;
  TLabel *lbUsername, *lbPassword, *lbServer, *lbPort, *lbDatabase, *lbSchema;
  TEdit *edUsername, *edPassword, *edPort, *edSchema;
  TComboEdit *edServer, *edDatabase;
  TPanel* pButtons;
  TButton *btConnect, *btCancel;

protected:
  TCustomKdConnection& Connection() const;

private:
  TCustomConnectDialog* FConnectDialog = nullptr;
  int32_t FRetries = 0;
  bool FRetry = false;
  bool FListGot = false;
  bool FInExitFailure = false;
};

// Registers the form under "TPgConnectForm" unless that name is taken
// (the module's start-up does it once).
void RegisterPgConnectForm();

}  // namespace zel
