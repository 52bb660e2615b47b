// The engine connection: one PostgreSQL session over a protocol object, its
// session facts and settings, the search path, fetch connections, and the
// engine transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zeltypes/DateTimeValues.h"
#include "Zelwire/Zelwire.h"
#include "access/VqAccess.h"
#include "net/PgError.h"
#include "net/VioOptions.h"
#include "rtl/Threads.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

using TSSLMode = _TSSLMode;
// TDateStyle and TDateOrder are the value types' (Zeltypes/DateTimeValues.h).

// Connection property ids of the engine (below 1000 the layer's).
inline constexpr int prConnectionTimeout = 4;
inline constexpr int prDatabase = 24;
inline constexpr int prPort = 25;
inline constexpr int prLastInsertId = 35;
inline constexpr int prMultipleConnections = 46;
inline constexpr int prIPVersion = 80;
inline constexpr int prUseUnicode = 90;
inline constexpr int prSchema = 1001;
inline constexpr int prCharset = 1003;
inline constexpr int prEnablePgTimeStamps = 1005;
inline constexpr int prIntervalAsString = 1006;
inline constexpr int prEnableGeometrics = 1007;
inline constexpr int prEnableComposites = 1008;
inline constexpr int prProtocolVersion = 1017;
inline constexpr int prSSLMode = 1018;
inline constexpr int prApplicationName = 1029;
inline constexpr int prBCDPrecision = 1030;
inline constexpr int prEnableDomains = 1031;
inline constexpr int prImmediateNotices = 1033;
inline constexpr int prMessagesCharset = 1034;
inline constexpr int prRedshiftConnection = 1035;
inline constexpr int prQuestDBConnection = 1038;
inline constexpr int prEnableZelgeo = 1040;
inline constexpr int prEnableNumerics = 1043;

// Precision, or "precision,scale"; both 0 for blank text. Raises
// EConvertError for anything else.
void GetPrecAndScale(const String& value, int& precision, int& scale);
// The style and order of a DateStyle setting (upper case).
void ParseDateStyle(const String& value, TDateStyle& style, TDateOrder& order);

// The precision (and scale) every new connection starts with.
extern String BCDPrecision;

class TPgSQLConnection;
class TPgSQLNotificationsHandler;
class TPgSQLTypes;

// Gives the value types the engine services they call (once; every
// connection's constructor runs it).
void InstallPgValueServices();
// Installs the text form of values that row literals write (once).
void InstallTextLiteralServices();

class TPgSQLTransaction : public TVqTransaction {
public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const String& name) override;
  void ReleaseSavepoint(const String& name) override;
  void RollbackToSavepoint(const String& name) override;

  // The statement StartTransaction sends for the current settings; raises
  // SUnsupportedIsolationLevel for an unknown level.
  String BeginText() const;

private:
  void CheckCommand();
  void ExecuteSQL(const String& sql);
  TPgSQLConnection* FirstConnection() const;
  void EndTransaction(const char* sql);

  std::unique_ptr<TVqCommand> FCommand;
};

using TPgSQLNotificationEvent = std::function<void(const String& name, int32_t pid, const String& message)>;
using TPgSQLNoticeEvent = std::function<void(TPgErrors& errors)>;

class TPgSQLConnection : public TVqConnection {
public:
  TPgSQLConnection();
  ~TPgSQLConnection() override;

  std::unique_ptr<TVqCommand> NewCommand() override { return std::make_unique<TPgSQLCommand>(); }
  std::unique_ptr<TVqRecordSet> NewRecordSet() override { return std::make_unique<TPgSQLRecordSet>(); }
  std::unique_ptr<TVqLoader> NewLoader() override;  // a TPgSQLLoader
  std::unique_ptr<TVqTransaction> NewTransaction() override { return std::make_unique<TPgSQLTransaction>(); }
  void InitCommandProp(TVqCommand& command) override;
  void InitRecordSetProp(TVqRecordSet& recordSet) override;

  void Connect(const String& connectString) override;
  void Disconnect() override;
  void Ping() override;
  bool CheckIsValid() override;
  void BreakExec() override;
  void Assign(const TVqConnection& source) override;
  void AssignConnect(TVqConnection* source) override;
  void SetServer(const String& value) override;
  void ReturnToPool() override;
  String GetServerVersion() const override;
  String GetServerVersionFull() const override;
  String GetClientVersion() const override { return "8.0 Direct"; }
  bool CanChangeDatabase() const override { return false; }
  String GetSessionParameter(const String& name) const override;
  bool SetProp(int id, const Variant& value) override;
  bool GetProp(int id, Variant& value) const override;

  int GetMajorServerVersion() const;
  int GetMinorServerVersion() const;
  bool VersionIsEqualOrHigher(int majorVer, int minorVer) const;
  int32_t GetProcessID() const;
  TZelwire* GetProtocol() const { return Protocol(); }
  TPgSQLTypes* GetTypes() const { return FTypes.get(); }
  TProtocolVersion GetProtocolVersion() const { return FProtocolVersion; }
  bool GetInTransaction() const { return FInTransaction; }
  // The port Connect uses: the port option, or the server kind's default.
  int32_t ConnectPort() const;

  // A new value of an object data type: for 35 a composite row without a
  // row type; any other type raises "Invalid object type".
  TSharedRef<TDBObject> CreateObject(uint16_t dataType, TVqTransaction* transaction);

  // Schemas.
  String GetCurrentSchema();
  void SetCurrentSchema(const String& value);
  String GetCachedSchema();
  String GetSchemaNamesForSQL(int mode) const;

  // Fetch connections.
  TPgSQLConnection* QuerySwapConnection();
  void ReturnSwapConnection(TPgSQLConnection*& conn);
  void ReleaseSwapConnection();
  TPgSQLConnection* GetNewConnection();
  // Makes the connections GetNewConnection hands out (nullptr: a new
  // TPgSQLConnection).
  std::function<TPgSQLConnection*()> FConnectionFactory;

  // The handler of LISTEN subscriptions, made on first use.
  TPgSQLNotificationsHandler* GetNotificationsHandler();

  void DoOnNotice(TPgErrors& errors);
  void DoOnNotification(const String& name, int32_t pid, const String& message);
  // Passes a server error through the error hook: raises a copy of it bound
  // to the component it is reported for (by default the connection's
  // owner), or the silent abort when the hook clears fail.
  [[noreturn]] void ProcessInternalException(const EPgError& e);
  [[noreturn]] void ProcessInternalException(const EPgError& e, std::weak_ptr<void> component);

  // Settings (properties).
  String FDatabase;
  int32_t FPort = 0;
  TProtocolVersion FProtocolVersion = TProtocolVersion::pvAuto;
  int32_t FConnectionTimeout = 0;
  String FApplicationName;
  TSSLMode FSSLMode = TSSLMode::_smDisable;
  bool FUseUnicode = false;
  String FCharset;
  String FMessagesCharset;
  String FSchema;
  bool FEnablePgTimeStamps = false;
  bool FIntervalAsString = false;
  bool FEnableGeometrics = false;
  bool FEnableComposites = false;
  bool FEnableDomains = false;
  bool FEnableZelgeo = false;
  bool FEnableNumerics = false;
  bool FImmediateNotices = false;
  int FBCDPrecision = 0;
  int FBCDScale = 0;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  int64_t FLastInsertId = 0;
  bool FRedshiftConnection = false;
  bool FQuestDBConnection = false;
  bool FMultipleConnections = true;

  // Session facts.
  bool FUnicodeServer = false;
  int FCharLength = 1;
  uint32_t FEncoding = 0;  // code page of the client encoding
  bool FMultipleSchema = false;
  std::vector<String> FSchemas;
  bool FInTransaction = false;
  bool FIntegerDateTimes = false;
  bool FByteaOutputAsHex = false;
  TDateStyle FDateStyle = TDateStyle::dsISO;
  TDateOrder FDateOrder = TDateOrder::doYMD;

private:
  void InternalConnect();
  void SetClientEncoding();
  String SessionValue(const String& sql);
  void GetIntegerDateTimes();
  void GetByteaOutput();
  void GetDateStyle();
  String GetServerEncoding();
  std::unique_ptr<TZelwire> NewProtocol() const;
  // The SSL options' certificate switches and expected host for the mode.
  void AdjustSSLOptions();

  String FCachedSchema;
  std::unique_ptr<TPgSQLTypes> FTypes;
  TCriticalSection FSwapLock;
  std::unique_ptr<TPgSQLConnection> FSwapConnection;
  // The protocol object: owned, or borrowed from another connection's
  // session (AssignConnect).
  std::unique_ptr<TZelwire> FOwnProtocol;
  TZelwire* FBorrowedProtocol = nullptr;
  TZelwire* Protocol() const { return FNativeConnection ? FOwnProtocol.get() : FBorrowedProtocol; }
  // Last, so that its listener stops before anything else goes.
  std::shared_ptr<TPgSQLNotificationsHandler> FNotificationsHandler;
};

}  // namespace zel
