// Protocol 2.0 against a real 13 server (started beside the default cluster
// by scripts/test): start-up and passwords, rows with every null pattern,
// errors, notices, COPY and fast path, the values equal to a 3.0 session's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "WireTestSupport.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using Row = std::vector<std::optional<std::string>>;

// Sends the same queries over a 2.0 and a 3.0 session to one server and compares the rows, and
// also tries the errors, notices, copies and large object calls of 2.0. SetUp copies the shared
// server settings and replaces only the port, so it has to succeed before a test can connect. The
// sessions of a test share the fixture's one set of option objects. Rows turns a query into
// vectors of optional strings, by plain fetches or through the read stream.
class Wire20 : public ::testing::Test {
protected:
  void SetUp() override {
    const zeltest::ServerEnv* env = zeltest::Server();
    // A fatal assertion in SetUp makes gtest skip the test body, so no test connects with an
    // unfilled Env.
    ASSERT_NE(env, nullptr);
    const char* port = std::getenv("ZEL_PG13_PORT");
    ASSERT_NE(port, nullptr) << "ZEL_PG13_PORT is not set: run the tests through scripts/test";
    Env = *env;
    Env.Port = std::atoi(port);
  }

  void Connect(TZelwire& wire, const std::string& user) {
    zeltest::ConnectWire(wire, Env, zeltest::Settings(Env, user), Options);
  }

  // The callback gets one field at a time and appends it to the newest row. Field 0 starts a row,
  // so fields must come in column order: two rows of two columns arrive as 0, 1, 0, 1.
  static std::vector<Row> Rows(TZelwire& wire, const std::string& sql, bool stream = false) {
    std::vector<Row> rows;
    TFetchFieldProc proc = [&rows](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
      if (fieldNo == 0) rows.emplace_back();
      // A negative size is NULL and has no bytes to read, while size 0 gives an empty string; the
      // two stay distinct when rows are compared.
      if (size < 0) {
        rows.back().push_back(std::nullopt);
        return;
      }
      std::string value(static_cast<size_t>(size), '\0');
      source.ReadBytes(reinterpret_cast<uint8_t*>(value.data()), 0, size);
      rows.back().push_back(std::move(value));
    };
    auto stmt = std::make_shared<TPgSQLStatement>();
    wire.ExecuteStmt(stmt, sql, 1);
    if (stream) {
      // The stream is tied to the wire and given its encoding before Run hands it to the reader;
      // the loop then ends at the first call that gives no rows.
      TPgSQLReadStream& s = stmt->ReadStream();
      s.Reset(&wire);
      s.SetClientEncoding(*wire.GetNet());
      wire.GetReader().Run(&s);
      while (s.FetchStmt(&wire, 100, nullptr, proc) > 0) {
      }
    } else {
      while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, 100, 0, nullptr, proc);
    }
    return rows;
  }

  zeltest::ServerEnv Env;
  zeltest::ConnOptions Options;
};

TEST_F(Wire20, PasswordsAndRowsOfEveryNullPatternAsIn30) {
  // Every pattern of NULLs over 1 to 17 columns, one row per pattern.
  TZelwire30 wire30;
  Connect(wire30, Env.TrustUser);
  TZelwire20 wire20;
  Connect(wire20, Env.TrustUser);
  // A 2.0 row starts with a bitmap of one bit per column, padded to whole bytes. Up to 17 columns
  // this takes one, two and three bytes, with the steps at 9 and 17.
  for (int n = 1; n <= 17; ++n) {
    std::string q = "SELECT ";
    // Bit c of p makes column c NULL. With n = 2, p = 2 gives 'v0_2' and NULL, and p = 3 gives two
    // NULLs.
    for (int c = 0; c < n; ++c)
      q += std::string(c ? ", " : "") + "CASE WHEN (p >> " + std::to_string(c) +
           ") & 1 = 1 THEN NULL ELSE 'v" + std::to_string(c) + "_' || p END";
    q += " FROM generate_series(0, " + std::to_string((1 << n) - 1) + ") p";
    std::vector<Row> expected = Rows(wire30, q);
    // Without this check, two results that were both empty would count as equal below.
    ASSERT_EQ(expected.size(), size_t{1} << n);
    EXPECT_EQ(Rows(wire20, q), expected) << n << " columns";
    EXPECT_EQ(Rows(wire20, q, true), expected) << n << " columns, read ahead";
  }
  for (const std::string& user : {Env.PasswordUser, Env.Md5User}) {
    SCOPED_TRACE(user);
    TZelwire20 wire;
    Connect(wire, user);
    EXPECT_EQ(wire.FMajorServerVersion, 13);
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT current_user"), user);
    EXPECT_NE(wire.GetBackendPID(), 0);
  }
  TZelwire20 wrong;
  zeltest::ConnSettings s = zeltest::Settings(Env, Env.Md5User);
  s.Password = "wrong";
  EXPECT_THROW(zeltest::ConnectWire(wrong, Env, s, Options), EPgError);
}

TEST_F(Wire20, ErrorsNoticesCopyAndFastPath) {
  TZelwire20 wire;
  Connect(wire, Env.TrustUser);
  EXPECT_THROW(zeltest::WireScalar(wire, "SELECT 1/0"), EPgError);
  EXPECT_EQ(zeltest::WireScalar(wire, "SELECT 'still here'"), "still here");
  std::vector<std::string> notices;
  wire.FOnNotice = [&notices](TPgErrors& errors) {
    for (int i = 0; i < errors.GetCount(); ++i) notices.push_back(errors[i].what());
  };
  zeltest::WireScalar(wire, "DO $$ BEGIN RAISE NOTICE 'hello %', 20; END $$");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("hello 20"), std::string::npos);

  zeltest::WireScalar(wire, "CREATE TEMP TABLE zel_copy20 (id int, t text)");
  auto copy = std::make_shared<TPgSQLStatement>();
  wire.ExecuteStmt(copy, "COPY zel_copy20 FROM STDIN", 4);
  ASSERT_EQ(wire.GetProtocolState(), TPgProtocolState::psCopyIn);
  TPgSQLNet* net = nullptr;
  wire.BeginCopyDataBlock(net);
  // Real tabs split the columns, while the backslash and t in the third row are decoded by COPY
  // into a tab inside the value. The closing \. line is part of the data, as 2.0 has no separate
  // message for the end of a copy.
  std::string data = "1\tone\n2\t\\N\n3\tthree\\twith tab\n\\.\n";
  net->WriteBytes(reinterpret_cast<const uint8_t*>(data.data()), 0, static_cast<int32_t>(data.size()));
  wire.EndCopyDataBlock();
  wire.PutCopyEnd();
  EXPECT_EQ(Rows(wire, "SELECT id, t FROM zel_copy20 ORDER BY id"),
            (std::vector<Row>{{"1", "one"}, {"2", std::nullopt}, {"3", "three\twith tab"}}));
  // A bad row: a 2.0 server cannot find the end of the data after its
  // error and ends the session with a fatal one, which comes through; the
  // next query fails at once rather than wait.
  {
    // A session of its own, since the error ends it and wire is still needed for the large object
    // calls.
    TZelwire20 bad;
    Connect(bad, Env.TrustUser);
    zeltest::WireScalar(bad, "CREATE TEMP TABLE zel_copy20b (id int, t text)");
    auto stmt = std::make_shared<TPgSQLStatement>();
    bad.ExecuteStmt(stmt, "COPY zel_copy20b FROM STDIN", 4);
    bool fatal = false;
    try {
      {
        TPgSQLNet* n = nullptr;
        bad.BeginCopyDataBlock(n);
        std::string rows = "4\tfour\nnot a number\tx\n\\.\n";
        n->WriteBytes(reinterpret_cast<const uint8_t*>(rows.data()), 0, static_cast<int32_t>(rows.size()));
        bad.EndCopyDataBlock();
        bad.PutCopyEnd();
      }
      ADD_FAILURE() << "the bad row was taken";
    } catch (const EPgError& e) {
      fatal = e.IsFatalError();
    }
    EXPECT_TRUE(fatal);
    EXPECT_THROW(zeltest::WireScalar(bad, "SELECT 'after copy'"), EPgError);
  }

  // Large object descriptors end with their transaction, so opening, writing and reading have to
  // share one.
  zeltest::WireScalar(wire, "BEGIN");
  uint32_t oid = wire.lo_create(0);
  int32_t fd = wire.lo_open(oid, 0x60000);
  EXPECT_EQ(wire.lo_write(fd, "fast path 2.0", 13), 13);
  // Writing 13 bytes left the position at the end. Moving to 5 skips "fast ", so the read of up to
  // 32 bytes gets the remaining 13 - 5 = 8.
  EXPECT_EQ(wire.lo_lseek(fd, 5, 0), 5);
  char buffer[32] = {};
  EXPECT_EQ(wire.lo_read(fd, buffer, 32), 8);
  EXPECT_EQ(std::string(buffer, 8), "path 2.0");
  EXPECT_EQ(zeltest::WireScalar(wire, "SELECT encode(lo_get(" + std::to_string(oid) + "), 'escape')"),
            "fast path 2.0");
  // This error aborts the transaction, so queries work again only after the ROLLBACK, which also
  // discards the large object.
  EXPECT_THROW(wire.lo_read(9999, buffer, 4), EPgError);
  zeltest::WireScalar(wire, "ROLLBACK");
  EXPECT_EQ(zeltest::WireScalar(wire, "SELECT 5"), "5");
}

// A 2.0 notification carries the channel and the sender's process, no
// payload; a cursor is declared, fetched in blocks and closed as in 3.0.
TEST_F(Wire20, NotificationsAndCursorBlocks) {
  TZelwire20 listener, sender;
  Connect(listener, Env.TrustUser);
  Connect(sender, Env.TrustUser);
  std::vector<std::pair<std::string, int32_t>> got;
  listener.FOnNotification = [&got](const String& name, int32_t pid, const String& payload) {
    EXPECT_EQ(payload, "");
    got.emplace_back(name, pid);
  };
  zeltest::WireScalar(listener, "LISTEN zel_chan20");
  zeltest::WireScalar(sender, "NOTIFY zel_chan20, 'dropped in 2.0'");
  // Delivered with the answer to the listener's next query.
  EXPECT_EQ(zeltest::WireScalar(listener, "SELECT 1"), "1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "zel_chan20");
  EXPECT_EQ(got[0].second, sender.GetBackendPID());

  const char* sql = "SELECT g, repeat('c', g) FROM generate_series(1, 25) g";
  TZelwire30 wire30;
  Connect(wire30, Env.TrustUser);
  std::vector<Row> expected = Rows(wire30, sql);
  // The cursor is not declared to outlive its transaction, so one has to stay open for all the
  // block fetches.
  zeltest::WireScalar(listener, "BEGIN");
  auto cursor = std::make_shared<TPgSQLStatement>();
  cursor->FFetchAll = false;
  cursor->FFetchSize = 10;
  listener.ExecuteStmt(cursor, sql, 2);
  std::vector<Row> rows;
  std::vector<int32_t> counts;
  TFetchFieldProc proc = [&rows](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    if (fieldNo == 0) rows.emplace_back();
    if (size < 0) {
      rows.back().push_back(std::nullopt);
      return;
    }
    std::string value(static_cast<size_t>(size), '\0');
    source.ReadBytes(reinterpret_cast<uint8_t*>(value.data()), 0, size);
    rows.back().push_back(std::move(value));
  };
  while (!listener.NoData(*cursor)) counts.push_back(listener.FetchStmt(cursor, 10, 0, nullptr, proc));
  EXPECT_EQ(rows, expected);
  // The short third block already shows that the 25 rows are used up, so NoData ends the loop
  // without a fourth, empty fetch.
  EXPECT_EQ(counts, (std::vector<int32_t>{10, 10, 5}));
  listener.CloseStmt(cursor);
  // Checked before COMMIT, which would itself close the cursor and hide one that CloseStmt had
  // left open.
  EXPECT_EQ(zeltest::WireScalar(listener, "SELECT count(*) FROM pg_cursors"), "0");
  zeltest::WireScalar(listener, "COMMIT");
}

}  // namespace
}  // namespace zel
