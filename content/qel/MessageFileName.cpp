/*
 * Builds the names the phone reads from the exchange folder and takes apart the names of the
 * phone's own message files, both made of hexadecimal digits at fixed positions. Building starts
 * from 42 '0' characters and overwrites one field after another, so a field left out reads as
 * zero. Parsing happens in ParseMessageFileName alone; the getters for the id and the time call it
 * and pick their part. Times go through std::tm on their way to and from seconds since 1980.
 */
#include "content/qel/MessageFileName.h"

#include <ctime>

#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"
#include "content/sms/SmsTime.h"
#include "outside/VeskMessageFiles.h"

namespace {

constexpr char16_t kHexDigits[] = u"0123456789abcdef";
constexpr uint32_t kOutboxFolder = 2;
constexpr uint32_t kReadStatus = 5;
constexpr uint8_t kSecondsSince1980 = 1;

// The device layout's fields: first character and count.
struct Field {
  size_t first;
  size_t count;
};
constexpr Field kMessageIdField{0, 8};
constexpr Field kTimeField{8, 8};
constexpr Field kGroupKeyField{16, 4};
constexpr size_t kKindCharacter = 20;
constexpr size_t kDeviceStatusCharacter = 26;
constexpr Field kPartCountField{33, 2};
constexpr Field kPartNumberField{35, 2};
// The PC layout's fields.
constexpr size_t kPcFolder = 6;
constexpr size_t kPcTime = 8;
constexpr size_t kPcReference = 18;
constexpr size_t kPcStatus = 25;
constexpr size_t kPcPartCount = 32;
constexpr size_t kPcPartNumber = 34;
constexpr size_t kPcAddressLength = 41;

void PutHex(std::u16string& name, size_t first, uint32_t value, size_t digits) {
  // Fills the field from its last digit backwards, four bits a step, and drops what does not fit:
  // 0x123 in two digits becomes "23".
  for (size_t i = 0; i < digits; ++i) name[first + digits - 1 - i] = kHexDigits[(value >> (4 * i)) & 0xF];
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

size_t NameLength(const WCHAR* name) {
  size_t length = 0;
  while (name[length] != 0) ++length;
  return length;
}

// A field that does not lie wholly in the name or holds anything but
// hexadecimal digits reads as 0.
uint32_t ReadHex(const WCHAR* name, size_t length, Field field) {
  if (field.first + field.count > length) return 0;
  uint32_t value = 0;
  for (size_t i = field.first; i < field.first + field.count; ++i) {
    const int digit = HexValue(name[i]);
    if (digit < 0) return 0;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// 0 stands for no time. A date that cannot be converted gives it too, so the message gets a name
// without a time instead of failing.
uint32_t SecondsOf(const ITEM_DATE_TIME* date) {
  if (date == nullptr || date->year == 0) return 0;
  uint32_t fields[6] = {};
  // The fields come in the order and counting of std::tm, second first and year last, and are
  // copied over unchanged.
  if (DateTimeToTm(date, fields) != ResultOk) return 0;
  std::tm local{};
  local.tm_sec = static_cast<int>(fields[0]);
  local.tm_min = static_cast<int>(fields[1]);
  local.tm_hour = static_cast<int>(fields[2]);
  local.tm_mday = static_cast<int>(fields[3]);
  local.tm_mon = static_cast<int>(fields[4]);
  local.tm_year = static_cast<int>(fields[5]);
  // A negative value tells the time functions that it is not known whether daylight saving
  // applies.
  local.tm_isdst = -1;
  return SecondsSince1980(&local);
}

}  // namespace

uint32_t MessageFileNameStatus(uint32_t folder, uint32_t recordStatus) {
  if (folder == kOutboxFolder) return 7;
  switch (recordStatus) {
    case 2:
    case 4:
    case 5:
    case 7: return recordStatus;
    default: return kReadStatus;
  }
}

platform::BstrOwner MakeMessageFileName(const MessageFileNameFields& fields) {
  std::u16string name(MessageFileNameLength, u'0');
  PutHex(name, kPcFolder, fields.folder & 0xFF, 2);
  // A date record wins over `seconds` even when its year is 0; the time digits then stay zero.
  const uint32_t seconds = fields.date != nullptr ? SecondsOf(fields.date) : fields.seconds;
  if (seconds != 0) PutHex(name, kPcTime, seconds, 8);
  name[kKindCharacter] = fields.kind;
  name[21] = u'1';
  PutHex(name, kPcStatus, fields.status & 0xF, 1);
  if (fields.kind == MessageFileKindText) {
    PutHex(name, kPcReference, fields.reference, 2);
    PutHex(name, kPcPartCount, fields.partCount, 2);
    PutHex(name, kPcPartNumber, fields.partNumber, 2);
  }
  std::u16string recipient = fields.recipient != nullptr ? std::u16string(fields.recipient) : std::u16string();
  // The recipient becomes part of a file name: nothing in it may name another
  // folder or end the name.
  for (const char16_t c : recipient) {
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) throw uint32_t{ErrorBadArgument};
  }
  // The phone reads one digit of the length; of a longer length it finds the
  // first, the second giving way to the recipient.
  uint32_t length = static_cast<uint32_t>(recipient.size());
  while (length >= 16) length >>= 4;
  // A recipient of 11 characters gives 'b'; one of 20 gives 20 >> 4 = 1, so '1'. The fixed
  // character counts only while there is no recipient.
  name[kPcAddressLength] = fields.fixedAddressLength != 0 && recipient.empty() ? fields.fixedAddressLength : kHexDigits[length];
  name += recipient;
  platform::BstrOwner made(SysAllocStringLen(name.data(), static_cast<UINT>(name.size())));
  if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
  return made;
}

ParsedMessageFileName ParseMessageFileName(const WCHAR* name) {
  ParsedMessageFileName parsed;
  if (name == nullptr) return parsed;
  const size_t length = NameLength(name);
  parsed.messageId = ReadHex(name, length, kMessageIdField);
  parsed.seconds = ReadHex(name, length, kTimeField);
  parsed.GroupKey = static_cast<uint16_t>(ReadHex(name, length, kGroupKeyField));
  parsed.kind = length > kKindCharacter ? name[kKindCharacter] : 0;
  const uint32_t status = length > kDeviceStatusCharacter ? static_cast<uint32_t>(name[kDeviceStatusCharacter] - u'0') : 0;
  // Just 2 and 4 are kept. Any other character, and a name too short to have one here, reads as 5.
  parsed.status = status == 2 || status == 4 ? status : kReadStatus;
  parsed.partCount = static_cast<uint8_t>(ReadHex(name, length, kPartCountField));
  parsed.partNumber = static_cast<uint8_t>(ReadHex(name, length, kPartNumberField));
  return parsed;
}

uint32_t MessageIdFromName(const WCHAR* name) { return ParseMessageFileName(name).messageId; }

bool MessageTimeFromName(const WCHAR* name, ITEM_DATE_TIME& date) {
  const uint32_t seconds = ParseMessageFileName(name).seconds;
  if (seconds == 0) return false;
  std::tm local{};
  // A marker: if the conversion leaves the record unfilled, the year is still negative and `date`
  // is not touched.
  local.tm_year = -1;
  TimeFromSecondsSince1980(seconds, &local, kSecondsSince1980);
  if (local.tm_year < 0) return false;
  // std::tm counts years from 1900 and months from 0, so 110 and 0 become 2010 and 1.
  date.year = static_cast<uint16_t>(local.tm_year + 1900);
  date.month = static_cast<uint8_t>(local.tm_mon + 1);
  date.day = static_cast<uint8_t>(local.tm_mday);
  date.hour = static_cast<uint8_t>(local.tm_hour);
  date.minute = static_cast<uint8_t>(local.tm_min);
  date.second = static_cast<uint8_t>(local.tm_sec);
  return true;
}

std::u16string MessageFolderPath(uint32_t folderCode) {
  std::u16string path(MessageFilesRoot);
  const uint32_t low = folderCode & 0xFF;
  // The high digit is written only when it is not zero: code 3 gives "3" and 0x1A gives "1a".
  // Higher bytes are ignored, so 0x103 gives "3" as well.
  if (low >= 16) path += kHexDigits[low >> 4];
  path += kHexDigits[low & 0xF];
  return path;
}
