// Conversion between UTF-16/UTF-8 text and the bytes of a code page,
// by the platform's code-page numbers (1252, 932, 65001, ...). UTF-8 and
// UTF-16 are converted here; every other code page through iconv, with one
// converter per direction and character set kept for the whole process.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

ZEL_DECLARE_EXCEPTION(EEncodingError, Exception);

inline constexpr uint32_t CP_UTF8 = 65001;
inline constexpr uint32_t CP_UTF16LE = 1200;
inline constexpr uint32_t CP_UTF16BE = 1201;
inline constexpr uint32_t CP_ASCII = 20127;

// The iconv character-set name of a code page; nullptr when it has none.
const char* CodePageCharset(uint32_t codePage);

// The most bytes one character takes in a code page (a stateful one
// counts its shift sequences); 0 for a code page it does not know. Buffers
// sized in characters of such text need this many bytes per character.
int CodePageMaxCharSize(uint32_t codePage);

// Strict conversions: bytes that are not valid in the source, or characters
// the target cannot represent, fail. The Try forms return false (and leave
// out unspecified); the others raise EEncodingError naming the code page.
bool TryCodePageToUnicode(uint32_t codePage, std::string_view bytes, WideString& out);
bool TryUnicodeToCodePage(uint32_t codePage, std::u16string_view text, RawByteString& out);
WideString CodePageToUnicode(uint32_t codePage, std::string_view bytes);
RawByteString UnicodeToCodePage(uint32_t codePage, std::u16string_view text);

// The same between UTF-8 text and a code page.
RawByteString Utf8ToCodePage(uint32_t codePage, std::string_view utf8);
String CodePageToUtf8(uint32_t codePage, std::string_view bytes);

// Strict conversion between UTF-8 and an iconv character set by its name,
// appending to out; false on invalid input, a character the target lacks,
// or a character set iconv does not know. Safe to call from any thread.
bool TryCharsetToUtf8(const char* charset, std::string_view bytes, std::string& out);
bool TryUtf8ToCharset(const char* charset, std::string_view utf8, std::string& out);

// Well-formed UTF-8 and UTF-16 only: no lone surrogates, no overlong forms,
// nothing above U+10FFFF. Both append to out.
bool TryUtf16ToUtf8(std::u16string_view text, std::string& out);
bool TryUtf8ToUtf16(std::string_view utf8, WideString& out);

// The same, where input that is not well-formed becomes U+FFFD (each byte
// of ill-formed UTF-8, each lone surrogate) instead of failing.
WideString Utf8ToUtf16Lenient(std::string_view utf8);
String Utf16ToUtf8Lenient(std::u16string_view text);

// One character of well-formed UTF-8 at utf8[i]: true with c and i moved
// past it, false (i unchanged) on anything else.
bool NextUtf8Char(std::string_view utf8, size_t& i, char32_t& c);
// Appends the UTF-8 of c (at most U+10FFFF, not a surrogate).
void AppendUtf8(char32_t c, std::string& out);

}  // namespace zel
