// The data-set service and updater that the PostgreSQL data sets make: the
// PostgreSQL field classes, and the settings of the query that runs an
// update statement taken from the data set.
#pragma once

#include "Zelassist/Zelservice.h"
#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgFields.h"

namespace zel {

class TPgDataSetService : public TCustomPgDataSetService {
public:
  explicit TPgDataSetService(TCustomKdDataSet& dataSet) : TCustomPgDataSetService(dataSet) {}
  void CreateDataSetUpdater() override;
  // The PostgreSQL field classes (104 and 105 are both time stamps); the
  // framework's own for every other type, 103 included.
  TFieldClassMaker GetFieldClass(TFieldType fieldType, uint16_t dataType) const override;
};

class TPgDataSetUpdater : public TCustomPgDataSetUpdater {
public:
  explicit TPgDataSetUpdater(TPgDataSetService& service) : TCustomPgDataSetUpdater(service) {}
  // The update query takes the data set's CommandTimeout and its options
  // OIDAsInt, CacheBlobs, UnknownAsString, UnpreparedExecute, UseParamTypes
  // and DistinctParams, and reads no extended field information. An update
  // query that is no PostgreSQL one is left alone; a data set that is no
  // PostgreSQL data set hands over what its record set holds.
  void SetUpdateQueryOptions(TStatementType statementType) override;
};

}  // namespace zel
