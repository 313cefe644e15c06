// The interface of the small COM server module the platform tests load. The
// module links the platform library, as every server does, so that the tests
// can see that apartments and the interface table are the process's.
#pragma once

#include "platform/Com.h"

// {6D1E2C40-91A7-4B3E-8F52-0A4C7D9E1B23}
inline constexpr CLSID CLSID_TestComServer = {
    0x6D1E2C40, 0x91A7, 0x4B3E, {0x8F, 0x52, 0x0A, 0x4C, 0x7D, 0x9E, 0x1B, 0x23}};
// A class the module is registered for but does not serve.
// {6D1E2C41-91A7-4B3E-8F52-0A4C7D9E1B23}
inline constexpr CLSID CLSID_TestComServerUnserved = {
    0x6D1E2C41, 0x91A7, 0x4B3E, {0x8F, 0x52, 0x0A, 0x4C, 0x7D, 0x9E, 0x1B, 0x23}};
// {0B7F4E12-3C55-4D21-A6E8-5F9D2C1B7A30}
inline constexpr IID IID_ITestComServer = {
    0x0B7F4E12, 0x3C55, 0x4D21, {0xA6, 0xE8, 0x5F, 0x9D, 0x2C, 0x1B, 0x7A, 0x30}};

struct ITestComServer : IUnknown {
  virtual HRESULT Add(LONG first, LONG second, LONG* sum) = 0;
  // CoInitializeEx and CoUninitialize, called from inside the module.
  virtual HRESULT InitializeApartment(DWORD flags) = 0;
  virtual HRESULT UninitializeApartment() = 0;
  // Registers the object in the table, from inside the module.
  virtual HRESULT RegisterInGlobalTable(DWORD* cookie) = 0;

 protected:
  ~ITestComServer() = default;
};

// Exported by name: objects of the module alive now.
using TestComServerLiveObjectsFunction = LONG (*)();
inline constexpr char kTestComServerLiveObjects[] = "TestComServerLiveObjects";
inline constexpr char16_t kTestComServerFile[] = u"TestComServer.dll";
