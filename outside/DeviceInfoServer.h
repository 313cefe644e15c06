// The maker's device-information COM server: capability strings of a phone
// and the phone's own settings. Created in process by its class id; the
// system calls slot 8 of IDeviceInfoServer and slots 11 and 13 of
// IDeviceInfoSettings. The other slots hold operations of the server that the
// system does not call; they keep their places so that the called slots stay
// where the peer has them.
#pragma once

#include "platform/Automation.h"
#include "platform/Com.h"

// {9046A0F4-D1C9-438F-AC10-4C1B550368B3}
inline constexpr CLSID CLSID_DeviceInfoServer = {
    0x9046A0F4, 0xD1C9, 0x438F, {0xAC, 0x10, 0x4C, 0x1B, 0x55, 0x03, 0x68, 0xB3}};
// {5B3947E6-2760-4F4C-97BE-939267CD07EA}
inline constexpr IID IID_IDeviceInfoServer = {
    0x5B3947E6, 0x2760, 0x4F4C, {0x97, 0xBE, 0x93, 0x92, 0x67, 0xCD, 0x07, 0xEA}};
// {18CAC2B1-36F4-4AE3-B7D5-81897C5EB5E0}
inline constexpr IID IID_IDeviceInfoSettings = {
    0x18CAC2B1, 0x36F4, 0x4AE3, {0xB7, 0xD5, 0x81, 0x89, 0x7C, 0x5E, 0xB5, 0xE0}};

// Failures of the server's queries.
inline constexpr HRESULT DeviceInfoUnknownDevice = static_cast<HRESULT>(0x80041001);
inline constexpr HRESULT DeviceInfoValueNotFound = static_cast<HRESULT>(0x80041002);

struct IDeviceInfoServer : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  // Slot 8. The value of one capability of the phone named by its device
  // identity string; the caller frees it with SysFreeString.
  virtual HRESULT GetCapability(BSTR deviceIdentity, BSTR capabilityName, BSTR* value) = 0;

 protected:
  ~IDeviceInfoServer() = default;
};

struct IDeviceInfoSettings : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  // Slot 11. The phone's settings under one entry of its settings tree: the
  // phone named by its serial (s1), the path s2 to s5 (null parts left out)
  // and the value name s7; s6 is always null. A successful query answers a
  // one-dimensional array of BSTR, which the caller destroys.
  virtual HRESULT QuerySetting(BSTR serial, BSTR s2, BSTR s3, BSTR s4, BSTR s5, BSTR s6, BSTR s7,
                               SAFEARRAY** values) = 0;
  virtual HRESULT Reserved12() = 0;
  // Slot 13. Opens the server for the phone named by its device string 4.
  virtual HRESULT SelectDevice(BSTR deviceString4) = 0;

 protected:
  ~IDeviceInfoSettings() = default;
};
