// The PostgreSQL frontend/backend protocol client.
//
// TZelwire is the protocol object: one per open server connection. It owns
// the message buffer (and through it the transport), keeps what the server
// reported about itself, runs the message loop that every exchange ends in,
// and offers the operations the engine calls. TZelwire30 speaks protocol 3.0.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "Zelcharsets/Zelcharsets.h"
#include "net/PgError.h"
#include "net/PgSQLNet.h"
#include "net/VioOptions.h"
#include "net/VqVioTcp.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"

namespace zel {

// Server encoding name to code page: the first row of CodePages whose name
// equals Name without regard to letter case; 0 for an empty or unknown name.
uint32_t EncodingToCodePage(std::string_view name);
// Code page to server encoding name: the first row with exactly that code
// page; "" when none.
String CodePageToEncoding(uint32_t codePage);
// The converter between UTF-8 and the server encoding that CodePage stands
// for (by CodePageToEncoding), converting as the server does; nullptr for
// UTF-8, 0 and code pages without a name.
std::shared_ptr<const TPgCharsetConverter> ServerEncodingConverter(uint32_t codePage);
// Bytes of a server message in the encoding CodePage stands for, as UTF-8;
// bytes that do not convert are kept as they came.
String DecodeServerText(uint32_t codePage, std::string_view bytes);

enum class _TSSLMode : uint8_t {
  _smDisable = 0,
  _smRequire = 1,
  _smPrefer = 2,
  _smAllow = 3,
  _smVerifyCA = 4,
  _smVerifyFull = 5
};
inline constexpr const char* PgSSLModeNames[] = {"smDisable", "smRequire",  "smPrefer",
                                                 "smAllow",   "smVerifyCA", "smVerifyFull"};

enum class TPgProtocolState : uint8_t {
  psNone = 0,
  psError = 1,
  psAuthenticating = 2,
  psAuthenticated = 3,
  psBackendParemeters = 4,
  psIsReadyForQuery = 5,
  psStmtPreparing = 6,
  psStmtBinding = 7,
  psStmtExecuting = 8,
  psStmtFetching = 9,
  psFunctionExecuting = 10,
  psFunctionExecuted = 11,
  psCopyIn = 12
};

enum class TScramAuthType : uint8_t { stSha256 = 0, stSha256Plus = 1 };
inline constexpr const char* AuthMechanismName[] = {"SCRAM-SHA-256", "SCRAM-SHA-256-PLUS"};
inline constexpr const char* ChannelBindingFlag[] = {"n", "p=tls-server-end-point"};

inline constexpr ResString SCantCreateSSLConnection{"SCantCreateSSLConnection",
                                                    "Can't create SSL connection"};
inline constexpr ResString SCantCreateSSLConnectionViaHttp{"SCantCreateSSLConnectionViaHttp",
                                                           "Can't create SSL connection via HTTP"};
inline constexpr ResString SSSLConnectionNotAllowed{"SSSLConnectionNotAllowed",
                                                    "SSL connection is not allowed"};
inline constexpr ResString SUnencryptedDataAfterSSL{"SUnencryptedDataAfterSSL",
                                                    "Received unencrypted data after the SSL response"};
inline constexpr ResString SInvalidSSLResponse{"SInvalidSSLResponse",
                                               "Received an invalid response to the SSL negotiation: %s"};
inline constexpr ResString SScramIterationsRefused{
    "SScramIterationsRefused", "The server asked for an unacceptable SCRAM iteration count"};

// The statement kind the engine's parser assigns (only the values the
// protocol tests have a meaning here).
using TParsedSQLType = int32_t;

class TZelwire;
class TPgSQLReadStream;

// The protocol side of one statement.
class TPgSQLStatement {
public:
  TPgSQLStatement() = default;

  bool FSimpleQueryExecute = false;
  // The rows of several statements sent at once (all of one shape) are read
  // as one result.
  bool FJoinResultSets = false;
  String FStatementID;
  String FStatementName;
  String FPortalName;
  TParsedSQLType FParsedSQLType = 0;
  String FStmtType;
  int64_t FLastInsertOID = 0;
  int32_t FRowsAffected = 0;
  bool FFetchAll = true;
  int32_t FFetchSize = 0;
  int32_t FPrefetchSize = 0;
  bool FPrepared = false;
  bool FWithHold = false;
  bool FNoData = true;
  int32_t FParamsCount = 0;
  TPgSQLItemDescs FParams;
  int32_t FFieldsCount = 0;
  TPgSQLItemDescs FFields;
  TBytes FFieldNulls;
  String FFinalSQL;
  std::vector<int32_t> FParamTypes;

  // The rows read ahead of the engine (made on first use).
  TPgSQLReadStream& ReadStream();

private:
  std::shared_ptr<TPgSQLReadStream> FReadStream;
};

using TPgSQLStatementRef = std::shared_ptr<TPgSQLStatement>;

// The engine's per-value callback: Size bytes of value (-1 for NULL) to be
// read from Source, exactly.
using TFetchFieldProc = std::function<void(TPgBufferProvider& source, int32_t size, void* fetchBlock,
                                           int32_t rowNo, int32_t fieldNo)>;

// ---- rows read ahead ----

inline constexpr int32_t PgStreamPageDataSize = 65532;

// One block of 64 KiB: the bytes in use, then the data.
struct TPgStreamPage {
  int32_t Size = 0;
  uint8_t Data[PgStreamPageDataSize];
};
static_assert(sizeof(TPgStreamPage) == 65536);

inline constexpr ResString SReadPastRows{"SReadPastRows",
                                         "A value was read past the end of the fetched rows"};

// The field reader over a read stream.
class TPgStreamBufferProvider final : public TPgBufferProvider {
public:
  explicit TPgStreamBufferProvider(TPgSQLReadStream* stream) : FStream(stream) {}
  void ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) override;
  uint8_t ReadByte() override;
  uint16_t ReadWord() override;
  int16_t ReadInt16() override { return static_cast<int16_t>(ReadWord()); }
  int32_t ReadInt32() override { return FastSwap(ReadInt32NoSwap()); }
  int32_t ReadInt32NoSwap();
  int64_t ReadInt64() override;
  float ReadSingle() override;
  double ReadDouble() override;
  char ReadAnsiChar() override { return static_cast<char>(ReadByte()); }
  AnsiString ReadAnsiString() override { return ReadAnsiString(-1); }
  AnsiString ReadAnsiString(int32_t length) override;
  int32_t ReadAnsiString(void* dest, int32_t length, bool addTerminator) override;
  WideString ReadWideString() override { return ReadWideString(-1); }
  WideString ReadWideString(int32_t length) override;
  int32_t ReadWideString(void* dest, int32_t length, bool addTerminator) override;
  String ReadString(int32_t length) override;
  TBytes ReadStringAsBytes(int32_t& length) override;

private:
  TPgSQLReadStream* FStream;
};

class TPgSQLReader;

// Raw rows of one execution: each column an Int32 length (-1 for NULL) and
// its bytes, rows back to back across pages. One producer appends at the
// end (the reader thread, or the consumer itself); the consumer reads at
// the front, and pages it has passed are given back for reuse, so a stream
// fed by the reader thread holds a bounded number of pages.
class TPgSQLReadStream {
public:
  explicit TPgSQLReadStream(TPgSQLStatement* stmt);
  ~TPgSQLReadStream();
  TPgSQLReadStream(const TPgSQLReadStream&) = delete;
  TPgSQLReadStream& operator=(const TPgSQLReadStream&) = delete;

  // Drops every page but one and empties it.
  void Clear();
  // Before a fresh prefetch: stops the protocol's reader (when given) and
  // clears the stream.
  void Reset(TZelwire* protocol);
  // Strings of the values decode as the net decodes them.
  void SetClientEncoding(const TPgSQLNet& net);

  void WriteData(const uint8_t* buffer, int32_t count);
  // Count bytes received from the protocol's message buffer.
  void WriteNetData(TZelwire* protocol, int32_t count);
  // The same for the body of a row of Columns values; False when the
  // values' lengths do not fill exactly Count bytes.
  bool WriteNetRow(TZelwire* protocol, int32_t count, int32_t columns);
  // At most one row from the server; False once the execution has no more.
  bool ReadNextRow(TZelwire* protocol);
  // Reads the rest of the execution's rows; returns how many.
  int32_t PrefetchStmt(TZelwire* protocol);
  bool HasData();
  void SetIsLastRow(bool value) { FIsLastRow = value; }
  bool GetIsLastRow() const { return FIsLastRow; }
  // Hands up to Rows rows to the callback; returns how many.
  int32_t FetchStmt(TZelwire* protocol, int32_t rows, void* fetchBlock,
                    const TFetchFieldProc& fetchFieldProc);
  void FetchRow(int32_t row, void* fetchBlock, const TFetchFieldProc& fetchFieldProc);
  void ReadData(uint8_t* buffer, int32_t count) {
    if (count <= FCurrentPageSize - FCurrentPosition) {
      std::memcpy(buffer, FCurrentData + FCurrentPosition, static_cast<size_t>(count));
      FCurrentPosition += count;
      FConsumed += static_cast<uint64_t>(count);
      return;
    }
    ReadDataAcross(buffer, count);
  }
  // Pages held now, and the most held at once since the last Clear.
  size_t GetPageCount() const;
  size_t GetPeakPageCount() const;

  // The most pages a stream fed by the reader thread holds.
  static constexpr size_t MaxReadAheadPages = 32;
  // Pages passed by the consumer that are kept for reuse.
  static constexpr size_t MaxSparePages = 8;

private:
  friend class TPgStreamBufferProvider;
  friend class TPgSQLReader;
  // Waits until bytes past the consumer position are visible, the rows
  // have ended or the reader has stopped; reads a row itself when nobody
  // else will. Returns False at the end of the rows.
  bool AwaitData();
  // ReadData past the bytes of the front page seen so far.
  void ReadDataAcross(uint8_t* buffer, int32_t count);
  String Decode(const TBytes& bytes) const;
  TPgStreamPage* NewPage();
  // Wakes a consumer or a producer waiting on the stream.
  void Notify();
  // One row, as ReadNextRow; with Batched the bytes are published only at
  // a page's end, when the transport has nothing more buffered, or at the
  // end of the rows, so that a consumer that keeps up is woken once per
  // batch rather than once per row.
  bool ReadRow(TZelwire* protocol, bool batched);
  // Producer: makes the bytes written so far visible to the consumer. A
  // waiting consumer is woken at once with Wake, else once a batch has
  // gathered for it or it has waited a millisecond. True when the consumer
  // waits.
  bool Publish(bool wake);

  TZelwire* FProtocol = nullptr;
  TPgSQLStatement* FStmt;
  TPgStreamBufferProvider FBufferProvider{this};
  mutable std::mutex FListLock;
  std::condition_variable FChanged;
  std::deque<std::unique_ptr<TPgStreamPage>> FPages;
  std::vector<std::unique_ptr<TPgStreamPage>> FSpare;
  size_t FPeakPages = 1;
  // Set while the reader thread feeds the stream: the producer then waits
  // for the consumer rather than hold more than MaxReadAheadPages.
  bool FBounded = false;
  // Set while a run of the reader thread over this stream lasts, up to the
  // thread's last touch of it: the end of the rows is reported only after
  // that, since the stream may be freed at once.
  bool FFed = false;
  // Set under FListLock by a side that sleeps on FChanged: the other side
  // notifies only then.
  bool FConsumerWaiting = false;
  bool FProducerWaiting = false;
  // Under FListLock: the bytes published since the last Clear, and where
  // and since when the waiting consumer waits.
  uint64_t FPublished = 0;
  uint64_t FConsumerWaitFrom = 0;
  std::chrono::steady_clock::time_point FConsumerWaitSince;
  static constexpr uint64_t WakeBatchBytes = 4 * PgStreamPageDataSize;
  // How long the reader lets the server's packets gather once it has read
  // all that arrived.
  static constexpr int GatherMicroseconds = 200;
  // Producer side: the last page and the bytes written to it, of which
  // the page's Size (under FListLock) is the part published.
  TPgStreamPage* FWritePage = nullptr;
  int32_t FWriteSize = 0;
  bool FUseUnicode = false;
  uint32_t FEncoding = 0;
  std::shared_ptr<const TPgCharsetConverter> FConverter;
  // Consumer side: the front page's bytes seen, and the read position.
  int32_t FCurrentPageSize = 0;
  int32_t FCurrentPosition = 0;
  const uint8_t* FCurrentData = nullptr;
  uint64_t FConsumed = 0;
  std::atomic<bool> FIsLastRow{false};
};

// The protocol's background row reader: one thread, made on first use,
// that reads rows one by one into a stream while the engine fetches,
// publishing them a batch at a time.
class TPgSQLReader {
public:
  explicit TPgSQLReader(TZelwire* protocol) : FProtocol(protocol) {}
  ~TPgSQLReader();
  TPgSQLReader(const TPgSQLReader&) = delete;
  TPgSQLReader& operator=(const TPgSQLReader&) = delete;

  void Run(TPgSQLReadStream* stream);
  // Ends the reading after the row in progress; returns once the thread no
  // longer touches the connection.
  void Stop();
  bool IsStopped() const { return !FRunning.load(); }
  void WaitForStop();
  // Raises (once) an error the thread met.
  void CheckLastError();

private:
  void Execute();
  // Under FLock: the run of Stream ends.
  void FinishRun(TPgSQLReadStream* stream);

  TZelwire* FProtocol;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::thread FReadThread;
  TPgSQLReadStream* FStream = nullptr;
  std::atomic<bool> FRunning{false};
  // Written under FLock; the thread looks at it after every row.
  std::atomic<bool> FStopRequested{false};
  bool FTerminated = false;
  std::exception_ptr FLastError;
};

// ---- fast path ----

enum class TPgSQLFuncDataType : uint8_t { fdtInteger = 0, fdtBuffer = 1 };

// One argument or the result of a fast-path call. A buffer result is read
// into VPointer, which holds Capacity bytes.
struct TPgSQLFuncParam {
  bool IsNull = false;
  int32_t Size = 0;
  TPgSQLFuncDataType DataType = TPgSQLFuncDataType::fdtInteger;
  int32_t VInteger = 0;
  void* VPointer = nullptr;
  int32_t Capacity = 0;
};
using TPgSQLFuncParams = std::vector<TPgSQLFuncParam>;

inline constexpr ResString SFuncResultTooLong{
    "SFuncResultTooLong", "The function returned %d bytes, more than the %d the buffer holds"};

// The server's large-object function identifiers (0 where it has none).
struct TPgSQLLargeObjectsAPI {
  uint32_t lo_creat = 0;
  uint32_t lo_create = 0;
  uint32_t lo_open = 0;
  uint32_t lo_write = 0;
  uint32_t lo_read = 0;
  uint32_t lo_lseek = 0;
  uint32_t lo_tell = 0;
  uint32_t lo_close = 0;
  uint32_t lo_unlink = 0;
  uint32_t lo_truncate = 0;
};

// The engine's value writer for Bind: writes parameter ParamNo as Bind
// takes it (Int32 length, -1 for NULL, then the bytes in the format of
// ItemDesc.FormatCode).
using TBindParamProc = std::function<void(TPgSQLNet& dest, int32_t paramNo, TPgSQLItemDesc& itemDesc)>;

using TPgProtocolNoticeEvent = std::function<void(TPgErrors& errors)>;
using TPgProtocolNotificationEvent =
    std::function<void(const String& name, int32_t pid, const String& payLoad)>;

// The protocol lock (the engine brackets its commands with it).
class TPgSQLCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }

private:
  std::recursive_mutex FMutex;
};

// Severity words and error-code rules of server messages.
TPgSeverity StringToSeverity(std::string_view s);
TPgSeverity ErrorCodeToSeverity(std::string_view code);
void SplitErrorMsg(String& msg, TPgSeverity& severity);

// A growable byte buffer for the SCRAM messages.
class BytesBuilder {
public:
  explicit BytesBuilder(int32_t capacity);
  void Append(const TBytes& data);
  void Append(uint8_t value);
  void Append(std::string_view text);
  TBytes ToBytes() const;

private:
  TBytes FBuffer;
  int32_t FActualLength = 0;
};

class TZelwire {
public:
  TZelwire();
  virtual ~TZelwire();
  TZelwire(const TZelwire&) = delete;
  TZelwire& operator=(const TZelwire&) = delete;

  // ---- message framing and dispatch ----
  virtual void PutMsgStart(char type);
  virtual void PutMsgEnd() {}
  virtual void Flush();
  virtual bool ProcessMessage(char msgType);
  virtual int32_t GetSize() = 0;
  virtual std::unique_ptr<EPgError> ReadError(bool isError, bool useClientEncoding) = 0;
  virtual void SendStartUpMsg(const String& database, const String& userName,
                              const String& applicationName) = 0;
  virtual void AuthenticateClearText(const String& password) = 0;
  virtual void AuthenticateCrypt(const String& password) = 0;
  virtual void AuthenticateMD5(const String& userName, const String& password) = 0;
  virtual void AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) = 0;
  virtual void ReadColDescs() = 0;
  virtual void ReadNotifications() = 0;
  virtual void FetchRow(TPgSQLStatement& stmt, int32_t rowNo, void* fetchBlock,
                        const TFetchFieldProc& fetchFieldProc) = 0;
  virtual void ReadCompleteStatus();
  virtual bool IsReaderSupported() const { return false; }
  // Appends the row whose type byte was just read to Stream.
  virtual void PreFetchRow(TPgSQLStatement& stmt, TPgSQLReadStream& stream);
  TPgSQLReader& GetReader() { return *FReader; }
  // Waits at most Milliseconds until the next message is received whole,
  // so that reading it will not wait on the server (with 0, takes only what
  // the transport already holds); False when it is not (or where that
  // cannot be told).
  virtual bool AwaitNextMessage(int32_t /*milliseconds*/) { return false; }
  // Whether AwaitNextMessage can tell (messages carry their lengths).
  virtual bool FramesMessages() const { return false; }
  virtual void CloseStmt(const TPgSQLStatementRef& stmt);
  virtual void ExecuteStmt(const TPgSQLStatementRef& stmt, const String& sql, TParsedSQLType parsedSQLType);
  virtual void Ping(bool processResponse) = 0;
  virtual int32_t FetchStmt(const TPgSQLStatementRef& stmt, int32_t rows, int32_t prefetchedRows,
                            void* fetchBlock, const TFetchFieldProc& fetchFieldProc);
  virtual void ReExecuteStmt(const TPgSQLStatementRef& stmt);
  // The extended query; the base answers each with an assertion failure.
  virtual void PrepareStmt(const TPgSQLStatementRef& stmt, const String& sql, TParsedSQLType parsedSQLType,
                           const std::vector<int32_t>& paramTypes);
  virtual void UnPrepareStmt(const TPgSQLStatementRef& stmt);
  virtual void BindPreparedStmt(const TPgSQLStatementRef& stmt, const TBindParamProc& bindParamProc);
  virtual void ExecutePreparedStmt(const TPgSQLStatementRef& stmt);
  virtual void BindExecutePreparedStmt(const TPgSQLStatementRef& stmt, const TBindParamProc& bindParamProc,
                                       bool isCursor);
  // COPY FROM STDIN data, in state psCopyIn: the caller writes one block
  // into Net between Begin and End; PutCopyEnd ends the data.
  virtual void BeginCopyDataBlock(TPgSQLNet*& net);
  virtual void EndCopyDataBlock();
  virtual void PutCopyEnd();
  // Abandons the COPY: what is written and not sent is dropped, the server
  // is told Reason and discards the rows it has; the session returns to
  // idle. The server's answer (the failure it reports back) is raised.
  virtual void PutCopyFail(const String& reason);
  virtual void CallServerFunc(uint32_t funcOID, const TPgSQLFuncParams& params, TPgSQLFuncParam& result) = 0;

  // ---- life cycle ----
  void Init();
  void Finalize();
  // Stops the reader thread; the most derived destructor calls it, since
  // the thread calls this object's virtual operations.
  void StopReaderForDestruction() noexcept;
  void Reset();
  TPgSQLCriticalSection& Lock();
  void Unlock();

  // ---- connection ----
  void SetSSLOptions(_TSSLMode sslMode, const std::shared_ptr<TVqIOHandler>& ioHandler,
                     const std::shared_ptr<THttpOptions>& httpOptions,
                     const std::shared_ptr<TProxyOptions>& proxyOptions,
                     const std::shared_ptr<TSSLOptions>& sslOptions);
  // ConnectionTimeout in seconds bounds the whole start-up (0: no limit).
  void Connect(const String& server, int32_t port, int32_t connectionTimeout, const String& database,
               const String& userName, const String& password, const String& applicationName,
               TIPVersion ipVersion);
  void Disconnect();
  // Thread-safe: may be called while another thread runs the message loop.
  void RequestCancel();
  int32_t GetBackendPID() const { return FProcessID; }
  String GetServerParameter(const String& name) const;
  void SetTimeout(int32_t value);
  void SetUseUnicode(bool value);
  void SetClientEncoding(uint32_t encoding);
  void SetMessagesCharset(const String& value);
  void SetImmediateNotices(bool value) { FImmediateNotices = value; }

  // ---- message loop ----
  void ProcessMessageQueue(char requiredResponse, bool whileEqual, bool wait);
  // Thread-safe: ends a loop waiting with Wait True on another thread.
  void TerminateMessageLoop();
  [[noreturn]] void RaiseError(const String& msg);
  [[noreturn]] void RaiseError(std::unique_ptr<EPgError> error);
  void SetProtocolState(TPgProtocolState state, const TPgSQLStatementRef& stmt = nullptr);
  TPgProtocolState GetProtocolState() const { return FProtocolState; }

  // ---- statements ----
  void InternalExecuteStmt(const TPgSQLStatementRef& stmt, const String& sql, bool waitForResponse);
  static String GenerateFetchCall(const String& name, bool fetchAll, int32_t rows);
  String GenerateStmtID();
  static String GetStatementName(const String& stmtID) { return "PRSTMT" + stmtID; }
  static String GetPortalName(const String& stmtID) { return "PORTAL" + stmtID; }
  // The statement's own arrays, shared: the format codes the engine writes
  // into them are the ones the bind sends.
  void DescribeParams(TPgSQLStatement& stmt, TPgSQLItemDescs& params) const { params = stmt.FParams; }
  void DescribeFields(TPgSQLStatement& stmt, TPgSQLItemDescs& fields) const { fields = stmt.FFields; }
  int64_t LastInsertOID(const TPgSQLStatement& stmt) const { return stmt.FLastInsertOID; }
  int32_t GetRowsAffected(const TPgSQLStatement& stmt) const { return stmt.FRowsAffected; }
  void SetRowsAffected(TPgSQLStatement& stmt, int32_t value) const { stmt.FRowsAffected = value; }
  String StatementType(const TPgSQLStatement& stmt) const { return stmt.FStmtType; }
  bool RowsReturn(const TPgSQLStatement& stmt) const;
  bool NoData(const TPgSQLStatement& stmt) const { return stmt.FNoData; }
  bool HasMoreResultSets() const { return FHasMoreResultSets; }
  bool IsVoidFunc(const TPgSQLStatement& stmt) const;

  // ---- fast path and large objects ----
  int32_t CallServerFuncInt(uint32_t funcOID, const std::vector<int32_t>& params);
  void CheckLargeObjectsAPI();
  const TPgSQLLargeObjectsAPI* GetLargeObjectsAPI() const { return FLargeObjectsAPI.get(); }
  uint32_t lo_create(int32_t mode);
  int32_t lo_open(uint32_t objOID, int32_t mode);
  int32_t lo_write(int32_t handle, const void* buffer, int32_t count);
  int32_t lo_read(int32_t handle, void* buffer, int32_t count);
  int32_t lo_lseek(int32_t handle, int32_t offset, int32_t origin);
  int32_t lo_tell(int32_t handle);
  int32_t lo_close(int32_t handle);
  int32_t lo_unlink(uint32_t objOID);
  int32_t lo_truncate(int32_t handle, int32_t length);

  // ---- authentication ----
  void Authenticate(const String& userName, const String& password);
  static TBytes CalMD5PasswordHash(const String& userName, const String& password, const TBytes& salt);

  // Fields the engine reads (and a few it writes before Connect).
  String FServerVersionFull;
  String FServerVersion;
  int32_t FMajorServerVersion = 0;
  int32_t FMinorServerVersion = 0;
  bool FIsRedshiftServer = false;
  bool FIsQuestDBServer = false;
  TPgProtocolNoticeEvent FOnNotice;
  TPgProtocolNotificationEvent FOnNotification;

  TPgSQLNet* GetNet() const { return FNet.get(); }
  // The TLS transport of the connection, or nullptr when it is not on TLS.
  TVqVioHandler* GetSecureVio() const;
  const TStringList& GetServerDefaults() const { return FServerDefaults; }
  int32_t GetCancelKey() const { return FKey; }
  uint8_t GetTransactionStatus() const { return FtxnStatus; }

protected:
  void StartConnection(bool trySSL, const String& database, const String& userName,
                       const String& applicationName);
  std::unique_ptr<TVqVio> CreateVio(TVqVio::TDeadline deadline);
  void TryToInitiateSSL(TPgSQLNet& net);
  void RequestServerVersion();
  // Drops an error or notice list left pending by a loop that ended in an
  // exception, and the transport when the connection cannot be used further.
  void AbandonLoop(bool closeConnection);
  // The dispatch of the message types both protocol versions share.
  bool DispatchMessage(char msgType);
  // Releases (closes) the transport.
  void DropTransport();
  // Reads past the rows of the active statement that nobody fetched, to the
  // end of its exchange, so that the next exchange starts on a message
  // boundary.
  void SkipPendingRows();
  // The next message's type byte; what a handler left of the previous
  // message is skipped first.
  char ReadMsgType();
  // Checks a length word read for a message of Type and bounds the reads of
  // its body; returns the length.
  int32_t CheckSize(int32_t length, char type);

  String FServer;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FKey = 0;
  int32_t FProcessID = 0;
  TStringList FServerDefaults;
  uint32_t FMessagesEncoding = 0;
  uint64_t FStmtCounter = 0;
  std::atomic<bool> FTerminated{false};
  // Syncs sent by terminate requests whose ReadyForQuery no loop has read
  // yet: a loop that meets one reads on to its own answer.
  std::atomic<int> FPendingSyncs{0};
  bool ConsumePendingSync();
  // Set while an execution fetched in blocks outside a transaction block
  // waits for its Sync: a Sync after each block would end the implicit
  // transaction and with it the portal, so the blocks are sent with Flush
  // and the Sync goes out once the rows end (or an error ends them).
  bool FSyncOwed = false;
  void SendOwedSync();
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  String FMessagesCharset;
  std::unique_ptr<TPgBufferProvider> FBufferProvider;
  TPgSQLCriticalSection FLock;
  std::unique_ptr<TPgSQLNet> FNet;
  std::unique_ptr<TPgSQLReader> FReader;
  std::unique_ptr<TPgSQLLargeObjectsAPI> FLargeObjectsAPI;
  TPgProtocolState FProtocolState = TPgProtocolState::psNone;
  TPgSQLStatementRef FActiveStmt;
  bool FHasMoreResultSets = false;
  std::unique_ptr<EPgError> FActiveError;
  std::unique_ptr<TPgErrors> FActiveNotices;
  bool FImmediateNotices = false;
  std::weak_ptr<TVqIOHandler> FIOHandler;
  std::weak_ptr<THttpOptions> FHttpOptions;
  std::weak_ptr<TProxyOptions> FProxyOptions;
  std::weak_ptr<TSSLOptions> FSSLOptions;
  std::weak_ptr<TSSHOptions> FSSHOptions;
  _TSSLMode FSSLMode = _TSSLMode::_smDisable;
  uint8_t FtxnStatus = 0;
  // While Connect runs: the moment the start-up must be done by.
  TVqVio::TDeadline FConnectDeadline;
  // The type byte of the message being read (for its length limit).
  char FCurrentMsgType = 0;
  // Serialises writers from other threads (terminate, cancel) with the
  // loop's own writes.
  std::mutex FWriteLock;
};

class TZelwire30 : public TZelwire {
public:
  TZelwire30() = default;
  ~TZelwire30() override;

  void PutMsgStart(char type) override;
  void PutMsgEnd() override;
  bool ProcessMessage(char msgType) override;
  int32_t GetSize() override;
  std::unique_ptr<EPgError> ReadError(bool isError, bool useClientEncoding) override;
  void SendStartUpMsg(const String& database, const String& userName, const String& applicationName) override;
  void AuthenticateClearText(const String& password) override;
  void AuthenticateCrypt(const String& password) override;
  void AuthenticateMD5(const String& userName, const String& password) override;
  void AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) override;
  void ReadColDescs() override;
  void ReadNotifications() override;
  void FetchRow(TPgSQLStatement& stmt, int32_t rowNo, void* fetchBlock,
                const TFetchFieldProc& fetchFieldProc) override;
  bool IsReaderSupported() const override { return true; }
  void PreFetchRow(TPgSQLStatement& stmt, TPgSQLReadStream& stream) override;
  bool AwaitNextMessage(int32_t milliseconds) override;
  bool FramesMessages() const override { return true; }
  void SkipFailedRow();
  void CallServerFunc(uint32_t funcOID, const TPgSQLFuncParams& params, TPgSQLFuncParam& result) override;
  void Ping(bool processResponse) override;
  int32_t FetchStmt(const TPgSQLStatementRef& stmt, int32_t rows, int32_t prefetchedRows, void* fetchBlock,
                    const TFetchFieldProc& fetchFieldProc) override;
  void CloseStmt(const TPgSQLStatementRef& stmt) override;
  void ReExecuteStmt(const TPgSQLStatementRef& stmt) override;
  void PrepareStmt(const TPgSQLStatementRef& stmt, const String& sql, TParsedSQLType parsedSQLType,
                   const std::vector<int32_t>& paramTypes) override;
  void UnPrepareStmt(const TPgSQLStatementRef& stmt) override;
  void BindPreparedStmt(const TPgSQLStatementRef& stmt, const TBindParamProc& bindParamProc) override;
  void ExecutePreparedStmt(const TPgSQLStatementRef& stmt) override;
  void BindExecutePreparedStmt(const TPgSQLStatementRef& stmt, const TBindParamProc& bindParamProc,
                               bool isCursor) override;
  void BeginCopyDataBlock(TPgSQLNet*& net) override;
  void EndCopyDataBlock() override;
  void PutCopyEnd() override;
  void PutCopyFail(const String& reason) override;

  // The messages of the extended query.
  void ParseCommand(const String& name, const String& sql, const std::vector<int32_t>& paramTypes);
  void DescribeCommand(const String& name);
  void BindCommand(const String& statementName, const String& portalName, const TPgSQLItemDescs& fields,
                   TPgSQLItemDescs& params, int32_t paramsCount, const TBindParamProc& bindParamProc);
  void ExecuteCommand(const String& portalName, int32_t maxRows);
  void ClosePortalCommand(const String& name);
  void CloseStatementCommand(const String& name);
  void SyncCommand();
  void HoldCommand();
  // Sends what is written with a Sync (Flush) and reads up to the first
  // stop of the message loop.
  void Sync();
  void Hold();

  // SCRAM's primitives (byte arrays in and out).
  static TBytes CalcSHA256Hash(const TBytes& data);
  static TBytes CalcHMAC(const TBytes& key, const TBytes& data);
  // With a Deadline, a computation still running at that moment ends in the
  // time-out error: the connect time-out bounds the key derivation as well.
  static TBytes CalcPBKDF2(const TBytes& password, const TBytes& salt, int32_t iterations, int32_t keyLength,
                           TVqVio::TDeadline deadline = std::nullopt);
  // Iteration counts above this are refused (a guard against a server that
  // would keep the client computing).
  static constexpr int64_t MaxScramIterations = 10000000;

  // The client nonce of the next SCRAM exchange; tests may replace it.
  std::function<String()> FNonceSource;

private:
  void ReadParamDescs();
  void ReadCopyInResponse();
  // The statement's names made from a fresh identifier.
  void NameStatement(TPgSQLStatement& stmt);
  // Ends the messages of an execution with Sync, or with Flush while the
  // statement's portal must outlive this block (see FSyncOwed), and reads
  // up to the first stop of the message loop.
  void SendExecution(const TPgSQLStatement& stmt);
  // Closes portal and statement of an extended statement whose rows ended.
  void CloseNames(TPgSQLStatement& stmt);
  // Reads the next 'R' message's data after its request code.
  TBytes AwaitScramReply();
};

// Protocol 2.0: messages without length words, text rows with a null
// bitmap, a fixed-width start-up packet, and the simple query only.
class TZelwire20 : public TZelwire {
public:
  TZelwire20() = default;
  ~TZelwire20() override;

  bool ProcessMessage(char msgType) override;
  int32_t GetSize() override { return 0; }
  std::unique_ptr<EPgError> ReadError(bool isError, bool useClientEncoding) override;
  void SendStartUpMsg(const String& database, const String& userName, const String& applicationName) override;
  void AuthenticateClearText(const String& password) override;
  void AuthenticateCrypt(const String& password) override;
  void AuthenticateMD5(const String& userName, const String& password) override;
  void AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) override;
  void ReadColDescs() override;
  void ReadNotifications() override;
  void FetchRow(TPgSQLStatement& stmt, int32_t rowNo, void* fetchBlock,
                const TFetchFieldProc& fetchFieldProc) override;
  void PreFetchRow(TPgSQLStatement& stmt, TPgSQLReadStream& stream) override;
  bool IsReaderSupported() const override { return true; }
  void Ping(bool processResponse) override;
  void CallServerFunc(uint32_t funcOID, const TPgSQLFuncParams& params, TPgSQLFuncParam& result) override;
  void EndCopyDataBlock() override;
  void PutCopyEnd() override;

private:
  void SendPassword(const TBytes& password);
  // The null bitmap of the row, then each column's length (-1 for NULL).
  int32_t ReadFieldLength(const TPgSQLStatement& stmt, int32_t i);
  // After a value the client could not take: the rest of that value and the
  // row's later columns are read past, then the next message's type.
  void SkipFailedRow(const TPgSQLStatement& stmt, int32_t failed);
};

// A small reader for the protocol's own queries: every value as text.
class TPgSQLResultSet {
public:
  explicit TPgSQLResultSet(TZelwire* protocol) : FProtocol(protocol) {}
  void Open(const String& sql);
  String GetValue(int32_t fieldNo, int32_t recordNo) const;
  int32_t GetRecordsCount() const { return FRecordsCount; }
  int32_t GetFieldsCount() const { return FFieldsCount; }

private:
  TZelwire* FProtocol;
  TStringList FValues;
  int32_t FRecordsCount = 0;
  int32_t FFieldsCount = 0;
};

}  // namespace zel
