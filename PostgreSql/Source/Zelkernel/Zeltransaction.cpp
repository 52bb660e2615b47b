/*
 * Runs a server transaction as plain SQL through one command on the first of the transaction's
 * connections. StartTransaction builds the opening text, creates the command if needed and marks
 * connection and transaction as active; Commit and Rollback share EndTransaction, which takes
 * those marks back. ExecuteSQL expects FCommand to exist, so its callers run CheckCommand first.
 */
#include "Zelkernel/Zelkernel.h"
#include "access/KdConsts.h"
#include "rtl/ResStrings.h"

namespace zel {

TPgSQLConnection* TPgSQLTransaction::FirstConnection() const {
  if (FConnections.empty()) throw Exception(LoadResString(SNoConnectionsInTransaction));
  auto* conn = dynamic_cast<TPgSQLConnection*>(FConnections.front());
  if (!conn || !conn->GetConnected()) throw Exception(LoadResString(SConnectionInTransactionNotActive));
  return conn;
}

void TPgSQLTransaction::CheckCommand() {
  if (!FCommand) FCommand = FirstConnection()->CreateCommand();
}

void TPgSQLTransaction::ExecuteSQL(const String& sql) {
  FCommand->SetSQL(sql);
  FCommand->Execute();
}

String TPgSQLTransaction::BeginText() const {
  // Indexed by FIsolationLevel: 3 and 4 both give SERIALIZABLE, but only 3 together with FReadOnly
  // adds DEFERRABLE.
  static const char* const levels[] = {"READ COMMITTED", "READ UNCOMMITTED", "REPEATABLE READ",
                                       "SERIALIZABLE", "SERIALIZABLE"};
  if (FIsolationLevel > 4) throw Exception(LoadResString(SUnsupportedIsolationLevel));
  String text = String("BEGIN; SET TRANSACTION ISOLATION LEVEL ") + levels[FIsolationLevel];
  if (FReadOnly) {
    text += " READ ONLY";
    if (FIsolationLevel == 3) text += " DEFERRABLE";
  }
  return text;
}

void TPgSQLTransaction::StartTransaction() {
  TPgSQLConnection* conn = FirstConnection();
  // Built before any flag is set, so an unsupported level throws here with nothing to undo.
  String text = BeginText();
  CheckCommand();
  conn->FInTransaction = true;
  try {
    ExecuteSQL(text);
  } catch (...) {
    conn->FInTransaction = false;
    // BEGIN may have opened the block before the rest failed: close it so
    // that the session is not left in an aborted transaction.
    try {
      if (conn->GetConnected()) ExecuteSQL("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
  FActive = true;
  FNativeTransaction = true;
}

void TPgSQLTransaction::EndTransaction(const char* sql) {
  CheckActive();
  auto clear = [this] {
    FActive = false;
    if (!FConnections.empty())
      if (auto* conn = dynamic_cast<TPgSQLConnection*>(FConnections.front())) conn->FInTransaction = false;
  };
  // Without a native transaction no SQL is sent; only the flags are cleared.
  if (FNativeTransaction) {
    CheckCommand();
    try {
      ExecuteSQL(sql);
    } catch (...) {
      // The server ends the transaction block when COMMIT or ROLLBACK fails.
      clear();
      throw;
    }
  }
  clear();
}

void TPgSQLTransaction::Commit() { EndTransaction("COMMIT"); }

void TPgSQLTransaction::Rollback() { EndTransaction("ROLLBACK"); }

void TPgSQLTransaction::Savepoint(const String& name) {
  CheckActive();
  CheckCommand();
  // An unquoted name is folded before quoting, MyPoint to "mypoint". Release and rollback build
  // the name the same way and so reach the same savepoint.
  ExecuteSQL("SAVEPOINT " + PgSQLInfo().QuoteIdentifier(name));
}

void TPgSQLTransaction::ReleaseSavepoint(const String& name) {
  CheckActive();
  CheckCommand();
  ExecuteSQL("RELEASE SAVEPOINT " + PgSQLInfo().QuoteIdentifier(name));
}

void TPgSQLTransaction::RollbackToSavepoint(const String& name) {
  CheckActive();
  CheckCommand();
  ExecuteSQL("ROLLBACK TO SAVEPOINT " + PgSQLInfo().QuoteIdentifier(name));
}

}  // namespace zel
