// The task-protocol smartphone handler's device tasks against the simulated
// phone and over result documents of every shape: what the phone speaks,
// its data owners read into chains by UID, the owners that take part, and
// the backup and restore modes with their drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/backup/VorSPFixture.h"

namespace {

using Owner = CDEHandlerVorSP::CSPDataOwner;
using backuptest::Plain;
using backuptest::Text;
using backuptest::Texts;
using backuptest::VorSPTestHandler;

// A result document of the owner listing holding these "SID" elements.
platform::BstrOwner OwnerListing(const std::u16string& sids) {
  // Each listing has the same frame, a single task with status 200, so a test varies only the SID
  // elements inside DataOwners.
  return Text(u"<ConML><Status><Task><ID>1</ID><Status>200</Status><ListDataOwners><Results><DataOwners>" + sids +
              u"</DataOwners></Results></ListDataOwners></Task></Status></ConML>");
}

// One record's fields by value, without its link to the next, so that a whole chain compares as a
// vector and a difference in order, length or content shows up.
struct RecordSeen {
  int32_t type;
  // Flag bits, as the listings below bear out: 0x1 for RequiresBoot, 0x2 and 0x4 for a HasFiles of
  // 1 and 2 (3 sets both), and 0x18 for SupportsInc and DelayToPrepareData together.
  uint32_t options;
  std::vector<std::u16string> drives;
  std::u16string packageName;
  bool operator==(const RecordSeen&) const = default;
};

class VorSPDeviceTasks : public backuptest::VorSPFixture {
 protected:
  // The records of one UID's chain, in chain order; empty when it is not listed.
  std::vector<RecordSeen> Chain(const std::u16string& uid) const {
    // The map holds the first record of a UID and the others hang off next. The fields are copied,
    // so the result stays usable after another listing changes the chain.
    std::vector<RecordSeen> seen;
    const platform::BstrOwner key = Text(uid);
    const auto found = handler_.DeviceOwners().find(key.get());
    if (found == handler_.DeviceOwners().end()) return seen;
    for (const Owner* record = found->second.get(); record != nullptr; record = record->next.get()) {
      seen.push_back({record->type, record->options, Texts(record->drives), Plain(record->packageName.get())});
    }
    return seen;
  }
  std::vector<std::u16string> Uids() const {
    // The order is that of the handler's map, which need not be the order of the listing.
    std::vector<std::u16string> uids;
    for (const auto& [uid, record] : handler_.DeviceOwners()) uids.push_back(Plain(uid.get()));
    return uids;
  }
  // Hands the document straight to the reader, so no ListDataOwners request reaches the phone.
  // Records are added to those already held: after two calls the owners of both listings are
  // there. A failed ASSERT leaves only this helper, and the calling test goes on.
  void Read(const std::u16string& sids) {
    const platform::BstrOwner listing = OwnerListing(sids);
    ASSERT_EQ(handler_.ReadDataOwners(listing.get()), 0u);
  }
  // Read from the simulated phone rather than the handler, because SetBackupMode and
  // SetRestoreMode can return 0 without the phone having changed its mode.
  sim::PhoneBURMode Mode() const { return sim::DataOwnerStore(*device_).Contents().mode; }
};

TEST_F(VorSPDeviceTasks, DeviceInfoSendsTheHandlersVersionAndTakesThePhonesAnswers) {
  struct Case {
    const char* answer;
    uint32_t maxObjectSize;
  };
  // The answer is read as a decimal number after leading blanks and a sign, stopping at the first
  // other character, so "  +42 bytes" gives 42 and "no digits" gives 0. Up to 0x1000000 (16777216)
  // it is taken as it is; one more, 16777217, gives 0xFFFF00, and so does a number too large for
  // 32 bits. A negative number keeps its bit pattern: -5 is stored as 0xFFFFFFFB.
  const Case cases[] = {
      {"1000000", 1000000},          {"16777216", 0x1000000},  {"16777217", 0xFFFF00},
      {"99999999999", 0xFFFF00},     {"no digits", 0},         {"0", 0},
      {"  +42 bytes", 42},           {"-5", 0xFFFFFFFB},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.answer);
    sim::DataOwnerStoreBuilder(*device_).ConMLVersion("1.0").MaxObjectSize(one.answer).Build();
    EXPECT_EQ(handler_.UpdateDeviceInfo(), 0u);
    EXPECT_EQ(handler_.MaxObjectSize(), one.maxObjectSize);
    EXPECT_EQ(Plain(handler_.DeviceConMLVersion()), u"1.0");
    // Back to the value a handler has before any answer, so that the size from one case does not
    // carry over into the next call.
    handler_.SetMaxObjectSize(0x1000000);
  }
  // A single entry is expected after a loop of several calls, so this checks the wording of the
  // request and not how often it was sent.
  EXPECT_EQ(Requests(), std::vector<std::string>{
                            "<UpdateDeviceInfo><DeviceInfo><Version>2.0</Version><SupportedMethods><ListDataOwners/>"
                            "<SetBURMode/><GetDataSize/><RequestData/><SupplyData/></SupportedMethods>"
                            "<MaxObjectSize>1000000</MaxObjectSize></DeviceInfo></UpdateDeviceInfo>"});
}

// The phone's status comes back unchanged as the result. Both rounds use the same handler, so the
// second also shows that the first stored nothing.
TEST_F(VorSPDeviceTasks, DeviceInfoReturnsAFailedStatusAndReadsNothing) {
  for (const uint32_t status : {300u, 500u}) {
    SCOPED_TRACE(status);
    Phone({}, {{"UpdateDeviceInfo", 0, 0, status, 1, 0}});
    EXPECT_EQ(handler_.UpdateDeviceInfo(), status);
    // The pointer itself is compared: null means that no version was ever stored.
    EXPECT_EQ(handler_.DeviceConMLVersion(), nullptr);
    EXPECT_EQ(handler_.MaxObjectSize(), 0x1000000u);
  }
}

TEST_F(VorSPDeviceTasks, DeviceInfoResultsThatLackAnAnswerOrDoNotParse) {
  struct Case {
    const char16_t* results;
    uint32_t result;
    const char16_t* version;
  };
  // The version is taken before the size. Without a version the reader gives up with 0x80004005
  // (E_FAIL) and the size of 5 is not stored; without a size it fails the same way but keeps the
  // version 1.0. The unclosed Broken element spoils the whole document, so neither answer is taken
  // although both are present.
  const Case cases[] = {
      {u"<DeviceInfo><MaxObjectSize>5</MaxObjectSize></DeviceInfo>", 0x80004005, u""},
      {u"<DeviceInfo><Version>1.0</Version></DeviceInfo>", 0x80004005, u"1.0"},
      {u"<DeviceInfo><Version>1.0</Version><MaxObjectSize>5</MaxObjectSize></DeviceInfo><Broken>", 0x80400004, u""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(testing::Message() << platform::Utf16ToUtf8(one.results));
    // A new handler for each case, since a version stored by one case would still be there in the
    // next. It needs no phone, because ReadDeviceInfo works on the document alone.
    VorSPTestHandler reader;
    const platform::BstrOwner document =
        Text(u"<ConML><Status><Task><UpdateDeviceInfo><Results>" + std::u16string(one.results) +
             u"</Results></UpdateDeviceInfo></Task></Status></ConML>");
    EXPECT_EQ(reader.ReadDeviceInfo(document.get()), one.result);
    EXPECT_EQ(Plain(reader.DeviceConMLVersion()), one.version);
    EXPECT_EQ(reader.MaxObjectSize(), 0x1000000u);
  }
}

TEST_F(VorSPDeviceTasks, TheDefaultPhonesOwnersAreListedWithTheirDrivesAndOptions) {
  // The drives must be known before OwnerDrives is checked, because it keeps only the owners'
  // drives that are also device drives.
  handler_.BuildDeviceDrives(true);
  ASSERT_EQ(Texts(handler_.DeviceDrives()), (std::vector<std::u16string>{u"C", u"E"}));
  EXPECT_EQ(handler_.ListDataOwners(), 0u);
  EXPECT_EQ(Requests(), std::vector<std::string>{"<ListDataOwners/>"});
  EXPECT_EQ(Uids(), (std::vector<std::u16string>{u"0x10005903", u"0x101F8599", u"0x10202BE9", u"0x10207A01",
                                                  u"JAVA_QuenorMaps"}));
  EXPECT_EQ(Chain(u"0x10005903"), (std::vector<RecordSeen>{{1, 0, {u"C"}, u"Contacts"}}));
  // A Type 3 owner is two records: Type 1, then Type 2, alike otherwise.
  EXPECT_EQ(Chain(u"0x101F8599"), (std::vector<RecordSeen>{{1, 0x7, {u"C", u"E"}, u"Messages"},
                                                             {2, 0x7, {u"C", u"E"}, u"Messages"}}));
  // The flag 0x2 is what lets this Type 0 owner take part; see the selection test below.
  EXPECT_EQ(Chain(u"0x10202BE9"), (std::vector<RecordSeen>{{0, 0x2, {u"C", u"E"}, u""}}));
  EXPECT_EQ(Chain(u"0x10207A01"), (std::vector<RecordSeen>{{1, 0, {u"F"}, u"M\u00FAsica"}}));
  // F is named by an owner but is none of the phone's drives.
  EXPECT_EQ(Texts(handler_.OwnerDrives()), (std::vector<std::u16string>{u"C", u"E"}));
}

// A failed task and an earlier cancel both end the listing with 0, so a caller can tell them from
// success only by the empty owner map.
TEST_F(VorSPDeviceTasks, ListingEndsWithoutOwnersWhenTheTaskFailsOrACancelCameFirst) {
  Phone({{"0x1", 1, {"C"}, ""}}, {{"ListDataOwners", 0, 0, 500, 1, 0}});
  EXPECT_EQ(handler_.ListDataOwners(), 0u);
  EXPECT_TRUE(handler_.DeviceOwners().empty());

  ASSERT_EQ(handler_.Cancel(), 0u);
  EXPECT_EQ(handler_.ListDataOwners(), 0u);
  EXPECT_TRUE(handler_.DeviceOwners().empty());
  // Only the first listing is here: after Cancel the second returned before sending anything.
  EXPECT_EQ(Received(), std::vector<std::string>{"task ListDataOwners"});

  // The reader does not look at the cancel. It still tries the document and reports that it does
  // not parse.
  const platform::BstrOwner notXml = Text(u"<ConML><Status>");
  EXPECT_EQ(handler_.ReadDataOwners(notXml.get()), 0x80400004u);
}

TEST_F(VorSPDeviceTasks, RecordsOfOneUidAreChainedAndNoneIsLost) {
  struct Case {
    const char* what;
    std::u16string sids;
    std::vector<std::u16string> uids;
    // Types along the chain of UID A only; other UIDs are checked through the uids field.
    std::vector<int32_t> chainOfA;
  };
  // A later record goes in right after the head, not at the end: 1, then 5, then 6 gives 1, 6, 5.
  // Type 3 becomes 1 with a copy of Type 2 behind it, so a following 5 lands between the halves:
  // 1, 5, 2. In the late split the chain is 5, 7 when the third SID is put in after the 5; its
  // Type then turns it into 1, 2, and the copy must not take the 7 along, which gives 5, 1, 2, 7.
  const Case cases[] = {
      {"listed twice", u"<SID><Type>1</Type><UID>A</UID></SID><SID><Type>5</Type><UID>A</UID></SID>", {u"A"}, {1, 5}},
      {"listed three times, each later one right after the first",
       u"<SID><Type>1</Type><UID>A</UID></SID><SID><Type>5</Type><UID>A</UID></SID>"
       u"<SID><Type>6</Type><UID>A</UID></SID>",
       {u"A"},
       {1, 6, 5}},
      {"a split UID listed again keeps both halves",
       u"<SID><Type>3</Type><UID>A</UID></SID><SID><Type>5</Type><UID>A</UID></SID>", {u"A"}, {1, 5, 2}},
      {"a split of a later listing copies the record alone",
       u"<SID><Type>5</Type><UID>A</UID></SID><SID><Type>7</Type><UID>A</UID></SID>"
       u"<SID><UID>A</UID><Type>3</Type></SID>",
       {u"A"},
       {5, 1, 2, 7}},
      {"a SID without UID is dropped", u"<SID><Type>1</Type><Drives><Drive><Name>C</Name></Drive></Drives></SID>",
       {},
       {}},
      {"a second UID of one SID is passed over", u"<SID><UID>A</UID><Type>4</Type><UID>B</UID></SID>", {u"A"}, {4}},
      {"a second UID naming the same owner is passed over", u"<SID><UID>A</UID><UID>A</UID></SID>", {u"A"}, {-1}},
      {"UIDs differing only in case", u"<SID><UID>A</UID></SID><SID><UID>a</UID></SID>", {u"A", u"a"}, {-1}},
      {"no Type is -1, a Type without digits 0", u"<SID><UID>A</UID></SID><SID><UID>A</UID><Type>x</Type></SID>",
       {u"A"},
       {-1, 0}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    // Listings add to the records already held, so a shared handler would chain the A of one case
    // to the A of the next.
    VorSPTestHandler reader;
    const platform::BstrOwner listing = OwnerListing(one.sids);
    ASSERT_EQ(reader.ReadDataOwners(listing.get()), 0u);
    std::vector<std::u16string> uids;
    for (const auto& [uid, record] : reader.DeviceOwners()) uids.push_back(Plain(uid.get()));
    EXPECT_EQ(uids, one.uids);
    std::vector<int32_t> types;
    const platform::BstrOwner key = Text(u"A");
    // When A is not listed, types stays empty, which is what the case without a UID expects.
    if (const auto found = reader.DeviceOwners().find(key.get()); found != reader.DeviceOwners().end()) {
      for (const Owner* record = found->second.get(); record != nullptr; record = record->next.get()) {
        types.push_back(record->type);
      }
    }
    EXPECT_EQ(types, one.chainOfA);
  }
}

TEST_F(VorSPDeviceTasks, TheChildrenOfAnOwnerFillItsRecord) {
  // Set by hand, as no phone is asked here; the OwnerDrives check at the end depends on these two
  // letters.
  handler_.SetDeviceDrives({u"C", u"E"});
  Read(u"<SID><Type>3</Type><Unknown>9</Unknown><UID>A</UID><Drives><Drive><Name>C</Name></Drive>"
       u"<Drive><Name>E</Name></Drive></Drives><BUROptions><RequiresBoot/><HasFiles>3</HasFiles></BUROptions></SID>"
       u"<SID><UID>B</UID><Type>1</Type><PackageInfo><Name>first</Name><Other>x</Other><Name>M\u00C3\u00BAsica</Name>"
       u"</PackageInfo><BUROptions><HasFiles>2</HasFiles><SupportsInc/><DelayToPrepareData/></BUROptions>"
       u"<Drives><Drive><Name>c</Name></Drive><Drive><Name>E</Name></Drive><Drive><Name>C</Name></Drive></Drives>"
       u"</SID>"
       u"<SID><UID>D</UID><BUROptions><RequiresBoot/></BUROptions>"
       u"<BUROptions><HasFiles>1</HasFiles></BUROptions></SID>");
  // Type comes first in this SID, before the UID, drives and options, yet both halves have them
  // all, so the order of the children does not matter. The options are 0x1 for RequiresBoot plus
  // 0x6 for HasFiles 3.
  EXPECT_EQ(Chain(u"A"), (std::vector<RecordSeen>{{1, 0x7, {u"C", u"E"}, u""}, {2, 0x7, {u"C", u"E"}, u""}}));
  // The options are 0x4 for HasFiles 2 plus 0x18 for the other two flags. The last Name in
  // PackageInfo wins over "first", and its characters C3 BA are decoded as UTF-8 into U+00FA. A
  // record keeps its drives as sent, with "c" and "C" side by side.
  EXPECT_EQ(Chain(u"B"), (std::vector<RecordSeen>{{1, 0x1C, {u"c", u"E", u"C"}, u"M\u00FAsica"}}));
  // A later BUROptions element starts the flags afresh.
  EXPECT_EQ(Chain(u"D"), (std::vector<RecordSeen>{{-1, 0x2, {}, u""}}));
  // Only the phone's drives, each once, as first named; "c" is not "C".
  EXPECT_EQ(Texts(handler_.OwnerDrives()), (std::vector<std::u16string>{u"C", u"E"}));
}

TEST_F(VorSPDeviceTasks, AnOwnerTakesPartWithADriveATypeUpToNineAndFilesForTypeZero) {
  struct Case {
    int32_t type;
    uint32_t options;
    bool hasDrive;
    bool selected;
  };
  // Type must be 0 to 9 and the record must have a drive. Type 0 also needs a file flag, 0x2 or
  // 0x4; 0x19 holds just the other three flags and is refused. A missing Type, -1, is refused
  // whatever the options, and so is a Type 1 record with all of 0x7 but no drive.
  const Case cases[] = {
      {1, 0, true, true},    {9, 0, true, true},   {10, 0, true, false}, {-1, 0x7, true, false},
      {0, 0, true, false},   {0, 0x2, true, true}, {0, 0x4, true, true}, {0, 0x19, true, false},
      {1, 0x7, false, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(testing::Message() << "type " << one.type << " options " << one.options);
    Owner record;
    record.type = one.type;
    record.options = one.options;
    if (one.hasDrive) record.AddDrive(Text(u"C").get());
    EXPECT_EQ(handler_.IsOwnerSelected(record), one.selected);
  }
}

TEST_F(VorSPDeviceTasks, BackupModeNamesTheSelectedOwnersDrivesThatThePhoneHas) {
  // Two letters that differ only in case count as two drives, which lets the test follow each one
  // separately.
  handler_.SetDeviceDrives({u"C", u"c"});
  Read(u"<SID><UID>A</UID><Type>1</Type><Drives><Drive><Name>C</Name></Drive></Drives></SID>"
       u"<SID><UID>B</UID><Type>1</Type><Drives><Drive><Name>C</Name></Drive><Drive><Name>E</Name></Drive>"
       u"</Drives></SID>"
       u"<SID><UID>N</UID><Type>0</Type><Drives><Drive><Name>c</Name></Drive></Drives></SID>");
  // A and B both name C, which is listed once. B's E is not a drive of the phone, and N, of Type 0
  // without files, is not selected, so its c is missing.
  EXPECT_EQ(Texts(handler_.BackupDrives()), std::vector<std::u16string>{u"C"});
  // L joins the owners read above, and being of Type 2 it is selected, so c now follows C.
  Read(u"<SID><UID>L</UID><Type>2</Type><Drives><Drive><Name>c</Name></Drive></Drives></SID>");
  EXPECT_EQ(Texts(handler_.BackupDrives()), (std::vector<std::u16string>{u"C", u"c"}));

  EXPECT_EQ(handler_.SetBackupMode(true), 0u);
  EXPECT_EQ(Mode().name, "backup");
  EXPECT_EQ(Mode().drives, (std::vector<std::string>{"C", "c"}));
  // Leaving backup mode names the same drives again; the requests below differ only in PartialType
  // and IncType.
  EXPECT_EQ(handler_.SetBackupMode(false), 0u);
  EXPECT_EQ(Mode().name, "normal");
  EXPECT_EQ(handler_.SetRestoreMode(true), 0u);
  EXPECT_EQ(Mode().name, "restore");
  // The restore request has no Drives element, and the phone does not keep the drives of the
  // earlier backup mode.
  EXPECT_TRUE(Mode().drives.empty());
  EXPECT_EQ(handler_.SetRestoreMode(false), 0u);
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            "<SetBURMode><Drives><Drive><Name>C</Name></Drive><Drive><Name>c</Name></Drive></Drives>"
                            "<PartialType>2</PartialType><IncType>100</IncType></SetBURMode>",
                            "<SetBURMode><Drives><Drive><Name>C</Name></Drive><Drive><Name>c</Name></Drive></Drives>"
                            "<PartialType>1</PartialType><IncType>0</IncType></SetBURMode>",
                            "<SetBURMode><PartialType>4</PartialType><IncType>100</IncType></SetBURMode>",
                            "<SetBURMode><PartialType>1</PartialType><IncType>0</IncType></SetBURMode>"}));
}

// With no selected owner the Drives element is left out altogether rather than sent empty.
TEST_F(VorSPDeviceTasks, BackupModeWithoutSelectedOwnersSendsNoDrives) {
  handler_.SetDeviceDrives({u"C"});
  Read(u"<SID><UID>N</UID><Type>0</Type><Drives><Drive><Name>C</Name></Drive></Drives></SID>");
  EXPECT_EQ(handler_.SetBackupMode(true), 0u);
  EXPECT_EQ(Requests(),
            std::vector<std::string>{"<SetBURMode><PartialType>2</PartialType><IncType>100</IncType></SetBURMode>"});
}

// SetRestoreMode reports only whether the exchange worked. A status of 500 inside the answer still
// gives 0 while the phone stays in normal mode.
TEST_F(VorSPDeviceTasks, AModeAnswerOfAnyStatusIsZeroAndAFailedExchangeIsTheFailure) {
  Phone({}, {{"SetBURMode", 0, 0, 500, 1, 0}});
  EXPECT_EQ(handler_.SetRestoreMode(true), 0u);
  EXPECT_EQ(Mode().name, "normal");
  device_->Update([](sim::DeviceDescription& description) { description.faults.loseConnectionAfter = 0; });
  EXPECT_EQ(handler_.SetRestoreMode(true), ErrorConnectionLost);
  // The fault stays with the simulated phone until it is replaced, so it is lifted before the
  // fixture is torn down.
  device_->Update([](sim::DeviceDescription& description) { description.faults = {}; });
}

TEST_F(VorSPDeviceTasks, AModeSwitchAnsweredAfterPollsKeepsItsDrives) {
  // The 2 makes the phone answer only after two status polls, which are the two "status" entries
  // expected below.
  Phone({}, {{"SetBURMode", 2, 0, 0, 0, 0}});
  handler_.SetDeviceDrives({u"E"});
  Read(u"<SID><UID>A</UID><Type>1</Type><Drives><Drive><Name>E</Name></Drive></Drives></SID>");
  EXPECT_EQ(handler_.SetBackupMode(true), 0u);
  EXPECT_EQ(Mode().name, "backup");
  EXPECT_EQ(Mode().drives, std::vector<std::string>{"E"});
  EXPECT_EQ(Received(), (std::vector<std::string>{"task SetBURMode", "status", "status"}));
}

// Once SendCancel has gone out, the mode calls return 0 without sending a request, even those that
// would switch back to normal.
TEST_F(VorSPDeviceTasks, AfterTheCancelDocumentNoModeIsSwitched) {
  EXPECT_EQ(handler_.SetBackupMode(true), 0u);
  EXPECT_EQ(Mode().name, "backup");
  EXPECT_EQ(handler_.SendCancel(), 0u);
  // The phone itself leaves its mode on the cancel document.
  EXPECT_EQ(Mode().name, "normal");
  EXPECT_EQ(handler_.SetBackupMode(false), 0u);
  EXPECT_EQ(handler_.SetRestoreMode(true), 0u);
  EXPECT_EQ(handler_.SetRestoreMode(false), 0u);
  // None of the three calls after the cancel shows up here, which is the only sign that they did
  // nothing.
  EXPECT_EQ(Received(), (std::vector<std::string>{"task SetBURMode", "cancel"}));
}

}  // namespace
