// The engine command against the scratch cluster, with libpq and the server
// as the oracle: placeholder counts (PQdescribePrepared), statement kinds
// (command tags), the protocol each statement went by (the statement log),
// statements and portals left behind (pg_prepared_statements, pg_cursors),
// rows affected and OIDs (PQcmdTuples, PQoidValue), error fields
// (PQresultErrorField), and bad input that must leave the session usable.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <set>
#include <thread>

#include "KernelServerSupport.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/LargeObjects.h"
#include "access/KdConsts.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using zeltest::EngineScalar;
using zeltest::MakeConnection;
using zeltest::PgOracle;

// PQfinish has to run even when the connection attempt failed, because libpq still hands back an
// object then. unique_ptr skips the deleter for a null pointer.
struct PqFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
// Lets a result be dropped on the spot: the bare `PqRes(PQexec(...));` statements below free
// theirs at the semicolon and do not look at its status.
struct PqClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PqConn = std::unique_ptr<PGconn, PqFinish>;
using PqRes = std::unique_ptr<PGresult, PqClear>;

// Opens a second session, independent of the engine's, so a temporary table made in one is not
// visible in the other. The values go into the connection string unquoted and must not contain
// spaces. A failed connection is recorded as a test failure, yet the handle is still returned and
// the caller goes on.
PqConn Libpq(const zeltest::ServerEnv& env, const std::string& db = "") {
  PqConn c(PQconnectdb(("host=" + env.Host + " port=" + std::to_string(env.Port) +
                        " dbname=" + (db.empty() ? env.Database : db) + " user=" + env.TrustUser)
                           .c_str()));
  EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  return c;
}

// The command receives the connection by address, so the tests declare the connection first and
// the command is destroyed before it. Setting the text also fills the parameter list, which is why
// callers index Params() right after this returns.
std::unique_ptr<TPgSQLCommand> NewCommand(TPgSQLConnection& conn, const String& sql) {
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetConnection(&conn);
  cmd->SetSQL(sql);
  return cmd;
}

// Statements and portals the session still holds.
std::string Leftovers(TPgSQLConnection& conn) {
  // Both views list the objects of the asking session, so the query has to run on the very
  // connection being tested. "1/0" reads as one prepared statement and no open portal.
  return EngineScalar(conn,
                      "SELECT (SELECT count(*) FROM pg_prepared_statements) || '/' || "
                      "(SELECT count(*) FROM pg_cursors)");
}

// Cuts each placeholder out of the final text and counts the different spellings, so a "$1" used
// twice counts once.
int DistinctPlaceholders(TPgSQLCommand& cmd) {
  std::set<std::string> seen;
  const String& sql = cmd.GetFinalSQL();
  // Positions are 1-based and the end is exclusive: an item with start 8 and end 10 reads two
  // characters at offset 7, which is "$1" in "SELECT $1".
  for (const TKdParamsInfoItem& item : cmd.ParamsInfo())
    seen.insert(sql.substr(size_t(item.StartPosition - 1), size_t(item.EndPosition - item.StartPosition)));
  return int(seen.size());
}

// The command needs no connection here, since it only rewrites the text. The server then parses
// that text, and its parameter count must match both the placeholders found through ParamsInfo()
// and the length of Params().
TEST(CommandServer, PlaceholdersAgreeWithTheServersDescription) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  // Colons that do and do not start a parameter: casts, slice bounds, string literals, dollar
  // quotes, quoted identifiers and comments. The long `:not` entry must yield one parameter,
  // `:one`. In `[1:hi]` the colon is separator and prefix at once; no column hi exists, so the
  // server would refuse a text that left the bare name there.
  const char* corpus[] = {
      "SELECT :a::int + :b::int, :a::int",
      "SELECT x::text, 'x:y' || :p::text FROM (VALUES (1)) v(x)",
      "SELECT (ARRAY[1,2,3,4])[2:3], (ARRAY[1,2,3,4])[:lo::hi]",
      // The slice keeps its separator: "[$1$2]" is a syntax error.
      "SELECT (ARRAY[1,2,3,4])[:lo:hi]",
      "SELECT (ARRAY[1,2,3,4])[1:hi], (ARRAY[[1,2],[3,4]])[:i][:j]",
      ("SELECT $$ :not $$, $t$:not$t$, ':not', E'\\':not', \":not\" FROM (SELECT 1 AS \":not\") s"
       " -- :not\n /* :not */ WHERE 1 = :one"),
      "WITH q AS (SELECT :v::int AS v) SELECT v FROM q WHERE v > :min",
      "SELECT :\"Quoted\"::int, :1::int",
  };
  int i = 0;
  for (const char* sql : corpus) {
    TPgSQLCommand cmd;
    cmd.SetSQL(sql);
    // All statements are prepared in one session, where a name already taken is an error, hence
    // the running number.
    std::string name = "zel_cmd_c" + std::to_string(i++);
    // Passing no parameter types leaves the server to infer them from the casts and the context.
    PqRes prep(PQprepare(pq.get(), name.c_str(), cmd.GetFinalSQL().c_str(), 0, nullptr));
    ASSERT_EQ(PQresultStatus(prep.get()), PGRES_COMMAND_OK) << sql << "\n"
                                                            << PQresultErrorMessage(prep.get());
    PqRes desc(PQdescribePrepared(pq.get(), name.c_str()));
    EXPECT_EQ(PQnparams(desc.get()), DistinctPlaceholders(cmd)) << sql;
    EXPECT_EQ(PQnparams(desc.get()), cmd.Params().Count()) << sql;
  }
}

TEST(CommandServer, KindsAgreeWithTheCommandTags) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  // Sent as one string, so both objects are created in a single round trip. PostgreSQL does not
  // search the temporary schema for routines by bare name, so the procedure is created and called
  // as pg_temp.p.
  PqRes(PQexec(pq.get(),
               "CREATE TEMP TABLE k(id int PRIMARY KEY, a int);"
               "CREATE PROCEDURE pg_temp.p() LANGUAGE sql AS 'SELECT 1'"));
  // The order matters, because the statements really run on one table. Row 2 must exist before the
  // two ON CONFLICT entries so that they hit a conflict, and the DELETE without a condition
  // empties the table before row 5 goes in.
  struct Case {
    const char* Sql;
    const char* Tag;
  } cases[] = {
      {"SELECT 1", "SELECT"},
      {"VALUES (1)", "SELECT"},
      {"INSERT INTO k VALUES (1, 1)", "INSERT"},
      {"INSERT INTO k VALUES (2, 1) RETURNING id", "INSERT"},
      {"INSERT INTO k VALUES (2, 1) ON CONFLICT (id) DO NOTHING", "INSERT"},
      {"INSERT INTO k VALUES (2, 1) ON CONFLICT (id) DO UPDATE SET a = 3 RETURNING a", "INSERT"},
      {"UPDATE k SET a = 2", "UPDATE"},
      {"UPDATE k SET a = 2 RETURNING a", "UPDATE"},
      {"WITH q AS (SELECT 1) DELETE FROM k WHERE id = 2", "DELETE"},
      {"DELETE FROM k RETURNING id", "DELETE"},
      {"WITH q AS (SELECT 1 AS v) SELECT * FROM q", "SELECT"},
      {"WITH q AS MATERIALIZED (SELECT 1) INSERT INTO k SELECT 5, 5 FROM q", "INSERT"},
      {"CALL pg_temp.p()", "CALL"},
      {"DO $$BEGIN END$$", "DO"},
      {"SHOW work_mem", "SHOW"},
  };
  // Folds the kinds down to what a command tag can tell: RETURNING and ON CONFLICT leave no trace
  // in a tag, so the comparison covers the family and not the variant. A kind not listed becomes
  // "?", which matches no tag.
  auto tagOf = [](uint8_t kind) -> std::string {
    switch (kind) {
      case qtSelect: return "SELECT";
      case qtInsert:
      case qtInsertReturning:
      case qtInsertOnConflict:
      case qtInsertOnConflictReturning: return "INSERT";
      case qtUpdate:
      case qtUpdateReturning: return "UPDATE";
      case qtDelete:
      case qtDeleteReturning: return "DELETE";
      case qtCall: return "CALL";
      case qtSimpleOnly: return "DO";
      default: return "?";
    }
  };
  for (const Case& c : cases) {
    TPgSQLCommand cmd;
    cmd.SetSQL(c.Sql);
    PqRes r(PQexec(pq.get(), c.Sql));
    ASSERT_TRUE(PQresultStatus(r.get()) == PGRES_COMMAND_OK || PQresultStatus(r.get()) == PGRES_TUPLES_OK)
        << c.Sql << PQresultErrorMessage(r.get());
    std::string tag = PQcmdStatus(r.get());
    // "INSERT 0 1" becomes "INSERT". A tag without a space, such as "CALL", stays whole, because
    // find gives npos and substr then takes everything.
    tag = tag.substr(0, tag.find(' '));
    ASSERT_EQ(tag, c.Tag) << c.Sql;
    // SHOW's tag is its own; it returns rows like a SELECT.
    EXPECT_EQ(tagOf(cmd.GetParsedSQLType()), tag == "SHOW" ? "SELECT" : tag) << c.Sql;
  }
}

// What the statement log says of each statement of the logged database:
// "S <text>" for a simple query, "E <text>" for an extended execution.
std::vector<std::string> ProtocolLog(PgOracle& admin, std::streamoff from, std::streamoff& end,
                                     const std::string& db) {
  std::vector<std::string> out;
  std::istringstream in(zeltest::ServerLogSince(admin, from, &end));
  std::string line;
  while (std::getline(in, line)) {
    // Relies on a log line prefix that contains "@database ". This drops other databases' lines,
    // and also the continuation lines of a statement with line breaks, which carry no prefix; such
    // a statement would appear with its first line alone.
    if (line.find("@" + db + " ") == std::string::npos) continue;
    size_t p;
    // The marker "LOG:  statement: " is 17 characters long, "LOG:  execute " 14. An extended
    // execution also names its statement, so the text starts after the next ": ": "LOG:  execute
    // <unnamed>: SELECT 1" gives "E SELECT 1". Lines with neither marker, such as parameter
    // details, are passed over.
    if ((p = line.find("LOG:  statement: ")) != std::string::npos)
      out.push_back("S " + line.substr(p + 17));
    else if ((p = line.find("LOG:  execute ")) != std::string::npos)
      out.push_back("E " + line.substr(line.find(": ", p + 14) + 2));
  }
  return out;
}

// PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so the catalog is asked first. The name is
// compared as a literal but created as an unquoted identifier, which the server folds to lower
// case; it therefore has to be a plain lower-case name. The database stays for later runs.
void EnsureDatabase(PgOracle& admin, const std::string& name) {
  if (admin.Exec("SELECT 1 FROM pg_database WHERE datname = '" + name + "'").Rows.empty()) {
    // In a helper this assertion returns from the helper alone; the calling test carries on.
    ASSERT_TRUE(admin.Exec("CREATE DATABASE " + name).Ok);
  }
}

TEST(CommandServer, ProtocolPerRuleAsTheServerLogShows) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  const std::string db = "zel_cmd_logdb";
  EnsureDatabase(admin, db);
  // A setting stored on the database applies to sessions started afterwards, so this has to come
  // before the connection is opened.
  ASSERT_TRUE(admin.Exec("ALTER DATABASE " + db + " SET log_statement = 'all'").Ok);
  auto conn = MakeConnection(*env, env->TrustUser, db);
  conn->Connect("");
  conn->ExecuteSQL("CREATE TEMP TABLE p(id int, a int, f float8)");
  conn->ExecuteSQL("INSERT INTO p VALUES (1, 1, 1)");
  // Gives the server time to write the two set-up statements to its log. Were they written after
  // the mark below, they would turn up among the logged statements and break the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::streamoff mark = 0;
  zeltest::ServerLogSince(admin, 0, &mark);

  // Left to itself the command sends the integer update as a simple query with the value written
  // into the text, and the float update by the extended protocol as $1. Forcing code 1 or 0 turns
  // each the other way. A SELECT without parameters goes extended unless prSimpleQueryExecute is
  // set, while such a DELETE goes simple. Value and DataType are ignored where the text has no
  // parameter.
  struct Case {
    const char* Sql;
    Variant Value;
    uint16_t DataType;
    int Forced;  // -1: none, else the prForceProtocol code; 9: prSimpleQueryExecute
    const char* Logged;
  } cases[] = {
      {"UPDATE p SET a = :v WHERE id = 1", Variant(5), dtInt32, -1, "S UPDATE p SET a = 5 WHERE id = 1"},
      {"UPDATE p SET f = :v WHERE id = 1", Variant(2.5), dtFloat, -1, "E UPDATE p SET f = $1 WHERE id = 1"},
      {"UPDATE p SET a = :v WHERE id = 1", Variant(6), dtInt32, 1, "E UPDATE p SET a = $1 WHERE id = 1"},
      {"UPDATE p SET f = :v WHERE id = 1", Variant(3.5), dtFloat, 0, "S UPDATE p SET f = 3.5 WHERE id = 1"},
      {"SELECT a FROM p", Variant(), dtUnknown, -1, "E SELECT a FROM p"},
      {"SELECT a FROM p", Variant(), dtUnknown, 9, "S SELECT a FROM p"},
      {"DELETE FROM p WHERE id = 0", Variant(), dtUnknown, -1, "S DELETE FROM p WHERE id = 0"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    auto cmd = NewCommand(*conn, c.Sql);
    if (cmd->Params().Count() > 0) {
      cmd->Params()[0]->SetDataType(c.DataType);
      cmd->Params()[0]->SetValue(c.Value);
    }
    if (c.Forced == 9)
      cmd->SetProp(prSimpleQueryExecute, true);
    else if (c.Forced >= 0)
      cmd->SetProp(prForceProtocol, c.Forced);
    cmd->Execute();
    // The property is read after the run and must tell the same story as the log: true exactly
    // where the expected entry starts with 'S'.
    Variant v;
    cmd->GetProp(prUseSimpleProtocol, v);
    EXPECT_EQ(v.AsBoolean(), c.Logged[0] == 'S') << c.Sql;
    expected.push_back(c.Logged);
  }
  // Shows that the values arrived by both routes: a went from 1 to 5 to 6, f from 1 to 2.5 to 3.5,
  // and the DELETE for id 0 matched nothing.
  EXPECT_EQ(EngineScalar(*conn, "SELECT a || '/' || f FROM p"), "6/3.5");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::streamoff end = 0;
  std::vector<std::string> logged = ProtocolLog(admin, mark, end, db);
  // The check above ran on the logged connection too, so its own entry has to go before the lists
  // are compared, order included.
  logged.erase(std::remove(logged.begin(), logged.end(), "S SELECT a || '/' || f FROM p"), logged.end());
  EXPECT_EQ(logged, expected);
}

TEST(CommandServer, NothingLeftOnTheServer) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->ExecuteSQL("CREATE TEMP TABLE n(id int PRIMARY KEY, f float8)");
  // An explicitly prepared statement lives on the server until unprepared.
  auto upd = NewCommand(*conn, "INSERT INTO n VALUES (:id, :f)");
  // The types are fixed before Prepare; the values follow later and change from run to run while
  // the one statement stays on the server.
  upd->Params()[0]->SetDataType(dtInt32);
  upd->Params()[1]->SetDataType(dtFloat);
  upd->Prepare();
  EXPECT_EQ(Leftovers(*conn), "1/0");
  for (int id : {1, 2}) {
    upd->Params()[0]->SetValue(Variant(id));
    upd->Params()[1]->SetValue(Variant(id / 2.0));
    upd->Execute();
    EXPECT_EQ(upd->FRowsAffected, 1);
  }
  // A failing execution of a prepared statement keeps it prepared ...
  EXPECT_THAT([&] { upd->Execute(); }, zeltest::ThrowsSqlState<EPgError>("23505"));
  // The parameters still hold id 2 from the last pass of the loop, so the repeated insert breaks
  // the primary key and gives 23505.
  EXPECT_TRUE(upd->GetPrepared());
  upd->Unprepare();
  EXPECT_EQ(Leftovers(*conn), "0/0");
  // ... one prepared only for its run goes with the error.
  upd->Params()[0]->SetValue(Variant(1));
  // Id 1 is in the table as well, but now the command is not prepared beforehand, so whatever this
  // run creates on the server must vanish with the error.
  EXPECT_THAT([&] { upd->Execute(); }, zeltest::ThrowsSqlState<EPgError>("23505"));
  EXPECT_FALSE(upd->GetPrepared());
  EXPECT_EQ(Leftovers(*conn), "0/0");
  // Rows a stand-alone SELECT leaves unread, prepared or not, and a closed one.
  auto sel = NewCommand(*conn, "SELECT g FROM generate_series(1, 5000) g");
  // No record set is attached and the test reads none of the 5000 rows, yet no portal may stay
  // open.
  sel->Execute();
  EXPECT_EQ(Leftovers(*conn), "0/0");
  sel->Prepare();
  sel->Execute();
  sel->Close();
  sel->Unprepare();
  EXPECT_EQ(Leftovers(*conn), "0/0");
  // A failure in the middle of the rows.
  for (bool simple : {false, true}) {
    // The division fails at g = 3000, after 2999 good rows, so the error arrives while the result
    // is under way and not when the statement is parsed.
    auto bad = NewCommand(*conn, "SELECT 1 / (g - 3000) FROM generate_series(1, 5000) g");
    bad->SetProp(prSimpleQueryExecute, simple);
    EXPECT_THAT([&] { bad->Execute(); }, zeltest::ThrowsSqlState<EPgError>("22012")) << simple;
    EXPECT_EQ(Leftovers(*conn), "0/0");
  }
  // Commands destroyed while prepared.
  {
    // Prepared but never executed or unprepared: leaving the block destroys the command, and that
    // alone has to remove the statement from the server.
    auto held = NewCommand(*conn, "UPDATE n SET f = :f");
    held->Params()[0]->SetDataType(dtFloat);
    held->Params()[0]->SetValue(Variant(1.0));
    held->Prepare();
    EXPECT_EQ(Leftovers(*conn), "1/0");
  }
  EXPECT_EQ(Leftovers(*conn), "0/0");
}

// Each session has its own temporary table of the same name. Every statement runs once on both
// sides, so the two tables stay in step and the counts can be compared directly.
TEST(CommandServer, RowsAffectedAndOidAsLibpqReports) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  PqConn pq = Libpq(*env);
  const char* setup = "CREATE TEMP TABLE r(id int, f float8)";
  conn->ExecuteSQL(setup);
  PqRes(PQexec(pq.get(), setup));
  struct Case {
    const char* Named;
    const char* Positional;
  } cases[] = {
      {"INSERT INTO r SELECT g, g FROM generate_series(1, :n) g",
       "INSERT INTO r SELECT g, g FROM generate_series(1, $1) g"},
      {"INSERT INTO r VALUES (:n, 0.5)", "INSERT INTO r VALUES ($1, 0.5)"},
      {"UPDATE r SET f = f * 2 WHERE id <= :n", "UPDATE r SET f = f * 2 WHERE id <= $1"},
      {"DELETE FROM r WHERE id > :n", "DELETE FROM r WHERE id > $1"},
      {"DELETE FROM r WHERE id > :n", "DELETE FROM r WHERE id > $1"},
      {"SELECT * FROM r WHERE id < :n", "SELECT * FROM r WHERE id < $1"},
  };
  // With 7 as the value the first pass inserts 7 rows, then 1, updates 8, deletes 0 twice and
  // selects 6. The tables are not emptied, so the extended pass starts from 8 rows and its update
  // touches 16.
  for (bool extended : {false, true})
    for (const Case& c : cases) {
      auto cmd = NewCommand(*conn, c.Named);
      cmd->Params()[0]->SetDataType(dtInt32);
      cmd->Params()[0]->SetValue(Variant(7));
      if (extended) cmd->SetProp(prForceProtocol, 1);
      cmd->Execute();
      const char* value = "7";
      PqRes r(PQexecParams(pq.get(), c.Positional, 1, nullptr, &value, nullptr, nullptr, 0));
      ASSERT_TRUE(PQresultStatus(r.get()) == PGRES_COMMAND_OK || PQresultStatus(r.get()) == PGRES_TUPLES_OK);
      // A SELECT counts no rows affected.
      int tuples = std::string(c.Named).rfind("SELECT", 0) == 0 ? 0 : std::atoi(PQcmdTuples(r.get()));
      // libpq reports a row count for a SELECT too, 6 in the first pass, which is why the expected
      // number is set to 0 for that case.
      EXPECT_EQ(cmd->FRowsAffected, tuples) << c.Named << " extended " << extended;
      // The table has no OIDs, so libpq gives 0 here, and the command must report 0 as well.
      EXPECT_EQ(cmd->FLastInsertOID, int64_t(PQoidValue(r.get()))) << c.Named;
      Variant v;
      ASSERT_TRUE(cmd->GetProp(prRowsAffected, v));
      EXPECT_EQ(v.AsInteger(), cmd->FRowsAffected);
    }
}

TEST(CommandServer, ErrorFieldsEqualLibpqsAndTheSessionGoesOn) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  PqConn pq = Libpq(*env);
  // One table for both sessions, so that schema and table names agree.
  PqRes(PQexec(
      pq.get(),
      "DROP TABLE IF EXISTS zel_cmd_e; CREATE TABLE zel_cmd_e(id int PRIMARY KEY, f float8 CHECK (f < 100));"
      "INSERT INTO zel_cmd_e VALUES (1, 1)"));
  // Four different failures: a duplicate key 1, the value 500 against the check f < 100, a
  // division by 1 - 1, and a column that does not exist. The last fails in analysis, the others
  // while running.
  struct Case {
    const char* Named;
    const char* Positional;
    const char* Value;
  } cases[] = {
      {"INSERT INTO zel_cmd_e VALUES (:v, 2)", "INSERT INTO zel_cmd_e VALUES ($1, 2)", "1"},
      {"UPDATE zel_cmd_e SET f = :v", "UPDATE zel_cmd_e SET f = $1", "500"},
      {"SELECT id / (:v - 1) FROM zel_cmd_e", "SELECT id / ($1 - 1) FROM zel_cmd_e", "1"},
      {"SELECT nosuchcolumn + :v FROM zel_cmd_e", "SELECT nosuchcolumn + $1 FROM zel_cmd_e", "1"},
  };
  // Pairs the code by which libpq is asked with the letter by which the engine's exception is
  // asked for the same field.
  const struct {
    int Code;
    char Type;
  } fields[] = {
      {PG_DIAG_SEVERITY, 'S'},       {PG_DIAG_SQLSTATE, 'C'},        {PG_DIAG_MESSAGE_PRIMARY, 'M'},
      {PG_DIAG_MESSAGE_DETAIL, 'D'}, {PG_DIAG_MESSAGE_HINT, 'H'},    {PG_DIAG_STATEMENT_POSITION, 'P'},
      {PG_DIAG_CONTEXT, 'W'},        {PG_DIAG_SCHEMA_NAME, 's'},     {PG_DIAG_TABLE_NAME, 't'},
      {PG_DIAG_COLUMN_NAME, 'c'},    {PG_DIAG_CONSTRAINT_NAME, 'n'}, {PG_DIAG_SOURCE_FILE, 'F'},
      {PG_DIAG_SOURCE_LINE, 'L'},    {PG_DIAG_SOURCE_FUNCTION, 'R'}};
  // libpq uses the extended protocol in both rounds, so the simple round also shows that the error
  // fields do not depend on the protocol.
  for (int forced : {0, 1})
    for (const Case& c : cases) {
      auto cmd = NewCommand(*conn, c.Named);
      cmd->Params()[0]->SetDataType(dtInt32);
      cmd->Params()[0]->SetValue(Variant(std::atoi(c.Value)));
      cmd->SetProp(prForceProtocol, forced);
      PqRes r(PQexecParams(pq.get(), c.Positional, 1, nullptr, &c.Value, nullptr, nullptr, 0));
      // Without a failed result on the libpq side there would be no fields to compare with, so the
      // test stops here in that case.
      ASSERT_EQ(PQresultStatus(r.get()), PGRES_FATAL_ERROR) << c.Named;
      try {
        cmd->Execute();
        ADD_FAILURE() << c.Named << ": no error";
      } catch (const EPgError& e) {
        for (const auto& f : fields) {
          const char* expected = PQresultErrorField(r.get(), f.Code);
          // Positions count in the text each side sent: only whether one is given.
          if (f.Type == 'P') {
            EXPECT_EQ(e.HasField('P'), expected != nullptr) << c.Named;
            continue;
          }
          // libpq returns null for a field the server did not send, where GetField is expected to
          // give an empty string.
          EXPECT_EQ(e.GetField(f.Type), expected ? expected : "") << c.Named << " field " << f.Type;
        }
        EXPECT_EQ(e.SqlState(), PQresultErrorField(r.get(), PG_DIAG_SQLSTATE));
      }
      EXPECT_EQ(cmd->FRowsAffected, 0);
      // The count is still 1, so the failed statement wrote nothing, and the query itself proves
      // that the session accepts new statements.
      EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM zel_cmd_e"), "1");
      EXPECT_EQ(Leftovers(*conn), "0/0");
    }
}

TEST(CommandServer, BadInputRaisesAndTheSessionGoesOn) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->ExecuteSQL("CREATE TEMP TABLE b(id int, f float8)");
  // Server errors come back as "server " plus the SQLSTATE, and the engine's own as their bare
  // message, so a comparison also tells who raised the error. The handler for EPgError stands
  // first so that server errors get their state and not just their text.
  auto messageOf = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const EPgError& e) {
      return "server " + e.SqlState();
    } catch (const Exception& e) {
      return e.what();
    }
    return "no error";
  };
  for (int forced : {0, 1}) {
    SCOPED_TRACE(forced);
    // Empty text.
    auto empty = NewCommand(*conn, " \n ");
    EXPECT_EQ(messageOf([&] { empty->Execute(); }), LoadResString(SEmptySQLStatement));
    // A name the parameter list does not have.
    auto unknown = NewCommand(*conn, "INSERT INTO b VALUES (:id, :f)");
    // With scanning off, the second SetSQL below does not rebuild the list. The list made by hand
    // therefore stays as it is, with id but without f, and :f in the text finds no parameter.
    unknown->FScanParams = false;
    unknown->Params().Clear();
    TParamDesc* id = unknown->AddParam();
    id->SetName("id");
    id->SetDataType(dtInt32);
    id->SetValue(Variant(1));
    unknown->SetSQL("INSERT INTO b VALUES (:id, :f)");
    unknown->SetProp(prForceProtocol, forced);
    EXPECT_EQ(messageOf([&] { unknown->Execute(); }), LoadResString(SInvalidParams));
    // A value of the wrong type for its placeholder.
    auto wrong = NewCommand(*conn, "INSERT INTO b VALUES (:id, :f)");
    wrong->Params()[0]->SetDataType(dtString);
    wrong->Params()[0]->SetValue(Variant(String("twelve")));
    wrong->Params()[1]->SetDataType(dtFloat);
    wrong->Params()[1]->SetValue(Variant(1.5));
    wrong->SetProp(prForceProtocol, forced);
    std::string m = messageOf([&] { wrong->Execute(); });
    EXPECT_NE(m, "no error");
    // As a simple query the server reads 'twelve' as integer input and answers 22P02. For the
    // extended protocol the test asks merely for some error, whichever side raises it.
    if (forced == 0) {
      EXPECT_EQ(m, "server 22P02");
    }
    // The session is fine, nothing stayed behind, nothing was written.
    EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM b"), "0");
    EXPECT_EQ(Leftovers(*conn), "0/0");
    // 'I' means idle: no transaction is open, nor one waiting for a rollback after the error.
    EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'I');
  }
}

TEST(CommandServer, AutoCommitOffOpensTheInternalTransactionForChangesOnly) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  // Set before Connect, so the statements the session sends while connecting already run with it
  // off.
  conn->FAutoCommit = false;
  conn->SetProp(prSchema, String("public"));  // the session sets its search path
  conn->Connect("");
  // The session's own statements opened nothing.
  EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'I');
  // A plain SELECT runs without opening a transaction, both by the engine's own account and by the
  // server's status.
  auto sel = NewCommand(*conn, "SELECT 1");
  sel->Execute();
  EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'I');
  EXPECT_FALSE(conn->GetInTransaction());
  // Despite the variable's name this is a CREATE TABLE, which counts as a change: the engine opens
  // its internal transaction and the server's status turns to 'T'.
  auto ins = NewCommand(*conn, "CREATE TEMP TABLE a(i int)");
  ins->Execute();
  EXPECT_TRUE(conn->GetInTransaction());
  EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'T');
  conn->GetInternalTransaction()->Rollback();
  EXPECT_EQ(conn->GetProtocol()->GetTransactionStatus(), 'I');
}

TEST(CommandServer, CachedLargeObjectsAreWrittenBeforeTheStatement) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  PqConn pq = Libpq(*env);
  PqRes(PQexec(pq.get(), "DROP TABLE IF EXISTS zel_cmd_lo; CREATE TABLE zel_cmd_lo(k int, l oid)"));
  for (int forced : {0, 1}) {
    // The large object is filled with no connection given to it, so the text is held on the client
    // and no OID exists yet. Execute has to create and write the object first, because the row
    // stores its OID.
    auto lo = TSharedRef<TPgSQLLargeObject>::Adopt(new TPgSQLLargeObject());
    lo->SetAsString("contents " + std::to_string(forced));
    ASSERT_TRUE(lo->GetCached());
    auto cmd = NewCommand(*conn, "INSERT INTO zel_cmd_lo VALUES (:k, :l)");
    cmd->Params()[0]->SetDataType(dtInt32);
    cmd->Params()[0]->SetValue(Variant(forced));
    cmd->Params()[1]->SetDataType(dtPgLargeObject);
    cmd->Params()[1]->SetValue(Variant(lo));
    cmd->SetProp(prForceProtocol, forced);
    // PostgreSQL's large object descriptors live only inside a transaction, so one is opened
    // around the run. The commit must come before the check below, since the other session sees
    // committed data only.
    conn->GetInternalTransaction()->StartTransaction();
    cmd->Execute();
    conn->GetInternalTransaction()->Commit();
    ASSERT_NE(lo->GetOID(), 0u);
    PqRes r(PQexec(pq.get(), ("SELECT l, convert_from(lo_get(l), 'UTF8') FROM zel_cmd_lo WHERE k = " +
                              std::to_string(forced))
                                 .c_str()));
    ASSERT_EQ(PQntuples(r.get()), 1) << PQresultErrorMessage(r.get());
    EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), std::to_string(lo->GetOID()));
    EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 1)), "contents " + std::to_string(forced));
  }
  // Dropping the table would not remove the large objects it refers to, so they are unlinked
  // first, while their OIDs can still be read.
  PqRes(PQexec(pq.get(), "SELECT lo_unlink(l) FROM zel_cmd_lo; DROP TABLE zel_cmd_lo"));
}

TEST(CommandServer, BlockFetchOutsideATransactionRunsOnAFetchConnection) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  // Fetch connections take the main one's settings: the name finds them all.
  conn->SetProp(prApplicationName, String("zel_cmd_fetch"));
  conn->Connect("");
  PqConn pq = Libpq(*env);
  // Looks at a backend from outside, through the libpq session, so that asking does not change the
  // state being examined.
  auto backendState = [&](int32_t pid) {
    PqRes r(
        PQexec(pq.get(), ("SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid)).c_str()));
    return PQntuples(r.get()) == 1 ? std::string(PQgetvalue(r.get(), 0, 0)) : std::string("gone");
  };
  // Declared outside the loops because the commands are given its address; it outlives each of
  // them.
  TPgSQLRecordSet rs;
  for (bool fetchAll : {false, true}) {
    rs.FFetchAll = fetchAll;
    auto cmd = NewCommand(*conn, "SELECT g FROM generate_series(1, 100) g");
    cmd->SetRecordSet(&rs);
    cmd->Prepare();
    ASSERT_TRUE(cmd->GetPrepared());
    // Fetching all rows keeps the command on its own connection. Fetching by blocks needs a portal
    // that stays open, hence a transaction, and that is moved to another connection so the main
    // one stays out of it.
    if (fetchAll) {
      EXPECT_EQ(cmd->GetUsedConnection(), conn.get());
      cmd->Unprepare();
      continue;
    }
    TPgSQLConnection* used = cmd->GetUsedConnection();
    ASSERT_NE(used, conn.get());
    // The process id is noted now, because after Unprepare the command no longer uses this
    // connection and the backend could not be found through it.
    int32_t pid = used->GetProcessID();
    EXPECT_EQ(backendState(pid), "idle in transaction");
    cmd->Unprepare();
    EXPECT_EQ(cmd->GetUsedConnection(), conn.get());
    // Handed back with its transaction ended.
    EXPECT_EQ(backendState(pid), "idle");
  }
  // Failures hand the fetch connection back too: the backends stay the main
  // one and the one kept for the next fetch.
  auto backends = [&] {
    PqRes r(
        PQexec(pq.get(), "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zel_cmd_fetch'"));
    return std::string(PQgetvalue(r.get(), 0, 0));
  };
  rs.FFetchAll = false;
  for (int i = 0; i < 5; ++i) {
    auto bad = NewCommand(*conn, "SELECT nosuchcolumn FROM generate_series(1, 3)");
    bad->SetRecordSet(&rs);
    // The unknown column is reported during Prepare, when the command has already turned to a
    // fetch connection. Afterwards it must point to the main connection again and not count as
    // prepared.
    EXPECT_THAT([&] { bad->Prepare(); }, zeltest::ThrowsSqlState<EPgError>("42703"));
    EXPECT_EQ(bad->GetUsedConnection(), conn.get());
    EXPECT_FALSE(bad->GetPrepared());
  }
  // One main backend and one fetch backend. If the five failures each kept a connection to
  // themselves, the count would rise above 2.
  EXPECT_EQ(backends(), "2");
  EXPECT_EQ(EngineScalar(*conn, "SELECT 1"), "1");
}

TEST(CommandServer, OnProtocol20EveryStatementIsASimpleQuery) {
  ZEL_REQUIRE_SERVER(env);
  // PostgreSQL 14 dropped protocol 2.0, so this test needs an older server and takes its port from
  // the environment.
  const char* port = std::getenv("ZEL_PG13_PORT");
  ASSERT_NE(port, nullptr) << "ZEL_PG13_PORT is not set: run the tests through scripts/test";
  zeltest::ServerEnv other = *env;
  other.Port = std::atoi(port);
  auto conn = MakeConnection(other, env->Md5User);  // 2.0 has no SCRAM
  conn->SetProp(prProtocolVersion, 0);
  conn->Connect("");
  ASSERT_EQ(conn->GetProtocolVersion(), TProtocolVersion::pv20);
  conn->ExecuteSQL("CREATE TEMP TABLE p20(id int, f float8, t text)");
  // The INSERT adds 3 rows with f = 0.25, the UPDATE raises two of them to 0.5, the SELECT counts
  // 0, and the DELETE counts its row although it also returns it.
  struct Case {
    const char* Sql;
    int Rows;
  } cases[] = {
      {"INSERT INTO p20 SELECT g, :f, :t FROM generate_series(1, 3) g", 3},
      {"UPDATE p20 SET f = f + :f WHERE id > 1", 2},
      {"SELECT * FROM p20 WHERE f > :f", 0},
      {"DELETE FROM p20 WHERE id = 3 RETURNING id", 1},
  };
  for (const Case& c : cases) {
    auto cmd = NewCommand(*conn, c.Sql);
    for (int i = 0; i < cmd->Params().Count(); ++i) {
      TParamDesc* p = cmd->Params()[i];
      // The values are written into the statement text here, so the apostrophe in "it's" shows
      // whether they are quoted properly.
      bool text = p->GetName() == "t";
      p->SetDataType(text ? dtMemo : dtFloat);
      p->SetValue(text ? Variant(String("it's")) : Variant(0.25));
    }
    cmd->FForcedProtocol = TProtocolVersion::pv30;  // the connection's version comes first
    cmd->Execute();
    EXPECT_TRUE(cmd->FUseSimpleProtocol) << c.Sql;
    EXPECT_EQ(cmd->FRowsAffected, c.Rows) << c.Sql;
    // Format code 0 is text.
    EXPECT_EQ(cmd->GetFormatCode(dtInt32, -1, 0, true), 0);
  }
  EXPECT_EQ(EngineScalar(*conn, "SELECT string_agg(id || ':' || f || ':' || t, ',' ORDER BY id) FROM p20"),
            "1:0.25:it's,2:0.5:it's");
  auto bad = NewCommand(*conn, "SELECT 1 / (g - 2) FROM generate_series(1, 3) g");
  // A 2.0 error carries its text only.
  try {
    // Fails at g = 2, after one good row. With no SQLSTATE to compare, the message text is
    // searched instead.
    bad->Execute();
    ADD_FAILURE() << "no error";
  } catch (const EPgError& e) {
    EXPECT_NE(String(e.what()).find("division by zero"), String::npos) << e.what();
  }
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM p20"), "2");
}

TEST(CommandServer, RowsOfTheParameterArraysEachRunWithTheirOwnValues) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  conn->ExecuteSQL("CREATE TEMP TABLE rb(k int, i int, f float8)");
  for (int forced : {0, 1}) {
    auto cmd = NewCommand(*conn, "INSERT INTO rb VALUES (:k, :i, :f)");
    TParamDesc* k = cmd->Params()[0];
    TParamDesc* i = cmd->Params()[1];
    TParamDesc* f = cmd->Params()[2];
    k->SetDataType(dtInt32);
    i->SetDataType(dtInt32);
    f->SetDataType(dtFloat);
    // Every parameter gets the same number of rows, 4, so one row index picks a full set of
    // values.
    for (TParamDesc* p : {k, i, f}) p->SetArraySize(4);
    for (int row = 0; row < 4; ++row) {
      k->SetItemValue(row, Variant(forced));
      i->SetItemValue(row, Variant(row));
      f->SetItemValue(row, Variant(row + 0.5));
    }
    // Replaces the 2.5 set in the loop, so row 2 alone goes in with a null f.
    f->SetItemNull(2, true);
    cmd->SetProp(prForceProtocol, forced);
    // The first argument is the number of rows, the second the row to start from: this runs row 3,
    // the next line rows 0 to 2. Starting at 4 lies past the last index, 3, and must raise without
    // writing anything.
    cmd->Execute(1, 3);  // one row
    cmd->Execute(3, 0);  // the others
    EXPECT_THROW(cmd->Execute(1, 4), Exception);
  }
  // k tells the two protocols apart. The coalesce is needed because a null f would make the whole
  // joined text null, and string_agg would then leave row 2 out.
  EXPECT_EQ(
      EngineScalar(
          *conn,
          "SELECT string_agg(k || ':' || i || ':' || coalesce(f::text, '-'), ',' ORDER BY k, i) FROM rb"),
      "0:0:0.5,0:1:1.5,0:2:-,0:3:3.5,1:0:0.5,1:1:1.5,1:2:-,1:3:3.5");
}

TEST(CommandServer, TextReachesTheServerInTheClientEncoding) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  PqRes(PQexec(pq.get(), "DROP TABLE IF EXISTS zel_cmd_enc; CREATE TABLE zel_cmd_enc(k int, t text)"));
  auto conn = MakeConnection(*env, env->TrustUser);
  // In LATIN1 the é is one byte, in UTF-8 two. Bytes sent unconverted would be read as two
  // characters each, so the stored text would differ.
  conn->SetProp(prCharset, String("LATIN1"));
  conn->Connect("");
  ASSERT_EQ(EngineScalar(*conn, "SHOW client_encoding"), "LATIN1");
  const String text = "caf\xC3\xA9 \xC3\x9F";  // UTF-8 on this side
  for (int forced : {0, 1}) {
    // Holds an é in the statement text and more non-ASCII letters in the parameter, so both the
    // SQL and the value have to be converted, under either protocol.
    auto cmd = NewCommand(*conn, "INSERT INTO zel_cmd_enc VALUES (:k, :t || ' caf\xC3\xA9')");
    cmd->Params()[0]->SetDataType(dtInt32);
    cmd->Params()[0]->SetValue(Variant(forced));
    cmd->Params()[1]->SetDataType(dtMemo);
    cmd->Params()[1]->SetValue(Variant(text));
    cmd->SetProp(prForceProtocol, forced);
    cmd->Execute();
  }
  PqRes r(PQexec(pq.get(), "SELECT string_agg(t, '|' ORDER BY k) FROM zel_cmd_enc"));
  EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), text + " caf\xC3\xA9|" + text + " caf\xC3\xA9");
  PqRes(PQexec(pq.get(), "DROP TABLE zel_cmd_enc"));
}

}  // namespace
}  // namespace zel
