// The script component: a text of several statements run one by one against
// a connection. The processor splits the text into statements the way
// PostgreSQL's interactive terminal does (a statement ends at the delimiter
// outside every literal, quoted identifier, comment, dollar quote, bracket
// and BEGIN ATOMIC body) and reads a file or stream in bounded memory; the
// script runs each statement through its command component (or opens its
// data set for a statement that returns rows) and reports errors through
// OnError, whose action decides what happens next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "access/VqParser.h"
#include "components/KdAccess.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"

namespace zel {

class TKdScript;

inline constexpr ResString SScriptMetaCommand{
    "SScriptMetaCommand",
    "Line %d: terminal meta-commands (lines starting with a backslash) are not supported"};
inline constexpr ResString SScriptCopyFromStdin{
    "SScriptCopyFromStdin", "Line %d: COPY FROM STDIN with data inside the script is not supported"};
inline constexpr ResString SScriptCopyToStdout{
    "SScriptCopyToStdout",
    "Line %d: COPY TO STDOUT inside a script is not supported (the script has no output)"};
inline constexpr ResString SScriptNulByte{"SScriptNulByte", "Line %d: the statement contains a NUL byte"};
inline constexpr ResString SScriptEmptyDelimiter{"SScriptEmptyDelimiter", "The delimiter must not be empty"};
inline constexpr ResString SScriptFileOpen{"SScriptFileOpen", "Cannot open the script file \"%s\": %s"};

// An error the script itself raises about its text (not the server's).
ZEL_DECLARE_EXCEPTION(EKdScriptError, EDatabaseError);

// What follows a failed statement, chosen by OnError:
// - eaFail (what the handler is offered): the script stops and the error is
//   raised out of Execute;
// - eaAbort: the script stops with the silent abort (EAbort);
// - eaContinue: the statement is skipped and the script goes on;
// - eaException: the error is raised like eaFail, but the script keeps its
//   place, so that ExecuteNext goes on after the failed statement.
enum class TErrorAction : uint8_t { eaAbort, eaFail, eaException, eaContinue };

// One statement of a script as the processor split it.
struct TKdScriptStatement {
  enum class TKind : uint8_t {
    skStatement,   // SQL to run
    skMetaCommand  // a terminal meta-command line (not SQL)
  };
  TKind Kind = TKind::skStatement;
  // The text that runs: the statement as written from its first word to
  // its delimiter (";" included, another delimiter left out), as the
  // terminal sends it: blanks and line comments before it are not part of
  // it, and the line break of each empty line outside literals and
  // comments is left out.
  String SQL;
  // Where it stands in the script: byte offsets from 0 (end exclusive) and
  // the line of its first word and of its last character, from 1.
  int64_t StartPos = 0;
  int64_t EndPos = 0;
  int StartLine = 0;
  int EndLine = 0;
  // The offsets in SQL where the line break of an empty line was left out.
  std::vector<size_t> DroppedBreaks;
  // The first word outside comments, in ASCII upper case ("" when none).
  String FirstWord;
  // Whether the text ended inside a literal, quoted identifier, comment or
  // dollar quote.
  bool Unterminated = false;
  // The line of the first NUL byte, 0 when there is none.
  int NulLine = 0;

  // The script's byte offset of a byte offset into SQL.
  int64_t ScriptPos(size_t sqlOffset) const;
  // The line of a byte offset into SQL.
  int LineOf(size_t sqlOffset) const;
  // The line of a 1-based character position into SQL (as the server
  // reports error positions); the first line for 0 or out of range.
  int LineOfCharPosition(int32_t position) const;
};

using TSQLParserClass = std::function<std::unique_ptr<TSQLParser>(const String& text)>;

class TKdScriptProcessor {
public:
  explicit TKdScriptProcessor(TKdScript* owner) : FOwner(owner) {}
  virtual ~TKdScriptProcessor() = default;
  TKdScriptProcessor(const TKdScriptProcessor&) = delete;
  TKdScriptProcessor& operator=(const TKdScriptProcessor&) = delete;

  // The lexer the processor reads statements with (the base's: the plain
  // SQL lexer).
  virtual TSQLParserClass GetParserClass() const;
  TKdScript* Owner() const { return FOwner; }

  // ---- splitting ----
  // Starts over on a text, or on a stream read in blocks from its position.
  void SetText(const String& text);
  void SetStream(TStream* stream);
  // The next statement (skipping those that hold only blanks, comments and
  // delimiters); False at the end of the script.
  bool NextStatement(TKdScriptStatement& statement);
  // After a failed COPY FROM STDIN: skips its data, up to and including
  // the line "\.".
  void SkipCopyData();
  // How a quoted string without prefix reads: True as the server's
  // standard_conforming_strings on (a backslash is a character), False as
  // off (a backslash escapes). The script sets it after each statement.
  bool StandardStrings = true;
  // The text that ends a statement. ";" follows the terminal's rules;
  // another delimiter ends a statement wherever it stands outside literals
  // and comments, and is not sent.
  String Delimiter = ";";
  // Whether the COPY statement reads its rows from the script (FROM STDIN).
  bool IsCopyFromStdin(const String& sql) const;
  // Whether the COPY statement writes its rows to the client (TO STDOUT).
  bool IsCopyToStdout(const String& sql) const;

  // The size of the blocks read from a stream.
  static constexpr size_t BlockSize = 64 * 1024;

private:
  bool Need(size_t p, size_t n);
  void Compact();
  void CountLines(size_t upTo);
  size_t SkipBlanks(size_t p, bool& lineStart);
  size_t DollarTagLength(size_t p);
  bool WordGoesOn(size_t p);
  size_t EndOfLine(size_t p);

  TKdScript* FOwner;
  TStream* FStream = nullptr;
  String FBuf;           // the unread text (and the statement being read)
  int64_t FBufBase = 0;  // the script offset of FBuf[0]
  size_t FPos = 0;       // the scan position in FBuf
  bool FEof = true;      // no more to read into FBuf
  int FLine = 1;         // the line at FLineAt
  size_t FLineAt = 0;    // the FBuf offset up to which lines are counted
  bool FAtLineStart = true;
};

using TKdScriptProcessorClass = std::function<std::unique_ptr<TKdScriptProcessor>(TKdScript* owner)>;

// The events. BeforeExecute may change the text or set omit to skip it.
using TBeforeStatementExecuteEvent = std::function<void(TKdScript& sender, String& sql, bool& omit)>;
using TAfterStatementExecuteEvent = std::function<void(TKdScript& sender, const String& sql)>;
using TScriptErrorEvent =
    std::function<void(TKdScript& sender, Exception& e, const String& sql, TErrorAction& action)>;

// The script text: a string list that counts its changes, so that a script
// run statement by statement sees a new text without comparing it whole.
class TKdScriptText final : public TStringList {
public:
  using TStringList::TStringList;
  // Grows with every change of the lines (not of their objects).
  uint64_t ChangeCount() const { return FChanges; }

  void Put(int index, const String& s) override {
    TStringList::Put(index, s);
    ++FChanges;
  }
  void InsertObject(int index, const String& s, void* object) override {
    TStringList::InsertObject(index, s, object);
    ++FChanges;
  }
  int AddObject(const String& s, void* object) override {
    ++FChanges;
    return TStringList::AddObject(s, object);
  }
  void Delete(int index) override {
    TStringList::Delete(index);
    ++FChanges;
  }
  void Clear() override {
    TStringList::Clear();
    ++FChanges;
  }
  void Exchange(int index1, int index2) override {
    TStringList::Exchange(index1, index2);
    ++FChanges;
  }
  void Sort() override {
    TStringList::Sort();
    ++FChanges;
  }

private:
  uint64_t FChanges = 0;
};

class TKdScript : public TComponent {
public:
  explicit TKdScript(TComponent* owner);
  ~TKdScript() override;
  String ClassName() const override { return "TKdScript"; }

  // The script text.
  TKdScriptText SQL;
  // The statement delimiter (";").
  const String& Delimiter() const { return FDelimiter; }
  void SetDelimiter(const String& value);
  // Whether ":name" in a statement is a parameter (taking its value from
  // Params by name); off, statements go to the server as written.
  bool ScanParams = false;
  // The values of the parameters of the statements, by name; a parameter
  // found in a statement and missing here is added (null).
  TKdParams& Params() { return FParams; }

  virtual TCustomKdConnection* GetConnection() const { return FConnection; }
  virtual void SetConnection(TCustomKdConnection* value);
  // The data set that a statement returning rows opens, when set.
  TCustomKdDataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TCustomKdDataSet* value);

  TBeforeStatementExecuteEvent BeforeExecute;
  TAfterStatementExecuteEvent AfterExecute;
  TScriptErrorEvent OnError;

  // Runs the whole text of SQL.
  void Execute();
  // Runs the next statement of SQL (from the first, after a change of the
  // text or the end); False when there was none left.
  bool ExecuteNext();
  // Runs a file or stream, read in blocks.
  void ExecuteFile(const String& fileName);
  void ExecuteStream(TStream& stream);

  // The statement running or run last: offsets into the script (end
  // exclusive) and its first line (from 1).
  int64_t StartPos() const { return FStatement.StartPos; }
  int64_t EndPos() const { return FStatement.EndPos; }
  int StartLine() const { return FStatement.StartLine; }
  const TKdScriptStatement& CurrentStatement() const { return FStatement; }
  // The line of the last error: the line of the server's error position,
  // or the statement's first line; 0 before any error.
  int ErrorLine() const { return FErrorLine; }
  // The statements run so far by the last Execute, ExecuteFile or
  // ExecuteStream (skipped ones not counted).
  int64_t StatementCount() const { return FStatementCount; }

  TKdScriptProcessor& Processor();
  // The command component that runs the statements, made on first use.
  TCustomKdSQL& Command();

protected:
  void Notification(TComponent* component, TOperation operation) override;
  virtual TKdScriptProcessorClass GetProcessorClass() const;
  // Makes the processor of GetProcessorClass when there is none.
  void CheckProcessor();
  // A new command component (owned by the script).
  virtual std::unique_ptr<TCustomKdSQL> CreateCommand();
  // Whether the statement returns rows (to open the data set with).
  bool ReturnsRows(const String& sql) const;

private:
  void Reset();
  // Starts over on the text of SQL.
  void LoadText();
  void RunAll();
  // Runs one statement; False when the script is to stop.
  bool RunStatement();
  void ExecuteStatement(const String& sql);
  // Reads the session's string rule for the next statement.
  void AfterStatement();
  void SetErrorLine(const Exception& e);
  void BindParams(TParams& params);

  std::unique_ptr<TKdScriptProcessor> FProcessor;
  std::unique_ptr<TCustomKdSQL> FCommand;
  TCustomKdConnection* FConnection = nullptr;
  TCustomKdDataSet* FDataSet = nullptr;
  String FDelimiter = ";";
  TKdParams FParams;
  TKdScriptStatement FStatement;
  // The processor reads SQL's text as it was at this change count and
  // with this line break.
  bool FTextLoaded = false;
  uint64_t FLoadedChange = 0;
  String FLoadedLineBreak;
  int FErrorLine = 0;
  int64_t FStatementCount = 0;
};

}  // namespace zel
