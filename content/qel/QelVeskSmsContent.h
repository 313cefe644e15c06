// The text messages of a feature phone as content type 4: the phone's message
// folders, each message named by an 8-byte key (total and found parts, CA
// folder id, concatenation reference, lowest location), exchanged as the
// native record CA_SMS_DATA (format 1) or as vMessage text (format 2) made
// and read by the converter. Reads are kept in the PC-side content cache.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "content/qel/MessageFolderTree.h"
#include "content/qel/QelContentBase.h"
#include "content/qel/QelVeskSmsMessages.h"

namespace content::sms {
class SmsOutgoingParts;
}

class CQelVeskSMSContent final : public CQelContentBase {
 public:
  using SmsMessageKey = std::array<uint8_t, 8>;

  CQelVeskSMSContent() = default;
  ~CQelVeskSMSContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  uint32_t OpenContentCache(const WCHAR* serial) override { return OpenDeviceCache(serial); }
  uint32_t Close() override;
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentSms; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;
  void OnNotification(uint32_t notificationId, const void* payload) override;

  // The folders of the tree that a folder-list reply makes, in its order,
  // the outbox last.
  static std::vector<MessageFolderOfTree> FoldersOfList(const SMS_FOLDER_LIST_MSG& list);
  // What the first read part of a message gives its record: the other
  // party, the date and the flags.
  static void TakeFirstPart(const SMS_RECORD_MSG& reply, CA_SMS_DATA& record);

 private:
  struct SmsPartGroup {
    uint16_t reference = 0;
    uint16_t total = 0;
    std::vector<uint16_t> locations;
  };
  uint32_t Send(uint32_t messageId, void* record);
  uint32_t ListMessages(uint32_t folderId, std::vector<SmsMessageKey>& keys);
  uint32_t GroupMessageParts(uint8_t code, const uint16_t* locations, uint16_t count,
                             std::vector<SmsPartGroup>& groups);
  uint32_t GetMessageLocations(uint32_t folderId, const SmsMessageKey& key, std::vector<uint16_t>& locations);
  uint32_t ReadMessage(uint32_t folderId, const SmsMessageKey& key, uint32_t format, void* item);
  uint32_t WriteMessage(uint32_t folderId, uint32_t format, void* item);
  uint32_t WriteRecord(uint32_t folderId, const CA_SMS_DATA& record);
  uint32_t StoreReceivedMessage(uint32_t folderId, const CA_SMS_DATA& record);
  uint32_t StoreOutgoingMessage(uint32_t folderId, const CA_SMS_DATA& record);
  uint32_t SendSms(const CA_SMS_DATA& record);
  // One store per segment, with the fields every store shares added to `request`.
  uint32_t StoreSegments(uint32_t folderId, const content::sms::SmsOutgoingParts& prepared, SMS_RECORD_MSG request);
  uint32_t Prepare(const CA_SMS_DATA& record, uint8_t alphabet, content::sms::SmsOutgoingParts& prepared);
  std::function<uint32_t(uint32_t, void*)> Sender();
  uint32_t DeleteMessage(uint32_t folderId, const SmsMessageKey& key);
  SmsMessageKey KeyOfIndex(const CA_ITEM_ID& id);
  void RequireFolder(uint32_t folderId);
};
