// Text comparison that ignores the case of ASCII letters only. Every other
// byte (UTF-8 sequences included) compares by its value, whatever locale the
// application set; use these for keywords, names and tags.
#pragma once

#include <string_view>

namespace zel {

constexpr char UpCaseAscii(char c) noexcept {
  return static_cast<char>(c - ((static_cast<unsigned char>(c) - unsigned('a')) < 26u ? 32 : 0));
}
constexpr char LowCaseAscii(char c) noexcept {
  return static_cast<char>(c + ((static_cast<unsigned char>(c) - unsigned('A')) < 26u ? 32 : 0));
}

// Negative, zero or positive as a sorts before, with or after b: byte order
// (unsigned) of the texts with their ASCII letters in lower case, a proper
// prefix first.
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;

}  // namespace zel
