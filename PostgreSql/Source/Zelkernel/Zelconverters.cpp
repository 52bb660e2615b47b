/*
 * Turns application values held in Variants into value objects, BCDs, OIDs or cursor names, and
 * reads column values from the wire into record slots. Except for BCD, the conversions first look
 * for an object carried by the Variant (varByRef) and use it; other kinds are parsed or computed
 * into something new, and needFree, where there is one, tells the two apart. The readers take the
 * whole value from the source, even the part that does not fit its slot, so that the next read
 * starts at the next value. A slot holds either the characters themselves or a handle to an
 * existing blob or cursor, which the reader fills. No state is kept between calls.
 */
#include "Zelkernel/Zelconverters.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "VqFunctions/VqFunctions.h"
#include "Zelkernel/Zelkernel.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"
#include "rtl/ResStrings.h"

namespace zel {

namespace {

// Being noreturn, it can close an else-if chain or a null check with no return after it.
[[noreturn]] void CannotConvert() { throw Exception(LoadResString(SCannotConvertType)); }

// The object a by-reference Variant carries, as class T; raises for any
// other class.
template <typename T>
T* PassedObject(const Variant& value) {
  // The cast gives null for a null pointer as well as for a wrong class, so a Variant that carries
  // no object raises too.
  T* object = dynamic_cast<T*>(value.AsObject());
  if (!object) CannotConvert();
  return object;
}

template <typename T>
TSharedRef<T> Passed(T* object, bool* needFree) {
  if (needFree) *needFree = false;
  return TSharedRef<T>::Share(object);
}

// The callers parse the value into locals before calling this, so input that raises leaves
// needFree false and makes no object.
template <typename T>
TSharedRef<T> Created(bool* needFree) {
  if (needFree) *needFree = true;
  return MakeShared<T>();
}

// The kinds whose whole range fits a signed 32-bit integer. varLongWord is left out because it
// reaches 4294967295; the callers take it through AsInt64 instead.
bool IsInteger32Kind(uint16_t type) {
  return type == varSmallint || type == varInteger || type == varShortInt || type == varByte ||
         type == varWord;
}

// The exact decimal text of a currency value ("-12.5"), whatever the locale.
String CurrencyText(Currency value) { return CurrToStr(value, TFormatSettings::Invariant()); }

// Reads and drops count bytes of the current value.
void SkipBytes(TPgBufferProvider& source, int32_t count) {
  // A fixed buffer keeps the memory use flat however long the value is: 10000 bytes go as 4096,
  // 4096 and 1808. A count of zero or less reads nothing.
  uint8_t scratch[4096];
  while (count > 0) {
    int32_t n = std::min<int32_t>(count, int32_t(sizeof(scratch)));
    source.ReadBytes(scratch, 0, n);
    count -= n;
  }
}

// The slot holds a handle, not the blob, and must already refer to a TBlob. The reference returned
// gives the caller no ownership.
TBlob& BlobAt(void* dest) {
  void* handle;  // record slots may be packed: no aligned load
  std::memcpy(&handle, dest, sizeof handle);
  auto* blob = dynamic_cast<TBlob*>(TSharedObject::GetGCHandleTarget(handle));
  ZEL_ASSERT(blob);
  return *blob;
}

}  // namespace

// ---- Application values to value objects ------------------------------------------

TBcd TPgBufferConverter::VarToFmtBcd(const Variant& value) {
  uint16_t type = value.VarType();
  if (IsInteger32Kind(type)) return IntegerToBcd(value.AsInteger());
  if (type == varSingle || type == varDouble) return DoubleToBcd(value.AsDouble());
  // Currency has four decimals exactly; a double would round its larger
  // values.
  if (type == varCurrency) return StrToBcd(CurrencyText(value.AsCurrency()), TFormatSettings::Invariant());
  // Decimal text made from 64 bits keeps every digit of values above 2147483647, which the 32-bit
  // branch could not take.
  if (type == varLongWord || type == varInt64) return StrToBcd(std::to_string(value.AsInt64()));
  // Application text is parsed without explicit format settings, unlike currency text, which is
  // written and read back with the same invariant ones.
  if (value.IsString()) return StrToBcd(value.AsString());
  if (type == VarFMTBcd()) return value.AsBcd();
  throw EConvertError(LoadResString(SCannotConvertType));
}

TSharedRef<TCustomPgTimeStamp> TPgBufferConverter::VarToPgDate(const Variant& value, bool* needFree) {
  // Cleared before anything can raise, so the caller's flag is defined even when the conversion
  // fails.
  if (needFree) *needFree = false;
  uint16_t type = value.VarType();
  // The result may be a time or timestamp object rather than a TPgDate, hence the base class as
  // return type; callers must not assume the derived class.
  if (type == varByRef) return Passed(PassedObject<TCustomPgTimeStamp>(value), needFree);
  int32_t days = 0;
  if (type == varDouble || type == varDate)
    TPgDate::FromDateTime(value.AsDateTime(), days);
  else if (type == VarSQLTimeStamp())
    TPgDate::FromSQLTimeStamp(value.AsSQLTimeStamp(), days);
  else if (value.IsString())
    TPgDate::FromString(value.AsString(), days, dsUnknown, doYMD);
  else
    CannotConvert();
  TSharedRef<TPgDate> date = Created<TPgDate>(needFree);
  date->SetDays(days);
  return date;
}

TSharedRef<TCustomPgTimeStamp> TPgBufferConverter::VarToPgTime(const Variant& value, bool withTimeZone,
                                                               bool* needFree) {
  if (needFree) *needFree = false;
  uint16_t type = value.VarType();
  if (type == varByRef) return Passed(PassedObject<TCustomPgTimeStamp>(value), needFree);
  int64_t ticks = 0;
  int32_t offset = 0;
  // Tells whether the new object gets an offset. A date-time or SQL time stamp sets one only on
  // request; text sets it in either case.
  bool setOffset = withTimeZone;
  if (type == varDouble || type == varDate) {
    TPgTime::FromDateTime(value.AsDateTime(), ticks);
    // The offset is the one in force now, not on the value's own date, so the same time of day can
    // get another offset in summer than in winter.
    if (withTimeZone) offset = GetUTCOffset(Now(), true);
  } else if (type == VarSQLTimeStamp()) {
    TPgTime::FromSQLTimeStamp(value.AsSQLTimeStamp(), ticks);
    if (withTimeZone) offset = GetUTCOffset(Now(), true);
  } else if (value.IsString()) {
    // The zone the text names, else the local one now.
    TPgTime::FromString(value.AsString(), ticks, offset, dsUnknown, doYMD);
    setOffset = true;
  } else {
    CannotConvert();
  }
  TSharedRef<TPgTime> time = Created<TPgTime>(needFree);
  time->SetTicks(ticks);
  if (setOffset) time->SetTimeZoneOffset(offset);
  return time;
}

TSharedRef<TCustomPgTimeStamp> TPgBufferConverter::VarToPgTimeStamp(const Variant& value, bool* needFree) {
  if (needFree) *needFree = false;
  uint16_t type = value.VarType();
  if (type == varByRef) return Passed(PassedObject<TCustomPgTimeStamp>(value), needFree);
  int32_t days = 0;
  int64_t ticks = 0;
  if (type == varDouble || type == varDate) {
    TPgTimeStamp::FromDateTime(value.AsDateTime(), days, ticks);
  } else if (type == VarSQLTimeStamp()) {
    TPgTimeStamp::FromSQLTimeStamp(value.AsSQLTimeStamp(), days, ticks);
  } else if (value.IsString()) {
    // FromString needs somewhere to put the offset, but it is not kept: the new object receives
    // only days and ticks.
    int32_t offset = 0;
    TPgTimeStamp::FromString(value.AsString(), days, ticks, offset, dsUnknown, doYMD);
  } else {
    CannotConvert();
  }
  TSharedRef<TPgTimeStamp> stamp = Created<TPgTimeStamp>(needFree);
  stamp->SetDays(days);
  stamp->SetTicks(ticks);
  return stamp;
}

TSharedRef<TPgInterval> TPgBufferConverter::VarToPgInterval(const Variant& value, bool* needFree) {
  if (needFree) *needFree = false;
  if (value.VarType() == varByRef) return Passed(PassedObject<TPgInterval>(value), needFree);
  if (!value.IsString()) CannotConvert();
  // The three parts stay separate, as in PostgreSQL's own interval, because a month has no fixed
  // number of days and a day no fixed number of hours.
  int32_t months = 0, days = 0;
  double seconds = 0;
  TPgInterval::FromString(value.AsString(), months, days, seconds);
  TSharedRef<TPgInterval> interval = Created<TPgInterval>(needFree);
  interval->SetMonths(months);
  interval->SetDays(days);
  interval->SetSeconds(seconds);
  return interval;
}

TSharedRef<TPgGeometric> TPgBufferConverter::VarToPgGeometric(const Variant& value, uint16_t dataType,
                                                              bool* needFree) {
  if (needFree) *needFree = false;
  if (value.VarType() == varByRef) return Passed(PassedObject<TPgGeometric>(value), needFree);
  if (!value.IsString()) CannotConvert();
  TSharedRef<TPgGeometric> object;
  // dataType matters only for text, where it picks the class that parses it, and must then be one
  // of these seven codes. A passed object is returned whichever geometric class it has.
  switch (dataType) {
    case dtPgPoint: object = MakeShared<TPgPoint>(); break;
    case dtPgLSeg: object = MakeShared<TPgLSeg>(); break;
    case dtPgBox: object = MakeShared<TPgBox>(); break;
    case dtPgPath: object = MakeShared<TPgPath>(); break;
    case dtPgPolygon: object = MakeShared<TPgPolygon>(); break;
    case dtPgCircle: object = MakeShared<TPgCircle>(); break;
    case dtPgLine: object = MakeShared<TPgLine>(); break;
    default: ZEL_ASSERT(false);
  }
  object->SetAsString(value.AsString());
  // Set only after the text has parsed, so a parse error leaves the flag false and the local
  // reference releases the object.
  if (needFree) *needFree = true;
  return object;
}

TSharedRef<TZelgeoGeometry> TPgBufferConverter::VarToZelgeo(const Variant& value, uint16_t /*dataType*/,
                                                            bool* needFree) {
  if (needFree) *needFree = false;
  String text;
  if (value.VarType() == varByRef) {
    // Two classes are accepted here, so PassedObject, which raises at the first mismatch, cannot
    // be used.
    TSharedObject* object = value.AsObject();
    if (auto* geometry = dynamic_cast<TZelgeoGeometry*>(object)) return Passed(geometry, needFree);
    // A blob is only a source of text: the result is a new geometry and needFree becomes true,
    // although the Variant carried an object.
    auto* blob = dynamic_cast<TBlob*>(object);
    if (!blob) CannotConvert();
    text = blob->GetAsString();
  } else if (value.IsString()) {
    text = value.AsString();
  } else {
    CannotConvert();
  }
  TSharedRef<TZelgeoGeometry> geometry = MakeShared<TZelgeoGeometry>();
  geometry->SetAsString(text);
  if (needFree) *needFree = true;
  return geometry;
}

TSharedRef<TPgNumeric> TPgBufferConverter::VarToPgNumeric(const Variant& value, bool* needFree) {
  if (needFree) *needFree = false;
  uint16_t type = value.VarType();
  if (type == varByRef) return Passed(PassedObject<TPgNumeric>(value), needFree);
  // Made before the kind is known; if no branch below takes the value, the exception releases it
  // and needFree is still false.
  TSharedRef<TPgNumeric> numeric = MakeShared<TPgNumeric>();
  if (type == varBoolean)
    numeric->SetAsInteger(value.AsInteger());
  else if (IsInteger32Kind(type) || type == varLongWord || type == varInt64)
    numeric->SetAsLargeint(value.AsInt64());
  else if (type == varSingle || type == varDouble)
    numeric->SetAsFloat(value.AsDouble());
  else if (type == varCurrency)
    numeric->SetAsString(CurrencyText(value.AsCurrency()));
  else if (value.IsString())
    numeric->SetAsString(value.AsString());
  else if (type == VarFMTBcd())
    numeric->SetAsBCD(value.AsBcd());
  else
    CannotConvert();
  if (needFree) *needFree = true;
  return numeric;
}

uint32_t TPgBufferConverter::VarToOID(const Variant& value) {
  if (value.VarType() == varByRef) return PassedObject<TPgSQLLargeObject>(value)->GetOID();
  // A 64-bit read lets both the unsigned range and negative 32-bit numbers through to the check
  // below without wrapping.
  int64_t oid = value.AsInt64();
  // The server reads a negative OID as its 32-bit pattern ("-1" is 4294967295).
  if (oid < std::numeric_limits<int32_t>::min() || oid > int64_t(std::numeric_limits<uint32_t>::max()))
    throw EVariantOverflowError("OID out of range: " + std::to_string(oid));
  // The cast keeps the low 32 bits, so -2147483648 becomes 2147483648, while values from 0 up are
  // unchanged.
  return static_cast<uint32_t>(oid);
}

TSharedRef<TPgRow> TPgBufferConverter::VarToPgRow(const Variant& value, TPgRowType* objectType,
                                                  bool* needFree) {
  if (needFree) *needFree = false;
  if (value.VarType() == varByRef) {
    TPgRow* row = PassedObject<TPgRow>(value);
    // Row types are compared by identity: a row whose type is another object raises even if its
    // attributes are the same.
    if (objectType && row->GetRowType() != objectType) CannotConvert();
    return Passed(row, needFree);
  }
  if (!value.IsString()) CannotConvert();
  // Only a passed row can do without objectType; a row literal needs it to build the row it is
  // parsed into.
  ZEL_ASSERT(objectType);
  TSharedRef<TPgRow> row = MakeShared<TPgRow>(objectType);
  row->SetAsString(value.AsString());
  if (needFree) *needFree = true;
  return row;
}

// No kind is refused here: whatever is not an object goes through the Variant's own text
// conversion.
String TPgBufferConverter::VarToCursor(const Variant& value) {
  if (value.VarType() == varByRef) return PassedObject<TPgRefCursor>(value)->GetCursorName();
  return value.AsString();
}

// ---- Readers -------------------------------------------------------------------------

void TPgBufferConverter::ReadString(TPgBufferProvider& source, int32_t& size, void* dest, bool trim,
                                    int32_t capacity) {
  auto* out = static_cast<uint8_t*>(dest);
  // On entry size is the value's length in bytes, and a negative one counts as empty: nothing is
  // read and only the terminator is written.
  int32_t total = std::max(size, 0);
  int32_t n = capacity >= 0 ? std::min(total, capacity) : total;
  if (n > 0) source.ReadBytes(out, 0, n);
  // With capacity 10 and a value of 25 bytes, 10 are stored and 15 are dropped here. Left unread,
  // they would be taken for the start of the next value.
  SkipBytes(source, total - n);
  if (trim)
    while (n > 0 && (out[n - 1] == 0 || out[n - 1] == ' ')) --n;
  // When n equals capacity the zero lands at out[capacity], so the slot needs one byte beyond its
  // capacity.
  out[n] = 0;
  size = n;
}

void TPgBufferConverter::ReadWideString(TPgBufferProvider& source, int32_t& size, void* dest, bool trim,
                                        int32_t capacity) {
  auto* out = static_cast<char16_t*>(dest);
  int32_t total = std::max(size, 0);
  int32_t units = 0;
  // A byte never decodes into more than one UTF-16 unit, so a value that has
  // no more bytes than the slot has units is decoded in place.
  if (capacity < 0 || total <= capacity) {
    // The provider returns the bytes it wrote, two for each UTF-16 unit.
    units = source.ReadWideString(out, total, true) / 2;
  } else {
    // The byte count alone cannot tell whether a longer value fits, so it is decoded in full and
    // then cut. With capacity 10, 20 bytes of two-byte UTF-8 characters give 10 units and nothing
    // is lost.
    WideString text = source.ReadWideString(total);
    units = int32_t(std::min<size_t>(text.size(), size_t(capacity)));
    std::copy(text.begin(), text.begin() + units, out);
  }
  if (trim)
    while (units > 0 && (out[units - 1] == 0 || out[units - 1] == u' ')) --units;
  out[units] = 0;
  size = units;
}

void TPgBufferConverter::ReadMemo(TPgBufferProvider& source, int32_t size, void* dest, bool isJsonb) {
  // The version byte is part of size, so both go down together; otherwise the read below would run
  // one byte into the next value.
  if (isJsonb && size >= 1) {
    source.ReadByte();  // the jsonb format version
    --size;
  }
  TBlob& blob = BlobAt(dest);
  // Also reached by a jsonb value that held only its version byte. The blob is emptied and no
  // piece is allocated.
  if (size < 1) {
    blob.SetAsString(String());
    return;
  }
  PPieceHeader piece = nullptr;
  // The piece belongs to this method until AppendPiece gives it to the blob, so a failed read has
  // to free it before the exception goes on.
  TBlob::AllocPiece(piece, uint32_t(size));
  try {
    source.ReadBytes(piece->Data(), 0, size);
  } catch (...) {
    blob.FreePiece(piece);
    throw;
  }
  // All the bytes are the text: its length in characters would cut a
  // multi-byte text short.
  piece->Used = uint32_t(size);
  blob.AppendPiece(piece);
}

void TPgBufferConverter::ReadWideMemo(TPgBufferProvider& source, int32_t size, void* dest, bool isJsonb) {
  if (isJsonb && size >= 1) {
    source.ReadByte();
    --size;
  }
  TBlob& blob = BlobAt(dest);
  if (size < 1) {
    blob.SetAsString(String());
    return;
  }
  PPieceHeader piece = nullptr;
  // A byte gives at most one UTF-16 unit, so two bytes per input byte are enough. The product is
  // unsigned: even the largest int32_t size, doubled, fits in 32 bits.
  TBlob::AllocPiece(piece, uint32_t(size) * 2);
  try {
    // Used takes the bytes really written, often fewer than allocated: three two-byte UTF-8
    // characters get 12 bytes and fill 6. It must be set before CompressPiece and AppendPiece see
    // the piece.
    piece->Used = uint32_t(source.ReadWideString(piece->Data(), size, false));
  } catch (...) {
    blob.FreePiece(piece);
    throw;
  }
  blob.CompressPiece(piece);
  blob.AppendPiece(piece);
}

void TPgBufferConverter::ReadPgCursor(TPgBufferProvider& source, int32_t size, void* dest,
                                      TPgSQLConnection* connection) {
  void* handle;  // record slots may be packed: no aligned load
  std::memcpy(&handle, dest, sizeof handle);
  // The slot must already refer to a TPgRefCursor: this reader fills an existing object and
  // creates none.
  auto* cursor = dynamic_cast<TPgRefCursor*>(TSharedObject::GetGCHandleTarget(handle));
  ZEL_ASSERT(cursor);
  cursor->Assign(connection, source.ReadString(size));
}

void TPgBufferConverter::ReadGuid(TPgBufferProvider& source, int32_t& size, void* dest, bool withBraces,
                                  int32_t capacity) {
  // The value is read whole before any cut, so no bytes are left to skip. An empty value stays
  // empty and gets no braces.
  AnsiString text = source.ReadAnsiString(std::max(size, 0));
  if (withBraces && !text.empty() && text[0] != '{') text = "{" + text + "}";
  // The cut comes after the braces are added. A UUID of 36 characters becomes 38, so a capacity of
  // 36 would lose its last digit and the closing brace; a braced slot needs 38 and the terminator.
  if (capacity >= 0 && text.size() > size_t(capacity)) text.resize(size_t(capacity));
  auto* out = static_cast<char*>(dest);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  size = int32_t(text.size());
}

}  // namespace zel
