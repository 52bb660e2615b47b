// Text helpers of the geometry module: trimming, hex digits, ordinate text,
// the string-list split the point readers use, and the nesting guard.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rtl/Types.h"

namespace zel {
class TZelgeoBaseGeom;
}

namespace zel::geo {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

inline bool StartsText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// A piece of text by 0-based position, cut at the end of the text.
inline std::string_view Piece(std::string_view s, size_t pos, size_t count) {
  if (pos >= s.size()) return {};
  return s.substr(pos, count);
}

// The value of a hex digit (either case), or -1.
int HexDigit(char c);
// Reads 2*count hex digits as count bytes in text order; raises
// EConvertError naming the text when one is no hex digit.
void HexToBytes(std::string_view text, uint8_t* bytes, size_t count);
void AppendHexBytes(String& out, const uint8_t* bytes, size_t count);
// 32-bit little-endian word as 8 hex digits, and back.
void AppendHexWordLE(String& out, uint32_t value);
uint32_t HexWordLE(std::string_view text);

// The shortest text that reads back to the same double ("." separator).
void AppendDouble(String& out, double value);
// The decimal text of an ordinate; raises EConvertError when it is none.
double ParseDouble(std::string_view text);

// A member's data in brackets, or "EMPTY" for an empty member, which is how
// the server writes (and reads) one.
void AppendBracketedData(TZelgeoBaseGeom* member, String& out);

// Whether a member text is a keyword (or nothing) followed by EMPTY.
bool IsEmptyText(std::string_view value);
// An EMPTY member text that names no dimension, given the dimension letters
// of flag: "POINT EMPTY" becomes "POINTZ EMPTY" for flag 1. A member with its
// own letters, or one that is not EMPTY, is returned as it stands.
String TagEmptyText(std::string_view value, uint16_t flag);
// The flag an EMPTY member of a container takes: the container's when its
// keyword named the dimension (its command ends in Z or M), else 0, so that
// an untagged container refuses members of another dimension after it.
uint16_t EmptyMemberFlag(std::string_view command, uint16_t flag);
// The dimension letters of a flag: "", "Z", "M", "ZM".
const char* DimensionLetters(uint16_t flag);

// The delimited-text split of the class library's string list (delimiter
// ',' or the one given, quote '"', not strict): items separated by the
// delimiter and by runs of blanks and control characters.
// Items are views into text, or into storage when quotes had to be resolved.
void SplitDelimited(std::string_view text, char delimiter, std::vector<std::string_view>& items,
                    std::vector<String>& storage);

// Counts the nesting of geometries being read on this thread and refuses
// depths beyond ZelgeoMaxDepth with sInvalidValue naming the text.
class DepthGuard {
public:
  explicit DepthGuard(std::string_view text);
  ~DepthGuard();
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace zel::geo
