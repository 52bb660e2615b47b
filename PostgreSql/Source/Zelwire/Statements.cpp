// The start-up message, simple-query execution, result columns, rows and
// command completion.
#include <charconv>

#include "Zelmessages/Zelmessages.h"
#include "Zelwire/Zelwire.h"

namespace zel {

namespace {

// Only the letters a to z are folded, whatever the locale, so all other bytes must match exactly.
// The length test comes first because the loop indexes both views with one counter.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// from_chars leaves v at 0 when the text has no leading number or the number does not fit T, so
// bad input gives 0 instead of an error. It stops at the first other character: "12 x" gives 12,
// while " 12" gives 0 because leading spaces are not skipped.
template <class T>
T DecimalOr0(std::string_view s) {
  T v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

TBytes Utf8Bytes(const String& s) { return TBytes(s.begin(), s.end()); }

}  // namespace

void TZelwire30::SendStartUpMsg(const String& database, const String& userName,
                                const String& applicationName) {
  // The start-up message has no type byte before its length, so the size block is opened directly
  // instead of through PutMsgStart.
  FNet->EnterSizeBlock();
  FNet->WriteInt32(196608);
  FNet->WriteStringAsBytes(Utf8Bytes("user"));
  FNet->WriteStringAsBytes(Utf8Bytes(userName));
  FNet->WriteStringAsBytes(Utf8Bytes("database"));
  FNet->WriteStringAsBytes(Utf8Bytes(database));
  if (!applicationName.empty()) {
    FNet->WriteStringAsBytes(Utf8Bytes("application_name"));
    FNet->WriteStringAsBytes(Utf8Bytes(applicationName));
  }
  // A lone zero byte stands where the next parameter name would begin and ends the list of name
  // and value pairs.
  FNet->WriteByte(0);
  FNet->LeaveSizeBlock(true);
  Flush();
}

// ---- simple query ----

String TZelwire::GenerateStmtID() {
  // The object's address keeps the names of two live protocol objects in one process apart, and
  // the counter separates the names made by one object. The leading letters let the name stand
  // unquoted in DECLARE, FETCH and CLOSE.
  String id = "ST" + std::to_string(reinterpret_cast<uintptr_t>(this)) + std::to_string(FStmtCounter);
  ++FStmtCounter;  // wraps to 0 after the largest value
  return id;
}

String TZelwire::GenerateFetchCall(const String& name, bool fetchAll, int32_t rows) {
  if (fetchAll) return "FETCH ALL FROM " + name;
  return "FETCH FORWARD " + std::to_string(rows) + " FROM " + name;
}

// Reads away the rows a previous statement left on the connection. FetchRow without a callback
// drops the row body, and ProcessMessageQueue then moves on to the next message, which is what can
// change the state and end the loop.
void TZelwire::SkipPendingRows() {
  while (FProtocolState == TPgProtocolState::psStmtFetching && FActiveStmt) {
    // This reference keeps the statement alive through the pass even if processing the queue
    // replaces FActiveStmt.
    TPgSQLStatementRef stmt = FActiveStmt;
    FetchRow(*stmt, 0, nullptr, nullptr);
    ProcessMessageQueue(0, false, false);
  }
}

void TZelwire::InternalExecuteStmt(const TPgSQLStatementRef& stmt, const String& sql, bool waitForResponse) {
  // Must come before SetProtocolState, since the skipping depends on the old state and the old
  // active statement.
  SkipPendingRows();
  SetProtocolState(TPgProtocolState::psStmtExecuting, stmt);
  // FetchStmt looks at this flag to ask for the next batch with a FETCH command, and CloseStmt to
  // decide whether to send CLOSE.
  stmt->FSimpleQueryExecute = true;
  PutMsgStart('Q');
  FNet->WriteString(sql);
  PutMsgEnd();
  Flush();
  if (waitForResponse) ProcessMessageQueue(0, false, false);
}

void TZelwire::ExecuteStmt(const TPgSQLStatementRef& stmt, const String& sql, TParsedSQLType parsedSQLType) {
  String finalSQL;
  stmt->FStatementID.clear();
  // For type 3 the text is itself a cursor name, so only a FETCH from it is sent. Type 2 without
  // FFetchAll is wrapped in a generated cursor, and its DECLARE and first FETCH travel in one
  // query. Everything else is sent unchanged, with FStatementID left empty.
  if (parsedSQLType == 3) {
    stmt->FStatementID = sql;
  } else if (parsedSQLType == 2 && !stmt->FFetchAll) {
    stmt->FParsedSQLType = 2;
    stmt->FStatementID = GenerateStmtID();
    // The line break before the semicolon keeps a trailing "--" comment in the caller's SQL from
    // swallowing the semicolon and the FETCH appended after it.
    finalSQL = "DECLARE " + stmt->FStatementID + " CURSOR " + (stmt->FWithHold ? "WITH HOLD " : "") + "FOR " +
               sql + "\r\n;";
  }
  if (!stmt->FStatementID.empty())
    finalSQL +=
        GenerateFetchCall(stmt->FStatementID, stmt->FFetchAll, stmt->FFetchSize + stmt->FPrefetchSize);
  else
    finalSQL = sql;
  InternalExecuteStmt(stmt, finalSQL, true);
}

int32_t TZelwire::FetchStmt(const TPgSQLStatementRef& stmt, int32_t rows, int32_t prefetchedRows,
                            void* fetchBlock, const TFetchFieldProc& fetchFieldProc) {
  FHasMoreResultSets = false;
  // The count starts at the rows already in the block and also serves as the row index, so with 3
  // prefetched rows the first one read here goes to row 3. Both rows and the result include the
  // prefetched ones.
  int32_t count = prefetchedRows;
  if (FProtocolState != TPgProtocolState::psStmtFetching) {
    if (stmt->FFetchAll) return count;
    if (stmt->FSimpleQueryExecute)
      InternalExecuteStmt(
          stmt, GenerateFetchCall(stmt->FStatementID, false, stmt->FFetchSize + stmt->FPrefetchSize), true);
    else
      ExecutePreparedStmt(stmt);
  }
  while (count < rows && FProtocolState == TPgProtocolState::psStmtFetching) {
    ZEL_ASSERT(stmt == FActiveStmt);
    try {
      FetchRow(*stmt, count, fetchBlock, fetchFieldProc);
    } catch (const EPgError& e) {
      // A row that disagrees with its frame leaves the rest of the answer
      // unread: the next command would take it for its own.
      if (e.IsFatalError()) AbandonLoop(true);
      throw;
    }
    ++count;
    ProcessMessageQueue(0, false, false);
    // Rows of a following result set are kept out of this block unless the statement joins its
    // result sets, in which case the flag is cleared and the loop goes on filling.
    if (FHasMoreResultSets) {
      if (!stmt->FJoinResultSets) break;
      FHasMoreResultSets = false;
    }
  }
  // Without FFetchAll, a count other than the one asked for marks the end. With batches of 25, a
  // cursor of 50 rows gives 25, 25 and 0, and only the third call sets FNoData.
  if (stmt->FFetchAll)
    stmt->FNoData = !(FProtocolState == TPgProtocolState::psStmtFetching && !FHasMoreResultSets);
  else
    stmt->FNoData = count != rows;
  return count;
}

void TZelwire::CloseStmt(const TPgSQLStatementRef& stmt) {
  if (stmt->FStatementID.empty() || !stmt->FSimpleQueryExecute) return;
  try {
    // A separate statement takes the answer to CLOSE, because ReadCompleteStatus would otherwise
    // overwrite the command type and row count of the one being closed. Errors are dropped, so
    // closing a cursor the server no longer has does not fail the caller.
    auto closer = std::make_shared<TPgSQLStatement>();
    InternalExecuteStmt(closer, "CLOSE " + stmt->FStatementID, true);
  } catch (...) {
  }
}

bool TZelwire::RowsReturn(const TPgSQLStatement& stmt) const {
  return stmt.FFieldsCount >= 1 || stmt.FParsedSQLType == 2 || stmt.FParsedSQLType == 13;
}

bool TZelwire::IsVoidFunc(const TPgSQLStatement& stmt) const {
  // The length is tested before FFields[0] is touched, so a statement without a description is
  // answered with false.
  return stmt.FFieldsCount == 1 && stmt.FFields.Length() == 1 && stmt.FFields[0].TypeOid == 2278;
}

void TZelwire::ReadCompleteStatus() {
  GetSize();
  if (FProtocolState == TPgProtocolState::psFunctionExecuting) return;
  String tag = FNet->ReadString(-1);
  if (!FActiveStmt) return;
  TPgSQLStatement& stmt = *FActiveStmt;
  // For "INSERT 0 5", p1 is 6 and p2 is 8: the OID is read from between them, then p1 moves to 8
  // so that the count below reads "5". For "UPDATE 3" there is no second space and the count
  // follows p1 directly.
  size_t p1 = tag.find(' ');
  size_t p2 = p1 == String::npos ? String::npos : tag.find(' ', p1 + 1);
  if (p1 == String::npos) p1 = tag.size();
  String word = tag.substr(0, p1);
  stmt.FStmtType = word;
  if (SameTextAscii(word, "INSERT")) {
    size_t end = p2 == String::npos ? tag.size() : p2;
    stmt.FLastInsertOID =
        p1 < tag.size() ? DecimalOr0<int64_t>(std::string_view(tag).substr(p1 + 1, end - p1 - 1)) : 0;
    p1 = p2 == String::npos ? tag.size() : p2;
  } else {
    stmt.FLastInsertOID = 0;
  }
  if (SameTextAscii(word, "INSERT") || SameTextAscii(word, "UPDATE") || SameTextAscii(word, "DELETE") ||
      SameTextAscii(word, "SELECT")) {
    int32_t n = p1 < tag.size() ? DecimalOr0<int32_t>(std::string_view(tag).substr(p1 + 1)) : 0;
    // Counts add up over the commands of one statement: "UPDATE 3" followed by "DELETE 2" gives 5.
    // A tag outside these four sets the total back to 0.
    stmt.FRowsAffected += n;
  } else {
    stmt.FRowsAffected = 0;
  }
}

// ---- descriptions and rows ----

void TZelwire30::ReadColDescs() {
  if (!FActiveStmt) RaiseError(LoadResString(sUnexpectedServerResponse) + " : T");
  TPgSQLStatement& stmt = *FActiveStmt;
  GetSize();
  uint16_t count = FNet->ReadWord();
  stmt.FFieldsCount = count;
  stmt.FFields.SetLength(count);
  // If another holder shares the array, it is copied before the elements are written, so that the
  // other holder's descriptions do not change.
  if (count > 0 && stmt.FFields.UseCount() > 1) stmt.FFields = stmt.FFields.Copy();
  for (size_t i = 0; i < count; ++i) {
    TPgSQLItemDesc& d = stmt.FFields[i];
    d.FieldName = FNet->ReadString(-1);
    d.TableOid = FNet->ReadCardinal();
    d.TableCol = FNet->ReadInt16();
    d.TypeOid = FNet->ReadCardinal();
    d.TypeSize = FNet->ReadInt16();
    d.TypeModifier = FNet->ReadInt32();
    d.FormatCode = FNet->ReadInt16();
  }
}

void TZelwire30::ReadParamDescs() {
  if (!FActiveStmt) RaiseError(LoadResString(sUnexpectedServerResponse) + " : t");
  TPgSQLStatement& stmt = *FActiveStmt;
  GetSize();
  uint16_t count = FNet->ReadWord();
  stmt.FParamsCount = count;
  stmt.FParams.SetLength(count);
  if (count > 0 && stmt.FParams.UseCount() > 1) stmt.FParams = stmt.FParams.Copy();
  for (size_t i = 0; i < count; ++i) stmt.FParams[i].TypeOid = FNet->ReadCardinal();
}

// The formats are read only to be discarded, which leaves the connection at the start of the next
// message.
void TZelwire30::ReadCopyInResponse() {
  GetSize();
  FNet->ReadByte();
  uint16_t count = FNet->ReadWord();
  for (uint16_t i = 0; i < count; ++i) FNet->ReadWord();
}

void TZelwire30::FetchRow(TPgSQLStatement& stmt, int32_t rowNo, void* fetchBlock,
                          const TFetchFieldProc& fetchFieldProc) {
  int32_t size = GetSize();
  if (!fetchFieldProc) {
    // The size includes its own four bytes, so a size of 30 leaves 26 to drop.
    FNet->FlushReceive(size - 4);
    return;
  }
  uint16_t columns = FNet->ReadWord();
  // A row whose column count is not the description's would be read into
  // the wrong columns.
  if (columns != static_cast<uint32_t>(stmt.FFieldsCount))
    RaiseError(LoadResString(sUnexpectedServerResponse) + " : D");
  for (int32_t i = 0; i < stmt.FFieldsCount; ++i) {
    int32_t length = FNet->ReadInt32();
    // A length of -1 is a null and has no bytes. Any other length is checked against what is left
    // of the message before the callback may rely on it.
    if (length < -1 || length > FNet->GetMessageRemaining()) RaiseError(LoadResString(SMessageBoundExceeded));
    int64_t before = FNet->GetMessageRemaining();
    try {
      fetchFieldProc(*FBufferProvider, length, fetchBlock, rowNo, i);
    } catch (const EPgError& e) {
      // After a fatal error nothing more is read here, and FetchStmt abandons the answer. For
      // other errors the row is skipped first, so the connection stays usable when the exception
      // reaches the caller.
      if (e.IsFatalError()) throw;
      SkipFailedRow();
      throw;
    } catch (...) {
      SkipFailedRow();
      throw;
    }
    // The drop in remaining bytes shows what the callback really took. If it reads 6 of 10 bytes,
    // the other 4 are flushed so that the next length is read from its own start; taking more than
    // 10 is an error.
    int64_t used = before - FNet->GetMessageRemaining();
    int64_t expected = length < 0 ? 0 : length;
    if (used > expected) RaiseError(LoadResString(SMessageBoundExceeded));
    if (used < expected) FNet->FlushReceive(static_cast<int32_t>(expected - used));
  }
}

void TZelwire30::SkipFailedRow() {
  // A value the client could not take leaves the rest of its row unread:
  // the row is skipped to its end and the next message's type is read, as
  // after a whole row, so that the rows still pending (or the statement's
  // end) are read from their own start. A server error met there comes
  // second to the value's own.
  FNet->SkipMessageRest();
  try {
    ProcessMessageQueue(0, false, false);
  } catch (const EPgError&) {
  }
}

void TZelwire::PreFetchRow(TPgSQLStatement&, TPgSQLReadStream&) {
  RaiseError(LoadResString(sUnexpectedServerResponse) + " : D");
}

void TZelwire30::PreFetchRow(TPgSQLStatement& stmt, TPgSQLReadStream& stream) {
  // The size covers its own 4 bytes and the 2 of the column count, hence size - 6 below. The
  // column count is not stored: the stream's FetchRow expects a row to begin with its first
  // value's length.
  int32_t size = GetSize();
  uint16_t columns = FNet->ReadWord();
  // The rest of the answer is not read after a bad row: the connection goes
  // with the error, as when the row is fetched straight from the server.
  if (columns != static_cast<uint32_t>(stmt.FFieldsCount)) {
    AbandonLoop(true);
    RaiseError(LoadResString(sUnexpectedServerResponse) + " : D");
  }
  // The body goes into the stream as it stands; values that do not fill
  // their row exactly would be read into the wrong columns and rows.
  if (!stream.WriteNetRow(this, size - 6, stmt.FFieldsCount)) {
    AbandonLoop(true);
    RaiseError(LoadResString(SMessageBoundExceeded));
  }
}

bool TZelwire30::AwaitNextMessage(int32_t milliseconds) {
  // Bytes already buffered are tried first. The message is checked again after the receive,
  // because that may bring only part of it.
  if (milliseconds <= 0)
    return FNet->HoldsWholeMessage() || (FNet->ReceiveWithin(0) && FNet->HoldsWholeMessage());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!FNet->HoldsWholeMessage()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !FNet->ReceiveWithin(static_cast<int32_t>(left.count()))) return false;
  }
  return true;
}

// ---- TPgSQLResultSet ----

void TPgSQLResultSet::Open(const String& sql) {
  FValues.Clear();
  FRecordsCount = 0;
  auto stmt = std::make_shared<TPgSQLStatement>();
  FProtocol->InternalExecuteStmt(stmt, sql, true);
  FFieldsCount = stmt->FFieldsCount;
  TFetchFieldProc onField = [this](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t) {
    // Nulls and empty values are both stored as an empty string, so GetValue cannot tell them
    // apart. Each field still adds one entry, which keeps the positions regular.
    FValues.Add(size <= 0 ? String() : source.ReadString(size));
  };
  while (!FProtocol->NoData(*stmt)) FRecordsCount += FProtocol->FetchStmt(stmt, 25, 0, nullptr, onField);
  FProtocol->CloseStmt(stmt);
}

String TPgSQLResultSet::GetValue(int32_t fieldNo, int32_t recordNo) const {
  // Values lie row after row: with 3 columns, field 1 of record 2 is entry 7.
  return FValues.Get(recordNo * FFieldsCount + fieldNo);
}

}  // namespace zel
