// The lexer: scanning of blanks, comments, identifiers, numbers, strings,
// quoted identifiers, dollar quotes and symbols; navigation over lexemes.
#include "access/VqParser.h"

#include <algorithm>
#include <cstring>

#include "rtl/CodePages.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

String ReadStreamText(TStream& Stream, int64_t Size, uint32_t Encoding) {
  if (Size < 0) {
    int64_t Rest = Stream.GetSize() - Stream.GetPosition();
    Size = Rest > 0 ? Rest : 0;
  }
  // The buffer grows with what the stream really holds, so a Size beyond its
  // end reserves nothing for bytes that never come.
  String Raw;
  int64_t Got = 0;
  while (Got < Size) {
    int64_t Want = std::min<int64_t>(Size - Got, std::max<int64_t>(Got, 65536));
    Raw.resize(static_cast<size_t>(Got + Want));
    int64_t N = Stream.Read(Raw.data() + Got, Want);
    if (N <= 0) break;
    Got += N;
  }
  Raw.resize(static_cast<size_t>(Got));
  if (Encoding == 0 || Encoding == CP_UTF8) return Raw;
  return CodePageToUtf8(Encoding, Raw);
}

inline bool IsBlankByte(unsigned char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v';
}

inline bool IsAsciiLetter(unsigned char C) { return ((C | 0x20u) - 'a') < 26u; }

// Dollar-quote tags: a letter, '_' or a byte of 128 or more, then those or digits.
inline bool IsTagStart(unsigned char C) { return IsAsciiLetter(C) || C == '_' || C >= 128; }
inline bool IsTagCont(unsigned char C) { return IsTagStart(C) || (C >= '0' && C <= '9'); }

}  // namespace

// ---------------------------------------------------------------------------
// TParser
// ---------------------------------------------------------------------------

TParser::TParser(const String& Text) : FText(Text) { TParser::InitParser(); }

TParser::TParser(TStream& Stream, int64_t Size, uint32_t Encoding)
    : FText(ReadStreamText(Stream, Size, Encoding)) {
  TParser::InitParser();
}

void TParser::InitParser() {
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  FKeywordLexems = nullptr;
  FSymbolLexems = &SQLSymbolLexems();
  FClauses = nullptr;
  FClassesDecSeparator = -1;
}

bool TParser::IsSymbol(char16_t Ch) {
  return Ch > 0x20 && Ch < 0x7F && !IsAsciiLetter(static_cast<unsigned char>(Ch)) &&
         !(Ch >= '0' && Ch <= '9');
}

bool TParser::IsAlpha(char16_t Ch) {
  return (Ch < 128 && IsAsciiLetter(static_cast<unsigned char>(Ch))) || Ch == '_' || Ch >= 128;
}

bool TParser::IsNumber(char16_t Ch) { return Ch >= '0' && Ch <= '9'; }

bool TParser::IsStringQuote(char16_t Ch) { return Ch == '\''; }

void TParser::ToRightQuoteP(char16_t Quote) {
  if (FPos >= FText.size()) return;
  const void* Q = std::memchr(FText.data() + FPos, static_cast<int>(Quote), FText.size() - FPos);
  FPos = Q ? static_cast<size_t>(static_cast<const char*>(Q) - FText.data()) : FText.size();
}

void TParser::ToRightQuote(char16_t Quote) {
  for (;;) {
    ToRightQuoteP(Quote);
    if (FPos + 1 < FText.size() && FText[FPos + 1] == static_cast<char>(Quote)) {
      FPos += 2;
      continue;
    }
    return;
  }
}

bool TParser::IsIdentQuote(char16_t Ch) { return Ch == '"'; }

bool TParser::IsInlineComment(size_t Pos) {
  return Pos + 1 < FText.size() && FText[Pos] == '-' && FText[Pos + 1] == '-';
}

void TParser::BuildCharClasses() {
  for (int C = 0; C < 256; ++C) {
    char16_t Ch = static_cast<char16_t>(C);
    uint8_t K = 0;
    if (IsBlankByte(static_cast<unsigned char>(C)))
      K = ccBlank;
    else if (IsStringQuote(Ch))
      K = ccStringQuote;
    else if (IsIdentQuote(Ch))
      K = ccIdentQuote;
    else if (IsAlpha(Ch))
      K = ccAlpha | ccIdent;
    else if (IsNumber(Ch))
      K = ccDigit | ccIdent;
    else if (IsSymbol(Ch))
      K = ccSymbol;
    if (C == '$' && !(K & ccAlpha)) K |= ccIdent;  // '$' continues an identifier, it never begins one
    FClass[C] = K;
    // A symbol that is always one lexeme of its own: it begins no longer
    // symbol, no comment, no number and no dollar quote.
    FSymbolCode[C] = 0;
    if ((K & ccSymbol) && C < 128 && C != '$' && C != static_cast<unsigned char>(DecSeparator) &&
        FInlineCommentChars.find(static_cast<char>(C)) == String::npos &&
        (FCommentBegin.empty() || static_cast<unsigned char>(FCommentBegin[0]) != C) && FSymbolLexems) {
      char One = static_cast<char>(C);
      int Code = 0;
      size_t N = 0;
      if (FSymbolLexems->FindPrefix(&One, &One + 1, Code, N) && Code > 0 && Code < 256 &&
          !FSymbolLexems->HasLonger(One))
        FSymbolCode[C] = static_cast<uint8_t>(Code);
    }
  }
  FClassesDecSeparator = static_cast<unsigned char>(DecSeparator);
}

void TParser::ToBegin() {
  FPos = 0;
  FLexemStart = 0;
  FCanBack = false;
}

// Reads one lexeme starting at FPos: blanks, identifiers, numbers and plain
// symbols here, everything else in ScanOther.
inline __attribute__((always_inline)) int TParser::Scan() {
  if (FClassesDecSeparator != static_cast<unsigned char>(DecSeparator)) [[unlikely]]
    BuildCharClasses();  // first use, or another separator
  const size_t Len = FText.size();
  FLexemStart = FPos;
  if (FPos >= Len) return lcEnd;
  const char* T = FText.data();
  const unsigned char C = static_cast<unsigned char>(T[FPos]);
  const uint8_t K = FClass[C];
  if (K & ccBlank) {
    size_t P = FPos + 1;
    while (P < Len && (FClass[static_cast<unsigned char>(T[P])] & ccBlank)) ++P;
    FPos = P;
    return lcBlank;
  }
  if (K & ccAlpha) {
    size_t P = FPos + 1;
    while (P < Len && (FClass[static_cast<unsigned char>(T[P])] & ccIdent)) ++P;
    if (P == FPos + 1 && P < Len &&
        (T[P] == '&' || (FClass[static_cast<unsigned char>(T[P])] & (ccStringQuote | ccIdentQuote)))) {
      int Code;
      if (ScanPrefixed(P, Code)) return Code;
    }
    FPos = P;
    int Code;
    const size_t N = P - FLexemStart;
    if (FKeywordLexems && FKeywordLexems->MayContain(T + FLexemStart, N) &&
        FKeywordLexems->Find(std::string_view(T + FLexemStart, N), Code))
      return Code;
    return lcIdent;
  }
  if (uint8_t Sym = FSymbolCode[C]) {
    ++FPos;
    return Sym;
  }
  if (K & ccDigit) {
    // Plain integers here; fractions and exponents in ScanNumber.
    size_t P = FPos + 1;
    while (P < Len && (FClass[static_cast<unsigned char>(T[P])] & ccDigit)) ++P;
    if (P >= Len || (T[P] != DecSeparator && (T[P] | 0x20) != 'e')) {
      FPos = P;
      return lcNumber;
    }
    return ScanNumber();
  }
  return ScanOther();
}

int TParser::GetNext(String& Lexem) {
  FBackPos = FPos;
  FBackLexemStart = FLexemStart;
  FCanBack = true;
  int Code;
  // The options first: they do not change, so these branches predict well.
  do Code = Scan();
  while ((OmitBlank && Code == lcBlank) || (OmitComment && Code == lcComment));
  if (Uppered || (!QuotedString && Code == lcString)) [[unlikely]]
    MakeLexemText(Code, Lexem);
  else {
    Lexem.clear();  // append into the kept capacity: the cheapest copy
    Lexem.append(FText.data() + FLexemStart, FPos - FLexemStart);
  }
  return Code;
}

void TParser::MakeLexemText(int Code, String& Lexem) const {
  if (Code == lcString && !QuotedString) {
    Lexem.assign(FText.data() + FBodyStart, FBodyEnd - FBodyStart);
    if (FBodyQuote != 0) {
      // Doubled quotes stand for one.
      size_t W = 0;
      for (size_t R = 0; R < Lexem.size(); ++R, ++W) {
        Lexem[W] = Lexem[R];
        if (Lexem[R] == FBodyQuote && R + 1 < Lexem.size() && Lexem[R + 1] == FBodyQuote) ++R;
      }
      Lexem.resize(W);
    }
    return;
  }
  Lexem.assign(FText.data() + FLexemStart, FPos - FLexemStart);
  // Quoted identifiers keep their case: "..." and U&"..." (no plain
  // identifier holds a '&').
  const bool Quoted =
      Code == lcIdent && ((FClass[static_cast<unsigned char>(FText[FLexemStart])] & ccIdentQuote) ||
                          (FPos - FLexemStart >= 2 && FText[FLexemStart + 1] == '&'));
  if (Uppered && !Quoted && (Code == lcIdent || Code >= lxFirstKeyword)) {
    for (char& C : Lexem)
      if ((static_cast<unsigned>(static_cast<unsigned char>(C)) - 'a') < 26u) C = static_cast<char>(C - 32);
  }
}

void TParser::Back() {
  ZEL_ASSERT_MSG(FCanBack, "Back without a lexeme read");
  FPos = FBackPos;
  FLexemStart = FBackLexemStart;
  FCanBack = false;
}

// One lexeme for the navigation operations, which Back can undo.
int TParser::ScanStep() {
  FBackPos = FPos;
  FBackLexemStart = FLexemStart;
  FCanBack = true;
  return Scan();
}

bool TParser::ToLexem(int Code, bool SkipSubQueries) {
  int Depth = 0;
  for (;;) {
    int C = ScanStep();
    if (C == lcEnd) return Code == lcEnd;
    if (SkipSubQueries) {
      if (Depth > 0) {
        if (C == lxLeftBracket)
          ++Depth;
        else if (C == lxRightBracket)
          --Depth;
        continue;
      }
      if (C == Code) return true;
      if (C == lxLeftBracket) ++Depth;
      continue;
    }
    if (C == Code) return true;
  }
}

bool TParser::ToEndBracket() {
  int Depth = 1;
  for (;;) {
    int C = ScanStep();
    if (C == lcEnd) return false;
    if (C == lxLeftBracket)
      ++Depth;
    else if (C == lxRightBracket && --Depth == 0)
      return true;
  }
}

// Comments, quoted literals, numbers beginning with the separator, dollar
// quotes, symbols of more than one character and characters in no class.
int TParser::ScanOther() {
  const size_t Len = FText.size();
  const char* T = FText.data();
  const unsigned char C = static_cast<unsigned char>(T[FPos]);
  const uint8_t K = FClass[C];
  if (K & (ccStringQuote | ccIdentQuote)) {
    ++FPos;
    return ScanQuoted(static_cast<char>(C), (K & ccStringQuote) ? lcString : lcIdent);
  }
  if (FInlineCommentChars.find(static_cast<char>(C)) != String::npos && IsInlineComment(FPos)) {
    size_t P = FPos;
    while (P < Len && T[P] != '\n' && T[P] != '\r') ++P;
    FPos = P;
    return lcComment;
  }
  if (!FCommentBegin.empty() && T[FPos] == FCommentBegin[0] &&
      FText.compare(FPos, FCommentBegin.size(), FCommentBegin) == 0) {
    ScanBlockComment();
    return lcComment;
  }
  if (C == static_cast<unsigned char>(DecSeparator) && FPos + 1 < Len &&
      (FClass[static_cast<unsigned char>(T[FPos + 1])] & ccDigit))
    return ScanNumber();
  if (C == '$' && AdvancedStringParsing && ScanDollarQuote()) return lcString;

  int Code = 0;
  size_t N = 1;
  if ((K & ccSymbol) && FSymbolLexems && FSymbolLexems->FindPrefix(T + FPos, T + Len, Code, N)) {
    FPos += N;
    return Code;
  }
  // A single UTF-8 character that is in no class and no table.
  size_t P = FPos + 1;
  if (C >= 0xC0)
    while (P < Len && (static_cast<unsigned char>(T[P]) & 0xC0) == 0x80) ++P;
  FPos = P;
  return lcSymbol;
}

// A one-letter string prefix (B, E, N, X) right before a string quote, or U&
// before a quote, makes the whole one literal. P is just behind the letter.
bool TParser::ScanPrefixed(size_t P, int& Code) {
  const char* T = FText.data();
  const size_t Len = FText.size();
  unsigned char First = static_cast<unsigned char>(T[FPos] | 0x20);
  unsigned char Next = static_cast<unsigned char>(T[P]);
  if ((First == 'b' || First == 'e' || First == 'n' || First == 'x') && (FClass[Next] & ccStringQuote)) {
    FPos = P + 1;
    Code = ScanQuoted(static_cast<char>(Next), lcString);
    return true;
  }
  if (First == 'u' && Next == '&' && P + 1 < Len) {
    unsigned char Q = static_cast<unsigned char>(T[P + 1]);
    if (FClass[Q] & (ccStringQuote | ccIdentQuote)) {
      FPos = P + 2;
      Code = ScanQuoted(static_cast<char>(Q), (FClass[Q] & ccStringQuote) ? lcString : lcIdent);
      return true;
    }
  }
  return false;
}

// Digits, a fraction after the decimal separator, an exponent with digits.
int TParser::ScanNumber() {
  const char* T = FText.data();
  const size_t Len = FText.size();
  size_t P = FPos;
  auto Digit = [&](size_t I) { return I < Len && (FClass[static_cast<unsigned char>(T[I])] & ccDigit); };
  while (Digit(P)) ++P;
  if (P < Len && T[P] == DecSeparator && !(P + 1 < Len && T[P + 1] == DecSeparator)) {
    ++P;
    while (Digit(P)) ++P;
  }
  if (P < Len && (T[P] == 'e' || T[P] == 'E')) {
    size_t E = P + 1;
    if (E < Len && (T[E] == '+' || T[E] == '-')) ++E;
    if (Digit(E)) {
      P = E;
      while (Digit(P)) ++P;
    }
  }
  FPos = P;
  return lcNumber;
}

// FPos is just behind the opening quote.
int TParser::ScanQuoted(char Quote, int Code) {
  FBodyStart = FPos;
  FBodyQuote = Quote;
  ToRightQuote(static_cast<unsigned char>(Quote));
  if (FPos < FText.size()) {
    FBodyEnd = FPos;
    ++FPos;  // the closing quote
  } else {
    FPos = FText.size();  // unterminated: the literal runs to the end
    FBodyEnd = FPos;
  }
  return Code;
}

// $tag$ ... $tag$; False (nothing consumed) when no opening delimiter stands here.
bool TParser::ScanDollarQuote() {
  const char* T = FText.data();
  const size_t Len = FText.size();
  size_t P = FPos + 1;
  if (P < Len && IsTagStart(static_cast<unsigned char>(T[P]))) {
    ++P;
    while (P < Len && IsTagCont(static_cast<unsigned char>(T[P]))) ++P;
  }
  if (P >= Len || T[P] != '$') return false;
  size_t TagLen = P + 1 - FPos;
  std::string_view Tag(T + FPos, TagLen);
  size_t Close = FText.find(Tag, P + 1);
  FBodyStart = P + 1;
  FBodyQuote = 0;
  if (Close == String::npos) {
    FBodyEnd = Len;
    FPos = Len;
  } else {
    FBodyEnd = Close;
    FPos = Close + TagLen;
  }
  return true;
}

// From FCommentBegin to the matching FCommentEnd; nested pairs count with
// AdvancedStringParsing. Unterminated: to the end of the text.
void TParser::ScanBlockComment() {
  const char* T = FText.data();
  const size_t Len = FText.size();
  const size_t BL = FCommentBegin.size();
  const size_t EL = FCommentEnd.size();
  const char B0 = FCommentBegin[0];
  const char E0 = EL ? FCommentEnd[0] : '\0';
  size_t P = FPos + BL;
  int Depth = 1;
  while (P < Len) {
    if (EL && T[P] == E0 && FText.compare(P, EL, FCommentEnd) == 0) {
      P += EL;
      if (--Depth == 0) {
        FPos = P;
        return;
      }
      continue;
    }
    if (AdvancedStringParsing && T[P] == B0 && FText.compare(P, BL, FCommentBegin) == 0) {
      P += BL;
      ++Depth;
      continue;
    }
    ++P;
  }
  FPos = Len;
}

// The line of Pos and the start of that line, from a cache that moves forward.
void TParser::Locate(size_t Pos, int& Line, size_t& LineStart) {
  if (Pos > FText.size()) Pos = FText.size();
  if (Pos < FLineStart) {
    FLinePos = 0;
    FLineStart = 0;
    FLine = 0;
  }
  const char* T = FText.data();
  for (size_t P = FLinePos; P < Pos; ++P)
    if (T[P] == '\n' || (T[P] == '\r' && (P + 1 >= FText.size() || T[P + 1] != '\n'))) {
      ++FLine;
      FLineStart = P + 1;
    }
  if (Pos > FLinePos) FLinePos = Pos;
  Line = FLine;
  LineStart = FLineStart;
}

int TParser::LineAt(size_t Pos) {
  int Line;
  size_t Start;
  Locate(Pos, Line, Start);
  return Line;
}

int TParser::ColAt(size_t Pos) {
  int Line;
  size_t Start;
  Locate(Pos, Line, Start);
  if (Pos > FText.size()) Pos = FText.size();
  int Col = 0;
  const char* T = FText.data();
  for (size_t P = Start; P < Pos; ++P)
    if ((static_cast<unsigned char>(T[P]) & 0xC0) != 0x80) ++Col;
  return Col;
}

// ---------------------------------------------------------------------------
// TSQLParser
// ---------------------------------------------------------------------------

TSQLParser::TSQLParser(const String& Text) : TParser(Text) { TSQLParser::InitParser(); }

TSQLParser::TSQLParser(TStream& Stream, int64_t Size, uint32_t Encoding) : TParser(Stream, Size, Encoding) {
  TSQLParser::InitParser();
}

void TSQLParser::InitParser() {
  TParser::InitParser();
  FKeywordLexems = &SQLKeywordLexems();
  FSymbolLexems = &SQLSymbolLexems();
  FClauses = &SQLClauses();
}

bool TSQLParser::IsJoinLexem(int Code) {
  switch (Code) {
    case lxINNER:
    case lxLEFT:
    case lxRIGHT:
    case lxFULL:
    case lxOUTER:
    case lxNATURAL:
    case lxJOIN: return true;
    default: return false;
  }
}

bool TSQLParser::IsMacroAllowed(int Code) {
  return Code != lcIdent && Code != lcNumber && Code != lcString && Code != lxRightBracket;
}

bool TSQLParser::IsSelectModifier(int Code) { return Code == lxDISTINCT || Code == lxALL; }

bool TSQLParser::IsNumericMacroNameAllowed() { return false; }

bool TSQLParser::IsFunctionOrConst(const String& UpperedName) {
  static const char* const Names[] = {"CURRENT_DATE", "CURRENT_TIME",   "CURRENT_TIMESTAMP",
                                      "LOCALTIME",    "LOCALTIMESTAMP", "CURRENT_USER",
                                      "SESSION_USER", "USER",           "NULL",
                                      "TRUE",         "FALSE",          "DEFAULT"};
  for (const char* N : Names)
    if (UpperedName == N) return true;
  return false;
}

bool TSQLParser::IsQuasiColumn(const String&) { return false; }

}  // namespace zel
