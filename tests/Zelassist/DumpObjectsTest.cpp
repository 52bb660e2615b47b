// The statement texts of the dump's later sections over canned catalog rows:
// the PostgreSQL and Redshift forms, with and without DROP statements.
#include <gtest/gtest.h>

#include "Zeldumpobjects.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// Quote leaves plain lower-case names bare and quotes the others, which is why the expected texts
// show o but "O".
TDumpForm Form(bool redshift, bool drop) {
  TDumpForm form;
  form.Redshift = redshift;
  form.Drop = drop;
  form.Quote = [](const String& name) { return PgSQLInfo().QuoteIfNeed(name); };
  return form;
}

// The lines of a piece list joined with "|" ("" pieces kept as "|").
std::string Text(const TDumpPieces& pieces) {
  // Every piece ends in "|" and a Block piece starts with "#". An empty piece is a lone "|", so
  // "|a;||b;|" stands for four pieces: empty, "a;", empty, "b;". The block mark has to show, since
  // a block's text may itself hold semicolons.
  std::string out;
  for (const TDumpPiece& p : pieces) out += (p.Block ? "#" : "") + p.Text + "|";
  return out;
}

TEST(DumpObjectsText, Sequences) {
  TSequenceRow plain;
  plain.Name = "s";
  plain.Owner = "o";
  // The largest int64 is the default maximum of an ascending sequence, so no MAXVALUE is expected.
  plain.MaxValue = INT64_MAX;
  EXPECT_EQ(Text(SequenceStatements(plain, Form(false, false))),
            "|CREATE SEQUENCE s;||ALTER TABLE s OWNER TO o;||SELECT pg_catalog.setval('s', 1, false);|");

  // For a descending sequence the defaults are a minimum of INT64_MIN, a maximum of -1 and a start
  // at that maximum. All are set here, so only INCREMENT BY -1 remains. With Called true, setval
  // makes the next value -4, not -3.
  TSequenceRow down;
  down.Name = "d";
  down.Owner = "o";
  down.TypeName = "int8";
  down.Increment = -1;
  down.MinValue = INT64_MIN;
  down.MaxValue = -1;
  down.Start = -1;
  down.HasStart = true;
  down.LastValue = -3;
  down.Called = true;
  EXPECT_EQ(Text(SequenceStatements(down, Form(false, true))),
            "|DROP SEQUENCE IF EXISTS d;||CREATE SEQUENCE d INCREMENT BY -1;||ALTER TABLE d OWNER TO o;||"
            "SELECT pg_catalog.setval('d', -3, true);|");

  // A name with a quote and a semicolon stays one literal in setval.
  TSequenceRow odd;
  odd.Name = "s;'q\"";
  odd.Owner = "O";
  odd.TypeName = "int4";
  // The start differs from the minimum of 50, where an ascending sequence would begin by default,
  // so START WITH is written. Called is not set, so setval gets false and the next value is 200
  // itself.
  odd.Start = 100;
  odd.HasStart = true;
  odd.Increment = 7;
  odd.MinValue = 50;
  odd.MaxValue = 1000;
  odd.Cache = 5;
  odd.Cycled = true;
  odd.LastValue = 200;
  odd.OwnedTable = "T";
  odd.OwnedColumn = "c c";
  // The name is quoted twice over for setval: first as an identifier, doubling the double quote,
  // then as a literal, doubling the single quote. The Redshift form drops without IF EXISTS.
  EXPECT_EQ(
      Text(SequenceStatements(odd, Form(true, true))),
      "|DROP SEQUENCE \"s;'q\"\"\";||CREATE SEQUENCE \"s;'q\"\"\" AS integer START WITH 100 INCREMENT BY 7 "
      "MINVALUE 50 MAXVALUE 1000 CACHE 5 CYCLE;||ALTER TABLE \"s;'q\"\"\" OWNER TO \"O\";||ALTER SEQUENCE "
      "\"s;'q\"\"\" OWNED BY \"T\".\"c c\";||SELECT pg_catalog.setval('\"s;''q\"\"\"', 200, false);|");
}

// A row that tests copy and alter. The mode letters i, b and v become IN, INOUT and VARIADIC.
// ArgNames is one shorter than ArgTypes, so the last argument is written without a name, and an
// empty entry in ArgDefaults means no DEFAULT. The source holds both $BODY$ and $_BODY$, which
// forces the body quote on to $__BODY$.
TRoutineRow Function() {
  TRoutineRow r;
  r.Name = "f";
  r.Owner = "o";
  r.Language = "plpgsql";
  r.Volatility = 's';
  r.Strict = true;
  r.ReturnType = "integer";
  r.ArgTypes = {"integer", "text", "integer[]"};
  r.ArgModes = {"i", "b", "v"};
  r.ArgNames = {"a", "B b"};
  r.ArgDefaults = {"", "'x'::text", ""};
  r.InputTypes = "integer, text, integer[]";
  r.Source = "BEGIN RETURN '$BODY$ $_BODY$'; END";
  return r;
}

TEST(DumpObjectsText, RoutineForms) {
  TRoutineRow f = Function();
  // DROP and ALTER name the function by its input types alone, while CREATE spells out modes,
  // names and defaults.
  EXPECT_EQ(
      Text(RoutineStatements(f, Form(false, true))),
      "|DROP FUNCTION IF EXISTS f(integer, text, integer[]);||CREATE FUNCTION f(IN a integer, INOUT \"B b\" "
      "text DEFAULT 'x'::text, VARIADIC integer[])|  RETURNS integer AS|#$__BODY$BEGIN RETURN '$BODY$ "
      "$_BODY$'; END$__BODY$|  LANGUAGE plpgsql STABLE STRICT;||ALTER FUNCTION f(integer, text, integer[]) "
      "OWNER TO o;|");
  // The same row in Redshift form becomes a PROCEDURE, and its DROP repeats the full argument
  // list. RETURNS and the volatility are gone, STRICT stays, and the last piece is empty where
  // PostgreSQL has the owner. The body contains single dollars but no "$$", so the short quote
  // will do.
  EXPECT_EQ(
      Text(RoutineStatements(f, Form(true, true))),
      "|DROP PROCEDURE f(IN a integer, INOUT \"B b\" text DEFAULT 'x'::text, VARIADIC integer[]);||CREATE "
      "PROCEDURE f(IN a integer, INOUT \"B b\" text DEFAULT 'x'::text, VARIADIC integer[])|AS|#$$BEGIN "
      "RETURN "
      "'$BODY$ $_BODY$'; END$$|  LANGUAGE plpgsql STRICT;||");

  // A procedure: no RETURNS, volatility or STRICT; its own DROP and owner.
  TRoutineRow p = Function();
  p.Kind = 'p';
  p.SecurityDefiner = true;
  p.Source = "BEGIN END";
  EXPECT_EQ(
      Text(RoutineStatements(p, Form(false, true))),
      "|DROP PROCEDURE IF EXISTS f(integer, text, integer[]);||CREATE PROCEDURE f(IN a integer, INOUT \"B "
      "b\" "
      "text DEFAULT 'x'::text, VARIADIC integer[])|  AS|#$BODY$BEGIN END$BODY$|  LANGUAGE plpgsql SECURITY "
      "DEFINER;||ALTER PROCEDURE f(integer, text, integer[]) OWNER TO o;|");

  // TABLE columns leave the argument list; a SQL-standard body follows the
  // attributes; a quoted language is an identifier.
  TRoutineRow t;
  t.Name = "t";
  t.Owner = "o";
  t.Language = "Lang\"x";
  t.ReturnsSet = true;
  // Once there are TABLE columns, they replace "SETOF record" in the RETURNS clause.
  t.ReturnType = "record";
  t.ArgTypes = {"integer", "integer", "text"};
  t.ArgModes = {"i", "t", "t"};
  t.ArgNames = {"n", "x", "y"};
  t.InputTypes = "integer";
  // This body is code, not a string, so it gets no dollar quotes, and the closing semicolon comes
  // after END.
  t.SqlBody = "BEGIN ATOMIC\n SELECT 1, 'a';\nEND";
  EXPECT_EQ(Text(RoutineStatements(t, Form(false, false))),
            "|CREATE FUNCTION t(IN n integer)|  RETURNS TABLE(x integer, y text)|  LANGUAGE \"Lang\"\"x\" "
            "VOLATILE|#BEGIN ATOMIC\n SELECT 1, 'a';\nEND;||ALTER FUNCTION t(integer) OWNER TO o;|");
  t.ArgModes = {"i", "x"};
  EXPECT_THROW(RoutineStatements(t, Form(false, false)), EAssertionFailed);

  // The flag chooses between $BODY$ and the short $$ as the first candidate. Underscores go in
  // after the first dollar until the quote no longer clashes with the body.
  EXPECT_EQ(BodyQuote("no quote", false), "$BODY$");
  EXPECT_EQ(BodyQuote("a $$ b", true), "$_$");
  // The body's end and the closing quote must not make the quote early.
  EXPECT_EQ(BodyQuote("SELECT 1 -- $BODY", false), "$_BODY$");
  // A body ending in "$" followed by "$$" would read "$$$", and its first two dollars would close
  // the string one character too soon.
  EXPECT_EQ(BodyQuote("x $", true), "$_$");
  // Empty text means no elements, whereas a quoted empty string between commas is an element of
  // its own.
  EXPECT_EQ(SplitCatalogList("", ','), std::vector<String>{});
  EXPECT_EQ(SplitCatalogList("a,\"\",b", ','), (std::vector<String>{"a", "", "b"}));
}

TEST(DumpObjectsText, RoutineAttributes) {
  TRoutineRow f;
  f.Name = "f";
  f.Owner = "o";
  f.Language = "sql";
  f.ReturnType = "integer";
  f.ReturnsSet = true;
  f.Volatility = 'i';
  f.Leakproof = true;
  f.Parallel = 's';
  f.Cost = "5";
  f.Rows = "7";
  f.Support = "s.supp";
  f.Source = "SELECT 1";
  // A name list takes one literal per name; other values one literal, a
  // quote or a semicolon kept inside it.
  f.Config = {"search_path=\"My S\", public", "work_mem=2MB", "application_name=a'; DROP TABLE t; --"};
  // The quotes around My S belong to the list syntax and are removed before each name becomes a
  // literal. In application_name the single quote is doubled, so the DROP TABLE text stays inside
  // the value.
  EXPECT_EQ(Text(RoutineStatements(f, Form(false, false))),
            "|CREATE FUNCTION f()|  RETURNS SETOF integer AS|#$BODY$SELECT 1$BODY$|  LANGUAGE sql IMMUTABLE "
            "LEAKPROOF PARALLEL SAFE COST 5 ROWS 7 SUPPORT s.supp SET search_path TO 'My S', 'public' SET "
            "work_mem TO '2MB' SET application_name TO 'a''; DROP TABLE t; --';||ALTER FUNCTION f() OWNER TO "
            "o;|");
  // The server's defaults are left out: cost 100 (1 for C and internal),
  // 1000 rows, parallel unsafe, no support function.
  f.Leakproof = false;
  f.Parallel = 'u';
  f.Cost = "100";
  f.Rows = "1000";
  f.Support = "-";
  f.Config.clear();
  // ReturnsSet is still true, so ROWS is missing here only because 1000 is the default.
  EXPECT_EQ(Text(RoutineStatements(f, Form(false, false))),
            "|CREATE FUNCTION f()|  RETURNS SETOF integer AS|#$BODY$SELECT 1$BODY$|  LANGUAGE sql "
            "IMMUTABLE;||ALTER FUNCTION f() OWNER TO o;|");
  // A C routine names its library and symbol; its default cost is 1.
  TRoutineRow c = f;
  c.Language = "c";
  c.ReturnsSet = false;
  c.ReturnType = "void";
  c.Cost = "1";
  // With a library given, the block holds two literals, library and symbol, instead of a
  // dollar-quoted body. The single quote in the path is doubled.
  c.ObjectFile = "$libdir/o'x";
  c.Source = "sym";
  EXPECT_EQ(Text(RoutineStatements(c, Form(false, false))),
            "|CREATE FUNCTION f()|  RETURNS void AS|#'$libdir/o''x', 'sym'|  LANGUAGE c IMMUTABLE;||ALTER "
            "FUNCTION f() OWNER TO o;|");
  // An ObjectFile of "-" means no library, so the source is written as a body again. A cost of 100
  // now has to be printed, because the default for this language is 1.
  c.Language = "internal";
  c.ObjectFile = "-";
  c.Cost = "100";
  EXPECT_EQ(Text(RoutineStatements(c, Form(false, false))),
            "|CREATE FUNCTION f()|  RETURNS void AS|#$BODY$sym$BODY$|  LANGUAGE internal IMMUTABLE COST "
            "100;||ALTER FUNCTION f() OWNER TO o;|");
  // A procedure takes SET but none of a function's attributes.
  TRoutineRow p = f;
  // The copy also inherits the immutable volatility and the set result from f, and neither may
  // show in the text.
  p.Kind = 'p';
  p.Leakproof = true;
  p.Cost = "5";
  p.Config = {"work_mem=3MB"};
  EXPECT_EQ(Text(RoutineStatements(p, Form(false, false))),
            "|CREATE PROCEDURE f()|  AS|#$BODY$SELECT 1$BODY$|  LANGUAGE sql SET work_mem TO '3MB';||ALTER "
            "PROCEDURE f() OWNER TO o;|");
}

// The routines' catalog query names only what each server's catalog has.
TEST(DumpObjectsText, RoutineQueryPerServer) {
  // Substrings that the query for a server of this version must and must not contain.
  struct Case {
    int major, minor;
    std::vector<const char*> present, absent;
  } cases[] = {
      {8,
       0,
       {"null as proallargtypes", "0 AS pronargdefaults", "null AS procost"},
       {"proiswindow", "p.pronargdefaults", "p.procost", "proconfig", "p.proleakproof", "p.proparallel",
        "p.prosupport", "p.prokind", "prosqlbody", "p.proallargtypes"}},
      {8,
       3,
       {"p.proallargtypes", "p.procost, p.prorows", "array_upper(p.proconfig, 1)"},
       {"proiswindow", "p.pronargdefaults", "p.proleakproof", "p.proparallel", "p.prosupport", "p.prokind"}},
      {9,
       0,
       {"p.proiswindow", "p.pronargdefaults", "false AS proleakproof"},
       {"p.proleakproof", "p.proparallel", "p.prosupport", "p.prokind", "prosqlbody"}},
      {10, 0, {"p.proleakproof", "p.proparallel", "null AS prosupport"}, {"p.prokind", "p.prosupport"}},
      {15,
       0,
       {"p.prokind IN ('f', 'p')", "p.prosupport", "pg_get_function_sqlbody"},
       {"proiswindow", "proisagg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // The callback answers whether the server is at least the version asked for. For 8.3, a
    // question about 8.4 gets false; for 10.0, one about 9.6 gets true, as the higher major number
    // decides before the minor is looked at.
    const String sql = RoutineCatalogQuery(
        [&](int major, int minor) { return c.major > major || (c.major == major && c.minor >= minor); },
        "'s'", "");
    for (const char* text : c.present) EXPECT_NE(sql.find(text), String::npos) << text << " in " << sql;
    // The "p." matters in many of these: a column the server lacks is still selected as a constant
    // under the same name, as in "null AS prosupport", so the bare name would be found.
    for (const char* text : c.absent) EXPECT_EQ(sql.find(text), String::npos) << text << " in " << sql;
    EXPECT_NE(sql.find("AND n.nspname IN ('s')"), String::npos);
  }
}

TEST(DumpObjectsText, ViewAndTriggerStates) {
  TViewRow m;
  m.Name = "M;v";
  m.Owner = "o";
  // The trailing semicolon must go, because WITH NO DATA follows the query of a materialized view.
  // The leading blank is kept.
  m.Definition = " SELECT 1;";
  m.Materialized = true;
  m.Options = "fillfactor='70'";
  EXPECT_EQ(
      Text(ViewStatements(m, Form(false, true))),
      "|DROP MATERIALIZED VIEW IF EXISTS \"M;v\";||CREATE MATERIALIZED VIEW \"M;v\" WITH (fillfactor='70') "
      "AS|# SELECT 1\r\nWITH NO DATA;||ALTER MATERIALIZED VIEW \"M;v\" OWNER TO o;|");
  // The same row as an ordinary view: no WITH NO DATA, and the owner is set through ALTER TABLE.
  m.Materialized = false;
  m.Options = "check_option='local', security_barrier='true'";
  EXPECT_EQ(Text(ViewStatements(m, Form(true, false))),
            "|CREATE VIEW \"M;v\" WITH (check_option='local', security_barrier='true') AS|# SELECT 1;||ALTER "
            "TABLE \"M;v\" OWNER TO o;|");
  // The state letters are those of pg_trigger. CREATE TRIGGER leaves a trigger in state O, so only
  // the other three need an ALTER TABLE after it.
  struct Case {
    char state;
    const char* text;
  } cases[] = {{'O', "|#CREATE TRIGGER g;|"},
               {'D', "|#CREATE TRIGGER g;|ALTER TABLE \"T t\" DISABLE TRIGGER g;|"},
               {'R', "|#CREATE TRIGGER g;|ALTER TABLE \"T t\" ENABLE REPLICA TRIGGER g;|"},
               {'A', "|#CREATE TRIGGER g;|ALTER TABLE \"T t\" ENABLE ALWAYS TRIGGER g;|"}};
  for (const Case& c : cases)
    EXPECT_EQ(Text(TriggerStatements("T t", "g", "CREATE TRIGGER g", Form(false, false), c.state)), c.text);
}

TEST(DumpObjectsText, DropAndRedshiftForms) {
  // Expected texts with DROP on. PostgreSQL gets IF EXISTS, and ONLY when a constraint is added;
  // the Redshift texts have neither.
  struct Case {
    bool redshift;
    const char* view;
    const char* constraint;
    const char* trigger;
    const char* index;
  } cases[] = {
      {false,
       "|DROP VIEW IF EXISTS \"V;\";||CREATE VIEW \"V;\" AS|# SELECT 1;||ALTER TABLE \"V;\" OWNER TO o;|",
       "|ALTER TABLE t DROP CONSTRAINT IF EXISTS c;||ALTER TABLE ONLY t ADD CONSTRAINT c|#CHECK (a > 0);|",
       "|DROP TRIGGER IF EXISTS g ON t;||#CREATE TRIGGER g;|", "|DROP INDEX IF EXISTS i;||#CREATE INDEX i;|"},
      {true, "|DROP VIEW \"V;\";||CREATE VIEW \"V;\" AS|# SELECT 1;||ALTER TABLE \"V;\" OWNER TO o;|",
       "|ALTER TABLE t DROP CONSTRAINT c;||ALTER TABLE t ADD CONSTRAINT c|#CHECK (a > 0);|",
       "|DROP TRIGGER g ON t;||#CREATE TRIGGER g;|", "|DROP INDEX i;||#CREATE INDEX i;|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redshift ? "redshift" : "postgresql");
    TDumpForm form = Form(c.redshift, true);
    EXPECT_EQ(Text(ViewStatements("V;", "o", " SELECT 1", form)), c.view);
    EXPECT_EQ(Text(ConstraintStatements("t", "c", "CHECK (a > 0)", form)), c.constraint);
    EXPECT_EQ(Text(TriggerStatements("t", "g", "CREATE TRIGGER g", form)), c.trigger);
    EXPECT_EQ(Text(IndexStatements("i", "CREATE INDEX i", form)), c.index);
    // One text serves both forms, as DROP DEFAULT takes no IF EXISTS. The backslash in the default
    // must come through unchanged.
    EXPECT_EQ(Text(DefaultStatements("t", "c", "'a\\b'::text", form)),
              "|ALTER TABLE t ALTER COLUMN c DROP DEFAULT;||ALTER TABLE t ALTER COLUMN c|#SET DEFAULT "
              "'a\\b'::text;|");
  }
  // Without the drop option only the CREATE text.
  EXPECT_EQ(Text(IndexStatements("i", "CREATE INDEX i", Form(false, false))), "|#CREATE INDEX i;|");
}

// The expected order is that of a depth-first walk which places an item after its needs: 0 leads
// to 2 and then 1, giving 1, 2, 0. From 3 it reaches 4, whose need for 3 is already under way and
// is passed over, so 4 comes before 3.
TEST(DumpObjectsText, DependencyOrder) {
  // 0 needs 2, 2 needs 1; 3 and 4 need each other (kept as given).
  EXPECT_EQ(DependencyOrder({{2}, {}, {1}, {4}, {3}}), (std::vector<size_t>{1, 2, 0, 4, 3}));
  // Without dependencies the given order must be preserved.
  EXPECT_EQ(DependencyOrder({{}, {}, {}}), (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
