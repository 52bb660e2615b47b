// TSharedObject: the reference-counted base of the value objects that record
// buffers hold as one pointer-size handle, and TSharedRef, the smart pointer
// through which C++ code holds them.
#pragma once

#include <atomic>
#include <utility>

namespace zel {

class TSharedObject {
public:
  // A new object carries one reference, owned by its creator.
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;
  virtual ~TSharedObject() = default;

  void AddRef() noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the object.
  void Release() noexcept {
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void Free() noexcept { Release(); }
  int GetRefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

  virtual void Disconnect() {}

  // Record buffers keep a shared object as this handle.
  void* GetGCHandle() noexcept { return this; }
  static TSharedObject* GetGCHandleTarget(void* handle) noexcept {
    return static_cast<TSharedObject*>(handle);
  }

private:
  std::atomic<int> FRefCount{1};
};

// Holds one counted reference to a shared object (or nothing). A raw pointer
// comes in by one of two named operations, never by conversion: Adopt takes
// over a reference the caller owns (a new object's first one), Share adds one.
template <typename T>
class TSharedRef {
public:
  TSharedRef() noexcept = default;
  TSharedRef(std::nullptr_t) noexcept {}
  // Takes over the reference the caller owns: TSharedRef<T>::Adopt(new T).
  [[nodiscard]] static TSharedRef Adopt(T* object) noexcept {
    TSharedRef r;
    r.FPtr = object;
    return r;
  }
  // Adds a reference of its own to an object someone else keeps alive.
  [[nodiscard]] static TSharedRef Share(T* object) noexcept {
    if (object) object->AddRef();
    return Adopt(object);
  }
  TSharedRef(const TSharedRef& o) noexcept : FPtr(o.FPtr) {
    if (FPtr) FPtr->AddRef();
  }
  TSharedRef(TSharedRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <typename U>
  TSharedRef(const TSharedRef<U>& o) noexcept : FPtr(o.Get()) {
    if (FPtr) FPtr->AddRef();
  }
  ~TSharedRef() { Reset(); }

  TSharedRef& operator=(TSharedRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }

  void Reset() noexcept {
    if (FPtr) std::exchange(FPtr, nullptr)->Release();
  }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(FPtr, nullptr); }

  T* Get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  friend bool operator==(const TSharedRef& a, const TSharedRef& b) { return a.FPtr == b.FPtr; }

private:
  T* FPtr = nullptr;
};

// Creates a shared object and adopts its first reference.
template <typename T, typename... Args>
TSharedRef<T> MakeShared(Args&&... args) {
  return TSharedRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace zel
