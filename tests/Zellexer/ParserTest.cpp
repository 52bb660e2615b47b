// The base lexer: codes, options, navigation, positions and the word lists.
#include <gtest/gtest.h>

#include "LexemList.h"
#include "access/VqParser.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

using namespace zel;
using zeltest::LexAll;
using zeltest::Lexeme;

namespace {

std::vector<Lexeme> LexBase(const std::string& Text, bool OmitBlank = true) {
  TSQLParser P(Text);
  P.OmitBlank = OmitBlank;
  return LexAll(P);
}

}  // namespace

TEST(SQLParser, CodesOfTheBaseTables) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  const Case Cases[] = {
      {"( ) , : ; . * = < > ! # % & + - / ? @ ^ ` { | } ~ \\",
       {{8, "("},  {9, ")"},  {12, ","}, {16, ":"}, {17, ";"}, {14, "."}, {10, "*"}, {19, "="}, {18, "<"},
        {20, ">"}, {1, "!"},  {3, "#"},  {5, "%"},  {6, "&"},  {11, "+"}, {13, "-"}, {15, "/"}, {21, "?"},
        {22, "@"}, {26, "^"}, {28, "`"}, {29, "{"}, {30, "|"}, {31, "}"}, {32, "~"}, {24, "\\"}}},
      // Multi-character symbols; a colon never joins its neighbour.
      {"<= >= <> != || :: := =:",
       {{33, "<="},
        {34, ">="},
        {35, "<>"},
        {36, "!="},
        {37, "||"},
        {16, ":"},
        {16, ":"},
        {16, ":"},
        {19, "="},
        {19, "="},
        {16, ":"}}},
      // The square brackets are the dialects' business.
      {"[1]", {{lcSymbol, "["}, {lcNumber, "1"}, {lcSymbol, "]"}}},
      {"select Select SELECT", {{lxSELECT, "select"}, {lxSELECT, "Select"}, {lxSELECT, "SELECT"}}},
      {"AS DO FOR GROUP HAVING INTERSECT LIMIT OFFSET ORDER RETURNING UNION WHERE WITH CONFLICT",
       {{102, "AS"},
        {113, "DO"},
        {115, "FOR"},
        {118, "GROUP"},
        {119, "HAVING"},
        {122, "INTERSECT"},
        {127, "LIMIT"},
        {131, "OFFSET"},
        {135, "ORDER"},
        {143, "RETURNING"},
        {152, "UNION"},
        {155, "WHERE"},
        {156, "WITH"},
        {161, "CONFLICT"}}},
      // Words the base leaves to the dialects are identifiers here.
      {"ALTER ONLY CALL CREATE",
       {{lcIdent, "ALTER"}, {lcIdent, "ONLY"}, {lcIdent, "CALL"}, {lcIdent, "CREATE"}}},
      {"a_1 x$y _z $1", {{lcIdent, "a_1"}, {lcIdent, "x$y"}, {lcIdent, "_z"}, {4, "$"}, {lcNumber, "1"}}},
      {"1 12.5 .5 1. 1e10 1.5E-3 2e 1..2",
       {{lcNumber, "1"},
        {lcNumber, "12.5"},
        {lcNumber, ".5"},
        {lcNumber, "1."},
        {lcNumber, "1e10"},
        {lcNumber, "1.5E-3"},
        {lcNumber, "2"},
        {lcIdent, "e"},
        {lcNumber, "1"},
        {14, "."},
        {lcNumber, ".2"}}},
      {"'it''s' \"a\"\"b\" N'x' B'101' X'1F' U&'d' U&\"q\"",
       {{lcString, "'it''s'"},
        {lcIdent, "\"a\"\"b\""},
        {lcString, "N'x'"},
        {lcString, "B'101'"},
        {lcString, "X'1F'"},
        {lcString, "U&'d'"},
        {lcIdent, "U&\"q\""}}},
      // Without the advanced rules: no dollar quotes, no nesting.
      {"$$x$$", {{4, "$"}, {4, "$"}, {lcIdent, "x$$"}}},
      {"/* a /* b */ c */", {{lcComment, "/* a /* b */"}, {lcIdent, "c"}, {10, "*"}, {15, "/"}}},
      {"a -- note\nb", {{lcIdent, "a"}, {lcComment, "-- note"}, {lcIdent, "b"}}},
      {"\x01", {{lcSymbol, "\x01"}}},
  };
  for (const auto& C : Cases) EXPECT_EQ(LexBase(C.Text), C.Expected) << C.Text;
}

TEST(SQLParser, AdvancedStringParsingReadsDollarQuotesAndNestedComments) {
  TSQLParser P("$$a'b$$ $t1$x$$y$t1$ $1 /* a /* b */ c */");
  P.OmitBlank = true;
  P.AdvancedStringParsing = true;
  std::vector<Lexeme> Expected = {{lcString, "$$a'b$$"},
                                  {lcString, "$t1$x$$y$t1$"},
                                  {4, "$"},
                                  {lcNumber, "1"},
                                  {lcComment, "/* a /* b */ c */"}};
  EXPECT_EQ(LexAll(P), Expected);
}

TEST(SQLParser, UnterminatedLiteralsEndAtTheEndOfTheText) {
  const char* Texts[] = {"'abc", "\"abc", "E'abc\\'", "/* a /* b */", "$q$ body", "'", "--", "U&'", "N'x''"};
  for (const char* T : Texts) {
    TSQLParser P(T);
    P.AdvancedStringParsing = true;
    auto L = LexAll(P);
    ASSERT_FALSE(L.empty()) << T;
    EXPECT_NE(L.back().Code, lcEnd) << T;  // no runaway
    std::string Joined;
    for (const auto& X : L) Joined += X.Text;
    EXPECT_EQ(Joined, T);
    if (T[0] != 'E') {
      EXPECT_EQ(L.size(), 1u) << T;
    }
  }
}

TEST(SQLParser, OptionSwitches) {
  const std::string Text = "select  x, \"Mixed\" -- c\n /* d */ 'it''s' $a$b''$a$ 1,5 U&\"q\" u&'s'";
  {
    TSQLParser P(Text);
    P.OmitBlank = true;
    P.OmitComment = true;
    P.Uppered = true;
    P.QuotedString = false;
    P.AdvancedStringParsing = true;
    P.DecSeparator = ',';
    std::vector<Lexeme> Expected = {{lxSELECT, "SELECT"},   {lcIdent, "X"},       {12, ","},
                                    {lcIdent, "\"Mixed\""}, {lcString, "it's"},   {lcString, "b''"},
                                    {lcNumber, "1,5"},      {lcIdent, "U&\"q\""}, {lcString, "s"}};
    EXPECT_EQ(LexAll(P), Expected);
  }
  {
    TSQLParser P(Text);  // defaults: everything, as it stands
    auto L = LexAll(P);
    std::string Joined;
    for (const auto& X : L) Joined += X.Text;
    EXPECT_EQ(Joined, Text);
    EXPECT_EQ(L[1], (Lexeme{lcBlank, "  "}));
  }
}

TEST(SQLParser, Navigation) {
  TSQLParser P("SELECT a, (SELECT b FROM t WHERE c) FROM u WHERE d");
  P.OmitBlank = true;
  std::string L;
  EXPECT_EQ(P.GetNext(L), lxSELECT);
  EXPECT_EQ(P.PrevPos(), 0u);
  EXPECT_EQ(P.CurrPos(), 6u);
  EXPECT_EQ(P.GetNext(L), lcIdent);
  EXPECT_EQ(P.PrevPos(), 7u);
  P.Back();
  EXPECT_EQ(P.CurrPos(), 6u);
  EXPECT_THROW(P.Back(), EAssertionFailed) << "Back twice is a misuse";
  EXPECT_EQ(P.GetNext(L), lcIdent);
  EXPECT_EQ(L, "a");
  EXPECT_TRUE(P.ToLexem(lxWHERE, true));  // skips the sub-query's WHERE
  EXPECT_EQ(P.PrevPos(), std::string("SELECT a, (SELECT b FROM t WHERE c) FROM u ").size());
  P.ToBegin();
  EXPECT_TRUE(P.ToLexem(lxWHERE));
  EXPECT_EQ(P.PrevPos(), std::string("SELECT a, (SELECT b FROM t ").size());
  EXPECT_FALSE(P.ToLexem(lxORDER));
  EXPECT_EQ(P.GetNext(L), lcEnd);

  TSQLParser Q("f((a)(b)) x");
  Q.OmitBlank = true;
  Q.GetNext(L);
  EXPECT_EQ(Q.GetNext(L), lxLeftBracket);
  EXPECT_TRUE(Q.ToEndBracket());
  EXPECT_EQ(Q.CurrPos(), 9u);
  EXPECT_EQ(Q.GetNext(L), lcIdent);
  TSQLParser R("((a)");
  R.GetNext(L);
  EXPECT_FALSE(R.ToEndBracket());
}

TEST(SQLParser, LinesAndColumnsCountCharacters) {
  TSQLParser P("a\r\n\xC3\xA9t\xC3\xA9 b\n\nc\rd");
  P.OmitBlank = true;
  std::string L;
  struct Pos {
    int Line, Col, EndLine, EndCol;
  };
  const Pos Expected[] = {{0, 0, 0, 1}, {1, 0, 1, 3}, {1, 4, 1, 5}, {3, 0, 3, 1}, {4, 0, 4, 1}};
  for (const auto& E : Expected) {
    ASSERT_NE(P.GetNext(L), lcEnd);
    EXPECT_EQ(P.PrevLine(), E.Line) << L;
    EXPECT_EQ(P.PrevCol(), E.Col) << L;
    EXPECT_EQ(P.CurrLine(), E.EndLine) << L;
    EXPECT_EQ(P.CurrCol(), E.EndCol) << L;
  }
  P.ToBegin();  // the cache also answers backwards
  P.GetNext(L);
  EXPECT_EQ(P.CurrLine(), 0);
}

TEST(SQLParser, StreamConstructorConvertsTheCodePage) {
  TMemoryStream S;
  const std::string Bytes = "xx SELECT '\xE9t\xE9' FROM t";  // Windows-1252
  S.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  S.SetPosition(3);
  TSQLParser P(S, 13, 1252);
  P.OmitBlank = true;
  std::vector<Lexeme> Expected = {{lxSELECT, "SELECT"}, {lcString, "'\xC3\xA9t\xC3\xA9'"}};
  EXPECT_EQ(LexAll(P), Expected);
  S.SetPosition(3);
  TSQLParser All(S, -1, 65001);
  EXPECT_EQ(All.GetText(), Bytes.substr(3));
  // A size beyond the stream's end reads what is there.
  S.SetPosition(3);
  TSQLParser Over(S, INT64_MAX, 0);
  EXPECT_EQ(Over.GetText(), Bytes.substr(3));
}

TEST(SQLParser, SQLHooks) {
  TSQLParser P("");
  EXPECT_TRUE(P.IsJoinLexem(lxLEFT));
  EXPECT_TRUE(P.IsJoinLexem(lxJOIN));
  EXPECT_FALSE(P.IsJoinLexem(lxWHERE));
  EXPECT_TRUE(P.IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(P.IsSelectModifier(lxFROM));
  EXPECT_TRUE(P.IsFunctionOrConst("CURRENT_TIMESTAMP"));
  EXPECT_FALSE(P.IsFunctionOrConst("NOW"));
  EXPECT_FALSE(P.IsQuasiColumn("OID"));
  EXPECT_TRUE(P.IsMacroAllowed(lxWHERE));
  EXPECT_FALSE(P.IsMacroAllowed(lcIdent));
  EXPECT_FALSE(P.IsNumericMacroNameAllowed());
}

TEST(LexemList, LookupSortingAndDuplicates) {
  TLexemList L;
  L.Add("beta", 2);
  L.Add("Alpha", 1);
  L.Add("TIMESTAMPtz", 3);
  L.Add("<", 4);
  L.Add("<=", 5);
  L.Add("<=>", 6);
  EXPECT_FALSE(L.IsSorted());
  L.Add("BETA", 7);  // the later entry wins
  L.Sort();
  EXPECT_TRUE(L.IsSorted());
  EXPECT_EQ(L.GetItem(0).Word, "<");
  EXPECT_EQ(L.GetItem(3).Word, "Alpha");
  EXPECT_EQ(L.GetItem(4).Word, "beta");  // stable: the earlier duplicate stays first
  int Code = 0;
  ASSERT_TRUE(L.Find("timestamptz", Code));
  EXPECT_EQ(Code, 3);
  ASSERT_TRUE(L.Find("beta", Code));
  EXPECT_EQ(Code, 7);
  EXPECT_FALSE(L.Find("gamma", Code));
  EXPECT_FALSE(L.Find("", Code));
  EXPECT_EQ(L.MaxLength(), 11u);
  const std::string T = "<=>x<=y<z";
  size_t N = 0;
  ASSERT_TRUE(L.FindPrefix(T.data(), T.data() + T.size(), Code, N));
  EXPECT_EQ(Code, 6);
  EXPECT_EQ(N, 3u);
  ASSERT_TRUE(L.FindPrefix(T.data() + 4, T.data() + T.size(), Code, N));
  EXPECT_EQ(Code, 5);
  ASSERT_TRUE(L.FindPrefix(T.data() + 7, T.data() + 8, Code, N));  // "<" only, at the end
  EXPECT_EQ(Code, 4);
  EXPECT_FALSE(L.FindPrefix(T.data() + 3, T.data() + T.size(), Code, N));
  TLexemList Copy;
  Copy.Assign(L);
  ASSERT_TRUE(Copy.Find("ALPHA", Code));
  EXPECT_EQ(Code, 1);
  EXPECT_EQ(Copy.Count(), L.Count());
}
