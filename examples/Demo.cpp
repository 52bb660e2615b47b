// The demo program that scripts/run builds and runs. It connects to the
// server named by the usual PostgreSQL environment variables (PGHOST,
// PGPORT, PGUSER, PGPASSWORD, PGDATABASE, PGSSLMODE, PGSSLROOTCERT,
// PGCONNECT_TIMEOUT; unset ones take libpq's defaults) through the
// connection component, fills a temporary table through the SQL component
// with typed parameters, opens it in a query, edits a row and posts it back
// as generated SQL. Any failure is printed and ends the program with status 1.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgSQL.h"
#include "Zelportal/Zelportal.h"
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

bool ParseSslMode(const std::string& text, TSSLMode& mode) {
  static const char* names[] = {"disable", "require", "prefer", "allow", "verify-ca", "verify-full"};
  for (int i = 0; i < 6; ++i)
    if (text == names[i]) {
      mode = static_cast<TSSLMode>(i);
      return true;
    }
  return false;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  return 1;
}

void PrintRows(TPgQuery& q) {
  for (int i = 0; i < q.FieldCount(); ++i)
    std::printf("%s%-12s", i ? " " : "  ", q.Fields(i)->FieldName.c_str());
  std::printf("\n");
  for (q.First(); !q.Eof(); q.Next()) {
    for (int i = 0; i < q.FieldCount(); ++i)
      std::printf("%s%-12s", i ? " " : "  ", q.Fields(i)->GetAsString().c_str());
    std::printf("\n");
  }
}

}  // namespace

int main() {
  std::string host = Env("PGHOST", "localhost");
  std::string portText = Env("PGPORT", "5432");
  std::string user = Env("PGUSER", OsUser());
  std::string database = Env("PGDATABASE", user);
  std::string sslModeText = Env("PGSSLMODE", "prefer");
  std::string timeoutText = Env("PGCONNECT_TIMEOUT", "0");

  if (host[0] == '/')
    return Fail("Unix-domain sockets are not supported (PGHOST=" + host + "); use a host name");
  int port = std::atoi(portText.c_str());
  if (port <= 0 || port > 65535) return Fail("invalid port number: \"" + portText + "\"");
  TSSLMode mode;
  if (!ParseSslMode(sslModeText, mode)) return Fail("invalid sslmode value: \"" + sslModeText + "\"");
  int timeout = std::atoi(timeoutText.c_str());
  if (timeout > 0 && timeout < 2) timeout = 2;  // as libpq

  try {
    TPgConnection conn(nullptr);
    conn.SetServer(host);
    conn.SetPort(port);
    conn.SetUsername(user);
    conn.SetPassword(Env("PGPASSWORD"));
    conn.SetDatabase(database);
    conn.SetConnectionTimeout(timeout);
    conn.SSLOptions().SetMode(mode);
    conn.SSLOptions().CA = Env("PGSSLROOTCERT");
    conn.Options().SetApplicationName("zel_demo");
    conn.LoginPrompt = false;
    conn.Connect();
    // The session's TLS as the server sees it.
    TPgQuery tls(nullptr);
    tls.SetConnection(&conn);
    tls.SetSQL("SELECT version FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl");
    tls.Open();
    const std::string over = tls.Eof() ? " without TLS" : " over " + tls.Fields(0)->GetAsString();
    tls.Close();
    std::printf("Connected to %s:%d as %s, database %s%s\n", host.c_str(), port, user.c_str(),
                database.c_str(), over.c_str());
    std::printf("Server version: %s\nBackend process: %d\n\n", conn.GetServerVersionFull().c_str(),
                conn.GetProcessID());

    // A table of this session only, filled through typed parameters.
    TPgSQL sql(nullptr);
    sql.SetConnection(&conn);
    sql.SetSQL("CREATE TEMP TABLE zel_demo_items (id serial PRIMARY KEY, name text, price numeric(10,2))");
    sql.Execute();
    sql.SetSQL("INSERT INTO zel_demo_items (name, price) VALUES (:name, :price)");
    const std::pair<const char*, const char*> items[] = {
        {"tea", "3.20"}, {"coffee", "2.80"}, {"caf\xC3\xA9 au lait", "3.95"}};
    for (const auto& [name, price] : items) {
      sql.ParamByName("name")->SetAsString(name);
      sql.ParamByName("price")->SetAsString(price);
      sql.Execute();
    }

    TPgQuery query(nullptr);
    query.SetConnection(&conn);
    query.SetSQL("SELECT id, name, price FROM zel_demo_items ORDER BY id");
    query.Open();
    std::printf("Rows as read:\n");
    PrintRows(query);

    // An edit posted back: the query writes the UPDATE itself.
    query.First();
    query.Next();
    query.Edit();
    query.FieldByName("price")->SetAsString("2.95");
    query.Post();
    query.Close();
    query.Open();
    std::printf("\nAfter the second row's price was edited and posted:\n");
    PrintRows(query);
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
