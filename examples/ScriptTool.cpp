// zel_script FILE [--continue]: runs an SQL script on the database named by
// the usual PostgreSQL environment variables (PGHOST, PGPORT, PGUSER,
// PGPASSWORD, PGDATABASE, PGSSLMODE, PGSSLROOTCERT, PGCONNECT_TIMEOUT; unset
// ones take libpq's defaults), statement by statement. The first failing statement stops it
// with its SQLSTATE, message and line on stderr and status 1; with
// --continue every failure is reported and the script goes on (the status
// is still 1 when one failed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PgEnvironment.h"
#include "Zelbatch/Zelbatch.h"
#include "net/PgError.h"

using namespace zel;

namespace {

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

  bool failed = false;
  try {
    TPgConnection connection(nullptr);
    std::string refused = zelexample::ConfigureFromEnvironment(connection, "zel_script");
    if (!refused.empty()) {
      std::fprintf(stderr, "zel_script: %s\n", refused.c_str());
      return 1;
    }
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
