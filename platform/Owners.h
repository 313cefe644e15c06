// Owners for the platform's raw resources, so that strings, memory, arrays and
// objects are released on every path out of a scope.
#pragma once

#include <memory>
#include <utility>

#include "platform/Automation.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "platform/Unknown.h"

namespace platform {

struct BstrFree {
  void operator()(BSTR text) const { SysFreeString(text); }
};
using BstrOwner = std::unique_ptr<OLECHAR, BstrFree>;

struct TaskMemFree {
  void operator()(void* block) const { CoTaskMemFree(block); }
};
template <class T>
using TaskMemOwner = std::unique_ptr<T, TaskMemFree>;

// A block of the process heap.
struct HeapBlockFree {
  void operator()(void* block) const { HeapFree(GetProcessHeap(), 0, block); }
};
template <class T>
using HeapBlockOwner = std::unique_ptr<T, HeapBlockFree>;

struct PrivateHeapDestroy {
  void operator()(void* heap) const { HeapDestroy(heap); }
};
using PrivateHeapOwner = std::unique_ptr<void, PrivateHeapDestroy>;

struct SafeArrayFree {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayOwner = std::unique_ptr<SAFEARRAY, SafeArrayFree>;

// One counted reference to a COM object: copies add a reference, destruction
// and reassignment release it.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Shares `object`: adds a reference of its own.
  explicit ComRef(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  // Takes over a reference the caller already holds (an out argument's, a new object's).
  static ComRef Adopt(T* object) {
    ComRef ref;
    ref.object_ = object;
    return ref;
  }
  ComRef(const ComRef& other) : ComRef(other.object_) {}
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComRef() { Reset(); }

  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // Releases what is held and hands out the slot for an out argument.
  T** Put() {
    Reset();
    return &object_;
  }
  // Gives the reference to the caller, who releases it.
  T* Detach() { return std::exchange(object_, nullptr); }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A VARIANT that is cleared when the owner goes.
class VariantOwner {
 public:
  VariantOwner() { VariantInit(&value_); }
  VariantOwner(const VariantOwner&) = delete;
  VariantOwner& operator=(const VariantOwner&) = delete;
  ~VariantOwner() { VariantClear(&value_); }

  // Clears what is held and hands out the variant for an out argument.
  VARIANT* Put() {
    VariantClear(&value_);
    return &value_;
  }
  VARIANT& Get() { return value_; }
  const VARIANT& Get() const { return value_; }
  // Gives the contents to the caller, who clears them; the owner is left empty.
  VARIANT Detach() {
    const VARIANT contents = value_;
    VariantInit(&value_);
    return contents;
  }

 private:
  VARIANT value_;
};

}  // namespace platform
