// A COM object for tests that counts its references and tells when its last
// one went, so that tests can see every AddRef and Release.
#pragma once

#include "platform/Unknown.h"

namespace platform_test {

class CountedObject final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }

  ULONG references = 1;
};

}  // namespace platform_test
