// Fast-path calls and large objects against the scratch cluster, checked
// with the server's own lo_get and lo_from_bytea.
#include <gtest/gtest.h>

#include <vector>

#include "WireTestSupport.h"
#include "support/SqlState.h"

namespace zel {
namespace {

class WireFastPath : public ::testing::Test {
protected:
  void SetUp() override {
    Env = zeltest::Server();
    ASSERT_NE(Env, nullptr);
    zeltest::ConnectWire(Wire, *Env, zeltest::Settings(*Env, Env->TrustUser), Options);
  }
  std::string Scalar(const std::string& sql) { return zeltest::WireScalar(Wire, sql); }
  // Scans of pg_proc in the open transaction.
  int ProcScans() {
    return std::stoi(Scalar(
        "SELECT seq_scan + coalesce(idx_scan, 0) FROM pg_stat_xact_sys_tables WHERE relname = 'pg_proc'"));
  }

  const zeltest::ServerEnv* Env = nullptr;
  TZelwire30 Wire;
  zeltest::ConnOptions Options;
};

TEST_F(WireFastPath, LargeObjectsEqualTheServersOwnFunctions) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 7 + i / 251) & 0xff);
  Scalar("BEGIN");
  uint32_t oid = Wire.lo_create(0);
  ASSERT_NE(oid, 0u);
  int32_t fd = Wire.lo_open(oid, 0x60000);
  for (size_t at = 0; at < data.size(); at += 65536) {
    auto n = static_cast<int32_t>(std::min<size_t>(65536, data.size() - at));
    EXPECT_EQ(Wire.lo_write(fd, data.data() + at, n), n);
  }
  EXPECT_EQ(Wire.lo_tell(fd), 300000);
  // What looking at the count costs, then the count across calls of
  // functions the server has looked up already: no catalog lookup of ours
  // runs again.
  int before = ProcScans();
  int scans = ProcScans();
  EXPECT_EQ(Wire.lo_tell(fd), 300000);
  EXPECT_NE(Wire.lo_open(oid, 0x40000), fd);
  EXPECT_EQ(ProcScans() - scans, scans - before);
  // The server's own reading of what we wrote.
  EXPECT_EQ(Scalar("SELECT md5(lo_get(" + std::to_string(oid) + "))"), Scalar("SELECT md5(decode('" + [&] {
              static const char digits[] = "0123456789abcdef";
              std::string hex;
              for (unsigned char c : data) (hex += digits[c >> 4]) += digits[c & 15];
              return hex;
            }() + "', 'hex'))"));
  // Reads near the end return what is left, then nothing.
  EXPECT_EQ(Wire.lo_lseek(fd, -10, 2), 299990);
  std::vector<char> buffer(100, '\x55');
  EXPECT_EQ(Wire.lo_read(fd, buffer.data(), 100), 10);
  EXPECT_EQ(std::string(buffer.data(), 10), data.substr(299990));
  EXPECT_EQ(Wire.lo_read(fd, buffer.data(), 100), 0);
  EXPECT_EQ(Wire.lo_truncate(fd, 1000), 0);
  EXPECT_EQ(Wire.lo_close(fd), 0);
  EXPECT_EQ(Scalar("SELECT length(lo_get(" + std::to_string(oid) + "))"), "1000");
  EXPECT_EQ(Wire.lo_unlink(oid), 1);
  Scalar("COMMIT");

  // An object the server made, read through fast path.
  Scalar("BEGIN");
  auto made = static_cast<uint32_t>(std::stoul(Scalar("SELECT lo_from_bytea(0, '\\x00010203feff')")));
  fd = Wire.lo_open(made, 0x40000);
  EXPECT_EQ(Wire.lo_read(fd, buffer.data(), 100), 6);
  EXPECT_EQ(std::string(buffer.data(), 6), std::string("\x00\x01\x02\x03\xfe\xff", 6));
  Wire.lo_close(fd);
  Wire.lo_unlink(made);
  Scalar("COMMIT");
}

TEST_F(WireFastPath, ErrorsAndResultsLongerThanTheBuffer) {
  // A descriptor that is not open: the server's error, the connection goes on.
  Scalar("BEGIN");
  EXPECT_THAT([&] { Wire.lo_read(12345, nullptr, 10); }, zeltest::ThrowsSqlState<EPgError>("42704"));
  Scalar("ROLLBACK");
  // A buffer result longer than the caller's buffer fills the buffer only.
  TPgSQLResultSet rs(&Wire);
  rs.Open("SELECT 'pg_catalog.repeat(text, integer)'::regprocedure::oid");
  auto repeat = static_cast<uint32_t>(std::stoul(rs.GetValue(0, 0)));
  std::string text = "ab";
  TPgSQLFuncParam arg;
  arg.DataType = TPgSQLFuncDataType::fdtBuffer;
  arg.Size = 2;
  arg.VPointer = text.data();
  TPgSQLFuncParam count;
  count.Size = 4;
  count.VInteger = 1000;
  std::vector<char> buffer(64 + 16, '\x55');
  TPgSQLFuncParam result;
  result.DataType = TPgSQLFuncDataType::fdtBuffer;
  result.VPointer = buffer.data();
  result.Capacity = 64;
  EXPECT_THROW(Wire.CallServerFunc(repeat, {arg, count}, result), EPgError);
  EXPECT_EQ(result.Size, 2000);
  std::string head;
  for (int i = 0; i < 32; ++i) head += "ab";
  EXPECT_EQ(std::string(buffer.data(), 64), head);
  EXPECT_EQ(std::string(buffer.data() + 64, 16), std::string(16, '\x55'));
  EXPECT_EQ(Scalar("SELECT 3"), "3");
  // A 2-byte integer result reads unsigned.
  rs.Open("SELECT 'pg_catalog.int2(integer)'::regprocedure::oid");
  EXPECT_EQ(Wire.CallServerFuncInt(static_cast<uint32_t>(std::stoul(rs.GetValue(0, 0))), {-2}), 65534);
}

}  // namespace
}  // namespace zel
