// The stored-procedure component against the scratch cluster.
#include <gtest/gtest.h>

#include "PortalSupport.h"
#include "Zelportal/PgTable.h"

namespace zel {
namespace {

using zeltest::Configure;

// While the component has neither an update statement nor LocalUpdate, each editing action ends in
// EAbort, the exception that by convention shows no message to the user.
TEST(PgStoredProcServer, PgStoredProcEditWithoutStatementsIsRefusedSilently) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle admin;
  // The table is rebuilt on each run, and the grant is needed because the component connects as
  // another role than the one that creates it.
  ASSERT_TRUE(admin
                  .Exec("DROP TABLE IF EXISTS zel_sp_edit; CREATE TABLE zel_sp_edit (v int PRIMARY KEY); "
                        "INSERT INTO zel_sp_edit VALUES (1), (2); GRANT ALL ON zel_sp_edit TO " +
                        env->TrustUser)
                  .Ok);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  TPgStoredProc sp(nullptr);
  sp.SetConnection(&c);
  // The blanks around the name are trimmed when it is set.
  sp.SetStoredProcName("  no_such_routine ");
  EXPECT_EQ(sp.StoredProcName(), "no_such_routine");
  // A text of the application's runs as it is; no routine is looked up.
  sp.SetSQL("SELECT v FROM zel_sp_edit ORDER BY v");
  sp.Open();
  EXPECT_EQ(sp.RecordCount(), 2);
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list.
  for (auto action :
       {+[](TDataSet& d) { d.Edit(); }, +[](TDataSet& d) { d.Insert(); }, +[](TDataSet& d) { d.Delete(); }}) {
    EXPECT_THROW(action(sp), EAbort);
    // A refused action must leave the data set browsing with both rows, since the next action runs
    // on the same open data set.
    EXPECT_EQ(sp.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(sp.RecordCount(), 2);
  }
  // With a statement of its own, the action goes on.
  sp.SQLUpdate = "UPDATE zel_sp_edit SET v = :v WHERE v = :OLD_v";
  sp.Edit();
  // Being allowed into the edit is all that is checked here; cancelling keeps the statement from
  // running.
  sp.Cancel();
  sp.SQLUpdate.clear();
  // With the statement cleared again, LocalUpdate alone permits the changes and keeps them in the
  // client: the current row becomes 5 and is then deleted, so two rows become one while the table
  // still holds 1 and 2.
  sp.LocalUpdate = true;
  sp.Edit();
  sp.FieldByName("v")->SetAsInteger(5);
  sp.Post();
  EXPECT_EQ(sp.FieldByName("v")->GetAsInteger(), 5);
  sp.Delete();
  EXPECT_EQ(sp.RecordCount(), 1);
  // Nothing reached the server.
  EXPECT_EQ(admin.Exec("SELECT string_agg(v::text, ',' ORDER BY v) FROM zel_sp_edit").Scalar(), "1,2");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Gives each test a schema of its own with an overloaded function, a procedure and a set-returning
// function, and a component already connected but not yet given a routine.
class PgStoredProcRoutines : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    FEnv = env;
    // A schema per test: the tests run side by side.
    for (char ch : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
      S += char(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(admin
                    .Exec("DROP SCHEMA IF EXISTS " + S + " CASCADE; CREATE SCHEMA " + S +
                          "; "
                          "GRANT ALL ON SCHEMA " +
                          S + " TO " + env->TrustUser +
                          "; "
                          "CREATE FUNCTION " +
                          S +
                          ".ov(a int) RETURNS text LANGUAGE sql AS $$SELECT 'int ' || a$$; "
                          "CREATE FUNCTION " +
                          S +
                          ".ov(a text) RETURNS text LANGUAGE sql AS $$SELECT 'text ' || a$$; "
                          "CREATE PROCEDURE " +
                          S +
                          ".p(IN a int, INOUT b int, OUT c text) LANGUAGE plpgsql AS "
                          "$$BEGIN b := a + b; c := 'sum ' || b; END$$; "
                          "CREATE FUNCTION " +
                          S +
                          ".srf(n int) RETURNS TABLE(i int, s text) LANGUAGE sql AS "
                          "$$SELECT g, 'row ' || g FROM generate_series(1, n) g$$")
                    .Ok);
    zeltest::Configure(c, *env, env->TrustUser);
    c.Connect();
    sp.SetConnection(&c);
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  // The test's name is added in lower case because PostgreSQL folds unquoted names to lower case,
  // while the catalog query below compares the schema name as a plain string. The result must also
  // fit the 63 bytes of an identifier, or the two would differ.
  std::string S = "zel_sp_";
  zeltest::PgOracle admin;
  TPgConnection c{nullptr};
  // Declared after the connection, so it is destroyed first, while the connection it points to
  // still exists.
  TPgStoredProc sp{nullptr};
};

// Overload k is the catalog's k-th routine of the name, called with its
// own argument type.
TEST_F(PgStoredProcRoutines, PgStoredProcOverloadsCallThoseRoutines) {
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    // The catalog is asked which argument type overload k has, so neither order is assumed.
    // Overloads count from 1 and OFFSET from 0, hence k - 1.
    std::string argType =
        admin
            .Exec(
                "SELECT format_type(p.proargtypes[0], NULL) FROM pg_proc p JOIN pg_namespace n "
                "ON n.oid = p.pronamespace WHERE n.nspname = '" +
                S +
                "' AND p.proname = 'ov' "
                "OFFSET " +
                std::to_string(k - 1) + " LIMIT 1")
            .Scalar();
    TPgStoredProc call(nullptr);
    call.SetConnection(&c);
    call.SetStoredProcName("" + S + ".ov");
    call.SetOverload(k);
    // Preparing builds the call and its parameters, so it has to come before a value is given to
    // "a".
    call.PrepareSQL();
    ASSERT_NE(call.FindParam("a"), nullptr);
    // Both routines get the same digit, so only the prefix of the answer, "int 7" or "text 7",
    // tells which one ran.
    if (argType == "integer")
      call.ParamByName("a")->SetAsInteger(7);
    else
      call.ParamByName("a")->SetAsString("7");
    call.ExecProc();
    // A function's return value comes back as a parameter named "result".
    ASSERT_NE(call.FindParam("result"), nullptr) << call.SQL();
    EXPECT_EQ(call.ParamByName("result")->AsString(), (argType == "integer" ? "int 7" : "text 7"));
    // A query's call of the same overload runs the same routine.
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.CreateProcCall(S + ".ov", k);
    if (argType == "integer")
      q.ParamByName("a")->SetAsInteger(7);
    else
      q.ParamByName("a")->SetAsString("7");
    q.Open();
    EXPECT_EQ(q.Fields(0)->GetAsString(), (argType == "integer" ? "int 7" : "text 7")) << q.SQL();
  }
}

TEST_F(PgStoredProcRoutines, PgStoredProcOutAndInOutEqualPsqlsCall) {
  // CALL needs a place for the OUT argument too, hence the NULL. The procedure sets b to 2 + 3 = 5
  // and c to "sum 5".
  zeltest::PgResult want = admin.Exec("CALL " + S + ".p(2, 3, NULL)");
  ASSERT_TRUE(want.Ok) << want.Error;
  sp.SetStoredProcName("" + S + ".p");
  sp.PrepareSQL();
  // A search from position 0 that answers 0 is a test for a prefix: a procedure must be run with
  // CALL, not SELECT.
  EXPECT_EQ(sp.SQL().rfind("CALL ", 0), 0u) << sp.SQL();
  sp.ParamByName("a")->SetAsInteger(2);
  // b carries 3 in and is overwritten with 5 by the call; c is never set here, as it is only an
  // output.
  sp.ParamByName("b")->SetAsInteger(3);
  sp.ExecProc();
  EXPECT_EQ(sp.ParamByName("b")->AsString(), *want.Rows[0][0]);
  EXPECT_EQ(sp.ParamByName("c")->AsString(), *want.Rows[0][1]);
}

TEST_F(PgStoredProcRoutines, PgStoredProcSetReturningRowsEqualPsqls) {
  zeltest::PgResult want = admin.Exec("SELECT * FROM " + S + ".srf(3)");
  sp.SetStoredProcName("" + S + ".srf");
  sp.PrepareSQL();
  sp.ParamByName("n")->SetAsInteger(3);
  sp.Open();
  // The cells are optional strings, the shape of the expected rows, so the two results can be
  // compared as a whole: (1, "row 1") to (3, "row 3").
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (; !sp.Eof(); sp.Next())
    rows.push_back({sp.FieldByName("i")->GetAsString(), sp.FieldByName("s")->GetAsString()});
  EXPECT_EQ(rows, want.Rows);
}

// Each cursor the function returns, as psql's FETCH ALL gives it; after the
// last, OpenNext answers False and leaves the data set as it is.
TEST_F(PgStoredProcRoutines, PgStoredProcOpenNextReadsEachCursor) {
  // The cursors differ in column name and in length, three rows of a and two of b, so a move to
  // the next one shows in both.
  ASSERT_TRUE(admin
                  .Exec("CREATE FUNCTION " + S +
                        ".curs(OUT c1 refcursor, OUT c2 refcursor) LANGUAGE plpgsql AS "
                        "$$BEGIN OPEN c1 FOR SELECT g AS a FROM generate_series(1, 3) g; "
                        "OPEN c2 FOR SELECT 'x' || g AS b FROM generate_series(1, 2) g; END$$")
                  .Ok);
  // Reads the same cursor in a session of its own. The function and the FETCH share one
  // transaction because the cursors close when it ends, and the cursor's name is quoted because
  // the server generates it with characters a bare name cannot have.
  auto fetchAll = [&](const std::string& cursor) {
    zeltest::PgOracle pq;
    pq.Exec("BEGIN");
    zeltest::PgResult names = pq.Exec("SELECT * FROM " + S + ".curs()");
    zeltest::PgResult rows = pq.Exec("FETCH ALL FROM \"" + *names.Rows[0][cursor == "c1" ? 0 : 1] + "\"");
    pq.Exec("COMMIT");
    return rows.Rows;
  };
  // The transaction has to span everything from Open to the last OpenNext, since its end would
  // close the cursors still to be read.
  c.StartTransaction();
  sp.SetStoredProcName("" + S + ".curs");
  sp.Open();
  auto rows = [&] {
    std::vector<std::vector<std::optional<std::string>>> out;
    // Going back to the first row lets the same helper read whichever cursor's rows are loaded at
    // the time of the call.
    for (sp.First(); !sp.Eof(); sp.Next()) out.push_back({sp.Fields(0)->GetAsString()});
    return out;
  };
  // Open alone already delivers the first cursor's rows; OpenNext is needed only from the second
  // on.
  EXPECT_EQ(rows(), fetchAll("c1"));
  EXPECT_TRUE(sp.OpenNext());
  EXPECT_EQ(sp.Fields(0)->FieldName, "b");
  EXPECT_EQ(rows(), fetchAll("c2"));
  EXPECT_FALSE(sp.OpenNext());
  ASSERT_TRUE(sp.Active());
  EXPECT_EQ(sp.Fields(0)->FieldName, "b");
  EXPECT_EQ(sp.RecordCount(), 2);
  c.Commit();
}

}  // namespace
}  // namespace zel
