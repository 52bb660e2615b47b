/*
 * Converts each UTF-8 piece separately, so a character split between two calls is not rejoined.
 */
#include "CLRClasses/CLRClasses.h"

#include "rtl/CodePages.h"

namespace zel {

WideStringBuilder& WideStringBuilder::Append(std::string_view utf8) {
  FText.append(Utf8ToUtf16Lenient(utf8));
  return *this;
}

}  // namespace zel
