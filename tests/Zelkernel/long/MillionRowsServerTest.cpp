// A million rows of the mixed-type query through every fetch path of the
// record set, field for field against libpq reading the same query in
// single-row mode beside it: fetch-all (simple and extended), blocks of 1,
// 25 and 1,000 on a fetch connection, prefetch, the simple protocol's
// cursor, the background reader; a cancelled fetch that drains the rest;
// several result sets. ZEL_LONG_ROWS sets another row count.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>

#include "../RecordSetSupport.h"

namespace zel {
namespace {

using namespace rstest;

long RowCount() {
  const char* v = std::getenv("ZEL_LONG_ROWS");
  return v && *v ? std::atol(v) : 1000000;
}

// Reads the record set to its end while libpq reads sql row by row, and
// compares every field; answers the number of rows both gave.
long CompareWithLibpq(TPgSQLRecordSet& rs, PGconn* pq, const std::string& sql) {
  EXPECT_EQ(PQsendQuery(pq, sql.c_str()), 1) << PQerrorMessage(pq);
  EXPECT_EQ(PQsetSingleRowMode(pq), 1);
  uint8_t* rec = rs.AllocRecBuf();
  long n = 0;
  for (bool same = true; same;) {
    PqRes r(PQgetResult(pq));
    bool theirs = r && PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE;
    if (r && !theirs) {
      EXPECT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
    }
    bool ours = rs.GetNextRecord(rec);
    if (!ours || !theirs) {
      EXPECT_EQ(ours, theirs) << "after row " << n;
      break;
    }
    EXPECT_EQ(rs.FieldCount(), PQnfields(r.get()));
    for (int j = 0; same && j < rs.FieldCount(); ++j) {
      std::optional<std::string> v = AsServerText(rs, rs.GetField(j), rec);
      bool null = PQgetisnull(r.get(), 0, j);
      const char* text = PQgetvalue(r.get(), 0, j);
      if (v.has_value() == !null &&
          (!v || (MixedIsFloat[size_t(j)] ? std::strtod(v->c_str(), nullptr) == std::strtod(text, nullptr)
                                          : *v == text)))
        continue;
      ADD_FAILURE() << "row " << n << " column " << rs.GetField(j)->Name << ": ours "
                    << (v ? *v : std::string("NULL")) << ", libpq's " << (null ? "NULL" : text);
      same = false;
    }
    ++n;
  }
  while (PGresult* rest = PQgetResult(pq)) PQclear(rest);
  rs.FreeRecBuf(rec);
  return n;
}

struct Path {
  const char* What;
  bool FetchAll;
  int FetchRows;
  int PrefetchRows;
  bool Simple;
  bool MultipleConnections;
};

void RunPaths(std::initializer_list<Path> paths) {
  ZEL_REQUIRE_SERVER(env);
  const long rows = RowCount();
  const std::string sql = MixedSQLFor(rows);
  PqConn pq = Libpq(*env);
  for (const Path& p : paths) {
    SCOPED_TRACE(p.What);
    auto conn = zeltest::MakeConnection(*env, env->TrustUser);
    conn->SetProp(prMultipleConnections, p.MultipleConnections);
    conn->SetProp(prEnableNumerics, true);
    conn->Connect("");
    auto rs = NewRecordSet(*conn, sql);
    rs->FFetchAll = p.FetchAll;
    rs->SetProp(prFetchRows, p.FetchRows);
    rs->SetProp(prPrefetchRows, p.PrefetchRows);
    rs->SetProp(prSimpleQueryExecute, p.Simple);
    rs->Open();
    TPgSQLConnection* used = rs->GetPgCommand()->GetUsedConnection();
    EXPECT_EQ(used != conn.get(), p.MultipleConnections && !p.FetchAll);
    EXPECT_EQ(CompareWithLibpq(*rs, pq.get(), sql), rows);
    EXPECT_EQ(rs->GetPgCommand()->GetCursorState(), csFetched);
    rs->Close();
    rs->Unprepare();
    EXPECT_EQ(Leftovers(*used), "0/0");
    EXPECT_EQ(Leftovers(*conn), "0/0");
  }
}

TEST(MillionRows, FetchAll) {
  RunPaths({{"fetch all, simple protocol", true, 25, 0, true, true},
            {"fetch all, extended", true, 1000, 0, false, true}});
}

TEST(MillionRows, BlocksOfOneOnAFetchConnection) {
  RunPaths({{"blocks of 1 on a fetch connection", false, 1, -1, false, true}});
}

TEST(MillionRows, BlocksOnAFetchConnection) {
  RunPaths({{"blocks of 25 on a fetch connection", false, 25, -1, false, true},
            {"blocks of 1000 on a fetch connection", false, 1000, -1, false, true},
            {"prefetch of 40 in blocks of 25", false, 25, 40, false, true},
            {"automatic prefetch in blocks of 100", false, 100, 0, false, true}});
}

TEST(MillionRows, SimpleProtocolCursor) {
  RunPaths({{"blocks of 1000, simple protocol", false, 1000, -1, true, true}});
}

TEST(MillionRows, ReaderThread) {
  RunPaths({{"reader thread, blocks of 25 with prefetch", false, 25, 0, false, false},
            {"reader thread, blocks of 1000", false, 1000, -1, false, false}});
}

// Cancelled after its first block, the fetch drains the rest of the rows
// from the server; the session then runs the next statement at once.
TEST(MillionRows, CancelDrainsTheRest) {
  ZEL_REQUIRE_SERVER(env);
  const std::string sql = MixedSQLFor(RowCount());
  for (bool multiple : {true, false}) {
    SCOPED_TRACE(multiple ? "fetch connection" : "reader thread");
    auto conn = zeltest::MakeConnection(*env, env->TrustUser);
    conn->SetProp(prMultipleConnections, multiple);
    conn->Connect("");
    auto rs = NewRecordSet(*conn, sql);
    rs->FFetchAll = false;
    rs->SetProp(prFetchRows, 1000);
    bool cancelNext = false;
    rs->FOnBeforeFetch = [&](bool& cancel) { cancel = cancelNext; };
    rs->Open();
    TPgSQLConnection* used = rs->GetPgCommand()->GetUsedConnection();
    cancelNext = true;
    rs->SetToEnd();
    EXPECT_EQ(rs->GetRecordCount(), 1000);
    EXPECT_EQ(rs->GetPgCommand()->GetCursorState(), csFetched);
    rs->Close();
    rs->Unprepare();
    EXPECT_EQ(Leftovers(*used), "0/0");
    EXPECT_EQ(Leftovers(*conn), "0/0");
    EXPECT_EQ(EngineScalar(*conn, "SELECT 41 + 1"), "42");
  }
}

// Two results of a million rows each: the record set keeps the second,
// which equals libpq's.
TEST(MillionRows, SeveralResultSetsKeepTheLast) {
  ZEL_REQUIRE_SERVER(env);
  const long rows = RowCount();
  const std::string last = MixedSQLFor(rows);
  PqConn pq = Libpq(*env);
  auto conn = zeltest::MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnableNumerics, true);
  conn->Connect("");
  auto rs = NewRecordSet(
      *conn, "SELECT g AS first FROM generate_series(1, " + std::to_string(rows) + ") g; " + last);
  rs->SetProp(prSimpleQueryExecute, true);
  rs->Open();
  rs->FetchAll();
  ASSERT_EQ(rs->GetField(0)->Name, "id");
  rs->SetToBegin();
  EXPECT_EQ(CompareWithLibpq(*rs, pq.get(), last), rows);
  rs->Close();
  EXPECT_EQ(Leftovers(*conn), "0/0");
}

}  // namespace
}  // namespace zel
