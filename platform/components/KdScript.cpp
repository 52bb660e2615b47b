// The script component and its processor: splitting and running.
#include "components/KdScript.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/PgError.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Takes bytes, not characters: any byte from 0x80 up counts as a letter, so a multi-byte UTF-8
// name is scanned as one word without being decoded.
bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsIdentCont(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }
// Unlike IsIdentCont this leaves out '$', because a dollar sign closes the tag.
bool IsDollarTagCont(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHorizSpace(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsNewline(char c) { return c == '\n' || c == '\r'; }

// The word argument must be given in upper case. The text is folded for a to z alone, so "begin"
// matches "BEGIN" without regard to the locale.
bool SameWord(const char* p, size_t n, const char* word) {
  size_t len = std::strlen(word);
  if (n != len) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  return true;
}

// A file read in blocks.
class TScriptFileStream final : public TStream {
public:
  explicit TScriptFileStream(const String& fileName) : FFile(std::fopen(fileName.c_str(), "rb")) {
    if (!FFile)
      throw EKdScriptError(Format(LoadResString(SScriptFileOpen), {fileName, SysErrorMessage(errno)}));
  }
  // Runs only when the constructor did not throw, so FFile is not null here.
  ~TScriptFileStream() override { std::fclose(FFile); }
  int64_t Read(void* buffer, int64_t count) override {
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), FFile);
    // A count of 0 without an error flag is the normal end of file; it is returned as 0, which
    // Need takes as the end of the script.
    if (n == 0 && std::ferror(FFile)) RaiseLastOSError();
    return static_cast<int64_t>(n);
  }
  int64_t Write(const void*, int64_t) override { throw EStreamError("The script file is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    if (std::fseek(FFile, static_cast<long>(offset), whence) != 0) RaiseLastOSError();
    return static_cast<int64_t>(std::ftell(FFile));
  }

private:
  std::FILE* FFile;
};

}  // namespace

// ---------------------------------------------------------------------------
// Statement positions

namespace {
// The dropped line breaks at or before an offset of the text.
int64_t DroppedBefore(const std::vector<size_t>& dropped, size_t sqlOffset) {
  // An entry is the length SQL had when the break was dropped, which is the offset of the text
  // that followed it. For "a\n\nb" SQL is "a\nb" and the list is {2}: offset 2 ('b') counts one
  // dropped break, offset 1 counts none. Equal entries stand for several breaks dropped at one
  // place and are all counted.
  return std::upper_bound(dropped.begin(), dropped.end(), sqlOffset) - dropped.begin();
}
}  // namespace

int64_t TKdScriptStatement::ScriptPos(size_t sqlOffset) const {
  return StartPos + static_cast<int64_t>(sqlOffset) + DroppedBefore(DroppedBreaks, sqlOffset);
}

// Breaks still in SQL and breaks dropped from it are added up. In "a\n\nb" the 'b' has one of each
// before it, so it is on StartLine + 2. An offset past the end is cut back to the end.
int TKdScriptStatement::LineOf(size_t sqlOffset) const {
  sqlOffset = std::min(sqlOffset, SQL.size());
  return StartLine +
         static_cast<int>(std::count(SQL.begin(), SQL.begin() + static_cast<ptrdiff_t>(sqlOffset), '\n') +
                          DroppedBefore(DroppedBreaks, sqlOffset));
}

// The position is 1-based and counts characters, not bytes. A position of zero or less, or one
// beyond the text, gives the first line of the statement.
int TKdScriptStatement::LineOfCharPosition(int32_t position) const {
  if (position <= 0) return StartLine;
  // Characters are UTF-8 sequences: count the bytes that begin one.
  int32_t chars = 0;
  for (size_t i = 0; i < SQL.size(); ++i) {
    if ((static_cast<unsigned char>(SQL[i]) & 0xC0) != 0x80 && ++chars == position) return LineOf(i);
  }
  return StartLine;
}

// ---------------------------------------------------------------------------
// The processor

TSQLParserClass TKdScriptProcessor::GetParserClass() const {
  return [](const String& text) { return std::make_unique<TSQLParser>(text); };
}

// The whole script is in the buffer from the start, so FEof is set and Need does not touch the
// null FStream.
void TKdScriptProcessor::SetText(const String& text) {
  FStream = nullptr;
  FBuf = text;
  FBufBase = 0;
  FPos = 0;
  FEof = true;
  FLine = 1;
  FLineAt = 0;
  FAtLineStart = true;
}

void TKdScriptProcessor::SetStream(TStream* stream) {
  // This must come first: SetText clears FStream and sets FEof, both of which are set anew below.
  SetText(String());
  FStream = stream;
  FEof = stream == nullptr;
  // A file that starts with the UTF-8 byte-order mark: the mark is no text
  // of the script (offsets still count it).
  if (FStream && Need(0, 3) && FBuf.compare(0, 3, "\xEF\xBB\xBF") == 0) FPos = 3;
}

// Makes sure n bytes from p are in the buffer (reading blocks as needed);
// False when the script ends first.
bool TKdScriptProcessor::Need(size_t p, size_t n) {
  // The buffer can be reallocated here, so a pointer into FBuf does not survive a call; indexes
  // do. Text is appended at the end, which keeps the earlier indexes valid throughout a scan.
  while (FBuf.size() < p + n) {
    if (FEof) return false;
    size_t old = FBuf.size();
    FBuf.resize(old + BlockSize);
    int64_t got = FStream->Read(FBuf.data() + old, static_cast<int64_t>(BlockSize));
    // The buffer is cut back to what was really read. A short read is no end; the loop asks again
    // until a read gives nothing.
    FBuf.resize(old + static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got <= 0) FEof = true;
  }
  return true;
}

// Drops the text before the scan position (at a statement boundary).
void TKdScriptProcessor::Compact() {
  // Waits until at least a block, and at least half the buffer, has been used up. The tail that is
  // moved is then no longer than the part removed, so a big script is not copied over and over.
  if (FPos < BlockSize || FPos < FBuf.size() / 2) return;
  // The line breaks must be counted before their text is erased. It also brings FLineAt up to FPos
  // or beyond, so the subtraction below cannot go under zero.
  CountLines(FPos);
  FBuf.erase(0, FPos);
  FBufBase += static_cast<int64_t>(FPos);
  FLineAt -= FPos;
  FPos = 0;
}

// FLine is the line at FLineAt, and both move forward only; a call for an earlier place changes
// nothing. Just '\n' is counted, so a CR LF pair makes one line.
void TKdScriptProcessor::CountLines(size_t upTo) {
  if (upTo <= FLineAt) return;
  FLine += static_cast<int>(std::count(FBuf.begin() + static_cast<ptrdiff_t>(FLineAt),
                                       FBuf.begin() + static_cast<ptrdiff_t>(upTo), '\n'));
  FLineAt = upTo;
}

// Stops on the line break itself, CR or LF, without passing it. When the buffer runs out within
// the line, Need fetches more and the search goes on; the end of the script also ends the line.
size_t TKdScriptProcessor::EndOfLine(size_t p) {
  for (;;) {
    while (p < FBuf.size() && !IsNewline(FBuf[p])) ++p;
    if (p < FBuf.size() || !Need(p, 1)) return p;
  }
}

// Past blanks and line comments; lineStart tells whether only blanks stand
// between the last line break and the result.
size_t TKdScriptProcessor::SkipBlanks(size_t p, bool& lineStart) {
  while (Need(p, 1)) {
    char c = FBuf[p];
    if (IsSpace(c)) {
      if (IsNewline(c)) lineStart = true;
      ++p;
    } else if (c == '-' && Need(p, 2) && FBuf[p + 1] == '-') {
      // The line break is left for the next round, which sets lineStart again. Block comments are
      // not skipped here; they become part of the statement's text.
      p = EndOfLine(p);
      lineStart = false;
    } else {
      break;
    }
  }
  return p;
}

// Whether a delimiter that ends in a letter, digit or underscore ends
// inside a longer word at p ("GO" in "GOOD" is no delimiter).
bool TKdScriptProcessor::WordGoesOn(size_t p) {
  // The caller passes the place just after the delimiter. Delimiter must not be empty, which
  // NextStatement checks before it scans.
  return IsIdentCont(static_cast<unsigned char>(Delimiter.back())) && Need(p, 1) &&
         IsIdentCont(static_cast<unsigned char>(FBuf[p]));
}

// The length of a dollar-quote delimiter ($$ or $tag$) at p, 0 when none.
size_t TKdScriptProcessor::DollarTagLength(size_t p) {
  // "$$" gives 2 and "$fn$" gives 4. "$1" gives 0, since a digit cannot begin a tag, so a numbered
  // parameter does not open a quoted body.
  size_t q = p + 1;
  if (Need(q, 1) && IsIdentStart(static_cast<unsigned char>(FBuf[q]))) {
    ++q;
    while (Need(q, 1) && IsDollarTagCont(static_cast<unsigned char>(FBuf[q]))) ++q;
  }
  return Need(q, 1) && FBuf[q] == '$' ? q + 1 - p : 0;
}

// Scans one statement from FPos and leaves FPos just after it. Pieces without content, such as a
// lone ";" or a comment followed by a delimiter, are passed over by the outer loop. False means
// that nothing to run is left.
bool TKdScriptProcessor::NextStatement(TKdScriptStatement& st) {
  if (Delimiter.empty()) throw EKdScriptError(LoadResString(SScriptEmptyDelimiter));
  const bool semicolon = Delimiter == ";";
  for (;;) {
    // The buffer may be shortened only here, between statements: p, segStart, stmtStart and
    // tagStart below are indexes into it and would point at other text.
    Compact();
    bool lineStart = FAtLineStart;
    size_t p = SkipBlanks(FPos, lineStart);
    if (!Need(p, 1)) {
      FPos = p;
      FAtLineStart = lineStart;
      return false;
    }
    CountLines(p);
    st = TKdScriptStatement();
    st.StartPos = FBufBase + static_cast<int64_t>(p);
    st.StartLine = FLine;

    // A meta-command line of the terminal.
    if (FBuf[p] == '\\' && lineStart) {
      // The line is handed out whole, without its line break, and no delimiter is looked for in
      // it. RunStatement turns it into an error.
      size_t e = EndOfLine(p);
      st.Kind = TKdScriptStatement::TKind::skMetaCommand;
      st.SQL = FBuf.substr(p, e - p);
      st.EndPos = FBufBase + static_cast<int64_t>(e);
      st.EndLine = st.StartLine;
      FPos = e;
      FAtLineStart = false;
      return true;
    }

    // The terminal reads a script line by line and its lexer never sees the
    // line breaks, so a string continued on a later line ('a'<newline>'b')
    // is two strings to it: the second follows the plain rule, whatever
    // the first one's prefix. Statements end where it ends them.
    enum class TState : uint8_t { Normal, Quote, EscQuote, Ident, Comment, Dollar };
    TState state = TState::Normal;
    // parens and begins hold back a semicolon while they are above zero. idents counts the words
    // so far and gives the slot in firstIdents, where a word that plays no part in the CREATE rule
    // leaves a 0.
    int parens = 0, begins = 0, idents = 0;
    char firstIdents[4] = {0, 0, 0, 0};
    // Counts the comments nested inside the outermost one, so 0 still means that one comment is
    // open.
    int commentDepth = 0;
    size_t tagStart = 0, tagLen = 0;
    bool content = false, done = false, metaInside = false;
    size_t segStart = p;  // the start of the text not yet copied to SQL
    size_t stmtStart = p;
    bool atLineStart = false;

    while (!done) {
      if (!Need(p, 1)) break;
      const char c = FBuf[p];
      // Zero in NulLine means no NUL yet, so the first one found keeps its line.
      if (c == '\0' && st.NulLine == 0) {
        CountLines(p);
        st.NulLine = FLine;
      }
      switch (state) {
        case TState::Normal: {
          if (c == '\n' || c == '\r') {
            // For "a\n\nb" the first break is kept and the second is left out: "a\n" is copied, 2
            // is noted in DroppedBreaks and copying resumes at 'b'. This happens in the Normal
            // state alone, so empty lines within strings, block comments and dollar-quoted bodies
            // stay.
            if (c == '\n' && p > stmtStart && FBuf[p - 1] == '\n') {
              // An empty line: the terminal skips it.
              st.SQL.append(FBuf, segStart, p - segStart);
              st.DroppedBreaks.push_back(st.SQL.size());
              segStart = p + 1;
            }
            atLineStart = true;
            ++p;
            continue;
          }
          if (IsHorizSpace(c)) {
            ++p;
            continue;
          }
          // The flag is saved before it is cleared, for the backslash case below. Blanks do not
          // clear it, so an indented backslash still counts as standing at the start of its line.
          const bool lineStartHere = atLineStart;
          atLineStart = false;
          // Tested where a token starts, because words and literals are consumed whole: the "GO"
          // in "CARGO" is not seen. The match is case-sensitive and ignores open brackets and
          // BEGIN blocks. This delimiter is left out of SQL, whereas a semicolon delimiter stays
          // in it.
          if (!semicolon && c == Delimiter[0] && Need(p, Delimiter.size()) &&
              FBuf.compare(p, Delimiter.size(), Delimiter) == 0 && !WordGoesOn(p + Delimiter.size())) {
            st.SQL.append(FBuf, segStart, p - segStart);
            segStart = p + Delimiter.size();
            p = segStart;
            done = true;
            break;
          }
          switch (c) {
            case ';':
              ++p;
              // With another delimiter a semicolon is ordinary text. It does not set content
              // either way, so a piece made of semicolons alone is not handed out.
              if (semicolon && parens == 0 && begins == 0) done = true;
              continue;
            case '(': ++parens; break;
            case ')':
              // A surplus closing bracket is ignored; a negative depth would keep later semicolons
              // from ending the statement.
              if (parens > 0) --parens;
              break;
            case '\'':
              // With standard strings a backslash is an ordinary character and 'a\' is complete.
              // Otherwise it escapes the quote and the string goes on.
              state = StandardStrings ? TState::Quote : TState::EscQuote;
              content = true;
              ++p;
              continue;
            case '"':
              state = TState::Ident;
              content = true;
              ++p;
              continue;
            case '/':
              if (Need(p, 2) && FBuf[p + 1] == '*') {
                state = TState::Comment;
                commentDepth = 0;
                p += 2;
                continue;
              }
              break;
            case '-':
              if (Need(p, 2) && FBuf[p + 1] == '-') {
                // The comment stays in the statement's text; skipping it here keeps a quote or
                // semicolon inside it from being taken as syntax.
                p = EndOfLine(p);
                continue;
              }
              break;
            case '$': {
              size_t n = DollarTagLength(p);
              if (n > 0) {
                state = TState::Dollar;
                // The opening tag is kept as an index and a length, not as a copy, and the closing
                // tag is compared with it in the buffer.
                tagStart = p;
                tagLen = n;
                content = true;
                p += n;
                continue;
              }
              break;
            }
            case '\\':
              if (lineStartHere) {
                metaInside = true;
                done = true;
                continue;
              }
              break;
            default: break;
          }
          content = true;
          if (!IsIdentStart(static_cast<unsigned char>(c))) {
            ++p;
            continue;
          }
          // A word: the prefix of a literal, or an identifier or keyword.
          size_t w = p + 1;
          while (Need(w, 1) && IsIdentCont(static_cast<unsigned char>(FBuf[w]))) ++w;
          const size_t len = w - p;
          // A one-letter word directly before a quote is a literal's prefix: E'it\'s' is read with
          // backslash escapes, while B'..' and X'..' are read without. A prefix is not counted in
          // idents.
          if (len == 1 && Need(w, 1)) {
            const char lc = static_cast<char>(c | 0x20);
            const char next = FBuf[w];
            if (next == '\'' && (lc == 'e' || lc == 'b' || lc == 'x' || lc == 'n')) {
              state = lc == 'e'                       ? TState::EscQuote
                      : lc == 'n' && !StandardStrings ? TState::EscQuote
                                                      : TState::Quote;
              p = w + 1;
              continue;
            }
            // U&'..' and U&"..": three characters are taken together, so the '&' is not read as an
            // operator and the quote opens the right state.
            if (lc == 'u' && next == '&' && Need(w, 2) && (FBuf[w + 1] == '\'' || FBuf[w + 1] == '"')) {
              state = FBuf[w + 1] == '\'' ? TState::Quote : TState::Ident;
              p = w + 2;
              continue;
            }
          }
          // Taken after the last Need call for this word, since Need may move the buffer.
          const char* word = FBuf.data() + p;
          if (idents == 0) {
            // Kept in upper case and cut to 16 bytes. RunStatement compares it with "COPY" to
            // decide whether the text must be parsed at all.
            st.FirstWord.assign(word, std::min<size_t>(len, 16));
            for (char& ch : st.FirstWord)
              if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
          }
          // CREATE [OR REPLACE] FUNCTION|PROCEDURE ... BEGIN ATOMIC ... END:
          // the terminal's own rule for bodies whose semicolons do not end it.
          if (SameWord(word, len, "CREATE") || SameWord(word, len, "FUNCTION") ||
              SameWord(word, len, "PROCEDURE") || SameWord(word, len, "OR") ||
              SameWord(word, len, "REPLACE")) {
            // Only the first four words matter. CREATE OR REPLACE FUNCTION gives c, o, r, f and
            // CREATE PROCEDURE gives c, p; CREATE TABLE gives c and 0, so a BEGIN in it does not
            // hold back semicolons.
            if (idents < 4) firstIdents[idents] = static_cast<char>(word[0] | 0x20);
          }
          ++idents;
          if (firstIdents[0] == 'c' &&
              (firstIdents[1] == 'f' || firstIdents[1] == 'p' ||
               (firstIdents[1] == 'o' && firstIdents[2] == 'r' &&
                (firstIdents[3] == 'f' || firstIdents[3] == 'p'))) &&
              parens == 0) {
            // CASE has an END of its own, so inside a body it must count like BEGIN. In "BEGIN
            // ATOMIC SELECT CASE WHEN a THEN 1 END; END;" begins goes 1, 2, 1, the first semicolon
            // is passed over at 1, and the last END brings 0 so that the second one ends the
            // statement.
            if (SameWord(word, len, "BEGIN")) {
              ++begins;
            } else if (SameWord(word, len, "CASE")) {
              if (begins >= 1) ++begins;
            } else if (SameWord(word, len, "END")) {
              if (begins > 0) --begins;
            }
          }
          p = w;
          continue;
        }
        case TState::Quote: {
          const char* s = FBuf.data();
          const void* q = std::memchr(s + p, '\'', FBuf.size() - p);
          if (!q) {
            // The string runs past the buffer. With p at its end the loop's Need call reads the
            // next block, or ends the scan if there is none.
            p = FBuf.size();
            continue;
          }
          p = static_cast<size_t>(static_cast<const char*>(q) - s);
          // Need(p, 2) brings in the byte after the quote, so a doubled quote split between two
          // blocks is still seen as a pair and not as the end of the string.
          if (Need(p, 2) && FBuf[p + 1] == '\'') {
            p += 2;
            continue;
          }
          state = TState::Normal;
          ++p;
          continue;
        }
        case TState::EscQuote: {
          const size_t size = FBuf.size();
          const char* s = FBuf.data();
          while (p < size && s[p] != '\'' && s[p] != '\\') ++p;
          if (p >= size) continue;
          if (s[p] == '\\') {
            p += Need(p, 2) ? 2 : 1;
            continue;
          }
          if (Need(p, 2) && FBuf[p + 1] == '\'') {
            p += 2;
            continue;
          }
          state = TState::Normal;
          ++p;
          continue;
        }
        case TState::Ident: {
          const char* s = FBuf.data();
          const void* q = std::memchr(s + p, '"', FBuf.size() - p);
          if (!q) {
            p = FBuf.size();
            continue;
          }
          p = static_cast<size_t>(static_cast<const char*>(q) - s);
          if (Need(p, 2) && FBuf[p + 1] == '"') {
            p += 2;
            continue;
          }
          state = TState::Normal;
          ++p;
          continue;
        }
        case TState::Comment: {
          if (c == '*' && Need(p, 2) && FBuf[p + 1] == '/') {
            p += 2;
            if (commentDepth == 0)
              state = TState::Normal;
            else
              --commentDepth;
          } else if (c == '/' && Need(p, 2) && FBuf[p + 1] == '*') {
            ++commentDepth;
            p += 2;
          } else {
            ++p;
          }
          continue;
        }
        case TState::Dollar: {
          const char* s = FBuf.data();
          const void* q = std::memchr(s + p, '$', FBuf.size() - p);
          if (!q) {
            p = FBuf.size();
            continue;
          }
          p = static_cast<size_t>(static_cast<const char*>(q) - s);
          if (Need(p, tagLen) && FBuf.compare(p, tagLen, FBuf, tagStart, tagLen) == 0) {
            p += tagLen;
            state = TState::Normal;
          } else {
            // One byte is passed, not a whole tag length, because the next dollar may begin the
            // real closing tag: in a body opened by $fn$, the text "$$fn$" fails at its first
            // dollar and matches at the second.
            ++p;
          }
          continue;
        }
      }
    }

    // The NUL check above looks at each scan step's first byte only; a NUL
    // inside a literal run is found here.
    if (st.NulLine == 0 && p > stmtStart) {
      const char* s = FBuf.data();
      if (const void* nul = std::memchr(s + stmtStart, '\0', std::min(p, FBuf.size()) - stmtStart)) {
        // While NulLine is 0 no lines have been counted since the start of the statement, so
        // FLineAt is not past the NUL. This search must therefore stay ahead of the CountLines
        // calls below.
        CountLines(static_cast<size_t>(static_cast<const char*>(nul) - s));
        st.NulLine = FLine;
      }
    }

    if (metaInside) {
      // A meta-command line inside a statement: the statement so far and
      // the line go to the error together.
      size_t e = EndOfLine(p);
      st.Kind = TKdScriptStatement::TKind::skMetaCommand;
      CountLines(p);
      // StartLine is moved to the line of the backslash, which is the line the error message
      // names; StartPos stays at the start of the statement.
      st.StartLine = FLine;
      st.SQL = FBuf.substr(stmtStart, e - stmtStart);
      st.EndPos = FBufBase + static_cast<int64_t>(e);
      st.EndLine = FLine;
      FPos = e;
      FAtLineStart = false;
      return true;
    }

    // Without a delimiter the statement runs to the end of the script; a last statement needs
    // none.
    size_t end = done ? p : FBuf.size();
    if (done && !semicolon) {
      // segStart is past the delimiter already.
    } else {
      st.SQL.append(FBuf, segStart, end - segStart);
      // One final line break of the script is taken off an undelimited last statement.
      if (!done && !st.SQL.empty() && st.SQL.back() == '\n') st.SQL.pop_back();
    }
    // The script ended inside a string, quoted name, block comment or dollar-quoted body.
    st.Unterminated = !done && state != TState::Normal;
    // An open comment at the end goes to the server, which reports it.
    if (st.Unterminated) content = true;
    st.EndPos = FBufBase + static_cast<int64_t>(end);
    CountLines(end);
    st.EndLine = FLine;
    FPos = end;
    // What follows on the same line is not at a line start, so a backslash there does not make a
    // meta-command.
    FAtLineStart = false;
    if (content) return true;
    if (!done) {
      FPos = FBuf.size();
      return false;
    }
  }
}

// Starts right after the COPY statement, so the first "line" is the rest of the statement's own
// line. Without an end marker everything up to the end of the script is skipped. The skipped lines
// are counted by the next CountLines call.
void TKdScriptProcessor::SkipCopyData() {
  // Lines up to one that is "\." alone.
  size_t p = FPos;
  for (;;) {
    if (!Need(p, 1)) break;
    size_t e = EndOfLine(p);
    bool end = e - p >= 2 && FBuf[p] == '\\' && FBuf[p + 1] == '.' &&
               (e - p == 2 || (e - p == 3 && FBuf[p + 2] == '\r'));
    if (Need(e, 1)) ++e;
    p = e;
    if (end) break;
  }
  FPos = p;
  // The scan now stands after the data, where a meta-command line may follow.
  FAtLineStart = true;
}

namespace {
// Whether a COPY statement has the word `direction` (FROM or TO) followed by
// one of the client's streams.
bool CopiesWithClient(TSQLParser& lexer, int direction, const char* stream) {
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  String lexeme;
  int code = lexer.GetNext(lexeme);
  if (!SameText(lexeme, "COPY")) return false;
  bool after = false;
  while ((code = lexer.GetNext(lexeme)) != lcEnd) {
    // The stream name must come directly after the direction word; any other token clears the
    // flag. "COPY (SELECT a FROM b) TO STDOUT" is thus no copy from STDIN: the FROM is followed by
    // b.
    if (code == direction) {
      after = true;
    } else if (after && (SameText(lexeme, stream) || SameText(lexeme, String("P") + stream))) {
      return true;
    } else {
      after = false;
    }
  }
  return false;
}
}  // namespace

bool TKdScriptProcessor::IsCopyFromStdin(const String& sql) const {
  return CopiesWithClient(*GetParserClass()(sql), lxFROM, "STDIN");
}

bool TKdScriptProcessor::IsCopyToStdout(const String& sql) const {
  return CopiesWithClient(*GetParserClass()(sql), lxTO, "STDOUT");
}

// ---------------------------------------------------------------------------
// The script component

TKdScript::TKdScript(TComponent* owner) : TComponent(owner) {}

TKdScript::~TKdScript() {
  Destroying();
  // The command goes first, so that SetConnection(nullptr) below has no command to update. The two
  // setters also take back the free notifications, so the connection and the data set do not call
  // a destroyed script.
  FCommand.reset();
  SetDataSet(nullptr);
  SetConnection(nullptr);
}

// The free notification moves with the pointer, because the connection is not owned here and may
// be destroyed first. A command that already exists follows the change.
void TKdScript::SetConnection(TCustomKdConnection* value) {
  if (value == FConnection) return;
  if (FConnection != nullptr) FConnection->RemoveFreeNotification(this);
  FConnection = value;
  if (value != nullptr) value->FreeNotification(this);
  if (FCommand) FCommand->SetConnection(value);
}

void TKdScript::SetDataSet(TCustomKdDataSet* value) {
  if (value == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->RemoveFreeNotification(this);
  FDataSet = value;
  if (value != nullptr) value->FreeNotification(this);
}

// The component is being destroyed, so its pointer is just dropped. The command holds the same
// connection and must let go of it too.
void TKdScript::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FConnection) {
    FConnection = nullptr;
    if (FCommand) FCommand->SetConnection(nullptr);
  }
  if (component == FDataSet) FDataSet = nullptr;
}

void TKdScript::SetDelimiter(const String& value) {
  if (value.empty()) throw EKdScriptError(LoadResString(SScriptEmptyDelimiter));
  FDelimiter = value;
  // NextStatement reads the delimiter afresh on each call, so a change made between two statements
  // applies from the next one.
  if (FProcessor) FProcessor->Delimiter = value;
}

TKdScriptProcessorClass TKdScript::GetProcessorClass() const {
  return [](TKdScript* owner) { return std::make_unique<TKdScriptProcessor>(owner); };
}

void TKdScript::CheckProcessor() {
  if (!FProcessor) {
    FProcessor = GetProcessorClass()(this);
    FProcessor->Delimiter = FDelimiter;
  }
}

TKdScriptProcessor& TKdScript::Processor() {
  CheckProcessor();
  return *FProcessor;
}

std::unique_ptr<TCustomKdSQL> TKdScript::CreateCommand() { return std::make_unique<TCustomKdSQL>(nullptr); }

TCustomKdSQL& TKdScript::Command() {
  if (!FCommand) {
    FCommand = CreateCommand();
    FCommand->SetConnection(FConnection);
  }
  return *FCommand;
}

// Needs FProcessor to exist already; it uses the processor's own parser. "WITH x AS (SELECT 1)
// DELETE FROM t" gives false, as the SELECT is bracketed, and adding "RETURNING a" gives true.
bool TKdScript::ReturnsRows(const String& sql) const {
  std::unique_ptr<TSQLParser> lexer = FProcessor->GetParserClass()(sql);
  lexer->OmitBlank = true;
  lexer->OmitComment = true;
  String lexeme;
  int code = lexer->GetNext(lexeme);
  if (code == lxSELECT || code == lxVALUES || code == lxTABLE || SameText(lexeme, "SHOW") ||
      SameText(lexeme, "EXPLAIN"))
    return true;
  // A WITH query is what its main statement is; INSERT, UPDATE, DELETE and
  // MERGE return rows with a RETURNING clause of their own (not one of a
  // bracketed part).
  bool with = code == lxWITH;
  bool modifies = code == lxINSERT || code == lxUPDATE || code == lxDELETE || SameText(lexeme, "MERGE");
  if (!with && !modifies) return false;
  int depth = 0;
  while ((code = lexer->GetNext(lexeme)) != lcEnd) {
    if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (with) {
        if (code == lxSELECT || code == lxVALUES || code == lxTABLE) return true;
        if (code == lxINSERT || code == lxUPDATE || code == lxDELETE || SameText(lexeme, "MERGE")) {
          // The main statement of the WITH query has been found. From here on only a RETURNING
          // outside brackets counts, so a later SELECT, as in INSERT ... SELECT, does not make it
          // a query.
          with = false;
          modifies = true;
        }
      } else if (code == lxRETURNING) {
        return true;
      }
    }
  }
  return false;
}

void TKdScript::Reset() {
  CheckProcessor();
  FProcessor->Delimiter = FDelimiter;
  // A starting value; AfterStatement replaces it with the session's setting when there is one to
  // read.
  FProcessor->StandardStrings = true;
  FStatement = TKdScriptStatement();
  FErrorLine = 0;
  FStatementCount = 0;
  FTextLoaded = false;
}

void TKdScript::LoadText() {
  Reset();
  FProcessor->SetText(SQL.GetText());
  FTextLoaded = true;
  // ExecuteNext compares these two with the current values to notice that the script was edited,
  // and then starts again at its first statement.
  FLoadedChange = SQL.ChangeCount();
  FLoadedLineBreak = SQL.LineBreak;
}

void TKdScript::Execute() {
  LoadText();
  RunAll();
  // The text has been used up, so a later ExecuteNext begins at the top.
  FTextLoaded = false;
}

bool TKdScript::ExecuteNext() {
  CheckProcessor();
  if (!FTextLoaded || FLoadedChange != SQL.ChangeCount() || FLoadedLineBreak != SQL.LineBreak) LoadText();
  // The string rule must be current before the scan, as it decides where a string ends and so
  // where the statement ends. The session may have been used for other work since the last call.
  AfterStatement();
  if (!FProcessor->NextStatement(FStatement)) {
    FTextLoaded = false;
    return false;
  }
  RunStatement();
  return true;
}

void TKdScript::ExecuteStream(TStream& stream) {
  Reset();
  FProcessor->SetStream(&stream);
  try {
    RunAll();
  } catch (...) {
    // The processor keeps a plain pointer to the caller's stream, which may be gone once this
    // returns. SetText drops it, on the failing path as on the normal one.
    FProcessor->SetText(String());
    throw;
  }
  FProcessor->SetText(String());
}

void TKdScript::ExecuteFile(const String& fileName) {
  TScriptFileStream stream(fileName);
  ExecuteStream(stream);
}

// Statements are scanned one at a time, each after the one before has run: a SET of
// standard_conforming_strings changes how the next statement must be split.
void TKdScript::RunAll() {
  AfterStatement();
  while (FProcessor->NextStatement(FStatement)) {
    if (!RunStatement()) break;
  }
}

// The session's string rule after a statement, for the next one.
void TKdScript::AfterStatement() {
  if (!FProcessor) return;
  TVqConnection* connection = FConnection ? FConnection->IConnection() : nullptr;
  if (!connection) return;
  String value = connection->GetSessionParameter("standard_conforming_strings");
  // Without a connection or a reported value the last known rule stays in force.
  if (!value.empty()) FProcessor->StandardStrings = SameText(value, "on");
}

bool TKdScript::RunStatement() {
  // A copy for the handlers and the execution; FStatement.SQL keeps the scanned text, in which
  // error lines are counted.
  String sql = FStatement.SQL;
  try {
    if (FStatement.Kind == TKdScriptStatement::TKind::skMetaCommand)
      throw EKdScriptError(Format(LoadResString(SScriptMetaCommand), {FStatement.StartLine}));
    if (FStatement.NulLine != 0)
      throw EKdScriptError(Format(LoadResString(SScriptNulByte), {FStatement.NulLine}));
    if (FStatement.FirstWord == "COPY") {
      if (FProcessor->IsCopyFromStdin(sql)) {
        // The data is skipped before the error is raised. If the handler answers eaContinue, the
        // script then resumes after the rows instead of running them as statements.
        FProcessor->SkipCopyData();
        throw EKdScriptError(Format(LoadResString(SScriptCopyFromStdin), {FStatement.StartLine}));
      }
      // The rows would have nowhere to go, and the session would be lost
      // on them.
      if (FProcessor->IsCopyToStdout(sql))
        throw EKdScriptError(Format(LoadResString(SScriptCopyToStdout), {FStatement.StartLine}));
    }
    bool omit = false;
    if (BeforeExecute) BeforeExecute(*this, sql, omit);
    // An omitted statement is not counted and does not reach AfterExecute.
    if (omit) return true;
    ExecuteStatement(sql);
    ++FStatementCount;
    AfterStatement();
    if (AfterExecute) AfterExecute(*this, sql);
    return true;
  } catch (EAbort&) {
    // An abort goes straight to the caller, without OnError.
    throw;
  } catch (Exception& e) {
    // Read again here as well, since the handler may let the script go on with the next statement.
    AfterStatement();
    SetErrorLine(e);
    TErrorAction action = TErrorAction::eaFail;
    if (OnError) OnError(*this, e, sql, action);
    switch (action) {
      case TErrorAction::eaContinue: return true;
      case TErrorAction::eaAbort: throw EAbort("Operation aborted");
      case TErrorAction::eaException: throw;
      case TErrorAction::eaFail: break;
    }
    // After eaFail the next ExecuteNext starts the script over. With eaAbort and eaException the
    // flag is left alone, so ExecuteNext can go on after the failed statement.
    FTextLoaded = false;
    throw;
  }
}

void TKdScript::SetErrorLine(const Exception& e) {
  FErrorLine = FStatement.StartLine;
  if (const auto* pg = dynamic_cast<const EPgError*>(&e)) {
    if (pg->GetPosition() > 0) FErrorLine = FStatement.LineOfCharPosition(pg->GetPosition());
  }
}

void TKdScript::ExecuteStatement(const String& sql) {
  if (FDataSet && ReturnsRows(sql)) {
    FDataSet->Close();
    // A data set that has its own connection keeps it; the script's is lent only when there is
    // none.
    if (FDataSet->Connection() == nullptr) FDataSet->SetConnection(FConnection);
    // Set before the text, so that it is in force when SetSQL runs; the parameters can be bound
    // only after that.
    FDataSet->ParamCheck = ScanParams;
    FDataSet->SetSQL(sql);
    if (ScanParams) BindParams(FDataSet->Params());
    FDataSet->Open();
    return;
  }
  TCustomKdSQL& command = Command();
  if (command.Connection() != FConnection) command.SetConnection(FConnection);
  command.ParamCheck = ScanParams;
  command.SetSQL(sql);
  if (ScanParams) BindParams(command.Params());
  command.Execute();
}

void TKdScript::BindParams(TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam* p = params.Items(i);
    TParam* v = FParams.FindParam(p->Name);
    // A name that FParams lacks is added there, so its list comes to hold every parameter name the
    // executed statements used, and values are shared between statements by name.
    if (!v) v = FParams.Add(p->Name);
    p->Assign(*v);
  }
}

}  // namespace zel
