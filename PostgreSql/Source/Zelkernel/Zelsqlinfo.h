// The PostgreSQL dialect of the SQL-text helper and the engine's parameter
// descriptor (its cursor value is the value types', Zeltypes/CursorValues.h).
#pragma once

#include <vector>

#include "Zeltypes/CursorValues.h"
#include "Zelwire/Zelwire.h"
#include "access/VqAccess.h"
#include "access/VqSQLInfo.h"
#include "rtl/Types.h"

namespace zel {

class TPgSQLInfo : public TSQLInfo {
public:
  TIdentCase IdentCase() const override { return icLower; }
  bool HasOnlyLexem() const override { return true; }
  // A cast after a column name ("::" and a type: one name, dotted or not,
  // with its modifier in brackets and array brackets; casts may follow one
  // another) keeps the item a column; anything after the type makes it an
  // expression ("a::int + 1").
  size_t ParseExtColumnName(const std::vector<TSQLToken>& tokens, size_t pos, size_t end) const override;

  // The text for "SET search_path TO " made from a list of schema names
  // (separated by commas): every entry becomes one quoted identifier (an
  // entry already quoted keeps its name, an unquoted one is folded to lower
  // case as the server folds it), so no entry can end the statement. Schemas
  // receives the names, unquoted, in order.
  String QuoteSchemasIfNeed(const String& value, std::vector<String>& schemas) const;
  // One identifier for a statement: a quoted name keeps its text, any other
  // is folded to lower case; the result is always quoted.
  String QuoteIdentifier(const String& value) const;
};

// The one dialect object of the system.
const TPgSQLInfo& PgSQLInfo();

class TPgSQLParamDesc : public TParamDesc {
public:
  // Clears the value too, unless the parameter holds a by-reference value
  // or an array of values.
  void SetNull(bool value) override;
  // The parameter's value object as a cursor; raises EVariantTypeCastError for any
  // other object.
  TPgCursor* GetAsCursor() const;
  void SetAsCursor(TPgCursor* value);
};

}  // namespace zel
