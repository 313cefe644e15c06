// The task-protocol smartphone's ConML store as its file holds it: written
// by hand, read back whole, and refused when it does not read.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "include/RuvResultCodes.h"
#include "sim/SimFixture.h"
#include "sim/phone/DataOwnerStore.h"

namespace simtest {
namespace {

// Each test works on one freshly built device. It sits in an optional because SetUp can build it
// only after the base fixture's own SetUp has run.
class DataOwnerStoreFile : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_.emplace(sim::DeviceBuilder("VORB-STORE", 0x2000020).Build());
  }
  void Write(const std::string& text) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // a store opens the file.
    std::ofstream(device_->Folder() / sim::DataOwnerStore::kFileName, std::ios::binary) << text;
  }
  std::optional<sim::Device> device_;
};

TEST_F(DataOwnerStoreFile, AFileWrittenByHandReadsWhole) {
  // The two faults set different attributes, so each value has to land in its own field whatever
  // the entry leaves out.
  Write(R"(<dataowners conml-version="1.0" max-object-size="64" next-task="9">
  <fault task="UpdateDeviceInfo" pending="3" empty="1"/>
  <fault task="ListDataOwners" status="500" count="2" no-reply="4"/>
  <task id="8" name="UpdateDeviceInfo" polls-left="2" empty-left="1" status="300"/>
  <received kind="task" name="UpdateDeviceInfo" id="8"/>
</dataowners>)");
  const sim::DataOwnerContents contents = sim::DataOwnerStore(*device_).Contents();
  EXPECT_EQ(contents.conmlVersion, "1.0");
  EXPECT_EQ(contents.maxObjectSize, "64");
  EXPECT_EQ(contents.nextTaskId, 9u);
  ASSERT_EQ(contents.faults.size(), 2u);
  EXPECT_EQ(contents.faults[0].task, "UpdateDeviceInfo");
  EXPECT_EQ(contents.faults[0].pending, 3u);
  EXPECT_EQ(contents.faults[0].empty, 1u);
  EXPECT_EQ(contents.faults[1].status, 500u);
  EXPECT_EQ(contents.faults[1].count, 2u);
  EXPECT_EQ(contents.faults[1].noReply, 4u);
  ASSERT_EQ(contents.tasks.size(), 1u);
  EXPECT_EQ(contents.tasks[0].id, 8u);
  EXPECT_EQ(contents.tasks[0].pollsLeft, 2u);
  EXPECT_EQ(contents.tasks[0].emptyLeft, 1u);
  EXPECT_EQ(contents.tasks[0].status, 300u);
  ASSERT_EQ(contents.received.size(), 1u);
  EXPECT_EQ(contents.received[0].kind, "task");

  // Written back and read again unchanged.
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& changed) { changed.nextTaskId = 10; });
  std::ifstream file(device_->Folder() / sim::DataOwnerStore::kFileName);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The update touched just the task number, so finding this attribute shows that a rewrite
  // carries over the rest of the file.
  EXPECT_NE(text.find("no-reply=\"4\""), std::string::npos);
  EXPECT_NE(text.find("next-task=\"10\""), std::string::npos);
}

TEST_F(DataOwnerStoreFile, OwnersAndTheModeGoThroughTheBuilderAndTheFile) {
  // The package name is UTF-8 bytes. The second escape ends at the s, which is no hex digit, so
  // the letters after it stay text.
  sim::PhoneDataOwner stored{"0x101F8599", 3, {"C", "E"}, "M\xC3\xBAsica"};
  stored.requiresBoot = true;
  stored.hasFiles = 3;
  stored.delayToPrepareData = true;
  // The second owner covers the edge values: a negative type, no drives and an empty package name.
  sim::DataOwnerStoreBuilder(*device_).Owner(stored).Owner({"JAVA_Game", -1, {}, ""}).Build();
  sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) {
    // The drives differ only in case, and both must come back in this order, neither folded nor
    // merged.
    contents.mode = {sim::PhoneModeBackup, {"C", "c"}};
  });
  const sim::DataOwnerContents contents = sim::DataOwnerStore(*device_).Contents();
  ASSERT_EQ(contents.owners.size(), 2u);
  const sim::PhoneDataOwner& first = contents.owners[0];
  EXPECT_EQ(first.uid, "0x101F8599");
  EXPECT_EQ(first.type, 3);
  EXPECT_EQ(first.drives, (std::vector<std::string>{"C", "E"}));
  EXPECT_EQ(first.packageName, "M\xC3\xBAsica");
  EXPECT_TRUE(first.requiresBoot);
  EXPECT_EQ(first.hasFiles, 3u);
  // This flag was left unset between two that were set, so a mix-up of the flags would show here.
  EXPECT_FALSE(first.supportsInc);
  EXPECT_TRUE(first.delayToPrepareData);
  EXPECT_EQ(contents.owners[1].type, -1);
  EXPECT_TRUE(contents.owners[1].drives.empty());
  EXPECT_EQ(contents.mode.name, "backup");
  EXPECT_EQ(contents.mode.drives, (std::vector<std::string>{"C", "c"}));
}

TEST_F(DataOwnerStoreFile, AMissingFileIsAFreshPhoneAndABadOneFails) {
  // Nothing has been written yet, so the contents come from the defaults and not from a file.
  const sim::DataOwnerContents fresh = sim::DataOwnerStore(*device_).Contents();
  EXPECT_EQ(fresh.conmlVersion, "2.0");
  EXPECT_EQ(fresh.nextTaskId, 1u);
  EXPECT_TRUE(fresh.owners.empty());
  EXPECT_EQ(fresh.mode.name, "normal");
  // The cases are a wrong root element, a number that does not parse on the root, one that does
  // not parse on a nested owner, and text that is no XML.
  for (const std::string& text : {std::string("<other/>"), std::string("<dataowners next-task=\"x\"/>"),
                                 std::string("<dataowners><owner uid=\"1\" type=\"one\"/></dataowners>"),
                                 std::string("not xml")}) {
    SCOPED_TRACE(text);
    Write(text);
    // The store throws a plain uint32_t, and a handler matches that type exactly, so throwing
    // another integer type would fail the test.
    EXPECT_THROW(sim::DataOwnerStore(*device_).Contents(), uint32_t);
  }
}

}  // namespace
}  // namespace simtest
