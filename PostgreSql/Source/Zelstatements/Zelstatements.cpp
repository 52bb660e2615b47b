/*
 * Shapes the SQL of TKdSQLGenerator for PostgreSQL, either by adding to the base's text buffers or
 * by writing the statement itself. FKeyGeneratorField ties the INSERT methods together:
 * GenerateInsertSQL sets it, FieldIsNull and AddFieldToInsertSQL recognise the key by it,
 * ReturningList reads the key back, and Clear drops it. Parameter numbers come from the size of
 * the parameter list, so text and list have to grow together.
 */
#include "Zelstatements/Zelstatements.h"

#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zellexer/Zellexer.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/RowValues.h"
#include "access/VqAccessTypes.h"

namespace zel {

namespace {

bool IsBlobType(uint16_t dataType) {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo || dataType == dtPgLargeObject;
}

}  // namespace

TCustomZelstatements::TCustomZelstatements(std::unique_ptr<TKdSQLGeneratorService> service)
    : TKdSQLGenerator(std::move(service), PgSQLInfo()) {
  FLimit = -1;
  FOffset = 0;
}

void TCustomZelstatements::Clear() {
  TKdSQLGenerator::Clear();
  FKeyGeneratorField = nullptr;
}

String TCustomZelstatements::GenerateTableSQL(const String& tableName, const String& orderFields) {
  String sql = TKdSQLGenerator::GenerateTableSQL(tableName, orderFields);
  // A limit of 0 is a real limit and is written; a negative one means none. With limit 10 and
  // offset 0 the text ends in LIMIT 10 alone.
  if (FLimit >= 0) sql += " LIMIT " + std::to_string(FLimit);
  if (FOffset >= 1) sql += " OFFSET " + std::to_string(FOffset);
  return sql;
}

String TCustomZelstatements::GenerateEmptyTableSQL(const String& tableName) {
  // The same name the other statements write, never the text as passed.
  return "TRUNCATE TABLE " + NormalizedName(tableName);
}

String TCustomZelstatements::CountedQuery(const String& sql) const {
  String text = SQLSetOrderBy(sql, String());
  TZellexer lexer(text);
  int depth = 0;
  size_t cut = String::npos;
  size_t tailStart = text.size();  // a trailing ";" (and what follows it)
  String lexem;
  for (;;) {
    int code = lexer.GetNext(lexem);
    if (code == lcEnd) break;
    if (code == lcBlank || code == lcComment) continue;
    if (code == lxSemicolon && depth == 0) {
      // Keeps the first semicolon of a trailing run. A later token other than a blank or comment
      // resets the mark, so a semicolon in mid-text is not cut.
      if (tailStart == text.size()) tailStart = lexer.PrevPos();
      continue;
    }
    tailStart = text.size();
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket && depth > 0)
      --depth;
    else if (code == lxFOR && depth == 0) {
      cut = lexer.CurrPos() - 3;
      break;
    }
  }
  if (cut != String::npos) return text.substr(0, cut);
  return text.substr(0, tailStart);
}

String TCustomZelstatements::GenerateRecCountSQL(bool useBaseSQL) {
  Clear();
  String sql = useBaseSQL ? Service().GetBaseSQL() : Service().GetSQL();
  // The carriage return before the closing bracket ends a line comment at the end of the query,
  // which would otherwise swallow the bracket.
  String text = "SELECT count(*) FROM (\r" + CountedQuery(sql) + "\r) t";
  FHeaderSB += text;
  return text;
}

String TCustomZelstatements::SubstitutedParamName(TKdParamsInfo& paramsInfo) {
  // The new parameter must not be in the list yet: with two entries present the name is $3.
  return "$" + std::to_string(paramsInfo.size() + 1);
}

bool TCustomZelstatements::IsLargeValueType(uint16_t dataType) const { return IsBlobType(dataType); }

bool TCustomZelstatements::FieldIsGenerated(const TFieldDesc& field) const {
  if (const auto* desc = dynamic_cast<const TPgSQLFieldDesc*>(&field)) return desc->FIsGenerated;
  const auto* mark = dynamic_cast<const TPgGeneratedFieldMark*>(&field);
  return mark && mark->FIsGenerated;
}

void TCustomZelstatements::AddParam(String& builder, TKdParamsInfo& paramsInfo, TFieldDesc& field,
                                    bool oldValue) {
  // A generated column takes the server's value; conditions (old values)
  // still compare it.
  if (!oldValue && FieldIsGenerated(field)) {
    // No entry joins paramsInfo here, so the numbers of later parameters stay without a gap.
    builder += "DEFAULT";
    return;
  }
  TKdSQLGenerator::AddParam(builder, paramsInfo, field, oldValue);
}

bool TCustomZelstatements::FieldIsNull(const TFieldDesc& field, bool oldValue,
                                       const TKdGeneratorRecord& record) {
  // The key has no value of its own yet, but NEXTVAL supplies one, so it must not count as null.
  if (&field == FKeyGeneratorField) return false;
  bool isNull = TKdSQLGenerator::FieldIsNull(field, oldValue, record);
  // A large object the base calls null still counts as set when its object has a nonzero OID.
  if (isNull && field.DataType == dtPgLargeObject) {
    auto* obj = dynamic_cast<TPgSQLLargeObject*>(record.GetBlob(field, oldValue));
    isNull = obj == nullptr || obj->GetOID() == 0;
  }
  return isNull;
}

bool TCustomZelstatements::FieldModified(const TFieldDesc& field, const TKdGeneratorRecord& record) {
  // Outside cache processing a changed OID alone makes the field modified, without asking the
  // base.
  if (field.DataType == dtPgLargeObject && !InCacheProcessing()) {
    auto* obj = dynamic_cast<TPgSQLLargeObject*>(record.GetBlob(field, false));
    if (obj && TZeltypesUtils::GetLargeObjectOIDChanged(obj)) return true;
  }
  return TKdSQLGenerator::FieldModified(field, record);
}

void TCustomZelstatements::AddFieldToInsertSQL(TKdParamsInfo& paramsInfo, TFieldDesc& field) {
  if (&field != FKeyGeneratorField) {
    TKdSQLGenerator::AddFieldToInsertSQL(paramsInfo, field);
    return;
  }
  // Taken once before either list grows, so both get their separator in step and the name and its
  // NEXTVAL keep the same position.
  bool hadFields = !FFldSB.empty();
  if (hadFields) FFldSB += ", ";
  FFldSB += ActualNameQuoted(field);
  if (hadFields) FFldParamSB += ", ";
  FFldParamSB += "NEXTVAL(" + SQLInfo().ToStringConst(KeySequence) + ")";
}

String TCustomZelstatements::ReturningList(const TKeyAndDataFields& fields, bool withKeyGenerator) const {
  String list;
  for (TFieldDesc* field : fields.DataFieldDescs) {
    bool listed =
        (DMLRefresh && !IsBlobType(field->DataType)) || (withKeyGenerator && field == FKeyGeneratorField);
    if (!listed) continue;
    if (!list.empty()) list += ", ";
    list += ActualNameQuoted(*field);
  }
  return list;
}

void TCustomZelstatements::GenerateInsertSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  FKeyGeneratorField = FSequenceRequestUseReturning ? KeyGeneratorField : nullptr;
  TKdSQLGenerator::GenerateInsertSQL(paramsInfo, fields);
  // PostgreSQL has no INSERT with empty column and value lists, hence DEFAULT VALUES. Clear also
  // drops the key field, so RETURNING then depends on DMLRefresh alone.
  if (FFldSB.empty()) {
    Clear();
    paramsInfo.clear();
    FHeaderSB = "INSERT INTO " + NormalizedTableName() + " DEFAULT VALUES";
  }
  if (DMLRefresh || FKeyGeneratorField) {
    String list = ReturningList(fields, true);
    if (!list.empty()) FFooterSB += String(CRLF) + "RETURNING" + CRLF + "  " + list;
  }
}

void TCustomZelstatements::GenerateUpdateSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  TKdSQLGenerator::GenerateUpdateSQL(paramsInfo, fields);
  if (!FFldSB.empty() && DMLRefresh) {
    // A RETURNING without a column would not parse: with no column to read
    // back, the UPDATE returns nothing.
    String list = ReturningList(fields, false);
    if (!list.empty()) FFooterSB += String(CRLF) + "RETURNING" + CRLF + "  " + list;
  }
}

void TCustomZelstatements::GenerateLockSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  FHeaderSB = "SELECT * FROM " + NormalizedTableName();
  FMiddleSB = String(CRLF) + "WHERE" + CRLF + "  ";
  GenerateConditions(FCondSB, paramsInfo, stLock, fields);
  // NOWAIT makes the server report an error at once if another transaction holds the row, instead
  // of waiting for it.
  FFooterSB = String(CRLF) + "FOR UPDATE NOWAIT";
}

}  // namespace zel
