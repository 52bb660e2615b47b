// Where the scratch cluster started by scripts/test lives. Server tests take
// everything from here and never fall back to any other server: when the
// variables are missing the test fails, saying so.
#pragma once

#include <string>

namespace zeltest {

struct ServerEnv {
  std::string Host;  // 127.0.0.1
  int Port = 0;
  std::string SocketDir;  // Unix-socket folder
  std::string Database;   // a database the tests may use
  std::string Admin;      // superuser, trust over TCP
  // Roles per authentication method (host lines of pg_hba.conf).
  std::string TrustUser;
  std::string PasswordUser;    // "password" (cleartext)
  std::string Md5User;         // "md5", stored as an MD5 hash
  std::string ScramUser;       // "scram-sha-256"
  std::string SslUser;         // hostssl only, scram-sha-256
  std::string Password;        // the one password of the password roles
  std::string CaCert;          // the CA that signed the server certificate
  std::string ServerCertName;  // the host name the certificate is for

  // A libpq connection string for the admin role over TCP.
  std::string AdminConnInfo() const;
};

// The cluster's coordinates; fails the current test (and returns nullptr)
// when scripts/test did not export them.
const ServerEnv* Server();

}  // namespace zeltest

// In a server test: ASSERT that the cluster is there, then use `env`.
#define ZEL_REQUIRE_SERVER(env)                          \
  const ::zeltest::ServerEnv* env = ::zeltest::Server(); \
  ASSERT_NE(env, nullptr) << "no scratch cluster: run the tests through scripts/test"
