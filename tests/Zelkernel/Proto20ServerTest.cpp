// The engine connection over protocol 2.0, against the real 13 server that
// scripts/test starts beside the main cluster: the session facts a 2.0
// start-up does not report are asked for and equal what libpq sees over
// 3.0; simple queries and server errors go through as over 3.0.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>

#include "KernelServerSupport.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using zeltest::EngineScalar;

std::string PqScalar(PGconn* pq, const char* sql) {
  PGresult* r = PQexec(pq, sql);
  std::string v = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

TEST(KernelProto20, SessionFactsQueriesAndErrorsOnA13Server) {
  ZEL_REQUIRE_SERVER(env);
  const char* port = std::getenv("ZEL_PG13_PORT");
  ASSERT_NE(port, nullptr) << "ZEL_PG13_PORT is not set: run the tests through scripts/test";
  zeltest::ServerEnv other = *env;
  other.Port = std::atoi(port);
  PGconn* pq = PQconnectdb(
      ("host=" + env->Host + " port=" + port + " dbname=" + env->Database + " user=" + env->Admin).c_str());
  ASSERT_EQ(PQstatus(pq), CONNECTION_OK) << PQerrorMessage(pq);

  // Four DateStyle settings, each made the default of a database of this
  // test's own (other tests share the 13 server), so that the session
  // starts with it. (2.0 has no SCRAM: the MD5 role logs in.)
  const std::string database = "zel_kernel_proto20";
  PQclear(PQexec(pq, ("DROP DATABASE IF EXISTS " + database).c_str()));
  PGresult* created = PQexec(pq, ("CREATE DATABASE " + database).c_str());
  ASSERT_EQ(PQresultStatus(created), PGRES_COMMAND_OK) << PQerrorMessage(pq);
  PQclear(created);
  other.Database = database;
  for (const char* dateStyle : {"ISO, MDY", "SQL, DMY", "Postgres, MDY", "German, DMY"}) {
    SCOPED_TRACE(dateStyle);
    PQclear(PQexec(pq, ("ALTER DATABASE " + database + " SET DateStyle = '" + dateStyle + "'").c_str()));
    PGconn* fresh = PQconnectdb(("host=" + env->Host + " port=" + port + " dbname=" + database +
                                 " user=" + env->Md5User + " password=" + env->Password)
                                    .c_str());
    ASSERT_EQ(PQstatus(fresh), CONNECTION_OK) << PQerrorMessage(fresh);

    auto conn = zeltest::MakeConnection(other, env->Md5User);
    conn->SetProp(prProtocolVersion, 0);
    conn->SetProp(prSchema, String("Public, pg_catalog"));
    conn->Connect("");
    ASSERT_TRUE(conn->GetConnected());
    EXPECT_EQ(conn->GetProtocolVersion(), TProtocolVersion::pv20);
    EXPECT_EQ(conn->GetMajorServerVersion(), PQserverVersion(fresh) / 10000);
    EXPECT_EQ(conn->FIntegerDateTimes, std::string(PQparameterStatus(fresh, "integer_datetimes")) == "on");
    EXPECT_EQ(conn->FByteaOutputAsHex, PqScalar(fresh, "SHOW bytea_output") == "hex");
    std::string ds = PQparameterStatus(fresh, "DateStyle");
    for (char& c : ds) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TDateStyle style;
    TDateOrder order;
    ParseDateStyle(ds, style, order);
    EXPECT_EQ(conn->FDateStyle, style);
    EXPECT_EQ(conn->FDateOrder, order);
    EXPECT_EQ(conn->FUnicodeServer, std::string(PQparameterStatus(fresh, "server_encoding")) == "UTF8");
    EXPECT_EQ(conn->FCharLength, 4);  // the client encoding follows the UTF8 server
    EXPECT_EQ(EngineScalar(*conn, "SHOW client_encoding"), "UTF8");
    EXPECT_EQ(EngineScalar(*conn, "SELECT array_to_string(current_schemas(false), ',')"),
              "public,pg_catalog");
    EXPECT_EQ(conn->GetCachedSchema(), "public");
    PQfinish(fresh);

    // Simple queries: rows with NULLs and text in the client encoding,
    // statements without rows, and the rows affected.
    conn->ExecuteSQL("CREATE TEMP TABLE zel_k20 (id int, t text)");
    auto cmd = conn->CreateCommand();
    cmd->SetSQL("INSERT INTO zel_k20 VALUES (1, 'caf\xC3\xA9'), (2, NULL)");
    cmd->Execute();
    EXPECT_EQ(cmd->FRowsAffected, 2);
    EXPECT_EQ(EngineScalar(*conn, "SELECT t FROM zel_k20 WHERE id = 1"), "caf\xC3\xA9");
    std::optional<Variant> null = conn->QueryFirstValue("SELECT t FROM zel_k20 WHERE id = 2");
    ASSERT_TRUE(null.has_value());
    EXPECT_TRUE(null->IsNull());

    // A server error: EPgError with the server's message; the session goes on.
    try {
      conn->ExecuteSQL("SELECT 1/0");
      ADD_FAILURE() << "no error";
    } catch (const EPgError& e) {
      EXPECT_NE(String(e.what()).find("division by zero"), String::npos) << e.what();
      EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
    }
    EXPECT_EQ(EngineScalar(*conn, "SELECT 'still here'"), "still here");

    TVqTransaction* t = conn->GetInternalTransaction();
    t->FIsolationLevel = 2;
    t->StartTransaction();
    EXPECT_EQ(EngineScalar(*conn, "SELECT current_setting('transaction_isolation')"), "repeatable read");
    t->Rollback();
    EXPECT_NE(conn->GetProcessID(), 0);
    conn->Disconnect();
  }
  PQclear(PQexec(pq, ("DROP DATABASE IF EXISTS " + database).c_str()));
  PQfinish(pq);
}

}  // namespace
}  // namespace zel
