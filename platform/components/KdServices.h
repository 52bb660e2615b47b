// The data-set service and updater: what a data set asks of its driver
// beyond reading rows (key fields, the key generator, can-modify, record
// count, current schema), and how an edited, inserted or deleted record
// becomes a statement on the server.
//
// Statement choice, per statement type: the data set's own text for the
// type (SQLInsert ... SQLRefresh, with ":field" and ":OLD_field"
// parameters), else the update object's component or text for the type,
// else the SQL generator. The statement runs on the updater's update query
// (an engine record set on the data set's connection, with its command):
// opened when the statement returns rows (RETURNING, refresh, lock), else
// executed. With StrictUpdate an UPDATE or DELETE must hit exactly one row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "components/KdAccess.h"
#include "components/KdComponents.h"
#include "components/KdSQLGenerator.h"

namespace zel {

inline constexpr ResString SUpdateFailed{"SUpdateFailed",
                                         "Update failed. Found %d records in table %s (one expected)"};
inline constexpr ResString SRefreshFailed{"SRefreshFailed",
                                          "Refresh failed. Found %d records in table %s (one expected)"};
inline constexpr ResString SNoUpdatingTable{"SNoUpdatingTable", "The table to update is not known"};

// A set of statement types.
using TStatementTypes = uint32_t;
constexpr TStatementTypes StatementTypes(TStatementType type) { return TStatementTypes(1) << type; }
constexpr bool Holds(TStatementTypes types, TStatementType type) {
  return (types & StatementTypes(type)) != 0;
}
// The lowest type of a set (stCustom for an empty one).
TStatementType FirstStatementType(TStatementTypes types);

// The record of a data set as the generator reads it: the stored record
// (old values, nullptr while inserting) and the edit buffer (new values).
class TKdRecordBuffers : public TKdGeneratorRecord {
public:
  TKdRecordBuffers(const TMemData& data, const uint8_t* oldBuf, const uint8_t* newBuf)
      : FData(data), FOld(oldBuf), FNew(newBuf) {}
  bool IsNull(const TFieldDesc& field, bool oldValue) const override;
  bool IsModified(const TFieldDesc& field) const override;
  TBlob* GetBlob(const TFieldDesc& field, bool oldValue) const override;
  const uint8_t* Buffer(bool oldValue) const { return oldValue ? FOld : FNew; }

private:
  const TMemData& FData;
  const uint8_t* FOld;
  const uint8_t* FNew;
};

class TKdDataSetUpdater;

class TKdDataSetService {
public:
  explicit TKdDataSetService(TCustomKdDataSet& dataSet);
  virtual ~TKdDataSetService();
  TKdDataSetService(const TKdDataSetService&) = delete;
  TKdDataSetService& operator=(const TKdDataSetService&) = delete;

  // Made once, after construction (the virtual factories run here).
  void Initialize();

  virtual void CreateDataSetUpdater();
  virtual void SetDataSetUpdater(std::unique_ptr<TKdDataSetUpdater> updater);
  // The field class for a field type (and the engine data type under
  // it); empty: the data set's own choice.
  virtual TFieldClassMaker GetFieldClass(TFieldType /*fieldType*/, uint16_t /*dataType*/) const { return {}; }
  virtual bool SetProp(int id, const Variant& value);
  virtual bool GetProp(int id, Variant& value) const;
  virtual void CreateSQLGenerator();
  void SetSQLGenerator(std::unique_ptr<TKdSQLGenerator> generator);
  // After the record set opened: key fields and the key generator field.
  virtual void InitCursor();
  virtual void CloseCursor();
  virtual bool DetectCanModify();
  virtual bool DetectCanDelete();
  virtual int64_t GetRecCount();
  virtual String GetCurrentSchema();
  virtual bool OpenNext();

  TCustomKdDataSet& DataSet() const { return FDataSet; }
  TKdSQLGenerator* SQLGenerator() const { return FSQLGenerator.get(); }
  TKdDataSetUpdater* Updater() const { return FUpdater.get(); }

  // The table statements name: UpdatingTable, else the first table of the
  // query's FROM list.
  String GetUpdatingTable() const;
  // The key fields of the updating table: KeyFields when given, else the
  // columns the engine knows as the table's key, else every column that is
  // no blob.
  std::vector<TFieldDesc*> GetKeyFieldDescs() const;
  // The columns statements write: those of the updating table (every column
  // when the engine does not say which table a column is of).
  std::vector<TFieldDesc*> GetDataFieldDescs() const;
  // The field filled from the key sequence: the first key field while a
  // sequence is named; nullptr otherwise.
  TFieldDesc* GetKeyGeneratorField() const;
  bool HasKeyGeneratorField() const { return GetKeyGeneratorField() != nullptr; }
  // Puts a value into the key generator field of the record being edited.
  void SetKeyGeneratorValue(const Variant& value);

protected:
  TVqRecordSet* GetIRecordSet() const { return FDataSet.IRecordSet(); }
  TCustomKdConnection* UsedConnection() const { return FDataSet.Connection(); }

  TCustomKdDataSet& FDataSet;
  std::unique_ptr<TKdSQLGenerator> FSQLGenerator;
  std::unique_ptr<TKdDataSetUpdater> FUpdater;
  bool FCanModify = true;
};

class TKdDataSetUpdater {
public:
  explicit TKdDataSetUpdater(TKdDataSetService& service);
  virtual ~TKdDataSetUpdater();
  TKdDataSetUpdater(const TKdDataSetUpdater&) = delete;
  TKdDataSetUpdater& operator=(const TKdDataSetUpdater&) = delete;

  // The record being posted: inserted, edited, deleted; locked; read again.
  virtual bool PerformAppend();
  virtual bool PerformUpdate();
  virtual bool PerformDelete();
  virtual bool PerformLock();
  virtual bool PerformRefreshRecord();
  // A record was inserted into the buffer.
  virtual void PrepareAppend() {}
  // Whether a parameter is bound with its field's data type.
  virtual bool UseParamType(const TParamDesc& /*param*/) const { return false; }
  // Whether the columns a statement returns go into the record's fields.
  virtual bool ReturnParamsAsFields() const { return false; }
  // Makes the update query (when there is none) ready for a statement type.
  virtual void CheckUpdateQuery(TStatementType statementType);
  virtual void SetUpdateQueryOptions(TStatementType statementType);
  virtual void ClearParamsInfo();
  // The statement is in the update query with its parameters.
  virtual void CheckUpdateSQL(const String& sql, TStatementTypes statementTypes, bool generated);
  // Runs the update query.
  virtual void UpdateExecute(TStatementTypes statementTypes);
  virtual bool BatchUpdateAllowed() const { return false; }
  // Runs a statement that is in the update query and checks what it did.
  // With StrictUpdate an UPDATE or DELETE runs inside a transaction of its
  // own (a savepoint when one is open), undone unless it hit one row.
  virtual void PerformSQL(const String& sql, TStatementTypes statementTypes);
  // Whether the data set's connection is inside a transaction.
  virtual bool InTransaction() const;
  // With StrictUpdate outside a transaction: the generated UPDATE or DELETE
  // sql as one statement that fails, changing nothing, when more than one
  // row matches (paramsInfo follows the placeholders into the new text).
  // Empty (the statement runs in a transaction of its own) when the server
  // has no such form.
  virtual String SelfCheckingSQL(const String& /*sql*/, TStatementType /*statementType*/,
                                 TKdParamsInfo& /*paramsInfo*/) const {
    return String();
  }
  // Whether the error of a self-checking statement says the row count was
  // not one (or that the server refused the form): the statement then runs
  // again the usual way.
  virtual bool IsSelfCheckFailure(const std::exception& /*error*/) const { return false; }

  // Runs a query of one value (the first column of its first row; NULL
  // when it has none). The monitor hears of it under operation.
  Variant SelectDbValue(const String& operation, const String& sql);
  TCustomKdUpdateSQL* GetUpdateObject() const { return FService.DataSet().UpdateObject(); }
  TKdParamsInfo& ParamsInfo() { return FParamsInfo; }
  // Whether the parameter infos of the generator apply to the statement.
  bool UseSQLGeneratorParams(TStatementTypes statementTypes) const {
    return (FGeneratedTypes & statementTypes) != 0;
  }
  // The update query's engine objects (nullptr before the first statement).
  TVqRecordSet* UpdateQuery() const { return FUpdateQuery.get(); }
  TVqCommand* UpdateCommand() const { return FUpdateQuery ? FUpdateQuery->GetCommand() : nullptr; }
  // Rows the last statement hit (returned, for one that returns rows).
  int64_t RowsAffected() const { return FRowsAffected; }
  // Drops the update query (the data set closes: its connection may go).
  void FreeUpdateQuery();

protected:
  TCustomKdDataSet& DataSet() const { return FService.DataSet(); }
  TKdDataSetService& Service() const { return FService; }
  // The text for a statement type: the data set's, else the update
  // object's; empty when the generator writes it.
  String CustomSQL(TStatementType statementType) const;
  // Chooses, binds and runs the statement of a type; false when there was
  // nothing to write (an UPDATE of no modified column).
  bool PerformStatement(TStatementType statementType);
  // Binds ":name" / ":OLD_name" parameters of a custom text from the record.
  void BindCustomParams(TVqCommand& command) const;
  // Adds the generator's parameters with the record's values; valuesOnly:
  // the command has them already and takes new values.
  void BindGeneratedParams(TVqCommand& command, bool valuesOnly = false) const;
  // Gives a parameter the value of a field of a record (not null): here the
  // field's value; a driver binds the value objects its engine writes itself.
  virtual void SetParamValue(TParamDesc& param, const TFieldDesc& field, const uint8_t* recBuf) const;
  // Copies the returned row's columns into the record being edited.
  void ReadReturnedRow(bool intoStoredRecord);
  // The record the statement is for.
  TKdRecordBuffers Record() const;
  String TableNameForMessage() const;

  TKdDataSetService& FService;
  std::unique_ptr<TVqRecordSet> FUpdateQuery;
  TKdParamsInfo FParamsInfo;
  TStatementTypes FGeneratedTypes = 0;
  int64_t FRowsAffected = -1;
  bool FReturnsRows = false;
  bool FSelfChecking = false;  // PerformSQL runs a self-checking statement
};

}  // namespace zel
