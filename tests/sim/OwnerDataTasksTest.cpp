// The task-protocol smartphone's owner-data tasks as the phone answers the
// codec's messages: readiness scripts, sizes, archives sent in parts and
// gathered back per task, the mode each data task needs, its faults, the
// reboot count and the wipe.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/SimFixture.h"
#include "sim/conml/ConMLMessages.h"
#include "sim/phone/ConMLExchange.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/OwnerArchives.h"
#include "sim/phone/Wipe.h"

namespace simtest {
namespace {

using sim::conml::Bytes;

// Names the same owner, type 6 and drive C under which most tests store their archive. Requests
// and supplies both use it, so changing one of these values here means changing the Archive calls
// and ArchiveBytes checks too.
constexpr char16_t kContactsSid[] =
    u"<SID><Type>1</Type><UID>0x10005903</UID><Drives><Drive><Name>C</Name></Drive></Drives>"
    u"<TransferDataType>6</TransferDataType></SID>";

std::u16string RequestDataTask() { return std::u16string(u"<RequestData>") + kContactsSid + u"</RequestData>"; }

// Reads the little-endian length that stands before an archive's content. The bytes E8 03 followed
// by zeros give 0x3E8, which is 1000. The length leaves out the prefix itself, and the function
// does not compare it with the bytes that follow.
std::optional<uint32_t> LengthOf(const Bytes& archive) {
  // A prefix that has not arrived whole has no length yet, which is different from a length of 0.
  if (archive.size() < sim::kArchiveLengthBytes) return std::nullopt;
  uint64_t length = 0;
  for (size_t at = 0; at < sim::kArchiveLengthBytes; ++at) length |= uint64_t{archive[at]} << (8 * at);
  return static_cast<uint32_t>(length);
}

// Sends each request through the real encoder, the phone's answering code and the decoder, so a
// test sees a reply as a client would. A test describes its phone with Phone, stores it with
// Build, and then calls Task or Supply; state is read back from the store through Contents.
class OwnerDataTasks : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_.emplace(sim::DeviceBuilder("VORB-DATA", sim::TaskProtocolDeviceType).Build());
  }

  // Two owners; `mode` is set once the store is built.
  sim::DataOwnerStoreBuilder Phone(const char* mode) {
    // Only remembered here. The returned builder does not carry the mode, so a test has to go
    // through the fixture's Build for it to take effect.
    mode_ = mode;
    sim::DataOwnerStoreBuilder builder(*device_);
    builder.Owner({"0x10005903", 1, {"C", "E"}, "Contacts", false, 0, false, false});
    builder.Owner({"0x101F4CD0", 2, {"C"}, "", false, 0, false, false});
    return builder;
  }
  void Build(const sim::DataOwnerStoreBuilder& builder) {
    builder.Build();
    // Set after the builder has written the store, since the update works on contents that are
    // already there. Building again within a test starts afresh: archives of an earlier build are
    // gone.
    sim::DataOwnerStore(*device_).Update([&](sim::DataOwnerContents& contents) { contents.mode.name = mode_; });
  }

  sim::conml::Message Exchange(const Bytes& request) {
    sim::TypedExchange exchange{*device_, sim::TaskProtocolDeviceType, sim::kConMLMimeType, 0, request, {},
                                true, true, false, {}};
    // The exchange itself succeeds even when the phone refuses a task; the refusal, such as 409,
    // is in the status of the decoded message.
    EXPECT_EQ(sim::AnswerConMLExchange(exchange), 0u);
    // The size of the encoded reply, envelope included, which is what the reply limit applies to.
    lastReplySize_ = exchange.reply.size();
    sim::conml::Message reply;
    EXPECT_EQ(sim::conml::DecodeMessage(exchange.reply, reply), S_OK);
    return reply;
  }
  sim::conml::Message Task(std::u16string_view taskXml) {
    Bytes request;
    EXPECT_EQ(sim::conml::EncodeTaskRequest(taskXml, request), S_OK);
    return Exchange(request);
  }
  sim::conml::Message Supply(uint32_t taskId, const Bytes& data) {
    Bytes request;
    size_t taken = 0;
    EXPECT_EQ(sim::conml::EncodeSupplyRequest(kContactsSid, taskId, 0, data, taken, request), S_OK);
    // The encoder may report fewer bytes taken than it was given. Each chunk must go out whole, or
    // the phone would not see the cuts the test chose.
    EXPECT_EQ(taken, data.size());
    return Exchange(request);
  }
  sim::DataOwnerContents Contents() const { return sim::DataOwnerStore(*device_).Contents(); }

  std::optional<sim::Device> device_;
  std::string mode_;
  size_t lastReplySize_ = 0;
};

TEST_F(OwnerDataTasks, ReadinessScriptAnswersNotReadyThenReady) {
  // The script makes this owner answer "3" twice before it answers "2"; the other owner has no
  // script and answers "2" from the start.
  Build(Phone(sim::PhoneModeBackup).Readiness("0x10005903", 2));
  // The owners are asked with UID before Type and come back with Type first. The unknown owner
  // 0xDEAD is left out of the reply and does not make the task fail.
  const std::u16string task =
      u"<GetDataOwnerStatus><DataOwners><SID><UID>0x10005903</UID><Type>1</Type></SID>"
      u"<SID><UID>0x101F4CD0</UID><Type>2</Type></SID><SID><UID>0xDEAD</UID><Type>1</Type></SID>"
      u"</DataOwners></GetDataOwnerStatus>";
  for (const char16_t* contacts : {u"3", u"3", u"2", u"2"}) {
    const sim::conml::Message reply = Task(task);
    EXPECT_EQ(reply.status, 200u);
    // The task id is taken from the reply because it is the phone that assigns it; the rest of the
    // document is compared exactly.
    EXPECT_EQ(reply.document, std::u16string(u"<ConML><Status><Task><ID>") + W(std::to_string(*reply.taskId)) +
                                  u"</ID><Status>200</Status><GetDataOwnerStatus><Results><DataOwners><SID><Type>1"
                                  u"</Type><UID>0x10005903</UID><DataOwnerStatus>" + contacts +
                                  u"</DataOwnerStatus></SID><SID><Type>2</Type><UID>0x101F4CD0</UID>"
                                  u"<DataOwnerStatus>2</DataOwnerStatus></SID></DataOwners></Results>"
                                  u"</GetDataOwnerStatus></Task></Status></ConML>");
  }
}

TEST_F(OwnerDataTasks, SizeIsTheArchiveLengthOverTheDrivesAskedFor) {
  // The sizes on both drives add up, 1000 + 24 = 1024, and the length prefixes are not counted.
  Build(Phone(sim::PhoneModeBackup).Archive("0x10005903", "6", "C", 1000).Archive("0x10005903", "6", "E", 24));
  const sim::conml::Message reply = Task(
      u"<GetDataSize><DataOwners><SID><Type>1</Type><UID>0x10005903</UID><Drives><Drive><Name>C</Name></Drive>"
      u"<Drive><Name>E</Name></Drive></Drives><TransferDataType>6</TransferDataType></SID></DataOwners>"
      u"</GetDataSize>");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_NE(reply.document.find(u"<GetDataSize><Results><DataOwners><SID><Type>1</Type><UID>0x10005903</UID>"
                                u"<Drives><Drive><Name>C</Name></Drive><Drive><Name>E</Name></Drive></Drives>"
                                u"<Size>1024</Size><TransferDataType>6</TransferDataType></SID>"),
            std::u16string::npos)
      << U(reply.document.c_str());
}

TEST_F(OwnerDataTasks, RequestDataSendsTheArchiveInPartsThatFitTheReplyLimit) {
  Build(Phone(sim::PhoneModeBackup).MaxObjectSize("300").Archive("0x10005903", "6", "C", 1000));
  Bytes received;
  sim::conml::Message reply = Task(RequestDataTask());
  const uint32_t taskId = *reply.taskId;
  size_t replies = 1;
  // Status 206 means that more is to come. The last part arrives with 200 and carries bytes too,
  // so it is added after the loop.
  while (reply.status == 206u) {
    EXPECT_LE(lastReplySize_, 300u);
    // The lower bound makes sure that parts fill the limit: with 300 allowed, each unfinished
    // reply has 291 to 300 bytes.
    EXPECT_GT(lastReplySize_, 290u);
    received.insert(received.end(), reply.data.begin(), reply.data.end());
    // The next part is asked for by repeating the whole task with the id in front; without the id
    // it would be a new request.
    reply = Task(u"<ID>" + W(std::to_string(taskId)) + u"</ID>\n" + RequestDataTask());
    EXPECT_EQ(reply.taskId, taskId);
    ++replies;
  }
  EXPECT_EQ(reply.status, 200u);
  received.insert(received.end(), reply.data.begin(), reply.data.end());
  EXPECT_EQ(replies, 4u);
  EXPECT_EQ(received, sim::ArchiveBytes(*device_, "0x10005903", "6", "C"));
  EXPECT_EQ(LengthOf(received), 1000u);
  EXPECT_TRUE(Contents().transfers.empty());
  // The later parts count as repeats of the first request: the log stays short.
  ASSERT_EQ(Contents().received.size(), 1u);
  // Four replies came from one first request and three repeats.
  EXPECT_EQ(Contents().received[0].repeats, 3u);

  // An owner, type or drive the phone holds no archive of brings no bytes.
  const sim::conml::Message none = Task(u"<RequestData><SID><Type>2</Type><UID>0x101F4CD0</UID><Drives><Drive>"
                                        u"<Name>C</Name></Drive></Drives><TransferDataType>3</TransferDataType>"
                                        u"</SID></RequestData>");
  EXPECT_EQ(none.status, 200u);
  EXPECT_TRUE(none.data.empty());
}

TEST_F(OwnerDataTasks, DataTasksAnswerConflictOutsideTheirMode) {
  // Sending data out needs the backup mode, so the normal and restore modes both answer 409
  // although the archive exists.
  for (const char* mode : {sim::PhoneModeNormal, sim::PhoneModeRestore}) {
    SCOPED_TRACE(mode);
    Build(Phone(mode).Archive("0x10005903", "6", "C", 10));
    EXPECT_EQ(Task(RequestDataTask()).status, 409u);
  }
  // Taking data in needs the restore mode. The phone is rebuilt without an archive, so the empty
  // list shows that the refused supply stored nothing.
  for (const char* mode : {sim::PhoneModeNormal, sim::PhoneModeBackup}) {
    SCOPED_TRACE(mode);
    Build(Phone(mode));
    EXPECT_EQ(Supply(0, Bytes(8, 0)).status, 409u);
    EXPECT_TRUE(Contents().archives.empty());
  }
}

TEST_F(OwnerDataTasks, SupplyIsGatheredPerTaskAndKeptWhenWhole) {
  // An older archive of 5 bytes is already there, so the test can see the moment at which the new
  // one replaces it.
  Build(Phone(sim::PhoneModeRestore).Archive("0x10005903", "6", "C", 5));
  Bytes archive = {4, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'};
  // The length itself arrives in two pieces.
  sim::conml::Message reply = Supply(0, Bytes(archive.begin(), archive.begin() + 3));
  EXPECT_EQ(reply.status, 206u);
  const uint32_t taskId = *reply.taskId;
  EXPECT_NE(taskId, 0u);
  reply = Supply(taskId, Bytes(archive.begin() + 3, archive.begin() + 10));
  EXPECT_EQ(reply.status, 206u);
  // With 10 of 12 bytes gathered the old archive is still in place; an unfinished transfer does
  // not touch it.
  EXPECT_EQ(LengthOf(sim::ArchiveBytes(*device_, "0x10005903", "6", "C")), 5u);
  reply = Supply(taskId, Bytes(archive.begin() + 10, archive.end()));
  // The prefix says 4, so the archive is whole at 8 + 4 = 12 bytes, reached by chunks of 3, 7 and
  // 2.
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(sim::ArchiveBytes(*device_, "0x10005903", "6", "C"), archive);
  EXPECT_TRUE(Contents().transfers.empty());
  // The new archive took the place of the old one under the same owner, type and drive instead of
  // being added beside it.
  EXPECT_EQ(Contents().archives.size(), 1u);
}

TEST_F(OwnerDataTasks, SupplyOfNoBytesBeforeTheEndOrBytesPastItIsRefused) {
  const Bytes kept = {2, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'};
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
  };
  // In the last case 6 bytes arrive, then 4. Two of those finish the prefix, which says 1, so the
  // remaining two bytes are one too many. An empty chunk is refused both as the first one and in
  // the middle of a transfer.
  for (const Case& one : {Case{"no bytes", {Bytes{2, 0, 0}, Bytes{}}},
                          Case{"no bytes first", {Bytes{}}},
                          Case{"past the end", {Bytes{1, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'}}},
                          Case{"past the end later", {Bytes{1, 0, 0, 0, 0, 0}, Bytes{0, 0, 'x', 'y'}}}}) {
    SCOPED_TRACE(one.what);
    Build(Phone(sim::PhoneModeRestore));
    // A whole archive sent in one chunk: 8 prefix bytes and the 2 it announces. It has to survive
    // the refused supply that follows.
    ASSERT_EQ(Supply(0, kept).status, 200u);
    uint32_t taskId = 0;
    for (size_t at = 0; at < one.chunks.size(); ++at) {
      const sim::conml::Message reply = Supply(taskId, one.chunks[at]);
      // Only the last chunk of a case is the bad one; those before it are accepted as unfinished.
      EXPECT_EQ(reply.status, at + 1 == one.chunks.size() ? 400u : 206u);
      taskId = *reply.taskId;
    }
    EXPECT_EQ(sim::ArchiveBytes(*device_, "0x10005903", "6", "C"), kept);
    EXPECT_TRUE(Contents().transfers.empty());
  }
}

TEST_F(OwnerDataTasks, NthDataRequestAnswersTheFaultsStatus) {
  // A reply of at most 200 bytes cannot carry much of the 1000, so the transfer is still
  // unfinished at the fourth request and a 206 there is expected.
  Build(Phone(sim::PhoneModeBackup).MaxObjectSize("200").Archive("0x10005903", "6", "C", 1000).Fault(
      {"RequestData", 0, 0, 500, 1, 0, 2}));
  const sim::conml::Message first = Task(RequestDataTask());
  const std::u16string next = u"<ID>" + W(std::to_string(*first.taskId)) + u"</ID>\n" + RequestDataTask();
  EXPECT_EQ(first.status, 206u);
  EXPECT_EQ(Task(next).status, 206u);
  EXPECT_EQ(Task(next).status, 500u);
  // The fault hits the third request alone and does not end the transfer: the same task id goes on
  // afterwards.
  EXPECT_EQ(Task(next).status, 206u);
}

TEST_F(OwnerDataTasks, RebootIsCountedAndWipeErasesTheArchivesOnly) {
  Build(Phone(sim::PhoneModeNormal).Archive("0x10005903", "6", "C", 10).Archive("0x101F4CD0", "3", "C", 20));
  EXPECT_EQ(Task(u"<Reboot/>").status, 200u);
  EXPECT_EQ(Task(u"<Reboot/>").status, 200u);
  EXPECT_EQ(Contents().reboots, 2u);
  sim::WipeContents(*device_);
  const sim::DataOwnerContents wiped = Contents();
  EXPECT_TRUE(wiped.archives.empty());
  EXPECT_EQ(wiped.owners.size(), 2u);
  // Each archive also has a file of its own in the device's folder, so the wipe must remove these
  // files as well as the entries in the store. The owners stay.
  EXPECT_FALSE(std::filesystem::exists(device_->Folder() / "archive-0.bin"));
  EXPECT_FALSE(std::filesystem::exists(device_->Folder() / "archive-1.bin"));
}

}  // namespace
}  // namespace simtest
