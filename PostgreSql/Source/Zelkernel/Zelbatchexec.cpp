// Cursors a statement hands back (refcursor output parameters), and batches:
// the rows of the parameters' arrays cut into blocks, each block one text on
// the batch command, either the statement once per row or one INSERT whose
// VALUES list carries every row of the block.
#include "Zelkernel/Zelcommand.h"

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// The most placeholders one statement may carry (Bind counts them in 16
// bits).
constexpr int MaxBatchPlaceholders = 65535;

bool IsMultiRowInsert(uint8_t kind) {
  return kind == qtInsert || kind == qtInsertReturning || kind == qtInsertOnConflictReturning;
}

bool IsReturningKind(uint8_t kind) {
  return kind == qtInsertReturning || kind == qtUpdateReturning || kind == qtDeleteReturning ||
         kind == qtInsertOnConflictReturning;
}

TPgCursor* CursorOf(TParamDesc* p) {
  auto* pg = dynamic_cast<TPgSQLParamDesc*>(p);
  return pg ? pg->GetAsCursor() : nullptr;
}

// Whether text holds "ON CONFLICT", in any case.
bool HasOnConflict(const String& text) {
  String upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper.find("ON CONFLICT") != String::npos;
}

bool IsCursorOutput(const TParamDesc* p) {
  return p->GetParamType() >= pdOutput && p->GetDataType() == dtCursor;
}

}  // namespace

// ---- cursors

void TPgSQLCommand::SetCursor(TPgCursor* value) {
  if (value == FCursor) value = nullptr;
  if (value == FCursorRef || (!value && FCursorRef == FCursor)) return;
  if (FCursorRef != FCursor) FCursorRef->Release();
  if (value) {
    value->AddRef();
    FCursorRef = value;
    FNativePreparation = value->GetState() < csPrepared;
    FExplicitlyPrepared = !FNativePreparation;
  } else {
    FCursorRef = FCursor;
  }
}

TPgCursor* TPgSQLCommand::GetFirstCursor() {
  TPgCursor* result = nullptr;
  FNextCursorRef = nullptr;
  int met = 0;
  for (int i = 0; i < FParams.Count(); ++i) {
    TParamDesc* p = FParams[i];
    if (!IsCursorOutput(p)) continue;
    if (++met == 1) {
      result = CursorOf(p);
    } else {
      FNextCursorRef = CursorOf(p);
      break;
    }
  }
  return result;
}

TPgCursor* TPgSQLCommand::GetNextCursor() {
  TPgCursor* result = FNextCursorRef;
  if (!result) return nullptr;
  FNextCursorRef = nullptr;
  bool after = false;
  for (int i = 0; i < FParams.Count(); ++i) {
    TParamDesc* p = FParams[i];
    if (!IsCursorOutput(p)) continue;
    TPgCursor* c = CursorOf(p);
    if (!after) {
      after = c == result;
    } else if (c && c->CanFetch()) {
      FNextCursorRef = c;
      break;
    }
  }
  return result;
}

// ---- batches

int TPgSQLCommand::GetBatchIters(int iters) const {
  int items = static_cast<int>(FParamsInfo.size());
  int limit = items > 0 ? MaxBatchPlaceholders / items : MaxBatchPlaceholders;
  if (limit > iters) return iters;
  if (limit >= 2 && limit < iters) {
    int d = GetMaxDevider(iters, limit);
    if (d >= 2 && d >= limit / 5) return d;
  }
  return limit;
}

bool TPgSQLCommand::HasBatchValuesList() const {
  if (FLeftmostBracket < 1 || FRightmostBracket <= FLeftmostBracket) return false;
  for (const TKdParamsInfoItem& item : FParamsInfo)
    if (item.StartPosition <= FLeftmostBracket || item.EndPosition - 1 >= FRightmostBracket) return false;
  return true;
}

bool TPgSQLCommand::IsValidBatchSQL() const {
  uint8_t kind = FParsedSQLType;
  bool valid = TVqCommand::IsValidBatchSQL() || kind == qtInsertReturning || kind == qtUpdateReturning ||
               kind == qtCall || kind == qtFunctionCall || kind == qtDeleteReturning ||
               kind == qtInsertOnConflict || kind == qtInsertOnConflictReturning;
  // An INSERT whose VALUES list does not hold every placeholder (INSERT ...
  // SELECT, DEFAULT VALUES, a value in RETURNING) cannot carry its rows in
  // one VALUES list: it runs row by row.
  if (valid && IsMultiRowInsert(kind) && !HasBatchValuesList()) valid = false;
  // A routine whose output values come back per row: each row is a call of
  // its own, so that every row's values reach its parameters.
  if (valid && (kind == qtCall || kind == qtFunctionCall))
    for (int i = 0; i < FParams.Count(); ++i)
      if (FParams[i]->GetParamType() >= pdOutput) valid = false;
  if (valid && FConnection && !FConnection->VersionIsEqualOrHigher(9, 5) && HasOnConflict(FSQL))
    valid = false;
  return valid;
}

String TPgSQLCommand::GetBatchSQL(bool inlineValues, int iters, int offset) const {
  // The placeholder positions are those of the final SQL: the text is cut
  // from it, only its blanks at both ends left out.
  const String& s = FSQL;
  size_t first = 0, last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
  bool endsWithSemicolon = last > first && s[last - 1] == ';';
  TPgSQLConnection* conn = FUsedConnection ? FUsedConnection : FConnection;
  bool multiValues = !conn || conn->VersionIsEqualOrHigher(8, 2);
  int n = 1;
  String result;

  // Copies s[from, to) (0-based) with each placeholder replaced.
  auto segment = [&](size_t from, size_t to, int row) {
    size_t pos = from;
    for (size_t i = 0; i < FParamsInfo.size(); ++i) {
      const TKdParamsInfoItem& item = FParamsInfo[i];
      size_t start = static_cast<size_t>(item.StartPosition - 1);
      size_t end = static_cast<size_t>(item.EndPosition - 1);
      ZEL_ASSERT(start >= pos && end <= to);
      result.append(s, pos, start - pos);
      if (inlineValues)
        AppendInlineValue(result, *ParamOfItem(i), offset + row);
      else
        result += "$" + std::to_string(n);
      ++n;
      pos = end;
    }
    result.append(s, pos, to - pos);
  };
  auto wholeRows = [&] {
    for (int r = 0; r < iters; ++r) {
      if (FParamsInfo.empty())
        result.append(s, first, last - first);
      else
        segment(first, last, r);
      if (!endsWithSemicolon) result += ';';
    }
  };

  uint8_t kind = FParsedSQLType;
  switch (kind) {
    case qtUpdate:
    case qtDelete:
    case qtUpdateReturning:
    case qtCall:
    case qtFunctionCall:
    case qtDeleteReturning:
    case qtInsertOnConflict: wholeRows(); break;
    case qtInsert:
    case qtInsertReturning:
    case qtInsertOnConflictReturning: {
      if (!HasBatchValuesList()) {
        wholeRows();
        break;
      }
      // 0-based: the "(" of the VALUES list and one past its ")".
      size_t start = static_cast<size_t>(FLeftmostBracket - 1);
      size_t end = static_cast<size_t>(FRightmostBracket);
      result.reserve((last - first) + size_t(iters) * (end - start + 2 + 8 * FParamsInfo.size()));
      result.append(s, first, start - first);
      for (int r = 0; r < iters; ++r) {
        if (r >= 1) {
          if (multiValues) {
            result += ',';
          } else {
            result += ';';
            result.append(s, first, start - first);
          }
        }
        segment(start, end, r);
      }
      if (end < last) result.append(s, end, last - end);
      break;
    }
    default: break;
  }
  return result;
}

void TPgSQLCommand::ExecuteBatch(int iters, int offset) {
  if (GetCursorState() >= csBound) return;
  // A batch that runs while the record set describes its columns (the
  // simple protocol) leaves its RETURNING rows for the fetch that follows:
  // it runs as one text, one statement or statements one after another,
  // atomic on its own; no COMMIT or RELEASE may run before the rows are
  // read.
  if (FRecordSet && FRecordSet->FDescribeExecute && IsReturningKind(FParsedSQLType) && IsValidBatchSQL()) {
    if (iters < 1 || offset < 0) throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
    for (int i = 0; i < FParams.Count(); ++i)
      if (offset + iters > FParams[i]->GetArraySize())
        throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
    InternalExecuteBatch(iters, offset);
    return;
  }
  TVqCommand::ExecuteBatch(iters, offset);
}

void TPgSQLCommand::InternalExecuteBatch(int iters, int offset) {
  auto* b = dynamic_cast<TPgSQLCommand*>(GetBatchCommand());
  ZEL_ASSERT(b);
  TPgSQLConnection* conn = GetPgConnection();
  uint8_t kind = FParsedSQLType;
  b->FParsedSQLType = kind;
  b->FForcedProtocol = IsMultiRowInsert(kind) && HasBatchValuesList() && conn->VersionIsEqualOrHigher(8, 2)
                           ? TProtocolVersion::pv30
                           : TProtocolVersion::pv20;
  // The block's columns are read as this command's would be.
  b->FFieldsAsText = FFieldsAsText;
  b->FOIDAsInt = FOIDAsInt;
  b->FEnableBCD = FEnableBCD;
  b->FEnableFMTBCD = FEnableFMTBCD;
  b->FTrimFixedChar = FTrimFixedChar;
  b->FCommandTimeout = FCommandTimeout;
  b->FEngineStatement = FEngineStatement;
  b->FRecordSet = nullptr;
  FBatchRowsSource = nullptr;
  FRowsAffected = 0;
  FRowsDone = 0;

  bool rowsToRecordSet = FRecordSet && IsReturningKind(kind);
  bool describing = rowsToRecordSet && FRecordSet->FDescribeExecute;
  bool absorbRows = rowsToRecordSet && !describing;
  // An UPDATE or DELETE ... RETURNING gives one result per row.
  bool perRowResults = rowsToRecordSet && !IsMultiRowInsert(kind);
  int blockSize = GetBatchIters(iters);
  if (blockSize < 1 && !describing)
    throw Exception("A statement with more than 65535 placeholders cannot run as a batch");
  if (describing && (perRowResults || blockSize < iters)) {
    // Rows left for the record set to read come from one text: the values
    // written in, which no placeholder limit binds.
    b->FForcedProtocol = TProtocolVersion::pv20;
    blockSize = iters;
  } else if (perRowResults && !FRecordSet->FieldsAreText()) {
    // Rows that must arrive in the formats the record set was described
    // with: the statement prepared once and run for each row.
    b->FForcedProtocol = TProtocolVersion::pv30;
    blockSize = 1;
  }
  bool extended = !b->UseSimpleProtocol();
  uint8_t savedState = GetCursorState();
  bool ownerPrepared = GetPrepared();

  try {
    int done = 0;
    while (done < iters) {
      if (done + blockSize > iters) blockSize = iters - done;
      bool rebuild = true;
      if (extended && b->GetPrepared()) rebuild = b->FUserSQL != FUserSQL || FLastBatchSize != blockSize;
      if (rebuild) {
        if (b->GetPrepared()) b->Unprepare();
        b->FSQL = GetBatchSQL(!extended, blockSize, offset + done);
        b->FUserSQL = FUserSQL;
        FLastBatchSize = blockSize;
      }
      if (extended && !b->GetPrepared()) b->Prepare();
      if (FCommandType == 2 && b->GetPrepared() && b->Statement() && FCursor->GetStmtHandle()) {
        const TPgSQLStatementRef& own = FCursor->GetStmtHandle();
        b->Statement()->FFetchAll = own->FFetchAll;
        b->Statement()->FWithHold = own->FWithHold;
        b->Statement()->FFetchSize = own->FFetchSize;
      }
      b->FBatchOffset = offset + done;
      b->FBatchIters = blockSize;
      b->FCommandType = rowsToRecordSet ? FCommandType : 1;
      if (rowsToRecordSet) {
        b->FRecordSet = FRecordSet;
        b->Prepare();
        // Every row of the block comes at once.
        if (b->Statement()) {
          b->Statement()->FFetchAll = true;
          b->Statement()->FFetchSize = 0;
          b->Statement()->FPrefetchSize = 0;
        }
      }
      // Statements one after another whose rows the record set reads are
      // one result; a statement kept from an earlier batch forgets it.
      if (b->Statement()) b->Statement()->FJoinResultSets = rowsToRecordSet && perRowResults && !extended;
      b->Execute(1, 0);
      if (absorbRows) {
        // The rows go to the record set before the next block (or the
        // batch's COMMIT) runs; the count comes with the last of them.
        FRecordSet->ReadPendingRows(b->FCursorRef);
        b->UpdateRowsAffected();
      }
      // The block's portal is closed for the next one.
      if ((!rowsToRecordSet || absorbRows) && b->GetCursorState() >= csBound) {
        b->SkipRows();
        b->PerformClosePortal();
      }
      FRowsAffected += b->FRowsAffected;
      FRowsDone += blockSize;
      FLastInsertOID = b->FLastInsertOID;
      done += blockSize;
    }
  } catch (...) {
    SetCursorState(savedState);
    if (extended && !ownerPrepared) {
      try {
        b->Unprepare();
      } catch (...) {
      }
    }
    throw;
  }
  SetCursorState(savedState);
  if (rowsToRecordSet)
    // The record set reads the rows from the batch command's cursor.
    FBatchRowsSource = b;
  else if (extended && !ownerPrepared)
    // A prepared command keeps its batch command prepared for the next call.
    b->Unprepare();
}

}  // namespace zel
