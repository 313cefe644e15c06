// One object of the ConML codec server. It keeps no state between calls: the
// messages are those of the shared ConML message library, which the simulated
// phone reads and answers.
#pragma once

#include <atomic>

#include "outside/ConMLCodec.h"

namespace sim::servers {

class ConMLCodecObject final : public IConMLCodec {
 public:
  ConMLCodecObject() = default;
  ConMLCodecObject(const ConMLCodecObject&) = delete;
  ConMLCodecObject& operator=(const ConMLCodecObject&) = delete;

  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT EncodeTask(BSTR taskXml, VARIANT* bytes) override;
  HRESULT EncodeStatusQuery(uint32_t taskId, VARIANT* bytes) override;
  HRESULT EncodeSupplyData(BSTR taskXml, uint32_t taskId, uint32_t maxObjectSize, VARIANT* data,
                           VARIANT* bytes) override;
  HRESULT DecodeReply(const VARIANT* reply, uint32_t* taskId, uint32_t* status, BSTR* resultXml,
                      VARIANT* data) override;
  HRESULT EncodeDocument(BSTR document, VARIANT* bytes) override;

  // Operations the system does not call.
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }

 private:
  ~ConMLCodecObject() = default;

  std::atomic<ULONG> references_{1};
};

}  // namespace sim::servers
