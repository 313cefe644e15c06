// CDEHandlerQel: the full backup and restore of a feature phone. It speaks to
// the phone over one connectivity-layer connection (and, for content kept as
// phone files, one file-system session) and writes one container section per
// selected content, each with its own format byte, or reads them back.
//
// The frame runs the sections of its table in table order. A section is a
// row: its content bit and section GUID, the checks that must pass before its
// section is begun, its backup and its restore (which find the section begun
// or opened) and the number of parts it announces. Rows are plain callables
// on the handler, so that a table of other rows drives the same frame.
//
// Results: a code that CDEHandlerBase::MapError stops on ends the run; any
// other failure drops its section (backup) or leaves it as far as it came
// (restore) and the run goes on. The call answers a cancel first, then the
// first failure that lost a section the caller asked for or an entry that the
// phone refused; a content this phone or file does not have (ErrorNotSupported,
// ErrorNotFound, a section missing from the file) is reported, not answered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/DEHandlerBase.h"
#include "outside/Vesk.h"
#include "outside/VeskBookmarks.h"
#include "outside/VeskCalendar.h"
#include "outside/VeskPhonebook.h"
#include "outside/VeskSms.h"
#include "outside/VeskSettings.h"

class CDEHandlerQel;

// The format byte that begins a section: the content was read with
// connectivity-layer messages, or is phone files as item records.
inline constexpr uint8_t SectionFormatMessages = 1;
inline constexpr uint8_t SectionFormatFiles = 2;

namespace backup::qel {

struct CalendarKind;
struct QelFolderRow;
struct StoredSetting;
using SectionStep = std::function<uint32_t(CDEHandlerQel&)>;

struct SectionRow {
  uint32_t contentBit;
  GUID section;
  // Before the section is begun; a failure is the pass's result. Empty: none.
  SectionStep check;
  // Into the begun section.
  SectionStep backup;
  // From the opened section.
  SectionStep restore;
  // The parts the backup announces with the section's begin.
  std::function<uint32_t(const CDEHandlerQel&)> parts;
};

// The phone folder that holds the bookmarks kept as files.
inline constexpr char16_t kBookmarkRoot[] = u"\\\\C:\\predefbookmarks\\bookmarks";
// The phone's message store kept as files: its message folders, and its
// settings folder (that folder only).
inline constexpr char16_t kMessageRoot[] = u"\\\\C:\\predefmessages";
inline constexpr char16_t kMessageSettingsFolder[] = u"\\\\C:\\predefhiddenfolder\\oru_msg_platform\\settings";

// Name patterns of the form "*.ext": a file name matches when its text from
// its last '.' is the pattern's text from its last '.', exactly.
using ExclusionPatterns = std::vector<std::u16string>;

// What a restore made of the item records of a sub-item: the full phone path
// of every file written, and of every record not written (refused, or its
// write failed), so that a removal afterwards spares the phone's own copy.
struct RestoredPaths {
  std::vector<std::u16string> written;
  std::vector<std::u16string> notWritten;
};

// The phone paths of the files a sub-item stored whole, compared exactly.
using StoredPaths = std::set<std::u16string>;

// Written names by folder (one trailing backslash).
using FolderGroups = std::map<std::u16string, std::set<std::u16string>>;

// The feature phone's five sections, in loop order.
std::vector<SectionRow> FeaturePhoneSections();

}  // namespace backup::qel

class CDEHandlerQel : public CDEHandlerBase {
 public:
  CDEHandlerQel();
  explicit CDEHandlerQel(std::vector<backup::qel::SectionRow> sections);
  ~CDEHandlerQel() override;

  uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override;
  uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override;
  // ErrorUnexpected for a handler that was never opened (no cancel event).
  uint32_t Cancel() override;

  // A status of the connectivity layer as a result code: failures of the
  // layer itself unchanged, phone statuses by the message groups' table.
  static uint32_t MapVeskError(uint32_t status);

  // The file-system session, opened when none is; the medium the connectivity
  // API settles on becomes the device's.
  uint32_t OpenFileSystem();

  // The file layer: phone folders and files as item records of the open
  // sub-item, and back. Every operation answers a result code.
  uint32_t DeviceFolderExists(const WCHAR* folder);
  uint32_t BackupFolderFiles(const WCHAR* folder, const backup::qel::ExclusionPatterns* patterns, bool strict);
  uint32_t BackupDeviceFile(const WCHAR* folder, const WCHAR* name, bool notify, uint32_t detail);
  // The caller frees the tree (OstrumFreeFolderListing) whatever the answer.
  uint32_t GetDeviceFolderListing(const WCHAR* folder, OSTRUM_FOLDER_LISTING* node);
  uint32_t BackupListingFiles(const OSTRUM_FOLDER_LISTING* node, uint32_t* counter, uint32_t detail);
  static bool IsExcludedName(const WCHAR* name, const backup::qel::ExclusionPatterns* patterns);
  // Reads the next item record and writes it as a phone file. A record whose
  // folder does not lie within `root`, or whose name is not a plain name, is
  // read past and refused with ErrorBadArgument. `paths` (or none) receives
  // the record's full path as written or not written.
  uint32_t WriteDeviceFile(const WCHAR* root, backup::qel::RestoredPaths* paths, bool setFolder, bool clear);
  uint32_t CreateDevicePath(const WCHAR* path);
  uint32_t ClearDeviceFolder(const WCHAR* folder);
  // Deletes from the root's tree every file that is in neither list of
  // `paths` and matches no pattern.
  uint32_t RemoveFilesNotRestored(const WCHAR* root, const backup::qel::RestoredPaths& paths,
                                  const backup::qel::ExclusionPatterns* patterns);

  // The contacts section: the phone's records (sub-item 0x302), then the
  // entries of its phone memory (sub-item 0x301), file fields with their files.
  uint32_t BackupContacts();
  uint32_t ClearPhonebook();
  uint32_t RestoreContacts();
  // *stored: the records stored in the sub-item.
  uint32_t BackupPhonebookRecords(uint32_t* stored);
  uint32_t GetPhonebookUsedCount(uint32_t* count);
  // One entry of a 0x303 reply into the sub-item; an entry that would store
  // more fields than its u8 count holds is refused, nothing written.
  uint32_t WritePhonebookEntry(const PHONEBOOK_ENTRY_MSG& reply);
  // A reply's or a request's fields: the texts in them, then the array.
  static void FreePhonebookFields(PHONEBOOK_FIELD* fields, uint32_t count);
  // The phone file behind a file field's value, in one of its stored forms;
  // `storedPaths` (or none) lists the files stored whole before.
  uint32_t BackupReferencedFile(uint32_t value, uint8_t type, bool pathOnlyAllowed,
                                backup::qel::StoredPaths* storedPaths);
  // True when `path` is listed; else it is added.
  static bool IsPathSeen(backup::qel::StoredPaths& paths, const WCHAR* path);
  uint32_t RestorePhonebookRecords(uint32_t* restored, backup::qel::RestoredPaths* written);
  // Writes the item record that follows as a phone file and registers it: *id.
  uint32_t RestoreReferencedFile(bool clear, uint32_t* id, backup::qel::RestoredPaths* written);
  uint32_t RegisterContactPicture(const WCHAR* path, uint32_t* id);

  // The calendar section.
  uint32_t BackupCalendar();
  uint32_t ClearCalendar();
  uint32_t RestoreCalendar();
  // A read reply's fields: the texts in them, then the array (task memory).
  static void FreeCalendarFields(CALENDAR_FIELD* fields, uint32_t count);

  // The bookmarks section: the message form and the file form.
  uint32_t BackupBookmarksByMessage();
  uint32_t BackupBookmarksFolder();
  uint32_t WriteSubfolderPaths(const OSTRUM_FOLDER_LISTING* node, uint32_t* counter);
  uint32_t ClearBookmarks();
  uint32_t RestoreStoredBookmarks();
  uint32_t RestoreBookmarksFolder();
  uint32_t RestoreFolderTree();

  // The messages section: text messages read with the text-message messages
  // (format 1), or the phone's message store as files (format 2).
  uint32_t BackupMessagesByMessage();
  uint32_t BackupMessagesByFiles();
  uint32_t ClearMessageFolders();
  uint32_t RestoreMessagesByMessage();
  uint32_t RestoreMessagesByFiles();

  // The settings section: three settings sub-items and the personal folders
  // of the folder table (backup/families/SettingsSection.h).
  uint32_t BackupSettingsFolders();
  uint32_t BackupDeviceManagementFiles();
  uint32_t BackupDeviceManagementSettings();
  uint32_t BackupSettingsGroup3E();
  uint32_t BackupSettingsGroup39();
  uint32_t RestoreSettingsFolders();
  uint32_t RestoreDeviceManagementMessages();
  uint32_t RestoreDeviceManagementFiles();
  uint32_t RestoreSettingsGroup3E();
  uint32_t RestoreSettingsGroup39();
  uint32_t SendSettingsItem39(SETTINGS39_WRITE_MSG* payload);

  // Keeps the first failed container write of the section being written:
  // such a section is lost whatever its code answers. Answers `written`.
  uint32_t Stored(uint32_t written);

  // A message on the connection, with the layer's status.
  uint32_t SendMessage(uint32_t messageId, void* payload);
  // That status as a result: 0, the mapped phone status, a failure of the
  // layer that ends a run (CDEHandlerBase::MapError) unchanged, any other
  // failure of the layer ErrorUnexpected.
  static uint32_t ResultOfSend(uint32_t status);
  uint32_t Send(uint32_t messageId, void* payload);

  // The progress of one part over `count` steps, and its next percent.
  void StartProgress(uint32_t count);
  uint32_t StepProgress();

  const DEVICE_ACCESS_INFO& Access() const { return access_; }
  bool Connected() const { return connection_ != nullptr; }
  bool Cancelled() const { return CancelRequested(); }
  // Notifications of the running operation (backup or restore).
  void Tell(uint32_t phase, uint32_t content, uint32_t detail, uint32_t value);

 private:
  // A Backup or Restore between its busy test and its return: the busy
  // event set, and both handles let go however it ends.
  class RunScope {
   public:
    explicit RunScope(CDEHandlerQel& handler);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    CDEHandlerQel& handler_;
  };

  // The steps both operations begin with: the options' bit of `operation`,
  // the call's access methods, the connecting notice.
  uint32_t Start(uint32_t operation, uint32_t options, const DEVICE_ACCESS_INFO* access);
  uint32_t OpenConnection();
  // One calendar kind's sub-item: a failure of its list or sub-item, one
  // that ends the run, or 0 (entries that could not be read are passed over).
  uint32_t BackupCalendarKind(const backup::qel::CalendarKind& kind, uint32_t* kindsStored);
  // One listed entry read and stored: 0, or why it was not.
  uint32_t BackupCalendarEntry(uint32_t location, uint32_t detail);
  // Sub-item 0x301, begun: its result.
  uint32_t BackupPhonebookEntries();
  // One record of a 0x30C reply: 0 when it is stored, else why it is not.
  uint32_t WritePhonebookRecord(const PHONEBOOK_RECORD_MSG& reply);
  void CloseHandles();
  // One folder row of the table into its sub-item; *stored counts it.
  uint32_t BackupFolderRow(const backup::qel::QelFolderRow& row, uint32_t* stored);
  uint32_t BackupFolderSubfolders(const backup::qel::QelFolderRow& row, const OSTRUM_FOLDER_LISTING& root,
                                  bool* storedSomething);
  uint32_t RestoreFolderRow(const backup::qel::QelFolderRow& row);
  // Sub-items 0x10, 0x20 and 0x40 of a restore, each found and framed alike.
  uint32_t RestoreSettingsSubItem(uint32_t subItem, uint8_t format, const std::function<uint32_t()>& restore,
                                  const std::function<uint32_t()>& otherFormat);
  uint32_t BackupSettingsSubItem(uint32_t subItem, const std::function<uint32_t()>& write, bool mapResult);
  uint32_t WriteSetting39(const SETTINGS39_ELEMENT& element, backup::qel::StoredPaths& storedPaths, bool* counted);
  uint32_t RestoreStoredSetting(uint8_t group, const backup::qel::StoredSetting& setting, uint32_t* fileFailure,
                                bool* sent);
  uint32_t RemoveUnlistedFiles(const OSTRUM_FOLDER_LISTING& node, const backup::qel::FolderGroups& groups,
                               const backup::qel::ExclusionPatterns* patterns);
  class BookmarkSender;
  class MessageSender;
  // One folder's block of stored messages; `blocks` counts it.
  uint32_t BackupMessageBlock(uint8_t folder, uint8_t* blocks);
  // One listed message read and stored; `stored` counts it.
  uint32_t BackupStoredMessage(uint8_t folder, uint16_t location, uint16_t* stored);
  uint32_t ClearMessageFolder(uint8_t folder);
  // The item records of the open sub-item `subItem` written below `root`:
  // what ended the block, or 0; `refused` keeps the first record not written.
  uint32_t RestoreMessageFileRecords(uint32_t subItem, const WCHAR* root, backup::qel::RestoredPaths* paths,
                                     bool setFolder, uint32_t detail, uint32_t* refused);
  // A bookmark of the open list, its strings owned by the caller.
  uint32_t ReadBookmark(uint16_t index, BOOKMARK_RECORD* record);
  // Creates one stored folder path below the bookmark root.
  uint32_t CreateStoredFolder(const WCHAR* path);
  uint32_t WriteWithRetries(const OSTRUM_FILE_INFO& record, const void* content, const WCHAR* folder);
  bool Busy() const { return connection_ != nullptr || fileSystem_ != nullptr; }
  // One pass of the backup loop; the pass's result after its classification.
  uint32_t BackupPass(const backup::qel::SectionRow& row, uint32_t* written, uint32_t* lost);
  uint32_t RestorePass(const backup::qel::SectionRow& row, uint32_t* failure);

  std::vector<backup::qel::SectionRow> sections_;
  VeskConnection connection_ = nullptr;
  HANDLE fileSystem_ = nullptr;
  DEVICE_ACCESS_INFO access_{};
  uint32_t operation_ = DEOptionBackup;
  uint32_t sectionWriteFailure_ = 0;
};
