// Server errors passed through the connection's error hook: the copy keeps
// every field of the server's error and names the component it is reported
// for, weakly.
#include <gtest/gtest.h>

#include "KernelServerSupport.h"

namespace zel {
namespace {

TEST(KernelErrors, TheCopyKeepsEveryFieldAndNamesItsComponent) {
  ZEL_REQUIRE_SERVER(env);
  auto owner = std::make_shared<int>(1);
  auto other = std::make_shared<int>(2);
  auto conn = zeltest::MakeConnection(*env, env->Md5User);
  conn->FOwner = owner;
  std::weak_ptr<void> seen;
  bool failFlag = true;
  conn->SetOnError([&](Exception& e, bool& fail) {
    auto* pg = dynamic_cast<EPgError*>(&e);
    ASSERT_NE(pg, nullptr);
    seen = pg->GetComponent();
    fail = failFlag;
  });

  // A refused login: the copy the hook sees and the one raised name the owner.
  conn->SetPassword("wrong");
  try {
    conn->Connect("");
    FAIL() << "connected with a wrong password";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.SqlState(), "28P01");
    EXPECT_EQ(e.GetComponent().lock(), owner);
  }
  EXPECT_EQ(seen.lock(), owner);

  // A server error with many fields, reported for another component.
  conn->SetPassword(env->Password);
  conn->Connect("");
  EPgError original(TPgSeverity::sevError, "x", "y", "", "", "", "", "", 0, 0);
  try {
    conn->ExecuteSQL("CREATE TEMP TABLE zel_err (id int CONSTRAINT zel_err_pos CHECK (id > 0))");
    conn->ExecuteSQL("INSERT INTO zel_err VALUES (-1)");
  } catch (const EPgError& e) {
    original = e;
  }
  ASSERT_EQ(original.SqlState(), "23514");
  try {
    conn->ProcessInternalException(original, other);
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetComponent().lock(), other);
    EXPECT_EQ(e.GetMessage(), original.GetMessage());
    EXPECT_EQ(e.GetDetailMsg(), original.GetDetailMsg());
    EXPECT_EQ(e.GetConstraintName(), "zel_err_pos");
    EXPECT_EQ(e.GetTableName(), "zel_err");
    EXPECT_EQ(e.GetFields(), original.GetFields());
  }
  // The component is held weakly: gone, the copy names nothing.
  other.reset();
  EXPECT_TRUE(seen.expired());
  // A hook that clears fail turns the error into the silent abort.
  failFlag = false;
  EXPECT_THROW(conn->ProcessInternalException(original), EAbort);
  EXPECT_EQ(seen.lock(), owner);
  conn->Disconnect();
}

}  // namespace
}  // namespace zel
