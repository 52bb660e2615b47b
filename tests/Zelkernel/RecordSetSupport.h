// What the record-set tests share: libpq handles, a record set over a new
// command, the rows of a record set and of libpq in the server's text form,
// and the mixed-type query every fetch path reads.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "access/KdConsts.h"

namespace zel::rstest {

using zeltest::EngineScalar;

struct PqFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PqClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PqConn = std::unique_ptr<PGconn, PqFinish>;
using PqRes = std::unique_ptr<PGresult, PqClear>;

inline PqConn Libpq(const zeltest::ServerEnv& env) {
  PqConn c(PQconnectdb(("host=" + env.Host + " port=" + std::to_string(env.Port) + " dbname=" + env.Database +
                        " user=" + env.TrustUser)
                           .c_str()));
  EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  return c;
}

inline std::string Leftovers(TPgSQLConnection& conn) {
  return EngineScalar(conn,
                      "SELECT (SELECT count(*) FROM pg_prepared_statements) || '/' || "
                      "(SELECT count(*) FROM pg_cursors)");
}

inline std::unique_ptr<TPgSQLRecordSet> NewRecordSet(TPgSQLConnection& conn, const String& sql) {
  auto rs = std::make_unique<TPgSQLRecordSet>();
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetConnection(&conn);
  rs->SetCommand(std::move(cmd));
  rs->SetSQL(sql);
  return rs;
}

// A field's value in the server's text form, for the kinds the mixed query
// holds; floats are compared as numbers by the caller.
inline std::optional<std::string> AsServerText(TPgSQLRecordSet& rs, const TFieldDesc* f, const uint8_t* rec) {
  if (rs.GetNull(f, rec)) return std::nullopt;
  Variant v = rs.GetMappedFieldAsVariant(f, rec);
  if (f->DataType == dtBoolean) return std::string(v.AsBoolean() ? "t" : "f");
  if (f->DataType == dtFloat) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v.AsDouble());
    return std::string(text);
  }
  return std::string(v.AsString());
}

using Rows = std::vector<std::vector<std::optional<std::string>>>;

inline Rows ReadAll(TPgSQLRecordSet& rs) {
  Rows rows;
  uint8_t* rec = rs.AllocRecBuf();
  while (rs.GetNextRecord(rec)) {
    rows.emplace_back();
    for (int i = 0; i < rs.FieldCount(); ++i) rows.back().push_back(AsServerText(rs, rs.GetField(i), rec));
  }
  rs.FreeRecBuf(rec);
  return rows;
}

inline Rows LibpqRows(PGconn* pq, const std::string& sql) {
  PqRes r(PQexec(pq, sql.c_str()));
  EXPECT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(pq);
  Rows rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    rows.emplace_back();
    for (int j = 0; j < PQnfields(r.get()); ++j)
      rows.back().push_back(
          PQgetisnull(r.get(), i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r.get(), i, j)));
  }
  return rows;
}

inline void ExpectSameRows(const Rows& ours, const Rows& theirs, const std::vector<bool>& isFloat) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].size(), theirs[i].size());
    for (size_t j = 0; j < ours[i].size(); ++j) {
      SCOPED_TRACE("row " + std::to_string(i) + " column " + std::to_string(j));
      ASSERT_EQ(ours[i][j].has_value(), theirs[i][j].has_value());
      if (!ours[i][j]) continue;
      if (isFloat[j])
        ASSERT_EQ(std::strtod(ours[i][j]->c_str(), nullptr), std::strtod(theirs[i][j]->c_str(), nullptr));
      else
        ASSERT_EQ(*ours[i][j], *theirs[i][j]);
    }
  }
}

// The mixed-type query over rows 1 to n.
inline std::string MixedSQLFor(long n) {
  return "SELECT g AS id, g::int8 * 1000003 AS big, (g % 300 - 150)::int2 AS small, "
         "CASE WHEN g % 7 = 0 THEN NULL ELSE 'row ' || g END AS label, "
         "('v' || g)::varchar(12) AS code, (g * 1.125 - 3000)::numeric(14,3) AS amount, "
         "g % 3 = 0 AS flag, g / 7.0::float8 AS ratio, "
         "CASE WHEN g % 5 = 0 THEN NULL ELSE g * 10000000000000000000::numeric END AS huge "
         "FROM generate_series(1, " +
         std::to_string(n) + ") g ORDER BY g";
}

inline const std::string MixedSQL = MixedSQLFor(5000);

// amount (a bounded NUMERIC) is read as a double, ratio is one.
inline const std::vector<bool> MixedIsFloat = {false, false, false, false, false, true, false, true, false};

// A record set closed after its first block, a cancelled fetch that drains
// the rest, a server error in the middle of the rows and a statement without
// rows: each leaves no statement or portal behind and the session usable.
inline void PartialFetchCancelAndErrors(const zeltest::ServerEnv& env, bool multipleConnections) {
  auto conn = zeltest::MakeConnection(env, env.TrustUser);
  conn->SetProp(prMultipleConnections, multipleConnections);
  conn->Connect("");
  auto clean = [&](TPgSQLConnection* used) {
    EXPECT_EQ(Leftovers(*used), "0/0");
    EXPECT_EQ(Leftovers(*conn), "0/0");
    EXPECT_EQ(EngineScalar(*conn, "SELECT 41 + 1"), "42");
  };
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "simple");
    // Closed after the first block of many.
    auto rs = NewRecordSet(*conn, "SELECT g, repeat('x', 100) FROM generate_series(1, 100000) g");
    rs->FFetchAll = false;
    rs->SetProp(prSimpleQueryExecute, !extended);
    rs->Open();
    TPgSQLConnection* used = rs->GetPgCommand()->GetUsedConnection();
    EXPECT_EQ(rs->GetRecordCount(), 25);
    rs->Close();
    rs->Unprepare();
    clean(used);
    // A cancelled fetch drains the rest.
    rs->FFetchAll = false;
    bool cancelNext = false;
    rs->FOnBeforeFetch = [&](bool& cancel) { cancel = cancelNext; };
    rs->Open();
    used = rs->GetPgCommand()->GetUsedConnection();
    cancelNext = true;
    rs->SetToEnd();
    uint8_t* rec = rs->AllocRecBuf();
    int n = 0;
    rs->SetToBegin();
    while (rs->GetNextRecord(rec)) ++n;
    rs->FreeRecBuf(rec);
    EXPECT_EQ(n, 25);
    EXPECT_EQ(rs->GetPgCommand()->GetCursorState(), csFetched);
    rs->Close();
    rs->Unprepare();
    clean(used);
    // A server error in the middle of the rows.
    auto bad = NewRecordSet(*conn, "SELECT 1 / (g - 3000) FROM generate_series(1, 5000) g");
    bad->FFetchAll = true;
    bad->SetProp(prSimpleQueryExecute, !extended);
    EXPECT_THROW(
        {
          bad->Open();
          bad->FetchAll();
        },
        EPgError);
    bad->Close();
    bad->Unprepare();
    clean(conn.get());
  }
  // No rows: SNotRows, and the session stays usable.
  auto none = NewRecordSet(*conn, "SET application_name = 'rs'");
  try {
    none->Open();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetMessage(), LoadResString(SNotRows));
  }
  EXPECT_EQ(Leftovers(*conn), "0/0");
}

}  // namespace zel::rstest
