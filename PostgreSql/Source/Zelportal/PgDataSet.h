// The PostgreSQL data set: the engine record set behind the layer's data
// set, its PostgreSQL options, typed access to the value objects of the
// current record, and the query component.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelportal/PgFields.h"
#include "Zelportal/PgParams.h"
#include "Zelportal/PgSQL.h"
#include "Zelportal/Zelportal.h"
#include "Zeltypes/CursorValues.h"
#include "Zeltypes/RowValues.h"
#include "components/KdAccess.h"

namespace zel {

// When the key sequence is read: when a record is inserted into the
// buffer, or when it is posted.
enum class TSequenceMode : uint8_t { smInsert = 0, smPost = 1 };

class TCustomPgDataSet;

// The PostgreSQL data sets' encryptor.
class TPgEncryptor : public TVqEncryptor {
public:
  explicit TPgEncryptor(TComponent* owner) : TVqEncryptor(owner) {}
  String ClassName() const override { return "TPgEncryptor"; }
  const TPublishedInfo* PublishedInfo() const override { return &StaticPublishedInfo(); }
  static const TPublishedInfo& StaticPublishedInfo();
};

// The encryption settings of a PostgreSQL data set: its encryptor is a
// TPgEncryptor.
class TPgEncryption : public TKdEncryption {
public:
  explicit TPgEncryption(TCustomPgDataSet* owner);
  String ClassName() const override { return "TPgEncryption"; }
  TPgEncryptor* Encryptor() const { return static_cast<TPgEncryptor*>(TKdEncryption::Encryptor()); }
  void SetEncryptor(TPgEncryptor* value) { TKdEncryption::SetEncryptor(value); }
};

// The data-set service's property ids (prAutoDeleteBlob, prSequenceMode)
// are the service's own.

// The PostgreSQL options of a data set. Each reaches the engine record set
// (or the data-set service) at once when it exists; most only change while
// the data set is closed.
class TPgDataSetOptions : public TKdDataSetOptions {
public:
  explicit TPgDataSetOptions(TCustomPgDataSet* owner);
  String ClassName() const override { return "TPgDataSetOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  TCustomPgDataSet* Owner() const { return FOwner; }

  bool OIDAsInt() const { return FOIDAsInt; }
  bool CacheBlobs() const { return FCacheBlobs; }
  bool DeferredBlobRead() const { return FDeferredBlobRead; }
  bool AutoDeleteBlob() const { return FAutoDeleteBlob; }
  bool UnknownAsString() const { return FUnknownAsString; }
  bool UnpreparedExecute() const { return FUnpreparedExecute; }
  bool UseParamTypes() const { return FUseParamTypes; }
  bool CursorWithHold() const { return FCursorWithHold; }
  bool DistinctParams() const { return FDistinctParams; }
  int32_t PrefetchRows() const { return FPrefetchRows; }

  // These raise on an open data set, whatever the value.
  void SetOIDAsInt(bool value);
  void SetCacheBlobs(bool value);
  void SetDeferredBlobRead(bool value);
  void SetUnknownAsString(bool value);
  void SetUnpreparedExecute(bool value);
  void SetCursorWithHold(bool value);
  void SetDistinctParams(bool value);
  // These change at any time.
  void SetAutoDeleteBlob(bool value);
  void SetUseParamTypes(bool value);
  void SetPrefetchRows(int32_t value);

protected:
  void AssignTo(TPersistent& dest) const override;
  void SetRecordSetPropInactive(int prop, const Variant& value);

private:
  TCustomPgDataSet* FOwner;
  bool FOIDAsInt = false;
  bool FCacheBlobs = true;
  bool FDeferredBlobRead = true;
  bool FAutoDeleteBlob = true;
  bool FUnknownAsString = false;
  bool FUnpreparedExecute = false;
  bool FUseParamTypes = false;
  bool FCursorWithHold = false;
  bool FDistinctParams = true;
  int32_t FPrefetchRows = 0;
};

class TCustomPgDataSet : public TCustomKdDataSet {
public:
  explicit TCustomPgDataSet(TComponent* owner);
  ~TCustomPgDataSet() override;
  String ClassName() const override { return "TCustomPgDataSet"; }
  const TPublishedInfo* PublishedInfo() const override;

  TPgConnection* Connection() const { return static_cast<TPgConnection*>(TCustomKdDataSet::Connection()); }
  void SetConnection(TPgConnection* value) { TCustomKdDataSet::SetConnection(value); }
  TPgDataSetOptions& Options() { return static_cast<TPgDataSetOptions&>(*FOptions); }
  const TPgDataSetOptions& Options() const { return static_cast<const TPgDataSetOptions&>(*FOptions); }
  void SetOptions(const TPgDataSetOptions& value) { FOptions->Assign(value); }
  TPgEncryption& Encryption() { return static_cast<TPgEncryption&>(*FEncryption); }
  const TPgEncryption& Encryption() const { return static_cast<const TPgEncryption&>(*FEncryption); }
  void SetEncryption(const TPgEncryption& value) { FEncryption->Assign(value); }
  TPgParams& Params() { return static_cast<TPgParams&>(TCustomKdDataSet::Params()); }
  TPgParam* FindParam(const String& name) { return Params().FindParam(name); }
  TPgParam* ParamByName(const String& name) { return Params().ParamByName(name); }

  int32_t CommandTimeout() const { return FCommandTimeout; }
  void SetCommandTimeout(int32_t value);
  const String& KeySequence() const { return FKeySequence; }
  void SetKeySequence(const String& value);
  TSequenceMode SequenceMode() const { return FSequenceMode; }
  void SetSequenceMode(TSequenceMode value);
  int64_t LastInsertOID() const;

  // Runs the statement; with the data set's AutoCommit off on a connection
  // whose AutoCommit is on, the connection's is off for the run only.
  void Execute();
  // Runs it once per row of the parameters' arrays (iters rows from offset).
  void Execute(int iters, int offset);

  // Moves to the next cursor the statement returned: True when one was
  // opened (a closed data set is opened); False, the data set unchanged,
  // when there is none.
  bool OpenNext();
  // The cursor the data set reads instead of running its SQL (nullptr:
  // none).
  TPgRefCursor* Cursor() const { return dynamic_cast<TPgRefCursor*>(FCursor.Get()); }
  void SetCursor(TPgRefCursor* value);
  // The same for any cursor the engine handed out (a further cursor of a
  // statement); one of another engine raises.
  void SetCursor(TVqCursor* value) override;

  // Makes the SQL text a call of the routine's overload (1 the first; 0
  // counts as 1), with the parameters the catalog describes.
  void CreateProcCall(const String& name, int overload);

  // The value objects of the current record's columns; nullptr when there
  // is no current record. A column of another data type raises
  // SInvalidFieldType.
  TPgDate* GetPgDate(const String& fieldName) const;
  TPgTime* GetPgTime(const String& fieldName) const;
  TPgTimeStamp* GetPgTimeStamp(const String& fieldName) const;
  TPgInterval* GetPgInterval(const String& fieldName) const;
  TPgRow* GetPgRow(const String& fieldName) const;
  TZelgeoGeometry* GetZelgeo(const String& fieldName) const;
  TPgRefCursor* GetPgCursor(const String& fieldName) const;
  TPgLargeObject* GetPgLargeObject(const String& fieldName) const;
  TPgNumeric* GetPgNumeric(const String& fieldName) const;

  // The engine objects of the open data set (nullptr while closed).
  TPgSQLRecordSet* PgIRecordSet() const { return FIRecordSet; }
  bool HasDataSetService() const { return FDataSetService != nullptr; }
  TPgSQLCommand* PgICommand() const { return FICommand; }

protected:
  void CheckFieldCompatibility(const TField& field, const TFieldDef& def) const override;
  std::unique_ptr<TKdParams> CreateParamsObject() override { return std::make_unique<TPgParams>(this); }
  // A TPgSQL.
  std::unique_ptr<TCustomKdSQL> CreateCommand() override;
  // A TPgDataSetService, given the stored settings it takes.
  std::unique_ptr<TKdDataSetService> CreateDataSetService() override;
  void SetDataSetService(TKdDataSetService& service) override;
  std::unique_ptr<TVqRecordSet> CreateIRecordSet() override;
  // Configures a new engine record set from the stored settings.
  virtual void SetIRecordSet(TPgSQLRecordSet* value);
  void InternalOpen() override;
  void InternalClose() override;
  void SetIRecordSetText(TVqRecordSet& recordSet) override;
  // Gives the command the data set's cursor when it has one.
  void InstallCursor(TVqCommand& command);
  const TKdFieldTypeMap& FieldTypeMap() const override;
  TFieldClassMaker GetFieldClass(TFieldType type) const override;

  TSharedObject* GetFieldObject(const String& fieldName, uint16_t dataType) const;
  bool ChangeAutocommit();
  // The value object of a new complex field, for the types the data set
  // makes itself (large objects bound to the connection); nullptr otherwise.
  TSharedObject* CreateFieldObject(uint16_t dataType);
  void RunExecute(int iters, int offset);
  // The call text of the routine callName ("name:overload"); with
  // needDescribe the parameters become the routine's.
  String InternalCreateProcCall(const String& callName, bool needDescribe);
  // The values the server returned for output parameters, into Params.
  void ReadOutParams(TVqCommand& command);

  int32_t FCommandTimeout = 0;
  String FKeySequence;
  TSequenceMode FSequenceMode = TSequenceMode::smPost;
  TPgSQLCommand* FICommand = nullptr;
  TPgSQLRecordSet* FIRecordSet = nullptr;
  int64_t FLastInsertOID = 0;
  TSharedRef<TPgCursor> FCursor;
  // The further cursors of the last statement, in order.
  std::vector<TSharedRef<TPgCursor>> FNextCursors;
  bool FOpeningNext = false;
  bool FCursorFromNext = false;  // FCursor is one OpenNext moved to
};

// The published properties of a PostgreSQL data set that the names list,
// in that order: a component's own (own) first, then the data set's; names
// the data set has no property for are passed over.
std::vector<TPropInfo> PgDataSetPublished(std::initializer_list<const char*> names,
                                          const std::vector<TPropInfo>& own = {});
// TCustomPgDataSet's class chain, without properties.
const TPublishedInfo& PgDataSetClassChain();

// The query component: SQL given by the application.
class TPgQuery : public TCustomPgDataSet {
public:
  explicit TPgQuery(TComponent* owner) : TCustomPgDataSet(owner) {}
  String ClassName() const override { return "TPgQuery"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
};

}  // namespace zel
