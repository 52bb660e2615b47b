// The PostgreSQL lexer: tables and the dialect's scanning rules.
#include "Zellexer/Zellexer.h"

namespace zel {

const TLexemList& PgKeywordLexems() {
  static const TLexemList List = [] {
    TLexemList L;
    L.Assign(SQLKeywordLexems());
    L.Add("ALTER", lxALTER);
    L.Add("BETWEEN", lxBETWEEN);
    L.Add("CREATE", lxCREATE);
    L.Add("CROSS", lxCROSS);
    L.Add("EXCEPT", lxEXCEPT);
    L.Add("ONLY", lxONLY);
    L.Add("ILIKE", lxILIKE);
    L.Add("LIKE", lxLIKE);
    L.Add("SHOW", lxSHOW);
    L.Add("WINDOW", lxWINDOW);
    L.Add("CALL", lxCALL);
    static const char* const Types[] = {
        "BIGINT",   "INT8",   "BIGSERIAL",   "SERIAL8",     "BIT",     "VARYING",  "VARBIT",        "BOOLEAN",
        "BOOL",     "BOX",    "BYTEA",       "CHARACTER",   "CHAR",    "VARCHAR",  "CIDR",          "CIRCLE",
        "DATE",     "DOUBLE", "PRECISION",   "FLOAT8",      "INET",    "INTEGER",  "INT",           "INT4",
        "INTERVAL", "JSON",   "JSONB",       "LINE",        "SEG",     "MACADDR",  "MACADDR8",      "MONEY",
        "DECIMAL",  "PATH",   "PG_LSN",      "PG_SNAPSHOT", "POINT",   "POLIGON",  "REAL",          "FLOAT4",
        "SMALLINT", "INT2",   "SMALLSERIAL", "SERIAL2",     "SERIAL",  "SERIAL4",  "TEXT",          "TIME",
        "ZONE",     "TIMETZ", "TIMESTAMP",   "TIMESTAMPtz", "TSQUERY", "TSVECTOR", "TXID_SNAPSHOT", "UUID",
        "XML"};
    static_assert(sizeof(Types) / sizeof(Types[0]) == lxLastPgType - lxFirstPgType + 1);
    int Code = lxFirstPgType;
    for (const char* T : Types) L.Add(T, Code++);
    // The type names as the server spells them, beside the table's spellings.
    L.Add("LSEG", lxPgTypeLSEG);
    L.Add("POLYGON", lxPgTypePOLYGON);
    L.Sort();
    return L;
  }();
  return List;
}

const TLexemList& PgSymbolLexems() {
  static const TLexemList List = [] {
    TLexemList L;
    L.Assign(SQLSymbolLexems());
    L.Add("[", lxLeftSqBracket);
    L.Add("]", lxRightSqBracket);
    return L;
  }();
  return List;
}

const std::vector<int>& PgClauses() {
  static const std::vector<int> List = {lxWHERE,  lxGROUP, lxHAVING, lxWINDOW, lxUNION, lxINTERSECT,
                                        lxEXCEPT, lxORDER, lxLIMIT,  lxOFFSET, lxFOR};
  return List;
}

TZellexer::TZellexer(const String& Text) : TSQLParser(Text) { TZellexer::InitParser(); }

TZellexer::TZellexer(TStream& Stream, int64_t Size, uint32_t Encoding) : TSQLParser(Stream, Size, Encoding) {
  TZellexer::InitParser();
}

void TZellexer::InitParser() {
  TSQLParser::InitParser();
  FKeywordLexems = &PgKeywordLexems();
  FSymbolLexems = &PgSymbolLexems();
  FClauses = &PgClauses();
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  AdvancedStringParsing = true;
}

bool TZellexer::IsAlpha(char16_t Ch) {
  return (Ch >= 'A' && Ch <= 'Z') || (Ch >= 'a' && Ch <= 'z') || Ch == '_' || Ch == '#' || Ch >= 128;
}

void TZellexer::ToRightQuoteP(char16_t Quote) {
  // An escape string is a literal whose lexeme is the letter E right before
  // the opening quote: the E begins a word of its own (ELSE'...' or
  // LIKE'...' is a standard string after a keyword).
  const bool Escape = Quote == '\'' && FPos >= 2 && FPos - 2 == FLexemStart &&
                      (FText[FLexemStart] == 'E' || FText[FLexemStart] == 'e');
  if (!Escape) {
    TSQLParser::ToRightQuoteP(Quote);
    return;
  }
  // A backslash escapes the next character, whatever it is, so a whole run of
  // backslashes decides whether a quote is escaped; '' is a quote as well.
  // A quoted part that follows after blanks holding a line break (line
  // comments allowed) continues the literal, with the same escapes: the
  // server reads E'a'<newline>'\'' as one constant, so it is one lexeme.
  const size_t Len = FText.size();
  const char* T = FText.data();
  size_t P = FPos;
  while (P < Len) {
    char C = T[P];
    if (C == '\\') {
      P += 2;
    } else if (C == '\'') {
      if (P + 1 < Len && T[P + 1] == '\'') {
        P += 2;
        continue;
      }
      size_t Next = ContinuedQuote(P + 1);
      if (Next == 0) break;
      P = Next + 1;
    } else {
      ++P;
    }
  }
  FPos = P < Len ? P : Len;
}

// The server's rule for a string continued on a later line: blanks (space,
// tab, form feed), line breaks and line comments, with at least one line
// break among them, then a quote. The position of that quote, or 0.
size_t TZellexer::ContinuedQuote(size_t P) const {
  const size_t Len = FText.size();
  const char* T = FText.data();
  bool LineBreak = false;
  while (P < Len) {
    char C = T[P];
    if (C == ' ' || C == '\t' || C == '\f') {
      ++P;
    } else if (C == '\n' || C == '\r') {
      LineBreak = true;
      ++P;
    } else if (C == '-' && P + 1 < Len && T[P + 1] == '-') {
      while (P < Len && T[P] != '\n' && T[P] != '\r') ++P;
    } else {
      break;
    }
  }
  return LineBreak && P < Len && T[P] == '\'' ? P : 0;
}

bool TZellexer::IsJoinLexem(int Code) { return TSQLParser::IsJoinLexem(Code) || Code == lxCROSS; }

}  // namespace zel
