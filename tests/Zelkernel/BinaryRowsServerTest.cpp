// Composite values in binary against the server: a row written in binary
// is byte for byte the server's record_send of the same row, and the
// server's record_send read back gives each attribute as the server shows
// it, PostGIS attributes as geometry objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zeltypemap.h"
#include "support/TestBytes.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;

std::string Hex(const std::string& bytes) { return zeltest::Hex(zeltest::Bytes(bytes)); }

class BinaryRows : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    setenv("TZ", "UTC", 1);
    tzset();
    FOracle = std::make_unique<PgOracle>();
    // A schema of this process's own: the cases run in parallel.
    FSchema = "bc_" + std::to_string(getpid());
    ASSERT_TRUE(FOracle->Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE").Ok);
    ASSERT_TRUE(FOracle->Exec("CREATE SCHEMA " + FSchema).Ok);
    ASSERT_TRUE(FOracle->Exec("SET search_path = " + FSchema + ", public").Ok);
    ASSERT_TRUE(FOracle
                    ->Exec("CREATE TYPE bc_row AS (i int4, f real, t varchar(5), n numeric, ts timestamp, "
                           "b bool, m money, g geometry, d date, j jsonb, w text)")
                    .Ok);
    ASSERT_TRUE(FOracle->Exec("CREATE TYPE bc_outer AS (id int8, r bc_row)").Ok);
    ASSERT_TRUE(FOracle->Exec("CREATE TYPE bc_bits AS (b bit(5), v varbit(20), p point, c circle)").Ok);
    ASSERT_TRUE(FOracle->Exec("CREATE TYPE bc_net AS (a inet, b inet, c cidr, d macaddr, e macaddr8)").Ok);
    ASSERT_TRUE(
        FOracle->Exec("CREATE TYPE bc_arr AS (a text[], b int4[], c bool[], d int8[], e varchar[], f int2[])")
            .Ok);
    // bc_row with a longer text attribute.
    ASSERT_TRUE(FOracle
                    ->Exec("CREATE TYPE bc_wide AS (i int4, f real, t varchar(50), n numeric, ts timestamp, "
                           "b bool, m money, g geometry, d date, j jsonb, w text)")
                    .Ok);
    FOracle->Exec("SET TimeZone = 'UTC'");
    FConn = MakeConnection(*env, env->Admin);
    FConn->SetProp(prEnableComposites, true);
    FConn->SetProp(prEnableZelgeo, true);
    FConn->Connect("");
    FRowType = FConn->GetTypes()->GetRowType(TypeOID("bc_row"));
    ASSERT_TRUE(FRowType && FRowType->GetIsDescribed());
    ASSERT_EQ(FRowType->GetAttributeCount(), 11);
  }

  void TearDown() override {
    if (FOracle) FOracle->Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
  }

  // A row of type read from the bytes of a binary record; every byte must be
  // taken.
  TSharedRef<TPgRow> ReadRow(const std::string& bytes, TPgRowType* type) {
    auto row = MakeShared<TPgRow>(type);
    alignas(8) uint8_t slot[8];
    Marshal::WritePtr(slot, 0, row->GetGCHandle());
    TPgMemoryBufferProvider source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    int32_t size = static_cast<int32_t>(bytes.size());
    TPgBinaryConverter::ReadValue(source, size, slot, dtObject, dtObject, false, FConn.get(), -1, "payload");
    EXPECT_EQ(source.Remaining(), 0u);
    return row;
  }

  uint32_t TypeOID(const std::string& name) {
    return static_cast<uint32_t>(std::stoul(FOracle->Exec("SELECT '" + name + "'::regtype::oid").Scalar()));
  }

  std::string ServerBytes(const std::string& literal, const std::string& type = "bc_row") {
    return zeltest::BinaryScalar(*FOracle, "SELECT $1::" + type, {literal});
  }

  std::unique_ptr<PgOracle> FOracle;
  std::unique_ptr<TPgSQLConnection> FConn;
  TPgRowType* FRowType = nullptr;
  std::string FSchema;
};

constexpr const char* Literal =
    "(42,1.25,abc,-12.5,\"2024-02-29 13:45:56\",t,12.34,0101000020E6100000000000000000F03F0000000000000040,"
    "2024-01-01,\"{\"\"a\"\": 1}\",\"h\xc3\xa9llo\")";

TEST_F(BinaryRows, WrittenInBinaryEqualTheServersRecord) {
  // Every attribute goes in binary (the float4 as its four bytes, the
  // geometry as EWKB, jsonb with its version byte).
  TPgSQLNet net;
  TPgBinaryConverter::WriteValue(Variant(Literal), net, dtObject, dtObject, FRowType, FConn.get(), true);
  const TBytes& buf = net.GetWriteBuffer();
  std::string ours(buf.begin() + 4, buf.end());
  EXPECT_EQ(Hex(ours), Hex(ServerBytes(Literal)));
  // With a NULL attribute, and as the attribute of another row.
  std::string withNull = "(7,,,,,,,,,,)";
  TPgSQLNet nulls;
  TPgBinaryConverter::WriteValue(Variant(withNull), nulls, dtObject, dtObject, FRowType, FConn.get(), true);
  EXPECT_EQ(Hex(std::string(nulls.GetWriteBuffer().begin() + 4, nulls.GetWriteBuffer().end())),
            Hex(ServerBytes(withNull)));
}

TEST_F(BinaryRows, ReadFromTheServersRecordGiveItsAttributes) {
  TSharedRef<TPgRow> row = ReadRow(ServerBytes(Literal), FRowType);
  EXPECT_EQ(row->GetAttrValue("i").AsInteger(), 42);
  EXPECT_EQ(row->GetAttrValue("f").AsDouble(), 1.25);
  EXPECT_EQ(row->GetAttrAsString("t"), "abc");
  EXPECT_EQ(row->GetAttrAsString("w"), "h\xc3\xa9llo");
  EXPECT_EQ(row->GetAttrValue("b").AsBoolean(), true);
  EXPECT_EQ(row->GetAttrValue("m").AsCurrency().Scaled, 123400);
  // The geometry attribute is a geometry object holding the server's value.
  TZelgeoGeometry* g = row->GetAsZelgeo("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetAsBinary(), "0101000020E6100000000000000000F03F0000000000000040");
  EXPECT_TRUE(row->GetAttrIsNull("i") == false && row->GetAttrIsNull("d") == false);

  // A NULL attribute is flagged and the others read on.
  TSharedRef<TPgRow> row2 = ReadRow(ServerBytes("(7,,,,,,,,,,)"), FRowType);
  EXPECT_EQ(row2->GetAttrValue("i").AsInteger(), 7);
  EXPECT_TRUE(row2->GetAttrIsNull("t"));
  EXPECT_TRUE(row2->GetAttrIsNull("g"));
}

TEST_F(BinaryRows, TextLongerThanItsSlotKeepsWhatFits) {
  // bc_row.t is varchar(5); a row of the same shape with a longer text
  // (a type changed since it was described) holds more.
  const std::string text =
      "abc\xc3\xa9\xc3\xa9xyz0123456789\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9!";
  TSharedRef<TPgRow> row = ReadRow(ServerBytes("(1,," + text + ",,,,,,,,)", "bc_wide"), FRowType);
  // What fits the slot, in whole characters.
  std::string t = row->GetAttrAsString("t");
  const TAttribute* attr = FRowType->GetAttribute("t");
  EXPECT_LE(t.size(), size_t(attr->Size - 2));
  EXPECT_GE(t.size(), size_t(attr->Size - 3));
  EXPECT_LT(t.size(), text.size());
  EXPECT_EQ(text.rfind(t, 0), 0u) << t;
  EXPECT_EQ(row->GetAttrValue("i").AsInteger(), 1);
}

TEST_F(BinaryRows, RecordsOfAnotherShapeRaiseNamingTheColumn) {
  std::string bytes = ServerBytes("(1,)", "bc_outer");
  // Read as bc_row: two attributes where eleven are described.
  EXPECT_THAT([&] { ReadRow(bytes, FRowType); },
              ::testing::ThrowsMessage<EConvertError>(::testing::HasSubstr("Column \"payload\"")));
  // An attribute length past the value.
  std::string good = ServerBytes(Literal);
  good[8] = char(0x7F);  // the first attribute's length, high byte
  EXPECT_THAT([&] { ReadRow(good, FRowType); },
              ::testing::ThrowsMessage<EConvertError>(::testing::HasSubstr("runs past the value")));
}

// A uuid attribute reads from the server's binary record into its text slot
// and goes back as the same 16 bytes.
TEST_F(BinaryRows, UuidAttributesReadAndWriteTheirBytes) {
  ASSERT_TRUE(FOracle->Exec("CREATE TYPE bc_ids AS (u uuid, n int4)").Ok);
  auto type = MakeShared<TPgRowType>();
  ASSERT_TRUE(type->Describe(FConn.get(), FSchema + ".bc_ids"));
  const std::string literal = "(a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11,3)";
  TSharedRef<TPgRow> row = ReadRow(ServerBytes(literal, "bc_ids"), type.Get());
  // in braces when the connection asks for them, as a uuid column is
  const std::string uuid = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
  EXPECT_EQ(row->GetAttrAsString("u"), FConn->FUuidWithBraces ? "{" + uuid + "}" : uuid);
  EXPECT_EQ(row->GetAttrValue("n").AsInteger(), 3);
  TPgSQLNet net;
  TPgBinaryConverter::WriteValue(Variant(row->GetAsString()), net, dtObject, dtObject, type.Get(),
                                 FConn.get(), true);
  const TBytes& buf = net.GetWriteBuffer();
  EXPECT_EQ(Hex(std::string(buf.begin() + 4, buf.end())), Hex(ServerBytes(literal, "bc_ids")));
}

TEST_F(BinaryRows, AttributesKeptAsTextShowTheServersText) {
  // Bit strings, and geometric values while they are not objects, are text
  // in the row: the text of their binary form is the server's.
  TPgRowType* type = FConn->GetTypes()->GetRowType(TypeOID("bc_bits"));
  ASSERT_TRUE(type && type->GetIsDescribed());
  const std::string literal = "(10110,1000000001111,\"(1.5,-2)\",\"<(1,2),0.25>\")";
  TSharedRef<TPgRow> row = ReadRow(ServerBytes(literal, "bc_bits"), type);
  for (const char* name : {"b", "v", "p", "c"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(row->GetAttrAsString(name),
              FOracle->Exec("SELECT ('" + literal + "'::bc_bits)." + name + "::text").Scalar());
  }
}

TEST_F(BinaryRows, AttributesKeptAsTextAreWrittenInTheirBinaryForm) {
  TPgRowType* type = FConn->GetTypes()->GetRowType(TypeOID("bc_bits"));
  ASSERT_TRUE(type && type->GetIsDescribed());
  for (const std::string literal : {"(10110,1000000001111,\"(1.5,-2)\",\"<(1,2),0.25>\")", "(00000,,,)"}) {
    SCOPED_TRACE(literal);
    TPgSQLNet net;
    TPgBinaryConverter::WriteValue(Variant(literal), net, dtObject, dtObject, type, FConn.get(), true);
    const TBytes& buf = net.GetWriteBuffer();
    EXPECT_EQ(Hex(std::string(buf.begin() + 4, buf.end())), Hex(ServerBytes(literal, "bc_bits")));
  }
}

TEST_F(BinaryRows, NetworkAddressAttributesShowTheServersText) {
  TPgRowType* type = FConn->GetTypes()->GetRowType(TypeOID("bc_net"));
  ASSERT_TRUE(type && type->GetIsDescribed());
  const std::string literal =
      "(192.168.1.5/24,\"2001:db8::ff00:42:8329\",10.1.0.0/16,08:00:2b:01:02:03,08:00:2b:01:02:03:04:05)";
  TSharedRef<TPgRow> row = ReadRow(ServerBytes(literal, "bc_net"), type);
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(row->GetAttrAsString(name),
              FOracle->Exec("SELECT ('" + literal + "'::bc_net)." + name).Scalar());
  }
}

TEST_F(BinaryRows, ArrayAttributesShowTheServersText) {
  TPgRowType* type = FConn->GetTypes()->GetRowType(TypeOID("bc_arr"));
  ASSERT_TRUE(type && type->GetIsDescribed());
  const std::string literals[] = {
      "(\"{plain,\"\"with "
      "space\"\",\"\"\"\",NULL,\"\"NULL\"\",\"\"a,b\"\",\"\"q\\\\\"\"\"\",\"\"x\\\\\\\\y\"\"}\","
      "\"[0:1]={-2147483648,NULL}\",\"{{t,f},{f,t}}\",{},\"{\"\"{}\"\",h\xc3\xa9}\",\"[-3:-3][2:3]={{7,-7}}"
      "\")",
      "(,,,,,)"};
  for (const std::string& literal : literals) {
    SCOPED_TRACE(literal);
    TSharedRef<TPgRow> row = ReadRow(ServerBytes(literal, "bc_arr"), type);
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      SCOPED_TRACE(name);
      zeltest::PgResult r = FOracle->Exec("SELECT ($1::bc_arr)." + std::string(name), {literal});
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(row->GetAttrIsNull(name), !r.Rows[0][0]);
      if (r.Rows[0][0]) {
        EXPECT_EQ(row->GetAttrAsString(name), *r.Rows[0][0]);
      }
    }
  }
  // Bad array headers: too many dimensions, another element type, a
  // dimension past the value.
  const std::string good = ServerBytes("({a},,,,,)", "bc_arr");
  for (auto [at, byte] : {std::pair<size_t, char>{15, 7}, {23, 0x17}, {24, 0x7F}}) {
    std::string bad = good;
    bad[at] = byte;
    EXPECT_THAT([&] { ReadRow(bad, type); },
                ::testing::ThrowsMessage<EConvertError>(::testing::HasSubstr("Column \"payload\"")))
        << at;
  }
}

}  // namespace
}  // namespace zel
