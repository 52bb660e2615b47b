#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "Zelcharsets/Zelcharsets.h"
#include "Zelmessages/Zelmessages.h"
#include "Zelwire/Zelwire.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"

using namespace zel;

TEST(CodePageLookup, ByName) {
  struct Case {
    const char* name;
    uint32_t cp;
  } cases[] = {
      {"utf8", 65001},
      {"UTF8", 65001},
      {"Utf8", 65001},
      {"SQL_ASCII", 0},
      {"", 0},
      {"ISO_8859_7", 28597},
      {"EUC_JIS_2004", 20932},
      {"euc_jis_2004", 20932},
      {"latin9", 28605},
      {"UTF-8", 0},
      {"UTF8 ", 0},
      {"WIN866", 866},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodingToCodePage(c.name), c.cp) << '"' << c.name << '"';
}

TEST(CodePageLookup, ByCodePage) {
  struct Case {
    uint32_t cp;
    const char* name;
  } cases[] = {{28595, "ISO_8859_5"},
               {50220, "EUC_JIS_2004"},
               {50221, "EUC_JIS_2004"},
               {50222, "EUC_JIS_2004"},
               {1200, ""},
               {0, ""},
               {65001, "UTF8"},
               {51932, "EUC_JP"}};
  for (const auto& c : cases) EXPECT_EQ(CodePageToEncoding(c.cp), c.name) << c.cp;
}

TEST(CodePageTable, EveryCodePageConvertsThroughIconv) {
  for (const auto& rec : CodePages) {
    ASSERT_NE(CodePageCharset(rec.CodePage), nullptr) << rec.CodePage;
    // Plain ASCII text survives a round trip in every one of them.
    EXPECT_EQ(CodePageToUnicode(rec.CodePage, UnicodeToCodePage(rec.CodePage, u"Abc 123")), u"Abc 123")
        << rec.Name;
  }
}

// Text on the wire is converted by the server encoding's name, as the server
// converts it; the code page of the same row may convert otherwise.
TEST(ServerEncodingText, ConvertsAsTheServerWhereTheCodePageDiffers) {
  struct Case {
    const char* encoding;
    std::string text;   // UTF-8
    std::string bytes;  // what PostgreSQL 15 writes for it
  } cases[] = {
      {"EUC_JIS_2004", "\xc3\xa9\xc3\x9f\xc5\x91", "\xa9\xdf\xa9\xd5\xaa\xd3"},
      {"euc_jis_2004", "\xe3\x81\x8b\xe3\x82\x9a", "\xa4\xf7"},  // one character for two
      {"EUC_JIS_2004", "\xc2\x80", "\x80"},
      {"BIG5", "\xc2\xa2", "\xa2\x46"},
      {"EUC_TW", "\xe4\xb8\x84", "\x8e\xae\xa1\xa6"},
      {"GBK", "\xe2\x82\xac!", "\x80!"},
      {"UTF8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"WIN1258", "a\xcc\x81", "a\xec"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToServerEncoding(c.encoding, c.text), c.bytes) << c.encoding;
    EXPECT_EQ(ServerEncodingToUtf8(c.encoding, c.bytes), c.text) << c.encoding;
  }
  // The server reads back some of what it writes as another character.
  EXPECT_EQ(Utf8ToServerEncoding("SJIS", "\xc2\xa2"), "\x81\x91");
  EXPECT_EQ(ServerEncodingToUtf8("SJIS", "\x81\x91"), "\xef\xbf\xa0");
  EXPECT_EQ(UnicodeToServerEncoding("EUC_JIS_2004", u"\u00e9"), "\xa9\xdf");
  EXPECT_EQ(ServerEncodingToUnicode("EUC_JIS_2004", "\xa9\xdf"), u"\u00e9");
  // 50220 stands for EUC_JIS_2004 but is ISO-2022-JP as a code page.
  EXPECT_NE(UnicodeToCodePage(50220, u"\u65e5"),
            UnicodeToServerEncoding(CodePageToEncoding(50220), u"\u65e5"));
}

TEST(ServerEncodingText, RefusesWhatTheServerRefuses) {
  auto message = [](auto convert) {
    try {
      convert();
    } catch (const EEncodingError& e) {
      return std::string(e.what());
    }
    return std::string("(converted)");
  };
  EXPECT_EQ(message([] { Utf8ToServerEncoding("EUC_KR", "a\xc3\xa9"); }),
            "The character U+00E9 has no equivalent in the server encoding EUC_KR");
  EXPECT_EQ(message([] { Utf8ToServerEncoding("SJIS", "\xee\x80\x80"); }),  // U+E000, user-defined in 932
            "The character U+E000 has no equivalent in the server encoding SJIS");
  EXPECT_EQ(message([] { Utf8ToServerEncoding("EUC_TW", "\xe3\x90\x80"); }),  // U+3400, CNS plane 3 only
            "The character U+3400 has no equivalent in the server encoding EUC_TW");
  EXPECT_EQ(message([] { ServerEncodingToUtf8("SJIS", "ab\x81"); }),
            "Invalid byte sequence for the server encoding SJIS: 0x81");
  EXPECT_EQ(message([] { ServerEncodingToUtf8("BIG5", "\xa4\x40 \xa4\x41\xa4\x20"); }),
            "Invalid byte sequence for the server encoding BIG5: 0xa4 0x20");
  EXPECT_EQ(message([] { ServerEncodingToUtf8("LATIN6", "\xff\x81"); }), "(converted)");
  EXPECT_EQ(message([] { ServerEncodingToUtf8("WIN1252", "\x81"); }),
            "Invalid byte sequence for the server encoding WIN1252: 0x81");
  EXPECT_EQ(message([] { ServerEncodingToUtf8("UTF8", "\xed\xa0\x80"); }),
            "Invalid byte sequence for the server encoding UTF8: 0xed 0xa0 0x80");
  EXPECT_EQ(message([] { Utf8ToServerEncoding("LATIN1", "\xc3"); }),
            "The text is not well-formed UTF-8 (server encoding LATIN1)");
  EXPECT_EQ(message([] { Utf8ToServerEncoding("UTF8", "a\xc0\x80"); }),
            "The text is not well-formed UTF-8 (server encoding UTF8)");
  EXPECT_EQ(message([] { Utf8ToServerEncoding("SQL_ASCII", "a"); }),
            "The server encoding SQL_ASCII has no conversion");
  EXPECT_EQ(message([] { UnicodeToServerEncoding("LATIN1", u"\xD800"); }),
            "The text is not well-formed UTF-16 (server encoding LATIN1)");
}

// The tables a server encoding makes on first use are made once, whichever
// thread comes first.
TEST(ServerEncodingText, FirstUseFromManyThreads) {
  struct Case {
    const char* encoding;
    std::string text, bytes;  // as PostgreSQL 15 converts them
  } cases[] = {{"WIN1258", "\xc6\xb0\xcc\x81", "\xfd\xec"},
               {"EUC_TW", "\xe4\xb8\xad", "\xc4\xe3"},
               {"GB18030", "\xc3\xa9", "\xa8\xa6"},
               {"KOI8U", "\xd0\x96", "\xf6"}};
  std::atomic<int> faults{0};
  std::latch start(16);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      const Case& c = cases[t % std::size(cases)];
      start.arrive_and_wait();  // all at once, on tables nobody has made yet
      for (int n = 0; n < 200; ++n)
        if (Utf8ToServerEncoding(c.encoding, c.text) != c.bytes ||
            ServerEncodingToUtf8(c.encoding, c.bytes) != c.text)
          ++faults;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
}

TEST(Messages, AllTextsPresentAndFormattable) {
  std::set<std::string> names;
  for (const ResString* r : ZelMessageTexts) {
    EXPECT_TRUE(names.insert(r->Name).second) << r->Name;
    EXPECT_FALSE(String(LoadResString(*r)).empty());
  }
  EXPECT_EQ(names.size(), 23u);
  EXPECT_EQ(Format(LoadResString(SStoredProcNotFound), {"public", "proc"}),
            "Stored procedure \"public\".\"proc\" not found");
  EXPECT_EQ(Format(LoadResString(SSSLModeNotSuppoted), {"allow"}),
            "The SSLMode = allow is not supported when using OpenSSL");
  SetResStringTranslation("SInvalidFieldType", "Ungueltiger Feldtyp");
  EXPECT_EQ(LoadResString(SInvalidFieldType), "Ungueltiger Feldtyp");
  ClearResStringTranslations();
  EXPECT_EQ(LoadResString(SInvalidFieldType), "Invalid field type");
}

// How a statement and the engine share descriptor arrays.
TEST(ItemDescs, ResizingASharedArrayKeepsBothHoldersWhole) {
  TPgSQLItemDescs statement;
  statement.SetLength(2);
  statement[0].TypeOid = 23;
  statement[1].TypeOid = 25;
  TPgSQLItemDescs engine = statement;  // DescribeParams hands out the same array
  engine[0].FormatCode = 1;            // the engine writes the format codes
  engine[1].FormatCode = 1;
  engine[1].Described = true;
  engine[1].ObjectType = MakeShared<TObjectType>();
  EXPECT_EQ(statement[0].FormatCode, 1);  // the protocol sees them

  statement.SetLength(3);  // a ParameterDescription with three parameters
  statement[2].TypeOid = 700;
  EXPECT_EQ(statement[0].FormatCode, 1);
  EXPECT_EQ(statement[1].FormatCode, 1);
  EXPECT_TRUE(statement[1].Described);
  EXPECT_EQ(statement[1].ObjectType, engine[1].ObjectType);  // copying shares the object
  EXPECT_EQ(statement[2].FormatCode, 0);
  EXPECT_FALSE(statement[2].Described);
  EXPECT_EQ(engine.Length(), 2u);  // the engine's array stays as it was

  statement[0].FormatCode = 0;  // the statement's array is its own now
  EXPECT_EQ(engine[0].FormatCode, 1);
}
