// The feature phone's three settings groups as the settings section sends
// them: the default set a phone without settings file answers, the lists'
// items by id across the lists, the cursor of a groups' write, the statuses
// of malformed requests, the groups' faults and the factory reset.
#include <string>
#include <vector>

#include "VeskTestSupport.h"
#include "outside/VeskSettings.h"
#include "platform/Memory.h"
#include "sim/phone/Reset.h"
#include "sim/phone/SettingsGroupStore.h"

namespace {

// Each test plays the computer's side through messages on connection_ and looks at the phone's
// side through Store(), which works on the same device. Comparing the two shows whether a request
// changed what the phone keeps, not only how it was answered. The element writes need a begin
// message before them and an end message after them.
class SettingsMessages : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The order matters: the layer's path is in the registry before the layer is initialized, and
    // the phone is built before Open asks for it by serial number.
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    device_.emplace(sim::DeviceBuilder("QEL-SET", 0x1000001)
                        .File("C:\\predefomadm\\dm.xml", "<dm/>")
                        .Build());
    connection_ = Open("QEL-SET");
  }
  // Closes the connection while the layer is still running, since the base class then terminates
  // it until no start is left.
  void TearDown() override {
    VeskCloseConnection(connection_);
    LayerTest::TearDown();
  }
  sim::SettingsGroupStore Store() { return sim::SettingsGroupStore(*device_); }

  // The item of an id: its status, and the reply's id and value.
  uint32_t ReadItem(uint8_t id, uint8_t* replyId = nullptr, uint32_t* value = nullptr) {
    // Zeroed so that a reply without text or blocks leaves null pointers for the frees below.
    SETTINGS3E_ITEM_MSG item{};
    item.size = Settings3EItemMsgSize;
    item.id = id;
    const uint32_t status = VeskSendMessage(connection_, VeskMsgSettings3ERead, &item);
    if (replyId != nullptr) *replyId = item.id;
    if (value != nullptr) *value = item.value;
    // An id can be answered with ResultOk and still carry no item, so the checks on the item's
    // content apply to real items alone.
    if (status == ResultOk && item.id != Settings3ENoItem) {
      EXPECT_EQ(item.bytes[1], Settings3EItemByte13);
      EXPECT_NE(item.firstBlock, nullptr);
    }
    // The reply's text and blocks are the caller's to release. Both free functions accept null, so
    // refused and empty replies take the same path.
    SysFreeString(item.text);
    CoTaskMemFree(item.firstBlock);
    CoTaskMemFree(item.secondBlock);
    return status;
  }
  // Sends one element holding a number. The request names the group but no position in it; the
  // phone keeps count of that between the begin and end messages.
  uint32_t WriteSetting(uint8_t group, uint8_t kind, uint32_t number) {
    SETTINGS39_ELEMENT item{};
    item.size = Settings39ElementSize;
    item.group = group;
    item.kind = kind;
    item.valueType = 2;
    item.value.number = number;
    SETTINGS39_WRITE_MSG write{Settings39WriteMsgSize, 1, {}, &item};
    return VeskSendMessage(connection_, VeskMsgSettings39Write, &write);
  }
  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
};

TEST_F(SettingsMessages, ListItemsAreNumberedAcrossTheLists) {
  const sim::SettingsGroups defaults = sim::DefaultSettingsGroups();
  // The ids below rest on this count: three items take ids 0 to 2, so the second list starts at id
  // 3.
  ASSERT_EQ(defaults.lists[0].items.size(), 3u);
  struct Case {
    uint8_t id;
    uint32_t status;
    uint8_t replyId;
    uint32_t value;
  };
  const Case cases[] = {
      {0, 0, 0, 0x100},  // the first list's first item
      {1, 0, Settings3ENoItem, 0},  // listed without item
      {3, 0, 3, 1},  // the second list's only item
      {5, 0, 5, 0},  // the last list's last item
      {6, Settings3EStatusNoSuchId, 6, 0},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the id as a number instead of a character.
    SCOPED_TRACE(static_cast<int>(c.id));
    uint8_t replyId = 0;
    uint32_t value = 0;
    EXPECT_EQ(ReadItem(c.id, &replyId, &value), c.status);
    EXPECT_EQ(replyId, c.replyId);
    EXPECT_EQ(value, c.value);
  }
}

// Group 5 is used up after one write and group 2 is refused, yet the write to group 1 still lands
// on its first setting: each group has its own position, and a refusal does not end the restore.
TEST_F(SettingsMessages, AGroupWriteSetsTheNextSettingInOrder) {
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSettings39Begin, nullptr), ResultOk);
  EXPECT_EQ(WriteSetting(5, 1, 11), ResultOk);
  EXPECT_EQ(WriteSetting(5, 1, 12), Settings39StatusPastLast) << "group 5 holds one setting";
  EXPECT_EQ(WriteSetting(2, 1, 13), Settings39StatusNoGroup);
  EXPECT_EQ(WriteSetting(1, 1, 14), ResultOk);
  SETTINGS39_STATE_MSG end{Settings39EndMsgSize, 7, 0, 0};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings39End, &end), ResultOk);
  const sim::SettingsGroups groups = Store().Groups();
  EXPECT_EQ(groups.groups.at(5)[0].number, 11u);
  EXPECT_EQ(groups.groups.at(1)[0].number, 14u);
  EXPECT_EQ(groups.groups.at(1)[1], sim::DefaultSettingsGroups().groups.at(1)[1]) << "the rest stays";
  EXPECT_EQ(groups.stateFirst, 7);
  // A new restore begins at each group's first setting again.
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSettings39Begin, nullptr), ResultOk);
  // Succeeds although group 5 was past its last setting before; the second begin message put its
  // position back.
  EXPECT_EQ(WriteSetting(5, 1, 15), ResultOk);
}

TEST_F(SettingsMessages, MalformedRequestsAreRefusedByTheirGroup) {
  SETTINGS22_MSG elements{};
  elements.size = 20;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings22Read, &elements), Settings22StatusBadRecord);
  elements.size = Settings22MsgSize;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings22Write, &elements), Settings22StatusBadRecord)
      << "a write that 0x2203 did not open";
  // The size is right, so the refusal comes from the 9.
  SETTINGS3E_SELECT_MSG select{Settings3ESelectMsgSize, 9, 0, 0};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings3ESelect, &select), Settings3EStatusBadRecord);
  SETTINGS3E_ITEM_MSG write{};
  write.size = Settings3EItemMsgSize;
  write.itemSize = Settings3EItemSize;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings3EWrite, &write), Settings3EStatusPastLast)
      << "no list is current";
  uint8_t ids[Settings39IdCount] = {};
  SETTINGS39_READ_MSG read{Settings39ReadMsgSize, 1, 9, Settings39IdCount, 0, ids, 0, {}, nullptr};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings39Read, &read), Settings39StatusBadRecord);
  // Group 9 makes the record itself bad, while group 2 is well formed but absent, hence the
  // different status.
  read.group = 2;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings39Read, &read), Settings39StatusNoGroup);
  EXPECT_EQ(Store().Groups(), sim::DefaultSettingsGroups());
}

TEST_F(SettingsMessages, EachGroupHasAFaultOfItsOwn) {
  // The two ones let one message of the group pass and then fault one: the state requests below
  // answer ResultOk, 0x3909 and ResultOk again.
  Store().AnswerNext(sim::SettingsGroup::Group39, 0x3909, 1, 1);
  SETTINGS39_STATE_MSG state{};
  EXPECT_EQ(ReadItem(0), ResultOk) << "another group's message does not count";
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings39State, &state), ResultOk);
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings39State, &state), 0x3909u);
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSettings39State, &state), ResultOk);
}

TEST_F(SettingsMessages, AResetBringsBackTheDefaultSetAndEmptiesTheFolders) {
  sim::SettingsGroups changed = sim::DefaultSettingsGroups();
  // Makes the stored set differ from the default, as otherwise the comparison after the reset
  // would hold even if nothing had been restored.
  changed.lists.pop_back();
  Store().SetGroups(changed);
  sim::ResetPhone(*device_);
  EXPECT_EQ(Store().Groups(), sim::DefaultSettingsGroups());
  EXPECT_FALSE(std::filesystem::exists(device_->Folder() / "C/predefomadm/dm.xml"));
  EXPECT_TRUE(std::filesystem::is_directory(device_->Folder() / "C/predefomadm")) << "the folder stays";
}

}  // namespace
