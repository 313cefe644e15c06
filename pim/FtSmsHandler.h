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

#include "core/vesk/VeskApi.h"
#include "outside/Vesk.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"
#include "platform/Owners.h"

class CFTSmsHandler : public CBaseHandler, public IVeskNotify {
 public:
  CFTSmsHandler();
  ~CFTSmsHandler() override;

  // The phone is named by its connection id. A session opened before a
  // failed connection stays open until Close.
  uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) override;
  uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) override;
  uint32_t Close() override;
  // A failed listing hands out nothing.
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) override;
  uint32_t SetTargetPath(const TARGET_PATH* path) override { return targetPath_.Set(path); }
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  // The new message's identifier comes from a later listing: *uid is zeroed.
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;

  void OnConnectionEvent(VeskConnection, uint32_t) override {}
  void OnNotification(uint32_t notificationId, const void* payload) override;

 private:
  uint32_t Register();
  uint32_t ReadRecord(const std::u16string& name, PIM_SMS_DATA& record);
  uint32_t FindSmsParts(const std::u16string& name, std::vector<platform::BstrOwner>& parts);

  KeptTargetPath targetPath_;
  HANDLE session_ = nullptr;
  VeskConnection connection_ = nullptr;
};
