// Queries against the scratch cluster: the simple, cursor-wrapped and
// extended paths give the value bytes libpq gives for the same query; block
// fetches, command tags, errors, and what stays on the server afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "WireTestSupport.h"
#include "support/PgOracle.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using Row = std::vector<std::optional<std::string>>;

// One row of many types; the libpq result of the same text is the oracle.
const char* const CorpusSQL =
    "SELECT 1::int4, '-9223372036854775808'::int8, 32767::int2, 'h\xc3\xa9llo'::text, 12345.678900::numeric, "
    "'NaN'::numeric, 1.5::float8, '-Infinity'::float4, true, '\\x00ff'::bytea, "
    "'2024-02-29 12:34:56.789+05:30'::timestamptz, '2024-02-29'::date, '12:34:56.5'::time, "
    "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, '{\"a\": [1, 2]}'::jsonb, ARRAY[1, NULL, 3]::int4[], "
    "'(1,2)'::point, '1 day 02:03:04'::interval, NULL::int4, ''::text, repeat('x', 70000), "
    "'192.168.0.1/24'::inet, 'a b'::tsvector, '[1,5)'::int4range, row(1, 'a')";

class WireQuery : public ::testing::Test {
protected:
  void SetUp() override {
    Env = zeltest::Server();
    ASSERT_NE(Env, nullptr);
    zeltest::ConnectWire(Wire, *Env, zeltest::Settings(*Env, Env->TrustUser), Options);
  }

  TFetchFieldProc Collector(std::vector<Row>& rows) {
    return [&rows](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
      if (fieldNo == 0) rows.emplace_back();
      if (size < 0) {
        rows.back().push_back(std::nullopt);
        return;
      }
      std::string value(static_cast<size_t>(size), '\0');
      if (size > 0) source.ReadBytes(reinterpret_cast<uint8_t*>(value.data()), 0, size);
      rows.back().push_back(std::move(value));
    };
  }

  // Fetches in blocks of Block until the statement has no more rows; the
  // count of every call is kept.
  std::vector<Row> Drain(const TPgSQLStatementRef& stmt, int32_t block,
                         std::vector<int32_t>* counts = nullptr) {
    std::vector<Row> rows;
    auto proc = Collector(rows);
    while (!Wire.NoData(*stmt)) {
      int32_t n = Wire.FetchStmt(stmt, block, 0, nullptr, proc);
      if (counts) counts->push_back(n);
    }
    return rows;
  }

  std::vector<Row> Simple(const std::string& sql) {
    auto stmt = std::make_shared<TPgSQLStatement>();
    Wire.ExecuteStmt(stmt, sql, 2);
    auto rows = Drain(stmt, 25);
    Wire.CloseStmt(stmt);
    return rows;
  }

  // Prepares, sets every result column's format, binds text parameters and
  // executes.
  TPgSQLStatementRef Extended(const std::string& sql, int16_t format,
                              const std::vector<std::string>& params = {}, TParsedSQLType kind = 1,
                              int32_t fetchSize = 0) {
    auto stmt = std::make_shared<TPgSQLStatement>();
    stmt->FFetchAll = fetchSize == 0;
    stmt->FFetchSize = fetchSize;
    Wire.PrepareStmt(stmt, sql, kind, {});
    for (size_t i = 0; i < stmt->FFields.Length(); ++i) stmt->FFields[i].FormatCode = format;
    stmt->FParamsCount = static_cast<int32_t>(params.size());
    TBindParamProc bind = [params](TPgSQLNet& net, int32_t no, TPgSQLItemDesc&) {
      const std::string& v = params[static_cast<size_t>(no)];
      net.WriteInt32(static_cast<int32_t>(v.size()));
      net.WriteBytes(reinterpret_cast<const uint8_t*>(v.data()), 0, static_cast<int32_t>(v.size()));
    };
    Wire.BindExecutePreparedStmt(stmt, bind, kind == 2 || kind == 3 || kind == 13);
    return stmt;
  }

  std::string Leftovers() {
    return zeltest::WireScalar(
        Wire,
        "SELECT (SELECT count(*) FROM pg_prepared_statements) || '/' || (SELECT count(*) FROM pg_cursors)");
  }

  const zeltest::ServerEnv* Env = nullptr;
  TZelwire30 Wire;
  zeltest::ConnOptions Options;
};

TEST_F(WireQuery, ValueBytesEqualLibpqsOnEveryPath) {
  zeltest::PgOracle pq;
  Row text = pq.Exec(CorpusSQL).Rows.at(0);
  Row binary = pq.ExecBinary(CorpusSQL).Rows.at(0);

  EXPECT_EQ(Simple(CorpusSQL), std::vector<Row>{text}) << "simple";

  auto cursor = std::make_shared<TPgSQLStatement>();
  cursor->FFetchAll = false;
  cursor->FFetchSize = 1;
  cursor->FWithHold = true;
  Wire.ExecuteStmt(cursor, CorpusSQL, 2);
  EXPECT_EQ(Drain(cursor, 1), std::vector<Row>{text}) << "cursor";
  Wire.CloseStmt(cursor);

  for (TParsedSQLType kind : {1, 2}) {
    auto t = Extended(CorpusSQL, 0, {}, kind);
    EXPECT_EQ(Drain(t, 7), std::vector<Row>{text}) << "extended text, kind " << kind;
    auto b = Extended(CorpusSQL, 1, {}, kind);
    EXPECT_EQ(Drain(b, 7), std::vector<Row>{binary}) << "extended binary, kind " << kind;
  }
  EXPECT_EQ(Leftovers(), "0/0");
}

// The engine sets the format codes in the arrays the statement describes;
// the bind sends them as set, here a binary and a text parameter and a
// binary and a text column, bound and executed in two trips.
TEST_F(WireQuery, DescribedArraysCarryTheEnginesFormatCodes) {
  auto stmt = std::make_shared<TPgSQLStatement>();
  Wire.PrepareStmt(stmt, "SELECT $1::int4 + 1, $2::text || '!'", 1, {});
  TPgSQLItemDescs params, fields;
  Wire.DescribeParams(*stmt, params);
  Wire.DescribeFields(*stmt, fields);
  ASSERT_EQ(params.Length(), 2u);
  ASSERT_EQ(fields.Length(), 2u);
  EXPECT_EQ(params[0].TypeOid, 23u);
  EXPECT_EQ(params[1].TypeOid, 25u);
  params[0].FormatCode = 1;
  params[1].FormatCode = 0;
  fields[0].FormatCode = 1;
  fields[1].FormatCode = 0;
  Wire.BindPreparedStmt(stmt, [](TPgSQLNet& net, int32_t no, TPgSQLItemDesc& desc) {
    if (no == 0) {
      EXPECT_EQ(desc.FormatCode, 1);
      net.WriteInt32(4);
      net.WriteInt32(41);
    } else {
      net.WriteInt32(1);
      net.WriteByte('x');
    }
  });
  Wire.ExecutePreparedStmt(stmt);
  EXPECT_EQ(Drain(stmt, 10), (std::vector<Row>{{std::string("\0\0\0\x2a", 4), "x!"}}));
  Wire.UnPrepareStmt(stmt);
  EXPECT_EQ(Leftovers(), "0/0");
}

TEST_F(WireQuery, BlocksOfACursorAndOfAPortal) {
  const char* sql = "SELECT g, repeat('r', g) FROM generate_series(1, 50) g";
  std::vector<Row> expected = zeltest::PgOracle().Exec(sql).Rows;
  // A cursor fetched 25 at a time: a full block leaves more to ask for, the
  // request after the last row returns none.
  auto cursor = std::make_shared<TPgSQLStatement>();
  cursor->FFetchAll = false;
  cursor->FFetchSize = 25;
  cursor->FWithHold = true;
  Wire.ExecuteStmt(cursor, sql, 2);
  std::vector<int32_t> counts;
  EXPECT_EQ(Drain(cursor, 25, &counts), expected);
  EXPECT_EQ(counts, (std::vector<int32_t>{25, 25, 0}));
  Wire.CloseStmt(cursor);

  // The same through a portal executed 25 rows at a time (a portal lives
  // as long as its transaction); at the end of the rows portal and
  // statement are closed and the names cleared.
  counts.clear();
  zeltest::WireScalar(Wire, "BEGIN");
  auto portal = Extended(sql, 0, {}, 1, 25);
  EXPECT_EQ(Drain(portal, 25, &counts), expected);
  EXPECT_EQ(counts, (std::vector<int32_t>{25, 25, 0}));
  EXPECT_TRUE(portal->FStatementID.empty());
  zeltest::WireScalar(Wire, "COMMIT");
  EXPECT_EQ(Leftovers(), "0/0");

  // Outside a transaction as well: the portal must outlive each block, for
  // a plain and a cursor-like execution alike.
  for (TParsedSQLType kind : {1, 2}) {
    counts.clear();
    auto stmt = Extended(sql, 0, {}, kind, 25);
    EXPECT_EQ(Drain(stmt, 25, &counts), expected) << "kind " << kind;
    EXPECT_EQ(counts, (std::vector<int32_t>{25, 25, 0})) << "kind " << kind;
    EXPECT_EQ(Wire.GetTransactionStatus(), 'I') << "kind " << kind;
  }
  EXPECT_EQ(Leftovers(), "0/0");
  // An error in a later block ends that block's fetch, and the connection
  // goes on.
  auto failing = Extended("SELECT 1 / (30 - g) FROM generate_series(1, 50) g", 0, {}, 1, 25);
  std::vector<Row> rows;
  EXPECT_EQ(Wire.FetchStmt(failing, 25, 0, nullptr, Collector(rows)), 25);
  EXPECT_THAT([&] { Wire.FetchStmt(failing, 25, 0, nullptr, Collector(rows)); },
              zeltest::ThrowsSqlState<EPgError>("22012"));
  EXPECT_EQ(rows.size(), 29u);
  Wire.UnPrepareStmt(failing);
  EXPECT_EQ(Wire.GetTransactionStatus(), 'I');
  EXPECT_EQ(Leftovers(), "0/0");
}

TEST_F(WireQuery, NothingStaysAfterPartialFetchesAndErrors) {
  const char* sql = "SELECT g FROM generate_series(1, 1000) g WHERE g > $1::int";
  for (int round = 0; round < 3; ++round) {
    zeltest::WireScalar(Wire, "BEGIN");
    for (TParsedSQLType kind : {1, 2}) {
      auto stmt = Extended(sql, 1, {"10"}, kind, 10);
      // Part of a block (rows left unread) and a whole block.
      int32_t part = kind == 1 ? 3 : 10;
      std::vector<Row> rows;
      EXPECT_EQ(Wire.FetchStmt(stmt, part, 0, nullptr, Collector(rows)), part);
      EXPECT_FALSE(Wire.NoData(*stmt));
      // A second execution of a cursor-like statement while rows are left.
      if (kind == 2) {
        stmt->FParamsCount = 1;
        Wire.BindExecutePreparedStmt(
            stmt,
            [](TPgSQLNet& net, int32_t, TPgSQLItemDesc&) {
              net.WriteInt32(1);
              net.WriteByte('5');
            },
            true);
        EXPECT_EQ(Wire.FetchStmt(stmt, 10, 0, nullptr, Collector(rows)), 10);
      }
      Wire.UnPrepareStmt(stmt);
    }
    zeltest::WireScalar(Wire, "COMMIT");
    auto cursor = std::make_shared<TPgSQLStatement>();
    cursor->FFetchAll = false;
    cursor->FFetchSize = 10;
    cursor->FWithHold = true;
    Wire.ExecuteStmt(cursor, "SELECT g FROM generate_series(1, 1000) g", 2);
    std::vector<Row> rows;
    EXPECT_EQ(Wire.FetchStmt(cursor, 5, 0, nullptr, Collector(rows)), 5);
    Wire.CloseStmt(cursor);
  }
  EXPECT_EQ(Leftovers(), "0/0");

  // A value the server refuses, and one the writer cannot give: the error
  // comes through, nothing is left behind, the connection goes on.
  auto stmt = std::make_shared<TPgSQLStatement>();
  Wire.PrepareStmt(stmt, "SELECT $1::int + 1", 1, {});
  stmt->FParamsCount = 1;
  EXPECT_THAT(
      [&] {
        Wire.BindExecutePreparedStmt(
            stmt,
            [](TPgSQLNet& net, int32_t, TPgSQLItemDesc&) {
              net.WriteInt32(3);
              net.WriteBytes({'a', 'b', 'c'});
            },
            false);
      },
      zeltest::ThrowsSqlState<EPgError>("22P02"));
  EXPECT_THROW(Wire.BindExecutePreparedStmt(
                   stmt,
                   [](TPgSQLNet& net, int32_t, TPgSQLItemDesc&) {
                     net.WriteInt32(4);
                     throw EConvertError("no value");
                   },
                   false),
               EConvertError);
  Wire.UnPrepareStmt(stmt);
  // The same writer failing on a cursor-like execution whose earlier rows
  // were not all read: that execution's statement is still closed.
  zeltest::WireScalar(Wire, "BEGIN");
  auto cursorLike = Extended("SELECT g FROM generate_series(1, 100) g WHERE g > $1::int", 0, {"10"}, 2, 10);
  std::vector<Row> some;
  EXPECT_EQ(Wire.FetchStmt(cursorLike, 3, 0, nullptr, Collector(some)), 3);
  EXPECT_THROW(
      Wire.BindExecutePreparedStmt(
          cursorLike, [](TPgSQLNet&, int32_t, TPgSQLItemDesc&) { throw EConvertError("no value"); }, true),
      EConvertError);
  Wire.UnPrepareStmt(cursorLike);
  zeltest::WireScalar(Wire, "COMMIT");
  EXPECT_EQ(Leftovers(), "0/0");
  EXPECT_THAT([&] { Wire.PrepareStmt(std::make_shared<TPgSQLStatement>(), "SELEC 1", 1, {}); },
              zeltest::ThrowsSqlState<EPgError>("42601"));
  EXPECT_THAT([&] { Simple("SELECT 1/0"); }, zeltest::ThrowsSqlState<EPgError>("22012"));
  // The unprepared statements of the failures above are gone as well.
  EXPECT_EQ(Leftovers(), "0/0");
  EXPECT_EQ(Drain(Extended("SELECT $1::int + 1", 0, {"41"}), 1), (std::vector<Row>{{"42"}}));
}

TEST_F(WireQuery, CommandTagsAndRowCounts) {
  zeltest::WireScalar(Wire, "CREATE TEMP TABLE zel_tags (id int, v text)");
  struct Case {
    const char* sql;
    bool extended;
    const char* type;
    int32_t rows;
  } cases[] = {
      {"INSERT INTO zel_tags SELECT g, 'v' FROM generate_series(1, 7) g", false, "INSERT", 7},
      {"INSERT INTO zel_tags VALUES (100, 'x')", true, "INSERT", 1},
      {"UPDATE zel_tags SET v = 'w' WHERE id < 4", true, "UPDATE", 3},
      {"DELETE FROM zel_tags WHERE id = 5", false, "DELETE", 1},
      {"SELECT * FROM zel_tags", true, "SELECT", 7},
      {"CREATE TEMP TABLE zel_tags2 (a int)", true, "CREATE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TPgSQLStatementRef stmt;
    if (c.extended) {
      stmt = Extended(c.sql, 0, {}, 4);
    } else {
      stmt = std::make_shared<TPgSQLStatement>();
      Wire.ExecuteStmt(stmt, c.sql, 4);
    }
    Drain(stmt, 100);
    EXPECT_EQ(Wire.StatementType(*stmt), c.type);
    EXPECT_EQ(Wire.GetRowsAffected(*stmt), c.rows);
    Wire.UnPrepareStmt(stmt);
  }
  EXPECT_EQ(Leftovers(), "0/0");
}

TEST_F(WireQuery, CopyInLoadsWhatCopyOutGives) {
  zeltest::PgOracle pq;
  pq.Exec("DROP TABLE IF EXISTS zel_copy_src, zel_copy_dst");
  pq.Exec(
      "CREATE TABLE zel_copy_src AS SELECT g AS id, md5(g::text) || E'\\t\\\\\\n' AS t, "
      "CASE WHEN g % 3 = 0 THEN NULL ELSE g * 1.5 END AS n FROM generate_series(1, 5000) g");
  pq.Exec("CREATE TABLE zel_copy_dst (LIKE zel_copy_src)");
  pq.Exec("GRANT ALL ON zel_copy_src, zel_copy_dst TO PUBLIC");
  // COPY OUT through libpq, cut into blocks of odd sizes on the way in.
  std::string data;
  for (const auto& row : pq.Exec("SELECT id || E'\\t' || replace(replace(replace(t, '\\', '\\\\'), E'\\t', "
                                 "'\\t'), E'\\n', '\\n') || E'\\t' || coalesce(n::text, '\\N') "
                                 "FROM zel_copy_src ORDER BY id")
                             .Rows)
    data += *row[0] + "\n";

  auto copy = [&](const std::string& text) {
    auto stmt = std::make_shared<TPgSQLStatement>();
    Wire.ExecuteStmt(stmt, "COPY zel_copy_dst FROM STDIN", 4);
    ASSERT_EQ(Wire.GetProtocolState(), TPgProtocolState::psCopyIn);
    for (size_t at = 0; at < text.size(); at += 7777) {
      TPgSQLNet* net = nullptr;
      Wire.BeginCopyDataBlock(net);
      std::string_view part = std::string_view(text).substr(at, 7777);
      net->WriteBytes(reinterpret_cast<const uint8_t*>(part.data()), 0, static_cast<int32_t>(part.size()));
      Wire.EndCopyDataBlock();
    }
    Wire.PutCopyEnd();
    EXPECT_EQ(Wire.GetRowsAffected(*stmt), 0);
    EXPECT_EQ(Wire.StatementType(*stmt), "COPY");
  };
  copy(data);
  EXPECT_EQ(pq.Exec("SELECT count(*) FROM (SELECT * FROM zel_copy_src EXCEPT SELECT * FROM zel_copy_dst) d "
                    "UNION ALL SELECT count(*) FROM zel_copy_dst")
                .Rows,
            (std::vector<Row>{{"0"}, {"5000"}}));
  EXPECT_THAT([&] { copy("1\tx\t2\nnot a number\tx\t3\n"); }, zeltest::ThrowsSqlState<EPgError>("22P02"));
  EXPECT_EQ(zeltest::WireScalar(Wire, "SELECT count(*) FROM zel_copy_dst"), "5000");
}

}  // namespace
}  // namespace zel
