// The PIM handler of a feature phone's text messages kept as message files:
// the five message folders as target paths, each message of the selected
// folder (all the parts of a split one) as a PIM_UID holding the name of its
// first listed file, read as PIM_SMS_DATA or vMessage text, written as one
// file per part into the exchange folder that the phone takes in, deleted by
// the phone's message id. The phone's message-file events reach the
// handle's callbacks and listeners.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/Vesk.h"
#include "pim/MessageFileHandler.h"
#include "platform/Owners.h"

class CFTSmsHandler : public CPimMessageFileHandler, public IVeskNotify {
 public:
  ~CFTSmsHandler() override;

  // A failed listing hands out nothing.
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  // The new message's identifier comes from a later listing: *uid is zeroed.
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;

  void OnConnectionEvent(VeskConnection, uint32_t) override {}
  void OnNotification(uint32_t notificationId, const void* payload) override;

 private:
  // The listener and the message-file and status notifications.
  uint32_t OnConnected() override;
  void OnDisconnecting() override;
  uint32_t ReadRecord(const std::u16string& name, PIM_SMS_DATA& record);
  uint32_t FindSmsParts(const std::u16string& name, std::vector<platform::BstrOwner>& parts);
};
