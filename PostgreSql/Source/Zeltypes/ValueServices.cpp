/*
 * Keeps one process-wide set of hooks, which SetPgTypeServices updates field by field and
 * GetPgTypeServices hands out by reference, so a reference taken earlier sees hooks installed
 * later.
 */
#include "Zeltypes/ValueServices.h"

namespace zel {

namespace {
// Built on first use, so it is ready even for a call made during static initialisation.
TPgTypeServices& Services() {
  static TPgTypeServices services;
  return services;
}
}  // namespace

void SetPgTypeServices(TPgTypeServices services) {
  TPgTypeServices& current = Services();
  if (services.GetMetaData) current.GetMetaData = std::move(services.GetMetaData);
  if (services.DetectAttributeType) current.DetectAttributeType = std::move(services.DetectAttributeType);
  if (services.GetCurrentSchema) current.GetCurrentSchema = std::move(services.GetCurrentSchema);
  if (services.SQLInfo) current.SQLInfo = services.SQLInfo;
  if (services.ValueToText) current.ValueToText = std::move(services.ValueToText);
  if (services.GetProtocol) current.GetProtocol = std::move(services.GetProtocol);
  if (services.GetInTransaction) current.GetInTransaction = std::move(services.GetInTransaction);
}
const TPgTypeServices& GetPgTypeServices() { return Services(); }

}  // namespace zel
