// Record filters and orders of the in-memory data sets: the Filter text
// (comparisons of fields and constants joined by AND, OR and NOT) and the
// IndexFieldNames list ("Name; Kind DESC").
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

class TDataSet;

// foCaseInsensitive: text compares ignoring ASCII case. foNoPartialCompare:
// a trailing '*' in a text constant is a character of the text, not "any
// rest" of an equality.
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

// A parsed Filter text. Operands are field names (bare, or in [brackets]
// or "double quotes" when they hold blanks), 'text' constants (quotes
// doubled), numbers, NULL, TRUE and FALSE; operators are = <> < > <= >=,
// IS [NOT] NULL, NOT, AND, OR and brackets. A comparison with a NULL value
// is false ("= NULL" and "<> NULL" read as IS NULL and IS NOT NULL). Text
// that is no such expression raises EDatabaseError with the position.
class TFilterExpression {
public:
  TFilterExpression(const String& text, TFilterOptions options);
  ~TFilterExpression();
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  // The field names the expression reads, as written.
  const std::vector<String>& FieldNames() const { return FFieldNames; }
  // The expression on one record: value answers a field's value (Null for
  // NULL) by its name as written.
  bool Evaluate(const std::function<Variant(const String& fieldName)>& value) const;

  struct TNode;

private:
  std::unique_ptr<TNode> FRoot;
  std::vector<String> FFieldNames;
  TFilterOptions FOptions;
};

// One key of an IndexFieldNames list.
struct TIndexKey {
  String FieldName;
  bool Descending = false;
};
// "A; B DESC; C ASC": the keys in order; an empty list gives none. Raises
// EDatabaseError for an empty item or a word after the name other than
// ASC or DESC.
std::vector<TIndexKey> ParseIndexFieldNames(const String& text);
// Orders two values of one key: NULL first, numbers by value, everything
// else by its text (ignoring ASCII case with caseInsensitive).
int CompareIndexValues(const Variant& a, const Variant& b, bool caseInsensitive = false);

}  // namespace zel
