/*
 * Builds the SQL that inserts, updates, deletes, locks or rereads one record, plus a few
 * whole-table statements. GenerateSQL clears the state, lets one generating method fill separate
 * text pieces, and joins them in a fixed order. Parameters are created while the pieces are still
 * growing, so AddParam notes the piece and offset of each, and GenerateSQL converts these into
 * positions in the joined text. The pieces and the current record are members, so a generator can
 * work on only one statement at a time. SQLSetOrderBy stands apart: it edits the ORDER BY clause
 * of existing SQL with the dialect's parser.
 */
#include "components/KdSQLGenerator.h"

#include <algorithm>

#include "access/VqParser.h"

namespace zel {

namespace {

// Only the lexem is upper-cased, so word must be given in capitals. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
bool IsWordCI(const String& lexem, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  if (lexem.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(lexem[i])) != word[i]) return false;
  return true;
}

}  // namespace

TKdSQLGenerator::TKdSQLGenerator(std::unique_ptr<TKdSQLGeneratorService> service, const TSQLInfo& sqlInfo)
    : FService(service ? std::move(service) : std::make_unique<TKdSQLGeneratorService>()),
      FSQLInfo(sqlInfo) {}

// Has to run before each record statement: the field methods decide on a leading comma by testing
// whether a piece is empty, and FPending and FParams must restart together to stay matched by
// index.
void TKdSQLGenerator::Clear() {
  FHeaderSB.clear();
  FFldSB.clear();
  FMiddleSB.clear();
  FFldParamSB.clear();
  FCondSB.clear();
  FFooterSB.clear();
  FParams.clear();
  FPending.clear();
}

String TKdSQLGenerator::NormalizedName(const String& name) const {
  return FSQLInfo.NormalizeName(name, GetQuoteNames());
}

String TKdSQLGenerator::NormalizedTableName() const { return NormalizedName(UpdatingTable); }

String TKdSQLGenerator::ActualNameQuoted(const TFieldDesc& field) const {
  // The catalog's name as it stands: quoted whenever it would not name the
  // column bare (a name that merely looks quoted is quoted once more).
  const String& name = field.ActualName.empty() ? field.Name : field.ActualName;
  if (GetQuoteNames() || FSQLInfo.QuotesNeeded(name) || FSQLInfo.IsQuoted(name)) return FSQLInfo.Quote(name);
  return name;
}

bool TKdSQLGenerator::FieldIsNull(const TFieldDesc& field, bool oldValue, const TKdGeneratorRecord& record) {
  return record.IsNull(field, oldValue);
}

bool TKdSQLGenerator::FieldModified(const TFieldDesc& field, const TKdGeneratorRecord& record) {
  return record.IsModified(field);
}

String TKdSQLGenerator::SubstitutedParamName(TKdParamsInfo& paramsInfo) {
  // The number comes from the current size, so the name must be taken before the new item is
  // appended: the first parameter is :1, the second :2.
  return ":" + std::to_string(paramsInfo.size() + 1);
}

// Appends a parameter to a piece and records it in FPending, FParams and paramsInfo, which grow
// together so that one index finds it in all three. The builder must be one of the members that
// GenerateSQL joins, because its address is what identifies the piece later.
void TKdSQLGenerator::AddParam(String& builder, TKdParamsInfo& paramsInfo, TFieldDesc& field, bool oldValue) {
  TKdGeneratedParam param;
  param.Field = &field;
  param.Old = oldValue;
  param.Name = SubstitutedParamName(paramsInfo);
  // The offset is taken before the name is appended: after "ID = " it is 5, where ":1" then
  // begins.
  FPending.push_back({&builder, builder.size()});
  builder += param.Name;
  FParams.push_back(param);
  paramsInfo.push_back(TKdParamsInfoItem{});
}

void TKdSQLGenerator::AddFieldToInsertSQL(TKdParamsInfo& paramsInfo, TFieldDesc& field) {
  // Column names and parameters grow in step, so one test decides the comma for both lists.
  if (!FFldSB.empty()) {
    FFldSB += ", ";
    FFldParamSB += ", ";
  }
  FFldSB += ActualNameQuoted(field);
  AddParam(FFldParamSB, paramsInfo, field, false);
}

void TKdSQLGenerator::AddFieldToUpdateSQL(TKdParamsInfo& paramsInfo, TFieldDesc& field) {
  if (!FFldSB.empty()) FFldSB += ", ";
  FFldSB += ActualNameQuoted(field) + " = ";
  AddParam(FFldSB, paramsInfo, field, false);
}

void TKdSQLGenerator::AddFieldToRefreshSQL(TFieldDesc& field) {
  if (!FFldSB.empty()) FFldSB += ", ";
  FFldSB += ActualNameQuoted(field);
}

void TKdSQLGenerator::AddFieldToCondition(String& builder, TKdParamsInfo& paramsInfo, TFieldDesc& field,
                                          TStatementType statementType) {
  // Conditions name the record as it was read: the old value, except for a
  // refresh after an insert, where only the new one exists.
  bool oldValue = statementType != stRefresh;
  if (!builder.empty()) builder += " AND ";
  // A comparison with NULL by "=" is never true, so a null value becomes IS NULL and uses no
  // parameter. With ID = 7 and CODE null, the text is "ID = :1 AND CODE IS NULL".
  if (FRecord && FieldIsNull(field, oldValue, *FRecord)) {
    builder += ActualNameQuoted(field) + " IS NULL";
    return;
  }
  builder += ActualNameQuoted(field) + " = ";
  AddParam(builder, paramsInfo, field, oldValue);
}

void TKdSQLGenerator::GenerateConditions(String& builder, TKdParamsInfo& paramsInfo,
                                         TStatementType statementType, const TKeyAndDataFields& fields) {
  // Without key fields the record is identified by all the data fields it was given.
  const std::vector<TFieldDesc*>& keys =
      fields.KeyFieldDescs.empty() ? fields.DataFieldDescs : fields.KeyFieldDescs;
  for (TFieldDesc* field : keys) AddFieldToCondition(builder, paramsInfo, *field, statementType);
  // Raising here prevents a statement that ends in a bare WHERE.
  if (builder.empty()) throw EDataError("No key fields for the statement on " + NormalizedTableName());
}

void TKdSQLGenerator::GenerateInsertSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  for (TFieldDesc* field : fields.DataFieldDescs) {
    // A read-only field is left out unless it is the key generator's field, whose value has to be
    // sent.
    if (field->ReadOnly && field != KeyGeneratorField) continue;
    // Leaving a null column out of the statement lets the server apply the column's default;
    // naming it would store NULL explicitly.
    if (!InsertAllSetFields && FieldIsNull(*field, false, *FRecord)) continue;
    AddFieldToInsertSQL(paramsInfo, *field);
  }
  FHeaderSB = "INSERT INTO " + NormalizedTableName();
  if (!FFldSB.empty()) {
    FHeaderSB += CRLF;
    FHeaderSB += "  (";
    // The opening bracket sits at the end of the header and the closing one is added here, after
    // the fields. Appending at the end leaves the noted parameter offsets valid. Two fields give
    // "(ID, NAME)", then VALUES and "(:1, :2)" on lines of their own.
    FFldSB += ")";
    FMiddleSB = CRLF;
    FMiddleSB += "VALUES";
    FMiddleSB += CRLF;
    FMiddleSB += "  (";
    FFldParamSB += ")";
  }
}

void TKdSQLGenerator::GenerateUpdateSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  for (TFieldDesc* field : fields.DataFieldDescs) {
    if (field->ReadOnly) continue;
    if (!UpdateAllFields && !FieldModified(*field, *FRecord)) continue;
    AddFieldToUpdateSQL(paramsInfo, *field);
  }
  // The header is still empty at this point, which GenerateSQL takes as the sign to return an
  // empty string.
  if (FFldSB.empty()) return;  // nothing to write
  FHeaderSB = "UPDATE " + NormalizedTableName() + CRLF + "SET" + CRLF + "  ";
  FMiddleSB = CRLF;
  FMiddleSB += "WHERE";
  FMiddleSB += CRLF;
  FMiddleSB += "  ";
  // Called after the SET list, so numbering follows the text: two changed fields take :1 and :2,
  // and the key takes :3.
  GenerateConditions(FCondSB, paramsInfo, stUpdate, fields);
}

void TKdSQLGenerator::GenerateDeleteSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  FHeaderSB = "DELETE FROM " + NormalizedTableName();
  FMiddleSB = CRLF;
  FMiddleSB += "WHERE";
  FMiddleSB += CRLF;
  FMiddleSB += "  ";
  GenerateConditions(FCondSB, paramsInfo, stDelete, fields);
}

void TKdSQLGenerator::GenerateLockSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  FHeaderSB = "SELECT * FROM " + NormalizedTableName();
  FMiddleSB = CRLF;
  FMiddleSB += "WHERE";
  FMiddleSB += CRLF;
  FMiddleSB += "  ";
  GenerateConditions(FCondSB, paramsInfo, stLock, fields);
  // The footer is joined after the conditions, which puts FOR UPDATE at the end of the statement.
  FFooterSB = CRLF;
  FFooterSB += "FOR UPDATE";
}

void TKdSQLGenerator::GenerateRefreshSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  for (TFieldDesc* field : fields.DataFieldDescs) AddFieldToRefreshSQL(*field);
  FHeaderSB = "SELECT ";
  // The column list is joined between header and middle, hence the blank before FROM.
  FMiddleSB = String(" FROM ") + NormalizedTableName() + CRLF + "WHERE" + CRLF + "  ";
  GenerateConditions(FCondSB, paramsInfo, stRefresh, fields);
}

void TKdSQLGenerator::GenerateRefreshQuickSQL(TKdParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  TKeyAndDataFields quick;
  quick.KeyFieldDescs = fields.KeyFieldDescs;
  for (TFieldDesc* field : fields.DataFieldDescs)
    if (!IsLargeValueType(field->DataType)) quick.DataFieldDescs.push_back(field);
  // With no keys, the filtered fields take their place, so large values are neither fetched nor
  // compared.
  if (quick.KeyFieldDescs.empty()) quick.KeyFieldDescs = quick.DataFieldDescs;
  GenerateRefreshSQL(paramsInfo, quick);
}

void TKdSQLGenerator::GenerateRefreshCheckDeletedSQL(TKdParamsInfo& paramsInfo,
                                                     const TKeyAndDataFields& fields) {
  TKeyAndDataFields keys;
  keys.KeyFieldDescs = fields.KeyFieldDescs.empty() ? fields.DataFieldDescs : fields.KeyFieldDescs;
  // Selects just the identifying fields, since the question is whether the row still exists; no
  // row in the result means it is gone.
  keys.DataFieldDescs = keys.KeyFieldDescs;
  GenerateRefreshSQL(paramsInfo, keys);
}

bool TKdSQLGenerator::IsLargeValueType(uint16_t dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

String TKdSQLGenerator::GenerateSQL(TStatementType statementType, TKdParamsInfo& paramsInfo,
                                    const TKeyAndDataFields& fields, const TKdGeneratorRecord& record) {
  Clear();
  paramsInfo.clear();
  FRecord = &record;
  // FRecord points at the caller's object. The guard resets it on every exit, including a raised
  // error, so it does not dangle after the call.
  struct Reset {
    const TKdGeneratorRecord*& R;
    ~Reset() { R = nullptr; }
  } reset{FRecord};
  switch (statementType) {
    case stInsert: GenerateInsertSQL(paramsInfo, fields); break;
    case stUpdate: GenerateUpdateSQL(paramsInfo, fields); break;
    case stDelete: GenerateDeleteSQL(paramsInfo, fields); break;
    case stLock: GenerateLockSQL(paramsInfo, fields); break;
    case stRefresh: GenerateRefreshSQL(paramsInfo, fields); break;
    case stRefreshQuick: GenerateRefreshQuickSQL(paramsInfo, fields); break;
    case stRefreshCheckDeleted: GenerateRefreshCheckDeletedSQL(paramsInfo, fields); break;
    default: throw EDataError("Statement type " + std::to_string(int(statementType)) + " is not generated");
  }
  if (FHeaderSB.empty()) return String();
  // This is the order of the pieces in the finished statement. Pieces a statement does not use are
  // empty and add nothing.
  String* order[] = {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB};
  String text;
  size_t base[6];
  for (int i = 0; i < 6; ++i) {
    base[i] = text.size();
    text += *order[i];
  }
  // Parameters were noted in the order they were created, which is their
  // number; place them in the joined text.
  for (size_t p = 0; p < FPending.size() && p < FParams.size(); ++p) {
    size_t at = 0;
    for (int i = 0; i < 6; ++i)
      if (order[i] == FPending[p].Builder) at = base[i] + FPending[p].Offset;
    // Positions count from 1, and the end is one past the last character. A piece starting at 30
    // with offset 5 puts ":1" at start 36 and end 38.
    FParams[p].StartPosition = int(at + 1);
    FParams[p].EndPosition = int(at + 1 + FParams[p].Name.size());
    paramsInfo[p].StartPosition = FParams[p].StartPosition;
    paramsInfo[p].EndPosition = FParams[p].EndPosition;
  }
  return text;
}

String TKdSQLGenerator::GenerateTableSQL(const String& tableName, const String& orderFields) {
  // orderFields is SQL text written by the application, never user data.
  String sql = "SELECT * FROM " + NormalizedName(tableName);
  if (!orderFields.empty()) sql += String(CRLF) + "ORDER BY " + orderFields;
  return sql;
}

String TKdSQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
  Clear();
  // Row order does not affect a count, and some servers refuse ORDER BY in a derived table, so it
  // is removed. The alias t is there because many servers require one.
  String sql = SQLSetOrderBy(useBaseSQL ? FService->GetBaseSQL() : FService->GetSQL(), String());
  FHeaderSB = "SELECT count(*) FROM (" + sql + ") t";
  return FHeaderSB;
}

String TKdSQLGenerator::GenerateEmptyTableSQL(const String& tableName) {
  return "DELETE FROM " + NormalizedName(tableName);
}

// Replaces, adds or, with empty orderFields, removes the outermost ORDER BY. "SELECT * FROM T
// ORDER BY A LIMIT 5" with "B" becomes "SELECT * FROM T ORDER BY B LIMIT 5", and with empty fields
// "SELECT * FROM T LIMIT 5". start and end mark the old clause in the original text.
String TKdSQLGenerator::SQLSetOrderBy(const String& sql, const String& orderFields) const {
  std::unique_ptr<TSQLParser> parser = FSQLInfo.CreateParser(sql);
  parser->OmitBlank = false;
  parser->OmitComment = false;
  int depth = 0;
  size_t start = String::npos, end = String::npos;
  size_t tailStart = sql.size();  // where a trailing ";" and blanks begin
  String lexem;
  for (;;) {
    int code = parser->GetNext(lexem);
    if (code == lcEnd) break;
    if (code == lcBlank || code == lcComment) continue;
    if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      depth = std::max(0, depth - 1);
    if (code == lxSemicolon && depth == 0) {
      if (start != String::npos && end == String::npos) end = parser->PrevPos();
      tailStart = std::min(tailStart, parser->PrevPos());
      continue;
    }
    // Something follows the semicolon, so it was not a trailing one and the tail is moved back to
    // the end of the text.
    tailStart = sql.size();
    if (depth != 0) continue;
    if (start == String::npos && code == lxORDER) {
      // Saved before reading on, because the next lexem moves PrevPos. ORDER counts as the clause
      // only when BY follows, with blanks and comments allowed between them.
      size_t at = parser->PrevPos();
      String next;
      int nc;
      do nc = parser->GetNext(next);
      while (nc == lcBlank || nc == lcComment);
      if (nc != lcEnd && IsWordCI(next, "BY"))
        start = at;
      else
        parser->Back();
      continue;
    }
    // These words begin the parts that must stay behind the ordering, so the old clause ends in
    // front of the first of them.
    if (start != String::npos && end == String::npos &&
        (code == lxLIMIT || code == lxOFFSET || code == lxFOR || IsWordCI(lexem, "FETCH")))
      end = parser->PrevPos();
  }
  if (start == String::npos) {
    if (orderFields.empty()) return sql;
    // The new clause goes in front of a trailing semicolon: "SELECT * FROM T;" with "A" gives
    // "SELECT * FROM T ORDER BY A;".
    String head = sql.substr(0, tailStart);
    return head + " ORDER BY " + orderFields + sql.substr(tailStart);
  }
  if (end == String::npos) end = sql.size();
  String before = sql.substr(0, start);
  // Blanks before the old clause are dropped because middle brings its own, which leaves a single
  // space at the joint.
  while (!before.empty() &&
         (before.back() == ' ' || before.back() == '\r' || before.back() == '\n' || before.back() == '\t'))
    before.pop_back();
  String after = sql.substr(end);
  String middle = orderFields.empty() ? String(" ") : " ORDER BY " + orderFields + " ";
  // Nothing or a semicolon follows, so the closing space is not needed. When the clause is being
  // removed, middle becomes empty.
  if (after.empty() || after[0] == ';') middle.pop_back();
  return before + middle + after;
}

}  // namespace zel
