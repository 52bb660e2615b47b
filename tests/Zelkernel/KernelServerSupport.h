// Engine connections to the scratch cluster, and libpq beside them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Zelkernel/Zelkernel.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

namespace zeltest {

inline std::unique_ptr<zel::TPgSQLConnection> MakeConnection(const ServerEnv& env, const std::string& user,
                                                             const std::string& database = "") {
  auto conn = std::make_unique<zel::TPgSQLConnection>();
  conn->SetServer(env.Host);
  conn->SetUsername(user);
  conn->SetPassword(env.Password);
  conn->SetProp(zel::prPort, env.Port);
  conn->SetProp(zel::prDatabase, database.empty() ? env.Database : database);
  conn->SetProp(zel::prConnectionTimeout, 20);
  return conn;
}

// The first value of a binary result: the server's send form of it ("" for
// none or NULL; a failure is a test failure).
inline std::string BinaryScalar(PgOracle& oracle, const std::string& sql,
                                const std::vector<std::optional<std::string>>& params = {}) {
  PgResult r = oracle.ExecBinary(sql, params);
  EXPECT_TRUE(r.Ok) << r.Error;
  return r.Ok && !r.Rows.empty() && r.Rows[0][0] ? *r.Rows[0][0] : std::string();
}

inline std::string EngineScalar(zel::TPgSQLConnection& conn, const std::string& sql) {
  std::optional<zel::Variant> v = conn.QueryFirstValue(sql);
  return v && !v->IsNull() ? v->AsString() : std::string();
}

// The server log's text from byte offset From on.
inline std::string ServerLogSince(PgOracle& admin, std::streamoff from, std::streamoff* end = nullptr) {
  std::string data = admin.Exec("SHOW data_directory").Scalar();
  std::ifstream in(data.substr(0, data.rfind('/')) + "/server.log");
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (end) *end = static_cast<std::streamoff>(text.size());
  return from < static_cast<std::streamoff>(text.size()) ? text.substr(size_t(from)) : std::string();
}

// The lines of the server log from byte offset From on that one backend
// wrote ("[pid] " in the line prefix), with the indented lines that carry on
// each of them: what that session did, whatever runs beside it.
inline std::string BackendLogSince(PgOracle& admin, std::streamoff from, const std::string& pid) {
  std::istringstream in(ServerLogSince(admin, from));
  std::string out, line;
  bool ours = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '\t') ours = line.find(" [" + pid + "] ") != std::string::npos;
    if (ours) out += line + "\n";
  }
  return out;
}

}  // namespace zeltest
