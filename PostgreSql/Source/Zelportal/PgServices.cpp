/*
 * Supplies the PostgreSQL parts of the data-set service: the updater it works with, the field
 * classes, and the settings of the query that runs updates. The updater reads those settings from
 * the data set when SetUpdateQueryOptions is called, so the query follows the options as they
 * stand at that moment.
 */
#include "Zelportal/PgServices.h"

#include "Zelkernel/Zelrecordset.h"
#include "Zelportal/PgSQL.h"

namespace zel {

TCustomKdUpdateSQL::TComponentClass TPgUpdateSQL::DataSetClass() const {
  return [](TComponent* owner) -> TComponent* { return new TCustomPgDataSet(owner); };
}

void TPgDataSetService::CreateDataSetUpdater() {
  SetDataSetUpdater(std::make_unique<TPgDataSetUpdater>(*this));
}

TFieldClassMaker TPgDataSetService::GetFieldClass(TFieldType fieldType, uint16_t dataType) const {
  // An empty maker means there is no PostgreSQL class for this type, and the base class is asked
  // instead.
  if (TFieldClassMaker make = PgFieldClass(fieldType)) return make;
  return TCustomPgDataSetService::GetFieldClass(fieldType, dataType);
}

void TPgDataSetUpdater::SetUpdateQueryOptions(TStatementType statementType) {
  auto* query = dynamic_cast<TPgSQLRecordSet*>(UpdateQuery());
  if (!query) return;
  auto* dataSet = dynamic_cast<TCustomPgDataSet*>(&DataSet());
  if (!dataSet) return TCustomPgDataSetUpdater::SetUpdateQueryOptions(statementType);
  const TPgDataSetOptions& options = dataSet->Options();
  // Settings are copied to the query one by one, so a new data-set option needs its own line here
  // to reach updates.
  query->SetProp(prCommandTimeout, Variant(dataSet->CommandTimeout()));
  query->SetProp(prOIDAsInt, Variant(options.OIDAsInt()));
  query->SetProp(prCacheBlobs, Variant(options.CacheBlobs()));
  query->SetProp(prUnknownAsString, Variant(options.UnknownAsString()));
  query->SetProp(prSimpleQueryExecute, Variant(options.UnpreparedExecute()));
  query->SetProp(prUseParamTypes, Variant(options.UseParamTypes()));
  query->SetProp(prDistinctParams, Variant(options.DistinctParams()));
  query->SetProp(prExtendedFieldsInfo, Variant(false));
}

}  // namespace zel
