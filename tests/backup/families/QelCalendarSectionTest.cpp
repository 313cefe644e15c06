// The calendar section a feature phone's full backup writes, read back with
// the container's own reader: one sub-item per kind that holds entries, and
// an entry count that follows the entries stored.
#include <gtest/gtest.h>

#include <vector>

#include "backup/FileAccess.h"
#include "e2e/QelCalendarWorld.h"

namespace {

using e2e::DeTold;

class QelCalendarSection : public e2e::QelCalendarWorld {
 protected:
  // The ids of the calendar section's sub-items in the file.
  std::vector<uint32_t> SubItems() {
    CFileAccess file;
    std::vector<uint32_t> ids;
    EXPECT_EQ(file.Open(File().c_str(), FileAccessRead), ResultOk);
    EXPECT_EQ(file.GetSubItemIds(backup::XrbSectionCalendar, ids), ResultOk);
    file.Close();
    return ids;
  }
};

TEST_F(QelCalendarSection, NotesAloneAreOneSubItemToldWithDetailTwo) {
  AddCalendar(*phone_, 0, 0, 3);
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  WaitForEnd(0x1601);
  EXPECT_EQ(SubItems(), std::vector<uint32_t>{0x314});
  // The empty kinds: their begin and end only.
  EXPECT_EQ(ToldWith(0x101, 1), (std::vector<DeTold>{{0x101, 2, 1, 0, "<null>"}}));
  EXPECT_EQ(ToldWith(0x301, 1), (std::vector<DeTold>{{0x301, 2, 1, 0, "<null>"}}));
  EXPECT_EQ(ToldWith(0x201, 1).size(), 0u);
  EXPECT_EQ(ToldWith(0x201, 2), (std::vector<DeTold>{{0x201, 2, 2, 33, "<null>"},
                                                     {0x201, 2, 2, 66, "<null>"},
                                                     {0x201, 2, 2, 99, "<null>"}}));
  for (const DeTold& told : log_.Entries()) EXPECT_NE(told.status, 0x601u) << told;
}

TEST_F(QelCalendarSection, EntriesWhoseReadFailsAreLeftOutAndTheCountFollows) {
  AddCalendar(*phone_, 0, 0, 5);
  const std::vector<sim::CalendarEntry> notes = Entries();
  // Three lists and the first read are answered; the next two reads fail.
  Store().AnswerNext(CalendarStatusBadField, 2, 4);
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  WaitForEnd(0x1601);
  EXPECT_EQ(ToldWith(0x601, 2), (std::vector<DeTold>(2, {0x601, 2, 2, ErrorNotFound, "<null>"})));

  CFileAccess file;
  ASSERT_EQ(file.Open(File().c_str(), FileAccessRead), ResultOk);
  ASSERT_EQ(file.OpenSection(backup::XrbSectionCalendar), ResultOk);
  ASSERT_EQ(file.FindSubItem(0x314), ResultOk);
  EXPECT_EQ(file.ReadByte(), 3u);
  ASSERT_EQ(file.ReadDWord(), 3u);
  std::vector<uint32_t> stored;
  for (int entry = 0; entry < 3; ++entry) {
    stored.push_back(file.ReadDWord());
    const uint8_t fields = file.ReadByte();
    for (uint8_t field = 0; field < fields; ++field) {
      const uint16_t id = file.ReadWord();
      if (id == CalendarIdText1) {
        SysFreeString(file.ReadString());
      } else {
        file.ReadDWord();
      }
    }
  }
  file.Close();
  EXPECT_EQ(stored, (std::vector<uint32_t>{notes[0].location, notes[3].location, notes[4].location}));
}

}  // namespace
