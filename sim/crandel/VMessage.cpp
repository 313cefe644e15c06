/*
 * Turns one text message record into nested BEGIN/END property text and back. Writing checks the
 * record, emits its properties in a fixed nesting through a VersitWriter and hands over the text
 * only at the end. Reading splits the text into properties, gathers what it recognises into a
 * local struct, derives the flags and only then allocates, so malformed text is refused before any
 * heap block exists. A record's size member must be set before a call in either direction, and
 * what reading allocates is given back by FreeSmsRecord.
 */
#include "sim/crandel/VMessage.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/VersitLines.h"
#include "sim/crandel/VersitValues.h"

namespace sim::crandel {

namespace {

constexpr uint32_t kSmsRecordSize = 64;
constexpr uint32_t kKindShift = 12;
constexpr uint32_t kKindReceived = 1;
constexpr uint32_t kKindOutgoing = 3;
constexpr uint32_t kStatusUnread = 4;
constexpr uint32_t kStatusRead = 5;
// Only 0x20 under this mask selects the byte form of the body. Every other alphabet value is
// written as UTF-16 text.
constexpr uint32_t kAlphabetMask = 0xF0;
constexpr uint32_t kAlphabetGsm = 0x10;
constexpr uint32_t kAlphabet8Bit = 0x20;
constexpr uint32_t kAddressEmail = 1;
constexpr uint32_t kAddressPhone = 2;

constexpr char kFlags[] = "X-CRANDEL-FLAGS";
constexpr char kData[] = "X-CRANDEL-DATA";
constexpr char kSize[] = "X-CRANDEL-SIZE";
constexpr char kDateSize[] = "X-CRANDEL-DATE-SIZE";
constexpr char kUtcOffset[] = "X-CRANDEL-UTC-OFFSET";
constexpr char kPeriodOffset[] = "X-CRANDEL-PERIOD-OFFSET";

// Bits 12 to 15 hold the kind: 0x1411 >> 12 gives 1, a received message.
uint32_t KindOf(uint32_t flags) { return (flags >> kKindShift) & 0xF; }
uint32_t StatusOf(uint32_t flags) { return (flags & MessageStatusMask) >> MessageStatusShift; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Two digits for each byte, leading zero kept (0x0A becomes 0A), because ParseHexBytes cuts the
// text into pairs.
std::string HexBytes(const uint8_t* bytes, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text.append(pair);
  }
  return text;
}

// The result is appended directly to the name DATE, so each parameter brings its own leading
// semicolon: size 24 and UTC offset 60 give ;X-CRANDEL-SIZE=24;X-CRANDEL-UTC-OFFSET=60. Zeros are
// left out, since ParseDate starts from a zeroed date and restores them.
std::string DateParameters(const ITEM_DATE_TIME& date) {
  std::string parameters;
  if (date.size != 0) parameters.append(";").append(kSize).append("=").append(Decimal(date.size));
  if (date.utcOffset != 0) parameters.append(";").append(kUtcOffset).append("=").append(Decimal(date.utcOffset));
  if (date.periodOffset != 0) {
    parameters.append(";").append(kPeriodOffset).append("=").append(Decimal(date.periodOffset));
  }
  return parameters;
}

// Several kinds share DRAFT, so the box alone cannot restore the kind; the flags property written
// beside it does that.
const char* BoxOf(uint32_t kind) {
  if (kind == kKindReceived) return "INBOX";
  return kind == kKindOutgoing ? "OUTBOX" : "DRAFT";
}

// ---- reading

std::string Upper(std::u16string_view text) {
  // Only ASCII letters change. The bytes of a multi-byte UTF-8 character are all 0x80 or above and
  // pass through untouched.
  std::string result = platform::Utf16ToUtf8(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// An odd number of digits or an unreadable pair refuses the whole value. Empty input yields an
// empty vector, not nullopt, so a present but empty data property still counts as 8-bit data.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::optional<uint8_t> byte = ParseNumber<uint8_t>(text.substr(i, 2), 16);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

// Takes exactly the form 20261226T224731: 15 characters with T at index 8. A trailing Z would make
// 16 and is refused, and Gather then refuses the whole message.
std::optional<ITEM_DATE_TIME> ParseDate(const VersitProperty& property) {
  const std::string_view value = property.value;
  if (value.size() != 15 || value[8] != 'T') return std::nullopt;
  const auto year = Digits(value, 0, 4), month = Digits(value, 4, 2), day = Digits(value, 6, 2);
  const auto hour = Digits(value, 9, 2), minute = Digits(value, 11, 2), second = Digits(value, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  ITEM_DATE_TIME date{};
  date.year = static_cast<uint16_t>(*year);
  date.month = static_cast<uint8_t>(*month);
  date.day = static_cast<uint8_t>(*day);
  date.hour = static_cast<uint8_t>(*hour);
  date.minute = static_cast<uint8_t>(*minute);
  date.second = static_cast<uint8_t>(*second);
  for (const auto& [name, field] : {std::pair{kSize, 0}, std::pair{kUtcOffset, 1}, std::pair{kPeriodOffset, 2}}) {
    const std::optional<std::string> text = property.Parameter(name);
    if (!text) continue;
    const std::optional<int32_t> number = ParseNumber<int32_t>(*text);
    // The size goes into an unsigned member, so a negative one is refused. The two offsets are
    // signed, and -60 is accepted.
    if (!number || (field == 0 && *number < 0)) return std::nullopt;
    if (field == 0) date.size = static_cast<uint32_t>(*number);
    if (field == 1) date.utcOffset = *number;
    if (field == 2) date.periodOffset = *number;
  }
  return date;
}

// What a message's text gathers while it is read; moved into the record at the end.
struct Gathered {
  // Optional, so that flags of 0 given in the text stay distinct from no flags at all; only the
  // latter makes FlagsOf derive them.
  std::optional<uint32_t> flags;
  std::string status;
  std::string box;
  std::optional<std::u16string> address;
  uint32_t addressKind = kAddressPhone;
  std::optional<ITEM_DATE_TIME> date;
  std::optional<uint32_t> dateSize;
  std::u16string text;
  std::optional<std::vector<uint8_t>> data;
};

bool IsMarker(const VersitProperty& property, std::string_view marker, std::string_view component) {
  if (property.name != marker) return false;
  const std::optional<std::u16string> value = DecodeVersitValue(property);
  return value && Upper(*value) == component;
}

// The properties between BEGIN:VMSG and END:VMSG, in their nesting.
bool Gather(const std::vector<VersitProperty>& properties, Gathered& gathered) {
  if (properties.size() < 2 || !IsMarker(properties.front(), "BEGIN", "VMSG") ||
      !IsMarker(properties.back(), "END", "VMSG")) {
    return false;
  }
  // The components entered and not yet left, innermost last. VMSG itself is not on it, so an empty
  // stack means the message's own level.
  std::vector<std::string> open;
  bool versioned = false;
  // Skips the first and last property, already checked as the outer markers. The size check above
  // guarantees that both exist.
  for (size_t i = 1; i + 1 < properties.size(); ++i) {
    const VersitProperty& property = properties[i];
    const std::optional<std::u16string> value = DecodeVersitValue(property);
    // Runs for every property, even ones ignored below, so a single undecodable value refuses the
    // message.
    if (!value) return false;
    if (property.name == "BEGIN") {
      const std::string component = Upper(*value);
      const std::string expected = open.empty() ? "" : open.back();
      // VCARD and VENV may open only directly in the message, VBODY only in VENV; any other
      // nesting is refused.
      const bool fits = (open.empty() && (component == "VCARD" || component == "VENV")) ||
                        (expected == "VENV" && component == "VBODY");
      if (!fits) return false;
      open.push_back(component);
      continue;
    }
    if (property.name == "END") {
      if (open.empty() || open.back() != Upper(*value)) return false;
      open.pop_back();
      continue;
    }
    // The same name means different things by level: the VERSION:2.1 of a VCARD must not be
    // checked against the message's 1.1.
    const std::string where = open.empty() ? "VMSG" : open.back();
    if (where == "VMSG") {
      if (property.name == "VERSION") {
        if (Upper(*value) != "1.1") return false;
        versioned = true;
      } else if (property.name == "X-IRMC-STATUS") {
        gathered.status = Upper(*value);
      } else if (property.name == "X-IRMC-BOX") {
        gathered.box = Upper(*value);
      } else if (property.name == kFlags) {
        // Skips a lower-case 0x prefix before the hexadecimal parse: 0x1411 is read as 1411.
        gathered.flags = ParseNumber<uint32_t>(platform::Utf16ToUtf8(*value).substr(value->size() > 1 && (*value)[1] == u'x' ? 2 : 0), 16);
        if (!gathered.flags) return false;
      } else if (property.name == kDateSize) {
        gathered.dateSize = ParseNumber<uint32_t>(platform::Utf16ToUtf8(*value));
        if (!gathered.dateSize) return false;
      }
    } else if (where == "VCARD") {
      // The first TEL or EMAIL wins; later ones are ignored.
      if ((property.name == "TEL" || property.name == "EMAIL") && !gathered.address) {
        gathered.address = UnescapeVersitText(*value);
        gathered.addressKind = property.name == "TEL" ? kAddressPhone : kAddressEmail;
      }
    } else if (where == "VBODY") {
      if (property.name == "DATE") {
        gathered.date = ParseDate(property);
        if (!gathered.date) return false;
      } else if (property.name == "TEXT") {
        gathered.text = UnescapeVersitText(*value);
      } else if (property.name == kData) {
        gathered.data = ParseHexBytes(platform::Utf16ToUtf8(*value));
        if (!gathered.data) return false;
      }
    }
  }
  return versioned && open.empty();
}

// Nothing when the flags name an alphabet that the body's form does not carry.
std::optional<uint32_t> FlagsOf(const Gathered& gathered) {
  if (gathered.flags) {
    const bool bytes = (*gathered.flags & kAlphabetMask) == kAlphabet8Bit;
    if (gathered.data && !bytes) return std::nullopt;
    return *gathered.flags;
  }
  const uint32_t alphabet = gathered.data ? kAlphabet8Bit : kAlphabetGsm;
  // Kind 2 stands for DRAFT and for a missing or unknown box.
  uint32_t kind = 2;
  if (gathered.box == "INBOX") kind = kKindReceived;
  if (gathered.box == "OUTBOX" || gathered.box == "SENTBOX") kind = kKindOutgoing;
  const uint32_t status = gathered.status == "UNREAD" ? kStatusUnread : kStatusRead;
  // For INBOX, UNREAD and a plain text body: 0x1000 | 0x400 | 0x10 | 1 = 0x1411.
  return kind << kKindShift | status << MessageStatusShift | alphabet | 1;
}

// The size is in bytes. The block is zeroed and comes from the process heap, where FreeSmsRecord
// returns it; null means out of memory.
template <class T>
T* NewHeapBlock(size_t size) {
  return static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
}

}  // namespace

int32_t WriteVMessage(const CA_SMS_DATA& record, std::string& text) {
  const bool bytes = (record.flags & kAlphabetMask) == kAlphabet8Bit;
  // A UTF-16 text has whole characters.
  if (record.size != kSmsRecordSize || (record.textLength != 0 && record.text == nullptr) ||
      (!bytes && record.textLength % 2 != 0) || (record.addressCount != 0 && record.addresses == nullptr)) {
    return CrandelStatusBadArgument;
  }
  VersitWriter writer;
  writer.Plain("BEGIN", "VMSG");
  writer.Plain("VERSION", "1.1");
  writer.Plain("X-IRMC-STATUS", StatusOf(record.flags) == kStatusUnread ? "UNREAD" : "READ");
  writer.Plain("X-IRMC-BOX", BoxOf(KindOf(record.flags)));
  writer.Plain(kFlags, Hex(record.flags));
  // A year of 0 means that no DATE is written, so a size that would have been its parameter needs
  // a property of its own.
  if (record.date.year == 0 && record.date.size != 0) writer.Plain(kDateSize, Decimal(record.date.size));
  // Only the first address is written.
  if (record.addressCount != 0 && record.addresses[0].address != nullptr) {
    const ITEM_ADDRESS& address = record.addresses[0];
    writer.Plain("BEGIN", "VCARD");
    writer.Plain("VERSION", "2.1");
    writer.Text(address.kind == kAddressEmail ? "EMAIL" : "TEL",
                std::u16string_view(address.address, SysStringLen(address.address)));
    writer.Plain("END", "VCARD");
  }
  writer.Plain("BEGIN", "VENV");
  writer.Plain("BEGIN", "VBODY");
  if (record.date.year != 0) {
    const std::optional<std::string> date = DateTimeValue(record.date);
    if (!date) return CrandelStatusBadArgument;
    writer.Plain(std::string("DATE") + DateParameters(record.date), *date);
  }
  if (bytes) {
    writer.Plain(kData, HexBytes(record.text, record.textLength));
  } else {
    // textLength counts bytes, so the two characters of "Hi" are stored as 4 and halved here.
    writer.Text("TEXT", std::u16string_view(reinterpret_cast<const char16_t*>(record.text), record.textLength / 2));
  }
  writer.Plain("END", "VBODY");
  writer.Plain("END", "VENV");
  writer.Plain("END", "VMSG");
  // Assigned last, so a refused record leaves the caller's text as it was.
  text = writer.Result();
  return CrandelStatusOk;
}

int32_t ReadVMessage(std::string_view text, CA_SMS_DATA& record) {
  if (record.size != kSmsRecordSize) return CrandelStatusBadArgument;
  const std::optional<std::vector<VersitProperty>> properties = ReadVersitProperties(text);
  Gathered gathered;
  if (!properties || !Gather(*properties, gathered)) return CrandelStatusMalformedText;
  // Built in a local record, so the caller's record stays unchanged on every failure.
  CA_SMS_DATA read{};
  read.size = kSmsRecordSize;
  const std::optional<uint32_t> flags = FlagsOf(gathered);
  if (!flags) return CrandelStatusMalformedText;
  read.flags = *flags;
  if (gathered.date) read.date = *gathered.date;
  if (gathered.dateSize && !gathered.date) read.date.size = *gathered.dateSize;
  // Data takes precedence over text when the body carries both. An empty body leaves the text
  // pointer null and its length 0.
  const uint8_t* bytes = gathered.data ? gathered.data->data() : reinterpret_cast<const uint8_t*>(gathered.text.data());
  const size_t length = gathered.data ? gathered.data->size() : gathered.text.size() * sizeof(char16_t);
  if (length > UINT32_MAX) return CrandelStatusMalformedText;
  if (length != 0) {
    read.text = NewHeapBlock<uint8_t>(length);
    if (read.text == nullptr) return CrandelStatusOutOfMemory;
    std::memcpy(read.text, bytes, length);
    read.textLength = static_cast<uint32_t>(length);
  }
  if (gathered.address) {
    read.addresses = NewHeapBlock<ITEM_ADDRESS>(sizeof(ITEM_ADDRESS));
    BSTR address = SysAllocStringLen(gathered.address->data(), static_cast<UINT>(gathered.address->size()));
    if (read.addresses == nullptr || address == nullptr) {
      // The string is not yet in the array and addressCount is still 0, so FreeSmsRecord would not
      // reach it; it is freed here. SysFreeString accepts null, which covers either allocation
      // failing.
      SysFreeString(address);
      FreeSmsRecord(read);
      return CrandelStatusOutOfMemory;
    }
    read.addresses[0] = {sizeof(ITEM_ADDRESS), gathered.addressKind, address};
    read.addressCount = 1;
  }
  // Overwrites the caller's pointers without freeing them, so a record filled earlier must go
  // through FreeSmsRecord first.
  record = read;
  return CrandelStatusOk;
}

int32_t FreeSmsRecord(CA_SMS_DATA& record) {
  if (record.size != kSmsRecordSize) return CrandelStatusBadArgument;
  if (record.addresses != nullptr) {
    // The strings go before the array, which holds the only pointers to them.
    for (uint8_t i = 0; i < record.addressCount; ++i) SysFreeString(record.addresses[i].address);
    HeapFree(GetProcessHeap(), 0, record.addresses);
  }
  HeapFree(GetProcessHeap(), 0, record.text);
  // Clears the freed pointers and their counts but keeps the size, so the record can be passed to
  // ReadVMessage again.
  record.addresses = nullptr;
  record.addressCount = 0;
  record.text = nullptr;
  record.textLength = 0;
  return CrandelStatusOk;
}

int32_t SmsToVersit(const void* record, VERSIT_DATA* out) {
  return RecordToVersit<CA_SMS_DATA, WriteVMessage>(record, out);
}

int32_t SmsFromVersit(const VERSIT_DATA* text, void* record) {
  return RecordFromVersit<CA_SMS_DATA, ReadVMessage>(text, record);
}

int32_t FreeSmsData(void* record) {
  // Checked before the cast, because FreeSmsRecord takes a reference and reads the size at once.
  if (record == nullptr) return CrandelStatusBadArgument;
  return FreeSmsRecord(*static_cast<CA_SMS_DATA*>(record));
}

}  // namespace sim::crandel
