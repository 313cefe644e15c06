// One object of the device-information server; it serves both interfaces.
// Each object carries its own reference count and tables of operations, so it
// lives on in any module that holds a reference.
#pragma once

#include <atomic>

#include "outside/DeviceInfoServer.h"

namespace sim::servers {

class DeviceInfoObject final : public IDeviceInfoServer, public IDeviceInfoSettings {
 public:
  DeviceInfoObject() = default;
  DeviceInfoObject(const DeviceInfoObject&) = delete;
  DeviceInfoObject& operator=(const DeviceInfoObject&) = delete;

  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Operations the system does not call.
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }

  HRESULT GetCapability(BSTR deviceIdentity, BSTR capabilityName, BSTR* value) override;
  HRESULT QuerySetting(BSTR serial, BSTR s2, BSTR s3, BSTR s4, BSTR s5, BSTR s6, BSTR s7,
                       SAFEARRAY** values) override;
  HRESULT SelectDevice(BSTR deviceString4) override;

 private:
  ~DeviceInfoObject() = default;

  std::atomic<ULONG> references_{1};
};

}  // namespace sim::servers
