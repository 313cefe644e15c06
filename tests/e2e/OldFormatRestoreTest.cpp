// A content restore of an old content file on a feature phone: the file is
// converted into a container beside it first, its conversion progress reaches
// the caller, and the names the files end with follow the old file's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "RuvAPI64.h"
#include "e2e/UserFileWorld.h"
#include "tests/backup/QvbFixture.h"

namespace e2e {
namespace {

using namespace qvbtest;

// Writes old-format files with made-up contents, restores them on a simulated phone and checks the
// drive, the file names left behind and the order of the statuses. A conversion status is a phase
// base plus the content restore option, and the same three values serve both fixtures. The first
// fixture covers files, naming and refusals; the second takes a phone's own items, wipes the phone
// and expects the restore to bring them back. The status log fills while the restore runs, so
// tests wait for a late status before they look at earlier ones.
constexpr uint32_t kConvertBegin = DEPhaseConvertBegin + DEOptionContentRestore;
constexpr uint32_t kConvertProgress = DEPhaseConvertProgress + DEOptionContentRestore;
constexpr uint32_t kConvertEnd = DEPhaseConvertEnd + DEOptionContentRestore;
constexpr uint32_t kOldTime = 1700000000;

// Holds one phone with a C drive and a folder of its own for old files, so that a test can compare
// the folder's complete list of names.
class OldFormatRestore : public UserFileWorld {
 protected:
  void SetUp() override {
    UserFileWorld::SetUp();
    std::filesystem::create_directories(OldFolder());
    // The strings "QVB-IDENTITY" and "Qel 6230" must match the two device strings in PhoneFiles,
    // or the file would no longer carry this phone's identity.
    phone_ = sim::DeviceBuilder("QVB-1", 0x1000001)
                 .Strings("QVB-1", "Qel 6230", "QVB-IDENTITY", "QVB-1")
                 .Memory("DEV", 'C', 1ull << 30)
                 .Folder("C:\\predefgallery")
                 .Build();
  }
  std::filesystem::path OldFolder() const { return Path("old"); }
  std::u16string OldFile(const std::string& name) const { return U((OldFolder() / name).string()); }
  std::set<std::string> OldFolderNames() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(OldFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The phone's own identity: the restore takes the files as its own.
  static QvbFileContents PhoneFiles() {
    QvbFileContents oldFile;
    oldFile.firstDeviceString = u"QVB-IDENTITY";
    oldFile.secondDeviceString = u"Qel 6230";
    // The index gives the numbered files their real names by position: 0.jpg takes the first path
    // and 1.amr the second. The "v" before each part of a path is dropped, so
    // "\vImages\vHoliday.jpg" ends up as Images/Holiday.jpg.
    oldFile.items = {Folder(u"C:\\predefgallery\\"),
                  TextFile(u"C:\\predefgallery\\0.jpg", "HOLIDAY-JPEG", kOldTime),
                  TextFile(u"c.vcf", kCard),
                  TextFile(u"C:\\predefgallery\\1.amr", "AMR", kOldTime + 60),
                  qvbtest::File(u"InfoIndex", InfoIndexOf({u"\\vImages\\vHoliday.jpg", u"\\vtune.amr"}))};
    return oldFile;
  }
  uint32_t Restore(void* handle, const std::u16string& path) {
    return RestoreFrom(handle, path, MemoryPhoneBit, DEOptionContentRestore);
  }
  // The conversion's statuses in the order they came, and only those.
  std::vector<uint32_t> ConversionStatuses() {
    std::vector<uint32_t> statuses = log_.Statuses();
    // The filter keeps the inclusive range from begin to end, so it relies on the progress status
    // lying between those two in value.
    std::erase_if(statuses, [](uint32_t status) { return status < kConvertBegin || status > kConvertEnd; });
    return statuses;
  }

  // Empty until SetUp builds the phone, after the base fixture is ready.
  std::optional<sim::Device> phone_;
};

// A Windows file time counts 100-nanosecond steps from 1601, and 11644473600 seconds lie between
// that and 1970. For 1700000000 the result is 133444736000000000. The 64-bit constants keep the
// sum from wrapping in 32 bits.
uint64_t FileTimeOf(uint32_t seconds) { return (seconds + 11644473600ull) * 10000000ull; }

TEST_F(OldFormatRestore, ConvertsTheOldFileAndRestoresItsFiles) {
  backuptest::WriteBytesTo((OldFolder() / "phone.qvb").string(), EncodeQvb(PhoneFiles()));
  void* handle = OpenWithCallback("QVB-1");
  ASSERT_EQ(Restore(handle, OldFile("phone.qvb")), ResultOk);

  // The old file keeps its full name with .old added, and the container takes the name with .qvb
  // replaced by .xrb.
  EXPECT_EQ(OldFolderNames(), (std::set<std::string>{"phone.qvb.old", "phone.xrb"}));
  // The header's fifth string is the old file's language, not this phone's
  // string, so the files go below a folder named by the old file's model.
  const auto drive = DriveSnapshot(phone_->Folder());
  ASSERT_TRUE(drive.count("C/predefgallery/Qel 6230/Images/Holiday.jpg")) << drive.size();
  EXPECT_EQ(drive.at("C/predefgallery/Qel 6230/Images/Holiday.jpg"), (StoredFile{"HOLIDAY-JPEG", FileTimeOf(kOldTime)}));
  ASSERT_TRUE(drive.count("C/predefgallery/Qel 6230/tune.amr"));
  // The second file is a minute younger, which shows that each file gets its own time back.
  EXPECT_EQ(drive.at("C/predefgallery/Qel 6230/tune.amr"), (StoredFile{"AMR", FileTimeOf(kOldTime + 60)}));

  // The start of the restore comes after the conversion, so once it is logged the conversion's
  // statuses are complete and can be compared.
  ASSERT_TRUE(log_.WaitForStatus(DEOptionContentRestore | DEPhaseStart));
  // Begin, one step per item, then one per section written and the end, all
  // before the restore itself starts.
  const std::vector<uint32_t> expected = {kConvertBegin,    kConvertProgress, kConvertProgress, kConvertProgress,
                                          kConvertProgress, kConvertProgress, kConvertProgress, kConvertProgress,
                                          kConvertEnd};
  // Seven progress steps are expected: five for the items of PhoneFiles and two for the sections
  // written.
  EXPECT_EQ(ConversionStatuses(), expected);
  const std::vector<uint32_t> all = log_.Statuses();
  const auto start = std::find(all.begin(), all.end(), DEOptionContentRestore | DEPhaseStart);
  const auto end = std::find(all.begin(), all.end(), kConvertEnd);
  // A missing conversion end would give all.end(), which is not before the start, so this fails in
  // that case too.
  EXPECT_LT(end, start);
}

// One old file name with the restore's result and the exact set of names in the folder afterwards.
// A case that is not parsable gets a damaging item added to its contents.
struct NameCase {
  const char* what;
  std::string name;
  bool parsable;
  uint32_t result;
  std::set<std::string> after;
};

TEST_F(OldFormatRestore, TheOldFileNamesWhatItBecomes) {
  // In "twice.qvb.qvb" the first .qvb becomes .xrb and the second stays, giving "twice.xrb.qvb",
  // while the old file just gains .old at its end.
  const NameCase cases[] = {
      {"only the first .qvb is replaced", "twice.qvb.qvb", true, ResultOk, {"twice.qvb.qvb.old", "twice.xrb.qvb"}},
      {"without .qvb the old file is renamed and the restore fails", "phone.bak", true, ErrorBadBackupFile,
       {"phone.bak.old"}},
      {"an unparsable file stays as it was", "broken.qvb", false, ErrorBadBackupFile, {"broken.qvb"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are compared as a full set, so files of the previous case must be gone first.
    Wipe(OldFolder());
    // Without this, the wait for the conversion's end below would be met by the status of the
    // previous case.
    log_.Clear();
    QvbFileContents oldFile = PhoneFiles();
    // This last item makes the whole file unparsable although the items before it are good.
    if (!c.parsable) oldFile.items.push_back({3, u"", {}});
    backuptest::WriteBytesTo((OldFolder() / c.name).string(), EncodeQvb(oldFile));
    void* handle = OpenWithCallback("QVB-1");
    EXPECT_EQ(Restore(handle, OldFile(c.name)), c.result);
    EXPECT_EQ(OldFolderNames(), c.after);
    // The end of the conversion is told whatever became of it.
    EXPECT_TRUE(log_.WaitForStatus(kConvertEnd));
    RuvCloseDE(handle);
    Closed(handle);
  }
}

TEST_F(OldFormatRestore, AnOldFileIsNotConvertedForADeviceRestore) {
  backuptest::WriteBytesTo((OldFolder() / "phone.qvb").string(), EncodeQvb(PhoneFiles()));
  void* handle = Open("QVB-1");
  // Same file and same memory as the content restore that succeeds; only the option differs. The
  // refusal comes before any renaming, as the unchanged folder shows.
  EXPECT_EQ(RestoreFrom(handle, OldFile("phone.qvb"), MemoryPhoneBit, DEOptionRestore), ErrorOldFormat);
  EXPECT_EQ(OldFolderNames(), (std::set<std::string>{"phone.qvb"}));
}

}  // namespace
}  // namespace e2e

#include "e2e/ItemLevelWorld.h"
#include "sim/phone/Wipe.h"

namespace e2e {
namespace {

// The old file of a phone's whole content: the texts the phone itself gives,
// a phonebook entry, and files with their index.
class OldFormatItemRestore : public ItemLevelWorld {
 protected:
  // The phone's items by kind, taken once before the wipe and once after the restore, so that both
  // sides of the comparison come from the same listing.
  struct Snapshot {
    ItemTexts contacts, calendar, sms;
  };
  static Snapshot Take(const std::u16string& serial) {
    return {ContentItems(serial, ContentContacts), ContentItems(serial, ContentCalendar),
            ContentItems(serial, ContentSms)};
  }
  // The versit text of an item as ContentItems gives it, without its folder.
  static std::string TextOf(const std::string& item) { return item.substr(item.find('|') + 1); }
};

TEST_F(OldFormatItemRestore, EveryContactCalendarEntryMessageAndFileIsOnThePhoneAfterwards) {
  const sim::Device phone = AddFeaturePhone("QVB-ITEMS");
  AddContacts(phone, 2);
  AddCalendar(phone, 2, 1, 0);
  sim::MessageFiles messages(phone);
  messages.Add(sim::TextMessageFile(1, "hello there", "+4911", 5, 1000));
  messages.Add(sim::TextMessageFile(1, "second text", "+4912", 5, 2000));
  messages.Add(sim::TextMessageFile(2, "on its way", "+4913", 5, 3000));
  std::filesystem::create_directories(phone.Folder() / "C" / "predefgallery");
  const std::u16string serial = U("QVB-ITEMS");
  const Snapshot before = Take(serial);
  // These counts keep the later comparisons from passing on empty lists.
  ASSERT_EQ(before.contacts.size(), 2u);
  ASSERT_EQ(before.calendar.size(), 3u);
  ASSERT_EQ(before.sms.size(), 3u);

  QvbFileContents oldFile;
  oldFile.firstDeviceString = u"QVB-ITEMS";
  oldFile.secondDeviceString = u"Qel Old";
  oldFile.items = {Folder(u"C:\\predefgallery\\"), TextFile(u"0.jpg", "PICTURE", kOldTime)};
  // The number runs on across all three kinds, giving item0 to item7, so no two files share a name
  // and no name tells the kind of its content.
  int number = 0;
  for (const ItemTexts* texts : {&before.contacts, &before.calendar, &before.sms}) {
    for (const std::string& item : *texts) {
      oldFile.items.push_back(TextFile(u"item" + U(std::to_string(number++)), TextOf(item)));
    }
  }
  // Tag 209 is a number kind this phone keeps.
  const PhonebookRecord entry = {{u"200", u"PIT_CONTACT"}, {u"202", u"Max Muster"}, {u"209", u"+4930999"}};
  oldFile.items.push_back(qvbtest::File(u"PHONEBOOK", PhonebookText({entry})));
  oldFile.items.push_back(qvbtest::File(u"InfoIndex", InfoIndexOf({u"\\vPictures\\vbeach.jpg"})));
  const std::filesystem::path old = Path("QVB-ITEMS.qvb");
  backuptest::WriteBytesTo(old.string(), EncodeQvb(oldFile));

  // After the wipe, whatever is found on the phone must have come from the restore.
  sim::WipeContents(phone);
  ASSERT_TRUE(Take(serial).contacts.empty());
  void* handle = OpenWithCallback("QVB-ITEMS");
  DE_ITEMS items = Items(0, 0, kAllContents | BackupUserFilesBit, kAllSubBits | MemoryPhoneBit);
  ASSERT_EQ(DERestore(handle, DEOptionContentRestore, &items, U(old.string()).c_str()), ResultOk);
  EXPECT_TRUE(std::filesystem::exists(Path("QVB-ITEMS.xrb")));
  EXPECT_TRUE(std::filesystem::exists(Path("QVB-ITEMS.qvb.old")));

  const Snapshot after = Take(serial);
  EXPECT_EQ(after.calendar, before.calendar);
  EXPECT_EQ(after.sms, before.sms);
  // The one contact more is the phonebook entry, which was never on the phone. The lists therefore
  // differ, and each earlier contact is looked up by itself.
  ASSERT_EQ(after.contacts.size(), before.contacts.size() + 1);
  for (const std::string& contact : before.contacts) {
    EXPECT_NE(std::find(after.contacts.begin(), after.contacts.end(), contact), after.contacts.end()) << contact;
  }
  // Name and number must stand in the same contact; two contacts with one each would not do.
  EXPECT_TRUE(std::any_of(after.contacts.begin(), after.contacts.end(), [](const std::string& contact) {
    return contact.find("Max Muster") != std::string::npos && contact.find("+4930999") != std::string::npos;
  }));
  const auto drive = DriveSnapshot(phone.Folder());
  ASSERT_TRUE(drive.count("C/predefgallery/Qel Old/Pictures/beach.jpg"));
  // The folder is named by the old file's second device string, "Qel Old".
  EXPECT_EQ(drive.at("C/predefgallery/Qel Old/Pictures/beach.jpg").bytes, "PICTURE");

  ASSERT_TRUE(log_.WaitForStatus(DEOptionContentRestore | DEPhaseStart));
  const std::vector<uint32_t> all = log_.Statuses();
  // Taking front() of an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), kConvertBegin);
  const auto end = std::find(all.begin(), all.end(), kConvertEnd);
  EXPECT_LT(end, std::find(all.begin(), all.end(), DEOptionContentRestore | DEPhaseStart));
}

}  // namespace
}  // namespace e2e
