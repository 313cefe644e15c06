// Random changes on both sides between two synchronisations: afterwards both
// sides are equal, hold every change in its newest version, and have lost
// only what one side deleted and the other left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "e2e/FolderSyncWorld.h"

namespace {

namespace fs = std::filesystem;

using e2e::SideFiles;

const std::vector<std::string> kFolders = {"", "a/", "a/b/", "c/"};

class FolderSyncProperty : public e2e::FolderSyncWorld {
 protected:
  // One random change on one side: a new or changed file, a deleted file, a
  // deleted folder or a new empty folder. Ages are even on one side and odd
  // on the other, so no two versions share a time.
  void Change(std::mt19937& random, const fs::path& side, int parity) {
    const std::string folder = kFolders[random() % kFolders.size()];
    const std::string file = folder + "f" + std::to_string(random() % 4) + ".txt";
    const int age = 2 * static_cast<int>(1 + random() % 200) + parity;
    switch (random() % 6) {
      case 0:
      case 1:
      case 2: e2e::Write(side / file, "v" + std::to_string(++version_), age); break;
      case 3: fs::remove(side / file); break;
      case 4:
        if (!folder.empty()) fs::remove_all(side / folder);
        break;
      default: fs::create_directories(side / folder / ("n" + std::to_string(random() % 2))); break;
    }
  }

  void RunCase(uint32_t seed, const fs::path& first, const fs::path& second) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int i = 0; i < 6; ++i) {
      const std::string file = kFolders[random() % kFolders.size()] + "f" + std::to_string(random() % 4) + ".txt";
      e2e::Write((random() % 2 == 0 ? first : second) / file, "v" + std::to_string(++version_), 1000);
    }
    ASSERT_EQ(Sync(), ResultOk);
    ASSERT_EQ(e2e::Tree(first), e2e::Tree(second));
    const SideFiles baseline = e2e::Files(first);
    for (int i = 0, changes = 1 + static_cast<int>(random() % 8); i < changes; ++i) {
      const bool onFirst = random() % 2 == 0;
      Change(random, onFirst ? first : second, onFirst ? 0 : 1);
    }
    const std::map<std::string, std::string> expected =
        e2e::ExpectedAfterSync(baseline, e2e::Files(first), e2e::Files(second));
    ASSERT_EQ(Sync(), ResultOk);
    EXPECT_EQ(e2e::Tree(first), e2e::Tree(second));
    EXPECT_EQ(e2e::Contents(e2e::Files(first)), expected);
    ExpectNothingToDo();
  }

  void SetUp() override {
    e2e::FolderSyncWorld::SetUp();
    ASSERT_EQ(FolderSyncRegisterConflictResolver(handle, &e2e::TakeNewer, 0), ResultOk);
  }

 private:
  int version_ = 0;
};

TEST_F(FolderSyncProperty, PcWithPc) {
  for (uint32_t seed = 1; seed <= 200 && !HasFatalFailure() && !HasFailure(); ++seed) {
    CloseItems();
    const std::string base = "case" + std::to_string(seed);
    fs::create_directories(Pc(base + "/one"));
    fs::create_directories(Pc(base + "/two"));
    item1 = PcItem(base + "/one");
    item2 = PcItem(base + "/two");
    RunCase(seed, Pc(base + "/one"), Pc(base + "/two"));
  }
}

TEST_F(FolderSyncProperty, PcWithPhone) {
  sim::Device device = sim::DeviceBuilder("SYNC-R", e2e::kFeaturePhone).Folder("C:\\Data\\Sync").Build();
  for (uint32_t seed = 1001; seed <= 1100 && !HasFatalFailure() && !HasFailure(); ++seed) {
    CloseItems();
    const std::string base = "case" + std::to_string(seed);
    const std::u16string phoneRoot = u"C:\\Data\\Sync\\" + platform::Utf8ToUtf16(base);
    const fs::path phoneFolder = device.DriveFolder('C') / "Data" / "Sync" / base;
    fs::create_directories(phoneFolder);
    fs::create_directories(Pc(base));
    item1 = PcItem(base);
    item2 = PhoneItem("SYNC-R", phoneRoot);
    RunCase(seed, Pc(base), phoneFolder);
  }
}

}  // namespace
