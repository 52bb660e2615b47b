#include "rtl/StrUtils.h"

#include <algorithm>

namespace zel {

int CompareText(std::string_view a, std::string_view b) noexcept {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(LowCaseAscii(a[i]));
    auto y = static_cast<unsigned char>(LowCaseAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && LowCaseAscii(a[i]) != LowCaseAscii(b[i])) return false;
  return true;
}

}  // namespace zel
