// The message loop against the scratch cluster: server errors field by field
// as libpq reads them, notices, notifications, the terminate request and
// cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "WireTestSupport.h"
#include "support/PgOracle.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using zeltest::ConnOptions;
using zeltest::ConnSettings;

class WireLoop : public ::testing::Test {
protected:
  void SetUp() override {
    Env = zeltest::Server();
    ASSERT_NE(Env, nullptr);
    ConnSettings s = zeltest::Settings(*Env, Env->TrustUser);
    zeltest::ConnectWire(Wire, *Env, s, Options);
  }
  void Run(const std::string& sql) {
    TPgSQLResultSet rs(&Wire);
    rs.Open(sql);
  }

  const zeltest::ServerEnv* Env = nullptr;
  TZelwire30 Wire;
  ConnOptions Options;
};

TEST_F(WireLoop, ErrorFieldsEqualLibpqs) {
  zeltest::PgOracle admin;
  admin.Exec("DROP TABLE IF EXISTS zel_wire_err");
  ASSERT_TRUE(
      admin
          .Exec("CREATE TABLE zel_wire_err (id int PRIMARY KEY, v int CONSTRAINT v_positive CHECK (v > 0), "
                "n int NOT NULL)")
          .Ok);
  admin.Exec("GRANT ALL ON zel_wire_err TO PUBLIC");
  admin.Exec("INSERT INTO zel_wire_err VALUES (1, 1, 1)");
  const char* statements[] = {
      "SELEC 1",
      "SELECT * FROM no_such_table_zel",
      "SELECT 1/0",
      "SELECT 'abc'::int",
      ("DO $$ BEGIN RAISE EXCEPTION 'boom %', 42 USING DETAIL = 'the detail', HINT = 'the hint', "
       "ERRCODE = 'P0001'; END $$"),
      "INSERT INTO zel_wire_err VALUES (2, -1, 1)",
      "INSERT INTO zel_wire_err VALUES (3, 1, NULL)",
      "INSERT INTO zel_wire_err VALUES (1, 1, 1)",
      "SELECT format('%s %s', 1)",
      "DO $$ BEGIN EXECUTE 'SELECT * FROM nope_zel WHERE x'; END $$",
  };
  const char fieldTypes[] = {'S', 'V', 'C', 'M', 'D', 'H', 'P', 'p', 'q',
                             'W', 's', 't', 'c', 'd', 'n', 'F', 'L', 'R'};
  zeltest::PqConn c(
      PQconnectdb(zeltest::LibpqConnInfo(*Env, zeltest::Settings(*Env, Env->TrustUser)).c_str()));
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    PGresult* res = PQexec(c.get(), sql);
    ASSERT_EQ(PQresultStatus(res), PGRES_FATAL_ERROR);
    try {
      Run(sql);
      ADD_FAILURE() << "no error";
    } catch (const EPgError& e) {
      for (char t : fieldTypes) {
        const char* theirs = PQresultErrorField(res, t);
        EXPECT_EQ(e.HasField(t), theirs != nullptr) << "field " << t;
        EXPECT_EQ(e.GetField(t), theirs ? theirs : "") << "field " << t;
      }
      EXPECT_EQ(e.SqlState(), PQresultErrorField(res, PG_DIAG_SQLSTATE));
      EXPECT_EQ(e.GetMessage(), PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
      EXPECT_EQ(e.GetDetailMsg(), e.GetField('D'));
      EXPECT_EQ(e.GetHint(), e.GetField('H'));
      EXPECT_EQ(e.GetWhere(), e.GetField('W'));
      EXPECT_EQ(e.GetSchemaName(), e.GetField('s'));
      EXPECT_EQ(e.GetTableName(), e.GetField('t'));
      EXPECT_EQ(e.GetColumnName(), e.GetField('c'));
      EXPECT_EQ(e.GetConstraintName(), e.GetField('n'));
      EXPECT_EQ(std::to_string(e.GetPosition()), e.HasField('P') ? e.GetField('P') : "0");
      EXPECT_EQ(std::to_string(e.GetLine()), e.GetField('L'));
      EXPECT_EQ(e.GetFileName(), e.GetField('F'));
      EXPECT_EQ(e.GetRoutine(), e.GetField('R'));
      EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
    }
    PQclear(res);
    // The connection goes on after the error, with nothing left pending.
    EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 7"), "7");
    EXPECT_EQ(Wire.GetProtocolState(), TPgProtocolState::psIsReadyForQuery);
  }
  admin.Exec("DROP TABLE zel_wire_err");
}

TEST_F(WireLoop, EmptyQueryIsAnError) {
  try {
    Run("");
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
    EXPECT_EQ(e.GetMessage(), "No SQL statement provided");
  }
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 1"), "1");
}

TEST_F(WireLoop, NoticesBatchedOrImmediate) {
  const char* sql = "DO $$ BEGIN RAISE NOTICE 'one'; RAISE WARNING 'two'; END $$";
  std::vector<std::vector<std::string>> calls;
  Wire.FOnNotice = [&](TPgErrors& errors) {
    calls.emplace_back();
    for (const auto& e : errors)
      calls.back().push_back(e->GetMessage() + "/" + PgSeverityName(e->GetSeverity()));
  };
  Run(sql);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"one/NOTICE", "two/WARNING"}));
  calls.clear();
  Wire.SetImmediateNotices(true);
  Run(sql);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"one/NOTICE"});
  EXPECT_EQ(calls[1], std::vector<std::string>{"two/WARNING"});
  // A handler that raises: its exception comes out, and the connection is
  // in step for the next command.
  Wire.SetImmediateNotices(false);
  Wire.FOnNotice = [](TPgErrors&) { throw Exception("handler failed"); };
  EXPECT_THROW(Run(sql), Exception);
  Wire.FOnNotice = nullptr;
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 'after'"), "after");
}

TEST_F(WireLoop, AnExceptionInsideTheLoopLeavesNothingPending) {
  // An immediate notice handler that raises leaves the loop halfway
  // through the server's answer: the connection is closed, and the next
  // command says so instead of tripping over a stale error.
  Wire.SetImmediateNotices(true);
  Wire.FOnNotice = [](TPgErrors&) { throw Exception("handler failed"); };
  try {
    Run("DO $$ BEGIN RAISE NOTICE 'one'; END $$");
    FAIL();
  } catch (const EPgError& e) {
    FAIL() << e.GetMessage();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), "handler failed");
  }
  try {
    Run("SELECT 1");
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
    EXPECT_EQ(e.GetMessage(), "The connection is not open");
  }
  // Reset and connect again: the same object serves a new session.
  Wire.FOnNotice = nullptr;
  Wire.Reset();
  zeltest::ConnectWire(Wire, *Env, zeltest::Settings(*Env, Env->TrustUser), Options);
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 'again'"), "again");
}

TEST_F(WireLoop, ATerminateRequestWithNoLoopWaitingLeavesTheNextAnswersInStep) {
  // The request's Sync is answered after no loop: the commands that follow
  // still get their own answers, and a loop then waits as usual.
  Wire.TerminateMessageLoop();
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 1"), "1");
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 2"), "2");
  Wire.TerminateMessageLoop();
  Wire.TerminateMessageLoop();
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 3"), "3");
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT 4"), "4");
}

TEST_F(WireLoop, ServerEndsTheSessionFatally) {
  zeltest::PgOracle admin;
  std::string pid = std::to_string(Wire.GetBackendPID());
  ASSERT_EQ(admin.Exec("SELECT pg_terminate_backend(" + pid + ")").Scalar(), "t");
  EXPECT_THAT([&] { Run("SELECT 1"); }, zeltest::ThrowsSqlState<EPgError>("57P01"));
  // The closed connection says so instead of reading stale bytes.
  EXPECT_THROW(Run("SELECT 1"), EPgError);
  // The peer is gone: the write or the read after it reports the socket's
  // error, ECONNRESET or EPIPE depending on how far the server's close got.
  EXPECT_THAT([&] { Run("SELECT 1"); }, zeltest::ThrowsSqlState<EPgError>(testing::AnyOf("104", "32")));
}

TEST(WireLocalised, SeverityFromTheUnlocalisedField) {
  ZEL_REQUIRE_SERVER(env);
  // Russian words for both severities: only the non-localised field says
  // which one the server meant.
  TZelwire30 wire;
  ConnOptions options;
  zeltest::ConnectWire(wire, *env, zeltest::Settings(*env, env->Admin), options);
  auto run = [&](const std::string& sql) {
    TPgSQLResultSet rs(&wire);
    rs.Open(sql);
  };
  run("SET lc_messages = 'ru_RU.UTF-8'");
  try {
    run("SELECT 1/0");
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetField('S'), "\xd0\x9e\xd0\xa8\xd0\x98\xd0\x91\xd0\x9a\xd0\x90");  // not "ERROR"
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
    EXPECT_EQ(e.SqlState(), "22012");
  }
  try {
    run("SELECT pg_terminate_backend(pg_backend_pid())");
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_NE(e.GetField('S'), "FATAL");
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
    EXPECT_EQ(e.SqlState(), "57P01");
  }
}

}  // namespace
}  // namespace zel
