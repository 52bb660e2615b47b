// Literals end where PostgreSQL ends them: generated literals are read by the
// server (SELECT <literal>, ...), which must see the intended values, and the
// lexer must return each literal as one lexeme.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "LexemList.h"
#include "Zellexer/Zellexer.h"
#include "support/PgOracle.h"
#include "support/Seed.h"
#include "support/ServerEnv.h"

using namespace zel;
using zeltest::LexAll;
using zeltest::Lexeme;

namespace {

struct Literal {
  std::string Text;   // as written in SQL
  std::string Value;  // what the server must read
};

std::string RandomBody(std::mt19937& rng, const std::vector<std::string>& alphabet, int maxLen) {
  std::uniform_int_distribution<int> len(0, maxLen);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
  return s;
}

// Quotes, backslashes and runs of them, comment and parameter look-alikes.
const std::vector<std::string> Tricky = {"a",   "Z",  " ",  "'",        "''",           "\\", "\\\\",
                                         "\\'", "$",  "$$", "-",        "--",           "/*", "*/",
                                         ":x",  "\"", "\n", "\xC3\xA9", "\xE2\x82\xAC", "E'"};

std::string Doubled(const std::string& s, char q) {
  std::string r;
  for (char c : s) {
    r += c;
    if (c == q) r += c;
  }
  return r;
}

// Where a literal may go on on a later line: the quote that ends a part, blanks
// holding a line break (line comments among them), the quote of the next part.
const char* const Joins[] = {"'\n'", "' -- :x\r\n\t'", "'\n\n  '", "' \f\n-- ' $$\n'"};

// A literal of the given parts, each written as it must stand in the text,
// continued on a later line now and then between parts.
std::string Continued(std::mt19937& rng, const std::string& opening, const std::vector<std::string>& parts) {
  std::string text = opening;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i && rng() % 8 == 0) text += Joins[rng() % std::size(Joins)];
    text += parts[i];
  }
  return text + "'";
}

// The UTF-8 characters of s, each whole.
std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> chars;
  for (char c : s) {
    if (chars.empty() || (static_cast<unsigned char>(c) & 0xC0) != 0x80)
      chars.emplace_back(1, c);
    else
      chars.back() += c;
  }
  return chars;
}

// Standard strings and national ones (N'...', the same rules).
Literal StandardString(std::mt19937& rng) {
  static const char* const prefixes[] = {"", "", "N", "n"};
  std::string value = RandomBody(rng, Tricky, 12);
  std::vector<std::string> parts;
  for (const std::string& c : Characters(value)) parts.push_back(Doubled(c, '\''));
  return {Continued(rng, std::string(prefixes[rng() % 4]) + "'", parts), value};
}

Literal EscapeString(std::mt19937& rng) {
  std::string value = RandomBody(rng, Tricky, 12);
  std::vector<std::string> parts;
  for (const std::string& c : Characters(value))
    parts.push_back(c == "\\" ? "\\\\" : c == "'" ? ((rng() & 1) ? "\\'" : "''") : c);
  return {Continued(rng, (rng() & 1) ? "E'" : "e'", parts), value};
}

// Bit strings: B'...' in binary digits, X'...' in hex digits; the server
// shows both as binary digits.
Literal BitString(std::mt19937& rng) {
  const bool hex = rng() & 1;
  std::string value;
  std::vector<std::string> parts;
  for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
    unsigned digit = rng() % (hex ? 16 : 2);
    if (hex) {
      parts.emplace_back(1, "0123456789abcdefABCDEF"[digit < 10 || (rng() & 1) ? digit : digit + 6]);
      for (int bit = 3; bit >= 0; --bit) value += (digit >> bit & 1) ? '1' : '0';
    } else {
      parts.emplace_back(1, static_cast<char>('0' + digit));
      value += parts.back();
    }
  }
  static const char* const openings[] = {"B'", "b'", "X'", "x'"};
  return {Continued(rng, openings[(hex ? 2 : 0) + (rng() & 1)], parts), value};
}

// U&'...' with Unicode escapes; a backslash stands for itself only doubled.
Literal UnicodeString(std::mt19937& rng) {
  static const std::pair<const char*, const char*> pieces[] = {{"a", "a"},
                                                               {" ", " "},
                                                               {"''", "'"},
                                                               {"\\\\", "\\"},
                                                               {"\n", "\n"},
                                                               {"$$", "$$"},
                                                               {":x", ":x"},
                                                               {"--", "--"},
                                                               {"E''", "E'"},
                                                               {"\\0061", "a"},
                                                               {"\\00e9", "\xC3\xA9"},
                                                               {"\\20AC", "\xE2\x82\xAC"},
                                                               {"\\+01F600", "\xF0\x9F\x98\x80"},
                                                               {"\xC3\xA9", "\xC3\xA9"},
                                                               {"\\0027", "'"},
                                                               {"\\005C", "\\"}};
  std::string value;
  std::vector<std::string> parts;
  for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
    const auto& piece = pieces[rng() % std::size(pieces)];
    parts.push_back(piece.first);
    value += piece.second;
  }
  return {Continued(rng, (rng() & 1) ? "U&'" : "u&'", parts), value};
}

Literal DollarString(std::mt19937& rng) {
  static const std::vector<std::string> tags = {"", "a", "tag_1", "x9", "\xC3\xA9t"};
  std::string tag = "$" + tags[rng() % tags.size()] + "$";
  std::vector<std::string> alphabet = Tricky;
  alphabet.insert(alphabet.end(), {"$a", "$a$", "$x9", "$tag_1"});
  for (;;) {
    std::string v = RandomBody(rng, alphabet, 12);
    if ((v + tag).find(tag) == v.size())  // the body may not close early
      return {tag + v + tag, v};
  }
}

// A block comment with nested comments and look-alikes inside.
std::string NestedComment(std::mt19937& rng, int depth) {
  static const std::vector<std::string> filler = {"a",  " ",  "'",        "\"", "-",
                                                  "$$", "\n", "\xC3\xA9", ":x", "E'\\"};
  std::string s = "/*";
  for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
    if (depth < 3 && rng() % 3 == 0)
      s += NestedComment(rng, depth + 1);
    else
      s += filler[rng() % filler.size()];
  }
  return s + "*/";
}

void ExpectLexemes(const std::string& sql, const std::vector<Lexeme>& expected) {
  TZellexer p(sql);
  p.OmitBlank = true;
  EXPECT_EQ(LexAll(p), expected) << sql;
}

// Batches of literals in one SELECT: the server reads the values, the lexer
// the literals followed by the commas between them. Hashed, each literal
// stands behind a prefix operator '#' (see HashBeforeEveryForm).
void CheckValues(zeltest::PgOracle& pg, std::mt19937& rng, const std::function<Literal(std::mt19937&)>& make,
                 bool hashed = false) {
  for (int batch = 0; batch < 40; ++batch) {
    std::vector<Literal> lits;
    std::string sql = "SELECT ";
    std::vector<Lexeme> expected = {{lxSELECT, "SELECT"}};
    for (int i = 0; i < 50; ++i) {
      lits.push_back(make(rng));
      if (i) {
        sql += ",";
        expected.push_back({lxComma, ","});
      }
      if (hashed) {
        sql += "#";
        expected.push_back({lxHash, "#"});
        lits.back().Value = "#" + lits.back().Value;
      }
      sql += lits.back().Text;
      expected.push_back({lcString, lits.back().Text});
    }
    auto r = pg.Exec(sql);
    ASSERT_TRUE(r.Ok) << r.Error << "\n" << sql;
    ASSERT_EQ(r.Rows.size(), 1u);
    ASSERT_EQ(r.Rows[0].size(), lits.size());
    for (size_t i = 0; i < lits.size(); ++i)
      ASSERT_EQ(r.Rows[0][i].value_or("<null>"), lits[i].Value) << lits[i].Text;
    ExpectLexemes(sql, expected);
  }
}

}  // namespace

class LiteralServer : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    (void)env;
    Pg = std::make_unique<zeltest::PgOracle>();
    ASSERT_TRUE(Pg->Connected());
    ASSERT_TRUE(Pg->Exec("SET client_encoding = 'UTF8'").Ok);
    ASSERT_EQ(Pg->Exec("SHOW standard_conforming_strings").Scalar(), "on");
  }
  std::unique_ptr<zeltest::PgOracle> Pg;
  std::mt19937 Rng{zeltest::TestSeed(15)};
};

TEST_F(LiteralServer, StandardStrings) { CheckValues(*Pg, Rng, StandardString); }

TEST_F(LiteralServer, EscapeStrings) { CheckValues(*Pg, Rng, EscapeString); }

TEST_F(LiteralServer, DollarQuotedStrings) { CheckValues(*Pg, Rng, DollarString); }

TEST_F(LiteralServer, BitStrings) { CheckValues(*Pg, Rng, BitString); }

TEST_F(LiteralServer, UnicodeEscapeStrings) { CheckValues(*Pg, Rng, UnicodeString); }

// '#' right before a literal of any form is the operator: with a prefix
// operator '#' of the test's own (made in a transaction that is rolled
// back), each value comes back marked.
TEST_F(LiteralServer, HashBeforeEveryForm) {
  const char* const setup[] = {
      "BEGIN",
      "CREATE FUNCTION zel_lexer_hash(t text) RETURNS text LANGUAGE sql AS $$ SELECT '#' || t $$",
      "CREATE FUNCTION zel_lexer_hash(b bit varying) RETURNS text LANGUAGE sql AS $$ SELECT '#' || b::text "
      "$$",
      "CREATE OPERATOR # (RIGHTARG = text, FUNCTION = zel_lexer_hash)",
      "CREATE OPERATOR # (RIGHTARG = bit varying, FUNCTION = zel_lexer_hash)",
      // N'...' is of type character, whose trailing blanks a cast to text drops.
      "CREATE FUNCTION zel_lexer_hash(c character) RETURNS text LANGUAGE sql AS $$ SELECT format('#%s', c) "
      "$$",
      "CREATE OPERATOR # (RIGHTARG = character, FUNCTION = zel_lexer_hash)",
  };
  for (const char* sql : setup) ASSERT_TRUE(Pg->Exec(sql).Ok) << sql;
  for (auto make : {StandardString, EscapeString, DollarString, BitString, UnicodeString}) {
    CheckValues(*Pg, Rng, make, true);
    if (HasFatalFailure()) break;
  }
  // The statements of the report, as written there.
  struct Case {
    std::string Sql;
    std::vector<std::string> Values;
    std::string Literal, Last;  // the lexemes after '#' and at the end
  };
  const Case cases[] = {{"SELECT 'a'::text #E'\\'', ':x'", {"a#'", ":x"}, "E'\\''", "':x'"},
                        {"SELECT 'b'::text #$$'$$, 'z'", {"b#'", "z"}, "$$'$$", "'z'"}};
  ASSERT_TRUE(Pg->Exec("CREATE FUNCTION zel_lexer_hash(a text, b text) RETURNS text LANGUAGE sql AS "
                       "$$ SELECT a || '#' || b $$")
                  .Ok);
  ASSERT_TRUE(Pg->Exec("CREATE OPERATOR # (LEFTARG = text, RIGHTARG = text, FUNCTION = zel_lexer_hash)").Ok);
  for (const auto& c : cases) {
    auto r = Pg->Exec(c.Sql);
    ASSERT_TRUE(r.Ok) << r.Error << "\n" << c.Sql;
    ASSERT_EQ(r.Rows.size(), 1u);
    std::vector<std::string> values;
    for (const auto& v : r.Rows[0]) values.push_back(v.value_or("<null>"));
    EXPECT_EQ(values, c.Values) << c.Sql;
    TZellexer p(c.Sql);
    p.OmitBlank = true;
    auto lexemes = LexAll(p);  // SELECT 'a' : : text # literal , last
    ASSERT_EQ(lexemes.size(), 9u) << c.Sql;
    EXPECT_EQ(lexemes[5], (Lexeme{lxHash, "#"})) << c.Sql;
    EXPECT_EQ(lexemes[6], (Lexeme{lcString, c.Literal})) << c.Sql;
    EXPECT_EQ(lexemes[8], (Lexeme{lcString, c.Last})) << c.Sql;
  }
  Pg->Exec("ROLLBACK");
}

TEST_F(LiteralServer, QuotedIdentifiers) {
  const std::vector<std::string> alphabet = {"a", "Z", " ", "\"", "'", "\\", "$", ":x", "\xC3\xA9"};
  for (int batch = 0; batch < 40; ++batch) {
    std::string sql = "SELECT ";
    std::vector<std::string> names;
    std::vector<Lexeme> expected = {{lxSELECT, "SELECT"}};
    for (int i = 0; i < 30; ++i) {
      std::string name = "n" + RandomBody(Rng, alphabet, 10);  // never empty, under 64 bytes
      std::string quoted = "\"" + Doubled(name, '"') + "\"";
      names.push_back(name);
      if (i) {
        sql += ", ";
        expected.push_back({lxComma, ","});
      }
      sql += "1 AS " + quoted;
      expected.insert(expected.end(), {{lcNumber, "1"}, {lxAS, "AS"}, {lcIdent, quoted}});
    }
    auto r = Pg->Exec(sql);
    ASSERT_TRUE(r.Ok) << r.Error << "\n" << sql;
    ASSERT_EQ(r.Columns, names);
    ExpectLexemes(sql, expected);
  }
}

TEST_F(LiteralServer, NestedComments) {
  for (int batch = 0; batch < 40; ++batch) {
    std::string sql = "SELECT ";
    std::vector<Lexeme> expected = {{lxSELECT, "SELECT"}};
    for (int i = 0; i < 30; ++i) {
      std::string c = NestedComment(Rng, 0);
      std::string n = std::to_string(i);
      if (i) {
        sql += ",";
        expected.push_back({lxComma, ","});
      }
      sql += c + n;
      expected.insert(expected.end(), {{lcComment, c}, {lcNumber, n}});
    }
    auto r = Pg->Exec(sql);
    ASSERT_TRUE(r.Ok) << r.Error << "\n" << sql;
    ASSERT_EQ(r.Rows.size(), 1u);
    ASSERT_EQ(r.Rows[0].size(), 30u);
    EXPECT_EQ(r.Rows[0][29].value_or(""), "29");
    ExpectLexemes(sql, expected);
  }
}

// A word that merely ends in E before a quote opens no escape string, and a
// run of three backslashes escapes the quote: the server agrees.
TEST_F(LiteralServer, EscapeStringTraps) {
  struct Case {
    std::string Sql;
    std::string Value;
    Lexeme Literal;
  };
  const Case cases[] = {
      {"SELECT CASE WHEN false THEN 'a' ELSE'b\\' END", "b\\", {lcString, "'b\\'"}},
      {"SELECT 'x\\' LIKE'x\\' ESCAPE '#'", "t", {lcString, "'x\\'"}},
      {"SELECT E'\\\\\\''", "\\'", {lcString, "E'\\\\\\''"}},
      {"SELECT E'a\\\\'", "a\\", {lcString, "E'a\\\\'"}},
      {"SELECT e'it\\'s'", "it's", {lcString, "e'it\\'s'"}},
      {"SELECT U&'d\\0061t' ", "dat", {lcString, "U&'d\\0061t'"}},
      {"SELECT x'1F'::int", "31", {lcString, "x'1F'"}},
      // An escape string continued on later lines keeps its escapes there.
      {"SELECT E'a'\n'\\'', ':p'", "a'", {lcString, "E'a'\n'\\''"}},
      {"SELECT E'a' -- c\n\n '\\x'", "ax", {lcString, "E'a' -- c\n\n '\\x'"}},
  };
  for (const auto& c : cases) {
    auto r = Pg->Exec(c.Sql);
    ASSERT_TRUE(r.Ok) << r.Error << "\n" << c.Sql;
    EXPECT_EQ(r.Scalar(), c.Value) << c.Sql;
    TZellexer p(c.Sql);
    p.OmitBlank = true;
    auto l = LexAll(p);
    EXPECT_NE(std::find(l.begin(), l.end(), c.Literal), l.end()) << c.Sql;
    std::string joined;
    TZellexer q(c.Sql);
    for (const auto& x : LexAll(q)) joined += x.Text;
    EXPECT_EQ(joined, c.Sql);
  }
}
