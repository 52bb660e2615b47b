/*
 * Passes integers, pointers, strings and doubles through raw memory or bit patterns and compares
 * what comes back, with fixed bytes or bits where the layout matters. Each block obtained from a
 * Marshal allocation or string call is given back with FreeHGlobal in the same test. The last test
 * covers the UTF-16 string builder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "CLRClasses/CLRClasses.h"
#include "rtl/Exceptions.h"

using namespace zel;

// Each value written at every offset of a block (most of them misaligned
// for its type) reads back the same, lies little-endian in the bytes
// (x86 and ARM both), and leaves the bytes around it alone.
TEST(Marshal, ReadsAndWritesAtAnyOffset) {
  constexpr int blockSize = 32;
  auto* block = static_cast<uint8_t*>(Marshal::AllocHGlobal(blockSize));
  // Only compared as a value, never dereferenced.
  void* ptrValue = block + 5;
  // The widest fixed-size value takes eight bytes and one guard byte follows it: at the last
  // offset, 23, the value ends at 30 and the guard is byte 31.
  for (int offset = 0; offset <= blockSize - 9; ++offset) {
    SCOPED_TRACE(offset);
    // Filled once per offset, so the writes below must go from narrow to wide. After an eight-byte
    // write, the byte behind a shorter value would no longer be 0xEE.
    std::memset(block, 0xEE, blockSize);
    auto expectBytes = [&](std::initializer_list<uint8_t> bytes) {
      int i = 0;
      for (uint8_t b : bytes) EXPECT_EQ(block[offset + i++], b) << "byte " << i - 1;
      EXPECT_EQ(block[offset + i], 0xEE);
      if (offset > 0) {
        EXPECT_EQ(block[offset - 1], 0xEE);
      }
    };
    Marshal::WriteByte(block, offset, 0x81);
    expectBytes({0x81});
    EXPECT_EQ(Marshal::ReadByte(block, offset), 0x81);

    Marshal::WriteInt16(block, offset, -2);
    expectBytes({0xFE, 0xFF});
    EXPECT_EQ(Marshal::ReadInt16(block, offset), -2);
    EXPECT_EQ(Marshal::ReadUInt16(block, offset), 0xFFFE);
    Marshal::WriteUInt16(block, offset, 0xA1B2);
    expectBytes({0xB2, 0xA1});
    EXPECT_EQ(Marshal::ReadUInt16(block, offset), 0xA1B2);

    Marshal::WriteInt32(block, offset, -0x12345678);
    // The two's complement of 0x12345678 is 0xEDCBA988, stored low byte first.
    expectBytes({0x88, 0xA9, 0xCB, 0xED});
    EXPECT_EQ(Marshal::ReadInt32(block, offset), -0x12345678);

    Marshal::WriteInt64(block, offset, INT64_MIN + 0x0102030405060708);
    expectBytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81});
    EXPECT_EQ(Marshal::ReadInt64(block, offset), INT64_MIN + 0x0102030405060708);

    // The width of a pointer depends on the platform, so it is only read back and not compared
    // byte by byte.
    Marshal::WriteIntPtr(block, offset, ptrValue);
    EXPECT_EQ(Marshal::ReadIntPtr(block, offset), ptrValue);
    EXPECT_EQ(Marshal::ReadIntPtr(static_cast<uint8_t*>(block) + offset), ptrValue);
  }
  Marshal::FreeHGlobal(block);
  // A block of zero bytes can be requested and freed like any other.
  Marshal::FreeHGlobal(Marshal::AllocHGlobal(0));
  EXPECT_THROW(Marshal::AllocHGlobal(-1), EArgumentOutOfRangeException);
}

TEST(Marshal, StringsThroughUnmanagedMemory) {
  // The explicit length keeps the zero in the middle and the text behind it.
  const std::string ansi("caf\xE9\0tail", 9);
  void* a = Marshal::StringToHGlobalAnsi(ansi);
  EXPECT_EQ(Marshal::PtrToStringAnsi(a, 9), ansi);
  EXPECT_EQ(Marshal::PtrToStringAnsi(a), "caf\xE9");  // to the first zero
  EXPECT_EQ(Marshal::ReadByte(a, 9), 0);              // terminated
  Marshal::FreeHGlobal(a);

  const WideString wide = u"\u00e9\U0001F600x";
  void* w = Marshal::StringToHGlobalUni(wide);
  // Lengths count UTF-16 characters: one, a surrogate pair and one make four, so the terminator
  // lies at byte 8.
  EXPECT_EQ(Marshal::PtrToStringUni(w, 4), wide);
  EXPECT_EQ(Marshal::PtrToStringUni(w), wide);
  EXPECT_EQ(Marshal::ReadUInt16(w, 8), 0);
  EXPECT_EQ(Marshal::PtrToStringUni(w, 1), u"\u00e9");
  Marshal::FreeHGlobal(w);

  // At an odd address too.
  char odd[16] = {};
  // Six bytes are the two characters and the terminating zero.
  std::memcpy(odd + 1, u"ab", 6);
  EXPECT_EQ(Marshal::PtrToStringUni(odd + 1), u"ab");

  // A null pointer gives an empty string even when a length is asked for.
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr, 5), "");
  EXPECT_EQ(Marshal::PtrToStringUni(nullptr), u"");
  EXPECT_THROW(Marshal::PtrToStringAnsi(odd, -1), EArgumentOutOfRangeException);
  EXPECT_THROW(Marshal::PtrToStringUni(odd, -1), EArgumentOutOfRangeException);
}

TEST(BitConverter, DoublesAndTheirBits) {
  struct Case {
    double value;
    uint64_t bits;  // IEEE 754 binary64
  } cases[] = {
      {1.0, 0x3FF0000000000000},
      {-2.5, 0xC004000000000000},
      {0.0, 0},
      {-0.0, 0x8000000000000000},
      {std::numeric_limits<double>::infinity(), 0x7FF0000000000000},
      {std::numeric_limits<double>::denorm_min(), 1},
      {0.1, 0x3FB999999999999A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(static_cast<uint64_t>(BitConverter::DoubleToInt64Bits(c.value)), c.bits);
    double back = BitConverter::Int64BitsToDouble(static_cast<int64_t>(c.bits));
    // Compares bytes because 0.0 == -0.0 holds and would hide a lost sign.
    EXPECT_EQ(std::memcmp(&back, &c.value, 8), 0);
  }
  // A NaN's payload survives both ways.
  double nan = BitConverter::Int64BitsToDouble(0x7FF8000000000123);
  EXPECT_TRUE(std::isnan(nan));
  // A NaN is not equal even to itself, so the bits are compared.
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(nan), 0x7FF8000000000123);
}

TEST(WideStringBuilder, AppendsCharactersAndText) {
  WideStringBuilder b(4);
  EXPECT_GE(b.GetCapacity(), 4u);
  b.Append(u'(').Append(u"1,").Append("\xC3\xA9\xF0\x9F\x98\x80").Append(u')');
  // 0xFF cannot occur in UTF-8 and is appended as U+FFFD.
  b.Append("\xFF");
  EXPECT_EQ(b.ToString(), u"(1,\u00e9\U0001F600)\uFFFD");
  EXPECT_EQ(b.GetLength(), 8u);
  WideString many;
  // Goes far past the capacity of four asked for, so the text must survive growth.
  for (int i = 0; i < 1000; ++i) {
    b.Append(static_cast<char16_t>(u'a' + i % 26));
    many.push_back(static_cast<char16_t>(u'a' + i % 26));
  }
  EXPECT_EQ(b.ToString().substr(8), many);
}
