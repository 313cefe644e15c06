// Address fields of TPDUs (length in semi-octets) and service-centre
// addresses (length in octets, type octet included).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

struct SMS_ADDRESS {
  WCHAR* text;  // task memory, zero-terminated; an international number begins with "+"
  uint8_t typeOfAddress;  // the type octet without its top bit
  uint8_t length;         // characters of the text, "+" included
  uint8_t flag;           // 2: the field had length 0; else a service centre's extension octet & 0x63
  uint8_t indication;     // a message-waiting indication instead of a name (the text is then null)
};
static_assert(sizeof(SMS_ADDRESS) == 16);
static_assert(offsetof(SMS_ADDRESS, typeOfAddress) == 8);
static_assert(offsetof(SMS_ADDRESS, length) == 9);
static_assert(offsetof(SMS_ADDRESS, flag) == 10);
static_assert(offsetof(SMS_ADDRESS, indication) == 11);

inline constexpr uint8_t SmsAddressModeTp = 0;
inline constexpr uint8_t SmsAddressModeServiceCentre = 1;
inline constexpr uint8_t SmsAddressModeServiceCentreNoFlag = 2;

inline constexpr uint8_t SmsAddressTypeInternational = 0x10;
inline constexpr uint8_t SmsAddressTypeAlphanumeric = 0x50;
inline constexpr uint8_t SmsAddressFlagEmpty = 2;
inline constexpr uint8_t SmsAddressIndicationSpecial = 0x80;

// Results of the address coders.
inline constexpr uint8_t SmsAddressOk = 1;
inline constexpr uint8_t SmsAddressTooLong = 0xFF;
inline constexpr uint8_t SmsAddressBadCharacter = 0xFE;

// The most characters an address field's value reads into (a leading "+"
// comes on top).
inline constexpr uint8_t kSmsAddressMaxCharacters = 20;

// Reads the address field at the start of `size` octets into *out; the text
// is new task memory (null when the field is invalid). Answers that text.
WCHAR* DecodeSmsAddress(uint8_t mode, uint32_t size, const uint8_t* field, SMS_ADDRESS* out);
// The address field of an address in a new task-memory block (*field) of
// *size octets; both 0 and null on failure. SmsAddressOk, SmsAddressTooLong,
// SmsAddressBadCharacter, or 2 for a missing argument.
uint8_t EncodeSmsAddress(uint8_t mode, const SMS_ADDRESS* address, uint32_t* size, uint8_t** field);

namespace content::sms {

// DecodeSmsAddress for the PDU decoder: false when the field does not fit in
// `size` octets or is invalid; *used then or otherwise is the octets the
// field claims.
bool ReadAddressField(uint8_t mode, const uint8_t* field, uint32_t size, SMS_ADDRESS* out, uint32_t* used);

}  // namespace content::sms
