// The session set-up and the version-dependent paths on the older and the
// newer release that scripts/test starts beside the main cluster.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>

#include "KernelServerSupport.h"

namespace zel {
namespace {

using zeltest::EngineScalar;

// Connects the engine and plain libpq as the same user to each of two servers, and compares what
// the engine recorded at connect time with what libpq reports. A transaction with savepoints and a
// swap connection follow on the same session. A missing port variable or a failed libpq connection
// ends the whole test, so the second server is then not tried.
TEST(KernelVersions, SessionAndTransactionsOnOlderAndNewerServers) {
  ZEL_REQUIRE_SERVER(env);
  for (const char* variable : {"ZEL_PG10_PORT", "ZEL_PG18_PORT"}) {
    SCOPED_TRACE(variable);
    const char* port = std::getenv(variable);
    ASSERT_NE(port, nullptr) << variable << " is not set: run the tests through scripts/test";
    // Only the port differs, so host, database, user and password have to be valid on both servers
    // too.
    zeltest::ServerEnv other = *env;
    other.Port = std::atoi(port);
    auto conn = zeltest::MakeConnection(other, env->ScramUser);
    // Has to precede Connect. The capital P and the space are deliberate: the schema list read
    // back below is public,pg_catalog.
    conn->SetProp(prSchema, String("Public, pg_catalog"));
    conn->Connect("");
    PGconn* pq = PQconnectdb(("host=" + env->Host + " port=" + port + " dbname=" + env->Database +
                              " user=" + env->ScramUser + " password=" + env->Password)
                                 .c_str());
    ASSERT_EQ(PQstatus(pq), CONNECTION_OK) << PQerrorMessage(pq);
    // The server version number 100023, for example, gives 10.
    int major = PQserverVersion(pq) / 10000;
    EXPECT_EQ(conn->GetMajorServerVersion(), major);
    EXPECT_TRUE(conn->VersionIsEqualOrHigher(major, 0));
    EXPECT_FALSE(conn->VersionIsEqualOrHigher(major + 1, 0));
    EXPECT_EQ(conn->FIntegerDateTimes, std::string(PQparameterStatus(pq, "integer_datetimes")) == "on");
    PGresult* r = PQexec(pq, "SHOW bytea_output");
    EXPECT_EQ(conn->FByteaOutputAsHex, std::string(PQgetvalue(r, 0, 0)) == "hex");
    PQclear(r);
    TDateStyle style;
    TDateOrder order;
    std::string ds = PQparameterStatus(pq, "DateStyle");
    for (char& c : ds) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ParseDateStyle(ds, style, order);
    EXPECT_EQ(conn->FDateStyle, style);
    EXPECT_EQ(conn->FDateOrder, order);
    PQfinish(pq);
    EXPECT_EQ(EngineScalar(*conn, "SELECT array_to_string(current_schemas(false), ',')"),
              "public,pg_catalog");
    TVqTransaction* t = conn->GetInternalTransaction();
    // Both settings are made before StartTransaction; the query then reads serializable, on, on,
    // so the transaction is deferrable without being asked.
    t->FIsolationLevel = 3;
    t->FReadOnly = true;
    t->StartTransaction();
    EXPECT_EQ(EngineScalar(*conn,
                           "SELECT current_setting('transaction_isolation') || "
                           "current_setting('transaction_read_only') || "
                           "current_setting('transaction_deferrable')"),
              "serializableonon");
    t->Savepoint("s");
    t->RollbackToSavepoint("s");
    t->Commit();
    TPgSQLConnection* swap = conn->QuerySwapConnection();
    // Different process IDs prove a second server session. It is handed back before the connection
    // closes.
    EXPECT_NE(swap->GetProcessID(), conn->GetProcessID());
    conn->ReturnSwapConnection(swap);
    conn->Disconnect();
  }
}

}  // namespace
}  // namespace zel
