// The engine services the value types call. This module sits beneath the
// engine, so the engine module installs them as hooks (SetPgTypeServices)
// before it makes a value that needs them; a hook left empty falls back to
// what this module can do on its own, noted at each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "access/ObjectTypes.h"
#include "access/VqAccess.h"
#include "access/VqMemData.h"
#include "access/VqSQLInfo.h"
#include "rtl/SharedObject.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

class TZelwire;

// What the engine's type map answers for one attribute of a composite type.
struct TPgAttributeTypeInfo {
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Size = 0;  // bytes of the attribute's slot in a row buffer
  bool Fixed = false;
  TSharedRef<TObjectType> ObjectType;  // the nested description of an object type
};

struct TPgTypeServices {
  // The engine metadata's result rows for a kind ("DataTypes", "Columns")
  // and its restriction lines. Empty: the catalog queries of this module,
  // which write every restriction as a quoted literal.
  std::function<std::unique_ptr<TMemData>(TVqConnection& connection, const String& kind,
                                          const TStringList& restrictions)>
      GetMetaData;
  // The engine's type map for one attribute: DecodeTypeLength(typeOID,
  // typeModifier), then DetectDataType with LongStrings and OIDAsInt on and
  // every other flag off, and no fetch converter. Required for composite
  // types.
  std::function<void(TVqConnection& connection, uint32_t typeOID, int32_t typeModifier,
                     TPgAttributeTypeInfo& info)>
      DetectAttributeType;
  // The server's current schema (the engine connection's GetCurrentSchema).
  // Empty: "SELECT CURRENT_SCHEMA()" on the connection.
  std::function<String(TVqConnection& connection)> GetCurrentSchema;
  // The engine's SQL-information object, for NormalizeName. None: names
  // fold to lower case unless quoted, as the server folds them.
  const TSQLInfo* SQLInfo = nullptr;

  // The engine's text form of a value, as the server reads it, without SQL
  // quoting: TPgTextConverter::ValueToText(value, dataType, subDataType,
  // UseUnicode true, UnicodeServer true, Quote false, LoaderQuote false,
  // EscapeSign false, ForceTimezone false, UTF-8). Object-valued types come
  // as by-reference variants holding the value object. Empty: the value's
  // own text (AsString of a value object, "t"/"f" for Booleans, numbers with
  // "." as the separator).
  std::function<String(const Variant& value, uint16_t dataType, uint16_t subDataType)> ValueToText;

  // The engine connection's protocol object (nil before its first connect)
  // and whether it has an open transaction. Required for large objects.
  std::function<TZelwire*(TVqConnection& connection)> GetProtocol;
  std::function<bool(TVqConnection& connection)> GetInTransaction;
};

// Installs the hooks the given services hold; the empty ones keep what was
// installed before.
void SetPgTypeServices(TPgTypeServices services);
const TPgTypeServices& GetPgTypeServices();

}  // namespace zel
