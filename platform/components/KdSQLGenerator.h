// TKdSQLGenerator: writes the statements with which a data set applies an
// edit (insert, update, delete), locks and refreshes a record, and reads a
// table. A statement is assembled from six builders (head, field list, where
// part, value list, conditions, tail), joined in that order. Parameters are
// recorded in a parameter-info list with the field and the record side
// (old or new value) they stand for, so the caller binds them from its
// record.
//
// Names reach the SQL only through the SQL-information object: the updating
// table through NormalizeName, a column through ActualNameQuoted and a text
// through ToStringConst.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/VqAccess.h"
#include "access/VqMemData.h"
#include "access/VqSQLInfo.h"
#include "rtl/Types.h"

namespace zel {

class TBlob;

// The statement kinds of an update.
enum TStatementType : uint8_t {
  stInsert = 1,
  stUpdate = 2,
  stDelete = 3,
  stLock = 4,
  stRefresh = 5,
  stCustom = 6,
  stRefreshQuick = 7,
  stRefreshCheckDeleted = 8,
  stRecCount = 10
};

// The record a statement is written for: its old and new values as the
// generator needs to see them.
class TKdGeneratorRecord {
public:
  virtual ~TKdGeneratorRecord() = default;
  virtual bool IsNull(const TFieldDesc& field, bool oldValue) const = 0;
  // Whether the new value differs from the old one.
  virtual bool IsModified(const TFieldDesc& field) const = 0;
  // The blob of a blob field; nullptr when none.
  virtual TBlob* GetBlob(const TFieldDesc& /*field*/, bool /*oldValue*/) const { return nullptr; }
};

// The key fields (for conditions) and the data fields (the columns written).
struct TKeyAndDataFields {
  std::vector<TFieldDesc*> KeyFieldDescs;
  std::vector<TFieldDesc*> DataFieldDescs;
};

// One parameter of a generated statement: the field and the record side it
// takes its value from, its name in the text, its 1-based position and the
// position just after it.
struct TKdGeneratedParam {
  TFieldDesc* Field = nullptr;
  bool Old = false;
  String Name;
  int StartPosition = 0;
  int EndPosition = 0;
};

// Gives the generator the data set's SQL text, in its base form (as the
// user wrote it) or its current form (with the additions made at run time).
class TKdSQLGeneratorService {
public:
  virtual ~TKdSQLGeneratorService() = default;
  virtual String GetBaseSQL() const { return BaseSQLSource ? BaseSQLSource() : BaseSQL; }
  virtual String GetSQL() const {
    if (SQLSource) return SQLSource();
    return SQL.empty() ? GetBaseSQL() : SQL;
  }
  String BaseSQL;
  String SQL;
  // When set, the texts come from the data set the generator serves.
  std::function<String()> BaseSQLSource, SQLSource;
};

class TKdSQLGenerator {
public:
  // The generator creates and owns its service.
  explicit TKdSQLGenerator(std::unique_ptr<TKdSQLGeneratorService> service, const TSQLInfo& sqlInfo);
  virtual ~TKdSQLGenerator() = default;
  TKdSQLGenerator(const TKdSQLGenerator&) = delete;
  TKdSQLGenerator& operator=(const TKdSQLGenerator&) = delete;

  TKdSQLGeneratorService& Service() const { return *FService; }
  const TSQLInfo& SQLInfo() const { return FSQLInfo; }

  // Settings of the data being updated.
  String UpdatingTable;     // as the user wrote it (may be qualified and quoted)
  bool QuoteNames = false;  // quote every name
  String KeySequence;       // the sequence that fills the key-generator field
  TFieldDesc* KeyGeneratorField = nullptr;
  bool DMLRefresh = false;          // the changing statement returns the record
  bool InsertAllSetFields = false;  // insert null columns too
  bool UpdateAllFields = false;     // update unmodified columns too
  virtual bool InCacheProcessing() const { return false; }
  bool GetQuoteNames() const { return QuoteNames; }

  // Statements. Each fills the builders from the fields and the record and
  // answers the joined text; the parameters are in Params() and ParamsInfo.
  virtual String GenerateTableSQL(const String& tableName, const String& orderFields);
  virtual String GenerateRecCountSQL(bool useBaseSQL);
  virtual String GenerateEmptyTableSQL(const String& tableName);
  virtual void Clear();
  String GenerateSQL(TStatementType statementType, TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                     const TKdGeneratorRecord& record);

  const std::vector<TKdGeneratedParam>& Params() const { return FParams; }
  // The number of parameters a statement of the given type was written with
  // before the current one (0: every statement numbers its own from 1).
  virtual int GetParamOffset(TStatementType /*statementType*/) const { return 0; }

  // The text with its ORDER BY clause (at bracket depth 0) replaced by one
  // over orderFields, or removed when orderFields is empty.
  String SQLSetOrderBy(const String& sql, const String& orderFields) const;

  // The name of the updating table as the statements write it.
  String NormalizedTableName() const;
  String NormalizedName(const String& name) const;
  // A column's catalog name as the statements write it.
  String ActualNameQuoted(const TFieldDesc& field) const;

  static constexpr const char* CRLF = "\r\n";
  // The condition of the last statement written (UPDATE, DELETE, lock and
  // refresh: the text after WHERE), as it stands at the statement's end.
  const String& LastCondition() const { return FCondSB; }

protected:
  virtual bool FieldIsNull(const TFieldDesc& field, bool oldValue, const TKdGeneratorRecord& record);
  virtual bool FieldModified(const TFieldDesc& field, const TKdGeneratorRecord& record);

  virtual bool IsSubstituteParamName() const { return true; }
  virtual String SubstitutedParamName(TKdParamsInfo& paramsInfo);
  // Writes a placeholder for the field's (old or new) value into builder.
  virtual void AddParam(String& builder, TKdParamsInfo& paramsInfo, TFieldDesc& field, bool oldValue);
  virtual void AddFieldToInsertSQL(TKdParamsInfo& paramsInfo, TFieldDesc& field);
  virtual void AddFieldToUpdateSQL(TKdParamsInfo& paramsInfo, TFieldDesc& field);
  virtual void AddFieldToRefreshSQL(TFieldDesc& field);
  virtual void AddFieldToCondition(String& builder, TKdParamsInfo& paramsInfo, TFieldDesc& field,
                                   TStatementType statementType);

  virtual void GenerateInsertSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateUpdateSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateDeleteSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateLockSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateRefreshSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  // The record's columns without its large values (blobs and large
  // objects), by its key.
  virtual void GenerateRefreshQuickSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  // The record's key columns by its key: no row means the record is gone.
  virtual void GenerateRefreshCheckDeletedSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  // Blobs (a driver adds its own large kinds).
  virtual bool IsLargeValueType(uint16_t dataType) const;
  virtual void GenerateConditions(String& builder, TKdParamsInfo& paramsInfo, TStatementType statementType,
                                  const TKeyAndDataFields& fields);

  // The builders, joined in this order.
  String FHeaderSB, FFldSB, FMiddleSB, FFldParamSB, FCondSB, FFooterSB;
  // The record of the statement being written (valid inside GenerateSQL).
  const TKdGeneratorRecord* FRecord = nullptr;

private:
  std::unique_ptr<TKdSQLGeneratorService> FService;
  const TSQLInfo& FSQLInfo;
  std::vector<TKdGeneratedParam> FParams;
  // Parameters noted while the builders fill, positions relative to the builder.
  struct Pending {
    String* Builder;
    size_t Offset;
  };
  std::vector<Pending> FPending;
};

}  // namespace zel
