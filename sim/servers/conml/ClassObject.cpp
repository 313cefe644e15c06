// The server's class object, handed out by DllGetClassObject.
#include "sim/servers/ClassObject.h"

#include <new>

#include "outside/ConMLCodec.h"
#include "sim/servers/conml/ConMLCodecObject.h"

namespace {

// A new object starts with one reference, which belongs to this function. When the query succeeds
// the count goes 1, 2, 1 and the caller owns the rest; when it fails, Release takes it to 0 and
// deletes the object.
HRESULT CreateConMLCodecObject(REFIID interfaceId, void** object) {
  auto* made = new (std::nothrow) sim::servers::ConMLCodecObject();
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT answer = made->QueryInterface(interfaceId, object);
  made->Release();
  return answer;
}

sim::servers::ModuleClassObject<&CreateConMLCodecObject> classObject;

}  // namespace

HRESULT DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  return sim::servers::ClassObjectOf(classObject, CLSID_ConMLCodec, classId, interfaceId, object);
}
