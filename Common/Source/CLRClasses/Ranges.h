// Range checks of this module (private).
#pragma once

#include <cstddef>

#include "CLRClasses/CLRClasses.h"
#include "rtl/Exceptions.h"

namespace zel::clr {

[[noreturn]] inline void InvalidBufferLength() { throw Exception(LoadResString(SInvalidBufferLength)); }

// Index and Count (0-based) lie within a sequence of Size elements.
inline void CheckRange(size_t size, long long index, long long count) {
  if (index < 0 || count < 0 || static_cast<unsigned long long>(index) > size ||
      static_cast<unsigned long long>(count) > size - static_cast<size_t>(index))
    InvalidBufferLength();
}

}  // namespace zel::clr
