#include "Zelwire/Zelwire.h"

#include "Zelcharsets/Zelcharsets.h"

namespace zel {

static bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

uint32_t EncodingToCodePage(std::string_view name) {
  if (name.empty()) return 0;
  for (const auto& rec : CodePages)
    if (SameText(name, rec.Name)) return rec.CodePage;
  return 0;
}

String CodePageToEncoding(uint32_t codePage) {
  for (const auto& rec : CodePages)
    if (rec.CodePage == codePage) return rec.Name;
  return String();
}

}  // namespace zel
