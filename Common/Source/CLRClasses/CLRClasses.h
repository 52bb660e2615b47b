// Text encodings with shared instances, and a block-copy routine.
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
#include <memory>
#include <mutex>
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

}  // namespace zel
