// The component side of the data-access layer: the connection component
// over an engine connection, the data set over an engine record set, the
// SQL component, parameters, and the connection string.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "access/VqAccess.h"
#include "data/DB.h"
#include "net/VioOptions.h"
#include "rtl/Classes.h"
#include "rtl/StringList.h"

namespace zel {

inline constexpr ResString SNotSupported{"SNotSupported", "%s is not supported"};
inline constexpr ResString SConnectionOpen{"SConnectionOpen",
                                           "Cannot perform this operation on an open connection"};
inline constexpr ResString SNoConnection{"SNoConnection", "Connection is not defined"};
inline constexpr ResString STableNameNotDefined{"STableNameNotDefined", "TableName must be defined"};

class TCustomKdConnection;
class TCustomKdDataSet;
class TKdDump;
class TKdDumpProcessor;
class TKdScript;
class TKdScriptProcessor;

// ---- option bases: settings with their owner
class TKdConnectionOptions : public TPersistent {
public:
  explicit TKdConnectionOptions(TCustomKdConnection* owner) : FOwner(owner) {}
  String ClassName() const override { return "TKdConnectionOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  TCustomKdConnection* Owner() const { return FOwner; }
  bool EnableBCD() const { return FEnableBCD; }
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  // Both reach the owner's engine connection at once when there is one.
  void SetEnableBCD(bool value);
  void SetEnableFMTBCD(bool value);
  bool KeepDesignConnected = true;
  bool DisconnectedMode = false;
  bool LocalFailover = false;
  bool AllowImplicitConnect = true;
  uint8_t DefaultSortType = 0;

protected:
  void AssignTo(TPersistent& dest) const override;

  TCustomKdConnection* FOwner;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
};

// The TLS files and ciphers; the engine gets a copy at connect.
class TKdConnectionSSLOptions : public TPersistent {
public:
  explicit TKdConnectionSSLOptions(TCustomKdConnection* owner) : FOwner(owner) {}
  String ClassName() const override { return "TKdConnectionSSLOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  String CA, Cert, Key, CipherList;

protected:
  void AssignTo(TPersistent& dest) const override;

  TCustomKdConnection* FOwner;
};

// ---- connection string: "key=value" pairs as libpq's conninfo writes
// them (single quotes around values with spaces or quotes, backslash
// escapes inside).
class TPgConnectionStringBuilder {
public:
  virtual ~TPgConnectionStringBuilder() = default;
  // Parses text into pairs, in order; raises on bad syntax.
  static std::vector<std::pair<String, String>> Parse(const String& text);
  static String QuoteValue(const String& value);
  // Settings of the connection from text; keywords the connection does not
  // know raise.
  virtual void Apply(TCustomKdConnection& connection, const String& text);
  // The connection's settings as text; the password is left out.
  virtual String Build(const TCustomKdConnection& connection) const;
};

// ---- pool parameters: what a pooled engine connection is made from
class TKdConnectionParameters {
public:
  virtual ~TKdConnectionParameters() = default;
  virtual void SetServer(const String& value) { Server = value; }
  virtual void SetUsername(const String& value) { Username = value; }
  virtual void SetPassword(const String& value) { Password = value; }
  virtual bool Equals(const TKdConnectionParameters& other) const {
    return Server == other.Server && Username == other.Username && Password == other.Password;
  }
  String Server, Username, Password;
};

// ---- the connection component
using TVqConnectionClass = std::function<std::unique_ptr<TVqConnection>()>;
using TConnectChangeEvent = std::function<void(void* client, bool connecting)>;
using TVqAlerterClass = std::function<std::unique_ptr<TVqAlerter>()>;

class TCustomKdConnection : public TComponent {
public:
  explicit TCustomKdConnection(TComponent* owner);
  ~TCustomKdConnection() override;
  String ClassName() const override { return "TCustomKdConnection"; }

  void Connect();
  void Disconnect();
  bool Connected() const;
  void SetConnected(bool value);
  void Loaded() override;

  // The connect itself, without the login prompt (a login form calls it
  // with retry set after a failed attempt).
  virtual void PerformConnect(bool retry);
  // The names of the databases on the server, those that take
  // connections, in name order; connects when needed.
  virtual void GetDatabaseNames(TStrings& list);
  bool LoginPromptLocked() const { return FLoginPromptLocked; }

  // Connects for an internal use; the last matching InternalDisconnect
  // closes a connection that InternalConnect opened.
  void InternalConnect();
  void InternalDisconnect();
  int InternalConnectCount() const { return FInternalConnectCount; }
  void CheckInactive() const;

  String Username() const { return FUsername; }
  void SetUsername(const String& value);
  String Password() const { return FPassword; }
  void SetPassword(const String& value);
  String Server() const { return FServer; }
  void SetServer(const String& value);
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool value);
  bool LoginPrompt = false;
  // The application's transport handler (TLS, say); shared with the engine.
  std::shared_ptr<TVqIOHandler> IOHandler;
  // Asked for the login when LoginPrompt is set: params holds
  // "Username=", "Password=", "Server=" lines; false cancels the connect.
  std::function<bool(TCustomKdConnection&, TStringList& params)> OnLogin;
  std::function<void(TCustomKdConnection&)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  std::function<void(TCustomKdConnection&, Exception&, bool& fail)> OnError;

  virtual void GetLoginParams(TStringList& params) const;
  virtual void SetLoginParams(const TStringList& params);

  String ConnectString() const;
  void SetConnectString(const String& value);
  // A keyword of the connection string (libpq's names); raises for an
  // unknown one.
  virtual String GetConnectionStringParam(const String& keyword) const;
  virtual void SetConnectionStringParam(const String& keyword, const String& value);

  // Clients (data sets, alerters) hear when the connection opens and closes.
  virtual void RegisterClient(void* client, TConnectChangeEvent event = nullptr);
  virtual void UnRegisterClient(void* client);
  int ClientCount() const;

  // The default transaction.
  void StartTransaction();
  // With the engine's isolation level code and read-only flag.
  void StartTransaction(uint8_t isolationLevel, bool readOnly);
  void Commit();
  void Rollback();
  bool InTransaction() const;
  void Savepoint(const String& name);
  void ReleaseSavepoint(const String& name);
  void RollbackToSavepoint(const String& name);

  virtual String DefaultTableSchema() const { return String(); }
  // The pool parameters of this connection's settings.
  virtual std::unique_ptr<TKdConnectionParameters> GetConnectionParametersClass() const {
    return std::make_unique<TKdConnectionParameters>();
  }
  virtual void SetConnectionParameters(TKdConnectionParameters& parameters) const;
  // The engine's catalog reader; nullptr when the engine has none.
  virtual std::unique_ptr<TVqMetaData> CreateIMetaData() const { return nullptr; }
  void EncryptTable(const String& tableName);
  // Uses the source's open engine connection (its session) until either of
  // the two disconnects.
  void AssignConnect(TCustomKdConnection* source);
  // The engine alerter that alerter components of this connection use;
  // empty when the driver has none.
  virtual TVqAlerterClass GetIAlerterClass() const { return nullptr; }
  // A new data set of the driver on this connection, owned by owner (by the
  // caller when owner is nullptr); nullptr when the driver has none.
  virtual TCustomKdDataSet* CreateDataSet(TComponent* /*owner*/) { return nullptr; }
  // The driver's dump processor (KdDump.h); empty when the driver has none.
  virtual std::function<std::unique_ptr<TKdDumpProcessor>(TKdDump*)> GetDumpProcessorClass() const {
    return nullptr;
  }
  // The driver's script processor (KdScript.h), which splits a script in
  // the driver's dialect; empty when the driver has none.
  virtual std::function<std::unique_ptr<TKdScriptProcessor>(TKdScript*)> GetScriptProcessorClass() const {
    return nullptr;
  }
  // After an operation failed: when the engine connection turns out to be
  // lost (and no transaction was open), connects it again, runs its
  // reconnect-success callback and answers True, so that the caller can
  // repeat the operation once.
  bool ReconnectAfterLoss();

  TVqConnection* IConnection() const { return FIConnection.get(); }
  TKdConnectionOptions& Options() { return *FOptions; }
  TKdConnectionSSLOptions& SSLOptions() { return *FSSLOptions; }
  // The transport's own option objects: the engine connection shares them.
  THttpOptions& HttpOptions() { return *FHttpOptions; }
  TProxyOptions& ProxyOptions() { return *FProxyOptions; }

  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

protected:
  // Copies the settings (not the connection) into another connection.
  void AssignTo(TPersistent& dest) const override;
  virtual TVqConnectionClass GetIConnectionClass() const = 0;
  // Pushes the settings into a new engine connection (the user, password
  // and server, then AutoCommit); derived classes add theirs after the base.
  virtual void SetBaseConnectionProps(TVqConnection& connection);
  virtual void SetConnectionProps(TVqConnection& /*connection*/) {}
  virtual void SetIConnection(TVqConnection* connection);
  virtual std::unique_ptr<TKdConnectionOptions> CreateOptions() {
    return std::make_unique<TKdConnectionOptions>(this);
  }
  virtual std::unique_ptr<TPgConnectionStringBuilder> CreateConnectionStringBuilder() const {
    return std::make_unique<TPgConnectionStringBuilder>();
  }
  virtual void DoConnect();
  virtual void DoDisconnect();
  void NotifyClients(bool connecting);
  // Called by the engine when it re-established a lost connection.
  virtual void DoAfterReconnect() {}

  String FUsername, FPassword, FServer;
  bool FAutoCommit = true;
  bool FStreamedConnected = false;
  std::unique_ptr<TVqConnection> FIConnection;
  std::unique_ptr<TKdConnectionOptions> FOptions;
  std::unique_ptr<TKdConnectionSSLOptions> FSSLOptions;
  std::shared_ptr<THttpOptions> FHttpOptions = std::make_shared<THttpOptions>();
  std::shared_ptr<TProxyOptions> FProxyOptions = std::make_shared<TProxyOptions>();

private:
  TCustomKdConnection* FConnectSource = nullptr;
  std::vector<TCustomKdConnection*> FBorrowers;
  friend class TKdAccessUtils;
  bool FLoginPromptLocked = false;
  int FInternalConnectCount = 0;
  bool FInternallyConnected = false;
  mutable std::mutex FClientsLock;
  std::vector<std::pair<void*, TConnectChangeEvent>> FClients;
  std::unique_ptr<TVqTransaction> FDefaultTransaction;
  TVqTransaction& DefaultTransaction();
};

// ---- parameters of the components
// A parameter of a type that holds a value object (a blob, a row, a cursor,
// or a driver's own types) keeps the object beside its value; the value is
// then the object (by reference) while the parameter is not null, and NULL
// leaves the object as it is.
class TKdParam : public TParam {
public:
  using TParam::TParam;
  // The value object; for a type that holds one, it is made (CreateObject)
  // when there is none yet.
  TSharedObject* GetParamObject();
  TSharedObject* GetParamObjectIfAny() const { return FObject.Get(); }
  // Shares value (nil drops the object); a given object makes the
  // parameter not null.
  void SetParamObject(TSharedObject* value);
  // Another type drops the object of the old one.
  void SetDataType(TFieldType value);
  void SetIsNull(bool value);
  static bool IsBlobDataType(TFieldType type) {
    return type == ftBlob || type == ftMemo || type == ftWideMemo || type == ftOraBlob || type == ftOraClob;
  }
  virtual bool IsSharedObjectDataType(TFieldType type) const {
    return IsBlobDataType(type) || type == ftADT || type == ftCursor || type == ftArray;
  }
  bool IsSharedObject() const { return IsSharedObjectDataType(DataType); }
  // A by-reference value becomes the object of a parameter that holds one;
  // Null or Empty makes the parameter null; any other value of such a
  // parameter (its object took it already) makes it not null.
  void SetAsVariant(const Variant& value) override;
  void Assign(const TParam& source) override;

protected:
  // Makes the value object of the parameter's type (InstallObject); the
  // layer makes none of its own.
  virtual void CreateObject() {}
  // Takes over the caller's reference to object; the null state stays.
  void InstallObject(TSharedObject* object) { FObject = TSharedRef<TSharedObject>::Adopt(object); }

private:
  TSharedRef<TSharedObject> FObject;
};

// A macro of a component's SQL: each reference "&Name" in the text (where
// the dialect's lexer allows one: not straight after an identifier, a
// number, a string or a closing bracket, where "&" is an operator) is
// replaced by Value before the statement goes to the engine. Values are SQL
// text written into the statement as they stand: they come from the
// application, never from a user's input.
struct TMacro {
  String Name;
  String Value;
};

class TKdMacros {
public:
  int Count() const { return int(FItems.size()); }
  TMacro* Items(int i) { return &FItems.at(size_t(i)); }
  const TMacro* Items(int i) const { return &FItems.at(size_t(i)); }
  TMacro* FindMacro(const String& name);
  // Raises when there is none.
  TMacro* MacroByName(const String& name);
  // The dialect's lexer on a text.
  using TParserMaker = std::function<std::unique_ptr<TSQLParser>(const String& sql)>;
  // The macros referenced in sql, each name once in order of appearance;
  // a macro of the same name keeps its value.
  void Scan(const String& sql, const TParserMaker& parser);
  // sql with every macro reference replaced by its macro's value (a name
  // that is no macro stays as written).
  String Expand(const String& sql, const TParserMaker& parser) const;

private:
  struct TRef {
    size_t Start, End;
    String Name;
  };
  static std::vector<TRef> References(const String& sql, const TParserMaker& parser);
  std::vector<TMacro> FItems;
};

class TKdFieldTypeMap;

class TKdParams : public TParams {
public:
  TKdParams() = default;
  // owner: the component whose parameters these are (not owned).
  explicit TKdParams(TPersistent* owner) : FOwner(owner) {}
  TKdParam* Items(int i) const { return static_cast<TKdParam*>(TParams::Items(i)); }
  TPersistent* Owner() const { return FOwner; }
  // The parameters named ":name" in sql (outside quotes and comments),
  // each name once, values kept from params of the same name.
  void ParseSQL(const String& sql);
  // The values (arrays too) as the engine command's parameters; with a
  // map, each parameter's field type as the engine's data type as well.
  // A parameter's value object goes by reference; a null one as NULL.
  void CopyTo(TVqCommand& command, const TKdFieldTypeMap* map = nullptr) const;

protected:
  std::unique_ptr<TParam> CreateParam() override { return std::make_unique<TKdParam>(); }

private:
  TPersistent* FOwner = nullptr;
};

// Common data types (below 100) to field types and back.
class TKdFieldTypeMap {
public:
  virtual ~TKdFieldTypeMap() = default;
  virtual TFieldType GetFieldType(uint16_t dataType) const;
  virtual uint16_t GetDataType(TFieldType fieldType, uint16_t subDataType = dtUnknown) const;
};

// ---- the data set
class TCustomKdDataSet;

// The component that encrypts and decrypts the values of a data set's
// encrypted fields; a driver names its own kind.
class TVqEncryptor : public TComponent {
public:
  explicit TVqEncryptor(TComponent* owner) : TComponent(owner) {}
  String ClassName() const override { return "TVqEncryptor"; }
};

// A data set's encryption settings: the encryptor and the fields it
// encrypts (';'-separated).
class TKdEncryption : public TPersistent {
public:
  explicit TKdEncryption(TCustomKdDataSet* owner) : FOwner(owner) {}
  ~TKdEncryption() override;
  String ClassName() const override { return "TKdEncryption"; }
  const TPublishedInfo* PublishedInfo() const override;
  TCustomKdDataSet* Owner() const { return FOwner; }
  TVqEncryptor* Encryptor() const { return FEncryptor; }
  // The data set hears when the encryptor goes, and forgets it.
  void SetEncryptor(TVqEncryptor* value);
  String Fields;

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  TCustomKdDataSet* FOwner;
  TVqEncryptor* FEncryptor = nullptr;
};

class TKdDataSetOptions : public TPersistent {
public:
  String ClassName() const override { return "TKdDataSetOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  bool SetFieldsReadOnly = true, RequiredFields = true, StrictUpdate = true, ReturnParams = false,
       TrimFixedChar = true, LongStrings = true, RemoveOnRefresh = true, FlatBuffers = false,
       QueryRecCount = false, AutoPrepare = false, CacheCalcFields = false, FullRefresh = false,
       QuoteNames = false, DefaultValues = false, ExtendedFieldsInfo = true, EnableBCD = false,
       EnableFMTBCD = false, FieldOrigins = false, LocalMasterDetail = false, UpdateBatchSize = false,
       UpdateAllFields = false, InsertAllSetFields = false, PrepareUpdateSQL = false, NumberRange = false,
       CompressBlobMode = false, DetailDelay = false, MasterFieldsNullable = false, SetEmptyStrToNull = false;

protected:
  // Copies every option into another option object.
  void AssignTo(TPersistent& dest) const override;
};

// Moves a component that uses a connection (its link) to another one, or to
// none: the old connection forgets it; the new one tells it when it goes
// (through Notification) and when it disconnects (onDisconnect runs).
void RelinkConnectionClient(TComponent* client, TCustomKdConnection*& link, TCustomKdConnection* value,
                            std::function<void()> onDisconnect);
// The same for a data set, which is closed first and when its connection
// disconnects.
void RelinkConnectionClient(TDataSet* client, TCustomKdConnection*& link, TCustomKdConnection* value);

class TCustomKdUpdateSQL;
class TCustomKdSQL;
class TKdDataSetService;

// How a record is locked: not at all, or on Edit (inside a transaction)
// with the lock statement.
enum class TLockMode : uint8_t { lmNone, lmPessimistic };

class TCustomKdDataSet : public TDataSet {
public:
  explicit TCustomKdDataSet(TComponent* owner);
  ~TCustomKdDataSet() override;
  String ClassName() const override { return "TCustomKdDataSet"; }

  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);
  String SQL() const { return FSQL; }
  void SetSQL(const String& value);
  bool ParamCheck = true;
  // Made by CreateParamsObject on first use.
  TKdParams& Params();
  TKdEncryption& Encryption() { return *FEncryption; }
  const TKdEncryption& Encryption() const { return *FEncryption; }
  TKdDataSetOptions& Options() { return *FOptions; }
  const TKdDataSetOptions& Options() const { return *FOptions; }
  int FetchRows() const { return FFetchRows; }
  void SetFetchRows(int value);
  bool FetchAll = false;
  // Off: a statement that Execute runs is not committed by itself; it stays
  // in a transaction that the application ends.
  bool AutoCommit = true;
  // Stored only: turning them on says they are not supported.
  bool CachedUpdates() const { return false; }
  void SetCachedUpdates(bool value);
  bool InCacheProcessing() const { return false; }
  // Engine record-set properties given to every record set the data set
  // opens, after its own settings (id, value).
  std::vector<std::pair<int, Variant>> RecordSetProps;

  void Execute();
  int RowsAffected() const { return FRowsAffected; }
  TVqRecordSet* IRecordSet() const { return FRecordSet.get(); }
  // Closes the data set; its next open reads the cursor instead of running
  // the statement. A driver's data set installs the cursor in its command;
  // this one reads none and raises.
  virtual void SetCursor(TVqCursor* value);
  const TPublishedInfo* PublishedInfo() const override;

  // ---- updates
  // The key columns (';'-separated) and the table edits go to; empty: the
  // engine's key information and the first table of the query.
  String KeyFields;
  String UpdatingTable;
  // The changing statement reads the record back (RETURNING).
  bool DMLRefresh = false;
  // Statements of the application, by statement type (empty: generated).
  String SQLInsert, SQLUpdate, SQLDelete, SQLLock, SQLRefresh, SQLRecCount;
  String GetSQLIndex(int statementType) const;
  void SetSQLIndex(int statementType, const String& sql);
  TCustomKdUpdateSQL* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TCustomKdUpdateSQL* value);
  TLockMode LockMode = TLockMode::lmNone;
  // Records read again after they are posted.
  bool RefreshAfterInsert = false, RefreshAfterUpdate = false;
  // The monitor hears of this data set's statements.
  bool Debug = false;
  // Locks the current record on the server (inside the open transaction).
  void Lock();
  // Reads the current record again from the server.
  void RefreshRecord();
  // The service, made on first use.
  TKdDataSetService& DataSetService();
  // The SQL component that serves the data set as its command (made by
  // CreateCommand on first use): it runs on the data set's connection with
  // the data set's SQL text and parameter values.
  TCustomKdSQL& Command();
  bool CanModify() const override;
  int64_t RecordCount() const override;

  // For the service and its updater: the record data, the record being
  // edited (nullptr outside an edit) and the stored record (nullptr while
  // inserting).
  TMemData* RecordData() const { return Data(); }
  uint8_t* EditRecordBuffer() const { return EditBuffer(); }
  const uint8_t* StoredRecordBuffer() const {
    return FState == TDataSetState::dsInsert ? nullptr : OldBuffer();
  }

protected:
  void InternalOpen() override;
  void InternalClose() override;
  void Notification(TComponent* component, TOperation operation) override;
  void InternalFieldsCreated() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;
  // The service of this data set's driver.
  virtual std::unique_ptr<TKdDataSetService> CreateDataSetService();
  // The new service is installed: a driver gives it its stored settings.
  virtual void SetDataSetService(TKdDataSetService& /*service*/) {}
  // Field types of the engine's columns through the data set's map.
  TFieldType GetFieldType(const TFieldDesc& desc) const override {
    return FieldTypeMap().GetFieldType(desc.DataType);
  }
  // The service's field class for the type when it names one.
  TFieldClassMaker GetFieldClass(TFieldType type) const override;
  virtual const TKdFieldTypeMap& FieldTypeMap() const;
  // The engine record set; derived data sets name theirs.
  virtual std::unique_ptr<TVqRecordSet> CreateIRecordSet();
  void BindParams(TVqCommand& command);
  // Gives a new record set's command its statement and the parameters'
  // values (the SQL text; a driver's routine call writes its own).
  virtual void SetIRecordSetText(TVqRecordSet& recordSet);
  virtual std::unique_ptr<TKdParams> CreateParamsObject() { return std::make_unique<TKdParams>(this); }
  // The driver's SQL component for Command.
  virtual std::unique_ptr<TCustomKdSQL> CreateCommand();
  void SetCommand(std::unique_ptr<TCustomKdSQL> value);

  TCustomKdConnection* FConnection = nullptr;
  String FSQL;
  std::unique_ptr<TKdParams> FParams;
  // A driver's data set puts its own option class here in its constructor.
  std::unique_ptr<TKdDataSetOptions> FOptions = std::make_unique<TKdDataSetOptions>();
  // A driver's data set puts its own encryption class here in its
  // constructor.
  std::unique_ptr<TKdEncryption> FEncryption = std::make_unique<TKdEncryption>(this);
  int FFetchRows = 25;
  int FRowsAffected = -1;
  std::unique_ptr<TVqRecordSet> FRecordSet;
  bool FConnectedHere = false;
  TCustomKdUpdateSQL* FUpdateObject = nullptr;
  std::unique_ptr<TKdDataSetService> FDataSetService;
  std::unique_ptr<TCustomKdSQL> FCommandObject;
};

// ---- the SQL component: runs a statement that returns no rows
class TCustomKdSQL : public TComponent {
public:
  explicit TCustomKdSQL(TComponent* owner) : TComponent(owner) {}
  ~TCustomKdSQL() override;
  String ClassName() const override { return "TCustomKdSQL"; }
  // The component's own connection.
  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);
  // The connection the statement runs on: the component's own, else that
  // of the data set it serves as command; nil when there is neither.
  virtual TCustomKdConnection* UsedConnection() const;
  // The data set whose command this component is (not owned; the data set
  // clears it before it goes).
  TCustomKdDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TCustomKdDataSet* value) { FDataSet = value; }
  String SQL() const { return FSQL; }
  void SetSQL(const String& value);
  bool ParamCheck = true;
  bool Debug = false;
  // Made by CreateParamsObject on first use.
  TKdParams& Params();
  // The macros of the SQL, scanned when the SQL is set; the statement runs
  // with their values as they are at Execute or Prepare.
  TKdMacros& Macros() { return FMacros; }
  // The SQL with the macros' values.
  String FinalSQL() const;
  // iters > 1 runs the statement once per row of the parameters' arrays.
  void Execute(int iters = 1, int offset = 0);
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FCommand && FCommand->GetPrepared(); }
  int RowsAffected() const { return FRowsAffected; }
  // The engine command; nil until the component needs one.
  TVqCommand* GetICommand() const { return FCommand.get(); }
  std::function<void(TCustomKdSQL&)> BeforeExecute;
  std::function<void(TCustomKdSQL&, bool result)> AfterExecute;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // Connects the used connection when needed and makes the command.
  void CheckCommand();
  // Makes the engine command when there is none: the used connection's,
  // when that one is connected.
  virtual void CreateICommand();
  // Installs command (nil drops the current one) with the component's SQL
  // and the used connection's engine connection.
  virtual void SetICommand(std::unique_ptr<TVqCommand> command);
  virtual std::unique_ptr<TKdParams> CreateParamsObject() { return std::make_unique<TKdParams>(this); }
  // The field types of the parameters as the engine's data types.
  virtual const TKdFieldTypeMap& GetFieldTypeMapClass() const;
  // Prepare's own step: the engine command's Prepare.
  virtual void PrepareICommand() { FCommand->Prepare(); }
  // The dialect's lexer, which finds the macros.
  virtual std::unique_ptr<TSQLParser> CreateParser(const String& sql) const;

  TCustomKdConnection* FConnection = nullptr;
  TCustomKdDataSet* FDataSet = nullptr;
  String FSQL;
  std::unique_ptr<TKdParams> FParams;
  TKdMacros FMacros;
  std::unique_ptr<TVqCommand> FCommand;
  // The engine connection the command was made for.
  TVqConnection* FCommandConnection = nullptr;
  int FRowsAffected = -1;
};

// The engine objects behind components.
class TKdAccessUtils {
public:
  static TVqConnection* GetIConnection(const TCustomKdConnection& connection) {
    return connection.IConnection();
  }
  static TVqRecordSet* GetIRecordSet(const TCustomKdDataSet& dataSet) { return dataSet.IRecordSet(); }
  static TVqCommand* GetICommand(const TCustomKdDataSet& dataSet) {
    return dataSet.IRecordSet() ? dataSet.IRecordSet()->GetCommand() : nullptr;
  }
  // Raises when the component has no connection.
  static void CheckConnection(const TCustomKdDataSet& dataSet);
  // While locked, connecting asks for no login.
  static void SetLockLoginPrompt(TCustomKdConnection& connection, bool lock) {
    connection.FLoginPromptLocked = lock;
  }
};

}  // namespace zel
