// The zone table against the server: every name that the server reads after
// a July 2021 time stamp stands for the offset the table holds.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "Zeltypes/Zeltypes.h"
#include "support/PgOracle.h"

using namespace zel;
using zeltest::PgOracle;

namespace {

TEST(PgTimeZonesServer, EveryNameHasTheOffsetTheServerReads) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  // IST stands for India here; the server's default abbreviations take it for
  // Israel. LMT and KMT are no names the server reads.
  const std::set<std::string> apart = {"IST", "LMT", "KMT"};
  int compared = 0;
  std::vector<std::string> unread;
  for (const TPgTimeZoneRec& rec : PgTimeZoneRecs()) {
    if (apart.count(rec.Name)) continue;
    auto r = pg.Exec(
        "SELECT extract(epoch FROM timestamp '2021-07-01 12:00' - "
        "(('2021-07-01 12:00 ' || $1)::timestamptz AT TIME ZONE 'UTC'))::int",
        {std::string(rec.Name)});
    if (!r.Ok && r.SqlState == "22007") {  // a name the server does not read
      unread.push_back(rec.Name);
      continue;
    }
    ASSERT_TRUE(r.Ok) << rec.Name << ": " << r.Error;
    EXPECT_EQ(std::to_string(rec.Offset), r.Scalar()) << rec.Name;
    ++compared;
  }
  std::string list;
  for (const auto& n : unread) list += n + " ";
  EXPECT_GT(compared, 640) << "not read by the server: " << list;
  std::cout << "[     INFO ] " << compared << " names compared; not read by the server: " << list << "\n";
}

}  // namespace
