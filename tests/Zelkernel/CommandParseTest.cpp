// The command's text rules that need no server: named parameters to $n,
// statement kinds, bound and returned parameters, values written in.
#include <gtest/gtest.h>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "access/KdConsts.h"

namespace zel {
namespace {

// Gives statement text to commands and checks what they make of it, using connection and record
// set objects that are never connected. SetSQL is enough to fill the final SQL, the parameter
// list, the statement kind and the bracket positions, so they are read without a Prepare.
// Parameter types and values are set on the parsed parameters before SplitParams or
// GetFinalSQLWithParamValues uses them. The later cases set fields of the command, connection and
// record set directly, then ask for the format code or the protocol that follows from them.
std::vector<String> ParamNames(TPgSQLCommand& cmd) {
  std::vector<String> names;
  for (int i = 0; i < cmd.Params().Count(); ++i) names.push_back(cmd.Params()[i]->GetName());
  return names;
}

// Names match without regard to case, so :a and :A share $1. Outside brackets a double colon is a
// cast. Inside them it can be a separator followed by a parameter: [:lo::hi] becomes [$1:$2].
TEST(CommandParse, NamedParametersBecomePositional) {
  struct Case {
    const char* Sql;
    const char* Final;
    // Distinct names in order of first appearance, in the spelling met first and without their
    // double quotes.
    std::vector<String> Names;
  } cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = :A", "SELECT * FROM t WHERE a = $1 AND b = $1", {"a"}},
      {"SELECT x::int, :p", "SELECT x::int, $1", {"p"}},
      {"SELECT x::text, :p::text", "SELECT x::text, $1::text", {"p"}},
      // Inside square brackets numbers after one colon are slice bounds.
      {"SELECT arr[1:2], arr[:lo::hi]", "SELECT arr[1:2], arr[$1:$2]", {"lo", "hi"}},
      // The separator of two bounds stays.
      {"SELECT arr[:lo:hi]", "SELECT arr[$1:$2]", {"lo", "hi"}},
      {"SELECT arr[1:hi], arr[:i]", "SELECT arr[1:$1], arr[$2]", {"hi", "i"}},
      {"SELECT m[:i][:j:k]", "SELECT m[$1][$2:$3]", {"i", "j", "k"}},
      // A type word after a colon is a cast; a colon before a blank is text.
      {"SELECT a :date, b : c", "SELECT a :date, b : c", {}},
      {"SELECT ':x', $$ :y $$, $q$:z$q$, E'\\':w', \":v\" FROM t -- :c\n/* :d */ WHERE a=:e",
       "SELECT ':x', $$ :y $$, $q$:z$q$, E'\\':w', \":v\" FROM t -- :c\n/* :d */ WHERE a=$1",
       {"e"}},
      {"SELECT :1, :\"Quoted Name\", :select", "SELECT $1, $2, $3", {"1", "Quoted Name", "select"}},
      {"SELECT f(a := 1)", "SELECT f(a := 1)", {}},
  };
  for (const Case& c : cases) {
    TPgSQLCommand cmd;
    cmd.SetSQL(c.Sql);
    EXPECT_EQ(cmd.GetFinalSQL(), c.Final) << c.Sql;
    EXPECT_EQ(ParamNames(cmd), c.Names) << c.Sql;
    const String final = cmd.GetFinalSQL(), source = c.Sql;
    // ParamsInfo has one entry for each occurrence, not for each name: the first case has two
    // entries but one name. Dollar signs already in the source are subtracted because dollar
    // quotes survive: the quoting case has 9 in the final text and 8 in the source, which leaves
    // one parameter.
    EXPECT_EQ(ptrdiff_t(cmd.ParamsInfo().size()),
              std::count(final.begin(), final.end(), '$') - std::count(source.begin(), source.end(), '$'))
        << c.Sql;
  }
}

TEST(CommandParse, DistinctParamsAndPositions) {
  TPgSQLCommand cmd;
  cmd.SetSQL("UPDATE t SET a = :a WHERE b = :a");
  EXPECT_EQ(cmd.GetFinalSQL(), "UPDATE t SET a = $1 WHERE b = $1");
  ASSERT_EQ(cmd.ParamsInfo().size(), 2u);
  // Positions count from 1 and the end is one past the last character. The marker takes places 18
  // and 19, so the end is 20. As :a and $1 are equally long, the numbers fit both texts.
  EXPECT_EQ(cmd.ParamsInfo()[0].StartPosition, 18);
  EXPECT_EQ(cmd.ParamsInfo()[0].EndPosition, 20);
  // Both occurrences refer to the same parameter object, so a value set once serves both places.
  EXPECT_EQ(cmd.ParamsInfo()[0].ParamRef, cmd.ParamsInfo()[1].ParamRef);
  cmd.SetProp(prDistinctParams, false);  // parses again
  EXPECT_EQ(cmd.GetFinalSQL(), "UPDATE t SET a = $1 WHERE b = $2");
  EXPECT_EQ(cmd.Params().Count(), 2);
  // The same value does not parse again (which would scan the names anew).
  cmd.Params().Clear();
  cmd.SetProp(prDistinctParams, false);
  EXPECT_EQ(cmd.Params().Count(), 0);
}

// The kind comes from the main statement, after leading brackets, comments and WITH queries are
// passed over. A DELETE inside WITH does not make the whole a delete. ON CONFLICT and RETURNING
// each change the kind, and together they give a kind of their own. SHOW counts as a select.
TEST(CommandParse, KindsAndValuesBrackets) {
  struct Case {
    const char* Sql;
    uint8_t Kind;
  } cases[] = {
      {"SELECT 1", qtSelect},
      {"  (SELECT 1)", qtSelect},
      {"INSERT INTO t (a, b) VALUES (:a, :b) RETURNING id", qtInsertReturning},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", qtInsertOnConflict},
      {"INSERT INTO t VALUES (1) ON CONFLICT (a) DO UPDATE SET a = 2 RETURNING a",
       qtInsertOnConflictReturning},
      {"UPDATE t SET a = 1", qtUpdate},
      {"UPDATE t SET a = 1 RETURNING a", qtUpdateReturning},
      {"DELETE FROM t RETURNING *", qtDeleteReturning},
      {"WITH q AS (SELECT 1) DELETE FROM t", qtDelete},
      {"WITH q AS (SELECT 1), r AS (SELECT (2)) SELECT * FROM q", qtSelect},
      {"WITH q AS MATERIALIZED (SELECT 1) UPDATE t SET a = 1", qtUpdate},
      {"WITH q AS (DELETE FROM t RETURNING *) INSERT INTO u SELECT * FROM q RETURNING *", qtInsertReturning},
      {"DO $$BEGIN PERFORM 1; END$$", qtSimpleOnly},
      {"CALL p(1)", qtCall},
      {"SHOW search_path", qtSelect},
      {"/* c */ show work_mem", qtSelect},
      {"CREATE TABLE x (a int)", qtUnknown},
  };
  for (const Case& c : cases) {
    TPgSQLCommand cmd;
    cmd.SetSQL(c.Sql);
    // The casts make a failure print numbers; a uint8_t would be printed as a character.
    EXPECT_EQ(int(cmd.GetParsedSQLType()), int(c.Kind)) << c.Sql;
  }
  TPgSQLCommand cmd;
  cmd.SetSQL("INSERT INTO t (a, b) VALUES (:a, lower(:b)) RETURNING id");
  const String& sql = cmd.GetFinalSQL();
  // Positions count from 1, hence the - 1 below. This must stop the test when no bracket was
  // found, since 0 - 1 turned into size_t would be a huge index.
  ASSERT_GT(cmd.FLeftmostBracket, 0);
  EXPECT_EQ(sql[size_t(cmd.FLeftmostBracket - 1)], '(');
  EXPECT_EQ(sql[size_t(cmd.FRightmostBracket - 1)], ')');
  // The pair encloses the VALUES list of the final SQL. The column list before it and RETURNING
  // after it stay outside, and the inner brackets of lower() do not end it early.
  EXPECT_EQ(
      sql.substr(size_t(cmd.FLeftmostBracket - 1), size_t(cmd.FRightmostBracket - cmd.FLeftmostBracket + 1)),
      "($1, lower($2))");
}

TEST(CommandParse, BoundAndReturnedParameters) {
  for (const char* sql : {"SELECT f(:i, :io, :o, :r)", "CALL p(:i, :io, :o, :r)"}) {
    TPgSQLCommand cmd;
    cmd.SetSQL(sql);
    ASSERT_EQ(cmd.Params().Count(), 4);
    cmd.Params()[0]->SetParamType(pdInput);
    cmd.Params()[1]->SetParamType(pdInputOutput);
    cmd.Params()[2]->SetParamType(pdOutput);
    cmd.Params()[3]->SetParamType(pdResult);
    // The split goes by parameter direction, so all four directions must be set before it.
    cmd.SplitParams();
    bool call = cmd.GetParsedSQLType() == qtCall;
    EXPECT_EQ(cmd.FOutParamsCount, 3) << sql;
    // A SELECT binds only what goes in, :i and :io, which makes 2. A CALL has a place for every
    // argument, so all 4 are bound. Three parameters return a value in both forms, with :io
    // counted on both sides.
    EXPECT_EQ(cmd.FBindParamsCount, call ? 4 : 2) << sql;
    // The bound list keeps statement order and points to the command's own parameters, not to
    // copies.
    EXPECT_EQ(cmd.FBindParamRefs[1], cmd.Params()[1]) << sql;
  }
}

TEST(CommandParse, ValuesWrittenIn) {
  TPgSQLCommand cmd;
  cmd.SetSQL("UPDATE t SET a = a-:d, s = :s, n = :n, f = :f WHERE id=:id");
  auto p = [&](const char* n) { return cmd.FindParam(n); };
  for (const char* n : {"d", "id"}) p(n)->SetDataType(dtInt32);
  p("s")->SetDataType(dtString);
  p("n")->SetDataType(dtString);
  p("f")->SetDataType(dtFloat);
  p("d")->SetValue(Variant(-1));
  // A quote is doubled, and a backslash is doubled too and calls for the E prefix, without which
  // the server would by default read both backslashes literally.
  p("s")->SetValue(Variant(String("it's \\ here")));
  // The parameter has a string type, yet NULL must come out as the bare word, not in quotes.
  p("n")->SetNull(true);
  // SQL has no bare numeric literal for NaN, so this float is written in quotes.
  p("f")->SetValue(Variant(std::numeric_limits<double>::quiet_NaN()));
  p("id")->SetValue(Variant(7));
  // A negative number right after a minus would start a comment.
  EXPECT_EQ(cmd.GetFinalSQLWithParamValues(),
            "UPDATE t SET a = a- -1, s = E'it''s \\\\ here', n = null, f = 'NaN' WHERE id=7");
}

TEST(CommandParse, PropertiesAndEmptyText) {
  TPgSQLCommand cmd;
  Variant v;
  // This property is another way to set FForcedProtocol: true forces pv20 and false goes back to
  // pvAuto.
  EXPECT_TRUE(cmd.SetProp(prSimpleQueryExecute, true));
  EXPECT_EQ(cmd.FForcedProtocol, TProtocolVersion::pv20);
  EXPECT_TRUE(cmd.SetProp(prSimpleQueryExecute, false));
  EXPECT_EQ(cmd.FForcedProtocol, TProtocolVersion::pvAuto);
  EXPECT_TRUE(cmd.SetProp(prForceProtocol, 1));
  EXPECT_EQ(cmd.FForcedProtocol, TProtocolVersion::pv30);
  // A number that is no protocol version is refused instead of being stored.
  EXPECT_THROW(cmd.SetProp(prForceProtocol, 7), Exception);
  EXPECT_TRUE(cmd.GetProp(prDistinctParams, v));
  EXPECT_TRUE(v.AsBoolean());
  cmd.SetSQL("UPDATE t SET a = 1 RETURNING a");
  EXPECT_TRUE(cmd.GetProp(prIsReturning, v));
  EXPECT_TRUE(v.AsBoolean());
  // From cursor state 4 on (executed, fetching) neither runs again.
  cmd.SetSQL("UPDATE t SET a = 1");
  cmd.SetCursorState(csExecuted);
  // The command has no connection, so the lack of an exception shows that Execute returned before
  // needing one. The same call throws once the state is csInactive.
  EXPECT_NO_THROW(cmd.Execute());
  EXPECT_NO_THROW(cmd.Prepare());
  EXPECT_EQ(cmd.GetCursorState(), csExecuted);
  cmd.SetCursorState(csInactive);
  EXPECT_THROW(cmd.Execute(), Exception);  // no connection
  cmd.SetSQL("  \n ");
  // There is still no connection, so this message also shows that Prepare checks for empty text
  // first.
  try {
    cmd.Prepare();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(String(e.what()), LoadResString(SEmptySQLStatement));
  }
}

TEST(CommandParse, FormatCodePerTypeAndSetting) {
  // Declared before the command that points to it, so that it is destroyed after it.
  TPgSQLConnection conn;
  TPgSQLCommand cmd;
  cmd.SetConnection(&conn);
  struct Case {
    uint16_t DataType;
    TProtocolVersion Version;
    bool Flag;  // the setting the type reads (geometrics, interval text, composites), or Redshift for float4
    // Expected format codes, 0 for text and 1 for binary, when the type is sent as a parameter and
    // when it is read as a column. They differ for float4, which by default is sent in binary but
    // read as text.
    int Param, Column;
  } cases[] = {
      {dtInt32, TProtocolVersion::pvAuto, false, 1, 1},
      {dtString, TProtocolVersion::pvAuto, false, 0, 0},
      {dtGuid, TProtocolVersion::pvAuto, false, 0, 0},
      {dtPgName, TProtocolVersion::pvAuto, false, 0, 0},
      {dtPgBit, TProtocolVersion::pvAuto, false, 0, 0},
      {dtZelgeo, TProtocolVersion::pvAuto, false, 0, 0},
      {dtPgPoint, TProtocolVersion::pvAuto, false, 0, 0},
      {dtPgPoint, TProtocolVersion::pvAuto, true, 1, 1},
      {dtPgInterval, TProtocolVersion::pvAuto, false, 1, 1},
      {dtPgInterval, TProtocolVersion::pvAuto, true, 0, 0},
      {dtObject, TProtocolVersion::pvAuto, false, 0, 0},
      {dtObject, TProtocolVersion::pvAuto, true, 1, 1},
      {dtPgSingle, TProtocolVersion::pvAuto, false, 1, 0},
      {dtPgSingle, TProtocolVersion::pv30, false, 1, 1},
      {dtPgSingle, TProtocolVersion::pvAuto, true, 1, 1},
      {dtPgTimeStampTZ, TProtocolVersion::pvAuto, false, 1, 1},
      {dtMemo, TProtocolVersion::pvAuto, false, 1, 1},
  };
  for (const Case& c : cases) {
    conn.FProtocolVersion = c.Version;
    // One connection serves all rows, so every flag is cleared first; otherwise a flag set for one
    // row would still hold in the next.
    conn.FEnableGeometrics = conn.FIntervalAsString = conn.FEnableComposites = conn.FRedshiftConnection =
        false;
    if (c.DataType == dtPgSingle)
      conn.FRedshiftConnection = c.Flag;
    else if (c.DataType == dtPgInterval)
      conn.FIntervalAsString = c.Flag;
    else if (c.DataType == dtObject)
      conn.FEnableComposites = c.Flag;
    else
      conn.FEnableGeometrics = c.Flag;
    EXPECT_EQ(cmd.GetFormatCode(c.DataType, -1, 0, false), c.Param) << c.DataType << " " << c.Flag;
    EXPECT_EQ(cmd.GetFormatCode(c.DataType, -1, 0, true), c.Column) << c.DataType << " " << c.Flag;
  }
  // Text for every column when asked, and for everything on the simple protocol.
  cmd.FFieldsAsText = true;
  EXPECT_EQ(cmd.GetFormatCode(dtInt32, -1, 0, true), 0);
  // Asking for text fields changes the columns only; parameters are still sent in binary.
  EXPECT_EQ(cmd.GetFormatCode(dtInt32, -1, 0, false), 1);
  cmd.FFieldsAsText = false;
  cmd.FUseSimpleProtocol = true;
  EXPECT_EQ(cmd.GetFormatCode(dtInt32, -1, 0, false), 0);
}

TEST(CommandParse, ColumnsResolvedToTheirTables) {
  TPgSQLCommand cmd;
  cmd.SetSQL("SELECT a.x, b.y AS yy, z, c.w FROM t a JOIN u b ON a.k = b.k, v c WHERE a.x = :p");
  // TableIndex is the place in this list, in the order of the Add calls. The qualifiers a and b
  // match aliases, while c matches the third entry by table name because its alias is empty. z has
  // no qualifier and gets -1.
  TVqTablesInfo tables;
  tables.Add("t", "a");
  tables.Add("u", "b");
  tables.Add("c", "");  // a table whose name equals another's alias
  std::unique_ptr<TVqColumnsInfo> cols = cmd.GetColumnsInfo(tables);
  ASSERT_EQ(cols->Count(), 4);
  EXPECT_EQ((*cols)[0]->TableIndex, 0);
  EXPECT_EQ((*cols)[1]->TableIndex, 1);
  EXPECT_EQ((*cols)[2]->TableIndex, -1);
  EXPECT_EQ((*cols)[3]->TableIndex, 2);
}

// Version 2, set on the connection or forced on the command, means the simple protocol even for
// prepared statements. So does a WITH HOLD cursor that does not fetch all rows, but not one that
// does. A DO block stays on the extended protocol when version 3 is set in either place, or when
// the command or the record set was explicitly prepared.
TEST(CommandParse, ProtocolRulesBeforeTheStatementIsLookedAt) {
  TPgSQLConnection conn;
  TPgSQLRecordSet rs;
  struct Case {
    const char* Sql;
    TProtocolVersion Connection, Forced;
    bool Hold, FetchAll, Explicit, RecordSetExplicit;
    bool Simple;
  } cases[] = {
      {"SELECT 1", TProtocolVersion::pv20, TProtocolVersion::pvAuto, false, true, false, false, true},
      {"SELECT 1", TProtocolVersion::pvAuto, TProtocolVersion::pv20, false, true, true, true, true},
      {"SELECT 1", TProtocolVersion::pvAuto, TProtocolVersion::pvAuto, true, false, true, false, true},
      {"SELECT 1", TProtocolVersion::pvAuto, TProtocolVersion::pvAuto, true, true, false, false, false},
      {"DO $$ $$", TProtocolVersion::pv30, TProtocolVersion::pvAuto, false, true, false, false, false},
      {"DO $$ $$", TProtocolVersion::pvAuto, TProtocolVersion::pv30, false, true, false, false, false},
      {"DO $$ $$", TProtocolVersion::pvAuto, TProtocolVersion::pvAuto, false, true, true, false, false},
      {"DO $$ $$", TProtocolVersion::pvAuto, TProtocolVersion::pvAuto, false, true, false, true, false},
      {"SELECT 1", TProtocolVersion::pvAuto, TProtocolVersion::pvAuto, false, true, false, false, false},
      {"SHOW work_mem", TProtocolVersion::pvAuto, TProtocolVersion::pvAuto, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    TPgSQLCommand cmd;
    cmd.SetConnection(&conn);
    cmd.SetSQL(c.Sql);
    // Three of the inputs are fields of the record set, so it must be attached before the protocol
    // is asked for. The connection and record set are reused, and each row assigns every field it
    // varies.
    cmd.SetRecordSet(&rs);
    conn.FProtocolVersion = c.Connection;
    cmd.FForcedProtocol = c.Forced;
    rs.FCursorWithHold = c.Hold;
    rs.FFetchAll = c.FetchAll;
    cmd.FExplicitlyPrepared = c.Explicit;
    rs.FExplicitlyPrepared = c.RecordSetExplicit;
    EXPECT_EQ(cmd.UseSimpleProtocol(), c.Simple) << c.Sql << " " << int(c.Connection) << int(c.Forced)
                                                 << c.Hold << c.FetchAll << c.Explicit << c.RecordSetExplicit;
  }
}

}  // namespace
}  // namespace zel
