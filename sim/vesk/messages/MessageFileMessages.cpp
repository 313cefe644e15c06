// The file-message commands of a feature phone that keeps its messages as
// files (0xAA01, 0xAA02, 0xAA04, 0xAA05, 0xAA07), served from its message folders
// (sim/phone/MessageFiles.h). What the phone takes in tells the subscribed
// connections 0x6601; a read mark tells them 0xAA06, of the store of the
// message's kind.
#include <cstring>
#include <vector>

#include "outside/VeskMessageFiles.h"
#include "platform/Memory.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/MessageFiles.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

constexpr uint32_t kMessageImport = 0xAA01;
constexpr uint32_t kMessageFolderList = 0xAA02;
constexpr uint32_t kMessageDelete = 0xAA04;
constexpr uint32_t kMessageRestoreDone = 0xAA05;
constexpr uint32_t kMessageSetStatus = 0xAA07;
constexpr uint32_t kMessageFileChanged = 0x6601;
constexpr uint32_t kMessageStatusChanged = 0xAA06;
// What the phone says of a message marked read: a status change (3) of a
// message now read (5) in its text-message store (2).
constexpr uint16_t kStatusChangeRead = 3;
constexpr uint16_t kStatusRead = 5;
constexpr uint16_t kStoreTextMessages = 2;
// A multimedia message's change is told of its own store, which the
// text-message classes do not count.
constexpr uint16_t kStoreMultimediaMessages = 1;

template <class Record>
Record* RecordOf(Message& message) {
  return static_cast<Record*>(message.record);
}

uint32_t Import(Message& message) {
  if (message.record == nullptr) return MessageFileStatusBadRecord;
  uint32_t taken = 0;
  const uint32_t status = MessageFiles(message.device).Import(taken);
  message.notify(kMessageFileChanged, {});
  return status;
}

uint32_t FolderList(Message& message) {
  auto* record = RecordOf<MESSAGE_FOLDER_LIST_MSG>(message);
  if (record == nullptr) return MessageFileStatusBadRecord;
  std::vector<MessageFolder> folders;
  if (const uint32_t status = MessageFiles(message.device).Folders(folders); status != 0) return status;
  auto* entries = static_cast<MESSAGE_FOLDER_ENTRY*>(CoTaskMemAlloc(folders.size() * sizeof(MESSAGE_FOLDER_ENTRY)));
  if (entries == nullptr) return MessageFileStatusFull;
  std::memset(entries, 0, folders.size() * sizeof(MESSAGE_FOLDER_ENTRY));
  for (size_t i = 0; i < folders.size(); ++i) {
    entries[i].code = folders[i].code;
    if (!folders[i].name.empty()) {
      entries[i].name = SysAllocStringLen(folders[i].name.data(), static_cast<UINT>(folders[i].name.size()));
    }
  }
  record->count = static_cast<uint8_t>(folders.size());
  record->entries = entries;
  return 0;
}

uint32_t Delete(Message& message) {
  const auto* record = RecordOf<MESSAGE_DELETE_MSG>(message);
  if (record == nullptr) return MessageFileStatusBadRecord;
  return MessageFiles(message.device).Delete(record->messageId);
}

// The notice of a restore comes without a payload.
uint32_t RestoreDone(Message& message) {
  if (message.record != nullptr) return MessageFileStatusBadRecord;
  return MessageFiles(message.device).TakeInRestored();
}

uint32_t SetStatus(Message& message) {
  const auto* record = RecordOf<MESSAGE_STATUS_MSG>(message);
  if (record == nullptr || record->size != MessageStatusMsgSize) return MessageFileStatusBadRecord;
  uint8_t folder = 0;
  char16_t kind = 0;
  if (const uint32_t status = MessageFiles(message.device).MarkRead(record->messageId, folder, &kind);
      status != 0) {
    return status;
  }
  const uint16_t store = kind == u'1' ? kStoreMultimediaMessages : kStoreTextMessages;
  const MESSAGE_STATUS_NTF notice{sizeof(MESSAGE_STATUS_NTF), kStatusChangeRead, folder, kStatusRead, store};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&notice);
  message.notify(kMessageStatusChanged, std::vector<uint8_t>(bytes, bytes + sizeof notice));
  return 0;
}

const MessageHandlerRegistration importHandler(FeaturePhoneDeviceType, kMessageImport, kMessageImport, Import);
const MessageHandlerRegistration folderListHandler(FeaturePhoneDeviceType, kMessageFolderList, kMessageFolderList,
                                                   FolderList);
const MessageHandlerRegistration deleteHandler(FeaturePhoneDeviceType, kMessageDelete, kMessageDelete, Delete);
const MessageHandlerRegistration restoreDoneHandler(FeaturePhoneDeviceType, kMessageRestoreDone,
                                                    kMessageRestoreDone, RestoreDone);
const MessageHandlerRegistration statusHandler(FeaturePhoneDeviceType, kMessageSetStatus, kMessageSetStatus,
                                               SetStatus);

}  // namespace

}  // namespace sim::vesk
