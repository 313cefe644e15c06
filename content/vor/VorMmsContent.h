// The multimedia messages of a smartphone (content type 5) through the PIM
// server: format 1 only, a CA_MMS_DATA holding the PDU with a summary of its
// header.
#pragma once

#include <cstdint>

#include "content/vor/VorMessageContent.h"

class CVorMmsContent final : public CVorMessageContent {
 public:
  CVorMmsContent() = default;
  ~CVorMmsContent() override;

  // Format 2 is answered with ErrorNotAvailable: there is no text form.
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentMms; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  // A replace without data marks the message read; the item goes to the
  // server at once, as the text message's read mark does.
  uint32_t MarkItemRead(CA_ITEM_ID* id) override;
};

// The check of an MMS record a caller writes: a readable record with data.
uint32_t CheckMmsRecord(const CA_MMS_DATA* record);
