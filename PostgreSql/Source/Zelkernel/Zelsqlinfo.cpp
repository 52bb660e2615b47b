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
    schemas.push_back(name);
  }
  return result;
}

const TPgSQLInfo& PgSQLInfo() {
  static const TPgSQLInfo info;
  return info;
}

void TPgSQLParamDesc::SetNull(bool value) {
  TParamDesc::SetNull(value);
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
