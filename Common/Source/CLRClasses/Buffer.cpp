/*
 * Copies byte ranges with memmove after checking the source range. The array overload checks its
 * destination as well; through the raw-pointer overload, the caller must guarantee the room.
 */
#include "CLRClasses/CLRClasses.h"

#include <cstring>

#include "Ranges.h"

namespace zel {

void Buffer::BlockCopy(const TBytes& source, int sourceOffset, void* dest, int destOffset, int count) {
  clr::CheckRange(source.size(), sourceOffset, count);
  // Returning before the null test lets an empty destination array, whose data() may be null, take
  // a zero-byte copy.
  if (count == 0) return;
  if (!dest) clr::InvalidBufferLength();
  std::memmove(static_cast<uint8_t*>(dest) + destOffset, source.data() + sourceOffset,
               static_cast<size_t>(count));
}

void Buffer::BlockCopy(const TBytes& source, int sourceOffset, TBytes& dest, int destOffset, int count) {
  clr::CheckRange(dest.size(), destOffset, count);
  BlockCopy(source, sourceOffset, static_cast<void*>(dest.data()), destOffset, count);
}

}  // namespace zel
