/*
 * Normalizes PostgreSQL identifiers and search-path lists, steps the SELECT parser over type
 * casts, and gives statement parameters their null and cursor handling. Names are reduced to their
 * bare form before being quoted again, so quoted and unquoted spellings meet. The parsing rules
 * sit in one shared constant instance.
 */
#include "Zelkernel/Zelsqlinfo.h"

namespace zel {

String TPgSQLInfo::QuoteIdentifier(const String& value) const {
  return Quote(IsQuoted(value) ? UnQuote(value) : FoldCase(value));
}

String TPgSQLInfo::QuoteSchemasIfNeed(const String& value, std::vector<String>& schemas) const {
  String result;
  schemas.clear();
  for (const String& entry : NamesFromList(value)) {
    String name = IsQuoted(entry) ? UnQuote(entry) : FoldCase(entry);
    if (!result.empty()) result += ',';
    result += Quote(name);
    // Gets the bare name, in list order, while the returned text holds the quoted one.
    schemas.push_back(name);
  }
  return result;
}

size_t TPgSQLInfo::ParseExtColumnName(const std::vector<TSQLToken>& tokens, size_t pos, size_t end) const {
  auto isWord = [&](size_t i) { return i < end && (tokens[i].Code == lcIdent || tokens[i].Code >= lxALL); };
  // Each pass consumes one cast, so ::numeric(10,2)[]::text takes two; without a cast pos comes
  // back unchanged.
  while (pos + 2 < end && tokens[pos].Code == lxColon && tokens[pos + 1].Code == lxColon && isWord(pos + 2)) {
    size_t i = pos + 3;
    while (i + 1 < end && tokens[i].Code == lxDot && isWord(i + 1)) i += 2;
    if (i < end && tokens[i].Code == lxLeftBracket) {
      // The modifier: up to its closing bracket.
      int depth = tokens[i].Depth;
      size_t j = i + 1;
      while (j < end && !(tokens[j].Code == lxRightBracket && tokens[j].Depth == depth)) ++j;
      // An unclosed modifier gives up this cast but keeps those already passed.
      if (j == end) return pos;
      i = j + 1;
    }
    // Array brackets (the base lexer has no code of its own for them).
    while (i + 1 < end && tokens[i].Text == "[" && tokens[i + 1].Text == "]") i += 2;
    pos = i;
  }
  return pos;
}

const TPgSQLInfo& PgSQLInfo() {
  static const TPgSQLInfo info;
  return info;
}

void TPgSQLParamDesc::SetNull(bool value) {
  TParamDesc::SetNull(value);
  // Objects and arrays keep their storage; only a scalar value is cleared.
  if (value && !FValues[0].IsObject() && FArraySize == 1) FValues[0] = Variant();
}

TPgCursor* TPgSQLParamDesc::GetAsCursor() const {
  TSharedObject* obj = GetObject();
  if (!obj) return nullptr;
  auto* cursor = dynamic_cast<TPgCursor*>(obj);
  if (!cursor) throw EVariantTypeCastError("Invalid class typecast");
  return cursor;
}

void TPgSQLParamDesc::SetAsCursor(TPgCursor* value) { SetObject(value); }

}  // namespace zel
