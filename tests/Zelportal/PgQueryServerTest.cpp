// The query component against the scratch cluster: values as libpq reads
// them, the options as the server log shows them, AutoCommit as a second
// session sees it, the typed value-object getters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "PortalSupport.h"
#include "Zelmessages/Zelmessages.h"
#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgSQL.h"
#include "rtl/ResStrings.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;

// A database whose statements the server logs for the trust role.
const char* const kLogDb = "zel_pgquery_logdb";

// Each test drives its own TPgConnection while admin, a separate session, tells what the server
// really holds, so uncommitted work of the component stays invisible to it. Tests that look at the
// server log call UseLogDb first, connect to kLogDb next, and read the log from FMark on through
// LoggedLines.
class PgQueryServer : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    // The macro's env is local to SetUp, so the pointer is kept for Connect and the log helpers.
    FEnv = env;
    admin = std::make_unique<PgOracle>();
    ASSERT_TRUE(admin->Connected());
  }
  // The two options are set before the connection opens, so each test starts with value objects
  // for time stamps and numerics. An empty db leaves the database to Configure.
  void Connect(TPgConnection& c, const std::string& db = "") {
    Configure(c, *FEnv, FEnv->TrustUser, db);
    c.Options().SetEnablePgTimeStamps(true);
    c.Options().SetEnableNumerics(true);
    c.Connect();
  }
  // Must run before Connect: PostgreSQL applies a role's per-database settings when a session
  // starts, so a connection opened earlier would not be logged.
  void UseLogDb() {
    zeltest::EnsureDatabase(*admin, kLogDb);
    ASSERT_TRUE(admin
                    ->ExecSerialized("ALTER ROLE " + FEnv->TrustUser + " IN DATABASE " + kLogDb +
                                     " SET log_statement = 'all'")
                    .Ok);
    // The returned text is dropped; the call is made for the log position it stores in FMark, from
    // which LoggedLines reads.
    zeltest::ServerLogSince(*admin, 0, &FMark);
  }
  // Keeps the log lines that carry both the trust role at the log database and the needle, which
  // leaves out admin's own statements. It counts lines, not statements, so the needle has to stand
  // on the line with the prefix. FMark is not moved, so several calls see the same stretch of log.
  std::vector<std::string> LoggedLines(const std::string& needle) {
    std::vector<std::string> out;
    std::istringstream in(zeltest::ServerLogSince(*admin, FMark));
    std::string line;
    std::string who = " " + FEnv->TrustUser + "@" + kLogDb + " ";
    while (std::getline(in, line))
      if (line.find(who) != std::string::npos && line.find(needle) != std::string::npos) out.push_back(line);
    return out;
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> admin;
  std::streamoff FMark = 0;
};

TEST_F(PgQueryServer, PgQueryNewHasItsDefaults) {
  TPgQuery q(nullptr);
  EXPECT_TRUE(q.FetchAll);
  EXPECT_EQ(q.SequenceMode(), TSequenceMode::smPost);
  EXPECT_EQ(q.CommandTimeout(), 0);
  const TPgDataSetOptions& o = q.Options();
  EXPECT_TRUE(o.CacheBlobs() && o.DeferredBlobRead() && o.AutoDeleteBlob() && o.DistinctParams());
  EXPECT_TRUE(o.SetFieldsReadOnly && o.ExtendedFieldsInfo);
  EXPECT_FALSE(o.OIDAsInt() || o.UnknownAsString() || o.UnpreparedExecute() || o.UseParamTypes() ||
               o.CursorWithHold());
  EXPECT_EQ(o.PrefetchRows(), 0);
  // Spaces and tabs around the name are trimmed, since the name would otherwise not match a
  // sequence.
  q.SetKeySequence("  seq_a \t");
  EXPECT_EQ(q.KeySequence(), "seq_a");
}

// Values of every kind read through the query equal the server's text.
TEST_F(PgQueryServer, PgQueryReadsEveryTypeAsTheServerWritesIt) {
  struct Case {
    const char* type;
    const char* literal;
  };
  // All the literals go into one SELECT as columns c0, c1 and so on, so case i is column i in both
  // the server's row and the query's fields.
  const std::vector<Case> cases = {
      {"int2", "'-32768'"},
      {"int4", "2147483647"},
      {"int8", "'-9223372036854775808'"},
      {"text", "'it''s; a \"text\"'"},
      {"varchar(10)", "'abc'"},
      {"numeric", "'-98765432109876543210.0123456789'"},
      {"numeric", "'NaN'"},
      {"date", "'2024-02-29'"},
      {"date", "'infinity'"},
      {"time", "'23:59:59.999999'"},
      {"timestamp", "'1999-12-31 23:59:59.123456'"},
      {"timestamptz", "'2001-02-03 04:05:06.000007+05:30'"},
      {"interval", "'1 year 2 mons 3 days 04:05:06.789'"},
      {"point", "'(1,2)'"},
      {"lseg", "'[(0,0),(1,1.5)]'"},
      {"box", "'(3,4),(1,2)'"},
      {"path", "'[(0,0),(1,1),(2,0)]'"},
      {"polygon", "'((0,0),(1,1),(2,0))'"},
      {"circle", "'<(1,2),3.5>'"},
      {"line", "'{1,-1,0.5}'"},
      {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
      {"json", "'{\"a\": [1, 2]}'"},
      {"int4", "NULL"},
  };
  TPgConnection c(nullptr);
  Connect(c);
  // Text can be compared only if both sessions print alike. In UTC the timestamptz case,
  // 04:05:06.000007 at +05:30, reads 22:35:06.000007 on the day before; in another session zone
  // the same instant would have other text.
  ASSERT_TRUE(admin->Exec("SET DateStyle = ISO, YMD").Ok);
  ASSERT_TRUE(admin->Exec("SET IntervalStyle = postgres").Ok);
  ASSERT_TRUE(admin->Exec("SET TimeZone = 'UTC'").Ok);
  ASSERT_TRUE(admin->Exec("SET extra_float_digits = 1").Ok);
  c.PgIConnection()->ExecuteSQL("SET TimeZone = 'UTC'");
  std::string select = "SELECT ";
  for (size_t i = 0; i < cases.size(); ++i)
    select +=
        (i ? ", " : "") + std::string(cases[i].literal) + "::" + cases[i].type + " AS c" + std::to_string(i);
  zeltest::PgResult want = admin->Exec(select);
  ASSERT_TRUE(want.Ok) << want.Error;

  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL(select);
  q.Open();
  ASSERT_EQ(q.FieldCount(), int(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    TField* f = q.Fields(int(i));
    SCOPED_TRACE(std::string(cases[i].type) + " " + cases[i].literal);
    // An empty optional is SQL NULL, which the last case gives. There is no text to compare, so
    // the field's null state is the whole check.
    if (!want.Rows[0][i]) {
      EXPECT_TRUE(f->IsNull());
      continue;
    }
    EXPECT_FALSE(f->IsNull());
    String ours = f->GetAsString();
    if (ours == *want.Rows[0][i]) continue;
    // Where the value's own text differs from the server's (a braced uuid,
    // "1 years"), the server must read it as the same value.
    zeltest::PgResult same = admin->Exec(
        "SELECT ($1::" + std::string(cases[i].type) + ")::text = ($2::" + cases[i].type + ")::text",
        {ours, *want.Rows[0][i]});
    // Both texts are cast to the type and back to text before they are compared, because json and
    // point have no equality operator and box equality compares areas. If the server cannot read
    // our text, the query fails and its error is printed.
    EXPECT_EQ(same.Scalar(), "t") << "ours: " << ours << " server: " << *want.Rows[0][i] << " " << same.Error;
  }
}

// Each block is one Execute of the portal: the fetch-row count plus what
// the stream reads ahead (as many again by default, none with -1).
TEST_F(PgQueryServer, PgQueryBlockFetchAsTheServerLogShowsIt) {
  UseLogDb();
  TPgConnection c(nullptr);
  Connect(c, kLogDb);
  // With 60 rows and a fetch count of 25, no read-ahead gives blocks of 25, 25 and 10, so two
  // Executes follow the first. The default read-ahead doubles the block, giving 50 and 10, so one
  // follows.
  struct Case {
    int prefetch;
    size_t fetches;  // Executes after the first
  } cases[] = {{-1, 2}, {0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.prefetch);
    // The mark moves for each case, or the second would count the first one's fetches too.
    zeltest::ServerLogSince(*admin, 0, &FMark);
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.SetSQL("SELECT g FROM generate_series(1, 60) g");
    // With FetchAll on, the open would read to the end and the loop would not show block by block
    // fetching.
    q.FetchAll = false;
    q.SetFetchRows(25);
    q.Options().SetPrefetchRows(k.prefetch);
    q.Open();
    int n = 0;
    // n is advanced inside the assertion, so the check and the row count depend on each other;
    // taking the check out would leave n at 0.
    for (; !q.Eof(); q.Next()) EXPECT_EQ(q.Fields(0)->GetAsInteger(), ++n);
    EXPECT_EQ(n, 60);
    q.Close();
    EXPECT_EQ(LoggedLines("execute fetch from").size(), k.fetches);
    // The server writes the statement's text on the first Execute and on each later fetch, hence
    // one more line than fetches.
    EXPECT_EQ(LoggedLines("generate_series(1, 60)").size(), k.fetches + 1);
  }
}

// The server logs a simple query as "statement:" and a prepared one as "execute" with a name, so
// the wording of the line shows the protocol used. Open and Execute take separate paths and each
// must send exactly one such line.
TEST_F(PgQueryServer, PgQueryUnpreparedExecuteSendsSimpleQueries) {
  UseLogDb();
  TPgConnection c(nullptr);
  Connect(c, kLogDb);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.Options().SetUnpreparedExecute(true);
  q.SetSQL("SELECT 'unprepared-open' AS v");
  q.Open();
  EXPECT_EQ(q.Fields(0)->GetAsString(), "unprepared-open");
  q.Close();
  q.SetSQL("SELECT 'unprepared-exec' AS v");
  q.Execute();
  std::vector<std::string> lines = LoggedLines("'unprepared-");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) EXPECT_NE(l.find("LOG:  statement: SELECT"), std::string::npos) << l;
}

TEST_F(PgQueryServer, PgQueryCursorWithHoldSurvivesACommit) {
  UseLogDb();
  TPgConnection c(nullptr);
  Connect(c, kLogDb);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.Options().SetCursorWithHold(true);
  q.FetchAll = false;
  // The small block leaves rows on the server when the commit comes. Were all 30 read at the open,
  // the loop would pass even with a cursor that ended with its transaction.
  q.SetFetchRows(10);
  q.SetSQL("SELECT g FROM generate_series(1, 30) g");
  c.StartTransaction();
  q.Open();
  c.Commit();
  int n = 0;
  for (; !q.Eof(); q.Next()) ++n;
  EXPECT_EQ(n, 30);
  q.Close();
  // Shows that the rows outlived the commit through a held cursor, not because they were already
  // in memory.
  EXPECT_FALSE(LoggedLines("WITH HOLD").empty());
}

TEST_F(PgQueryServer, PgQueryPrefetchRowsReachesTheOpenRecordSet) {
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT 1");
  q.Open();
  // Set after the open, so the new value has to be handed on to the record set that already
  // exists. The command timeout below takes the same route and is read back as a property.
  q.Options().SetPrefetchRows(7);
  EXPECT_EQ(q.PgIRecordSet()->FPrefetchRows, 7);
  Variant v;
  q.SetCommandTimeout(3);
  ASSERT_TRUE(q.PgIRecordSet()->GetProp(prCommandTimeout, v));
  EXPECT_EQ(v.AsInteger(), 3);
}

// Each option that needs a closed data set raises on an open one, whatever
// the value, and keeps what it had.
TEST_F(PgQueryServer, PgQueryClosedOnlyOptionsRaiseWhenOpen) {
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT 1");
  q.Open();
  // A reference to the query's own options, so the lambdas below and the later SetOptions calls
  // all act on the same object.
  TPgDataSetOptions& o = q.Options();
  struct Opt {
    const char* name;
    std::function<bool()> get;
    std::function<void(bool)> set;
  };
  const std::vector<Opt> opts = {
      {"OIDAsInt", [&] { return o.OIDAsInt(); }, [&](bool v) { o.SetOIDAsInt(v); }},
      {"CacheBlobs", [&] { return o.CacheBlobs(); }, [&](bool v) { o.SetCacheBlobs(v); }},
      {"DeferredBlobRead", [&] { return o.DeferredBlobRead(); }, [&](bool v) { o.SetDeferredBlobRead(v); }},
      {"UnknownAsString", [&] { return o.UnknownAsString(); }, [&](bool v) { o.SetUnknownAsString(v); }},
      {"UnpreparedExecute", [&] { return o.UnpreparedExecute(); },
       [&](bool v) { o.SetUnpreparedExecute(v); }},
      {"CursorWithHold", [&] { return o.CursorWithHold(); }, [&](bool v) { o.SetCursorWithHold(v); }},
      {"DistinctParams", [&] { return o.DistinctParams(); }, [&](bool v) { o.SetDistinctParams(v); }},
  };
  for (const Opt& opt : opts) {
    SCOPED_TRACE(opt.name);
    bool before = opt.get();
    // Setting the present value must raise as well: for CacheBlobs, which starts as true, both
    // true and false are refused. The check for an open data set therefore comes before any test
    // for a change.
    for (bool value : {before, !before}) {
      try {
        opt.set(value);
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(String(e.what()), LoadResString(SDataSetOpen));
      }
      EXPECT_EQ(opt.get(), before);
    }
  }
  // The options that change at any time.
  o.SetAutoDeleteBlob(false);
  o.SetUseParamTypes(true);
  EXPECT_FALSE(o.AutoDeleteBlob());
  EXPECT_TRUE(o.UseParamTypes());
  // Copying options into an open data set's raises at the first of them.
  TPgQuery other(nullptr);
  // This query is closed, so its options can be set freely.
  other.Options().SetOIDAsInt(true);
  other.Options().QuoteNames = true;
  // The copy goes member by member and is not undone on the error: QuoteNames has already been
  // taken over when OIDAsInt raises. The order of the copy is thus part of what this checks.
  EXPECT_THROW(q.SetOptions(other.Options()), EDatabaseError);
  EXPECT_TRUE(o.QuoteNames);
  EXPECT_FALSE(o.OIDAsInt());
  q.Close();
  // Once the data set is closed, the same copy goes through to the end.
  q.SetOptions(other.Options());
  EXPECT_TRUE(o.OIDAsInt());
}

TEST_F(PgQueryServer, PgQueryExecuteWithoutAutoCommitWaitsForTheCommit) {
  std::string table = "zel_pgq_autocommit";
  ASSERT_TRUE(admin
                  ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                         " (v int); GRANT ALL ON " + table + " TO " + FEnv->TrustUser)
                  .Ok);
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  // The data set's flag is turned off while the connection's stays on. The insert then runs in the
  // connection's internal transaction, and Execute must leave the connection's own flag as it
  // found it.
  q.AutoCommit = false;
  q.SetSQL("INSERT INTO " + table + " VALUES (1)");
  q.Execute();
  EXPECT_TRUE(c.AutoCommit());
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM " + table).Scalar(), "0");
  // The test never called StartTransaction, so the pending insert is committed through the
  // internal transaction.
  c.PgIConnection()->GetInternalTransaction()->Commit();
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM " + table).Scalar(), "1");
  // A failing statement leaves the connection's AutoCommit on as well.
  q.SetSQL("INSERT INTO " + table + " VALUES ('x')");
  // 'x' is no integer, so the server refuses the statement inside the open transaction.
  EXPECT_THROW(q.Execute(), EPgError);
  EXPECT_TRUE(c.AutoCommit());
  // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so
  // without this the next insert would fail too.
  c.PgIConnection()->GetInternalTransaction()->Rollback();
  // With the data set's AutoCommit on, the row is there at once.
  q.AutoCommit = true;
  q.SetSQL("INSERT INTO " + table + " VALUES (2)");
  q.Execute();
  // Two rows: the one committed by hand and this one. The refused insert left nothing, and
  // RowsAffected speaks of the last statement alone.
  EXPECT_EQ(admin->Exec("SELECT count(*) FROM " + table).Scalar(), "2");
  EXPECT_EQ(q.RowsAffected(), 1);
}

TEST_F(PgQueryServer, PgQueryTypedGettersCheckTheColumnType) {
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  // The WHERE clause is true, so one row comes back; its dollar-quoted string also has to pass
  // through the query's handling of the SQL text unchanged.
  q.SetSQL(
      "SELECT '2024-02-29'::date AS d, '2024-02-29 10:11:12'::timestamp AS ts, '1.5'::numeric AS n, "
      "'1 day'::interval AS i WHERE $$x$$ = 'x'");
  q.Open();
  ASSERT_NE(q.GetPgDate("d"), nullptr);
  EXPECT_EQ(q.GetPgDate("d")->GetAsString(), "2024-02-29");
  EXPECT_EQ(q.GetPgTimeStamp("ts")->GetAsString(), "2024-02-29 10:11:12");
  EXPECT_EQ(q.GetPgNumeric("n")->GetAsString(), "1.5");
  EXPECT_EQ(q.GetPgInterval("i")->GetDays(), 1);
  // Asking for the wrong class raises and does not answer null, so a caller can tell a wrong
  // column type from a missing value.
  try {
    q.GetPgTimeStamp("d");
    ADD_FAILURE() << "a date column read as a time stamp";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(String(e.what()), LoadResString(SInvalidFieldType));
  }
  EXPECT_THROW(q.GetPgNumeric("i"), EDatabaseError);
  q.Close();
  q.SetSQL("SELECT '2024-02-29'::date AS d WHERE false");
  q.Open();
  // The column has the right type but there is no current row, and here the getter does answer
  // null. Callers must check the pointer before using it.
  EXPECT_EQ(q.GetPgDate("d"), nullptr);
}

TEST_F(PgQueryServer, PgQueryPersistentFieldOfAnotherPgTypeFailsTheOpen) {
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  // Declared after the query and so destroyed before it. A field attached before the open is
  // persistent: the query does not make one of its own for column v but checks that this one's
  // class fits the column.
  TPgDateField f(nullptr);
  f.FieldName = "v";
  f.SetDataSet(&q);
  q.SetSQL("SELECT now()::timestamp AS v");
  try {
    q.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(String(e.what()),
              "Type mismatch for field 'v', expecting: TPgDateField actual: TPgTimeStampField");
  }
  // The failed open leaves the query closed, so a new statement can be set and the same field used
  // again.
  EXPECT_FALSE(q.Active());
  q.SetSQL("SELECT current_date AS v");
  q.Open();
  // The date changes from day to day, so only its length is checked: four digits, two and two with
  // two dashes make 10.
  EXPECT_EQ(f.GetAsString().size(), 10u);
  q.Close();
  f.SetDataSet(nullptr);
}

TEST_F(PgQueryServer, PgQuerySqlErrorLeavesItClosedAndTheConnectionUsable) {
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  // The server finds the error while it runs the statement, so it surfaces from Open with the
  // SQLSTATE 22012 and the bare message, without a severity prefix.
  q.SetSQL("SELECT 1/0");
  try {
    q.Open();
    ADD_FAILURE() << "opened";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetErrorCode(), "22012");
    EXPECT_EQ(String(e.what()), "division by zero");
  }
  EXPECT_FALSE(q.Active());
  // The same query and connection go on, which they could not if the error had left a failed
  // transaction open.
  q.SetSQL("SELECT 2 AS v");
  q.Open();
  EXPECT_EQ(q.Fields(0)->GetAsInteger(), 2);
}

TEST_F(PgQueryServer, PgQueryTypedParametersReachTheServer) {
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT (:d::date)::text AS d, (:n::numeric)::text AS n, :s::text AS s");
  // Three, because the double colon of a cast must not be taken for the start of a parameter.
  ASSERT_EQ(q.Params().Count(), 3);
  // A typed getter on a fresh parameter makes the value object and sets the type, so the text can
  // be parsed straight into it. The numeric has 21 digits, more than a double can hold, so a
  // detour through floating point would show.
  q.ParamByName("d")->GetAsPgDate()->SetAsString("2024-02-29");
  q.ParamByName("n")->GetAsPgNumeric()->SetAsString("-12345678901234567890.5");
  q.ParamByName("s")->SetAsString("it's");
  EXPECT_EQ(q.FindParam("nothing"), nullptr);
  q.Open();
  EXPECT_EQ(q.FieldByName("d")->GetAsString(), "2024-02-29");
  EXPECT_EQ(q.FieldByName("n")->GetAsString(), "-12345678901234567890.5");
  EXPECT_EQ(q.FieldByName("s")->GetAsString(), "it's");
}

// A time stamp with time zone read in one session zone and written back
// keeps its instant, whatever the protocol and whether the parameter's own
// type is sent.
TEST_F(PgQueryServer, PgQueryTimeStampTzKeepsItsInstant) {
  std::string table = "zel_pgq_tstz";
  ASSERT_TRUE(admin
                  ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                         " (k int, v timestamptz); GRANT ALL ON " + table + " TO " + FEnv->TrustUser)
                  .Ok);
  const std::string instant = "2024-06-30 12:00:00.25+00";
  // The process's zone is neither UTC nor the session's.
  std::string oldTz = getenv("TZ") ? getenv("TZ") : "";
  // Three zones are in play so that a mix-up shows: 12:00:00.25 UTC is 08:00:00.25 in the New York
  // session and 21:00:00.25 in the Tokyo process. A value that lost its offset on the way would be
  // stored hours off.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // Puts the zone back on every way out, including the early return of a failed ASSERT, or later
  // tests in this process would run in Tokyo time. An empty string stands for a variable that was
  // not set.
  struct Restore {
    std::string tz;
    ~Restore() {
      if (tz.empty())
        unsetenv("TZ");
      else
        setenv("TZ", tz.c_str(), 1);
      tzset();
    }
  } restore{oldTz};
  TPgConnection c(nullptr);
  Connect(c);
  c.PgIConnection()->ExecuteSQL("SET TimeZone = 'America/New_York'");
  TPgQuery src(nullptr);
  src.SetConnection(&c);
  src.SetSQL("SELECT '" + instant + "'::timestamptz AS v");
  src.Open();
  auto* f = dynamic_cast<TPgTimeStampField*>(src.Fields(0));
  ASSERT_NE(f, nullptr);
  struct Case {
    // The parameter's type is taken from the server's description, sent by the client, or not sent
    // at all because the value stands in a simple query's text.
    const char* name;
    bool useParamTypes, unprepared;
  } cases[] = {{"described", false, false}, {"declared", true, false}, {"simple", false, true}};
  int k = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    TPgQuery ins(nullptr);
    ins.SetConnection(&c);
    ins.Options().SetUseParamTypes(cs.useParamTypes);
    ins.Options().SetUnpreparedExecute(cs.unprepared);
    // Each case inserts its own key, so the check below reads the row of this case alone.
    ins.SetSQL("INSERT INTO " + table + " VALUES (" + std::to_string(++k) + ", :v)");
    ins.ParamByName("v")->SetAsPgTimeStamp(f->GetAsPgTimeStamp());
    // Follows the setter, since that gives the parameter the type of its own property, which is
    // the time stamp without zone. The field's type has to come last to stand.
    ins.ParamByName("v")->DataType = f->DataType();
    ins.Execute();
    // The comparison is made between instants on the server, so the zone of the admin session does
    // not matter.
    EXPECT_EQ(admin
                  ->Exec("SELECT v = '" + instant + "'::timestamptz FROM " + table +
                         " WHERE k = " + std::to_string(k))
                  .Scalar(),
              "t")
        << admin->Exec("SELECT v FROM " + table + " WHERE k = " + std::to_string(k)).Scalar();
  }
}

// Inserts, an edit and a delete posted through the query read back in psql
// as set; the key comes from the sequence; a time stamp with time zone set
// from text in another session zone stores the text's instant.
TEST_F(PgQueryServer, PgQueryPostsWhatPsqlReadsBack) {
  std::string table = "zel_pgq_post";
  // A new table restarts the serial column's sequence, so the ids below are 1 and 2. The sequence
  // needs a grant of its own, because the trust role draws keys from it.
  ASSERT_TRUE(admin
                  ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                         " (id serial PRIMARY KEY, name text, qty int CHECK (qty >= 0), n numeric, ts "
                         "timestamptz, d date); "
                         "GRANT ALL ON " +
                         table + ", " + table + "_id_seq TO " + FEnv->TrustUser)
                  .Ok);
  std::string oldTz = getenv("TZ") ? getenv("TZ") : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  struct Restore {
    std::string tz;
    ~Restore() {
      if (tz.empty())
        unsetenv("TZ");
      else
        setenv("TZ", tz.c_str(), 1);
      tzset();
    }
  } restore{oldTz};
  TPgConnection c(nullptr);
  Connect(c);
  c.PgIConnection()->ExecuteSQL("SET TimeZone = 'America/New_York'");
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT * FROM " + table + " ORDER BY id");
  // KeyFields names the column by which an edit or a delete finds its row. The test never sets id,
  // so it must come from the sequence and also reach the record, or the later edit could not find
  // its row.
  q.KeyFields = "id";
  q.SetKeySequence(table + "_id_seq");
  q.Open();
  q.Append();
  q.FieldByName("name")->SetAsString("it's");
  q.FieldByName("qty")->SetAsInteger(1);
  q.FieldByName("n")->SetAsString("-12345678901234567890.125");
  // The text carries its own offset: noon and a half second at +02 is 10:00:00.5 UTC, which is
  // 06:00:00.5 in the session's zone and 19:00:00.5 in the process's.
  q.FieldByName("ts")->SetAsString("2024-06-30 12:00:00.5+02");
  q.FieldByName("d")->SetAsString("2024-02-29");
  q.Post();
  q.Append();
  q.FieldByName("name")->SetAsString("a;b");
  q.Post();
  // Read through the other session, so both posts are already committed here. The quote and the
  // semicolon show that the texts arrived as values and did not end a literal or a statement.
  EXPECT_EQ(admin->Exec("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + table).Scalar(),
            "1:it's,2:a;b");
  EXPECT_EQ(
      admin
          ->Exec("SELECT ts = '2024-06-30 12:00:00.5+02'::timestamptz AND n = -12345678901234567890.125 "
                 "AND d = '2024-02-29' FROM " +
                 table + " WHERE id = 1")
          .Scalar(),
      "t")
      << admin->Exec("SELECT ts FROM " + table + " WHERE id = 1").Scalar();
  // The cursor stands on the record appended last, so the first one has to be found again before
  // the edit.
  ASSERT_TRUE(q.Locate("name", Variant(String("it's"))));
  q.Edit();
  q.FieldByName("qty")->SetAsInteger(5);
  q.Post();
  ASSERT_TRUE(q.Locate("name", Variant(String("a;b"))));
  q.Delete();
  EXPECT_EQ(
      admin
          ->Exec("SELECT string_agg(id || ':' || name || ':' || coalesce(qty::text, '-'), ',') FROM " + table)
          .Scalar(),
      "1:it's:5");
  // A value the server refuses keeps the record in its edit.
  q.First();
  q.Edit();
  // The table's CHECK wants qty to be 0 or more, so -1 is refused by the server and not by the
  // field.
  q.FieldByName("qty")->SetAsInteger(-1);
  try {
    q.Post();
    ADD_FAILURE() << "posted";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetErrorCode(), "23514");
  }
  // The refused post keeps both the edit state and the typed value, so a user can correct it.
  // Cancel then brings back the 5 posted before, and the server's row was never touched.
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_EQ(q.FieldByName("qty")->GetAsInteger(), -1);
  q.Cancel();
  EXPECT_EQ(q.FieldByName("qty")->GetAsInteger(), 5);
  EXPECT_EQ(admin->Exec("SELECT qty FROM " + table).Scalar(), "5");
}

TEST_F(PgQueryServer, PgQueryFromTheConnectionsCreateDataSet) {
  TPgConnection c(nullptr);
  Connect(c);
  // Declared after the connection, so the data set is freed while the connection it refers to
  // still exists.
  std::unique_ptr<TCustomKdDataSet> ds(c.CreateDataSet(nullptr));
  ASSERT_NE(dynamic_cast<TPgQuery*>(ds.get()), nullptr);
  EXPECT_EQ(ds->Connection(), &c);
  ds->SetSQL("SELECT 'x' AS v UNION ALL SELECT 'y'");
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 2);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Walks the record set's chain of blocks; the result shows how much of the query's data is held in
// memory at this moment.
int BlockCount(const TMemData& data) {
  int n = 0;
  for (TBlockHeader* b = data.FirstBlock(); b; b = b->Next) ++n;
  return n;
}

// Read forwards only, the query keeps the block it is on and the one being
// read: the rows go by in the server's order and record numbers go on
// counting; read both ways, every block stays.
TEST_F(PgQueryServer, PgQueryUniDirectionalFreesTheBlocksItPassed) {
  TPgConnection c(nullptr);
  Connect(c);
  for (bool uni : {true, false}) {
    SCOPED_TRACE(uni);
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.SetSQL("SELECT g, 'row ' || g AS t FROM generate_series(1, 5000) g ORDER BY g");
    q.FetchAll = false;
    // At 100 rows a block, 5000 rows fill 50 blocks, which is the lower limit expected below when
    // nothing is freed.
    q.SetFetchRows(100);
    q.SetUniDirectional(uni);
    q.Open();
    int n = 0, most = 0;
    for (; !q.Eof(); q.Next()) {
      ++n;
      ASSERT_EQ(q.Fields(0)->GetAsInteger(), n);
      ASSERT_EQ(q.Fields(1)->GetAsString(), "row " + std::to_string(n));
      // Freed blocks must not shift the numbering: row 4000 still answers 4000 though the blocks
      // before it are gone.
      ASSERT_EQ(q.RecNo(), n);
      // The peak is taken at each row, since a count after the loop would miss blocks that piled
      // up and were freed later.
      most = std::max(most, BlockCount(*q.PgIRecordSet()));
    }
    EXPECT_EQ(n, 5000);
    if (uni) {
      EXPECT_LE(most, 3);
      // The first block has been freed by now, so going back raises instead of showing a wrong
      // row.
      EXPECT_THROW(q.First(), EDatabaseError);
    } else {
      EXPECT_GE(most, 50);
      q.First();
      EXPECT_EQ(q.Fields(0)->GetAsInteger(), 1);
    }
  }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Each post is one statement on the server: an edit or a delete checks its
// own row count (no transaction around it), and the INSERT is parsed once
// for all the rows it posts.
TEST_F(PgQueryServer, PgQueryPostsOneStatementEach) {
  UseLogDb();
  const std::string table = "zel_pgq_onestatement";
  // The table has to live in the logged database, and a PostgreSQL session sees one database, so
  // admin cannot create it there.
  PgOracle logDb(FEnv->AdminConnInfo() + " dbname=" + kLogDb);
  ASSERT_TRUE(logDb
                  .Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                        " (id int PRIMARY KEY, name text); GRANT ALL ON " + table + " TO " + FEnv->TrustUser)
                  .Ok);
  zeltest::ServerLogSince(*admin, 0, &FMark);
  TPgConnection c(nullptr);
  Connect(c, kLogDb);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT id, name FROM " + table + " ORDER BY id");
  q.KeyFields = "id";
  q.Open();
  for (int i = 1; i <= 3; ++i) {
    q.Append();
    q.FieldByName("id")->SetAsInteger(i);
    q.FieldByName("name")->SetAsString("n" + std::to_string(i));
    q.Post();
  }
  // The cursor goes from the edited row 1 to row 2, which is deleted, so rows 1 and 3 remain.
  q.First();
  q.Edit();
  q.FieldByName("name")->SetAsString("first");
  q.Post();
  q.Next();
  q.Delete();
  EXPECT_EQ(logDb.Exec("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + table).Scalar(),
            "1:first,3:n3");
  // The message is built only when the expectation fails, and then the list has at least one line;
  // front() is therefore not reached on an empty list. The words are searched in whole lines, so
  // no table name or value here may contain them.
  for (const char* word : {"BEGIN", "COMMIT", "SAVEPOINT", "ROLLBACK"})
    EXPECT_TRUE(LoggedLines(word).empty()) << word << ": " << LoggedLines(word).front();
  // The three INSERTs ran one statement the server prepared once.
  std::set<std::string> names;
  for (const std::string& line : LoggedLines("INSERT INTO " + table)) {
    size_t at = line.find("execute ");
    ASSERT_NE(at, std::string::npos) << line;
    // Cuts out the part from "execute " up to the next colon, which holds the statement's name.
    // Three runs under one name leave one entry in the set.
    names.insert(line.substr(at, line.find(':', at) - at));
  }
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(LoggedLines("INSERT INTO " + table).size(), 3u);
  // The edit and the delete: each one statement that counts its rows first.
  EXPECT_EQ(
      LoggedLines("WITH zel_one AS (SELECT 1 / CAST(count(*) = 1 AS integer) AS ok FROM " + table).size(),
      2u);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The query's command is an SQL component on the query's connection: it
// runs the query's statement with the query's parameter values.
TEST_F(PgQueryServer, PgQueryCommandIsAnSqlComponentOnItsConnection) {
  const std::string table = "zel_pgq_command";
  ASSERT_TRUE(admin
                  ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                         " (v int, s text); GRANT ALL ON " + table + " TO " + FEnv->TrustUser)
                  .Ok);
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("INSERT INTO " + table + " VALUES (:v, :s)");
  q.ParamByName("v")->SetAsInteger(7);
  q.ParamByName("s")->SetAsString("it's");
  // Command() answers with a base class reference; the cast shows that the object behind it is the
  // PostgreSQL component.
  auto* command = dynamic_cast<TPgSQL*>(&q.Command());
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->Connection(), &c);
  EXPECT_EQ(command->Owner(), nullptr) << "not a component of the form";
  command->Execute();
  EXPECT_EQ(command->RowsAffected(), 1);
  // The value changes after the command was first handed out. Asking again gives the same object,
  // and the row with 8 shows that the new value reached it.
  q.ParamByName("v")->SetAsInteger(8);
  EXPECT_EQ(&q.Command(), command);
  q.Command().Execute();
  EXPECT_EQ(admin->Exec("SELECT string_agg(v || ':' || s, ',' ORDER BY v) FROM " + table).Scalar(),
            "7:it's,8:it's");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// StrictUpdate through the one-statement form: an edit or a delete whose
// key matches two rows, or none, raises with the count and changes nothing;
// one row is changed as psql then reads it.
TEST_F(PgQueryServer, PgQueryStrictUpdateChangesNothingUnlessOneRowMatches) {
  // The table has no primary key, so n = 1 can stand twice and KeyFields can name a column that is
  // not unique. The statement sent divides 1 by the test count(*) = 1 cast to an integer: for one
  // row that is 1 / 1, for none or two it is 1 / 0, which fails the whole statement before a row
  // is changed.
  const std::string table = "zel_pgq_strict";
  ASSERT_TRUE(admin
                  ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                         " (n int, v text); INSERT INTO " + table +
                         " VALUES (1, 'a'), (1, 'a'), (2, 'b'), (3, 'c'); " + "GRANT ALL ON " + table +
                         " TO " + FEnv->TrustUser)
                  .Ok);
  auto rows = [&] {
    return admin->Exec("SELECT string_agg(n || v, ',' ORDER BY n, v) FROM " + table).Scalar();
  };
  TPgConnection c(nullptr);
  Connect(c);
  TPgQuery q(nullptr);
  q.SetConnection(&c);
  q.SetSQL("SELECT n, v FROM " + table + " ORDER BY n");
  q.KeyFields = "n";
  q.Open();
  // Runs an action that must raise and looks for the row count in the message. Falling through
  // without an error is a failure too, otherwise a silent update would pass.
  auto expectFound = [&](const std::function<void()>& action, const char* found) {
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(String(e.what()).find(found), String::npos) << e.what();
    }
  };
  ASSERT_EQ(q.FieldByName("n")->GetAsInteger(), 1);
  q.Edit();
  q.FieldByName("v")->SetAsString("x");
  expectFound([&] { q.Post(); }, "Found 2 records");
  // The refused post leaves the record in its edit, so it is cancelled before the delete is tried.
  q.Cancel();
  expectFound([&] { q.Delete(); }, "Found 2 records");
  EXPECT_EQ(rows(), "1a,1a,2b,3c");
  // Another session removed the row first.
  ASSERT_TRUE(q.Locate("n", Variant(int32_t(2))));
  // The query read this row at its open and still holds it, so Locate finds it although the server
  // has it no longer. That gives the count of 0.
  ASSERT_TRUE(admin->Exec("DELETE FROM " + table + " WHERE n = 2").Ok);
  q.Edit();
  q.FieldByName("v")->SetAsString("x");
  expectFound([&] { q.Post(); }, "Found 0 records");
  q.Cancel();
  expectFound([&] { q.Delete(); }, "Found 0 records");
  EXPECT_EQ(rows(), "1a,1a,3c");
  // A single match, so the same calls that were refused above now go through, and each is checked
  // in the table at once.
  ASSERT_TRUE(q.Locate("n", Variant(int32_t(3))));
  q.Edit();
  q.FieldByName("v")->SetAsString("z");
  q.Post();
  EXPECT_EQ(rows(), "1a,1a,3z");
  q.Delete();
  EXPECT_EQ(rows(), "1a,1a");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Edits of a read-only query, or of a result that comes from no table,
// raise the layer's error and leave the data set browsing.
TEST_F(PgQueryServer, PgQueryEditsOfReadOnlyOrComputedResultsRaise) {
  const std::string table = "zel_pgq_readonly";
  ASSERT_TRUE(admin
                  ->Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                         " (id int PRIMARY KEY, s text); " + "INSERT INTO " + table +
                         " VALUES (1, 'a'); GRANT ALL ON " + table + " TO " + FEnv->TrustUser)
                  .Ok);
  TPgConnection c(nullptr);
  Connect(c);
  // Two different reasons lead to the same error: the flag on a query whose table could be edited,
  // and a result without a table though the flag is off.
  struct Case {
    std::string sql;
    bool readOnly;
  } cases[] = {{"SELECT id, s FROM " + table, true}, {"SELECT 1 AS id, 'a' AS s", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.SetSQL(k.sql);
    q.ReadOnly = k.readOnly;
    q.Open();
    for (const std::function<void()>& edit :
         std::vector<std::function<void()>>{[&] { q.Edit(); }, [&] { q.Append(); }, [&] { q.Delete(); }}) {
      try {
        edit();
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(String(e.what()), LoadResString(SDataSetReadOnly));
      }
      // Checked after each attempt, since a data set left in edit or insert would make the next
      // attempt start from another state.
      EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
    }
  }
  // One row with its old text proves that none of the refused calls reached the server's table.
  EXPECT_EQ(admin->Exec("SELECT count(*) || ':' || min(s) FROM " + table).Scalar(), "1:a");
}

}  // namespace
}  // namespace zel
