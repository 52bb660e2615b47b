// The SQL lexer base: walks SQL text lexeme by lexeme, with the keyword and
// symbol tables and the lexeme codes that every dialect and every caller
// (command parsing, clause detection, script splitting) share.
//
// The text is UTF-8. Positions are byte offsets from 0. Every byte of the text
// belongs to exactly one lexeme, so with the default options the lexemes that
// GetNext returns concatenate back to the text exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rtl/Streams.h"
#include "rtl/Types.h"

namespace zel {

// ---------------------------------------------------------------------------
// Lexeme codes. Negative codes are lexeme kinds, 0 is the end of the text,
// 1..99 are symbols (the printable ASCII punctuation in ASCII order, then the
// multi-character symbols), 100..999 are keywords. A dialect adds its own
// codes from 1000 up and may give further words codes of the keyword range
// that the base table leaves free (133, 158, 159).
//
// What callers rely on: 0 end; 8 "(" and 9 ")"; 12 ","; 16 ":" (a colon is
// always a lexeme alone, so "::" is two of them and ":name" is ":" and the
// name); 23 "[" and 25 "]" (dialect); -103 identifiers, quoted ones included;
// -105 numbers; 102 AS after a WITH query's name; 113 DO (a statement sent
// as it stands); 115 FOR (the record count cuts the text before it); 143
// RETURNING; 156 WITH; 161 CONFLICT (INSERT ... ON CONFLICT); clause words
// 118, 119, 122, 127, 131, 135, 152, 155. Quoted strings, dollar-quoted
// strings, quoted identifiers and comments are single lexemes.
// Command parsing wants the defaults (every piece, as written); statement
// classification and name lists switch on OmitBlank and OmitComment (and
// keep QuotedString on, Uppered off, so names keep their quotes and case).
// ---------------------------------------------------------------------------
inline constexpr int lcEnd = 0;
inline constexpr int lcBlank = -100;    // a run of blanks (space, tab, CR, LF, FF, VT)
inline constexpr int lcComment = -101;  // a line comment or a block comment
inline constexpr int lcSymbol = -102;   // a character that is in no table (also control bytes)
inline constexpr int lcIdent = -103;    // an identifier that is no keyword, or a quoted identifier
inline constexpr int lcString = -104;   // a quoted string or a dollar-quoted body
inline constexpr int lcNumber = -105;   // a numeric literal

// Symbols of the base table.
inline constexpr int lxExclamation = 1;      // !
inline constexpr int lxDoubleQuote = 2;      // "
inline constexpr int lxHash = 3;             // #
inline constexpr int lxDollar = 4;           // $
inline constexpr int lxPercent = 5;          // %
inline constexpr int lxAmpersand = 6;        // &
inline constexpr int lxQuote = 7;            // '
inline constexpr int lxLeftBracket = 8;      // (
inline constexpr int lxRightBracket = 9;     // )
inline constexpr int lxAsterisk = 10;        // *
inline constexpr int lxPlus = 11;            // +
inline constexpr int lxComma = 12;           // ,
inline constexpr int lxMinus = 13;           // -
inline constexpr int lxDot = 14;             // .
inline constexpr int lxSlash = 15;           // /
inline constexpr int lxColon = 16;           // :
inline constexpr int lxSemicolon = 17;       // ;
inline constexpr int lxLess = 18;            // <
inline constexpr int lxEqual = 19;           // =
inline constexpr int lxGreater = 20;         // >
inline constexpr int lxQuestion = 21;        // ?
inline constexpr int lxAt = 22;              // @
inline constexpr int lxLeftSqBracket = 23;   // [ (not in the base table; dialects add it)
inline constexpr int lxBackslash = 24;       // backslash
inline constexpr int lxRightSqBracket = 25;  // ] (not in the base table; dialects add it)
inline constexpr int lxCaret = 26;           // ^
inline constexpr int lxUnderscore = 27;      // _
inline constexpr int lxBackquote = 28;       // `
inline constexpr int lxLeftBrace = 29;       // {
inline constexpr int lxBar = 30;             // |
inline constexpr int lxRightBrace = 31;      // }
inline constexpr int lxTilde = 32;           // ~
inline constexpr int lxLessEqual = 33;       // <=
inline constexpr int lxGreaterEqual = 34;    // >=
inline constexpr int lxNotEqual = 35;        // <>
inline constexpr int lxExclEqual = 36;       // !=
inline constexpr int lxConcat = 37;          // ||

// Keywords of the base table.
inline constexpr int lxALL = 100;
inline constexpr int lxAND = 101;
inline constexpr int lxAS = 102;
inline constexpr int lxASC = 103;
inline constexpr int lxBEGIN = 104;
inline constexpr int lxBY = 105;
inline constexpr int lxCASE = 106;
inline constexpr int lxCOMMIT = 107;
inline constexpr int lxDECLARE = 108;
inline constexpr int lxDEFAULT = 109;
inline constexpr int lxDELETE = 110;
inline constexpr int lxDESC = 111;
inline constexpr int lxDISTINCT = 112;
inline constexpr int lxDO = 113;  // an anonymous code block: a statement that takes no parameters
inline constexpr int lxEND = 114;
inline constexpr int lxFOR = 115;
inline constexpr int lxFROM = 116;
inline constexpr int lxFULL = 117;
inline constexpr int lxGROUP = 118;
inline constexpr int lxHAVING = 119;
inline constexpr int lxIN = 120;
inline constexpr int lxINNER = 121;
inline constexpr int lxINTERSECT = 122;
inline constexpr int lxINTO = 123;
inline constexpr int lxIS = 124;
inline constexpr int lxJOIN = 125;
inline constexpr int lxLEFT = 126;
inline constexpr int lxLIMIT = 127;
inline constexpr int lxNATURAL = 128;
inline constexpr int lxNOT = 129;
inline constexpr int lxNULL = 130;
inline constexpr int lxOFFSET = 131;
inline constexpr int lxON = 132;
// 133 is left free for a dialect's ONLY.
inline constexpr int lxOR = 134;
inline constexpr int lxORDER = 135;
inline constexpr int lxOUTER = 136;
inline constexpr int lxOVER = 137;
inline constexpr int lxPARTITION = 138;
inline constexpr int lxPROCEDURE = 139;
inline constexpr int lxRECURSIVE = 140;
inline constexpr int lxREPLACE = 141;
inline constexpr int lxRETURNS = 142;
inline constexpr int lxRETURNING = 143;
inline constexpr int lxRIGHT = 144;
inline constexpr int lxROLLBACK = 145;
inline constexpr int lxSELECT = 146;
inline constexpr int lxSET = 147;
inline constexpr int lxTABLE = 148;
inline constexpr int lxTHEN = 149;
inline constexpr int lxTO = 150;
inline constexpr int lxTRUNCATE = 151;
inline constexpr int lxUNION = 152;
inline constexpr int lxUPDATE = 153;
inline constexpr int lxVALUES = 154;
inline constexpr int lxWHERE = 155;
inline constexpr int lxWITH = 156;
inline constexpr int lxUSING = 157;
// 158 and 159 are left free for a dialect's CALL and CREATE.
inline constexpr int lxWHEN = 160;
inline constexpr int lxCONFLICT = 161;  // INSERT ... ON CONFLICT
inline constexpr int lxELSE = 162;
inline constexpr int lxEXISTS = 163;
inline constexpr int lxEXPLAIN = 164;
inline constexpr int lxFETCH = 165;
inline constexpr int lxFUNCTION = 166;
inline constexpr int lxINSERT = 167;
inline constexpr int lxDROP = 168;
inline constexpr int lxEXECUTE = 169;

// Codes of the keyword range: 100 <= code < 1000 for the base and the free
// slots; a dialect's own keywords start at 1000.
inline constexpr int lxFirstKeyword = 100;

// ---------------------------------------------------------------------------
// A list of words with their lexeme codes. Lookup folds ASCII letters, so
// "select", "Select" and "SELECT" are one word; where a word stands twice, the
// entry added last wins. Lookup uses an index and never copies the word.
// ---------------------------------------------------------------------------
struct TLexemItem {
  String Word;
  int Code = 0;
};

class TLexemList {
public:
  TLexemList() = default;

  void Assign(const TLexemList& source);
  void Add(const String& word, int code);
  // Orders the entries by their case-folded word (stable).
  void Sort();
  void Clear();

  int Count() const { return static_cast<int>(FItems.size()); }
  const TLexemItem& GetItem(int index) const { return FItems.at(static_cast<size_t>(index)); }
  bool IsSorted() const { return FSorted; }
  // The longest word's length in bytes.
  size_t MaxLength() const { return FMaxLength; }

  // A quick filter before Find: False when no entry has this length, first
  // and last character (folded).
  bool MayContain(const char* p, size_t n) const {
    if (n == 0 || n > FMaxLength) return false;
    if (n >= 32) return true;
    return (FFirstByLength[n] >> (static_cast<unsigned char>(p[0]) & 63) & 1) &&
           (FLastByLength[n] >> (static_cast<unsigned char>(p[n - 1]) & 63) & 1);
  }
  // The code of word, case-insensitively; False when it is not listed.
  bool Find(std::string_view word, int& code) const;
  // Whether an entry of two or more bytes begins with c.
  bool HasLonger(char c) const {
    return static_cast<unsigned char>(c) < 128 && FHasLonger[static_cast<unsigned char>(c)];
  }
  // The longest entry that the text at p (up to end) begins with; length is
  // its length in bytes. False when none.
  bool FindPrefix(const char* p, const char* end, int& code, size_t& length) const;

private:
  void Reindex();
  void IndexItem(size_t index);

  std::vector<TLexemItem> FItems;
  std::vector<String> FFolded;  // the words in ASCII upper case, by item
  std::vector<int32_t> FSlots;  // open addressing over FItems, -1 when empty
  int FSingleCodes[128] = {};   // one-character ASCII entries, 0 when none
  bool FHasLonger[128] = {};    // an entry of two or more bytes begins with this character
  // Per length below 32: bit (c & 63) for the first and the last byte c of a
  // word, in both cases (letters differ by 32 only in bit 5).
  uint64_t FFirstByLength[32] = {};
  uint64_t FLastByLength[32] = {};
  size_t FMaxLength = 0;
  bool FSorted = true;
};

// The base keyword and symbol tables (sorted keyword table; symbol table in
// code order) and the base clause list, built on first use, never changed.
const TLexemList& SQLKeywordLexems();
const TLexemList& SQLSymbolLexems();
const std::vector<int>& SQLClauses();

// ---------------------------------------------------------------------------
// The lexer.
// ---------------------------------------------------------------------------
class TParser {
public:
  // On a text.
  explicit TParser(const String& text);
  // On size bytes of stream from its position (all the rest when size < 0),
  // in code page encoding (65001 or 0: UTF-8 as it stands).
  TParser(TStream& stream, int64_t size, uint32_t encoding);
  virtual ~TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Option switches. The defaults return every piece of the text unchanged.
  bool OmitBlank = false;              // do not return blanks
  bool OmitComment = false;            // do not return comments
  bool Uppered = false;                // return unquoted identifiers and keywords in ASCII upper case
  bool QuotedString = true;            // return strings with their quotes; when off, a string's text
                                       // is its body: prefix, quotes and dollar tags removed,
                                       // doubled quotes made single (escapes are left as they stand)
  bool AdvancedStringParsing = false;  // dollar-quoted strings ($tag$...$tag$) and nested
                                       // block comments
  char DecSeparator = '.';             // the decimal separator of numbers

  virtual void ToBegin();
  // Reads the next lexeme: its code (lcEnd at the end of the text) and text.
  virtual int GetNext(String& lexem);
  // Steps back before the lexeme that the last GetNext returned. One step:
  // a second Back needs a GetNext in between.
  void Back();
  // Moves to the next lexeme with code and answers whether there was one
  // (at the end of the text when not). With skipSubQueries, lexemes inside
  // brackets opened on the way are not compared.
  bool ToLexem(int code, bool skipSubQueries = false);
  // After "(": moves past the matching ")", counting nested brackets;
  // False when the text ends first.
  bool ToEndBracket();

  // Just after the current lexeme.
  size_t CurrPos() const { return FPos; }
  // At the start of the current lexeme.
  size_t PrevPos() const { return FLexemStart; }
  // Lines and columns, counted from 0; a column counts characters.
  int CurrLine() { return LineAt(FPos); }
  int CurrCol() { return ColAt(FPos); }
  int PrevLine() { return LineAt(FLexemStart); }
  int PrevCol() { return ColAt(FLexemStart); }

  const String& GetText() const { return FText; }
  const TLexemList* GetKeywordLexems() const { return FKeywordLexems; }
  const TLexemList* GetSymbolLexems() const { return FSymbolLexems; }
  const std::vector<int>* GetClauses() const { return FClauses; }

protected:
  // Hooks, in slot order. Each concrete class's constructor calls its own
  // InitParser (C++ constructors do not dispatch to derived classes).
  virtual void InitParser();
  virtual bool IsSymbol(char16_t ch);
  virtual bool IsAlpha(char16_t ch);
  virtual bool IsNumber(char16_t ch);
  virtual bool IsStringQuote(char16_t ch);
  // With the position just behind an opening quote, or behind a doubled quote
  // inside the literal: moves to the next quote (the end of the text when none).
  virtual void ToRightQuoteP(char16_t quote);
  // Moves to the quote that closes the literal: doubled quotes are part of it.
  virtual void ToRightQuote(char16_t quote);
  virtual bool IsIdentQuote(char16_t ch);
  // Whether a line comment begins at pos.
  virtual bool IsInlineComment(size_t pos);
  // Whether the character predicates above depend on the class alone (and
  // the settings: DecSeparator, FOperatorLetters, FInlineCommentChars,
  // FCommentBegin, FSymbolLexems), never on the instance: then lexers of
  // one class build their character classes once and share them.
  virtual bool SharesCharClasses() const { return false; }

  // The scanning state the hooks work on.
  String FText;
  size_t FPos = 0;         // the scan position (after GetNext: just after the lexeme)
  size_t FLexemStart = 0;  // the start of the lexeme being read or last read
  // The characters at which IsInlineComment is asked.
  String FInlineCommentChars = "-";
  // Characters that begin and continue words (IsAlpha) but that the server
  // reads as operator characters: a run of them right before the start of a
  // string or a dollar quote (', E' B' N' X' U&', $tag$) is no part of a word
  // but one symbol each, so no word swallows the opening of a literal.
  String FOperatorLetters;
  String FCommentBegin = "/*";
  String FCommentEnd = "*/";
  const TLexemList* FKeywordLexems = nullptr;
  const TLexemList* FSymbolLexems = nullptr;
  const std::vector<int>* FClauses = nullptr;

private:
  enum : uint8_t {
    ccAlpha = 1,  // begins an identifier
    ccIdent = 2,  // continues an identifier
    ccDigit = 4,
    ccBlank = 8,
    ccStringQuote = 16,
    ccIdentQuote = 32,
    ccSymbol = 64,
    ccOperatorLetter = 128,  // begins a word, joins one only when no literal follows (FOperatorLetters)
  };

  void BuildCharClasses();
  void ComputeCharClasses();
  int Scan();  // reads one lexeme from FPos; sets FLexemStart, FPos
  int ScanStep();
  int ScanOther();
  bool ScanPrefixed(size_t p, int& code);
  int ScanQuoted(char quote, int code);
  int ScanNumber();
  bool ScanDollarQuote();
  size_t DollarTagEnd(size_t p) const;
  bool LiteralAfterOperatorLetters(size_t p) const;
  int ScanOperatorLetter();
  void ScanBlockComment();
  void MakeLexemText(int code, String& lexem) const;
  void Locate(size_t pos, int& line, size_t& lineStart);
  int LineAt(size_t pos);
  int ColAt(size_t pos);

  uint8_t FClass[256] = {};
  uint8_t FSymbolCode[256] = {};  // the code of a symbol that is always a lexeme alone
  int FClassesDecSeparator = -1;  // the separator the classes were built for, -1: not built
  size_t FBackPos = 0;
  size_t FBackLexemStart = 0;
  bool FCanBack = false;
  size_t FBodyStart = 0;  // the body of the last string (for QuotedString off)
  size_t FBodyEnd = 0;
  char FBodyQuote = 0;  // its quote, 0 for a dollar quote
  // Line cache: FLine is the line of FLinePos, FLineStart where it begins;
  // any position from FLineStart to FLinePos is on that line.
  size_t FLinePos = 0;
  size_t FLineStart = 0;
  int FLine = 0;
};

class TSQLParser : public TParser {
public:
  explicit TSQLParser(const String& text);
  TSQLParser(TStream& stream, int64_t size, uint32_t encoding);

  // A word that may stand in a join (INNER, LEFT, RIGHT, FULL, OUTER, NATURAL, JOIN).
  virtual bool IsJoinLexem(int code);
  // Whether a macro reference (&name) may follow a lexeme with code: not
  // straight after an identifier, a number, a string or a closing bracket,
  // where "&" is an operator.
  virtual bool IsMacroAllowed(int code);
  // DISTINCT and ALL after SELECT.
  virtual bool IsSelectModifier(int code);
  // Whether a macro name may be a number.
  virtual bool IsNumericMacroNameAllowed();
  // A word (ASCII upper case) that reads as a function or a constant without
  // brackets: CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, LOCALTIME,
  // LOCALTIMESTAMP, CURRENT_USER, SESSION_USER, USER, NULL, TRUE, FALSE, DEFAULT.
  virtual bool IsFunctionOrConst(const String& upperedName);
  // A word (ASCII upper case) that names a column every table has; none in the base.
  virtual bool IsQuasiColumn(const String& upperedName);

protected:
  void InitParser() override;
};

}  // namespace zel
