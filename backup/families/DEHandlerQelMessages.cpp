// The messages section of the feature-phone backup: the phone's text
// messages read and stored with the text-message messages around the
// section's stored form (backup/families/MessagesSection.h, format 1), or its
// message store kept as files: the store's settings folder and the tree of
// its message folders, each a file list block (format 2).
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/DECTHandler.h"
#include "backup/OstrumRecords.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/MessagesSection.h"
#include "content/qel/MessageFolderTree.h"
#include "content/qel/SmsExchange.h"
#include "core/vesk/VeskApi.h"
#include "platform/Owners.h"

using backup::qel::kMessageRoot;
using backup::qel::kMessageSettingsFolder;
using backup::qel::RestoredPaths;

namespace {

// The details of the section's notifications: its messages (the message tree
// in the file form), and the store's settings folder.
constexpr uint32_t kMessageDetail = 1;
constexpr uint32_t kSettingsDetail = 2;
constexpr uint32_t kProgressItems = 100;
constexpr uint32_t kSettingsSubItem = 0x303;
constexpr uint32_t kMessageTreeSubItem = 0x304;
// The least an item record takes.
constexpr uint64_t kStoredRecordBytes = 22;

using Locations = platform::TaskMemOwner<uint16_t[]>;

// The folder list a 0x1408 reply hands out, released with it.
struct FolderListReply {
  SMS_FOLDER_LIST_MSG list{};
  const FolderListRelease<SMS_FOLDER_LIST_MSG> release{list};

  uint8_t Count() const { return list.entries == nullptr ? 0 : list.count; }
  const SMS_FOLDER_ENTRY& operator[](uint8_t at) const { return list.entries[at]; }
};

// The backup and the clear pass the hidden folder over: its messages are the
// phone's own and never stored.
bool IsKept(uint8_t folder) { return folder != SmsFolderHidden; }

}  // namespace

// The handler in the phone's place while the stored form is written back:
// each folder and message goes out, and its outcome is reported.
class CDEHandlerQel::MessageSender : public backup::qel::MessageFolderPhone {
 public:
  explicit MessageSender(CDEHandlerQel& handler) : handler_(handler) {}

  bool Cancelled() const override { return handler_.Cancelled(); }
  uint32_t CreateFolder(uint8_t folder, const WCHAR* name) override {
    SMS_CREATE_FOLDER_MSG create{SmsCreateFolderMsgSize, folder, {}, name};
    const uint32_t result = handler_.Send(VeskMsgSmsCreateFolder, &create);
    if (result != ResultOk) handler_.Tell(DEPhaseError, 0, kMessageDetail, result);
    return result;
  }
  uint32_t StoreMessage(SMS_RECORD_MSG& record) override {
    const uint32_t percent = handler_.StepProgress();
    const uint32_t result = handler_.Send(VeskMsgSmsStore, &record);
    handler_.Tell(result == ResultOk ? DEPhaseProgress : DEPhaseError, 0, kMessageDetail,
                  result == ResultOk ? percent : result);
    return result;
  }

 private:
  CDEHandlerQel& handler_;
};

// --- Message form ------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupMessagesByMessage() {
  if (!Connected()) return ErrorBadHandle;
  Tell(DEPhaseSectionBegin, 0, kMessageDetail, 0);
  uint32_t result = Stored(WriteByte(SectionFormatMessages));
  const uint64_t userFolderPosition = GetPosition();
  if (result == ResultOk) result = Stored(WriteByte(0));
  FolderListReply folders;
  if (result == ResultOk) {
    const uint32_t status = SendMessage(VeskMsgSmsFolderList, &folders.list);
    result = status != ResultOk ? ResultOfSend(status) : folders.list.entries == nullptr ? ErrorNotFound : ResultOk;
  }
  uint8_t userFolders = 0;
  for (uint8_t at = 0; result == ResultOk && at < folders.Count() && !Cancelled(); ++at) {
    if (folders[at].code <= backup::qel::kLastFixedMessageFolder) continue;
    result = Stored(WriteByte(folders[at].code));
    if (result == ResultOk) result = Stored(WriteString(folders[at].name));
    if (result == ResultOk) ++userFolders;
  }
  if (result == ResultOk && userFolders > 0 && !Cancelled()) {
    result = Stored(WriteAt(userFolderPosition, sizeof userFolders, &userFolders));
  }
  if (result == ResultOk && Cancelled()) result = ErrorCancelled;
  const uint64_t blockPosition = GetPosition();
  if (result == ResultOk) result = Stored(WriteByte(0));
  StartProgress(kProgressItems);
  uint8_t blocks = 0;
  for (uint8_t at = 0; result == ResultOk && at < folders.Count() && !Cancelled(); ++at) {
    if (IsKept(folders[at].code)) result = BackupMessageBlock(folders[at].code, &blocks);
  }
  if (Cancelled()) {
    result = ErrorCancelled;
  } else if (result == ResultOk && blocks > 0) {
    result = Stored(WriteAt(blockPosition, sizeof blocks, &blocks));
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kMessageDetail, result);
  Tell(DEPhaseSectionEnd, 0, kMessageDetail, 0);
  return result;
}

uint32_t CDEHandlerQel::BackupMessageBlock(uint8_t folder, uint8_t* blocks) {
  SMS_LIST_MSG list{SmsListMsgSize, 0, folder, SmsListMask, 0, 0, {}, nullptr};
  const uint32_t status = SendMessage(VeskMsgSmsList, &list);
  const Locations locations(list.locations);
  if (status != ResultOk) return ResultOfSend(status);
  if (list.count == 0 || locations == nullptr) return ResultOk;
  uint32_t result = Stored(WriteByte(folder));
  const uint64_t countPosition = GetPosition();
  if (result == ResultOk) result = Stored(WriteWord(list.count));
  uint16_t stored = 0;
  for (uint16_t at = 0; result == ResultOk && at < list.count && !Cancelled(); ++at) {
    result = BackupStoredMessage(folder, locations[at], &stored);
  }
  // A message that could not be read ends only its folder's block; a failure
  // that ends the run ends it here.
  if (stored != list.count) {
    const uint32_t patched = Stored(WriteAt(countPosition, sizeof stored, &stored));
    if (MapError(result) == ResultOk) result = patched;
  }
  ++*blocks;
  return result;
}

uint32_t CDEHandlerQel::BackupStoredMessage(uint8_t folder, uint16_t location, uint16_t* stored) {
  content::sms::RecordReply read(folder, location);
  // The backup asks with every other byte 0.
  read.message.status = 0;
  const uint32_t status = SendMessage(VeskMsgSmsRead, &read.message);
  // A template the phone keeps built in is not the user's to store.
  if (status == SmsStatusBuiltIn && folder == SmsFolderTemplates) return ResultOk;
  uint32_t result = ResultOfSend(status);
  // A length without its block cannot be stored as the phone gave it.
  if (result == ResultOk && !backup::qel::IsWholeMessageRecord(read.message)) result = ErrorBadArgument;
  if (result != ResultOk) {
    Tell(DEPhaseError, 0, kMessageDetail, result);
    return result;
  }
  std::vector<uint8_t> bytes;
  backup::qel::AppendStoredMessage(bytes, location, read.message);
  result = Stored(WriteBytes(static_cast<uint32_t>(bytes.size()), bytes.data()));
  if (result != ResultOk) return result;
  ++*stored;
  Tell(DEPhaseProgress, 0, kMessageDetail, StepProgress());
  return ResultOk;
}

uint32_t CDEHandlerQel::ClearMessageFolders() {
  if (!Connected()) return ErrorBadHandle;
  FolderListReply folders;
  const uint32_t status = SendMessage(VeskMsgSmsFolderList, &folders.list);
  if (status != ResultOk) return ResultOfSend(status);
  // A folder that could not be emptied is reported and the others still
  // are: only a failure that ends the run ends the clear.
  uint32_t failure = ResultOk;
  for (uint8_t at = 0; MapError(failure) == ResultOk && at < folders.Count() && !Cancelled(); ++at) {
    if (!IsKept(folders[at].code)) continue;
    const uint32_t cleared = ClearMessageFolder(folders[at].code);
    if (cleared == ResultOk) continue;
    Tell(DEPhaseError, 0, kMessageDetail, cleared);
    failure = cleared;
  }
  return Cancelled() ? ErrorCancelled : failure;
}

uint32_t CDEHandlerQel::ClearMessageFolder(uint8_t folder) {
  SMS_LIST_MSG list{SmsListMsgSize, 0, folder, SmsListMask, 0, 0, {}, nullptr};
  const uint32_t listed = SendMessage(VeskMsgSmsList, &list);
  const Locations locations(list.locations);
  if (listed != ResultOk) return ResultOfSend(listed);
  uint32_t status = ResultOk;
  for (uint16_t at = 0; locations != nullptr && at < list.count; ++at) {
    SMS_DELETE_MSG remove{SmsDeleteMsgSize, 0, folder, locations[at]};
    status = SendMessage(VeskMsgSmsDelete, &remove);
  }
  if (folder > backup::qel::kLastFixedMessageFolder) {
    SMS_DELETE_FOLDER_MSG remove{SmsDeleteFolderMsgSize, folder, {}};
    status = SendMessage(VeskMsgSmsDeleteFolder, &remove);
    // The phone keeps a folder it holds fixed.
    if (status == SmsStatusBadRecord) status = ResultOk;
  }
  return ResultOfSend(status);
}

uint32_t CDEHandlerQel::RestoreMessagesByMessage() {
  StartProgress(kProgressItems);
  Tell(DEPhaseSectionBegin, 0, kMessageDetail, 0);
  if (!Connected()) {
    Tell(DEPhaseError, 0, kMessageDetail, ErrorBadHandle);
    return ErrorBadHandle;
  }
  MessageSender phone(*this);
  const uint32_t result = backup::qel::RestoreStoredMessages(*this, phone);
  Tell(DEPhaseSectionEnd, 0, kMessageDetail, 0);
  return Cancelled() ? ErrorCancelled : result;
}

// --- File form -----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupMessagesByFiles() {
  uint32_t result = Stored(WriteByte(SectionFormatFiles));
  if (result == ResultOk) result = Stored(BeginSubItem(kSettingsSubItem));
  if (result != ResultOk) return result;
  StartProgress(kProgressItems);
  Tell(DEPhaseSectionBegin, 0, kSettingsDetail, 0);
  result = BackupFolderFiles(kMessageSettingsFolder, nullptr, true);
  if (result != ResultOk) {
    CloseSubItem();
    return result;
  }
  result = Stored(EndSubItem());
  if (result != ResultOk) return result;
  Tell(DEPhaseSectionEnd, 0, kSettingsDetail, 0);
  result = Stored(BeginSubItem(kMessageTreeSubItem));
  if (result != ResultOk) return result;
  Tell(DEPhaseSectionBegin, 0, kMessageDetail, 0);
  backup::Listing tree;
  result = GetDeviceFolderListing(kMessageRoot, &tree.root);
  if (result == ResultOk) {
    StartProgress(tree.root.folder != nullptr ? tree.root.folder->treeFileCount : 0);
    const uint64_t countPosition = GetPosition();
    uint32_t files = 0;
    result = Stored(WriteDWord(0));
    if (result == ResultOk) result = BackupListingFiles(&tree.root, &files, kMessageDetail);
    if (result == ResultOk && files == 0) result = ErrorNotFound;
    if (result == ResultOk) result = Stored(WriteAt(countPosition, sizeof files, &files));
    if (result == ResultOk) result = Stored(EndSubItem());
  }
  if (result != ResultOk) {
    CloseSubItem();
    Tell(DEPhaseError, 0, kMessageDetail, result);
  }
  Tell(DEPhaseSectionEnd, 0, kMessageDetail, 0);
  return result;
}

uint32_t CDEHandlerQel::RestoreMessageFileRecords(uint32_t subItem, const WCHAR* root, RestoredPaths* paths,
                                                  bool setFolder, uint32_t detail, uint32_t* refused) {
  const uint32_t count = ReadDWord();
  if (!CountFits(count, kStoredRecordBytes)) return ErrorBadSection;
  StartProgress(count);
  // The records are read up to the section's end: one must also end within its sub-item.
  const uint64_t end = backup::SubItemEnd(*this, subItem);
  uint32_t result = ResultOk;
  for (uint32_t at = 0; at < count && result == ResultOk && !Cancelled(); ++at) {
    const uint32_t written =
        backup::qel::ItemRecordFits(*this, end) ? WriteDeviceFile(root, paths, setFolder, false) : ErrorBadSection;
    Tell(written == ResultOk ? DEPhaseProgress : DEPhaseError, 0, detail,
         written == ResultOk ? StepProgress() : written);
    if (written != ResultOk && *refused == ResultOk) *refused = written;
    // A record that crosses the section's end ends the block.
    result = written == ErrorBadSection ? written : MapError(written);
  }
  return result;
}

// A record not written is reported and the others still are; the restore
// then answers the first such record, so that only a whole restore counts as
// one the phone is told of.
uint32_t CDEHandlerQel::RestoreMessagesByFiles() {
  uint32_t result = DeviceFolderExists(kMessageSettingsFolder);
  if (result != ResultOk) return result;
  result = FindSubItem(kSettingsSubItem);
  if (result != ResultOk) return result;
  uint32_t refused = ResultOk;
  Tell(DEPhaseSectionBegin, 0, kSettingsDetail, 0);
  result = RestoreMessageFileRecords(kSettingsSubItem, kMessageSettingsFolder, nullptr, false, kSettingsDetail,
                                     &refused);
  if (result != ResultOk) Tell(DEPhaseError, 0, kSettingsDetail, result);
  Tell(DEPhaseSectionEnd, 0, kSettingsDetail, 0);
  EndSubItem();
  if (Cancelled()) return ErrorCancelled;
  if (result != ResultOk) return result;
  if (FindSubItem(kMessageTreeSubItem) == ResultOk) {
    Tell(DEPhaseSectionBegin, 0, kMessageDetail, 0);
    RestoredPaths paths;
    result = RestoreMessageFileRecords(kMessageTreeSubItem, kMessageRoot, &paths, true, kMessageDetail, &refused);
    EndSubItem();
    if (result == ResultOk && !Cancelled() && !paths.written.empty()) {
      result = RemoveFilesNotRestored(kMessageRoot, paths, nullptr);
    }
    if (result != ResultOk) Tell(DEPhaseError, 0, kMessageDetail, result);
    Tell(DEPhaseSectionEnd, 0, kMessageDetail, 0);
  }
  if (Cancelled()) return ErrorCancelled;
  if (result == ErrorBadSection || MapError(result) != ResultOk) return result;
  return refused != ResultOk ? refused : result;
}
