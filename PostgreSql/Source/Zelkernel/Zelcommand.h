// The engine command: one SQL text with its parameters, run on an engine
// connection. Named parameters (":name") become PostgreSQL's positional
// placeholders ($1, $2, ...); the statement is classified, then sent either
// as a simple query with the values written into the text as SQL literals,
// or through the extended protocol (Parse, Describe, Bind, Execute) with the
// values bound in text or binary format.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Zelkernel/Zelsqlinfo.h"
#include "Zelwire/Zelwire.h"
#include "access/ObjectTypes.h"
#include "access/VqAccess.h"
#include "access/VqSQLInfo.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

enum class TProtocolVersion : uint8_t { pv20 = 0, pv30 = 1, pvAuto = 2 };

// Property ids of the command (below 1000 the layer's).
inline constexpr int prRowsAffected = 9;
inline constexpr int prIsReturning = 32;
inline constexpr int prLastInsertOID = 35;
inline constexpr int prCommandTimeout = 89;
inline constexpr int prSimpleQueryExecute = 1009;
inline constexpr int prOIDAsInt = 1010;
inline constexpr int prUseParamTypes = 1027;
inline constexpr int prDistinctParams = 1032;
inline constexpr int prForceProtocol = 1041;
inline constexpr int prUseSimpleProtocol = 1042;

class TPgSQLConnection;
class TPgSQLRecordSet;
class TZellexer;

// A routine as the catalog describes it.
struct TProcParamsInfo {
  uint32_t RetTypeOID = 0;
  bool IsReturnSet = false;
  std::vector<uint32_t> TypeOIDs;
  std::vector<String> Modes;  // "i", "o", "b", "v", "t"; empty when all are inputs
  std::vector<String> Names;
  String Schema;
  // Read in the same catalog row, so that the call names the routine that
  // was described: its name, whether it is a procedure, and each
  // argument's type as the server writes it.
  String Name;
  bool IsProcedure = false;
  std::vector<String> TypeNames;
};

// Whether a result column of fieldDataType may fill an output parameter of
// paramDataType.
bool CheckTypeCorrespondence(uint16_t paramDataType, uint16_t fieldDataType);

class TPgSQLCommand : public TVqCommand {
public:
  TPgSQLCommand();
  ~TPgSQLCommand() override;

  // ---- text and parameters ----
  void ParseSQL() override;
  // The final SQL of SQL; Params receives the parameters found when the
  // parameter scan is on.
  String ParseSQL(const String& sql, TParamDescs& params, const String& renamePrefix);
  // The kind of the text set last (ParseSQL has classified it already).
  void ParseSQLType() override;
  uint8_t ParseSQLType(const String& sql) override;
  // The kind, or 3 while the command works on a cursor it did not open.
  uint8_t GetParsedSQLType() const;
  void SplitParams();
  void ResetParams();
  String GetFinalSQL() const;
  // The final text with every placeholder replaced by its value as an SQL
  // literal (for the simple query protocol).
  String GetFinalSQLWithParamValues() const;
  // The select list of the final SQL, each column's table index resolved
  // against tablesInfo.
  std::unique_ptr<TVqColumnsInfo> GetColumnsInfo(const TVqTablesInfo& tablesInfo) const;
  std::unique_ptr<TParamDesc> CreateParamDesc() override { return std::make_unique<TPgSQLParamDesc>(); }
  const TSQLInfo& GetSQLInfo() const override { return PgSQLInfo(); }

  bool SetProp(int id, const Variant& value) override;
  bool GetProp(int id, Variant& value) const override;

  // ---- preparation and execution ----
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override;
  void Execute(int iters = 1, int offset = 0) override;
  void Close() override;
  void BreakExec() override;
  void SetConnection(TVqConnection* connection) override;
  uint8_t GetCursorState() const override;
  void SetCursorState(uint8_t value) override;

  bool NativeCursor() const { return FCursorRef == FCursor; }
  bool UseSimpleProtocol() const;
  uint16_t GetFormatCode(uint16_t dataType, int32_t typeModifier, int32_t scale, bool isColumn) const;
  bool IsCursor() const;
  bool RowsReturn() const;
  bool NeedFetchConnection() const;
  bool NeedReader() const;
  void PrepareFetchConnection();
  void ReleaseFetchConnection(bool rollback);
  // The connection and protocol the statement runs on.
  TPgSQLConnection* GetUsedConnection() const { return FUsedConnection; }
  TZelwire* GetProtocol() const;
  // The connected engine connection; raises when there is none.
  TPgSQLConnection* GetPgConnection() const;
  TPgCursor* GetCursorRef() const { return FCursorRef; }

  // ---- cursors the statement returned ----
  TPgCursor* GetCursor() const { return FCursorRef; }
  // Works on value (one reference kept while installed), or again on the
  // command's own cursor for nullptr.
  void SetCursor(TPgCursor* value);
  // The first cursor the output parameters returned (nullptr for none);
  // GetNextCursor hands out the following ones, then nullptr.
  TPgCursor* GetFirstCursor();
  TPgCursor* GetNextCursor();

  // ---- stored routines ----
  // The call of routine name ("schema.name", optionally ":overload", 1 the
  // first): sets the texts and the kind (CALL for a procedure on 11 and
  // later, else SELECT), and with needDescribe first replaces the
  // parameters by the routine's arguments. Answers the text with named
  // parameters.
  String CreateProcCall(const String& name, bool needDescribe, bool isQuery) override;
  bool ForceCreateSPParams() const override { return true; }
  bool IsProcedure(const String& name, int overload);
  void InitProcParams(const String& name, int overload);
  // Overload overload (1 the first) of schema.name, in the catalog's fixed
  // order; raises SStoredProcNotFound when there is none.
  void GetProcParamsInfo(const String& schema, const String& name, int overload, TProcParamsInfo& info);
  void MakeSPParam(const String& name, uint32_t typeOID, char mode);
  // Whether the executed statement's result carries output-parameter values.
  bool OutParamsReturn() const;
  // Copies them into the output parameters.
  void ReadOutParams();

  // ---- batches ----
  // Runs rows offset..offset+iters-1 of the parameters' arrays in blocks,
  // each block one text on the batch command.
  void ExecuteBatch(int iters, int offset) override;
  void InternalExecuteBatch(int iters, int offset) override;
  bool IsValidBatchSQL() const override;
  // The rows of one block: at most 65535 placeholders in its text.
  int GetBatchIters(int iters) const;
  // The text of one block of iters rows from row offset: the statement once
  // per row, or one INSERT whose VALUES list carries every row.
  String GetBatchSQL(bool inlineValues, int iters, int offset) const;
  // The batch command whose last block left RETURNING rows for the record
  // set (nullptr when the last run left none); taking it clears it.
  TPgSQLCommand* TakeBatchRowsSource() { return std::exchange(FBatchRowsSource, nullptr); }
  void SetRecordSet(TPgSQLRecordSet* recordSet) { FRecordSet = recordSet; }
  TPgSQLRecordSet* GetRecordSet() const { return FRecordSet; }

  TPgSQLConnection* FConnection = nullptr;
  TPgSQLConnection* FUsedConnection = nullptr;
  TPgSQLRecordSet* FRecordSet = nullptr;
  int32_t FCommandTimeout = 0;
  bool FOIDAsInt = false;
  bool FFieldsAsText = false;
  bool FUseParamTypes = false;
  bool FDistinctParams = true;
  bool FExplicitlyPrepared = false;
  TPgCursor* FCursor = nullptr;
  TPgCursor* FCursorRef = nullptr;
  TPgCursor* FNextCursorRef = nullptr;
  bool FNativePreparation = false;
  TProtocolVersion FForcedProtocol = TProtocolVersion::pvAuto;
  bool FUseSimpleProtocol = false;
  int64_t FLastInsertOID = 0;
  std::vector<TParamDesc*> FBindParamRefs;
  int FBindParamsCount = 0;
  int FOutParamsCount = 0;
  int FLeftmostBracket = 0;
  int FRightmostBracket = 0;
  // The statements the engine sends on its own (session settings,
  // transaction control): they never open the internal transaction.
  bool FEngineStatement = false;

protected:
  void InternalPrepare();
  void PerformPrepare(const String& sql, uint8_t parsedSQLType, const std::vector<int32_t>& paramTypes);
  void PerformUnprepare();
  void InternalUnprepare();
  void DescribeParams();
  void DescribeFields();
  void InternalExecute();
  void PerformBindExecute();
  void CallbackBindParamValue(TPgSQLNet& dest, int32_t paramNo, TPgSQLItemDesc& itemDesc);
  void PerformClosePortal();
  void UpdateRowsAffected();
  void CheckConnection() const;
  TZelwire* LockProtocol();
  static void UnlockProtocol(TZelwire* protocol);
  // A server error through the used connection's error hook.
  [[noreturn]] void RaiseServerError(const EPgError& e);
  // Reads and drops the rows a stand-alone execution leaves unread, so that
  // the errors of the whole text are this statement's.
  void SkipRows();
  void HandleExecuteFailure(uint8_t savedState, bool wasUnprepared);
  // The parameter of placeholder item index (by position when the item
  // names none).
  TParamDesc* ParamOfItem(size_t index) const;
  // A value for the text of a simple query: "null" for a NULL or a cursor,
  // else the literal (a blank before a negative number after a "-").
  void AppendInlineValue(String& dest, const TParamDesc& param, int row) const;
  // Whether the VALUES list holds every placeholder of the statement, so
  // that the multi-row form carries each row's values.
  bool HasBatchValuesList() const;
  // Writes one Bind value (framed, -1 for NULL) of the type the server gave
  // the placeholder.
  void BindValue(TPgSQLNet& dest, const Variant& value, uint16_t dataType, uint16_t subDataType,
                 TObjectType* objectType, bool useBinaryFormat) const;

private:
  int ParseStatement(TZellexer& lexer, String& builder, TParamDescs& params, bool inBrackets);
  int ParseSquareBrackets(TZellexer& lexer, String& builder, TParamDescs& params);
  void ParseParam(String& builder, TParamDescs& params, String name);
  int IndexOfParam(const TParamDescs& params, const String& name) const;
  const TPgSQLStatementRef& Statement() const;
  // A parameter's value of one row as an SQL literal.
  String InlineValue(const TParamDesc& param, int row) const;

  // Parsing state: the nesting of square brackets, and the last lexeme
  // that was neither blank nor comment.
  int FSquareDepth = 0;
  int FLastSignificant = 0;
  // The row of the parameters' arrays the current run takes its values from.
  int FExecuteRow = 0;
  TPgSQLCommand* FBatchRowsSource = nullptr;
  // The routine InitProcParams described last, with the overload asked for.
  struct TProcArg {
    String Param;     // the parameter's name
    String TypeName;  // the argument's type as the server writes it ("" for a pseudo-type)
    bool Variadic = false;
  };
  struct TDescribedProc {
    String Name;
    int Overload = 0;
    TProcParamsInfo Info;
    std::vector<TProcArg> Args;
  };
  std::unique_ptr<TDescribedProc> FDescribedProc;
  // Resolves name (with its schema, or the search path) and reads overload.
  void LookUpRoutine(const String& name, int overload, TProcParamsInfo& info);
};

}  // namespace zel
