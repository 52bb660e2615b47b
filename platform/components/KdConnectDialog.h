// The connect-dialog component: what a login form reads to lay itself out
// (options, retry count, caption and button texts, known servers) and the
// connection it logs in.
#pragma once

#include <vector>

#include "components/KdAccess.h"

namespace zel {

// The kinds of the dialog's rows.
enum TConnectDialogOptionKind : int {
  okServer = 0,
  okUserName = 1,
  okPassword = 2,
  okDatabase = 3,
  okPort = 4,
  okSchema = 10,
};

struct TConnectDialogOption {
  int Kind = okServer;
  String Caption;
  bool Visible = true;
};
using TConnectDialogOptionArray = std::vector<TConnectDialogOption>;

class TCustomConnectDialog : public TComponent {
public:
  explicit TCustomConnectDialog(TComponent* owner);
  ~TCustomConnectDialog() override;
  String ClassName() const override { return "TCustomConnectDialog"; }

  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);
  uint16_t Retries = 3;
  String Caption = "Connect";
  String ConnectButton = "Connect";
  String CancelButton = "Cancel";
  // The rows in display order; by default user name, password, server,
  // port, database and schema, all shown.
  TConnectDialogOptionArray Options;
  virtual TConnectDialogOptionArray GetOptions() const { return Options; }
  // Fills list with the names of known servers (those of ServerList).
  virtual void GetServerList(TStrings& list);
  TStringList ServerList;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TCustomKdConnection* FConnection = nullptr;
};

}  // namespace zel
