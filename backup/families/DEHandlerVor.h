// CDEHandlerVor: the full backup and restore of the description-driven
// smartphones. Which phone files belong to which content is the phone's own
// word: its backup description ("\\C:\System\backup.xml") gives, per content,
// the files and folders to include, those to include as one unit (atomic)
// and the path prefixes to leave out. A backup writes one section per
// content type, each with up to two sub-items of item records (the INCLUDE
// files, then the atomic ones), and, when all five types are asked for, a
// whole-phone section of the System trees without the files the others
// already hold. A restore writes the records back and ends by announcing the
// phone's restart. The phone is held in its backup or restore mode over one
// file-system session while the files travel (the mode commands).
//
// The mode notifications come from the phone's thread through a plain
// callback; a process-wide table from session to handler, guarded by a lock,
// finds the handler, so that two handlers each hear their own phone and a
// callback that comes late finds none.
//
// Results: a type's result goes through CDEHandlerBase::MapError; a run the
// cancel event stopped before its types were done, or inside a section's
// file loop, ends with ErrorCancelled. Records read back are confined: a
// folder that is no plain phone path, or a name that is no plain name, is
// not written (ErrorBadBackupFile), and a count or record that runs past its
// sub-item ends that sub-item (ErrorBadSection).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "backup/DEHandlerBase.h"
#include "backup/families/DEContentFileWrapper.h"
#include "outside/Ostrum.h"

// The backup-mode command words, written as the attributes of a command
// object of MIME type "application/vnd.quenor.wqd".
inline constexpr uint32_t ModeCommandBackupOff = 0x33;
inline constexpr uint32_t ModeCommandBackupOn = 0x34;
inline constexpr uint32_t ModeCommandRestoreOff = 0x35;
inline constexpr uint32_t ModeCommandRestoreOn = 0x36;

// The format byte of a rule section and its two sub-items.
inline constexpr uint8_t SectionFormatRules = 3;
inline constexpr uint32_t RulesItemInclude = 1;
inline constexpr uint32_t RulesItemAtomic = 2;

namespace backup::vor {

inline constexpr char16_t kModeCommandMimeType[] = u"application/vnd.quenor.wqd";

// The six rule lists of one content type.
struct RuleLists {
  DevicePathList includeFiles;
  DevicePathList includeFolders;
  DevicePathList atomicFiles;
  DevicePathList atomicFolders;
  DevicePathList excludeFiles;
  DevicePathList excludeFolders;
  void Clear();
};

// Phone paths compared without regard to letter case (as the phone's file
// system compares them), one look-up each.
class CoveredFiles {
 public:
  void Add(std::u16string_view path);
  bool Contains(std::u16string_view path) const;
  size_t Size() const { return keys_.size(); }
  void Clear() { keys_.clear(); }

 private:
  std::unordered_set<std::u16string> keys_;
};

// A copy of each path.
DevicePathList CopyOf(const DevicePathList& paths);

// The section of a content bit (1, 2, 4, 8, 0x10, 0x1000000), or null.
const GUID* SectionOf(uint32_t contentBit);

}  // namespace backup::vor

class CDEHandlerVor : public CDEHandlerBase {
 public:
  CDEHandlerVor() = default;
  // Closes a session still open (leaving its table entry first).
  ~CDEHandlerVor() override;
  CDEHandlerVor(const CDEHandlerVor&) = delete;
  CDEHandlerVor& operator=(const CDEHandlerVor&) = delete;

  uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override;
  uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override;
  // Signals the cancel event whether or not a run is going; 0.
  uint32_t Cancel() override;

  // Keeps the folders that begin with "\\C:\System\", exactly as spelled.
  static void KeepSystemFolders(backup::DevicePathList& folders);

  // The mode commands: a session opened with the mode flag, the callback,
  // the on command; the off command, the callback let go, the session closed.
  uint32_t BeginBackupMode(uint32_t mode);
  uint32_t EndBackupMode(uint32_t operation);
  // The callback the connectivity API calls from any thread: the mode
  // notification of the command being written on that session, if any. 0.
  static uint32_t OnBackupModeEvent(HANDLE session, uint32_t event, uint32_t value);

  // The rule section of one content bit from the six lists.
  uint32_t BackupContentType(uint32_t contentBit);
  uint32_t CollectFiles(const backup::DevicePathList& files, const backup::DevicePathList& folders,
                        backup::DevicePathList* output, bool atomic);
  uint32_t AddListingFiles(const OSTRUM_FOLDER_LISTING* node, backup::DevicePathList* output, bool atomic);
  bool IsExcluded(const WCHAR* path) const;
  uint32_t DropCoveredFiles(const backup::DevicePathList& list, backup::DevicePathList* output);
  // The body of the open sub-item: the count, then one record per file read.
  uint32_t BackupFileList(const backup::DevicePathList* list, uint32_t subItem, bool atomic);
  // The whole file into *content (OstrumFreeBuffer), busy reads tried again.
  uint32_t ReadDeviceFile(OSTRUM_FILE_INFO* record, uint8_t** content, const WCHAR* folder);

  // The records of the open section back to the phone.
  uint32_t RestoreSection(uint32_t contentBit);
  uint32_t WriteDeviceFile(const OSTRUM_FILE_INFO* record, const void* content, const WCHAR* folder,
                           bool createFolders);
  uint32_t CreateDeviceFolder(const WCHAR* path);

  // The rule lists of the type being written, and the files the earlier
  // types covered (for the whole-phone section).
  backup::vor::RuleLists& Rules() { return rules_; }
  backup::vor::CoveredFiles& Covered() { return covered_; }
  void SetWholePhonePending(bool pending) { wholePhonePending_ = pending; }
  HANDLE Session() const { return session_; }
  uint32_t Mode() const { return mode_; }
  // Whether a loop of the run stopped for the cancel event with work left.
  bool StoppedByCancel() const { return stoppedByCancel_; }

 private:
  uint32_t RunBackup(uint32_t contentBits);
  uint32_t BackupType(uint32_t contentBit, uint32_t* planned);
  uint32_t AddTypeRules(uint32_t contentBit);
  uint32_t RunRestore(uint32_t contentBits);
  uint32_t RestoreType(uint32_t contentBit);
  // One sub-item from one rule kind; *written when it stays in the section.
  uint32_t BackupRulesItem(uint32_t contentBit, uint32_t subItem, bool* written);
  uint32_t RestoreRulesItem(uint32_t subItem, bool createFolders);
  uint32_t RestoreRecord(uint32_t subItem, uint64_t itemEnd, bool createFolders);
  // Opens the session with the mode flag, busy or not-ready phones tried again.
  uint32_t OpenModeSession();
  uint32_t WriteModeCommand(uint32_t command);
  void CloseSession();
  void Tell(uint32_t phase, uint32_t content, uint32_t detail, uint32_t value);
  void TellOperation(uint32_t operation, uint32_t phase);
  void StartProgress(uint32_t count);
  bool CancelSeen();

  std::atomic<uint32_t> modeCommand_{0};
  HANDLE session_ = nullptr;
  bool callbackRegistered_ = false;
  uint32_t mode_ = 0;
  bool wholePhonePending_ = false;
  backup::vor::RuleLists rules_;
  backup::vor::CoveredFiles covered_;
  std::unique_ptr<CDEContentFileWrapper> reader_;
  uint32_t operation_ = DEOptionBackup;
  bool stoppedByCancel_ = false;
};
