// Fast-path function calls and the large-object functions over them.
#include <charconv>

#include "Zelwire/Zelwire.h"
#include "rtl/Format.h"

namespace zel {

namespace {

// Each argument goes out as an Int32 byte length followed by that many bytes; a null is length -1
// with no bytes after it.
void WriteFuncArgs(TPgSQLNet& net, const TPgSQLFuncParams& params) {
  for (const TPgSQLFuncParam& p : params) {
    if (p.IsNull) {
      net.WriteInt32(-1);
    } else if (p.DataType == TPgSQLFuncDataType::fdtInteger) {
      net.WriteInt32(4);
      net.WriteInt32(p.VInteger);
    } else {
      // Size serves as both the announced length and the number of bytes copied, so VPointer must
      // point to at least that many.
      net.WriteInt32(p.Size);
      net.WriteBytes(static_cast<const uint8_t*>(p.VPointer), 0, p.Size);
    }
  }
}

// DataType is left at the struct's default, which WriteFuncArgs must see as fdtInteger.
TPgSQLFuncParam IntParam(int32_t value) {
  TPgSQLFuncParam p;
  p.Size = 4;
  p.VInteger = value;
  return p;
}

}  // namespace

// Sends one FunctionCall message and reads its answer in two steps: the first loop stops at 'V'
// with the body still unread, the body is read here, and the second loop runs on to ReadyForQuery.
// The caller sets DataType in result, and for a buffer VPointer and Capacity too. A server error
// is thrown by the first loop.
void TZelwire30::CallServerFunc(uint32_t funcOID, const TPgSQLFuncParams& params, TPgSQLFuncParam& result) {
  SkipPendingRows();
  SetProtocolState(TPgProtocolState::psFunctionExecuting);
  PutMsgStart('F');
  FNet->WriteCardinal(funcOID);
  // One format code, 1 for binary, covers all the arguments; the single code after them asks for a
  // binary result.
  FNet->WriteInt16(1);
  FNet->WriteInt16(1);
  FNet->WriteInt16(static_cast<int16_t>(params.size()));
  WriteFuncArgs(*FNet, params);
  FNet->WriteInt16(1);
  PutMsgEnd();
  // A Flush is enough, without a Sync: the server sends ReadyForQuery by itself after a function
  // call.
  HoldCommand();
  Flush();
  ProcessMessageQueue(0, false, false);
  ZEL_ASSERT(FProtocolState == TPgProtocolState::psFunctionExecuted);
  // Bounds the message, which GetMessageRemaining below depends on.
  GetSize();
  result.Size = FNet->ReadInt32();
  int32_t tooLong = 0;
  if (result.Size > FNet->GetMessageRemaining()) RaiseError(LoadResString(SMessageBoundExceeded));
  // A null result has Size -1 and no bytes, so neither branch stores anything and VInteger keeps
  // its earlier value.
  if (result.DataType == TPgSQLFuncDataType::fdtInteger) {
    if (result.Size == 2)
      result.VInteger = FNet->ReadWord();
    else if (result.Size == 4)
      result.VInteger = FNet->ReadInt32();
  } else if (result.Size > 0) {
    // A result longer than the caller's buffer fills it and no more.
    int32_t n = std::min(result.Size, std::max(result.Capacity, 0));
    // With Size 10 and Capacity 4, four bytes are copied and tooLong becomes 10; the next
    // ReadMsgType skips the other six.
    if (n > 0) FNet->ReadBytes(static_cast<uint8_t*>(result.VPointer), 0, n);
    if (n < result.Size) tooLong = result.Size;
  }
  // Must run before the length error is thrown, or the ReadyForQuery would stay unread and end the
  // next command's loop too early.
  ProcessMessageQueue(0, false, false);
  if (tooLong > 0)
    throw EPgError(TPgSeverity::sevError,
                   Format(LoadResString(SFuncResultTooLong), {tooLong, result.Capacity}));
}

int32_t TZelwire::CallServerFuncInt(uint32_t funcOID, const std::vector<int32_t>& params) {
  TPgSQLFuncParams args;
  for (int32_t v : params) args.push_back(IntParam(v));
  TPgSQLFuncParam result;
  CallServerFunc(funcOID, args, result);
  return result.VInteger;
}

// Looks up the function OIDs on first use and keeps them for later calls. The version must already
// be known; 7.3 passes the assertion, 7.2 does not.
void TZelwire::CheckLargeObjectsAPI() {
  if (FLargeObjectsAPI) return;
  ZEL_ASSERT(FMajorServerVersion >= 8 || (FMajorServerVersion == 7 && FMinorServerVersion > 2));
  auto api = std::make_unique<TPgSQLLargeObjectsAPI>();
  TPgSQLResultSet rs(this);
  rs.Open(
      "select proname, oid from pg_catalog.pg_proc where proname in ('lo_open','lo_close', "
      "'lo_creat','lo_create', 'lo_unlink', 'lo_lseek','lo_tell','loread','lowrite','lo_truncate') and "
      "pronamespace = (select oid from pg_catalog.pg_namespace where nspname = 'pg_catalog')");
  for (int32_t i = 0; i < rs.GetRecordsCount(); ++i) {
    String name = rs.GetValue(0, i);
    String text = rs.GetValue(1, i);
    uint32_t oid = 0;
    std::from_chars(text.data(), text.data() + text.size(), oid);
    uint32_t* field = name == "lo_creat"      ? &api->lo_creat
                      : name == "lo_create"   ? &api->lo_create
                      : name == "lo_open"     ? &api->lo_open
                      : name == "lowrite"     ? &api->lo_write
                      : name == "loread"      ? &api->lo_read
                      : name == "lo_lseek"    ? &api->lo_lseek
                      : name == "lo_tell"     ? &api->lo_tell
                      : name == "lo_close"    ? &api->lo_close
                      : name == "lo_unlink"   ? &api->lo_unlink
                      : name == "lo_truncate" ? &api->lo_truncate
                                              : nullptr;
    if (field) *field = oid;
  }
  // Stored only once filled, so a failed query leaves the pointer empty and the next call tries
  // again.
  FLargeObjectsAPI = std::move(api);
}

uint32_t TZelwire::lo_create(int32_t mode) {
  CheckLargeObjectsAPI();
  // An OID above 2147483647 comes back negative, and the cast restores it: -1294967296 becomes
  // 3000000000.
  return static_cast<uint32_t>(CallServerFuncInt(FLargeObjectsAPI->lo_creat, {mode}));
}

int32_t TZelwire::lo_open(uint32_t objOID, int32_t mode) {
  CheckLargeObjectsAPI();
  return CallServerFuncInt(FLargeObjectsAPI->lo_open, {static_cast<int32_t>(objOID), mode});
}

int32_t TZelwire::lo_write(int32_t handle, const void* buffer, int32_t count) {
  CheckLargeObjectsAPI();
  TPgSQLFuncParams args{IntParam(handle)};
  TPgSQLFuncParam data;
  data.DataType = TPgSQLFuncDataType::fdtBuffer;
  data.Size = count;
  data.VPointer = const_cast<void*>(buffer);
  args.push_back(data);
  TPgSQLFuncParam result;
  CallServerFunc(FLargeObjectsAPI->lo_write, args, result);
  return result.VInteger;
}

int32_t TZelwire::lo_read(int32_t handle, void* buffer, int32_t count) {
  CheckLargeObjectsAPI();
  TPgSQLFuncParam result;
  result.DataType = TPgSQLFuncDataType::fdtBuffer;
  result.VPointer = buffer;
  result.Capacity = count;
  CallServerFunc(FLargeObjectsAPI->lo_read, {IntParam(handle), IntParam(count)}, result);
  // The length the server reported, which may be less than count near the end of the object.
  return result.Size;
}

int32_t TZelwire::lo_lseek(int32_t handle, int32_t offset, int32_t origin) {
  CheckLargeObjectsAPI();
  return CallServerFuncInt(FLargeObjectsAPI->lo_lseek, {handle, offset, origin});
}

int32_t TZelwire::lo_tell(int32_t handle) {
  CheckLargeObjectsAPI();
  return CallServerFuncInt(FLargeObjectsAPI->lo_tell, {handle});
}

int32_t TZelwire::lo_close(int32_t handle) {
  CheckLargeObjectsAPI();
  return CallServerFuncInt(FLargeObjectsAPI->lo_close, {handle});
}

int32_t TZelwire::lo_unlink(uint32_t objOID) {
  CheckLargeObjectsAPI();
  return CallServerFuncInt(FLargeObjectsAPI->lo_unlink, {static_cast<int32_t>(objOID)});
}

int32_t TZelwire::lo_truncate(int32_t handle, int32_t length) {
  CheckLargeObjectsAPI();
  // OID 0 means the lookup found no such function: nothing is sent and the object keeps its
  // length.
  if (FLargeObjectsAPI->lo_truncate == 0) return 0;
  return CallServerFuncInt(FLargeObjectsAPI->lo_truncate, {handle, length});
}

}  // namespace zel
