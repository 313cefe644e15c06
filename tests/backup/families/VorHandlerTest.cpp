// The description-driven smartphone handler driven directly on a simulated
// phone, with a container the test opens and a sink that keeps what it is
// told: the backup-mode commands and their callbacks, the rule sections
// (their bytes, exclusions, covered files, retries, failures, folder chains)
// and restores of hostile sections, and cancels between types and inside a
// section's file loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerVor.h"
#include "core/device/DeviceHandler.h"
#include "e2e/WorldFixture.h"
#include "sim/phone/BackupDescription.h"
#include "sim/phone/Faults.h"
#include "sim/phone/World.h"
#include "tests/backup/ContainerTestSupport.h"
#include "tests/backup/SyncSink.h"

namespace {

namespace fs = std::filesystem;
using backuptest::ByteBuilder;
using backuptest::Bytes;
using e2e::DeTold;

// The same serial twice: narrow for the simulator's builder, wide for ReadDeviceInfo. Both have to
// change together.
constexpr char kSerial[] = "VOR-H";
constexpr char16_t kSerialText[] = u"VOR-H";

// The returned owner holds the allocated string. Inside the fixture the plain name finds
// World::Path instead, so the tests build their device paths through Paths.
platform::BstrOwner Path(const char16_t* text) { return platform::BstrOwner(SysAllocString(text)); }

backup::DevicePathList Paths(std::initializer_list<const char16_t*> texts) {
  backup::DevicePathList list;
  for (const char16_t* text : texts) list.push_back(Path(text));
  return list;
}

// Looks the phone up by serial at each call, so it gives the mode the phone is in now: "backup",
// "restore" or "normal". The handler's own Mode() is a separate value and can differ.
std::string Mode() { return sim::FindDevice(std::string(kSerial))->Description().backupMode; }

// The records of one sub-item as (folder\name, content).
using StoredFiles = std::vector<std::pair<std::u16string, std::string>>;

// Holds one phone and one handler at a time, both optional so that a test can replace them between
// cases. Writing and Reading open the handler on the same container path, which lets a test write,
// finish, and then read back or restore. A phone has to be set with Use before Faults, OnPhone or
// a handler is used.
class VorHandler : public e2e::World {
 protected:
  void SetUp() override {
    // The open and retry pauses, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "1000", 1);
    World::SetUp();
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
  }
  void TearDown() override {
    // The handler goes first, because it may still hold a session with the phone when a test ends
    // early, and the layer has to be up while it is destroyed.
    handler_.reset();
    OstrumUninitialize(0);
    World::TearDown();
  }

  sim::FaultControl Faults() { return sim::FaultControl(*phone_); }

  void Use(sim::DeviceBuilder builder) {
    // Replaces the phone of an earlier case. It has to exist before ReadDeviceInfo can find its
    // serial.
    phone_.emplace(builder.Build());
    uint32_t media = 1;
    ASSERT_EQ(device_.ReadDeviceInfo(kSerialText, &media), ResultOk);
  }
  // Both types get the drives C and E. Type 0x2000100 also gets drive D with a file, which the
  // whole-phone checks use to see which drives are taken.
  void UseDefaultPhone(uint32_t type = 0x2000010) {
    sim::DeviceBuilder builder(kSerial, type);
    builder.Memory("DEV", 'C', 1 << 24).Memory("MMC", 'E', 1 << 24);
    if (type == 0x2000100) builder.Memory("HDD", 'D', 1 << 24).File("D:\\System\\disk.dat", "disk");
    sim::AddDefaultBackupFiles(builder);
    Use(builder);
  }
  std::u16string Container() const { return platform_test::Wide(World::Path("vor.xrb")); }

  CDEHandlerVor& Writing() {
    // Destroys a handler left from an earlier case before making the new one. The returned
    // reference is valid only until handler_ is replaced or reset.
    handler_.emplace();
    EXPECT_EQ(handler_->Open(Container().c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
    return *handler_;
  }
  CDEHandlerVor& Reading() {
    handler_.emplace();
    EXPECT_EQ(handler_->Open(Container().c_str(), FileAccessRead, &device_, &sink_), ResultOk);
    return *handler_;
  }
  // Ends the mode only if a session is open, then closes the container. Closing has to come before
  // Stored, which opens the same file for reading.
  void Finish() {
    if (handler_->Session() != nullptr) handler_->EndBackupMode(DEOptionBackup);
    handler_->Close();
    handler_.reset();
  }

  // The records of the section's sub-items; a sub-item it lacks is absent.
  std::vector<std::pair<uint32_t, StoredFiles>> Stored(const GUID& section) {
    CFileAccess file;
    std::vector<std::pair<uint32_t, StoredFiles>> items;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    // A section that is not in the container gives an empty list, which is how the tests recognise
    // a dropped section.
    if (file.OpenSection(section) != ResultOk) return items;
    EXPECT_EQ(file.ReadByte(), SectionFormatRules);
    for (uint32_t id : {RulesItemInclude, RulesItemAtomic}) {
      if (file.FindSubItem(id) != ResultOk) continue;
      StoredFiles files;
      const uint32_t count = file.ReadDWord();
      for (uint32_t at = 0; at < count; ++at) {
        backup::qel::StoredRecord record;
        EXPECT_EQ(file.ReadItemRecord(&record.folder, &record.info, &record.content), ResultOk);
        // The stored folder has no backslash at its end, so one is added to form the phone path.
        files.emplace_back(std::u16string(record.folder) + u"\\" + record.info.name,
                           std::string(static_cast<const char*>(record.content), record.info.size));
      }
      items.emplace_back(id, std::move(files));
    }
    return items;
  }
  // The phone paths of the section's records, over both sub-items.
  std::vector<std::u16string> StoredPaths(const GUID& section) {
    std::vector<std::u16string> paths;
    for (const auto& [id, files] : Stored(section)) {
      for (const auto& file : files) paths.push_back(file.first);
    }
    return paths;
  }

  // A container whose section of `bit` holds `freeData`, then the sub-items.
  void WriteSection(const GUID& guid, const Bytes& freeData, const std::vector<std::pair<uint32_t, Bytes>>& items) {
    CFileAccess file;
    ASSERT_EQ(file.Open(Container().c_str(), FileAccessCreate), ResultOk);
    ASSERT_EQ(file.BeginSection(guid), ResultOk);
    if (!freeData.empty()) {
      ASSERT_EQ(file.WriteBytes(static_cast<uint32_t>(freeData.size()), freeData.data()), ResultOk);
    }
    for (const auto& [id, payload] : items) {
      ASSERT_EQ(file.BeginSubItem(id), ResultOk);
      if (!payload.empty()) {
        ASSERT_EQ(file.WriteBytes(static_cast<uint32_t>(payload.size()), payload.data()), ResultOk);
      }
      ASSERT_EQ(file.EndSubItem(), ResultOk);
    }
    ASSERT_EQ(file.CloseSection(), ResultOk);
    ASSERT_EQ(file.Close(), ResultOk);
  }
  // Restores the given types from the container and releases the handler, so that the test can
  // look at the phone or write the next container at once.
  uint32_t RestoreFile(uint32_t bits) {
    CDEHandlerVor& handler = Reading();
    const uint32_t result = handler.Restore(DEOptionRestore, bits, 0, 0, nullptr);
    handler.Close();
    handler_.reset();
    return result;
  }
  // The path is relative to the drive's folder on the host and uses forward slashes.
  bool OnPhone(char drive, const std::string& path) const { return fs::exists(phone_->DriveFolder(drive) / path); }

  std::optional<sim::Device> phone_;
  CDeviceHandler device_;
  backuptest::SyncSink sink_;
  std::optional<CDEHandlerVor> handler_;
};

// A record as the section stores it.
ByteBuilder& Record(ByteBuilder& bytes, std::u16string_view folder, std::u16string_view name,
                    const std::string& content) {
  bytes.String(folder).String(name).U32(0x20).U32(0x01DB0000).U32(0x12345600);
  bytes.U32(static_cast<uint32_t>(content.size()));
  bytes.String(u"text/plain");
  for (char c : content) bytes.U8(static_cast<uint8_t>(c));
  return bytes;
}

// --- Backup-mode commands ----------------------------------------------------

TEST_F(VorHandler, ABusyPhoneIsOpenedOnTheFourthAttemptAndTheModeNotifiedFromItsThread) {
  UseDefaultPhone();
  // Three busy answers use up three attempts, and the fourth opens the session.
  Faults().AnswerCall("OstrumOpenFS", ErrorDeviceBusy, 3);
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  EXPECT_EQ(Mode(), "backup");
  EXPECT_EQ(handler.Mode(), DEOptionBackup);
  EXPECT_EQ(handler.EndBackupMode(DEOptionBackup), ResultOk);
  EXPECT_EQ(Mode(), "normal");
  EXPECT_EQ(handler.Session(), nullptr);
  // The first three entries belong to the begin and the last three to the end. The middle one of
  // each, 0x1001 and 0x1101, comes through the phone's callback and is absent when the command is
  // refused.
  const std::vector<DeTold> expected = {{0x1301, 0, 0, 0, "<null>"}, {0x1001, 0, 0, 0, "<null>"},
                                        {0x1401, 0, 0, 0, "<null>"}, {0x1501, 0, 0, 0, "<null>"},
                                        {0x1101, 0, 0, 0, "<null>"}, {0x1601, 0, 0, 0, "<null>"}};
  EXPECT_EQ(sink_.All(), expected);
}

TEST_F(VorHandler, BeginsThatFailLeaveNoSessionAndNoMode) {
  struct Case {
    const char* what;
    const char* operation;
    uint32_t code;
    uint32_t count;
    uint32_t result;
    uint32_t answersLeft;
  } cases[] = {
      {"not ready four times", "OstrumOpenFS", ErrorDeviceNotReady, 5, ErrorDeviceNotReady, 1},
      {"another open failure is not tried again", "OstrumOpenFS", ErrorNoConnection, 4, ErrorNoConnection, 3},
      {"the on command refused", "OstrumWriteFile", ErrorDeviceRequest, 1, ErrorDeviceRequest, 0},
  };
  UseDefaultPhone();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.Clear();
    Faults().AnswerCall(c.operation, c.code, c.count);
    CDEHandlerVor& handler = Writing();
    EXPECT_EQ(handler.BeginBackupMode(DEOptionRestore), c.result);
    EXPECT_EQ(handler.Session(), nullptr);
    EXPECT_EQ(handler.Mode(), 0u);
    EXPECT_EQ(Mode(), "normal");
    // A begin that fails still tells its start and its end, 0x1302 and 0x1402, but no 0x1002,
    // since the phone did not switch.
    EXPECT_EQ(sink_.All(), (std::vector<DeTold>{{0x1302, 0, 0, 0, "<null>"}, {0x1402, 0, 0, 0, "<null>"}}));
    const auto& left = phone_->Description().faults.callAnswers;
    EXPECT_EQ(left.empty() ? 0u : left.front().count, c.answersLeft);
    handler.Close();
    // Answers left over would otherwise be given to the next case.
    Faults().Clear();
  }
  CDEHandlerVor& handler = Writing();
  // Operation 3 is neither a backup nor a restore and is refused as an argument.
  EXPECT_EQ(handler.BeginBackupMode(3), ErrorBadArgument);
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  // A second begin while the mode is on is refused as busy; one handler holds one session at a
  // time.
  EXPECT_EQ(handler.BeginBackupMode(DEOptionBackup), ErrorDeviceBusy);
}

TEST_F(VorHandler, TheOffCommandFollowsTheModeThePhoneAccepted) {
  UseDefaultPhone();
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionRestore), ResultOk);
  EXPECT_EQ(Mode(), "restore");
  sink_.Clear();
  // A restore's end told as operation 1: the phone hears 0x35 and switches back.
  EXPECT_EQ(handler.EndBackupMode(DEOptionBackup), ResultOk);
  EXPECT_EQ(Mode(), "normal");
  EXPECT_EQ(sink_.All(), (std::vector<DeTold>{{0x1501, 0, 0, 0, "<null>"},
                                              {0x1102, 0, 0, 0, "<null>"},
                                              {0x1601, 0, 0, 0, "<null>"}}));
}

TEST_F(VorHandler, ARefusedOffCommandStillClosesTheSession) {
  UseDefaultPhone();
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  Faults().AnswerCall("OstrumWriteFile", ErrorDeviceRequest, 1);
  sink_.Clear();
  EXPECT_EQ(handler.EndBackupMode(DEOptionBackup), ResultOk);
  EXPECT_EQ(handler.Session(), nullptr);
  // The refused command leaves the handler's own mode at backup although its session is gone. The
  // phone's mode, read below, is already normal.
  EXPECT_EQ(handler.Mode(), DEOptionBackup);
  EXPECT_TRUE(sink_.Told(0x1101, 0).empty());
  // The phone ends the mode with the session that switched it.
  EXPECT_EQ(Mode(), "normal");
}

TEST_F(VorHandler, CallbacksReachOnlyTheirOwnHandlerAndOnlyWhileACommandIsWritten) {
  UseDefaultPhone();
  sim::DeviceBuilder second("VOR-H2", 0x2001000);
  second.Memory("DEV", 'C', 1 << 20).Build();
  CDeviceHandler otherDevice;
  uint32_t media = 1;
  ASSERT_EQ(otherDevice.ReadDeviceInfo(u"VOR-H2", &media), ResultOk);
  // Declared before the handler that uses it, so it outlives that handler even if an assertion
  // leaves the test early.
  backuptest::SyncSink otherSink;
  std::optional<CDEHandlerVor> other(std::in_place);
  ASSERT_EQ(other->Open(platform_test::Wide(World::Path("other.xrb")).c_str(), FileAccessCreate, &otherDevice,
                        &otherSink),
            ResultOk);
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  ASSERT_EQ(other->BeginBackupMode(DEOptionRestore), ResultOk);
  // Both sessions are open at once, so this shows that a callback is matched to its handler by the
  // session it names.
  EXPECT_EQ(sink_.Told(0x1001, 0).size(), 1u);
  EXPECT_TRUE(sink_.Told(0x1002, 0).empty());
  EXPECT_EQ(otherSink.Told(0x1002, 0).size(), 1u);
  EXPECT_TRUE(otherSink.Told(0x1001, 0).empty());

  // Outside a command's write the callback tells nothing.
  const size_t told = sink_.All().size();
  // The session is live and known, but no command is being written, so the event is dropped and
  // answered with 0.
  EXPECT_EQ(CDEHandlerVor::OnBackupModeEvent(handler.Session(), 1, ModeCommandBackupOn), 0u);
  EXPECT_EQ(sink_.All().size(), told);

  // A callback that comes after the handler is gone finds nobody.
  const HANDLE gone = other->Session();
  other->EndBackupMode(DEOptionRestore);
  other->Close();
  other.reset();
  const size_t otherTold = otherSink.All().size();
  EXPECT_EQ(CDEHandlerVor::OnBackupModeEvent(gone, 1, ModeCommandRestoreOff), 0u);
  EXPECT_EQ(otherSink.All().size(), otherTold);
}

// --- Rule sections -----------------------------------------------------------

TEST_F(VorHandler, ASmallPhonesSectionIsLaidOutAsStored) {
  Use(sim::DeviceBuilder(kSerial, 0x2000010)
          .Memory("DEV", 'C', 1 << 20)
          .File("C:\\D\\a.txt", "hi", 0x20)
          .File("C:\\D\\b.txt", "abc", 0x21)
          .File("C:\\D\\gone.txt", "x"));
  // The file is found when the section is planned and fails only when it is read, which is the
  // case where a count already written has to be corrected.
  Faults().AnswerCall("OstrumReadFile", ErrorFileNotFound, 1, 0, "gone.txt");
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  handler.Rules().includeFiles = Paths({u"\\\\C:\\D\\a.txt", u"\\\\C:\\D\\gone.txt"});
  handler.Rules().atomicFiles = Paths({u"\\\\C:\\D\\b.txt"});
  // Drops the entries of the mode's begin, so that the list below holds the section's alone.
  sink_.Clear();
  EXPECT_EQ(handler.BackupContentType(BackupContactsBit), ResultOk);
  // Sub-item 1 was given two files but tells progress once: the vanished file has no entry of its
  // own.
  const std::vector<DeTold> told = {{0x101, 0, 1, 0, "<null>"}, {0x201, 0, 1, 50, "<null>"},
                                    {0x301, 0, 1, 0, "<null>"}, {0x101, 0, 2, 0, "<null>"},
                                    {0x201, 0, 2, 99, "<null>"}, {0x301, 0, 2, 0, "<null>"}};
  EXPECT_EQ(sink_.All(), told);
  Finish();

  CFileAccess file;
  ASSERT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
  ASSERT_EQ(file.OpenSection(backup::XrbSectionContacts), ResultOk);
  const uint64_t begin = file.GetPosition();
  Bytes bytes(file.GetSectionEnd() - begin);
  ASSERT_EQ(file.ReadBytes(static_cast<uint32_t>(bytes.size()), bytes.data()), ResultOk);
  // The times are the phone's: take them from the stored records.
  const size_t timeA = 1 + 4 + 4 + 2 + 12 + 2 + 10 + 4;
  const uint32_t highA = backuptest::U32At(bytes, timeA);
  const uint32_t lowA = backuptest::U32At(bytes, timeA + 4);
  ByteBuilder expected;
  expected.U8(3).U32(1).U32(1);  // the vanished file is left out and the count patched
  expected.String(u"\\\\C:\\D").String(u"a.txt").U32(0x20).U32(highA).U32(lowA).U32(2).String(u"text/plain");
  expected.U8('h').U8('i');
  // The same sum without the format byte, counted from the end of the first sub-item: 75 + 38 =
  // 113.
  const size_t timeB = expected.Size() + 4 + 4 + 2 + 12 + 2 + 10 + 4;
  expected.U32(2).U32(1);
  expected.String(u"\\\\C:\\D").String(u"b.txt").U32(0x21).U32(backuptest::U32At(bytes, timeB))
      .U32(backuptest::U32At(bytes, timeB + 4)).U32(3).String(u"text/plain");
  expected.U8('a').U8('b').U8('c');
  ASSERT_EQ(bytes.size(), expected.Size());
  // Compared byte by byte so that a failure names the offset where the layouts part.
  for (size_t at = 0; at < bytes.size(); ++at) ASSERT_EQ(bytes[at], expected.Get()[at]) << "at " << at;
  // The expected times were copied from the stored bytes, so zeros would have matched too; this
  // check proves that a time was really stored.
  EXPECT_NE(highA, 0u);
}

TEST_F(VorHandler, AFiveTypeBackupKeepsEachTypesExclusionsAndCoversNothingTwice) {
  for (uint32_t type : {0x2000010u, 0x2000100u}) {
    SCOPED_TRACE(type);
    UseDefaultPhone(type);
    CDEHandlerVor& handler = Writing();
    ASSERT_EQ(handler.Backup(DEOptionBackup, 0x1F, 0, 0, nullptr), ResultOk);
    handler.Close();
    handler_.reset();
    const auto contacts = StoredPaths(backup::XrbSectionContacts);
    const auto calendar = StoredPaths(backup::XrbSectionCalendar);
    const auto settings = StoredPaths(backup::XrbSectionSettings);
    const auto messages = StoredPaths(backup::XrbSectionMessages);
    const auto bookmarks = StoredPaths(backup::XrbSectionBookmarks);
    const auto whole = StoredPaths(backup::XrbSectionFull);
    // Counts exact spellings, so an expected 1 also fails when a file is stored twice in a
    // section.
    const auto holds = [](const std::vector<std::u16string>& paths, const char16_t* path) {
      return std::count(paths.begin(), paths.end(), std::u16string(path));
    };
    EXPECT_EQ(holds(contacts, u"\\\\C:\\System\\Data\\Contacts\\ann.vcf"), 1);
    EXPECT_EQ(holds(contacts, u"\\\\C:\\System\\Data\\Contacts\\Cache\\thumbs.bin"), 0);
    // An EXCLUDE prefix in other letter case still leaves the folder out.
    EXPECT_EQ(holds(calendar, u"\\\\C:\\System\\Data\\Calendar\\Old\\2019.dat"), 0);
    EXPECT_EQ(holds(calendar, u"\\\\C:\\System\\Data\\Alarms\\alarm1.dat"), 1);
    EXPECT_EQ(holds(settings, u"\\\\C:\\System\\Settings\\Network\\secret.key"), 0);
    EXPECT_EQ(holds(settings, u"\\\\C:\\System\\Capability\\caps.dat"), 0);
    // USER_DATA: inside "\\C:\System\" as spelled; not outside, not in other case.
    EXPECT_EQ(holds(settings, u"\\\\C:\\System\\UserData\\owner.txt"), 1);
    EXPECT_EQ(holds(settings, u"\\\\C:\\Documents\\report.txt"), 0);
    EXPECT_EQ(holds(settings, u"\\\\C:\\System\\Lower\\note.txt"), 0);
    EXPECT_EQ(holds(messages, u"\\\\C:\\System\\Mail\\Temp\\draft.tmp"), 0);
    EXPECT_EQ(holds(bookmarks, u"\\\\C:\\System\\Bookmarks\\Icons\\quenor.ico"), 0);
    // The whole phone: the System trees less FULL's exclusions, the
    // capabilities and what the five types covered.
    EXPECT_EQ(holds(whole, u"\\\\C:\\System\\Lower\\note.txt"), 1);
    // Left out of the calendar by that type's own exclusion, hence not covered by it, hence picked
    // up here. The contact file below is the opposite case: already stored, so not taken again.
    EXPECT_EQ(holds(whole, u"\\\\C:\\System\\Data\\Calendar\\Old\\2019.dat"), 1);
    EXPECT_EQ(holds(whole, u"\\\\C:\\System\\Temp\\cache.tmp"), 0);
    EXPECT_EQ(holds(whole, u"\\\\C:\\System\\Capability\\caps.dat"), 0);
    EXPECT_EQ(holds(whole, u"\\\\C:\\System\\Data\\Contacts\\ann.vcf"), 0);
    EXPECT_EQ(holds(whole, u"\\\\C:\\Documents\\report.txt"), 0);
    // Which drive the whole-phone section takes depends on the type: 0x2000100 takes D and leaves
    // E, the other takes E and has no D.
    EXPECT_EQ(holds(whole, u"\\\\D:\\System\\disk.dat"), type == 0x2000100 ? 1 : 0);
    EXPECT_EQ(holds(whole, u"\\\\E:\\System\\Apps\\app.cfg"), type == 0x2000100 ? 0 : 1);
    handler_.reset();
    phone_.reset();
  }
}

TEST_F(VorHandler, CoveredFilesAreDroppedInAnyCaseAlsoWhenTheirCopyFailed) {
  Use(sim::DeviceBuilder(kSerial, 0x2000010)
          .Memory("DEV", 'C', 1 << 20)
          .File("C:\\System\\a.dat", "a")
          .File("C:\\System\\b.dat", "b")
          .File("C:\\System\\c.dat", "c"));
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  handler.SetWholePhonePending(true);
  // Spelled in another letter case than the phone's path, to show that covered files are matched
  // without regard to case.
  handler.Covered().Add(u"\\\\c:\\SYSTEM\\A.DAT");
  // The folder holds three files, and only b.dat and c.dat may be stored because a.dat counts as
  // covered.
  handler.Rules().includeFolders = Paths({u"\\\\C:\\System\\"});
  EXPECT_EQ(handler.BackupContentType(BackupFullBit), ResultOk);
  Finish();
  EXPECT_EQ(StoredPaths(backup::XrbSectionFull),
            (std::vector<std::u16string>{u"\\\\C:\\System\\b.dat", u"\\\\C:\\System\\c.dat"}));
}

TEST_F(VorHandler, FileFailuresByKindAndCode) {
  struct Case {
    const char* what;
    bool atomic;
    uint32_t code;
    uint32_t faultCount;
    uint32_t result;                    // of the section
    std::vector<std::u16string> stored;  // of the section
  } cases[] = {
      {"a busy read is tried four times", false, ErrorDeviceBusy, 3, ResultOk,
       {u"\\\\C:\\D\\a.txt", u"\\\\C:\\D\\b.txt", u"\\\\C:\\D\\c.txt"}},
      {"five busy answers leave the file out", false, ErrorDeviceBusy, 4, ResultOk,
       {u"\\\\C:\\D\\a.txt", u"\\\\C:\\D\\c.txt"}},
      {"an ordinary failure leaves the INCLUDE file out", false, ErrorTransferFailed, 1, ResultOk,
       {u"\\\\C:\\D\\a.txt", u"\\\\C:\\D\\c.txt"}},
      {"an ordinary failure ends an atomic group", true, ErrorTransferFailed, 1, ErrorNotFound, {}},
      {"a request failure ends either", false, ErrorDeviceRequest, 1, ErrorDeviceRequest, {}},
      {"a bad handle", false, ErrorBadHandle, 1, ErrorBadHandle, {}},
      {"no memory", true, ErrorOutOfMemory, 1, ErrorOutOfMemory, {}},
      {"a cancel code", false, ErrorCancelled, 1, ErrorCancelled, {}},
      {"no connection", false, ErrorNoConnection, 1, ErrorNoConnection, {}},
      {"a failed connection", false, ErrorConnectionFailed, 1, ErrorConnectionFailed, {}},
      {"a lost connection", true, ErrorConnectionLost, 1, ErrorConnectionLost, {}},
  };
  Use(sim::DeviceBuilder(kSerial, 0x2000010)
          .Memory("DEV", 'C', 1 << 20)
          .File("C:\\D\\a.txt", "a")
          .File("C:\\D\\b.txt", "b")
          .File("C:\\D\\c.txt", "c"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Faults().Clear();
    CDEHandlerVor& handler = Writing();
    ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
    // Tied to b.txt, the middle one of three files, so that a case shows what happens to the files
    // before and after the failing one.
    Faults().AnswerCall("OstrumReadFile", c.code, c.faultCount, 0, "b.txt");
    // Only one of the two lists is filled. The handler is new for each case, so the other list
    // holds nothing from the case before.
    auto& list = c.atomic ? handler.Rules().atomicFolders : handler.Rules().includeFolders;
    list = Paths({u"\\\\C:\\D"});
    EXPECT_EQ(handler.BackupContentType(BackupCalendarBit), c.result);
    Finish();
    EXPECT_EQ(StoredPaths(backup::XrbSectionCalendar), c.stored);
  }
}

TEST_F(VorHandler, AFailedAtomicGroupAfterAWrittenIncludeKeepsTheSection) {
  Use(sim::DeviceBuilder(kSerial, 0x2000010)
          .Memory("DEV", 'C', 1 << 20)
          .File("C:\\I\\one.txt", "1")
          .File("C:\\A\\a.txt", "a")
          .File("C:\\A\\b.txt", "b")
          .File("C:\\A\\c.txt", "c"));
  Faults().AnswerCall("OstrumReadFile", ErrorTransferFailed, 1, 0, "c.txt");
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  handler.Rules().includeFiles = Paths({u"\\\\C:\\I\\one.txt"});
  // The group has three files and only c.txt fails, yet none of the three may remain in the
  // section.
  handler.Rules().atomicFolders = Paths({u"\\\\C:\\A\\"});
  sink_.Clear();
  // The include sub-item was written before the group failed, so the section as a whole succeeds.
  // Without it, the same failure gives ErrorNotFound, as in FileFailuresByKindAndCode.
  EXPECT_EQ(handler.BackupContentType(BackupMessagesBit), ResultOk);
  // Once for the file, once for the group.
  EXPECT_EQ(sink_.Told(0x601, 2), (std::vector<DeTold>{{0x601, 0, 2, ErrorTransferFailed, "<null>"},
                                                       {0x601, 0, 2, ErrorTransferFailed, "<null>"}}));
  Finish();
  const auto stored = Stored(backup::XrbSectionMessages);
  // One sub-item is left: the started atomic one has been taken out again.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, RulesItemInclude);
}

TEST_F(VorHandler, AMissingIncludeFolderDropsTheSection) {
  Use(sim::DeviceBuilder(kSerial, 0x2000010).Memory("DEV", 'C', 1 << 20));
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionBackup), ResultOk);
  handler.Rules().includeFolders = Paths({u"\\\\C:\\Nowhere\\"});
  // An include folder that is not on the phone leaves the section with no file, and a section
  // without files is dropped, not stored empty.
  EXPECT_EQ(handler.BackupContentType(BackupContactsBit), ErrorNotFound);
  // 0x40 stands for no section.
  EXPECT_EQ(handler.BackupContentType(0x40), ErrorBadSection);
  Finish();
  EXPECT_TRUE(Stored(backup::XrbSectionContacts).empty());
}

// --- Restore -----------------------------------------------------------------

TEST_F(VorHandler, RestoresMakeMissingFoldersOnlyForTheTypesThatMayAndRetryBusyWrites) {
  struct Case {
    const char* what;
    uint32_t bit;
    const GUID* section;
    uint32_t busyWrites;
    bool written;
  } cases[] = {
      {"contacts into a missing folder", BackupContactsBit, &backup::XrbSectionContacts, 0, false},
      {"settings make the folder chain", BackupSettingsBit, &backup::XrbSectionSettings, 0, true},
      {"a write busy three times", BackupMessagesBit, &backup::XrbSectionMessages, 3, true},
      {"a write busy four times", BackupFullBit, &backup::XrbSectionFull, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(sim::DeviceBuilder(kSerial, 0x2000010).Memory("DEV", 'C', 1 << 20));
    ByteBuilder item;
    item.U32(2);
    Record(item, u"\\\\C:\\New\\Deeper", u"one.txt", "1");
    Record(item, u"\\\\C:\\New\\Deeper", u"two.txt", "2");
    ByteBuilder format;
    format.U8(3);
    // Both records go into an atomic sub-item, so the second file depends on the first being
    // written.
    WriteSection(*c.section, format.Get(), {{RulesItemAtomic, item.Get()}});
    if (c.busyWrites != 0) {
      // The folder is made beforehand so that the busy write is the only thing that can fail,
      // whatever the type may create.
      ASSERT_TRUE(fs::create_directories(phone_->DriveFolder('C') / "New" / "Deeper"));
      // Only one.txt is made to fail. Three busy answers are outlasted by the fourth try, four are
      // not.
      Faults().AnswerCall("OstrumWriteFile", ErrorFileBusy, c.busyWrites, 0, "one.txt");
    }
    sink_.Clear();
    // The restore succeeds even where nothing was written; the failure shows only in the 0x602
    // entry checked below.
    EXPECT_EQ(RestoreFile(c.bit), ResultOk);
    EXPECT_EQ(OnPhone('C', "New/Deeper/one.txt"), c.written);
    // The atomic sub-item ends at its first failure.
    EXPECT_EQ(OnPhone('C', "New/Deeper/two.txt"), c.written);
    EXPECT_EQ(sink_.Told(0x602, 2).size(), c.written ? 0u : 1u);
    phone_.reset();
  }
}

TEST_F(VorHandler, ShortPathsAreNoFolderToMake) {
  Use(sim::DeviceBuilder(kSerial, 0x2000010).Memory("DEV", 'C', 1 << 20));
  CDEHandlerVor& handler = Writing();
  ASSERT_EQ(handler.BeginBackupMode(DEOptionRestore), ResultOk);
  // Five characters: a drive root.
  EXPECT_EQ(handler.CreateDeviceFolder(u"\\\\C:\\"), ErrorBadArgument);
  EXPECT_EQ(handler.CreateDeviceFolder(u"\\\\C:\\x"), ResultOk);
  EXPECT_TRUE(OnPhone('C', "x"));
  EXPECT_EQ(handler.CreateDeviceFolder(u"\\\\C:\\x"), ResultOk) << "a folder that is there counts as made";
  Faults().AnswerCall("OstrumCreateFolder", ErrorFolderNotWritable, 1);
  // A refusal other than "already there" is passed on to the caller unchanged.
  EXPECT_EQ(handler.CreateDeviceFolder(u"\\\\C:\\x\\z"), ErrorFolderNotWritable);
  Finish();
}

TEST_F(VorHandler, HostileRecordsWriteNothingOutsideAndNeverHang) {
  // Takes the count separately from the records, so that a case can claim more records than it
  // holds.
  const auto records = [](std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> list,
                          uint32_t count) {
    ByteBuilder item;
    item.U32(count);
    for (const auto& [folder, name] : list) Record(item, folder, name, "x");
    return item.Get();
  };
  struct Case {
    const char* what;
    uint32_t subItem;
    Bytes payload;
    uint32_t code;  // reported
    bool lastWritten;
  } cases[] = {
      {"a '..' folder", 1, records({{u"\\\\C:\\System\\..\\..", u"a.txt"}, {u"\\\\C:\\Ok", u"last.txt"}}, 2),
       ErrorBadBackupFile, true},
      {"no drive", 1, records({{u"\\\\System", u"a.txt"}, {u"\\\\C:\\Ok", u"last.txt"}}, 2), ErrorBadBackupFile,
       true},
      {"a name with a separator", 1, records({{u"\\\\C:\\Ok", u"..\\a.txt"}, {u"\\\\C:\\Ok", u"last.txt"}}, 2),
       ErrorBadBackupFile, true},
      {"a name '..'", 1, records({{u"\\\\C:\\Ok", u".."}, {u"\\\\C:\\Ok", u"last.txt"}}, 2), ErrorBadBackupFile,
       true},
      {"an atomic group ends at a bad name", 2, records({{u"\\\\C:\\Ok", u"a:b"}, {u"\\\\C:\\Ok", u"last.txt"}}, 2),
       ErrorBadBackupFile, false},
      {"a count beyond the sub-item", 1, records({{u"\\\\C:\\Ok", u"last.txt"}}, 0xFFFFFFFF), ErrorBadSection,
       false},
      {"an empty folder ends the sub-item", 1, records({{u"", u"a.txt"}, {u"\\\\C:\\Ok", u"last.txt"}}, 2),
       ErrorBadSection, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is created here because contacts do not make missing folders; otherwise last.txt
    // would fail for that reason.
    Use(sim::DeviceBuilder(kSerial, 0x2000010).Memory("DEV", 'C', 1 << 20).Folder("C:\\Ok"));
    ByteBuilder format;
    format.U8(3);
    WriteSection(backup::XrbSectionContacts, format.Get(), {{c.subItem, c.payload}});
    sink_.Clear();
    RestoreFile(BackupContactsBit);
    const std::vector<DeTold> refused = sink_.Told(0x602, c.subItem);
    // Exactly one report per case, also for the count of 0xFFFFFFFF: a loop running through the
    // claimed count would report more often or not come back.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].value, c.code);
    EXPECT_EQ(OnPhone('C', "Ok/last.txt"), c.lastWritten);
    // These are the places an unchecked path could reach. From C:\Ok the name "..\a.txt" leads to
    // the root of the drive, and "C:\System\..\.." leads one level higher, to the phone's own
    // folder.
    EXPECT_FALSE(OnPhone('C', "a.txt"));
    EXPECT_FALSE(fs::exists(phone_->Folder() / "a.txt"));
    EXPECT_FALSE(fs::exists(phone_->Folder().parent_path() / "a.txt"));
    phone_.reset();
  }
}

TEST_F(VorHandler, ARecordRunningIntoTheNextSubItemEndsItsOwn) {
  Use(sim::DeviceBuilder(kSerial, 0x2000010).Memory("DEV", 'C', 1 << 20).Folder("C:\\Ok"));
  ByteBuilder first;
  first.U32(1);
  // The record claims more content than its sub-item holds; the bytes that
  // follow belong to sub-item 2.
  first.String(u"\\\\C:\\Ok").String(u"long.txt").U32(0).U32(0).U32(0).U32(40).String(u"");
  ByteBuilder second;
  second.U32(1);
  Record(second, u"\\\\C:\\Ok", u"two.txt", "2");
  ByteBuilder format;
  format.U8(3);
  WriteSection(backup::XrbSectionSettings, format.Get(), {{1, first.Get()}, {2, second.Get()}});
  // A damaged sub-item does not fail the section. The restore finds sub-item 2 by its own place
  // and not by where the first one stopped reading.
  EXPECT_EQ(RestoreFile(BackupSettingsBit), ResultOk);
  EXPECT_EQ(sink_.Told(0x602, 1), (std::vector<DeTold>{{0x602, BackupSettingsBit, 1, ErrorBadSection, "<null>"}}));
  EXPECT_FALSE(OnPhone('C', "Ok/long.txt"));
  EXPECT_TRUE(OnPhone('C', "Ok/two.txt"));
}

// --- Cancels -----------------------------------------------------------------

TEST_F(VorHandler, ACancelStopsTheRunButTheModeEndsAndTheRestartIsAnnounced) {
  struct Case {
    const char* what;
    bool restore;
    uint32_t status;  // the notification the cancel comes with
    uint32_t detail;
  } cases[] = {
      {"a backup between two types", false, 0x301, 0},
      {"a backup inside a file loop", false, 0x201, 1},
      {"a restore between two types", true, 0x302, 0},
      {"a restore inside a file loop", true, 0x202, 1},
  };
  UseDefaultPhone();
  {
    // Makes the complete container that the two restore cases read.
    CDEHandlerVor& handler = Writing();
    ASSERT_EQ(handler.Backup(DEOptionBackup, 0x1F, 0, 0, nullptr), ResultOk);
    handler.Close();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handler_.emplace();
    // The backup cases write to another file, because creating vor.xrb anew would destroy what the
    // restore cases need.
    ASSERT_EQ(handler_->Open(platform_test::Wide(World::Path(c.restore ? "vor.xrb" : "cancelled.xrb")).c_str(),
                             c.restore ? FileAccessRead : FileAccessCreate, &device_, &sink_),
              ResultOk);
    sink_.Clear();
    bool cancelled = false;
    sink_.onNotify = [&](const DeTold& told) {
      // Later notifications can match as well; the flag makes sure that Cancel is called once. The
      // call comes from within the notification, so the handler finds the cancel as soon as it
      // goes on.
      if (!cancelled && told.status == c.status && told.detail == c.detail) {
        cancelled = true;
        handler_->Cancel();
      }
    };
    const uint32_t result = c.restore ? handler_->Restore(DEOptionRestore, 0x1F, 0, 0, nullptr)
                                      : handler_->Backup(DEOptionBackup, 0x1F, 0, 0, nullptr);
    // The callback refers to locals of this pass and must be gone before they are, since the sink
    // lives longer.
    sink_.onNotify = nullptr;
    EXPECT_EQ(result, ErrorCancelled);
    const std::vector<DeTold> told = sink_.All();
    const uint32_t operation = c.restore ? 2 : 1;
    // The cancel ends the work but not the duty to switch the phone back: the end of the mode is
    // still told once.
    EXPECT_EQ(sink_.Told(0x1600 + operation, 0).size(), 1u) << "the mode is ended";
    // The calendar, the next type, was never begun.
    EXPECT_TRUE(std::none_of(told.begin(), told.end(), [&](const DeTold& entry) {
      return entry.status == 0x100 + operation && entry.content == BackupCalendarBit;
    }));
    // The last entry differs: a backup finishes with the end of the mode, while a restore tells
    // 0x1202 after it.
    EXPECT_EQ(told.back().status, c.restore ? 0x1202u : 0x1601u);
    // Read from the phone itself, so it proves that the off command arrived and not merely that
    // its end was told.
    EXPECT_EQ(Mode(), "normal");
    handler_->Close();
    handler_.reset();
  }
}

}  // namespace
