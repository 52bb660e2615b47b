// The demo program that scripts/run builds and runs. It connects to the
// server named by the usual PostgreSQL environment variables (PGHOST,
// PGPORT, PGUSER, PGPASSWORD, PGDATABASE, PGSSLMODE, PGSSLROOTCERT,
// PGCONNECT_TIMEOUT; unset ones take libpq's defaults) through the
// connection component, creates zel_demo_items when it is absent, appends two
// rows through a query (the key from the table's sequence), edits the first,
// deletes the second and prints the table as read back. Any failure is
// printed and ends the program with status 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PgEnvironment.h"
#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgSQL.h"
#include "Zelportal/Zelportal.h"
#include "net/PgError.h"

using namespace zel;

namespace {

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
  try {
    TPgConnection conn(nullptr);
    zelexample::PgEnvironment env;
    std::string refused = zelexample::ConfigureFromEnvironment(conn, "zel_demo", &env);
    if (!refused.empty()) return Fail(refused);
    const std::string& host = env.Host;
    const int port = env.Port;
    const std::string& user = env.User;
    const std::string& database = env.Database;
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

    // The edit path: rows appended, edited and deleted through the query,
    // which writes the statements itself; the key comes from the sequence.
    TPgSQL sql(nullptr);
    sql.SetConnection(&conn);
    sql.SetSQL("CREATE TABLE IF NOT EXISTS zel_demo_items (id serial PRIMARY KEY, name text, qty int)");
    sql.Execute();

    TPgQuery query(nullptr);
    query.SetConnection(&conn);
    query.SetSQL("SELECT id, name, qty FROM zel_demo_items ORDER BY id");
    query.KeyFields = "id";
    query.SetKeySequence("zel_demo_items_id_seq");
    query.Open();
    Variant ids[2];
    const char* names[2] = {"it's", "a;b"};
    for (int i = 0; i < 2; ++i) {
      query.Append();
      query.FieldByName("name")->SetAsString(names[i]);
      query.Post();
      ids[i] = query.FieldByName("id")->GetAsVariant();
    }
    std::printf("Appended \"%s\" (id %s) and \"%s\" (id %s)\n", names[0], ids[0].AsString().c_str(), names[1],
                ids[1].AsString().c_str());
    if (!query.Locate("id", ids[0])) return Fail("the first row appended is not in the query");
    query.Edit();
    query.FieldByName("qty")->SetAsInteger(5);
    query.Post();
    if (!query.Locate("id", ids[1])) return Fail("the second row appended is not in the query");
    query.Delete();
    query.Close();
    query.Open();
    std::printf(
        "\nzel_demo_items as read back after the first one's qty was set to 5 and the second deleted:\n");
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
