// What the content classes of a feature phone's message files share: the
// file-system session beside the connection, the folder listing, the
// listing of a folder's message files, the reads of one message by its file
// names, from the cache or by its message id, the deletes and read marks by
// message id, and the writes into the exchange folder with their import.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/qel/MessageFileSession.h"
#include "content/qel/QelContentBase.h"
#include "platform/Owners.h"

class CQelMessageFileContent : public CQelContentBase {
 public:
  using MessageKey = std::array<uint8_t, 8>;

  uint32_t OpenContentCache(const WCHAR* serial) override { return OpenDeviceCache(serial); }
  uint32_t Close() override;
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  // The class's write; a successful one then ends the message it replaces.
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) final;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  // The message replaced goes only once its successor is written, so that a
  // write the phone refuses (a full phone) keeps it.
  uint32_t BeforeReplaceItem(CA_ITEM_ID* id) override;
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;
  uint32_t MarkItemRead(CA_ITEM_ID* id) override;

 protected:
  // One message of a listing: its first listed file and, for a message of
  // several parts, the files of the others, in listing order.
  struct MessageGroup {
    uint32_t messageId = 0;
    uint16_t GroupKey = 0;
    uint32_t seconds = 0;
    std::vector<platform::BstrOwner> names;
  };
  struct ListingOptions {
    char16_t kind;         // the files listed: text or multimedia messages
    bool group;            // parts of one message listed as one
    bool progress;         // CaEvent 1 for every file
    uint32_t pauseMs;      // after each progress item
  };
  using ExchangeFile = MessageExchangeFile;

  CQelMessageFileContent(char16_t kind, uint32_t listingPauseMs, std::vector<uint32_t> notifications);
  ~CQelMessageFileContent() override;

  // The session, then the connection with this object's listener and its
  // notifications; the answer of the last registration.
  uint32_t OpenMessageFiles(const WCHAR* serial, uint32_t* media);
  HANDLE RequireSession() const;

  // The item key of a message listed in the folder of `code`.
  virtual MessageKey KeyOfGroup(uint32_t code, const MessageGroup& group) const = 0;
  // Whether the output record is one a read may fill (and prepares it).
  virtual bool TakeOutput(uint32_t format, void* item) const = 0;
  // Writes one message into the exchange folder and has the phone take it in.
  virtual uint32_t WriteMessage(uint32_t format, CA_ITEM_ID* id, void* item) = 0;
  // Reads one message from its file names in the folder of `code`.
  virtual uint32_t ReadByFileNames(uint32_t code, std::vector<platform::BstrOwner>& names, uint32_t format,
                                   void* item) = 0;

  uint32_t ListMessageFiles(uint32_t code, const ListingOptions& options, std::vector<MessageGroup>& groups);
  // The whole file, or the API's failure.
  uint32_t ReadMessageFile(uint32_t code, const WCHAR* name, std::vector<uint8_t>& bytes);
  // Writes every file into the exchange folder. When one fails, those
  // written before it are taken out again, so the phone never takes in half
  // a message; the answer is the failure.
  uint32_t WriteExchangeFiles(const std::vector<ExchangeFile>& files);
  void Import();
  // The phone's connection id, which names its exchange folder's lock.
  uint32_t PhoneConnectionId() const { return connectionId_; }
  uint32_t DeviceFolderOf(uint32_t folderId);

 private:
  uint32_t ReadByMessageId(uint32_t code, uint32_t messageId, uint32_t format, void* item);
  std::optional<MessageKey> OwnKey(const CA_ITEM_ID& id) const;
  uint32_t StoredKey(const CA_ITEM_ID& id, MessageKey& key);
  uint32_t DeleteByKey(const MessageKey& key);

  char16_t kind_;
  uint32_t listingPauseMs_;
  std::vector<uint32_t> notifications_;
  HANDLE session_ = nullptr;
  uint32_t connectionId_ = 0;
  std::optional<MessageKey> replaced_;
};
