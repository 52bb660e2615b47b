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

// Only blanks are dropped here. Comments still come back as lexemes, because OmitComment keeps its
// default, and the tables below list them.
std::vector<Lexeme> LexBase(const std::string& text, bool omitBlank = true) {
  TSQLParser p(text);
  p.OmitBlank = omitBlank;
  return LexAll(p);
}

}  // namespace

// Most codes are spelled as plain numbers, so a constant whose value changes fails here instead of
// moving along with the expectation.
TEST(SQLParser, CodesOfTheBaseTables) {
  struct Case {
    std::string Text;
    std::vector<Lexeme> Expected;
  };
  // The number row holds the subtle cases. "1." takes its dot, but in "1..2" the first number
  // stops before the two dots, giving "1", "." and ".2". In "2e" no digits follow the e, so it is
  // no exponent and becomes an identifier. In the word row '$' may continue a name (x$y) but not
  // begin one, so "$1" is a symbol and a number.
  const Case cases[] = {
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
  for (const auto& c : cases) EXPECT_EQ(LexBase(c.Text), c.Expected) << c.Text;
}

TEST(SQLParser, AdvancedStringParsingReadsDollarQuotesAndNestedComments) {
  TSQLParser p("$$a'b$$ $t1$x$$y$t1$ $1 /* a /* b */ c */");
  p.OmitBlank = true;
  p.AdvancedStringParsing = true;
  std::vector<Lexeme> expected = {{lcString, "$$a'b$$"},
                                  {lcString, "$t1$x$$y$t1$"},
                                  {4, "$"},
                                  {lcNumber, "1"},
                                  {lcComment, "/* a /* b */ c */"}};
  EXPECT_EQ(LexAll(p), expected);
}

TEST(SQLParser, UnterminatedLiteralsEndAtTheEndOfTheText) {
  // The doubled quote in N'x'' stands for a quote inside the string and does not close it, so that
  // literal is still open at the end.
  const char* texts[] = {"'abc", "\"abc", "E'abc\\'", "/* a /* b */", "$q$ body", "'", "--", "U&'", "N'x''"};
  for (const char* t : texts) {
    TSQLParser p(t);
    p.AdvancedStringParsing = true;
    auto l = LexAll(p);
    ASSERT_FALSE(l.empty()) << t;
    EXPECT_NE(l.back().Code, lcEnd) << t;  // no runaway
    // Blanks and comments are not omitted here, so the joined lexemes must give back the whole
    // text, with no character lost or read twice.
    std::string joined;
    for (const auto& x : l) joined += x.Text;
    EXPECT_EQ(joined, t);
    // The E text is held only to the general checks above; each of the others must come back as a
    // single lexeme.
    if (t[0] != 'E') {
      EXPECT_EQ(l.size(), 1u) << t;
    }
  }
}

TEST(SQLParser, OptionSwitches) {
  const std::string text = "select  x, \"Mixed\" -- c\n /* d */ 'it''s' $a$b''$a$ 1,5 U&\"q\" u&'s'";
  {
    TSQLParser p(text);
    p.OmitBlank = true;
    p.OmitComment = true;
    p.Uppered = true;
    p.QuotedString = false;
    p.AdvancedStringParsing = true;
    p.DecSeparator = ',';
    // Without quotes, 'it''s' loses its delimiters and its doubled quote becomes one, while the
    // dollar-quoted b'' keeps both, since nothing is doubled there. Quoted identifiers keep their
    // quotes and their case even under Uppered. The comma in 1,5 belongs to the number, but the
    // one after x, with no digit behind it, stays a symbol.
    std::vector<Lexeme> expected = {{lxSELECT, "SELECT"},   {lcIdent, "X"},       {12, ","},
                                    {lcIdent, "\"Mixed\""}, {lcString, "it's"},   {lcString, "b''"},
                                    {lcNumber, "1,5"},      {lcIdent, "U&\"q\""}, {lcString, "s"}};
    EXPECT_EQ(LexAll(p), expected);
  }
  {
    TSQLParser p(text);  // defaults: everything, as it stands
    auto l = LexAll(p);
    std::string joined;
    for (const auto& x : l) joined += x.Text;
    EXPECT_EQ(joined, text);
    // A run of blanks is one lexeme, not one for each character.
    EXPECT_EQ(l[1], (Lexeme{lcBlank, "  "}));
  }
}

// PrevPos is the offset where the last lexeme starts and CurrPos the offset just past it. With
// blanks omitted the two can jump: SELECT ends at 6, yet "a" starts at 7.
TEST(SQLParser, Navigation) {
  TSQLParser p("SELECT a, (SELECT b FROM t WHERE c) FROM u WHERE d");
  p.OmitBlank = true;
  std::string l;
  EXPECT_EQ(p.GetNext(l), lxSELECT);
  EXPECT_EQ(p.PrevPos(), 0u);
  EXPECT_EQ(p.CurrPos(), 6u);
  EXPECT_EQ(p.GetNext(l), lcIdent);
  EXPECT_EQ(p.PrevPos(), 7u);
  // Back goes to where the last read began, before the skipped blank, hence 6 and not 7. It
  // remembers one step only, so another GetNext is needed before it may be called again.
  p.Back();
  EXPECT_EQ(p.CurrPos(), 6u);
  EXPECT_THROW(p.Back(), EAssertionFailed) << "Back twice is a misuse";
  EXPECT_EQ(p.GetNext(l), lcIdent);
  EXPECT_EQ(l, "a");
  EXPECT_TRUE(p.ToLexem(lxWHERE, true));  // skips the sub-query's WHERE
  EXPECT_EQ(p.PrevPos(), std::string("SELECT a, (SELECT b FROM t WHERE c) FROM u ").size());
  p.ToBegin();
  EXPECT_TRUE(p.ToLexem(lxWHERE));
  EXPECT_EQ(p.PrevPos(), std::string("SELECT a, (SELECT b FROM t ").size());
  // A search that fails has used up the rest of the text, so the next read gives lcEnd; call
  // ToBegin before searching again.
  EXPECT_FALSE(p.ToLexem(lxORDER));
  EXPECT_EQ(p.GetNext(l), lcEnd);

  TSQLParser q("f((a)(b)) x");
  q.OmitBlank = true;
  q.GetNext(l);
  EXPECT_EQ(q.GetNext(l), lxLeftBracket);
  // The first opening bracket has already been read, so the search starts one level deep. The
  // inner pairs cancel out, and it stops just past the bracket at offset 8.
  EXPECT_TRUE(q.ToEndBracket());
  EXPECT_EQ(q.CurrPos(), 9u);
  EXPECT_EQ(q.GetNext(l), lcIdent);
  TSQLParser r("((a)");
  r.GetNext(l);
  // Only the inner bracket is closed, so the text ends with one level still open.
  EXPECT_FALSE(r.ToEndBracket());
}

TEST(SQLParser, LinesAndColumnsCountCharacters) {
  TSQLParser p("a\r\n\xC3\xA9t\xC3\xA9 b\n\nc\rd");
  p.OmitBlank = true;
  std::string l;
  struct Pos {
    int Line, Col, EndLine, EndCol;
  };
  const Pos expected[] = {{0, 0, 0, 1}, {1, 0, 1, 3}, {1, 4, 1, 5}, {3, 0, 3, 1}, {4, 0, 4, 1}};
  for (const auto& e : expected) {
    ASSERT_NE(p.GetNext(l), lcEnd);
    EXPECT_EQ(p.PrevLine(), e.Line) << l;
    EXPECT_EQ(p.PrevCol(), e.Col) << l;
    EXPECT_EQ(p.CurrLine(), e.EndLine) << l;
    EXPECT_EQ(p.CurrCol(), e.EndCol) << l;
  }
  p.ToBegin();  // the cache also answers backwards
  p.GetNext(l);
  EXPECT_EQ(p.CurrLine(), 0);
}

TEST(SQLParser, StreamConstructorConvertsTheCodePage) {
  TMemoryStream s;
  const std::string bytes = "xx SELECT '\xE9t\xE9' FROM t";  // Windows-1252
  s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(3);
  // Reading starts at the stream's position, 3, and takes 13 bytes: SELECT, a blank, the five-byte
  // string and the blank after it. FROM is therefore never seen. Each \xE9 grows into two bytes of
  // UTF-8.
  TSQLParser p(s, 13, 1252);
  p.OmitBlank = true;
  std::vector<Lexeme> expected = {{lxSELECT, "SELECT"}, {lcString, "'\xC3\xA9t\xC3\xA9'"}};
  EXPECT_EQ(LexAll(p), expected);
  s.SetPosition(3);
  // A size of -1 means up to the end of the stream, and with this code page the bytes stay as they
  // are, even the \xE9 that is not valid UTF-8.
  TSQLParser all(s, -1, 65001);
  EXPECT_EQ(all.GetText(), bytes.substr(3));
  // A size beyond the stream's end reads what is there.
  s.SetPosition(3);
  // Position 3 plus this size does not fit into int64_t, so the limit must not be found by simply
  // adding the two.
  TSQLParser over(s, INT64_MAX, 0);
  EXPECT_EQ(over.GetText(), bytes.substr(3));
}

TEST(SQLParser, SQLHooks) {
  // The text is empty because these answers depend only on the code or word passed in, not on what
  // has been read.
  TSQLParser p("");
  EXPECT_TRUE(p.IsJoinLexem(lxLEFT));
  EXPECT_TRUE(p.IsJoinLexem(lxJOIN));
  EXPECT_FALSE(p.IsJoinLexem(lxWHERE));
  EXPECT_TRUE(p.IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(p.IsSelectModifier(lxFROM));
  EXPECT_TRUE(p.IsFunctionOrConst("CURRENT_TIMESTAMP"));
  EXPECT_FALSE(p.IsFunctionOrConst("NOW"));
  EXPECT_FALSE(p.IsQuasiColumn("OID"));
  EXPECT_TRUE(p.IsMacroAllowed(lxWHERE));
  EXPECT_FALSE(p.IsMacroAllowed(lcIdent));
  EXPECT_FALSE(p.IsNumericMacroNameAllowed());
}

TEST(LexemList, LookupSortingAndDuplicates) {
  TLexemList l;
  l.Add("beta", 2);
  l.Add("Alpha", 1);
  l.Add("TIMESTAMPtz", 3);
  l.Add("<", 4);
  l.Add("<=", 5);
  l.Add("<=>", 6);
  EXPECT_FALSE(l.IsSorted());
  l.Add("BETA", 7);  // the later entry wins
  // Sorting ignores case and puts the symbols before the words: "<", "<=", "<=>", "Alpha", "beta",
  // "BETA", "TIMESTAMPtz".
  l.Sort();
  EXPECT_TRUE(l.IsSorted());
  EXPECT_EQ(l.GetItem(0).Word, "<");
  EXPECT_EQ(l.GetItem(3).Word, "Alpha");
  EXPECT_EQ(l.GetItem(4).Word, "beta");  // stable: the earlier duplicate stays first
  int code = 0;
  ASSERT_TRUE(l.Find("timestamptz", code));
  EXPECT_EQ(code, 3);
  ASSERT_TRUE(l.Find("beta", code));
  // Both spellings match, and Find must give the last of the equal entries, which relies on the
  // sort keeping them in the order they were added.
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(l.Find("gamma", code));
  EXPECT_FALSE(l.Find("", code));
  EXPECT_EQ(l.MaxLength(), 11u);
  const std::string t = "<=>x<=y<z";
  size_t n = 0;
  // The longest entry wins: at offset 0 "<" and "<=" match too, but "<=>" is taken and n is its
  // length. At offset 4 a "y" follows, so "<=" is the longest.
  ASSERT_TRUE(l.FindPrefix(t.data(), t.data() + t.size(), code, n));
  EXPECT_EQ(code, 6);
  EXPECT_EQ(n, 3u);
  ASSERT_TRUE(l.FindPrefix(t.data() + 4, t.data() + t.size(), code, n));
  EXPECT_EQ(code, 5);
  ASSERT_TRUE(l.FindPrefix(t.data() + 7, t.data() + 8, code, n));  // "<" only, at the end
  EXPECT_EQ(code, 4);
  // No entry begins with the "x" at offset 3.
  EXPECT_FALSE(l.FindPrefix(t.data() + 3, t.data() + t.size(), code, n));
  TLexemList copy;
  copy.Assign(l);
  // The copy is searched without a Sort call of its own, so Assign must carry the entries over in
  // a searchable order.
  ASSERT_TRUE(copy.Find("ALPHA", code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(copy.Count(), l.Count());
}
