/*
 * Builds simulated phones and checks what CDeviceHandler reads from them: the medium it picks, the
 * fields it fills and the code it returns. A typical test builds a phone under a serial with
 * DeviceBuilder, calls ReadDeviceInfo with that serial and a medium, then compares the handler's
 * getters with the built values. The medium is both input and output, so it has to be set before
 * each read and holds the outcome afterwards. Failing reads are checked as well, because some of
 * them still leave fields filled.
 */
#include <gtest/gtest.h>

#include <string>

#include "RuvResultCodes.h"
#include "core/device/DeviceHandler.h"
#include "e2e/WorldFixture.h"
#include "platform/Text.h"
#include "sim/phone/Faults.h"

namespace {

std::string U(BSTR text) { return platform::ToUtf8(text); }

class DeviceIdentity : public e2e::World {
 protected:
  // The medium goes in as the request and comes back as the one settled on. The converted serial
  // is a temporary that lives until the call returns, so its pointer is good for this call only.
  uint32_t Read(const std::string& serial, uint32_t& media) {
    return identity_.ReadDeviceInfo(platform::Utf8ToUtf16(serial).c_str(), &media);
  }
  CDeviceHandler identity_;
};

// One row of the probe table. mediaAfter is checked on failure too, as the in/out argument is
// expected to change or stay in a defined way even when no connection is found.
struct ProbeCase {
  const char* name;
  std::vector<uint32_t> offered;
  uint32_t requested;
  uint32_t result;
  uint32_t mediaAfter;
};

// Together the rows fix the automatic order as 0x10, then 2, then 4 and 8. Offering {8, 4, 2}
// yields 2 whatever the order of the list, and a probe without a match leaves 8, the last medium
// tried. A phone offering just 0x20 therefore fails: that medium is not among those probed.
const ProbeCase kProbeCases[] = {
    {"automatic choice ends at 4", {4}, MediaAutoProbe, 0, 4},
    {"automatic choice ends at 8 without a match", {0x20}, MediaAutoProbe, ErrorNoConnection, 8},
    {"automatic choice prefers 0x10", {8, 2, 0x10}, MediaAutoProbe, 0, 0x10},
    {"automatic choice takes 2 before 4 and 8", {8, 4, 2}, MediaAutoProbe, 0, 2},
    {"explicit medium the phone offers", {4, 2}, MediaKind2, 0, 2},
    {"explicit medium the phone lacks", {4}, MediaKind8, ErrorNoConnection, 8},
    {"media 3 is refused", {4}, 3, ErrorBadArgument, 3},
    {"media 0 is refused", {4}, 0, ErrorBadArgument, 0},
};

TEST_F(DeviceIdentity, SelectsTheMediumInProbeOrder) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    sim::DeviceBuilder builder("PROBE-1", DeviceTypeQel);
    // The connection's value is derived from its medium, so ConnectionValue shows which entry was
    // copied: medium 0x10 must give 160, medium 2 must give 20.
    for (const uint32_t media : c.offered) builder.Connection({0, media, "link", "PROBE-1", media * 10});
    builder.Build();
    // A new handler for each row, so that the zeros expected after a failure cannot be hidden by
    // fields left from an earlier row's success.
    CDeviceHandler identity;
    uint32_t media = c.requested;
    EXPECT_EQ(identity.ReadDeviceInfo(u"PROBE-1", &media), c.result);
    EXPECT_EQ(media, c.mediaAfter);
    if (c.result == ResultOk) {
      EXPECT_EQ(identity.ConnectionMedia(), c.mediaAfter);
      EXPECT_EQ(identity.ConnectionValue(), c.mediaAfter * 10);
      EXPECT_EQ(identity.DeviceType(), DeviceTypeQel);
    } else {
      EXPECT_EQ(identity.ConnectionMedia(), 0u);
      EXPECT_EQ(identity.DeviceType(), 0u) << "no device information without a connection";
    }
  }
}

TEST_F(DeviceIdentity, CopiesTheDeviceRecordTheConnectionAndTheInformation) {
  // Medium 8 is listed before medium 4, yet 4 is expected below: the probe order decides, not the
  // order in which the connections were added.
  sim::DeviceBuilder("QEL-7", DeviceTypeQel)
      .Strings("maker", "model QEL-7", "ID-QEL-7", "handle-7")
      .Connection({3001, 8, "bluetooth", "00:11", 17})
      .Connection({3002, 4, "usb", "port 2", 18})
      .Info("Quenor", "Qel", "2.5", 41, 42)
      .Build();
  uint32_t media = MediaAutoProbe;
  ASSERT_EQ(Read("QEL-7", media), ResultOk);
  EXPECT_EQ(media, 4u);
  EXPECT_EQ(U(identity_.DeviceString(1)), "maker");
  EXPECT_EQ(U(identity_.DeviceString(2)), "model QEL-7");
  EXPECT_EQ(U(identity_.DeviceString(3)), "ID-QEL-7");
  EXPECT_EQ(U(identity_.DeviceString(4)), "handle-7");
  EXPECT_EQ(identity_.ConnectionId(), 3002u);
  EXPECT_EQ(U(identity_.ConnectionString(1)), "usb");
  EXPECT_EQ(U(identity_.ConnectionString(2)), "port 2");
  EXPECT_EQ(identity_.ConnectionValue(), 18u);
  EXPECT_EQ(identity_.DeviceType(), DeviceTypeQel);
  EXPECT_EQ(U(identity_.InfoString(1)), "Quenor");
  EXPECT_EQ(U(identity_.InfoString(3)), "2.5");
  EXPECT_EQ(identity_.InfoValue(1), 41u);
  EXPECT_EQ(identity_.InfoValue(2), 42u);
  uint32_t id = 0;
  EXPECT_EQ(identity_.GetConnectionId(&id), ResultOk);
  EXPECT_EQ(id, 3002u);
}

TEST_F(DeviceIdentity, FirstConnectionWithTheMediumIsTaken) {
  sim::DeviceBuilder("TWO-1", DeviceTypeVorA).Connection({4001, 2, "a", "", 1}).Connection({4002, 2, "b", "", 2}).Build();
  uint32_t media = MediaKind2;
  // Both connections use medium 2, so the order of the list breaks the tie and 4001 wins over
  // 4002.
  ASSERT_EQ(Read("TWO-1", media), ResultOk);
  EXPECT_EQ(identity_.ConnectionId(), 4001u);
}

TEST_F(DeviceIdentity, DeviceTypeOutsideTheFiveIsRefusedWithTheIdentityFilled) {
  sim::DeviceBuilder("ODD-1", 0x3000001).Strings("a", "b", "ID-ODD", "d").Connection({5001, 0x10, "x", "y", 7}).Build();
  uint32_t media = MediaAutoProbe;
  // The type is judged after the fields are read, so a caller that gets this error can still see
  // which phone was refused.
  EXPECT_EQ(Read("ODD-1", media), ErrorNotSupported);
  EXPECT_EQ(media, 0x10u);
  EXPECT_EQ(U(identity_.DeviceString(3)), "ID-ODD");
  EXPECT_EQ(identity_.ConnectionId(), 5001u);
  EXPECT_EQ(identity_.DeviceType(), 0x3000001u);
  EXPECT_EQ(U(identity_.InfoString(1)), "Quenor");
}

TEST_F(DeviceIdentity, ReadingAgainReplacesTheFields) {
  sim::DeviceBuilder("AGAIN-1", DeviceTypeVorC).Strings("old", "", "ID-OLD", "").Connection({6001, 8, "", "", 0}).Build();
  uint32_t media = MediaAutoProbe;
  ASSERT_EQ(Read("AGAIN-1", media), ResultOk);
  sim::DeviceBuilder("AGAIN-1", DeviceTypeVorD).Strings("new", "", "ID-NEW", "").Connection({6002, 2, "", "", 0}).Build();
  // The first read left 8 here. Without the reset the second read would ask explicitly for 8,
  // which the rebuilt phone, offering only 2, does not have.
  media = MediaAutoProbe;
  ASSERT_EQ(Read("AGAIN-1", media), ResultOk);
  EXPECT_EQ(U(identity_.DeviceString(1)), "new");
  EXPECT_EQ(U(identity_.DeviceString(3)), "ID-NEW");
  EXPECT_EQ(identity_.ConnectionId(), 6002u);
  EXPECT_EQ(identity_.DeviceType(), DeviceTypeVorD);
}

TEST_F(DeviceIdentity, RefusesNullPointersAndPassesTheApisFailures) {
  uint32_t media = MediaAutoProbe;
  EXPECT_EQ(identity_.ReadDeviceInfo(nullptr, &media), ErrorBadPointer);
  // No phone X is built, yet the pointer's code is expected: the null check takes precedence over
  // the lookup.
  EXPECT_EQ(identity_.ReadDeviceInfo(u"X", nullptr), ErrorBadPointer);
  EXPECT_EQ(identity_.GetConnectionId(nullptr), ErrorBadPointer);
  // An unknown phone: the device manager's own answer.
  const uint32_t unknown = Read("NOBODY", media);
  EXPECT_NE(unknown, ResultOk);
  EXPECT_NE(unknown, ErrorUnexpected);
  // This handler has not completed a read, so its string is still a null BSTR.
  EXPECT_EQ(identity_.DeviceString(1), nullptr);
}

TEST_F(DeviceIdentity, UnpluggedPhoneAnswersTheConnectivityApisCode) {
  const sim::Device device = sim::DeviceBuilder("GONE-1", DeviceTypeVorA).Build();
  sim::FaultControl(device).Unplug();
  uint32_t media = MediaAutoProbe;
  // A lost connection has its own code, distinct from the ErrorNoConnection of a probe that finds
  // no matching medium.
  EXPECT_EQ(Read("GONE-1", media), ErrorConnectionLost);
}

}  // namespace
