// The demo program that scripts/run builds and runs. It connects to the
// server named by the usual PostgreSQL environment variables (PGHOST,
// PGPORT, PGUSER, PGPASSWORD, PGDATABASE, PGSSLMODE, PGSSLROOTCERT,
// PGCONNECT_TIMEOUT; unset ones take libpq's defaults) and prints what the
// server reported about itself. Any failure is printed and ends the program
// with status 1.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Zelwire/Zelwire.h"
#include "net/PgError.h"

using namespace zel;

namespace {

std::string Env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string OsUser() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "postgres";
}

bool ParseSslMode(const std::string& text, _TSSLMode& mode) {
  static const char* names[] = {"disable", "require", "prefer", "allow", "verify-ca", "verify-full"};
  for (int i = 0; i < 6; ++i)
    if (text == names[i]) {
      mode = static_cast<_TSSLMode>(i);
      return true;
    }
  return false;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  std::string host = Env("PGHOST", "localhost");
  std::string portText = Env("PGPORT", "5432");
  std::string user = Env("PGUSER", OsUser());
  std::string database = Env("PGDATABASE", user);
  std::string password = Env("PGPASSWORD");
  std::string sslModeText = Env("PGSSLMODE", "prefer");
  std::string rootCert = Env("PGSSLROOTCERT");
  std::string timeoutText = Env("PGCONNECT_TIMEOUT", "0");

  if (host[0] == '/')
    return Fail("Unix-domain sockets are not supported (PGHOST=" + host + "); use a host name");
  int port = std::atoi(portText.c_str());
  if (port <= 0 || port > 65535) return Fail("invalid port number: \"" + portText + "\"");
  _TSSLMode mode;
  if (!ParseSslMode(sslModeText, mode)) return Fail("invalid sslmode value: \"" + sslModeText + "\"");
  int timeout = std::atoi(timeoutText.c_str());
  if (timeout > 0 && timeout < 2) timeout = 2;  // as libpq

  auto ioHandler = std::make_shared<TSslIOHandler>();
  auto sslOptions = std::make_shared<TSSLOptions>();
  sslOptions->CACert = rootCert;
  try {
    TZelwire30 wire;
    wire.SetSSLOptions(mode, ioHandler, nullptr, nullptr, sslOptions);
    wire.Connect(host, port, timeout, database, user, password, "zel_demo", TIPVersion::ivIPBoth);
    TVqVioHandler* tls = wire.GetSecureVio();
    std::printf("Connected to %s:%d as %s, database %s%s\n", host.c_str(), port, user.c_str(),
                database.c_str(), tls ? (" over " + tls->GetTlsVersion()).c_str() : " without TLS");
    std::printf("Server version: %s (%d.%d)\n", wire.FServerVersionFull.c_str(), wire.FMajorServerVersion,
                wire.FMinorServerVersion);
    std::printf("Encoding: server %s, client %s\n", wire.GetServerParameter("server_encoding").c_str(),
                wire.GetServerParameter("client_encoding").c_str());
    std::printf("Backend process: %d\n\nReported parameters:\n", wire.GetBackendPID());
    const TStringList& params = wire.GetServerDefaults();
    for (int i = 0; i < params.Count(); ++i)
      std::printf("  %-32s %s\n", params.GetName(i).c_str(), params.GetValueFromIndex(i).c_str());
    wire.Disconnect();
  } catch (const EPgError& e) {
    std::string text = e.GetMessage();
    // Server errors carry a five-character SQLSTATE; transport failures
    // carry the system's error number, which the text already names.
    if (e.SqlState().size() == 5)
      text = std::string(PgSeverityName(e.GetSeverity())) + " " + e.SqlState() + ": " + text;
    if (!e.GetDetailMsg().empty()) text += "\nDETAIL: " + e.GetDetailMsg();
    if (!e.GetHint().empty()) text += "\nHINT: " + e.GetHint();
    return Fail(text);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
