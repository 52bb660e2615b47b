/*
 * Answers questions about SQL names and statements: whether a name needs quotes, how a dotted name
 * splits and folds, and which tables and result columns a statement names. The name functions rest
 * on LeftQuote, RightQuote and IdentCase, and on one splitter that ignores separators inside
 * quotes. The statement functions first turn the text into a vector of tokens, each with its
 * bracket depth, and then walk it by index; depth 0 is the outermost statement, so sub-queries are
 * passed over. Names found in a statement are stored as written, with their quotes and case.
 * TSQLInfo's methods here keep nothing between calls except the sorted reserved words.
 */
#include "access/VqSQLInfo.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "access/VqAccessTypes.h"
#include "rtl/Exceptions.h"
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

// Compares bytes directly, so the locale plays no part and the bytes of a multi-byte UTF-8
// character never count as blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// For a text of blanks alone the first loop runs b up to e, the second does not start, and the
// result is empty.
String Trim(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits at any of the separators outside quoted parts (identifier quotes
// of the dialect and nothing else).
std::vector<String> SplitOutsideQuotes(const String& s, std::string_view separators, char lq, char rq) {
  // The result has at least one part, even for an empty text, so callers may use back() unchecked.
  // Quotes stay in the parts and empty parts are kept: "a.b".c split at dots gives "a.b" and c,
  // while a..b gives a, an empty part and b. If a quote is never closed, the rest of the text
  // falls into the last part.
  std::vector<String> parts;
  String cur;
  bool inQuotes = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inQuotes) {
      cur += c;
      if (c == rq) {
        // A doubled right quote stands for one quote character inside the name. Both are copied
        // and the second is stepped over here; otherwise it would end the quoted part and a later
        // separator inside the name would split it.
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

// A letter needs quotes when folding would change it: with icLower, Orders must be quoted because
// without quotes it would mean orders. With icMixed neither case forces quotes. Everything that is
// not an ASCII letter or an underscore needs them, including digits in first place and the bytes
// of non-ASCII characters.
bool TSQLInfo::FirstCharQuotesNeed(char ch, TIdentCase idCase) const {
  if (ch == '_') return false;
  if (ch >= 'a' && ch <= 'z') return idCase == icUpper;
  if (ch >= 'A' && ch <= 'Z') return idCase == icLower;
  return true;
}

// Digits are the one addition to what the first character may be, so a1 passes and 1a does not. A
// dollar sign or a dot still calls for quotes.
bool TSQLInfo::NextCharQuotesNeed(char ch, TIdentCase idCase) const {
  if (ch >= '0' && ch <= '9') return false;
  return FirstCharQuotesNeed(ch, idCase);
}

// The word is folded to lower case first, because the table is in lower case and the search
// compares bytes; Select and SELECT are therefore both found.
bool TSQLInfo::IsReservedWord(const String& name) const {
  String lower;
  lower.reserve(name.size());
  for (char c : name) lower += LowCaseAscii(c);
  // Built once, on the first call. Sorting here meets the precondition of binary_search whatever
  // the order of the table, so a new word may be added anywhere in it. The views point into the
  // static table and stay valid.
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(std::begin(ReservedWords), std::end(ReservedWords));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(lower));
}

// True only when the whole value is one quoted identifier with at least one character between the
// quotes. "a""b" passes because its inner quotes form a pair; "a"."b" fails at the quote before
// the dot, so two quoted parts are not mistaken for one name. A bare pair of quotes is too short
// and answers false.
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

// An empty name can be written only as a pair of quotes, hence true; this also guards value[0]
// below. The reserved word search comes last, after the cheaper character tests.
bool TSQLInfo::QuotesNeeded(const String& value) const {
  if (value.empty()) return true;
  TIdentCase idCase = IdentCase();
  if (FirstCharQuotesNeed(value[0], idCase)) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (NextCharQuotesNeed(value[i], idCase)) return true;
  return IsReservedWord(value);
}

// Only the right quote is doubled, since that is the character that would end the identifier
// early: a"b becomes "a""b". The value is taken as a bare name, so passing one that is already
// quoted adds a second layer; QuoteIfNeed checks for that first.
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
  // IsQuoted rejects a bare pair of quotes, so the empty name that Quote writes has to be turned
  // back here.
  if (value.size() == 2 && value[0] == LeftQuote() && value[1] == RightQuote()) return String();
  if (!IsQuoted(value)) return value;
  char rq = RightQuote();
  String out;
  out.reserve(value.size() - 2);
  // IsQuoted has established that every inner right quote is followed by its twin, so copying the
  // first and skipping the second cannot run into the closing quote.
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

// Takes the last two parts and drops what stands before them: db.s.t gives schema s and object t,
// and a plain t gives an empty schema. Both results keep their quotes.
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

// The value is split and unquoted with the dialect's own quotes, and leftQuote and rightQuote are
// used only for writing. Quoted parts keep their case and the others are folded, so with icLower
// and both switches off Public."My Tab" becomes public."My Tab", and "abc" loses quotes it does
// not need. unQuote wins over quoteNames.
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

// Commas and semicolons both separate, blanks around a name go, and empty entries are dropped, so
// a doubled or trailing separator does no harm. The names keep their quotes: a; "b,c" , gives a
// and "b,c".
std::vector<String> TSQLInfo::NamesFromList(const String& list) const {
  std::vector<String> out;
  for (const String& part : SplitOutsideQuotes(list, ",;", LeftQuote(), RightQuote())) {
    String name = Trim(part);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// Each entry is treated as a single identifier, not a dotted path: s.t contains a dot and so comes
// out as "s.t" in one pair of quotes.
String TSQLInfo::NamesToList(const std::vector<String>& names, const String& separator) const {
  String out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += QuoteIfNeed(names[i]);
  }
  return out;
}

String TSQLInfo::ToStringConst(const String& text) const {
  // The server ends a statement's text at a zero byte: no literal can hold one.
  if (text.find('\0') != String::npos)
    throw EConvertError("Text with a zero byte cannot be a string literal");
  // In the E form a backslash starts an escape, so backslashes are doubled there, and the prefix
  // is used only when the text has one. Thus it's becomes 'it''s' and a\b becomes E'a\\b'. The
  // three extra bytes reserved are the prefix and the two quotes.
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

// Types with no RETURNING counterpart come back unchanged, and so do those already converted, so a
// second call has no effect.
uint8_t TSQLInfo::DetectReturningSQLType(uint8_t sqlType) const {
  switch (sqlType) {
    case qtInsert: return qtInsertReturning;
    case qtUpdate: return qtUpdateReturning;
    case qtDelete: return qtDeleteReturning;
    case qtInsertOnConflict: return qtInsertOnConflictReturning;
    default: return sqlType;
  }
}

// The list shares ownership of the new entry. The returned pointer is a plain one for filling in
// more fields and does not keep the entry alive by itself.
TVqTableInfo* TVqTablesInfo::Add(const String& name, const String& alias) {
  auto info = MakeShared<TVqTableInfo>();
  info->TableName = name;
  info->TableAlias = alias;
  FItems.push_back(info);
  return info.Get();
}

// Aliases are searched through the whole list before any table name, because an alias hides a
// table of the same name: for FROM a b, b c the reference b is entry 0, although entry 1 is the
// table b. Within a pass the first match wins; -1 means none.
int TVqTablesInfo::IndexByAliasOrName(const String& reference) const {
  auto same = [&](const String& a) { return CaseSensitive ? a == reference : SameText(a, reference); };
  for (size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i]->TableAlias.empty() && same(FItems[i]->TableAlias)) return int(i);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (same(FItems[i]->TableName)) return int(i);
  return -1;
}

// ---- parsing statements

namespace {

using Token = TSQLToken;

std::vector<Token> Tokenize(TSQLParser& parser) {
  // The index arithmetic below takes neighbouring tokens as neighbouring words, so blanks and
  // comments must go. Strings and names keep their quotes, which also stops a quoted "window" from
  // matching the word WINDOW.
  parser.OmitBlank = true;
  parser.OmitComment = true;
  parser.QuotedString = true;
  std::vector<Token> out;
  int depth = 0;
  String text;
  for (int code = parser.GetNext(text); code != lcEnd; code = parser.GetNext(text)) {
    // The depth drops before a closing bracket is stored and rises after an opening one, so both
    // brackets of a pair carry the depth outside them: in f(a) the depths are f 0, ( 0, a 1, ) 0.
    // An unmatched closing bracket takes the depth below 0.
    if (code == lxRightBracket) --depth;
    out.push_back({code, text, depth});
    if (code == lxLeftBracket) ++depth;
  }
  return out;
}

// Compares by text, for words without a code in the base keyword table such as EXCEPT, WINDOW and
// CROSS. This holds whatever code a dialect's lexer gives them.
bool IsWord(const Token& t, std::string_view word) { return SameText(t.Text, word); }

// Words that end a FROM list or a select list.
bool EndsList(const Token& t) {
  // Looks at the word alone, not its depth; callers must check the depth themselves, since a FROM
  // or ORDER inside brackets does not end the outer list.
  switch (t.Code) {
    case lxWHERE:
    case lxGROUP:
    case lxHAVING:
    case lxORDER:
    case lxLIMIT:
    case lxOFFSET:
    case lxUNION:
    case lxINTERSECT:
    case lxFETCH:
    case lxFOR:
    case lxRETURNING:
    case lxSemicolon:
    case lxINTO:
    case lxFROM: return true;
    default: return IsWord(t, "EXCEPT") || IsWord(t, "WINDOW");
  }
}

bool IsJoinWord(const Token& t) {
  switch (t.Code) {
    case lxJOIN:
    case lxINNER:
    case lxLEFT:
    case lxRIGHT:
    case lxFULL:
    case lxOUTER:
    case lxNATURAL: return true;
    default: return IsWord(t, "CROSS");
  }
}

// Quoted identifiers have this code too, but keywords do not.
bool IsNameToken(const Token& t) { return t.Code == lcIdent; }

// Skips from an opening bracket at i past its closing one.
size_t SkipBrackets(const std::vector<Token>& toks, size_t i) {
  // The token at i must be an opening bracket. Its partner is the next closing bracket of the same
  // depth, since those of nested pairs lie deeper. If it is never closed, the answer is the end of
  // the tokens.
  int depth = toks[i].Depth;
  for (++i; i < toks.size(); ++i)
    if (toks[i].Code == lxRightBracket && toks[i].Depth == depth) return i + 1;
  return toks.size();
}

// A dotted name starting at i; answers the index after it, 0 parts when
// there is none.
size_t ReadDottedName(const std::vector<Token>& toks, size_t i, std::vector<String>& parts, bool allowStar) {
  parts.clear();
  while (i < toks.size()) {
    // A keyword cannot begin a name but may follow a dot. The loop comes round again only after a
    // dot, so a non-empty parts means just that: s.order gives s and order, while a leading order
    // gives nothing. A star is likewise taken only after a dot, and ends the name.
    if (IsNameToken(toks[i]) || (allowStar && !parts.empty() && toks[i].Code == lxAsterisk) ||
        (!parts.empty() && toks[i].Code >= lxFirstKeyword)) {
      parts.push_back(toks[i].Text);
      ++i;
      if (parts.back() != "*" && i < toks.size() && toks[i].Code == lxDot) {
        ++i;
        continue;
      }
    }
    break;
  }
  return i;
}

// An optional alias (AS name, or a bare name) and column alias list.
size_t ReadAlias(const std::vector<Token>& toks, size_t i, String& alias) {
  if (i < toks.size() && toks[i].Code == lxAS) ++i;
  // CROSS, EXCEPT and WINDOW have no keyword code in the base table and arrive as identifiers, so
  // they are ruled out by text; otherwise FROM a CROSS JOIN b would give a the alias CROSS. When
  // there is no alias the variable is left untouched, so callers pass an empty one.
  if (i < toks.size() && IsNameToken(toks[i]) && !IsJoinWord(toks[i]) && !EndsList(toks[i]) &&
      !IsWord(toks[i], "TABLESAMPLE"))
    alias = toks[i++].Text;
  // A column list such as t(x, y) belongs to an alias. Without an alias the bracket is something
  // else, like the column list of INSERT INTO t (x), and is left for the caller.
  if (i < toks.size() && toks[i].Code == lxLeftBracket && !alias.empty()) i = SkipBrackets(toks, i);
  return i;
}

// The count lets a caller leave off trailing parts: with s, t and c, a count of 2 gives s.t and a
// count of 0 gives an empty text.
String Join(const std::vector<String>& parts, size_t count) {
  String out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

size_t FindTopLevel(const std::vector<Token>& toks, size_t from, int code, int depth) {
  for (size_t i = from; i < toks.size(); ++i) {
    // A smaller depth means the bracket enclosing the search has closed, so later matches would
    // belong to another query. The size of the vector stands for not found.
    if (toks[i].Depth < depth) return toks.size();
    if (toks[i].Depth == depth && toks[i].Code == code) return i;
  }
  return toks.size();
}

}  // namespace

std::unique_ptr<TSQLParser> TSQLInfo::CreateParser(const String& sql) const {
  return std::make_unique<TSQLParser>(sql);
}

void TSQLInfo::ParseTablesInfo(const String& sql, TVqTablesInfo& tablesInfo) const {
  // Cleared before anything can return, so a statement that yields no table leaves an empty list
  // and not the previous one's entries.
  tablesInfo.Clear();
  auto parser = CreateParser(sql);
  std::vector<Token> toks = Tokenize(*parser);
  std::vector<String> parts;
  auto addTarget = [&](size_t i) {
    // ONLY can arrive as an ordinary identifier and would then be read as the table, with the real
    // table as its alias.
    if (i < toks.size() && IsWord(toks[i], "ONLY")) ++i;
    size_t end = ReadDottedName(toks, i, parts, false);
    if (parts.empty()) return;
    String alias;
    ReadAlias(toks, end, alias);
    tablesInfo.Add(Join(parts, parts.size()), alias);
  };
  if (toks.empty()) return;
  switch (toks[0].Code) {
    case lxUPDATE: return addTarget(1);
    case lxINSERT:
      if (toks.size() > 1 && toks[1].Code == lxINTO) addTarget(2);
      return;
    case lxDELETE:
      if (toks.size() > 1 && toks[1].Code == lxFROM) addTarget(2);
      return;
    default: break;
  }
  // Asking for depth 0 passes over the queries inside WITH q AS (SELECT ...) and finds the main
  // SELECT. The same holds for FROM below: the one in extract(year FROM d) lies at depth 1.
  size_t select = FindTopLevel(toks, 0, lxSELECT, 0);
  if (select == toks.size()) return;
  size_t i = FindTopLevel(toks, select + 1, lxFROM, 0);
  if (i == toks.size()) return;
  const int depth = 0;
  ++i;
  // Every branch moves i forward, which is what ends the loop. Bracketed parts are jumped as a
  // whole, so the walk stays at depth 0 and stops at the first word that ends the list; after a
  // UNION, the tables of the second query are not collected.
  while (i < toks.size() && toks[i].Depth == depth) {
    const Token& t = toks[i];
    if (EndsList(t) || t.Code == lxRightBracket) break;
    // These words are dropped one at a time, so LEFT OUTER JOIN takes three rounds before the
    // table name is reached.
    if (t.Code == lxComma || IsJoinWord(t)) {
      ++i;
      continue;
    }
    if (t.Code == lxON) {
      // The join condition: up to the next join word, comma or end.
      for (++i; i < toks.size() && toks[i].Depth >= depth; ++i)
        if (toks[i].Depth == depth && (IsJoinWord(toks[i]) || toks[i].Code == lxComma || EndsList(toks[i]) ||
                                       toks[i].Code == lxRightBracket))
          break;
      continue;
    }
    if (t.Code == lxUSING) {
      ++i;
      if (i < toks.size() && toks[i].Code == lxLeftBracket) i = SkipBrackets(toks, i);
      continue;
    }
    // Must come before the name is read: LATERAL (SELECT ...) would otherwise look like a call of
    // a function named LATERAL.
    if (IsWord(t, "ONLY") || IsWord(t, "LATERAL")) {
      ++i;
      continue;
    }
    if (t.Code == lxLeftBracket) {
      // A sub-query or a parenthesised join: not a table of this list.
      String alias;
      // The alias is read only to get past it; left in place, the x of (SELECT ...) x would be
      // added as a table on the next round.
      i = ReadAlias(toks, SkipBrackets(toks, i), alias);
      continue;
    }
    size_t end = ReadDottedName(toks, i, parts, false);
    if (parts.empty()) {
      ++i;
      continue;
    }
    // An opening bracket straight after the name tells a call from a table, so generate_series(1,
    // 3) g adds nothing. This is tested before the alias is read, because a table's own column
    // list comes only after its alias.
    if (end < toks.size() && toks[end].Code == lxLeftBracket) {
      // A function in the FROM list.
      String alias;
      i = ReadAlias(toks, SkipBrackets(toks, end), alias);
      continue;
    }
    String alias;
    // FROM s.orders o JOIN items adds s.orders with alias o, then items with an empty alias.
    i = ReadAlias(toks, end, alias);
    tablesInfo.Add(Join(parts, parts.size()), alias);
  }
}

// Here pos is the index just after the name and end the index after the expression. Answering end
// tells ParseColumnsInfo that the name fills the whole expression; answering pos leaves its
// comparison to decide. The lexer returns a double colon as two tokens, so a::text is four tokens
// and pos 1 becomes 4.
size_t TSQLInfo::ParseExtColumnName(const std::vector<TSQLToken>& tokens, size_t pos, size_t end) const {
  // A cast after the name keeps it a column.
  if (pos + 1 < end && tokens[pos].Code == lxColon && tokens[pos + 1].Code == lxColon) return end;
  return pos;
}

void TSQLInfo::ParseColumnsInfo(const String& sql, TVqColumnsInfo& columnsInfo) const {
  columnsInfo.Clear();
  auto parser = CreateParser(sql);
  std::vector<Token> toks = Tokenize(*parser);
  size_t i = FindTopLevel(toks, 0, lxSELECT, 0);
  if (i == toks.size()) return;
  ++i;
  // DISTINCT, its ON (...) list and ALL belong to the SELECT and not to the first column, so they
  // are stepped over before the items are cut.
  if (i < toks.size() && toks[i].Code == lxDISTINCT) {
    ++i;
    if (i < toks.size() && toks[i].Code == lxON) {
      ++i;
      if (i < toks.size() && toks[i].Code == lxLeftBracket) i = SkipBrackets(toks, i);
    }
  } else if (i < toks.size() && toks[i].Code == lxALL) {
    ++i;
  }
  while (i < toks.size()) {
    // Only commas and ending words at depth 0 close an item, so f(a, b) stays in one piece.
    size_t start = i;
    while (i < toks.size() && !(toks[i].Depth == 0 && (toks[i].Code == lxComma || EndsList(toks[i])))) ++i;
    size_t end = i;  // the item is [start, end)
    if (end > start) {
      auto item = CreateColumnInfo();
      size_t exprEnd = end;
      // A last name is an alias after AS, or directly after something that can end a value: a
      // name, a number, a string or a closing bracket. In count(*) n the alias is n; in a + b and
      // t.b the token before is a symbol, so the name belongs to the expression. At least two
      // tokens are required so that end - 2 stays inside the item.
      if (end - start >= 2 && IsNameToken(toks[end - 1])) {
        const Token& before = toks[end - 2];
        if (before.Code == lxAS) {
          item->Alias = toks[end - 1].Text;
          exprEnd = end - 2;
        } else if (IsNameToken(before) || before.Code == lcNumber || before.Code == lcString ||
                   before.Code == lxRightBracket) {
          item->Alias = toks[end - 1].Text;
          exprEnd = end - 1;
        }
      } else if (end - start >= 2 && toks[end - 2].Code == lxAS) {
        item->Alias = toks[end - 1].Text;  // an alias that is a keyword
        exprEnd = end - 2;
      }
      for (size_t k = start; k < exprEnd; ++k) item->Expr += toks[k].Text;
      std::vector<String> parts;
      // A lone star needs its own case because ReadDottedName accepts one only after a dot. The
      // comma expression fills parts and then yields the index after the star.
      size_t nameEnd = start < exprEnd && toks[start].Code == lxAsterisk
                           ? (parts = {"*"}, start + 1)
                           : ReadDottedName(toks, start, parts, true);
      if (!parts.empty()) nameEnd = ParseExtColumnName(toks, nameEnd, exprEnd);
      // The item is a plain column only when the name reaches the end of the expression. For o.id
      // AS n both indexes are 3 tokens past the start, giving Name id and Table o; for o.id + 1
      // the name stops at 3 of 5, so Name and Table stay unset and Expr alone describes the item.
      if (!parts.empty() && nameEnd == exprEnd) {
        item->Name = parts.back();
        item->Table = Join(parts, parts.size() - 1);
      }
      columnsInfo.Add(std::move(item));
    }
    // Anything but a comma here is a word that ends the list, such as FROM, or the end of the
    // text.
    if (i >= toks.size() || toks[i].Code != lxComma) break;
    ++i;
  }
}

}  // namespace zel
