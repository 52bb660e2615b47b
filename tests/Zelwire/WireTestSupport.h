// Shared helpers of the protocol tests: connecting our protocol object and
// libpq with the same settings.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "Zelwire/Zelwire.h"
#include "support/ServerEnv.h"

namespace zeltest {

struct ConnSettings {
  std::string Host;
  std::string User;
  std::string Password;
  std::string Database;
  zel::_TSSLMode Mode = zel::_TSSLMode::_smDisable;
  bool WithCA = false;
  zel::TIPVersion IPVersion = zel::TIPVersion::ivIPBoth;
  std::string ApplicationName;
  int Timeout = 10;
};

inline const char* LibpqModeName(zel::_TSSLMode mode) {
  static const char* names[] = {"disable", "require", "prefer", "allow", "verify-ca", "verify-full"};
  return names[static_cast<int>(mode)];
}

// The option objects of one connection (the connection component's part).
struct ConnOptions {
  std::shared_ptr<zel::TVqIOHandler> IOHandler = std::make_shared<zel::TSslIOHandler>();
  std::shared_ptr<zel::TSSLOptions> SSLOptions = std::make_shared<zel::TSSLOptions>();
  std::shared_ptr<zel::THttpOptions> HttpOptions;
  std::shared_ptr<zel::TProxyOptions> ProxyOptions;
};

inline ConnSettings Settings(const ServerEnv& env, const std::string& user) {
  ConnSettings s;
  s.Host = env.Host;
  s.User = user;
  s.Password = env.Password;
  s.Database = env.Database;
  return s;
}

// Connects (raising what Connect raises). Options must outlive the object's use.
inline void ConnectWire(zel::TZelwire& wire, const ServerEnv& env, const ConnSettings& s,
                        ConnOptions& options) {
  options.SSLOptions->CACert = s.WithCA ? env.CaCert : std::string("/nonexistent/root.crt");
  wire.SetSSLOptions(s.Mode, options.IOHandler, options.HttpOptions, options.ProxyOptions,
                     options.SSLOptions);
  wire.Connect(s.Host, env.Port, s.Timeout, s.Database, s.User, s.Password, s.ApplicationName, s.IPVersion);
}

inline std::string LibpqConnInfo(const ServerEnv& env, const ConnSettings& s) {
  return "host=" + s.Host + " port=" + std::to_string(env.Port) + " dbname=" + s.Database +
         " user=" + s.User + " password=" + s.Password + " sslmode=" + LibpqModeName(s.Mode) +
         " sslrootcert=" + (s.WithCA ? env.CaCert : std::string("/nonexistent/root.crt")) +
         " gssencmode=disable connect_timeout=" + std::to_string(s.Timeout) +
         (s.ApplicationName.empty() ? std::string() : " application_name='" + s.ApplicationName + "'");
}

struct PqDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PqConn = std::unique_ptr<PGconn, PqDeleter>;

// Runs one query on our connection and returns the first value of the
// first row.
inline std::string WireScalar(zel::TZelwire& wire, const std::string& sql) {
  zel::TPgSQLResultSet rs(&wire);
  rs.Open(sql);
  return rs.GetRecordsCount() > 0 && rs.GetFieldsCount() > 0 ? rs.GetValue(0, 0) : std::string();
}

}  // namespace zeltest
