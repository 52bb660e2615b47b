// The libpq oracle itself: its statements have a time-out.
#include <gtest/gtest.h>

#include "support/PgOracle.h"
#include "support/ServerEnv.h"
#include "support/SqlState.h"

TEST(PgOracle, StatementsRunUnderATimeOut) {
  ZEL_REQUIRE_SERVER(env);
  (void)env;
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  EXPECT_EQ(pg.Exec("SHOW statement_timeout").Scalar(), "1min");
  // What the server answers when one runs out: the oracle reports its code.
  ASSERT_TRUE(pg.Exec("SET statement_timeout = '50ms'").Ok);
  auto r = pg.Exec("SELECT pg_sleep(5)");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.SqlState, "57014") << r.Error;
}
