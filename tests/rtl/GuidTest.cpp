/*
 * Checks that created GUIDs have the version 4 form, differ from one another and survive the trip
 * through text, and that StringToGUID refuses malformed text.
 */
#include <gtest/gtest.h>

#include <set>

#include "rtl/Exceptions.h"
#include "rtl/Guid.h"

using namespace zel;

namespace {

// {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}, upper-case hexadecimal.
bool IsVersion4Text(const String& s) {
  const String shape = "{hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh}";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // 'h' takes a hexadecimal digit and 'v' one of 8, 9, A or B; other characters, including the
    // fixed 4, must match exactly.
    if (shape[i] == 'h' ? !hex : shape[i] == 'v' ? String("89AB").find(c) == String::npos : c != shape[i])
      return false;
  }
  return true;
}

}  // namespace

TEST(Guid, RandomVersion4InBracedText) {
  std::set<String> seen;
  for (int i = 0; i < 64; ++i) {
    TGUID g = CreateGUID();
    String s = GUIDToString(g);
    EXPECT_TRUE(IsVersion4Text(s)) << s;
    EXPECT_EQ(StringToGUID(s), g);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, TextForm) {
  // The first two of the eight bytes form the fourth group and the other six the last.
  TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
  EXPECT_EQ(StringToGUID("{0123abcd-4567-89ef-fedc-ba9876543210}"), g);
  // Two of these have the right length, so checking the length isn't enough: one has a G, the
  // other a misplaced hyphen.
  for (const char* bad :
       {"", "0123ABCD-4567-89EF-FEDC-BA9876543210", "{0123ABCD-4567-89EF-FEDC-BA987654321G}",
        "{0123ABCD-4567-89EF-FEDCBA98-76543210}", "{0123ABCD-4567-89EF-FEDC-BA98765432100}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StringToGUID(bad), EConvertError);
  }
}
