/*
 * Decodes a multimedia message header by walking it as a row of field codes, each followed by its
 * value. DecodeHeader hands the octets after a code to DecodeField, which picks a decoder for the
 * value's form; the decoder answers how many octets it used, and that count leads to the next
 * code. An absent count means the value runs past its data and ends the decoding, while a count of
 * zero is valid. Fields that are not kept still go through a decoder, because their length is
 * needed to find what follows. Content-Type ends the walk.
 */
#include "content/vor/MMSCodec2.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/CodePages.h"

namespace {

using Octets = CMMSCodec2::Octets;
using Consumed = CMMSCodec2::Consumed;

constexpr uint8_t kHighBit = 0x80;
constexpr uint8_t kQuote = 0x7F;
// A first octet below this is the length itself; this one announces a length in uintvar form.
constexpr uint8_t kLengthQuote = 31;
constexpr uint8_t kFirstTextOctet = 32;
constexpr uint8_t kMultipartRelated = 0xB3;
constexpr uint8_t kStartParameter = 0x0A;
constexpr uint8_t kTypeParameter = 0x09;
constexpr uint8_t kAddressPresent = 0x80;
constexpr uint8_t kLastClassToken = 0x83;
constexpr uint32_t kUtf8MibEnum = 106;

// Field codes of the header.
enum : uint8_t {
  kBcc = 0x81, kCc, kContentLocation, kContentType, kDate, kDeliveryReport, kDeliveryTime, kExpiry, kFrom,
  kMessageClass, kMessageId, kMessageType, kMmsVersion, kMessageSize, kPriority, kReadReport, kReportAllowed,
  kResponseStatus, kResponseText, kSenderVisibility, kStatus, kSubject, kTo, kTransactionId,
};

// Fields that are only stepped over, by the form of their value.
enum class SkipForm { CodeOnly, OneOctet, EncodedString, Sized, LongInteger };

// The form decides how far the walk moves, so a code in the wrong group would make the following
// octets read as the wrong fields. A code not listed here takes no value, and the octet after it
// is read as the next code.
SkipForm SkipFormOf(uint8_t code) {
  switch (code) {
    case 0x99: case 0x9B: case 0x9C: case 0xA2: case 0xA3: case 0xA5: case 0xA7: case 0xA9: case 0xAB: case 0xB1:
      return SkipForm::OneOctet;
    case 0x9A: case 0x9E: case 0xA6:
      return SkipForm::EncodedString;
    case 0x9D: case 0xA0: case 0xA1: case 0xA4: case 0xAA: case 0xAC: case 0xB2:
      return SkipForm::Sized;
    case 0x9F: case 0xAD: case 0xAF: case 0xB3:
      return SkipForm::LongInteger;
    default:
      return SkipForm::CodeOnly;
  }
}

Consumed OneOctet(Octets value, uint8_t* field) {
  if (value.empty()) return std::nullopt;
  *field = value[0];
  return 1;
}

// The text of a value's octets: up to the first zero or the end, without a
// leading quote octet.
std::string TextOf(Octets octets) {
  if (!octets.empty() && octets[0] == kQuote) octets = octets.subspan(1);
  const auto end = std::find(octets.begin(), octets.end(), uint8_t{0});
  return std::string(octets.begin(), end);
}

// The octets of a value's length field and its length, both inside `value`.
Consumed SizedValue(Octets value, Octets* body) {
  uint32_t length = 0;
  const Consumed field = CMMSCodec2::DecodeValueLength(value, &length);
  // The length field lies inside the value, so the subtraction cannot wrap. For a first octet
  // above 31 DecodeValueLength answers zero octets and length 0, which gives an empty body here.
  if (!field || length > value.size() - *field) return std::nullopt;
  *body = value.subspan(*field, length);
  return *field + length;
}

// A text value in either of its forms; the length-prefixed form names its
// character set, which `mibEnum` receives (the plain form leaves it alone).
Consumed DecodeCharsetText(Octets value, MmsByteText* text, uint32_t* mibEnum) {
  if (value.empty()) return std::nullopt;
  const uint8_t first = value[0];
  text->reset();
  // The first octet tells the forms apart: 1 to 31 starts a length, 32 to 127 is plain text up to
  // a zero, and 0 or a set high bit carries no text.
  if (first >= 1 && first <= kLengthQuote) {
    Octets body;
    const Consumed consumed = SizedValue(value, &body);
    // A value of length zero is consumed without a text and without touching the character set.
    if (!consumed || body.empty()) return consumed;
    // The character set comes first in the body; the single octet 0xEA, for example, is 0x80 | 106
    // and names UTF-8.
    const Consumed charset = CMMSCodec2::DecodeLongInteger(body, mibEnum);
    if (!charset) return std::nullopt;
    *text = TextOf(body.subspan(*charset));
    return consumed;
  }
  if (first >= kFirstTextOctet && first < kHighBit) {
    const auto end = std::find(value.begin(), value.end(), uint8_t{0});
    if (end == value.end()) return std::nullopt;
    *text = TextOf(value.first(static_cast<size_t>(end - value.begin())));
    return static_cast<size_t>(end - value.begin()) + 1;
  }
  // Steps over the octets with the high bit set and the one that ends them: 0x81 0x82 0x00
  // consumes 3, a lone zero consumes 1.
  const auto end = std::find_if(value.begin(), value.end(), [](uint8_t octet) { return (octet & kHighBit) == 0; });
  if (end == value.end()) return std::nullopt;
  return static_cast<size_t>(end - value.begin()) + 1;
}

// The text converted as it stands, terminator included, into as many wide
// characters, zero-filled first: a text the code page refuses comes out empty.
std::u16string ConvertedText(const std::string& bytes, uint32_t codePage) {
  const int count = static_cast<int>(bytes.size() + 1);
  std::u16string wide(static_cast<size_t>(count), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.c_str(), count, wide.data(), count);
  // Cuts the string at its first zero, which removes the terminator and any unused units.
  wide.resize(std::u16string_view(wide.c_str()).size());
  return wide;
}

// An empty text is no text; a wide text (an address or a subject) loses its
// address-type suffix.
void StoreText(MmsByteText& field, MmsByteText&& text) {
  if (text && text->empty()) text.reset();
  field = std::move(text);
}

void StoreText(MmsWideText& field, MmsWideText&& text) {
  if (text && text->empty()) text.reset();
  if (text) StripPlmnType(*text);
  field = std::move(text);
}

// An address field that carries a text appends it, an empty one as a null entry.
Consumed AppendAddress(Octets value, std::vector<MmsWideText>& list) {
  MmsWideText text;
  const Consumed consumed = CMMSCodec2::DecodeEncodedStringValue(value, &text);
  // Two cases differ here: a value without a text adds nothing, while a text of length zero adds a
  // null entry.
  if (consumed && text) StoreText(list.emplace_back(), std::move(text));
  return consumed;
}

template <class Text, class Decoder>
Consumed ReplaceText(Octets value, Text& field, Decoder decode) {
  // Decoding into a local keeps the field's earlier text when the value fails or carries none; an
  // empty text does clear the field.
  Text text;
  const Consumed consumed = decode(value, &text);
  if (consumed && text) StoreText(field, std::move(text));
  return consumed;
}

// The decoded results are thrown away; just the octets consumed matter.
Consumed SkipValue(SkipForm form, Octets value) {
  uint8_t octet = 0;
  uint32_t number = 0;
  MmsWideText text;
  Octets body;
  switch (form) {
    case SkipForm::OneOctet:
      return OneOctet(value, &octet);
    case SkipForm::EncodedString:
      return CMMSCodec2::DecodeEncodedStringValue(value, &text);
    case SkipForm::Sized:
      return SizedValue(value, &body);
    case SkipForm::LongInteger:
      return CMMSCodec2::DecodeLongInteger(value, &number);
    case SkipForm::CodeOnly:
      break;
  }
  // Zero octets, not an absent count: the field is valid and has no value.
  return 0;
}

}  // namespace

int MibEnumToCodePage(uint32_t mibEnum, uint32_t* codePage) {
  uint32_t page = 0;
  bool known = true;
  if (mibEnum == 4) {
    page = CP_ISO_8859_1;
  } else if (mibEnum >= 5 && mibEnum <= 12) {
    // Numbers 5 to 12 map to consecutive pages: 5 gives CP_ISO_8859_1 + 1 and 12 gives
    // CP_ISO_8859_1 + 8.
    page = CP_ISO_8859_1 + (mibEnum - 4);
  } else if (mibEnum == 17) {
    page = CP_SHIFT_JIS;
  } else if (mibEnum == kUtf8MibEnum) {
    page = CP_UTF8;
  } else if (mibEnum == 1000) {
    page = 1200;
  } else if (mibEnum == 2026) {
    page = CP_BIG5;
  } else {
    // These two count as known although their code page is 0, so a caller must use the answer, not
    // the page, to tell them from an unknown number.
    known = mibEnum == 3 || mibEnum == 128;
  }
  if (codePage != nullptr) *codePage = page;
  return known ? 1 : 0;
}

int32_t CMMSCodec2::DecodeHeader(const uint8_t* pdu, int32_t length, CMMSHeader* header) const {
  if (pdu == nullptr || length <= 0 || header == nullptr) return 0;
  // A header has to open with the message type field; anything else is refused before a field is
  // stored.
  if (pdu[0] != kMessageType) return MmsMalformedHeader;
  const Octets data(pdu, static_cast<size_t>(length));
  size_t position = 0;
  while (position < data.size()) {
    const uint8_t code = data[position];
    const Consumed consumed = DecodeField(code, data.subspan(position + 1), header);
    if (!consumed) return MmsMalformedHeader;
    // The code's own octet is counted too, so the walk moves on even when a value takes no octets,
    // and the loop ends.
    position += 1 + *consumed;
    if (code == kContentType) return static_cast<int32_t>(position);
  }
  // Running out of octets before Content-Type makes the header malformed, even if each field was
  // readable.
  return MmsMalformedHeader;
}

// A repeated address field adds to its list, while a repeated number takes the later value.
CMMSCodec2::Consumed CMMSCodec2::DecodeField(uint8_t code, Octets value, CMMSHeader* header) {
  switch (code) {
    case kBcc: return AppendAddress(value, header->bcc);
    case kCc: return AppendAddress(value, header->cc);
    case kTo: return AppendAddress(value, header->to);
    case kContentLocation: return ReplaceText(value, header->contentLocation, DecodeTextString);
    case kMessageId: return ReplaceText(value, header->messageId, DecodeTextString);
    case kResponseText: return ReplaceText(value, header->responseText, DecodeTextString);
    case kTransactionId: return ReplaceText(value, header->transactionId, DecodeTextString);
    case kContentType: return DecodeContentType(value, header);
    case kDate: return DecodeLongInteger(value, &header->date);
    case kMessageSize: return DecodeLongInteger(value, &header->messageSize);
    case kDeliveryTime: return DecodeTimeValue(value, &header->deliveryTimeToken, &header->deliveryTimeValue);
    case kExpiry: return DecodeTimeValue(value, &header->expiryToken, &header->expiryValue);
    case kFrom: return DecodeFromValue(value, &header->from);
    case kMessageClass: return DecodeMessageClass(value, &header->messageClassToken, &header->messageClassText);
    case kDeliveryReport: return OneOctet(value, &header->deliveryReport);
    case kMessageType: return OneOctet(value, &header->messageType);
    case kMmsVersion: return OneOctet(value, &header->mmsVersion);
    case kPriority: return OneOctet(value, &header->priority);
    case kReadReport: return OneOctet(value, &header->readReport);
    case kReportAllowed: return OneOctet(value, &header->reportAllowed);
    case kResponseStatus: return OneOctet(value, &header->responseStatus);
    case kSenderVisibility: return OneOctet(value, &header->senderVisibility);
    case kStatus: return OneOctet(value, &header->status);
    case kSubject: return ReplaceText(value, header->subject, DecodeEncodedStringValue);
    default: return SkipValue(SkipFormOf(code), value);
  }
}

CMMSCodec2::Consumed CMMSCodec2::DecodeUintvar(Octets value, uint32_t* number) {
  uint32_t result = 0;
  for (size_t index = 0; index < value.size(); ++index) {
    // Seven bits per octet, highest first, with the high bit set on all but the last: 0x81 0x00
    // gives (1 << 7) | 0 = 128.
    result = (result << 7) | (value[index] & 0x7F);
    if ((value[index] & kHighBit) == 0) {
      *number = result;
      return index + 1;
    }
  }
  return std::nullopt;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeValueLength(Octets value, uint32_t* length) {
  if (value.empty()) return std::nullopt;
  if (value[0] < kLengthQuote) {
    *length = value[0];
    return 1;
  }
  if (value[0] == kLengthQuote) {
    const Consumed uintvar = DecodeUintvar(value.subspan(1), length);
    if (!uintvar) return std::nullopt;
    return 1 + *uintvar;
  }
  *length = 0;
  // No length field here: nothing is consumed, and the caller finds the octet still in place.
  return 0;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeLongInteger(Octets value, uint32_t* number) {
  if (value.empty()) return std::nullopt;
  const uint8_t first = value[0];
  // The short form keeps its number in the low seven bits: 0x85 is 5. Otherwise the octet counts
  // the big-endian octets that follow, so 0x02 0x01 0x00 is 256 and consumes 3.
  if (first >= kHighBit) {
    *number = first & 0x7F;
    return 1;
  }
  const size_t octets = first;
  if (octets >= value.size()) return std::nullopt;
  uint32_t result = 0;
  // A number of more than four octets does not fit the result: it is stepped over in full and
  // reads as 0.
  if (octets <= 4) {
    for (size_t index = 1; index <= octets; ++index) result = (result << 8) | value[index];
  }
  *number = result;
  return octets + 1;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeTextString(Octets value, MmsByteText* text) {
  // The character set is read because it stands before the text, then dropped; the bytes are
  // returned unconverted.
  uint32_t unusedCharset = 0;
  return DecodeCharsetText(value, text, &unusedCharset);
}

CMMSCodec2::Consumed CMMSCodec2::DecodeEncodedStringValue(Octets value, MmsWideText* text) {
  // Stays 0 for the plain form, which names no character set; MibEnumToCodePage then gives page 0.
  uint32_t mibEnum = 0;
  MmsByteText bytes;
  const Consumed consumed = DecodeCharsetText(value, &bytes, &mibEnum);
  text->reset();
  if (consumed && bytes) {
    uint32_t codePage = 0;
    MibEnumToCodePage(mibEnum, &codePage);
    *text = ConvertedText(*bytes, codePage);
  }
  return consumed;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeTimeValue(Octets value, uint8_t* token, uint32_t* number) {
  if (value.empty()) return std::nullopt;
  // A length below 2 has no room for a token and a number; the outputs keep their values.
  if (value[0] < 2) return 1;
  if (value.size() < 2) return std::nullopt;
  uint32_t result = 0;
  // The number's own length decides what is consumed. 0x04 0x81 0x02 0x0E 0x10 gives token 0x81
  // and number 3600, and consumes 2 + 3 = 5 octets.
  const Consumed integer = DecodeLongInteger(value.subspan(2), &result);
  if (!integer) return std::nullopt;
  *token = value[1];
  *number = result;
  return 2 + *integer;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeFromValue(Octets value, MmsWideText* from) {
  if (value.empty()) return std::nullopt;
  if (value[0] == 0) {
    from->reset();
    return 1;
  }
  if (value.size() < 2) return std::nullopt;
  // The sender is not given, so an earlier one is cleared and just the length and token are
  // consumed.
  if (value[1] != kAddressPresent) {
    from->reset();
    return 2;
  }
  MmsByteText address;
  const Consumed text = DecodeTextString(value.subspan(2), &address);
  if (!text) return std::nullopt;
  MmsWideText wide;
  if (address) wide = ConvertedText(*address, CP_UTF8);
  // Unlike ReplaceText, this stores a missing text as well, so the sender is cleared then.
  StoreText(*from, std::move(wide));
  return 2 + *text;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeMessageClass(Octets value, uint8_t* token, MmsByteText* text) {
  if (value.empty()) return std::nullopt;
  const uint8_t first = value[0];
  // The class is either a text or a token. The text form sets the token to 0 and the token form
  // clears the text, so one of them describes the class.
  if (first < kHighBit) {
    MmsByteText classText;
    const Consumed consumed = DecodeTextString(value, &classText);
    if (!consumed) return std::nullopt;
    *token = 0;
    StoreText(*text, std::move(classText));
    return consumed;
  }
  // A token above the last known one is consumed but leaves both fields as they were.
  if (first <= kLastClassToken) {
    *token = first;
    text->reset();
  }
  return 1;
}

CMMSCodec2::Consumed CMMSCodec2::DecodeContentType(Octets value, CMMSHeader* header) {
  if (value.empty()) return std::nullopt;
  const uint8_t first = value[0];
  if (first >= kFirstTextOctet && first < kHighBit) {
    const auto end = std::find(value.begin(), value.end(), uint8_t{0});
    if (end == value.end()) return std::nullopt;
    // A content type spelled out as text is recorded as 0; its name is not kept.
    header->contentType = 0;
    return static_cast<size_t>(end - value.begin()) + 1;
  }
  if (first >= kHighBit) {
    header->contentType = first;
    return 1;
  }
  Octets body;
  const Consumed consumed = SizedValue(value, &body);
  if (!consumed) return std::nullopt;
  // In the sized form the first octet inside the value is the type, and parameters may follow it.
  header->contentType = body.empty() ? 0 : body[0];
  if (header->contentType != kMultipartRelated) return consumed;
  // The parameters are read inside the value; the value's length, not what was
  // read, says where the body starts, so parameters after Start and Type do
  // not end the header early.
  size_t position = 1;
  for (const auto& [parameter, field] :
       {std::pair{kStartParameter, &header->start}, std::pair{kTypeParameter, &header->type}}) {
    // Masking the high bit accepts a parameter code in both spellings, 0x0A and 0x8A for Start.
    // When the code does not match, the position stays, so Type is then tried at the same place.
    if (position >= body.size() || (body[position] & 0x7F) != parameter) continue;
    MmsByteText text;
    const Consumed read = DecodeTextString(body.subspan(position + 1), &text);
    if (!read) return std::nullopt;
    if (text) StoreText(*field, std::move(text));
    position += 1 + *read;
  }
  return consumed;
}
