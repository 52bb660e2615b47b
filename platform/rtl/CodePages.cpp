#include "rtl/CodePages.h"

#include <iconv.h>

#include <cerrno>

#include "rtl/Format.h"

namespace zel {

namespace {

struct CharsetRow {
  uint32_t CodePage;
  const char* Charset;
};

constexpr CharsetRow kCharsets[] = {
    {437, "CP437"},         {850, "CP850"},         {866, "CP866"},         {874, "CP874"},
    {932, "CP932"},         {936, "GBK"},           {949, "CP949"},         {950, "CP950"},
    {1200, "UTF-16LE"},     {1201, "UTF-16BE"},     {1250, "CP1250"},       {1251, "CP1251"},
    {1252, "CP1252"},       {1253, "CP1253"},       {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},       {1258, "CP1258"},       {1361, "JOHAB"},
    {20127, "ASCII"},       {20866, "KOI8-R"},      {20932, "EUC-JP"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},  {28600, "ISO-8859-10"}, {28603, "ISO-8859-13"}, {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"},
    {51932, "EUC-JP"},      {51936, "EUC-CN"},      {51949, "EUC-KR"},      {51950, "EUC-TW"},
    {54936, "GB18030"},     {65001, "UTF-8"},
};

// Converts the whole input; false on an invalid, truncated or unmappable input.
bool ConvertStrict(const char* to, const char* from, const char* in, size_t inLen, std::string& out) {
  // A positive return of iconv counts irreversible conversions (characters
  // replaced): a loss, which a strict conversion refuses.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char buf[4096];
  char* src = const_cast<char*>(in);
  size_t left = inLen;
  bool ok = true;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;
      break;
    }
    if (r > 0) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* dst = buf;
    size_t room = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) ok = false;
    out.append(buf, static_cast<size_t>(dst - buf));
  }
  iconv_close(cd);
  return ok;
}

[[noreturn]] void Fail(uint32_t codePage) {
  const char* cs = CodePageCharset(codePage);
  if (!cs) throw EEncodingError(Format("No mapping for the code page %u", {codePage}));
  throw EEncodingError(Format("No mapping for the text in the code page %u (%s)", {codePage, cs}));
}

}  // namespace

const char* CodePageCharset(uint32_t codePage) {
  for (const auto& row : kCharsets)
    if (row.CodePage == codePage) return row.Charset;
  return nullptr;
}

bool TryCodePageToUnicode(uint32_t codePage, std::string_view bytes, WideString& out) {
  const char* cs = CodePageCharset(codePage);
  if (!cs) return false;
  std::string raw;
  if (!ConvertStrict("UTF-16LE", cs, bytes.data(), bytes.size(), raw)) return false;
  out.resize(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] =
        static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return true;
}

bool TryUnicodeToCodePage(uint32_t codePage, std::u16string_view text, RawByteString& out) {
  const char* cs = CodePageCharset(codePage);
  if (!cs) return false;
  std::string raw(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    raw[2 * i] = static_cast<char>(text[i] & 0xFF);
    raw[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return ConvertStrict(cs, "UTF-16LE", raw.data(), raw.size(), out);
}

WideString CodePageToUnicode(uint32_t codePage, std::string_view bytes) {
  WideString out;
  if (!TryCodePageToUnicode(codePage, bytes, out)) Fail(codePage);
  return out;
}

RawByteString UnicodeToCodePage(uint32_t codePage, std::u16string_view text) {
  RawByteString out;
  if (!TryUnicodeToCodePage(codePage, text, out)) Fail(codePage);
  return out;
}

RawByteString Utf8ToCodePage(uint32_t codePage, std::string_view utf8) {
  const char* cs = CodePageCharset(codePage);
  std::string out;
  if (!cs || !ConvertStrict(cs, "UTF-8", utf8.data(), utf8.size(), out)) Fail(codePage);
  return out;
}

String CodePageToUtf8(uint32_t codePage, std::string_view bytes) {
  const char* cs = CodePageCharset(codePage);
  std::string out;
  if (!cs || !ConvertStrict("UTF-8", cs, bytes.data(), bytes.size(), out)) Fail(codePage);
  return out;
}

}  // namespace zel
