// Resource strings: a name and a translatable text, loaded when raised.
//
// A module declares its texts as constants
//   inline constexpr ResString SInvalidFieldType{"SInvalidFieldType", "Invalid field type"};
// and loads them with LoadResString(SInvalidFieldType), which returns the
// translation installed for that name, or the built-in text.
#pragma once

#include <string_view>

#include "rtl/Types.h"

namespace zel {

struct ResString {
  const char* Name;
  const char* Text;
};

// The current text of a resource string (its translation when one is set).
String LoadResString(const ResString& res);

// Installs the translation of the resource string of this name; Clear... removes
// one or all translations. Thread-safe.
void SetResStringTranslation(std::string_view name, std::string_view text);
void ClearResStringTranslation(std::string_view name);
void ClearResStringTranslations();

}  // namespace zel
