// A value the record set cannot hold, met in the middle of a row: the fetch
// raises the conversion error, the rest of that row and the rows still on
// the way are skipped, and the connection runs the next statement. These
// cases have a short time-out of their own: a lost message boundary shows
// as a read that waits forever.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zel
