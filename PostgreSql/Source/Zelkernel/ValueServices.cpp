// The engine services the value types call, installed as their hooks.
#include "Zeltypes/ValueServices.h"
#include "Zelkernel/Zelkernel.h"
#include "Zeltypes/RowValues.h"

namespace zel {

namespace {

TPgSQLConnection& Engine(TVqConnection& connection) {
  auto* engine = dynamic_cast<TPgSQLConnection*>(&connection);
  if (!engine) throw Exception("The connection is no PostgreSQL engine connection");
  return *engine;
}

}  // namespace

TSharedRef<TDBObject> TPgSQLConnection::CreateObject(uint16_t dataType, TVqTransaction*) {
  if (dataType != dtObject) throw Exception("Invalid object type");
  return MakeShared<TPgRow>(nullptr);
}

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
