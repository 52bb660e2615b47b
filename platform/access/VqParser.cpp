// The lexer: scanning of blanks, comments, identifiers, numbers, strings,
// quoted identifiers, dollar quotes and symbols; navigation over lexemes.
#include "access/VqParser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

#include "rtl/CodePages.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

String ReadStreamText(TStream& stream, int64_t size, uint32_t encoding) {
  if (size < 0) {
    int64_t rest = stream.GetSize() - stream.GetPosition();
    size = rest > 0 ? rest : 0;
  }
  // The buffer grows with what the stream really holds, so a size beyond its
  // end reserves nothing for bytes that never come.
  String raw;
  int64_t got = 0;
  while (got < size) {
    int64_t want = std::min<int64_t>(size - got, std::max<int64_t>(got, 65536));
    raw.resize(static_cast<size_t>(got + want));
    int64_t n = stream.Read(raw.data() + got, want);
    if (n <= 0) break;
    got += n;
  }
  raw.resize(static_cast<size_t>(got));
  if (encoding == 0 || encoding == CP_UTF8) return raw;
  return CodePageToUtf8(encoding, raw);
}

inline bool IsBlankByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline bool IsAsciiLetter(unsigned char c) { return ((c | 0x20u) - 'a') < 26u; }

// Dollar-quote tags: a letter, '_' or a byte of 128 or more, then those or digits.
inline bool IsTagStart(unsigned char c) { return IsAsciiLetter(c) || c == '_' || c >= 128; }
inline bool IsTagCont(unsigned char c) { return IsTagStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// ---------------------------------------------------------------------------
// TParser
// ---------------------------------------------------------------------------

TParser::TParser(const String& text) : FText(text) { TParser::InitParser(); }

TParser::TParser(TStream& stream, int64_t size, uint32_t encoding)
    : FText(ReadStreamText(stream, size, encoding)) {
  TParser::InitParser();
}

void TParser::InitParser() {
  FOperatorLetters.clear();
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  FKeywordLexems = nullptr;
  FSymbolLexems = &SQLSymbolLexems();
  FClauses = nullptr;
  FClassesDecSeparator = -1;
}

bool TParser::IsSymbol(char16_t ch) {
  return ch > 0x20 && ch < 0x7F && !IsAsciiLetter(static_cast<unsigned char>(ch)) &&
         !(ch >= '0' && ch <= '9');
}

bool TParser::IsAlpha(char16_t ch) {
  return (ch < 128 && IsAsciiLetter(static_cast<unsigned char>(ch))) || ch == '_' || ch >= 128;
}

bool TParser::IsNumber(char16_t ch) { return ch >= '0' && ch <= '9'; }

bool TParser::IsStringQuote(char16_t ch) { return ch == '\''; }

void TParser::ToRightQuoteP(char16_t quote) {
  if (FPos >= FText.size()) return;
  const void* q = std::memchr(FText.data() + FPos, static_cast<int>(quote), FText.size() - FPos);
  FPos = q ? static_cast<size_t>(static_cast<const char*>(q) - FText.data()) : FText.size();
}

void TParser::ToRightQuote(char16_t quote) {
  for (;;) {
    ToRightQuoteP(quote);
    if (FPos + 1 < FText.size() && FText[FPos + 1] == static_cast<char>(quote)) {
      FPos += 2;
      continue;
    }
    return;
  }
}

bool TParser::IsIdentQuote(char16_t ch) { return ch == '"'; }

bool TParser::IsInlineComment(size_t pos) {
  return pos + 1 < FText.size() && FText[pos] == '-' && FText[pos + 1] == '-';
}

namespace {

// Character classes of lexers whose classes follow from their class and
// settings alone (SharesCharClasses), built once per combination.
struct TSharedCharClasses {
  std::type_index Type;
  char DecSeparator;
  String OperatorLetters, InlineCommentChars, CommentBegin;
  const TLexemList* SymbolLexems;
  uint8_t Class[256];
  uint8_t SymbolCode[256];
};

std::mutex& SharedCharClassesLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<TSharedCharClasses>>& SharedCharClassesList() {
  static std::vector<std::unique_ptr<TSharedCharClasses>> list;
  return list;
}

}  // namespace

void TParser::BuildCharClasses() {
  if (!SharesCharClasses()) {
    ComputeCharClasses();
    return;
  }
  const std::type_index type(typeid(*this));
  std::lock_guard<std::mutex> guard(SharedCharClassesLock());
  for (const auto& e : SharedCharClassesList()) {
    if (e->Type == type && e->DecSeparator == DecSeparator && e->OperatorLetters == FOperatorLetters &&
        e->InlineCommentChars == FInlineCommentChars && e->CommentBegin == FCommentBegin &&
        e->SymbolLexems == FSymbolLexems) {
      std::memcpy(FClass, e->Class, sizeof FClass);
      std::memcpy(FSymbolCode, e->SymbolCode, sizeof FSymbolCode);
      FClassesDecSeparator = static_cast<unsigned char>(DecSeparator);
      return;
    }
  }
  ComputeCharClasses();
  auto e = std::make_unique<TSharedCharClasses>(TSharedCharClasses{
      type, DecSeparator, FOperatorLetters, FInlineCommentChars, FCommentBegin, FSymbolLexems, {}, {}});
  std::memcpy(e->Class, FClass, sizeof FClass);
  std::memcpy(e->SymbolCode, FSymbolCode, sizeof FSymbolCode);
  SharedCharClassesList().push_back(std::move(e));
}

void TParser::ComputeCharClasses() {
  for (int c = 0; c < 256; ++c) {
    char16_t ch = static_cast<char16_t>(c);
    uint8_t k = 0;
    if (IsBlankByte(static_cast<unsigned char>(c)))
      k = ccBlank;
    else if (IsStringQuote(ch))
      k = ccStringQuote;
    else if (IsIdentQuote(ch))
      k = ccIdentQuote;
    else if (IsAlpha(ch))
      k = ccAlpha | ccIdent;
    else if (IsNumber(ch))
      k = ccDigit | ccIdent;
    else if (IsSymbol(ch))
      k = ccSymbol;
    if (c == '$' && !(k & ccAlpha)) k |= ccIdent;  // '$' continues an identifier, it never begins one
    if ((k & ccAlpha) && c < 128 && FOperatorLetters.find(static_cast<char>(c)) != String::npos)
      k = ccAlpha | ccOperatorLetter;  // the word loop stops at it and asks
    FClass[c] = k;
    // A symbol that is always one lexeme of its own: it begins no longer
    // symbol, no comment, no number and no dollar quote.
    FSymbolCode[c] = 0;
    if ((k & ccSymbol) && c < 128 && c != '$' && c != static_cast<unsigned char>(DecSeparator) &&
        FInlineCommentChars.find(static_cast<char>(c)) == String::npos &&
        (FCommentBegin.empty() || static_cast<unsigned char>(FCommentBegin[0]) != c) && FSymbolLexems) {
      char one = static_cast<char>(c);
      int code = 0;
      size_t n = 0;
      if (FSymbolLexems->FindPrefix(&one, &one + 1, code, n) && code > 0 && code < 256 &&
          !FSymbolLexems->HasLonger(one))
        FSymbolCode[c] = static_cast<uint8_t>(code);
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
  const size_t len = FText.size();
  FLexemStart = FPos;
  if (FPos >= len) return lcEnd;
  const char* t = FText.data();
  const unsigned char c = static_cast<unsigned char>(t[FPos]);
  const uint8_t k = FClass[c];
  if (k & ccBlank) {
    size_t p = FPos + 1;
    while (p < len && (FClass[static_cast<unsigned char>(t[p])] & ccBlank)) ++p;
    FPos = p;
    return lcBlank;
  }
  if (k & ccAlpha) {
    if ((k & ccOperatorLetter) && LiteralAfterOperatorLetters(FPos)) [[unlikely]]
      return ScanOperatorLetter();
    size_t p = FPos + 1;
    for (;;) {
      while (p < len && (FClass[static_cast<unsigned char>(t[p])] & ccIdent)) ++p;
      // An operator letter inside a word joins it unless a literal follows.
      if (p < len && (FClass[static_cast<unsigned char>(t[p])] & ccOperatorLetter) &&
          !LiteralAfterOperatorLetters(p)) [[unlikely]] {
        ++p;
        continue;
      }
      break;
    }
    if (p == FPos + 1 && p < len &&
        (t[p] == '&' || (FClass[static_cast<unsigned char>(t[p])] & (ccStringQuote | ccIdentQuote)))) {
      int code;
      if (ScanPrefixed(p, code)) return code;
    }
    FPos = p;
    int code;
    const size_t n = p - FLexemStart;
    if (FKeywordLexems && FKeywordLexems->MayContain(t + FLexemStart, n) &&
        FKeywordLexems->Find(std::string_view(t + FLexemStart, n), code))
      return code;
    return lcIdent;
  }
  if (uint8_t sym = FSymbolCode[c]) {
    ++FPos;
    return sym;
  }
  if (k & ccDigit) {
    // Plain integers here; fractions and exponents in ScanNumber.
    size_t p = FPos + 1;
    while (p < len && (FClass[static_cast<unsigned char>(t[p])] & ccDigit)) ++p;
    if (p >= len || (t[p] != DecSeparator && (t[p] | 0x20) != 'e')) {
      FPos = p;
      return lcNumber;
    }
    return ScanNumber();
  }
  return ScanOther();
}

int TParser::GetNext(String& lexem) {
  FBackPos = FPos;
  FBackLexemStart = FLexemStart;
  FCanBack = true;
  int code;
  // The options first: they do not change, so these branches predict well.
  do code = Scan();
  while ((OmitBlank && code == lcBlank) || (OmitComment && code == lcComment));
  if (Uppered || (!QuotedString && code == lcString)) [[unlikely]]
    MakeLexemText(code, lexem);
  else {
    lexem.clear();  // append into the kept capacity: the cheapest copy
    lexem.append(FText.data() + FLexemStart, FPos - FLexemStart);
  }
  return code;
}

void TParser::MakeLexemText(int code, String& lexem) const {
  if (code == lcString && !QuotedString) {
    lexem.assign(FText.data() + FBodyStart, FBodyEnd - FBodyStart);
    if (FBodyQuote != 0) {
      // Doubled quotes stand for one.
      size_t w = 0;
      for (size_t r = 0; r < lexem.size(); ++r, ++w) {
        lexem[w] = lexem[r];
        if (lexem[r] == FBodyQuote && r + 1 < lexem.size() && lexem[r + 1] == FBodyQuote) ++r;
      }
      lexem.resize(w);
    }
    return;
  }
  lexem.assign(FText.data() + FLexemStart, FPos - FLexemStart);
  // Quoted identifiers keep their case: "..." and U&"..." (no plain
  // identifier holds a '&').
  const bool quoted =
      code == lcIdent && ((FClass[static_cast<unsigned char>(FText[FLexemStart])] & ccIdentQuote) ||
                          (FPos - FLexemStart >= 2 && FText[FLexemStart + 1] == '&'));
  if (Uppered && !quoted && (code == lcIdent || code >= lxFirstKeyword)) {
    for (char& c : lexem)
      if ((static_cast<unsigned>(static_cast<unsigned char>(c)) - 'a') < 26u) c = static_cast<char>(c - 32);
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

bool TParser::ToLexem(int code, bool skipSubQueries) {
  int depth = 0;
  for (;;) {
    int c = ScanStep();
    if (c == lcEnd) return code == lcEnd;
    if (skipSubQueries) {
      if (depth > 0) {
        if (c == lxLeftBracket)
          ++depth;
        else if (c == lxRightBracket)
          --depth;
        continue;
      }
      if (c == code) return true;
      if (c == lxLeftBracket) ++depth;
      continue;
    }
    if (c == code) return true;
  }
}

bool TParser::ToEndBracket() {
  int depth = 1;
  for (;;) {
    int c = ScanStep();
    if (c == lcEnd) return false;
    if (c == lxLeftBracket)
      ++depth;
    else if (c == lxRightBracket && --depth == 0)
      return true;
  }
}

// Comments, quoted literals, numbers beginning with the separator, dollar
// quotes, symbols of more than one character and characters in no class.
int TParser::ScanOther() {
  const size_t len = FText.size();
  const char* t = FText.data();
  const unsigned char c = static_cast<unsigned char>(t[FPos]);
  const uint8_t k = FClass[c];
  if (k & (ccStringQuote | ccIdentQuote)) {
    ++FPos;
    return ScanQuoted(static_cast<char>(c), (k & ccStringQuote) ? lcString : lcIdent);
  }
  if (FInlineCommentChars.find(static_cast<char>(c)) != String::npos && IsInlineComment(FPos)) {
    size_t p = FPos;
    while (p < len && t[p] != '\n' && t[p] != '\r') ++p;
    FPos = p;
    return lcComment;
  }
  if (!FCommentBegin.empty() && t[FPos] == FCommentBegin[0] &&
      FText.compare(FPos, FCommentBegin.size(), FCommentBegin) == 0) {
    ScanBlockComment();
    return lcComment;
  }
  if (c == static_cast<unsigned char>(DecSeparator) && FPos + 1 < len &&
      (FClass[static_cast<unsigned char>(t[FPos + 1])] & ccDigit))
    return ScanNumber();
  if (c == '$' && AdvancedStringParsing && ScanDollarQuote()) return lcString;

  int code = 0;
  size_t n = 1;
  if ((k & ccSymbol) && FSymbolLexems && FSymbolLexems->FindPrefix(t + FPos, t + len, code, n)) {
    FPos += n;
    return code;
  }
  // A single UTF-8 character that is in no class and no table.
  size_t p = FPos + 1;
  if (c >= 0xC0)
    while (p < len && (static_cast<unsigned char>(t[p]) & 0xC0) == 0x80) ++p;
  FPos = p;
  return lcSymbol;
}

// A one-letter string prefix (B, E, N, X) right before a string quote, or U&
// before a quote, makes the whole one literal. p is just behind the letter.
bool TParser::ScanPrefixed(size_t p, int& code) {
  const char* t = FText.data();
  const size_t len = FText.size();
  unsigned char first = static_cast<unsigned char>(t[FPos] | 0x20);
  unsigned char next = static_cast<unsigned char>(t[p]);
  if ((first == 'b' || first == 'e' || first == 'n' || first == 'x') && (FClass[next] & ccStringQuote)) {
    FPos = p + 1;
    code = ScanQuoted(static_cast<char>(next), lcString);
    return true;
  }
  if (first == 'u' && next == '&' && p + 1 < len) {
    unsigned char q = static_cast<unsigned char>(t[p + 1]);
    if (FClass[q] & (ccStringQuote | ccIdentQuote)) {
      FPos = p + 2;
      code = ScanQuoted(static_cast<char>(q), (FClass[q] & ccStringQuote) ? lcString : lcIdent);
      return true;
    }
  }
  return false;
}

// Digits, a fraction after the decimal separator, an exponent with digits.
int TParser::ScanNumber() {
  const char* t = FText.data();
  const size_t len = FText.size();
  size_t p = FPos;
  auto digit = [&](size_t i) { return i < len && (FClass[static_cast<unsigned char>(t[i])] & ccDigit); };
  while (digit(p)) ++p;
  if (p < len && t[p] == DecSeparator && !(p + 1 < len && t[p + 1] == DecSeparator)) {
    ++p;
    while (digit(p)) ++p;
  }
  if (p < len && (t[p] == 'e' || t[p] == 'E')) {
    size_t e = p + 1;
    if (e < len && (t[e] == '+' || t[e] == '-')) ++e;
    if (digit(e)) {
      p = e;
      while (digit(p)) ++p;
    }
  }
  FPos = p;
  return lcNumber;
}

// FPos is just behind the opening quote.
int TParser::ScanQuoted(char quote, int code) {
  FBodyStart = FPos;
  FBodyQuote = quote;
  ToRightQuote(static_cast<unsigned char>(quote));
  if (FPos < FText.size()) {
    FBodyEnd = FPos;
    ++FPos;  // the closing quote
  } else {
    FPos = FText.size();  // unterminated: the literal runs to the end
    FBodyEnd = FPos;
  }
  return code;
}

// With p on a '$': the end of the opening delimiter $tag$ that stands there
// (just behind its second '$'), or 0 when none does.
size_t TParser::DollarTagEnd(size_t p) const {
  const char* t = FText.data();
  const size_t len = FText.size();
  ++p;
  if (p < len && IsTagStart(static_cast<unsigned char>(t[p]))) {
    ++p;
    while (p < len && IsTagCont(static_cast<unsigned char>(t[p]))) ++p;
  }
  return p < len && t[p] == '$' ? p + 1 : 0;
}

// Whether the run of operator letters from p ends where a string or a dollar
// quote begins.
bool TParser::LiteralAfterOperatorLetters(size_t p) const {
  const char* t = FText.data();
  const size_t len = FText.size();
  while (p < len && (FClass[static_cast<unsigned char>(t[p])] & ccOperatorLetter)) ++p;
  if (p >= len) return false;
  const unsigned char c = static_cast<unsigned char>(t[p]);
  auto quoteAt = [&](size_t i) {
    return i < len && (FClass[static_cast<unsigned char>(t[i])] & ccStringQuote);
  };
  if (FClass[c] & ccStringQuote) return true;
  const unsigned char folded = c | 0x20;
  if ((folded == 'b' || folded == 'e' || folded == 'n' || folded == 'x') && quoteAt(p + 1)) return true;
  if (folded == 'u' && p + 1 < len && t[p + 1] == '&' && quoteAt(p + 2)) return true;
  return c == '$' && AdvancedStringParsing && DollarTagEnd(p) != 0;
}

// One operator letter, as the symbol it is.
int TParser::ScanOperatorLetter() {
  int code = 0;
  size_t n = 0;
  const char* t = FText.data();
  if (!FSymbolLexems || !FSymbolLexems->FindPrefix(t + FPos, t + FPos + 1, code, n)) code = lcSymbol;
  ++FPos;
  return code;
}

// $tag$ ... $tag$; False (nothing consumed) when no opening delimiter stands here.
bool TParser::ScanDollarQuote() {
  const char* t = FText.data();
  const size_t len = FText.size();
  const size_t end = DollarTagEnd(FPos);
  if (end == 0) return false;
  const size_t p = end - 1;  // the tag's closing '$'
  size_t tagLen = end - FPos;
  std::string_view tag(t + FPos, tagLen);
  size_t close = FText.find(tag, p + 1);
  FBodyStart = p + 1;
  FBodyQuote = 0;
  if (close == String::npos) {
    FBodyEnd = len;
    FPos = len;
  } else {
    FBodyEnd = close;
    FPos = close + tagLen;
  }
  return true;
}

// From FCommentBegin to the matching FCommentEnd; nested pairs count with
// AdvancedStringParsing. Unterminated: to the end of the text.
void TParser::ScanBlockComment() {
  const char* t = FText.data();
  const size_t len = FText.size();
  const size_t bl = FCommentBegin.size();
  const size_t el = FCommentEnd.size();
  const char b0 = FCommentBegin[0];
  const char e0 = el ? FCommentEnd[0] : '\0';
  size_t p = FPos + bl;
  int depth = 1;
  while (p < len) {
    if (el && t[p] == e0 && FText.compare(p, el, FCommentEnd) == 0) {
      p += el;
      if (--depth == 0) {
        FPos = p;
        return;
      }
      continue;
    }
    if (AdvancedStringParsing && t[p] == b0 && FText.compare(p, bl, FCommentBegin) == 0) {
      p += bl;
      ++depth;
      continue;
    }
    ++p;
  }
  FPos = len;
}

// The line of pos and the start of that line, from a cache that moves forward.
void TParser::Locate(size_t pos, int& line, size_t& lineStart) {
  if (pos > FText.size()) pos = FText.size();
  if (pos < FLineStart) {
    FLinePos = 0;
    FLineStart = 0;
    FLine = 0;
  }
  const char* t = FText.data();
  for (size_t p = FLinePos; p < pos; ++p)
    if (t[p] == '\n' || (t[p] == '\r' && (p + 1 >= FText.size() || t[p + 1] != '\n'))) {
      ++FLine;
      FLineStart = p + 1;
    }
  if (pos > FLinePos) FLinePos = pos;
  line = FLine;
  lineStart = FLineStart;
}

int TParser::LineAt(size_t pos) {
  int line;
  size_t start;
  Locate(pos, line, start);
  return line;
}

int TParser::ColAt(size_t pos) {
  int line;
  size_t start;
  Locate(pos, line, start);
  if (pos > FText.size()) pos = FText.size();
  int col = 0;
  const char* t = FText.data();
  for (size_t p = start; p < pos; ++p)
    if ((static_cast<unsigned char>(t[p]) & 0xC0) != 0x80) ++col;
  return col;
}

// ---------------------------------------------------------------------------
// TSQLParser
// ---------------------------------------------------------------------------

TSQLParser::TSQLParser(const String& text) : TParser(text) { TSQLParser::InitParser(); }

TSQLParser::TSQLParser(TStream& stream, int64_t size, uint32_t encoding) : TParser(stream, size, encoding) {
  TSQLParser::InitParser();
}

void TSQLParser::InitParser() {
  TParser::InitParser();
  FKeywordLexems = &SQLKeywordLexems();
  FSymbolLexems = &SQLSymbolLexems();
  FClauses = &SQLClauses();
}

bool TSQLParser::IsJoinLexem(int code) {
  switch (code) {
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

bool TSQLParser::IsMacroAllowed(int code) {
  return code != lcIdent && code != lcNumber && code != lcString && code != lxRightBracket;
}

bool TSQLParser::IsSelectModifier(int code) { return code == lxDISTINCT || code == lxALL; }

bool TSQLParser::IsNumericMacroNameAllowed() { return false; }

bool TSQLParser::IsFunctionOrConst(const String& upperedName) {
  static const char* const names[] = {"CURRENT_DATE", "CURRENT_TIME",   "CURRENT_TIMESTAMP",
                                      "LOCALTIME",    "LOCALTIMESTAMP", "CURRENT_USER",
                                      "SESSION_USER", "USER",           "NULL",
                                      "TRUE",         "FALSE",          "DEFAULT"};
  for (const char* n : names)
    if (upperedName == n) return true;
  return false;
}

bool TSQLParser::IsQuasiColumn(const String&) { return false; }

}  // namespace zel
