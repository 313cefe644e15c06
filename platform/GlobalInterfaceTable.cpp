// Every apartment here can call every object directly, so the table keeps the
// registered pointer itself and hands that same pointer to every thread.
#include "platform/Apartments.h"

#include <map>
#include <mutex>

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(const IID& interfaceId, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (interfaceId == IID_IUnknown || interfaceId == IID_IGlobalInterfaceTable) {
      *object = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process: references are not counted.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID interfaceId, DWORD* cookie) override {
    if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    void* registered = nullptr;
    const HRESULT answer = object->QueryInterface(interfaceId, &registered);
    if (FAILED(answer)) return answer;
    if (registered == nullptr) return E_NOINTERFACE;
    std::lock_guard lock(mutex_);
    const DWORD issued = nextCookie_++;
    entries_[issued] = {interfaceId, static_cast<IUnknown*>(registered)};
    *cookie = issued;
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* revoked = nullptr;
    {
      std::lock_guard lock(mutex_);
      const auto entry = entries_.find(cookie);
      if (entry == entries_.end()) return E_INVALIDARG;
      revoked = entry->second.object;
      entries_.erase(entry);
    }
    // Outside the lock: the last release may run code that uses the table.
    revoked->Release();
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID interfaceId, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    Entry found{};
    {
      std::lock_guard lock(mutex_);
      const auto entry = entries_.find(cookie);
      if (entry == entries_.end()) return E_INVALIDARG;
      found = entry->second;
      // Taken under the lock so that a revoke on another thread cannot free
      // the object first.
      found.object->AddRef();
    }
    if (found.interfaceId == interfaceId) {
      *object = found.object;
      return S_OK;
    }
    const HRESULT answer = found.object->QueryInterface(interfaceId, object);
    found.object->Release();
    return answer;
  }

 private:
  struct Entry {
    IID interfaceId;
    IUnknown* object;
  };

  std::mutex mutex_;
  std::map<DWORD, Entry> entries_;
  DWORD nextCookie_ = 0x100;
};

}  // namespace

namespace platform {

IGlobalInterfaceTable* ProcessGlobalInterfaceTable() {
  // Never destroyed: threads may still revoke while the process ends.
  static auto* table = new GlobalInterfaceTable;
  return table;
}

}  // namespace platform
