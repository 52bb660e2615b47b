#include "access/VqSQLInfo.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "access/VqAccessTypes.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Words that cannot stand as an identifier without quotes (every keyword
// that is not unreserved), lower case.
constexpr std::string_view ReservedWords[] = {"all",
                                              "analyse",
                                              "analyze",
                                              "and",
                                              "any",
                                              "array",
                                              "as",
                                              "asc",
                                              "asymmetric",
                                              "authorization",
                                              "between",
                                              "bigint",
                                              "binary",
                                              "bit",
                                              "boolean",
                                              "both",
                                              "case",
                                              "cast",
                                              "char",
                                              "character",
                                              "check",
                                              "coalesce",
                                              "collate",
                                              "collation",
                                              "column",
                                              "concurrently",
                                              "constraint",
                                              "create",
                                              "cross",
                                              "current_catalog",
                                              "current_date",
                                              "current_role",
                                              "current_schema",
                                              "current_time",
                                              "current_timestamp",
                                              "current_user",
                                              "dec",
                                              "decimal",
                                              "default",
                                              "deferrable",
                                              "desc",
                                              "distinct",
                                              "do",
                                              "else",
                                              "end",
                                              "except",
                                              "exists",
                                              "extract",
                                              "false",
                                              "fetch",
                                              "float",
                                              "for",
                                              "foreign",
                                              "freeze",
                                              "from",
                                              "full",
                                              "grant",
                                              "greatest",
                                              "group",
                                              "grouping",
                                              "having",
                                              "ilike",
                                              "in",
                                              "initially",
                                              "inner",
                                              "inout",
                                              "int",
                                              "integer",
                                              "intersect",
                                              "interval",
                                              "into",
                                              "is",
                                              "isnull",
                                              "join",
                                              "lateral",
                                              "leading",
                                              "least",
                                              "left",
                                              "like",
                                              "limit",
                                              "localtime",
                                              "localtimestamp",
                                              "national",
                                              "natural",
                                              "nchar",
                                              "none",
                                              "normalize",
                                              "not",
                                              "notnull",
                                              "null",
                                              "nullif",
                                              "numeric",
                                              "offset",
                                              "on",
                                              "only",
                                              "or",
                                              "order",
                                              "out",
                                              "outer",
                                              "overlaps",
                                              "overlay",
                                              "placing",
                                              "position",
                                              "precision",
                                              "primary",
                                              "real",
                                              "references",
                                              "returning",
                                              "right",
                                              "row",
                                              "select",
                                              "session_user",
                                              "setof",
                                              "similar",
                                              "smallint",
                                              "some",
                                              "substring",
                                              "symmetric",
                                              "table",
                                              "tablesample",
                                              "then",
                                              "time",
                                              "timestamp",
                                              "to",
                                              "trailing",
                                              "treat",
                                              "trim",
                                              "true",
                                              "union",
                                              "unique",
                                              "user",
                                              "using",
                                              "values",
                                              "varchar",
                                              "variadic",
                                              "verbose",
                                              "when",
                                              "where",
                                              "window",
                                              "with",
                                              "xmlattributes",
                                              "xmlconcat",
                                              "xmlelement",
                                              "xmlexists",
                                              "xmlforest",
                                              "xmlnamespaces",
                                              "xmlparse",
                                              "xmlpi",
                                              "xmlroot",
                                              "xmlserialize",
                                              "xmltable"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

String Trim(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits at any of the separators outside quoted parts (identifier quotes
// of the dialect and nothing else).
std::vector<String> SplitOutsideQuotes(const String& s, std::string_view separators, char lq, char rq) {
  std::vector<String> parts;
  String cur;
  bool inQuotes = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inQuotes) {
      cur += c;
      if (c == rq) {
        if (i + 1 < s.size() && s[i + 1] == rq) {
          cur += s[++i];
        } else {
          inQuotes = false;
        }
      }
    } else if (c == lq) {
      inQuotes = true;
      cur += c;
    } else if (separators.find(c) != std::string_view::npos) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

bool TSQLInfo::FirstCharQuotesNeed(char ch, TIdentCase idCase) const {
  if (ch == '_') return false;
  if (ch >= 'a' && ch <= 'z') return idCase == icUpper;
  if (ch >= 'A' && ch <= 'Z') return idCase == icLower;
  return true;
}

bool TSQLInfo::NextCharQuotesNeed(char ch, TIdentCase idCase) const {
  if (ch >= '0' && ch <= '9') return false;
  return FirstCharQuotesNeed(ch, idCase);
}

bool TSQLInfo::IsReservedWord(const String& name) const {
  String lower;
  lower.reserve(name.size());
  for (char c : name) lower += LowCaseAscii(c);
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(std::begin(ReservedWords), std::end(ReservedWords));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(lower));
}

bool TSQLInfo::IsQuoted(const String& value) const {
  char lq = LeftQuote(), rq = RightQuote();
  if (value.size() < 3 || value.front() != lq || value.back() != rq) return false;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] != rq) continue;
    // A right quote inside must be the first of a doubled pair.
    if (i + 2 >= value.size() || value[i + 1] != rq) return false;
    ++i;
  }
  return true;
}

bool TSQLInfo::QuotesNeeded(const String& value) const {
  if (value.empty()) return true;
  TIdentCase idCase = IdentCase();
  if (FirstCharQuotesNeed(value[0], idCase)) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (NextCharQuotesNeed(value[i], idCase)) return true;
  return IsReservedWord(value);
}

String TSQLInfo::Quote(const String& value, char leftQuote, char rightQuote) const {
  String out;
  out.reserve(value.size() + 2);
  out += leftQuote;
  for (char c : value) {
    out += c;
    if (c == rightQuote) out += c;
  }
  out += rightQuote;
  return out;
}

String TSQLInfo::UnQuote(const String& value) const {
  if (value.size() == 2 && value[0] == LeftQuote() && value[1] == RightQuote()) return String();
  if (!IsQuoted(value)) return value;
  char rq = RightQuote();
  String out;
  out.reserve(value.size() - 2);
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    out += value[i];
    if (value[i] == rq) ++i;  // the second of the pair
  }
  return out;
}

String TSQLInfo::QuoteIfNeed(const String& value) const {
  if (IsQuoted(value)) return value;
  return QuotesNeeded(value) ? Quote(value) : value;
}

std::vector<String> TSQLInfo::SplitObjectName(const String& name) const {
  return SplitOutsideQuotes(name, ".", LeftQuote(), RightQuote());
}

void TSQLInfo::SplitObjectName(const String& name, String& schema, String& objName) const {
  std::vector<String> parts = SplitObjectName(name);
  objName = parts.back();
  schema = parts.size() >= 2 ? parts[parts.size() - 2] : String();
}

String TSQLInfo::FoldCase(const String& value) const {
  String out = value;
  switch (IdentCase()) {
    case icLower:
      for (char& c : out) c = LowCaseAscii(c);
      break;
    case icUpper:
      for (char& c : out) c = UpCaseAscii(c);
      break;
    case icMixed: break;
  }
  return out;
}

String TSQLInfo::NormalizeName(const String& value, bool quoteNames, bool unQuote) const {
  return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuote);
}

String TSQLInfo::NormalizeName(const String& value, char leftQuote, char rightQuote, bool quoteNames,
                               bool unQuote) const {
  String out;
  std::vector<String> parts = SplitObjectName(value);
  for (size_t i = 0; i < parts.size(); ++i) {
    const String& part = parts[i];
    String name = IsQuoted(part) ? UnQuote(part) : FoldCase(part);
    if (i) out += '.';
    if (unQuote)
      out += name;
    else if (quoteNames || QuotesNeeded(name))
      out += Quote(name, leftQuote, rightQuote);
    else
      out += name;
  }
  return out;
}

std::vector<String> TSQLInfo::NamesFromList(const String& list) const {
  std::vector<String> out;
  for (const String& part : SplitOutsideQuotes(list, ",;", LeftQuote(), RightQuote())) {
    String name = Trim(part);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

String TSQLInfo::NamesToList(const std::vector<String>& names, const String& separator) const {
  String out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += QuoteIfNeed(names[i]);
  }
  return out;
}

String TSQLInfo::ToStringConst(const String& text) const {
  bool hasBackslash = text.find('\\') != String::npos;
  String out;
  out.reserve(text.size() + 3);
  if (hasBackslash) out += 'E';
  out += '\'';
  for (char c : text) {
    out += c;
    if (c == '\'' || (hasBackslash && c == '\\')) out += c;
  }
  out += '\'';
  return out;
}

bool TSQLInfo::IsCursorSQLType(uint8_t sqlType) const { return sqlType == qtSelect || sqlType == qtCursor; }

uint8_t TSQLInfo::DetectReturningSQLType(uint8_t sqlType) const {
  switch (sqlType) {
    case qtInsert: return qtInsertReturning;
    case qtUpdate: return qtUpdateReturning;
    case qtDelete: return qtDeleteReturning;
    case qtInsertOnConflict: return qtInsertOnConflictReturning;
    default: return sqlType;
  }
}

}  // namespace zel
