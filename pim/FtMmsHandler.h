// The PIM handler of a feature phone's multimedia messages kept as message
// files: the five message folders as target paths, each multimedia file of
// the selected folder as a PIM_UID holding its name, read as PIM_MMS_DATA
// (the MMS PDU unchanged), written as a file into the exchange folder that
// the phone takes in, deleted by the phone's message id. No device events.
#pragma once

#include <cstdint>

#include "pim/MessageFileHandler.h"

class CFTMmsHandler : public CPimMessageFileHandler {
 public:
  ~CFTMmsHandler() override;

  // A failed listing hands out nothing.
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  // The new message's identifier comes from a later listing: *uid is zeroed.
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
};
