// An interface pointer that works from any COM apartment. A thread that can
// join the multithreaded apartment makes the object itself and every thread
// calls it directly; a single-threaded caller has the object made, kept and
// released by a worker thread in the multithreaded apartment, which registers
// it in the global interface table, and each call takes it out of the table
// for its own length.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/VeskAsyncOperation.h"
#include "platform/Com.h"

// One operation on the global interface table, run on the worker.
struct CSmartPtrOperData {
  uint32_t operation;  // SmartPtrOperRegister or SmartPtrOperRevoke
  GUID interfaceId;    // register
  uint32_t cookie;     // filled by register, given to revoke
  IUnknown* object;    // register
};
inline constexpr uint32_t SmartPtrOperRegister = 1;
inline constexpr uint32_t SmartPtrOperRevoke = 2;

// The time Open waits for the worker's creation.
inline constexpr uint32_t SmartIFPtrCreationWaitMs = 10000;

template <class Interface, const CLSID& ClassId, const IID& InterfaceId>
class CSmartIFPtr : public CVeskAsyncOperation<CSmartPtrOperData> {
 public:
  // The interface for one call on the calling thread; a reference taken from
  // the table is released when the holder goes.
  class Holder {
   public:
    Holder(Interface* object, bool release) : object_(object), release_(release) {}
    Holder(Holder&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), release_(std::exchange(other.release_, false)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
      if (release_ && object_ != nullptr) object_->Release();
    }
    Interface* Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

   private:
    Interface* object_;
    bool release_;
  };

  CSmartIFPtr() = default;
  // A class deriving from this one closes in its own destructor, so that its
  // ReleaseInstance runs while it still exists.
  ~CSmartIFPtr() override {
    Close();
    StopAndAwaitEnd();
  }

  HRESULT Open() {
    return static_cast<HRESULT>(core::Guarded([&]() -> uint32_t {
      HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      bool crossApartment = false;
      if (joined == RPC_E_CHANGED_MODE) {
        joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        crossApartment = SUCCEEDED(joined);
      }
      if (FAILED(joined)) return static_cast<uint32_t>(joined);
      // S_FALSE is a join too: the thread's own initialisation stays, this
      // one is undone at once, so that no open leaves the thread one join
      // deeper, whichever thread the close runs on.
      if (joined == S_FALSE) CoUninitialize();
      {
        std::lock_guard lock(stateMutex_);
        ownsComInitialization_ = joined == S_OK;
        openingThread_ = GetCurrentThreadId();
        crossApartment_ = crossApartment;
        published_ = false;
        openGaveUp_ = false;
      }
      if (!crossApartment) {
        const HRESULT made = CreateInstance();
        if (SUCCEEDED(made)) Publish();
        return static_cast<uint32_t>(made);
      }
      if (Start() != ResultOk) return ErrorUnexpected;
      WaitForWorker();
      std::lock_guard lock(stateMutex_);
      // A creation that ends after this is never handed out; Close releases it.
      if (!published_) openGaveUp_ = true;
      return published_ ? ResultOk : ErrorComCreate;
    }));
  }

  HRESULT Close() {
    return static_cast<HRESULT>(core::Guarded([&]() -> uint32_t {
      bool crossApartment = false;
      bool ownsComInitialization = false;
      DWORD openingThread = 0;
      {
        std::lock_guard lock(stateMutex_);
        published_ = false;
        crossApartment = std::exchange(crossApartment_, false);
        ownsComInitialization = std::exchange(ownsComInitialization_, false);
        openingThread = openingThread_;
      }
      const uint32_t result = crossApartment ? Stop(StopTimeout()) : static_cast<uint32_t>(ReleaseInstance());
      // Another thread's apartment is not this one's to leave.
      if (ownsComInitialization && openingThread == GetCurrentThreadId()) CoUninitialize();
      return result;
    }));
  }

  // Empty when closed, when the table is gone or when the lookup fails.
  Holder GetInterface() {
    std::lock_guard lock(stateMutex_);
    if (!published_) return Holder(nullptr, false);
    if (!crossApartment_) return Holder(interface_, false);
    Interface* object = nullptr;
    if (table_ == nullptr ||
        FAILED(table_->GetInterfaceFromGlobal(interfaceCookie_, InterfaceId, reinterpret_cast<void**>(&object)))) {
      return Holder(nullptr, true);
    }
    return Holder(object, true);
  }

  // One server call through the calling thread's interface; an empty holder
  // answers ErrorBadPointer, the code of a missing server.
  template <class Call>
  HRESULT CallServer(Call&& call) {
    const Holder holder = GetInterface();
    if (!holder) return static_cast<HRESULT>(ErrorBadPointer);
    return call(holder.Get());
  }

  bool WaitForWorker() { return Synchronize(SmartIFPtrCreationWaitMs); }

  bool IsOpen() {
    std::lock_guard lock(stateMutex_);
    return published_;
  }
  bool IsCrossApartment() {
    std::lock_guard lock(stateMutex_);
    return crossApartment_;
  }
  bool OwnsComInitialization() {
    std::lock_guard lock(stateMutex_);
    return ownsComInitialization_;
  }

  uint32_t OnThreadStart(uint32_t) override {
    return core::Guarded([&]() -> uint32_t {
      IGlobalInterfaceTable* table = nullptr;
      if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)))) {
        return ErrorComCreate;
      }
      table_ = table;
      HRESULT made = CreateInstance();
      if (FAILED(made)) return static_cast<uint32_t>(made);
      CSmartPtrOperData registration{SmartPtrOperRegister, InterfaceId, 0, interface_};
      made = static_cast<HRESULT>(Execute(&registration));
      if (FAILED(made)) return static_cast<uint32_t>(made);
      interfaceCookie_ = registration.cookie;
      interfaceRegistered_ = true;
      Publish();
      return ResultOk;
    });
  }

  uint32_t OnThreadExit(uint32_t) override {
    return core::Guarded([&]() -> uint32_t {
      if (table_ != nullptr && interfaceRegistered_) {
        CSmartPtrOperData revoke{SmartPtrOperRevoke, InterfaceId, interfaceCookie_, nullptr};
        Execute(&revoke);
      }
      interfaceRegistered_ = false;
      const HRESULT released = ReleaseInstance();
      if (IGlobalInterfaceTable* table = std::exchange(table_, nullptr)) table->Release();
      interfaceCookie_ = 0;
      return static_cast<uint32_t>(released);
    });
  }

  uint32_t Execute(CSmartPtrOperData* data) override {
    if (data == nullptr || table_ == nullptr) return ErrorBadPointer;
    switch (data->operation) {
      case SmartPtrOperRegister:
        return static_cast<uint32_t>(table_->RegisterInterfaceInGlobal(data->object, data->interfaceId, &data->cookie));
      case SmartPtrOperRevoke:
        return static_cast<uint32_t>(table_->RevokeInterfaceFromGlobal(data->cookie));
      default:
        return ErrorBadArgument;
    }
  }

  virtual HRESULT CreateInstance() {
    return CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                            InterfaceId, reinterpret_cast<void**>(&interface_));
  }

  virtual HRESULT ReleaseInstance() {
    if (Interface* object = std::exchange(interface_, nullptr)) object->Release();
    return S_OK;
  }

 protected:
  // The interface slot that CreateInstance fills; written only by the thread
  // that creates, read by others only once published.
  Interface** InterfaceSlot() { return &interface_; }
  // Whether this is the worker's side of cross-apartment mode, which owns the table.
  bool HasTable() const { return table_ != nullptr; }

 private:
  void Publish() {
    std::lock_guard lock(stateMutex_);
    if (!openGaveUp_) published_ = true;
  }

  Interface* interface_ = nullptr;
  IGlobalInterfaceTable* table_ = nullptr;  // the worker's, in cross-apartment mode
  DWORD interfaceCookie_ = 0;
  bool interfaceRegistered_ = false;
  // Guards the flags below; held for no call that waits for another thread.
  std::mutex stateMutex_;
  bool published_ = false;
  bool openGaveUp_ = false;
  bool crossApartment_ = false;
  bool ownsComInitialization_ = false;
  DWORD openingThread_ = 0;
};
