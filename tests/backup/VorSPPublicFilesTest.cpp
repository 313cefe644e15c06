// The task-protocol smartphone handler's public files, member by member
// against the simulated phone: the owners' lists merged by name, the files
// the user files hold left out, the records of sub-item 0x1008 byte by byte,
// the large files' copies, and the restore that writes back only what it
// may, from containers made by the handler and by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/families/SPPublicFileRecord.h"
#include "platform/Text.h"
#include "sim/phone/PhoneFileSystem.h"
#include "tests/backup/VorSPFixture.h"

namespace backuptest {
namespace {

namespace fs = std::filesystem;
using platform::BstrOwner;
using FileList = CDEHandlerVorSP::PublicFileList;

// 2026-12-27 09:15:00 UTC.
constexpr uint64_t kModified = 134428365000000000ull;
// The default attributes of PhoneFile and GoodRecord with the lowest bit added; a file that has it
// is listed with the user permission "R".
constexpr uint32_t kReadOnly = 0x701;
// What a file has after the restore sent it through a temporary copy, whatever attributes its
// record stored.
constexpr uint32_t kPhoneCopy = OstrumAttributesWritten;

// The byte at `at` is seed + 13 * at + at / 4096, cut to eight bits. The last term shifts the
// values by one from block to block, so a swapped or lost 4096-byte block shows: with seed 1, byte
// 0 is 1 and byte 4096 is 2, as 13 * 4096 is a multiple of 256.
std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<char>(seed + at * 13 + at / 4096);
  return bytes;
}

// For a collected list, whose entries are pointers to files; the overload below takes an owner's
// plain list of names.
std::vector<std::string> Names(const FileList& list) {
  std::vector<std::string> names;
  for (const auto& file : list) names.push_back(platform::ToUtf8(file->name.get()));
  return names;
}

std::vector<std::string> Names(const std::vector<BstrOwner>& texts) {
  std::vector<std::string> names;
  for (const auto& text : texts) names.push_back(platform::ToUtf8(text.get()));
  return names;
}

// An entry made without asking the phone. The size is the caller's word, and BackupPublicFile
// chooses its way of reading by it, so it has to agree with what PhoneFile stored unless a
// mismatch is the point of the test.
std::unique_ptr<CDEHandlerVorSP::CSPPublicFile> Listed(const std::u16string& name, uint64_t size) {
  auto file = std::make_unique<CDEHandlerVorSP::CSPPublicFile>();
  file->name.reset(SysAllocString(name.c_str()));
  file->size = size;
  return file;
}

// A user-file manager that holds the files whose paths it is given, and
// keeps every text it is asked about.
class HeldUserFiles : public CFileManager {
 public:
  explicit HeldUserFiles(std::vector<std::u16string> held) : held_(std::move(held)) {}
  uint32_t FindFile(const OSTRUM_FILE_INFO*) override { return ErrorNotFound; }
  // Takes the caller's string over and leaves null in its place, so the caller must not use or
  // free it afterwards. A null text is recorded as an empty one.
  uint32_t FindByName(BSTR* text, uint32_t) override {
    const BstrOwner owned(std::exchange(*text, nullptr));
    asked.emplace_back(owned ? owned.get() : u"");
    // A held path matches anywhere in the text asked about, with case counting: "b.dat" is found
    // in "\\E:\b.dat".
    for (const std::u16string& path : held_) {
      if (asked.back().find(path) != std::u16string::npos) return ResultOk;
    }
    return ErrorNotFound;
  }
  // Claims success without opening a thing; both strings are released and nulled, as the caller
  // gives them away here too.
  uint32_t OpenFileForName(BSTR* text, BSTR* pcPath) override {
    SysFreeString(std::exchange(*text, nullptr));
    SysFreeString(std::exchange(*pcPath, nullptr));
    return ResultOk;
  }
  // Kept in the order of the calls and left public, so that a test can compare both the texts and
  // their order.
  std::vector<std::u16string> asked;

 private:
  std::vector<std::u16string> held_;
};

// One stored record of a good file.
void GoodRecord(ByteBuilder& bytes, std::u16string_view folder, std::u16string_view name, const std::string& content,
                uint32_t attributes = 0x700, uint64_t modified = kModified) {
  // A zero status opens a good record, and the time is stored with its high half first. A failure
  // record is a single nonzero status with nothing behind it, which is why tests write one with a
  // bare U32.
  bytes.U32(0).String(folder).String(name).U32(attributes).U32(static_cast<uint32_t>(modified >> 32));
  bytes.U32(static_cast<uint32_t>(modified)).U32(static_cast<uint32_t>(content.size())).String(u"text/plain");
  bytes.Append(Bytes(content.begin(), content.end()));
}

class VorSPPublicFiles : public VorSPFixture {
 protected:
  // The sink is cleared last, so that what the setup itself told does not count in a test's
  // expectations.
  void SetUp() override {
    VorSPFixture::SetUp();
    handler_.SetDeviceDrives({u"C", u"E"});
    sink_.Clear();
  }

  // Puts the two leading backslashes in front that the resolver is given here, so tests write
  // plain "C:\Pub\a.txt". The result is used without a check: the path has to be one that
  // resolves.
  sim::PhonePath PathOf(const std::string& path) const {
    return *sim::ResolvePhonePath({}, u"\\\\" + platform::Utf8ToUtf16(path));
  }
  sim::PhoneFileSystem Files() const { return sim::PhoneFileSystem(*device_, device_->Description()); }
  void PhoneFile(const std::string& path, const std::string& bytes, uint32_t attributes = 0x700,
                 uint64_t modified = kModified) {
    const std::vector<uint8_t> content(bytes.begin(), bytes.end());
    sim::PhoneFileSystem files = Files();
    const sim::PhonePath file = PathOf(path);
    sim::PhonePath folder{file.drive, {}};
    // Makes the missing parent folders from the drive downwards, a parent before its child. The
    // last part is the file's own name and is left out: "C:\Pub\a.txt" makes Pub, and
    // "C:\root.txt" makes no folder.
    for (size_t part = 0; part + 1 < file.parts.size(); ++part) {
      folder = folder.Child(file.parts[part]);
      if (!files.FolderExists(folder)) files.CreateFolder(folder);
    }
    files.WriteFile(file, content, attributes, modified);
  }
  bool OnPhone(const std::string& path) const { return Files().EntryExists(PathOf(path)); }
  std::string PhoneBytes(const std::string& path) const {
    const std::vector<uint8_t> bytes = Files().ReadFile(PathOf(path));
    return std::string(bytes.begin(), bytes.end());
  }
  // Changes the faults in place: those the callback does not touch stay as they were, so a test
  // that wants a fault gone has to clear it itself.
  void Faults(const std::function<void(sim::DeviceFaults&)>& change) {
    device_->Update([&](sim::DeviceDescription& description) { change(description.faults); });
  }

  // The phone's owners, listed by the handler; each declares its files.
  void Owners(std::vector<sim::PhoneDataOwner> owners) {
    // The handler must list the owners after the phone has got them, as a restore looks for an
    // owner on the phone as well as in the stored records.
    Phone(std::move(owners));
    ASSERT_EQ(handler_.ListDataOwners(), 0u);
  }
  // An owner read back from a backup, listing these public files.
  void Stored(const char16_t* uid, const std::vector<std::u16string>& files) {
    // Fills the stored side directly, without a backup being read. Together with Owners this gives
    // a restore the two things it compares; an owner put in here alone, such as 0x09 in the
    // restore test, gets no file written.
    auto record = std::make_unique<CDEHandlerVorSP::CSPDataOwner>();
    for (const std::u16string& file : files) {
      const BstrOwner name(SysAllocString(file.c_str()));
      record->AddPublicFile(name.get());
    }
    handler_.StoredOwners().emplace(BstrOwner(SysAllocString(uid)), std::move(record));
  }

  // The handler closed and opened again on the container, inside a run.
  void Reopen(uint32_t mode, CFileManager* userFiles = nullptr) {
    // The run is left before the handler closes and entered again after it opens. The user-file
    // manager is handed over by Open, so a test that needs one has to come through here, and the
    // manager must outlive the handler's use of it.
    handler_.LeaveRun();
    handler_.Close();
    ASSERT_EQ(handler_.Open(Container().c_str(), mode, &deviceHandler_, &sink_, userFiles), 0u);
    handler_.EnterRun();
  }

  // Runs `write` in sub-item 0x1008 of a new whole-device section; the
  // sub-item's bytes as the file holds them, the handler then reading it.
  Bytes WrittenSubItem(const std::function<void()>& write, CFileManager* userFiles = nullptr) {
    // The handler is left inside the run with the section open for reading, so a test can call
    // RestorePublicFiles straight afterwards on what it has just written. The expectations on
    // ending and closing also hold after a cancel inside `write`.
    EXPECT_EQ(handler_.BeginSection(backup::XrbSectionFull), 0u);
    EXPECT_EQ(handler_.BeginSubItem(backup::SPItemPublicFiles), 0u);
    write();
    EXPECT_EQ(handler_.EndSubItem(), 0u);
    // Another sub-item follows, so the end of 0x1008 is not the end of the section and its extent
    // has to be right.
    EXPECT_EQ(handler_.BeginSubItem(0x1002), 0u);
    EXPECT_EQ(handler_.WriteWord(0xFFFF), 0u);
    EXPECT_EQ(handler_.EndSubItem(), 0u);
    EXPECT_EQ(handler_.CloseSection(), 0u);
    Reopen(FileAccessRead, userFiles);
    return OpenedSubItem();
  }
  Bytes OpenedSubItem() {
    EXPECT_EQ(handler_.OpenSection(backup::XrbSectionFull), 0u);
    handler_.SetSectionLength(handler_.GetSectionLength());
    uint64_t begin = 0;
    uint64_t end = 0;
    EXPECT_EQ(handler_.GetSubItemExtent(backup::SPItemPublicFiles, &begin, &end), 0u);
    Bytes bytes(end - begin);
    // Skips the read of an empty sub-item. If the extent is not found, both bounds stay 0 and the
    // result is empty as well.
    if (!bytes.empty()) {
      EXPECT_EQ(handler_.ReadAt(begin, static_cast<uint32_t>(bytes.size()), bytes.data()), 0u);
    }
    return bytes;
  }
  // A container of one whole-device section whose sub-item 0x1008 holds
  // `payload`, open in the handler for a restore.
  void Restoring(const Bytes& payload, CFileManager* userFiles = nullptr) {
    // Written through a CFileAccess of its own, so that the payload can be malformed in ways the
    // handler would not write. The bytes OpenedSubItem returns are dropped; it is called to open
    // the section.
    WriteSection(&payload);
    Reopen(FileAccessRead, userFiles);
    OpenedSubItem();
  }
  // The container written anew with one whole-device section: sub-item
  // 0x1008 when `publicFiles` is given, then 0x1002 with its terminator.
  void WriteSection(const Bytes* publicFiles) {
    // The handler has to let go of the container first, because a second writer creates the same
    // path anew.
    handler_.LeaveRun();
    handler_.Close();
    CFileAccess writer;
    ASSERT_EQ(writer.Open(Container().c_str(), FileAccessCreate), 0u);
    ASSERT_EQ(writer.BeginSection(backup::XrbSectionFull), 0u);
    // Null leaves the sub-item out, which differs from a payload that is there but empty.
    if (publicFiles != nullptr) {
      ASSERT_EQ(writer.BeginSubItem(backup::SPItemPublicFiles), 0u);
      ASSERT_EQ(writer.WriteBytes(static_cast<uint32_t>(publicFiles->size()), publicFiles->data()), 0u);
      ASSERT_EQ(writer.EndSubItem(), 0u);
    }
    // A reader that ran past the end of 0x1008 would find these bytes rather than the end of the
    // file.
    ASSERT_EQ(writer.BeginSubItem(0x1002), 0u);
    ASSERT_EQ(writer.WriteWord(0xFFFF), 0u);
    ASSERT_EQ(writer.EndSubItem(), 0u);
    ASSERT_EQ(writer.CloseSection(), 0u);
    ASSERT_EQ(writer.Close(), 0u);
    // Entered again although the handler is closed, because the Reopen that comes next begins by
    // leaving the run.
    handler_.EnterRun();
  }
  // The statuses of single files of a restore: (status, value) in order.
  const CDEHandlerVorSP::CSPDataOwner& DeviceOwner(const char16_t* uid) const {
    // The owner must be one the handler has listed; the result of the search is used unchecked.
    const BstrOwner key(SysAllocString(uid));
    return *handler_.DeviceOwners().find(key)->second;
  }
  std::vector<std::pair<uint32_t, uint32_t>> FileStatuses() {
    std::vector<std::pair<uint32_t, uint32_t>> statuses;
    for (const e2e::DeTold& told : sink_.All()) {
      // The detail is compared as a whole, not tested for a bit, so a telling that carries a
      // further bit beside 0x4 is not counted.
      if (told.detail == 0x4) statuses.emplace_back(told.status, told.value);
    }
    return statuses;
  }
  bool TemporaryFolderIsEmpty() const {
    // A temporary folder that was not made counts as empty.
    const fs::path temporary = fs::path(Path("")) / "Temp";
    return !fs::exists(temporary) || fs::is_empty(temporary);
  }
};

TEST_F(VorSPPublicFiles, CollectingMergesTheOwnersListsByNameInTheOrderFirstListed) {
  for (const char* path : {"C:\\Pub\\a.txt", "C:\\Pub\\b.txt", "E:\\Pub\\c.txt", "C:\\Pub\\d.txt",
                           "C:\\Pub\\t0.txt", "C:\\Pub\\h4.txt"}) {
    PhoneFile(path, "bytes of " + std::string(path));
  }
  PhoneFile("C:\\Pub\\n\xC3\xBC.txt", "accented", kReadOnly);
  sim::PhoneDataOwner first{"0x01", 1, {"C", "E"}, "First"};
  first.hasFiles = 1;
  first.publicFiles = {"C:\\Pub\\a.txt", "C:\\Pub\\b.txt", "E:\\Pub\\c.txt", "C:\\Pub\\n\xC3\xBC.txt"};
  sim::PhoneDataOwner second{"0x02", 2, {"C"}, "Second"};
  // 3 has both bits set and the owner is asked, while the owner below with 2 is not: bit 0
  // decides, whatever bit 1 holds.
  second.hasFiles = 3;
  second.publicFiles = {"C:\\Pub\\b.txt", "C:\\Pub\\d.txt"};
  sim::PhoneDataOwner typeZero{"0x03", 0, {"C"}, ""};
  typeZero.hasFiles = 1;
  typeZero.publicFiles = {"C:\\Pub\\t0.txt"};
  sim::PhoneDataOwner onlyBitOne{"0x04", 1, {"C"}, ""};
  onlyBitOne.hasFiles = 2;
  onlyBitOne.publicFiles = {"C:\\Pub\\h4.txt"};
  sim::PhoneDataOwner otherDrive{"0x05", 1, {"F"}, ""};
  otherDrive.hasFiles = 1;
  // This path is in the first owner's list already, so the merged list could not show that this
  // owner was asked. The comparison of the requests below does.
  otherDrive.publicFiles = {"C:\\Pub\\a.txt"};
  Owners({first, second, typeZero, onlyBitOne, otherDrive});
  // Listing the owners has sent requests too; those up to here are cut off before the comparison.
  const size_t tasksBefore = Requests().size();

  FileList list;
  ASSERT_EQ(handler_.CollectPublicFiles(&list), 0u);
  // The first owner is asked drive by drive, so its accented file on C comes before c.txt on E,
  // although it was declared after it. Of the second owner's two names b.txt is already there and
  // keeps its first place, and d.txt is added at the end.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"C:\\Pub\\a.txt", "C:\\Pub\\b.txt", "C:\\Pub\\n\xC3\xBC.txt",
                                                   "E:\\Pub\\c.txt", "C:\\Pub\\d.txt"}));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2]->size, 8u);
  EXPECT_EQ(platform::ToUtf8(list[2]->modified.get()), "20261227T091500Z");
  EXPECT_EQ(platform::ToUtf8(list[2]->userPerm.get()), "R");
  // Each record keeps every name it listed, the shared one too.
  EXPECT_EQ(Names(DeviceOwner(u"0x01").publicFiles),
            (std::vector<std::string>{"C:\\Pub\\a.txt", "C:\\Pub\\b.txt", "C:\\Pub\\n\xC3\xBC.txt", "E:\\Pub\\c.txt"}));
  EXPECT_EQ(Names(DeviceOwner(u"0x02").publicFiles), (std::vector<std::string>{"C:\\Pub\\b.txt", "C:\\Pub\\d.txt"}));
  EXPECT_TRUE(DeviceOwner(u"0x03").publicFiles.empty());
  EXPECT_TRUE(DeviceOwner(u"0x04").publicFiles.empty());
  // Asked: the first owner on both drives, the second on its one; Type 0,
  // the option 0x4 alone and a drive the phone lacks are never asked.
  std::vector<std::string> requests = Requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(tasksBefore));
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "<ListPublicFiles><SID><Type>1</Type><UID>0x01</UID><Drives><Drive><Name>C</Name></Drive>"
                          "</Drives></SID></ListPublicFiles>",
                          "<ListPublicFiles><SID><Type>1</Type><UID>0x01</UID><Drives><Drive><Name>E</Name></Drive>"
                          "</Drives></SID></ListPublicFiles>",
                          "<ListPublicFiles><SID><Type>2</Type><UID>0x02</UID><Drives><Drive><Name>C</Name></Drive>"
                          "</Drives></SID></ListPublicFiles>"}));
}

TEST_F(VorSPPublicFiles, ATaskThatFailsOrACancelListsNothing) {
  PhoneFile("C:\\Pub\\a.txt", "a");
  sim::PhoneDataOwner owner{"0x01", 1, {"C"}, ""};
  owner.hasFiles = 1;
  owner.publicFiles = {"C:\\Pub\\a.txt"};
  Owners({owner});
  // The phone is set up again after the handler has listed the owner, now with an answer of its
  // own for ListPublicFiles. The handler still knows the owner and asks.
  Phone({owner}, {{"ListPublicFiles", 0, 0, 500, 1, 0}});
  FileList list;
  // A failed listing is not a failure of the collecting: the answer is 0 and the list stays empty.
  EXPECT_EQ(handler_.CollectPublicFiles(&list), 0u);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Received(), (std::vector<std::string>{"task ListPublicFiles"}));
  EXPECT_EQ(handler_.Cancel(), 0u);
  EXPECT_EQ(handler_.CollectPublicFiles(&list), 0u);
  EXPECT_TRUE(list.empty());
  // Still the one task from before the cancel, so the cancelled call did not ask the phone.
  EXPECT_EQ(Received().size(), 1u);
}

TEST_F(VorSPPublicFiles, TheFilesTheUserFilesHoldLeaveTheListInOrder) {
  // Builds a new list for each use, because FilterPublicFiles takes entries out of the list it is
  // given.
  auto list = [] {
    FileList files;
    for (const char16_t* name : {u"C:\\Data\\Images\\photo1.jpg", u"C:\\System\\a.dat", u"E:\\b.dat"}) {
      files.push_back(Listed(name, 1));
    }
    return files;
  };
  // With no user-file manager given to the handler, nothing is held and the three files stay.
  FileList withoutManager = list();
  handler_.FilterPublicFiles(&withoutManager);
  EXPECT_EQ(withoutManager.size(), 3u);

  HeldUserFiles userFiles({u"Images\\photo1.jpg", u"b.dat"});
  Reopen(FileAccessCreate, &userFiles);
  FileList filtered = list();
  handler_.FilterPublicFiles(&filtered);
  EXPECT_EQ(Names(filtered), (std::vector<std::string>{"C:\\System\\a.dat"}));
  // The names are asked about in list order with two backslashes put in front. The file that stays
  // was asked about like the others.
  EXPECT_EQ(userFiles.asked, (std::vector<std::u16string>{u"\\\\C:\\Data\\Images\\photo1.jpg",
                                                          u"\\\\C:\\System\\a.dat", u"\\\\E:\\b.dat"}));
}

TEST_F(VorSPPublicFiles, RecordsHoldTheseBytes) {
  PhoneFile("C:\\Pub\\a.txt", "a list", kReadOnly);
  PhoneFile("C:\\Pub\\locked.txt", "unreadable");
  PhoneFile("C:\\root.txt", "in the root");
  // Faults name a file by its last part, without drive or folder.
  Faults([](sim::DeviceFaults& faults) { faults.unreadableFiles = {"locked.txt"}; });
  std::vector<uint32_t> results;
  const Bytes written = WrittenSubItem([&] {
    // BackupPublicFile writes a record but not the number of records, so the count goes in front
    // by hand. Failures count as records too: four files give 4, though two of them fail.
    handler_.WriteDWord(4);
    for (const auto& [name, size] : std::vector<std::pair<std::u16string, uint64_t>>{
             {u"C:\\Pub\\a.txt", 6}, {u"C:\\Pub\\empty.txt", 0}, {u"C:\\Pub\\locked.txt", 10}, {u"C:\\root.txt", 11}}) {
      results.push_back(handler_.BackupPublicFile(*Listed(name, size)));
    }
  });
  // The empty file is refused for its size of 0, with ErrorBadArgument; the locked one gives the
  // phone's own code.
  EXPECT_EQ(results, (std::vector<uint32_t>{0, ErrorBadArgument, 0x80200009, 0}));
  ByteBuilder expected;
  expected.U32(4);
  GoodRecord(expected, u"\\\\C:\\Pub", u"a.txt", "a list", kReadOnly);
  // The two failures take four bytes each and carry no name, so the next good record follows
  // directly.
  expected.U32(ErrorBadArgument).U32(0x80200009);
  // A file in the root has the bare drive as its folder, with no backslash at the end.
  GoodRecord(expected, u"\\\\C:", u"root.txt", "in the root");
  EXPECT_EQ(written, expected.Get());
  // A small file's failure is only written into its record.
  EXPECT_TRUE(sink_.All().empty());
}

TEST_F(VorSPPublicFiles, FiveMillionBytesAreReadWholeAndALargerFileGoesThroughACopyBothWays) {
  // The two sizes lie on either side of the backup's limit, and different seeds make the contents
  // differ, so that a mix-up of the two files would show.
  const std::string exact = Pattern(5'000'000, 1);
  const std::string larger = Pattern(5'000'001, 2);
  PhoneFile("C:\\Pub\\exact.bin", exact, kReadOnly);
  PhoneFile("C:\\Pub\\larger.bin", larger, kReadOnly);
  // Both files fail with the same code, and what is reported then tells which way each was read:
  // the whole read stays silent, the copy reports.
  Faults([](sim::DeviceFaults& faults) { faults.unreadableFiles = {"exact.bin", "larger.bin"}; });
  // These two values come back in the telling below, the second joined with 0x4.
  handler_.SetOperation(BackupFullBit, MemoryCardBit);
  std::vector<uint32_t> failed;
  WrittenSubItem([&] {
    handler_.WriteDWord(2);
    failed.push_back(handler_.BackupPublicFile(*Listed(u"C:\\Pub\\exact.bin", exact.size())));
    failed.push_back(handler_.BackupPublicFile(*Listed(u"C:\\Pub\\larger.bin", larger.size())));
  });
  // Only the copy of the larger one reports its failure, with its full name.
  EXPECT_EQ(failed, (std::vector<uint32_t>{0x80200009, 0x80200009}));
  EXPECT_EQ(sink_.All(), (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseError, BackupFullBit,
                                                     MemoryCardBit | 0x4, 0x80200009, "C:\\Pub\\larger.bin"}}));

  // Read: both stored whole; then written back to a phone without them.
  Faults([](sim::DeviceFaults& faults) { faults.unreadableFiles.clear(); });
  // Creates the container anew, which drops the failure records of the first pass.
  Reopen(FileAccessCreate);
  sink_.Clear();
  std::vector<uint32_t> results;
  const Bytes written = WrittenSubItem([&] {
    handler_.WriteDWord(2);
    results.push_back(handler_.BackupPublicFile(*Listed(u"C:\\Pub\\exact.bin", exact.size())));
    results.push_back(handler_.BackupPublicFile(*Listed(u"C:\\Pub\\larger.bin", larger.size())));
  });
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 0}));
  EXPECT_TRUE(sink_.All().empty());
  // The contents alone make 10,000,001 bytes; the fields of the records come on top.
  EXPECT_GT(written.size(), exact.size() + larger.size());
  EXPECT_TRUE(TemporaryFolderIsEmpty());

  sim::PhoneDataOwner owner{"0x01", 1, {"C"}, ""};
  Owners({owner});
  // The restore needs no new container here, as WrittenSubItem has left this one open for reading;
  // it does need the stored owner to list both paths.
  Stored(u"0x01", {u"C:\\Pub\\exact.bin", u"C:\\Pub\\larger.bin"});
  Files().DeleteFile(PathOf("C:\\Pub\\exact.bin"));
  Files().DeleteFile(PathOf("C:\\Pub\\larger.bin"));
  sink_.Clear();
  EXPECT_EQ(handler_.RestorePublicFiles(), 0u);
  EXPECT_EQ(PhoneBytes("C:\\Pub\\exact.bin"), exact);
  EXPECT_EQ(PhoneBytes("C:\\Pub\\larger.bin"), larger);
  // Both files of 5,000,000 bytes and more went through a temporary copy:
  // they come back with the attributes of a copy, and the time stored.
  for (const char* name : {"C:\\Pub\\exact.bin", "C:\\Pub\\larger.bin"}) {
    const sim::PhoneFileEntry entry = Files().FileInfo(PathOf(name));
    EXPECT_EQ(entry.attributes, kPhoneCopy) << name;
    EXPECT_EQ(entry.modified, kModified) << name;
  }
  EXPECT_EQ(FileStatuses(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                {DEOptionRestore | DEPhaseSectionBegin, 0}, {DEOptionRestore | DEPhaseSectionEnd, 0},
                                {DEOptionRestore | DEPhaseSectionBegin, 0}, {DEOptionRestore | DEPhaseSectionEnd, 0}}));
  EXPECT_EQ(static_cast<uint32_t>(handler_.Progress()), 94u);
  EXPECT_TRUE(TemporaryFolderIsEmpty());
}

// A cancel that comes while the phone copies a large file to the PC stops
// the copy into the sub-item after its first chunk: the record becomes a
// failure record, and the next record begins where it began.
TEST_F(VorSPPublicFiles, ALargeCopyStoppedInTheSubItemLeavesAFailureRecordInItsPlace) {
  // 16,777,226 bytes, ten more than 0x1000000: copied in chunks of up to 0x1000000 bytes it takes
  // at least two, which leaves a point between them where the cancel is noticed.
  const std::string large = Pattern(0x1000000 + 10, 3);
  PhoneFile("C:\\Pub\\large.bin", large);
  PhoneFile("C:\\Pub\\after.txt", "after");
  class CancelOnCopy : public IFSAPINotify {
   public:
    explicit CancelOnCopy(CDEHandlerVorSP& handler) : handler_(handler) {}
    // Cancel answers 0, which goes back as the progress answer, so the phone's copy to the PC is
    // not told to stop. The handler finds the cancel later, while it copies the temporary file
    // into the sub-item.
    uint32_t OnProgress(uint32_t, uint32_t) override { return handler_.Cancel(); }
    uint32_t OnDeviceRemoved(const WCHAR*) override { return 0; }
    uint32_t OnError(uint32_t) override { return 0; }

   private:
    CDEHandlerVorSP& handler_;
  } cancelling(handler_);
  ASSERT_EQ(OstrumRegisterFSNotifyIF(handler_.Session(), OstrumNotifyOn, &cancelling), 0u);
  uint32_t stopped = 0;
  const Bytes written = WrittenSubItem([&] {
    handler_.WriteDWord(1);
    stopped = handler_.BackupPublicFile(*Listed(u"C:\\Pub\\large.bin", large.size()));
    // Taken off inside the callback, before WrittenSubItem closes the handler and opens it again.
    OstrumRegisterFSNotifyIF(handler_.Session(), OstrumNotifyOff, &cancelling);
  });
  EXPECT_EQ(stopped, ErrorCancelled);
  // Eight bytes, the count and the code. The good record's fields and the content already written
  // must be gone from the sub-item.
  EXPECT_EQ(written, ByteBuilder().U32(1).U32(ErrorCancelled).Get());
  EXPECT_EQ(sink_.All(), (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseError, BackupFullBit, 0x4,
                                                     ErrorCancelled, "C:\\Pub\\large.bin"}}));
  EXPECT_TRUE(TemporaryFolderIsEmpty());
}

TEST_F(VorSPPublicFiles, ALargeFileWhoseCopyFailsIsReportedOnceWithItsName) {
  PhoneFile("C:\\Pub\\large.bin", Pattern(6'000'000, 4));
  // The phone breaks the copy off after 100,000 of the 6,000,000 bytes, so a partial temporary
  // file can be left that has to go as well.
  Faults([](sim::DeviceFaults& faults) { faults.cutNextCopy = sim::CopyCut{100'000, 0x80200006}; });
  uint32_t result = 0;
  const Bytes written = WrittenSubItem([&] {
    handler_.WriteDWord(1);
    result = handler_.BackupPublicFile(*Listed(u"C:\\Pub\\large.bin", 6'000'000));
  });
  EXPECT_EQ(result, 0x80200006u);
  // The record holds ErrorBadArgument, while the caller and the sink get the phone's code. That
  // differs from a copy stopped in the sub-item, where the record holds the same code as the
  // answer.
  EXPECT_EQ(written, ByteBuilder().U32(1).U32(ErrorBadArgument).Get());
  EXPECT_EQ(sink_.All(), (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseError, BackupFullBit, 0x4, 0x80200006,
                                                     "C:\\Pub\\large.bin"}}));
  EXPECT_TRUE(TemporaryFolderIsEmpty());
}

TEST_F(VorSPPublicFiles, ARestoreWritesOnlyTheFilesItMay) {
  sim::PhoneDataOwner owner{"0x01", 1, {"C", "E"}, ""};
  Owners({owner});
  Stored(u"0x01", {u"C:\\Pub\\New\\deep\\one.txt", u"C:\\Pub\\two.txt", u"C:\\Pub\\same.txt",
                   u"C:\\Pub\\held.txt", u"C:\\root.txt", u"E:\\Pub\\card.txt"});
  // Listed in the backup, but the phone has no owner 0x09, so the record of orphan.txt is read and
  // not written.
  Stored(u"0x09", {u"C:\\Pub\\orphan.txt"});
  // The same time, attributes and length of three bytes as the record below, so the content alone
  // shows whether the file was written over.
  PhoneFile("C:\\Pub\\same.txt", "old", 0x700, kModified);
  ByteBuilder payload;
  // Seven good records and two failure records. The failures stand between good ones, so the
  // reader has to go on right behind their four bytes.
  payload.U32(9);
  GoodRecord(payload, u"\\\\C:\\Pub\\New\\deep", u"one.txt", "one", kReadOnly);
  payload.U32(0x80200009);
  GoodRecord(payload, u"\\\\C:\\Pub", u"two.txt", "two");
  payload.U32(ErrorBadArgument);
  GoodRecord(payload, u"\\\\C:\\Pub", u"orphan.txt", "an owner the phone has not got");
  GoodRecord(payload, u"\\\\C:\\Pub", u"unlisted.txt", "listed by no owner");
  GoodRecord(payload, u"\\\\C:\\Pub", u"same.txt", "new");
  GoodRecord(payload, u"\\\\C:\\Pub", u"held.txt", "the user files write it");
  GoodRecord(payload, u"\\\\C:", u"root.txt", "in the root");
  HeldUserFiles userFiles({u"Pub\\held.txt"});
  Restoring(payload.Get(), &userFiles);
  EXPECT_EQ(handler_.RestorePublicFiles(), 0u);

  // Pub is there already because of same.txt; New and deep are made by the restore.
  EXPECT_EQ(PhoneBytes("C:\\Pub\\New\\deep\\one.txt"), "one");
  // A small file gets the attributes its record stored, unlike one that goes through a temporary
  // copy.
  EXPECT_EQ(Files().FileInfo(PathOf("C:\\Pub\\New\\deep\\one.txt")).attributes, kReadOnly);
  EXPECT_EQ(Files().FileInfo(PathOf("C:\\Pub\\New\\deep\\one.txt")).modified, kModified);
  EXPECT_EQ(PhoneBytes("C:\\Pub\\two.txt"), "two");
  EXPECT_EQ(PhoneBytes("C:\\root.txt"), "in the root");
  EXPECT_EQ(PhoneBytes("C:\\Pub\\same.txt"), "old");
  for (const char* absent : {"C:\\Pub\\orphan.txt", "C:\\Pub\\unlisted.txt", "C:\\Pub\\held.txt"}) {
    EXPECT_FALSE(OnPhone(absent)) << absent;
  }
  // One begin and end for each file written; none for the rest.
  const std::pair<uint32_t, uint32_t> begin{DEOptionRestore | DEPhaseSectionBegin, 0};
  const std::pair<uint32_t, uint32_t> end{DEOptionRestore | DEPhaseSectionEnd, 0};
  // The three files are one.txt, two.txt and root.txt, in the order of their records.
  EXPECT_EQ(FileStatuses(), (std::vector<std::pair<uint32_t, uint32_t>>{begin, end, begin, end, begin, end}));
  // Every file read advances the progress, written or not; failure records do not.
  std::vector<uint32_t> percents;
  for (const e2e::DeTold& told : sink_.All()) {
    if (told.status == (DEOptionRestore | DEPhaseProgress)) percents.push_back(told.value);
  }
  EXPECT_EQ(percents.size(), 7u);
}

TEST_F(VorSPPublicFiles, FilesOnThePhoneMemorysDataFolderOrTheCardAreLeftToTheUserFilesOfAFullRestore) {
  sim::PhoneDataOwner owner{"0x01", 1, {"C", "E"}, ""};
  Owners({owner});
  // The two last members say whether the file in the data folder on C and the one on the card,
  // drive E, are expected on the phone after the restore.
  struct Case {
    const char* what;
    uint32_t content;
    uint32_t extra;
    bool dataWritten;
    bool cardWritten;
  };
  // Each memory bit holds back the files of its own place, and does so in a full restore alone:
  // without BackupFullBit both files are written even with both bits set.
  const Case cases[] = {
      {"full, phone memory", BackupFullBit, MemoryPhoneBit, false, true},
      {"full, memory card", BackupFullBit, MemoryCardBit, true, false},
      {"full, both", BackupFullBit, MemoryPhoneBit | MemoryCardBit, false, false},
      {"full, neither", BackupFullBit, 0, true, true},
      {"not full", 0, MemoryPhoneBit | MemoryCardBit, true, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    handler_.StoredOwners().clear();
    // The odd spelling shows that the data folder is recognised whatever the case of its letters.
    Stored(u"0x01", {u"C:\\DaTa\\x.txt", u"E:\\y.txt"});
    ByteBuilder payload;
    payload.U32(2);
    GoodRecord(payload, u"\\\\C:\\DaTa", u"x.txt", "x");
    GoodRecord(payload, u"\\\\E:", u"y.txt", "y");
    Restoring(payload.Get());
    // Set after Restoring, so that it applies to the handler as opened again.
    handler_.SetOperation(one.content, one.extra);
    // Files left by the case before would otherwise pass for written ones.
    for (const char* path : {"C:\\Data\\x.txt", "E:\\y.txt"}) {
      if (OnPhone(path)) Files().DeleteFile(PathOf(path));
    }
    EXPECT_EQ(handler_.RestorePublicFiles(), 0u);
    EXPECT_EQ(OnPhone("C:\\Data\\x.txt"), one.dataWritten);
    EXPECT_EQ(OnPhone("E:\\y.txt"), one.cardWritten);
  }
}

TEST_F(VorSPPublicFiles, AFailedWriteIsReportedAndTheNextFileFollowsAFolderThatCannotBeMadeEndsTheRestore) {
  sim::PhoneDataOwner owner{"0x01", 1, {"C"}, ""};
  Owners({owner});
  Stored(u"0x01", {u"C:\\Pub\\full.txt", u"C:\\Pub\\next.txt", u"C:\\Pub\\blocker\\in.txt", u"C:\\Pub\\last.txt"});
  // A file has the name of the folder that in.txt needs, so that folder cannot be made. Writing it
  // also makes Pub.
  PhoneFile("C:\\Pub\\blocker", "a file where a folder would go");
  ByteBuilder payload;
  payload.U32(4);
  GoodRecord(payload, u"\\\\C:\\Pub", u"full.txt", "no room");
  GoodRecord(payload, u"\\\\C:\\Pub", u"next.txt", "room again");
  GoodRecord(payload, u"\\\\C:\\Pub\\blocker", u"in.txt", "cannot go");
  GoodRecord(payload, u"\\\\C:\\Pub", u"last.txt", "never reached");
  Restoring(payload.Get());
  // One write is answered with this failure and the following ones work again, so full.txt fails
  // and next.txt goes through.
  Faults([](sim::DeviceFaults& faults) { faults.writeAnswer = sim::WriteAnswer{0x80300001, 1}; });
  const uint32_t result = handler_.RestorePublicFiles();
  EXPECT_FALSE(OnPhone("C:\\Pub\\full.txt"));
  EXPECT_EQ(PhoneBytes("C:\\Pub\\next.txt"), "room again");
  EXPECT_FALSE(OnPhone("C:\\Pub\\last.txt"));
  const std::pair<uint32_t, uint32_t> begin{DEOptionRestore | DEPhaseSectionBegin, 0};
  // Two pairs for four records: in.txt gets no begin, as its folder fails first, and last.txt is
  // not reached. A write that fails still gets its end, with the code as the value.
  EXPECT_EQ(FileStatuses(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                begin, {DEOptionRestore | DEPhaseSectionEnd, 0x80300001},
                                begin, {DEOptionRestore | DEPhaseSectionEnd, 0}}));
  // The answer is the first failure: the write's, which came before the folder's.
  EXPECT_EQ(result, 0x80300001u);
}

TEST_F(VorSPPublicFiles, HostileRecordsWriteNothingOutsideThePhonesFolders) {
  sim::PhoneDataOwner owner{"0x01", 1, {"C"}, ""};
  Owners({owner});
  // A place on the PC's own disk, where a path that climbed out of the simulated phone's folders
  // could end up.
  const fs::path outside = fs::path(Path("")) / "outside.txt";
  struct Case {
    const char* what;
    std::u16string folder;
    std::u16string name;
  };
  const Case cases[] = {
      {"a folder that climbs out", u"\\\\C:\\Pub\\..\\..\\..", u"outside.txt"},
      {"a '.' part", u"\\\\C:\\.\\Pub", u"x.txt"},
      {"an empty part", u"\\\\C:\\\\Pub", u"x.txt"},
      {"a slash in a folder part", u"\\\\C:\\Pub/..", u"x.txt"},
      {"a colon in a folder part", u"\\\\C:\\Pub:x", u"x.txt"},
      {"no backslashes in front", u"C:\\Pub", u"x.txt"},
      {"no drive", u"\\\\Pub", u"x.txt"},
      {"a name that climbs out", u"\\\\C:\\Pub", u"..\\..\\outside.txt"},
      {"a name with a slash", u"\\\\C:\\Pub", u"a/b.txt"},
      {"a name with a colon", u"\\\\C:\\Pub", u"a:b.txt"},
      {"a name of '..'", u"\\\\C:\\Pub", u".."},
      {"an empty name", u"\\\\C:\\Pub", u""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    handler_.StoredOwners().clear();
    // The owner lists the path, so only the path's own form refuses it.
    Stored(u"0x01", {one.folder.substr(std::min<size_t>(2, one.folder.size())) + u"\\" + one.name});
    ByteBuilder payload;
    payload.U32(1);
    GoodRecord(payload, one.folder, one.name, "hostile");
    Restoring(payload.Get());
    sink_.Clear();
    // A refused record is passed over and does not count as a failure of the restore.
    EXPECT_EQ(handler_.RestorePublicFiles(), 0u);
    // No begin was told, so the file was refused before a write was tried.
    EXPECT_TRUE(FileStatuses().empty());
    EXPECT_FALSE(fs::exists(outside));
  }
}

TEST_F(VorSPPublicFiles, CountsAndRecordsThatRunPastTheSubItemEndTheRestoreBeforeTheirFile) {
  sim::PhoneDataOwner owner{"0x01", 1, {"C"}, ""};
  Owners({owner});
  // Put in once for the whole loop: the stored owners outlast the reopening in Restoring.
  Stored(u"0x01", {u"C:\\Pub\\a.txt", u"C:\\Pub\\b.txt"});
  ByteBuilder good;
  GoodRecord(good, u"\\\\C:\\Pub", u"a.txt", "a");
  struct Case {
    const char* what;
    Bytes payload;
    bool firstWritten;
  };
  ByteBuilder manyRecords;
  // Even failure records take four bytes, so 1000 records need at least 4000, far more than one
  // small record gives. The count is refused at the start, and even the good first record is not
  // written.
  manyRecords.U32(1000).Append(good.Get());
  ByteBuilder longContent;
  // Written field by field, because GoodRecord stores the true length: this record claims 100
  // bytes of content and has one.
  longContent.U32(2).Append(good.Get()).U32(0).String(u"\\\\C:\\Pub").String(u"b.txt").U32(0x700).U32(0).U32(0);
  longContent.U32(100).String(u"text/plain").U8('b');
  ByteBuilder longString;
  // The folder claims the greatest length a 16-bit field can hold, with just a short string behind
  // it.
  longString.U32(2).Append(good.Get()).U32(0).U16(0xFFFF).String(u"b.txt");
  ByteBuilder cutField;
  // The name claims five characters and the sub-item ends there.
  cutField.U32(2).Append(good.Get()).U32(0).String(u"\\\\C:\\Pub").U16(5);
  ByteBuilder noCount;
  // Two bytes where the count takes four.
  noCount.U16(1);
  const Case cases[] = {
      {"a count of more records than the sub-item can hold", manyRecords.Get(), false},
      {"a content that runs past it", longContent.Get(), true},
      {"a string that runs past it", longString.Get(), true},
      {"a name cut short", cutField.Get(), true},
      {"a count cut short", noCount.Get(), false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    Restoring(one.payload);
    if (OnPhone("C:\\Pub\\a.txt")) Files().DeleteFile(PathOf("C:\\Pub\\a.txt"));
    // The damage gives the same answer wherever it lies, but what was written before it stays:
    // a.txt is on the phone when the first record was whole and the count believable.
    EXPECT_EQ(handler_.RestorePublicFiles(), ErrorBadSection);
    EXPECT_EQ(OnPhone("C:\\Pub\\a.txt"), one.firstWritten);
    EXPECT_FALSE(OnPhone("C:\\Pub\\b.txt"));
  }
}

TEST_F(VorSPPublicFiles, AMissingSubItemOrACancelWritesNothing) {
  sim::PhoneDataOwner owner{"0x01", 1, {"C"}, ""};
  Owners({owner});
  Stored(u"0x01", {u"C:\\Pub\\a.txt"});
  ByteBuilder payload;
  payload.U32(1);
  GoodRecord(payload, u"\\\\C:\\Pub", u"a.txt", "a");
  Restoring(payload.Get());
  // The cancel comes after Restoring, so it meets a handler that is ready to restore. The restore
  // then answers 0, not an error, and writes nothing.
  EXPECT_EQ(handler_.Cancel(), 0u);
  EXPECT_EQ(handler_.RestorePublicFiles(), 0u);
  EXPECT_FALSE(OnPhone("C:\\Pub\\a.txt"));

  WriteSection(nullptr);
  Reopen(FileAccessRead);
  // Opened directly rather than through OpenedSubItem, which expects to find the extent of 0x1008.
  ASSERT_EQ(handler_.OpenSection(backup::XrbSectionFull), 0u);
  EXPECT_EQ(handler_.RestorePublicFiles(), ErrorNotFound);
}

}  // namespace
}  // namespace backuptest
