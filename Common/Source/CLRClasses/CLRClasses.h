// Text encodings with shared instances, a block-copy routine, a growable
// UTF-16 text, unmanaged memory and the bits of a double.
//
// An encoding turns 8-bit text (AnsiString, in the system ANSI code page) and
// UTF-16 text (WideString) into bytes and back. In the ranged forms CharIndex
// is 1-based and counts the characters of the text given (for the 8-bit
// forms of the UTF-16, UTF-8 and code-page encodings: the UTF-16 characters
// the text converts to); ByteIndex and Index are 0-based positions in the
// byte array. A range outside the text or the
// array raises Exception "Invalid buffer length" and writes nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "VqFunctions/VqFunctions.h"
#include "rtl/ResStrings.h"
#include "rtl/Types.h"

namespace zel {

inline constexpr ResString SInvalidBufferLength{"SInvalidBufferLength", "Invalid buffer length"};

class Encoding : public TObject {
  ZEL_DECLARE_CLASS(Encoding, TObject)

public:
  ~Encoding() override = default;

  virtual TBytes GetBytes(const AnsiString& s) const = 0;
  // Returns the number of bytes written at Bytes[ByteIndex].
  virtual int GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
                       int byteIndex) const = 0;
  virtual TBytes GetBytes(const WideString& s) const = 0;
  virtual int GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                       int byteIndex) const = 0;
  virtual AnsiString GetString(const TBytes& bytes) const = 0;
  virtual AnsiString GetString(const TBytes& bytes, int index, int count) const = 0;
  virtual WideString GetWideString(const TBytes& bytes) const = 0;
  virtual WideString GetWideString(const TBytes& bytes, int index, int count) const = 0;
  virtual int GetMaxByteCount(int charCount) const { return charCount; }
  virtual int GetMaxCharCount(int byteCount) const { return byteCount; }

  // The shared instances (see TEncodings).
  static Encoding* ASCII();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  static Encoding* UTF8();
  static Encoding* Default();
  // The shared encoding of a code page; nullptr for one the system cannot convert.
  static Encoding* GetEncoding(uint32_t codePage);
};

// The bytes of the system ANSI code page.
class ANSIEncoding : public Encoding {
  ZEL_DECLARE_CLASS(ANSIEncoding, Encoding)

public:
  // Single-byte when the system ANSI code page's characters are one byte long.
  ANSIEncoding();

  bool GetSingleByte() const { return FSingleByte; }

  TBytes GetBytes(const AnsiString& s) const override;
  int GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const WideString& s) const override;
  int GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetString(const TBytes& bytes) const override;
  AnsiString GetString(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, int index, int count) const override;

protected:
  explicit ANSIEncoding(bool singleByte) : FSingleByte(singleByte) {}

  bool FSingleByte;
};

// The same bytes as ANSIEncoding (no 7-bit masking), always single-byte.
class ASCIIEncoding : public ANSIEncoding {
  ZEL_DECLARE_CLASS(ASCIIEncoding, ANSIEncoding)

public:
  ASCIIEncoding() : ANSIEncoding(true) {}
};

// UTF-16 little-endian.
class UnicodeEncoding : public Encoding {
  ZEL_DECLARE_CLASS(UnicodeEncoding, Encoding)

public:
  TBytes GetBytes(const AnsiString& s) const override;
  int GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const WideString& s) const override;
  int GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetString(const TBytes& bytes) const override;
  AnsiString GetString(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return charCount * 2; }
  int GetMaxCharCount(int byteCount) const override { return byteCount / 2; }
};

// UTF-16 big-endian.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
  ZEL_DECLARE_CLASS(BigEndianUnicodeEncoding, UnicodeEncoding)

public:
  using UnicodeEncoding::GetBytes;
  using UnicodeEncoding::GetWideString;
  TBytes GetBytes(const WideString& s) const override;
  int GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  WideString GetWideString(const TBytes& bytes, int index, int count) const override;
};

class UTF8Encoding : public Encoding {
  ZEL_DECLARE_CLASS(UTF8Encoding, Encoding)

public:
  TBytes GetBytes(const AnsiString& s) const override;
  int GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const WideString& s) const override;
  int GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetString(const TBytes& bytes) const override;
  AnsiString GetString(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return charCount * 3; }
};

// Any code page the system converts. A conversion the system refuses (an
// unknown code page, too little room) raises EOSError.
class CodePageEncoding : public Encoding {
  ZEL_DECLARE_CLASS(CodePageEncoding, Encoding)

public:
  explicit CodePageEncoding(uint32_t codePage) : FCodePage(codePage) {}

  uint32_t GetCodePage() const { return FCodePage; }

  TBytes GetBytes(const AnsiString& s) const override;
  int GetBytes(const AnsiString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const WideString& s) const override;
  int GetBytes(const WideString& s, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetString(const TBytes& bytes) const override;
  AnsiString GetString(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideString(const TBytes& bytes, int index, int count) const override;

private:
  uint32_t FCodePage;
};

// The module's shared encodings: one each of ASCII, UTF-16 LE and BE and
// UTF-8, the default chosen by the system ANSI code page at construction
// (1200, 1201, 20127 and 65001 pick the shared instance of that kind, any
// other a new ANSIEncoding), and the code-page encodings handed out so far.
// The module's own set is made at first use; tests may make their own.
class TEncodings {
public:
  TEncodings();
  TEncodings(const TEncodings&) = delete;
  TEncodings& operator=(const TEncodings&) = delete;

  Encoding* ASCII() { return &FASCII; }
  Encoding* Unicode() { return &FUnicode; }
  Encoding* BigEndianUnicode() { return &FBigEndianUnicode; }
  Encoding* UTF8() { return &FUTF8; }
  Encoding* Default() { return FDefault; }
  // The UTF-16 and UTF-8 code pages give the shared instances; any other
  // code page the system converts a CodePageEncoding kept in the list.
  Encoding* GetEncoding(uint32_t codePage);

private:
  ASCIIEncoding FASCII;
  UnicodeEncoding FUnicode;
  BigEndianUnicodeEncoding FBigEndianUnicode;
  UTF8Encoding FUTF8;
  std::unique_ptr<ANSIEncoding> FANSI;  // the default when made for it
  Encoding* FDefault;
  std::mutex FLock;  // guards the list
  std::vector<std::unique_ptr<CodePageEncoding>> FCodePageEncodings;
};

TEncodings& SharedEncodings();

class Buffer {
public:
  // Copies Count bytes from Source[SourceOffset] to Dest + DestOffset;
  // the ranges may overlap.
  static void BlockCopy(const TBytes& source, int sourceOffset, void* dest, int destOffset, int count);
  static void BlockCopy(const TBytes& source, int sourceOffset, TBytes& dest, int destOffset, int count);
};

// Growable UTF-16 text.
class WideStringBuilder {
public:
  explicit WideStringBuilder(size_t capacity = 16) { FText.reserve(capacity); }

  WideStringBuilder& Append(char16_t c) {
    FText.push_back(c);
    return *this;
  }
  WideStringBuilder& Append(std::u16string_view text) {
    FText.append(text);
    return *this;
  }
  // UTF-8 text, converted; bytes that are not well-formed UTF-8 become U+FFFD.
  WideStringBuilder& Append(std::string_view utf8);

  size_t GetLength() const noexcept { return FText.size(); }
  size_t GetCapacity() const noexcept { return FText.capacity(); }
  const WideString& ToString() const noexcept { return FText; }

private:
  WideString FText;
};

// Unmanaged memory: blocks taken from and given back to the C heap, and
// values read and written at an address plus a byte offset. The address need
// not be aligned for the value's type.
class Marshal {
public:
  template <typename T>
  static T Read(const void* address, int64_t offset = 0) noexcept {
    T value;
    std::memcpy(&value, static_cast<const char*>(address) + offset, sizeof(T));
    return value;
  }
  template <typename T>
  static void Write(void* address, int64_t offset, T value) noexcept {
    std::memcpy(static_cast<char*>(address) + offset, &value, sizeof(T));
  }

  // A block of size bytes (at least one is allocated); a negative size raises
  // EArgumentOutOfRangeException, no memory std::bad_alloc.
  static void* AllocHGlobal(int64_t size);
  static void FreeHGlobal(void* block) noexcept;

  static uint8_t ReadByte(const void* address, int64_t offset = 0) noexcept;
  static int16_t ReadInt16(const void* address, int64_t offset = 0) noexcept;
  static uint16_t ReadUInt16(const void* address, int64_t offset = 0) noexcept;
  static int32_t ReadInt32(const void* address, int64_t offset = 0) noexcept;
  static int64_t ReadInt64(const void* address, int64_t offset = 0) noexcept;
  static void* ReadIntPtr(const void* address, int64_t offset = 0) noexcept;
  static void* ReadPtr(const void* address, int64_t offset = 0) noexcept {
    return Read<void*>(address, offset);
  }
  static void WriteByte(void* address, int64_t offset, uint8_t value) noexcept;
  static void WriteInt16(void* address, int64_t offset, int16_t value) noexcept;
  static void WriteUInt16(void* address, int64_t offset, uint16_t value) noexcept;
  static void WriteInt32(void* address, int64_t offset, int32_t value) noexcept;
  static void WriteInt64(void* address, int64_t offset, int64_t value) noexcept;
  static void WriteIntPtr(void* address, int64_t offset, void* value) noexcept;
  static void WritePtr(void* address, int64_t offset, void* value) noexcept {
    Write<void*>(address, offset, value);
  }

  // A zero-terminated copy in a block of AllocHGlobal (free it with
  // FreeHGlobal).
  static void* StringToHGlobalAnsi(std::string_view text);
  static void* StringToHGlobalUni(std::u16string_view text);
  // length bytes (characters) from address; a null address gives the empty
  // text, a negative length raises EArgumentOutOfRangeException. Without a
  // length, up to the first zero.
  static AnsiString PtrToStringAnsi(const void* address, int64_t length);
  static AnsiString PtrToStringAnsi(const void* address);
  static WideString PtrToStringUni(const void* address, int64_t chars);
  static WideString PtrToStringUni(const void* address);
};

// A double and its 64 bits.
class BitConverter {
public:
  static int64_t DoubleToInt64Bits(double value) noexcept;
  static double Int64BitsToDouble(int64_t value) noexcept;
};

}  // namespace zel
