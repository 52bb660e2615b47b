// The command's execution: the choice between the simple and the extended
// query protocol, the text or binary format of every parameter and column,
// prepare, bind, execute, the row count and last OID, and unprepare; the
// fetch connection a row-returning statement may run on.
#include "Zelkernel/Zelcommand.h"

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/LargeObjects.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"

namespace zel {

namespace {

// Strips characters with codes up to and including the space, so tabs and line breaks go too. The
// casts keep bytes of 128 and above from comparing as negative numbers and being trimmed. A string
// of blanks comes back empty, which is what Prepare tests for.
String TrimmedCopy(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// ---- state

const TPgSQLStatementRef& TPgSQLCommand::Statement() const { return FCursorRef->GetStmtHandle(); }

// A command without a cursor reads as csInactive, so the state can be asked at any time without a
// null check.
uint8_t TPgSQLCommand::GetCursorState() const { return FCursorRef ? FCursorRef->GetState() : csInactive; }

void TPgSQLCommand::SetCursorState(uint8_t value) {
  if (FCursorRef) FCursorRef->SetState(value);
}

// Derived from the cursor state: any state beyond csParsed counts, so a bound or executed
// statement is prepared as well. Under the simple protocol this is also true although
// PerformPrepare has sent nothing to the server.
bool TPgSQLCommand::GetPrepared() const { return GetCursorState() > csParsed; }

// A connection of another class is refused before anything changes, while null is accepted and
// clears both pointers. FUsedConnection starts out equal to FConnection and differs while a fetch
// connection is borrowed.
void TPgSQLCommand::SetConnection(TVqConnection* connection) {
  auto* conn = dynamic_cast<TPgSQLConnection*>(connection);
  if (connection && !conn) throw Exception(LoadResString(SInvalidInputArgs));
  if (conn == FConnection) return;
  TVqCommand::SetConnection(connection);
  FConnection = conn;
  FUsedConnection = conn;
}

TPgSQLConnection* TPgSQLCommand::GetPgConnection() const {
  if (!FConnection) throw Exception(LoadResString(SConnectionNotDefined));
  if (!FConnection->GetConnected() || !FConnection->GetProtocol())
    throw Exception(LoadResString(SConnectionNotConnected));
  return FConnection;
}

TZelwire* TPgSQLCommand::GetProtocol() const {
  return FUsedConnection ? FUsedConnection->GetProtocol() : nullptr;
}

// Tests the connection the statement runs on, which may be a borrowed one; GetPgConnection makes
// the same tests on the command's own connection.
void TPgSQLCommand::CheckConnection() const {
  if (!FUsedConnection) throw Exception(LoadResString(SConnectionNotDefined));
  if (!FUsedConnection->GetConnected() || !FUsedConnection->GetProtocol())
    throw Exception(LoadResString(SConnectionNotConnected));
}

// The break goes to the used connection, since the running statement may be on a borrowed one. An
// inactive cursor has nothing to break.
void TPgSQLCommand::BreakExec() {
  if (GetCursorState() != csInactive && FUsedConnection) FUsedConnection->BreakExec();
}

// ---- protocol choice and formats

bool TPgSQLCommand::UseSimpleProtocol() const {
  TProtocolVersion pv = FUsedConnection ? FUsedConnection->FProtocolVersion : TProtocolVersion::pvAuto;
  // The order of these tests is their precedence. A 2.0 connection or a forced 2.0 wins over
  // everything below it.
  if (pv == TProtocolVersion::pv20) return true;
  if (FForcedProtocol == TProtocolVersion::pv20) return true;
  // This stands before the 3.0 test, so a WITH HOLD cursor that is fetched in parts uses the
  // simple protocol even on a 3.0 connection.
  if (FRecordSet && FRecordSet->FCursorWithHold && !FRecordSet->IsFetchAll()) return true;
  if (pv == TProtocolVersion::pv30) return false;
  if (FForcedProtocol == TProtocolVersion::pv30) return false;
  if (FExplicitlyPrepared) return false;
  if (FRecordSet && FRecordSet->FExplicitlyPrepared) return false;
  // For kinds it cannot decide alone, IsCursor asks RowsReturn, which throws when the used
  // connection is missing or closed.
  if (IsCursor()) return false;
  if (GetParsedSQLType() == qtSimpleOnly) return true;
  if (FParams.Count() == 0) return true;
  // One parameter of these types is enough for the extended protocol. An update with an integer
  // and a string parameter goes simple; add a dtBlob parameter and it goes extended.
  for (int i = 0; i < FParams.Count(); ++i) {
    uint16_t dt = FParams[i]->GetDataType();
    if (dt == dtFloat || dt == dtBlob || dt == dtMemo || dt == dtWideMemo) return false;
  }
  return true;
}

// Returns 0 for text and 1 for binary. It relies on FUseSimpleProtocol, so Prepare must settle
// that before DescribeParams and DescribeFields ask for formats.
uint16_t TPgSQLCommand::GetFormatCode(uint16_t dataType, int32_t /*typeModifier*/, int32_t /*scale*/,
                                      bool isColumn) const {
  if (isColumn && FFieldsAsText) return 0;
  if (FUseSimpleProtocol) return 0;
  TPgSQLConnection* used = FUsedConnection;
  switch (dataType) {
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine: return used && used->FEnableGeometrics ? 1 : 0;
    case dtPgBit:
    case dtPgVarBit:
    case dtZelgeo: return 0;
    case dtPgInterval: return used && used->FIntervalAsString ? 0 : 1;
    case dtUnknown:
    case dtString:
    case dtGuid: return 0;
    case dtObject: return used && used->FEnableComposites ? 1 : 0;
    case dtPgVoid:
    case dtPgName:
    case dtPgChar: return 0;
    // Parameters and columns differ here. With FProtocolVersion at pvAuto a parameter gives 1, but
    // a column gives 0 unless the connection is a Redshift one; a column needs an explicit pv30 to
    // give 1.
    case dtPgSingle:
      if (!isColumn) return used && used->FProtocolVersion == TProtocolVersion::pv20 ? 0 : 1;
      if (FConnection && FConnection->FRedshiftConnection) return 1;
      return used && used->FProtocolVersion == TProtocolVersion::pv30 ? 1 : 0;
    default: return 1;
  }
}

// The listed kinds are cursors before anything is prepared. Other statements count as cursors once
// their prepared statement is known to return rows.
bool TPgSQLCommand::IsCursor() const {
  uint8_t kind = GetParsedSQLType();
  if (kind == qtSelect || kind == qtCursor || kind == qtFunctionCall || FCommandType == 2) return true;
  return RowsReturn();
}

bool TPgSQLCommand::RowsReturn() const {
  // The connection is tested first, so this throws on a closed connection even when the statement
  // is not prepared and the answer would be false.
  CheckConnection();
  if (!GetPrepared() || !FCursorRef || !Statement()) return false;
  TZelwire* protocol = GetProtocol();
  if (protocol->RowsReturn(*Statement())) {
    if (FRecordSet && FRecordSet->FDescribeExecute) return true;
    // A single row that only carries output parameters is no result set;
    // the rows of a cursor a function returned are.
    return !NativeCursor() || FOutParamsCount == 0;
  }
  return false;
}

// ---- fetch connections

bool TPgSQLCommand::NeedFetchConnection() const {
  if (GetParsedSQLType() != qtSelect || !FRecordSet || !FConnection) return false;
  // Inside a transaction of the application the SELECT stays on the command's own connection,
  // where it sees that transaction's uncommitted changes.
  if (FConnection->GetInTransaction()) return false;
  if (FConnection->FRedshiftConnection) return true;
  return !FRecordSet->IsFetchAll() && !FRecordSet->FCursorWithHold;
}

bool TPgSQLCommand::NeedReader() const {
  TZelwire* protocol = FConnection ? FConnection->GetProtocol() : nullptr;
  // The first test makes this false once a fetch connection has been borrowed.
  return FUsedConnection == FConnection && protocol && protocol->IsReaderSupported() && NeedFetchConnection();
}

// Execute and Prepare both call this. The second call does nothing, because the used connection
// then already differs from the command's own.
void TPgSQLCommand::PrepareFetchConnection() {
  if (!FConnection || !FConnection->FMultipleConnections || !NeedFetchConnection() ||
      FUsedConnection != FConnection)
    return;
  TPgSQLConnection* borrowed = FConnection->QuerySwapConnection();
  try {
    // The transaction starts before FUsedConnection changes. If the start fails, the borrowed
    // connection goes back and the command still points at its own.
    borrowed->GetInternalTransaction()->StartTransaction();
  } catch (...) {
    FConnection->ReturnSwapConnection(borrowed);
    throw;
  }
  FUsedConnection = borrowed;
}

// Does nothing unless a connection is borrowed. Its transaction is ended first, by rollback after
// a failure or by commit in the normal case, and the connection is given back even when that
// throws.
void TPgSQLCommand::ReleaseFetchConnection(bool rollback) {
  if (FUsedConnection == FConnection) return;
  TPgSQLConnection* borrowed = FUsedConnection;
  // The command leaves the borrowed connection before handing it over, so FUsedConnection does not
  // point at an object that is returned or deleted.
  auto giveBack = [&] {
    FUsedConnection = FConnection;
    if (FConnection)
      FConnection->ReturnSwapConnection(borrowed);
    else
      delete borrowed;
  };
  try {
    TVqTransaction* tx = borrowed->GetInternalTransaction();
    if (tx->GetInTransaction()) {
      if (rollback)
        tx->Rollback();
      else
        tx->Commit();
    }
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
}

// ---- locking

TZelwire* TPgSQLCommand::LockProtocol() {
  // Null means that no lock was taken, as on a borrowed connection. Callers pass the result on to
  // UnlockProtocol, so the object unlocked is the one locked even if FUsedConnection has changed
  // in between. Locks nest: InternalExecute holds one while InternalPrepare takes another.
  if (FUsedConnection != FConnection || !FConnection) return nullptr;
  TZelwire* protocol = FConnection->GetProtocol();
  if (!protocol) return nullptr;
  protocol->Lock();
  return protocol;
}

void TPgSQLCommand::UnlockProtocol(TZelwire* protocol) {
  if (protocol) protocol->Unlock();
}

// The connection sees the error first and may throw from there; otherwise the final throw raises
// it. Prepare calls this after giving back a borrowed connection, so its errors are reported to
// the command's own one.
[[noreturn]] void TPgSQLCommand::RaiseServerError(const EPgError& e) {
  TPgSQLConnection* conn = FUsedConnection ? FUsedConnection : FConnection;
  if (conn) conn->ProcessInternalException(e);
  throw e;
}

// ---- prepare

void TPgSQLCommand::Prepare() {
  uint8_t state = GetCursorState();
  if (state >= csBound) return;
  // Covers a statement the server already holds. Under the simple protocol PerformPrepare is not
  // reached, so FPrepared is not set there.
  if (state != csInactive && Statement() && Statement()->FPrepared) return;
  if (NativeCursor() && TrimmedCopy(GetFinalSQL()).empty())
    throw Exception(LoadResString(SEmptySQLStatement));
  SplitParams();
  FCursorRef->CreateStatement();
  // The choice is stored, and formats, execution and unprepare go by the stored value.
  // InternalExecute prepares again when it no longer fits the statement.
  FUseSimpleProtocol = UseSimpleProtocol();
  // Nothing is sent for the simple protocol at this point. The SQL text with its parameter values
  // goes to the server at execution.
  if (FUseSimpleProtocol) {
    SetCursorState(csPrepared);
    return;
  }
  try {
    PrepareFetchConnection();
    CheckConnection();
    // A cursor returned by a function lives within the transaction that opened it, so there is
    // nothing to fetch from outside one.
    if (!NativeCursor() && !FUsedConnection->GetInTransaction())
      throw Exception(LoadResString(SRefCursorNeedTransaction));
    InternalPrepare();
  } catch (const EPgError& e) {
    // Errors of the cleanup are swallowed here, so that the caller gets the error that made the
    // preparation fail.
    try {
      ReleaseFetchConnection(true);
    } catch (...) {
    }
    FCursorRef->FreeStatement();
    SetCursorState(csInactive);
    RaiseServerError(e);
  } catch (...) {
    try {
      ReleaseFetchConnection(true);
    } catch (...) {
    }
    FCursorRef->FreeStatement();
    SetCursorState(csInactive);
    throw;
  }
}

void TPgSQLCommand::InternalPrepare() {
  TZelwire* protocol = LockProtocol();
  try {
    // The list stays empty unless FUseParamTypes is set on a native cursor; otherwise it holds one
    // type OID per bind parameter, in bind order.
    std::vector<int32_t> paramTypes;
    if (FUseParamTypes && NativeCursor()) {
      paramTypes.reserve(FBindParamRefs.size());
      for (TParamDesc* p : FBindParamRefs)
        paramTypes.push_back(
            static_cast<int32_t>(TPgSQLTypes::DataTypeToOID(p->GetDataType(), p->GetSubDataType())));
    }
    PerformPrepare(GetFinalSQL(), GetParsedSQLType(), paramTypes);
    // Both describe steps read counts and type OIDs from the statement, so they must follow
    // PerformPrepare.
    DescribeParams();
    DescribeFields();
    SetCursorState(csPrepared);
  } catch (...) {
    // A describe step can fail after the server has accepted the statement, which must then be
    // dropped there. If the preparation itself failed, FPrepared is false and PerformUnprepare
    // sends nothing.
    if (GetProtocol() && !FUseSimpleProtocol) {
      try {
        PerformUnprepare();
      } catch (...) {
      }
    }
    UnlockProtocol(protocol);
    throw;
  }
  UnlockProtocol(protocol);
}

void TPgSQLCommand::PerformPrepare(const String& sql, uint8_t parsedSQLType,
                                   const std::vector<int32_t>& paramTypes) {
  const TPgSQLStatementRef& stmt = Statement();
  stmt->FPrepared = false;
  if (FUseSimpleProtocol) return;
  GetProtocol()->PrepareStmt(stmt, sql, parsedSQLType, paramTypes);
  stmt->FPrepared = true;
}

void TPgSQLCommand::DescribeParams() {
  if (!NativeCursor()) return;
  TPgSQLStatement& stmt = *Statement();
  // A batch statement repeats the owner's parameters for each row, so its count is not compared
  // with the command's own.
  if (!FBatchOwner && stmt.FParamsCount != FBindParamsCount) throw Exception(LoadResString(SInvalidParams));
  TPgSQLTypes* types = FUsedConnection->GetTypes();
  for (int32_t i = 0; i < stmt.FParamsCount; ++i) {
    TPgSQLItemDesc& d = stmt.FParams[static_cast<size_t>(i)];
    d.FormatCode =
        static_cast<int16_t>(GetFormatCode(types->GetInternalType(d.TypeOid), d.TypeModifier, 0, false));
  }
}

void TPgSQLCommand::DescribeFields() {
  TPgSQLStatement& stmt = *Statement();
  TPgSQLTypes* types = FUsedConnection->GetTypes();
  for (int32_t i = 0; i < stmt.FFieldsCount; ++i) {
    TPgSQLItemDesc& d = stmt.FFields[static_cast<size_t>(i)];
    d.FormatCode =
        static_cast<int16_t>(GetFormatCode(types->GetInternalType(d.TypeOid), d.TypeModifier, 0, true));
  }
  // A SELECT whose record set wants extended field information reads it
  // here, on the idle session, unless the record set may fetch on a
  // connection of its own.
  if (FRecordSet && FRecordSet->FRecordSetKind == 0) {
    FRecordSet->ReadExtFieldsInfoOnPrepare(!FConnection->FMultipleConnections &&
                                           GetParsedSQLType() == qtSelect && FRecordSet->NeedExtFieldsInfo());
  }
}

// ---- execute

void TPgSQLCommand::Execute(int iters, int offset) {
  // A statement that is bound or executed is left alone; Close brings it back to csPrepared, after
  // which it can run again.
  if (GetCursorState() >= csBound) return;
  // Several rows of the parameters' arrays are a batch; one run takes the
  // values of one row (the layer's batch runs rows one by one this way).
  if (iters > 1) {
    ExecuteBatch(iters, offset);
    return;
  }
  if (iters < 1 || offset < 0) throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  // The row must exist in every parameter's array. With arrays of three values, offsets 0 to 2
  // pass and 3 throws.
  for (int i = 0; i < FParams.Count(); ++i)
    if (offset >= FParams[i]->GetArraySize())
      throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  FExecuteRow = offset;
  try {
    // This comes before InternalExecute takes its lock, because LockProtocol decides by the used
    // connection whether there is anything to lock.
    PrepareFetchConnection();
    uint8_t kind = GetParsedSQLType();
    // With autocommit off, a call or a statement that is no cursor opens the transaction
    // implicitly. The engine's own statements do not.
    if (!FEngineStatement && FConnection && (kind == qtCall || kind == qtFunctionCall || !IsCursor()) &&
        !FConnection->GetInTransaction() && !FConnection->FAutoCommit)
      FConnection->GetInternalTransaction()->StartTransaction();
    InternalExecute();
  } catch (...) {
    if (!FRecordSet && FAfterExecute) {
      try {
        FAfterExecute(false);
      } catch (...) {
      }
    }
    try {
      ReleaseFetchConnection(true);
    } catch (...) {
    }
    throw;
  }
  // Standing outside the try block, an exception from this callback reaches the caller without a
  // second call that reports failure.
  if (!FRecordSet && FAfterExecute) FAfterExecute(true);
}

void TPgSQLCommand::InternalExecute() {
  TZelwire* protocol = LockProtocol();
  uint8_t savedState = GetCursorState();
  bool wasUnprepared = false;
  try {
    wasUnprepared = !GetPrepared();
    // Set before Prepare, because UseSimpleProtocol reads it. A command that serves a record set
    // does not count as explicitly prepared here.
    FExplicitlyPrepared = !FRecordSet && GetPrepared();
    if (wasUnprepared) {
      Prepare();
    } else {
      bool prepared = Statement() && Statement()->FPrepared;
      // The two flags should be opposites: a server statement belongs to the extended protocol,
      // none to the simple one. When they are equal, the statement is prepared again. Unprepare
      // clears FExplicitlyPrepared, so it is put back before Prepare makes its choice.
      if (prepared == FUseSimpleProtocol) {
        bool keep = FExplicitlyPrepared;
        try {
          Unprepare();
          FExplicitlyPrepared = keep;
          Prepare();
        } catch (...) {
          FExplicitlyPrepared = keep;
          throw;
        }
        FExplicitlyPrepared = keep;
      }
    }
    savedState = GetCursorState();
    CheckConnection();
    // Cached large-object contents go to the server before the statement
    // refers to their OID.
    for (int i = 0; i < FParams.Count(); ++i) {
      TParamDesc* p = FParams[i];
      if (p->GetDataType() != dtPgLargeObject) continue;
      const Variant* v = p->GetItemPtr(FExecuteRow);
      if (auto* lo = v && v->IsObject() ? dynamic_cast<TPgSQLLargeObject*>(v->AsObject()) : nullptr;
          lo && lo->GetCached()) {
        lo->SetConnection(FUsedConnection);
        lo->WriteBlob();
      }
    }
    TZelwire* used = GetProtocol();
    const TPgSQLStatementRef& stmt = Statement();
    used->SetTimeout(FCommandTimeout);
    used->SetRowsAffected(*stmt, 0);
    if (FUseSimpleProtocol)
      used->ExecuteStmt(stmt, GetFinalSQLWithParamValues(), GetParsedSQLType());
    else
      PerformBindExecute();
    // The state must be csExecuted before the portal is closed, because PerformClosePortal ignores
    // states below csBound.
    SetCursorState(csExecuted);
    // The values of output parameters come as the result row.
    if (FOutParamsCount > 0 && FCommandType != 2 && OutParamsReturn()) ReadOutParams();
    // Without a record set nobody fetches the remaining rows, so they are read off the connection.
    // Closing the portal then returns the state to csPrepared.
    if (!FRecordSet && FCommandType != 2) {
      SkipRows();
      PerformClosePortal();
    }
    FLastInsertOID = used->LastInsertOID(*stmt);
    // The engine's own statements leave the application's last OID alone.
    if (!FEngineStatement) FUsedConnection->SetProp(prLastInsertId, Variant(FLastInsertOID));
    UpdateRowsAffected();
    // This comes after the OID and the row count are taken, because it frees the statement they
    // are read from. It also commits and returns a borrowed connection.
    if (wasUnprepared) Unprepare();
  } catch (const EPgError& e) {
    HandleExecuteFailure(savedState, wasUnprepared);
    UnlockProtocol(protocol);
    RaiseServerError(e);
  } catch (...) {
    HandleExecuteFailure(savedState, wasUnprepared);
    UnlockProtocol(protocol);
    throw;
  }
  UnlockProtocol(protocol);
}

// A statement that was prepared beforehand goes back to its state before the run, so it can be
// executed again. Cleanup errors are swallowed to keep the original one.
void TPgSQLCommand::HandleExecuteFailure(uint8_t savedState, bool wasUnprepared) {
  try {
    // A statement prepared only for this run does not outlive it.
    if (UseSimpleProtocol() || wasUnprepared) {
      if (GetPrepared()) Unprepare();
    } else {
      SetCursorState(savedState);
    }
  } catch (...) {
  }
  FRowsAffected = 0;
}

void TPgSQLCommand::SkipRows() {
  TZelwire* used = GetProtocol();
  const TPgSQLStatementRef& stmt = Statement();
  if (!used || !stmt) return;
  while (used->GetProtocolState() == TPgProtocolState::psStmtFetching)
    used->FetchStmt(stmt, 1000, 0, nullptr, nullptr);
}

void TPgSQLCommand::PerformBindExecute() {
  GetProtocol()->BindExecutePreparedStmt(
      Statement(),
      [this](TPgSQLNet& dest, int32_t paramNo, TPgSQLItemDesc& itemDesc) {
        CallbackBindParamValue(dest, paramNo, itemDesc);
      },
      IsCursor());
}

void TPgSQLCommand::CallbackBindParamValue(TPgSQLNet& dest, int32_t paramNo, TPgSQLItemDesc& itemDesc) {
  TParamDesc* param = nullptr;
  int row = 0;
  if (FBatchOwner) {
    TKdParamsInfo& info = FBatchOwner->ParamsInfo();
    int n = static_cast<int>(info.size());
    ZEL_ASSERT(n > 0);
    // Batch parameters are numbered row after row. With n = 3 and FBatchOffset = 10, paramNo 7 is
    // item 7 % 3 = 1 of row 7 / 3 + 10 = 12.
    size_t item = static_cast<size_t>(paramNo % n);
    auto* owner = dynamic_cast<TPgSQLCommand*>(FBatchOwner);
    param = owner ? owner->ParamOfItem(item) : info[item].ParamRef;
    row = paramNo / n + FBatchOffset;
  } else {
    ZEL_ASSERT(paramNo >= 0 && paramNo < FBindParamsCount);
    param = FBindParamRefs[static_cast<size_t>(paramNo)];
    row = FExecuteRow;
  }
  ZEL_ASSERT(param);
  // Null is bound without a type and before the description below, so a null does not need the
  // item described.
  if (param->GetItemNull(row)) {
    BindValue(dest, Variant::Null(), dtUnknown, dtUnknown, nullptr, false);
    return;
  }
  // The type is decoded for the first value that is not null and kept in the item, so later rows
  // and runs reuse it.
  if (!itemDesc.Described) {
    int32_t length = 0, scale = 0;
    TPgSQLTypes::DecodeTypeLength(itemDesc.TypeOid, itemDesc.TypeModifier, length, scale);
    itemDesc.Scale = scale;
    int32_t size = 0;
    FUsedConnection->GetTypes()->DetectDataType(itemDesc.TypeOid, nullptr, itemDesc.DataType,
                                                itemDesc.SubDataType, length, itemDesc.Length, itemDesc.Scale,
                                                size, itemDesc.Fixed, itemDesc.ObjectType, true, true, true,
                                                false, false, false, true, false);
    itemDesc.Size = size;
    itemDesc.Described = true;
  }
  BindValue(dest, param->GetItemValue(row), itemDesc.DataType, itemDesc.SubDataType,
            itemDesc.ObjectType.Get(), itemDesc.FormatCode == 1);
}

// Can be repeated freely: below csBound there is nothing to close. The statement itself stays
// prepared.
void TPgSQLCommand::PerformClosePortal() {
  if (GetCursorState() < csBound) return;
  TZelwire* used = GetProtocol();
  if (used && Statement()) used->CloseStmt(Statement());
  SetCursorState(csPrepared);
}

void TPgSQLCommand::UpdateRowsAffected() {
  // A SELECT reports 0 here, whatever number of rows it returns.
  FRowsAffected = GetParsedSQLType() == qtSelect ? 0 : GetProtocol()->GetRowsAffected(*Statement());
}

void TPgSQLCommand::Close() { PerformClosePortal(); }

// ---- unprepare

void TPgSQLCommand::Unprepare() {
  if (!NativeCursor() && !FNativePreparation) return;
  try {
    ResetParams();
    // The block statement of a batch lives as long as this one is prepared.
    if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
    if (GetPrepared()) InternalUnprepare();
    FExplicitlyPrepared = false;
  } catch (...) {
    try {
      // A borrowed connection is returned after the statement on it has been dropped, here and on
      // the normal path below. The false argument commits its transaction.
      ReleaseFetchConnection(false);
    } catch (...) {
    }
    TVqCommand::Unprepare();
    throw;
  }
  ReleaseFetchConnection(false);
  TVqCommand::Unprepare();
}

void TPgSQLCommand::InternalUnprepare() {
  TZelwire* protocol = LockProtocol();
  try {
    // The portal is closed before the statement it was bound from. The local statement is freed on
    // both paths, even when the server reports an error.
    PerformClosePortal();
    if (!FUseSimpleProtocol) PerformUnprepare();
    FCursorRef->FreeStatement();
  } catch (...) {
    FCursorRef->FreeStatement();
    UnlockProtocol(protocol);
    throw;
  }
  UnlockProtocol(protocol);
}

void TPgSQLCommand::PerformUnprepare() {
  const TPgSQLStatementRef& stmt = Statement();
  if (!stmt || !stmt->FPrepared) return;
  // Cleared before the call, so a failed attempt is not sent a second time.
  stmt->FPrepared = false;
  TZelwire* used = GetProtocol();
  if (used && !FUseSimpleProtocol) used->UnPrepareStmt(stmt);
}

}  // namespace zel
