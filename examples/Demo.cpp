// The demo program that scripts/run builds and runs. It connects to the
// server named by the usual PostgreSQL environment variables (PGHOST,
// PGPORT, PGUSER, PGPASSWORD, PGDATABASE, PGSSLMODE, PGSSLROOTCERT,
// PGCONNECT_TIMEOUT; unset ones take libpq's defaults) and prints what the
// server reported about itself. Then it edits a table through a query
// component: in zel_demo_items (the session's temporary table, made when
// absent) it appends two rows,
// changes the first, deletes the second and prints the table as read back.
// Any failure is printed and ends the program with status 1.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Zelportal/PgDataSet.h"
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

    // The edit path: rows appended, changed and deleted through a query.
    TPgConnection conn(nullptr);
    conn.SetServer(host);
    conn.SetPort(port);
    conn.SetDatabase(database);
    conn.SetUsername(user);
    conn.SetPassword(password);
    conn.SetConnectionTimeout(timeout);
    conn.SSLOptions().SetMode(static_cast<TSSLMode>(mode));
    conn.SSLOptions().CA = rootCert;
    conn.IOHandler = ioHandler;
    conn.LoginPrompt = false;
    conn.Connect();
    // The session's own table: users sharing a database never meet
    // another's rows or rights.
    conn.PgIConnection()->ExecuteSQL(
        "CREATE TEMP TABLE IF NOT EXISTS zel_demo_items (id serial PRIMARY KEY, name text, qty int)");
    TPgQuery items(nullptr);
    items.SetConnection(&conn);
    items.SetSQL("SELECT id, name, qty FROM zel_demo_items ORDER BY id");
    items.KeyFields = "id";
    items.SetKeySequence("zel_demo_items_id_seq");
    items.Open();
    int64_t ids[2] = {0, 0};
    const char* names[2] = {"it's", "a;b"};
    for (int i = 0; i < 2; ++i) {
      items.Append();
      items.FieldByName("name")->SetAsString(names[i]);
      items.Post();
      ids[i] = items.FieldByName("id")->GetAsLargeInt();
      std::printf("\nAppended \"%s\" as id %lld", names[i], static_cast<long long>(ids[i]));
    }
    if (items.Locate("id", Variant(ids[0]))) {
      items.Edit();
      items.FieldByName("qty")->SetAsInteger(5);
      items.Post();
      std::printf("\nSet qty of id %lld to 5", static_cast<long long>(ids[0]));
    }
    if (items.Locate("id", Variant(ids[1]))) {
      items.Delete();
      std::printf("\nDeleted id %lld", static_cast<long long>(ids[1]));
    }
    items.Close();
    items.Open();
    std::printf("\n\nzel_demo_items as read back:\n  %-6s %-12s %s\n", "id", "name", "qty");
    for (; !items.Eof(); items.Next())
      std::printf(
          "  %-6s %-12s %s\n", items.FieldByName("id")->GetAsString().c_str(),
          items.FieldByName("name")->GetAsString().c_str(),
          items.FieldByName("qty")->IsNull() ? "(null)" : items.FieldByName("qty")->GetAsString().c_str());
    items.Close();
    conn.Disconnect();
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
