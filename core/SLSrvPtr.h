// The smartphone PIM server behind an apartment-neutral pointer: the server
// made through its factory for one device (or for none), its session and link
// held for as long as the pointer is open, and the session's access object
// as the pointer's interface.
#pragma once

#include <cstdint>
#include <utility>

#include "core/SmartIFPtr.h"
#include "outside/PimServer.h"
#include "platform/Owners.h"

template <class Interface, const IID& InterfaceId, uint8_t ServiceId>
class CSLSrvPtr : public CSmartIFPtr<Interface, GUID_NULL, InterfaceId> {
  using Base = CSmartIFPtr<Interface, GUID_NULL, InterfaceId>;

 public:
  CSLSrvPtr() = default;
  ~CSLSrvPtr() override {
    Base::Close();
    // A worker that outlived the close's wait releases what it made on its
    // own exit, which must still find this object.
    this->StopAndAwaitEnd();
    ReleaseSessionAndLink();
  }

  // A null serial names no device, as an empty one does.
  HRESULT Open(const WCHAR* serial) {
    const uint32_t kept = core::Guarded([&] {
      platform::BstrOwner copy;
      if (serial != nullptr) {
        copy.reset(SysAllocString(serial));
        if (copy == nullptr) throw static_cast<uint32_t>(E_OUTOFMEMORY);
      }
      serial_ = std::move(copy);
    });
    if (kept != ResultOk) return static_cast<HRESULT>(kept);
    return Base::Open();
  }

  HRESULT CreateInstance() override {
    platform::ComRef<IVeskServerFactory> factory;
    HRESULT answer = CoCreateInstance(CLSID_VeskServerFactory, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                      IID_IVeskServerFactory, reinterpret_cast<void**>(factory.Put()));
    if (FAILED(answer)) return answer;
    platform::ComRef<IUnknown> server;
    answer = SysStringLen(serial_.get()) == 0 ? factory->CreateServer(ServiceId, server.Put())
                                              : factory->CreateServerForDevice(ServiceId, serial_.get(), server.Put());
    factory.Reset();
    if (FAILED(answer)) return answer;
    if (!server) return E_POINTER;
    answer = Hold(server, IID_IVeskServerSession, session_, sessionCookie_);
    if (FAILED(answer)) return answer;
    answer = Hold(server, IID_IVeskServerLink, link_, linkCookie_);
    if (FAILED(answer)) return answer;
    server.Reset();
    platform::ComRef<IUnknown> accessObject;
    answer = session_->GetAccessObject(accessObject.Put());
    if (FAILED(answer)) return answer;
    if (!accessObject) return E_POINTER;
    return accessObject->QueryInterface(InterfaceId, reinterpret_cast<void**>(this->InterfaceSlot()));
  }

  HRESULT ReleaseInstance() override {
    HRESULT revoked = S_OK;
    if (this->HasTable()) {
      Revoke(linkCookie_);
      revoked = Revoke(sessionCookie_);
    }
    ReleaseSessionAndLink();
    Base::ReleaseInstance();
    return revoked;
  }

 private:
  // Queries the server for one of the interfaces it keeps, registering it in
  // cross-apartment mode.
  template <class Kept>
  HRESULT Hold(const platform::ComRef<IUnknown>& server, const IID& interfaceId, Kept*& kept, DWORD& cookie) {
    const HRESULT answer = server->QueryInterface(interfaceId, reinterpret_cast<void**>(&kept));
    if (FAILED(answer) || !this->HasTable()) return answer;
    CSmartPtrOperData registration{SmartPtrOperRegister, interfaceId, 0, kept};
    const HRESULT registered = static_cast<HRESULT>(this->Execute(&registration));
    if (SUCCEEDED(registered)) cookie = registration.cookie;
    return registered;
  }

  HRESULT Revoke(DWORD& cookie) {
    if (cookie == 0) return S_OK;
    CSmartPtrOperData revoke{SmartPtrOperRevoke, GUID_NULL, std::exchange(cookie, 0), nullptr};
    return static_cast<HRESULT>(this->Execute(&revoke));
  }

  void ReleaseSessionAndLink() {
    if (IVeskServerSession* session = std::exchange(session_, nullptr)) {
      session->Close();
      session->Release();
    }
    if (IVeskServerLink* link = std::exchange(link_, nullptr)) link->Release();
  }

  IVeskServerSession* session_ = nullptr;
  DWORD sessionCookie_ = 0;
  IVeskServerLink* link_ = nullptr;
  DWORD linkCookie_ = 0;
  platform::BstrOwner serial_;
};

// The pointer the smartphone content classes hold.
using CPimServerPtr = CSLSrvPtr<IVeskPIMAccessHandler, IID_IVeskPIMAccessHandler, PimServerServiceId>;
