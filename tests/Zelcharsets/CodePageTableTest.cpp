#include <gtest/gtest.h>

#include <set>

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
