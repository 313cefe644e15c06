// The COM runtime: class and interface ids and their text form, apartments,
// creation of registered classes, the global interface table, and the
// interfaces that servers implement for the system to call.
//
// A class is registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32,
// whose default value is the path of the library that serves it. Local-server
// classes are registered and served the same way, inside the calling process.
// A server library, once loaded, stays loaded for the life of the process, so
// that no object outlives its code.
#pragma once

#include <string>

#include "platform/Types.h"
#include "platform/Unknown.h"

using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;
using LPIID = IID*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000,
                                                  {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000,
                                                        {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);

// Class contexts. Every kind the system passes (1, 4, 0x15, 0x17) names at
// least one server kind that is served here, inside the process.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Cookies name registered interfaces process-wide: a pointer registered on
// one thread is handed back, unchanged, to every thread of every apartment.
struct IGlobalInterfaceTable : IUnknown {
  // Keeps a reference until the cookie is revoked.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID interfaceId, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  // The caller releases what it receives.
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID interfaceId, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

struct IConnectionPoint;
struct IEnumConnectionPoints;
struct IEnumConnections;

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID interfaceId, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* interfaceId) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// CoInitializeEx and CoUninitialize are declared with the public functions.

// REGDB_E_CLASSNOTREG when the class is not registered for a kind the
// context names, CO_E_NOTINITIALIZED on a thread outside any apartment,
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the server library cannot be
// loaded, CO_E_ERRORINDLL when it has no DllGetClassObject, and otherwise
// whatever the server's class object answers.
HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId,
                         LPVOID* object);

// The text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case. Answers
// the characters written with the terminator (39), or 0 when they do not fit.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
// Accept the text form in either case: CO_E_CLASSSTRING or E_INVALIDARG for
// anything else.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID classId);
HRESULT IIDFromString(LPCOLESTR text, LPIID interfaceId);

// Every server library exports this entry by name; the runtime asks it for the
// class object (IClassFactory) of a class it serves.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID classId,
                                                                            REFIID interfaceId,
                                                                            LPVOID* object);
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

namespace platform {

std::u16string GuidToString(const GUID& guid);

// Registers `libraryPath` as the server of a class (InprocServer32's default
// value); a Win32 failure of the registry comes back as its HRESULT.
HRESULT RegisterInprocServer(const CLSID& classId, const std::u16string& libraryPath);

}  // namespace platform
