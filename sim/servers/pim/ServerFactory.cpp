// The class object, the factory it makes, and the server object of one device.
#include <new>

#include "platform/Text.h"
#include "platform/Thread.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Install.h"
#include "sim/servers/ClassObject.h"
#include "sim/servers/pim/ServerObjects.h"

namespace sim::pimserver {

namespace {

// Gives the caller the only lasting reference. A new object starts with one reference,
// QueryInterface makes it two and Release leaves one. When the interface is refused, the count
// goes from 1 to 0 and the object deletes itself.
template <class Object>
HRESULT HandOut(Object* made, REFIID interfaceId, void** object) {
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT answer = made->QueryInterface(interfaceId, object);
  made->Release();
  return answer;
}

// A device whose description cannot be read throws its code as a uint32_t; it then counts as no
// smartphone, so one such device does not end the search in CreateServer.
bool IsSmartphone(const Device& device) {
  try {
    return device.Description().deviceType != FeaturePhoneDeviceType;
  } catch (uint32_t) {
    return false;
  }
}

// The pause comes before the admission, so a fault that sets in during the pause still decides the
// answer. Any non-zero code from AdmitDeviceCall goes back to the caller as the HRESULT, and no
// object is made.
HRESULT MakeServer(const Device& device, IUnknown** server) {
  const uint32_t delay = CreationDelayMs();
  if (delay != 0) Sleep(delay);
  const uint32_t admitted = AdmitDeviceCall(device);
  if (admitted != 0) return static_cast<HRESULT>(admitted);
  return HandOut(new (std::nothrow) ServerObject(device), IID_IUnknown, reinterpret_cast<void**>(server));
}

HRESULT CreateFactory(REFIID interfaceId, void** object) {
  EnsureRootInstalled();
  return HandOut(new (std::nothrow) ServerFactory(), interfaceId, object);
}

servers::ModuleClassObject<&CreateFactory> classObject;

}  // namespace

HRESULT ServerFactory::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(interfaceId == IID_IUnknown || interfaceId == IID_IVeskServerFactory)) return E_NOINTERFACE;
  *object = static_cast<IVeskServerFactory*>(this);
  AddRef();
  return S_OK;
}

HRESULT ServerFactory::CreateServer(uint32_t service, IUnknown** server) {
  if (server == nullptr) return E_POINTER;
  *server = nullptr;
  if (service != PimServerServiceId) return E_INVALIDARG;
  // Taken only after the arguments are checked, so a call with a wrong service or a null pointer
  // does not use up an injection.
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
  // SysStringLen answers 0 for a null BSTR as well as for an empty one, so both are refused here.
  if (service != PimServerServiceId || SysStringLen(serial) == 0) return E_INVALIDARG;
  const HRESULT injected = TakeInjected("CreateServerForDevice");
  if (FAILED(injected)) return injected;
  const std::optional<Device> device = FindDevice(std::u16string_view(serial, SysStringLen(serial)));
  // An unplugged smartphone is not turned away here, unlike in CreateServer; MakeServer's
  // admission answers for it.
  if (!device || !IsSmartphone(*device)) return ServerNotFound;
  return MakeServer(*device, server);
}

// The context is shared with the access handlers made from this object, so it outlives the server
// object while one of them remains.
ServerObject::ServerObject(Device device)
    : life_("Server"), context_(std::make_shared<ServerContext>(std::move(device))) {}

HRESULT ServerObject::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // IUnknown comes through the session base each time, because COM identity requires one pointer
  // per object whichever interface is asked. It is answered before the injection, which touches
  // only the session query.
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

HRESULT ServerObject::GetAccessObject(IUnknown** accessObject) {
  if (accessObject == nullptr) return E_POINTER;
  *accessObject = nullptr;
  const HRESULT admitted = context_->Admit("GetAccessObject");
  if (FAILED(admitted)) return admitted;
  return HandOut(new (std::nothrow) AccessHandler(context_), IID_IUnknown, reinterpret_cast<void**>(accessObject));
}

// Sets the flag in the shared context, so later calls admitted through that context answer
// ServerDisconnected, including those of access handlers already handed out. Closing again changes
// nothing.
HRESULT ServerObject::Close() {
  context_->closed.store(true);
  return S_OK;
}

}  // namespace sim::pimserver

HRESULT DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  return sim::servers::ClassObjectOf(sim::pimserver::classObject, CLSID_VeskServerFactory, classId, interfaceId, object);
}
