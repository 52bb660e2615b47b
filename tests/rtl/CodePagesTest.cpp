#include "rtl/CodePages.h"

#include <gtest/gtest.h>

using namespace zel;

TEST(CodePages, RoundTripsAndRefusesLoss) {
  struct Case {
    uint32_t cp;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, u"caf\u00e9 \u20ac", "caf\xe9 \x80"},
      {1251, u"\u0416", "\xc6"},
      {20866, u"\u0416", "\xf6"},
      {932, u"\u65e5\u672c", "\x93\xfa\x96\x7b"},
      {65001, u"\U0001F600", "\xf0\x9f\x98\x80"},
      {28605, u"\u20ac", "\xa4"},
      {1200, u"A", std::string("A\0", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnicodeToCodePage(c.cp, c.text), c.bytes) << c.cp;
    EXPECT_EQ(CodePageToUnicode(c.cp, c.bytes), c.text) << c.cp;
  }
  EXPECT_THROW(UnicodeToCodePage(1252, u"\u0416"), EEncodingError);  // not in 1252
  EXPECT_THROW(CodePageToUnicode(65001, "\xc3"), EEncodingError);    // truncated
  EXPECT_THROW(CodePageToUnicode(12345, "a"), EEncodingError);       // unknown page
  EXPECT_EQ(Utf8ToCodePage(1252, "\xc3\xa9"), "\xe9");
  EXPECT_EQ(CodePageToUtf8(1252, "\xe9"), "\xc3\xa9");
  EXPECT_EQ(CodePageCharset(9999), nullptr);
}
