// The connection component against the scratch cluster: each option as the
// server reports it, the settings pushed into the engine, the statements the
// server logged, and libpq beside it as the oracle.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PortalSupport.h"
#include "Zelportal/PgDataSet.h"
#include "access/KdConsts.h"
#include "rtl/ResStrings.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;
using zeltest::RecordingEngine;
using zeltest::Scalar;
using zeltest::TestPgConnection;

// Builds a libpq conninfo string. The values go in unquoted, so a host, database or user with a
// space or quote would break it; a caller that needs quoting puts it into extra itself. An empty
// extra only leaves a trailing space, which libpq ignores.
std::string LibpqInfo(const zeltest::ServerEnv& env, const std::string& extra) {
  return "host=" + env.Host + " port=" + std::to_string(env.Port) + " dbname=" + env.Database +
         " user=" + env.TrustUser + " " + extra;
}

TEST(PgConnectionOptions, AsTheServerSeesThem) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // The application name as libpq's session shows it (the server replaces
  // what it does not print).
  const std::string appName = "zel'app; DROP TABLE x;\nnext";
  // Inside a quoted conninfo value libpq reads \' as a quote, so this session gets the same name
  // as appName, newline included. What the server makes of it becomes the expected text, with no
  // need to write the server's replacement rule down here.
  PgOracle pq(LibpqInfo(*env, "application_name='zel\\'app; DROP TABLE x;\nnext'"));
  std::string expectedName =
      pq.Exec("SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()").Scalar();
  // Without this check, two empty names would compare equal and the test would pass without
  // proving anything.
  ASSERT_FALSE(expectedName.empty());

  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Options().SetApplicationName(appName);
  c.Options().SetCharset("LATIN1");
  c.Connect();
  // Both the name lookup and the last check of the test use this pid; an unchanged pid at the end
  // proves that the option changes went over the open session and did not reconnect.
  std::string pid = std::to_string(c.GetProcessID());
  EXPECT_EQ(admin.Exec("SELECT application_name FROM pg_stat_activity WHERE pid = " + pid).Scalar(),
            expectedName);
  EXPECT_EQ(Scalar(c, "SELECT current_setting('client_encoding')"), "LATIN1");
  // Pushed at once on the open connection.
  c.Options().SetCharset("WIN1252");
  EXPECT_EQ(Scalar(c, "SELECT current_setting('client_encoding')"), "WIN1252");
  // The charset is cleared first so that UseUnicode decides the client encoding, which then
  // becomes UTF8.
  c.Options().SetCharset("");
  c.Options().SetUseUnicode(true);
  EXPECT_EQ(Scalar(c, "SELECT current_setting('client_encoding')"), "UTF8");
  c.Options().SetMessagesCharset("LATIN1");
  Variant v;
  // The messages charset is read from the engine's property, since no server setting is compared
  // for it here.
  ASSERT_TRUE(c.PgIConnection()->GetProp(prMessagesCharset, v));
  EXPECT_EQ(v.AsString(), "LATIN1");
  EXPECT_EQ(std::to_string(c.GetProcessID()), pid);
}

TEST(PgConnectionOptions, SchemaOnAnOpenConnection) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // The quotes keep the mixed case, and the grant lets the test role use the schema, which the
  // admin session creates.
  admin.Exec("CREATE SCHEMA IF NOT EXISTS \"PortalMixed\"; GRANT USAGE ON SCHEMA \"PortalMixed\" TO PUBLIC");
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  // Taken before the schema changes; the same backend afterwards shows that SetSchema works on the
  // open session, unlike the port or database setters.
  std::string pid = Scalar(c, "SELECT pg_backend_pid()");
  EXPECT_EQ(c.GetSchema(), Scalar(c, "SELECT current_schema()"));
  c.SetSchema("\"PortalMixed\", public");
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(Scalar(c, "SELECT pg_backend_pid()"), pid);
  // current_schemas(false) leaves out the implicit system schemas and names only those that exist,
  // so both entries were parsed as separate, valid names.
  EXPECT_EQ(Scalar(c, "SELECT current_schemas(false)::text"), "{PortalMixed,public}");
  // The engine's schema while connected, the text as set at design time.
  EXPECT_EQ(c.GetSchema(), "PortalMixed");
  c.SetDesigning(true);
  EXPECT_EQ(c.GetSchema(), "\"PortalMixed\", public");
  c.SetDesigning(false);
  // A schema text that tries to end the statement names one schema.
  c.SetSchema("x\"; CREATE TABLE portal_injected(a int); --");
  // The text is treated as one unquoted identifier: folded to lower case, its inner quote doubled,
  // and the whole put in quotes. The semicolon and the dashes are then just characters of a schema
  // name, and search_path accepts a name that does not exist.
  EXPECT_EQ(Scalar(c, "SHOW search_path"), "\"x\"\"; create table portal_injected(a int); --\"");
  // Looks in the catalog itself, so the check does not depend on how the search path is displayed.
  EXPECT_TRUE(admin.Exec("SELECT 1 FROM pg_class WHERE relname = 'portal_injected'").Rows.empty());
  EXPECT_EQ(Scalar(c, "SELECT pg_backend_pid()"), pid);
}

TEST(PgConnectionOptions, PortDatabaseAndProtocolCloseAnOpenConnection) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  zeltest::EnsureDatabase(admin, "zel_p_other");
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  int pid = c.GetProcessID();
  // Equal values change nothing.
  c.SetPort(env->Port);
  c.SetDatabase(env->Database);
  c.SetProtocolVersion(TProtocolVersion::pvAuto);
  ASSERT_TRUE(c.Connected());
  // The pid is compared as well as Connected, since a silent close and reopen would leave
  // Connected true.
  EXPECT_EQ(c.GetProcessID(), pid);

  // Each change picks a value other than the current one, because an equal value would not close
  // the connection. Port must stay last: the loop reconnects at the start of each case, and with
  // port + 1 set that connect would fail.
  struct Case {
    const char* Name;
    std::function<void()> Change;
  } cases[] = {
      {"Database", [&] { c.SetDatabase(c.Database() == "zel_p_other" ? env->Database : "zel_p_other"); }},
      {"ProtocolVersion",
       [&] {
         c.SetProtocolVersion(c.ProtocolVersion() == TProtocolVersion::pv30 ? TProtocolVersion::pvAuto
                                                                            : TProtocolVersion::pv30);
       }},
      {"Port", [&] { c.SetPort(env->Port + 1); }},
  };
  for (const Case& k : cases) {
    if (!c.Connected()) c.Connect();
    pid = c.GetProcessID();
    k.Change();
    EXPECT_FALSE(c.Connected()) << k.Name;
    // Asks the server whether the backend has ended, so that a component which only cleared its
    // own flag would be found out.
    EXPECT_TRUE(zeltest::BackendGone(admin, pid)) << k.Name;
  }
  // The new port is the one used next.
  EXPECT_THROW(c.Connect(), Exception);
  // Only the port is put back. The database is still the one set in the loop, so the query below
  // also shows that the new database was used for the session.
  c.SetPort(env->Port);
  c.Connect();
  EXPECT_EQ(Scalar(c, "SELECT current_database()"), c.Database());

  // Options that need a closed connection raise and keep their value.
  EXPECT_THROW(c.Options().SetIPVersion(TIPVersion::ivIPv6), EDatabaseError);
  EXPECT_EQ(c.Options().IPVersion(), TIPVersion::ivIPv4);
  EXPECT_THROW(c.Options().SetMultipleConnections(false), EDatabaseError);
  EXPECT_TRUE(c.Options().MultipleConnections());
  c.Options().SetMultipleConnections(true);  // equal: no check
  EXPECT_THROW(c.SSLOptions().SetMode(TSSLMode::_smRequire), EDatabaseError);
  EXPECT_EQ(c.SSLOptions().Mode(), TSSLMode::_smDisable);
  EXPECT_TRUE(c.Connected());
}

// A block fetch outside a transaction reads on a second session of its own,
// so that the connection stays free for other statements; inside a
// transaction, or with the option off, the rows come on the one session.
TEST(PgConnectionOptions, MultipleConnectionsGiveABlockFetchASecondBackend) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // The process id in the name keeps test programs running side by side from counting each other's
  // sessions.
  const std::string app = "zel_multi_" + std::to_string(getpid());
  // Counts the sessions by application name from a separate connection, so the counting adds none
  // of its own to the result.
  auto backends = [&] {
    return admin.Exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app + "'")
        .Scalar();
  };
  // Only the first case should open a second backend. The other two switch off one condition each:
  // an open transaction, or the option itself.
  struct Case {
    bool Multiple;
    bool InTransaction;
    const char* Backends;
  } cases[] = {{true, false, "2"}, {true, true, "1"}, {false, false, "1"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Multiple ? "multiple" : "single") +
                 (k.InTransaction ? " in a transaction" : ""));
    TPgConnection c(nullptr);
    Configure(c, *env, env->TrustUser);
    c.Options().SetApplicationName(app);
    c.Options().SetMultipleConnections(k.Multiple);
    c.Connect();
    if (k.InTransaction) c.StartTransaction();
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.SetSQL("SELECT g FROM generate_series(1, 100) g");
    q.FetchAll = false;
    // Ten rows out of a hundred per block leaves the fetch unfinished after Open, which is the
    // state in which a second session matters.
    q.SetFetchRows(10);
    q.Open();
    EXPECT_EQ(backends(), k.Backends);
    // The connection's own session answers while the fetch is half way.
    for (int i = 0; i < 15; ++i) q.Next();
    EXPECT_EQ(Scalar(c, "SELECT 7"), "7");
    int n = 0;
    // Going back to the first row and reading to the end must give 1 to 100 in order; a row lost
    // or doubled by the statement in between would break the comparison with n.
    for (q.First(); !q.Eof(); q.Next()) EXPECT_EQ(q.Fields(0)->GetAsInteger(), ++n);
    EXPECT_EQ(n, 100);
    q.Close();
    if (k.InTransaction) c.Commit();
    c.Disconnect();
  }
}

TEST(PgConnectionOptions, PushOrderAtConnectAndOnChange) {
  ZEL_REQUIRE_SERVER(env);
  std::vector<int> ids;
  // The connection writes the id of each property it pushes into this vector, in the order of the
  // pushes. The vector is cleared between steps so that each comparison sees one step only.
  TestPgConnection c(&ids);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  // The engine's own pushes come after the component's (none here).
  const std::vector<int> expected = {prDatabase,
                                     prPort,
                                     prProtocolVersion,
                                     prApplicationName,
                                     prCharset,
                                     prMessagesCharset,
                                     prUseUnicode,
                                     prSchema,
                                     prConnectionTimeout,
                                     prIPVersion,
                                     prMultipleConnections,
                                     prSSLMode,
                                     prEnablePgTimeStamps,
                                     prEnableGeometrics,
                                     prEnableComposites,
                                     prEnableDomains,
                                     prEnableZelgeo,
                                     prEnableNumerics,
                                     prImmediateNotices,
                                     prUuidWithBraces};
  EXPECT_EQ(ids, expected);
  ids.clear();
  c.Options().SetUseUnicode(false);  // equal, still pushed
  c.SetConnectionTimeout(15);        // equal: nothing
  c.SetSchema("");                   // equal: nothing
  EXPECT_EQ(ids, std::vector<int>{prUseUnicode});

  // Options copied into another open connection reach its engine in their
  // declaration order, then the base's.
  std::vector<int> destIds;
  TestPgConnection d(&destIds);
  Configure(d, *env, env->TrustUser);
  d.Connect();
  destIds.clear();
  c.Options().SetEnableNumerics(true);
  c.Options().SetImmediateNotices(true);
  d.Options().Assign(c.Options());
  // IPVersion and MultipleConnections are missing from the list. Both connections are configured
  // alike, so these two are equal, and a real change of either would raise on an open connection.
  EXPECT_EQ(destIds,
            (std::vector<int>{prApplicationName, prCharset, prMessagesCharset, prUseUnicode,
                              prEnablePgTimeStamps, prEnableGeometrics, prEnableComposites, prEnableDomains,
                              prEnableZelgeo, prEnableNumerics, prImmediateNotices, prUuidWithBraces}));
  EXPECT_TRUE(d.Options().EnableNumerics());
  EXPECT_TRUE(d.Options().ImmediateNotices());
}

TEST(PgConnectionOptions, AssignCopiesEveryOption) {
  // Neither connection is opened: Assign is checked on the stored settings alone, so this test
  // runs without a server.
  TPgConnection a(nullptr), b(nullptr);
  a.SetDatabase("db1");
  a.SetPort(5999);
  a.SetSchema("s1");
  a.SetConnectionTimeout(3);
  a.SetProtocolVersion(TProtocolVersion::pv30);
  a.Options().SetApplicationName("app");
  a.Options().SetCharset("LATIN1");
  a.Options().SetMessagesCharset("LATIN2");
  // The flags are set partly on and partly off, so a flag that Assign skips cannot pass merely
  // because b starts with everything on or everything off.
  a.Options().SetUseUnicode(true);
  a.Options().SetEnablePgTimeStamps(true);
  a.Options().SetEnableGeometrics(false);
  a.Options().SetEnableComposites(false);
  a.Options().SetEnableDomains(false);
  a.Options().SetEnableZelgeo(false);
  a.Options().SetEnableNumerics(true);
  a.Options().SetIPVersion(TIPVersion::ivIPv6);
  a.Options().SetImmediateNotices(true);
  a.Options().SetUuidWithBraces(false);
  a.Options().SetMultipleConnections(false);
  a.Options().SetEnableBCD(true);
  a.Options().KeepDesignConnected = false;
  a.SSLOptions().SetMode(TSSLMode::_smVerifyFull);
  a.SSLOptions().CA = "ca.pem";
  b.Assign(a);
  EXPECT_EQ(b.Database(), "db1");
  EXPECT_EQ(b.Port(), 5999);
  // StoredSchema gives the text as it was set, while GetSchema depends on whether the connection
  // is open or in design mode.
  EXPECT_EQ(b.StoredSchema(), "s1");
  EXPECT_EQ(b.ConnectionTimeout(), 3);
  EXPECT_EQ(b.ProtocolVersion(), TProtocolVersion::pv30);
  TPgConnectionOptions& o = b.Options();
  EXPECT_EQ(o.ApplicationName(), "app");
  EXPECT_EQ(o.Charset(), "LATIN1");
  EXPECT_EQ(o.MessagesCharset(), "LATIN2");
  // The flags are joined, the ones expected on by "and", the ones expected off by "or". A single
  // wrong flag fails the line, but the message does not tell which one.
  EXPECT_TRUE(o.UseUnicode() && o.EnablePgTimeStamps() && o.EnableNumerics() && o.ImmediateNotices());
  EXPECT_FALSE(o.EnableGeometrics() || o.EnableComposites() || o.EnableDomains() || o.EnableZelgeo() ||
               o.UuidWithBraces() || o.MultipleConnections());
  EXPECT_EQ(o.IPVersion(), TIPVersion::ivIPv6);
  EXPECT_TRUE(o.EnableBCD());
  EXPECT_FALSE(o.KeepDesignConnected);
  EXPECT_EQ(b.SSLOptions().Mode(), TSSLMode::_smVerifyFull);
  EXPECT_EQ(b.SSLOptions().CA, "ca.pem");
}

TEST(PgConnectionFacts, VersionPidAndClosedErrors) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle pq(LibpqInfo(*env, ""));
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  const String closed = LoadResString(SConnectionNotConnected);
  // True only when the call raises an Exception whose text is exactly the "not connected" message.
  // Another message, or no exception at all, gives false, so an error from elsewhere is not taken
  // for the right one.
  auto raisesClosed = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return String(e.what()) == closed;
    }
    return false;
  };
  EXPECT_TRUE(raisesClosed([&] { c.GetServerVersion(); }));
  EXPECT_TRUE(raisesClosed([&] { c.GetServerVersionFull(); }));
  EXPECT_TRUE(raisesClosed([&] { c.GetProcessID(); }));
  EXPECT_TRUE(raisesClosed([&] { c.BreakExec(); }));
  EXPECT_TRUE(raisesClosed([&] { c.GetRowType("portal_row"); }));
  // The cast picks the overload that takes an OID; the line before uses the one that takes a name.
  EXPECT_TRUE(raisesClosed([&] { c.GetRowType(uint32_t(16384)); }));
  c.Connect();
  // server_version may carry a packager's suffix, so only the part before the first space is
  // compared: "16.3 (Debian)" becomes "16.3".
  EXPECT_EQ(c.GetServerVersion(),
            pq.Exec("SELECT split_part(current_setting('server_version'), ' ', 1)").Scalar());
  EXPECT_EQ(c.GetServerVersionFull(), pq.Exec("SELECT version()").Scalar());
  EXPECT_EQ(std::to_string(c.GetProcessID()), Scalar(c, "SELECT pg_backend_pid()"));
  c.Disconnect();
  // Checked again after a session has existed, since a pid remembered from it must not be
  // returned.
  EXPECT_TRUE(raisesClosed([&] { c.GetProcessID(); }));
}

TEST(PgConnectionFacts, RowTypesByNameAndOidAsInPgAttribute) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // Dropping the attribute leaves a marked entry in pg_attribute and a gap in the numbering. A
  // reader that ignores the mark would report four attributes and not three. The old type is
  // dropped first so that the test can be repeated on the same cluster.
  admin.Exec(
      "DROP TYPE IF EXISTS \"Portal Cat2\".\"Row T\"; CREATE SCHEMA IF NOT EXISTS \"Portal Cat2\";"
      "GRANT USAGE ON SCHEMA \"Portal Cat2\" TO PUBLIC;"
      "CREATE TYPE \"Portal Cat2\".\"Row T\" AS (id int, \"Name\" varchar(20), at timestamp, x float8);"
      "ALTER TYPE \"Portal Cat2\".\"Row T\" DROP ATTRIBUTE at");
  std::string oid = admin.Exec("SELECT '\"Portal Cat2\".\"Row T\"'::regtype::oid").Scalar();
  std::vector<std::string> expected;
  // The oracle follows the type to its row in pg_class and skips system columns (attnum of 0 or
  // less) and dropped ones, in attribute order.
  for (auto& r : admin
                     .Exec("SELECT attname FROM pg_attribute WHERE attrelid = (SELECT typrelid FROM pg_type "
                           "WHERE oid = " +
                           oid + ") AND attnum > 0 AND NOT attisdropped ORDER BY attnum")
                     .Rows)
    expected.push_back(*r[0]);
  ASSERT_EQ(expected.size(), 3u);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  TPgRowType* byName = c.GetRowType("\"Portal Cat2\".\"Row T\"");
  ASSERT_NE(byName, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < byName->GetAttributeCount(); ++i) names.push_back(byName->GetAttributes(i)->Name);
  EXPECT_EQ(names, expected);
  // Compares pointers: looking the type up by OID must lead to the very object that the name gave,
  // not to an equal copy.
  EXPECT_EQ(c.GetRowType(static_cast<uint32_t>(std::stoul(oid))), byName);
  // A type that does not exist gives null; only a closed connection makes this call raise.
  EXPECT_EQ(c.GetRowType("portal_no_such_type"), nullptr);
}

TEST(PgConnectionFacts, AssignConnectSharesTheSession) {
  ZEL_REQUIRE_SERVER(env);
  TPgConnection source(nullptr), user(nullptr);
  Configure(source, *env, env->TrustUser);
  EXPECT_THROW(user.AssignConnect(&source), EDatabaseError);  // nothing to share yet
  source.Connect();
  user.AssignConnect(&source);
  ASSERT_TRUE(user.Connected());
  // Equal pids show that the user runs on the owner's backend and did not open one with the same
  // settings.
  EXPECT_EQ(user.GetProcessID(), source.GetProcessID());
  EXPECT_EQ(Scalar(user, "SELECT pg_backend_pid()"), std::to_string(source.GetProcessID()));
  // The session goes with its owner; the user closes with it.
  source.Disconnect();
  EXPECT_FALSE(user.Connected());
  source.Connect();
  user.AssignConnect(&source);
  // The reverse direction: the borrower gives up its share, and the owner's session must survive
  // and still answer.
  user.Disconnect();
  EXPECT_TRUE(source.Connected());
  EXPECT_EQ(Scalar(source, "SELECT 1"), "1");
}

TEST(PgConnectionFacts, ADataSetOpensAgainAfterTheServerEndedTheSession) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  int pid = c.GetProcessID();
  // pg_terminate_backend only sends a signal, so the next line waits until the backend is really
  // gone. Otherwise the query below might still reach the old session.
  ASSERT_TRUE(admin.Exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")").Ok);
  ASSERT_TRUE(zeltest::BackendGone(admin, pid));
  TCustomKdDataSet q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT 42 AS answer");
  // All rows at once run on the session itself (a block-wise fetch would
  // take a fetch connection of its own).
  q.FetchAll = true;
  q.Open();
  EXPECT_EQ(q.FieldByName("answer")->GetAsString(), "42");
  // A new pid proves that the dataset's Open had the session made again, without a call to Connect
  // from here.
  EXPECT_NE(c.GetProcessID(), pid);
  q.Close();
  // Inside a transaction nothing is made again: the error is the caller's.
  c.StartTransaction();
  // The pid has changed with the new session, so it is read again before that backend is ended in
  // turn.
  pid = c.GetProcessID();
  ASSERT_TRUE(admin.Exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")").Ok);
  ASSERT_TRUE(zeltest::BackendGone(admin, pid));
  EXPECT_THROW(q.Open(), Exception);
}

TEST(PgConnectionTransactions, LevelsAndReadOnlyAsTheServerReports) {
  ZEL_REQUIRE_SERVER(env);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  // The expected text is the server's own spelling of the level. Serializable appears both
  // read-only and read-write, which shows that the two arguments are passed on independently.
  struct Case {
    TPgIsolationLevel Level;
    bool ReadOnly;
    const char* Isolation;
  } cases[] = {{TPgIsolationLevel::pilReadCommitted, false, "read committed"},
               {TPgIsolationLevel::pilSerializable, true, "serializable"},
               {TPgIsolationLevel::pilRepeatableRead, false, "repeatable read"},
               {TPgIsolationLevel::pilReadUncommitted, true, "read uncommitted"},
               {TPgIsolationLevel::pilSerializable, false, "serializable"}};
  for (const Case& k : cases) {
    c.StartTransaction(k.Level, k.ReadOnly);
    EXPECT_EQ(Scalar(c, "SELECT current_setting('transaction_isolation')"), k.Isolation);
    EXPECT_EQ(Scalar(c, "SELECT current_setting('transaction_read_only')"), k.ReadOnly ? "on" : "off");
    // Ends the transaction so that the next case can start one with its own level.
    c.Rollback();
  }
  // Without arguments the level is read committed.
  c.StartTransaction();
  EXPECT_EQ(Scalar(c, "SELECT current_setting('transaction_isolation')"), "read committed");
  c.Rollback();

  // Savepoints undo what follows them only.
  PgOracle admin;
  admin.Exec("DROP TABLE IF EXISTS portal_sp; CREATE TABLE portal_sp(a int)");
  // The admin session owns the table, and the test role could not insert without this grant.
  admin.Exec("GRANT ALL ON portal_sp TO PUBLIC");
  c.StartTransaction();
  c.PgIConnection()->ExecuteSQL("INSERT INTO portal_sp VALUES (1)");
  c.Savepoint("sp1");
  c.PgIConnection()->ExecuteSQL("INSERT INTO portal_sp VALUES (2)");
  // Undoes the insert of 2 but keeps the transaction and the insert of 1, so 3 can still be added.
  c.RollbackToSavepoint("sp1");
  c.PgIConnection()->ExecuteSQL("INSERT INTO portal_sp VALUES (3)");
  c.Savepoint("sp2");
  // Releasing a savepoint only forgets it and undoes nothing, so 3 is still there at the commit
  // and the table holds 1 and 3.
  c.ReleaseSavepoint("sp2");
  c.Commit();
  EXPECT_EQ(admin.Exec("SELECT string_agg(a::text, ',' ORDER BY a) FROM portal_sp").Scalar(), "1,3");
}

// Every field of a notice, against libpq's notice receiver on the same text.
struct LibpqNotice {
  // Receive fills these by position, so the order here and the order of its list must be changed
  // together.
  std::string Severity, Code, Message, Detail, Hint, Where;
};
// Called by libpq with the pointer given at registration. The fields are copied into strings
// because the result is libpq's and does not outlive the call.
void Receive(void* arg, const PGresult* r) {
  auto* n = static_cast<LibpqNotice*>(arg);
  auto f = [&](int code) {
    const char* v = PQresultErrorField(r, code);
    // libpq gives null for a field the notice does not have. It becomes an empty string, since a
    // std::string cannot be built from null.
    return v ? std::string(v) : std::string();
  };
  *n = {f(PG_DIAG_SEVERITY),       f(PG_DIAG_SQLSTATE),     f(PG_DIAG_MESSAGE_PRIMARY),
        f(PG_DIAG_MESSAGE_DETAIL), f(PG_DIAG_MESSAGE_HINT), f(PG_DIAG_CONTEXT)};
}

TEST(PgConnectionNotices, EveryFieldOfARaisedNotice) {
  ZEL_REQUIRE_SERVER(env);
  // The percent sign is filled from the argument, so the message reads "portal it's notice".
  // Detail, hint and an SQLSTATE of its own are set so that these fields are not compared as
  // empty.
  const std::string block =
      "DO $$BEGIN RAISE NOTICE 'portal % notice', 'it''s' USING DETAIL = 'the detail', HINT = 'a hint', "
      "ERRCODE = '01XYZ'; END$$";
  PGconn* pq = PQconnectdb(LibpqInfo(*env, "").c_str());
  ASSERT_EQ(PQstatus(pq), CONNECTION_OK);
  LibpqNotice expected;
  PQsetNoticeReceiver(pq, Receive, &expected);
  // The receiver runs inside PQexec, so the expected notice is complete before the connection is
  // closed.
  PQclear(PQexec(pq, block.c_str()));
  PQfinish(pq);
  // Makes sure that the oracle did receive the notice; otherwise empty fields would be compared
  // with empty fields.
  ASSERT_EQ(expected.Detail, "the detail");

  for (bool immediate : {false, true}) {
    TPgConnection c(nullptr);
    Configure(c, *env, env->TrustUser);
    c.Options().SetImmediateNotices(immediate);
    int calls = 0;
    c.OnNotice = [&](TComponent& sender, TPgErrors& errors) {
      EXPECT_EQ(&sender, &c);
      // Inside a lambda a failing ASSERT only leaves the lambda. The counter is then not raised,
      // so the check after the statement fails too.
      ASSERT_EQ(errors.GetCount(), 1);
      EPgError& e = errors[0];
      EXPECT_EQ(e.GetErrorCode(), expected.Code);
      EXPECT_EQ(String(e.what()), expected.Message);
      EXPECT_EQ(e.GetDetailMsg(), expected.Detail);
      EXPECT_EQ(e.GetHint(), expected.Hint);
      EXPECT_EQ(e.GetWhere(), expected.Where);
      EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevNotice);
      ++calls;
    };
    c.Connect();
    c.PgIConnection()->ExecuteSQL(block);
    // One notice must give exactly one call in both modes; a notice delivered at once and again at
    // the end of the statement would count 2.
    EXPECT_EQ(calls, 1) << immediate;
  }
}

TEST(PgConnectionNotices, ImmediateNoticesArriveWhileTheStatementRuns) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  for (bool immediate : {false, true}) {
    TPgConnection c(nullptr);
    Configure(c, *env, env->TrustUser);
    c.Options().SetImmediateNotices(immediate);
    c.Connect();
    std::string pid = std::to_string(c.GetProcessID());
    std::string state;
    // The handler asks through the admin session, because the connection under test may be in the
    // middle of its statement.
    c.OnNotice = [&](TComponent&, TPgErrors&) {
      state = admin.Exec("SELECT state FROM pg_stat_activity WHERE pid = " + pid).Scalar();
    };
    // The sleep after the notice keeps the statement running for half a second. A handler called
    // at once finds the backend "active"; one called after the statement has ended finds it
    // "idle".
    c.PgIConnection()->ExecuteSQL("DO $$BEGIN RAISE NOTICE 'early'; PERFORM pg_sleep(0.5); END$$");
    EXPECT_EQ(state, immediate ? "active" : "idle") << immediate;
  }
}

TEST(PgConnectionNotifications, NotifyFromLibpqReachesOnNotification) {
  ZEL_REQUIRE_SERVER(env);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  std::vector<std::tuple<std::string, int, std::string>> got;
  c.OnNotification = [&](TComponent&, const String& name, int32_t pid, const String& message) {
    got.emplace_back(name, pid, message);
  };
  c.PgIConnection()->ExecuteSQL("LISTEN portal_main");
  PgOracle sender(LibpqInfo(*env, ""));
  // The sender's pid comes from libpq's own session, so the pid given to the handler can be
  // checked against an independent value.
  int senderPid = std::stoi(sender.Exec("SELECT pg_backend_pid()").Scalar());
  ASSERT_TRUE(sender.Exec("NOTIFY portal_main, 'it''s here'").Ok);
  // The next exchange on the connection reads it.
  Scalar(c, "SELECT 1");
  // The size has to be asserted before got[0] is read, as an empty vector would make the following
  // lines undefined.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<0>(got[0]), "portal_main");
  EXPECT_EQ(std::get<1>(got[0]), senderPid);
  EXPECT_EQ(std::get<2>(got[0]), "it's here");
}

TEST(PgConnectionTransport, SslModesAgainstTheHostLines) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  struct Case {
    TSSLMode Mode;
    bool SslUser;  // the hostssl-only role
    const char* Host;
    int Expected;  // 1 TLS, 0 plain, -1 refused
  } cases[] = {
      {TSSLMode::_smDisable, false, "127.0.0.1", 0},    {TSSLMode::_smDisable, true, "127.0.0.1", -1},
      {TSSLMode::_smAllow, false, "127.0.0.1", 0},      {TSSLMode::_smAllow, true, "127.0.0.1", 1},
      {TSSLMode::_smPrefer, false, "127.0.0.1", 1},     {TSSLMode::_smRequire, true, "127.0.0.1", 1},
      {TSSLMode::_smVerifyCA, true, "127.0.0.1", 1},    {TSSLMode::_smVerifyFull, true, "localhost", 1},
      {TSSLMode::_smVerifyFull, true, "127.0.0.1", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(int(k.Mode)) + " " + k.Host + (k.SslUser ? " ssl role" : ""));
    TPgConnection c(nullptr);
    Configure(c, *env, k.SslUser ? env->SslUser : env->TrustUser);
    c.SetServer(k.Host);
    c.SSLOptions().SetMode(k.Mode);
    c.SSLOptions().CA = env->CaCert;
    // The same mode and role with another CA file must fail. Without this, the successful case
    // would not show that the certificate is checked at all.
    if (k.Mode == TSSLMode::_smVerifyCA) {
      // The CA file is the one the transport checks against.
      TPgConnection wrong(nullptr);
      Configure(wrong, *env, env->SslUser);
      wrong.SSLOptions().SetMode(k.Mode);
      wrong.SSLOptions().CA = "/etc/ssl/certs/ca-certificates.crt";
      EXPECT_THROW(wrong.Connect(), Exception);
    }
    if (k.Expected < 0) {
      EXPECT_THROW(c.Connect(), Exception);
      continue;
    }
    // An unexpected error is reported for this case and the loop goes on, so one failing mode does
    // not hide the results of the others.
    try {
      c.Connect();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Whether TLS is in use is read from the server's view of this backend, not from the
    // component's own settings.
    std::string ssl =
        admin.Exec("SELECT ssl::text FROM pg_stat_ssl WHERE pid = " + std::to_string(c.GetProcessID()))
            .Scalar();
    EXPECT_EQ(ssl, k.Expected ? "true" : "false");
  }
}

TEST(PgConnectionTransport, IPv6AndAStallingPeer) {
  ZEL_REQUIRE_SERVER(env);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.SetServer("::1");
  c.Options().SetIPVersion(TIPVersion::ivIPv6);
  c.Connect();
  // The server sees the client's address as ::1, which shows that the session really runs over
  // IPv6. The cast of an inet to text adds the /128.
  EXPECT_EQ(Scalar(c, "SELECT inet_client_addr()::text"), "::1/128");
  c.Disconnect();

  // A peer that accepts and never answers: the time-out ends the connect.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening is enough for the kernel to complete the TCP handshake. Nothing here calls accept or
  // sends a byte, so the client gets connected and then waits for an answer that never comes.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  TPgConnection s(nullptr);
  Configure(s, *env, env->TrustUser);
  s.Options().SetIPVersion(TIPVersion::ivIPv4);
  s.SetServer("127.0.0.1");
  s.SetPort(ntohs(addr.sin_port));
  // One second keeps the test short; without a time-out the connect could wait for as long as the
  // socket stays open.
  s.SetConnectionTimeout(1);
  EXPECT_THROW(s.Connect(), Exception);
  EXPECT_FALSE(s.Connected());
  ::close(fd);
}

TEST(PgConnectionTransport, TunnelAndProxyOptionsAreTheTransports) {
  ZEL_REQUIRE_SERVER(env);
  TPgConnection c(nullptr);
  Configure(c, *env, env->TrustUser);
  c.Connect();
  // One object each, read by the transport when it connects.
  EXPECT_EQ(c.PgIConnection()->FHttpOptions.get(), &c.HttpOptions());
  EXPECT_EQ(c.PgIConnection()->FProxyOptions.get(), &c.ProxyOptions());
  c.Disconnect();
  // A tunnel that nobody serves: the connect goes there and fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding reserves a free port and tells its number; without a listen call, and with the socket
  // closed again, a connect to that port is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // a port with no listener
  c.HttpOptions().Enabled = true;
  c.HttpOptions().Url = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_THROW(c.Connect(), Exception);
  // With the tunnel off again the same component connects directly, so the failure came from the
  // tunnel and no state of it stays behind.
  c.HttpOptions().Enabled = false;
  c.Connect();
  EXPECT_TRUE(c.Connected());
}

TEST(PgConnectionCatalog, TableAndRoutineNamesEqualTheCatalogs) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // Schema and table names with a space and capitals need quoting, and two functions share the
  // name f to bring out the overload numbers. The schema is dropped first, so each run starts with
  // the same objects.
  admin.Exec(
      "DROP SCHEMA IF EXISTS \"Portal Cat\" CASCADE; CREATE SCHEMA \"Portal Cat\";"
      "GRANT USAGE ON SCHEMA \"Portal Cat\" TO PUBLIC; CREATE TABLE IF NOT EXISTS public.portal_pub(a int); "
      "CREATE TABLE \"Portal Cat\".\"Mixed\"(a int);"
      "CREATE VIEW \"Portal Cat\".v1 AS SELECT 1 AS a;"
      "CREATE FUNCTION \"Portal Cat\".f(a int) RETURNS int LANGUAGE sql AS 'SELECT a';"
      "CREATE FUNCTION \"Portal Cat\".f(a text) RETURNS text LANGUAGE sql AS 'SELECT a';"
      "CREATE FUNCTION \"Portal Cat\".g() RETURNS int LANGUAGE sql AS 'SELECT 1'");
  TestPgConnection c;
  Configure(c, *env, env->TrustUser);
  c.SetSchema("\"Portal Cat\", public");
  auto names = [](TStringList& l) {
    std::vector<std::string> v;
    for (int i = 0; i < l.Count(); ++i) v.push_back(l.Get(i));
    return v;
  };
  auto oracle = [&](const std::string& sql) {
    std::vector<std::string> v;
    for (auto& r : admin.Exec(sql).Rows) v.push_back(*r[0]);
    return v;
  };
  // Must name the same schemas as SetSchema above, because the oracle queries have no access to
  // the component's search path.
  const std::string search = " n.nspname IN ('Portal Cat', 'public') ";
  const std::string tables =
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r','v') AND ";
  TStringList list;
  // Not all tables: the search path's schemas, "public" bare.
  c.GetTableNames(list, false, false);
  EXPECT_EQ(names(list),
            oracle("SELECT CASE WHEN n.nspname = 'public' THEN '' ELSE quote_ident(n.nspname) || '.' END || "
                   "quote_ident(c.relname) " +
                   tables + search + "ORDER BY n.nspname, c.relname"));
  // The connection was closed before the call, and the listing must leave it that way.
  EXPECT_FALSE(c.Connected());  // connected for the listing only
  c.GetTableNames(list, false, true);
  EXPECT_EQ(names(list),
            oracle("SELECT CASE WHEN n.nspname = 'public' THEN '' ELSE quote_ident(n.nspname) || "
                   "'.' END || quote_ident(c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid "
                   "= c.relnamespace WHERE c.relkind = 'r' AND" +
                   search + "ORDER BY n.nspname, c.relname"));
  // All tables: catalog and schema on every name.
  c.GetTableNames(list, true, false);
  EXPECT_EQ(names(list),
            oracle("SELECT quote_ident(current_database()) || '.' || quote_ident(n.nspname) || "
                   "'.' || quote_ident(c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                   "c.relnamespace WHERE c.relkind IN ('r','v') ORDER BY n.nspname, c.relname"));
  // Neither catalog nor schema: the default schema decides, quoted.
  c.DefaultSchemaForTables = "public";
  // The last two flags leave out catalog and schema, yet a table outside the default schema keeps
  // its prefix, as its bare name would not lead to it. Only tables in "public" appear bare.
  c.GetTableNames(list, false, false, false, false);
  EXPECT_EQ(names(list),
            oracle("SELECT CASE WHEN n.nspname = 'public' THEN '' ELSE quote_ident(n.nspname) || '.' END || "
                   "quote_ident(c.relname) " +
                   tables + search + "ORDER BY n.nspname, c.relname"));
  std::vector<std::string> got = names(list);
  // The comparisons above would also hold for two empty lists; this one demands a known entry.
  EXPECT_NE(std::find(got.begin(), got.end(), "\"Portal Cat\".\"Mixed\""), got.end());
  // The catalog without the schema.
  c.GetTableNames(list, false, true, true, false);
  EXPECT_EQ(names(list),
            oracle("SELECT quote_ident(current_database()) || '.' || quote_ident(c.relname) FROM "
                   "pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'r' "
                   "AND" +
                   search + "ORDER BY n.nspname, c.relname"));

  c.GetStoredProcNames(list, false);
  // The window counts the routines that share a schema and a name. Those that occur more than once
  // get :1, :2 and so on in OID order, so the two functions f become f:1 and f:2 while g has no
  // suffix.
  EXPECT_EQ(names(list),
            oracle("SELECT CASE WHEN n.nspname = 'public' THEN '' ELSE quote_ident(n.nspname) || '.' END || "
                   "quote_ident(p.proname) || CASE WHEN count(*) OVER w > 1 THEN ':' || row_number() OVER "
                   "(w ORDER BY p.oid) ELSE '' END FROM pg_proc p JOIN pg_namespace n ON n.oid = "
                   "p.pronamespace WHERE" +
                   search +
                   "WINDOW w AS (PARTITION BY p.pronamespace, p.proname) ORDER BY n.nspname, "
                   "p.proname, p.oid"));
  got = names(list);
  EXPECT_NE(std::find(got.begin(), got.end(), "\"Portal Cat\".f:2"), got.end());
  // The next three listings differ only in the prefix and the schema filter, so they share this
  // numbering expression and the ordering below it.
  const std::string overload =
      " || CASE WHEN count(*) OVER w > 1 THEN ':' || row_number() OVER (w ORDER BY p.oid) ELSE '' END FROM "
      "pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace ";
  const std::string order =
      " WINDOW w AS (PARTITION BY p.pronamespace, p.proname) ORDER BY n.nspname, p.proname, p.oid";
  // Every routine, each with its catalog and schema ("public" too).
  c.GetStoredProcNames(list, true);
  EXPECT_EQ(names(list),
            oracle("SELECT quote_ident(current_database()) || '.' || quote_ident(n.nspname) || '.' "
                   "|| quote_ident(p.proname)" +
                   overload + order));
  c.GetStoredProcNames(list, false, true, false);
  EXPECT_EQ(names(list), oracle("SELECT quote_ident(current_database()) || '.' || quote_ident(p.proname)" +
                                overload + "WHERE" + search + order));
  // With catalog and schema both off, routine names are bare even for "Portal Cat", unlike the
  // table names above, which keep the schema there.
  c.GetStoredProcNames(list, false, false, false);
  EXPECT_EQ(names(list), oracle("SELECT quote_ident(p.proname)" + overload + "WHERE" + search + order));
}

// The pool parameters, each setter recorded.
class RecordingParameters : public TPgConnectionParameters {
public:
  // Holds one "Name=value" entry per setter call, in call order, with flags as 1 or 0. The
  // overrides do not pass the value on to the base class, so this object is good for the order and
  // the text but not for Equals.
  std::vector<std::string> Calls;
  void SetServer(const String& v) override { Calls.push_back("Server=" + v); }
  void SetUsername(const String& v) override { Calls.push_back("Username=" + v); }
  void SetPassword(const String& v) override { Calls.push_back("Password=" + v); }
  void SetDatabase(const String& v) override { Calls.push_back("Database=" + v); }
  void SetPort(int32_t v) override { Calls.push_back("Port=" + std::to_string(v)); }
  void SetProtocolVersion(uint8_t v) override { Calls.push_back("ProtocolVersion=" + std::to_string(v)); }
  void SetApplicationName(const String& v) override { Calls.push_back("ApplicationName=" + v); }
  void SetCharset(const String& v) override { Calls.push_back("Charset=" + v); }
  void SetMessagesCharset(const String& v) override { Calls.push_back("MessagesCharset=" + v); }
  void SetUseUnicode(bool v) override { Calls.push_back(std::string("UseUnicode=") + (v ? "1" : "0")); }
  void SetSchema(const String& v) override { Calls.push_back("Schema=" + v); }
  void SetConnectionTimeout(int32_t v) override { Calls.push_back("ConnectionTimeout=" + std::to_string(v)); }
  void SetIPVersion(uint8_t v) override { Calls.push_back("IPVersion=" + std::to_string(v)); }
  void SetMultipleConnections(bool v) override {
    Calls.push_back(std::string("MultipleConnections=") + (v ? "1" : "0"));
  }
  void SetSSLMode(uint8_t v) override { Calls.push_back("SSLMode=" + std::to_string(v)); }
};

TEST(PgConnectionPool, ParametersInTheirOrder) {
  TPgConnection c(nullptr);
  c.SetServer("h");
  c.SetUsername("u");
  c.SetDatabase("d");
  c.SetSchema("\"S\", public");
  c.Options().SetApplicationName("a");
  c.Options().SetCharset("LATIN1");
  c.SSLOptions().SetMode(TSSLMode::_smVerifyCA);
  RecordingParameters p;
  c.SetConnectionParameters(p);
  // Settings that were never touched are passed too, as their defaults or as empty text, such as
  // "Password=" and "Port=5432". Schema is the text as set, quotes and second name included.
  EXPECT_EQ(p.Calls, (std::vector<std::string>{"Server=h", "Username=u", "Password=", "Database=d",
                                               "Port=5432", "ProtocolVersion=2", "ApplicationName=a",
                                               "Charset=LATIN1", "MessagesCharset=", "UseUnicode=0",
                                               "Schema=\"S\", public", "ConnectionTimeout=15", "IPVersion=0",
                                               "MultipleConnections=1", "SSLMode=4"}));
  // Equal settings give equal parameters; another schema does not.
  std::unique_ptr<TKdConnectionParameters> a = c.GetConnectionParametersClass(),
                                           b = c.GetConnectionParametersClass();
  c.SetConnectionParameters(*a);
  c.SetConnectionParameters(*b);
  EXPECT_TRUE(a->Equals(*b));
  c.SetSchema("other");
  // Fills b again while a keeps the old schema, so the two differ in that one setting.
  c.SetConnectionParameters(*b);
  EXPECT_FALSE(a->Equals(*b));
}

TEST(PgConnectionString, LibpqKeywordsReachTheSession) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  TPgConnection c(nullptr);
  // Keeps a login dialog from opening, which nobody would answer in a test run.
  c.LoginPrompt = false;
  // The quoted values follow libpq's rules: the name may hold a space and \' stands for a quote,
  // so the server should show zel conn'str.
  c.SetConnectString("host=" + env->Host + " port=" + std::to_string(env->Port) + " dbname=" + env->Database +
                     " user=" + env->TrustUser + " application_name='zel conn\\'str' sslmode=require" +
                     " sslrootcert='" + env->CaCert + "' connect_timeout=7");
  // Read before connecting, to show that the text is taken apart when it is set and not only when
  // it is used.
  EXPECT_EQ(c.ConnectionTimeout(), 7);
  c.Connect();
  std::string pid = std::to_string(c.GetProcessID());
  EXPECT_EQ(admin.Exec("SELECT application_name FROM pg_stat_activity WHERE pid = " + pid).Scalar(),
            "zel conn'str");
  EXPECT_EQ(admin.Exec("SELECT ssl::text FROM pg_stat_ssl WHERE pid = " + pid).Scalar(), "true");
  // The text built back holds no password.
  c.SetPassword("hidden-pw");
  EXPECT_EQ(c.ConnectString().find("hidden-pw"), String::npos);
}

TEST(PgConnectionFormStream, DefaultsStoreNothingAndPasswordsNever) {
  TPgConnection c(nullptr);
  c.Name = "Conn";
  // Nothing between the two lines means that each property still at its default is left out.
  EXPECT_EQ(WriteComponentText(c), "object Conn: TPgConnection\nend\n");
  // The three secrets all end in "pw", which occurs in no other value set here, so the one search
  // below covers the connection, the tunnel and the proxy.
  c.SetPassword("secret-pw");
  c.HttpOptions().Password = "tunnel-pw";
  c.ProxyOptions().Password = "proxy-pw";
  c.SetSchema("s1");
  c.SetPort(5433);
  c.Options().SetApplicationName("app");
  c.Options().SetEnableGeometrics(false);
  c.SSLOptions().SetMode(TSSLMode::_smRequire);
  String text = WriteComponentText(c);
  EXPECT_EQ(text.find("pw"), String::npos) << text;
  EXPECT_NE(text.find("Schema = 's1'"), String::npos) << text;
  TPgConnection d(nullptr);
  d.Name = "Conn";
  // Reading the text into a fresh component closes the circle: values written must come back, and
  // the password must be empty as it was never in the text.
  ReadComponentText(d, text);
  EXPECT_EQ(d.StoredSchema(), "s1");
  EXPECT_EQ(d.Port(), 5433);
  EXPECT_EQ(d.Options().ApplicationName(), "app");
  EXPECT_FALSE(d.Options().EnableGeometrics());
  EXPECT_EQ(d.SSLOptions().Mode(), TSSLMode::_smRequire);
  EXPECT_EQ(d.Password(), "");

  // The metadata component made by the connection streams its kind.
  std::unique_ptr<TPgMetaData> meta = c.CreateMetaData();
  // The component made by the connection is already attached to it, so the caller need not set
  // that.
  EXPECT_EQ(meta->Connection(), &c);
  meta->Name = "Meta";
  meta->MetaDataKind = "Tables";
  meta->Restrictions.SetText("SCOPE=LOCAL\n");
  TPgMetaData meta2(nullptr);
  meta2.Name = "Meta";
  ReadComponentText(meta2, WriteComponentText(*meta));
  EXPECT_EQ(meta2.MetaDataKind, "Tables");
  EXPECT_EQ(meta2.Restrictions.GetValue("SCOPE"), "LOCAL");

  // Login parameters: a port that is not a number is ignored.
  TStringList params;
  c.GetLoginParams(params);
  EXPECT_EQ(params.GetValue("PORT"), "5433");
  params.SetValue("PORT", "54x");
  params.SetValue("DATABASE", "db2");
  // Only the bad port is dropped. The database given in the same list is still taken, and the port
  // keeps its earlier 5433.
  c.SetLoginParams(params);
  EXPECT_EQ(c.Port(), 5433);
  EXPECT_EQ(c.Database(), "db2");
}

TEST(PgConnectionBadInput, HostileNamesNeverChangeTheStatements) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  const std::string user = env->TrustUser, db = "zel_p_logdb";
  zeltest::EnsureDatabase(admin, db);
  // A setting for a role in a database takes effect when a session starts, so it has to be in
  // place before the connects below. From then on the server logs each statement of this user in
  // this database.
  ASSERT_TRUE(
      admin.ExecSerialized("ALTER ROLE " + user + " IN DATABASE " + db + " SET log_statement = 'all'").Ok);
  std::streamoff mark = 0;
  // The first read only finds the present end of the log. Reading from that mark later leaves out
  // what earlier tests have written.
  zeltest::ServerLogSince(admin, 0, &mark);
  {
    // The block ends the life of the connection and the alerter before the log is read, so no
    // statement can follow the ones compared.
    TPgConnection c(nullptr);
    Configure(c, *env, user, db);
    c.Options().SetApplicationName("a'; DROP DATABASE x; --\n");
    c.SetSchema("s\"; SELECT 'injected'; --");
    c.Connect();
    TPgSQLAlerter alerter;
    alerter.FConnection = c.PgIConnection();
    // Channel and payload are treated differently: the channel becomes a quoted identifier in
    // lower case, the payload a string literal with its quote doubled.
    alerter.SendEvent("ch\"; SELECT 'injected'; --", "it's; SELECT 1");
    // A channel name over two lines is one identifier on the listening
    // session.
    alerter.FEventNames = {"ev\"; SELECT 'injected';\nNOTIFY x"};
    // Listening takes a session of its own, which is why the connect statements appear a second
    // time in the expected log, just before LISTEN.
    alerter.Start();
    alerter.Stop();
    // A database name that is not one: refused, nothing run.
    c.SetDatabase("db'; SELECT 'injected");
    try {
      c.Connect();
      // Records the failure without leaving the test, so the log comparison below still runs.
      ADD_FAILURE() << "connected to a database that does not exist";
    } catch (const EPgError& e) {
      // The server's error, whole.
      EXPECT_EQ(e.GetErrorCode(), "3D000");
      EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
      EXPECT_EQ(String(e.what()), "database \"db'; SELECT 'injected\" does not exist");
      // The routine name is internal to the server, so the test only asks that it was passed on
      // and not what it says.
      EXPECT_FALSE(e.GetRoutine().empty());
    }
  }
  std::vector<std::string> sent = zeltest::StatementsOf(zeltest::ServerLogSince(admin, mark), user, db);
  // The complete list in order, so an extra statement fails the test as surely as a changed one.
  // The first three belong to the connection's connect, then comes its NOTIFY, then the alerter's
  // connect and LISTEN. The application name is in none of them, and the refused connect adds
  // nothing.
  EXPECT_EQ(sent, (std::vector<std::string>{"SELECT VERSION()", "show bytea_output",
                                            "SET search_path TO \"s\"\"; select 'injected'; --\"",
                                            "NOTIFY \"ch\"\"; select 'injected'; --\", 'it''s; SELECT 1'",
                                            "SELECT VERSION()", "show bytea_output",
                                            "SET search_path TO \"s\"\"; select 'injected'; --\"",
                                            "LISTEN \"ev\"\"; select 'injected';\nnotify x\""}));
}

}  // namespace
}  // namespace zel
