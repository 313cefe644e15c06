// The contacts of a feature phone as content type 1: the phone memory (5) and
// the SIM card (6) as two folders under one root, each entry named by an
// 8-byte key (the phone's 32-bit value, the memory and the location),
// exchanged as the native record CA_CONTACT_DATA (format 1) or as vCard text
// (format 2) made and read by the converter. Pictures come through a
// file-system session, reads are kept in the PC-side content cache, and the
// phone's change notifications reach the callbacks as CaEvent 2, 3 and 4.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "content/qel/QelContentBase.h"
#include "outside/VeskPhonebook.h"

class PhonebookMemoryRules;

class CQelPhoneBookContent final : public CQelContentBase {
 public:
  CQelPhoneBookContent() = default;
  ~CQelPhoneBookContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  uint32_t OpenContentCache(const WCHAR* serial) override { return OpenDeviceCache(serial); }
  uint32_t Close() override;
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t WriteField(CA_ITEM_ID* id, uint32_t reserved, void* field) override;
  uint32_t DeleteField(CA_ITEM_ID* id, uint32_t reserved, void* field) override;
  uint32_t BeginCommit() override;
  uint32_t EndCommit() override;
  uint32_t GetContentType() override { return ContentContacts; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  uint32_t ValidateField(CA_ITEM_ID* id, void* field) override;
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;
  uint32_t CheckFieldSupport() override { return ResultOk; }
  void OnNotification(uint32_t notificationId, const void* payload) override;

  // The checks of a queued record and of a queued field: 0, ErrorBadPointer
  // for a missing field, ErrorBadArgument for a malformed one.
  static uint32_t ValidateContactRecord(const CA_CONTACT_DATA* record);
  static uint32_t ValidateContactField(const CA_CONTACT_FIELD* field);

 private:
  using EntryKey = uint64_t;

  uint32_t Send(uint32_t messageId, void* record);
  uint32_t AskMemoryInfo(uint8_t memory, PHONEBOOK_INFO_MSG& info);
  uint32_t ListEntries(uint8_t memory, std::vector<EntryKey>& keys);
  uint32_t ReadContact(EntryKey key, uint32_t format, void* item);
  CA_CONTACT_PICTURE* ReadPicture(uint32_t pictureId);
  uint32_t WriteContact(uint8_t memory, uint16_t location, uint32_t format, void* item);
  uint32_t WriteRecord(const PhonebookMemoryRules& rules, uint16_t location, const CA_CONTACT_DATA& record);
  PhonebookMemoryRules RulesOf(uint8_t memory) const;
  // The memory of a folder of the last folder listing; throws the table's error.
  uint8_t MemoryOfFolder(uint32_t folderId);
  // The key the table holds for the identifier's index (none for an entry
  // without key); the table's error for an index it does not know. An
  // identifier that carries an 8-byte key of another entry (one from an
  // earlier listing) is refused with ErrorBadArgument, not taken for the
  // entry the index names now.
  uint32_t TableKey(const CA_ITEM_ID& id, std::optional<EntryKey>& key);
  // The location of an existing entry, or PhonebookNoLocation for an index
  // the table does not know.
  uint16_t WriteLocation(const CA_ITEM_ID& id);

  HANDLE fileSystem_ = nullptr;
  PHONEBOOK_INFO_MSG phoneInfo_{};
  PHONEBOOK_INFO_MSG simInfo_{};
};
