/*
 * Converts text between code pages and UTF-16 in the manner of the Windows calls, and compares
 * text ignoring case. AnsiToWide and WideToAnsi each make two calls, one for the size and one for
 * the text; these go through ConvertCall, which checks the arguments and hands the whole input to
 * Decode or Encode. A failed call returns 0 and leaves its reason in the thread's last error,
 * which the whole-text functions turn into an exception. The active code page is one process-wide
 * value without a lock.
 */
#include "windows/WinNls.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "rtl/CodePages.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"
#include "windows/WinErrors.h"

namespace zel {

namespace {

// The code page of a locale's character set, by glibc's name for it.
uint32_t CodePageOfCharset(const char* codeset) {
  struct Alias {
    const char* Name;
    uint32_t CodePage;
  };
  // These names are tried before the candidates below. The plain C locale reports ANSI_X3.4-1968,
  // which is ASCII, and UTF-8 contains all of it.
  static constexpr Alias kAliases[] = {
      {"UTF-8", CP_UTF8}, {"ANSI_X3.4-1968", CP_UTF8}, {"GB2312", 936}, {"BIG5", 950},
      {"TIS-620", 874},   {"SHIFT_JIS", 932},          {"SJIS", 932},
  };
  static constexpr uint32_t kCandidates[] = {1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,
                                             866,   874,   932,   936,   949,   950,   20866, 21866, 28591,
                                             28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600,
                                             28603, 28604, 28605, 20932, 51949, 54936};
  if (!codeset || !*codeset) return CP_UTF8;
  for (const auto& a : kAliases)
    if (SameText(a.Name, codeset)) return a.CodePage;
  for (uint32_t cp : kCandidates) {
    const char* cs = CodePageCharset(cp);
    if (cs && SameText(cs, codeset)) return cp;
  }
  return CP_UTF8;
}

uint32_t LocaleCodePage() {
  // The empty name takes the locale from the environment without changing the process's own. The
  // charset name belongs to loc, so it must be mapped before freelocale.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return CP_UTF8;
  uint32_t cp = CodePageOfCharset(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  return cp;
}

uint32_t& ActiveCodePage() {
  // The environment is read once, on first use; after that only SetACP with CP_ACP reads it again.
  static uint32_t cp = LocaleCodePage();
  return cp;
}

uint32_t Resolve(uint32_t codePage) { return codePage == CP_ACP ? GetACP() : codePage; }

bool IsUnicodePage(uint32_t cp) {
  return cp == CP_UTF8 || cp == CP_UTF16LE || cp == CP_UTF16BE || cp == 54936;
}

// The widest character of the code page, as its converter writes it.
uint32_t MaxCharSizeOf(uint32_t cp) { return uint32_t(CodePageMaxCharSize(cp)); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendDefaultChar(uint32_t cp, std::string& out) {
  RawByteString fffd;
  // In UTF-8 the replacement is the three bytes EF BF BD. Pages outside IsUnicodePage get a plain
  // "?", as does one whose converter refuses U+FFFD.
  if (IsUnicodePage(cp) && TryUnicodeToCodePage(cp, u"\uFFFD", fffd))
    out += fffd;
  else
    out += '?';
}

// Converts a run that failed as a whole by halves, so that only the characters
// that cannot be converted are replaced. The halves never split a surrogate pair.
void EncodeByHalves(uint32_t cp, std::u16string_view in, std::string& out) {
  RawByteString piece;
  if (TryUnicodeToCodePage(cp, in, piece)) {
    out += piece;
    return;
  }
  bool single = in.size() == 1 || (in.size() == 2 && IsHighSurrogate(in[0]) && IsLowSurrogate(in[1]));
  if (single) {
    AppendDefaultChar(cp, out);
    return;
  }
  // For code page 1252, "ab", U+4E2D, "c" fails as a whole and splits into "ab", which converts,
  // and the rest, which splits again: the result is "ab?c". Moving mid past a pair never leaves an
  // empty half, because a pair on its own was handled above.
  size_t mid = in.size() / 2;
  if (IsLowSurrogate(in[mid]) && IsHighSurrogate(in[mid - 1])) ++mid;
  EncodeByHalves(cp, in.substr(0, mid), out);
  EncodeByHalves(cp, in.substr(mid), out);
}

bool Encode(uint32_t cp, std::u16string_view in, std::string& out, bool strict) {
  if (TryUnicodeToCodePage(cp, in, out)) return true;
  if (strict) return false;
  // Whatever the failed attempt left in out must go, as EncodeByHalves only appends.
  out.clear();
  EncodeByHalves(cp, in, out);
  return true;
}

// Decodes a run that failed as a whole: character by character (the shortest
// prefix that converts) up to the first invalid byte, which becomes U+FFFD;
// then the rest is tried as a whole again.
bool Decode(uint32_t cp, std::string_view in, WideString& out, bool strict) {
  if (TryCodePageToUnicode(cp, in, out)) return true;
  if (strict) return false;
  out.clear();
  const size_t maxLen = MaxCharSizeOf(cp);
  const size_t unit = cp == CP_UTF16LE || cp == CP_UTF16BE ? 2 : 1;  // skipped per invalid unit
  WideString piece;
  size_t i = 0;
  bool tryRest = false;
  // The UTF-8 bytes 41 FF 42 give "A" from the prefix search, then U+FFFD for FF, and then "B"
  // from the try of the whole rest. That try is made only after a replacement, since otherwise the
  // same invalid byte would still lie ahead and make it fail again.
  while (i < in.size()) {
    if (tryRest) {
      if (TryCodePageToUnicode(cp, in.substr(i), piece)) {
        out += piece;
        return true;
      }
      tryRest = false;
    }
    size_t len = 0;
    for (size_t l = 1; l <= maxLen && i + l <= in.size(); ++l) {
      if (TryCodePageToUnicode(cp, in.substr(i, l), piece)) {
        len = l;
        break;
      }
    }
    if (len) {
      out += piece;
      i += len;
    } else {
      out += u'\uFFFD';
      // Each pass consumes at least one byte, so the loop ends; the minimum keeps an odd last byte
      // of UTF-16 from moving i past the end.
      i += std::min(unit, in.size() - i);
      tryRest = true;
    }
  }
  return true;
}

int Fail(uint32_t errorCode) {
  SetLastError(errorCode);
  return 0;
}

}  // namespace

uint32_t GetACP() { return ActiveCodePage(); }

void SetACP(uint32_t codePage) {
  if (codePage == CP_ACP) {
    ActiveCodePage() = LocaleCodePage();
    return;
  }
  // The check comes before the assignment, so a refused page leaves the old one active.
  if (!CodePageCharset(codePage))
    throw EArgumentException(Format("The code page %u cannot be the system code page", {codePage}));
  ActiveCodePage() = codePage;
}

bool GetCPInfo(uint32_t codePage, TCPInfo& info) {
  uint32_t cp = Resolve(codePage);
  if (!CodePageCharset(cp)) return Fail(ERROR_INVALID_PARAMETER) != 0;
  info.MaxCharSize = MaxCharSizeOf(cp);
  info.DefaultChar[0] = '?';
  info.DefaultChar[1] = 0;
  SetLastError(ERROR_SUCCESS);
  return true;
}

namespace {

// The checks and the size rules that both conversion calls share; Convert
// turns the whole input into Out's units.
template <typename In, typename Out, typename Converter>
int ConvertCall(uint32_t codePage, uint32_t flags, uint32_t strictFlag, const In* in, int inCount, Out* out,
                int outCount, Converter convert) {
  if (!in || inCount == 0 || inCount < -1 || outCount < 0 || (outCount > 0 && !out))
    return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~strictFlag) return Fail(ERROR_INVALID_FLAGS);
  uint32_t cp = Resolve(codePage);
  if (!CodePageCharset(cp)) return Fail(ERROR_INVALID_PARAMETER);
  // A count of -1 means zero-terminated text, and the terminator is converted too: "ab" counts as
  // 3 units. With an explicit count none is added, so the caller must use the returned length.
  size_t n = inCount == -1 ? std::char_traits<In>::length(in) + 1 : static_cast<size_t>(inCount);
  std::basic_string<Out> result;
  if (!convert(cp, std::basic_string_view<In>(in, n), result, (flags & strictFlag) != 0))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (result.size() > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  int needed = static_cast<int>(result.size());
  SetLastError(ERROR_SUCCESS);
  // An outCount of 0 only asks for the size. A buffer that is too small fails before the copy, so
  // it is never partly filled.
  if (outCount == 0) return needed;
  if (needed > outCount) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, result.data(), result.size() * sizeof(Out));
  return needed;
}

}  // namespace

int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* multiByte, int multiByteCount,
                        char16_t* wideChar, int wideCharCount) {
  return ConvertCall(codePage, flags, MB_ERR_INVALID_CHARS, multiByte, multiByteCount, wideChar,
                     wideCharCount, Decode);
}

int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* wideChar, int wideCharCount,
                        char* multiByte, int multiByteCount) {
  return ConvertCall(codePage, flags, WC_ERR_INVALID_CHARS, wideChar, wideCharCount, multiByte,
                     multiByteCount, Encode);
}

namespace {

// A whole conversion through one of the calls: the size, then the text.
template <typename Out, typename In, typename Call>
std::basic_string<Out> ConvertWhole(std::basic_string_view<In> text, uint32_t codePage, Call call) {
  // ConvertCall rejects a count of 0 as an invalid parameter, so empty text has to be answered
  // here.
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(INT_MAX)) RaiseLastWin32Error(ERROR_INVALID_PARAMETER);
  int n = static_cast<int>(text.size());
  // The flags are 0, so characters that cannot be converted are replaced and do not raise an
  // error.
  int needed = call(codePage, 0, text.data(), n, nullptr, 0);
  if (needed == 0) RaiseLastWin32Error();
  std::basic_string<Out> out(static_cast<size_t>(needed), Out());
  if (call(codePage, 0, text.data(), n, out.data(), needed) == 0) RaiseLastWin32Error();
  return out;
}

}  // namespace

WideString AnsiToWide(std::string_view text, uint32_t codePage) {
  return ConvertWhole<char16_t>(text, codePage, MultiByteToWideChar);
}

AnsiString WideToAnsi(std::u16string_view text, uint32_t codePage) {
  return ConvertWhole<char>(text, codePage, WideCharToMultiByte);
}

}  // namespace zel

namespace zel {

namespace {

locale_t CaseLocale() {
  static locale_t loc = [] {
    // A fixed locale keeps the case rules independent of the user's language settings. It is never
    // freed, as the static serves all later calls.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

}  // namespace

AnsiString AnsiUpperCase(std::string_view text) {
  bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    AnsiString out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  WideString wide = AnsiToWide(text);
  locale_t loc = CaseLocale();
  // Surrogates are left alone: half of a pair is no character that towupper_l could map, so
  // characters above U+FFFF keep their case.
  for (char16_t& c : wide)
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(towupper_l(c, loc));
  return WideToAnsi(wide);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return true;
  // Different sizes do not rule out a match, because an upper-case letter can take another number
  // of bytes than its lower-case form.
  return AnsiUpperCase(a) == AnsiUpperCase(b);
}

}  // namespace zel
