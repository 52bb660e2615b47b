// The PostgreSQL lexer: tables and the dialect's scanning rules.
#include "Zellexer/Zellexer.h"

#include <cstring>

namespace zel {

const TLexemList& PgKeywordLexems() {
  static const TLexemList list = [] {
    TLexemList l;
    l.Assign(SQLKeywordLexems());
    l.Add("ALTER", lxALTER);
    l.Add("BETWEEN", lxBETWEEN);
    l.Add("CREATE", lxCREATE);
    l.Add("CROSS", lxCROSS);
    l.Add("EXCEPT", lxEXCEPT);
    l.Add("ONLY", lxONLY);
    l.Add("ILIKE", lxILIKE);
    l.Add("LIKE", lxLIKE);
    l.Add("SHOW", lxSHOW);
    l.Add("WINDOW", lxWINDOW);
    l.Add("CALL", lxCALL);
    static const char* const types[] = {
        "BIGINT",   "INT8",   "BIGSERIAL",   "SERIAL8",     "BIT",     "VARYING",  "VARBIT",        "BOOLEAN",
        "BOOL",     "BOX",    "BYTEA",       "CHARACTER",   "CHAR",    "VARCHAR",  "CIDR",          "CIRCLE",
        "DATE",     "DOUBLE", "PRECISION",   "FLOAT8",      "INET",    "INTEGER",  "INT",           "INT4",
        "INTERVAL", "JSON",   "JSONB",       "LINE",        "SEG",     "MACADDR",  "MACADDR8",      "MONEY",
        "DECIMAL",  "PATH",   "PG_LSN",      "PG_SNAPSHOT", "POINT",   "POLIGON",  "REAL",          "FLOAT4",
        "SMALLINT", "INT2",   "SMALLSERIAL", "SERIAL2",     "SERIAL",  "SERIAL4",  "TEXT",          "TIME",
        "ZONE",     "TIMETZ", "TIMESTAMP",   "TIMESTAMPtz", "TSQUERY", "TSVECTOR", "TXID_SNAPSHOT", "UUID",
        "XML"};
    static_assert(sizeof(types) / sizeof(types[0]) == lxLastPgType - lxFirstPgType + 1);
    int code = lxFirstPgType;
    for (const char* t : types) l.Add(t, code++);
    // The type names as the server spells them, beside the table's spellings.
    l.Add("LSEG", lxPgTypeLSEG);
    l.Add("POLYGON", lxPgTypePOLYGON);
    l.Sort();
    return l;
  }();
  return list;
}

const TLexemList& PgSymbolLexems() {
  static const TLexemList list = [] {
    TLexemList l;
    l.Assign(SQLSymbolLexems());
    l.Add("[", lxLeftSqBracket);
    l.Add("]", lxRightSqBracket);
    return l;
  }();
  return list;
}

const std::vector<int>& PgClauses() {
  static const std::vector<int> list = {lxWHERE,  lxGROUP, lxHAVING, lxWINDOW, lxUNION, lxINTERSECT,
                                        lxEXCEPT, lxORDER, lxLIMIT,  lxOFFSET, lxFOR};
  return list;
}

TZellexer::TZellexer(const String& text) : TSQLParser(text) { TZellexer::InitParser(); }

TZellexer::TZellexer(TStream& stream, int64_t size, uint32_t encoding) : TSQLParser(stream, size, encoding) {
  TZellexer::InitParser();
}

void TZellexer::InitParser() {
  TSQLParser::InitParser();
  FKeywordLexems = &PgKeywordLexems();
  FSymbolLexems = &PgSymbolLexems();
  FClauses = &PgClauses();
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  FOperatorLetters.assign(1, '#');  // (a literal trips a false -Wrestrict in g++ 12 at -O2)
  AdvancedStringParsing = true;
}

bool TZellexer::IsAlpha(char16_t ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch == '#' || ch >= 128;
}

void TZellexer::ToRightQuoteP(char16_t quote) {
  if (quote != '\'') {
    TSQLParser::ToRightQuoteP(quote);
    return;
  }
  // An escape string is a literal whose lexeme is the letter E right before
  // the opening quote: the E begins a word of its own (ELSE'...' or
  // LIKE'...' is a standard string after a keyword). There a backslash
  // escapes the next character, whatever it is, so a whole run of
  // backslashes decides whether a quote is escaped; elsewhere a backslash is
  // a character like any other. In both '' is a quote.
  const bool escape =
      FPos >= 2 && FPos - 2 == FLexemStart && (FText[FLexemStart] == 'E' || FText[FLexemStart] == 'e');
  // A quoted part that follows after blanks holding a line break (line
  // comments allowed) continues the literal, whatever its prefix, with the
  // same rule for backslashes: the server reads 'a'<newline>'b' as one
  // constant, so it is one lexeme.
  const size_t len = FText.size();
  const char* t = FText.data();
  size_t p = FPos;
  for (;;) {
    if (escape) {
      while (p < len && t[p] != '\'') p += t[p] == '\\' ? 2 : 1;
    } else if (p < len) {
      const void* q = std::memchr(t + p, '\'', len - p);
      p = q ? static_cast<size_t>(static_cast<const char*>(q) - t) : len;
    }
    if (p >= len) break;
    if (p + 1 < len && t[p + 1] == '\'') {
      p += 2;
      continue;
    }
    size_t next = ContinuedQuote(p + 1);
    if (next == 0) break;
    p = next + 1;
  }
  FPos = p < len ? p : len;
}

// The server's rule for a string continued on a later line: blanks (space,
// tab, form feed), line breaks and line comments, with at least one line
// break among them, then a quote. The position of that quote, or 0.
size_t TZellexer::ContinuedQuote(size_t p) const {
  const size_t len = FText.size();
  const char* t = FText.data();
  bool lineBreak = false;
  while (p < len) {
    char c = t[p];
    if (c == ' ' || c == '\t' || c == '\f') {
      ++p;
    } else if (c == '\n' || c == '\r') {
      lineBreak = true;
      ++p;
    } else if (c == '-' && p + 1 < len && t[p + 1] == '-') {
      while (p < len && t[p] != '\n' && t[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return lineBreak && p < len && t[p] == '\'' ? p : 0;
}

bool TZellexer::IsJoinLexem(int code) { return TSQLParser::IsJoinLexem(code) || code == lxCROSS; }

}  // namespace zel
