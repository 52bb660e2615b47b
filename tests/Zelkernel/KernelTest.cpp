// The engine connection's rules that need no server: date styles, BCD
// limits, ports, transaction texts, identifier quoting and the property bag.
#include <gtest/gtest.h>

#include "Zelkernel/Zelkernel.h"
#include "access/KdConsts.h"

namespace zel {
namespace {

// Checks what engine objects compute in memory, before any session exists. Each test builds its
// own objects, so the tests can run in any order. Some push a table of cases through one call,
// with fresh outputs or a fresh object per case; the property and cursor tests carry one object
// through a sequence, where later expectations rest on the calls before them.
TEST(KernelDateStyle, StyleAndOrderOfEverySetting) {
  struct Case {
    const char* Text;
    TDateStyle Style;
    // Not simply the second word of the text: ISO yields doYMD even for DMY, GERMAN yields doDMY
    // even for MDY, and "SQL, YMD" falls back to doMDY.
    TDateOrder Order;
  } cases[] = {
      {"ISO, MDY", TDateStyle::dsISO, TDateOrder::doYMD},
      {"ISO, DMY", TDateStyle::dsISO, TDateOrder::doYMD},
      {"SQL, DMY", TDateStyle::dsSQL, TDateOrder::doDMY},
      {"SQL, YMD", TDateStyle::dsSQL, TDateOrder::doMDY},
      {"POSTGRES, MDY", TDateStyle::dsPostgres, TDateOrder::doMDY},
      {"POSTGRES, DMY", TDateStyle::dsPostgres, TDateOrder::doDMY},
      {"GERMAN, MDY", TDateStyle::dsGerman, TDateOrder::doDMY},
      {"REDWOOD, YMD", TDateStyle::dsRedwood, TDateOrder::doDMY},
      {"REDWOOD, SHOW_TIME", TDateStyle::dsRedwood, TDateOrder::doShowTime},
      {"XYZ, MDY", TDateStyle::dsUnknown, TDateOrder::doMDY},
  };
  for (const Case& c : cases) {
    TDateStyle style = TDateStyle::dsUnknown;
    TDateOrder order = TDateOrder::doYMD;
    ParseDateStyle(c.Text, style, order);
    EXPECT_EQ(style, c.Style) << c.Text;
    EXPECT_EQ(order, c.Order) << c.Text;
  }
}

TEST(KernelBcd, PrecisionAndScaleText) {
  // Neither -1 is an expected result, so the first call must write both outputs.
  int p = -1, s = -1;
  GetPrecAndScale("18, 4", p, s);
  EXPECT_EQ(p, 18);
  EXPECT_EQ(s, 4);
  // Blanks around the number are accepted, and a missing scale is written as 0, replacing the 4
  // left by the call before.
  GetPrecAndScale(" 20 ", p, s);
  EXPECT_EQ(p, 20);
  EXPECT_EQ(s, 0);
  // Empty text is valid and means 0 and 0, unlike the malformed texts below.
  GetPrecAndScale("", p, s);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(s, 0);
  // No number, a comma with no scale after it, a third part, and a value beyond a 32-bit int.
  for (const char* bad : {"x", "18,", "1,2,3", "99999999999"})
    EXPECT_THROW(GetPrecAndScale(bad, p, s), EConvertError) << bad;
}

TEST(KernelConnection, PortByServerKind) {
  struct Case {
    int Port;
    bool Redshift, QuestDB;
    // Port 0 means unset, so the server kind picks the default, and QuestDB wins when both flags
    // are on. A port that was set stays: 6543 with Redshift remains 6543.
    int Expected;
  } cases[] = {{0, false, false, 5432},
               {0, true, false, 5439},
               {0, false, true, 8812},
               {0, true, true, 8812},
               {6543, true, false, 6543}};
  for (const Case& c : cases) {
    TPgSQLConnection conn;
    conn.SetProp(prPort, c.Port);
    conn.SetProp(prRedshiftConnection, c.Redshift);
    conn.SetProp(prQuestDBConnection, c.QuestDB);
    EXPECT_EQ(conn.ConnectPort(), c.Expected) << c.Port << c.Redshift << c.QuestDB;
  }
}

TEST(KernelConnection, AssignCopiesBothServerKinds) {
  TPgSQLConnection a, b;
  a.SetProp(prRedshiftConnection, true);
  a.SetProp(prQuestDBConnection, true);
  a.SetProp(prDatabase, String("db"));
  b.Assign(a);
  EXPECT_TRUE(b.FRedshiftConnection);
  EXPECT_TRUE(b.FQuestDBConnection);
  EXPECT_EQ(b.FDatabase, "db");
}

TEST(KernelConnection, DisconnectedStateAndChecks) {
  TPgSQLConnection conn;
  // With no session the server version counts as 0.0, so only a demand for 0.0 is met here.
  EXPECT_FALSE(conn.VersionIsEqualOrHigher(9, 0));
  EXPECT_TRUE(conn.VersionIsEqualOrHigher(0, 0));
  EXPECT_FALSE(conn.CheckIsValid());  // no protocol object: not valid, no failure
  EXPECT_THROW(conn.GetCurrentSchema(), Exception);
  EXPECT_THROW(conn.SetCurrentSchema("a"), Exception);
  EXPECT_EQ(conn.GetClientVersion(), "8.0 Direct");
  EXPECT_FALSE(conn.CanChangeDatabase());
}

TEST(KernelProperties, RoundTripAndWrongKinds) {
  TPgSQLConnection conn;
  Variant v;
  EXPECT_TRUE(conn.SetProp(prDatabase, String("x")));
  EXPECT_TRUE(conn.GetProp(prDatabase, v));
  EXPECT_EQ(v.AsString(), "x");
  EXPECT_TRUE(conn.SetProp(prCharset, String("  latin1 ")));
  EXPECT_EQ(conn.FCharset, "latin1");
  // 2^40 does not fit 32 bits, so a narrowing anywhere on the way in or out would show.
  EXPECT_TRUE(conn.SetProp(prLastInsertId, int64_t(1) << 40));
  EXPECT_TRUE(conn.GetProp(prLastInsertId, v));
  EXPECT_EQ(v.AsInt64(), int64_t(1) << 40);
  // One text property fills two fields: "18,4" becomes precision 18 and scale 4.
  EXPECT_TRUE(conn.SetProp(prBCDPrecision, String("18,4")));
  EXPECT_EQ(conn.FBCDPrecision, 18);
  EXPECT_EQ(conn.FBCDScale, 4);
  // Wrong kinds keep the old value.
  EXPECT_THROW(conn.SetProp(prPort, String("abc")), Exception);
  EXPECT_EQ(conn.FPort, 0);
  EXPECT_THROW(conn.SetProp(prProtocolVersion, 7), Exception);
  EXPECT_THROW(conn.SetProp(prSSLMode, -1), Exception);
  // Not the engine's: the layer answers.
  EXPECT_FALSE(conn.SetProp(999, 1));
  // An unhandled property is reported by a false return, while a bad value for a handled one
  // throws.
  EXPECT_FALSE(conn.GetProp(prApplicationName, v));
  // Redshift forces Unicode, 3.0 and no schema.
  conn.SetProp(prRedshiftConnection, true);
  conn.SetProp(prUseUnicode, true);
  // The request is dropped without an exception, so the setting stays on.
  conn.SetProp(prUseUnicode, false);
  EXPECT_TRUE(conn.FUseUnicode);
  // On an ordinary connection 0 selects protocol 2.0; here it ends as pv30.
  conn.SetProp(prProtocolVersion, 0);
  EXPECT_EQ(conn.FProtocolVersion, TProtocolVersion::pv30);
  conn.SetProp(prSchema, String("app"));
  EXPECT_EQ(conn.FSchema, "");
}

TEST(KernelTransaction, BeginTextForEveryLevel) {
  struct Case {
    // The numbers do not follow strictness: 0 is READ COMMITTED and 1 is READ UNCOMMITTED. Levels
    // 3 and 4 are both SERIALIZABLE, but only 3 adds DEFERRABLE when read-only.
    uint8_t Level;
    bool ReadOnly;
    const char* Text;
  } cases[] = {
      {0, false, "BEGIN; SET TRANSACTION ISOLATION LEVEL READ COMMITTED"},
      {1, false, "BEGIN; SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"},
      {2, true, "BEGIN; SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"},
      {3, true, "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE READ ONLY DEFERRABLE"},
      {3, false, "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"},
      {4, true, "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE READ ONLY"},
  };
  for (const Case& c : cases) {
    TPgSQLTransaction t;
    t.FIsolationLevel = c.Level;
    t.FReadOnly = c.ReadOnly;
    EXPECT_EQ(t.BeginText(), c.Text);
  }
  TPgSQLTransaction t;
  // One past the highest level in the table: it is refused rather than mapped to a default.
  t.FIsolationLevel = 5;
  EXPECT_THROW(t.BeginText(), Exception);
  EXPECT_THROW(t.StartTransaction(), Exception);  // no connection
  EXPECT_THROW(t.Savepoint("a"), Exception);      // not active
}

TEST(KernelSqlInfo, SchemaListsBecomeQuotedIdentifiers) {
  struct Case {
    const char* Value;
    const char* Text;
    // The names without their outer quotes, lower-cased unless they were given quoted. A semicolon
    // separates like a comma. TRUNCATE"t" does not start with a quote, so it is one bare name:
    // lower-cased, with its inner quotes doubled in Text.
    std::vector<String> Schemas;
  } cases[] = {
      {"public", "\"public\"", {"public"}},
      {"Public, App", "\"public\",\"app\"", {"public", "app"}},
      {"\"My Schema\",x", "\"My Schema\",\"x\"", {"My Schema", "x"}},
      {"\"x\";TRUNCATE\"t\";\"y\"", "\"x\",\"truncate\"\"t\"\"\",\"y\"", {"x", "truncate\"t\"", "y"}},
      {"a'b", "\"a'b\"", {"a'b"}},
  };
  for (const Case& c : cases) {
    std::vector<String> schemas;
    EXPECT_EQ(PgSQLInfo().QuoteSchemasIfNeed(c.Value, schemas), c.Text) << c.Value;
    EXPECT_EQ(schemas, c.Schemas) << c.Value;
  }
  EXPECT_EQ(PgSQLInfo().QuoteIdentifier("Sp1"), "\"sp1\"");
  // A name already in quotes keeps its case and is not quoted twice.
  EXPECT_EQ(PgSQLInfo().QuoteIdentifier("\"Sp1\""), "\"Sp1\"");
  // The lone inner quote is doubled, so the whole text remains one identifier.
  EXPECT_EQ(PgSQLInfo().QuoteIdentifier("a\"; DROP"), "\"a\"\"; drop\"");
}

TEST(KernelCursor, OwnAndBorrowedStatements) {
  // Reference counted: the test gives up its reference through Release and must not delete the
  // cursor.
  TPgCursor* cursor = new TPgCursor();
  cursor->CreateStatement();
  EXPECT_TRUE(cursor->GetNativeStatement());
  auto borrowed = std::make_shared<TPgSQLStatement>();
  // The borrowed statement takes the place of the cursor's own, which turns the native flag off.
  cursor->SetStmtHandle(borrowed);
  EXPECT_FALSE(cursor->GetNativeStatement());
  EXPECT_EQ(cursor->GetStmtHandle(), borrowed);
  for (uint8_t s : {0, 10, 11}) {
    cursor->SetState(s);
    EXPECT_FALSE(cursor->CanFetch());
  }
  cursor->SetState(1);
  EXPECT_TRUE(cursor->CanFetch());
  TPgSQLParamDesc p;
  // The parameter holds its own reference to the cursor, which keeps it alive after the Release
  // below.
  p.SetAsCursor(cursor);
  EXPECT_EQ(p.GetAsCursor(), cursor);
  cursor->Release();
  // The two holders are this test's variable and the cursor; a count of 1 would mean the cursor
  // had been destroyed.
  EXPECT_EQ(borrowed.use_count(), 2);
  p.SetNull(true);
  EXPECT_EQ(borrowed.use_count(), 2);  // a by-reference value stays
  // A plain value replaces the cursor in the parameter, and SetNull then does empty the item,
  // unlike with the cursor above.
  p.SetValue(Variant(5));
  p.SetNull(true);
  EXPECT_TRUE(p.GetItemPtr(0)->IsEmpty());
}

}  // namespace
}  // namespace zel
