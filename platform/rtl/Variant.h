// Variant: a value of one of the platform's variant kinds, with the type
// codes the platform gives them.
//
// Scalars (Boolean, integers, floats, currency, date-time, BCD, SQL time
// stamp) are held in place, without heap memory; text, wide text and bytes
// own their storage; an object is held by reference with a counted reference
// of its own (type code varByRef with no base type).
//
// Conversions follow the platform's rules: Empty converts to 0, "", False;
// Null converts to nothing and raises EVariantTypeCastError (VarToStr gives
// "" for it); Boolean True is -1 as a number; floats round to the nearest
// integer (halves to even); text converts by the process format settings; a
// conversion that does not fit the target raises EVariantOverflowError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rtl/Bcd.h"
#include "rtl/DateUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/NumberText.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

ZEL_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
ZEL_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);

inline constexpr uint16_t varEmpty = 0x0000;
inline constexpr uint16_t varNull = 0x0001;
inline constexpr uint16_t varSmallint = 0x0002;  // 16-bit signed
inline constexpr uint16_t varInteger = 0x0003;   // 32-bit signed
inline constexpr uint16_t varSingle = 0x0004;
inline constexpr uint16_t varDouble = 0x0005;
inline constexpr uint16_t varCurrency = 0x0006;
inline constexpr uint16_t varDate = 0x0007;
inline constexpr uint16_t varOleStr = 0x0008;  // wide text
inline constexpr uint16_t varBoolean = 0x000B;
inline constexpr uint16_t varShortInt = 0x0010;  // 8-bit signed
inline constexpr uint16_t varByte = 0x0011;
inline constexpr uint16_t varWord = 0x0012;
inline constexpr uint16_t varLongWord = 0x0013;
inline constexpr uint16_t varInt64 = 0x0014;
inline constexpr uint16_t varUInt64 = 0x0015;
inline constexpr uint16_t varString = 0x0100;   // 8-bit text
inline constexpr uint16_t varUString = 0x0102;  // text (UTF-8 here)
inline constexpr uint16_t varFMTBcdCode = 0x010F;
inline constexpr uint16_t varSQLTimeStampCode = 0x0110;
inline constexpr uint16_t varArray = 0x2000;
inline constexpr uint16_t varByRef = 0x4000;
inline constexpr uint16_t varBytes = varArray | varByte;

// The type codes of the two custom kinds.
inline uint16_t VarFMTBcd() { return varFMTBcdCode; }
inline uint16_t VarSQLTimeStamp() { return varSQLTimeStampCode; }

class Variant {
public:
  Variant() noexcept : FType(varEmpty) {}
  static Variant Null() noexcept {
    Variant v;
    v.FType = varNull;
    return v;
  }

  Variant(bool v) noexcept : FType(varBoolean) { FBool = v; }
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                 !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>,
                             int> = 0>
  Variant(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      FType = sizeof(T) == 1   ? varShortInt
              : sizeof(T) == 2 ? varSmallint
              : sizeof(T) == 4 ? varInteger
                               : varInt64;
      FInt = v;
    } else {
      FType = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : sizeof(T) == 4 ? varLongWord : varUInt64;
      FUInt = v;
    }
  }
  Variant(char) = delete;  // a character is text or a number: say which
  Variant(float v) noexcept : FType(varSingle) { FSingle = v; }
  Variant(double v) noexcept : FType(varDouble) { FDouble = v; }
  Variant(Currency v) noexcept : FType(varCurrency) { FInt = v.Scaled; }
  Variant(const TBcd& v) noexcept : FType(varFMTBcdCode) { FBcd = v; }
  Variant(const TSQLTimeStamp& v) noexcept : FType(varSQLTimeStampCode) { FStamp = v; }
  static Variant FromDateTime(TDateTime v) noexcept {
    Variant r;
    r.FType = varDate;
    r.FDouble = v;
    return r;
  }

  Variant(const char* v);
  Variant(const String& v);
  Variant(String&& v) noexcept;
  // 8-bit text in some code page (type varString).
  static Variant FromAnsiString(AnsiString v);
  Variant(const char16_t* v);
  Variant(const WideString& v);
  Variant(WideString&& v) noexcept;
  Variant(const TBytes& v);
  Variant(TBytes&& v) noexcept;

  // By reference: the variant holds a counted reference to the object
  // (nullptr gives Empty). AdoptObject takes over the reference the caller
  // owns (Variant::AdoptObject(new T)); ShareObject adds one of its own.
  [[nodiscard]] static Variant AdoptObject(TSharedObject* object) noexcept;
  [[nodiscard]] static Variant ShareObject(TSharedObject* object) noexcept;
  template <typename T>
  Variant(const TSharedRef<T>& ref) noexcept : Variant(ShareObject(ref.Get())) {}

  // Any other pointer would turn into a Boolean: objects come in through
  // the operations above, text as const char* or const char16_t*.
  template <typename T, std::enable_if_t<!std::is_same_v<std::remove_const_t<T>, char> &&
                                             !std::is_same_v<std::remove_const_t<T>, char16_t>,
                                         int> = 0>
  Variant(T*) = delete;
  template <typename T, typename C>
  Variant(T C::*) = delete;
  Variant(std::nullptr_t) = delete;

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : FType(varEmpty) { MoveFrom(other); }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      Reset();
      MoveFrom(other);
    }
    return *this;
  }
  ~Variant() { Reset(); }

  void Clear() noexcept { Reset(); }

  uint16_t VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsObject() const noexcept { return FType == varByRef; }
  // Any of the text kinds: varUString, varString, varOleStr.
  bool IsString() const noexcept;
  // Integers, floats, currency, BCD (not Boolean or date-time).
  bool IsNumeric() const noexcept;

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  // The narrow integer targets: a value outside the target's range raises
  // EVariantOverflowError (70000 never becomes 4464).
  int8_t AsShortInt() const;
  int16_t AsSmallint() const;
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsLongWord() const;
  double AsDouble() const;
  // A finite value beyond the range of a float raises; infinities and NaN
  // stay what they are.
  float AsSingle() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  // Integers and text exactly, floats through DoubleToBcd; text raises
  // EConvertError as StrToBcd does.
  TBcd AsBcd() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  String AsString() const;
  // The text a string variant holds, read in place; nullptr for any other kind.
  const String* StringPtr() const noexcept {
    return FType == varString || FType == varUString ? &FStr : nullptr;
  }
  WideString AsWideString() const;
  TBytes AsBytes() const;
  // The object of a by-reference variant (borrowed: the variant keeps its
  // reference); nullptr for Empty and Null.
  TSharedObject* AsObject() const;

  // Empty equals Empty and Null equals Null; numbers compare by value
  // whatever their kinds (exactly between integers, currency and BCD), text
  // by its characters, text and a number as numbers when the text is one;
  // bytes by content; objects by identity.
  friend bool operator==(const Variant& a, const Variant& b);

private:
  // The kinds that own a string, bytes or an object reference.
  static constexpr bool HoldsResource(uint16_t type) noexcept {
    return type == varUString || type == varString || type == varOleStr || type == varBytes ||
           type == varByRef;
  }
  void Reset() noexcept {
    if (HoldsResource(FType)) ReleaseResource();
    FType = varEmpty;
  }
  void ReleaseResource() noexcept;
  void CopyFrom(const Variant& other);
  void MoveFrom(Variant& other) noexcept {
    // The 8-byte kinds move as their bytes.
    if (!HoldsResource(other.FType) && other.FType != varFMTBcdCode && other.FType != varSQLTimeStampCode) {
      FUInt = other.FUInt;
      FType = other.FType;
      other.FType = varEmpty;
      return;
    }
    MoveResource(other);
  }
  void MoveResource(Variant& other) noexcept;
  [[noreturn]] void CastError(const char* target) const;
  [[noreturn]] void OverflowError(const char* target) const;
  int64_t ToInt64(const char* target) const;
  template <typename T>
  T ToNarrow(const char* target) const;

  uint16_t FType;
  // Zero until a constructor stores a value: the scalar kinds (and Empty and
  // Null) are copied as these 8 bytes whatever their size.
  union {
    bool FBool;
    int64_t FInt = 0;  // signed integers and currency (scaled)
    uint64_t FUInt;
    float FSingle;
    double FDouble;  // double and date-time
    TBcd FBcd;
    TSQLTimeStamp FStamp;
    String FStr;  // varUString and varString
    WideString FWide;
    TBytes FBytes;
    TSharedObject* FObject;
  };
};

// The name of a type code, as conversion errors give it ("Integer", "Null").
String VarTypeAsText(uint16_t varType);

inline uint16_t VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsStr(const Variant& v) { return v.IsString(); }
// The text of the value; "" for Null.
String VarToStr(const Variant& v);
inline Variant VarFMTBcdCreate(const TBcd& v) { return Variant(v); }
inline TBcd VarToBcd(const Variant& v) { return v.AsBcd(); }
inline Variant VarSQLTimeStampCreate(const TSQLTimeStamp& v) { return Variant(v); }
inline TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) { return v.AsSQLTimeStamp(); }
inline Variant VarFromDateTime(TDateTime v) { return Variant::FromDateTime(v); }

}  // namespace zel
