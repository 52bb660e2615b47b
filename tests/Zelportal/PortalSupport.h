// Connection components against the scratch cluster, with libpq beside them
// and an engine connection that records what it is told.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Zelportal/Zelportal.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

namespace zeltest {

// Every SetProp id, in order.
class RecordingEngine : public zel::TPgSQLConnection {
public:
  explicit RecordingEngine(std::vector<int>* ids) : FIds(ids) {}
  bool SetProp(int id, const zel::Variant& value) override {
    if (FIds) FIds->push_back(id);
    return zel::TPgSQLConnection::SetProp(id, value);
  }

private:
  std::vector<int>* FIds;
};

// A connection whose engine connections come from Make (a recording one
// by default).
class TestPgConnection : public zel::TPgConnection {
public:
  explicit TestPgConnection(std::vector<int>* ids = nullptr) : zel::TPgConnection(nullptr), FIds(ids) {}
  std::function<std::unique_ptr<zel::TPgSQLConnection>()> Make;
  zel::String DefaultSchemaForTables;
  zel::String DefaultTableSchema() const override { return DefaultSchemaForTables; }

protected:
  zel::TVqConnectionClass GetIConnectionClass() const override {
    return [this]() -> std::unique_ptr<zel::TVqConnection> {
      if (Make) return Make();
      return std::make_unique<RecordingEngine>(FIds);
    };
  }

private:
  std::vector<int>* FIds;
};

inline void Configure(zel::TPgConnection& c, const ServerEnv& env, const std::string& user,
                      const std::string& database = "") {
  c.SetServer(env.Host);
  c.SetUsername(user);
  c.SetPassword(env.Password);
  c.SetPort(env.Port);
  c.SetDatabase(database.empty() ? env.Database : database);
  c.LoginPrompt = false;
}

inline std::string Scalar(zel::TPgConnection& c, const std::string& sql) {
  std::optional<zel::Variant> v = c.PgIConnection()->QueryFirstValue(sql);
  return v && !v->IsNull() ? v->AsString() : std::string();
}

inline void EnsureDatabase(PgOracle& admin, const std::string& name) {
  if (admin.Exec("SELECT 1 FROM pg_database WHERE datname = '" + name + "'").Rows.empty())
    admin.Exec("CREATE DATABASE " + name);
}

// Waits (up to 20 s) until the server no longer lists the backend.
inline bool BackendGone(PgOracle& admin, int pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (admin.Exec("SELECT 1 FROM pg_stat_activity WHERE pid = " + std::to_string(pid)).Rows.empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The server log from byte offset from on.
inline std::string ServerLogSince(PgOracle& admin, std::streamoff from, std::streamoff* end = nullptr) {
  std::string data = admin.Exec("SHOW data_directory").Scalar();
  std::ifstream in(data.substr(0, data.rfind('/')) + "/server.log");
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (end) *end = static_cast<std::streamoff>(text.size());
  return from < static_cast<std::streamoff>(text.size()) ? text.substr(size_t(from)) : std::string();
}

// The statements the server logged for a role in a database.
inline std::vector<std::string> StatementsOf(const std::string& log, const std::string& user,
                                             const std::string& db) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  std::string* last = nullptr;
  while (std::getline(in, line)) {
    size_t p = line.find("statement: ");
    bool ours = line.find(" " + user + "@" + db + " ") != std::string::npos;
    if (ours && p != std::string::npos) {
      out.push_back(line.substr(p + 11));
      last = &out.back();
    } else if (last && !line.empty() && line[0] != '2') {
      *last += "\n" + line.substr(line[0] == '\t' ? 1 : 0);  // a statement's further lines, tab-indented
    } else {
      last = nullptr;
    }
  }
  return out;
}

}  // namespace zeltest
