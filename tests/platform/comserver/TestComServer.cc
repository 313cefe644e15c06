// A small in-process server: one class with one interface and its class object.
#include <atomic>

#include "TestComServer.h"

namespace {

// Counts TestObject instances and not the class object. It is atomic because objects may be
// created and released on different threads.
std::atomic<LONG> liveObjects{0};

// The private destructor keeps instances on the heap, where the last Release deletes them.
class TestObject final : public ITestComServer {
 public:
  TestObject() { ++liveObjects; }
  TestObject(const TestObject&) = delete;
  TestObject& operator=(const TestObject&) = delete;

  HRESULT QueryInterface(const IID& interfaceId, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (interfaceId == IID_IUnknown || interfaceId == IID_ITestComServer) {
      *object = static_cast<ITestComServer*>(this);
      // The caller gets a reference of its own and has to release it.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Add(LONG first, LONG second, LONG* sum) override {
    if (sum == nullptr) return E_POINTER;
    *sum = first + second;
    return S_OK;
  }
  HRESULT InitializeApartment(DWORD flags) override { return CoInitializeEx(nullptr, flags); }
  HRESULT UninitializeApartment() override {
    CoUninitialize();
    return S_OK;
  }
  // Fetches the table from inside the module, registers this object and drops the table reference
  // again. The result is that of the registration, or of the failed creation.
  HRESULT RegisterInGlobalTable(DWORD* cookie) override {
    IGlobalInterfaceTable* table = nullptr;
    const HRESULT answer = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr,
                                            CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                            reinterpret_cast<void**>(&table));
    if (FAILED(answer)) return answer;
    const HRESULT registered = table->RegisterInterfaceInGlobal(this, IID_ITestComServer, cookie);
    table->Release();
    return registered;
  }

 private:
  ~TestObject() { --liveObjects; }

  // Starts at 1, the reference held by whoever created the object.
  std::atomic<ULONG> references_{1};
};

class TestFactory final : public IClassFactory {
 public:
  // Takes no reference, since the counting functions of this static object return fixed numbers.
  HRESULT QueryInterface(const IID& interfaceId, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (interfaceId == IID_IUnknown || interfaceId == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The class object lives as long as the module.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* created = new TestObject;
    const HRESULT answer = created->QueryInterface(interfaceId, object);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1, the
    // caller's share; after a failed one it reaches 0 and the object is destroyed.
    created->Release();
    return answer;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TestFactory factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // CLSID_TestComServerUnserved ends here as well.
  if (!(classId == CLSID_TestComServer)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(interfaceId, object);
}

// Unmangled and visible, so that it can be looked up by name in the loaded module.
extern "C" __attribute__((visibility("default"))) LONG TestComServerLiveObjects() {
  return liveObjects;
}
