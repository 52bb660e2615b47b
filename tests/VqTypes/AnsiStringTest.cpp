#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqFunctions/VqFunctions.h"
#include "VqTypes/VqTypes.h"
#include "support/Python.h"
#include "windows/WinNls.h"

using namespace zel;

namespace {

struct ScopedACP {
  explicit ScopedACP(uint32_t codePage) { SetACP(codePage); }
  ~ScopedACP() { SetACP(CP_ACP); }
};

}  // namespace

// Python's codecs give the bytes each text has in the code page.
TEST(AnsiString, ConvertsThroughTheAnsiCodePage) {
  const std::vector<std::string> texts = {"plain", "caf\xC3\xA9 \xE2\x82\xAC", "\xC3\x85ngstr\xC3\xB6m",
                                          "\xE4\xB8\xAD?"};
  std::string input;
  for (const auto& t : texts) input += t + "\n";
  std::vector<std::string> hex = zeltest::Lines(
      zeltest::RunPython("import sys\n"
                         "for line in open(sys.argv[1], encoding='utf-8').read().splitlines():\n"
                         "    print(line.encode('cp1252', errors='replace').hex())\n",
                         input));
  ASSERT_EQ(hex.size(), texts.size());
  ScopedACP acp(1252);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    std::string bytes;
    for (size_t k = 0; k < hex[i].size(); k += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex[i].substr(k, 2), nullptr, 16)));
    AnsiString ansi = StringToAnsiString(texts[i]);
    EXPECT_EQ(ansi, bytes);
    EXPECT_EQ(LengthA(ansi), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(VariantToAnsiString(Variant(texts[i])), bytes);
    EXPECT_EQ(VariantToAnsiString(Variant(DecodeUtf8(texts[i]))), bytes);
    // An 8-bit Variant keeps its bytes; back to text they read as before
    // (but for what the code page could not hold).
    Variant v = AnsiStringToVariant(ansi);
    EXPECT_EQ(v.VarType(), varString);
    EXPECT_EQ(VariantToAnsiString(v), bytes);
    if (i < 3) {
      EXPECT_EQ(AnsiStringToString(ansi), texts[i]);
    }
  }
  EXPECT_EQ(LengthA(""), 0);
}
