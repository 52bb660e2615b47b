/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page and swaps the bytes of 16-bit units.
 * The two Into functions convert straight into the caller's buffer when the text fits, and
 * otherwise go through a temporary string and cut the copy at a character boundary. The string
 * functions allocate for the worst case and then shrink to the length those functions report.
 */
#include "VqFunctions/VqFunctions.h"

#include <climits>
#include <cstring>

#include "rtl/Exceptions.h"
#include "windows/WinErrors.h"
#include "windows/WinNls.h"

namespace zel {

namespace {

bool IsContinuationByte(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Where the converted text is longer than the buffer, or fills it exactly,
// Count units have been copied: the zero goes over the last one, after
// stepping back over the tail of a character cut by the buffer's end.
int TerminateUtf8(char* dest, int count) {
  while (count > 1 && IsContinuationByte(dest[count - 1])) --count;
  // With room for 3 bytes, 61 C3 A9 62 is first copied as 61 C3 A9; stepping back over A9 puts the
  // zero on C3, which leaves "a" and a result of 2.
  dest[count - 1] = '\0';
  return count;
}

int TerminateUtf16(char16_t* dest, int count) {
  // Dropping the low half puts the zero over its high half, so neither half of the pair remains.
  if (count > 1 && IsLowSurrogate(dest[count - 1])) --count;
  dest[count - 1] = u'\0';
  return count;
}

}  // namespace

int EncodeUtf8Into(char* dest, int destBytes, const char16_t* source, int sourceChars) {
  if (!source) return 0;
  // Negative counts are treated as empty text, not as a request to look for a terminating zero.
  if (sourceChars <= 0) {
    if (dest && destBytes > 0) dest[0] = '\0';
    return 1;
  }
  // Text that fits with its zero: one conversion.
  if (dest && destBytes > 1) {
    // One byte is held back for the zero, which the conversion does not write when it is given an
    // explicit length.
    int written = WideCharToMultiByte(CP_UTF8, 0, source, sourceChars, dest, destBytes - 1);
    if (written > 0) {
      dest[written] = '\0';
      return written + 1;
    }
    // Only a lack of room leads on to the slower path; other failures give 0.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
  }
  int needed = WideCharToMultiByte(CP_UTF8, 0, source, sourceChars, nullptr, 0);
  if (needed == 0) return 0;
  if (!dest || destBytes <= 0) return needed + 1;
  // Too long for the buffer, or filling it exactly: convert whole, keep what fits.
  AnsiString text(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, source, sourceChars, text.data(), needed) != needed) return 0;
  // At least destBytes bytes are there to copy, since the text did not fit in destBytes - 1.
  std::memcpy(dest, text.data(), static_cast<size_t>(destBytes));
  return TerminateUtf8(dest, destBytes);
}

int DecodeUtf8Into(char16_t* dest, int destChars, const char* source, int sourceBytes) {
  if (!source) return 0;
  if (sourceBytes <= 0) {
    if (dest && destChars > 0) dest[0] = u'\0';
    return 1;
  }
  if (dest && destChars > 1) {
    int written = MultiByteToWideChar(CP_UTF8, 0, source, sourceBytes, dest, destChars - 1);
    if (written > 0) {
      dest[written] = u'\0';
      return written + 1;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
  }
  int needed = MultiByteToWideChar(CP_UTF8, 0, source, sourceBytes, nullptr, 0);
  if (needed == 0) return 0;
  if (!dest || destChars <= 0) return needed + 1;
  WideString text(static_cast<size_t>(needed), u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, source, sourceBytes, text.data(), needed) != needed) return 0;
  std::memcpy(dest, text.data(), static_cast<size_t>(destChars) * sizeof(char16_t));
  return TerminateUtf16(dest, destChars);
}

AnsiString EncodeUtf8(const WideString& text) {
  if (text.empty()) return {};
  // Four bytes a UTF-16 unit and the zero.
  if (text.size() > static_cast<size_t>((INT_MAX - 1) / 4)) RaiseLastWin32Error(ERROR_INVALID_PARAMETER);
  int n = static_cast<int>(text.size());
  // The limit above keeps n * 4 + 1 within an int.
  AnsiString out(static_cast<size_t>(n) * 4 + 1, '\0');
  int written = EncodeUtf8Into(out.data(), static_cast<int>(out.size()), text.data(), n);
  // The reported count includes the zero, which is taken off here; a failed conversion yields an
  // empty string.
  out.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
  return out;
}

WideString DecodeUtf8(const AnsiString& utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > static_cast<size_t>(INT_MAX - 1)) RaiseLastWin32Error(ERROR_INVALID_PARAMETER);
  int n = static_cast<int>(utf8.size());
  // A UTF-8 byte never yields more than one UTF-16 unit, so n units and the zero suffice.
  WideString out(static_cast<size_t>(n) + 1, u'\0');
  int written = DecodeUtf8Into(out.data(), static_cast<int>(out.size()), utf8.data(), n);
  out.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
  return out;
}

AnsiString AnsiToUtf8Text(const AnsiString& text) { return EncodeUtf8(AnsiToWide(text)); }

AnsiString Utf8ToAnsiText(const AnsiString& utf8) { return WideToAnsi(DecodeUtf8(utf8)); }

void SwapByteOrder16To(const void* source, void* dest, int count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  int i = 0;
  // Both halves of a 32-bit word at once.
  for (; i + 4 <= count; i += 4) {
    uint32_t w;
    std::memcpy(&w, s + i, 4);
    // Bytes 11 22 33 44 become 22 11 44 33, whatever the machine's byte order.
    w = ((w & 0x00FF00FFu) << 8) | ((w & 0xFF00FF00u) >> 8);
    std::memcpy(d + i, &w, 4);
  }
  // At most one unit is left: a count of 7 swaps 4 bytes, then 2, and skips the last.
  if (i + 2 <= count) {
    uint8_t lo = s[i], hi = s[i + 1];
    d[i] = hi;
    d[i + 1] = lo;
  }
}

void SwapByteOrder16(void* buffer, int count) { SwapByteOrder16To(buffer, buffer, count); }

}  // namespace zel
