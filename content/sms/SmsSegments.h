// The splitting of a text into the segments of a concatenated message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Types.h"

struct SMS_SEGMENT {
  uint16_t length;  // TP-UDL: septets for GSM 7-bit, octets otherwise; the header included
  uint32_t size;    // octets of the user data, header included
  uint8_t* data;    // task memory; UTF-16 text big-endian
};
static_assert(sizeof(SMS_SEGMENT) == 16);
static_assert(offsetof(SMS_SEGMENT, size) == 4);
static_assert(offsetof(SMS_SEGMENT, data) == 8);

// Septets of one unsplit 7-bit message, and of one segment of a split one.
inline constexpr uint32_t kSmsSingleSeptets = 160;
inline constexpr uint32_t kSmsSegmentSeptets = 153;
// Octets of text of one unsplit 8-bit or UCS-2 message, and of one segment.
inline constexpr uint32_t kSmsSingleOctets = 140;
inline constexpr uint32_t kSmsSegmentOctets = 134;
// The concatenation header: length, IEI 0, element length, reference, total, number.
inline constexpr uint32_t kSmsConcatHeaderOctets = 6;

// The segments of the first `textBytes` / 2 characters of `text` in the
// alphabet the coding scheme names, in a new task-memory array (*segments)
// of *count records; the caller frees every segment's data and the array
// with CoTaskMemFree. An empty text gives one empty segment. A split never
// cuts an escape pair or a surrogate pair; a text that would need more than
// 255 segments gives none.
void SplitTextIntoSegments(uint8_t dcs, uint16_t textBytes, const WCHAR* text, uint8_t* count,
                           SMS_SEGMENT** segments);

// A run of a text's codes (GSM codes, UTF-16 units or bytes) that makes one
// segment.
struct SmsTextPiece {
  uint32_t start;
  uint32_t count;
};
// The runs of a split: the whole text when it fits one message, else runs of
// one segment's size; a run never ends inside an escape pair (GSM codes) or
// a surrogate pair (UTF-16 units). More than 255 runs mean the text does
// not fit a concatenated message.
std::vector<SmsTextPiece> SmsSeptetPieces(const uint8_t* codes, uint32_t total);
std::vector<SmsTextPiece> SmsUnitPieces(const WCHAR* units, uint32_t count);
std::vector<SmsTextPiece> SmsOctetPieces(uint32_t count);
