// Format: printf-like formatting with the argument kinds checked at run time.
//
//   Format("%s has %d rows", {name, count})
//
// Specifiers: %[index:][-][width][.precision]type with type one of
//   d (signed decimal; precision pads with zeros), u (unsigned decimal),
//   x / X (hexadecimal; precision pads), s (text; precision truncates),
//   f (fixed, default 2 decimals), e (scientific), g (general, 15 digits),
//   n (fixed with thousands separators), p (pointer), %% (a percent sign).
// A width or precision of * is taken from the next argument.
// A mismatch between a specifier and its argument, or too few arguments,
// raises EConvertError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "rtl/Types.h"

namespace zel {

struct TFormatSettings;

class FormatArg {
public:
  enum class Kind { Int, UInt, Float, Text, Pointer };

  FormatArg(int v) : FKind(Kind::Int), FInt(v) {}
  FormatArg(long v) : FKind(Kind::Int), FInt(v) {}
  FormatArg(long long v) : FKind(Kind::Int), FInt(v) {}
  FormatArg(unsigned v) : FKind(Kind::UInt), FUInt(v) {}
  FormatArg(unsigned long v) : FKind(Kind::UInt), FUInt(v) {}
  FormatArg(unsigned long long v) : FKind(Kind::UInt), FUInt(v) {}
  FormatArg(short v) : FKind(Kind::Int), FInt(v) {}
  FormatArg(unsigned short v) : FKind(Kind::UInt), FUInt(v) {}
  FormatArg(signed char v) : FKind(Kind::Int), FInt(v) {}
  FormatArg(unsigned char v) : FKind(Kind::UInt), FUInt(v) {}
  FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  FormatArg(float v) : FKind(Kind::Float), FFloat(v) {}
  FormatArg(long double v) : FKind(Kind::Float), FFloat(static_cast<double>(v)) {}
  FormatArg(const char* v) : FKind(Kind::Text), FText(v ? v : "") {}
  FormatArg(const String& v) : FKind(Kind::Text), FText(v) {}
  FormatArg(std::string_view v) : FKind(Kind::Text), FText(v) {}
  FormatArg(const void* v) : FKind(Kind::Pointer), FPtr(v) {}
  FormatArg(bool) = delete;  // say what a Boolean should print

  Kind GetKind() const { return FKind; }
  long long AsInt() const { return FInt; }
  unsigned long long AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  std::string_view AsText() const { return FText; }
  const void* AsPointer() const { return FPtr; }

private:
  Kind FKind;
  union {
    long long FInt;
    unsigned long long FUInt;
    double FFloat;
    const void* FPtr;
  };
  std::string_view FText;
};

String Format(std::string_view fmt, std::initializer_list<FormatArg> args);
String Format(std::string_view fmt, std::initializer_list<FormatArg> args, const TFormatSettings& settings);

}  // namespace zel
