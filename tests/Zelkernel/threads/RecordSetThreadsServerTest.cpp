// The record set's blocks from the protocol's background reader (one
// connection, no fetch connection): the rows equal libpq's in every block
// size, and a partial, cancelled or failed fetch leaves the session clean.
#include <gtest/gtest.h>

#include "../RecordSetSupport.h"

namespace zel {
namespace {

using namespace rstest;

TEST(RecordSetThreads, ReaderThreadRowsAgreeWithLibpq) {
  ZEL_REQUIRE_SERVER(env);
  PqConn pq = Libpq(*env);
  Rows expected = LibpqRows(pq.get(), MixedSQL);
  auto conn = zeltest::MakeConnection(*env, env->TrustUser);
  conn->SetProp(prMultipleConnections, false);
  conn->SetProp(prEnableNumerics, true);
  conn->Connect("");
  struct Path {
    int FetchRows;
    int PrefetchRows;
    bool Simple;
  } paths[] = {{1, -1, false}, {25, 0, false}, {1000, -1, false}, {25, 10, true}};
  for (const Path& p : paths) {
    SCOPED_TRACE("blocks of " + std::to_string(p.FetchRows) + (p.Simple ? ", simple" : ""));
    auto rs = NewRecordSet(*conn, MixedSQL);
    rs->FFetchAll = false;
    rs->SetProp(prFetchRows, p.FetchRows);
    rs->SetProp(prPrefetchRows, p.PrefetchRows);
    rs->SetProp(prSimpleQueryExecute, p.Simple);
    rs->Open();
    EXPECT_EQ(rs->GetPgCommand()->GetUsedConnection(), conn.get());
    ExpectSameRows(ReadAll(*rs), expected, MixedIsFloat);
    EXPECT_EQ(rs->GetPgCommand()->GetCursorState(), csFetched);
    rs->Close();
    rs->Unprepare();
    EXPECT_EQ(Leftovers(*conn), "0/0");
  }
}

TEST(RecordSetThreads, PartialFetchCancelAndErrorsLeaveNothingBehind) {
  ZEL_REQUIRE_SERVER(env);
  PartialFetchCancelAndErrors(*env, false);
}

}  // namespace
}  // namespace zel
