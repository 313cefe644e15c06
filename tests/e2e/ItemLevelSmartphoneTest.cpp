// The item-level backup and restore of smartphones through the exports, on
// each of the four smartphone types: every content backed up item by item
// over the PIM server, the phone wiped, restored and read back item by item.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "e2e/SmartphoneItemWorld.h"
#include "sim/phone/Wipe.h"

namespace {

using e2e::DeTold;
using e2e::ItemTexts;

std::atomic<void*> CancelledHandle{nullptr};
// What the callback's DECancel answered; kNoCancelYet until it has run.
constexpr uint32_t kNoCancelYet = 1;
std::atomic<uint32_t> CancelAnswer{kNoCancelYet};

// Cancels the call at the first progress of the contacts' listing.
uint32_t CancelAtListing(void* handle, uint32_t status, uint32_t content, uint32_t, uint32_t, const char16_t*) {
  if (status == (DEOptionContentBackup | DEPhaseProgress) && content == BackupContactsBit &&
      CancelledHandle.exchange(nullptr) == handle) {
    CancelAnswer = DECancel(handle);
  }
  return 0;
}

class ItemLevelSmartphone : public e2e::SmartphoneItemWorld {
 protected:
  bool Told(const DeTold& expected) {
    for (const DeTold& told : log_.Entries()) {
      if (told == expected) return true;
    }
    return false;
  }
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
    if (told.content == BackupBookmarksBit) {
      EXPECT_NE(told.status & DEPhaseMask, DEPhaseError) << told;
    }
  }
  const ItemTexts bookmarks = ContentItems(U(kSerial), ContentBookmarks, kSmartphoneMedia);
  sim::WipeContents(phone);
  ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
  EXPECT_EQ(ContentItems(U(kSerial), ContentBookmarks, kSmartphoneMedia), bookmarks);
}

TEST_P(ItemLevelSmartphone, TheServersAnswerForAContentItDoesNotOfferIsReportedAsNotSupported) {
  const sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  void* handle = OpenWithCallback(kSerial);
  DE_ITEMS items = Items(0, 0, BackupMessagesBit | BackupBookmarksBit, BackupSubSms);
  control_->Inject("OpenDataStore", static_cast<HRESULT>(ErrorServerContentUnsupported));
  EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ResultOk);
  EXPECT_TRUE(
      Told({DEOptionContentBackup | DEPhaseError, BackupMessagesBit, BackupSubSms, ErrorNotSupported, "<null>"}));
  for (const DeTold& told : log_.Entries()) EXPECT_NE(told.value, ErrorServerContentUnsupported) << told;
}

TEST_P(ItemLevelSmartphone, AnItemThatCannotBeReadIsLeftOutAndTheRestKept) {
  const sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  void* handle = OpenWithCallback(kSerial);
  DE_ITEMS items = Items(0, 0, BackupContactsBit, 0);
  control_->Inject("ReadItem", E_FAIL);
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ResultOk);
  size_t itemErrors = 0;
  for (const DeTold& told : log_.Entries()) {
    if (told.status == (DEOptionContentBackup | DEPhaseError) && told.content == BackupContactsBit) ++itemErrors;
  }
  EXPECT_EQ(itemErrors, 1u);
  void* find = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(DEItemFindBegin(File().c_str(), BackupContactsBit, nullptr, &count, &find), ResultOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DEItemFindEnd(find), ResultOk);
}

TEST_P(ItemLevelSmartphone, ACancelDuringAListingEndsTheBackup) {
  const sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  void* handle = Open(kSerial);
  ASSERT_EQ(DERegisterNotifyCallback(handle, DERegister, &CancelAtListing), ResultOk);
  DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
  // Deliveries run on the handle's own thread: under load the progress may
  // reach the callback only once the backup has ended, and its cancel then
  // finds nothing running. Such a late cancel is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    CancelAnswer = kNoCancelYet;
    CancelledHandle = handle;
    const uint32_t answer = DEBackup(handle, DEOptionContentBackup, &items, File().c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CancelAnswer == kNoCancelYet && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_NE(CancelAnswer.load(), kNoCancelYet) << "the listing reported no progress";
    if (CancelAnswer == ErrorNothingToCancel) continue;
    EXPECT_EQ(CancelAnswer.load(), ResultOk);
    EXPECT_EQ(answer, ErrorCancelled);
    return;
  }
  ADD_FAILURE() << "every cancel came after the backup had ended";
}

TEST_P(ItemLevelSmartphone, MessagesTheFileLacksAreReportedOnlyForMultimedia) {
  const sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  void* handle = OpenWithCallback(kSerial);
  DE_ITEMS contacts = Items(0, 0, BackupContactsBit, 0);
  const std::u16string file = File();
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &contacts, file.c_str()), ResultOk);
  log_.Clear();
  DE_ITEMS messages = Items(0, 0, BackupMessagesBit, BackupSubSms | BackupSubMms);
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &messages, file.c_str()), ResultOk);
  std::vector<DeTold> told;
  for (const DeTold& entry : log_.Entries()) {
    if (entry.content == BackupMessagesBit) told.push_back(entry);
  }
  constexpr uint32_t kRestore = DEOptionContentRestore;
  // Text messages the file lacks say nothing; multimedia messages it lacks are not supported.
  const std::vector<DeTold> expected = {
      {kRestore | DEPhaseSectionBegin, BackupMessagesBit, 0, 2, "<null>"},
      {kRestore | DEPhaseSectionBegin, BackupMessagesBit, BackupSubMms, 0, "<null>"},
      {kRestore | DEPhaseError, BackupMessagesBit, BackupSubMms, ErrorNotSupported, "<null>"},
      {kRestore | DEPhaseSectionEnd, BackupMessagesBit, BackupSubMms, ErrorNotSupported, "<null>"},
      {kRestore | DEPhaseError, BackupMessagesBit, 0, ErrorNotSupported, "<null>"},
      {kRestore | DEPhaseSectionEnd, BackupMessagesBit, 0, 0, "<null>"},
  };
  EXPECT_EQ(told, expected);
}

TEST_P(ItemLevelSmartphone, ARestoreToAPhoneThatNoLongerOffersAContentReportsItAsNotSupported) {
  sim::Device phone = AddSmartphone();
  Fill(phone, GetParam());
  void* handle = OpenWithCallback(kSerial);
  DE_ITEMS items = Items(0, 0, BackupMessagesBit | BackupBookmarksBit, BackupSubSms);
  const std::u16string file = File();
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, file.c_str()), ResultOk);
  RuvCloseDE(handle);
  Closed(handle);
  // The same phone, its server now without text messages.
  phone = AddSmartphone("55");
  sim::WipeContents(phone);
  log_.Clear();
  handle = OpenWithCallback(kSerial);
  // What the file holds did not all come back: the call fails, and the next content still runs.
  ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ErrorNotSupported);
  EXPECT_TRUE(
      Told({DEOptionContentRestore | DEPhaseError, BackupMessagesBit, BackupSubSms, ErrorNotSupported, "<null>"}));
  EXPECT_EQ(sim::PimStore(phone, PimServerBookmarks).Contents().items.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(FourTypes, ItemLevelSmartphone, testing::ValuesIn(e2e::kSmartphoneTypes),
                         e2e::SmartphoneTypeName);

}  // namespace
