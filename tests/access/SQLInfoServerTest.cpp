// Quoting and literals as the server reads them: QuoteIfNeed against the
// server's quote_ident, string constants read back under both settings of
// standard_conforming_strings, and search paths built from hostile lists.
#include <gtest/gtest.h>

#include "access/VqSQLInfo.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

using namespace zel;
using zeltest::PgOracle;

namespace {

class LowerCaseInfo : public TSQLInfo {
public:
  TIdentCase IdentCase() const override { return icLower; }
};

const LowerCaseInfo Info;

// Names and texts: keywords of each category, upper case, quotes,
// backslashes, non-ASCII, control bytes, statement look-alikes.
const std::vector<std::string> Corpus = {
    "abc",
    "a1",
    "_x",
    "x$y",
    "1abc",
    "Abc",
    "ABC",
    "select",
    "SELECT",
    "user",
    "name",
    "type",
    "between",
    "interval",
    "xmltable",
    "zone",
    "a b",
    "a\"b",
    "\"",
    "\"\"",
    "a'b",
    "'",
    "''",
    "a\\b",
    "\\",
    "\\\\'",
    "caf\xC3\xA9",
    "\xE2\x82\xAC",
    "\xC3\x89t\xC3\xA9",
    "tab\there",
    "nl\nline",
    "bell\x07",
    "\x01\x1F\x7F",
    "x\";TRUNCATE\"t\";\"y",
    "x'; drop table t; --",
    "$$",
    "$1",
    "/*c*/",
    "--c",
    "E'\\''",
    "a.b",
    "",
};

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TEST(SQLInfoServer, QuoteIfNeedEqualsQuoteIdent) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  for (const auto& name : Corpus) {
    SCOPED_TRACE(name);
    if (Info.IsQuoted(name)) {
      // Already an identifier: kept, and the server reads its inside.
      EXPECT_EQ(Info.QuoteIfNeed(name), name);
      auto r = pg.Exec("SELECT 1 AS " + name);
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(r.Columns.at(0), Info.UnQuote(name));
      continue;
    }
    auto r = pg.Exec("SELECT quote_ident($1)", {name});
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Info.QuoteIfNeed(name), r.Scalar());
    if (name.empty()) continue;  // "" names nothing on the server
    auto col = pg.Exec("SELECT 1 AS " + Info.QuoteIfNeed(name));
    ASSERT_TRUE(col.Ok) << col.Error;
    EXPECT_EQ(col.Columns.at(0), name);
  }
}

TEST(SQLInfoServer, StringConstantsRoundTripUnderBothStringSettings) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  for (const char* setting : {"on", "off"}) {
    ASSERT_TRUE(pg.Exec(std::string("SET standard_conforming_strings = ") + setting).Ok);
    ASSERT_TRUE(pg.Exec("SET escape_string_warning = off").Ok);
    for (const auto& text : Corpus) {
      SCOPED_TRACE(std::string(setting) + ": " + text);
      // The literal, then a marker column: a literal that ended early would
      // shift or break what follows.
      auto r = pg.Exec("SELECT encode(convert_to(" + Info.ToStringConst(text) + ", 'UTF8'), 'hex'), 'end'");
      ASSERT_TRUE(r.Ok) << r.Error;
      ASSERT_EQ(r.Rows.size(), 1u);
      ASSERT_EQ(r.Rows[0].size(), 2u);
      EXPECT_EQ(r.Rows[0][0].value_or("NULL"), Hex(text));
      EXPECT_EQ(r.Rows[0][1].value_or("NULL"), "end");
    }
  }
}

// A schema list from outside, turned into one search path: whatever the
// list holds, the server runs the SET alone (a second statement would drop
// the sentinel table or fail the SET's neighbour).
TEST(SQLInfoServer, HostileSchemaListsStayOneStatement) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  ASSERT_TRUE(pg.Exec("DROP TABLE IF EXISTS public.sqlinfo_sentinel").Ok);
  ASSERT_TRUE(pg.Exec("CREATE TABLE public.sqlinfo_sentinel (n int)").Ok);
  const std::vector<std::string> lists = {
      "\"x\";TRUNCATE\"t\";\"y\"",
      "\"x\";DROP TABLE public.\"sqlinfo_sentinel\";\"y\"",
      "public; DROP TABLE public.sqlinfo_sentinel",
      "public\"; DROP TABLE public.sqlinfo_sentinel; --",
      "\"public\"; DROP TABLE public.sqlinfo_sentinel; \"x\"",
      "a, b; DROP TABLE public.sqlinfo_sentinel",
      "x' ; DROP TABLE public.sqlinfo_sentinel; --",
      "\"My\",public",
      "$$;DROP TABLE public.sqlinfo_sentinel;$$",
      "/*,*/DROP TABLE public.sqlinfo_sentinel",
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list);
    // As a list of names, and as one name (the whole text a single entry).
    std::vector<String> names = Info.NamesFromList(list);
    for (const auto& path : {Info.NamesToList(names), Info.QuoteIfNeed(list)}) {
      auto r = pg.Exec("SET search_path TO " + path);
      ASSERT_TRUE(r.Ok) << r.Error << "\n" << path;
      ASSERT_TRUE(pg.Exec("SELECT 1 FROM public.sqlinfo_sentinel").Ok) << "a second statement ran: " << path;
    }
    // The server holds the names we sent, one entry each (it shows them
    // as quote_ident writes them, joined by ", ").
    std::string expect;
    for (const auto& n : names)
      expect += (expect.empty() ? "" : ", ") + Info.QuoteIfNeed(Info.UnQuote(Info.QuoteIfNeed(n)));
    ASSERT_TRUE(pg.Exec("SET search_path TO " + Info.NamesToList(names)).Ok);
    EXPECT_EQ(pg.Exec("SHOW search_path").Scalar(), expect);
  }
  pg.Exec("RESET search_path");
  pg.Exec("DROP TABLE public.sqlinfo_sentinel");
}

// Splitting and normalising a name as written in SQL, against the server's
// own parse_ident (which folds unquoted parts to lower case and keeps quoted
// ones): wherever the server accepts the text, the parts agree, and each
// part written back through QuoteIfNeed names the same part.
TEST(SQLInfoServer, NamesSplitAsTheServerParsesThem) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  const std::vector<std::string> names = {
      "abc",
      "ABC",
      "MySchema.MyTable",
      "\"MySchema\".MyTable",
      "\"a.b\".c",
      "s.\"T\"\"x\"",
      "\"with space\".\"Caf\xC3\xA9\"",
      "db.s.t",
      "_x.y$1",
      "\"select\".\"from\"",
      "A.\"\"\"\"",
      "caf\xC3\xA9.T",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto r = pg.Exec("SELECT array_to_string(parse_ident($1), '|')", {name});
    ASSERT_TRUE(r.Ok) << r.Error;
    std::string ours;
    std::string requoted;
    for (const auto& part : Info.SplitObjectName(name)) {
      String bare = Info.NormalizeName(part, false, true);
      ours += (ours.empty() ? "" : "|") + bare;
      requoted += (requoted.empty() ? "" : ".") + Info.QuoteIfNeed(bare);
    }
    EXPECT_EQ(ours, r.Scalar());
    auto back = pg.Exec("SELECT array_to_string(parse_ident($1), '|')", {requoted});
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(back.Scalar(), r.Scalar()) << requoted;
  }
}
