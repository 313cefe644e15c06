// The task-protocol smartphone handler's owner readiness, data sizes and
// owner-data backup against the simulated phone: the request documents,
// the readiness waits, which owners take part for a transfer data type,
// and the entries written into a sub-item, checked byte by byte.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "RuvBackup.h"
#include "backup/families/VorSPDataSupport.h"
#include "sim/phone/Faults.h"
#include "tests/backup/VorSPDataFixture.h"

namespace {

using backuptest::Bytes;
using backuptest::ByteBuilder;
using backuptest::PhoneOwner;
using backuptest::Plain;
using backuptest::Text;
using Owner = CDEHandlerVorSP::CSPDataOwner;

// Runs the handler's status, size and data-request steps and compares what three sides kept: the
// task documents the phone took, the owner records in the handler, and the bytes and events that
// came out. A test scripts the phone through Builder and hands it over with SetUpPhone before it
// calls the handler. BackUp asks for the statuses before the data, because the readiness found
// there decides who is requested at once and who is waited for. Expected sub-items end in 0xFFFF
// even without an entry, so a refused entry shows as a bare terminator.
constexpr uint64_t kMiB = 1 << 20;

class VorSPOwnerData : public backuptest::VorSPDataFixture {
 protected:
  // Finds the record by walking the chain of records that share one UID. The device must hold both
  // the UID and the Type, since the walk ends at a match and has no other end. The reference
  // points into the handler's own map and is good until that map changes.
  const Owner& Record(const std::u16string& uid, int32_t type) {
    const platform::BstrOwner key = Text(uid);
    const auto found = handler_.DeviceOwners().find(key.get());
    EXPECT_NE(found, handler_.DeviceOwners().end());
    const Owner* record = found->second.get();
    while (record->type != type) record = record->next.get();
    return *record;
  }
  // The UIDs the status polls asked for, in order.
  std::vector<std::string> PolledUids() const {
    // One request gives one text, the first UID in it. The all-owner task therefore counts once
    // however many owners it names, and a request that names nobody gives an empty text. The sums
    // such as 1 + 51 below rest on this.
    std::vector<std::string> uids;
    for (const std::string& request : RequestsOf("GetDataOwnerStatus")) {
      const size_t begin = request.find("<UID>");
      // The 5 is the length of the opening tag, so the cut starts at the first character of the
      // UID.
      uids.push_back(begin == std::string::npos ? "" : request.substr(begin + 5, request.find("</UID>") - begin - 5));
    }
    return uids;
  }
  // As the backup asks for them: the owners' statuses, then their data.
  Bytes BackUp(const char16_t* transferType, uint32_t& result) {
    // The result is not looked at, because a failed status task does not end a backup: the data
    // request that follows must cope with unknown statuses.
    handler_.GetDataOwnerStatus();
    const platform::BstrOwner type = Text(transferType);
    // The 30.0 is the share of the progress that this data type uses up. With two owners it moves
    // by 15 for each.
    return WrittenSubItem([&] { result = handler_.RequestAllData(type.get(), 30.0); });
  }
  std::vector<e2e::DeTold> Errors() { return sink_.Told(DEOptionBackup | DEPhaseError, 0); }
  // Cancels once the phone has taken `count` requests of `task`.
  std::thread CancelAfter(const std::string& task, size_t count) {
    // The thread watches the phone's record of requests, so the cancel comes while the handler is
    // still waiting or sending. After 30 seconds it cancels even if the count was not reached, so
    // a join does not hang on a count that never comes. It works on the fixture, so a test must
    // join it before it ends.
    return std::thread([this, task, count] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (RequestsOf(task).size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      handler_.Cancel();
    });
  }
};

TEST_F(VorSPOwnerData, StatusAndSizeTasksNameTheirOwnersInTheirOwnOrders) {
  // The archives are filed under the transfer data type that goes with the owner's Type in the
  // size task: 6 for Type 1 and 3 for Type 2. An archive under another number would not be
  // counted.
  SetUpPhone(Builder()
                 .Owner(PhoneOwner("0xA", 1, {"C", "F", "E"}, "Contacts"))
                 .Owner(PhoneOwner("0xB", 2, {"C"}))
                 .Owner(PhoneOwner("0xC", 0, {"C"}))
                 .Archive("0xA", "6", "C", 1000)
                 .Archive("0xA", "6", "E", 24)
                 .Archive("0xB", "3", "C", 77));
  EXPECT_EQ(handler_.GetDataSize(), 0u);
  // The status task puts the UID before the Type and the size task the Type before the UID. Whole
  // documents are compared so that a change of either order shows.
  EXPECT_EQ(RequestsOf("GetDataOwnerStatus"),
            std::vector<std::string>{"<GetDataOwnerStatus><DataOwners><SID><UID>0xA</UID><Type>1</Type></SID>"
                                     "<SID><UID>0xB</UID><Type>2</Type></SID></DataOwners></GetDataOwnerStatus>"});
  // F is no drive of the phone; an owner of Type 0 without files takes no part.
  EXPECT_EQ(RequestsOf("GetDataSize"),
            std::vector<std::string>{
                "<GetDataSize><DataOwners><SID><Type>1</Type><UID>0xA</UID><Drives><Drive><Name>C</Name></Drive>"
                "<Drive><Name>E</Name></Drive></Drives><TransferDataType>6</TransferDataType></SID><SID><Type>2"
                "</Type><UID>0xB</UID><Drives><Drive><Name>C</Name></Drive></Drives><TransferDataType>3"
                "</TransferDataType></SID></DataOwners></GetDataSize>"});
  // The sizes of the drives are added up: 1000 on C and 24 on E. They are those of the bare
  // archives, without the 8-byte length that a data request brings in front.
  EXPECT_EQ(Record(u"0xA", 1).dataSize, 1024u);
  EXPECT_EQ(Record(u"0xA", 1).sizeReplyValue, 6u);
  EXPECT_EQ(Record(u"0xB", 2).dataSize, 77u);
  EXPECT_EQ(Record(u"0xB", 2).sizeReplyValue, 3u);
  // The owner was named in neither task, so nothing was there to change its size from zero.
  EXPECT_EQ(Record(u"0xC", 0).dataSize, 0u);
}

TEST_F(VorSPOwnerData, UnreadyOwnersArePolledInTurnAndProgressStartsTheCountAgain) {
  // The all-owner status task takes one answer of each script.
  SetUpPhone(Builder()
                 .Owner(PhoneOwner("0xA", 1, {"C"}))
                 .Owner(PhoneOwner("0xB", 1, {"C"}))
                 .Readiness("0xA", 1000)
                 .Readiness("0xB", 3)
                 .Archive("0xB", "6", "C", 10));
  EXPECT_EQ(handler_.GetDataSize(), 0u);
  const std::vector<std::string> polled = PolledUids();
  // The all-owner task uses up the first of B's three unready answers. Three rounds over A and B
  // follow, in which B is unready twice and then ready, which makes 6 polls. Sizing B counts as
  // progress, so A gets a fresh count of 51 rather than what was left of the old one.
  ASSERT_EQ(polled.size(), 1u + 6u + 51u);
  EXPECT_EQ(std::vector<std::string>(polled.begin() + 1, polled.begin() + 7),
            (std::vector<std::string>{"0xA", "0xB", "0xA", "0xB", "0xA", "0xB"}));
  // After B is sized alone, A has 51 more polls without progress.
  EXPECT_EQ(std::count(polled.begin() + 7, polled.end(), "0xA"), 51);
  const std::vector<std::string> sized = RequestsOf("GetDataSize");
  ASSERT_EQ(sized.size(), 2u);
  // The combined size task goes out first even though no owner was ready, hence the empty list. B
  // is then sized in a task of its own as soon as it is ready.
  EXPECT_EQ(sized[0], "<GetDataSize><DataOwners/></GetDataSize>");
  EXPECT_NE(sized[1].find("<UID>0xB</UID>"), std::string::npos);
  EXPECT_EQ(Record(u"0xB", 1).dataSize, 10u);
  EXPECT_EQ(Record(u"0xA", 1).dataSize, 0u);
}

TEST_F(VorSPOwnerData, AnOwnerThatStaysUnreadyIsDroppedAfter51Polls) {
  SetUpPhone(Builder().Owner(PhoneOwner("0xA", 2, {"C"})).Readiness("0xA", 1000).Archive("0xA", "3", "C", 10));
  // Giving up on an owner is not a failure of the size step: the result stays 0 and the owner
  // counts with a size of 0.
  EXPECT_EQ(handler_.GetDataSize(), 0u);
  EXPECT_EQ(PolledUids().size(), 1u + 51u);
  // This one is the combined task. No second size task is sent for an owner that was dropped.
  EXPECT_EQ(RequestsOf("GetDataSize").size(), 1u);
  EXPECT_EQ(Record(u"0xA", 2).dataSize, 0u);
}

TEST_F(VorSPOwnerData, ATypeZeroOwnerAskedAloneIsNotNamedAndStaysAtZero) {
  SetUpPhone(Builder().Owner(PhoneOwner("0xA", 0, {"C"}, "", 1)));
  EXPECT_EQ(handler_.GetDataOwnerStatus(), 0u);
  // The all-owner task leaves a status of 2 here, so the 0 at the end of the test is a change and
  // not the value the record started with.
  EXPECT_EQ(Record(u"0xA", 0).dataOwnerStatus, 2u);
  const platform::BstrOwner uid = Text(u"0xA");
  const platform::BstrOwner zero = Text(u"0");
  EXPECT_EQ(handler_.GetDataOwnerStatusOne(uid.get(), zero.get()), 0u);
  EXPECT_EQ(RequestsOf("GetDataOwnerStatus").back(), "<GetDataOwnerStatus><DataOwners/></GetDataOwnerStatus>");
  // With nobody named in the request, no answer can bring a status back, and the record drops from
  // 2 to 0 although the call itself succeeds.
  EXPECT_EQ(Record(u"0xA", 0).dataOwnerStatus, 0u);
}

TEST_F(VorSPOwnerData, AFailedStatusTaskLeavesEveryOwnerToTheCombinedSizeTask) {
  SetUpPhone(Builder()
                 .Owner(PhoneOwner("0xA", 1, {"C"}))
                 .Owner(PhoneOwner("0xB", 2, {"C"}))
                 .Readiness("0xA", 5)
                 .Fault({"GetDataOwnerStatus", 0, 0, 404, 1, 0}));
  EXPECT_EQ(handler_.GetDataOwnerStatus(), 2u);
  EXPECT_EQ(Record(u"0xA", 1).dataOwnerStatus, 0u);
  // GetDataSize runs a status task of its own, so the fault is set once more to make that one fail
  // as well.
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) {
    contents.faults = {{"GetDataOwnerStatus", 0, 0, 404, 1, 0}};
  });
  EXPECT_EQ(handler_.GetDataSize(), 0u);
  const std::vector<std::string> sized = RequestsOf("GetDataSize");
  // A has five unready answers scripted, yet it is not waited for: without a status the handler
  // does not know that it is unready. Both owners go into the one combined task, and the two
  // status requests counted below are the failed all-owner ones, one for each call.
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_NE(sized[0].find("<UID>0xA</UID>"), std::string::npos);
  EXPECT_NE(sized[0].find("<UID>0xB</UID>"), std::string::npos);
  EXPECT_EQ(RequestsOf("GetDataOwnerStatus").size(), 2u);
}

TEST_F(VorSPOwnerData, ACancelEndsTheSizeStepsReadinessWait) {
  SetUpPhone(Builder().Owner(PhoneOwner("0xA", 1, {"C"})).Readiness("0xA", 1000));
  // Four requests are the all-owner task and three single polls, so the cancel comes well inside
  // the wait.
  std::thread cancel = CancelAfter("GetDataOwnerStatus", 4);
  EXPECT_EQ(handler_.GetDataSize(), 0u);
  cancel.join();
  // A wait that ran its full length would leave 1 + 51 = 52 requests. The size step reports 0 even
  // when cancelled, so the shorter count is the sign that the cancel was noticed.
  EXPECT_LT(PolledUids().size(), 52u);
}

TEST(VorSPReplyNumbers, TextsReadAsTheirNumbers) {
  struct Case {
    std::u16string text;
    int32_t integer;
    uint32_t size;
  };
  // The two readers differ on purpose-made edges. The signed one skips a leading space, stops at
  // the first character that is no digit and clamps to the 32-bit range, so 4294967295 reads as
  // 2147483647. The unsigned one keeps 4294967295, clamps larger numbers to it, and gives 0 for a
  // negative text and for the 17 with a space and a letter around it. The lowest integer is
  // written as a difference because 2147483648 does not fit an int.
  for (const Case& one : {Case{u"5000000000", 2147483647, 4294967295u}, Case{u"4294967295", 2147483647, 4294967295u},
                          Case{u" 17x", 17, 0}, Case{u"-3", -3, 0}, Case{u"", 0, 0}, Case{u"12", 12, 12},
                          Case{u"-99999999999", -2147483647 - 1, 0}}) {
    SCOPED_TRACE(std::string(one.text.begin(), one.text.end()));
    const platform::BstrOwner text = Text(one.text);
    EXPECT_EQ(backup::vorsp::IntegerOf(text.get()), one.integer);
    EXPECT_EQ(backup::vorsp::SaturatedUnsignedOf(text.get()), one.size);
  }
}

// Which owners take part, for transfer data types "2" to "9" in order: 'i'
// in, 'o' out.
TEST(VorSPOwnerExclusion, RecordsTakePartByTypeBitsFilesIncrementsAndPackage) {
  constexpr uint32_t kFiles = CDEHandlerVorSP::OwnerHasFilesBit0;
  constexpr uint32_t kInc = CDEHandlerVorSP::OwnerSupportsInc;
  struct Case {
    int32_t type;
    uint32_t options;
    bool package;
    const char* inOut;
  };
  // The two lowest bits of the Type choose the pattern, so 5 and 9 behave as 1, and 6 as 2. Bit
  // pattern 1 takes part for 6, pattern 2 for 3, and pattern 3 for neither. Increment support adds
  // 5 and 7 to the first and 2 and 4 to the second. Types 8 and 9 of transfer data need a package
  // name throughout. The files bit narrows the choice for Type 0 itself but not for 4 or 8. For
  // example, Type 1 with increments and a package reads oooiiiii, which is in for 5 to 9.
  const Case cases[] = {
      {1, 0, true, "ooooioii"},          {1, kInc, true, "oooiiiii"},      {1, 0, false, "ooooiooo"},
      {1, kFiles, true, "ooooioii"},     {2, 0, true, "oiooooii"},         {2, kInc, true, "iiioooii"},
      {2, kInc, false, "iiiooooo"},      {3, 0, true, "ooooooii"},         {3, kInc | kFiles, true, "ooooooii"},
      {0, kFiles, true, "ooooooii"},     {0, kFiles | kInc, true, "ooiioiii"}, {0, kFiles | kInc, false, "ooiioioo"},
      {0, CDEHandlerVorSP::OwnerHasFilesBit1, false, "oooooooo"},
      {0, 0, true, "iiiiiiii"},          {0, kInc, false, "iiiiiioo"},     {4, kFiles, true, "iiiiiiii"},
      {5, 0, true, "ooooioii"},          {5, kInc, true, "oooiiiii"},      {6, 0, true, "oiooooii"},
      {6, kInc, false, "iiiooooo"},      {7, kInc, true, "ooooooii"},      {8, kFiles, false, "iiiiiioo"},
      {9, 0, true, "ooooioii"},          {9, kInc, false, "oooiiioo"},
  };
  for (const Case& one : cases) {
    Owner record;
    record.type = one.type;
    record.options = one.options;
    if (one.package) record.packageName = Text(u"Package");
    for (char16_t transfer = u'2'; transfer <= u'9'; ++transfer) {
      SCOPED_TRACE(::testing::Message() << "Type " << one.type << " options " << one.options << " package "
                                        << one.package << " transfer " << static_cast<char>(transfer));
      const platform::BstrOwner type = Text(std::u16string(1, transfer));
      // The transfer character doubles as the index into the pattern: character 6 looks at
      // position 4.
      EXPECT_EQ(CDEHandlerVorSP::IsOwnerExcluded(type.get(), record), one.inOut[transfer - u'2'] == 'o');
    }
  }
}

TEST_F(VorSPOwnerData, AnEntryPerOwnerDriveHoldsWhatTheRequestBrought) {
  SetUpPhone(Builder()
                 .Owner(PhoneOwner("0xA", 1, {"C", "F", "E"}, "Contacts"))
                 .Owner(PhoneOwner("0xB", 2, {"C"}))
                 .Archive("0xA", "6", "C", 100)
                 .Archive("0xA", "6", "F", 50));
  uint32_t result = 1;
  const Bytes stored = BackUp(u"6", result);
  EXPECT_EQ(result, 0u);
  // F is no drive of the phone; E has no data and gives no entry; B takes no part for "6".
  ByteBuilder expected;
  Entry(expected, u"0xA", u"1", u"6", u"C", Archive("0xA", "6", "C")).U16(0xFFFF);
  EXPECT_EQ(stored, expected.Get());
  // Data is asked for drive by drive, unlike the size task, which lists an owner's drives
  // together. The empty drive E still costs a request, because its lack of data is known only from
  // the reply.
  EXPECT_EQ(RequestsOf("RequestData"),
            (std::vector<std::string>{
                "<RequestData><SID><Type>1</Type><UID>0xA</UID><Drives><Drive><Name>C</Name></Drive></Drives>"
                "<TransferDataType>6</TransferDataType></SID></RequestData>",
                "<RequestData><SID><Type>1</Type><UID>0xA</UID><Drives><Drive><Name>E</Name></Drive></Drives>"
                "<TransferDataType>6</TransferDataType></SID></RequestData>"}));
  EXPECT_TRUE(Errors().empty());
  // One progress status per owner, with its package name.
  const std::vector<e2e::DeTold> progress = sink_.Told(DEOptionBackup | DEPhaseProgress, 0);
  // The share of 30 is split evenly over the two owners. B moves it from 15 to 30 although it is
  // excluded from this data type, so the progress reaches its end whoever takes part.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].value, 15u);
  EXPECT_EQ(progress[0].text, "Contacts");
  EXPECT_EQ(progress[1].value, 30u);
}

TEST_F(VorSPOwnerData, PartsOfOneTaskAreAskedForByItsIdAndMakeOneEntry) {
  SetUpPhone(Builder().MaxObjectSize("300").Owner(PhoneOwner("0xB", 2, {"C"}, "Notes")).Archive("0xB", "8", "C", 700));
  uint32_t result = 1;
  const Bytes stored = BackUp(u"8", result);
  EXPECT_EQ(result, 0u);
  const std::vector<uint32_t> ids = TaskIdsOf("RequestData");
  // The phone holds 708 bytes for this archive, 8 of length and 700 of data. At no more than 300 a
  // part that takes three requests, and the repeated id ties the later two to the first.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], ids[0]);
  EXPECT_EQ(ids[2], ids[0]);
  ByteBuilder expected;
  Entry(expected, u"0xB", u"2", u"8", u"C", Archive("0xB", "8", "C")).U16(0xFFFF);
  EXPECT_EQ(stored, expected.Get());
  EXPECT_EQ(Archive("0xB", "8", "C").size(), 708u);
}

TEST_F(VorSPOwnerData, AFailedRequestStoresNoEntryAndIsReported) {
  struct Case {
    const char* what;
    sim::ConMLTaskFault fault;
    uint32_t result;
  };
  // A reply that cannot be decoded comes out as the plain HRESULT, not as one of the handler's own
  // codes, so it is cast to compare with the result.
  const uint32_t undecodable = static_cast<uint32_t>(E_INVALIDARG);
  for (const Case& one : {Case{"404 at once", {"RequestData", 0, 0, 404, 1, 0}, ErrorUnexpected},
                          Case{"500 for the second part", {"RequestData", 0, 0, 500, 1, 0, 1}, ErrorUnexpected},
                          Case{"a reply of no bytes", {"RequestData", 0, 0, 0, 0, 1}, undecodable}}) {
    SCOPED_TRACE(one.what);
    // The archive brings 1008 bytes, so at 300 a part the second request falls in the middle of
    // the series, with one part already gathered.
    SetUpPhone(Builder()
                   .MaxObjectSize("300")
                   .Owner(PhoneOwner("0xA", 1, {"C"}, "Contacts"))
                   .Archive("0xA", "6", "C", 1000)
                   .Fault(one.fault));
    uint32_t result = 0;
    // An entry is stored whole or not at all: the part that arrived before the 500 leaves no bytes
    // in the sub-item.
    EXPECT_EQ(BackUp(u"6", result), ByteBuilder().U16(0xFFFF).Get());
    EXPECT_EQ(result, one.result);
    const std::vector<e2e::DeTold> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value, one.result);
    EXPECT_EQ(errors[0].content, BackupFullBit);
    EXPECT_EQ(errors[0].text, "Contacts");
  }
}

TEST_F(VorSPOwnerData, ReadyOwnersAreFetchedWhileAnUnreadyOneWaitsAndIsReportedAtTheEnd) {
  SetUpPhone(Builder()
                 .Owner(PhoneOwner("0xA", 2, {"C"}, "Slow"))
                 .Owner(PhoneOwner("0xB", 2, {"C"}, "Quick"))
                 .Owner(PhoneOwner("0xC", 1, {"C"}, "Never"))
                 .Readiness("0xA", 1000)
                 .Readiness("0xC", 1000)
                 .Archive("0xA", "3", "C", 10)
                 .Archive("0xB", "3", "C", 20)
                 .Archive("0xC", "8", "C", 30));
  uint32_t result = 1;
  const Bytes stored = BackUp(u"3", result);
  EXPECT_EQ(result, 0u);
  ByteBuilder expected;
  Entry(expected, u"0xB", u"2", u"3", u"C", Archive("0xB", "3", "C")).U16(0xFFFF);
  EXPECT_EQ(stored, expected.Get());
  const std::vector<e2e::DeTold> errors = Errors();
  // Only Slow is reported. Never is just as unready, but as a Type 1 owner it takes no part for
  // data type 3, so nobody waits for it. The busy code goes to the sink and the call still returns
  // 0.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value, ErrorBusyRetry);
  EXPECT_EQ(errors[0].text, "Slow");
  // With no status known, the Type 1 owner is left out without a request.
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) {
    contents.faults = {{"GetDataOwnerStatus", 0, 0, 404, 1, 0}};
  });
  // Drops the report about Slow from the first run, which would otherwise be counted with those of
  // the second.
  sink_.Clear();
  uint32_t typeOne = 1;
  EXPECT_EQ(BackUp(u"8", typeOne), ByteBuilder().U16(0xFFFF).Get());
  EXPECT_EQ(typeOne, 0u);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].text, "Never");
  EXPECT_EQ(Errors()[0].value, ErrorBusyRetry);
  for (const std::string& request : RequestsOf("RequestData")) EXPECT_EQ(request.find("0xC"), std::string::npos);
  // The requests of both runs are counted: B for data type 3, then A and B for 8. The two Type 2
  // owners are asked even without a known status, and as they have no archive for 8 they add no
  // entry.
  EXPECT_EQ(RequestsOf("RequestData").size(), 3u);
}

TEST_F(VorSPOwnerData, EntriesAroundTheTransferChunkAreWhole) {
  // Taking off the 8-byte length makes the phone bring exactly 16 MiB, then one byte more. A copy
  // in pieces of 16 MiB ends on a full piece in the first case and needs a second piece of a
  // single byte in the next.
  for (const uint64_t brought : {16 * kMiB, 16 * kMiB + 1}) {
    SCOPED_TRACE(brought);
    SetUpPhone(Builder().Owner(PhoneOwner("0xA", 1, {"C"})).Archive("0xA", "6", "C", brought - 8));
    uint32_t result = 1;
    const Bytes stored = BackUp(u"6", result);
    EXPECT_EQ(result, 0u);
    ByteBuilder expected;
    Entry(expected, u"0xA", u"1", u"6", u"C", Archive("0xA", "6", "C")).U16(0xFFFF);
    ASSERT_EQ(stored.size(), expected.Size());
    EXPECT_TRUE(stored == expected.Get());
  }
}

TEST_F(VorSPOwnerData, ALostConnectionInsideAPartSeriesStoresNothing) {
  SetUpPhone(Builder().MaxObjectSize("300").Owner(PhoneOwner("0xA", 1, {"C"})).Archive("0xA", "6", "C", 1000));
  sim::FaultControl(*device_).LoseConnectionAfter(2);
  uint32_t result = 0;
  EXPECT_EQ(BackUp(u"6", result), ByteBuilder().U16(0xFFFF).Get());
  EXPECT_EQ(result, ErrorConnectionLost);
  // The fault belongs to the simulated device and not to this handler, so it is taken back before
  // the test ends.
  sim::FaultControl(*device_).Clear();
}

TEST_F(VorSPOwnerData, ACancelInTheReadinessWaitOrDuringARequestStoresNothingAndIsCancelled) {
  struct Case {
    const char* what;
    uint32_t notReady;
    const char* task;
    size_t requests;
  };
  for (const Case& one : {Case{"readiness wait", 1000, "GetDataOwnerStatus", 3},
                          Case{"part series", 0, "RequestData", 2}}) {
    SCOPED_TRACE(one.what);
    // The 100008 bytes need 334 parts of 300, so a cancel after the second request is far from the
    // end of the series. A readiness of 0 means that the owner is ready from the start.
    SetUpPhone(Builder()
                   .MaxObjectSize("300")
                   .Owner(PhoneOwner("0xA", 1, {"C"}))
                   .Readiness("0xA", one.notReady)
                   .Archive("0xA", "6", "C", 100000));
    std::thread cancel = CancelAfter(one.task, one.requests);
    uint32_t result = 0;
    EXPECT_EQ(BackUp(u"6", result), ByteBuilder().U16(0xFFFF).Get());
    cancel.join();
    // Unlike the size step, which returns 0 after a cancel, the data step passes it on as its
    // result.
    EXPECT_EQ(result, ErrorCancelled);
  }
}

TEST_F(VorSPOwnerData, ACopyThatCannotReadItsTemporaryFileTakesTheEntryBack) {
  backuptest::WriteBytesTo(HostFile("temporary.bin"), Bytes(100, 0x5A));
  backup::ContainerFile file;
  // The file is opened for writing alone, so the copy's first read of its 100 bytes is refused.
  ASSERT_EQ(file.Open(Container("temporary.bin").c_str(), GENERIC_WRITE, 0, OPEN_EXISTING), 0u);
  const platform::BstrOwner uid = Text(u"0xA");
  const platform::BstrOwner type = Text(u"1");
  const platform::BstrOwner transferType = Text(u"6");
  const platform::BstrOwner drive = Text(u"C");
  uint32_t result = 0;
  const Bytes stored = WrittenSubItem([&] {
    // This word stands for what the sub-item already held. Taking the entry back must cut off the
    // entry's own head and leave these two bytes in place.
    ASSERT_EQ(handler_.WriteWord(0x1234), 0u);
    result = handler_.CopyTempFileToBackup(uid.get(), type.get(), transferType.get(), drive.get(), file);
  });
  EXPECT_NE(result, 0u);
  EXPECT_EQ(stored, ByteBuilder().U16(0x1234).U16(0xFFFF).Get());
}

TEST_F(VorSPOwnerData, AFailedAppendToTheTemporaryFileStaysTheResultPastLaterOwners) {
  SetUpPhone(Builder()
                 .Owner(PhoneOwner("0xA", 2, {"C"}, "Large"))
                 .Owner(PhoneOwner("0xB", 2, {"C"}, "Small"))
                 .Archive("0xA", "3", "C", 300000)
                 .Archive("0xB", "3", "C", 100));
  // No file of the process may grow past 200 KB meanwhile: the first owner's
  // temporary file is refused its last parts.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  // The hard limit is kept, because a process without privileges may not raise it again and the
  // old soft limit has to come back. With the signal ignored, a write past the limit fails with an
  // error instead of ending the process.
  const rlimit limit{200000, previous.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  uint32_t result = 0;
  const Bytes stored = BackUp(u"3", result);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ByteBuilder expected;
  Entry(expected, u"0xB", u"2", u"3", u"C", Archive("0xB", "3", "C")).U16(0xFFFF);
  EXPECT_EQ(stored, expected.Get());
  // B's success does not reset the result: the first failure is kept, while the loop goes on and
  // stores B's entry.
  EXPECT_NE(result, 0u);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].text, "Large");
  EXPECT_EQ(Errors()[0].value, result);
}

TEST_F(VorSPOwnerData, APrivateHeapThatFailsStoresNoEntryAndStopsTheCall) {
  SetUpPhone(Builder().Owner(PhoneOwner("0xA", 1, {"C"}, "Contacts")).Archive("0xA", "6", "C", 100));
  // The handler takes over this heap. With a maximum of 4096 bytes it cannot grow, and the flag
  // makes a failed allocation raise an exception instead of returning null, so the handler must
  // turn that into its own error code.
  handler_.SetPrivateHeap(HeapCreate(HEAP_GENERATE_EXCEPTIONS, 0, 4096));
  uint32_t result = 0;
  EXPECT_EQ(BackUp(u"6", result), ByteBuilder().U16(0xFFFF).Get());
  EXPECT_EQ(result, ErrorOutOfMemory);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].value, ErrorOutOfMemory);
  // The mapped code must not be 0 either, or a caller that sees the mapped value would take the
  // failed backup for a success.
  EXPECT_NE(CDEHandlerBase::MapError(result), 0u);
}

}  // namespace
