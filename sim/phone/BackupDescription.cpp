#include "sim/phone/BackupDescription.h"

#include <pugixml.hpp>

#include <utility>

#include "platform/Text.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/StoreFile.h"

namespace sim {

namespace {

void AddRule(pugi::xml_node content, const char* name, const BackupRule& rule) {
  if (rule.Empty()) return;
  pugi::xml_node element = content.append_child(name);
  for (const std::string& file : rule.files) element.append_child("FILE").text().set(file.c_str());
  for (const std::string& folder : rule.folders) element.append_child("FOLDER").text().set(folder.c_str());
}

// What a wipe leaves: the description and the phone's capability files.
bool KeptByWipe(const PhonePath& path) {
  if (path.drive != u'C' || path.parts.size() < 2 || !SameNameNoCase(path.parts[0], u"System")) return false;
  return SameNameNoCase(path.parts[1], u"Capability") ||
         (path.parts.size() == 2 && SameNameNoCase(path.parts[1], u"backup.xml"));
}

// Every file below `folder` but those a wipe keeps; folders that are gone or
// cannot be read are passed over.
void DeleteTree(PhoneFileSystem& files, const PhonePath& folder) {
  if (!files.FolderExists(folder)) return;
  for (const PhoneFolderEntry& child : files.Folders(folder)) DeleteTree(files, child.path);
  for (const PhoneFileEntry& file : files.Files(folder)) {
    const PhonePath path = folder.Child(file.name);
    if (!KeptByWipe(path)) files.DeleteFile(path);
  }
}

void DeleteDescribed(PhoneFileSystem& files, const std::string& text) {
  std::u16string path = platform::Utf8ToUtf16(text);
  size_t leading = 0;
  while (leading < 2 && leading < path.size() && path[leading] == u'\\') ++leading;
  path.insert(0, 2 - leading, u'\\');
  const std::optional<PhonePath> resolved = ResolvePhonePath({}, path);
  if (!resolved || resolved->IsRoot() || KeptByWipe(*resolved)) return;
  try {
    if (files.FolderExists(*resolved)) {
      DeleteTree(files, *resolved);
    } else if (files.EntryExists(*resolved)) {
      files.DeleteFile(*resolved);
    }
  } catch (uint32_t) {
    // A drive the phone lacks holds nothing to delete.
  }
}

}  // namespace

std::string BackupDescriptionText(const std::vector<BackupContent>& contents) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node backup = document.append_child("BACKUP");
  for (const BackupContent& content : contents) {
    pugi::xml_node element = backup.append_child(content.element.c_str());
    AddRule(element, "INCLUDE", content.include);
    AddRule(element, "INCLUDEATOMIC", content.atomic);
    AddRule(element, "EXCLUDE", content.exclude);
  }
  return DocumentText(document);
}

// Paths are written as phones write them: mostly with two leading
// backslashes, some without; an EXCLUDE prefix of an INCLUDE folder may be
// spelled in other letter case, and a prefix may end inside a file name.
std::vector<BackupContent> DefaultBackupDescription() {
  return {
      {"CONTACTS",
       {{"\\\\C:\\System\\Data\\contacts.cdb"}, {"\\\\C:\\System\\Data\\Contacts\\"}},
       {{"\\\\C:\\System\\Data\\Contacts.idx"}, {}},
       {{}, {"\\\\C:\\System\\Data\\Contacts\\Cache\\"}}},
      {"CALENDAR",
       {{}, {"C:\\System\\Data\\Calendar\\"}},
       {{}, {"C:\\System\\Data\\Alarms\\"}},
       {{}, {"\\\\C:\\SYSTEM\\DATA\\CALENDAR\\OLD\\"}}},
      {"SETTINGS",
       {{"\\\\C:\\System\\Settings\\profile.ini"}, {"\\\\C:\\System\\Settings\\Network\\", "\\\\C:\\System\\Capability\\"}},
       {{}, {"\\\\C:\\System\\Settings\\Themes\\"}},
       {{"\\\\C:\\System\\Settings\\Network\\secret"}, {}}},
      {"USER_DATA",
       {{}, {"\\\\C:\\System\\UserData\\", "\\\\C:\\Documents\\", "\\\\c:\\system\\Lower\\"}},
       {},
       {}},
      {"MESSAGES",
       {{}, {"\\\\C:\\System\\Mail\\"}},
       {{"\\\\C:\\System\\Data\\Messages.idx"}, {}},
       {{}, {"\\\\C:\\System\\Mail\\Temp\\"}}},
      {"BOOKMARKS",
       {{}, {"\\\\C:\\System\\Bookmarks\\"}},
       {},
       {{"\\\\C:\\System\\Bookmarks\\Icons"}, {}}},
      {"FULL", {{}, {"\\\\C:\\Documents\\"}}, {}, {{}, {"\\\\C:\\System\\Temp\\"}}},
  };
}

void AddDefaultBackupFiles(DeviceBuilder& builder) {
  builder.File(BackupDescriptionPath, BackupDescriptionText(DefaultBackupDescription()));
  const std::pair<const char*, const char*> files[] = {
      {"C:\\System\\Data\\Contacts\\ann.vcf", "BEGIN:VCARD\r\nFN:Ann Lee\r\nEND:VCARD\r\n"},
      {"C:\\System\\Data\\Contacts\\Cache\\thumbs.bin", "thumbnail cache"},
      {"C:\\System\\Data\\contacts.cdb", "contacts database"},
      {"C:\\System\\Data\\Contacts.idx", "contacts index"},
      {"C:\\System\\Data\\Calendar\\agenda.dat", "agenda"},
      {"C:\\System\\Data\\Calendar\\Old\\2019.dat", "old agenda"},
      {"C:\\System\\Data\\Alarms\\alarm1.dat", "alarm"},
      {"C:\\System\\Settings\\profile.ini", "[profile]\r\nname=General\r\n"},
      {"C:\\System\\Settings\\Network\\access.cfg", "apn=internet"},
      {"C:\\System\\Settings\\Network\\secret.key", "not for the PC"},
      {"C:\\System\\Settings\\Themes\\dark.thm", "theme"},
      {"C:\\System\\UserData\\owner.txt", "Owner: Ann Lee"},
      {"C:\\System\\Lower\\note.txt", "a note"},
      {"C:\\Documents\\report.txt", "a report"},
      {"C:\\System\\Mail\\Inbox\\msg1.eml", "Subject: hello\r\n\r\nbody\r\n"},
      {"C:\\System\\Mail\\Temp\\draft.tmp", "draft"},
      {"C:\\System\\Data\\Messages.idx", "messages index"},
      {"C:\\System\\Bookmarks\\quenor.url", "http://www.quenor.example/"},
      {"C:\\System\\Bookmarks\\Icons\\quenor.ico", "icon"},
      {"C:\\System\\Capability\\caps.dat", "capabilities"},
      {"C:\\System\\Temp\\cache.tmp", "cache"},
      {"C:\\System\\Data\\misc.dat", "misc"},
      {"E:\\System\\Apps\\app.cfg", "app settings"},
      {"E:\\System\\Data\\card.dat", "card data"},
  };
  for (const auto& [path, bytes] : files) builder.File(path, bytes);
}

void WipeDescribedFiles(const Device& device) {
  PhoneFileSystem files(device, device.Description());
  const std::optional<PhonePath> description = ResolvePhonePath({}, u"\\\\C:\\System\\backup.xml");
  if (!description || !files.EntryExists(*description) || files.FolderExists(*description)) return;
  const std::vector<uint8_t> bytes = files.ReadFile(*description);
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) return;
  for (pugi::xml_node content : document.child("BACKUP").children()) {
    for (const char* rule : {"INCLUDE", "INCLUDEATOMIC"}) {
      for (pugi::xml_node entry : content.child(rule).children()) {
        if (std::string_view(entry.name()) == "FILE" || std::string_view(entry.name()) == "FOLDER") {
          DeleteDescribed(files, entry.text().get());
        }
      }
    }
  }
  for (const DeviceMemory& memory : device.Description().memories) {
    DeleteDescribed(files, std::string(1, memory.drive) + ":\\System\\");
  }
}

}  // namespace sim
