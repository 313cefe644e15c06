// The class object, the factory it makes, and the server object of one device.
#include <new>

#include "platform/Text.h"
#include "platform/Thread.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Install.h"
#include "sim/servers/pim/ServerObjects.h"

namespace sim::pimserver {

namespace {

template <class Object>
HRESULT HandOut(Object* made, REFIID interfaceId, void** object) {
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT answer = made->QueryInterface(interfaceId, object);
  made->Release();
  return answer;
}

bool IsSmartphone(const Device& device) {
  try {
    return device.Description().deviceType != FeaturePhoneDeviceType;
  } catch (uint32_t) {
    return false;
  }
}

HRESULT MakeServer(const Device& device, IUnknown** server) {
  const uint32_t delay = CreationDelayMs();
  if (delay != 0) Sleep(delay);
  const uint32_t admitted = AdmitDeviceCall(device);
  if (admitted != 0) return static_cast<HRESULT>(admitted);
  return HandOut(new (std::nothrow) ServerObject(device), IID_IUnknown, reinterpret_cast<void**>(server));
}

// Lives as long as the module; its references are not counted.
class PimClassObject final : public IClassFactory {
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
    EnsureRootInstalled();
    return HandOut(new (std::nothrow) ServerFactory(), interfaceId, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

PimClassObject classObject;

}  // namespace

HRESULT ServerFactory::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(interfaceId == IID_IUnknown || interfaceId == IID_IVeskServerFactory)) return E_NOINTERFACE;
  *object = static_cast<IVeskServerFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ServerFactory::Release() {
  ULONG left = 0;
  if (life_.Release(left)) delete this;
  return left;
}

HRESULT ServerFactory::CreateServer(uint32_t service, IUnknown** server) {
  if (server == nullptr) return E_POINTER;
  *server = nullptr;
  if (service != PimServerServiceId) return E_INVALIDARG;
  const HRESULT injected = TakeInjected("CreateServer");
  if (FAILED(injected)) return injected;
  // Without a device the server serves the first smartphone that is plugged in.
  for (const Device& device : Devices()) {
    if (IsPluggedIn(device) && IsSmartphone(device)) return MakeServer(device, server);
  }
  return ServerNotFound;
}

HRESULT ServerFactory::CreateServerForDevice(uint32_t service, BSTR serial, IUnknown** server) {
  if (server == nullptr) return E_POINTER;
  *server = nullptr;
  if (service != PimServerServiceId || SysStringLen(serial) == 0) return E_INVALIDARG;
  const HRESULT injected = TakeInjected("CreateServerForDevice");
  if (FAILED(injected)) return injected;
  const std::optional<Device> device = FindDevice(std::u16string_view(serial, SysStringLen(serial)));
  if (!device || !IsSmartphone(*device)) return ServerNotFound;
  return MakeServer(*device, server);
}

ServerObject::ServerObject(Device device)
    : life_("Server"), context_(std::make_shared<ServerContext>(std::move(device))) {}

HRESULT ServerObject::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (interfaceId == IID_IUnknown) {
    *object = static_cast<IVeskServerSession*>(this);
  } else if (interfaceId == IID_IVeskServerSession) {
    const HRESULT injected = TakeInjected("SessionQuery");
    if (FAILED(injected)) return injected;
    *object = static_cast<IVeskServerSession*>(this);
  } else if (interfaceId == IID_IVeskServerLink) {
    *object = static_cast<IVeskServerLink*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ServerObject::Release() {
  ULONG left = 0;
  if (life_.Release(left)) delete this;
  return left;
}

HRESULT ServerObject::GetAccessObject(IUnknown** accessObject) {
  if (accessObject == nullptr) return E_POINTER;
  *accessObject = nullptr;
  const HRESULT admitted = context_->Admit("GetAccessObject");
  if (FAILED(admitted)) return admitted;
  return HandOut(new (std::nothrow) AccessHandler(context_), IID_IUnknown, reinterpret_cast<void**>(accessObject));
}

HRESULT ServerObject::Close() {
  context_->closed.store(true);
  return S_OK;
}

}  // namespace sim::pimserver

HRESULT DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(classId == CLSID_VeskServerFactory)) return CLASS_E_CLASSNOTAVAILABLE;
  return sim::pimserver::classObject.QueryInterface(interfaceId, object);
}
