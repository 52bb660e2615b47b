#include "Zelkernel/Zeltypemap.h"

#include "Zelkernel/Zelkernel.h"

namespace zel {

TPgSQLTypes::TPgSQLTypes(TPgSQLConnection* connection) : FConnection(connection) {}

TPgSQLTypes::~TPgSQLTypes() = default;

uint32_t TPgSQLTypes::DataTypeToOID(uint16_t dataType, uint16_t subDataType) {
  switch (dataType) {
    case dtUnknown: return oidUnknown;
    case dtInt8:
    case dtInt16:
    case dtUInt8: return oidInt2;
    case dtInt32: return subDataType == dtPgOID ? oidOid : oidInt4;
    case dtInt64:
    case dtUInt32: return oidInt8;
    case dtUInt16: return oidInt4;
    case dtFloat: return oidFloat8;
    case dtCurrency: return oidMoney;
    case dtBCD:
    case dtFMTBCD: return oidNumeric;
    case dtDate: return oidDate;
    case dtTime: return subDataType == dtPgTimeTZ ? oidTimeTZ : oidTime;
    case dtDateTime: return subDataType == dtPgTimeStampTZ ? oidTimeStampTZ : oidTimeStamp;
    case dtBoolean: return oidBool;
    case dtBlob: return oidBytea;
    case dtMemo:
    case dtWideMemo: return oidText;
    case dtGuid: return oidUuid;
    case dtCursor: return oidRefCursor;
    case dtPgNumeric:
    case dtPgNumericUnbounded: return oidNumeric;
    case dtPgLargeObject: return oidOid;
    case dtPgDate: return oidDate;
    case dtPgTime: return subDataType == dtPgTimeTZ ? oidTimeTZ : oidTime;
    case dtPgTimeStamp: return subDataType == dtPgTimeStampTZ ? oidTimeStampTZ : oidTimeStamp;
    case dtPgInterval: return oidInterval;
    case dtPgTimeStampTZ: return oidTimeStampTZ;
    case dtPgTimeTZ: return oidTimeTZ;
    case dtPgPoint: return oidPoint;
    case dtPgLSeg: return oidLSeg;
    case dtPgBox: return oidBox;
    case dtPgPath: return oidPath;
    case dtPgPolygon: return oidPolygon;
    case dtPgCircle: return oidCircle;
    case dtPgLine: return oidLine;
    default: return oidVarchar;
  }
}

void TPgSQLTypes::DecodeTypeLength(uint32_t typeOID, int32_t typeModifier, int32_t& length, int32_t& scale) {
  length = 0;
  scale = 0;
  switch (typeOID) {
    case oidBpchar:
    case oidVarchar:
      if (typeModifier != -1) length = typeModifier - 4;
      break;
    case oidBit:
    case oidVarBit:
      if (typeModifier != -1) length = typeModifier;
      break;
    case oidNumeric:
      if (typeModifier != -1) {
        uint32_t m = static_cast<uint32_t>(typeModifier) - 4u;
        length = static_cast<int32_t>(m >> 16);
        scale = static_cast<int32_t>(m & 0xFFFFu);
      }
      break;
    case oidTime:
    case oidTimeStamp:
    case oidTimeStampTZ:
    case oidTimeTZ: scale = typeModifier >= 0 ? typeModifier - 6 : 0; break;
    default: break;
  }
}

}  // namespace zel
