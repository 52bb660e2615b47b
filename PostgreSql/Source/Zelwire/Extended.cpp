// The extended query (Parse, Describe, Bind, Execute, Close, Sync), the
// statement operations over it, and COPY FROM STDIN data.
#include "Zelwire/Zelwire.h"

namespace zel {

namespace {

constexpr const char* SOnly30 = "Supported in 3.0 protocol only";

// Int16 1, 1 (one code, binary, for all) when every code is binary or there
// is none; otherwise the count and every code.
void WriteFormatCodes(TPgSQLNet& net, const TPgSQLItemDescs& descs, size_t count) {
  bool allBinary = true;
  for (size_t i = 0; i < count; ++i)
    if (descs[i].FormatCode == 0) allBinary = false;
  if (allBinary) {
    net.WriteInt16(1);
    net.WriteInt16(1);
    return;
  }
  net.WriteWord(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) net.WriteInt16(descs[i].FormatCode);
}

bool ClosesAtPrepare(TParsedSQLType kind) { return kind == 2 || kind == 3 || kind == 13; }

}  // namespace

// ---- the base: the simple query only ----

void TZelwire::ReExecuteStmt(const TPgSQLStatementRef& stmt) {
  InternalExecuteStmt(
      stmt, GenerateFetchCall(stmt->FStatementID, stmt->FFetchAll, stmt->FFetchSize + stmt->FPrefetchSize),
      true);
}

void TZelwire::PrepareStmt(const TPgSQLStatementRef&, const String&, TParsedSQLType,
                           const std::vector<int32_t>&) {
  ZEL_ASSERT_MSG(false, SOnly30);
}
void TZelwire::UnPrepareStmt(const TPgSQLStatementRef&) { ZEL_ASSERT_MSG(false, SOnly30); }
void TZelwire::BindPreparedStmt(const TPgSQLStatementRef&, const TBindParamProc&) {
  ZEL_ASSERT_MSG(false, SOnly30);
}
void TZelwire::ExecutePreparedStmt(const TPgSQLStatementRef&) { ZEL_ASSERT_MSG(false, SOnly30); }
void TZelwire::BindExecutePreparedStmt(const TPgSQLStatementRef&, const TBindParamProc&, bool) {
  ZEL_ASSERT_MSG(false, SOnly30);
}

void TZelwire::BeginCopyDataBlock(TPgSQLNet*& net) {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  net = FNet.get();
}

void TZelwire::EndCopyDataBlock() {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  Flush();
}

void TZelwire::PutCopyEnd() { ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn); }

void TZelwire::PutCopyFail(const String&) { ZEL_ASSERT_MSG(false, SOnly30); }

// ---- messages ----

void TZelwire30::ParseCommand(const String& name, const String& sql, const std::vector<int32_t>& paramTypes) {
  PutMsgStart('P');
  FNet->WriteString(name);
  FNet->WriteString(sql);
  FNet->WriteInt16(static_cast<int16_t>(paramTypes.size()));
  for (int32_t oid : paramTypes) FNet->WriteInt32(oid);
  PutMsgEnd();
}

void TZelwire30::DescribeCommand(const String& name) {
  PutMsgStart('D');
  FNet->WriteAnsiChar('S');
  FNet->WriteString(name);
  PutMsgEnd();
}

void TZelwire30::BindCommand(const String& statementName, const String& portalName,
                             const TPgSQLItemDescs& fields, TPgSQLItemDescs& params, int32_t paramsCount,
                             const TBindParamProc& bindParamProc) {
  PutMsgStart('B');
  FNet->WriteString(portalName);
  FNet->WriteString(statementName);
  size_t count = paramsCount < 0 ? 0 : static_cast<size_t>(paramsCount);
  ZEL_ASSERT(count <= params.Length());
  WriteFormatCodes(*FNet, params, count);
  FNet->WriteWord(static_cast<uint16_t>(count));
  try {
    for (size_t i = 0; i < count; ++i) bindParamProc(*FNet, static_cast<int32_t>(i), params[i]);
  } catch (...) {
    // Nothing of a message that could not be completed goes out.
    PutMsgEnd();
    FNet->ClearWriteBuffer();
    throw;
  }
  WriteFormatCodes(*FNet, fields, fields.Length());
  PutMsgEnd();
}

void TZelwire30::ExecuteCommand(const String& portalName, int32_t maxRows) {
  PutMsgStart('E');
  FNet->WriteString(portalName);
  FNet->WriteInt32(maxRows);
  PutMsgEnd();
}

void TZelwire30::ClosePortalCommand(const String& name) {
  PutMsgStart('C');
  FNet->WriteAnsiChar('P');
  FNet->WriteString(name);
  PutMsgEnd();
}

void TZelwire30::CloseStatementCommand(const String& name) {
  PutMsgStart('C');
  FNet->WriteAnsiChar('S');
  FNet->WriteString(name);
  PutMsgEnd();
}

void TZelwire30::SyncCommand() {
  // This Sync is the one owed: a second would leave a ReadyForQuery that
  // no exchange waits for.
  FSyncOwed = false;
  FNet->WriteAnsiChar('S');
  FNet->WriteInt32(4);
}

void TZelwire30::HoldCommand() {
  FNet->WriteAnsiChar('H');
  FNet->WriteInt32(4);
}

void TZelwire30::Sync() {
  SyncCommand();
  Flush();
  ProcessMessageQueue(0, false, false);
}

void TZelwire30::Hold() {
  HoldCommand();
  Flush();
  ProcessMessageQueue(0, false, false);
}

void TZelwire30::SendExecution(const TPgSQLStatement& stmt) {
  // Only a statement whose rows come in blocks executes its portal again;
  // inside a transaction block the portal lives until the block ends.
  bool blocks = !stmt.FFetchAll && stmt.FFetchSize + stmt.FPrefetchSize > 0;
  if (blocks && (FSyncOwed || FtxnStatus == 'I')) {
    FSyncOwed = true;
    Hold();
  } else {
    Sync();
  }
}

// ---- statements ----

void TZelwire30::NameStatement(TPgSQLStatement& stmt) {
  stmt.FStatementID = GenerateStmtID();
  stmt.FStatementName = GetStatementName(stmt.FStatementID);
  int32_t kind = stmt.FParsedSQLType;
  stmt.FPortalName = kind == 4 || kind == 5 || kind == 6 ? String() : GetPortalName(stmt.FStatementID);
}

void TZelwire30::CloseNames(TPgSQLStatement& stmt) {
  if (!FIsQuestDBServer) {
    ClosePortalCommand(stmt.FPortalName);
    CloseStatementCommand(stmt.FStatementName);
  }
  Sync();
  stmt.FStatementID.clear();
  stmt.FStatementName.clear();
  stmt.FPortalName.clear();
}

void TZelwire30::ReExecuteStmt(const TPgSQLStatementRef& stmt) { ExecutePreparedStmt(stmt); }

int32_t TZelwire30::FetchStmt(const TPgSQLStatementRef& stmt, int32_t rows, int32_t prefetchedRows,
                              void* fetchBlock, const TFetchFieldProc& fetchFieldProc) {
  int32_t count = TZelwire::FetchStmt(stmt, rows, prefetchedRows, fetchBlock, fetchFieldProc);
  if (stmt->FNoData && !stmt->FStatementID.empty() && !stmt->FSimpleQueryExecute) CloseNames(*stmt);
  return count;
}

void TZelwire30::CloseStmt(const TPgSQLStatementRef& stmt) {
  if (stmt->FSimpleQueryExecute) TZelwire::CloseStmt(stmt);
}

void TZelwire30::PrepareStmt(const TPgSQLStatementRef& stmt, const String& sql, TParsedSQLType parsedSQLType,
                             const std::vector<int32_t>& paramTypes) {
  SkipPendingRows();
  ZEL_ASSERT(stmt->FStatementID.empty());
  SetProtocolState(TPgProtocolState::psStmtPreparing, stmt);
  stmt->FSimpleQueryExecute = false;
  stmt->FFinalSQL = parsedSQLType == 3 ? "FETCH ALL FROM " + sql : sql;
  stmt->FParamTypes = paramTypes;
  stmt->FParsedSQLType = parsedSQLType;
  NameStatement(*stmt);
  try {
    ParseCommand(stmt->FStatementName, stmt->FFinalSQL, stmt->FParamTypes);
    DescribeCommand(stmt->FStatementName);
    if (ClosesAtPrepare(parsedSQLType) && !FIsQuestDBServer) {
      ClosePortalCommand(stmt->FPortalName);
      CloseStatementCommand(stmt->FStatementName);
    }
    Sync();
    ProcessMessageQueue(0, false, false);
    ProcessMessageQueue(0, false, false);
  } catch (...) {
    FNet->ClearWriteBuffer();
    CloseStmt(stmt);
    throw;
  }
  SetProtocolState(TPgProtocolState::psIsReadyForQuery);
}

void TZelwire30::UnPrepareStmt(const TPgSQLStatementRef& stmt) {
  if (stmt->FSimpleQueryExecute || stmt->FStatementID.empty()) return;
  try {
    SkipPendingRows();
    CloseNames(*stmt);
  } catch (...) {
  }
}

void TZelwire30::BindPreparedStmt(const TPgSQLStatementRef& stmt, const TBindParamProc& bindParamProc) {
  SkipPendingRows();
  ClosePortalCommand(stmt->FPortalName);
  BindCommand(stmt->FStatementName, stmt->FPortalName, stmt->FFields, stmt->FParams, stmt->FParamsCount,
              bindParamProc);
  // Outside a transaction block a Sync ends the implicit transaction and
  // the portal with it, before the Execute that is to run it: the Sync is
  // owed to the execution instead.
  if (FSyncOwed || FtxnStatus == 'I') {
    FSyncOwed = true;
    Hold();
    return;
  }
  Sync();
  ProcessMessageQueue(0, false, false);
}

void TZelwire30::ExecutePreparedStmt(const TPgSQLStatementRef& stmt) {
  SkipPendingRows();
  SetProtocolState(TPgProtocolState::psStmtExecuting, stmt);
  ExecuteCommand(stmt->FPortalName, stmt->FFetchSize + stmt->FPrefetchSize);
  SendExecution(*stmt);
}

void TZelwire30::BindExecutePreparedStmt(const TPgSQLStatementRef& stmt, const TBindParamProc& bindParamProc,
                                         bool isCursor) {
  SkipPendingRows();
  TPgSQLItemDescs kept = stmt->FFields;
  if (!isCursor && !FIsQuestDBServer && !stmt->FPortalName.empty()) ClosePortalCommand(stmt->FPortalName);
  SetProtocolState(TPgProtocolState::psStmtExecuting, stmt);
  String oldID = stmt->FStatementID, oldName = stmt->FStatementName, oldPortal = stmt->FPortalName;
  if (isCursor) {
    // A statement and portal of an earlier execution whose rows were not all
    // read would stay on the server under names nobody uses again.
    if (!stmt->FStatementID.empty() && !FIsQuestDBServer) {
      ClosePortalCommand(stmt->FPortalName);
      CloseStatementCommand(stmt->FStatementName);
    }
    NameStatement(*stmt);
    ParseCommand(stmt->FStatementName, stmt->FFinalSQL, stmt->FParamTypes);
    DescribeCommand(stmt->FStatementName);
  }
  try {
    BindCommand(stmt->FStatementName, stmt->FPortalName, stmt->FFields, stmt->FParams, stmt->FParamsCount,
                bindParamProc);
  } catch (...) {
    // Nothing went out, the closes of the earlier names neither: the
    // statement keeps those names, so that unpreparing it still closes them.
    stmt->FStatementID = oldID;
    stmt->FStatementName = oldName;
    stmt->FPortalName = oldPortal;
    SetProtocolState(TPgProtocolState::psIsReadyForQuery);
    throw;
  }
  ExecuteCommand(stmt->FPortalName, stmt->FFetchSize + stmt->FPrefetchSize);
  try {
    SendExecution(*stmt);
    if (isCursor) {
      ProcessMessageQueue(0, false, false);
      ProcessMessageQueue(0, false, false);
    }
    ProcessMessageQueue(0, false, false);
  } catch (...) {
    if (isCursor) stmt->FFields = kept;
    throw;
  }
  if (isCursor) stmt->FFields = kept;
}

// ---- COPY FROM STDIN ----

void TZelwire30::BeginCopyDataBlock(TPgSQLNet*& net) {
  TZelwire::BeginCopyDataBlock(net);
  PutMsgStart('d');
}

void TZelwire30::EndCopyDataBlock() {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  PutMsgEnd();
  Flush();
}

void TZelwire30::PutCopyEnd() {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  FNet->WriteAnsiChar('c');
  FNet->WriteInt32(4);
  Flush();
  // A COPY sent as a simple query ends with its own ReadyForQuery; a Sync
  // after it would leave a second one for the next exchange to stop at.
  if (FActiveStmt && FActiveStmt->FSimpleQueryExecute)
    ProcessMessageQueue(0, false, false);
  else
    Sync();
}

void TZelwire30::PutCopyFail(const String& reason) {
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psCopyIn);
  // A CopyData message cut short must not reach the server.
  FNet->ClearWriteBuffer();
  PutMsgStart('f');
  FNet->WriteString(reason);
  PutMsgEnd();
  Flush();
  if (FActiveStmt && FActiveStmt->FSimpleQueryExecute)
    ProcessMessageQueue(0, false, false);
  else
    Sync();
}

}  // namespace zel
