// A simulated feature phone in a fresh world, and the content-access calls
// that tests of its calendar repeat: open, the root folder, listings, entries
// written through an operation and committed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "core/TestEvent.h"
#include "e2e/WorldFixture.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Faults.h"

namespace e2e {

inline constexpr uint32_t kFeaturePhoneType = 0x1000001;

// A calendar entry as the caller writes it: entry type 4 with a start and an
// end and its text.
class CalendarEntry {
 public:
  explicit CalendarEntry(const std::string& text, uint8_t day = 24) : text_(platform::AllocBstrUtf8(text)) {
    record_.size = sizeof(CA_CALENDAR_DATA);
    record_.entryType = 4;
    record_.dateTime1 = {sizeof(ITEM_DATE_TIME), 2026, 12, day, 18, 0, 0, 0, 0, 0};
    record_.dateTime2 = {sizeof(ITEM_DATE_TIME), 2026, 12, day, 19, 30, 0, 0, 0, 0};
    record_.dateTime3.size = sizeof(ITEM_DATE_TIME);
    record_.dateTime4.size = sizeof(ITEM_DATE_TIME);
    field_.third = 16;
    field_.type = CalendarFieldText;
    field_.value.text = text_.get();
    record_.fieldCount = 1;
    record_.fields = &field_;
  }
  CalendarEntry(const CalendarEntry&) = delete;
  CalendarEntry& operator=(const CalendarEntry&) = delete;

  CA_CALENDAR_DATA* Record() { return &record_; }

 private:
  platform::BstrOwner text_;
  CA_CALENDAR_FIELD field_{};
  CA_CALENDAR_DATA record_{};
};

// The text of the first 0x300 field of a record that a read handed out.
inline std::string EntryText(const CA_CALENDAR_DATA& record) {
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    if (record.fields[i].type == CalendarFieldText) return platform::ToUtf8(record.fields[i].value.text);
  }
  return {};
}

class FeaturePhone : public World {
 protected:
  static constexpr const char16_t* kSerial = u"QEL-E2E1";

  void SetUp() override {
    // The pacing pauses of a commit and terminate's waits, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    World::SetUp();
    device_ = sim::DeviceBuilder("QEL-E2E1", kFeaturePhoneType).Build();
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
  }
  void TearDown() override {
    EXPECT_EQ(CAAPI_Terminate(), 0u);
    World::TearDown();
  }

  void* OpenCalendar(uint32_t media = 1) {
    void* connection = nullptr;
    EXPECT_EQ(RuvOpenCA(kSerial, &media, ContentCalendar, &connection), ResultOk);
    return connection;
  }
  uint32_t RootFolder(void* connection) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection, &root), ResultOk);
    const uint32_t folder = root.folderId;
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    return folder;
  }
  // The identifiers of a listing; their keys are not kept (the calendar's
  // identifiers carry none).
  std::vector<CA_ITEM_ID> List(void* connection, uint32_t folder) {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    EXPECT_EQ(CAGetIDList(connection, folder, 0, &list), ResultOk);
    std::vector<CA_ITEM_ID> ids(list.items, list.items + list.count);
    for (CA_ITEM_ID& id : ids) id.key = nullptr;
    EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
    return ids;
  }
  // Writes `count` new entries through one operation and commits them.
  void AddEntries(void* connection, uint32_t folder, uint32_t count, const std::string& prefix = "entry ") {
    void* operation = nullptr;
    ASSERT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
    for (uint32_t i = 0; i < count; ++i) {
      CalendarEntry entry(prefix + std::to_string(i));
      CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
      ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry.Record()), ResultOk);
    }
    ASSERT_EQ(CACommitOperations(operation, nullptr), ResultOk);
    ASSERT_EQ(CAEndOperation(operation), ResultOk);
  }
  // Reads an entry as its native record and answers its text.
  std::string ReadText(void* connection, void* operation, CA_ITEM_ID id, uint32_t readFlags = 0) {
    CA_CALENDAR_DATA record{};
    record.size = sizeof(record);
    EXPECT_EQ(CAReadItem(operation, &id, readFlags, ItemDataNative, &record), ResultOk);
    const std::string text = EntryText(record);
    EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
    return text;
  }

  // Set when the connectivity API has told every device listener that began
  // listening before it, operations included, of the phone's removal.
  struct RemovalWatch : COstrumDeviceNotify {
    RemovalWatch() { StartListening(); }
    ~RemovalWatch() { StopListening(); }
    void OnDeviceRemoved(const WCHAR*) override { removed.Set(); }
    test::Event removed;
  };

  std::optional<sim::Device> device_;
};

// The feature phone with its calendar open and its root folder known; the
// connection is closed at the end unless a test has let it go (set to null).
class OpenCalendarPhone : public FeaturePhone {
 protected:
  void SetUp() override {
    FeaturePhone::SetUp();
    connection_ = OpenCalendar();
    ASSERT_NE(connection_, nullptr);
    folder_ = RootFolder(connection_);
  }
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
    }
    FeaturePhone::TearDown();
  }

  void* connection_ = nullptr;
  uint32_t folder_ = 0;
};

}  // namespace e2e
