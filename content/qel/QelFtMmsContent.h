// The multimedia messages of a feature phone that keeps them as message files
// (content type 5, access method 2): one file per message, its payload the
// MMS PDU, handed to the caller unchanged in a CA_MMS_DATA record (format 1
// only). The phone's message-file notifications are not reported for them.
#pragma once

#include <cstdint>
#include <vector>

#include "content/qel/QelMessageFileContent.h"

class CQelFtMMSContent final : public CQelMessageFileContent {
 public:
  CQelFtMMSContent();
  ~CQelFtMMSContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t GetContentType() override { return ContentMms; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;

 private:
  MessageKey KeyOfGroup(uint32_t code, const MessageGroup& group) const override;
  bool TakeOutput(uint32_t format, void* item) const override;
  uint32_t ReadByFileNames(uint32_t code, std::vector<platform::BstrOwner>& names, uint32_t format,
                           void* item) override;
  uint32_t WriteMessage(uint32_t format, CA_ITEM_ID* id, void* item) override;
};
