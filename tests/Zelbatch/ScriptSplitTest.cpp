// Splitting scripts into statements: the terminal's rules, the same result
// whether the text is read whole or one byte at a time, and the positions
// and lines of each statement.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Zelbatchrunner/Zelbatchrunner.h"

using namespace zel;

namespace {

// A stream that hands out one byte per read, so that every look-ahead of
// the splitter crosses a block boundary.
class TrickleStream final : public TStream {
public:
  explicit TrickleStream(std::string text) : FText(std::move(text)) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (FPos >= FText.size() || count <= 0) return 0;
    static_cast<char*>(buffer)[0] = FText[FPos++];
    return 1;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FPos); }

private:
  std::string FText;
  size_t FPos = 0;
};

std::vector<TKdScriptStatement> Split(TKdScriptProcessor& p) {
  std::vector<TKdScriptStatement> out;
  TKdScriptStatement st;
  while (p.NextStatement(st)) out.push_back(st);
  return out;
}

std::vector<std::string> Texts(const std::vector<TKdScriptStatement>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.SQL);
  return out;
}

struct Case {
  const char* Name;
  std::string Script;
  std::vector<std::string> Statements;
  bool StandardStrings = true;
};

// The expected texts are what the terminal sends for these scripts (its
// server log, checked by hand once; the server tests compare whole corpora).
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"plain", "SELECT 1;SELECT 2;\n  SELECT 3;", {"SELECT 1;", "SELECT 2;", "SELECT 3;"}},
      {"leading blanks and line comments dropped", "-- a\n\n  -- b ;\nSELECT 1;", {"SELECT 1;"}},
      {"empty lines inside dropped, blank ones kept",
       "SELECT 1\n\n\n,\n \n2 /*\n\n*/, '\n\n';",
       {"SELECT 1\n,\n \n2 /*\n\n*/, '\n\n';"}},
      {"line comment inside stays", "SELECT 1 -- c ;\n, 2;", {"SELECT 1 -- c ;\n, 2;"}},
      {"quoted semicolon", "SELECT 'a;b';SELECT 'it''s;';", {"SELECT 'a;b';", "SELECT 'it''s;';"}},
      {"escape string", "SELECT E'it\\'s;', e'\\\\';SELECT 2;", {"SELECT E'it\\'s;', e'\\\\';", "SELECT 2;"}},
      {"standard string ends at a backslash quote", "SELECT 'a\\';SELECT 2;", {"SELECT 'a\\';", "SELECT 2;"}},
      {"non-standard strings escape", "SELECT 'a\\';x';SELECT 2;", {"SELECT 'a\\';x';", "SELECT 2;"}, false},
      {"bit, hex and national strings", "SELECT B'1;', X'f;', N'n;';", {"SELECT B'1;', X'f;', N'n;';"}},
      {"a word ending in e is no prefix", "SELECT somee'\\';SELECT 2;", {"SELECT somee'\\';", "SELECT 2;"}},
      // The terminal reads the part of a string continued on a later line
      // as a string of its own, with the plain rule.
      {"continued escape string", "SELECT E'a'\n'\\';';SELECT 2;", {"SELECT E'a'\n'\\';", "';SELECT 2;"}},
      {"continued string after a comment",
       "SELECT 'a' -- x ;\n  '\\';';",
       {"SELECT 'a' -- x ;\n  '\\';", "';"}},
      {"unicode string and identifier",
       "SELECT U&'a;' UESCAPE '!', u&\"b;\";",
       {"SELECT U&'a;' UESCAPE '!', u&\"b;\";"}},
      {"quoted identifier", "SELECT 1 AS \"a;\"\"b\";", {"SELECT 1 AS \"a;\"\"b\";"}},
      {"nested comments", "SELECT /* a /* ; */ ; */ 1;", {"SELECT /* a /* ; */ ; */ 1;"}},
      {"comment star runs", "SELECT /***/ 1;SELECT /* **/ 2;", {"SELECT /***/ 1;", "SELECT /* **/ 2;"}},
      {"dollar quotes", "SELECT $$a;$$, $t$ $$ ; $u$ $t$;", {"SELECT $$a;$$, $t$ $$ ; $u$ $t$;"}},
      {"dollar tag inside another",
       "SELECT $a$ $b$ ; $b$ $a$;SELECT 2;",
       {"SELECT $a$ $b$ ; $b$ $a$;", "SELECT 2;"}},
      {"dollar after a word and a parameter", "SELECT a$$b;SELECT $1;", {"SELECT a$$b;", "SELECT $1;"}},
      {"brackets",
       "CREATE RULE r AS ON INSERT TO t DO ALSO (SELECT 1; SELECT 2);",
       {"CREATE RULE r AS ON INSERT TO t DO ALSO (SELECT 1; SELECT 2);"}},
      {"unbalanced closing bracket", "SELECT 1);SELECT 2;", {"SELECT 1);", "SELECT 2;"}},
      {"begin atomic",
       "CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; "
       "SELECT CASE WHEN true THEN 1 END; END;SELECT 2;",
       {"CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN "
        "true "
        "THEN 1 END; END;",
        "SELECT 2;"}},
      {"begin outside a routine", "BEGIN;SELECT 1;END;", {"BEGIN;", "SELECT 1;", "END;"}},
      {"empty and comment-only statements skipped", ";;/* c */;\n-- d\n;SELECT 1;", {"SELECT 1;"}},
      {"last statement without delimiter", "SELECT 1;\nSELECT 2\n", {"SELECT 1;", "SELECT 2"}},
      {"unterminated literal sent whole", "SELECT 1;\nSELECT 'a;\nb;", {"SELECT 1;", "SELECT 'a;\nb;"}},
      {"unterminated comment sent whole", "SELECT 1; /* a; ", {"SELECT 1;", "/* a; "}},
      {"lone star slash", "SELECT 1 */; SELECT 2;", {"SELECT 1 */;", "SELECT 2;"}},
      {"backslash lines inside an escape string",
       "INSERT INTO t VALUES (E'a\n\\\\b;\n\\c');",
       {"INSERT INTO t VALUES (E'a\n\\\\b;\n\\c');"}},
  };
  return cases;
}

TEST(ScriptSplit, TerminalRulesWholeAndTrickled) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TZelbatchrunner whole(nullptr);
    whole.StandardStrings = c.StandardStrings;
    whole.SetText(c.Script);
    EXPECT_EQ(Texts(Split(whole)), c.Statements);

    TrickleStream stream(c.Script);
    TZelbatchrunner trickled(nullptr);
    trickled.StandardStrings = c.StandardStrings;
    trickled.SetStream(&stream);
    EXPECT_EQ(Texts(Split(trickled)), c.Statements);
  }
}

TEST(ScriptSplit, PositionsAndLinesReferToTheScript) {
  const std::string script = "-- head\nSELECT 1;\n\n  SELECT 'x' -- c\n  , 2\n  ;\nSELECT\n\n 'é' + ;";
  TrickleStream stream(script);
  TZelbatchrunner p(nullptr);
  p.SetStream(&stream);
  auto list = Split(p);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].StartLine, 2);
  EXPECT_EQ(list[0].StartPos, 8);
  EXPECT_EQ(list[0].EndPos, 17);
  EXPECT_EQ(list[1].StartLine, 4);
  EXPECT_EQ(list[1].EndLine, 6);
  EXPECT_EQ(list[1].SQL, "SELECT 'x' -- c\n  , 2\n  ;");
  size_t comma = list[1].SQL.find(',');
  EXPECT_EQ(script[static_cast<size_t>(list[1].ScriptPos(comma))], ',');
  EXPECT_EQ(list[1].LineOf(comma), 5);
  // The server counts characters: "+" is character 12 of the third, on
  // the script's line 9 (an empty line was left out of the text).
  EXPECT_EQ(list[2].StartLine, 7);
  EXPECT_EQ(list[2].SQL, "SELECT\n 'é' + ;");
  EXPECT_EQ(list[2].LineOfCharPosition(12), 9);
  EXPECT_EQ(script[static_cast<size_t>(list[2].ScriptPos(list[2].SQL.find('+')))], '+');
  EXPECT_EQ(list[2].LineOfCharPosition(3), 7);
  EXPECT_EQ(list[2].LineOfCharPosition(0), 7);
}

// A file that starts with the UTF-8 byte-order mark (as a dump written for
// a Unicode connection does): the mark is not part of the first statement;
// a mark further on, or in a text, stays.
TEST(ScriptSplit, ByteOrderMarkAtTheStartSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  TrickleStream stream(bom + "SET client_encoding = 'UTF8';\nSELECT '" + bom + "';");
  TZelbatchrunner p(nullptr);
  p.SetStream(&stream);
  auto list = Split(p);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].SQL, "SET client_encoding = 'UTF8';");
  EXPECT_EQ(list[0].StartPos, 3);
  EXPECT_EQ(list[0].StartLine, 1);
  EXPECT_EQ(list[1].SQL, "SELECT '" + bom + "';");
  TrickleStream shortStream("\xEF\xBB");
  TZelbatchrunner q(nullptr);
  q.SetStream(&shortStream);
  EXPECT_EQ(Texts(Split(q)), std::vector<std::string>{"\xEF\xBB"});
}

TEST(ScriptSplit, MetaCommandsNulBytesAndCopy) {
  TZelbatchrunner p(nullptr);
  p.SetText(std::string("SELECT 1;\n  \\set x 1\nSELECT 2\n\\gset\nSELECT 'a") + '\0' + "b';\nSELECT 3;");
  auto list = Split(p);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1].Kind, TKdScriptStatement::TKind::skMetaCommand);
  EXPECT_EQ(list[1].StartLine, 2);
  EXPECT_EQ(list[1].SQL, "\\set x 1");
  // A meta-command line inside a statement takes the statement with it.
  EXPECT_EQ(list[2].Kind, TKdScriptStatement::TKind::skMetaCommand);
  EXPECT_EQ(list[2].StartLine, 4);
  EXPECT_EQ(list[2].SQL, "SELECT 2\n\\gset");
  EXPECT_EQ(list[3].NulLine, 5);
  EXPECT_EQ(list[4].SQL, "SELECT 3;");
  EXPECT_EQ(list[4].NulLine, 0);

  EXPECT_TRUE(p.IsCopyFromStdin("COPY t (a, b) FROM stdin;"));
  EXPECT_TRUE(p.IsCopyFromStdin("copy t from STDIN with (format csv);"));
  EXPECT_FALSE(p.IsCopyFromStdin("COPY t TO stdout;"));
  EXPECT_FALSE(p.IsCopyFromStdin("COPY t FROM '/tmp/stdin';"));
  EXPECT_TRUE(p.IsCopyToStdout("COPY (SELECT 1) TO STDOUT;"));
  EXPECT_FALSE(p.IsCopyToStdout("COPY t FROM stdin;"));
  EXPECT_FALSE(p.IsCopyToStdout("COPY t TO '/tmp/stdout';"));

  // After a COPY FROM STDIN its data is passed over up to "\.".
  p.SetText("COPY t FROM stdin;\n1\t;\n\\.\nSELECT 4;");
  TKdScriptStatement st;
  ASSERT_TRUE(p.NextStatement(st));
  p.SkipCopyData();
  ASSERT_TRUE(p.NextStatement(st));
  EXPECT_EQ(st.SQL, "SELECT 4;");
  EXPECT_EQ(st.StartLine, 4);
}

TEST(ScriptSplit, OtherDelimiter) {
  TZelbatchrunner p(nullptr);
  p.Delimiter = "GO";
  p.SetText("SELECT 1; SELECT 2\nGO\nSELECT 'GO'GO");
  EXPECT_EQ(Texts(Split(p)), (std::vector<std::string>{"SELECT 1; SELECT 2\n", "SELECT 'GO'"}));
  // A word delimiter is no part of a longer word.
  p.SetText("SELECT GOOD, GO_ON, GO1 FROM t GO\nSELECT 2 GO");
  EXPECT_EQ(Texts(Split(p)), (std::vector<std::string>{"SELECT GOOD, GO_ON, GO1 FROM t ", "SELECT 2 "}));
  p.Delimiter = "/";
  p.SetText("SELECT 1\n/SELECT 2/");
  EXPECT_EQ(Texts(Split(p)), (std::vector<std::string>{"SELECT 1\n", "SELECT 2"}));
}

// Statement by statement, the script starts over whenever its text
// changed, however it changed, and goes on while it did not.
TEST(ScriptSplit, ExecuteNextFollowsTheText) {
  TKdScript script(nullptr);
  std::vector<std::string> seen;
  script.BeforeExecute = [&](TKdScript&, String& sql, bool& omit) {
    seen.push_back(sql);
    omit = true;
  };
  const std::vector<std::pair<const char*, std::function<void(TKdScriptText&)>>> changes = {
      {"SetText", [](TKdScriptText& t) { t.SetText("SELECT 3;\nSELECT 4;"); }},
      {"Put", [](TKdScriptText& t) { t.Put(0, "SELECT 3;"); }},
      {"Insert", [](TKdScriptText& t) { t.Insert(0, "SELECT 3;"); }},
      {"Add", [](TKdScriptText& t) { t.Add("SELECT 3;"); }},
      {"Delete", [](TKdScriptText& t) { t.Delete(0); }},
      {"Exchange", [](TKdScriptText& t) { t.Exchange(0, 1); }},
      {"Sorted", [](TKdScriptText& t) { t.SetSorted(true); }},
      {"LineBreak", [](TKdScriptText& t) { t.LineBreak = " "; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    script.SQL.LineBreak = "\n";
    script.SQL.SetSorted(false);
    script.SQL.SetText("SELECT 2;\nSELECT 1;");
    ASSERT_TRUE(script.ExecuteNext());
    change(script.SQL);
    seen.clear();
    ASSERT_TRUE(script.ExecuteNext());
    std::vector<std::string> lines;
    for (int i = 0; i < script.SQL.Count(); ++i) lines.push_back(script.SQL[i]);
    // The first statement of the new text.
    EXPECT_EQ(seen, std::vector<std::string>{lines[0]}) << script.SQL.GetText();
    EXPECT_EQ(script.StartLine(), 1);
    while (script.ExecuteNext()) {
    }
  }
  // Unchanged, it goes on: each statement once.
  script.SQL.LineBreak = "\n";
  script.SQL.SetText("SELECT 1;\nSELECT 2;\nSELECT 3;");
  seen.clear();
  while (script.ExecuteNext()) script.SQL.PutObject(0, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"SELECT 1;", "SELECT 2;", "SELECT 3;"}));
}

// Long statements and literals across many blocks keep every byte.
TEST(ScriptSplit, LargeScriptInBlocks) {
  std::string body(3 * TKdScriptProcessor::BlockSize + 17, 'x');
  std::string script;
  for (int i = 0; i < 3; ++i)
    script += "SELECT $$" + body + "$$;\n-- " + body + "\nSELECT " + std::to_string(i) + ";\n";
  TMemoryStream stream(TBytes(script.begin(), script.end()));
  TZelbatchrunner p(nullptr);
  p.SetStream(&stream);
  auto list = Split(p);
  ASSERT_EQ(list.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[size_t(2 * i)].SQL, "SELECT $$" + body + "$$;");
    EXPECT_EQ(list[size_t(2 * i + 1)].SQL, "SELECT " + std::to_string(i) + ";");
    EXPECT_EQ(list[size_t(2 * i + 1)].StartLine, 3 * i + 3);
  }
}

}  // namespace
