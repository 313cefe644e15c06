// What the text-message tests play as the caller: a native record that owns
// its text and address, a part the phone holds, a listener that records the events it hears, and one
// that counts listing progress and cancels at a given count.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuvAPI64.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/SmsStore.h"

namespace e2e {

// A native record (CA_SMS_DATA or PIM_SMS_DATA) as the caller writes it.
template <class Record>
class SmsRecordOf {
 public:
  SmsRecordOf(uint32_t flags, std::u16string text, const char* address = "+4912345")
      : text_(std::move(text)), address_(address != nullptr ? platform::AllocBstrUtf8(address) : nullptr) {
    record_.size = sizeof(Record);
    record_.flags = flags;
    record_.textLength = static_cast<uint32_t>(text_.size() * sizeof(char16_t));
    record_.text = text_.empty() ? nullptr : reinterpret_cast<uint8_t*>(text_.data());
    if (address_) {
      item_ = {sizeof(ITEM_ADDRESS), AddressPhone, address_.get()};
      record_.addressCount = 1;
      record_.addresses = &item_;
    }
  }
  SmsRecordOf(const SmsRecordOf&) = delete;
  SmsRecordOf& operator=(const SmsRecordOf&) = delete;
  Record* Get() { return &record_; }

 private:
  std::u16string text_;
  platform::BstrOwner address_;
  ITEM_ADDRESS item_{};
  Record record_{};
};
using SmsRecord = SmsRecordOf<CA_SMS_DATA>;

// A received part in GSM 7-bit (the letter) of a split message when total is not 0.
inline sim::SmsPart ReceivedPart(uint16_t location, uint8_t reference, uint8_t total, uint8_t number, char letter) {
  sim::SmsPart part;
  part.location = location;
  part.folder = SmsFolderInbox;
  part.first = {SmsAddressOtherParty, sim::SmsNumberField("+4912345")};
  part.second = {SmsAddressServiceCentre, sim::SmsNumberField("+447700900000")};
  if (total == 0) {
    part.udl = 1;
    part.userData = {static_cast<uint8_t>(letter)};
    return part;
  }
  part.firstOctet = SmsFirstOctetSplit | SmsFirstOctetHeader;
  // The header takes seven septets (six octets and a fill bit); the letter is the eighth.
  part.udl = 8;
  part.userData = {0x05, 0x00, 0x03, reference, total, number, static_cast<uint8_t>(letter << 1)};
  return part;
}


struct EventRecorder : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    std::lock_guard hold(mutex);
    codes.push_back(code);
    changed.notify_all();
    return ResultOk;
  }
  bool WaitFor(uint32_t code) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(20),
                            [&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> codes;
};

struct ListingWatch : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    if (code != CaEventListProgress) return ResultOk;
    std::lock_guard hold(mutex);
    ++progress;
    changed.notify_all();
    return progress == cancelAt ? ErrorCancelled : ResultOk;
  }
  bool WaitForProgress(uint32_t count) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(20), [&] { return progress >= count; });
  }
  void CancelAt(uint32_t count) {
    std::lock_guard hold(mutex);
    cancelAt = count;
  }
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t progress = 0;
  uint32_t cancelAt = 0;
};


// One item of a listing: its index and its key.
struct Listed {
  uint32_t index;
  std::vector<uint8_t> key;
};

// The items of a listing of `folder`, which answers `expected`.
inline std::vector<Listed> ListItems(void* connection, uint32_t folder, uint32_t expected) {
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  EXPECT_EQ(CAGetIDList(connection, folder, 0, &list), expected);
  std::vector<Listed> listed;
  for (uint32_t i = 0; i < list.count; ++i) {
    listed.push_back({list.items[i].index, {list.items[i].key, list.items[i].key + list.items[i].keyLength}});
  }
  EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
  return listed;
}

// Deletes one listed item through an operation of its own.
inline void DeleteListed(void* connection, uint32_t folder, const Listed& item) {
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
  std::vector<uint8_t> key = item.key;
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, item.index, static_cast<uint32_t>(key.size()), key.data(), 0};
  EXPECT_EQ(CADeleteItem(operation, &id), ResultOk);
  EXPECT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

}  // namespace e2e
