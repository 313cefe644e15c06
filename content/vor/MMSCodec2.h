// Decoder of the encoded header of a multimedia message PDU: the fields up to
// and including Content-Type, whose value ends the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "content/vor/MMSHeader.h"

// The answer of DecodeHeader for a malformed header.
inline constexpr int32_t MmsMalformedHeader = -20;

// 1 with the code page of a MIBenum character set number, or 0 (code page 0)
// for one that has none.
int MibEnumToCodePage(uint32_t mibEnum, uint32_t* codePage);

class CMMSCodec2 {
 public:
  using Octets = std::span<const uint8_t>;
  // Octets a value consumed; none when it would run past the data given.
  using Consumed = std::optional<size_t>;

  virtual ~CMMSCodec2() = default;

  // The header's length in octets (to the end of the Content-Type value), 0
  // for no input, MmsMalformedHeader for a header that is not one. Fields
  // decoded before a failure stay in the header until it is cleared.
  int32_t DecodeHeader(const uint8_t* pdu, int32_t length, CMMSHeader* header) const;

  // The value decoders read the value at the start of `value`.
  static Consumed DecodeUintvar(Octets value, uint32_t* number);
  static Consumed DecodeValueLength(Octets value, uint32_t* length);
  static Consumed DecodeLongInteger(Octets value, uint32_t* number);
  // A value without a text leaves `text` none.
  static Consumed DecodeTextString(Octets value, MmsByteText* text);
  static Consumed DecodeEncodedStringValue(Octets value, MmsWideText* text);
  static Consumed DecodeTimeValue(Octets value, uint8_t* token, uint32_t* number);
  static Consumed DecodeFromValue(Octets value, MmsWideText* from);
  static Consumed DecodeMessageClass(Octets value, uint8_t* token, MmsByteText* text);
  static Consumed DecodeContentType(Octets value, CMMSHeader* header);

 private:
  static Consumed DecodeField(uint8_t code, Octets value, CMMSHeader* header);
};
