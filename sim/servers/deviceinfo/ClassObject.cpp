// The server's class object, handed out by DllGetClassObject.
#include "sim/servers/ClassObject.h"

#include <new>

#include "outside/DeviceInfoServer.h"
#include "sim/servers/deviceinfo/DeviceInfoObject.h"

namespace {

// The object is born with one reference. The query adds the caller's and the Release drops the
// first, so a refused interface deletes the object here.
HRESULT CreateDeviceInfoObject(REFIID interfaceId, void** object) {
  auto* made = new (std::nothrow) sim::servers::DeviceInfoObject();
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT answer = static_cast<IDeviceInfoServer*>(made)->QueryInterface(interfaceId, object);
  static_cast<IDeviceInfoServer*>(made)->Release();
  return answer;
}

sim::servers::ModuleClassObject<&CreateDeviceInfoObject> classObject;

}  // namespace

// Any class id but this server's own gets CLASS_E_CLASSNOTAVAILABLE and a null object.
HRESULT DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  return sim::servers::ClassObjectOf(classObject, CLSID_DeviceInfoServer, classId, interfaceId, object);
}
