/*
 * Moves a blob's content between memory pieces and the server large object named by FOID, through
 * a descriptor held in FObjHandle. In cached mode the first access loads the whole object, writes
 * only mark FChanged, and WriteBlob sends the pieces later; otherwise Read and Write transfer
 * chunks on the open descriptor. FPosition mirrors the server's offset, so a seek is sent only
 * when the two differ. Opening, creating, seeking and transferring first pass CheckConnection,
 * which demands a live connection and an open transaction.
 */
#include "Zeltypes/LargeObjects.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/ValueServices.h"
#include "Zelwire/Zelwire.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"

namespace zel {

namespace {

// The large-object functions take 32-bit offsets and counts.
int32_t ToInt32(int64_t value) {
  // The range is tested before narrowing, since the cast alone could turn 2147483648 into a
  // negative offset.
  if (value < 0 || value > std::numeric_limits<int32_t>::max())
    throw Exception("Large object offset out of range");
  return static_cast<int32_t>(value);
}

}  // namespace

TPgSQLLargeObject::TPgSQLLargeObject(TVqConnection* connection)
    : TCompressedBlob(false), FConnection(connection) {}

// GetConnection is virtual, but during destruction the call made by CloseObject resolves to this
// class, so an override further down is no longer consulted.
TPgSQLLargeObject::~TPgSQLLargeObject() { CloseObject(); }

// The tests run in order of dependence, so the error names the first thing that is lacking:
// connection, live protocol, transaction. The service hooks may be unset, and an unset transaction
// hook counts as no transaction. The returned pointer is never null.
TZelwire* TPgSQLLargeObject::CheckConnection() {
  TVqConnection* connection = GetConnection();
  if (!connection) throw Exception(LoadResString(SConnectionNotDefined));
  const TPgTypeServices& services = GetPgTypeServices();
  TZelwire* protocol = services.GetProtocol ? services.GetProtocol(*connection) : nullptr;
  if (!connection->GetConnected() || !protocol) throw Exception(LoadResString(SConnectionNotConnected));
  if (!services.GetInTransaction || !services.GetInTransaction(*connection))
    throw Exception(LoadResString(SBlobNeedTransaction));
  return protocol;
}

// The descriptor belongs to the old object, so it is closed before the OID changes. Only the
// latest predecessor is remembered: going from 5 to 7 to 9 leaves 7 in FOldOID. Clearing FIsRead
// makes the next cached access load the new object.
void TPgSQLLargeObject::SetOID(uint32_t value) {
  if (value == FOID) return;
  CloseObject();
  FOldOID = FOID;
  FOID = value;
  FIsRead = false;
}

void TPgSQLLargeObject::OpenObject() {
  TZelwire* protocol = CheckConnection();
  CloseObject();
  FObjHandle = protocol->lo_open(FOID, LargeObjectModeReadWrite);
  FIsOpened = true;
  FPosition = 0;
}

void TPgSQLLargeObject::CloseObject() noexcept {
  if (FIsOpened) {
    try {
      TVqConnection* connection = GetConnection();
      const TPgTypeServices& services = GetPgTypeServices();
      // The protocol is looked up directly because CheckConnection would raise when no transaction
      // is open.
      TZelwire* protocol = connection && services.GetProtocol ? services.GetProtocol(*connection) : nullptr;
      if (protocol) protocol->lo_close(FObjHandle);
    } catch (...) {
      // the descriptor ends with the transaction in any case
    }
  }
  FIsOpened = false;
  FPosition = 0;
}

void TPgSQLLargeObject::CreateObject() {
  TZelwire* protocol = CheckConnection();
  CloseObject();
  // Passing 0 lets the server choose the OID. SetOID records the former one, so
  // GetLargeObjectOIDChanged then reports a change.
  SetOID(protocol->lo_create(0));
  OpenObject();
}

void TPgSQLLargeObject::UnlinkObject() {
  TZelwire* protocol = CheckConnection();
  CloseObject();
  ZEL_ASSERT(FOID != 0);
  protocol->lo_unlink(FOID);
  // Set directly and not through SetOID, so FOldOID stays as it was. IsCreated is false from here
  // on, and a later WriteBlob creates a new object.
  FOID = 0;
}

int32_t TPgSQLLargeObject::Seek(int32_t offset, int32_t origin) {
  TZelwire* protocol = CheckConnection();
  CheckOpened();
  // The server's answer, not the requested offset, becomes the position; this is how GetSize
  // learns the length from Seek(0, 2).
  FPosition = protocol->lo_lseek(FObjHandle, offset, origin);
  return FPosition;
}

void TPgSQLLargeObject::CheckLoaded() {
  if (IsCreated() && !FIsRead) ReadBlob();
}

int64_t TPgSQLLargeObject::Read(int64_t position, int64_t count, void* dest) {
  if (FCached) {
    CheckLoaded();
    return TCompressedBlob::Read(position, count, dest);
  }
  TZelwire* protocol = CheckConnection();
  CheckOpened();
  if (count < 0) throw Exception("Negative count");
  // Sequential reads skip this round trip. CheckOpened has to come first, because opening resets
  // FPosition to 0.
  if (position != FPosition) Seek(ToInt32(position), 0);
  auto* out = static_cast<uint8_t*>(dest);
  int64_t done = 0;
  // One call reads at most a piece's worth, so the buffer bound holds.
  while (done < count) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - done, GetPieceSize()));
    int32_t n = protocol->lo_read(FObjHandle, out + done, chunk);
    // No data or a short chunk marks the end of the object, so the result may be less than count.
    if (n <= 0) break;
    FPosition += n;
    done += n;
    if (n < chunk) break;
  }
  return done;
}

void TPgSQLLargeObject::Write(int64_t position, int64_t count, const void* source) {
  if (FCached) {
    // The load must precede the change: ReadBlob clears the pieces, so loading afterwards would
    // discard what was just written.
    CheckLoaded();
    TCompressedBlob::Write(position, count, source);
    FChanged = true;
    return;
  }
  TZelwire* protocol = CheckConnection();
  CheckCreated();
  CheckOpened();
  if (count < 0) throw Exception("Negative count");
  if (position != FPosition) Seek(ToInt32(position), 0);
  const auto* in = static_cast<const uint8_t*>(source);
  int64_t done = 0;
  while (done < count) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - done, GetPieceSize()));
    int32_t n = protocol->lo_write(FObjHandle, in + done, chunk);
    // A write without progress is an error, while a partial one continues after the bytes
    // accepted.
    if (n <= 0) throw Exception("Large object write failed");
    FPosition += n;
    done += n;
  }
}

int64_t TPgSQLLargeObject::GetSize() {
  if (IsCreated() && !FIsRead) ReadBlob();
  if (FCached) return TCompressedBlob::GetSize();
  // This leaves FPosition at the end of the object, so a following Read or Write elsewhere seeks
  // again.
  if (IsCreated()) return Seek(0, 2);
  return 0;
}

void TPgSQLLargeObject::SetSize(int64_t newSize) {
  TCompressedBlob::SetSize(newSize);
  FChanged = true;
  // An existing server object is resized at once, without waiting for WriteBlob, so a connection
  // is needed even in cached mode.
  if (IsCreated()) TruncateServerObject(newSize);
}

void TPgSQLLargeObject::Truncate(int64_t newSize) {
  TCompressedBlob::Truncate(newSize);
  FChanged = true;
  if (IsCreated()) TruncateServerObject(newSize);
}

void TPgSQLLargeObject::TruncateServerObject(int64_t newSize) {
  TVqConnection* connection = GetConnection();
  const TPgTypeServices& services = GetPgTypeServices();
  TZelwire* protocol = connection && services.GetProtocol ? services.GetProtocol(*connection) : nullptr;
  if (!protocol) throw Exception(LoadResString(SConnectionNotConnected));
  int32_t handle = protocol->lo_open(FOID, LargeObjectModeWrite);
  try {
    protocol->lo_truncate(handle, ToInt32(newSize));
  } catch (...) {
    // A failure of this close is swallowed so that the caller sees the original truncation error.
    try {
      protocol->lo_close(handle);
    } catch (...) {
    }
    throw;
  }
  protocol->lo_close(handle);
}

void TPgSQLLargeObject::Clear() {
  TCompressedBlob::Clear();
  Truncate(0);
}

void TPgSQLLargeObject::ReadBlob() {
  // With a null scratch piece the other overload allocates each piece itself.
  PPieceHeader none = nullptr;
  ReadBlob(none);
}

void TPgSQLLargeObject::ReadBlob(PPieceHeader& sharedPiece) {
  TZelwire* protocol = CheckConnection();
  CheckOpened();
  ClearPieces();
  Seek(0, 0);
  const uint32_t pieceSize = GetPieceSize();
  PPieceHeader piece = sharedPiece;
  if (!piece) AllocPiece(piece, pieceSize);
  for (;;) {
    // True in the first round at most, since later pieces are fresh allocations. It decides
    // ownership: the caller's piece is not freed here when the read fails or returns nothing.
    bool shared = piece == sharedPiece;
    // A caller's scratch piece may be of any size: read no more than it holds.
    uint32_t room = std::min(piece->Size, pieceSize);
    int32_t n;
    try {
      n = protocol->lo_read(FObjHandle, piece->Data(), static_cast<int32_t>(room));
    } catch (...) {
      if (!shared) FreePiece(piece);
      throw;
    }
    piece->Used = static_cast<uint32_t>(std::max(n, 0));
    if (n <= 0) {
      if (!shared) FreePiece(piece);
      break;
    }
    FPosition += n;
    if (shared) {
      if (piece->Used < piece->Size / 2) {
        PPieceHeader copy;
        AllocPiece(copy, piece->Used);
        std::memcpy(copy->Data(), piece->Data(), piece->Used);
        copy->Used = piece->Used;
        AppendPiece(copy);
      } else {
        AppendPiece(piece);
        sharedPiece = nullptr;
      }
    } else {
      if (piece->Used < piece->Size / 2) CompressPiece(piece);
      AppendPiece(piece);
    }
    // A read shorter than asked for saves one more call. Content that exactly fills the last piece
    // needs another read, which returns 0 and frees the unused piece above.
    if (static_cast<uint32_t>(n) < room) break;
    piece = nullptr;
    AllocPiece(piece, pieceSize);
  }
  // Reached only after a complete load; an error on the way leaves both flags as they were.
  FIsRead = true;
  FChanged = false;
  CloseObject();
}

void TPgSQLLargeObject::WriteBlob() {
  ZEL_ASSERT(FCached);
  TZelwire* protocol = CheckConnection();
  // An object whose content was neither loaded nor given holds none of
  // ours: writing its empty pieces would cut the server's content away.
  if (IsCreated() && !FIsRead && !FChanged) return;
  CheckCreated();
  CheckOpened();
  Seek(0, 0);
  const uint32_t pieceSize = GetPieceSize();
  int64_t written = 0;
  for (PPieceHeader p = FirstPiece(); p; p = p->Next) {
    uint32_t offset = 0;
    while (offset < p->Used) {
      // A piece may exceed one transfer, and the server may take less than offered, so offset
      // advances by n: if 6 of 10 bytes are accepted, the next round sends the last 4.
      uint32_t chunk = std::min(p->Used - offset, pieceSize);
      int32_t n = protocol->lo_write(FObjHandle, p->Data() + offset, static_cast<int32_t>(chunk));
      if (n <= 0) throw Exception("Large object write failed");
      FPosition += n;
      offset += static_cast<uint32_t>(n);
      written += n;
    }
  }
  // The object may have been longer than what was written: cut the old tail
  // so that the server holds exactly the content.
  if (protocol->GetLargeObjectsAPI() && protocol->GetLargeObjectsAPI()->lo_truncate != 0)
    protocol->lo_truncate(FObjHandle, ToInt32(written));
  FIsRead = true;
  FChanged = false;
  CloseObject();
}

void TPgSQLLargeObject::Commit() {
  TCompressedBlob::Commit();
  // The current OID becomes the reference against which later changes are detected.
  ResetOldOID();
}

void TPgSQLLargeObject::Cancel() {
  TCompressedBlob::Cancel();
  ResetOldOID();
}

// The clone refers to the same server object but gets no pieces; it starts in cached mode and
// loads the content itself. With a nonzero OID its FOldOID is 0, so it counts as changed until
// that is reset.
TSharedRef<TCompressedBlob> TPgSQLLargeObject::CreateClone() {
  auto clone = MakeShared<TPgSQLLargeObject>(GetConnection());
  clone->SetOID(FOID);
  clone->SetIsUnicode(GetIsUnicode());
  return clone;
}

bool TZeltypesUtils::GetLargeObjectOIDChanged(const TPgSQLLargeObject* obj) {
  ZEL_ASSERT(obj);
  return obj->FOID != obj->FOldOID;
}

void TZeltypesUtils::LargeObjectResetOldOID(TPgSQLLargeObject* obj) {
  ZEL_ASSERT(obj);
  obj->ResetOldOID();
}

}  // namespace zel
