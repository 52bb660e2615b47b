// Blobs: long values held in memory as an ordered list of pieces, and the
// shared, counted form of them that record buffers keep as a handle.
//
// A piece is one block: its header (allocated data size, used length, the
// next and previous piece), followed by its data. The content of a blob is
// the used bytes of its pieces, in list order.
//
// A blob holds either 8-bit text (the library's String: UTF-8) or, with the
// Unicode flag, UTF-16 text in native byte order. Changing the flag converts
// the content between the two forms. Positions and sizes are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtl/SharedObject.h"
#include "rtl/Streams.h"
#include "rtl/Types.h"

namespace zel {

struct TPieceHeader {
  uint32_t Size;  // data bytes allocated behind the header
  uint32_t Used;  // data bytes that hold content
  TPieceHeader* Next;
  TPieceHeader* Prev;

  uint8_t* Data() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const noexcept { return reinterpret_cast<const uint8_t*>(this + 1); }
};
using PPieceHeader = TPieceHeader*;

// The piece list of one blob's content; it owns its pieces.
class TBlobData {
public:
  TBlobData() = default;
  TBlobData(const TBlobData&) = delete;
  TBlobData& operator=(const TBlobData&) = delete;
  ~TBlobData() { ClearPieces(); }

  PPieceHeader FirstPiece() const noexcept { return FFirst; }
  PPieceHeader LastPiece() const noexcept { return FLast; }
  // Appends a piece that is in no list; its used length must not pass its size.
  void AppendPiece(PPieceHeader piece);
  // Takes a piece out of the list (it stays allocated).
  void UnlinkPiece(PPieceHeader piece) noexcept;
  // Puts replacement where piece was, in the list.
  void ReplacePiece(PPieceHeader piece, PPieceHeader replacement) noexcept;
  bool Contains(PPieceHeader piece) const noexcept;
  // Drops all pieces at once.
  void ClearPieces() noexcept;
  int64_t GetSize() const noexcept;
  // A copy of every piece, each shrunk to its used length.
  std::unique_ptr<TBlobData> Clone() const;

private:
  PPieceHeader FFirst = nullptr;
  PPieceHeader FLast = nullptr;
};

class TBlob {
public:
  // The standard piece size: a piece with its header fills 64 KiB.
  static constexpr uint32_t DefaultPieceSize = 65536 - sizeof(TPieceHeader);

  explicit TBlob(bool isUnicode = false);
  TBlob(const TBlob&) = delete;
  TBlob& operator=(const TBlob&) = delete;
  virtual ~TBlob();

  // ---- Pieces --------------------------------------------------------------
  uint32_t GetPieceSize() const noexcept { return FPieceSize; }
  // Pieces allocated from now on by the blob itself have this many data bytes.
  void SetPieceSize(uint32_t value);
  // A new piece of size data bytes, in no list, with nothing used.
  static void AllocPiece(PPieceHeader& piece, uint32_t size);
  // Appends a piece from AllocPiece; set its used length first.
  void AppendPiece(PPieceHeader piece);
  // Frees a piece, taking it out of this blob's list when it is there; piece
  // becomes nullptr.
  void FreePiece(PPieceHeader& piece) noexcept;
  // Shrinks a piece to its used length; it may move, in the list too.
  void CompressPiece(PPieceHeader& piece);
  PPieceHeader FirstPiece() const noexcept { return FData->FirstPiece(); }
  // Drops all pieces at once (no rollback copy is taken).
  void ClearPieces() noexcept { FData->ClearPieces(); }

  // ---- Content -------------------------------------------------------------
  // Copies source's content and Unicode flag.
  virtual void Assign(TBlob& source);
  // The content as 8-bit text (converted from UTF-16 in a Unicode blob).
  String GetAsString();
  // The content as UTF-16 (converted from 8-bit text in a non-Unicode blob).
  WideString GetAsWideString();
  // Replaces the content, converted to the blob's form.
  void SetAsString(const String& value);
  void SetAsWideString(const WideString& value);

  bool GetIsUnicode() const noexcept { return FIsUnicode; }

  // Rollback: once enabled, the first change after a Commit or a Cancel
  // saves a copy of the content; Cancel puts it back, Commit drops it.
  void EnableRollback() noexcept { FRollbackEnabled = true; }
  bool GetRollbackEnabled() const noexcept { return FRollbackEnabled; }
  bool CanRollback() const noexcept { return FRollback != nullptr; }

  // The operations a descendant may replace, in the order the shared blob
  // lists them.
  virtual std::unique_ptr<TBlobData> CreateBlobData();
  // Runs before the content is read; a descendant loads it there.
  virtual void CheckValue() {}
  virtual void SaveToRollback();
  virtual int64_t GetSize();
  // Cuts the content to newSize bytes or lengthens it with zero bytes.
  virtual void SetSize(int64_t newSize);
  virtual void SetIsUnicode(bool value);
  // The content's size in the 8-bit and in the UTF-16 form.
  virtual int64_t GetSizeAnsi();
  virtual int64_t GetSizeUni();
  // Gives up what the blob holds outside its pieces (nothing here).
  virtual void FreeBlob() {}
  // Copies up to count bytes from position on to dest; returns how many
  // (0 at the end). A position outside 0..size or a negative count raises.
  virtual int64_t Read(int64_t position, int64_t count, void* dest);
  // Writes count bytes from source at position, which may be at most the
  // size: the content grows past its end. Raises as Read.
  virtual void Write(int64_t position, int64_t count, const void* source);
  virtual void Clear();
  // Cuts the content to newSize bytes (0 .. size; anything else raises).
  virtual void Truncate(int64_t newSize);
  // Rewrites the content into full pieces of the piece size.
  virtual void Defrag();
  // Replaces the content with what the stream holds from its position on.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  virtual void Commit();
  virtual void Cancel();

protected:
  // The byte view of the other form, for the conversions.
  static TBytes ToUnicodeBytes(const String& text);
  static TBytes ToAnsiBytes(const WideString& text);
  void ReplaceContent(const void* data, size_t count);
  void CheckRange(int64_t position, int64_t count, int64_t size) const;

  std::unique_ptr<TBlobData> FData;
  std::unique_ptr<TBlobData> FRollback;
  bool FRollbackIsUnicode = false;
  bool FIsUnicode;
  bool FRollbackEnabled = false;
  uint32_t FPieceSize = DefaultPieceSize;
};

class TVqConnection;

// A blob that is also a shared object: record buffers hold it as a handle.
// Its operations, in order: Disconnect, CreateClone, CreateBlobData,
// CheckValue, SaveToRollback, GetSize, SetSize, SetIsUnicode, GetSizeAnsi,
// GetSizeUni, FreeBlob, Read, Write, Clear, Truncate, Defrag,
// LoadFromStream, SaveToStream, Commit, Cancel, GetConnection. No
// compression is done: the content stays as it is written.
class TCompressedBlob : public TSharedObject, public TBlob {
public:
  explicit TCompressedBlob(bool isUnicode = false) : TBlob(isUnicode) {}

  // A new blob of the same settings holding a copy of the content.
  virtual TSharedRef<TCompressedBlob> CreateClone();
  // The connection the content comes from; none here.
  virtual TVqConnection* GetConnection() { return nullptr; }
};

}  // namespace zel
