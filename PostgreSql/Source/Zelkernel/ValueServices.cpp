// The engine services the value types call, installed as their hooks.
#include "Zeltypes/ValueServices.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelmetadata.h"
#include "Zeltypes/RowValues.h"
#include "rtl/CodePages.h"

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
    // A row's attributes are written as the server reads them, unquoted, in
    // UTF-8 (the row literal adds its own quoting).
    services.ValueToText = [](const Variant& value, uint16_t dataType, uint16_t subDataType) {
      // a nested row writes its own literal
      if (dataType == dtObject && value.IsObject())
        if (auto* row = dynamic_cast<TPgRow*>(value.AsObject())) return row->GetAsString();
      return TPgTextConverter::ValueToText(value, dataType, subDataType, true, true, false, false, false,
                                           false, CP_UTF8);
    };
    SetPgTypeServices(std::move(services));
    InstallPgMetaDataServices();
    return true;
  }();
  (void)installed;
}

}  // namespace zel
