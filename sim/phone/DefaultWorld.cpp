// The default world: one phone of each device type, with a few folders and
// files of the kinds their owners keep.
#include <utility>

#include "sim/phone/BackupDescription.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/SettingsGroupStore.h"
#include "sim/phone/World.h"

namespace sim {

namespace {

constexpr uint64_t kCardSize = 256ull << 20;
// The attribute word of the phone's own folders (message and gallery roots).
constexpr uint32_t kSpecialFolder = 0x210;

std::string SamplePicture(const std::string& label) { return "\xFF\xD8\xFF\xE0 sample picture " + label; }

// A phone with transfer-log settings answers their version.
constexpr const char* kTransferLogVersion = "Yerl\\Version";

// The phone's transfer-log settings for one memory, as the device-information
// server answers them: the log folder (without the leading "\\"), the
// memory's type name and the full phone paths of folders transfers leave alone.
void TransferLogSettings(DeviceBuilder& builder, const std::string& memory, const std::string& folder,
                         const std::string& type, const std::string& excluded) {
  const std::string name = "Yerl\\Ext\\XNam\\" + memory + "\\XVal";
  builder.Setting(name, "Folder=" + folder + "\\").Setting(name, "MemType=" + type);
  builder.Setting(name, "ExcludeFolder=\\\\" + excluded + "\\");
  builder.Folder(folder);
}

// The folders of the phone's personal settings, with a few files of no
// picture type each: a find of pictures sees none of them. The playlist
// folder lies in the gallery and is left out.
void PersonalFolders(DeviceBuilder& builder) {
  const std::pair<const char*, const char*> files[] = {
      {"C:\\predefomadm\\dmtree.xml", "<MgmtTree><Node>sample</Node></MgmtTree>"},
      {"C:\\predefomadm\\accounts\\account1.dat", "sample account"},
      {"C:\\predefmenuapps\\predeftolvane\\game.jar", "PK sample java archive"},
      {"C:\\predefmenuapps\\predeftolvane\\game.jad", "MIDlet-Name: sample"},
      {"C:\\predefmenuapps\\predeftolvane\\readme.txt", "sample readme"},
      {"C:\\predefmenuapps\\predeftolvane\\extras\\notes.txt", "sample notes"},
      {"C:\\predefhiddenfolder\\predefmenus\\menu.cfg", "layout=grid"},
      {"C:\\predefhiddenfolder\\usernote\\note1.txt", "sample user note"},
      {"C:\\predefcalendar\\holidays.txt", "sample holidays"},
      {"C:\\predefinfofolder\\info.txt", "sample info"},
      {"C:\\predefdictionary\\user.dic", "sample words"},
      {"C:\\predeffiledownload\\manual.pdf", "%PDF-1.4 sample"},
      {"C:\\predefmenuapps\\predefemail\\account.cfg", "sample mail account"},
      {"C:\\predefmenuapps\\predefemail\\inbox\\mail1.eml", "Subject: sample"},
      {"C:\\predefmenuapps\\predefemail\\drafts\\draft1.eml", "Subject: draft"},
  };
  for (const auto& [path, bytes] : files) builder.File(path, bytes);
  builder.Folder("C:\\predefmenuapps\\predefemail\\inbox", 0x210);
  builder.Folder("C:\\predefmenuapps\\predefemail\\drafts", 0x10);
  builder.Folder("C:\\predefjava\\predefgames");
}

// The default settings, a ringtone of the gallery chosen for two of them
// (the group keeps its number of settings, as a reset finds it).
SettingsGroups FeaturePhoneSettings() {
  SettingsGroups settings = DefaultSettingsGroups();
  const Settings39Setting ringtone{0, 1, Settings39ValueTypeFile, Settings39KindFile, 1, u""};
  settings.groups[3].front() = ringtone;
  settings.groups[3].back() = ringtone;
  return settings;
}

DeviceBuilder FeaturePhone() {
  DeviceBuilder builder("QEL-0001", FeaturePhoneDeviceType);
  builder.Memory("DEV", 'C', 64ull << 20).Memory("MMC", 'E', kCardSize);
  builder.Folder("C:\\predefgallery", kSpecialFolder).Folder("C:\\predefmessages", kSpecialFolder);
  for (const char* folder : {"1", "2", "3", "4", "5", "6", "exchange"}) builder.Folder(std::string("C:\\predefmessages\\") + folder);
  builder.File("C:\\predefgallery\\predefphotos\\photo1.jpg", SamplePicture("1"));
  builder.File("C:\\predefgallery\\predeftones\\ring.mid", "MThd sample tone");
  builder.PictureFile(1, u"\\\\C:\\predefgallery\\predeftones\\ring.mid");
  builder.Settings(FeaturePhoneSettings());
  PersonalFolders(builder);
  builder.File("E:\\Images\\card1.jpg", SamplePicture("card"));
  builder.Bookmark("", "bm.bmk", "Quenor", "http://www.quenor.example/");
  builder.Bookmark("", "bm000.bmk", "Weather", "http://weather.example/today");
  builder.Bookmark("Work", "bm.bmk", "Timesheet", "https://intranet.example/time");
  builder.Bookmark("Work\\Old", "bm.bmk", "Old wiki", "http://wiki.example/");
  builder.Setting(kTransferLogVersion, "1");
  TransferLogSettings(builder, "Phone", "C:\\predeflogs", "Dev", "C:\\predefmessages");
  return builder;
}

DeviceBuilder Smartphone(const std::string& serial, uint32_t type, uint32_t media, const std::string& galleryRoot) {
  DeviceBuilder builder(serial, type);
  builder.Connection({0, media, "USB", serial, 0});
  builder.Memory("DEV", 'C', 128ull << 20).Memory("MMC", 'E', kCardSize);
  builder.Folder("C:\\System");
  builder.File("C:\\" + galleryRoot + "Images\\photo1.jpg", SamplePicture(serial));
  builder.File("C:\\" + galleryRoot + "Sounds\\tone.mp3", "ID3 sample sound");
  builder.File("E:\\Images\\card1.jpg", SamplePicture("card"));
  // The task-protocol phone keeps no backup description of its own.
  if (type != TaskProtocolDeviceType) AddDefaultBackupFiles(builder);
  return builder;
}

// The task-protocol phone's public files; the photo lies in the gallery that
// the user files keep.
constexpr const char* kMessageSettings = "C:\\System\\Messages\\settings.dat";
constexpr const char* kCardArchive = "E:\\Messages\\archive.dat";
constexpr const char* kGalleryPhoto = "C:\\Data\\Images\\photo1.jpg";

// The task-protocol phone's data owners, one of each kind a backup treats
// apart: an application with its package, a store that needs a reboot and
// has files of both kinds on both drives, a store of files only, a Java
// application, and an owner on a drive the phone has not got.
void TaskProtocolOwners(const WorldLock& held, const Device& device) {
  PhoneDataOwner contacts{"0x10005903", 1, {"C"}, "Contacts"};
  PhoneDataOwner messages{"0x101F8599", 3, {"C", "E"}, "Messages"};
  messages.requiresBoot = true;
  messages.hasFiles = 3;
  messages.publicFiles = {kMessageSettings, kCardArchive, kGalleryPhoto};
  PhoneDataOwner gallery{"0x10202BE9", 0, {"C", "E"}, ""};
  gallery.hasFiles = 1;
  gallery.publicFiles = {kGalleryPhoto};
  PhoneDataOwner maps{"JAVA_QuenorMaps", 1, {"C"}, "Quenor Maps"};
  PhoneDataOwner music{"0x10207A01", 1, {"F"}, "M\xC3\xBAsica"};
  DataOwnerStoreBuilder builder(device);
  builder.Owner(contacts).Owner(messages).Owner(gallery).Owner(maps).Owner(music).Build(held);
}

}  // namespace

void CreateDefaultDevices(const WorldLock& held, const std::filesystem::path& world) {
  FeaturePhone().Build(held, world);
  DeviceBuilder smartphone = Smartphone("VORA-0001", 0x2000010, 0x10, "Quenor\\");
  smartphone.Setting(kTransferLogVersion, "1");
  TransferLogSettings(smartphone, "Phone", "C:\\Quenor\\Logs", "Dev", "C:\\System");
  TransferLogSettings(smartphone, "MemoryCard", "E:\\Logs", "Card", "E:\\Private");
  smartphone.Build(held, world);
  DeviceBuilder taskProtocol = Smartphone("VORB-0001", TaskProtocolDeviceType, 2, "Data\\");
  taskProtocol.File(kMessageSettings, "[messages]\r\nsave-sent=1\r\n").File(kCardArchive, "archived messages");
  TaskProtocolOwners(held, taskProtocol.Build(held, world));
  Smartphone("VORC-0001", 0x2000100, 8, "").Build(held, world);
  Smartphone("VORD-0001", 0x2001000, 4, "").Build(held, world);
}

}  // namespace sim
