// libpq as an oracle: runs SQL on the scratch cluster and returns the
// server's own text for each value. Test code only.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace zeltest {

struct PgResult {
  bool Ok = false;
  std::string SqlState;  // on failure
  std::string Error;     // on failure
  std::vector<std::string> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;  // nullopt is NULL

  // The first column of the first row ("" when there is none or it is NULL).
  std::string Scalar() const;
};

class PgOracle {
public:
  // Connects with a libpq connection string; ADD_FAILUREs when it cannot.
  // Every statement has a time-out of 60 s (statement_timeout).
  explicit PgOracle(const std::string& connInfo);
  // Connects as the admin role to the scratch cluster.
  PgOracle();
  ~PgOracle();
  PgOracle(const PgOracle&) = delete;
  PgOracle& operator=(const PgOracle&) = delete;

  bool Connected() const { return FConn != nullptr; }
  // Runs one statement (text protocol, text results).
  PgResult Exec(const std::string& sql);
  // Runs one statement with text parameters $1..$n.
  PgResult Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // Runs one statement while no other process of the tests runs one this
  // way: catalog updates of shared rows (ALTER ROLE ... IN DATABASE ... SET)
  // made by cases side by side would otherwise fail as "tuple concurrently
  // updated".
  PgResult ExecSerialized(const std::string& sql);
  // The same with results in the server's binary form (the values' raw bytes).
  PgResult ExecBinary(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

private:
  PgResult ExecFormat(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                      int resultFormat);
  pg_conn* FConn = nullptr;
};

}  // namespace zeltest
