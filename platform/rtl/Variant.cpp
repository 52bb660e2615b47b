#include "rtl/Variant.h"

#include <cmath>
#include <limits>
#include <new>

#include "rtl/CodePages.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

bool IsTextType(uint16_t t) { return t == varUString || t == varString || t == varOleStr; }

bool IsSignedIntType(uint16_t t) {
  return t == varShortInt || t == varSmallint || t == varInteger || t == varInt64;
}

bool IsUnsignedIntType(uint16_t t) {
  return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}

// Round half to even, as the platform's Round does.
double RoundEven(double v) { return std::nearbyint(v); }

bool FitsInt64(double v) { return v >= -9223372036854775808.0 && v < 9223372036854775808.0; }

// A BCD value as an integer, rounded half away from zero; false when it does
// not fit in 64 bits (as a signed value, or unsigned when asked).
bool BcdToInteger(const TBcd& bcd, bool wantUnsigned, int64_t& sOut, uint64_t& uOut) {
  TBcd whole;
  if (!NormalizeBcd(bcd, whole, MaxFMTBcdDigits, 0)) return false;
  uint64_t mag = 0;
  for (int i = 0; i < whole.Precision; ++i) {
    int n = (i % 2 == 0) ? whole.Fraction[i / 2] >> 4 : whole.Fraction[i / 2] & 0x0F;
    if (mag > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(n)) / 10) return false;
    mag = mag * 10 + static_cast<uint64_t>(n);
  }
  bool negative = whole.IsNegative() && mag != 0;
  if (wantUnsigned) {
    if (negative) return false;
    uOut = mag;
    return true;
  }
  if (negative ? mag > (uint64_t(1) << 63) : mag > (uint64_t(1) << 63) - 1) return false;
  sOut = negative ? static_cast<int64_t>(uint64_t(0) - mag) : static_cast<int64_t>(mag);
  return true;
}

}  // namespace

// ---- construction and lifetime

Variant::Variant(const char* v) : FType(varUString) { new (&FStr) String(v ? v : ""); }
Variant::Variant(const String& v) : FType(varUString) { new (&FStr) String(v); }
Variant::Variant(String&& v) noexcept : FType(varUString) { new (&FStr) String(std::move(v)); }

Variant Variant::FromAnsiString(AnsiString v) {
  Variant r(std::move(v));
  r.FType = varString;
  return r;
}

Variant::Variant(const char16_t* v) : FType(varOleStr) { new (&FWide) WideString(v ? v : u""); }
Variant::Variant(const WideString& v) : FType(varOleStr) { new (&FWide) WideString(v); }
Variant::Variant(WideString&& v) noexcept : FType(varOleStr) { new (&FWide) WideString(std::move(v)); }
Variant::Variant(const TBytes& v) : FType(varBytes) { new (&FBytes) TBytes(v); }
Variant::Variant(TBytes&& v) noexcept : FType(varBytes) { new (&FBytes) TBytes(std::move(v)); }

Variant Variant::AdoptObject(TSharedObject* object) noexcept {
  Variant r;
  if (object) {
    r.FType = varByRef;
    r.FObject = object;
  }
  return r;
}

Variant Variant::ShareObject(TSharedObject* object) noexcept {
  if (object) object->AddRef();
  return AdoptObject(object);
}

Variant::Variant(const Variant& other) : FType(varEmpty) { CopyFrom(other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant copy(other);
    Reset();
    MoveFrom(copy);
  }
  return *this;
}

void Variant::ReleaseResource() noexcept {
  switch (FType) {
    case varUString:
    case varString: FStr.~String(); break;
    case varOleStr: FWide.~WideString(); break;
    case varBytes: FBytes.~TBytes(); break;
    case varByRef: FObject->Release(); break;
    default: break;
  }
}

void Variant::CopyFrom(const Variant& o) {
  switch (o.FType) {
    case varUString:
    case varString: new (&FStr) String(o.FStr); break;
    case varOleStr: new (&FWide) WideString(o.FWide); break;
    case varBytes: new (&FBytes) TBytes(o.FBytes); break;
    case varByRef:
      FObject = o.FObject;
      FObject->AddRef();
      break;
    case varFMTBcdCode: FBcd = o.FBcd; break;
    case varSQLTimeStampCode: FStamp = o.FStamp; break;
    default:
      FUInt = o.FUInt;  // every other kind fits in 8 bytes
      break;
  }
  FType = o.FType;
}

void Variant::MoveResource(Variant& o) noexcept {
  switch (o.FType) {
    case varUString:
    case varString: new (&FStr) String(std::move(o.FStr)); break;
    case varOleStr: new (&FWide) WideString(std::move(o.FWide)); break;
    case varBytes: new (&FBytes) TBytes(std::move(o.FBytes)); break;
    case varByRef:
      FObject = o.FObject;
      o.FType = varEmpty;  // the reference moves along
      FType = varByRef;
      return;
    case varFMTBcdCode: FBcd = o.FBcd; break;
    case varSQLTimeStampCode: FStamp = o.FStamp; break;
    default: FUInt = o.FUInt; break;
  }
  FType = o.FType;
  o.Reset();
}

bool Variant::IsString() const noexcept { return IsTextType(FType); }

bool Variant::IsNumeric() const noexcept {
  return IsSignedIntType(FType) || IsUnsignedIntType(FType) || FType == varSingle || FType == varDouble ||
         FType == varCurrency || FType == varFMTBcdCode;
}

// ---- errors

String VarTypeAsText(uint16_t t) {
  switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varUString: return "UnicodeString";
    case varFMTBcdCode: return "FMTBcdVariantType";
    case varSQLTimeStampCode: return "SQLTimeStampVariantType";
    case varBytes: return "Array Byte";
    case varByRef: return "ByRef";
    default: return Format("$%.4X", {unsigned(t)});
  }
}

void Variant::CastError(const char* target) const {
  throw EVariantTypeCastError(
      Format("Could not convert variant of type (%s) into type (%s)", {VarTypeAsText(FType), target}));
}

void Variant::OverflowError(const char* target) const {
  throw EVariantOverflowError(Format("Overflow while converting variant of type (%s) into type (%s)",
                                     {VarTypeAsText(FType), target}));
}

// ---- conversions

int64_t Variant::ToInt64(const char* target) const {
  auto fromDouble = [&](double d) -> int64_t {
    double r = RoundEven(d);
    if (!std::isfinite(r) || !FitsInt64(r)) OverflowError(target);
    return static_cast<int64_t>(r);
  };
  switch (FType) {
    case varEmpty: return 0;
    case varBoolean: return FBool ? -1 : 0;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return FInt;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      if (FUInt > uint64_t(std::numeric_limits<int64_t>::max())) OverflowError(target);
      return static_cast<int64_t>(FUInt);
    case varSingle: return fromDouble(FSingle);
    case varDouble:
    case varDate: return fromDouble(FDouble);
    case varCurrency: {
      int64_t q = FInt / 10000, r = FInt % 10000;
      // Halves go to the even neighbour.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case varFMTBcdCode: {
      int64_t s;
      uint64_t u;
      if (!BcdToInteger(FBcd, false, s, u)) OverflowError(target);
      return s;
    }
    case varSQLTimeStampCode: return fromDouble(SQLTimeStampToDateTime(FStamp));
    case varUString:
    case varString:
    case varOleStr: {
      String text = FType == varOleStr ? AsString() : FStr;
      int64_t v;
      if (TryStrToInt64(text, v)) return v;
      double d;
      if (TryStrToFloat(text, d)) return fromDouble(d);
      CastError(target);
    }
    default: CastError(target);
  }
}

int32_t Variant::AsInteger() const {
  int64_t v = ToInt64("Integer");
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    OverflowError("Integer");
  return static_cast<int32_t>(v);
}

int64_t Variant::AsInt64() const { return ToInt64("Int64"); }

template <typename T>
T Variant::ToNarrow(const char* target) const {
  if constexpr (std::is_unsigned_v<T>) {
    // Unsigned kinds above the signed 64-bit range overflow here too.
    if (IsUnsignedIntType(FType)) {
      if (FUInt > std::numeric_limits<T>::max()) OverflowError(target);
      return static_cast<T>(FUInt);
    }
  }
  int64_t v = ToInt64(target);
  if (v < int64_t(std::numeric_limits<T>::min()) || (v > 0 && uint64_t(v) > std::numeric_limits<T>::max()))
    OverflowError(target);
  return static_cast<T>(v);
}

int8_t Variant::AsShortInt() const { return ToNarrow<int8_t>("ShortInt"); }
int16_t Variant::AsSmallint() const { return ToNarrow<int16_t>("Smallint"); }
uint8_t Variant::AsByte() const { return ToNarrow<uint8_t>("Byte"); }
uint16_t Variant::AsWord() const { return ToNarrow<uint16_t>("Word"); }
uint32_t Variant::AsLongWord() const { return ToNarrow<uint32_t>("LongWord"); }

float Variant::AsSingle() const {
  if (FType == varSingle) return FSingle;
  double d = AsDouble();
  if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())) OverflowError("Single");
  return static_cast<float>(d);
}

uint64_t Variant::AsUInt64() const {
  if (FType == varUInt64 || FType == varLongWord || FType == varWord || FType == varByte) return FUInt;
  if (FType == varFMTBcdCode) {
    int64_t s;
    uint64_t u;
    if (!BcdToInteger(FBcd, true, s, u)) OverflowError("UInt64");
    return u;
  }
  if (IsTextType(FType)) {
    String text = AsString();
    if (!text.empty() && text.find('-') == String::npos) {
      TBcd b;
      int64_t s;
      uint64_t u;
      if (TryStrToBcd(text, b) && BcdToInteger(b, true, s, u)) return u;
    }
  } else if (FType == varDouble || FType == varSingle || FType == varDate) {
    double r = RoundEven(FType == varSingle ? FSingle : FDouble);
    if (!(r >= 0 && r < 18446744073709551616.0)) OverflowError("UInt64");
    return static_cast<uint64_t>(r);
  }
  int64_t v = ToInt64("UInt64");
  if (v < 0) OverflowError("UInt64");
  return static_cast<uint64_t>(v);
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FBool;
    case varSingle: return FSingle != 0;
    case varDouble:
    case varDate: return FDouble != 0;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return FUInt != 0;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64:
    case varCurrency: return FInt != 0;
    case varFMTBcdCode: return BcdCompare(FBcd, IntegerToBcd(0)) != 0;
    case varUString:
    case varString:
    case varOleStr: {
      String text = AsString();
      if (SameText(text, "True")) return true;
      if (SameText(text, "False")) return false;
      double d;
      if (TryStrToFloat(text, d)) return d != 0;
      CastError("Boolean");
    }
    default: CastError("Boolean");
  }
}

double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varBoolean: return FBool ? -1 : 0;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return static_cast<double>(FInt);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return static_cast<double>(FUInt);
    case varSingle: return FSingle;
    case varDouble:
    case varDate: return FDouble;
    case varCurrency: return Currency{FInt}.ToDouble();
    case varFMTBcdCode: return BcdToDouble(FBcd);
    case varSQLTimeStampCode: return SQLTimeStampToDateTime(FStamp);
    case varUString:
    case varString:
    case varOleStr: {
      double d;
      if (TryStrToFloat(AsString(), d)) return d;
      CastError("Double");
    }
    default: CastError("Double");
  }
}

Currency Variant::AsCurrency() const {
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 10000;
  switch (FType) {
    case varCurrency: return Currency{FInt};
    case varEmpty:
    case varBoolean:
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64:
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: {
      if (IsUnsignedIntType(FType) && FUInt > uint64_t(limit)) OverflowError("Currency");
      int64_t v = ToInt64("Currency");
      if (v > limit || v < -limit) OverflowError("Currency");
      return Currency{v * 10000};
    }
    case varFMTBcdCode: {
      Currency c;
      if (!TryStrToCurr(BcdToStr(FBcd, TFormatSettings::Invariant()), c, TFormatSettings::Invariant()))
        OverflowError("Currency");
      return c;
    }
    case varUString:
    case varString:
    case varOleStr: {
      String text = AsString();
      Currency c;
      if (TryStrToCurr(text, c, DefaultFormatSettings())) return c;
      double d;
      if (TryStrToFloat(text, d)) OverflowError("Currency");
      CastError("Currency");
    }
    default: {
      if (FType == varNull || FType == varBytes || FType == varByRef) CastError("Currency");
      double d = AsDouble();
      double scaled = std::round(d * 10000.0);
      if (!std::isfinite(scaled) || !FitsInt64(scaled)) OverflowError("Currency");
      return Currency{static_cast<int64_t>(scaled)};
    }
  }
}

TDateTime Variant::AsDateTime() const {
  switch (FType) {
    case varSQLTimeStampCode: return SQLTimeStampToDateTime(FStamp);
    case varUString:
    case varString:
    case varOleStr: {
      TDateTime v;
      if (TryStrToDateTime(AsString(), v)) return v;
      CastError("Date");
    }
    case varNull:
    case varBytes:
    case varByRef: CastError("Date");
    default: return AsDouble();
  }
}

TBcd Variant::AsBcd() const {
  switch (FType) {
    case varFMTBcdCode: return FBcd;
    case varEmpty: return IntegerToBcd(0);
    case varBoolean:
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return IntegerToBcd(ToInt64("FMTBcdVariantType"));
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return StrToBcd(std::to_string(FUInt));
    case varCurrency:
      return StrToBcd(CurrToStr(Currency{FInt}, TFormatSettings::Invariant()), TFormatSettings::Invariant());
    case varSingle: return DoubleToBcd(FSingle);
    case varDouble:
    case varDate: return DoubleToBcd(FDouble);
    case varSQLTimeStampCode: return DoubleToBcd(SQLTimeStampToDateTime(FStamp));
    case varUString:
    case varString: return StrToBcd(FStr);
    case varOleStr: return StrToBcd(AsString());
    default: CastError("FMTBcdVariantType");
  }
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  if (FType == varSQLTimeStampCode) return FStamp;
  if (FType == varEmpty) return NullSQLTimeStamp;
  TDateTime v = AsDateTime();
  TSQLTimeStamp ts;
  try {
    ts = DateTimeToSQLTimeStamp(v);
  } catch (const EConvertError&) {
    OverflowError("SQLTimeStampVariantType");
  }
  return ts;
}

String Variant::AsString() const {
  switch (FType) {
    case varEmpty: return String();
    case varBoolean: return FBool ? "True" : "False";
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return std::to_string(FInt);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: return std::to_string(FUInt);
    case varSingle: return FloatToStr(FSingle, 7, DefaultFormatSettings());
    case varDouble: return FloatToStr(FDouble);
    case varCurrency: return CurrToStr(Currency{FInt});
    case varDate: return DateTimeToStr(FDouble);
    case varFMTBcdCode: return BcdToStr(FBcd);
    case varSQLTimeStampCode: return SQLTimeStampToStr(FStamp);
    case varUString:
    case varString: return FStr;
    case varOleStr: {
      RawByteString out;
      if (!TryUnicodeToCodePage(CP_UTF8, FWide, out)) CastError("UnicodeString");
      return out;
    }
    default: CastError("UnicodeString");
  }
}

WideString Variant::AsWideString() const {
  if (FType == varOleStr) return FWide;
  String text = AsString();
  WideString out;
  if (!TryCodePageToUnicode(CP_UTF8, text, out)) CastError("OleStr");
  return out;
}

TBytes Variant::AsBytes() const {
  if (FType == varBytes) return FBytes;
  if (FType == varEmpty) return TBytes();
  CastError("Array Byte");
}

TSharedObject* Variant::AsObject() const {
  if (FType == varByRef) return FObject;
  if (FType == varEmpty || FType == varNull) return nullptr;
  CastError("ByRef");
}

String VarToStr(const Variant& v) { return v.IsNull() ? String() : v.AsString(); }

// ---- equality

bool operator==(const Variant& a, const Variant& b) {
  uint16_t ta = a.FType, tb = b.FType;
  if (ta == varEmpty || tb == varEmpty || ta == varNull || tb == varNull) return ta == tb;
  if (ta == varByRef || tb == varByRef) return ta == tb && a.FObject == b.FObject;
  if (ta == varBytes || tb == varBytes) return ta == tb && a.FBytes == b.FBytes;
  bool sa = IsTextType(ta), sb = IsTextType(tb);
  if (sa && sb) {
    if (ta == varOleStr && tb == varOleStr) return a.FWide == b.FWide;
    if (ta != varOleStr && tb != varOleStr) return a.FStr == b.FStr;
    try {
      return a.AsString() == b.AsString();
    } catch (const EVariantError&) {
      return false;
    }
  }
  if (ta == varSQLTimeStampCode && tb == varSQLTimeStampCode) return a.FStamp == b.FStamp;
  try {
    // Exact kinds: integers, Boolean, currency and BCD compare as BCD values
    // when either side is BCD or currency, else as 64-bit integers.
    auto exact = [](uint16_t t) {
      return IsSignedIntType(t) || IsUnsignedIntType(t) || t == varBoolean || t == varCurrency ||
             t == varFMTBcdCode;
    };
    if (sa || sb) {
      // Text against a value: the text as a number (or date), if it is one.
      const Variant& text = sa ? a : b;
      const Variant& other = sa ? b : a;
      if (other.FType == varFMTBcdCode || other.FType == varCurrency || IsSignedIntType(other.FType) ||
          IsUnsignedIntType(other.FType)) {
        TBcd value;
        if (!TryStrToBcd(text.AsString(), value)) return false;
        return BcdCompare(value, other.AsBcd()) == 0;
      }
      if (other.FType == varBoolean) return text.AsBoolean() == other.FBool;
      if (other.FType == varDate || other.FType == varSQLTimeStampCode)
        return text.AsDateTime() == other.AsDateTime();
      return text.AsDouble() == other.AsDouble();
    }
    if (exact(ta) && exact(tb)) {
      if (ta == varFMTBcdCode || tb == varFMTBcdCode || ta == varCurrency || tb == varCurrency)
        return BcdCompare(a.AsBcd(), b.AsBcd()) == 0;
      bool ua = ta == varUInt64 && a.FUInt > uint64_t(std::numeric_limits<int64_t>::max());
      bool ub = tb == varUInt64 && b.FUInt > uint64_t(std::numeric_limits<int64_t>::max());
      if (ua || ub) return ua && ub && a.FUInt == b.FUInt;
      return a.AsInt64() == b.AsInt64();
    }
    if ((ta == varFMTBcdCode || tb == varFMTBcdCode)) return BcdCompare(a.AsBcd(), b.AsBcd()) == 0;
    return a.AsDouble() == b.AsDouble();
  } catch (const EConvertError&) {
    return false;
  } catch (const EVariantError&) {
    return false;
  }
}

}  // namespace zel
