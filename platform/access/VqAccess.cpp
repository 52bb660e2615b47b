/*
 * Carries out the driver-independent part of database access and leaves the server's work to
 * virtual methods. A connection makes commands and record sets, lends record sets from a small
 * pool, and owns an internal transaction that batches use when the command has none. A command
 * turns its text into final SQL and a statement type, and that type decides how a batch runs. A
 * record set prepares, describes its fields, executes and then appends one block of rows per
 * fetch. The metadata and loader classes build on these, and raw pointers between the objects are
 * borrowed, not owned.
 */
#include "access/VqAccess.h"

#include <algorithm>

#include "access/KdConsts.h"
#include "access/VqParser.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

// Tries candidates downwards, so the first divisor found is the largest. For iters 12 and limit 5
// it rejects 5 and returns 4; for iters 7 and limit 5 nothing divides and the result is 1.
int GetMaxDevider(int iters, int limit) {
  if (iters < 1 || limit < 1) return 0;
  for (int d = std::min(iters, limit); d > 1; --d)
    if (iters % d == 0) return d;
  return 1;
}

// ---- TParamDesc

void TParamDesc::CheckIndex(int index) const {
  if (index < 0 || index >= FArraySize)
    throw EArgumentOutOfRangeException(
        Format("Parameter %s: item %d out of range (array size %d)", {FName, index, FArraySize}));
}

void TParamDesc::SetArraySize(int size) {
  // At least one item must remain, because the single-value methods read and write item 0 without
  // asking for the size.
  if (size < 1) throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  FArraySize = size;
  FValues.resize(size_t(size));
  // Added items start as null; FValues and FNulls must keep the same length, since one index check
  // covers both.
  FNulls.resize(size_t(size), true);
}

void TParamDesc::SetNull(bool value) { SetItemNull(0, value); }

// Reads the stored variant directly, so the null flag of item 0 does not hide the object.
TSharedObject* TParamDesc::GetObject() const {
  const Variant& v = FValues[0];
  return v.IsObject() ? v.AsObject() : nullptr;
}

void TParamDesc::SetObject(TSharedObject* obj) { SetItemValue(0, Variant::ShareObject(obj)); }

Variant TParamDesc::GetItemValue(int index) const {
  CheckIndex(index);
  // The flag decides, not the stored variant: a value hidden by SetItemNull(index, true) is still
  // there and shows again when the flag is cleared.
  return FNulls[size_t(index)] ? Variant::Null() : FValues[size_t(index)];
}

void TParamDesc::SetItemValue(int index, const Variant& value) {
  CheckIndex(index);
  FValues[size_t(index)] = value;
  // Both a null and an empty variant count as null, and a real value clears the flag.
  FNulls[size_t(index)] = value.IsNull() || value.IsEmpty();
}

bool TParamDesc::GetItemNull(int index) const {
  CheckIndex(index);
  return FNulls[size_t(index)];
}

void TParamDesc::SetItemNull(int index, bool value) {
  CheckIndex(index);
  FNulls[size_t(index)] = value;
}

// Ignores the null flag; a writer that reads in place has to ask GetItemNull first.
const Variant* TParamDesc::GetItemPtr(int index) const {
  CheckIndex(index);
  return &FValues[size_t(index)];
}

// The list owns the parameter. The returned pointer stays valid while the list grows, because the
// vector moves the owning pointers and not the parameters, and ends with Clear.
TParamDesc* TParamDescs::Add(std::unique_ptr<TParamDesc> param) {
  FItems.push_back(std::move(param));
  return FItems.back().get();
}

// With duplicate names the one added first is found.
TParamDesc* TParamDescs::FindParam(const String& name) const {
  for (const auto& p : FItems)
    if (SameText(p->GetName(), name)) return p.get();
  return nullptr;
}

// ---- TVqTransaction

bool TVqTransaction::SetProp(int, const Variant&) { return false; }
bool TVqTransaction::GetProp(int, Variant&) const { return false; }

// Drops the local state without sending anything to the server; connections, isolation level and
// read-only flag stay.
void TVqTransaction::Reset() {
  FActive = false;
  FNativeTransaction = true;
}

// Takes over a transaction that another object opened. The state is a copy made now, so a later
// change in source is not followed here; a null source detaches this object again.
void TVqTransaction::AssignConnect(TVqTransaction* source) {
  if (!source) {
    Reset();
    FConnections.clear();
    return;
  }
  FConnections = source->FConnections;
  FIsolationLevel = source->FIsolationLevel;
  FReadOnly = source->FReadOnly;
  FActive = source->FActive;
  // Marks the transaction as opened elsewhere.
  FNativeTransaction = false;
}

void TVqTransaction::AddConnection(TVqConnection* connection) {
  if (std::find(FConnections.begin(), FConnections.end(), connection) == FConnections.end())
    FConnections.push_back(connection);
}

void TVqTransaction::RemoveConnection(TVqConnection* connection) {
  FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), connection), FConnections.end());
}

// One missing or disconnected connection is enough to fail the whole transaction.
void TVqTransaction::CheckConnections() const {
  if (FConnections.empty()) throw Exception(LoadResString(SNoConnectionsInTransaction));
  for (auto* c : FConnections)
    if (!c || !c->GetConnected()) throw Exception(LoadResString(SConnectionInTransactionNotActive));
}

void TVqTransaction::CheckActive() const {
  // Connections are checked first, so a lost connection is reported as such and not as an inactive
  // transaction.
  CheckConnections();
  if (!FActive) throw Exception(LoadResString(STransactionNotActive));
}

// ---- TVqConnection

TVqConnection::TVqConnection() = default;

TVqConnection::~TVqConnection() {
  // Record sets of the pool refer to this connection through their commands.
  FRecordSetPool.clear();
  // The transaction keeps a raw pointer to this connection, entered by GetInternalTransaction, so
  // it is taken out before the members are destroyed.
  if (FInternalTransaction) FInternalTransaction->RemoveConnection(this);
}

bool TVqConnection::SetProp(int id, const Variant& value) {
  switch (id) {
    case prAutoCommit: FAutoCommit = value.AsBoolean(); return true;
    case prUuidWithBraces: FUuidWithBraces = value.AsBoolean(); return true;
    default: return false;
  }
}

bool TVqConnection::GetProp(int id, Variant& value) const {
  switch (id) {
    case prAutoCommit: value = Variant(FAutoCommit); return true;
    case prUuidWithBraces: value = Variant(FUuidWithBraces); return true;
    default: return false;
  }
}

// The base keeps just the flags and ignores the connect string; opening a session is up to the
// driver's override.
void TVqConnection::Connect(const String&) {
  FConnected = true;
  FIsValid = true;
}

void TVqConnection::Disconnect() {
  FConnected = false;
  // The internal transaction's state must not outlive the session, or the next batch would take it
  // for an open transaction.
  if (FInternalTransaction) FInternalTransaction->Reset();
}

// Copies settings, not state: the connected and valid flags, the pool hook and the notice handlers
// stay as they are. The transport options are shared pointers, so both connections then use the
// same objects.
void TVqConnection::Assign(const TVqConnection& source) {
  FServer = source.FServer;
  FUsername = source.FUsername;
  FPassword = source.FPassword;
  FAutoCommit = source.FAutoCommit;
  FUuidWithBraces = source.FUuidWithBraces;
  FEnableBCD = source.FEnableBCD;
  FEnableFMTBCD = source.FEnableFMTBCD;
  FTimeKind = source.FTimeKind;
  FOwner = source.FOwner;
  FOnError = source.FOnError;
  FIOHandler = source.FIOHandler;
  FHttpOptions = source.FHttpOptions;
  FProxyOptions = source.FProxyOptions;
  FSSLOptions = source.FSSLOptions;
}

void TVqConnection::AssignConnect(TVqConnection* source) {
  if (source) {
    Assign(*source);
    FConnected = source->FConnected;
    // The session belongs to source; this connection merely uses it.
    FNativeConnection = false;
  } else {
    FConnected = false;
    FNativeConnection = true;
  }
}

void TVqConnection::ReturnToPool() {
  // The handlers belong to the user who is giving the connection up, so they are cleared before
  // the pool can pass it on.
  FOnNotice = nullptr;
  FOnNotification = nullptr;
  if (FPool)
    FPool(this);
  else
    Disconnect();
}

void TVqConnection::DoError(Exception& e, bool& fail) {
  if (FOnError) FOnError(e, fail);
}

std::unique_ptr<TVqCommand> TVqConnection::CreateCommand() {
  std::unique_ptr<TVqCommand> cmd = NewCommand();
  // The connection is set first, so that a driver's InitCommandProp can already reach it through
  // the command.
  cmd->SetConnection(this);
  InitCommandProp(*cmd);
  return cmd;
}

void TVqConnection::ExecuteSQL(const String& sql) {
  std::unique_ptr<TVqCommand> cmd = CreateCommand();
  cmd->SetSQL(sql);
  cmd->Execute();
}

// Lends a record set that the caller must give back through ReleaseRecordSet. A set from the pool
// keeps its command and options; the Init hooks run just for a newly built one.
TVqRecordSet* TVqConnection::GetRecordSet() {
  std::lock_guard<TCriticalSection> g(FLock);
  std::unique_ptr<TVqRecordSet> rs;
  if (!FRecordSetPool.empty()) {
    rs = std::move(FRecordSetPool.back());
    FRecordSetPool.pop_back();
  } else {
    rs = NewRecordSet();
    if (!rs->GetCommand()) rs->SetCommand(CreateCommand());
    rs->GetCommand()->SetConnection(this);
    InitRecordSetProp(*rs);
  }
  FRecordSetsInUse.push_back(rs.get());
  // Ownership passes to the caller here; until this point rs would free the set if the bookkeeping
  // threw.
  return rs.release();
}

void TVqConnection::ReleaseRecordSet(TVqRecordSet* recordSet) {
  if (!recordSet) return;
  // Takes ownership back at once, so the set is freed even when Close throws.
  std::unique_ptr<TVqRecordSet> rs(recordSet);
  rs->Close();
  std::lock_guard<TCriticalSection> g(FLock);
  auto it = std::find(FRecordSetsInUse.begin(), FRecordSetsInUse.end(), recordSet);
  ZEL_ASSERT(it != FRecordSetsInUse.end());
  FRecordSetsInUse.erase(it);
  // At most four idle sets are kept. A fifth is destroyed when rs goes out of scope, which happens
  // after the lock is released because g was declared later.
  if (FRecordSetPool.size() < 4) FRecordSetPool.push_back(std::move(rs));
}

std::optional<Variant> TVqConnection::QueryFirstValue(const String& sql) {
  // Cleans up on each way out, early returns and exceptions included. The record buffer goes
  // first, because it is freed through the record set that is then handed back.
  struct Lease {
    TVqConnection* Conn;
    TVqRecordSet* Rs;
    uint8_t* Rec = nullptr;
    ~Lease() {
      if (Rec) Rs->FreeRecBuf(Rec);
      Conn->ReleaseRecordSet(Rs);
    }
  } lease{this, GetRecordSet()};
  lease.Rs->SetSQL(sql);
  lease.Rs->Open();
  // A statement without columns gives nullopt, as does one without rows.
  if (lease.Rs->FieldCount() == 0) return std::nullopt;
  lease.Rec = lease.Rs->AllocRecBuf();
  if (!lease.Rs->GetNextRecord(lease.Rec)) return std::nullopt;
  return lease.Rs->GetFieldAsVariant(lease.Rs->GetField(0), lease.Rec);
}

// Made on first use and owned by the connection; callers borrow the pointer.
TVqTransaction* TVqConnection::GetInternalTransaction() {
  if (!FInternalTransaction) {
    FInternalTransaction = NewTransaction();
    FInternalTransaction->AddConnection(this);
  }
  return FInternalTransaction.get();
}

// ---- TVqCommand

TVqCommand::TVqCommand() = default;
TVqCommand::~TVqCommand() = default;

bool TVqCommand::SetProp(int, const Variant&) { return false; }
bool TVqCommand::GetProp(int, Variant&) const { return false; }

// The recorded positions refer to the old text and are dropped before parsing. ParseSQL must come
// before ParseSQLType, which reads the FSQL it produces. If parsing throws, the type stays
// qtUnparsed. The parameters in FParams are not cleared here.
void TVqCommand::SetSQL(const String& sql) {
  FUserSQL = sql;
  FParsedSQLType = qtUnparsed;
  FParamsInfo.clear();
  ParseSQL();
  ParseSQLType();
}

void TVqCommand::ParseSQLType() { FParsedSQLType = ParseSQLType(FSQL); }

uint8_t TVqCommand::ParseSQLType(const String& sql) {
  TSQLParser parser(sql);
  parser.OmitBlank = true;
  parser.OmitComment = true;
  String lexeme;
  int code;
  // Skips opening brackets, so "(SELECT 1)" is classified by its SELECT.
  do code = parser.GetNext(lexeme);
  while (code == lxLeftBracket);
  // Reads on from the current position and uses up the text, so it can answer one question per
  // parser.
  auto scanFor = [&](int wanted) {
    String l;
    for (int c = parser.GetNext(l); c != lcEnd; c = parser.GetNext(l))
      if (c == wanted) return true;
    return false;
  };
  const TSQLInfo& info = GetSQLInfo();
  switch (code) {
    case lxSELECT:
    case lxVALUES:
    case lxTABLE:
    case lxEXPLAIN:
    case lxFETCH: return qtSelect;
    case lxDO: return qtSimpleOnly;
    case lxINSERT: {
      // Both words are looked for in one pass, since the parser does not go back. CONFLICT picks
      // the kind, and RETURNING then lets the driver's SQL information map that kind to its own.
      bool onConflict = false, returning = false;
      for (int c = parser.GetNext(lexeme); c != lcEnd; c = parser.GetNext(lexeme)) {
        if (c == lxCONFLICT) onConflict = true;
        if (c == lxRETURNING) returning = true;
      }
      uint8_t kind = onConflict ? qtInsertOnConflict : qtInsert;
      return returning ? info.DetectReturningSQLType(kind) : kind;
    }
    case lxUPDATE: return scanFor(lxRETURNING) ? info.DetectReturningSQLType(qtUpdate) : qtUpdate;
    case lxDELETE: return scanFor(lxRETURNING) ? info.DetectReturningSQLType(qtDelete) : qtDelete;
    default:
      // SHOW is not in the base keyword list and arrives as an identifier, so it is compared by
      // text. Other first words, WITH among them, give qtUnknown.
      if (code == lcIdent && SameText(lexeme, "SHOW")) return qtSelect;
      return qtUnknown;
  }
}

const TSQLInfo& TVqCommand::GetSQLInfo() const {
  static const TSQLInfo info;
  return info;
}

TParamDesc* TVqCommand::AddParam() { return FParams.Add(CreateParamDesc()); }

void TVqCommand::AddParamPosition(TParamDesc* param, int startPosition, int endPosition) {
  FParamsInfo.push_back({param, startPosition, endPosition});
}

// The command's own transaction comes first, then the connection's internal one, which this call
// may create. Without a connection either, the answer is null.
TVqTransaction* TVqCommand::BatchTransaction() const {
  if (FTransaction) return FTransaction;
  return FConnection ? FConnection->GetInternalTransaction() : nullptr;
}

// An INSERT with ON CONFLICT has a type of its own and is not in this list, so the base runs it
// row by row.
bool TVqCommand::IsValidBatchSQL() const {
  switch (FParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete: return true;
    default: return false;
  }
}

bool TVqCommand::NeedBatchTransaction() const {
  TVqTransaction* tx = BatchTransaction();
  // Excludes NeedBatchSavepoint, which requires an open transaction. With AutoCommit off and
  // nothing open, neither applies and the batch runs without protection of its own.
  return tx && FConnection && FConnection->FAutoCommit && !tx->GetInTransaction();
}

bool TVqCommand::NeedBatchSavepoint() const {
  TVqTransaction* tx = BatchTransaction();
  return tx && tx->GetInTransaction();
}

std::unique_ptr<TVqCommand> TVqCommand::CreateBatchCommand() {
  if (!FConnection) throw Exception(LoadResString(SConnectionNotDefined));
  return FConnection->CreateCommand();
}

String TVqCommand::CreateProcCall(const String& name, bool, bool) {
  throw Exception("Stored procedure calls are not supported: " + name);
}

TVqCommand* TVqCommand::GetBatchCommand() {
  if (!FBatchCommand) {
    FBatchCommand = CreateBatchCommand();
    // The back pointer is not owning; the batch command belongs to this one and goes away with it.
    FBatchCommand->FBatchOwner = this;
    FBatchCommand->SetTransaction(FTransaction);
  }
  return FBatchCommand.get();
}

void TVqCommand::ExecuteBatch(int iters, int offset) {
  if (iters < 1 || offset < 0) throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  // Each parameter must cover the whole range: with 10 items, offset 8 allows 2 rows (8 + 2 = 10),
  // while 3 rows raise before anything is executed.
  for (int i = 0; i < FParams.Count(); ++i)
    if (offset + iters > FParams[i]->GetArraySize())
      throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  if (!IsValidBatchSQL()) {
    // The qualified call bypasses a driver's override on purpose of the type check: this statement
    // runs once per row, without a batch transaction or savepoint.
    TVqCommand::InternalExecuteBatch(iters, offset);
    return;
  }
  static const String savepoint = "zel_batch";
  TVqTransaction* tx = BatchTransaction();
  if (NeedBatchTransaction()) {
    // Stands outside the try block, because a failed start leaves nothing to roll back.
    tx->StartTransaction();
    try {
      InternalExecuteBatch(iters, offset);
    } catch (...) {
      try {
        tx->Rollback();
      } catch (...) {
        // The batch's own error is the one to report.
      }
      throw;
    }
    tx->Commit();
  } else if (NeedBatchSavepoint()) {
    tx->Savepoint(savepoint);
    try {
      InternalExecuteBatch(iters, offset);
    } catch (...) {
      try {
        tx->RollbackToSavepoint(savepoint);
        // Rolling back to a savepoint leaves it defined, so it is released as well. An error in
        // this cleanup is dropped, and the batch's own error is raised again below.
        tx->ReleaseSavepoint(savepoint);
      } catch (...) {
      }
      throw;
    }
    tx->ReleaseSavepoint(savepoint);
  } else {
    InternalExecuteBatch(iters, offset);
  }
}

// Runs one Execute per row and adds up the counts: rows that affect 1, 0 and 2 records give 3. If
// a row throws, FRowsDone tells how many rows finished before it.
void TVqCommand::InternalExecuteBatch(int iters, int offset) {
  int affected = 0;
  FRowsDone = 0;
  for (int row = offset; row < offset + iters; ++row) {
    Execute(1, row);
    affected += FRowsAffected;
    ++FRowsDone;
  }
  FRowsAffected = affected;
}

// ---- TVqRecordSet

TVqRecordSet::TVqRecordSet() = default;

TVqRecordSet::~TVqRecordSet() = default;

bool TVqRecordSet::SetProp(int id, const Variant& value) {
  switch (id) {
    case prFetchRows: {
      int32_t rows = value.AsInteger();
      // The upper limit is what the 16-bit row count of a block can hold.
      if (rows < 1 || rows > 65535) throw EArgumentOutOfRangeException(LoadResString(SFetchBlockTooSmall));
      FFetchRows = rows;
      return true;
    }
    case prFetchAll: FFetchAll = value.AsBoolean(); return true;
    case prDefaultValues: FDefaultValues = value.AsBoolean(); return true;
    case prExtendedFieldsInfo: FExtendedFieldsInfo = value.AsBoolean(); return true;
    default: return false;
  }
}

bool TVqRecordSet::GetProp(int id, Variant& value) const {
  switch (id) {
    case prFetchRows: value = Variant(FFetchRows); return true;
    case prFetchAll: value = Variant(FFetchAll); return true;
    case prDefaultValues: value = Variant(FDefaultValues); return true;
    case prExtendedFieldsInfo: value = Variant(FExtendedFieldsInfo); return true;
    default: return false;
  }
}

void TVqRecordSet::SetSQL(const String& sql) {
  // The old result and the old preparation belong to the previous text, so both are undone before
  // the command gets the new one.
  if (FActive) Close();
  if (FPrepared) Unprepare();
  ZEL_ASSERT(FCommand);
  FCommand->SetSQL(sql);
}

void TVqRecordSet::Prepare() {
  if (FPrepared) return;
  InternalPrepare();
  // Set after success, so a failed preparation can be tried again.
  FPrepared = true;
}

void TVqRecordSet::Unprepare() {
  if (!FPrepared) return;
  // Cleared first, so the set does not count as prepared if the driver's step throws.
  FPrepared = false;
  InternalUnPrepare();
}

void TVqRecordSet::InternalPrepare() {
  if (!FCommand) throw Exception(LoadResString(SConnectionNotDefined));
  FCommand->Prepare();
}

void TVqRecordSet::InternalUnPrepare() {
  if (FCommand) FCommand->Unprepare();
}

void TVqRecordSet::ExecCommand(int iters, int offset) {
  FCommand->FCommandType = 2;
  FCommand->Execute(iters, offset);
}

// Runs the command and loads the first block. With disableInitFields the existing field
// descriptors are reused; otherwise they are rebuilt before execution.
void TVqRecordSet::ExecFetch(bool disableInitFields) {
  if (!disableInitFields) {
    ClearFields();
    CreateFieldDescs();
    InitFields();
  }
  ExecCommand();
  // Fetch refuses to work on an inactive or fully fetched set, so both flags must be set before
  // the first call.
  FFetched = false;
  FActive = true;
  SetToBegin();
  Fetch(false);
  if (FFetchAll) FetchAll();
}

void TVqRecordSet::Open() {
  if (FActive) return;
  if (!FCommand) throw Exception(LoadResString(SConnectionNotDefined));
  if (FCommand->GetSQL().empty()) throw Exception(LoadResString(SEmptySQLStatement));
  // On failure only what this call did is undone: a set that the caller had prepared stays
  // prepared.
  bool preparedHere = !FPrepared;
  Prepare();
  try {
    ExecFetch(false);
  } catch (...) {
    ClearData();
    FActive = false;
    if (preparedHere) Unprepare();
    throw;
  }
}

void TVqRecordSet::Close() {
  // The command is closed while FActive still tells that there is an open result.
  if (FCommand && FActive) FCommand->Close();
  TMemData::Close();
  FFetched = false;
}

// Also ends when a handler cancels or an error was dealt with, since Fetch then answers false.
void TVqRecordSet::FetchAll() {
  while (!FFetched && Fetch(false)) {
  }
}

void TVqRecordSet::DoBeforeFetch(bool& cancel) {
  if (FOnBeforeFetch) FOnBeforeFetch(cancel);
}

void TVqRecordSet::DoAfterFetch() {
  if (FOnAfterFetch) FOnAfterFetch();
}

// Loads one block and answers whether it brought rows. FFetching turns away a nested call made
// while FetchBlock is running. After a cancel, an error or the end of the rows, FFetched blocks
// further fetches until the command is executed again.
bool TVqRecordSet::Fetch(bool fetchBack) {
  if (!FActive || FFetched || FFetching) return false;
  bool cancel = false;
  DoBeforeFetch(cancel);
  if (cancel) {
    FFetched = true;
    return false;
  }
  // FFetchRows is a public field and can bypass the check in SetProp; 65536 would become 0 in the
  // 16-bit cast below.
  if (FFetchRows < 1 || FFetchRows > 65535)
    throw EArgumentOutOfRangeException(LoadResString(SFetchBlockTooSmall));
  FFetching = true;
  TBlockHeader* block = AllocBlock(uint16_t(FFetchRows));
  int rows = 0;
  try {
    rows = FetchBlock(block, fetchBack);
    ZEL_ASSERT(rows >= 0 && rows <= block->ItemCount);
  } catch (const Exception& e) {
    // The block is freed and the flags are settled before the driver's handler sees the error, so
    // the state is consistent whether it is raised again or not.
    FreeBlock(block);
    FFetching = false;
    FFetched = true;
    if (!ProcessFetchedException(e)) throw;
    return false;
  } catch (...) {
    FreeBlock(block);
    FFetching = false;
    FFetched = true;
    throw;
  }
  FFetching = false;
  if (rows == 0) {
    FreeBlock(block);
    FFetched = true;
  } else {
    AppendBlockItems(block, uint16_t(rows));
    // A short block is the last one: with 25 rows per fetch, 60 rows come as 25, 25 and 10. With
    // exactly 50, a third fetch finds 0 rows and ends the set.
    if (rows < FFetchRows) FFetched = true;
    ProcessFetchedBlock(block, fetchBack);
  }
  // Also called after an empty last block, but not after a cancel or an error.
  DoAfterFetch();
  return rows > 0;
}

// ---- TVqMetaData

std::unique_ptr<TMemData> TVqMetaData::GetMetaData(TVqConnection* connection, TVqTransaction* transaction,
                                                   const String& kind, const TStringList& restrictions) {
  // Kept in members for InternalGetMetaData, so one object serves one request at a time.
  FConnection = connection;
  FTransaction = transaction;
  String lower;
  // The driver receives the kind in lower case, whatever the caller's spelling; the error message
  // shows the original.
  for (char c : kind) lower += LowCaseAscii(c);
  for (const String& k : GetMetaDataKinds())
    if (SameText(k, lower)) return InternalGetMetaData(lower, restrictions);
  throw Exception(Format("Unsupported metadata kind: %s", {kind}));
}

const TSQLInfo& TVqMetaData::SQLInfo() const {
  static const TSQLInfo info;
  return info;
}

// Just the value is turned into a literal. The column goes in as it stands, so it must already be
// valid SQL.
void TVqMetaData::AddWhere(String& where, const String& column, const String& value) const {
  if (value.empty()) return;
  if (!where.empty()) where += " AND ";
  where += column + " = " + SQLInfo().ToStringConst(value);
}

// ---- TVqLoader

bool TVqLoader::SetProp(int, const Variant&) { return false; }
bool TVqLoader::GetProp(int, Variant&) const { return false; }

// The loader owns the column; the returned pointer ends with Reset or CreateColumns.
TVqLoaderColumn* TVqLoader::AddColumn(const String& name, uint16_t dataType) {
  FColumns.push_back(CreateColumn());
  FColumns.back()->Name = name;
  FColumns.back()->DataType = dataType;
  return FColumns.back().get();
}

// Checks the position and moves the row on; the value itself is left to a driver's override. From
// the start (-1), row 0 moves the index, row 1 first loads row 0, and a jump to row 3 raises.
void TVqLoader::PutColumnData(int col, int row, const Variant&) {
  if (col < 0 || col >= ColumnsCount()) throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  // Rows come in order: row FRowIndex again, or the next one.
  if (row < FRowIndex || row > FRowIndex + 1 || row < 0)
    throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
  if (row == FRowIndex + 1) {
    if (FRowIndex >= 0) {
      // Runs before FRowIndex changes, so LoadRow still sees the index of the finished row. The
      // last row has no successor and is not loaded from here.
      LoadRow();
      ++FLoadedRows;
    }
    FRowIndex = row;
  }
}

const TSQLInfo& TVqLoader::SQLInfo() const {
  static const TSQLInfo info;
  return info;
}

void TVqLoader::FillColumn(TVqLoaderColumn& column, const TFieldDesc& field) {
  column.Name = field.Name;
  column.DataType = field.DataType;
  column.Size = field.Length;
  column.Scale = field.Scale;
}

void TVqLoader::CreateColumns() {
  if (!FConnection) throw Exception(LoadResString(SConnectionNotDefined));
  FColumns.clear();
  TVqRecordSet* rs = FConnection->GetRecordSet();
  try {
    // The condition is false for each row, so the query yields the column descriptions without
    // reading data.
    rs->SetSQL("SELECT * FROM " + SQLInfo().NormalizeName(FTableName, FQuoteNames, false) + " WHERE false");
    rs->Open();
    for (int i = 0; i < rs->FieldCount(); ++i) {
      FColumns.push_back(CreateColumn());
      FillColumn(*FColumns.back(), *rs->GetField(i));
    }
  } catch (...) {
    // The record set is borrowed from the connection and goes back on failure as well as on
    // success.
    FConnection->ReleaseRecordSet(rs);
    throw;
  }
  FConnection->ReleaseRecordSet(rs);
}

void TVqLoader::Reset() {
  FColumns.clear();
  FRowIndex = -1;
  FLoadedRows = 0;
}

// ---- TVqAlerter

bool TVqAlerter::SetProp(int, const Variant&) { return false; }
bool TVqAlerter::GetProp(int, Variant&) const { return false; }

}  // namespace zel
