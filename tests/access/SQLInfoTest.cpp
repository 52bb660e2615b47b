#include <gtest/gtest.h>

#include "access/VqAccessTypes.h"
#include "access/VqSQLInfo.h"

using namespace zel;

namespace {

class LowerCaseInfo : public TSQLInfo {
public:
  TIdentCase IdentCase() const override { return icLower; }
};

const LowerCaseInfo Info;

}  // namespace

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
    EXPECT_EQ(back, Info.IsQuoted(c.name) ? Info.UnQuote(c.name) : String(c.name)) << c.name;
  }
  EXPECT_EQ(Info.Quote("a]b", '[', ']'), "[a]]b]");
  EXPECT_EQ(Info.UnQuote("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(Info.UnQuote("\"a\"b\""), "\"a\"b\"");  // not quoted: unchanged
}

TEST(SQLInfo, SplitAndNormalizeNames) {
  EXPECT_EQ(Info.SplitObjectName("a.b.c"), (std::vector<String>{"a", "b", "c"}));
  EXPECT_EQ(Info.SplitObjectName("\"a.b\".\"c\"\"d.e\""), (std::vector<String>{"\"a.b\"", "\"c\"\"d.e\""}));
  String schema, obj;
  Info.SplitObjectName("t", schema, obj);
  EXPECT_EQ(schema, "");
  EXPECT_EQ(obj, "t");
  Info.SplitObjectName("db.\"S\".t", schema, obj);
  EXPECT_EQ(schema, "\"S\"");
  EXPECT_EQ(obj, "t");

  struct Case {
    const char* value;
    bool quoteNames, unQuote;
    const char* expect;
  };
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
  EXPECT_EQ(Info.NamesFromList(" a, \"b,c\" ;d ,, "), (std::vector<String>{"a", "\"b,c\"", "d"}));
  EXPECT_EQ(Info.NamesToList({"a", "B", "\"c\""}), "a,\"B\",\"c\"");
  EXPECT_EQ(Info.NamesToList({"a", "b"}, "; "), "a; b");
}

TEST(SQLInfo, StringConstants) {
  struct Case {
    const char* text;
    const char* literal;
  };
  const Case cases[] = {
      {"", "''"},           {"abc", "'abc'"},     {"it's", "'it''s'"}, {"a\\b", "E'a\\\\b'"},
      {"\\'", "E'\\\\'''"}, {"'\\", "E'''\\\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Info.ToStringConst(c.text), c.literal) << c.text;
}

TEST(SQLInfo, StatementKinds) {
  EXPECT_TRUE(Info.IsCursorSQLType(qtSelect));
  EXPECT_TRUE(Info.IsCursorSQLType(qtCursor));
  EXPECT_FALSE(Info.IsCursorSQLType(qtInsertReturning));
  EXPECT_EQ(Info.DetectReturningSQLType(qtInsert), qtInsertReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtUpdate), qtUpdateReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtDelete), qtDeleteReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtInsertOnConflict), qtInsertOnConflictReturning);
  EXPECT_EQ(Info.DetectReturningSQLType(qtSelect), qtSelect);
}
