/*
 * Answers three test messages by working directly on the caller's record. Each handler checks the
 * size field before it touches anything else; Echo then fills the record, Ring sends two
 * notifications in a fixed order, and Hold blocks its calling thread between two events. The
 * objects at the end register the handlers during static initialisation.
 */
#include "sim/vesk/probe/ProbeMessages.h"

#include <string>

#include "platform/Memory.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk::probe {

namespace {

ProbeRecord* RecordOf(Message& message) {
  auto* record = static_cast<ProbeRecord*>(message.record);
  return record != nullptr && record->size == sizeof(ProbeRecord) ? record : nullptr;
}

uint32_t Echo(Message& message) {
  ProbeRecord* record = RecordOf(message);
  if (record == nullptr) return ProbeStatusBadRecord;
  record->doubled = record->value * 2;
  record->count = record->value;
  // One element more than needed, so a value of 0 still requests four bytes. A value of 3 fills 1,
  // 2, 3 and leaves the fourth unset.
  record->items = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) * (record->value + 1)));
  for (uint32_t index = 0; index < record->value; ++index) record->items[index] = index + 1;
  record->text = platform::AllocBstrUtf8("probe " + std::to_string(record->value));
  return 0;
}

uint32_t Ring(Message& message) {
  const ProbeRecord* record = RecordOf(message);
  if (record == nullptr) return ProbeStatusBadRecord;
  // The payload is the value's four bytes in memory order.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record->value);
  message.notify(ProbeNtfValue, std::vector<uint8_t>(bytes, bytes + sizeof record->value));
  message.notify(ProbeNtfEmpty, {});
  return 0;
}

uint32_t Hold(Message& message) {
  const auto* record = static_cast<const ProbeHoldRecord*>(message.record);
  if (record == nullptr || record->size != sizeof(ProbeHoldRecord)) return ProbeStatusBadRecord;
  // Signalled before the wait, so a test that sees it knows the call is inside.
  SetEvent(record->entered);
  WaitForSingleObject(record->release, INFINITE);
  return 0;
}

const MessageHandlerRegistration echo(ProbeDeviceType, ProbeMsgEcho, ProbeMsgEcho, Echo);
const MessageHandlerRegistration ring(ProbeDeviceType, ProbeMsgRing, ProbeMsgRing, Ring);
const MessageHandlerRegistration hold(ProbeDeviceType, ProbeMsgHold, ProbeMsgHold, Hold);

}  // namespace

}  // namespace sim::vesk::probe
