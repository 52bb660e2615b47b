/*
 * Keeps one composite value in a single heap block: the data area laid out by the row type,
 * followed by one null flag byte for each attribute. Access by name goes through Resolve, which
 * allocates the block on first need and walks a dotted path to the attribute and the buffer
 * holding it; SlotValue then reads the slot, while StoreVariant converts a value and mostly hands
 * it to StoreRaw. Object kinds keep a handle in their slot, created with the block and released
 * before it. GetAsString and SetAsString turn the whole row into the server's "(a,b,c)" literal
 * and back, working by position instead of by name.
 */
#include "Zeltypes/RowValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/ValueServices.h"
#include "access/KdConsts.h"
#include "rtl/Bcd.h"
#include "rtl/DateUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// A flag byte of 0xFF marks NULL and 0 marks a value. Zeroed memory would therefore read as "has a
// value", which is why AllocBuffer fills the flags after calloc.
constexpr uint8_t NullByte = 0xFF;

bool IsTextSlot(uint16_t dt) { return dt >= dtString && dt <= dtExtWideString; }
// Kinds that GetAttribute lets a dotted name lead through; for another kind with a dot still in
// the name the search ends without a result.
bool IsObjectKind(uint16_t dt) { return dt >= 35 && dt <= 38; }
// The interval is taken out of the range because Assign copies it as a TPgInterval, while the
// kinds accepted here are copied as TCustomPgTimeStamp.
bool IsDateTimeObject(uint16_t dt) { return dt >= dtPgDate && dt <= dtPgTimeTZ && dt != dtPgInterval; }
bool IsGeometric(uint16_t dt) { return (dt >= dtPgPoint && dt <= dtPgCircle) || dt == dtPgLine; }
// StoreNull and SlotValue treat these four kinds as TCompressedBlob, so an object of another class
// in such a slot raises the typecast error there.
bool IsPgBlob(uint16_t dt) {
  return dt == dtBlob || dt == dtMemo || dt == dtWideMemo || dt == dtPgLargeObject;
}

[[noreturn]] void CannotConvert() { throw EConvertError(LoadResString(SCannotConvertType)); }
[[noreturn]] void InvalidString() { throw EConvertError("Invalid ROW string"); }

template <typename T>
T* As(TSharedObject* obj) {
  // A null object passes through as null and a wrong class raises, so a caller that tests the
  // result for null is testing for a missing object, not for a mismatch.
  if (!obj) return nullptr;
  T* typed = dynamic_cast<T*>(obj);
  if (!typed) throw EVariantTypeCastError("Invalid class typecast");
  return typed;
}

// The width of the value an external pointer holds for a scalar slot.
size_t ValueWidth(uint16_t dt, int32_t size) {
  size_t width;
  switch (dt) {
    case dtInt16: width = 2; break;
    case dtInt32: width = 4; break;
    case dtBoolean: width = 1; break;
    case dtFMTBCD: width = sizeof(TBcd); break;
    case dtGuid: width = size_t(std::max(size, 0)); break;  // the whole text slot
    default: width = 8; break;
  }
  // The slot's own size has the last word: a dtInt32 attribute described with a Size of 2 yields
  // 2, so a copy of this width stays inside the slot.
  return std::min(width, size_t(std::max(size, 0)));
}

// A text slot starts with a two-byte length counted in characters (bytes or UTF-16 units). The
// offset may be unaligned, so the word is moved with memcpy and not read through a cast pointer.
uint16_t LoadLength(const uint8_t* slot) {
  uint16_t len;
  std::memcpy(&len, slot, 2);
  return len;
}
void StoreLength(uint8_t* slot, uint16_t len) { std::memcpy(slot, &len, 2); }
// In the external text kinds a pointer to a malloc'ed block follows the length word, which puts it
// at slot + 2 and usually off its natural alignment; memcpy makes that harmless.
void* LoadPointer(const uint8_t* slot) {
  void* p;
  std::memcpy(&p, slot + 2, sizeof(p));
  return p;
}
void StorePointer(uint8_t* slot, void* p) { std::memcpy(slot + 2, &p, sizeof(p)); }

// The length word of an inline text slot, never past the slot (the
// engine's readers write the buffer too).
size_t InlineLength(const TAttribute* attr, const uint8_t* slot, size_t unit) {
  // Two bytes go to the length word and the rest is divided by the character width: a wide slot of
  // 12 bytes has room for 5 units, so a stored length of 9 is read as 5.
  size_t room = attr->Size >= 2 ? size_t(attr->Size - 2) / unit : 0;
  return std::min<size_t>(LoadLength(slot), room);
}

// UTF-8 text cut to at most maxBytes without splitting a character.
size_t Utf8Cut(const String& s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  // s[n] is the first byte to be dropped. While it is a continuation byte the cut lies inside a
  // character and moves back: for the bytes 61 C3 A9 and a limit of 2, s[2] is A9, so n becomes 1
  // and the whole two-byte character goes.
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}
// UTF-16 text cut to at most maxUnits without splitting a surrogate pair.
size_t Utf16Cut(const WideString& s, size_t maxUnits) {
  if (s.size() <= maxUnits) return s.size();
  size_t n = maxUnits;
  // A low surrogate as the first dropped unit means its high half sits at n - 1; one step back
  // drops both halves.
  if (n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF) --n;
  return n;
}

String Trimmed(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// A Boolean from a variant: text in the server's spellings, anything else
// as a number, true for every value but 0.
bool VariantToBoolean(const Variant& value) {
  if (value.VarType() == varBoolean) return value.AsBoolean();
  if (value.IsString()) {
    String t = Trimmed(value.AsString());
    for (char& c : t) c = LowCaseAscii(c);
    if (t == "t" || t == "true" || t == "y" || t == "yes" || t == "on" || t == "1") return true;
    if (t == "f" || t == "false" || t == "n" || t == "no" || t == "off" || t == "0") return false;
    // Digits other than a plain "0" or "1" still count as a number, so "12" is true; text that is
    // neither a known word nor an integer raises.
    int64_t n;
    if (TryStrToInt64(t, n)) return n != 0;
    throw EConvertError("'" + value.AsString() + "' is not a valid boolean value");
  }
  return value.AsInt64() != 0;
}

double VariantToDouble(const Variant& value) {
  if (!value.IsString()) return value.AsDouble();
  String t = Trimmed(value.AsString());
  // The three special names are matched with exact case after trimming. They are handled first
  // because a number parser need not know them.
  if (t == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (t == "Infinity") return std::numeric_limits<double>::infinity();
  if (t == "-Infinity") return -std::numeric_limits<double>::infinity();
  // The invariant format, with "." as the separator, is tried first; text it refuses goes to the
  // variant's own conversion, which has the last word.
  double d;
  if (TryStrToFloat(t, d, TFormatSettings::Invariant())) return d;
  return value.AsDouble();
}

// Server text of a date, time or time stamp (ISO order) as a date-time;
// other text by the process settings.
TDateTime VariantToDateTime(const Variant& value, uint16_t dt) {
  if (!value.IsString()) return value.AsDateTime();
  String t = value.AsString();
  // The attribute's kind picks the parser. A zone offset found in the text is parsed but not
  // applied to the result, and an EConvertError from the parser leads to the second attempt below.
  try {
    int32_t days = 0, offset = 0;
    int64_t ticks = 0;
    if (dt == dtDate) {
      TPgDate::FromString(t, days, TDateStyle::dsISO, TDateOrder::doYMD);
      return TPgDate::ToDateTime(days);
    }
    if (dt == dtTime) {
      TPgTime::FromString(t, ticks, offset, TDateStyle::dsISO, TDateOrder::doYMD);
      return TPgTime::ToDateTime(ticks);
    }
    TPgTimeStamp::FromString(t, days, ticks, offset, TDateStyle::dsISO, TDateOrder::doYMD);
    return TPgTimeStamp::ToDateTime(days, ticks);
  } catch (const EConvertError&) {
    return value.AsDateTime();
  }
}

String FloatText(double d) {
  // NaN has to leave here, since it compares unequal to itself and the read-back test below could
  // not succeed for it.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // the shortest text that reads back to the same double
  for (int digits = 1; digits <= 17; ++digits) {
    char shorter[40];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, d);
    // 1.5 gives "2" with one digit, which reads back as 2, and is returned as "1.5" with two.
    // Seventeen digits are enough for any finite IEEE double, so buf is just the fallback after
    // the loop.
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

// The value's own text when the engine installs no text converter.
String OwnValueText(const Variant& v, uint16_t dataType) {
  if (v.IsObject()) {
    TSharedObject* obj = v.AsObject();
    // The order of the casts matters: TPgNumeric is itself a TPgSharedObject, and the general
    // branch further down would print it with the local decimal separator instead of the invariant
    // one.
    if (auto* n = dynamic_cast<TPgNumeric*>(obj)) return n->ToText(TFormatSettings::Invariant());
    if (auto* r = dynamic_cast<TPgRow*>(obj)) return r->GetAsString();
    if (auto* g = dynamic_cast<TZelgeoGeometry*>(obj)) return g->GetAsString();
    if (auto* c = dynamic_cast<TPgRefCursor*>(obj)) return c->GetCursorName();
    if (auto* s = dynamic_cast<TPgSharedObject*>(obj)) return s->GetAsString();
    if (auto* b = dynamic_cast<TBlob*>(obj)) {
      if (dataType != dtBlob) return b->GetAsString();
      // bytes in the bytea input's hex form
      String bytes = b->GetAsString(), hex = "\\x";
      // Two lower-case digits are written for each byte, high half first: the bytes 41 0A become
      // "\x410a", the form ByteaFromText reads back.
      for (unsigned char c : bytes) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      return hex;
    }
    CannotConvert();
  }
  switch (dataType) {
    case dtBoolean: return v.AsBoolean() ? "t" : "f";
    case dtFloat:
    case dtSingle: return FloatText(v.AsDouble());
    case dtCurrency: return CurrToStr(v.AsCurrency(), TFormatSettings::Invariant());
    case dtBCD:
    case dtFMTBCD: return BcdToStr(v.AsBcd(), TFormatSettings::Invariant());
    case dtDate: return FormatDateTime("yyyy-mm-dd", v.AsDateTime(), TFormatSettings::Invariant());
    case dtTime: return FormatDateTime("hh:nn:ss.zzz", v.AsDateTime(), TFormatSettings::Invariant());
    case dtDateTime:
      return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v.AsDateTime(), TFormatSettings::Invariant());
    default: return v.AsString();
  }
}

String ValueText(const Variant& v, uint16_t dataType, uint16_t subDataType) {
  const auto& hook = GetPgTypeServices().ValueToText;
  // An installed converter replaces OwnValueText entirely; there is no falling back to it for
  // kinds the converter might not handle.
  return hook ? hook(v, dataType, subDataType) : OwnValueText(v, dataType);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bytea field as the server writes it: "\x" and hex digits, or the escape
// form ("\\" a backslash, "\nnn" an octal byte, other bytes as they are).
String ByteaFromText(const String& text) {
  auto fail = [] { throw EConvertError("Invalid bytea value in ROW string"); };
  String bytes;
  if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
    bytes.reserve((text.size() - 2) / 2);
    for (size_t i = 2; i < text.size();) {
      if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
        ++i;
        continue;
      }
      // Blanks are skipped between pairs but not inside one. A lone last digit leaves hi at -1,
      // and a blank in second place leaves lo at -1; both raise.
      int hi = i + 1 < text.size() ? HexValue(text[i]) : -1;
      int lo = hi >= 0 ? HexValue(text[i + 1]) : -1;
      if (lo < 0) fail();
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    return bytes;
  }
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      bytes += text[i++];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      i += 2;
    } else {
      // The backslash must be followed by three more characters: "\01" ends too early and raises
      // before its digits are read.
      if (i + 3 >= text.size()) fail();
      int d[3];
      for (int k = 0; k < 3; ++k) {
        char c = text[i + 1 + size_t(k)];
        d[k] = c >= '0' && c <= '7' ? c - '0' : -1;
      }
      // The first digit stops at 3 so that the value fits a byte: "\377" gives 3 * 64 + 7 * 8 + 7
      // = 255, while "\400" raises.
      if (d[0] < 0 || d[0] > 3 || d[1] < 0 || d[2] < 0) fail();
      bytes += static_cast<char>(d[0] * 64 + d[1] * 8 + d[2]);
      i += 4;
    }
  }
  return bytes;
}

// A money field as the server writes it ("$1,234.56", "-$0.01", "1.234,56 €"
// by the locale) or as this row writes it ("1234.5"): "-" or "(" make it
// negative. The decimal separator is the later of the last "." and the last
// "," when both occur; a lone one is a group separator when it occurs more
// than once, or, for ",", when three digits follow it.
Currency MoneyFromText(const String& text) {
  auto fail = [&] { throw EConvertError("'" + text + "' is not a valid money value"); };
  const size_t dot = text.rfind('.'), comma = text.rfind(',');
  size_t sep = String::npos;
  if (dot != String::npos && comma != String::npos) {
    sep = std::max(dot, comma);
  } else if (dot != String::npos) {
    if (text.find('.') == dot) sep = dot;
  } else if (comma != String::npos && text.find(',') == comma) {
    size_t digits = 0;
    // The digits after a lone comma decide its meaning: "1,234" has three, so the comma only
    // groups and the value is 1234, while "1,50" has two and reads as 1.5.
    for (size_t i = comma + 1; i < text.size(); ++i) digits += text[i] >= '0' && text[i] <= '9';
    if (digits != 3) sep = comma;
  }
  // The amount is built as a positive integer in units of 1/10000, the scale of Currency, and gets
  // its sign at the very end.
  int64_t scaled = 0;
  int fraction = 0;
  bool negative = false;
  auto push = [&](int digit) {
    // Tested before the multiplication, so a sum too large for 64 bits raises instead of
    // overflowing.
    if (scaled > (std::numeric_limits<int64_t>::max() - digit) / 10) fail();
    scaled = scaled * 10 + digit;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' || c == '(') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      // Digits after the separator are counted, and a fifth one raises rather than being rounded
      // away. Currency signs, blanks and group separators match neither branch and are passed
      // over.
      if (sep != String::npos && i > sep && ++fraction > 4) fail();
      push(c - '0');
    }
  }
  // Missing decimals are filled with zeros: "$1,234.56" has collected 123456 with two decimals,
  // and two more zeros make 12345600, which is 1234.56 in Currency.
  for (; fraction < 4; ++fraction) push(0);
  return Currency::FromScaled(negative ? -scaled : scaled);
}

bool QuoteNeeded(const String& s) {
  // An empty text must be written as two quotes, because SetAsString reads a field with nothing in
  // it as NULL.
  if (s.empty()) return true;
  for (char c : s)
    if (c == '(' || c == ')' || c == ',' || c == '\\' || c == ' ' || c == '"') return true;
  return false;
}

void EscapeValue(const String& s, String& out) {
  bool quote = QuoteNeeded(s);
  if (quote) out += '"';
  for (char c : s) {
    // Quotes and backslashes get a backslash before them, which SetAsString removes by taking the
    // next character as it is: a"b is written as "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  if (quote) out += '"';
}

}  // namespace

// ---- value objects of slots

bool IsPgObjectDataType(uint16_t dt) {
  // Tells whether a slot holds an object handle, and with that how it is created, freed, read,
  // stored and copied. A kind added here also needs its case in CreatePgValueObject, SlotValue and
  // Assign; without the first its slot keeps a null handle.
  switch (dt) {
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtObject:
    case dtCursor:
    case dtPgNumeric:
    case dtPgSingleNumeric:
    case dtPgLine:
    case dtZelgeo: return true;
    default: return dt >= dtPgLargeObject && dt <= dtPgCircle;
  }
}

bool IsPgBlobDataType(uint16_t dt) { return IsPgBlob(dt); }

// Returns a new object that the caller has to release, or null for a kind without one. The object
// type matters for dtObject alone; if it is not a row type the nested row is created without a
// type.
TSharedObject* CreatePgValueObject(uint16_t dt, uint16_t subDataType, TObjectType* objectType) {
  switch (dt) {
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = new TCompressedBlob(dt == dtWideMemo);
      blob->EnableRollback();
      return blob;
    }
    // The row's constructor allocates its own buffer and value objects, so one call builds the
    // nested rows down through the whole type.
    case dtObject: return new TPgRow(dynamic_cast<TPgRowType*>(objectType));
    case dtCursor: return new TPgRefCursor();
    case dtPgNumeric:
    case dtPgSingleNumeric: return new TPgNumeric();
    case dtPgLargeObject: {
      auto* lo = new TPgSQLLargeObject(nullptr);
      lo->SetCached(true);
      return lo;
    }
    case dtPgDate: return new TPgDate();
    case dtPgTime:
    case dtPgTimeTZ: {
      auto* t = new TPgTime();
      // The zone flag can come from either kind: a dtPgTime attribute whose sub-kind is dtPgTimeTZ
      // gets a value with a time zone too.
      t->SetHasTimeZone(dt == dtPgTimeTZ || subDataType == dtPgTimeTZ);
      return t;
    }
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: {
      auto* t = new TPgTimeStamp();
      t->SetHasTimeZone(dt == dtPgTimeStampTZ || subDataType == dtPgTimeStampTZ);
      return t;
    }
    case dtPgInterval: return new TPgInterval();
    case dtPgPoint: return new TPgPoint();
    case dtPgLSeg: return new TPgLSeg();
    case dtPgBox: return new TPgBox();
    case dtPgPath: return new TPgPath();
    case dtPgPolygon: return new TPgPolygon();
    case dtPgCircle: return new TPgCircle();
    case dtPgLine: return new TPgLine();
    case dtZelgeo: return new TZelgeoGeometry();
    default: return nullptr;
  }
}

// ---- life and buffer

TPgRow::TPgRow(TPgRowType* rowType) {
  // The type has to be set first, since CheckAlloc does nothing for a row without one.
  SetRowType(rowType);
  CheckAlloc();
}

// The buffer must go here, while the object type kept by the base class can still be read:
// releasing the slots walks its attributes.
TPgRow::~TPgRow() { FreeBuffer(); }

void TPgRow::SetRowType(TPgRowType* value) { SetObjectType(value); }

void TPgRow::SetObjectType(TObjectType* value) {
  // Setting the same type again keeps the values. A different one discards them, and the new
  // buffer is allocated later, on first use.
  if (value == GetObjectType()) return;
  ZEL_ASSERT(!value || dynamic_cast<TPgRowType*>(value));
  // Must come before the type changes: the slots are found through the old type's offsets, and the
  // new type would lead to the wrong bytes.
  FreeBuffer();
  TDBObject::SetObjectType(value);
}

void* TPgRow::GetBuffer() {
  // Returns null when no row type is set; otherwise the call allocates the buffer if needed, with
  // all attributes NULL.
  CheckAlloc();
  return FBuffer;
}

void TPgRow::CheckRowType() const {
  if (!GetRowType()) throw Exception(LoadResString(SRowTypeNotSet));
}

void TPgRow::CheckAlloc() {
  // An existing buffer is left alone, so callers may run this before any access without losing
  // values.
  if (FBuffer || !GetRowType()) return;
  AllocBuffer();
  CreateComplexFields();
}

void TPgRow::AllocBuffer() {
  const TPgRowType* type = GetRowType();
  int32_t size = type->Size;
  int32_t count = type->GetAttributeCount();
  // Every slot lies inside the data area: a type described elsewhere must
  // not lead a write past the block.
  for (int i = 0; i < count; ++i) {
    const TAttribute* a = type->GetAttributes(i);
    // The sum is taken in 64 bits so that a large offset plus a size cannot wrap around and pass
    // the comparison.
    ZEL_ASSERT(a->Offset >= 0 && a->Size >= 0 && int64_t(a->Offset) + a->Size <= size);
  }
  // The flags follow the data area directly: a Size of 24 with 3 attributes gives 27 bytes, with
  // the flags at 24 to 26. The zeros from calloc matter as well, since a null pointer or handle
  // marks an empty slot for FreeComplexFields.
  FBuffer = static_cast<uint8_t*>(std::calloc(size_t(size) + size_t(count), 1));
  if (!FBuffer) throw std::bad_alloc();
  std::memset(FBuffer + size, NullByte, size_t(count));
}

void TPgRow::CreateComplexFields() {
  const TPgRowType* type = GetRowType();
  for (int i = 0; i < type->GetAttributeCount(); ++i) {
    const TAttribute* a = type->GetAttributes(i);
    if (!IsPgObjectDataType(a->DataType)) continue;
    // Value objects are created in advance while their attributes are still NULL, so that
    // StoreVariant and the typed getters find an object to work on. The slot keeps the object's
    // handle, not its address, and holds the row's reference to it.
    TSharedObject* obj = CreatePgValueObject(a->DataType, a->SubDataType, a->GetObjectType());
    void* handle = obj ? obj->GetGCHandle() : nullptr;
    std::memcpy(FBuffer + a->Offset, &handle, sizeof handle);
  }
}

void TPgRow::FreeBuffer() {
  if (!FBuffer) return;
  // The slots hold the row's way to its text blocks and objects, so these are released before the
  // block itself. Clearing FBuffer afterwards lets CheckAlloc start anew.
  FreeComplexFields();
  std::free(FBuffer);
  FBuffer = nullptr;
}

void TPgRow::FreeComplexFields() {
  const TPgRowType* type = GetRowType();
  if (!type) return;
  for (int i = 0; i < type->GetAttributeCount(); ++i) {
    const TAttribute* a = type->GetAttributes(i);
    uint8_t* slot = FBuffer + a->Offset;
    if (a->DataType == dtExtString || a->DataType == dtExtWideString) {
      // A slot that was never written holds a null pointer, which free accepts.
      std::free(LoadPointer(slot));
      StorePointer(slot, nullptr);
    } else if (IsPgObjectDataType(a->DataType)) {
      // Gives up the row's own reference, the one taken at creation or by SetAsObject.
      if (TSharedObject* obj = SlotObject(a, FBuffer)) obj->Free();
      void* none = nullptr;
      std::memcpy(slot, &none, sizeof none);
    }
  }
}

uint8_t& TPgRow::NullFlag(const TAttribute* attr, uint8_t* attrBuf) {
  const TObjectType* owner = attr->GetOwner();
  // AttributeNo counts from 1, so the first attribute of a type with Size 24 has its flag at byte
  // 24. The size is that of the attribute's own type: for an attribute of a nested row, attrBuf
  // must be the nested row's buffer.
  return attrBuf[owner->Size + attr->AttributeNo - 1];
}

// The slot must belong to an object kind, as its bytes are taken for a handle unchecked. The
// caller gets the slot's own object without an added reference.
TSharedObject* TPgRow::SlotObject(const TAttribute* attr, const uint8_t* attrBuf) {
  void* handle;
  std::memcpy(&handle, attrBuf + attr->Offset, sizeof handle);
  return handle ? TSharedObject::GetGCHandleTarget(handle) : nullptr;
}

// ---- attributes

TAttribute* TPgRow::GetAttribute(const String& name, void*& attrBuf) const {
  // Each round cuts one step off the upper-cased name and descends into that attribute's type. For
  // "addr.city" the first round finds ADDR and switches to the nested row's type and buffer; the
  // second finds CITY there.
  String s;
  for (char c : name) s += UpCaseAscii(c);
  const TObjectType* type = GetRowType();
  uint8_t* buf = FBuffer;
  attrBuf = buf;
  while (type) {
    size_t start = 0;
    while (start < s.size() && static_cast<unsigned char>(s[start]) <= 32) ++start;
    s.erase(0, start);
    size_t d = s.find('.');
    size_t b = s.find('[');
    String step;
    // An index is not evaluated: whatever stands between the brackets, the step looks for an
    // attribute called ELEMENT. "ITEMS[2].NAME" thus runs through ITEMS, ELEMENT and NAME, with
    // the dot after the bracket swallowed here.
    if (b == 0) {
      size_t e = s.find(']');
      if (e == String::npos) return nullptr;
      if (e + 1 < s.size() && s[e + 1] == '.') ++e;
      step = "ELEMENT";
      s.erase(0, e + 1);
    } else if (d != String::npos && (b == String::npos || d < b)) {
      step = s.substr(0, d);
      s.erase(0, d + 1);
    } else if (b != String::npos) {
      step = s.substr(0, b);
      s.erase(0, b);
    } else {
      step = s;
      s.clear();
    }
    TAttribute* found = nullptr;
    for (int i = 0; i < type->GetAttributeCount() && !found; ++i) {
      TAttribute* a = type->GetAttributes(i);
      if (a->Name.size() != step.size()) continue;
      bool same = true;
      for (size_t j = 0; j < step.size() && same; ++j) same = UpCaseAscii(a->Name[j]) == step[j];
      if (same) found = a;
    }
    if (!found) return nullptr;
    // d was found before this step was cut off, so it also tells that the name had a dot in this
    // round; a scalar attribute cannot be followed by another step.
    if (!IsObjectKind(found->DataType) && d != String::npos) return nullptr;
    // The last step is reached when no dot was left and there was either no bracket or nothing
    // remains after it.
    if (d == String::npos && (b == String::npos || s.empty())) {
      attrBuf = buf;
      return found;
    }
    type = found->GetObjectType();
    if (found->DataType == dtObject && buf) {
      auto* nested = dynamic_cast<TPgRow*>(SlotObject(found, buf));
      // The nested buffer is used just when the row in the slot has the very type the attribute
      // declares; otherwise the next offsets would be applied to a foreign layout. GetBuffer
      // allocates it if it is not there yet.
      buf = nested && nested->GetRowType() == type ? static_cast<uint8_t*>(nested->GetBuffer()) : nullptr;
    } else {
      // The search goes on through the types alone. An attribute found this way has a description
      // but no value buffer, which Resolve reports as its own error.
      buf = nullptr;
    }
  }
  return nullptr;
}

// Either returns an attribute together with the buffer that holds it, or raises. It allocates the
// row's buffer on the way, so methods that must not do so test FBuffer first.
TAttribute* TPgRow::Resolve(const String& name, uint8_t*& attrBuf) {
  CheckRowType();
  CheckAlloc();
  void* buf = nullptr;
  TAttribute* attr = GetAttribute(name, buf);
  if (!attr) throw EConvertError("Attribute '" + name + "' not found");
  if (!buf) throw EConvertError("Attribute '" + name + "' has no value buffer");
  attrBuf = static_cast<uint8_t*>(buf);
  return attr;
}

void TPgRow::GetAttributeValue(const String& name, void*& attrBuf, uint16_t& attrLen, bool& isBlank,
                               bool& nativeBuffer) {
  nativeBuffer = true;
  attrLen = 0;
  // Without a buffer the name is not looked up, so an unknown name is also reported as blank.
  if (!FBuffer) {
    isBlank = true;
    attrBuf = nullptr;
    return;
  }
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  // The flag is reported apart from the address: a NULL attribute still gets the pointer to its
  // slot and the length found there.
  isBlank = NullFlag(attr, holder) == NullByte;
  uint8_t* slot = holder + attr->Offset;
  if (attr->DataType == dtString || attr->DataType == dtWideString) {
    attrLen = static_cast<uint16_t>(InlineLength(attr, slot, attr->DataType == dtString ? 1 : 2));
    attrBuf = slot + 2;
  } else if (IsTextSlot(attr->DataType)) {
    // For the external kinds attrBuf is the place where the text pointer is stored, not the text
    // itself; the length still counts characters.
    attrLen = LoadLength(slot);
    attrBuf = slot + 2;
  } else {
    attrLen = static_cast<uint16_t>(attr->Size);
    attrBuf = slot;
  }
}

bool TPgRow::GetAttrIsNull(const String& name) {
  void* buf;
  uint16_t len;
  bool blank, native;
  GetAttributeValue(name, buf, len, blank, native);
  return blank;
}

void TPgRow::SetAttrIsNull(const String& name, bool value) {
  CheckRowType();
  if (!FBuffer && value) {
    // no buffer: every attribute reads NULL already, but the name must exist
    void* none;
    if (!GetAttribute(name, none)) throw EConvertError("Attribute '" + name + "' not found");
    return;
  }
  // Clearing the flag allocates a missing buffer and exposes what the slot holds, which is zeros
  // or an empty object if nothing was stored before.
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  StoreNull(attr, holder, value);
}

void TPgRow::StoreNull(TAttribute* attr, uint8_t* holder, bool value) {
  // Scalar and text slots keep their old contents under a NULL flag, so setting the flag back
  // brings the old value into view again. Blobs are the exception and are emptied.
  NullFlag(attr, holder) = value ? NullByte : 0;
  if (value && IsPgBlob(attr->DataType))
    if (auto* blob = As<TCompressedBlob>(SlotObject(attr, holder))) blob->Clear();
}

void TPgRow::SetAttributeValue(const String& name, const void* value, uint16_t len) {
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  StoreRaw(attr, holder, value, len);
}

// Takes the raw form an external buffer has, not the form the slot keeps: dates and times are
// converted here. len counts characters and is used by the text kinds alone.
void TPgRow::StoreRaw(TAttribute* attr, uint8_t* holder, const void* value, uint16_t len) {
  uint8_t* slot = holder + attr->Offset;
  const uint16_t dt = attr->DataType;
  if (!value) {
    // For these blobs a null pointer does not settle the matter: the flag follows the blob
    // object's contents and becomes NULL if it is missing or empty.
    if (dt == dtBlob || dt == dtMemo || dt == dtWideMemo) {
      auto* blob = As<TCompressedBlob>(SlotObject(attr, holder));
      StoreNull(attr, holder, !blob || blob->GetSize() == 0);
    } else {
      StoreNull(attr, holder, true);
    }
    return;
  }
  const size_t capacity = size_t(std::max(attr->Size, 0));
  switch (dt) {
    case dtDate: {
      int32_t day;
      std::memcpy(&day, value, 4);
      // The raw date is a day count, moved to the TDateTime origin by DateDelta: a day of
      // DateDelta + 1 is stored as 1.0.
      TDateTime t = static_cast<double>(int64_t(day) - DateDelta);
      std::memcpy(slot, &t, 8);
      break;
    }
    case dtTime: {
      int32_t ms;
      std::memcpy(&ms, value, 4);
      // Milliseconds since midnight become a fraction of a day: 21600000 gives 0.25, six in the
      // morning.
      TDateTime t = ms / 86400000.0;
      std::memcpy(slot, &t, 8);
      break;
    }
    case dtDateTime: {
      double stamp;
      std::memcpy(&stamp, value, 8);
      int64_t ms = std::llround(stamp);
      int64_t days = ms / 86400000;
      int64_t rest = ms % 86400000;
      // C++ division truncates towards zero, so a negative stamp needs a correction to the day
      // before: -1 ms gives day 0 and rest -1, which become day -1 and 86399999.
      if (rest < 0) {
        rest += 86400000;
        --days;
      }
      double date = double(days - DateDelta);
      double time = double(rest) / 86400000.0;
      // Before the TDateTime origin the fraction still counts forward within the day but is
      // written with the negative sign: day -1 at 06:00 is -1 - 0.25 = -1.25, where adding would
      // give -0.75.
      TDateTime t = date < 0 ? date - time : date + time;
      std::memcpy(slot, &t, 8);
      break;
    }
    case dtExtString:
    case dtExtWideString: {
      const size_t unit = dt == dtExtString ? 1 : 2;
      // The old block goes first and the pointer is cleared at once, so that a failed allocation
      // leaves an empty slot and not a pointer to freed memory. value must therefore not point
      // into the old block.
      std::free(LoadPointer(slot));
      StorePointer(slot, nullptr);
      size_t n = std::min<size_t>(len, attr->Length);
      // One character more than needed, zeroed by calloc, ends the text for readers that expect a
      // terminator.
      auto* block = static_cast<uint8_t*>(std::calloc(n + 1, unit));
      if (!block) throw std::bad_alloc();
      std::memcpy(block, value, n * unit);
      StoreLength(slot, static_cast<uint16_t>(n));
      StorePointer(slot, block);
      break;
    }
    case dtString:
    case dtWideString: {
      const size_t unit = dt == dtString ? 1 : 2;
      size_t room = capacity >= 2 ? (capacity - 2) / unit : 0;
      // Three limits apply: the given length, the declared length of the attribute and the room in
      // the slot after the length word.
      size_t n = std::min<size_t>({size_t(len), size_t(attr->Length), room});
      StoreLength(slot, static_cast<uint16_t>(n));
      std::memcpy(slot + 2, value, n * unit);
      break;
    }
    default: {
      if (IsPgObjectDataType(dt)) CannotConvert();
      // value must provide at least this many bytes, which for dtGuid is the full slot. The rest
      // of a wider slot is cleared first so that no part of an older value stays behind.
      size_t width = ValueWidth(dt, attr->Size);
      std::memset(slot, 0, capacity);
      std::memcpy(slot, value, width);
      break;
    }
  }
  // The flag is cleared last, so a kind refused above keeps its former state.
  NullFlag(attr, holder) = 0;
}

Variant TPgRow::AttrValueEx(const String& name, bool allowObject) {
  if (!FBuffer) return Variant::Null();  // no buffer: every attribute reads NULL
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  return SlotValue(attr, holder, allowObject);
}

Variant TPgRow::SlotValue(TAttribute* attr, uint8_t* holder, bool allowObject) {
  // The flag decides before the slot is looked at, since the bytes under a NULL may be left from
  // an earlier value.
  if (NullFlag(attr, holder) == NullByte) return Variant::Null();
  const uint8_t* slot = holder + attr->Offset;
  const uint16_t dt = attr->DataType;
  switch (dt) {
    case dtString:
      return Variant::FromAnsiString(
          AnsiString(reinterpret_cast<const char*>(slot + 2), InlineLength(attr, slot, 1)));
    case dtExtString: {
      const char* text = static_cast<const char*>(LoadPointer(slot));
      // A null pointer under a cleared flag reads as empty text, whatever the length word says.
      return Variant::FromAnsiString(text ? AnsiString(text, LoadLength(slot)) : AnsiString());
    }
    case dtWideString: {
      WideString w(InlineLength(attr, slot, 2), u'\0');
      std::memcpy(w.data(), slot + 2, w.size() * 2);
      return Variant(w);
    }
    case dtExtWideString: {
      const void* text = LoadPointer(slot);
      WideString w(text ? LoadLength(slot) : 0, u'\0');
      if (text) std::memcpy(w.data(), text, w.size() * 2);
      return Variant(w);
    }
    case dtInt16: {
      int16_t v;
      std::memcpy(&v, slot, 2);
      return Variant(v);
    }
    case dtInt32: {
      int32_t v;
      std::memcpy(&v, slot, 4);
      return Variant(v);
    }
    case dtInt64: {
      int64_t v;
      std::memcpy(&v, slot, 8);
      return Variant(v);
    }
    case dtFloat: {
      double v;
      std::memcpy(&v, slot, 8);
      return Variant(v);
    }
    case dtCurrency:
    case dtBCD: {
      int64_t v;
      std::memcpy(&v, slot, 8);
      // Both kinds are stored as a 64-bit integer in units of 1/10000: 15000 reads as 1.5.
      return Variant(Currency::FromScaled(v));
    }
    case dtFMTBCD: {
      TBcd v;
      std::memcpy(&v, slot, sizeof v);
      return Variant(v);
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double v;
      std::memcpy(&v, slot, 8);
      return Variant::FromDateTime(v);
    }
    case dtBoolean: return Variant(slot[0] != 0);
    case dtGuid: {
      const size_t room = size_t(std::max(attr->Size, 0));
      // The text ends at the first zero byte, or at the end of the slot when there is none.
      const void* end = std::memchr(slot, 0, room);
      size_t n = end ? size_t(static_cast<const uint8_t*>(end) - slot) : room;
      return Variant(String(reinterpret_cast<const char*>(slot), n));
    }
    default: break;
  }
  if (!IsPgObjectDataType(dt)) CannotConvert();
  TSharedObject* obj = SlotObject(attr, holder);
  if (!obj) return Variant::Null();
  // Gives out the slot's own object rather than its text. GetAsString relies on this, because its
  // text converter needs the object to choose the server's form.
  if (allowObject) return Variant::ShareObject(obj);
  if (IsPgBlob(dt)) {
    auto* blob = As<TCompressedBlob>(obj);
    return blob->GetIsUnicode() ? Variant(blob->GetAsWideString()) : Variant(blob->GetAsString());
  }
  if (dt == dtObject) return Variant(As<TPgRow>(obj)->GetAsString());
  if (dt == dtCursor) return Variant(As<TPgRefCursor>(obj)->GetCursorName());
  if (dt == dtPgNumeric || dt == dtPgSingleNumeric) return Variant(As<TPgNumeric>(obj)->GetAsString());
  if (dt == dtZelgeo) return Variant(As<TZelgeoGeometry>(obj)->GetAsString());
  if (IsDateTimeObject(dt) || dt == dtPgInterval || IsGeometric(dt))
    return Variant(As<TPgSharedObject>(obj)->GetAsString());
  CannotConvert();
}

String TPgRow::GetAttrAsString(const String& name) {
  Variant v = AttrValueEx(name, false);
  // NULL and an empty text look the same here; GetAttrIsNull tells them apart.
  return v.IsNull() ? String() : v.AsString();
}

WideString TPgRow::GetAsWideString(const String& name) {
  Variant v = AttrValueEx(name, false);
  return v.IsNull() ? WideString() : v.AsWideString();
}

void TPgRow::SetAttrValue(const String& name, const Variant& value) {
  CheckRowType();
  if (value.IsNull() || value.IsEmpty()) {
    // Goes through SetAttrIsNull because that need not allocate a buffer just to store a NULL.
    SetAttrIsNull(name, true);
    return;
  }
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  StoreVariant(attr, holder, value);
}

void TPgRow::StoreVariant(TAttribute* attr, uint8_t* holder, const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    StoreNull(attr, holder, true);
    return;
  }
  const uint16_t dt = attr->DataType;
  if (IsPgObjectDataType(dt)) {
    if (dt == dtCursor) CannotConvert();
    TSharedObject* obj = SlotObject(attr, holder);
    if (!obj) CannotConvert();
    // Object kinds take the value as text and parse it into the object already in the slot; the
    // slot's handle stays the same. The flag is cleared afterwards, so text that raises leaves it
    // as it was.
    String text = value.AsString();
    if (dt == dtZelgeo)
      As<TZelgeoGeometry>(obj)->SetAsString(text);
    else if (dt == dtObject)
      As<TPgRow>(obj)->SetAsString(text);
    else if (IsPgBlob(dt)) {
      auto* blob = As<TCompressedBlob>(obj);
      if (blob->GetIsUnicode())
        blob->SetAsWideString(value.AsWideString());
      else
        blob->SetAsString(text);
    } else  // NUMERIC, dates, times, intervals and the geometric values parse their own text
      As<TPgSharedObject>(obj)->SetAsString(text);
    StoreNull(attr, holder, false);
    return;
  }
  // Each value is converted before anything is stored.
  uint8_t buf[sizeof(TBcd) + 8] = {};
  switch (dt) {
    case dtString:
    case dtExtString: {
      String text = value.AsString();
      // StoreRaw would cut at the byte limit, perhaps within a character, so the text is shortened
      // here at a character boundary. The cap at UINT16_MAX keeps the length within the slot's
      // length word.
      size_t n = Utf8Cut(text, std::min<size_t>(attr->Length, UINT16_MAX));
      text.resize(n);
      StoreRaw(attr, holder, text.c_str(), static_cast<uint16_t>(n));
      return;
    }
    case dtWideString:
    case dtExtWideString: {
      WideString text = value.AsWideString();
      size_t n = Utf16Cut(text, std::min<size_t>(attr->Length, UINT16_MAX));
      text.resize(n);
      StoreRaw(attr, holder, text.c_str(), static_cast<uint16_t>(n));
      return;
    }
    case dtInt16: {
      int16_t v = value.AsSmallint();  // out of range raises; never wraps
      std::memcpy(buf, &v, 2);
      break;
    }
    case dtInt32: {
      int32_t v = value.AsInteger();
      std::memcpy(buf, &v, 4);
      break;
    }
    case dtInt64: {
      int64_t v = value.AsInt64();
      std::memcpy(buf, &v, 8);
      break;
    }
    case dtFloat: {
      double v = VariantToDouble(value);
      std::memcpy(buf, &v, 8);
      break;
    }
    case dtCurrency:
    case dtBCD: {
      int64_t v = value.AsCurrency().Scaled;
      std::memcpy(buf, &v, 8);
      break;
    }
    case dtFMTBCD: {
      // Text is read with "." as the decimal separator whatever the local settings are, matching
      // what OwnValueText writes.
      TBcd v = value.IsString() ? StrToBcd(value.AsString(), TFormatSettings::Invariant()) : value.AsBcd();
      std::memcpy(buf, &v, sizeof v);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      TDateTime v = VariantToDateTime(value, dt);
      // stored as a date-time, unchanged: write the slot directly
      uint8_t* slot = holder + attr->Offset;
      // StoreRaw expects day and millisecond counts for these kinds and would misread a finished
      // TDateTime.
      std::memcpy(slot, &v, 8);
      NullFlag(attr, holder) = 0;
      return;
    }
    case dtBoolean: buf[0] = VariantToBoolean(value) ? 1 : 0; break;
    case dtGuid: {
      // the GUID slot of the data layer: the text, ended by a zero byte
      String text = Trimmed(value.AsString());
      // One byte is kept for the terminator, so a slot of 39 bytes takes 38 characters. A zero
      // byte inside the text is refused because reading would stop there.
      if (attr->Size < 1 || text.size() > size_t(attr->Size) - 1 || text.find('\0') != String::npos)
        throw EConvertError("'" + text + "' is not a valid GUID value");
      uint8_t* slot = holder + attr->Offset;
      std::memset(slot, 0, size_t(attr->Size));
      std::memcpy(slot, text.data(), text.size());
      NullFlag(attr, holder) = 0;
      return;
    }
    default: CannotConvert();
  }
  // The text, date and GUID kinds have returned above, so at most sizeof(TBcd) bytes are copied
  // from buf. The length is unused for the kinds that remain.
  StoreRaw(attr, holder, buf, 0);
}

TSharedObject* TPgRow::GetAsObject(const String& name, uint16_t dataType) {
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  // The kind must match exactly, as the slot's bytes are then taken for a handle. The null flag is
  // not consulted: a NULL attribute also returns its object, and changing that object does not
  // clear the flag.
  if (attr->DataType != dataType) CannotConvert();
  return SlotObject(attr, holder);
}

void TPgRow::SetAsObject(const String& name, uint16_t dataType, TSharedObject* value) {
  uint8_t* holder;
  TAttribute* attr = Resolve(name, holder);
  if (attr->DataType != dataType) CannotConvert();
  if (!value) {
    // The object stays in the slot and is merely marked NULL, so a later store still finds it.
    SetAttrIsNull(name, true);
    return;
  }
  // A nested row is reached through the attribute's row type: a row of
  // another type would be read with the wrong layout.
  if (dataType == dtObject) {
    auto* nested = dynamic_cast<TPgRow*>(value);
    if (!nested || nested->GetRowType() != attr->GetObjectType()) CannotConvert();
  }
  TSharedObject* old = SlotObject(attr, holder);
  if (old != value) {
    // The new reference is taken and the slot switched before the old object is released, so the
    // slot does not point to a released object in between. Storing the object already held changes
    // no reference.
    value->AddRef();
    void* handle = value->GetGCHandle();
    std::memcpy(holder + attr->Offset, &handle, sizeof handle);
    if (old) old->Free();
  }
  SetAttrIsNull(name, false);
}

bool TPgRow::GetIsNull() {
  const TPgRowType* type = GetRowType();
  if (!type || !FBuffer) return true;
  // Just the flags of this row count: a nested row whose own attributes are all NULL still makes
  // this row not NULL if its flag is cleared.
  for (int i = 0; i < type->GetAttributeCount(); ++i)
    if (NullFlag(type->GetAttributes(i), FBuffer) != NullByte) return false;
  return true;
}

void TPgRow::Assign(TPgRow& source) {
  if (&source == this) return;
  // Slots are copied by the offsets of one type for both rows, so the two must share the same type
  // object.
  ZEL_ASSERT(source.GetRowType() == GetRowType());
  if (!source.FBuffer) {
    // A source without a buffer reads as all NULL, and dropping the target's buffer gives the same
    // state.
    FreeBuffer();
    return;
  }
  CheckAlloc();
  const TPgRowType* type = GetRowType();
  const int count = type->GetAttributeCount();
  std::memcpy(FBuffer + type->Size, source.FBuffer + type->Size, size_t(count));
  for (int i = 0; i < count; ++i) {
    const TAttribute* a = type->GetAttributes(i);
    const uint8_t* from = source.FBuffer + a->Offset;
    uint8_t* to = FBuffer + a->Offset;
    const uint16_t dt = a->DataType;
    if (dt == dtExtString || dt == dtExtWideString) {
      const size_t unit = dt == dtExtString ? 1 : 2;
      std::free(LoadPointer(to));
      // Cleared right after the free, so that a failed allocation below does not leave a pointer
      // that FreeBuffer would free again.
      StorePointer(to, nullptr);
      const void* text = LoadPointer(from);
      uint16_t len = text ? LoadLength(from) : 0;
      StoreLength(to, len);
      if (text) {
        auto* block = static_cast<uint8_t*>(std::calloc(size_t(len) + 1, unit));
        if (!block) throw std::bad_alloc();
        std::memcpy(block, text, size_t(len) * unit);
        StorePointer(to, block);
      }
      continue;
    }
    if (!IsPgObjectDataType(dt)) {
      std::memcpy(to, from, size_t(a->Size));
      continue;
    }
    // Handles are not copied: each row keeps its own objects, and the contents pass through the
    // Assign of the class. Nested rows come back to this method, so their types must match as
    // well.
    TSharedObject* src = SlotObject(a, source.FBuffer);
    TSharedObject* dst = SlotObject(a, FBuffer);
    if (!src || !dst) continue;
    if (dt == dtPgLargeObject) {
      auto* s = As<TPgSQLLargeObject>(src);
      auto* d = As<TPgSQLLargeObject>(dst);
      // Connection and OID are copied in any case. The contents follow if the source was not
      // created or has been read already; otherwise the copy just refers to the same large object
      // and its read mark is left alone.
      d->SetConnection(s->GetConnection());
      d->SetCached(s->GetCached());
      d->SetOID(s->GetOID());
      if (!s->IsCreated() || s->FIsRead) {
        d->TBlob::Assign(*s);
        d->FIsRead = s->FIsRead;
      }
    } else if (dt == dtBlob || dt == dtMemo || dt == dtWideMemo)
      As<TCompressedBlob>(dst)->Assign(*As<TCompressedBlob>(src));
    else if (dt == dtObject)
      As<TPgRow>(dst)->Assign(*As<TPgRow>(src));
    else if (dt == dtCursor)
      As<TPgRefCursor>(dst)->Assign(*As<TPgRefCursor>(src));
    else if (dt == dtZelgeo)
      As<TZelgeoGeometry>(dst)->Assign(As<TZelgeoGeometry>(src));
    else if (dt == dtPgNumeric || dt == dtPgSingleNumeric)
      As<TPgNumeric>(dst)->Assign(*As<TPgNumeric>(src));
    else if (dt == dtPgInterval)
      As<TPgInterval>(dst)->Assign(*As<TPgInterval>(src));
    else if (IsDateTimeObject(dt))
      As<TCustomPgTimeStamp>(dst)->Assign(*As<TCustomPgTimeStamp>(src));
    else if (IsGeometric(dt))
      As<TPgGeometric>(dst)->Assign(*As<TPgGeometric>(src));
    else
      CannotConvert();
  }
}

// ---- typed value objects

TPgDate* TPgRow::GetAsPgDate(const String& name) { return Typed<TPgDate>(name, dtPgDate); }
// As with the other typed getters, the kind passed is a single fixed one: dtPgTime here, and not
// dtPgTimeTZ.
TPgTime* TPgRow::GetAsPgTime(const String& name) { return Typed<TPgTime>(name, dtPgTime); }
TPgTimeStamp* TPgRow::GetAsPgTimeStamp(const String& name) {
  return Typed<TPgTimeStamp>(name, dtPgTimeStamp);
}
TPgInterval* TPgRow::GetAsPgInterval(const String& name) { return Typed<TPgInterval>(name, dtPgInterval); }
TPgSQLLargeObject* TPgRow::GetAsPgLargeObject(const String& name) {
  return Typed<TPgSQLLargeObject>(name, dtPgLargeObject);
}
TPgPoint* TPgRow::GetAsPgPoint(const String& name) { return Typed<TPgPoint>(name, dtPgPoint); }
TPgLSeg* TPgRow::GetAsPgLSeg(const String& name) { return Typed<TPgLSeg>(name, dtPgLSeg); }
TPgBox* TPgRow::GetAsPgBox(const String& name) { return Typed<TPgBox>(name, dtPgBox); }
TPgPath* TPgRow::GetAsPgPath(const String& name) { return Typed<TPgPath>(name, dtPgPath); }
TPgPolygon* TPgRow::GetAsPgPolygon(const String& name) { return Typed<TPgPolygon>(name, dtPgPolygon); }
TPgCircle* TPgRow::GetAsPgCircle(const String& name) { return Typed<TPgCircle>(name, dtPgCircle); }
TPgLine* TPgRow::GetAsPgLine(const String& name) { return Typed<TPgLine>(name, dtPgLine); }
TPgCursor* TPgRow::GetAsPgCursor(const String& name) { return Typed<TPgCursor>(name, dtCursor); }
TPgRow* TPgRow::GetAsPgRow(const String& name) { return Typed<TPgRow>(name, dtObject); }
TZelgeoGeometry* TPgRow::GetAsZelgeo(const String& name) { return Typed<TZelgeoGeometry>(name, dtZelgeo); }
// Each typed setter names the one kind SetAsObject will accept, so SetAsPgTimeStamp raises for a
// dtPgTimeStampTZ attribute. A null pointer makes the attribute NULL.
void TPgRow::SetAsPgDate(const String& name, TPgDate* v) { SetAsObject(name, dtPgDate, v); }
void TPgRow::SetAsPgTime(const String& name, TPgTime* v) { SetAsObject(name, dtPgTime, v); }
void TPgRow::SetAsPgTimeStamp(const String& name, TPgTimeStamp* v) { SetAsObject(name, dtPgTimeStamp, v); }
void TPgRow::SetAsPgInterval(const String& name, TPgInterval* v) { SetAsObject(name, dtPgInterval, v); }
void TPgRow::SetAsPgLargeObject(const String& name, TPgSQLLargeObject* v) {
  SetAsObject(name, dtPgLargeObject, v);
}
void TPgRow::SetAsPgPoint(const String& name, TPgPoint* v) { SetAsObject(name, dtPgPoint, v); }
void TPgRow::SetAsPgLSeg(const String& name, TPgLSeg* v) { SetAsObject(name, dtPgLSeg, v); }
void TPgRow::SetAsPgBox(const String& name, TPgBox* v) { SetAsObject(name, dtPgBox, v); }
void TPgRow::SetAsPgPath(const String& name, TPgPath* v) { SetAsObject(name, dtPgPath, v); }
void TPgRow::SetAsPgPolygon(const String& name, TPgPolygon* v) { SetAsObject(name, dtPgPolygon, v); }
void TPgRow::SetAsPgCircle(const String& name, TPgCircle* v) { SetAsObject(name, dtPgCircle, v); }
void TPgRow::SetAsPgLine(const String& name, TPgLine* v) { SetAsObject(name, dtPgLine, v); }
void TPgRow::SetAsPgCursor(const String& name, TPgCursor* v) { SetAsObject(name, dtCursor, v); }
void TPgRow::SetAsPgRow(const String& name, TPgRow* v) { SetAsObject(name, dtObject, v); }
void TPgRow::SetAsZelgeo(const String& name, TZelgeoGeometry* v) { SetAsObject(name, dtZelgeo, v); }

// ---- the row literal

// A field of the literal holds the attribute's text in the server's output
// form; bytea and money need theirs decoded, the others read their text.
void TPgRow::StoreFieldText(TAttribute* attr, const String& text) {
  if (attr->DataType == dtBlob) {
    // Literal fields belong to this row's own attributes, hence FBuffer as the holder. Without a
    // blob object the text goes on to StoreVariant, which refuses it.
    if (auto* blob = As<TCompressedBlob>(SlotObject(attr, FBuffer))) {
      blob->SetAsString(ByteaFromText(text));
      StoreNull(attr, FBuffer, false);
      return;
    }
  }
  // Money is decoded to a Currency first, because the server's text may carry a currency sign and
  // group separators.
  if (attr->DataType == dtCurrency) {
    StoreVariant(attr, FBuffer, Variant(MoneyFromText(text)));
    return;
  }
  StoreVariant(attr, FBuffer, Variant(text));
}

String TPgRow::GetAsString() {
  TPgRowType* type = GetRowType();
  if (!type) return String();
  String out = "(";
  for (int i = 0; i < type->GetAttributeCount(); ++i) {
    TAttribute* a = type->GetAttributes(i);
    if (i > 0) out += ',';
    // by position: a name may itself hold a "." or a "["
    if (!FBuffer) continue;
    Variant v = SlotValue(a, FBuffer, true);
    // NULL writes nothing between the commas, while an empty text is written as two quotes: 1,
    // NULL and an empty text give (1,,"").
    if (v.IsNull()) continue;
    EscapeValue(ValueText(v, a->DataType, a->SubDataType), out);
  }
  out += ')';
  return out;
}

void TPgRow::SetAsString(const String& value) {
  TPgRowType* type = GetRowType();
  // Empty text is accepted for a row without a type and changes nothing; with a type it fails
  // below for lack of a "(".
  if (value.empty() && !type) return;
  CheckRowType();
  const size_t count = size_t(type->GetAttributeCount());
  if (count == 0) return;
  CheckAlloc();
  const size_t len = value.size();
  size_t p = 0;
  ScanBlanks(value, p);
  if (p >= len || value[p] != '(') InvalidString();
  ++p;
  if (p >= len) InvalidString();
  size_t k = 0;                // the next attribute
  TAttribute* attr = nullptr;  // the attribute of the field being read
  bool inQuotes = false;
  size_t fieldStart = 0, q = 0;
  String collected;
  // attr is null between fields, and q marks the start of the run not yet copied to collected. In
  // (a"b,c"d,) the quotes split the first field into a, then b,c and d, which join to ab,cd; the
  // second field is empty and becomes NULL. Fields are stored as they are read, so an error
  // further on leaves the earlier ones changed.
  for (;;) {
    if (!attr) {
      if (k == count) InvalidString();  // more fields than attributes
      attr = type->GetAttributes(int(k));
      inQuotes = false;
      fieldStart = q = p;
      collected.clear();
    }
    const char c = value[p];
    if (c == '"') {
      // A quote cannot be the last character, since the ")" is still to come; the test also keeps
      // the look at p + 1 inside the text.
      if (p == len - 1) InvalidString();
      collected.append(value, q, p - q);
      if (!inQuotes) {
        inQuotes = true;
      } else if (value[p + 1] == '"') {
        // Two quotes inside a quoted part stand for one; p skips the second so that it does not
        // close the part.
        collected += '"';
        ++p;
      } else {
        inQuotes = false;
      }
      q = p + 1;
    } else if (c == '\\') {
      collected.append(value, q, p - q);
      // The step at the end of the loop then moves past that character unexamined, so "\," puts a
      // comma into an unquoted field. A backslash at the end of the text runs into the length test
      // there and raises.
      ++p;  // the next character is taken as it is
      q = p;
    } else if ((c == ',' || c == ')') && !inQuotes) {
      // Nothing at all between the separators means NULL. Two quotes have moved p on by two, so
      // they arrive below as an empty text.
      if (p == fieldStart) {
        StoreNull(attr, FBuffer, true);
      } else {
        collected.append(value, q, p - q);
        StoreFieldText(attr, collected);
      }
      ++k;
      attr = nullptr;
      collected.clear();
      // Leaves p on the ")", which the step after the loop passes over.
      if (c == ')') break;
    }
    ++p;
    if (p >= len) InvalidString();
  }
  ++p;
  ScanBlanks(value, p);
  if (p < len) InvalidString();
  // A literal with fewer fields than attributes is accepted: "(1)" for three attributes sets the
  // last two to NULL.
  for (; k < count; ++k) StoreNull(type->GetAttributes(int(k)), FBuffer, true);
}

}  // namespace zel
