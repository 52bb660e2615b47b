// Column values in the server's text output format, read into record-buffer
// fields.
#include "Zelkernel/Zelconverters.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "VqFunctions/VqFunctions.h"
#include "Zelkernel/Zelkernel.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/RowValues.h"
#include "access/KdConsts.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"

namespace zel {

namespace {

// Does not return, so callers go on to use the parsed value right after their check. The refused
// text is quoted in the message, and ReadValue puts the column name in front of it when it has
// one.
[[noreturn]] void InvalidText(const char* kind, const String& text) {
  throw EConvertError("Invalid " + String(kind) + " value: '" + text + "'");
}

// The value object of class T behind the handle at dest.
template <typename T>
T& FieldObject(void* dest) {
  void* handle;  // record slots may be packed: no aligned load
  std::memcpy(&handle, dest, sizeof handle);
  // The slot holds a handle, not the object itself, and the object must already exist: the readers
  // fill it and do not create it. The cast gives null for a target of another class, and the
  // assertion stops the read before anything is written through it.
  T* object = dynamic_cast<T*>(TSharedObject::GetGCHandleTarget(handle));
  ZEL_ASSERT(object != nullptr);
  return *object;
}

// The same lookup as FieldObject, for blob fields. ReadBytea calls it before it allocates, so a
// field of the wrong class leaves no piece behind.
TBlob& FieldBlob(void* dest) {
  void* handle;  // record slots may be packed: no aligned load
  std::memcpy(&handle, dest, sizeof handle);
  TBlob* blob = dynamic_cast<TBlob*>(TSharedObject::GetGCHandleTarget(handle));
  ZEL_ASSERT(blob != nullptr);
  return *blob;
}

// Writes exactly sizeof(T) bytes at any alignment, so T has to have the width of the field.
// ReadBoolean names uint16_t for this reason: a plain 1 would be deduced as int and write past a
// two-byte field. T must be trivially copyable.
template <typename T>
void Store(void* dest, T value) {
  std::memcpy(dest, &value, sizeof value);
}

// The blob receives one piece of exactly size raw bytes, which decode then
// shrinks in place to n bytes.
template <typename Decode>
void ReadBytea(TPgBufferProvider& source, int32_t size, void* dest, Decode decode) {
  // A size of zero or less adds no piece and leaves the blob as it was.
  if (size <= 0) return;
  TBlob& blob = FieldBlob(dest);
  PPieceHeader piece = nullptr;
  TBlob::AllocPiece(piece, static_cast<uint32_t>(size));
  // Until it is appended, the piece belongs to this function. A failed read or a text that decode
  // refuses must free it before the error goes on.
  try {
    source.ReadBytes(piece->Data(), 0, size);
    // Input and output share the one buffer, so a decoder may write only at positions it has
    // already read. Used becomes the decoded length, which is never more than size.
    piece->Used = decode(piece->Data(), static_cast<uint32_t>(size));
    // A text that is not empty can still decode to nothing: "\x" has size 2 and gives 0 bytes.
    // Such a piece is appended without compression.
    if (piece->Used > 0) blob.CompressPiece(piece);
    blob.AppendPiece(piece);
  } catch (...) {
    blob.FreePiece(piece);
    throw;
  }
}

// The -1 for any other character lets DecodeEscapeBytea carry a failure from one digit to the
// next.
int OctalDigit(uint8_t c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// The bytea escape output: "\\" for a backslash, "\nnn" for a byte given in
// octal, every other byte as it is.
uint32_t DecodeEscapeBytea(uint8_t* data, uint32_t size) {
  // i reads and j writes. Every branch moves i at least as far as j, so the output never overtakes
  // the input. The eight characters a\\b\001 come out as four bytes: a, a backslash, b and 1.
  uint32_t i = 0, j = 0;
  while (i < size) {
    uint8_t c = data[i];
    if (c != '\\') {
      data[j++] = c;
      ++i;
    } else if (i + 1 < size && data[i + 1] == '\\') {
      data[j++] = '\\';
      i += 2;
    } else {
      // An octal escape needs all three digits inside the data, hence i + 3 < size. Each digit is
      // looked at only if the one before it was valid, so d3 alone tells whether all three were. A
      // single backslash at the end, or \12 cut short, is refused.
      int d1 = i + 3 < size ? OctalDigit(data[i + 1]) : -1;
      int d2 = d1 >= 0 ? OctalDigit(data[i + 2]) : -1;
      int d3 = d2 >= 0 ? OctalDigit(data[i + 3]) : -1;
      // A first digit above 3 would not fit a byte: \377 is 3 * 64 + 7 * 8 + 7 = 255, while \400
      // would be 256.
      if (d3 < 0 || d1 > 3) throw EConvertError("Invalid bytea escape at byte " + std::to_string(i));
      data[j++] = static_cast<uint8_t>(d1 * 64 + d2 * 8 + d3);
      i += 4;
    }
  }
  return j;
}

// The value of each hexadecimal digit character; 0xFF for every other.
struct THexTable {
  uint8_t Value[256];
  constexpr THexTable() : Value() {
    // The fill has to come first, since the two loops below overwrite the entries of the 22 digit
    // characters.
    for (int c = 0; c < 256; ++c) Value[c] = 0xFF;
    for (int c = 0; c < 10; ++c) Value['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
      Value['a' + c] = static_cast<uint8_t>(10 + c);
      Value['A' + c] = static_cast<uint8_t>(10 + c);
    }
  }
};
// Built at compile time, so it is ready before any code runs and needs no locking.
constexpr THexTable Convert;

// The bytea hex output: "\x" and two hexadecimal digits per byte. The digits
// are looked up without a branch per byte; one bad character anywhere
// refuses the value.
uint32_t HexBlobToBin(uint8_t* data, uint32_t size) {
  // The size test stands first: it guards the reads of data[0] and data[1] and keeps the unsigned
  // size - 2 from wrapping. An odd number of digits is refused here too.
  if (size < 2 || data[0] != '\\' || data[1] != 'x' || (size - 2) % 2 != 0)
    throw EConvertError("Invalid hexadecimal bytea value");
  uint32_t count = (size - 2) / 2;
  uint8_t bad = 0;
  for (uint32_t k = 0; k < count; ++k) {
    // The digits lie at 2 + 2k and 3 + 2k, ahead of the byte k written below, so decoding in place
    // loses nothing. "\x4A6F" has size 6 and count 2: k = 0 joins positions 2 and 3 into 0x4A, k =
    // 1 joins 4 and 5 into 0x6F.
    uint8_t hi = Convert.Value[data[2 + 2 * k]], lo = Convert.Value[data[3 + 2 * k]];
    // A valid digit is at most 0x0F and leaves the upper four bits clear; 0xFF sets them, and the
    // OR keeps them set until the test after the loop. By then the buffer is overwritten, so the
    // caller has to discard it on the error, as ReadBytea does.
    bad |= hi | lo;
    data[k] = static_cast<uint8_t>((hi << 4) | (lo & 0x0F));
  }
  if (bad & 0xF0) throw EConvertError("Invalid hexadecimal digit in bytea value");
  return count;
}

// The whole text must be one number. from_chars stops at the first character it cannot use, so the
// test of r.ptr refuses "12a"; a leading blank or plus sign is refused as well. A number beyond 64
// bits is reported through r.ec.
int64_t ParseInt64(const String& text) {
  int64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) InvalidText("integer", text);
  return value;
}

template <typename T>
T NarrowInteger(const String& text) {
  // Parsing at 64 bits first tells a number too large for the field from a malformed one. "40000"
  // for int16_t parses, exceeds 32767 and is refused, where a bare cast would give -25536.
  int64_t value = ParseInt64(text);
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
    throw EConvertError("Value " + text + " is out of range for the field");
  return static_cast<T>(value);
}

double ParseDouble(const String& text) {
  // These three spellings are the only way to a result that is not finite. from_chars also accepts
  // forms such as "inf" and "nan", which the isfinite test below refuses.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double value = 0;
  // from_chars expects a decimal point whatever the locale. A magnitude beyond double, such as
  // "1e999", comes back as an error in r.ec and not as infinity.
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value))
    InvalidText("floating point", text);
  return value;
}

}  // namespace

// Picks the reader by dataType and hands it the session settings it needs. source must stand at
// the first byte of the value and size must be its length, since the readers take that many bytes
// and check no delimiter.
void TPgTextConverter::ReadValue(TPgBufferProvider& source, int32_t& size, void* dest, uint16_t dataType,
                                 uint16_t subDataType, bool trim, TPgSQLConnection* connection,
                                 int32_t capacity, const String& columnName) {
  // Without a connection a current server's defaults hold: ISO dates, year
  // first, local time, hex bytea.
  const TDateStyle dateStyle = connection ? connection->FDateStyle : TDateStyle::dsISO;
  const TDateOrder dateOrder = connection ? connection->FDateOrder : TDateOrder::doYMD;
  const TTimeKind timeKind = connection ? connection->FTimeKind : TTimeKind::tkLocal;
  try {
    switch (dataType) {
      case dtString:
      case dtExtString: TPgBufferConverter::ReadString(source, size, dest, trim, capacity); break;
      case dtWideString:
      case dtExtWideString:
        ReadWideString(source, size, dest, trim, connection && connection->FUseUnicode, capacity);
        break;
      case dtInt16: ReadInt16(source, size, dest); break;
      case dtInt32:
        if (subDataType == dtPgOID) {
          // An OID read as an integer keeps its 32 bits, as the server's
          // own cast to int4 does; a number past them is refused.
          int64_t oid = GetInt64(source, size);
          if (oid < 0 || oid > int64_t(std::numeric_limits<uint32_t>::max()))
            InvalidText("OID", std::to_string(oid));
          // The bits are kept, not the number: OID 3000000000 is stored as -1294967296, and a cast
          // back to uint32_t gives the OID again.
          Store(dest, static_cast<int32_t>(static_cast<uint32_t>(oid)));
        } else {
          ReadInt32(source, size, dest);
        }
        break;
      case dtInt64: ReadInt64(source, size, dest); break;
      case dtFloat: ReadDouble(source, size, dest); break;
      case dtCurrency: ReadCurrency(source, size, dest); break;
      case dtBCD: ReadBCD(source, size, dest); break;
      case dtFMTBCD: ReadFMTBCD(source, size, dest); break;
      case dtDate: ReadDate(source, size, dest, dateStyle, dateOrder); break;
      case dtTime: ReadTime(source, size, dest, dateStyle, dateOrder); break;
      case dtDateTime: ReadDateTime(source, size, dest, dateStyle, dateOrder); break;
      case dtSQLTimeStamp: ReadSQLTimeStamp(source, size, dest, dateStyle, dateOrder); break;
      case dtBoolean: ReadBoolean(source, size, dest); break;
      case dtBlob:
        // A current server's output is hex unless the session says otherwise.
        if (connection ? connection->FByteaOutputAsHex : true)
          ReadBlobAsHex(source, size, dest);
        else
          ReadBlob(source, size, dest);
        break;
      case dtMemo: TPgBufferConverter::ReadMemo(source, size, dest, false); break;
      case dtWideMemo: TPgBufferConverter::ReadWideMemo(source, size, dest, false); break;
      case dtObject: ReadPgRow(source, size, dest); break;
      case dtGuid:
        TPgBufferConverter::ReadGuid(source, size, dest, connection && connection->FUuidWithBraces, capacity);
        break;
      case dtCursor: TPgBufferConverter::ReadPgCursor(source, size, dest, connection); break;
      case dtPgNumeric:
      case dtPgNumericUnbounded: ReadPgNumeric(source, size, dest); break;
      case dtPgLargeObject: ReadPgLargeObject(source, size, dest); break;
      case dtPgDate: ReadPgDate(source, size, dest, dateStyle, dateOrder); break;
      case dtPgTime:
      case dtPgTimeTZ:
        // Whether a zone is applied depends on subDataType alone, not on which of the two labels
        // matched. The same holds for the time stamps below.
        ReadPgTime(source, size, dest, subDataType == dtPgTimeTZ, dateStyle, dateOrder, timeKind);
        break;
      case dtPgTimeStamp:
      case dtPgTimeStampTZ:
        ReadPgTimeStamp(source, size, dest, subDataType == dtPgTimeStampTZ, dateStyle, dateOrder, timeKind);
        break;
      case dtPgInterval: ReadPgInterval(source, size, dest); break;
      case dtPgPoint:
      case dtPgLSeg:
      case dtPgBox:
      case dtPgPath:
      case dtPgPolygon:
      case dtPgCircle:
      case dtPgLine: ReadPgGeometric(source, size, dest); break;
      case dtZelgeo: ReadZelgeo(source, size, dest); break;
      default:
        // No reader: the field keeps what it had, and the value's bytes are
        // passed over so that the next column starts where it should.
        if (size > 0) source.ReadString(size);
        break;
    }
  } catch (const EAssertionFailed&) {
    // Stands before the wider handler so that a failed assertion keeps its class and is not
    // reported as a conversion error.
    throw;
  } catch (const Exception& e) {
    if (columnName.empty()) throw;
    // With a column name, the error becomes an EConvertError whatever its class was; without one,
    // it passes on unchanged.
    throw EConvertError("Column \"" + columnName + "\": " + e.what());
  }
}

void TPgTextConverter::ReadColumn(TPgBufferProvider& source, int32_t& size, void* dest, int16_t formatCode,
                                  uint16_t dataType, uint16_t subDataType, bool trim,
                                  TPgSQLConnection* connection, int32_t capacity, const String& columnName) {
  // Format code 1 is the protocol's binary format. Every other code is read as text.
  if (formatCode == 1)
    TPgBinaryConverter::ReadValue(source, size, dest, dataType, subDataType, trim, connection, capacity,
                                  columnName);
  else
    ReadValue(source, size, dest, dataType, subDataType, trim, connection, capacity, columnName);
}

int64_t TPgTextConverter::GetInt64(TPgBufferProvider& source, int32_t size) {
  // Checks only the 64-bit range. Callers that read an OID test the 32-bit unsigned range
  // themselves.
  return ParseInt64(source.ReadString(size));
}

void TPgTextConverter::ReadWideString(TPgBufferProvider& source, int32_t& size, void* dest, bool trim, bool,
                                      int32_t capacity) {
  // The unnamed flag, for which ReadValue passes the connection's Unicode setting, has no effect
  // on the result here.
  TPgBufferConverter::ReadWideString(source, size, dest, trim, capacity);
}

void TPgTextConverter::ReadInt16(TPgBufferProvider& source, int32_t size, void* dest) {
  Store(dest, NarrowInteger<int16_t>(source.ReadString(size)));
}

void TPgTextConverter::ReadInt32(TPgBufferProvider& source, int32_t size, void* dest) {
  Store(dest, NarrowInteger<int32_t>(source.ReadString(size)));
}

void TPgTextConverter::ReadInt64(TPgBufferProvider& source, int32_t size, void* dest) {
  Store(dest, GetInt64(source, size));
}

void TPgTextConverter::ReadDouble(TPgBufferProvider& source, int32_t size, void* dest) {
  Store(dest, ParseDouble(source.ReadString(size)));
}

void TPgTextConverter::ReadBCD(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  // The field keeps four decimals: a value with more would be cut.
  size_t point = text.find('.');
  // Trailing zeros do not count as decimals. In "12.34500" the point is at 2 and the last other
  // character at 5, which is within 2 + 4, so it passes; in "1.23456" the last digit is at 6, past
  // 1 + 4, and the value is refused.
  if (point != String::npos && text.find_last_not_of('0') > point + 4)
    throw EConvertError("Value " + text + " is out of range for the field");
  Currency value;
  if (!TryStrToCurr(text, value, TFormatSettings::Invariant())) InvalidText("BCD", text);
  Store(dest, value.Scaled);
}

void TPgTextConverter::ReadFMTBCD(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  TBcd value;
  // Unlike ReadBCD, this sets no limit of its own on the decimals; what TBcd cannot take is left
  // to TryStrToBcd to refuse.
  if (!TryStrToBcd(text, value, TFormatSettings::Invariant())) InvalidText("BCD", text);
  Store(dest, value);
}

void TPgTextConverter::ReadCurrency(TPgBufferProvider& source, int32_t size, void* dest) {
  int64_t value = 0;
  bool negative = false, overflow = false;
  for (int32_t i = 0; i < size; ++i) {
    // Only digits and the signs "(" and "-" count; currency symbol, grouping marks and decimal
    // point are skipped. "($1,234.56)" gathers 123456 and the negative flag, and ends as -1234.56.
    uint8_t c = source.ReadByte();
    if (c == '(' || c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      // Tests before multiplying, since signed overflow is undefined: value * 10 + digit fits
      // exactly when value is at most (max - digit) / 10. After an overflow the loop goes on, so
      // that all size bytes are taken from source before the error.
      if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) overflow = true;
      if (!overflow) value = value * 10 + (c - '0');
    }
  }
  if (overflow) throw EConvertError("Money value out of range");
  // The last two digits gathered are taken as hundredths.
  double result = static_cast<double>(value) / 100.0;
  Store(dest, negative ? -result : result);
}

void TPgTextConverter::ReadBoolean(TPgBufferProvider& source, int32_t size, void* dest) {
  // Only the exact text "t" gives 1; every other text gives 0 without an error.
  Store<uint16_t>(dest, source.ReadString(size) == "t" ? 1 : 0);
}

void TPgTextConverter::ReadBlob(TPgBufferProvider& source, int32_t size, void* dest) {
  ReadBytea(source, size, dest, DecodeEscapeBytea);
}

void TPgTextConverter::ReadBlobAsHex(TPgBufferProvider& source, int32_t size, void* dest) {
  ReadBytea(source, size, dest, HexBlobToBin);
}

void TPgTextConverter::ReadPgLargeObject(TPgBufferProvider& source, int32_t size, void* dest) {
  int64_t oid = GetInt64(source, size);
  if (oid < 0 || oid > int64_t(std::numeric_limits<uint32_t>::max()))
    throw EConvertError("Invalid OID value");
  // Looked up after the range check, so a refused OID leaves the object as it was.
  TPgSQLLargeObject& object = FieldObject<TPgSQLLargeObject>(dest);
  object.SetOID(static_cast<uint32_t>(oid));
  TZeltypesUtils::LargeObjectResetOldOID(&object);
}

void TPgTextConverter::ReadPgInterval(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  int32_t months = 0, days = 0;
  double seconds = 0;
  // Parsed into locals first: if the text is refused, the interval object has not been touched.
  TPgInterval::FromString(text, months, days, seconds);
  TPgInterval& interval = FieldObject<TPgInterval>(dest);
  interval.SetIsNull(false);
  interval.SetMonths(months);
  interval.SetDays(days);
  interval.SetSeconds(seconds);
}

void TPgTextConverter::ReadPgGeometric(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  FieldObject<TPgGeometric>(dest).SetAsString(text);
}

void TPgTextConverter::ReadPgRow(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  FieldObject<TPgRow>(dest).SetAsString(text);
}

void TPgTextConverter::ReadZelgeo(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  FieldObject<TZelgeoGeometry>(dest).SetAsString(text);
}

void TPgTextConverter::ReadPgNumeric(TPgBufferProvider& source, int32_t size, void* dest) {
  String text = source.ReadString(size);
  FieldObject<TPgNumeric>(dest).SetAsString(text);
}

void TPgTextConverter::ReadDate(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                                TDateOrder dateOrder) {
  int32_t days = 0;
  TPgDate::FromString(source.ReadString(size), days, dateStyle, dateOrder);
  // The field takes a plain TDateTime, while ReadPgDate fills a value object from the same parse.
  Store<TDateTime>(dest, TPgDate::ToDateTime(days));
}

void TPgTextConverter::ReadTime(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                                TDateOrder dateOrder) {
  int64_t ticks = 0;
  int32_t offset = 0;
  // An offset found in the text is parsed but not applied: the field gets the time of day as the
  // server wrote it. ReadDateTime and ReadSQLTimeStamp drop it in the same way.
  TPgTime::FromString(source.ReadString(size), ticks, offset, dateStyle, dateOrder);
  Store<TDateTime>(dest, TPgTime::ToDateTime(ticks));
}

void TPgTextConverter::ReadDateTime(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                                    TDateOrder dateOrder) {
  int32_t days = 0, offset = 0;
  int64_t ticks = 0;
  TPgTimeStamp::FromString(source.ReadString(size), days, ticks, offset, dateStyle, dateOrder);
  Store<TDateTime>(dest, TPgTimeStamp::ToDateTime(days, ticks));
}

void TPgTextConverter::ReadSQLTimeStamp(TPgBufferProvider& source, int32_t size, void* dest,
                                        TDateStyle dateStyle, TDateOrder dateOrder) {
  int32_t days = 0, offset = 0;
  int64_t ticks = 0;
  TPgTimeStamp::FromString(source.ReadString(size), days, ticks, offset, dateStyle, dateOrder);
  TSQLTimeStamp stamp;
  TPgTimeStamp::ToSQLTimeStamp(days, ticks, stamp);
  Store(dest, stamp);
}

void TPgTextConverter::ReadPgDate(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                                  TDateOrder dateOrder) {
  int32_t days = 0;
  TPgDate::FromString(source.ReadString(size), days, dateStyle, dateOrder);
  TPgDate& date = FieldObject<TPgDate>(dest);
  // Clears any time part left in the object from an earlier value, so that only the day counts.
  date.SetTicks(0);
  date.SetDays(days);
}

void TPgTextConverter::ReadPgTime(TPgBufferProvider& source, int32_t size, void* dest, bool withTimeZone,
                                  TDateStyle dateStyle, TDateOrder dateOrder, TTimeKind timeKind) {
  int64_t ticks = 0;
  int32_t offset = 0;
  TPgTime::FromString(source.ReadString(size), ticks, offset, dateStyle, dateOrder);
  TPgTime& time = FieldObject<TPgTime>(dest);
  time.SetTicks(ticks);
  if (!withTimeZone) return;
  // A text without a zone is treated as having offset zero.
  if (offset == PgNoTimeZone) offset = 0;
  // The time is moved on today's date, where the local offset is known.
  int32_t days = 0;
  int64_t unused = 0;
  TPgTimeStamp::FromDateTime(Now(), days, unused);
  time.SetHasTimeZone(true);
  // Local and UTC move the ticks; any other kind keeps the server's time and offset as written.
  // days serves only the conversion and is not stored.
  if (timeKind == TTimeKind::tkLocal) {
    ServerTimeToLocalTime(days, ticks, offset);
    time.SetTicks(ticks);
  } else if (timeKind == TTimeKind::tkUTC) {
    ServerTimeToUTCTime(days, ticks, offset);
    time.SetTicks(ticks);
    offset = 0;
  }
  time.SetTimeZoneOffset(offset);
}

void TPgTextConverter::ReadPgTimeStamp(TPgBufferProvider& source, int32_t size, void* dest, bool withTimeZone,
                                       TDateStyle dateStyle, TDateOrder dateOrder, TTimeKind timeKind) {
  String text = source.ReadString(size);
  TPgTimeStamp& stamp = FieldObject<TPgTimeStamp>(dest);
  int32_t days = 0, offset = 0;
  int64_t ticks = 0;
  if (!withTimeZone) {
    TPgTimeStamp::FromString(text, days, ticks, offset, dateStyle, dateOrder);
    stamp.SetDays(days);
    stamp.SetTicks(ticks);
    return;
  }
  // The wall-clock time and the zone the server wrote give the instant;
  // local time and its offset come from the instant, since a local time
  // near the end of summer time stands for two of them.
  int32_t zone = PgNoTimeZone;
  TCustomPgTimeStamp::FromString(text, days, ticks, zone, true, true, dateStyle != dsUnknown, dateStyle,
                                 dateOrder);
  stamp.SetHasTimeZone(true);
  // Infinity is marked in ticks alone. It must leave before the zone arithmetic below, which would
  // shift the marker into an ordinary time.
  if (ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity) {
    stamp.SetDays(0);
    stamp.SetTicks(ticks);
    stamp.SetTimeZoneOffset(0);
    return;
  }
  // A time of 24:00:00 is carried into the next day, so that the conversions below start from
  // ticks within one day.
  if (ticks == PgTicksPerDay) {
    ++days;
    ticks = 0;
  }
  // Without a zone in the text, the time is taken as local time. Both branches leave days and
  // ticks in UTC: 10:00:00+02 becomes 08:00:00.
  if (zone == PgNoTimeZone)
    LocalTimeToUTCTime(days, ticks);
  else
    LocalTimeToUTCTime(days, ticks, zone);
  // UTC keeps the instant with offset 0; every other kind is shown in local time. The instant
  // 08:00:00 is stored as 09:00:00 where the local offset is one hour ahead.
  if (timeKind == TTimeKind::tkUTC) {
    offset = 0;
  } else {
    // The offset is looked up while days and ticks still hold UTC, so this must come before they
    // are moved to local time.
    offset = GetUTCOffsetByUTCTime(TPgTimeStamp::ToDateTime(days, ticks), true);
    UTCTimeToLocalTime(days, ticks, offset);
  }
  stamp.SetDays(days);
  stamp.SetTicks(ticks);
  stamp.SetTimeZoneOffset(offset);
}

}  // namespace zel
