// The engine services the value types call, installed as their hooks.
#include "Zeltypes/ValueServices.h"
#include "Zelkernel/Zelkernel.h"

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
    TPgTypeServices services;
    services.GetProtocol = [](TVqConnection& c) { return Engine(c).GetProtocol(); };
    services.GetInTransaction = [](TVqConnection& c) { return Engine(c).GetInTransaction(); };
    SetPgTypeServices(std::move(services));
    return true;
  }();
  (void)installed;
}

}  // namespace zel
