// The data layer's access classes that a driver derives from: connection,
// transaction, command with its parameters, record set, cursor, metadata,
// loader and alerter. Each has a property bag (SetProp / GetProp answer
// whether they handled the id; ids below 1000 are the layer's) and virtual
// operations a driver overrides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "access/VqAccessTypes.h"
#include "access/VqMemData.h"
#include "access/VqSQLInfo.h"
#include "rtl/Exceptions.h"
#include "rtl/SharedObject.h"
#include "rtl/StringList.h"
#include "rtl/Threads.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

// The silent abort: components swallow it.
ZEL_DECLARE_EXCEPTION(EAbort, Exception);
// The connection was lost and may be re-established.
ZEL_DECLARE_EXCEPTION(EFailOver, Exception);

// Property ids of the layer.
inline constexpr int prAutoCommit = 60;  // connection (4 is the connection time-out)
inline constexpr int prFetchRows = 11;   // record set
inline constexpr int prFetchAll = 12;
inline constexpr int prDefaultValues = 15;
inline constexpr int prExtendedFieldsInfo = 37;
inline constexpr int prUuidWithBraces = 47;  // connection

// How date-time values of a connection are read (the driver gives each kind
// its meaning).
enum class TTimeKind : uint8_t { tkLocal = 0, tkUTC = 1 };

// A driver's mapping of one column to another data type than its own.
struct TFetchConverter {
  uint16_t DestDataType = dtUnknown;
  int32_t DestLength = 0;
  int16_t DestScale = 0;
};

class TVqConnection;
class TVqTransaction;
// The transport's option objects and the server's message list (the
// network layer's; a connection only refers to them).
class TVqIOHandler;
class THttpOptions;
class TProxyOptions;
class TSSLOptions;
class TPgErrors;
class TVqCommand;
class TVqRecordSet;
class TVqLoader;

// The largest divisor of iters that is at most limit (1 when iters is 1 or
// prime beyond limit; 0 for iters < 1 or limit < 1).
int GetMaxDevider(int iters, int limit);

// ---------------------------------------------------------------------------
// A cursor value (a server-side cursor a parameter or field may hold).
class TVqCursor : public TSharedObject {
public:
  uint8_t GetState() const { return FState; }
  void SetState(uint8_t state) { FState = state; }
  // Rows can be read from it.
  virtual bool CanFetch() const { return FState >= csOpen && FState <= csFetchingAll; }

protected:
  uint8_t FState = csInactive;
};

// ---------------------------------------------------------------------------
// One parameter of a command. A parameter holds one value, or an array of
// ArraySize values for batch execution (items 0..ArraySize-1).
class TParamDesc {
public:
  TParamDesc() = default;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;
  virtual ~TParamDesc() = default;

  String GetName() const { return FName; }
  void SetName(const String& name) { FName = name; }
  uint16_t GetDataType() const { return FDataType; }
  void SetDataType(uint16_t dataType) { FDataType = dataType; }
  uint16_t GetSubDataType() const { return FSubDataType; }
  void SetSubDataType(uint16_t dataType) { FSubDataType = dataType; }
  TParamDirection GetParamType() const { return FParamType; }
  void SetParamType(TParamDirection direction) { FParamType = direction; }
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t size) { FSize = size; }
  int16_t GetScale() const { return FScale; }
  void SetScale(int16_t scale) { FScale = scale; }
  int GetArraySize() const { return FArraySize; }
  // Keeps the values of the items that stay.
  void SetArraySize(int size);

  // The single value (item 0).
  virtual Variant GetValue() const { return GetItemValue(0); }
  virtual void SetValue(const Variant& value) { SetItemValue(0, value); }
  virtual bool GetNull() const { return GetItemNull(0); }
  virtual void SetNull(bool value);
  // The value object of a by-reference value; nullptr when it holds none.
  TSharedObject* GetObject() const;
  void SetObject(TSharedObject* obj);

  Variant GetItemValue(int index) const;
  void SetItemValue(int index, const Variant& value);
  bool GetItemNull(int index) const;
  void SetItemNull(int index, bool value);
  // The stored variant of an item, for writers that read it in place.
  const Variant* GetItemPtr(int index) const;

protected:
  void CheckIndex(int index) const;

  String FName;
  uint16_t FDataType = dtUnknown;
  uint16_t FSubDataType = dtUnknown;
  TParamDirection FParamType = pdUnknown;
  int32_t FSize = 0;
  int16_t FScale = 0;
  int FArraySize = 1;
  std::vector<Variant> FValues{Variant()};
  std::vector<bool> FNulls{true};
};

class TParamDescs {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TParamDesc* operator[](int index) const { return FItems.at(size_t(index)).get(); }
  TParamDesc* Add(std::unique_ptr<TParamDesc> param);
  // By name, case-insensitive; nullptr when there is none.
  TParamDesc* FindParam(const String& name) const;
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TParamDesc>> FItems;
};

// One placeholder of the final SQL: its parameter (or none), its start
// position (1-based) and the position just after it.
struct TKdParamsInfoItem {
  TParamDesc* ParamRef = nullptr;
  int StartPosition = 0;
  int EndPosition = 0;
};
using TKdParamsInfo = std::vector<TKdParamsInfoItem>;

// ---------------------------------------------------------------------------
class TVqTransaction {
public:
  TVqTransaction() = default;
  TVqTransaction(const TVqTransaction&) = delete;
  TVqTransaction& operator=(const TVqTransaction&) = delete;
  virtual ~TVqTransaction() = default;

  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;

  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Savepoint(const String& name) = 0;
  virtual void ReleaseSavepoint(const String& name) = 0;
  virtual void RollbackToSavepoint(const String& name) = 0;
  virtual void CommitRetaining() { Commit(); }
  virtual void RollbackRetaining() { Rollback(); }
  virtual void Reset();
  virtual void AssignConnect(TVqTransaction* source);

  void AddConnection(TVqConnection* connection);
  void RemoveConnection(TVqConnection* connection);
  int ConnectionsCount() const { return static_cast<int>(FConnections.size()); }
  TVqConnection* GetConnection(int index) const { return FConnections.at(size_t(index)); }
  // Raises SNoConnectionsInTransaction / SConnectionInTransactionNotActive.
  void CheckActive() const;
  void CheckConnections() const;
  bool GetInTransaction() const { return FActive; }

  uint8_t FIsolationLevel = 0;
  bool FReadOnly = false;
  bool FActive = false;
  bool FNativeTransaction = true;  // opened by this object

protected:
  std::vector<TVqConnection*> FConnections;  // weak
};

// ---------------------------------------------------------------------------
class TVqConnection {
public:
  using TErrorHandler = std::function<void(Exception& e, bool& fail)>;

  TVqConnection();
  TVqConnection(const TVqConnection&) = delete;
  TVqConnection& operator=(const TVqConnection&) = delete;
  virtual ~TVqConnection();

  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;

  // Class factories of the driver.
  virtual std::unique_ptr<TVqCommand> NewCommand() = 0;
  virtual std::unique_ptr<TVqRecordSet> NewRecordSet() = 0;
  // The driver's bulk loader (nullptr where it has none).
  virtual std::unique_ptr<TVqLoader> NewLoader() { return nullptr; }
  virtual std::unique_ptr<TVqTransaction> NewTransaction() = 0;
  virtual void InitCommandProp(TVqCommand& /*command*/) {}
  virtual void InitRecordSetProp(TVqRecordSet& /*recordSet*/) {}

  virtual void Connect(const String& connectString);
  virtual void Disconnect();
  virtual void Ping() {}
  virtual bool CheckIsValid() { return FIsValid; }
  virtual void Assign(const TVqConnection& source);
  virtual void AssignConnect(TVqConnection* source);
  virtual void SetServer(const String& value) { FServer = value; }
  virtual void SetUsername(const String& value) { FUsername = value; }
  virtual void SetPassword(const String& value) { FPassword = value; }
  virtual void BreakExec() {}
  virtual String GetServerVersion() const { return String(); }
  virtual String GetServerVersionFull() const { return String(); }
  virtual String GetClientVersion() const { return String(); }
  virtual bool CanChangeDatabase() const { return true; }
  // A run-time setting of the session as the server last reported it
  // ("standard_conforming_strings", ...); empty when it is not known.
  virtual String GetSessionParameter(const String& /*name*/) const { return String(); }
  // Hands the connection back to its pool; without one it disconnects.
  virtual void ReturnToPool();

  // The error hook: a handler may set fail False to swallow the error
  // (raised as the silent abort instead).
  virtual void DoError(Exception& e, bool& fail);
  void SetOnError(TErrorHandler handler) { FOnError = std::move(handler); }

  // Internal statements, after InitCommandProp / InitRecordSetProp.
  std::unique_ptr<TVqCommand> CreateCommand();
  void ExecuteSQL(const String& sql);
  TVqRecordSet* GetRecordSet();
  void ReleaseRecordSet(TVqRecordSet* recordSet);
  // The first column of the first row; nullopt when there is no row.
  std::optional<Variant> QueryFirstValue(const String& sql);

  // The transaction for statements run outside any the application opened.
  TVqTransaction* GetInternalTransaction();

  bool GetConnected() const { return FConnected; }
  void SetConnected(bool value) { FConnected = value; }
  TCriticalSection& Lock() { return FLock; }

  String FServer;
  String FUsername;
  String FPassword;
  bool FConnected = false;
  bool FAutoCommit = true;
  bool FIsValid = true;
  bool FNativeConnection = true;  // owns its session
  bool FUuidWithBraces = true;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  TTimeKind FTimeKind = TTimeKind::tkLocal;
  std::weak_ptr<void> FOwner;  // the component
  // The transport's settings, owned by the component and shared with the
  // protocol object; Assign shares them with the copy.
  std::shared_ptr<TVqIOHandler> FIOHandler;
  std::shared_ptr<THttpOptions> FHttpOptions;
  std::shared_ptr<TProxyOptions> FProxyOptions;
  std::shared_ptr<TSSLOptions> FSSLOptions;
  // The server's notices and notifications as they arrive (on the thread
  // that reads the connection).
  std::function<void(TPgErrors& errors)> FOnNotice;
  std::function<void(const String& name, int32_t pid, const String& message)> FOnNotification;
  std::function<void(TVqConnection*)> FPool;
  // Called by the layer after it re-established this lost connection.
  std::function<void()> FReconnectSuccess;

protected:
  TErrorHandler FOnError;
  TCriticalSection FLock;
  std::unique_ptr<TVqTransaction> FInternalTransaction;
  std::vector<std::unique_ptr<TVqRecordSet>> FRecordSetPool;
  std::vector<TVqRecordSet*> FRecordSetsInUse;
};

// ---------------------------------------------------------------------------
class TVqCommand {
public:
  TVqCommand();
  TVqCommand(const TVqCommand&) = delete;
  TVqCommand& operator=(const TVqCommand&) = delete;
  virtual ~TVqCommand();

  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;

  virtual void SetConnection(TVqConnection* connection) { FConnection = connection; }
  TVqConnection* GetConnection() const { return FConnection; }
  virtual void SetTransaction(TVqTransaction* transaction) { FTransaction = transaction; }
  TVqTransaction* GetTransaction() const { return FTransaction; }

  virtual void SetSQL(const String& sql);
  String GetSQL() const { return FUserSQL; }
  String GetFinalSQL() const { return FSQL; }
  virtual void ParseSQL() { FSQL = FUserSQL; }
  // Classifies the statement by its first word (SELECT, VALUES, TABLE,
  // EXPLAIN and SHOW return rows; INSERT, UPDATE, DELETE).
  virtual void ParseSQLType();
  virtual uint8_t ParseSQLType(const String& sql);
  uint8_t GetParsedSQLType() const { return FParsedSQLType; }

  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare() { SetCursorState(csInactive); }
  virtual bool GetPrepared() const { return GetCursorState() >= csPrepared; }
  virtual void Execute(int iters = 1, int offset = 0) = 0;
  virtual void Close() {}
  virtual void BreakExec() {}
  virtual uint8_t GetCursorState() const { return FCursorState; }
  virtual void SetCursorState(uint8_t value) { FCursorState = value; }

  TParamDesc* AddParam();
  virtual std::unique_ptr<TParamDesc> CreateParamDesc() { return std::make_unique<TParamDesc>(); }
  TParamDesc* FindParam(const String& name) const { return FParams.FindParam(name); }
  TParamDescs& Params() { return FParams; }
  // Records a placeholder of the final SQL (positions 1-based).
  void AddParamPosition(TParamDesc* param, int startPosition, int endPosition);
  TKdParamsInfo& ParamsInfo() { return FParamsInfo; }
  virtual const TSQLInfo& GetSQLInfo() const;

  // Runs the statement with every row of the parameters' arrays (iters rows
  // from offset). A statement a driver can batch (IsValidBatchSQL) goes to
  // InternalExecuteBatch inside a transaction of its own when AutoCommit
  // would otherwise commit each block (NeedBatchTransaction), or inside a
  // savepoint in an open transaction (NeedBatchSavepoint), so that a failed
  // batch leaves nothing half done; any other statement runs once per row.
  virtual void ExecuteBatch(int iters, int offset);
  virtual void InternalExecuteBatch(int iters, int offset);
  virtual bool IsValidBatchSQL() const;
  virtual bool NeedBatchTransaction() const;
  virtual bool NeedBatchSavepoint() const;
  // The command that runs the blocks of a batch: one of the same class on
  // the same connection, made on first use and kept with this one.
  virtual std::unique_ptr<TVqCommand> CreateBatchCommand();
  // The call of a stored routine named name (a driver may add ":" and an
  // overload number); with needDescribe the parameters become the
  // routine's. Sets the command's SQL and answers its text with named
  // parameters. The layer knows no routines: it raises.
  virtual String CreateProcCall(const String& name, bool needDescribe, bool isQuery);
  // Whether the parameters of a routine are made from its description.
  virtual bool ForceCreateSPParams() const { return false; }
  TVqCommand* GetBatchCommand();

  std::function<void(bool succeeded)> FAfterExecute;
  uint8_t FCommandType = 0;  // 0 unknown, 1 no rows, 2 rows
  bool FScanParams = true;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FTrimFixedChar = true;
  void* FComponent = nullptr;  // weak
  TVqCommand* FBatchOwner = nullptr;
  int FBatchOffset = 0;
  int FBatchIters = 0;     // rows of the owner's arrays a batch command runs (set by the driver)
  int FLastBatchSize = 0;  // the block size the batch command's text was built for
  int FRowsDone = 0;
  int FRowsAffected = 0;

protected:
  TVqConnection* FConnection = nullptr;
  TVqTransaction* FTransaction = nullptr;
  String FUserSQL;
  String FSQL;
  uint8_t FParsedSQLType = qtUnparsed;
  uint8_t FCursorState = csInactive;
  TParamDescs FParams;
  TKdParamsInfo FParamsInfo;
  std::unique_ptr<TVqCommand> FBatchCommand;

private:
  TVqTransaction* BatchTransaction() const;
};

// ---------------------------------------------------------------------------
// A record set: a command's rows in memory. Open prepares the command,
// builds the field descriptors, executes and fetches the first block; later
// blocks come as navigation needs them. A driver overrides
// CreateFieldDescs, ExecCommand and FetchBlock.
class TVqRecordSet : public TMemData {
public:
  TVqRecordSet();
  ~TVqRecordSet() override;

  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;

  TVqCommand* GetCommand() const { return FCommand.get(); }
  void SetCommand(std::unique_ptr<TVqCommand> command) { FCommand = std::move(command); }
  void SetSQL(const String& sql);
  TVqConnection* GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }

  void Open() override;
  void Close() override;
  virtual void Prepare();
  virtual void Unprepare();
  bool GetPrepared() const { return FPrepared; }
  // Fetches every remaining block.
  virtual void FetchAll();
  bool GetFetched() const { return FFetched; }
  virtual void ExecFetch(bool disableInitFields);
  // The mapping rule for a column, nullptr when no rule applies (the layer
  // keeps none; a driver may).
  virtual const TFetchConverter* GetMapFetchConverter(const String& /*fieldName*/, int32_t /*dbType*/,
                                                      int32_t /*dbLength*/, int32_t /*dbScale*/) const {
    return nullptr;
  }

  int FFetchRows = 25;
  bool FFetchAll = false;
  uint8_t FRecordSetKind = 0;
  bool FLongStrings = true;
  bool FFlatBuffers = false;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  bool FFieldOrigins = false;
  // Called before each fetch; setting cancel stops fetching.
  std::function<void(bool& cancel)> FOnBeforeFetch;
  std::function<void()> FOnAfterFetch;

protected:
  virtual void InternalPrepare();
  virtual void InternalUnPrepare();
  virtual void CreateFieldDescs() = 0;
  virtual void ExecCommand(int iters = 1, int offset = 0);
  // Fills up to block->ItemCount rows of block (records from RecordOf);
  // answers the number of rows it filled.
  virtual int FetchBlock(TBlockHeader* block, bool fetchBack) = 0;
  virtual void ProcessFetchedBlock(TBlockHeader* /*block*/, bool /*fetchBack*/) {}
  // Answers whether the error was dealt with (otherwise it is re-raised).
  virtual bool ProcessFetchedException(const Exception& /*e*/) { return false; }
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch();
  bool Fetch(bool fetchBack) override;

  std::unique_ptr<TVqCommand> FCommand;
  bool FPrepared = false;
  bool FFetched = false;
  bool FFetching = false;
};

// ---------------------------------------------------------------------------
// Catalog information as record data; a driver answers each kind.
class TVqMetaData {
public:
  virtual ~TVqMetaData() = default;
  // `kind` is matched case-insensitively against GetMetaDataKinds.
  std::unique_ptr<TMemData> GetMetaData(TVqConnection* connection, TVqTransaction* transaction,
                                        const String& kind, const TStringList& restrictions);
  virtual std::vector<String> GetMetaDataKinds() const { return {}; }
  virtual std::vector<String> GetRestrictions(const String& /*kind*/) const { return {}; }
  // Adds "column = <literal>" to a WHERE text (with " AND " between), the
  // value written as a safe string literal; nothing for an empty value.
  void AddWhere(String& where, const String& column, const String& value) const;

protected:
  virtual std::unique_ptr<TMemData> InternalGetMetaData(const String& kind,
                                                        const TStringList& restrictions) = 0;
  virtual const TSQLInfo& SQLInfo() const;

  TVqConnection* FConnection = nullptr;
  TVqTransaction* FTransaction = nullptr;
};

// ---------------------------------------------------------------------------
class TVqLoaderColumn {
public:
  virtual ~TVqLoaderColumn() = default;
  String Name;
  uint16_t DataType = dtUnknown;
  int32_t Size = 0;
  int16_t Precision = 0;
  int16_t Scale = 0;
};

// Loads rows into a table column by column: PutColumnData for each column of
// a row, rows in order (a new row index ends the one before).
class TVqLoader {
public:
  virtual ~TVqLoader() = default;
  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;
  virtual void Prepare() {
    FRowIndex = -1;
    FLoadedRows = 0;
  }
  virtual void PutColumnData(int col, int row, const Variant& value);
  virtual void Finish() {}
  virtual void Reset();
  TVqLoaderColumn* AddColumn(const String& name, uint16_t dataType);
  // The table's columns, from the description of a query that reads none of
  // its rows; the table name goes through the SQL-text helper, so any text
  // names one table.
  virtual void CreateColumns();
  virtual void FillColumn(TVqLoaderColumn& column, const TFieldDesc& field);
  void SetConnection(TVqConnection* connection) { FConnection = connection; }
  TVqConnection* GetConnection() const { return FConnection; }
  int ColumnsCount() const { return static_cast<int>(FColumns.size()); }
  TVqLoaderColumn* GetColumn(int index) const { return FColumns.at(size_t(index)).get(); }

  String FTableName;
  bool FQuoteNames = false;
  int FRowIndex = -1;
  int FLoadedRows = 0;

protected:
  virtual std::unique_ptr<TVqLoaderColumn> CreateColumn() { return std::make_unique<TVqLoaderColumn>(); }
  // A row is complete (called before the next row starts and at Finish).
  virtual void LoadRow() {}

  virtual const TSQLInfo& SQLInfo() const;

  std::vector<std::unique_ptr<TVqLoaderColumn>> FColumns;
  TVqConnection* FConnection = nullptr;
};

// ---------------------------------------------------------------------------
// Waits for server events by name and reports them through OnEvent.
class TVqAlerter {
public:
  using TEventHandler = std::function<void(const String& name, const String& message)>;
  virtual ~TVqAlerter() = default;
  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;
  virtual void Start() { FActive = true; }
  virtual void Stop() { FActive = false; }
  virtual void SendEvent(const String& name, const String& message) = 0;
  virtual bool IsActive() const { return FActive; }

  TVqConnection* FConnection = nullptr;
  TVqTransaction* FTransaction = nullptr;
  std::vector<String> FEventNames;
  TEventHandler FOnEvent;

protected:
  bool FActive = false;
};

}  // namespace zel
