// The item-level backup and restore of feature phones through the exports:
// every content backed up item by item, the phone wiped, restored, and read
// back item by item.
#include <gtest/gtest.h>

#include "e2e/ItemLevelWorld.h"
#include "sim/phone/Wipe.h"

namespace {

using e2e::ItemTexts;

// Backs up simulated feature phones item by item and checks the file in two ways: by restoring it
// onto the wiped phone, and by listing its items without a restore. Both compare against what the
// phone itself gives through ContentItems. The round trip depends on its order: a snapshot before
// the backup, a second one to prove the wipe, and a third after the restore. The listing test
// never wipes, so it can still read the phone once the backup is written.
class ItemLevelBackup : public e2e::ItemLevelWorld {
 protected:
  struct Snapshot {
    ItemTexts contacts, calendar, notes, sms, mms, bookmarks;
    bool operator==(const Snapshot&) const = default;
  };
  // Without message files the multimedia messages and bookmarks are not read and stay empty, so
  // they match in every comparison of such a phone.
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
  // Compares content by content, so that a failure shows which one differs.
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
    // These counts keep the test from passing on nothing, as an empty snapshot would equal an
    // empty restore. The calendar's 4 are the first two numbers given to AddCalendar, 2 + 2; the
    // third gives the 2 notes.
    ASSERT_EQ(before.contacts.size(), 3u);
    ASSERT_EQ(before.calendar.size(), 4u);
    ASSERT_EQ(before.notes.size(), 2u);
    ASSERT_FALSE(before.sms.empty());

    void* handle = OpenWithCallback(c.serial);
    DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
    const std::u16string file = File(std::string(c.serial) + ".xrb");
    ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, file.c_str()), ResultOk);
    sim::WipeContents(phone);
    // If the wipe left items behind, a restore that wrote nothing could still pass the last
    // comparison.
    const Snapshot wiped = Take(serial, c.messageFiles);
    EXPECT_TRUE(wiped.contacts.empty() && wiped.calendar.empty() && wiped.notes.empty() && wiped.sms.empty() &&
                wiped.mms.empty() && wiped.bookmarks.empty());
    ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
    ExpectSame(before, Take(serial, c.messageFiles));
    // Messages written back into the outbox or the sent folder are kept there, never sent.
    EXPECT_TRUE(sim::SmsStore(phone).Sent().empty());
  }
}

TEST_F(ItemLevelBackup, TheListingOfABackupGivesTheTextsThePhoneGave) {
  const sim::Device phone = AddFeaturePhone("QEL-LIST");
  AddContacts(phone, 2);
  AddCalendar(phone, 1, 1, 1);
  AddMessageFiles(phone);
  const std::u16string serial = U("QEL-LIST");
  void* handle = Open("QEL-LIST");
  DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ResultOk);
  // Each listing holds the versit texts the phone gives and, after them,
  // items of another form: notes as UTF-16 texts, multimedia PDUs.
  struct Case {
    uint32_t listed;
    uint32_t content;
    // What the listing holds beyond the items of `content`, since one bit can cover two contents.
    // The note's length is given as 12, six characters of two bytes, because the literal would
    // otherwise end at its first zero byte.
    ItemTexts others;
  } cases[] = {{BackupContactsBit, ContentContacts, {}},
               {BackupCalendarBit, ContentCalendar, {std::string("n\0o\0t\0e\0 \0000\0", 12)}},
               {BackupMessagesBit, ContentSms, {"\x8C\x84\x98\x41", "\x8C\x80\x98\x42"}},
               {BackupBookmarksBit, ContentBookmarks, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    ItemTexts expected = c.others;
    // ContentItems puts a prefix and a bar before each text, which the listing lacks: "\|note 0"
    // becomes "note 0". A text without a bar is kept whole, as npos + 1 wraps to 0.
    for (const std::string& text : ContentItems(serial, c.content)) expected.push_back(text.substr(text.find('|') + 1));
    void* find = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(DEItemFindBegin(File().c_str(), c.listed, nullptr, &count, &find), ResultOk);
    ItemTexts listed;
    for (uint32_t at = 0; at < count; ++at) {
      DE_ITEM_BUFFER buffer{};
      buffer.cbSize = sizeof(buffer);
      ASSERT_EQ(DEItemFindGetItem(find, at, &buffer), ResultOk);
      // Built from pointer and size, since UTF-16 texts and PDUs may hold zero bytes, and copied
      // before the buffer is freed below.
      listed.emplace_back(reinterpret_cast<const char*>(buffer.bytes), buffer.size);
      DEFreeItemDataStructure(&buffer);
    }
    EXPECT_EQ(DEItemFindEnd(find), ResultOk);
    // Sorting both sides leaves the order of the listing open, while a missing, extra or doubled
    // item still fails.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace
