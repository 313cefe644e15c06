// The text messages of a feature phone that keeps them as message files
// (content type 4, access method 2): one file per part in the phone's message
// folders, each an SMS TPDU after the phone's header, exchanged as the native
// record CA_SMS_DATA (format 1) or as vMessage text made by the converter
// (format 2). New messages go into the exchange folder as one TPDU per part,
// which the phone is then told to take in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/qel/QelMessageFileContent.h"
#include "content/qel/SmsMessageFiles.h"

class CQelFtSMSContent final : public CQelMessageFileContent {
 public:
  CQelFtSMSContent();
  ~CQelFtSMSContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t GetContentType() override { return ContentSms; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  void OnNotification(uint32_t notificationId, const void* payload) override;
  // The device folder code of a CA folder id; nothing in the library asks.
  uint32_t GetDeviceFolderId(uint32_t folderId, uint32_t* deviceFolder);

 private:
  MessageKey KeyOfGroup(uint32_t code, const MessageGroup& group) const override;
  bool TakeOutput(uint32_t format, void* item) const override;
  uint32_t ReadByFileNames(uint32_t code, std::vector<platform::BstrOwner>& names, uint32_t format,
                           void* item) override;
  uint32_t WriteMessage(uint32_t format, CA_ITEM_ID* id, void* item) override;
  MessageFileReader ReaderOf(uint32_t code);
  uint32_t ReadSmsFile(uint32_t code, const WCHAR* name, CA_SMS_DATA& record);
  uint32_t ReadSmsParts(uint32_t code, const std::vector<platform::BstrOwner>& names, CA_SMS_DATA& record);
  uint32_t WriteRecord(uint32_t code, const CA_SMS_DATA& record);
};
