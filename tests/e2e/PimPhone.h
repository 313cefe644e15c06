// A simulated feature phone in a fresh world with the library initialised,
// and the PIM-family calls that tests of its calendar repeat: open, list,
// read, write, and what the phone holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/WorldFixture.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Faults.h"

namespace e2e {

inline constexpr size_t kSignatureOffset = 247;
inline constexpr size_t kLocationOffset = 251;

inline PIM_DATE_TIME PimAt(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                           uint8_t second = 0) {
  return {sizeof(PIM_DATE_TIME), year, month, day, hour, minute, second, 0};
}
inline PIM_DATE_TIME NoPimTime() { return {sizeof(PIM_DATE_TIME), 0, 0, 0, 0, 0, 0, 0}; }

inline bool IsAll(const PIM_UID& uid, uint8_t value) {
  for (uint8_t byte : uid.bytes) {
    if (byte != value) return false;
  }
  return true;
}

inline uint32_t LocationOf(const PIM_UID& uid) {
  const uint8_t* bytes = uid.bytes + kLocationOffset;
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// The identifiers a listing hands out; an empty listing hands out no list.
inline std::vector<PIM_UID> ListPimUids(void* handle, uint32_t expected = ResultOk) {
  uint32_t count = 99;
  PIM_UID* list = nullptr;
  EXPECT_EQ(RuvGetUIDList(handle, &count, &list), expected);
  if (count == 0) {
    EXPECT_EQ(list, nullptr);
  }
  std::vector<PIM_UID> uids(list, list + count);
  CoTaskMemFree(list);
  return uids;
}

// The target paths offered: id, name length and name each; the names and
// the array are freed.
inline std::vector<std::tuple<uint32_t, uint32_t, std::string>> TargetPaths(void* handle) {
  uint16_t count = 0;
  TARGET_PATH* paths = nullptr;
  EXPECT_EQ(RuvGetTargetPaths(handle, &count, &paths), ResultOk);
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> offered;
  for (uint16_t i = 0; i < count; ++i) {
    offered.emplace_back(paths[i].id, paths[i].length, platform::ToUtf8(paths[i].name));
    SysFreeString(paths[i].name);
  }
  CoTaskMemFree(paths);
  return offered;
}

// Selects the target path `id` under a name of the caller's.
inline void SelectTargetPath(void* handle, uint32_t id) {
  std::u16string name = u"folder";
  ASSERT_EQ(RuvSetTargetPath(handle, TARGET_PATH{id, static_cast<uint32_t>(name.size()), name.data()}), ResultOk);
}

// A calendar entry as a caller writes it: its record and the texts it owns.
class PimEntry {
 public:
  PimEntry(uint32_t entryType, const std::string& text) {
    record_.size = sizeof(PIM_CALENDAR_DATA);
    record_.entryType = entryType;
    record_.dateTime1 = PimAt(2027, 1, 15, 9, 30);
    record_.dateTime2 = PimAt(2027, 1, 15, 10, 45);
    record_.dateTime3 = NoPimTime();
    record_.dateTime4 = NoPimTime();
    Text(PimCalendarFieldText, text);
  }
  PimEntry(const PimEntry&) = delete;
  PimEntry& operator=(const PimEntry&) = delete;

  PimEntry& Text(uint32_t type, const std::string& text) {
    texts_.emplace_back(platform::AllocBstrUtf8(text));
    PIM_CALENDAR_FIELD field{0, 16, type, 0, {}};
    field.value.text = texts_.back().get();
    return Add(field);
  }
  PimEntry& Number(uint32_t number) {
    PIM_CALENDAR_FIELD field{0, 16, PimCalendarFieldThird, 0, {}};
    field.value.number = number;
    return Add(field);
  }
  PIM_CALENDAR_DATA* Record() {
    record_.fieldCount = static_cast<uint8_t>(fields_.size());
    record_.fields = fields_.data();
    return &record_;
  }

 private:
  PimEntry& Add(const PIM_CALENDAR_FIELD& field) {
    fields_.push_back(field);
    return *this;
  }

  std::vector<platform::BstrOwner> texts_;
  std::vector<PIM_CALENDAR_FIELD> fields_;
  PIM_CALENDAR_DATA record_{};
};

inline PIM_CALENDAR_DATA EmptyPimRecord() {
  PIM_CALENDAR_DATA record{};
  record.size = sizeof(record);
  return record;
}

inline std::string FieldText(const PIM_CALENDAR_DATA& record, uint32_t type) {
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    if (record.fields[i].type == type) return platform::ToUtf8(record.fields[i].value.text);
  }
  return "<none>";
}

// A feature phone and the library's counted initialisation.
class PimPhone : public World {
 protected:
  static constexpr const char16_t* kSerial = u"QEL-PIM1";

  void SetUp() override {
    World::SetUp();
    device_ = sim::DeviceBuilder("QEL-PIM1", 0x1000001).Build();
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  }
  void TearDown() override {
    for (void* handle : handles_) RuvClosePIM(handle);
    EXPECT_EQ(RuvUnInitialize(0), ResultOk);
    World::TearDown();
  }

  sim::CalendarStore Phone() { return sim::CalendarStore(*device_); }

  // A calendar handle, closed at the end of the test.
  void* OpenCalendar(uint32_t media = 1) {
    void* handle = nullptr;
    EXPECT_EQ(RuvOpenPIM(kSerial, &media, ContentCalendar, &handle), ResultOk);
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  void Forget(void* handle) { std::erase(handles_, handle); }

  std::vector<PIM_UID> List(void* handle, uint32_t expected = ResultOk) { return ListPimUids(handle, expected); }

  // An entry of list kind 1 on the phone: entry type, start and text.
  void AddToPhone(uint32_t location, uint32_t entryType, const std::string& text, uint8_t kind = 1) {
    const CALENDAR_DATE_TIME start{2027, 2, 1, 8, 15, 0, 0, 0, 0};
    Phone().Add({location, kind,
                 {{0x103, entryType, {}, {}}, {0x301, 0, {}, start}, {0x302, 0, {}, start},
                  {0x201, 0, platform::Utf8ToUtf16(text), {}}}});
  }

  // The text of the native record read for `uid`.
  std::string ReadText(void* handle, const PIM_UID& uid, uint32_t expected = ResultOk) {
    PIM_CALENDAR_DATA record = EmptyPimRecord();
    EXPECT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &record), expected);
    const std::string text = FieldText(record, PimCalendarFieldText);
    if (expected == ResultOk) {
      EXPECT_EQ(RuvFreeItemData(handle, ItemDataNative, &record), ResultOk);
    }
    return text;
  }

  std::optional<sim::Device> device_;
  std::vector<void*> handles_;
};

}  // namespace e2e
