// The PostgreSQL dialect of the SQL-text helper, the engine's parameter
// descriptor and its cursor value.
#pragma once

#include <vector>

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

class TPgCursor;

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

// A cursor value: one protocol statement, its own or borrowed from the
// command that made it.
class TPgCursor : public TVqCursor {
public:
  TPgCursor() = default;
  ~TPgCursor() override { FreeStatement(); }

  bool CanFetch() const override { return FState >= 1 && FState <= 9; }
  void CreateStatement();
  void FreeStatement();
  void SetStmtHandle(const TPgSQLStatementRef& value);
  const TPgSQLStatementRef& GetStmtHandle() const { return FStmtHandle; }
  bool GetNativeStatement() const { return FNativeStatement; }

private:
  TPgSQLStatementRef FStmtHandle;
  bool FNativeStatement = true;
};

}  // namespace zel
