// The class object a stand-in server module hands out from DllGetClassObject:
// it lives as long as the module, counts no references, and makes each new
// object with `Create` (the object's own query answers the interface).
#pragma once

#include "platform/Com.h"

namespace sim::servers {

template <HRESULT (*Create)(REFIID interfaceId, void** object)>
class ModuleClassObject final : public IClassFactory {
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
    return Create(interfaceId, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// DllGetClassObject's answer for a module that serves one class.
template <class ClassObject>
HRESULT ClassObjectOf(ClassObject& classObject, REFCLSID served, REFCLSID classId, REFIID interfaceId, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(classId == served)) return CLASS_E_CLASSNOTAVAILABLE;
  return classObject.QueryInterface(interfaceId, object);
}

}  // namespace sim::servers
