// The PostgreSQL connection component and its option objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelnotifications.h"
#include "Zelkernel/Zeltypemap.h"
#include "components/KdAccess.h"
#include "components/KdComponents.h"
#include "net/PgError.h"
#include "net/VioOptions.h"
#include "rtl/StringList.h"
#include "rtl/Threads.h"

namespace zel {

class TPgConnection;

// The PostgreSQL settings of a connection. A setter pushes its value into
// the owner's engine connection at once when there is one.
class TPgConnectionOptions : public TKdConnectionOptions {
public:
  explicit TPgConnectionOptions(TCustomKdConnection* owner);
  String ClassName() const override { return "TPgConnectionOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

  const String& ApplicationName() const { return FApplicationName; }
  const String& Charset() const { return FCharset; }
  const String& MessagesCharset() const { return FMessagesCharset; }
  bool UseUnicode() const { return FUseUnicode; }
  bool EnablePgTimeStamps() const { return FEnablePgTimeStamps; }
  bool EnableGeometrics() const { return FEnableGeometrics; }
  bool EnableComposites() const { return FEnableComposites; }
  bool EnableDomains() const { return FEnableDomains; }
  bool EnableZelgeo() const { return FEnableZelgeo; }
  bool EnableNumerics() const { return FEnableNumerics; }
  TIPVersion IPVersion() const { return FIPVersion; }
  bool ImmediateNotices() const { return FImmediateNotices; }
  bool UuidWithBraces() const { return FUuidWithBraces; }
  bool MultipleConnections() const { return FMultipleConnections; }

  void SetApplicationName(const String& value);
  void SetCharset(const String& value);
  void SetMessagesCharset(const String& value);
  void SetUseUnicode(bool value);
  void SetEnablePgTimeStamps(bool value);
  void SetEnableGeometrics(bool value);
  void SetEnableComposites(bool value);
  void SetEnableDomains(bool value);
  void SetEnableZelgeo(bool value);
  void SetEnableNumerics(bool value);
  // Only changes while the connection is closed (as MultipleConnections).
  void SetIPVersion(TIPVersion value);
  void SetImmediateNotices(bool value);
  void SetUuidWithBraces(bool value);
  void SetMultipleConnections(bool value);

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  void Push(int id, const Variant& value);

  String FApplicationName;
  String FCharset;
  String FMessagesCharset;
  bool FUseUnicode = false;
  bool FEnablePgTimeStamps = false;
  bool FEnableGeometrics = true;
  bool FEnableComposites = true;
  bool FEnableDomains = true;
  bool FEnableZelgeo = true;
  bool FEnableNumerics = false;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  bool FImmediateNotices = false;
  bool FUuidWithBraces = true;
  bool FMultipleConnections = true;
};

class TPgConnectionSSLOptions : public TKdConnectionSSLOptions {
public:
  explicit TPgConnectionSSLOptions(TCustomKdConnection* owner) : TKdConnectionSSLOptions(owner) {}
  String ClassName() const override { return "TPgConnectionSSLOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  TSSLMode Mode() const { return FMode; }
  // Only changes while the connection is closed.
  void SetMode(TSSLMode value);

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  TSSLMode FMode = TSSLMode::_smDisable;
};

// The HTTP tunnel's settings with the switch that turns it on.
class TPgHttpOptions : public THttpOptions {
public:
  String ClassName() const override { return "TPgHttpOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
};

using TPgNoticeEvent = std::function<void(TComponent& sender, TPgErrors& errors)>;
using TPgNotificationEvent =
    std::function<void(TComponent& sender, const String& eventName, int32_t pid, const String& eventMessage)>;

// Set by a connect-dialog module: makes the default connect dialog.
using TConnectDialogClass = std::function<std::unique_ptr<TComponent>(TComponent* owner)>;
extern TConnectDialogClass (*DefConnectDialogClassProc)();

class TPgMetaData;
class TPgSQL;

class TPgConnection : public TCustomKdConnection {
public:
  explicit TPgConnection(TComponent* owner);
  ~TPgConnection() override;
  String ClassName() const override { return "TPgConnection"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

  // Published settings.
  const String& Database() const { return FDatabase; }
  void SetDatabase(const String& value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value);
  TProtocolVersion ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(TProtocolVersion value);
  // The engine's current schema while connected (outside design mode), the
  // stored text otherwise.
  String GetSchema();
  const String& StoredSchema() const { return FSchema; }
  void SetSchema(const String& value);
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  TPgConnectionOptions& Options() { return static_cast<TPgConnectionOptions&>(*FOptions); }
  void SetOptions(const TPgConnectionOptions& value) { FOptions->Assign(value); }
  TPgConnectionSSLOptions& SSLOptions() { return static_cast<TPgConnectionSSLOptions&>(*FSSLOptions); }
  void SetSSLOptions(const TPgConnectionSSLOptions& value) { FSSLOptions->Assign(value); }
  TPgHttpOptions& HttpOptions() { return static_cast<TPgHttpOptions&>(*FHttpOptions); }
  TPgNoticeEvent OnNotice;
  TPgNotificationEvent OnNotification;

  // Transactions: the default transaction with a level and read-only flag.
  void StartTransaction();
  void StartTransaction(TPgIsolationLevel isolationLevel, bool readOnly);
  // Cancels the statement running on this connection (from any thread).
  void BreakExec();
  String GetServerVersion() const;
  String GetServerVersionFull() const;
  int32_t GetProcessID() const;
  // The composite type's description from the connection's type cache;
  // nullptr for a name the server does not know.
  TPgRowType* GetRowType(const String& typeName);
  TPgRowType* GetRowType(uint32_t typeOID);
  // Uses the source's open engine connection.
  void AssignConnect(TPgConnection* source);

  // Tables (with their schema where it is not "public") and routines.
  void GetTableNames(TStringList& list, bool allTables = false, bool onlyTables = false);
  void GetTableNames(TStringList& list, bool allTables, bool onlyTables, bool includeCatalog,
                     bool includeSchema);
  void GetStoredProcNames(TStringList& list, bool allProcs = false);
  void GetStoredProcNames(TStringList& list, bool allProcs, bool includeCatalog, bool includeSchema);

  void DoOnNotice(TPgErrors& errors);
  void DoOnNotification(const String& eventName, int32_t pid, const String& eventMessage);
  // After the layer re-established a lost connection: the alerters that
  // were active listen again.
  void DoAfterReconnect() override;

  void GetLoginParams(TStringList& params) const override;
  void SetLoginParams(const TStringList& params) override;
  void AssignConnectOptions(const TCustomKdConnection& source);
  String GetConnectionStringParam(const String& keyword) const override;
  void SetConnectionStringParam(const String& keyword, const String& value) override;
  // The connection-string builder's parameter codes (the property ids).
  Variant GetConnectionStringParam(int param) const;
  void SetConnectionStringParam(int param, const Variant& value);

  void RegisterClient(void* client, TConnectChangeEvent event = nullptr) override;
  void UnRegisterClient(void* client) override;
  std::unique_ptr<TVqMetaData> CreateIMetaData() const override;
  std::unique_ptr<TKdConnectionParameters> GetConnectionParametersClass() const override {
    return std::make_unique<TPgConnectionParameters>();
  }
  void SetConnectionParameters(TKdConnectionParameters& parameters) const override;
  TVqAlerterClass GetIAlerterClass() const override;
  std::unique_ptr<TPgTransaction> CreateTransaction();
  // A TPgQuery (PgDataSet.h) on this connection.
  TCustomKdDataSet* CreateDataSet(TComponent* owner) override;
  // The PostgreSQL dump processor (Zelassist/Zeldump.h).
  std::function<std::unique_ptr<TKdDumpProcessor>(TKdDump*)> GetDumpProcessorClass() const override;
  std::function<std::unique_ptr<TKdScriptProcessor>(TKdScript*)> GetScriptProcessorClass() const override;
  std::unique_ptr<TPgMetaData> CreateMetaData();
  // A new SQL component on this connection (PgSQL.h).
  std::unique_ptr<TPgSQL> CreateSQL();
  TConnectDialogClass ConnectDialogClass() const;

  TPgSQLConnection* PgIConnection() const { return FIConnection; }

  // The engine's classes behind the component.
  static std::function<std::unique_ptr<TVqCommand>()> GetICommandClass();
  static std::function<std::unique_ptr<TVqRecordSet>()> GetIRecordSetClass();
  static std::function<std::unique_ptr<TVqTransaction>()> GetITransactionClass();
  static std::function<std::unique_ptr<TVqMetaData>()> GetIMetaDataClass();
  static std::function<std::unique_ptr<TCustomKdSQLMonitor>(TComponent*)> SQLMonitorClass();

protected:
  void AssignTo(TPersistent& dest) const override;
  TVqConnectionClass GetIConnectionClass() const override;
  void SetBaseConnectionProps(TVqConnection& connection) override;
  void SetConnectionProps(TVqConnection& connection) override;
  void SetIConnection(TVqConnection* connection) override;
  std::unique_ptr<TKdConnectionOptions> CreateOptions() override;
  void CheckConnected() const;

private:
  std::vector<TPgAlerter*> FAlerters;
  TPgSQLConnection* FIConnection = nullptr;
  String FDatabase;
  int32_t FPort = 5432;
  String FSchema;
  int32_t FConnectionTimeout = 15;
  TProtocolVersion FProtocolVersion = TProtocolVersion::pvAuto;
  mutable TCriticalSection hRegisterClient;
  std::function<void()> FOldReconnectSuccess;
};

// Catalog information of a PostgreSQL connection.
class TPgMetaData : public TKdMetaData {
public:
  explicit TPgMetaData(TComponent* owner) : TKdMetaData(owner) {}
  String ClassName() const override { return "TPgMetaData"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  TPgConnection* Connection() const { return static_cast<TPgConnection*>(TKdMetaData::Connection()); }
  void SetConnection(TPgConnection* value) { TKdMetaData::SetConnection(value); }
};

}  // namespace zel
