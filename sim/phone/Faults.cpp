/*
 * Decides how a simulated device answers each call while faults are pending, and lets tests set
 * those faults. They live in the device's description: FaultControl writes them through
 * Device::Update, and the admit and take functions use them up. Those functions first look at the
 * shared description and call Update only when a fault may apply. Inside Update they work on the
 * description handed to them, which need not be the one seen before.
 */
#include "sim/phone/Faults.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"
#include "sim/phone/PhonePath.h"

#include "include/RuvResultCodes.h"

namespace sim {

namespace {

// A loseConnectionAfter of 0 counts too, since the optional is tested for being set.
bool HasCountedFault(const DeviceFaults& faults) {
  return faults.loseConnectionAfter || faults.busyCalls != 0 || faults.notReadyCalls != 0;
}

// The answer of one call, counting it; `faults` is changed as the device moves on.
uint32_t CountCall(DeviceFaults& faults) {
  // The order of the checks sets the outcome. With loseConnectionAfter 2 and busyCalls 1, the
  // first call is busy, the second succeeds and the third loses the connection: busy answers use
  // up the connection count as well.
  if (faults.unplugged) return ErrorConnectionLost;
  if (faults.loseConnectionAfter) {
    if (*faults.loseConnectionAfter == 0) {
      // Cleared so that a later PlugIn brings the device back for good; a 0 left here would lose
      // the connection again at the next call.
      faults.loseConnectionAfter.reset();
      faults.unplugged = true;
      return ErrorConnectionLost;
    }
    --*faults.loseConnectionAfter;
  }
  if (faults.busyCalls != 0) {
    --faults.busyCalls;
    return ErrorDeviceBusy;
  }
  if (faults.notReadyCalls != 0) {
    --faults.notReadyCalls;
    return ErrorDeviceNotReady;
  }
  return ResultOk;
}

}  // namespace

uint32_t AdmitDeviceCall(const Device& device) {
  std::shared_ptr<const DeviceDescription> seen;
  return AdmitDeviceCall(device, seen);
}

// `seen` receives the description as it was before this call was counted, and stays null when it
// could not be obtained.
uint32_t AdmitDeviceCall(const Device& device, std::shared_ptr<const DeviceDescription>& seen) {
  seen.reset();
  try {
    seen = device.SharedDescription();
    if (seen->faults.unplugged) return ErrorConnectionLost;
    if (!HasCountedFault(seen->faults)) return ResultOk;
    uint32_t answer = ResultOk;
    device.Update([&](DeviceDescription& current) { answer = CountCall(current.faults); });
    return answer;
  } catch (uint32_t) {
    return ErrorConnectionLost;
  }
}

// Skips `after` calls, then answers `count` of them: with after 1 and count 2 the results are
// false, true, true, false. `answer` is written only when true is returned.
bool AnswerFault::Take(uint32_t& answer) {
  if (count == 0) return false;
  if (after > 0) {
    --after;
    return false;
  }
  --count;
  answer = status;
  return true;
}

std::optional<CopyCut> TakeCopyCut(const Device& device) {
  std::optional<CopyCut> cut;
  if (!device.SharedDescription()->faults.cutNextCopy) return cut;
  // Reading and clearing in one Update gives the cut to a single copy.
  device.Update([&](DeviceDescription& current) { cut = std::exchange(current.faults.cutNextCopy, std::nullopt); });
  return cut;
}

uint32_t TakeWriteAnswer(const Device& device) {
  const auto& pending = device.SharedDescription()->faults.writeAnswer;
  if (!pending || pending->count == 0) return ResultOk;
  uint32_t answer = ResultOk;
  device.Update([&](DeviceDescription& current) {
    auto& fault = current.faults.writeAnswer;
    if (!fault || fault->count == 0) return;
    answer = fault->code;
    // The last use removes the fault: a count of 2 answers two writes and then leaves nothing to
    // store.
    if (--fault->count == 0) fault.reset();
  });
  return answer;
}

namespace {

// The operation must match exactly, the file name regardless of case; a fault without a file name
// fits every name.
bool Matches(const CallAnswer& fault, std::string_view operation, std::u16string_view name) {
  if (fault.operation != operation || fault.count == 0) return false;
  return fault.fileName.empty() || SameNameNoCase(platform::Utf8ToUtf16(fault.fileName), name);
}

}  // namespace

uint32_t TakeCallAnswer(const Device& device, std::string_view operation, std::u16string_view name) {
  // Held in a variable because `pending` refers into it.
  const std::shared_ptr<const DeviceDescription> seen = device.SharedDescription();
  const auto& pending = seen->faults.callAnswers;
  if (std::none_of(pending.begin(), pending.end(), [&](const CallAnswer& fault) {
        return Matches(fault, operation, name);
      })) {
    return ResultOk;
  }
  uint32_t answer = ResultOk;
  device.Update([&](DeviceDescription& current) {
    auto& faults = current.faults.callAnswers;
    // Only the first match is used. While it still counts down `after`, the call succeeds even if
    // a later entry would match too.
    const auto fault = std::find_if(faults.begin(), faults.end(),
                                    [&](const CallAnswer& candidate) { return Matches(candidate, operation, name); });
    if (fault == faults.end()) return;
    if (fault->after > 0) {
      --fault->after;
      return;
    }
    answer = fault->code;
    if (--fault->count == 0) faults.erase(fault);
  });
  return answer;
}

// Looks without counting a call, so it uses up no fault.
bool IsPluggedIn(const Device& device) {
  try {
    return !device.SharedDescription()->faults.unplugged;
  } catch (uint32_t) {
    return false;
  }
}

void FaultControl::LoseConnectionAfter(uint32_t calls) {
  device_.Update([&](DeviceDescription& description) { description.faults.loseConnectionAfter = calls; });
}

void FaultControl::AnswerBusy(uint32_t calls) {
  device_.Update([&](DeviceDescription& description) { description.faults.busyCalls = calls; });
}

void FaultControl::AnswerNotReady(uint32_t calls) {
  device_.Update([&](DeviceDescription& description) { description.faults.notReadyCalls = calls; });
}

void FaultControl::FillStorage(bool full) {
  device_.Update([&](DeviceDescription& description) { description.faults.storageFull = full; });
}

void FaultControl::FailReading(std::string fileName) {
  device_.Update([&](DeviceDescription& description) { description.faults.unreadableFiles.push_back(fileName); });
}

void FaultControl::FailReading(std::string fileName, uint32_t code) {
  device_.Update([&](DeviceDescription& description) {
    description.faults.unreadableFiles.push_back(fileName);
    // The list makes the name unreadable; the map only supplies its code.
    description.faults.unreadableCodes[fileName] = code;
  });
}

void FaultControl::AnswerWrites(uint32_t code, uint32_t count) {
  device_.Update([&](DeviceDescription& description) { description.faults.writeAnswer = WriteAnswer{code, count}; });
}

void FaultControl::SlowTransfers(uint32_t delayPerChunkMs) {
  device_.Update([&](DeviceDescription& description) { description.faults.transferDelayMs = delayPerChunkMs; });
}

void FaultControl::Unplug() {
  device_.Update([](DeviceDescription& description) { description.faults.unplugged = true; });
}

void FaultControl::CutNextCopy(uint64_t afterBytes, uint32_t code) {
  device_.Update([&](DeviceDescription& description) { description.faults.cutNextCopy = CopyCut{afterBytes, code}; });
}

void FaultControl::AnswerCall(std::string operation, uint32_t code, uint32_t count, uint32_t after,
                              std::string fileName) {
  device_.Update([&](DeviceDescription& description) {
    auto& faults = description.faults.callAnswers;
    // A new fault replaces the one for the same operation and file name, so a count of 0 simply
    // withdraws it.
    std::erase_if(faults, [&](const CallAnswer& fault) {
      return fault.operation == operation && fault.fileName == fileName;
    });
    if (count != 0) faults.push_back({operation, code, count, after, fileName});
  });
}

void FaultControl::PlugIn() {
  // Leaves other pending faults in force.
  device_.Update([](DeviceDescription& description) { description.faults.unplugged = false; });
}

void FaultControl::Clear() {
  // Resets `unplugged` too, so this also plugs the device back in.
  device_.Update([](DeviceDescription& description) { description.faults = {}; });
}

}  // namespace sim
