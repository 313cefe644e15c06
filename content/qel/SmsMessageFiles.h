// What the content-access class and the PIM handler of a feature phone's
// text-message files share: a message read from its files (one, or the parts
// of a split message) before it goes into either family's record with that
// family's allocator, and a message encoded into the exchange files that
// the phone takes in, every part before anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RuvContentAccess.h"
#include "content/qel/MessageFileName.h"
#include "content/qel/MessageFileSession.h"
#include "content/sms/SmsPdu.h"
#include "platform/Owners.h"

// The whole file of that name in the caller's folder, or the failure.
using MessageFileReader = std::function<uint32_t(const WCHAR* name, std::vector<uint8_t>& file)>;

// A message as its files gave it.
struct SmsFileContent {
  bool decoded = false;  // the (first) part's TPDU decoded
  uint32_t flags = 0;    // kind, status of the (first) name and coding bits
  std::vector<uint8_t> text;  // UTF-16, or the bytes of 8-bit data
  platform::BstrOwner address;
  SMS_PDU_TIME timeStamp{};  // of the (first) part; value 0: none
};

// One file. A file whose payload is empty or does not decode is read as
// nothing (0, `decoded` false); a failed read or header is the answer.
uint32_t ReadSmsFileContent(const MessageFileReader& read, const WCHAR* name, SmsFileContent& content);
// The parts in the order given: the texts joined, the first part's address
// (its header's, else its TPDU's unless that is the stand-in recipient of a
// message written without one), name and stamp. A part that cannot be read
// fails the read with ErrorBadArgument, so that no message is handed out
// with a part silently missing.
uint32_t ReadSmsPartsContent(const MessageFileReader& read, const std::vector<platform::BstrOwner>& names,
                             SmsFileContent& content);

// A message to be written as files.
struct SmsFileMessage {
  uint32_t flags = 0;
  const uint8_t* text = nullptr;
  uint32_t textLength = 0;
  const ITEM_ADDRESS* recipient = nullptr;  // none: the default address goes into the TPDU
};

// One file per part, named from `name` with each part's fields and the
// recipient. ErrorBadArgument, and no file, for a message that does not
// encode or needs more than 255 parts.
uint32_t MakeSmsExchangeFiles(const SmsFileMessage& message, MessageFileNameFields name,
                              std::vector<MessageExchangeFile>& files);

// The pause after the phone is told to take in `parts` new files.
uint32_t SmsImportPauseMs(size_t parts);

// The recipient the phone's files carry for a message written without one:
// the setting RUVAPI_DEFAULT_SMS_ADDRESS, else "+35856789123456789123".
std::u16string DefaultSmsAddress();
