// The world's command-line tool, run in process on a fresh root of its own.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "outside/DeviceInfoServer.h"
#include "platform/PlatformTestSupport.h"
#include "outside/VeskPhonebook.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/Install.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/World.h"
#include "sim/tool/WorldCommands.h"

namespace {

// Calls the tool's entry function with string streams in place of the console. What a command does
// is kept in the world on disk, so the tests run several commands in a row and look at the devices
// in between.
class WorldTool : public platform_test::FreshRoot {
 protected:
  int Run(const std::vector<std::string>& arguments) {
    // Both streams are emptied first, so a check after Run sees the text of the last command only.
    out_.str("");
    errors_.str("");
    return sim::RunWorldCommand(arguments, out_, errors_);
  }
  // Looks the phone up and reads its description on each call, so the result reflects the command
  // that has just run.
  sim::DeviceFaults Faults(const std::string& serial) {
    const std::optional<sim::Device> device = sim::FindDevice(std::string_view(serial));
    EXPECT_TRUE(device.has_value());
    // EXPECT_TRUE does not leave the function, so an unknown serial falls back to default faults
    // instead of reading an empty optional.
    return device ? device->Description().faults : sim::DeviceFaults{};
  }

  std::ostringstream out_;
  std::ostringstream errors_;
};

bool ServerRegistered() { return !sim::RegisteredServerFile(CLSID_DeviceInfoServer).empty(); }

TEST_F(WorldTool, InstallFillsTheDefaultWorldAndRegistersTheServers) {
  ASSERT_EQ(Run({"install"}), 0) << errors_.str();
  EXPECT_NE(out_.str().find("root " + Root()), std::string::npos) << out_.str();
  EXPECT_TRUE(ServerRegistered());
  EXPECT_EQ(sim::Devices().size(), 5u);
}

TEST_F(WorldTool, ListShowsEveryPhoneWithItsStateAndFaults) {
  // There is no install step: the first command that needs the default world finds it filled.
  ASSERT_EQ(Run({"unplug", "VORB-0001"}), 0);
  ASSERT_EQ(Run({"fault", "QEL-0001", "busy", "2"}), 0);
  // The mode in the listing has two sources. This phone's is set in its description and the
  // other's in the data owner store, and only the latter has drives to show.
  sim::FindDevice(std::string("VORD-0001"))->Update([](sim::DeviceDescription& description) {
    description.backupMode = "restore";
  });
  sim::DataOwnerStore(*sim::FindDevice(std::string("VORB-0001"))).Update([](sim::DataOwnerContents& contents) {
    contents.mode = {"backup", {"C", "E"}};
  });
  ASSERT_EQ(Run({"list"}), 0);
  std::istringstream lines(out_.str());
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  ASSERT_EQ(listed.size(), 5u) << out_.str();
  // rfind with position 0 tests for a prefix. It stops before the connection's number, which is
  // assigned when the phone is made.
  EXPECT_EQ(listed[0].rfind("QEL-0001  type 0x1000001  connection ", 0), 0u) << listed[0];
  EXPECT_NE(listed[0].find("  plugged  faults: busy=2"), std::string::npos) << listed[0];
  EXPECT_NE(listed[2].find("VORB-0001"), std::string::npos);
  EXPECT_NE(listed[2].find("  mode backup drives C,E  unplugged  faults: none"), std::string::npos) << listed[2];
  // A phone in no mode leaves the column out altogether rather than showing an empty one.
  EXPECT_EQ(listed[1].find("  mode "), std::string::npos) << listed[1];
  // Serials come in sorted order, which is why the phones can be checked by fixed index.
  EXPECT_NE(listed[4].find("  mode restore  plugged"), std::string::npos) << listed[4];
}

TEST_F(WorldTool, PlugAndUnplugAPhoneByItsSerialInAnyCase) {
  ASSERT_EQ(Run({"unplug", "qel-0001"}), 0);
  EXPECT_TRUE(Faults("QEL-0001").unplugged);
  // Set while the phone is unplugged, so that plugging in has another fault it could wrongly
  // clear.
  ASSERT_EQ(Run({"fault", "QEL-0001", "storage-full", "on"}), 0);
  ASSERT_EQ(Run({"plug", "QEL-0001"}), 0);
  EXPECT_FALSE(Faults("QEL-0001").unplugged);
  EXPECT_TRUE(Faults("QEL-0001").storageFull) << "plugging in keeps the other faults";
}

// The words that follow the serial on the command line, and a test of the stored faults that holds
// once they took effect.
struct FaultRow {
  std::vector<std::string> arguments;
  std::function<bool(const sim::DeviceFaults&)> shows;
};

TEST_F(WorldTool, EachFaultIsSetOnThePhone) {
  const FaultRow rows[] = {
      {{"busy", "3"}, [](const sim::DeviceFaults& f) { return f.busyCalls == 3; }},
      {{"not-ready", "1"}, [](const sim::DeviceFaults& f) { return f.notReadyCalls == 1; }},
      {{"lose-connection-after", "0"}, [](const sim::DeviceFaults& f) { return f.loseConnectionAfter == 0u; }},
      {{"storage-full", "on"}, [](const sim::DeviceFaults& f) { return f.storageFull; }},
      {{"storage-full", "off"}, [](const sim::DeviceFaults& f) { return !f.storageFull; }},
      {{"unreadable", "photo1.jpg"},
       [](const sim::DeviceFaults& f) { return f.unreadableFiles == std::vector<std::string>{"photo1.jpg"}; }},
      {{"transfer-delay-ms", "15"}, [](const sim::DeviceFaults& f) { return f.transferDelayMs == 15; }},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.arguments.front() + " " + row.arguments.back());
    std::vector<std::string> command{"fault", "VORA-0001"};
    // For the first row this gives: fault VORA-0001 busy 3.
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    ASSERT_EQ(Run(command), 0) << errors_.str();
    EXPECT_TRUE(row.shows(Faults("VORA-0001")));
    // Cleared after each row, so a fault left from one row cannot satisfy or disturb the next.
    ASSERT_EQ(Run({"clear", "VORA-0001"}), 0);
    EXPECT_EQ(sim::DeviceFaults{}.busyCalls, Faults("VORA-0001").busyCalls);
    EXPECT_TRUE(Faults("VORA-0001").unreadableFiles.empty());
  }
}

TEST_F(WorldTool, ResetErasesTheUsersContentAndKeepsThePhone) {
  ASSERT_EQ(Run({"install"}), 0) << errors_.str();
  const std::optional<sim::Device> phone = sim::FindDevice(std::string_view("QEL-0001"));
  ASSERT_TRUE(phone.has_value());
  // Made before the reset and asked again after it, so its entries must come from the stored state
  // and not from a copy taken at construction.
  sim::CalendarStore calendar(*phone);
  calendar.Add(sim::CalendarEntry{0, NotesEntryKind, {{CalendarIdText1, 0, u"a note", {}}}});
  sim::PhonebookValue name;
  name.index = 1;
  name.type = PhonebookTypeName;
  name.text = u"Ann";
  sim::PhonebookStore(*phone).Add({sim::PhonebookEntry{PhonebookMemoryPhone, 0, 0, {name}}});
  // Nothing above adds bookmarks: the default phone brings its own. Without this check the empty
  // folder after the reset would prove nothing.
  ASSERT_FALSE(std::filesystem::is_empty(sim::BookmarkHostFolder(*phone)));
  ASSERT_EQ(Run({"fault", "QEL-0001", "busy", "2"}), 0);

  // The serial is in lower case on purpose; the phone is found as QEL-0001 all the same.
  ASSERT_EQ(Run({"reset", "qel-0001"}), 0) << errors_.str();

  EXPECT_TRUE(calendar.Entries().empty());
  EXPECT_TRUE(sim::PhonebookStore(*phone).Entries().empty());
  EXPECT_TRUE(std::filesystem::is_empty(sim::BookmarkHostFolder(*phone)));
  EXPECT_EQ(Faults("QEL-0001").busyCalls, 2u) << "a reset keeps the phone's faults";
  EXPECT_EQ(phone->Description().serial, "QEL-0001");
}

// Exit code 2 stands for a command that is malformed or unknown, 1 for a well-formed one that
// names a phone the world does not have.
struct RefusalRow {
  std::vector<std::string> arguments;
  int exitCode;
};

TEST_F(WorldTool, RefusesWhatItCannotDoAndChangesNothing) {
  // A count must be a plain non-negative number: "-1" is refused rather than wrapped into a huge
  // unsigned value. A switch takes on or off, and a surplus word is refused as much as a missing
  // one.
  const RefusalRow rows[] = {
      {{}, 2},
      {{"reboot"}, 2},
      {{"install", "now"}, 2},
      {{"unplug"}, 2},
      {{"unplug", "NO-SUCH-PHONE"}, 1},
      {{"fault", "QEL-0001", "busy"}, 2},
      {{"fault", "QEL-0001", "busy", "many"}, 2},
      {{"fault", "QEL-0001", "busy", "-1"}, 2},
      {{"fault", "QEL-0001", "storage-full", "yes"}, 2},
      {{"fault", "QEL-0001", "melting", "1"}, 2},
      {{"fault", "NO-SUCH-PHONE", "busy", "1"}, 1},
      {{"reset"}, 2},
      {{"reset", "QEL-0001", "now"}, 2},
      {{"reset", "NO-SUCH-PHONE"}, 1},
  };
  for (const RefusalRow& row : rows) {
    std::string command;
    for (const std::string& argument : row.arguments) command += argument + " ";
    SCOPED_TRACE(command);
    EXPECT_EQ(Run(row.arguments), row.exitCode);
    // Each refusal must explain itself on the error stream, whatever its exit code.
    EXPECT_FALSE(errors_.str().empty());
    // The rows share one world, and the bad fault commands name this phone. Checking after each
    // row shows which command let a change through.
    const sim::DeviceFaults faults = Faults("QEL-0001");
    EXPECT_EQ(faults.busyCalls, 0u);
    EXPECT_FALSE(faults.storageFull);
  }
}

}  // namespace
