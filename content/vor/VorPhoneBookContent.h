// The contacts of a smartphone (content type 1) through the PIM server, as
// CA_CONTACT_DATA (format 1, through the converter) or vCard text (format 2),
// with the reads kept in the PC-side content cache.
#pragma once

#include <cstdint>

#include "content/vor/VorContentBase.h"

class CVorPhoneBookContent final : public CVorContentBase {
 public:
  CVorPhoneBookContent() = default;
  ~CVorPhoneBookContent() override;

  uint32_t OpenContentCache(const WCHAR* serial) override { return OpenDeviceCache(serial); }
  uint32_t Close() override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentContacts; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;

 private:
  uint32_t ReadAndCache(uint64_t serverId, uint32_t format, void* item);
};
