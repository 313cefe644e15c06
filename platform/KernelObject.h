// The common base of every object behind a HANDLE (files, events, threads),
// so that one CloseHandle serves them all.
//
// A HANDLE is a KernelObject* converted to void*. The object carries its own
// vtable and reference count, so a handle made by one module's copy of the
// layer can be used and closed by another module's copy: nothing about it lives
// in a module's private tables. Closing a handle drops one reference; a wait or
// an operation in progress holds its own (HandleReference) so that a close on
// another thread never frees the object under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/LastError.h"
#include "platform/Types.h"

// Accepted by the calls that create kernel objects; security descriptors have
// no meaning here and handles are never inherited.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// What CreateFileW answers on failure (the event and thread calls answer null
// instead).
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

namespace platform {

// Lets an operation check that a handle is of the kind it works on without
// relying on run-time type information matching across modules. Add kinds here.
enum class KernelObjectKind : uint32_t { File, Event, Thread };

class KernelObject {
 public:
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  virtual KernelObjectKind Kind() const = 0;

  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  KernelObject() = default;
  virtual ~KernelObject() = default;

 private:
  std::atomic<uint32_t> references_{1};
};

// A new object's handle; the handle owns the object's first reference.
inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }

// The object behind a handle, or null for the null and invalid handles.
inline KernelObject* FromHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<KernelObject*>(handle);
}

// The object behind a handle when it is of kind T (T::kKind), else null.
template <class T>
T* HandleAs(HANDLE handle) {
  KernelObject* object = FromHandle(handle);
  if (object == nullptr || object->Kind() != T::kKind) return nullptr;
  return static_cast<T*>(object);
}

// The body of CloseHandle: drops the handle's reference.
inline BOOL CloseKernelHandle(HANDLE handle) {
  KernelObject* object = FromHandle(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Release();
  return TRUE;
}

// Holds one reference for the length of an operation.
template <class T>
class HandleReference {
 public:
  HandleReference() = default;
  explicit HandleReference(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  HandleReference(HandleReference&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  HandleReference& operator=(HandleReference&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~HandleReference() {
    if (object_ != nullptr) object_->Release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace platform
