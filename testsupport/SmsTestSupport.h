// Helpers of the SMS codec's tests and benchmarks: byte strings, owned codec
// output and a time zone set for the length of one test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsPdu.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "testsupport/ScopedSetting.h"

namespace sms_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Copy(const uint8_t* data, size_t size) { return data == nullptr ? Bytes{} : Bytes(data, data + size); }

struct PduFree {
  void operator()(SMS_PDU* pdu) const { SmsPduFree(pdu); }
};
using PduOwner = std::unique_ptr<SMS_PDU, PduFree>;

struct Decoded {
  uint8_t result;
  PduOwner pdu;
};
inline Decoded Decode(const Bytes& tpdu) {
  SMS_PDU* pdu = nullptr;
  const uint8_t result = SmsPduDecode(1, tpdu.data(), static_cast<uint32_t>(tpdu.size()), &pdu);
  return {result, PduOwner(pdu)};
}

struct Encoded {
  uint8_t result;
  Bytes tpdu;
};
inline Encoded Encode(const SMS_PDU* pdu) {
  uint8_t* tpdu = nullptr;
  uint32_t length = 0;
  const uint8_t result = SmsPduEncode(pdu, &tpdu, &length);
  const platform::TaskMemOwner<uint8_t> owned(tpdu);
  return {result, Copy(tpdu, length)};
}

// The characters of a decoded record's text field.
inline std::u16string Text(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// One part as the message-file writer makes it: a record of the given type
// with a relative validity period of 0xFF, the reference as TP-MR and, for a split
// message, the concatenation element.
inline PduOwner MessageFilePart(uint8_t type, uint8_t dcs, const uint8_t* data, uint32_t length,
                                uint8_t reference, uint8_t total, uint8_t number) {
  PduOwner pdu(SmsPduNew());
  pdu->SmsPduType = type;
  pdu->reportKind = SmsReportPositive;
  pdu->dcs = dcs;
  pdu->moreMessages = number < total ? 1 : 0;
  pdu->validityFormat = SmsVpfRelative;
  pdu->validityOctet = 0xFF;
  pdu->messageReference = reference;
  if (total > 1) {
    pdu->userDataHeader = 1;
    const uint8_t concat[] = {reference, total, number};
    SmsPduSetUdhElement(pdu.get(), 0, concat, sizeof concat);
  }
  const std::u16string address = u"+35856789123456789123";
  pdu->address.text = static_cast<WCHAR*>(CoTaskMemAlloc((address.size() + 1) * sizeof(WCHAR)));
  std::memcpy(pdu->address.text, address.c_str(), (address.size() + 1) * sizeof(WCHAR));
  pdu->address.typeOfAddress = 0x11;
  pdu->address.length = static_cast<uint8_t>(address.size());
  pdu->userData = static_cast<uint8_t*>(CoTaskMemAlloc(length + 2));
  std::memcpy(pdu->userData, data, length);
  pdu->userData[length] = 0;
  pdu->userData[length + 1] = 0;
  pdu->userDataLength = static_cast<uint8_t>(length);
  return pdu;
}

// The part's text as the message-file reader takes it from a decoded record.
inline std::u16string PartText(const SMS_PDU& pdu) {
  if (pdu.userDataLength == 0) return {};
  if (GetDcsAlphabet(pdu.dcs) == SmsAlphabetUcs2) {
    return std::u16string(reinterpret_cast<const WCHAR*>(pdu.userData), pdu.userDataLength / 2);
  }
  uint16_t count = pdu.userDataLength;
  const platform::TaskMemOwner<WCHAR> text(GsmToUnicode(pdu.userData, &count));
  return std::u16string(text.get(), count);
}

// Calendar fields as the C library's broken-down time (any daylight saving
// left to the conversion), and their time value read as universal time.
inline tm CalendarFields(int year, int month, int day, int hour, int minute, int second) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return fields;
}
inline int64_t Universal(int year, int month, int day, int hour, int minute, int second) {
  tm fields = CalendarFields(year, month, day, hour, minute, second);
  return timegm(&fields);
}

// Sets TZ for one scope and puts the process's zone back after it.
class ScopedTimeZone : public testsupport::ScopedSetting {
 public:
  explicit ScopedTimeZone(const char* zone) : ScopedSetting("TZ", zone) {}
};

}  // namespace sms_test
