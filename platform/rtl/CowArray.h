// TDynArray<T>: a dynamic array whose assignment shares the elements.
//
// Copies of a TDynArray refer to the same elements: a write through one is
// seen through every other (this is how a statement hands its descriptor
// arrays to the engine). SetLength is the one operation that unshares: when
// another holder still refers to the same elements, they are copied first, so
// the other holder keeps its array as it was and this one gets its own,
// resized, with the surviving elements kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "rtl/Exceptions.h"

namespace zel {

template <typename T>
class TDynArray {
public:
  TDynArray() = default;
  explicit TDynArray(size_t length) { SetLength(length); }
  TDynArray(std::initializer_list<T> items) : FItems(std::make_shared<std::vector<T>>(items)) {}

  size_t Length() const { return FItems ? FItems->size() : 0; }
  bool Empty() const { return Length() == 0; }

  // Resizes; new elements are value-initialised. Unshares first when shared.
  void SetLength(size_t length) {
    if (length == 0) {
      FItems.reset();
      return;
    }
    if (!FItems) {
      FItems = std::make_shared<std::vector<T>>(length);
      return;
    }
    if (FItems.use_count() > 1) {
      auto own = std::make_shared<std::vector<T>>();
      own->reserve(length);
      size_t keep = std::min(length, FItems->size());
      own->assign(FItems->begin(), FItems->begin() + static_cast<std::ptrdiff_t>(keep));
      own->resize(length);
      FItems = std::move(own);
      return;
    }
    FItems->resize(length);
  }

  // Element access writes through to every holder. Out of range is an
  // assertion failure, never undefined behaviour.
  T& operator[](size_t i) const {
    ZEL_ASSERT_MSG(FItems && i < FItems->size(), "Array index out of range");
    return (*FItems)[i];
  }

  // True when both refer to the same elements.
  bool SharesWith(const TDynArray& other) const { return FItems && FItems == other.FItems; }
  long UseCount() const { return FItems ? FItems.use_count() : 0; }

  // A new array of its own with copies of the elements.
  TDynArray Copy() const {
    TDynArray r;
    if (FItems) r.FItems = std::make_shared<std::vector<T>>(*FItems);
    return r;
  }

  T* begin() const { return FItems ? FItems->data() : nullptr; }
  T* end() const { return FItems ? FItems->data() + FItems->size() : nullptr; }

private:
  std::shared_ptr<std::vector<T>> FItems;
};

}  // namespace zel
