/*
 * Converts text to bytes and back for the ANSI, UTF-16, UTF-8 and code-page encodings. Ranged
 * writers cut the text, convert it and store the result, while ranged readers check the byte range
 * before decoding it. Apart from the ANSI encoding, which copies 8-bit text unchanged, the 8-bit
 * forms convert between the system code page and the encoding's own bytes. The helpers at the top
 * hold the range checks and the byte order, and the code-page class leaves the conversion and the
 * output-size check to the system.
 */
#include "CLRClasses/CLRClasses.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Ranges.h"
#include "windows/WinErrors.h"
#include "windows/WinNls.h"

namespace zel {

namespace {

using clr::CheckRange;
using clr::InvalidBufferLength;

// The CharCount characters of S from the 1-based CharIndex.
template <typename Str>
Str Slice(const Str& s, int charIndex, int charCount) {
  // CharIndex is widened before 1 is subtracted, so even the smallest int cannot overflow. Index 0
  // becomes -1 and raises. With 5 characters, index 4 and count 2 pass (3 + 2 = 5), while count 3
  // raises.
  CheckRange(s.size(), static_cast<long long>(charIndex) - 1, charCount);
  return s.substr(static_cast<size_t>(charIndex - 1), static_cast<size_t>(charCount));
}

// Copies Data to Bytes[ByteIndex] when it fits; returns its length.
int Put(const void* data, size_t size, TBytes& bytes, int byteIndex) {
  // The whole converted size is checked before anything is copied, so a result that does not fit
  // leaves the array untouched.
  CheckRange(bytes.size(), byteIndex, static_cast<long long>(size));
  if (size > static_cast<size_t>(INT_MAX)) InvalidBufferLength();
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (size) std::memcpy(bytes.data() + byteIndex, data, size);
  return static_cast<int>(size);
}

int Put(const AnsiString& data, TBytes& bytes, int byteIndex) {
  return Put(data.data(), data.size(), bytes, byteIndex);
}

TBytes ToBytes(const AnsiString& s) { return TBytes(s.begin(), s.end()); }

// The check also runs for a zero count, so a bad index raises even when no bytes are wanted.
AnsiString Range(const TBytes& bytes, int index, int count) {
  CheckRange(bytes.size(), index, count);
  return AnsiString(reinterpret_cast<const char*>(bytes.data()) + index, static_cast<size_t>(count));
}

AnsiString ToAnsi(const TBytes& bytes) { return AnsiString(bytes.begin(), bytes.end()); }

// Out must have room for two bytes per character; nothing is checked here. U+20AC is written as AC
// 20 in little-endian and 20 AC in big-endian order. Surrogate pairs need no special care, since
// each half is written as a unit of its own.
void PutUtf16(const WideString& s, uint8_t* out, bool bigEndian) {
  for (char16_t c : s) {
    uint8_t lo = static_cast<uint8_t>(c & 0xFF), hi = static_cast<uint8_t>(c >> 8);
    *out++ = bigEndian ? hi : lo;
    *out++ = bigEndian ? lo : hi;
  }
}

WideString GetUtf16(const TBytes& bytes, int index, int count, bool bigEndian) {
  CheckRange(bytes.size(), index, count);
  // An odd count loses its last byte: 5 bytes give 2 characters, and the loop reads just 4 of
  // them.
  WideString out(static_cast<size_t>(count / 2), u'\0');
  const uint8_t* p = bytes.data() + index;
  for (char16_t& c : out) {
    // The two reads are separate declarators, so they happen in order and a is the byte at the
    // lower address.
    uint8_t a = *p++, b = *p++;
    c = bigEndian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
  }
  return out;
}

int WriteUtf16(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex,
               bool bigEndian) {
  // A zero count returns before the checks, so the indexes are not looked at in that case.
  if (charCount == 0) return 0;
  WideString part = Slice(s, charIndex, charCount);
  long long size = static_cast<long long>(part.size()) * 2;
  // The room is counted in bytes, not characters: 3 characters need 6 free bytes from ByteIndex.
  // The check must come before PutUtf16, which writes without one.
  CheckRange(bytes.size(), byteIndex, size);
  PutUtf16(part, bytes.data() + byteIndex, bigEndian);
  return static_cast<int>(size);
}

}  // namespace

// ---- ANSIEncoding -------------------------------------------------------------

ANSIEncoding::ANSIEncoding() : FSingleByte(true) {
  TCPInfo info;
  // When the system gives no information on the code page, the encoding stays marked as
  // single-byte.
  if (GetCPInfo(GetACP(), info)) FSingleByte = info.MaxCharSize == 1;
}

TBytes ANSIEncoding::GetBytes(const AnsiString& s) const { return ToBytes(s); }

int ANSIEncoding::GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount == 0) return 0;
  // Characters are bytes here, so a range can begin or end inside a multi-byte character of the
  // system code page.
  return Put(Slice(s, charIndex, charCount), bytes, byteIndex);
}

TBytes ANSIEncoding::GetBytes(const WideString& s) const { return ToBytes(WideToAnsi(s)); }

int ANSIEncoding::GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount == 0) return 0;
  // The range counts UTF-16 characters and is cut before the conversion; the room needed is then
  // judged by the converted bytes, which may be more than charCount.
  return Put(WideToAnsi(Slice(s, charIndex, charCount)), bytes, byteIndex);
}

AnsiString ANSIEncoding::GetString(const TBytes& bytes) const { return ToAnsi(bytes); }

AnsiString ANSIEncoding::GetString(const TBytes& bytes, int index, int count) const {
  return Range(bytes, index, count);
}

WideString ANSIEncoding::GetWideString(const TBytes& bytes) const { return AnsiToWide(ToAnsi(bytes)); }

WideString ANSIEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  return AnsiToWide(Range(bytes, index, count));
}

// ---- UnicodeEncoding ----------------------------------------------------------

TBytes UnicodeEncoding::GetBytes(const AnsiString& s) const { return GetBytes(AnsiToWide(s)); }

// The 8-bit ranged forms below convert the whole text and take the range of
// its UTF-16 characters: cutting the 8-bit text first could split a character
// of a multi-byte system code page.
int UnicodeEncoding::GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) const {
  if (charCount == 0) return 0;
  // This call is virtual, so the big-endian class gets its own byte order here while overriding
  // just the WideString forms.
  return GetBytes(AnsiToWide(s), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytes(const WideString& s) const {
  TBytes out(s.size() * 2);
  PutUtf16(s, out.data(), false);
  return out;
}

int UnicodeEncoding::GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) const {
  return WriteUtf16(s, charIndex, charCount, bytes, byteIndex, false);
}

AnsiString UnicodeEncoding::GetString(const TBytes& bytes) const { return WideToAnsi(GetWideString(bytes)); }

AnsiString UnicodeEncoding::GetString(const TBytes& bytes, int index, int count) const {
  return WideToAnsi(GetWideString(bytes, index, count));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes) const {
  // The ranged form is virtual too: the big-endian class inherits this method and GetString, and
  // both still decode with its byte order.
  return GetWideString(bytes, 0, static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  return GetUtf16(bytes, index, count, false);
}

// ---- BigEndianUnicodeEncoding -------------------------------------------------

TBytes BigEndianUnicodeEncoding::GetBytes(const WideString& s) const {
  TBytes out(s.size() * 2);
  PutUtf16(s, out.data(), true);
  return out;
}

int BigEndianUnicodeEncoding::GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                       int byteIndex) const {
  return WriteUtf16(s, charIndex, charCount, bytes, byteIndex, true);
}

WideString BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  return GetUtf16(bytes, index, count, true);
}

// ---- UTF8Encoding -------------------------------------------------------------

TBytes UTF8Encoding::GetBytes(const AnsiString& s) const { return ToBytes(AnsiToUtf8Text(s)); }

int UTF8Encoding::GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount == 0) return 0;
  // The range is applied to the UTF-16 text, so charCount is not the number of bytes written: one
  // character such as U+20AC takes 3 bytes.
  return GetBytes(AnsiToWide(s), charIndex, charCount, bytes, byteIndex);
}

TBytes UTF8Encoding::GetBytes(const WideString& s) const { return ToBytes(EncodeUtf8(s)); }

int UTF8Encoding::GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount == 0) return 0;
  // Encoding into a temporary first gives Put the exact size to check, so a short array is refused
  // without a partial write.
  return Put(EncodeUtf8(Slice(s, charIndex, charCount)), bytes, byteIndex);
}

AnsiString UTF8Encoding::GetString(const TBytes& bytes) const { return Utf8ToAnsiText(ToAnsi(bytes)); }

AnsiString UTF8Encoding::GetString(const TBytes& bytes, int index, int count) const {
  AnsiString utf8 = Range(bytes, index, count);
  return utf8.empty() ? AnsiString() : Utf8ToAnsiText(utf8);
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) const { return DecodeUtf8(ToAnsi(bytes)); }

WideString UTF8Encoding::GetWideString(const TBytes& bytes, int index, int count) const {
  AnsiString utf8 = Range(bytes, index, count);
  return utf8.empty() ? WideString() : DecodeUtf8(utf8);
}

// ---- CodePageEncoding ---------------------------------------------------------

TBytes CodePageEncoding::GetBytes(const AnsiString& s) const { return GetBytes(AnsiToWide(s)); }

int CodePageEncoding::GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  // Negative counts also return 0 here, whereas the other encodings raise for them.
  if (charCount <= 0) return 0;
  return GetBytes(AnsiToWide(s), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(const WideString& s) const {
  // The system call reports failure by returning 0, so empty text has to be answered before it is
  // asked.
  if (s.empty()) return {};
  if (s.size() > static_cast<size_t>(INT_MAX)) InvalidBufferLength();
  int n = static_cast<int>(s.size());
  // The first call has no output buffer and just returns the number of bytes needed; the array is
  // then made to that size and filled by the ranged form from character 1 to byte 0.
  int needed = WideCharToMultiByte(FCodePage, 0, s.data(), n, nullptr, 0);
  if (needed == 0) RaiseLastWin32Error();
  TBytes out(static_cast<size_t>(needed));
  GetBytes(s, 1, n, out, 0);
  return out;
}

int CodePageEncoding::GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  if (charCount <= 0) return 0;
  CheckRange(s.size(), static_cast<long long>(charIndex) - 1, charCount);
  // The count of 0 checks just that ByteIndex lies within the array or at its end, which keeps the
  // subtraction below from wrapping. The size of the result is not known yet, so too little room
  // is reported by the system.
  CheckRange(bytes.size(), byteIndex, 0);
  size_t room = bytes.size() - static_cast<size_t>(byteIndex);
  // The system reads an output size of 0 as a question for the size needed.
  if (room == 0) RaiseLastWin32Error(ERROR_INSUFFICIENT_BUFFER);
  // The 1-based CharIndex becomes a 0-based pointer offset. The room is capped because the system
  // takes it as an int, and the returned byte count can be smaller than the room.
  int written = WideCharToMultiByte(FCodePage, 0, s.data() + (charIndex - 1), charCount,
                                    reinterpret_cast<char*>(bytes.data()) + byteIndex,
                                    static_cast<int>(std::min<size_t>(room, INT_MAX)));
  if (written == 0) RaiseLastWin32Error();
  return written;
}

AnsiString CodePageEncoding::GetString(const TBytes& bytes) const { return WideToAnsi(GetWideString(bytes)); }

AnsiString CodePageEncoding::GetString(const TBytes& bytes, int index, int count) const {
  // The bytes pass through UTF-16 on their way to the system code page, so characters that page
  // lacks cannot survive.
  return WideToAnsi(GetWideString(bytes, index, count));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  // A count of zero or less gives empty text before the index is checked; going on with zero would
  // make the system call fail.
  if (count <= 0) return {};
  CheckRange(bytes.size(), index, count);
  const char* src = reinterpret_cast<const char*>(bytes.data()) + index;
  int needed = MultiByteToWideChar(FCodePage, 0, src, count, nullptr, 0);
  if (needed == 0) RaiseLastWin32Error();
  WideString out(static_cast<size_t>(needed), u'\0');
  // Source and count must be the same as in the sizing call above, since the text has exactly the
  // length that call returned.
  if (MultiByteToWideChar(FCodePage, 0, src, count, out.data(), needed) == 0) RaiseLastWin32Error();
  return out;
}

}  // namespace zel
