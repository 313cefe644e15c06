// The notes of a smartphone (content type 3) through the PIM server: format
// 1 only, a CA_NOTE_DATA whose text the server keeps as UTF-8.
#pragma once

#include <cstdint>

#include "content/vor/VorContentBase.h"

class CVorNotesContent final : public CVorContentBase {
 public:
  CVorNotesContent() = default;
  ~CVorNotesContent() override;

  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentNotes; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
};
