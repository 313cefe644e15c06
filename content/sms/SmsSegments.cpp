#include "content/sms/SmsSegments.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "content/sms/ConcatReference.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsTaskMemory.h"
#include "content/sms/SmsUserData.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

using namespace content::sms;

namespace {

constexpr uint32_t kMaxSegments = 255;

using Piece = SmsTextPiece;

bool IsHighSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(WCHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Pieces of at most `limit` codes; `splitsPair(end)` tells whether a cut
// before position `end` would fall inside a pair, which then moves the cut
// one code earlier.
template <class SplitsPair>
std::vector<Piece> Cut(uint32_t total, uint32_t limit, SplitsPair splitsPair) {
  std::vector<Piece> pieces;
  for (uint32_t start = 0; start < total && pieces.size() <= kMaxSegments;) {
    uint32_t end = std::min(total, start + limit);
    if (end < total && splitsPair(start, end)) --end;
    pieces.push_back({start, end - start});
    start = end;
  }
  return pieces;
}

// Whether cutting before `end` splits an escape pair; pairs are found by
// walking from the piece's start, which lies on a code boundary.
bool SplitsEscapePair(const uint8_t* codes, uint32_t total, uint32_t start, uint32_t end) {
  uint32_t index = start;
  while (index < end) {
    if (codes[index] == GsmEscape && index + 1 < total) {
      if (index + 1 == end) return true;
      index += 2;
    } else {
      ++index;
    }
  }
  return false;
}

void ConcatHeader(uint8_t* out, uint8_t reference, uint8_t total, uint8_t number) {
  const uint8_t header[kSmsConcatHeaderOctets] = {5, 0, 3, reference, total, number};
  std::memcpy(out, header, sizeof header);
}

// One segment of packed septets after `headerOctets` header octets (0 or 6)
// and the fill bits that bring the text to a septet boundary.
bool SeptetSegment(const uint8_t* codes, Piece piece, uint32_t headerOctets, SMS_SEGMENT& segment,
                   const uint8_t* header) {
  const uint32_t octets = PackedOctets(HeaderSeptets(headerOctets) + piece.count);
  segment.data = NewZeroedTaskMemory(octets);
  if (segment.data == nullptr) return false;
  segment.length = static_cast<uint16_t>(
      PackAfterHeader(segment.data, header, headerOctets, codes + piece.start, piece.count));
  segment.size = octets;
  return true;
}

// One segment of big-endian UTF-16 after `headerOctets` header octets; with
// `stopAtZero` the units end at the first zero one and the rest stays zero.
bool UnitSegment(const WCHAR* units, Piece piece, uint32_t headerOctets, SMS_SEGMENT& segment,
                 const uint8_t* header, bool stopAtZero) {
  const uint32_t octets = headerOctets + piece.count * 2;
  segment.data = NewZeroedTaskMemory(octets);
  if (segment.data == nullptr) return false;
  std::copy_n(header, headerOctets, segment.data);
  WriteBigEndianUnits(segment.data + headerOctets, units + piece.start, piece.count, stopAtZero);
  segment.length = static_cast<uint16_t>(octets);
  segment.size = octets;
  return true;
}

void FreeSegments(SMS_SEGMENT* segments, uint32_t count) {
  for (uint32_t index = 0; index < count; ++index) CoTaskMemFree(segments[index].data);
  CoTaskMemFree(segments);
}

// Fills one record per piece with `fill(piece, headerOctets, segment, header)`;
// several pieces share one reference. False when memory runs out.
template <class Fill>
bool BuildSegments(const std::vector<Piece>& pieces, uint8_t* count, SMS_SEGMENT** segments, Fill fill) {
  auto* built = reinterpret_cast<SMS_SEGMENT*>(NewZeroedTaskMemory(pieces.size() * sizeof(SMS_SEGMENT)));
  if (built == nullptr) return false;
  const bool split = pieces.size() > 1;
  const uint8_t reference = split ? MakeConcatReference() : 0;
  for (size_t index = 0; index < pieces.size(); ++index) {
    uint8_t header[kSmsConcatHeaderOctets] = {};
    ConcatHeader(header, reference, static_cast<uint8_t>(pieces.size()), static_cast<uint8_t>(index + 1));
    if (!fill(pieces[index], split ? kSmsConcatHeaderOctets : 0, built[index], header)) {
      FreeSegments(built, static_cast<uint32_t>(pieces.size()));
      return false;
    }
  }
  *segments = built;
  *count = static_cast<uint8_t>(pieces.size());
  return true;
}

void SplitSeptets(const WCHAR* text, uint16_t characters, uint8_t* count, SMS_SEGMENT** segments) {
  uint8_t* converted = nullptr;
  const uint16_t total = UnicodeToGsm(text, characters, &converted, nullptr);
  const platform::TaskMemOwner<uint8_t> codes(converted);
  if (total == 0) return;
  const std::vector<Piece> pieces = SmsSeptetPieces(converted, total);
  if (pieces.size() > kMaxSegments) return;
  BuildSegments(pieces, count, segments,
                [&](Piece piece, uint32_t headerOctets, SMS_SEGMENT& segment, const uint8_t* header) {
                  return SeptetSegment(converted, piece, headerOctets, segment, header);
                });
}

void SplitUnits(const WCHAR* text, uint16_t characters, uint8_t* count, SMS_SEGMENT** segments) {
  const bool single = characters * 2u <= kSmsSingleOctets;
  const std::vector<Piece> pieces = SmsUnitPieces(text, characters);
  if (pieces.size() > kMaxSegments) return;
  BuildSegments(pieces, count, segments,
                [&](Piece piece, uint32_t headerOctets, SMS_SEGMENT& segment, const uint8_t* header) {
                  return UnitSegment(text, piece, headerOctets, segment, header, single);
                });
}

}  // namespace

std::vector<SmsTextPiece> SmsSeptetPieces(const uint8_t* codes, uint32_t total) {
  if (total <= kSmsSingleSeptets) return {{0, total}};
  return Cut(total, kSmsSegmentSeptets,
             [&](uint32_t start, uint32_t end) { return SplitsEscapePair(codes, total, start, end); });
}

std::vector<SmsTextPiece> SmsUnitPieces(const WCHAR* units, uint32_t count) {
  if (count * 2u <= kSmsSingleOctets) return {{0, count}};
  return Cut(count, kSmsSegmentOctets / 2,
             [&](uint32_t, uint32_t end) { return IsHighSurrogate(units[end - 1]) && IsLowSurrogate(units[end]); });
}

std::vector<SmsTextPiece> SmsOctetPieces(uint32_t count) {
  if (count <= kSmsSingleOctets) return {{0, count}};
  return Cut(count, kSmsSegmentOctets, [](uint32_t, uint32_t) { return false; });
}

void SplitTextIntoSegments(uint8_t dcs, uint16_t textBytes, const WCHAR* text, uint8_t* count,
                           SMS_SEGMENT** segments) {
  if (count == nullptr || segments == nullptr) return;
  *count = 0;
  *segments = nullptr;
  const uint16_t characters = text == nullptr ? 0 : textBytes / 2;
  if (characters == 0) {
    // Callers send an empty text as one segment without user data.
    *segments = reinterpret_cast<SMS_SEGMENT*>(NewZeroedTaskMemory(sizeof(SMS_SEGMENT)));
    if (*segments != nullptr) *count = 1;
    return;
  }
  if (GetDcsAlphabet(dcs) == SmsAlphabetGsm7) {
    SplitSeptets(text, characters, count, segments);
  } else {
    SplitUnits(text, characters, count, segments);
  }
}
