// The script component against the scratch cluster: the same statements as
// psql sends for the same file (the server's statement log), the same
// database afterwards (pg_dump), errors at their lines with the server's
// SQLSTATEs, and the error actions.
#include <gtest/gtest.h>

#include "ScriptSupport.h"
#include "Zelbatchrunner/Zelbatchrunner.h"
#include "Zelportal/PgSQL.h"
#include "support/SqlState.h"

using namespace zel;
using namespace zeltest;

namespace {

// Edge cases of statement ends, each where psql puts it.
const char* const Corpus = R"SQL(-- A corpus of statement ends.
CREATE TABLE t (id int PRIMARY KEY, v text);
;
;;
/* a comment alone */;
INSERT INTO t VALUES (1, 'a;b'), (2, 'it''s;'); -- ; after it
INSERT INTO t VALUES (3, E'\';'), (4, E'tab\there;\\');
INSERT INTO t VALUES (5, $$dollar ; $$), (6, $a$ $b$ ; $b$ $$ ; $a$), (7, $_x1$;$_x1$);
INSERT INTO t VALUES (8, 'a\');
SET standard_conforming_strings = off;
INSERT INTO t VALUES (9, 'b\'; still inside');
INSERT INTO t VALUES (10, 'c\\');
SET standard_conforming_strings = on;
INSERT INTO t VALUES (11, 'd\');
INSERT INTO t VALUES (12, U&'\0041;' UESCAPE '!'), (13, U&'!0042;' UESCAPE '!');
CREATE TABLE "a;b" ("c;d" int);
INSERT INTO "a;b" VALUES (1) -- ; inside a line comment
;
INSERT INTO t /* nested /* ; */ still ; */ VALUES (14, 'x');
CREATE TABLE log (n int);
CREATE RULE r AS ON INSERT TO "a;b" DO ALSO (INSERT INTO log VALUES (1); INSERT INTO log VALUES (2));
INSERT INTO "a;b" VALUES (2);
CREATE FUNCTION atomic_f(x int) RETURNS int LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN x > 0 THEN 1 ELSE 0 END;
END;
CREATE OR REPLACE PROCEDURE atomic_p() LANGUAGE sql BEGIN ATOMIC INSERT INTO log VALUES (3); INSERT INTO log VALUES (4); END;
CALL atomic_p();
DO $do$ BEGIN INSERT INTO log VALUES (5); RAISE NOTICE 'a ; b'; END $do$;
DO LANGUAGE plpgsql $$ DECLARE s text := $q$;$q$; BEGIN INSERT INTO t VALUES (15, s); END $$;
INSERT INTO t VALUES (16, E'multi
\\line one;
\line two');
INSERT INTO t VALUES (17, 'con'
  'tinued;'), (18, E'esc'
-- a comment between the parts
'aped;');
SELECT 1 AS "x;""y"; SELECT 2; SELECT (3

);
CREATE VIEW w AS SELECT id, v FROM t WHERE v <> ';';
CREATE TABLE arr (a int[]); INSERT INTO arr VALUES ('{1,2,3}'); SELECT a[1:2], a[2:] FROM arr;
SELECT ARRAY['r'::"char", 'v'::"char"], (ARRAY[1, 2, 3])[2:3], ':x', 1 ::"int4";
SELECT 'final statement without delimiter'
)SQL";

// Runs one file through psql in one database and through the component in another, then compares
// what the server logged and what pg_dump shows. Two databases are needed because the corpus
// creates tables, functions and a view, which could not be created twice in the same one.
TEST(ScriptServer, CorpusRunsAsPsqlRunsIt) {
  // This macro brings env into scope, so it has to come before the first use of *env.
  ZEL_REQUIRE_SERVER(env);
  const std::string ours = Unique("zel_script_corpus_a"), theirs = Unique("zel_script_corpus_b");
  FreshDatabase(ours);
  FreshDatabase(theirs);
  std::string file = WriteFile("script_corpus.sql", Corpus);

  // psql goes first, as the reference. If it rejects the corpus there is nothing to compare with,
  // so the test stops here and shows psql's own error text.
  std::string err;
  ASSERT_EQ(Psql(*env, theirs, file, &err), 0) << err;

  TPgConnection connection(nullptr);
  Configure(connection, *env, ours);
  connection.Connect();
  // Counted after Connect and before ExecuteFile. Everything logged up to here belongs to opening
  // the session, and exactly that many entries are cut from the front of the log below.
  size_t before = LoggedStatements(*env, ours).size();  // the session's own set-up
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  script.ExecuteFile(file);
  connection.Disconnect();

  std::vector<std::string> mine = LoggedStatements(*env, ours);
  mine.erase(mine.begin(), mine.begin() + static_cast<ptrdiff_t>(before));
  // Empty entries are removed from psql's side only. Our list is compared unfiltered, so an empty
  // statement sent for one of the corpus's lone semicolons would show up as a difference.
  std::vector<std::string> reference = WithoutEmpty(LoggedStatements(*env, theirs));
  EXPECT_EQ(mine, reference);
  // Two empty lists would also be equal. This lower bound makes sure that statements were really
  // captured before the equality above counts as a result.
  EXPECT_GT(reference.size(), 30u);
  // The component's own counter has to agree with the log: a lone delimiter or a comment followed
  // by one does not count as a statement.
  EXPECT_EQ(script.StatementCount(), static_cast<int64_t>(reference.size()));

  // Schema and data are dumped separately, so a failure shows which of the two differs.
  EXPECT_EQ(Dump(*env, ours, "--schema-only"), Dump(*env, theirs, "--schema-only"));
  EXPECT_EQ(Dump(*env, ours, "--data-only"), Dump(*env, theirs, "--data-only"));
  DropDatabase(ours);
  DropDatabase(theirs);
}

// The same script from SQL, and statement by statement.
TEST(ScriptServer, ScriptTextAndExecuteNext) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = "zel_script_next";
  FreshDatabase(db);
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  script.SQL.SetText(
      "CREATE TABLE n (a int);\nINSERT INTO n VALUES (1);\n-- only a comment ;\nINSERT INTO n VALUES (2);");
  std::vector<int> lines;
  // Collects the script line on which each executed statement starts, counted from 1.
  script.AfterExecute = [&](TKdScript& s, const String&) { lines.push_back(s.StartLine()); };
  ASSERT_TRUE(script.ExecuteNext());
  ASSERT_TRUE(script.ExecuteNext());
  // The oracle does not use the component's connection. One row after two calls shows that
  // ExecuteNext runs a single statement per call, and that the first INSERT is already visible to
  // another session while the second has not run.
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT count(*) FROM n").Scalar(), "1");
  ASSERT_TRUE(script.ExecuteNext());
  // With no statement left the call returns false and does not throw.
  EXPECT_FALSE(script.ExecuteNext());
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 4}));
  // BeforeExecute may skip a statement or change it.
  script.BeforeExecute = [](TKdScript&, String& sql, bool& omit) {
    // Table n still exists from the first pass, so running the CREATE again would fail. Setting
    // omit passes over it and the script goes on.
    if (sql.find("CREATE") != String::npos) omit = true;
    // sql is a reference, and the text left in it is what runs, so the row becomes 20 instead of
    // 2.
    if (sql.find("(2)") != String::npos) sql = "INSERT INTO n VALUES (20);";
  };
  // Execute starts again from the first statement although ExecuteNext had reached the end. The
  // first pass left 1 and 2, this one adds 1 and the replaced 20, which gives "1,1,2,20".
  script.Execute();
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT string_agg(a::text, ',' ORDER BY a) FROM n").Scalar(),
            "1,1,2,20");
  connection.Disconnect();
  DropDatabase(db);
}

// One failing script and what must be true after it. Line counts from the top of the whole script,
// including the lines put in front of the case, not from the start of the failing statement.
struct BadScript {
  const char* Name;
  // A std::string and not a char pointer, because one case carries a NUL byte in the middle and a
  // C string would end there.
  std::string Script;
  int Line;              // of the error
  std::string SqlState;  // the server's, "" for our own error
  std::string Ran;       // the rows of t afterwards
};

// Bad input ends in the server's error (or ours) at its line; what came
// before has run, and nothing after it.
TEST(ScriptServer, BadInputStopsAtTheRightLine) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = "zel_script_bad";
  FreshDatabase(db);
  // The cases share one database, so each script first brings t back to the single row 1. These
  // are three lines, which makes 4 the first line of a case's own text; adding or removing a line
  // here shifts each expected Line below.
  const std::string head = "CREATE TABLE IF NOT EXISTS t (a int);\nTRUNCATE t;\nINSERT INTO t VALUES (1);\n";
  const std::vector<BadScript> cases = {
      {"syntax error on a later line", head + "SELECT\n  1 +\n  ;\nINSERT INTO t VALUES (2);", 6, "42601",
       "1"},
      {"unterminated literal", head + "INSERT INTO t VALUES (2);\nSELECT 'abc;\nINSERT INTO t VALUES (3);", 5,
       "42601", "1,2"},
      {"unterminated comment", head + "SELECT 1; /* open\n;", 4, "42601", "1"},
      {"lone dollar tag", head + "SELECT $x$ abc ;\n", 4, "42601", "1"},
      {"star slash without a comment", head + "SELECT 1 */ ;", 4, "42601", "1"},
      {"invalid UTF-8", head + "\n\nSELECT '\xff';", 6, "22021", "1"},
      {"NUL byte", head + "SELECT 'a" + std::string(1, '\0') + "';\nINSERT INTO t VALUES (2);", 4, "", "1"},
      {"meta-command", head + "\\set ON_ERROR_STOP\nINSERT INTO t VALUES (2);", 4, "", "1"},
      {"COPY FROM STDIN data", head + "COPY t FROM stdin;\n2\n\\.\nINSERT INTO t VALUES (3);", 4, "", "1"},
      {"runtime error", head + "INSERT INTO t VALUES (2);\nINSERT INTO t VALUES\n (1/0);", 5, "22012", "1,2"},
  };
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  for (const BadScript& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new script for each case, so no position or error line carries over; the connection is
    // shared and has to stay usable after each failure.
    TZelbatch script(nullptr);
    script.SetConnection(&connection);
    script.SQL.SetText(c.Script);
    String failed;
    // Keeps the text of the failing statement for the replay below. The action is left as it came
    // in, so Execute still throws.
    script.OnError = [&](TKdScript&, Exception&, const String& sql, TErrorAction&) { failed = sql; };
    try {
      script.Execute();
      ADD_FAILURE() << "no error";
    } catch (const EPgError& e) {
      EXPECT_EQ(e.SqlState(), c.SqlState) << e.GetMessage();
      // The server's own answer to the same text through libpq.
      PgResult r = OracleOn(*env, db).Exec(failed);
      // The replay sends the statement just as the script cut it. The same SQLSTATE from libpq
      // shows that the error comes from the text itself and not from the way the component sent
      // it.
      EXPECT_EQ(r.SqlState, c.SqlState);
    } catch (const EKdScriptError& e) {
      // Only cases with an empty SqlState may end here; an error the server should have reported
      // must not be replaced by one of ours.
      EXPECT_EQ(c.SqlState, "") << e.GetMessage();
      EXPECT_NE(e.GetMessage().find("Line " + std::to_string(c.Line) + ":"), String::npos) << e.GetMessage();
    }
    // ErrorLine can still be read after the exception has left Execute, for both kinds of error.
    EXPECT_EQ(script.ErrorLine(), c.Line);
    // Shows both halves of the rule: rows inserted before the error are there, and those of later
    // statements are not. The unterminated literal, for instance, leaves "1,2" without the 3.
    EXPECT_EQ(OracleOn(*env, db).Exec("SELECT string_agg(a::text, ',' ORDER BY a) FROM t").Scalar(), c.Ran);
  }
  connection.Disconnect();
  DropDatabase(db);
}

// COPY TO STDOUT has nowhere to put its rows: our error at its line, and
// the session (with its temporary table) goes on.
TEST(ScriptServer, CopyToStdoutKeepsTheSession) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = Unique("zel_script_copyout");
  FreshDatabase(db);
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  script.SQL.SetText(
      "CREATE TABLE t (a int);\nCREATE TEMP TABLE c (a int);\nINSERT INTO c VALUES (5);\n"
      "COPY c TO STDOUT;\ncopy (SELECT a FROM c) to stdout with (format csv);\nINSERT INTO t SELECT a FROM "
      "c;");
  std::vector<int> lines;
  script.OnError = [&](TKdScript& s, Exception& e, const String&, TErrorAction& action) {
    // The error has to be the script's own class. A server error here would mean that it was
    // reported in some other way than by the script refusing the COPY.
    EXPECT_NE(dynamic_cast<EKdScriptError*>(&e), nullptr) << e.GetMessage();
    lines.push_back(s.ErrorLine());
    // Without this the run would end at the first COPY, and neither the second one nor the final
    // INSERT would be reached.
    action = TErrorAction::eaContinue;
  };
  script.Execute();
  // The second COPY is written in lower case and copies from a query in parentheses, so both
  // spellings and both forms have to be recognised.
  EXPECT_EQ(lines, (std::vector<int>{4, 5}));
  // Table c is temporary and exists only in the session that created it. The 5 can reach t only if
  // that same session survived both errors; a reconnect would have lost c.
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT string_agg(a::text, ',') FROM t").Scalar(), "5");
  connection.Disconnect();
  DropDatabase(db);
}

TEST(ScriptServer, ErrorActions) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = "zel_script_actions";
  FreshDatabase(db);
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  const String text =
      "CREATE TABLE IF NOT EXISTS t (a int);\nTRUNCATE t;\nINSERT INTO t VALUES (1);\nINSERT INTO nowhere "
      "VALUES "
      "(0);\nINSERT INTO t VALUES (2);";
  // Reads t outside the script's connection, so checking the rows does not disturb the script's
  // position or its session.
  auto rows = [&] {
    return OracleOn(*env, db).Exec("SELECT string_agg(a::text, ',' ORDER BY a) FROM t").Scalar();
  };
  // Rows is the content of t as Execute leaves it, before any further ExecuteNext.
  struct {
    TErrorAction Action;
    std::string Rows;
  } cases[] = {{TErrorAction::eaFail, "1"},
               {TErrorAction::eaAbort, "1"},
               {TErrorAction::eaContinue, "1,2"},
               {TErrorAction::eaException, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    TZelbatch script(nullptr);
    script.SetConnection(&connection);
    script.SQL.SetText(text);
    int calls = 0;
    script.OnError = [&](TKdScript&, Exception& e, const String& sql, TErrorAction& action) {
      ++calls;
      // The action arrives preset to eaFail, which is therefore what a handler gets when it does
      // not touch it.
      EXPECT_EQ(action, TErrorAction::eaFail);
      // The handler receives the statement with its delimiter, without the line break that
      // precedes it in the script.
      EXPECT_EQ(sql, "INSERT INTO nowhere VALUES (0);");
      EXPECT_EQ(dynamic_cast<EPgError&>(e).SqlState(), "42P01");
      action = c.Action;
    };
    switch (c.Action) {
      case TErrorAction::eaFail:
        // eaFail passes the server's error on with its SQLSTATE, then rewinds the script, which
        // the next two checks show.
        EXPECT_THAT([&] { script.Execute(); }, ThrowsSqlState<EPgError>("42P01"));
        // Failed: the next run starts from the beginning.
        EXPECT_TRUE(script.ExecuteNext());
        EXPECT_EQ(script.StartLine(), 1);
        break;
      // The caller gets EAbort here in place of the server's error.
      case TErrorAction::eaAbort: EXPECT_THROW(script.Execute(), EAbort); break;
      case TErrorAction::eaContinue: EXPECT_NO_THROW(script.Execute()); break;
      case TErrorAction::eaException:
        EXPECT_THROW(script.Execute(), EPgError);
        EXPECT_EQ(rows(), "1");
        // The script kept its place: the next statement is the one after.
        EXPECT_TRUE(script.ExecuteNext());
        EXPECT_EQ(script.StartLine(), 5);
        EXPECT_EQ(rows(), "1,2");
        EXPECT_FALSE(script.ExecuteNext());
        break;
    }
    // One failure, one call: the ExecuteNext calls made after the error must not raise it again.
    EXPECT_EQ(calls, 1);
    // eaException has moved on to "1,2" by now and checked its rows on the way, so Rows no longer
    // applies to it. The comparison is for the two actions where nothing ran after Execute.
    if (c.Action != TErrorAction::eaException && c.Action != TErrorAction::eaFail) {
      EXPECT_EQ(rows(), c.Rows);
    }
  }
  connection.Disconnect();
  DropDatabase(db);
}

TEST(ScriptServer, ScanParams) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = "zel_script_params";
  FreshDatabase(db);
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  script.SQL.SetText("CREATE TABLE p (a int, b int, c text);\nINSERT INTO p VALUES (:v, :v, :w || '::x');");
  // With this on, :v and :w in the text become parameters, while the '::x' inside quotes stays
  // part of the literal.
  script.ScanParams = true;
  // Only v gets a value; w is left out on purpose to see what a name without a parameter turns
  // into.
  script.Params().Add("v")->SetAsInteger(42);
  script.Execute();
  // Both uses of :v receive 42. Since w is null and null || '::x' is null in SQL, c is null as
  // well, and coalesce makes that visible as the word null.
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT a || ',' || b || ',' || coalesce(c, 'null') FROM p").Scalar(),
            "42,42,null");
  // The missing one was added, null.
  ASSERT_NE(script.Params().FindParam("w"), nullptr);
  EXPECT_TRUE(script.Params().FindParam("w")->IsNull());
  // The statement ran through a PostgreSQL SQL component: PostgreSQL
  // parameters, one per name.
  auto* command = dynamic_cast<TPgSQL*>(&script.Command());
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(command->DistinctParams());
  // The INSERT has three markers but only two names, v and w, so with distinct parameters the
  // count is 2. It is asserted because the next line reads item 0.
  ASSERT_EQ(command->Params().Count(), 2);
  EXPECT_NE(dynamic_cast<TPgParam*>(command->Params().Items(0)), nullptr);

  // A text value reaches the server as it is, under either string rule:
  // quotes, backslashes and delimiters in it stay data.
  const std::string value = "it's \\'; DELETE FROM p; -- \\";
  // The same INSERT runs once under each setting. The setting changes in the middle of the script,
  // so the value has to arrive intact under the rule in force when its statement runs.
  script.SQL.SetText(
      "SET standard_conforming_strings = off;\nINSERT INTO p (c) VALUES (:s);\n"
      "SET standard_conforming_strings = on;\nINSERT INTO p (c) VALUES (:s);");
  script.Params().Add("s")->SetAsString(value);
  script.Execute();
  // The oracle passes the value as $1, so the expected text does not depend on any quoting either.
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT count(*) FROM p WHERE c = $1", {value}).Scalar(), "2");
  // One row from the first script and two from this one. A smaller number would mean that the
  // DELETE inside the value had been executed.
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT count(*) FROM p").Scalar(), "3");
  connection.Disconnect();
  DropDatabase(db);
}

TEST(ScriptServer, ProcessorAndDataSet) {
  ZEL_REQUIRE_SERVER(env);
  // Has no connection and no SQL yet: the processor of the right class must be there from the
  // start.
  TZelbatch fresh(nullptr);
  EXPECT_NE(dynamic_cast<TZelbatchrunner*>(&fresh.Processor()), nullptr);

  const std::string db = Unique("zel_script_dataset");
  FreshDatabase(db);
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  TPgQuery query(nullptr);
  query.SetConnection(&connection);
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  // With a data set attached, the rows of the final SELECT end up in query, where they can be read
  // after Execute returns.
  script.SetDataSet(&query);
  script.SQL.SetText("CREATE TABLE d (a int);\nINSERT INTO d VALUES (7), (8);\nSELECT a FROM d ORDER BY a;");
  script.Execute();
  // Asserted, since the record count and the field below only mean something on an open data set.
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.FieldByName("a")->GetAsInteger(), 7);
  query.Close();
  connection.Disconnect();
  DropDatabase(db);
}

// Every statement that returns rows opens the data set (and runs once);
// the others run through the command and leave it as it was.
TEST(ScriptServer, RowReturningStatementsOpenTheDataSet) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = Unique("zel_script_rows");
  FreshDatabase(db);
  TPgConnection connection(nullptr);
  Configure(connection, *env, db);
  TPgQuery query(nullptr);
  query.SetConnection(&connection);
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  script.SetDataSet(&query);
  script.SQL.SetText("CREATE TABLE r (a int);");
  script.Execute();
  // The order matters, because the cases work on the rows left by those before them: 7 is
  // inserted, becomes 8 and then 9, the case without an outer RETURNING makes it 10, and the next
  // one adds 20.
  struct {
    const char* Sql;
    // What counts is whether the whole statement returns rows, not which words occur in it. A
    // RETURNING inside a WITH part that feeds a plain INSERT gives the client nothing, so the data
    // set stays closed.
    bool Opens;
    // Taken from the statement's own output, so INSERT of 7 with RETURNING a * 2 expects 14
    // although the table holds 7.
    int First;  // the first row's first column when it opens
  } cases[] = {
      {"SELECT 5 AS a", true, 5},
      {"WITH x AS (SELECT 6 AS a) SELECT a FROM x", true, 6},
      {"WITH RECURSIVE x(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM x WHERE n < 3) SELECT max(n) FROM x",
       true, 3},
      {"INSERT INTO r VALUES (7) RETURNING a * 2", true, 14},
      {"UPDATE r SET a = a + 1 WHERE a = 7 RETURNING a", true, 8},
      {"WITH d AS (DELETE FROM r WHERE a = 8 RETURNING a) INSERT INTO r SELECT a + 1 FROM d RETURNING a",
       true, 9},
      {"WITH d AS (DELETE FROM r RETURNING a) INSERT INTO r SELECT a + 1 FROM d", false, 0},
      {"INSERT INTO r SELECT 20 WHERE EXISTS (SELECT 1 FROM r)", false, 0},
      {"VALUES (11)", true, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Closed before each case, so that Active afterwards speaks for this statement alone. A
    // statement without rows leaves the data set as it was, and an earlier result would otherwise
    // still be open.
    query.Close();
    script.SQL.SetText(c.Sql);
    script.Execute();
    ASSERT_EQ(query.Active(), c.Opens);
    if (c.Opens) {
      ASSERT_GT(query.FieldCount(), 0);
      EXPECT_EQ(query.Fields(0)->GetAsInteger(), c.First);
    }
  }
  // Each ran once: 7 became 8, then 9, then 10, and 20 was added.
  EXPECT_EQ(OracleOn(*env, db).Exec("SELECT string_agg(a::text, ',' ORDER BY a) FROM r").Scalar(), "10,20");
  query.Close();
  connection.Disconnect();
  DropDatabase(db);
}

// A form root whose methods the script's events name.
class TScriptForm : public TComponent {
public:
  using TComponent::TComponent;
  String ClassName() const override { return "TScriptForm"; }
  const TPublishedInfo* PublishedInfo() const override { return &Info(); }
  // Maps the names used in the component text to the methods, so "OnError = Failed" can be
  // resolved when a form is read and written out again. The names must match those that the form
  // test puts into its text. The static is built once, on the first call.
  static const TPublishedInfo& Info() {
    static const TPublishedInfo info{
        "TScriptForm",
        nullptr,
        {},
        {},
        {PublishedMethod("Before", &TScriptForm::Before), PublishedMethod("After", &TScriptForm::After),
         PublishedMethod("Failed", &TScriptForm::Failed)}};
    return info;
  }
  // Each handler adds one entry ending in "|", so Log shows which events fired and also their
  // order. The SQL text is recorded but not changed.
  void Before(TKdScript&, String& sql, bool&) { Log += "before " + sql + "|"; }
  void After(TKdScript& s, const String&) { Log += "after " + std::to_string(s.StartLine()) + "|"; }
  void Failed(TKdScript& s, Exception&, const String&, TErrorAction& action) {
    Log += "failed " + std::to_string(s.ErrorLine()) + "|";
    // Lets the script go on behind the failing statement, so that its last one can still open the
    // data set.
    action = TErrorAction::eaContinue;
  }
  String Log;
};

// A form with a script that refers to a connection and a data set written
// after it reads back with both references and its events, and the script
// runs on them.
TEST(ScriptServer, FormKeepsConnectionAndDataSet) {
  ZEL_REQUIRE_SERVER(env);
  const std::string db = Unique("zel_script_form");
  FreshDatabase(db);
  String text;
  {
    TScriptForm form(nullptr);
    form.Name = "Form";
    // Created before the connection and the data set, so the script is written first and names two
    // components that the reader has not met yet.
    auto* script = new TZelbatch(&form);
    script->Name = "Script";
    auto* connection = new TPgConnection(&form);
    connection->Name = "Conn";
    Configure(*connection, *env, db);
    auto* query = new TPgQuery(&form);
    query->Name = "Query";
    query->SetConnection(connection);
    script->SetConnection(connection);
    script->SetDataSet(query);
    script->SQL.SetText("CREATE TABLE f (a int);\nINSERT INTO nowhere VALUES (1);\nSELECT 3 AS a;");
    // Taken while the form still exists; the block then ends it, so the second form can only get
    // its state from this text.
    text = WriteComponentText(form);
  }
  EXPECT_NE(text.find("Connection = 'Conn'"), String::npos) << text;
  EXPECT_NE(text.find("DataSet = 'Query'"), String::npos) << text;
  // The insertion below also relies on this order. It looks for the first "    Connection =" in
  // the text, which has to be the script's line, since Query has a connection set too.
  EXPECT_LT(text.find("object Script"), text.find("object Conn")) << text;
  // The events, as the form's methods.
  text.insert(text.find("    Connection ="),
              "    BeforeExecute = Before\n    AfterExecute = After\n    OnError = Failed\n");

  TScriptForm back(nullptr);
  ReadComponentText(back, text);
  // Writing the form out again shows that the event is kept as a method name and not only as
  // something callable.
  EXPECT_NE(WriteComponentText(back).find("    OnError = Failed\n"), String::npos);
  auto* script = dynamic_cast<TZelbatch*>(back.FindComponent("Script"));
  auto* connection = dynamic_cast<TPgConnection*>(back.FindComponent("Conn"));
  auto* query = dynamic_cast<TPgQuery*>(back.FindComponent("Query"));
  ASSERT_TRUE(script && connection && query);
  // Compared by address: the reference has to be the very component read into this form, not
  // another one with the same name.
  EXPECT_EQ(script->GetConnection(), connection);
  EXPECT_EQ(script->GetDataSet(), query);
  // Nothing here calls Connect; running the script is enough to open the connection that was read
  // from the text.
  script->Execute();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->FieldByName("a")->GetAsInteger(), 3);
  // The failed statement has its "before" and "failed 2" but no "after", and the third one still
  // ran.
  EXPECT_EQ(back.Log,
            "before CREATE TABLE f (a int);|after 1|before INSERT INTO nowhere VALUES (1);|failed 2|"
            "before SELECT 3 AS a;|after 3|");
  query->Close();
  connection->Disconnect();

  // A name the form does not hold, or a component of another class, fails
  // the read at its line.
  struct {
    const char* Name;
    String Text;
    const char* Message;
  } bad[] = {
      {"missing",
       "object Form: TComponent\n  object Script: TZelbatch\n    Connection = 'Nowhere'\n  end\nend\n",
       "line 3: property Connection: component Nowhere not found"},
      {"wrong class",
       "object Form: TComponent\n  object Script: TZelbatch\n    DataSet = 'Conn'\n  end\n"
       "  object Conn: TPgConnection\n  end\nend\n",
       "line 3: property DataSet: Component Conn is a TPgConnection, not a TCustomPgDataSet"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Name);
    // A new root for each case, so what a failed read leaves behind cannot affect the next one.
    TComponent other(nullptr);
    try {
      ReadComponentText(other, c.Text);
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      EXPECT_NE(e.GetMessage().find(c.Message), String::npos) << e.GetMessage();
    }
  }
  DropDatabase(db);
}

// zel_script: the first failing statement stops it with the server's
// SQLSTATE, message and line; --continue reports each and goes on.
TEST(ScriptServer, ZelScriptProgram) {
#ifndef ZEL_SCRIPT_PROGRAM
  GTEST_SKIP() << "the examples are not built";
#else
  ZEL_REQUIRE_SERVER(env);
  const std::string db = Unique("zel_script_tool");
  FreshDatabase(db);
  const std::string file = WriteFile("tool.sql",
                                     "CREATE TABLE t (a int);\nINSERT INTO t VALUES (1);\n\nINSERT INTO t\n"
                                     "  SELECT a FROM nowhere;\nINSERT INTO t VALUES (2);\n");
  // The connection settings go in as environment variables in front of the command, so further
  // ones such as PGSSLMODE can simply be put before this string.
  const std::string run = "PGHOST=" + env->Host + " PGPORT=" + std::to_string(env->Port) +
                          " PGUSER=" + env->Admin + " PGDATABASE=" + db + " " + ZEL_SCRIPT_PROGRAM + " ";
  auto rows = [&] {
    return OracleOn(*env, db)
        .Exec("SELECT coalesce(string_agg(a::text, ',' ORDER BY a), '') FROM t")
        .Scalar();
  };
  int status = 0;
  // The order of the redirections matters: stderr is first joined to the captured output and only
  // then is stdout thrown away. The other way round, both would be lost.
  std::string err = zeltest::Run(run + ShellQuote(file) + " 2>&1 >/dev/null", &status);
  // The server's own answer to the failing statement, through libpq.
  PgResult reference = OracleOn(*env, db).Exec("INSERT INTO t\n  SELECT a FROM nowhere;");
  ASSERT_EQ(reference.SqlState, "42P01");
  // libpq's text: "ERROR:  <message>" and the line of the position.
  ASSERT_EQ(reference.Error.rfind("ERROR:  ", 0), 0u) << reference.Error;
  // 8 is the length of "ERROR:  " with its two spaces, and the message ends at the first line
  // break. For "ERROR:  abc" the break is at 11, and 11 - 8 = 3 characters give "abc".
  const std::string message = reference.Error.substr(8, reference.Error.find('\n') - 8);
  const std::string expected = file + ":5: ERROR 42P01: " + message;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, expected + "\n");
  EXPECT_EQ(rows(), "1");

  // The file creates t without IF NOT EXISTS, so with the old table in place the first statement
  // would fail too and add an error to the output.
  OracleOn(*env, db).Exec("DROP TABLE t");
  err = zeltest::Run(run + "--continue " + ShellQuote(file) + " 2>&1 >/dev/null", &status);
  // Continuing does not hide the failure: the later INSERT has run, yet the exit status is still
  // 1.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, expected + "\n");
  EXPECT_EQ(rows(), "1,2");

  const std::string good = WriteFile("tool_good.sql", "INSERT INTO t VALUES (3);");
  err = zeltest::Run(run + ShellQuote(good) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(rows(), "1,2,3");

  // The TLS the environment asks for: a server whose certificate cannot be
  // checked is refused and nothing runs; a required session is encrypted,
  // as the server sees it.
  err = zeltest::Run(
      "PGSSLMODE=verify-ca PGSSLROOTCERT=/nonexistent/root.crt " + run + ShellQuote(good) + " 2>&1", &status);
  EXPECT_EQ(status, 1) << err;
  // The same file added a 3 just before. A second 3 would show that it had run over the refused
  // connection.
  EXPECT_EQ(rows(), "1,2,3");
  // Adds the 4 only if the server lists this very session as encrypted. Over a plain connection
  // the SELECT finds no row and the INSERT still succeeds, so the exit status alone proves nothing
  // and the rows decide.
  const std::string tls = WriteFile(
      "tool_tls.sql", "INSERT INTO t SELECT 4 FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl;");
  err = zeltest::Run("PGSSLMODE=require " + run + ShellQuote(tls) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(rows(), "1,2,3,4");
  DropDatabase(db);
#endif
}

// pg_dump's INSERT form of a pgbench database makes the same database.
TEST(ScriptServer, PgDumpInsertsRoundTrip) {
  ZEL_REQUIRE_SERVER(env);
  const std::string src = "zel_script_bench_src", dst = "zel_script_bench_dst";
  DropDatabase(dst);
  {
    PgOracle admin;
    // FORCE ends sessions still open on a database left by an earlier run, which would otherwise
    // block the drop.
    admin.Exec("DROP DATABASE IF EXISTS " + src + " WITH (FORCE)");
    ASSERT_TRUE(admin.Exec("CREATE DATABASE " + src).Ok);
    ASSERT_TRUE(admin.Exec("CREATE DATABASE " + dst).Ok);
  }
  int status = 0;
  // Scale 1 already means 100,000 account rows, and with --inserts each becomes a statement of its
  // own, so this also runs a long script from a file.
  std::string out = zeltest::Run(PgBin + "pgbench -i -q -s 1 " + Conn(*env, src) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // Some text that needs care in a script.
  OracleOn(*env, src).Exec("UPDATE pgbench_branches SET filler = E'x\\\\y''z;\\n-- w'");
  // Dumped after the update, so the script contains a value with a backslash, a quote, a semicolon
  // and a line break followed by two dashes, any of which could mislead the search for a
  // statement's end.
  std::string dump = Dump(*env, src, "--inserts");
  std::string file = WriteFile("script_dump.sql", dump);

  TPgConnection connection(nullptr);
  Configure(connection, *env, dst);
  TZelbatch script(nullptr);
  script.SetConnection(&connection);
  script.ExecuteFile(file);
  connection.Disconnect();

  EXPECT_EQ(Dump(*env, dst, "--schema-only"), Dump(*env, src, "--schema-only"));
  for (const char* table : {"pgbench_accounts", "pgbench_branches", "pgbench_tellers", "pgbench_history"}) {
    // Reduces each table to its row count and one hash. Sorting by the row text makes the hash
    // independent of the order in which rows are stored. pgbench_history is empty after -i, and
    // coalesce turns its missing hash into '', giving "0:" instead of null.
    std::string q =
        std::string(
            "SELECT count(*) || ':' || coalesce(md5(string_agg(x::text, '|' ORDER BY x::text)), '') FROM ") +
        table + " x";
    EXPECT_EQ(OracleOn(*env, dst).Exec(q).Scalar(), OracleOn(*env, src).Exec(q).Scalar()) << table;
  }
  DropDatabase(src);
  DropDatabase(dst);
}

}  // namespace
