// What the example programs read of the usual PostgreSQL environment
// variables: PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE, PGSSLMODE,
// PGSSLROOTCERT and PGCONNECT_TIMEOUT, an unset or empty one taking libpq's
// default.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Zelportal/Zelportal.h"

namespace zelexample {

inline std::string Env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

inline std::string OsUser() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "postgres";
}

inline bool ParseSslMode(const std::string& text, zel::TSSLMode& mode) {
  static const char* names[] = {"disable", "require", "prefer", "allow", "verify-ca", "verify-full"};
  for (int i = 0; i < 6; ++i)
    if (text == names[i]) {
      mode = static_cast<zel::TSSLMode>(i);
      return true;
    }
  return false;
}

// The server, port, user and database the environment names.
struct PgEnvironment {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Database;
};

// Sets the connection as the environment names it, under the given
// application name. Answers an empty text, or why the environment cannot
// be used (the connection is then left as it was).
inline std::string ConfigureFromEnvironment(zel::TPgConnection& conn, const std::string& applicationName,
                                            PgEnvironment* used = nullptr) {
  PgEnvironment env;
  env.Host = Env("PGHOST", "localhost");
  std::string portText = Env("PGPORT", "5432");
  env.User = Env("PGUSER", OsUser());
  env.Database = Env("PGDATABASE", env.User);
  std::string sslModeText = Env("PGSSLMODE", "prefer");
  std::string timeoutText = Env("PGCONNECT_TIMEOUT", "0");
  if (env.Host[0] == '/')
    return "Unix-domain sockets are not supported (PGHOST=" + env.Host + "); use a host name";
  env.Port = std::atoi(portText.c_str());
  if (env.Port <= 0 || env.Port > 65535) return "invalid port number: \"" + portText + "\"";
  zel::TSSLMode mode;
  if (!ParseSslMode(sslModeText, mode)) return "invalid sslmode value: \"" + sslModeText + "\"";
  int timeout = std::atoi(timeoutText.c_str());
  if (timeout > 0 && timeout < 2) timeout = 2;  // as libpq

  conn.SetServer(env.Host);
  conn.SetPort(env.Port);
  conn.SetUsername(env.User);
  conn.SetPassword(Env("PGPASSWORD"));
  conn.SetDatabase(env.Database);
  conn.SetConnectionTimeout(timeout);
  conn.SSLOptions().SetMode(mode);
  conn.SSLOptions().CA = Env("PGSSLROOTCERT");
  conn.Options().SetApplicationName(applicationName);
  conn.LoginPrompt = false;
  if (used) *used = env;
  return {};
}

}  // namespace zelexample
