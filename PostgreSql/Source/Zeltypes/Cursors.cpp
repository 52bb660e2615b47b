/*
 * Swaps the shared statement behind a cursor; FNativeStatement tells one made by CreateStatement
 * from one borrowed through SetStmtHandle.
 */
#include "Zeltypes/CursorValues.h"

namespace zel {

void TPgCursor::CreateStatement() {
  FreeStatement();
  FStmtHandle = std::make_shared<TPgSQLStatement>();
  FNativeStatement = true;
}

void TPgCursor::FreeStatement() { FStmtHandle.reset(); }

void TPgCursor::SetStmtHandle(const TPgSQLStatementRef& value) {
  if (value == FStmtHandle) return;
  FreeStatement();
  FStmtHandle = value;
  FNativeStatement = false;
}

}  // namespace zel
