// The task-protocol smartphone handler's owner-data restore against the
// simulated phone: the stored owners of sub-item 0x1001 and the ones offered
// to the device, entries supplied in chunks, the phone's refusals, the
// reboot, hostile sub-items, and a backup restored to the wiped phone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RuvBackup.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Wipe.h"
#include "tests/backup/VorSPDataFixture.h"

namespace {

using backuptest::Bytes;
using backuptest::ByteBuilder;
using backuptest::PhoneOwner;
using backuptest::Plain;
using backuptest::Text;
using Owner = CDEHandlerVorSP::CSPDataOwner;

// Feeds the handler sub-items that the tests write themselves and checks what reaches the phone.
// RestorePhone sets up the owners in restore mode, OpenForRestore gives the handler a container
// with the chosen sub-items, and RestoreReadOwners, RestoreSection or RebootIfRequired then runs.
// The outcome is read from the archives and requests on the phone and from the events in the sink,
// because RestoreSection returns 0 when single entries are refused. Owners the device lacks must
// be read from 0x1001 before an entry can name them. The round trip near the end uses a container
// written by the handler itself.
constexpr uint64_t kMiB = 1 << 20;

// One stored owner record as sub-item 0x1001 holds it.
struct StoredRecord {
  std::u16string uid;
  uint32_t type;
  uint32_t replyValue = 0;
  uint32_t options = 0;
  std::u16string package;
  std::vector<std::u16string> drives = {u"C"};
  std::vector<std::u16string> files;
};

// Fills in the values most tests do not care about: zero reply value and options, the single drive
// C and no files.
StoredRecord Stored(std::u16string uid, uint32_t type, std::u16string package = u"") {
  return {std::move(uid), type, 0, 0, std::move(package), {u"C"}, {}};
}

// Sub-item 0x1001 as the backup lays it out: the number of UIDs, then every
// record of each chain, the last of a chain with its more byte 0.
Bytes OwnersSubItem(const std::vector<std::vector<StoredRecord>>& chains) {
  ByteBuilder bytes;
  // The count is that of the chains and not of the records, so a UID with two records counts once.
  // A chain must not be empty, or the count would promise a record that is not there.
  bytes.U32(static_cast<uint32_t>(chains.size()));
  for (const auto& chain : chains) {
    for (size_t at = 0; at < chain.size(); ++at) {
      const StoredRecord& record = chain[at];
      bytes.String(record.uid).U32(record.type).U32(record.replyValue).U32(record.options).String(record.package);
      bytes.U32(static_cast<uint32_t>(record.drives.size()));
      for (const auto& drive : record.drives) bytes.String(drive);
      bytes.U32(static_cast<uint32_t>(record.files.size()));
      for (const auto& file : record.files) bytes.String(file);
      // A chain of two records writes 1 after the first and 0 after the second. The reader learns
      // the length of a chain from this byte alone, as no count is stored.
      bytes.U8(at + 1 < chain.size() ? 1 : 0);
    }
  }
  return bytes.Get();
}

// An archive as the phone sends it: its u64 length, then its bytes.
Bytes PhoneArchive(uint64_t length, uint8_t seed = 1) {
  ByteBuilder bytes;
  bytes.U64(length);
  Bytes data(static_cast<size_t>(length));
  // The factor 13 by itself would repeat after 256 bytes. The last term shifts the pattern by one
  // every 4099 bytes, so chunks that are swapped or sent twice do not look alike: the byte at 0 is
  // 1, at 1 it is 14, and at 4099 it is 41.
  for (size_t at = 0; at < data.size(); ++at) data[at] = static_cast<uint8_t>(at * 13 + seed + at / 4099);
  return bytes.Append(data).Get();
}

class VorSPOwnerRestore : public backuptest::VorSPDataFixture {
 protected:
  // The phone in restore mode with these owners, nothing stored on it.
  void RestorePhone(std::vector<sim::PhoneDataOwner> owners, const std::string& version = "2.0",
                    std::vector<sim::ConMLTaskFault> faults = {}) {
    sim::DataOwnerStoreBuilder builder = Builder();
    builder.ConMLVersion(version);
    for (auto& owner : owners) builder.Owner(std::move(owner));
    for (auto& fault : faults) builder.Fault(std::move(fault));
    SetUpPhone(builder, "restore");
  }
  // Gives the Types in the order of the chain, and an empty list for a UID the device map does not
  // hold. That makes an owner that was not offered easy to tell from one that was.
  std::vector<int32_t> DeviceTypes(const std::u16string& uid) {
    std::vector<int32_t> types;
    const platform::BstrOwner key = Text(uid);
    const auto found = handler_.DeviceOwners().find(key.get());
    if (found == handler_.DeviceOwners().end()) return types;
    for (const Owner* record = found->second.get(); record != nullptr; record = record->next.get()) {
      types.push_back(record->type);
    }
    return types;
  }
  // Keeps the values of one restore phase in the order they were told. The order matters, since
  // the error tests match it to the order of the entries.
  std::vector<uint32_t> Told(uint32_t phase) {
    std::vector<uint32_t> values;
    for (const e2e::DeTold& told : sink_.Told(DEOptionRestore | phase, 0)) values.push_back(told.value);
    return values;
  }
  // Counts requests and not entries: an entry sent in five chunks counts five times.
  size_t Supplies() const { return RequestsOf("SupplyData").size(); }
};

TEST_F(VorSPOwnerRestore, TheTestsOwnerWriterLaysOutSubItem0x1001) {
  // The other tests build their input with this writer, so it is held against bytes written out by
  // hand. Numbers are little-endian, and a string is a 16-bit count of characters followed by its
  // UTF-16 units without a closing zero.
  const Bytes written = OwnersSubItem({{{u"U", 1, 6, 0x9, u"P", {u"C", u"E"}, {u"f"}}, {u"U", 2, 3, 0, u"", {}, {}}}});
  const Bytes golden = {0x01, 0x00, 0x00, 0x00,                          // one UID
                        0x01, 0x00, 'U', 0x00,                           // UID
                        0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // Type, size reply value
                        0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 'P', 0x00,   // options, package
                        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 'C', 0x00, 0x01, 0x00, 'E', 0x00,  // drives
                        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'f', 0x00,   // public files
                        0x01,                                            // more
                        0x01, 0x00, 'U', 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // options, no package
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no drives, no files
                        0x00};
  EXPECT_EQ(written, golden);
}

TEST_F(VorSPOwnerRestore, StoredOwnersAreReadAndProgressIsToldEveryTenth) {
  RestorePhone({PhoneOwner("0x01", 1, {"C"})});
  std::vector<std::vector<StoredRecord>> chains;
  for (int at = 1; at <= 25; ++at) {
    // The digits are padded to two places so that the first UID becomes 0x01, the one the device
    // already has.
    const std::string uid = "0x" + std::string(at < 10 ? "0" : "") + std::to_string(at);
    chains.push_back({Stored(std::u16string(uid.begin(), uid.end()), 2)});
  }
  OpenForRestore({{0x1001, OwnersSubItem(chains)}});
  EXPECT_EQ(handler_.RestoreReadOwners(), 0u);
  EXPECT_EQ(handler_.StoredOwners().size(), 25u);
  // The device keeps its own record of 0x01; the others are offered.
  EXPECT_EQ(DeviceTypes(u"0x01"), std::vector<int32_t>{1});
  // One owner of the device and 24 offered ones make 25. The stored Type 2 record for 0x01 is not
  // added to the device's Type 1 record, so the two maps agree in size but not in that record.
  EXPECT_EQ(handler_.DeviceOwners().size(), 25u);
  const std::vector<uint32_t> progress = Told(DEPhaseProgress);
  // There are far fewer statuses than owners, and the value has to rise from one to the next.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_LT(progress[0], progress[1]);
  EXPECT_LT(progress[1], progress[2]);
}

TEST_F(VorSPOwnerRestore, AStoredChainIsOfferedWholeExceptJavaOwnersUnderVersionOne) {
  const std::vector<std::vector<StoredRecord>> chains = {
      {Stored(u"JAVA_Maps", 1, u"Maps"), Stored(u"JAVA_Maps", 2, u"Maps")}, {Stored(u"0xS", 3, u"Split")}};
  ByteBuilder entries;
  // The entry names the second record of the chain, so it can be restored only if the chain was
  // offered beyond its first record.
  Entry(entries, u"JAVA_Maps", u"2", u"3", u"C", PhoneArchive(40)).U16(0xFFFF);
  for (const std::string version : {"1.0", "2.0"}) {
    SCOPED_TRACE(version);
    // The device's own owner makes C an owner drive.
    RestorePhone({PhoneOwner("0x01", 1, {"C"})}, version);
    // The two rounds write containers of different names, so the second does not meet the file of
    // the first.
    OpenForRestore({{0x1001, OwnersSubItem(chains)}, {0x1006, entries.Get()}}, "in-" + version + ".xrb");
    EXPECT_EQ(handler_.RestoreReadOwners(), 0u);
    // A Type 3 owner the device lacks becomes a Type 1 and a Type 2 record.
    EXPECT_EQ(DeviceTypes(u"0xS"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(handler_.RestoreSection(0x1006), 0u);
    // Under 1.0 the Java owner was not offered, so its entry finds no record and is refused before
    // a supply request is sent. The section itself still ends with 0. The split owner 0xS is
    // offered under both versions.
    if (version == "1.0") {
      EXPECT_TRUE(DeviceTypes(u"JAVA_Maps").empty());
      EXPECT_EQ(Told(DEPhaseError), std::vector<uint32_t>{ErrorBadArgument});
      EXPECT_EQ(Supplies(), 0u);
    } else {
      EXPECT_EQ(DeviceTypes(u"JAVA_Maps"), (std::vector<int32_t>{1, 2}));
      EXPECT_TRUE(Told(DEPhaseError).empty());
      EXPECT_EQ(Archive("JAVA_Maps", "3", "C"), PhoneArchive(40));
    }
  }
}

TEST_F(VorSPOwnerRestore, ALargeEntryIsReadOnceInOrderAndToppedUpAfterEachPartialAnswer) {
  RestorePhone({PhoneOwner("0xB", 2, {"C"}, "Notes")});
  // Together with the 8-byte length the archive comes to exactly 40 MiB.
  const Bytes archive = PhoneArchive(40 * kMiB - 8);
  ByteBuilder entries;
  Entry(entries, u"0xB", u"2", u"3", u"C", archive).U16(0xFFFF);
  OpenForRestore({{0x1006, entries.Get()}});
  handler_.SetMaxObjectSize(static_cast<uint32_t>(10 * kMiB));
  EXPECT_EQ(handler_.RestoreSection(0x1006), 0u);
  // That is one request more than 40 / 10. The first and the last carry the same task id, so the
  // phone can join the chunks into one archive.
  EXPECT_EQ(Supplies(), 5u);
  EXPECT_EQ(TaskIdsOf("SupplyData").front(), TaskIdsOf("SupplyData").back());
  EXPECT_TRUE(Archive("0xB", "3", "C") == archive);
  // The package's status after the final 200, then the percentage.
  const std::vector<e2e::DeTold> progress = sink_.Told(DEOptionRestore | DEPhaseProgress, 0);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].value, 0u);
  EXPECT_EQ(progress[0].text, "Notes");
}

TEST_F(VorSPOwnerRestore, SmallEntriesGoInOneRequestAndATerminatorAloneSuppliesNothing) {
  RestorePhone({PhoneOwner("0xB", 2, {"C"})});
  ByteBuilder entries;
  Entry(entries, u"0xB", u"2", u"3", u"C", PhoneArchive(92)).U16(0xFFFF);
  // The sub-items are restored in another order than they are stored, so each must be found by its
  // id. A sub-item of just the terminator is valid and gives no error.
  OpenForRestore({{0x1006, entries.Get()}, {0x1004, ByteBuilder().U16(0xFFFF).Get()}});
  EXPECT_EQ(handler_.RestoreSection(0x1004), 0u);
  EXPECT_EQ(Supplies(), 0u);
  EXPECT_EQ(handler_.RestoreSection(0x1006), 0u);
  // The 100 bytes, 8 of length and 92 of data, fit one request.
  EXPECT_EQ(Supplies(), 1u);
  EXPECT_EQ(Archive("0xB", "3", "C"), PhoneArchive(92));
}

TEST_F(VorSPOwnerRestore, AFormatVersionOneBackupHasShortSizes) {
  RestorePhone({PhoneOwner("0xB", 2, {"C"})});
  const Bytes archive = PhoneArchive(30);
  ByteBuilder entries;
  // In this format the size of the entry takes 4 bytes, where the later one takes 8. The size is
  // 38 here: the 30 bytes and the length the phone put in front.
  entries.U16(0).String(u"0xB").String(u"2").String(u"3").String(u"C").U32(static_cast<uint32_t>(archive.size()));
  entries.Append(archive).U16(0xFFFF);
  OpenForRestore({{0x1006, entries.Get()}});
  // The version has to be in place before the section is read, because it decides how many bytes
  // are taken as the size. With the wrong width the first bytes of the archive would be read as
  // part of it.
  handler_.SetFormatVersion(1);
  EXPECT_EQ(handler_.RestoreSection(0x1006), 0u);
  EXPECT_EQ(Archive("0xB", "3", "C"), archive);
}

TEST_F(VorSPOwnerRestore, EntriesThePhoneCannotTakeAreSkippedAndReported) {
  RestorePhone({PhoneOwner("0xA", 1, {"C"}, "Contacts"), PhoneOwner("0xB", 2, {"C"}, "Notes")});
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) {
    contents.readiness = {{"0xA", 1000}};
  });
  ByteBuilder entries;
  Entry(entries, u"0xA", u"1", u"6", u"C", PhoneArchive(10));       // stays unready
  Entry(entries, u"0xB", u"5", u"6", u"C", PhoneArchive(10));       // no record of Type 5
  Entry(entries, u"0xZ", u"2", u"3", u"C", PhoneArchive(10));       // no such owner
  Entry(entries, u"0xB", u"2", u"3", u"F", PhoneArchive(10));       // no owner drive
  Entry(entries, u"0xB", u"2", u"3", u"C", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});  // past its end: 400
  Entry(entries, u"0xB", u"2", u"3", u"C", Bytes{9, 0, 0, 0, 0, 0, 0, 0, 1});  // short: 206 with nothing left
  Entry(entries, u"0xB", u"2", u"3", u"C", PhoneArchive(20)).U16(0xFFFF);
  OpenForRestore({{0x1006, entries.Get()}});
  // The wait for a Type 1 owner starts from a known status, so the all-owner task has to run first
  // and find 0xA unready.
  ASSERT_EQ(handler_.GetDataOwnerStatus(), 0u);
  EXPECT_EQ(handler_.RestoreSection(0x1006), 0u);
  // One error is told for each of the six bad entries, in their order. After each one the reader
  // must stand at the head of the next entry, or the good one at the end would be lost.
  EXPECT_EQ(Told(DEPhaseError), (std::vector<uint32_t>{ErrorBusyRetry, ErrorBadArgument, ErrorBadArgument,
                                                        ErrorBadArgument, ErrorUnexpected, ErrorUnexpected}));
  // One all-owner task and 50 single polls for 0xA, where the wait in a backup takes 51.
  EXPECT_EQ(RequestsOf("GetDataOwnerStatus").size(), 1u + 50u);
  // The first four entries are turned down by the handler itself. Two that the phone refuses and
  // the good one are sent.
  EXPECT_EQ(Supplies(), 3u);
  // The refusal's status reached the package name; the last entry is whole.
  const std::vector<e2e::DeTold> progress = sink_.Told(DEOptionRestore | DEPhaseProgress, 0);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0].value, 200u);
  EXPECT_EQ(progress[0].text, "Notes");
  EXPECT_EQ(Archive("0xB", "3", "C"), PhoneArchive(20));
}

TEST_F(VorSPOwnerRestore, ACancelInTheTypeOneWaitReadsNothingMore) {
  RestorePhone({PhoneOwner("0xA", 1, {"C"})});
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) {
    contents.readiness = {{"0xA", 1000}};
  });
  ByteBuilder entries;
  Entry(entries, u"0xA", u"1", u"6", u"C", PhoneArchive(10));
  // The second entry for the same owner shows where the cancel stops the work: had it been read,
  // it would have been reported too.
  Entry(entries, u"0xA", u"1", u"6", u"C", PhoneArchive(10)).U16(0xFFFF);
  OpenForRestore({{0x1004, entries.Get()}});
  ASSERT_EQ(handler_.GetDataOwnerStatus(), 0u);
  std::thread cancel([this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RequestsOf("GetDataOwnerStatus").size() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    handler_.Cancel();
  });
  // The cancel is told to the sink, while the section returns 0.
  EXPECT_EQ(handler_.RestoreSection(0x1004), 0u);
  cancel.join();
  EXPECT_EQ(Told(DEPhaseError), std::vector<uint32_t>{ErrorCancelled});
  // The full wait would leave 1 + 50 = 51 status requests.
  EXPECT_LT(RequestsOf("GetDataOwnerStatus").size(), 51u);
  EXPECT_EQ(Supplies(), 0u);
}

TEST_F(VorSPOwnerRestore, ALostConnectionInsideASupplyKeepsNothingHalfGathered) {
  RestorePhone({PhoneOwner("0xB", 2, {"C"})});
  ByteBuilder entries;
  Entry(entries, u"0xB", u"2", u"3", u"C", PhoneArchive(5000)).U16(0xFFFF);
  OpenForRestore({{0x1006, entries.Get()}});
  // The 5008 bytes need at least six requests of 1000, so the connection is lost while the phone
  // holds a part of the archive.
  handler_.SetMaxObjectSize(1000);
  sim::FaultControl(*device_).LoseConnectionAfter(2);
  EXPECT_EQ(handler_.RestoreSection(0x1006), 0u);
  // The lost connection is reported under the general code here, whereas the data step of a backup
  // returns ErrorConnectionLost.
  EXPECT_EQ(Told(DEPhaseError), std::vector<uint32_t>{ErrorUnexpected});
  EXPECT_TRUE(Archive("0xB", "3", "C").empty());
}

TEST_F(VorSPOwnerRestore, TheRebootIsAskedForOnceAndItsAnswerIsNotTheResult) {
  for (const uint32_t fault : {0u, 404u}) {
    SCOPED_TRACE(fault);
    std::vector<sim::ConMLTaskFault> faults;
    if (fault != 0) faults.push_back({"Reboot", 0, 0, fault, 1, 0});
    // Both owners ask for a reboot, so a handler that sent one request per owner would be caught
    // by the count of 1 below.
    RestorePhone({PhoneOwner("0xA", 1, {"C"}, "", 0, false, true), PhoneOwner("0xB", 2, {"C"}, "", 0, false, true)},
                 "2.0", faults);
    EXPECT_EQ(handler_.RebootIfRequired(), 0u);
    EXPECT_EQ(Told(DEPhaseRestart), std::vector<uint32_t>{0});
    EXPECT_EQ(RequestsOf("Reboot").size(), 1u);
    // With the 404 the phone does not restart, and still the call returned 0: the answer to the
    // reboot request is not passed on.
    EXPECT_EQ(sim::DataOwnerStore(*device_).Contents().reboots, fault == 0 ? 1u : 0u);
  }
  // No owner asks for a reboot here, so no request may be sent.
  RestorePhone({PhoneOwner("0xA", 1, {"C"})});
  EXPECT_EQ(handler_.RebootIfRequired(), 0u);
  EXPECT_TRUE(RequestsOf("Reboot").empty());
}

TEST_F(VorSPOwnerRestore, HostileSubItemsEndBeforeAnythingIsSupplied) {
  const Bytes wholeEntry = [] {
    ByteBuilder bytes;
    return Entry(bytes, u"0xB", u"2", u"3", u"C", PhoneArchive(10)).Get();
  }();
  struct Case {
    const char* what;
    uint32_t id;
    Bytes payload;
    // How many supply requests are sent before the damage is found. It is 1 where the entry is
    // whole and just the terminator after it is missing, because an entry is sent before the next
    // marker is read.
    size_t supplies;
  };
  // The counts and sizes promise far more than the payload holds, for example 500 characters with
  // none following or an entry of 2^40 bytes. They must be held against what is left of the
  // sub-item before memory is taken or bytes are read. The truncated entry lacks the last 3 of its
  // 18 archive bytes.
  const std::vector<Case> cases = {
      {"owner count of 2^32 - 1", 0x1001, ByteBuilder().U32(0xFFFFFFFF).Get(), 0},
      {"drive count of 2^32 - 1", 0x1001,
       ByteBuilder().U32(1).String(u"0xQ").U32(2).U32(0).U32(0).String(u"").U32(0xFFFFFFFF).Get(), 0},
      {"a more byte with nothing after it", 0x1001,
       ByteBuilder().U32(1).String(u"0xQ").U32(2).U32(0).U32(0).String(u"").U32(0).U32(0).U8(1).Get(), 0},
      {"a string past the end", 0x1001, ByteBuilder().U32(1).U16(500).Get(), 0},
      {"an entry size past the section", 0x1006,
       ByteBuilder().U16(0).String(u"0xB").String(u"2").String(u"3").String(u"C").U64(1ull << 40).Get(), 0},
      {"a truncated entry", 0x1006, Bytes(wholeEntry.begin(), wholeEntry.end() - 3), 0},
      {"a truncated head", 0x1006, ByteBuilder().U16(0).String(u"0xB").U16(9).Get(), 0},
      {"no terminator", 0x1006, wholeEntry, 1},
      {"no marker", 0x1006, Bytes{}, 0},
  };
  for (size_t at = 0; at < cases.size(); ++at) {
    const Case& one = cases[at];
    SCOPED_TRACE(one.what);
    RestorePhone({PhoneOwner("0xB", 2, {"C"})});
    // Another sub-item follows, so that the damage is not at the section's end.
    OpenForRestore({{one.id, one.payload}, {0x1007, ByteBuilder().U16(0xFFFF).Get()}},
                   "hostile-" + std::to_string(at) + ".xrb");
    // The owner list has a reader of its own; the entry sub-items share RestoreSection.
    const uint32_t result = one.id == 0x1001 ? handler_.RestoreReadOwners() : handler_.RestoreSection(one.id);
    EXPECT_EQ(result, ErrorBadSection);
    EXPECT_EQ(Told(DEPhaseError), std::vector<uint32_t>{ErrorBadSection});
    EXPECT_EQ(Supplies(), one.supplies);
    // Owners read before the damage was met are thrown away too, so no half-read list is left
    // behind.
    EXPECT_TRUE(handler_.StoredOwners().empty());
  }
}

TEST_F(VorSPOwnerRestore, ABackupOfEveryKindOfOwnerIsRestoredToTheWipedPhoneByteForByte) {
  // Sizes are those of what a request brings: the archive and its 8-byte length.
  struct Stored {
    const char* uid;
    const char* transferType;
    const char* drive;
    uint64_t brought;
  };
  // A size of 8 is an archive without content, which must still travel as an entry. The others lie
  // one byte below, at and one byte above 16 MiB, and 40 MiB takes several pieces of that size.
  // The transfer data types match the sub-items restored below.
  const Stored stored[] = {{"0xA", "8", "C", 8},           {"0xA", "6", "C", 9},
                           {"0xA", "6", "E", 16 * kMiB - 1}, {"0xB", "8", "C", 16 * kMiB},
                           {"0xB", "3", "C", 16 * kMiB + 1}, {"0xS", "6", "C", 40 * kMiB}};
  sim::DataOwnerStoreBuilder builder = Builder();
  builder.Owner(PhoneOwner("0xA", 1, {"C", "E"}, "Contacts"))
      .Owner(PhoneOwner("0xB", 2, {"C"}, "Notes"))
      .Owner(PhoneOwner("0xS", 3, {"C"}, "Messages"));
  for (const Stored& one : stored) builder.Archive(one.uid, one.transferType, one.drive, one.brought - 8);
  SetUpPhone(builder, "backup");
  // The archives are copied out now, because the wipe takes them from the phone.
  std::vector<Bytes> before;
  for (const Stored& one : stored) before.push_back(Archive(one.uid, one.transferType, one.drive));

  ASSERT_EQ(handler_.GetDataOwnerStatus(), 0u);
  ASSERT_EQ(handler_.BeginSection(backup::XrbSectionFull), 0u);
  const std::pair<uint32_t, const char16_t*> subItems[] = {{0x1002, u"8"}, {0x1004, u"6"}, {0x1006, u"3"}};
  for (const auto& [id, type] : subItems) {
    const platform::BstrOwner transferType = Text(type);
    ASSERT_EQ(handler_.BeginSubItem(id), 0u);
    EXPECT_EQ(handler_.RequestAllData(transferType.get(), 30.0), 0u);
    // RequestAllData writes the entries and leaves the sub-item open, so the terminator is added
    // here. Without it the restore would end in ErrorBadSection.
    ASSERT_EQ(handler_.WriteWord(0xFFFF), 0u);
    ASSERT_EQ(handler_.EndSubItem(), 0u);
  }
  ASSERT_EQ(handler_.CloseSection(), 0u);
  EXPECT_TRUE(sink_.Told(DEOptionBackup | DEPhaseError, 0).empty());

  sim::WipeContents(*device_);
  // Makes sure the phone is really empty, or the comparison at the end would pass on what was
  // there before.
  for (const Stored& one : stored) ASSERT_TRUE(Archive(one.uid, one.transferType, one.drive).empty());
  // Backup mode is left before restore mode is entered, and the container is then opened again for
  // reading.
  ASSERT_EQ(handler_.SetBackupMode(false), 0u);
  ASSERT_EQ(handler_.SetRestoreMode(true), 0u);
  Reopen(current_, FileAccessRead);
  ASSERT_EQ(handler_.OpenSection(backup::XrbSectionFull), 0u);
  // The test opens the section itself, so it must also hand the handler the length of the section
  // before sub-items are read.
  handler_.SetSectionLength(handler_.GetSectionLength());
  ASSERT_EQ(handler_.GetDataOwnerStatus(), 0u);
  for (const auto& [id, type] : subItems) EXPECT_EQ(handler_.RestoreSection(id), 0u);
  EXPECT_TRUE(Told(DEPhaseError).empty());
  for (size_t at = 0; at < std::size(stored); ++at) {
    SCOPED_TRACE(stored[at].brought);
    const Bytes after = Archive(stored[at].uid, stored[at].transferType, stored[at].drive);
    // The size is checked first, so a cut or missing archive shows its length before the contents
    // are compared.
    ASSERT_EQ(after.size(), stored[at].brought);
    EXPECT_TRUE(after == before[at]);
  }
}

TEST(VorSPByteArrays, ConcatenationKeepsOrderAndTwoEmptiesGiveNone) {
  // An empty input becomes a VT_EMPTY variant and not an array of no elements, so the cases with
  // an empty side test a variant without an array.
  auto array = [](const Bytes& bytes) {
    VARIANT value;
    VariantInit(&value);
    if (bytes.empty()) return value;
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(value.parray, &data);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
    SafeArrayUnaccessData(value.parray);
    return value;
  };
  auto bytesOf = [](const VARIANT& value) {
    // A value that is not a byte array reads as no bytes, so this helper cannot tell an empty
    // variant from other kinds. The type of the joined value is therefore checked separately.
    if (value.vt != (VT_ARRAY | VT_UI1)) return Bytes{};
    void* data = nullptr;
    SafeArrayAccessData(value.parray, &data);
    const auto* first = static_cast<const uint8_t*>(data);
    Bytes bytes(first, first + value.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(value.parray);
    return bytes;
  };
  struct Case {
    Bytes a;
    Bytes b;
  };
  for (const Case& one : {Case{{1, 2}, {3}}, Case{{}, {4, 5}}, Case{{6}, {}}, Case{{}, {}}}) {
    platform::VariantOwner a;
    platform::VariantOwner b;
    *a.Put() = array(one.a);
    *b.Put() = array(one.b);
    platform::VariantOwner joined;
    *joined.Put() = ConcatByteArrays(a.Get(), b.Get());
    Bytes expected = one.a;
    expected.insert(expected.end(), one.b.begin(), one.b.end());
    EXPECT_EQ(bytesOf(joined.Get()), expected);
    // Two empty inputs must give VT_EMPTY and not an array of length zero; with bytes on either
    // side the result must not be VT_EMPTY.
    EXPECT_EQ(joined.Get().vt == VT_EMPTY, expected.empty());
  }
}

}  // namespace
