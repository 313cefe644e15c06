// The backup description a description-driven smartphone keeps, as the phone
// serves it and as a reset of the phone treats the files it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/phone/BackupDescription.h"
#include "sim/phone/Reset.h"
#include "sim/phone/World.h"
#include "tests/sim/SimFixture.h"

namespace {

using simtest::SimFixture;

std::string HostText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BackupDescription : public SimFixture {};

TEST_F(BackupDescription, TheDefaultPhonesCarryTheirDescriptionAndItsFiles) {
  for (const char* serial : {"VORA-0001", "VORC-0001", "VORD-0001"}) {
    SCOPED_TRACE(serial);
    ::unsetenv("RUVSIM_WORLD");
    const auto phone = sim::FindDevice(std::string(serial));
    ASSERT_TRUE(phone.has_value());
    const std::filesystem::path system = phone->DriveFolder('C') / "System";
    EXPECT_EQ(HostText(system / "backup.xml"), sim::BackupDescriptionText(sim::DefaultBackupDescription()));
    EXPECT_TRUE(std::filesystem::is_regular_file(system / "Capability" / "caps.dat"));
    EXPECT_TRUE(std::filesystem::is_regular_file(system / "Data" / "Contacts" / "ann.vcf"));
    EXPECT_TRUE(std::filesystem::is_regular_file(phone->DriveFolder('E') / "System" / "Apps" / "app.cfg"));
  }
  EXPECT_FALSE(std::filesystem::exists(sim::FindDevice(std::string("VORB-0001"))->DriveFolder('C') / "System" /
                                       "backup.xml"));
}

// A reset deletes what a backup of all five content types holds: the
// described files and trees (without their EXCLUDE prefixes), the settings'
// USER_DATA folders inside "\\C:\System\" only, and the System trees of
// the phone memory and the phone's second drive without what FULL excludes.
TEST_F(BackupDescription, AResetDeletesWhatAFiveTypeBackupHolds) {
  struct Case {
    uint32_t type;
    std::vector<std::pair<char, std::string>> kept;
    std::vector<std::pair<char, std::string>> gone;
  };
  const std::vector<std::pair<char, std::string>> keptAlways = {
      {'C', "System/backup.xml"}, {'C', "System/Capability/caps.dat"}, {'C', "Images/photo.jpg"},
      {'D', "Music/a.mp3"},       {'C', "System/Temp/cache.tmp"},      {'C', "Documents/report.txt"}};
  const std::vector<std::pair<char, std::string>> goneAlways = {
      {'C', "System/Data/Contacts/ann.vcf"}, {'C', "System/Data/Contacts/Cache/thumbs.bin"},
      {'C', "System/Data/contacts.cdb"},     {'C', "System/Data/Alarms/alarm1.dat"},
      {'C', "System/Lower/note.txt"},        {'C', "System/Settings/Network/secret.key"},
      {'C', "System/Data/misc.dat"}};
  const Case cases[] = {
      {0x2000100, {{'E', "System/Apps/app.cfg"}}, {{'D', "System/d.dat"}}},
      {0x2000010, {{'D', "System/d.dat"}}, {{'E', "System/Apps/app.cfg"}, {'E', "System/Data/card.dat"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sim::DeviceBuilder builder("VOR-WIPE", c.type);
    builder.Memory("DEV", 'C', 1 << 20).Memory("HDD", 'D', 1 << 20).Memory("MMC", 'E', 1 << 20);
    sim::AddDefaultBackupFiles(builder);
    builder.File("D:\\System\\d.dat", "d").File("C:\\Images\\photo.jpg", "photo").File("D:\\Music\\a.mp3", "a");
    const sim::Device phone = builder.Build();
    sim::ResetPhone(phone);
    const auto exists = [&](const std::pair<char, std::string>& file) {
      return std::filesystem::exists(phone.DriveFolder(file.first) / file.second);
    };
    for (const auto* list : {&keptAlways, &c.kept}) {
      for (const auto& file : *list) EXPECT_TRUE(exists(file)) << file.first << ":" << file.second;
    }
    for (const auto* list : {&goneAlways, &c.gone}) {
      for (const auto& file : *list) EXPECT_FALSE(exists(file)) << file.first << ":" << file.second;
    }
    // The folders stay, so the phone's own tree is as it was made.
    EXPECT_TRUE(std::filesystem::is_directory(phone.DriveFolder('C') / "System" / "Data" / "Contacts"));
  }
}

TEST_F(BackupDescription, AResetOnlyDeletesWhatThePhoneHolds) {
  // A description whose paths would leave the drives, or name a drive the
  // phone lacks, and one that does not parse.
  const std::vector<std::string> descriptions = {
      sim::BackupDescriptionText({{"CONTACTS", {{"\\\\C:\\..\\..\\device.xml", "\\\\Q:\\x"}, {"\\\\C:\\..\\"}}, {}, {}}}),
      "<BACKUP><CONTACTS><INCLUDE><FOLDER>\\\\C:\\Images\\",
  };
  for (const std::string& description : descriptions) {
    const sim::Device phone = sim::DeviceBuilder("VOR-HOSTILE", 0x2000010)
                                  .File(sim::BackupDescriptionPath, description)
                                  .File("C:\\Images\\photo.jpg", "photo")
                                  .Build();
    sim::ResetPhone(phone);
    EXPECT_TRUE(std::filesystem::exists(phone.DriveFolder('C') / "Images" / "photo.jpg"));
    EXPECT_TRUE(std::filesystem::exists(phone.DescriptionFile()));
    EXPECT_TRUE(std::filesystem::exists(phone.DriveFolder('C') / "System" / "backup.xml"));
  }
}

}  // namespace
