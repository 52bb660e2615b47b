/*
 * Tests conversions between Unicode and numbered code pages, where lossy, broken or unknown input
 * must raise or return false and not yield a substitute. The strict UTF-8 and UTF-16 converters
 * are compared with iconv: the helpers carry the same text through the charset functions, and both
 * sides must accept the same strings and give the same result. Later tests reuse converters kept
 * between calls, first in sequence and then from several threads, and measure the widest character
 * a page writes.
 */
#include "rtl/CodePages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <random>
#include <thread>
#include <vector>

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
  // Each pair must hold in both directions; the 1200 entry gives its length because its second
  // byte is zero.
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

namespace {

// glibc's own UTF-8 and UTF-16 conversions, as the oracle for the native ones.
std::optional<std::u16string> IconvUtf8ToUtf16(std::string_view utf8) {
  std::string raw;
  if (!TryUtf8ToCharset("UTF-16LE", utf8, raw)) return std::nullopt;
  std::u16string out(raw.size() / 2, u'\0');
  // Two bytes make one unit, low byte first. Where char is signed, the casts to uint8_t keep a
  // byte above 0x7F from becoming negative and spoiling the high half.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] =
        static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
  return out;
}

std::optional<std::string> IconvUtf16ToUtf8(std::u16string_view text) {
  std::string raw, out;
  // The units are spelled out low byte first to match UTF-16LE on any host.
  for (char16_t c : text) {
    raw += static_cast<char>(c & 0xFF);
    raw += static_cast<char>(c >> 8);
  }
  if (!TryCharsetToUtf8("UTF-16LE", raw, out)) return std::nullopt;
  return out;
}

}  // namespace

TEST(NativeUnicode, Utf8AsStrictAsIconv) {
  const std::string cases[] = {
      "",
      "plain",
      "\xc3\xa9",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "\xf4\x8f\xbf\xbf",  // U+10FFFF
      "\xc0\x80",          // overlong NUL
      "\xc1\xbf",
      "\xe0\x9f\xbf",  // overlong
      "\xf0\x8f\xbf\xbf",
      "\xed\xa0\x80",  // a surrogate
      "\xed\xbf\xbf",
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",
      "\xff",
      "\x80",
      "a\xc3",  // cut short
      "\xe2\x82",
      "\xe2\x28\xa1",
  };
  for (const auto& s : cases) {
    std::u16string got;
    bool ok = TryUtf8ToUtf16(s, got);
    auto want = IconvUtf8ToUtf16(s);
    EXPECT_EQ(ok, want.has_value()) << testing::PrintToString(s);
    if (ok && want) {
      EXPECT_EQ(got, *want) << testing::PrintToString(s);
    }
  }
  // Random byte strings, most of them made of pieces of UTF-8.
  std::mt19937 rng(7);
  // The pieces are lead and continuation bytes that can join into whole characters, such as e2 82
  // ac, or into cut and misplaced sequences. The fixed seed repeats the same strings from run to
  // run.
  const char* pieces[] = {"a",    "\xc3", "\xa9", "\xe2", "\x82", "\xac", "\xf0", "\x9f", "\x98",
                          "\x80", "\xed", "\xa0", "\xbf", "\xf4", "\x90", "\xc0", "\xe0", "\xff"};
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    int len = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int k = 0; k < len; ++k)
      s += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    std::u16string got;
    bool ok = TryUtf8ToUtf16(s, got);
    auto want = IconvUtf8ToUtf16(s);
    ASSERT_EQ(ok, want.has_value()) << testing::PrintToString(s);
    if (ok) {
      ASSERT_EQ(got, *want) << testing::PrintToString(s);
    }
  }
}

TEST(NativeUnicode, Utf16AsStrictAsIconv) {
  std::mt19937 rng(11);
  // The surrogate range is represented by its edges and by D83D and DE00, so the strings mix
  // proper pairs with halves that stand alone.
  const char16_t units[] = {u'a',   0x00E9, 0x20AC, 0xD800, 0xDBFF, 0xDC00,
                            0xDFFF, 0xD83D, 0xDE00, 0xFFFF, 0xFFFE};
  for (int n = 0; n < 20000; ++n) {
    std::u16string s;
    int len = std::uniform_int_distribution<int>(1, 5)(rng);
    for (int k = 0; k < len; ++k)
      s += units[std::uniform_int_distribution<size_t>(0, std::size(units) - 1)(rng)];
    std::string got;
    bool ok = TryUtf16ToUtf8(s, got);
    auto want = IconvUtf16ToUtf8(s);
    ASSERT_EQ(ok, want.has_value()) << n;
    if (ok) {
      ASSERT_EQ(got, *want) << n;
    }
  }
  // The UTF-16 code pages read and write the same rules, in both byte orders.
  EXPECT_EQ(UnicodeToCodePage(CP_UTF16BE, u"\u20ac\U0001F600"), std::string("\x20\xac\xd8\x3d\xde\x00", 6));
  // The byte string carries its length since the low byte of DE00 is zero and would end a plain
  // literal.
  EXPECT_EQ(CodePageToUnicode(CP_UTF16LE, std::string("\xac\x20\x3d\xd8\x00\xde", 6)), u"\u20ac\U0001F600");
  EXPECT_THROW(CodePageToUnicode(CP_UTF16LE, std::string("A\0B", 3)), EEncodingError);      // odd length
  EXPECT_THROW(CodePageToUnicode(CP_UTF16LE, std::string("\x00\xd8", 2)), EEncodingError);  // lone surrogate
  EXPECT_THROW(UnicodeToCodePage(CP_UTF8, u"a\xDC00"), EEncodingError);
  // Source and target are both UTF-8, yet the bytes are still checked.
  EXPECT_THROW(Utf8ToCodePage(CP_UTF8, "\xed\xa0\x80"), EEncodingError);
  EXPECT_THROW(CodePageToUtf8(CP_UTF16BE, "\xd8"), EEncodingError);
}

// The kept converters start every conversion afresh: a stateful code page
// leaves no shift state behind, an unknown character set stays unknown.
TEST(CodePages, KeptConvertersStartAfresh) {
  // 50220 writes ESC $ B before Japanese and ESC ( B on the way back to ASCII, so leftover state
  // would show as an escape too many or too few.
  EXPECT_EQ(UnicodeToCodePage(50220, u"\u65e5A"), "\x1b$BF|\x1b(BA");
  EXPECT_EQ(UnicodeToCodePage(50220, u"A"), "A");
  RawByteString out;
  // This fails on the second character, after the shift to Japanese; the next call must still
  // write its own opening escape.
  EXPECT_FALSE(TryUnicodeToCodePage(50220, u"\u65e5\U0001F600", out));
  EXPECT_EQ(UnicodeToCodePage(50220, u"\u672c"), "\x1b$BK\\\x1b(B");
  std::string raw;
  EXPECT_FALSE(TryUtf8ToCharset("NO-SUCH-CHARSET", "a", raw));
  // Asked again, since the second call may meet what the first one kept.
  EXPECT_FALSE(TryUtf8ToCharset("NO-SUCH-CHARSET", "a", raw));
  EXPECT_TRUE(TryUtf8ToCharset("CP1252", "\xc3\xa9", raw));
  EXPECT_EQ(raw, "\xe9");
}

// Threads sharing the kept converters each get their own text back.
TEST(CodePages, ConvertersAreSharedSafelyBetweenThreads) {
  struct Case {
    uint32_t cp;
    std::u16string text;
  } cases[] = {
      {932, u"\u65e5\u672c\u8a9e"}, {50220, u"\u65e5A\u672c"}, {1252, u"caf\u00e9"}, {936, u"\u4e2d\u6587"}};
  std::vector<std::string> want;
  for (auto& c : cases) {
    // A copy, because c.text grows in the loop; it ends as 301 pieces.
    std::u16string piece = c.text;
    for (int k = 0; k < 300; ++k) c.text += piece;  // long enough for conversions to overlap
    want.push_back(UnicodeToCodePage(c.cp, c.text));
  }
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it; the cases and expected bytes are
  // shared and only read.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        size_t k = static_cast<size_t>(t + n) % 2;
        if (UnicodeToCodePage(cases[k].cp, cases[k].text) != want[k] ||
            CodePageToUnicode(cases[k].cp, want[k]) != cases[k].text)
          ++faults;
      }
    });
  // Joining comes before the count is read and before the locals the threads refer to go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
}

// The widest character iconv writes for each code page, over a sample of
// every plane-0 block and some characters beyond, is the size given.
TEST(CodePages, MaxCharSizeIsTheWidestCharacter) {
  const uint32_t pages[] = {437,   850,   866,   874,   932,   936,   949,   950,   1250,  1251,  1252,
                            1253,  1254,  1255,  1256,  1257,  1258,  1361,  20127, 20866, 20932, 21866,
                            28591, 28592, 28595, 28605, 51932, 51936, 51949, 51950, 54936, 65001, 1200};
  std::vector<char32_t> sample;
  for (char32_t c = 1; c < 0x3000; ++c) sample.push_back(c);
  // Surrogates, D800 to DFFF, are left out as they are no characters.
  for (char32_t c = 0x3000; c < 0xD800; c += 3) sample.push_back(c);
  for (char32_t c = 0xE000; c < 0x10000; c += 3) sample.push_back(c);
  for (char32_t c : {0x10000, 0x1F600, 0x20000, 0x2A6D6, 0x10FFFD}) sample.push_back(c);
  for (uint32_t cp : pages) {
    SCOPED_TRACE(cp);
    int widest = 0;
    for (char32_t c : sample) {
      WideString w;
      // Beyond plane 0 a character needs a pair: 0x1F600 less 0x10000 is 0xF600, giving D800 + 3D
      // and DC00 + 200, that is D83D DE00.
      if (c >= 0x10000) {
        w += char16_t(0xD800 + ((c - 0x10000) >> 10));
        w += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        w += char16_t(c);
      }
      RawByteString bytes;
      if (TryUnicodeToCodePage(cp, w, bytes)) widest = std::max(widest, int(bytes.size()));
    }
    EXPECT_EQ(CodePageMaxCharSize(cp), widest);
  }
  // One Japanese character alone takes 3 bytes of escape, 2 of text and 3 to return to ASCII.
  EXPECT_EQ(CodePageMaxCharSize(50220), 8);
  EXPECT_EQ(CodePageMaxCharSize(12345), 0);
}
