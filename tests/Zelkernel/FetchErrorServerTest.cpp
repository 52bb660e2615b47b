// A value the record set cannot hold, met in the middle of a row: the fetch
// raises the conversion error, the rest of that row and the rows still on
// the way are skipped, and the connection runs the next statement. These
// cases have a short time-out of their own: a lost message boundary shows
// as a read that waits forever.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KernelServerSupport.h"
#include "RecordSetSupport.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {
namespace {

using zeltest::EngineScalar;
using zeltest::MakeConnection;
using namespace rstest;

TEST(FetchErrorServer, AValueTheFieldCannotHoldLeavesTheSessionUsable) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  // Numerics read as BCD: a field of four decimals, which the sixth
  // decimal of row 3 does not fit.
  conn->FEnableBCD = true;
  // One connection: the next statement meets what the failed fetch left.
  conn->SetProp(prMultipleConnections, false);
  conn->Connect("");
  const char* sql =
      "SELECT CASE WHEN g = 3 THEN 1.234567 ELSE g END::numeric AS n, repeat('x', 200) AS pad "
      "FROM generate_series(1, 2000) g";
  for (bool extended : {false, true})
    for (bool fetchAll : {false, true}) {
      SCOPED_TRACE(std::string(extended ? "extended" : "simple") + (fetchAll ? ", fetch all" : ", blocks"));
      auto rs = NewRecordSet(*conn, sql);
      rs->FFetchAll = fetchAll;
      rs->SetProp(prSimpleQueryExecute, !extended);
      try {
        rs->Open();
        rs->FetchAll();
        ADD_FAILURE() << "no conversion error";
      } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.GetMessage()).find("Column \"n\""), std::string::npos) << e.GetMessage();
      }
      rs->Close();
      rs->Unprepare();
      EXPECT_EQ(EngineScalar(*conn, "SELECT 41 + 1"), "42");
      EXPECT_EQ(Leftovers(*conn), "0/0");
      // The same record set reads a query whose values fit.
      rs->SetSQL("SELECT g::numeric, 'y' FROM generate_series(1, 30) g");
      rs->Open();
      rs->FetchAll();
      EXPECT_EQ(rs->GetRecordCount(), 30);
      rs->Close();
      rs->Unprepare();
    }
}

// The same over the paths that read a row from elsewhere than the socket's
// message: protocol 2.0 (a row without a length), the read-ahead of a
// prefetch and the reader thread (rows copied into a stream first).
TEST(FetchErrorServer, AValueTheFieldCannotHoldOnEveryReadPath) {
  ZEL_REQUIRE_SERVER(env);
  struct Path {
    const char* What;
    const char* PortVariable;  // another server, or null for the scratch one
    int Protocol;              // the connection's protocol option
    bool Multiple;
    int FetchRows;
    int PrefetchRows;
  } paths[] = {{"protocol 2.0, blocks", "ZEL_PG13_PORT", 0, false, 25, -1},
               {"protocol 2.0, fetch connection", "ZEL_PG13_PORT", 0, true, 25, -1},
               {"prefetch on a fetch connection", nullptr, 2, true, 25, 40},
               {"reader thread with prefetch", nullptr, 2, false, 25, 0},
               {"reader thread", nullptr, 2, false, 1000, -1}};
  const char* sql =
      "SELECT CASE WHEN g = 30 THEN 1.234567 ELSE g END::numeric AS n, repeat('x', 200) AS pad, g AS k "
      "FROM generate_series(1, 3000) g";
  for (const Path& p : paths) {
    SCOPED_TRACE(p.What);
    zeltest::ServerEnv other = *env;
    if (p.PortVariable) {
      const char* port = std::getenv(p.PortVariable);
      ASSERT_NE(port, nullptr) << p.PortVariable << " is not set: run the tests through scripts/test";
      other.Port = std::atoi(port);
    }
    auto conn = MakeConnection(other, p.PortVariable ? env->Md5User : env->TrustUser);
    conn->FEnableBCD = true;
    conn->SetProp(prProtocolVersion, p.Protocol);
    conn->SetProp(prMultipleConnections, p.Multiple);
    conn->Connect("");
    for (bool fetchAll : {false, true}) {
      SCOPED_TRACE(fetchAll ? "fetch all" : "blocks");
      auto rs = NewRecordSet(*conn, sql);
      rs->FFetchAll = fetchAll;
      rs->SetProp(prFetchRows, p.FetchRows);
      rs->SetProp(prPrefetchRows, p.PrefetchRows);
      try {
        rs->Open();
        rs->FetchAll();
        ADD_FAILURE() << "no conversion error";
      } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.GetMessage()).find("Column \"n\""), std::string::npos) << e.GetMessage();
      }
      rs->Close();
      rs->Unprepare();
      EXPECT_EQ(EngineScalar(*conn, "SELECT 41 + 1"), "42");
      rs->SetSQL("SELECT g::numeric, 'y', g FROM generate_series(1, 300) g");
      rs->Open();
      rs->FetchAll();
      EXPECT_EQ(rs->GetRecordCount(), 300);
      rs->Close();
      rs->Unprepare();
    }
  }
}

}  // namespace
}  // namespace zel
