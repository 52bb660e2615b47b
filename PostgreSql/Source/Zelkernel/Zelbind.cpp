// Parameter values on their way to the server: as SQL literals inside the
// text of a simple query, or as Bind values in the format chosen at prepare.
#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"

namespace zel {

String TPgSQLCommand::InlineValue(const TParamDesc& param, int row) const {
  TPgSQLConnection* conn = FUsedConnection ? FUsedConnection : FConnection;
  bool escapeSign = !conn || conn->VersionIsEqualOrHigher(8, 2);
  return TPgTextConverter::ValueToText(param.GetItemValue(row), param.GetDataType(), param.GetSubDataType(),
                                       conn && conn->FUseUnicode, conn && conn->FUnicodeServer, true, false,
                                       escapeSign, true, conn ? conn->FEncoding : 0);
}

void TPgSQLCommand::BindValue(TPgSQLNet& dest, const Variant& value, uint16_t dataType, uint16_t subDataType,
                              TObjectType* objectType, bool useBinaryFormat) const {
  TPgBinaryConverter::WriteValue(value, dest, dataType, subDataType, objectType, FUsedConnection,
                                 useBinaryFormat);
}

}  // namespace zel
