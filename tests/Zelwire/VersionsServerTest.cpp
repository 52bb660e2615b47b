// An older and a newer real server (started beside the default cluster by
// scripts/test): md5 and SCRAM in plaintext and over TLS, and the query
// paths giving the value bytes libpq gives on the same server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "WireTestSupport.h"
#include "support/PgOracle.h"

namespace zel {
namespace {

using zeltest::ConnOptions;
using zeltest::ConnSettings;

// Runs the same checks on two servers, reached by copying the default settings and replacing the
// port. The login test goes through users and TLS modes with a wire that notes each SCRAM variant
// before passing the call on, then compares the client's view of the session with the server's.
// The query test takes its expected rows from libpq on the same server and sends one query down
// each path, with Collector gathering the values. A port variable that is not set fails the test.
class RecordingWire : public TZelwire30 {
public:
  std::vector<TScramAuthType> Used;
  // Recorded before the base call, so an exchange that throws is still counted; an empty list
  // means SCRAM was not used.
  void AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) override {
    Used.push_back(authType);
    TZelwire30::AuthenticateScram(userName, password, authType);
  }
};

struct Release {
  const char* PortVariable;
  int Major;
  // Servers offer SCRAM with channel binding from release 11 on, so the older one here has only
  // the plain variant, even over TLS.
  bool OffersScramPlus;
};

TEST(WireVersions, Md5ScramAndTlsOnOlderAndNewerServers) {
  ZEL_REQUIRE_SERVER(env);
  const Release releases[] = {{"ZEL_PG10_PORT", 10, false}, {"ZEL_PG18_PORT", 18, true}};
  for (const Release& release : releases) {
    SCOPED_TRACE(release.PortVariable);
    const char* port = std::getenv(release.PortVariable);
    ASSERT_NE(port, nullptr) << release.PortVariable << " is not set: run the tests through scripts/test";
    zeltest::ServerEnv other = *env;
    other.Port = std::atoi(port);
    for (const std::string& user : {env->Md5User, env->ScramUser, env->SslUser})
      for (_TSSLMode mode : {_TSSLMode::_smDisable, _TSSLMode::_smRequire, _TSSLMode::_smVerifyFull}) {
        if (user == env->SslUser && mode == _TSSLMode::_smDisable) continue;
        SCOPED_TRACE(user + " " + zeltest::LibpqModeName(mode));
        ConnSettings s = zeltest::Settings(other, user);
        // verify-full compares this name with the one in the server's certificate, and needs the
        // CA file that WithCA selects in place of a path that does not exist.
        s.Host = "localhost";
        s.Mode = mode;
        s.WithCA = true;
        RecordingWire wire;
        ConnOptions options;
        zeltest::ConnectWire(wire, other, s, options);
        EXPECT_EQ(wire.FMajorServerVersion, release.Major);
        // The number starts with the major release, so 180001 gives "18"; two digits are enough
        // for both servers.
        EXPECT_EQ(zeltest::WireScalar(wire, "SHOW server_version_num").substr(0, 2),
                  std::to_string(release.Major));
        bool tls = mode != _TSSLMode::_smDisable;
        EXPECT_EQ(wire.GetSecureVio() != nullptr, tls);
        EXPECT_EQ(zeltest::WireScalar(wire, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                  tls ? "t" : "f");
        if (user == env->Md5User) {
          EXPECT_TRUE(wire.Used.empty());
        } else {
          ASSERT_EQ(wire.Used.size(), 1u);
          // Channel binding ties the login to a TLS channel, so it takes both TLS and a server
          // that offers it. Release 18 gives stSha256Plus with TLS and stSha256 without; release
          // 10 gives stSha256 either way.
          EXPECT_EQ(wire.Used[0],
                    tls && release.OffersScramPlus ? TScramAuthType::stSha256Plus : TScramAuthType::stSha256);
        }
        // Ends the session while options still exists: it is declared after wire and so is
        // destroyed first.
        wire.Disconnect();
      }
    // A wrong password still fails as the server says.
    ConnSettings s = zeltest::Settings(other, env->Md5User);
    s.Password = "wrong";
    TZelwire30 wire;
    ConnOptions options;
    try {
      zeltest::ConnectWire(wire, other, s, options);
      ADD_FAILURE() << "connected with a wrong password";
    } catch (const EPgError& e) {
      EXPECT_EQ(e.SqlState(), "28P01");
    }
  }
}

using Row = std::vector<std::optional<std::string>>;

// The returned callback keeps a reference to rows, which must therefore outlive every fetch that
// uses it. An empty value reads nothing but is still added, so later columns keep their places.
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

TEST(WireVersions, QueryPathsOnOlderAndNewerServers) {
  ZEL_REQUIRE_SERVER(env);
  const char* sql =
      "SELECT g::int4, (g * 1.5)::numeric, 'h\xc3\xa9' || g, '2024-02-29 12:34:56.5+02'::timestamptz + "
      "g * interval '1 day', CASE WHEN g % 3 = 0 THEN NULL ELSE g::float8 / 7 END, ARRAY[g, NULL]::int4[], "
      "'\\x00ff'::bytea FROM generate_series(1, 40) g";
  for (const char* variable : {"ZEL_PG10_PORT", "ZEL_PG18_PORT"}) {
    SCOPED_TRACE(variable);
    const char* port = std::getenv(variable);
    ASSERT_NE(port, nullptr) << variable << " is not set: run the tests through scripts/test";
    zeltest::ServerEnv other = *env;
    other.Port = std::atoi(port);
    ConnSettings settings = zeltest::Settings(other, env->TrustUser);
    // The oracle asks the server under test, because the text form of some values, such as floats,
    // differs between releases.
    zeltest::PgOracle pq(zeltest::LibpqConnInfo(other, settings));
    std::vector<Row> text = pq.Exec(sql).Rows, binary = pq.ExecBinary(sql).Rows;
    ASSERT_EQ(text.size(), 40u);
    TZelwire30 wire;
    ConnOptions options;
    zeltest::ConnectWire(wire, other, settings, options);
    auto drain = [&wire](const TPgSQLStatementRef& stmt, int32_t block) {
      std::vector<Row> rows;
      auto proc = Collector(rows);
      while (!wire.NoData(*stmt)) wire.FetchStmt(stmt, block, 0, nullptr, proc);
      return rows;
    };
    // Simple, and wrapped in a cursor fetched 15 rows at a time.
    auto simple = std::make_shared<TPgSQLStatement>();
    wire.ExecuteStmt(simple, sql, 1);
    EXPECT_EQ(drain(simple, 25), text) << "simple";
    auto cursor = std::make_shared<TPgSQLStatement>();
    cursor->FFetchAll = false;
    cursor->FFetchSize = 15;
    // No transaction is open here, so the cursor has to outlive the one that declares it to serve
    // the later blocks: 40 rows come as 15, 15 and 10. It then stays until CloseStmt.
    cursor->FWithHold = true;
    wire.ExecuteStmt(cursor, sql, 2);
    EXPECT_EQ(drain(cursor, 15), text) << "cursor";
    wire.CloseStmt(cursor);
    // Extended, text and binary, the portal run in blocks outside a
    // transaction.
    for (int16_t format : {0, 1}) {
      auto stmt = std::make_shared<TPgSQLStatement>();
      stmt->FFetchAll = false;
      stmt->FFetchSize = 15;
      wire.PrepareStmt(stmt, sql, 1, {});
      // PrepareStmt fills FFields and the bind sends the codes, so they can only be set between
      // the two. The query has no parameters, hence the empty bind callback.
      for (size_t i = 0; i < stmt->FFields.Length(); ++i) stmt->FFields[i].FormatCode = format;
      wire.BindExecutePreparedStmt(stmt, {}, false);
      EXPECT_EQ(drain(stmt, 15), format ? binary : text) << "extended, format " << format;
    }
    // Read ahead by the background reader.
    auto ahead = std::make_shared<TPgSQLStatement>();
    wire.ExecuteStmt(ahead, sql, 1);
    TPgSQLReadStream& stream = ahead->ReadStream();
    stream.Reset(&wire);
    stream.SetClientEncoding(*wire.GetNet());
    wire.GetReader().Run(&stream);
    std::vector<Row> read;
    auto proc = Collector(read);
    while (stream.FetchStmt(&wire, 7, nullptr, proc) > 0) {
    }
    EXPECT_EQ(read, text) << "read ahead";
    // COPY IN, and a large object through fast path.
    zeltest::WireScalar(wire, "CREATE TEMP TABLE zel_versions_copy (id int, t text)");
    auto copy = std::make_shared<TPgSQLStatement>();
    wire.ExecuteStmt(copy, "COPY zel_versions_copy FROM STDIN", 4);
    ASSERT_EQ(wire.GetProtocolState(), TPgProtocolState::psCopyIn);
    TPgSQLNet* net = nullptr;
    wire.BeginCopyDataBlock(net);
    // Unlike 2.0 data this has no \. line, as PutCopyEnd ends a 3.0 copy. count(t) leaves out the
    // NULL of the second row, which gives "2/1".
    std::string data = "1\tone\n2\t\\N\n";
    net->WriteBytes(reinterpret_cast<const uint8_t*>(data.data()), 0, static_cast<int32_t>(data.size()));
    wire.EndCopyDataBlock();
    wire.PutCopyEnd();
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT count(*) || '/' || count(t) FROM zel_versions_copy"), "2/1");
    zeltest::WireScalar(wire, "BEGIN");
    uint32_t oid = wire.lo_create(0);
    int32_t fd = wire.lo_open(oid, 0x60000);
    EXPECT_EQ(wire.lo_write(fd, "on every release", 16), 16);
    wire.lo_close(fd);
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT encode(lo_get(" + std::to_string(oid) + "), 'escape')"),
              "on every release");
    zeltest::WireScalar(wire, "ROLLBACK");
    // Comes last so that it covers the whole session: a statement or cursor left by one of the
    // paths above would show up in these counts.
    EXPECT_EQ(zeltest::WireScalar(wire,
                                  "SELECT (SELECT count(*) FROM pg_prepared_statements) || '/' || "
                                  "(SELECT count(*) FROM pg_cursors)"),
              "0/0");
  }
}

}  // namespace
}  // namespace zel
