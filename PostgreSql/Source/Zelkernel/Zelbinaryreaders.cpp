// The binary readers: one column value in PostgreSQL's send format into the
// field of a record buffer. Every reader takes exactly the value's bytes:
// lengths and counts are checked against the value's size before anything
// is read, so malformed bytes raise a conversion error and never run into
// the next value or past a field.
#include "Zelkernel/Zelconverters.h"

#include <arpa/inet.h>
#include <strings.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Zelbinarycodec.h"
#include "Zelkernel/Zelkernel.h"

namespace zel {

using namespace bincodec;

namespace {

// An integer value of the server's 2, 4 or 8 bytes, as the column sent it.
int64_t ReadServerInteger(TPgBufferProvider& source, int32_t size) {
  // The switch relies on the value's own length, not on the field's type, so an int2 column read
  // into a 64-bit field still takes 2 bytes. Other lengths raise before a byte is read.
  switch (size) {
    case 2: return source.ReadInt16();
    case 4: return source.ReadInt32();
    case 8: return source.ReadInt64();
    default: BadValue("integer", Format("%d bytes", {size}));
  }
}

// Numeric columns have their own binary layout, so the integer and double readers ask this first
// and hand such values to ReadPgNumeric with the target type.
bool IsNumericSubType(uint16_t subDataType) {
  return subDataType == dtPgNumeric || subDataType == dtPgNumericUnbounded;
}

// UUID text of the 16 bytes of uuid_send, into a slot of capacity characters.
void StoreGuidBytes(TPgBufferProvider& source, int32_t& size, void* dest, bool withBraces, int32_t capacity) {
  uint8_t bytes[16];
  // Takes 16 bytes without a check of its own, so callers must have made sure that size is 16.
  source.ReadBytes(bytes, 0, 16);
  static const char hex[] = "0123456789abcdef";
  String text;
  if (withBraces) text += '{';
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the groups 8-4-4-4-12: 32 digits and 4 dashes, 36
    // characters, or 38 with braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  if (withBraces) text += '}';
  // A negative capacity means no limit. Otherwise the text is cut to capacity characters, and the
  // zero byte goes after them, so dest needs capacity + 1 bytes.
  if (capacity >= 0 && text.size() > size_t(capacity)) text.resize(size_t(capacity));
  std::memcpy(dest, text.data(), text.size());
  static_cast<char*>(dest)[text.size()] = 0;
  // The caller's size changes from the 16 bytes received to the characters stored, without the
  // zero byte.
  size = static_cast<int32_t>(text.size());
}

}  // namespace

// ---- Dispatch ---------------------------------------------------------------------------

void TPgBinaryConverter::ReadValue(TPgBufferProvider& source, int32_t& size, void* dest, uint16_t dataType,
                                   uint16_t subDataType, bool trim, TPgSQLConnection* connection,
                                   int32_t capacity, const String& columnName) {
  try {
    // A null has to be dealt with by the caller: the readers below use size as a byte count.
    if (size < 0) BadValue("value", "negative length");
    const bool integerDateTimes = IntegerDateTimes(connection);
    // Without a connection, times are read as local. Only the dtPgTime and dtPgTimeStamp readers
    // take this kind.
    const TTimeKind timeKind = connection ? connection->FTimeKind : TTimeKind::tkLocal;
    switch (dataType) {
      case dtString:
      case dtExtString: ReadString(source, size, dest, trim, capacity); break;
      case dtWideString:
      case dtExtWideString: ReadWideString(source, size, dest, trim, capacity); break;
      case dtInt16: ReadInt16(source, size, dest, subDataType); break;
      case dtInt32: ReadInt32(source, size, dest, subDataType); break;
      case dtInt64: ReadInt64(source, size, dest, subDataType); break;
      case dtSingle:
        // ReadSingle, ReadBoolean and ReadPgLargeObject take no size and read a fixed number of
        // bytes, so their length is checked here, before the call.
        CheckSize("float4", size, 4);
        ReadSingle(source, dest);
        break;
      case dtFloat: ReadDouble(source, size, dest, subDataType); break;
      case dtCurrency: ReadCurrency(source, size, dest, connection); break;
      case dtBCD: ReadBCD(source, size, dest); break;
      case dtFMTBCD: ReadFMTBCD(source, size, dest); break;
      case dtDate: ReadDate(source, size, dest); break;
      case dtTime: ReadTime(source, size, dest, integerDateTimes, subDataType == dtPgTimeTZ); break;
      case dtDateTime:
        ReadDateTime(source, size, dest, integerDateTimes, subDataType == dtPgTimeStampTZ);
        break;
      case dtSQLTimeStamp: ReadSQLTimeStamp(source, size, dest, integerDateTimes, subDataType); break;
      case dtBoolean:
        CheckSize("bool", size, 1);
        ReadBoolean(source, dest);
        break;
      case dtBlob: ReadBlob(source, size, dest); break;
      case dtMemo: ReadMemo(source, size, dest, subDataType == dtPgJsonb); break;
      case dtWideMemo: ReadWideMemo(source, size, dest, subDataType == dtPgJsonb); break;
      case dtObject: ReadPgRow(source, size, dest, trim, connection); break;
      case dtGuid: {
        // The length tells the two forms apart, since the text of a UUID has at least 32 digits
        // and can't be 16 bytes long.
        bool braces = connection ? connection->FUuidWithBraces : false;
        // Inside a binary composite a UUID comes as its 16 bytes; as a
        // column it comes as text.
        if (size == 16)
          StoreGuidBytes(source, size, dest, braces, capacity);
        else
          ReadGuid(source, size, dest, braces, capacity);
        break;
      }
      case dtCursor: ReadPgCursor(source, size, dest, connection); break;
      case dtPgNumeric:
      case dtPgNumericUnbounded: ReadPgNumeric(source, size, dest, dataType); break;
      case dtPgLargeObject:
        CheckSize("oid", size, 4);
        ReadPgLargeObject(source, dest);
        break;
      case dtPgDate: ReadPgDate(source, size, dest); break;
      case dtPgTime:
        ReadPgTime(source, size, dest, integerDateTimes, subDataType == dtPgTimeTZ, timeKind);
        break;
      case dtPgTimeStamp:
      case dtPgTimeStampTZ:
        ReadPgTimeStamp(source, size, dest, integerDateTimes, subDataType == dtPgTimeStampTZ, timeKind);
        break;
      case dtPgInterval: ReadPgInterval(source, size, dest, integerDateTimes); break;
      case dtPgPoint:
      case dtPgLSeg:
      case dtPgBox:
      case dtPgPath:
      case dtPgPolygon:
      case dtPgCircle:
      case dtPgLine: ReadPgGeometric(source, size, dest, dataType); break;
      case dtZelgeo: ReadZelgeo(source, dest, dataType, size); break;
      default:
        // No reader: the field stays as it is and the value is passed over.
        Skip(source, size);
        break;
    }
  } catch (const EConvertError& e) {
    // Without a name the error passes unchanged. With one it is wrapped, and since ReadPgRow
    // passes attribute names through here, an error inside a record can carry both names, the
    // outer column first.
    if (columnName.empty()) throw;
    throw EConvertError(Format(LoadResString(SBinaryColumnInvalid), {columnName, e.GetMessage()}));
  }
}

// ---- Integers and floats ------------------------------------------------------------------

void TPgBinaryConverter::ReadInt16(TPgBufferProvider& source, int32_t size, void* dest,
                                   uint16_t subDataType) {
  if (IsNumericSubType(subDataType)) return ReadPgNumeric(source, size, dest, dtInt16);
  int64_t v = ReadServerInteger(source, size);
  // The server's integer may be wider than the field: an int4 of 40000 raises here, where a plain
  // cast would store -25536.
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    OutOfRange(std::to_string(v), "a 16-bit integer");
  Marshal::WriteInt16(dest, 0, static_cast<int16_t>(v));
}

void TPgBinaryConverter::ReadInt32(TPgBufferProvider& source, int32_t size, void* dest,
                                   uint16_t subDataType) {
  if (IsNumericSubType(subDataType)) return ReadPgNumeric(source, size, dest, dtInt32);
  int64_t v = ReadServerInteger(source, size);
  // An oid is unsigned on the server and keeps its 32 bits here.
  bool fits =
      size == 4 || (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max());
  // Only an int8 can fail here. An oid of 4294967295 arrives in 4 bytes, passes, and is stored as
  // the bit pattern of -1.
  if (!fits) OutOfRange(std::to_string(v), "a 32-bit integer");
  Marshal::WriteInt32(dest, 0, static_cast<int32_t>(v));
}

void TPgBinaryConverter::ReadInt64(TPgBufferProvider& source, int32_t size, void* dest,
                                   uint16_t subDataType) {
  if (IsNumericSubType(subDataType)) return ReadPgNumeric(source, size, dest, dtInt64);
  // No range check is needed, as 64 bits hold each of the lengths ReadServerInteger accepts.
  Marshal::WriteInt64(dest, 0, ReadServerInteger(source, size));
}

void TPgBinaryConverter::ReadSingle(TPgBufferProvider& source, void* dest) {
  // The 4 bytes are stored as an integer with the same bits, so no float conversion takes place
  // and a NaN keeps its payload.
  Marshal::WriteInt32(dest, 0, source.ReadInt32());
}

void TPgBinaryConverter::ReadSingleAsFloat(TPgBufferProvider& source, void* dest) {
  // The bits are reinterpreted as a float first and widened after: 0x3FC00000 becomes 1.5, where
  // converting the integer itself would give about 1.07 billion.
  Marshal::Write<double>(dest, 0, static_cast<double>(std::bit_cast<float>(source.ReadInt32())));
}

void TPgBinaryConverter::ReadDouble(TPgBufferProvider& source, int32_t size, void* dest,
                                    uint16_t subDataType) {
  if (IsNumericSubType(subDataType)) return ReadPgNumeric(source, size, dest, dtFloat);
  // The field is a double, but the column sends a float4. Widening is exact, so a float4 of 0.1
  // shows up as about 0.100000001490116.
  if (subDataType == dtPgSingle) {
    CheckSize("float4", size, 4);
    return ReadSingleAsFloat(source, dest);
  }
  // Integer columns may also be mapped to a double field. Above 2^53 an int8 is rounded:
  // 9007199254740993 is stored as 9007199254740992.
  if (subDataType == dtInt16 || subDataType == dtInt32 || subDataType == dtInt64) {
    Marshal::Write<double>(dest, 0, static_cast<double>(ReadServerInteger(source, size)));
    return;
  }
  CheckSize("float8", size, 8);
  Marshal::Write<double>(dest, 0, source.ReadDouble());
}

void TPgBinaryConverter::ReadCurrency(TPgBufferProvider& source, int32_t size, void* dest,
                                      TPgSQLConnection* connection) {
  // Servers before 8.3 send money in 4 bytes, later ones in 8. The width comes from the
  // connection, and a value of the other length raises rather than being read at the wrong width.
  bool wide = Money64(connection);
  CheckSize("money", size, wide ? 8 : 4);
  int64_t cents = wide ? source.ReadInt64() : source.ReadInt32();
  // The server's integer counts hundredths, so 1234 becomes 12.34. ReadPgRow scales money
  // differently, so the two must not be swapped.
  Marshal::Write<double>(dest, 0, static_cast<double>(cents) / 100.0);
}

void TPgBinaryConverter::ReadBoolean(TPgBufferProvider& source, void* dest) {
  // The field of a column is 16 bits wide, unlike the single byte ReadPgRow writes for a bool
  // attribute.
  Marshal::WriteInt16(dest, 0, source.ReadByte() != 0 ? 1 : 0);
}

// ---- Bytes and large objects ----------------------------------------------------------------

void TPgBinaryConverter::ReadBlob(TPgBufferProvider& source, int32_t size, void* dest) {
  TBlob* blob = FieldObject<TBlob>(dest, "bytea");
  // Tested after the lookup, so a field without a blob raises even for an empty value. An empty
  // value allocates no piece and leaves the blob as it is.
  if (size == 0) return;
  PPieceHeader piece = nullptr;
  TBlob::AllocPiece(piece, static_cast<uint32_t>(size));
  try {
    source.ReadBytes(piece->Data(), 0, size);
  } catch (...) {
    // Until AppendPiece the piece belongs to this method, so a failed read has to release it here
    // before the error goes on.
    blob->FreePiece(piece);
    throw;
  }
  // Set only once all the bytes have arrived, so a piece never claims data that was not read.
  piece->Used = static_cast<uint32_t>(size);
  blob->AppendPiece(piece);
}

// ---- Geometric values ---------------------------------------------------------------------------

namespace {

void ReadPoint(TPgBufferProvider& source, TPgPoint& point) {
  point.SetX(source.ReadDouble());
  point.SetY(source.ReadDouble());
}

// The point count of a path or polygon, checked against the value's size.
int32_t PointCount(TPgBufferProvider& source, int32_t size, int32_t header, const char* kind) {
  // header counts the bytes before the points, including those the caller has already read: 5 for
  // a path (flag and count), 4 for a polygon (count).
  if (size < header) BadValue(kind, Format("%d bytes", {size}));
  int32_t count = source.ReadInt32();
  // Each point is two doubles, 16 bytes. A path of 2 points must be 5 + 32 = 37 bytes long. The
  // 64-bit product keeps a huge count from wrapping round to a matching size.
  if (count < 0 || (int64_t(size) - header) != int64_t(count) * 16)
    BadValue(kind, Format("%d points in %d bytes", {count, size}));
  return count;
}

}  // namespace

void TPgBinaryConverter::ReadPgGeometric(TPgBufferProvider& source, int32_t size, void* dest,
                                         uint16_t dataType) {
  switch (dataType) {
    case dtPgPoint: {
      CheckSize("point", size, 16);
      ReadPoint(source, *FieldObject<TPgPoint>(dest, "point"));
      break;
    }
    case dtPgLSeg:
    case dtPgBox: {
      const char* kind = dataType == dtPgLSeg ? "lseg" : "box";
      CheckSize(kind, size, 32);
      // The cast gives both branches the common base type the conditional needs. FieldObject has
      // still checked for the exact class, so a box value can't land in an lseg object.
      TPgPointsArray* points = dataType == dtPgLSeg
                                   ? static_cast<TPgPointsArray*>(FieldObject<TPgLSeg>(dest, kind))
                                   : FieldObject<TPgBox>(dest, kind);
      ReadPoint(source, *points->GetPoint(0));
      ReadPoint(source, *points->GetPoint(1));
      break;
    }
    case dtPgPath: {
      TPgPath* path = FieldObject<TPgPath>(dest, "path");
      // The closed flag is read before PointCount can check the length, so an empty value has to
      // be caught here.
      if (size < 1) BadValue("path", "no bytes");
      bool closed = source.ReadByte() != 0;
      int32_t count = PointCount(source, size, 5, "path");
      path->SetIsClosed(closed);
      // The count is set before AsArray so that there is one point object for each point in the
      // value. PointCount has already tied that number to the bytes received.
      path->SetCount(count);
      for (TPgPoint* point : path->AsArray()) ReadPoint(source, *point);
      path->SetIsNull(false);
      break;
    }
    case dtPgPolygon: {
      TPgPolygon* polygon = FieldObject<TPgPolygon>(dest, "polygon");
      int32_t count = PointCount(source, size, 4, "polygon");
      polygon->SetCount(count);
      for (TPgPoint* point : polygon->AsArray()) ReadPoint(source, *point);
      // Comes last, so the polygon is marked as not null only after all its points were read.
      polygon->SetIsNull(false);
      break;
    }
    case dtPgCircle: {
      CheckSize("circle", size, 24);
      TPgCircle* circle = FieldObject<TPgCircle>(dest, "circle");
      ReadPoint(source, *circle->Center());
      circle->SetRadius(source.ReadDouble());
      break;
    }
    case dtPgLine: {
      CheckSize("line", size, 24);
      TPgLine* line = FieldObject<TPgLine>(dest, "line");
      line->SetA(source.ReadDouble());
      line->SetB(source.ReadDouble());
      line->SetC(source.ReadDouble());
      break;
    }
    // ReadValue sends only the seven geometric types here, and each has its case above. A new
    // geometric type needs a case in both switches.
    default: ZEL_ASSERT(false);
  }
}

// ---- PostGIS ---------------------------------------------------------------------------------------

void TPgBinaryConverter::ReadZelgeo(TPgBufferProvider& source, void* dest, uint16_t /*dataType*/,
                                    int32_t size) {
  // The binary form (an attribute of a binary composite) is the EWKB
  // itself: the geometry object parses it from its hex text.
  TBytes bytes(size_t(size > 0 ? size : 0));
  // The bytes are taken before the target object is looked at, so the value has been consumed even
  // when the field turns out to be wrong.
  if (size > 0) source.ReadBytes(bytes.data(), 0, size);
  static const char hex[] = "0123456789ABCDEF";
  String text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  void* handle = Marshal::ReadPtr(dest);
  // FieldObject would accept a single class only. This field may hold either a geometry or a blob,
  // so the handle is resolved here and tested for both.
  TSharedObject* object = handle ? TSharedObject::GetGCHandleTarget(handle) : nullptr;
  if (auto* geometry = dynamic_cast<TZelgeoGeometry*>(object)) {
    // An empty value is an error for a geometry, while a blob simply receives empty text.
    if (text.empty()) BadValue("geometry", "no bytes");
    geometry->SetAsBinary(text);
  } else if (auto* blob = dynamic_cast<TBlob*>(object)) {
    blob->SetAsString(text);
  } else {
    BadValue("geometry", "the field holds no geometry");
  }
}

// ---- Large objects ------------------------------------------------------------------------------

void TPgBinaryConverter::ReadPgLargeObject(TPgBufferProvider& source, void* dest) {
  auto* object = FieldObject<TPgSQLLargeObject>(dest, "large object");
  object->SetOID(static_cast<uint32_t>(source.ReadInt32()));
  // Freshly read, the OID is no change.
  TZeltypesUtils::LargeObjectResetOldOID(object);
}

// ---- Composite rows -------------------------------------------------------------------------------

namespace {

// Text of an attribute into its row slot: a 16-bit length, then the
// characters in the slot (1, 3) or in a block of their own (2, 4). A value
// longer than the slot keeps what fits (whole characters) and the rest is
// dropped; the block of 2 and 4 holds all of it up to the length's range.
void ReadRowText(TPgBufferProvider& source, int32_t size, uint8_t* slot, const TAttribute& attr, bool trim) {
  const uint16_t dt = attr.DataType;
  const bool wide = dt == dtWideString || dt == dtExtWideString;
  const size_t unit = wide ? 2 : 1;
  // Decoded into scratch first: the provider writes a terminator.
  std::vector<uint8_t> scratch((size_t(size) + 1) * (wide ? 2 : 1) + 2);
  // The readers take the length by reference: n goes in as bytes and comes back as characters,
  // which for wide text are 16-bit units.
  int32_t n = size;
  if (wide)
    TPgBinaryConverter::ReadWideString(source, n, scratch.data(), trim);
  else
    TPgBinaryConverter::ReadString(source, n, scratch.data(), trim);
  size_t count = size_t(n);
  // The slot's size includes the 2 bytes of the length: a dtWideString slot of 22 bytes has room
  // for (22 - 2) / 2 = 10 units. The block types are limited only by what a 16-bit length can
  // express.
  size_t room = dt == dtString || dt == dtWideString ? (size_t(std::max(attr.Size, 2)) - 2) / unit : 0xFFFF;
  room = std::min<size_t>(room, 0xFFFF);
  if (count > room) {
    count = room;
    // scratch[count] is the first byte dropped. While it is a UTF-8 continuation byte the cut lies
    // inside a character: with room 4, "abcé" (5 bytes) steps back to 3 and keeps "abc".
    if (!wide)
      while (count > 0 && (scratch[count] & 0xC0) == 0x80) --count;  // a whole UTF-8 character
    else if (count > 0 && (Marshal::ReadUInt16(scratch.data(), int64_t(count - 1) * 2) & 0xFC00) == 0xD800)
      --count;  // a whole surrogate pair
  }
  const auto length = static_cast<uint16_t>(count);
  std::memcpy(slot, &length, 2);
  if (dt == dtString || dt == dtWideString) {
    std::memcpy(slot + 2, scratch.data(), count * unit);
    return;
  }
  // The pointer sits right after the 2-byte length and so is unaligned, hence Marshal. The slot
  // must hold null or a block from the C heap, as the old pointer is freed below once the new one
  // is in place.
  void* old = Marshal::ReadPtr(slot, 2);
  // The extra zeroed unit ends the text, so the block can also be read as a terminated string.
  void* block = std::calloc(count + 1, unit);
  if (!block) throw std::bad_alloc();
  std::memcpy(block, scratch.data(), count * unit);
  Marshal::WritePtr(slot, 2, block);
  std::free(old);
}

// The text of a value whose binary form is not its text, for a text slot:
// a bit string's bits, a geometric value or an interval in the server's
// text form. Other kinds (name, char, enums) send their text as it is.
// The text of the network address types (inet, cidr, macaddr, macaddr8)
// from their binary form, as the server writes it.
bool NetworkAsText(TPgBufferProvider& source, int32_t size, uint32_t typeOID, String& text) {
  constexpr uint32_t oidCidrType = 650, oidInetType = 869, oidMacAddrType = 829, oidMacAddr8Type = 774;
  if (typeOID == oidMacAddrType || typeOID == oidMacAddr8Type) {
    const int32_t expected = typeOID == oidMacAddrType ? 6 : 8;
    if (size != expected) BadValue("macaddr", Format("%d bytes", {size}));
    text.clear();
    for (int32_t i = 0; i < size; ++i) {
      char part[4];
      std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", source.ReadByte());
      text += part;
    }
    return true;
  }
  // Returning false must leave the source untouched: ReadPgRow tries this, ArrayAsText and
  // BinaryAsText in turn on the same bytes.
  if (typeOID != oidInetType && typeOID != oidCidrType) return false;
  if (size < 4) BadValue("inet", Format("%d bytes", {size}));
  const uint8_t family = source.ReadByte();
  const uint8_t bits = source.ReadByte();
  source.ReadByte();  // the cidr flag: the type says it
  const uint8_t count = source.ReadByte();
  const bool v6 = family == 3;
  // The lengths must agree with each other: an IPv4 value is 4 + 4 = 8 bytes, an IPv6 one 4 + 16 =
  // 20. This also keeps count within the 16 bytes of address.
  if ((family != 2 && !v6) || count != (v6 ? 16 : 4) || size != 4 + count || bits > count * 8)
    BadValue("inet", Format("family %d with %d bytes", {int(family), size}));
  uint8_t address[16] = {};
  source.ReadBytes(address, 0, count);
  char buffer[INET6_ADDRSTRLEN + 8];
  // The family bytes 2 and 3 are the server's own codes, so they are mapped to the platform's
  // constants rather than passed on.
  if (!inet_ntop(v6 ? AF_INET6 : AF_INET, address, buffer, sizeof buffer)) BadValue("inet", "no address");
  text = buffer;
  if (bits != count * 8 || typeOID == oidCidrType) text += "/" + std::to_string(bits);
  return true;
}

// The element type of the built-in arrays whose elements have a text form
// here; 0 for any other type.
uint32_t ArrayElementType(uint32_t typeOID) {
  // ArrayElementText treats a type it has no case for as text, so an element type added here whose
  // binary form is not its text needs a case there too.
  switch (typeOID) {
    case 1000: return 16;    // bool[]
    case 1002: return 18;    // "char"[]
    case 1003: return 19;    // name[]
    case 1005: return 21;    // int2[]
    case 1007: return 23;    // int4[]
    case 1009: return 25;    // text[]
    case 1014: return 1042;  // bpchar[]
    case 1015: return 1043;  // varchar[]
    case 1016: return 20;    // int8[]
    case 1028: return 26;    // oid[]
    case 199: return 114;    // json[]
    default: return 0;
  }
}

String ArrayElementText(TPgBufferProvider& source, int32_t len, uint32_t elementType) {
  auto sized = [&](int32_t n) {
    if (len != n) BadValue("array", Format("an element of %d bytes", {len}));
  };
  switch (elementType) {
    case 16: sized(1); return source.ReadByte() != 0 ? "t" : "f";
    case 21: sized(2); return std::to_string(source.ReadInt16());
    case 23: sized(4); return std::to_string(source.ReadInt32());
    // An oid is unsigned: without the cast 4294967295 would print as -1.
    case 26: sized(4); return std::to_string(static_cast<uint32_t>(source.ReadInt32()));
    case 20: sized(8); return std::to_string(source.ReadInt64());
    default: return source.ReadString(len);  // the text types send their text
  }
}

// An array's text as the server writes it ("{a,\"b c\",NULL}", bounds other
// than 1 as "[0:1]={...}"), from its binary form.
bool ArrayAsText(TPgBufferProvider& source, int32_t size, uint32_t typeOID, String& text) {
  const uint32_t elementType = ArrayElementType(typeOID);
  if (elementType == 0) return false;
  int64_t left = size;
  // Must be called before each read. It only counts, and left then says how many bytes of the
  // value are still unread.
  auto take = [&](int64_t n) {
    if (n > left) BadValue("array", "an element runs past the value");
    left -= n;
  };
  // The fixed header is three 4-byte integers: the number of dimensions, the null flag and the
  // element type.
  take(12);
  const int32_t ndim = source.ReadInt32();
  source.ReadInt32();  // the null flag: each element says it
  const auto sentType = static_cast<uint32_t>(source.ReadInt32());
  if (ndim < 0 || ndim > 6) BadValue("array", Format("%d dimensions", {ndim}));
  if (sentType != elementType) BadValue("array", Format("elements of type %u", {uint64_t(sentType)}));
  take(8 * int64_t(ndim));
  std::vector<int32_t> dims(static_cast<size_t>(ndim)), lower(static_cast<size_t>(ndim));
  int64_t total = ndim > 0 ? 1 : 0;
  bool bounds = false;
  for (int32_t d = 0; d < ndim; ++d) {
    dims[size_t(d)] = source.ReadInt32();
    lower[size_t(d)] = source.ReadInt32();
    if (dims[size_t(d)] < 0) BadValue("array", Format("a dimension of %d", {dims[size_t(d)]}));
    total *= dims[size_t(d)];
    // Each element has at least a 4-byte length, so this bounds the element loop by the real size
    // of the value. Checked after each factor, it also keeps the 64-bit product from overflowing
    // with up to six dimensions.
    if (total * 4 > left) BadValue("array", "more elements than bytes");
    bounds = bounds || lower[size_t(d)] != 1;
  }
  text.clear();
  // Reached with no dimensions or with one of length 0. Both give "{}" without bounds.
  if (total == 0) {
    if (left != 0) BadValue("array", "bytes after the last element");
    text = "{}";
    return true;
  }
  if (bounds) {
    // The upper bound is worked out in 64 bits: lower bound 0 and 2 elements give "[0:1]", and a
    // lower bound near the 32-bit limit doesn't overflow.
    for (int32_t d = 0; d < ndim; ++d)
      text += "[" + std::to_string(lower[size_t(d)]) + ":" +
              std::to_string(int64_t(lower[size_t(d)]) + dims[size_t(d)] - 1) + "]";
    text += "=";
  }
  text.append(size_t(ndim), '{');
  // The current index in each dimension, advanced like an odometer with the last dimension
  // fastest, which is the order the elements arrive in.
  std::vector<int32_t> at(size_t(ndim), 0);
  for (int64_t k = 0; k < total; ++k) {
    take(4);
    const int32_t len = source.ReadInt32();
    if (len < 0) {
      text += "NULL";
    } else {
      take(len);
      String element = ArrayElementText(source, len, elementType);
      // Quotes are needed where the bare text would be misread: an empty element, the word NULL in
      // any case, which would look like a null, and text with delimiters, quotes, backslashes or
      // white space.
      bool quote = element.empty() || strcasecmp(element.c_str(), "NULL") == 0 ||
                   element.find_first_of("\"\\{}, \t\n\r\v\f") != String::npos;
      if (quote) text += '"';
      for (char c : element) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
      }
      if (quote) text += '"';
    }
    int32_t d = ndim - 1;
    // Each dimension that is full starts again at 0 and closes a brace. For 2 by 2 elements the
    // second one closes the inner brace and stops at d = 0, the last closes both and leaves d at
    // -1.
    for (; d >= 0; --d) {
      if (++at[size_t(d)] < dims[size_t(d)]) break;
      at[size_t(d)] = 0;
      text += '}';
    }
    // More elements follow, so a comma comes next and the dimensions just closed are opened again.
    // With 2 by 2 elements this gives "{{a,b},{c,d}}".
    if (d >= 0) {
      text += ',';
      text.append(size_t(ndim - 1 - d), '{');
    }
  }
  if (left != 0) BadValue("array", "bytes after the last element");
  return true;
}

bool BinaryAsText(TPgBufferProvider& source, int32_t size, uint16_t subDataType, TPgSQLConnection* connection,
                  String& text) {
  if (subDataType == dtPgBit || subDataType == dtPgVarBit) {
    if (size < 4) BadValue("bit", Format("%d bytes", {size}));
    int32_t bits = source.ReadInt32();
    // The bytes must be exactly those the bits need: 10 bits take (10 + 7) / 8 = 2 bytes, so the
    // value is 6 bytes with its count.
    if (bits < 0 || (int64_t(bits) + 7) / 8 != int64_t(size) - 4)
      BadValue("bit", Format("%d bits in %d bytes", {bits, size}));
    text.clear();
    uint8_t byte = 0;
    for (int32_t i = 0; i < bits; ++i) {
      // A new byte is fetched every 8 bits and read from its highest bit: 3 bits of 0xA0 give
      // "101". Unused low bits of the last byte are ignored.
      if (i % 8 == 0) byte = source.ReadByte();
      text += (byte & (0x80 >> (i % 8))) ? '1' : '0';
    }
    return true;
  }
  // The range test depends on the numeric order of the constants, with dtPgLine outside it. A
  // constant added between dtPgPoint and dtPgCircle would count as geometric.
  const bool geometric = (subDataType >= dtPgPoint && subDataType <= dtPgCircle) || subDataType == dtPgLine;
  if (!geometric && subDataType != dtPgInterval) return false;
  TSharedRef<TSharedObject> object =
      TSharedRef<TSharedObject>::Adopt(CreatePgValueObject(subDataType, subDataType, nullptr));
  alignas(8) uint8_t slot[sizeof(void*)];
  // ReadValue expects a field that holds an object's handle, so a local slot stands in for one.
  // The temporary object is filled by the usual reader and then asked for its text.
  Marshal::WritePtr(slot, 0, object->GetGCHandle());
  int32_t n = size;
  TPgBinaryConverter::ReadValue(source, n, slot, subDataType, subDataType, false, connection);
  text = dynamic_cast<TPgSharedObject&>(*object).GetAsString();
  return true;
}

}  // namespace

void TPgBinaryConverter::ReadPgRow(TPgBufferProvider& source, int32_t size, void* dest, bool trim,
                                   TPgSQLConnection* connection) {
  TPgRow* row = FieldObject<TPgRow>(dest, "record");
  TPgRowType* rowType = row->GetRowType();
  if (!rowType) BadValue("record", "the row has no type");
  auto* buffer = static_cast<uint8_t*>(row->GetBuffer());
  int64_t left = size;
  // Counts the row's bytes and must come before each read. An attribute's bytes are deducted in
  // one go, so the code that handles it has to consume exactly len of them.
  auto take = [&](int64_t n) {
    if (n > left) BadValue("record", "an attribute runs past the value");
    left -= n;
  };
  take(4);
  const int32_t count = source.ReadInt32();
  // A row of another shape (a type changed since it was described) is not
  // read into this one's buffer.
  if (count != rowType->GetAttributeCount())
    BadValue("record", Format("%d attributes where the type %s has %d",
                              {count, rowType->GetName(), rowType->GetAttributeCount()}));
  for (int32_t i = 0; i < count; ++i) {
    TPgAttribute* attr = rowType->GetPgAttribute(i);
    // Each attribute starts with its type OID and its length, 4 bytes each, even when it is null.
    take(8);
    const auto typeOID = static_cast<uint32_t>(source.ReadInt32());
    if (attr->FTypeOID != 0 && typeOID != attr->FTypeOID)
      BadValue("record", Format("attribute %s of type %u where %u is described",
                                {attr->Name, uint64_t(typeOID), uint64_t(attr->FTypeOID)}));
    const int32_t len = source.ReadInt32();
    // The null flags follow the row's data, one byte for each attribute: with a Size of 40,
    // attribute 2 has its flag at byte 42.
    uint8_t& nullFlag = buffer[rowType->Size + i];
    // A negative length means null and no bytes follow. The slot keeps its old content, so readers
    // of the row must look at the flag first.
    if (len < 0) {
      nullFlag = 0xFF;
      continue;
    }
    take(len);
    uint8_t* slot = buffer + attr->Offset;
    // A copy, because ReadValue and StoreGuidBytes take the size by reference and may change it.
    int32_t n = len;
    const uint16_t dt = attr->DataType;
    String text;
    const bool textSlot = (dt >= dtString && dt <= dtExtWideString) || dt == dtMemo || dt == dtWideMemo;
    // The order matters only in that the first function to return true has consumed the value. If
    // all three return false, nothing was read and the switch below reads the value as it was
    // sent.
    if (textSlot &&
        (NetworkAsText(source, len, attr->FTypeOID, text) || ArrayAsText(source, len, attr->FTypeOID, text) ||
         BinaryAsText(source, len, attr->SubDataType, connection, text))) {
      if (dt == dtMemo || dt == dtWideMemo) {
        FieldObject<TBlob>(slot, "text")->SetAsString(text);
      } else {
        // ReadRowText reads from a provider, so the finished text is wrapped in one. It goes in
        // untrimmed, as it was produced here and not padded by the server.
        TPgMemoryBufferProvider textSource(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ReadRowText(textSource, static_cast<int32_t>(text.size()), slot, *attr, false);
      }
      nullFlag = 0;
      continue;
    }
    switch (dt) {
      case dtString:
      case dtExtString:
      case dtWideString:
      case dtExtWideString: ReadRowText(source, len, slot, *attr, trim); break;
      case dtCurrency: {
        // The row keeps money as the value times 10000.
        CheckSize("money", len, Money64(connection) ? 8 : 4);
        int64_t cents = len == 8 ? source.ReadInt64() : source.ReadInt32();
        // Hundredths times 100 are ten-thousandths: 12.34 arrives as 1234 and is stored as 123400.
        Marshal::WriteInt64(slot, 0, cents * 100);
        break;
      }
      case dtBoolean:
        CheckSize("bool", len, 1);
        slot[0] = source.ReadByte() != 0 ? 1 : 0;
        break;
      case dtGuid: {
        // The slot holds the text of the 16 bytes, ended by a zero byte.
        CheckSize("uuid", len, 16);
        // 36 characters and the zero byte need 37 bytes. The capacity passed below is one less
        // than the slot, which leaves room for that zero.
        if (attr->Size < 37) BadValue("uuid", "the attribute's slot is too small");
        StoreGuidBytes(source, n, slot, connection && connection->FUuidWithBraces, attr->Size - 1);
        break;
      }
      default:
        if (IsPgObjectDataType(dt)) {
          // Row slots are packed: the readers get the object's handle from
          // an aligned copy.
          alignas(void*) uint8_t handle[sizeof(void*)];
          std::memcpy(handle, slot, sizeof handle);
          // Only the handle is copied, so the value still lands in the row's own object. The
          // attribute's name goes along, so a conversion error says which attribute failed.
          ReadValue(source, n, handle, dt, attr->SubDataType, trim, connection, -1, attr->Name);
        } else {
          ReadValue(source, n, slot, dt, attr->SubDataType, trim, connection, -1, attr->Name);
        }
        break;
    }
    // Cleared only after the value was read, so an attribute whose read raises is not newly marked
    // as present.
    nullFlag = 0;
  }
  // All attributes are read, yet bytes remain, so the value doesn't have the layout that was
  // described and the row is refused.
  if (left != 0) BadValue("record", Format("%d bytes after the last attribute", {left}));
}

}  // namespace zel
