#include "Zelwire/Zelwire.h"

#include "Zelcharsets/Zelcharsets.h"
#include "rtl/StrUtils.h"

namespace zel {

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
