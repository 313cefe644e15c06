/*
 * Writes the XML description of a phone's backup, supplies a default description with matching
 * files, and deletes from a phone what its description names. BackupDescriptionText turns
 * BackupContent records into the document. WipeDescribedFiles goes the other way: it reads the
 * file back, gathers each content's paths into TypeRules and hands them to DeleteTypeFiles, which
 * resolves and deletes path by path. Rule paths are brought to one spelling with two leading
 * backslashes first, because exclusions and the System folder test compare plain text prefixes.
 */
#include "sim/phone/BackupDescription.h"

#include <pugixml.hpp>

#include <utility>

#include "platform/Text.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/StoreFile.h"

namespace sim {

namespace {

void AddRule(pugi::xml_node content, const char* name, const BackupRule& rule) {
  // An empty rule writes no element, which ReadRule reads back as a rule without paths.
  if (rule.Empty()) return;
  pugi::xml_node element = content.append_child(name);
  for (const std::string& file : rule.files) element.append_child("FILE").text().set(file.c_str());
  for (const std::string& folder : rule.folders) element.append_child("FOLDER").text().set(folder.c_str());
}

// What a wipe leaves: the description and the phone's capability files.
bool KeptByWipe(const PhonePath& path) {
  // Paths directly below the drive, such as the System folder itself, have fewer than two parts
  // and are not kept, so a wipe can still walk into them.
  if (path.drive != u'C' || path.parts.size() < 2 || !SameNameNoCase(path.parts[0], u"System")) return false;
  // Capability is matched at any depth below it, but backup.xml only directly in System: a file
  // System\Data\backup.xml is not kept.
  return SameNameNoCase(path.parts[1], u"Capability") ||
         (path.parts.size() == 2 && SameNameNoCase(path.parts[1], u"backup.xml"));
}

// The paths of one rule element, each with two leading backslashes.
struct RulePaths {
  std::vector<std::u16string> files;
  std::vector<std::u16string> folders;
};

// What one content type of a backup takes: its INCLUDE and INCLUDEATOMIC
// paths, and the prefixes that leave files of its INCLUDE folders out.
struct TypeRules {
  RulePaths include;
  RulePaths atomic;
  std::vector<std::u16string> excluded;
};

std::u16string WithTwoBackslashes(const char* text) {
  std::u16string path = platform::Utf8ToUtf16(text);
  // Counts at most two backslashes and adds the missing ones: C:\A gains two, \C:\A gains one and
  // \\C:\A stays as it is.
  size_t leading = 0;
  while (leading < 2 && leading < path.size() && path[leading] == u'\\') ++leading;
  path.insert(0, 2 - leading, u'\\');
  return path;
}

// The first rule element of that name below the content, as the phone's
// backup reads it.
RulePaths ReadRule(pugi::xml_node content, const char* rule) {
  RulePaths paths;
  // In pugixml a missing child is a null node without children, so an absent rule gives empty
  // lists and needs no check.
  for (pugi::xml_node entry : content.child(rule).children()) {
    const std::string_view kind = entry.name();
    if (kind == "FILE") paths.files.push_back(WithTwoBackslashes(entry.text().get()));
    if (kind == "FOLDER") paths.folders.push_back(WithTwoBackslashes(entry.text().get()));
  }
  return paths;
}

// Appends to what the rules already hold, so the settings can gather two content elements in one
// TypeRules. The System restriction touches INCLUDE folders only; single files, INCLUDEATOMIC
// entries and exclusions are taken regardless.
void AddRules(TypeRules& rules, pugi::xml_node content, bool systemFoldersOnly) {
  const RulePaths include = ReadRule(content, "INCLUDE");
  const RulePaths atomic = ReadRule(content, "INCLUDEATOMIC");
  const RulePaths exclude = ReadRule(content, "EXCLUDE");
  rules.include.files.insert(rules.include.files.end(), include.files.begin(), include.files.end());
  for (const std::u16string& folder : include.folders) {
    if (!systemFoldersOnly || folder.starts_with(u"\\\\C:\\System\\")) rules.include.folders.push_back(folder);
  }
  rules.atomic.files.insert(rules.atomic.files.end(), atomic.files.begin(), atomic.files.end());
  rules.atomic.folders.insert(rules.atomic.folders.end(), atomic.folders.begin(), atomic.folders.end());
  // Files and folders of an EXCLUDE rule end up in one list, because both serve as mere text
  // prefixes.
  rules.excluded.insert(rules.excluded.end(), exclude.files.begin(), exclude.files.end());
  rules.excluded.insert(rules.excluded.end(), exclude.folders.begin(), exclude.folders.end());
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  // The length check comes first so that a text shorter than the prefix never counts as a match.
  return text.size() >= prefix.size() && SameNameNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsExcludedBy(const std::vector<std::u16string>& excluded, const PhonePath& path) {
  const std::u16string text = path.FileText();
  // A prefix need not end at a backslash: one ending in Network\secret also covers
  // Network\secret.key.
  for (const std::u16string& prefix : excluded) {
    if (StartsWithNoCase(text, prefix)) return true;
  }
  return false;
}

// Every file below `folder` but those the prefixes leave out and those a
// wipe keeps; folders that are gone or cannot be read are passed over.
void DeleteTree(PhoneFileSystem& files, const PhonePath& folder, const std::vector<std::u16string>& excluded) {
  if (!files.FolderExists(folder)) return;
  // Goes into excluded folders too, since exclusion is decided file by file; a prefix may cover
  // just some files of a folder.
  for (const PhoneFolderEntry& child : files.Folders(folder)) DeleteTree(files, child.path, excluded);
  for (const PhoneFileEntry& file : files.Files(folder)) {
    const PhonePath path = folder.Child(file.name);
    if (!KeptByWipe(path) && !IsExcludedBy(excluded, path)) files.DeleteFile(path);
  }
}

void DeletePath(PhoneFileSystem& files, const std::u16string& text, bool asFolder,
                const std::vector<std::u16string>& excluded) {
  const std::optional<PhonePath> resolved = ResolvePhonePath({}, text);
  // A drive's root is refused, so no entry can empty a whole drive. The kept paths are tested here
  // as well as in DeleteTree, because an entry may name one directly, as the default settings do
  // with the Capability folder.
  if (!resolved || resolved->IsRoot() || KeptByWipe(*resolved)) return;
  // A result code thrown by the file system ends this path only, and the wipe goes on with the
  // next one.
  try {
    // A FILE entry that turns out to name a folder deletes nothing; only FOLDER entries walk a
    // tree.
    if (asFolder) {
      DeleteTree(files, *resolved, excluded);
    } else if (files.EntryExists(*resolved) && !files.FolderExists(*resolved)) {
      files.DeleteFile(*resolved);
    }
  } catch (uint32_t) {
    // A drive the phone lacks holds nothing to delete.
  }
}

// What one type's section holds: single files as named, INCLUDE folder
// trees without the excluded prefixes, INCLUDEATOMIC trees whole.
void DeleteTypeFiles(PhoneFileSystem& files, const TypeRules& rules) {
  static const std::vector<std::u16string> kNothingExcluded;
  for (const RulePaths* paths : {&rules.include, &rules.atomic}) {
    // A file named outright is deleted even when an EXCLUDE prefix of the same content covers it.
    for (const std::u16string& file : paths->files) DeletePath(files, file, false, kNothingExcluded);
  }
  for (const std::u16string& folder : rules.include.folders) DeletePath(files, folder, true, rules.excluded);
  for (const std::u16string& folder : rules.atomic.folders) DeletePath(files, folder, true, kNothingExcluded);
}

}  // namespace

std::string BackupDescriptionText(const std::vector<BackupContent>& contents) {
  pugi::xml_document document;
  // The declaration has to be appended before the root element, since nodes are written in
  // document order.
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
  // Each entry gives the element name, then INCLUDE, INCLUDEATOMIC and EXCLUDE, and each rule
  // lists files before folders. For CONTACTS, contacts.cdb is an included file, Contacts.idx an
  // atomic one and Cache an excluded folder.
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
  // Besides files the rules take, the list holds some for the edges of a wipe: misc.dat is named
  // by no content and goes only with the whole System tree, Temp\cache.tmp stays because FULL
  // excludes it, and Documents\report.txt stays because it lies outside System.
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
  const DeviceDescription description = device.Description();
  PhoneFileSystem files(device, description);
  const std::optional<PhonePath> path = ResolvePhonePath({}, u"\\\\C:\\System\\backup.xml");
  // Without a description the wipe stops before anything is deleted, the System trees included.
  if (!path || !files.EntryExists(*path) || files.FolderExists(*path)) return;
  const std::vector<uint8_t> bytes = files.ReadFile(*path);
  // The nodes used below point into this document, so it must live until the last rule has been
  // read.
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) return;
  const pugi::xml_node backup = document.child("BACKUP");
  // USER_DATA and FULL are absent because they are no content types of their own: the first is
  // merged into the settings, and the second only supplies exclusions for the last pass.
  for (const char* element : {"CONTACTS", "CALENDAR", "SETTINGS", "MESSAGES", "BOOKMARKS"}) {
    TypeRules rules;
    AddRules(rules, backup.child(element), false);
    // The settings take the user's data folders only inside "\\C:\System\".
    if (std::string_view(element) == "SETTINGS") AddRules(rules, backup.child("USER_DATA"), true);
    DeleteTypeFiles(files, rules);
  }
  // The whole phone: the System trees of the phone memory and of the second
  // drive, without what FULL excludes.
  TypeRules whole;
  // Only FULL's exclusions count in this pass. A file that a content's own EXCLUDE spared, such as
  // Settings\Network\secret.key, is therefore deleted now, while FULL's INCLUDE folders are not
  // read at all.
  whole.excluded = ReadRule(backup.child("FULL"), "EXCLUDE").files;
  const RulePaths fullFolders = ReadRule(backup.child("FULL"), "EXCLUDE");
  whole.excluded.insert(whole.excluded.end(), fullFolders.folders.begin(), fullFolders.folders.end());
  whole.include.folders = {u"\\\\C:\\System\\",
                           description.deviceType == 0x2000100 ? u"\\\\D:\\System\\" : u"\\\\E:\\System\\"};
  // The trees walked here contain backup.xml and the Capability folder, which survive through the
  // KeptByWipe test on each file.
  DeleteTypeFiles(files, whole);
}

}  // namespace sim
