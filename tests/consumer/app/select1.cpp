// Connects to the server named by PGHOST, PGPORT, PGDATABASE, PGUSER and
// PGPASSWORD through the installed engine and prints what SELECT 1 gives.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Zelkernel/Zelkernel.h"

static std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

int main() {
  try {
    zel::TPgSQLConnection conn;
    conn.SetServer(Env("PGHOST", "localhost"));
    conn.SetUsername(Env("PGUSER", "postgres"));
    conn.SetPassword(Env("PGPASSWORD", ""));
    conn.SetProp(zel::prPort, std::stoi(Env("PGPORT", "5432")));
    conn.SetProp(zel::prDatabase, Env("PGDATABASE", "postgres"));
    conn.Connect("");
    std::optional<zel::Variant> one = conn.QueryFirstValue("SELECT 1");
    std::printf("SELECT 1 gives %s\n", one ? one->AsString().c_str() : "no row");
    conn.Disconnect();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
