// The PostgreSQL lexer: its tables and codes, escape strings, identifier
// characters, and the exact rebuilding of any text from its lexemes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "LexemList.h"
#include "Zellexer/Zellexer.h"

using namespace zel;
using zeltest::LexAll;
using zeltest::Lexeme;

namespace {

std::vector<Lexeme> LexPg(const std::string& Text) {
  TZellexer P(Text);
  P.OmitBlank = true;
  return LexAll(P);
}

}  // namespace

TEST(Zellexer, KeywordTableHoldsTheBaseAndTheDialectWords) {
  const TLexemList& K = PgKeywordLexems();
  EXPECT_TRUE(K.IsSorted());
  EXPECT_EQ(K.Count(), SQLKeywordLexems().Count() + 11 + 57 + 2);
  struct Word {
    const char* Text;
    int Code;
  };
  const Word Words[] = {{"ALTER", 1000},       {"BETWEEN", 1001},  {"CREATE", 159},     {"CROSS", 1002},
                        {"EXCEPT", 1003},      {"ONLY", 133},      {"ILIKE", 1004},     {"LIKE", 1005},
                        {"SHOW", 1006},        {"WINDOW", 1007},   {"CALL", 158},       {"BIGINT", 1100},
                        {"BYTEA", 1110},       {"INET", 1120},     {"SEG", 1128},       {"MACADDR8", 1130},
                        {"POLIGON", 1137},     {"SMALLINT", 1140}, {"TIMESTAMP", 1150}, {"TIMESTAMPTZ", 1151},
                        {"timestamptz", 1151}, {"XML", 1156},      {"LSEG", 1128},      {"polygon", 1137},
                        {"SELECT", lxSELECT},  {"with", lxWITH}};
  for (const auto& W : Words) {
    int Code = 0;
    ASSERT_TRUE(K.Find(W.Text, Code)) << W.Text;
    EXPECT_EQ(Code, W.Code) << W.Text;
  }
  // The 57 type words take the consecutive codes, each once.
  std::set<int> TypeCodes;
  for (int I = 0; I < K.Count(); ++I)
    if (K.GetItem(I).Code >= lxFirstPgType) TypeCodes.insert(K.GetItem(I).Code);
  EXPECT_EQ(TypeCodes.size(), 57u);
  EXPECT_EQ(*TypeCodes.begin(), 1100);
  EXPECT_EQ(*TypeCodes.rbegin(), 1156);

  EXPECT_EQ(PgSymbolLexems().Count(), SQLSymbolLexems().Count() + 2);
  EXPECT_EQ(PgClauses(), (std::vector<int>{155, 118, 119, 1007, 152, 122, 1003, 135, 127, 131, 115}));
  // The tables are shared, never copied per lexer.
  TZellexer A("x"), B("y");
  EXPECT_EQ(A.GetKeywordLexems(), &PgKeywordLexems());
  EXPECT_EQ(A.GetKeywordLexems(), B.GetKeywordLexems());
  EXPECT_EQ(A.GetSymbolLexems(), &PgSymbolLexems());
  EXPECT_EQ(A.GetClauses(), &PgClauses());
}

TEST(Zellexer, CodesThatCallersCompare) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case Cases[] = {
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
  for (const auto& C : Cases) EXPECT_EQ(LexPg(C.Text), C.Expected) << C.Text;
}

// Where escape strings end: a backslash escapes the next character, so the
// whole run of backslashes before a quote decides; only an E that begins its
// own word opens an escape string.
TEST(Zellexer, EscapeStringsEndWhereTheServerEndsThem) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case Cases[] = {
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
      {"'a'\n'\\' x", {{lcString, "'a'"}, {lcString, "'\\'"}, {lcIdent, "x"}}},
  };
  for (const auto& C : Cases) EXPECT_EQ(LexPg(C.Text), C.Expected) << C.Text;
}

TEST(Zellexer, DialectHooks) {
  TZellexer P("");
  TSQLParser Base("");
  EXPECT_TRUE(P.IsJoinLexem(lxCROSS));
  EXPECT_FALSE(Base.IsJoinLexem(lxCROSS));
  EXPECT_TRUE(P.IsJoinLexem(lxLEFT));
  EXPECT_FALSE(P.IsJoinLexem(lxWHERE));
  EXPECT_TRUE(P.AdvancedStringParsing);
  EXPECT_FALSE(Base.AdvancedStringParsing);
}

// As the callers use it: the record count cuts the text before FOR, the
// search path is split at commas with the names kept as written.
TEST(Zellexer, CallerPatterns) {
  {
    const std::string Sql = "SELECT * FROM t WHERE s = 'for' FOR UPDATE";
    TZellexer P(Sql);
    ASSERT_TRUE(P.ToLexem(lxFOR));
    EXPECT_EQ(Sql.substr(0, P.CurrPos() - 3), "SELECT * FROM t WHERE s = 'for' ");
  }
  {
    TZellexer P("public, \"My Schema\" , /* c */ x2");
    P.OmitBlank = true;
    P.OmitComment = true;
    P.QuotedString = true;
    P.AdvancedStringParsing = true;
    std::vector<Lexeme> Expected = {
        {lcIdent, "public"}, {12, ","}, {lcIdent, "\"My Schema\""}, {12, ","}, {lcIdent, "x2"}};
    EXPECT_EQ(LexAll(P), Expected);
  }
  {
    TZellexer P("SHOW search_path");
    P.OmitBlank = true;
    std::string L;
    EXPECT_EQ(P.GetNext(L), lxSHOW);
    EXPECT_EQ(P.GetNext(L), lcIdent);
    EXPECT_EQ(P.GetText().substr(P.PrevPos()), "search_path");
  }
}

// Property: with the default options the lexemes of any text, also broken
// or non-ASCII text, concatenate back to it; each lexeme starts where the
// previous one ended, and lexing ends.
TEST(Zellexer, LexemesRebuildAnyText) {
  static const std::string Pieces[] = {"SELECT",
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
  std::mt19937 Rng(20261221);
  std::uniform_int_distribution<size_t> PieceOf(0, std::size(Pieces) - 1);
  std::uniform_int_distribution<int> CountOf(0, 40);
  for (int Iter = 0; Iter < 20000; ++Iter) {
    std::string Text;
    for (int N = CountOf(Rng); N > 0; --N) Text += Pieces[PieceOf(Rng)];
    std::unique_ptr<TParser> P;
    if (Iter % 2)
      P = std::make_unique<TZellexer>(Text);
    else
      P = std::make_unique<TSQLParser>(Text);
    std::string Joined, L;
    size_t Guard = 0;
    for (;;) {
      size_t Before = P->CurrPos();
      int Code = P->GetNext(L);
      if (Code == lcEnd) break;
      ASSERT_FALSE(L.empty()) << Text;
      ASSERT_EQ(P->PrevPos(), Before) << Text;
      ASSERT_EQ(P->CurrPos(), Before + L.size()) << Text;
      Joined += L;
      ASSERT_LE(++Guard, Text.size()) << Text;
    }
    ASSERT_EQ(Joined, Text);
    ASSERT_EQ(P->CurrPos(), Text.size());
  }
}
