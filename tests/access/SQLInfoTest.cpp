/*
 * Checks, without a database connection, how TSQLInfo handles SQL text under a lower-case
 * identifier rule: quoting and splitting names, writing string constants, classifying statements,
 * and picking tables and columns out of a statement. Most tests walk a table of inputs with the
 * exact expected output and print the input on a mismatch. One constant object serves them all, so
 * no test depends on another having run first. The parsing tests pass in an empty collection for
 * the parser to fill, then compare its entries in order.
 */
#include <gtest/gtest.h>

#include "access/VqAccessTypes.h"
#include "access/VqSQLInfo.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

class LowerCaseInfo : public TSQLInfo {
public:
  // With icLower, a bare name counts as lower case: QuoteIfNeed must quote "Abc" to keep its
  // capital, while NormalizeName folds an unquoted MyTable to mytable.
  TIdentCase IdentCase() const override { return icLower; }
};

const LowerCaseInfo Info;

}  // namespace

// Inside the outer quotes a quote counts only as a doubled pair. So four quotes are valid (the
// outer two around one pair), while "a"" is not: its last two quotes form a pair and nothing
// closes the name.
TEST(SQLInfo, IsQuotedAcceptsExactlyOneQuotedIdentifier) {
  struct Case {
    const char* text;
    bool quoted;
  };
  const Case cases[] = {
      {R"("a")", true},
      {R"("My Table")", true},
      {R"("a""b")", true},
      {R"("""")", true},  // the identifier made of one quote
      {R"("")", false},   // no identifier is empty
      {R"(")", false},
      {R"(a)", false},
      {R"("a)", false},
      {R"(a")", false},
      {R"("a"b")", false},
      {R"("a"")", false},
      {R"("x";TRUNCATE"t";"y")", false},
      {R"("x","y")", false},
      {R"("x"."y")", false},
      {R"("a" )", false},
      {R"( "a")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Info.IsQuoted(c.text), c.quoted) << c.text;
}

TEST(SQLInfo, QuoteUnquoteAndQuoteIfNeed) {
  struct Case {
    const char* name;
    const char* quoteIfNeed;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"_a1$", "\"_a1$\""},
      {"a1", "a1"},
      {"1a", "\"1a\""},
      {"Abc", "\"Abc\""},
      {"select", "\"select\""},
      {"SELECT", "\"SELECT\""},
      {"name", "name"},  // an unreserved keyword
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\"\"b\""},
      {"x\";TRUNCATE\"t\";\"y", "\"x\"\";TRUNCATE\"\"t\"\";\"\"y\""},
      {"\"ok\"", "\"ok\""},  // already one quoted identifier
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Info.QuoteIfNeed(c.name), c.quoteIfNeed) << c.name;
    // Whatever QuoteIfNeed gives names the original (or, quoted, its inside).
    String back = Info.UnQuote(Info.QuoteIfNeed(c.name));
    // Input that is already quoted passes through QuoteIfNeed unchanged, so unquoting yields its
    // inside ("ok" gives ok). Any other name must come back byte for byte: a"b becomes "a""b" and
    // then a"b again.
    EXPECT_EQ(back, Info.IsQuoted(c.name) ? Info.UnQuote(c.name) : String(c.name)) << c.name;
  }
  // With differing delimiters the closing one is doubled inside the name, as it alone could end
  // the name early.
  EXPECT_EQ(Info.Quote("a]b", '[', ']'), "[a]]b]");
  EXPECT_EQ(Info.UnQuote("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(Info.UnQuote("\"a\"b\""), "\"a\"b\"");  // not quoted: unchanged
}

TEST(SQLInfo, SplitAndNormalizeNames) {
  EXPECT_EQ(Info.SplitObjectName("a.b.c"), (std::vector<String>{"a", "b", "c"}));
  // A dot inside quotes doesn't split, and the parts keep their quotes and doubled quotes, so a
  // later step can still tell quoted parts from folded ones.
  EXPECT_EQ(Info.SplitObjectName("\"a.b\".\"c\"\"d.e\""), (std::vector<String>{"\"a.b\"", "\"c\"\"d.e\""}));
  String schema, obj;
  Info.SplitObjectName("t", schema, obj);
  EXPECT_EQ(schema, "");
  EXPECT_EQ(obj, "t");
  // With three parts, the last two become schema and object, and the leading db is left out of
  // both results.
  Info.SplitObjectName("db.\"S\".t", schema, obj);
  EXPECT_EQ(schema, "\"S\"");
  EXPECT_EQ(obj, "t");

  struct Case {
    const char* value;
    bool quoteNames, unQuote;
    const char* expect;
  };
  // Each dotted part is treated separately: unquoted parts are folded, quoted ones keep their
  // case. A part that can't stand bare is quoted even with quoteNames false, as my-table shows.
  const Case cases[] = {
      {"MySchema.MyTable", false, false, "myschema.mytable"},
      {"\"MySchema\".MyTable", false, false, "\"MySchema\".mytable"},
      {"\"MySchema\".MyTable", false, true, "MySchema.mytable"},
      {"s.t", true, false, "\"s\".\"t\""},
      {"\"a\"\"b\"", false, false, "\"a\"\"b\""},
      {"\"a\"\"b\"", false, true, "a\"b"},
      {"my-table", false, false, "\"my-table\""},
      {"t;drop table x", false, false, "\"t;drop table x\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Info.NormalizeName(c.value, c.quoteNames, c.unQuote), c.expect) << c.value;
}

TEST(SQLInfo, NameLists) {
  // Both comma and semicolon separate entries, blanks around them are trimmed and empty entries
  // dropped, but the comma within "b,c" belongs to the name.
  EXPECT_EQ(Info.NamesFromList(" a, \"b,c\" ;d ,, "), (std::vector<String>{"a", "\"b,c\"", "d"}));
  EXPECT_EQ(Info.NamesToList({"a", "B", "\"c\""}), "a,\"B\",\"c\"");
  EXPECT_EQ(Info.NamesToList({"a", "b"}, "; "), "a; b");
}

TEST(SQLInfo, StringConstants) {
  struct Case {
    const char* text;
    const char* literal;
  };
  // A backslash switches the literal to the E'' form with each backslash doubled, so its meaning
  // doesn't hinge on standard_conforming_strings. Quotes are doubled in both forms: \' becomes
  // E'\\'''.
  const Case cases[] = {
      {"", "''"},           {"abc", "'abc'"},     {"it's", "'it''s'"}, {"a\\b", "E'a\\\\b'"},
      {"\\'", "E'\\\\'''"}, {"'\\", "E'''\\\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Info.ToStringConst(c.text), c.literal) << c.text;
  // The explicit length of 10 carries the zero byte into the String; built from the bare pointer,
  // the text would end after "a" and nothing would throw.
  EXPECT_THROW(Info.ToStringConst(String("a\0' OR 1=1", 10)), EConvertError);
}

TEST(SQLInfo, StatementKinds) {
  EXPECT_TRUE(Info.IsCursorSQLType(qtSelect));
  EXPECT_TRUE(Info.IsCursorSQLType(qtCursor));
  EXPECT_FALSE(Info.IsCursorSQLType(qtInsertReturning));
  EXPECT_EQ(Info.DetectReturningSQLType(qtInsert), qtInsertReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtUpdate), qtUpdateReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtDelete), qtDeleteReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtInsertOnConflict), qtInsertOnConflictReturning);
  // A kind without a RETURNING counterpart comes back unchanged.
  EXPECT_EQ(Info.DetectReturningSQLType(qtSelect), qtSelect);
}

TEST(SQLInfo, TablesOfAStatement) {
  struct Case {
    const char* sql;
    std::vector<std::pair<String, String>> tables;  // name, alias
  };
  // Only tables of the outer statement's first FROM, or the target of a data change, are expected.
  // Subqueries, function calls and comments add nothing, a WITH name is listed like a table, and
  // the second branch of a UNION is left out.
  const Case cases[] = {
      {"SELECT * FROM t", {{"t", ""}}},
      {"select a from s.t x where a = 1", {{"s.t", "x"}}},
      {"SELECT * FROM \"My\".\"T 1\" AS q, u", {{"\"My\".\"T 1\"", "q"}, {"u", ""}}},
      {"SELECT * FROM a JOIN b ON a.id = b.id LEFT OUTER JOIN c USING (id) ORDER BY 1",
       {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"SELECT * FROM a NATURAL JOIN b CROSS JOIN c", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"SELECT * FROM ONLY p, (SELECT 1 FROM hidden) sq, generate_series(1, 3) g(n), v",
       {{"p", ""}, {"v", ""}}},
      {"WITH w AS (SELECT * FROM inner_t) SELECT * FROM w", {{"w", ""}}},
      {"SELECT (SELECT max(x) FROM z) FROM t1 /* FROM c */ GROUP BY 1", {{"t1", ""}}},
      {"SELECT 1", {}},
      {"UPDATE s.t SET a = 1 FROM u", {{"s.t", ""}}},
      {"INSERT INTO t (a) VALUES (1)", {{"t", ""}}},
      {"DELETE FROM ONLY t x WHERE true", {{"t", "x"}}},
      {"SELECT * FROM t1 UNION SELECT * FROM t2", {{"t1", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TVqTablesInfo tables;
    Info.ParseTablesInfo(c.sql, tables);
    std::vector<std::pair<String, String>> got;
    for (int i = 0; i < tables.Count(); ++i) got.push_back({tables[i]->TableName, tables[i]->TableAlias});
    EXPECT_EQ(got, c.tables) << c.sql;
  }
  TVqTablesInfo tables;
  Info.ParseTablesInfo("SELECT * FROM a x, B", tables);
  EXPECT_EQ(tables.IndexByAliasOrName("X"), 0);
  EXPECT_EQ(tables.IndexByAliasOrName("b"), 1);
  // The flag is set after parsing and still changes the result, so case is decided at lookup: "b"
  // found the entry B above and no longer does.
  tables.CaseSensitive = true;
  EXPECT_EQ(tables.IndexByAliasOrName("b"), -1);
  EXPECT_EQ(tables.IndexByAliasOrName("a"), 0);  // by its name when no alias matches
}

TEST(SQLInfo, ColumnsOfASelectList) {
  struct Col {
    String name, table, alias;
  };
  struct Case {
    const char* sql;
    std::vector<Col> cols;
  };
  // An expression still takes an entry, with an empty name, so entry i matches the i-th item of
  // the select list. A cast keeps its column: b::text AS bt gives name b, alias bt.
  const Case cases[] = {
      {"SELECT a, t.b, s.t.c FROM t", {{"a", "", ""}, {"b", "t", ""}, {"c", "s.t", ""}}},
      {"SELECT * , x.* FROM x", {{"*", "", ""}, {"*", "x", ""}}},
      {"SELECT a AS aa, b bb, a + 1 AS n, f(a, b), 'x' y FROM t",
       {{"a", "", "aa"}, {"b", "", "bb"}, {"", "", "n"}, {"", "", ""}, {"", "", "y"}}},
      {"SELECT DISTINCT ON (a) a, b::text AS bt FROM t", {{"a", "", ""}, {"b", "", "bt"}}},
      {"SELECT (SELECT 1 FROM z), \"Q\".\"Col\" FROM q", {{"", "", ""}, {"\"Col\"", "\"Q\"", ""}}},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", {{"a", "", ""}}},
      {"UPDATE t SET a = 1", {}},
  };
  for (const auto& c : cases) {
    TVqColumnsInfo cols;
    Info.ParseColumnsInfo(c.sql, cols);
    // This must stop the test on a mismatch, because the loop below indexes c.cols by the parsed
    // count.
    ASSERT_EQ(cols.Count(), int(c.cols.size())) << c.sql;
    for (int i = 0; i < cols.Count(); ++i) {
      SCOPED_TRACE(String(c.sql) + " #" + std::to_string(i));
      EXPECT_EQ(cols[i]->Name, c.cols[size_t(i)].name);
      EXPECT_EQ(cols[i]->Table, c.cols[size_t(i)].table);
      EXPECT_EQ(cols[i]->Alias, c.cols[size_t(i)].alias);
      // Parsing columns alone links none of them to a table entry, even where a prefix such as t.b
      // names one.
      EXPECT_EQ(cols[i]->TableIndex, -1);
    }
  }
}
