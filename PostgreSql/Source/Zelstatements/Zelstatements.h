// The PostgreSQL dialect of the update-statement generator: positional
// parameters ($1, $2, ...), DEFAULT for generated columns, large objects
// judged by their OID, a key filled by NEXTVAL inside the INSERT and read
// back with RETURNING, LIMIT and OFFSET, a row lock that does not wait,
// TRUNCATE, and a record count around a subquery.
#pragma once

#include <cstdint>
#include <memory>

#include "components/KdSQLGenerator.h"
#include "rtl/Types.h"

namespace zel {

enum _TSequenceMode : uint8_t { _smInsert = 0, _smPost = 1 };

class TCustomZelstatements : public TKdSQLGenerator {
public:
  explicit TCustomZelstatements(std::unique_ptr<TKdSQLGeneratorService> service = nullptr);

  String GenerateTableSQL(const String& tableName, const String& orderFields) override;
  String GenerateRecCountSQL(bool useBaseSQL) override;
  String GenerateEmptyTableSQL(const String& tableName) override;
  void Clear() override;

  int Limit() const { return FLimit; }
  void SetLimit(int value) { FLimit = value; }
  int Offset() const { return FOffset; }
  void SetOffset(int value) { FOffset = value; }
  _TSequenceMode SequenceMode() const { return FSequenceMode; }
  void SetSequenceMode(_TSequenceMode value) { FSequenceMode = value; }
  bool SequenceRequestUseReturning() const { return FSequenceRequestUseReturning; }
  void SetSequenceRequestUseReturning(bool value) { FSequenceRequestUseReturning = value; }
  TFieldDesc* KeyGeneratorFieldOfInsert() const { return FKeyGeneratorField; }

  // The count's text: the query with its ORDER BY removed, cut before a FOR
  // that stands outside brackets (a locking clause), and without a trailing
  // semicolon.
  String CountedQuery(const String& sql) const;

protected:
  // Whether the engine marks the field's column as generated (its value is
  // the server's): the field descriptor of the record set says so.
  virtual bool FieldIsGenerated(const TFieldDesc& field) const;

  bool FieldIsNull(const TFieldDesc& field, bool oldValue, const TKdGeneratorRecord& record) override;
  bool FieldModified(const TFieldDesc& field, const TKdGeneratorRecord& record) override;
  String SubstitutedParamName(TKdParamsInfo& paramsInfo) override;
  void AddParam(String& builder, TKdParamsInfo& paramsInfo, TFieldDesc& field, bool oldValue) override;
  void AddFieldToInsertSQL(TKdParamsInfo& paramsInfo, TFieldDesc& field) override;
  void GenerateInsertSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) override;
  void GenerateUpdateSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) override;
  void GenerateLockSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) override;
  bool IsLargeValueType(uint16_t dataType) const override;

private:
  String ReturningList(const TKeyAndDataFields& fields, bool withKeyGenerator) const;

  int FLimit = -1;
  int FOffset = 0;
  _TSequenceMode FSequenceMode = _smInsert;
  TFieldDesc* FKeyGeneratorField = nullptr;
  bool FSequenceRequestUseReturning = false;
};

// A field descriptor that knows whether its column is generated (GENERATED
// ALWAYS AS ... STORED, or an identity column the server fills).
class TPgGeneratedFieldMark {
public:
  virtual ~TPgGeneratedFieldMark() = default;
  bool FIsGenerated = false;
};

}  // namespace zel
