#include "rtl/StrUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "rtl/StringList.h"

using namespace zel;

TEST(StrUtils, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    int order;  // the sign of CompareText
  } cases[] = {
      {"", "", 0},
      {"abc", "ABC", 0},
      {"Zebra", "zEBRA", 0},
      {"a", "B", -1},
      {"B", "a", 1},
      {"ab", "ABC", -1},  // a proper prefix first
      {"abc", "ab", 1},
      // Between "Z" and "a" in ASCII: the letters compare in lower case.
      {"a_", "aB", -1},
      {"A[", "ab", -1},
      {"@", "a", -1},
      {"{", "Z", 1},
      // Other bytes by value, unsigned: no folding of UTF-8 or Latin-1.
      {"\xC3\x89", "\xC3\xA9", -1},
      {"\xC9", "\xE9", -1},
      {"\x80", "z", 1},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), 0},
      {std::string_view("a\0b", 3), "a", 1},
  };
  // A locale with other case rules ("I" pairs with a dotless i) changes
  // nothing.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "tr_TR.ISO-8859-9"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "locale " << locale << " missing (locales-all)";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": '" + std::string(c.a) + "' '" + std::string(c.b) + "'");
      int got = CompareText(c.a, c.b);
      EXPECT_EQ((got > 0) - (got < 0), c.order);
      EXPECT_EQ(SameText(c.a, c.b), c.order == 0);
    }
    EXPECT_TRUE(SameText("ID", "id"));
  }
  std::setlocale(LC_ALL, saved.c_str());
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    EXPECT_EQ(UpCaseAscii(ch), lower ? static_cast<char>(c - 32) : ch) << c;
    EXPECT_EQ(LowCaseAscii(ch), upper ? static_cast<char>(c + 32) : ch) << c;
  }
}

TEST(StrUtils, StringListSortsByIt) {
  TStringList list;
  list.SetText("b\nA_\nab\nA\n\xC3\xA9\nB\n");
  list.Sort();
  EXPECT_EQ(list.GetText(), "A\nA_\nab\nb\nB\n\xC3\xA9\n");
  EXPECT_EQ(list.IndexOf("AB"), 2);
}
