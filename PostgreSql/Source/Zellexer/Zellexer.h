// The PostgreSQL dialect of the SQL lexer: its keyword, symbol and clause
// tables, identifier characters, escape strings and join words.
#pragma once

#include <vector>

#include "access/VqParser.h"
#include "rtl/Streams.h"
#include "rtl/Types.h"

namespace zel {

// Codes this dialect adds.
inline constexpr int lxALTER = 1000;
inline constexpr int lxBETWEEN = 1001;
inline constexpr int lxCROSS = 1002;
inline constexpr int lxEXCEPT = 1003;
inline constexpr int lxILIKE = 1004;
inline constexpr int lxLIKE = 1005;
inline constexpr int lxSHOW = 1006;
inline constexpr int lxWINDOW = 1007;
// Words of the base range.
inline constexpr int lxONLY = 133;
inline constexpr int lxCALL = 158;
inline constexpr int lxCREATE = 159;
// Type words: BIGINT 1100 to XML 1156; a colon before one of them is a cast.
inline constexpr int lxFirstPgType = 1100;
inline constexpr int lxLastPgType = 1156;
inline constexpr int lxPgTypeLSEG = 1128;     // also "SEG"
inline constexpr int lxPgTypePOLYGON = 1137;  // also "POLIGON"

class TZellexer : public TSQLParser {
public:
  explicit TZellexer(const String& text);
  TZellexer(TStream& stream, int64_t size, uint32_t encoding);

  // The base's join words, and CROSS.
  bool IsJoinLexem(int code) override;

protected:
  void InitParser() override;
  // Letters, '_', '#' and every code unit of 128 or above (so every byte of
  // a non-ASCII UTF-8 character). A '#' right before a string or a dollar
  // quote is the operator, though: see FOperatorLetters.
  bool IsAlpha(char16_t ch) override;
  // String literals: in escape strings (E'...', e'...') a backslash escapes
  // the character after it; a part continued on a later line belongs to the
  // literal, whatever its prefix (with QuotedString off its text then runs
  // from the first quote's body to the last one's, the joins as written);
  // quoted identifiers follow the base's rule.
  void ToRightQuoteP(char16_t quote) override;
  bool SharesCharClasses() const override { return true; }

private:
  size_t ContinuedQuote(size_t p) const;
};

// The dialect's tables, built once on first use and shared by every lexer.
const TLexemList& PgKeywordLexems();
const TLexemList& PgSymbolLexems();
const std::vector<int>& PgClauses();

}  // namespace zel
