// The server type map: what a column's or a parameter's type OID, length and
// type modifier become in the engine (its data-type code, length, scale and
// record-buffer size), the OID a parameter of an engine data type is sent
// as, and the cache of user type descriptions (composite row types, domains,
// PostGIS geometry and geography) read from the catalog on first use.
#pragma once

#include <cstdint>

#include "Zeltypes/RowValues.h"
#include "access/ObjectTypes.h"
#include "access/VqAccess.h"
#include "access/VqAccessTypes.h"
#include "rtl/SharedObject.h"
#include "rtl/Threads.h"
#include "rtl/Types.h"

namespace zel {

// ---- Engine data types ------------------------------------------------------
// Codes below 100 are the data layer's (access/VqAccessTypes.h): dtUnknown 0,
// dtString 1, dtExtString 2, dtWideString 3, dtExtWideString 4, dtFixedChar 5,
// dtInt8 7, dtInt16 8, dtInt32 9, dtInt64 10, dtUInt8 11, dtUInt16 12,
// dtUInt32 13, dtFloat 16, dtCurrency 18, dtBCD 19, dtFMTBCD 20, dtDate 21,
// dtTime 22, dtDateTime 23, dtBoolean 26, dtBlob 31, dtMemo 32, dtWideMemo 33,
// dtObject 35, dtGuid 39, dtCursor 40. From 100 on they are PostgreSQL's.
// The codes of the value objects' types (dtPgNumeric 105, dtPgLargeObject
// 108, dtPgDate 109, dtPgTime 110, dtPgTimeStamp 111, dtPgInterval 112,
// dtPgTimeStampTZ 113, dtPgTimeTZ 114, dtPgPoint 115, dtPgLSeg 116, dtPgBox
// 117, dtPgPath 118, dtPgPolygon 119, dtPgCircle 120, dtPgSingleNumeric 123,
// dtPgLine 125, dtZelgeo 200) are the value types' (Zeltypes/RowValues.h);
// these are the others.
inline constexpr uint16_t dtPgVoid = 100;    // result of a function without result
inline constexpr uint16_t dtPgName = 101;    // identifier text
inline constexpr uint16_t dtPgChar = 102;    // the one-byte "char"
inline constexpr uint16_t dtPgSingle = 106;  // float4
inline constexpr uint16_t dtPgOID = 107;     // oid (108 is an oid read as a large-object reference)
inline constexpr uint16_t dtPgBit = 121;
inline constexpr uint16_t dtPgVarBit = 122;
// Sub type of 105: NUMERIC without precision (the same code as dtPgSingleNumeric).
inline constexpr uint16_t dtPgNumericUnbounded = dtPgSingleNumeric;
inline constexpr uint16_t dtPgJsonb = 124;

// ---- Server type OIDs the engine knows ------------------------------------------
inline constexpr uint32_t oidBool = 16;
inline constexpr uint32_t oidBytea = 17;
inline constexpr uint32_t oidChar = 18;
inline constexpr uint32_t oidName = 19;
inline constexpr uint32_t oidInt8 = 20;
inline constexpr uint32_t oidInt2 = 21;
inline constexpr uint32_t oidInt4 = 23;
inline constexpr uint32_t oidText = 25;
inline constexpr uint32_t oidOid = 26;
inline constexpr uint32_t oidJson = 114;
inline constexpr uint32_t oidPoint = 600;
inline constexpr uint32_t oidLSeg = 601;
inline constexpr uint32_t oidPath = 602;
inline constexpr uint32_t oidBox = 603;
inline constexpr uint32_t oidPolygon = 604;
inline constexpr uint32_t oidLine = 628;
inline constexpr uint32_t oidFloat4 = 700;
inline constexpr uint32_t oidFloat8 = 701;
inline constexpr uint32_t oidUnknown = 705;
inline constexpr uint32_t oidCircle = 718;
inline constexpr uint32_t oidMoney = 790;
inline constexpr uint32_t oidBpchar = 1042;
inline constexpr uint32_t oidVarchar = 1043;
inline constexpr uint32_t oidDate = 1082;
inline constexpr uint32_t oidTime = 1083;
inline constexpr uint32_t oidTimeStamp = 1114;
inline constexpr uint32_t oidTimeStampTZ = 1184;
inline constexpr uint32_t oidInterval = 1186;
inline constexpr uint32_t oidTimeTZ = 1266;
inline constexpr uint32_t oidBit = 1560;
inline constexpr uint32_t oidVarBit = 1562;
inline constexpr uint32_t oidNumeric = 1700;
inline constexpr uint32_t oidRefCursor = 1790;
inline constexpr uint32_t oidRecord = 2249;
inline constexpr uint32_t oidVoid = 2278;
inline constexpr uint32_t oidUuid = 2950;
inline constexpr uint32_t oidJsonb = 3802;

class TPgSQLConnection;
// Type descriptions of the value types (Zeltypes).
class TPgType;
class TPgRowType;
class TPgDomainType;
class TZelgeoGeometryType;
class TZelgeoGeographyType;

// Which description class a cache look-up asks for; a look-up accepts the
// class and its descendants.
enum class TPgTypeClass : uint8_t { tcType = 0, tcRowType, tcDomainType, tcGeometryType, tcGeographyType };

// One per engine connection. The cache's lists are guarded by their own
// locks, so record sets on several threads may share them.
class TPgSQLTypes {
public:
  explicit TPgSQLTypes(TPgSQLConnection* connection);
  TPgSQLTypes(const TPgSQLTypes&) = delete;
  TPgSQLTypes& operator=(const TPgSQLTypes&) = delete;
  ~TPgSQLTypes();

  // The engine data type of an OID; objectType is the row type of a
  // composite, empty otherwise. May describe a type on the server.
  uint16_t GetInternalType(uint32_t typeCode, TSharedRef<TObjectType>& objectType);
  uint16_t GetInternalType(uint32_t typeCode);

  // Everything a field or a parameter descriptor needs of a server type.
  // dbLength is the length DecodeTypeLength gave; length and scale are
  // replaced, size is the record-buffer size.
  void DetectDataType(uint32_t typeOID, const TFetchConverter* fetchConverter, uint16_t& dataType,
                      uint16_t& subDataType, int32_t dbLength, int32_t& length, int32_t& scale, int32_t& size,
                      bool& fixed, TSharedRef<TObjectType>& objectType, bool longStrings, bool flatBuffers,
                      bool oidAsInt, bool enableBCD, bool enableFMTBCD, bool cursorAsString,
                      bool unknownAsString, bool fieldsAsText);

  // The OID a parameter of the engine data type is sent as.
  static uint32_t DataTypeToOID(uint16_t dataType, uint16_t subDataType);
  // Length (characters, bits or precision) and scale of a type modifier.
  static void DecodeTypeLength(uint32_t typeOID, int32_t typeModifier, int32_t& length, int32_t& scale);

  // Cached descriptions, read on first use (the cache keeps them alive as
  // long as this object). An OID the catalog does not know gives a
  // description that is not described; a name it does not know gives nullptr.
  TPgRowType* GetRowType(uint32_t typeCode);
  TPgRowType* GetRowType(const String& name);
  TPgDomainType* GetDomainType(uint32_t typeCode);
  TZelgeoGeometryType* GetZelgeoGeometryType(uint32_t typeCode);
  TZelgeoGeographyType* GetZelgeoGeographyType(uint32_t typeCode);
  TPgType* GetType(uint32_t typeCode, TPgTypeClass typeClass);
  TPgType* GetType(const String& name, TPgTypeClass typeClass);
  // Cache look-ups only: the first described entry of that class, else the
  // last undescribed one (by OID), or the entry of that full name.
  TPgType* FindType(uint32_t typeCode, TPgTypeClass typeClass);
  TPgType* FindType(const String& name, TPgTypeClass typeClass);
  // Whether the OID was found to be none of the user types the connection
  // reads.
  bool IsUnknownType(uint32_t typeCode);

  TPgSQLConnection* GetConnection() const { return FConnection; }

private:
  // A new, not yet described instance of the class.
  static TPgType* CreateType(uint32_t typeCode, TPgTypeClass typeClass);
  static bool IsOfClass(TPgType* type, TPgTypeClass typeClass);
  static bool IsDescribed(TPgType* type);
  static uint32_t BaseTypeOID(TPgType* domain);
  // A counted reference to a row type as the data layer's object type.
  static TSharedRef<TObjectType> AsObjectType(TPgType* rowType);
  // The connection to describe on: this one when it is idle and alone,
  // else a fetch connection (borrowed is set).
  TPgSQLConnection* DescribeConnection(bool& borrowed);

  TPgSQLConnection* FConnection;
  TThreadList<uint32_t> FUnknownTypes;
  // One counted reference per description.
  TThreadList<TPgType*> FTypes;
};

}  // namespace zel
