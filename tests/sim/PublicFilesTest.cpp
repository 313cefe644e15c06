// The task-protocol smartphone's public files: the ListPublicFiles task
// answered from the files its owners declare, the wipe that deletes them,
// and the default world's phone that has some.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/SimFixture.h"
#include "sim/conml/ConMLMessages.h"
#include "sim/phone/ConMLExchange.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/Install.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/Wipe.h"

namespace simtest {
namespace {

// The fields stay text as they stand in the reply, so a test compares the exact spelling of dates,
// permissions and sizes. The defaulted comparison lets whole lists be compared, order included.
struct ListedFile {
  std::string name;
  std::string modified;
  std::string userPerm;
  std::string size;
  bool operator==(const ListedFile&) const = default;
};

// 2026-12-27 09:15:00 UTC.
constexpr uint64_t kModified = 134428365000000000ull;

// Builds one phone with two drives and three owner records, and asks it through the same encoded
// messages a client would send.
class PublicFiles : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    sim::DeviceBuilder builder("VORB-FILES", sim::TaskProtocolDeviceType);
    builder.Memory("DEV", 'C', 1 << 20).Memory("MMC", 'E', 1 << 20);
    // The tests expect this file to be listed as "R" and those with 0x700 as "RW".
    builder.File("C:\\System\\Notes\\n\xC3\xBC.txt", "note", 0x701, {}, kModified);
    builder.File("C:\\System\\Notes\\list.txt", "a list", 0x700, {}, kModified);
    builder.File("E:\\Notes\\card.txt", "on the card", 0x700, {}, kModified);
    builder.File("C:\\Other\\kept.txt", "not declared");
    builder.Folder("C:\\System\\Notes\\Folder");
    device_.emplace(builder.Build());
    // This record and the next share the UID 0x1000 and differ in the number after it, so a task
    // for that UID has to gather the files of both.
    sim::PhoneDataOwner notes{"0x1000", 1, {"C", "E"}, "Notes"};
    notes.hasFiles = 1;
    // The list deliberately holds a missing file and a folder, which must be left out, and its
    // order differs from the order in which the files were made.
    notes.publicFiles = {"C:\\System\\Notes\\list.txt", "C:\\System\\Notes\\missing.txt",
                         "C:\\System\\Notes\\Folder", "E:\\Notes\\card.txt", "C:\\System\\Notes\\n\xC3\xBC.txt"};
    sim::PhoneDataOwner second{"0x1000", 2, {"C"}, "Notes too"};
    // The same file as in the first record, spelled in another case. It is listed a second time,
    // under this spelling.
    second.publicFiles = {"c:\\system\\notes\\LIST.TXT"};
    sim::PhoneDataOwner other{"0x2000", 1, {"C"}, "Other"};
    other.publicFiles = {"C:\\Other\\missing.txt"};
    builder_.emplace(*device_);
    builder_->Owner(notes).Owner(second).Owner(other);
    builder_->Build();
  }

  // The phone's answer to one ListPublicFiles task, polled to its end.
  std::vector<ListedFile> List(const std::string& uid, const std::string& drive) {
    const std::string task = "<ListPublicFiles><SID><Type>1</Type><UID>" + uid + "</UID><Drives><Drive><Name>" +
                             drive + "</Name></Drive></Drives></SID></ListPublicFiles>";
    sim::conml::Bytes request;
    EXPECT_EQ(sim::conml::EncodeTaskRequest(W(task), request), S_OK);
    sim::conml::Message reply = Exchange(request);
    // Status 201 means that the task is not finished. Each query carries the task id from the
    // latest reply, and the loop ends at the first other status, which must then be 200.
    while (reply.status == 201u) {
      sim::conml::Bytes query;
      EXPECT_EQ(sim::conml::EncodeStatusQuery(reply.taskId.value_or(0), query), S_OK);
      reply = Exchange(query);
    }
    EXPECT_EQ(reply.status, 200u);
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(platform::Utf16ToUtf8(reply.document).c_str()));
    std::vector<ListedFile> files;
    // A reply without File elements gives an empty list, so "nothing to list" is a success with no
    // entries and not an error.
    for (const pugi::xpath_node found :
         document.select_nodes("/ConML/Status/Task/ListPublicFiles/Results/Files/File")) {
      const pugi::xml_node file = found.node();
      files.push_back({file.child("Name").text().as_string(), file.child("Modified").text().as_string(),
                       file.child("UserPerm").text().as_string(), file.child("Size").text().as_string()});
    }
    return files;
  }

  // Hands one request straight to the phone's side and decodes what it left in the exchange. No
  // transport is involved.
  sim::conml::Message Exchange(const sim::conml::Bytes& request) {
    sim::TypedExchange exchange{*device_, sim::TaskProtocolDeviceType, sim::kConMLMimeType, 0, request, {}, true,
                                false, false, {}};
    EXPECT_EQ(sim::AnswerConMLExchange(exchange), 0u);
    sim::conml::Message reply;
    EXPECT_EQ(sim::conml::DecodeMessage(exchange.reply, reply), S_OK);
    return reply;
  }

  std::optional<sim::Device> device_;
  std::optional<sim::DataOwnerStoreBuilder> builder_;
};

TEST_F(PublicFiles, AnOwnerListsItsDeclaredFilesOnTheAskedDrive) {
  const ListedFile list{"C:\\System\\Notes\\list.txt", "20261227T091500Z", "RW", "6"};
  const ListedFile accented{"C:\\System\\Notes\\n\xC3\xBC.txt", "20261227T091500Z", "R", "4"};
  // The name is spelled as the owner declared it, while date, permission and size are those of the
  // stored file.
  const ListedFile secondRecord{"c:\\system\\notes\\LIST.TXT", "20261227T091500Z", "RW", "6"};
  const ListedFile card{"E:\\Notes\\card.txt", "20261227T091500Z", "RW", "11"};
  struct Case {
    const char* what;
    std::string uid;
    std::string drive;
    std::vector<ListedFile> expected;
  };
  const Case cases[] = {
      {"drive C: every record of the UID, declared order, no missing file or folder", "0x1000", "C",
       {list, accented, secondRecord}},
      {"the drive letter in lower case", "0x1000", "c", {list, accented, secondRecord}},
      {"the card", "0x1000", "E", {card}},
      {"a drive the phone has not got", "0x1000", "F", {}},
      {"an owner whose files are all missing", "0x2000", "C", {}},
      {"an owner the phone has not got", "0x3000", "C", {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    EXPECT_EQ(List(one.uid, one.drive), one.expected);
  }
}

TEST_F(PublicFiles, ATaskAnsweredAfterPollsListsWhatItWasAsked) {
  // The 2 is the number of status polls the task takes: the task and the first poll are answered
  // with 201, the second poll with the result.
  builder_->Fault({"ListPublicFiles", 2, 0, 0, 0, 0}).Build();
  // The status queries name only the task id, so the phone must remember which UID and drive were
  // asked for. Drive C: would give a different list.
  EXPECT_EQ(List("0x1000", "E"), (std::vector<ListedFile>{{"E:\\Notes\\card.txt", "20261227T091500Z", "RW", "11"}}));
  std::vector<std::string> kinds;
  for (const sim::ConMLReceived& received : sim::DataOwnerStore(*device_).Contents().received) {
    kinds.push_back(received.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"task", "status", "status"}));
}

TEST_F(PublicFiles, AWipeDeletesEveryDeclaredFileAndKeepsTheRest) {
  sim::WipeContents(*device_);
  // Made after the wipe, and it looks at the files directly, so the check does not depend on the
  // task's answer.
  const sim::PhoneFileSystem files(*device_, device_->Description());
  auto exists = [&](const char16_t* path) { return files.EntryExists(*sim::ResolvePhonePath({}, path)); };
  EXPECT_FALSE(exists(u"\\\\C:\\System\\Notes\\list.txt"));
  EXPECT_FALSE(exists(u"\\\\C:\\System\\Notes\\n\u00fc.txt"));
  EXPECT_FALSE(exists(u"\\\\E:\\Notes\\card.txt"));
  EXPECT_TRUE(exists(u"\\\\C:\\Other\\kept.txt"));
  // The folder is declared as well, but the wipe removes only files.
  EXPECT_TRUE(exists(u"\\\\C:\\System\\Notes\\Folder"));
  // The owner records outlive the wipe, so the empty list below comes from the deleted files and
  // not from a forgotten owner.
  EXPECT_EQ(sim::DataOwnerStore(*device_).Contents().owners.size(), 3u);
  EXPECT_TRUE(List("0x1000", "C").empty());
}

TEST_F(PublicFiles, TheDefaultTaskProtocolPhoneHasSmallPublicFilesOneInItsGallery) {
  ::unsetenv("RUVSIM_WORLD");
  sim::InstallRoot();
  const std::optional<sim::Device> phone = sim::FindDevice(std::string_view("VORB-0001"));
  ASSERT_TRUE(phone);
  // List and Exchange talk to device_, so from here on they ask the default phone and not the one
  // built in SetUp.
  device_ = phone;
  std::vector<std::string> listed;
  for (const char* drive : {"C", "E"}) {
    for (const ListedFile& file : List("0x101F8599", drive)) {
      listed.push_back(file.name);
      EXPECT_LT(std::stoul(file.size), 5'000'000u);
    }
  }
  // Drive C: is asked first, so its two files come before the card's one.
  EXPECT_EQ(listed, (std::vector<std::string>{"C:\\System\\Messages\\settings.dat", "C:\\Data\\Images\\photo1.jpg",
                                              "E:\\Messages\\archive.dat"}));
  EXPECT_EQ(List("0x10202BE9", "C").size(), 1u);
}

}  // namespace
}  // namespace simtest
