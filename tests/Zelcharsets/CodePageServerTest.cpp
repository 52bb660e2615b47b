#include <gtest/gtest.h>

#include "Zelcharsets/Zelcharsets.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

using namespace zel;

// The names are the server's own: PostgreSQL 15 takes each as a client
// encoding and reports it back under the same name.
TEST(CodePageServer, EveryNameIsAClientEncoding) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  for (const auto& rec : CodePages) {
    auto set = pg.Exec(std::string("SET client_encoding = '") + rec.Name + "'");
    EXPECT_TRUE(set.Ok) << rec.Name << ": " << set.Error;
    auto shown = pg.Exec("SHOW client_encoding");
    ASSERT_TRUE(shown.Ok) << shown.Error;
    EXPECT_EQ(shown.Scalar(), rec.Name);
    pg.Exec("SET client_encoding = 'UTF8'");
  }
}
