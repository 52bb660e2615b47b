// The engine's value codecs. TPgBufferConverter holds what the two wire
// formats share: application values (Variants) turned into the value
// objects, and the readers of the column values whose bytes are the same in
// text and in binary (strings, memos, cursor names, UUIDs). TPgBinaryConverter
// writes and reads PostgreSQL's binary format, TPgTextConverter renders SQL
// text literals and reads text-format columns.
//
// The converters keep no state: every operation is static, and no instance
// is ever made.
#pragma once

#include <cstdint>

#include "Zelgeo/Zelgeo.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zeltypes/CursorValues.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/RowValues.h"
#include "Zeltypes/Zeltypes.h"
#include "access/Blob.h"
#include "net/PgSQLNet.h"
#include "rtl/Bcd.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

class TPgSQLConnection;

class TPgBufferConverter {
public:
  TPgBufferConverter() = delete;

  // ---- Application values to value objects ----------------------------------
  // Each VarTo conversion takes a plain value or a value object carried by
  // the Variant (varByRef). A passed object of the right class is returned
  // itself (the returned reference is an extra one: the Variant keeps its
  // own); otherwise a new object is made from the value. needFree, when
  // given, tells which: True for a new object. A value of a kind the
  // conversion does not take, or an object of another class, raises
  // SCannotConvertType; text the value types cannot parse raises their own
  // errors.

  // Integers, floats, currency, text and BCD; EConvertError for anything else.
  static TBcd VarToFmtBcd(const Variant& value);
  // A double or a date-time, an SQL time stamp or date text give a TPgDate;
  // any date, time or timestamp object passes.
  static TSharedRef<TCustomPgTimeStamp> VarToPgDate(const Variant& value, bool* needFree = nullptr);
  // The same for a TPgTime. Made from text, the object's stored offset
  // (GetStoredTimeZoneOffset, seconds east) is the zone the text named, or
  // the local offset now when it names none; made from a date-time with
  // withTimeZone, the local offset at the moment of conversion.
  static TSharedRef<TCustomPgTimeStamp> VarToPgTime(const Variant& value, bool withTimeZone,
                                                    bool* needFree = nullptr);
  // The same for a TPgTimeStamp; text naming a zone is moved to local time.
  static TSharedRef<TCustomPgTimeStamp> VarToPgTimeStamp(const Variant& value, bool* needFree = nullptr);
  // Interval text or a TPgInterval; numbers and date-times raise.
  static TSharedRef<TPgInterval> VarToPgInterval(const Variant& value, bool* needFree = nullptr);
  // A large object's OID, or the value as an OID: 0 .. 4294967295, or a
  // negative 32-bit number read as the server reads it (two's complement).
  static uint32_t VarToOID(const Variant& value);
  // A geometric object, or text parsed as the geometric class of dataType
  // (dtPgPoint .. dtPgCircle, dtPgLine).
  static TSharedRef<TPgGeometric> VarToPgGeometric(const Variant& value, uint16_t dataType,
                                                   bool* needFree = nullptr);
  // A geometry object, a blob of its text, or EWKT / hex EWKB text.
  static TSharedRef<TZelgeoGeometry> VarToZelgeo(const Variant& value, uint16_t dataType,
                                                 bool* needFree = nullptr);
  // A row of objectType (of any type when objectType is nullptr), or a row
  // literal of objectType.
  static TSharedRef<TPgRow> VarToPgRow(const Variant& value, TPgRowType* objectType,
                                       bool* needFree = nullptr);
  // Booleans, integers, floats, currency, text, BCD or a TPgNumeric.
  static TSharedRef<TPgNumeric> VarToPgNumeric(const Variant& value, bool* needFree = nullptr);
  // A cursor object's name, or the value as text.
  static String VarToCursor(const Variant& value);

  // ---- Readers shared by both formats -------------------------------------------
  // Each reads exactly size bytes of one column value from source. capacity
  // is the room of the record slot at dest (characters, not counting the
  // terminator; negative: the caller guarantees room for the whole value):
  // what does not fit is read and dropped, never written.

  // 8-bit text at dest with a zero byte after it; size becomes the bytes
  // stored. trim drops trailing blanks and zero bytes (fixed-length char).
  static void ReadString(TPgBufferProvider& source, int32_t& size, void* dest, bool trim,
                         int32_t capacity = -1);
  // The text decoded into UTF-16 at dest with a zero unit after it; size
  // becomes the characters (UTF-16 units) stored.
  static void ReadWideString(TPgBufferProvider& source, int32_t& size, void* dest, bool trim,
                             int32_t capacity = -1);
  // The blob behind the handle at dest receives the text (jsonb: its
  // version byte dropped).
  static void ReadMemo(TPgBufferProvider& source, int32_t size, void* dest, bool isJsonb);
  static void ReadWideMemo(TPgBufferProvider& source, int32_t size, void* dest, bool isJsonb);
  // The cursor behind the handle at dest is bound to the connection and the
  // server cursor named by the value.
  static void ReadPgCursor(TPgBufferProvider& source, int32_t size, void* dest, TPgSQLConnection* connection);
  // UUID text at dest (braced with withBraces unless it already is); size
  // becomes the characters stored.
  static void ReadGuid(TPgBufferProvider& source, int32_t& size, void* dest, bool withBraces,
                       int32_t capacity = -1);
};

class TPgBinaryConverter : public TPgBufferConverter {
public:
  TPgBinaryConverter() = delete;

  // Binary writers
  // WriteValue writes one value framed by its Int32 length (-1 for NULL and
  // for any cursor) in the binary send format of the engine data type: a
  // parameter of a Bind message, or a field of a binary COPY row. With
  // useBinaryFormat off (a parameter sent as text) float4 and UUID values
  // go as their text, and jsonb without its version byte. A value of a data
  // type that has no writer raises "unsupported parameter type" before
  // anything is written; a value that does not fit its type (an int2 beyond
  // 16 bits) raises a conversion error. connection gives the session's
  // integer date-times and server version (nullptr: a current server).
  static void WriteValue(const Variant& value, TPgSQLNet& dest, uint16_t dataType, uint16_t subDataType,
                         TObjectType* objectType, TPgSQLConnection* connection, bool useBinaryFormat);
  // True when WriteValue has a writer for the engine data type (the zoned
  // time and time-stamp codes included).
  static bool HasWriter(uint16_t dataType);
  // The bare values (no frame), called by WriteValue.
  static void WriteSmallInt(const Variant& value, TPgSQLNet& dest);
  static void WriteInteger(const Variant& value, TPgSQLNet& dest);
  static void WriteBigInt(const Variant& value, TPgSQLNet& dest);
  static void WriteDouble(const Variant& value, TPgSQLNet& dest);
  static void WriteSingle(const Variant& value, TPgSQLNet& dest);
  static void WriteBoolean(const Variant& value, TPgSQLNet& dest);
  static void WriteOID(const Variant& value, TPgSQLNet& dest);
  static void WriteDate(const Variant& value, TPgSQLNet& dest);
  static void WriteNumeric(const Variant& value, TPgSQLNet& dest);
  static void WriteCurrency(const Variant& value, TPgSQLNet& dest, TPgSQLConnection* connection);
  // Text in the net's client encoding (a blob's pieces as they stand for
  // bytea, a byte array as it stands); jsonb always after its version byte.
  static void WriteString(const Variant& value, TPgSQLNet& dest, bool isJsonb, bool isBlob);
  static void WriteWideString(const Variant& value, TPgSQLNet& dest, bool isJsonb);
  // A time with zone goes with the zone the value carries (seconds west on
  // the wire); a timestamp with zone goes in UTC.
  static void WriteTime(const Variant& value, TPgSQLNet& dest, bool integerDateTimes, bool withTimeZone);
  static void WriteTimeStamp(const Variant& value, TPgSQLNet& dest, bool integerDateTimes, bool withTimeZone);
  static void WriteInterval(const Variant& value, TPgSQLNet& dest, bool integerDateTimes);
  static void WriteGuid(const Variant& value, TPgSQLNet& dest, bool useBinaryFormat);
  static void WritePgGeometric(const Variant& value, TPgSQLNet& dest, uint16_t dataType);
  // Attribute count, then per attribute its type OID and its framed value,
  // each in binary.
  static void WritePgRow(const Variant& value, TPgSQLNet& dest, TObjectType* objectType,
                         TPgSQLConnection* connection);
  // The hex EWKB text as a text parameter; the EWKB bytes in binary.
  static void WriteZelgeo(const Variant& value, TPgSQLNet& dest, uint16_t dataType, bool useBinaryFormat);
  // (end of binary writers)

  // Binary readers
  // ReadValue reads one column value of size bytes in the binary format into
  // the field at dest as its data type asks. It takes exactly size bytes
  // from source (a type without a reader is passed over) and checks every
  // length and count against size first: malformed bytes, and a value the
  // field cannot hold without loss, raise EConvertError, prefixed with the
  // column's name when one is given. capacity bounds text slots as for the
  // shared readers. Size becomes the stored length for text.
  static void ReadValue(TPgBufferProvider& source, int32_t& size, void* dest, uint16_t dataType,
                        uint16_t subDataType, bool trim, TPgSQLConnection* connection, int32_t capacity = -1,
                        const String& columnName = String());
  // Integers of the server's 2, 4 or 8 bytes (a NUMERIC column when
  // subDataType says so), range-checked into the field's width.
  static void ReadInt16(TPgBufferProvider& source, int32_t size, void* dest, uint16_t subDataType);
  static void ReadInt32(TPgBufferProvider& source, int32_t size, void* dest, uint16_t subDataType);
  static void ReadInt64(TPgBufferProvider& source, int32_t size, void* dest, uint16_t subDataType);
  static void ReadDouble(TPgBufferProvider& source, int32_t size, void* dest, uint16_t subDataType);
  static void ReadSingle(TPgBufferProvider& source, void* dest);
  static void ReadSingleAsFloat(TPgBufferProvider& source, void* dest);
  static void ReadBoolean(TPgBufferProvider& source, void* dest);
  static void ReadCurrency(TPgBufferProvider& source, int32_t size, void* dest, TPgSQLConnection* connection);
  static void ReadBlob(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgLargeObject(TPgBufferProvider& source, void* dest);
  static void ReadPgGeometric(TPgBufferProvider& source, int32_t size, void* dest, uint16_t dataType);
  // The attributes into the row's buffer, each bounded by its place there.
  static void ReadPgRow(TPgBufferProvider& source, int32_t size, void* dest, bool trim,
                        TPgSQLConnection* connection);
  // EWKB (a geometry attribute of a binary composite) into the geometry.
  static void ReadZelgeo(TPgBufferProvider& source, void* dest, uint16_t dataType, int32_t size);
  // NUMERIC into its object, a double or an integer (dataType 105, 123, 16,
  // 8, 9, 10), into BCD (value times 10000 in 64 bits) and into FMT-BCD.
  static void ReadPgNumeric(TPgBufferProvider& source, int32_t size, void* dest, uint16_t dataType);
  static void ReadBCD(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadFMTBCD(TPgBufferProvider& source, int32_t size, void* dest);
  // Dates and times into date-time doubles (infinities at the range's
  // bounds), SQL time stamps and the value objects.
  static void ReadDate(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadTime(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes,
                       bool withTimeZone);
  static void ReadDateTime(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes,
                           bool withTimeZone);
  static void ReadSQLTimeStamp(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes,
                               uint16_t subDataType);
  static void ReadPgDate(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgTime(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes,
                         bool withTimeZone, TTimeKind timeKind);
  static void ReadPgTimeStamp(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes,
                              bool withTimeZone, TTimeKind timeKind);
  static void ReadPgInterval(TPgBufferProvider& source, int32_t size, void* dest, bool integerDateTimes);
  // (end of binary readers)
};

class TPgTextConverter : public TPgBufferConverter {
public:
  TPgTextConverter() = delete;

  // Text literals
  // One application value as PostgreSQL text. quote makes an SQL literal
  // (numbers stay bare, a negative one after a blank so that it cannot join
  // the text before it); loaderQuote escapes for a COPY text field; with
  // escapeSign a literal that holds an escape gets the E prefix. Bytes of 128
  // and above in text are escaped only where that gives the server the same
  // character: when the client encoding (a code page, 0 for UTF-8) is the
  // server's own; elsewhere they go as they are and the server converts them.
  // A value that does not fit its data type raises a conversion error; a data
  // type without a renderer is an assertion failure naming it.
  static String ValueToText(const Variant& value, uint16_t dataType, uint16_t subDataType, bool useUnicode,
                            bool unicodeServer, bool quote, bool loaderQuote, bool escapeSign,
                            bool forceTimezone, uint32_t clientEncoding);
  // Text escaped (and quoted) as the flags ask; unchanged without any of
  // stringQuote, byteaQuote and loaderQuote.
  static String EscapeString(const String& value, bool useUnicode, bool unicodeServer, bool stringQuote,
                             bool byteaQuote, bool loaderQuote, bool escapeSign, uint32_t clientEncoding);
  // Bytes escaped (and quoted). Bytea bytes are always written as octal
  // escapes, the one form the bytea input accepts byte by byte.
  static String EscapeBuffer(const TBytes& value, bool useUnicode, bool unicodeServer, bool stringQuote,
                             bool byteaQuote, bool loaderQuote, bool escapeSign);
  // A byte array, a blob or text, escaped as binary (byteaQuote) or as text.
  static String BlobToText(const Variant& value, bool useUnicode, bool unicodeServer, bool stringQuote,
                           bool byteaQuote, bool loaderQuote, bool escapeSign, uint32_t clientEncoding);
  // The kinds' unquoted text.
  static String BooleanToText(const Variant& value);
  static String DateToText(const Variant& value);
  static String TimeToText(const Variant& value, bool hasTimeZone);
  static String TimeStampToText(const Variant& value, bool hasTimeZone);
  static String IntervalToText(const Variant& value);
  static String LargeObjectToText(const Variant& value);
  static String GUIDToText(const Variant& value);
  static String PgRowToText(const Variant& value);
  static String PgNumericToText(const Variant& value);
  static String PgGeometricToText(const Variant& value, uint16_t dataType);
  static String ZelgeoToText(const Variant& value, uint16_t dataType);
  static String CursorToText(const Variant& value, bool useUnicode);
  // Numbers in the shortest text that reads back equal; NaN and the
  // infinities as the server's words.
  static String DoubleToText(double value);
  static String SingleToText(float value);

  // (end of text literals)

  // Text readers
  // One column value in the server's text format, read from source (exactly
  // size bytes) into the field at dest, converted to its data type. capacity
  // bounds string fields as in the shared readers. Text that does not parse
  // raises EConvertError, naming columnName when one is given; the value's
  // bytes are consumed first, so the fetch can go on with the next value.
  // A data type without a reader reads nothing.
  static void ReadValue(TPgBufferProvider& source, int32_t& size, void* dest, uint16_t dataType,
                        uint16_t subDataType, bool trim, TPgSQLConnection* connection, int32_t capacity = -1,
                        const String& columnName = String());
  // A fetched column value read in the format the server was asked to send
  // it in, as its descriptor's format code says (0 text, 1 binary): the
  // text readers or the binary ones, whatever the protocol version.
  static void ReadColumn(TPgBufferProvider& source, int32_t& size, void* dest, int16_t formatCode,
                         uint16_t dataType, uint16_t subDataType, bool trim, TPgSQLConnection* connection,
                         int32_t capacity = -1, const String& columnName = String());
  static int64_t GetInt64(TPgBufferProvider& source, int32_t size);
  using TPgBufferConverter::ReadWideString;
  static void ReadWideString(TPgBufferProvider& source, int32_t& size, void* dest, bool trim, bool useUnicode,
                             int32_t capacity = -1);
  // Integers out of the field's range raise instead of keeping low bits.
  static void ReadInt16(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadInt32(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadInt64(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadDouble(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadBCD(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadFMTBCD(TPgBufferProvider& source, int32_t size, void* dest);
  // Money text with two decimals: digits count, "(" or "-" negate, anything
  // else is skipped.
  static void ReadCurrency(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadBoolean(TPgBufferProvider& source, int32_t size, void* dest);
  // bytea in the escape and in the hex output form, decoded in place in one
  // blob piece.
  static void ReadBlob(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadBlobAsHex(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgLargeObject(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgInterval(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgGeometric(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgRow(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadZelgeo(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadPgNumeric(TPgBufferProvider& source, int32_t size, void* dest);
  static void ReadDate(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                       TDateOrder dateOrder);
  static void ReadTime(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                       TDateOrder dateOrder);
  static void ReadDateTime(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                           TDateOrder dateOrder);
  static void ReadSQLTimeStamp(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                               TDateOrder dateOrder);
  static void ReadPgDate(TPgBufferProvider& source, int32_t size, void* dest, TDateStyle dateStyle,
                         TDateOrder dateOrder);
  static void ReadPgTime(TPgBufferProvider& source, int32_t size, void* dest, bool withTimeZone,
                         TDateStyle dateStyle, TDateOrder dateOrder, TTimeKind timeKind);
  static void ReadPgTimeStamp(TPgBufferProvider& source, int32_t size, void* dest, bool withTimeZone,
                              TDateStyle dateStyle, TDateOrder dateOrder, TTimeKind timeKind);

  // (end of text readers)
};

}  // namespace zel
