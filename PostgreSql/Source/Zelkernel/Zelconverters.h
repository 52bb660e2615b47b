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
  // The same for a TPgTime. Made from text, the object keeps the zone the
  // text named (seconds east); made from a date-time with withTimeZone, the
  // local offset at the moment of conversion.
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

  // (end of binary writers)

  // Binary readers

  // (end of binary readers)
};

class TPgTextConverter : public TPgBufferConverter {
public:
  TPgTextConverter() = delete;

  // Text literals

  // (end of text literals)

  // Text readers

  // (end of text readers)
};

}  // namespace zel
