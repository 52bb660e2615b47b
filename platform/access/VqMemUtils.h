// Memory helpers of the data layer: unaligned reads and writes at an
// address, and the string heap that holds strings kept outside records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel {

// Reads and writes a value at an address plus an offset, whatever its
// alignment.
struct Marshal {
  template <typename T>
  static T Read(const void* base, ptrdiff_t offset = 0) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
  }
  template <typename T>
  static void Write(void* base, ptrdiff_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
  }
  static void* ReadPtr(const void* base, ptrdiff_t offset = 0) { return Read<void*>(base, offset); }
  static void WritePtr(void* base, ptrdiff_t offset, void* value) { Write<void*>(base, offset, value); }
  static int32_t ReadInt32(const void* base, ptrdiff_t offset = 0) { return Read<int32_t>(base, offset); }
  static void WriteInt32(void* base, ptrdiff_t offset, int32_t value) { Write<int32_t>(base, offset, value); }
  static int64_t ReadInt64(const void* base, ptrdiff_t offset = 0) { return Read<int64_t>(base, offset); }
  static void WriteInt64(void* base, ptrdiff_t offset, int64_t value) { Write<int64_t>(base, offset, value); }
};

// Buffers for strings kept outside records. Each buffer is its own
// allocation, so a buffer can be given back alone; Clear gives back all.
class TStringHeap {
public:
  TStringHeap() = default;
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;
  ~TStringHeap() { Clear(); }

  // A buffer of size bytes (uninitialised); never nullptr.
  void* NewBuf(size_t size);
  // Gives a buffer of this heap back; nullptr is ignored.
  void DisposeBuf(void* buf) noexcept;
  void Clear() noexcept;
  // The size a buffer of this heap was asked for.
  static size_t BufSize(void* buf) noexcept { return HeaderOf(buf)->Size; }
  bool Empty() const noexcept { return FFirst == nullptr; }
  size_t UsedSize() const noexcept { return FUsed; }

private:
  struct Header {
    Header* Prev;
    Header* Next;
    size_t Size;
    alignas(std::max_align_t) unsigned char Data[1];
  };
  static Header* HeaderOf(void* buf) noexcept;

  Header* FFirst = nullptr;
  size_t FUsed = 0;
};

}  // namespace zel
