// A feature phone with a calendar, reached through the full backup and
// restore exports (device word 2), and what its tests compare: the phone's
// entries by location, field by field.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "backup/XrbSections.h"
#include "e2e/ItemLevelWorld.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Reset.h"
#include "tests/backup/ContainerTestSupport.h"

namespace e2e {

// Orders entries by location alone. std::sort gives entries with equal locations no fixed order,
// so comparing by index needs distinct locations.
inline bool ByLocation(const sim::CalendarEntry& a, const sim::CalendarEntry& b) { return a.location < b.location; }

// Fixes everything but the minute and the two offsets, so dates made with different minutes
// differ.
inline CALENDAR_DATE_TIME When(uint8_t minute, int32_t utcOffset, int32_t periodOffset) {
  return {2026, 12, 24, 18, minute, 30, 0, utcOffset, periodOffset};
}

// An entry of the first list with every field id the section stores.
inline sim::CalendarEntry EveryFieldEntry() {
  sim::CalendarEntry entry{0, CalendarListFirst, {}};
  // Each of the 19 ids gets a value that contains the id: 0x103 holds 0x1030007. A value that
  // lands in another field therefore fails the comparison.
  for (uint16_t id = 0x103; id <= 0x115; ++id) entry.fields.push_back({id, 0x10000u * id + 7, {}, {}});
  // One text for each id from 0x201 to 0x204. The line break, percent signs and tabs would show
  // any escaping that is not undone.
  const char16_t* texts[] = {u"line one\r\nline two", u"100% sure, %0D stays", u"\ttabbed\n", u"x"};
  for (uint16_t id = 0x201; id <= 0x204; ++id) entry.fields.push_back({id, 0, texts[id - 0x201], {}});
  uint8_t minute = 0;
  // The minute runs on across both id ranges, giving 0 to 7 and then 8 to 11, so no two dates are
  // equal. Id 0x401 gets minute 8, offset 60 and period offset 240.
  for (uint16_t first : {0x301, 0x401}) {
    const uint16_t last = first == 0x301 ? 0x308 : 0x404;
    for (uint16_t id = first; id <= last; ++id, ++minute) {
      entry.fields.push_back({id, 0, {}, When(minute, minute % 2 == 0 ? 60 : -120, 30 * minute)});
    }
  }
  return entry;
}

class QelCalendarWorld : public ItemLevelWorld {
 protected:
  void SetUp() override {
    ItemLevelWorld::SetUp();
    phone_.emplace(sim::DeviceBuilder(kSerial, 0x1000001).Build());
  }
  static constexpr const char* kSerial = "QEL-CAL";

  sim::CalendarStore Store() const { return sim::CalendarStore(*phone_); }
  // Sorted by location because ExpectSameEntries pairs two lists by index. Needs SetUp to have
  // filled phone_.
  std::vector<sim::CalendarEntry> Entries() const {
    std::vector<sim::CalendarEntry> entries = Store().Entries();
    std::sort(entries.begin(), entries.end(), ByLocation);
    return entries;
  }
  static DE_ITEMS Calendar() { return Items(BackupCalendarBit, 0, 0, 0); }

  // Shares its default name and item selection with Restore, so a restore reads what the last
  // backup wrote.
  uint32_t Backup(void* handle, const std::string& name = "backup.xrb") {
    const DE_ITEMS items = Calendar();
    return DEBackup(handle, DEOptionBackup, &items, File(name).c_str());
  }
  uint32_t Restore(void* handle, const std::string& name = "backup.xrb") {
    const DE_ITEMS items = Calendar();
    return DERestore(handle, DEOptionRestore, &items, File(name).c_str());
  }
  backuptest::Bytes FileBytes(const std::string& name = "backup.xrb") const {
    return backuptest::ReadBytesOf(Path(name));
  }
  // Waits for the end of the call's notifications: the disconnect, or the restore's end.
  void WaitForEnd(uint32_t status) { ASSERT_TRUE(log_.WaitForStatus(status)); }
  // Matches a whole notification, unlike ToldWith, which looks only at status and detail. Searches
  // one copy of the log, so both iterators belong to the same vector.
  bool Told(const DeTold& expected) {
    const std::vector<DeTold> entries = log_.Entries();
    return std::find(entries.begin(), entries.end(), expected) != entries.end();
  }
  std::vector<DeTold> ToldWith(uint32_t status, uint32_t detail) {
    std::vector<DeTold> found;
    for (const DeTold& told : log_.Entries()) {
      if (told.status == status && told.detail == detail) found.push_back(told);
    }
    return found;
  }

  std::optional<sim::Device> phone_;
};

// Both lists must be in the same order. A size mismatch ends this function before any indexing,
// but the calling test runs on.
inline void ExpectSameEntries(const std::vector<sim::CalendarEntry>& before,
                              const std::vector<sim::CalendarEntry>& after) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t at = 0; at < before.size(); ++at) {
    SCOPED_TRACE(before[at].location);
    EXPECT_EQ(after[at].location, before[at].location);
    EXPECT_EQ(after[at].kind, before[at].kind);
    EXPECT_EQ(after[at].fields, before[at].fields);
  }
}

}  // namespace e2e
