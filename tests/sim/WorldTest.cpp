/*
 * Checks the simulated phones as they are kept on disk, where a device is a folder with an XML
 * description and one folder per drive. Tests make devices with DeviceBuilder, change them through
 * FaultControl or by editing the XML, and read them back with Description(), which takes the
 * file's present state. AdmitDeviceCall is the gate that spends the counted faults. Two tests
 * unset RUVSIM_WORLD to get the default world; the others build their own devices in a world that
 * starts empty.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <pugixml.hpp>

#include "SimFixture.h"
#include "include/RuvResultCodes.h"
#include "sim/phone/Faults.h"
#include "sim/phone/World.h"

namespace {

class World : public simtest::SimFixture {};

TEST_F(World, DefaultWorldHoldsOnePhoneOfEachTypeOnAFreshRoot) {
  ::unsetenv("RUVSIM_WORLD");
  const auto world = sim::WorldFolder();
  EXPECT_EQ(world, root_ / "world");
  // A multiset keeps repeats, so a second phone of one type would make the comparison fail.
  std::multiset<uint32_t> types;
  for (const auto& device : sim::Devices()) {
    const auto description = device.Description();
    types.insert(description.deviceType);
    EXPECT_FALSE(description.connections.empty());
    EXPECT_TRUE(std::filesystem::is_directory(device.DriveFolder('C')));
  }
  EXPECT_EQ(types, (std::multiset<uint32_t>{0x1000001, 0x2000010, 0x2000020, 0x2000100, 0x2001000}));
}

TEST_F(World, DefaultWorldIsNotRefilledOnceMade) {
  ::unsetenv("RUVSIM_WORLD");
  // Asking for the world's folder is what fills it the first time, so this call has to come before
  // the removal.
  const auto devices = sim::Devices(sim::WorldFolder());
  ASSERT_FALSE(devices.empty());
  std::filesystem::remove_all(devices.front().Folder());
  // The folder exists by now, so it is taken as it stands: of five phones four are left, and the
  // removed one does not come back.
  EXPECT_EQ(sim::Devices(sim::WorldFolder()).size(), devices.size() - 1);
}

// RUVSIM_WORLD is left in place here, and a world named that way gets no default phones.
TEST_F(World, WorldNamedBySettingStartsEmpty) { EXPECT_TRUE(sim::Devices().empty()); }

TEST_F(World, WritingTheDescriptionKeepsElementsOfLaterStores) {
  const auto device = sim::DeviceBuilder("KEEP-1", 0x1000001).Build();
  {
    // The block ends this document's life, so the check below works on what was read from disk
    // again.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(device.DescriptionFile().c_str()));
    document.child("device").append_child("phonebook").append_attribute("entries") = 3;
    ASSERT_TRUE(document.save_file(device.DescriptionFile().c_str()));
  }
  // Setting a fault rewrites the description file. A writer that built the XML only from the
  // fields it knows would drop the phonebook element here.
  sim::FaultControl(device).AnswerBusy(2);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(device.DescriptionFile().c_str()));
  EXPECT_EQ(document.child("device").child("phonebook").attribute("entries").as_int(), 3);
  EXPECT_EQ(device.Description().faults.busyCalls, 2u);
  EXPECT_EQ(device.Description().serial, "KEEP-1");
}

TEST_F(World, BuildingASerialAgainReplacesTheDevice) {
  sim::DeviceBuilder("TWICE", 0x1000001).File("C:\\old.txt", "old").Build();
  const auto device = sim::DeviceBuilder("TWICE", 0x2000010).File("C:\\new.txt", "new").Build();
  ASSERT_EQ(sim::Devices().size(), 1u);
  EXPECT_EQ(device.Description().deviceType, 0x2000010u);
  // Building removes the earlier content too; merging into the old folder would leave old.txt
  // behind.
  EXPECT_FALSE(std::filesystem::exists(device.DriveFolder('C') / "old.txt"));
  EXPECT_TRUE(std::filesystem::exists(device.DriveFolder('C') / "new.txt"));
}

TEST_F(World, DevicesGetConnectionIdsNoOtherDeviceUses) {
  // No connection is asked for, yet one is read below: the builder supplies it.
  const auto first = sim::DeviceBuilder("ID-1", 0x1000001).Build().Description();
  const auto second = sim::DeviceBuilder("ID-2", 0x1000001)
                          .Connection({0, 4, "USB", "a", 0})
                          .Connection({0, 2, "BT", "b", 0})
                          .Build()
                          .Description();
  std::set<uint32_t> ids{first.connections[0].id};
  for (const auto& connection : second.connections) ids.insert(connection.id);
  // One id from the first device and two from the second; a clash would shrink the set below
  // three.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(sim::FindDeviceByConnection(second.connections[1].id)->Description().serial, "ID-2");
}

TEST_F(World, FindsDevicesBySerialWithoutRegardToCase) {
  sim::DeviceBuilder("Case-Serial", 0x1000001).Build();
  EXPECT_TRUE(sim::FindDevice(std::string_view("CASE-serial")));
  EXPECT_FALSE(sim::FindDevice(std::string_view("other")));
}

TEST_F(World, CountedFaultsRunOutAndLosingTheConnectionUnplugs) {
  const auto device = sim::DeviceBuilder("COUNT", 0x1000001).Build();
  sim::FaultControl control(device);
  control.AnswerBusy(1);
  EXPECT_EQ(sim::AdmitDeviceCall(device), ErrorDeviceBusy);
  EXPECT_EQ(sim::AdmitDeviceCall(device), ResultOk);
  // The number counts calls that still succeed: with 1, the next call passes and the one after it
  // fails and unplugs the phone.
  control.LoseConnectionAfter(1);
  EXPECT_EQ(sim::AdmitDeviceCall(device), ResultOk);
  EXPECT_EQ(sim::AdmitDeviceCall(device), ErrorConnectionLost);
  EXPECT_FALSE(sim::IsPluggedIn(device));
  // The loss lasts: later calls keep failing although the count is spent.
  EXPECT_EQ(sim::AdmitDeviceCall(device), ErrorConnectionLost);
}

TEST_F(World, DriveLettersAreUpperCaseHoweverTheyAreWritten) {
  const auto device = sim::DeviceBuilder("DRIVES", 0x2000010)
                          .Memory("DEV", 'c', 1 << 20)
                          .Memory("MMC", 'e', 1 << 20)
                          .File("e:\\b.txt", "b")
                          .Build();
  // Given as 'c' to the builder and read back as 'C'.
  EXPECT_EQ(device.Description().memories[0].drive, 'C');
  // A description written by hand may name the drive in lower case.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(device.DescriptionFile().c_str()));
  document.child("device").find_child_by_attribute("memory", "name", "MMC").attribute("drive") = "e";
  ASSERT_TRUE(document.save_file(device.DescriptionFile().c_str()));
  // The file itself still says "e", so the upper-casing happens on reading as well as in the
  // builder.
  EXPECT_EQ(device.Description().memories[1].drive, 'E');
  HANDLE session = Open("DRIVES");
  OSTRUM_FILE_INFO file{};
  // The whole path goes in the name argument, with no folder given.
  EXPECT_EQ(OstrumGetFileInfo(session, u"\\\\E:\\b.txt", &file, nullptr), 0u);
  OstrumFreeFileInfo(&file);
  EXPECT_EQ(OstrumSetCurrentFolder(session, u"\\\\c:\\"), 0u);
  OstrumCloseFS(session);
}

TEST_F(World, MalformedDescriptionIsADeviceFailure) {
  const auto device = sim::DeviceBuilder("BROKEN", 0x1000001).Build();
  std::ofstream(device.DescriptionFile()) << "<device serial='BROKEN' type='zz'/>";
  // A type that is not a number is refused by throwing a plain uint32_t code, not an exception
  // class.
  EXPECT_THROW(device.Description(), uint32_t);
  std::ofstream(device.DescriptionFile()) << "not xml";
  try {
    device.Description();
    // Reached when nothing was thrown; FAIL records the failure and returns, so the handler below
    // sees real codes only.
    FAIL();
  } catch (uint32_t code) {
    EXPECT_EQ(code, ErrorDevice);
  }
}

}  // namespace
