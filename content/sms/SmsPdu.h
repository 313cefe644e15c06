// The SMS transfer-layer PDU (TPDU) codec: a decoded record and the entry
// points that read a TPDU into one and build a TPDU from one. Memory handed
// out comes from the COM task allocator; SmsPduFree frees a whole record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "content/sms/SmsAddress.h"
#include "content/sms/SmsUdhList.h"

inline constexpr uint8_t SmsPduDeliver = 1;
inline constexpr uint8_t SmsPduDeliverReport = 2;
inline constexpr uint8_t SmsPduSubmit = 3;
inline constexpr uint8_t SmsPduSubmitReport = 4;
inline constexpr uint8_t SmsPduStatusReport = 5;
inline constexpr uint8_t SmsPduCommand = 6;

inline constexpr uint8_t SmsReportPositive = 1;
inline constexpr uint8_t SmsReportNegative = 2;

// The validity-period format bits as they stand in a SUBMIT's first octet.
inline constexpr uint8_t SmsVpfNone = 0x00;
inline constexpr uint8_t SmsVpfEnhanced = 0x08;
inline constexpr uint8_t SmsVpfRelative = 0x10;
inline constexpr uint8_t SmsVpfAbsolute = 0x18;

// TP-PI bits.
inline constexpr uint8_t SmsPiPid = 0x01;
inline constexpr uint8_t SmsPiDcs = 0x02;
inline constexpr uint8_t SmsPiUdl = 0x04;

// SmsCodecResult.
inline constexpr uint8_t SmsCodecOk = 1;
inline constexpr uint8_t SmsCodecBadArgument = 2;
inline constexpr uint8_t SmsCodecTooShort = 3;
inline constexpr uint8_t SmsCodecLengthMismatch = 4;
inline constexpr uint8_t SmsCodecBadAddress = 5;

// A time of a TPDU: the time value (see ReadTimeStamp) and the stamp's zone
// in signed quarter hours.
struct SMS_PDU_TIME {
  uint32_t value;
  int8_t zone;
  uint8_t reserved[3];
};
static_assert(sizeof(SMS_PDU_TIME) == 8);
static_assert(offsetof(SMS_PDU_TIME, zone) == 4);

struct SMS_PDU {
  uint8_t SmsPduType;
  uint8_t reportKind;
  uint8_t pid;
  uint8_t dcs;
  uint8_t moreMessages;       // TP-MMS
  uint8_t replyPath;          // TP-RP
  uint8_t userDataHeader;     // TP-UDHI
  uint8_t statusReport;       // TP-SRI, TP-SRR or TP-SRQ: bit 5 of the first octet
  uint8_t failureOrStatus;    // TP-FCS or TP-ST
  uint8_t parameterIndicator; // TP-PI
  uint8_t rejectDuplicates;   // TP-RD
  uint8_t validityFormat;     // TP-VPF
  uint8_t messageReference;   // TP-MR
  uint8_t validityOctet;      // relative period, or an enhanced period's functionality indicator
  uint8_t commandType;        // TP-CT
  uint8_t messageNumber;      // TP-MN
  SMS_PDU_TIME dischargeTime;  // TP-DT
  // TP-SCTS; in a SUBMIT the absolute or enhanced validity period.
  SMS_PDU_TIME timeStamp;
  SMS_ADDRESS address;  // TP-OA, TP-DA or TP-RA
  SMS_UDH_LIST* headerElements;
  // GSM 7-bit: one code per septet; 8-bit: the bytes; UCS-2: UTF-16 units in
  // the machine's order. Zero-terminated, without the header.
  uint8_t* userData;
  uint8_t userDataLength;  // TP-UDL of the held user data: septets, or bytes
};
static_assert(sizeof(SMS_PDU) == 72);
static_assert(offsetof(SMS_PDU, messageNumber) == 15);
static_assert(offsetof(SMS_PDU, dischargeTime) == 16);
static_assert(offsetof(SMS_PDU, timeStamp) == 24);
static_assert(offsetof(SMS_PDU, address) == 32);
static_assert(offsetof(SMS_PDU, headerElements) == 48);
static_assert(offsetof(SMS_PDU, userData) == 56);
static_assert(offsetof(SMS_PDU, userDataLength) == 64);

// A zero-filled record with an empty element list; null when memory runs out.
SMS_PDU* SmsPduNew();
SMS_PDU* SmsCodecNewPdu();
// Frees the user data, the elements, the address text and the record; null is accepted.
void SmsPduFree(SMS_PDU* pdu);
void SmsCodecFreePdu(SMS_PDU* pdu);

// Reads `length` octets of a TPDU into a new record (*out), also when the
// result is a failure; only null or empty input gives no record.
uint8_t SmsPduDecode(uint8_t reserved, const uint8_t* tpdu, uint32_t length, SMS_PDU** out);
// The TPDU of a record in a new zero-filled task-memory block (*tpdu) of
// *length octets; 0 and null on failure.
uint8_t SmsPduEncode(const SMS_PDU* pdu, uint8_t** tpdu, uint32_t* length);
uint8_t SmsCodecEncodePdu(const SMS_PDU* pdu, uint8_t** tpdu, uint32_t* length);

// Sets the concatenation element (IEI 0) to a copy of the data, replacing an
// earlier one. Nothing happens for a null record or data or a length of 0.
void SmsPduSetUdhElement(SMS_PDU* pdu, uint8_t reserved, const uint8_t* data, uint8_t length);
