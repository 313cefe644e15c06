// The text messages of a smartphone (content type 4) through the PIM
// server: format 1 a CA_SMS_DATA, format 2 the converter's message text.
#pragma once

#include <cstdint>

#include "content/vor/VorMessageContent.h"

class CVorSmsContent final : public CVorMessageContent {
 public:
  CVorSmsContent() = default;
  ~CVorSmsContent() override;

  // Tries the identifier's own key first, so that a message of an earlier
  // listing reads without a listing on this connection.
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  // A write into the outbox is always a new message waiting to be sent.
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentSms; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  // Turns the stored message's unread status into read and hands that one
  // item to the server at once.
  uint32_t MarkItemRead(CA_ITEM_ID* id) override;
  // Slot 35: the server folder of a listed folder id (the same id).
  virtual uint32_t GetItemFolder(uint32_t folderId, uint32_t* serverFolder);
};
