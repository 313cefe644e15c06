// The server's class object, handed out by DllGetClassObject.
#include <new>

#include "outside/DeviceInfoServer.h"
#include "sim/servers/deviceinfo/DeviceInfoObject.h"

namespace {

// Lives as long as the module; its references are not counted.
class DeviceInfoClassObject final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& interfaceId, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(interfaceId == IID_IUnknown || interfaceId == IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* made = new (std::nothrow) sim::servers::DeviceInfoObject();
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT answer = static_cast<IDeviceInfoServer*>(made)->QueryInterface(interfaceId, object);
    static_cast<IDeviceInfoServer*>(made)->Release();
    return answer;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

DeviceInfoClassObject classObject;

}  // namespace

HRESULT DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(classId == CLSID_DeviceInfoServer)) return CLASS_E_CLASSNOTAVAILABLE;
  return classObject.QueryInterface(interfaceId, object);
}
