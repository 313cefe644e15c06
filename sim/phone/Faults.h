// Faults a device shows on request. They live in the device's description, so
// that a test process can set them for a device another process is using.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/phone/World.h"

namespace sim {

// Every call that reaches a device passes here first: 0 lets it go on,
// otherwise the answer is the device's fault (0x80200006 unplugged or lost,
// 0x80200005 busy, 0x80200008 not ready). Counts the call against the faults
// that are counted; losing the connection unplugs the device.
uint32_t AdmitDeviceCall(const Device& device);
// The same, leaving in `seen` the description the call was admitted on (as
// it was before the call was counted), or null when there was none.
uint32_t AdmitDeviceCall(const Device& device, std::shared_ptr<const DeviceDescription>& seen);

// A store's answer fault: once `after` of its messages have been answered,
// the next `count` answer `status` instead, so that a test can fail one
// message in the middle of a sequence (a read of a listing, a read-back).
struct AnswerFault {
  uint32_t status = 0;
  uint32_t count = 0;
  uint32_t after = 0;

  bool Pending() const { return count > 0; }
  // Counts one message: true, with the message's answer in `answer`, when
  // the fault answers it; false when the message is let through.
  bool Take(uint32_t& answer);
};

// The cut of the next copy, taken from the device so that it ends only one.
std::optional<CopyCut> TakeCopyCut(const Device& device);

// The answer of the device's next file write when a write-answer fault
// takes it (counting it), else 0.
uint32_t TakeWriteAnswer(const Device& device);

// The answer of a call of `operation` (of the file or folder `name`, or none)
// when a call-answer fault takes it (counting it), else 0.
uint32_t TakeCallAnswer(const Device& device, std::string_view operation, std::u16string_view name);

// Whether the device is still in the world and plugged in.
bool IsPluggedIn(const Device& device);

// The control interface of tests: each call writes the device's description.
class FaultControl {
 public:
  explicit FaultControl(Device device) : device_(std::move(device)) {}

  // `calls` more calls are answered; every later one answers 0x80200006.
  void LoseConnectionAfter(uint32_t calls);
  void AnswerBusy(uint32_t calls);
  void AnswerNotReady(uint32_t calls);
  void FillStorage(bool full);
  void FailReading(std::string fileName);
  // A read of that name answers `code`.
  void FailReading(std::string fileName, uint32_t code);
  // The next `count` file writes answer `code` and write nothing.
  void AnswerWrites(uint32_t code, uint32_t count);
  void SlowTransfers(uint32_t delayPerChunkMs);
  // The next copy ends after `afterBytes` bytes with `code`.
  void CutNextCopy(uint64_t afterBytes, uint32_t code);
  // After `after` calls of the connectivity-API operation (its exported
  // name), of that file or folder name when one is given, the next `count`
  // answer `code`. A fault for the same operation and name is replaced.
  void AnswerCall(std::string operation, uint32_t code, uint32_t count, uint32_t after = 0,
                  std::string fileName = {});
  // Every later call answers 0x80200006; device listeners hear of the removal.
  void Unplug();
  // The device answers again; the other faults stay as they are.
  void PlugIn();
  void Clear();

 private:
  Device device_;
};

}  // namespace sim
