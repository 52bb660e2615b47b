// TPgSQLLargeObject: a blob whose content lives in a server large object,
// reached through the protocol's large-object functions and only inside an
// open transaction. Cached (the default), the content is held in the blob's
// pieces and moves to and from the server as a whole (ReadBlob, WriteBlob);
// direct, every Read and Write goes to the server at once.
#pragma once

#include <cstdint>

#include "access/Blob.h"
#include "access/VqAccess.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

class TZelwire;

inline constexpr int32_t LargeObjectModeReadWrite = 0x60000;
inline constexpr int32_t LargeObjectModeWrite = 0x20000;

class TPgSQLLargeObject : public TCompressedBlob {
public:
  // The connection is not owned; it may be nil (then GetConnection answers,
  // or server operations fail with "Connection is not defined").
  explicit TPgSQLLargeObject(TVqConnection* connection = nullptr);
  ~TPgSQLLargeObject() override;

  TVqConnection* GetConnection() override { return FConnection; }
  void SetConnection(TVqConnection* value) { FConnection = value; }
  bool IsCreated() const noexcept { return FOID != 0; }
  uint32_t GetOID() const noexcept { return FOID; }
  uint32_t GetOldOID() const noexcept { return FOldOID; }
  // A different OID closes the descriptor and remembers the old one.
  void SetOID(uint32_t value);
  void ResetOldOID() noexcept { FOldOID = FOID; }
  bool GetCached() const noexcept { return FCached; }
  void SetCached(bool value) noexcept { FCached = value; }
  bool GetIsOpened() const noexcept { return FIsOpened; }
  int32_t GetPosition() const noexcept { return FPosition; }

  void CreateObject();
  void OpenObject();
  // Never raises: a failing lo_close still leaves the object closed.
  void CloseObject() noexcept;
  void UnlinkObject();
  int32_t Seek(int32_t offset, int32_t origin);
  // Loads the whole object into the pieces. A scratch piece of the caller's
  // is filled first and kept by the blob only when it is at least half full
  // (sharedPiece is then nil); otherwise its bytes are copied.
  void ReadBlob();
  void ReadBlob(PPieceHeader& sharedPiece);
  // Writes the pieces to the object (created first when there is none) and
  // cuts the object to the length written; an existing object whose content
  // was neither loaded nor given stays as it is. Cached mode only.
  void WriteBlob();

  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  void FreeBlob() override { CloseObject(); }
  int64_t Read(int64_t position, int64_t count, void* dest) override;
  void Write(int64_t position, int64_t count, const void* source) override;
  void Clear() override;
  void Truncate(int64_t newSize) override;
  void Commit() override;
  void Cancel() override;
  void Disconnect() override { CloseObject(); }
  TSharedRef<TCompressedBlob> CreateClone() override;

  TVqConnection* FConnection = nullptr;
  uint32_t FOID = 0;
  uint32_t FOldOID = 0;
  int32_t FObjHandle = 0;
  bool FIsOpened = false;
  bool FIsRead = false;
  int32_t FPosition = 0;
  bool FCached = true;
  // The pieces hold content given since it was last loaded or written.
  bool FChanged = false;

private:
  TZelwire* CheckConnection();
  void CheckOpened() {
    if (!FIsOpened) OpenObject();
  }
  void CheckCreated() {
    if (FOID == 0) CreateObject();
  }
  // The server object's own length, or cut it (a write descriptor of its
  // own, leaving the object's descriptor as it is).
  void TruncateServerObject(int64_t newSize);
  // Loads a created object's content once, before the pieces are used.
  void CheckLoaded();
};

// The large object's OID bookkeeping for the update-SQL generator and the
// value readers.
class TZeltypesUtils {
public:
  static bool GetLargeObjectOIDChanged(const TPgSQLLargeObject* obj);
  static void LargeObjectResetOldOID(TPgSQLLargeObject* obj);
};

}  // namespace zel
