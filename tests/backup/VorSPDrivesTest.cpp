// The task-protocol smartphone handler's connection and drive helpers: the
// three connection attempts, the drive letters of the phone's memories (a
// map of each handler's own phone), the tests on device paths, the split of
// a path, the decoding of the texts a phone sends and the literal compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/TimeScale.h"
#include "sim/phone/DeviceBuilder.h"
#include "tests/backup/VorSPFixture.h"

namespace {

using backuptest::kVorSPSerial;
using backuptest::Plain;
using backuptest::Text;
using backuptest::Texts;
using backuptest::VorSPTestHandler;

class VorSPDrives : public backuptest::VorSPFixture {
 protected:
  // The second handler is closed before the base class takes down what it uses, such as the sink
  // and possibly the same phone. This also runs in tests that never opened it.
  void TearDown() override {
    other_.Close();
    other_.Disconnect();
    VorSPFixture::TearDown();
  }
  // A second handler on the phone `serial`, not connected yet.
  void OpenOther(const char16_t* serial) {
    uint32_t media = 1;
    ASSERT_EQ(otherDevice_.ReadDeviceInfo(serial, &media), 0u);
    ASSERT_EQ(other_.Open(Container("other.xrb").c_str(), FileAccessCreate, &otherDevice_, &sink_), 0u);
  }
  std::u16string Drive(CDEHandlerVorSP& handler, const char16_t* media) {
    const platform::BstrOwner name = Text(media);
    return Plain(handler.GetDriveByMediaName(name.get()).get());
  }

  // Declared before other_, which is given a pointer to it in Open, so that it is destroyed after
  // the handler.
  CDeviceHandler otherDevice_;
  VorSPTestHandler other_;
};

TEST_F(VorSPDrives, TheDeviceDrivesAreTheLettersOfThePhonesMemories) {
  handler_.BuildDeviceDrives(true);
  EXPECT_EQ(Texts(handler_.DeviceDrives()), (std::vector<std::u16string>{u"C", u"E"}));
  EXPECT_EQ(Drive(handler_, u"DEV"), u"C");
  EXPECT_EQ(Drive(handler_, u"MMC"), u"E");
  // Memory names are matched with their case. An unknown name, like one the phone does not have,
  // gives an empty letter.
  EXPECT_EQ(Drive(handler_, u"mmc"), u"");
  EXPECT_EQ(Drive(handler_, u"HDD"), u"");
}

TEST_F(VorSPDrives, APhoneThatNamesNoMemoriesHasDriveCAlone) {
  // One busy answer is enough to make the question about the memories fail, and the list falls
  // back to C.
  device_->Update([](sim::DeviceDescription& description) { description.faults.busyCalls = 1; });
  handler_.BuildDeviceDrives(false);
  EXPECT_EQ(Texts(handler_.DeviceDrives()), std::vector<std::u16string>{u"C"});
}

TEST_F(VorSPDrives, EachHandlerLearnsTheLettersOfItsOwnPhone) {
  sim::DeviceBuilder("VORB-0002", sim::TaskProtocolDeviceType)
      .Connection({0, 2, "USB", "VORB-0002", 0})
      .Memory("DEV", 'D', 1 << 20)
      .Memory("HDD", 'G', 1 << 20)
      .Build();
  // Asked before the second handler learns its letters and again at the end: a map shared between
  // handlers would then answer D.
  EXPECT_EQ(Drive(handler_, u"DEV"), u"C");
  OpenOther(u"VORB-0002");
  ASSERT_EQ(other_.Connect(), 0u);
  other_.BuildDeviceDrives(true);
  EXPECT_EQ(Texts(other_.DeviceDrives()), (std::vector<std::u16string>{u"D", u"G"}));
  EXPECT_EQ(Drive(other_, u"MMC"), u"");
  // Without a memory card no path is on it.
  for (const char16_t* path : {u"E:\\Images", u":\\", u":", u"G:\\x"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(path));
    EXPECT_FALSE(other_.IsOnMemoryCard(path));
  }
  EXPECT_EQ(Drive(handler_, u"DEV"), u"C");
}

TEST_F(VorSPDrives, PathsOnTheMemoryCardAndUnderCData) {
  struct Case {
    const char16_t* path;
    bool onCard;
    bool underCData;
  };
  const Case cases[] = {
      {u"E:\\Images\\a.jpg", true, false}, {u"e:", true, false},           {u"E", false, false},
      {u"", false, false},                 {u"C:\\Data\\a", false, true},  {u"C:\\DATA\\", false, true},
      {u"c:\\data\\", false, true},        {u"C:\\data", false, false},    {u"C:/data/x", false, false},
      {u"D:\\data\\x", false, false},      {u"EE:\\", false, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(one.path));
    EXPECT_EQ(handler_.IsOnMemoryCard(one.path), one.onCard);
    EXPECT_EQ(handler_.IsUnderCData(one.path), one.underCData);
  }
}

TEST(VorSPText, SplitDevicePathAtTheLastBackslash) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
    const char16_t* folder;
  };
  // The backslash itself goes to neither part. A path that ends in one gives an empty name, while
  // a path without one leaves the name as it was, "kept", and still returns 0.
  const Case cases[] = {
      {u"C:\\Data\\Images\\a.jpg", u"a.jpg", u"C:\\Data\\Images"},
      {u"C:\\Data\\", u"", u"C:\\Data"},
      {u"\\a", u"a", u""},
      {u"a.jpg", u"kept", u""},
      {u"", u"kept", u""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(one.path));
    platform::BstrOwner name = Text(u"kept");
    platform::BstrOwner folder;
    EXPECT_EQ(SplitDevicePath(one.path, &name, &folder), 0u);
    EXPECT_EQ(Plain(name.get()), one.name);
    EXPECT_EQ(Plain(folder.get()), one.folder);
  }
}

TEST(VorSPText, DecodeUtf8BstrTakesTheTextAsBytes) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string decoded;
  };
  // Each character is first turned into its Windows-1252 byte, then the bytes are read as UTF-8.
  // For the euro sign U+201A becomes 82, which makes E2 82 AC and so U+20AC. A character without
  // such a byte, U+4E2D, has already become "?" before the decoding.
  const Case cases[] = {
      {"an accented letter", u"Caf\u00C3\u00A9", u"Caf\u00E9"},
      {"a euro sign", u"\u00E2\u201A\u00AC 5", u"\u20AC 5"},
      {"plain text", u"Contacts", u"Contacts"},
      {"invalid UTF-8 becomes the replacement character", u"a\u00FFb", u"a\uFFFDb"},
      {"a character the code page lacks", u"\u4E2D", u"?"},
      {"empty", u"", u""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const platform::BstrOwner text = Text(one.text);
    const platform::BstrOwner decoded = DecodeUtf8Bstr(text.get());
    EXPECT_EQ(Plain(decoded.get()), one.decoded);
  }
  // Each call hands out a string of its own.
  const platform::BstrOwner first = DecodeUtf8Bstr(Text(u"one").get());
  const platform::BstrOwner second = DecodeUtf8Bstr(Text(u"two").get());
  EXPECT_EQ(Plain(first.get()), u"one");
  EXPECT_EQ(Plain(second.get()), u"two");
}

TEST(VorSPText, BstrEqualsWComparesLiterally) {
  EXPECT_TRUE(BstrEqualsW(Text(u"8").get(), u"8"));
  // No numeric reading: "08" and "8" differ although both mean eight.
  EXPECT_FALSE(BstrEqualsW(Text(u"08").get(), u"8"));
  EXPECT_FALSE(BstrEqualsW(Text(u"a").get(), u"A"));
  EXPECT_TRUE(BstrEqualsW(Text(u"").get(), u""));
}

// Before Open, Cancel fails. On an open handler it returns 0, but the event is set only between
// EnterRun and LeaveRun. The waits have a timeout of 0, so they only look at the event.
TEST_F(VorSPDrives, CancelReachesOnlyARunningOperation) {
  VorSPTestHandler unopened;
  EXPECT_EQ(unopened.Cancel(), ErrorUnexpected);
  OpenOther(kVorSPSerial);
  EXPECT_EQ(other_.Cancel(), 0u);
  EXPECT_NE(WaitForSingleObject(other_.CancelEvent(), 0), WAIT_OBJECT_0);
  other_.EnterRun();
  EXPECT_EQ(other_.Cancel(), 0u);
  EXPECT_EQ(WaitForSingleObject(other_.CancelEvent(), 0), WAIT_OBJECT_0);
  other_.LeaveRun();
}

TEST_F(VorSPDrives, TheConnectionIsTriedThreeTimesWhileThePhoneIsBusyOrNotReady) {
  struct Case {
    const char* what;
    uint32_t busy;
    uint32_t notReady;
    bool unplugged;
    uint32_t result;
    std::vector<uint32_t> statuses;
    uint32_t faultsLeft;
  };
  // Four faults are set and three attempts use up three, so one is left; this proves the number of
  // attempts. Busy and not ready share the same three attempts, and 0x1401 is told once however
  // many retries there are. A lost connection is not retried.
  const Case cases[] = {
      {"not ready three times", 0, 4, false, ErrorDeviceNotReady, {0x1301, 0x1401}, 1},
      {"busy three times", 4, 0, false, ErrorDeviceBusy, {0x1301, 0x1401}, 1},
      {"busy, then not ready, then open", 1, 1, false, 0, {0x1301, 0x1401}, 0},
      {"another failure at once", 0, 0, true, ErrorConnectionLost, {0x1301}, 0},
  };
  // Shrinks the waits between attempts. The divisor is not part of the fixture, so it is set back
  // to 1 after the loop.
  platform::SetTimeDivisor(1000000);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    other_.Close();
    other_.Disconnect();
    OpenOther(kVorSPSerial);
    // Drops whatever was told earlier, so that only the statuses from ConnectDevice are compared.
    sink_.Clear();
    device_->Update([&](sim::DeviceDescription& description) {
      description.faults.busyCalls = one.busy;
      description.faults.notReadyCalls = one.notReady;
      description.faults.unplugged = one.unplugged;
    });
    EXPECT_EQ(other_.ConnectDevice(1), one.result);
    std::vector<uint32_t> statuses;
    for (const auto& told : sink_.All()) {
      statuses.push_back(told.status);
      EXPECT_EQ(told.content, 0x1000000u);
    }
    EXPECT_EQ(statuses, one.statuses);
    const sim::DeviceFaults left = device_->Description().faults;
    EXPECT_EQ(left.busyCalls + left.notReadyCalls, one.faultsLeft);
    // The leftover fault would otherwise hit the next round, where OpenOther reads from the same
    // phone.
    device_->Update([](sim::DeviceDescription& description) { description.faults = {}; });
  }
  platform::SetTimeDivisor(1);
  EXPECT_EQ(other_.ConnectDevice(2), 0u);
  // The argument shows in the status: 1 gave 0x1401 above, 2 gives 0x1402.
  EXPECT_EQ(sink_.All().back().status, 0x1402u);
}

}  // namespace
