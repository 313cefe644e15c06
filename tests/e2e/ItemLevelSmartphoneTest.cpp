// The item-level backup and restore of smartphones through the exports, on
// each of the four smartphone types: every content backed up item by item
// over the PIM server, the phone wiped, restored and read back item by item.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "e2e/ItemLevelWorld.h"
#include "e2e/VorContentPhone.h"
#include "outside/PimServer.h"
#include "sim/phone/PimStore.h"
#include "sim/phone/Wipe.h"
#include "sim/servers/pim/ServerControl.h"
#include "tests/content/vor/MmsPdus.h"

namespace {

using e2e::DeTold;
using e2e::ItemTexts;

constexpr const char* kSerial = "VORX-ITEM";
constexpr uint32_t kSmartphoneMedia = 4;

std::string TextMessage(const std::string& box, const std::string& number, const std::string& text) {
  return "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:READ\r\nX-IRMC-BOX:" + box +
         "\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL:" + number +
         "\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDATE:20261224T183000\r\nTEXT:" + text +
         "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
}

std::string Bookmark(const std::string& title, const std::string& url) {
  return "BEGIN:VBOOKMARK\r\nVERSION:1.0\r\nTITLE:" + title + "\r\nURL:" + url + "\r\nEND:VBOOKMARK\r\n";
}

// An entry and a to-do in the form the phone keeps what is written to it:
// the first type keeps its dates with their offsets.
std::vector<std::string> CalendarEntries(uint32_t deviceType) {
  const std::string dated = deviceType == 0x2000010 ? ";X-CRANDEL-UTC-OFFSET=65535;X-CRANDEL-PERIOD-OFFSET=65535:" : ":";
  const std::string entryType = deviceType == 0x2000010 ? "X-CRANDEL-ENTRYTYPE:1\r\n" : "";
  return {"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n" + entryType + "DTSTART" + dated +
              "20261224T180000\r\nDTEND" + dated + "20261224T193000\r\nSUMMARY:Dinner\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
          "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nDUE" + dated +
              "20261223T200000\r\nSUMMARY:Wrap presents\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"};
}

std::string Pdu(const mms_test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::atomic<void*> CancelledHandle{nullptr};

// Cancels the call at the first progress of the contacts' listing.
uint32_t CancelAtListing(void* handle, uint32_t status, uint32_t content, uint32_t, uint32_t, const char16_t*) {
  if (status == (DEOptionContentBackup | DEPhaseProgress) && content == BackupContactsBit &&
      CancelledHandle.exchange(nullptr) == handle) {
    DECancel(handle);
  }
  return 0;
}

class ItemLevelSmartphone : public e2e::ItemLevelWorld, public testing::WithParamInterface<uint32_t> {
 protected:
  struct Snapshot {
    ItemTexts contacts, calendar, notes, sms, mms, bookmarks;
    bool operator==(const Snapshot&) const = default;
  };

  void TearDown() override {
    e2e::ItemLevelWorld::TearDown();
    control_.reset();
  }

  // A smartphone of the test's type; `contentMask` is what its PIM server offers.
  sim::Device AddSmartphone(const char* contentMask = nullptr) {
    sim::DeviceBuilder builder(kSerial, GetParam());
    builder.Connection({0, kSmartphoneMedia, "USB", kSerial, 0});
    if (contentMask != nullptr) builder.Capability("PimServer_ContentMask", contentMask);
    const sim::Device phone = builder.Build();
    // The server's module is known once a smartphone is.
    control_.emplace();
    return phone;
  }

  static void Fill(const sim::Device& phone, uint32_t deviceType) {
    sim::PimStore contacts(phone, PimServerContacts);
    contacts.Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL;CELL:+4930111\r\nEND:VCARD\r\n");
    contacts.Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Rick\r\nEMAIL:rick@example.org\r\nEND:VCARD\r\n");
    sim::PimStore calendar(phone, PimServerCalendar);
    for (const std::string& entry : CalendarEntries(deviceType)) calendar.Add(u"", entry);
    sim::PimStore notes(phone, PimServerNotes);
    notes.Add(u"", "buy milk");
    notes.Add(u"", "call the plumber");
    sim::PimStore sms(phone, PimServerSms);
    sms.Add(u"Inbox", TextMessage("INBOX", "+4911", "hello there"));
    sms.Add(u"Inbox", TextMessage("INBOX", "+4912", "second text"));
    sms.Add(u"Sent", TextMessage("SENT", "+4913", "on my way"));
    sms.Add(u"Drafts", TextMessage("DRAFT", "+4914", "not yet"));
    sim::PimStore mms(phone, PimServerMms);
    mms.Add(u"Inbox", Pdu(mms_test::RetrievedHeader(1000)));
    mms.Add(u"Sent", Pdu(mms_test::RetrievedHeader(2000)));
    sim::PimStore bookmarks(phone, PimServerBookmarks);
    bookmarks.Edit([](sim::PimStoreContents& contents) {
      contents.ownFolders = {u"Work"};
      return true;
    });
    bookmarks.Add(u"\\", Bookmark("Root", "http://root.example/"));
    bookmarks.Add(u"Work", Bookmark("Wiki", "http://wiki.example/"));
    bookmarks.Add(u"Work", Bookmark("Timesheet", "https://intranet.example/time"));
  }

  static Snapshot Take() {
    const std::u16string serial = U(kSerial);
    Snapshot snapshot;
    snapshot.contacts = ContentItems(serial, ContentContacts, kSmartphoneMedia);
    snapshot.calendar = ContentItems(serial, ContentCalendar, kSmartphoneMedia);
    snapshot.notes = ContentItems(serial, ContentNotes, kSmartphoneMedia);
    snapshot.sms = ContentItems(serial, ContentSms, kSmartphoneMedia);
    snapshot.mms = ContentItems(serial, ContentMms, kSmartphoneMedia);
    snapshot.bookmarks = ContentItems(serial, ContentBookmarks, kSmartphoneMedia);
    return snapshot;
  }

  bool Told(const DeTold& expected) {
    for (const DeTold& told : log_.Entries()) {
      if (told == expected) return true;
    }
    return false;
  }

  std::optional<sim::PimServerControl> control_;
};

TEST_P(ItemLevelSmartphone, EveryContentComesBackItemByItem) {
  const sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  const Snapshot before = Take();
  ASSERT_EQ(before.contacts.size(), 2u);
  ASSERT_EQ(before.calendar.size(), 2u);
  ASSERT_EQ(before.notes.size(), 2u);
  ASSERT_EQ(before.sms.size(), 4u);
  ASSERT_EQ(before.mms.size(), 2u);
  // The root's listing names the whole store, the sub-folder's items too.
  ASSERT_EQ(before.bookmarks.size(), 5u);

  void* handle = OpenWithCallback(kSerial);
  DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
  const std::u16string file = File();
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, file.c_str()), ResultOk);
  for (const DeTold& told : log_.Entries()) EXPECT_NE(told.status & DEPhaseMask, DEPhaseError) << told;
  sim::WipeContents(phone);
  EXPECT_EQ(Take(), Snapshot{});
  log_.Clear();
  ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
  for (const DeTold& told : log_.Entries()) EXPECT_NE(told.status & DEPhaseMask, DEPhaseError) << told;
  const Snapshot after = Take();
  EXPECT_EQ(after.contacts, before.contacts);
  EXPECT_EQ(after.calendar, before.calendar);
  EXPECT_EQ(after.notes, before.notes);
  EXPECT_EQ(after.sms, before.sms);
  EXPECT_EQ(after.mms, before.mms);
  EXPECT_EQ(after.bookmarks, before.bookmarks);
  // Each bookmark came back once, in its own folder.
  EXPECT_EQ(sim::PimStore(phone, PimServerBookmarks).Contents().items.size(), 3u);
}

TEST_P(ItemLevelSmartphone, AContentTheServerDoesNotOfferIsReportedAsNotSupported) {
  // Contacts, calendar, notes and bookmarks; no messages of either kind.
  const sim::Device phone = AddSmartphone("39");
  Fill(phone, GetParam());
  void* handle = OpenWithCallback(kSerial);
  DE_ITEMS items = Items(0, 0, BackupMessagesBit | BackupBookmarksBit, BackupSubSms | BackupSubMms);
  const std::u16string file = File();
  EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &items, file.c_str()), ResultOk);
  for (const uint32_t subBit : {BackupSubSms, BackupSubMms}) {
    EXPECT_TRUE(Told({DEOptionContentBackup | DEPhaseError, BackupMessagesBit, subBit, ErrorNotSupported, "<null>"}))
        << subBit;
  }
  // The bookmarks after them are still backed up whole.
  for (const DeTold& told : log_.Entries()) {
    if (told.content == BackupBookmarksBit) EXPECT_NE(told.status & DEPhaseMask, DEPhaseError) << told;
  }
  const ItemTexts bookmarks = ContentItems(U(kSerial), ContentBookmarks, kSmartphoneMedia);
  sim::WipeContents(phone);
  ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
  EXPECT_EQ(ContentItems(U(kSerial), ContentBookmarks, kSmartphoneMedia), bookmarks);
}

TEST_P(ItemLevelSmartphone, ACancelDuringAListingEndsTheBackup) {
  const sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  void* handle = Open(kSerial);
  ASSERT_EQ(DERegisterNotifyCallback(handle, DERegister, &CancelAtListing), ResultOk);
  CancelledHandle = handle;
  DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
  EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ErrorCancelled);
  EXPECT_EQ(CancelledHandle.load(), nullptr) << "the listing reported no progress";
}

INSTANTIATE_TEST_SUITE_P(FourTypes, ItemLevelSmartphone, testing::ValuesIn(e2e::kSmartphoneTypes),
                         e2e::SmartphoneTypeName);

}  // namespace
