// The login form against connections that record its calls: layout from
// the option list, focus, write-back, the bounded retries, the popups and
// the form's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LoginSupport.h"
#include "Zellogin/Zellogin.h"

using namespace zel;
using zeltest::Opt;

namespace {

// The fixtures below derive from this one. TUiDriver and the screen cursor are shared by the whole
// process, so a queued action or a changed cursor left by one test would reach the next; SetUp
// clears both before the dialog gets its connection.
struct Fixture : ::testing::Test {
  TCustomConnectDialog Dialog{nullptr};
  TPgConnectForm Form{nullptr};
  void SetUp() override {
    TUiDriver::Instance().Clear();
    SetScreenCursor(crDefault);
  }
};

struct PlainForm : Fixture {
  zeltest::RecordingPlain Conn;
  void SetUp() override {
    // The override hides the base version, so the shared state is only reset because this call is
    // made explicitly.
    Fixture::SetUp();
    Dialog.SetConnection(&Conn);
  }
};

struct PgForm : Fixture {
  zeltest::RecordingPg Conn;
  void SetUp() override {
    Fixture::SetUp();
    Dialog.SetConnection(&Conn);
  }
};

// The order of the result is fixed (user name, password, server, port, database, schema) whatever
// order the option list has, so expected vectors must be read by position and not from top to
// bottom.
std::vector<int> Tops(TPgConnectForm& f) {
  return {f.pUserName->Top, f.pPassword->Top, f.pServer->Top, f.pPort->Top, f.pDatabase->Top, f.pSchema->Top};
}

// Resolves the running binary through /proc, which ties it to Linux, and drops the file name and
// two directories: /w/build/tests/app gives /w/snapshots.
std::filesystem::path SnapshotDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
}

}  // namespace

TEST_F(PgForm, AllSixRowsStackAndThePictureShowsThem) {
  Conn.SetUsername("alice");
  Conn.SetPassword("secret");
  Conn.SetServer("db.example");
  Conn.SetDatabase("sales");
  Conn.SetPort(6543);
  Conn.SetSchema("app");
  Form.SetConnectDialog(&Dialog);
  // Each row is 34 high, so six rows end at 204, the panel's height. The buttons start 8 below
  // that, at 212, and the client area ends 36 further down, at 248.
  EXPECT_EQ(Tops(Form), (std::vector<int>{0, 34, 68, 102, 136, 170}));
  EXPECT_EQ(Form.Panel->Height, 204);
  EXPECT_EQ(Form.pButtons->Top, 212);
  EXPECT_EQ(Form.ClientHeight(), 248);
  EXPECT_EQ(Form.ClientWidth(), 291);
  EXPECT_EQ(Form.BorderStyle, bsSingle);
  EXPECT_EQ(Form.edDatabase->Text, "sales");
  EXPECT_EQ(Form.edPort->Text, "6543");
  EXPECT_EQ(Form.edSchema->Text, "app");
  EXPECT_EQ(Form.ActiveControl(), Form.edUsername);
  // The placeholder items open the list at full height.
  EXPECT_EQ(Form.edDatabase->Items.Count(), Form.edDatabase->DropDownCount);
  EXPECT_EQ(Form.edServer->Items.Count(), 0);

  // The text engine is not a property of the form, so the choice outlasts this test. FreeType is
  // used for the written picture only, and Fixed is set again before the checks, so that a failed
  // check cannot leave it changed.
  SetTextEngine(TTextEngine::FreeType);
  TBitmap picture = RenderForm(Form);
  std::filesystem::create_directories(SnapshotDir());
  WritePng(picture, (SnapshotDir() / "connect-form.png").string());
  SetTextEngine(TTextEngine::Fixed);
  EXPECT_EQ(picture.Width(), 291);
  EXPECT_EQ(picture.Height(), 248);
  // Each row's editor is painted white inside the picture, the buttons below.
  for (TEdit* e : {static_cast<TEdit*>(Form.edUsername), static_cast<TEdit*>(Form.edPassword),
                   static_cast<TEdit*>(Form.edServer), static_cast<TEdit*>(Form.edPort),
                   static_cast<TEdit*>(Form.edDatabase), static_cast<TEdit*>(Form.edSchema)}) {
    // The pixel is taken near the right end of the editor and two rows down, to stay inside the
    // border and away from text that starts at the left.
    TPoint p = e->FormOrigin();
    EXPECT_EQ(picture.GetPixelColor(p.X + e->Width - 2, p.Y + 2), clWhite) << e->Name;
  }
  TPoint b = Form.btCancel->FormOrigin();
  EXPECT_LT(b.Y + Form.btCancel->Height, 248);
  // Compares a pixel just inside the button with one just left of it; equal colours would mean
  // that no button was painted there.
  EXPECT_NE(picture.GetPixelColor(b.X + 1, b.Y + 1), picture.GetPixelColor(b.X - 2, b.Y + 1));
}

TEST_F(PlainForm, RowsStackInTheListsOrderAndHiddenRowsKeepTheirPlace) {
  struct Case {
    const char* Name;
    TConnectDialogOptionArray Options;
    std::vector<int> Tops;  // user, password, server, port, database, schema
    int ClientHeight;
    // A pointer to member, because each case builds its own form. Null skips the focus check
    // inside the loop.
    TEdit* TPgConnectForm::*Focused;
  };
  // In the first case the hidden password still gets a Top, 34, but takes no height, so the server
  // row is at 34 too; five rows make 170 + 44 = 214. In the second, the three listed rows stack at
  // 0, 34 and 68 and make 102 + 44 = 146, while the unlisted password, port and schema stay at 34,
  // 102 and 170.
  const Case cases[] = {
      {"password hidden",
       {Opt(okUserName, "U"), Opt(okPassword, "P", false), Opt(okServer, "S"), Opt(okPort, "Po"),
        Opt(okDatabase, "D"), Opt(okSchema, "Sc")},
       {0, 34, 34, 68, 102, 136},
       214,
       &TPgConnectForm::edUsername},
      {"database, server, user name",
       {Opt(okDatabase, "D"), Opt(okServer, "S"), Opt(okUserName, "U")},
       {68, 34, 34, 102, 0, 170},
       146,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The dialog keeps the last case's options after the loop, and the checks below depend on
    // that; a case added at the end would change what they see.
    Dialog.Options = c.Options;
    TPgConnectForm form(nullptr);
    form.SetConnectDialog(&Dialog);
    EXPECT_EQ(Tops(form), c.Tops);
    EXPECT_EQ(form.ClientHeight(), c.ClientHeight);
    if (c.Focused) {
      EXPECT_EQ(form.ActiveControl(), form.*c.Focused);
    }
  }
  // The second case: tab orders follow the list, the database row is the top row and focused.
  TPgConnectForm form(nullptr);
  form.SetConnectDialog(&Dialog);
  EXPECT_EQ(form.pDatabase->TabOrder, 0);
  EXPECT_EQ(form.pServer->TabOrder, 1);
  EXPECT_EQ(form.pUserName->TabOrder, 2);
  EXPECT_EQ(form.ActiveControl(), form.edDatabase);
  EXPECT_EQ(form.lbDatabase->Text, "D");
  std::vector<TControl*> order = form.FocusOrder();
  // Gives the position in the focus order, or the size of the list when the control is not in it,
  // so a missing server editor would fail the comparison below.
  auto at = [&](TControl* c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
  EXPECT_EQ(at(form.edDatabase), 0);
  EXPECT_LT(at(form.edServer), at(form.edUsername));
}

// With a name and no password, the password is what remains to be typed. Once both are set, focus
// goes to the user name again, as it does when neither is.
TEST_F(PlainForm, AUserNameWithoutPasswordFocusesThePassword) {
  Conn.SetUsername("alice");
  Form.SetConnectDialog(&Dialog);
  EXPECT_EQ(Form.ActiveControl(), Form.edPassword);
  Conn.SetPassword("x");
  TPgConnectForm other(nullptr);
  other.SetConnectDialog(&Dialog);
  EXPECT_EQ(other.ActiveControl(), other.edUsername);
}

TEST_F(PlainForm, AnUnknownOptionKindFailsTheLayout) {
  // Kind 7 has no row on the form. It comes after a valid option, so the layout has already begun
  // when it is met.
  Dialog.Options = {Opt(okServer, "S"), Opt(7, "Home")};
  try {
    Form.SetConnectDialog(&Dialog);
    // FAIL returns from the test and does not throw, so the handler below cannot take it for the
    // expected assertion.
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(String(e.what()).rfind("Assertion failure", 0), 0u) << e.what();
    EXPECT_EQ(e.GetFile(), "Zellogin");
    EXPECT_EQ(e.GetLine(), 160);
  }
}

TEST_F(PlainForm, RetriesCountDownAndTheLastFailureClosesTheForm) {
  Dialog.Retries = 3;
  // Ten is more than the six failing attempts made in this test, so no attempt succeeds by running
  // out of failures.
  Conn.FailuresLeft = 10;
  Form.SetConnectDialog(&Dialog);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_THROW(Form.DoConnect(), EKdError);
    // The count goes 2, 1, 0, and reaching 0 is what sets mrCancel. The error is still raised to
    // the caller on that last attempt.
    EXPECT_EQ(Form.Retries(), 3 - attempt);
    EXPECT_EQ(Form.ModalResult, attempt == 3 ? mrCancel : mrNone);
  }
  // The flag tells the connection whether an attempt repeats an earlier one, so only the first is
  // false.
  EXPECT_EQ(Conn.RetryFlags, (std::vector<bool>{false, true, true}));

  // No attempts limit: the count goes below zero and nothing closes.
  Dialog.Retries = 0;
  TPgConnectForm unlimited(nullptr);
  unlimited.SetConnectDialog(&Dialog);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_THROW(unlimited.DoConnect(), EKdError);
    // Starting from 0 the count goes to -1, -2, -3. It never arrives at 0 after a failure, so the
    // form is not closed.
    EXPECT_EQ(unlimited.Retries(), -attempt);
    EXPECT_EQ(unlimited.ModalResult, mrNone);
  }
  // An error of another kind counts no attempt.
  Conn.FailOther = true;
  EXPECT_THROW(unlimited.DoConnect(), EConvertError);
  EXPECT_EQ(unlimited.Retries(), -3);
}

TEST_F(PlainForm, TheModalLoopEndsOnConnectOrEscape) {
  Conn.FailuresLeft = 1;
  Form.SetConnectDialog(&Dialog);
  auto& driver = TUiDriver::Instance();
  // ShowModal does not return until the form has a result, so the user's actions have to be queued
  // before it is called.
  driver.Queue([&] { TUiDriver::Type(*Form.edUsername, "bob"); });
  driver.Queue([&] { TUiDriver::Click(*Form.btConnect); });  // fails: the form stays
  driver.Queue([&] { TUiDriver::Click(*Form.btConnect); });
  Application().ExceptionLog.clear();
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_EQ(Conn.Username(), "bob");
  // The failed click's error ends in the application's log and does not leave ShowModal, which is
  // why the second click can still run.
  EXPECT_EQ(Application().ExceptionLog, (std::vector<String>{"could not connect"}));
  EXPECT_FALSE(Form.Visible);

  TPgConnectForm second(nullptr);
  second.SetConnectDialog(&Dialog);
  driver.Queue([&] { TUiDriver::Key(second, VK_ESCAPE); });
  EXPECT_EQ(second.ShowModal(), mrCancel);
  // Still the two attempts of the first form: Escape closes without trying to connect.
  EXPECT_EQ(Conn.RetryFlags.size(), 2u);
}

TEST_F(PlainForm, AConnectionOfAnotherClassLeavesThePostgresRowsAlone) {
  Form.SetConnectDialog(&Dialog);
  EXPECT_EQ(Form.edDatabase->Text, "");
  EXPECT_EQ(Form.edPort->Text, "");
  EXPECT_EQ(Form.edSchema->Text, "");
  Form.edUsername->Text = "u";
  Form.edPassword->Text = "p";
  Form.edServer->Text = "s";
  Form.edPort->Text = "not a number";  // never read
  Form.edExit(Form.edPort);
  EXPECT_EQ(Conn.Username(), "u");
  EXPECT_EQ(Conn.Password(), "p");
  EXPECT_EQ(Conn.Server(), "s");
  // The database popup needs a Postgres connection and raises on the cast, unlike the write-back,
  // which passes over the Postgres rows.
  EXPECT_THROW(Form.edDatabasePopup(Form.edDatabase), EInvalidCast);
}

TEST_F(PgForm, WriteBackHonoursHiddenRowsAndABadPortFocusesTheEditorLeft) {
  Dialog.Options = {Opt(okUserName, "U"), Opt(okPassword, "P"), Opt(okServer, "S", false),
                    Opt(okPort, "Po"),    Opt(okDatabase, "D"), Opt(okSchema, "Sc", false)};
  Conn.SetServer("kept");
  Conn.SetSchema("kept_schema");
  Form.SetConnectDialog(&Dialog);
  Form.Show();
  Form.edServer->Text = "changed";
  Form.edSchema->Text = "changed";
  Form.edDatabase->Text = "db2";
  Form.edPort->Text = "5544";
  // Leaving one editor writes back every visible row, so the port is stored as well although the
  // database editor is the sender.
  Form.edExit(Form.edDatabase);
  EXPECT_EQ(Conn.Server(), "kept");
  EXPECT_EQ(Conn.StoredSchema(), "kept_schema");
  EXPECT_EQ(Conn.Database(), "db2");
  EXPECT_EQ(Conn.Port(), 5544);

  // Leaving the port editor with text that is no integer: the error comes
  // back and the port editor has the focus again.
  Form.SetActiveControl(Form.edPort);
  Form.edPort->Text = "54x";
  EXPECT_THROW(Form.SetActiveControl(Form.edDatabase), EConvertError);
  EXPECT_EQ(Form.ActiveControl(), Form.edPort);
  // Connecting with it counts no attempt, and clears the focus.
  EXPECT_THROW(Form.DoConnect(), EConvertError);
  // The conversion fails during write-back, before the connection is asked to connect, so the
  // count stays at 3 and no retry flag is recorded.
  EXPECT_EQ(Form.Retries(), 3);
  EXPECT_EQ(Form.ActiveControl(), nullptr);
  EXPECT_TRUE(Conn.RetryFlags.empty());
}

TEST_F(PlainForm, TheServerListIsFetchedOnceUnderTheWaitCursor) {
  // Stands in for a dialog that can list servers. It counts the fetches, notes the cursor at the
  // time of the call and can be made to fail.
  struct Dlg : TCustomConnectDialog {
    using TCustomConnectDialog::TCustomConnectDialog;
    int Calls = 0;
    bool Fail = false;
    TCursor Seen = 0;
    void GetServerList(TStrings& list) override {
      ++Calls;
      Seen = GetScreenCursor();
      if (Fail) throw EKdError("no servers");
      list.Add("alpha");
      list.Add("beta");
    }
  } dialog(nullptr);
  dialog.SetConnection(&Conn);
  Form.SetConnectDialog(&dialog);
  // A cursor other than the default tells a real restore from a plain reset to crDefault.
  SetScreenCursor(crHandPoint);
  // An item present before the fetch must be gone afterwards, which the count of two below shows.
  Form.edServer->Items.Add("stale");
  Form.edServer->OnPopup = [this](TControl* s) { Form.edServerPopup(s); };
  TUiDriver::DropDown(*Form.edServer);
  Form.edServer->CloseUp();
  TUiDriver::DropDown(*Form.edServer);
  EXPECT_EQ(dialog.Calls, 1);
  EXPECT_EQ(dialog.Seen, crSQLWait);
  EXPECT_EQ(GetScreenCursor(), crHandPoint);
  ASSERT_EQ(Form.edServer->Items.Count(), 2);
  EXPECT_EQ(Form.edServer->Items[0], "alpha");
  EXPECT_EQ(Form.edServer->Items[1], "beta");

  // A failed fetch is not repeated, and the cursor comes back.
  dialog.Fail = true;
  TPgConnectForm other(nullptr);
  other.SetConnectDialog(&dialog);
  EXPECT_THROW(other.edServerPopup(nullptr), EKdError);
  EXPECT_EQ(GetScreenCursor(), crHandPoint);
  // The second popup on this form fetches nothing, although the first one failed. The total of 2
  // is one fetch for each form, so the "already fetched" state belongs to the form and not to the
  // dialog.
  other.edServerPopup(nullptr);
  EXPECT_EQ(dialog.Calls, 2);
}

TEST(ConnectFormClass, RegistersUnderItsNameOnlyWhenTheNameIsFree) {
  RegisterPgConnectForm();
  RegisterPgConnectForm();  // a second registration changes nothing
  std::unique_ptr<TForm> f(CreateFormByClassName("TPgConnectForm", nullptr));
  ASSERT_NE(dynamic_cast<TPgConnectForm*>(f.get()), nullptr);
  // No dialog was assigned, so no layout has run and the height is 262 and not the 248 that six
  // laid-out rows give.
  EXPECT_EQ(f->ClientHeight(), 262);
  EXPECT_FALSE(f->Visible);
  // The name is already taken, and registering something else under it raises, whereas repeating
  // the form's own registration is accepted.
  EXPECT_THROW(RegisterFormClass("TPgConnectForm", nullptr), EUiError);
}
