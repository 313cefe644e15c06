// The PIM handler of a smartphone's contacts, calendar and text messages,
// reached through the smartphone PIM server: one connection to the server
// for one content. Items travel as versit text in byte arrays; an item's
// identifier is the server's id text in UTF-16.
#pragma once

#include <cstdint>
#include <string>

#include "outside/PimServer.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"
#include "platform/Owners.h"

class CPIMSyncHandler : public CBaseHandler {
 public:
  CPIMSyncHandler() = default;
  ~CPIMSyncHandler() override;

  // Leaves the handle closed: the server is reached by serial only.
  uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) override;
  uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) override;
  uint32_t Close() override;
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) override;
  uint32_t SetTargetPath(const TARGET_PATH* path) override;
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  // Hands back the new item's identifier, or zeros when the server's item
  // cannot tell it.
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;

 private:
  static constexpr uint32_t kNoContent = 255;

  bool IsMessageContent() const { return contentBit_ == PimServerSms || contentBit_ == PimServerMms; }
  // The native record's size of the opened content; 0 for none.
  uint32_t NativeRecordSize() const;
  // A record handed to a format-1 read: the opened content's, with its size
  // and nothing else.
  bool IsEmptyNativeRecord(const void* item) const;
  // The converter kind of the opened content's native record; 0 for none.
  uint32_t ConverterKind() const;
  void ReleaseServer();
  // Synchronises one item whose update is recorded, then answers the item's
  // own result.
  HRESULT CarryOut(IVeskPIMItem* item);
  uint32_t WriteText(PIM_UID& uid, const VERSIT_DATA& text);
  uint32_t ReadNative(const VERSIT_DATA& text, void* item);

  platform::ComRef<IVeskPIMAccessHandler> accessHandler_;
  platform::ComRef<IVeskPIMDataStoreHandler> dataStore_;
  uint32_t contentBit_ = kNoContent;
  KeptTargetPath selectedFolder_;
};

// The server id of an identifier: UTF-16 units up to the first zero unit,
// never past the identifier's 255 bytes.
std::u16string ServerIdOfUid(const PIM_UID& uid);
