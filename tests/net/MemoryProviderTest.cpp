// Reading values from bytes in memory as from the connection.
#include <gtest/gtest.h>

#include "net/PgSQLNet.h"

namespace zel {
namespace {

TEST(MemoryProvider, BigEndianNumbersStringsAndBounds) {
  const uint8_t bytes[] = {0xFF, 0xFE,                                      // word / int16 -2
                           0xFF, 0xFF, 0xFF, 0xFE,                          // int32 -2
                           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // int64 2^32 + 2
                           0xC0, 0x00, 0x00, 0x00,                          // float -2.0
                           0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // double 1.5
                           'a',  'b',  0x00,                                // C string
                           0xE9, 'x'};                                      // LATIN1 text
  // Each read moves the position on, so the reads below must keep the order of the bytes above.
  TPgMemoryBufferProvider p(bytes, sizeof bytes, false, 28591);
  EXPECT_EQ(p.ReadInt16(), -2);
  EXPECT_EQ(p.ReadInt32(), -2);
  EXPECT_EQ(p.ReadInt64(), (int64_t(1) << 32) + 2);
  EXPECT_EQ(p.ReadSingle(), -2.0f);
  EXPECT_EQ(p.ReadDouble(), 1.5);
  int32_t length = -1;
  // The closing zero is consumed but not counted: length is 2, and the next read starts at 0xE9.
  TBytes s = p.ReadStringAsBytes(length);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(String(s.begin(), s.end()), "ab");
  // Two LATIN1 bytes become three of UTF-8, as 0xE9 turns into C3 A9.
  EXPECT_EQ(p.ReadString(2), "\xC3\xA9x");
  EXPECT_EQ(p.Remaining(), 0u);
  EXPECT_THROW(p.ReadByte(), EPgError);
  p.Reset(bytes, 3);
  EXPECT_EQ(p.ReadWord(), 0xFFFE);
  EXPECT_THROW(p.ReadInt32(), EPgError);  // only one byte left
  // The failed four-byte read took nothing, so the position still stands after the word.
  EXPECT_EQ(p.Position(), 2u);
  const uint8_t unterminated[] = {'a', 'b'};
  p.Reset(unterminated, 2);
  length = -1;
  // Without a zero byte the search stops at the end of the buffer and raises.
  EXPECT_THROW(p.ReadStringAsBytes(length), EPgError);
}

}  // namespace
}  // namespace zel
