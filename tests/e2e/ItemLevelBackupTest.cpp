// The item-level backup and restore of feature phones through the exports:
// every content backed up item by item, the phone wiped, restored, and read
// back item by item.
#include <gtest/gtest.h>

#include "e2e/ItemLevelWorld.h"
#include "sim/phone/Wipe.h"

namespace {

using e2e::ItemTexts;

class ItemLevelBackup : public e2e::ItemLevelWorld {
 protected:
  struct Snapshot {
    ItemTexts contacts, calendar, notes, sms, mms, bookmarks;
    bool operator==(const Snapshot&) const = default;
  };
  static Snapshot Take(const std::u16string& serial, bool messageFiles) {
    Snapshot snapshot;
    snapshot.contacts = ContentItems(serial, ContentContacts);
    snapshot.calendar = ContentItems(serial, ContentCalendar);
    snapshot.notes = ContentItems(serial, ContentNotes);
    snapshot.sms = ContentItems(serial, ContentSms);
    if (messageFiles) {
      snapshot.mms = ContentItems(serial, ContentMms);
      snapshot.bookmarks = ContentItems(serial, ContentBookmarks);
    }
    return snapshot;
  }
  static void ExpectSame(const Snapshot& before, const Snapshot& after) {
    EXPECT_EQ(after.contacts, before.contacts);
    EXPECT_EQ(after.calendar, before.calendar);
    EXPECT_EQ(after.notes, before.notes);
    EXPECT_EQ(after.sms, before.sms);
    EXPECT_EQ(after.mms, before.mms);
    EXPECT_EQ(after.bookmarks, before.bookmarks);
  }
};

TEST_F(ItemLevelBackup, EveryContentOfAFeaturePhoneComesBackItemByItem) {
  struct Case {
    const char* what;
    const char* serial;
    bool messageFiles;
  } cases[] = {
      {"messages as files, with multimedia messages and bookmarks", "QEL-ITEMF", true},
      {"text messages over the layer's messages", "QEL-ITEMV", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::Device phone = AddFeaturePhone(c.serial, c.messageFiles);
    AddContacts(phone, 3);
    AddCalendar(phone, 2, 2, 2);
    if (c.messageFiles) {
      AddMessageFiles(phone);
    } else {
      AddStoredTexts(phone);
    }
    const std::u16string serial = U(c.serial);
    const Snapshot before = Take(serial, c.messageFiles);
    ASSERT_EQ(before.contacts.size(), 3u);
    ASSERT_EQ(before.calendar.size(), 4u);
    ASSERT_EQ(before.notes.size(), 2u);
    ASSERT_FALSE(before.sms.empty());

    void* handle = OpenWithCallback(c.serial);
    DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
    const std::u16string file = File(std::string(c.serial) + ".xrb");
    ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, file.c_str()), ResultOk);
    sim::WipeContents(phone);
    const Snapshot wiped = Take(serial, c.messageFiles);
    EXPECT_TRUE(wiped.contacts.empty() && wiped.calendar.empty() && wiped.notes.empty() && wiped.sms.empty() &&
                wiped.mms.empty() && wiped.bookmarks.empty());
    ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
    ExpectSame(before, Take(serial, c.messageFiles));
  }
}

}  // namespace
