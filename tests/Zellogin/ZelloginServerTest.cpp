// The login form's database drop-down against the scratch cluster, with
// psql's listing of pg_database as the judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "LoginSupport.h"
#include "Zellogin/Zellogin.h"
#include "support/ServerEnv.h"

using namespace zel;

namespace {

// psql's rows of a query (unaligned, tuples only).
std::vector<std::string> Psql(const zeltest::ServerEnv& env, const std::string& sql) {
  const std::string cmd = "psql \"" + env.AdminConnInfo() + "\" -Atc \"" + sql + "\" 2>&1";
  std::vector<std::string> rows;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return rows;
  char buf[4096];
  std::string line;
  while (fgets(buf, sizeof buf, p) != nullptr) {
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    rows.push_back(line);
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  return rows;
}

// A connection to the cluster whose connect can be made to fail, and that
// notes the database it lists from.
class ClusterConnection : public TPgConnection {
public:
  ClusterConnection() : TPgConnection(nullptr) {}
  int ConnectCalls = 0;
  int FailFromCall = 0;  // 0: never
  String ListedFrom;
  void PerformConnect(bool retry) override {
    ++ConnectCalls;
    if (FailFromCall > 0 && ConnectCalls >= FailFromCall) throw EKdError("reconnect refused");
    TPgConnection::PerformConnect(retry);
  }
  void GetDatabaseNames(TStrings& list) override { TPgConnection::GetDatabaseNames(list); }
  void Loaded() override { TPgConnection::Loaded(); }
};

struct Cluster : ::testing::Test {
  ClusterConnection Conn;
  TCustomConnectDialog Dialog{nullptr};
  TPgConnectForm Form{nullptr};
  void Configure(const zeltest::ServerEnv& env) {
    Conn.SetServer(env.Host);
    Conn.SetUsername(env.TrustUser);
    Conn.SetPort(env.Port);
    Conn.SetDatabase(env.Database);
    Conn.LoginPrompt = true;
    Dialog.SetConnection(&Conn);
    Form.SetConnectDialog(&Dialog);
  }
};

}  // namespace

// The databases psql lists, those that take connections apart.
struct Listing {
  std::set<std::string> Open, Closed;
};
static Listing PsqlDatabases(const zeltest::ServerEnv& env) {
  Listing l;
  for (const std::string& row : Psql(env, "select datname || '|' || datallowconn from pg_database")) {
    const size_t bar = row.rfind('|');
    (row.substr(bar + 1) == "true" ? l.Open : l.Closed).insert(row.substr(0, bar));
  }
  return l;
}

TEST_F(Cluster, TheDropDownListsTheDatabasesThatTakeConnections) {
  ZEL_REQUIRE_SERVER(env);
  Configure(*env);
  // Other tests may create and drop databases meanwhile: the list must hold
  // what psql showed both before and after, and nothing neither showed.
  const Listing before = PsqlDatabases(*env);
  ASSERT_FALSE(before.Open.empty());
  ASSERT_FALSE(before.Closed.empty());  // template0: the filter has work to do
  SetScreenCursor(crHandPoint);
  TUiDriver::DropDown(*Form.edDatabase);
  const Listing after = PsqlDatabases(*env);
  std::vector<std::string> got;
  for (int i = 0; i < Form.edDatabase->Items.Count(); ++i) got.push_back(Form.edDatabase->Items[i]);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  const std::set<std::string> gotSet(got.begin(), got.end());
  for (const std::string& name : before.Open)
    if (after.Open.count(name)) {
      EXPECT_TRUE(gotSet.count(name)) << name << " missing";
    }
  for (const std::string& name : got)
    EXPECT_TRUE(before.Open.count(name) || after.Open.count(name)) << name << " listed";
  // Read while connected to template1, then closed with its own name back.
  EXPECT_FALSE(Conn.Connected());
  EXPECT_EQ(Conn.Database(), env->Database);
  EXPECT_TRUE(Conn.LoginPrompt);
  EXPECT_FALSE(Conn.LoginPromptLocked());
  EXPECT_EQ(GetScreenCursor(), crHandPoint);
}

TEST_F(Cluster, TheListIsReadFromTemplate1OnAClosedConnection) {
  ZEL_REQUIRE_SERVER(env);
  Configure(*env);
  String seen;
  Conn.AfterConnect = [&](TCustomKdConnection& c) {
    seen = static_cast<TPgConnection&>(c)
               .PgIConnection()
               ->QueryFirstValue("select current_database()")
               ->AsString();
  };
  Form.edDatabasePopup(Form.edDatabase);
  EXPECT_EQ(seen, "template1");
  EXPECT_FALSE(Conn.Connected());
  EXPECT_EQ(Conn.Database(), env->Database);

  // An open connection is listed where it stands and stays open.
  Conn.SetConnected(true);
  seen.clear();
  Form.edDatabasePopup(Form.edDatabase);
  EXPECT_TRUE(Conn.Connected());
  EXPECT_EQ(Conn.Database(), env->Database);
}

TEST_F(Cluster, AFailingReconnectStillRestoresEverythingThenReports) {
  ZEL_REQUIRE_SERVER(env);
  Configure(*env);
  Conn.SetConnected(true);
  SetScreenCursor(crHandPoint);
  // A new user name closes the connection; it is listed over a fresh
  // connect, and opening it again afterwards fails.
  Form.edUsername->Text = env->Admin;
  Conn.FailFromCall = Conn.ConnectCalls + 2;
  try {
    Form.edDatabasePopup(Form.edDatabase);
    FAIL() << "no error";
  } catch (const EKdError& e) {
    EXPECT_STREQ(e.what(), "reconnect refused");
  }
  EXPECT_TRUE(Conn.LoginPrompt);
  EXPECT_FALSE(Conn.LoginPromptLocked());
  EXPECT_EQ(GetScreenCursor(), crHandPoint);
  EXPECT_EQ(Conn.Database(), env->Database);
  EXPECT_GT(Form.edDatabase->Items.Count(), 0);
  EXPECT_NE(Form.edDatabase->Items[0], "dummy");
}

TEST_F(Cluster, TheFormConnectsWithWhatWasTyped) {
  ZEL_REQUIRE_SERVER(env);
  Configure(*env);
  Conn.SetDatabase("template1");
  Form.SetConnectDialog(&Dialog);
  Form.edDatabase->Text = env->Database;
  Form.edSchema->Text = "pg_catalog";
  Form.DoConnect();
  EXPECT_EQ(Form.ModalResult, mrOk);
  ASSERT_TRUE(Conn.Connected());
  EXPECT_EQ(Conn.PgIConnection()->QueryFirstValue("select current_database()")->AsString(), env->Database);
  EXPECT_EQ(Conn.GetSchema(), "pg_catalog");
  // The schema editor of a fresh layout shows the engine's schema.
  TPgConnectForm again(nullptr);
  again.SetConnectDialog(&Dialog);
  EXPECT_EQ(again.edSchema->Text, "pg_catalog");
  EXPECT_EQ(again.edPort->Text, std::to_string(env->Port));
}

TEST_F(Cluster, ABadPortTextInThePopupLeavesAnOpenConnectionOpen) {
  ZEL_REQUIRE_SERVER(env);
  Configure(*env);
  Conn.SetConnected(true);
  // The new user name closes the connection before the port text fails.
  Form.edUsername->Text = env->Admin;
  Form.edPort->Text = "54x";
  EXPECT_THROW(Form.edDatabasePopup(Form.edDatabase), EConvertError);
  EXPECT_TRUE(Conn.Connected());
  EXPECT_EQ(Conn.Username(), env->Admin);
  EXPECT_TRUE(Conn.LoginPrompt);
  EXPECT_EQ(Conn.Database(), env->Database);
}
