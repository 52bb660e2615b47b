// The Windows code-page services, over the code-page converter of the runtime
// core (iconv): the system ANSI code page, code-page information and the two
// conversion calls with their "size needed" mode.
//
// Conversion follows the Windows rules: a source length of -1 means "up to and
// including the terminating zero"; an output size of 0 asks for the size
// needed and writes nothing; 0 is returned on failure, with the reason in
// GetLastError() (ERROR_INVALID_PARAMETER for a bad argument or an unknown
// code page, ERROR_INSUFFICIENT_BUFFER when the output does not fit, in which
// case nothing is written). Without the *_ERR_INVALID_CHARS flag, bytes that
// are not valid in the code page become U+FFFD, and characters that the code
// page cannot represent (or lone surrogates) become its default character
// ("?"; U+FFFD in the Unicode code pages).
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/CodePages.h"  // CP_UTF8 and the other code-page numbers
#include "rtl/Types.h"

namespace zel {

inline constexpr uint32_t CP_ACP = 0;  // the system ANSI code page
inline constexpr uint32_t MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr uint32_t WC_ERR_INVALID_CHARS = 0x00000080;

// The system ANSI code page. It starts as the code page of the environment's
// locale (65001 for UTF-8 and for the C locale); SetACP replaces it, for
// example in tests, and SetACP(CP_ACP) returns to the locale's. A code page
// that cannot be converted raises EArgumentException.
uint32_t GetACP();
void SetACP(uint32_t codePage);

struct TCPInfo {
  uint32_t MaxCharSize = 0;     // bytes of the longest character
  uint8_t DefaultChar[2] = {};  // what unmappable characters become
};

// False (ERROR_INVALID_PARAMETER) for a code page the system cannot convert.
bool GetCPInfo(uint32_t codePage, TCPInfo& info);

int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* multiByte, int multiByteCount,
                        char16_t* wideChar, int wideCharCount);
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* wideChar, int wideCharCount,
                        char* multiByte, int multiByteCount);

// The class library's implicit conversions between 8-bit text in a code page
// (the system ANSI code page by default) and UTF-16, with the replacements
// above. An unknown code page raises EOSError.
WideString AnsiToWide(std::string_view text, uint32_t codePage = CP_ACP);
AnsiString WideToAnsi(std::u16string_view text, uint32_t codePage = CP_ACP);

}  // namespace zel

namespace zel {

// The class library's locale-aware case mapping of 8-bit text in the system
// ANSI code page (the full Unicode simple case mapping, whatever the process
// locale), and comparisons made with it.
AnsiString AnsiUpperCase(std::string_view text);
bool AnsiSameText(std::string_view a, std::string_view b);

}  // namespace zel
