/*
 * Builds message files in memory, without touching a device. DeliverTpdu lays out the octets of a
 * received text: first octet, sender, protocol and coding octets, time, length, then the packed
 * septets. TextMessageFile and SplitTextMessage wrap such octets in a MessageFile, while
 * MultimediaMessageFile wraps octets supplied by the caller. No message id is set here;
 * MessageFiles::Add numbers a file whose id is 0.
 */
#include "sim/phone/MessageFileFixtures.h"

#include "platform/Text.h"

namespace sim {

namespace {

constexpr uint8_t kDeliverNoMoreMessages = 0x04;
constexpr uint8_t kHeaderIndicator = 0x40;
constexpr uint8_t kTypeInternational = 0x91;
constexpr uint8_t kTypeUnknown = 0x81;

// Packs bits from the lowest of each octet up, as 7-bit user data is sent.
class BitWriter {
 public:
  // Takes the lowest bits of the value first and opens a new octet when the last is full. 'H'
  // (0x48) and 'i' (0x69) with 7 bits each give 0xC8 0x34: the low bit of 'i' becomes the top bit
  // of the first octet.
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (used_ % 8));
      ++used_;
    }
  }
  void PadToSeptet() {
    while (used_ % 7 != 0) Put(0, 1);
  }
  uint32_t Bits() const { return used_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t used_ = 0;
};

void PutNumber(std::vector<uint8_t>& tpdu, std::string_view number) {
  const bool international = !number.empty() && number.front() == '+';
  const std::string_view digits = international ? number.substr(1) : number;
  // The length counts digits, not octets: "+4912345" gives 7, though its digits fill 4 octets.
  tpdu.push_back(static_cast<uint8_t>(digits.size()));
  tpdu.push_back(international ? kTypeInternational : kTypeUnknown);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const uint8_t low = static_cast<uint8_t>(digits[i] - '0');
    // Digits go in swapped pairs, and an odd last one is filled up with 0xF: "123" becomes 0x21
    // 0xF3.
    const uint8_t high = i + 1 < digits.size() ? static_cast<uint8_t>(digits[i + 1] - '0') : 0xF;
    tpdu.push_back(static_cast<uint8_t>(high << 4 | low));
  }
}

MessageFile MessageFileOf(uint8_t folder, char16_t kind, std::vector<uint8_t> payload, std::string_view address,
                          uint8_t status, uint32_t seconds) {
  MessageFile file;
  file.folder = folder;
  file.kind = kind;
  file.status = status;
  file.seconds = seconds;
  file.address = platform::Utf8ToUtf16(address);
  file.payload = std::move(payload);
  return file;
}

}  // namespace

std::vector<uint8_t> DeliverTpdu(std::string_view originator, std::string_view text, uint8_t reference,
                                 uint8_t total, uint8_t number) {
  std::vector<uint8_t> tpdu{static_cast<uint8_t>(kDeliverNoMoreMessages | (total != 0 ? kHeaderIndicator : 0))};
  PutNumber(tpdu, originator);
  tpdu.push_back(0);  // TP-PID
  tpdu.push_back(0);  // TP-DCS: GSM 7-bit
  // TP-SCTS: 2026-12-26 10:00:00, zone 0.
  for (const uint8_t octet : {0x62, 0x21, 0x62, 0x01, 0x00, 0x00, 0x00}) tpdu.push_back(octet);
  BitWriter data;
  if (total != 0) {
    for (const uint8_t octet : {uint8_t{5}, uint8_t{0}, uint8_t{3}, reference, total, number}) data.Put(octet, 8);
    // The six header octets take 48 bits; one zero bit makes it 49, so the text begins on a septet
    // boundary.
    data.PadToSeptet();
  }
  for (const char c : text) data.Put(static_cast<uint8_t>(c), 7);
  // Counted in septets with the header included: a text of two characters gives 2, or 7 + 2 = 9
  // behind a header.
  tpdu.push_back(static_cast<uint8_t>(data.Bits() / 7));
  tpdu.insert(tpdu.end(), data.Bytes().begin(), data.Bytes().end());
  return tpdu;
}

MessageFile TextMessageFile(uint8_t folder, std::string_view text, std::string_view address, uint8_t status,
                            uint32_t seconds) {
  return MessageFileOf(folder, u'2', DeliverTpdu(address, text), address, status, seconds);
}

std::vector<MessageFile> SplitTextMessage(uint8_t folder, const std::vector<std::string>& texts,
                                          const std::vector<uint8_t>& numbers, std::string_view address,
                                          uint32_t seconds) {
  constexpr uint8_t kReference = 0x5A;
  std::vector<MessageFile> parts;
  for (const uint8_t number : numbers) {
    // The empty text is only a placeholder; the payload is replaced two lines down.
    MessageFile part = TextMessageFile(folder, "", address, 5, seconds);
    part.partNumber = number;
    // Part numbers count from 1; at() throws for 0 or for a number beyond the texts. The total
    // comes from the texts, so leaving a number out of the list gives a message with a part
    // missing.
    part.payload = DeliverTpdu(address, texts.at(number - 1u), kReference, static_cast<uint8_t>(texts.size()), number);
    parts.push_back(std::move(part));
  }
  return parts;
}

MessageFile MultimediaMessageFile(uint8_t folder, std::vector<uint8_t> pdu, std::string_view address, uint8_t status,
                                  uint32_t seconds) {
  return MessageFileOf(folder, u'1', std::move(pdu), address, status, seconds);
}

}  // namespace sim
