// A feature phone in a fresh world, the connectivity layer it is reached
// through, and CQelCalendarContent connections to it driven the way the
// exports and the backup engine drive them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "content/qel/QelCalendarContent.h"
#include "crandel/CalendarRecordShape.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Faults.h"

namespace calendar_test {

using crandel_test::OwnedRecord;
using crandel_test::RecordShape;

// Records the CaEvent codes of a connection; answers the first `answers`
// of them with `answer`, the others with 0.
class EventListener : public ICANotify {
 public:
  // With the default `answers` of 0, each event is answered ResultOk.
  explicit EventListener(uint32_t answer = ResultOk, size_t answers = 0) : answer_(answer), answers_(answers) {}

  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
    changed_.notify_all();
    // The event was already added, so its own position decides: with `answers` 1 the first event
    // sees size 1 and gets `answer_`, the second sees 2 and gets ResultOk. The position counts
    // events of all codes together, not those of one code.
    return codes_.size() <= answers_ ? answer_ : ResultOk;
  }

  // Waits until `count` events of `code` came, at most ten seconds.
  bool WaitFor(uint32_t code, size_t count = 1) {
    std::unique_lock lock(mutex_);
    // The predicate runs with the lock held, so it calls Count and not Heard, which would lock the
    // same mutex again. Events that came before the wait count too, because `codes_` is never
    // cleared.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return Count(code) >= count; });
  }

  size_t Heard(uint32_t code) {
    std::lock_guard lock(mutex_);
    return Count(code);
  }

 private:
  // Takes no lock itself; the caller must hold `mutex_`.
  size_t Count(uint32_t code) const {
    size_t count = 0;
    for (uint32_t heard : codes_) count += heard == code ? 1 : 0;
    return count;
  }

  const uint32_t answer_;
  const size_t answers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> codes_;
};

// Closed, stopped and deleted as RuvCloseCA does it.
struct ConnectionRelease {
  // Also runs when Connect gives up half way, so it meets connections whose notifications or Open
  // failed. Close and StopNotifications use the object and must precede the delete.
  void operator()(CQelCalendarContent* content) const {
    content->Close();
    content->StopNotifications();
    delete content;
  }
};
using Connection = std::unique_ptr<CQelCalendarContent, ConnectionRelease>;

inline constexpr const char* kSerial = "QEL-CALENDAR";
inline constexpr uint32_t kNewItemIndex = 0x10000;

class QelCalendarFixture : public platform_test::FreshRoot {
 protected:
  // The world variable and the registry entry are set before the device is built and the first
  // connection opened. A failed ASSERT inside NameTheLayer returns only from that helper, so the
  // steps below still run, but GoogleTest then skips the test body.
  void SetUp() override {
    FreshRoot::SetUp();
    ::setenv("RUVSIM_WORLD", Path("world").c_str(), 1);
    NameTheLayer();
    device_.emplace(sim::DeviceBuilder(kSerial, DeviceTypeQel).Build());
    content_ = Connect();
    ASSERT_NE(content_, nullptr);
  }

  // The connection is released first, while the world variable is still set and the device still
  // exists.
  void TearDown() override {
    content_.reset();
    ::unsetenv("RUVSIM_WORLD");
    FreshRoot::TearDown();
  }

  // The layer beside the tests, named in the registry as an installation does.
  static void NameTheLayer() {
    const char* bin = std::getenv("RUV_BIN_DIR");
    // RUV_BIN_DIR wins when set; otherwise the folder of the running test executable is used,
    // found through the Linux link /proc/self/exe.
    const std::filesystem::path folder =
        bin != nullptr ? std::filesystem::path(bin) : std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::u16string path = platform::Utf8ToUtf16((folder / "VeskAPI64.dll").string());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tallisk\\API", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: a path of 10 characters is stored as
    // (10 + 1) * 2 = 22 bytes.
    ASSERT_EQ(RegSetValueExW(key, u"VeskAPI64", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // An open connection whose root folder is known, or null.
  Connection Connect(bool withFolder = true) {
    // Owned from the start, so each early return below closes and deletes the object.
    Connection connection(new CQelCalendarContent);
    if (connection->StartNotifications() != ResultOk) return nullptr;
    const std::u16string serial = platform::Utf8ToUtf16(kSerial);
    uint32_t media = 1;
    if (connection->Open(serial.c_str(), &media) != ResultOk) return nullptr;
    // Without the folder `rootId_` keeps its former value, which List and NewItem go on using.
    if (withFolder) {
      CA_FOLDER_INFO root{};
      root.size = sizeof root;
      if (connection->GetFolderInfo(&root) != ResultOk) return nullptr;
      // Copied out before the structure is freed.
      rootId_ = root.folderId;
      CAFreeFolderInfoStructure(&root);
    }
    return connection;
  }

  sim::CalendarStore Phone() const { return sim::CalendarStore(*device_); }
  sim::FaultControl Faults() const { return sim::FaultControl(*device_); }

  // Names an item that has no key yet: key length 0 and a null key.
  CA_ITEM_ID NewItem() const { return CA_ITEM_ID{sizeof(CA_ITEM_ID), rootId_, kNewItemIndex, 0, nullptr, 0}; }

  // A failure is reported only through `result`; callers that pass none see just the ids that came
  // back.
  std::vector<CA_ITEM_ID> List(CQelCalendarContent& connection, uint32_t* result = nullptr) {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    const uint32_t listed = connection.GetIDList(rootId_, &list);
    if (result != nullptr) *result = listed;
    std::vector<CA_ITEM_ID> ids(list.items, list.items + list.count);
    CAFreeIdListStructure(&list);
    return ids;
  }
  std::vector<CA_ITEM_ID> List() { return List(*content_); }

  // The id is taken by value, so whatever WriteItem stores in it stays here. OwnedRecord keeps the
  // native record alive until the call has returned.
  uint32_t Write(CA_ITEM_ID id, const RecordShape& shape) {
    OwnedRecord record(shape);
    return content_->WriteItem(ItemDataNative, &id, record.Get());
  }

  uint32_t WriteText(CA_ITEM_ID id, const std::string& text) {
    // Points into the caller's string without copying it, and the length leaves out the
    // terminating zero. The const_cast is needed because the field is a pointer to non-const
    // bytes.
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
    return content_->WriteItem(ItemDataVersit, &id, &versit);
  }

  uint32_t Read(CQelCalendarContent& connection, CA_ITEM_ID id, RecordShape* shape) {
    CA_CALENDAR_DATA record{};
    record.size = CalendarDataSize;
    const uint32_t result = connection.ReadItem(ItemDataNative, 0, &id, &record);
    // Converted before FreeItemData releases the record, and done even when the read failed, so
    // check the result before relying on the shape.
    if (shape != nullptr) *shape = crandel_test::ToShape(record);
    connection.FreeItemData(ItemDataNative, &record);
    return result;
  }
  RecordShape Read(CA_ITEM_ID id) {
    RecordShape shape;
    EXPECT_EQ(Read(*content_, id, &shape), ResultOk);
    return shape;
  }

  // Declared before `content_`, so that it is destroyed after it.
  std::optional<sim::Device> device_;
  Connection content_;
  uint32_t rootId_ = 0;
};

}  // namespace calendar_test
