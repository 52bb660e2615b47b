#include <gtest/gtest.h>

#include "Zelpwhash/Zelpwhash.h"
#include "support/PgOracle.h"
#include "support/Seed.h"
#include "support/ServerEnv.h"
#include "support/TestBytes.h"

using namespace zel;
using zeltest::Bytes;
using zeltest::Hex;

namespace {

// The PostgreSQL "md5" password form: "md5" and the hex MD5 of the hex MD5
// of password and user name followed by the salt.
std::string Md5Response(const std::string& password, const std::string& user, const TBytes& salt) {
  TMD5 md5;
  TBytes inner = Bytes(Hex(md5.ComputeHash(Bytes(password + user))));
  inner.insert(inner.end(), salt.begin(), salt.end());
  return "md5" + Hex(md5.ComputeHash(inner));
}

}  // namespace

TEST(Md5PasswordServer, ResponseEqualsTheServersMd5) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  std::mt19937 rng(zeltest::TestSeed(99));
  const std::pair<std::string, std::string> logins[] = {{env->Password, env->Md5User},
                                                        {"", "u"},
                                                        {"p\xc3\xa4ss w\xc3\xb6rd", "\xc3\xbcser"},
                                                        {std::string(300, 'x'), "long"}};
  for (const auto& [password, user] : logins) {
    for (int i = 0; i < 5; ++i) {
      TBytes salt = zeltest::RandomBytes(rng, 4);
      auto r = pg.Exec(
          "SELECT 'md5' || md5(convert_to(md5(convert_to($1 || $2, 'UTF8')), 'UTF8') || "
          "decode($3, 'hex'))",
          {password, user, Hex(salt)});
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(Md5Response(password, user, salt), r.Scalar()) << user;
    }
  }
}

// The md5 role's stored password is "md5" and the hex MD5 of password and
// user name, as the server computed it.
TEST(Md5PasswordServer, StoredFormOfTheMd5Role) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto r = pg.Exec("SELECT rolpassword FROM pg_authid WHERE rolname = $1", {env->Md5User});
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(r.Rows.size(), 1u);
  TMD5 md5;
  EXPECT_EQ("md5" + Hex(md5.ComputeHash(Bytes(env->Password + env->Md5User))), r.Scalar());
}
