// The statement texts of the dump's later sections over canned catalog rows:
// the PostgreSQL and Redshift forms, with and without DROP statements.
#include <gtest/gtest.h>

#include "Zeldumpobjects.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

TDumpForm Form(bool redshift, bool drop) {
  TDumpForm form;
  form.Redshift = redshift;
  form.Drop = drop;
  form.Quote = [](const String& name) { return PgSQLInfo().QuoteIfNeed(name); };
  return form;
}

// The lines of a piece list joined with "|" ("" pieces kept as "|").
std::string Text(const TDumpPieces& pieces) {
  std::string out;
  for (const TDumpPiece& p : pieces) out += (p.Block ? "#" : "") + p.Text + "|";
  return out;
}

TEST(DumpObjectsText, Sequences) {
  TSequenceRow plain;
  plain.Name = "s";
  plain.Owner = "o";
  plain.MaxValue = INT64_MAX;
  EXPECT_EQ(Text(SequenceStatements(plain, Form(false, false))),
            "|CREATE SEQUENCE s;||ALTER TABLE s OWNER TO o;||SELECT pg_catalog.setval('s', 1, false);|");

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
  EXPECT_EQ(
      Text(SequenceStatements(odd, Form(true, true))),
      "|DROP SEQUENCE \"s;'q\"\"\";||CREATE SEQUENCE \"s;'q\"\"\" AS integer START WITH 100 INCREMENT BY 7 "
      "MINVALUE 50 MAXVALUE 1000 CACHE 5 CYCLE;||ALTER TABLE \"s;'q\"\"\" OWNER TO \"O\";||ALTER SEQUENCE "
      "\"s;'q\"\"\" OWNED BY \"T\".\"c c\";||SELECT pg_catalog.setval('\"s;''q\"\"\"', 200, false);|");
}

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
  EXPECT_EQ(
      Text(RoutineStatements(f, Form(false, true))),
      "|DROP FUNCTION IF EXISTS f(integer, text, integer[]);||CREATE FUNCTION f(IN a integer, INOUT \"B b\" "
      "text DEFAULT 'x'::text, VARIADIC integer[])|  RETURNS integer AS|#$__BODY$BEGIN RETURN '$BODY$ "
      "$_BODY$'; END$__BODY$|  LANGUAGE plpgsql STABLE STRICT;||ALTER FUNCTION f(integer, text, integer[]) "
      "OWNER TO o;|");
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
  t.ReturnType = "record";
  t.ArgTypes = {"integer", "integer", "text"};
  t.ArgModes = {"i", "t", "t"};
  t.ArgNames = {"n", "x", "y"};
  t.InputTypes = "integer";
  t.SqlBody = "BEGIN ATOMIC\n SELECT 1, 'a';\nEND";
  EXPECT_EQ(Text(RoutineStatements(t, Form(false, false))),
            "|CREATE FUNCTION t(IN n integer)|  RETURNS TABLE(x integer, y text)|  LANGUAGE \"Lang\"\"x\" "
            "VOLATILE|#BEGIN ATOMIC\n SELECT 1, 'a';\nEND;||ALTER FUNCTION t(integer) OWNER TO o;|");
  t.ArgModes = {"i", "x"};
  EXPECT_THROW(RoutineStatements(t, Form(false, false)), Exception);

  EXPECT_EQ(BodyQuote("no quote", false), "$BODY$");
  EXPECT_EQ(BodyQuote("a $$ b", true), "$_$");
  EXPECT_EQ(SplitCatalogList("", ','), std::vector<String>{});
  EXPECT_EQ(SplitCatalogList("a,\"\",b", ','), (std::vector<String>{"a", "", "b"}));
}

TEST(DumpObjectsText, DropAndRedshiftForms) {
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
    EXPECT_EQ(Text(DefaultStatements("t", "c", "'a\\b'::text", form)),
              "|ALTER TABLE t ALTER COLUMN c DROP DEFAULT;||ALTER TABLE t ALTER COLUMN c|#SET DEFAULT "
              "'a\\b'::text;|");
  }
  // Without the drop option only the CREATE text.
  EXPECT_EQ(Text(IndexStatements("i", "CREATE INDEX i", Form(false, false))), "|#CREATE INDEX i;|");
}

TEST(DumpObjectsText, DependencyOrder) {
  // 0 needs 2, 2 needs 1; 3 and 4 need each other (kept as given).
  EXPECT_EQ(DependencyOrder({{2}, {}, {1}, {4}, {3}}), (std::vector<size_t>{1, 2, 0, 4, 3}));
  EXPECT_EQ(DependencyOrder({{}, {}, {}}), (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
