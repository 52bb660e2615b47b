// zel_dump [-f FILE] [--data-only|--schema-only] [--drop] [--database]
// [--progress]: writes the database named by the usual PostgreSQL
// environment variables (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE,
// PGSSLMODE, PGSSLROOTCERT, PGCONNECT_TIMEOUT; unset ones take libpq's
// defaults) as an SQL script that
// psql restores, to FILE or to standard output. Every kind of object is
// written, identity columns as such, constraints too; --database adds the
// CREATE DATABASE statement, --drop a DROP before each CREATE. --progress
// writes one line per progress event to stderr: the object, its number and
// count, and the percentage of its rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PgEnvironment.h"
#include "Zelportal/Zelportal.h"
#include "components/KdDump.h"
#include "net/PgError.h"

using namespace zel;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zel_dump [-f FILE] [--data-only|--schema-only] [--drop] [--database] [--progress]\n");
  return 2;
}

// Standard output as a stream.
class TStdoutStream final : public TStream {
public:
  TStdoutStream() { std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20); }
  int64_t Read(void*, int64_t) override { throw EStreamError("standard output is write-only"); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (std::fwrite(buffer, 1, static_cast<size_t>(count), stdout) != static_cast<size_t>(count))
      RaiseLastOSError();
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { throw EStreamError("standard output cannot seek"); }
};

void Report(const Exception& e) {
  std::string text = e.GetMessage();
  if (const auto* pg = dynamic_cast<const EPgError*>(&e)) {
    if (pg->SqlState().size() == 5)
      text = std::string(PgSeverityName(pg->GetSeverity())) + " " + pg->SqlState() + ": " + text;
    if (!pg->GetDetailMsg().empty()) text += "\nDETAIL: " + pg->GetDetailMsg();
    if (!pg->GetHint().empty()) text += "\nHINT: " + pg->GetHint();
  }
  std::fprintf(stderr, "zel_dump: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool dataOnly = false, schemaOnly = false, drop = false, database = false, progress = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc)
      file = argv[++i];
    else if (std::strcmp(argv[i], "--data-only") == 0)
      dataOnly = true;
    else if (std::strcmp(argv[i], "--schema-only") == 0)
      schemaOnly = true;
    else if (std::strcmp(argv[i], "--drop") == 0)
      drop = true;
    else if (std::strcmp(argv[i], "--database") == 0)
      database = true;
    else if (std::strcmp(argv[i], "--progress") == 0)
      progress = true;
    else
      return Usage();
  }
  if (dataOnly && schemaOnly) {
    std::fprintf(stderr, "zel_dump: --data-only and --schema-only cannot be used together\n");
    return 2;
  }

  try {
    TPgConnection connection(nullptr);
    std::string refused = zelexample::ConfigureFromEnvironment(connection, "zel_dump");
    if (!refused.empty()) {
      std::fprintf(stderr, "zel_dump: %s\n", refused.c_str());
      return 1;
    }
    connection.Connect();

    TKdDump dump(nullptr);
    dump.SetConnection(&connection);
    dump.Mode = dataOnly ? TDumpMode::dmData : schemaOnly ? TDumpMode::dmSchema : TDumpMode::dmAll;
    dump.ObjectTypes = AllDumpObjectsButDatabase | (database ? doDatabase : 0);
    dump.AddDrop = drop;
    dump.UseIdentity = true;
    dump.CreateConstraints = true;
    if (progress)
      dump.OnBackupProgress = [](TKdDump&, const String& name, int64_t num, int64_t count, int percent) {
        std::fprintf(stderr, "%s %lld/%lld %d\n", name.c_str(), static_cast<long long>(num),
                     static_cast<long long>(count), percent);
      };
    if (file.empty()) {
      TStdoutStream out;
      dump.BackupToStream(out);
      if (std::fflush(stdout) != 0) RaiseLastOSError();
    } else {
      dump.BackupToFile(file);
    }
  } catch (const EAbort&) {
    return 1;
  } catch (const Exception& e) {
    Report(e);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zel_dump: %s\n", e.what());
    return 1;
  }
  return 0;
}
