// The task-protocol smartphone backed up whole and restored through the
// exports: the default phone and phones built for the cases are backed up,
// wiped and restored, every owner archive and public file compared byte for
// byte; the user files' share of the public files; faults of the phone and
// of the PC at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/UserFileWorld.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/OwnerArchives.h"
#include "sim/phone/Wipe.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFull = BackupFullBit;

// What a phone keeps that a whole backup must bring back: its drives' files
// and its owners' archives.
struct PhoneState {
  std::map<std::string, e2e::StoredFile> files;
  std::map<std::string, std::vector<uint8_t>> archives;
  bool operator==(const PhoneState&) const = default;
};

void PrintTo(const PhoneState& state, std::ostream* out) {
  for (const auto& [path, file] : state.files) *out << path << " (" << file.bytes.size() << " at " << file.time << ") ";
  for (const auto& [key, bytes] : state.archives) *out << key << " (" << bytes.size() << ") ";
}

class VorSPBackup : public e2e::UserFileWorld {
 protected:
  // Times to the second, as the public files keep them.
  static PhoneState StateOf(const sim::Device& phone) {
    PhoneState state{e2e::DriveSnapshot(phone.Folder()), {}};
    for (auto& [path, file] : state.files) file.time -= file.time % e2e::kSecond;
    for (const sim::OwnerArchive& archive : sim::DataOwnerStore(phone).Contents().archives) {
      state.archives[archive.uid + "/" + archive.transferType + "/" + archive.drive] =
          sim::ArchiveBytes(phone, archive.uid, archive.transferType, archive.drive);
    }
    return state;
  }
  static uint32_t Reboots(const sim::Device& phone) { return sim::DataOwnerStore(phone).Contents().reboots; }

  // A phone with a memory on C and a card on E, owners of Types 1, 3 and 0
  // (whose files are not asked for) with archives of every transfer data
  // type taken, and public files small, exactly at the size that is still
  // read at once, and past it.
  sim::Device BuiltPhone(const std::string& serial) {
    sim::DeviceBuilder builder(serial, sim::TaskProtocolDeviceType);
    builder.Memory("DEV", 'C', 1ull << 30).Memory("MMC", 'E', 1ull << 30);
    builder.Folder("C:\\Data\\");
    uint64_t time = e2e::kGalleryTime;
    for (const auto& [path, size] : PublicFiles()) {
      builder.File(path, e2e::Pattern(size, static_cast<uint32_t>(size)), 0x700, {}, time += e2e::kSecond);
    }
    const sim::Device phone = builder.Build();
    sim::PhoneDataOwner contacts{"0x10005903", 1, {"C"}, "Contacts"};
    sim::PhoneDataOwner messages{"0x101F8599", 3, {"C", "E"}, "Messages", true, 3};
    messages.publicFiles = {"C:\\System\\small.dat", "E:\\Messages\\large.dat", "C:\\System\\exact.bin"};
    sim::PhoneDataOwner files{"0x10202BE9", 0, {"C", "E"}, "", false, 1};
    files.publicFiles = {"C:\\System\\small.dat"};
    sim::DataOwnerStoreBuilder(phone)
        .Owner(contacts)
        .Owner(messages)
        .Owner(files)
        .Archive("0x10005903", "8", "C", 1000)
        .Archive("0x101F8599", "6", "C", 70000)
        .Archive("0x101F8599", "3", "E", 3 * 65536 + 1)
        .Build();
    return phone;
  }
  static std::vector<std::pair<std::string, size_t>> PublicFiles() {
    return {{"C:\\System\\small.dat", 100}, {"C:\\System\\exact.bin", 5'000'000}, {"E:\\Messages\\large.dat", 5'000'001}};
  }

  uint32_t BackUpWhole(void* handle, uint32_t words1 = kFull, uint32_t memories = 0) {
    DE_ITEMS items = Items(words1, memories, 0, 0);
    return DEBackup(handle, DEOptionBackup, &items, File().c_str());
  }
  uint32_t RestoreWhole(void* handle, uint32_t words1 = kFull, uint32_t memories = 0) {
    DE_ITEMS items = Items(words1, memories, 0, 0);
    return DERestore(handle, DEOptionRestore, &items, File().c_str());
  }
};

TEST_F(VorSPBackup, TheDefaultPhoneAndABuiltOneComeBackWholeAfterAWipe) {
  {
    sim::WorldLock lock;
    sim::CreateDefaultDevices(lock, sim::WorldFolder());
  }
  BuiltPhone("VORB-BUILT");
  for (const char* serial : {"VORB-0001", "VORB-BUILT"}) {
    SCOPED_TRACE(serial);
    const sim::Device phone = *sim::FindDevice(std::string_view(serial));
    void* handle = OpenWithCallback(serial);
    ASSERT_EQ(BackUpWhole(handle), 0u);
    const PhoneState before = StateOf(phone);
    sim::WipeContents(phone);
    ASSERT_NE(StateOf(phone), before);
    ASSERT_EQ(RestoreWhole(handle), 0u);
    EXPECT_EQ(StateOf(phone), before);
    // Each phone has an owner that asks for a reboot.
    EXPECT_EQ(Reboots(phone), 1u);
    EXPECT_EQ(sim::DataOwnerStore(phone).Contents().mode.name, sim::PhoneModeNormal);
  }
}

// With the user files in the same run, the gallery photo that they hold
// stays out of the public files: a whole restore alone does not bring it
// back, the two together do.
TEST_F(VorSPBackup, APublicFileThatTheUserFilesHoldIsLeftToThem) {
  {
    sim::WorldLock lock;
    sim::CreateDefaultDevices(lock, sim::WorldFolder());
  }
  const sim::Device phone = *sim::FindDevice(std::string_view("VORB-0001"));
  const fs::path photo = phone.DriveFolder('C') / "Data" / "Images" / "photo1.jpg";
  const fs::path settings = phone.DriveFolder('C') / "System" / "Messages" / "settings.dat";
  void* handle = OpenWithCallback("VORB-0001");
  ASSERT_EQ(BackUpWhole(handle, kFull | BackupUserFilesBit, MemoryPhoneBit), 0u);
  const PhoneState before = StateOf(phone);
  sim::WipeContents(phone);
  ASSERT_FALSE(fs::exists(photo));
  ASSERT_EQ(RestoreWhole(handle), 0u);
  EXPECT_FALSE(fs::exists(photo));
  EXPECT_TRUE(fs::exists(settings));
  ASSERT_EQ(RestoreWhole(handle, kFull | BackupUserFilesBit, MemoryPhoneBit), 0u);
  EXPECT_EQ(StateOf(phone), before);
}

// The connection lost after each number of calls of a restore in turn: each
// run that loses it answers a failure, and the first that gets through
// leaves the phone whole.
TEST_F(VorSPBackup, ARestoreLosingTheConnectionAnywhereFailsAndALaterOneRestoresAll) {
  const sim::Device phone = BuiltPhone("VORB-LOST");
  void* handle = OpenWithCallback("VORB-LOST");
  ASSERT_EQ(BackUpWhole(handle), 0u);
  const PhoneState before = StateOf(phone);
  uint32_t calls = 0;
  for (;; calls += 3) {
    SCOPED_TRACE(calls);
    ASSERT_LT(calls, 600u);
    sim::WipeContents(phone);
    sim::FaultControl(phone).LoseConnectionAfter(calls);
    const uint32_t result = RestoreWhole(handle);
    sim::FaultControl(phone).Clear();
    sim::FaultControl(phone).PlugIn();
    if (result == ResultOk) break;
    EXPECT_TRUE(static_cast<int32_t>(result) < 0) << std::hex << result;
  }
  EXPECT_GT(calls, 0u);
  EXPECT_EQ(StateOf(phone), before);
}

TEST_F(VorSPBackup, ABackupLosingTheConnectionAnywhereLeavesNoFile) {
  BuiltPhone("VORB-CUT");
  void* handle = OpenWithCallback("VORB-CUT");
  const sim::Device phone = *sim::FindDevice(std::string_view("VORB-CUT"));
  for (uint32_t calls = 0;; calls += 3) {
    SCOPED_TRACE(calls);
    ASSERT_LT(calls, 600u);
    sim::FaultControl(phone).LoseConnectionAfter(calls);
    const uint32_t result = BackUpWhole(handle);
    sim::FaultControl(phone).Clear();
    sim::FaultControl(phone).PlugIn();
    if (result == ResultOk) break;
    EXPECT_EQ(result, ErrorConnectionLost);
    EXPECT_EQ(Contents(), std::nullopt);
  }
  EXPECT_NE(Contents(), std::nullopt);
}

TEST_F(VorSPBackup, AFullPhoneOnRestoreIsAFailure) {
  const sim::Device phone = BuiltPhone("VORB-FULL");
  void* handle = OpenWithCallback("VORB-FULL");
  ASSERT_EQ(BackUpWhole(handle), 0u);
  sim::WipeContents(phone);
  sim::FaultControl(phone).FillStorage(true);
  EXPECT_EQ(RestoreWhole(handle), ErrorDeviceFull);
  EXPECT_TRUE(log_.WaitForStatus(DEOptionRestore | DEPhaseError));
}

// The PC's drive refuses the container's growth: the backup answers that
// failure and leaves no file.
TEST_F(VorSPBackup, TheContainersWritesFailingAreTheResult) {
  BuiltPhone("VORB-PC");
  void* handle = OpenWithCallback("VORB-PC");
  uint32_t result = 0;
  {
    // Room for the large file's copy, none for the container.
    e2e::FileSizeLimit limit(6'000'000);
    result = BackUpWhole(handle);
  }
  EXPECT_NE(result, 0u);
  EXPECT_TRUE(static_cast<int32_t>(result) < 0) << std::hex << result;
  EXPECT_EQ(Contents(), std::nullopt);
}

}  // namespace
