// The access-method decision through the device-information server, driven
// by the capability strings of simulated phones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExpectAccessMethods.h"
#include "RuvResultCodes.h"
#include "core/device/DeviceHandler.h"
#include "e2e/WorldFixture.h"
#include "sim/phone/Faults.h"

namespace {

using coretest::Methods;

// Capabilities are plain UTF-8 pairs that go into the simulated phone's description, so a row
// describes the phone and not the server's answers.
struct Row {
  const char* name;
  uint32_t deviceType;
  std::vector<sim::NamedValue> capabilities;
  Methods expected;
  uint32_t result;
};

// Example: GSM with message server "2" and calendar server "B". The server is not "1", so the
// first four methods are {1, 0, 1, 1}; "B" then sets the fifth, the calendar, to 0. In the rows
// without a calendar server it stays 1.
const Row kRows[] = {
    {"feature phone, GSM, message server 1", DeviceTypeQel,
     {{"Zintra_CellularSystem", "GSM"}, {"Zintra_MSGServer", "1"}}, {2, 2, 1, 2, 1, 1}, 0},
    {"feature phone, GSM, message server 1, calendar server B", DeviceTypeQel,
     {{"Zintra_CellularSystem", "GSM"}, {"Zintra_MSGServer", "1"}, {"Zintra_CalendarServer", "B"}},
     {2, 2, 1, 2, 0, 1}, 0},
    {"feature phone, gsm, other message server", DeviceTypeQel,
     {{"Zintra_CellularSystem", "gsm"}, {"Zintra_MSGServer", "0"}}, {1, 0, 1, 1, 1, 1}, 0},
    {"feature phone, GSM, unreadable message server, calendar server b", DeviceTypeQel,
     {{"Zintra_CellularSystem", "GSM"}, {"Zintra_CalendarServer", "b"}}, {1, 0, 1, 1, 1, 1}, 0},
    {"feature phone, GSM, other message server, calendar server B", DeviceTypeQel,
     {{"Zintra_CellularSystem", "GSM"}, {"Zintra_MSGServer", "2"}, {"Zintra_CalendarServer", "B"}},
     {1, 0, 1, 1, 0, 1}, 0},
    {"feature phone, other cellular system, message server 1", DeviceTypeQel,
     {{"Zintra_CellularSystem", "TDMA"}, {"Zintra_MSGServer", "1"}}, {0, 0, 1, 2, 1, 1}, 0},
    {"feature phone, other cellular system, other message server", DeviceTypeQel,
     {{"Zintra_CellularSystem", "TDMA"}, {"Zintra_MSGServer", "9"}}, {0, 0, 1, 0, 1, 1}, 0},
    {"feature phone without a cellular system", DeviceTypeQel, {{"Zintra_MSGServer", "1"}}, {0, 0, 0, 0, 0, 0},
     ErrorNotSupported},
    {"smartphone A, bookmarks 1", DeviceTypeVorA, {{"Morvane_BkMkSupported", "1"}}, {3, 3, 3, 3, 3, 3}, 0},
    {"smartphone B, bookmarks 0", DeviceTypeVorB, {{"Morvane_BkMkSupported", "0"}}, {3, 3, 3, 0, 3, 3}, 0},
    {"smartphone C without bookmark capability", DeviceTypeVorC, {}, {3, 3, 3, 0, 3, 3}, 0},
    {"smartphone D, bookmarks 1", DeviceTypeVorD, {{"Morvane_BkMkSupported", "1"}}, {3, 3, 3, 3, 3, 3}, 0},
};

class DeviceAccess : public e2e::World {
 protected:
  // Reads the phone's identity; the caller then asks for its access methods.
  static void ReadIdentity(CDeviceHandler& handler, const char16_t* serial) {
    // An in and out argument: it goes in as MediaAutoProbe, so the caller names no connection
    // type.
    uint32_t media = MediaAutoProbe;
    ASSERT_EQ(handler.ReadDeviceInfo(serial, &media), ResultOk);
  }
  // Fills the structure with nonzero bytes, so a field that the call forgets to write cannot pass
  // for a zero.
  static void Dirty(DEVICE_ACCESS_INFO& out) { std::memset(&out, 0xA5, sizeof(out)); }
};

TEST_F(DeviceAccess, EveryRowOfTheTableFromDeviceDescriptions) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const sim::Device device = sim::DeviceBuilder("ROW-1", row.deviceType).Build();
    // Assigning replaces the whole list, so a capability that the row leaves out is really absent,
    // whatever the builder may have put there.
    device.Update([&](sim::DeviceDescription& description) { description.capabilities = row.capabilities; });
    // A new handler for each row, because the rows share one serial and the identity read for the
    // last phone must not carry over.
    CDeviceHandler handler;
    ReadIdentity(handler, u"ROW-1");
    DEVICE_ACCESS_INFO out;
    Dirty(out);
    EXPECT_EQ(handler.GetAccessMethods(&out), row.result);
    coretest::ExpectAccess(out, row.deviceType, row.expected);
  }
}

TEST_F(DeviceAccess, DeviceTypeOutsideTheFiveKeepsZeroWords) {
  sim::DeviceBuilder("ODD-2", 0x4000000).Capability("Morvane_BkMkSupported", "1").Build();
  CDeviceHandler handler;
  uint32_t media = MediaAutoProbe;
  // ReadIdentity cannot be used, as it insists on ResultOk. The refused read still leaves the
  // device type in the handler, and GetAccessMethods reports it below.
  ASSERT_EQ(handler.ReadDeviceInfo(u"ODD-2", &media), ErrorNotSupported);
  DEVICE_ACCESS_INFO out;
  Dirty(out);
  EXPECT_EQ(handler.GetAccessMethods(&out), ErrorNotSupported);
  EXPECT_EQ(out.deviceType, 0x4000000u);
  // The OR is zero only if each field is zero, and after Dirty that means the call cleared them
  // itself.
  EXPECT_EQ(out.textMessages | out.multimediaMessages | out.contacts | out.bookmarks | out.calendar | out.notes |
                out.reserved,
            0);
}

TEST_F(DeviceAccess, ServerThatCannotOpenThePhoneGivesInitFailed) {
  const sim::Device device = sim::DeviceBuilder("LEFT-1", DeviceTypeVorA).Build();
  CDeviceHandler handler;
  ReadIdentity(handler, u"LEFT-1");
  // The phone goes away only after its identity was read, so the failure comes from opening the
  // server and not from an unknown device.
  sim::FaultControl(device).Unplug();
  DEVICE_ACCESS_INFO out;
  Dirty(out);
  EXPECT_EQ(handler.GetAccessMethods(&out), ErrorInitFailed);
  // Unlike the unsupported type above, which is still reported, a failed open leaves even the
  // device type 0, although the handler had read it.
  EXPECT_EQ(out.deviceType, 0u);
  EXPECT_EQ(out.reserved, 0);
  EXPECT_EQ(handler.OpenCapabilityService(), ErrorInitFailed);
}

// Same result as for the unplugged phone, by another way: the phone is still there, but the server
// can no longer be found. The identity is read first, while the registry is still in place.
TEST_F(DeviceAccess, ServerNotInstalledGivesInitFailed) {
  sim::DeviceBuilder("NOSRV-1", DeviceTypeVorA).Build();
  CDeviceHandler handler;
  ReadIdentity(handler, u"NOSRV-1");
  // A root whose registry knows no server: the registry file is gone.
  std::filesystem::remove(std::filesystem::path(Root()) / "registry.txt");
  DEVICE_ACCESS_INFO out;
  EXPECT_EQ(handler.GetAccessMethods(&out), ErrorInitFailed);
}

TEST_F(DeviceAccess, ServiceOpensForThePhoneAndCloses) {
  sim::DeviceBuilder("OPEN-1", DeviceTypeVorB).Build();
  CDeviceHandler handler;
  ReadIdentity(handler, u"OPEN-1");
  EXPECT_EQ(handler.OpenCapabilityService(), ResultOk);
  EXPECT_EQ(handler.CloseCapabilityService(), ResultOk);
  // Closing a service that is already closed is no error, so cleanup code may call it without
  // keeping track.
  EXPECT_EQ(handler.CloseCapabilityService(), ResultOk);
  DEVICE_ACCESS_INFO out;
  EXPECT_EQ(handler.GetAccessMethods(nullptr), ErrorBadPointer);
  // Works although the service was closed above, so a caller need not open it first.
  EXPECT_EQ(handler.GetAccessMethods(&out), ResultOk);
  // No capability is set for this phone, yet bookmarks are supported, unlike in the table rows,
  // which replace the whole list.
  EXPECT_EQ(out.bookmarks, AccessMethodPIMSync);
}

}  // namespace
