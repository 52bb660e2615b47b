#include "VqFunctions/VqFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zel;

namespace {

// Runs EncodeUtf8Into into a buffer of DestBytes filled with 0x55, so that
// what is written and what is not can both be seen.
struct Encoded {
  int Result;
  std::string Buffer;
};

Encoded Encode(const std::u16string& text, int destBytes) {
  std::string buf(static_cast<size_t>(destBytes), '\x55');
  int r = EncodeUtf8Into(buf.data(), destBytes, text.data(), static_cast<int>(text.size()));
  return {r, buf};
}

}  // namespace

TEST(EncodeUtf8Into, TruncatesBeforeTheCutCharacter) {
  struct Case {
    std::u16string text;
    int destBytes;
    int result;
    std::string buffer;  // the whole buffer afterwards
  } cases[] = {
      // a and e-acute fill 3 bytes exactly: the zero replaces the lead byte.
      {u"a\u00e9", 3, 2, std::string("a\0\xa9", 3)},
      {u"ab", 2, 2, std::string("a\0", 2)},
      {u"ab", 3, 3, std::string("ab\0", 3)},
      {u"ab", 4, 3, std::string("ab\0\x55", 4)},
      // Exact fit of a three-byte character and of a four-byte one.
      {u"a\u20ac", 4, 2, std::string("a\0\x82\xac", 4)},
      {u"a\U0001F600", 5, 2, std::string("a\0\x9f\x98\x80", 5)},
      // An ASCII last byte goes whole.
      {u"a\U0001F600b", 6, 6, std::string("a\xf0\x9f\x98\x80\0", 6)},
      // Longer than the buffer: the whole characters that fit, then the zero.
      {u"abcdef", 4, 4, std::string("abc\0", 4)},
      {u"a\u20acb", 3, 2, std::string("a\0\x82", 3)},
      {u"\U0001F600\U0001F600", 6, 5, std::string("\xf0\x9f\x98\x80\0\x9f", 6)},
      {u"\u00e9", 1, 1, std::string("\0", 1)},
      // Empty text still gets its zero.
      {u"", 2, 1, std::string("\0\x55", 2)},
      // A lone surrogate becomes U+FFFD.
      {u"\xd800", 8, 4, std::string("\xef\xbf\xbd\0\x55\x55\x55\x55", 8)},
  };
  for (const auto& c : cases) {
    Encoded e = Encode(c.text, c.destBytes);
    EXPECT_EQ(e.Result, c.result) << c.destBytes;
    EXPECT_EQ(e.Buffer, c.buffer) << c.destBytes;
  }
}

TEST(EncodeUtf8Into, AnswersTheSizeNeededAndThatSizeHoldsTheText) {
  std::u16string text = u"x\u00e9\u20ac\U0001F600";  // 1 + 2 + 3 + 4 bytes
  const int n = static_cast<int>(text.size());
  EXPECT_EQ(EncodeUtf8Into(nullptr, 0, text.data(), n), 11);
  EXPECT_EQ(EncodeUtf8Into(nullptr, 100, text.data(), n), 11);
  char untouched = 'q';
  EXPECT_EQ(EncodeUtf8Into(&untouched, 0, text.data(), n), 11);
  EXPECT_EQ(untouched, 'q');
  EXPECT_EQ(EncodeUtf8Into(&untouched, 1, nullptr, 5), 0);
  EXPECT_EQ(EncodeUtf8Into(nullptr, 0, nullptr, 5), 0);

  std::string buf(11, '\x55');
  ASSERT_EQ(EncodeUtf8Into(buf.data(), 11, text.data(), n), 11);
  EXPECT_EQ(buf, std::string("x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0", 11));
}

TEST(DecodeUtf8Into, NeverSplitsASurrogatePair) {
  const std::string smile = "a\xf0\x9f\x98\x80";  // a and U+1F600
  struct Case {
    std::string bytes;
    int destChars;
    int result;
    std::u16string buffer;
  } cases[] = {
      {smile, 3, 2, std::u16string(u"a\0\xde00", 3)},  // the pair exactly fills: both go
      {smile, 2, 2, std::u16string(u"a\0", 2)},        // cut inside the pair
      {smile, 4, 4, std::u16string(u"a\xd83d\xde00\0", 4)},
      {"abc", 2, 2, std::u16string(u"a\0", 2)},
      {"abc", 3, 3, std::u16string(u"ab\0", 3)},
      {"\xf0\x9f\x98\x80", 2, 1, std::u16string(u"\0\xde00", 2)},
      {"a\xff"
       "b",
       4, 4,
       std::u16string(u"a\xfffd"
                      u"b\0",
                      4)},  // invalid byte
  };
  for (const auto& c : cases) {
    std::u16string buf(static_cast<size_t>(c.destChars), u'\x5555');
    int r = DecodeUtf8Into(buf.data(), c.destChars, c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(r, c.result) << c.bytes << " " << c.destChars;
    EXPECT_EQ(buf, c.buffer) << c.bytes << " " << c.destChars;
  }
  EXPECT_EQ(DecodeUtf8Into(nullptr, 0, smile.data(), 5), 4);  // a, the pair, the zero
  EXPECT_EQ(DecodeUtf8Into(nullptr, 0, nullptr, 5), 0);
  char16_t one = u'q';
  EXPECT_EQ(DecodeUtf8Into(&one, 1, "", 0), 1);
  EXPECT_EQ(one, u'\0');
}

TEST(EncodeUtf8, WholeStrings) {
  EXPECT_EQ(EncodeUtf8(u""), "");
  EXPECT_EQ(EncodeUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(EncodeUtf8(u"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(DecodeUtf8(""), u"");
  EXPECT_EQ(DecodeUtf8("\xf0\x9f\x98\x80z"), u"\U0001F600z");
  // A string with embedded zeros keeps them.
  EXPECT_EQ(EncodeUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(DecodeUtf8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(SwapByteOrder16, SwapsWholeUnitsOnly) {
  const std::string in = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
  struct Case {
    int count;
    std::string expected;
  } cases[] = {
      {0, in},
      {1, in},
      {2, "\x02\x01\x03\x04\x05\x06\x07\x08\x09"},
      {6, "\x02\x01\x04\x03\x06\x05\x07\x08\x09"},
      {7, "\x02\x01\x04\x03\x06\x05\x07\x08\x09"},
      {9, "\x02\x01\x04\x03\x06\x05\x08\x07\x09"},
  };
  for (const auto& c : cases) {
    // In place, at an odd (unaligned) address.
    std::string buf = "_" + in;
    SwapByteOrder16(buf.data() + 1, c.count);
    EXPECT_EQ(buf.substr(1), c.expected) << c.count;
    // Into another buffer: bytes past the swapped units are not written.
    std::string dest(in.size(), '_');
    SwapByteOrder16To(in.data(), dest.data(), c.count);
    int swapped = c.count & ~1;
    EXPECT_EQ(dest.substr(0, static_cast<size_t>(swapped)),
              c.expected.substr(0, static_cast<size_t>(swapped)));
    EXPECT_EQ(dest.substr(static_cast<size_t>(swapped)),
              std::string(in.size() - static_cast<size_t>(swapped), '_'));
  }
}

TEST(PtrOffset, AdvancesByBytes) {
  char buf[16];
  EXPECT_EQ(PtrOffset(static_cast<void*>(buf), int32_t{5}), buf + 5);
  EXPECT_EQ(PtrOffset(static_cast<void*>(buf + 8), int64_t{-8}), buf);
  EXPECT_EQ(PtrOffset(static_cast<const void*>(buf), int64_t{15}), buf + 15);
}
