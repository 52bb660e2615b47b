// The binary writers: one parameter value (or one field of a binary COPY
// row) in PostgreSQL's send format, framed by its length.
#include "Zelkernel/Zelconverters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "VqFunctions/VqFunctions.h"
#include "Zelbinarycodec.h"
#include "Zelkernel/Zelkernel.h"
#include "rtl/Guid.h"

namespace zel {

using namespace bincodec;

namespace bincodec {

void BadValue(const char* kind, const String& why) {
  throw EConvertError(Format(LoadResString(SBinaryValueInvalid), {kind, why}));
}

void OutOfRange(const String& value, const char* target) {
  throw EConvertError(Format(LoadResString(SValueOutOfRange), {value, target}));
}

void Skip(TPgBufferProvider& source, int64_t count) {
  uint8_t scratch[512];
  while (count > 0) {
    auto n = static_cast<int32_t>(std::min<int64_t>(count, sizeof scratch));
    source.ReadBytes(scratch, 0, n);
    count -= n;
  }
}

}  // namespace bincodec

namespace {

constexpr uint8_t JsonbVersion = 1;

// The shortest text that reads back as the same double, with '.' and the
// server's spellings of the special values.
String DoubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return String(buffer, end);
}

void WriteText(TPgSQLNet& dest, const String& text) { dest.WriteText(text); }

// The bytes of hexadecimal text (the hex EWKB of a geometry).
TBytes HexToBytes(const String& hex) {
  auto nibble = [&](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    BadValue("geometry", "its EWKB text is not hexadecimal");
  };
  if (hex.size() % 2) BadValue("geometry", "its EWKB text has an odd length");
  TBytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// Days and microseconds since 2000-01-01 as one count, refused when the
// server's 64-bit count cannot hold it.
int64_t TimeStampMicroseconds(int32_t days, int64_t ticks) {
  int64_t product, sum;
  if (__builtin_mul_overflow(int64_t(days), PgTicksPerDay, &product) ||
      __builtin_add_overflow(product, ticks, &sum) || sum == PgTicksPosInfinity || sum == PgTicksNegInfinity)
    OutOfRange(Format("%d days", {days}), "a timestamp");
  return sum;
}

// A bit string's binary form from its text of "0" and "1": the count of
// bits, then the bits, the first in the high bit of the first byte.
void WriteBitString(TPgSQLNet& dest, const String& bits) {
  if (bits.find_first_not_of("01") != String::npos ||
      bits.size() > size_t(std::numeric_limits<int32_t>::max()))
    BadValue("bit", "'" + bits + "' is not a bit string");
  dest.EnterSizeBlock();
  dest.WriteInt32(static_cast<int32_t>(bits.size()));
  uint8_t byte = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') byte = static_cast<uint8_t>(byte | (0x80 >> (i % 8)));
    if (i % 8 == 7) {
      dest.WriteByte(byte);
      byte = 0;
    }
  }
  if (bits.size() % 8) dest.WriteByte(byte);
  dest.LeaveSizeBlock(false);
}

bool IsDateInfinity(const TCustomPgTimeStamp& value) {
  return dynamic_cast<const TPgDate*>(&value) &&
         (value.GetDays() == PgDaysPosInfinity || value.GetDays() == PgDaysNegInfinity);
}

}  // namespace

// ---- The frame and the choice of writer ----------------------------------------------

bool TPgBinaryConverter::HasWriter(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtMemo:
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo:
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtInt32:
    case dtUInt16:
    case dtInt64:
    case dtUInt32:
    case dtFloat:
    case dtBCD:
    case dtFMTBCD:
    case dtCurrency:
    case dtDate:
    case dtPgDate:
    case dtTime:
    case dtPgTime:
    case dtPgTimeTZ:
    case dtDateTime:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
    case dtSQLTimeStamp:
    case dtBoolean:
    case dtBlob:
    case dtObject:
    case dtGuid:
    case dtPgNumeric:
    case dtPgNumericUnbounded:
    case dtPgLargeObject:
    case dtPgInterval:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
    case dtZelgeo: return true;
    default: return false;
  }
}

void TPgBinaryConverter::WriteValue(const Variant& value, TPgSQLNet& dest, uint16_t dataType,
                                    uint16_t subDataType, TObjectType* objectType,
                                    TPgSQLConnection* connection, bool useBinaryFormat) {
  if (value.IsNull() || value.IsEmpty() || dataType == dtCursor) {
    dest.WriteInt32(-1);
    return;
  }
  if (dataType == dtPgTimeStampTZ) {
    dataType = dtDateTime;
    subDataType = dtPgTimeStampTZ;
  } else if (dataType == dtPgTimeTZ) {
    dataType = dtTime;
    subDataType = dtPgTimeTZ;
  }
  const bool integerDateTimes = IntegerDateTimes(connection);
  // jsonb's version byte belongs to the binary form only.
  const bool isJsonb = subDataType == dtPgJsonb && useBinaryFormat;

  // A value that has no writer is refused before anything is written: it
  // must never reach the server as some other value.
  if (!HasWriter(dataType)) throw EConvertError(LoadResString(SUnsupportedParamType));

  // The common fixed-size kinds: the length is known before the value.
  switch (dataType) {
    case dtInt32:
      if (subDataType != dtPgOID) {
        const int32_t v = value.AsInteger();
        dest.WriteInt32(4);
        dest.WriteInt32(v);
        return;
      }
      break;
    case dtInt64: {
      const int64_t v = value.AsInt64();
      dest.WriteInt32(8);
      dest.WriteInt64(v);
      return;
    }
    case dtFloat:
      if (subDataType != dtPgNumeric && subDataType != dtPgNumericUnbounded && subDataType != dtPgSingle) {
        const double v = value.AsDouble();
        dest.WriteInt32(8);
        dest.WriteDouble(v);
        return;
      }
      break;
    default: break;
  }
  dest.EnterSizeBlock();
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtMemo: WriteString(value, dest, isJsonb, false); break;
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo: WriteWideString(value, dest, isJsonb); break;
    case dtInt8:
    case dtInt16:
    case dtUInt8: WriteSmallInt(value, dest); break;
    case dtInt32:
      if (subDataType == dtPgOID)
        WriteOID(value, dest);
      else
        WriteInteger(value, dest);
      break;
    case dtUInt16: WriteInteger(value, dest); break;
    case dtInt64:
    case dtUInt32: WriteBigInt(value, dest); break;
    case dtFloat:
    case dtBCD:
    case dtFMTBCD:
      if (subDataType == dtPgNumeric || subDataType == dtPgNumericUnbounded)
        WriteNumeric(value, dest);
      else if (subDataType == dtPgSingle && useBinaryFormat)
        WriteSingle(value, dest);
      else if (subDataType == dtPgSingle)
        WriteText(dest, DoubleText(value.AsDouble()));
      else
        WriteDouble(value, dest);
      break;
    case dtCurrency: WriteCurrency(value, dest, connection); break;
    case dtDate:
    case dtPgDate: WriteDate(value, dest); break;
    case dtTime:
    case dtPgTime: WriteTime(value, dest, integerDateTimes, subDataType == dtPgTimeTZ); break;
    case dtDateTime:
    case dtPgTimeStamp: WriteTimeStamp(value, dest, integerDateTimes, subDataType == dtPgTimeStampTZ); break;
    case dtSQLTimeStamp:
      if (subDataType == dtTime || subDataType == dtPgTime || subDataType == dtPgTimeTZ)
        WriteTime(value, dest, integerDateTimes, subDataType == dtPgTimeTZ);
      else
        WriteTimeStamp(value, dest, integerDateTimes, subDataType == dtPgTimeStampTZ);
      break;
    case dtBoolean: WriteBoolean(value, dest); break;
    case dtBlob: WriteString(value, dest, isJsonb, true); break;
    case dtObject: WritePgRow(value, dest, objectType, connection); break;
    case dtGuid: WriteGuid(value, dest, useBinaryFormat); break;
    case dtPgNumeric:
    case dtPgNumericUnbounded: WriteNumeric(value, dest); break;
    case dtPgLargeObject: WriteOID(value, dest); break;
    case dtPgInterval: WriteInterval(value, dest, integerDateTimes); break;
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine: WritePgGeometric(value, dest, dataType); break;
    case dtZelgeo: WriteZelgeo(value, dest, dataType, useBinaryFormat); break;
    default: ZEL_ASSERT(false);
  }
  dest.LeaveSizeBlock(false);
}

// ---- Numbers, Boolean, OID -------------------------------------------------------------

void TPgBinaryConverter::WriteSmallInt(const Variant& value, TPgSQLNet& dest) {
  // The server's int2: a value outside its range is refused, never cut.
  dest.WriteInt16(value.AsSmallint());
}

void TPgBinaryConverter::WriteInteger(const Variant& value, TPgSQLNet& dest) {
  dest.WriteInt32(value.AsInteger());
}

void TPgBinaryConverter::WriteBigInt(const Variant& value, TPgSQLNet& dest) {
  dest.WriteInt64(value.AsInt64());
}

void TPgBinaryConverter::WriteDouble(const Variant& value, TPgSQLNet& dest) {
  dest.WriteDouble(value.AsDouble());
}

void TPgBinaryConverter::WriteSingle(const Variant& value, TPgSQLNet& dest) {
  dest.WriteSingle(value.AsSingle());
}

void TPgBinaryConverter::WriteBoolean(const Variant& value, TPgSQLNet& dest) {
  dest.WriteByte(value.AsBoolean() ? 1 : 0);
}

void TPgBinaryConverter::WriteOID(const Variant& value, TPgSQLNet& dest) {
  dest.WriteCardinal(VarToOID(value));
}

void TPgBinaryConverter::WriteCurrency(const Variant& value, TPgSQLNet& dest, TPgSQLConnection* connection) {
  int64_t scaled = value.AsCurrency().Scaled;
  // Cents, the nearest one (halves away from zero).
  int64_t cents = scaled / 100 + (scaled % 100 >= 50 ? 1 : scaled % 100 <= -50 ? -1 : 0);
  if (Money64(connection)) {
    dest.WriteInt64(cents);
  } else {
    if (cents < std::numeric_limits<int32_t>::min() || cents > std::numeric_limits<int32_t>::max())
      OutOfRange(value.AsString(), "money");
    dest.WriteInt32(static_cast<int32_t>(cents));
  }
}

void TPgBinaryConverter::WriteNumeric(const Variant& value, TPgSQLNet& dest) {
  TSharedRef<TPgNumeric> numeric = VarToPgNumeric(value);
  // In the server's own form: no zero groups at either end, zero positive
  // with weight 0.
  const TDigitArray& digits = numeric->GetDigits();
  size_t first = 0, last = std::min(digits.size(), size_t(std::max(numeric->GetDigitCount(), 0)));
  while (first < last && digits[first] == 0) ++first;
  while (last > first && digits[last - 1] == 0) --last;
  int32_t sign = numeric->GetSign();
  int32_t weight = numeric->GetWeight() - static_cast<int32_t>(first);
  int32_t scale = numeric->GetScale();
  const bool special = sign == NumericNaN || sign == NumericPosInfinity || sign == NumericNegInfinity;
  if (first == last && !special) {
    weight = 0;
    sign = NumericPositive;
  }
  // The server shows the infinities with these display-scale bits.
  if (sign == NumericPosInfinity || sign == NumericNegInfinity) scale = 0x20;
  if (last - first > 0xFFFF || weight < INT16_MIN || weight > INT16_MAX || scale < 0 || scale > 0x3FFF)
    OutOfRange(value.AsString(), "numeric");
  dest.WriteWord(static_cast<uint16_t>(last - first));
  dest.WriteInt16(static_cast<int16_t>(weight));
  dest.WriteWord(static_cast<uint16_t>(sign));
  dest.WriteWord(static_cast<uint16_t>(scale));
  for (size_t i = first; i < last; ++i) dest.WriteWord(digits[i]);
}

// ---- Dates and times ---------------------------------------------------------------------

void TPgBinaryConverter::WriteDate(const Variant& value, TPgSQLNet& dest) {
  TSharedRef<TCustomPgTimeStamp> date = VarToPgDate(value);
  // An infinite timestamp is the infinite date, not its day 0.
  if (date->GetTicks() == PgTicksPosInfinity)
    dest.WriteInt32(PgDaysPosInfinity);
  else if (date->GetTicks() == PgTicksNegInfinity)
    dest.WriteInt32(PgDaysNegInfinity);
  else
    dest.WriteInt32(date->GetDays());
}

void TPgBinaryConverter::WriteTime(const Variant& value, TPgSQLNet& dest, bool integerDateTimes,
                                   bool withTimeZone) {
  TSharedRef<TCustomPgTimeStamp> time = VarToPgTime(value, withTimeZone);
  int64_t ticks = time->GetTicks();
  if (integerDateTimes)
    dest.WriteInt64(ticks);
  else
    dest.WriteDouble(static_cast<double>(ticks) / 1e6);
  if (withTimeZone) {
    // The zone the value carries: the one its text named or it was read
    // with, else the local offset (at the moment for a bare time, at the
    // value for a date-time). The server counts seconds west of UTC.
    int32_t offset;
    if (auto* pgTime = dynamic_cast<TPgTime*>(time.Get()))
      offset = pgTime->GetStoredTimeZoneOffset();
    else if (auto* stamp = dynamic_cast<TPgTimeStamp*>(time.Get()); stamp && stamp->GetHasTimeZone())
      offset = stamp->GetStoredTimeZoneOffset();
    else
      offset = GetUTCOffset(time->GetAsDateTime());
    dest.WriteInt32(-offset);
  }
}

void TPgBinaryConverter::WriteTimeStamp(const Variant& value, TPgSQLNet& dest, bool integerDateTimes,
                                        bool withTimeZone) {
  TSharedRef<TCustomPgTimeStamp> stamp = VarToPgTimeStamp(value);
  int32_t days = stamp->GetDays();
  int64_t ticks = stamp->GetTicks();
  // A date's infinities are in its day count, a timestamp's in its ticks.
  if (IsDateInfinity(*stamp)) ticks = days == PgDaysPosInfinity ? PgTicksPosInfinity : PgTicksNegInfinity;
  const bool infinite = ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity;
  if (withTimeZone && !infinite) {
    // A value read with its zone goes back through that zone exactly;
    // anything else is local time.
    // The stored offset counts only while it still fits the value: a value
    // given as text with another zone is local time with that zone's
    // offset kept beside it, and the local offset gives its instant.
    auto* pgStamp = dynamic_cast<TPgTimeStamp*>(stamp.Get());
    bool useStored = false;
    if (pgStamp && pgStamp->GetHasTimeZone()) {
      int32_t stored = pgStamp->GetStoredTimeZoneOffset();
      int32_t utcDays = days;
      int64_t utcTicks = ticks;
      LocalTimeToUTCTime(utcDays, utcTicks, stored);
      useStored =
          stored == 0 || GetUTCOffsetByUTCTime(TPgTimeStamp::ToDateTime(utcDays, utcTicks), true) == stored;
      if (useStored) {
        days = utcDays;
        ticks = utcTicks;
      }
    }
    if (!useStored) LocalTimeToUTCTime(days, ticks);
  }
  if (integerDateTimes) {
    dest.WriteInt64(infinite ? ticks : TimeStampMicroseconds(days, ticks));
  } else if (infinite) {
    dest.WriteDouble(ticks == PgTicksPosInfinity ? std::numeric_limits<double>::infinity()
                                                 : -std::numeric_limits<double>::infinity());
  } else {
    dest.WriteDouble(static_cast<double>(days) * 86400.0 + static_cast<double>(ticks) / 1e6);
  }
}

void TPgBinaryConverter::WriteInterval(const Variant& value, TPgSQLNet& dest, bool integerDateTimes) {
  TSharedRef<TPgInterval> interval = VarToPgInterval(value);
  double seconds = interval->GetSecondsFull();
  if (integerDateTimes) {
    double us = std::nearbyint(seconds * 1e6);
    if (!(std::fabs(us) < 9.2e18)) OutOfRange(value.AsString(), "an interval");
    dest.WriteInt64(static_cast<int64_t>(us));
  } else {
    dest.WriteDouble(seconds);
  }
  dest.WriteInt32(interval->GetDays());
  dest.WriteInt32(interval->GetMonthsFull());
}

// ---- UUID -------------------------------------------------------------------------------

void TPgBinaryConverter::WriteGuid(const Variant& value, TPgSQLNet& dest, bool useBinaryFormat) {
  String text = value.AsString();
  if (!useBinaryFormat) {
    dest.WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
    return;
  }
  // The server's own form has no braces; the GUID parser wants them.
  if (!text.empty() && text.front() != '{') text = "{" + text + "}";
  TGUID guid = StringToGUID(text);
  dest.WriteCardinal(guid.D1);
  dest.WriteWord(guid.D2);
  dest.WriteWord(guid.D3);
  dest.WriteBytes(guid.D4, 0, 8);
}

// ---- Geometric values --------------------------------------------------------------------

namespace {

void WritePoint(TPgSQLNet& dest, const TPgPoint& point) {
  dest.WriteDouble(point.GetX());
  dest.WriteDouble(point.GetY());
}

template <typename T>
T& GeometricAs(TPgGeometric* value) {
  auto* typed = dynamic_cast<T*>(value);
  if (!typed) throw EConvertError(LoadResString(SCannotConvertType));
  return *typed;
}

}  // namespace

void TPgBinaryConverter::WritePgGeometric(const Variant& value, TPgSQLNet& dest, uint16_t dataType) {
  TSharedRef<TPgGeometric> geometric = VarToPgGeometric(value, dataType);
  switch (dataType) {
    case dtPgPoint: WritePoint(dest, GeometricAs<TPgPoint>(geometric.Get())); break;
    case dtPgLSeg:
    case dtPgBox: {
      auto& points = dataType == dtPgLSeg
                         ? static_cast<TPgPointsArray&>(GeometricAs<TPgLSeg>(geometric.Get()))
                         : GeometricAs<TPgBox>(geometric.Get());
      WritePoint(dest, *points.GetPoint(0));
      WritePoint(dest, *points.GetPoint(1));
      break;
    }
    case dtPgPath:
    case dtPgPolygon: {
      auto& points = dataType == dtPgPath
                         ? static_cast<TPgPointsArray&>(GeometricAs<TPgPath>(geometric.Get()))
                         : GeometricAs<TPgPolygon>(geometric.Get());
      if (dataType == dtPgPath) dest.WriteByte(points.GetIsClosed() ? 1 : 0);
      dest.WriteInt32(points.GetCount());
      for (TPgPoint* point : points.AsArray()) WritePoint(dest, *point);
      break;
    }
    case dtPgCircle: {
      auto& circle = GeometricAs<TPgCircle>(geometric.Get());
      WritePoint(dest, *circle.Center());
      dest.WriteDouble(circle.GetRadius());
      break;
    }
    case dtPgLine: {
      auto& line = GeometricAs<TPgLine>(geometric.Get());
      dest.WriteDouble(line.GetA());
      dest.WriteDouble(line.GetB());
      dest.WriteDouble(line.GetC());
      break;
    }
    default: ZEL_ASSERT(false);
  }
}

// ---- PostGIS -------------------------------------------------------------------------------

void TPgBinaryConverter::WriteZelgeo(const Variant& value, TPgSQLNet& dest, uint16_t dataType,
                                     bool useBinaryFormat) {
  TSharedRef<TZelgeoGeometry> geometry = VarToZelgeo(value, dataType);
  String hex = geometry->GetAsBinary();
  // Parameters go as the hex EWKB text the server reads; a binary COPY
  // field is the EWKB itself.
  if (useBinaryFormat)
    dest.WriteBytes(HexToBytes(hex));
  else
    dest.WriteBytes(reinterpret_cast<const uint8_t*>(hex.data()), 0, static_cast<int32_t>(hex.size()));
}

// ---- Text, jsonb and bytes -------------------------------------------------------------------

void TPgBinaryConverter::WriteString(const Variant& value, TPgSQLNet& dest, bool isJsonb, bool isBlob) {
  if (value.VarType() == varBytes) {
    TBytes bytes = value.AsBytes();
    if (isJsonb) dest.WriteByte(JsonbVersion);
    dest.WriteBytes(bytes);
    return;
  }
  if (value.IsObject()) {
    auto* blob = dynamic_cast<TBlob*>(value.AsObject());
    if (!blob) throw EConvertError(LoadResString(SCannotConvertType));
    if (isJsonb) dest.WriteByte(JsonbVersion);
    if (isBlob) {
      blob->CheckValue();
      for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next)
        dest.WriteBytes(piece->Data(), 0, static_cast<int32_t>(piece->Used));
    } else {
      WriteText(dest, blob->GetAsString());
    }
    return;
  }
  if (isJsonb) dest.WriteByte(JsonbVersion);
  if (const String* text = value.StringPtr())
    WriteText(dest, *text);
  else
    WriteText(dest, value.AsString());
}

void TPgBinaryConverter::WriteWideString(const Variant& value, TPgSQLNet& dest, bool isJsonb) {
  // Text reaches the net as UTF-8 whatever its form; the net encodes it.
  WriteString(value, dest, isJsonb, false);
}

// ---- Composite rows -----------------------------------------------------------------------

void TPgBinaryConverter::WritePgRow(const Variant& value, TPgSQLNet& dest, TObjectType* objectType,
                                    TPgSQLConnection* connection) {
  auto* rowType = dynamic_cast<TPgRowType*>(objectType);
  TSharedRef<TPgRow> row = VarToPgRow(value, rowType);
  if (!rowType) rowType = row->GetRowType();
  if (!rowType) throw EConvertError(LoadResString(SCannotConvertType));
  dest.WriteInt32(rowType->GetAttributeCount());
  for (int i = 0; i < rowType->GetAttributeCount(); ++i) {
    TPgAttribute* attr = rowType->GetPgAttribute(i);
    dest.WriteCardinal(attr->FTypeOID);
    // Inside a binary record every attribute is in binary as well: the
    // server reads each with its type's receive function. Bit strings, and
    // geometric values and intervals while they are not objects, are text in
    // the row; their binary form is written from that text.
    Variant attrValue = row->AttrValueEx(attr->Name, true);
    uint16_t dataType = attr->DataType;
    const uint16_t subDataType = attr->SubDataType;
    const bool textSlot =
        (dataType >= dtString && dataType <= dtExtWideString) || dataType == dtMemo || dataType == dtWideMemo;
    if (textSlot && !attrValue.IsNull() && (subDataType == dtPgBit || subDataType == dtPgVarBit)) {
      WriteBitString(dest, row->GetAttrAsString(attr->Name));
      continue;
    }
    if (textSlot && ((subDataType >= dtPgPoint && subDataType <= dtPgCircle) || subDataType == dtPgLine ||
                     subDataType == dtPgInterval)) {
      dataType = subDataType;
      if (!attrValue.IsNull()) attrValue = Variant(row->GetAttrAsString(attr->Name));
    }
    WriteValue(attrValue, dest, dataType, subDataType, attr->GetObjectType(), connection, true);
  }
}

}  // namespace zel
