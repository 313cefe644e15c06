// The names of a feature phone's message files. The phone names the files of
// its message folders in the device layout, which the library reads; the
// library names the files it leaves in the exchange folder in the PC layout,
// which the phone reads when it takes them in. The two put the status and the
// part fields one character apart; both are fixed by the phone.
#pragma once

#include <cstdint>
#include <string>

#include "RuvContentAccess.h"
#include "platform/Owners.h"

// Character 20 of both layouts.
inline constexpr char16_t MessageFileKindText = u'2';
inline constexpr char16_t MessageFileKindMultimedia = u'1';
// The characters of a name before its recipient.
inline constexpr uint32_t MessageFileNameLength = 42;

// What a name in the PC layout carries. Text-message names carry the
// concatenation fields; multimedia names leave them zero.
struct MessageFileNameFields {
  char16_t kind = MessageFileKindText;
  uint32_t folder = 0;  // device folder code: its low byte is written
  uint32_t status = 0;  // written as MessageFileNameStatus gives it
  const ITEM_DATE_TIME* date = nullptr;  // none, or year 0: no time
  uint8_t reference = 0;
  uint8_t partNumber = 0;
  uint8_t partCount = 0;
  const WCHAR* recipient = nullptr;  // none, or empty: no recipient
  // The time as its seconds since 1980, for a maker without a date record.
  uint32_t seconds = 0;
  // Written as the address length instead of the recipient's (which must then be none).
  char16_t fixedAddressLength = 0;
};

// The name in the PC layout: 42 characters, then the recipient.
platform::BstrOwner MakeMessageFileName(const MessageFileNameFields& fields);

// The status a name carries: 7 for the outbox (device folder 2), else the
// record's status when it is 2, 4, 5 or 7, and 5 for any other.
uint32_t MessageFileNameStatus(uint32_t folder, uint32_t recordStatus);

// The fields of a name in the device layout; an unreadable field reads as 0.
struct ParsedMessageFileName {
  uint32_t messageId = 0;
  uint32_t seconds = 0;  // since 1980-01-01 00:00 local time; 0: no time
  uint16_t GroupKey = 0;
  char16_t kind = 0;
  uint32_t status = 0;  // the status digit, read as the content classes keep it
  uint8_t partCount = 0;
  uint8_t partNumber = 0;
};
ParsedMessageFileName ParseMessageFileName(const WCHAR* name);

// The message id of a device name (characters 0-7).
uint32_t MessageIdFromName(const WCHAR* name);
// Year to second of the name's time into `date` (the offsets are left
// alone); false, and `date` as it was, for a name without a time.
bool MessageTimeFromName(const WCHAR* name, ITEM_DATE_TIME& date);

// The phone path of a message folder: the root and the folder's name, the
// digits 1 to 6 or the low byte of a phone folder's code in lower-case
// hexadecimal.
std::u16string MessageFolderPath(uint32_t folderCode);
