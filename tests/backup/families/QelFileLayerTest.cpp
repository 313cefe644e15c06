// The feature-phone handler's file layer driven directly on a simulated phone,
// with a container the test opens and a sink that keeps what it is told:
// folders copied into a sub-item as item records and written back, busy
// writes retried, missing folders made from the top, folders cleared and the
// files a restore did not bring back removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backup/OstrumRecords.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerQel.h"
#include "core/device/DeviceHandler.h"
#include "e2e/WorldFixture.h"
#include "sim/phone/Faults.h"
#include "sim/phone/WriteJournal.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/BookmarkListStore.h"
#include "tests/backup/ContainerTestSupport.h"
#include "tests/backup/SyncSink.h"

namespace {

namespace fs = std::filesystem;
using backup::qel::ExclusionPatterns;
using backup::qel::RestoredPaths;
using e2e::DeTold;

// Compared with the text from a name's last dot, case included, so "game.JAR" is not covered.
const ExclusionPatterns kJavaPatterns = {u"*.jar", u"*.jad"};

// A file that cannot be opened reads as an empty string, so only a comparison with text that is
// not empty also proves that the file exists.
std::string HostText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The names of the plain files below a host folder, relative to it, sorted.
std::vector<std::string> HostTree(const fs::path& root) {
  std::vector<std::string> names;
  // A missing folder gives the same empty list as an empty one; a test that must tell them apart
  // checks the folder itself.
  if (!fs::exists(root)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Leaves out names at the top of the root that start with this prefix and, as the relative
    // path is compared, whatever lies below them.
    if (relative.rfind(".ostrum-", 0) == 0) continue;
    // Folders are listed as well, marked by a trailing slash, so an expected tree also shows which
    // folders remain.
    names.push_back(relative + (entry.is_directory() ? "/" : ""));
  }
  // The iterator's order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Tests put a phone in place with Use, then write the container through one handler and read it
// through another. Each of Writing and Reading replaces handler_, so a reference from an earlier
// call must not be used after it.
class QelFileLayer : public e2e::World {
 protected:
  void SetUp() override {
    // The write retries' pauses, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "100", 1);
    World::SetUp();
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
  }
  void TearDown() override {
    // The handler was opened with pointers to the device and the sink, so it goes first, while the
    // library and the world are still up.
    handler_.reset();
    OstrumUninitialize(0);
    World::TearDown();
  }

  // Replaces the phone of an earlier case, then has device_ read the new one by its serial. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void Use(const sim::DeviceBuilder& builder, const char16_t* serial) {
    phone_.emplace(builder.Build());
    uint32_t media = 1;
    ASSERT_EQ(device_.ReadDeviceInfo(serial, &media), ResultOk);
  }
  std::u16string Container() const { return platform_test::Wide(Path("files.xrb")); }

  // A handler whose container is open for writing, inside sub-item 1.
  CDEHandlerQel& Writing() {
    // A new handler each time, so no state of an earlier container carries over. The bookmarks
    // section serves as a plain holder for whatever files the test uses.
    handler_.emplace();
    EXPECT_EQ(handler_->Open(Container().c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
    EXPECT_EQ(handler_->BeginSection(backup::XrbSectionBookmarks), ResultOk);
    EXPECT_EQ(handler_->BeginSubItem(1), ResultOk);
    return *handler_;
  }
  void FinishWriting() {
    // The sub-item must be ended before its section and the section before the file is closed; the
    // container is read back only after that.
    EXPECT_EQ(handler_->EndSubItem(), ResultOk);
    EXPECT_EQ(handler_->CloseSection(), ResultOk);
    handler_->Close();
    handler_.reset();
  }
  // A handler whose container is open for reading at sub-item 1.
  CDEHandlerQel& Reading() {
    handler_.emplace();
    EXPECT_EQ(handler_->Open(Container().c_str(), FileAccessRead, &device_, &sink_), ResultOk);
    EXPECT_EQ(handler_->OpenSection(backup::XrbSectionBookmarks), ResultOk);
    // Leaves the position at the sub-item's content, so the next ReadDWord gives the count of the
    // file list block and the one after it starts the first record.
    EXPECT_EQ(handler_->FindSubItem(1), ResultOk);
    return *handler_;
  }
  // Writes records of (folder, name, bytes) as one file list block.
  void WriteRecords(const std::vector<std::vector<std::u16string>>& records) {
    CDEHandlerQel& handler = Writing();
    EXPECT_EQ(handler.WriteDWord(static_cast<uint32_t>(records.size())), ResultOk);
    for (const auto& record : records) {
      // A copy, because the info structure takes a pointer to characters that may be changed.
      std::u16string name = record[1];
      // Each 16-bit character is narrowed to one byte, so contents given here must be plain ASCII.
      const std::string bytes(record[2].begin(), record[2].end());
      OSTRUM_FILE_INFO info{name.data(), 0x700, {}, static_cast<uint32_t>(bytes.size()), nullptr};
      EXPECT_EQ(handler.WriteItemRecord(record[0].c_str(), &info, bytes.data()), ResultOk);
    }
    FinishWriting();
  }
  // The names of the records of the file list block in sub-item 1.
  std::vector<std::u16string> StoredNames(uint32_t* count = nullptr) {
    CDEHandlerQel& handler = Reading();
    const uint32_t stored = handler.ReadDWord();
    if (count != nullptr) *count = stored;
    std::vector<std::u16string> names;
    for (uint32_t at = 0; at < stored; ++at) {
      BSTR folder = nullptr;
      OSTRUM_FILE_INFO info{};
      void* content = nullptr;
      EXPECT_EQ(handler.ReadItemRecord(&folder, &info, &content), ResultOk);
      // The name is copied before the strings are freed below. The reader hands over ownership:
      // strings go back through SysFreeString and the content through CoTaskMemFree.
      names.emplace_back(info.name);
      SysFreeString(folder);
      SysFreeString(info.name);
      SysFreeString(info.mimeType);
      CoTaskMemFree(content);
    }
    handler.Close();
    handler_.reset();
    return names;
  }
  // The bytes of sub-item 1 after its id: the file list block as written.
  backuptest::Bytes SubItemBytes() {
    CDEHandlerQel& handler = Reading();
    uint64_t begin = 0;
    uint64_t end = 0;
    EXPECT_EQ(handler.GetSubItemExtent(1, &begin, &end), ResultOk);
    backuptest::Bytes bytes(end - begin);
    // An empty sub-item is a valid result, the one a failed single-file backup leaves, and needs
    // no read.
    if (!bytes.empty()) {
      EXPECT_EQ(handler.ReadAt(begin, static_cast<uint32_t>(bytes.size()), bytes.data()), ResultOk);
    }
    handler.Close();
    handler_.reset();
    return bytes;
  }
  // A container whose bookmarks section holds `payload`, restored by the
  // phone's own rows.
  uint32_t RestoreSection(const backuptest::Bytes& payload) {
    // The payload goes straight into the section without a sub-item, so a test can store counts
    // and lengths that the handler itself would not write. A second handler then restores it from
    // the closed file.
    handler_.emplace();
    EXPECT_EQ(handler_->Open(Container().c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
    EXPECT_EQ(handler_->BeginSection(backup::XrbSectionBookmarks), ResultOk);
    EXPECT_EQ(handler_->WriteBytes(static_cast<uint32_t>(payload.size()), payload.data()), ResultOk);
    EXPECT_EQ(handler_->CloseSection(), ResultOk);
    handler_->Close();
    handler_.emplace();
    EXPECT_EQ(handler_->Open(Container().c_str(), FileAccessRead, &device_, &sink_), ResultOk);
    DEVICE_ACCESS_INFO access{};
    // The same device type that the tests give their phones.
    access.deviceType = 0x1000001;
    access.bookmarks = AccessMethodVesk;
    // Only the bookmarks are asked for. The result is kept until the handler is closed, so that
    // every case ends with the file released.
    const uint32_t result = handler_->Restore(DEOptionRestore, BackupBookmarksBit, 0, 0, &access);
    handler_->Close();
    handler_.reset();
    return result;
  }
  std::vector<sim::PhoneWrite> Creations() {
    std::vector<sim::PhoneWrite> made;
    // Keeps the order of the phone's journal, which is what lets a test see that parents are made
    // before children.
    for (const sim::PhoneWrite& write : sim::PhoneWrites(*phone_)) {
      if (write.kind == sim::PhoneWriteKind::FolderCreated) made.push_back(write);
    }
    return made;
  }

  // Members are destroyed in reverse order, so handler_ stays last: it holds pointers to the sink
  // and the device declared above it.
  std::optional<sim::Device> phone_;
  CDeviceHandler device_;
  backuptest::SyncSink sink_;
  std::optional<CDEHandlerQel> handler_;
};

TEST_F(QelFileLayer, ExcludedFilesAreLeftOutOfTheBlockAndTheProgressCountsTheRest) {
  Use(sim::DeviceBuilder("QEL-FL", 0x1000001)
          .File("C:\\games\\a.jar", "A")
          .File("C:\\games\\b.jad", "B")
          .File("C:\\games\\c.txt", "C"),
      u"QEL-FL");
  CDEHandlerQel& handler = Writing();
  // One is the number of files that remain after the exclusion. Had the two excluded files moved
  // the progress as well, there would be more than the one notification expected below.
  handler.StartProgress(1);
  EXPECT_EQ(handler.BackupFolderFiles(u"\\\\C:\\games", &kJavaPatterns, false), ResultOk);
  EXPECT_EQ(sink_.All(), (std::vector<DeTold>{{0x201, 0, 2, 99, "<null>"}}));
  FinishWriting();
  uint32_t count = 0;
  EXPECT_EQ(StoredNames(&count), std::vector<std::u16string>{u"c.txt"});
  EXPECT_EQ(count, 1u);
}

TEST_F(QelFileLayer, UnreadableFilesAreReportedAndStrictStopsAtTheFirst) {
  // Without strict each failure is told and the walk goes on; as neither file could be stored, the
  // result is ErrorNotFound. With strict the walk ends at a.txt, and its own code is returned.
  struct Case {
    bool strict;
    std::vector<DeTold> told;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {false,
       {{0x601, 0, 2, 0x80400007, "<null>"}, {0x201, 0, 2, 0, "<null>"}, {0x601, 0, 2, ErrorTransferFailed, "<null>"},
        {0x201, 0, 2, 0, "<null>"}},
       ErrorNotFound},
      {true, {{0x601, 0, 2, 0x80400007, "<null>"}, {0x201, 0, 2, 0, "<null>"}}, 0x80400007},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.strict);
    Use(sim::DeviceBuilder("QEL-FL", 0x1000001).File("C:\\d\\a.txt", "A").File("C:\\d\\b.txt", "B"), u"QEL-FL");
    sim::FaultControl faults(*phone_);
    faults.FailReading("a.txt", 0x80400007);
    // Given no code, the fault answers with ErrorTransferFailed, which sets the two failures apart
    // in the expected list.
    faults.FailReading("b.txt");
    sink_.Clear();
    CDEHandlerQel& handler = Writing();
    EXPECT_EQ(handler.BackupFolderFiles(u"\\\\C:\\d", nullptr, test.strict), test.result);
    EXPECT_EQ(sink_.All(), test.told);
    // Closed without ending the sub-item or the section, since this container is not read again.
    handler.Close();
    handler_.reset();
  }
}

TEST_F(QelFileLayer, BusyWritesAreRetriedThreeTimesAndOtherFailuresNotAtAll) {
  struct Case {
    uint32_t code;
    uint32_t answers;
    uint32_t result;
    // The fault is armed with answers + answersLeft. For a busy write that makes 4 + 1 = 5
    // answers, of which the first try and three retries use four, and the one left proves that
    // there was no fifth try.
    uint32_t answersLeft;  // of a fault of one answer more than the write takes
  };
  // Three busy answers are outlasted by the fourth try, four are not. ErrorUnexpected is retried
  // in the same way as the busy codes, while ErrorFolderNotFound uses up a single answer.
  const std::vector<Case> cases = {
      {ErrorDeviceBusy, 3, ResultOk, 0},
      {ErrorDeviceBusy, 4, ErrorDeviceBusy, 1},
      {ErrorBusyRetry, 4, ErrorBusyRetry, 1},
      {ErrorFileBusy, 4, ErrorFileBusy, 1},
      {ErrorUnexpected, 4, ErrorUnexpected, 1},
      {ErrorFolderNotFound, 1, ErrorFolderNotFound, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.code);
    Use(sim::DeviceBuilder("QEL-FL", 0x1000001).Folder("C:\\d"), u"QEL-FL");
    WriteRecords({{u"\\\\C:\\d\\", u"x.txt", u"xx"}});
    sim::FaultControl(*phone_).AnswerWrites(test.code, test.answers + test.answersLeft);
    RestoredPaths paths;
    // The count must be read first, because WriteDeviceFile expects to stand at the start of a
    // record.
    EXPECT_EQ(Reading().ReadDWord(), 1u);
    EXPECT_EQ(handler_->WriteDeviceFile(u"\\\\C:\\d", &paths, true, false), test.result);
    // The fault disappears once its answers are used up, so a missing one counts as 0.
    const auto& left = phone_->SharedDescription()->faults.writeAnswer;
    EXPECT_EQ(left ? left->count : 0u, test.answersLeft);
    EXPECT_EQ(HostTree(phone_->DriveFolder('C') / "d"),
              test.result == ResultOk ? std::vector<std::string>{"x.txt"} : std::vector<std::string>{});
    // A record lands in exactly one of the two lists, depending on whether its file was written.
    EXPECT_EQ(paths.written.size(), test.result == ResultOk ? 1u : 0u);
    EXPECT_EQ(paths.notWritten.size(), test.result == ResultOk ? 0u : 1u);
    handler_.reset();
  }
}

TEST_F(QelFileLayer, MissingFoldersAreMadeFromTheTop) {
  struct Case {
    std::u16string folder;
    std::vector<std::string> made;
  };
  // The folder is accepted with and without a trailing backslash, and each level is expected to be
  // made once.
  const std::vector<Case> cases = {
      {u"\\\\C:\\alpha\\beta\\gamma\\", {"C:\\alpha", "C:\\alpha\\beta", "C:\\alpha\\beta\\gamma"}},
      {u"\\\\C:\\a", {"C:\\a"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(platform::ToUtf8(test.folder.c_str()));
    Use(sim::DeviceBuilder("QEL-FL", 0x1000001), u"QEL-FL");
    WriteRecords({{test.folder, u"f.txt", u"file"}});
    EXPECT_EQ(Reading().ReadDWord(), 1u);
    // The list of restored paths is optional; null is passed where nobody needs it.
    EXPECT_EQ(handler_->WriteDeviceFile(u"\\\\C:\\", nullptr, true, false), ResultOk);
    handler_.reset();
    std::vector<std::string> made;
    for (const sim::PhoneWrite& write : Creations()) made.push_back(write.path);
    EXPECT_EQ(made, test.made);
    // Skips the five characters of "\\C:\", so the first case leaves "alpha\beta\gamma\", which
    // becomes a host path once the slashes are turned.
    std::string host = platform::ToUtf8(test.folder.c_str() + 5);
    std::replace(host.begin(), host.end(), '\\', '/');
    EXPECT_EQ(HostText(phone_->DriveFolder('C') / host / "f.txt"), "file");
  }
}

TEST_F(QelFileLayer, ADriveRootCountsAsExisting) {
  Use(sim::DeviceBuilder("QEL-FL", 0x1000001), u"QEL-FL");
  CDEHandlerQel& handler = Writing();
  // CreateDevicePath is called directly here, so the test opens the phone's file system itself
  // beforehand.
  ASSERT_EQ(handler.OpenFileSystem(), ResultOk);
  // Both spellings must succeed without a folder being created, since a drive cannot be made.
  for (const char16_t* root : {u"\\\\C:", u"\\\\C:\\"}) EXPECT_EQ(handler.CreateDevicePath(root), ResultOk);
  EXPECT_EQ(Creations().size(), 0u);
}

TEST_F(QelFileLayer, TheRemovalSparesWhatTheSubItemHoldsAndTheExcludedFiles) {
  Use(sim::DeviceBuilder("QEL-FL", 0x1000001)
          .File("C:\\d\\x.txt", "old x")
          .File("C:\\d\\z.txt", "Z")
          .File("C:\\d\\s\\y.txt", "old y")
          .File("C:\\d\\s\\w.txt", "W")
          .File("C:\\d\\s\\kept.txt", "K")
          .File("C:\\d\\t\\t.txt", "T")
          .File("C:\\d\\t\\game.jar", "J"),
      u"QEL-FL");
  // kept.txt's record is written while the phone refuses every write.
  WriteRecords({{u"\\\\C:\\d", u"x.txt", u"new x"}, {u"\\\\C:\\d\\s\\", u"y.txt", u"new y"},
                {u"\\\\C:\\d\\s", u"kept.txt", u"new k"}});
  CDEHandlerQel& handler = Reading();
  ASSERT_EQ(handler.ReadDWord(), 3u);
  // Shared by the three writes below, so that it describes the whole block when the removal reads
  // it.
  RestoredPaths paths;
  EXPECT_EQ(handler.WriteDeviceFile(u"\\\\C:\\d", &paths, true, false), ResultOk);
  EXPECT_EQ(handler.WriteDeviceFile(u"\\\\C:\\d", &paths, true, false), ResultOk);
  // One answer is enough: this code is not retried, so the third record fails at its first try.
  sim::FaultControl(*phone_).AnswerWrites(0x80500005, 1);
  EXPECT_EQ(handler.WriteDeviceFile(u"\\\\C:\\d", &paths, true, false), 0x80500005u);
  // Folders stored with and without a trailing backslash give the same kind of path, joined to the
  // name by a single backslash. The removal depends on this to recognise the files.
  EXPECT_EQ(paths.written, (std::vector<std::u16string>{u"\\\\C:\\d\\x.txt", u"\\\\C:\\d\\s\\y.txt"}));
  EXPECT_EQ(paths.notWritten, std::vector<std::u16string>{u"\\\\C:\\d\\s\\kept.txt"});
  // Of the seven files z.txt, w.txt and t.txt go. The two written ones stay, and so does kept.txt,
  // because a file whose record could not be written must not lose its old content as well. The
  // folder t stays with its excluded game.jar.
  EXPECT_EQ(handler.RemoveFilesNotRestored(u"\\\\C:\\d", paths, &kJavaPatterns), ResultOk);
  EXPECT_EQ(HostTree(phone_->DriveFolder('C') / "d"),
            (std::vector<std::string>{"s/", "s/kept.txt", "s/y.txt", "t/", "t/game.jar", "x.txt"}));
  EXPECT_EQ(HostText(phone_->DriveFolder('C') / "d" / "x.txt"), "new x");
  EXPECT_EQ(HostText(phone_->DriveFolder('C') / "d" / "s" / "kept.txt"), "K");
}

TEST_F(QelFileLayer, AClearLeavesTheFolderItselfEmpty) {
  Use(sim::DeviceBuilder("QEL-FL", 0x1000001)
          .File("C:\\d\\a.txt", "A")
          .File("C:\\d\\s\\b.txt", "B")
          .File("C:\\d\\s\\u\\c.txt", "C")
          .Folder("C:\\d\\e")
          .File("C:\\other.txt", "O"),
      u"QEL-FL");
  CDEHandlerQel& handler = Writing();
  // Everything below goes, including nested folders and the empty one, but not the folder itself
  // or its neighbours.
  EXPECT_EQ(handler.ClearDeviceFolder(u"\\\\C:\\d"), ResultOk);
  EXPECT_TRUE(fs::is_directory(phone_->DriveFolder('C') / "d"));
  EXPECT_EQ(HostTree(phone_->DriveFolder('C') / "d"), std::vector<std::string>{});
  EXPECT_EQ(HostText(phone_->DriveFolder('C') / "other.txt"), "O");
}

TEST_F(QelFileLayer, RecordsOutsideTheRootAreReadPastAndNotWritten) {
  // The second drive and the folder dd exist, so a record aimed at them would succeed if it were
  // not refused for its path.
  Use(sim::DeviceBuilder("QEL-FL", 0x1000001).Memory("DEV", 'C', 1 << 20)
          .Memory("MMC", 'E', 1 << 20)
          .Folder("C:\\d")
          .Folder("C:\\dd"),
      u"QEL-FL");
  // Each record but the last breaks one rule: a "..", the root's parent, another drive, a folder
  // that only shares the root's first letters, a ".", an empty part, a separator in the name, or a
  // colon. The last is valid and must still be written.
  const std::vector<std::vector<std::u16string>> hostile = {
      {u"\\\\C:\\d\\..\\", u"up.txt", u"1"},   {u"\\\\C:\\", u"top.txt", u"2"},
      {u"\\\\E:\\d", u"card.txt", u"3"},        {u"\\\\C:\\dd", u"near.txt", u"4"},
      {u"\\\\C:\\d\\.\\", u"dot.txt", u"5"},    {u"\\\\C:\\d\\s\\\\", u"empty.txt", u"6"},
      {u"\\\\C:\\d", u"..\\name.txt", u"7"},    {u"\\\\C:\\d", u"a/b.txt", u"8"},
      {u"\\\\C:\\d\\s:t", u"colon.txt", u"9"},  {u"\\\\C:\\d\\", u"good.txt", u"ok"},
  };
  WriteRecords(hostile);
  CDEHandlerQel& handler = Reading();
  ASSERT_EQ(handler.ReadDWord(), hostile.size());
  RestoredPaths paths;
  // Stops one short of the end to leave out the valid record. A refusal must still consume its
  // whole record, content included, or the next call would start reading in the middle of it.
  for (size_t at = 0; at + 1 < hostile.size(); ++at) {
    EXPECT_EQ(handler.WriteDeviceFile(u"\\\\C:\\d", &paths, true, false), ErrorBadArgument) << at;
  }
  EXPECT_EQ(handler.WriteDeviceFile(u"\\\\C:\\d", &paths, true, false), ResultOk);
  handler_.reset();
  const std::vector<sim::PhoneWrite> writes = sim::PhoneWrites(*phone_);
  // The journal also holds created folders, so a single entry shows that no refused record left
  // even a folder behind.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "C:\\d\\good.txt");
  // A refused path is not noted as a failed write, so it cannot spare any file from a later
  // removal.
  EXPECT_TRUE(paths.notWritten.empty());
}

TEST_F(QelFileLayer, ExclusionMatchesTheTextFromTheLastDotExactly) {
  struct Case {
    const char16_t* name;
    bool excluded;
  };
  // Only the text from the last dot counts: "a.b.jad" is judged by ".jad" and "a.jar.txt" by
  // ".txt". A name that is nothing but ".jar" matches, while "jar" has no dot and does not.
  const std::vector<Case> cases = {
      {u"game.jar", true}, {u"game.JAR", false}, {u"game", false},        {u"a.b.jad", true},
      {u"a.jar.txt", false}, {u"jar", false},    {u".jar", true},         {u"game.jarx", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(CDEHandlerQel::IsExcludedName(test.name, &kJavaPatterns), test.excluded)
        << platform::ToUtf8(test.name);
  }
  // A pattern without the star and the dot does not match by extension, and a null list excludes
  // nothing.
  const ExclusionPatterns noDot = {u"jar"};
  EXPECT_FALSE(CDEHandlerQel::IsExcludedName(u"game.jar", &noDot));
  EXPECT_FALSE(CDEHandlerQel::IsExcludedName(u"game.jar", nullptr));
}

TEST_F(QelFileLayer, HostilePathsOfAFileFormSectionChangeNothingOutsideTheBookmarkRoot) {
  Use(sim::DeviceBuilder("QEL-FL", 0x1000001)
          .Memory("DEV", 'C', 1 << 20)
          .Memory("MMC", 'E', 1 << 20)
          .Bookmark("", "old.bmk", "Old", "http://o/")
          .File("C:\\predefbookmarks\\keep.txt", "K")
          .Folder("E:\\x"),
      u"QEL-FL");
  const std::u16string root = u"\\\\C:\\predefbookmarks\\bookmarks";
  backuptest::ByteBuilder payload;
  // Form 2 holds a count of folder paths, the paths, then a count of file records and the records.
  // Of the seven folders only the last two are valid, root\a and root\a\b.
  payload.U8(2).U32(7);
  for (const std::u16string& path : {root + u"\\..\\evil", std::u16string(u"\\\\C:\\"), std::u16string(u"\\\\E:\\x\\y"),
                                     root + u"X", root + u"\\a\\..", root + u"\\a", root + u"\\a\\b"}) {
    payload.String(path);
  }
  // The same record layout as elsewhere, with no time, an empty MIME type and the two bytes "ok".
  const auto record = [&](const std::u16string& folder, const std::u16string& name) {
    payload.String(folder).String(name).U32(0x700).U32(0).U32(0).U32(2).String(u"").U8('o').U8('k');
  };
  // Four records that must be refused come before two good ones, which shows that a refusal does
  // not stop the files after it.
  payload.U32(6);
  record(root + u"\\..\\", u"up.bmk");
  record(u"\\\\C:\\", u"top.bmk");
  record(u"\\\\E:\\x", u"card.bmk");
  record(root, u"a\\b.bmk");
  record(root + u"\\a\\b\\", u"deep.bmk");
  record(root, u"ok.bmk");
  EXPECT_EQ(RestoreSection(payload.Get()), ErrorBadArgument) << "the first refusal";
  for (const sim::PhoneWrite& write : sim::PhoneWrites(*phone_)) {
    // The backslash at the end of the prefix matters: without it, a write to the sibling folder
    // "bookmarksX" would pass as being inside the root.
    EXPECT_EQ(write.path.rfind("C:\\predefbookmarks\\bookmarks\\", 0), 0u) << write.path;
  }
  // The phone's own old.bmk is gone, as the section does not hold it, while both valid files and
  // their folders are there.
  EXPECT_EQ(HostTree(sim::BookmarkHostFolder(*phone_)), (std::vector<std::string>{"a/", "a/b/", "a/b/deep.bmk", "ok.bmk"}));
  EXPECT_EQ(HostText(phone_->DriveFolder('C') / "predefbookmarks" / "keep.txt"), "K");
  EXPECT_EQ(HostTree(phone_->DriveFolder('E')), std::vector<std::string>{"x/"});
}

TEST_F(QelFileLayer, CountsAndLengthsPastTheSectionsEndEndItsRestore) {
  struct Case {
    const char* what;
    backuptest::Bytes payload;
  };
  const auto build = [](const std::function<void(backuptest::ByteBuilder&)>& fill) {
    backuptest::ByteBuilder bytes;
    fill(bytes);
    return bytes.Get();
  };
  // Each payload announces more than it holds, such as a string of 0xFFFF characters with one
  // present, or a content of 0xFFFFFF bytes with one present. The reader has to stop at the
  // section's end and must not rely on the number.
  const std::vector<Case> cases = {
      {"folder count", build([](auto& b) { b.U8(2).U32(0xFFFFFFFF).U16(1).U16('a'); })},
      {"file count", build([](auto& b) { b.U8(2).U32(0).U32(0x10000000).Zeros(30); })},
      {"folder string", build([](auto& b) { b.U8(2).U32(1).U16(0xFFFF).U16('a'); })},
      {"record content", build([](auto& b) {
         b.U8(2).U32(0).U32(1).String(u"\\\\C:\\predefbookmarks\\bookmarks").String(u"f").U32(0x700).U32(0).U32(0);
         b.U32(0xFFFFFF).String(u"").U8(1);
       })},
      {"record name", build([](auto& b) {
         b.U8(2).U32(0).U32(1).String(u"\\\\C:\\predefbookmarks\\bookmarks").U16(0xFFFF).U16('f');
       })},
      {"bookmark count", build([](auto& b) { b.U8(1).U32(0x20000000).U16(1).U8(0).U8(0).U16(0).U16(0); })},
      {"bookmark string", build([](auto& b) { b.U8(1).U32(1).U16(1).U8(0).U8(0).U16(0x8000).U16('x'); })},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The phone gets both the bookmark folder and one listed bookmark, so that either form of the
    // section has something to work on.
    Use(sim::DeviceBuilder("QEL-FL", 0x1000001).Folder(std::string(sim::BookmarkRootPath)).ListBookmark("A", "http://a/"),
        u"QEL-FL");
    EXPECT_EQ(RestoreSection(test.payload), ErrorBadSection);
    for (const sim::PhoneWrite& write : sim::PhoneWrites(*phone_)) {
      // Only written files count as a failure here; a folder made before the bad length is reached
      // is not looked at.
      EXPECT_NE(write.kind, sim::PhoneWriteKind::FileWritten) << write.path;
    }
    // The message form clears the list before it reads a bookmark.
    EXPECT_EQ(sim::BookmarkListStore(*phone_).Bookmarks().empty(), test.payload[0] == SectionFormatMessages);
  }
}

// A folder of files and folders on the phone, each file with its own
// attributes, type and time, and what the file list block holds of them.
constexpr uint64_t kModified = 133'000'000'000'000'000;
// The times count steps of 100 ns, so this is one second. The files of the tree lie a second
// apart, which makes a time stored with the wrong file show up.
constexpr uint64_t kSecond = 10'000'000;

// Files at three depths and one empty folder. Attributes, type, time and length differ for each
// file, so mixed-up fields cannot go unnoticed.
sim::DeviceBuilder TreePhone() {
  return sim::DeviceBuilder("QEL-FL", 0x1000001)
      .File("C:\\d\\a.txt", "A", 0x701, "text/plain", kModified)
      .File("C:\\d\\s\\b.txt", "BB", 0x702, "text/b", kModified + kSecond)
      .File("C:\\d\\s\\u\\c.txt", "CCC", 0x703, "text/c", kModified + 2 * kSecond)
      .Folder("C:\\d\\e");
}

struct StoredFile {
  std::u16string folder;
  std::u16string name;
  uint32_t attributes;
  uint64_t modified;
  std::string bytes;
  std::u16string mimeType;
};

// The folders end in a backslash, as a listing reports them. A file backed up by itself keeps the
// folder as the caller spelled it, so that test replaces this field.
const StoredFile kFileA{u"\\\\C:\\d\\", u"a.txt", 0x701, kModified, "A", u"text/plain"};
const StoredFile kFileB{u"\\\\C:\\d\\s\\", u"b.txt", 0x702, kModified + kSecond, "BB", u"text/b"};
const StoredFile kFileC{u"\\\\C:\\d\\s\\u\\", u"c.txt", 0x703, kModified + 2 * kSecond, "CCC", u"text/c"};

// The item records of `files`, as the layer lays them out.
backuptest::Bytes RecordBytes(const std::vector<StoredFile>& files) {
  // Built without the handler, so that the bytes it writes are compared with an independent
  // layout.
  backuptest::ByteBuilder records;
  for (const StoredFile& file : files) {
    records.String(file.folder).String(file.name).U32(file.attributes);
    records.U32(static_cast<uint32_t>(file.modified >> 32)).U32(static_cast<uint32_t>(file.modified));
    records.U32(static_cast<uint32_t>(file.bytes.size())).String(file.mimeType);
    records.Append(backuptest::Bytes(file.bytes.begin(), file.bytes.end()));
  }
  return records.Get();
}

// A file list block: its count, then the records.
backuptest::Bytes FileListBlock(const std::vector<StoredFile>& files) {
  backuptest::ByteBuilder block;
  block.U32(static_cast<uint32_t>(files.size())).Append(RecordBytes(files));
  return block.Get();
}

// A listing node as one line per folder, parents first: its path, its
// files, and the files of its whole tree.
void Flatten(const OSTRUM_FOLDER_LISTING& node, std::vector<std::string>* lines) {
  std::string line = node.folderPath != nullptr ? platform::ToUtf8(node.folderPath) : "<null>";
  for (uint32_t at = 0; at < node.fileCount; ++at) line += " " + platform::ToUtf8(node.files[at].name);
  // Counts the files of the node and of everything below it, unlike fileCount, which covers the
  // node alone.
  if (node.folder != nullptr) line += " (" + std::to_string(node.folder->treeFileCount) + ")";
  lines->push_back(line);
  for (uint32_t at = 0; at < node.subFolderCount; ++at) Flatten(node.subFolders[at], lines);
}

TEST_F(QelFileLayer, AListingHoldsEveryFolderAndFileOfTheTree) {
  Use(TreePhone(), u"QEL-FL");
  CDEHandlerQel& handler = Writing();
  // A trailing backslash makes no difference; both spellings give the same paths in the result.
  for (const char16_t* folder : {u"\\\\C:\\d", u"\\\\C:\\d\\"}) {
    SCOPED_TRACE(platform::ToUtf8(folder));
    backup::Listing tree;
    ASSERT_EQ(handler.GetDeviceFolderListing(folder, &tree.root), ResultOk);
    std::vector<std::string> lines;
    Flatten(tree.root, &lines);
    // The tree counts add up from below: u has 1, s has its own file and that one, 2, and the root
    // has 3. The empty folder is listed too, with 0.
    EXPECT_EQ(lines, (std::vector<std::string>{"\\\\C:\\d\\ a.txt (3)", "\\\\C:\\d\\e\\ (0)",
                                               "\\\\C:\\d\\s\\ b.txt (2)", "\\\\C:\\d\\s\\u\\ c.txt (1)"}));
  }
  backup::Listing missing;
  EXPECT_NE(handler.GetDeviceFolderListing(u"\\\\C:\\none", &missing.root), ResultOk);
  // A failed listing leaves the caller's root without subfolders.
  EXPECT_EQ(missing.root.subFolderCount, 0u);
  EXPECT_EQ(handler.GetDeviceFolderListing(u"\\\\C:\\d", nullptr), ErrorBadArgument);
  EXPECT_EQ(handler.GetDeviceFolderListing(nullptr, &missing.root), ErrorBadArgument);
  handler.Close();
  handler_.reset();
}

TEST_F(QelFileLayer, AListingsFilesAreStoredAsRecordsAndAnUnreadableOneOnlyEndsTheWalkWhenItLosesTheLink) {
  struct Case {
    const char* what;
    uint32_t readCode;  // of b.txt; 0 when it reads
    uint32_t result;
    std::vector<StoredFile> stored;
    std::vector<uint32_t> told;  // the statuses, with an error's value after it
  };
  // A failed read is told as 0x601 and, unlike in BackupFolderFiles, is not followed by a 0x201.
  // After a lost link c.txt is not tried, so the block holds a.txt alone.
  const std::vector<Case> cases = {
      {"every file", 0, ResultOk, {kFileA, kFileB, kFileC}, {0x201, 0x201, 0x201}},
      {"an unreadable file",
       ErrorTransferFailed,
       ResultOk,
       {kFileA, kFileC},
       {0x201, 0x601, ErrorTransferFailed, 0x201}},
      {"a lost link", ErrorConnectionLost, ErrorConnectionLost, {kFileA}, {0x201, 0x601, ErrorConnectionLost}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Use(TreePhone(), u"QEL-FL");
    if (test.readCode != 0) sim::FaultControl(*phone_).FailReading("b.txt", test.readCode);
    sink_.Clear();
    CDEHandlerQel& handler = Writing();
    handler.StartProgress(3);
    backup::Listing tree;
    ASSERT_EQ(handler.GetDeviceFolderListing(u"\\\\C:\\d", &tree.root), ResultOk);
    // How many files can be stored is known only after the walk, so a zero holds the place of the
    // count and is overwritten at this position afterwards.
    const uint64_t countAt = handler.GetPosition();
    ASSERT_EQ(handler.WriteDWord(0), ResultOk);
    // Starts above zero to show that the walk adds to the counter and does not set it: with one
    // unreadable file it ends at 5 + 2 = 7, and the block's count is the difference.
    uint32_t counter = 5;
    EXPECT_EQ(handler.BackupListingFiles(&tree.root, &counter, 2), test.result);
    EXPECT_EQ(counter, 5 + test.stored.size()) << "the stored files are added to the count";
    const uint32_t stored = counter - 5;
    ASSERT_EQ(handler.WriteAt(countAt, sizeof stored, &stored), ResultOk);
    std::vector<uint32_t> told;
    for (const DeTold& entry : sink_.All()) {
      EXPECT_EQ(entry.detail, 2u);
      told.push_back(entry.status);
      if (entry.status == 0x601) told.push_back(entry.value);
    }
    EXPECT_EQ(told, test.told);
    FinishWriting();
    // Compares the block byte for byte, so a record begun for the unreadable file, or a count that
    // includes it, would fail here.
    EXPECT_EQ(SubItemBytes(), FileListBlock(test.stored));
  }
}

TEST_F(QelFileLayer, OneFileIsStoredUnderTheFolderAsGivenAndAFailureWritesNothing) {
  struct Case {
    const char* what;
    const char16_t* folder;
    const char16_t* name;
    bool notify;
    uint32_t result;
    std::vector<uint32_t> told;
  };
  // A missing name or folder is refused without a notification, whereas a failed read is told as
  // 0x601.
  const std::vector<Case> cases = {
      {"told", u"\\\\C:\\d\\s", u"b.txt", true, ResultOk, {0x201}},
      {"untold", u"\\\\C:\\d\\s", u"b.txt", false, ResultOk, {}},
      {"unreadable", u"\\\\C:\\d", u"a.txt", true, 0x80400007, {0x601}},
      {"no name", u"\\\\C:\\d", nullptr, true, ErrorBadArgument, {}},
      {"no folder", nullptr, u"a.txt", true, ErrorBadArgument, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Use(TreePhone(), u"QEL-FL");
    // Only a.txt is unreadable, so the rows that back up b.txt are not touched by the fault.
    sim::FaultControl(*phone_).FailReading("a.txt", 0x80400007);
    sink_.Clear();
    CDEHandlerQel& handler = Writing();
    handler.StartProgress(1);
    EXPECT_EQ(handler.BackupDeviceFile(test.folder, test.name, test.notify, 2), test.result);
    std::vector<uint32_t> told;
    for (const DeTold& entry : sink_.All()) told.push_back(entry.status);
    EXPECT_EQ(told, test.told);
    // The sub-item is ended even when nothing was stored, so that it can be read back and seen to
    // be empty.
    FinishWriting();
    StoredFile b = kFileB;
    // The record keeps the folder as the caller gave it, with no backslash added.
    b.folder = u"\\\\C:\\d\\s";
    EXPECT_EQ(SubItemBytes(), test.result == ResultOk ? RecordBytes({b}) : backuptest::Bytes{}) << "one record or none";
  }
}

}  // namespace
