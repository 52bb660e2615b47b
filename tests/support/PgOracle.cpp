/*
 * Runs SQL over one libpq connection and turns each reply into a PgResult that owns its strings.
 * Both ways of running a statement, plain and with parameters, end in Collect, which copies the
 * reply and frees it. A failed connection leaves FConn null, and later calls then return "not
 * connected" without reaching libpq.
 */
#include "support/PgOracle.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "support/ServerEnv.h"

namespace zeltest {

std::string PgResult::Scalar() const {
  // The order matters: each test makes the next index valid. NULL and an empty string both come
  // back as "".
  if (Rows.empty() || Rows[0].empty() || !Rows[0][0]) return std::string();
  return *Rows[0][0];
}

PgOracle::PgOracle(const std::string& connInfo) {
  PGconn* c = PQconnectdb(connInfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    ADD_FAILURE() << "libpq could not connect: " << PQerrorMessage(c);
    // libpq hands out a connection object even when connecting fails, so it must be freed here,
    // after its message has been read.
    PQfinish(c);
    return;
  }
  FConn = c;
  // A statement that hangs fails its test with the server's message instead
  // of running into the ctest time-out.
  PGresult* r = PQexec(c, "SET statement_timeout = '60s'");
  if (PQresultStatus(r) != PGRES_COMMAND_OK) ADD_FAILURE() << "statement_timeout: " << PQerrorMessage(c);
  PQclear(r);
}

static std::string AdminInfo() {
  const ServerEnv* env = Server();
  // An empty string would let libpq fall back to its default server; this host makes the
  // connection fail instead.
  return env ? env->AdminConnInfo() : std::string("host=/nonexistent");
}

PgOracle::PgOracle() : PgOracle(AdminInfo()) {}

PgOracle::~PgOracle() {
  if (FConn) PQfinish(FConn);
}

static PgResult Collect(PGresult* r, PGconn* c) {
  PgResult out;
  // Without a result there is nothing to clear, and the reason is held by the connection.
  if (!r) {
    out.Error = PQerrorMessage(c);
    return out;
  }
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    // Errors raised inside libpq carry no SQLSTATE, so the field can be null.
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    out.SqlState = state ? state : "";
    out.Error = PQresultErrorMessage(r);
    PQclear(r);
    return out;
  }
  out.Ok = true;
  int nf = PQnfields(r), nt = PQntuples(r);
  for (int f = 0; f < nf; ++f) out.Columns.emplace_back(PQfname(r, f));
  out.Rows.resize(static_cast<size_t>(nt));
  // NULL is asked for separately because PQgetvalue returns an empty string for it. The explicit
  // length keeps zero bytes in binary results.
  for (int t = 0; t < nt; ++t)
    for (int f = 0; f < nf; ++f)
      out.Rows[static_cast<size_t>(t)].push_back(
          PQgetisnull(r, t, f) ? std::nullopt
                               : std::optional<std::string>(std::string(
                                     PQgetvalue(r, t, f), static_cast<size_t>(PQgetlength(r, t, f)))));
  PQclear(r);
  return out;
}

PgResult PgOracle::ExecSerialized(const std::string& sql) {
  // This lock belongs to the session, so it holds across the separate calls until the unlock,
  // which must use the same connection.
  Exec("SELECT pg_advisory_lock(20261226)");
  PgResult r = Exec(sql);
  Exec("SELECT pg_advisory_unlock(20261226)");
  return r;
}

PgResult PgOracle::Exec(const std::string& sql) {
  if (!FConn) return PgResult{false, "", "not connected", {}, {}};
  return Collect(PQexec(FConn, sql.c_str()), FConn);
}

PgResult PgOracle::Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  return ExecFormat(sql, params, 0);
}

PgResult PgOracle::ExecBinary(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  return ExecFormat(sql, params, 1);
}

PgResult PgOracle::ExecFormat(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                              int resultFormat) {
  if (!FConn) return PgResult{false, "", "not connected", {}, {}};
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const auto& p : params) {
    // These pointers borrow from params, which outlives the call. A null pointer sends NULL; text
    // values are read up to their terminating zero, whatever their length entry says.
    values.push_back(p ? p->data() : nullptr);
    lengths.push_back(p ? static_cast<int>(p->size()) : 0);
  }
  return Collect(PQexecParams(FConn, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                              lengths.data(), nullptr, resultFormat),
                 FConn);
}

}  // namespace zeltest
