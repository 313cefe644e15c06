/*
 * Converts GUIDs to their braced text form and back. Both directions go through an array of 16
 * bytes in printing order and share the position tables, so a change to the layout reaches writer
 * and parser together. BytesOf and GuidOf are inverses of each other.
 */
#include <array>

#include "platform/Com.h"

namespace {

constexpr int kTextLength = 38;  // without the terminator

// Positions of the hexadecimal digits of each byte in the text form, in the
// order Data1 (big-endian), Data2, Data3, Data4[0..7].
constexpr std::array<int, 16> kBytePositions = {1, 3, 5, 7, 10, 12, 15, 17,
                                                20, 22, 25, 27, 29, 31, 33, 35};
// With the opening brace at 0, the groups of 8, 4, 4, 4 and 12 digits start at 1, 10, 15, 20 and
// 25, which leaves these places between them. The closing brace is at 37.
constexpr std::array<int, 4> kDashPositions = {9, 14, 19, 24};

std::array<uint8_t, 16> BytesOf(const GUID& guid) {
  std::array<uint8_t, 16> bytes{};
  // Shifting puts the highest byte first whatever the machine's byte order: 0x00000146 becomes 00
  // 00 01 46.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.Data2);
  bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
  return bytes;
}

GUID GuidOf(const std::array<uint8_t, 16>& bytes) {
  GUID guid{};
  for (int i = 0; i < 4; ++i) guid.Data1 = (guid.Data1 << 8) | bytes[i];
  guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

int HexValue(OLECHAR digit) {
  if (digit >= u'0' && digit <= u'9') return digit - u'0';
  if (digit >= u'A' && digit <= u'F') return digit - u'A' + 10;
  if (digit >= u'a' && digit <= u'f') return digit - u'a' + 10;
  return -1;
}

// Writes `guid` only when the whole text is valid.
bool ParseGuid(LPCOLESTR text, GUID& guid) {
  if (text == nullptr) return false;
  // Proves that 38 units exist before fixed positions are read, so a short string is not read past
  // its end. The unit at index 38 may then be read too, and must be the terminator.
  for (int i = 0; i < kTextLength; ++i) {
    if (text[i] == 0) return false;
  }
  if (text[0] != u'{' || text[kTextLength - 1] != u'}' || text[kTextLength] != 0) return false;
  for (int position : kDashPositions) {
    if (text[position] != u'-') return false;
  }
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Both digits are tested before they are joined, because -1 would corrupt the byte. "C0" gives
    // 12 << 4 | 0 = 0xC0.
    const int high = HexValue(text[kBytePositions[i]]);
    const int low = HexValue(text[kBytePositions[i] + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  guid = GuidOf(bytes);
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  // Nothing is written unless all 39 units fit; a capacity of 38 fails for want of the terminator.
  if (text == nullptr || capacity < kTextLength + 1) return 0;
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  text[0] = u'{';
  for (int position : kDashPositions) text[position] = u'-';
  text[kTextLength - 1] = u'}';
  text[kTextLength] = 0;
  const std::array<uint8_t, 16> bytes = BytesOf(guid);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The high half goes first: byte 0x46 is written as '4' and then '6'.
    text[kBytePositions[i]] = kDigits[bytes[i] >> 4];
    text[kBytePositions[i] + 1] = kDigits[bytes[i] & 0xF];
  }
  return kTextLength + 1;
}

// Bad or null text answers CO_E_CLASSSTRING and clears the result, while a null result pointer is
// E_INVALIDARG. IIDFromString uses E_INVALIDARG for both.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID classId) {
  if (classId == nullptr) return E_INVALIDARG;
  if (!ParseGuid(text, *classId)) {
    *classId = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID interfaceId) {
  if (interfaceId == nullptr) return E_INVALIDARG;
  if (!ParseGuid(text, *interfaceId)) {
    *interfaceId = GUID_NULL;
    return E_INVALIDARG;
  }
  return S_OK;
}

namespace platform {

std::u16string GuidToString(const GUID& guid) {
  OLECHAR text[kTextLength + 1];
  StringFromGUID2(guid, text, kTextLength + 1);
  // The explicit length leaves the terminator out. Inside the string it would cut short a registry
  // path built around this text.
  return std::u16string(text, kTextLength);
}

}  // namespace platform
