// The SQL that PostgreSQL ships: every extension's install chain, prepared
// as CREATE EXTENSION prepares it, and PostGIS's postgis.sql, run by the
// script component and by psql into two fresh databases: the same
// statements reach the server, the same one fails (if any) with the same
// SQLSTATE, and pg_dump finds the same schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "ScriptSupport.h"

using namespace zel;
using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const std::string ShareDir = "/usr/share/postgresql/15";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads one setting per line. A line that doesn't fit the pattern, such as one starting with a
// hash sign or one with a doubled quote inside its value, is skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> ReadControl(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadText(path));
  std::string line;
  // The quotes are optional and stay out of the captured value: default_version = '1.3' gives 1.3,
  // and relocatable = true gives true.
  static const std::regex entry(R"(^\s*(\w+)\s*=\s*'?([^']*)'?\s*$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) out[m[1]] = m[2];
  }
  return out;
}

// The scripts CREATE EXTENSION runs for the default version: a base script
// and the fewest updates from it.
// Empty for a control file with no scripts of its own (PostGIS's "-3"
// aliases).
std::vector<fs::path> InstallChain(const std::string& name, const std::string& target) {
  fs::path dir = ShareDir + "/extension";
  std::set<std::string> bases;
  std::multimap<std::string, std::string> updates;
  const std::string prefix = name + "--";
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string f = e.path().filename().string();
    // The prefix ends in two dashes, so hstore-- doesn't pick up the scripts of hstore_plperl.
    if (f.rfind(prefix, 0) != 0 || e.path().extension() != ".sql") continue;
    // The 4 is the length of ".sql": hstore--1.4--1.5.sql leaves 1.4--1.5, an update from 1.4 to
    // 1.5, while hstore--1.4.sql leaves 1.4, a base version.
    std::string rest = f.substr(prefix.size(), f.size() - prefix.size() - 4);
    size_t dash = rest.find("--");
    if (dash == std::string::npos)
      bases.insert(rest);
    else
      updates.emplace(rest.substr(0, dash), rest.substr(dash + 2));
  }
  // A base script for the target itself needs no updates, so the search is skipped even when an
  // update path also exists.
  if (bases.count(target)) return {dir / (prefix + target + ".sql")};
  // Breadth first from every base version.
  std::map<std::string, std::string> from;
  // The map above holds each reached version's predecessor and doubles as the visited set, so
  // cycles such as an upgrade paired with a downgrade end. A base has the empty string as
  // predecessor, which later stops the walk back.
  std::deque<std::string> queue;
  for (const auto& b : bases) {
    from[b] = "";
    queue.push_back(b);
  }
  while (!queue.empty()) {
    std::string v = queue.front();
    queue.pop_front();
    if (v == target) break;
    auto range = updates.equal_range(v);
    for (auto it = range.first; it != range.second; ++it)
      if (!from.count(it->second)) {
        from[it->second] = v;
        queue.push_back(it->second);
      }
  }
  // The target was not reached from a base version. The caller takes the empty chain as the sign
  // of an alias.
  if (!from.count(target)) return {};
  std::vector<std::string> versions;
  // Walks from the target back to its base, then reverses. With base 1.4 and updates to 1.5 and
  // 1.6 it collects 1.6, 1.5, 1.4, and the chain becomes the scripts 1.4, 1.4--1.5 and 1.5--1.6.
  for (std::string v = target; !v.empty(); v = from[v]) versions.push_back(v);
  std::reverse(versions.begin(), versions.end());
  std::vector<fs::path> chain{dir / (prefix + versions[0] + ".sql")};
  for (size_t i = 1; i < versions.size(); ++i)
    chain.push_back(dir / (prefix + versions[i - 1] + "--" + versions[i] + ".sql"));
  return chain;
}

// The search resumes after the inserted text, so a replacement that contains the searched string
// is not expanded again. The searched string must not be empty, or the loop would never end.
void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
    s.replace(p, what.size(), with);
}

// What CREATE EXTENSION does to a script's text before it runs it.
std::string Prepare(const std::vector<fs::path>& chain, const std::map<std::string, std::string>& control,
                    const std::string& owner) {
  std::string out;
  for (const auto& file : chain) {
    std::istringstream in(ReadText(file));
    std::string line;
    // The \echo line in extension scripts usually carries a \quit too, which would end psql before
    // the first statement. The newline added to each line also keeps the last line of one script
    // apart from the first of the next.
    while (std::getline(in, line))
      if (line.rfind("\\echo", 0) != 0) out += line + "\n";
  }
  auto schema = control.find("schema");
  ReplaceAll(out, "@extschema@", schema != control.end() ? schema->second : "public");
  ReplaceAll(out, "@extowner@", owner);
  auto module = control.find("module_pathname");
  if (module != control.end()) ReplaceAll(out, "MODULE_PATHNAME", module->second);
  return out;
}

// What one run left behind; Compare fills one for the component and one for psql.
struct Outcome {
  std::vector<std::string> Statements;
  std::string SqlState;  // of the failure, "" when none
  std::string Schema;
};

// The server's SQLSTATE from psql's verbose error line.
std::string PsqlSqlState(const std::string& err) {
  static const std::regex line(R"(ERROR:  ([0-9A-Z]{5}):)");
  std::smatch m;
  return std::regex_search(err, m, line) ? std::string(m[1]) : std::string();
}

// Runs the same file through the component and through psql, each in its own new database, then
// compares the logged statements, the error state and the dumped schema.
void Compare(const ServerEnv& env, const std::string& label, const std::string& text,
             const std::vector<std::string>& needed) {
  SCOPED_TRACE(label);
  const std::string ours = Unique("zel_ext_a"), theirs = Unique("zel_ext_b");
  FreshDatabase(ours);
  FreshDatabase(theirs);
  // Requirements go into both databases first, so both runs start from the same state. An earlier
  // requirement may already have pulled in a later one through CASCADE, hence IF NOT EXISTS.
  for (const auto& db : {ours, theirs})
    for (const auto& r : needed) OracleOn(env, db).Exec("CREATE EXTENSION IF NOT EXISTS " + r + " CASCADE");
  std::string file = WriteFile("script_ext.sql", text);

  Outcome mine, reference;
  {
    TPgConnection connection(nullptr);
    Configure(connection, env, ours);
    connection.Connect();
    // Counted after connecting, so the statements of the requirements and of the connection setup
    // are cut off below and only the script's remain.
    size_t before = LoggedStatements(env, ours).size();
    TZelbatch script(nullptr);
    script.SetConnection(&connection);
    try {
      script.ExecuteFile(file);
    } catch (const EPgError& e) {
      mine.SqlState = e.SqlState();
    }
    connection.Disconnect();
    mine.Statements = LoggedStatements(env, ours);
    mine.Statements.erase(mine.Statements.begin(), mine.Statements.begin() + static_cast<ptrdiff_t>(before));
  }
  int status = 0;
  // The redirections work in this order: stderr goes to the captured output first, then stdout is
  // discarded. ON_ERROR_STOP makes psql stop at the first failure with a nonzero status, and the
  // verbose setting puts the SQLSTATE in the error line.
  std::string err = Run(PgBin + "psql -X -q -v ON_ERROR_STOP=1 -v VERBOSITY=verbose " + Conn(env, theirs) +
                            " -f " + ShellQuote(file) + " 2>&1 >/dev/null",
                        &status);
  reference.SqlState = status == 0 ? "" : PsqlSqlState(err);
  reference.Statements = WithoutEmpty(LoggedStatements(env, theirs));
  // The requirements' own statements come before the script's.
  size_t skip = needed.empty() ? 0
                               : reference.Statements.size() -
                                     std::min(reference.Statements.size(), mine.Statements.size());
  // Keeps the tail that is as long as the component's list: 30 logged by psql against 25 by the
  // component drops the first 5. The min keeps the unsigned subtraction from wrapping when psql
  // logged fewer.
  reference.Statements.erase(reference.Statements.begin(),
                             reference.Statements.begin() + static_cast<ptrdiff_t>(skip));

  EXPECT_EQ(mine.SqlState, reference.SqlState) << err;
  EXPECT_EQ(mine.Statements.size(), reference.Statements.size());
  // Compared as a plain boolean so that a mismatch doesn't print both whole lists; the loop below
  // reports the first difference instead.
  EXPECT_TRUE(mine.Statements == reference.Statements);
  for (size_t i = 0; i < std::min(mine.Statements.size(), reference.Statements.size()); ++i)
    if (mine.Statements[i] != reference.Statements[i]) {
      const std::string& a = mine.Statements[i];
      const std::string& b = reference.Statements[i];
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      // Shows up to 120 bytes from 40 before the difference: a difference at byte 100 prints from
      // byte 60, one at byte 12 from the start.
      ADD_FAILURE() << "statement " << i << " differs at byte " << at << ":\n["
                    << a.substr(at > 40 ? at - 40 : 0, 120) << "]\n---\n["
                    << b.substr(at > 40 ? at - 40 : 0, 120) << "]";
      break;
    }
  // pg_dump lists the members of an operator family in no fixed order (isn
  // has dozens); the lines, sorted, must be the same.
  auto lines = [](const std::string& dump) {
    std::vector<std::string> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(Dump(env, ours, "--schema-only")), lines(Dump(env, theirs, "--schema-only")));
  DropDatabase(ours);
  DropDatabase(theirs);
}

TEST(ScriptExtensions, EveryInstallChainAsPsqlRunsIt) {
  ZEL_REQUIRE_SERVER(env);
  std::vector<fs::path> controls;
  for (const auto& e : fs::directory_iterator(ShareDir + "/extension"))
    if (e.path().extension() == ".control") controls.push_back(e.path());
  // Directory iteration has no defined order; sorting makes the runs repeatable.
  std::sort(controls.begin(), controls.end());
  ASSERT_GT(controls.size(), 40u);
  int run = 0;
  for (const auto& control : controls) {
    std::string name = control.stem().string();
    auto values = ReadControl(control);
    std::vector<fs::path> chain = InstallChain(name, values["default_version"]);
    if (chain.empty()) {
      // Only an alias has no scripts (and no extension of its own).
      EXPECT_NE(name.find('-'), std::string::npos)
          << name << ": no install chain for " << values["default_version"];
      continue;
    }
    std::vector<std::string> needed;
    std::string list = values["requires"];
    // Splits at commas and trims spaces: "cube, plpgsql" gives cube and plpgsql. A missing
    // requires entry reads as an empty string, so the loop doesn't run.
    for (size_t p = 0; p < list.size();) {
      size_t c = list.find(',', p);
      std::string r = list.substr(p, c == std::string::npos ? std::string::npos : c - p);
      r.erase(0, r.find_first_not_of(' '));
      r.erase(r.find_last_not_of(' ') + 1);
      if (!r.empty()) needed.push_back(r);
      p = c == std::string::npos ? list.size() : c + 1;
    }
    Compare(*env, name, Prepare(chain, values, env->Admin), needed);
    ++run;
  }
  // Counts only the extensions that were compared, so a chain search that came back empty too
  // often fails here.
  EXPECT_GT(run, 50);
}

TEST(ScriptExtensions, PostgisSqlAsPsqlRunsIt) {
  ZEL_REQUIRE_SERVER(env);
  // The file goes in as it is, without Prepare.
  Compare(*env, "postgis.sql", ReadText(ShareDir + "/contrib/postgis-3.3/postgis.sql"), {});
}

}  // namespace
