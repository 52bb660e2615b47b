// The encodings against converters nobody here wrote: Python's codecs for
// UTF-8 and UTF-16, glibc's iconv for the code pages.
#include <iconv.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "CLRClasses/CLRClasses.h"
#include "VqFunctions/VqFunctions.h"
#include "rtl/CodePages.h"
#include "support/Python.h"
#include "support/Seed.h"

using namespace zel;

namespace {

// Code points beyond U+FFFF become a surrogate pair. For U+10FFFF the remainder is 0xFFFFF, whose
// upper and lower ten bits are both 0x3FF, giving DBFF DFFF.
void AppendUtf16(std::u16string& s, char32_t cp) {
  if (cp < 0x10000) {
    s += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    s += static_cast<char16_t>(0xD800 + (cp >> 10));
    s += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Random scalar values: ASCII, two- and three-byte UTF-8, and astral.
char32_t RandomScalar(std::mt19937& rng) {
  // Ten equally likely draws set the mix: three printable ASCII, one control character, and two
  // each for two-byte, three-byte and astral characters.
  std::uniform_int_distribution<int> kind(0, 9);
  auto in = [&](char32_t lo, char32_t hi) { return std::uniform_int_distribution<char32_t>(lo, hi)(rng); };
  switch (kind(rng)) {
    case 0:
    case 1:
    case 2: return in(0x20, 0x7E);
    case 3: return in(0, 0x1F);
    case 4:
    case 5: return in(0x80, 0x7FF);
    case 6:
    case 7: {
      char32_t c = in(0x800, 0xFFFF);
      // Surrogates are not scalar values. Moving them down by 0x800 puts D800 to DFFF onto D000 to
      // D7FF, which avoids drawing again.
      return c >= 0xD800 && c <= 0xDFFF ? c - 0x800 : c;
    }
    default: return in(0x10000, 0x10FFFF);
  }
}

// The limit counts code points, so the string can hold up to twice as many UTF-16 units.
std::u16string RandomText(std::mt19937& rng, int maxLen) {
  std::u16string s;
  int n = std::uniform_int_distribution<int>(0, maxLen)(rng);
  for (int i = 0; i < n; ++i) AppendUtf16(s, RandomScalar(rng));
  return s;
}

// Splits each unit by shifting, so the result does not depend on the byte order of the machine.
std::string Utf16LeBytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Four bytes, low byte first, to match the '<I' that the Python script unpacks.
void PutLength(std::string& out, size_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// Runs Python over the texts and returns, for each, its UTF-8, UTF-16LE and
// UTF-16BE encodings.
std::vector<std::array<std::string, 3>> PythonEncodings(const std::vector<std::u16string>& texts) {
  // The input is one record per text, a length and then UTF-16LE bytes. The length prefix lets
  // texts contain zeros and line ends.
  std::string input;
  for (const auto& t : texts) {
    std::string b = Utf16LeBytes(t);
    PutLength(input, b.size());
    input += b;
  }
  const std::string data = zeltest::RunPython(
      "import struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "out = sys.stdout.buffer\n"
      "i = 0\n"
      "while i < len(data):\n"
      "    n, = struct.unpack_from('<I', data, i)\n"
      "    s = data[i + 4:i + 4 + n].decode('utf-16-le')\n"
      "    i += 4 + n\n"
      "    for enc in ('utf-8', 'utf-16-le', 'utf-16-be'):\n"
      "        b = s.encode(enc)\n"
      "        out.write(struct.pack('<I', len(b)) + b)\n",
      input);
  std::vector<std::array<std::string, 3>> result;
  size_t i = 0;
  // The script answers three records per text, in the order UTF-8, UTF-16LE, UTF-16BE. Empty
  // output gives no rows, which the caller notices by comparing the counts.
  while (i + 4 <= data.size()) {
    std::array<std::string, 3> row;
    for (auto& r : row) {
      size_t n = 0;
      // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
      // bytes of the length.
      for (int k = 0; k < 4; ++k) n |= static_cast<size_t>(static_cast<uint8_t>(data[i + k])) << (8 * k);
      r = data.substr(i + 4, n);
      i += 4 + n;
    }
    result.push_back(row);
  }
  return result;
}

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// One iconv conversion from UTF-32LE scalar values or bytes; false when the
// input does not convert.
class Iconv {
public:
  // iconv_open answers -1 for a pair of charsets it does not know, so Ok has to be checked before
  // Convert is used.
  Iconv(const char* to, const char* from) : FCd(iconv_open(to, from)) {}
  ~Iconv() {
    if (FCd != reinterpret_cast<iconv_t>(-1)) iconv_close(FCd);
  }
  bool Ok() const { return FCd != reinterpret_cast<iconv_t>(-1); }
  bool Convert(const std::string& in, std::string& out) {
    // Puts the descriptor back into its initial state, so that a conversion that failed earlier
    // has no effect on this one.
    iconv(FCd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[256];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      size_t r = iconv(FCd, &src, &left, &dst, &room);
      out.append(buf, static_cast<size_t>(dst - buf));
      // E2BIG only means that buf is full: what it holds has been taken over and the loop goes on
      // with the rest. Other errors mean invalid or unconvertible input.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
      if (r != static_cast<size_t>(-1) && r > 0) return false;  // replaced: a loss
    }
    char* dst = buf;
    size_t room = sizeof buf;
    // A call without input writes out whatever the converter still holds back at the end of the
    // text.
    if (iconv(FCd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.append(buf, static_cast<size_t>(dst - buf));
    return true;
  }

private:
  iconv_t FCd;
};

std::string Utf32Le(char32_t c) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

TEST(EncodingOracle, UnicodeEncodingsEqualPythonCodecs) {
  std::mt19937 rng(zeltest::TestSeed(20240611));
  std::vector<std::u16string> texts;
  // The first hundred texts are short, which makes empty and one-character texts likely; the
  // others run to 400 characters.
  for (int i = 0; i < 200; ++i) texts.push_back(RandomText(rng, i < 100 ? 8 : 400));
  texts.push_back(u"\uFEFF\uFFFF\U0010FFFF\u0000\u007F\u0080\u07FF\u0800");
  auto expected = PythonEncodings(texts);
  ASSERT_EQ(expected.size(), texts.size()) << "python3 did not run";

  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& t = texts[i];
    const auto& [utf8, le, be] = expected[i];
    ASSERT_EQ(EncodeUtf8(t), utf8) << i;
    ASSERT_EQ(DecodeUtf8(utf8), t) << i;
    ASSERT_EQ(Encoding::UTF8()->GetBytes(t), ToBytes(utf8)) << i;
    ASSERT_EQ(Encoding::UTF8()->GetWideString(ToBytes(utf8)), t) << i;
    ASSERT_EQ(Encoding::Unicode()->GetBytes(t), ToBytes(le)) << i;
    ASSERT_EQ(Encoding::Unicode()->GetWideString(ToBytes(le)), t) << i;
    ASSERT_EQ(Encoding::BigEndianUnicode()->GetBytes(t), ToBytes(be)) << i;
    ASSERT_EQ(Encoding::BigEndianUnicode()->GetWideString(ToBytes(be)), t) << i;
    // Page 65001 takes the route of the code-page class but must give the same bytes as the UTF-8
    // class.
    CodePageEncoding cp65001(65001);
    ASSERT_EQ(cp65001.GetBytes(t), ToBytes(utf8)) << i;
    ASSERT_EQ(cp65001.GetWideString(ToBytes(utf8)), t) << i;
    // The size answered holds the whole text.
    int n = static_cast<int>(t.size());
    // A null buffer with size 0 asks for the room needed, which includes the terminating zero and
    // is therefore one more than the UTF-8 length.
    int needed = EncodeUtf8Into(nullptr, 0, t.data(), n);
    ASSERT_EQ(needed, static_cast<int>(utf8.size()) + 1) << i;
    // The filler is not zero, so a terminator that was never written would be noticed.
    std::string buf(static_cast<size_t>(needed), '\x55');
    ASSERT_EQ(EncodeUtf8Into(buf.data(), needed, t.data(), n), needed) << i;
    ASSERT_EQ(buf, utf8 + '\0') << i;
  }
}

TEST(EncodingOracle, CodePagesEqualIconv) {
  std::mt19937 rng(zeltest::TestSeed(7));
  for (uint32_t cp : {1252u, 1251u, 932u, 936u, 949u, 950u, 20866u, 28605u, 54936u}) {
    const char* charset = CodePageCharset(cp);
    ASSERT_NE(charset, nullptr) << cp;
    // Naming the byte order in UTF-32LE keeps iconv from adding a byte order mark.
    Iconv enc(charset, "UTF-32LE"), dec("UTF-32LE", charset);
    ASSERT_TRUE(enc.Ok() && dec.Ok()) << charset;
    // What the encoding is expected to write for a character the page lacks: a question mark, or
    // U+FFFD for page 54936, in the page's own bytes.
    std::string questionOrFffd;
    const bool unicodePage = cp == 54936;
    ASSERT_TRUE(enc.Convert(Utf32Le(unicodePage ? 0xFFFD : '?'), questionOrFffd));

    // The scalar values of the BMP that the code page has, to draw most
    // characters from.
    std::vector<char32_t> repertoire;
    std::string bytes;
    for (char32_t c = 1; c < 0x10000; ++c)
      if ((c < 0xD800 || c > 0xDFFF) && enc.Convert(Utf32Le(c), bytes)) repertoire.push_back(c);
    // Also protects the draw below, where size() - 1 would wrap around for an empty repertoire.
    ASSERT_GT(repertoire.size(), 100u) << cp;

    CodePageEncoding encoding(cp);
    for (int round = 0; round < 40; ++round) {
      std::u16string text;
      std::string expected;
      int n = std::uniform_int_distribution<int>(1, 200)(rng);
      for (int i = 0; i < n; ++i) {
        // One character in ten comes from the whole of Unicode, so that replacement is exercised
        // too.
        char32_t c = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                         ? RandomScalar(rng)
                         : repertoire[std::uniform_int_distribution<size_t>(0, repertoire.size() - 1)(rng)];
        AppendUtf16(text, c);
        // Each character as iconv writes it, or the default character.
        expected += enc.Convert(Utf32Le(c), bytes) ? bytes : questionOrFffd;
      }
      // In rounds 9, 19, 29 and 39. The text before it consists of whole characters, so this low
      // surrogate has no partner and counts as one replaced character.
      if (round % 10 == 9) {  // a lone surrogate too
        text += u'\xDC01';
        expected += questionOrFffd;
      }
      TBytes got = encoding.GetBytes(text);
      ASSERT_EQ(std::string(got.begin(), got.end()), expected) << cp << " round " << round;

      // Back: what iconv reads from those bytes.
      std::string utf32;
      ASSERT_TRUE(dec.Convert(expected, utf32)) << cp;
      // Built from iconv's reading and not from the original text, because replaced characters do
      // not come back.
      std::u16string back;
      for (size_t i = 0; i + 4 <= utf32.size(); i += 4) {
        char32_t c = 0;
        for (int k = 0; k < 4; ++k) c |= static_cast<char32_t>(static_cast<uint8_t>(utf32[i + k])) << (8 * k);
        AppendUtf16(back, c);
      }
      ASSERT_EQ(encoding.GetWideString(got), back) << cp << " round " << round;
    }
  }
}
