/*
 * Checks the encoding classes against fixed byte sequences: the choice of the default encoding,
 * whole and ranged conversions, range and room errors, and the shared code-page encodings, with
 * block copies at the end. Tests that depend on the system ANSI code page set it through AcpScope.
 * Many target arrays are prefilled with 0xEE, so that a byte written in the wrong place, or before
 * an error, shows up. In the ranged GetBytes calls text positions count from 1 and byte positions
 * from 0.
 */
#include "CLRClasses/CLRClasses.h"

#include <gtest/gtest.h>

#include <functional>

#include "rtl/Exceptions.h"
#include "windows/WinErrors.h"
#include "windows/WinNls.h"

using namespace zel;

namespace {

// Fakes the system ANSI code page for one test.
class AcpScope {
public:
  explicit AcpScope(uint32_t cp) : FSaved(GetACP()) { SetACP(cp); }
  // Runs also when an ASSERT leaves the test early, so the faked page cannot leak into the next
  // test.
  ~AcpScope() { SetACP(FSaved); }

private:
  uint32_t FSaved;
};

// A literal passed here ends at its first zero byte, so expected bytes that include zeros are
// written as TBytes lists instead.
TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Passes only for an exception with exactly this message. EOSError has its own handler ahead of
// the general one, so a system error is reported as a failure whatever its text.
void ExpectInvalidBufferLength(const std::function<void()>& call, const char* what) {
  try {
    call();
    ADD_FAILURE() << what << ": no exception";
  } catch (const EOSError& e) {
    ADD_FAILURE() << what << ": " << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer length") << what;
  }
}

}  // namespace

TEST(DefaultEncoding, ChosenBySystemCodePage) {
  struct Case {
    uint32_t acp;
    const char* className;
    bool shared;      // one of the shared instances rather than a new ANSIEncoding
    bool singleByte;  // for an ANSIEncoding
  } cases[] = {
      {1252, "ANSIEncoding", false, true},
      {65001, "UTF8Encoding", true, false},
      {932, "ANSIEncoding", false, false},
      {1200, "UnicodeEncoding", true, false},
      {1201, "BigEndianUnicodeEncoding", true, false},
      {20127, "ASCIIEncoding", true, true},
      {54936, "ANSIEncoding", false, false},
      {20866, "ANSIEncoding", false, true},
  };
  for (const auto& c : cases) {
    // The page must be set before Default() is called, and each case takes a new TEncodings so
    // that no choice made under an earlier page carries over.
    AcpScope acp(c.acp);
    TEncodings set;
    Encoding* d = set.Default();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->ClassName(), c.className) << c.acp;
    // Compares pointers, not class names: a new object of the same class would not count as
    // shared.
    bool shared = d == set.ASCII() || d == set.UTF8() || d == set.Unicode() || d == set.BigEndianUnicode();
    EXPECT_EQ(shared, c.shared) << c.acp;
    // ASCIIEncoding derives from ANSIEncoding, so page 20127 is checked here as well; for the
    // UTF-8 and UTF-16 classes the cast gives null and singleByte is not looked at.
    if (auto* ansi = dynamic_cast<ANSIEncoding*>(d)) {
      EXPECT_EQ(ansi->GetSingleByte(), c.singleByte) << c.acp;
    }
  }
  EXPECT_EQ(Encoding::ASCII(), SharedEncodings().ASCII());
  EXPECT_STREQ(Encoding::ASCII()->ClassName(), "ASCIIEncoding");
}

TEST(Encodings, ClassNamesAndParents) {
  ASCIIEncoding ascii;
  EXPECT_TRUE(ClassNameInParents(&ascii, "ANSIEncoding"));
  EXPECT_TRUE(ClassNameInParents(&ascii, "Encoding"));
  // The class name is matched with regard to case.
  EXPECT_FALSE(ClassNameInParents(&ascii, "ansiencoding"));
  EXPECT_TRUE(IsClass(&ascii, ANSIEncoding::ClassInfo()));
  EXPECT_FALSE(IsClass(Encoding::UTF8(), ANSIEncoding::ClassInfo()));
}

TEST(Encodings, AnsiBytesAreTheSystemCodePage) {
  AcpScope acp(1252);
  ANSIEncoding ansi;
  ASCIIEncoding ascii;
  for (Encoding* e : {static_cast<Encoding*>(&ansi), static_cast<Encoding*>(&ascii)}) {
    // No 7-bit masking; what 1252 lacks becomes "?".
    EXPECT_EQ(e->GetBytes(u"\u00e9\u20ac\u0416"), B("\xe9\x80?")) << e->ClassName();
    EXPECT_EQ(e->GetWideString(B("\xe9\x80")), u"\u00e9\u20ac") << e->ClassName();
    // An AnsiString is already in the system code page, so its bytes come out as they are.
    EXPECT_EQ(e->GetBytes(AnsiString("\xe9z")), B("\xe9z"));
    EXPECT_EQ(e->GetString(B("abc"), 1, 2), "bc");
    // An index equal to the length is accepted as long as the count is zero.
    EXPECT_EQ(e->GetString(B("abc"), 3, 0), "");
  }
  TBytes bytes(4, 0xEE);
  // Characters 2 to 4 of "hello" go to byte index 1, so the first 0xEE stays.
  EXPECT_EQ(ansi.GetBytes(AnsiString("hello"), 2, 3, bytes, 1), 3);
  EXPECT_EQ(bytes, B("\xee"
                     "ell"));
  // The ranged UTF-16 form counts UTF-16 characters of its text.
  TBytes wide(3, 0xEE);
  // Skips the x; the other two characters take one byte each in page 1252, and the third array
  // byte stays 0xEE.
  EXPECT_EQ(ansi.GetBytes(WideString(u"x\u00e9\u20ac"), 2, 2, wide, 0), 2);
  EXPECT_EQ(wide, B("\xe9\x80\xee"));
}

TEST(Encodings, BigEndianWritesAndReadsAtTheIndexGiven) {
  BigEndianUnicodeEncoding be;
  // The nonzero bytes at both ends must survive a four-byte write at index 2.
  TBytes bytes = {0x11, 0x22, 0, 0, 0, 0, 0x33};
  EXPECT_EQ(be.GetBytes(WideString(u"AB"), 1, 2, bytes, 2), 4);
  EXPECT_EQ(bytes, (TBytes{0x11, 0x22, 0x00, 0x41, 0x00, 0x42, 0x33}));
  EXPECT_EQ(be.GetWideString(bytes, 2, 4), u"AB");
  EXPECT_EQ(be.GetWideString(bytes, 2, 5), u"AB");  // an odd last byte is ignored
  // U+1F600 is the surrogate pair D83D DE00, and each half is written high byte first.
  EXPECT_EQ(be.GetBytes(WideString(u"\U0001F600")), (TBytes{0xD8, 0x3D, 0xDE, 0x00}));

  UnicodeEncoding le;
  EXPECT_EQ(le.GetBytes(WideString(u"AB"), 1, 2, bytes, 2), 4);
  EXPECT_EQ(bytes, (TBytes{0x11, 0x22, 0x41, 0x00, 0x42, 0x00, 0x33}));
  EXPECT_EQ(le.GetWideString(bytes, 2, 4), u"AB");
  EXPECT_EQ(le.GetMaxByteCount(5), 10);
  // Five bytes hold two whole UTF-16 characters; the half left over is not counted.
  EXPECT_EQ(le.GetMaxCharCount(5), 2);
}

TEST(Encodings, Utf8RangedFormsCheckRoomAndCountBytes) {
  UTF8Encoding utf8;
  TBytes small(3, 0xEE);
  // Two e-acutes need four bytes and there are three. The call is refused as a whole instead of
  // writing the one character that would fit.
  ExpectInvalidBufferLength([&] { utf8.GetBytes(WideString(u"\u00e9\u00e9"), 1, 2, small, 0); },
                            "e-acute twice");
  EXPECT_EQ(small, TBytes(3, 0xEE));  // nothing written

  TBytes four(4, 0xEE);
  EXPECT_EQ(utf8.GetBytes(WideString(u"x\u00e9\u00e9"), 2, 2, four, 0), 4);
  EXPECT_EQ(four, B("\xc3\xa9\xc3\xa9"));

  // The 8-bit form converts from the system code page and answers the bytes
  // written, not the characters.
  AcpScope acp(1252);
  // The text becomes 1 + 2 + 3 = 6 bytes, which from index 1 exactly fills the seven. From index 2
  // only five are left, so the later call fails.
  TBytes out(7, 0xEE);
  EXPECT_EQ(utf8.GetBytes(AnsiString("a\xe9\x80"), 1, 3, out, 1), 6);
  EXPECT_EQ(out, B("\xee"
                   "a\xc3\xa9\xe2\x82\xac"));
  ExpectInvalidBufferLength([&] { utf8.GetBytes(AnsiString("a\xe9\x80"), 1, 3, out, 2); }, "8-bit form");
  EXPECT_EQ(utf8.GetString(B("\xc3\xa9\xe2\x82\xac"), 0, 5), "\xe9\x80");
  EXPECT_EQ(utf8.GetString(B("abc"), 1, 0), "");
  // One UTF-16 character takes at most three bytes in UTF-8; a surrogate pair takes four, which is
  // less than two times three.
  EXPECT_EQ(utf8.GetMaxByteCount(4), 12);
}

// The ranged 8-bit forms of the UTF-16, UTF-8 and code-page encodings convert
// the whole text first and count the UTF-16 characters of the result, so that
// a multi-byte system code page never has a character cut in two.
TEST(Encodings, RangedAnsiFormsCountConvertedCharacters) {
  // These objects live outside the loop because the cases hold pointers to them.
  UnicodeEncoding le;
  BigEndianUnicodeEncoding be;
  UTF8Encoding utf8;
  CodePageEncoding cp1252(1252);
  struct Case {
    uint32_t acp;
    AnsiString text;
    int charIndex, charCount;
    Encoding* encoding;
    std::string bytes;  // written at index 0
  } cases[] = {
      // e-acute, a, euro sign in UTF-8; then the last two characters.
      {65001,
       "\xc3\xa9"
       "a\xe2\x82\xac",
       2, 2, &utf8, "a\xe2\x82\xac"},
      {65001,
       "\xc3\xa9"
       "a\xe2\x82\xac",
       2, 2, &le, std::string("a\0\xac\x20", 4)},
      {65001,
       "\xc3\xa9"
       "a\xe2\x82\xac",
       2, 2, &be, std::string("\0a\x20\xac", 4)},
      {65001,
       "\xc3\xa9"
       "a\xe2\x82\xac",
       2, 2, &cp1252, "a\x80"},
      {65001,
       "\xc3\xa9"
       "a\xe2\x82\xac",
       1, 1, &utf8, "\xc3\xa9"},
      // Shift-JIS: a double-byte character, then a.
      {932,
       "\x93\xfa"
       "a",
       2, 1, &utf8, "a"},
      {932,
       "\x93\xfa"
       "a",
       1, 1, &le, "\xe5\x65"},
      {932,
       "\x93\xfa"
       "a",
       1, 2, &cp1252, "?a"},
  };
  for (const auto& c : cases) {
    // The 8-bit text is read in the system code page, so the page has to be in place before
    // GetBytes runs.
    AcpScope acp(c.acp);
    const std::string what = std::string(c.encoding->ClassName()) + " " + std::to_string(c.acp);
    // Eight bytes would hold even four UTF-16 characters, so the error expected for a fourth
    // character comes from the text range and not from lack of room.
    TBytes bytes(8, 0xEE);
    EXPECT_EQ(c.encoding->GetBytes(c.text, c.charIndex, c.charCount, bytes, 0),
              static_cast<int>(c.bytes.size()))
        << what;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(c.bytes.size())), c.bytes) << what;
    // Three characters, though six bytes: a fourth is past the end.
    if (c.acp == 65001)
      ExpectInvalidBufferLength([&] { c.encoding->GetBytes(c.text, 1, 4, bytes, 0); }, what.c_str());
  }
}

// Every ranged operation refuses a range outside its text or array, and
// writes nothing.
TEST(Encodings, RangeErrors) {
  AcpScope acp(1252);
  ANSIEncoding ansi;
  UnicodeEncoding le;
  BigEndianUnicodeEncoding be;
  UTF8Encoding utf8;
  CodePageEncoding cp1251(1251);
  const WideString w = u"abc";
  const AnsiString a = "abc";
  for (Encoding* e : std::initializer_list<Encoding*>{&ansi, &le, &be, &utf8, &cp1251}) {
    const std::string name = e->ClassName();
    TBytes bytes(8, 0xEE);
    // Compared after each refused call to show that nothing was written before the range was
    // rejected.
    const TBytes original = bytes;
    // The calls are stored as lambdas that refer to this round's encoding and array and run in the
    // loop below. Each breaks one limit: index 3 with count 2 would need a fourth character of
    // "abc", and bytes 4 to 8 would need a ninth byte.
    struct Call {
      const char* what;
      std::function<void()> run;
    } calls[] = {
        {"wide index 0", [&] { e->GetBytes(w, 0, 1, bytes, 0); }},
        {"wide past the end", [&] { e->GetBytes(w, 3, 2, bytes, 0); }},
        {"wide negative count", [&] { e->GetBytes(w, 1, -1, bytes, 0); }},
        {"wide byte index past the end", [&] { e->GetBytes(w, 1, 1, bytes, 9); }},
        {"wide negative byte index", [&] { e->GetBytes(w, 1, 1, bytes, -1); }},
        {"8-bit past the end", [&] { e->GetBytes(a, 2, 3, bytes, 0); }},
        {"8-bit byte index past the end", [&] { e->GetBytes(a, 1, 3, bytes, 100); }},
        {"string past the end", [&] { e->GetString(bytes, 4, 5); }},
        {"string negative index", [&] { e->GetString(bytes, -1, 2); }},
        {"wide string past the end", [&] { e->GetWideString(bytes, 7, 2); }},
        {"wide string index past the end", [&] { e->GetWideString(bytes, 9, 1); }},
    };
    for (const auto& c : calls) {
      // CodePageEncoding reads a negative count as nothing to do.
      if (name == "CodePageEncoding" && std::string(c.what) == "wide negative count") continue;
      ExpectInvalidBufferLength(c.run, (name + ": " + c.what).c_str());
      EXPECT_EQ(bytes, original) << name << ": " << c.what;
    }
  }
  // Room for the bytes is checked too.
  TBytes two(2, 0xEE);
  ExpectInvalidBufferLength([&] { ansi.GetBytes(a, 1, 3, two, 0); }, "ANSI room");
  ExpectInvalidBufferLength([&] { le.GetBytes(w, 1, 2, two, 0); }, "UTF-16 room");
  // One character needs two bytes, but from index 1 only one is left.
  ExpectInvalidBufferLength([&] { be.GetBytes(w, 1, 1, two, 1); }, "UTF-16BE room");
  EXPECT_EQ(two, TBytes(2, 0xEE));
}

TEST(Encodings, CodePageFailuresAreSystemErrors) {
  // Catches EOSError alone; any other exception leaves the lambda and fails the test by itself.
  auto expectOSError = [](const std::function<void()>& call, int code, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << ": no exception";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.GetErrorCode(), code) << what;
    }
  };
  // Constructing an encoding for an unknown page does not throw; the error comes with the first
  // conversion.
  CodePageEncoding unknown(12345);
  expectOSError([&] { unknown.GetBytes(WideString(u"a")); }, ERROR_INVALID_PARAMETER, "unknown page");
  expectOSError([&] { unknown.GetWideString(B("a")); }, ERROR_INVALID_PARAMETER, "unknown page");
  CodePageEncoding sjis(932);
  TBytes bytes(3, 0xEE);
  // The two characters need four bytes in page 932 and the array has three.
  expectOSError([&] { sjis.GetBytes(WideString(u"\u65e5\u672c"), 1, 2, bytes, 0); },
                ERROR_INSUFFICIENT_BUFFER, "too little room");
  // No room at all is too little room, not a question for the size.
  expectOSError([&] { sjis.GetBytes(WideString(u"a"), 1, 1, bytes, 3); }, ERROR_INSUFFICIENT_BUFFER,
                "no room");
  EXPECT_EQ(bytes, TBytes(3, 0xEE));

  // Takes only the second character, whose two bytes fill the array from index 1 to its end.
  EXPECT_EQ(sjis.GetBytes(WideString(u"\u65e5\u672c"), 2, 1, bytes, 1), 2);
  EXPECT_EQ(bytes, B("\xee\x96\x7b"));
  // Empty input gives an empty result and is not mistaken for a failed conversion.
  EXPECT_EQ(sjis.GetBytes(WideString(u"")), TBytes());
  EXPECT_EQ(sjis.GetBytes(WideString(u"a"), 1, 0, bytes, 0), 0);
  EXPECT_EQ(sjis.GetWideString(bytes, 1, 0), u"");
  EXPECT_EQ(sjis.GetWideString(bytes, 1, 2), u"\u672c");
}

TEST(Encodings, SharedCodePageEncodings) {
  TEncodings set;
  Encoding* koi = set.GetEncoding(20866);
  ASSERT_NE(koi, nullptr);
  EXPECT_EQ(set.GetEncoding(20866), koi);
  // The static cast relies on GetEncoding giving a CodePageEncoding for a page that has no
  // encoding class of its own; 65001 and 1200 give the shared UTF-8 and UTF-16 objects instead.
  EXPECT_EQ(static_cast<CodePageEncoding*>(koi)->GetCodePage(), 20866u);
  EXPECT_EQ(set.GetEncoding(65001), set.UTF8());
  EXPECT_EQ(set.GetEncoding(1200), set.Unicode());
  // Here an unknown page gives null, while a CodePageEncoding built directly for it reports the
  // error only on use.
  EXPECT_EQ(set.GetEncoding(12345), nullptr);
  EXPECT_EQ(Encoding::GetEncoding(1251), Encoding::GetEncoding(1251));
}

TEST(Buffer, BlockCopy) {
  TBytes src = B("0123456789");
  TBytes dest(6, '_');
  Buffer::BlockCopy(src, 2, dest, 1, 4);
  EXPECT_EQ(dest, B("_2345_"));
  // Overlapping, within one array.
  Buffer::BlockCopy(src, 0, src, 3, 7);
  // Bytes 0 to 6 moved up by three. A plain forward copy would have read bytes it had just
  // overwritten and given "0120120120".
  EXPECT_EQ(src, B("0120123456"));
  char raw[4] = {'_', '_', '_', '_'};
  Buffer::BlockCopy(B("ab"), 0, raw, 2, 2);
  EXPECT_EQ(std::string(raw, 4), "__ab");
  ExpectInvalidBufferLength([&] { Buffer::BlockCopy(src, 8, dest, 0, 3); }, "source range");
  // Three bytes from index 4 would end at 7 in an array of six.
  ExpectInvalidBufferLength([&] { Buffer::BlockCopy(src, 0, dest, 4, 3); }, "destination range");
  ExpectInvalidBufferLength([&] { Buffer::BlockCopy(src, 0, dest, 0, -1); }, "negative count");
  EXPECT_EQ(dest, B("_2345_"));
}
