// A text-message record (outside/VeskSms.h) with every field and block set,
// its blocks held beside it: the store request or read reply the tests of
// the phone's message store and of the messages backup compare field by field.
#pragma once

#include <cstdint>
#include <vector>

#include "outside/VeskSms.h"

namespace sms_test {

struct EveryFieldRecord {
  std::vector<uint8_t> stamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
  std::vector<uint8_t> spare = {0xAB, 0xCD};
  std::vector<uint8_t> first = {0x07, 0x91, 0x94, 0x71, 0x23, 0x45, 0xF6};
  std::vector<uint8_t> second = {0x06, 0x91, 0x44, 0x77, 0x00, 0x90};
  std::vector<uint8_t> extra = {1, 2, 3};
  // UCS-2 "Hi" behind the header of part 1 of 2 of reference 0x2A.
  std::vector<uint8_t> data = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x01, 0x00, 0x48, 0x00, 0x69};
  SMS_DATE_BLOCK date{0, 2026, 12, 27, 9, 30, 15, 0, 60, -30};
  SMS_RECORD_MSG record{};

  // With `dated` the date block instead of the time stamp.
  explicit EveryFieldRecord(bool dated = false) {
    record.size = SmsReadRecordSize;
    record.kind = dated ? SmsKindOutgoing : SmsKindReceived;
    record.deviceStatus = 7;
    record.status = 1;
    record.firstOctet = SmsFirstOctetSplit | SmsFirstOctetHeader;
    record.byte23 = 0x5A;
    record.alphabet = SmsDeviceAlphabetUcs2;
    record.reference = 0x2A;
    if (dated) {
      record.date = &date;
    } else {
      record.timeStampLength = static_cast<uint8_t>(stamp.size());
      record.timeStamp = stamp.data();
    }
    record.spareLength = static_cast<uint8_t>(spare.size());
    record.spare = spare.data();
    record.firstKind = SmsAddressOtherParty;
    record.firstLength = static_cast<uint32_t>(first.size());
    record.firstAddress = first.data();
    record.secondKind = SmsAddressServiceCentre;
    record.secondLength = static_cast<uint32_t>(second.size());
    record.secondAddress = second.data();
    record.extraLength = static_cast<uint32_t>(extra.size());
    record.extra = extra.data();
    record.udl = static_cast<uint16_t>(data.size());
    record.octets = static_cast<uint32_t>(data.size());
    record.userData = data.data();
  }
  EveryFieldRecord(const EveryFieldRecord&) = delete;
  EveryFieldRecord& operator=(const EveryFieldRecord&) = delete;
};

}  // namespace sms_test
