// The access-method decision over the capability strings a hostile
// device-information server could answer: whatever the answers, every
// content gets one of the known methods and nothing else of the record moves.
//
// Input: a byte choosing the device type, then one answer per question the
// decision asks, each a result word and a text (none: a null value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/device/AccessMethods.h"
#include "fuzz/FuzzBytes.h"

namespace {

constexpr uint32_t kDeviceTypes[] = {DeviceTypeQel, DeviceTypeVorA, DeviceTypeVorB, DeviceTypeVorC, DeviceTypeVorD, 0};

bool IsMethod(uint16_t method) { return method <= AccessMethodPIMSync; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzBytes input(data, size);
  const uint32_t deviceType = kDeviceTypes[input.U8() % std::size(kDeviceTypes)];
  const core::CapabilityQuery ask = [&](const char16_t*) {
    core::CapabilityAnswer answer;
    answer.result = static_cast<HRESULT>(input.U32());
    answer.value.reset(input.Bstr());
    return answer;
  };
  DEVICE_ACCESS_INFO decided{};
  core::DecideAccessMethods(deviceType, ask, decided);
  if (decided.deviceType != deviceType || decided.reserved != 0) std::abort();
  for (uint16_t method : {decided.textMessages, decided.multimediaMessages, decided.contacts, decided.bookmarks,
                          decided.calendar, decided.notes}) {
    if (!IsMethod(method)) std::abort();
  }
  return 0;
}
