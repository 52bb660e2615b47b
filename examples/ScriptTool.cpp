// zel_script FILE [--continue]: runs an SQL script on the database named by
// the usual PostgreSQL environment variables (PGHOST, PGPORT, PGUSER,
// PGPASSWORD, PGDATABASE, PGCONNECT_TIMEOUT; unset ones take libpq's
// defaults), statement by statement. The first failing statement stops it
// with its SQLSTATE, message and line on stderr and status 1; with
// --continue every failure is reported and the script goes on (the status
// is still 1 when one failed).
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Zelbatch/Zelbatch.h"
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

int Usage() {
  std::fprintf(stderr, "usage: zel_script FILE [--continue]\n");
  return 2;
}

// "FILE:LINE: ERROR 42601: message", with the detail and hint after it.
void Report(const std::string& file, int line, const Exception& e) {
  std::string text = e.GetMessage();
  if (const auto* pg = dynamic_cast<const EPgError*>(&e)) {
    if (pg->SqlState().size() == 5)
      text = std::string(PgSeverityName(pg->GetSeverity())) + " " + pg->SqlState() + ": " + text;
    if (!pg->GetDetailMsg().empty()) text += "\nDETAIL: " + pg->GetDetailMsg();
    if (!pg->GetHint().empty()) text += "\nHINT: " + pg->GetHint();
  }
  // The script's own errors name their line already.
  if (line > 0 && !dynamic_cast<const EKdScriptError*>(&e))
    std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, text.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", file.c_str(), text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool goOn = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--continue") == 0)
      goOn = true;
    else if (argv[i][0] == '-' && argv[i][1] != '\0')
      return Usage();
    else if (file.empty())
      file = argv[i];
    else
      return Usage();
  }
  if (file.empty()) return Usage();

  std::string host = Env("PGHOST", "localhost");
  std::string portText = Env("PGPORT", "5432");
  std::string user = Env("PGUSER", OsUser());
  if (host[0] == '/') {
    std::fprintf(stderr, "zel_script: Unix-domain sockets are not supported (PGHOST=%s); use a host name\n",
                 host.c_str());
    return 1;
  }
  int port = std::atoi(portText.c_str());
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "zel_script: invalid port number: \"%s\"\n", portText.c_str());
    return 1;
  }

  bool failed = false;
  try {
    TPgConnection connection(nullptr);
    connection.SetServer(host);
    connection.SetPort(port);
    connection.SetUsername(user);
    connection.SetPassword(Env("PGPASSWORD"));
    connection.SetDatabase(Env("PGDATABASE", user));
    connection.SetConnectionTimeout(std::atoi(Env("PGCONNECT_TIMEOUT", "0").c_str()));
    connection.Options().SetApplicationName("zel_script");
    connection.Connect();

    TZelbatch script(nullptr);
    script.SetConnection(&connection);
    script.OnError = [&](TKdScript& sender, Exception& e, const String&, TErrorAction& action) {
      failed = true;
      Report(file, sender.ErrorLine(), e);
      action = goOn ? TErrorAction::eaContinue : TErrorAction::eaAbort;
    };
    script.ExecuteFile(file);
  } catch (const EAbort&) {
    return 1;
  } catch (const Exception& e) {
    Report(file, 0, e);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
    return 1;
  }
  return failed ? 1 : 0;
}
