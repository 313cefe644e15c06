// The task-protocol smartphone handler's backup and restore sequences, the
// handler driven as the engine drives it: opened on a container, Backup or
// Restore called once, then closed. The statuses and percentages of each
// path, the whole-device section's bytes, cancels at given statuses, and the
// phone's mode after each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/device/DeviceHandler.h"
#include "outside/Ostrum.h"
#include "platform/TimeScale.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/Faults.h"
#include "tests/backup/ContainerTestSupport.h"
#include "tests/backup/SyncSink.h"
#include "tests/backup/VorSPDataFixture.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;
using backuptest::PhoneOwner;
using e2e::DeTold;

constexpr uint32_t kFull = BackupFullBit;
// What a reply of no bytes decodes to.
constexpr uint32_t kNoReply = 0x80070057;

DeTold Status(uint32_t status, uint32_t value = 0) { return {status, kFull, 0, value, "<null>"}; }

// Bytes as hex pairs, so that a difference shows where it is; "none" for
// no section.
std::string Hex(const std::optional<Bytes>& bytes) {
  if (!bytes) return "none";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : *bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
    text += ' ';
  }
  return text;
}

class VorSPSequence : public backuptest::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), 0u);
    device_ = sim::FindDevice(std::u16string_view(backuptest::kVorSPSerial));
    ASSERT_TRUE(device_);
    uint32_t media = 2;
    ASSERT_EQ(deviceHandler_.ReadDeviceInfo(backuptest::kVorSPSerial, &media), 0u);
  }
  void TearDown() override {
    OstrumUninitialize(0);
    CoUninitialize();
    ContainerTest::TearDown();
  }

  void Phone(std::vector<sim::PhoneDataOwner> owners, std::vector<sim::ConMLTaskFault> faults = {}) {
    backuptest::BuildPhoneStore(*device_, std::move(owners), std::move(faults));
  }

  // One run of a new handler, as the engine runs a step: open, the
  // operation, close.
  uint32_t Run(bool restore, uint32_t options, uint32_t content = kFull, const std::string& name = "backup.xrb") {
    sink_.Clear();
    CDEHandlerVorSP handler;
    const uint32_t opened = handler.Open(Container(name).c_str(), restore ? FileAccessRead : FileAccessCreate,
                                         &deviceHandler_, &sink_);
    if (opened != ResultOk) return opened;
    if (!restore) handler.SetHeaderStrings(u"SN", u"ID", u"S3", u"S4", u"S5", 0x2000020);
    const uint32_t result = restore ? handler.Restore(options, content, 0, 0, nullptr)
                                    : handler.Backup(options, content, 0, 0, nullptr);
    handler.Close();
    return result;
  }
  uint32_t BackUp(uint32_t options = DEOptionBackup) { return Run(false, options); }
  uint32_t RestoreFrom(const std::string& name = "backup.xrb", uint32_t options = DEOptionRestore) {
    return Run(true, options, kFull, name);
  }

  // The percentages of the operation, in order.
  std::vector<uint32_t> Percentages(uint32_t operation) {
    std::vector<uint32_t> values;
    for (const DeTold& told : sink_.Told(operation | DEPhaseProgress, 0)) values.push_back(told.value);
    return values;
  }
  // The statuses that are not percentages.
  std::vector<DeTold> Steps() {
    std::vector<DeTold> steps;
    for (const DeTold& told : sink_.All()) {
      if ((told.status & DEPhaseMask) != DEPhaseProgress) steps.push_back(told);
    }
    return steps;
  }
  // The whole-device section of a written container: nullopt without one.
  std::optional<Bytes> Section(const std::string& name = "backup.xrb") {
    CFileAccess reader;
    if (reader.Open(Container(name).c_str(), FileAccessRead) != ResultOk) return std::nullopt;
    std::optional<Bytes> bytes;
    if (reader.OpenSection(backup::XrbSectionFull) == ResultOk) {
      bytes.emplace(static_cast<size_t>(reader.GetSectionEnd() - reader.GetPosition()));
      EXPECT_EQ(reader.ReadBytes(static_cast<uint32_t>(bytes->size()), bytes->data()), 0u);
    }
    reader.Close();
    return bytes;
  }
  std::string Mode() const { return sim::DataOwnerStore(*device_).Contents().mode.name; }
  // Hands a cancel to the handler at the first status `accept` takes.
  void CancelAt(const std::function<bool(const DeTold&)>& accept, CDEHandlerVorSP*& handler) {
    sink_.onNotify = [&, accept](const DeTold& told) {
      if (handler != nullptr && accept(told)) handler->Cancel();
    };
  }

  std::optional<sim::Device> device_;
  CDeviceHandler deviceHandler_;
  backuptest::SyncSink sink_;
};

// The sub-items of an empty phone's section, each holding what the sequence
// writes alone.
Bytes EmptyPhoneSubItems() {
  ByteBuilder bytes;
  bytes.U32(0x1001).U32(0).U32(0x1008).U32(0);
  for (uint32_t id : {0x1002u, 0x1003u, 0x1005u, 0x1007u, 0x1004u, 0x1006u}) bytes.U32(id).U16(0xFFFF);
  return bytes.Get();
}

TEST_F(VorSPSequence, AnEmptyPhoneIsBackedUpWithEveryStatusAndPercentageInOrder) {
  Phone({});
  ASSERT_EQ(BackUp(), 0u);
  EXPECT_EQ(Percentages(DEOptionBackup), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 99, 99, 100}));
  EXPECT_EQ(Steps(), (std::vector<DeTold>{Status(0x1301), Status(0x1401), Status(0x101), Status(0x301)}));
  const Bytes expected = ByteBuilder().U16(2).String(u"2.0").Append(EmptyPhoneSubItems()).Get();
  EXPECT_EQ(Hex(Section()), Hex(expected));
  EXPECT_EQ(Mode(), sim::PhoneModeNormal);
}

// A small phone's whole section, byte for byte: the leading fields, one
// owner of two records (the UID repeated, the first marked as followed),
// no public files, one owner-data entry.
TEST_F(VorSPSequence, ASmallPhonesSectionHasItsGoldenBytes) {
  sim::PhoneDataOwner first = PhoneOwner("0x10", 1, {"C"}, "Pk");
  sim::PhoneDataOwner second = PhoneOwner("0x10", 2, {"C"}, "Pk");
  sim::DataOwnerStoreBuilder builder(*device_);
  builder.Owner(first).Owner(second).Archive("0x10", "8", "C", 3).Build();
  ASSERT_EQ(BackUp(), 0u);
  const Bytes archive = sim::ArchiveBytes(*device_, "0x10", "8", "C");
  ASSERT_EQ(archive.size(), 11u);
  ByteBuilder owners;
  owners.U32(0x1001).U32(1);
  // Each record's size reply value is the transfer data type its size reply
  // echoed.
  for (const auto& [type, replyValue, more] : {std::tuple{1u, 6u, uint8_t{1}}, std::tuple{2u, 3u, uint8_t{0}}}) {
    owners.String(u"0x10").U32(type).U32(replyValue).U32(0).String(u"Pk").U32(1).String(u"C").U32(0).U8(more);
  }
  ByteBuilder expected;
  expected.U16(2).String(u"2.0").Append(owners.Get()).U32(0x1008).U32(0);
  expected.U32(0x1002).U16(0).String(u"0x10").String(u"1").String(u"8").String(u"C").U64(archive.size());
  expected.Append(archive).U16(0xFFFF);
  for (uint32_t id : {0x1003u, 0x1005u, 0x1007u, 0x1004u, 0x1006u}) expected.U32(id).U16(0xFFFF);
  EXPECT_EQ(Hex(Section()), Hex(expected.Get()));
}

TEST_F(VorSPSequence, ACancelWhileOwnersAreWrittenDropsTheSectionAndSwitchesTheModeOffFirst) {
  Phone({PhoneOwner("0x10", 1, {"C"}, "A"), PhoneOwner("0x20", 1, {"C"}, "B")});
  CDEHandlerVorSP* running = nullptr;
  std::string modeAtCancel;
  sink_.onNotify = [&](const DeTold& told) {
    if (told.status == (DEOptionBackup | DEPhaseProgress) && told.value == 4) {
      modeAtCancel = Mode();
      running->Cancel();
    }
  };
  CDEHandlerVorSP handler;
  running = &handler;
  ASSERT_EQ(handler.Open(Container().c_str(), FileAccessCreate, &deviceHandler_, &sink_), 0u);
  handler.SetHeaderStrings(u"SN", u"ID", u"S3", u"S4", u"S5", 0x2000020);
  EXPECT_EQ(handler.Backup(DEOptionBackup, kFull, 0, 0, nullptr), ErrorCancelled);
  handler.Close();
  EXPECT_EQ(modeAtCancel, sim::PhoneModeBackup);
  EXPECT_EQ(Mode(), sim::PhoneModeNormal);
  EXPECT_EQ(Section(), std::nullopt);
  const std::vector<DeTold> steps = Steps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 2], Status(0x601, ErrorCancelled));
  EXPECT_EQ(steps.back(), Status(0x301));
}

// A cancel asked for before the run has set its busy event is lost: one
// before the backup starts, and one while the restore's connection is opened.
TEST_F(VorSPSequence, ACancelBeforeTheRunIsBusyIsLost) {
  Phone({});
  {
    CDEHandlerVorSP early;
    ASSERT_EQ(early.Open(Container().c_str(), FileAccessCreate, &deviceHandler_, &sink_), 0u);
    early.SetHeaderStrings(u"SN", u"ID", u"S3", u"S4", u"S5", 0x2000020);
    EXPECT_EQ(early.Cancel(), 0u);
    EXPECT_EQ(early.Backup(DEOptionBackup, kFull, 0, 0, nullptr), 0u);
    early.Close();
  }
  CDEHandlerVorSP* running = nullptr;
  sink_.onNotify = [&](const DeTold& told) {
    if (told.status == 0x1302) running->Cancel();
  };
  CDEHandlerVorSP handler;
  running = &handler;
  ASSERT_EQ(handler.Open(Container().c_str(), FileAccessRead, &deviceHandler_, &sink_), 0u);
  EXPECT_EQ(handler.Restore(DEOptionRestore, kFull, 0, 0, nullptr), 0u);
  handler.Close();
  EXPECT_EQ(Percentages(DEOptionRestore).back(), 100u);
}

struct FailureRow {
  const char* what;
  std::vector<sim::ConMLTaskFault> faults;
  uint32_t connectionCalls;  // 0: the connection holds
  uint32_t result;
  const char* modeAfter;
};

// The backup's failure table: the result, the closing statuses, no section
// left, and the phone's mode afterwards.
TEST_F(VorSPSequence, EachFailureOfTheBackupEndsWithItsResultAndItsMode) {
  const FailureRow rows[] = {
      {"the device information unreadable", {{"UpdateDeviceInfo", 0, 0, 0, 0, 1}}, 0, kNoReply,
       sim::PhoneModeNormal},
      {"the owner listing unreadable", {{"ListDataOwners", 0, 0, 0, 0, 1}}, 0, kNoReply, sim::PhoneModeNormal},
      {"backup mode unreadable", {{"SetBURMode", 0, 0, 0, 0, 1}}, 0, kNoReply, sim::PhoneModeNormal},
      {"the sizes unreadable", {{"GetDataSize", 0, 0, 0, 0, 1}}, 0, kNoReply, sim::PhoneModeNormal},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    sim::PhoneDataOwner owner = PhoneOwner("0x10", 3, {"C"}, "A", 3);
    owner.publicFiles = {"C:\\System\\Messages\\settings.dat"};
    Phone({owner}, row.faults);
    EXPECT_EQ(BackUp(), row.result);
    EXPECT_EQ(Mode(), row.modeAfter);
    const std::vector<DeTold> steps = Steps();
    ASSERT_GE(steps.size(), 2u);
    if (row.result != 0) {
      EXPECT_EQ(steps[steps.size() - 2], Status(0x601, row.result));
      EXPECT_EQ(Section(), std::nullopt);
    }
    EXPECT_EQ(steps.back(), Status(0x301));
  }
}

// The connection lost after each number of calls in turn, until a backup
// gets through: every earlier one fails and leaves no section behind.
TEST_F(VorSPSequence, AConnectionLostAtAnyCallLeavesNoSection) {
  sim::PhoneDataOwner owner = PhoneOwner("0x10", 3, {"C"}, "A", 3);
  owner.publicFiles = {"C:\\System\\Messages\\settings.dat"};
  sim::DataOwnerStoreBuilder(*device_).Owner(owner).Archive("0x10", "8", "C", 10).Build();
  uint32_t calls = 0;
  for (;; ++calls) {
    SCOPED_TRACE(calls);
    ASSERT_LT(calls, 200u);
    sim::FaultControl(*device_).LoseConnectionAfter(calls);
    const uint32_t result = BackUp();
    sim::FaultControl(*device_).Clear();
    sim::FaultControl(*device_).PlugIn();
    EXPECT_EQ(Steps().back(), Status(0x301));
    if (result == ResultOk) break;
    EXPECT_EQ(result, ErrorConnectionLost);
    EXPECT_EQ(Section(), std::nullopt);
  }
  EXPECT_GT(calls, 10u);
  EXPECT_NE(Section(), std::nullopt);
}

TEST_F(VorSPSequence, RestoreOptionsOtherThanTwoAreRefused) {
  Phone({});
  ASSERT_EQ(BackUp(), 0u);
  for (uint32_t options : {1u, 3u, 8u, 0u}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(RestoreFrom("backup.xrb", options), ErrorBadArgument);
    EXPECT_EQ(Steps(), (std::vector<DeTold>{Status(0x602, ErrorBadArgument), Status(0x302)}));
  }
  EXPECT_EQ(Run(false, 4), ErrorBadArgument);
}

// A file of format version 0 is refused once the phone has been asked what it
// is and which owners it has, before any owner is read or mode switched.
TEST_F(VorSPSequence, FormatVersionZeroIsRefusedAfterTheTwoTasks) {
  Phone({PhoneOwner("0x10", 1, {"C"}, "A")});
  backuptest::HandMadeContainer made({{backup::XrbSectionFull, ByteBuilder().U16(0).String(u"2.0").Get(),
                                       {{0x1001, ByteBuilder().U32(0).Get()}}, 0}});
  backuptest::WriteBytesTo(HostFile("old.xrb"), made.WithHeader({u"SN", u"ID", u"S3", u"S4", u"S5"}, 0x2000020));
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) { contents.received.clear(); });
  EXPECT_EQ(RestoreFrom("old.xrb"), ErrorBadBackupFile);
  std::vector<std::string> tasks;
  for (const auto& received : sim::DataOwnerStore(*device_).Contents().received) tasks.push_back(received.name);
  EXPECT_EQ(tasks, (std::vector<std::string>{"UpdateDeviceInfo", "ListDataOwners"}));
  EXPECT_EQ(Percentages(DEOptionRestore), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Steps(), (std::vector<DeTold>{Status(0x1302), Status(0x1402), Status(0x102),
                                          Status(0x602, ErrorBadBackupFile), Status(0x302)}));
}

TEST_F(VorSPSequence, ARestoreWhoseModeCannotBeSwitchedOnWritesNothingAndAsksForNoReboot) {
  sim::PhoneDataOwner owner = PhoneOwner("0x10", 1, {"C"}, "A", 0, false, true);
  sim::DataOwnerStoreBuilder(*device_).Owner(owner).Archive("0x10", "8", "C", 10).Build();
  ASSERT_EQ(BackUp(), 0u);
  Phone({owner}, {{"SetBURMode", 0, 0, 0, 0, 1}});
  EXPECT_EQ(RestoreFrom(), kNoReply);
  const sim::DataOwnerContents contents = sim::DataOwnerStore(*device_).Contents();
  EXPECT_EQ(contents.reboots, 0u);
  for (const auto& received : contents.received) EXPECT_NE(received.name, "SupplyData");
  EXPECT_EQ(Steps().back(), Status(0x302));
  EXPECT_EQ(Steps()[Steps().size() - 2], Status(0x602, kNoReply));
}

TEST_F(VorSPSequence, ACancelFoundBeforeTheRebootEndsTheRestoreAsCancelled) {
  sim::PhoneDataOwner owner = PhoneOwner("0x10", 1, {"C"}, "A", 0, false, true);
  sim::DataOwnerStoreBuilder(*device_).Owner(owner).Archive("0x10", "8", "C", 10).Build();
  ASSERT_EQ(BackUp(), 0u);
  CDEHandlerVorSP* running = nullptr;
  sink_.onNotify = [&](const DeTold& told) {
    if (told.status == (DEOptionRestore | DEPhaseProgress) && told.value == 99) running->Cancel();
  };
  CDEHandlerVorSP handler;
  running = &handler;
  ASSERT_EQ(handler.Open(Container().c_str(), FileAccessRead, &deviceHandler_, &sink_), 0u);
  EXPECT_EQ(handler.Restore(DEOptionRestore, kFull, 0, 0, nullptr), ErrorCancelled);
  handler.Close();
  EXPECT_EQ(sim::DataOwnerStore(*device_).Contents().reboots, 0u);
  EXPECT_EQ(Steps()[Steps().size() - 2], Status(0x602, ErrorCancelled));
}

struct ShareCase {
  const char* what;
  std::vector<uint64_t> fileSizes;  // public files on C of the owner
  uint64_t archive;                 // its data of type "6"; 0: none
  std::vector<uint32_t> start;      // the first percentages
};

// The file and data shares of the 94 points between 5 and 99: files that
// are all empty, or none beside owner data, move nothing between 5 and the
// end of the public files.
TEST_F(VorSPSequence, PercentagesFollowTheFileAndDataShares) {
  const ShareCase cases[] = {
      {"owner data and no public files", {}, 100, {0, 1, 2, 3, 4, 5, 5}},
      {"empty public files and no owner data", {0, 0}, 0, {0, 1, 2, 3, 4, 5, 5, 5, 99, 99}},
      {"public files alone", {100, 300}, 0, {0, 1, 2, 3, 4, 5, 28, 99, 99}},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::PhoneDataOwner owner = PhoneOwner("0x10", 3, {"C"}, "A", 3);
    for (size_t n = 0; n < c.fileSizes.size(); ++n) {
      const std::string name = "share" + std::to_string(n) + ".dat";
      std::filesystem::create_directories(device_->DriveFolder('C') / "Share");
      std::ofstream(device_->DriveFolder('C') / "Share" / name, std::ios::binary)
          << std::string(static_cast<size_t>(c.fileSizes[n]), 'x');
      owner.publicFiles.push_back("C:\\Share\\" + name);
    }
    sim::DataOwnerStoreBuilder builder(*device_);
    builder.Owner(owner);
    if (c.archive != 0) builder.Archive("0x10", "6", "C", c.archive);
    builder.Build();
    ASSERT_EQ(BackUp(), 0u);
    const std::vector<uint32_t> percentages = Percentages(DEOptionBackup);
    ASSERT_GE(percentages.size(), c.start.size());
    EXPECT_EQ(std::vector<uint32_t>(percentages.begin(), percentages.begin() + c.start.size()), c.start);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_EQ(std::vector<uint32_t>(percentages.end() - 2, percentages.end()), (std::vector<uint32_t>{99, 100}));
    std::filesystem::remove_all(device_->DriveFolder('C') / "Share");
  }
}

struct HostileCase {
  const char* what;
  Bytes leading;
  std::vector<std::pair<uint32_t, Bytes>> subItems;
};

// Damaged whole-device sections end the restore with ErrorBadSection before
// anything of the damaged part is supplied or written, and leave the phone
// in its normal mode.
TEST_F(VorSPSequence, DamagedSectionsEndTheRestoreWithoutSupplyingAnything) {
  const Bytes leading = ByteBuilder().U16(2).String(u"2.0").Get();
  const Bytes noOwners = ByteBuilder().U32(0).Get();
  const Bytes end = ByteBuilder().U16(0xFFFF).Get();
  const Bytes entryPastEnd =
      ByteBuilder().U16(0).String(u"0x10").String(u"1").String(u"8").String(u"C").U64(1u << 30).Get();
  const HostileCase cases[] = {
      {"a section too short for its version", ByteBuilder().U8(2).Get(), {}},
      {"a version string past the section", ByteBuilder().U16(2).U16(500).Get(), {}},
      {"an owner count past the sub-item", leading, {{0x1001, ByteBuilder().U32(0xFFFFFFFF).Get()}}},
      {"an owner entry past the sub-item", leading, {{0x1001, noOwners}, {0x1002, entryPastEnd}}},
      {"a public-file count past the sub-item", leading,
       {{0x1001, noOwners}, {0x1008, ByteBuilder().U32(9).Get()}, {0x1002, end}, {0x1003, end}, {0x1005, end},
        {0x1007, end}, {0x1004, end}, {0x1006, end}}},
  };
  Phone({PhoneOwner("0x10", 1, {"C"}, "A")});
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    backuptest::HandMadeContainer made({{backup::XrbSectionFull, c.leading, c.subItems, 0}});
    backuptest::WriteBytesTo(HostFile("hostile.xrb"),
                             made.WithHeader({u"SN", u"ID", u"S3", u"S4", u"S5"}, 0x2000020));
    sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) { contents.received.clear(); });
    EXPECT_EQ(RestoreFrom("hostile.xrb"), ErrorBadSection);
    for (const auto& received : sim::DataOwnerStore(*device_).Contents().received) {
      EXPECT_NE(received.name, "SupplyData");
    }
    EXPECT_EQ(Mode(), sim::PhoneModeNormal);
    EXPECT_EQ(Steps().back(), Status(0x302));
  }
}

// A phone not ready for each of the three attempts: the connected status
// still comes, then the failure; no section, no task.
TEST_F(VorSPSequence, APhoneNotReadyThreeTimesEndsTheBackupAfterItsConnectedStatus) {
  Phone({});
  sim::FaultControl(*device_).AnswerNotReady(4);
  platform::SetTimeDivisor(1000000);
  const uint32_t result = BackUp();
  platform::SetTimeDivisor(1);
  sim::FaultControl(*device_).Clear();
  EXPECT_EQ(result, ErrorDeviceNotReady);
  EXPECT_EQ(Steps(), (std::vector<DeTold>{Status(0x1301), Status(0x1401), Status(0x601, ErrorDeviceNotReady),
                                          Status(0x301)}));
  EXPECT_TRUE(sim::DataOwnerStore(*device_).Contents().received.empty());
  EXPECT_EQ(Section(), std::nullopt);
}

}  // namespace
