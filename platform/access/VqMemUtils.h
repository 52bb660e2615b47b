// Memory helpers of the data layer: unaligned reads and writes at an
// address, and the string heap that holds strings kept outside records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CLRClasses/CLRClasses.h"

namespace zel {

// Unaligned reads and writes at an address plus an offset are CLRClasses'
// Marshal (included above).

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
