/*
 * Exercises device lookup, library initialisation and the opening of sessions against simulated
 * phones. The fixture builds one phone with known strings and a known connection and opens a
 * device manager, and the tests compare what the API returns with those values. Some records are
 * read as raw bytes at fixed offsets, so the binary layout is checked as well as the content.
 * Tests that need other media or memories build a further phone under its own serial. What the API
 * allocates goes back through its matching free call, and sessions are closed before the test
 * ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SimFixture.h"
#include "include/RuvResultCodes.h"
#include "sim/phone/Faults.h"

namespace {

using simtest::U;
using simtest::W;

class DeviceManager : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    sim::DeviceBuilder("QEL-1", 0x1000001)
        .Strings("Quenor", "Q 100", "QNR-Q100-ID", "select-q100")
        .Connection({71, 4, "USB", "port 3", 9})
        .Info("info one", "info two", "info three", 5, 6)
        .Build();
    // An ASSERT, because the tests pass this handle on and could say nothing useful without it.
    ASSERT_EQ(OstrumOpenDeviceManager(&manager_), 0u);
  }
  void TearDown() override {
    // Closed before the base fixture tears down, the reverse of the order in SetUp.
    OstrumCloseDeviceManager(manager_);
    SimFixture::TearDown();
  }
  HANDLE manager_ = nullptr;
};

TEST_F(DeviceManager, DeviceRecordCarriesStringsAndConnectionsAtTheirOffsets) {
  // The 48 bytes are four string pointers at 0 to 24, a 32-bit count at 32, four bytes of padding
  // and the connection pointer at 40. The alignment lets the pointers be read in place.
  alignas(8) unsigned char record[48];
  std::memset(record, 0, sizeof record);
  // The phone was built as QEL-1, so this also shows that the lookup ignores case.
  ASSERT_EQ(OstrumGetDevice(manager_, u"qel-1", reinterpret_cast<OSTRUM_DEVICE*>(record)), 0u);
  const auto at = [&](size_t offset) { return *reinterpret_cast<WCHAR**>(record + offset); };
  EXPECT_EQ(U(at(0)), "Quenor");
  EXPECT_EQ(U(at(8)), "Q 100");
  EXPECT_EQ(U(at(16)), "QNR-Q100-ID");
  EXPECT_EQ(U(at(24)), "select-q100");
  ASSERT_EQ(*reinterpret_cast<uint32_t*>(record + 32), 1u);
  // A connection holds two 32-bit values at 0 and 4, two string pointers at 8 and 16 and a last
  // 32-bit value at 24, in the order the builder was given them.
  const auto* connection = *reinterpret_cast<unsigned char**>(record + 40);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(connection + 0), 71u);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(connection + 4), 4u);
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(connection + 8)), "USB");
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(connection + 16)), "port 3");
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(connection + 24), 9u);
  // The record itself lives on the stack, so this releases just what its pointers refer to.
  EXPECT_EQ(OstrumFreeDevice(1, reinterpret_cast<OSTRUM_DEVICE*>(record)), 0u);
}

TEST_F(DeviceManager, DeviceInfoRecordCarriesTypeStringsAndValues) {
  OSTRUM_DEVICE_INFO* info = nullptr;
  // Unlike the device record, this one is allocated by the API, and the free call takes the same
  // 0x10000 as the request.
  ASSERT_EQ(OstrumGetDeviceInfo(manager_, u"QEL-1", 0x10000, &info), 0u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(info);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(bytes + 4), 0x1000001u);
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(bytes + 8)), "info one");
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(bytes + 24)), "info three");
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(bytes + 32), 5u);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(bytes + 36), 6u);
  EXPECT_EQ(OstrumFreeDeviceInfo(0x10000, info), 0u);
}

TEST_F(DeviceManager, LookupFailuresAreToldApart) {
  OSTRUM_DEVICE device{};
  OSTRUM_DEVICE_INFO* info = nullptr;
  EXPECT_EQ(OstrumGetDevice(manager_, u"nobody", &device), ErrorNoConnection);
  EXPECT_EQ(OstrumGetDevice(manager_, nullptr, &device), ErrorBadPointer);
  EXPECT_EQ(OstrumGetDevice(reinterpret_cast<HANDLE>(0x5), u"QEL-1", &device), ErrorBadHandle);
  EXPECT_EQ(OstrumGetDeviceInfo(manager_, u"QEL-1", 7, &info), ErrorBadArgument);
  // The phone was there when the manager opened, so after unplugging it the lookup reports a lost
  // connection, not an unknown device as for "nobody".
  sim::FaultControl(*sim::FindDevice(std::string_view("QEL-1"))).Unplug();
  EXPECT_EQ(OstrumGetDevice(manager_, u"QEL-1", &device), ErrorConnectionLost);
}

TEST_F(DeviceManager, InitialisationIsCounted) {
  HANDLE manager = nullptr;
  // A refused version must not raise the count. If it did, the two calls below would leave one
  // initialisation standing and the manager would still open.
  EXPECT_EQ(OstrumInitialize(OstrumGetAPIVersion() + 1, 0, 0), ErrorBadVersion);
  // The base fixture holds the first initialisation and this is the second, so the count goes 2,
  // 1, 0 and the next call finds the library uninitialised.
  ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), 0u);
  EXPECT_EQ(OstrumUninitialize(0), 0u);
  EXPECT_EQ(OstrumUninitialize(0), 0u);
  EXPECT_EQ(OstrumOpenDeviceManager(&manager), ErrorNotInitialized);
  EXPECT_EQ(OstrumUninitialize(0), ErrorNotInitialized);
  ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), 0u);  // for TearDown
}

struct MediaCase {
  uint32_t requested;
  uint32_t result;
  uint32_t mediaAfter;
};

// The phone offers media 4 and 8.
const MediaCase kMediaCases[] = {
    {1, 0, 4}, {8, 0, 8}, {4, 0, 4}, {2, ErrorNoConnection, 2}, {3, ErrorBadArgument, 3},
    {4 | OstrumMediaModeFlag, 0, 4 | OstrumMediaModeFlag}, {0x10, ErrorNoConnection, 0x10},
};

TEST_F(DeviceManager, SessionTakesTheMediumAskedFor) {
  // The medium 8 connection is added first, yet request 1 ends on 4, so the order of adding does
  // not decide.
  sim::DeviceBuilder("MEDIA", 0x2000010).Connection({0, 8, "BT", "", 0}).Connection({0, 4, "USB", "", 0}).Build();
  for (const auto& c : kMediaCases) {
    SCOPED_TRACE(testing::Message() << "requested " << c.requested);
    // The medium is passed in and out. A refused open leaves it as it was: 2 stays 2 with no
    // connection, and 3 stays 3 as a bad argument.
    uint32_t media = c.requested;
    uint32_t deviceId = 0;
    HANDLE session = nullptr;
    ASSERT_EQ(OstrumOpenFS(u"MEDIA", &media, &session, &deviceId), c.result);
    EXPECT_EQ(media, c.mediaAfter);
    if (c.result == 0) {
      EXPECT_NE(deviceId, 0u);
      EXPECT_EQ(OstrumCloseFS(session), 0u);
    }
  }
}

TEST_F(DeviceManager, SessionOpensByConnectionIdWithAnEmptySerial) {
  uint32_t media = 1;
  // With an empty serial the id is an input: 71 is the connection id given in SetUp, while 72
  // below matches nothing.
  uint32_t deviceId = 71;
  HANDLE session = nullptr;
  ASSERT_EQ(OstrumOpenFS(u"", &media, &session, &deviceId), 0u);
  EXPECT_EQ(media, 4u);
  EXPECT_EQ(deviceId, 71u);
  EXPECT_EQ(OstrumCloseFS(session), 0u);
  // The first close ended the handle, so a second one is refused.
  EXPECT_EQ(OstrumCloseFS(session), ErrorBadHandle);
  deviceId = 72;
  EXPECT_EQ(OstrumOpenFS(u"", &media, &session, &deviceId), ErrorNoConnection);
}

TEST_F(DeviceManager, BusyAndNotReadyAnswerTheOpenForTheirCalls) {
  sim::FaultControl control(*sim::FindDevice(std::string_view("QEL-1")));
  control.AnswerNotReady(2);
  uint32_t media = 1;
  HANDLE session = nullptr;
  uint32_t deviceId = 0;
  EXPECT_EQ(OstrumOpenFS(u"QEL-1", &media, &session, &deviceId), ErrorDeviceNotReady);
  EXPECT_EQ(OstrumOpenFS(u"QEL-1", &media, &session, &deviceId), ErrorDeviceNotReady);
  // Set after both not-ready answers are used up. The single busy answer is then spent on one
  // open, and the next succeeds.
  control.AnswerBusy(1);
  EXPECT_EQ(OstrumOpenFS(u"QEL-1", &media, &session, &deviceId), ErrorDeviceBusy);
  ASSERT_EQ(OstrumOpenFS(u"QEL-1", &media, &session, &deviceId), 0u);
  EXPECT_EQ(OstrumCloseFS(session), 0u);
}

TEST_F(DeviceManager, StringsComeFromTheApisAllocator) {
  WCHAR* copy = OstrumAllocString(u"application/vnd.quenor.wqd");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(U(copy), "application/vnd.quenor.wqd");
  // SysStringLen reads the length stored in front of the text, so the copy must be a real BSTR: 12
  // characters up to the slash and 14 after it make 26.
  EXPECT_EQ(SysStringLen(copy), 26u);
  OstrumFreeString(copy);
  EXPECT_EQ(OstrumAllocString(nullptr), nullptr);
}

}  // namespace

namespace {

// A phone built with its defaults: the device record opens with its serial
// number, and it reports memory information.
TEST_F(DeviceManager, ADefaultPhoneNamesItsSerialFirstAndReportsMemories) {
  sim::DeviceBuilder("VOR-9", 0x2000010).Build();
  alignas(8) unsigned char record[48];
  std::memset(record, 0, sizeof record);
  ASSERT_EQ(OstrumGetDevice(manager_, u"VOR-9", reinterpret_cast<OSTRUM_DEVICE*>(record)), 0u);
  EXPECT_EQ(U(*reinterpret_cast<WCHAR**>(record)), "VOR-9");
  EXPECT_EQ(OstrumFreeDevice(1, reinterpret_cast<OSTRUM_DEVICE*>(record)), 0u);
  OSTRUM_DEVICE_INFO* info = nullptr;
  ASSERT_EQ(OstrumGetDeviceInfo(manager_, u"VOR-9", 0x10000, &info), 0u);
  // Just the lowest bit is tested, so other bits in this value may change freely.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(info) + 36) & 1u, 1u);
  EXPECT_EQ(OstrumFreeDeviceInfo(0x10000, info), 0u);
}

TEST_F(DeviceManager, AMemoryMayNotKnowItsUsedSize) {
  // The fourth argument makes the used size of MMC unknown. It is then reported as all ones, while
  // total and free keep their normal values.
  sim::DeviceBuilder("VOR-U", 0x2000010).Memory("DEV", 'C', 4096).Memory("MMC", 'E', 8192, true).Build();
  HANDLE session = nullptr;
  uint32_t media = 1, deviceId = 0;
  ASSERT_EQ(OstrumOpenFS(u"VOR-U", &media, &session, &deviceId), 0u);
  struct Case {
    const char16_t* memory;
    uint64_t total, free, used;
  } cases[] = {{u"DEV", 4096, 4096, 0}, {u"MMC", 8192, 8192, ~uint64_t{0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.memory));
    uint64_t total = 0, free = 0, used = 0;
    ASSERT_EQ(OstrumGetMemoryValues(session, c.memory, &total, &free, &used), 0u);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(used, c.used);
  }
  OstrumCloseFS(session);
}

}  // namespace
