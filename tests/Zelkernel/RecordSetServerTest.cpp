// The engine record set against the scratch cluster, with libpq on the same
// query as the oracle: field descriptors (PQfname, PQftype, PQfmod,
// PQftable, PQftablecol, PQfformat), and the rows of a mixed-type result
// field for field in every fetch path; statements and portals left behind
// (pg_prepared_statements, pg_cursors).
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "KernelServerSupport.h"
#include "RecordSetSupport.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zeltypes/DateTimeValues.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/NumericValue.h"
#include "Zeltypes/RowValues.h"
#include "access/KdConsts.h"

namespace zel {
namespace {

using zeltest::EngineScalar;
using zeltest::MakeConnection;
using namespace rstest;

TEST(RecordSetServer, FieldDescriptorsAgreeWithLibpq) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  PqRes setup(PQexec(pq.get(),
                     "DROP TABLE IF EXISTS rs_desc; CREATE TABLE rs_desc (a int4, b varchar(20), "
                     "c numeric(10,2), d timestamptz, e text, f bool)"));
  ASSERT_EQ(PQresultStatus(setup.get()), PGRES_COMMAND_OK) << PQerrorMessage(pq.get());
  // The last two columns are the odd ones: a + 1 belongs to no table, so libpq reports table OID
  // 0, while ctid has a table OID but a negative column number because it is a system column. The
  // table stays empty, since descriptors arrive without any row.
  const char* sql = "SELECT a, b, c, d, e, f, a + 1 AS expr, ctid FROM rs_desc";
  PqRes r(PQexec(pq.get(), sql));
  ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "simple");
    auto rs = NewRecordSet(*conn, sql);
    // The same query runs once per protocol, so the descriptors have to come out alike whether the
    // statement is prepared or sent as plain text.
    rs->SetProp(prSimpleQueryExecute, !extended);
    rs->Open();
    ASSERT_EQ(rs->FieldCount(), PQnfields(r.get()));
    for (int i = 0; i < rs->FieldCount(); ++i) {
      auto* f = static_cast<TPgSQLFieldDesc*>(rs->GetField(i));
      EXPECT_EQ(f->Name, PQfname(r.get(), i));
      EXPECT_EQ(uint32_t(f->DBType), PQftype(r.get(), i));
      EXPECT_EQ(f->FTableOID, PQftable(r.get(), i));
      EXPECT_EQ(f->FTableCol, PQftablecol(r.get(), i));
      // Both halves of the condition are needed: the first rules out the expression, the second
      // rules out ctid, whose table OID is set but whose column number is below zero.
      EXPECT_EQ(f->IsTableColumn, PQftable(r.get(), i) != 0 && PQftablecol(r.get(), i) > 0);
      // libpq asked for text: the simple protocol reads text too.
      if (!extended) {
        EXPECT_EQ(f->FIsTextMode, PQfformat(r.get(), i) == 0);
      }
    }
    rs->Close();
    rs->Unprepare();
  }
  // The type modifier: libpq's, decoded as the type cache does.
  auto rs = NewRecordSet(*conn, sql);
  rs->Open();
  for (int i = 0; i < rs->FieldCount(); ++i) {
    int32_t length = 0, scale = 0;
    // PQfmod gives the raw modifier, not the declared size: varchar(20) arrives as 24, because the
    // server adds 4. Decoding libpq's value with the engine's own function tests that the record
    // set passed the right type and modifier, not the decoding itself.
    TPgSQLTypes::DecodeTypeLength(PQftype(r.get(), i), PQfmod(r.get(), i), length, scale);
    EXPECT_EQ(rs->GetField(i)->DBLength, length) << i;
    EXPECT_EQ(rs->GetField(i)->DBScale, scale) << i;
  }
  rs->Close();
  // Unlike in the loop above, only Close has run here, so a result of 0/0 also requires that
  // closing alone leaves no named statement or portal in the session.
  EXPECT_EQ(Leftovers(*conn), "0/0");
}

TEST(RecordSetServer, RowsAgreeWithLibpqInEveryFetchPath) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  // The oracle rows are read once and shared by every path. The query yields 5000 rows, a multiple
  // of 25, 100 and 1000, so in those paths the last block is a full one and the end of the data
  // must still be noticed.
  Rows expected = LibpqRows(pq.get(), MixedSQL);
  // PrefetchRows is -1 for no prefetch, 0 for an automatic size and otherwise the number of rows.
  // In the case of 40 with blocks of 25 the two sizes do not line up, so the first prefetch ends
  // inside the second block.
  struct Path {
    const char* What;
    bool FetchAll;
    int FetchRows;
    int PrefetchRows;
    bool Simple;
    bool MultipleConnections;
  } paths[] = {
      {"fetch all, simple protocol", true, 25, 0, true, true},
      {"fetch all, extended", true, 25, 0, false, true},
      {"blocks of 1 on a fetch connection", false, 1, -1, false, true},
      {"blocks of 25 on a fetch connection", false, 25, -1, false, true},
      {"blocks of 1000 on a fetch connection", false, 1000, -1, false, true},
      {"blocks of 25, simple protocol", false, 25, -1, true, true},
      {"prefetch of 40 in blocks of 25", false, 25, 40, false, true},
      {"automatic prefetch in blocks of 100", false, 100, 0, false, true},
      // Without fetch connections: the whole result, on the main connection.
      {"fetch all on the main connection", true, 25, 0, false, false},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.What);
    // Each path gets its own connection, so options set for one path and statements left by it
    // cannot influence the next.
    auto conn = MakeConnection(*env, env->TrustUser);
    conn->SetProp(prMultipleConnections, p.MultipleConnections);
    // The huge column grows to 5000 * 10^19, beyond a 64-bit integer, and is compared digit for
    // digit as text, unlike amount and ratio, which are compared as doubles.
    conn->SetProp(prEnableNumerics, true);
    conn->Connect("");
    auto rs = NewRecordSet(*conn, MixedSQL);
    rs->FFetchAll = p.FetchAll;
    rs->SetProp(prFetchRows, p.FetchRows);
    rs->SetProp(prPrefetchRows, p.PrefetchRows);
    rs->SetProp(prSimpleQueryExecute, p.Simple);
    rs->Open();
    // The pointer is taken while the record set is open, because the leftovers of that same
    // session are checked after Close and Unprepare.
    TPgSQLConnection* used = rs->GetPgCommand()->GetUsedConnection();
    // A separate fetch connection is expected exactly when several connections are allowed and the
    // result is read in blocks. For "fetch all, extended" this is true && !true, so the main
    // connection must have been used.
    EXPECT_EQ(used != conn.get(), p.MultipleConnections && !p.FetchAll);
    ExpectSameRows(ReadAll(*rs), expected, MixedIsFloat);
    // Reading to the last row has to move the cursor to its fetched state by itself, before Close
    // gets a chance to tidy up.
    EXPECT_EQ(rs->GetPgCommand()->GetCursorState(), csFetched);
    rs->Close();
    rs->Unprepare();
    // The fetch connection stays in the pool for the next fetch.
    EXPECT_EQ(Leftovers(*used), "0/0");
    EXPECT_EQ(Leftovers(*conn), "0/0");
  }
}

TEST(RecordSetServer, PartialFetchCancelAndErrorsLeaveNothingBehind) {
  ZEL_REQUIRE_SERVER(env);
  // Blocks on a fetch connection (the reader thread's turn is a threads test).
  PartialFetchCancelAndErrors(*env, true);
}

TEST(RecordSetServer, SeveralResultSetsKeepTheLastOne) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  auto rs = NewRecordSet(*conn, "SELECT 1 AS a; SELECT g AS b, 'x' || g AS c FROM generate_series(1, 60) g");
  // Two statements in one string need the simple protocol, as the server accepts a single
  // statement per Parse message in the extended one.
  rs->SetProp(prSimpleQueryExecute, true);
  rs->Open();
  // Sixty rows are more than one default block of 25, so the rest is fetched before counting. The
  // first result has one column named a; two columns, the name b and 60 rows together show that
  // the second result replaced it entirely.
  rs->FetchAll();
  ASSERT_EQ(rs->FieldCount(), 2);
  EXPECT_EQ(rs->GetField(0)->Name, "b");
  EXPECT_EQ(rs->GetRecordCount(), 60);
  rs->Close();
  // A further query on the same connection shows that both results were consumed and the session
  // is ready again.
  EXPECT_EQ(EngineScalar(*conn, "SELECT 41 + 1"), "42");
}

TEST(RecordSetServer, NumericValuesCompareNumerically) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnableNumerics, true);
  conn->Connect("");
  for (bool extended : {false, true}) {
    auto rs = NewRecordSet(*conn, "SELECT 9.5::numeric AS n UNION ALL SELECT 10::numeric");
    rs->SetProp(prSimpleQueryExecute, !extended);
    rs->Open();
    const TFieldDesc* f = rs->GetField(0);
    ASSERT_EQ(f->DataType, dtPgNumeric);
    // One buffer serves both rows: the second GetNextRecord overwrites the first row, so the
    // comparisons with 9.5 must come before it.
    uint8_t* rec = rs->AllocRecBuf();
    ASSERT_TRUE(rs->GetNextRecord(rec));  // 9.5
    // As text "9.5" sorts after "10"; as numbers it comes first.
    EXPECT_LT(rs->CompareFieldValue(f, rec, Variant(String("10"))), 0);
    // The texts differ but the numbers are equal, so a zero here rules out a comparison of
    // strings.
    EXPECT_EQ(rs->CompareFieldValue(f, rec, Variant(String("9.50"))), 0);
    ASSERT_TRUE(rs->GetNextRecord(rec));  // 10
    EXPECT_GT(rs->CompareFieldValue(f, rec, Variant(String("9.5"))), 0);
    // The other operand may also be a numeric object instead of text, and 10 against 2 again would
    // sort the other way round as strings.
    EXPECT_GT(rs->CompareFieldValue(f, rec, Variant(MakeShared<TPgNumeric>(String("2")))), 0);
    rs->FreeRecBuf(rec);
    rs->Close();
    rs->Unprepare();
  }
}

// Sorting, locating and filtering compare a field's value object with text:
// dates, times, timestamps and intervals by value, as the server orders
// them; geometric values by the text their class writes; UUIDs without
// regard to letter case or braces.
TEST(RecordSetServer, ValueObjectsCompareWithTextAsTheServerOrders) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnablePgTimeStamps, true);
  conn->SetProp(prEnableGeometrics, true);
  conn->Connect("");
  // Field is the SQL expression selected as a column, Value the text it is compared with, and Type
  // the cast that lets the server do the same comparison. The interval cases depend on the
  // server's units: a day counts as 24 hours and a month as 30 days, so '1 mon' is above '29 days'
  // and below '1 mon 1 second'.
  struct Case {
    const char* Field;
    const char* Type;
    const char* Value;
  } cases[] = {
      {"date '2024-03-01'", "date", "2024-02-29"},
      {"date '2024-03-01'", "date", "2024-03-01"},
      {"date '2024-03-01'", "date", "2025-01-01"},
      {"time '10:00'", "time", "09:59:59.5"},
      {"time '10:00'", "time", "10:00:00.000001"},
      {"timestamp '2024-01-01 10:00'", "timestamp", "2024-01-01 10:00:00"},
      {"timestamp '2024-01-01 10:00'", "timestamp", "2023-12-31 23:00:00"},
      {"interval '1 day'", "interval", "23 hours"},
      {"interval '1 day'", "interval", "1 day 00:00:01"},
      {"interval '1 mon'", "interval", "29 days"},
      {"interval '1 mon'", "interval", "1 mon 1 second"},
  };
  // All fields go into a single row, so case i is column i. The point and the UUID are appended
  // after them, which puts them at 11 and 12 for the eleven cases; the lookups below use
  // std::size(cases), so adding a case shifts them correctly.
  std::string sql = "SELECT ";
  for (size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + std::string(cases[i].Field);
  sql += ", point(1, 2), 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid";
  auto rs = NewRecordSet(*conn, sql);
  rs->Open();
  uint8_t* rec = rs->AllocRecBuf();
  ASSERT_TRUE(rs->GetNextRecord(rec));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.Field) + " vs " + c.Value);
    // The server answers with -1, 0 or 1. For the first case it tests date '2024-03-01' against
    // '2024-02-29'::date, and the second branch gives 1.
    std::string order = std::string("SELECT CASE WHEN ") + c.Field + " < '" + c.Value + "'::" + c.Type +
                        " THEN -1 WHEN " + c.Field + " > '" + c.Value + "'::" + c.Type + " THEN 1 ELSE 0 END";
    PqRes r(PQexec(pq.get(), order.c_str()));
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(pq.get());
    const TFieldDesc* f = rs->GetField(int(i));
    int ours = rs->CompareFieldValue(f, rec, Variant(String(c.Value)));
    // The expression reduces our result to its sign, so the comparison may return any positive or
    // negative number and still match the server's -1, 0 or 1.
    EXPECT_EQ((ours > 0) - (ours < 0), std::atoi(PQgetvalue(r.get(), 0, 0)));
  }
  const TFieldDesc* point = rs->GetField(int(std::size(cases)));
  // Spaces inside the text must not matter, so the operand has to be brought into the form the
  // point class writes before the two are compared. Only equality is tested, as points have no
  // natural order.
  EXPECT_EQ(rs->CompareFieldValue(point, rec, Variant(String("( 1 , 2 )"))), 0);
  EXPECT_NE(rs->CompareFieldValue(point, rec, Variant(String("(1,3)"))), 0);
  const TFieldDesc* uuid = rs->GetField(int(std::size(cases)) + 1);
  ASSERT_EQ(uuid->DataType, dtGuid);
  EXPECT_EQ(rs->CompareFieldValue(uuid, rec, Variant(String("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"))), 0);
  EXPECT_EQ(rs->CompareFieldValue(uuid, rec, Variant(String("{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}"))), 0);
  EXPECT_NE(rs->CompareFieldValue(uuid, rec, Variant(String("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12"))), 0);
  rs->FreeRecBuf(rec);
  rs->Close();
}

TEST(RecordSetServer, FreeingASharedComplexFieldClearsItsSlot) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnableNumerics, true);
  conn->Connect("");
  auto rs = NewRecordSet(*conn, "SELECT 12.5::numeric AS n");
  rs->Open();
  const TFieldDesc* f = rs->GetField(0);
  uint8_t* a = rs->AllocRecBuf();
  uint8_t* b = rs->AllocRecBuf();
  ASSERT_TRUE(rs->GetNextRecord(a));
  rs->CopyRecord(a, b);  // b shares a's object
  TSharedObject* obj = rs->GetFieldObject(f, a);
  ASSERT_EQ(obj, rs->GetFieldObject(f, b));
  // The object is still needed through b, so releasing the field in a may give up only a's share
  // of it. The slot in a must be emptied as well, because FreeRecBuf(a) runs later on the same
  // buffer.
  rs->FreeComplexField(a, f);
  // The freed record no longer points at the object; the other keeps it.
  EXPECT_EQ(rs->GetFieldObject(f, a), nullptr);
  EXPECT_TRUE(rs->GetNull(f, a));
  // Reading the value through b proves that the object outlived the release in a.
  EXPECT_EQ(rs->GetMappedFieldAsVariant(f, b).AsString(), "12.5");
  rs->FreeRecBuf(a);
  rs->FreeRecBuf(b);
  rs->Close();
}

// An edit buffer made from a record owns its value objects: a change in the
// copy leaves the record as the server sent it.
TEST(RecordSetServer, ACopiedRecordOwnsItsValueObjects) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  PqRes setup(
      PQexec(pq.get(), "DROP TYPE IF EXISTS rs_copy_pair; CREATE TYPE rs_copy_pair AS (a int4, b text)"));
  ASSERT_EQ(PQresultStatus(setup.get()), PGRES_COMMAND_OK) << PQerrorMessage(pq.get());
  auto conn = MakeConnection(*env, env->TrustUser);
  // These options make the columns arrive as value objects, which is what the copy is about. They
  // are set before connecting and before the query is described.
  for (int id : {prEnableNumerics, prEnablePgTimeStamps, prEnableGeometrics, prEnableComposites})
    conn->SetProp(id, true);
  conn->Connect("");
  auto rs = NewRecordSet(*conn,
                         "SELECT 12.5::numeric AS n, timestamp '2024-01-02 03:04:05' AS ts, "
                         "interval '1 day 02:00' AS i, point(1, 2) AS p, ROW(7, 'seven')::rs_copy_pair AS r");
  rs->Open();
  struct Case {
    int Field;
    const char* Other;
  } cases[] = {{0, "99.25"}, {1, "1999-12-31 23:59:59"}, {2, "3 days"}, {3, "(5,6)"}, {4, "(8,eight)"}};
  // Composite values and the other value types are reached through different classes, so the cast
  // has to follow the field's data type; dtObject marks the composite column.
  auto text = [&](const TFieldDesc* f, const uint8_t* rec) -> std::string {
    TSharedObject* obj = rs->GetFieldObject(f, rec);
    if (f->DataType == dtObject) return static_cast<TPgRow*>(obj)->GetAsString();
    return static_cast<TPgSharedObject*>(obj)->GetAsString();
  };
  uint8_t* a = rs->AllocRecBuf();
  uint8_t* b = rs->AllocRecBuf();
  ASSERT_TRUE(rs->GetNextRecord(a));
  // CopyRecord leaves both buffers pointing at the same objects. That shared state is the starting
  // point each CopyComplexField below must undo for its own field.
  rs->CopyRecord(a, b);
  for (const Case& c : cases) {
    const TFieldDesc* f = rs->GetField(c.Field);
    SCOPED_TRACE(f->Name);
    std::string before = text(f, a);
    rs->CopyComplexField(a, b, f);
    // Different pointers with equal text mean a real copy was made, not another reference to the
    // same object.
    EXPECT_NE(rs->GetFieldObject(f, a), rs->GetFieldObject(f, b));
    EXPECT_EQ(text(f, b), before);
    EXPECT_FALSE(rs->GetNull(f, b));
    // The object is looked up again after the copy, since b's slot now holds a new one; changing
    // the earlier object would change the record in a.
    TSharedObject* copy = rs->GetFieldObject(f, b);
    if (f->DataType == dtObject)
      static_cast<TPgRow*>(copy)->SetAsString(c.Other);
    else
      static_cast<TPgSharedObject*>(copy)->SetAsString(c.Other);
    EXPECT_EQ(text(f, a), before);
    // This confirms that the edit took effect; without it, an assignment that did nothing would
    // let the check on a pass.
    EXPECT_NE(text(f, b), before);
  }
  rs->FreeRecBuf(a);
  rs->FreeRecBuf(b);
  rs->Close();
}

// A time or timestamp written into a record as a date-time keeps as many
// fractional digits as its column has; the oracle is the server's own
// rounding of the same value to the column's type.
TEST(RecordSetServer, TimesWrittenIntoARecordRoundToTheColumnsDigits) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  auto rs =
      NewRecordSet(*conn,
                   "SELECT t, t::time(1) AS t1, t::time(3) AS t3, t::time(0) AS t0, "
                   "s, s::timestamp(0) AS s0, s::timestamp(2) AS s2 "
                   "FROM (SELECT time '12:34:56.789123' AS t, timestamp '2024-02-29 23:59:59.996' AS s) v");
  rs->Open();
  uint8_t* orig = rs->AllocRecBuf();
  // This buffer is never filled from a row. PutFieldData writes one field at a time into it, and
  // only that field's slot is read back.
  uint8_t* work = rs->AllocRecBuf();
  ASSERT_TRUE(rs->GetNextRecord(orig));
  auto value = [&](int i, const uint8_t* rec) {
    return Marshal::Read<double>(rs->FieldSlot(rs->GetField(i), rec));
  };
  // Column, the unrounded column its value comes from, expected scale.
  struct Case {
    // The expected scale is the number of fractional digits minus 6, the server's maximum: time(1)
    // gives -5, time(3) gives -3 and timestamp(2) gives -4.
    int Field, Raw, Scale;
  } cases[] = {{1, 0, -5}, {2, 0, -3}, {3, 0, -6}, {5, 4, -6}, {6, 4, -4}};
  for (const Case& c : cases) {
    const TFieldDesc* f = rs->GetField(c.Field);
    SCOPED_TRACE(f->Name);
    ASSERT_EQ(f->Scale, c.Scale);
    double raw = value(c.Raw, orig);
    // The unrounded value goes into the rounded column. For s0 and s2 the seconds 59.996 round up
    // to 60, so the result must carry through the minute, hour and day, past the leap day, to
    // 2024-03-01 00:00:00.
    rs->PutFieldData(f, work, &raw, sizeof raw);
    // The values are doubles counted in days, so 1e-10 is about 8.6 microseconds: wide enough for
    // floating-point noise, far below the millisecond that is the finest rounding step tested.
    EXPECT_NEAR(value(c.Field, work), value(c.Field, orig), 1e-10);
  }
  // An unbounded column keeps what it was given.
  double raw = value(0, orig) + 0.4 / 86400e6;
  // The added 0.4 microseconds is finer than the server's own resolution, so even a rounding to
  // six digits would change the value and fail the exact comparison.
  rs->PutFieldData(rs->GetField(0), work, &raw, sizeof raw);
  EXPECT_EQ(value(0, work), raw);
  rs->FreeRecBuf(orig);
  rs->FreeRecBuf(work);
  rs->Close();
}

// In a DateStyle that names zones by abbreviation (SQL, Postgres, German)
// the text of a timestamptz is ambiguous (CST, IST); the record set reads
// date-time columns of the extended protocol in binary, so the values are
// exact whatever the session's style. The oracle is the server's own UTC
// rendering of each value; the values land in local time (here UTC).
TEST(RecordSetServer, TimestampsReadExactlyInEveryDateStyle) {
  ZEL_REQUIRE_SERVER(env);
  // The engine converts to the process's local time, so the zone is fixed to UTC to match the
  // oracle; tzset makes the C library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  PqConn pq = Libpq(*env);
  // The first literal's cast fixes the type of the whole column. The values sit on awkward points:
  // 18:00 in Chicago on 1999-12-31 is midnight UTC of 2000-01-01, where the server's binary
  // timestamps count from zero; the 2023 one is a millisecond before the clocks go forward; 01:30
  // on 2024-11-03 occurs twice and the offset -05 picks the first; and the last one is 18:30 UTC
  // on 1969-12-31.
  const char* values =
      "(VALUES ('2024-01-15 10:30:00.125-06'::timestamptz), ('2024-07-04 23:59:59.5+00'), "
      "('1999-12-31 18:00:00 America/Chicago'), ('2023-03-12 01:59:59.999 America/Chicago'), "
      "('2024-11-03 01:30:00-05'), ('1970-01-01 00:00:00+05:30')) v(ts)";
  Rows expected = LibpqRows(
      pq.get(),
      std::string("SELECT to_char(ts AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS') FROM ") + values);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnablePgTimeStamps, true);
  conn->Connect("");
  // The session zone differs from the process zone on purpose: text output would carry CST or CDT
  // here, and a value taken over in session time would be hours off.
  conn->ExecuteSQL("SET TimeZone = 'America/Chicago'");
  for (const char* style : {"ISO, MDY", "SQL, DMY", "Postgres, MDY", "German"}) {
    SCOPED_TRACE(style);
    conn->ExecuteSQL(String("SET DateStyle = '") + style + "'");
    auto rs = NewRecordSet(*conn, std::string("SELECT ts FROM ") + values);
    rs->Open();
    const TFieldDesc* f = rs->GetField(0);
    ASSERT_EQ(f->DataType, dtPgTimeStamp);
    // This checks the cause as well as the result: the column must have been requested in binary,
    // since the ISO style would give right values from text too.
    EXPECT_FALSE(static_cast<const TPgSQLFieldDesc*>(f)->FIsTextMode);
    uint8_t* rec = rs->AllocRecBuf();
    size_t row = 0;
    while (rs->GetNextRecord(rec)) {
      // The check stops the test before an extra row could index past the expected ones; the count
      // after the loop catches missing rows.
      ASSERT_LT(row, expected.size());
      auto* ts = static_cast<TPgTimeStamp*>(rs->GetFieldObject(f, rec));
      int y, mo, d, h, mi, sec, ms;
      ts->DecodeDateTime(y, mo, d, h, mi, sec, ms);
      char text[40];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, sec, ms);
      EXPECT_EQ(text, *expected[row][0]) << row;
      ++row;
    }
    EXPECT_EQ(row, expected.size());
    rs->FreeRecBuf(rec);
    rs->Close();
  }
}

// Large objects of a block are read into memory after it when CacheBlobs is
// set, unless their read is deferred; the server's lo_get is the oracle.
TEST(RecordSetServer, CachedLargeObjectsAreReadAfterTheBlock) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  // The server allows reading large objects only inside a transaction, and these are never
  // committed, so they must be created and read on this one connection.
  conn->GetInternalTransaction()->StartTransaction();
  String oids[3];
  for (int i = 0; i < 3; ++i)
    oids[i] = EngineScalar(
        *conn, "SELECT lo_from_bytea(0, convert_to(repeat('lo" + std::to_string(i) + " ', 5000), 'UTF8'))");
  // The expected outcome is a read for the first case only: Deferred switches off what Cache asks
  // for, and without Cache nothing is loaded.
  struct Case {
    bool Cache, Deferred;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Cache ? "cached" : "not cached") + (c.Deferred ? ", deferred" : ""));
    auto rs = NewRecordSet(*conn, "SELECT o::oid AS data FROM unnest(ARRAY[" + oids[0] + ", " + oids[1] +
                                      ", " + oids[2] + "]::oid[]) o");
    rs->SetProp(prCacheBlobs, c.Cache);
    rs->SetProp(prDeferredBlobRead, c.Deferred);
    // Three rows do not divide evenly into blocks of 2, so the last block is short: rows 0 and 1,
    // then row 2 alone.
    rs->SetProp(prFetchRows, 2);
    rs->Open();
    const TFieldDesc* f = rs->GetField(0);
    ASSERT_EQ(f->DataType, dtPgLargeObject);
    uint8_t* rec = rs->AllocRecBuf();
    int i = 0;
    while (rs->GetNextRecord(rec)) {
      auto* lo = dynamic_cast<TPgSQLLargeObject*>(rs->GetFieldObject(f, rec));
      ASSERT_NE(lo, nullptr);
      EXPECT_EQ(lo->GetOID(), uint32_t(std::stoul(oids[i])));
      bool read = c.Cache && !c.Deferred;
      // The TBlob:: qualifier bypasses an override in the derived class, so this is the size held
      // in memory. Each repeated piece such as "lo0 " is 4 bytes, and 5000 of them make 20000.
      EXPECT_EQ(lo->TBlob::GetSize(), read ? 5000 * 4 : 0);
      if (read) {
        EXPECT_EQ(lo->GetAsString(),
                  EngineScalar(*conn, "SELECT convert_from(lo_get(" + oids[i] + "), 'UTF8')"));
      }
      ++i;
    }
    EXPECT_EQ(i, 3);
    rs->FreeRecBuf(rec);
    rs->Close();
  }
  // Rolling back also removes the three large objects, so nothing needs to be unlinked.
  conn->GetInternalTransaction()->Rollback();
}

TEST(RecordSetServer, PropertiesAndPrefetchSizes) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->Connect("");
  auto rs = NewRecordSet(*conn, "SELECT 1 AS one");
  // A setting of 0 takes the block size but at most 50, so 100 and 51 give 50 while 25 stays 25. A
  // positive setting is used as it is, even above the block size, and -1 turns prefetching off.
  // The kinds 1 and 2 get no prefetch even where kind 0 would have 25.
  struct Prefetch {
    int PrefetchRows, FetchRows;
    uint8_t Kind;
    int32_t Expected;
  } sizes[] = {{0, 100, 0, 50}, {0, 51, 0, 50}, {0, 50, 0, 50}, {0, 25, 0, 25},
               {40, 25, 0, 40}, {-1, 25, 0, 0}, {0, 25, 1, 0},  {0, 25, 2, 0}};
  for (const Prefetch& c : sizes) {
    rs->FPrefetchRows = c.PrefetchRows;
    rs->FFetchRows = c.FetchRows;
    rs->FRecordSetKind = c.Kind;
    // A new statement object for each case keeps a size computed earlier from hiding a case that
    // sets none.
    TPgSQLStatement stmt;
    rs->CalcPrefetchRows(stmt);
    EXPECT_EQ(stmt.FPrefetchSize, c.Expected) << c.PrefetchRows << " " << c.FetchRows << " " << int(c.Kind);
  }
  // The loop ends with kind 2, so the kind is put back before this record set is prepared below.
  rs->FRecordSetKind = 0;
  Variant v;
  rs->SetProp(prSimpleQueryExecute, true);
  EXPECT_EQ(rs->GetPgCommand()->FForcedProtocol, TProtocolVersion::pv20);
  ASSERT_TRUE(rs->GetProp(prSimpleQueryExecute, v));
  EXPECT_TRUE(v.AsBoolean());
  rs->SetProp(prSimpleQueryExecute, false);
  // Switching the option off returns to the automatic choice rather than forcing the newer
  // protocol.
  EXPECT_EQ(rs->GetPgCommand()->FForcedProtocol, TProtocolVersion::pvAuto);
  ASSERT_TRUE(rs->GetProp(prSimpleQueryExecute, v));
  EXPECT_FALSE(v.AsBoolean());
  // A new WITH HOLD setting unprepares; the same one does not.
  rs->Prepare();
  ASSERT_TRUE(rs->GetPrepared());
  // The setting starts as false, so this assignment changes nothing and the prepared statement has
  // to survive it.
  rs->SetProp(prCursorWithHold, false);
  EXPECT_TRUE(rs->GetPrepared());
  rs->SetProp(prCursorWithHold, true);
  EXPECT_FALSE(rs->GetPrepared());
  ASSERT_TRUE(rs->GetProp(prCursorWithHold, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(Leftovers(*conn), "0/0");
}

// A composite column is followed by its attributes; the next column's entry
// points behind them; the attributes read from the row. A system column
// named oid that maps to a large object is read as an integer.
TEST(RecordSetServer, CompositeAndSystemColumns) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  // The table is dropped before the type, because a type still used by a column cannot be dropped.
  PqRes setup(PQexec(pq.get(),
                     "DROP TABLE IF EXISTS rs_comp; DROP TYPE IF EXISTS rs_pair; "
                     "CREATE TYPE rs_pair AS (a int4, b text); CREATE TABLE rs_comp (p rs_pair, n int4); "
                     "INSERT INTO rs_comp VALUES (ROW(7, 'seven'), 70)"));
  ASSERT_EQ(PQresultStatus(setup.get()), PGRES_COMMAND_OK) << PQerrorMessage(pq.get());
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnableComposites, true);
  conn->Connect("");
  auto rs = NewRecordSet(*conn, "SELECT p, n, tableoid AS oid FROM rs_comp");
  rs->Open();
  // Three selected columns become five fields: p, p.a, p.b, n and oid. GetActualField maps the
  // position in the query to the position in this list, so n moves from 1 to 3 and oid from 2 to
  // 4.
  ASSERT_EQ(rs->FieldCount(), 5);
  EXPECT_EQ(rs->GetField(0)->DataType, dtObject);
  EXPECT_EQ(rs->GetField(1)->Name, "p.a");
  EXPECT_EQ(rs->GetField(2)->Name, "p.b");
  EXPECT_EQ(rs->GetActualField(0), 0);
  EXPECT_EQ(rs->GetActualField(1), 3);
  EXPECT_EQ(rs->GetActualField(2), 4);
  auto* oid = static_cast<TPgSQLFieldDesc*>(rs->GetField(4));
  EXPECT_EQ(oid->DataType, dtInt32);
  // A system column has a negative number, so it does not count as a table column although it
  // comes from a table.
  EXPECT_LT(oid->FTableCol, 0);
  EXPECT_FALSE(oid->IsTableColumn);
  uint8_t* rec = rs->AllocRecBuf();
  ASSERT_TRUE(rs->GetNextRecord(rec));
  EXPECT_EQ(rs->GetFieldAsVariant(rs->GetField(3), rec).AsInteger(), 70);
  // tableoid holds the OID of the table the row came from, so the server's own lookup of rs_comp
  // must give the same number.
  EXPECT_EQ(std::to_string(rs->GetFieldAsVariant(oid, rec).AsInt64()),
            EngineScalar(*conn, "SELECT 'rs_comp'::regclass::oid"));
  // The attribute is read through its own field entry, although its value lives inside the
  // composite in field 0.
  EXPECT_EQ(rs->GetMappedFieldAsVariant(rs->GetField(2), rec).AsString(), "seven");
  rs->FreeRecBuf(rec);
  rs->Close();
}

}  // namespace
}  // namespace zel
