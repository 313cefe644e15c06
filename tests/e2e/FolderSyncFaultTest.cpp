// Faults during a synchronisation at each of its steps, then a run without
// the fault: both sides hold every file's newest version, and nothing is gone
// that the user did not delete.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "e2e/FolderSyncWorld.h"
#include "platform/ChildProcess.h"
#include "sim/phone/Faults.h"

namespace {

namespace fs = std::filesystem;
using e2e::Write;

constexpr char kSerial[] = "SYNC-F";

// Synchronised once, then changed on both sides in every way a plan has a
// step for: updates both ways, a conflict, deletions of files and of a
// folder, new files and folders, a big file for copies cut midway.
void Baseline(const fs::path& one) {
  for (const char* name : {"keep.txt", "change1.txt", "change2.txt", "del1.txt", "del2.txt", "both.txt",
                           "dir/x.txt", "gone/y.txt", "gone/deeper/z.txt"})
    Write(one / name, std::string("base ") + name, 1000);
  Write(one / "big.bin", std::string(200000, 'b'), 1000);
}

void ChangeBothSides(const fs::path& one, const fs::path& two) {
  Write(one / "change1.txt", "changed on one", 300);
  Write(two / "change2.txt", "changed on two", 301);
  Write(one / "both.txt", "both, older on one", 500);
  Write(two / "both.txt", "both, newer on two", 101);
  fs::remove(one / "del1.txt");
  fs::remove(two / "del2.txt");
  fs::remove_all(two / "gone");
  Write(one / "new1.txt", "new on one", 200);
  Write(one / "newdir/sub/n.txt", "new folder on one", 200);
  Write(two / "new2.txt", "new on two", 201);
  Write(one / "big.bin", std::string(200000, 'B'), 100);
}

class FolderSyncFaults : public e2e::FolderSyncWorld {
 protected:
  void SetUp() override {
    e2e::FolderSyncWorld::SetUp();
    ASSERT_EQ(FolderSyncRegisterConflictResolver(handle, &e2e::TakeNewer, 0), ResultOk);
  }
  // One case in roots of its own: the baseline synchronised, both sides
  // changed, `faulty` run with its fault in place, `clear` taking it away,
  // then a run that must succeed and leave both sides as expected.
  void RunCase(const std::string& name, const fs::path& one, const fs::path& two, const std::function<void()>& inject,
               const std::function<void()>& clear, uint32_t* faultyResult = nullptr) {
    SCOPED_TRACE(name);
    Baseline(one);
    ASSERT_EQ(Sync(), ResultOk);
    const e2e::SideFiles baseline = e2e::Files(one);
    ChangeBothSides(one, two);
    const auto expected = e2e::ExpectedAfterSync(baseline, e2e::Files(one), e2e::Files(two));
    inject();
    const uint32_t result = Sync();
    if (faultyResult != nullptr) *faultyResult = result;
    clear();
    ASSERT_EQ(Sync(), ResultOk);
    EXPECT_EQ(e2e::Tree(one), e2e::Tree(two));
    EXPECT_EQ(e2e::Contents(e2e::Files(one)), expected);
    ExpectNothingToDo();
  }

  struct PhoneCase {
    fs::path pc;
    fs::path phone;
  };
  PhoneCase PhoneRoots(sim::Device& device, const std::string& name) {
    CloseItems();
    const fs::path phone = device.DriveFolder('C') / "Data" / "Sync" / name;
    fs::create_directories(phone);
    fs::create_directories(Pc(name));
    item1 = PcItem(name);
    item2 = PhoneItem(kSerial, u"C:\\Data\\Sync\\" + platform::Utf8ToUtf16(name));
    return {Pc(name), phone};
  }
  PhoneCase PcRoots(const std::string& name) {
    CloseItems();
    fs::create_directories(Pc(name + "/one"));
    fs::create_directories(Pc(name + "/two"));
    item1 = PcItem(name + "/one");
    item2 = PcItem(name + "/two");
    return {Pc(name + "/one"), Pc(name + "/two")};
  }
};

class FolderSyncPhoneFaults : public FolderSyncFaults, public testing::WithParamInterface<uint32_t> {};

// The connection lost after each number of calls covers every step that
// reaches the phone: the state load, its scan, the deletions, updates,
// folder creations, new files and the state write.
TEST_P(FolderSyncPhoneFaults, ThePhoneLostAtEachStep) {
  sim::Device device = sim::DeviceBuilder(kSerial, GetParam()).Folder("C:\\Data\\Sync").Build();
  uint32_t faulty = ErrorConnectionLost;
  for (uint32_t calls = 0; faulty != ResultOk && calls < 400 && !HasFailure(); ++calls) {
    const PhoneCase roots = PhoneRoots(device, "lost" + std::to_string(calls));
    RunCase(
        "lost after " + std::to_string(calls), roots.pc, roots.phone,
        [&] { sim::FaultControl(device).LoseConnectionAfter(calls); },
        [&] {
          sim::FaultControl(device).Clear();
          sim::FaultControl(device).PlugIn();
        },
        &faulty);
  }
  EXPECT_EQ(faulty, ResultOk) << "the fault was never passed";
}

TEST_P(FolderSyncPhoneFaults, ThePhoneFullAndACopyCutMidway) {
  sim::Device device = sim::DeviceBuilder(kSerial, GetParam()).Folder("C:\\Data\\Sync").Build();
  const PhoneCase full = PhoneRoots(device, "full");
  RunCase(
      "full", full.pc, full.phone, [&] { sim::FaultControl(device).FillStorage(true); },
      [&] { sim::FaultControl(device).FillStorage(false); });
  const PhoneCase cut = PhoneRoots(device, "cut");
  RunCase(
      "cut", cut.pc, cut.phone, [&] { sim::FaultControl(device).CutNextCopy(1000, ErrorTransferFailed); },
      [&] { sim::FaultControl(device).Clear(); });
}

TEST_P(FolderSyncPhoneFaults, ACancelFromAnotherThreadDuringASlowCopy) {
  sim::Device device = sim::DeviceBuilder(kSerial, GetParam()).Folder("C:\\Data\\Sync").Build();
  const PhoneCase roots = PhoneRoots(device, "slow");
  std::thread canceller;
  uint32_t faulty = 0;
  RunCase(
      "slow", roots.pc, roots.phone,
      [&] {
        sim::FaultControl(device).SlowTransfers(20);
        canceller = std::thread([&] {
          if (log->WaitFor(SyncNotifyUpdated)) FolderSyncCancelOperation(handle);
        });
      },
      [&] {
        canceller.join();
        sim::FaultControl(device).Clear();
      },
      &faulty);
  EXPECT_EQ(faulty, ErrorCancelled);
}

// The phone's copy of the new state cannot be written (the phone is full,
// and the run copies nothing to it): the run fails, and both roots keep the
// state of the run before, so that later runs without a resolver still tell
// which side changed: an edit on one side travels, a deletion on one side is
// carried out rather than copied back.
TEST_P(FolderSyncPhoneFaults, AFailedStateSaveOnThePhoneLeavesBothRootsWithThePreviousState) {
  ASSERT_EQ(FolderSyncRegisterConflictResolver(handle, &e2e::TakeNewer, 1), ResultOk);
  sim::Device device = sim::DeviceBuilder(kSerial, GetParam()).Folder("C:\\Data\\Sync").Build();
  const PhoneCase roots = PhoneRoots(device, "state");
  for (const char* name : {"pc-edit.txt", "phone-edit.txt", "phone-delete.txt", "dir/later.txt"})
    Write(roots.pc / name, std::string("base ") + name, 1000);
  ASSERT_EQ(Sync(), ResultOk);

  // Longer, so that the new state differs from the one before in size too.
  const std::string phoneEdit(150, 'p');
  Write(roots.phone / "phone-edit.txt", phoneEdit, 500);
  sim::FaultControl(device).FillStorage(true);
  EXPECT_NE(Sync(), ResultOk);
  sim::FaultControl(device).FillStorage(false);
  EXPECT_EQ(e2e::ReadAll(roots.pc / "phone-edit.txt"), phoneEdit);

  Write(roots.pc / "pc-edit.txt", "edited on the PC", 100);
  fs::remove(roots.phone / "phone-delete.txt");
  Write(roots.phone / "dir/later.txt", "edited on the phone later", 100);
  ASSERT_EQ(Sync(), ResultOk);
  const std::map<std::string, std::string> expected{{"dir/", ""},
                                                    {"dir/later.txt", "edited on the phone later"},
                                                    {"pc-edit.txt", "edited on the PC"},
                                                    {"phone-edit.txt", phoneEdit}};
  EXPECT_EQ(e2e::Tree(roots.pc), expected);
  EXPECT_EQ(e2e::Tree(roots.phone), expected);
  ExpectNothingToDo();
}

// Every run whose connection is lost before its end, the phone's scan
// among them, leaves both sides as they were: a plan made without the
// phone's tree would read every phone file as deleted there.
TEST_P(FolderSyncPhoneFaults, ARunWhosePhoneStepsFailDeletesNothing) {
  sim::Device device = sim::DeviceBuilder(kSerial, GetParam()).Folder("C:\\Data\\Sync").Build();
  const PhoneCase roots = PhoneRoots(device, "scan");
  for (const char* name : {"a.txt", "dir/b.txt", "dir/deeper/c.txt"}) Write(roots.pc / name, name, 1000);
  ASSERT_EQ(Sync(), ResultOk);
  const auto before = e2e::Tree(roots.pc);
  ASSERT_EQ(e2e::Tree(roots.phone), before);
  uint32_t faulty = ErrorConnectionLost;
  for (uint32_t calls = 0; faulty != ResultOk && calls < 100 && !HasFailure(); ++calls) {
    SCOPED_TRACE("lost after " + std::to_string(calls));
    sim::FaultControl(device).LoseConnectionAfter(calls);
    faulty = Sync();
    sim::FaultControl(device).Clear();
    sim::FaultControl(device).PlugIn();
    EXPECT_EQ(e2e::Tree(roots.pc), before);
    EXPECT_EQ(e2e::Tree(roots.phone), before);
  }
  EXPECT_EQ(faulty, ResultOk) << "the fault was never passed";
  ExpectNothingToDo();
  // What a cut-off save left on the phone is no file to copy.
  EXPECT_FALSE(fs::exists(roots.pc / "foldersync.xml.new"));
}

// A copy to a full phone fails and is reported with the PC file's path,
// written with the PC root's own separator throughout.
TEST_P(FolderSyncPhoneFaults, AFailedCopyNamesThePcPathAsItsRootWritesIt) {
  sim::Device device = sim::DeviceBuilder(kSerial, GetParam()).Folder("C:\\Data\\Sync").Build();
  const PhoneCase roots = PhoneRoots(device, "report");
  Write(roots.pc / "many" / "pc1.txt", "pc1");
  sim::FaultControl(device).FillStorage(true);
  Sync();
  sim::FaultControl(device).FillStorage(false);
  EXPECT_EQ(Texts(SyncNotifyFileError), (std::vector<std::string>{roots.pc.string() + "/many/pc1.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Families, FolderSyncPhoneFaults, testing::Values(e2e::kFeaturePhone, e2e::kSmartphoneA));

// Cancels on the synchronising thread at the n-th time it is asked.
struct CancelAt {
  static inline void* handle = nullptr;
  static inline int countdown = 0;
  static uint32_t Tick() {
    if (--countdown == 0) FolderSyncCancelOperation(handle);
    return 0;
  }
  static uint32_t Filter(void*, const SYNC_FILE_INFO*) { return Tick(); }
  static uint32_t PreDelete(void*, const SYNC_FILE_INFO*) { return Tick(); }
  static uint32_t Resolve(void*, const SYNC_FILE_INFO*, const SYNC_FILE_INFO*) { return Tick(); }
};

TEST_F(FolderSyncFaults, ACancelFromAFilterAPreDeleteCallbackOrAResolver) {
  CancelAt::handle = handle;
  struct Where {
    const char* name;
    std::function<void(bool)> registerIt;
    int asks;
  };
  const std::vector<Where> places = {
      {"filter", [&](bool on) { FolderSyncRegisterFileFilter(handle, &CancelAt::Filter, on ? 0 : 1); }, 14},
      {"pre-delete",
       [&](bool on) { FolderSyncItemRegisterFilePreDeleteCallback(item1, &CancelAt::PreDelete, on ? 0 : 1); }, 1},
      {"resolver", [&](bool on) { FolderSyncRegisterConflictResolver(handle, &CancelAt::Resolve, on ? 0 : 1); }, 1},
  };
  int index = 0;
  for (const Where& place : places) {
    for (int at = 1; at <= place.asks; ++at) {
      const PhoneCase roots = PcRoots("cancel" + std::to_string(index++));
      uint32_t faulty = 0;
      RunCase(
          std::string(place.name) + " " + std::to_string(at), roots.pc, roots.phone,
          [&] {
            CancelAt::countdown = at;
            place.registerIt(true);
          },
          [&] { place.registerIt(false); }, &faulty);
      EXPECT_EQ(faulty, ErrorCancelled) << place.name << " " << at;
    }
  }
}

// Both sides edited within the same second, to different sizes, and no
// resolver: the conflict leaves both files, and so does the next run, which
// must not read the side whose time matches the state as the unchanged one.
TEST_F(FolderSyncFaults, SameSecondEditsOfDifferentSizesWithoutAResolverAreBothKept) {
  ASSERT_EQ(FolderSyncRegisterConflictResolver(handle, &e2e::TakeNewer, 1), ResultOk);
  const PhoneCase roots = PcRoots("same-second");
  Write(roots.pc / "f.txt", "base", 1000);
  ASSERT_EQ(Sync(), ResultOk);
  Write(roots.pc / "f.txt", "one", 100);
  Write(roots.phone / "f.txt", "two, longer", 100);
  fs::last_write_time(roots.phone / "f.txt", fs::last_write_time(roots.pc / "f.txt"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(Sync(), ResultOk);
    EXPECT_EQ(e2e::ReadAll(roots.pc / "f.txt"), "one");
    EXPECT_EQ(e2e::ReadAll(roots.phone / "f.txt"), "two, longer");
  }
}

TEST_F(FolderSyncFaults, APcFolderThatCannotBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every folder";
  const PhoneCase roots = PcRoots("unreadable");
  uint32_t faulty = 0;
  RunCase(
      "unreadable", roots.pc, roots.phone, [&] { fs::permissions(roots.phone / "dir", fs::perms::none); },
      [&] { fs::permissions(roots.phone / "dir", fs::perms::owner_all); }, &faulty);
  EXPECT_NE(faulty, ResultOk);
}

// The faulty run in a child process that may not write files as large as
// the big file: its copies fail midway.
int SyncUnderASizeLimit() {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{100000, 100000};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  void* handle = nullptr;
  if (RuvOpenFolderSync(10, &handle) != ResultOk) return 3;
  void* items[2] = {};
  const char* roots[2] = {std::getenv("RUV_TEST_ONE"), std::getenv("RUV_TEST_TWO")};
  for (int i = 0; i < 2; ++i) {
    const std::u16string root = platform::Utf8ToUtf16(roots[i]);
    if (FolderSyncItemCreate(handle, SyncItemComputer, nullptr, root.c_str(), &items[i]) != ResultOk) return 4;
  }
  FolderSyncRegisterConflictResolver(handle, &e2e::TakeNewer, 0);
  const uint32_t result = FolderSyncSynchronize(handle, items[0], items[1], 0, nullptr, nullptr);
  return result == ResultOk ? 0 : 1;
}
const synctest::ChildAction syncUnderLimit("sync-under-a-size-limit", SyncUnderASizeLimit);

TEST_F(FolderSyncFaults, APcUnderAFileSizeLimit) {
  const PhoneCase roots = PcRoots("limit");
  RunCase(
      "limit", roots.pc, roots.phone,
      [&] {
        synctest::ChildProcess child("sync-under-a-size-limit",
                                     {{"RUV_TEST_ONE", roots.pc.string()}, {"RUV_TEST_TWO", roots.phone.string()}});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Finish(), 0);
      },
      [] {});
  // The big file's copy failed in the child and was made by the clean run.
  EXPECT_EQ(e2e::ReadAll(roots.phone / "big.bin"), std::string(200000, 'B'));
}

}  // namespace
