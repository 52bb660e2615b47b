#include "access/Blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "rtl/CodePages.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

void FreePieceMemory(PPieceHeader piece) noexcept { std::free(piece); }

[[noreturn]] void RangeError(const char* what, int64_t value, int64_t size) {
  throw EArgumentOutOfRangeException("Blob " + String(what) + " " + std::to_string(value) +
                                     " is outside the content of " + std::to_string(size) + " bytes");
}

}  // namespace

// ---- TBlobData -----------------------------------------------------------------

void TBlobData::AppendPiece(PPieceHeader piece) {
  ZEL_ASSERT(piece && !piece->Next && !piece->Prev && piece != FFirst);
  ZEL_ASSERT(piece->Used <= piece->Size);
  piece->Prev = FLast;
  if (FLast)
    FLast->Next = piece;
  else
    FFirst = piece;
  FLast = piece;
}

void TBlobData::UnlinkPiece(PPieceHeader piece) noexcept {
  if (piece->Prev)
    piece->Prev->Next = piece->Next;
  else
    FFirst = piece->Next;
  if (piece->Next)
    piece->Next->Prev = piece->Prev;
  else
    FLast = piece->Prev;
  piece->Next = piece->Prev = nullptr;
}

void TBlobData::ReplacePiece(PPieceHeader piece, PPieceHeader replacement) noexcept {
  replacement->Prev = piece->Prev;
  replacement->Next = piece->Next;
  if (replacement->Prev)
    replacement->Prev->Next = replacement;
  else
    FFirst = replacement;
  if (replacement->Next)
    replacement->Next->Prev = replacement;
  else
    FLast = replacement;
  piece->Next = piece->Prev = nullptr;
}

bool TBlobData::Contains(PPieceHeader piece) const noexcept {
  for (PPieceHeader p = FFirst; p; p = p->Next)
    if (p == piece) return true;
  return false;
}

void TBlobData::ClearPieces() noexcept {
  PPieceHeader p = FFirst;
  while (p) {
    PPieceHeader next = p->Next;
    FreePieceMemory(p);
    p = next;
  }
  FFirst = FLast = nullptr;
}

int64_t TBlobData::GetSize() const noexcept {
  int64_t size = 0;
  for (PPieceHeader p = FFirst; p; p = p->Next) size += p->Used;
  return size;
}

std::unique_ptr<TBlobData> TBlobData::Clone() const {
  auto copy = std::make_unique<TBlobData>();
  for (PPieceHeader p = FFirst; p; p = p->Next) {
    if (p->Used == 0) continue;
    PPieceHeader piece;
    TBlob::AllocPiece(piece, p->Used);
    std::memcpy(piece->Data(), p->Data(), p->Used);
    piece->Used = p->Used;
    copy->AppendPiece(piece);
  }
  return copy;
}

// ---- Pieces --------------------------------------------------------------------

TBlob::TBlob(bool isUnicode) : FData(std::make_unique<TBlobData>()), FIsUnicode(isUnicode) {}

TBlob::~TBlob() = default;

void TBlob::SetPieceSize(uint32_t value) {
  if (value == 0 || value > UINT32_MAX - sizeof(TPieceHeader))
    throw EArgumentOutOfRangeException("Invalid blob piece size " + std::to_string(value));
  FPieceSize = value;
}

void TBlob::AllocPiece(PPieceHeader& piece, uint32_t size) {
  if (size > UINT32_MAX - sizeof(TPieceHeader))
    throw EArgumentOutOfRangeException("Invalid blob piece size " + std::to_string(size));
  void* block = std::malloc(sizeof(TPieceHeader) + size);
  if (!block) throw std::bad_alloc();
  piece = new (block) TPieceHeader{size, 0, nullptr, nullptr};
}

void TBlob::AppendPiece(PPieceHeader piece) { FData->AppendPiece(piece); }

void TBlob::FreePiece(PPieceHeader& piece) noexcept {
  if (!piece) return;
  if (FData->Contains(piece)) FData->UnlinkPiece(piece);
  FreePieceMemory(piece);
  piece = nullptr;
}

void TBlob::CompressPiece(PPieceHeader& piece) {
  ZEL_ASSERT(piece && piece->Used <= piece->Size);
  if (piece->Used == piece->Size) return;
  bool listed = FData->Contains(piece);
  PPieceHeader smaller;
  AllocPiece(smaller, piece->Used);
  std::memcpy(smaller->Data(), piece->Data(), piece->Used);
  smaller->Used = piece->Used;
  if (listed) FData->ReplacePiece(piece, smaller);
  FreePieceMemory(piece);
  piece = smaller;
}

// ---- Text forms ----------------------------------------------------------------

TBytes TBlob::ToUnicodeBytes(const String& text) {
  WideString wide = Utf8ToUtf16Lenient(text);
  TBytes bytes(wide.size() * sizeof(char16_t));
  if (!wide.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
  return bytes;
}

TBytes TBlob::ToAnsiBytes(const WideString& text) {
  String utf8 = Utf16ToUtf8Lenient(text);
  return TBytes(utf8.begin(), utf8.end());
}

String TBlob::GetAsString() {
  CheckValue();
  int64_t size = GetSize();
  String bytes(static_cast<size_t>(size), '\0');
  bytes.resize(static_cast<size_t>(Read(0, size, bytes.data())));
  if (!FIsUnicode) return bytes;
  WideString wide(bytes.size() / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  TBytes utf8 = ToAnsiBytes(wide);
  return String(utf8.begin(), utf8.end());
}

WideString TBlob::GetAsWideString() {
  CheckValue();
  int64_t size = GetSize();
  String bytes(static_cast<size_t>(size), '\0');
  bytes.resize(static_cast<size_t>(Read(0, size, bytes.data())));
  TBytes wideBytes;
  if (FIsUnicode)
    wideBytes.assign(bytes.begin(), bytes.end());
  else
    wideBytes = ToUnicodeBytes(bytes);
  // An odd last byte is no character.
  WideString wide(wideBytes.size() / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), wideBytes.data(), wide.size() * 2);
  return wide;
}

void TBlob::ReplaceContent(const void* data, size_t count) {
  Clear();
  Write(0, static_cast<int64_t>(count), data);
}

void TBlob::SetAsString(const String& value) {
  if (!FIsUnicode) return ReplaceContent(value.data(), value.size());
  TBytes bytes = ToUnicodeBytes(value);
  ReplaceContent(bytes.data(), bytes.size());
}

void TBlob::SetAsWideString(const WideString& value) {
  if (FIsUnicode) return ReplaceContent(value.data(), value.size() * sizeof(char16_t));
  TBytes bytes = ToAnsiBytes(value);
  ReplaceContent(bytes.data(), bytes.size());
}

void TBlob::SetIsUnicode(bool value) {
  if (value == FIsUnicode) return;
  CheckValue();
  if (GetSize() == 0) {
    FIsUnicode = value;
    return;
  }
  // Read the content in the old form, write it back in the new one.
  if (value) {
    String text = GetAsString();
    SaveToRollback();
    TBytes bytes = ToUnicodeBytes(text);
    FData->ClearPieces();
    FIsUnicode = true;
    Write(0, static_cast<int64_t>(bytes.size()), bytes.data());
  } else {
    WideString text = GetAsWideString();
    SaveToRollback();
    TBytes bytes = ToAnsiBytes(text);
    FData->ClearPieces();
    FIsUnicode = false;
    Write(0, static_cast<int64_t>(bytes.size()), bytes.data());
  }
}

int64_t TBlob::GetSizeAnsi() {
  if (!FIsUnicode) return GetSize();
  return static_cast<int64_t>(GetAsString().size());
}

int64_t TBlob::GetSizeUni() {
  if (FIsUnicode) return GetSize();
  return static_cast<int64_t>(GetAsWideString().size() * sizeof(char16_t));
}

// ---- Content -------------------------------------------------------------------

void TBlob::Assign(TBlob& source) {
  if (&source == this) return;
  source.CheckValue();
  SaveToRollback();
  FData->ClearPieces();
  FIsUnicode = source.FIsUnicode;
  // Through Read, so that a descendant's own content is copied too.
  int64_t size = source.GetSize();
  TBytes buffer(static_cast<size_t>(std::min<int64_t>(size, FPieceSize)));
  int64_t position = 0;
  while (position < size) {
    int64_t n = source.Read(position, static_cast<int64_t>(buffer.size()), buffer.data());
    if (n <= 0) break;
    Write(position, n, buffer.data());
    position += n;
  }
}

std::unique_ptr<TBlobData> TBlob::CreateBlobData() { return std::make_unique<TBlobData>(); }

void TBlob::SaveToRollback() {
  if (!FRollbackEnabled || FRollback) return;
  FRollback = FData->Clone();
  FRollbackIsUnicode = FIsUnicode;
}

int64_t TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(int64_t newSize) {
  int64_t size = GetSize();
  if (newSize < 0) RangeError("size", newSize, size);
  if (newSize <= size) return Truncate(newSize);
  TBytes zeros(static_cast<size_t>(std::min<int64_t>(newSize - size, FPieceSize)), 0);
  while (size < newSize) {
    int64_t n = std::min<int64_t>(newSize - size, static_cast<int64_t>(zeros.size()));
    Write(size, n, zeros.data());
    size += n;
  }
}

void TBlob::CheckRange(int64_t position, int64_t count, int64_t size) const {
  if (position < 0 || position > size) RangeError("position", position, size);
  if (count < 0) RangeError("count", count, size);
}

int64_t TBlob::Read(int64_t position, int64_t count, void* dest) {
  CheckValue();
  int64_t size = FData->GetSize();
  CheckRange(position, count, size);
  count = std::min(count, size - position);
  auto* out = static_cast<uint8_t*>(dest);
  int64_t done = 0;
  int64_t start = 0;  // content offset of piece p
  for (PPieceHeader p = FData->FirstPiece(); p && done < count; p = p->Next) {
    int64_t end = start + p->Used;
    if (position + done < end) {
      int64_t from = position + done - start;
      int64_t n = std::min<int64_t>(count - done, p->Used - from);
      std::memcpy(out + done, p->Data() + from, static_cast<size_t>(n));
      done += n;
    }
    start = end;
  }
  return done;
}

void TBlob::Write(int64_t position, int64_t count, const void* source) {
  CheckValue();
  int64_t size = FData->GetSize();
  CheckRange(position, count, size);
  if (count == 0) return;
  SaveToRollback();
  const auto* in = static_cast<const uint8_t*>(source);
  int64_t done = 0;
  // Over the content there is.
  int64_t start = 0;
  for (PPieceHeader p = FData->FirstPiece(); p && done < count && position + done < size; p = p->Next) {
    int64_t end = start + p->Used;
    if (position + done < end) {
      int64_t from = position + done - start;
      int64_t n = std::min<int64_t>(count - done, p->Used - from);
      std::memcpy(p->Data() + from, in + done, static_cast<size_t>(n));
      done += n;
    }
    start = end;
  }
  // Into the room left in the last piece, then into new ones.
  PPieceHeader last = FData->LastPiece();
  if (done < count && last && last->Used < last->Size) {
    int64_t n = std::min<int64_t>(count - done, last->Size - last->Used);
    std::memcpy(last->Data() + last->Used, in + done, static_cast<size_t>(n));
    last->Used += static_cast<uint32_t>(n);
    done += n;
  }
  while (done < count) {
    PPieceHeader piece;
    AllocPiece(piece, FPieceSize);
    auto n = static_cast<uint32_t>(std::min<int64_t>(count - done, FPieceSize));
    std::memcpy(piece->Data(), in + done, n);
    piece->Used = n;
    FData->AppendPiece(piece);
    done += n;
  }
}

void TBlob::Clear() {
  if (FData->FirstPiece()) SaveToRollback();
  FData->ClearPieces();
}

void TBlob::Truncate(int64_t newSize) {
  CheckValue();
  int64_t size = FData->GetSize();
  if (newSize < 0 || newSize > size) RangeError("size", newSize, size);
  if (newSize == size) return;
  SaveToRollback();
  int64_t start = 0;
  PPieceHeader p = FData->FirstPiece();
  while (p && start + p->Used <= newSize) {
    start += p->Used;
    p = p->Next;
  }
  // p holds the first byte to go.
  if (p && newSize > start) {
    p->Used = static_cast<uint32_t>(newSize - start);
    p = p->Next;
  }
  while (p) {
    PPieceHeader next = p->Next;
    FData->UnlinkPiece(p);
    FreePieceMemory(p);
    p = next;
  }
}

void TBlob::Defrag() {
  CheckValue();
  bool packed = true;
  for (PPieceHeader p = FData->FirstPiece(); p && packed; p = p->Next)
    packed = p->Used == p->Size && (p->Next ? p->Size == FPieceSize : p->Size <= FPieceSize);
  if (packed) return;
  auto data = CreateBlobData();
  PPieceHeader p = FData->FirstPiece();
  uint32_t from = 0;
  int64_t remaining = FData->GetSize();
  while (remaining > 0) {
    PPieceHeader piece;
    auto n = static_cast<uint32_t>(std::min<int64_t>(remaining, FPieceSize));
    AllocPiece(piece, n);
    while (piece->Used < n) {
      uint32_t take = std::min(n - piece->Used, p->Used - from);
      std::memcpy(piece->Data() + piece->Used, p->Data() + from, take);
      piece->Used += take;
      from += take;
      if (from == p->Used) {
        p = p->Next;
        from = 0;
      }
    }
    data->AppendPiece(piece);
    remaining -= n;
  }
  FData = std::move(data);
}

void TBlob::LoadFromStream(TStream& stream) {
  Clear();
  TBytes buffer(FPieceSize);
  int64_t position = 0;
  for (;;) {
    int64_t n = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) break;
    Write(position, n, buffer.data());
    position += n;
  }
}

void TBlob::SaveToStream(TStream& stream) {
  CheckValue();
  for (PPieceHeader p = FData->FirstPiece(); p; p = p->Next) stream.WriteBuffer(p->Data(), p->Used);
}

void TBlob::Commit() { FRollback.reset(); }

void TBlob::Cancel() {
  if (!FRollback) return;
  FData = std::move(FRollback);
  FIsUnicode = FRollbackIsUnicode;
}

// ---- TCompressedBlob -----------------------------------------------------------

TSharedRef<TCompressedBlob> TCompressedBlob::CreateClone() {
  auto clone = MakeShared<TCompressedBlob>(FIsUnicode);
  if (FRollbackEnabled) clone->EnableRollback();
  clone->SetPieceSize(FPieceSize);
  clone->Assign(*this);
  clone->Commit();
  return clone;
}

}  // namespace zel
