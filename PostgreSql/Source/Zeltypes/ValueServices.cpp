#include "Zeltypes/ValueServices.h"

namespace zel {

namespace {
TPgValueServices& Services() {
  static TPgValueServices services;
  return services;
}
}  // namespace

void SetPgValueServices(TPgValueServices services) { Services() = std::move(services); }
const TPgValueServices& GetPgValueServices() { return Services(); }

}  // namespace zel
