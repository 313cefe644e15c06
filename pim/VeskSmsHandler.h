// The PIM handler of a feature phone's text messages over the message-store
// messages of the connectivity layer: the message folders as target paths,
// each message (all its parts) as one PIM_UID, read as PIM_SMS_DATA or
// vMessage text, written into the selected folder (or sent from the
// outbox), deleted part by part; the phone's message events reach the
// handle's callbacks and listeners.
#pragma once

#include <cstdint>

#include "core/vesk/VeskApi.h"
#include "outside/Vesk.h"
#include "outside/VeskSms.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"

class CVeskSmsHandler : public CBaseHandler, public IVeskNotify {
 public:
  CVeskSmsHandler();
  ~CVeskSmsHandler() override;

  uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) override;
  uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) override;
  uint32_t Close() override;
  // The outbox lists nothing: what is sent leaves it. A location that cannot
  // be read is left out.
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) override;
  uint32_t SetTargetPath(const TARGET_PATH* path) override { return targetPath_.Set(path); }
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  // Into the outbox: sent, with a zero identifier. Elsewhere: stored, with
  // the identifier of the last stored part.
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;

  void OnConnectionEvent(VeskConnection, uint32_t) override {}
  void OnNotification(uint32_t notificationId, const void* payload) override;

 private:
  uint32_t Send(uint32_t messageId, void* record);
  uint32_t Register();
  uint32_t ReadRecord(const PIM_UID& uid, PIM_SMS_DATA& record);
  uint32_t WriteRecord(PIM_UID& uid, const PIM_SMS_DATA& record);

  VeskConnection connection_ = nullptr;
  KeptTargetPath targetPath_;
};
