#include "Zellogin/Zellogin.h"

#include <exception>

#include "VqFunctions/VqFunctions.h"
#include "rtl/NumberText.h"

namespace zel {

namespace {

template <class T>
T* Make(TComponent* owner, TControl* parent, const char* name, int left, int top, int width, int height,
        int tabOrder) {
  auto* c = new T(owner);
  c->Name = name;
  c->SetBounds(left, top, width, height);
  c->TabOrder = tabOrder;
  c->SetParent(parent);
  return c;
}

}  // namespace

TPgConnectForm::TPgConnectForm(TComponent* owner) : TForm(owner) {
  Name = "PgConnectForm";
  Caption = "Connect";
  StyleLookup = "backgroundstyle";
  SetClientWidth(291);
  SetClientHeight(262);
  Visible = false;

  Panel = Make<TPanel>(this, this, "Panel", 8, 8, 276, 211, 0);
  auto exitHandler = [this](TControl* sender) { edExit(sender); };
  struct Row {
    TPanel*& P;
    TLabel*& L;
    const char *PName, *LName, *EName, *Text;
  };
  const Row rows[] = {
      {pUserName, lbUsername, "pUserName", "lbUsername", "edUsername", "User Name"},
      {pPassword, lbPassword, "pPassword", "lbPassword", "edPassword", "Password"},
      {pServer, lbServer, "pServer", "lbServer", "edServer", "Server"},
      {pPort, lbPort, "pPort", "lbPort", "edPort", "Port"},
      {pDatabase, lbDatabase, "pDatabase", "lbDatabase", "edDatabase", "Database"},
      {pSchema, lbSchema, "pSchema", "lbSchema", "edSchema", "Schema"},
  };
  int i = 0;
  for (const Row& r : rows) {
    r.P = Make<TPanel>(this, Panel, r.PName, 2, 34 * i, 272, 34, i);
    r.L = Make<TLabel>(this, r.P, r.LName, 15, 10, 73, 15, 0);
    r.L->Text = r.Text;
    ++i;
  }
  auto edit = [&](TPanel* row, const char* name, int height) {
    auto* e = Make<TEdit>(this, row, name, 103, 6, 164, height, 1);
    e->OnExit = exitHandler;
    return e;
  };
  auto combo = [&](TPanel* row, const char* name) {
    auto* e = Make<TComboEdit>(this, row, name, 103, 6, 164, 22, 1);
    e->OnExit = exitHandler;
    e->Cursor = crIBeam;
    e->ItemHeight = 19;
    e->ItemIndex = -1;
    e->ListBoxStyle = "combolistboxstyle";
    return e;
  };
  edUsername = edit(pUserName, "edUsername", 21);
  edPassword = edit(pPassword, "edPassword", 22);
  edPassword->Password = true;
  edServer = combo(pServer, "edServer");
  edPort = edit(pPort, "edPort", 22);
  edDatabase = combo(pDatabase, "edDatabase");
  edSchema = edit(pSchema, "edSchema", 22);

  pButtons = Make<TPanel>(this, this, "pButtons", 8, 223, 276, 34, 1);
  btConnect = Make<TButton>(this, pButtons, "btConnect", 46, 4, 89, 25, 0);
  btConnect->Text = "Connect";
  btConnect->OnClick = [this](TControl* sender) { btConnectClick(sender); };
  btCancel = Make<TButton>(this, pButtons, "btCancel", 142, 4, 89, 25, 1);
  btCancel->Text = "Cancel";
  btCancel->ModalResult = mrCancel;
  btCancel->Cancel = true;
}

void TPgConnectForm::SetConnectDialog(TCustomConnectDialog* value) {
  FConnectDialog = value;
  DoInit();
}

TCustomKdConnection& TPgConnectForm::Connection() const {
  if (FConnectDialog == nullptr || FConnectDialog->Connection() == nullptr)
    throw EKdError("The connect dialog has no connection");
  return *FConnectDialog->Connection();
}

void TPgConnectForm::DoInit() {
  BorderStyle = bsSingle;
  FRetry = false;
  FRetries = FConnectDialog->Retries;
  Caption = FConnectDialog->Caption;
  FListGot = false;

  const TConnectDialogOptionArray options = FConnectDialog->GetOptions();
  int y = 0;
  bool firstVisible = true;
  for (size_t i = 0; i < options.size(); ++i) {
    const TConnectDialogOption& option = options[i];
    TPanel* row;
    TLabel* label;
    TEdit* editor;
    switch (option.Kind) {
      case okServer: row = pServer, label = lbServer, editor = edServer; break;
      case okUserName: row = pUserName, label = lbUsername, editor = edUsername; break;
      case okPassword: row = pPassword, label = lbPassword, editor = edPassword; break;
      case okDatabase:
        row = pDatabase, label = lbDatabase, editor = edDatabase;
        InitDummyCombo(edDatabase, [this](TControl* sender) { edDatabasePopup(sender); });
        break;
      case okPort: row = pPort, label = lbPort, editor = edPort; break;
      case okSchema: row = pSchema, label = lbSchema, editor = edSchema; break;
      default: AssertionFailed("Assertion failure", "Zellogin", 160);
    }
    row->Visible = option.Visible;
    label->Text = option.Caption;
    row->TabOrder = int(i);
    if (row->Visible) {
      row->Top = y;
      y += row->Height;
      if (firstVisible) {
        SetActiveControl(editor);
        firstVisible = false;
      }
    }
  }
  Panel->Height = y;
  pButtons->Top = Panel->Height + 8;
  SetClientHeight(pButtons->Top + pButtons->Height + 2);

  btConnect->Text = FConnectDialog->ConnectButton;
  btCancel->Text = FConnectDialog->CancelButton;

  TCustomKdConnection& connection = Connection();
  edUsername->Text = connection.Username();
  edPassword->Text = connection.Password();
  edServer->Text = connection.Server();
  if (auto* pg = dynamic_cast<TPgConnection*>(&connection)) {
    edDatabase->Text = pg->Database();
    edPort->Text = std::to_string(pg->Port());
    edSchema->Text = pg->GetSchema();
  }
  if (!edUsername->Text.empty() && edPassword->Text.empty() && pPassword->Visible)
    SetActiveControl(edPassword);
}

void TPgConnectForm::edExit(TControl* sender) {
  // Moving the focus below runs the exit handler of the editor left; the
  // failure being reported is the first one.
  if (FInExitFailure) return;
  try {
    TCustomKdConnection& connection = Connection();
    if (pPassword->Visible) connection.SetPassword(edPassword->Text);
    if (pServer->Visible) connection.SetServer(edServer->Text);
    if (pUserName->Visible) connection.SetUsername(edUsername->Text);
    if (auto* pg = dynamic_cast<TPgConnection*>(&connection)) {
      if (pDatabase->Visible) pg->SetDatabase(edDatabase->Text);
      if (pPort->Visible) pg->SetPort(StrToInt(edPort->Text));
      if (pSchema->Visible) pg->SetSchema(edSchema->Text);
    }
  } catch (...) {
    FInExitFailure = true;
    try {
      SetActiveControl(sender != nullptr && sender->CanFocus() ? sender : nullptr);
    } catch (...) {
    }
    FInExitFailure = false;
    throw;
  }
}

void TPgConnectForm::DoConnect() {
  try {
    edExit(nullptr);
    Connection().PerformConnect(FRetry);
    ModalResult = mrOk;
  } catch (const EKdError&) {
    --FRetries;
    FRetry = true;
    if (FRetries == 0) ModalResult = mrCancel;
    throw;
  }
}

void TPgConnectForm::btConnectClick(TControl* /*sender*/) { DoConnect(); }

void TPgConnectForm::InitDummyCombo(TComboEdit* combo, std::function<void(TControl*)> popup) {
  for (int i = 0; i < combo->DropDownCount; ++i) combo->Items.Add("dummy");
  combo->OnPopup = std::move(popup);
}

void TPgConnectForm::edServerPopup(TControl* /*sender*/) {
  if (FListGot) return;
  FListGot = true;
  const TCursor saved = GetScreenCursor();
  SetScreenCursor(crSQLWait);
  try {
    TStringList list;
    FConnectDialog->GetServerList(list);
    AssignStrings(list, edServer->Items);
  } catch (...) {
    SetScreenCursor(saved);
    throw;
  }
  SetScreenCursor(saved);
}

void TPgConnectForm::edDatabasePopup(TControl* /*sender*/) {
  auto* pg = dynamic_cast<TPgConnection*>(&Connection());
  if (pg == nullptr) throw EInvalidCast("Invalid class typecast");
  const bool savedPrompt = pg->LoginPrompt;
  const TCursor savedCursor = GetScreenCursor();
  const bool wasConnected = pg->Connected();
  const String savedDatabase = pg->Database();

  // The write-back is inside the restored part: a setter may close an
  // open connection before a later one fails, and the connection is then
  // opened again like after a successful listing.
  std::exception_ptr first;
  try {
    pg->SetUsername(edUsername->Text);
    pg->SetPassword(edPassword->Text);
    pg->SetServer(edServer->Text);
    pg->SetPort(StrToInt(edPort->Text));
    if (!wasConnected) pg->SetDatabase("template1");
    pg->LoginPrompt = false;
    SetScreenCursor(crSQLWait);
    TStringList list;
    TKdAccessUtils::SetLockLoginPrompt(*pg, true);
    try {
      pg->GetDatabaseNames(list);
      AssignStrings(list, edDatabase->Items);
    } catch (...) {
      TKdAccessUtils::SetLockLoginPrompt(*pg, false);
      throw;
    }
    TKdAccessUtils::SetLockLoginPrompt(*pg, false);
  } catch (...) {
    first = std::current_exception();
  }
  // Every restore runs; the first failure is the one reported.
  auto restore = [&](auto step) {
    try {
      step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  restore([&] { pg->SetConnected(wasConnected); });
  restore([&] { pg->LoginPrompt = savedPrompt; });
  if (!wasConnected) restore([&] { pg->SetDatabase(savedDatabase); });
  SetScreenCursor(savedCursor);
  if (first) std::rethrow_exception(first);
}

void RegisterPgConnectForm() {
  if (!FormClassRegistered("TPgConnectForm"))
    RegisterFormClass("TPgConnectForm",
                      [](TComponent* owner) -> TForm* { return new TPgConnectForm(owner); });
}

namespace {
struct ModuleStart {
  ModuleStart() { RegisterPgConnectForm(); }
} gModuleStart;
}  // namespace

}  // namespace zel
