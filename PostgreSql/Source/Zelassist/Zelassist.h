// The PostgreSQL side of the data-set services.
#pragma once

#include "components/KdAccess.h"

namespace zel {

// The common field-type map with the large-object reference of the
// PostgreSQL engine: data type 108 is shown as an ftOraBlob field.
class TCustomPgFieldTypeMap : public TKdFieldTypeMap {
public:
  TFieldType GetFieldType(uint16_t dataType) const override;
  uint16_t GetDataType(TFieldType fieldType, uint16_t subDataType = dtUnknown) const override;
};

}  // namespace zel
