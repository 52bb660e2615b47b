// Literals end where PostgreSQL ends them: generated literals are read by the
// server (SELECT <literal>, ...), which must see the intended values, and the
// lexer must return each literal as one lexeme.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "LexemList.h"
#include "Zellexer/Zellexer.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

using namespace zel;
using zeltest::LexAll;
using zeltest::Lexeme;

namespace {

struct Literal {
  std::string Text;   // as written in SQL
  std::string Value;  // what the server must read
};

std::string RandomBody(std::mt19937& Rng, const std::vector<std::string>& Alphabet, int MaxLen) {
  std::uniform_int_distribution<int> Len(0, MaxLen);
  std::uniform_int_distribution<size_t> Pick(0, Alphabet.size() - 1);
  std::string S;
  for (int N = Len(Rng); N > 0; --N) S += Alphabet[Pick(Rng)];
  return S;
}

// Quotes, backslashes and runs of them, comment and parameter look-alikes.
const std::vector<std::string> Tricky = {"a",   "Z",  " ",  "'",        "''",           "\\", "\\\\",
                                         "\\'", "$",  "$$", "-",        "--",           "/*", "*/",
                                         ":x",  "\"", "\n", "\xC3\xA9", "\xE2\x82\xAC", "E'"};

std::string Doubled(const std::string& S, char Q) {
  std::string R;
  for (char C : S) {
    R += C;
    if (C == Q) R += C;
  }
  return R;
}

Literal StandardString(std::mt19937& Rng) {
  std::string V = RandomBody(Rng, Tricky, 12);
  return {"'" + Doubled(V, '\'') + "'", V};
}

Literal EscapeString(std::mt19937& Rng) {
  std::string V = RandomBody(Rng, Tricky, 12);
  std::string T = (Rng() & 1) ? "E'" : "e'";
  static const char* const Joins[] = {"'\n'", "' -- :x\r\n\t'", "'\n\n  '"};
  for (char C : V) {
    // Continued on a later line, between characters: still one constant.
    if ((static_cast<unsigned char>(C) & 0xC0) != 0x80 && Rng() % 16 == 0) T += Joins[Rng() % 3];
    if (C == '\\')
      T += "\\\\";
    else if (C == '\'')
      T += (Rng() & 1) ? "\\'" : "''";
    else
      T += C;
  }
  return {T + "'", V};
}

Literal DollarString(std::mt19937& Rng) {
  static const std::vector<std::string> Tags = {"", "a", "tag_1", "x9", "\xC3\xA9t"};
  std::string Tag = "$" + Tags[Rng() % Tags.size()] + "$";
  std::vector<std::string> Alphabet = Tricky;
  Alphabet.insert(Alphabet.end(), {"$a", "$a$", "$x9", "$tag_1"});
  for (;;) {
    std::string V = RandomBody(Rng, Alphabet, 12);
    if ((V + Tag).find(Tag) == V.size())  // the body may not close early
      return {Tag + V + Tag, V};
  }
}

// A block comment with nested comments and look-alikes inside.
std::string NestedComment(std::mt19937& Rng, int Depth) {
  static const std::vector<std::string> Filler = {"a",  " ",  "'",        "\"", "-",
                                                  "$$", "\n", "\xC3\xA9", ":x", "E'\\"};
  std::string S = "/*";
  for (int N = static_cast<int>(Rng() % 5); N > 0; --N) {
    if (Depth < 3 && Rng() % 3 == 0)
      S += NestedComment(Rng, Depth + 1);
    else
      S += Filler[Rng() % Filler.size()];
  }
  return S + "*/";
}

void ExpectLexemes(const std::string& Sql, const std::vector<Lexeme>& Expected) {
  TZellexer P(Sql);
  P.OmitBlank = true;
  EXPECT_EQ(LexAll(P), Expected) << Sql;
}

// Batches of literals in one SELECT: the server reads the values, the lexer
// the literals followed by the commas between them.
void CheckValues(zeltest::PgOracle& Pg, std::mt19937& Rng,
                 const std::function<Literal(std::mt19937&)>& Make) {
  for (int Batch = 0; Batch < 40; ++Batch) {
    std::vector<Literal> Lits;
    std::string Sql = "SELECT ";
    std::vector<Lexeme> Expected = {{lxSELECT, "SELECT"}};
    for (int I = 0; I < 50; ++I) {
      Lits.push_back(Make(Rng));
      if (I) {
        Sql += ",";
        Expected.push_back({lxComma, ","});
      }
      Sql += Lits.back().Text;
      Expected.push_back({lcString, Lits.back().Text});
    }
    auto R = Pg.Exec(Sql);
    ASSERT_TRUE(R.Ok) << R.Error << "\n" << Sql;
    ASSERT_EQ(R.Rows.size(), 1u);
    ASSERT_EQ(R.Rows[0].size(), Lits.size());
    for (size_t I = 0; I < Lits.size(); ++I)
      ASSERT_EQ(R.Rows[0][I].value_or("<null>"), Lits[I].Value) << Lits[I].Text;
    ExpectLexemes(Sql, Expected);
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
  std::mt19937 Rng{15};
};

TEST_F(LiteralServer, StandardStrings) { CheckValues(*Pg, Rng, StandardString); }

TEST_F(LiteralServer, EscapeStrings) { CheckValues(*Pg, Rng, EscapeString); }

TEST_F(LiteralServer, DollarQuotedStrings) { CheckValues(*Pg, Rng, DollarString); }

TEST_F(LiteralServer, QuotedIdentifiers) {
  const std::vector<std::string> Alphabet = {"a", "Z", " ", "\"", "'", "\\", "$", ":x", "\xC3\xA9"};
  for (int Batch = 0; Batch < 40; ++Batch) {
    std::string Sql = "SELECT ";
    std::vector<std::string> Names;
    std::vector<Lexeme> Expected = {{lxSELECT, "SELECT"}};
    for (int I = 0; I < 30; ++I) {
      std::string Name = "n" + RandomBody(Rng, Alphabet, 10);  // never empty, under 64 bytes
      std::string Quoted = "\"" + Doubled(Name, '"') + "\"";
      Names.push_back(Name);
      if (I) {
        Sql += ", ";
        Expected.push_back({lxComma, ","});
      }
      Sql += "1 AS " + Quoted;
      Expected.insert(Expected.end(), {{lcNumber, "1"}, {lxAS, "AS"}, {lcIdent, Quoted}});
    }
    auto R = Pg->Exec(Sql);
    ASSERT_TRUE(R.Ok) << R.Error << "\n" << Sql;
    ASSERT_EQ(R.Columns, Names);
    ExpectLexemes(Sql, Expected);
  }
}

TEST_F(LiteralServer, NestedComments) {
  for (int Batch = 0; Batch < 40; ++Batch) {
    std::string Sql = "SELECT ";
    std::vector<Lexeme> Expected = {{lxSELECT, "SELECT"}};
    for (int I = 0; I < 30; ++I) {
      std::string C = NestedComment(Rng, 0);
      std::string N = std::to_string(I);
      if (I) {
        Sql += ",";
        Expected.push_back({lxComma, ","});
      }
      Sql += C + N;
      Expected.insert(Expected.end(), {{lcComment, C}, {lcNumber, N}});
    }
    auto R = Pg->Exec(Sql);
    ASSERT_TRUE(R.Ok) << R.Error << "\n" << Sql;
    ASSERT_EQ(R.Rows.size(), 1u);
    ASSERT_EQ(R.Rows[0].size(), 30u);
    EXPECT_EQ(R.Rows[0][29].value_or(""), "29");
    ExpectLexemes(Sql, Expected);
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
  const Case Cases[] = {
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
  for (const auto& C : Cases) {
    auto R = Pg->Exec(C.Sql);
    ASSERT_TRUE(R.Ok) << R.Error << "\n" << C.Sql;
    EXPECT_EQ(R.Scalar(), C.Value) << C.Sql;
    TZellexer P(C.Sql);
    P.OmitBlank = true;
    auto L = LexAll(P);
    EXPECT_NE(std::find(L.begin(), L.end(), C.Literal), L.end()) << C.Sql;
    std::string Joined;
    TZellexer Q(C.Sql);
    for (const auto& X : LexAll(Q)) Joined += X.Text;
    EXPECT_EQ(Joined, C.Sql);
  }
}
