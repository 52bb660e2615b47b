// The engine services the value types call, installed as their hooks.
#include "Zelkernel/Zelkernel.h"
#include "Zeltypes/ValueServices.h"

namespace zel {

namespace {

TPgSQLConnection& Engine(TVqConnection& connection) {
  auto* engine = dynamic_cast<TPgSQLConnection*>(&connection);
  if (!engine) throw Exception("The connection is no PostgreSQL engine connection");
  return *engine;
}

}  // namespace

void InstallPgValueServices() {
  static const bool installed = [] {
    TPgValueServices services = GetPgValueServices();
    services.GetProtocol = [](TVqConnection& c) { return Engine(c).GetProtocol(); };
    services.GetInTransaction = [](TVqConnection& c) { return Engine(c).GetInTransaction(); };
    services.GetCurrentSchema = [](TVqConnection& c) { return Engine(c).GetCurrentSchema(); };
    services.SQLInfo = &PgSQLInfo();
    SetPgValueServices(std::move(services));
    return true;
  }();
  (void)installed;
}

}  // namespace zel
