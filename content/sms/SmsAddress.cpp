/*
 * Turns the address octets of a TPDU or a service-centre field into text and back. Reading goes
 * through ReadAddressField, which picks a reader by mode and clears the text of a field that
 * fails; names are unpacked from septets, numbers from nibbles, and both end in SetText, which
 * allocates the text. Writing builds the field in a vector first, so a refused character or length
 * hands nothing to the caller.
 */
#include "content/sms/SmsAddress.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsUserData.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace {

// A nibble from 0 to 14 is an index into this string, and DigitValue searches it the other way, so
// the order of the characters is the coding itself.
constexpr std::u16string_view kDigits = u"0123456789*#abc";
constexpr uint8_t kEndOfDigits = 0x0F;
constexpr uint8_t kTypeTopBit = 0x80;
constexpr uint8_t kNumberTypeMask = 0x70;
constexpr uint8_t kExtensionFlagMask = 0x63;
constexpr uint8_t kMaxValueOctets = 10;
constexpr uint8_t kMaxAlphanumericSeptets = 11;
// The originating address that stands for a special indication, type and value octets.
constexpr uint8_t kSpecialIndicationField[] = {0xD0, 0x40, 0x4D, 0x64, 0xD3, 0x50, 0x00};

bool IsAlphanumeric(uint8_t type) { return (type & SmsAddressTypeAlphanumeric) == SmsAddressTypeAlphanumeric; }
bool IsInternational(uint8_t type) { return (type & kNumberTypeMask) == SmsAddressTypeInternational; }

WCHAR* NewText(std::u16string_view characters) {
  auto* text = static_cast<WCHAR*>(CoTaskMemAlloc((characters.size() + 1) * sizeof(WCHAR)));
  if (text == nullptr) return nullptr;
  std::copy(characters.begin(), characters.end(), text);
  text[characters.size()] = 0;
  return text;
}

bool SetText(SMS_ADDRESS* out, std::u16string_view characters) {
  out->text = NewText(characters);
  if (out->text == nullptr) return false;
  out->length = static_cast<uint8_t>(characters.size());
  return true;
}

// `septets` unpacked from the value octets, as characters.
bool ReadAlphanumeric(const uint8_t* value, uint32_t septets, SMS_ADDRESS* out) {
  std::vector<uint8_t> codes(septets);
  UnpackSeptets(codes.data(), value, static_cast<uint16_t>(septets));
  uint16_t count = static_cast<uint16_t>(septets);
  // GsmToUnicode takes the number of codes in count and leaves the number of characters there, so
  // the limit below is on characters, not septets.
  const platform::TaskMemOwner<WCHAR> characters(GsmToUnicode(codes.data(), &count));
  if (characters == nullptr) return SetText(out, u"");
  if (count > kSmsAddressMaxCharacters) return false;
  return SetText(out, std::u16string_view(characters.get(), count));
}

// `count` semi-octets, low nibble first; an end mark among them makes the value invalid.
bool ReadDigits(const uint8_t* value, uint32_t count, bool international, SMS_ADDRESS* out) {
  if (count > kSmsAddressMaxCharacters) return false;
  std::u16string digits = international ? u"+" : u"";
  for (uint32_t index = 0; index < count; ++index) {
    const uint8_t octet = value[index / 2];
    const uint8_t nibble = index % 2 == 0 ? octet & 0x0F : octet >> 4;
    // An end mark has no character in kDigits; refusing it here keeps the index at 14 or below.
    if (nibble == kEndOfDigits) return false;
    digits.push_back(kDigits[nibble]);
  }
  return SetText(out, digits);
}

// A message-waiting indication in place of an alphanumeric originating address.
uint8_t IndicationOf(const uint8_t* field, uint8_t semiOctets) {
  const uint8_t* value = field + 2;
  // Bits 1 to 3 of the first value octet must be clear; bit 0 picks 3 over 1 and the top bit adds
  // 4, so 0x81 gives 7 and 0x00 gives 1.
  if (semiOctets == 4 && (value[0] & 0x0E) == 0) {
    return static_cast<uint8_t>(((value[0] & 0x01) != 0 ? 3 : 1) | ((value[0] & 0x80) != 0 ? 4 : 0));
  }
  // Eleven semi-octets take six value octets, so with the type octet the seven compared octets all
  // lie inside the field.
  if (semiOctets == 11 && std::memcmp(field + 1, kSpecialIndicationField, sizeof kSpecialIndicationField) == 0) {
    return SmsAddressIndicationSpecial;
  }
  return 0;
}

bool ReadTpAddress(const uint8_t* field, uint32_t size, SMS_ADDRESS* out, uint32_t* used) {
  const uint8_t semiOctets = field[0];
  const uint32_t valueOctets = (semiOctets + 1u) / 2u;
  *used = 2 + valueOctets;
  // *used is at least 2, so passing this check also makes field[1] readable.
  if (*used > size) return false;
  out->typeOfAddress = field[1] & ~kTypeTopBit;
  if (semiOctets == 0) {
    out->flag = SmsAddressFlagEmpty;
    return SetText(out, u"");
  }
  const uint8_t* value = field + 2;
  if (!IsAlphanumeric(field[1])) return ReadDigits(value, semiOctets, IsInternational(field[1]), out);
  // A semi-octet is 4 bits and a septet 7: 13 semi-octets are 52 bits and give 7 septets, 14 give
  // 8. A length of 3 gives 1 septet, fails both tests below and makes the field invalid.
  const uint32_t septets = semiOctets * 4u / 7u;
  // The septets must fill the value octets, or the length must be the exact
  // semi-octet count of its septets: seven septets leave a spare septet's
  // room in their seven octets, as a name of seven characters does.
  if (septets != valueOctets * 8u / 7u && (septets * 7u + 3u) / 4u != semiOctets) return false;
  out->indication = IndicationOf(field, semiOctets);
  return out->indication != 0 || ReadAlphanumeric(value, septets, out);
}

bool ReadServiceCentreAddress(uint8_t mode, const uint8_t* field, uint32_t size, SMS_ADDRESS* out,
                              uint32_t* used) {
  const uint8_t octets = field[0];
  *used = 1u + octets;
  if (*used > size) return false;
  if (octets == 0) {
    out->flag = SmsAddressFlagEmpty;
    return SetText(out, u"");
  }
  const uint8_t type = field[1];
  out->typeOfAddress = type & ~kTypeTopBit;
  uint32_t position = 2;
  if ((type & kTypeTopBit) == 0) {
    // Extension octets run up to the first one with its top bit set.
    bool ended = false;
    // A field that ends before an octet with the top bit set is invalid; only the first extension
    // octet can give the flag, and only in SmsAddressModeServiceCentre.
    for (bool first = true; !ended && position < *used; first = false) {
      const uint8_t extension = field[position++];
      if (first && mode == SmsAddressModeServiceCentre) out->flag = extension & kExtensionFlagMask;
      ended = (extension & kTypeTopBit) != 0;
    }
    if (!ended) return false;
  }
  const uint8_t* value = field + position;
  const uint32_t valueOctets = *used - position;
  if (IsAlphanumeric(type)) return ReadAlphanumeric(value, valueOctets * 8 / 7, out);
  uint32_t digits = valueOctets * 2;
  // The length gives whole octets, so an odd number shows only by the end mark in the last high
  // nibble: 03 91 21 F3 has 4 nibbles, one is dropped, and the text is +123.
  if (digits > 0 && (value[valueOctets - 1] >> 4) == kEndOfDigits) --digits;
  return ReadDigits(value, digits, IsInternational(type), out);
}

uint8_t DigitValue(WCHAR character) {
  const size_t found = kDigits.find(character);
  return found == std::u16string_view::npos ? SmsAddressBadCharacter : static_cast<uint8_t>(found);
}

uint8_t EncodeAlphanumeric(const SMS_ADDRESS& address, std::vector<uint8_t>& field) {
  uint8_t* codes = nullptr;
  const uint16_t septets = UnicodeToGsm(address.text, address.length, &codes, nullptr);
  const platform::TaskMemOwner<uint8_t> ownedCodes(codes);
  if (septets > kMaxAlphanumericSeptets) return SmsAddressTooLong;
  field.resize(2 + PackedOctets(septets));
  field[0] = static_cast<uint8_t>((septets * 7 + 3) / 4);
  field[1] = address.typeOfAddress | kTypeTopBit;
  if (septets > 0) PackSeptets(field.data() + 2, codes, septets);
  return SmsAddressOk;
}

uint8_t EncodeDigits(uint8_t mode, const SMS_ADDRESS& address, std::vector<uint8_t>& field) {
  std::u16string_view digits(address.text, address.length);
  // The + is carried by the type octet, not by a digit. Under any other type it stays in the text
  // and ends in SmsAddressBadCharacter.
  if (IsInternational(address.typeOfAddress) && !digits.empty() && digits.front() == u'+') digits.remove_prefix(1);
  if (digits.size() > kMaxValueOctets * 2u) return SmsAddressTooLong;
  if (mode == SmsAddressModeServiceCentreNoFlag && digits.empty()) {
    field.assign(1, 0);
    return SmsAddressOk;
  }
  const size_t valueOctets = (digits.size() + 1) / 2;
  field.assign(2 + valueOctets, 0);
  // For 123 of type 0x11 the TP field is 03 91 21 F3; in the service-centre modes the same field
  // also starts with 3, for the type and two value octets.
  field[0] = static_cast<uint8_t>(mode == SmsAddressModeTp ? digits.size() : 1 + valueOctets);
  field[1] = address.typeOfAddress | kTypeTopBit;
  for (size_t index = 0; index < digits.size(); ++index) {
    const uint8_t value = DigitValue(digits[index]);
    if (value == SmsAddressBadCharacter) return SmsAddressBadCharacter;
    field[2 + index / 2] |= static_cast<uint8_t>(index % 2 == 0 ? value : value << 4);
  }
  // An odd count leaves the last high nibble 0, which would read as a digit; the end mark fills
  // it.
  if (digits.size() % 2 != 0) field.back() |= kEndOfDigits << 4;
  return SmsAddressOk;
}

}  // namespace

namespace content::sms {

// *out is overwritten without freeing a text it may hold, so pass an empty record. After a failure
// the type, flag and *used keep what was read before it.
bool ReadAddressField(uint8_t mode, const uint8_t* field, uint32_t size, SMS_ADDRESS* out, uint32_t* used) {
  *out = SMS_ADDRESS{};
  *used = 0;
  if (size == 0) return false;
  const bool valid = mode == SmsAddressModeTp ? ReadTpAddress(field, size, out, used)
                                              : ReadServiceCentreAddress(mode, field, size, out, used);
  if (!valid) {
    CoTaskMemFree(out->text);
    out->text = nullptr;
    out->length = 0;
  }
  return valid;
}

}  // namespace content::sms

// A null answer is not always a failure: a message-waiting indication is a valid field with no
// text, so look at out->indication too. Octets after the field are ignored.
WCHAR* DecodeSmsAddress(uint8_t mode, uint32_t size, const uint8_t* field, SMS_ADDRESS* out) {
  if (size == 0 || field == nullptr || out == nullptr) return nullptr;
  uint32_t used = 0;
  content::sms::ReadAddressField(mode, field, size, out, &used);
  return out->text;
}

uint8_t EncodeSmsAddress(uint8_t mode, const SMS_ADDRESS* address, uint32_t* size, uint8_t** field) {
  if (size != nullptr) *size = 0;
  if (field != nullptr) *field = nullptr;
  if (address == nullptr || address->text == nullptr || size == nullptr || field == nullptr) return 2;
  std::vector<uint8_t> encoded;
  const uint8_t result = mode == SmsAddressModeTp && IsAlphanumeric(address->typeOfAddress)
                             ? EncodeAlphanumeric(*address, encoded)
                             : EncodeDigits(mode, *address, encoded);
  if (result != SmsAddressOk) return result;
  *field = static_cast<uint8_t*>(CoTaskMemAlloc(encoded.size()));
  if (*field == nullptr) return 2;
  std::memcpy(*field, encoded.data(), encoded.size());
  *size = static_cast<uint32_t>(encoded.size());
  return SmsAddressOk;
}
