// Rows read ahead into a statement's read stream, by the background reader
// or by the consumer itself, against the scratch cluster: the values equal
// libpq's, large rows and long results come through intact in bounded
// memory, errors arrive after the rows before them, and nothing hangs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "../WireTestSupport.h"
#include "support/PgOracle.h"
#include "support/SqlState.h"

namespace zel {
namespace {

using Row = std::vector<std::optional<std::string>>;

TFetchFieldProc Collector(std::vector<Row>& rows) {
  return [&rows](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    if (fieldNo == 0) rows.emplace_back();
    if (size < 0) {
      rows.back().push_back(std::nullopt);
      return;
    }
    std::string value(static_cast<size_t>(size), '\0');
    source.ReadBytes(reinterpret_cast<uint8_t*>(value.data()), 0, size);
    rows.back().push_back(std::move(value));
  };
}

enum class Feed { Thread, Consumer };

class WirePrefetch : public ::testing::Test {
protected:
  void SetUp() override {
    Env = zeltest::Server();
    ASSERT_NE(Env, nullptr);
    Wire = std::make_unique<TZelwire30>();
    zeltest::ConnectWire(*Wire, *Env, zeltest::Settings(*Env, Env->TrustUser), Options);
  }

  // Runs Sql (extended with result Format when Extended) and starts the
  // stream of its rows.
  TPgSQLReadStream& Start(const TPgSQLStatementRef& stmt, const std::string& sql, Feed feed,
                          bool extended = false, int16_t format = 0) {
    if (extended) {
      Wire->PrepareStmt(stmt, sql, 1, {});
      for (size_t i = 0; i < stmt->FFields.Length(); ++i) stmt->FFields[i].FormatCode = format;
      Wire->BindExecutePreparedStmt(stmt, {}, false);
    } else {
      Wire->ExecuteStmt(stmt, sql, 1);
    }
    TPgSQLReadStream& stream = stmt->ReadStream();
    stream.Reset(Wire.get());
    stream.SetClientEncoding(*Wire->GetNet());
    if (feed == Feed::Thread)
      Wire->GetReader().Run(&stream);
    else
      stream.PrefetchStmt(Wire.get());
    return stream;
  }

  std::vector<Row> Drain(TPgSQLReadStream& stream, int32_t block) {
    std::vector<Row> rows;
    auto proc = Collector(rows);
    while (stream.FetchStmt(Wire.get(), block, nullptr, proc) > 0) {
    }
    return rows;
  }

  const zeltest::ServerEnv* Env = nullptr;
  std::unique_ptr<TZelwire30> Wire;
  zeltest::ConnOptions Options;
};

TEST_F(WirePrefetch, ValuesEqualLibpqsAndLargeRowsSpanPages) {
  // Rows of 70 to 200 KiB between small ones put values and length words
  // across page borders.
  const char* sql =
      "SELECT g, CASE WHEN g % 3 = 0 THEN NULL ELSE repeat(chr(65 + g % 26), 70000 + g * 4099) END, "
      "'h\xc3\xa9llo'::text, 12345.678900::numeric, now()::date - g, ARRAY[g, NULL]::int4[], ''::text "
      "FROM generate_series(1, 30) g";
  zeltest::PgOracle pq;
  std::vector<Row> text = pq.Exec(sql).Rows;
  std::vector<Row> binary = pq.ExecBinary(sql).Rows;
  for (Feed feed : {Feed::Thread, Feed::Consumer}) {
    SCOPED_TRACE(feed == Feed::Thread ? "thread" : "consumer");
    auto simple = std::make_shared<TPgSQLStatement>();
    EXPECT_EQ(Drain(Start(simple, sql, feed), 7), text);
    auto ext = std::make_shared<TPgSQLStatement>();
    EXPECT_EQ(Drain(Start(ext, sql, feed, true, 1), 4), binary);
    Wire->UnPrepareStmt(ext);
  }
  EXPECT_EQ(zeltest::WireScalar(*Wire, "SELECT count(*) FROM pg_prepared_statements"), "0");
}

TEST_F(WirePrefetch, AMillionRowsInBoundedMemory) {
  auto stmt = std::make_shared<TPgSQLStatement>();
  TPgSQLReadStream& stream =
      Start(stmt, "SELECT g, 'r' || g, repeat('x', 100) FROM generate_series(1, 1000000) g", Feed::Thread);
  int64_t expected = 1;
  bool intact = true;
  TFetchFieldProc proc = [&](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    std::string value = source.ReadString(size);
    if (fieldNo == 0) intact = intact && value == std::to_string(expected);
    if (fieldNo == 1) intact = intact && value == "r" + std::to_string(expected);
    if (fieldNo == 2) {
      intact = intact && value == std::string(100, 'x');
      ++expected;
    }
  };
  while (stream.FetchStmt(Wire.get(), 1000, nullptr, proc) > 0) {
  }
  EXPECT_TRUE(intact);
  EXPECT_EQ(expected - 1, 1000000);
  EXPECT_LE(stream.GetPeakPageCount(), TPgSQLReadStream::MaxReadAheadPages);
  EXPECT_EQ(Wire->GetRowsAffected(*stmt), 1000000);
}

// Over TLS, where decrypted bytes may wait inside the TLS layer rather
// than on the socket, the reader's waits for the next message still end.
TEST_F(WirePrefetch, ReadAheadOverTls) {
  TZelwire30 wire;
  zeltest::ConnOptions options;
  zeltest::ConnSettings s = zeltest::Settings(*Env, Env->TrustUser);
  s.Mode = _TSSLMode::_smRequire;
  zeltest::ConnectWire(wire, *Env, s, options);
  ASSERT_NE(wire.GetSecureVio(), nullptr);
  auto stmt = std::make_shared<TPgSQLStatement>();
  wire.ExecuteStmt(stmt, "SELECT g, repeat('t', g % 300) FROM generate_series(1, 200000) g", 1);
  TPgSQLReadStream& stream = stmt->ReadStream();
  stream.Reset(&wire);
  wire.GetReader().Run(&stream);
  int64_t rows = 0;
  bool intact = true;
  TFetchFieldProc proc = [&](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    std::string value = source.ReadString(size);
    if (fieldNo == 0) intact = intact && value == std::to_string(++rows);
    if (fieldNo == 1) intact = intact && value == std::string(static_cast<size_t>(rows % 300), 't');
  };
  while (stream.FetchStmt(&wire, 1000, nullptr, proc) > 0) {
  }
  EXPECT_TRUE(intact);
  EXPECT_EQ(rows, 200000);
}

TEST_F(WirePrefetch, AnErrorArrivesAfterTheRowsBeforeIt) {
  for (Feed feed : {Feed::Thread, Feed::Consumer}) {
    SCOPED_TRACE(feed == Feed::Thread ? "thread" : "consumer");
    auto stmt = std::make_shared<TPgSQLStatement>();
    std::vector<Row> rows;
    auto proc = Collector(rows);
    const char* sql =
        "SELECT CASE WHEN g <= 5000 THEN g ELSE 1 / (g - g) END FROM generate_series(1, 9000) g";
    auto drain = [&] {
      while (stmt->ReadStream().FetchStmt(Wire.get(), 100, nullptr, proc) > 0) {
      }
    };
    if (feed == Feed::Thread) {
      // The reader keeps the error for the consumer, behind the rows.
      EXPECT_THAT(
          [&] {
            Start(stmt, sql, feed);
            drain();
          },
          zeltest::ThrowsSqlState<EPgError>("22012"));
    } else {
      // Read ahead by the consumer, the error comes at once; the rows
      // before it are still there to fetch.
      EXPECT_THAT([&] { Start(stmt, sql, feed); }, zeltest::ThrowsSqlState<EPgError>("22012"));
      drain();
    }
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows.back(), (Row{"5000"}));
    EXPECT_EQ(zeltest::WireScalar(*Wire, "SELECT 1"), "1");
  }
}

// The error of a read-ahead whose rows nobody fetched belongs to that
// statement: the next statement's rows come without it.
TEST_F(WirePrefetch, AnUncollectedErrorStaysWithItsStatement) {
  auto failed = std::make_shared<TPgSQLStatement>();
  Start(failed, "SELECT CASE WHEN g < 3 THEN g ELSE 1 / (g - g) END FROM generate_series(1, 3) g",
        Feed::Thread);
  Wire->GetReader().WaitForStop();
  failed->ReadStream().Reset(Wire.get());
  // The next statement's reader stopped early: the consumer reads on.
  auto next = std::make_shared<TPgSQLStatement>();
  TPgSQLReadStream& stream = Start(next, "SELECT g FROM generate_series(1, 100000) g", Feed::Thread);
  std::vector<Row> rows;
  auto proc = Collector(rows);
  EXPECT_EQ(stream.FetchStmt(Wire.get(), 10, nullptr, proc), 10);
  Wire->GetReader().Stop();
  EXPECT_NO_THROW(while (stream.FetchStmt(Wire.get(), 1000, nullptr, proc) > 0){});
  ASSERT_EQ(rows.size(), 100000u);
  EXPECT_EQ(rows.back(), (Row{"100000"}));
}

// A statement freed as soon as its stream reports the end of the rows,
// and the next one started at once: the thread is done with the old stream
// by then, and the new run is not taken for a stopped one.
TEST_F(WirePrefetch, AStreamFreedAtTheEndOfItsRows) {
  for (int i = 0; i < 300; ++i) {
    std::vector<Row> rows;
    {
      auto stmt = std::make_shared<TPgSQLStatement>();
      TPgSQLReadStream& stream = Start(stmt, "SELECT " + std::to_string(i), Feed::Thread);
      auto proc = Collector(rows);
      while (stream.FetchStmt(Wire.get(), 10, nullptr, proc) > 0) {
      }
    }
    ASSERT_EQ(rows, (std::vector<Row>{{std::to_string(i)}})) << i;
  }
}

TEST_F(WirePrefetch, AStoppedReaderOrAnOverReadingCallbackDoesNotHang) {
  // Stopped after a few rows: the consumer reads the rest itself.
  auto stmt = std::make_shared<TPgSQLStatement>();
  TPgSQLReadStream& stream = Start(stmt, "SELECT g FROM generate_series(1, 200000) g", Feed::Thread);
  std::vector<Row> rows;
  auto proc = Collector(rows);
  EXPECT_EQ(stream.FetchStmt(Wire.get(), 10, nullptr, proc), 10);
  Wire->GetReader().Stop();
  while (stream.FetchStmt(Wire.get(), 5000, nullptr, proc) > 0) {
  }
  ASSERT_EQ(rows.size(), 200000u);
  EXPECT_EQ(rows.back(), (Row{"200000"}));

  // A callback that reads part of a value or none of it: the rest is
  // skipped and the next value starts where it should.
  auto lazy = std::make_shared<TPgSQLStatement>();
  TPgSQLReadStream& l =
      Start(lazy, "SELECT repeat('a', g * 9000), g FROM generate_series(1, 20) g", Feed::Thread);
  std::vector<std::string> numbers;
  TFetchFieldProc part = [&](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    if (fieldNo == 0 && size > 1) source.ReadString(size / 2);
    if (fieldNo == 1) numbers.push_back(source.ReadString(size));
  };
  while (l.FetchStmt(Wire.get(), 3, nullptr, part) > 0) {
  }
  ASSERT_EQ(numbers.size(), 20u);
  EXPECT_EQ(numbers.front(), "1");
  EXPECT_EQ(numbers.back(), "20");

  // A callback that reads past its value: refused, also past the last row.
  for (Feed feed : {Feed::Thread, Feed::Consumer}) {
    auto over = std::make_shared<TPgSQLStatement>();
    TPgSQLReadStream& s = Start(over, "SELECT 'abc' FROM generate_series(1, 3)", feed);
    TFetchFieldProc greedy = [](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
      source.ReadString(size + 64);
    };
    EXPECT_THROW(s.FetchStmt(Wire.get(), 10, nullptr, greedy), EPgError);
    Wire->GetReader().Stop();
    s.Reset(Wire.get());
    EXPECT_EQ(zeltest::WireScalar(*Wire, "SELECT 2"), "2");
  }

  // The protocol object destroyed while its reader waits for the consumer.
  auto big = std::make_shared<TPgSQLStatement>();
  TPgSQLReadStream& b = Start(big, "SELECT repeat('y', 1000) FROM generate_series(1, 100000)", Feed::Thread);
  std::vector<Row> some;
  EXPECT_EQ(b.FetchStmt(Wire.get(), 3, nullptr, Collector(some)), 3);
  Wire.reset();
}

}  // namespace
}  // namespace zel
