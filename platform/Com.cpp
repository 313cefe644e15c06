/*
 * Creates COM objects from libraries named in the registry, and lets threads enter, leave and
 * query apartments. CoCreateInstance looks up the library of a class, loads it, asks its
 * DllGetClassObject for a factory and has the factory make the object. RegisterInprocServer writes
 * the value that this lookup reads, and both build the key with ServerKeyPath, so the two stay in
 * step. A thread needs an apartment before it can create anything; that state is kept behind
 * Apartments.h.
 */
#include "platform/Com.h"

#include <optional>
#include <vector>

#include "platform/Apartments.h"
#include "platform/LastError.h"
#include "platform/Library.h"
#include "platform/Owners.h"
#include "platform/Registry.h"

namespace {

constexpr DWORD kKnownInitFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
// Every server kind is served inside the process; a remote server is not.
constexpr DWORD kServedContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Closes the key on every way out of a function. Receive hands out the raw slot without closing
// what it holds, so use each object for one open or create call only.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* Receive() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::u16string ServerKeyPath(const CLSID& classId) {
  return u"CLSID\\" + platform::GuidToString(classId) + u"\\InprocServer32";
}

std::optional<std::u16string> RegisteredLibrary(const CLSID& classId) {
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath(classId).c_str(), 0, KEY_READ, key.Receive()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and fetches just the type and the size in bytes. A null value
  // name means the key's default value.
  if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // The extra unit keeps text terminated that was stored without a zero: 10 bytes give 5 units
  // plus one that stays 0.
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Building from the pointer stops at the first zero, which drops the stored terminator and the
  // spare unit.
  std::u16string path(text.data());
  if (path.empty()) return std::nullopt;
  return path;
}

HRESULT GetClassFactory(const CLSID& classId, platform::ComRef<IClassFactory>& factory) {
  const std::optional<std::u16string> library = RegisteredLibrary(classId);
  if (!library) return REGDB_E_CLASSNOTREG;
  // The reference taken here is never given back: objects of the server may
  // live anywhere in the process for as long as it runs.
  const HMODULE module = LoadLibraryW(library->c_str());
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  // Through the generic function type, which converts to any other.
  const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    // No object has been obtained from the library at this point, so here the reference can be
    // given back.
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  const HRESULT answer =
      getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(factory.Put()));
  if (FAILED(answer)) return answer;
  // A server may claim success and still leave the pointer null. Turning that into a failure lets
  // CoCreateInstance use the factory without a check of its own.
  return factory ? S_OK : E_NOINTERFACE;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD flags) {
  if ((flags & ~kKnownInitFlags) != 0) return E_INVALIDARG;
  // The argument is true when the apartment-threaded flag is absent, so flags of 0 ask for the
  // multithreaded apartment.
  return platform::JoinApartment((flags & COINIT_APARTMENTTHREADED) == 0);
}

void CoUninitialize() { platform::LeaveApartment(); }

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (type == nullptr || qualifier == nullptr) return E_INVALIDARG;
  *type = APTTYPE_CURRENT;
  *qualifier = APTTYPEQUALIFIER_NONE;
  switch (platform::ThreadApartmentKind()) {
    case 1:
      *type = APTTYPE_STA;
      return S_OK;
    case 2:
      *type = APTTYPE_MTA;
      return S_OK;
    default:
      // The thread joined no apartment itself but still counts as being in one, which is reported
      // as implicit membership of the multithreaded apartment.
      if (!platform::ThreadHasApartment()) return CO_E_NOTINITIALIZED;
      *type = APTTYPE_MTA;
      *qualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
      return S_OK;
  }
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId,
                         LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!platform::ThreadHasApartment()) return CO_E_NOTINITIALIZED;
  // One served kind is enough: 0x15 passes through its bits 0x1 and 0x4, whereas 0x10 alone, a
  // remote server, is refused.
  if ((context & kServedContexts) == 0) return REGDB_E_CLASSNOTREG;
  // This class is built in and is answered from the single table of the process, without a look at
  // the registry.
  if (classId == CLSID_StdGlobalInterfaceTable) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return platform::ProcessGlobalInterfaceTable()->QueryInterface(interfaceId, object);
  }
  platform::ComRef<IClassFactory> factory;
  HRESULT answer = GetClassFactory(classId, factory);
  if (FAILED(answer)) return answer;
  answer = factory->CreateInstance(outer, interfaceId, object);
  // Keeps the rule that success comes with a usable pointer, even if the server's factory breaks
  // it.
  if (SUCCEEDED(answer) && *object == nullptr) return E_NOINTERFACE;
  return answer;
}

namespace platform {

HRESULT RegisterInprocServer(const CLSID& classId, const std::u16string& libraryPath) {
  RegistryKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath(classId).c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  // The registry counts bytes and the terminator belongs to the value: a path of 5 units is stored
  // as 12 bytes.
  const auto byteCount = static_cast<DWORD>((libraryPath.size() + 1) * sizeof(WCHAR));
  status = RegSetValueExW(key.Get(), nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(libraryPath.c_str()), byteCount);
  // HRESULT_FROM_WIN32 maps ERROR_SUCCESS to S_OK, so success needs no separate branch.
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace platform
