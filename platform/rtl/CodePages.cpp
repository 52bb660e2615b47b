/*
 * Turns text between UTF-16, UTF-8 and the bytes of numbered code pages. The public functions pick
 * a route by number: 1200 and 1201 are a matter of byte order, 65001 goes through the UTF-8 codec
 * written here, and the rest are looked up in a table of character-set names and go through
 * ConvertStrict. iconv always has UTF-8 on one side, so UTF-16 text reaches such a page in two
 * steps. The iconv descriptors are the one mutable state that calls share, guarded by a lock on
 * their map and one on each descriptor.
 */
#include "rtl/CodePages.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rtl/Format.h"

namespace zel {

namespace {

struct CharsetRow {
  uint32_t CodePage;
  const char* Charset;
};

// Several numbers may share a name (50220 to 50222, or 20932 and 51932), and they then share one
// converter, since converters are keyed by name. The UTF-8 and UTF-16 rows are not used to
// convert; they let Fail name the page.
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

// One iconv descriptor for one direction between two character sets. A
// descriptor carries conversion state, so one thread at a time uses it.
struct TConverter {
  // Held for a whole conversion, from the reset to the closing flush, because iconv keeps its
  // shift state in Cd between calls.
  std::mutex Lock;
  iconv_t Cd;
};

class TConverters {
public:
  TConverters(const TConverters&) = delete;
  TConverters& operator=(const TConverters&) = delete;
  TConverters() = default;
  ~TConverters() {
    // Pairs that iconv refused hold kNone, which is no open descriptor and must not be closed.
    for (auto& [key, conv] : FItems)
      if (conv->Cd != kNone) iconv_close(conv->Cd);
  }

  // The converter from From to To, opened on first use; a pair iconv does
  // not know is remembered as such (Cd == kNone).
  TConverter& Get(const char* to, const char* from) {
    // Covers the lookup and the insertion, so two threads asking for a new pair cannot both open
    // it. The conversion itself runs under the converter's own lock, which lets different pairs
    // work in parallel.
    std::lock_guard<std::mutex> guard(FLock);
    auto key = std::make_pair(std::string(to), std::string(from));
    auto it = FItems.find(key);
    if (it != FItems.end()) return *it->second;
    auto conv = std::make_unique<TConverter>();
    conv->Cd = iconv_open(to, from);
    // The map owns each converter through a pointer and never erases one, so the reference stays
    // valid after FLock is released.
    return *FItems.emplace(std::move(key), std::move(conv)).first->second;
  }

  // The value iconv_open returns on failure.
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
  std::mutex FLock;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<TConverter>> FItems;
};

TConverters& Converters() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race for it.
  static TConverters converters;
  return converters;
}

// Converts the whole input and appends it to out; false on an invalid,
// truncated or unmappable input.
bool ConvertStrict(const char* to, const char* from, std::string_view in, std::string& out) {
  TConverter& conv = Converters().Get(to, from);
  if (conv.Cd == TConverters::kNone) return false;
  std::lock_guard<std::mutex> guard(conv.Lock);
  // A conversion that failed halfway may have left the descriptor in a shifted state, which would
  // garble the next text.
  iconv(conv.Cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  // Straight into out, with room for the longest result the character sets
  // here give (four bytes per input byte): glibc repeats work when a
  // conversion of several steps runs out of room.
  size_t start = out.size(), used = start;
  // The extra 16 bytes leave room for shift sequences when the input is very short or empty.
  out.resize(start + in.size() * 4 + 16);
  // iconv's signature wants a non-const pointer, though it only reads the input.
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  // The input, then the end of input (which may write a closing shift).
  for (bool flush : {false, true}) {
    for (;;) {
      // Taken afresh on each pass, because the resize below may move the buffer.
      char* dst = out.data() + used;
      size_t room = out.size() - used;
      size_t r =
          flush ? iconv(conv.Cd, nullptr, nullptr, &dst, &room) : iconv(conv.Cd, &src, &left, &dst, &room);
      used = static_cast<size_t>(dst - out.data());
      // Out of room: iconv has already advanced src and left past what it converted, so after
      // doubling the buffer the loop carries on from there and repeats nothing.
      if (r == static_cast<size_t>(-1) && errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // A positive return counts irreversible conversions (characters
      // replaced): a loss, which a strict conversion refuses.
      if (r == static_cast<size_t>(-1) || r > 0) {
        // Drops the partial result, so on failure out holds just what it held before the call.
        out.resize(start);
        return false;
      }
      break;
    }
  }
  out.resize(used);
  return true;
}

// Appends one code point as one unit or a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
// upper ten bits 0x3D give 0xD83D and its lower ten 0x200 give 0xDE00.
void PutUtf16(char32_t c, WideString& out) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// UTF-16 in bytes of either order, as the code pages 1200 and 1201 hold it.
bool BytesToUtf16(std::string_view bytes, bool bigEndian, WideString& out) {
  // Half a unit at the end means truncated input. From here on out is overwritten, not appended
  // to.
  if (bytes.size() % 2) return false;
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Through uint8_t first: where char is signed, a byte such as 0xE9 would otherwise extend its
    // sign over the other half of the unit.
    auto a = static_cast<uint8_t>(bytes[2 * i]), b = static_cast<uint8_t>(bytes[2 * i + 1]);
    out[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  std::string check;  // the same rules as for any other UTF-16 text
  return TryUtf16ToUtf8(out, check);
}

bool Utf16ToBytes(std::u16string_view text, bool bigEndian, std::string& out) {
  std::string check;
  // Run only for its verdict on surrogate pairing; check is thrown away, and out is not touched
  // when the text is refused.
  if (!TryUtf16ToUtf8(text, check)) return false;
  out.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    auto hi = static_cast<char>(text[i] >> 8), lo = static_cast<char>(text[i] & 0xFF);
    out[2 * i] = bigEndian ? hi : lo;
    out[2 * i + 1] = bigEndian ? lo : hi;
  }
  return true;
}

bool IsUtf16Page(uint32_t codePage) { return codePage == CP_UTF16LE || codePage == CP_UTF16BE; }

// Tells an unknown page from a known page that cannot take the text, by whether the table has a
// name for it.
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

bool TryUtf16ToUtf8(std::u16string_view text, std::string& out) {
  // Written through a pointer into room for the longest result: three
  // bytes a unit (a pair of surrogates takes four).
  size_t start = out.size();
  // A surrogate pair reserves six bytes and writes four, so p cannot run past the end; the final
  // resize cuts off what was not used.
  out.resize(start + text.size() * 3);
  char* p = out.data() + start;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Refuses a low surrogate that comes first, a high one at the end of the text, and a high
      // one without a low one after it. The end test comes before text[i + 1] is read.
      if (c > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        out.resize(start);
        return false;
      }
      // The ++i consumes the second unit of the pair. For 0xD83D 0xDE00: 0x10000 + 0xF400 + 0x200
      // = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    // Each branch writes the lead byte and the middle bytes; the last continuation byte is common
    // to all three and follows them. U+20AC becomes E2 82 AC.
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

// Needs i < utf8.size(). On failure c may hold a half-built value, so callers must not use it.
bool NextUtf8Char(std::string_view utf8, size_t& i, char32_t& c) {
  auto b = static_cast<uint8_t>(utf8[i]);
  if (b < 0x80) {
    c = b;
    ++i;
    return true;
  }
  size_t n;
  char32_t least;
  // C0 and C1 are left out because they could only start overlong forms, and F5 upwards because
  // they would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (utf8.size() - i < n) return false;
  for (size_t k = 1; k < n; ++k) {
    auto t = static_cast<uint8_t>(utf8[i + k]);
    if ((t & 0xC0) != 0x80) return false;
    c = c << 6 | (t & 0x3F);
  }
  // Catches what the lead byte alone cannot show: E0 80 80 decodes to 0, below least; ED A0 80
  // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += n;
  return true;
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool TryUtf8ToUtf16(std::string_view utf8, WideString& out) {
  // Enough in every case: a UTF-8 character never has fewer bytes than its UTF-16 form has units.
  out.reserve(out.size() + utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    // Leaves the characters converted so far in out, unlike TryUtf16ToUtf8, which restores it.
    if (!NextUtf8Char(utf8, i, c)) return false;
    PutUtf16(c, out);
  }
  return true;
}

bool TryCharsetToUtf8(const char* charset, std::string_view bytes, std::string& out) {
  return ConvertStrict("UTF-8", charset, bytes, out);
}

bool TryUtf8ToCharset(const char* charset, std::string_view utf8, std::string& out) {
  return ConvertStrict(charset, "UTF-8", utf8, out);
}

bool TryCodePageToUnicode(uint32_t codePage, std::string_view bytes, WideString& out) {
  // The helpers below append or overwrite; clearing first makes the result replace out on every
  // route.
  out.clear();
  if (IsUtf16Page(codePage)) return BytesToUtf16(bytes, codePage == CP_UTF16BE, out);
  if (codePage == CP_UTF8) return TryUtf8ToUtf16(bytes, out);
  const char* cs = CodePageCharset(codePage);
  std::string utf8;
  // Stops at the first step that fails; a null cs ends it before iconv is asked.
  return cs && TryCharsetToUtf8(cs, bytes, utf8) && TryUtf8ToUtf16(utf8, out);
}

bool TryUnicodeToCodePage(uint32_t codePage, std::u16string_view text, RawByteString& out) {
  out.clear();
  if (IsUtf16Page(codePage)) return Utf16ToBytes(text, codePage == CP_UTF16BE, out);
  if (codePage == CP_UTF8) return TryUtf16ToUtf8(text, out);
  const char* cs = CodePageCharset(codePage);
  std::string utf8;
  return cs && TryUtf16ToUtf8(text, utf8) && TryUtf8ToCharset(cs, utf8, out);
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
  std::string out;
  // These pages need no iconv. For UTF-8 the decoding serves only to refuse malformed input, and
  // the bytes are then returned as they came.
  if (codePage == CP_UTF8 || IsUtf16Page(codePage)) {
    WideString wide;
    if (!TryUtf8ToUtf16(utf8, wide)) Fail(codePage);
    if (codePage == CP_UTF8) return std::string(utf8);
    return UnicodeToCodePage(codePage, wide);
  }
  const char* cs = CodePageCharset(codePage);
  if (!cs || !TryUtf8ToCharset(cs, utf8, out)) Fail(codePage);
  return out;
}

String CodePageToUtf8(uint32_t codePage, std::string_view bytes) {
  std::string out;
  if (codePage == CP_UTF8 || IsUtf16Page(codePage)) {
    WideString wide = CodePageToUnicode(codePage, bytes);
    if (codePage == CP_UTF8) return std::string(bytes);
    // The result can be ignored, because CodePageToUnicode has already refused text with unpaired
    // surrogates.
    TryUtf16ToUtf8(wide, out);
    return out;
  }
  const char* cs = CodePageCharset(codePage);
  if (!cs || !TryCharsetToUtf8(cs, bytes, out)) Fail(codePage);
  return out;
}

// Lists the pages that need more than one byte; any other page in the table counts as 1. A
// multi-byte row added to kCharsets therefore needs a case here too, or buffers sized from this
// come out short.
int CodePageMaxCharSize(uint32_t codePage) {
  switch (codePage) {
    case CP_UTF8:
    case CP_UTF16LE:
    case CP_UTF16BE:
    case 54936:  // GB18030
    case 51950:  // EUC-TW
      return 4;
    case 20932:
    case 51932:  // EUC-JP (JIS X 0212 takes three)
      return 3;
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 51936:
    case 51949: return 2;
    case 50220:
    case 50221:
    case 50222:
      return 8;  // escape in, two bytes, escape out
    // A precomposed character may go out as its letter and combining marks.
    case 1255: return 3;
    case 1258: return 2;
    default: return CodePageCharset(codePage) ? 1 : 0;
  }
}

WideString Utf8ToUtf16Lenient(std::string_view utf8) {
  WideString out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t c;
    if (!NextUtf8Char(utf8, i, c)) {
      // Overwrites whatever the failed decode left in c and moves on by a single byte. E2 82 41
      // gives U+FFFD, U+FFFD, 'A'.
      c = 0xFFFD;
      ++i;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

String Utf16ToUtf8Lenient(std::u16string_view text) {
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A proper pair is joined and both units consumed; a surrogate that fails this test falls to
    // the next branch and is replaced alone, so the unit after it is still read in its own right.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(c, out);
  }
  return out;
}

}  // namespace zel
