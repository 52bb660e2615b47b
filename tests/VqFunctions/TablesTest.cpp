/*
 * Compares the fixed tables of day, month and time-zone names with values written out here. The
 * zone table is checked as a whole for its order, then by name for its offsets, and at the end for
 * the form and range of each offset. A zone name may occur several times, so lookups gather all of
 * its entries instead of stopping at the first.
 */
#include "VqFunctions/VqFunctions.h"

#include <gtest/gtest.h>

#include <sstream>

#include "rtl/CodePages.h"

using namespace zel;

TEST(NameTables, DaysAndMonths) {
  EXPECT_STREQ(DayAbbreviations()[0], "Sun");
  EXPECT_STREQ(DayAbbreviations()[6], "Sat");
  EXPECT_STREQ(MonthAbbreviations()[0], "Jan");
  EXPECT_STREQ(MonthAbbreviations()[11], "Dec");

  // The variants by month, read in UTF-8 from their Windows Latin-1 bytes.
  auto v = [](int row, int month) { return CodePageToUtf8(1252, MonthNameVariants()[row][month - 1]); };
  // Rows count from 0 but months from 1, so v(1, 9) reads element 8 of the second row.
  EXPECT_EQ(v(0, 1), "JAN");
  EXPECT_EQ(v(0, 12), "DEC");
  EXPECT_EQ(v(1, 9), "SEPT");
  EXPECT_EQ(v(2, 4), "AB");
  // An empty entry means that the row has no variant for that month; the count below leaves it
  // out.
  EXPECT_EQ(v(2, 5), "");
  EXPECT_EQ(v(2, 8), "AGTO");
  EXPECT_EQ(v(3, 3), "MRZ");
  EXPECT_EQ(v(4, 5), "MEI");
  EXPECT_EQ(v(5, 8), "AVG");
  EXPECT_EQ(v(6, 2), "F\u00c9V");
  EXPECT_EQ(v(6, 8), "AO\u00db");
  EXPECT_EQ(v(6, 10), "");
  EXPECT_EQ(v(6, 12), "D\u00c9C");
  EXPECT_EQ(v(7, 2), "F\u00c9VR");
  EXPECT_EQ(v(7, 8), "AO\u00dbT");
  int filled = 0;
  for (const auto& row : MonthNameVariants())
    for (const char* s : row) filled += *s != '\0';
  // The terms add up to 46, so a name gained or lost changes the sum even where no line above
  // reads it.
  EXPECT_EQ(filled, 12 + 3 + 9 + 4 + 3 + 2 + 10 + 3);
}

TEST(NameTables, ZoneAbbreviations) {
  // The abbreviations in table order, each once for every offset it has.
  const std::string expectedOrder =
      "A ACDT ACST ACT ADT AEDT AEST AFT AKDT AKST AMST AMST AMT AMT ART AST AST AWDT AWST AZOST "
      "AZT B BDT BIOT BIT BOT BRT BST BST BTT C CAT CCT CDT CDT CEDT CEST CET CHADT CHAST CHOT "
      "ChST CHUT CIST CIT CKT CLST CLT COST COT CST CST CST CST CST CT CVT CWST CXT D DAVT DDUT "
      "DFT E EASST EAST EAT ECT ECT EDT EDT EEDT EEST EET EGST EGT EIT EST EST EST F FET FJT FKST "
      "FKST FKT FNT G GALT GAMT GET GFT GILT GIT GMT GST GST GYT H HAA HAC HADT HAE HAEC HAP HAR "
      "HAST HAT HAY HKT HMT HNA HNC HNE HNP HNR HNT HNY HOVT HST I ICT IDT IOT IRDT IRKT IRST "
      "IST IST IST JST K KGT KOST KRAT KST L LHST LHST LINT M MAGT MART MAWT MDT MEHSZ MEST MESZ "
      "MET MEZ MHT MIST MIT MMT MSD MSK MST MST MST MUT MVT MYT N NCT NDT NFT NPT NST NT NUT NZDT "
      "NZST O OMST ORAT P PDT PET PETT PGT PHOT PKT PMDT PMST PONT PST PST PYST PYT Q R RET ROTT "
      "S SAKT SAMT SAST SBT SCT SGT SLST SRT SST SST SYOT T TAHT THA TFT TJT TKT TLT TMT TOT TVT "
      "U UCT ULAT UT UTC UYST UYT UZT V VET VLAT VOLT VOST VUT W WAKT WAST WAT WDT WEDT WEST WET "
      "WIT WST WST X Y YAKT YEKT Z";
  auto table = TimeZoneOffsetNames();
  ASSERT_EQ(table.size(), 245u);
  std::ostringstream names;
  for (size_t i = 0; i < table.size(); ++i) names << (i ? " " : "") << table[i].Name;
  EXPECT_EQ(names.str(), expectedOrder);

  // Joins the offsets of all entries with this name in table order, so that both repeats and order
  // show: FKST gives "-0300 -0300". An unknown name gives an empty string.
  auto offsetsOf = [&](const char* name) {
    std::string all;
    for (const auto& e : table)
      if (std::string(e.Name) == name) all += std::string(all.empty() ? "" : " ") + e.Offset;
    return all;
  };
  EXPECT_EQ(offsetsOf("AMST"), "-0300 +0500");
  EXPECT_EQ(offsetsOf("CST"), "+1030 +0930 -0600 +0800 -0500");
  EXPECT_EQ(offsetsOf("IST"), "+0100 +0530 +0200");
  EXPECT_EQ(offsetsOf("FKST"), "-0300 -0300");
  EXPECT_EQ(offsetsOf("NPT"), "+0545");
  EXPECT_EQ(offsetsOf("CWST"), "+0845");
  EXPECT_EQ(offsetsOf("CHAST"), "+1245");
  EXPECT_EQ(offsetsOf("CHADT"), "+1345");

  // Military letters: A..M east without J, N..Y west, Z zero.
  const std::string letters = "ABCDEFGHIKLMNOPQRSTUVWXYZ";
  for (size_t i = 0; i < letters.size(); ++i) {
    // A is index 0 and gives +1, M is 11 and gives +12; N is 12 and gives -1, Y is 23 and gives
    // -12; Z, at 24, gives 0.
    int hours = i < 12 ? static_cast<int>(i) + 1 : i < 24 ? -(static_cast<int>(i) - 11) : 0;
    char expected[8];
    // The sign is printed apart from the magnitude, so -3 becomes "-0300" and 0 becomes "+0000".
    std::snprintf(expected, sizeof expected, "%c%02d00", hours < 0 ? '-' : '+', hours < 0 ? -hours : hours);
    EXPECT_EQ(offsetsOf(std::string(1, letters[i]).c_str()), expected) << letters[i];
  }

  // Every offset is a sign and four digits between -1200 and +1400, and the
  // quarter- and half-hour offsets are there.
  std::string all;
  for (const auto& e : table) {
    std::string o = e.Offset;
    // A fatal check, because the substr calls below count on five characters.
    ASSERT_EQ(o.size(), 5u) << e.Name;
    ASSERT_TRUE(o[0] == '+' || o[0] == '-') << e.Name;
    int hh = std::stoi(o.substr(1, 2)), mm = std::stoi(o.substr(3, 2));
    EXPECT_TRUE(mm == 0 || mm == 15 || mm == 30 || mm == 45) << e.Name;
    // Compared in minutes: +1345 is 825 against a limit of 840, and -0930 is 570 against 720.
    EXPECT_LE(hh * 60 + mm, o[0] == '+' ? 14 * 60 : 12 * 60) << e.Name;
    all += o + " ";
  }
  for (const char* o : {"-1200", "+1400", "-0230", "-0930"}) EXPECT_NE(all.find(o), std::string::npos) << o;
}
