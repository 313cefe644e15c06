// The probe messages of the layer's own tests: a message group no phone
// serves (0xF000), handled by the feature phone only in the probe build of the
// layer (the file "VeskAPI64Probe.dll"), never in "VeskAPI64.dll".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"
#include "sim/phone/DeviceDescription.h"

namespace sim::vesk::probe {

inline constexpr uint32_t ProbeDeviceType = sim::FeaturePhoneDeviceType;

// Request: size and value. Response: the value doubled, `count` items
// 1..count in task memory and the text "probe <value>" as a BSTR.
inline constexpr uint32_t ProbeMsgEcho = 0xF001;
// Request: size and value. The phone sends ProbeNtfValue with the value as
// its payload, then ProbeNtfEmpty without payload.
inline constexpr uint32_t ProbeMsgRing = 0xF002;

// Request: a ProbeHoldRecord. The phone sets `entered` and answers only once
// `release` is set, so a test can keep a call running inside the layer.
inline constexpr uint32_t ProbeMsgHold = 0xF004;

inline constexpr uint32_t ProbeNtfValue = 0xF0E1;
inline constexpr uint32_t ProbeNtfEmpty = 0xF0E2;

// Answered to a record whose size field is not sizeof(ProbeRecord).
inline constexpr uint32_t ProbeStatusBadRecord = 0xF0FE;

struct ProbeRecord {
  uint32_t size;
  uint32_t value;
  uint32_t doubled;
  uint32_t count;
  uint32_t* items;
  BSTR text;
};
static_assert(sizeof(ProbeRecord) == 32);
static_assert(offsetof(ProbeRecord, items) == 16);

struct ProbeHoldRecord {
  uint32_t size;
  HANDLE entered;
  HANDLE release;
};

}  // namespace sim::vesk::probe
