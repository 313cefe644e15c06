/*
 * Checks the sync item for a folder on a phone, alone and together with a PC item, against a
 * simulated phone whose drive is a folder on the host. A test builds the phone, scans it through
 * the item and passes the records to copy, delete or create calls, then looks at the host folder
 * to see what the phone now holds. Faults set on the device cut the connection or a copy at a
 * chosen point. Both items report to one owner, so its lists mix what the phone and the PC side
 * say. Build has to come first, because the device is empty until then.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/TimeHelpers.h"
#include "foldersync/ComputerSyncItem.h"
#include "foldersync/DeviceSyncItem.h"
#include "foldersync/FolderSyncLogDoc.h"
#include "foldersync/SyncFixture.h"
#include "sim/phone/Faults.h"
#include "sim/phone/FileTimes.h"
#include "sim/phone/PhoneFileSystem.h"

namespace {

namespace fs = std::filesystem;
using synctest::FileKeys;
using synctest::FolderKeys;
using synctest::Wide;
using synctest::WriteAll;

constexpr uint32_t kFeaturePhone = 0x1000001;
constexpr uint32_t kSmartphone = 0x2000010;
constexpr char kSerial[] = "SYNC-1";

// The parameter is the phone family. Neither SetUp nor Build creates the PC folder pc, so tests
// that need it make it or let a copy do so.
class DeviceItem : public synctest::SyncWorld, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    synctest::SyncWorld::SetUp();
    pc.SetRootFolderPath(Wide(Pc("pc")).c_str());
  }
  // A phone of the test's family whose folder C:\Data\Sync is the item root.
  sim::Device Build(sim::DeviceBuilder builder) {
    device = builder.Folder("C:\\Data\\Sync").Build();
    // The serial ties the item to the simulated phone, so it has to be the one that Phone() gives
    // the builder.
    EXPECT_EQ(phone.SetDeviceId(Wide(std::string(kSerial)).c_str()), 0u);
    EXPECT_EQ(phone.SetRootFolderPath(u"C:\\Data\\Sync"), 0u);
    return *device;
  }
  sim::DeviceBuilder Phone() const { return sim::DeviceBuilder(kSerial, GetParam()); }
  fs::path Sync(const std::string& relative = {}) const {
    // Turns a path below the item root into its place on the host: Sync("B/from-pc.txt") is the
    // file the phone knows as C:\Data\Sync\B\from-pc.txt. The argument must be relative, since an
    // absolute one would replace the whole path.
    return device->DriveFolder('C') / "Data" / "Sync" / relative;
  }
  uint32_t Scan(CAbstractSyncItem& item) {
    // Progress goes out under code 4 and runs from 35 to 35 + 20 = 55, for either item.
    const SyncProgressRange window{4, 35, 20};
    return item.Scan(&window);
  }
  // A phone with one file in the item root, scanned, and a state that records
  // the root and that file; the PC item's folder is there.
  std::unique_ptr<CFolderSyncLogDoc> ScannedStateOf(const std::string& name) {
    // The name is UTF-8 and becomes part of a phone path. This calls Build itself, so a test that
    // uses it must not build a phone of its own.
    Build(Phone().File("C:\\Data\\Sync\\" + name, "e"));
    fs::create_directories(Pc("pc"));
    EXPECT_EQ(Scan(phone), 0u);
    auto state = std::make_unique<CFolderSyncLogDoc>(&owner);
    EXPECT_EQ(state->CreateSkeleton(), 0u);
    EXPECT_EQ(state->AddFolder(phone.Root()), 0u);
    EXPECT_EQ(state->AddFile(&synctest::FileRecord(phone, "\\" + name)), 0u);
    return state;
  }

  // Members are destroyed in reverse order, so both items are gone before the device is.
  std::optional<sim::Device> device;
  CDeviceSyncItem phone{&owner};
  CComputerSyncItem pc{&owner};
};

// A phone path starts with two backslashes and ends with one. They are added where missing, so
// C:\Data\Sync becomes \\C:\Data\Sync\, and a path that has them already is not given more.
TEST_P(DeviceItem, TheRootGetsTheBackslashesOfAPhonePath) {
  Build(Phone());
  BSTR root = nullptr;
  ASSERT_EQ(phone.GetRootFolderPath(&root), 0u);
  EXPECT_EQ(synctest::Narrow(root), "\\\\C:\\Data\\Sync\\");
  SysFreeString(root);
  ASSERT_EQ(phone.SetRootFolderPath(u"\\\\E:\\Pictures\\"), 0u);
  ASSERT_EQ(phone.GetRootFolderPath(&root), 0u);
  EXPECT_EQ(synctest::Narrow(root), "\\\\E:\\Pictures\\");
  SysFreeString(root);
  EXPECT_EQ(phone.SetRootFolderPath(nullptr), ErrorBadPointer);
}

// Registered as a folder callback, so the record is a folder's. Leaving out a folder leaves out
// what is below it too.
uint32_t LeaveOutHidden(void*, const void* record) {
  return synctest::Narrow(static_cast<const SYNC_FOLDER_INFO*>(record)->name) == "Hidden" ? 1 : 0;
}

TEST_P(DeviceItem, AScanBuildsKeysFromTheListing) {
  Build(Phone()
            .File("C:\\Data\\Sync\\a.txt", "aa")
            .File("C:\\Data\\Sync\\A1\\b.txt", "bbb")
            .File("C:\\Data\\Sync\\A1\\B2\\c.txt", "c")
            .File("C:\\Data\\Sync\\zero.txt", "z", 0)
            .File("C:\\Data\\Sync\\protected.txt", "p", 0x400)
            .File("C:\\Data\\Sync\\Hidden\\below.txt", "h")
            .File("C:\\Data\\Outside.txt", "o"));
  owner.filters.AddFolderCallback(LeaveOutHidden);
  ASSERT_EQ(Scan(phone), 0u);
  EXPECT_EQ(FolderKeys(phone), (std::set<std::string>{"\\", "\\A1\\", "\\A1\\B2\\"}));
  // Four of the built files are missing: zero.txt and protected.txt for the attributes they were
  // built with, below.txt with its filtered folder, and Outside.txt because it lies above the item
  // root.
  EXPECT_EQ(FileKeys(phone), (std::set<std::string>{"\\a.txt", "\\A1\\b.txt", "\\A1\\B2\\c.txt"}));
  const SYNC_FOLDER_INFO& b2 = synctest::FolderRecord(phone, "\\A1\\B2\\");
  EXPECT_EQ(synctest::Narrow(b2.location), "\\A1\\");
  const SYNC_FILE_INFO& b = synctest::FileRecord(phone, "\\A1\\b.txt");
  EXPECT_EQ(b.fileSize, 3u);
  EXPECT_EQ(FileTimeToU64(&b.modified) % 10000000, 0u);  // phones keep whole seconds
  BSTR path = nullptr;
  ASSERT_EQ(phone.GetAbsolutePath(&path, &b), 0u);
  EXPECT_EQ(synctest::Narrow(path), "\\\\C:\\Data\\Sync\\A1\\b.txt");
  SysFreeString(path);
  // The build owns the last fifth of the window: 51 with nothing done, one
  // step per listed file of the folders built (the filtered files included),
  // then the window's end.
  const std::vector<uint32_t> percents = owner.Percents(4);
  ASSERT_FALSE(percents.empty());
  // The first four fifths of the window belong to the listing: 35 + 20 * 4/5 = 51.
  EXPECT_EQ(percents.front(), 51u);
  EXPECT_EQ(percents.back(), 55u);
  // One start, five files and one end. The five are a.txt, zero.txt, protected.txt, b.txt and
  // c.txt; below.txt is not counted, as its folder is not built.
  EXPECT_EQ(percents.size(), 1u + 5u + 1u);
}

TEST_P(DeviceItem, HostilePhoneNamesArePassedOverWithAllBelowAndReported) {
  Build(Phone()
            .NamedFile("C:\\Data\\Sync", u"..", "1")
            .NamedFile("C:\\Data\\Sync", u"..\\..\\Outside.txt", "2")
            .NamedFile("C:\\Data\\Sync", u"a:b", "3")
            .NamedFile("C:\\Data\\Sync", u"a/b", "4")
            .NamedFile("C:\\Data\\Sync", u"line\nbreak", "5")
            .File("C:\\Data\\Sync\\plain.txt", "6"));
  // The folder the phone calls c: is made directly on the host, under the name the simulation
  // stores it by. What lies two levels down must vanish with it.
  WriteAll(Sync(sim::HostNameOf(u"c:")) / "inner" / "deep.txt", "7");
  ASSERT_EQ(Scan(phone), 0u);
  EXPECT_EQ(FileKeys(phone), (std::set<std::string>{"\\plain.txt"}));
  EXPECT_EQ(FolderKeys(phone), (std::set<std::string>{"\\"}));
  // One report for each of the five bad file names, and one for the folder c: alone, since nothing
  // below it is visited.
  EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), 5u);
  EXPECT_EQ(owner.Texts(SyncNotifyFolderError).size(), 1u);
  // What the phone names cannot be copied out of the PC root either.
  const auto before = synctest::Snapshot(Pc());
  // Walks the entries by index rather than by key, so whatever the scan let through is copied,
  // including a name the test did not expect.
  for (uint32_t i = 0; i < phone.FileEntryCount(); ++i) {
    CSyncEntry* entry = nullptr;
    ASSERT_EQ(phone.GetFileEntry(&entry, i), 0u);
    EXPECT_EQ(phone.CopyFileTo(static_cast<SYNC_FILE_INFO*>(entry->record), &pc), 0u);
  }
  EXPECT_EQ(synctest::Snapshot(Pc()).size(), before.size() + 2);  // pc/ and pc/plain.txt
  EXPECT_EQ(synctest::ReadAll(Pc("pc/plain.txt")), "6");
}

TEST_P(DeviceItem, APhoneThatCannotBeReachedFailsTheScan) {
  Build(Phone().File("C:\\Data\\Sync\\a.txt", "a"));
  // The phone is gone before the session opens. Unlike a missing PC folder, this is no empty tree:
  // taken as one, it would look as if every file had been deleted.
  sim::FaultControl(*device).Unplug();
  EXPECT_EQ(Scan(phone), ErrorConnectionLost);
  EXPECT_EQ(phone.FolderEntryCount(), 0u);
  EXPECT_EQ(phone.Root(), nullptr);
}

TEST_P(DeviceItem, APhoneUnpluggedDuringTheListingFailsTheScan) {
  Build(Phone().File("C:\\Data\\Sync\\a.txt", "a").File("C:\\Data\\Sync\\B\\b.txt", "b"));
  // Fills the tree first, so the failing scan below has old entries to clear; without this the
  // zero counts would prove nothing.
  ASSERT_EQ(Scan(phone), 0u);
  ASSERT_EQ(phone.FileEntryCount(), 2u);
  sim::FaultControl(*device).LoseConnectionAfter(1);  // the session opens, the listing finds the phone gone
  EXPECT_EQ(Scan(phone), ErrorConnectionLost);
  EXPECT_EQ(phone.FileEntryCount(), 0u);
  EXPECT_EQ(phone.FolderEntryCount(), 0u);
}

TEST_P(DeviceItem, CopiesBetweenPhoneAndPcKeepOneTime) {
  Build(Phone().File("C:\\Data\\Sync\\A\\from-phone.txt", "phone bytes"));
  WriteAll(Pc("pc/B/from-pc.txt"), "pc bytes");
  ASSERT_EQ(Scan(phone), 0u);
  ASSERT_EQ(Scan(pc), 0u);
  // The folder A does not exist on the PC, nor B on the phone, so each copy has to create the
  // folder for its file.
  EXPECT_EQ(phone.CopyFileTo(&synctest::FileRecord(phone, "\\A\\from-phone.txt"), &pc), 0u);
  EXPECT_EQ(synctest::ReadAll(Pc("pc/A/from-phone.txt")), "phone bytes");
  EXPECT_EQ(pc.CopyFileTo(&synctest::FileRecord(pc, "\\B\\from-pc.txt"), &phone), 0u);
  EXPECT_EQ(synctest::ReadAll(Sync("B/from-pc.txt")), "pc bytes");
  // Both sides read the same whole-second time for each file.
  CDeviceSyncItem again(&owner);
  // New items are used so that the times come from fresh scans of both sides and not from records
  // read before the copies.
  again.SetDeviceId(Wide(std::string(kSerial)).c_str());
  again.SetRootFolderPath(u"C:\\Data\\Sync");
  CComputerSyncItem pcAgain(&owner);
  pcAgain.SetRootFolderPath(Wide(Pc("pc")).c_str());
  ASSERT_EQ(Scan(again), 0u);
  ASSERT_EQ(Scan(pcAgain), 0u);
  for (const char* key : {"\\A\\from-phone.txt", "\\B\\from-pc.txt"}) {
    SCOPED_TRACE(key);
    // The values are compared exactly, in steps of 100 nanoseconds. A fraction of a second left on
    // the PC side would make the file look changed at the next comparison.
    EXPECT_EQ(FileTimeToU64(&synctest::FileRecord(again, key).modified),
              FileTimeToU64(&synctest::FileRecord(pcAgain, key).modified));
  }
  CDeviceSyncItem second(&owner);
  // Two phones cannot copy to each other directly. The list below holds this refusal alone, which
  // also shows that the two copies before it reported nothing.
  EXPECT_EQ(phone.CopyFileTo(&synctest::FileRecord(phone, "\\A\\from-phone.txt"), &second), ErrorNotSupported);
  EXPECT_EQ(owner.Texts(SyncNotifyFileError),
            (std::vector<std::string>{"\\\\C:\\Data\\Sync\\A\\from-phone.txt"}));
}

TEST_P(DeviceItem, ACopyCutMidwayLeavesTheDestinationsPreviousFile) {
  Build(Phone().File("C:\\Data\\Sync\\x.bin", std::string(200000, 'p')));
  WriteAll(Pc("pc/x.bin"), "previous on the pc");
  ASSERT_EQ(Scan(phone), 0u);
  // The copy of 200000 bytes is cut at 70000, and the call must return the very code given here.
  sim::FaultControl(*device).CutNextCopy(70000, ErrorTransferFailed);
  EXPECT_EQ(phone.CopyFileTo(&synctest::FileRecord(phone, "\\x.bin"), &pc), ErrorTransferFailed);
  EXPECT_EQ(synctest::Snapshot(Pc("pc")), (std::map<std::string, std::string>{{"x.bin", "previous on the pc"}}));

  WriteAll(Pc("pc/y.bin"), std::string(200000, 'n'));
  fs::remove(Pc("pc/x.bin"));
  WriteAll(Sync("y.bin"), "previous on the phone");
  ASSERT_EQ(Scan(pc), 0u);
  // The same in the other direction, with a different code, so the result cannot be a fixed one.
  sim::FaultControl(*device).CutNextCopy(1000, ErrorConnectionLost);
  EXPECT_EQ(pc.CopyFileTo(&synctest::FileRecord(pc, "\\y.bin"), &phone), ErrorConnectionLost);
  EXPECT_EQ(synctest::ReadAll(Sync("y.bin")), "previous on the phone");
  EXPECT_EQ(synctest::Snapshot(Sync()).size(), 2u);  // x.bin and y.bin, nothing staged
  // The fault ends one copy only.
  EXPECT_EQ(pc.CopyFileTo(&synctest::FileRecord(pc, "\\y.bin"), &phone), 0u);
  EXPECT_EQ(synctest::ReadAll(Sync("y.bin")), std::string(200000, 'n'));
}

TEST_P(DeviceItem, OnlyEmptyFoldersAreDeleted) {
  Build(Phone()
            .File("C:\\Data\\Sync\\Held\\filtered.txt", "f", 0)
            .File("C:\\Data\\Sync\\Plain\\file.txt", "p")
            .Folder("C:\\Data\\Sync\\Empty"));
  ASSERT_EQ(Scan(phone), 0u);
  EXPECT_EQ(phone.FileEntryCount(), 1u);  // the filtered file is in no entry
  // In the tree this folder looks empty, because its one file was filtered. The phone still holds
  // the file, so the deletion is refused there: the checked call reports it and returns 0, the
  // plain one below returns the error.
  EXPECT_EQ(phone.DeleteFolderChecked(&synctest::FolderRecord(phone, "\\Held\\")), 0u);
  EXPECT_TRUE(fs::exists(Sync("Held/filtered.txt")));
  EXPECT_EQ(owner.Texts(SyncNotifyFolderError), (std::vector<std::string>{"\\\\C:\\Data\\Sync\\Held\\"}));
  EXPECT_EQ(phone.DeleteFolder(&synctest::FolderRecord(phone, "\\Held\\")), ErrorFolderNotEmpty);
  // Plain can be deleted only once its file is gone, so the order of these calls matters. The
  // folder's record from the scan serves even though the tree still lists the file.
  EXPECT_EQ(phone.DeleteFileChecked(&synctest::FileRecord(phone, "\\Plain\\file.txt")), 0u);
  EXPECT_FALSE(fs::exists(Sync("Plain/file.txt")));
  EXPECT_EQ(phone.DeleteFolderChecked(&synctest::FolderRecord(phone, "\\Plain\\")), 0u);
  EXPECT_EQ(phone.DeleteFolderChecked(&synctest::FolderRecord(phone, "\\Empty\\")), 0u);
  EXPECT_FALSE(fs::exists(Sync("Plain")));
  EXPECT_FALSE(fs::exists(Sync("Empty")));
  EXPECT_EQ(phone.CreateFolderReported(&synctest::FolderRecord(phone, "\\Empty\\")), 0u);
  EXPECT_EQ(phone.CreateFolderReported(&synctest::FolderRecord(phone, "\\Empty\\")), 0u);  // exists
  EXPECT_TRUE(fs::is_directory(Sync("Empty")));
}

TEST_P(DeviceItem, PreDeleteRegistrationsAreNotSupported) {
  Build(Phone());
  EXPECT_EQ(phone.SetFilePreDeleteCallback([](void*, const SYNC_FILE_INFO*) -> uint32_t { return 1; }, 0),
            ErrorNotSupported);
  // The PC item answers a null function with ErrorBadPointer; here the arguments make no
  // difference.
  EXPECT_EQ(phone.SetFolderPreDeleteCallback(nullptr, 1), ErrorNotSupported);
  EXPECT_EQ(phone.SetPreDeleteObject(nullptr, 0), ErrorNotSupported);
}

// One state document saved by a PC item and by a phone item gives the same
// bytes on both sides: the document's UTF-8 text without a terminator.
TEST_P(DeviceItem, BothCopiesOfTheStateAreTheSameBytes) {
  // The accented letters make the encoding matter: each is one UTF-16 unit but two bytes in UTF-8,
  // so a length taken from the wrong form would cut the text or pad it.
  const auto saved = ScannedStateOf("\xC3\xA9t\xC3\xA9.txt");
  CFolderSyncLogDoc& state = *saved;
  ASSERT_EQ(phone.SaveStateFile(&state), 0u);
  ASSERT_EQ(pc.SaveStateFile(&state), 0u);
  const std::string onPhone = synctest::ReadAll(Sync("foldersync.xml"));
  EXPECT_EQ(onPhone, synctest::ReadAll(Pc("pc/foldersync.xml")));
  BSTR text = nullptr;
  ASSERT_EQ(state.GetXml(&text), 0u);
  EXPECT_EQ(onPhone, platform::ToUtf8(text));
  SysFreeString(text);
  // Counts as part of the content only if the writer saved the string's terminator as well, which
  // would also break the comparison above.
  EXPECT_NE(onPhone.back(), '\0');
  SYNC_FILE_INFO info{};
  ASSERT_EQ(phone.GetStateFileInfo(&info), 0u);
  EXPECT_EQ(info.fileSize, onPhone.size());
  SysFreeString(info.name);
  // Read back it gives the state; over the log limit it is not loaded.
  CXMLParser loaded;
  ASSERT_EQ(phone.LoadStateFile(&loaded), 0u);
  CXMLParser refused;
  ::setenv("RUVAPI_TRANSFER_LOG_LIMIT", "16", 1);
  // The limit of 16 is far below the length of the document. The variable holds for the whole
  // process; an EXPECT does not leave the test, so it is unset again even when this check fails.
  EXPECT_EQ(phone.LoadStateFile(&refused), ErrorFileAccess);
  ::unsetenv("RUVAPI_TRANSFER_LOG_LIMIT");
  // The parser must stay without a document, not keep the part that fitted.
  EXPECT_NE(refused.CheckLoaded(), 0u);
  owner.cancelled = true;
  EXPECT_EQ(phone.SaveStateFile(&state), ErrorCancelled);
}

// A staged state leaves the state file in its root as it was: a discard
// drops the staged copy, a placement puts it in place of the old one.
TEST_P(DeviceItem, AStagedStateReplacesTheOldOneOnlyWhenPlaced) {
  // This state records a folder and a file while the older one is a bare skeleton, so their texts
  // differ and the checks below can tell which one is in place.
  const auto newer = ScannedStateOf("a.txt");
  CFolderSyncLogDoc older(&owner);
  ASSERT_EQ(older.CreateSkeleton(), 0u);
  // Pairs an item with its folder on the host, so the same steps run for the phone and for the PC
  // through their common base.
  struct Root {
    CFolderSyncItem& item;
    fs::path folder;
  };
  for (const Root& root : {Root{phone, Sync()}, Root{pc, Pc("pc")}}) {
    SCOPED_TRACE(root.folder.string());
    ASSERT_EQ(root.item.SaveStateFile(&older), 0u);
    const std::string old = synctest::ReadAll(root.folder / "foldersync.xml");
    const FILETIME modified{0x12345678, 0x01D00000};
    // The new text is written beside the old file under the added ending .new, with the time the
    // state file is to carry once it is placed.
    ASSERT_EQ(root.item.StageStateFile(newer.get(), &modified), 0u);
    EXPECT_TRUE(fs::exists(root.folder / "foldersync.xml.new"));
    EXPECT_EQ(synctest::ReadAll(root.folder / "foldersync.xml"), old);
    root.item.DiscardStateFile();
    EXPECT_FALSE(fs::exists(root.folder / "foldersync.xml.new"));
    EXPECT_EQ(synctest::ReadAll(root.folder / "foldersync.xml"), old);
    // Staged again, because the discard removed the first copy and a placement needs one.
    ASSERT_EQ(root.item.StageStateFile(newer.get(), &modified), 0u);
    ASSERT_EQ(root.item.PlaceStateFile(), 0u);
    EXPECT_FALSE(fs::exists(root.folder / "foldersync.xml.new"));
    EXPECT_NE(synctest::ReadAll(root.folder / "foldersync.xml"), old);
    SYNC_FILE_INFO info{};
    ASSERT_EQ(root.item.GetStateFileInfo(&info), 0u);
    // Compares the upper half only, whose unit is about seven minutes. Dropping the fraction of a
    // second takes less than 10000000 from the lower half, 305419896, so it never reaches the
    // upper one.
    EXPECT_EQ(info.modified.dwHighDateTime, modified.dwHighDateTime);
    SysFreeString(info.name);
  }
}

// Records whose names would lead out of the root change nothing on the
// phone or on the PC, whichever operation they are handed to.
TEST_P(DeviceItem, HostileRecordsChangeNothingOutsideTheRoots) {
  Build(Phone().File("C:\\Data\\Outside.txt", "keep").File("C:\\Data\\Sync\\in.txt", "in").Folder("C:\\Data\\Other"));
  WriteAll(Pc("outside.txt"), "keep");
  // Taken from the whole drive and not just the item root, because a record that got through would
  // show its effect outside of it.
  const auto phoneBefore = synctest::Snapshot(device->DriveFolder('C'));
  const auto pcBefore = synctest::Snapshot(Pc());
  const std::pair<const char16_t*, const char16_t*> folders[] = {
      {u"\\", u".."}, {u"\\..\\", u"Other"}, {u"\\", u"..\\Other"}, {u"\\\\", u"Other"},
      {u"\\", u"C:"}, {u"..\\", u"Other"},   {u"\\Sync\\", nullptr}};
  for (const auto& [location, name] : folders) {
    SCOPED_TRACE(synctest::Narrow(name));
    synctest::Records records;
    SYNC_FOLDER_INFO folder = records.Folder(location, name);
    SYNC_FILE_INFO file = records.File(&folder, u"Outside.txt");
    EXPECT_EQ(phone.DeleteFolderChecked(&folder), 0u);
    EXPECT_EQ(phone.CreateFolderReported(&folder), ErrorBadArgument);
    EXPECT_EQ(phone.DeleteFileChecked(&file), 0u);
    // The same record goes in both directions, so each item has to check the path as a source by
    // itself.
    EXPECT_EQ(phone.CopyFileTo(&file, &pc), ErrorBadArgument);
    EXPECT_EQ(pc.CopyFileTo(&file, &phone), ErrorBadArgument);
  }
  EXPECT_EQ(synctest::Snapshot(device->DriveFolder('C')), phoneBefore);
  EXPECT_EQ(synctest::Snapshot(Pc()), pcBefore);
}

// The simulated phone lists a path in time that grows with its depth, so the
// tree is deep here rather than thousands of levels: the build takes no
// stack per level either way.
TEST_P(DeviceItem, ADeepTreeIsBuiltWithoutRecursion) {
  // Each level adds two characters to the 12 of the root, so with \f the file's path has 12 + 400
  // + 2 = 414, beyond the 260 of the classic Windows limit.
  constexpr int kDepth = 200;
  std::string path = "C:\\Data\\Sync";
  for (int level = 0; level < kDepth; ++level) path += "\\d";
  Build(Phone().File(path + "\\f", "x"));
  ASSERT_EQ(Scan(phone), 0u);
  // The 200 folders and the root itself, 201 in all.
  EXPECT_EQ(phone.FolderEntryCount(), static_cast<uint32_t>(kDepth + 1));
  EXPECT_EQ(phone.FileEntryCount(), 1u);
  EXPECT_EQ(phone.ClearEntries(), 0u);
}

// Runs each TEST_P above once per family, with the value reaching the builder through GetParam().
INSTANTIATE_TEST_SUITE_P(BothFamilies, DeviceItem, testing::Values(kFeaturePhone, kSmartphone));

}  // namespace
