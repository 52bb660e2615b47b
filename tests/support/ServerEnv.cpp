/*
 * Reads the test cluster's coordinates from environment variables once and shares them for the
 * rest of the process. ZEL_PGPORT decides whether a cluster counts as present; other missing
 * variables become empty strings.
 */
#include "support/ServerEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zeltest {

static std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ServerEnv::AdminConnInfo() const {
  return "host=" + Host + " port=" + std::to_string(Port) + " dbname=" + Database + " user=" + Admin +
         " sslmode=disable connect_timeout=10";
}

const ServerEnv* Server() {
  // The initializer runs on the first call and its result is kept, null included. The object is
  // not freed, so callers may hold the pointer.
  static const ServerEnv* env = []() -> const ServerEnv* {
    if (Env("ZEL_PGPORT").empty()) return nullptr;
    auto* e = new ServerEnv;
    e->Host = Env("ZEL_PGHOST");
    e->Port = std::atoi(Env("ZEL_PGPORT").c_str());
    e->SocketDir = Env("ZEL_PGSOCKDIR");
    e->Database = Env("ZEL_PGDATABASE");
    e->Admin = Env("ZEL_PGADMIN");
    e->TrustUser = Env("ZEL_PGUSER_TRUST");
    e->PasswordUser = Env("ZEL_PGUSER_PASSWORD");
    e->Md5User = Env("ZEL_PGUSER_MD5");
    e->ScramUser = Env("ZEL_PGUSER_SCRAM");
    e->SslUser = Env("ZEL_PGUSER_SSL");
    e->Password = Env("ZEL_PGPASSWORD");
    e->CaCert = Env("ZEL_PGSSLROOTCERT");
    e->ServerCertName = Env("ZEL_PGSSLHOSTNAME");
    return e;
  }();
  // Outside the initializer, so each test that asks without a cluster fails, not just the first.
  if (!env) ADD_FAILURE() << "ZEL_PGPORT is not set: server tests run only under scripts/test";
  return env;
}

}  // namespace zeltest
