/*
 * Each buffer is a malloc block whose header links it into a doubly linked list, so one buffer can
 * be unlinked without a search and Clear can reach the rest.
 */
#include "access/VqMemUtils.h"

#include <cstdlib>
#include <new>

namespace zel {

TStringHeap::Header* TStringHeap::HeaderOf(void* buf) noexcept {
  // Valid only for a pointer NewBuf returned, since the header lies directly before Data.
  return reinterpret_cast<Header*>(static_cast<unsigned char*>(buf) - offsetof(Header, Data));
}

void* TStringHeap::NewBuf(size_t size) {
  // Size 0 still allocates one data byte, though Size and FUsed count 0.
  void* raw = std::malloc(offsetof(Header, Data) + (size ? size : 1));
  if (!raw) throw std::bad_alloc();
  auto* h = static_cast<Header*>(raw);
  h->Prev = nullptr;
  h->Next = FFirst;
  h->Size = size;
  if (FFirst) FFirst->Prev = h;
  FFirst = h;
  FUsed += size;
  return h->Data;
}

void TStringHeap::DisposeBuf(void* buf) noexcept {
  if (!buf) return;
  Header* h = HeaderOf(buf);
  if (h->Prev)
    h->Prev->Next = h->Next;
  else
    FFirst = h->Next;
  if (h->Next) h->Next->Prev = h->Prev;
  FUsed -= h->Size;
  std::free(h);
}

void TStringHeap::Clear() noexcept {
  while (FFirst) {
    // The link lives inside the block, so it is read before the free.
    Header* next = FFirst->Next;
    std::free(FFirst);
    FFirst = next;
  }
  FUsed = 0;
}

}  // namespace zel
