// The PostgreSQL lexer: its tables and codes, escape strings, identifier
// characters, and the exact rebuilding of any text from its lexemes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "LexemList.h"
#include "Zellexer/Zellexer.h"
#include "support/Seed.h"

using namespace zel;
using zeltest::LexAll;
using zeltest::Lexeme;

namespace {

std::vector<Lexeme> LexPg(const std::string& text) {
  TZellexer p(text);
  p.OmitBlank = true;
  return LexAll(p);
}

}  // namespace

TEST(Zellexer, KeywordTableHoldsTheBaseAndTheDialectWords) {
  const TLexemList& k = PgKeywordLexems();
  EXPECT_TRUE(k.IsSorted());
  EXPECT_EQ(k.Count(), SQLKeywordLexems().Count() + 11 + 57 + 2);
  struct Word {
    const char* Text;
    int Code;
  };
  const Word words[] = {{"ALTER", 1000},       {"BETWEEN", 1001},  {"CREATE", 159},     {"CROSS", 1002},
                        {"EXCEPT", 1003},      {"ONLY", 133},      {"ILIKE", 1004},     {"LIKE", 1005},
                        {"SHOW", 1006},        {"WINDOW", 1007},   {"CALL", 158},       {"BIGINT", 1100},
                        {"BYTEA", 1110},       {"INET", 1120},     {"SEG", 1128},       {"MACADDR8", 1130},
                        {"POLIGON", 1137},     {"SMALLINT", 1140}, {"TIMESTAMP", 1150}, {"TIMESTAMPTZ", 1151},
                        {"timestamptz", 1151}, {"XML", 1156},      {"LSEG", 1128},      {"polygon", 1137},
                        {"SELECT", lxSELECT},  {"with", lxWITH}};
  for (const auto& w : words) {
    int code = 0;
    ASSERT_TRUE(k.Find(w.Text, code)) << w.Text;
    EXPECT_EQ(code, w.Code) << w.Text;
  }
  // The 57 type words take the consecutive codes, each once.
  std::set<int> typeCodes;
  for (int i = 0; i < k.Count(); ++i)
    if (k.GetItem(i).Code >= lxFirstPgType) typeCodes.insert(k.GetItem(i).Code);
  EXPECT_EQ(typeCodes.size(), 57u);
  EXPECT_EQ(*typeCodes.begin(), 1100);
  EXPECT_EQ(*typeCodes.rbegin(), 1156);

  EXPECT_EQ(PgSymbolLexems().Count(), SQLSymbolLexems().Count() + 2);
  EXPECT_EQ(PgClauses(), (std::vector<int>{155, 118, 119, 1007, 152, 122, 1003, 135, 127, 131, 115}));
  // The tables are shared, never copied per lexer.
  TZellexer a("x"), b("y");
  EXPECT_EQ(a.GetKeywordLexems(), &PgKeywordLexems());
  EXPECT_EQ(a.GetKeywordLexems(), b.GetKeywordLexems());
  EXPECT_EQ(a.GetSymbolLexems(), &PgSymbolLexems());
  EXPECT_EQ(a.GetClauses(), &PgClauses());
}

TEST(Zellexer, CodesThatCallersCompare) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case cases[] = {
      {"ALTER show Window CALL cross",
       {{1000, "ALTER"}, {1006, "show"}, {1007, "Window"}, {158, "CALL"}, {1002, "cross"}}},
      {"arr[1:2]", {{lcIdent, "arr"}, {23, "["}, {lcNumber, "1"}, {16, ":"}, {lcNumber, "2"}, {25, "]"}}},
      {"x::int4, :p, :\"Q\"",
       {{lcIdent, "x"},
        {16, ":"},
        {16, ":"},
        {1123, "int4"},
        {12, ","},
        {16, ":"},
        {lcIdent, "p"},
        {12, ","},
        {16, ":"},
        {lcIdent, "\"Q\""}}},
      {"a::polygon b::lseg c::timestamptz",
       {{lcIdent, "a"},
        {16, ":"},
        {16, ":"},
        {1137, "polygon"},
        {lcIdent, "b"},
        {16, ":"},
        {16, ":"},
        {1128, "lseg"},
        {lcIdent, "c"},
        {16, ":"},
        {16, ":"},
        {1151, "timestamptz"}}},
      // '#', '_' and non-ASCII characters begin identifiers; '$' does not.
      {"#tmp _x \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD"
       "1 $x x$",
       {{lcIdent, "#tmp"},
        {lcIdent, "_x"},
        {lcIdent, "\xC3\xA9t\xC3\xA9"},
        {lcIdent,
         "\xE4\xB8\xAD"
         "1"},
        {4, "$"},
        {lcIdent, "x"},
        {lcIdent, "x$"}}},
      {"WITH q AS (SELECT 1) INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING RETURNING id",
       {{156, "WITH"},        {lcIdent, "q"}, {102, "AS"},          {8, "("},           {lxSELECT, "SELECT"},
        {lcNumber, "1"},      {9, ")"},       {lxINSERT, "INSERT"}, {lxINTO, "INTO"},   {lcIdent, "t"},
        {lxVALUES, "VALUES"}, {8, "("},       {lcNumber, "1"},      {9, ")"},           {lxON, "ON"},
        {161, "CONFLICT"},    {113, "DO"},    {lcIdent, "NOTHING"}, {143, "RETURNING"}, {lcIdent, "id"}}},
      // Dollar quotes, nested comments and strings hide what they hold.
      {"$$ :a $$ $fn$ ' $$ $fn$ /* :b /* */ :c */ ':d' \":e\"",
       {{lcString, "$$ :a $$"},
        {lcString, "$fn$ ' $$ $fn$"},
        {lcComment, "/* :b /* */ :c */"},
        {lcString, "':d'"},
        {lcIdent, "\":e\""}}},
      {"SELECT a FROM ONLY t EXCEPT SELECT b",
       {{lxSELECT, "SELECT"},
        {lcIdent, "a"},
        {lxFROM, "FROM"},
        {133, "ONLY"},
        {lcIdent, "t"},
        {1003, "EXCEPT"},
        {lxSELECT, "SELECT"},
        {lcIdent, "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LexPg(c.Text), c.Expected) << c.Text;
}

// Where escape strings end: a backslash escapes the next character, so the
// whole run of backslashes before a quote decides; only an E that begins its
// own word opens an escape string.
TEST(Zellexer, EscapeStringsEndWhereTheServerEndsThem) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case cases[] = {
      {"E'it\\'s' x", {{lcString, "E'it\\'s'"}, {lcIdent, "x"}}},
      {"E'a\\\\' x", {{lcString, "E'a\\\\'"}, {lcIdent, "x"}}},
      // Three backslashes: the first two are one backslash, the third escapes
      // the quote, and the next quote closes.
      {"E'\\\\\\'' y'", {{lcString, "E'\\\\\\''"}, {lcIdent, "y"}, {lcString, "'"}}},
      {"E'\\\\\\\\' x", {{lcString, "E'\\\\\\\\'"}, {lcIdent, "x"}}},
      {"e'\\'' x", {{lcString, "e'\\''"}, {lcIdent, "x"}}},
      {"E'a''b\\'c' x", {{lcString, "E'a''b\\'c'"}, {lcIdent, "x"}}},
      {"'a\\'z'", {{lcString, "'a\\'"}, {lcIdent, "z"}, {lcString, "'"}}},  // standard string
      {"'a\\'b'", {{lcString, "'a\\'"}, {lcString, "b'"}}},                 // ... and a bit string
      {"ELSE'x\\' y", {{lxELSE, "ELSE"}, {lcString, "'x\\'"}, {lcIdent, "y"}}},
      {"LIKE'x\\' y", {{lxLIKE, "LIKE"}, {lcString, "'x\\'"}, {lcIdent, "y"}}},
      {"xE'a\\' y", {{lcIdent, "xE"}, {lcString, "'a\\'"}, {lcIdent, "y"}}},
      {"1E'a\\'' y", {{lcNumber, "1"}, {lcString, "E'a\\''"}, {lcIdent, "y"}}},
      {"E'\\", {{lcString, "E'\\"}}},
      {"E'ab\\'", {{lcString, "E'ab\\'"}}},
      // A part continued on a later line keeps the escapes: one constant.
      {"E'a'\n'\\'' ':p'", {{lcString, "E'a'\n'\\''"}, {lcString, "':p'"}}},
      {"E'a' -- c\r\n\n  '\\'' x", {{lcString, "E'a' -- c\r\n\n  '\\''"}, {lcIdent, "x"}}},
      {"E'a'\n'b'\n'\\'' x", {{lcString, "E'a'\n'b'\n'\\''"}, {lcIdent, "x"}}},
      {"E'a'\n'\\", {{lcString, "E'a'\n'\\"}}},
      // No line break, a block comment or a vertical tab: no continuation.
      {"E'a' '\\' x", {{lcString, "E'a'"}, {lcString, "'\\'"}, {lcIdent, "x"}}},
      {"E'a'\n/**/'\\' x", {{lcString, "E'a'"}, {lcComment, "/**/"}, {lcString, "'\\'"}, {lcIdent, "x"}}},
      {"E'a'\v\n'\\' x", {{lcString, "E'a'"}, {lcString, "'\\'"}, {lcIdent, "x"}}},
      // A standard string's continuation stays standard.
      {"'a'\n'\\' x", {{lcString, "'a'\n'\\'"}, {lcIdent, "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LexPg(c.Text), c.Expected) << c.Text;
}

// Every string form continues on a later line, as the server reads it: blanks
// with a line break, line comments among them, then a quote.
TEST(Zellexer, StringsContinueOnLaterLines) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case cases[] = {
      {"'a'\n'b' x", {{lcString, "'a'\n'b'"}, {lcIdent, "x"}}},
      {"'a' -- c\n-- d\r\n  '' 'b'", {{lcString, "'a' -- c\n-- d\r\n  ''"}, {lcString, "'b'"}}},
      {"'a'\n''''\n'b' x", {{lcString, "'a'\n''''\n'b'"}, {lcIdent, "x"}}},
      {"B'01'\n'10' x", {{lcString, "B'01'\n'10'"}, {lcIdent, "x"}}},
      {"x'1F' \r\n\t'2' x", {{lcString, "x'1F' \r\n\t'2'"}, {lcIdent, "x"}}},
      {"U&'\\0061'\n'\\' x", {{lcString, "U&'\\0061'\n'\\'"}, {lcIdent, "x"}}},
      {"N'a'\f\n'b' x", {{lcString, "N'a'\f\n'b'"}, {lcIdent, "x"}}},
      {"'a'\n'b", {{lcString, "'a'\n'b"}}},
      // No line break, a block comment, a vertical tab, another prefix:
      // separate literals. Quoted identifiers and dollar quotes never continue.
      {"'a' 'b'", {{lcString, "'a'"}, {lcString, "'b'"}}},
      {"'a'\n/**/'b'", {{lcString, "'a'"}, {lcComment, "/**/"}, {lcString, "'b'"}}},
      {"'a'\v\n'b'", {{lcString, "'a'"}, {lcString, "'b'"}}},
      {"'a'\nE'b'", {{lcString, "'a'"}, {lcString, "E'b'"}}},
      {"\"a\"\n\"b\"", {{lcIdent, "\"a\""}, {lcIdent, "\"b\""}}},
      {"$$a$$\n'b'", {{lcString, "$$a$$"}, {lcString, "'b'"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LexPg(c.Text), c.Expected) << c.Text;

  // Without quotes the text runs from the first body to the last one's end.
  TZellexer p("X'1F'\n'2'");
  p.QuotedString = false;
  std::string l;
  EXPECT_EQ(p.GetNext(l), lcString);
  EXPECT_EQ(l, "1F'\n'2");
}

// '#' begins names (#tmp), but right before a string or a dollar quote it is
// the operator the server sees, so the literal keeps its opening and what it
// holds is never read as SQL.
TEST(Zellexer, HashBeforeALiteralIsTheOperator) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case cases[] = {
      {"SELECT 6 #E'\\'', ':x';",
       {{lxSELECT, "SELECT"},
        {lcNumber, "6"},
        {lxHash, "#"},
        {lcString, "E'\\''"},
        {lxComma, ","},
        {lcString, "':x'"},
        {lxSemicolon, ";"}}},
      {"SELECT 5 #$$'$$, 'z';",
       {{lxSELECT, "SELECT"},
        {lcNumber, "5"},
        {lxHash, "#"},
        {lcString, "$$'$$"},
        {lxComma, ","},
        {lcString, "'z'"},
        {lxSemicolon, ";"}}},
      {"#'a' #b'1' #X'1F' #n'c' #U&'d' #e'\\''",
       {{lxHash, "#"},
        {lcString, "'a'"},
        {lxHash, "#"},
        {lcString, "b'1'"},
        {lxHash, "#"},
        {lcString, "X'1F'"},
        {lxHash, "#"},
        {lcString, "n'c'"},
        {lxHash, "#"},
        {lcString, "U&'d'"},
        {lxHash, "#"},
        {lcString, "e'\\''"}}},
      {"##E'\\'' a#E'\\'' b#$t$ ' $t$",
       {{lxHash, "#"},
        {lxHash, "#"},
        {lcString, "E'\\''"},
        {lcIdent, "a"},
        {lxHash, "#"},
        {lcString, "E'\\''"},
        {lcIdent, "b"},
        {lxHash, "#"},
        {lcString, "$t$ ' $t$"}}},
      // Names with '#' stay whole where no literal follows.
      {"#tmp ##t a#b #E x# #$1 #U&\"q\" #1",
       {{lcIdent, "#tmp"},
        {lcIdent, "##t"},
        {lcIdent, "a#b"},
        {lcIdent, "#E"},
        {lcIdent, "x#"},
        {lcIdent, "#$1"},
        {lcIdent, "#U"},
        {lxAmpersand, "&"},
        {lcIdent, "\"q\""},
        {lcIdent, "#1"}}},
      {"#tmpE'\\' x#", {{lcIdent, "#tmpE"}, {lcString, "'\\'"}, {lcIdent, "x#"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LexPg(c.Text), c.Expected) << c.Text;

  // The base lexer has no such names: '#' is a symbol there anyway.
  TSQLParser base("#E'x' #tmp");
  base.OmitBlank = true;
  EXPECT_EQ(LexAll(base),
            (std::vector<Lexeme>{{lxHash, "#"}, {lcString, "E'x'"}, {lxHash, "#"}, {lcIdent, "tmp"}}));
}

TEST(Zellexer, DialectHooks) {
  TZellexer p("");
  TSQLParser base("");
  EXPECT_TRUE(p.IsJoinLexem(lxCROSS));
  EXPECT_FALSE(base.IsJoinLexem(lxCROSS));
  EXPECT_TRUE(p.IsJoinLexem(lxLEFT));
  EXPECT_FALSE(p.IsJoinLexem(lxWHERE));
  EXPECT_TRUE(p.AdvancedStringParsing);
  EXPECT_FALSE(base.AdvancedStringParsing);
}

// As the callers use it: the record count cuts the text before FOR, the
// search path is split at commas with the names kept as written.
TEST(Zellexer, CallerPatterns) {
  {
    const std::string sql = "SELECT * FROM t WHERE s = 'for' FOR UPDATE";
    TZellexer p(sql);
    ASSERT_TRUE(p.ToLexem(lxFOR));
    EXPECT_EQ(sql.substr(0, p.CurrPos() - 3), "SELECT * FROM t WHERE s = 'for' ");
  }
  {
    TZellexer p("public, \"My Schema\" , /* c */ x2");
    p.OmitBlank = true;
    p.OmitComment = true;
    p.QuotedString = true;
    p.AdvancedStringParsing = true;
    std::vector<Lexeme> expected = {
        {lcIdent, "public"}, {12, ","}, {lcIdent, "\"My Schema\""}, {12, ","}, {lcIdent, "x2"}};
    EXPECT_EQ(LexAll(p), expected);
  }
  {
    TZellexer p("SHOW search_path");
    p.OmitBlank = true;
    std::string l;
    EXPECT_EQ(p.GetNext(l), lxSHOW);
    EXPECT_EQ(p.GetNext(l), lcIdent);
    EXPECT_EQ(p.GetText().substr(p.PrevPos()), "search_path");
  }
}

// Property: with the default options the lexemes of any text, also broken
// or non-ASCII text, concatenate back to it; each lexeme starts where the
// previous one ended, and lexing ends.
TEST(Zellexer, LexemesRebuildAnyText) {
  static const std::string pieces[] = {"SELECT",
                                       "select",
                                       " ",
                                       "  ",
                                       "\n",
                                       "\r\n",
                                       "\t",
                                       "'",
                                       "''",
                                       "\"",
                                       "\"\"",
                                       "E'",
                                       "e'",
                                       "U&'",
                                       "U&\"",
                                       "N'",
                                       "\\",
                                       "\\\\",
                                       "$",
                                       "$$",
                                       "$a$",
                                       "$1",
                                       "--",
                                       "/*",
                                       "*/",
                                       "-",
                                       "/",
                                       "*",
                                       ":",
                                       "::",
                                       "[",
                                       "]",
                                       "(",
                                       ")",
                                       ",",
                                       ";",
                                       ".",
                                       "1",
                                       "1.5e3",
                                       ".5",
                                       "e",
                                       "E",
                                       "#",
                                       "_x",
                                       "abc",
                                       "WHERE",
                                       "timestamptz",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "\xFF",
                                       "\x80",
                                       std::string("\0", 1),
                                       "<=",
                                       "||",
                                       "!",
                                       "x$",
                                       "@>"};
  std::mt19937 rng(zeltest::TestSeed(20261221));
  std::uniform_int_distribution<size_t> pieceOf(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> countOf(0, 40);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string text;
    for (int n = countOf(rng); n > 0; --n) text += pieces[pieceOf(rng)];
    std::unique_ptr<TParser> p;
    if (iter % 2)
      p = std::make_unique<TZellexer>(text);
    else
      p = std::make_unique<TSQLParser>(text);
    std::string joined, l;
    size_t guard = 0;
    for (;;) {
      size_t before = p->CurrPos();
      int code = p->GetNext(l);
      if (code == lcEnd) break;
      ASSERT_FALSE(l.empty()) << text;
      ASSERT_EQ(p->PrevPos(), before) << text;
      ASSERT_EQ(p->CurrPos(), before + l.size()) << text;
      joined += l;
      ASSERT_LE(++guard, text.size()) << text;
    }
    ASSERT_EQ(joined, text);
    ASSERT_EQ(p->CurrPos(), text.size());
  }
}

// Lexers of this dialect share their character classes; the separator in
// use still decides, lexer by lexer and in any order.
TEST(Zellexer, SharedCharacterClassesFollowTheSeparator) {
  for (int round = 0; round < 2; ++round) {
    for (char separator : {',', '.'}) {
      SCOPED_TRACE(std::string(1, separator));
      TZellexer lexer(".5 ,5");
      lexer.OmitBlank = true;
      lexer.DecSeparator = separator;
      std::vector<Lexeme> expected =
          separator == ',' ? std::vector<Lexeme>{{lxDot, "."}, {lcNumber, "5"}, {lcNumber, ",5"}}
                           : std::vector<Lexeme>{{lcNumber, ".5"}, {lxComma, ","}, {lcNumber, "5"}};
      EXPECT_EQ(LexAll(lexer), expected);
    }
  }
}
