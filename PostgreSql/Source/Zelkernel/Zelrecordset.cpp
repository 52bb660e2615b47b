/*
 * Turns the rows a PostgreSQL statement returns into record blocks, from preparing the command to
 * copying and comparing field values. Preparing picks the cursor to read from, describing turns
 * its columns into fields, and after execution rows arrive block by block, with a callback storing
 * each column value in its record. These steps share the fetch flags and the command's cursor
 * state, which tell whether rows are still pending on the connection; pending rows are drained
 * before an active record set closes. Numerics, timestamps, geometry and similar values live as
 * reference-counted objects whose handles sit in the record slots.
 */
#include "Zelkernel/Zelrecordset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "Zelgeo/Zelgeo.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zeltypes/CursorValues.h"
#include "Zeltypes/DateTimeValues.h"
#include "Zeltypes/GeometricValues.h"
#include "Zeltypes/IntervalValue.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/NumericValue.h"
#include "Zeltypes/RowValues.h"
#include "access/KdConsts.h"
#include "access/VqMemUtils.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Value objects the record keeps one reference of, over the layer's blobs.
bool IsPgValueType(uint16_t t) {
  // Cursors and large objects are listed too, but CreateComplexField tests for those two first, so
  // there they never reach CreatePgValueObject.
  switch (t) {
    case dtObject:
    case dtCursor:
    case dtPgNumeric:
    case dtPgSingleNumeric:
    case dtPgLargeObject:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgInterval:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
    case dtZelgeo: return true;
    default: return false;
  }
}

// Kinds whose value the application sees as the object's text.
bool IsShownAsText(uint16_t t) {
  // Rows, cursors and large objects are left out. CopyComplexField adds dtObject by itself,
  // because a row needs its own copy although it is not shown as text.
  switch (t) {
    case dtPgNumeric:
    case dtPgSingleNumeric:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgInterval:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
    case dtZelgeo: return true;
    default: return false;
  }
}

// Wide kinds are counted in two-byte characters, so ReceiveFetchBuffer doubles their sizes to get
// bytes.
bool IsWide(uint16_t t) { return t == dtWideString || t == dtExtWideString; }

// Kinds whose slot points into the string heap.
bool IsHeapString(uint16_t t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

}  // namespace

TPgSQLRecordSet::TPgSQLRecordSet() {
  FFetchAll = true;
  FFetchRows = 25;
  // The callback captures this object, so no fetch may outlive the record set. Direct fetches,
  // reads from the stream and draining all use this one callback; draining passes it a null block.
  FFieldProc = [this](TPgBufferProvider& source, int32_t size, void* block, int32_t row, int32_t column) {
    ReceiveFetchBuffer(source, size, block, row, column);
  };
}

// Close leaves an explicitly prepared statement alone, so that one is unprepared here. Exceptions
// are swallowed because one that escaped a destructor would end the program.
TPgSQLRecordSet::~TPgSQLRecordSet() {
  try {
    Close();
    if (FPrepared) Unprepare();
  } catch (...) {
  }
}

// Gives null when there is no command, so code that can run without one has to test the result.
TPgSQLConnection* TPgSQLRecordSet::UsedConnection() const {
  TPgSQLCommand* cmd = GetPgCommand();
  return cmd ? cmd->GetUsedConnection() : nullptr;
}

// Usable only once InitFetchCursor has chosen a cursor that has a statement. SetProp can be called
// earlier than that, so it tests both before coming here.
TPgSQLStatement& TPgSQLRecordSet::FetchStatement() const {
  ZEL_ASSERT(FFetchCursor && FFetchCursor->GetStmtHandle());
  return *FFetchCursor->GetStmtHandle();
}

// ---- properties

bool TPgSQLRecordSet::SetProp(int id, const Variant& value) {
  TPgSQLCommand* cmd = GetPgCommand();
  switch (id) {
    case prFetchRows: {
      // The base class takes the value first, because FFetchRows is read right afterwards to bring
      // an existing statement and its prefetch size up to date.
      bool handled = TVqRecordSet::SetProp(id, value);
      if (FFetchCursor && FFetchCursor->GetStmtHandle()) {
        FetchStatement().FFetchSize = FFetchRows;
        CalcPrefetchRows(FetchStatement());
      }
      return handled;
    }
    case prPrefetchRows:
      if (value.AsInteger() != FPrefetchRows) {
        FPrefetchRows = value.AsInteger();
        if (FFetchCursor && FFetchCursor->GetStmtHandle()) CalcPrefetchRows(FetchStatement());
      }
      return true;
    case prCommandTimeout:
    case prSimpleQueryExecute:
    case prOIDAsInt:
    case prFieldsAsText:
    case prUseParamTypes:
      ZEL_ASSERT(cmd);
      if (id == prFieldsAsText) {
        cmd->FFieldsAsText = value.AsBoolean();
        return true;
      }
      return cmd->SetProp(id, value);
    case prCacheBlobs: FCacheBlobs = value.AsBoolean(); return true;
    case prDeferredBlobRead: FDeferredBlobRead = value.AsBoolean(); return true;
    case prCursorAsString: FCursorAsString = value.AsBoolean(); return true;
    case prUnknownAsString: FUnknownAsString = value.AsBoolean(); return true;
    case prCursorWithHold:
      if (value.AsBoolean() != FCursorWithHold) {
        // The statement is dropped before the flag changes, so the next one is prepared and
        // executed under the new setting. Setting the value it already has keeps the prepared
        // statement.
        Unprepare();
        FCursorWithHold = value.AsBoolean();
      }
      return true;
    case prDistinctParams:
      ZEL_ASSERT(cmd);
      if (value.AsBoolean() != cmd->FDistinctParams) {
        // As with the hold setting, only a real change costs the prepared statement, and it is
        // dropped while the command still has the old value.
        Unprepare();
        cmd->SetProp(id, value);
      }
      return true;
    default: return TVqRecordSet::SetProp(id, value);
  }
}

bool TPgSQLRecordSet::GetProp(int id, Variant& value) const {
  TPgSQLCommand* cmd = GetPgCommand();
  switch (id) {
    case prCommandTimeout:
      ZEL_ASSERT(cmd);
      value = Variant(cmd->FCommandTimeout);
      return true;
    case prSimpleQueryExecute:
      ZEL_ASSERT(cmd);
      // There is no separate flag to read back: the property is true exactly when the command is
      // forced to protocol 2.0.
      value = Variant(cmd->FForcedProtocol == TProtocolVersion::pv20);
      return true;
    case prOIDAsInt:
      ZEL_ASSERT(cmd);
      value = Variant(cmd->FOIDAsInt);
      return true;
    case prUseParamTypes:
      ZEL_ASSERT(cmd);
      value = Variant(cmd->FUseParamTypes);
      return true;
    case prDistinctParams:
      ZEL_ASSERT(cmd);
      value = Variant(cmd->FDistinctParams);
      return true;
    case prFieldsAsText:
      ZEL_ASSERT(cmd);
      value = Variant(cmd->FFieldsAsText);
      return true;
    case prCacheBlobs: value = Variant(FCacheBlobs); return true;
    case prDeferredBlobRead: value = Variant(FDeferredBlobRead); return true;
    case prUnknownAsString: value = Variant(FUnknownAsString); return true;
    case prCursorWithHold: value = Variant(FCursorWithHold); return true;
    default: return TVqRecordSet::GetProp(id, value);
  }
}

// ---- prepare and fetch cursor

void TPgSQLRecordSet::Prepare() {
  // A prepare that runs inside Open does not count as explicit. Close relies on this to decide
  // whether the statement is dropped with the rows or kept for the next Open.
  if (!FOpening) FExplicitlyPrepared = true;
  TVqRecordSet::Prepare();
}

void TPgSQLRecordSet::InternalPrepare() {
  // The command is tied to this record set before the base class prepares it, and the fetch cursor
  // is chosen only afterwards, when the command has been prepared.
  if (TPgSQLCommand* cmd = GetPgCommand()) cmd->SetRecordSet(this);
  TVqRecordSet::InternalPrepare();
  InitFetchCursor();
}

void TPgSQLRecordSet::InitFetchCursor() {
  TPgSQLCommand* cmd = GetPgCommand();
  FFetchCursor = nullptr;
  // A function that returns cursors: the rows are those of the first one.
  if (cmd->NativeCursor() && cmd->FOutParamsCount > 0) {
    bool hasCursorOut = false;
    for (int i = 0; i < cmd->Params().Count() && !hasCursorOut; ++i) {
      TParamDesc* p = cmd->Params()[i];
      hasCursorOut = p->GetParamType() >= pdOutput && p->GetDataType() == dtCursor;
    }
    if (hasCursorOut) {
      // The cursors exist only after the function has run, so preparing executes it here unless
      // that has already happened. The command is then switched to the first returned cursor and
      // prepared again for that cursor's rows.
      if (cmd->GetCursorState() < csExecuted) cmd->Execute();
      if (TPgCursor* cursor = cmd->GetFirstCursor()) {
        cmd->SetCursor(cursor);
        cmd->Prepare();
        FFetchCursor = cursor;
      }
    }
  }
  // This is the ordinary case, and also the fallback when the function handed back no cursor: rows
  // are read from the command's own cursor.
  if (!FFetchCursor) FFetchCursor = cmd->GetCursorRef();
  // With the simple protocol the statement runs on describe: a cursor
  // someone else opened delivers rows.
  if (cmd->FUseSimpleProtocol)
    cmd->FCommandType = 2;
  else
    SetCommandType();
}

void TPgSQLRecordSet::SetCommandType() {
  TPgSQLCommand* cmd = GetPgCommand();
  // 2 stands for a command that returns rows and 1 for one that does not, while InternalUnPrepare
  // sets 0. CreateFieldDescs raises an error and FetchBlock returns no rows unless the value is 2.
  cmd->FCommandType = cmd->RowsReturn() ? 2 : 1;
}

void TPgSQLRecordSet::InternalUnPrepare() {
  TPgSQLCommand* cmd = GetPgCommand();
  // Catalog rows read at prepare go back to the connection.
  if (FExtFieldsInfoState.NeedInfo == TNeedExtFieldsInfo::efiOnPrepare) ReleaseExtFieldsInfo();
  if (cmd) {
    cmd->Unprepare();
    // The cursor read from (one a function returned, or a batch's) is let
    // go; the command's own statement goes too.
    if (!cmd->NativeCursor()) {
      cmd->SetCursor(nullptr);
      cmd->Unprepare();
    }
  }
  FFetchCursor = nullptr;
  if (cmd) cmd->FCommandType = 0;
  // Cleared so that a later prepare made by Open counts as implicit and is undone again by Close.
  FExplicitlyPrepared = false;
}

// ---- field descriptions

void TPgSQLRecordSet::CreateFieldDescs() {
  TPgSQLCommand* cmd = GetPgCommand();
  uint8_t state = cmd->GetCursorState();
  // Remembers that the prepare was made only for this description. It is undone on the way out,
  // also when an error is raised below, unless the command was executed meanwhile and its rows are
  // still to be read.
  bool preparedHere = false;
  if (state < csPrepared) {
    InternalPrepare();
    preparedHere = true;
  }
  if (cmd->FUseSimpleProtocol && cmd->GetCursorState() < csExecuted) {
    if (cmd->GetParsedSQLType() == qtSimpleOnly) return;
    // The simple protocol has no describe step of its own, so the columns are known only after
    // running the statement. The flag keeps ExecCommand from calling FAfterExecute for this run,
    // and it must be reset on failure as well.
    FDescribeExecute = true;
    try {
      ExecCommand(1, 0);
    } catch (...) {
      FDescribeExecute = false;
      throw;
    }
    FDescribeExecute = false;
  }
  if (cmd->FCommandType != 2) {
    if (preparedHere) InternalUnPrepare();
    throw Exception(LoadResString(SNotRows));
  }
  TPgSQLItemDescs items;
  cmd->GetProtocol()->DescribeFields(FetchStatement(), items);
  // Maps the server's column index to an index in FFields. An entry left at -1 makes
  // ReceiveFetchBuffer read the value and drop it.
  FActualFields.assign(items.Length(), -1);
  for (size_t i = 0; i < items.Length(); ++i) {
    const TPgSQLItemDesc& item = items[i];
    auto* field = static_cast<TPgSQLFieldDesc*>(CreateFieldDesc());
    std::unique_ptr<TFieldDesc> owner(field);
    field->Name = item.FieldName;
    field->ActualName = item.FieldName;
    field->FieldNo = FieldCount() + 1;
    field->FTableOID = item.TableOid;
    field->FTableCol = item.TableCol;
    // Computed columns come with no table, and PostgreSQL numbers its system columns below zero,
    // so neither kind counts as a table column.
    field->IsTableColumn = item.TableOid != 0 && item.TableCol > 0;
    DescribeFieldDesc(*field, item);
    field->ActualFieldNo = int32_t(i);
    // Taken before the push, so the count is the index this field is about to get. The two indexes
    // drift apart once a composite column adds child fields: if column 0 brings two attributes,
    // column 1 is found at index 3.
    FActualFields[i] = FieldCount();
    FFields.push_back(std::move(owner));
    if (field->DataType == dtObject && field->ObjectType) InitObjectFields(field->ObjectType.Get(), field);
  }
  try {
    RequestExtFieldsInfo();
  } catch (...) {
    if (preparedHere && cmd->GetCursorState() < csExecuted) InternalUnPrepare();
    throw;
  }
  if (preparedHere && cmd->GetCursorState() < csExecuted) InternalUnPrepare();
}

void TPgSQLRecordSet::DescribeFieldDesc(TPgSQLFieldDesc& field, const TPgSQLItemDesc& item) {
  TPgSQLCommand* cmd = GetPgCommand();
  TPgSQLConnection* used = UsedConnection();
  int32_t dbLength = 0, scale = 0;
  // Length and scale are decoded from the type modifier first, because both the converter lookup
  // and the type detection take them as input.
  TPgSQLTypes::DecodeTypeLength(item.TypeOid, item.TypeModifier, dbLength, scale);
  const TFetchConverter* converter =
      GetMapFetchConverter(item.FieldName, int32_t(item.TypeOid), dbLength, scale);
  uint16_t dataType = dtUnknown, subDataType = dtUnknown;
  int32_t length = 0, size = 0;
  bool fixed = false;
  TSharedRef<TObjectType> objectType;
  used->GetTypes()->DetectDataType(item.TypeOid, converter, dataType, subDataType, dbLength, length, scale,
                                   size, fixed, objectType, FLongStrings, FFlatBuffers, cmd->FOIDAsInt,
                                   cmd->FEnableBCD, cmd->FEnableFMTBCD, FCursorAsString, FUnknownAsString,
                                   cmd->FFieldsAsText);
  // A system column named oid holds row identities, not large objects: it
  // is read as the integer it is.
  if (SameText(item.FieldName, "OID") && item.TableCol < 0 && dataType == dtPgLargeObject) {
    // Detection is repeated from a zero scale with the OID-as-integer argument forced to true,
    // whatever the command's own setting is. Every result of the first call that matters is
    // written again before the field is filled in.
    scale = 0;
    used->GetTypes()->DetectDataType(item.TypeOid, converter, dataType, subDataType, dbLength, length, scale,
                                     size, fixed, objectType, FLongStrings, FFlatBuffers, true,
                                     cmd->FEnableBCD, cmd->FEnableFMTBCD, FCursorAsString, FUnknownAsString,
                                     cmd->FFieldsAsText);
  }
  field.DBType = int32_t(item.TypeOid);
  field.DBLength = dbLength;
  field.DBScale = scale;
  // The format the value arrives in is the one asked for in the Bind (the
  // simple protocol and protocol 2.0 send text).
  field.FIsTextMode = item.FormatCode == 0;
  field.DataType = dataType;
  field.SubDataType = subDataType;
  field.Size = size;
  field.Length = int32_t(int16_t(length));
  field.Scale = int16_t(scale);
  field.Fixed = fixed;
  field.ObjectType = objectType;
}

// ---- execution

void TPgSQLRecordSet::CalcPrefetchRows(TPgSQLStatement& stmt) const {
  int32_t n = 0;
  // Only ordinary record sets prefetch, and a negative setting turns it off. Zero means automatic,
  // which is the fetch size capped at 50: 25 rows per fetch prefetch 25, 100 rows per fetch
  // prefetch 50. A positive setting is used as it is.
  if (FRecordSetKind == rkOrdinary && FPrefetchRows >= 0) {
    if (FPrefetchRows == 0)
      n = FFetchRows >= 51 ? 50 : FFetchRows;
    else
      n = FPrefetchRows;
  }
  stmt.FPrefetchSize = n;
}

void TPgSQLRecordSet::ExecCommand(int iters, int offset) {
  TPgSQLCommand* cmd = GetPgCommand();
  cmd->SetRecordSet(this);
  cmd->PrepareFetchConnection();
  // The statement has already run, for instance to describe its fields under the simple protocol.
  // Its rows are still waiting, so it must not be executed a second time.
  if (cmd->GetCursorState() >= csExecuted && FFetchCursor) return;
  bool preparedHere = false;
  if (!FPrepared && !cmd->GetPrepared()) {
    InternalPrepare();
    preparedHere = true;
  }
  TPgSQLStatement& stmt = FetchStatement();
  stmt.FWithHold = FCursorWithHold;
  // Rows come in portions only if the caller does not want all of them and the command needs no
  // reader. Otherwise the statement is set to deliver everything, with no row limit and no
  // prefetch. This has to be settled before Execute.
  if (!IsFetchAll() && !cmd->NeedReader()) {
    stmt.FFetchAll = false;
    stmt.FFetchSize = FFetchRows;
    CalcPrefetchRows(stmt);
  } else {
    stmt.FFetchAll = true;
    stmt.FFetchSize = 0;
    stmt.FPrefetchSize = 0;
  }
  try {
    cmd->Execute(iters, offset);
    // Under the simple protocol the type was only assumed to be 2 when preparing. Now that the
    // statement has run, the command can tell whether it returns rows.
    if (cmd->FUseSimpleProtocol) SetCommandType();
    // A batch whose rows a RETURNING clause handed back: they are read from
    // the batch command's cursor.
    if (TPgSQLCommand* batch = cmd->TakeBatchRowsSource()) {
      cmd->FCommandType = 2;
      cmd->FForcedProtocol = batch->FForcedProtocol;
      cmd->FUseSimpleProtocol = batch->FUseSimpleProtocol;
      cmd->SetCursor(batch->GetCursor());
      InitFetchCursor();
    }
    // Without rows there is nothing to fetch, so the command is let go at once: unprepared if this
    // call prepared it, otherwise only closed so that it can be executed again.
    if (cmd->FCommandType != 2) {
      if (preparedHere)
        InternalUnPrepare();
      else
        cmd->Close();
    }
  } catch (...) {
    if (preparedHere) {
      // An error while cleaning up is swallowed, so the caller gets the one that made the
      // execution fail.
      try {
        InternalUnPrepare();
      } catch (...) {
      }
    }
    throw;
  }
  if (!FDescribeExecute && cmd->FAfterExecute) cmd->FAfterExecute(true);
}

void TPgSQLRecordSet::ExecFetch(bool disableInitFields) {
  // Resets the fetch state for a new run. FAllRowsPrefetched starts as true because FetchBlock
  // takes false to mean that the result has ended; with no prefetch at all it must go on asking
  // the server.
  FIsFetchStart = true;
  FPrefetchedRowCount = 0;
  FAllRowsPrefetched = true;
  FNoFetchData = false;
  FReaderRunning = false;
  TPgSQLCommand* cmd = GetPgCommand();
  cmd->SetRecordSet(this);
  try {
    cmd->PrepareFetchConnection();
    TVqRecordSet::ExecFetch(disableInitFields);
  } catch (...) {
    try {
      // The base class fetches over the connection obtained just before, so a failure has to give
      // it back. An error from releasing it does not replace the first one.
      cmd->ReleaseFetchConnection(true);
    } catch (...) {
    }
    throw;
  }
}

// ---- fetch

bool TPgSQLRecordSet::FieldsAreText() const {
  // Child fields are skipped, since their values arrive inside the parent's. One binary column is
  // enough for false, and a record set without fields gives true.
  for (int i = 0; i < FieldCount(); ++i)
    if (auto* f = dynamic_cast<const TPgSQLFieldDesc*>(GetField(i)); f && !f->HasParent() && !f->FIsTextMode)
      return false;
  return true;
}

void TPgSQLRecordSet::ReadPendingRows(TPgCursor* cursor) {
  TZelwire* protocol = GetPgCommand()->GetProtocol();
  TPgSQLStatementRef stmt = cursor ? cursor->GetStmtHandle() : nullptr;
  if (!protocol || !stmt) return;
  // Moves the rows still coming over the wire into memory until the protocol leaves its fetching
  // state. A pass that brings no rows does not end the loop; only the state does.
  while (protocol->GetProtocolState() == TPgProtocolState::psStmtFetching) {
    TBlockHeader* block = AllocBlock(uint16_t(FFetchRows));
    int rows = 0;
    try {
      rows = protocol->FetchStmt(stmt, FFetchRows, 0, block, FFieldProc);
    } catch (...) {
      // The block belongs to this method until AppendBlockItems takes it over, so it is freed here
      // on an error and below when it stayed empty.
      FreeBlock(block);
      throw;
    }
    if (rows == 0) {
      FreeBlock(block);
      continue;
    }
    AppendBlockItems(block, uint16_t(rows));
  }
}

void TPgSQLRecordSet::Prefetch(TZelwire* protocol, TPgSQLStatement& stmt) {
  FPrefetchedRowCount = stmt.ReadStream().PrefetchStmt(protocol);
  // True means the prefetch got as many rows as it asked for, so more may follow. With a prefetch
  // size of 50, getting 50 gives true, while getting 30 gives false and FetchBlock stops once
  // those 30 are handed out.
  FAllRowsPrefetched = FPrefetchedRowCount >= stmt.FPrefetchSize;
}

int TPgSQLRecordSet::FetchBlock(TBlockHeader* block, bool) {
  TPgSQLCommand* cmd = GetPgCommand();
  TZelwire* protocol = cmd->GetProtocol();
  if (!FFetchCursor || !FFetchCursor->GetStmtHandle() || cmd->FCommandType != 2) return 0;
  TPgSQLStatementRef stmtRef = FFetchCursor->GetStmtHandle();
  TPgSQLStatement& stmt = *stmtRef;
  TPgSQLReadStream& stream = stmt.ReadStream();
  // The server has nothing more for this result: asking again would run the
  // portal anew.
  if (!FIsFetchStart && FNoFetchData) return 0;
  int rows = 0;
  if (FIsFetchStart) {
    FIsFetchStart = false;
    // The first block is read straight from the protocol. Only when more rows are to come is the
    // stream attached, so that it starts after the rows already taken.
    rows = protocol->FetchStmt(stmtRef, FFetchRows, 0, block, FFieldProc);
    FNoFetchData = protocol->NoData(stmt) || FRecordSetKind == rkFirstBlockOnly;
    if (!FNoFetchData) {
      stream.Reset(protocol);
      stream.SetClientEncoding(*protocol->GetNet());
      if (cmd->NeedReader()) {
        // The prefetch has to be finished before the reader starts, because both work on the same
        // stream.
        if (stmt.FPrefetchSize >= 1) Prefetch(protocol, stmt);
        protocol->GetReader().Run(&stream);
        FReaderRunning = true;
      } else if (stmt.FPrefetchSize >= 1) {
        Prefetch(protocol, stmt);
      }
    }
  } else if (FReaderRunning) {
    rows = stream.FetchStmt(protocol, FFetchRows, block, FFieldProc);
    // An error the reader ran into while filling the stream is brought out here, in the call that
    // asks for the rows.
    protocol->GetReader().CheckLastError();
    // The reader may have met the last row long before it is handed out, so the result ends only
    // when the stream is empty as well.
    FNoFetchData = stream.GetIsLastRow() && !stream.HasData();
  } else {
    if (FPrefetchedRowCount > 0) {
      // Prefetched rows are handed out first. With 25 rows per fetch and 10 prefetched, 10 come
      // from the stream, and the protocol is then asked to go on filling the same block after row
      // 10. The count it returns replaces rows, so it stands for the whole block.
      int32_t n = std::min<int32_t>(FPrefetchedRowCount, FFetchRows);
      rows = stream.FetchStmt(protocol, n, block, FFieldProc);
      FPrefetchedRowCount -= rows;
    }
    if (FPrefetchedRowCount <= 0) {
      if (!FAllRowsPrefetched) {
        // The last prefetch fell short of its size, so the server has no more rows, and with these
        // handed out the result is finished.
        FNoFetchData = true;
      } else if (rows < FFetchRows) {
        rows = protocol->FetchStmt(stmtRef, FFetchRows, rows, block, FFieldProc);
        FNoFetchData = protocol->NoData(stmt) || FRecordSetKind == rkFirstBlockOnly;
        if (!FNoFetchData && stmt.FPrefetchSize >= 1) {
          // The mark left by the previous prefetch is cleared first, so that it is not taken for
          // the end of the rows about to be read.
          stream.SetIsLastRow(false);
          Prefetch(protocol, stmt);
        }
      } else {
        // The prefetched rows filled the block exactly, as with 25 prefetched and 25 per fetch.
        // The server is not asked now; the next call finds nothing prefetched and does it.
        FNoFetchData = false;
      }
    }
  }
  // While further result sets are waiting the cursor state stays as it is, which lets FetchAll go
  // on to the next one.
  if (FNoFetchData && !protocol->HasMoreResultSets()) cmd->SetCursorState(csFetched);
  return rows;
}

void TPgSQLRecordSet::ReceiveFetchBuffer(TPgBufferProvider& source, int32_t size, void* block, int32_t row,
                                         int32_t column) {
  if (!block) {
    // Rows read only to be dropped.
    if (size > 0) source.ReadStringAsBytes(size);
    return;
  }
  int32_t index = column < int32_t(FActualFields.size()) ? FActualFields[size_t(column)] : -1;
  if (index < 0) {
    if (size > 0) source.ReadStringAsBytes(size);
    return;
  }
  auto* field = static_cast<TPgSQLFieldDesc*>(FFields[size_t(index)].get());
  uint8_t* rec = RecordOf(static_cast<TBlockHeader*>(block), row);
  // The protocol sends a negative size for NULL and no bytes after it. An empty value has size 0
  // and is stored as a value, not as NULL.
  if (field->ActualFieldNo < 0 || size < 0) {
    if (size > 0) source.ReadStringAsBytes(size);
    SetNull(field, rec, true);
    return;
  }
  TPgSQLConnection* used = UsedConnection();
  bool trim = field->Fixed && GetPgCommand()->FTrimFixedChar;
  int16_t format = field->FIsTextMode ? 0 : 1;
  uint16_t t = field->DataType;
  // Heap strings are kept out although they are complex fields: their slot points into the string
  // heap, so room has to be reserved through BeginFieldWrite first.
  if (field->InRecordComplex && !IsHeapString(t)) {
    // The value object (or blob) the record was made with takes the value.
    TPgTextConverter::ReadColumn(source, size, FieldSlot(field, rec), format, t, field->SubDataType, trim,
                                 used, -1, field->Name);
    // The null flags follow the field data in the record, one byte per field. The object is filled
    // in place, so the flag has to be cleared by hand.
    rec[FDataSize + field->NullIndex] = 0;
    return;
  }
  // Reserves one two-byte character for each received byte and one more: 5 bytes for a wide field
  // ask for (5 + 1) * 2 = 12 bytes. Other kinds ask for just the received size.
  uint32_t wanted = IsWide(t) ? uint32_t(size + 1) * 2 : uint32_t(size);
  uint32_t capacity = 0;
  uint8_t* dest = BeginFieldWrite(field, rec, wanted, capacity);
  int32_t readSize = size;
  TPgTextConverter::ReadColumn(source, readSize, dest, format, t, field->SubDataType, trim, used,
                               int32_t(capacity), field->Name);
  uint32_t len = 0;
  if (HasValueLen(t))
    len = IsWide(t) ? uint32_t(readSize) * 2 : uint32_t(readSize);
  else
    len = uint32_t(field->Size);
  FinishFieldWrite(field, rec, len);
}

void TPgSQLRecordSet::ProcessFetchedBlock(TBlockHeader* block, bool) {
  // Contents are read ahead only if they may be cached and reading was not deferred. Otherwise the
  // record holds just the large object itself.
  if (FDeferredBlobRead || !FCacheBlobs) return;
  bool anyLob = false;
  for (auto& f : FFields) anyLob = anyLob || (f->DataType == dtPgLargeObject && !f->HasParent());
  if (!anyLob) return;
  // Fetching all, the contents are read once the last block is in.
  if (IsFetchAll() && GetPgCommand()->GetCursorState() != csFetched) return;
  // When fetching all, the calls for earlier blocks returned without reading anything, so the walk
  // starts at the first block. In portions, only the block that just arrived is new.
  for (TBlockHeader* b = IsFetchAll() ? FirstBlock() : block; b; b = b->Next)
    for (int row = 0; row < b->UsedItems; ++row) {
      const uint8_t* rec = RecordOf(b, row);
      for (auto& f : FFields) {
        if (f->DataType != dtPgLargeObject || f->HasParent()) continue;
        auto* lo = dynamic_cast<TPgSQLLargeObject*>(GetFieldObject(f.get(), rec));
        if (lo && lo->IsCreated()) lo->ReadBlob();
      }
    }
}

bool TPgSQLRecordSet::ProcessFetchedException(const Exception& e) {
  auto* pgError = dynamic_cast<const EPgError*>(&e);
  if (!pgError) return false;
  TPgSQLCommand* cmd = GetPgCommand();
  // Marked as fetched before closing, because the failed statement has no rows left to wait for.
  // False is returned for errors that did not come from the server, so the caller deals with
  // those; a failure to close is ignored in favour of the server's error.
  cmd->SetCursorState(csFetched);
  try {
    cmd->Close();
  } catch (...) {
  }
  if (TPgSQLConnection* used = UsedConnection()) used->ProcessInternalException(*pgError);
  return true;
}

void TPgSQLRecordSet::DoBeforeFetch(bool& cancel) {
  TVqRecordSet::DoBeforeFetch(cancel);
  // Cancelling leaves rows pending on the connection, so they are read and dropped before it can
  // be used for anything else.
  if (cancel) Drain();
}

void TPgSQLRecordSet::Open() {
  // Set for the whole of the opening: Prepare then does not count as explicit, and FetchAll leaves
  // loading the extra field information to this method. It has to be reset on failure too.
  FOpening = true;
  try {
    TVqRecordSet::Open();
    // Information left for after the rows, once the connection is free.
    if (!FReaderRunning) LoadExtFieldsInfo();
  } catch (...) {
    FOpening = false;
    ReleaseExtFieldsInfo();
    throw;
  }
  FOpening = false;
}

void TPgSQLRecordSet::Close() {
  TPgSQLCommand* cmd = GetPgCommand();
  if (cmd && FActive) {
    uint8_t state = cmd->GetCursorState();
    // The command ran but not all its rows were read. They must be off the connection before the
    // base class closes the record set, as Drain does its reading only while FActive is set.
    if (state >= csExecuted && state < csFetched) Drain();
  }
  ReleaseExtFieldsInfo();
  TVqRecordSet::Close();
  // A statement prepared by Open goes with the rows. One the application prepared stays, together
  // with its fetch connection, so the next Open can use it without preparing again.
  if (FPrepared && !FExplicitlyPrepared) Unprepare();
  if (cmd && !FPrepared) {
    try {
      cmd->ReleaseFetchConnection(false);
    } catch (...) {
    }
  }
}

void TPgSQLRecordSet::Drain() {
  TPgSQLCommand* cmd = GetPgCommand();
  TZelwire* protocol = cmd->GetProtocol();
  if (FReaderRunning) {
    // The reader has to stop before this method reads from the same connection, or both would take
    // parts of the same rows.
    protocol->GetReader().Stop();
    FReaderRunning = false;
  }
  TPgSQLStatementRef stmt = FFetchCursor ? FFetchCursor->GetStmtHandle() : nullptr;
  if (stmt && protocol && FActive) {
    stmt->ReadStream().Reset(protocol);
    while (!protocol->NoData(*stmt)) {
      // The null block makes ReceiveFetchBuffer drop each value. Leaving the loop when no rows
      // arrive keeps it from spinning if the end of data is never reported.
      if (protocol->FetchStmt(stmt, FFetchRows, 0, nullptr, FFieldProc) == 0) break;
    }
    FNoFetchData = true;
  }
  cmd->SetCursorState(csFetched);
  if (!FPrepared) {
    cmd->Close();
  }
}

void TPgSQLRecordSet::FetchAll() {
  TPgSQLCommand* cmd = GetPgCommand();
  if (!cmd || !FActive) return;
  uint8_t state = cmd->GetCursorState();
  // Only an executed or partly fetched cursor is handled here. In other states, including a nested
  // call while csFetchingAll is set, the base class does the work.
  if (state != csExecuted && state != csFetching) {
    TVqRecordSet::FetchAll();
    return;
  }
  cmd->SetCursorState(csFetchingAll);
  for (;;) {
    while (!FNoFetchData && Fetch(false)) {
    }
    TPgSQLConnection* used = UsedConnection();
    TZelwire* protocol = cmd->GetProtocol();
    if (FNoFetchData && used && used->GetConnected() && protocol && protocol->HasMoreResultSets()) {
      // The next result set replaces the rows of this one.
      ClearData();
      ClearFields();
      // The flag still says that the previous result set is used up. After it is cleared and the
      // fields are described anew, FIsFetchStart sends the next fetch straight to the protocol.
      // With two result sets, the records left at the end are those of the second.
      FetchStatement().FNoData = false;
      CreateFieldDescs();
      InitFields();
      FIsFetchStart = true;
      FNoFetchData = false;
      FFetched = false;
      continue;
    }
    break;
  }
  // A cursor that became inactive during the fetch is left so, rather than being put back into a
  // state that implies a result.
  if (cmd->GetCursorState() != csInactive) cmd->SetCursorState(csFetched);
  FFetched = true;
  if (!FOpening) LoadExtFieldsInfo();
}

// ---- complex fields

bool TPgSQLRecordSet::IsBlobDataType(uint16_t dataType) const {
  return dataType == dtPgLargeObject || TVqRecordSet::IsBlobDataType(dataType);
}

bool TPgSQLRecordSet::IsSharedObjectDataType(uint16_t dataType) const {
  return IsBlobDataType(dataType) || IsObjectDataType(dataType) || IsPgValueType(dataType);
}

void TPgSQLRecordSet::CreateComplexField(uint8_t* recBuf, const TFieldDesc* field) {
  uint16_t t = field->DataType;
  // An object factory set by the application is asked first. Its object is used for large objects
  // and cursors, but for the other value kinds it gives way to the one from CreatePgValueObject.
  TSharedObject* obj = FCreateFieldObjectFunc ? FCreateFieldObjectFunc(t) : nullptr;
  if (t == dtPgLargeObject) {
    if (!obj) obj = new TPgSQLLargeObject(UsedConnection());
    if (auto* lo = dynamic_cast<TPgSQLLargeObject*>(obj)) lo->SetCached(FCacheBlobs);
  } else if (t == dtCursor) {
    if (!obj) obj = new TPgRefCursor();
  } else if (IsPgValueType(t)) {
    TSharedObject* made = CreatePgValueObject(t, field->SubDataType, field->ObjectType.Get());
    if (made) {
      // The replaced object's reference is given up here, since nothing else would release it. If
      // no value object was made, the application's one stays.
      if (obj) obj->Release();
      obj = made;
    }
  } else if (!obj) {
    TVqRecordSet::CreateComplexField(recBuf, field);
    return;
  }
  // The reference obtained on creation now belongs to the record, and FreeComplexField gives it
  // up. Without an object the slot is set to null, so it never holds leftover bytes.
  Marshal::WritePtr(FieldSlot(field, recBuf), 0, obj ? obj->GetGCHandle() : nullptr);
}

void TPgSQLRecordSet::FreeComplexField(uint8_t* recBuf, const TFieldDesc* field) {
  // The slot is cleared whoever else still holds the object: a record never
  // points at a reference it gave up.
  TVqRecordSet::FreeComplexField(recBuf, field);
}

// Copies the value into an existing object; the class of the target picks the branch. False means
// that the source is of another kind or that the target's class is not handled, and the target is
// then unchanged.
bool AssignPgValueObject(TSharedObject& to, TSharedObject& from) {
  if (auto* row = dynamic_cast<TPgRow*>(&to)) {
    auto* source = dynamic_cast<TPgRow*>(&from);
    if (!source) return false;
    row->Assign(*source);
  } else if (auto* geometry = dynamic_cast<TZelgeoGeometry*>(&to)) {
    auto* source = dynamic_cast<TZelgeoGeometry*>(&from);
    if (!source) return false;
    geometry->Assign(source);
  } else if (auto* n = dynamic_cast<TPgNumeric*>(&to)) {
    auto* source = dynamic_cast<TPgNumeric*>(&from);
    if (!source) return false;
    n->Assign(*source);
  } else if (auto* ts = dynamic_cast<TCustomPgTimeStamp*>(&to)) {
    auto* source = dynamic_cast<TCustomPgTimeStamp*>(&from);
    // Several kinds share this base class, so the exact classes must match: a date is not assigned
    // to a timestamp. The geometric branch does the same, which keeps a point from being assigned
    // to a box.
    if (!source || typeid(*ts) != typeid(*source)) return false;
    ts->Assign(*source);
  } else if (auto* iv = dynamic_cast<TPgInterval*>(&to)) {
    auto* source = dynamic_cast<TPgInterval*>(&from);
    if (!source) return false;
    iv->Assign(*source);
  } else if (auto* g = dynamic_cast<TPgGeometric*>(&to)) {
    auto* source = dynamic_cast<TPgGeometric*>(&from);
    if (!source || typeid(*g) != typeid(*source)) return false;
    g->Assign(*source);
  } else if (auto* blob = dynamic_cast<TBlob*>(&to)) {
    auto* source = dynamic_cast<TBlob*>(&from);
    if (!source) return false;
    blob->Assign(*source);
  } else {
    return false;
  }
  return true;
}

void TPgSQLRecordSet::CopyComplexField(const uint8_t* source, uint8_t* dest, const TFieldDesc* field) {
  uint16_t t = field->DataType;
  // Text-like values and rows get an object of their own, so that changing the value in one record
  // leaves the other alone. Cursors, large objects, child fields and empty slots go to the base
  // class.
  bool ownCopy = IsShownAsText(t) || t == dtObject;
  TSharedObject* from = ownCopy && !field->HasParent() ? GetFieldObject(field, source) : nullptr;
  if (!from) {
    TVqRecordSet::CopyComplexField(source, dest, field);
    return;
  }
  auto to =
      TSharedRef<TSharedObject>::Adopt(CreatePgValueObject(t, field->SubDataType, field->ObjectType.Get()));
  ZEL_ASSERT(to.Get() != nullptr);
  bool copied = AssignPgValueObject(*to, *from);
  ZEL_ASSERT(copied);
  uint8_t nullFlag = source[FDataSize + field->NullIndex];
  SetFieldObject(field, dest, to.Get());
  // The null flag is written last, so the copy ends with the source's flag whatever SetFieldObject
  // did to it.
  dest[FDataSize + field->NullIndex] = nullFlag;
}

void TPgSQLRecordSet::PutFieldData(const TFieldDesc* field, uint8_t* recBuf, const void* data, uint32_t len) {
  TVqRecordSet::PutFieldData(field, recBuf, data, len);
  switch (field->SubDataType) {
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
    case dtPgTimeTZ: break;
    default: return;
  }
  uint16_t t = field->DataType;
  // Only a negative scale asks for rounding, and only in slots that hold a double counting days.
  if (field->Scale >= 0 || (t != dtTime && t != dtDateTime && t != dtDate)) return;
  // Scale -6 keeps whole seconds, -3 milliseconds, -1 ten microseconds.
  double factor = 86400.0;
  // The value is in days, so 86400 turns it into seconds and each further factor of ten keeps one
  // more decimal. A scale below -6 is treated as -6, so it never rounds more coarsely than to
  // whole seconds.
  for (int i = 6 + std::max<int>(field->Scale, -6); i > 0; --i) factor *= 10.0;
  uint8_t* slot = FieldSlot(field, recBuf);
  double value = Marshal::Read<double>(slot, 0);
  Marshal::Write<double>(slot, 0, std::round(value * factor) / factor);
}

TPgRow* TPgSQLRecordSet::ChildRow(const TFieldDesc* field, const uint8_t* recBuf, String& path) const {
  const TFieldDesc* top = field->ParentField;
  while (top->HasParent()) top = top->ParentField;
  // The attribute path is the field name without the top field's name and the separator:
  // "addr.city" under "addr" drops 4 + 1 characters and leaves "city". The minimum keeps substr
  // from throwing when the name is too short.
  path = field->Name.substr(std::min(field->Name.size(), top->Name.size() + 1));
  if (top->DataType != dtObject || TVqRecordSet::GetNull(top, recBuf)) return nullptr;
  return dynamic_cast<TPgRow*>(GetFieldObject(top, recBuf));
}

bool TPgSQLRecordSet::GetChildFieldIsNull(const TFieldDesc* field, const uint8_t* recBuf) const {
  String path;
  TPgRow* row = ChildRow(field, recBuf, path);
  // A child is null when its row is missing, when the whole row is null or when the attribute
  // itself is null. The order matters, as the attribute can only be asked of an existing row.
  return !row || row->GetIsNull() || row->GetAttrIsNull(path);
}

Variant TPgSQLRecordSet::GetChildFieldValue(const TFieldDesc* field, const uint8_t* recBuf) const {
  String path;
  TPgRow* row = ChildRow(field, recBuf, path);
  return row && !row->GetIsNull() ? row->AttrValueEx(path, false) : Variant::Null();
}

bool TPgSQLRecordSet::GetNull(const TFieldDesc* field, const uint8_t* recBuf) const {
  CheckFetched(recBuf, field);
  if (field->HasParent()) return GetChildFieldIsNull(field, recBuf);
  uint16_t t = field->DataType;
  if (IsShownAsText(t) || t == dtObject) {
    // NULL can be recorded in two places, the record's flag and the value object. The flag is
    // checked first, then an empty slot counts as null, and only then is the object asked.
    if (TVqRecordSet::GetNull(field, recBuf)) return true;
    TSharedObject* obj = GetFieldObject(field, recBuf);
    if (!obj) return true;
    if (t == dtObject) return static_cast<TPgRow*>(obj)->GetIsNull();
    if (t == dtZelgeo) return static_cast<TZelgeoGeometry*>(obj)->GetIsNull();
    if (auto* value = dynamic_cast<TPgSharedObject*>(obj)) return value->GetIsNull();
    return false;
  }
  return TVqRecordSet::GetNull(field, recBuf);
}

Variant TPgSQLRecordSet::GetMappedFieldAsVariant(const TFieldDesc* field, const uint8_t* recBuf) const {
  uint16_t t = field->DataType;
  if (!IsShownAsText(t) || field->HasParent()) return TVqRecordSet::GetMappedFieldAsVariant(field, recBuf);
  // GetNull also reports an empty slot as null, so the object used below is known to exist.
  if (GetNull(field, recBuf)) return Variant::Null();
  TSharedObject* obj = GetFieldObject(field, recBuf);
  if (t == dtZelgeo) return Variant(static_cast<TZelgeoGeometry*>(obj)->GetAsString());
  return Variant(static_cast<TPgSharedObject*>(obj)->GetAsString());
}

namespace {

// Brings results of any size down to -1, 0 or 1, since std::string::compare promises only the
// sign.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int CompareTexts(const String& a, const String& b) { return Sign(a.compare(b)); }

String UpperAscii(String s) {
  for (char& c : s) c = UpCaseAscii(c);
  return s;
}

}  // namespace

// Compares the stored field with the given value, in that order, so a negative result means that
// the field is the smaller one. Text is first parsed into the field's own kind; kinds not handled
// here go to the base class.
int TPgSQLRecordSet::InternalCompareFieldValue(const void* valuePtr, uint32_t valueLen, uint16_t valueType,
                                               const void* dataBuf, uint32_t dataLen, uint16_t fieldType,
                                               uint8_t options) const {
  bool valueIsText = valueType == dtString || valueType == dtExtString;
  auto valueText = [&] { return String(static_cast<const char*>(valuePtr), valueLen); };
  auto fieldObject = [&] { return TSharedObject::GetGCHandleTarget(Marshal::ReadPtr(dataBuf)); };
  // The value object given in place of text (the layer passes the field's
  // own type with it).
  auto valueObject = [&] {
    ZEL_ASSERT(valueType == fieldType);
    return const_cast<TSharedObject*>(static_cast<const TSharedObject*>(valuePtr));
  };
  switch (fieldType) {
    case dtPgNumeric:
    case dtPgSingleNumeric: {
      // NUMERIC values compare by value, not by their text: 9 < 10, 1.50 = 1.5.
      auto* field = dynamic_cast<TPgNumeric*>(fieldObject());
      ZEL_ASSERT(field);
      if (!valueIsText) {
        auto* value = dynamic_cast<TPgNumeric*>(valueObject());
        ZEL_ASSERT(value);
        return TPgNumeric::Compare(*field, *value);
      }
      TSharedRef<TPgNumeric> value = MakeShared<TPgNumeric>(valueText());
      return TPgNumeric::Compare(*field, *value);
    }
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: {
      auto* field = dynamic_cast<TCustomPgTimeStamp*>(fieldObject());
      ZEL_ASSERT(field);
      TSharedRef<TCustomPgTimeStamp> value;
      if (!valueIsText) {
        // The object belongs to the caller, so Share takes a further reference, and dropping the
        // local one at the end leaves the caller's intact. The interval and geometry cases do the
        // same.
        value = TSharedRef<TCustomPgTimeStamp>::Share(dynamic_cast<TCustomPgTimeStamp*>(valueObject()));
        ZEL_ASSERT(value.Get());
      } else if (fieldType == dtPgDate) {
        value = TPgBufferConverter::VarToPgDate(Variant(valueText()));
      } else if (fieldType == dtPgTime) {
        // The text is read with or without a time zone to match the stored field, so that both
        // sides are of the same sort.
        value = TPgBufferConverter::VarToPgTime(Variant(valueText()), field->GetHasTimeZone());
      } else {
        value = TPgBufferConverter::VarToPgTimeStamp(Variant(valueText()));
      }
      return Sign(field->Compare(*value));
    }
    case dtPgInterval: {
      auto* field = dynamic_cast<TPgInterval*>(fieldObject());
      ZEL_ASSERT(field);
      TSharedRef<TPgInterval> value =
          valueIsText ? TPgBufferConverter::VarToPgInterval(Variant(valueText()))
                      : TSharedRef<TPgInterval>::Share(dynamic_cast<TPgInterval*>(valueObject()));
      ZEL_ASSERT(value.Get());
      return Sign(field->Compare(*value));
    }
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine: {
      // Geometric values have no order: their texts are compared, each in
      // the form the value class writes.
      auto* field = dynamic_cast<TPgGeometric*>(fieldObject());
      ZEL_ASSERT(field);
      TSharedRef<TPgGeometric> value =
          valueIsText ? TPgBufferConverter::VarToPgGeometric(Variant(valueText()), fieldType)
                      : TSharedRef<TPgGeometric>::Share(dynamic_cast<TPgGeometric*>(valueObject()));
      ZEL_ASSERT(value.Get());
      return CompareTexts(field->GetAsString(), value->GetAsString());
    }
    case dtZelgeo: {
      auto* field = dynamic_cast<TZelgeoGeometry*>(fieldObject());
      ZEL_ASSERT(field);
      TSharedRef<TZelgeoGeometry> value =
          valueIsText ? TPgBufferConverter::VarToZelgeo(Variant(valueText()), fieldType)
                      : TSharedRef<TZelgeoGeometry>::Share(dynamic_cast<TZelgeoGeometry*>(valueObject()));
      ZEL_ASSERT(value.Get());
      return CompareTexts(field->GetAsString(), value->GetAsString());
    }
    case dtGuid: {
      if (!valueIsText && valueType != dtGuid) break;
      // Letter case does not matter, and a value without braces matches a
      // stored value with them when the connection writes braces.
      String value = valueText();
      TPgSQLConnection* used = UsedConnection();
      // The brace is added before a partial key is cut. With braces on, searching "ab" gives
      // "{ab}", and the field is cut to the same 4 characters before both are upper-cased and
      // compared.
      if (used && used->FUuidWithBraces && !value.empty() && value[0] != '{') value = "{" + value + "}";
      String field(static_cast<const char*>(dataBuf), dataLen);
      if (options & coPartialKey) field = field.substr(0, value.size());
      return CompareTexts(UpperAscii(field), UpperAscii(value));
    }
    default: break;
  }
  return TVqRecordSet::InternalCompareFieldValue(valuePtr, valueLen, valueType, dataBuf, dataLen, fieldType,
                                                 options);
}

}  // namespace zel
