// The engine connection against the scratch cluster: session set-up with
// libpq and the server's own settings as the oracle, the statements it
// sends (the server's statement log), the search path, fetch connections,
// the server-kind check and cancel.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "KernelServerSupport.h"
#include "Zelwire/Zelwire.h"

namespace zel {
namespace {

using zeltest::EngineScalar;
using zeltest::MakeConnection;
using zeltest::PgOracle;

// Runs live engine connections and compares what they report with a second view of the same
// server: a libpq session, an admin session's catalog queries or the server log. Where a test
// needs its own database, role setting or schema, an admin PgOracle prepares it first, since
// settings attached to a database or role reach only sessions opened afterwards. MakeConnection
// then builds the engine connection, Connect opens it, and the checks read its fields or run SQL
// through it. Backend process IDs tie an engine object to its row in pg_stat_activity, which shows
// whether a session has really ended.
struct PqFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// PostgreSQL has no IF NOT EXISTS for CREATE DATABASE, so the catalog is asked first and a
// database left by an earlier run is reused. The name goes into the SQL unquoted in one place and
// as a literal in the other, so it has to be a plain lower-case identifier. The assertion returns
// from this helper only; the calling test carries on.
void EnsureDatabase(PgOracle& admin, const std::string& name) {
  if (admin.Exec("SELECT 1 FROM pg_database WHERE datname = '" + name + "'").Rows.empty()) {
    ASSERT_TRUE(admin.Exec("CREATE DATABASE " + name).Ok);
  }
}

TEST(KernelSession, FactsEqualTheServersForEveryDateStyle) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // Style and Order are what the engine must derive from Setting. ISO output is written year
  // first, so the expected order is doYMD although the setting itself says MDY.
  struct Case {
    const char* Setting;
    TDateStyle Style;
    TDateOrder Order;
  } cases[] = {{"ISO, MDY", TDateStyle::dsISO, TDateOrder::doYMD},
               {"SQL, DMY", TDateStyle::dsSQL, TDateOrder::doDMY},
               {"Postgres, MDY", TDateStyle::dsPostgres, TDateOrder::doMDY},
               {"German", TDateStyle::dsGerman, TDateOrder::doDMY}};
  int i = 0;
  for (const Case& c : cases) {
    // Each case has its own database, zel_k_ds0 to zel_k_ds3, because the setting is stored on the
    // database and stays there after the test.
    std::string db = "zel_k_ds" + std::to_string(i++);
    EnsureDatabase(admin, db);
    // The stored setting is applied when a session starts, so it must be in place before both the
    // engine and libpq connect.
    ASSERT_TRUE(admin.Exec("ALTER DATABASE " + db + " SET DateStyle = '" + c.Setting + "'").Ok);
    auto conn = MakeConnection(*env, env->TrustUser, db);
    conn->Connect("");
    ASSERT_TRUE(conn->GetConnected());
    // A separate libpq session with the same host, database and role gets the same start-up
    // parameters, which makes it a fair reference for the engine's fields.
    std::unique_ptr<PGconn, PqFinish> pq(
        PQconnectdb(("host=" + env->Host + " port=" + std::to_string(env->Port) + " dbname=" + db +
                     " user=" + env->TrustUser)
                        .c_str()));
    ASSERT_EQ(PQstatus(pq.get()), CONNECTION_OK);
    TDateStyle style;
    TDateOrder order;
    std::string libpqStyle = PQparameterStatus(pq.get(), "DateStyle");
    EXPECT_NE(libpqStyle, "");
    // ParseDateStyle is given upper-case text here, while the server reports mixed case such as
    // "Postgres, MDY".
    std::transform(libpqStyle.begin(), libpqStyle.end(), libpqStyle.begin(), ::toupper);
    ParseDateStyle(libpqStyle, style, order);
    EXPECT_EQ(conn->FDateStyle, c.Style) << c.Setting;
    EXPECT_EQ(conn->FDateOrder, c.Order) << c.Setting;
    EXPECT_EQ(style, c.Style) << c.Setting;
    EXPECT_EQ(conn->FIntegerDateTimes, std::string(PQparameterStatus(pq.get(), "integer_datetimes")) == "on");
    // bytea_output is read with a query, unlike the neighbouring values, because it is not among
    // the parameters the server reports by itself at start-up.
    PGresult* r = PQexec(pq.get(), "SHOW bytea_output");
    EXPECT_EQ(conn->FByteaOutputAsHex, std::string(PQgetvalue(r, 0, 0)) == "hex");
    PQclear(r);
    EXPECT_EQ(conn->FUnicodeServer, std::string(PQparameterStatus(pq.get(), "server_encoding")) == "UTF8");
    // The encoding is asked through the engine's own session, since client_encoding belongs to a
    // session and the libpq one may have another.
    EXPECT_EQ(conn->FEncoding, EncodingToCodePage(EngineScalar(*conn, "SHOW client_encoding")));
    // Without the Unicode option a UTF8 session widens strings by four.
    EXPECT_EQ(conn->FCharLength, 4);
    EXPECT_EQ(conn->GetProcessID(), std::stoi(EngineScalar(*conn, "SELECT pg_backend_pid()")));
    // PQserverVersion packs the version into one integer with the major part above the last four
    // digits, so 160004 / 10000 gives 16.
    EXPECT_EQ(conn->GetMajorServerVersion(), PQserverVersion(pq.get()) / 10000);
    conn->Disconnect();
    EXPECT_FALSE(conn->GetConnected());
  }
}

// Picks one role's statements out of server log text, in log order. A line counts when it holds "
// user@zel_k_logdb ", so the server's line prefix has to print role and database in that form. A
// statement that spans lines yields its first line only, as the continuation lines carry no
// prefix.
std::vector<std::string> StatementsOf(const std::string& log, const std::string& user) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + user + "@zel_k_logdb ") == std::string::npos) continue;
    size_t p = line.find("statement: ");
    // "statement: " is 11 characters long, so "statement: show bytea_output" leaves "show
    // bytea_output".
    if (p != std::string::npos) out.push_back(line.substr(p + 11));
  }
  return out;
}

TEST(KernelSession, SendsOnlyTheStatementsItNeeds) {
  ZEL_REQUIRE_SERVER(env);
  // The logging setting is tied to this role in this database, so the admin's own statements and
  // other tests' sessions do not mix with the ones being compared.
  PgOracle admin;
  // Statements of the trust role in a database of its own are logged.
  const std::string user = env->TrustUser, db = "zel_k_logdb";
  EnsureDatabase(admin, db);
  ASSERT_TRUE(
      admin.ExecSerialized("ALTER ROLE " + user + " IN DATABASE " + db + " SET log_statement = 'all'").Ok);
  std::streamoff mark = 0;
  // The text returned here is dropped; the call only moves mark to the present end of the log, so
  // that entries of earlier runs are left out.
  zeltest::ServerLogSince(admin, 0, &mark);
  struct Case {
    const char* Charset;
    const char* Schema;
    // The exact statements, in order, that follow the version query. UTF8 adds no SET
    // client_encoding, whereas latin1 does. The unquoted schema name App is folded to lower case
    // and then quoted, giving "app".
    std::vector<std::string> Expected;
  } cases[] = {
      {"", "", {"show bytea_output"}},
      {"latin1", "", {"SET client_encoding='latin1'", "show bytea_output"}},
      {"UTF8", "App, public", {"show bytea_output", "SET search_path TO \"app\",\"public\""}},
  };
  for (const Case& c : cases) {
    auto conn = MakeConnection(*env, user, db);
    conn->SetProp(prCharset, String(c.Charset));
    conn->SetProp(prSchema, String(c.Schema));
    conn->Connect("");
    conn->Disconnect();
    // The server writes its log independently of the client, so the lines get time to arrive.
    // Lines that came later would be counted for the next case, because mark moves on below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::streamoff end = 0;
    std::vector<std::string> sent = StatementsOf(zeltest::ServerLogSince(admin, mark, &end), user);
    mark = end;
    // The protocol's own version query comes first.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "SELECT VERSION()");
    // The version query has been checked by itself, so it is taken off before the rest is compared
    // with Expected.
    sent.erase(sent.begin());
    EXPECT_EQ(sent, c.Expected) << c.Charset << "/" << c.Schema;
  }
}

// SetProp on an open connection changes the session's encoding at once, and a name it does not
// accept must raise before it can reach the server as SQL.
TEST(KernelSession, ClientEncodingOnlyFromTheTable) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  // A temporary table is visible only in its own session, so the later count has to run on this
  // same connection.
  conn->ExecuteSQL("CREATE TEMP TABLE victim(i int)");
  for (const char* bad : {"utf8'; DROP TABLE victim; SELECT '", "NOSUCH", "LATIN1 x"})
    EXPECT_THROW(conn->SetProp(prCharset, String(bad)), Exception) << bad;
  // The count succeeds only if the table still exists, so "0" shows that the DROP inside the first
  // bad name was not executed.
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM victim"), "0");
  EXPECT_EQ(EngineScalar(*conn, "SHOW client_encoding"), "UTF8");
  conn->SetProp(prCharset, String("WIN1251"));
  EXPECT_EQ(EngineScalar(*conn, "SHOW client_encoding"), "WIN1251");
  // FCharLength follows the encoding's widest character: one byte for WIN1251, three for EUC_JP.
  // It must be refreshed on each change of charset.
  EXPECT_EQ(conn->FCharLength, 1);
  conn->SetProp(prCharset, String("EUC_JP"));
  EXPECT_EQ(conn->FCharLength, 3);
}

// The property text passes through three forms: the raw option, the parsed list in FSchemas, and
// the SQL built from that list. Each is checked separately, so a quoting mistake shows up at the
// stage that made it.
TEST(KernelSchemas, HostileSearchPathReadsBackAsSent) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  ASSERT_TRUE(admin.Exec("CREATE SCHEMA IF NOT EXISTS \"My Schema\"").Ok);
  // One schema whose name contains the semicolon. It is needed for the quoted case further down,
  // where the whole text must stay a single name.
  ASSERT_TRUE(admin.Exec("CREATE SCHEMA IF NOT EXISTS \"x;drop table zel_k_keep\"").Ok);
  ASSERT_TRUE(admin.Exec("CREATE TABLE IF NOT EXISTS zel_k_keep(i int)").Ok);
  auto conn = MakeConnection(*env, env->Admin);
  conn->Connect("");
  conn->SetProp(prSchema, String("\"My Schema\", x;drop table zel_k_keep, public"));
  // The option reads back as it was given.
  Variant option;
  ASSERT_TRUE(conn->GetProp(prSchema, option));
  EXPECT_EQ(option.AsString(), "\"My Schema\", x;drop table zel_k_keep, public");
  // The ";" separates entries; every name stays one identifier.
  std::vector<String> expected{"My Schema", "x", "drop table zel_k_keep", "public"};
  EXPECT_EQ(conn->FSchemas, expected);
  EXPECT_TRUE(conn->FMultipleSchema);
  // current_schemas(false) lists the schemas of the path that exist and leaves out implicit ones.
  // No schemas named "x" or "drop table zel_k_keep" are created here, so two of the four names
  // remain.
  EXPECT_EQ(EngineScalar(*conn, "SELECT array_to_string(current_schemas(false), '|')"), "My Schema|public");
  // to_regclass gives NULL for a missing table instead of an error, so "t" means that the table
  // survived the search path being set.
  EXPECT_EQ(admin.Exec("SELECT to_regclass('public.zel_k_keep') IS NOT NULL").Scalar(), "t");
  // The SQL fragments are literals the server reads back.
  EXPECT_EQ(EngineScalar(*conn, "SELECT array_to_string(ARRAY[" + conn->GetSchemaNamesForSQL(0) + "], '|')"),
            "My Schema|x|drop table zel_k_keep|public");
  // Mode 1 yields the WHEN branches of a CASE that map a name to its position, counted from 0.
  // "public" is the fourth name and therefore gives 3.
  EXPECT_EQ(EngineScalar(*conn, "SELECT CASE 'public' " + conn->GetSchemaNamesForSQL(1) + " END"), "3");
  EXPECT_EQ(conn->GetCachedSchema(), "My Schema");
  // Inside double quotes the semicolon is part of the name, so this is one schema where the
  // unquoted text above gave separate entries.
  conn->SetProp(prSchema, String("\"x;drop table zel_k_keep\""));
  EXPECT_EQ(EngineScalar(*conn, "SELECT current_schema()"), "x;drop table zel_k_keep");
  EXPECT_EQ(conn->GetCachedSchema(), "x;drop table zel_k_keep");
  // An empty name falls back to public, both in the session's search_path and in the SQL
  // fragments.
  conn->SetCurrentSchema("");
  EXPECT_EQ(EngineScalar(*conn, "SHOW search_path"), "public");
  EXPECT_EQ(conn->GetSchemaNamesForSQL(0), "'public'");
  conn->Disconnect();
  // Without the Schema option the cache asks the server.
  auto plain = MakeConnection(*env, env->Admin);
  plain->Connect("");
  EXPECT_EQ(plain->GetCachedSchema(), "public");
}

// Gives 1 while the backend is alive and 0 once it has gone, as a process ID appears at most once
// in pg_stat_activity.
int BackendCount(PgOracle& admin, int pid) {
  return std::stoi(
      admin.Exec("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)).Scalar());
}

// A backend ends some time after its client closes the socket, so the view is polled up to 100
// times at 50 ms, about five seconds. False means it was still listed at the last look.
bool WaitGone(PgOracle& admin, int pid) {
  for (int i = 0; i < 100; ++i) {
    if (BackendCount(admin, pid) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The connection keeps one returned fetch connection for reuse. The test follows each way a
// borrowed one can end: cached, freed because the slot is taken, freed because it is invalid, and
// freed when the owner disconnects.
TEST(KernelFetchConnections, BorrowReturnAndRelease) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  TPgSQLConnection* a = conn->QuerySwapConnection();
  TPgSQLConnection* b = conn->QuerySwapConnection();
  ASSERT_TRUE(a->GetConnected());
  ASSERT_NE(a, b);
  // The process IDs are noted now because b's object is freed on return and can't be asked
  // afterwards.
  int pidA = a->GetProcessID(), pidB = b->GetProcessID();
  EXPECT_NE(pidA, conn->GetProcessID());
  EXPECT_EQ(BackendCount(admin, pidA), 1);
  EXPECT_EQ(admin.Exec("SELECT usename FROM pg_stat_activity WHERE pid = " + std::to_string(pidA)).Scalar(),
            env->TrustUser);
  // ReturnSwapConnection takes the pointer by reference and sets it to null, so a copy is kept to
  // recognise the same object later. It is compared and never dereferenced.
  TPgSQLConnection* first = a;
  conn->ReturnSwapConnection(a);
  EXPECT_EQ(a, nullptr);
  conn->ReturnSwapConnection(b);  // the slot is taken: freed
  EXPECT_TRUE(WaitGone(admin, pidB));
  EXPECT_EQ(BackendCount(admin, pidA), 1);
  TPgSQLConnection* again = conn->QuerySwapConnection();
  // The same object with the same backend comes back, so borrowing again opens no new session.
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->GetProcessID(), pidA);
  again->FIsValid = false;
  conn->ReturnSwapConnection(again);  // invalid: freed
  EXPECT_TRUE(WaitGone(admin, pidA));
  TPgSQLConnection* c = conn->QuerySwapConnection();
  int pidC = c->GetProcessID();
  conn->ReturnSwapConnection(c);
  conn->Disconnect();  // frees the cached one
  EXPECT_TRUE(WaitGone(admin, pidC));
}

// The kind of server is recognised only after the session is open, so a mismatch has to close that
// session as well as raise. Both directions are tried: Redshift asked for on PostgreSQL, and a
// server posing as Redshift without the option.
TEST(KernelServerKind, RedshiftMismatchRaises) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prRedshiftConnection, true);
  try {
    conn->Connect("");
    ADD_FAILURE() << "connected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), "PostgreSQL servers are not supported");
  }
  EXPECT_FALSE(conn->GetConnected());
  // The refused session is not left open on the server.
  ASSERT_NE(conn->GetProtocol(), nullptr);
  EXPECT_TRUE(WaitGone(admin, conn->GetProcessID()));
  // A role whose version() says Redshift.
  // The trust role, in a database of its own, finds a version() that says
  // Redshift before the catalog's.
  const std::string db = "zel_k_rsdb";
  EnsureDatabase(admin, db);
  PgOracle rsAdmin("host=" + env->Host + " port=" + std::to_string(env->Port) + " dbname=" + db +
                   " user=" + env->Admin);
  ASSERT_TRUE(rsAdmin.Exec("CREATE SCHEMA IF NOT EXISTS fake").Ok);
  // The engine's version query names the function without a schema, so a function found earlier on
  // the search path answers in place of the built-in one.
  ASSERT_TRUE(rsAdmin
                  .Exec("CREATE OR REPLACE FUNCTION fake.version() RETURNS text LANGUAGE sql AS "
                        "$$SELECT 'PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift 1.0.12103'::text$$")
                  .Ok);
  // The schema belongs to the admin role, so the trust role needs USAGE before it can resolve a
  // name in it.
  ASSERT_TRUE(rsAdmin.Exec("GRANT USAGE ON SCHEMA fake TO " + env->TrustUser).Ok);
  // pg_catalog is searched first when the path doesn't mention it. Naming it after fake reverses
  // that order, and fake.version() is found first.
  ASSERT_TRUE(admin
                  .ExecSerialized("ALTER ROLE " + env->TrustUser + " IN DATABASE " + db +
                                  " SET search_path = fake, pg_catalog")
                  .Ok);
  auto fake = MakeConnection(*env, env->TrustUser, db);
  try {
    fake->Connect("");
    ADD_FAILURE() << "connected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), "Redshift servers are not supported");
  }
  EXPECT_FALSE(fake->GetConnected());
  EXPECT_TRUE(WaitGone(admin, fake->GetProcessID()));
}

TEST(KernelSession, ServerErrorsKeepEveryFieldAndCancelStopsAStatement) {
  ZEL_REQUIRE_SERVER(env);
  auto bad = MakeConnection(*env, env->TrustUser, "zel_k_no_such_db");
  try {
    bad->Connect("");
    ADD_FAILURE();
  } catch (const EPgError& e) {
    // 3D000 is PostgreSQL's code for a database that does not exist. It comes from a failed
    // start-up, so errors must carry their fields before any session is established.
    EXPECT_EQ(e.SqlState(), "3D000");
  }
  EXPECT_FALSE(bad->GetConnected());
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->Connect("");  // already connected: nothing
  // ExecuteSQL blocks this thread, so the cancel has to come from another one. The 300 ms delay
  // lets the statement reach the server first; a cancel sent earlier would find nothing to stop.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    conn->BreakExec();
  });
  try {
    conn->ExecuteSQL("SELECT pg_sleep(30)");
    ADD_FAILURE();
  } catch (const EPgError& e) {
    // 57014 is the server's code for a cancelled query, which tells this outcome apart from a lost
    // connection.
    EXPECT_EQ(e.SqlState(), "57014");
  }
  // The helper thread uses conn, so it is joined before the connection is used again.
  canceller.join();
  EXPECT_TRUE(conn->CheckIsValid());
  EXPECT_EQ(EngineScalar(*conn, "SELECT 1"), "1");
  // Reconnect reuses the protocol object.
  TZelwire* protocol = conn->GetProtocol();
  conn->Disconnect();
  conn->Connect("");
  EXPECT_EQ(conn->GetProtocol(), protocol);
  // The same protocol version keeps the session; a different one discards
  // the protocol object.
  conn->SetProp(prProtocolVersion, 2);
  EXPECT_TRUE(conn->GetConnected());
  EXPECT_EQ(conn->GetProtocol(), protocol);
  conn->SetProp(prProtocolVersion, 1);
  EXPECT_FALSE(conn->GetConnected());
  EXPECT_EQ(conn->GetProtocol(), nullptr);
  conn->Connect("");
  EXPECT_TRUE(conn->GetConnected());
}

// Covers three hooks into a session: an error callback that decides whether an error is raised, a
// notice callback fed while a statement runs, and a second connection object working on a borrowed
// session.
TEST(KernelSession, ErrorHookNoticesAndBorrowedSessions) {
  ZEL_REQUIRE_SERVER(env);
  // An error hook that clears fail turns the server's error into the silent
  // abort; the hook sees the server's fields.
  auto bad = MakeConnection(*env, env->TrustUser, "zel_k_no_such_db");
  String seen;
  bad->SetOnError([&](Exception& e, bool& fail) {
    if (auto* pg = dynamic_cast<EPgError*>(&e)) seen = pg->SqlState();
    fail = false;
  });
  EXPECT_THROW(bad->Connect(""), EAbort);
  EXPECT_EQ(seen, "3D000");
  EXPECT_FALSE(bad->GetConnected());

  auto conn = MakeConnection(*env, env->TrustUser);
  std::vector<String> notices;
  conn->FOnNotice = [&](TPgErrors& errors) {
    for (int32_t i = 0; i < errors.GetCount(); ++i) notices.push_back(errors[i].GetMessage());
  };
  conn->Connect("");
  conn->ExecuteSQL("DO $$BEGIN RAISE NOTICE 'hello %', 42; END$$");
  // Comparing the whole list also proves that neither connecting nor the DO block produced a
  // further notice. The % in RAISE is replaced by 42.
  EXPECT_EQ(notices, std::vector<String>{"hello 42"});

  // A connection on another one's session shares it and leaves it open.
  {
    TPgSQLConnection borrower;
    borrower.AssignConnect(conn.get());
    EXPECT_TRUE(borrower.GetConnected());
    EXPECT_EQ(borrower.GetProtocol(), conn->GetProtocol());
    EXPECT_EQ(borrower.GetProcessID(), conn->GetProcessID());
    EXPECT_EQ(EngineScalar(borrower, "SELECT 7"), "7");
    // Disconnecting the borrower lets go of the shared session without closing it, which the query
    // on conn after this block confirms.
    borrower.Disconnect();
  }
  EXPECT_EQ(EngineScalar(*conn, "SELECT 8"), "8");
}

}  // namespace
}  // namespace zel
