// TSQLInfo: the SQL-text helper of the data layer. Quotes and unquotes
// identifiers, normalises and splits object names, and writes text as a
// string literal. Every dialect derives from it; one instance may serve all
// threads (it keeps no state).
//
// Safety rules the rest of the library relies on:
// - IsQuoted answers True only for exactly one well-formed quoted
//   identifier: left quote, at least one character, right quote, and every
//   right-quote character inside doubled. So `"x";TRUNCATE"t";"y"` is not
//   quoted and QuoteIfNeed turns it into one identifier.
// - Quote doubles the right-quote character inside the name.
// - ToStringConst gives a literal that means the same text whatever the
//   server's standard_conforming_strings: a text with a backslash is written
//   as E'...' with backslashes doubled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "access/ObjectTypes.h"
#include "access/VqParser.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

// The tables of a query's FROM list, each name and alias as written.
class TVqTablesInfo {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TVqTableInfo* operator[](int index) const { return FItems.at(size_t(index)).Get(); }
  TVqTableInfo* Add(const String& name, const String& alias);
  // The index of the table with this alias, or else this name (exact when
  // CaseSensitive, else ignoring ASCII case); -1 when none.
  int IndexByAliasOrName(const String& reference) const;
  void Clear() { FItems.clear(); }

  bool CaseSensitive = false;

private:
  std::vector<TSharedRef<TVqTableInfo>> FItems;
};

// One item of a query's select list.
class TVqColumnInfo {
public:
  virtual ~TVqColumnInfo() = default;
  String Name;   // the column's name, "*" for a star, empty for an expression
  String Table;  // the table reference before the name, as written
  String Alias;
  String Expr;  // the item's text
  int TableIndex = -1;
  String DefaultExpr;
  bool Required = false;
  bool Used = false;
};

class TVqColumnsInfo {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TVqColumnInfo* operator[](int index) const { return FItems.at(size_t(index)).get(); }
  TVqColumnInfo* Add(std::unique_ptr<TVqColumnInfo> item) {
    FItems.push_back(std::move(item));
    return FItems.back().get();
  }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TVqColumnInfo>> FItems;
};

// One lexeme of a statement as the statement parsers below see it.
struct TSQLToken {
  int Code;
  String Text;
  int Depth;  // brackets open before it
};

// How a dialect folds unquoted identifiers.
enum TIdentCase : uint8_t { icMixed = 0, icLower = 1, icUpper = 2 };

class TSQLInfo {
public:
  TSQLInfo() = default;
  virtual ~TSQLInfo() = default;

  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual char ProcedureOverloadSeparator() const { return ':'; }
  virtual bool HasOnlyLexem() const { return false; }
  virtual bool ParamQuoteAllowed() const { return true; }

  // Whether a character at the start / further on forces quotes.
  virtual bool FirstCharQuotesNeed(char ch, TIdentCase idCase) const;
  virtual bool NextCharQuotesNeed(char ch, TIdentCase idCase) const;
  // A word that names something only when quoted (compared folded to the
  // dialect's case).
  virtual bool IsReservedWord(const String& name) const;

  virtual bool IsQuoted(const String& value) const;
  virtual bool QuotesNeeded(const String& value) const;
  String Quote(const String& value) const { return Quote(value, LeftQuote(), RightQuote()); }
  virtual String Quote(const String& value, char leftQuote, char rightQuote) const;
  // The name inside the quotes with doubled quotes made single; any other
  // text comes back unchanged.
  virtual String UnQuote(const String& value) const;
  // Quoted as it must be to name `value` exactly; a value that is already
  // one quoted identifier stays as it is.
  virtual String QuoteIfNeed(const String& value) const;

  // The parts of a dotted name, split at dots outside quotes, each as
  // written (quotes kept).
  virtual std::vector<String> SplitObjectName(const String& name) const;
  // The last two parts: schema (empty when none) and object.
  void SplitObjectName(const String& name, String& schema, String& objName) const;

  // Normalises each part of a dotted name: a quoted part keeps its case, an
  // unquoted one is folded to the dialect's case. Then each part is written
  // quoted (quoteNames), bare (unQuote) or quoted only where needed.
  virtual String NormalizeName(const String& value, bool quoteNames = false, bool unQuote = false) const;
  virtual String NormalizeName(const String& value, char leftQuote, char rightQuote, bool quoteNames,
                               bool unQuote) const;

  // The names of a list separated by commas or semicolons outside quotes,
  // blanks around each dropped, each as written; NamesToList joins names
  // with the separator, each through QuoteIfNeed.
  virtual std::vector<String> NamesFromList(const String& list) const;
  virtual String NamesToList(const std::vector<String>& names, const String& separator = ",") const;

  // The lexer of the dialect, on a text.
  virtual std::unique_ptr<TSQLParser> CreateParser(const String& sql) const;
  // The tables a statement reads or writes: the FROM list of its first
  // top-level SELECT (joins included, sub-queries and functions left out),
  // or the target of an INSERT, UPDATE or DELETE. Names and aliases as
  // written.
  virtual void ParseTablesInfo(const String& sql, TVqTablesInfo& tablesInfo) const;
  // The items of the first top-level select list: a plain or qualified
  // column (a cast after it allowed) gives its name and table reference, a
  // star "*"; any other expression only its text; aliases after AS or alone.
  virtual void ParseColumnsInfo(const String& sql, TVqColumnsInfo& columnsInfo) const;
  // For a select-list item that begins with a column name: tokens[pos] is
  // the lexeme after the name, end the end of the item's expression (its
  // alias left out). Answers where what belongs to the name ends; the item
  // is a column when that is end. The base takes "::" and everything after
  // it as a cast of the column.
  virtual size_t ParseExtColumnName(const std::vector<TSQLToken>& tokens, size_t pos, size_t end) const;
  virtual std::unique_ptr<TVqColumnInfo> CreateColumnInfo() const {
    return std::make_unique<TVqColumnInfo>();
  }

  // `text` as a string literal; a text with a zero byte raises EConvertError.
  virtual String ToStringConst(const String& text) const;

  // The statement kinds that open a cursor (Select and Cursor), and the
  // RETURNING form of an insert, update or delete kind.
  virtual bool IsCursorSQLType(uint8_t sqlType) const;
  virtual uint8_t DetectReturningSQLType(uint8_t sqlType) const;

protected:
  String FoldCase(const String& value) const;
};

}  // namespace zel
