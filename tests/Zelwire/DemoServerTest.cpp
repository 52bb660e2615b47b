// The demo program: it connects with the libpq environment variables, fills,
// reads and edits a table through the components and prints what it did, or
// the error with status 1.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/PgOracle.h"
#include "support/ServerEnv.h"

namespace {

struct Outcome {
  int Status = -1;
  std::string Output;
};

Outcome RunDemo(const std::string& environment) {
  Outcome o;
  std::string command =
      "env -u PGSSLMODE -u PGSSLROOTCERT -u PGPASSWORD " + environment + " '" ZEL_DEMO "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.Output.append(buf, n);
  int status = ::pclose(p);
  o.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(Demo, ReportsTheServerOrTheError) {
  ZEL_REQUIRE_SERVER(env);
  // The demo's table, made here for every role the cases run as.
  zeltest::PgOracle psql;
  ASSERT_TRUE(psql.Connected());
  ASSERT_TRUE(
      psql.ExecSerialized("CREATE TABLE IF NOT EXISTS zel_demo_items (id serial PRIMARY KEY, name text, "
                          "qty int); GRANT ALL ON zel_demo_items, zel_demo_items_id_seq TO PUBLIC")
          .Ok);
  std::string base =
      "PGHOST=" + env->Host + " PGPORT=" + std::to_string(env->Port) + " PGDATABASE=" + env->Database;
  struct Case {
    std::string Environment;
    int Status;
    std::string Output;
  } cases[] = {
      {base + " PGUSER=" + env->TrustUser + " PGSSLMODE=disable", 0, "Server version: PostgreSQL"},
      // The table as the server stored it, read back by the query.
      {base + " PGUSER=" + env->TrustUser + " PGSSLMODE=disable", 0,
       "deleted:\n  id           name         qty         \n"},
      {base + " PGUSER=" + env->ScramUser + " PGPASSWORD=" + env->Password +
           " PGHOST=localhost PGSSLMODE=verify-full" + " PGSSLROOTCERT=" + env->CaCert,
       0, "over TLS"},
      {base + " PGUSER=" + env->Md5User + " PGPASSWORD=wrong", 1,
       "error: FATAL 28P01: password authentication failed for user \"" + env->Md5User + "\""},
      {base + " PGUSER=" + env->TrustUser + " PGSSLMODE=verify-full PGSSLROOTCERT=" + env->CaCert, 1,
       "certificate verify failed"},
      {base + " PGUSER=" + env->TrustUser + " PGPORT=1", 1, "Connection refused"},
      {base + " PGUSER=" + env->TrustUser + " PGSSLMODE=sometimes", 1, "invalid sslmode value"},
  };
  for (const Case& c : cases) {
    Outcome o = RunDemo(c.Environment);
    EXPECT_EQ(o.Status, c.Status) << c.Environment << "\n" << o.Output;
    EXPECT_NE(o.Output.find(c.Output), std::string::npos) << c.Environment << "\n" << o.Output;
  }
  // Each run's first row is there with qty 5, as psql reads it; no second row
  // of any run is left.
  EXPECT_EQ(psql.Exec("SELECT count(*) > 0 AND bool_and(qty IS NOT DISTINCT FROM 5) FROM zel_demo_items "
                      "WHERE name = 'it''s'")
                .Scalar(),
            "t");
  EXPECT_EQ(psql.Exec("SELECT count(*) FROM zel_demo_items WHERE name = 'a;b'").Scalar(), "0");
}

}  // namespace
