// Cursor values: TPgCursor, the engine's cursor (one protocol statement, its
// own or one borrowed from the command that made it), and TPgRefCursor, the
// value of a REFCURSOR column or output parameter: a server cursor name
// bound to a connection.
#pragma once

#include "Zelwire/Zelwire.h"
#include "access/VqAccess.h"
#include "rtl/Types.h"

namespace zel {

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

// The connection is not owned: the engine binds the cursor to the
// connection that read it, which outlives the values it reads.
class TPgRefCursor : public TPgCursor {
public:
  void Assign(TVqConnection* connection, const String& cursorName) {
    FConnection = connection;
    FCursorName = cursorName;
  }
  void Assign(const TPgRefCursor& source) {
    FConnection = source.FConnection;
    FCursorName = source.FCursorName;
  }
  // Rows can be fetched once the cursor has a name.
  bool CanFetch() const override { return !FCursorName.empty(); }

  const String& GetCursorName() const noexcept { return FCursorName; }
  TVqConnection* GetConnection() const noexcept { return FConnection; }

  TVqConnection* FConnection = nullptr;
  String FCursorName;
};

}  // namespace zel
