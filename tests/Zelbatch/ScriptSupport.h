// Running scripts against the scratch cluster, with the terminal (psql),
// pg_dump and the server's own statement log beside them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Zelbatch/Zelbatch.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

namespace zeltest {

inline const std::string PgBin = "/usr/lib/postgresql/15/bin/";

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output, and its exit status in status.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string Conn(const ServerEnv& env, const std::string& db) {
  return "-h " + env.Host + " -p " + std::to_string(env.Port) + " -U " + env.Admin + " -d " + ShellQuote(db);
}

// A database name of this run alone (the server log keeps earlier runs).
inline std::string Unique(const std::string& name) {
  static int count = 0;
  return name + "_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
}

// A fresh database whose statements the server logs.
inline void FreshDatabase(const std::string& name) {
  PgOracle admin;
  admin.Exec("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
  PgResult r = admin.Exec("CREATE DATABASE \"" + name + "\" TEMPLATE template0");
  ASSERT_TRUE(r.Ok) << r.Error;
  r = admin.Exec("ALTER DATABASE \"" + name + "\" SET log_statement = 'all'");
  ASSERT_TRUE(r.Ok) << r.Error;
}

inline void DropDatabase(const std::string& name) {
  PgOracle admin;
  admin.Exec("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
}

inline PgOracle OracleOn(const ServerEnv& env, const std::string& db) {
  return PgOracle("host=" + env.Host + " port=" + std::to_string(env.Port) + " user=" + env.Admin +
                  " dbname=" + db);
}

inline void Configure(zel::TPgConnection& c, const ServerEnv& env, const std::string& db) {
  c.SetServer(env.Host);
  c.SetPort(env.Port);
  c.SetUsername(env.Admin);
  c.SetDatabase(db);
}

// The statements the server logged for a database, in order, as sent
// (continuation lines of the log joined back).
inline std::vector<std::string> LoggedStatements(const ServerEnv& env, const std::string& db) {
  std::string dir = env.SocketDir.substr(0, env.SocketDir.rfind('/'));
  std::ifstream in(dir + "/server.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string log = ss.str();
  // Only the line's head goes through the regex: std::regex recurses per
  // character, and other tests log statements of hundreds of kilobytes.
  // Every line of the server's own starts so; lines of no session (the
  // checkpointer's) have no user@database, and end an open statement too.
  static const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ \S+ \[\d+\] (?:\S*@(\S*) )?(\w+):  )");
  std::vector<std::string> out;
  bool open = false;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t e = log.find('\n', pos);
    if (e == std::string::npos) e = log.size();
    std::string line = log.substr(pos, e - pos);
    pos = e + 1;
    std::smatch m;
    const std::string lineHead = line.substr(0, 512);
    if (std::regex_search(lineHead, m, head)) {
      open = false;
      std::string text = line.substr(size_t(m.length(0)));
      if (!m[1].matched || m[1] != db || m[2] != "LOG") continue;
      const std::string kinds[] = {"statement: ", "execute <unnamed>: "};
      for (const auto& k : kinds)
        if (text.rfind(k, 0) == 0) {
          out.push_back(text.substr(k.size()));
          open = true;
        }
    } else if (open) {
      // Continuation lines carry a tab in front.
      out.back() += "\n" + (line.rfind('\t', 0) == 0 ? line.substr(1) : line);
    }
  }
  return out;
}

// psql sends statements of comments and semicolons only; a script
// component skips them.
inline bool OnlyCommentsAndDelimiters(std::string s) {
  for (;;) {
    size_t a = s.find("/*");
    if (a == std::string::npos) break;
    // innermost first
    size_t b = s.find("*/", a);
    size_t inner = s.rfind("/*", b);
    if (b == std::string::npos) break;
    s.erase(inner, b + 2 - inner);
  }
  for (char c : s)
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

inline std::vector<std::string> WithoutEmpty(std::vector<std::string> list) {
  std::vector<std::string> out;
  for (auto& s : list)
    if (!OnlyCommentsAndDelimiters(s)) out.push_back(std::move(s));
  return out;
}

// pg_dump's text of a database, without its meta-command lines.
inline std::string Dump(const ServerEnv& env, const std::string& db, const std::string& options) {
  std::string text = Run(PgBin + "pg_dump " + options + " " + Conn(env, db));
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("\\", 0) != 0) out += line + "\n";
  return out;
}

// A file of this process alone (tests run side by side).
inline std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + Unique("zel") + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Runs a file through psql as the reference: -X, ON_ERROR_STOP.
inline int Psql(const ServerEnv& env, const std::string& db, const std::string& file,
                std::string* err = nullptr) {
  int status = 0;
  std::string out = Run(PgBin + "psql -X -q -v ON_ERROR_STOP=1 " + Conn(env, db) + " -f " + ShellQuote(file) +
                            " 2>&1 >/dev/null",
                        &status);
  if (err) *err = out;
  return status;
}

}  // namespace zeltest
