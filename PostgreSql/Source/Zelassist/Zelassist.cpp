/*
 * Overrides both lookup directions so that dtPgLargeObject and ftOraBlob map to each other, while
 * other types fall through to the common map.
 */
#include "Zelassist/Zelassist.h"

#include "Zeltypes/RowValues.h"

namespace zel {

TFieldType TCustomPgFieldTypeMap::GetFieldType(uint16_t dataType) const {
  if (dataType == dtPgLargeObject) return ftOraBlob;
  return TKdFieldTypeMap::GetFieldType(dataType);
}

uint16_t TCustomPgFieldTypeMap::GetDataType(TFieldType fieldType, uint16_t subDataType) const {
  if (fieldType == ftOraBlob) return dtPgLargeObject;
  return TKdFieldTypeMap::GetDataType(fieldType, subDataType);
}

}  // namespace zel
