// Smaller pieces of the component layer: the field-type map, the cursor
// field, the update-SQL holder, the data source, the monitor, the
// transaction and alerter components, connection parameters.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "components/KdAccess.h"
#include "data/DBFilter.h"

namespace zel {

// What the layer knows of each field type: its name and whether it holds
// a value object.
struct TFieldTypeInfo {
  TFieldType FieldType;
  const char* Name;
  bool IsComplex;
};
class TFieldTypeInfos {
public:
  virtual ~TFieldTypeInfos() = default;
  static const TFieldTypeInfo* Find(TFieldType type);

  // Names registered for the types of a driver's own fields, with whether
  // a field of the type holds an object and whether it holds a blob.
  struct TEntry {
    TFieldType FieldType;
    String Name;
    bool IsObject;
    bool IsBlob;
  };
  void Add(TFieldType fieldType, const String& name, bool isObject, bool isBlob);
  // nullptr when the type has no registered name.
  const TEntry* FindRegistered(TFieldType fieldType) const;
  String GetName(TFieldType fieldType) const;
  int Count() const { return int(FEntries.size()); }

private:
  std::vector<TEntry> FEntries;
};

// A field whose value is a cursor (a data set of its own).
class TKdCursorField : public TField {
public:
  explicit TKdCursorField(TComponent* owner) : TField(owner) { SetDataType(ftCursor); }
  String ClassName() const override { return "TKdCursorField"; }
  String GetAsString() const override { return IsNull() ? String() : "(CURSOR)"; }
};

// The statements an application gives for a data set's updates, by the
// statement type: 1 insert, 2 update, 3 delete, 4 lock, 5 refresh.
class TCustomKdUpdateSQL : public TComponent {
public:
  explicit TCustomKdUpdateSQL(TComponent* owner) : TComponent(owner) {}
  ~TCustomKdUpdateSQL() override;
  String ClassName() const override { return "TCustomKdUpdateSQL"; }
  String InsertSQL, ModifySQL, DeleteSQL, LockSQL, RefreshSQL;
  // The text for a statement type; empty when none is given.
  String GetSQLIndex(int statementType) const;
  void SetSQLIndex(int statementType, const String& sql);
  // A component that runs the statement of a type instead of the text.
  TComponent* GetObjectIndex(int statementType) const;
  void SetObjectIndex(int statementType, TComponent* object);
  // The classes the layer uses with this update object: the data set it
  // serves and the SQL component that runs its statements (empty: the
  // layer's own).
  using TComponentClass = std::function<TComponent*(TComponent* owner)>;
  virtual TComponentClass DataSetClass() const { return nullptr; }
  virtual TComponentClass SQLClass() const { return nullptr; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TComponent* FObjects[6] = {};
};

// Links data-aware consumers to a data set; nothing here reads it.
class TVqDataSource : public TComponent {
public:
  explicit TVqDataSource(TComponent* owner) : TComponent(owner) {}
  String ClassName() const override { return "TVqDataSource"; }
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* value);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TDataSet* FDataSet = nullptr;
};

// Reports the statements components run. Passwords in a statement's text
// ("password=..." or "PASSWORD '...'") are shown as "***".
class TCustomKdSQLMonitor : public TComponent {
public:
  explicit TCustomKdSQLMonitor(TComponent* owner);
  ~TCustomKdSQLMonitor() override;
  String ClassName() const override { return "TCustomKdSQLMonitor"; }
  bool Active = true;
  std::function<void(TCustomKdSQLMonitor&, const String& text)> OnSQL;

  static bool HasMonitor();
  // Tells every active monitor; params are "name=value" texts.
  static void SQLExecute(void* obj, const String& sql, const std::vector<String>& params, const String& text,
                         bool before);
  static String HidePasswords(const String& text);
};

// The monitor of PostgreSQL connections.
class TPgSQLMonitor : public TCustomKdSQLMonitor {
public:
  using TCustomKdSQLMonitor::TCustomKdSQLMonitor;
  String ClassName() const override { return "TPgSQLMonitor"; }
};

// A transaction over the engine's: the connection's default engine
// connection, with its own isolation level and read-only flag.
enum class TPgIsolationLevel : uint8_t {
  pilReadCommitted = 0,
  pilSerializable = 1,
  pilRepeatableRead = 2,
  pilReadUncommitted = 3
};
class TPgTransaction : public TComponent {
public:
  explicit TPgTransaction(TComponent* owner) : TComponent(owner) {}
  ~TPgTransaction() override;
  String ClassName() const override { return "TPgTransaction"; }
  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);
  TPgIsolationLevel IsolationLevel = TPgIsolationLevel::pilReadCommitted;
  bool ReadOnly = false;
  void SetIsolationLevel(TPgIsolationLevel value) { IsolationLevel = value; }
  void SetReadOnly(bool value) { ReadOnly = value; }
  // The engine transaction's code for a level.
  static uint8_t EngineIsolationLevel(TPgIsolationLevel level);
  void StartTransaction();
  void Commit();
  void Rollback();
  bool Active() const { return FTransaction && FTransaction->GetInTransaction(); }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TCustomKdConnection* FConnection = nullptr;
  std::unique_ptr<TVqTransaction> FTransaction;
};

// Waits for server events over an engine alerter (the connection's
// unless AlerterClass names one); stops when the connection closes.
class TPgAlerter : public TComponent {
public:
  explicit TPgAlerter(TComponent* owner);
  ~TPgAlerter() override;
  // Whether a client a connection was given is an alerter that exists.
  static bool IsAlerter(const void* client);
  String ClassName() const override { return "TPgAlerter"; }
  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);
  std::vector<String> Events;
  std::function<void(TPgAlerter&, const String& name, const String& message)> OnEvent;
  // The engine alerter's class; a driver's alerter sets it.
  TVqAlerterClass AlerterClass;
  void Start();
  void Stop();
  bool Active() const { return FAlerter && FAlerter->IsActive(); }
  void SendEvent(const String& name, const String& message);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TCustomKdConnection* FConnection = nullptr;
  std::unique_ptr<TVqAlerter> FAlerter;
};

// The settings a pooled PostgreSQL connection is made from; two
// connections with equal parameters may share a pooled engine connection.
class TPgConnectionParameters : public TKdConnectionParameters {
public:
  virtual void SetDatabase(const String& value) { Database = value; }
  virtual void SetPort(int32_t value) { Port = value; }
  virtual void SetProtocolVersion(uint8_t value) { ProtocolVersion = value; }
  virtual void SetApplicationName(const String& value) { ApplicationName = value; }
  virtual void SetCharset(const String& value) { Charset = value; }
  virtual void SetMessagesCharset(const String& value) { MessagesCharset = value; }
  virtual void SetUseUnicode(bool value) { UseUnicode = value; }
  virtual void SetSchema(const String& value) { Schema = value; }
  virtual void SetConnectionTimeout(int32_t value) { ConnectionTimeout = value; }
  virtual void SetIPVersion(uint8_t value) { IPVersion = value; }
  virtual void SetMultipleConnections(bool value) { MultipleConnections = value; }
  virtual void SetSSLMode(uint8_t value) { SSLMode = value; }
  bool Equals(const TKdConnectionParameters& other) const override;

  String Database, ApplicationName, Charset, MessagesCharset, Schema;
  int32_t Port = 5432;
  int32_t ConnectionTimeout = 15;
  uint8_t ProtocolVersion = 2;
  uint8_t IPVersion = 0;
  uint8_t SSLMode = 0;
  bool UseUnicode = false;
  bool MultipleConnections = true;
};

// Connections are not pooled: every request makes a new engine connection.
class TPgConnectionPoolManager {
public:
  static std::unique_ptr<TVqConnection> GetConnection(const TVqConnectionClass& make) { return make(); }
};

}  // namespace zel

namespace zel {

// Catalog information (tables, columns, ...) as a read-only data set.
class TKdMetaData : public TDataSet {
public:
  explicit TKdMetaData(TComponent* owner) : TDataSet(owner) { ReadOnly = true; }
  ~TKdMetaData() override;
  String ClassName() const override { return "TKdMetaData"; }
  TCustomKdConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomKdConnection* value);
  String MetaDataKind;
  TStringList Restrictions;  // "NAME=value" lines

  // Opens (or closes) now, or once the component is read when it is
  // loading (its connection may come later in the form text).
  void SetActiveStreamed(bool value);
  void Loaded() override;

  // While Filtered, only the rows that Filter (TFilterExpression) and
  // OnFilterRecord accept are there; IndexFieldNames orders the rows. A
  // change of any of them while the data set is open reads it again.
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool value);
  String Filter() const { return FFilter; }
  // Raises for text that is no filter expression (the filter stays).
  void SetFilter(const String& value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions value);
  String IndexFieldNames() const { return FIndexFieldNames; }
  // Raises for a list that is no list of keys (the order stays).
  void SetIndexFieldNames(const String& value);
  // Called for each row the Filter accepts, the fields on that row.
  TFilterRecordEvent OnFilterRecord;

protected:
  void InternalOpen() override;
  void InternalClose() override;
  // Takes out the rows the filter refuses, then orders the rest.
  void InternalFieldsCreated() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  void Reopen(bool needed);

  bool FFiltered = false;
  String FFilter;
  TFilterOptions FFilterOptions = 0;
  String FIndexFieldNames;
  bool FStreamedActive = false;
  TCustomKdConnection* FConnection = nullptr;
  std::unique_ptr<TMemData> FMeta;
  bool FConnectedHere = false;
};

}  // namespace zel
