// The PostgreSQL data-set service and updater: the key read from a
// sequence before the INSERT or inside it (NEXTVAL with RETURNING), lock
// and refresh in the protocol of the query that read the record,
// positional parameters, the record count around the query, and large
// objects unlinked with the rows that held them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Zelstatements/Zelstatements.h"
#include "components/KdServices.h"
#include "rtl/SharedObject.h"

namespace zel {

class TCustomPgDataSetUpdater;
class TPgSQLConnection;
class TPgCursor;

// Property ids of the service.
inline constexpr int prAutoDeleteBlob = 101;
inline constexpr int prSequenceMode = 102;

class TCustomPgDataSetService : public TKdDataSetService {
public:
  explicit TCustomPgDataSetService(TCustomKdDataSet& dataSet);
  ~TCustomPgDataSetService() override;

  void CreateDataSetUpdater() override;
  void SetDataSetUpdater(std::unique_ptr<TKdDataSetUpdater> updater) override;
  bool SetProp(int id, const Variant& value) override;
  void CreateSQLGenerator() override;
  void InitCursor() override;
  bool DetectCanModify() override;
  bool DetectCanDelete() override;
  int64_t GetRecCount() override;
  String GetCurrentSchema() override;
  bool OpenNext() override;

  bool SequenceRequestOnInsert() const;
  bool SequenceRequestOnPost() const;
  bool SequenceRequestUseReturning() const;
  using TKdDataSetService::GetIRecordSet;
  using TKdDataSetService::UsedConnection;

  bool AutoDeleteBlob() const { return FAutoDeleteBlob; }
  TCustomZelstatements& Generator() const { return static_cast<TCustomZelstatements&>(*SQLGenerator()); }
  TCustomPgDataSetUpdater* PgUpdater() const { return FPgUpdater; }
  // The engine connection of the data set's connection (nullptr when it
  // has none).
  TPgSQLConnection* EngineConnection() const;

private:
  bool FAutoDeleteBlob = false;
  TCustomPgDataSetUpdater* FPgUpdater = nullptr;
  // The cursors of the statement after the one the data set reads, while it
  // reads one OpenNext gave it (a new open drops them).
  std::vector<TSharedRef<TPgCursor>> FFollowingCursors;
  bool FOpeningNext = false;
  bool FReadingNext = false;
};

class TCustomPgDataSetUpdater : public TKdDataSetUpdater {
public:
  explicit TCustomPgDataSetUpdater(TCustomPgDataSetService& service);

  bool PerformAppend() override;
  bool UseParamType(const TParamDesc& param) const override;
  bool ReturnParamsAsFields() const override { return true; }
  void CheckUpdateQuery(TStatementType statementType) override;
  void SetUpdateQueryOptions(TStatementType statementType) override;
  void ClearParamsInfo() override;
  void CheckUpdateSQL(const String& sql, TStatementTypes statementTypes, bool generated) override;
  void UpdateExecute(TStatementTypes statementTypes) override;
  void PrepareAppend() override;
  bool BatchUpdateAllowed() const override { return false; }
  void PerformSQL(const String& sql, TStatementTypes statementTypes) override;
  bool InTransaction() const override;
  // The statement with its condition counted first: a division by zero
  // unless exactly one row matches.
  String SelfCheckingSQL(const String& sql, TStatementType statementType,
                         TKdParamsInfo& paramsInfo) const override;
  bool IsSelfCheckFailure(const std::exception& error) const override;

  // Reads the next value of the key sequence into the key field.
  void GetSequenceNextVal();
  using TKdDataSetUpdater::GetUpdateObject;

protected:
  // A large object goes to its parameter as the object: the command writes
  // content changed in the record before the statement names its OID.
  void SetParamValue(TParamDesc& param, const TFieldDesc& field, const uint8_t* recBuf) const override;

private:
  TCustomPgDataSetService& FPgService;  // not owned
};

}  // namespace zel
